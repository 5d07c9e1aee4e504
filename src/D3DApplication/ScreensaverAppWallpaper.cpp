// The wallpaper mode's services around the desktop output: the
// start-with-the-session entry ("/w /a" and the menu), the notification-area
// icon and its menu, stop and start, the pause while a screensaver of the
// product runs, the watch on the user's desktop picture, the restart of the
// process and the settings program's start.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "D3DApplication/RenderToDesktop.h"
#include "Sound/MusicPlayer.h"
#include "Sound/SoundObject.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <dwmapi.h>
#include <w32_tray.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Runs the wallpaper's tray menu, stop and start, pausing and autostart entry. A right-click
// reaches HandleTrayMessage, which starts a menu thread; the thread posts the chosen id back as
// WM_COMMAND, and HandleWallpaperCommand acts on such ids. m_bActive is the shared state: stopping
// or pausing clears it, then shows the user's desktop and mutes, while resuming sets it before the
// output returns. Output takes one of two forms, an initialized desktop output or an embedded
// window, and the show and hide steps treat them separately.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "FernwoldAnimatedWallpaper";

// Starts a command line in a normally shown window, logging
// "<what> <line> ... succeeded" or "... failed (<error>)".
bool StartShown(const char* what, const std::string& command)
{
    // The log line is left open here and finished by one of the two results below, so nothing else
    // should be logged in between.
    LogPrint(&g_MainLog, "%s %s ... ", what, command.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes its command line as a non-const buffer, so the string is copied and
    // given its own terminator.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        LogPrint(&g_MainLog, "succeeded\n");
        // Closing the two handles only gives up this process's hold on them; the started program
        // keeps running.
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return true;
    }
    LogPrint(&g_MainLog, "failed (%u)\n", GetLastError());
    return false;
}

}  // namespace

// The quotes keep a path with spaces together, as in "C:\My Apps\wall.exe" /w. The same string is
// written to the Run key, compared in UpdateAutorun and used for the restart, so changing its form
// makes entries written earlier read as switched off.
std::string CScreensaverApp::GetAutorunCommand()
{
    char path[1024] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
    return FormatString("\"%s\" /w", std::string(path, n < sizeof path ? n : 0).c_str());
}

void CScreensaverApp::WriteAutorun()
{
    if (!m_bAutorunChanged)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // Switching off stores an empty string instead of deleting the value; UpdateAutorun reads an
    // empty value as off.
    const std::string command = m_bAutorun ? GetAutorunCommand() : std::string();
    // The size of a REG_SZ value counts the terminating zero, hence the + 1.
    if (RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1)) == ERROR_SUCCESS)
        RegFlushKey(key);
    RegCloseKey(key);
}

// --- wallpaper services: the notification-area icon and its menu ----------------

