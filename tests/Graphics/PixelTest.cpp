// Pixels through the gl backend: the texture mixer and a render target
// against references computed on the CPU.
#include "GraphicsFixture.h"

#include "Graphics/RenderToTexture.h"
#include "Graphics/TextureMixer.h"
#include "Utils/DXUtil.h"

#include "support/DeviceImage.h"

namespace {

class PixelTest : public GraphicsTest {
protected:
    const char* Backend() override { return "gl"; }

    void Fill(IDirect3DTexture9* texture, D3DCOLOR (*texel)(int x, int y))
    {
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(0, &desc);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = texel(int(x), int(y));
        texture->UnlockRect(0);
    }

    golden::Image ReadBack(IDirect3DTexture9* texture) { return golden::ReadTexture(device, texture); }
};

D3DCOLOR Gradient(int x, int y)
{
    return D3DCOLOR_ARGB(255, x * 8, y * 8, 128);
}

D3DCOLOR Checker(int x, int y)
{
    return ((x / 4 + y / 4) % 2) ? D3DCOLOR_ARGB(255, 255, 200, 100) : D3DCOLOR_ARGB(255, 64, 32, 16);
}

// Bilinear sample with wrap addressing at texel-space (x, y) = (u * 32, v * 32),
// which lies on the corner of four texels.
D3DCOLOR SampleCorner(D3DCOLOR (*texel)(int x, int y), int x, int y, int size)
{
    int sum[3] = {0, 0, 0};
    for (int dy = -1; dy <= 0; ++dy)
        for (int dx = -1; dx <= 0; ++dx) {
            const D3DCOLOR c = texel((x + dx + size) % size, (y + dy + size) % size);
            for (int k = 0; k < 3; ++k)
                sum[k] += (c >> (16 - 8 * k)) & 0xFF;
        }
    return D3DCOLOR_ARGB(255, sum[0] / 4, sum[1] / 4, sum[2] / 4);
}

// Mix mode 1 draws the first texture, then blends the second over it by the
// mix factor (source alpha = texture factor). The mixer's screen quad runs
// from 0 to the target's size, and Direct3D puts pixel centres on integer
// coordinates, so pixel (x, y) samples the corner of four texels.
TEST_F(PixelTest, TextureMixerBlendsTheSecondTextureByItsFactor)
{
    IDirect3DTexture9* first = MakeTexture(32, 32, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* second = MakeTexture(32, 32, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* target = MakeTexture(32, 32, 1, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    Fill(first, Gradient);
    Fill(second, Checker);
    for (DWORD sampler = 0; sampler < 2; ++sampler) {
        rsm->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        rsm->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }
    {
        TextureMixer mixer(first, second, target);
        mixer.SetMixMode(1);
        mixer.SetFactor(96);
        device->BeginScene();
        ASSERT_EQ(mixer.Render(device), D3D_OK);
        device->EndScene();
        EXPECT_EQ(mixer.GetTechnique(), 4);
    }
    golden::Image expected(32, 32);
    const double f = 96 / 255.0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const D3DCOLOR a = SampleCorner(Gradient, x, y, 32), b = SampleCorner(Checker, x, y, 32);
            uint8_t* p = expected.At(x, y);
            for (int c = 0; c < 3; ++c) {
                const int shift = 16 - 8 * c;
                p[c] = uint8_t(((a >> shift) & 0xFF) * (1 - f) + ((b >> shift) & 0xFF) * f + 0.5);
            }
            p[3] = 255;
        }
    const golden::Result r = golden::Compare(ReadBack(target), expected, 3, 0);
    EXPECT_TRUE(r.ok) << r.message;
    target->Release();
    second->Release();
    first->Release();
}

// Everything drawn between Begin and End lands in the target's texture, which
// Begin cleared to its clear colour.
TEST_F(PixelTest, RenderTargetReceivesTheClearAndTheDrawing)
{
    CRenderToTexture rt;
    ASSERT_EQ(rt.Create(device, true, 64, 64, D3DFMT_X8R8G8B8), D3D_OK);
    rt.SetClearColor(D3DXCOLOR(0.2f, 0.4f, 0.6f, 1));
    device->BeginScene();
    ASSERT_EQ(rt.Begin(true), D3D_OK);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    const D3DCOLOR red = D3DCOLOR_ARGB(255, 230, 20, 10);
    // Pixel edges: the square covers pixels 16..47 in both directions.
    const Vertex quad[4] = {{15.5f, 15.5f, 0, 1, red}, {47.5f, 15.5f, 0, 1, red}, {15.5f, 47.5f, 0, 1, red},
                            {47.5f, 47.5f, 0, 1, red}};
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTexture(0, nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(rt.End(), D3D_OK);
    device->EndScene();

    golden::Image expected(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
            uint8_t* p = expected.At(x, y);
            p[0] = inside ? 230 : 51;
            p[1] = inside ? 20 : 102;
            p[2] = inside ? 10 : 153;
            p[3] = 255;
        }
    const golden::Result r = golden::Compare(ReadBack(rt.GetTexture()), expected, 1, 0);
    EXPECT_TRUE(r.ok) << r.message;
    // The back buffer was restored as the target and is still untouched.
    IDirect3DSurface9* current = nullptr;
    device->GetRenderTarget(0, &current);
    D3DSURFACE_DESC desc;
    current->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    current->Release();
}

// A quad given a texture shows the texture; one given none shows its own
// colour (the overlay's message box: black behind white text), not the
// white that an empty stage reads.
TEST_F(PixelTest, TexturedQuadWithoutTextureTakesItsColour)
{
    CRenderToTexture rt;
    ASSERT_EQ(rt.Create(device, true, 16, 16, D3DFMT_X8R8G8B8), D3D_OK);
    rt.SetClearColor(D3DXCOLOR(0.2f, 0.4f, 0.6f, 1));
    IDirect3DTexture9* texture = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
    Fill(texture, [](int, int) { return D3DCOLOR_ARGB(255, 250, 200, 20); });
    struct Case {
        IDirect3DTexture9* texture;
        D3DCOLOR colour;
        uint8_t expected[3];
    };
    for (const Case& c : {Case{nullptr, 0, {0, 0, 0}}, Case{nullptr, D3DCOLOR_ARGB(255, 10, 120, 240), {10, 120, 240}},
                          Case{texture, 0, {250, 200, 20}}}) {
        device->BeginScene();
        ASSERT_EQ(rt.Begin(true), D3D_OK);
        DXUtil::DrawTexturedQuad(device, RECT{4, 4, 12, 12}, c.texture, 0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
                                 false, c.colour);
        rt.End();
        device->EndScene();
        const golden::Image image = ReadBack(rt.GetTexture());
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(image.At(8, 8)[k], c.expected[k], 1) << "channel " << k << " of colour " << c.colour;
            EXPECT_NEAR(image.At(1, 1)[k], (k == 0 ? 51 : k == 1 ? 102 : 153), 1) << "outside the quad";
        }
    }
    texture->Release();
}

}  // namespace
