// Window messages and power: the base's window procedure, the monitor
// power-off and system sleep countdowns measured from the last input, the
// screensaver manager's events, and in wallpaper mode the monitor's state
// as the system reports it. Input here only restarts the countdowns and
// wakes the monitor; ending the screensaver on input is the derived
// application's business.
#include "D3DApplication/d3dapp.h"

#include "D3DApplication/d3dappState.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <mmsystem.h>
#include <powrprof.h>

#include <algorithm>
#include <cstring>

// Sets up one of two schemes. Wallpaper mode follows the monitor's state, by notification or,
// failing that, by polling. Otherwise the system's time-outs are read and both countdowns start,
// shortened by idleSeconds, the time that has already passed without input.
void CD3DApplication::SetUpPower(double idleSeconds)
{
    if (m_bWallpaperMode) {
        // Only the monitor's state is followed; the time-outs stay 0.
        m_hPowerNotify = RegisterPowerSettingNotification(m_hWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
        LogPrint(&g_MainLog, m_hPowerNotify ? "Register power setting notifications SUCCESSFUL\n"
                                            : "Register power setting notifications FAILED\n");
        // Without the notification a device handle is opened for PollMonitorPower, which asks for
        // the state in each idle pass. A failed open leaves INVALID_HANDLE_VALUE, which that
        // method checks for.
        if (!m_hPowerNotify) {
            m_hMonitorDevice =
                CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            LogPrint(&g_MainLog, m_hMonitorDevice != INVALID_HANDLE_VALUE ? "Get monitor device handle SUCCESSFUL\n"
                                                                         : "Get monitor device handle FAILED\n");
        }
        return;
    }

    BOOL wasRunning = FALSE;
    // Tells the system that a screensaver is running; the close handling in HandleMessage takes
    // this back.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &wasRunning, 0);
    // A time-out of 600 s after 540 s of idling leaves 60. A time-out of 0 means switched off and
    // has to stay 0, since subtracting the idle time would give a negative, expired countdown.
    const auto countdown = [idleSeconds](INT timeout) {
        return timeout != 0 ? float(double(timeout) - idleSeconds) : 0.0f;
    };
    UINT powerOff = 0;
    SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOff, 0);
    // This value holds only if the power policies below cannot be read; when they can, they
    // replace it.
    m_nMonitorPowerOffTimeout = INT(powerOff);
    m_fMonitorPowerOffCountdown = countdown(m_nMonitorPowerOffTimeout);
    LogPrint(&g_MainLog, "PM: current idle timeout: %f\n", idleSeconds);
    LogPrint(&g_MainLog, "PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorPowerOffTimeout);
    if (m_hMonitorPowerTimerStopEvent)
        LogPrint(&g_MainLog, "PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent)
        LogPrint(&g_MainLog, "PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent)
        LogPrint(&g_MainLog, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent)
        LogPrint(&g_MainLog, "PM: Found m_hMonitorPowerOffEvent\n");

    GLOBAL_POWER_POLICY global{};
    POWER_POLICY policy{};
    if (GetCurrentPowerPolicies(&global, &policy)) {
        const USER_POWER_POLICY& u = policy.user;
        LogPrint(&g_MainLog, "PM: IdleAc.Action: %u\n", unsigned(u.IdleAc.Action));
        LogPrint(&g_MainLog, "PM: IdleDc.Action: %u\n", unsigned(u.IdleDc.Action));
        LogPrint(&g_MainLog, "PM: IdleAc.Flags: %u\n", u.IdleAc.Flags);
        LogPrint(&g_MainLog, "PM: IdleDc.Flags: %u\n", u.IdleDc.Flags);
        LogPrint(&g_MainLog, "PM: IdleAc.EventCode: %u\n", u.IdleAc.EventCode);
        LogPrint(&g_MainLog, "PM: IdleDc.EventCode: %u\n", u.IdleDc.EventCode);
        LogPrint(&g_MainLog, "PM: IdleTimeoutAc: %u\n", u.IdleTimeoutAc);
        LogPrint(&g_MainLog, "PM: IdleTimeoutDc: %u\n", u.IdleTimeoutDc);
        LogPrint(&g_MainLog, "PM: VideoTimeoutAc: %u\n", u.VideoTimeoutAc);
        LogPrint(&g_MainLog, "PM: VideoTimeoutDc: %u\n", u.VideoTimeoutDc);
        // The mains values are taken first and replaced on battery. An unknown line status, or a
        // failed status call, therefore counts as mains.
        m_nMonitorPowerOffTimeout = INT(u.VideoTimeoutAc);
        m_nSystemSleepTimeout = INT(u.IdleTimeoutAc);
        SYSTEM_POWER_STATUS status{};
        if (GetSystemPowerStatus(&status)) {
            LogPrint(&g_MainLog, "PM: ACLineStatus: %u\n", unsigned(status.ACLineStatus));
            if (status.ACLineStatus == 0) {  // on battery
                m_nMonitorPowerOffTimeout = INT(u.VideoTimeoutDc);
                m_nSystemSleepTimeout = INT(u.IdleTimeoutDc);
            }
        } else {
            LogPrint(&g_MainLog, "PM: GetSystemPowerStatus call failed! Error code: %u\n", GetLastError());
        }
        m_fMonitorPowerOffCountdown = countdown(m_nMonitorPowerOffTimeout);
        m_fSystemSleepCountdown = countdown(m_nSystemSleepTimeout);
    } else {
        LogPrint(&g_MainLog, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n", GetLastError());
    }
    // Comes last so that it overrides every source above. The system sleep time-out is not
    // touched, and with 0 here Run no longer calls MonitorCountdownStep.
    if (m_bDisableMonitorSleep) {
        m_nMonitorPowerOffTimeout = 0;
        m_fMonitorPowerOffCountdown = 0;
        LogPrint(&g_MainLog, "PM: Disabling monitor sleep mode\n");
    }
}

// Advances the countdown and, once it is below 0, switches the monitor off: black picture, timers
// paused, power message, rendering stopped. OnUserInput is the way back.
void CD3DApplication::MonitorCountdownStep()
{
    if (!m_bActive || !m_bReady || m_nMonitorPowerOffTimeout == 0)
        return;
    D3DAppProcessState& state = AppProcessState();
    const float t = DXUtil::Timer(5);
    // The first call has no earlier time to measure from, so it counts as zero elapsed time.
    if (!state.haveCountdownTime) {
        state.haveCountdownTime = true;
        state.lastCountdownTime = t;
    }
    if (m_hMonitorPowerOffEvent) {
        // The manager decides: signalled means off now.
        if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
            LogPrint(&g_MainLog, "PM: m_hMonitorPowerOffEvent is signaling\n");
            m_fMonitorPowerOffCountdown = -1;
        } else {
            // With the manager's event present, the countdown serves as a plain flag: 1 holds the
            // monitor on, -1 lets the code below run. The elapsed time plays no part.
            m_fMonitorPowerOffCountdown = 1;
        }
    } else {
        m_fMonitorPowerOffCountdown -= t - state.lastCountdownTime;
    }
    state.lastCountdownTime = t;
    // The m_bMonitorOff test keeps the switch-off from being repeated while the monitor is already
    // dark. A countdown of exactly 0 has not expired yet.
    if (m_bMonitorOff || m_fMonitorPowerOffCountdown >= 0)
        return;

    LogPrint(&g_MainLog, "PM: sending SC_MONITORPOWER\n");
    m_bMonitorOff = TRUE;
    // The last picture before the monitor goes dark is black.
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    if (m_bMultihead)
        CopyToSecondaryMonitors();
    IDirect3DSwapChain9* chain = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &chain))) {
        // Without waiting, the call may report that the device is still drawing, so it is repeated
        // until it gives any other result, success or failure.
        while (chain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) == D3DERR_WASSTILLDRAWING)
            SleepPrecise(1);
        chain->Release();
    }
    // The value 1 goes with switching off; OnUserInput sends the same message with 0 on waking.
    // SendMessage returns only after the window procedure has handled it.
    SendMessageA(m_hWnd, WM_USER, 1, 0);
    DXUtil::Timer(2);
    m_pFrameTimer->Pause();
    // The parameter 2 asks for power off. Posting instead of sending keeps a window that does not
    // respond from blocking the broadcast.
    PostMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    // Stops rendering and this countdown in Run until OnUserInput sets it again.
    m_bActive = FALSE;
    if (m_hMonitorPowerTimerStopEvent)
        SetEvent(m_hMonitorPowerTimerStopEvent);
    OnMonitorPower(false);
}

