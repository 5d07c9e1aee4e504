// The shell's special folders: the pictures folder as GLib reads the XDG
// user directories, failing when it is missing; the profile folder.
#include <shlobj.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

// GLib reads HOME and the configuration directory once per process: the
// tests of this file share one home of their own.
const std::filesystem::path& Home()
{
    static const std::filesystem::path home = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("folders-home-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "config");
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        return dir;
    }();
    return home;
}

void WriteUserDirs(const char* text) { std::ofstream(Home() / "config" / "user-dirs.dirs") << text; }

TEST(Folders, ThePicturesFolderOfTheUserDirectories)
{
    struct Case {
        const char* userDirs;
        const char* folder;  // below home; nullptr: no pictures folder
        bool make;
    };
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "Bilder", true},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", nullptr, false},           // named but missing
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", nullptr, false},         // not named
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", nullptr, false},                  // the home itself: disabled
        {"# comment\nXDG_PICTURES_DIR=\"$HOME/My Pictures\"\n", "My Pictures", true},
    };
    for (const Case& c : cases) {
        WriteUserDirs(c.userDirs);
        std::filesystem::remove_all(Home() / "Bilder");
        std::filesystem::remove_all(Home() / "My Pictures");
        if (c.make)
            std::filesystem::create_directories(Home() / c.folder);
        char path[MAX_PATH] = "x";
        const HRESULT hr = SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, path);
        PWSTR wide = nullptr;
        const HRESULT known = SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &wide);
        if (!c.folder) {
            EXPECT_EQ(hr, E_FAIL) << c.userDirs;
            EXPECT_STREQ(path, "");
            EXPECT_EQ(known, E_FAIL);
            EXPECT_EQ(wide, nullptr);
            continue;
        }
        const std::string expected = (Home() / c.folder).string();
        EXPECT_EQ(hr, S_OK) << c.userDirs;
        EXPECT_EQ(path, expected);
        ASSERT_EQ(known, S_OK);
        char narrow[MAX_PATH * 4];
        wcstombs(narrow, wide, sizeof narrow);
        EXPECT_EQ(narrow, expected);
        CoTaskMemFree(wide);
    }
}

TEST(Folders, TheProfileIsTheHome)
{
    const std::string home = Home().string();
    char path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(path, home);
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);  // not known here
}

}  // namespace
