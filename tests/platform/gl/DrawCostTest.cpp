// Each draw's cost as a benchmark asks for it: the fragments it ran, its
// primitives, its program and target, and only while an observer is set.
#include "GlFixture.h"

#include <d3d9_test_draws.h>

#include <vector>

namespace {

using DrawCostTest = GlTest;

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
    for (const Case& c : cases)
        DrawScreenQuad(c.x0 - 0.5f, c.y0 - 0.5f, c.x1 - 0.5f, c.y1 - 0.5f, D3DCOLOR_XRGB(200, 10, 10));
    device->EndScene();
    d3d9_test::SetDrawCostObserver(nullptr, nullptr);
    ASSERT_EQ(costs.size(), std::size(cases));
    for (size_t i = 0; i < costs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The rasteriser shades whole 4x4 blocks: edges and the quad's
        // diagonal add partly covered ones.
        const uint64_t area = uint64_t((c.x1 - c.x0) * (c.y1 - c.y0));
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
    DrawScreenQuad(-0.5f, -0.5f, 63.5f, 63.5f, D3DCOLOR_XRGB(0, 0, 255), 0.1f);
    device->EndScene();
    EXPECT_EQ(costs.size(), std::size(cases));
    const golden::Image image = ReadBackBuffer();
    EXPECT_EQ(image.At(5, 5)[2], 255);
}

}  // namespace
