// The window layer on a real X server: an Xvfb of the test's own with two
// RandR monitors side by side. Input is made with XTest; what the server
// shows is read back with xwd.
#include "Support.h"
#include "support/Guard.h"

#include <dinput.h>
#include <w32_glsurface.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <platform_diagnostics.h>
#include <w32_channel.h>
#include "XTestHand.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace usertest;

namespace w32u {
bool WatchQueuedEvents(Display* dpy, void (*onUsed)());  // the layer's own, for its test
void QuietQueuedEventsOnThisThread();
namespace xpower {
int SaverShowing();
}
bool XReadRootBackground(unsigned long& xroot, unsigned long& esetroot);
bool XShowRootBackground(const std::vector<uint32_t>& pixels, const RECT& area, unsigned long previous,
                         unsigned long& mark);
bool XRestoreRootBackground(unsigned long xroot, unsigned long esetroot, unsigned long mark);
}

static bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static std::ostream& operator<<(std::ostream& o, const RECT& r)
{
    return o << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

std::unique_ptr<Xvfb> g_server;  // stopped at exit, after the layer let go of it

const RECT kLeft{0, 0, 800, 600};
const RECT kRight{800, 0, 1600, 600};


class OnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        g_server = std::make_unique<Xvfb>();
        ASSERT_TRUE(g_server->Running()) << g_server->Failure();
        ASSERT_EQ(g_server->Failure(), "");
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
        m_x = XOpenDisplay(g_server->Display().c_str());
        ASSERT_NE(m_x, nullptr);
        Recorder::Register();
        Recorder::Register("Direct3D Window");
        Recorder::Clear();
    }
    void TearDown() override
    {
        Recorder::s_override = nullptr;
        if (m_x)
            XCloseDisplay(m_x);
    }

    // A screen-filling window of the class the player uses.
    HWND MonitorWindow(const RECT& r, DWORD exStyle = 0)
    {
        return CreateWindowExA(exStyle, "Direct3D Window", "Tarnhollow 3D Screensaver", WS_POPUP | WS_VISIBLE,
                               r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr,
                               nullptr);
    }

    // Where the server says a window is, on the screen.
    RECT ServerRect(unsigned long xid)
    {
        XWindowAttributes a;
        XGetWindowAttributes(m_x, xid, &a);
        int x, y;
        ::Window child;
        XTranslateCoordinates(m_x, xid, DefaultRootWindow(m_x), 0, 0, &x, &y, &child);
        return RECT{x, y, x + a.width, y + a.height};
    }

    bool WaitViewable(HWND hwnd)
    {
        return PumpUntil(
            [&] {
                XWindowAttributes a;
                return XGetWindowAttributes(m_x, W32XidFromWindow(hwnd), &a) && a.map_state == IsViewable;
            },
            usertest::HangGuardMs());
    }

    bool Activate(HWND hwnd)
    {
        if (!WaitViewable(hwnd))
            return false;
        SetForegroundWindow(hwnd);
        return PumpUntil([] { return !Recorder::Of(WM_ACTIVATEAPP).empty(); }, usertest::HangGuardMs());
    }

    Display* m_x = nullptr;
};

TEST_F(OnX, MonitorsComeFromRandR)
{
    std::vector<RECT> rects;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM p) {
            reinterpret_cast<std::vector<RECT>*>(p)->push_back(*r);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&rects));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE((rects[0] == kLeft && rects[1] == kRight) || (rects[0] == kRight && rects[1] == kLeft));
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800) << "the primary monitor is the one at (0,0)";
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1600);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 600);
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{1000, 10}, MONITOR_DEFAULTTONULL),
                                reinterpret_cast<LPMONITORINFO>(&info)));
    EXPECT_EQ(info.rcMonitor, kRight);
    EXPECT_EQ(info.dwFlags, 0u);
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPosition.x, 800);
    EXPECT_EQ(mode.dmPelsWidth, 800u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_EQ(mode.dmDisplayFrequency, 60u) << "Xvfb gives no rate: 60 Hz is assumed, never 0";
    EXPECT_EQ(MonitorFromRect(&kRight, MONITOR_DEFAULTTONULL),
              MonitorFromPoint(POINT{900, 300}, MONITOR_DEFAULTTONULL));
    const RECT outside{2000, 0, 2100, 100};
    EXPECT_EQ(MonitorFromRect(&outside, MONITOR_DEFAULTTONULL), nullptr);
}

TEST_F(OnX, OneWindowPerMonitorAtItsRectangle)
{
    HWND main = MonitorWindow(kLeft);
    // The other monitor's window: top-most, shown maximised from a small start.
    HWND other = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", "Tarnhollow 3D Screensaver", WS_POPUP, 900, 100,
                                 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(other, nullptr);
    ShowWindow(other, SW_SHOWMAXIMIZED);
    ASSERT_TRUE(WaitViewable(main));
    ASSERT_TRUE(WaitViewable(other));
    XSync(m_x, False);
    RECT r;
    GetWindowRect(main, &r);
    EXPECT_EQ(r, kLeft);
    GetWindowRect(other, &r);
    EXPECT_EQ(r, kRight);
    EXPECT_EQ(ServerRect(W32XidFromWindow(main)), kLeft);
    EXPECT_EQ(ServerRect(W32XidFromWindow(other)), kRight);
    MONITORINFO mi{sizeof mi, {}, {}, 0};
    GetMonitorInfoA(MonitorFromWindow(other, MONITOR_DEFAULTTONULL), &mi);
    EXPECT_EQ(mi.rcMonitor, kRight);
    // Other processes read the class name from the window.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(m_x, W32XidFromWindow(main), XInternAtom(m_x, "_W32_CLASS", False), 0, 64, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "Direct3D Window");
    XFree(data);
    // Window managers are told that both cover their monitor.
    for (HWND h : {main, other}) {
        data = nullptr;
        XGetWindowProperty(m_x, W32XidFromWindow(h), XInternAtom(m_x, "_NET_WM_STATE", False), 0, 8, False, XA_ATOM,
                           &type, &format, &count, &after, &data);
        ASSERT_NE(data, nullptr);
        const Atom* states = reinterpret_cast<Atom*>(data);
        EXPECT_NE(std::find(states, states + count, XInternAtom(m_x, "_NET_WM_STATE_FULLSCREEN", False)),
                  states + count);
        if (h == other) {
            EXPECT_NE(std::find(states, states + count, XInternAtom(m_x, "_NET_WM_STATE_ABOVE", False)),
                      states + count);
        }
        XFree(data);
    }
    // The server's expose comes back as WM_PAINT.
    EXPECT_TRUE(PumpUntil([] { return !Recorder::Of(WM_PAINT).empty(); }, usertest::HangGuardMs()));
}

