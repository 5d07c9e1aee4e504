// Power of the machine and of the monitor, as far as a program may see and
// touch it here. Settings live in the layer's own store, a key of the
// registry stand-in shared by our processes (HKCU, "Win32 Layer" then
// "Power" under "Software"), except the session's screensaver-running flag,
// which lives only as long as the process that set it; nothing reaches the
// desktop's own settings. Every action on the
// machine's power is recorded; suspending is only ever answered, never
// done, and switching the monitor off (a broadcast SC_MONITORPOWER 2) uses
// DPMS in real use and is record-only when W32_POWER_RECORD_ONLY=1, which
// the test harness sets for every test. The monitor's state is the
// display's DPMS level (or a level a test fakes); windows registered for
// GUID_MONITOR_POWER_ON hear of each change.
#include "win32/kernel/objects.h"
#include "win32/user/user.h"

#include <platform_process.h>
#include <platform_test.h>
#include <powrprof.h>
#include <winreg.h>

#include "win32/user/x11power.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const GUID GUID_MONITOR_POWER_ON = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};

namespace w32u {
namespace {

const char* const kStoreKey = "Software\\Win32 Layer\\Power";

std::mutex g_powerMutex;
std::vector<std::string> g_actions;
BOOL g_suspendAnswer = FALSE;
BOOL g_systemStateAnswer = FALSE;
int g_fakeMonitorLevel = -1;  // 1 on, 0 off, -1 the display's
bool g_lastInputOverridden = false;
DWORD g_lastInputTick = 0;
std::vector<HWND> g_registered;  // index + 1 is the registration handle
int g_watchedLevel = -1;
bool g_watcherRunning = false;

void Record(const std::string& action)
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_actions.push_back(action);
}

bool RecordOnly()
{
    const char* v = getenv("W32_POWER_RECORD_ONLY");
    return v && *v && strcmp(v, "0") != 0;
}

// A DWORD of the store, or `fallback` when it is not there.
DWORD StoreValue(const char* name, DWORD fallback, bool* present = nullptr)
{
    if (present)
        *present = false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return fallback;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_DWORD)
        return fallback;
    if (present)
        *present = true;
    return value;
}

// "A screensaver is running" is the session's state, not a setting: a file
// among the session's named objects names the process that set it, by pid
// and start time (a pid may be given anew). It reads as clear once that
// process has ended, however it ended (closed, killed, crashed).
std::string RunningFlagPath() { return w32::ObjectsDirectory() + "/screensaver-running"; }

// A running process's start time as /proc gives it; empty once it has ended.
std::string ProcessStart(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    platform_process::ProcessRecord record;
    if (!platform_process::ParseProcessStat(text.str(), record) || record.state == 'Z' || record.state == 'X')
        return std::string();
    return std::to_string(record.startTime);
}

bool ScreensaverRunningFlag()
{
    std::ifstream in(RunningFlagPath());
    long pid = 0;
    std::string start;
    if (!(in >> pid >> start) || pid <= 0)
        return false;
    return ProcessStart(pid) == start;
}

bool SetScreensaverRunningFlag(bool running)
{
    const std::string path = RunningFlagPath();
    if (!running)
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    const std::string dir = path.substr(0, path.rfind('/'));
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0700);
    const std::string record = std::to_string(getpid()) + " " + ProcessStart(getpid()) + "\n";
    const std::string temp = path + ".new." + std::to_string(getpid());
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, record.data(), record.size()) == ssize_t(record.size());
    close(fd);
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Earlier versions kept the flag in the store, where it outlived its
// process; such a value is never read and goes at the next set.
void DropStoredRunningFlag()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kStoreKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "ScreenSaverRunning");
    RegCloseKey(key);
}

// The display's DPMS off time-out in seconds; 0 when there is none.
DWORD DpmsOffTimeout() { return HaveDisplay() ? xpower::OffTimeout() : 0; }

// 1 on, 0 off, -1 unknown.
int MonitorLevel()
{
    {
        std::lock_guard<std::mutex> lock(g_powerMutex);
        if (g_fakeMonitorLevel >= 0)
            return g_fakeMonitorLevel;
    }
    return HaveDisplay() ? xpower::MonitorLevel() : -1;
}

// A setting record with one DWORD of data.
struct SettingWithData {
    alignas(POWERBROADCAST_SETTING) unsigned char bytes[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
    SettingWithData(const GUID& setting, DWORD data)
    {
        auto* s = reinterpret_cast<POWERBROADCAST_SETTING*>(bytes);
        s->PowerSetting = setting;
        s->DataLength = sizeof(DWORD);
        std::memcpy(s->Data, &data, sizeof data);
    }
    LPARAM Param() { return reinterpret_cast<LPARAM>(bytes); }
};

void NotifyMonitorLevel(int level)
{
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> lock(g_powerMutex);
        windows = g_registered;
    }
    for (HWND w : windows) {
        if (!w)
            continue;
        SettingWithData setting(GUID_MONITOR_POWER_ON, level > 0 ? 1 : 0);
        DWORD_PTR result;
        SendMessageTimeoutA(w, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, setting.Param(), SMTO_NORMAL, 1000, &result);
    }
}