namespace {

constexpr UINT kTrayCallback = 2024;
constexpr char kDesktopKey[] = "Control Panel\\Desktop";

// Cuts the text to fit and always terminates it: with size 4, "abcdef" becomes "abc". The size
// must be at least 1, since size - 1 is unsigned.
void CopyText(char* to, size_t size, const std::string& text)
{
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

// The menu runs on its own short thread per right-click and hands its
// choice to the window that got the click.
DWORD WINAPI TrayMenuThread(LPVOID param)
{
    auto* app = static_cast<CScreensaverApp*>(param);
    // TrackPopupMenu needs an owner window belonging to the calling thread, so this thread makes
    // its own instead of borrowing the application's.
    HWND hidden = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    HMENU menu = CreatePopupMenu();
    if (!menu) {
        if (hidden)
            DestroyWindow(hidden);
        return 0;
    }
    auto text = [app](const char* english) { return app->TranslateText(english); };
    const UINT grayed = MF_GRAYED | MF_DISABLED;
    // Start and Stop are grayed in turn by IsPaused. The ids here must match the cases in
    // HandleWallpaperCommand.
    AppendMenuA(menu, MF_STRING | (app->IsPaused() ? 0 : grayed), 1002, text("Start").c_str());
    AppendMenuA(menu, MF_STRING | (app->IsPaused() ? grayed : 0), 1003, text("Stop").c_str());
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, 1007, text("Restart").c_str());
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (app->m_bSoundsMenuItem)
        AppendMenuA(menu, MF_STRING | (app->SoundsInWallpaperEnabled() ? MF_CHECKED : 0), 1008,
                    text("Enable sounds").c_str());
    if (app->m_bMusicMenuItem)
        AppendMenuA(menu, MF_STRING | (app->MusicInWallpaperEnabled() ? MF_CHECKED : 0), 1009,
                    text("Enable music").c_str());
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, 1004, text("Settings...").c_str());
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | (app->IsAutorunEnabled() ? MF_CHECKED : 0), 1006,
                text("Run at Windows startup").c_str());
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, 1001, text("Exit").c_str());

    POINT cursor;
    // Without its owner in the foreground, the menu would not close when the user clicks
    // elsewhere.
    if (GetCursorPos(&cursor) && SetForegroundWindow(hidden)) {
        // With TPM_RETURNCMD the call returns the chosen id, or 0 when the menu is dismissed; no
        // WM_COMMAND is sent by the menu itself.
        const UINT_PTR chosen = UINT_PTR(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN,
                                                        cursor.x, cursor.y, 0, hidden, nullptr));
        // The empty message forces a task switch back to the owner, the usual companion of
        // SetForegroundWindow for tray menus; without it the next menu may vanish at once.
        PostMessageA(hidden, WM_NULL, 0, 0);
        // Posting moves the choice to the thread that owns the tray window, so the command does
        // not run on this one.
        PostMessageA(app->GetTrayWindow(), WM_COMMAND, chosen, 0);
    }
    DestroyMenu(menu);
    DestroyWindow(hidden);
    return 0;
}

}  // namespace

void CScreensaverApp::AddTrayIcon()
{
    // The filled structure stays in the member because ReAddTrayIcon, RemoveTrayIcon and
    // ShowTrayBalloon all reuse it.
    m_TrayIcon = NOTIFYICONDATAA{};
    m_TrayIcon.cbSize = NOTIFYICONDATAA_V3_SIZE_32;
    m_TrayIcon.hWnd = m_hWnd;
    m_TrayIcon.uID = kTrayIconId;
    m_TrayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_TrayIcon.uCallbackMessage = kTrayCallback;
    m_TrayIcon.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                     LR_DEFAULTCOLOR));
    CopyText(m_TrayIcon.szTip, sizeof m_TrayIcon.szTip, m_strWallpaperTitle);
    m_TrayIcon.uVersion = NOTIFYICON_VERSION;
    Shell_NotifyIconA(NIM_ADD, &m_TrayIcon);
    // Explorer broadcasts this registered message when it creates the taskbar anew, which loses
    // the icons. The id is 0 if registration fails, which HandleTrayMessage checks for.
    m_uTaskbarCreatedMsg = RegisterWindowMessageA("TaskbarCreated");
}

void CScreensaverApp::ReAddTrayIcon()
{
    // Modifying fails when the shell no longer knows the icon, and only then is it added, so an
    // icon still present is not added twice.
    if (!Shell_NotifyIconA(NIM_MODIFY, &m_TrayIcon))
        Shell_NotifyIconA(NIM_ADD, &m_TrayIcon);
}

void CScreensaverApp::RemoveTrayIcon()
{
    Shell_NotifyIconA(NIM_DELETE, &m_TrayIcon);
}

