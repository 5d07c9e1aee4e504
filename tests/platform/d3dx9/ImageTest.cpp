// The image pipeline without a device: DXT blocks, DDS/PNG/JPEG/BMP/TGA
// decoding (and refusal of damaged files), format conversion and filters.
#include <gtest/gtest.h>

#include "d3dx9tex.h"
#include "d3dx9/tex/image.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using d3dx9::Image;

namespace {

// Builds a DDS file in memory: a 4-byte magic, 31 header dwords (124 bytes), then body exactly as
// given. Nothing checks that body fits the size, format or mip count, which lets the refusal tests
// describe one picture and supply another.
std::vector<uint8_t> Dds(UINT w, UINT h, UINT mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits,
                         uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t caps2, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    // Writes the low byte first whatever the host's byte order, so 0x20534444 comes out as 44 53
    // 44 20.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put(0x20534444u);
    put(124);
    // The mip count flag is set only when mips is not zero, so passing 0 describes a file that
    // states no chain at all.
    put(0x1007 | (mips ? 0x20000 : 0));
    // The header holds height before width, the reverse of this function's parameters.
    put(h);
    put(w);
    put(0);
    put(0);
    put(mips);
    for (int i = 0; i < 11; ++i)
        put(0);
    // The pixel format block gives its own size: this dword and the seven after it make 32 bytes.
    put(32);
    put(pfFlags);
    put(fourCC);
    put(bits);
    put(r);
    put(g);
    put(b);
    put(a);
    put(0x1000);
    put(caps2);
    put(0);
    put(0);
    put(0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Values for the pfFlags argument of Dds. kAlphaPixels is combined with kRgb or kLuminance to say
// that the alpha mask counts as well.
constexpr uint32_t kFourCC = 0x4, kRgb = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000;

// A DXT1 block: red and blue endpoints in 4-colour mode, indices 0,1,2,3 per row.
const uint8_t kDxt1RedBlue[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};

// Red rises with x, green with y, and blue stays at 0x40, so swapped channels or axes change the
// picture. With alpha set, alpha equals red; otherwise it is 255. For w = 16 the pixel at x = 1
// has red 255 / 15 = 17.
std::vector<uint32_t> Gradient(UINT w, UINT h, bool alpha)
{
    std::vector<uint32_t> px(size_t(w) * h);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            // A one-pixel-wide image would divide by zero, so the divisor falls back to 1; the
            // height is guarded the same way below.
            uint32_t a = alpha ? (x * 255 / (w > 1 ? w - 1 : 1)) : 255;
            px[size_t(y) * w + x] = a << 24 | (x * 255 / (w > 1 ? w - 1 : 1)) << 16 | (y * 255 / (h > 1 ? h - 1 : 1)) << 8 | 0x40;
        }
    return px;
}

// Returns the largest difference over the four bytes, alpha included, so one bad channel cannot be
// averaged away. Callers that want colour alone mask the alpha off first. The bytes become int
// before subtracting, since an unsigned difference would wrap.
int MaxChannelDiff(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

}  // namespace

TEST(DxtBlocks, DecodeKnownBlocks)
{
    uint32_t out[16];
    d3dx9::DecodeDxtBlock(D3DFMT_DXT1, kDxt1RedBlue, out);
    // Each index byte 0xE4 is 11 10 01 00 in binary and is read from the low bits up, giving 0, 1,
    // 2, 3. Index 2 is two thirds red and one third blue, 170 and 85, or 0xAA and 0x55; index 3 is
    // the reverse.
    const uint32_t row[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFFAA0055u, 0xFF5500AAu};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], row[i % 4]) << i;

