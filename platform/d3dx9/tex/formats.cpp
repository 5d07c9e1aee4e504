// Pixel formats: row sizes and conversion between ARGB and the formats the
// texture functions create.
#include "d3dx9/tex/image.h"

#include <algorithm>
#include <cstring>

namespace d3dx9 {

// Describes the supported pixel formats and converts whole images between them and 32-bit ARGB.
// FormatUnitBytes is the central table: the row sizes and the convertibility test come from it, so
// StoreArgb and LoadArgb refuse a format it lacks before touching a pixel. Both walk the image by
// pixel, or by 4x4 block through EncodeDxtBlock and DecodeDxtBlock. A new uncompressed format
// needs a case in that table and in both conversion switches, plus one in FormatHasAlpha if it
// stores alpha.
bool IsDxt(D3DFORMAT f)
{
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

UINT FormatUnitBytes(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: return 4;
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: case D3DFMT_A8L8: return 2;
    case D3DFMT_L8: case D3DFMT_A8: return 1;
    case D3DFMT_DXT1: return 8;
    case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5: return 16;
    default: return 0;
    }
}

bool IsConvertibleFormat(D3DFORMAT f) { return FormatUnitBytes(f) != 0; }

// DXT1 answers false, although its 3-colour blocks can decode to transparent pixels; the format
// alone does not tell.
bool FormatHasAlpha(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_A8B8G8R8: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8L8:
    case D3DFMT_A8: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
        return true;
    default:
        return false;
    }
}

// Partial blocks count as whole ones: a DXT1 row of width 5 has (5 + 3) / 4 = 2 blocks, 16 bytes.
// The result has no padding, so a surface pitch may be larger.
size_t FormatRowBytes(D3DFORMAT f, UINT width)
{
    if (IsDxt(f))
        return size_t((width + 3) / 4) * FormatUnitBytes(f);
    return size_t(width) * FormatUnitBytes(f);
}

// Pairs with FormatRowBytes: a DXT image of height 1 still has one full row of blocks.
UINT FormatRowCount(D3DFORMAT f, UINT height) { return IsDxt(f) ? (height + 3) / 4 : height; }

