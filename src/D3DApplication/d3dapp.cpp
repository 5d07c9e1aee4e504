// The Direct3D 9 application base: construction, the hooks' base behaviour
// and destruction.
#include "D3DApplication/d3dapp.h"

#include "D3DApplication/RenderToDesktop.h"
#include "D3DApplication/d3dappState.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

#include <dxerr.h>
#include <mmsystem.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <regex>

CD3DApplication* g_pD3DApp = nullptr;
HINSTANCE g_hD3DAppInstance = nullptr;
void (*g_pfnCrashHook)() = nullptr;
void (*g_pfnCrashReportAcceptedHook)() = nullptr;

namespace {

// A decimal group of the testing-mode switch as a signed 32-bit number;
// false when it does not fit.
bool ParseTestNumber(const std::string& digits, INT* out)
{
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX)
        return false;
    *out = static_cast<INT>(value);
    return true;
}

// Drops one reference. Kept out of line: inlined into a caller that holds
// the derived pointer, the compiler mistakes the self-deletion through the
// second base for a delete at an offset.
[[gnu::noinline]] void DropReference(RefCounter* object)
{
    object->Release();
}

}  // namespace

CD3DApplication::CD3DApplication(std::string commandLine)
{
    g_pD3DApp = this;

    static const std::regex kTestingMode("/TESTINGMODE=(\\d+),(\\d+),(\\d+)");
    std::smatch match;
    if (std::regex_search(commandLine, match, kTestingMode)) {
        INT shots, first, interval;
        if (ParseTestNumber(match[1].str(), &shots) && ParseTestNumber(match[2].str(), &first) &&
            ParseTestNumber(match[3].str(), &interval)) {
            m_bTestingMode = true;
            m_nTestShotCount = shots;
            m_nTestFirstDelay = first;
            m_nTestInterval = interval;
        } else {
            LogPrint(&g_MainLog, "Warning: /TESTINGMODE= number out of range, switch ignored: %s\n",
                     match[0].str().c_str());
        }
    }
    // The fixed-step frame timer must be chosen before anything takes the timer.
    if (m_bTestingMode)
        EnableDebugTimer();
    m_pFrameTimer = GetGlobalTimer();
    m_pApplicationTimer = std::make_unique<CMultimediaTimer>();

    // The screensaver manager's events, when the manager runs.
    m_hMonitorPowerTimerStopEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold screensaver manager event stop timer");
    m_hMonitorPowerTimerStartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold screensaver manager event restart timer");
    m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Fernwold screensaver manager event monitor power off");
    m_hPowerNotify = nullptr;
    m_hMonitorDevice = nullptr;
    m_bMonitorOn = true;
}

CD3DApplication::~CD3DApplication()
{
    for (HANDLE* event : {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                          &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent})
        if (*event) {
            CloseHandle(*event);
            *event = nullptr;
        }
    if (m_hPowerNotify && UnregisterPowerSettingNotification(m_hPowerNotify))
        m_hPowerNotify = nullptr;
    if (m_hMonitorDevice != INVALID_HANDLE_VALUE) {
        if (m_hMonitorDevice)
            CloseHandle(m_hMonitorDevice);
        m_hMonitorDevice = INVALID_HANDLE_VALUE;
    }
    if (m_pPresentParameterList != &m_d3dpp)
        delete[] m_pPresentParameterList;
    m_pPresentParameterList = nullptr;
    m_strScreenName.clear();
    m_pAnalytics.reset();
    m_pApplicationTimer.reset();
    // The frame timer is the process-wide one (GetGlobalTimer keeps it for
    // whoever asks next), so it is not freed here.
    m_pFrameTimer = nullptr;
    if (m_pOverlayTargetTexture) {
        DropReference(m_pOverlayTargetTexture);
        m_pOverlayTargetTexture = nullptr;
    }
    m_pDesktopOutput.reset();
    if (m_pWallpaperRenderTexture) {
        DropReference(m_pWallpaperRenderTexture);
        m_pWallpaperRenderTexture = nullptr;
    }
    if (g_pD3DApp == this)
        g_pD3DApp = nullptr;
}

// --- hooks: the base behaviour --------------------------------------------------

void CD3DApplication::PostRender() {}
HRESULT CD3DApplication::PrepareDevice() { return S_OK; }
HRESULT CD3DApplication::AcceptDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
HRESULT CD3DApplication::Configure() { return S_OK; }
HRESULT CD3DApplication::InitDeviceObjects() { return S_OK; }
HRESULT CD3DApplication::RestoreDeviceObjects() { return S_OK; }
HRESULT CD3DApplication::UpdateFrame() { return S_OK; }
HRESULT CD3DApplication::Render() { return S_OK; }
HRESULT CD3DApplication::InvalidateDeviceObjects() { return S_OK; }
HRESULT CD3DApplication::DeleteDeviceObjects() { return S_OK; }
HRESULT CD3DApplication::FinalCleanup() { return S_OK; }
void CD3DApplication::OnIdle() {}
void CD3DApplication::SelectDisplayMode(DWORD) {}
const char* CD3DApplication::Translate(const char* text) { return text; }
void CD3DApplication::OnMonitorPower(bool) {}
void CD3DApplication::OnResume() {}
const char* CD3DApplication::GetAppName() { return "Undefined"; }
const char* CD3DApplication::GetProductKey() { return "Undefined"; }
const char* CD3DApplication::GetVersionString() { return "0.0.0"; }
const char* CD3DApplication::GetLanguage() { return "en"; }
const char* CD3DApplication::GetBuildHash() { return ""; }