    // c0 <= c1: three colours and transparent black.
    const uint8_t threeColour[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
    d3dx9::DecodeDxtBlock(D3DFMT_DXT1, threeColour, out);
    // With the endpoints swapped, index 2 is the midpoint: 255 / 2 = 127.5, rounded up to 0x80.
    EXPECT_EQ(out[2], 0xFF800080u);
    EXPECT_EQ(out[3], 0x00000000u);

    // DXT3: explicit 4-bit alpha (0x0, 0xF, 0x8, 0x1 ...) over a 4-colour block.
    uint8_t dxt3[16] = {0xF0, 0x18, 0, 0, 0, 0, 0, 0};
    // DXT3 and DXT5 blocks hold alpha in the first 8 bytes and a DXT1-style colour block in the
    // last 8.
    std::memcpy(dxt3 + 8, kDxt1RedBlue, 8);
    d3dx9::DecodeDxtBlock(D3DFMT_DXT3, dxt3, out);
    // The low nibble belongs to the earlier pixel, so 0xF0 gives 0 and then 15. A nibble widens by
    // repeating itself: 8 becomes 0x88 and 1 becomes 0x11.
    EXPECT_EQ(out[0], 0x00FF0000u);
    EXPECT_EQ(out[1], 0xFF0000FFu);
    EXPECT_EQ(out[2], 0x88AA0055u);
    EXPECT_EQ(out[3], 0x115500AAu);

    // DXT5: a0 = 255 > a1 = 0 gives eight steps; indices 0,1,2,7 for the first four.
    uint8_t dxt5[16] = {255, 0, 0x08, 0x0E, 0, 0, 0, 0};  // bits: 000 001 010 111 ...
    // These two lines replace the initial bytes 2 and 3. Indices are 3 bits wide and packed from
    // the low bit up, so the third one straddles the bytes: its low two bits sit at the top of
    // byte 2 and its high bit at the bottom of byte 3. The results are 0x88 and 0x0E.
    dxt5[2] = uint8_t(0 | 1 << 3 | 2 << 6);
    dxt5[3] = uint8_t((2 >> 2) | 7 << 1);
    std::memcpy(dxt5 + 8, kDxt1RedBlue, 8);
    d3dx9::DecodeDxtBlock(D3DFMT_DXT5, dxt5, out);
    EXPECT_EQ(out[0] >> 24, 255u);
    EXPECT_EQ(out[1] >> 24, 0u);
    // Index 2 weighs the endpoints 6 to 1 and index 7 weighs them 1 to 6. Adding 3 before dividing
    // by 7 rounds to nearest: 1533 / 7 gives 219 and 258 / 7 gives 36.
    EXPECT_EQ(out[2] >> 24, (6u * 255 + 3) / 7);
    EXPECT_EQ(out[3] >> 24, (1u * 255 + 3) / 7);
    // a0 <= a1: six steps plus 0 and 255.
    uint8_t dxt5b[16] = {0, 100, uint8_t(6 | 7 << 3), 0, 0, 0, 0, 0};
    std::memcpy(dxt5b + 8, kDxt1RedBlue, 8);
    d3dx9::DecodeDxtBlock(D3DFMT_DXT5, dxt5b, out);
    // In this mode indices 6 and 7 are the constants 0 and 255, not blends of the endpoints 0 and
    // 100.
    EXPECT_EQ(out[0] >> 24, 0u);
    EXPECT_EQ(out[1] >> 24, 255u);
}

TEST(DxtBlocks, EncodeRoundTripsWithinTolerance)
{
    // Colours on a line (what a block can hold), alpha rising 0..255.
    uint32_t px[16];
    for (uint32_t i = 0; i < 16; ++i)
        px[i] = (i * 17) << 24 | (0x10 + i * 14) << 16 | (0x20 + i * 10) << 8 | (0x30 + i * 5);
    // The alpha tolerances follow from the spacing of levels. DXT3 has 16 levels 17 apart, so at
    // most 8.5 off; DXT5 has eight values about 36 apart, so about 18 off. For DXT1 the 255
    // accepts anything here, because its alpha is checked exactly further down.
    struct Case { D3DFORMAT format; int colourTolerance; int alphaTolerance; };
    // Four palette entries over a 210-wide ramp: up to a half step (35) off.
    const Case cases[] = {{D3DFMT_DXT1, 36, 255}, {D3DFMT_DXT3, 36, 9}, {D3DFMT_DXT5, 36, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        uint8_t block[16];
        d3dx9::EncodeDxtBlock(c.format, px, block);
        uint32_t back[16];
        d3dx9::DecodeDxtBlock(c.format, block, back);
        for (int i = 0; i < 16; ++i) {
            // A transparent DXT1 pixel decodes to black and loses its colour, so only pixels with
            // alpha of at least 128 are compared. Here that means i = 8 (alpha 136) and up.
            if (c.format != D3DFMT_DXT1 || (px[i] >> 24) >= 128) {
                EXPECT_LE(MaxChannelDiff(back[i] & 0xFFFFFF, px[i] & 0xFFFFFF), c.colourTolerance) << i;
            }
            EXPECT_LE(std::abs(int(back[i] >> 24) - int(px[i] >> 24)), c.alphaTolerance) << i;
        }
    }
    // DXT1 keeps the punch-through: transparent where alpha < 128, opaque elsewhere.
    uint8_t block[8];
    d3dx9::EncodeDxtBlock(D3DFMT_DXT1, px, block);
    uint32_t back[16];
    d3dx9::DecodeDxtBlock(D3DFMT_DXT1, block, back);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i] >> 24, (px[i] >> 24) >= 128 ? 255u : 0u) << i;
    // An opaque block never decodes with transparency, even a flat one.
    std::vector<uint32_t> flat(16, 0xFF336699u);
    // Equal endpoints select the three-colour mode, where index 3 means transparent. A flat block
    // can therefore come back with holes unless the encoder avoids that index or keeps the
    // endpoints apart.
    d3dx9::EncodeDxtBlock(D3DFMT_DXT1, flat.data(), block);
    d3dx9::DecodeDxtBlock(D3DFMT_DXT1, block, back);
    for (uint32_t c : back) {
        EXPECT_EQ(c >> 24, 255u);
        EXPECT_LE(MaxChannelDiff(c, 0xFF336699u), 8);
    }
}

