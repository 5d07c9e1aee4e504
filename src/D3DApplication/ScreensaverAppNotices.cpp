// On-screen help: the two-column hot-key list of the loading screen and
// the same list as timed, fading notices when the help key is pressed.
#include "D3DApplication/ScreensaverAppInclude.h"

#include "D3DApplication/NoticeList.h"

#include <memory>

namespace {

// Process-wide state of the help shown as notices.
struct HelpState {
    std::unique_ptr<CLocalTimer> timer;  // made at the first press
    // Lets the first press through to a new show, although the timer, just made, is still within
    // the 7 seconds.
    bool firstShow = true;
    // Both values are one step past the last row: four rows leave a delay of 0.4 and a duration of
    // 6.0.
    float lastDelay = 0;
    float lastDuration = 7.0f;
};
HelpState g_Help;

D3DXVECTOR4 UnpackColor(D3DCOLOR c)
{
    const float k = 0.003921569f;
    return D3DXVECTOR4(((c >> 16) & 0xFF) * k, ((c >> 8) & 0xFF) * k, (c & 0xFF) * k, ((c >> 24) & 0xFF) * k);
}

}  // namespace

void ResetHelpState()
{
    g_Help = HelpState();
}

// Only queues text in m_Text; the caller has to draw it. With all scales at 1, x = 37 puts the
// help text at 57, and a line step of 15 puts the rows 17 apart.
void CScreensaverApp::DrawHelp(D3DCOLOR color, unsigned x, unsigned y, unsigned lineStep)
{
    const float s = GetTextScaleForWidth(m_d3dpp.BackBufferWidth);
    const int kx = static_cast<int>(x * m_fScaleX);
    const int kx2 = static_cast<int>(kx + 20 * m_fScaleX);
    int ky = static_cast<int>(y * m_fScaleY);
    const int step = static_cast<int>(lineStep * m_fScaleY + 2 * s);
    const D3DXVECTOR4 c = UnpackColor(color);
    for (const HotKey& hotKey : m_HotKeys) {
        // Skipped before the row advances, so a hidden hot key leaves no gap.
        if (hotKey.keyText.empty() || hotKey.helpText.empty())
            continue;
        m_Text.AddAlignedText(hotKey.keyText.c_str(), D3DXVECTOR2(static_cast<float>(kx), static_cast<float>(ky)),
                              D3DXVECTOR2(0, 1), c, m_fTextScale);
        m_Text.AddAlignedText(hotKey.helpText.c_str(), D3DXVECTOR2(static_cast<float>(kx2), static_cast<float>(ky)),
                              D3DXVECTOR2(0, 1), c, m_fTextScale);
        ky += step;
    }
}

int CScreensaverApp::GetActiveNotice()
{
    return NoticeList::Instance()->GetFirstAlpha();
}

// Starts a new show, or shortens the one that is running. The timer measures the time since the
// last start and decides between the two.
void CScreensaverApp::DrawNotices()
{
    if (!g_Help.timer)
        g_Help.timer = std::make_unique<CLocalTimer>(1.0f, 0.0f, GetGlobalTimer());
    NoticeList* list = NoticeList::Instance();
    const float t = static_cast<float>(g_Help.timer->GetTime());
    if (!g_Help.firstShow && t <= 7.0f) {
        // The help is on screen: cut it short unless it is fading in or out.
        const float fadeIn = list->GetFadeInTime(), fadeOut = list->GetFadeOutTime();
        if (t <= fadeIn + g_Help.lastDelay || t >= g_Help.lastDuration + g_Help.lastDelay - fadeOut)
            return;
        // With both fades at 0.5, delay 0.4 and duration 6.0, a press at t = 2 gives 6 - (2 - 0.9)
        // - 0.5 = 4.4. The notices become 4.4 s older and the timer jumps to 6.4. That is past the
        // upper limit of 5.9 above, so further presses do nothing until 7 s have passed.
        const float cut = g_Help.lastDuration - (t - (fadeIn + g_Help.lastDelay)) - fadeOut;
        for (size_t i = 0; i < list->GetCount(); ++i)
            list->SetStartTime(i, list->GetStartTime(i) - cut);
        g_Help.timer->SetTime(t + cut);
        return;
    }
    g_Help.firstShow = false;
    const float s = GetTextScaleForWidth(m_d3dpp.BackBufferWidth);
    const int x1 = static_cast<int>(37 * m_fScaleX);
    const int x2 = static_cast<int>(x1 + 20 * m_fScaleX);
    int y = static_cast<int>(100 * m_fScaleY);
    const int step = static_cast<int>(15 * m_fScaleY + 2 * s);
    auto channel = [&](const char* name) {
        // These channels are stored as 0..255, unlike the loading colours, which use 0..1. Only
        // the low byte counts: 128 gives about 0.5, but 256 gives 0.
        return (static_cast<int>(*m_TuningControl.GetValuePtr(name, 0.0f)) & 0xFF) / 255.0f;
    };
    const D3DXVECTOR4 color(channel("LogoColorR"), channel("LogoColorG"), channel("LogoColorB"), 1.0f);
    float delay = 0, duration = 7.0f;
    for (const HotKey& hotKey : m_HotKeys) {
        if (hotKey.keyText.empty() || hotKey.helpText.empty())
            continue;
        list->Add(hotKey.keyText, static_cast<float>(x1), static_cast<float>(y), color, m_fTextScale, delay,
                  duration);
        list->Add(hotKey.helpText, static_cast<float>(x2), static_cast<float>(y), color, m_fTextScale, delay,
                  duration);
        // Each row starts 0.1 s after the one above and lasts 0.25 s less. The duration stays
        // above zero for up to 28 rows.
        delay += 0.1f;
        y += step;
        duration -= 0.25f;
    }
    g_Help.lastDelay = delay;
    g_Help.lastDuration = duration;
    // Restarted only after a full show has been added, so that t counts from its beginning.
    g_Help.timer->SetTime(0);
}
