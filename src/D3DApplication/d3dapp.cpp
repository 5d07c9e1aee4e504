// The Direct3D 9 application base: construction, the hooks' base behaviour
// and destruction.
#include "D3DApplication/d3dapp.h"

#include "D3DApplication/RenderToDesktop.h"
#include "D3DApplication/d3dappState.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/DXUtil.h"
#include "Graphics/RenderStateManager.h"
#include <d3dx9shader.h>
#include <dwmapi.h>
#include <winnt.h>
#include <cstring>
#include <new>

#include <dxerr.h>
#include <mmsystem.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <regex>

// Supplies the parts of the application base that surround the frame loop: start-up from the
// command line, hooks that do nothing until overridden, release of device and windows, and the
// path that carries a rendered picture to the desktop. The constructor publishes the object in a
// global, through which the window procedure and the sleep helper reach it. For wallpaper output,
// InitWallpaperOutput must succeed before RenderWallpaperOutput can deliver frames, and
// ReleaseDesktopOutput puts the desktop back at the end. First-frame state lives outside the
// object, in AppProcessState, so tests can reset it separately.
CD3DApplication* g_pD3DApp = nullptr;
HINSTANCE g_hD3DAppInstance = nullptr;
void (*g_pfnCrashHook)() = nullptr;
void (*g_pfnCrashReportAcceptedHook)() = nullptr;