// Watches the display's level while windows are registered.
void WatchMonitorLevel()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        {
            std::lock_guard<std::mutex> lock(g_powerMutex);
            const bool any = std::any_of(g_registered.begin(), g_registered.end(), [](HWND w) { return w; });
            if (!any || g_fakeMonitorLevel >= 0) {
                g_watcherRunning = any;
                if (!any)
                    return;
                continue;
            }
        }
        const int level = MonitorLevel();
        if (level >= 0 && level != g_watchedLevel) {
            const bool changed = g_watchedLevel >= 0;
            g_watchedLevel = level;
            if (changed)
                NotifyMonitorLevel(level);
        }
    }
}

// The machine's mains state from the kernel's power supplies: 1 when a
// mains supply is online, 0 when none is but a battery exists, else 255.
BYTE LineStatusFromSystem(BYTE* batteryPercent)
{
    namespace fs = std::filesystem;
    bool mainsSeen = false, mainsOnline = false, battery = false;
    *batteryPercent = 255;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", ec)) {
        std::ifstream typeFile(entry.path() / "type");
        std::string type;
        typeFile >> type;
        if (type == "Mains") {
            mainsSeen = true;
            std::ifstream online(entry.path() / "online");
            int v = 0;
            if (online >> v && v)
                mainsOnline = true;
        } else if (type == "Battery") {
            battery = true;
            std::ifstream capacity(entry.path() / "capacity");
            int v = 0;
            if (capacity >> v)
                *batteryPercent = BYTE(std::clamp(v, 0, 100));
        }
    }
    if (mainsOnline)
        return 1;
    if (mainsSeen || battery)
        return 0;
    return 255;
}

}  // namespace

void MonitorPowerBroadcast(LPARAM state)
{
    Record("SC_MONITORPOWER " + std::to_string(static_cast<long>(state)));
    if (state != 2 || RecordOnly() || !HaveDisplay())
        return;
    xpower::ForceOff();
}

bool LastInputOverride(DWORD& tick)
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    tick = g_lastInputTick;
    return g_lastInputOverridden;
}

}  // namespace w32u

using namespace w32u;

BOOL WINAPI SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni)
{
    BOOL desktopResult = FALSE;
    if (DesktopParametersInfo(action, uiParam, pvParam, winIni, desktopResult))
        return desktopResult;
    switch (action) {
    case SPI_GETSCREENSAVERRUNNING: {
        if (!pvParam)
            break;
        BOOL running = ScreensaverRunningFlag();
        if (!running && HaveDisplay()) {
            // Asked every frame in wallpaper mode: the display is asked at most once a second.
            static std::mutex cacheMutex;
            static std::chrono::steady_clock::time_point askedAt;
            static bool showing = false, asked = false;
            std::lock_guard<std::mutex> lock(cacheMutex);
            const auto now = std::chrono::steady_clock::now();
            if (!asked || now - askedAt > std::chrono::seconds(1)) {
                showing = xpower::SaverShowing() == 1;
                askedAt = now;
                asked = true;
            }
            running = showing;
        }
        *static_cast<BOOL*>(pvParam) = running;
        return TRUE;
    }
    case SPI_SETSCREENSAVERRUNNING: {
        if (pvParam)
            *static_cast<BOOL*>(pvParam) = ScreensaverRunningFlag();
        Record("SPI_SETSCREENSAVERRUNNING " + std::to_string(uiParam ? 1 : 0));
        DropStoredRunningFlag();
        return SetScreensaverRunningFlag(uiParam != 0) ? TRUE : FALSE;
    }
    case SPI_GETSCREENSAVEACTIVE:
    case SPI_GETSCREENSAVETIMEOUT: {
        // The store's "ScreenSaveTimeout" (seconds) stands in for the
        // display's when present; no answer without either.
        if (!pvParam)
            break;
        bool present;
        int timeout = int(StoreValue("ScreenSaveTimeout", 0, &present));
        if (!present)
            timeout = HaveDisplay() ? xpower::SaverTimeout() : -1;
        if (timeout < 0) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        if (action == SPI_GETSCREENSAVEACTIVE)
            *static_cast<BOOL*>(pvParam) = timeout > 0;
        else
            *static_cast<int*>(pvParam) = timeout;
        return TRUE;
    }
    case SPI_GETPOWEROFFTIMEOUT: {
        if (!pvParam)
            break;
        bool present;
        const DWORD stored = StoreValue("PowerOffTimeout", 0, &present);
        *static_cast<UINT*>(pvParam) = present ? stored : DpmsOffTimeout();
        return TRUE;
    }
    default:
        break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE recipient, const GUID* setting, DWORD flags)
{
    if (!recipient || !setting || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        std::memcmp(setting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0 || !IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_registered.push_back(static_cast<HWND>(recipient));
    const uintptr_t handle = g_registered.size();
    if (!g_watcherRunning && HaveDisplay()) {
        g_watcherRunning = true;
        std::thread(WatchMonitorLevel).detach();
    }
    return reinterpret_cast<HPOWERNOTIFY>(handle);
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY handle)
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    const uintptr_t i = reinterpret_cast<uintptr_t>(handle);
    if (i == 0 || i > g_registered.size() || !g_registered[i - 1]) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_registered[i - 1] = nullptr;
    return TRUE;
}

BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy)
{
    if (!global || !policy) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *global = GLOBAL_POWER_POLICY{1};
    *policy = POWER_POLICY{};
    USER_POWER_POLICY& u = policy->user;
    u.Revision = 1;
    policy->mach.Revision = 1;
    bool present;
    const DWORD video = StoreValue("VideoTimeoutAc", 0, &present);
    const DWORD dpms = present ? 0 : DpmsOffTimeout();
    u.VideoTimeoutAc = present ? video : dpms;
    u.VideoTimeoutDc = StoreValue("VideoTimeoutDc", u.VideoTimeoutAc);
    u.IdleTimeoutAc = StoreValue("IdleTimeoutAc", 0);
    u.IdleTimeoutDc = StoreValue("IdleTimeoutDc", 0);
    u.IdleAc.Action = POWER_ACTION(StoreValue("IdleActionAc", PowerActionNone));
    u.IdleDc.Action = POWER_ACTION(StoreValue("IdleActionDc", PowerActionNone));
    u.MaxSleepAc = u.MaxSleepDc = PowerSystemSleeping3;
    return TRUE;
}

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status)
{
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *status = SYSTEM_POWER_STATUS{};
    BYTE percent = 255;
    bool present;
    const DWORD stored = StoreValue("ACLineStatus", 255, &present);
    status->ACLineStatus = present ? BYTE(stored) : LineStatusFromSystem(&percent);
    status->BatteryFlag = percent == 255 ? 128 : 0;  // 128: no system battery
    status->BatteryLifePercent = percent;
    status->BatteryLifeTime = status->BatteryFullLifeTime = 0xFFFFFFFF;
    return TRUE;
}

