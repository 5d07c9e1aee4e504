// Each draw's cost as a benchmark asks for it: the fragments it ran, its
// primitives, its program and target, and only while an observer is set.
#include "GlFixture.h"

#include <d3d9_test_draws.h>

#include <vector>

namespace {

using DrawCostTest = GlTest;

// The observer's context pointer is the address of the test's vector, so that vector has to
// outlive the time the observer is set. Each call appends one entry, which keeps the costs in draw
// order.
void Record(void* context, const d3d9_test::DrawCost& cost)
{
    static_cast<std::vector<d3d9_test::DrawCost>*>(context)->push_back(cost);
}

TEST_F(DrawCostTest, EachDrawReportsItsFragmentsPrimitivesAndTarget)
{
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    struct Case {
        const char* what;
        float x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"whole target", 0, 0, 64, 64},
        {"left half", 0, 0, 32, 64},
        {"a 10x6 box", 20, 30, 30, 36},
    };
    std::vector<d3d9_test::DrawCost> costs;
    d3d9_test::SetDrawCostObserver(Record, &costs);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    // Direct3D 9 puts pixel centres on whole coordinates. Moving the edges back by half a pixel
    // places them between centres, so the box from 20 to 30 covers exactly columns 20 to 29.
    for (const Case& c : cases)
        DrawScreenQuad(c.x0 - 0.5f, c.y0 - 0.5f, c.x1 - 0.5f, c.y1 - 0.5f, D3DCOLOR_XRGB(200, 10, 10));
    device->EndScene();
    // The observer goes before the costs are read, and the quad drawn further down must not add to
    // them.
    d3d9_test::SetDrawCostObserver(nullptr, nullptr);
    // The loop below pairs costs[i] with cases[i], so a wrong count has to stop the test here. It
    // also shows that the Clear was not reported as a draw.
    ASSERT_EQ(costs.size(), std::size(cases));
    for (size_t i = 0; i < costs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The rasteriser shades whole 4x4 blocks: edges and the quad's
        // diagonal add partly covered ones.
        const uint64_t area = uint64_t((c.x1 - c.x0) * (c.y1 - c.y0));
        // The slack is 2 * 16 * 64 = 2048 fragments, or 128 blocks of 16. The box of 60 pixels may
        // therefore report 60 to 2108, and the whole target 4096 to 6144.
        EXPECT_GE(costs[i].fragments, area);
        EXPECT_LE(costs[i].fragments, area + 2 * 16 * 64);
        EXPECT_EQ(costs[i].primitives, 2u);
        EXPECT_EQ(costs[i].targetWidth, kSize);
        EXPECT_EQ(costs[i].targetHeight, kSize);
        EXPECT_EQ(costs[i].targetFormat, D3DFMT_X8R8G8B8);
        EXPECT_NE(costs[i].program, 0u);
        EXPECT_EQ(costs[i].program, costs[0].program) << "same fixed-function state, same program";
        EXPECT_FALSE(costs[i].vertexShader || costs[i].pixelShader);
        EXPECT_GE(costs[i].seconds, 0.0);
    }

    // Without an observer nothing is reported, and the draws still draw.
    device->BeginScene();
    // No Clear comes before this quad, so it is tested against the depth the loop's quads left
    // behind; z 0.1 puts it near the front.
    DrawScreenQuad(-0.5f, -0.5f, 63.5f, 63.5f, D3DCOLOR_XRGB(0, 0, 255), 0.1f);
    device->EndScene();
    EXPECT_EQ(costs.size(), std::size(cases));
    const golden::Image image = ReadBackBuffer();
    // The earlier quads have blue 10, so 255 here can come only from the unobserved draw.
    EXPECT_EQ(image.At(5, 5)[2], 255);
}

// A vertex format's coordinate set that no stage reads changes the
// fixed-function key but not the shaders: the draws share one program (each
// linked program holds over a megabyte in the rasteriser) and draw the same.
TEST_F(DrawCostTest, FixedFunctionStatesWithTheSameShadersShareOneProgram)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] = D3DCOLOR_XRGB(30, 160, 90);
    texture->UnlockRect(0);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetTexture(0, texture);
    // The stage passes the texture colour through and ignores the diffuse red, so the picture
    // shows whether the stage was on.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);

    // The stride is this whole struct in each case. With one coordinate set the format describes
    // the first 28 of its 36 bytes, and u1, v1 are stepped over.
    struct TwoSetVertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u0, v0, u1, v1;
    };
    const TwoSetVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0, 0, 0},
                                 {63.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 1, 0, 1, 0},
                                 {-0.5f, 63.5f, 0.5f, 1, 0xFFFF0000, 0, 1, 0, 1},
                                 {63.5f, 63.5f, 0.5f, 1, 0xFFFF0000, 1, 1, 1, 1}};
    struct Case {
        const char* what;
        DWORD fvf, colorOp;
        D3DCOLOR expected;
    };
    const Case cases[] = {
        {"one coordinate set", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, D3DTOP_SELECTARG1,
         D3DCOLOR_XRGB(30, 160, 90)},
        {"a second set no stage reads", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2, D3DTOP_SELECTARG1,
         D3DCOLOR_XRGB(30, 160, 90)},
        {"the stage off: other shaders", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2, D3DTOP_DISABLE,
         D3DCOLOR_XRGB(255, 0, 0)},
    };
    std::vector<d3d9_test::DrawCost> costs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        device->SetFVF(c.fvf);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
        // Set just around the draw, so each pass adds one entry and the clear and read-back stay
        // outside.
        d3d9_test::SetDrawCostObserver(Record, &costs);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TwoSetVertex)), D3D_OK);
        device->EndScene();
        d3d9_test::SetDrawCostObserver(nullptr, nullptr);
        EXPECT_IMAGE(ReadBackBuffer(),
                     Filled(64, 64, uint8_t(c.expected >> 16), uint8_t(c.expected >> 8), uint8_t(c.expected)), 1, 0);
    }
    device->SetTexture(0, nullptr);
    texture->Release();
    ASSERT_EQ(costs.size(), std::size(cases));
    EXPECT_EQ(costs[1].program, costs[0].program);
    // Cases 1 and 2 use the same vertex format, so the colour operation alone accounts for the
    // different program.
    EXPECT_NE(costs[2].program, costs[0].program);
}

}  // namespace
