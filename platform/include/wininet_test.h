// Test hooks of the WinINet layer. Not for the programs themselves.
#pragma once
#include <string>

namespace wininet_test {
// Connections outside 127.0.0.0/8 and ::1 are refused from now on, and
// `refused` (when given) is called with the address on the session's worker
// thread. The test harness turns this on for every test through the
// environment (W32_NET=loopback); without a handler a refused connection
// then ends the process, so that the test that tried fails.
void RestrictToLoopback(bool on, void (*refused)(const std::string& address) = nullptr);
// How many connections were refused since the process started.
int RefusedConnections();
// Waits until no request of any session is in flight (or the time is up).
bool WaitIdle(int milliseconds);
}  // namespace wininet_test
