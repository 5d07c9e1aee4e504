// Windows as objects without a display: creation and destruction order,
// geometry, text, lookup, window data, monitors from a fake list, message
// boxes and activation.
#include "Support.h"

#include <cstdlib>
#include <cstring>

using namespace usertest;

namespace {

// Exercises the window API in a process that has no X display, so windows exist only as objects
// with state and messages. The fixture makes sure no display is in use, then registers a recorder
// window class and empties its log before each test. A test calls the API and reads back what the
// window procedure was sent, in order, from that log. A test that must answer a message itself
// installs a hook in the recorder, which fills in the result and returns true, or returns false to
// leave the message to normal handling. The log, the hook and the environment are shared by the
// whole process.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        // DISPLAY has to go before the question below is asked, so that a fresh process finds no
        // server. A process that had connected earlier still answers yes and skips the test.
        unsetenv("DISPLAY");
        if (W32HasDisplay())
            GTEST_SKIP() << "this process is already connected to a display (run each test alone, as ctest does)";
        Recorder::Register();
        Recorder::Clear();
    }
    // Some tests install hooks that capture their locals by reference. Left in place, such a hook
    // would run on dead locals as soon as a later window got a message.
    void TearDown() override { Recorder::s_override = nullptr; }

    // Keeps the log's order but drops other windows' messages, so a test can compare one window's
    // whole sequence.
    static std::vector<UINT> Messages(HWND w)
    {
        std::vector<UINT> r;
        for (const auto& m : Recorder::Take())
            if (m.hwnd == w)
                r.push_back(m.message);
        return r;
    }
};

TEST_F(Headless, CreationSendsItsMessagesInOrder)
{
    int param = 7;
    const CREATESTRUCTA* seen = nullptr;
    int seenParam = 0;
    Recorder::s_override = [&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT&) {
        if (message == WM_CREATE) {
            seen = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // The last argument of CreateWindowExA comes through as lpCreateParams, here the
            // address of param, so 7 is read back. It is read inside the hook because the creation
            // structure is only good while the message is being handled.
            seenParam = *static_cast<int*>(seen->lpCreateParams);
            // The checks in this hook are EXPECT, not ASSERT: a failing ASSERT returns without a
            // value, which does not compile in a lambda that returns bool.
            EXPECT_STREQ(seen->lpszName, "title");
            EXPECT_EQ(seen->cx, 200);
            EXPECT_EQ(seen->x, 10);
        }
        return false;
    };
    HWND w = CreateWindowExA(WS_EX_TOPMOST, "recorder", "title", WS_POPUP, 10, 20, 200, 100, nullptr, nullptr,
                             nullptr, &param);
    ASSERT_NE(w, nullptr) << "class names match case-insensitively";
    EXPECT_EQ(seenParam, 7);
    // The whole list is compared, so an extra message fails the test as well as a missing one.
    // WS_VISIBLE is not given, hence no message about showing is expected.
    const std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE};
    EXPECT_EQ(Messages(w), expected);
    EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST, static_cast<LONG>(WS_EX_TOPMOST));
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // The system's own classes exist without registration.
    HWND stat = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(stat, nullptr);
    DestroyWindow(stat);
    DestroyWindow(w);
}

TEST_F(Headless, RefusedCreationGivesNoWindow)
{
    Recorder::s_override = [](HWND, UINT message, WPARAM, LPARAM, LRESULT& r) {
        if (message == WM_CREATE) {
            // A result of -1 from WM_CREATE refuses the window. Returning true makes the recorder
            // use this result instead of its normal handling.
            r = -1;
            return true;
        }
        return false;
    };
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(w, nullptr);
    const auto destroyed = Recorder::Of(WM_DESTROY);
    // The caller never gets a handle for the refused window, so the test takes it from the logged
    // WM_DESTROY. That one record also shows that the half-made window was torn down, not just
    // forgotten.
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_FALSE(IsWindow(destroyed[0].hwnd));
}

