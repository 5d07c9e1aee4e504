// The notification-area icon and popup menus on an X server of the test's
// own: a stand-in tray (a connection of the test that owns the tray
// selection, docks icons into its window and records balloons) and real
// clicks and keys through XTest.
#include "Support.h"

#include <w32_tray.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "DesktopSession.h"
#include "StandInTray.h"
#include "support/Guard.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace usertest;

namespace {

// Reads a pipe into `text` until `seen` holds, the writer closed it, or
// `ms` (a guard) passed; whether `seen` holds.
bool ReadUntil(int fd, std::string& text, const std::function<bool()>& seen, unsigned long ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testguard::Milliseconds(ms));
    while (!seen() && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
    }
    return seen();
}

class OnXTray : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (XvfbInstalled() && !s_server)
            s_server = std::make_unique<Xvfb>();  // stopped at exit
    }
    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(s_server->Running()) << s_server->Failure();
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless";
        m_x = XOpenDisplay(s_server->Display().c_str());
        ASSERT_NE(m_x, nullptr);
        Recorder::Register();
        m_owner = CreateWindowExA(0, "Recorder", "owner", WS_POPUP, 900, 300, 50, 50, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(m_owner, nullptr);
    }
    void TearDown() override
    {
        if (m_owner)
            DestroyWindow(m_owner);
        if (m_x)
            XCloseDisplay(m_x);
    }
    void Click(int x, int y, unsigned button)
    {
        XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_x, button, True, CurrentTime);
        XTestFakeButtonEvent(m_x, button, False, CurrentTime);
        XSync(m_x, False);
    }
    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_x, sym);
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        XSync(m_x, False);
    }
    NOTIFYICONDATAA Icon(const char* tip)
    {
        NOTIFYICONDATAA d{};
        d.cbSize = NOTIFYICONDATAA_V3_SIZE_32;
        d.hWnd = m_owner;
        d.uID = 15;
        d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        d.uCallbackMessage = 2024;
        std::strcpy(d.szTip, tip);
        return d;
    }
    std::vector<long> OpenMenuItems() { return OpenPopupMenuItems(m_x); }
    // A window mapped directly on the root (a stray icon a user would see).
    bool ShownOnRoot(::Window w)
    {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count);
        bool shown = false;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (children[i] == w && XGetWindowAttributes(m_x, w, &a))
                shown = a.map_state == IsViewable;
        }
        if (children)
            XFree(children);
        return shown;
    }

    static std::unique_ptr<Xvfb> s_server;
    Display* m_x = nullptr;
    HWND m_owner = nullptr;
};
std::unique_ptr<Xvfb> OnXTray::s_server;

TEST_F(OnXTray, TheIconDocksTakesClicksShowsBalloonsAndComesBackToANewTray)
{
    NOTIFYICONDATAA d = Icon("Tarnhollow 3D Animated Wallpaper");
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d)) << "no tray yet";

    auto tray = std::make_unique<StandInTray>(s_server->Display());
    ASSERT_TRUE(tray->Running());
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d)) << "one icon per window and id";
    ASSERT_TRUE(PumpUntil([&] { return tray->Docked() != 0; }, usertest::HangGuardMs()));
    char* title = nullptr;
    ASSERT_TRUE(XFetchName(m_x, tray->Docked(), &title));
    EXPECT_STREQ(title, "Tarnhollow 3D Animated Wallpaper") << "the tip is the icon's title";
    XFree(title);

    // A right-click on the docked icon (the tray shows it at 10,10).
    Recorder::Clear();
    PumpUntil([] { return false; }, 200);
    Click(30, 30, 3);
    ASSERT_TRUE(PumpUntil(
        [] {
            for (const Recorded& r : Recorder::Of(2024))
                if (r.lParam == WM_RBUTTONUP)
                    return true;
            return false;
        },
        usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(2024)[0].wParam, WPARAM(15));

    NOTIFYICONDATAA balloon = d;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    balloon.uTimeout = 3000;
    std::strcpy(balloon.szInfoTitle, "Tarnhollow 3D Animated Wallpaper");
    std::strcpy(balloon.szInfo, "Wallpaper has been stopped.");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));
    ASSERT_TRUE(PumpUntil([&] { return !tray->Balloon().empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(tray->Balloon(), "Tarnhollow 3D Animated Wallpaper\nWallpaper has been stopped.");
    EXPECT_EQ(tray->BalloonTimeout(), 3000);

    // The tray restarts: windows hear "TaskbarCreated". The new tray gets
    // the old one's window id, so only where the old icon now is tells that
    // it is not docked: destroyed with the first tray, handed back to the
    // root by the second one (its save-set), where no one must see it.
    const UINT created = RegisterWindowMessageA("TaskbarCreated");
    for (const bool nextHandsBack : {true, false}) {
        const char* what = nextHandsBack ? "icon destroyed with its tray" : "icon handed back to the root";
        const ::Window host = tray->Host();
        const ::Window icon = tray->Docked();
        tray.reset();
        Recorder::Clear();
        tray = std::make_unique<StandInTray>(s_server->Display(), nextHandsBack);
        ASSERT_EQ(tray->Host(), host) << what << ": the case needs the old tray's window id again";
        ASSERT_TRUE(PumpUntil([&] { return !Recorder::Of(created).empty(); }, usertest::HangGuardMs())) << what;
        EXPECT_EQ(Recorder::Of(created)[0].hwnd, m_owner) << what;
        EXPECT_TRUE(PumpUntil([&] { return !ShownOnRoot(icon); }, usertest::HangGuardMs())) << what;
        // The new tray knows none of the old icons: changing one fails, adding it docks it there.
        EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d)) << what;
        ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d)) << what;
        EXPECT_TRUE(PumpUntil([&] { return tray->Docked() != 0; }, usertest::HangGuardMs())) << what;
        EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d)) << what << ": known to the tray it docked into";
    }

    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d));
}