namespace {

// A decimal group of the testing-mode switch as a signed 32-bit number;
// false when it does not fit.
bool ParseTestNumber(const std::string& digits, INT* out)
{
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number. Values that fit 64 bits but not 32 fall to the second test: 3000000000
    // is above 2147483647 and gives false. The pattern admits digits alone, so no negative value
    // gets here.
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

// Member initialisers have already set the defaults, so the body changes just what the command
// line and the system decide. The global is stored first, which lets helpers that go through
// g_pD3DApp work during the rest of the construction.
CD3DApplication::CD3DApplication(std::string commandLine)
{
    g_pD3DApp = this;

    // regex_search finds the switch anywhere in the command line. "/TESTINGMODE=5,2,10" gives 5
    // shots, a first delay of 2 and an interval of 10; with fewer than three numbers nothing
    // matches and testing mode stays off without a warning.
    static const std::regex kTestingMode("/TESTINGMODE=(\\d+),(\\d+),(\\d+)");
    std::smatch match;
    if (std::regex_search(commandLine, match, kTestingMode)) {
        // The numbers go to locals first, so one that does not fit leaves the mode and its three
        // fields at their defaults instead of half set.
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
    // OpenEventA returns null when no event of that name exists, so a null field means there is no
    // manager to signal. EVENT_MODIFY_STATE is the right needed to set or reset an event.
    m_hMonitorPowerTimerStartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold screensaver manager event restart timer");
    // Opened with SYNCHRONIZE alone: this process can wait on the event but cannot signal it.
    m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Fernwold screensaver manager event monitor power off");
    m_hPowerNotify = nullptr;
    m_hMonitorDevice = nullptr;
    m_bMonitorOn = true;
}

// Frees what the object still owns but not the device or Direct3D, which Cleanup3D or
// ReleaseWindowAndDevice release. Pointers and handles are cleared as they go.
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
    // Two values mean that there is nothing to close: null, set by the constructor, and
    // INVALID_HANDLE_VALUE, which CreateFile returns on failure. Only a value other than these
    // reaches CloseHandle.
    if (m_hMonitorDevice != INVALID_HANDLE_VALUE) {
        if (m_hMonitorDevice)
            CloseHandle(m_hMonitorDevice);
        m_hMonitorDevice = INVALID_HANDLE_VALUE;
    }
    // The pointer either aliases the member m_d3dpp or owns a heap array. Applying delete[] to the
    // member would corrupt the heap, hence the comparison; a null pointer passes through delete[]
    // without effect.
    if (m_pPresentParameterList != &m_d3dpp)
        delete[] m_pPresentParameterList;
    m_pPresentParameterList = nullptr;
    m_strScreenName.clear();
    m_pAnalytics.reset();
    m_pApplicationTimer.reset();
    // The frame timer is the process-wide one (GetGlobalTimer keeps it for
    // whoever asks next), so it is not freed here.
    m_pFrameTimer = nullptr;
    if (m_pOverlayPixelShader) {
        m_pOverlayPixelShader->Release();
        m_pOverlayPixelShader = nullptr;
    }
    if (m_pLockableTexture) {
        m_pLockableTexture->Release();
        m_pLockableTexture = nullptr;
    }
    if (m_pOverlayTargetTexture) {
        // Gives back the reference taken by AddRef in InitWallpaperOutput. The texture may delete
        // itself here, so the pointer must not be used afterwards.
        DropReference(m_pOverlayTargetTexture);
        m_pOverlayTargetTexture = nullptr;
    }
    m_pDesktopOutput.reset();
    if (m_pWallpaperRenderTexture) {
        DropReference(m_pWallpaperRenderTexture);
        m_pWallpaperRenderTexture = nullptr;
    }
    // The global is cleared only if it still names this object. From then on StaticWndProc hands
    // messages to DefWindowProcA instead of calling into a destroyed object.
    if (g_pD3DApp == this)
        g_pD3DApp = nullptr;
}

// --- hooks: the base behaviour --------------------------------------------------

void CD3DApplication::PostRender() {}
// The base hooks report success, so a derived class overrides just the steps it needs and the
// callers' failure checks pass for the rest.
HRESULT CD3DApplication::PrepareDevice() { return S_OK; }
// Accepts whatever candidate it is asked about; a derived class narrows the choice by returning a
// failure code.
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
// Returns the caller's own pointer, not a copy, so the result lives as long as the argument does.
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
    // Both flags go down before anything is released, so code that tests them no longer takes the
    // device for usable while the hooks below run.
    m_bActive = FALSE;
    m_bReady = FALSE;
    if (m_pd3dDevice) {
        // Invalidate comes before delete, and both before the reset: Direct3D 9 refuses Reset
        // while resources in the default pool are still alive. The hooks' results are ignored so
        // that the teardown goes on.
        InvalidateDeviceObjects();
        DeleteDeviceObjects();
        // The pointer is tested again because the hooks run derived code, which can reach this
        // public member and clear it.
        if (m_pd3dDevice && m_bResetDeviceOnExit)
            m_pd3dDevice->Reset(&m_d3dpp);
        ShowWindow(m_hWnd, SW_HIDE);
        UpdateWindow(m_hWnd);
        LogPrint(&g_MainLog, "Release m_pd3dDevice\n");
        // The additional swap chains belong to the device and hold references on it, so they go
        // before the device's own reference.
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
    // FinalCleanup runs even when no device exists, and also on a repeated call, so an override
    // must tolerate both. Its result is the one returned.
    return FinalCleanup();
}

// Unlike Cleanup3D this calls no scene hooks, so the derived class must have dropped its device
// objects before. If Cleanup3D has already run, the device pointers are null and just the window
// work is left.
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
    // IsWindow guards against a handle whose window has already gone, for example because its
    // parent was destroyed.
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    // The other monitors' windows are the base's too.
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        // Taken by reference so that clearing it below empties the slot in m_Monitors itself. The
        // main window may be listed there too; it is skipped because it was dealt with above.
        HWND& window = m_Monitors[i].hWnd;
        if (window && window != m_hWnd && IsWindow(window))
            DestroyWindow(window);
        window = nullptr;
    }
}

// --- wallpaper output ------------------------------------------------------------

