// Format table and the plain-format pixel conversions.
#include "d3d9/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d9 {
namespace {

// format, bytes, block, depth, stencil, lockable, convertible
const FormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, 3, 1, false, false, true, true},
    {D3DFMT_A8R8G8B8, 4, 1, false, false, true, true},
    {D3DFMT_X8R8G8B8, 4, 1, false, false, true, true},
    {D3DFMT_R5G6B5, 2, 1, false, false, true, true},
    {D3DFMT_X1R5G5B5, 2, 1, false, false, true, true},
    {D3DFMT_A1R5G5B5, 2, 1, false, false, true, true},
    {D3DFMT_A4R4G4B4, 2, 1, false, false, true, true},
    {D3DFMT_R3G3B2, 1, 1, false, false, true, true},
    {D3DFMT_A8, 1, 1, false, false, true, true},
    {D3DFMT_A8R3G3B2, 2, 1, false, false, true, true},
    {D3DFMT_X4R4G4B4, 2, 1, false, false, true, true},
    {D3DFMT_A2B10G10R10, 4, 1, false, false, true, true},
    {D3DFMT_A8B8G8R8, 4, 1, false, false, true, true},
    {D3DFMT_X8B8G8R8, 4, 1, false, false, true, true},
    {D3DFMT_G16R16, 4, 1, false, false, true, true},
    {D3DFMT_A2R10G10B10, 4, 1, false, false, true, true},
    {D3DFMT_A16B16G16R16, 8, 1, false, false, true, true},
    {D3DFMT_A8P8, 2, 1, false, false, true, false},
    {D3DFMT_P8, 1, 1, false, false, true, false},
    {D3DFMT_L8, 1, 1, false, false, true, true},
    {D3DFMT_A8L8, 2, 1, false, false, true, true},
    {D3DFMT_A4L4, 1, 1, false, false, true, true},
    {D3DFMT_V8U8, 2, 1, false, false, true, false},
    {D3DFMT_L6V5U5, 2, 1, false, false, true, false},
    {D3DFMT_X8L8V8U8, 4, 1, false, false, true, false},
    {D3DFMT_Q8W8V8U8, 4, 1, false, false, true, false},
    {D3DFMT_V16U16, 4, 1, false, false, true, false},
    {D3DFMT_A2W10V10U10, 4, 1, false, false, true, false},
    {D3DFMT_UYVY, 4, 2, false, false, true, false},
    {D3DFMT_R8G8_B8G8, 4, 2, false, false, true, false},
    {D3DFMT_YUY2, 4, 2, false, false, true, false},
    {D3DFMT_G8R8_G8B8, 4, 2, false, false, true, false},
    {D3DFMT_DXT1, 8, 4, false, false, true, false},
    {D3DFMT_DXT2, 16, 4, false, false, true, false},
    {D3DFMT_DXT3, 16, 4, false, false, true, false},
    {D3DFMT_DXT4, 16, 4, false, false, true, false},
    {D3DFMT_DXT5, 16, 4, false, false, true, false},
    {D3DFMT_D16_LOCKABLE, 2, 1, true, false, true, false},
    {D3DFMT_D32, 4, 1, true, false, false, false},
    {D3DFMT_D15S1, 2, 1, true, true, false, false},
    {D3DFMT_D24S8, 4, 1, true, true, false, false},
    {D3DFMT_D24X8, 4, 1, true, false, false, false},
    {D3DFMT_D24X4S4, 4, 1, true, true, false, false},
    {D3DFMT_D16, 2, 1, true, false, false, false},
    {D3DFMT_D32F_LOCKABLE, 4, 1, true, false, true, false},
    {D3DFMT_D24FS8, 4, 1, true, true, false, false},
    {D3DFMT_D32_LOCKABLE, 4, 1, true, false, true, false},
    {D3DFMT_S8_LOCKABLE, 1, 1, false, true, true, false},
    {D3DFMT_L16, 2, 1, false, false, true, true},
    {D3DFMT_Q16W16V16U16, 8, 1, false, false, true, false},
    {D3DFMT_MULTI2_ARGB8, 4, 1, false, false, false, false},
    {D3DFMT_R16F, 2, 1, false, false, true, true},
    {D3DFMT_G16R16F, 4, 1, false, false, true, true},
    {D3DFMT_A16B16G16R16F, 8, 1, false, false, true, true},
    {D3DFMT_R32F, 4, 1, false, false, true, true},
    {D3DFMT_G32R32F, 8, 1, false, false, true, true},
    {D3DFMT_A32B32G32R32F, 16, 1, false, false, true, true},
    {D3DFMT_CxV8U8, 2, 1, false, false, true, false},
    {D3DFMT_A1, 1, 8, false, false, true, false},
};

