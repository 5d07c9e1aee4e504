// Timed, fading text lines on screen: the process-wide list of notices that
// the application fills (the hot-key help) and draws into its text batch
// every frame. Each line fades in and out over its own life on the list's
// timer, which follows the frame timer. Main thread only.
#pragma once
#include "Utils/Timer.h"

#include <d3dx9math.h>

#include <cstddef>
#include <string>
#include <vector>

class CachedText;

struct Notice {
    std::string text;
    float startTime = 0;  // on the list's timer: when the line is first drawn
    float duration = 0;   // fades included
    float x = 0, y = 0;   // top left of the text, in pixels
    D3DXVECTOR4 color{0, 0, 0, 0};
    float scale = 1;
    int alpha = 0;  // 0..255, of the last draw
};

class NoticeList {
public:
    NoticeList();
    NoticeList(const NoticeList&) = delete;
    NoticeList& operator=(const NoticeList&) = delete;

    // Created on first use; deleted at exit.
    static NoticeList* Instance();
    // Replaces the list (deleting the old one); null leaves none.
    static void SetInstance(NoticeList* list);

    void Add(const std::string& text, float x, float y, const D3DXVECTOR4& color, float scale, float delay,
             float duration);
    // Drops expired lines, then adds each visible one twice: a black shadow
    // at its place and the text moved up and left by the shadow shift.
    void Draw(CachedText& batch);

    void SetFadeTimes(float fadeIn, float fadeOut)
    {
        m_fFadeInTime = fadeIn;
        m_fFadeOutTime = fadeOut;
    }
    void SetShadowShift(float x, float y)
    {
        m_fShadowX = x;
        m_fShadowY = y;
    }
    float GetFadeInTime() const { return m_fFadeInTime; }
    float GetFadeOutTime() const { return m_fFadeOutTime; }
    size_t GetCount() const { return m_Notices.size(); }
    // The alpha of the first line's last draw, 0 for an empty list.
    int GetFirstAlpha() const { return m_Notices.empty() ? 0 : m_Notices.front().alpha; }
    float GetStartTime(size_t index) const { return index < m_Notices.size() ? m_Notices[index].startTime : 0.0f; }
    void SetStartTime(size_t index, float time)
    {
        if (index < m_Notices.size())
            m_Notices[index].startTime = time;
    }
    const std::vector<Notice>& GetNotices() const { return m_Notices; }
    CLocalTimer& GetTimer() { return m_Timer; }

private:
    float m_fFadeInTime = 0.25f;
    float m_fFadeOutTime = 0.25f;
    float m_fShadowX = 0.8f;
    float m_fShadowY = 0.9f;
    CLocalTimer m_Timer;
    std::vector<Notice> m_Notices;
};
