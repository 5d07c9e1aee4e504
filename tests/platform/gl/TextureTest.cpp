// Textures: a point-sampled quad per texture format against the format's
// decoding, address modes, mip levels, cube maps and render-to-texture.
#include "GlFixture.h"
#include "Raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Draws textured quads and points through Direct3D 9 into a 64x64 render target, reads the target
// back and compares it with an image or colour worked out on the CPU. SetUp creates that target
// and sets stage 0 to pass the texel through unchanged, so what is read back is what the sampler
// returned. The tests bind a texture to stage 0, draw, compare, then unbind and release it. Device
// states persist from one draw to the next, so a helper or test that switches stage arguments or
// blending has to switch them back before the next sampling draw.
class TextureTest : public GlTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: the lines below already use the device.
        GlTest::SetUp();
        ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                             nullptr),
                  D3D_OK);
        device->SetRenderTarget(0, target);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        // SELECTARG1 with the texture as its argument outputs the texel alone, so the vertex
        // colour has no influence. Alpha is set the same way because the comparisons look at the
        // alpha byte too.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
    void TearDown() override
    {
        // The texture goes first, so that nothing a test left bound at stage 0 stays there when
        // the target is swapped.
        device->SetTexture(0, nullptr);
        IDirect3DSurface9* back = nullptr;
        // Render target 0 may not be null, so the back buffer takes the place of the test's target
        // before that is released. GetBackBuffer adds a reference, which the Release below gives
        // back.
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->SetRenderTarget(0, back);
        back->Release();
        target->Release();
        GlTest::TearDown();
    }

    // A quad over the whole target whose texture coordinates run from
    // (u0, v0) to (u1, v1); at -0.5 offsets each texel lands on whole pixels.
    void DrawTexturedQuad(float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1)
    {
        // Direct3D 9 puts pixel centres at whole coordinates, so starting at -0.5 gives pixel x
        // the coordinate u = (x + 0.5) / 64. With a texture 4 texels wide, pixel 15 reads 15.5 /
        // 16 = 0.97, still texel 0, and pixel 16 reads 1.03, texel 1.
        const ScreenTexVertex quad[] = {
            {-0.5f, -0.5f, 0.5f, 1, 0xffffffff, u0, v0},
            {63.5f, -0.5f, 0.5f, 1, 0xffffffff, u1, v0},
            {-0.5f, 63.5f, 0.5f, 1, 0xffffffff, u0, v1},
            {63.5f, 63.5f, 0.5f, 1, 0xffffffff, u1, v1},
        };
        device->SetFVF(kScreenTexFvf);
        // The helper opens and closes its own scene, so it must be called outside a
        // BeginScene/EndScene pair.
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]), D3D_OK);
        device->EndScene();
    }

    // Clears a render-target texture of `format` to `clear` and draws
    // `drawn` over it with the blend given, then draws that texture over
    // the whole target: the target shows what the format kept, sampled.
    void BlendIntoTextureAndSample(D3DFORMAT format, D3DCOLOR clear, D3DCOLOR drawn, DWORD src, DWORD dst,
                                   DWORD op = D3DBLENDOP_ADD)
    {
        // A failing assertion here returns from this helper only; the calling test goes on and
        // compares whatever the target held before.
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture,
                                        nullptr),
                  D3D_OK);
        IDirect3DSurface9* level = nullptr;
        texture->GetSurfaceLevel(0, &level);
        device->SetRenderTarget(0, level);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
        // The quad drawn into the texture takes its colour from the vertices, so the stage
        // arguments switch to diffuse for this draw and back to texture before the sampling draw.
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, src);
        device->SetRenderState(D3DRS_DESTBLEND, dst);
        device->SetRenderState(D3DRS_BLENDOP, op);
        device->BeginScene();
        DrawScreenQuad(0, 0, 64, 64, drawn);
        device->EndScene();
        // Blending has to be off again before the texture is sampled, or the second quad would
        // blend with the old contents of the target. With it off, the quad replaces each pixel and
        // the target needs no clear.
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        // The texture leaves the render target slot before it is bound for sampling, because a
        // surface must not be drawn to and sampled at the same time.
        device->SetRenderTarget(0, target);
        device->SetTexture(0, texture);
        DrawTexturedQuad();
        device->SetTexture(0, nullptr);
        // GetSurfaceLevel added a reference to the level, so the surface and the texture are both
        // released.
        level->Release();
        texture->Release();
    }

    // A 64x64 texture of three levels, each one solid colour of kLevelColours.
    IDirect3DTexture9* LevelColouredTexture(D3DPOOL pool)
    {
        // The caller owns the returned texture. EXPECT is used because the ASSERT macros need a
        // function returning void; on failure the pointer stays null, the loop is skipped and the
        // caller has to check for null.
        IDirect3DTexture9* texture = nullptr;
        // A texture in the default pool can be locked only if it is dynamic, hence the usage flag
        // for that pool; a managed one is lockable without it.
        EXPECT_EQ(device->CreateTexture(64, 64, 3, pool == D3DPOOL_DEFAULT ? D3DUSAGE_DYNAMIC : 0, D3DFMT_A8R8G8B8,
                                        pool, &texture, nullptr),
                  D3D_OK);
        for (UINT level = 0; texture && level < 3; ++level) {
            D3DLOCKED_RECT lr;
            D3DSURFACE_DESC desc;
            // The size is asked per level because it halves each time: 64, 32, then 16 texels.
            // Rows are stepped by the pitch, which may be larger than the width times 4.
            texture->GetLevelDesc(level, &desc);
            texture->LockRect(level, &lr, nullptr, 0);
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x)
                    std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &kLevelColours[level], 4);
            texture->UnlockRect(level);
        }
        return texture;
    }
    // Red, green and blue for levels 0, 1 and 2, as ARGB. Just one colour channel is 255 in each,
    // so a single pixel tells which level was sampled.
    static constexpr DWORD kLevelColours[3] = {0xffff0000, 0xff00ff00, 0xff0000ff};

    // Owned by the fixture from SetUp to TearDown; tests that set another render target put this
    // one back before they draw or compare on it.
    IDirect3DSurface9* target = nullptr;
};

// Colours in the byte order of the expected images, red first. Locked A8R8G8B8 texels lie in
// memory the other way round, blue first and alpha last.
struct Rgba8 {
    uint8_t r, g, b, a;
};

// Repacks the bits of a 32-bit float as a 16-bit one by moving the sign, rebiasing the exponent
// and cutting the mantissa. The result is valid only for zero and for values whose new exponent
// lies in 1..30; nothing here handles subnormals, infinities or overflow.
uint16_t Half(float f)
{
    // Exact for the small binary fractions the tests use.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Zero has a stored exponent of 0, which rebiasing would turn into -112 and so into wrong
    // bits; it is therefore answered directly, negative zero included.
    if (f == 0.0f)
        return 0;
    const uint32_t sign = (bits >> 16) & 0x8000;
    // The bias changes from 127 to 15. For 0.5 the stored exponent is 126, giving 14, and 14 << 10
    // is 0x3800, the half-float 0.5.
    const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
    // Keeps the top 10 of the 23 mantissa bits and drops the other 13 without rounding, which
    // loses nothing for values such as 3/16.
    const uint32_t mantissa = (bits >> 13) & 0x3FF;
    return uint16_t(sign | (uint32_t(exponent) << 10) | mantissa);
}

