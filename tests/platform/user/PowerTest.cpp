// Power as the layer shows it: its own store of system parameters and power
// policies, the power status, suspend requests that are only recorded and
// answered, the monitor's state and its notifications, the last input, and
// the display modes and mirroring devices of the monitor list. Headless; a
// scratch registry holds the store.
#include "support/ScratchRegistry.h"

#include <platform_test.h>
#include <powrprof.h>
#include <windows.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes straight to the registry, past the API under test, and creates the key if it is missing.
// A failed ASSERT leaves only this helper, not the calling test.
void SetPowerValue(const char* name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Win32 Layer\\Power", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Every override a test may set is process-wide and is undone in TearDown, so the tests do not
// depend on their order.
class Power : public ScratchRegistry {
protected:
    void SetUp() override
    {
        // The base goes first because the next step uses m_registryDir.
        ScratchRegistry::SetUp();
        // The session's own state (the screensaver flag) in a folder of the test's.
        setenv("W32_OBJECTS_DIR", (m_registryDir / "objects").c_str(), 1);
        unsetenv("DISPLAY");
        // Several tests compare the whole list of recorded actions, so it has to start empty.
        platform_test::ClearPowerActions();
    }
    void TearDown() override
    {
        // FALSE for both answers is the state in which the suspend test expects its first requests
        // to be refused.
        platform_test::SetSuspendAnswers(FALSE, FALSE);
        platform_test::SetFakeMonitorPower(-1);
        platform_test::ClearLastInputTick();
        unsetenv("W32_OBJECTS_DIR");
        // The base is torn down last, the reverse of SetUp.
        ScratchRegistry::TearDown();
    }
};

TEST_F(Power, TheTestHarnessMakesEveryPowerActionRecordOnly)
{
    // CTest runs every test with W32_POWER_RECORD_ONLY=1 (run the test
    // executables through ctest): no test can switch a monitor off.
    EXPECT_TRUE(platform_test::PowerRecordOnly());
}

TEST_F(Power, TheScreensaverRunningSwitchIsTheLayersOwn)
{
    // Starts with the opposite of the expected answer, so a call that succeeds without writing the
    // result is noticed.
    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    BOOL before = TRUE;
    // Setting hands back the previous state through the pointer: FALSE here, TRUE when the flag is
    // cleared below.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &before, 0));
    EXPECT_FALSE(before);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_TRUE(running);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &before, 0));
    EXPECT_TRUE(before);
    // Only the two changes are recorded; the reads between them leave no entry.
    EXPECT_EQ(platform_test::PowerActions(),
              (std::vector<std::string>{"SPI_SETSCREENSAVERRUNNING 1", "SPI_SETSCREENSAVERRUNNING 0"}));
    EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, &running, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Power, TheScreensaverFlagEndsWithTheProcessThatSetIt)
{
    // The signal also serves as the expected outcome: the wait status must show the same signal,
    // or 0 for a normal exit.
    struct Case {
        const char* how;
        int signal;  // 0: the process returns without clearing the flag
    };
    const Case cases[] = {{"ended without clearing it", 0}, {"was killed", SIGKILL}};
    for (const Case& c : cases) {
        // Two pipes keep the processes in step: the child reports on `ready` that it has set the
        // flag, then stays alive until the parent writes to `release`.
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t child = fork();
        if (child == 0) {
            BOOL was = FALSE;
            const bool set = SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &was, 0);
            const char answer = set ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            char go;
            (void)!read(release[0], &go, 1);
            if (c.signal) {
                // Restores the default action, so that a catchable signal added to the cases would
                // end the child as well.
                signal(c.signal, SIG_DFL);
                raise(c.signal);
            }
            // The child is a copy of the test process. _exit ends it without running the rest of
            // the test or the parent's exit handlers.
            _exit(0);
        }
        char answer = 0;
        // Blocks until the child has made its call, so the flag is not read too early.
        ASSERT_EQ(read(ready[0], &answer, 1), 1) << c.how;
        EXPECT_EQ(answer, 'y') << c.how;
        BOOL running = FALSE;
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
        EXPECT_TRUE(running) << "while the process that set it runs (" << c.how << ")";
        (void)!write(release[1], "x", 1);
        int status = 0;
        // The flag may be expected to be gone only once its owner has ended, hence the wait before
        // the second read.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            close(fd);
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
        EXPECT_FALSE(running) << "after the process that set it " << c.how;
        // Confirms that the child ended in the way its case describes; otherwise the check above
        // would have tested something else.
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal) << c.how;
    }
}

