// The screensaver application's life: construction from the command line,
// Create (one instance per mode, log and banner, settings, then the base),
// Run and what follows the loop, the release of the device objects, the
// other instances, identity and language.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "D3DApplication/CrashReport.h"
#include "D3DApplication/NoticeList.h"
#include "D3DApplication/RenderToDesktop.h"
#include "Effects/EffectManager.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Languages.h"
#include "Utils/Log.h"
#include "Utils/LogLocation.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <platform_diagnostics.h>
#include <tlhelp32.h>
#include <w32_user.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The language tables are prepared once per process, by the first text.
bool g_bLanguagePrepared = false;

// Where the wallpaper keeps the user's desktop while it runs (for the lost-display handler).
std::string g_strDesktopRecoveryKey;

// A maker-key text value; false when it cannot be read.
bool ReadMakerValue(const char* name, std::string& out)
{
    // Emptied first so that a failed read cannot leave an earlier caller's text behind: the
    // constructor passes the same string for two different values.
    out.clear();
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, CScreensaverApp::kMakerKey, name, out, true));
}

std::string ProgramPath()
{
    // A result equal to the buffer size means the path was cut short, so it counts as a failure
    // just like 0, and the caller gets an empty string rather than half a path.
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// The canonical form of a path, for comparing program files.
std::string Canonical(const std::string& path)
{
    // Resolves symbolic links and relative parts, so that two spellings of one file compare equal.
    // A path that cannot be resolved is returned as it came.
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

const char* ArchitectureName()
{
    // Judged by pointer size, so it names the build that is running and not the machine: 8 bytes
    // give "x64", anything else "x86".
    return sizeof(void*) == 8 ? "x64" : "x86";
}

}  // namespace

CScreensaverApp::CScreensaverApp(std::string commandLine)
    : CD3DApplication(commandLine), m_AppTimer(1.0f, 0.0f, GetGlobalTimer())
{
    // Both flags are plain, case-sensitive substring searches; the mode has to be known first
    // because the frame limit and the registry reads below depend on it.
    m_bWallpaperMode = commandLine.find("/w") != std::string::npos;
    m_bAutorunRequested = commandLine.find("/a") != std::string::npos;

    m_dwCreationWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
    m_dwCreationHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
    if (m_bWallpaperMode)
        m_fFrameLimit = 25.0f;

    std::string value;
    // The frame rate display is opt-in: a missing value, or any text but exactly "1", disables it.
    // Wallpaper mode disables it without reading the registry.
    m_bFpsDisabled = m_bWallpaperMode || !ReadMakerValue("EnableShowFPS", value) || value != "1";
    // Unlike the value above, a missing "EnableVSync" leaves m_bVSync at its default; a value that
    // can be read turns it on for "1" and off for anything else.
    if (!m_bWallpaperMode && ReadMakerValue("EnableVSync", value))
        m_bVSync = value == "1";

    const std::string program = ProgramPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &handle);
    std::vector<uint8_t> record(size);
    void* fixed = nullptr;
    UINT length = 0;
    // Each call needs the result of the one before, so the chain stops at the first failure.
    // `fixed` ends up pointing into `record`, which must stay alive while `info` is used.
    if (size == 0 || !GetFileVersionInfoA(program.c_str(), handle, size, record.data()) ||
        !VerQueryValueA(record.data(), "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return;
    const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    // The high word is the major and the low word the minor number: 0x00020005 gives "2.5".
    m_strVersion = FormatString("%u.%u", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF);

    if (m_bWallpaperMode && m_bAutorunRequested) {
        m_bAutorun = true;
        m_bAutorunChanged = true;
        WriteAutorun();
    }
}

CScreensaverApp::~CScreensaverApp()
{
    // DeleteDeviceObjects took the scene, sounds and music player; a run
    // that never got a device may still hold a scene.
    delete m_pMainScene;
    // The loading handler is a static pointer shared by the sounds. It is cleared only if it still
    // names this object, so a handler registered by another one survives.
    m_pMainScene = nullptr;
    if (SoundObject::s_pLoadingProgressHandler == this)
        SoundObject::s_pLoadingProgressHandler = nullptr;
}

// The switches that only show a message or a report are handled before the mutex is touched, so
// they neither close nor wait for a running copy. The log is opened once the instance is ours, and
// the base's Create comes last because it needs the settings read here. A failure to become the
// only instance returns E_FAIL before any log or device exists.
HRESULT CScreensaverApp::Create(HINSTANCE instance)
{
    SetCrashCallbacks(m_strTitle);

    const std::string commandLine = GetCommandLineA();
    if (commandLine.find("/SHOWNORES") != std::string::npos) {
        const std::string text = TranslateText("Can't find the resource file! Please reinstall screensaver.");
        const std::string caption = TranslateText("Error!");
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
        ExitProcess(0);
    }
    if (commandLine.find("/SHOWEXCEPTION") != std::string::npos)
        ShowException();

    // One instance per mode: a second start tells the first to close.
    const char* mutexName = m_bWallpaperMode ? "Fernwold Animated Wallpaper mutex" : "Fernwold Screensaver mutex";
    const char* eventName = m_bWallpaperMode ? "Fernwold Animated Wallpaper event" : "Fernwold Screensaver event";
    // When the name is already taken this still returns a valid handle, but without ownership;
    // only GetLastError tells the cases apart, so no other call may come between the two.
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // The running copy polls this event in OnIdle and closes its window when it finds it set.
        if (HANDLE running = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName)) {
            SetEvent(running);
            CloseHandle(running);
        }
        // Waits at most one second, and less if the owner releases the mutex or its thread ends.
        // The result is not looked at: creating the mutex again below decides.
        WaitForSingleObject(m_hInstanceMutex, 1000);
        // A named mutex lives as long as any handle to it is open. Without this close our own
        // handle would keep the name alive and the next CreateMutexA would report that it exists
        // even after the other copy had gone.
        CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(m_hInstanceMutex);
            m_hInstanceMutex = nullptr;
            // The polite request did not work within the second, so the other copies are ended by
            // force.
            TerminateOtherInstances();
            bool free = false;
            // A terminated process may take a moment to give up its handles, so the name is tried
            // up to ten times, half a second apart: about five seconds at worst.
            for (int attempt = 0; attempt < 10 && !free; ++attempt) {
                m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
                free = m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS;
                if (!free) {
                    // Each unsuccessful handle is closed before the pause, for the same reason as
                    // above: it would itself hold the name for the next attempt.
                    if (m_hInstanceMutex)
                        CloseHandle(m_hInstanceMutex);
                    m_hInstanceMutex = nullptr;
                    SleepPrecise(500);
                }
            }
            if (!free)
                return E_FAIL;
        }
    }
    // Auto-reset and initially unset, so one signal is used up by the one wait in OnIdle that sees
    // it.
    m_hInstanceEvent = CreateEventA(nullptr, FALSE, FALSE, eventName);
    // The wallpaper creates the pause event, while a screensaver only opens and signals it. With
    // no wallpaper running the open fails and nothing happens.
    if (m_bWallpaperMode) {
        m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Fernwold Animated Wallpaper pause event");
    } else if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold Animated Wallpaper pause event")) {
        SetEvent(pause);
        CloseHandle(pause);
    }

    // Testing mode does not seed the generator here, which keeps rand() sequences repeatable from
    // run to run.
    if (!m_bTestingMode)
        srand(static_cast<unsigned>(time(nullptr)));

    SYSTEMTIME now{};
    GetLocalTime(&now);
    m_strWindowTitleText = (m_bWallpaperMode ? m_strWallpaperTitle : m_strTitle) + FormatString(" (c) %u", now.wYear);
    m_strWindowTitle = m_strWindowTitleText.c_str();

    std::string disableLogging, logsRootDir;
    ReadMakerValue("DisableLogging", disableLogging);
    // The directory is read only when logging is on; otherwise it stays empty. An empty path from
    // GetLogFilePath then means no log is opened, and is not taken for an error.
    if (disableLogging != "1")
        ReadMakerValue("LogsRootDir", logsRootDir);
    const std::string logPath = GetLogFilePath(disableLogging, logsRootDir, m_strName);
    if (!logPath.empty() && !g_MainLog.Open(logPath.c_str())) {
        // A "LogsRootDir" that cannot be written must not leave the run
        // without any log: the system directory's takes it, and says why.
        const std::string fallback = GetLogFilePath(disableLogging, "", m_strName);
        platform_diagnostics::Report("Can't open log file %s; logging to %s\n",
                                     platform_diagnostics::Escaped(logPath).c_str(),
                                     platform_diagnostics::Escaped(fallback).c_str());
        g_MainLog.Open(fallback.c_str());
    }

    LogPrint(&g_MainLog, "%s %s (%s %s)\n", (m_bWallpaperMode ? m_strWallpaperTitle : m_strTitle).c_str(),
             m_strVersion.c_str(), __DATE__, __TIME__);
    LogPrint(&g_MainLog, "Architecture: %s\n", ArchitectureName());
    LogPrint(&g_MainLog, "Build Hash: %s\n", GetBuildHash());

    // From here a crash leaves a dump and hands the report to a new copy.
    InstallCrashHandling(m_strTitle, m_strTitle.c_str(), m_strVersion.c_str(), GetBuildHash());

    m_TuningControl.LoadFromResource();

    std::string appPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, ScreensaverSettingsKey(m_strTitle), "AppPath", appPath, true);
    LogPrint(&g_MainLog, "Installation directory: %s\n", appPath.c_str());

    m_TuningControl.SetChangeHandler(this);
    ReadSettings();

    // "ShowBlackScreens" 0 asks for the picture on every monitor: the one
    // device over the adapter group that copies it there.
    m_dwMainAdapter = static_cast<DWORD>(m_Settings.Get("CurMonitor").GetInt());
    m_bMultiMonitorMode = m_Settings.Get("EnableMultiMonitorMode").GetInt();
    // Needs both settings: "ShowBlackScreens" 0 with multi-monitor mode on gives true, but 0 with
    // the mode off gives false.
    m_bMultihead = m_Settings.Get("ShowBlackScreens").GetInt() == 0 && m_bMultiMonitorMode;
    m_bAntialiasing = m_Settings.Get("EnableAntialiasing").GetInt() != 0;
    m_dwAntialiasingQuality = static_cast<DWORD>(m_Settings.Get("AntialiasingQualityLevel").GetInt());

    // Windows gives the same message number to every process that registers the same text, so the
    // string must match the sender's exactly.
    m_uReloadMessage = RegisterWindowMessageA("FernwoldReloadRegInfoMessage");
    if (m_Settings.Get("DisableMonitorSleep").GetInt() != 0)
        m_bDisableMonitorSleep = TRUE;
    // Only the parent process is looked at, so a wallpaper started by hand from Explorer is logged
    // as autorun and waits the five seconds too.
    if (m_bWallpaperMode && IsStartedByExplorer()) {
        LogPrint(&g_MainLog, "Autorun\n");
        SleepPrecise(5000);
    }
    if (m_bWallpaperMode) {
        // A run that was killed or crashed left the user's desktop changed.
        m_strDesktopRecoveryKey = ScreensaverSettingsKey(m_strTitle) + "\\SavedDesktop";
        // Has to come before this run saves the desktop itself, otherwise the leftover wallpaper
        // would be recorded as the user's own.
        RenderToDesktop::RestoreLeftoverState(HKEY_LOCAL_MACHINE, m_strDesktopRecoveryKey);
        // A lost display ends the process at once: the kept copy puts the desktop back.
        g_strDesktopRecoveryKey = m_strDesktopRecoveryKey;
        // The handler captures nothing, which is why the key is copied to a global: it can run
        // without reaching this object.
        W32SetDisplayLostHandler(
            [] { RenderToDesktop::RestoreLeftoverState(HKEY_LOCAL_MACHINE, g_strDesktopRecoveryKey); });
    }
    // Any success code of the base is turned into plain S_OK; failures pass through unchanged.
    const HRESULT hr = CD3DApplication::Create(instance);
    return FAILED(hr) ? hr : S_OK;
}

