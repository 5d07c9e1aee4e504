// Monitor power-off and system sleep on the manual clock, the screensaver
// manager's events, the monitor state in wallpaper mode, and the window
// procedure's tables. Every power action is read back from the platform
// layer's record; none is performed.
#include "AppFixture.h"

#include "Utils/DXUtil.h"
#include "Utils/Timer.h"

#include <winreg.h>

namespace {

// Moves the manual clock instead of waiting. The loops here end by GetTickCount, so a sleep has to
// show up in it.
void ManualSleep(DWORD milliseconds) { platform_test::AdvanceClock(milliseconds / 1000.0); }

// A value of the platform layer's power store.
void SetPowerValue(const char* name, DWORD value)
{
    HKEY key;
    // Opens the key if it is there and creates it otherwise. The ASSERT leaves only this helper,
    // not the test that called it. The values are set before the application is created, since it
    // takes its time-outs then.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Win32 Layer\\Power", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class AppPower : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        g_pfnD3DAppSleep = ManualSleep;
    }
    // Idle for `idleSeconds` when the application starts.
    static void IdleFor(double idleSeconds)
    {
        // The clock goes forward by more than the idle time first, so that the subtraction below
        // cannot drop under zero and wrap. For 100 s it moves 110 s, and the last input then lies
        // 100000 ms back.
        platform_test::AdvanceClock(idleSeconds + 10);
        platform_test::SetLastInputTick(GetTickCount() - DWORD(idleSeconds * 1000));
    }
    void Start(CTestApp& app)
    {
        app.m_bConfigureWindowed = TRUE;
        ASSERT_EQ(app.Create(nullptr), S_OK);
    }
    // Runs the loop with `each` at every idle pass until it returns false or
    // `seconds` of manual time have passed; each pass advances the clock.
    void RunUntil(CTestApp& app, double seconds, double step, const std::function<bool(CTestApp&)>& each)
    {
        const DWORD end = GetTickCount() + DWORD(seconds * 1000);
        app.m_onIdle = [&](CTestApp& a, int) {
            // The callback is asked before the time limit, so it sees the last pass too, and false
            // from it means stop. Returning here leaves the clock where it was, which keeps the
            // times measured after the run exact.
            if (!each(a) || GetTickCount() >= end) {
                PostQuitMessage(0);
                return;
            }
            // The step sets how finely an event can be timed; sleeps taken by the loop come on top
            // of it.
            platform_test::AdvanceClock(step);
        };
        app.Run();
    }
};

TEST_F(AppPower, TheMonitorGoesOffAfterTheTimeOutCountedFromTheLastInput)
{
    SetPowerValue("VideoTimeoutAc", 600);
    IdleFor(100);
    CTestApp app("");
    Start(app);
    EXPECT_EQ(app.m_nMonitorPowerOffTimeout, 600);
    // Of the 600 s time-out 100 have already passed without input, so 500 remain.
    EXPECT_NEAR(app.m_fMonitorPowerOffCountdown, 500.0f, 0.01f);
    EXPECT_TRUE(LogHasInOrder({"PM: current idle timeout: 100.000000\n", "PM: VideoTimeoutAc: 600\n"}));
    const DWORD start = GetTickCount();
    // The limit of 700 s lies well beyond the expected 500, so a monitor that never goes off fails
    // the next check instead of looping on.
    RunUntil(app, 700, 0.1, [&](CTestApp& a) { return !a.m_bMonitorOff; });
    ASSERT_TRUE(app.m_bMonitorOff);
    ASSERT_EQ(app.m_UserMessageTicks.size(), 1u);  // WM_USER 1 goes out as the monitor goes off
    // The switch is seen at a pass, and passes are at least 0.1 s apart, hence the tolerance.
    EXPECT_NEAR(double(app.m_UserMessageTicks[0] - start) / 1000.0, 500.0, 0.25);
    EXPECT_FALSE(app.m_bActive);
    EXPECT_TRUE(LogHasInOrder({"PM: sending SC_MONITORPOWER\n", "SC_MONITORPOWER received.\n"}));
    const std::vector<std::string> actions = platform_test::PowerActions();
    // In this command 2 means off.
    EXPECT_TRUE(Contains(actions, "SC_MONITORPOWER 2"));
    EXPECT_TRUE(Contains(actions, "SPI_SETSCREENSAVERRUNNING 1"));
    EXPECT_EQ(app.m_UserMessages, std::vector<UINT>{1});
    EXPECT_EQ(app.m_Hooks.back(), "OnMonitorPower(off)");
    // The frame timer stands still while the monitor is off.
    const double frozen = app.m_pFrameTimer->GetTime();
    platform_test::AdvanceClock(30);
    app.m_pFrameTimer->Update();
    EXPECT_EQ(app.m_pFrameTimer->GetTime(), frozen);

    // Any key wakes it: the countdowns start again and time runs.
    m_logStart = g_MainLog.GetText().size();
    SendMessageA(app.m_hWnd, WM_KEYDOWN, 'A', 0);
    EXPECT_FALSE(app.m_bMonitorOff);
    EXPECT_TRUE(app.m_bActive);
    // The full time-out and not the 500 s of the start, because the key press has just ended the
    // idle time.
    EXPECT_FLOAT_EQ(app.m_fMonitorPowerOffCountdown, 600.0f);
    EXPECT_TRUE(LogHasInOrder({"PM: monitor power on\n"}));
    EXPECT_EQ(app.m_UserMessages, (std::vector<UINT>{1, 0}));
    platform_test::AdvanceClock(2);
    app.m_pFrameTimer->Update();
    // The 30 s with the monitor off are not made up: only the 2 s since waking are added.
    EXPECT_NEAR(app.m_pFrameTimer->GetTime(), frozen + 2, 1e-3);
    app.ReleaseWindowAndDevice();
}

