// The application's device objects and frame drawing: the set-up after the
// device exists (viewport and widescreen emulation, font, gamma, texture
// quality, hot keys, frame limit, splash target, the scene behind the
// loading screen), the restore after a reset, and each frame around the
// product's scene (clears, overlays, frame counter, notices, statistics).
#include "D3DApplication/ScreensaverAppInclude.h"

#include "D3DApplication/NoticeList.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Graphics/RenderToTexture.h"
#include "Scene/Mesh.h"
#include "Sound/MusicPlayer.h"
#include "Utils/DXUtil.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A splash target on a device that wants sides of powers of two is asked
// for sides at least the back buffer's: rounded to the nearest, a side
// could come out shorter and lose the loading frame's right or bottom part.
UINT SplashSide(UINT side, bool powerOfTwoOnly)
{
    UINT size = 1;
    // Doubling from 1 stops at the first power of two that is not shorter than the side: 1280
    // gives 2048, while 1024 stays 1024. Without the restriction the loop never runs and the side
    // is returned as it came.
    while (powerOfTwoOnly && size < side)
        size <<= 1;
    return powerOfTwoOnly ? size : side;
}

// What Render reads once per process.
struct DrawingState {
    // Stays true through the whole first Render, which reads it at the start for the first-frame
    // time and at the end for the memory report.
    bool firstFrame = true;
    // Set by the first Render that gets a scene open; later changes to the two tuning switches no
    // longer alter drawTuning.
    bool tuningSwitchesRead = false;
    bool drawTuning = false;
    bool overlayValuesRead = false;
    float shadowX = 0, shadowY = 0;
    D3DXVECTOR4 logoColor{0, 0, 0, 1};
    bool firstRateSeen = false;
    bool memoryReported = false;
};
DrawingState g_Drawing;

// A decimal integer, the whole text; false for anything else.
bool ParseDecimal(const std::string& text, long& out)
{
    // strtol would turn an empty text into 0 with end on the terminator, which the test below
    // would accept.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Any character left after the digits fails the text, so "60fps" is refused and out keeps its
    // value. The int limits matter where long is wider than int.
    if (errno == ERANGE || *end || value < INT_MIN || value > INT_MAX)
        return false;
    out = value;
    return true;
}

}  // namespace

void ResetScreensaverDrawingState()
{
    // A fresh value makes the next Render count as the first again: tuning values are read anew
    // and the minimum and maximum rates start over.
    g_Drawing = DrawingState();
    ResetLoadingScreenState();
    ResetHelpState();
}

float CScreensaverApp::GetTextScaleForWidth(unsigned width) const
{
    const unsigned limits[4] = {640, 800, 1024, 1280};
    // The limits are inclusive and rise, so the first match is the right one: a width of 1024
    // takes the third scale, 1025 the fourth, and anything above 1280 falls through to 1.0.
    for (int i = 0; i < 4; ++i)
        if (width <= limits[i])
            return m_fNoticeScales[i];
    return 1.0f;
}

// Turns the monitor setting into width over height. A setting outside 0 to 5 gives the current
// m_fAspect, so the answer then depends on when it is asked: InitDeviceObjects assigns m_fAspect
// between its own calls.
float CScreensaverApp::GetMonitorAspect()
{
    switch (m_Settings.Get("MonitorAspectRatio").GetInt()) {
    case 0:
        return 1.25f;
    case 1:
        return 4.0f / 3.0f;
    case 2:
        return 16.0f / 9.0f;
    case 3:
        return 1.6f;
    case 4: {
        // An adapter number beyond the table falls back to the first monitor instead of reading
        // past the end.
        const MonitorInfo& monitor = m_Monitors[m_dwMainAdapter < kMaxMonitors ? m_dwMainAdapter : 0];
        const LONG w = monitor.rcMonitor.right - monitor.rcMonitor.left;
        const LONG h = monitor.rcMonitor.bottom - monitor.rcMonitor.top;
        return h > 0 ? static_cast<float>(w) / static_cast<float>(h) : m_fAspect;
    }
    case 5:
        return 7.0f / 3.0f;
    default:
        return m_fAspect;
    }
}

// Only a windowed application takes its back buffer size from the client area; in full screen the
// sizes in m_d3dpp stay as they are. Before the device exists the call does nothing.
void CScreensaverApp::ResizeToClient()
{
    if (!m_pd3dDevice)
        return;
    GetClientRect(m_hWnd, &m_rcWindowClient);
    if (m_bWindowed) {
        m_d3dpp.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
        m_d3dpp.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
    }
    CRenderStateManager::Instance()->Reset(&m_d3dpp);
    // A Direct3D 9 device reset puts sampler states back to their defaults, so the filtering has
    // to be applied again after it.
    ApplyTextureFiltering();
}

