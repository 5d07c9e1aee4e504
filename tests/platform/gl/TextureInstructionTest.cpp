// Shader model 1 texture instructions (tex with projected coordinates,
// texbem and texbeml, texcoord) and fixed-function bump mapping with
// luminance, against a CPU model: coordinates interpolated across a
// pre-transformed quad, point sampling, the bump matrix of the stage named.
#include "GlFixture.h"
#include "Raster.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<double, 3>;

// A texture's texels for the model, rows top down, as 0..1 colours.
struct Texels {
    int width, height;
    std::vector<Rgb> texels;
    bool wrap;
    Rgb Sample(double s, double t) const
    {
        auto index = [&](double c, int size) {
            int i = int(std::floor(c * size));
            if (wrap)
                return ((i % size) + size) % size;
            return std::clamp(i, 0, size - 1);
        };
        return texels[size_t(index(t, height) * width + index(s, width))];
    }
};

class TextureInstructionTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        for (DWORD i = 0; i < 4; ++i) {
            device->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            device->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        }
    }
    void TearDown() override
    {
        device->SetPixelShader(nullptr);
        for (DWORD i = 0; i < 4; ++i)
            device->SetTexture(i, nullptr);
        for (IUnknown* o : owned)
            o->Release();
        GlTest::TearDown();
    }

    IDirect3DPixelShader9* PixelShader(const std::string& source)
    {
        IUnknown* shader = MakeShader(source);
        if (shader)
            owned.push_back(shader);
        return static_cast<IDirect3DPixelShader9*>(shader);
    }

    // A texture of `format` whose texels are the given words or bytes, and
    // its model (colour texels as Direct3D decodes them; bump maps are
    // modelled by the tests themselves).
    IDirect3DTexture9* MakeTexture(D3DFORMAT format, int w, int h, const std::vector<DWORD>& words, int bytesPerTexel)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(UINT(w), UINT(h), 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        if (!texture)
            return nullptr;
        owned.push_back(texture);
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * bytesPerTexel, &words[size_t(y * w + x)],
                            size_t(bytesPerTexel));
        texture->UnlockRect(0);
        return texture;
    }
    IDirect3DTexture9* ColourTexture(int w, int h, const std::vector<DWORD>& argb, bool wrap, Texels* model)
    {
        *model = {w, h, {}, wrap};
        for (DWORD c : argb)
            model->texels.push_back({((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0});
        return MakeTexture(D3DFMT_A8R8G8B8, w, h, argb, 4);
    }

    // The quad over the whole back buffer; set i runs linearly from
    // from[i] at the top left to to[i] at the bottom right (x in the first
    // two components, y in the last two), and the model gets the value at
    // each pixel centre.
    struct Ramp {
        std::array<float, 4> left, right;  // value at the left and the right edge (rows the same)
    };
    void Draw(const std::vector<Ramp>& sets)
    {
        struct V {
            float x, y, z, rhw;
            float t[4][4];
        };
        V quad[4] = {};
        const float xs[4] = {-0.5f, 63.5f, -0.5f, 63.5f}, ys[4] = {-0.5f, -0.5f, 63.5f, 63.5f};
        for (int v = 0; v < 4; ++v) {
            quad[v].x = xs[v], quad[v].y = ys[v], quad[v].z = 0.5f, quad[v].rhw = 1;
            for (size_t s = 0; s < sets.size(); ++s)
                for (int c = 0; c < 4; ++c)
                    quad[v].t[s][c] = v & 1 ? sets[s].right[size_t(c)] : sets[s].left[size_t(c)];
        }
        DWORD fvf = D3DFVF_XYZRHW | (DWORD(sets.size()) << D3DFVF_TEXCOUNT_SHIFT);
        for (DWORD s = 0; s < sets.size(); ++s)
            fvf |= D3DFVF_TEXCOORDSIZE4(s);
        device->SetFVF(fvf);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
    }
    // The value of a ramp at the centre of column x.
    static std::array<double, 4> At(const Ramp& r, int x)
    {
        const double f = (x + 0.5) / 64.0;
        std::array<double, 4> v;
        for (int c = 0; c < 4; ++c)
            v[size_t(c)] = r.left[size_t(c)] + (r.right[size_t(c)] - r.left[size_t(c)]) * f;
        return v;
    }
    // An image whose every row is the colour the model gives for the column.
    template <class F>
    static golden::Image Columns(F colour)
    {
        golden::Image image(64, 64);
        for (int x = 0; x < 64; ++x) {
            const Rgb c = colour(x);
            for (int y = 0; y < 64; ++y)
                FillRect(image, x, y, x + 1, y + 1, ToByte(c[0]), ToByte(c[1]), ToByte(c[2]));
        }
        return image;
    }
    void SetBumpMatrix(DWORD stage, float m00, float m01, float m10, float m11)
    {
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT00, FloatBits(m00));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT01, FloatBits(m01));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT10, FloatBits(m10));
        device->SetTextureStageState(stage, D3DTSS_BUMPENVMAT11, FloatBits(m11));
    }

    std::vector<IUnknown*> owned;
};

