// Pixel formats of the device core: block sizes and pitches of every format
// (block-compressed DXT included), and conversion of plain colour formats to
// and from float RGBA for the CPU copies (StretchRect, ColorFill, Clear).
#pragma once
#include <d3d9types.h>

#include <cstddef>

namespace d3d9 {

struct FormatInfo {
    D3DFORMAT format;
    UINT blockBytes;   // bytes per pixel, or per 4x4 block when blockSize is 4
    UINT blockSize;    // 1, or 4 for DXT; 2 (horizontal pairs) for YUY2/UYVY
    bool depth;
    bool stencil;
    bool lockable;     // depth formats are lockable only in their _LOCKABLE form
    bool convertible;  // DecodePixel/EncodePixel handle it
};

// nullptr for formats that are no surface format (UNKNOWN, INDEX16, ...).
const FormatInfo* LookupFormat(D3DFORMAT format);

// Bytes between rows (of blocks for DXT) and the number of rows for a level.
UINT FormatPitch(const FormatInfo& info, UINT width);
UINT FormatRows(const FormatInfo& info, UINT height);
size_t FormatSurfaceBytes(const FormatInfo& info, UINT width, UINT height);

// Number of levels of a full mip chain down to 1x1.
UINT FullMipCount(UINT width, UINT height);

// One pixel to/from RGBA in 0..1 (float formats unclamped). Formats without
// `convertible` are left untouched and answer false.
bool DecodePixel(D3DFORMAT format, const BYTE* src, float rgba[4]);
bool EncodePixel(D3DFORMAT format, const float rgba[4], BYTE* dst);

// D3DCOLOR as RGBA floats.
void ColorToFloats(D3DCOLOR color, float rgba[4]);

}  // namespace d3d9
