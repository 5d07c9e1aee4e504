// What the DirectDraw stand-in's overlay shows, for the layer's desktop
// windows that draw it where they paint the destination key.
#pragma once
#include <cstdint>
#include <vector>

namespace w32ddraw {
// Composes the shown overlay, stretched over its destination (primary-surface
// coordinates), into width x height X8R8G8B8 desktop pixels whose top-left is
// at (originX, originY), wherever a desktop pixel equals the key.
void ComposeShownOverlay(std::vector<uint32_t>& desktop, int width, int height, int originX, int originY);
// Whether the overlay shows, and its destination key.
bool ShownOverlayKey(uint32_t& key);
}  // namespace w32ddraw