TEST(PixelFormats, StoreAndLoadOnePixel)
{
    const uint32_t pixel = 0x80FF8040u;
    // bytes is the stored form, low byte first, and back is what survives the loss of bits. For
    // R5G6B5, 255, 128 and 64 become 31, 32 and 8, packed as 0xFC08; widened again they read 0xFF,
    // 0x82 and 0x42. Formats without alpha store ones in their unused bits and load as opaque.
    struct Case { D3DFORMAT format; std::vector<uint8_t> bytes; uint32_t back; };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, {0x40, 0x80, 0xFF, 0x80}, 0x80FF8040u},
        {D3DFMT_X8R8G8B8, {0x40, 0x80, 0xFF, 0xFF}, 0xFFFF8040u},
        {D3DFMT_A8B8G8R8, {0xFF, 0x80, 0x40, 0x80}, 0x80FF8040u},
        {D3DFMT_R8G8B8, {0x40, 0x80, 0xFF}, 0xFFFF8040u},
        {D3DFMT_R5G6B5, {0x08, 0xFC}, 0xFFFF8242u},    // 31, 32, 8
        {D3DFMT_A1R5G5B5, {0x08, 0xFE}, 0xFFFF8442u},  // 1, 31, 16, 8
        {D3DFMT_X1R5G5B5, {0x08, 0xFE}, 0xFFFF8442u},
        {D3DFMT_A4R4G4B4, {0x84, 0x8F}, 0x88FF8844u},  // 8, 15, 8, 4
        {D3DFMT_X4R4G4B4, {0x84, 0xFF}, 0xFFFF8844u},
        {D3DFMT_L8, {150}, 0xFF969696u},
        {D3DFMT_A8L8, {150, 0x80}, 0x80969696u},
        {D3DFMT_A8, {0x80}, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The filler differs from the expected bytes, so a byte that StoreArgb leaves unwritten
        // shows up in the comparison.
        uint8_t bytes[4] = {0xCC, 0xCC, 0xCC, 0xCC};
        ASSERT_TRUE(d3dx9::StoreArgb(&pixel, 1, 1, c.format, bytes, 4, false));
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.bytes.size()), c.bytes);
        EXPECT_EQ(d3dx9::FormatRowBytes(c.format, 1), c.bytes.size());
        uint32_t back = 0;
        ASSERT_TRUE(d3dx9::LoadArgb(bytes, 4, c.format, 1, 1, &back));
        EXPECT_EQ(back, c.back);
    }
    uint8_t scratch[4];
    // A depth-stencil format has no colour layout to store into, so the call must refuse it.
    EXPECT_FALSE(d3dx9::StoreArgb(&pixel, 1, 1, D3DFMT_D24S8, scratch, 4, false));
}

