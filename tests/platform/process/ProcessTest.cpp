// Processes and libraries: command lines split by the Windows rules reach
// the child as an argument vector, handles wait and report exit codes, the
// shell start of documents goes to xdg-open, and libraries load only by full
// path.
#include <platform_process.h>
#include <windows.h>

#include "SelfPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// When started as a child with ARGV_DUMP set, this program writes its
// arguments (NUL-separated) to that file and exits with 7 before any test runs.
struct ArgvDump {
    // Runs during static initialisation, ahead of main, because g_argvDump is a global. The parent
    // sets ARGV_DUMP only after its own copy was constructed, so just the children it starts take
    // this path.
    ArgvDump()
    {
        const char* target = getenv("ARGV_DUMP");
        if (!target)
            return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        // Renamed into place when complete: the test waits for the name to appear.
        const std::string part = std::string(target) + ".part";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the rename.
        std::ofstream(part, std::ios::binary) << s.str();
        std::rename(part.c_str(), target);
        // _exit skips static destructors and exit handlers. The tests look for the code 7 to tell
        // that the child came through here.
        _exit(7);
    }
} g_argvDump;

// Each NUL ends one argument, so two in a row yield an empty string and empty arguments survive. A
// file that is missing gives an empty vector, which callers check before touching the first
// element.
std::vector<std::string> ReadDump(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> args;
    std::string all = s.str(), cur;
    for (char c : all) {
        if (c == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return args;
}


TEST(CommandLine, SplitByTheWindowsRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    // Backslashes are special only in front of a quote: there each pair stands for one, and an odd
    // one left over makes the quote literal. Quotes may also open and close within a word, so a"b
    // c"d is the single argument ab cd.
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog\t a  ", {"prog", "a"}},
        {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},               // backslashes before no quote: literal
        {"p a\\\"b", {"p", "a\"b"}},                  // \" : a literal quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},         // \\" : one backslash, quote ends
        {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}}, // "" inside quotes: a literal quote
        {"p \"\"", {"p", ""}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"c:\\dir\\prog.exe x", {"c:\\dir\\prog.exe", "x"}},  // no escapes in the program name
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform_process::SplitCommandLine(c.line), c.args) << c.line;
    // Parameters have no program name in front, so the first item follows the ordinary argument
    // rules.
    EXPECT_EQ(platform_process::SplitParameters("\"a b\" c"), (std::vector<std::string>{"a b", "c"}));
}

class Child : public ::testing::Test {
protected:
    // The process id keeps simultaneous runs apart, and removing an old dump matters because a
    // test may wait for the name to appear. Children inherit ARGV_DUMP from this environment.
    void SetUp() override
    {
        m_dump = fs::temp_directory_path() / ("argv-" + std::to_string(getpid()));
        fs::remove(m_dump);
        setenv("ARGV_DUMP", m_dump.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ARGV_DUMP");
        fs::remove(m_dump);
    }
    fs::path m_dump;
};

TEST_F(Child, ArgumentsReachTheChildUnchangedAndNoShellRuns)
{
    struct Case {
        bool withProgram;  // program as first argument, or only in the command line
        std::string commandLine;
        std::vector<std::string> args;  // after argv[0]
    };
    const std::string self = Self();
    // With a program given, a first word that repeats it, as a full path or as its base name with
    // .exe, is not passed on as an argument; any other first word is. The $( and backquote case
    // must arrive as plain words, which a shell would have expanded.
    const Case cases[] = {
        {true, "\"two words\" \"say \\\"hi\\\"\" plain", {"two words", "say \"hi\"", "plain"}},
        {true, "\"" + self + "\" /s", {"/s"}},
        {true, "test_platform_process.exe /c:123", {"/c:123"}},
        {true, "$(touch /tmp/x) ; `id` | cat", {"$(touch", "/tmp/x)", ";", "`id`", "|", "cat"}},
        {false, "\"" + self + "\" a\\\\b \"\"", {"a\\\\b", ""}},
    };
    for (const Case& c : cases) {
        // CreateProcessA takes a writable command line, so it gets a copy and the case stays
        // intact for the failure messages.
        std::string line = c.commandLine;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessA(c.withProgram ? self.c_str() : nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &si, &pi))
            << c.commandLine;
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        // The process has already ended, so its thread handle must be signalled without any wait.
        EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, 7u);
        EXPECT_TRUE(CloseHandle(pi.hProcess));
        EXPECT_TRUE(CloseHandle(pi.hThread));
        // No polling is needed: the child renames its dump into place before it exits, and the
        // exit was waited for. The rename also replaces the previous case's dump.
        std::vector<std::string> got = ReadDump(m_dump);
        ASSERT_FALSE(got.empty()) << c.commandLine;
        got.erase(got.begin());
        EXPECT_EQ(got, c.args) << c.commandLine;
    }
}

