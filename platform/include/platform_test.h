// Test hooks of the platform layer: a fixed wall clock and a manual monotonic
// clock, so that stamps and timers can be checked exactly. Not for the
// programs themselves.
#pragma once
#include "winbase.h"
#include "winuser.h"

#include <string>
#include <vector>

namespace platform_test {
// Every GetLocalTime/GetSystemTime returns *st from now on (nullptr: real clock).
void SetFixedLocalTime(const SYSTEMTIME* st);
// Switches QueryPerformanceCounter, timeGetTime and GetTickCount to a manual
// clock that starts at 0 and moves only by AdvanceClock.
void UseManualClock(bool on);
void AdvanceClock(double seconds);
// Makes QueryPerformanceFrequency fail, as on machines without the counter.
void SetPerformanceCounterAvailable(bool available);

// Power. Every action on the machine's power (SetSuspendState,
// SetSystemPowerState, a broadcast SC_MONITORPOWER, SPI_SETSCREENSAVERRUNNING)
// is recorded here, e.g. "SetSuspendState(0, 0, 0)", "SC_MONITORPOWER 2",
// "SPI_SETSCREENSAVERRUNNING 1". With W32_POWER_RECORD_ONLY=1 (the test
// harness sets it for every test) nothing is done for real.
std::vector<std::string> PowerActions();
void ClearPowerActions();
bool PowerRecordOnly();
// How SetSuspendState and SetSystemPowerState answer from now on (default
// FALSE with ERROR_NOT_SUPPORTED).
void SetSuspendAnswers(BOOL suspendState, BOOL systemPowerState);
// The monitor's power as DPMS would report it: 1 on, 0 off, -1 the
// display's own. A change is sent to the windows registered for
// GUID_MONITOR_POWER_ON.
void SetFakeMonitorPower(int level);
// Sends WM_POWERBROADCAST with the event and, when a setting is given, a
// POWERBROADCAST_SETTING carrying one DWORD of data.
LRESULT InjectPowerBroadcast(HWND window, WPARAM event, const GUID* setting, DWORD data);
// Forgets the monitor list, so that the next call reads W32_FAKE_MONITORS
// (or the display) again.
void ReloadMonitors();
// GetLastInputInfo answers this tick until ClearLastInputTick.
void SetLastInputTick(DWORD tick);
void ClearLastInputTick();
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
