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

#include <string>
#include <vector>

namespace platform_test {
// While on (and in every process whose environment names a file in
// W32_RECORD_STARTS), CreateProcessA and ShellExecuteA run nothing: each
// start is written down as one line, "CreateProcessA\t<program>\t<command
// line>" or "ShellExecuteA\t<verb>\t<file>\t<parameters>" (appended to that
// file too), and succeeds; the process it answers has ended with exit code 0.
// Switching clears the list.
void RecordProcessStarts(bool on);
std::vector<std::string> RecordedProcessStarts();
}  // namespace platform_test

namespace platform_test {
// Process snapshots and processes opened by id read this folder instead of
// /proc (nullptr: /proc again), so that tests can lay out odd records.
void SetProcRoot(const char* directory);
}  // namespace platform_test
