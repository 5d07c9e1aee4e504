// The idle loop: window messages first; in the idle time one frame is
// rendered right after the previous presentation and presented once the
// frame limit makes it due. Also the fade-in over the first frames, the copy
// of the picture to the other monitors and testing mode's fixed steps.
#include "D3DApplication/Screenshot.h"
#include "D3DApplication/d3dapp.h"
#include "D3DApplication/d3dappState.h"
#include "D3DApplication/RenderToDesktop.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/Timer.h"

#include <dxerr.h>
#include <mmsystem.h>

#include <cmath>
#include <exception>

// Takes one message per pass and does idle work only when the queue is empty. A frame is rendered
// in the pass after a presentation and then waits, finished, until IsFrameDue lets it out, so the
// rendering time falls inside the frame period. Testing mode replaces the loop altogether.
INT CD3DApplication::Run()
{
    if (m_bTestingMode)
        return RunTestingMode();
    D3DAppProcessState& state = AppProcessState();
    MSG msg{};
    msg.message = WM_NULL;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    while (msg.message != WM_QUIT) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            OnIdle();
            PollMonitorPower();
            KeepUsageReportsAlive();
            if (m_bActive && m_bReady) {
                // Rendering is tied to the last pass having presented; otherwise each waiting pass
                // would render the scene again. On failure m_bActive is cleared first, because the
                // posted WM_CLOSE is handled in a later pass and nothing should be rendered before
                // it.
                if (state.renderedLastPass && FAILED(Render3D())) {
                    m_bActive = FALSE;
                    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
                }
                // The order matters: IsFrameDue uses up the period when it returns true, and
                // CanRender with its system query is asked only then. A due frame that CanRender
                // refuses is skipped until the next period.
                if (IsFrameDue() && CanRender()) {
                    Present3D();
                    state.renderedLastPass = true;
                } else {
                    // Gives the processor away in steps of one millisecond while waiting for the
                    // frame to become due.
                    SleepPrecise(1);
                    state.renderedLastPass = false;
                }
                if (m_nMonitorPowerOffTimeout != 0)
                    MonitorCountdownStep();
            } else {
                SleepPrecise(100);
            }
            // Stands outside the active branch so that the system sleep countdown goes on after
            // the monitor has been switched off and m_bActive cleared.
            if (m_nSystemSleepTimeout != 0)
                SleepCountdownStep();
        }
        // Slows the whole loop while the monitor is off, message passes included, so waking up on
        // input can lag by about half a second.
        if (m_bMonitorOff)
            SleepPrecise(500);
    }
    return static_cast<INT>(msg.wParam);
}

// Returning true has a side effect: the clock is set back to the unused remainder. At a limit of
// 50 the period is 20 ms; a call at 47 ms returns true, drops the one missed period and sets the
// clock to 7 ms, so the next frame is due 13 ms later. Call it once per decision.
bool CD3DApplication::IsFrameDue()
{
    D3DAppProcessState& state = AppProcessState();
    if (!state.pacingClock)
        state.pacingClock = std::make_unique<CMultimediaTimer>();
    const double period = 1.0 / m_fFrameLimit;
    const double t = state.pacingClock->GetTime();
    // The clock keeps its base as a float: a microsecond of slack keeps that
    // rounding from moving a due frame to the next millisecond.
    if (t + 1e-6 < period)
        return false;
    // The grid goes on: the used part of a period is carried, whole missed
    // periods are dropped (a remainder within the slack of a whole period
    // is none).
    double used = std::fmod(t, period);
    // Worked case: at 19.9995 ms of a 20 ms period the slack lets the frame through, but fmod
    // returns 19.9995 ms. Carried over, that would make the next frame due at once.
    if (period - used < 1e-6)
        used = 0;
    state.pacingClock->SetTime(static_cast<float>(used));
    return true;
}

// Holds frames back in wallpaper mode alone, while the monitor is off or a screensaver runs. If
// the system cannot answer the screensaver query, the frame is allowed.
bool CD3DApplication::CanRender()
{
    if (!m_bWallpaperMode)
        return true;
    if (!m_bMonitorOn)
        return false;
    BOOL running = FALSE;
    if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0))
        return true;
    return !running;
}