// A V8U8 texel; du and dv in -127..127.
DWORD V8U8(int du, int dv) { return DWORD(uint8_t(int8_t(du))) | DWORD(uint8_t(int8_t(dv))) << 8; }
// An X8L8V8U8 texel.
DWORD X8L8V8U8(int du, int dv, int l) { return V8U8(du, dv) | DWORD(l) << 16; }
// An L6V5U5 texel: du and dv in -15..15, l in 0..63.
DWORD L6V5U5(int du, int dv, int l) { return DWORD(du & 31) | DWORD(dv & 31) << 5 | DWORD(l) << 10; }

// tex samples with the set's coordinates, divided by the last one the
// stage's count names when the stage says PROJECTED.
TEST_F(TextureInstructionTest, TexDividesProjectedCoordinatesByTheLastOne)
{
    Texels model;
    IDirect3DTexture9* checker =
        ColourTexture(2, 1, {0xffff0000, 0xff0000ff}, false, &model);  // red | blue, clamped
    IDirect3DPixelShader9* shader = PixelShader("ps_1_1\ntex t0\nmov r0, t0\n");
    ASSERT_NE(shader, nullptr);
    device->SetTexture(0, checker);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetPixelShader(shader);
    struct Case {
        const char* what;
        DWORD flags;
        Ramp coordinates;
        int divisor;  // component that divides, -1 for none
    };
    const Case cases[] = {
        {"count 3, projected", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {{0, 0, 2, 1}, {1.6f, 0, 2, 1}}, 2},
        {"count 4, projected", D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, {{0, 0, 9, 2}, {1.6f, 0, 9, 2}}, 3},
        {"count 3, projected, q varying", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {{0, 0, 1, 1}, {3, 0, 4, 1}}, 2},
        {"count 2, projected", D3DTTFF_COUNT2 | D3DTTFF_PROJECTED, {{0.1f, 0.25f, 0, 1}, {0.9f, 0.25f, 0, 1}}, 1},
        {"count 3, not projected", D3DTTFF_COUNT3, {{0, 0, 2, 1}, {1.6f, 0, 2, 1}}, -1},
    };
    for (const Case& c : cases) {
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        Draw({c.coordinates});
        const golden::Image expected = Columns([&](int x) {
            const std::array<double, 4> t = At(c.coordinates, x);
            const double q = c.divisor >= 0 ? t[size_t(c.divisor)] : 1.0;
            return model.Sample(t[0] / q, t[1] / q);
        });
        // The column where the coordinate crosses the texel boundary may round either way.
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 1, 64);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// texbem t(m), t(n) adds the bump matrix of stage m times t(n)'s (du, dv)
// to stage m's coordinates; texbeml then scales the colour by t(n)'s
// luminance with stage m's scale and offset, saturated. Each case gives
// stage n a matrix of its own that must not be used.
TEST_F(TextureInstructionTest, TexbemMovesTheCoordinatesByTheBumpMatrixOfItsStage)
{
    Texels model;
    IDirect3DTexture9* colours = ColourTexture(4, 1, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff}, true, &model);
    IDirect3DTexture9* bump = MakeTexture(D3DFMT_X8L8V8U8, 1, 1, {X8L8V8U8(64, -32, 128)}, 4);
    const double du = 64 / 127.0, dv = -32 / 127.0, luminance = 128 / 255.0;
    IDirect3DPixelShader9* texbem = PixelShader("ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n");
    IDirect3DPixelShader9* texbeml = PixelShader("ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n");
    ASSERT_NE(texbem, nullptr);
    ASSERT_NE(texbeml, nullptr);
    device->SetTexture(0, bump);
    device->SetTexture(1, colours);
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    SetBumpMatrix(0, 0.2f, 0, 0, 0);
    struct Case {
        const char* what;
        IDirect3DPixelShader9* shader;
        float m00, m01, m10, m11, scale, offset;
        bool projected;
    };
    const Case cases[] = {
        {"texbem, du to u", texbem, 0.5f, 0, 0, 0, 0, 0, false},
        {"texbem, dv to u", texbem, 0, 0, -1.5f, 0, 0, 0, false},
        {"texbem, projected", texbem, 0.5f, 0, 0, 0, 0, 0, true},
        {"texbeml, darker", texbeml, 0.5f, 0, 0, 0, 1.5f, -0.25f, false},
        {"texbeml, saturated", texbeml, 0.5f, 0, 0, 0, 4, 0, false},
        {"texbeml, black below 0", texbeml, 0.5f, 0, 0, 0, 1, -0.75f, false},
    };
    for (const Case& c : cases) {
        device->SetPixelShader(c.shader);
        SetBumpMatrix(1, c.m00, c.m01, c.m10, c.m11);
        device->SetTextureStageState(1, D3DTSS_BUMPENVLSCALE, FloatBits(c.scale));
        device->SetTextureStageState(1, D3DTSS_BUMPENVLOFFSET, FloatBits(c.offset));
        device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS,
                                     c.projected ? D3DTTFF_COUNT3 | D3DTTFF_PROJECTED : D3DTTFF_DISABLE);
        const Ramp set1 = c.projected ? Ramp{{0, 0.5f, 2, 1}, {2, 0.5f, 2, 1}} : Ramp{{0, 0.25f, 1, 1}, {1, 0.25f, 1, 1}};
        Draw({{{0.5f, 0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}}, set1});
        const golden::Image expected = Columns([&](int x) {
            const std::array<double, 4> t = At(set1, x);
            const double q = c.projected ? t[2] : 1.0;
            const double u = t[0] / q + c.m00 * du + c.m10 * dv, v = t[1] / q + c.m01 * du + c.m11 * dv;
            Rgb colour = model.Sample(u, v);
            if (c.shader == texbeml)
                for (double& ch : colour)
                    ch *= std::clamp(luminance * c.scale + c.offset, 0.0, 1.0);
            return colour;
        });
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 2, 64);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
}