TEST_F(AppPower, TheManagersEventsDecideAndHearOfInput)
{
    // The events are auto-reset and start unsignalled, so each successful wait below also takes
    // the signal and leaves the event ready for the next check. They are made before the
    // application, which has to find them by name.
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, "Fernwold screensaver manager event stop timer");
    HANDLE start = CreateEventA(nullptr, FALSE, FALSE, "Fernwold screensaver manager event start timer");
    HANDLE restart = CreateEventA(nullptr, FALSE, FALSE, "Fernwold screensaver manager event restart timer");
    HANDLE off = CreateEventA(nullptr, FALSE, FALSE, "Fernwold screensaver manager event monitor power off");
    SetPowerValue("VideoTimeoutAc", 60);
    CTestApp app("");
    Start(app);
    // Not signalled: never off, whatever the time-out.
    RunUntil(app, 300, 1.0, [](CTestApp& a) { return !a.m_bMonitorOff; });
    EXPECT_FALSE(app.m_bMonitorOff);
    // 300 s is five times the time-out, yet the countdown stands at 1 s: it is held there for as
    // long as the manager has not signalled.
    EXPECT_FLOAT_EQ(app.m_fMonitorPowerOffCountdown, 1.0f);
    // Input while on restarts the manager's timer.
    SendMessageA(app.m_hWnd, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(WaitForSingleObject(restart, 0), DWORD(WAIT_OBJECT_0));
    // Input while the monitor is on signals the restart event alone; the start event is for input
    // that wakes the monitor, as checked further down.
    EXPECT_EQ(WaitForSingleObject(start, 0), DWORD(WAIT_TIMEOUT));
    // Signalled: off at the next active pass, and the manager hears of it.
    SetEvent(off);
    RunUntil(app, 10, 0.001, [](CTestApp& a) { return !a.m_bMonitorOff; });
    EXPECT_TRUE(app.m_bMonitorOff);
    EXPECT_TRUE(LogHasInOrder({"PM: m_hMonitorPowerOffEvent is signaling\n", "PM: sending SC_MONITORPOWER\n"}));
    EXPECT_EQ(WaitForSingleObject(stop, 0), DWORD(WAIT_OBJECT_0));
    // The application's own wait took the signal, so one signal switches the monitor off once.
    EXPECT_EQ(WaitForSingleObject(off, 0), DWORD(WAIT_TIMEOUT));  // taken by the countdown
    SendMessageA(app.m_hWnd, WM_RBUTTONDOWN, 0, 0);
    // The monitor was off this time, so the same kind of input starts the manager's timer, which
    // the stop event had halted.
    EXPECT_EQ(WaitForSingleObject(start, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_FALSE(app.m_bMonitorOff);
    app.ReleaseWindowAndDevice();

    // With a time-out of 0 the event is not looked at.
    SetPowerValue("VideoTimeoutAc", 0);
    SetEvent(off);
    CTestApp never("");
    Start(never);
    RunUntil(never, 5, 0.5, [](CTestApp& a) { return !a.m_bMonitorOff; });
    EXPECT_FALSE(never.m_bMonitorOff);
    EXPECT_EQ(WaitForSingleObject(off, 0), DWORD(WAIT_OBJECT_0));  // still signalled, never taken
    never.ReleaseWindowAndDevice();
    for (HANDLE h : {stop, start, restart, off})
        CloseHandle(h);
}

TEST_F(AppPower, MouseMovesCountOnlyToANewPlace)
{
    HANDLE restart = CreateEventA(nullptr, FALSE, FALSE, "Fernwold screensaver manager event restart timer");
    SetPowerValue("VideoTimeoutAc", 600);
    CTestApp app("");
    Start(app);
    struct Move {
        int x, y;
        bool input;
    };
    const Move moves[] = {{10, 20, false},  // the first only records the place
                          {10, 20, false}, {11, 20, true}, {11, 20, false}, {-5, -7, true}};
    for (const Move& m : moves) {
        // A marker value that is neither the time-out nor near it: it becomes 600 only if the move
        // counted as input.
        app.m_fMonitorPowerOffCountdown = 42;
        // Coordinates travel as 16-bit words, so -5 is sent as 65531 and must be read back as
        // signed.
        SendMessageA(app.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(WORD(m.x), WORD(m.y)));
        EXPECT_EQ(app.m_fMonitorPowerOffCountdown == 600.0f, m.input) << m.x << "," << m.y;
        // The wait also clears the event, so a signal from one move cannot be mistaken for one
        // from the next.
        EXPECT_EQ(WaitForSingleObject(restart, 0) == WAIT_OBJECT_0, m.input) << m.x << "," << m.y;
    }
    app.ReleaseWindowAndDevice();
    CloseHandle(restart);
}

TEST_F(AppPower, TimeOutsFollowTheLineStatus)
{
    struct Case {
        int lineStatus;  // -1: the store says nothing
        INT monitor, sleep;
        BOOL disableMonitorSleep;
    };
    // Status 0 takes the Dc values; 1 and also 255 take the Ac values. With monitor sleep disabled
    // the monitor's time-out becomes 0 while the system's stays at 1800.
    const Case cases[] = {{0, 120, 900, FALSE}, {1, 600, 1800, FALSE}, {255, 600, 1800, FALSE},
                          {1, 0, 1800, TRUE}};
    for (const Case& c : cases) {
        // The four time-outs differ, so a value read from the wrong place shows up.
        SetPowerValue("VideoTimeoutAc", 600);
        SetPowerValue("VideoTimeoutDc", 120);
        SetPowerValue("IdleTimeoutAc", 1800);
        SetPowerValue("IdleTimeoutDc", 900);
        SetPowerValue("ACLineStatus", DWORD(c.lineStatus));
        // Log() starts from here. Without this the line of an earlier case could satisfy a check,
        // or spoil the one for a message that must be absent.
        m_logStart = g_MainLog.GetText().size();
        CTestApp app("");
        app.m_bDisableMonitorSleep = c.disableMonitorSleep;
        Start(app);
        EXPECT_EQ(app.m_nMonitorPowerOffTimeout, c.monitor) << c.lineStatus;
        EXPECT_EQ(app.m_nSystemSleepTimeout, c.sleep) << c.lineStatus;
        EXPECT_TRUE(LogHasInOrder({"PM: ACLineStatus: " + std::to_string(c.lineStatus) + "\n"}));
        EXPECT_EQ(Log().find("PM: Disabling monitor sleep mode\n") != std::string::npos, bool(c.disableMonitorSleep));
        app.ReleaseWindowAndDevice();
    }
}

TEST_F(AppPower, TheSleepCountdownAsksTheSystemToSuspend)
{
    struct Case {
        BOOL suspend, systemPowerState;
        DWORD monitorTimeout;  // with 30 the monitor is off from 30 s on: the countdown runs on
        double tolerance;      // the passes are longer while the monitor is off
        std::vector<std::string> actions;
        std::vector<std::string> log;
        INT timeoutAfter;
    };
    // First case: SetSuspendState succeeds and nothing else is tried. Second: it fails, and
    // SetSystemPowerState is tried next and succeeds. Third: both fail, and the sleep time-out
    // drops to 0, so the request is not repeated; in the other two it stays at 60.
    const Case cases[] = {
        {TRUE, FALSE, 0, 0.6, {"SetSuspendState(0, 0, 0)"}, {"PM: executing SetSuspendState\n"}, 60},
        {FALSE, TRUE, 0, 0.6, {"SetSuspendState(0, 0, 0)", "SetSystemPowerState(1, 0)"},
         {"PM: executing SetSuspendState\n", "PM: SetSuspendState call failed! Error code: 50\n"}, 60},
        {FALSE, FALSE, 30, 3.0, {"SetSuspendState(0, 0, 0)", "SetSystemPowerState(1, 0)"},
         {"PM: SetSuspendState call failed! Error code: 50\n", "PM: SetSystemPowerState call failed! Error code: 50\n"},
         0},
    };
    for (const Case& c : cases) {
        SetPowerValue("IdleTimeoutAc", 60);
        SetPowerValue("VideoTimeoutAc", c.monitorTimeout);
        // The last input is now, so the countdown starts at the full 60 s.
        platform_test::SetLastInputTick(GetTickCount());
        platform_test::SetSuspendAnswers(c.suspend, c.systemPowerState);
        platform_test::ClearPowerActions();
        ResetD3DApplicationProcessState();
        // Set again after the reset, as the loop must go on sleeping on the manual clock.
        g_pfnD3DAppSleep = ManualSleep;
        m_logStart = g_MainLog.GetText().size();
        CTestApp app("");
        Start(app);
        const DWORD start = GetTickCount();
        // The countdown runs on while the monitor is off (after 30 s); the
        // suspend request closes the window, which ends the run.
        RunUntil(app, 120, 0.25, [&](CTestApp&) { return true; });
        // The run was allowed 120 s, so ending near 60 shows that the suspend request ended it and
        // not the limit.
        EXPECT_NEAR(double(GetTickCount() - start) / 1000.0, 60.0, c.tolerance) << Log();
        std::vector<std::string> actions = platform_test::PowerActions();
        // Keeps the entries that begin with "Set", the two suspend calls. The third case also
        // switches the monitor off on the way, and those entries are not the subject here.
        std::erase_if(actions, [](const std::string& a) { return a.rfind("Set", 0) != 0; });
        EXPECT_EQ(actions, c.actions);
        EXPECT_TRUE(LogHasInOrder(c.log)) << Log();
        EXPECT_EQ(app.m_nSystemSleepTimeout, c.timeoutAfter);
        EXPECT_EQ(app.m_pd3dDevice, nullptr);  // WM_CLOSE ended the run
        app.ReleaseWindowAndDevice();
    }
}

TEST_F(AppPower, ASystemMonitorPowerCommandMakesTheCountdownDue)
{
    SetPowerValue("VideoTimeoutAc", 600);
    CTestApp app("");
    Start(app);
    // Sent from outside and not by the countdown: the command does not switch the monitor off at
    // once but sets the countdown below zero, and the next passes of the loop do the rest.
    SendMessageA(app.m_hWnd, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    EXPECT_FLOAT_EQ(app.m_fMonitorPowerOffCountdown, -1.0f);
    // One second is far less than the 600 s time-out, so only the changed countdown can have
    // switched the monitor off.
    RunUntil(app, 1, 0.001, [](CTestApp& a) { return !a.m_bMonitorOff; });
    EXPECT_TRUE(app.m_bMonitorOff);
    app.ReleaseWindowAndDevice();
}

// The wallpaper mode's monitor state, on an application that is not created
// (this build has no wallpaper output), with a window whose procedure is the
// base's.
class AppWallpaperPower : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Create is not called here, so the class, the window and the active flag that the tests
        // depend on are set up by hand.
        WNDCLASSA wc{};
        wc.lpfnWndProc = StaticWndProc;
        wc.lpszClassName = "Direct3D Window";
        RegisterClassA(&wc);
        m_app = std::make_unique<CTestApp>("");
        m_app->m_bWallpaperMode = true;
        m_app->m_bActive = TRUE;
        m_app->m_hWnd = CreateWindowExA(0, "Direct3D Window", "w", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                        nullptr);
    }
    void TearDown() override
    {
        // Destroying a window sends messages to its procedure, so the application must still exist
        // at this point.
        DestroyWindow(m_app->m_hWnd);
        m_app.reset();
        AppTest::TearDown();
    }
    std::unique_ptr<CTestApp> m_app;
};

TEST_F(AppWallpaperPower, NotificationsThatRepeatTheStateChangeNothing)
{
    CTestApp& app = *m_app;
    // Called directly, as there is no Create to do it.
    app.SetUpPower(0);
    ASSERT_NE(app.m_hPowerNotify, nullptr);
    EXPECT_EQ(app.m_nMonitorPowerOffTimeout, 0);
    struct Step {
        DWORD data;
        bool monitorOn;
        const char* logged;  // "" for nothing
    };
    // The monitor counts as on from the start, so the first 1 is already a repetition; of the five
    // steps only the second and the fourth change anything.
    const Step steps[] = {{1, true, ""},
                          {0, false, "PBT_POWERSETTINGCHANGE received: Monitor Off\n"},
                          {0, false, ""},
                          {1, true, "PBT_POWERSETTINGCHANGE received: Monitor On\n"},
                          {1, true, ""}};
    for (const Step& s : steps) {
        m_logStart = g_MainLog.GetText().size();
        platform_test::InjectPowerBroadcast(app.m_hWnd, PBT_POWERSETTINGCHANGE, &GUID_MONITOR_POWER_ON, s.data);
        EXPECT_EQ(app.m_bMonitorOn, s.monitorOn) << s.data;
        EXPECT_EQ(app.m_bActive != FALSE, s.monitorOn) << s.data;
        // The text after the first " - " of a log line is compared; the 3 skips that separator. An
        // empty log is handled apart: find would give npos, npos + 3 wraps to 2, and substr throws
        // for a position past the end.
        EXPECT_EQ(Log().empty() ? std::string() : Log().substr(Log().find(" - ") + 3), s.logged) << s.data;
    }
    // Five notifications, two hook calls: a repeated state must not reach the hook.
    EXPECT_EQ(app.m_Hooks, (std::vector<std::string>{"OnMonitorPower(off)", "OnMonitorPower(on)"}));
    // The layer's own notification comes when the display's level changes.
    platform_test::SetFakeMonitorPower(0);
    EXPECT_FALSE(app.m_bMonitorOn);
    EXPECT_FALSE(app.CanRender());
    platform_test::SetFakeMonitorPower(1);
    EXPECT_TRUE(app.m_bMonitorOn);
    EXPECT_TRUE(app.CanRender());
}

TEST_F(AppWallpaperPower, WithoutARegistrationTheMonitorDeviceIsPolled)
{
    CTestApp& app = *m_app;
    DestroyWindow(app.m_hWnd);  // registering for a window that is gone fails
    app.m_hWnd = nullptr;
    app.SetUpPower(0);
    EXPECT_EQ(app.m_hPowerNotify, nullptr);
    // With no registration to rely on, the set-up opens the monitor device, and PollMonitorPower
    // asks that for the level.
    ASSERT_NE(app.m_hMonitorDevice, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(LogHasInOrder({"Register power setting notifications FAILED\n", "Get monitor device handle SUCCESSFUL\n"}));
    platform_test::SetFakeMonitorPower(0);
    app.PollMonitorPower();
    EXPECT_FALSE(app.m_bMonitorOn);
    EXPECT_FALSE(app.m_bActive);
    // Polled again at the same level: this must not log or switch a second time, which the last
    // check of the test proves.
    app.PollMonitorPower();
    platform_test::SetFakeMonitorPower(1);
    app.PollMonitorPower();
    EXPECT_TRUE(app.m_bMonitorOn);
    EXPECT_TRUE(LogHasInOrder({"GetDevicePowerState: Monitor Off\n", "GetDevicePowerState: Monitor On\n"}));
    // Searches for a second "Monitor Off" starting one character after the first; npos means it
    // was logged once.
    EXPECT_EQ(Log().find("GetDevicePowerState: Monitor Off\n", Log().find("GetDevicePowerState: Monitor Off\n") + 1),
              std::string::npos);
}

TEST_F(AppWallpaperPower, AScreensaverRunningStopsDrawing)
{
    CTestApp& app = *m_app;
    EXPECT_TRUE(app.CanRender());
    BOOL was = FALSE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &was, 0));
    EXPECT_FALSE(app.CanRender());
    app.m_bWallpaperMode = false;
    // The flag is still set, so it is the wallpaper mode that makes a running screensaver stop the
    // drawing.
    EXPECT_TRUE(app.CanRender());
}