TEST_F(OnX, KeysArriveWithWindowsVirtualKeys)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_TRUE(Activate(w)) << "no WM_ACTIVATEAPP after SetForegroundWindow";
    EXPECT_EQ(Recorder::Of(WM_ACTIVATEAPP)[0].wParam, 1u);
    EXPECT_EQ(GetForegroundWindow(), w);
    struct Case {
        KeySym sym;
        WPARAM vk;
        unsigned ch;  // WM_CHAR after TranslateMessage, 0 for none
    };
    const Case cases[] = {
        {XK_a, 'A', 'a'},         {XK_5, '5', '5'},          {XK_Escape, VK_ESCAPE, 27},
        {XK_F5, VK_F5, 0},        {XK_KP_Add, VK_ADD, '+'},   {XK_minus, VK_OEM_MINUS, '-'},
        {XK_Delete, VK_DELETE, 0}, {XK_Left, VK_LEFT, 0},    {XK_Return, VK_RETURN, 13},
    };
    for (const Case& c : cases) {
        Recorder::Clear();
        const KeyCode code = XKeysymToKeycode(m_x, c.sym);
        ASSERT_NE(code, 0) << c.sym;
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        XFlush(m_x);
        ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_KEYUP).empty(); }, usertest::HangGuardMs())) << "key " << c.sym;
        const auto down = Recorder::Of(WM_KEYDOWN);
        ASSERT_EQ(down.size(), 1u);
        EXPECT_EQ(down[0].wParam, c.vk) << "key " << c.sym;
        EXPECT_EQ(down[0].lParam & 0xFFFF, 1) << "repeat count";
        EXPECT_EQ((down[0].lParam >> 31) & 1, 0);
        const auto up = Recorder::Of(WM_KEYUP);
        EXPECT_EQ(up[0].wParam, c.vk);
        EXPECT_EQ((static_cast<DWORD>(up[0].lParam) >> 30), 3u) << "previous state and transition bits";
        const auto chars = Recorder::Of(WM_CHAR);
        if (c.ch) {
            ASSERT_EQ(chars.size(), 1u) << "key " << c.sym;
            EXPECT_EQ(chars[0].wParam, c.ch);
        } else {
            EXPECT_TRUE(chars.empty()) << "key " << c.sym;
        }
    }
    // The scan code of A is the one Windows reports.
    Recorder::Clear();
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_a), True, CurrentTime);
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_a), False, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_KEYUP).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ((Recorder::Of(WM_KEYDOWN)[0].lParam >> 16) & 0xFF, 0x1E);
    // Shift held: the thread's key state says so while its messages say so.
    Recorder::Clear();
    const KeyCode shift = XKeysymToKeycode(m_x, XK_Shift_L);
    XTestFakeKeyEvent(m_x, shift, True, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_KEYDOWN).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(WM_KEYDOWN)[0].wParam, static_cast<WPARAM>(VK_SHIFT));
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
    EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
    XTestFakeKeyEvent(m_x, shift, False, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_KEYUP).empty(); }, usertest::HangGuardMs()));
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    // Alt turns key messages into system key messages.
    Recorder::Clear();
    const KeyCode alt = XKeysymToKeycode(m_x, XK_Alt_L);
    XTestFakeKeyEvent(m_x, alt, True, CurrentTime);
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_x), True, CurrentTime);
    XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_x), False, CurrentTime);
    XTestFakeKeyEvent(m_x, alt, False, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return Recorder::Of(WM_SYSKEYUP).size() >= 2; }, usertest::HangGuardMs()));
    const auto sys = Recorder::Of(WM_SYSKEYDOWN);
    ASSERT_EQ(sys.size(), 2u);
    EXPECT_EQ(sys[1].wParam, static_cast<WPARAM>('X'));
    EXPECT_EQ((sys[1].lParam >> 29) & 1, 1) << "context bit";
    EXPECT_TRUE(Recorder::Of(WM_KEYDOWN).empty());
}

TEST_F(OnX, MouseArrivesWithClientPositionAndButtons)
{
    HWND left = MonitorWindow(kLeft);
    HWND right = MonitorWindow(kRight);
    ASSERT_TRUE(WaitViewable(left));
    ASSERT_TRUE(WaitViewable(right));
    XTestFakeMotionEvent(m_x, -1, 830, 45, CurrentTime);
    XFlush(m_x);
    auto movedTo = [&](HWND w, LPARAM at) {
        return [=] {
            for (const auto& m : Recorder::Of(WM_MOUSEMOVE))
                if (m.hwnd == w && m.lParam == at)
                    return true;
            return false;
        };
    };
    ASSERT_TRUE(PumpUntil(movedTo(right, MAKELPARAM(30, 45)), usertest::HangGuardMs()));
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 830);
    EXPECT_EQ(p.y, 45);
    ScreenToClient(right, &p);
    EXPECT_EQ(p.x, 30);
    // Windows asks for the cursor as the pointer moves.
    EXPECT_FALSE(Recorder::Of(WM_SETCURSOR).empty());
    Recorder::Clear();
    XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
    XTestFakeButtonEvent(m_x, 3, True, CurrentTime);
    XTestFakeButtonEvent(m_x, 3, False, CurrentTime);
    XTestFakeButtonEvent(m_x, 4, True, CurrentTime);
    XTestFakeButtonEvent(m_x, 4, False, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_MOUSEWHEEL).empty(); }, usertest::HangGuardMs()));
    const auto down = Recorder::Of(WM_LBUTTONDOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].hwnd, right);
    EXPECT_EQ(down[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(down[0].lParam, MAKELPARAM(30, 45));
    ASSERT_EQ(Recorder::Of(WM_LBUTTONUP).size(), 1u);
    EXPECT_EQ(Recorder::Of(WM_LBUTTONUP)[0].wParam, 0u);
    ASSERT_EQ(Recorder::Of(WM_RBUTTONDOWN).size(), 1u);
    EXPECT_EQ(Recorder::Of(WM_RBUTTONDOWN)[0].wParam, static_cast<WPARAM>(MK_RBUTTON));
    const auto wheel = Recorder::Of(WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), WHEEL_DELTA);
    EXPECT_EQ(GET_X_LPARAM(wheel[0].lParam), 830) << "wheel positions are in screen coordinates";
    // Positions left of or above a window are negative 16-bit values.
    Recorder::Clear();
    XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
    XTestFakeMotionEvent(m_x, -1, 790, 45, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil(movedTo(right, MAKELPARAM(-10, 45)), usertest::HangGuardMs())) << "a held button keeps the pointer's window";
    XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
    XFlush(m_x);
    for (const auto& m : Recorder::Of(WM_MOUSEMOVE))
        if (m.lParam == MAKELPARAM(-10, 45)) {
            EXPECT_EQ(GET_X_LPARAM(m.lParam), -10);
            EXPECT_EQ(m.wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
        }
}

TEST_F(OnX, DoubleClicksOnlyForClassesThatAskForThem)
{
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Recorder::Proc;
    wc.lpszClassName = "Clicks";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND plain =
        CreateWindowExA(0, "Recorder", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND clicks =
        CreateWindowExA(0, "Clicks", "", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitViewable(plain));
    ASSERT_TRUE(WaitViewable(clicks));
    for (int x : {50, 250}) {
        XTestFakeMotionEvent(m_x, -1, x, 50, CurrentTime);
        for (int i = 0; i < 3; ++i) {
            XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
            XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        }
    }
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return Recorder::Of(WM_LBUTTONUP).size() == 6; }, usertest::HangGuardMs()));
    auto count = [](UINT message, HWND w) {
        int n = 0;
        for (const auto& m : Recorder::Of(message))
            n += m.hwnd == w;
        return n;
    };
    EXPECT_EQ(count(WM_LBUTTONDOWN, plain), 3);
    EXPECT_EQ(count(WM_LBUTTONDBLCLK, plain), 0);
    EXPECT_EQ(count(WM_LBUTTONDOWN, clicks), 2) << "down, double click, down";
    EXPECT_EQ(count(WM_LBUTTONDBLCLK, clicks), 1);
}