// One format: how texel i (of a 4x4 texture) is written and what a
// SELECTARG1(TEXTURE) stage shows of it in an A8R8G8B8 target.
struct FormatCase {
    D3DFORMAT format;
    const char* name;
    std::function<void(BYTE* row, int x, int y)> write;  // uncompressed: writes one texel
    std::function<Rgba8(int x, int y)> expected;
    // Passed to golden::Compare. It is 0 for formats whose channels are 4 or 8 bits wide, where
    // the expected byte is exact, and 1 where a conversion has to round.
    int tolerance;
};

// Swapping the arguments gives a second, transposed pattern for another channel: Level(1, 0) is 24
// but Level(0, 1) is 72, so mixed-up channels or axes show.
uint8_t Level(int x, int y) { return uint8_t(16 * (y * 4 + x) + 8); }  // 8..248, distinct per texel

// Each format gets a managed 4x4 texture written texel by texel, drawn over the target and
// compared with the colours its table entry computes.
TEST_F(TextureTest, EachFormatSamplesAsDirect3DDecodesIt)
{
    // Converts a channel value of 0..max to 0..255, rounded to nearest by adding half the divisor
    // first: scale(8, 31) is (2040 + 15) / 31 = 66. The table's lambdas capture it by reference,
    // so it has to outlive them.
    auto scale = [](int v, int max) { return uint8_t((v * 255 + max / 2) / max); };
    // Channels a format lacks are expected as 255, except that A8 samples with black colour; L8
    // and A8L8 repeat their luminance in red, green and blue. The X8R8G8B8 entry writes 0 into its
    // fourth byte and still expects alpha 255, which shows that the byte is ignored.
    const FormatCase cases[] = {
        {D3DFMT_A8R8G8B8, "A8R8G8B8",
         [](BYTE* p, int x, int y) { p[0] = Level(x, y), p[1] = 255 - Level(x, y), p[2] = 60, p[3] = Level(y, x); },
         [](int x, int y) { return Rgba8{60, uint8_t(255 - Level(x, y)), Level(x, y), Level(y, x)}; }, 0},
        {D3DFMT_X8R8G8B8, "X8R8G8B8",
         [](BYTE* p, int x, int y) { p[0] = Level(x, y), p[1] = 10, p[2] = 200, p[3] = 0; },
         [](int x, int y) { return Rgba8{200, 10, Level(x, y), 255}; }, 0},
        {D3DFMT_R5G6B5, "R5G6B5",
         [](BYTE* p, int x, int y) {
             // The largest values are 24 of 31 for red and 51 of 63 for green, so no field spills
             // into its neighbour. Blue stays at its maximum.
             const uint16_t v = uint16_t(((x * 8) << 11) | ((y * 16 + 3) << 5) | 31);
             std::memcpy(p, &v, 2);
         },
         [&](int x, int y) { return Rgba8{scale(x * 8, 31), scale(y * 16 + 3, 63), 255, 255}; }, 1},
        {D3DFMT_A1R5G5B5, "A1R5G5B5",
         [](BYTE* p, int x, int y) {
             // Odd columns are opaque and even ones transparent. Red reaches 24 and blue 21, both
             // within five bits.
             const uint16_t v = uint16_t(((x & 1) << 15) | ((y * 8) << 10) | (5 << 5) | (x * 7));
             std::memcpy(p, &v, 2);
         },
         [&](int x, int y) {
             return Rgba8{scale(y * 8, 31), scale(5, 31), scale(x * 7, 31), uint8_t((x & 1) ? 255 : 0)};
         },
         1},
        {D3DFMT_A4R4G4B4, "A4R4G4B4",
         [](BYTE* p, int x, int y) {
             // The fields stay within 0..15. A 4-bit value n becomes n * 17, since 15 * 17 = 255,
             // so the expected bytes are exact: the constant green of 9 gives 153.
             const uint16_t v = uint16_t(((x * 4 + 3) << 12) | ((y * 4) << 8) | (9 << 4) | (x + y));
             std::memcpy(p, &v, 2);
         },
         [](int x, int y) {
             return Rgba8{uint8_t(y * 4 * 17), 9 * 17, uint8_t((x + y) * 17), uint8_t((x * 4 + 3) * 17)};
         },
         0},
        {D3DFMT_L8, "L8", [](BYTE* p, int x, int y) { p[0] = Level(x, y); },
         [](int x, int y) { return Rgba8{Level(x, y), Level(x, y), Level(x, y), 255}; }, 0},
        {D3DFMT_A8, "A8", [](BYTE* p, int x, int y) { p[0] = Level(x, y); },
         [](int x, int y) { return Rgba8{0, 0, 0, Level(x, y)}; }, 0},
        {D3DFMT_A8L8, "A8L8", [](BYTE* p, int x, int y) { p[0] = Level(x, y), p[1] = Level(y, x); },
         [](int x, int y) { return Rgba8{Level(x, y), Level(x, y), Level(x, y), Level(y, x)}; }, 0},
        {D3DFMT_V8U8, "V8U8",
         // Positive deltas only: the target cannot show negative ones.
         [](BYTE* p, int x, int y) { p[0] = BYTE(x * 40), p[1] = BYTE(y * 40); },
         [&](int x, int y) { return Rgba8{scale(x * 40, 127), scale(y * 40, 127), 255, 255}; }, 1},
        {D3DFMT_R16F, "R16F",
         [](BYTE* p, int x, int y) {
             // Values run in sixteenths from 0 to 15/16, exact as half-floats and below 1, so the
             // target clamps none of them. Texel (1, 0) holds 1/16 and shows as 16.
             const uint16_t h = Half(float(y * 4 + x) / 16.0f);
             std::memcpy(p, &h, 2);
         },
         [](int x, int y) { return Rgba8{uint8_t((y * 4 + x) * 255 / 16.0 + 0.5), 255, 255, 255}; }, 1},
        {D3DFMT_A16B16G16R16F, "A16B16G16R16F",
         [](BYTE* p, int x, int y) {
             // The channels lie in memory as red, green, blue, alpha, the reverse of the order in
             // the format's name. Alpha falls from 1 to 0.625 across the columns.
             const uint16_t h[4] = {Half(x / 4.0f), Half(y / 4.0f), Half(0.5f), Half(1.0f - x / 8.0f)};
             std::memcpy(p, h, 8);
         },
         [](int x, int y) {
             return Rgba8{uint8_t(x * 255 / 4.0 + 0.5), uint8_t(y * 255 / 4.0 + 0.5), 128,
                         uint8_t((1.0 - x / 8.0) * 255 + 0.5)};
         },
         1},
        {D3DFMT_R32F, "R32F",
         [](BYTE* p, int x, int y) {
             // Eighths from 0 to 6/8, depending on x + y, so the values are exact and need no
             // clamping.
             const float f = float(x + y) / 8.0f;
             std::memcpy(p, &f, 4);
         },
         [](int x, int y) { return Rgba8{uint8_t((x + y) * 255 / 8.0 + 0.5), 255, 255, 255}; }, 1},
        {D3DFMT_G16R16, "G16R16",
         [](BYTE* p, int x, int y) {
             // Red is the low word. The maxima 3 * 0x4000 = 0xC000 and 3 * 0x5000 = 0xF000 fit in
             // 16 bits; x = 1 shows as 16384 * 255 / 65535, rounded to 64.
             const uint16_t v[2] = {uint16_t(x * 0x4000), uint16_t(y * 0x5000)};
             std::memcpy(p, v, 4);
         },
         [](int x, int y) {
             return Rgba8{uint8_t(x * 0x4000 * 255.0 / 65535 + 0.5), uint8_t(y * 0x5000 * 255.0 / 65535 + 0.5), 255,
                         255};
         },
         1},
        {D3DFMT_A2R10G10B10, "A2R10G10B10",
         [](BYTE* p, int x, int y) {
             // Alpha has two bits and takes x itself, so the columns show 0, 85, 170 and 255.
             // Green is 512 of 1023, and red reaches 900, within its ten bits.
             const uint32_t v = (uint32_t(x) << 30) | (uint32_t(y * 300) << 20) | (512u << 10) | 1023u;
             std::memcpy(p, &v, 4);
         },
         [&](int x, int y) { return Rgba8{scale(y * 300, 1023), scale(512, 1023), 255, scale(x, 3)}; }, 1},
    };
    for (const FormatCase& c : cases) {
        IDirect3DTexture9* texture = nullptr;
        // The format's name is added to the message because one test body runs the whole table.
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK) << c.name;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(0, &desc);
        // The unit is bytes, not bits: a pitch of 32 gives 8 for A16B16G16R16F, and a pitch of 4
        // gives 1 for L8.
        const int bpp = lr.Pitch / 4;  // 4 texels per row, no padding at this size
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                c.write(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * bpp, x, y);
        texture->UnlockRect(0);
        device->SetTexture(0, texture);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawTexturedQuad();
        golden::Image expected(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Four texels over 64 pixels make each texel a 16x16 square, so pixel (20, 50)
                // belongs to texel (1, 3).
                const Rgba8 e = c.expected(x / 16, y / 16);
                uint8_t* p = expected.At(x, y);
                p[0] = e.r, p[1] = e.g, p[2] = e.b, p[3] = e.a;
            }
        const golden::Result r = golden::Compare(ReadTarget(target), expected, c.tolerance, 0);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
        device->SetTexture(0, nullptr);
        texture->Release();
    }
}

