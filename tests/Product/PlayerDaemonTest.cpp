// The player as a screen-saver daemon runs it, on an Xvfb of the test's own
// (two monitors of 800x600): started with "--root" and the window of
// XSCREENSAVER_WINDOW (here one the test makes, override-redirect over the
// right monitor, as the daemon makes one per monitor) it draws the moving
// scene into that window with no window of its own beside it, and SIGTERM
// ends it at once and cleanly; and under a real xscreensaver, run as a
// user that is not root, "xscreensaver-command -activate" shows the scene
// and "-deactivate" ends it. Set TARN_KEEP_DAEMON_SHOTS to a folder to keep
// the screenshots as PNG files.
#include "PlayerProcess.h"
#include "platform/user/DesktopSession.h"

#include <w32_user.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Pixels of two pictures of one size that differ by more than `tolerance` in a channel.
int Differing(const usertest::Image& a, const usertest::Image& b, int tolerance = 24)
{
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c])) > tolerance) {
                    ++n;
                    break;
                }
    return n;
}

// Pixels near one colour.
int Near(const usertest::Image& image, uint8_t r, uint8_t g, uint8_t b)
{
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            n += std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
        }
    return n;
}

// Pixels of distinct colours (quantised to 5 bits a channel): a scene has
// many, a cleared window one.
size_t Colours(const usertest::Image& image)
{
    std::set<uint32_t> seen;
    for (int y = 0; y < image.height; y += 2)
        for (int x = 0; x < image.width; x += 2) {
            const uint8_t* p = image.At(x, y);
            seen.insert(uint32_t(p[0] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | uint32_t(p[2] >> 3));
        }
    return seen.size();
}

// Polls `done` every 100 ms until it holds or `seconds` (a guard) passed.
bool WaitFor(const std::function<bool()>& done, int seconds)
{
    for (int i = 0; i < testguard::Seconds(seconds) * 10; ++i) {
        if (done())
            return true;
        Sleep(100);
    }
    return done();
}

void Keep(const usertest::Image& image, const std::string& name)
{
    if (const char* folder = getenv("TARN_KEEP_DAEMON_SHOTS"))
        usertest::WritePng((fs::path(folder) / name).string(), image);
}

}  // namespace