TEST_F(OnX, StackingAndOpacityAreTold)
{
    HWND w = CreateWindowExA(WS_EX_LAYERED, "Recorder", "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    const unsigned long xid = W32XidFromWindow(w);
    auto property = [&](const char* name, std::vector<unsigned long>& values) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        values.clear();
        XGetWindowProperty(m_x, xid, XInternAtom(m_x, name, False), 0, 16, False, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        if (!data)
            return false;
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(reinterpret_cast<unsigned long*>(data)[i]);
        XFree(data);
        return true;
    };
    std::vector<unsigned long> v;
    ASSERT_TRUE(SetLayeredWindowAttributes(w, 0, 128, LWA_ALPHA));
    XSync(m_x, False);
    ASSERT_TRUE(property("_NET_WM_WINDOW_OPACITY", v));
    EXPECT_EQ(v[0] & 0xFFFFFFFFul, 0x80808080ul);  // Xlib widens 32-bit items to long
    ASSERT_TRUE(SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA));
    XSync(m_x, False);
    EXPECT_FALSE(property("_NET_WM_WINDOW_OPACITY", v)) << "opaque: no property";
    ASSERT_TRUE(SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    XSync(m_x, False);
    ASSERT_TRUE(property("_NET_WM_STATE", v));
    EXPECT_EQ(v[0], XInternAtom(m_x, "_NET_WM_STATE_ABOVE", False));
    EXPECT_NE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    XSync(m_x, False);
    EXPECT_FALSE(property("_NET_WM_STATE", v));
    HWND plain = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 10, LWA_ALPHA)) << "only layered windows";
}

TEST_F(OnX, AnotherProcessFindsTheWindowAndPostsARegisteredMessage)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_NE(w, nullptr);
    const UINT reload = RegisterWindowMessageA("FernwoldReloadRegInfoMessage");
    EXPECT_EQ(usertest::Run({USER_PEER_PATH, "post", "Direct3D Window", "FernwoldReloadRegInfoMessage", "0x123456789",
                   "-5"},
                  true),
              0);
    ASSERT_TRUE(PumpUntil([&] { return !Recorder::Of(reload).empty(); }, usertest::HangGuardMs()));
    const auto got = Recorder::Of(reload);
    EXPECT_EQ(got[0].hwnd, w);
    EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(0x123456789ull));
    EXPECT_EQ(got[0].lParam, -5);
    EXPECT_EQ(usertest::Run({USER_PEER_PATH, "post", "No Such Class", "FernwoldReloadRegInfoMessage", "1", "2"}, true),
              2);
    // And this process finds windows of others: the peer's is gone, so make one.
    ::Window foreign = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(m_x, foreign, XInternAtom(m_x, "_W32_CLASS", False), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("Progman"), 7);
    XStoreName(m_x, foreign, "Program Manager");
    const long pid = 4242;
    XChangeProperty(m_x, foreign, XInternAtom(m_x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(m_x, False);
    HWND found = FindWindowA("Progman", "Program Manager");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(W32XidFromWindow(found), foreign);
    char name[64];
    EXPECT_EQ(GetClassNameA(found, name, sizeof name), 7);
    EXPECT_STREQ(name, "Progman");
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(found, &process), 0u) << "no thread of ours";
    EXPECT_EQ(process, 4242u);
    EXPECT_EQ(FindWindowA("Progman", "Other Title"), nullptr);
}

