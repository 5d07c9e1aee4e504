// Reading drawn surfaces back as pictures: 16-bit back buffers and render
// targets come out in their true colours, not as 32-bit pixels read over
// 16-bit words; a format the reader does not know fails the test.
#include "GlFixture.h"

#include <gtest/gtest-spi.h>

#include <cstring>
#include <vector>

namespace {

struct Rgba {
    int r, g, b, a;
};

// A 2x2 surface of one 16-bit word, its rows padded as a driver pads them.
golden::Image ReadWords(D3DFORMAT format, uint16_t word)
{
    constexpr INT kPitch = 12;
    std::vector<BYTE> bits(kPitch * 2, 0xA5);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            std::memcpy(&bits[y * kPitch + x * 2], &word, 2);
    D3DLOCKED_RECT lr{kPitch, bits.data()};
    return golden::FromLocked(lr, 2, 2, format);
}

TEST(SurfaceRead, SixteenBitWordsWidenToTheFullChannelRange)
{
    struct Case {
        D3DFORMAT format;
        uint16_t word;
        Rgba expected;
    };
    const Case cases[] = {
        {D3DFMT_R5G6B5, 0xF800, {255, 0, 0, 255}},
        {D3DFMT_R5G6B5, 0x07E0, {0, 255, 0, 255}},
        {D3DFMT_R5G6B5, 0x001F, {0, 0, 255, 255}},
        {D3DFMT_R5G6B5, 0x0000, {0, 0, 0, 255}},
        {D3DFMT_R5G6B5, 0x8410, {132, 130, 132, 255}},   // 16, 32, 16: the middle of each channel
        {D3DFMT_R5G6B5, 0x0821, {8, 4, 8, 255}},         // the lowest bit of each channel
        {D3DFMT_X1R5G5B5, 0x7C00, {255, 0, 0, 255}},
        {D3DFMT_X1R5G5B5, 0x03E0, {0, 255, 0, 255}},
        {D3DFMT_X1R5G5B5, 0x801F, {0, 0, 255, 255}},     // the unused bit changes nothing
        {D3DFMT_A1R5G5B5, 0x7FFF, {255, 255, 255, 0}},
        {D3DFMT_A1R5G5B5, 0x8000, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        const golden::Image image = ReadWords(c.format, c.word);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const uint8_t* p = image.At(x, y);
                const Rgba got{p[0], p[1], p[2], p[3]};
                EXPECT_TRUE(got.r == c.expected.r && got.g == c.expected.g && got.b == c.expected.b &&
                            got.a == c.expected.a)
                    << "format " << c.format << " word " << std::hex << c.word << std::dec << " at " << x << ","
                    << y << ": " << got.r << " " << got.g << " " << got.b << " " << got.a;
            }
    }
}

TEST(SurfaceRead, AnUnknownFormatFailsTheTest)
{
    std::vector<BYTE> bits(64);
    const D3DLOCKED_RECT lr{16, bits.data()};
    EXPECT_NONFATAL_FAILURE(golden::FromLocked(lr, 2, 2, D3DFMT_A16B16G16R16F), "cannot be read as a picture");
}

class SurfaceReadOnGl : public GlTest {};

// Render targets of each format a back buffer takes, left half one colour and
// right half another: read back, each half shows its colour to within what
// the format's channels can hold.
TEST_F(SurfaceReadOnGl, RenderTargetsOfEachBackBufferFormatReadInTheirColours)
{
    struct Case {
        D3DFORMAT format;
        int tolerance;  // one step of the coarsest channel: the layer may truncate or round
    };
    const Case cases[] = {{D3DFMT_X8R8G8B8, 1}, {D3DFMT_R5G6B5, 8}, {D3DFMT_X1R5G5B5, 8}};
    const D3DCOLOR left = D3DCOLOR_XRGB(200, 100, 40), right = D3DCOLOR_XRGB(20, 230, 160);
    for (const Case& c : cases) {
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device->CreateRenderTarget(kSize, kSize, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
                  D3D_OK)
            << c.format;
        device->SetRenderTarget(0, target);
        const D3DRECT halves[] = {{0, 0, LONG(kSize / 2), LONG(kSize)}, {LONG(kSize / 2), 0, LONG(kSize), LONG(kSize)}};
        device->Clear(1, &halves[0], D3DCLEAR_TARGET, left, 1.0f, 0);
        device->Clear(1, &halves[1], D3DCLEAR_TARGET, right, 1.0f, 0);
        const golden::Image image = ReadTarget(target);
        ASSERT_EQ(image.width, int(kSize));
        ASSERT_EQ(image.height, int(kSize));
        int wrong = 0;
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x) {
                const D3DCOLOR want = x < int(kSize / 2) ? left : right;
                const uint8_t* p = image.At(x, y);
                const int expected[4] = {int(want >> 16 & 0xff), int(want >> 8 & 0xff), int(want & 0xff), 255};
                for (int k = 0; k < 4; ++k)
                    if (std::abs(p[k] - expected[k]) > c.tolerance && wrong++ < 4)
                        ADD_FAILURE() << "format " << c.format << " at " << x << "," << y << " channel " << k
                                      << ": " << int(p[k]) << " for " << expected[k];
            }
        EXPECT_EQ(wrong, 0) << "format " << c.format;
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->SetRenderTarget(0, back);
        back->Release();
        target->Release();
    }
}

}  // namespace
