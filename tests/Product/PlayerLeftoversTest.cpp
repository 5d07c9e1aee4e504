// What one run of the player leaves for the next: the session's "screensaver
// running" flag ends with the process that set it (a wallpaper started after
// a headless testing-mode run or after a killed screensaver draws and moves),
// and a settings file the player cannot read is reported in its log and left
// byte for byte as it was.
#include "PlayerProcess.h"
#include "platform/user/Support.h"
#include "support/OtherUser.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>

#include <csignal>
#include <memory>

namespace fs = std::filesystem;

namespace {

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The whole screen of a display as bytes.
class ScreenGrab {
public:
    explicit ScreenGrab(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~ScreenGrab()
    {
        if (m_x)
            XCloseDisplay(m_x);
    }
    bool Open() const { return m_x != nullptr; }
    std::string Pixels()
    {
        const Window root = DefaultRootWindow(m_x);
        XWindowAttributes a;
        XGetWindowAttributes(m_x, root, &a);
        XImage* image = XGetImage(m_x, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image)
            return std::string();
        std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(image->height));
        XDestroyImage(image);
        return bytes;
    }

private:
    Display* m_x;
};

// The run before the wallpaper: one that set the flag and never cleared it.
struct EarlierRun {
    const char* before;
    std::vector<std::string> args;
    bool onDisplay;
    bool killed;  // with SIGKILL once it drew, else it ends by itself
};

}  // namespace

class PlayerLeftoversTest : public PlayerProcessTest {
protected:
    // The test's folders where another user can reach them (one test runs
    // the player as "nobody"), the session's objects among them.
    void SetUp() override
    {
        PlayerProcessTest::SetUp();
        std::filesystem::remove_all(m_root);
        m_root = otheruser::ReachableFolder("player-leftovers");
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root / "objects");
        setenv("W32_OBJECTS_DIR", (m_root / "objects").c_str(), 1);
    }
    // Folders of the player's user (home, configuration, state), so that
    // nothing reaches the machine's own.
    std::vector<std::string> UserEnvironment(const std::string& user)
    {
        const fs::path home = m_root / ("home-" + user);
        for (const char* sub : {"", ".config", ".local/state", ".cache"})
            fs::create_directories(home / sub);
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_STATE_HOME=" + (home / ".local/state").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
                "W32_SOUND_DEVICE=none"};
    }
    void WallpaperDrawsAfter(const EarlierRun& c);
    static bool WaitForLog(const Player& p, const std::string& line, int seconds = 180)
    {
        for (int i = 0; i < testguard::Seconds(seconds) * 20; ++i) {
            if (Log(p).find(line) != std::string::npos)
                return true;
            if (WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0)
                return Log(p).find(line) != std::string::npos;
            Sleep(50);
        }
        return false;
    }
};