// Builds the blocks by hand and checks the decoded palette entries. The colour half is the same in
// the three formats; it stands alone in DXT1 and follows eight bytes of alpha in the other two.
TEST_F(TextureTest, BlockCompressedFormatsDecodeTheirPalettes)
{
    // One 4x4 block: colour endpoints red and blue (4-colour mode), texel i
    // takes index i % 4; the alpha part differs per format.
    const uint16_t red = 0xF800, blue = 0x001F;
    // The order of the endpoints matters: the first is the larger number, 0xF800 against 0x001F,
    // which selects four-colour mode in DXT1. Swapped, index 3 would be transparent black instead
    // of a blend.
    uint8_t colour[8];
    std::memcpy(colour, &red, 2);
    std::memcpy(colour + 2, &blue, 2);
    for (int row = 0; row < 4; ++row)
        colour[4 + row] = 0xE4;  // indices 0,1,2,3 from the low bits
    // Entries 2 and 3 lie a third and two thirds of the way from red to blue: (2 * 255 + 0) / 3 =
    // 170 and 255 / 3 = 85. The alpha of 0 is a filler, as the comparison takes alpha from the
    // case.
    const Rgba8 palette[4] = {{255, 0, 0, 0}, {0, 0, 255, 0}, {170, 0, 85, 0}, {85, 0, 170, 0}};
    struct Case {
        D3DFORMAT format;
        const char* name;
        int blockBytes;
        std::function<uint8_t(int texel)> alpha;
    };
    // DXT3 stores four bits of alpha per texel, so texel t gets the value t, shown as t * 17:
    // texel 5 becomes 85.
    const Case cases[] = {
        {D3DFMT_DXT1, "DXT1", 8, [](int) { return uint8_t(255); }},
        {D3DFMT_DXT3, "DXT3", 16, [](int t) { return uint8_t((t % 16) * 17); }},
        // Alpha endpoints 255 and 0 (8-value mode): index t % 8.
        {D3DFMT_DXT5, "DXT5", 16,
         [](int t) {
             // Indices 0 and 1 are the endpoints and 2 to 7 the steps between them in sevenths.
             // Adding 3 rounds to nearest: index 2 is 1533 / 7 = 219 and index 7 is 258 / 7 = 36.
             const int i = t % 8;
             const int values[8] = {255, 0, (6 * 255 + 3) / 7, (5 * 255 + 3) / 7, (4 * 255 + 3) / 7,
                                    (3 * 255 + 3) / 7, (2 * 255 + 3) / 7, (255 + 3) / 7};
             return uint8_t(values[i]);
         }},
    };
    for (const Case& c : cases) {
        // Sized for the larger blocks; a DXT1 case fills and copies just the first eight bytes.
        uint8_t block[16] = {};
        if (c.format == D3DFMT_DXT1) {
            std::memcpy(block, colour, 8);
        } else {
            if (c.format == D3DFMT_DXT3) {
                // One byte holds two texels, the even one in the low four bits: for t = 2 it is 2
                // | (3 << 4) = 0x32.
                for (int t = 0; t < 16; t += 2)
                    block[t / 2] = uint8_t((t % 16) | (((t + 1) % 16) << 4));
            } else {
                // The first alpha endpoint has to be the larger for eight-value mode; otherwise
                // there would be four steps between them and two fixed values, 0 and 255.
                block[0] = 255;
                block[1] = 0;
                // Sixteen indices of three bits make 48 bits, with texel t at bit 3 * t. Some
                // indices cross a byte boundary, texel 2 at bits 6 to 8 for instance, so they are
                // gathered in one integer and then written as six bytes, lowest first.
                uint64_t bits = 0;
                for (int t = 0; t < 16; ++t)
                    bits |= uint64_t(t % 8) << (3 * t);
                for (int b = 0; b < 6; ++b)
                    block[2 + b] = uint8_t(bits >> (8 * b));
            }
            std::memcpy(block + 8, colour, 8);
        }
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK) << c.name;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // The 4x4 level is a single block, so one copy fills it and the pitch plays no part.
        std::memcpy(lr.pBits, block, size_t(c.blockBytes));
        texture->UnlockRect(0);
        device->SetTexture(0, texture);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawTexturedQuad();
        golden::Image expected(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Numbers the texels row by row, 0 to 15. The colour index is texel % 4, which is
                // simply the column, while alpha uses the whole number.
                const int texel = (y / 16) * 4 + x / 16;
                const Rgba8 e = palette[texel % 4];
                uint8_t* p = expected.At(x, y);
                p[0] = e.r, p[1] = e.g, p[2] = e.b, p[3] = c.alpha(texel);
            }
        // The tolerance of 3 leaves room for decoders that round the interpolated entries
        // differently.
        const golden::Result r = golden::Compare(ReadTarget(target), expected, 3, 0);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
        device->SetTexture(0, nullptr);
        texture->Release();
    }
}

