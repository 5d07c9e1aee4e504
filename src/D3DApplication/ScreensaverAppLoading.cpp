// The loading screen: every loaded item advances a counter and may draw a
// frame (logo, "Loading... n%", a progress line, the hot-key help); the
// last frame goes into the splash target that the base fades out. Also the
// texture-size hook of the texture loader.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "Graphics/RenderStateManager.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <dxerr.h>
#include <mmsystem.h>

#include <cstring>

namespace {

// Process-wide state of the loading screen.
struct LoadingState {
    bool colorsRead = false;
    D3DCOLOR help = 0, progressText = 0, lineBackground = 0, lineForeground = 0;
    // 255 lies outside 0..100, so the first frame differs from it even at 0 %.
    BYTE lastPercent = 255;
    float lastFrameTime = 0;
    // An owned reference, given back by ReleaseLogo; overwriting the pointer without that call
    // would leak the texture.
    IDirect3DTexture9* logo = nullptr;
    RECT logoRect = {};
    // Set at the first attempt whether or not it succeeds, so a missing logo is not searched for
    // again on each frame.
    bool logoSetUp = false;
};
LoadingState g_Loading;

// Clamps to 0..1 and rounds to the nearest byte: 0.549 * 255 + 0.5 = 140.495, which gives 140.
BYTE ColorByte(float c)
{
    return c >= 1.0f ? 255 : c <= 0.0f ? 0 : static_cast<BYTE>(static_cast<int>(c * 255.0f + 0.5f));
}

// Reads the channels as name.R, name.G and name.B in the range 0..1. One default serves all three,
// so an untuned colour is a grey: 0.549 gives 140, 140, 140. Alpha is fixed at 255.
D3DCOLOR LoadingColor(TuningControl& tuning, const std::string& name, float defaultValue)
{
    const BYTE r = ColorByte(*tuning.GetValuePtr(name + ".R", defaultValue));
    const BYTE g = ColorByte(*tuning.GetValuePtr(name + ".G", defaultValue));
    const BYTE b = ColorByte(*tuning.GetValuePtr(name + ".B", defaultValue));
    return D3DCOLOR_ARGB(255, r, g, b);
}

// The factor is 1/255, and the result is ordered red, green, blue, alpha, although alpha is the
// top byte of a D3DCOLOR.
D3DXVECTOR4 Unpack(D3DCOLOR c)
{
    const float k = 0.003921569f;
    return D3DXVECTOR4(((c >> 16) & 0xFF) * k, ((c >> 8) & 0xFF) * k, (c & 0xFF) * k, ((c >> 24) & 0xFF) * k);
}

float Now()
{
    return static_cast<float>(timeGetTime()) / 1000.0f;
}

// The conversions of a printf format, in order ("%%" is none).
std::string Conversions(const std::string& format)
{
    // For "Loading... %.1i%%" the result is "%.1i": the scan skips ".1", stops at "i" and copies
    // that piece; at "%%" it stops on the second percent sign and copies nothing.
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.lhzjt", format[j]))
            ++j;
        if (j < format.size() && format[j] != '%')
            out += format.substr(i, j - i + 1);
        // Continues behind the character that ended the scan. Without this jump the second sign of
        // "%%" would be taken for the start of a new conversion.
        i = j;
    }
    return out;
}

void ReleaseLogo()
{
    if (g_Loading.logo) {
        g_Loading.logo->Release();
        g_Loading.logo = nullptr;
    }
}

}  // namespace

// For a 1920 x 1080 window and back buffer sx is 2.4 and sy 1.8: the text is at (960, 846) and the
// line runs from 792 to 1128, filled to 960 at 50 %. Its height is 0.2 % of the back buffer, here
// 2.16 pixels.
LoadingLayout ComputeLoadingLayout(float windowWidth, float windowHeight, UINT backWidth, UINT backHeight,
                                   float aspect, UINT logoWidth, UINT logoHeight, int percent)
{
    // The frame is laid out on 800 x 600 and scaled to the window.
    const float sx = windowWidth / 800.0f, sy = windowHeight / 600.0f;
    const float w = static_cast<float>(backWidth), h = static_cast<float>(backHeight);
    LoadingLayout layout;
    layout.textX = 400 * sx;
    layout.textY = 470 * sy;
    layout.lineLeft = 330 * sx;
    layout.lineRight = 470 * sx;
    layout.lineFilled = 330 * sx + percent / 100.0f * 140 * sx;
    layout.lineTop = 499 * sy;
    layout.lineBottom = layout.lineTop + h * 0.002f;
    // The logo is made for 1080 lines (or 1920 columns on a tall screen)
    // and stays above the text.
    const float k = aspect > 1.0f ? h / 1080.0f : w / 1920.0f;
    const int lw = static_cast<int>(logoWidth * k), lh = static_cast<int>(logoHeight * k);
    RECT& r = layout.logo;
    r.left = static_cast<int>((w - lw) * 0.5f);
    r.right = r.left + lw;
    r.top = static_cast<int>((h - lh) * 0.5f);
    r.bottom = r.top + lh;
    const float limit = 450.0f * sy;
    // Moves the logo up without resizing it. In the 1080-line case an 800 x 600 logo would span
    // 240 to 840; the limit is 810, so it ends up at 210 to 810.
    if (r.bottom > limit) {
        r.bottom = static_cast<int>(limit);
        r.top = r.bottom - lh;
    }
    return layout;
}

