// The Direct3D 9 application base: construction, the hooks' base behaviour
// and destruction.
#include "D3DApplication/d3dapp.h"

#include "D3DApplication/RenderToDesktop.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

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
}

CD3DApplication::~CD3DApplication()
{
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

// --- operations that arrive with the next steps of the base -------------------

bool CD3DApplication::IsFrameDue() { return true; }
bool CD3DApplication::CanRender() { return !m_bWallpaperMode || m_bMonitorOn; }
void CD3DApplication::PollMonitorPower() {}
HRESULT CD3DApplication::Create(HINSTANCE instance)
{
    g_hD3DAppInstance = instance;
    return E_NOTIMPL;
}
INT CD3DApplication::Run() { return 0; }
INT CD3DApplication::RunTestingMode() { return 0; }
LRESULT CD3DApplication::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

// --- process-wide helpers ------------------------------------------------------------

LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (g_pD3DApp)
        return g_pD3DApp->HandleMessage(hWnd, msg, wParam, lParam);
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void SleepPrecise(DWORD milliseconds)
{
    const UINT period = g_pD3DApp ? g_pD3DApp->m_uTimerResolution : 0;
    timeBeginPeriod(period);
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

void ResetD3DApplicationProcessState() {}