void CScreensaverApp::ShowTrayBalloon(const std::string& text, float seconds)
{
    // Working on a copy keeps the balloon's flags and text out of m_TrayIcon, so a later
    // ReAddTrayIcon does not show the balloon again.
    NOTIFYICONDATAA balloon = m_TrayIcon;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    // The shell takes milliseconds: 3.0 seconds becomes 3000.
    balloon.uTimeout = static_cast<UINT>(static_cast<int>(seconds * 1000));
    CopyText(balloon.szInfoTitle, sizeof balloon.szInfoTitle, m_strWallpaperTitle);
    CopyText(balloon.szInfo, sizeof balloon.szInfo, TranslateText(text));
    Shell_NotifyIconA(NIM_MODIFY, &balloon);
}

// Returns 0 for a desktop picture change and for the icon's own messages, and -1 for everything
// else, including the TaskbarCreated broadcast after the icon is put back.
LRESULT CScreensaverApp::HandleTrayMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER) {
        // The active test comes first: "Start" sets our own picture, which
        // must not stop the output again.
        if (m_bActive && WallpaperRegistryChanged()) {
            StopWallpaper();
            ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
        }
        return 0;
    }
    if (msg == WM_DISPLAYCHANGE)
        return -1;
    if (msg == kTrayCallback) {
        if (lParam == WM_RBUTTONUP) {
            // Stored before the thread starts, because the thread reads it through GetTrayWindow
            // to post the choice.
            m_hTrayWindow = hWnd;
            if (HANDLE thread = CreateThread(nullptr, 0, TrayMenuThread, this, 0, nullptr))
                CloseHandle(thread);
        }
        return 0;
    }
    if (m_uTaskbarCreatedMsg && msg == m_uTaskbarCreatedMsg)
        ReAddTrayIcon();
    return -1;
}

// Unlike the pause in PollScreensaverPause, this does not set m_bPausedForScreensaver, the flag
// the poll requires before it resumes by itself.
void CScreensaverApp::StopWallpaper()
{
    m_bActive = FALSE;
    ShowUsersDesktop();
    MuteForPause();
}

void CScreensaverApp::ShowUsersDesktop()
{
    if (m_pDesktopOutput && m_pDesktopOutput->IsInitialized()) {
        m_pDesktopOutput->RestoreDesktopState();
        BOOL composition = TRUE;
        // Composition is switched back on only if it is off now; ShowWallpaperAgain does the
        // reverse for the same kind of output.
        if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && !composition)
            SwitchComposition(true);
    } else if (m_bEmbeddedWindow) {
        ShowWindow(m_hWnd, SW_HIDE);
        RefreshDesktop();
    }
}

void CScreensaverApp::ShowWallpaperAgain(bool compositionOn)
{
    if (m_pDesktopOutput && m_pDesktopOutput->IsInitialized()) {
        m_pDesktopOutput->ApplyOwnWallpaper();
        m_pDesktopOutput->ApplyColorKey();
        if (compositionOn)
            SwitchComposition(false);
    } else if (m_bEmbeddedWindow) {
        ShowWindow(m_hWnd, SW_SHOWNA);
        RefreshDesktop();
    }
}

// The mute calls are toggles, so the flags record that a pause flipped them. Sound or music
// switched off in the settings is skipped, as a toggle could turn it on.
void CScreensaverApp::MuteForPause()
{
    if (m_bSoundReady && SoundsInWallpaperEnabled()) {
        ToggleMuteAllSounds();
        m_bSoundsMutedByPause = true;
    }
    if (m_pMusicPlayer && MusicInWallpaperEnabled()) {
        m_pMusicPlayer->ToggleMute();
        m_bMusicMutedByPause = true;
    }
}

void CScreensaverApp::UnmuteAfterPause()
{
    // The flag makes the toggle run once per pause. If the user stops the wallpaper and then
    // switches sounds off in the menu, ToggleSoundsInWallpaper clears the flag and the start
    // leaves them muted; switching them on again sets it, and the start unmutes.
    if (m_bSoundReady && SoundsInWallpaperEnabled() && m_bSoundsMutedByPause) {
        ToggleMuteAllSounds();
        m_bSoundsMutedByPause = false;
    }
    if (m_pMusicPlayer && MusicInWallpaperEnabled() && m_bMusicMutedByPause) {
        m_pMusicPlayer->ToggleMute();
        m_bMusicMutedByPause = false;
    }
}

