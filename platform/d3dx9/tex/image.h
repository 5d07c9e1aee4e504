// The image pipeline behind the D3DX texture functions: files decode into an
// Image (ARGB levels, or DXT blocks kept as stored), which is filtered and
// converted into the rows of any supported D3DFORMAT. No device involved, so
// all of it is testable on its own. Every decoder checks sizes before it
// reads and refuses what it cannot read in full.
#pragma once
#include "d3dx9tex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d3dx9 {

// Largest side and pixel count accepted from a file: beyond any texture the
// device makes, and a bound on what a hostile header can make us allocate.
constexpr UINT kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

// One level of one face. format is D3DFMT_A8R8G8B8 (pixels as little-endian
// DWORDs, rows tightly packed) or one of D3DFMT_DXT1-5 (blocks as stored).
struct ImageLevel {
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    std::vector<uint8_t> bytes;
};

struct Image {
    D3DXIMAGE_INFO info{};
    UINT faces = 1;   // 6 for cube maps, in +X -X +Y -Y +Z -Z order
    UINT levels = 1;  // per face
    std::vector<ImageLevel> data;  // face-major: data[face * levels + level]

    const ImageLevel& Level(UINT face, UINT level) const { return data[size_t(face) * levels + level]; }
};

// Reads the header only. D3DXERR_INVALIDDATA for anything not understood.
HRESULT ReadImageInfo(const void* data, size_t size, D3DXIMAGE_INFO* info);
// Decodes the whole file.
HRESULT DecodeImage(const void* data, size_t size, Image* out);

// The level's pixels as ARGB (decoding DXT blocks).
std::vector<uint32_t> LevelToArgb(const ImageLevel& level);

// ---- formats
bool IsDxt(D3DFORMAT format);
// Formats the texture functions convert into.
bool IsConvertibleFormat(D3DFORMAT format);
bool FormatHasAlpha(D3DFORMAT format);
// Bytes per pixel (per 4x4 block for DXT); 0 for unsupported formats.
UINT FormatUnitBytes(D3DFORMAT format);
// Bytes of one row of pixels (of blocks for DXT) and the number of such rows.
size_t FormatRowBytes(D3DFORMAT format, UINT width);
UINT FormatRowCount(D3DFORMAT format, UINT height);

// Writes w x h ARGB pixels as rows of the format. dither applies a 4x4
// ordered dither where the format has fewer than 8 bits per channel.
bool StoreArgb(const uint32_t* argb, UINT w, UINT h, D3DFORMAT format, uint8_t* dst, size_t pitch, bool dither);
// Reads rows of the format back into ARGB (missing channels: alpha 255,
// colour from luminance).
bool LoadArgb(const uint8_t* src, size_t pitch, D3DFORMAT format, UINT w, UINT h, uint32_t* argb);

// ---- DXT blocks
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t argb[16]);
void EncodeDxtBlock(D3DFORMAT format, const uint32_t argb[16], uint8_t* block);

// ---- filtering
// Resizes with the filter's type (D3DX_FILTER_NONE/POINT/LINEAR/TRIANGLE/BOX
// in the low byte); NONE copies the overlap and leaves the rest transparent
// black. MIRROR_U/V choose mirrored rather than clamped edges.
std::vector<uint32_t> Resample(const std::vector<uint32_t>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter);
// Pixels equal to the key (alpha included) become transparent black.
void ApplyColorKey(std::vector<uint32_t>& argb, D3DCOLOR key);
// Checks a D3DX_FILTER_* value; D3DX_DEFAULT maps to defaultFilter.
bool ResolveFilter(DWORD filter, DWORD defaultFilter, DWORD* out);

// ---- encoding (BMP, JPG, PNG, DDS of A8R8G8B8)
HRESULT EncodeImage(D3DXIMAGE_FILEFORMAT format, const uint32_t* argb, UINT w, UINT h, bool keepAlpha,
                    std::vector<uint8_t>* out);

}  // namespace d3dx9