// Counts down to system sleep in Run's idle passes, whether or not the application is active. On
// expiry it asks for the window to close and then suspends the system.
void CD3DApplication::SleepCountdownStep()
{
    if (m_nSystemSleepTimeout == 0)
        return;
    if (m_bMonitorOff)
        SleepPrecise(500);
    D3DAppProcessState& state = AppProcessState();
    const DWORD now = timeGetTime();
    if (!state.haveSleepTick) {
        state.haveSleepTick = true;
        state.lastSleepTick = now;
    }
    // The tick counter is in milliseconds and wraps after about 49.7 days. The unsigned difference
    // survives that: from 0xFFFFFFF0 to 0x00000010 it is still 32 ms, which is 0.032 s.
    m_fSystemSleepCountdown -= float(now - state.lastSleepTick) * 0.001f;
    state.lastSleepTick = now;
    if (m_fSystemSleepCountdown >= 0)
        return;
    m_bActive = FALSE;
    // The message is only posted, so the window closes when the loop gets to run again after the
    // suspend call below.
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    LogPrint(&g_MainLog, "PM: executing SetSuspendState\n");
    // The first FALSE asks for sleep rather than hibernation. If the call fails, the older
    // SetSystemPowerState is tried.
    if (SetSuspendState(FALSE, FALSE, FALSE))
        return;
    LogPrint(&g_MainLog, "PM: SetSuspendState call failed! Error code: %u\n", GetLastError());
    if (SetSystemPowerState(TRUE, FALSE))
        return;
    LogPrint(&g_MainLog, "PM: SetSystemPowerState call failed! Error code: %u\n", GetLastError());
    // Both calls failed. A time-out of 0 ends the countdown, so the attempt is not repeated in
    // each idle pass.
    m_nSystemSleepTimeout = 0;
}

