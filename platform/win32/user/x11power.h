// The display's power features (DPMS, the screen saver extension) through a
// connection of their own. Kept apart from the Win32 names: the DPMS header
// brings X's own BOOL. Each answer is "unknown" without a display.
#pragma once

namespace w32u::xpower {

// Opens the connection the answers come from; the layer calls it when it
// opens its own, before any other thread can use Xlib. Nothing is answered
// before it.
void OpenConnection();

// The DPMS off time-out in seconds; 0 when DPMS is missing or disabled.
unsigned OffTimeout();
// 1 on, 0 standby, suspended or off, -1 unknown.
int MonitorLevel();
// Switches the monitor off now; false without DPMS.
bool ForceOff();
// 1 while the X screen saver shows, 0 when it does not, -1 unknown.
int SaverShowing();
// The X screen saver's time-out in seconds (0: disabled); -1 without a display.
int SaverTimeout();

}  // namespace w32u::xpower