TEST_F(Headless, DestructionGoesParentFirstThenChildrenLast)
{
    HWND parent = CreateWindowExA(0, "Recorder", "p", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "Recorder", "c", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    HWND grandchild = CreateWindowExA(0, "Recorder", "g", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
    ASSERT_NE(grandchild, nullptr);
    EXPECT_EQ(CreateWindowExA(0, "Recorder", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
        << "a child needs a parent";
    // Drops the messages from creating the three windows, so that the log below holds only the
    // destruction.
    Recorder::Clear();
    ASSERT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, UINT>> order;
    for (const auto& m : Recorder::Take())
        if (m.message == WM_DESTROY || m.message == WM_NCDESTROY)
            order.emplace_back(m.hwnd, m.message);
    // WM_DESTROY goes down the tree while the children still exist, and WM_NCDESTROY comes back
    // up. A parent's last message therefore arrives only after its children are finished, and data
    // they share with it can be released there.
    const std::vector<std::pair<HWND, UINT>> expected{
        {parent, WM_DESTROY},       {child, WM_DESTROY},   {grandchild, WM_DESTROY},
        {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    for (HWND h : {parent, child, grandchild})
        EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

DWORD WINAPI DestroyFromElsewhere(LPVOID param)
{
    // The last error belongs to the calling thread, so it must be read here and carried out as the
    // exit code. The creating thread would not see it.
    return DestroyWindow(static_cast<HWND>(param)) ? 1 : GetLastError();
}

TEST_F(Headless, OnlyTheOwnerThreadDestroysAWindow)
{
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HANDLE t = CreateThread(nullptr, 0, DestroyFromElsewhere, w, 0, nullptr);
    // The wait is bounded. If the thread were still running after 5 seconds, its exit code would
    // read as STILL_ACTIVE and the comparison below would fail instead of the test hanging.
    WaitForSingleObject(t, 5000);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(w));
    // The refused attempt must leave the window intact, so its own thread still has to destroy it.
    DestroyWindow(w);
}

TEST_F(Headless, GeometryOfTopLevelAndChildWindows)
{
    HWND top = CreateWindowExA(0, "Recorder", "", WS_POPUP, 100, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, "Recorder", "", WS_CHILD, 10, 20, 30, 40, top, nullptr, nullptr, nullptr);
    RECT r;
    GetWindowRect(child, &r);
    // Child positions are relative to the parent's client area: 100 + 10 gives 110, 50 + 20 gives
    // 70, and the right edge is 110 + 30 = 140.
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.top, 70);
    EXPECT_EQ(r.right, 140);
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 40);
    // With the child's origin at (110, 70) on the screen, (115, 75) becomes (5, 5). The same
    // variable then goes through the top window's origin of (100, 50), which gives x = 105, not
    // the 115 it started from.
    POINT p{115, 75};
    ScreenToClient(child, &p);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 5);
    ClientToScreen(top, &p);
    EXPECT_EQ(p.x, 105);
    // No frames are ours to add.
    RECT frame{0, 0, 640, 480};
    EXPECT_TRUE(AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE));
    EXPECT_EQ(frame.right, 640);
    // Moving sends WM_MOVE with the new client position and WM_SIZE with the size.
    Recorder::Clear();
    ASSERT_TRUE(SetWindowPos(top, nullptr, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE));
    const auto moved = Recorder::Of(WM_MOVE);
    ASSERT_EQ(moved.size(), 1u);
    // The x or width is in the low word and the y or height in the high word. Without a frame, the
    // client position equals the window position passed in.
    EXPECT_EQ(moved[0].lParam, MAKELPARAM(5, 6));
    const auto sized = Recorder::Of(WM_SIZE);
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0].lParam, MAKELPARAM(70, 80));
    // SWP_NOSIZE keeps the size; a procedure may refuse the move in WM_WINDOWPOSCHANGING.
    Recorder::s_override = [](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& res) {
        if (message != WM_WINDOWPOSCHANGING)
            return false;
        // lParam points to the structure that describes the pending change, so editing its flags
        // here alters what SetWindowPos goes on to do.
        reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOMOVE;
        res = 0;
        return true;
    };
    Recorder::Clear();
    // The zero width and height are ignored because of SWP_NOSIZE, and the hook cancels the move.
    // The window stays at x = 5 with width 70, so its right edge remains 75.
    SetWindowPos(top, nullptr, 300, 300, 0, 0, SWP_NOSIZE);
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 75);
    EXPECT_TRUE(Recorder::Of(WM_MOVE).empty());
    DestroyWindow(top);
}