// --- teardown -----------------------------------------------------------------

HRESULT CD3DApplication::Cleanup3D()
{
    // The teardown is always logged, whatever the line budget left.
    g_MainLog.SetLineLimit(-1);
    m_bActive = FALSE;
    m_bReady = FALSE;
    if (m_pd3dDevice) {
        InvalidateDeviceObjects();
        DeleteDeviceObjects();
        if (m_pd3dDevice && m_bResetDeviceOnExit)
            m_pd3dDevice->Reset(&m_d3dpp);
        ShowWindow(m_hWnd, SW_HIDE);
        UpdateWindow(m_hWnd);
        LogPrint(&g_MainLog, "Release m_pd3dDevice\n");
        ReleaseAdditionalSwapChains();
        if (m_pd3dDevice) {
            m_pd3dDevice->Release();
            m_pd3dDevice = nullptr;
        }
        LogPrint(&g_MainLog, "Release m_pD3D\n");
        if (m_pD3D) {
            m_pD3D->Release();
            m_pD3D = nullptr;
        }
    }
    LogPrint(&g_MainLog, "FinalCleanup\n");
    return FinalCleanup();
}

void CD3DApplication::ReleaseWindowAndDevice()
{
    if (m_pd3dDevice && m_bResetDeviceOnExit)
        m_pd3dDevice->Reset(m_pPresentParameterList);
    ShowWindow(m_hWnd, SW_HIDE);
    UpdateWindow(m_hWnd);
    if (m_bEmbeddedWindow) {
        // The desktop paints its background again.
        if (HWND progman = FindWindowA("Progman", "Program Manager"))
            SendMessageA(progman, 0x52C, 13, 1);
    }
    LogPrint(&g_MainLog, "Release m_pd3dDevice\n");
    ReleaseAdditionalSwapChains();
    if (m_pd3dDevice) {
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
    }
    LogPrint(&g_MainLog, "Release m_pD3D\n");
    if (m_pD3D) {
        m_pD3D->Release();
        m_pD3D = nullptr;
    }
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    // The other monitors' windows are the base's too.
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        HWND& window = m_Monitors[i].hWnd;
        if (window && window != m_hWnd && IsWindow(window))
            DestroyWindow(window);
        window = nullptr;
    }
}

// --- wallpaper output ------------------------------------------------------------
// This build has no output behind the desktop icons: the host search finds
// nothing and the overlay output reports itself absent, so wallpaper mode
// ends through the device set-up's failure path.

void CD3DApplication::FindDesktopHostWindow() {}

HRESULT CD3DApplication::InitWallpaperOutput()
{
    m_bOutputActive = true;
    m_pDesktopOutput.reset();
    m_bOutputActive = false;
    LogPrint(&g_MainLog, "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(E_FAIL));
    return E_FAIL;
}

HRESULT CD3DApplication::RenderWallpaperOutput()
{
    if (!m_pDesktopOutput || !m_pDesktopOutput->IsInitialized()) {
        if (!m_bRenderErrorReported) {
            m_bRenderErrorReported = true;
            LogPrint(&g_MainLog, "Wallpaper render error: render to desktop is not initialized.\n");
        }
        return E_FAIL;
    }
    return S_OK;
}

void CD3DApplication::RefreshDesktop()
{
    if (HWND progman = FindWindowA("Progman", "Program Manager"))
        SendMessageA(progman, 0x52C, 13, 1);
}


// --- process-wide helpers ------------------------------------------------------------

LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (g_pD3DApp)
        return g_pD3DApp->HandleMessage(hWnd, msg, wParam, lParam);
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void (*g_pfnD3DAppSleep)(DWORD milliseconds) = nullptr;

void SleepPrecise(DWORD milliseconds)
{
    const UINT period = g_pD3DApp ? g_pD3DApp->m_uTimerResolution : 0;
    timeBeginPeriod(period);
    if (g_pfnD3DAppSleep)
        g_pfnD3DAppSleep(milliseconds);
    else
        Sleep(milliseconds);
    timeEndPeriod(period);
}

bool IsAllDigits(const char* text)
{
    if (!text || !*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

D3DAppProcessState::D3DAppProcessState() = default;
D3DAppProcessState::~D3DAppProcessState() = default;
D3DAppProcessState& D3DAppProcessState::operator=(D3DAppProcessState&&) = default;

D3DAppProcessState& AppProcessState()
{
    static D3DAppProcessState state;
    return state;
}

void ResetD3DApplicationProcessState()
{
    AppProcessState() = D3DAppProcessState();
    g_pfnD3DAppSleep = nullptr;
}

void EndProcess(UINT code)
{
    std::exit(static_cast<int>(code));
}