TEST(PixelFormats, DitherMixesNeighbouringLevels)
{
    // 0x84 lies between two 5-bit levels (16 -> 0x84, 17 -> 0x8C): a flat
    // area must come out as a mix of both only when dithering.
    std::vector<uint32_t> flat(16, 0xFF868686u);
    // Four pixels of two bytes make the 8-byte pitch passed below, and four such rows make 32
    // bytes.
    uint8_t plain[32], dithered[32];
    d3dx9::StoreArgb(flat.data(), 4, 4, D3DFMT_R5G6B5, plain, 8, false);
    d3dx9::StoreArgb(flat.data(), 4, 4, D3DFMT_R5G6B5, dithered, 8, true);
    std::set<uint32_t> plainValues, ditheredValues;
    for (int i = 0; i < 16; ++i) {
        // The two bytes are joined low byte first, and the shift keeps just the 5 red bits. Red
        // 0x86 is 134 * 31 / 255 = 16.3, so plain rounding gives 16 everywhere.
        plainValues.insert(uint32_t(plain[i * 2] | plain[i * 2 + 1] << 8) >> 11);
        ditheredValues.insert(uint32_t(dithered[i * 2] | dithered[i * 2 + 1] << 8) >> 11);
    }
    EXPECT_EQ(plainValues.size(), 1u);
    // Comparing the whole set demands that both neighbours appear and that no level further away
    // does.
    EXPECT_EQ(ditheredValues, (std::set<uint32_t>{16, 17}));
}

TEST(Filters, ResampleKernels)
{
    // 2x2 -> 1x1 with box: the mean.
    std::vector<uint32_t> quad = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    EXPECT_EQ(d3dx9::Resample(quad, 2, 2, 1, 1, D3DX_FILTER_BOX)[0], 0xFF404040u);  // 63.75 -> 64
    // Triangle halving 4 -> 2 weighs 1,3,3,1.
    std::vector<uint32_t> row = {0xFF000000u, 0xFF000000u, 0xFF000080u, 0xFF000080u};
    std::vector<uint32_t> tri = d3dx9::Resample(row, 4, 1, 2, 1, D3DX_FILTER_TRIANGLE);
    EXPECT_EQ(tri[0] & 0xFF, 16u);   // (0*1 + 0*3 + 128*3 + 128*1)/8 over taps 0..2 (edge clamped): 128*1/8
    // Output 1 reads taps 1 to 4, with tap 4 clamped to the last pixel: (0*1 + 128*3 + 128*3 +
    // 128*1) / 8 = 112.
    EXPECT_EQ(tri[1] & 0xFF, 112u);  // 128*7/8
    std::vector<uint32_t> point = d3dx9::Resample(row, 4, 1, 2, 1, D3DX_FILTER_POINT);
    EXPECT_EQ(point, (std::vector<uint32_t>{0xFF000000u, 0xFF000080u}));
    std::vector<uint32_t> lin = d3dx9::Resample({0xFF000000u, 0xFF0000FFu}, 2, 1, 4, 1, D3DX_FILTER_LINEAR);
    // The output centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels. The outer two clamp
    // to the end pixels; the inner two give 63.75 and 191.25, rounded to 0x40 and 0xBF.
    EXPECT_EQ(lin, (std::vector<uint32_t>{0xFF000000u, 0xFF000040u, 0xFF0000BFu, 0xFF0000FFu}));
    std::vector<uint32_t> none = d3dx9::Resample(quad, 2, 2, 3, 1, D3DX_FILTER_NONE);
    // NONE copies without scaling: the top row lands unchanged, the lower row is cut off, and the
    // third column, which has no source, becomes transparent black.
    EXPECT_EQ(none, (std::vector<uint32_t>{0xFF000000u, 0xFF0000FFu, 0u}));

    DWORD f;
    // D3DX_DEFAULT is replaced by the second argument. Any other value has to name one known
    // filter, optionally with flags such as dither or mirror, so 0, the 6 just past BOX and an
    // unknown bit are refused.
    EXPECT_TRUE(d3dx9::ResolveFilter(D3DX_DEFAULT, D3DX_FILTER_BOX, &f));
    EXPECT_EQ(f, DWORD(D3DX_FILTER_BOX));
    EXPECT_TRUE(d3dx9::ResolveFilter(D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER | D3DX_FILTER_MIRROR, 0, &f));
    EXPECT_FALSE(d3dx9::ResolveFilter(0, 0, &f));
    EXPECT_FALSE(d3dx9::ResolveFilter(6, 0, &f));
    EXPECT_FALSE(d3dx9::ResolveFilter(D3DX_FILTER_BOX | 0x100, 0, &f));

    std::vector<uint32_t> keyed = {0xFFFF00FFu, 0xFFFF00FEu, 0x00FF00FFu};
    d3dx9::ApplyColorKey(keyed, 0xFFFF00FFu);
    // The key is compared with all 32 bits, alpha included, so the last pixel stays although its
    // colour matches. A match becomes transparent black.
    EXPECT_EQ(keyed, (std::vector<uint32_t>{0u, 0xFFFF00FEu, 0x00FF00FFu}));
}