TEST_F(Child, MissingProgramsFailAndRunningOnesReportStillActive)
{
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    char line[] = "x";
    EXPECT_FALSE(CreateProcessA("/no/such/program", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    unsetenv("ARGV_DUMP");
    // No program is passed, so the name comes from the command line and is looked up on PATH. The
    // 0.3 seconds must outlast the two checks that expect it still running.
    char sleeper[] = "sleep 0.3";
    ASSERT_TRUE(CreateProcessA(nullptr, sleeper, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST_F(Child, ShellExecuteStartsProgramsAndHandsDocumentsToXdgOpen)
{
    // A stand-in xdg-open on PATH records what it is given.
    const fs::path bin = fs::temp_directory_path() / ("bin-" + std::to_string(getpid()));
    fs::create_directories(bin);
    fs::copy_file(Self(), bin / "xdg-open", fs::copy_options::overwrite_existing);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    struct Case {
        std::string file;
        const char* parameters;
        std::vector<std::string> argv;  // argv[0] as base name
    };
    const fs::path doc = bin / "notes with space.txt";
    std::ofstream(doc) << "x";
    // Parameters are dropped for a link or document but split and passed on for a program. The
    // space in the document's name shows that a path arrives as one argument.
    const Case cases[] = {
        {"https://example.org/a?b=c&d", "ignored", {"xdg-open", "https://example.org/a?b=c&d"}},
        {doc.string(), nullptr, {"xdg-open", doc.string()}},
        {Self(), "\"a b\" c", {"test_platform_process", "a b", "c"}},
    };
    for (const Case& c : cases) {
        // Without this the wait below would find the previous case's dump and compare the wrong
        // arguments.
        fs::remove(m_dump);
        const HINSTANCE r = ShellExecuteA(nullptr, nullptr, c.file.c_str(), c.parameters, nullptr, SW_SHOWNORMAL);
        // ShellExecuteA reports success by a value above 32; lower values are error codes, such as
        // SE_ERR_FNF below.
        EXPECT_GT(reinterpret_cast<intptr_t>(r), 32) << c.file;
        // There is no process handle to wait on, so the dump's name is polled for up to 500 × 10
        // ms, about 5 seconds.
        for (int i = 0; i < 500 && !fs::exists(m_dump); ++i)
            Sleep(10);
        Sleep(20);
        std::vector<std::string> got = ReadDump(m_dump);
        ASSERT_FALSE(got.empty()) << c.file;
        // The program may be started by its full path, so argv[0] is cut to its base name before
        // comparing.
        got[0] = fs::path(got[0]).filename().string();
        EXPECT_EQ(got, c.argv) << c.file;
    }
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "/no/such/file", nullptr, nullptr, 1)),
              SE_ERR_FNF);
    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(bin);
}

TEST(Libraries, OnlyFullPathsLoad)
{
    EXPECT_EQ(LoadLibraryA("libm.so.6"), nullptr);  // a bare name would use the search path
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    char system[512];
    GetSystemDirectoryA(system, sizeof system);
    // A full path passes the name rule, but loading must still fail when no such library is there.
    EXPECT_EQ(LoadLibraryA((std::string(system) + "\\ExecDLL.dll").c_str()), nullptr);

    const char* candidates[] = {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                                "/lib/aarch64-linux-gnu/libm.so.6"};
    // The libm location depends on the architecture and distribution. The first path that exists
    // is tested and ends the test; with none the test is skipped, not failed.
    for (const char* path : candidates) {
        if (!fs::exists(path))
            continue;
        HMODULE m = LoadLibraryA(path);
        ASSERT_NE(m, nullptr);
        auto cosine = reinterpret_cast<double (*)(double)>(reinterpret_cast<void*>(GetProcAddress(m, "cos")));
        ASSERT_NE(cosine, nullptr);
        // The function is called before FreeLibrary, since its address need not stay valid
        // afterwards.
        EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
        EXPECT_EQ(GetProcAddress(m, "no_such_entry"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_TRUE(FreeLibrary(m));
        return;
    }
    GTEST_SKIP() << "no libm at a known path";
}

TEST(System, NoWow64AndAdministratorIsRoot)
{
    // Starts as TRUE, so the FALSE expected below must have been written by the call.
    BOOL wow = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_FALSE(wow);
    // Compares the two answers instead of expecting one, so the test holds both for root and for
    // an ordinary user.
    EXPECT_EQ(IsUserAnAdmin() != FALSE, geteuid() == 0);
}

}  // namespace