// Produces one finished frame without presenting it: device check, update, scene, fade overlay,
// PostRender, counters. A lost device yields S_OK, because Run closes the application on any
// failure code.
HRESULT CD3DApplication::Render3D()
{
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (FAILED(hr)) {
        // A lost device cannot be reset yet. The pass is given up after a short wait, and a later
        // pass restores the objects once the state has changed to D3DERR_DEVICENOTRESET.
        if (hr == D3DERR_DEVICELOST) {
            m_pFrameTimer->Pause();
            SleepPrecise(100);
            return S_OK;
        }
        if (hr == D3DERR_DEVICENOTRESET) {
            RestoreDeviceObjects();
            return S_OK;
        }
        LogPrint(&g_MainLog, "TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    m_pFrameTimer->Update();
    // m_bStepOneFrame lets a single update through while m_bUpdateFrames is off. It is cleared
    // only after UpdateFrame has succeeded.
    if (m_bUpdateFrames || m_bStepOneFrame) {
        hr = UpdateFrame();
        if (FAILED(hr))
            return hr;
        m_bStepOneFrame = FALSE;
    }
    if (m_bWallpaperMode && m_bOutputActive && m_pDesktopOutput) {
        // The overlay output renders into its texture, not the back buffer.
        IDirect3DTexture9* texture = m_pWallpaperRenderTexture ? m_pWallpaperRenderTexture->GetTexture() : nullptr;
        IDirect3DSurface9* level = nullptr;
        hr = texture ? texture->GetSurfaceLevel(0, &level) : E_FAIL;
        if (SUCCEEDED(hr)) {
            hr = m_pd3dDevice->SetRenderTarget(0, level);
            // GetSurfaceLevel added a reference; the device holds its own for the current render
            // target, so this one can go right away.
            level->Release();
        }
        IDirect3DSurface9* depth = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = m_pd3dDevice->GetDepthStencilSurface(&depth))) {
            hr = m_pd3dDevice->SetDepthStencilSurface(depth);
            depth->Release();
        }
        if (FAILED(hr)) {
            // Turns the overlay path off for later frames too: this block is skipped from then on,
            // and Present3D goes back to the ordinary presentation.
            m_bOutputActive = false;
            LogPrint(&g_MainLog, "Failed to set render target: %s\n", DXGetErrorStringA(hr));
        }
    }
    hr = Render();
    if (FAILED(hr))
        return hr;

    // At this point the overlay's alpha is down to one step of 255, so ending the fade here makes
    // no visible jump.
    constexpr float kFadeDone = 254.0f / 255.0f;
    if (m_fFade < kFadeDone) {
        // The overlay is the complement of the fade: at m_fFade 0.25 its alpha is 0.75, which the
        // splash quad receives as the byte 191.
        m_OverlayColor.a = 1.0f - m_fFade;
        if (m_pSplash && m_pSplash->IsCreated()) {
            D3DVIEWPORT9 viewport{};
            m_pd3dDevice->GetViewport(&viewport);
            m_pd3dDevice->BeginScene();
            if (!m_pSplash->GetTexture())
                m_pSplash->CreateRenderTarget();
            // The last loading frame sits 1:1 at the texture's top left; a
            // target rounded up to a power of two is drawn at its own size
            // so that the frame is not squeezed into the viewport.
            RECT r{0, 0, LONG(viewport.Width), LONG(viewport.Height)};
            D3DSURFACE_DESC level{};
            if (m_pSplash->GetTexture() && SUCCEEDED(m_pSplash->GetTexture()->GetLevelDesc(0, &level)))
                r = RECT{0, 0, LONG(level.Width), LONG(level.Height)};
            DXUtil::DrawTexturedQuadBlended(m_pd3dDevice, r, m_pSplash->GetTexture(),
                                            BYTE(int(m_OverlayColor.a * 255)), false, true, 0xFFFFFFFF);
            m_pd3dDevice->EndScene();
        } else {
            DrawFadeOverlay();
        }
    } else if (m_pSplash) {
        // Reached once: the splash is kept until the fade is over because the overlay above draws
        // from it, and after the reset the pointer is null.
        LogPrint(&g_MainLog, "Deleting splash screen\n");
        m_pSplash.reset();
    }
    PostRender();

    D3DAppProcessState& state = AppProcessState();
    ++state.framesSinceLastCount;
    ++m_dwFramesRendered;
    if (!state.counterClock)
        state.counterClock = std::make_unique<CMultimediaTimer>();
    const float t = static_cast<float>(state.counterClock->GetTime());
    // The rate is averaged over a little more than a second: 61 frames in 1.02 s give about 59.8.
    // Between two counts m_fFPS keeps its old value.
    if (t - state.lastCountTime > 1.0f) {
        m_fFPS = float(state.framesSinceLastCount) / (t - state.lastCountTime);
        state.lastCountTime = t;
        state.framesSinceLastCount = 0;
    }
    // The clocks start after the first complete frame, so the time spent getting that far does not
    // count as running time.
    if (state.firstFramePending) {
        state.firstFramePending = false;
        m_pFrameTimer->Resume();
        m_pApplicationTimer->SetTime(0);
    }
    return S_OK;
}