void CScreensaverApp::ResumeFrames()
{
    if (m_pFrameTimer)
        m_pFrameTimer->SetTime(static_cast<float>(m_pFrameTimer->GetTime()));
    m_bActive = TRUE;
}

void CScreensaverApp::StartWallpaper()
{
    BOOL composition = FALSE;
    const bool compositionOn = SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition > 0;
    LogPrint(&g_MainLog, "Start wallpaper: composition %s\n", compositionOn ? "Enabled" : "Disabled");

    // The output was made for the display as it was: a changed mode, or an
    // embedded window that composition no longer hosts, needs a new process.
    const MonitorInfo* monitor = &m_Monitors[0];
    // Finds the monitor driven by the main adapter; the first entry stands in when none matches.
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
        if (m_Monitors[i].nAdapterIndex == static_cast<int>(m_dwMainAdapter))
            monitor = &m_Monitors[i];
    D3DDISPLAYMODE mode{};
    const bool modeRead = m_pD3D && SUCCEEDED(m_pD3D->GetAdapterDisplayMode(m_dwMainAdapter, &mode));
    // Sizes are taken as differences because a monitor left of the primary has negative
    // coordinates: -1920 to 0 is still 1920 wide. If the mode now reads 1280 by 720, that is a
    // change. A mode that could not be read counts as unchanged.
    const bool modeChanged = modeRead && (LONG(mode.Width) != monitor->rcMonitor.right - monitor->rcMonitor.left ||
                                          LONG(mode.Height) != monitor->rcMonitor.bottom - monitor->rcMonitor.top);
    if (modeChanged || (m_bEmbeddedWindow && !compositionOn)) {
        RestartProcess();
    } else {
        ResumeFrames();
        ShowWallpaperAgain(compositionOn);
    }
    UnmuteAfterPause();
}

void CScreensaverApp::PollScreensaverPause()
{
    const DWORD now = timeGetTime();
    // The first call only sets the starting time, so the first real check comes more than a second
    // later.
    if (!m_bPausePollStarted) {
        m_bPausePollStarted = true;
        m_dwLastPausePoll = now;
    }
    // Unsigned subtraction survives the wrap of timeGetTime: from 0xFFFFFF00 to 0x00000200 gives
    // 768 ms, so the poll still waits.
    if (now - m_dwLastPausePoll <= 1000)
        return;
    if (m_bPausedForScreensaver && !m_bActive) {
        // The mutex is opened only to see whether it exists. The handle must be closed at once, or
        // it would itself keep the mutex alive and the pause would never end.
        if (HANDLE running = OpenMutexA(SYNCHRONIZE, FALSE, "Fernwold Screensaver mutex")) {
            CloseHandle(running);
        } else {
            ResumeFrames();
            BOOL composition = FALSE;
            ShowWallpaperAgain(SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition > 0);
            UnmuteAfterPause();
            m_bPausedForScreensaver = 0;
        }
    }
    // The wait takes the event even while paused, so that an old start
    // never pauses a later run.
    if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bActive) {
        // The resume test stands above this block, so the mutex is first looked for on a later
        // poll, over a second after the pause began.
        m_bActive = FALSE;
        ShowUsersDesktop();
        MuteForPause();
        m_bPausedForScreensaver = 1;
    }
    m_dwLastPausePoll = now;
}