// What a process sends into another's message channel, and what comes of it.
TEST_F(OnX, RegisteredMessagesComeOnlyFromProcessesOfThisUser)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_NE(w, nullptr);
    const UINT reload = RegisterWindowMessageA("FernwoldReloadRegInfoMessage");
    const std::string self = std::to_string(getpid());
    const std::string xid = std::to_string(W32XidFromWindow(w));
    const std::string message = std::to_string(reload);
    // Who sends: this user; this user while only another one is accepted;
    // a real other user (only a root test run can become one, where that user
    // can reach the build).
    struct Case {
        const char* what;
        long acceptedUid;
        bool asNobody;
        bool arrives;
    };
    const Case cases[] = {
        {"same user", -1, false, true},
        {"user not accepted", static_cast<long>(getuid()) + 1, false, false},
        {"another user", -1, true, false},
    };
    // The layer's diagnostics, which a program sends to its log as well.
    static std::mutex reportedMutex;
    static std::string reported;
    platform_diagnostics::SetSink([](const char* text) {
        std::lock_guard<std::mutex> lock(reportedMutex);
        reported += text;
    });
    WPARAM tag = 0;
    for (const Case& c : cases) {
        if (c.asNobody && !usertest::CanRunAsOtherUser(USER_PEER_PATH))
            continue;  // covered by the accepted-uid case
        ++tag;
        Recorder::Clear();
        W32SetChannelAcceptedUid(c.acceptedUid);
        std::vector<std::string> argv = {USER_PEER_PATH, "raw", self, xid, message, std::to_string(tag), "-7"};
        if (c.asNobody)
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        std::string out;
        const int rc = usertest::Run(argv, false, &out);
        const DWORD peer = static_cast<DWORD>(strtoul(out.c_str(), nullptr, 10));
        // The channel's thread may serve the record after the peer ended:
        // the narrowed rule stays until it was applied to this peer.
        if (c.acceptedUid >= 0)
            PumpUntil(
                [&] {
                    DWORD pid = 0, uid = 0;
                    return W32LastRefusedSender(&pid, &uid) && pid == peer;
                },
                usertest::HangGuardMs());
        W32SetChannelAcceptedUid(-1);
        ASSERT_NE(peer, 0u) << c.what << ": the peer did not run (exit " << rc << ")";
        if (c.arrives) {
            EXPECT_EQ(rc, 0) << c.what;
        }
        // Records are served in order: once this one is in, the case's was handled.
        ASSERT_EQ(usertest::Run({USER_PEER_PATH, "raw", self, xid, message, "1000", "0"}, false), 0) << c.what;
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (const auto& r : Recorder::Of(reload))
                    if (r.wParam == 1000)
                        return true;
                return false;
            },
            usertest::HangGuardMs()))
            << c.what;
        const auto got = Recorder::Of(reload);
        const bool arrived = std::any_of(got.begin(), got.end(), [&](const auto& r) { return r.wParam == tag; });
        EXPECT_EQ(arrived, c.arrives) << c.what;
        if (arrived) {
            const auto it = std::find_if(got.begin(), got.end(), [&](const auto& r) { return r.wParam == tag; });
            EXPECT_EQ(it->hwnd, w);
            EXPECT_EQ(it->lParam, -7);
        } else {
            DWORD pid = 0, uid = 0;
            ASSERT_TRUE(W32LastRefusedSender(&pid, &uid)) << c.what;
            EXPECT_EQ(pid, peer) << c.what << ": the kernel's word on the sender";
            EXPECT_EQ(uid, c.asNobody ? 65534u : static_cast<DWORD>(getuid())) << c.what;
        }
    }
    platform_diagnostics::SetSink(nullptr);
    // The first refusal is said once, where the program's log gets it.
    std::lock_guard<std::mutex> lock(reportedMutex);
    const std::string said = "win32: dropped a message from process ";
    const size_t at = reported.find(said);
    EXPECT_NE(at, std::string::npos) << reported;
    EXPECT_EQ(reported.find(said, at + 1), std::string::npos) << reported;
}

TEST_F(OnX, ClientMessagesCarryNoRegisteredMessages)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_NE(w, nullptr);
    const UINT reload = RegisterWindowMessageA("FernwoldReloadRegInfoMessage");
    // Any client of the display can send these; the last one shows the first were handled.
    for (UINT m : {reload, static_cast<UINT>(WM_USER + 7)}) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = W32XidFromWindow(w);
        e.xclient.message_type = XInternAtom(m_x, "_W32_MESSAGE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(m);
        e.xclient.data.l[1] = 5;
        XSendEvent(m_x, e.xclient.window, False, NoEventMask, &e);
    }
    XSync(m_x, False);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_USER + 7).empty(); }, usertest::HangGuardMs())) << "system messages still arrive";
    EXPECT_TRUE(Recorder::Of(reload).empty());
}

// Records that are cut, too long, carry a set reserved field or name a
// window that is not ours are dropped; only the whole one is posted.
TEST_F(OnX, ChannelTakesOnlyWholeRecordsForOwnWindows)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_NE(w, nullptr);
    const unsigned long own = W32XidFromWindow(w);
    ::Window other = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 10, 10, 0, 0, 0);
    XSync(m_x, False);
    struct Case {
        const char* what;
        size_t bytes;
        uint32_t reserved;
        unsigned long xid;
    };
    const Case cases[] = {
        {"cut", sizeof(W32ChannelRecord) - 1, 0, own},
        {"too long", sizeof(W32ChannelRecord) + 1, 0, own},
        {"reserved set", sizeof(W32ChannelRecord), 1, own},
        {"not our window", sizeof(W32ChannelRecord), 0, other},
        {"no window", sizeof(W32ChannelRecord), 0, 0},
        {"whole", sizeof(W32ChannelRecord), 0, own},
    };
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    W32ChannelName(static_cast<DWORD>(getpid()), a.sun_path + 1, sizeof a.sun_path - 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strlen(a.sun_path + 1));
    UINT message = WM_USER + 100;
    for (const Case& c : cases) {
        unsigned char bytes[sizeof(W32ChannelRecord) + 8] = {};
        const W32ChannelRecord r{c.xid, ++message, c.reserved, 3, 4};
        memcpy(bytes, &r, sizeof r);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), length), 0) << c.what << ": " << strerror(errno);
        EXPECT_EQ(send(fd, bytes, c.bytes, MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes)) << c.what;
        close(fd);
    }
    ASSERT_TRUE(PumpUntil([&] { return !Recorder::Of(message).empty(); }, usertest::HangGuardMs()));
    for (UINT m = WM_USER + 101; m < message; ++m)
        EXPECT_TRUE(Recorder::Of(m).empty()) << cases[m - WM_USER - 101].what;
    EXPECT_EQ(Recorder::Of(message)[0].hwnd, w);
    EXPECT_EQ(Recorder::Of(message)[0].wParam, 3u);
    XDestroyWindow(m_x, other);
}

