// Texel coding of the uncompressed formats, the fills over locked textures
// and surfaces, and the converting copies.
#include "GraphicsFixture.h"

#include "Graphics/TexelFormats.h"

#include <cstring>

namespace {

D3DXCOLOR Read(uint32_t texel, D3DFORMAT format)
{
    D3DXCOLOR c(-1, -1, -1, -1);
    ReadTexel(&texel, format, 0, &c);
    return c;
}

uint32_t Write(uint32_t texel, D3DFORMAT format, const D3DXCOLOR& c)
{
    WriteTexel(&texel, format, 0, c);
    return texel;
}

TEST(TexelCoding, ReadDecodesEachChannelAsFieldOverMaximum)
{
    struct Case {
        D3DFORMAT format;
        uint32_t texel;
        D3DXCOLOR expected;
    };
    const Case cases[] = {
        {D3DFMT_R5G6B5, 0xFFFF, {1, 1, 1, 0}},
        {D3DFMT_R5G6B5, 0x07E0, {0, 1, 0, 0}},
        {D3DFMT_A1R5G5B5, 0x8000, {0, 0, 0, 1}},
        {D3DFMT_X1R5G5B5, 0x7C00, {1, 0, 0, 0}},
        {D3DFMT_X8R8G8B8, 0x33FF0000, {1, 0, 0, 0x33 / 255.0f}},  // the X byte reads as alpha
        {D3DFMT_A8R8G8B8, 0x80402010, {0x40 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 0x80 / 255.0f}},
        {D3DFMT_A4R4G4B4, 0xF00F, {0, 0, 1, 1}},
        {D3DFMT_A8R3G3B2, 0xFFE0, {1, 0, 0, 1}},
        {D3DFMT_V8U8, 0xFF00, {0, 1, 0, 0}},
        {D3DFMT_L6V5U5, 0xFC00, {0, 0, 1, 0}},
        {D3DFMT_R8G8B8, 0xAA0000FF, {0, 0, 1, 0}},  // three bytes: the fourth is not read
    };
    for (const Case& c : cases) {
        const D3DXCOLOR got = Read(c.texel, c.format);
        EXPECT_FLOAT_EQ(got.r, c.expected.r) << "format " << c.format;
        EXPECT_FLOAT_EQ(got.g, c.expected.g) << "format " << c.format;
        EXPECT_FLOAT_EQ(got.b, c.expected.b) << "format " << c.format;
        EXPECT_FLOAT_EQ(got.a, c.expected.a) << "format " << c.format;
    }
    // Outside the table: the colour stays as it was.
    EXPECT_FLOAT_EQ(Read(0xFFFFFFFF, D3DFMT_DXT1).r, -1.0f);
}

TEST(TexelCoding, WriteTruncatesReplacesOnlyItsFieldsAndNeverAlpha)
{
    struct Case {
        D3DFORMAT format;
        uint32_t before;
        D3DXCOLOR color;
        uint32_t after;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x00FFFFFF, {1, 0, 0, 0}, 0x00FF0000},
        {D3DFMT_A4R4G4B4, 0x5FFF, {1, 0, 0, 0}, 0x5F00},
        {D3DFMT_A8R8G8B8, 0xAB000000, {0.999f, 0, 0, 1}, 0xABFE0000},  // 0.999 -> 254
        {D3DFMT_R5G6B5, 0x0000, {0.5f, 0.5f, 0.5f, 1}, (15u << 11) | (31u << 5) | 15u},
        {D3DFMT_A1R5G5B5, 0x8000, {0, 0, 1, 0}, 0x801F},
        {D3DFMT_V8U8, 0x0000, {1, 0.5f, 1, 1}, 0x7FFF},  // blue and alpha absent
        {D3DFMT_L6V5U5, 0x0000, {0, 0, 1, 1}, 0xFC00},
        {D3DFMT_R8G8B8, 0xEE000000, {1, 1, 1, 1}, 0xEEFFFFFF},  // the byte after the texel stays
        {D3DFMT_DXT5, 0x12345678, {1, 1, 1, 1}, 0x12345678},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Write(c.before, c.format, c.color), c.after) << "format " << c.format;
}

TEST(TexelCoding, R8G8B8RowsAreWalkedThreeBytesATexel)
{
    BYTE row[7] = {1, 2, 3, 4, 5, 6, 0xCC};
    D3DXCOLOR c;
    ReadTexel(row, D3DFMT_R8G8B8, 1, &c);
    EXPECT_FLOAT_EQ(c.b, 4 / 255.0f);
    EXPECT_FLOAT_EQ(c.r, 6 / 255.0f);
    WriteTexel(row, D3DFMT_R8G8B8, 1, D3DXCOLOR(1, 1, 1, 1));
    EXPECT_EQ(row[6], 0xCC) << "nothing written past the row";
    EXPECT_EQ(TexelSize(D3DFMT_R8G8B8), 3u);
}

class TexelFillTest : public GraphicsTest {};