// Real trays dock icons into socket windows of their own, not the selection
// window, offer an alpha visual under a compositor, and may start after the
// icon's owner (which, as a wallpaper inside the desktop, need not be a
// top-level window).
TEST_F(OnXTray, ALaterTrayGetsTheIconWhichStaysShownInItsSocketInTheTraysVisual)
{
    HWND child = CreateWindowExA(0, "Recorder", "", WS_CHILD, 0, 0, 5, 5, m_owner, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    const UINT created = RegisterWindowMessageA("TaskbarCreated");
    for (const bool alpha : {false, true}) {
        const char* what = alpha ? "tray with an alpha visual" : "tray without a visual";
        NOTIFYICONDATAA d = Icon("tip");
        d.hWnd = child;
        Recorder::Clear();
        EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d)) << what << ": no tray yet";
        auto tray = std::make_unique<StandInTray>(s_server->Display(), false, alpha);
        ASSERT_TRUE(tray->Running());
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (const Recorded& r : Recorder::Of(created))
                    if (r.hwnd == child)
                        return true;
                return false;
            },
            usertest::HangGuardMs()))
            << what << ": the owner hears of the tray that came";
        ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d)) << what;
        ASSERT_TRUE(PumpUntil([&] { return tray->Docked() != 0; }, usertest::HangGuardMs())) << what;
        PumpUntil([] { return false; }, 300);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(m_x, tray->Docked(), &a)) << what;
        EXPECT_EQ(a.map_state, IsViewable) << what << ": docked and left mapped";
        ::Window root, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(m_x, tray->Docked(), &root, &parent, &children, &count);
        if (children)
            XFree(children);
        EXPECT_EQ(parent, tray->Panel()) << what;
        EXPECT_EQ(a.depth, alpha ? 32 : DefaultDepth(m_x, DefaultScreen(m_x))) << what;
        // The info the embedder reads: version 0, mapped.
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        const Atom info = XInternAtom(m_x, "_XEMBED_INFO", False);
        ASSERT_EQ(XGetWindowProperty(m_x, tray->Docked(), info, 0, 2, False, info, &type, &format, &n, &after, &data),
                  Success);
        ASSERT_NE(data, nullptr) << what;
        ASSERT_EQ(n, 2u) << what;
        EXPECT_EQ(reinterpret_cast<long*>(data)[1] & 1, 1) << what << ": XEMBED_MAPPED";
        XFree(data);
        ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d)) << what;
    }
    DestroyWindow(child);
}