// Clamps to 0..255 and rounds to the nearest step: 0.5 becomes 127.5, plus 0.5, which gives 128.
DWORD FadeChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<DWORD>(int(value * 255.0f + 0.5f));
}

// Blends one quad in m_OverlayColor over the whole back buffer. Render states go through the state
// manager, whose push and pop bracket the change; the viewport is set on the device directly and
// is therefore saved and put back by hand.
void CD3DApplication::DrawFadeOverlay()
{
    const float w = float(m_d3dsdBackBuffer.Width), h = float(m_d3dsdBackBuffer.Height);
    const D3DCOLOR color = D3DCOLOR_ARGB(FadeChannel(m_OverlayColor.a), FadeChannel(m_OverlayColor.r),
                                         FadeChannel(m_OverlayColor.g), FadeChannel(m_OverlayColor.b));
    // The member order has to match the D3DFVF_XYZRHW and D3DFVF_DIFFUSE format set before the
    // draw call: a transformed position in pixels, then the colour.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // Screen coordinates that start one pixel outside the top left corner, so that the first row
    // and column are covered for certain.
    const Vertex vertices[4] = {
        {-1, -1, 0, 1, color}, {w, -1, 0, 1, color}, {w, h, 0, 1, color}, {-1, h, 0, 1, color}};
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};

    CRenderStateManager* states = CRenderStateManager::Instance();
    D3DVIEWPORT9 saved{};
    m_pd3dDevice->GetViewport(&saved);
    states->PushStates();
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    const D3DVIEWPORT9 viewport{0, 0, m_d3dsdBackBuffer.Width, m_d3dsdBackBuffer.Height, 0.0f, 1.0f};
    m_pd3dDevice->SetViewport(&viewport);
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
        m_pd3dDevice->SetTexture(0, nullptr);
        // Colour and alpha both come from the vertex alone, whatever the scene left in the stages;
        // the stages after it are switched off.
        states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        for (DWORD stage = 1; stage <= 2; ++stage) {
            states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
            states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
        m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        m_pd3dDevice->SetVertexShader(nullptr);
        m_pd3dDevice->SetPixelShader(nullptr);
        m_pd3dDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                             sizeof(Vertex));
        m_pd3dDevice->EndScene();
    }
    // Stands outside the scene block so that the push is undone even when BeginScene fails.
    states->PopStates();
    m_pd3dDevice->SetViewport(&saved);
}

// Shows the frame that Render3D left behind. The result of the device's Present is not passed on;
// a lost device shows up in TestCooperativeLevel at the start of the next Render3D.
HRESULT CD3DApplication::Present3D()
{
    if (m_bWallpaperMode && m_bOutputActive && m_pDesktopOutput) {
        RenderWallpaperOutput();
        return S_OK;
    }
    // The copy reads the main back buffer, whose contents need not survive Present, so it comes
    // first.
    if (m_bMultihead)
        CopyToSecondaryMonitors();
    // The finer timer resolution is held only for the length of Present. Windows requires the
    // begin and end calls to match in value.
    timeBeginPeriod(m_uTimerResolution);
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    timeEndPeriod(m_uTimerResolution);
    return S_OK;
}

// Finds the largest centred part of the source with the target's aspect ratio. 1920x1080 for a
// 1280x1024 target: v = 1080 * 1280 / 1024 = 1350, so 285 columns go on either side and x runs
// from 285 to 1635. 1280x1024 for 1920x1080: u = 720, and y runs from 152 to 872. Target width and
// height must not be 0.
RECT AspectCropRect(UINT width, UINT height, UINT targetWidth, UINT targetHeight)
{
    const double W = width, H = height, w = targetWidth, h = targetHeight;
    const double v = H * w / h;
    if (W > v) {
        const double left = (W - v) / 2;
        return RECT{LONG(left), 0, LONG(left + v), LONG(H)};
    }
    const double u = W * h / w;
    const double top = (H - u) / 2;
    return RECT{0, LONG(top), LONG(W), LONG(top + u)};
}