// Anyone may bind any abstract name: a post goes only to a channel held by
// the window's own process. Without one a system message still goes as a
// client message; a registered one fails.
TEST_F(OnX, PostsGoOnlyToTheChannelOfTheWindowsProcess)
{
    pid_t owner = 0;
    char sleepName[] = "sleep", seconds[] = "30";
    char* sleepArgv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&owner, "sleep", nullptr, nullptr, sleepArgv, environ), 0);
    ::Window foreign = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(m_x, foreign, XInternAtom(m_x, "_W32_CLASS", False), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("Direct3D Window"), 15);
    const long pid = owner;
    XChangeProperty(m_x, foreign, XInternAtom(m_x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(m_x, False);
    // This process squats on the owner's channel name.
    const int squat = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    W32ChannelName(static_cast<DWORD>(owner), a.sun_path + 1, sizeof a.sun_path - 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strlen(a.sun_path + 1));
    ASSERT_EQ(bind(squat, reinterpret_cast<sockaddr*>(&a), length), 0) << strerror(errno);
    ASSERT_EQ(listen(squat, 4), 0);

    HWND found = FindWindowA("Direct3D Window", nullptr);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(W32XidFromWindow(found), foreign);
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(found, RegisterWindowMessageA("FernwoldReloadRegInfoMessage"), 1, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(PostMessageA(found, WM_USER + 3, 1, 2));
    // The squatter got a connection, but no record.
    const int conn = accept(squat, nullptr, nullptr);
    if (conn >= 0) {
        unsigned char buffer[64];
        EXPECT_LE(recv(conn, buffer, sizeof buffer, MSG_DONTWAIT), 0);
        close(conn);
    }
    // The system message came as a client message to the window's owner.
    bool seen = false;
    for (int i = 0; i < 150 && !seen; ++i) {
        while (XPending(m_x) && !seen) {
            XEvent e;
            XNextEvent(m_x, &e);
            seen = e.type == ClientMessage && e.xclient.window == foreign && e.xclient.data.l[0] == WM_USER + 3;
        }
        if (!seen)
            Sleep(20);
    }
    EXPECT_TRUE(seen);
    close(squat);
    XDestroyWindow(m_x, foreign);
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
}

// An error on another connection of the process (the test's own here),
// whose serial runs far ahead of the layer's, says nothing of the layer's
// calls: a post to a live foreign window still goes.
TEST_F(OnX, AnotherConnectionsErrorFailsNoCallOfTheLayers)
{
    ::Window host = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 10, 10, 0, 0, 0);
    XSync(m_x, False);
    HWND foreign = W32WindowFromXid(host);
    ASSERT_NE(foreign, nullptr);
    for (int i = 0; i < 200000; ++i)
        XNoOp(m_x);
    XWindowAttributes a;
    EXPECT_EQ(XGetWindowAttributes(m_x, host + 0x7777, &a), 0);
    SetLastError(0);
    EXPECT_TRUE(PostMessageA(foreign, WM_USER + 4, 0, 0)) << GetLastError();
    XDestroyWindow(m_x, host);
    XSync(m_x, False);
}

// A server that goes away between the layer's look for its answer and its
// next write leaves a socket whose write raises SIGPIPE, which by default
// ends the process before the lost-display handler puts the desktop back:
// with the layer's display open such a write fails instead.
TEST_F(OnX, AWriteToAPeerThatWentAwayFailsWithoutEndingTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            int pair[2];
            if (!W32HasDisplay() || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
                _exit(3);
            close(pair[1]);
            const ssize_t written = write(pair[0], "x", 1);
            _exit(written < 0 && errno == EPIPE ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(OnX, ForeignWindowIdIsAValidParent)
{
    ::Window host = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 100, 50, 300, 200, 0, 0, 0);
    XMapWindow(m_x, host);
    XSync(m_x, False);
    HWND parent = W32WindowFromXid(host);
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(IsWindow(parent));
    EXPECT_EQ(W32WindowFromXid(host), parent) << "one wrapper per X window";
    RECT r;
    ASSERT_TRUE(GetClientRect(parent, &r));
    EXPECT_EQ(r, (RECT{0, 0, 300, 200}));
    ASSERT_TRUE(GetWindowRect(parent, &r));
    EXPECT_EQ(r, (RECT{100, 50, 400, 250}));
    HWND child = CreateWindowExA(0, "Recorder", "preview", WS_CHILD | WS_VISIBLE, 10, 20, 50, 40, parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
    ASSERT_TRUE(WaitViewable(child));
    ::Window root, xparent, *children = nullptr;
    unsigned count;
    XQueryTree(m_x, W32XidFromWindow(child), &root, &xparent, &children, &count);
    if (children)
        XFree(children);
    EXPECT_EQ(xparent, host);
    ASSERT_TRUE(GetWindowRect(child, &r));
    EXPECT_EQ(r, (RECT{110, 70, 160, 110}));
    EXPECT_EQ(ServerRect(W32XidFromWindow(child)), (RECT{110, 70, 160, 110}));
    // The host going away takes the wrapper with it.
    EXPECT_TRUE(DestroyWindow(child));
    XDestroyWindow(m_x, host);
    XSync(m_x, False);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_EQ(W32WindowFromXid(0x7ffffff0), nullptr);
}

TEST_F(OnX, ServerEventsBecomeWindowMessages)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_TRUE(Activate(w));
    const unsigned long xid = W32XidFromWindow(w);
    // Exposure: painted again once validated.
    PumpUntil([] { return false; }, 50);
    ValidateRect(w, nullptr);
    Recorder::Clear();
    XClearArea(m_x, xid, 0, 0, 0, 0, True);
    XFlush(m_x);
    EXPECT_TRUE(PumpUntil([] { return !Recorder::Of(WM_PAINT).empty(); }, usertest::HangGuardMs()));
    // Moved and resized by someone else (a window manager): WM_MOVE and WM_SIZE.
    Recorder::Clear();
    XMoveResizeWindow(m_x, xid, 30, 40, 300, 200);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_SIZE).empty() && !Recorder::Of(WM_MOVE).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(WM_SIZE).back().lParam, MAKELPARAM(300, 200));
    EXPECT_EQ(Recorder::Of(WM_MOVE).back().lParam, MAKELPARAM(30, 40));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r, (RECT{30, 40, 330, 240}));
    // The focus going to another program's window deactivates the process.
    ::Window other = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 900, 100, 50, 50, 0, 0, 0);
    XMapWindow(m_x, other);
    XSync(m_x, False);
    Recorder::Clear();
    for (int i = 0; i < 100; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(m_x, other, &a) && a.map_state == IsViewable)
            break;
        Sleep(10);
    }
    XSetInputFocus(m_x, other, RevertToParent, CurrentTime);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_ACTIVATEAPP).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(WM_ACTIVATEAPP)[0].wParam, 0u);
    EXPECT_EQ(Recorder::Of(WM_KILLFOCUS).size(), 1u);
}

