// The on-screen notice list.
#include "D3DApplication/NoticeList.h"

#include "Graphics/BitmapFont.h"

#include <memory>

namespace {

std::unique_ptr<NoticeList>& TheList()
{
    static std::unique_ptr<NoticeList> list;
    return list;
}

}  // namespace

NoticeList::NoticeList() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

NoticeList* NoticeList::Instance()
{
    // Also true after SetInstance(nullptr), so the next call here makes a fresh list.
    if (!TheList())
        TheList() = std::make_unique<NoticeList>();
    return TheList().get();
}

// Takes ownership, so the list must come from new and must not be the current one, which is
// deleted here.
void NoticeList::SetInstance(NoticeList* list)
{
    TheList().reset(list);
}

void NoticeList::Add(const std::string& text, float x, float y, const D3DXVECTOR4& color, float scale, float delay,
                     float duration)
{
    Notice notice;
    notice.text = text;
    notice.startTime = static_cast<float>(m_Timer.GetTime()) + delay;
    notice.duration = duration;
    notice.x = x;
    notice.y = y;
    notice.color = color;
    notice.scale = scale;
    m_Notices.push_back(notice);
}

void NoticeList::Draw(CachedText& batch)
{
    const float now = static_cast<float>(m_Timer.GetTime());
    std::erase_if(m_Notices, [now](const Notice& n) { return now - n.startTime > n.duration; });
    for (Notice& notice : m_Notices) {
        const float t = now - notice.startTime;
        // Lines still in their delay stay in the list but are not drawn.
        if (!(t > 0 && t < notice.duration))
            continue;
        float alpha = notice.color.w;
        // With a colour alpha of 1 and a fade of 0.25, t = 0.1 gives 0.4. In a life shorter than
        // both fades the two factors multiply. A fade time of 0 never gets to its division, as t
        // lies between 0 and the duration.
        if (t < m_fFadeInTime)
            alpha = alpha * t / m_fFadeInTime;
        if (t > notice.duration - m_fFadeOutTime)
            alpha = alpha * (notice.duration - t) / m_fFadeOutTime;
        notice.alpha = static_cast<int>(alpha * 255.0f);
        batch.AddText(notice.text, D3DXVECTOR2(notice.x, notice.y), D3DXVECTOR4(0, 0, 0, alpha), notice.scale);
        batch.AddText(notice.text, D3DXVECTOR2(notice.x - m_fShadowX, notice.y - m_fShadowY),
                      D3DXVECTOR4(notice.color.x, notice.color.y, notice.color.z, alpha), notice.scale);
    }
}