// Stretches the main back buffer onto the other monitors in one of two set-ups: with additional
// swap chains there is one per secondary adapter, without them the device drives an adapter group
// and each head has its own chain in the device.
HRESULT CD3DApplication::CopyToSecondaryMonitors()
{
    IDirect3DSwapChain9* mainChain = nullptr;
    HRESULT hr = m_pd3dDevice->GetSwapChain(m_wNumAdditionalSwapChains ? 0 : m_dwMainAdapter, &mainChain);
    if (FAILED(hr) || !mainChain) {
        LogPrint(&g_MainLog, "m_pd3dDevice->GetSwapChain FAILED: \n");
        return hr;
    }
    IDirect3DSurface9* mainBack = nullptr;
    hr = mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &mainBack);
    if (FAILED(hr) || !mainBack) {
        LogPrint(&g_MainLog, "pMainSwapChain->GetBackBuffer FAILED: \n");
        mainChain->Release();
        return hr;
    }
    D3DSURFACE_DESC mainDesc{};
    mainBack->GetDesc(&mainDesc);
    const UINT count = m_wNumAdditionalSwapChains ? m_pD3D->GetAdapterCount() : m_d3dCaps.NumberOfAdaptersInGroup;
    const DWORD linear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
    // Linear filtering is used only if the device can do it for both shrinking and enlarging,
    // since the other monitors may be smaller or larger.
    const D3DTEXTUREFILTERTYPE filter =
        (m_d3dCaps.StretchRectFilterCaps & linear) == linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    UINT next = 0;
    for (UINT i = 0; i < count; ++i) {
        if (i == m_dwMainAdapter)
            continue;
        // The array has no slot for the main adapter, so it is indexed by a counter of its own.
        // With main adapter 1 of three, adapter 0 uses slot 0 and adapter 2 uses slot 1.
        IDirect3DSwapChain9* chain = next < kMaxSwapChains ? m_pAdditionalSwapChains[next] : nullptr;
        ++next;
        bool fromDevice = false;
        if (!chain) {
            hr = m_pd3dDevice->GetSwapChain(i, &chain);
            if (FAILED(hr))
                LogPrint(&g_MainLog, "m_pd3dDevice->GetSwapChain FAILED: \n");
            if (!chain)
                continue;
            // Marks a chain whose reference was added here and must be released below; chains from
            // the array belong to the application and are left alone.
            fromDevice = true;
        }
        IDirect3DSurface9* back = nullptr;
        hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        if (FAILED(hr))
            LogPrint(&g_MainLog, "pSwapChain->GetBackBuffer FAILED: \n");
        if (back) {
            D3DSURFACE_DESC desc{};
            back->GetDesc(&desc);
            const RECT source = AspectCropRect(mainDesc.Width, mainDesc.Height, desc.Width, desc.Height);
            hr = m_pd3dDevice->StretchRect(mainBack, &source, back, nullptr, filter);
            if (FAILED(hr))
                LogPrint(&g_MainLog, "m_pd3dDevice->StretchRect FAILED: \n");
            // Additional chains have to be presented one by one. In an adapter group the device's
            // own Present shows all heads.
            if (m_wNumAdditionalSwapChains)
                chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
            back->Release();
        }
        if (fromDevice)
            chain->Release();
    }
    mainBack->Release();
    mainChain->Release();
    return hr;
}

// Renders without waiting for IsFrameDue and takes a numbered picture after each stretch of
// frames. WM_QUIT ends the run with 1; by then the close handling in HandleMessage has already
// called Cleanup3D, which the normal end does itself.
INT CD3DApplication::RunTestingMode()
{
    m_pFrameTimer->SetSpeed(0.04f);
    for (INT n = 1; n <= m_nTestShotCount; ++n) {
        // A delay unit is 25 frames, and 25 steps of 0.04 make 1. A first delay of 4 means 100
        // frames before the first picture; later ones use the interval.
        const INT frames = 25 * (n == 1 ? m_nTestFirstDelay : m_nTestInterval);
        for (INT f = 0; f < frames; ++f) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT)
                    return 1;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            Render3D();
            Present3D();
        }
        Present3D();
        Present3D();
        // The number has at least two digits: the third picture's name ends in 03.jpg.
        const std::string path = FormatString("%s%.2i.jpg", GetAppName(), n);
        try {
            TakeScreenshot(m_dwMainAdapter, m_bMultihead != FALSE, m_pd3dDevice, nullptr, path.c_str());
        } catch (const std::exception& e) {
            // A failed shot is logged; the run goes on.
            LogPrint(&g_MainLog, "%s\n", e.what());
        }
    }
    Cleanup3D();
    return 0;
}