TEST(DdsFiles, DecodeMipChainsCubesAndMaskFormats)
{
    // DXT1 8x8 with its full chain: 4 blocks, 1, 1, 1.
    std::vector<uint8_t> body;
    for (int i = 0; i < 7; ++i)
        body.insert(body.end(), kDxt1RedBlue, kDxt1RedBlue + 8);
    std::vector<uint8_t> file = Dds(8, 8, 4, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0, body);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), S_OK);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.MipLevels, 4u);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    Image img;
    ASSERT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &img), S_OK);
    // data holds one entry per level of each face, so a plain texture with four levels has four.
    ASSERT_EQ(img.data.size(), 4u);
    EXPECT_EQ(img.Level(0, 3).width, 1u);
    // Levels keep the file's own format: 4 blocks of 8 bytes, not 64 expanded pixels. LevelToArgb
    // does the expanding.
    EXPECT_EQ(img.Level(0, 0).bytes.size(), 32u);
    EXPECT_EQ(d3dx9::LevelToArgb(img.Level(0, 1))[2], 0xFFAA0055u);

    // A cube map of A8R8G8B8 faces 2x2, one level, each face its own colour.
    std::vector<uint8_t> faces;
    for (uint8_t face = 0; face < 6; ++face)
        for (int p = 0; p < 4; ++p) {
            // Bytes are in blue, green, red, alpha order, so the face number ends up in the blue
            // channel.
            uint8_t px[4] = {face, 0, 0, 0xFF};
            faces.insert(faces.end(), px, px + 4);
        }
    file = Dds(2, 2, 0, kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0xFE00, faces);
    ASSERT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &img), S_OK);
    EXPECT_EQ(img.info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(img.info.Format, D3DFMT_A8R8G8B8);
    ASSERT_EQ(img.faces, 6u);
    // The last pixel of the last face is read because an error in the face stride adds up until
    // there: each face takes 16 bytes, so face 5 starts at byte 80.
    EXPECT_EQ(d3dx9::LevelToArgb(img.Level(5, 0))[3], 0xFF000005u);

    // Mask formats decode to ARGB and report themselves.
    struct Mask { uint32_t flags, bits, r, g, b, a; std::vector<uint8_t> pixel; D3DFORMAT format; uint32_t argb; };
    // pixel is stored low byte first: {0x21, 0x43} is 0x4321, and each nibble doubles to give
    // 0x44332211. Without an alpha mask the pixel loads opaque, and luminance is copied to red,
    // green and blue.
    const Mask masks[] = {
        {kRgb, 16, 0xF800, 0x7E0, 0x1F, 0, {0x1F, 0xF8}, D3DFMT_R5G6B5, 0xFFFF00FFu},
        {kRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3}, D3DFMT_R8G8B8, 0xFF030201u},
        {kRgb | kAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000, {0x21, 0x43}, D3DFMT_A4R4G4B4, 0x44332211u},
        {kLuminance, 8, 0xFF, 0, 0, 0, {0x7F}, D3DFMT_L8, 0xFF7F7F7Fu},
        {kLuminance | kAlphaPixels, 16, 0xFF, 0, 0, 0xFF00, {0x10, 0x20}, D3DFMT_A8L8, 0x20101010u},
    };
    for (const Mask& m : masks) {
        SCOPED_TRACE(m.format);
        file = Dds(1, 1, 0, m.flags, 0, m.bits, m.r, m.g, m.b, m.a, 0, m.pixel);
        ASSERT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &img), S_OK);
        EXPECT_EQ(img.info.Format, m.format);
        EXPECT_EQ(d3dx9::LevelToArgb(img.Level(0, 0))[0], m.argb);
    }
}

