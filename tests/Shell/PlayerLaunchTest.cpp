// Where the shell looks for the player, how it starts it and what it says
// when it cannot; every folder is a temporary one of the test's own.
#include "PlayerLaunch.h"
#include "ShellSettings.h"
#include "Utils/SysUtils.h"

#include <w32_user.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the search for the player and its launch against a fresh temporary tree that holds the
// candidate folders. Tests put a small shell script in some of them, write the registry values
// that lead there, and call FindInstalledFile or RunPlayerAndWait. The script leaves its working
// folder and argument count in the file "ran", which is how a test learns what the launch did.
// Error messages are read back from stderr. The last test checks GetDirectoryPart on plain strings
// and needs no folders.
const std::string kPlayer = "Tarnhollow 3D Screensaver.exe";
const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnhollow 3D Screensaver";
// The product's folder under the test's stand-in for the program files folder.
const char kInProgramFiles[] = "programs/Tarnhollow 3D Screensaver";

class PlayerSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char dir[] = "/tmp/shell-launch-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_root = dir;
        // All candidate folders exist from the start, so only the presence of a player in them
        // decides a search.
        for (const char* sub : {"own", "app", "uninstall", "both", "current", kInProgramFiles})
            fs::create_directories(m_root / sub);
        W32SetMessageBoxAutoAnswer(IDOK);
    }
    void TearDown() override
    {
        W32SetMessageBoxAutoAnswer(0);
        fs::remove_all(m_root);
    }
    // The trailing separator lets callers append a file name directly; m_root itself has none.
    std::string Dir(const char* sub) const { return (m_root / sub).string() + "/"; }
    // A player that notes its working folder and its arguments, then ends.
    void PutPlayer(const char* sub)
    {
        const std::string path = Dir(sub) + kPlayer;
        // The first redirection truncates "ran" and the second appends, giving two lines: folder,
        // then argument count. The stream is a temporary and closes at the end of the statement;
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\npwd > \"" << (m_root / "ran").string() << "\"\necho \"$#\" >> \""
                            << (m_root / "ran").string() << "\"\n";
        chmod(path.c_str(), 0755);
    }
    static void Set(const std::string& key, const char* name, const std::string& value, bool view64)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, view64), S_OK);
    }
    fs::path m_root;
};

TEST_F(PlayerSearch, CandidatesInOrderAndNeverTheCurrentFolder)
{
    const char* const programs = kInProgramFiles;
    struct Case {
        std::vector<const char*> players;  // folders holding a player
        const char* found;                 // folder of the result; "" none
    };
    // Each row drops the strongest candidate of the row before, so the expected folder must win
    // over all that follow it: with players in "uninstall", "both" and the program files,
    // "uninstall" is found.
    const Case cases[] = {
        {{"own", "app", "uninstall", "both", programs}, "own"},
        {{"app", "uninstall", "both", programs}, "app"},
        {{"uninstall", "both", programs}, "uninstall"},
        {{"both", programs}, "both"},
        {{programs}, programs},
        {{"current"}, ""},
        {{}, ""},
    };
    // Stored without its last separator, while the uninstall locations keep theirs, so the search
    // has to cope with both forms.
    Set(kSettingsKey, "AppPath", Dir("app").substr(0, Dir("app").size() - 1), true);
    Set(kUninstall + "_is1", "InstallLocation", Dir("uninstall"), false);
    Set(kUninstall + " and Animated Wallpaper_is1", "InstallLocation", Dir("both"), false);
    const fs::path before = fs::current_path();
    // The sixth case has its only player here; a search that tried the bare file name would find
    // it.
    fs::current_path(m_root / "current");
    for (const Case& c : cases) {
        for (const char* sub : {"own", "app", "uninstall", "both", "current", kInProgramFiles})
            fs::remove(Dir(sub) + kPlayer);
        for (const char* sub : c.players)
            PutPlayer(sub);
        std::string found = FindInstalledFile(kPlayer, Dir("own"), (m_root / "programs").string());
        if (*c.found) {
            std::replace(found.begin(), found.end(), '\\', '/');  // joined as Windows joins them
            // Paths compare element by element, so a doubled separator in the result makes no
            // difference.
            EXPECT_EQ(fs::path(found).parent_path(), m_root / c.found) << c.players.size() << " players";
        } else {
            EXPECT_EQ(found, "") << c.players.size() << " players";
        }
    }
    // Restored before TearDown deletes the tree the process would otherwise still be standing in.
    fs::current_path(before);
}

TEST_F(PlayerSearch, StartsThePlayerInItsInstallationAndWaits)
{
    // "AppPath" names a folder without the player: the uninstall entry finds
    // it, but the working folder is still "AppPath".
    PutPlayer("uninstall");
    Set(kSettingsKey, "AppPath", Dir("app"), true);
    Set(kUninstall + "_is1", "InstallLocation", Dir("uninstall"), false);
    RunPlayerAndWait(Dir("own"));
    std::ifstream ran(m_root / "ran");
    std::string workDir, argc;
    ASSERT_TRUE(std::getline(ran, workDir)) << "the player did not run, or the shell did not wait for it";
    std::getline(ran, argc);
    // If the temporary folder lies behind a symbolic link, pwd may print the resolved path;
    // canonical resolves the expected side too.
    EXPECT_EQ(fs::path(workDir), fs::canonical(m_root / "app"));
    EXPECT_EQ(argc, "0") << "the player gets no arguments";
}

TEST_F(PlayerSearch, WorkingFolderFallsBackToThePlayersOwn)
{
    PutPlayer("own");
    RunPlayerAndWait(Dir("own"));
    std::ifstream ran(m_root / "ran");
    std::string workDir;
    ASSERT_TRUE(std::getline(ran, workDir));
    EXPECT_EQ(fs::path(workDir), fs::canonical(m_root / "own"));
}

// Covers two separate failures: no player found at all, then one that is found but cannot be
// executed.
TEST_F(PlayerSearch, TellsWhenThePlayerIsMissingOrDoesNotStart)
{
    testing::internal::CaptureStderr();
    RunPlayerAndWait(Dir("own"));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[Error!] Can't find the main file! Please reinstall screensaver."), std::string::npos) << said;

    // A folder of the player's name counts as found, and then cannot start.
    fs::create_directories(Dir("own") + kPlayer);
    testing::internal::CaptureStderr();
    RunPlayerAndWait(Dir("own"));
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[Error!] Can't start the screensaver! Error code: "), std::string::npos) << said;
    // Zero is the code for success, so a message carrying it would say nothing about the failure.
    EXPECT_EQ(said.find("Error code: 0."), std::string::npos) << "the system's code is shown: " << said;
}

TEST(GetDirectoryPart, UpToTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* dir;
    };
    // The separator stays in the result and both kinds count; a bare file name gives no folder at
    // all, not ".".
    const Case cases[] = {
        {"/opt/t/shell.scr", "/opt/t/"}, {"C:\\t\\shell.scr", "C:\\t\\"}, {"shell.scr", ""}, {"/", "/"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDirectoryPart(c.path), c.dir) << c.path;
}

}  // namespace