// Restarts both countdowns at their full length and, if MonitorCountdownStep had switched the
// monitor off, undoes its steps. The manager hears of it through one of two events: start after a
// wake-up, restart for input while the monitor was on.
void CD3DApplication::OnUserInput()
{
    m_fSystemSleepCountdown = float(m_nSystemSleepTimeout);
    m_fMonitorPowerOffCountdown = float(m_nMonitorPowerOffTimeout);
    if (m_bMonitorOff) {
        LogPrint(&g_MainLog, "PM: monitor power on\n");
        m_bActive = TRUE;
        m_bMonitorOff = FALSE;
        SendMessageA(m_hWnd, WM_USER, 0, 0);
        DXUtil::Timer(1);
        m_pFrameTimer->Resume();
        if (m_hMonitorPowerTimerStartEvent)
            SetEvent(m_hMonitorPowerTimerStartEvent);
    } else if (m_hMonitorPowerTimerRestartEvent) {
        SetEvent(m_hMonitorPowerTimerRestartEvent);
    }
}

// The polled counterpart of the power notification, used when registration failed. m_bMonitorOn
// holds the last known state, so the timers are paused or resumed once per change and not in each
// pass. Run calls it before testing m_bActive; otherwise a return of the monitor would go
// unnoticed.
void CD3DApplication::PollMonitorPower()
{
    if (m_hPowerNotify || !m_hMonitorDevice || m_hMonitorDevice == INVALID_HANDLE_VALUE)
        return;
    BOOL on = TRUE;
    // If the state cannot be read, the last known one stays in force.
    if (!GetDevicePowerState(m_hMonitorDevice, &on))
        return;
    if (!on && m_bMonitorOn) {
        m_bMonitorOn = false;
        DXUtil::Timer(2);
        m_pFrameTimer->Pause();
        m_bActive = FALSE;
        LogPrint(&g_MainLog, "GetDevicePowerState: Monitor Off\n");
    } else if (on && !m_bMonitorOn) {
        m_bMonitorOn = true;
        DXUtil::Timer(1);
        m_pFrameTimer->Resume();
        m_bActive = TRUE;
        LogPrint(&g_MainLog, "GetDevicePowerState: Monitor On\n");
    }
}

