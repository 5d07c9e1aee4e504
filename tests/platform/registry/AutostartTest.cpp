// The Run key's values as XDG autostart entries: every awkward path comes
// back byte for byte, the Exec key quotes each argument, a disabled entry is
// hidden, a removed one reads as missing, and desktop-file-validate accepts
// what is written.
#include <platform_autostart.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Values set under this key are kept as desktop entries, one file named after each value. Entry()
// builds the path where the tests expect it.
const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kName[] = "FernwoldAnimatedWallpaper";

// Points the registry and the XDG configuration at a scratch directory, so the tests do not touch
// the user's real autostart entries. Set and Get go through the registry calls, while Entry and
// EntryText look at the file behind them.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("autostart-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "registry");
        setenv("W32_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        // An unset variable is remembered as an empty string. The XDG rules treat an empty value
        // like an unset one, so TearDown can restore both the same way.
        m_oldConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        // Opened after both variables are set, so that the key belongs to the scratch directories.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(m_key);
        unsetenv("W32_REGISTRY_DIR");
        setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        fs::remove_all(m_dir);
    }
    // Registry text normally counts its closing zero in the size. With withZero false the size
    // leaves it out, which callers of the real function also do.
    LONG Set(const std::string& command, bool withZero = true)
    {
        return RegSetValueExA(m_key, kName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                              DWORD(command.size() + (withZero ? 1 : 0)));
    }
    // Returns the text without its closing zero. On an error command keeps its old value, so a
    // test must check the result first.
    LONG Get(std::string& command)
    {
        char data[2048];
        DWORD size = sizeof data, type = 0;
        const LONG r = RegQueryValueExA(m_key, kName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (r == ERROR_SUCCESS) {
            EXPECT_EQ(type, DWORD(REG_SZ));
            EXPECT_TRUE(size > 0 && data[size - 1] == '\0') << "read with its terminating zero";
            command.assign(data, size ? size - 1 : 0);
        }
        return r;
    }
    fs::path Entry() const { return m_dir / "config" / "autostart" / (std::string(kName) + ".desktop"); }
    std::string EntryText() const
    {
        std::ifstream file(Entry(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // desktop-file-validate's verdict on the entry (skipped when not installed).
    void ExpectValid()
    {
        if (access("/usr/bin/desktop-file-validate", X_OK) != 0)
            return;
        // Runs the validator in a child process. execl returns only if it fails, and _exit then
        // ends the copy without running the exit handlers or flushing the buffers it shares with
        // the test program.
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/bin/desktop-file-validate", "desktop-file-validate", Entry().c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << EntryText();
    }

    fs::path m_dir;
    std::string m_oldConfig;
    HKEY m_key = nullptr;
};

TEST_F(Autostart, AwkwardPathsComeBackByteForByte)
{
    // The paths hold characters with a meaning in some layer between: quotes and backslashes, "$"
    // and backticks, the "%" of Exec field codes, UTF-8 bytes, and a tab with shell signs. The
    // third puts bare quotes inside the quoted program name and must still come back unchanged.
    const char* const paths[] = {
        "/usr/bin/tarnhollow",
        "/opt/My Programs/Tarnhollow 3D Screensaver.exe",
        "/home/u/it's \"quoted\"/tarn",
        "/home/u/back\\slash\\/tarn",
        "/home/u/$HOME/`id`/tarn",
        "/home/u/100% sure/%f/tarn",
        "/home/u/caf\xc3\xa9/\xe6\xb9\x96/tarn",
        "/home/u/tab\there;rm -rf ~/x|y&z/tarn",
    };
    for (const char* path : paths) {
        const std::string command = "\"" + std::string(path) + "\" /w";
        ASSERT_EQ(Set(command), ERROR_SUCCESS) << path;
        std::string read;
        ASSERT_EQ(Get(read), ERROR_SUCCESS) << path;
        EXPECT_EQ(read, command);
        ExpectValid();
    }
}

TEST_F(Autostart, ExecQuotesEachArgument)
{
    struct Case {
        const char* command;
        const char* execLine;  // as the file holds it
    };
    // Two layers of escaping add up. Quoting an argument puts a backslash before "$", a quote or a
    // backslash, and the desktop file then doubles each backslash. So "$" is stored with two
    // backslashes before it, and one backslash becomes four. "%" is doubled and needs no quotes.
    const Case cases[] = {
        {"\"/usr/bin/tarn\" /w", "Exec=/usr/bin/tarn /w"},
        {"\"/opt/My App/tarn\" /w", "Exec=\"/opt/My App/tarn\" /w"},
        {"\"/opt/a$b/tarn\" /w", "Exec=\"/opt/a\\\\$b/tarn\" /w"},
        {"\"/opt/50%/tarn\" /w", "Exec=/opt/50%%/tarn /w"},
        {"\"/opt/x\\y/tarn\" /w /a", "Exec=\"/opt/x\\\\\\\\y/tarn\" /w /a"},
        {"tarn \"a b\" c\\\"d", "Exec=tarn \"a b\" \"c\\\\\"d\""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Set(c.command), ERROR_SUCCESS);
        const std::string text = EntryText();
        // The newlines on both sides make this match the whole line and not the start of a longer
        // one.
        EXPECT_NE(text.find(std::string("\n") + c.execLine + "\n"), std::string::npos) << c.command << "\n" << text;
        ExpectValid();
    }
}

TEST_F(Autostart, EmptyTextHidesTheEntryAndRemovedReadsMissing)
{
    std::string read = "x";
    EXPECT_EQ(Get(read), ERROR_FILE_NOT_FOUND) << "no entry yet";
    ASSERT_EQ(Set("\"/usr/bin/tarn\" /w"), ERROR_SUCCESS);
    // Empty text disables the entry without removing it: the file stays with Hidden=true, and the
    // value reads as present but empty.
    ASSERT_EQ(Set(""), ERROR_SUCCESS);
    EXPECT_NE(EntryText().find("\nHidden=true\n"), std::string::npos);
    ExpectValid();
    ASSERT_EQ(Get(read), ERROR_SUCCESS);
    EXPECT_EQ(read, "");
    // Removes the file behind the registry's back. The value must then read as missing, so the
    // file decides and not a remembered copy.
    fs::remove(Entry());
    EXPECT_EQ(Get(read), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Set("\"/usr/bin/tarn\" /w", false), ERROR_SUCCESS) << "data without its zero";
    ASSERT_EQ(Get(read), ERROR_SUCCESS);
    EXPECT_EQ(read, "\"/usr/bin/tarn\" /w");
    EXPECT_EQ(RegDeleteValueA(m_key, kName), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(Entry()));
}

TEST_F(Autostart, AnEntryTheUserEditedReadsFromItsExecKey)
{
    ASSERT_EQ(Set("\"/usr/bin/tarn\" /w"), ERROR_SUCCESS);
    std::string text = EntryText();
    // 21 is the length of "Exec=/usr/bin/tarn /w", so exactly that text is replaced and the rest
    // of the entry stays.
    text.replace(text.find("Exec=/usr/bin/tarn /w"), 21, "Exec=\"/opt/new place/tarn\" /w \"a\\\\\"b\" %U");
    std::ofstream(Entry(), std::ios::binary | std::ios::trunc) << text;
    std::string read;
    ASSERT_EQ(Get(read), ERROR_SUCCESS);
    // The answer is built from the edited Exec key: the escapes are undone, the field code %U is
    // dropped, and the arguments are quoted again in the command line's own way.
    EXPECT_EQ(read, "\"/opt/new place/tarn\" /w \"a\\\"b\"");
}

TEST_F(Autostart, WhatCannotBeAnEntryIsRefused)
{
    const DWORD value = 1;
    EXPECT_EQ(RegSetValueExA(m_key, kName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_INVALID_PARAMETER);
    const char command[] = "\"/usr/bin/tarn\" /w";
    // The value's name becomes a file name, so names with a slash, a leading dot or no characters
    // are refused.
    for (const char* name : {"../escape", "a/b", ".hidden", ""})
        EXPECT_EQ(RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command), sizeof command),
                  ERROR_INVALID_PARAMETER)
            << name;
    // This is where "../escape" would end up, one level above the autostart directory.
    EXPECT_FALSE(fs::exists(m_dir / "config" / "escape.desktop"));
}

TEST(AutostartEntry, TextsThatAreNoEntryAreRefused)
{
    // An entry needs an Exec key inside the [Desktop Entry] group, with its quotes closed. The
    // last text has a good Exec line, but in another group.
    const char* const texts[] = {
        "",
        "Exec=/usr/bin/tarn\n",                                  // no group
        "[Desktop Entry]\nType=Application\nName=x\n",           // no Exec
        "[Desktop Entry]\nExec=\"/usr/bin/tarn /w\n",            // unterminated quote
        "[Other]\nExec=/usr/bin/tarn\n",
    };
    for (const char* text : texts) {
        std::string command = "unchanged";
        EXPECT_FALSE(platform_autostart::ParseEntry(text, command)) << text;
    }
}

}  // namespace