void CD3DApplication::FindDesktopHostWindow()
{
    // Zeroed first, so if RtlGetVersion cannot be found the version reads as 0.0 build 0 and the
    // oldest layout is assumed. RtlGetVersion is asked because GetVersionEx reports a lower
    // version to programs whose manifest does not name the newer system.
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
        using GetVersionProc = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
        if (auto get = reinterpret_cast<GetVersionProc>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
            get(&version);
    }
    // The limit itself counts as newer: build 26100 gives true, 22631 gives false.
    m_bNewerDesktopLayout = version.dwBuildNumber >= 26100;

    HWND progman = FindWindowA("Progman", "Program Manager");
    if (!progman)
        return;
    // Each of the two messages waits at most 1000 ms, so a shell that hangs delays the start by
    // about two seconds instead of blocking it. The answers are not looked at.
    DWORD_PTR result = 0;
    SendMessageTimeoutA(progman, 0x52C, 13, 0, SMTO_NORMAL, 1000, &result);
    SendMessageTimeoutA(progman, 0x52C, 13, 1, SMTO_NORMAL, 1000, &result);
    if (m_bNewerDesktopLayout) {
        m_hDesktopHostWindow = progman;
        return;
    }

    // The view's "WorkerW" is followed by the one that lies behind the icons.
    HWND worker = nullptr, candidate = nullptr, view = nullptr;
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
    // 0xFFFFFFF0 to 0x10 gives 32 ms.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000) {
        SleepPrecise(10);
        // Passing the previous window continues the search behind it. After the last "WorkerW" the
        // result is null, and the next pass starts again from the top, so windows the shell
        // creates meanwhile are found too.
        worker = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
        candidate = worker;
        if (!worker)
            continue;
        view = FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr);
        if (view) {
            // The search ends early only when the window holding the icon view has another
            // "WorkerW" behind it; otherwise it goes on until the five seconds are over.
            if (HWND next = FindWindowExA(nullptr, worker, "WorkerW", nullptr)) {
                candidate = next;
                break;
            }
        }
    }
    // Without the icon view there is no host to choose, and m_hDesktopHostWindow keeps its earlier
    // value.
    if (!view)
        return;
    // Windows 8 and later host the output in that window; earlier systems in
    // "Progman" with the window hidden.
    const bool eightOrLater = version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
    // Windows 8 is version 6.2: 6.1 takes the "Progman" branch, while 6.2 and 10.0 take the found
    // window.
    if (eightOrLater) {
        m_hDesktopHostWindow = candidate;
    } else {
        ShowWindow(candidate, SW_HIDE);
        m_hDesktopHostWindow = progman;
    }
}