TEST_F(OnXTray, APopupMenuReturnsTheClickedItemAndNothingOnEscapeOrOutside)
{
    HMENU menu = CreatePopupMenu();
    ASSERT_NE(menu, nullptr);
    AppendMenuA(menu, MF_STRING | MF_GRAYED | MF_DISABLED, 1002, "Start");
    AppendMenuA(menu, MF_STRING, 1003, "Stop");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_CHECKED, 1006, "Run at Windows startup");
    AppendMenuA(menu, MF_STRING, 1001, "Exit");

    struct Case {
        const char* what;
        UINT_PTR expected;
    };
    const Case cases[] = {{"click Stop", 1003}, {"grayed, then Escape", 0}, {"outside", 0}, {"click Exit", 1001}};
    for (const Case& c : cases) {
        auto result = std::async(std::launch::async, [&] {
            HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
            const BOOL r = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, 700, 200, 0, owner,
                                          nullptr);
            DestroyWindow(owner);
            return UINT_PTR(r);
        });
        std::vector<long> items;
        for (int i = 0; i < 500 && items.empty(); ++i) {
            items = OpenMenuItems();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(items.size(), 20u) << c.what << ": four items of five numbers";
        auto centre = [&](UINT_PTR id, int& x, int& y) {
            for (size_t i = 0; i + 4 < items.size(); i += 5)
                if (UINT_PTR(items[i]) == id) {
                    x = int(items[i + 1] + items[i + 3]) / 2;
                    y = int(items[i + 2] + items[i + 4]) / 2;
                }
        };
        int x = -1, y = -1;
        EXPECT_LE(items[3], 700) << "right-aligned at the point";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.expected) {
            centre(c.expected, x, y);
            if (c.expected == 1003) {
                Image shot;
                if (const char* keep = getenv("TARN_KEEP_SHOTS"))
                    Screenshot(0, shot, std::string(keep) + "/popup_menu.xwd");
            }
            Click(x, y, 1);
        } else if (std::string(c.what) == "outside") {
            Click(100, 500, 1);
        } else {
            centre(1002, x, y);
            Click(x, y, 1);
            EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "a grayed item keeps the menu open";
            Key(XK_Escape);
        }
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
        EXPECT_EQ(result.get(), c.expected) << c.what;
        for (int i = 0; i < 200 && !OpenMenuItems().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(DestroyMenu(menu));
}