// Splits a 16-bit float into sign, 5-bit exponent (bias 15) and 10-bit mantissa. 0x3c00 has
// exponent 15 and mantissa 0, so it gives 1024 * 2^-10 = 1.
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1f, man = h & 0x3ff;
    float v;
    if (exp == 0)
        v = std::ldexp(float(man), -24);
    else if (exp == 31)
        v = man ? NAN : INFINITY;
    else
        v = std::ldexp(float(man | 0x400), int(exp) - 25);
    // The sign goes on last, so negative zero and negative infinity survive.
    return sign ? -v : v;
}

// The inverse of HalfToFloat, rounding to the nearest half. The special ranges are dealt with
// first, so the code after them sees only finite values that fit.
uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    if (std::isnan(f))
        return sign | 0x7e00;
    float a = std::fabs(f);
    // 65520 lies midway between the largest half, 65504, and 65536, so from there on the value
    // becomes infinity. The limit also keeps the rounding carry below from reaching the exponent
    // reserved for infinity.
    if (a >= 65520.0f)
        return sign | 0x7c00;
    if (a < std::ldexp(1.0f, -24))
        return sign;
    int e;
    std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    // frexp puts the mantissa in [0.5, 1) but a half stores 1.x, hence e - 1, plus the bias of 15.
    // For 1.0, e is 1, so exp is 15.
    int exp = e - 1 + 15;
    // Subnormals are stored as a count of 2^-24 steps. Rounding up to 0x400 needs no special case:
    // that is already the bit pattern of the smallest normal half.
    if (exp <= 0)  // subnormal half
        return sign | uint16_t(std::lrint(std::ldexp(a, 24)));
    uint32_t man = uint32_t(std::lrint(std::ldexp(a, 10 - (e - 1)))) - 0x400;
    // For 2047.9 the scaled mantissa rounds to 2048, one past the top of its range; clearing it
    // and raising the exponent gives exactly 2048.
    if (man == 0x400) {  // rounding carried into the exponent
        man = 0;
        ++exp;
    }
    return sign | uint16_t(exp << 10) | uint16_t(man);
}

// Turns 0..1 into an unsigned field of the given width, clamping first so that a value out of
// range can't spill into neighbouring channels. 0.5 in 8 bits is 127.5, which rounds to 128.
uint32_t Quantise(float v, int bits)
{
    const float maxv = float((1u << bits) - 1);
    v = std::clamp(v, 0.0f, 1.0f);
    return uint32_t(std::lrint(v * maxv));
}

// Divides by the largest field value, not by the number of values, so that a full field reads
// exactly 1: 31 in 5 bits gives 1.0.
float Expand(uint32_t v, int bits) { return float(v) / float((1u << bits) - 1); }
// A two's-complement field of `bits` bits as -1..1 (the lowest value reads -1 too).
float ExpandSigned(uint32_t v, int bits)
{
    // Moves the field's top bit to the int's sign bit and back, which copies the sign downwards.
    // In 5 bits, 31 becomes -1 and reads -1/15; 16 becomes -16 and -16/15 is clamped to -1.
    const int32_t shift = 32 - bits;
    const int32_t value = int32_t(v << shift) >> shift;
    return std::max(-1.0f, float(value) / float((1 << (bits - 1)) - 1));
}