// Needs a live device and a filled m_d3dsdBackBuffer, whose size the textures and the overlay
// take. The wallpaper texture, the lockable texture and the desktop overlay are required, and
// failing one clears m_bOutputActive again. The overlay texture and its shader are optional:
// without them S_OK is still returned and RenderWallpaperOutput skips the shader pass.
HRESULT CD3DApplication::InitWallpaperOutput()
{
    m_bOutputActive = true;
    D3DSURFACE_DESC& back = m_d3dsdBackBuffer;
    const UINT width = back.Width, height = back.Height;

    if (!m_pWallpaperRenderTexture) {
        m_pWallpaperRenderTexture =
            new (std::nothrow) CManagedTexture(width, height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        if (!m_pWallpaperRenderTexture) {
            m_bOutputActive = false;
            LogPrint(&g_MainLog, "Failed to create render target texture: %s\n", DXGetErrorStringA(E_OUTOFMEMORY));
            return E_FAIL;
        }
        // Takes the reference this object holds. It happens once per texture, since a later call
        // finds the pointer set and keeps the texture.
        m_pWallpaperRenderTexture->AddRef();
    }
    if (m_pLockableTexture) {
        m_pLockableTexture->Release();
        m_pLockableTexture = nullptr;
    }
    // GetRenderTargetData copies only into a system-memory surface of the same size and format as
    // its source, hence this pool and a format equal to that of the render targets.
    HRESULT hr = m_pd3dDevice->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                             &m_pLockableTexture, nullptr);
    if (FAILED(hr)) {
        m_bOutputActive = false;
        LogPrint(&g_MainLog, "Failed to create wallpaper lockable texture: %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    // A failed allocation is no error here: the null pointer turns the shader path off.
    if (!m_pOverlayTargetTexture) {
        m_pOverlayTargetTexture =
            new (std::nothrow) CManagedTexture(width, height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        if (m_pOverlayTargetTexture)
            m_pOverlayTargetTexture->AddRef();
    }

    m_pDesktopOutput = std::make_unique<RenderToDesktop>();
    // The key is handed over before SaveDesktopState, so the output object knows it by the time it
    // saves the desktop.
    if (!m_strDesktopRecoveryKey.empty())
        m_pDesktopOutput->SetRecoveryKey(HKEY_LOCAL_MACHINE, m_strDesktopRecoveryKey);
    // Composition is switched off only if it is on now. ReleaseDesktopOutput makes the opposite
    // test at the end of the run.
    BOOL composition = FALSE;
    if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition)
        SwitchComposition(false);
    m_pDesktopOutput->SaveDesktopState();
    hr = m_pDesktopOutput->InitOverlay(int(width), int(height));
    if (FAILED(hr)) {
        m_bOutputActive = false;
        LogPrint(&g_MainLog, "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(hr));
        return hr;
    }

    if (m_pOverlayPixelShader) {
        m_pOverlayPixelShader->Release();
        m_pOverlayPixelShader = nullptr;
    }
    if (m_pOverlayTargetTexture) {
        LPD3DXBUFFER code = nullptr, errors = nullptr;
        // A loose "Overlay.psh" in the current directory wins over the one in the program's
        // resources, so the shader can be changed without a rebuild.
        hr = D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &code, &errors);
        if (FAILED(hr)) {
            if (errors) {
                // The second attempt writes to the same pointer, so the first attempt's messages
                // must be released here or they would leak.
                errors->Release();
                errors = nullptr;
            }
            hr = D3DXAssembleShaderFromResourceA(nullptr, "Overlay.psh", nullptr, nullptr, 0, &code, &errors);
            if (FAILED(hr) && errors)
                LogPrint(&g_MainLog, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
        }
        if (code) {
            if (FAILED(m_pd3dDevice->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                                       &m_pOverlayPixelShader))) {
                m_pOverlayPixelShader = nullptr;
                LogPrint(&g_MainLog, "Failed to create pixel shader.\n");
            }
            code->Release();
        } else {
            LogPrint(&g_MainLog, "Failed to assemble overlay shader.\n");
            LogPrint(&g_MainLog, "%s\n", errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        }
        // Released last, because the log lines above print straight from this buffer.
        if (errors)
            errors->Release();
        // The renderer expects YUV only if the shader exists. Without it RenderWallpaperOutput
        // hands over the current render target's pixels as they are.
        if (m_pOverlayPixelShader && m_pDesktopOutput->GetActiveRenderer())
            m_pDesktopOutput->GetActiveRenderer()->SetInputIsYuv(true);
    }
    return S_OK;
}

// Draws the wallpaper texture through the overlay shader into the overlay texture, copies the
// current render target to system memory, passes the pixels to the desktop renderer and binds the
// wallpaper texture again for the next scene. Without the shader the first and last steps drop
// out.
HRESULT CD3DApplication::RenderWallpaperOutput()
{
    // The first failure is logged and later ones just return their code, since this runs per frame
    // and a lasting fault would flood the log. The flag is not cleared here, so a different later
    // error stays silent too.
    auto fail = [this](HRESULT hr, const char* message) {
        if (!m_bRenderErrorReported) {
            m_bRenderErrorReported = true;
            LogPrint(&g_MainLog, "%s", message);
        }
        return hr;
    };
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (FAILED(hr))
        return fail(hr, "Wallpaper render error: failed to test cooperative level.\n");
    if (!m_pDesktopOutput || !m_pDesktopOutput->IsInitialized())
        return fail(E_FAIL, "Wallpaper render error: render to desktop is not initialized.\n");

    // Every surface taken is released on every path.
    struct Held {
        IDirect3DSurface9* s = nullptr;
        ~Held()
        {
            if (s)
                s->Release();
        }
    } lockable, overlayTarget, depth, target, wallpaperLevel;

    // With no texture, hr still holds the success of the test above, so E_FAIL stands in for it;
    // otherwise the caller would be told the frame went well.
    if (!m_pLockableTexture || FAILED(hr = m_pLockableTexture->GetSurfaceLevel(0, &lockable.s)))
        return fail(FAILED(hr) ? hr : E_FAIL, "Wallpaper render error: failed to lock wallpaper lockable texture.\n");

    // Decided once, so the render target is put back at the end exactly when it was replaced here.
    const bool shaderPath = m_pOverlayTargetTexture && m_pOverlayPixelShader;
    if (shaderPath) {
        IDirect3DTexture9* overlayTexture = m_pOverlayTargetTexture->GetTexture();
        if (!overlayTexture || FAILED(hr = overlayTexture->GetSurfaceLevel(0, &overlayTarget.s)))
            return fail(FAILED(hr) ? hr : E_FAIL, "Wallpaper render error: filed to get overlay render target surface.\n");
        // The surface is kept until the end of the function because it is bound again together
        // with the wallpaper texture.
        if (FAILED(hr = m_pd3dDevice->GetDepthStencilSurface(&depth.s)))
            return fail(hr, "Wallpaper render error: failed to get depth stencil surface.\n");
        if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, overlayTarget.s)) ||
            FAILED(hr = m_pd3dDevice->SetDepthStencilSurface(depth.s)))
            return fail(hr, "Wallpaper render error: failed to set render target or set depth stencil surface.\n");
        // The push is matched by the pop after the scene, even if BeginScene fails, so the state
        // stack stays balanced.
        CRenderStateManager* states = CRenderStateManager::Instance();
        states->PushStates();
        if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
            m_pd3dDevice->SetPixelShader(m_pOverlayPixelShader);
            DXUtil::DrwaRect(m_pd3dDevice, m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height,
                             m_pWallpaperRenderTexture ? m_pWallpaperRenderTexture->GetTexture() : nullptr);
            m_pd3dDevice->SetPixelShader(nullptr);
            m_pd3dDevice->EndScene();
        }
        states->PopStates();
    }

    // Asks the device instead of assuming a surface: after the shader pass this is the overlay
    // texture, otherwise whatever target the scene was drawn to.
    if (FAILED(hr = m_pd3dDevice->GetRenderTarget(0, &target.s)))
        return fail(hr, "Wallpaper render error: failed to get render target.\n");
    if (FAILED(hr = m_pd3dDevice->GetRenderTargetData(target.s, lockable.s)))
        return fail(hr, "Wallpaper render error: failed to get render target data.\n");

    D3DLOCKED_RECT locked{};
    if (FAILED(hr = lockable.s->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return fail(hr, "Wallpaper render error: failed to lock rect.\n");
    DesktopRenderer* renderer = m_pDesktopOutput->GetActiveRenderer();
    if (renderer && m_pDesktopOutput->IsInitialized()) {
        // The renderer reads rows tightly packed.
        const UINT width = m_d3dsdBackBuffer.Width, height = m_d3dsdBackBuffer.Height;
        // A pixel takes 4 bytes, so a width of 1366 needs 5464 bytes per row. If the driver
        // reports that pitch the locked memory is passed on directly; with a pitch of 5504 the 40
        // spare bytes per row would shear the picture.
        if (locked.Pitch == INT(width * 4)) {
            renderer->Render(locked.pBits);
        } else {
            // One 32-bit element holds one pixel. The vector is a member, so frames of unchanged
            // size reuse its memory.
            m_WallpaperFrame.resize(size_t(width) * height);
            for (UINT y = 0; y < height; ++y)
                std::memcpy(&m_WallpaperFrame[size_t(y) * width],
                            static_cast<const BYTE*>(locked.pBits) + size_t(y) * locked.Pitch, width * 4);
            renderer->Render(m_WallpaperFrame.data());
        }
    }
    lockable.s->UnlockRect();

    D3DAppProcessState& state = AppProcessState();
    // The colour key is applied once, and not on the frame that finds the pending flag set: that
    // frame merely clears the flag and the next one applies the key.
    if (!m_bColorKeyApplied && !state.firstOutputFramePending) {
        m_pDesktopOutput->ApplyColorKey();
        m_bColorKeyApplied = true;
    } else if (state.firstOutputFramePending) {
        state.firstOutputFramePending = false;
    }

    // The overlay texture is still bound here. Without this step the next scene would be drawn
    // into it and the wallpaper texture would keep its old picture.
    if (shaderPath) {
        IDirect3DTexture9* wallpaper = m_pWallpaperRenderTexture ? m_pWallpaperRenderTexture->GetTexture() : nullptr;
        if (!wallpaper || FAILED(hr = wallpaper->GetSurfaceLevel(0, &wallpaperLevel.s)))
            return fail(FAILED(hr) ? hr : E_FAIL,
                        "Wallpaper render error: failed to get wallpaper render texture surface.\n");
        if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, wallpaperLevel.s)) ||
            FAILED(hr = m_pd3dDevice->SetDepthStencilSurface(depth.s)))
            return fail(hr, "Wallpaper render error: failed to restore render target or depth stencil surface.\n");
    }
    return S_OK;
}