TEST_F(OnX, WindowManagerCloseBecomesWmClose)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_TRUE(WaitViewable(w));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = W32XidFromWindow(w);
    e.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
    XSendEvent(m_x, W32XidFromWindow(w), False, NoEventMask, &e);
    XFlush(m_x);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_DESTROY).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(OnX, DirectInputMouseFollowsThePointer)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_TRUE(WaitViewable(w));
    XTestFakeMotionEvent(m_x, -1, 200, 200, CurrentTime);
    XSync(m_x, False);
    IDirectInput8A* input = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&input), nullptr),
              DI_OK);
    IDirectInputDevice8A* mouse = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    XTestFakeMotionEvent(m_x, -1, 250, 180, CurrentTime);
    XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x, 5, True, CurrentTime);
    XTestFakeButtonEvent(m_x, 5, False, CurrentTime);
    XSync(m_x, False);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_MOUSEWHEEL).empty(); }, usertest::HangGuardMs()));
    DIMOUSESTATE state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 50);
    EXPECT_EQ(state.lY, -20);
    EXPECT_EQ(state.lZ, -WHEEL_DELTA);
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    EXPECT_EQ(state.rgbButtons[1], 0);
    XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
    XSync(m_x, False);
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.lZ, 0);
    EXPECT_EQ(state.rgbButtons[0], 0);
    mouse->Release();
    input->Release();
}

TEST_F(OnX, MonitorChangesReachTheWindows)
{
    HWND w = MonitorWindow(kLeft);
    ASSERT_TRUE(WaitViewable(w));
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    // A new monitor has no event of its own; the list is read again.
    ASSERT_EQ(usertest::Run({"xrandr", "--setmonitor", "THIRD", "400/100x300/80+0+300", "none"}, true), 0);
    EXPECT_TRUE(PumpUntil([] { return GetSystemMetrics(SM_CMONITORS) == 3; }, usertest::HangGuardMs()));
    // A new screen size is announced. (xrandr complains that the output no
    // longer fits, after it has resized the screen.)
    usertest::Run({"xrandr", "--fb", "1400x600"}, true);
    ASSERT_TRUE(PumpUntil([] { return !Recorder::Of(WM_DISPLAYCHANGE).empty(); }, usertest::HangGuardMs()));
    EXPECT_EQ(Recorder::Of(WM_DISPLAYCHANGE)[0].hwnd, w);
    EXPECT_EQ(Recorder::Of(WM_DISPLAYCHANGE)[0].wParam, 32u) << "bits per pixel";
}

TEST_F(OnX, IdleTimeComesFromTheServer)
{
    XTestFakeMotionEvent(m_x, -1, 10, 10, CurrentTime);
    XSync(m_x, False);
    LASTINPUTINFO info{sizeof info, 0};
    ASSERT_TRUE(GetLastInputInfo(&info));
    const DWORD now = GetTickCount();
    EXPECT_LE(now - info.dwTime, 1000u) << "input was just made";
    Sleep(300);
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_GE(GetTickCount() - info.dwTime, 250u);
}

// The sockets this process has open: a display opened adds one.
size_t OpenSockets()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0)
            ++n;
    }
    return n;
}

// Grabs the server on x, has `start` set off a call that talks to the server
// from a thread of its own, then sets an error handler on another thread as a
// toolkit's error traps do inside its grab. `during` looks at the state before
// the grab ends. True when the handler thread was not held up by the call.
bool ToolkitGoesOnDuringGrab(Display* x, const std::function<void()>& start, const std::function<void()>& during)
{
    XGrabServer(x);
    XSync(x, False);
    const size_t sockets = OpenSockets();
    start();
    // Until the call is on its way: a display opened for it shows as a new
    // socket (then Xlib's process lock is held); a kept one shows nothing.
    for (int i = 0; i < 100 && OpenSockets() == sockets; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<bool> handlerSet{false};
    std::thread toolkit([&] {
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSetErrorHandler(previous);
        handlerSet = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testguard::Seconds(5));
    while (!handlerSet && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool wentOn = handlerSet;
    during();
    XUngrabServer(x);  // lets a stuck pair go on either way
    XSync(x, False);
    toolkit.join();
    return wentOn;
}

// The frame loop asks whether the screen saver shows while the toolkit's
// thread holds a server grab on its connection and, inside it, sets an X
// error handler (its error traps do). The question waits for the grab's
// end; the grabbing thread must not wait for the question.
TEST_F(OnX, APowerQuestionWaitsOutAnotherThreadsServerGrab)
{
    ASSERT_GE(w32u::xpower::SaverShowing(), 0) << "the server has no screen saver extension";
    std::atomic<int> answer{-2};
    std::thread asker;
    EXPECT_TRUE(ToolkitGoesOnDuringGrab(m_x, [&] { asker = std::thread([&] { answer = w32u::xpower::SaverShowing(); }); },
                                        [&] { EXPECT_EQ(answer, -2) << "answered during another client's grab"; }))
        << "the grabbing thread waited for the power question";
    asker.join();
    EXPECT_GE(answer, 0) << "no answer after the grab";
}

// The desktop reads, sets and gives back the root window's background from
// its own thread while the toolkit's thread holds a server grab and sets an
// X error handler inside it: each call waits for the grab's end; the
// grabbing thread must not wait for the call.
TEST_F(OnX, RootBackgroundCallsWaitOutAnotherThreadsServerGrab)
{
    unsigned long xroot = 0, esetroot = 0, mark = 0;
    ASSERT_TRUE(w32u::XReadRootBackground(xroot, esetroot));
    const struct {
        const char* name;
        std::function<bool()> call;
    } cases[] = {
        {"a look", [&] { return w32u::XReadRootBackground(xroot, esetroot); }},
        {"a picture shown", [&] { return w32u::XShowRootBackground({0x402080}, {0, 0, 1, 1}, 0, mark); }},
        {"the user's background back", [&] { return w32u::XRestoreRootBackground(xroot, esetroot, mark); }},
    };
    for (const auto& c : cases) {
        std::atomic<int> answer{-2};
        std::thread caller;
        EXPECT_TRUE(ToolkitGoesOnDuringGrab(
            m_x, [&] { caller = std::thread([&] { answer = c.call() ? 1 : 0; }); },
            [&] { EXPECT_EQ(answer, -2) << c.name << " answered during another client's grab"; }))
            << "the grabbing thread waited for " << c.name;
        caller.join();
        EXPECT_EQ(answer, 1) << c.name << " after the grab";
    }
    EXPECT_NE(mark, 0u);
}

struct BoxCall {
    UINT type;
    int answer = 0;
};

DWORD WINAPI ShowBox(LPVOID param)
{
    auto* call = static_cast<BoxCall*>(param);
    call->answer = MessageBoxA(nullptr, "Could not start.\nSee the log.", "Tarnhollow 3D Screensaver", call->type);
    return 0;
}

// Finds a mapped top-level window by its title.
::Window FindByTitle(Display* x, const char* title)
{
    return FindTopLevel(x, [&](const std::string& name) { return name == title; });
}

// Waits up to 3 s for the message box the tests show to be on the screen.
::Window WaitForBox(Display* x)
{
    ::Window box = 0;
    for (int i = 0; i < 300 && !box; ++i) {
        box = FindByTitle(x, "Tarnhollow 3D Screensaver");
        if (!box)
            Sleep(10);
    }
    return box;
}

// Types keys into a box, the pointer over it.
void TypeInto(Display* x, ::Window box, const std::vector<KeySym>& keys)
{
    XWindowAttributes a;
    XGetWindowAttributes(x, box, &a);
    XTestFakeMotionEvent(x, -1, a.x + a.width / 2, a.y + 10, CurrentTime);
    for (KeySym key : keys) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), False, CurrentTime);
        XFlush(x);
        Sleep(100);
    }
}