TEST_F(Headless, TextClassAndLookup)
{
    HWND a = CreateWindowExA(0, "Recorder", "First", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowExA(0, "Recorder", "Second", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HWND c1 = CreateWindowExA(0, "Recorder", "one", WS_CHILD, 0, 0, 1, 1, a, nullptr, nullptr, nullptr);
    HWND c2 = CreateWindowExA(0, "Static", "two", WS_CHILD, 0, 0, 1, 1, a, nullptr, nullptr, nullptr);
    // Eight bytes hold the longest text read here, "Second" or "Static", with its terminator. The
    // returned lengths do not count the terminator.
    char text[8];
    EXPECT_EQ(GetWindowTextA(b, text, sizeof text), 6);
    EXPECT_STREQ(text, "Second");
    EXPECT_EQ(GetWindowTextA(b, text, 4), 3) << "cut to the buffer, terminated";
    EXPECT_STREQ(text, "Sec");
    ASSERT_TRUE(SetWindowTextA(b, "Renamed"));
    EXPECT_EQ(GetWindowTextLengthA(b), 7);
    EXPECT_EQ(FindWindowA("RECORDER", "Renamed"), b);
    // A null title matches any, and the expected answer is the window created first. Searching
    // again after a must then give b, so a caller can walk through all matches.
    EXPECT_EQ(FindWindowA("Recorder", nullptr), a);
    EXPECT_EQ(FindWindowExA(nullptr, a, "Recorder", nullptr), b);
    EXPECT_EQ(FindWindowA("Recorder", "Nope"), nullptr);
    EXPECT_EQ(FindWindowExA(a, nullptr, "Static", nullptr), c2);
    EXPECT_EQ(GetWindow(a, GW_CHILD), c1);
    EXPECT_EQ(GetWindow(c1, GW_HWNDNEXT), c2);
    EXPECT_EQ(GetWindow(c2, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetClassNameA(c2, text, sizeof text), 6);
    EXPECT_STREQ(text, "Static");
    std::vector<HWND> children;
    // The callback captures nothing, as it must to convert to a plain function pointer, so the
    // vector travels through the LPARAM. Returning TRUE keeps the enumeration going.
    EnumChildWindows(
        a,
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    EXPECT_EQ(children, (std::vector<HWND>{c1, c2}));
    // Destroying a also takes its children c1 and c2, so only b needs a call of its own.
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_EQ(FindWindowA("Recorder", nullptr), nullptr);
}

TEST_F(Headless, WindowAndClassData)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = Recorder::Proc;
    // These 16 bytes bound the offsets used below. A LONG at 8 takes bytes 8 to 11 and fits; one
    // at 14 would need bytes 14 to 17 and is refused with 0.
    wc.cbWndExtra = 16;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "WithExtra";
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    HWND w = CreateWindowExA(0, "WithExtra", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // The setter returns the previous value, so 0 shows that the slot started out cleared. The
    // extra bytes below are checked in the same way.
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 1234);
    EXPECT_EQ(SetWindowLongA(w, 8, 99), 0);
    EXPECT_EQ(GetWindowLongA(w, 8), 99);
    EXPECT_EQ(GetWindowLongA(w, 14), 0) << "out of the extra bytes";
    EXPECT_EQ(GetClassLongA(w, GCL_HCURSOR), static_cast<DWORD>(reinterpret_cast<uintptr_t>(wc.hCursor)));
    // Subclassing: the new procedure gets the messages.
    static int calls = 0;
    // The unary plus turns the lambda into a function pointer, which the cast needs. As it can
    // capture nothing, the counter has to be static.
    WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            ++calls;
            return DefWindowProcA(h, m, wp, lp);
        })));
    EXPECT_EQ(old, Recorder::Proc);
    SendMessageA(w, WM_USER, 0, 0);
    EXPECT_EQ(calls, 1);
    // A class must outlive its windows, since they use its procedure and data. The same call
    // succeeds once the window is destroyed.
    EXPECT_FALSE(UnregisterClassA("WithExtra", nullptr)) << "a window of the class exists";
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("WithExtra", nullptr));
}