// The entry is looked up by its ordinal, 102, not by a name. If the library or the entry is
// missing the call does nothing, and the switch's own result is ignored, so callers cannot tell
// whether it took effect.
void CD3DApplication::SwitchComposition(bool on)
{
    using SwitchProc = HRESULT(WINAPI*)(UINT);
    HMODULE dwm = LoadLibraryA("dwmapi.dll");
    if (!dwm)
        return;
    if (auto enable = reinterpret_cast<SwitchProc>(reinterpret_cast<void*>(GetProcAddress(dwm, MAKEINTRESOURCEA(102)))))
        enable(on ? 1 : 0);
}

// The desktop is restored while the renderers still exist, and then they are released. The output
// object itself stays until the destructor or the next InitWallpaperOutput.
void CD3DApplication::ReleaseDesktopOutput()
{
    if (m_pDesktopOutput) {
        m_pDesktopOutput->RestoreDesktopState();
        m_pDesktopOutput->ReleaseRenderers();
    }
    BOOL composition = TRUE;
    if (SUCCEEDED(DwmIsCompositionEnabled(&composition)) && !composition)
        SwitchComposition(true);
}

void CD3DApplication::RefreshDesktop()
{
    if (HWND progman = FindWindowA("Progman", "Program Manager"))
        SendMessageA(progman, 0x52C, 13, 1);
}