// Copies through memcpy because pixel data need not be aligned for T, and a cast pointer would
// break the aliasing rules. Store does the same for writing.
template <class T>
T Load(const BYTE* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Store(BYTE* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Packed formats as (shift, bits) per channel r, g, b, a; bits 0 = absent.
struct Packing {
    D3DFORMAT format;
    int size;  // bytes
    // For example {11, 5} is read as (v >> 11) & 31. A width of 0 marks the channel as absent,
    // whatever its shift.
    int r[2], g[2], b[2], a[2];
};
// Only unsigned formats of up to 4 bytes whose channels are bit fields belong here. A row is
// enough for both DecodePixel and EncodePixel to handle the format.
const Packing kPacked[] = {
    {D3DFMT_A8R8G8B8, 4, {16, 8}, {8, 8}, {0, 8}, {24, 8}},
    {D3DFMT_X8R8G8B8, 4, {16, 8}, {8, 8}, {0, 8}, {0, 0}},
    {D3DFMT_R5G6B5, 2, {11, 5}, {5, 6}, {0, 5}, {0, 0}},
    {D3DFMT_X1R5G5B5, 2, {10, 5}, {5, 5}, {0, 5}, {0, 0}},
    {D3DFMT_A1R5G5B5, 2, {10, 5}, {5, 5}, {0, 5}, {15, 1}},
    {D3DFMT_A4R4G4B4, 2, {8, 4}, {4, 4}, {0, 4}, {12, 4}},
    {D3DFMT_X4R4G4B4, 2, {8, 4}, {4, 4}, {0, 4}, {0, 0}},
    {D3DFMT_R3G3B2, 1, {5, 3}, {2, 3}, {0, 2}, {0, 0}},
    {D3DFMT_A8R3G3B2, 2, {5, 3}, {2, 3}, {0, 2}, {8, 8}},
    {D3DFMT_A2B10G10R10, 4, {0, 10}, {10, 10}, {20, 10}, {30, 2}},
    {D3DFMT_A2R10G10B10, 4, {20, 10}, {10, 10}, {0, 10}, {30, 2}},
    {D3DFMT_A8B8G8R8, 4, {0, 8}, {8, 8}, {16, 8}, {24, 8}},
    {D3DFMT_X8B8G8R8, 4, {0, 8}, {8, 8}, {16, 8}, {0, 0}},
};

// Null isn't an error: it sends the caller on to its switch of individually handled formats.
const Packing* FindPacking(D3DFORMAT f)
{
    for (const Packing& p : kPacked)
        if (p.format == f)
            return &p;
    return nullptr;
}

// Builds the value from bytes, lowest first, so the result doesn't depend on the machine's byte
// order. StoreBytes is its mirror; size may be at most 4.
uint32_t LoadBytes(const BYTE* p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}
void StoreBytes(BYTE* p, int size, uint32_t v)
{
    for (int i = 0; i < size; ++i)
        p[i] = BYTE(v >> (8 * i));
}

}  // namespace

// The result points into the static table, so it stays valid and must not be freed. Null means the
// format is unknown, which callers have to test for.
const FormatInfo* LookupFormat(D3DFORMAT format)
{
    for (const FormatInfo& f : kFormats)
        if (f.format == format)
            return &f;
    return nullptr;
}

// Bytes in one row of blocks, with partial blocks rounded up and no padding added. A DXT1 row 10
// pixels wide takes 3 blocks of 8 bytes, 24 in all; YUY2 at width 5 takes 3 pairs, 12 bytes;
// R8G8B8 at width 3 takes 9.
UINT FormatPitch(const FormatInfo& info, UINT width)
{
    // One bit per pixel, so a width of 10 needs 2 bytes.
    if (info.format == D3DFMT_A1)
        return (width + 7) / 8;
    return (width + info.blockSize - 1) / info.blockSize * info.blockBytes;
}

UINT FormatRows(const FormatInfo& info, UINT height)
{
    // Only the 4x4 compressed blocks span several rows; the 2-pixel YUV pairs and the 8-pixel A1
    // group are one row high. A DXT height of 10 gives 3 rows.
    return info.blockSize == 4 ? (height + 3) / 4 : height;
}

size_t FormatSurfaceBytes(const FormatInfo& info, UINT width, UINT height)
{
    // Widened before multiplying, so that a large surface doesn't overflow 32 bits. DXT1 at 10x10
    // takes 24 * 3 = 72 bytes.
    return size_t(FormatPitch(info, width)) * FormatRows(info, height);
}

// Counts the levels down to 1x1 by halving the longer side, rounding down: 256x64 has 9 levels,
// and a longest side of 5 has 3 (5, 2, 1). A size of 0 still gives 1.
UINT FullMipCount(UINT width, UINT height)
{
    UINT levels = 1;
    for (UINT size = std::max(width, height); size > 1; size >>= 1)
        ++levels;
    return levels;
}

// D3DCOLOR keeps alpha in the top byte, then red, green and blue, while the floats come out as r,
// g, b, a. 0x80ff0000 gives 1, 0, 0 and about 0.5.
void ColorToFloats(D3DCOLOR c, float rgba[4])
{
    rgba[0] = Expand((c >> 16) & 0xff, 8);
    rgba[1] = Expand((c >> 8) & 0xff, 8);
    rgba[2] = Expand(c & 0xff, 8);
    rgba[3] = Expand(c >> 24, 8);
}

// Reads one pixel as r, g, b, a, trying the packed table before the switch. Channels the format
// lacks read as 1, except that A8 has black colour. Formats in neither place, such as the
// compressed and depth ones, return false and leave rgba untouched.
bool DecodePixel(D3DFORMAT format, const BYTE* src, float rgba[4])
{
    if (const Packing* p = FindPacking(format)) {
        const uint32_t v = LoadBytes(src, p->size);
        const int* ch[4] = {p->r, p->g, p->b, p->a};
        // For R5G6B5, 0xf800 gives red 31/31 = 1, green and blue 0, and alpha 1 because its width
        // is 0.
        for (int i = 0; i < 4; ++i)
            rgba[i] = ch[i][1] ? Expand((v >> ch[i][0]) & ((1u << ch[i][1]) - 1), ch[i][1]) : 1.0f;
        return true;
    }
    switch (format) {
    // The bytes lie in memory as blue, green, red, hence the reversed indices.
    case D3DFMT_R8G8B8:
        rgba[0] = Expand(src[2], 8), rgba[1] = Expand(src[1], 8), rgba[2] = Expand(src[0], 8), rgba[3] = 1;
        return true;
    case D3DFMT_A8:
        rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = Expand(src[0], 8);
        return true;
    case D3DFMT_L8:
        rgba[0] = rgba[1] = rgba[2] = Expand(src[0], 8), rgba[3] = 1;
        return true;
    case D3DFMT_A8L8:
        rgba[0] = rgba[1] = rgba[2] = Expand(src[0], 8), rgba[3] = Expand(src[1], 8);
        return true;
    case D3DFMT_A4L4:
        rgba[0] = rgba[1] = rgba[2] = Expand(src[0] & 0xf, 4), rgba[3] = Expand(src[0] >> 4, 4);
        return true;
    case D3DFMT_L16:
        rgba[0] = rgba[1] = rgba[2] = Expand(Load<uint16_t>(src), 16), rgba[3] = 1;
        return true;
    // Bump maps with luminance: signed du, dv in red and green, luminance in blue.
    case D3DFMT_L6V5U5: {
        // Red takes bits 0-4, green bits 5-9 and luminance the top 6. The bump formats here can be
        // read but not written: EncodePixel has no case for them.
        const uint32_t v = Load<uint16_t>(src);
        rgba[0] = ExpandSigned(v & 31, 5), rgba[1] = ExpandSigned((v >> 5) & 31, 5);
        rgba[2] = Expand(v >> 10, 6), rgba[3] = 1;
        return true;
    }
    case D3DFMT_X8L8V8U8:
        rgba[0] = ExpandSigned(src[0], 8), rgba[1] = ExpandSigned(src[1], 8), rgba[2] = Expand(src[2], 8);
        rgba[3] = 1;
        return true;
    case D3DFMT_G16R16:
        rgba[0] = Expand(Load<uint16_t>(src), 16), rgba[1] = Expand(Load<uint16_t>(src + 2), 16);
        rgba[2] = 1, rgba[3] = 1;
        return true;
    case D3DFMT_A16B16G16R16:
        for (int i = 0; i < 4; ++i)
            rgba[i] = Expand(Load<uint16_t>(src + 2 * i), 16);
        return true;
    // Float formats keep their full range, so decoded values can lie outside 0..1.
    case D3DFMT_R16F:
        rgba[0] = HalfToFloat(Load<uint16_t>(src)), rgba[1] = 1, rgba[2] = 1, rgba[3] = 1;
        return true;
    case D3DFMT_G16R16F:
        rgba[0] = HalfToFloat(Load<uint16_t>(src)), rgba[1] = HalfToFloat(Load<uint16_t>(src + 2));
        rgba[2] = 1, rgba[3] = 1;
        return true;
    case D3DFMT_A16B16G16R16F:
        for (int i = 0; i < 4; ++i)
            rgba[i] = HalfToFloat(Load<uint16_t>(src + 2 * i));
        return true;
    case D3DFMT_R32F:
        rgba[0] = Load<float>(src), rgba[1] = 1, rgba[2] = 1, rgba[3] = 1;
        return true;
    case D3DFMT_G32R32F:
        rgba[0] = Load<float>(src), rgba[1] = Load<float>(src + 4), rgba[2] = 1, rgba[3] = 1;
        return true;
    case D3DFMT_A32B32G32R32F:
        for (int i = 0; i < 4; ++i)
            rgba[i] = Load<float>(src + 4 * i);
        return true;
    default:
        return false;
    }
}

// Writes one pixel in the layout that DecodePixel reads, dropping channels the format lacks. An
// unsupported format returns false with dst unwritten.
bool EncodePixel(D3DFORMAT format, const float rgba[4], BYTE* dst)
{
    if (const Packing* p = FindPacking(format)) {
        uint32_t v = 0, used = 0;
        const int* ch[4] = {p->r, p->g, p->b, p->a};
        for (int i = 0; i < 4; ++i) {
            if (ch[i][1]) {
                v |= Quantise(rgba[i], ch[i][1]) << ch[i][0];
                // Collects the bits that belong to a channel, so that those left over can be told
                // apart from channels that are merely 0.
                used |= ((1u << ch[i][1]) - 1) << ch[i][0];
            }
        }
        // Unused (X) bits read back as set, as hardware writes them.
        const uint32_t all = p->size == 4 ? 0xffffffffu : (1u << (8 * p->size)) - 1;
        // Black in X1R5G5B5 is therefore stored as 0x8000, and in X8R8G8B8 as 0xff000000.
        v |= all & ~used;
        StoreBytes(dst, p->size, v);
        return true;
    }
    // The weights add up to 1, so white stays white and a grey decoded from a luminance format
    // encodes to the same level again.
    const float lum = 0.2126f * rgba[0] + 0.7152f * rgba[1] + 0.0722f * rgba[2];
    switch (format) {
    case D3DFMT_R8G8B8:
        dst[0] = BYTE(Quantise(rgba[2], 8)), dst[1] = BYTE(Quantise(rgba[1], 8)), dst[2] = BYTE(Quantise(rgba[0], 8));
        return true;
    case D3DFMT_A8:
        dst[0] = BYTE(Quantise(rgba[3], 8));
        return true;
    case D3DFMT_L8:
        dst[0] = BYTE(Quantise(lum, 8));
        return true;
    case D3DFMT_A8L8:
        dst[0] = BYTE(Quantise(lum, 8)), dst[1] = BYTE(Quantise(rgba[3], 8));
        return true;
    case D3DFMT_A4L4:
        // Both 4-bit fields share the byte: luminance low, alpha high, as DecodePixel expects.
        dst[0] = BYTE(Quantise(lum, 4) | (Quantise(rgba[3], 4) << 4));
        return true;
    case D3DFMT_L16:
        Store<uint16_t>(dst, uint16_t(Quantise(lum, 16)));
        return true;
    case D3DFMT_G16R16:
        Store<uint16_t>(dst, uint16_t(Quantise(rgba[0], 16)));
        Store<uint16_t>(dst + 2, uint16_t(Quantise(rgba[1], 16)));
        return true;
    case D3DFMT_A16B16G16R16:
        for (int i = 0; i < 4; ++i)
            Store<uint16_t>(dst + 2 * i, uint16_t(Quantise(rgba[i], 16)));
        return true;
    // The float cases skip Quantise, so negative values and values above 1 are kept; the half
    // formats turn values of 65520 and more into infinity.
    case D3DFMT_R16F:
        Store<uint16_t>(dst, FloatToHalf(rgba[0]));
        return true;
    case D3DFMT_G16R16F:
        Store<uint16_t>(dst, FloatToHalf(rgba[0]));
        Store<uint16_t>(dst + 2, FloatToHalf(rgba[1]));
        return true;
    case D3DFMT_A16B16G16R16F:
        for (int i = 0; i < 4; ++i)
            Store<uint16_t>(dst + 2 * i, FloatToHalf(rgba[i]));
        return true;
    case D3DFMT_R32F:
        Store<float>(dst, rgba[0]);
        return true;
    case D3DFMT_G32R32F:
        Store<float>(dst, rgba[0]);
        Store<float>(dst + 4, rgba[1]);
        return true;
    case D3DFMT_A32B32G32R32F:
        for (int i = 0; i < 4; ++i)
            Store<float>(dst + 4 * i, rgba[i]);
        return true;
    default:
        return false;
    }
}

}  // namespace d3d9
