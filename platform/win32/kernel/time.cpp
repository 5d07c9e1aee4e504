// Win32 time functions over the POSIX clocks, with the test hooks of
// platform_test.h (fixed local time, manual monotonic clock).
#include "win32/kernel/objects.h"
#include "mmsystem.h"
#include "platform_test.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

// Converts between the POSIX clocks, SYSTEMTIME fields and FILETIME ticks, and lets tests replace
// the sources. Calendar work goes through DaysFromCivil and CivilFromDays, which count days from
// 1970, while kDays1601To1970 shifts them to the FILETIME epoch. The performance counter and tick
// functions read MonotonicNanoseconds, which returns the manual value while that clock is on. The
// fixed time is guarded by g_testMutex; the manual clock's state is atomic.
std::mutex g_testMutex;
bool g_fixedLocal = false;
SYSTEMTIME g_fixedLocalTime{};
std::atomic<bool> g_manualClock{false};
std::atomic<uint64_t> g_manualNanoseconds{0};
std::atomic<bool> g_counterAvailable{true};

constexpr int64_t kTicksPerSecond = 10000000;        // FILETIME: 100 ns units
// Must agree with QueryPerformanceCounter, which divides nanoseconds by 100 to get ten million
// ticks a second.
constexpr int64_t kCounterFrequency = 10000000;      // as current Windows reports

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts January and February as months of the year before, so the leap day falls at the end
    // of the shifted year. 1970-01-01 becomes year 1969, month index 10.
    y -= m <= 2;
    // An era is 400 years or 146097 days. The - 399 makes the division round down for negative
    // years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the era is 4, the year in it 369 and the day in the year 306, so doe is
    // 135080 and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based year. Day 0 gives era 4, year 369 and
// day 306, hence mp = 10, which is January 1st; the last line then moves 1969 on to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so the last day of a leap year is not
    // counted into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Comes to 134774 days.
const int64_t kDays1601To1970 = -DaysFromCivil(1601, 1, 1);

void FromTm(const std::tm& tm, long nanoseconds, SYSTEMTIME* st)
{
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec);
    // Whole milliseconds only; the rest is dropped, so 1999999 ns gives 1.
    st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

// Copies under the lock, so a reader never sees a half-written time. On false, st is left
// untouched and the caller reads the real clock.
bool FixedTime(SYSTEMTIME* st)
{
    std::lock_guard<std::mutex> lock(g_testMutex);
    if (!g_fixedLocal)
        return false;
    *st = g_fixedLocalTime;
    return true;
}

}  // namespace

namespace w32 {
uint64_t MonotonicNanoseconds()
{
    if (g_manualClock.load())
        return g_manualNanoseconds.load();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace w32

namespace platform_test {
void SetFixedLocalTime(const SYSTEMTIME* st)
{
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_fixedLocal = st != nullptr;
    if (st)
        g_fixedLocalTime = *st;
}
void UseManualClock(bool on)
{
    // Reset before the switch, so a reader that sees the manual clock on does not get a count left
    // from earlier use.
    g_manualNanoseconds = 0;
    g_manualClock = on;
}
void AdvanceClock(double seconds)
{
    // Adding 0.5 rounds to the nearest nanosecond instead of cutting off a product that lands just
    // below a whole number.
    g_manualNanoseconds += static_cast<uint64_t>(seconds * 1e9 + 0.5);
}
void SetPerformanceCounterAvailable(bool available) { g_counterAvailable = available; }
}  // namespace platform_test

void WINAPI GetLocalTime(LPSYSTEMTIME st)
{
    if (!st || FixedTime(st))
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    FromTm(tm, ts.tv_nsec, st);
}

void WINAPI GetSystemTime(LPSYSTEMTIME st)
{
    if (!st || FixedTime(st))
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    FromTm(tm, ts.tv_nsec, st);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft)
{
    if (!ft)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The epoch shift is added in seconds, before scaling to 100 ns ticks. The two halves below
    // split the 64-bit count, low part first.
    const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec + kDays1601To1970 * 86400) * kTicksPerSecond +
                           static_cast<uint64_t>(ts.tv_nsec / 100);
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft)
{
    if (!st || !ft)
        return FALSE;
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = st->wYear;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Checks the month before it is used as an index, then allows February 29 only in leap years:
    // 2000 passes, 1900 does not. wDayOfWeek is not looked at.
    if (y < 1601 || y > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > kDaysInMonth[st->wMonth - 1] + (st->wMonth == 2 && leap) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(y, st->wMonth, st->wDay) + kDays1601To1970;
    // Builds milliseconds from days, hours, minutes and seconds in 64 bits; each millisecond is
    // 10000 ticks.
    const uint64_t ms = static_cast<uint64_t>(((days * 24 + st->wHour) * 60 + st->wMinute) * 60 + st->wSecond) * 1000 +
                        st->wMilliseconds;
    const uint64_t ticks = ms * 10000;
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st)
{
    if (!ft || !st)
        return FALSE;
    const uint64_t ticks = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    // Win32 refuses FILETIME values with the top bit set; this also keeps the day count well
    // within the signed type.
    if (ticks >= 0x8000000000000000ull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t ms = ticks / 10000;
    const int64_t days = static_cast<int64_t>(ms / 86400000);
    uint64_t rest = ms % 86400000;
    int64_t y;
    unsigned m, d;
    // The days count from 1601, so the offset is taken off to give the 1970-based number
    // CivilFromDays expects.
    CivilFromDays(days - kDays1601To1970, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // Sunday is 0, so day 0 gives 1 for Monday. For 1970-01-01, 134775 % 7 = 4, a Thursday.
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(rest / 3600000);
    rest %= 3600000;
    st->wMinute = static_cast<WORD>(rest / 60000);
    rest %= 60000;
    st->wSecond = static_cast<WORD>(rest / 1000);
    st->wMilliseconds = static_cast<WORD>(rest % 1000);
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    count->QuadPart = static_cast<LONGLONG>(w32::MonotonicNanoseconds() / 100);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    if (!g_counterAvailable.load()) {
        // A frequency of zero together with FALSE tells callers that there is no counter to use.
        frequency->QuadPart = 0;
        return FALSE;
    }
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

DWORD WINAPI GetTickCount(void)
{
    // Cut to 32 bits, so it wraps to zero after about 49.7 days; subtract two readings as unsigned
    // values to get a span. GetTickCount64 keeps the full count.
    return static_cast<DWORD>(w32::MonotonicNanoseconds() / 1000000);
}

ULONGLONG WINAPI GetTickCount64(void)
{
    return w32::MonotonicNanoseconds() / 1000000;
}

DWORD WINAPI timeGetTime(void)
{
    return static_cast<DWORD>(w32::MonotonicNanoseconds() / 1000000);
}

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT size)
{
    if (!caps || size < sizeof(TIMECAPS))
        return MMSYSERR_INVALPARAM;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT period)
{
    // Any period except zero is accepted, but nothing is stored or changed, so timeEndPeriod has
    // nothing to undo.
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period)
{
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}