// A DXT1 block of one 5:6:5 colour; rows from `transparentRow` on take
// index 3, which the three-colour mode (equal endpoints) makes transparent
// black.
void SolidDxt1Block(uint8_t* block, uint16_t colour, int transparentRow = 4)
{
    // Equal endpoints are not in descending order, so the block decodes in three-colour mode:
    // index 0 gives the colour and index 3 transparent black.
    std::memcpy(block, &colour, 2);
    std::memcpy(block + 2, &colour, 2);
    // Each byte holds the four 2-bit indices of one row, so 0xFF is index 3 four times over. The
    // default of 4 lies past the last row and leaves the block opaque; 2 makes rows 2 and 3
    // transparent.
    for (int row = 0; row < 4; ++row)
        block[4 + row] = row >= transparentRow ? 0xFF : 0x00;
}

// Checks that blocks keep their places at the first upload, after rewriting one block through a
// partial lock, and in the small mip levels.
TEST_F(TextureTest, BlockCompressedLevelsKeepTheirBlocksInPlaceThroughUpdates)
{
    // 8x8 of four solid blocks, a 4x4 and a 2x2 level below it.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 3, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    const uint16_t red = 0xF800, green = 0x07E0, blue = 0x001F, white = 0xFFFF, yellow = 0xFFE0, cyan = 0x07FF;
    D3DLOCKED_RECT lr;
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    auto* bits = static_cast<uint8_t*>(lr.pBits);
    // A DXT1 block takes 8 bytes, so bits + 8 is the block to the right. The pitch spans a row of
    // blocks, four texel rows, so bits + lr.Pitch is the block below.
    SolidDxt1Block(bits, red);
    SolidDxt1Block(bits + 8, green);
    SolidDxt1Block(bits + lr.Pitch, blue);
    SolidDxt1Block(bits + lr.Pitch + 8, white);
    texture->UnlockRect(0);
    // The 2x2 level still occupies one whole 4x4 block, so both levels are written with a full
    // block of eight bytes.
    for (UINT level : {1u, 2u}) {
        ASSERT_EQ(texture->LockRect(level, &lr, nullptr, 0), D3D_OK);
        SolidDxt1Block(static_cast<uint8_t*>(lr.pBits), level == 1 ? yellow : cyan);
        texture->UnlockRect(level);
    }
    device->SetTexture(0, texture);
    // Expected picture of four 32x32 squares: each block of the 8x8 level covers a quarter of the
    // target.
    const auto quadrants = [](Rgba8 tl, Rgba8 tr, Rgba8 bl, Rgba8 br) {
        golden::Image image(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const Rgba8 e = y < 32 ? (x < 32 ? tl : tr) : (x < 32 ? bl : br);
                uint8_t* p = image.At(x, y);
                p[0] = e.r, p[1] = e.g, p[2] = e.b, p[3] = e.a;
            }
        return image;
    };
    const Rgba8 r{255, 0, 0, 255}, g{0, 255, 0, 255}, b{0, 0, 255, 255}, w{255, 255, 255, 255};
    const Rgba8 y{255, 255, 0, 255}, c{0, 255, 255, 255}, none{0, 0, 0, 0};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawTexturedQuad();
    // Zero tolerance works because the endpoints used have each channel either empty or full,
    // which expands to exactly 0 or 255.
    golden::Result result = golden::Compare(ReadTarget(target), quadrants(r, g, b, w), 0, 0);
    EXPECT_TRUE(result.ok) << "four blocks: " << result.message;

    // One block rewritten: only it changes; its lower half is transparent.
    const RECT block{4, 4, 8, 8};
    // A partial lock of a compressed level has to follow block boundaries. The returned pointer is
    // already at the block at (4, 4), so the new block goes to its start with no offset.
    ASSERT_EQ(texture->LockRect(0, &lr, &block, 0), D3D_OK);
    SolidDxt1Block(static_cast<uint8_t*>(lr.pBits), yellow, 2);
    texture->UnlockRect(0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawTexturedQuad();
    // Each texel covers 8 pixels, so the block's transparent rows, texel rows 6 and 7, are pixel
    // rows 48 to 63. They belong to the right-hand block, which starts at pixel column 32.
    golden::Image expected = quadrants(r, g, b, y);
    for (int py = 48; py < 64; ++py)
        for (int px = 32; px < 64; ++px)
            std::memcpy(expected.At(px, py), &none, 4);
    result = golden::Compare(ReadTarget(target), expected, 0, 0);
    EXPECT_TRUE(result.ok) << "updated block: " << result.message;

    // The levels smaller than a block.
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // Eight texels over 64 pixels are magnified, so level 0 would normally be chosen. Raising
    // MAXMIPLEVEL makes the 4x4 and 2x2 levels the ones sampled.
    for (DWORD level : {1u, 2u}) {
        device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, level);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawTexturedQuad();
        const Rgba8 e = level == 1 ? y : c;
        result = golden::Compare(ReadTarget(target), quadrants(e, e, e, e), 0, 0);
        EXPECT_TRUE(result.ok) << "level " << level << ": " << result.message;
    }
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetTexture(0, nullptr);
    texture->Release();
}

// A 2x2 texture: red, green / blue, white.
IDirect3DTexture9* Checker(IDirect3DDevice9* device)
{
    // The caller owns the texture. Creation is checked with EXPECT because the function returns a
    // value, which the ASSERT macros do not allow.
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    texture->LockRect(0, &lr, nullptr, 0);
    const DWORD texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    // A row is two texels, 8 bytes, and is copied on its own because the pitch may be larger than
    // that.
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, texels + y * 2, 8);
    texture->UnlockRect(0);
    return texture;
}

// The checker bound with clamped addressing under identity world, view and
// projection, culling nothing: a quad's texture coordinates alone decide
// what it shows. The caller releases the texture.
IDirect3DTexture9* BindClampedCheckerUntransformed(IDirect3DDevice9* device)
{
    IDirect3DTexture9* texture = Checker(device);
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // The matrix starts as all zeros and gets its diagonal set. With the three transforms at
    // identity, vertex positions from -1 to 1 are clip space, y pointing up.
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        device->SetTransform(t, &identity);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    return texture;
}