// Answers as the system's boxes do from the keyboard: Enter the default
// button, Escape Cancel (or the lone OK), the underlined letters their
// buttons; Escape does nothing where there is no Cancel.
TEST_F(OnX, MessageBoxIsARealDialogAnsweredFromTheKeyboard)
{
    struct Case {
        UINT type;
        std::vector<KeySym> keys;
        int answer;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, {XK_Return}, IDOK},
        {MB_OK, {XK_Escape}, IDOK},
        {MB_OKCANCEL, {XK_Escape}, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {XK_Return}, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, {XK_Escape, XK_n}, IDNO},
        {MB_YESNOCANCEL | MB_ICONWARNING, {XK_y}, IDYES},
        {MB_ABORTRETRYIGNORE, {XK_i}, IDIGNORE},
    };
    for (const Case& c : cases) {
        BoxCall call{c.type};
        HANDLE t = CreateThread(nullptr, 0, ShowBox, &call, 0, nullptr);
        const ::Window box = WaitForBox(m_x);
        ASSERT_NE(box, 0u) << "no dialog on the screen";
        TypeInto(m_x, box, c.keys);
        ASSERT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << "type " << c.type;
        CloseHandle(t);
        EXPECT_EQ(call.answer, c.answer) << "type " << c.type;
        for (int i = 0; i < 100 && FindByTitle(m_x, "Tarnhollow 3D Screensaver"); ++i)
            Sleep(10);
    }
}

