// Timers.
#include "Utils/Timer.h"

#include <ctime>

namespace {

// Supplies real clocks and a fixed-step replacement for them, chosen by g_nTimerMode. In testing
// mode the raw readings, calendar functions and counter functions all derive from DebugTimer, so
// time moves only when that timer is updated or set. Local timers hold no clock of their own; when
// read, they add their parent's progress scaled by their speed. EnableDebugTimer belongs before
// any timer is built, because CQueryPerformanceTimer fixes its frequency and start reading in its
// constructor.
int g_nTimerMode = 0;  // 0 real, 1 debug
CTimer* g_pRealTimer = nullptr;
CTimer* g_pDebugTimer = nullptr;

CTimer* DebugTimer()
{
    if (!g_pDebugTimer)
        g_pDebugTimer = new CGlobalDebugTimer;
    return g_pDebugTimer;
}

// In testing mode every raw clock reading is the fixed-step frame time in ms.
int64_t DebugMilliseconds()
{
    return static_cast<int64_t>(DebugTimer()->GetTime() * 1000);
}

}  // namespace

CMultimediaTimer::CMultimediaTimer()
{
    TIMECAPS caps{};
    timeGetDevCaps(&caps, sizeof caps);
    // The period has to be set before Now runs, since Now passes it to timeBeginPeriod.
    m_uPeriod = caps.wPeriodMin;
    m_dwStart = Now();
}

DWORD CMultimediaTimer::Now()
{
    if (IsDebugTimer())
        return static_cast<DWORD>(DebugMilliseconds());
    // Each timeBeginPeriod needs a timeEndPeriod with the same value; the finer resolution is held
    // just for this reading.
    timeBeginPeriod(m_uPeriod);
    const DWORD now = timeGetTime();
    timeEndPeriod(m_uPeriod);
    return now;
}

double CMultimediaTimer::GetTime()
{
    // Unsigned subtraction stays right when the millisecond counter wraps: a start of 0xFFFFFFFB
    // and a reading of 5 give 10.
    const DWORD elapsed = Now() - m_dwStart;
    return elapsed * 0.001 * m_fSpeed + m_fBase;
}

void CMultimediaTimer::SetTime(float time)
{
    m_dwStart = Now();
    m_fBase = time;
}

void CMultimediaTimer::SetSpeed(float speed)
{
    m_fSpeed = speed;
    SetTime(static_cast<float>(GetTime()));
}

CQueryPerformanceTimer::CQueryPerformanceTimer()
{
    if (IsDebugTimer()) {
        // In testing mode Now counts milliseconds, hence 1000 counts per second.
        m_nFrequency = 1000;
    } else {
        LARGE_INTEGER f;
        m_nFrequency = QueryPerformanceFrequency(&f) ? f.QuadPart : 1000;
    }
    m_dSecondsPerCount = 1.0 / static_cast<double>(m_nFrequency);
    m_nStart = Now();
}