TEST_F(Power, AFlagLeftInTheStoreByAnEarlierVersionIsIgnoredAndDropped)
{
    // Puts a set flag into the registry with no process behind it. Neither the read nor the
    // previous value returned by the first change may show it.
    SetPowerValue("ScreenSaverRunning", 1);
    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);
    BOOL before = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &before, 0));
    EXPECT_FALSE(before);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &before, 0));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Win32 Layer\\Power", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The null buffers ask only whether the value exists. After one set and one clear it has to be
    // gone.
    EXPECT_EQ(RegQueryValueExA(key, "ScreenSaverRunning", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Power, TimeOutsAndPoliciesComeFromTheStore)
{
    // An unlikely start value, so the 0 below must have been written by the call.
    UINT timeout = 99;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(timeout, 0u);  // headless: no DPMS time-out
    GLOBAL_POWER_POLICY global;
    POWER_POLICY policy;
    ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
    EXPECT_EQ(policy.user.VideoTimeoutAc, 0u);
    EXPECT_EQ(policy.user.IdleTimeoutAc, 0u);

    // Changed while the process runs: the same calls must now give the new values, so an answer
    // kept from the first round would fail.
    SetPowerValue("PowerOffTimeout", 300);
    SetPowerValue("VideoTimeoutAc", 600);
    SetPowerValue("IdleTimeoutDc", 900);
    SetPowerValue("IdleActionAc", PowerActionSleep);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(timeout, 300u);
    ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
    EXPECT_EQ(policy.user.VideoTimeoutAc, 600u);
    EXPECT_EQ(policy.user.VideoTimeoutDc, 600u);  // follows the mains value unless set
    EXPECT_EQ(policy.user.IdleTimeoutDc, 900u);
    EXPECT_EQ(policy.user.IdleAc.Action, PowerActionSleep);
    // Passing null for one of the two structures is refused, not answered in part.
    EXPECT_FALSE(GetCurrentPowerPolicies(nullptr, &policy));
}

TEST_F(Power, TheLineStatusCanBeOverridden)
{
    SYSTEM_POWER_STATUS status{};
    ASSERT_TRUE(GetSystemPowerStatus(&status));
    // The machine decides here, so the three documented values are accepted: 0 offline, 1 online,
    // 255 unknown.
    EXPECT_TRUE(status.ACLineStatus == 0 || status.ACLineStatus == 1 || status.ACLineStatus == 255);
    // Each round replaces the stored value of the one before, so the status has to be read afresh
    // every time.
    for (DWORD line : {0u, 1u, 255u}) {
        SetPowerValue("ACLineStatus", line);
        ASSERT_TRUE(GetSystemPowerStatus(&status));
        EXPECT_EQ(status.ACLineStatus, line);
    }
}

TEST_F(Power, SuspendIsAnsweredAndRecordedNeverDone)
{
    SetLastError(0);
    // With the answers at FALSE the request is refused with an error, and it still appears as the
    // first entry of the list below.
    EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(SetSystemPowerState(TRUE, FALSE));
    platform_test::SetSuspendAnswers(TRUE, TRUE);
    EXPECT_TRUE(SetSuspendState(TRUE, FALSE, TRUE));
    EXPECT_TRUE(SetSystemPowerState(TRUE, TRUE));
    // Refused and granted requests are listed alike, in call order, with the arguments as 0 or 1:
    // TRUE, FALSE, TRUE becomes (1, 0, 1).
    EXPECT_EQ(platform_test::PowerActions(),
              (std::vector<std::string>{"SetSuspendState(0, 0, 0)", "SetSystemPowerState(1, 0)",
                                        "SetSuspendState(1, 0, 1)", "SetSystemPowerState(1, 1)"}));
}

TEST_F(Power, BroadcastMonitorPowerIsRecorded)
{
    for (LPARAM state : {2, 1, -1})
        PostMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, state);
    // The low four bits of a WM_SYSCOMMAND wParam are for the system's own use and must be masked
    // off. With the 3 added, the command is still recorded as SC_MONITORPOWER 2.
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER | 3, 2);
    // Another system command, sent in the same way, must add nothing to the list.
    PostMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_SCREENSAVE, 2);
    EXPECT_EQ(platform_test::PowerActions(), (std::vector<std::string>{"SC_MONITORPOWER 2", "SC_MONITORPOWER 1",
                                                                       "SC_MONITORPOWER -1", "SC_MONITORPOWER 2"}));
}

struct Seen {
    // One pair for each WM_POWERBROADCAST: the event, and the first four bytes of its setting
    // data.
    std::vector<std::pair<WPARAM, DWORD>> broadcasts;
};
Seen g_seen;

