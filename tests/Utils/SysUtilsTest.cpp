// System and file utilities: registry text values, files, string lists,
// playlists, program starts and the log location from the registry.
#include "Storage/Storage.h"
#include "Utils/Log.h"
#include "Utils/LogLocation.h"
#include "Utils/SysUtils.h"

#include "support/ScratchRegistry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Started as a child with ARGV_DUMP set, this program writes its arguments
// (NUL-separated) to that file and exits before any test runs.
struct ArgvDump {
    // Runs during static initialization, before main, so a child started by the Launch tests does
    // not reach the test runner. Without the variable it returns and the program goes on normally.
    ArgvDump()
    {
        const char* target = getenv("ARGV_DUMP");
        if (!target)
            return;
        // On Linux this file holds the arguments as the process received them, each ended by a
        // zero byte, so spaces and quotes inside an argument stay visible.
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        // The temporary stream is closed at the end of this statement, so the data is written out
        // before the rename below.
        std::ofstream(std::string(target) + ".tmp", std::ios::binary) << s.str();
        fs::rename(std::string(target) + ".tmp", target);  // complete when it appears
        // _exit skips static destructors and exit handlers, which suits a process whose start-up
        // is only half done.
        _exit(0);
    }
} g_argvDump;

const char* const kTestsKey = "Software\\Fernwold\\Tests";

using RegistryText = ScratchRegistry;

// Stores the bytes as given under the chosen root and type. An empty string makes a value with
// zero bytes, not one with just a terminator.
void SetRaw(HKEY root, const char* key, const char* name, DWORD type, const std::string& bytes)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

TEST_F(RegistryText, WrittenTextReadsBack)
{
    for (bool view : {false, true}) {
        for (const char* text : {"plain", "", "with \"quotes\" and \\ and\ttab", "\xc3\xa9t\xc3\xa9"}) {
            ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kTestsKey, "Value", text, view), 0);
            // The old content must give way even to the empty text. That differs from a value with
            // zero bytes, which leaves the output as it was.
            std::string out = "old";
            ASSERT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kTestsKey, "Value", out, view), 0);
            EXPECT_EQ(out, text);
        }
    }
}

// A failed read leaves the output alone. So does a successful read of a value with zero bytes, so
// a caller must set its default first and cannot tell from the result that nothing was stored.
// Text ends at the first zero: the five bytes of InnerZero give "ab".
TEST_F(RegistryText, ReadingOddDataAndFailures)
{
    const DWORD number = 5;
    // The same four bytes are refused as text but read as the number 5 by ReadRegistryDword, which
    // in turn refuses the text value.
    SetRaw(HKEY_LOCAL_MACHINE, kTestsKey, "Dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4));
    SetRaw(HKEY_LOCAL_MACHINE, kTestsKey, "EmptyNoZero", REG_SZ, "");
    SetRaw(HKEY_LOCAL_MACHINE, kTestsKey, "NoZero", REG_SZ, "abc");
    SetRaw(HKEY_LOCAL_MACHINE, kTestsKey, "InnerZero", REG_SZ, std::string("ab\0cd", 5));
    struct Case {
        const char* key;
        const char* name;
        HRESULT result;
        const char* out;
    };
    const Case cases[] = {
        {kTestsKey, "Dword", E_FAIL, "unchanged"},
        {kTestsKey, "EmptyNoZero", 0, "unchanged"},
        {kTestsKey, "NoZero", 0, "abc"},
        {kTestsKey, "InnerZero", 0, "ab"},
        {kTestsKey, "Missing", E_FAIL, "unchanged"},
        {"Software\\Nobody", "x", E_FAIL, "unchanged"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.key, c.name, out, true), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    DWORD value = 0;
    EXPECT_EQ(ReadRegistryDword(kTestsKey, "Dword", value), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(ReadRegistryDword(kTestsKey, "NoZero", value), E_FAIL);
}

// The three steps build on each other: the system directory is the default, LogsRootDir replaces
// it, and DisableLogging set to "1" gives an empty path although the directory is still set. The
// file name is joined with a backslash even after a directory with forward slashes.
TEST_F(RegistryText, LogLocationFollowsTheMakerKey)
{
    char system[1024];
    // The return value is the length without the terminator, so it serves as the string's size.
    const UINT n = GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(GetMainLogPath("Tarnhollow"), std::string(system, n) + "\\Tarnhollow.log");
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "LogsRootDir", "/var/log/x", true), 0);
    EXPECT_EQ(GetMainLogPath("Tarnhollow"), "/var/log/x\\Tarnhollow.log");
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "DisableLogging", "1", true), 0);
    EXPECT_EQ(GetMainLogPath("Tarnhollow"), "");
}