int64_t CQueryPerformanceTimer::Now()
{
    if (IsDebugTimer())
        return DebugMilliseconds();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double CQueryPerformanceTimer::GetTime()
{
    // Subtracting as integers before converting keeps small differences exact even when the raw
    // counter is large.
    return static_cast<double>(Now() - m_nStart) * m_dSecondsPerCount + m_fBase;
}

void CQueryPerformanceTimer::SetTime(float time)
{
    m_nStart = Now();
    m_fBase = time;
}

namespace {

// Both local timers advance lazily: the span since the last read, at the
// current speed.
double FollowParent(CTimer* parent, float speed, double& time, double& lastParentTime)
{
    const double p = parent->GetTime();
    // A parent that moved from 10 to 12 adds 1 at speed 0.5.
    time += (p - lastParentTime) * speed;
    lastParentTime = p;
    return time;
}

// Taking the parent's present time drops the span since the last read, which would otherwise be
// added on top of newTime.
void Rebase(CTimer* parent, float newTime, double& time, double& lastParentTime)
{
    time = newTime;
    lastParentTime = parent->GetTime();
}

}  // namespace

// 0.01f widened to double lies slightly below 0.01, so after one step DebugMilliseconds truncates
// 9.9999998 to 9.
CGlobalDebugTimer::CGlobalDebugTimer() : m_dStep(static_cast<double>(0.01f)) {}

// The parent is not owned and must outlive this timer. Null is accepted here, but the other
// methods, apart from GetSpeed, need a real parent.
CLocalTimer::CLocalTimer(float speed, float startTime, CTimer* parent)
    : m_fSpeed(speed), m_dTime(startTime), m_dLastParentTime(parent ? parent->GetTime() : 0), m_pParent(parent)
{
}

double CLocalTimer::GetTime()
{
    return FollowParent(m_pParent, m_fSpeed, m_dTime, m_dLastParentTime);
}

void CLocalTimer::SetTime(float time)
{
    Rebase(m_pParent, time, m_dTime, m_dLastParentTime);
}

void CLocalTimer::SetSpeed(float speed)
{
    // This read books the span so far at the old speed; without it the new speed would apply to
    // that span too.
    GetTime();
    m_fSpeed = speed;
}

double CLocalTimer::GetElapsedTime()
{
    return m_pParent->GetElapsedTime() * m_fSpeed;
}

double CLocalTimer::GetAverageElapsedTime()
{
    return m_pParent->GetAverageElapsedTime() * m_fSpeed;
}

CAdjustableLocalTimer::CAdjustableLocalTimer(CTimer* parent)
    : m_dLastParentTime(parent ? parent->GetTime() : 0), m_pParent(parent)
{
}

double CAdjustableLocalTimer::GetTime()
{
    return FollowParent(m_pParent, m_fSpeed, m_dTime, m_dLastParentTime);
}

void CAdjustableLocalTimer::SetTime(float time)
{
    Rebase(m_pParent, time, m_dTime, m_dLastParentTime);
}

double CAdjustableLocalTimer::GetElapsedTime()
{
    return m_pParent->GetElapsedTime() * m_fSpeed;
}

// The mode is tested on each call, so a pointer fetched before EnableDebugTimer still refers to
// the real timer.
CTimer* GetGlobalTimer()
{
    if (g_nTimerMode == 1)
        return DebugTimer();
    if (!g_pRealTimer) {
        LARGE_INTEGER f;
        // The frequency itself is not used; the call only probes whether the performance counter
        // works.
        if (QueryPerformanceFrequency(&f))
            g_pRealTimer = new CGlobalRealTimer<CQueryPerformanceTimer>;
        else
            g_pRealTimer = new CGlobalRealTimer<CMultimediaTimer>;
    }
    return g_pRealTimer;
}

void EnableDebugTimer()
{
    g_nTimerMode = 1;
}

bool IsDebugTimer()
{
    return g_nTimerMode == 1;
}

namespace {

SYSTEMTIME TestEpoch()
{
    SYSTEMTIME st{};
    st.wYear = 2022;
    st.wMonth = 8;
    st.wDayOfWeek = 1;
    st.wDay = 1;
    st.wHour = 1;
    st.wMinute = 35;
    st.wSecond = 25;
    return st;
}

}  // namespace

void TimerGetLocalTime(SYSTEMTIME* st)
{
    if (!IsDebugTimer()) {
        GetLocalTime(st);
        return;
    }
    const SYSTEMTIME epoch = TestEpoch();
    FILETIME ft;
    SystemTimeToFileTime(&epoch, &ft);
    // FILETIME counts 100 ns units in two halves. Joined into 64 bits, 2.5 s of debug time adds
    // 25,000,000, and the conversion back carries over into minutes, hours and days.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    ticks += static_cast<uint64_t>(DebugTimer()->GetTime() * 10000000.0);
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    FileTimeToSystemTime(&ft, st);
}

// In testing mode system and local time are the same, with no time-zone offset between them.
void TimerGetSystemTime(SYSTEMTIME* st)
{
    if (IsDebugTimer())
        TimerGetLocalTime(st);
    else
        GetSystemTime(st);
}

int64_t TimerGetTime(int64_t* out)
{
    if (!IsDebugTimer()) {
        const time_t now = time(nullptr);
        if (out)
            *out = now;
        return now;
    }
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so these fields name the same moment as
    // TestEpoch and must change along with it.
    tm.tm_year = 122;
    tm.tm_mon = 7;
    tm.tm_mday = 1;
    tm.tm_hour = 1;
    tm.tm_min = 35;
    tm.tm_sec = 25;
    tm.tm_isdst = 0;
    const int64_t base = static_cast<int64_t>(mktime(&tm));
    const int32_t ms = static_cast<int32_t>(DebugTimer()->GetTime() * 1000);
    // The sum is in 100 ns units and the division drops the fraction: 2500 ms give base + 2.
    return (base * 10000000 + static_cast<int64_t>(ms) * 10000) / 10000000;
}

DWORD TimerGetTickCount()
{
    if (IsDebugTimer())
        return static_cast<DWORD>(DebugMilliseconds());
    return timeGetTime();
}

void TimerGetFileTime(FILETIME* ft)
{
    if (!IsDebugTimer()) {
        GetSystemTimeAsFileTime(ft);
        return;
    }
    SYSTEMTIME st;
    TimerGetLocalTime(&st);
    SystemTimeToFileTime(&st, ft);
}

bool TimerQueryCounter(int64_t* count)
{
    if (IsDebugTimer()) {
        *count = DebugMilliseconds();
        return true;
    }
    LARGE_INTEGER c;
    const BOOL ok = QueryPerformanceCounter(&c);
    *count = c.QuadPart;
    return ok != FALSE;
}

bool TimerQueryFrequency(int64_t* frequency)
{
    // 1000 matches the millisecond counts of TimerQueryCounter, so count divided by frequency
    // gives seconds in either mode.
    if (IsDebugTimer()) {
        *frequency = 1000;
        return true;
    }
    LARGE_INTEGER f;
    const BOOL ok = QueryPerformanceFrequency(&f);
    *frequency = f.QuadPart;
    return ok != FALSE;
}