// Draws the 2x2 checker with coordinates well outside 0..1 and recomputes per pixel which texel
// each address mode picks.
TEST_F(TextureTest, AddressModesRepeatMirrorClampAndBorder)
{
    IDirect3DTexture9* texture = Checker(device);
    device->SetTexture(0, texture);
    // The border is mid grey, 0x80 = 128 per channel, a colour no texel of the checker has.
    device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xff808080);
    const Rgba8 texels[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    struct Case { D3DTEXTUREADDRESS mode; const char* name; };
    const Case cases[] = {{D3DTADDRESS_WRAP, "wrap"},   {D3DTADDRESS_MIRROR, "mirror"},
                          {D3DTADDRESS_CLAMP, "clamp"}, {D3DTADDRESS_BORDER, "border"},
                          {D3DTADDRESS_MIRRORONCE, "mirror once"}};
    for (const Case& c : cases) {
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, c.mode);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        // Coordinates -2..2 over 64 pixels: each texel covers 8 pixels.
        DrawTexturedQuad(-2, -2, 2, 2);
        golden::Image expected(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Maps one pixel coordinate to a texel index of 0 or 1, or raises the border flag.
                // It serves both axes, as the test sets U and V to the same mode.
                auto texel = [&](int p, bool* border) {
                    int t = p / 8 - 4;  // texel coordinate, -4..3
                    switch (c.mode) {
                    // The remainder of a negative number is negative or zero in C++, so 2 is added
                    // before the second remainder: t = -3 gives -1, then 1.
                    case D3DTADDRESS_WRAP: return ((t % 2) + 2) % 2;
                    case D3DTADDRESS_MIRROR: {
                        // The mirrored pattern repeats after four texels as 0, 1, 1, 0. For t =
                        // -1, m is 3 and the result 0, so texel 0 meets its own reflection at the
                        // edge.
                        const int m = ((t % 4) + 4) % 4;
                        return m < 2 ? m : 3 - m;
                    }
                    case D3DTADDRESS_CLAMP: return std::clamp(t, 0, 1);
                    case D3DTADDRESS_MIRRORONCE: {
                        // Reflects once about zero and then clamps: t = -1 gives 0, t = -2 gives
                        // 1, and t = -4 gives 3, held at 1.
                        const int m = t < 0 ? -t - 1 : t;
                        return std::min(m, 1);
                    }
                    // Border mode lands here. The clamped return value is a valid index, but it
                    // goes unused when the flag is set.
                    default:
                        if (t < 0 || t > 1)
                            *border = true;
                        return std::clamp(t, 0, 1);
                    }
                };
                // Both axes share the flag, so a pixel outside on either axis takes the border
                // colour.
                bool border = false;
                const int tx = texel(x, &border), ty = texel(y, &border);
                const Rgba8 e = border ? Rgba8{128, 128, 128, 255} : texels[ty * 2 + tx];
                uint8_t* p = expected.At(x, y);
                p[0] = e.r, p[1] = e.g, p[2] = e.b, p[3] = e.a;
            }
        const golden::Result r = golden::Compare(ReadTarget(target), expected, 1, 0);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
    }
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(TextureTest, MipLevelsFollowTheFilterAndMaxMipLevel)
{
    // 64x64 with 3 levels, each a solid colour: the quad of 64 pixels with
    // coordinates 0..4 minifies by 4 and so reads level 2.
    IDirect3DTexture9* texture = LevelColouredTexture(D3DPOOL_MANAGED);
    ASSERT_NE(texture, nullptr);
    device->SetTexture(0, texture);
    struct Case { D3DTEXTUREFILTERTYPE mip; DWORD maxLevel; uint8_t r, g, b; };
    // Without a mip filter the expected level stays 0 even under a MAXMIPLEVEL of 2. With the
    // point filter, a maximum of 1 changes nothing, because minification already asks for level 2.
    const Case cases[] = {
        {D3DTEXF_NONE, 0, 255, 0, 0},   // no mipmapping: level 0
        {D3DTEXF_POINT, 0, 0, 0, 255},  // level 2
        {D3DTEXF_POINT, 1, 0, 0, 255},
        {D3DTEXF_NONE, 2, 255, 0, 0},
    };
    for (const Case& c : cases) {
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
        device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxLevel);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawTexturedQuad(0, 0, 4, 4);
        const golden::Image image = ReadTarget(target);
        // Each level is one solid colour, so a single pixel from the middle stands for the whole
        // picture.
        const uint8_t* p = image.At(30, 30);
        EXPECT_EQ(p[0], c.r) << "mip " << c.mip << " max " << c.maxLevel;
        EXPECT_EQ(p[1], c.g) << "mip " << c.mip << " max " << c.maxLevel;
        EXPECT_EQ(p[2], c.b) << "mip " << c.mip << " max " << c.maxLevel;
    }
    // MAXMIPLEVEL limits magnification too: level 1 at most when it is 1.
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // One texel per pixel would read level 0, so the limit alone moves sampling down. Level 1 is
    // the green one, the only level whose green channel is 255.
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
    DrawTexturedQuad(0, 0, 1, 1);
    EXPECT_EQ(ReadTarget(target).At(30, 30)[1], 255);
    device->SetTexture(0, nullptr);
    texture->Release();
}

// SetLOD on a managed texture takes away the levels above it: the
// unminified quad that reads level 0 reads the LOD level instead, and
// MAXMIPLEVEL still counts from the top of the chain.
TEST_F(TextureTest, SetLodSetsTheMostDetailedLevelSampled)
{
    struct Case {
        D3DPOOL pool;
        DWORD lod, maxLevel;
        int expectedLevel;
    };
    // The expected level is the larger of the LOD and MAXMIPLEVEL, held to the last level, 2. The
    // default-pool entry expects the SetLOD call to have no effect.
    const Case cases[] = {
        {D3DPOOL_MANAGED, 0, 0, 0},
        {D3DPOOL_MANAGED, 1, 0, 1},
        {D3DPOOL_MANAGED, 2, 0, 2},
        {D3DPOOL_MANAGED, 5, 0, 2},  // past the last level: the last one
        {D3DPOOL_MANAGED, 1, 2, 2},  // the larger of the two limits
        {D3DPOOL_MANAGED, 2, 1, 2},
        {D3DPOOL_DEFAULT, 2, 0, 0},  // only managed textures have a LOD
    };
    // The point filter is needed because, without mipmapping, neither limit would change the level
    // read.
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    for (const Case& c : cases) {
        IDirect3DTexture9* texture = LevelColouredTexture(c.pool);
        ASSERT_NE(texture, nullptr);
        device->SetTexture(0, texture);
        DrawTexturedQuad();  // the texture reaches GL before its LOD changes
        texture->SetLOD(c.lod);
        device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxLevel);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        DrawTexturedQuad();
        const golden::Image image = ReadTarget(target);
        const uint8_t* p = image.At(30, 30);
        // The colour is ARGB, so red sits at bit 16, green at bit 8 and blue at bit 0, while the
        // image bytes start with red.
        const DWORD want = kLevelColours[c.expectedLevel];
        EXPECT_EQ(p[0], (want >> 16) & 0xFF) << "lod " << c.lod << " max " << c.maxLevel << " pool " << c.pool;
        EXPECT_EQ(p[1], (want >> 8) & 0xFF) << "lod " << c.lod << " max " << c.maxLevel << " pool " << c.pool;
        EXPECT_EQ(p[2], want & 0xFF) << "lod " << c.lod << " max " << c.maxLevel << " pool " << c.pool;
        device->SetTexture(0, nullptr);
        texture->Release();
    }
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
}

