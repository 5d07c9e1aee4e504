// Files created for writing: emptied, mode 0600, never through a planted
// link, closed by CloseHandle.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks files opened through CreateFileA by looking at the disk with the standard library, not
// through the same API. One test walks a single folder through overwriting, fresh creation, an
// existing name, a symbolic link and a missing parent, and each step relies on what the one before
// left there. ReadAll returns the whole file as bytes, and an empty string when it cannot be
// opened.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WritableFiles, CreateAlwaysEmptiesAndKeepsToTheOwner)
{
    const fs::path dir = fs::temp_directory_path() / ("writable-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "out.bin";
    // Longer than the "new" written later, so a file that was not emptied would show a tail of old
    // text.
    std::ofstream(file) << "old contents that are longer";
    fs::permissions(file, fs::perms::all, fs::perm_options::add);  // 0777 before: the mode is not kept

    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));  // closed once
    EXPECT_EQ(ReadAll(file), "new");

    // Removed so that the next call really creates the file and the mode seen by stat comes from
    // that creation, not from the 0777 set above.
    fs::remove(file);
    h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The file from the previous step is still there, which is what CREATE_NEW must refuse.
    EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));

    // A link at the name: refused, and what it points at stays as it was.
    const fs::path target = dir / "target";
    std::ofstream(target) << "keep";
    const fs::path link = dir / "link";
    fs::create_symlink(target, link);
    // CREATE_ALWAYS would empty whatever it opened, so following the link would lose the "keep"
    // read back below.
    EXPECT_EQ(CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadAll(target), "keep");

    EXPECT_EQ(CreateFileA((dir / "missing" / "x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    fs::remove_all(dir);
}

}  // namespace