TEST_F(OnX, MessageBoxWithoutCancelKeepsItsAnswerFromEscape)
{
    BoxCall call{MB_YESNO};
    HANDLE t = CreateThread(nullptr, 0, ShowBox, &call, 0, nullptr);
    const ::Window box = WaitForBox(m_x);
    ASSERT_NE(box, 0u);
    TypeInto(m_x, box, {XK_Escape});
    EXPECT_EQ(WaitForSingleObject(t, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "Escape answered a Yes/No box";
    EXPECT_NE(FindByTitle(m_x, "Tarnhollow 3D Screensaver"), 0u);
    TypeInto(m_x, box, {XK_Return});
    ASSERT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(t);
    EXPECT_EQ(call.answer, IDYES) << "Enter takes the default button";
}

// A message box shown while another client holds a server grab and a thread
// sets an error handler inside it (as the power question above): the box
// shows on the toolkit's connection, already open once the toolkit runs, so
// the grabbing thread does not wait for the box; the box comes after the grab.
TEST_F(OnX, AMessageBoxWaitsOutAnotherThreadsServerGrab)
{
    {
        BoxCall first{MB_OK};  // the toolkit comes up
        HANDLE t = CreateThread(nullptr, 0, ShowBox, &first, 0, nullptr);
        const ::Window box = WaitForBox(m_x);
        ASSERT_NE(box, 0u);
        TypeInto(m_x, box, {XK_Return});
        ASSERT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(t);
        for (int i = 0; i < 100 && FindByTitle(m_x, "Tarnhollow 3D Screensaver"); ++i)
            Sleep(10);
    }
    BoxCall call{MB_OK};
    HANDLE t = nullptr;
    EXPECT_TRUE(ToolkitGoesOnDuringGrab(
        m_x, [&] { t = CreateThread(nullptr, 0, ShowBox, &call, 0, nullptr); }, [] {}))
        << "the grabbing thread waited for the message box";
    const ::Window box = WaitForBox(m_x);
    ASSERT_NE(box, 0u) << "no dialog after the grab";
    TypeInto(m_x, box, {XK_Return});
    ASSERT_EQ(WaitForSingleObject(t, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(t);
    EXPECT_EQ(call.answer, IDOK);
}

typedef void (*ClearColorFn)(float, float, float, float);
typedef void (*ClearFn)(unsigned);
typedef void (*FinishFn)();

// Clears a window's GL surface to a colour and presents it.
bool ClearWindow(HWND w, float r, float g, float b, W32GlSurface** out)
{
    const W32GlConfig config{4, 5, true, 24, 8};
    W32GlSurface* s = W32GlCreate(w, &config);
    if (!s || !W32GlMakeCurrent(s))
        return false;
    auto clearColor = reinterpret_cast<ClearColorFn>(W32GlGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<ClearFn>(W32GlGetProcAddress("glClear"));
    auto finish = reinterpret_cast<FinishFn>(W32GlGetProcAddress("glFinish"));
    if (!clearColor || !clear || !finish)
        return false;
    clearColor(r, g, b, 1.0f);
    clear(0x00004000);  // GL_COLOR_BUFFER_BIT
    finish();
    const bool ok = W32GlSwap(s);
    W32GlMakeCurrent(nullptr);
    *out = s;
    return ok;
}

TEST_F(OnX, GlSurfaceShowsTheClearedColour)
{
    HWND w = CreateWindowExA(0, "Direct3D Window", "gl", WS_POPUP | WS_VISIBLE, 40, 30, 160, 120, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(WaitViewable(w));
    W32GlSurface* s = nullptr;
    ASSERT_TRUE(ClearWindow(w, 1.0f, 0.5f, 0.0f, &s));
    EXPECT_TRUE(W32GlIsWindowed(s));
    int width = 0, height = 0;
    W32GlGetSize(s, &width, &height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    Image shot;
    ASSERT_TRUE(Screenshot(W32XidFromWindow(w), shot));
    ASSERT_EQ(shot.width, 160);
    ASSERT_EQ(shot.height, 120);
    int wrong = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.At(x, y);
            if (p[0] < 250 || std::abs(p[1] - 128) > 3 || p[2] > 5)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "first pixel " << int(shot.At(0, 0)[0]) << "," << int(shot.At(0, 0)[1]) << ","
                        << int(shot.At(0, 0)[2]);
    // The rest of the screen is untouched: the root is black.
    Image root;
    ASSERT_TRUE(Screenshot(0, root));
    EXPECT_EQ(root.At(10, 10)[0], 0);
    EXPECT_EQ(root.At(100, 80)[0], 255);
    W32GlDestroy(s);
}

// A preview: a child of another program's window draws through its own GL
// surface into the middle of that window.
TEST_F(OnX, GlSurfaceOfAChildOfAForeignWindow)
{
    ::Window host = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 300, 200, 152, 112, 0, 0, 0);
    XMapWindow(m_x, host);
    XSync(m_x, False);
    HWND parent = W32WindowFromXid(host);
    ASSERT_NE(parent, nullptr);
    HWND child = CreateWindowExA(0, "Recorder", "", WS_CHILD | WS_VISIBLE, 20, 10, 100, 80, parent, nullptr, nullptr,
                                 nullptr);
    ASSERT_TRUE(WaitViewable(child));
    W32GlSurface* s = nullptr;
    ASSERT_TRUE(ClearWindow(child, 0.0f, 1.0f, 0.0f, &s));
    Image shot;
    ASSERT_TRUE(Screenshot(host, shot));
    ASSERT_EQ(shot.width, 152);
    EXPECT_EQ(shot.At(70, 50)[1], 255) << "inside the child";
    EXPECT_EQ(shot.At(21, 11)[1], 255);
    EXPECT_EQ(shot.At(119, 89)[1], 255);
    EXPECT_EQ(shot.At(19, 50)[1], 0) << "the host around it is untouched";
    EXPECT_EQ(shot.At(120, 50)[1], 0);
    EXPECT_EQ(shot.At(70, 90)[1], 0);
    W32GlDestroy(s);
    DestroyWindow(child);
}

// Two windows on two monitors, each cleared through its GL surface; the dump
// of the whole screen is kept in the build folder as user_two_monitors.png.
TEST_F(OnX, TwoMonitorScreenshot)
{
    HWND left = MonitorWindow(kLeft);
    HWND right = MonitorWindow(kRight, WS_EX_TOPMOST);
    ASSERT_TRUE(WaitViewable(left));
    ASSERT_TRUE(WaitViewable(right));
    W32GlSurface *a = nullptr, *b = nullptr;
    ASSERT_TRUE(ClearWindow(left, 0.1f, 0.3f, 0.8f, &a));
    ASSERT_TRUE(ClearWindow(right, 0.9f, 0.6f, 0.1f, &b));
    Image shot;
    ASSERT_TRUE(Screenshot(0, shot, std::string(TARN_BINARY_DIR) + "/user_two_monitors.xwd"));
    ASSERT_EQ(shot.width, 1600);
    ASSERT_EQ(shot.height, 600);
    EXPECT_TRUE(WritePng(std::string(TARN_BINARY_DIR) + "/user_two_monitors.png", shot));
    EXPECT_NEAR(shot.At(400, 300)[2], 204, 3);
    EXPECT_NEAR(shot.At(1200, 300)[0], 230, 3);
    EXPECT_NEAR(shot.At(799, 599)[2], 204, 3);
    EXPECT_NEAR(shot.At(800, 0)[0], 230, 3);
    W32GlDestroy(a);
    W32GlDestroy(b);
}

std::atomic<int> g_told{0};

// Another thread's use of the connection may read events off the socket (a
// wait for a reply queues what came before it); the event thread sleeps on
// that socket, so it must be told. Two connections of the test's own, no
// layer connection.
TEST(QueuedEvents, AnotherThreadsReplyWaitTellsTheEventThread)
{
    if (!XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server;
    ASSERT_TRUE(server.Running()) << server.Failure();
    XInitThreads();
    Display* reader = XOpenDisplay(server.Display().c_str());
    Display* other = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(other, nullptr);
    const ::Window w = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(reader, w, PropertyChangeMask);
    XSync(reader, False);
    ASSERT_TRUE(w32u::WatchQueuedEvents(reader, [] { ++g_told; }));
    const Atom name = XInternAtom(other, "_TEST_QUEUED", False);
    XChangeProperty(other, w, name, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("x"), 1);
    XSync(other, False);
    // The event thread itself is quiet: it empties the queue before it sleeps.
    std::thread([&] {
        w32u::QuietQueuedEventsOnThisThread();
        XNoOp(reader);
        XFlush(reader);
    }).join();
    EXPECT_EQ(g_told, 0);
    XSync(reader, False);  // its reply comes after the PropertyNotify
    ASSERT_GE(XEventsQueued(reader, QueuedAlready), 1);
    EXPECT_GE(g_told, 1) << "the queued event was not told";
    XEvent e;
    XNextEvent(reader, &e);
    EXPECT_EQ(e.type, PropertyNotify);
    XCloseDisplay(other);
    XCloseDisplay(reader);
}

TEST(GlHeadless, SurfacelessContextWithoutADisplay)
{
    unsetenv("DISPLAY");
    if (W32HasDisplay())
        GTEST_SKIP() << "this process is already connected to a display (run each test alone, as ctest does)";
    ASSERT_TRUE(W32GlHeadlessAvailable());
    const W32GlConfig config{4, 5, true, 24, 8};
    W32GlSurface* s = W32GlCreate(nullptr, &config);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(W32GlIsWindowed(s));
    ASSERT_TRUE(W32GlMakeCurrent(s));
    EXPECT_NE(W32GlGetProcAddress("glClear"), nullptr);
    EXPECT_TRUE(W32GlSwap(s));
    W32GlMakeCurrent(nullptr);
    W32GlDestroy(s);
}

}  // namespace