TEST_F(Headless, ActivationWithoutAServer)
{
    HWND a = CreateWindowExA(0, "Recorder", "", WS_POPUP | WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // The condition never holds, so this pumps for the full 20 ms. That leaves room for a second,
    // unwanted activation message to show up in the count below.
    PumpUntil([] { return false; }, 20);
    const auto app = Recorder::Of(WM_ACTIVATEAPP);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].wParam, 1u);
    EXPECT_EQ(GetForegroundWindow(), a);
    HWND b = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(b, SW_SHOWNA);
    EXPECT_EQ(GetForegroundWindow(), a) << "SW_SHOWNA does not activate";
    Recorder::Clear();
    DestroyWindow(a);
    PumpUntil([] { return false; }, 20);
    // The process lost the foreground: its remaining windows hear of it.
    const auto lost = Recorder::Of(WM_ACTIVATEAPP);
    ASSERT_EQ(lost.size(), 1u);
    // Window a is already gone and b was shown without being activated, yet b is the one told,
    // with wParam 0 for deactivation.
    EXPECT_EQ(lost[0].hwnd, b);
    EXPECT_EQ(lost[0].wParam, 0u);
    DestroyWindow(b);
}

TEST_F(Headless, TranslateMessageTypesTheKeysCharacter)
{
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    struct Case {
        WPARAM vk;
        WPARAM ch;
    };
    // Letters come out in lower case because Shift is not down, Enter gives carriage return 13,
    // and 0 marks a key that has no character.
    for (const Case& c : {Case{'Q', 'q'}, Case{'7', '7'}, Case{VK_RETURN, 13}, Case{VK_F1, 0}}) {
        MSG key{w, WM_KEYDOWN, c.vk, 1, 0, {0, 0}, 0};
        EXPECT_EQ(TranslateMessage(&key), c.ch ? TRUE : FALSE);
        MSG m;
        if (c.ch) {
            // The key message was only handed to TranslateMessage, never posted, so the character
            // it generated is what the queue holds.
            ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
            EXPECT_EQ(m.message, static_cast<UINT>(WM_CHAR));
            EXPECT_EQ(m.wParam, c.ch);
        }
        // Checks for a second character after the first was removed and, for F1, that none was
        // posted at all.
        EXPECT_FALSE(PeekMessageA(&m, w, WM_CHAR, WM_CHAR, PM_REMOVE));
    }
    DestroyWindow(w);
}

TEST_F(Headless, MonitorsFromAFakeList)
{
    // The first monitor is 1280x1024 at (0, 0) with 75 Hz; the second is 800x600 at (1280, 100)
    // and names no rate.
    setenv("W32_FAKE_MONITORS", "1280x1024+0+0@75,800x600+1280+100", 1);
    struct Case {
        int metric;
        int value;
    };
    // The virtual screen is the box around both monitors: 1280 + 800 = 2080 wide, and 1024 high
    // because the second one ends at 100 + 600 = 700.
    const Case cases[] = {{SM_CMONITORS, 2}, {SM_CXSCREEN, 1280}, {SM_CYSCREEN, 1024}, {SM_XVIRTUALSCREEN, 0},
                          {SM_CXVIRTUALSCREEN, 2080}, {SM_CYVIRTUALSCREEN, 1024}, {SM_CXSMICON, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(GetSystemMetrics(c.metric), c.value) << "metric " << c.metric;
    DISPLAY_DEVICEA dd{};
    dd.cb = sizeof dd;
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
    EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY1");
    EXPECT_EQ(dd.StateFlags, static_cast<DWORD>(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 1, &dd, 0));
    EXPECT_EQ(dd.StateFlags, static_cast<DWORD>(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP));
    DISPLAY_DEVICEA monitor{};
    monitor.cb = sizeof monitor;
    // dd still describes the second adapter from the call above. Passing its name asks for the
    // monitor attached to it instead of for another adapter.
    ASSERT_TRUE(EnumDisplayDevicesA(dd.DeviceName, 0, &monitor, 0));
    EXPECT_EQ(monitor.StateFlags & DISPLAY_DEVICE_ACTIVE, static_cast<DWORD>(DISPLAY_DEVICE_ACTIVE));
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 2, &dd, 0));
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmDisplayFrequency, 75u);
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPosition.y, 100);
    EXPECT_EQ(mode.dmDisplayFrequency, 60u) << "a rate the list does not give is never 0";
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &mode));
    // Monitors by rectangle: largest overlap, or the fallbacks.
    const RECT straddling{1200, 200, 1600, 300};
    const RECT outside{5000, 5000, 5001, 5001};
    MONITORINFO mi{sizeof mi, {}, {}, 0};
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromRect(&straddling, MONITOR_DEFAULTTONULL), &mi));
    // The rectangle spans x from 1200 to 1600: 80 columns lie on the first monitor and 320 on the
    // second, so the second wins.
    EXPECT_EQ(mi.rcMonitor.left, 1280);
    EXPECT_EQ(MonitorFromRect(&outside, MONITOR_DEFAULTTONULL), nullptr);
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromRect(&outside, MONITOR_DEFAULTTOPRIMARY), &mi));
    EXPECT_EQ(mi.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromRect(&outside, MONITOR_DEFAULTTONEAREST), &mi));
    // The second monitor's corner (2080, 700) is about 5198 pixels from (5000, 5000) in a straight
    // line, the first one's (1280, 1024) about 5445.
    EXPECT_EQ(mi.rcMonitor.left, 1280);
    // The size field tells the call which structure it was given. A value that fits none must be
    // refused before anything is written.
    mi.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(MonitorFromRect(&outside, MONITOR_DEFAULTTOPRIMARY), &mi));
    // A window shown maximised covers its monitor.
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 1300, 150, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Recorder::Clear();
    ShowWindow(w, SW_SHOWMAXIMIZED);
    const auto sized = Recorder::Of(WM_SIZE);
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0].wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));
    EXPECT_EQ(sized[0].lParam, MAKELPARAM(800, 600));
    RECT r;
    // The window started at (1300, 150), on the second monitor, so it takes that monitor's
    // rectangle: 1280 + 800 = 2080 at the right, not the primary's.
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 1280);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right, 2080);
    DestroyWindow(w);
}