TEST(DdsFiles, RefusesDamagedHeadersAndTruncation)
{
    std::vector<uint8_t> body(8 * 7);
    std::vector<uint8_t> good = Dds(8, 8, 4, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0, body);
    Image img;
    // Covers every shorter length of the 184-byte file, from nothing through a cut header to a
    // last mip that lacks one byte.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(d3dx9::DecodeImage(good.data(), cut, &img), D3DXERR_INVALIDDATA) << cut;
    struct Case { const char* what; std::vector<uint8_t> file; };
    // Apart from the oversized case, the bodies are long enough for the picture described, so the
    // header itself has to be what is refused. An 8x8 texture has at most four levels (8, 4, 2,
    // 1), which makes 5 too many.
    const Case cases[] = {
        {"too many mips", Dds(8, 8, 5, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0, std::vector<uint8_t>(1024))},
        {"zero width", Dds(0, 8, 0, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0, std::vector<uint8_t>(64))},
        {"oversized", Dds(1u << 20, 4, 0, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0, std::vector<uint8_t>(64))},
        {"unknown fourCC", Dds(4, 4, 0, kFourCC, 0x31495441, 0, 0, 0, 0, 0, 0, std::vector<uint8_t>(64))},
        {"odd masks", Dds(1, 1, 0, kRgb, 0, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0, 0, std::vector<uint8_t>(4))},
        {"partial cube", Dds(4, 4, 0, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0x0600, std::vector<uint8_t>(48))},
        {"volume", Dds(4, 4, 0, kFourCC, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0x200000, std::vector<uint8_t>(64))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d3dx9::DecodeImage(c.file.data(), c.file.size(), &img), D3DXERR_INVALIDDATA) << c.what;
        D3DXIMAGE_INFO info;
        // The information call must refuse the same headers as the full decode, or a caller could
        // size a texture from a file that cannot be loaded.
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(c.file.data(), UINT(c.file.size()), &info), D3DXERR_INVALIDDATA)
            << c.what;
    }
}

TEST(ImageFiles, EncodeDecodeRoundTrips)
{
    const UINT w = 16, h = 8;
    std::vector<uint32_t> px = Gradient(w, h, true);
    // alpha is passed to the encoder and also selects the expected pixels. reported is the format
    // the decoder must name, which depends on the file type: without alpha, PNG gives X8R8G8B8 but
    // BMP gives R8G8B8.
    struct Case { D3DXIMAGE_FILEFORMAT format; bool alpha; D3DFORMAT reported; int tolerance; };
    const Case cases[] = {
        {D3DXIFF_PNG, true, D3DFMT_A8R8G8B8, 0},
        {D3DXIFF_PNG, false, D3DFMT_X8R8G8B8, 0},
        {D3DXIFF_BMP, false, D3DFMT_R8G8B8, 0},
        {D3DXIFF_JPG, false, D3DFMT_X8R8G8B8, 24},  // lossy; a channel swap is off by 100+
        {D3DXIFF_DDS, true, D3DFMT_A8R8G8B8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> file;
        ASSERT_EQ(d3dx9::EncodeImage(c.format, px.data(), w, h, c.alpha, &file), S_OK);
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), S_OK);
        EXPECT_EQ(info.ImageFileFormat, c.format);
        EXPECT_EQ(info.Format, c.reported);
        EXPECT_EQ(info.Width, w);
        EXPECT_EQ(info.Height, h);
        Image img;
        ASSERT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &img), S_OK);
        std::vector<uint32_t> back = d3dx9::LevelToArgb(img.Level(0, 0));
        ASSERT_EQ(back.size(), px.size());
        for (size_t i = 0; i < px.size(); ++i) {
            // A file written without alpha must load as opaque, although the source gradient has
            // alpha from 0 to 255.
            uint32_t expected = c.alpha ? px[i] : (px[i] | 0xFF000000u);
            ASSERT_LE(MaxChannelDiff(back[i], expected), c.tolerance) << i;
        }
    }
    std::vector<uint8_t> file;
    // TGA can be read but not written, so the encoder reports a bad call.
    EXPECT_EQ(d3dx9::EncodeImage(D3DXIFF_TGA, px.data(), w, h, true, &file), D3DERR_INVALIDCALL);
}