// Runs `c`, then the wallpaper of the same user in the same session on a
// server of its own; the wallpaper must get past its loading screen and
// change what the screen shows.
void PlayerLeftoversTest::WallpaperDrawsAfter(const EarlierRun& c)
{
    if (!usertest::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    usertest::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << xvfb.Failure();
    const std::string user = "user";
    const std::vector<std::string> environment = UserEnvironment(user);
    if (c.onDisplay)
        setenv("DISPLAY", xvfb.Display().c_str(), 1);
    Player first = Start(user, c.args, "null", TARN_PLAYER_PATH, {}, environment);
    unsetenv("DISPLAY");
    if (c.killed) {
        ASSERT_TRUE(WaitForFirstFrame(first)) << c.before << "\n" << Log(first);
        TerminateProcess(first.info.hProcess, 9);  // SIGKILL: nothing of its own teardown runs
        ASSERT_EQ(Finish(first), 9u) << c.before;
    } else {
        ASSERT_EQ(Finish(first, 120000), 0u) << c.before << "\n" << Log(first);
    }
    fs::remove(first.logs / "Tarnhollow.log");

    ScreenGrab screen(xvfb.Display());
    ASSERT_TRUE(screen.Open());
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    Player wallpaper = Start(user, {"/w"}, "gl", TARN_PLAYER_PATH, {}, environment);
    unsetenv("DISPLAY");
    ASSERT_TRUE(WaitForLog(wallpaper, "Deleting splash screen\n"))
        << c.before << ": the wallpaper stays on its loading screen\n" << Log(wallpaper);
    // Its frames change what the screen shows.
    const std::string shown = screen.Pixels();
    bool moved = false;
    for (int i = 0; i < testguard::Seconds(60) * 10 && !moved; ++i) {
        Sleep(100);
        moved = screen.Pixels() != shown;
    }
    EXPECT_TRUE(moved) << c.before << ": the screen stayed as it was for a minute\n" << Log(wallpaper);
    kill(pid_t(wallpaper.info.dwProcessId), SIGTERM);
    EXPECT_EQ(Finish(wallpaper), 0u) << c.before << "\n" << Log(wallpaper);
}

// One test each, so that a slow machine's guards stay within a test's time.
TEST_F(PlayerLeftoversTest, TheWallpaperDrawsAfterAHeadlessTestingRun)
{
    WallpaperDrawsAfter({"a headless testing-mode run", {"/TESTINGMODE=1,1,1"}, false, false});
}

TEST_F(PlayerLeftoversTest, TheWallpaperDrawsAfterAScreensaverKilledWithSigkill)
{
    WallpaperDrawsAfter({"a screensaver killed with SIGKILL", {}, true, true});
}

TEST_F(PlayerLeftoversTest, AnUnreadableSettingsFileIsReportedAndLeftAsItWas)
{
    // Root reads any file: the player runs as "nobody", and the files it
    // must not read belong to root.
    if (!usertest::CanRunAsOtherUser(TARN_PLAYER_PATH))
        GTEST_SKIP() << "cannot run the player as another user here (not root, no setpriv, or a checkout others "
                        "cannot enter)";
    const uid_t nobody = otheruser::kNobody;
    struct Case {
        const char* what;
        const char* hive;
        bool directory;  // else root's own file of mode 0600
        const char* reason;
    };
    const Case cases[] = {
        {"the machine's hive of another user", "HKEY_LOCAL_MACHINE.reg", false, "Permission denied"},
        {"the user's hive of another user", "HKEY_CURRENT_USER.reg", false, "Permission denied"},
        {"a directory in the machine hive's place", "HKEY_LOCAL_MACHINE.reg", true, "a directory, not a file"},
    };
    const std::string kept = "; win32 registry hive\n[]\n[Software]\n[Software\\Other]\n\"Theirs\"=sz:\"keep\"\n";
    for (const Case& c : cases) {
        const std::string user = std::string("nobody") + std::to_string(&c - cases);
        std::vector<std::string> environment = UserEnvironment(user);
        const fs::path home = m_root / ("home-" + user);
        const fs::path logs = m_root / user;
        const fs::path registry = logs / "registry";
        fs::create_directories(registry);
        const fs::path hive = registry / c.hive;
        // Start writes the log folder into the machine's hive first: the
        // unreadable file takes its place after that, just before the player.
        const fs::path staged = m_root / (user + "-staged");
        if (c.directory) {
            fs::create_directories(staged / "inside");
        } else {
            std::ofstream(staged, std::ios::binary) << kept;
            chmod(staged.c_str(), 0600);
        }
        for (const fs::path& own : {m_root / "objects", logs, registry, home, home / ".config", home / ".local",
                                    home / ".local/state", home / ".cache"})
            ASSERT_EQ(chown(own.c_str(), nobody, nobody), 0) << own;
        // "sh -c" gives nobody the registry folder and what Start wrote
        // there, puts the file in place as root, then runs the player as nobody.
        const std::string script = "chown -R 65534:65534 \"$4\" && rm -rf \"$2\" && mv -T \"$1\" \"$2\" && "
                                   "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$3\" "
                                   "/TESTINGMODE=1,1,1";
        Player p = Start(user,
                         {"-c", script, "sh", staged.string(), hive.string(), TARN_PLAYER_PATH, registry.string()},
                         "null", "/bin/sh", {}, environment);
        const DWORD code = Finish(p, 120000);
        // Where the machine's hive cannot be read, the log folder is the
        // system directory's stand-in.
        const fs::path logFile = std::string(c.hive) == "HKEY_LOCAL_MACHINE.reg"
                                     ? home / ".local/state/win32/system32/Tarnhollow.log"
                                     : logs / "Tarnhollow.log";
        const std::string log = FileText(logFile);
        EXPECT_EQ(code, 0u) << c.what << "\n" << log;
        const std::string said = "registry hive file " + hive.string() + " cannot be read (" + c.reason + ")";
        EXPECT_NE(log.find(said), std::string::npos) << c.what << ": " << logFile << "\n" << log;
        if (c.directory) {
            EXPECT_TRUE(fs::is_directory(hive / "inside")) << c.what;
        } else {
            EXPECT_EQ(FileText(hive), kept) << c.what;
            struct stat st {};
            ASSERT_EQ(stat(hive.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << c.what;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
        }
        for (const auto& entry : fs::directory_iterator(registry))
            EXPECT_EQ(entry.path().filename().string().find(std::string(c.hive) + ".corrupt"), std::string::npos)
                << c.what << ": " << entry.path();
    }
}

TEST_F(PlayerLeftoversTest, ALogFolderThatCannotBeMadeLeavesTheLogInTheSystemFolder)
{
    const std::string user = "nolog";
    const std::vector<std::string> environment = UserEnvironment(user);
    // Below a file, no folder can be made.
    Player p = Start(user, {"/TESTINGMODE=1,1,1"}, "null", TARN_PLAYER_PATH,
                     {{kMakerKey, "LogsRootDir", "/dev/null/logs"}}, environment);
    EXPECT_EQ(Finish(p, 120000), 0u);
    const std::string log = FileText(m_root / ("home-" + user) / ".local/state/win32/system32/Tarnhollow.log");
    EXPECT_NE(log.find("Can't open log file /dev/null/logs\\Tarnhollow.log; logging to "), std::string::npos) << log;
    EXPECT_NE(log.find("Total video memory used: "), std::string::npos) << "the whole run is in it\n" << log;
}