// Blending into float render targets of both widths: the blended value
// samples back in the channels the format has, and 1 in the others.
TEST_F(TextureTest, BlendingIntoFloatTargetsSamplesBackTheResult)
{
    // The colours are picked so that the channels add up without passing 255: alpha is the largest
    // sum, 0x80 + 0x40 = 0xC0. The additive case is therefore not clamped.
    const D3DCOLOR clear = D3DCOLOR_ARGB(0x80, 0x80, 0x40, 0x20);
    const D3DCOLOR drawn = D3DCOLOR_ARGB(0x40, 0x20, 0x40, 0x60);
    const D3DFORMAT formats[] = {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F,
                                 D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F};
    struct Blend {
        DWORD src, dst, op;
    };
    const Blend blends[] = {
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
    };
    for (D3DFORMAT format : formats)
        for (const Blend& b : blends) {
            // Counts the channels the format stores, red first, then green; the four-channel
            // formats add blue and alpha.
            const int channels = format == D3DFMT_R16F || format == D3DFMT_R32F       ? 1
                                 : format == D3DFMT_G16R16F || format == D3DFMT_G32R32F ? 2
                                                                                        : 4;
            BlendIntoTextureAndSample(format, clear, drawn, b.src, b.dst, b.op);
            // What the target holds per channel (RGBA order); a format
            // without alpha blends with a destination alpha of 1.
            const int shifts[4] = {16, 8, 0, 24};
            // Reads a channel of an ARGB colour as 0..1, with index 0 for red through 3 for alpha.
            auto channel = [&](D3DCOLOR c, int ch) { return double((c >> shifts[ch]) & 0xFF) / 255.0; };
            const double srcAlpha = channel(drawn, 3);
            golden::Image expected(64, 64);
            for (int ch = 0; ch < 4; ++ch) {
                const double s = channel(drawn, ch), d = ch == 3 && channels < 4 ? 1.0 : channel(clear, ch);
                // The operation is tested before the factors because the subtracting and maximum
                // cases use ONE/ONE, just as plain addition does. For red, source 32 and
                // destination 128 give 104 with source alpha and 16 when multiplied by the
                // destination colour. The subtraction can go below zero, as for blue with 32 - 96,
                // which the A8R8G8B8 target cannot show.
                double v;
                if (b.op == D3DBLENDOP_REVSUBTRACT)
                    v = d - s;
                else if (b.op == D3DBLENDOP_MAX)
                    v = std::max(s, d);
                else if (b.src == D3DBLEND_SRCALPHA)
                    v = s * srcAlpha + d * (1 - srcAlpha);
                else if (b.src == D3DBLEND_DESTCOLOR)
                    v = s * d;
                else
                    v = s + d;
                // A stored channel gets the blend result; one the format lacks samples as 1, which
                // is 255.
                const uint8_t byte = ch < channels ? ToByte(v) : 255;
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        expected.At(x, y)[ch] = byte;
            }
            const golden::Result r = golden::Compare(ReadTarget(target), expected, 1, 0);
            EXPECT_TRUE(r.ok) << "format " << format << ", blend " << b.src << "/" << b.dst << " op " << b.op
                              << ": " << r.message;
        }
}

// A target whose format cannot blend after the pixel shader, as
// CheckDeviceFormat answers for D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
// takes the pixel as it comes; one that can blends. The answer is asked of
// the device and pinned for the formats named, so that the draw and the
// query are checked against each other with both answers present.
TEST_F(TextureTest, BlendingFollowsThePostPixelShaderBlendingQuery)
{
    const D3DCOLOR clear = D3DCOLOR_ARGB(0x80, 0x80, 0x40, 0x20);
    const D3DCOLOR drawn = D3DCOLOR_ARGB(0x40, 0x20, 0x40, 0x60);
    struct Case {
        D3DFORMAT format;
        int channels;  // red first, alpha fourth
        bool blends;
    };
    const Case cases[] = {
        {D3DFMT_G16R16, 2, false},        {D3DFMT_A16B16G16R16, 4, false}, {D3DFMT_R16F, 1, true},
        {D3DFMT_A16B16G16R16F, 4, true}, {D3DFMT_R32F, 1, true},          {D3DFMT_A8R8G8B8, 4, true},
    };
    for (const Case& c : cases) {
        // The query names the display format the adapter would run in as well as the texture
        // format, and asks for blending together with use as a render target.
        const bool blends = d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                   D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                                   D3DRTYPE_TEXTURE, c.format) == D3D_OK;
        // This pins the answer itself. The picture below is worked out from the answer and not
        // from the table, so the draw is still checked against the query if the pin fails.
        EXPECT_EQ(blends, c.blends) << "format " << c.format;
        BlendIntoTextureAndSample(c.format, clear, drawn, D3DBLEND_ONE, D3DBLEND_ONE);
        // Blended, the sum; channels the format lacks sample as 1.
        const int shifts[4] = {16, 8, 0, 24};
        uint8_t rgba[4];
        for (int ch = 0; ch < 4; ++ch) {
            // Red is 0x20 + 0x80 = 160 where the format blends and 0x20 = 32 where it does not.
            // The largest sum is 0xC0, so the cast to a byte loses nothing.
            const int sum = int((drawn >> shifts[ch]) & 0xFF) + (blends ? int((clear >> shifts[ch]) & 0xFF) : 0);
            rgba[ch] = ch < c.channels ? uint8_t(sum) : 255;
        }
        const golden::Result r =
            golden::Compare(ReadTarget(target), Filled(64, 64, rgba[0], rgba[1], rgba[2], rgba[3]), 1, 0);
        EXPECT_TRUE(r.ok) << "format " << c.format << (blends ? ", blending" : ", not blending") << ": "
                          << r.message;
    }
}

// Paints each face in its own colour and draws a square per direction, whose colour then names the
// face that was picked.
TEST_F(TextureTest, CubeMapsPickTheFaceOfTheDirection)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // In face order +X, -X, +Y, -Y, +Z, -Z. Opposite faces have complementary colours, red against
    // cyan for the first pair, so a flipped sign shows in each channel.
    const DWORD faceColours[6] = {0xffff0000, 0xff00ffff, 0xff00ff00, 0xffff00ff, 0xff0000ff, 0xffffff00};
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &faceColours[f], 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    device->SetTexture(0, cube);
    // The members have to match the FVF set below: a transformed position with rhw, a diffuse
    // colour, then three texture coordinates.
    struct V { float x, y, z, rhw; D3DCOLOR c; float s, t, r; };
    // In the same order as the faces. The component of size 1 decides the face; the small ones
    // move the direction off the axis without changing the choice.
    const float dirs[6][3] = {{1, 0.2f, 0.1f}, {-1, 0.1f, -0.2f}, {0.1f, 1, 0.2f},
                              {0.2f, -1, 0.1f}, {0.1f, 0.2f, 1},  {-0.2f, 0.1f, -1}};
    // Texture coordinates have two components by default; the size flag is what makes the set
    // carry a full direction.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    for (int f = 0; f < 6; ++f) {
        const float x0 = float(f * 10), x1 = x0 + 10;
        const float* d = dirs[f];
        // The direction is the same at the four corners, so the whole 10x10 square samples one
        // face.
        const V quad[] = {{x0, 0, 0.5f, 1, 0xffffffff, d[0], d[1], d[2]},
                          {x1, 0, 0.5f, 1, 0xffffffff, d[0], d[1], d[2]},
                          {x0, 10, 0.5f, 1, 0xffffffff, d[0], d[1], d[2]},
                          {x1, 10, 0.5f, 1, 0xffffffff, d[0], d[1], d[2]}};
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    }
    device->EndScene();
    golden::Image expected(64, 64);
    for (int f = 0; f < 6; ++f) {
        const DWORD c = faceColours[f];
        FillRect(expected, f * 10, 0, f * 10 + 10, 10, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255);
    }
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);
    device->SetTexture(0, nullptr);
    cube->Release();
}