TEST(ImageFiles, TgaUncompressedAndRunLength)
{
    // 2x2, 32 bits, top-left origin (descriptor 0x28): BGRA pixels.
    std::vector<uint8_t> raw = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
    const uint8_t pixels[] = {1, 2, 3, 0xFF, 4, 5, 6, 0x80, 7, 8, 9, 0x40, 10, 11, 12, 0};
    raw.insert(raw.end(), pixels, pixels + sizeof pixels);
    // The same picture run-length coded: a run of 2 then 2 literals.
    std::vector<uint8_t> rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28,
                                0x81, 1, 2, 3, 0xFF, 0x01, 7, 8, 9, 0x40, 10, 11, 12, 0};
    // In the coded file 0x81 has its top bit set, meaning a run of 1 + 1 = 2 copies of the next
    // pixel, while 0x01 announces two literal pixels. The last pixel has alpha 0 and must still
    // keep its colour.
    struct Case { const char* what; std::vector<uint8_t> file; std::vector<uint32_t> argb; };
    const Case cases[] = {
        {"raw", raw, {0xFF030201u, 0x80060504u, 0x40090807u, 0x000C0B0Au}},
        {"rle", rle, {0xFF030201u, 0xFF030201u, 0x40090807u, 0x000C0B0Au}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        ASSERT_EQ(d3dx9::DecodeImage(c.file.data(), c.file.size(), &img), S_OK);
        EXPECT_EQ(img.info.ImageFileFormat, D3DXIFF_TGA);
        EXPECT_EQ(img.info.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(d3dx9::LevelToArgb(img.Level(0, 0)), c.argb);
    }
}

TEST(ImageFiles, DamagedFilesFailWithoutCrashing)
{
    std::vector<uint32_t> px = Gradient(32, 32, false);
    for (D3DXIMAGE_FILEFORMAT format : {D3DXIFF_PNG, D3DXIFF_JPG, D3DXIFF_BMP}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> file;
        ASSERT_EQ(d3dx9::EncodeImage(format, px.data(), 32, 32, false, &file), S_OK);
        Image img;
        // Every truncation fails cleanly (the sanitizer builds catch over-reads);
        // a JPEG or PNG may lose its closing bytes (EOI, IEND) and still hold
        // every scan line.
        size_t keep = format == D3DXIFF_JPG ? 16 : (format == D3DXIFF_PNG ? 12 : 1);
        // The condition leaves more than keep bytes missing. For PNG that is at least 13, one more
        // than the 12 bytes of an IEND chunk, so scan data is always cut too.
        for (size_t cut = 0; cut + keep < file.size(); cut += 7)
            EXPECT_EQ(d3dx9::DecodeImage(file.data(), cut, &img), D3DXERR_INVALIDDATA) << cut;
    }
    const std::string junk = "this is not an image at all";
    Image img;
    // TGA files have no signature at the start, so text like this must also fail the checks on TGA
    // header fields.
    EXPECT_EQ(d3dx9::DecodeImage(junk.data(), junk.size(), &img), D3DXERR_INVALIDDATA);
    // A null source is the caller's mistake and gives INVALIDCALL, unlike damaged contents, which
    // give INVALIDDATA.
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(nullptr, 10, nullptr), D3DERR_INVALIDCALL);
    // A PNG header claiming 100000 x 100000 is refused before any allocation.
    std::vector<uint8_t> file;
    d3dx9::EncodeImage(D3DXIFF_PNG, px.data(), 32, 32, false, &file);
    // Width and height follow the 8-byte signature and the 8 bytes of chunk length and type. They
    // are stored high byte first, so 00 01 86 A0 is 100000.
    file[16] = 0; file[17] = 1; file[18] = 0x86; file[19] = 0xA0;
    file[20] = 0; file[21] = 1; file[22] = 0x86; file[23] = 0xA0;
    EXPECT_EQ(d3dx9::DecodeImage(file.data(), file.size(), &img), D3DXERR_INVALIDDATA);
}