// The damaged hive file has to be in place before the read that loads it. That read fails like one
// of a missing value, while the log names the problem and the copy that was kept.
TEST_F(RegistryText, CorruptHiveIsReportedInTheMainLog)
{
    std::filesystem::create_directories(m_registryDir);
    std::ofstream(m_registryDir / "HKEY_LOCAL_MACHINE.reg") << "[Software\\Fernwold]\nnot a value\n";
    const size_t before = g_MainLog.GetText().size();
    std::string out = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "LogsRootDir", out, true), E_FAIL);
    EXPECT_EQ(out, "unchanged");
    const std::string log = g_MainLog.GetText().substr(before);
    EXPECT_NE(log.find("Warning: registry hive file"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot be parsed"), std::string::npos) << log;
    // Only the beginning of the copy's name is compared; what follows "corrupt-" is left open.
    EXPECT_NE(log.find("kept as " + (m_registryDir / "HKEY_LOCAL_MACHINE.reg.corrupt-").string()), std::string::npos)
        << log;
}

// Paths may use backslashes and another letter case: "\seven.BIN" finds Seven.bin. A missing file
// has size 0, just as an empty one would, so the flag is what tells them apart. FileExists accepts
// a directory as well.
TEST(Files, ExistenceAndSize)
{
    const fs::path dir = fs::temp_directory_path() / ("sysutils-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "Seven.bin") << "1234567";
    bool exists = false;
    EXPECT_EQ(GetFileSizeByName((dir.string() + "\\seven.BIN").c_str(), &exists), 7);
    EXPECT_TRUE(exists);
    EXPECT_EQ(GetFileSizeByName((dir.string() + "\\none").c_str(), &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(FileExists(dir.c_str()));
    EXPECT_TRUE(FileExists((dir.string() + "\\SEVEN.bin").c_str()));
    EXPECT_FALSE(FileExists((dir.string() + "\\none").c_str()));
    fs::remove_all(dir);
}

TEST(StringsFile, PiecesBetweenEverySeparator)
{
    std::vector<std::string> out = {"old"};
    LoadStringsFile("names.txt", out);  // "Alpha\r\nBeta"
    // Carriage return and line feed each separate, so the pair between the names yields an empty
    // piece. The earlier content of the list is replaced.
    EXPECT_EQ(out, (std::vector<std::string>{"Alpha", "", "Beta"}));

    // An empty file is handled like one that cannot be opened: the error is logged and the
    // caller's list stays as it was.
    for (const char* name : {"empty.txt", "missing.txt"}) {
        std::vector<std::string> kept = {"kept"};
        const size_t before = g_MainLog.GetText().size();
        LoadStringsFile(name, kept);
        EXPECT_EQ(kept, std::vector<std::string>{"kept"});
        EXPECT_NE(g_MainLog.GetText().find("Error: Failed to open strings file name \"" + std::string(name) + "\".\n",
                                           before),
                  std::string::npos);
    }
}

class Playlist : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("playlist-" + std::to_string(getpid()));
        fs::create_directories(m_dir / "music");
        std::ofstream(m_dir / "music" / "song.ogg") << "x";
        std::ofstream(m_dir / "absolute.mp3") << "x";
        // The current directory belongs to the whole process, so it is saved here and restored in
        // TearDown before the folder is removed.
        m_cwd = fs::current_path();
        fs::current_path(m_dir);
        std::ofstream(m_dir / "here.wav") << "x";
    }
    void TearDown() override
    {
        fs::current_path(m_cwd);
        fs::remove_all(m_dir);
    }
    fs::path m_dir, m_cwd;
};

// Blank lines and lines starting with # are passed over without a message, even "#song.ogg", whose
// file exists. The other entries are looked for in the given folder and also as written, which is
// how here.wav and the absolute path are found. The last entry has no line end and is still
// handled.
TEST_F(Playlist, ParseKeepsExistingFilesOnly)
{
    // The folder is put in front of an entry as it stands, so it needs its trailing separator.
    const std::string music = (m_dir / "music").string() + "/";
    const std::string absolute = (m_dir / "absolute.mp3").string();
    TextLines lines;
    const std::string text =
        "#EXTM3U\nsong.ogg\n\n\nhere.wav\n" + absolute + "\nmissing.ogg\n#song.ogg\ngone\x1b[2J.ogg";
    const size_t logged = g_MainLog.GetText().size();
    EXPECT_TRUE(lines.ParsePlaylist(text, music));
    ASSERT_EQ(lines.Count(), 3u);
    EXPECT_EQ(lines.GetLine(0), music + "song.ogg");
    EXPECT_EQ(lines.GetLine(1), "here.wav");  // not beside the list, but in the current directory
    EXPECT_EQ(lines.GetLine(2), absolute);
    // What is skipped is named, its outside bytes escaped.
    const std::string log = g_MainLog.GetText().substr(logged);
    EXPECT_NE(log.find("playlist entry missing.ogg not found; skipped\n"), std::string::npos) << log;
    EXPECT_NE(log.find("playlist entry gone\\x1b[2J.ogg not found; skipped\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("song.ogg not found"), std::string::npos) << log;

    // The result tells whether the list holds any line afterwards, not whether this call added
    // one.
    TextLines none;
    EXPECT_FALSE(none.ParsePlaylist("#only\nmissing\n", music));
    none.Add("earlier");
    EXPECT_TRUE(none.ParsePlaylist("missing\n", music));  // earlier lines count
}

TEST_F(Playlist, LoadReadsCrLfListsBesideTheirFolder)
{
    // Binary mode keeps the CR LF pairs exactly as written.
    std::ofstream(m_dir / "music" / "list.m3u", std::ios::binary) << "#EXTM3U\r\nsong.ogg\r\nnothing.ogg\r\n";
    TextLines lines;
    EXPECT_TRUE(lines.LoadPlaylist((m_dir / "music").string() + "\\LIST.m3u"));
    ASSERT_EQ(lines.Count(), 1u);
    // The folder is the list's own path up to its last separator, which is kept, hence the
    // backslash before song.ogg.
    EXPECT_EQ(lines.GetLine(0), (m_dir / "music").string() + "\\song.ogg");
    EXPECT_FALSE(TextLines().LoadPlaylist((m_dir / "nope.m3u").string()));

    // Join appends to what the string already holds and ends each line with a newline, the last
    // one included.
    std::string joined = "x";
    lines.Add("second");
    lines.Join(joined);
    EXPECT_EQ(joined, "x" + (m_dir / "music").string() + "\\song.ogg\nsecond\n");
    lines.Remove(0);
    lines.SaveFile((m_dir / "saved.m3u").string());
    std::ifstream in(m_dir / "saved.m3u");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "second\n");
}

// Starts this very program as the child: LaunchProgram runs Self(), the inherited variable turns
// that process into an argument dump, and WaitForDump reads the file. The scratch registry is
// needed for the screensaver setting that the launch consults.
class Launch : public ScratchRegistry {
protected:
    void SetUp() override
    {
        ScratchRegistry::SetUp();
        m_dump = fs::temp_directory_path() / ("launch-" + std::to_string(getpid()));
        // A file left from an earlier run would be taken for the child's answer.
        fs::remove(m_dump);
        // The parent passed its own ArgvDump check long before, so setting the variable now
        // affects just the children.
        setenv("ARGV_DUMP", m_dump.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ARGV_DUMP");
        fs::remove(m_dump);
        ScratchRegistry::TearDown();
    }
    // Polls for up to about 10 s, 1000 times 10 ms. If no file appears the result is empty, which
    // callers must treat as failure, since a real dump holds at least the program name. The file
    // is removed so that the next launch starts without one.
    std::vector<std::string> WaitForDump()
    {
        for (int i = 0; i < 1000 && !fs::exists(m_dump); ++i)
            Sleep(10);
        std::ifstream in(m_dump, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::vector<std::string> args;
        std::string cur;
        for (char c : s.str()) {
            if (c) {
                cur += c;
            } else {
                args.push_back(cur);
                cur.clear();
            }
        }
        fs::remove(m_dump);
        return args;
    }
    static std::string Self()
    {
        char exe[1024];
        const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
        return std::string(exe, n);
    }
    fs::path m_dump;
};

// Double quotes group words and a backslash before a quote makes it literal, while other
// backslashes stay. Single quotes, $ and ; are plain characters because no shell may interpret
// them. The second case therefore arrives as four arguments.
TEST_F(Launch, ArgumentsWithSpacesAndQuotesReachTheChildUnchanged)
{
    struct Case {
        const char* arguments;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"/s", {"/s"}},
        {"\"C:\\Program Files\\x\" \"say \\\"hi\\\"\" 'single' $HOME;", {"C:\\Program Files\\x", "say \"hi\"", "'single'", "$HOME;"}},
        {"", {}},
    };
    for (bool secure : {false, true}) {
        // A protected screensaver tries the helper library first; without it
        // the program is started all the same.
        ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure",
                                      secure ? "1" : "0", true),
                  0);
        for (const Case& c : cases) {
            ASSERT_TRUE(LaunchProgram(Self().c_str(), c.arguments, false)) << c.arguments;
            std::vector<std::string> got = WaitForDump();
            ASSERT_FALSE(got.empty()) << c.arguments;
            EXPECT_EQ(got[0], Self());
            // The first argument is the program's own path; removing it leaves what the caller
            // passed, which is nothing for the empty string.
            got.erase(got.begin());
            EXPECT_EQ(got, c.args) << c.arguments;
        }
    }
    EXPECT_FALSE(LaunchProgram("/no/such/program", "x", false));
    EXPECT_FALSE(LaunchProgram("/no/such/document.txt", "", true));
}

TEST(System, ClockAdministratorAndWow64)
{
    // LC_ALL overrides the other locale variables, so the answer does not depend on the machine's
    // settings.
    setenv("LC_ALL", "C", 1);
    EXPECT_TRUE(Is24HourClock());
    unsetenv("LC_ALL");
    EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
    EXPECT_FALSE(IsWow64());
#if defined(__x86_64__) || defined(__i386__)
    // The bounds are wide enough for ordinary processors and catch a wrong unit: 3 GHz must come
    // out near 3000, not as 3 or 3000000000.
    const int mhz = CpuClock();
    EXPECT_GT(mhz, 100);
    EXPECT_LT(mhz, 20000);
#endif
}

}  // namespace