TEST_F(Headless, OneDefaultMonitorWithARealRate)
{
    // The variable may still be set by the test above when both run in one process.
    unsetenv("W32_FAKE_MONITORS");
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_GT(mode.dmDisplayFrequency, 0u);
}

TEST_F(Headless, MessageBoxAnswersWithoutAPerson)
{
    struct Case {
        UINT type;
        int answer;
    };
    // Each expected answer is the box's default button: the only one for MB_OK, the first for
    // MB_YESNO, and the second, Cancel, where MB_DEFBUTTON2 asks for it.
    for (const Case& c :
         {Case{MB_OK | MB_ICONERROR, IDOK}, Case{MB_YESNO, IDYES}, Case{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}})
        EXPECT_EQ(MessageBoxA(nullptr, "Something failed", "Tarnhollow", c.type), c.answer);
    W32SetMessageBoxAutoAnswer(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Continue?", "Tarnhollow", MB_YESNO), IDNO);
    // 0 is no button's ID. Without this call the fixed IDNO would carry over to boxes shown later
    // in the same process.
    W32SetMessageBoxAutoAnswer(0);
}

TEST_F(Headless, CursorAndKeyStateWithoutAServer)
{
    // ShowCursor returns a display count that starts at 0, so hiding gives -1 and showing brings
    // it back to 0.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);
    SetCursorPos(5000, -20);
    POINT p;
    GetCursorPos(&p);
    // The default screen is 1024 pixels wide, so 5000 is cut to the last column, 1023, and -20 to
    // row 0.
    EXPECT_EQ(p.x, 1023) << "kept on the virtual screen";
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
    // Key state follows the messages this thread takes.
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    PostMessageA(w, WM_KEYDOWN, VK_CAPITAL, 1);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 0) << "not before the message is taken";
    MSG m;
    PeekMessageA(&m, w, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);
    // The high bit means down and the low bit toggled. The cast is needed because GetKeyState
    // returns a signed short, which is negative while the key is down.
    EXPECT_EQ(static_cast<unsigned short>(GetKeyState(VK_CAPITAL)), 0x8001u) << "down and toggled";
    // Bits 30 and 31 say that the key was down and is now being released; the low word is a repeat
    // count of 1.
    PostMessageA(w, WM_KEYUP, VK_CAPITAL, static_cast<LPARAM>(0xC0000001u));
    PeekMessageA(&m, w, WM_KEYUP, WM_KEYUP, PM_REMOVE);
    EXPECT_EQ(GetKeyState(VK_CAPITAL), 1) << "up, still toggled";
    LASTINPUTINFO info{sizeof info, 12345};
    EXPECT_TRUE(GetLastInputInfo(&info));
    EXPECT_LE(info.dwTime, GetTickCount());
    info.cbSize = 4;
    EXPECT_FALSE(GetLastInputInfo(&info));
    DestroyWindow(w);
}

}  // namespace