// With a notification service on the session bus (dunst here, on the
// test's own bus), a program's balloon goes there -- title, text, time-out
// and the program's icon -- whether its icon is in a tray or not, and the
// tray shows none; with a bus but no service the tray shows it; with
// neither, stderr says so. The balloons come from a second process, which
// has the product's icon.
TEST_F(OnXTray, BalloonsGoToTheNotificationServiceWhereOneRunsElseToTheTray)
{
    if (!Installed("dunst") || !Installed("dunstctl") || !Installed("dbus-monitor"))
        GTEST_SKIP() << "dunst or dbus-monitor is not installed";
    Session session(s_server->Display(), false);
    // Neither a bus nor a tray: stderr says where the balloon went.
    std::string nowhere;
    usertest::Run({"sh", "-c", std::string("'") + USER_PEER_PATH + "' balloon 'Shown nowhere.' 2>&1"}, true, &nowhere);
    EXPECT_NE(nowhere.find("balloon not shown (no notification service on the session bus, no system tray): "
                           "Tarnhollow 3D Animated Wallpaper: Shown nowhere."),
              std::string::npos)
        << nowhere;
    ASSERT_TRUE(session.StartBus());
    const auto peerBalloon = [](const char* text) {
        std::string said;
        usertest::Run({USER_PEER_PATH, "balloon", text}, true, &said);
        return said;
    };

    // A bus without the service: the tray shows it.
    {
        StandInTray tray(s_server->Display());
        ASSERT_TRUE(tray.Running());
        EXPECT_EQ(peerBalloon("Shown by the tray."), "added\nmodified\n");
        EXPECT_TRUE(PumpUntil([&] { return !tray.Balloon().empty(); }, 5000));
        EXPECT_EQ(tray.Balloon(), "Tarnhollow 3D Animated Wallpaper\nShown by the tray.");
    }

    const std::filesystem::path rc = session.Root() / "dunstrc";
    std::ofstream(rc) << "[global]\n";
    ASSERT_TRUE(session.Start({"dunst", "-config", rc.string()}));
    ASSERT_TRUE(PumpUntil([] { return usertest::Run({"dunstctl", "is-paused"}, true) == 0; },
                          int(testguard::Milliseconds(20000))))
        << "dunst does not answer on the test's bus";
    int calls = -1;
    ASSERT_TRUE(session.Start({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"},
                              &calls));
    std::string monitored;
    const auto monitorUntil = [&](const std::function<bool()>& seen) {
        return ReadUntil(calls, monitored, seen, 10000);
    };
    // The last Notify call seen, whole once its icon's bytes came.
    const auto lastCall = [&] {
        const size_t at = monitored.rfind("member=Notify");
        return at == std::string::npos ? std::string() : monitored.substr(at);
    };
    // dbus-monitor is listening once it heard its own name taken.
    ASSERT_TRUE(monitorUntil([&] { return monitored.find("NameAcquired") != std::string::npos; })) << monitored;

    struct Case {
        const char* what;
        bool tray;
        const char* text;
        const char* said;
    };
    const Case cases[] = {
        {"no tray", false, "Wallpaper has been stopped.", "no tray\nnot modified\n"},
        {"in a tray", true, "Wallpaper has been stopped again.", "added\nmodified\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StandInTray> tray;
        if (c.tray) {
            tray = std::make_unique<StandInTray>(s_server->Display());
            ASSERT_TRUE(tray->Running()) << c.what;
        }
        EXPECT_EQ(peerBalloon(c.text), c.said) << c.what;
        ASSERT_TRUE(monitorUntil([&] {
            const std::string call = lastCall();
            return call.find(c.text) != std::string::npos && call.find("array of bytes") != std::string::npos;
        })) << c.what << "\n" << monitored;
        // The program's icon came with it as pixels: 48 x 48, four bytes each.
        const std::string call = lastCall();
        size_t at = call.find("string \"image-data\"");
        for (const char* field : {"int32 48", "int32 48", "int32 192", "boolean true", "int32 8", "int32 4"})
            at = at == std::string::npos ? at : call.find(field, at);
        EXPECT_NE(at, std::string::npos) << c.what << "\n" << call;
        // dunst took it: its history holds what it showed.
        ASSERT_EQ(usertest::Run({"dunstctl", "close-all"}, true), 0);
        std::string history;
        EXPECT_TRUE(PumpUntil(
            [&] {
                usertest::Run({"dunstctl", "history"}, true, &history);
                return history.find(c.text) != std::string::npos;
            },
            int(testguard::Milliseconds(10000))))
            << c.what << "\n" << history;
        for (const char* expected : {"\"data\" : \"Tarnhollow 3D Animated Wallpaper\"", "\"data\" : \"user_peer\"",
                                     "\"data\" : 3000000"})
            EXPECT_NE(history.find(expected), std::string::npos) << c.what << ": " << expected << "\n" << history;
        if (tray) {
            PumpUntil([] { return false; }, 300);
            EXPECT_EQ(tray->Balloon(), "") << c.what << ": the tray showed it too";
        }
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The signals that end a program (a service manager's, a screen-saver
// daemon's, a terminal's) ask its main window to close, also where that
// window stands inside another thread's (as the wallpaper's inside the
// desktop) and the program's first top-level window is its tray icon's.
TEST_F(OnXTray, TermIntAndHupCloseTheMainWindowNotTheIcons)
{
    StandInTray tray(s_server->Display());
    ASSERT_TRUE(tray.Running());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        int out = -1;
        const pid_t peer = StartInGroup({USER_PEER_PATH, "embedded-icon"}, &out);
        ASSERT_GT(peer, 0);
        std::string said;
        const auto readUntil = [&](const char* line, unsigned long ms) {
            return ReadUntil(out, said, [&] { return said.find(line) != std::string::npos; }, ms);
        };
        ASSERT_TRUE(readUntil("ready\n", 20000)) << "signal " << sig << ": said \"" << said << "\"";
        kill(peer, sig);
        EXPECT_TRUE(readUntil("WM_CLOSE\n", 10000)) << "signal " << sig << ": said \"" << said << "\"";
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < testguard::Seconds(10) * 100 && ended == 0; ++i) {
            ended = waitpid(peer, &status, WNOHANG);
            if (ended == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ended, peer) << "signal " << sig << ": still running";
        if (ended == peer) {
            EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig << ": ended by the signal";
            EXPECT_EQ(WEXITSTATUS(status), 5) << "signal " << sig;
        }
        close(out);
        EndGroups({peer});
    }
}

TEST(PopupMenus, HeadlessAMenuIsDismissedAndTheChooserAnswersOnlyEnabledItems)
{
    if (W32HasDisplay())
        GTEST_SKIP() << "this process has a display";
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 1002, "Start");
    AppendMenuA(menu, MF_STRING, 1003, "Stop");
    Recorder::Register();
    HWND owner = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0) << "nobody to choose";
    struct Case {
        UINT_PTR answer;
        BOOL expected;
    };
    for (const Case c : {Case{1003, 1003}, Case{1002, 0}, Case{77, 0}}) {
        W32SetMenuChooser([&](const std::vector<W32MenuItem>& items) {
            EXPECT_EQ(items.size(), 2u);
            return c.answer;
        });
        EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), c.expected) << c.answer;
    }
    // Without TPM_RETURNCMD the choice goes to the owner as WM_COMMAND.
    W32SetMenuChooser([](const std::vector<W32MenuItem>&) { return UINT_PTR(1003); });
    Recorder::Clear();
    EXPECT_TRUE(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr));
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_COMMAND).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(WM_COMMAND)[0].wParam, WPARAM(1003));
    W32SetMenuChooser(nullptr);
    EXPECT_FALSE(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr)) << "an owner is needed";
    DestroyMenu(menu);
    EXPECT_FALSE(AppendMenuA(menu, MF_STRING, 1, "x")) << "a destroyed menu";
    DestroyWindow(owner);
}

}  // namespace