class PlayerDaemonTest : public PlayerProcessTest {
protected:
    void SetUp() override
    {
        PlayerProcessTest::SetUp();
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        // This process's own layer stays headless (DISPLAY is unset here): a
        // connection to the test's server would end it with the server.
        W32HasDisplay();
        m_xvfb = std::make_unique<usertest::Xvfb>();  // DISPLAY names it: the players' and the screenshots'
        ASSERT_TRUE(m_xvfb->Running()) << m_xvfb->Failure();
        m_x = XOpenDisplay(m_xvfb->Display().c_str());
        ASSERT_NE(m_x, nullptr);
    }
    void TearDown() override
    {
        if (m_x)
            XCloseDisplay(m_x);
        unsetenv("DISPLAY");
        PlayerProcessTest::TearDown();
        m_xvfb.reset();
    }
    // The viewable windows on the root.
    std::set<::Window> ShownTopLevels()
    {
        const std::vector<unsigned long> shown = usertest::ViewableTopLevels(m_x);
        return std::set<::Window>(shown.begin(), shown.end());
    }
    // Whether `w` is one of the player's (the layer marks its windows with a class property).
    bool Ours(::Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_x, w, XInternAtom(m_x, "_W32_CLASS", False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        if (data)
            XFree(data);
        return type != None;
    }
    // Whether `w` or a window inside it is one of the player's.
    bool OursWithin(::Window w)
    {
        if (Ours(w))
            return true;
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        if (XQueryTree(m_x, w, &root, &parent, &children, &n))
            for (unsigned i = 0; i < n && !found; ++i)
                found = OursWithin(children[i]);
        if (children)
            XFree(children);
        return found;
    }
    // The shown top-level windows that are the player's, and those that hold one of its windows.
    std::pair<int, int> OursOnTheScreen()
    {
        std::pair<int, int> count{0, 0};
        for (::Window w : ShownTopLevels()) {
            if (Ours(w))
                ++count.first;
            else if (OursWithin(w))
                ++count.second;
        }
        return count;
    }
    // Takes screenshots of `xid` (0: the screen) until one differs from
    // `first` in more than `pixels` pixels; the last one taken.
    usertest::Image ShotThatMoved(unsigned long xid, const usertest::Image& first, int pixels, int seconds = 60)
    {
        usertest::Image shot;
        for (int i = 0; i < testguard::Seconds(seconds) * 4; ++i) {
            Sleep(250);
            if (usertest::Screenshot(xid, shot) && shot.width == first.width && shot.height == first.height &&
                Differing(first, shot) > pixels)
                break;
        }
        return shot;
    }

    std::unique_ptr<usertest::Xvfb> m_xvfb;
    Display* m_x = nullptr;
};

TEST_F(PlayerDaemonTest, DrawsTheSceneIntoTheDaemonsWindowAndTermEndsItAtOnce)
{
    // The daemon's window: override-redirect, over the right monitor, a
    // colour the scene does not have.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xFF00FF;
    const ::Window saver = XCreateWindow(m_x, DefaultRootWindow(m_x), 800, 0, 800, 600, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(m_x, saver);
    XSync(m_x, False);
    const std::set<::Window> before = ShownTopLevels();

    char id[32];
    snprintf(id, sizeof id, "0x%lx", saver);
    Player p = Start("daemon", {"--root"}, "gl", TARN_PLAYER_ALIAS, {}, {std::string("XSCREENSAVER_WINDOW=") + id});
    if (!WaitForFirstFrame(p)) {
        const DWORD code = Finish(p);
        FAIL() << "no frame drawn; exit code " << code << "\n" << Log(p);
    }

    // Its picture fills the daemon's window and moves there.
    usertest::Image first, moved;
    ASSERT_TRUE(usertest::Screenshot(saver, first));
    ASSERT_EQ(first.width, 800);
    ASSERT_EQ(first.height, 600);
    moved = ShotThatMoved(saver, first, 800 * 600 / 50);
    Keep(first, "daemon-window-1.png");
    Keep(moved, "daemon-window-2.png");
    EXPECT_GT(Differing(first, moved), 800 * 600 / 50) << "the scene does not move";
    EXPECT_LT(Near(moved, 0xFF, 0x00, 0xFF), 800 * 600 / 100) << "the daemon's window shows through";
    EXPECT_GT(Colours(moved), 64u) << "no scene: a cleared window";
    // Not a window of its own on the screen: the left monitor stays as it
    // was, and the player's window is inside the daemon's.
    EXPECT_EQ(ShownTopLevels(), before);
    EXPECT_TRUE(OursWithin(saver));
    EXPECT_EQ(WaitForSingleObject(p.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << Log(p);

    const auto asked = std::chrono::steady_clock::now();
    kill(static_cast<pid_t>(p.info.dwProcessId), SIGTERM);
    const DWORD waited = WaitForSingleObject(p.info.hProcess, DWORD(testguard::Milliseconds(10000)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "still running 10 s after SIGTERM\n" << Log(p);
    printf("SIGTERM to the end of the process: %.3f s\n", seconds);
    RecordProperty("seconds_from_sigterm_to_end", std::to_string(seconds));
    // A generous guard, not the goal (about 0.1 to 0.3 s on an idle
    // machine; seconds where the machine runs many tests at once): the
    // figure is reported above.
    EXPECT_LT(seconds, 5.0 * testguard::Scale());
    EXPECT_EQ(Finish(p), 0u);
    // Ended as a close ends it: the clean-up ran and the running flag is down.
    const std::string log = Log(p);
    EXPECT_NE(log.find("Deleting resources completed"), std::string::npos) << log;
    EXPECT_NE(log.find("Release m_pD3D"), std::string::npos) << log;
    setenv("W32_REGISTRY_DIR", (p.logs / "registry").c_str(), 1);
    BOOL running = TRUE;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    unsetenv("W32_REGISTRY_DIR");
    EXPECT_FALSE(running);
    XDestroyWindow(m_x, saver);
}

// xscreensaver refuses to run as root; the test runs it as user 65534 with
// a home of its own, the player as its only screen saver.
TEST_F(PlayerDaemonTest, UnderXscreensaverActivateShowsTheSceneAndDeactivateEndsIt)
{
    if (usertest::Run({"which", "xscreensaver", "xscreensaver-command"}, false) != 0)
        GTEST_SKIP() << "xscreensaver is not installed";
    const std::string program = TARN_PLAYER_ALIAS;
    if (!usertest::CanRunAsOtherUser(program))
        GTEST_SKIP() << "cannot run programs as another user here (xscreensaver refuses root)";
    // xscreensaver runs a saver per monitor, and the player runs once (a
    // second start ends the first): one monitor here.
    ASSERT_EQ(usertest::Run({"xrandr", "--delmonitor", "RIGHT"}, true), 0);

    // The saver's user owns its home, its registry, log and object folders,
    // outside the test's own home (which only root may enter).
    const fs::path base = fs::path("/tmp") / ("tarn-xscreensaver-" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path home = base / "home";
    const fs::path logs = base / "saver";
    for (const fs::path& folder : {home, logs / "registry", base / "objects"})
        fs::create_directories(folder);
    setenv("W32_REGISTRY_DIR", (logs / "registry").c_str(), 1);
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "LogsRootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(logs.c_str()),
                       DWORD(logs.string().size() + 1));
        RegCloseKey(key);
    }
    unsetenv("W32_REGISTRY_DIR");
    std::ofstream(home / ".xscreensaver") << "mode: one\nselected: 0\nlock: False\nfade: False\nunfade: False\n"
                                             "dpmsEnabled: False\ntimeout: 1:00:00\n"
                                             "programs: \"Tarnhollow\" "
                                          << program << " --root \\n\n";
    for (const auto& entry : fs::recursive_directory_iterator(base))
        ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);

    const std::vector<std::string> asSaver = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                              "env", "HOME=" + home.string(), "DISPLAY=" + m_xvfb->Display(),
                                              "W32_REGISTRY_DIR=" + (logs / "registry").string(),
                                              "W32_OBJECTS_DIR=" + (base / "objects").string(),
                                              "TMPDIR=" + home.string(),
                                              "XDG_RUNTIME_DIR=" + home.string(),
                                              "XDG_CONFIG_HOME=" + (home / "config").string(),
                                              "XDG_STATE_HOME=" + (home / "state").string(),
                                              "XDG_DATA_HOME=" + (home / "data").string(),
                                              "XDG_CACHE_HOME=" + (home / "cache").string(),
                                              "TARN_D3D9_BACKEND=gl"};
    const auto command = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = asSaver;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    const pid_t daemon = usertest::StartInGroup(command({"xscreensaver", "-no-splash"}));
    ASSERT_GT(daemon, 0);
    // The daemon answers once it runs.
    ASSERT_TRUE(WaitFor([&] { return usertest::Run(command({"xscreensaver-command", "-time"}), true) == 0; }, 60))
        << "xscreensaver does not answer";
    usertest::Image idle;
    ASSERT_TRUE(usertest::Screenshot(0, idle));

    ASSERT_EQ(usertest::Run(command({"xscreensaver-command", "-activate"}), true), 0);
    Player saver;
    saver.name = "under xscreensaver";
    saver.logs = logs;
    ASSERT_TRUE(WaitFor([&] { return Log(saver).find("Total video memory used: ") != std::string::npos; }, 300))
        << "the player never drew a frame\n" << Log(saver);
    usertest::Image first;
    ASSERT_TRUE(usertest::Screenshot(0, first));
    const usertest::Image moved = ShotThatMoved(0, first, 1600 * 600 / 100);
    Keep(idle, "xscreensaver-idle.png");
    Keep(moved, "xscreensaver-active.png");
    EXPECT_GT(Differing(first, moved), 1600 * 600 / 100) << "the scene does not move";
    EXPECT_GT(Colours(moved), 64u) << "no scene on the screen";
    // Drawn inside xscreensaver's window, not in a window of its own.
    EXPECT_EQ(OursOnTheScreen(), std::make_pair(0, 1));

    ASSERT_EQ(usertest::Run(command({"xscreensaver-command", "-deactivate"}), true), 0);
    EXPECT_TRUE(WaitFor([&] { return Log(saver).find("Deleting resources completed") != std::string::npos; }, 60))
        << "the player did not end as a close ends it\n" << Log(saver);
    usertest::EndGroups({daemon});
    fs::remove_all(base);
}