namespace {

inline uint32_t A(uint32_t c) { return c >> 24; }
inline uint32_t R(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t G(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t B(uint32_t c) { return c & 0xFF; }

// Rounds an 8-bit channel to `bits`, with an optional dither offset in
// [-0.5, 0.5) of the target step.
inline uint32_t Quantise(uint32_t v, int bits, float offset)
{
    uint32_t max = (1u << bits) - 1;
    // For 5 bits, 128 gives 15.56 + 0.5 and truncates to 16. Offsets below one half leave the ends
    // alone: 255 gives at most 31.97, which is still 31, and 0 stays 0, so dithering never
    // disturbs pure black or white.
    float q = v * max / 255.0f + 0.5f + offset;
    // Converting a negative float to unsigned is undefined, so low values are caught before the
    // cast.
    if (q <= 0.0f)
        return 0;
    uint32_t r = uint32_t(q);
    return r > max ? max : r;
}

inline uint32_t Expand(uint32_t v, int bits)
{
    uint32_t max = (1u << bits) - 1;
    // Scales with rounding, so 0 and max reach exactly 0 and 255. This differs slightly from the
    // bit copying used for DXT endpoints: 5-bit 3 gives (765 + 15) / 31 = 25 here and 24 there.
    return (v * 255 + max / 2) / max;
}

inline uint32_t Luminance(uint32_t c)
{
    // The weights add up to 10000, so a grey pixel keeps its value, and an L8 texel loaded by
    // LoadArgb is stored back unchanged.
    return (R(c) * 2126 + G(c) * 7152 + B(c) * 722 + 5000) / 10000;
}

// Each entry is k / 16 - 15 / 32 for k from 0 to 15, each k used once. The offsets therefore run
// from -0.46875 to 0.46875 and average zero, which keeps the overall brightness of an area.
const float kBayer4[4][4] = {
    {0.0f / 16 - 0.5f + 1.0f / 32, 8.0f / 16 - 0.5f + 1.0f / 32, 2.0f / 16 - 0.5f + 1.0f / 32, 10.0f / 16 - 0.5f + 1.0f / 32},
    {12.0f / 16 - 0.5f + 1.0f / 32, 4.0f / 16 - 0.5f + 1.0f / 32, 14.0f / 16 - 0.5f + 1.0f / 32, 6.0f / 16 - 0.5f + 1.0f / 32},
    {3.0f / 16 - 0.5f + 1.0f / 32, 11.0f / 16 - 0.5f + 1.0f / 32, 1.0f / 16 - 0.5f + 1.0f / 32, 9.0f / 16 - 0.5f + 1.0f / 32},
    {15.0f / 16 - 0.5f + 1.0f / 32, 7.0f / 16 - 0.5f + 1.0f / 32, 13.0f / 16 - 0.5f + 1.0f / 32, 5.0f / 16 - 0.5f + 1.0f / 32},
};

// Writes the low byte first whatever the host order; Get16 is its inverse.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

// dst needs room for FormatRowCount rows spaced pitch bytes apart, and pitch must be at least
// FormatRowBytes, or rows would overlap. Padding bytes after a row are not written. dither has no
// effect on DXT formats.
bool StoreArgb(const uint32_t* argb, UINT w, UINT h, D3DFORMAT f, uint8_t* dst, size_t pitch, bool dither)
{
    if (!IsConvertibleFormat(f))
        return false;
    if (IsDxt(f)) {
        for (UINT by = 0; by < (h + 3) / 4; ++by) {
            // For DXT, pitch is the distance between rows of blocks, not rows of pixels.
            uint8_t* row = dst + by * pitch;
            for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
                uint32_t block[16];
                for (UINT y = 0; y < 4; ++y)
                    for (UINT x = 0; x < 4; ++x) {
                        // Blocks past the edge repeat the last row/column.
                        UINT sx = std::min(bx * 4 + x, w - 1), sy = std::min(by * 4 + y, h - 1);
                        // With w = 5, the second block reads column 4 four times.
                        block[y * 4 + x] = argb[size_t(sy) * w + sx];
                    }
                EncodeDxtBlock(f, block, row + bx * FormatUnitBytes(f));
            }
        }
        return true;
    }
    for (UINT y = 0; y < h; ++y) {
        uint8_t* row = dst + y * pitch;
        const uint32_t* src = argb + size_t(y) * w;
        for (UINT x = 0; x < w; ++x) {
            uint32_t c = src[x];
            // The offset depends only on the pixel position and is shared by the channels, so the
            // same input gives the same output each time.
            float d = dither ? kBayer4[y & 3][x & 3] : 0.0f;
            switch (f) {
            case D3DFMT_A8R8G8B8: std::memcpy(row + x * 4, &c, 4); break;
            case D3DFMT_X8R8G8B8: { uint32_t v = c | 0xFF000000u; std::memcpy(row + x * 4, &v, 4); break; }
            case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: {
                // Red and blue trade places while green stays put; the X format ignores the source
                // alpha and stores 255.
                uint32_t a = f == D3DFMT_X8B8G8R8 ? 0xFF : A(c);
                uint32_t v = (a << 24) | (B(c) << 16) | (G(c) << 8) | R(c);
                std::memcpy(row + x * 4, &v, 4);
                break;
            }
            // Bytes go out as blue, green, red, which LoadArgb reads back in the same order.
            case D3DFMT_R8G8B8: row[x * 3] = uint8_t(B(c)); row[x * 3 + 1] = uint8_t(G(c)); row[x * 3 + 2] = uint8_t(R(c)); break;
            case D3DFMT_R5G6B5:
                Put16(row + x * 2, Quantise(R(c), 5, d) << 11 | Quantise(G(c), 6, d) << 5 | Quantise(B(c), 5, d));
                break;
            case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
                // One-bit alpha is cut at 128, the same limit the DXT1 encoder uses, and is not
                // dithered.
                uint32_t a = f == D3DFMT_X1R5G5B5 ? 1 : (A(c) >= 128 ? 1 : 0);
                Put16(row + x * 2, a << 15 | Quantise(R(c), 5, d) << 10 | Quantise(G(c), 5, d) << 5 | Quantise(B(c), 5, d));
                break;
            }
            case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: {
                // Unlike the one-bit case, four-bit alpha is dithered together with the colours.
                uint32_t a = f == D3DFMT_X4R4G4B4 ? 15 : Quantise(A(c), 4, d);
                Put16(row + x * 2, a << 12 | Quantise(R(c), 4, d) << 8 | Quantise(G(c), 4, d) << 4 | Quantise(B(c), 4, d));
                break;
            }
            case D3DFMT_A8L8: Put16(row + x * 2, A(c) << 8 | Luminance(c)); break;
            case D3DFMT_L8: row[x] = uint8_t(Luminance(c)); break;
            case D3DFMT_A8: row[x] = uint8_t(A(c)); break;
            // Reached only if FormatUnitBytes knows a format that has no case here.
            default: return false;
            }
        }
    }
    return true;
}

// src must hold every row in full, counted in blocks for DXT, as no size is passed in to check
// against. argb receives w x h tightly packed pixels.
bool LoadArgb(const uint8_t* src, size_t pitch, D3DFORMAT f, UINT w, UINT h, uint32_t* argb)
{
    if (!IsConvertibleFormat(f))
        return false;
    if (IsDxt(f)) {
        for (UINT by = 0; by < (h + 3) / 4; ++by)
            for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
                // Decoding goes through a local block so that the part beyond the image edge is
                // dropped: with w = 5 the second block supplies one column.
                uint32_t block[16];
                DecodeDxtBlock(f, src + by * pitch + bx * FormatUnitBytes(f), block);
                for (UINT y = 0; y < 4 && by * 4 + y < h; ++y)
                    for (UINT x = 0; x < 4 && bx * 4 + x < w; ++x)
                        argb[size_t(by * 4 + y) * w + bx * 4 + x] = block[y * 4 + x];
            }
        return true;
    }
    for (UINT y = 0; y < h; ++y) {
        const uint8_t* row = src + y * pitch;
        uint32_t* out = argb + size_t(y) * w;
        for (UINT x = 0; x < w; ++x) {
            uint32_t c = 0;
            switch (f) {
            case D3DFMT_A8R8G8B8: std::memcpy(&c, row + x * 4, 4); break;
            case D3DFMT_X8R8G8B8: std::memcpy(&c, row + x * 4, 4); c |= 0xFF000000u; break;
            case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: {
                uint32_t v;
                std::memcpy(&v, row + x * 4, 4);
                uint32_t a = f == D3DFMT_X8B8G8R8 ? 0xFF : (v >> 24);
                c = a << 24 | (v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF);
                break;
            }
            case D3DFMT_R8G8B8: c = 0xFF000000u | uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3]; break;
            case D3DFMT_R5G6B5: {
                uint32_t v = Get16(row + x * 2);
                c = 0xFF000000u | Expand(v >> 11, 5) << 16 | Expand((v >> 5) & 63, 6) << 8 | Expand(v & 31, 5);
                break;
            }
            case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
                uint32_t v = Get16(row + x * 2);
                // The || binds before the ?:, so X1R5G5B5 is opaque whatever its top bit holds.
                uint32_t a = f == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 0xFF : 0;
                c = a << 24 | Expand((v >> 10) & 31, 5) << 16 | Expand((v >> 5) & 31, 5) << 8 | Expand(v & 31, 5);
                break;
            }
            case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: {
                uint32_t v = Get16(row + x * 2);
                // Get16 returns at most 16 bits, so the shift alone isolates the alpha nibble; 8
                // expands to 136.
                uint32_t a = f == D3DFMT_X4R4G4B4 ? 0xFF : Expand(v >> 12, 4);
                c = a << 24 | Expand((v >> 8) & 15, 4) << 16 | Expand((v >> 4) & 15, 4) << 8 | Expand(v & 15, 4);
                break;
            }
            case D3DFMT_A8L8: { uint32_t v = Get16(row + x * 2), l = v & 0xFF; c = (v >> 8) << 24 | l << 16 | l << 8 | l; break; }
            case D3DFMT_L8: { uint32_t l = row[x]; c = 0xFF000000u | l << 16 | l << 8 | l; break; }
            // With no colour stored, the pixel is black with the given alpha.
            case D3DFMT_A8: c = uint32_t(row[x]) << 24; break;
            default: return false;
            }
            out[x] = c;
        }
    }
    return true;
}

std::vector<uint32_t> LevelToArgb(const ImageLevel& level)
{
    // Starts zeroed, so a format that LoadArgb refuses comes back as transparent black.
    std::vector<uint32_t> argb(size_t(level.width) * level.height);
    if (level.format == D3DFMT_A8R8G8B8)
        std::memcpy(argb.data(), level.bytes.data(), argb.size() * 4);
    else
        LoadArgb(level.bytes.data(), FormatRowBytes(level.format, level.width), level.format, level.width,
                 level.height, argb.data());
    return argb;
}

}  // namespace d3dx9