// The order matters: the viewport and aspect decide which hot keys exist, and the font, texture
// size modifier, progress handler and splash target must be in place before LoadScene, whose
// progress draws loading frames. Muting for the wallpaper comes after the sound set-up.
HRESULT CScreensaverApp::InitDeviceObjects()
{
    // The overlay goes with the device objects: the link asks for the
    // current one.
    m_TuningControl.AddParameterLink3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                                      [](float x, float y, float height) {
                                          CDebugInfo::Instance()->SetConsolePosition(
                                              static_cast<int>(x), static_cast<int>(y), static_cast<int>(height));
                                      });
    m_TuningControl.AddParameterLink("Debug.VectorsLength", [](float length) { g_debugVectorsLength = length; });
    m_TuningControl.GetValuePtr("MultipassDepthBias", -0.00001f);
    m_TuningControl.AddParameterLink("MultipassDepthBias", [](float bias) { SetMultipassDepthBias(bias); });
    // One static pointer serves all sounds; it is set before anything is loaded so that filling a
    // sound buffer also steps the loading screen.
    SoundObject::s_pLoadingProgressHandler = this;

    // Viewport and the widescreen emulation's letterbox or pillarbox.
    m_pd3dDevice->GetViewport(&m_FullViewport);
    // The reduced viewport is computed whether or not the emulation is on; Render applies it only
    // when m_bWidescreen or m_bUltraWide is set.
    m_WidescreenViewport = m_FullViewport;
    const float W = static_cast<float>(m_FullViewport.Width), H = static_cast<float>(m_FullViewport.Height);
    const float a = H > 0 ? W / H : 1.0f;
    // A back buffer wider than 32:9, such as 5760x1080 at 5.33, raises the target aspect to 32:9,
    // so the else branch below narrows the picture between side bars.
    if (a > 32.0f / 9.0f) {
        m_fWidescreenAspect = 32.0f / 9.0f;
        m_bUltraWide = true;
    }
    // The shape of one pixel, width over height: the monitor's aspect divided by the back
    // buffer's. 1280x1024 on a 4:3 monitor gives 1.333 * 1024 / 1280 = 1.067, pixels slightly
    // wider than tall.
    const float p = W > 0 ? GetMonitorAspect() * H / W : 1.0f;
    if (m_fWidescreenAspect > a) {
        // With that 1280x1024 example and a target of 1.6, the height is 1280 / 1.6 * 1.067 = 853
        // lines and Y is 85, half of the 171 lines left over, rounded down. The pixel shape is
        // included so that the picture is 1.6 on the glass, not merely in pixels.
        m_WidescreenViewport.Height = static_cast<DWORD>(static_cast<int>(W / m_fWidescreenAspect * p));
        m_WidescreenViewport.Y = static_cast<DWORD>(static_cast<int>((H - m_WidescreenViewport.Height) * 0.5f));
    } else {
        m_WidescreenViewport.Width = static_cast<DWORD>(static_cast<int>(H * m_fWidescreenAspect / p));
        m_WidescreenViewport.X = static_cast<DWORD>(static_cast<int>((W - m_WidescreenViewport.Width) * 0.5f));
    }
    m_bWidescreen = false;
    // Emulation starts only on monitors narrower than widescreen: settings 0 and 1 (5:4 and 4:3),
    // a setting that is not an integer, or a measured monitor below 1.59. The wallpaper never
    // starts with it.
    if (!m_bWallpaperMode && m_Settings.Get("WidescreenMode").GetInt() != 0) {
        const Node::Value& ratio = m_Settings.Get("MonitorAspectRatio");
        const int r = ratio.GetInt();
        if (ratio.GetType() != Node::TYPE_INT || r == 0 || r == 1) {
            m_bWidescreen = true;
        } else if (r == 4) {
            // A negative setting becomes a huge DWORD, so the one upper bound check below sends it
            // to the first monitor too.
            const DWORD index = static_cast<DWORD>(m_Settings.Get("CurMonitor").GetInt());
            const MonitorInfo& monitor = m_Monitors[index < kMaxMonitors ? index : 0];
            const LONG w = monitor.rcMonitor.right - monitor.rcMonitor.left;
            const LONG h = monitor.rcMonitor.bottom - monitor.rcMonitor.top;
            // 1280x1024 measures 1.25 and gets the emulation; 1920x1200 measures 1.6 and does not.
            m_bWidescreen = h > 0 && static_cast<float>(w) / static_cast<float>(h) < 1.59f;
        }
    }
    // The scene's aspect has to match the area it is drawn into: the reduced viewport's when that
    // is in use, otherwise the monitor's.
    m_fAspect = m_bWidescreen || m_bUltraWide ? m_fWidescreenAspect : GetMonitorAspect();
    m_bWideMonitor = GetMonitorAspect() > 1.599999f;

    // The font of every application text.
    if (std::string(GetLanguage()) == "ru")
        m_TextFont.LoadFromResource("rusfont.fnt");
    else if (!m_TextFont.LoadFromFile("newfont.fnt"))
        m_TextFont.LoadFromResource("newfont.fnt");
    // A font that did not load has no line height: scale as for 15 pixels.
    const float lineHeight = m_TextFont.GetLineHeight() > 0 ? static_cast<float>(m_TextFont.GetLineHeight()) : 15.0f;
    const float backBufferHeight = static_cast<float>(m_d3dpp.BackBufferHeight);
    // The text keeps its share of the screen height whatever the font: 15-pixel lines at 768 lines
    // are the unit. 1024x768 with such a font gives 1.2 from the width scale alone; 1920x1080 with
    // 30-pixel lines gives 1.406 * 0.5 * 1.0 = 0.70.
    m_fTextScale = backBufferHeight / 768.0f * 15.0f / lineHeight * GetTextScaleForWidth(m_d3dpp.BackBufferWidth);
    m_TextColor = D3DXVECTOR4(0.431f, 0.431f, 0.431f, 1.0f);
    m_Text.SetFont(&m_TextFont);

    m_pRenderStateManager = CRenderStateManager::Instance();

    const int gammaControl = m_Settings.Get("GammaControl").GetInt();
    // Maps the setting 0 to 100 onto 0.5 to 1.5. The middle, 50, is a gamma of 1.0 and leaves the
    // ramp untouched; lower values use GammaScale, higher ones GammaPower.
    m_fGamma = gammaControl / 100.0f + 0.5f;
    if (gammaControl != 50)
        DXUtil::SetGammaRamp(m_pd3dDevice, m_fGamma <= 1.0f ? DXUtil::GammaScale : DXUtil::GammaPower, m_fGamma);

    // An integer GraphicsQuality takes precedence over the HighQualityTextures switch, and from 2
    // upwards it means full-size textures.
    if (m_Settings.Exists("GraphicsQuality", Node::TYPE_INT))
        m_bHighQualityTextures = m_Settings.Get("GraphicsQuality").GetInt() >= 2;
    else
        m_bHighQualityTextures = m_Settings.Get("HighQualityTextures").GetInt();
    Map::SetTextureSizeModifier(this);

    if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed)
        SetCursor(nullptr);

    ApplyTextureFiltering();

    // The virtual-key code is registered both as the key and as the id, so OnHotKey receives the
    // key itself. Letters can be written as 'W' because their key codes equal the capital's
    // character code.
    auto hotKey = [this](int key, const char* keyText, const char* helpText) {
        AddHotKey(key, 0, WM_KEYDOWN, keyText, TranslateText(helpText), [this](int id) { return OnHotKey(id); },
                  key);
    };
    std::string videoRecording;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", videoRecording, true);
    hotKey(VK_F1, "F1", "- Help");
    if (!m_bWideMonitor)
        hotKey('W', "W", "- Widescreen emulation");
    if (!m_bFpsDisabled)
        hotKey('F', "F", "- Show FPS");
    if (!m_bMuteDisabled)
        hotKey('M', "M", "- Mute");
    hotKey('P', "P", "- Take a screenshot to My Pictures");
    if (!m_bWallpaperMode)
        hotKey('S', "S", "- Open settings");
    if (videoRecording == "1")
        hotKey(VK_F9, "F9", "- Start/stop video recording");

    if (!m_bWallpaperMode) {
        std::string text;
        long limit = 0;
        // A text of "60" limits to 60 frames a second, while "0" or a negative number means the
        // refresh rate. A missing value or one that is not a number leaves m_fFrameLimit alone.
        if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "CustomFPSLimit", text, true)) &&
            ParseDecimal(text, limit)) {
            if (limit > 0)
                m_fFrameLimit = static_cast<float>(limit);
            else if (m_fRefreshRate > 0)  // a rate of 0 would leave no frame ever due
                m_fFrameLimit = m_fRefreshRate;
        }
    }

    if (m_bWallpaperMode && m_bOutputActive)
        StartWallpaperServices();

    if (m_bWantSplash) {
        auto splash = std::make_unique<CRenderToTexture>();
        const bool powerOfTwoOnly = (m_d3dCaps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
        // The target is handed to m_pSplash only after it was created; on failure the local
        // pointer frees it and start-up goes on without it.
        if (SUCCEEDED(splash->Create(m_pd3dDevice, false, SplashSide(m_d3dpp.BackBufferWidth, powerOfTwoOnly),
                                     SplashSide(m_d3dpp.BackBufferHeight, powerOfTwoOnly))))
            m_pSplash = std::move(splash);
    }

    LoadScene();

    if (m_bSoundInitPending || m_bMusicInitPending) {
        LogPrint(&g_MainLog, "Sound initialization...\n");
        InitSound();
        LogPrint(&g_MainLog, "Sound initialization completed\n");
    }
    // Both calls below toggle, so they rely on sounds and music being audible at this point; the
    // ready flags keep them from touching anything that was not set up.
    if (m_bWallpaperMode) {
        if (m_bSoundReady && !SoundsInWallpaperEnabled())
            ToggleMuteAllSounds();
        if (m_bMusicReady && !MusicInWallpaperEnabled())
            m_pMusicPlayer->ToggleMute();
    }

    m_nShowFPS = !m_bFpsDisabled && m_Settings.Get("ShowFPS").GetInt() != 0 ? 1 : 0;
    // Reports when the steps counted while loading differ from the expected total. The unsigned
    // difference is cast to show its sign: 90 of 100 prints -10.
    if (m_nLoadingProgress != m_nLoadingTotal)
        LogPrint(&g_MainLog, "Loading index: %u of %u (diff. %i)\n", m_nLoadingProgress, m_nLoadingTotal,
                 static_cast<int>(m_nLoadingProgress - m_nLoadingTotal));
    DrawLoadingScreen(100000);
    return S_OK;
}