// The texture is drawn to, sampled and copied in turn, so each step relies on the contents left by
// the first one.
TEST_F(TextureTest, RenderToTextureThenSampleStretchAndRead)
{
    // Draw into a render-target texture, sample it onto the target, copy it
    // with StretchRect and read it back: all show the same picture.
    IDirect3DTexture9* rtt = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtt,
                                    nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    rtt->GetSurfaceLevel(0, &level);
    device->SetRenderTarget(0, level);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    // The quad is drawn in its vertex colour, so the stage reads diffuse until the texture is to
    // be sampled.
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->BeginScene();
    DrawScreenQuad(0, 0, 8, 16, D3DCOLOR_XRGB(255, 255, 0));
    device->EndScene();
    golden::Image small = Filled(16, 16, 0, 0, 255);
    FillRect(small, 0, 0, 8, 16, 255, 255, 0);
    // Checks the texture's own contents first, so that a later mismatch points to sampling or
    // copying and not to the drawing.
    EXPECT_IMAGE(ReadTarget(level), small, 0, 0);

    // The texture is taken off the render target slot before it is bound to the stage.
    device->SetRenderTarget(0, target);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTexture(0, rtt);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DrawTexturedQuad();
    golden::Image big = Filled(64, 64, 0, 0, 255);
    // The picture grows by 4, from 16 to 64 pixels, so the 8-pixel yellow half becomes 32 pixels
    // wide.
    FillRect(big, 0, 0, 32, 64, 255, 255, 0);
    EXPECT_IMAGE(ReadTarget(target), big, 0, 0);

    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // The filter blends between the centres of texels 7 and 8, which lie at 7.5 * 4 = 30 and 8.5 *
    // 4 = 34 pixels. That is columns 30 to 33, hence the allowance of 64 * 4 differing pixels
    // below.
    EXPECT_EQ(device->StretchRect(level, nullptr, target, nullptr, D3DTEXF_LINEAR), D3D_OK);
    // Linear filtering blends the two colours only along the seam.
    EXPECT_IMAGE(ReadTarget(target), big, 0, 64 * 4);
    device->SetTexture(0, nullptr);
    level->Release();
    rtt->Release();
}

}  // namespace

namespace {

// Samples the checker through coordinates that reach 0..1 only if the texture stage generates or
// transforms them as told; both ways must give the same four quadrants.
TEST_F(TextureTest, TextureTransformsAndGeneratedCoordinates)
{
    IDirect3DTexture9* texture = BindClampedCheckerUntransformed(device);
    struct V { float x, y, z, u, v; };
    // A full-target quad at depth 0.5 whose own coordinates are all 0.
    const V quad[] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 0, 0}, {-1, -1, 0.5f, 0, 0}, {1, -1, 0.5f, 0, 0}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    const DWORD texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    // Compares the target with the checker stretched over it, one texel per 32x32 quadrant, and
    // names the step that failed.
    auto expectQuadrants = [&](const char* what) {
        golden::Image expected(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Corners at -1 and 1 put pixel x at u = x / 64, so pixel 32 lies exactly on the
                // texel edge at 0.5 and belongs to the second texel.
                const DWORD t = texels[(y / 32) * 2 + x / 32];
                uint8_t* p = expected.At(x, y);
                p[0] = uint8_t(t >> 16), p[1] = uint8_t(t >> 8), p[2] = uint8_t(t), p[3] = 255;
            }
        const golden::Result r = golden::Compare(ReadTarget(target), expected, 0, 0);
        EXPECT_TRUE(r.ok) << what << ": " << r.message;
    };
    auto draw = [&] {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
    };

    // Camera-space position through a projector matrix, divided by the
    // fourth coordinate w = 2z: u = (0.5x + z) / 2z and v = (-0.5y + z) / 2z,
    // at z = 0.5 the quadrants of the texture over those of the target.
    D3DMATRIX projector{};
    // Vectors are rows multiplied from the left, so _31 and _32 add z to u and v, and _34 makes w
    // = 2z. At depth 0.5 w is 1: x = -1 gives u = 0 and x = 1 gives u = 1.
    projector._11 = 0.5f;
    projector._22 = -0.5f;
    projector._31 = 1.0f;
    projector._32 = 1.0f;
    projector._34 = 2.0f;
    device->SetTransform(D3DTS_TEXTURE0, &projector);
    // The view matrix is identity, so the camera-space position equals the vertex position. If the
    // quad's own coordinates were used, they would be the same at each corner and the target would
    // show one colour.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    // COUNT4 passes on the fourth component, which PROJECTED then divides by.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    draw();
    expectQuadrants("projected camera-space position");

    // A plain 2D transform of the vertex coordinates: (u, v, 1) times the
    // matrix, whose third row carries the translation.
    const V moved[] = {{-1, 1, 0.5f, -1, -1}, {1, 1, 0.5f, 1, -1}, {-1, -1, 0.5f, -1, 1}, {1, -1, 0.5f, 1, 1}};
    D3DMATRIX scale{};
    // Halves the coordinate and adds a half: -1 becomes 0 and 1 becomes 1, the full range of the
    // texture.
    scale._11 = 0.5f;
    scale._22 = 0.5f;
    scale._31 = 0.5f;
    scale._32 = 0.5f;
    scale._33 = 1;
    scale._44 = 1;
    device->SetTransform(D3DTS_TEXTURE0, &scale);
    // Generation is switched off again, so that the coordinates stored in the vertices are the
    // input of the transform.
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    // The quad is drawn here directly because the draw lambda is tied to the vertices whose
    // coordinates are zero.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, moved, sizeof(V)), D3D_OK);
    device->EndScene();
    expectQuadrants("2D texture transform");
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTexture(0, nullptr);
    texture->Release();
}