uint32_t TexelAt(IDirect3DTexture9* t, UINT level, UINT x, UINT y)
{
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT r;
    EXPECT_EQ(t->LockRect(level, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t v = 0;
    std::memcpy(&v, static_cast<BYTE*>(r.pBits) + y * r.Pitch + x * TexelSize(desc.Format), TexelSize(desc.Format));
    t->UnlockRect(level);
    return v;
}

TEST_F(TexelFillTest, FillsSetAlphaFromTheMeanOfTheWrittenColour)
{
    struct Case {
        D3DFORMAT format;
        D3DXCOLOR color;
        uint32_t alpha;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, {1, 1, 1, 0}, 255}, {D3DFMT_A4R4G4B4, {1, 1, 1, 0}, 15},
        {D3DFMT_A1R5G5B5, {1, 1, 1, 0}, 1},   {D3DFMT_A8R8G8B8, {1, 0, 0, 0}, 85},
        {D3DFMT_A4R4G4B4, {1, 0, 0, 0}, 5},   {D3DFMT_A1R5G5B5, {1, 0, 0, 0}, 0},
        {D3DFMT_A8R8G8B8, {0.5f, 0.5f, 0.5f, 0}, 127},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = MakeTexture(2, 2, 1, c.format);
        ASSERT_NE(t, nullptr);
        ColorGrid grid(2, std::vector<D3DXVECTOR3>(2, D3DXVECTOR3(c.color.r, c.color.g, c.color.b)));
        ProcessTexels(t, grid);
        D3DXCOLOR got;
        const uint32_t texel = TexelAt(t, 0, 1, 1);
        ReadTexel(&texel, c.format, 0, &got);
        const uint32_t shift = c.format == D3DFMT_A8R8G8B8 ? 24 : c.format == D3DFMT_A4R4G4B4 ? 12 : 15;
        EXPECT_EQ(texel >> shift, c.alpha) << "format " << c.format;
        EXPECT_FLOAT_EQ(got.r, c.color.r == 0.5f ? 127 / 255.0f : c.color.r);
        t->Release();
    }
}

TEST_F(TexelFillTest, CallbackFillVisitsEveryLevelAtItsOwnSize)
{
    IDirect3DTexture9* t = MakeTexture(4, 4, 3, D3DFMT_A8R8G8B8);
    ASSERT_NE(t, nullptr);
    std::vector<UINT> visits(3, 0);
    ProcessTexels(t, [&](UINT level, UINT x, UINT y) {
        ++visits[level];
        return D3DXCOLOR(level / 2.0f, x / 255.0f, y / 255.0f, 0.25f);
    });
    EXPECT_EQ(visits, (std::vector<UINT>{16, 4, 1}));
    EXPECT_EQ(TexelAt(t, 1, 1, 0) & 0x00FFFFFF, 0x7F0100u);
    EXPECT_EQ(TexelAt(t, 2, 0, 0) & 0x00FFFFFF, 0xFF0000u);
    t->Release();
}

TEST_F(TexelFillTest, OneColourFillWritesTheColoursOwnAlpha)
{
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(3, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
    EXPECT_EQ(ProcessTexels(s, D3DXCOLOR(0, 1, 0, 0.5f)), D3D_OK);
    D3DLOCKED_RECT r;
    s->LockRect(&r, nullptr, D3DLOCK_READONLY);
    uint32_t v;
    std::memcpy(&v, static_cast<BYTE*>(r.pBits) + r.Pitch + 8, 4);
    s->UnlockRect();
    EXPECT_EQ(v, 0x7F00FF00u);

    SetAlphaFromColor(s);
    s->LockRect(&r, nullptr, D3DLOCK_READONLY);
    std::memcpy(&v, r.pBits, 4);
    s->UnlockRect();
    EXPECT_EQ(v, 0x5500FF00u) << "alpha from the mean of its own colour";
    s->Release();
}

TEST_F(TexelFillTest, ConvertingCopyTakesTheCommonAreaAndReportsMismatches)
{
    IDirect3DTexture9* source = MakeTexture(8, 8, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* small = MakeTexture(4, 4, 1, D3DFMT_R5G6B5);
    IDirect3DTexture9* equal = MakeTexture(8, 8, 1, D3DFMT_A4R4G4B4);
    ASSERT_TRUE(source && small && equal);
    ProcessTexels(source, [](UINT, UINT x, UINT) { return D3DXCOLOR(x < 4 ? 1.0f : 0.0f, 0, 1, 0); });
    ProcessTexels(equal, [](UINT, UINT, UINT) { return D3DXCOLOR(0, 0, 0, 0); });

    EXPECT_FALSE(CopyTextureConverted(small, source)) << "sizes differ";
    EXPECT_EQ(TexelAt(small, 0, 3, 3), 0xF81Fu);
    EXPECT_TRUE(CopyTextureConverted(equal, source));
    EXPECT_EQ(TexelAt(equal, 0, 0, 0), 0x0F0Fu) << "colour copied, the destination's alpha kept";
    EXPECT_EQ(TexelAt(equal, 0, 7, 0), 0x000Fu);

    IDirect3DTexture9* twoLevels = MakeTexture(8, 8, 2, D3DFMT_A8R8G8B8);
    EXPECT_FALSE(CopyTextureConverted(twoLevels, source)) << "level counts differ";
    EXPECT_EQ(TexelAt(twoLevels, 0, 0, 0) & 0xFFFFFF, 0xFF00FFu) << "the common level is copied";

    IDirect3DTexture9* dxt = MakeTexture(8, 8, 1, D3DFMT_DXT5);
    const size_t mark = LogMark();
    EXPECT_FALSE(CopyTextureConverted(equal, dxt));
    EXPECT_NE(LogSince(mark).find("FAILED to read info from DXT texture!\n"), std::string::npos);
    EXPECT_EQ(TexelAt(equal, 0, 0, 0), 0x0F0Fu) << "unchanged";
    for (IDirect3DTexture9* t : {source, small, equal, twoLevels, dxt})
        t->Release();
}

}  // namespace
