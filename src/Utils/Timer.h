// Timers: the CTimer interface, the process-wide frame timer (a hardware
// clock, or a fixed step per frame in testing mode), local timers that follow
// it with their own speed, and clock functions that follow testing mode.
// Main thread only.
#pragma once
#include <windows.h>

#include <cstdint>

// Defines one timer interface and the clocks behind it. In CTimer everything but GetTime has an
// empty or zero default, so a timer without a feature quietly ignores the call. Two raw clocks
// take readings, the global timers turn time into frames that advance in Update, and local timers
// follow a parent's GetTime. Update should run once per frame before that frame's reads, because
// global time stands still between updates.
class CTimer {
public:
    virtual ~CTimer() = default;
    virtual void SetSpeed(float) {}
    virtual float GetSpeed() { return 0; }
    virtual void Update() {}
    virtual double GetTime() = 0;
    virtual void SetTime(float) {}
    virtual double GetElapsedTime() { return 0; }
    virtual double GetAverageElapsedTime() { return 0; }
    virtual void SetElapsedTime(float) {}
    virtual void Pause() {}
    virtual void Resume() {}
};

// The clock GetGlobalTimer falls back on when the performance counter is not available.
class CMultimediaTimer : public CTimer {
public:
    CMultimediaTimer();
    void SetSpeed(float speed) override;
    double GetTime() override;
    void SetTime(float time) override;

private:
    DWORD Now();
    DWORD m_dwStart;
    UINT m_uPeriod;
    float m_fBase = 0;
    float m_fSpeed = 1;
};

// SetSpeed is not overridden and so has no effect here; CGlobalRealTimer applies the speed
// instead.
class CQueryPerformanceTimer : public CTimer {
public:
    CQueryPerformanceTimer();
    double GetTime() override;
    void SetTime(float time) override;

private:
    int64_t Now();
    int64_t m_nStart;
    int64_t m_nFrequency;
    double m_dSecondsPerCount;
    float m_fBase = 0;
};

class CGlobalDebugTimer : public CTimer {
public:
    CGlobalDebugTimer();
    // The argument is the step in seconds per Update, not a factor: SetSpeed(1) moves time a whole
    // second each frame.
    void SetSpeed(float step) override { m_dStep = step; }
    void Update() override { m_dTime += m_dStep; }
    double GetTime() override { return m_dTime; }
    void SetTime(float time) override { m_dTime = time; }
    double GetElapsedTime() override { return m_dStep; }

private:
    double m_dStep;
    double m_dTime = 0;
};

// Speed scales each span as Update adds it, so a change of speed leaves the time already counted
// untouched.
template <class T>
class CGlobalRealTimer : public CTimer {
public:
    // m_Timer is declared after m_dLastReading and so is built later; the first reading therefore
    // waits for the constructor body.
    CGlobalRealTimer() { m_dLastReading = m_Timer.GetTime(); }
    void SetSpeed(float speed) override { m_dSpeed = speed; }
    float GetSpeed() override { return static_cast<float>(m_dSpeed); }
    void Update() override
    {
        if (m_bPaused)
            return;
        const double r = m_Timer.GetTime();
        ++m_nFrames;
        // Readings of 5.00 and then 5.02 at speed 2 give an elapsed time of 0.04.
        m_dElapsed = (r - m_dLastReading) * m_dSpeed;
        m_dLastReading = r;
        m_dTime += m_dElapsed;
    }
    double GetTime() override { return m_dTime; }
    void SetTime(float time) override
    {
        m_dTime = time;
        // Base and frame count are reset together so that the average starts afresh from the new
        // time.
        m_dAverageBase = time;
        m_dElapsed = 0;
        m_dLastReading = m_Timer.GetTime();
        m_nFrames = 0;
        m_dPauseReading = 0;
    }
    double GetElapsedTime() override { return m_dElapsed; }
    double GetAverageElapsedTime() override
    {
        // Without frames the result is 0, which avoids a division by zero; 0.5 s over 25 frames
        // gives 0.02.
        return m_nFrames == 0 ? 0.0 : (m_dTime - m_dAverageBase) / m_nFrames;
    }
    // Changes only the reported value until the next Update; m_dTime is not touched.
    void SetElapsedTime(float elapsed) override { m_dElapsed = elapsed; }
    void Pause() override
    {
        m_bPaused = true;
        m_dElapsed = 0;
        m_dPauseReading = m_Timer.GetTime();
    }
    void Resume() override
    {
        m_bPaused = false;
        // A fresh reading keeps the paused span out of the next frame.
        m_dLastReading = m_Timer.GetTime();
        m_dAverageBase += m_Timer.GetTime() - m_dPauseReading;
    }

private:
    double m_dSpeed = 1;
    double m_dTime = 0;
    double m_dLastReading = 0;
    double m_dElapsed = 0;
    T m_Timer;
    double m_dPauseReading = 0;
    bool m_bPaused = false;
    uint32_t m_nFrames = 0;
    double m_dAverageBase = 0;
};

class CLocalTimer : public CTimer {
public:
    CLocalTimer(float speed, float startTime, CTimer* parent);
    // A copy shares the parent but advances on its own from the copied time.
    CLocalTimer(const CLocalTimer&) = default;
    CLocalTimer& operator=(const CLocalTimer&) = default;
    void SetSpeed(float speed) override;
    float GetSpeed() override { return m_fSpeed; }
    double GetTime() override;
    void SetTime(float time) override;
    double GetElapsedTime() override;
    double GetAverageElapsedTime() override;

private:
    float m_fSpeed;
    double m_dTime;
    // Parent time up to which m_dTime is already counted.
    double m_dLastParentTime;
    CTimer* m_pParent;
};

class CAdjustableLocalTimer : public CTimer {
public:
    explicit CAdjustableLocalTimer(CTimer* parent);
    void SetSpeed(float speed) override { m_fSpeed = speed; }
    float GetSpeed() override { return m_fSpeed; }
    double GetTime() override;
    void SetTime(float time) override;
    double GetElapsedTime() override;
    // Leaves m_dLastParentTime alone, so the parent's progress since the last read is still added
    // by the next GetTime.
    void AddTime(float delta) { m_dTime += delta; }

private:
    float m_fSpeed = 1;
    double m_dTime = 0;
    double m_dLastParentTime;
    CTimer* m_pParent;
};

// The frame timer of the current mode, created on first use, never freed.
CTimer* GetGlobalTimer();
// Call this early: the mode is never set back to real.
void EnableDebugTimer();
bool IsDebugTimer();

// Clock functions that follow the fixed-step clock in testing mode.
void TimerGetLocalTime(SYSTEMTIME* st);
void TimerGetSystemTime(SYSTEMTIME* st);
int64_t TimerGetTime(int64_t* out = nullptr);
DWORD TimerGetTickCount();
void TimerGetFileTime(FILETIME* ft);
bool TimerQueryCounter(int64_t* count);
bool TimerQueryFrequency(int64_t* frequency);