BOOLEAN WINAPI SetSuspendState(BOOLEAN hibernate, BOOLEAN force, BOOLEAN wakeupEventsDisabled)
{
    BOOL answer;
    {
        std::lock_guard<std::mutex> lock(g_powerMutex);
        answer = g_suspendAnswer;
    }
    Record("SetSuspendState(" + std::to_string(hibernate) + ", " + std::to_string(force) + ", " +
           std::to_string(wakeupEventsDisabled) + ")");
    if (!answer)
        SetLastError(ERROR_NOT_SUPPORTED);
    return answer ? TRUE : FALSE;
}

BOOL WINAPI SetSystemPowerState(BOOL suspend, BOOL force)
{
    BOOL answer;
    {
        std::lock_guard<std::mutex> lock(g_powerMutex);
        answer = g_systemStateAnswer;
    }
    Record("SetSystemPowerState(" + std::to_string(suspend) + ", " + std::to_string(force) + ")");
    if (!answer)
        SetLastError(ERROR_NOT_SUPPORTED);
    return answer;
}

namespace {

// The monitor device "\\.\LCD".
class MonitorDevice : public w32::KernelObject {
public:
    bool TryAcquire() override { return false; }
};

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE)
{
    if (name && strcmp(name, "\\\\.\\LCD") == 0 && creation == OPEN_EXISTING)
        return w32::RegisterObject(std::make_shared<MonitorDevice>());
    if (name && (creation == CREATE_ALWAYS || creation == CREATE_NEW) && (access & GENERIC_WRITE))
        return w32::CreateWritableFile(name, creation == CREATE_NEW);
    SetLastError(name ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI GetDevicePowerState(HANDLE device, BOOL* on)
{
    if (!on || !w32::LookUpAs<MonitorDevice>(device)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int level = MonitorLevel();
    if (level < 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *on = level > 0;
    return TRUE;
}

namespace platform_test {

std::vector<std::string> PowerActions()
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    return g_actions;
}

void ClearPowerActions()
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_actions.clear();
}

bool PowerRecordOnly() { return RecordOnly(); }

void SetSuspendAnswers(BOOL suspendState, BOOL systemPowerState)
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_suspendAnswer = suspendState;
    g_systemStateAnswer = systemPowerState;
}

void SetFakeMonitorPower(int level)
{
    int before;
    {
        std::lock_guard<std::mutex> lock(g_powerMutex);
        before = g_fakeMonitorLevel;
        g_fakeMonitorLevel = level < 0 ? -1 : (level ? 1 : 0);
    }
    if (level >= 0 && before != (level ? 1 : 0))
        NotifyMonitorLevel(level);
}

LRESULT InjectPowerBroadcast(HWND window, WPARAM event, const GUID* setting, DWORD data)
{
    if (!setting)
        return SendMessageA(window, WM_POWERBROADCAST, event, 0);
    SettingWithData record(*setting, data);
    return SendMessageA(window, WM_POWERBROADCAST, event, record.Param());
}

void ReloadMonitors() { InvalidateMonitors(); }

void SetLastInputTick(DWORD tick)
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_lastInputOverridden = true;
    g_lastInputTick = tick;
}

void ClearLastInputTick()
{
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_lastInputOverridden = false;
}

}  // namespace platform_test