// The release must come first, since the assignment clears the only pointer to the texture.
// Afterwards colours, logo and timing are set up afresh by the next frame.
void ResetLoadingScreenState()
{
    ReleaseLogo();
    g_Loading = LoadingState();
}

// Each call counts as one step, whatever its arguments. The message queue is emptied here because
// loading keeps the thread from its normal loop, and the window would otherwise stop responding.
void CScreensaverApp::OnLoadingProgress(int, int)
{
    DrawLoadingScreen(1);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_CLOSE) {
            // Closed while loading: nothing half-built is torn down, but the
            // desktop and the log are left in order.
            LogPrint(&g_MainLog, "WM_CLOSE while loading\n");
            // TerminateProcess runs no destructors, so the desktop and the log must be dealt with
            // before it.
            RestoreDesktopForExit();
            g_MainLog.Close();
            TerminateProcess(GetCurrentProcess(), 0);
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Halves both sides when high quality is off, so 1024 x 512 becomes 512 x 256, a quarter of the
// pixels.
void CScreensaverApp::ModifyTextureSize(const char*, uint32_t* width, uint32_t* height)
{
    if (m_bHighQualityTextures == 0) {
        *width >>= 1;
        *height >>= 1;
    }
}

// Advances the counter, then decides whether a frame is due, and only then draws. All early
// returns lie before PushStates, which keeps it paired with PopStates at the end.
void CScreensaverApp::DrawLoadingScreen(int step)
{
    if (!g_Loading.colorsRead) {
        g_Loading.help = LoadingColor(m_TuningControl, "LoadingColors.Help", 0.549f);
        g_Loading.progressText = LoadingColor(m_TuningControl, "LoadingColors.ProgressText", 0.431f);
        g_Loading.lineBackground = LoadingColor(m_TuningControl, "LoadingColors.ProgressLineBackground", 0.549f);
        g_Loading.lineForeground = LoadingColor(m_TuningControl, "LoadingColors.ProgressLineForeground", 1.0f);
        g_Loading.colorsRead = true;
        // Set one second back so that the 0.05 s limit below does not hold up the first frame.
        g_Loading.lastFrameTime = Now() - 1.0f;
    }
    const HRESULT level = m_pd3dDevice->TestCooperativeLevel();
    // Tested before FAILED because this code is a failure too, but one after which the device can
    // be brought back. Other failures, such as a device still lost, skip the frame.
    if (level == D3DERR_DEVICENOTRESET) {
        LogPrint(&g_MainLog, "DrawLoadingScreen: RestoreDeviceObjects\n");
        RestoreDeviceObjects();
    } else if (FAILED(level)) {
        LogPrint(&g_MainLog, "DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(level));
        return;
    }
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const float windowWidth = static_cast<float>(window.right - window.left);
    const float windowHeight = static_cast<float>(window.bottom - window.top);

    m_nLoadingProgress += static_cast<uint32_t>(step);
    BYTE percent = 0;
    // The fraction is cut off: 37 of 150 is 24.67 and shows as 24. A count beyond the total may
    // not fit the byte, but the next branch then replaces the value or returns.
    if (m_nLoadingTotal > 0)  // a total of 0 has no percentage (and draws nothing below)
        percent = static_cast<BYTE>(static_cast<int>(static_cast<float>(m_nLoadingProgress) /
                                                     static_cast<float>(m_nLoadingTotal) * 100.0f));
    if (m_nLoadingProgress > m_nLoadingTotal) {
        // Past the total: the 100 % frame once more unless it was the last
        // one shown (255, nothing shown yet, counts as shown).
        if (g_Loading.lastPercent >= 100) {
            ReleaseLogo();
            return;
        }
        percent = 100;
    }
    const float now = Now();
    // Loading may report many items within one percent, and drawing each would slow it down.
    // Intermediate frames need a new percentage and a gap of more than 0.05 s, so at most about 20
    // a second; 100 is exempt so that it cannot be missed.
    if (!(percent == 100 ||
          (percent != g_Loading.lastPercent && percent <= 100 && now - g_Loading.lastFrameTime > 0.05f)))
        return;
    g_Loading.lastFrameTime = now;
    bool intoSplash = false;
    // If the splash target cannot be started, the flag stays false and the last frame goes to the
    // screen like the others.
    if (percent == 100 && m_pSplash)
        intoSplash = SUCCEEDED(m_pSplash->Begin(true));
    g_Loading.lastPercent = percent;

    CRenderStateManager* rsm = CRenderStateManager::Instance();
    D3DXIMAGE_INFO info{};
    if (!g_Loading.logoSetUp) {
        g_Loading.logoSetUp = true;
        IDirect3DTexture9* texture = nullptr;
        // The resource is tried only when the file cannot be loaded, so a logo.jpg on disk takes
        // precedence.
        if (FAILED(rsm->CreateTextureFromFileEx("logo.jpg", &info, &texture)) &&
            FAILED(rsm->CreateTextureFromResourceEx(104, &info, &texture)))
            texture = nullptr;
        g_Loading.logo = texture;
    }
    const LoadingLayout layout = ComputeLoadingLayout(windowWidth, windowHeight, m_d3dpp.BackBufferWidth,
                                                      m_d3dpp.BackBufferHeight, m_fAspect, info.Width, info.Height,
                                                      percent);
    // The info is filled only in the frame that loads the logo. Later its width is 0 and the
    // computed rectangle is empty, so the stored one must be kept.
    if (info.Width)  // the logo's place is fixed by the first frame
        g_Loading.logoRect = layout.logo;

    rsm->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Mask 7 is red, green and blue without alpha, so the logo, text and line drawn from here on
    // leave the target's alpha alone.
    rsm->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    m_pd3dDevice->BeginScene();
    if (g_Loading.logo)
        DXUtil::DrawTexturedQuadBlended(m_pd3dDevice, g_Loading.logoRect, g_Loading.logo, 255, false, true,
                                        0xFFFFFFFF);

    m_Text.Clear();
    // A translation must keep the format's conversions, or the original is used.
    const std::string original = "Loading... %.1i%%";
    std::string format = TranslateText(original);
    // A changed conversion would make the formatter read the integer argument as something else,
    // such as a string pointer. The comparison is exact: even "%d" is rejected, while the words
    // and "%%" may differ.
    if (Conversions(format) != Conversions(original))
        format = original;
    m_Text.AddAlignedText(FormatString(format, static_cast<int>(percent)).c_str(),
                          D3DXVECTOR2(layout.textX, layout.textY), D3DXVECTOR2(0.5f, 0.5f),
                          Unpack(g_Loading.progressText), m_fTextScale * 1.5f);
    // In wallpaper mode HandleMessage passes no key presses to the hot keys, so listing them would
    // be pointless.
    if (!m_bWallpaperMode)
        DrawHelp(g_Loading.help, 37, 645, 15);

    rsm->PushStates();
    m_pd3dDevice->SetTexture(0, nullptr);
    m_pd3dDevice->SetTexture(1, nullptr);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // With no textures or shaders bound, stage 0 passes on the vertex colour alone and stage 1 is
    // off. States left by the logo would otherwise tint the line.
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // The size is the stride given to the draw call and must match the FVF: four floats and one
    // colour, 16 + 4 bytes.
    static_assert(sizeof(Vertex) == 20);
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    auto quad = [&](float left, float right, D3DCOLOR color) {
        const Vertex v[4] = {{left, layout.lineTop, 0, 1, color},
                             {right, layout.lineTop, 0, 1, color},
                             {right, layout.lineBottom, 0, 1, color},
                             {left, layout.lineBottom, 0, 1, color}};
        m_pd3dDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(Vertex));
    };
    // The background comes first and the filled part covers it; with the depth test off, drawing
    // order alone decides. At 0 % the second quad has no width.
    quad(layout.lineLeft, layout.lineRight, g_Loading.lineBackground);
    quad(layout.lineLeft, layout.lineFilled, g_Loading.lineForeground);

    DrawLoadingExtras();
    // The percentage and the help were only queued above; this puts them on the target and has to
    // happen before EndScene.
    m_Text.Draw();
    m_pd3dDevice->EndScene();

    if (intoSplash) {
        m_pSplash->End();
    } else if (m_bWallpaperMode && m_bOutputActive && m_pDesktopOutput) {
        RenderWallpaperOutput();
    } else {
        // The other monitors get their copy before Present, while the back buffer is still certain
        // to hold this frame.
        if (m_bMultihead || m_wNumAdditionalSwapChains > 0)
            CopyToSecondaryMonitors();
        m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
    rsm->PopStates();
}