namespace {

// The DWORD a monitor power-setting notification carries, or -1 for any
// other notification.
long MonitorPowerData(LPARAM lParam)
{
    const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    if (!setting || memcmp(&setting->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0)
        return -1;
    DWORD data = 0;
    // Copies at most four bytes whatever length the notification states; with a shorter payload
    // the remaining bytes stay 0.
    memcpy(&data, setting->Data, std::min<DWORD>(setting->DataLength, sizeof data));
    return long(data);
}

}  // namespace

// An embedded window has its own short table and leaves early. For other windows, messages that
// are fully handled return at once, while those that break out of the switch still reach
// DefWindowProcA.
LRESULT CD3DApplication::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The order counts: the 3D objects are released while their window still exists, then the
    // screensaver flag is taken back and the window destroyed. The quit message ends Run with exit
    // code 0.
    const auto close = [&]() -> LRESULT {
        Cleanup3D();
        BOOL wasRunning = FALSE;
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &wasRunning, 0);
        DestroyWindow(hWnd);
        PostQuitMessage(0);
        return 0;
    };

    if (m_bEmbeddedWindow) {
        // The window behind the desktop icons never takes focus or input.
        switch (msg) {
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_NCPAINT:
            return 0;
        case WM_PAINT:
            // Marks the window as painted; Windows would otherwise keep generating WM_PAINT.
            ValidateRect(hWnd, nullptr);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATEANDEAT;
        case WM_WINDOWPOSCHANGING:
            // Whoever moves or resizes the window, these flags keep its place in the z-order and
            // prevent activation.
            if (auto* pos = reinterpret_cast<WINDOWPOS*>(lParam))
                pos->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
            return 0;
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_CLOSE:
            return close();
        default:
            return DefWindowProcA(hWnd, msg, wParam, lParam);
        }
    }

    const bool fullScreen = !m_bWindowed;
    switch (msg) {
    case WM_SETCURSOR:
        if (m_bActive && m_bReady && fullScreen) {
            // In wallpaper mode, or when the cursor is wanted in full screen, its shape is left
            // alone. Returning 1 in either case keeps the default handling from setting it.
            if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen)
                SetCursor(nullptr);
            return 1;
        }
        break;
    case WM_NCHITTEST:
        if (fullScreen)
            return HTCLIENT;
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command internally, so they are masked off before
        // comparing.
        switch (wParam & 0xFFF0) {
        case SC_SIZE:
        case SC_MOVE:
        case SC_KEYMENU:
            if (fullScreen)
                return 1;
            break;
        case SC_MONITORPOWER:
            LogPrint(&g_MainLog, "SC_MONITORPOWER received.\n");
            // Makes the countdown look expired, so the next MonitorCountdownStep goes through the
            // switch-off. If the message stems from its own broadcast, m_bMonitorOff is already
            // set and nothing is repeated.
            m_fMonitorPowerOffCountdown = -1;
            break;
        default:
            break;
        }
        break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        OnUserInput();
        break;
    case WM_MOUSEMOVE: {
        D3DAppProcessState& state = AppProcessState();
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Windows also sends this message when the mouse has not moved, for instance after a
        // window change. The first position is only remembered, and after that just a real change
        // counts as input.
        if (!state.haveMousePosition) {
            state.haveMousePosition = true;
            state.lastMousePosition = p;
        } else if (p.x != state.lastMousePosition.x || p.y != state.lastMousePosition.y) {
            state.lastMousePosition = p;
            OnUserInput();
        }
        break;
    }
    case WM_POWERBROADCAST:
        switch (wParam) {
        case PBT_APMQUERYSUSPEND:
            return 1;
        case PBT_APMRESUMESUSPEND:
            OnResume();
            return 1;
        case PBT_POWERSETTINGCHANGE: {
            // Outside wallpaper mode the notification is ignored by way of -1, which matches
            // neither branch below; there the countdown governs the monitor.
            const long data = m_bWallpaperMode ? MonitorPowerData(lParam) : -1;
            // Acts on changes only: a repeated report of the same state must not pause or resume
            // the timers again.
            if (data == 0 && m_bMonitorOn) {
                LogPrint(&g_MainLog, "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
                m_bMonitorOn = false;
                DXUtil::Timer(2);
                m_pFrameTimer->Pause();
                m_bActive = FALSE;
                OnMonitorPower(false);
            } else if (data == 1 && !m_bMonitorOn) {
                LogPrint(&g_MainLog, "PBT_POWERSETTINGCHANGE received: Monitor On\n");
                m_bMonitorOn = true;
                DXUtil::Timer(1);
                m_pFrameTimer->Resume();
                m_bActive = TRUE;
                OnMonitorPower(true);
            }
            break;
        }
        default:
            break;
        }
        break;
    case WM_CLOSE:
        return close();
    default:
        break;
    }
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}
