// Test hooks of the DirectDraw stand-in: what the driver offers, injected
// surface loss, and what the overlay shows. Not for the programs themselves.
#pragma once
#include "ddraw.h"

#include <cstdint>
#include <vector>

namespace ddraw_test {

struct Offer {
    bool overlay = true;
    bool stretch = true;
    bool destColorKey = true;
    std::vector<DWORD> fourCCs = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};
};
// What the driver reports from now on (GetCaps, the formats CreateSurface takes).
void SetOffer(const Offer& offer);
// Back to the default offer; forgets what was shown.
void Reset();
// Every live surface reports DDERR_SURFACELOST until it is restored.
void LoseSurfaces();

// The overlay as the display shows it.
struct Shown {
    bool visible = false;
    DWORD fourCC = 0;
    DWORD key = 0;          // the destination colour key (low value)
    RECT source{};
    RECT dest{};            // on the primary surface
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // the shown buffer decoded, X8R8G8B8, width x height
    std::vector<uint8_t> bytes;    // the shown buffer as stored, `pitch` bytes a row
    long pitch = 0;
    unsigned flips = 0;
};
Shown Overlay();

// Decodes one packed 4:2:2 buffer (BT.601 studio range, chroma shared by
// the pair) into X8R8G8B8 pixels.
std::vector<uint32_t> Decode(const uint8_t* bits, int width, int height, long pitch, DWORD fourCC);

// What a desktop of width x height pixels (X8R8G8B8) looks like with the
// shown overlay stretched over its destination, wherever the desktop's pixel
// equals the key.
void ComposeOverlay(std::vector<uint32_t>& desktop, int width, int height);

}  // namespace ddraw_test