void CScreensaverApp::RestartProcess()
{
    const std::string command = GetAutorunCommand();
    if (!StartShown("Restarting", command)) {
        // The program and its switch apart: the shell starts a file, not a line.
        char path[1024] = {};
        const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
        path[std::min<DWORD>(n, sizeof path - 1)] = 0;
        ShellExecuteA(GetDesktopWindow(), "open", path, "/w", nullptr, SW_SHOWNORMAL);
    }
    // The new instance makes the log file anew.
    g_MainLog.Close();
    m_bActive = FALSE;
    // Posting only queues the close, so the caller still finishes its own steps first.
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

bool CScreensaverApp::WallpaperRegistryChanged()
{
    if (!m_hWallpaperNotifyEvent)
        return false;
    // The change notice can trail the message that announces the change, so
    // the value is compared whether or not the notice has come yet.
    if (WaitForSingleObject(m_hWallpaperNotifyEvent, 0) == WAIT_OBJECT_0)
        RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperNotifyEvent, TRUE);
    std::string path;
    ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", path, false);
    const bool changed = path != m_strWallpaperPath;
    // Remembering the new path makes each change count once: a second call with the same value
    // returns false.
    m_strWallpaperPath = path;
    return changed;
}

void CScreensaverApp::StartWallpaperWatch()
{
    // StartWallpaperServices applies the wallpaper's own picture before this, so the path read
    // here is the baseline and that step is not taken for a change by the user.
    m_strWallpaperPath.clear();
    ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", m_strWallpaperPath, false);
    // Auto-reset: the successful wait in WallpaperRegistryChanged clears the event.
    m_hWallpaperNotifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_NOTIFY, &m_hDesktopKey) != ERROR_SUCCESS)
        m_hDesktopKey = nullptr;
    if (m_hDesktopKey && m_hWallpaperNotifyEvent)
        RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperNotifyEvent, TRUE);
}

void CScreensaverApp::UpdateAutorun()
{
    std::string value;
    // When the value cannot be read, m_bAutorun keeps what it had.
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, value, true)))
        return;
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Windows paths ignore case, so the comparison does too. An entry that names a copy in another
    // folder counts as off.
    m_bAutorun = !value.empty() && lower(value) == lower(GetAutorunCommand());
}

void CScreensaverApp::OpenSettingsShell()
{
    char fileSystem[64] = {};
    bool ntfs = false;
    if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem)) {
        for (char* c = fileSystem; *c; ++c)
            *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        ntfs = std::strcmp(fileSystem, "NTFS") == 0;
    }
    const std::string kShellName = m_strTitle + ".scr";
    std::string underscored = kShellName;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    std::string path = std::string(system) + "\\" + underscored;
    // The name with underscores is used only when C: is NTFS and that file exists; otherwise the
    // title is taken as it is. A title "Blue Lake" tries Blue_Lake.scr first, then Blue Lake.scr.
    if (!ntfs || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        path = std::string(system) + "\\" + kShellName;
    const std::string command = "\"" + path + "\" /c";
    StartShown("Starting", command);
}

bool CScreensaverApp::HandleWallpaperCommand(WPARAM wParam)
{
    switch (LOWORD(wParam)) {
    case 1001:
        CloseWindow();
        break;
    case 1002:
        StartWallpaper();
        break;
    case 1003:
        StopWallpaper();
        break;
    case 1004:
        OpenSettingsShell();
        break;
    case 1006:
        m_bAutorun = !m_bAutorun;
        // WriteAutorun returns without writing unless this is set.
        m_bAutorunChanged = true;
        WriteAutorun();
        break;
    case 1007:
        RestartProcess();
        break;
    case 1008:
        ToggleSoundsInWallpaper();
        break;
    case 1009:
        ToggleMusicInWallpaper();
        break;
    default:
        break;  // 0 (the menu dismissed) and unknown ids change nothing
    }
    return true;
}

void CScreensaverApp::StartWallpaperServices()
{
    if (m_pDesktopOutput && m_pDesktopOutput->IsInitialized())
        m_pDesktopOutput->ApplyOwnWallpaper();
    UpdateAutorun();
    AddTrayIcon();
    StartWallpaperWatch();
}

void CScreensaverApp::RestoreDesktopForExit()
{
    RemoveTrayIcon();
    ReleaseDesktopOutput();
}