HRESULT CScreensaverApp::RestoreDeviceObjects()
{
    // The frame timer goes on only when the reset reports a true value; S_OK is returned either
    // way.
    if (CRenderStateManager::Instance()->Reset(&m_d3dpp))
        m_pFrameTimer->Resume();
    ApplyTextureFiltering();
    return S_OK;
}

// Draws one frame: clears, the scene in its viewport, then the overlays collected in m_Text and
// drawn together before EndScene. When BeginScene fails the drawing and the rate statistics are
// skipped, but the first-frame report and the wallpaper check still run.
HRESULT CScreensaverApp::Render()
{
    if (g_Drawing.firstFrame)
        m_fFirstFrameTime = static_cast<float>(m_AppTimer.GetTime());
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
        rsm->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        DWORD clear = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        // Direct3D 9 fails a Clear that asks for stencil when the depth buffer has none.
        if (m_dwMinStencilBits > 0)
            clear |= D3DCLEAR_STENCIL;
        // Clear without rectangles covers just the current viewport. So the whole target is
        // cleared to 0 for the bars first, then the picture area to the clear colour. With a clear
        // colour of 0 both would be the same, and one call is enough.
        if ((m_bWidescreen || m_bUltraWide) && m_dwClearColor != 0) {
            m_pd3dDevice->Clear(0, nullptr, clear, 0, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_WidescreenViewport);
            m_pd3dDevice->Clear(0, nullptr, clear, m_dwClearColor, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_FullViewport);
        } else {
            m_pd3dDevice->Clear(0, nullptr, clear, m_dwClearColor, 1.0f, 0);
        }
        // 7 is red, green and blue without alpha: what is drawn from here on leaves the cleared
        // alpha alone unless it sets the mask itself.
        rsm->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
        m_bFirstFrameDone = true;
        if (m_bWidescreen || m_bUltraWide)
            m_pd3dDevice->SetViewport(&m_WidescreenViewport);

        RenderScene();

        if (m_bWidescreen)
            m_pd3dDevice->SetViewport(&m_FullViewport);
        if (m_bSoundReady)
            UpdateSounds3D();

        if (!g_Drawing.tuningSwitchesRead) {
            g_Drawing.drawTuning = *m_TuningControl.GetValuePtr("Tuning.EnableDraw", 0.0f) > 0.5f &&
                                   *m_TuningControl.GetValuePtr("EnableControl", 0.0f) > 0.5f;
            g_Drawing.tuningSwitchesRead = true;
        }
        if (g_Drawing.drawTuning && m_bShowTuning) {
            m_pd3dDevice->SetPixelShader(nullptr);
            TuningControl::CDrawSettings settings = TuningControl::ReadDrawSettings(m_TuningControl, "Tuning");
            settings.enableBackground = *m_TuningControl.GetValuePtr("Tuning.EnableBackground", 0.0f) > 0.5f;
            // Scaled with the resolution like the other texts, on top of the list's own font
            // scale.
            settings.fontScale *= m_fTextScale;
            m_TuningControl.DrawList(m_Text, settings);
        }

        if (!g_Drawing.overlayValuesRead) {
            g_Drawing.shadowX = *m_TuningControl.GetValuePtr("NamesTextShadowShiftX", 0.0f);
            g_Drawing.shadowY = *m_TuningControl.GetValuePtr("NamesTextShadowShiftY", 0.0f);
            // Turns a tuning value of 0 to 255 into 0 to 1, so 51 gives 0.2. The mask keeps the
            // low eight bits, so larger values wrap: 300 counts as 44.
            auto channel = [&](const char* name) {
                return (static_cast<int>(*m_TuningControl.GetValuePtr(name, 0.0f)) & 0xFF) / 255.0f;
            };
            g_Drawing.logoColor = D3DXVECTOR4(channel("LogoColorR"), channel("LogoColorG"), channel("LogoColorB"), 1);
            g_Drawing.overlayValuesRead = true;
        }
        if (m_nShowFPS) {
            const std::string text = FormatString("FPS: %4.1f", m_fFPS);
            // The black copy is added first as the shadow. The coloured copy follows, moved left
            // and up by a positive shift, so the shadow shows at its lower right.
            m_Text.AddText(text, D3DXVECTOR2(8 * m_fScaleX, 8 * m_fScaleY), D3DXVECTOR4(0, 0, 0, 1), m_fTextScale);
            m_Text.AddText(text,
                           D3DXVECTOR2(8 * m_fScaleX - g_Drawing.shadowX * m_fScaleX,
                                       8 * m_fScaleY - g_Drawing.shadowY * m_fScaleY),
                           g_Drawing.logoColor, m_fTextScale);
        }
        NoticeList* notices = NoticeList::Instance();
        notices->SetShadowShift(g_Drawing.shadowX * m_fScaleX, g_Drawing.shadowY * m_fScaleY);
        notices->Draw(m_Text);
        m_Text.Draw();
        // The texts are added anew each frame; without the clearing, old frame rates and notices
        // would pile up.
        m_Text.Clear();
        m_pd3dDevice->EndScene();

        ++m_nFramesRendered;
        // Rates of 1 or less are left out, among them a 0 from before the rate is measured.
        if (m_fFPS > 1.0f) {
            if (!g_Drawing.firstRateSeen) {
                // Both limits start from the first real rate; the minimum begins at 0 and std::min
                // would otherwise never leave it.
                m_fMinFPS = m_fMaxFPS = m_fFPS;
                g_Drawing.firstRateSeen = true;
            }
            m_fMinFPS = std::min(m_fMinFPS, m_fFPS);
            m_fMaxFPS = std::max(m_fMaxFPS, m_fFPS);
        }
    }
    // Reported after the scene was drawn, so the totals include what the first frame itself
    // created.
    if (g_Drawing.firstFrame) {
        g_Drawing.firstFrame = false;
        const double mib = 1.0 / (1024.0 * 1024.0);
        LogPrint(&g_MainLog, "Total video memory used: %.1f\n", rsm->GetTotalBytes() * mib);
        LogPrint(&g_MainLog, " vertex buffers: %.1f\n", rsm->GetVertexBufferBytes() * mib);
        LogPrint(&g_MainLog, " index buffers: %.1f\n", rsm->GetIndexBufferBytes() * mib);
        LogPrint(&g_MainLog, " created textures: %.1f\n", rsm->GetCreatedTextureBytes() * mib);
        LogPrint(&g_MainLog, " loaded textures: %.1f\n", rsm->GetLoadedTextureBytes() * mib);
    }
    // Another desktop picture chosen meanwhile stops the wallpaper.
    if (m_bWallpaperMode && m_bActive && WallpaperRegistryChanged()) {
        StopWallpaper();
        ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
    }
    return S_OK;
}