// --- process-wide helpers ------------------------------------------------------------

LRESULT CALLBACK StaticWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Windows can deliver messages while no application object exists, for instance after its
    // destructor; these get the default handling.
    if (g_pD3DApp)
        return g_pD3DApp->HandleMessage(hWnd, msg, wParam, lParam);
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void (*g_pfnD3DAppSleep)(DWORD milliseconds) = nullptr;

void SleepPrecise(DWORD milliseconds)
{
    // Read once into a local because timeEndPeriod must receive the same value as the matching
    // timeBeginPeriod, even if m_uTimerResolution changes during the sleep.
    const UINT period = g_pD3DApp ? g_pD3DApp->m_uTimerResolution : 0;
    timeBeginPeriod(period);
    if (g_pfnD3DAppSleep)
        g_pfnD3DAppSleep(milliseconds);
    else
        Sleep(milliseconds);
    timeEndPeriod(period);
}

// Null and empty text give false, so a true result means there is at least one digit. "12" passes;
// "-1", "1.5" and "12 " do not.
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
    // Built on the first call, so it can be used from other static initialisers whatever their
    // order.
    static D3DAppProcessState state;
    return state;
}

void ResetD3DApplicationProcessState()
{
    // Assigns into the existing object instead of replacing it, so references obtained earlier
    // from AppProcessState remain valid and see the reset values.
    AppProcessState() = D3DAppProcessState();
    g_pfnD3DAppSleep = nullptr;
}

// std::exit does not return. It runs atexit handlers and destroys static objects, but not the
// local objects of the functions still on the stack, so whatever those hold must be released
// before.
void EndProcess(UINT code)
{
    std::exit(static_cast<int>(code));
}