LRESULT CALLBACK PowerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_POWERBROADCAST) {
        // Marks an event that carries no setting, as its lParam is null. A monitor state of 0 or 1
        // cannot be mistaken for it.
        DWORD data = 0xFFFFFFFF;
        if (const auto* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam))
            memcpy(&data, s->Data, sizeof data);
        g_seen.broadcasts.push_back({wParam, data});
        // The injected event further down expects this TRUE back as its result.
        return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Power, TheMonitorsStateAndItsNotifications)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = PowerProc;
    wc.lpszClassName = "PowerTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "PowerTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Emptied after the window is created, so the exact counts below start from here.
    g_seen = {};
    EXPECT_EQ(RegisterPowerSettingNotification(window, &GUID_MONITOR_POWER_ON, 1), nullptr);  // not a window handle flag
    GUID other = GUID_MONITOR_POWER_ON;
    // Flipping one bit gives a GUID that differs from the monitor setting; registering for it has
    // to fail.
    other.Data1 ^= 1;
    EXPECT_EQ(RegisterPowerSettingNotification(window, &other, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    HPOWERNOTIFY notify = RegisterPowerSettingNotification(window, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notify, nullptr);

    HANDLE lcd = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lcd, INVALID_HANDLE_VALUE);
    BOOL on = TRUE;
    EXPECT_FALSE(GetDevicePowerState(lcd, &on));  // headless: no monitor to ask
    // A change from no faked state to 0 counts as one, so it gives the first of the two
    // notifications.
    platform_test::SetFakeMonitorPower(0);
    ASSERT_TRUE(GetDevicePowerState(lcd, &on));
    EXPECT_FALSE(on);
    platform_test::SetFakeMonitorPower(0);  // no change: no notification
    platform_test::SetFakeMonitorPower(1);
    ASSERT_TRUE(GetDevicePowerState(lcd, &on));
    EXPECT_TRUE(on);
    // Three calls, two entries: the repeated 0 is left out, and each remaining entry holds the new
    // state.
    EXPECT_EQ(g_seen.broadcasts, (std::vector<std::pair<WPARAM, DWORD>>{{PBT_POWERSETTINGCHANGE, 0},
                                                                        {PBT_POWERSETTINGCHANGE, 1}}));
    // Tests inject any event.
    EXPECT_EQ(platform_test::InjectPowerBroadcast(window, PBT_APMRESUMESUSPEND, nullptr, 0), TRUE);
    EXPECT_EQ(g_seen.broadcasts.back(), (std::pair<WPARAM, DWORD>{PBT_APMRESUMESUSPEND, 0xFFFFFFFF}));

    ASSERT_TRUE(UnregisterPowerSettingNotification(notify));
    EXPECT_FALSE(UnregisterPowerSettingNotification(notify));
    platform_test::SetFakeMonitorPower(0);
    // The three are the two changes and the injected event. The change to 0 just made went to a
    // handle already unregistered.
    EXPECT_EQ(g_seen.broadcasts.size(), 3u);  // unregistered: nothing more
    CloseHandle(lcd);
    // An ordinary name still goes through the file path and fails when there is no such file,
    // unlike the device name above.
    EXPECT_EQ(CreateFileA("some file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    DestroyWindow(window);
}

TEST_F(Power, TheLastInputTickATestSets)
{
    platform_test::SetLastInputTick(12345);
    // The structure's size has to be filled in before the call, as GetLastInputInfo checks it.
    LASTINPUTINFO info{sizeof info, 0};
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_EQ(info.dwTime, 12345u);
    platform_test::ClearLastInputTick();
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_NE(info.dwTime, 12345u);
}

TEST(DisplayModes, EveryModeOfAnOutputAndTheMirroringDevices)
{
    // Each entry is size, position and an optional @rate. The first runs at 75 Hz, the second
    // names no rate and is listed at 60, and the third has the place and size of the first, which
    // makes it a clone.
    setenv("W32_FAKE_MONITORS", "1024x768+0+0@75,1280x720+1024+0,1024x768+0+0", 1);
    platform_test::ReloadMonitors();
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    std::vector<std::string> modes;
    // Mode numbers run from 0 until the call returns FALSE, which ends the list.
    for (DWORD i = 0; EnumDisplaySettingsA("\\\\.\\DISPLAY2", i, &mode); ++i)
        modes.push_back(std::to_string(mode.dmPelsWidth) + "x" + std::to_string(mode.dmPelsHeight) + "@" +
                        std::to_string(mode.dmDisplayFrequency));
    // The output's own mode comes first, followed by smaller sizes at 60 Hz.
    EXPECT_EQ(modes, (std::vector<std::string>{"1280x720@60", "640x480@60", "800x600@60", "1024x768@60"}));
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmDisplayFrequency, 75u);

    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    // Devices are numbered from 0, so index 2 is DISPLAY3 and index 3, tried below, is past the
    // end.
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 2, &device, 0));
    EXPECT_STREQ(device.DeviceName, "\\\\.\\DISPLAY3");
    EXPECT_EQ(device.StateFlags, DWORD(DISPLAY_DEVICE_MIRRORING_DRIVER));
    // The clone shows the first monitor's picture.
    ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1024u);
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 3, &device, 0));
    // The clone is listed as a device but not counted as a monitor: two out of three.
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    unsetenv("W32_FAKE_MONITORS");
    // The variable is removed before the reload, so the list is rebuilt without the fake monitors
    // for whatever runs next.
    platform_test::ReloadMonitors();
}

}  // namespace