TEST_F(AppWallpaperPower, TheMessageTables)
{
    struct Case {
        bool embedded;
        BOOL windowed;
        UINT message;
        WPARAM wParam;
        LRESULT expected;
    };
    // The embedded rows keep the window passive: HTTRANSPARENT hands the mouse to the window
    // beneath and MA_NOACTIVATEANDEAT refuses both activation and the click. In full screen,
    // moving, sizing and the key menu are swallowed with 1; windowed, the key menu goes through
    // and gives 0.
    const Case cases[] = {
        {true, FALSE, WM_ACTIVATE, WA_ACTIVE, 0},
        {true, FALSE, WM_SETFOCUS, 0, 0},
        {true, FALSE, WM_NCPAINT, 1, 0},
        {true, FALSE, WM_PAINT, 0, 0},
        {true, FALSE, WM_ERASEBKGND, 0, 1},
        {true, FALSE, WM_MOUSEACTIVATE, 0, MA_NOACTIVATEANDEAT},
        {true, FALSE, WM_NCHITTEST, 0, HTTRANSPARENT},
        {false, FALSE, WM_NCHITTEST, 0, HTCLIENT},
        {false, FALSE, WM_SYSCOMMAND, SC_MOVE, 1},
        {false, FALSE, WM_SYSCOMMAND, SC_SIZE, 1},
        {false, FALSE, WM_SYSCOMMAND, SC_KEYMENU, 1},
        {false, TRUE, WM_SYSCOMMAND, SC_KEYMENU, 0},
        {false, FALSE, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 1},
        {false, FALSE, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 1},
        {false, FALSE, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0},
    };
    CTestApp& app = *m_app;
    app.m_bReady = TRUE;
    for (const Case& c : cases) {
        app.m_bEmbeddedWindow = c.embedded;
        app.m_bWindowed = c.windowed;
        // The handler is called directly, so the value compared is its own answer.
        EXPECT_EQ(app.HandleMessage(app.m_hWnd, c.message, c.wParam, 0), c.expected)
            << (c.embedded ? "embedded " : "") << std::hex << c.message << " " << c.wParam;
    }
    // Of all the rows only PBT_APMRESUMESUSPEND reaches a hook; the suspend query is answered
    // without one.
    EXPECT_EQ(app.m_Hooks, std::vector<std::string>{"OnResume"});
    // The embedded window never moves in the Z order or takes activation.
    app.m_bEmbeddedWindow = true;
    WINDOWPOS pos{};
    EXPECT_EQ(app.HandleMessage(app.m_hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos)), 0);
    // The structure came in zeroed, so equality shows that exactly these two flags were added.
    EXPECT_EQ(pos.flags, UINT(SWP_NOZORDER | SWP_NOACTIVATE));
    // Full screen, active and ready: the cursor is hidden and the message taken.
    app.m_bEmbeddedWindow = false;
    app.m_bWallpaperMode = false;
    EXPECT_EQ(app.HandleMessage(app.m_hWnd, WM_SETCURSOR, 0, 0), 1);
    app.m_bWindowed = TRUE;
    // In a window the message is left to the default procedure, so its answer is the one expected.
    EXPECT_EQ(app.HandleMessage(app.m_hWnd, WM_SETCURSOR, 0, 0), DefWindowProcA(app.m_hWnd, WM_SETCURSOR, 0, 0));
}

TEST_F(AppWallpaperPower, CloseCleansUpAndQuits)
{
    CTestApp& app = *m_app;
    BOOL was = FALSE;
    // Set beforehand so that the check below can show that closing clears it.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &was, 0);
    // Kept in a local, because the application's own member need not name the window any more
    // after the close.
    const HWND window = app.m_hWnd;
    EXPECT_EQ(app.HandleMessage(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(window));
    BOOL running = TRUE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    EXPECT_FALSE(running);
    MSG msg;
    // Also takes WM_QUIT off the queue, where it would end the next message loop run on this
    // thread.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(LogHasInOrder({"FinalCleanup\n"}));
    EXPECT_FALSE(app.m_bReady);
    // TearDown destroys the window in this member, so it gets a new one in place of the closed
    // one.
    app.m_hWnd = CreateWindowExA(0, "Direct3D Window", "w", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
