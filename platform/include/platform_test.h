// Test hooks of the platform layer: a fixed wall clock and a manual monotonic
// clock, so that stamps and timers can be checked exactly. Not for the
// programs themselves.
#pragma once
#include "winbase.h"

namespace platform_test {
// Every GetLocalTime/GetSystemTime returns *st from now on (nullptr: real clock).
void SetFixedLocalTime(const SYSTEMTIME* st);
// Switches QueryPerformanceCounter, timeGetTime and GetTickCount to a manual
// clock that starts at 0 and moves only by AdvanceClock.
void UseManualClock(bool on);
void AdvanceClock(double seconds);
// Makes QueryPerformanceFrequency fail, as on machines without the counter.
void SetPerformanceCounterAvailable(bool available);
}  // namespace platform_test
