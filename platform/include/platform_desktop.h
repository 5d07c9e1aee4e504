// Test hooks of the layer's desktop services: composition and the switches
// asked of it. Not for the programs themselves.
#pragma once
#include "windef.h"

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
}  // namespace platform_desktop