namespace {

TEST_F(Headless, PointerInputAsksTheWindowFirst)
{
    // The hook captures both by reference, so each case changes the window's answers by assigning
    // them, without installing a new hook.
    LRESULT hit = HTCLIENT, activate = MA_ACTIVATE;
    Recorder::s_override = [&](HWND, UINT message, WPARAM, LPARAM, LRESULT& r) {
        if (message == WM_NCHITTEST) {
            r = hit;
            return true;
        }
        if (message == WM_MOUSEACTIVATE) {
            r = activate;
            return true;
        }
        return false;
    };
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND other =
        CreateWindowExA(0, "Recorder", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(GetForegroundWindow(), other);
    struct Case {
        LRESULT hit;
        LRESULT activate;
        UINT message;
        bool delivered;
        bool activates;
    };
    // A transparent hit loses the message, and so does an answer that eats the click.
    // MA_NOACTIVATE lets the click through without activation, and a plain move never activates
    // even where the answer would allow it.
    const Case cases[] = {
        {HTCLIENT, MA_ACTIVATE, WM_MOUSEMOVE, true, false},
        {HTTRANSPARENT, MA_ACTIVATE, WM_MOUSEMOVE, false, false},
        {HTTRANSPARENT, MA_ACTIVATE, WM_LBUTTONDOWN, false, false},
        {HTCLIENT, MA_NOACTIVATEANDEAT, WM_LBUTTONDOWN, false, false},
        {HTCLIENT, MA_NOACTIVATE, WM_RBUTTONDOWN, true, false},
        {HTCLIENT, MA_ACTIVATE, WM_MBUTTONDOWN, true, true},
    };
    for (const Case& c : cases) {
        hit = c.hit;
        activate = c.activate;
        // The last case activates w, so each round starts by giving the foreground back. This
        // comes before the log is cleared, so the messages it causes are not counted for the case.
        SetForegroundWindow(other);
        Recorder::Clear();
        PostMessageA(w, c.message, 0, MAKELPARAM(5, 5));
        PumpUntil([] { return false; }, 10);
        EXPECT_EQ(Recorder::Of(c.message).size(), c.delivered ? 1u : 0u) << "message " << c.message << " hit " << c.hit;
        EXPECT_EQ(GetForegroundWindow() == w, c.activates) << "message " << c.message;
        if (c.delivered) {
            const auto cursor = Recorder::Of(WM_SETCURSOR);
            ASSERT_EQ(cursor.size(), 1u);
            // WM_SETCURSOR carries the hit code in the low word and the mouse message that caused
            // it in the high word.
            EXPECT_EQ(cursor[0].lParam, MAKELPARAM(HTCLIENT, c.message));
        }
    }
    DestroyWindow(w);
    DestroyWindow(other);
}

TEST_F(Headless, SystemKeysAndSettingsReachTheWindow)
{
    HWND w = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Releasing Alt with no other key in between is what opens a window's menu from the keyboard,
    // so default handling must turn it into SC_KEYMENU.
    SendMessageA(w, WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0000001u));
    const auto menu = Recorder::Of(WM_SYSCOMMAND);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].wParam, static_cast<WPARAM>(SC_KEYMENU));
    // Alt+F4 closes through WM_SYSCOMMAND and WM_CLOSE.
    SendMessageA(w, WM_SYSKEYDOWN, VK_F4, 1 << 29);
    // Waits for the end of the chain, WM_DESTROY, with a time limit so that a broken step fails
    // the checks below instead of hanging.
    PumpUntil([] { return !Recorder::Of(WM_DESTROY).empty(); }, usertest::HangGuardMs());
    EXPECT_EQ(Recorder::Of(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(w));
    // Icons set on a window are kept for it.
    HWND v = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
    ASSERT_NE(icon, nullptr);
    // WM_SETICON returns the icon it replaces, 0 here as none was set. The big and small icons are
    // separate, so the small one still reads 0 afterwards.
    EXPECT_EQ(SendMessageA(v, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(SendMessageA(v, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(icon));
    EXPECT_EQ(SendMessageA(v, WM_GETICON, ICON_SMALL, 0), 0);
    // System colours change only inside the layer, and windows are told.
    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = RGB(1, 2, 3);
    ASSERT_TRUE(SetSysColors(1, &element, &colour));
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), colour);
    EXPECT_TRUE(PumpUntil([] { return !Recorder::Of(WM_SETTINGCHANGE).empty(); }, usertest::HangGuardMs()));
    DestroyWindow(v);
}

}  // namespace
