// Test hooks of the layer's desktop services: composition and the switches
// asked of it. Not for the programs themselves.
#pragma once
#include "windef.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform_desktop {
// Composition as DwmIsCompositionEnabled reports it: 1 on, 0 off, -1 the
// display's compositing-manager selection decides (the default).
void SetFakeComposition(int state);
// The composition switches asked through dwmapi ordinal 102, in order, as
// "DwmEnableComposition(0)" / "DwmEnableComposition(1)".
std::vector<std::string> CompositionSwitches();
void ClearCompositionSwitches();

// The system version RtlGetVersion reports (the desktop's layout follows
// it); all zero puts back the layer's own.
void SetReportedVersion(DWORD major, DWORD minor, DWORD build);

// The layer's desktop windows go (their thread ends); the next look for
// "Progman" makes them again, with or without "Progman" itself and the icon
// view ("SHELLDLL_DefView") that the host search looks for.
void SetDesktopParts(bool progman, bool view);
void ResetDesktopWindows();
// What the desktop windows last painted (the store and the overlay), and the
// screen rectangle it covers; false before the first paint.
bool DesktopPicture(std::vector<uint32_t>& pixels, RECT& area);
// The desktop windows' paints so far and the time the last one took (the
// desktop's pixels composed with the overlay and put on the screen), for
// benchmarks.
unsigned DesktopPaints(double& lastMilliseconds);
}  // namespace platform_desktop