void CScreensaverApp::ShowException()
{
    // The log the crashed run wrote (its "LogsRootDir" included), the
    // user's language and settings for the dialog; never returns.
    ReadSettings();
    ShowExceptionReport(GetMainLogPath(m_strName), m_strTitle);
}

// The value returned is the one from the base's loop; nothing done afterwards changes it.
INT CScreensaverApp::Run()
{
    const INT result = CD3DApplication::Run();
    // Skipped for a screensaver, and for a wallpaper whose output is not active when the loop
    // ends.
    if (m_bWallpaperMode && m_bOutputActive) {
        WriteAutorun();
        RestoreDesktopForExit();
    }
    // Comes last because OpenSettingsProgram can block for up to a minute, and the desktop should
    // be back by then.
    if (m_bOpenSettingsOnExit)
        OpenSettingsProgram();
    return result;
}

// Starts the settings program from the system directory and, if it cannot be started, opens the
// HTML page named after the title in the Windows directory.
void CScreensaverApp::OpenSettingsProgram()
{
    char fileSystem[64] = {};
    bool ntfs = false;
    if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem)) {
        // The cast to unsigned char matters: toupper is undefined for negative values other than
        // EOF. If the volume query fails, `ntfs` stays false and the name with spaces is used.
        for (char* c = fileSystem; *c; ++c)
            *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        ntfs = std::strcmp(fileSystem, "NTFS") == 0;
    }
    // A title "My Saver" gives the candidates "My Saver.scr" and "My_Saver.scr".
    const std::string name = m_strTitle + ".scr";
    std::string underscored = name;
    for (char& c : underscored)
        if (c == ' ')
            c = '_';
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    std::string path = std::string(system) + "\\" + underscored;
    // The underscored file is chosen only if C: is NTFS and the file exists. The spaced name is
    // not checked, since a failing CreateProcessA leads to the HTML page anyway.
    if (!ntfs || !FileExists(path.c_str()))
        path = std::string(system) + "\\" + name;

    LogPrint(&g_MainLog, "Opening settings window: %s ... ", path.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        LogPrint(&g_MainLog, "succeeded\n");
        // Waits for the program's first thread, but no longer than 60 seconds. Closing the handles
        // does not end the program, which may go on running after this one.
        WaitForSingleObject(pi.hThread, 60000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return;
    }
    LogPrint(&g_MainLog, "failed (%u)\n", GetLastError());
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string page = std::string(windows) + "\\" + m_strTitle + ".html";
    ShellExecuteA(nullptr, "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Tears down from the users to what they use: music stops while the sound objects still exist,
// then scene, sounds, DirectSound and finally the shared managers. The statistics and changed
// settings are written before any of it is released.
HRESULT CScreensaverApp::DeleteDeviceObjects()
{
    if (m_pMusicPlayer)
        m_pMusicPlayer->Stop(false);
    if (m_nFramesRendered > 0 && m_AppTimer.GetTime() > m_fFirstFrameTime) {
        // For example, 300 frames over 12 seconds are logged as 25.0; a span that is not positive
        // logs 0.0 instead of dividing by it.
        const double seconds = m_pApplicationTimer->GetTime() - m_fFirstFrameTime;
        LogPrint(&g_MainLog, "\n");
        LogPrint(&g_MainLog, "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n",
                 seconds > 0 ? m_nFramesRendered / seconds : 0.0, m_fMinFPS, m_fMaxFPS);
        LogPrint(&g_MainLog, "\n");
    }
    const std::string key = ScreensaverSettingsKey(m_strTitle);
    // Written only if changed during the run, so an untouched setting is left as stored. The
    // number follows a "2: " prefix, so 1 is stored as "2: 1".
    if (m_bShowFPSChanged)
        WriteRegistryString(HKEY_LOCAL_MACHINE, key, "ShowFPS", FormatString("2: %u", m_nShowFPS), true);
    if (m_bWidescreenChanged)
        WriteRegistryString(HKEY_LOCAL_MACHINE, key, "WidescreenMode",
                            FormatString("2: %u", static_cast<unsigned>(m_bWidescreen)), true);

    LogPrint(&g_MainLog, "Deleting resources...\n");
    ReleaseSceneResources();
    LogPrint(&g_MainLog, "Delete m_pMainScene\n");
    delete m_pMainScene;
    // Cleared because the destructor deletes this pointer again; on null that does nothing.
    m_pMainScene = nullptr;
    LogPrint(&g_MainLog, "Delete sounds\n");
    ReleaseSounds();
    LogPrint(&g_MainLog, "Releasing DirectSound\n");
    ReleaseDirectSound();

    LogPrint(&g_MainLog, "Releasing managers\n");
    CVertexBufferManager::Set(nullptr);
    CIndexBufferManager::Set(nullptr);
    EffectManager::DestroyInstance();
    // The debug overlay's font texture and text buffers belong to this
    // device; the next device's objects make a new overlay.
    DeleteDebugInfo();
    // So is the loading screen's logo: left in place it would keep the
    // device alive past its last Release. The next device's loading screen
    // starts over.
    ResetLoadingScreenState();
    CRenderStateManager::Instance()->NotifyLostDevice();

    LogPrint(&g_MainLog, "Deleting resources completed\n");
    // Iterates over the addresses so that the members themselves become null, which makes OnIdle
    // skip its event check. m_hInstanceMutex is not in the list, so the instance name stays taken
    // past this point.
    for (HANDLE* h : {&m_hInstanceEvent, &m_hPauseEvent, &m_hWallpaperNotifyEvent}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
    if (m_hDesktopKey) {
        RegCloseKey(m_hDesktopKey);
        m_hDesktopKey = nullptr;
    }
    return S_OK;
}

// Accepts whatever device is offered: capabilities, behaviour and format are ignored.
HRESULT CScreensaverApp::AcceptDevice(D3DCAPS9*, DWORD, D3DFORMAT)
{
    return S_OK;
}

HRESULT CScreensaverApp::InvalidateDeviceObjects()
{
    return S_OK;
}

HRESULT CScreensaverApp::FinalCleanup()
{
    return S_OK;
}

void CScreensaverApp::OnMonitorPower(bool) {}

void CScreensaverApp::OnResume() {}

void CScreensaverApp::StartAmbientSounds() {}

void CScreensaverApp::DrawLoadingExtras() {}

// Create registers this object as the tuning control's change handler; this body lets the changes
// pass without effect.
void CScreensaverApp::OnValueChanged(const std::string&, float&) {}

// The message is posted, not sent, so this returns before the window has handled it.
void CScreensaverApp::CloseWindow()
{
    m_bActive = FALSE;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::OnIdle()
{
    // Another start of the same mode asks this one to end.
    if (m_hInstanceEvent && WaitForSingleObject(m_hInstanceEvent, 0) == WAIT_OBJECT_0) {
        // The wait has a zero timeout, so idling never blocks, and it resets the event: one
        // request leads to one WM_CLOSE.
        m_bActive = FALSE;
        PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    }
    if (m_bWallpaperMode)
        PollScreensaverPause();
}

// Finds this process's parent id and the first explorer.exe in a single pass. The two may be
// listed in either order, so the loop runs until both are found or the list ends.
bool CScreensaverApp::IsStartedByExplorer()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0, explorer = 0;
    bool haveParent = false, haveExplorer = false;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok && !(haveParent && haveExplorer);
         ok = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            haveParent = true;
        }
        if (!haveExplorer && _stricmp(entry.szExeFile, "explorer.exe") == 0) {
            explorer = entry.th32ProcessID;
            haveExplorer = true;
        }
    }
    CloseHandle(snapshot);
    // Both flags are needed: without them two ids left at 0 would compare equal and report a start
    // by Explorer.
    return haveParent && haveExplorer && parent == explorer;
}

void CScreensaverApp::TerminateOtherInstances()
{
    // Only copies of this very program file: other programs whose names
    // merely look alike are left alone.
    const std::string self = Canonical(ProgramPath());
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            continue;
        // Asks only for the rights to read the image path and to terminate. Processes that refuse
        // them are skipped.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     entry.th32ProcessID);
        if (!process)
            continue;
        char image[MAX_PATH * 4];
        // In and out: the buffer's size going in, the path's length coming back, so it has to be
        // set afresh for each process.
        DWORD size = sizeof image;
        // A process whose path cannot be read is left alone. Termination may complete after the
        // call returns, hence the retries in Create.
        if (QueryFullProcessImageNameA(process, 0, image, &size) && Canonical(image) == self)
            TerminateProcess(process, 9);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

// The pointer refers to the member string and is good only until that string changes or the object
// goes; the next two getters work the same way.
const char* CScreensaverApp::GetAppName()
{
    return m_strName.c_str();
}

const char* CScreensaverApp::GetProductKey()
{
    return m_strKey.c_str();
}

const char* CScreensaverApp::GetVersionString()
{
    return m_strVersion.c_str();
}

const char* CScreensaverApp::GetBuildHash()
{
    // Read from the program's resources on first use and kept. If the resource is missing the
    // string stays empty, so callers get "" and the next call looks again.
    if (m_strBuildHash.empty()) {
        HRSRC resource = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
        HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
        const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        // Resource data need not end in a zero byte, so the length is bounded by the resource's
        // size.
        if (text)
            m_strBuildHash.assign(text, strnlen(text, SizeofResource(nullptr, resource)));
    }
    return m_strBuildHash.c_str();
}

// Only the exact stored texts count: "3: fr" gives "fr", while "fr" alone, another language or an
// unreadable value gives "en". The results are literals, so the pointer stays valid.
const char* CScreensaverApp::GetLanguage()
{
    std::string value;
    const std::string key = ScreensaverSettingsKey(m_strTitle);
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "Language", value, true))) {
        if (value == "3: de")
            return "de";
        if (value == "3: fr")
            return "fr";
        if (value == "3: ru")
            return "ru";
    }
    return "en";
}

std::string CScreensaverApp::TranslateText(const std::string& text)
{
    // GetLanguage reads the registry itself, so this works before ReadSettings, as the
    // missing-resource message in Create requires. A language changed later is not picked up until
    // the flag is reset.
    if (!g_bLanguagePrepared) {
        Languages::SetLanguage(GetLanguage());
        Languages::SetTextBlock("Screensaver");
        g_bLanguagePrepared = true;
    }
    return ::Translate(text);
}

// Stores the result in m_Translations so that the returned pointer outlives the call, which the
// temporary string from TranslateText would not. Null gives an empty string.
const char* CScreensaverApp::Translate(const char* text)
{
    if (!text)
        return "";
    // One lookup both finds and inserts; only a text asked for the first time goes through
    // TranslateText.
    auto [it, added] = m_Translations.try_emplace(text);
    if (added)
        it->second = TranslateText(text);
    return it->second.c_str();
}

void ResetScreensaverAppProcessState()
{
    // Makes the next TranslateText read the language and choose the text block again.
    g_bLanguagePrepared = false;
    ResetScreensaverDrawingState();
}
