// Files and folders: wildcard listings, attributes, directory creation,
// Windows path forms and the standard directories.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks the Win32 file calls against a real folder on a POSIX file system, where names differ by
// case and Windows ignores it. The fixture builds a small folder with known names for each test
// and deletes it afterwards; List runs a whole find loop over it and returns the names in the
// order they came. Error codes are read straight after the call that failed, since a later call
// may replace them. The standard directories are tested without the fixture, with environment
// variables pointed at folders of this process.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart; the removal that follows clears what an
        // earlier process with the same id may have left.
        m_dir = fs::temp_directory_path() / ("files-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "Sub");
        // Five bytes each, the size the find data test expects. The temporary stream closes at the
        // end of the statement, so the contents are written before a test looks.
        for (const char* name : {"NewFont.fnt", "b.XML", "a.xml", "a.xml.bak", "noext"})
            std::ofstream(m_dir / name) << "12345";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> List(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA d;
        HANDLE h = FindFirstFileA(pattern.c_str(), &d);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileA has already filled in the first match, so the name is taken before asking
        // for the next.
        do
            names.push_back(d.cFileName);
        while (FindNextFileA(h, &d));
        // Has to be read before FindClose, which could set an error of its own.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    fs::path m_dir;
};

TEST_F(Files, WildcardsMatchWithoutRegardToCase)
{
    const std::string dir = m_dir.string();
    struct Case {
        std::string pattern;
        std::vector<std::string> names;
    };
    // The vectors are compared element by element, so the order counts too: sorted without regard
    // to case, which puts NewFont.fnt before noext. A pattern must cover the whole name, so *.xml
    // leaves out a.xml.bak, while *.* also takes names without a dot, such as noext and Sub.
    const Case cases[] = {
        {dir + "\\*", {".", "..", "a.xml", "a.xml.bak", "b.XML", "NewFont.fnt", "noext", "Sub"}},
        {dir + "/*.*", {".", "..", "a.xml", "a.xml.bak", "b.XML", "NewFont.fnt", "noext", "Sub"}},
        {dir + "\\*.xml", {"a.xml", "b.XML"}},
        {dir + "\\?.XmL", {"a.xml", "b.XML"}},
        {dir + "\\newfont.FNT", {"NewFont.fnt"}},
        {dir + "\\*o*t", {"NewFont.fnt", "noext"}},
        {dir + "\\SUB", {"Sub"}},
        {dir + "\\nothing*", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(List(c.pattern), c.names) << c.pattern;
    // Two different failures: the folder itself is missing, or it exists and nothing in it
    // matches.
    WIN32_FIND_DATAA d;
    EXPECT_EQ(FindFirstFileA((dir + "\\missing\\*").c_str(), &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindFirstFileA((dir + "\\none*").c_str(), &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, FindDataCarriesSizeAndKind)
{
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((m_dir.string() + "\\NEWFONT.FNT").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    EXPECT_EQ(d.nFileSizeHigh, 0u);
    EXPECT_FALSE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // The high half counts steps of 2^32 * 100 ns, about seven minutes, from 1601, so a real file
    // time cannot leave it at 0.
    EXPECT_NE(d.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(h);
    EXPECT_FALSE(FindClose(h));
}

TEST_F(Files, AttributesAndDirectories)
{
    const std::string dir = m_dir.string();
    // An exact comparison, since FILE_ATTRIBUTE_NORMAL is only valid alone; the folder below is
    // tested by its bit, so other bits may be set.
    EXPECT_EQ(GetFileAttributesA((dir + "\\newfont.fnt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(GetFileAttributesA((dir + "\\sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((dir + "\\gone").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    EXPECT_TRUE(CreateDirectoryA((dir + "\\New").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(m_dir / "New"));
    EXPECT_FALSE(CreateDirectoryA((dir + "\\NEW").c_str(), nullptr));  // the same folder, other case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last level is ever created: a\b does not exist, so c has no parent.
    EXPECT_FALSE(CreateDirectoryA((dir + "\\a\\b\\c").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Directories, StandardPlacesAndBufferRules)
{
    // Set before the directories are asked for, because the Windows folder they answer is deleted
    // at the end of the test.
    setenv("XDG_STATE_HOME", (fs::temp_directory_path() / ("state-" + std::to_string(getpid()))).c_str(), 1);
    char system[512], windows[512];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    EXPECT_EQ(std::string(system), std::string(windows) + "/system32");

    // The temporary folder is the user's own: made 0700 under the runtime
    // folder, refused when someone else could write there.
    char temp[512];
    const fs::path runtime = fs::temp_directory_path() / ("run-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    const char* oldRuntime = getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the text getenv returned. Afterwards the old pointer
    // only tells whether the variable was set at all, which an empty string could not.
    const std::string keptRuntime = oldRuntime ? oldRuntime : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string expected = runtime.string() + "/win32/";
    EXPECT_EQ(GetTempPathA(sizeof temp, temp), expected.size());
    EXPECT_EQ(std::string(temp), expected);
    EXPECT_EQ(fs::status(runtime / "win32").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(GetTempPathA(4, temp), expected.size() + 1);  // too small: the size needed, terminator included
    // Takes the mode from 0700 to 0722; the call must then answer 0 rather than the path.
    fs::permissions(runtime / "win32", fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(GetTempPathA(sizeof temp, temp), 0u);
    // The real folder has to go first to free its name for the link.
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    fs::create_directory_symlink(fs::temp_directory_path(), runtime / "win32");
    EXPECT_EQ(GetTempPathA(sizeof temp, temp), 0u);  // a planted link is not followed
    // Removes the link itself and does not follow it, so the shared temporary folder survives.
    fs::remove_all(runtime);
    if (oldRuntime)
        setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");

    char cwd[512];
    // On success the length leaves out the terminator; with a buffer that is too small, as in the
    // call with size 1, the answer is the size needed, n + 1.
    const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(fs::path(cwd), fs::current_path());
    EXPECT_EQ(GetCurrentDirectoryA(1, cwd), n + 1);

    char exe[512];
    const DWORD len = GetModuleFileNameA(nullptr, exe, sizeof exe);
    ASSERT_GT(len, 0u);
    // Ties the test to the name of its own executable: renaming the build target means changing it
    // here too.
    EXPECT_EQ(fs::path(exe).filename(), "test_platform_files");
    char cut[5];
    // Unlike the calls above, this one cuts the path to fit: four characters and a terminator fill
    // the 5 bytes, and the answer is the buffer size.
    EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), cut, sizeof cut), 5u);
    EXPECT_EQ(std::string(cut), std::string(exe, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
    fs::remove_all(fs::path(windows));
}

}  // namespace
