// DXT1-5 block decoding, and encoding over stb's colour-block compressor.
// DXT2 and DXT4 (premultiplied alpha) are stored and read like DXT3 and DXT5;
// no un-premultiplying is done.
#include "d3dx9/tex/image.h"

#include <stb/stb_dxt.h>

#include <algorithm>
#include <cstring>

namespace d3dx9 {

namespace {

// Converts single 4x4 blocks between ARGB pixels and the DXT1-5 byte layouts. Decoding fills the
// colours first, and for DXT2-5 then replaces the alpha byte of each pixel from the block's first
// eight bytes. Encoding hands RGBA bytes to stb, packs the four-bit alpha of DXT2/3 itself, and
// uses its own three-colour encoder for DXT1 blocks that hold a pixel with alpha below 128.
uint32_t Rgb565ToArgb(uint32_t c)
{
    uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

// Averages the colour channels and sets alpha to 255. wa + wb must not exceed div, or a channel
// would spill into the next. Half of div is added to round: 100 and 0 at 2:1 give 201 / 3 = 67.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t div)
{
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= ((ca * wa + cb * wb + div / 2) / div) << shift;
    }
    return out;
}

// The colour half of every DXT block; fourColour forces the 4-colour mode
// (DXT2-5 never use the 3-colour mode).
void DecodeColour(const uint8_t* b, bool fourColour, uint32_t out[16])
{
    uint32_t c0 = uint32_t(b[0]) | uint32_t(b[1]) << 8, c1 = uint32_t(b[2]) | uint32_t(b[3]) << 8;
    uint32_t p[4];
    p[0] = Rgb565ToArgb(c0);
    p[1] = Rgb565ToArgb(c1);
    // The test uses the raw 16-bit endpoints, and equal ones count as 3-colour mode.
    if (fourColour || c0 > c1) {
        p[2] = Mix(p[0], p[1], 2, 1, 3);
        p[3] = Mix(p[0], p[1], 1, 2, 3);
    } else {
        p[2] = Mix(p[0], p[1], 1, 1, 2);
        p[3] = 0;  // transparent black
    }
    uint32_t bits = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    for (int i = 0; i < 16; ++i)
        out[i] = p[(bits >> (2 * i)) & 3];
}

// Replaces only the top byte, so the colours must already be in out.
void DecodeInterpolatedAlpha(const uint8_t* b, uint32_t out[16])
{
    uint32_t a[8];
    a[0] = b[0];
    a[1] = b[1];
    // The endpoint order selects the table. 200 and 60 give six steps between, the first (1200 +
    // 60 + 3) / 7 = 180; 60 and 200 give four steps plus fixed 0 and 255.
    if (a[0] > a[1]) {
        for (int i = 1; i < 7; ++i)
            a[i + 1] = ((7 - i) * a[0] + i * a[1] + 3) / 7;
    } else {
        for (int i = 1; i < 5; ++i)
            a[i + 1] = ((5 - i) * a[0] + i * a[1] + 2) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The 3-bit indices cross byte boundaries, so all 48 bits are gathered before any is read.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= uint64_t(b[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        out[i] = (out[i] & 0x00FFFFFFu) | a[(bits >> (3 * i)) & 7] << 24;
}

void ToRgba(const uint32_t argb[16], uint8_t rgba[64])
{
    for (int i = 0; i < 16; ++i) {
        rgba[i * 4] = uint8_t(argb[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(argb[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(argb[i]);
        rgba[i * 4 + 3] = uint8_t(argb[i] >> 24);
    }
}

int Distance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int x = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        d += x * x;
    }
    return d;
}

// DXT1 with transparent pixels: the 3-colour mode (c0 <= c1), index 3 for
// pixels with alpha below one half.
void EncodeDxt1WithTransparency(const uint32_t argb[16], uint8_t* block)
{
    uint32_t opaque[16];
    int count = 0;
    for (int i = 0; i < 16; ++i)
        if ((argb[i] >> 24) >= 128)
            opaque[count++] = argb[i];
    // Zero endpoints satisfy c0 <= c1, so all-ones indices mean transparent. Returning here also
    // keeps i % count below from dividing by zero.
    if (count == 0) {
        std::memset(block, 0, 4);
        std::memset(block + 4, 0xFF, 4);
        return;
    }
    for (int i = count; i < 16; ++i)
        opaque[i] = opaque[i % count];  // fill the block with opaque colours for the endpoint search
    uint8_t rgba[64], tmp[8];
    ToRgba(opaque, rgba);
    stb_compress_dxt_block(tmp, rgba, 0, STB_DXT_NORMAL);
    // Only the endpoints of stb's result are kept; its indices were chosen for stb's own palette,
    // so they are picked again below.
    uint32_t c0 = uint32_t(tmp[0]) | uint32_t(tmp[1]) << 8, c1 = uint32_t(tmp[2]) | uint32_t(tmp[3]) << 8;
    // Decoding needs c0 <= c1 for index 3 to be transparent, so the swap comes before the palette
    // is built.
    if (c0 > c1)
        std::swap(c0, c1);
    uint32_t p[3] = {Rgb565ToArgb(c0), Rgb565ToArgb(c1), 0};
    p[2] = Mix(p[0], p[1], 1, 1, 2);
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t index = 3;
        if ((argb[i] >> 24) >= 128) {
            index = 0;
            for (uint32_t k = 1; k < 3; ++k)
                if (Distance(argb[i], p[k]) < Distance(argb[i], p[index]))
                    index = k;
        }
        bits |= index << (2 * i);
    }
    block[0] = uint8_t(c0); block[1] = uint8_t(c0 >> 8);
    block[2] = uint8_t(c1); block[3] = uint8_t(c1 >> 8);
    for (int i = 0; i < 4; ++i)
        block[4 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace

void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t out[16])
{
    switch (format) {
    case D3DFMT_DXT1:
        DecodeColour(block, false, out);
        break;
    case D3DFMT_DXT2: case D3DFMT_DXT3:
        DecodeColour(block + 8, true, out);
        for (int i = 0; i < 16; ++i) {
            // Low nibble first; times 17 maps 0-15 onto 0-255, so 8 becomes 136.
            uint32_t a = (block[i / 2] >> (4 * (i & 1))) & 15;
            out[i] = (out[i] & 0x00FFFFFFu) | (a * 17) << 24;
        }
        break;
    case D3DFMT_DXT4: case D3DFMT_DXT5:
        DecodeColour(block + 8, true, out);
        DecodeInterpolatedAlpha(block, out);
        break;
    default:
        std::fill(out, out + 16, 0u);
    }
}

// Writes 8 bytes for DXT1 and 16 for the other DXT formats; any other format leaves block
// untouched.
void EncodeDxtBlock(D3DFORMAT format, const uint32_t argb[16], uint8_t* block)
{
    uint8_t rgba[64];
    ToRgba(argb, rgba);
    switch (format) {
    case D3DFMT_DXT1: {
        bool transparent = false;
        for (int i = 0; i < 16; ++i)
            transparent = transparent || (argb[i] >> 24) < 128;
        if (transparent)
            EncodeDxt1WithTransparency(argb, block);
        else
            stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
        break;
    }
    case D3DFMT_DXT2: case D3DFMT_DXT3:
        for (int i = 0; i < 8; ++i) {
            // Rounds to nearest: alpha 128 gives (1920 + 127) / 255 = 8.
            uint32_t lo = ((argb[2 * i] >> 24) * 15 + 127) / 255, hi = ((argb[2 * i + 1] >> 24) * 15 + 127) / 255;
            block[i] = uint8_t(lo | hi << 4);
        }
        stb_compress_dxt_block(block + 8, rgba, 0, STB_DXT_HIGHQUAL);
        break;
    case D3DFMT_DXT4: case D3DFMT_DXT5:
        stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
        break;
    default:
        break;
    }
}

}  // namespace d3dx9