// Two texbem pairs in one shader, each with its own map, matrix and
// coordinates: t1 moves along u, t3 along v, and the shader adds them.
TEST_F(TextureInstructionTest, TwoTexbemPairsInOneShader)
{
    Texels across, down;
    IDirect3DTexture9* redBlue = ColourTexture(2, 1, {0xffff0000, 0xff0000ff}, true, &across);
    IDirect3DTexture9* greenBlack = ColourTexture(1, 2, {0xff00ff00, 0xff000000}, true, &down);
    IDirect3DTexture9* bumpU = MakeTexture(D3DFMT_V8U8, 1, 1, {V8U8(127, 0)}, 2);
    IDirect3DTexture9* bumpV = MakeTexture(D3DFMT_V8U8, 1, 1, {V8U8(0, 127)}, 2);
    IDirect3DPixelShader9* shader =
        PixelShader("ps_1_1\ntex t0\ntexbem t1, t0\ntex t2\ntexbem t3, t2\nadd r0, t1, t3\n");
    ASSERT_NE(shader, nullptr);
    IDirect3DTexture9* textures[4] = {bumpU, redBlue, bumpV, greenBlack};
    for (DWORD i = 0; i < 4; ++i) {
        device->SetTexture(i, textures[i]);
        device->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        device->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    SetBumpMatrix(1, 0.5f, 0, 0, 0);  // du 1 moves u by half the texture
    SetBumpMatrix(3, 0, 0, 0, 0.5f);  // dv 1 moves v by half
    device->SetPixelShader(shader);
    // Set 1 runs along x over the red | blue texture; set 3 runs along x as v.
    const Ramp flat{{0.5f, 0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}};
    const Ramp set1{{0, 0.5f, 0, 1}, {1, 0.5f, 0, 1}}, set3{{0.5f, 0, 0, 1}, {0.5f, 1, 0, 1}};
    Draw({flat, set1, flat, set3});
    const golden::Image expected = Columns([&](int x) {
        const std::array<double, 4> a = At(set1, x), b = At(set3, x);
        const Rgb one = across.Sample(a[0] + 0.5, a[1]), two = down.Sample(b[0], b[1] + 0.5);
        return Rgb{std::min(1.0, one[0] + two[0]), std::min(1.0, one[1] + two[1]), std::min(1.0, one[2] + two[2])};
    });
    const golden::Image actual = ReadBackBuffer();
    const golden::Result r = golden::Compare(actual, expected, 2, 64);
    EXPECT_TRUE(r.ok) << r.message;
}

// texcoord gives the set's (u, v, w) clamped to 0..1 as colour, alpha 1.
TEST_F(TextureInstructionTest, TexcoordGivesTheCoordinatesAsColour)
{
    IDirect3DPixelShader9* shader = PixelShader("ps_1_1\ntexcoord t0\nmov r0, t0\n");
    ASSERT_NE(shader, nullptr);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    owned.push_back(target);
    device->SetRenderTarget(0, target);
    device->SetPixelShader(shader);
    const Ramp set{{-0.5f, 0.25f, 0.75f, 0.1f}, {1.5f, 0.25f, 0.75f, 0.1f}};
    Draw({set});
    golden::Image expected = Columns([&](int x) {
        const std::array<double, 4> t = At(set, x);
        return Rgb{std::clamp(t[0], 0.0, 1.0), t[1], t[2]};
    });
    const golden::Result r = golden::Compare(ReadTarget(target), expected, 1, 0);
    EXPECT_TRUE(r.ok) << r.message;
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    back->Release();
}

// BUMPENVMAPLUMINANCE moves the next stage's coordinates like BUMPENVMAP
// and scales its colour by the map's luminance times the stage's scale
// plus its offset, saturated; both luminance formats carry signed du, dv.
TEST_F(TextureInstructionTest, FixedFunctionBumpMappingWithLuminance)
{
    Texels model;
    IDirect3DTexture9* colours = ColourTexture(2, 1, {0xffff8040, 0xff4080ff}, true, &model);
    struct Case {
        const char* what;
        D3DFORMAT format;
        DWORD texel;
        int bytes;
        double du, luminance;
        float scale, offset;
    };
    const Case cases[] = {
        {"X8L8V8U8, darker", D3DFMT_X8L8V8U8, X8L8V8U8(-64, 0, 128), 4, -64 / 127.0, 128 / 255.0, 1.5f, -0.25f},
        {"X8L8V8U8, saturated", D3DFMT_X8L8V8U8, X8L8V8U8(64, 0, 200), 4, 64 / 127.0, 200 / 255.0, 2, 0},
        {"L6V5U5, darker", D3DFMT_L6V5U5, L6V5U5(-8, 0, 40), 2, -8 / 15.0, 40 / 63.0, 0.5f, 0.25f},
        {"L6V5U5, black", D3DFMT_L6V5U5, L6V5U5(8, 0, 10), 2, 8 / 15.0, 10 / 63.0, 1, -0.5f},
    };
    device->SetTexture(1, colours);
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAPLUMINANCE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    for (const Case& c : cases) {
        IDirect3DTexture9* bump = MakeTexture(c.format, 1, 1, {c.texel}, c.bytes);
        ASSERT_NE(bump, nullptr);
        device->SetTexture(0, bump);
        // The matrix turns du into half a texture width.
        SetBumpMatrix(0, float(0.5 / std::abs(c.du)), 0, 0, 0);
        device->SetTextureStageState(0, D3DTSS_BUMPENVLSCALE, FloatBits(c.scale));
        device->SetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, FloatBits(c.offset));
        const Ramp set{{0, 0.5f, 0, 1}, {1, 0.5f, 0, 1}};
        Draw({set});
        const golden::Image expected = Columns([&](int x) {
            const std::array<double, 4> t = At(set, x);
            Rgb colour = model.Sample(t[0] + (c.du < 0 ? -0.5 : 0.5), t[1]);
            for (double& ch : colour)
                ch *= std::clamp(c.luminance * c.scale + c.offset, 0.0, 1.0);
            return colour;
        });
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 2, 64);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.message;
    }
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
}

}  // namespace