// D3DTTFF_PROJECTED divides by the last coordinate the stage passes on. The
// flag alone, and flags of all ones, on three-component coordinates act as
// COUNT3 | PROJECTED (the transform applied, the third dividing); COUNT3 |
// PROJECTED on four-component coordinates acts as COUNT4 | PROJECTED (the
// fourth dividing). Transformed vertices go through a texture matrix that
// swaps u and v and halves the third coordinate, so that whether it applied
// shows; pre-transformed vertices keep the identity, which leaves them as
// they are either way.
TEST_F(TextureTest, ProjectedCoordinatesDivideByTheLastCoordinateOfTheSet)
{
    IDirect3DTexture9* texture = BindClampedCheckerUntransformed(device);
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1;
    // Turns (a, b, 4) into (b, a, 2). A skipped transform would leave u and v unswapped and, where
    // the third component divides, the divisor at 4 in place of 2.
    D3DMATRIX swapHalve{};
    swapHalve._12 = swapHalve._21 = 1;
    swapHalve._33 = 0.5f;
    swapHalve._44 = 1;

    // Coordinates over the quad, s and t running 0..1 from its top left
    // corner (pixel centres at x / 64, y / 64): (a, b, 4) with three
    // components, (a, b, 8, 2) with four, where a = 2s + 0.1 and b = 2t + 0.1
    // keep texel edges off the pixel centres.
    auto coords = [](int size, double s, double t) {
        // Each of the divisors moves the texel edge to a different place. For a / 2 it falls at s
        // = 0.45, pixel 28.8; for a / 4 at s = 0.95, pixel 60.8; undivided at s = 0.2, pixel 12.8.
        const double a = 2 * s + 0.1, b = 2 * t + 0.1;
        // The third and fourth values, 8 and 2, differ even after halving the third to 4, so
        // dividing by the wrong one is visible. With three components the trailing 1 just fills
        // the array and does not reach the vertex.
        return size == 3 ? std::array<double, 4>{a, b, 4, 1} : std::array<double, 4>{a, b, 8, 2};
    };
    struct Case {
        bool pretransformed;
        int size;           // components per vertex
        DWORD flags;
        bool transformed;   // the matrix applies
        int divide;         // dividing coordinate, 1-based; 0 none
    };
    const DWORD kAll = 0xffffffff, kProj = D3DTTFF_PROJECTED;
    const Case cases[] = {
        {false, 3, kProj, true, 3},
        {false, 3, kAll, true, 3},
        {false, 3, D3DTTFF_COUNT3 | kProj, true, 3},
        {false, 3, D3DTTFF_DISABLE, false, 0},
        {false, 4, D3DTTFF_COUNT3 | kProj, true, 4},
        {false, 4, D3DTTFF_COUNT4 | kProj, true, 4},
        {true, 3, kProj, false, 3},
        {true, 3, kAll, false, 3},
        {true, 3, D3DTTFF_COUNT3 | kProj, false, 3},
        {true, 4, D3DTTFF_COUNT3 | kProj, false, 4},
        {true, 4, D3DTTFF_COUNT4 | kProj, false, 4},
    };
    const DWORD texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    for (const Case& c : cases) {
        // Set for each case, since the cases switch between the two matrices.
        device->SetTransform(D3DTS_TEXTURE0, c.pretransformed ? &identity : &swapHalve);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        // Corners as a strip: top left, top right, bottom left, bottom right.
        const double corner[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // Eight floats are room for the largest vertex, a four-part position with four
        // coordinates.
        float v[4][8] = {};
        for (int i = 0; i < 4; ++i) {
            const double s = corner[i][0], t = corner[i][1];
            const std::array<double, 4> tc = coords(c.size, s, t);
            int n = 0;
            if (c.pretransformed) {
                // Pixel positions without a half-pixel offset, so that pixel x has s = x / 64, as
                // the expected image assumes.
                v[i][n++] = float(s * 64), v[i][n++] = float(t * 64), v[i][n++] = 0.5f, v[i][n++] = 1;
            } else {
                // Clip-space positions: s runs left to right, while t is turned over because y
                // points up.
                v[i][n++] = float(s * 2 - 1), v[i][n++] = float(1 - t * 2), v[i][n++] = 0.5f;
            }
            for (int k = 0; k < c.size; ++k)
                v[i][n++] = float(tc[size_t(k)]);
        }
        const DWORD fvf = (c.pretransformed ? D3DFVF_XYZRHW : D3DFVF_XYZ) | D3DFVF_TEX1 |
                          (c.size == 3 ? D3DFVF_TEXCOORDSIZE3(0) : D3DFVF_TEXCOORDSIZE4(0));
        // From 24 bytes for three position and three coordinate floats up to 32 for four of each.
        const UINT stride = UINT(((c.pretransformed ? 4 : 3) + c.size) * sizeof(float));
        // The rows of v are eight floats wide whatever the case, so the used part of each is
        // packed tightly to match the stride.
        std::vector<BYTE> strip(4 * stride);
        for (int i = 0; i < 4; ++i)
            std::memcpy(strip.data() + i * stride, v[i], stride);
        device->SetFVF(fvf);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip.data(), stride), D3D_OK);
        device->EndScene();

        golden::Image expected(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                std::array<double, 4> tc = coords(c.size, x / 64.0, y / 64.0);
                // The same swap and halving as the matrix, done before the division, as the stage
                // does it.
                if (c.transformed)
                    tc = {tc[1], tc[0], tc[2] * 0.5, tc[3]};
                // These are the two coordinates on their way to the texture; w is the vertical one
                // here, not the divisor.
                double u = tc[0], w = tc[1];
                if (c.divide)
                    u /= tc[size_t(c.divide - 1)], w /= tc[size_t(c.divide - 1)];
                // Texel index under clamped addressing: coordinates past 1, such as the undivided
                // 2.1, stay at texel 1.
                const int tx = std::clamp(int(std::floor(u * 2)), 0, 1), ty = std::clamp(int(std::floor(w * 2)), 0, 1);
                const DWORD t = texels[ty * 2 + tx];
                uint8_t* p = expected.At(x, y);
                p[0] = uint8_t(t >> 16), p[1] = uint8_t(t >> 8), p[2] = uint8_t(t), p[3] = 255;
            }
        const golden::Result r = golden::Compare(ReadTarget(target), expected, 0, 0);
        EXPECT_TRUE(r.ok) << (c.pretransformed ? "pre-transformed" : "transformed") << ", " << c.size
                          << " components, flags 0x" << std::hex << c.flags << ": " << r.message;
    }
    // The transform is switched off and its matrix reset, so that later draws with this device are
    // not affected.
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTransform(D3DTS_TEXTURE0, &identity);
    device->SetTexture(0, nullptr);
    texture->Release();
}

}  // namespace

namespace {

// One point vertex without texture coordinates has to show the whole checker, with the texture's
// first row at the top.
TEST_F(TextureTest, PointSpritesSpanTheTextureTopDown)
{
    IDirect3DTexture9* texture = Checker(device);
    device->SetTexture(0, texture);
    // With this state on, texture coordinates running from 0 to 1 are generated across the point.
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    // Render states are DWORDs, so the size is handed over as the bit pattern of a float and not
    // as the integer 32.
    device->SetRenderState(D3DRS_POINTSIZE, FloatBits(32.0f));
    const ScreenVertex point = {32, 32, 0.5f, 1, 0xffffffff};
    device->SetFVF(kScreenFvf);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point), D3D_OK);
    device->EndScene();
    golden::Image expected(64, 64);
    // A 32-pixel point centred at (32, 32) covers 16 to 48 on both axes, so each of the four
    // texels takes 16x16 pixels. Outside it the cleared background must remain.
    FillRect(expected, 16, 16, 32, 32, 255, 0, 0);
    FillRect(expected, 32, 16, 48, 32, 0, 255, 0);
    FillRect(expected, 16, 32, 32, 48, 0, 0, 255);
    FillRect(expected, 32, 32, 48, 48, 255, 255, 255);
    EXPECT_IMAGE(ReadTarget(target), expected, 0, 0);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    device->SetTexture(0, nullptr);
    texture->Release();
}

}  // namespace
