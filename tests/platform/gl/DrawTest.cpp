// Triangles: coverage at Direct3D's pixel centres, Gouraud and flat
// colours, culling by Direct3D's winding, the transform pipeline with its
// viewport mapping, and the depth test.
#include "GlFixture.h"
#include "Raster.h"

#include <algorithm>
#include <vector>

namespace {

using DrawTest = GlTest;

// The 16 floats are in Direct3D's row order for row vectors, so a translation sits in elements 12
// to 14. The bytes are copied as they are, without a transpose.
void SetMatrix(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE t, const float m[16])
{
    D3DMATRIX d;
    std::memcpy(&d, m, sizeof d);
    device->SetTransform(t, &d);
}

TEST_F(DrawTest, PretransformedTrianglesCoverTheModelsPixels)
{
    // Clockwise on screen: visible under the default CULL_CCW.
    const ScreenVertex tri[] = {
        {5.3f, 4.7f, 0.5f, 1, D3DCOLOR_XRGB(255, 0, 0)},
        {58.6f, 20.2f, 0.5f, 1, D3DCOLOR_XRGB(0, 255, 0)},
        {17.1f, 61.4f, 0.5f, 1, D3DCOLOR_XRGB(0, 0, 255)},
    };
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kScreenFvf);
    // Gouraud colours are interpolated and may round differently from the model, hence a tolerance
    // of 2. A flat colour has nothing to interpolate and must match exactly.
    struct Case { D3DSHADEMODE shade; int tolerance; };
    for (const Case& c : {Case{D3DSHADE_GOURAUD, 2}, Case{D3DSHADE_FLAT, 0}}) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        device->SetRenderState(D3DRS_SHADEMODE, c.shade);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex)), D3D_OK);
        device->EndScene();
        golden::Image expected = Filled(64, 64, 0, 0, 0);
        const Point2 v[3] = {{tri[0].x, tri[0].y}, {tri[1].x, tri[1].y}, {tri[2].x, tri[2].y}};
        // The model calls back once for each covered pixel with the weights of the three vertices;
        // pixels it does not visit keep the black of the clear.
        RasterTriangle(v, 64, 64, [&](int x, int y, double w0, double w1, double w2) {
            uint8_t* p = expected.At(x, y);
            if (c.shade == D3DSHADE_FLAT) {
                // Flat shading takes the first vertex's colour.
                p[0] = 255, p[1] = 0, p[2] = 0;
            } else {
                // The vertices are pure red, green and blue, so each weight is itself a colour
                // channel. Weights of 0.5, 0.25 and 0.25 give about half red and a quarter each of
                // green and blue.
                p[0] = ToByte(w0), p[1] = ToByte(w1), p[2] = ToByte(w2);
            }
        });
        EXPECT_IMAGE(ReadBackBuffer(), expected, c.tolerance, 0);
    }
}

// Fans of triangles around vertices on pixel centres, with edges along the
// axes, the diagonals and other slopes through further centres: each centre
// goes to the one triangle the top-left rule gives it, for pre-transformed
// and transformed input alike.
TEST_F(DrawTest, FillRuleDecidesCentresOnSharedVerticesAndEdges)
{
    // Each pair of neighbouring outer vertices forms a triangle with the centre, and the last
    // vertex pairs with the first. Every spoke is thus an edge shared by two triangles.
    struct Fan {
        Point2 centre;
        std::vector<Point2> around;  // outer vertices in order, closing the fan
    };
    const Fan fans[] = {
        {{16, 16}, {{24, 16}, {24, 24}, {16, 24}, {8, 24}, {8, 16}, {8, 8}, {16, 8}, {24, 8}}},
        {{44, 20}, {{54, 23}, {46, 31}, {35, 25}, {38, 12}, {49, 10}}},
        {{20, 46}, {{30, 46}, {23, 58}, {12, 52}, {8, 40}, {20, 36}, {27, 38}}},
        {{47, 47}, {{58, 47}, {47, 58}, {36, 47}, {47, 36}}},
    };
    struct Tri {
        Point2 v[3];
        D3DCOLOR colour;
    };
    std::vector<Tri> tris;
    for (const Fan& f : fans)
        for (size_t i = 0; i < f.around.size(); ++i) {
            const size_t n = tris.size() + 1;
            // The remainders by 9, 5 and 7 repeat together only after 315 triangles, so all 23
            // here differ in colour and a pixel given to the wrong neighbour shows. The largest
            // channel is 40 + 23 * 8 = 224, so none overflows, and none is dark enough to pass for
            // the background.
            const D3DCOLOR colour = D3DCOLOR_XRGB(40 + 23 * (n % 9), 60 + 37 * (n % 5), 30 + 29 * (n % 7));
            tris.push_back({{f.centre, f.around[i], f.around[(i + 1) % f.around.size()]}, colour});
        }
    // The model tests each pixel centre against each triangle on its own. The fans do not overlap,
    // so under the top-left rule at most one triangle claims a centre, and the order of the list
    // does not matter.
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (const Tri& t : tris)
                if (CoversTopLeft(t.v[0], t.v[1], t.v[2], x, y))
                    FillRect(expected, x, y, x + 1, y + 1, uint8_t(t.colour >> 16), uint8_t(t.colour >> 8),
                             uint8_t(t.colour));
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    // With culling off, coverage alone decides a pixel in both passes.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Identity matrices leave the second pass's positions unchanged, so they reach the viewport as
    // clip coordinates with w 1.
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        SetMatrix(device, t, identity);
    for (bool pretransformed : {true, false}) {
        std::vector<ScreenVertex> screen;
        struct V { float x, y, z; D3DCOLOR c; };
        std::vector<V> world;
        // Both lists describe the same triangles. The centre (16, 16) becomes (-0.5, 0.5), which
        // the viewport maps back to (16, 16). Whole coordinates divided by 32 are exact in a
        // float, so the conversion itself moves no vertex off its pixel centre.
        for (const Tri& t : tris)
            for (const Point2& p : t.v) {
                screen.push_back({float(p.x), float(p.y), 0.5f, 1, t.colour});
                // Direct3D's viewport maps x -1..1 to 0..64 and y 1..-1 to 0..64.
                world.push_back({float(p.x / 32 - 1), float(1 - p.y / 32), 0.5f, t.colour});
            }
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->BeginScene();
        if (pretransformed) {
            device->SetFVF(kScreenFvf);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(tris.size()), screen.data(), sizeof screen[0]),
                      D3D_OK);
        } else {
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(tris.size()), world.data(), sizeof world[0]),
                      D3D_OK);
        }
        device->EndScene();
        // No tolerance is given: a single centre assigned to the wrong triangle is the very error
        // this test looks for.
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << (pretransformed ? "pre-transformed: " : "transformed: ") << r.message;
    }
}

TEST_F(DrawTest, CullModesFollowDirect3DWinding)
{
    const ScreenVertex clockwise[] = {
        {8.5f, 8.5f, 0.5f, 1, D3DCOLOR_XRGB(255, 255, 255)},
        {56.5f, 8.5f, 0.5f, 1, D3DCOLOR_XRGB(255, 255, 255)},
        {8.5f, 56.5f, 0.5f, 1, D3DCOLOR_XRGB(255, 255, 255)},
    };
    // Swapping the last two vertices reverses the winding but keeps the same area covered, so one
    // probe pixel serves both triangles.
    const ScreenVertex counter[] = {clockwise[0], clockwise[2], clockwise[1]};
    struct Case { D3DCULL cull; const ScreenVertex* tri; bool visible; };
    // The cull mode names the winding that is removed: D3DCULL_CCW keeps the clockwise triangle
    // and drops the other, D3DCULL_CW does the reverse, and D3DCULL_NONE keeps both.
    const Case cases[] = {
        {D3DCULL_CCW, clockwise, true},  {D3DCULL_CCW, counter, false}, {D3DCULL_CW, clockwise, false},
        {D3DCULL_CW, counter, true},     {D3DCULL_NONE, clockwise, true}, {D3DCULL_NONE, counter, true},
    };
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kScreenFvf);
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device->SetRenderState(D3DRS_CULLMODE, c.cull);
        device->BeginScene();
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c.tri, sizeof(ScreenVertex));
        device->EndScene();
        const golden::Image image = ReadBackBuffer();
        // The long edge runs where x + y is 65. Pixel (16, 16) has a sum of 32 and lies well
        // inside, so the fill rule has no say in the result.
        EXPECT_EQ(image.At(16, 16)[0], c.visible ? 255 : 0) << "cull " << c.cull;
    }
}

TEST_F(DrawTest, TransformedTrianglesMapThroughTheViewport)
{
    // World scales, view moves the camera back, a perspective projection
    // (left-handed, depth 0..1) and a viewport in the lower right quarter.
    const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.1f, -0.2f, 0, 1};
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
    const float n = 1.0f, f = 100.0f, fov = 1.0f;
    // With n = 1 and f = 100, q is 100/99. Depth after the divide is q * (z - n) / z, which gives
    // 0 at the near plane and 1 at the far plane.
    const float ys = 1.0f / std::tan(fov / 2), q = f / (f - n);
    const float proj[16] = {ys, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -q * n, 0};
    SetMatrix(device, D3DTS_WORLD, world);
    SetMatrix(device, D3DTS_VIEW, view);
    SetMatrix(device, D3DTS_PROJECTION, proj);
    D3DVIEWPORT9 vp{32, 32, 32, 32, 0.0f, 1.0f};
    // Clear is limited to the current viewport, so it has to run before SetViewport. In the other
    // order only the lower right quarter would be cleared.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->SetViewport(&vp);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    struct V { float x, y, z; D3DCOLOR c; };
    const V tri[] = {{-0.71f, 0.83f, 0.3f, 0xffffffff}, {0.93f, 0.41f, 0.0f, 0xffffffff},
                     {-0.37f, -0.77f, -0.2f, 0xffffffff}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
    device->EndScene();

    golden::Image expected = Filled(64, 64, 0, 0, 0);
    Point2 screen[3];
    // The model repeats the transform in double precision, one matrix at a time. World and view
    // could be folded together, but separate steps keep the order of multiplication plain.
    for (int i = 0; i < 3; ++i) {
        // Row vectors: p * world * view * proj, then Direct3D's viewport.
        double p[4] = {tri[i].x, tri[i].y, tri[i].z, 1}, w[4] = {}, e[4] = {}, c[4] = {};
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                w[j] += p[k] * world[k * 4 + j];
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                e[j] += w[k] * view[k * 4 + j];
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                c[j] += e[k] * proj[k * 4 + j];
        // The projection copies view-space z into c[3]. The three vertices have 5.6, 5.0 and 4.6
        // there, all between the near and far planes, so the divide is sound and no plane cuts the
        // triangle. The first vertex lands near (41.1, 40.4). The y axis is flipped because clip
        // space points up and the screen down.
        screen[i] = {vp.X + (c[0] / c[3] + 1) * vp.Width / 2, vp.Y + (1 - c[1] / c[3]) * vp.Height / 2};
    }
    // The model rasterises over the whole target, so the test on x and y confines it to the
    // viewport's quarter.
    RasterTriangle(screen, 64, 64, [&](int x, int y, double, double, double) {
        if (x >= 32 && y >= 32)
            FillRect(expected, x, y, x + 1, y + 1, 255, 255, 255);
    });
    // Edge pixels may differ where a centre lies within rounding of an edge.
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 2);
}

TEST_F(DrawTest, DepthTestKeepsTheNearerQuad)
{
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    struct Case { D3DCMPFUNC func; bool writes; uint8_t red, blue; };
    // The red quad (z 0.3) is drawn first, then the blue one (z 0.6) over it.
    const Case cases[] = {
        {D3DCMP_LESSEQUAL, true, 255, 0},
        {D3DCMP_GREATER, true, 0, 255},
        {D3DCMP_ALWAYS, true, 0, 255},
    };
    for (const Case& c : cases) {
        // GREATER needs a buffer cleared to 0. Red at 0.3 then passes, and blue at 0.6 passes over
        // it. Cleared to 1, neither quad would be drawn. For LESSEQUAL red passes against 1 and
        // blue fails against 0.3.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, c.func == D3DCMP_GREATER ? 0.0f : 1.0f,
                      0);
        device->SetRenderState(D3DRS_ZFUNC, c.func);
        device->BeginScene();
        DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0), 0.3f);
        DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(0, 0, 255), 0.6f);
        device->EndScene();
        const golden::Image image = ReadBackBuffer();
        // Red and blue are checked apart, so a pixel where neither quad was drawn fails as well.
        EXPECT_EQ(image.At(20, 20)[0], c.red) << "zfunc " << c.func;
        EXPECT_EQ(image.At(20, 20)[2], c.blue) << "zfunc " << c.func;
    }
}

// Without clipping, pre-transformed geometry outside 0..1 is cut, not
// clamped: nothing of a quad at z -0.5 or 1.5 is drawn and the depth buffer
// keeps what it held, so a later quad compares against that. Quads at 0 and
// 1 themselves are drawn with that depth.
TEST_F(DrawTest, PretransformedDepthOutsideTheRangeIsCutWithoutClipping)
{
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CLIPPING, FALSE);
    // z and drawn describe the first quad over the whole target. func and secondZ describe a
    // smaller quad whose fate, secondDrawn, reveals the depth the first one left.
    struct Case {
        float z, clearZ;
        bool drawn;
        D3DCMPFUNC func;
        float secondZ;
        bool secondDrawn;
    };
    // The second quad tells cutting from clamping. In the first row, 0.0 passes LESS against the
    // cleared 1, but would fail if z -0.5 had been stored as 0. In the fourth, 0.75 passes GREATER
    // against the cleared 0.5, but would fail against a clamped 1.
    const Case cases[] = {
        {-0.5f, 1.0f, false, D3DCMP_LESS, 0.0f, true},
        {-2.0f, 0.5f, false, D3DCMP_LESS, 0.01f, true},
        {1.5f, 1.0f, false, D3DCMP_LESSEQUAL, 1.0f, true},
        {1.5f, 0.5f, false, D3DCMP_GREATER, 0.75f, true},
        {0.0f, 1.0f, true, D3DCMP_LESS, 0.0f, false},
        {0.0f, 1.0f, true, D3DCMP_LESSEQUAL, 0.0f, true},
        {1.0f, 1.0f, true, D3DCMP_LESS, 0.99f, true},
        {0.5f, 1.0f, true, D3DCMP_LESS, 0.49f, true},
    };
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, c.clearZ, 0);
        // With ALWAYS the depth test cannot reject the first quad, so if it is missing, it was cut
        // by its range.
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        device->BeginScene();
        DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0), c.z);
        device->SetRenderState(D3DRS_ZFUNC, c.func);
        // The second quad covers just the middle, so the rim still shows whether the first one was
        // drawn.
        DrawScreenQuad(16, 16, 48, 48, D3DCOLOR_XRGB(0, 0, 255), c.secondZ);
        device->EndScene();
        golden::Image expected = Filled(64, 64, c.drawn ? 255 : 0, 0, 0);
        if (c.secondDrawn)
            FillRect(expected, 16, 16, 48, 48, 0, 0, 255);
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << "z " << c.z << " then " << c.secondZ << " with " << c.func << ": " << r.message;
    }
    // These are Direct3D's default values for both states.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_CLIPPING, TRUE);
}

// Depth outside the viewport's MinZ..MaxZ is cut at the near and far
// planes, with clipping on or off, for pre-transformed vertices (whose z is
// the depth itself) and for vertices through the transforms or a vertex
// shader (whose z 0..1 maps onto MinZ..MaxZ): the device says it clips
// pre-transformed vertices, so nothing is clamped. The depth left behind is
// probed afterwards over the whole range: a quad just behind it fails LESS,
// one just in front passes.
TEST_F(DrawTest, DepthOutsideTheViewportRangeIsCutWithOrWithoutClipping)
{
    D3DCAPS9 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    ASSERT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_CLIPTLVERTS);
    // The kinds differ in what z means. Pre-transformed z is the final depth, while the other two
    // pass through the viewport's MinZ..MaxZ mapping first.
    enum Kind { kPretransformed, kTransformed, kShader };
    struct Case {
        Kind kind;
        float minZ, maxZ;
        float z;        // the quad's z: depth itself, or before the viewport's mapping
        bool clipping;
        bool drawn;
        float stored;  // depth the quad leaves in the buffer
    };
    // With MinZ 0.25 and MaxZ 0.75, a transformed z of 0.5 becomes 0.25 + 0.5 * 0.5 = 0.5. A z of
    // 1.5 becomes 1.0 and -0.5 becomes 0.0. The buffer could hold both of those, so a cut at 0..1
    // alone would let them through; they must be cut at the viewport's own range.
    const Case cases[] = {
        {kPretransformed, 0.25f, 0.75f, 0.9f, false, false, 1.0f},
        {kPretransformed, 0.25f, 0.75f, 0.1f, false, false, 1.0f},
        {kPretransformed, 0.25f, 0.75f, 4.0f, false, false, 1.0f},
        {kPretransformed, 0.25f, 0.75f, 0.5f, false, true, 0.5f},
        {kPretransformed, 0.25f, 0.75f, 0.9f, true, false, 1.0f},
        {kTransformed, 0.0f, 1.0f, 1.5f, false, false, 1.0f},
        {kTransformed, 0.0f, 1.0f, -0.5f, false, false, 1.0f},
        {kTransformed, 0.0f, 1.0f, 10.0f, false, false, 1.0f},
        {kTransformed, 0.25f, 0.75f, 1.5f, false, false, 1.0f},
        {kTransformed, 0.25f, 0.75f, -0.5f, false, false, 1.0f},
        {kTransformed, 0.25f, 0.75f, 0.5f, false, true, 0.5f},
        {kTransformed, 0.25f, 0.75f, -0.5f, true, false, 1.0f},
        {kShader, 0.25f, 0.75f, 1.5f, false, false, 1.0f},
        {kShader, 0.25f, 0.75f, -0.5f, false, false, 1.0f},
        {kShader, 0.25f, 0.75f, 0.5f, false, true, 0.5f},
        {kShader, 0.25f, 0.75f, 1.5f, true, false, 1.0f},
    };
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        SetMatrix(device, t, identity);
    // The shader hands the position on unchanged. Its three floats are filled up with w 1, so x
    // and y of -1..1 span the target just as in the transformed case.
    IUnknown* vs = MakeShader("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n");
    ASSERT_NE(vs, nullptr);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const D3DVIEWPORT9 full{0, 0, 64, 64, 0.0f, 1.0f};
    const float probe = 0.02f;
    for (const Case& c : cases) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        const D3DVIEWPORT9 vp{0, 0, 64, 64, c.minZ, c.maxZ};
        ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
        device->SetRenderState(D3DRS_CLIPPING, c.clipping);
        // The depth test lets everything pass, so what becomes of the quad depends on its depth
        // range alone.
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        device->BeginScene();
        if (c.kind == kPretransformed) {
            DrawScreenQuad(0, 0, 64, 64, D3DCOLOR_XRGB(255, 0, 0), c.z);
        } else {
            struct V { float x, y, z; D3DCOLOR c; };
            const V quad[] = {{-1, 1, c.z, D3DCOLOR_XRGB(255, 0, 0)}, {1, 1, c.z, D3DCOLOR_XRGB(255, 0, 0)},
                              {-1, -1, c.z, D3DCOLOR_XRGB(255, 0, 0)}, {1, -1, c.z, D3DCOLOR_XRGB(255, 0, 0)}};
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            if (c.kind == kShader)
                device->SetVertexShader(static_cast<IDirect3DVertexShader9*>(vs));
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
            // The shader has to be off before the probes, which are drawn as pre-transformed
            // quads.
            device->SetVertexShader(nullptr);
        }
        // Probes over the full range, clipped as usual: behind on the left,
        // in front on the right (where there is room in front).
        device->SetViewport(&full);
        // The probes need the full range and normal clipping whatever the case used. Under a range
        // of 0.25..0.75, a probe at 0.98 would itself be cut and tell nothing.
        device->SetRenderState(D3DRS_CLIPPING, TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        // For a stored depth of 0.5 the left probe lies at 0.52 and fails, and the right one at
        // 0.48 passes. For a cleared 1.0 the left is held to 1.0, which is not less than 1, and
        // the right lies at 0.98. Had a quad at 0.9 been clamped to 0.75, that right probe would
        // fail and its green would be missing.
        DrawScreenQuad(0, 0, 32, 64, D3DCOLOR_XRGB(0, 0, 255), std::min(c.stored + probe, 1.0f));
        // Without room in front the right probe would get a negative z and be cut itself, so it is
        // neither drawn nor expected.
        const bool front = c.stored >= probe;
        if (front)
            DrawScreenQuad(32, 0, 64, 64, D3DCOLOR_XRGB(0, 255, 0), c.stored - probe);
        device->EndScene();
        // Where nothing was drawn the cleared depth, 1, holds the left probe back too.
        golden::Image expected = Filled(64, 64, c.drawn ? 255 : 0, 0, 0);
        if (front)
            FillRect(expected, 32, 0, 64, 64, 0, 255, 0);
        const golden::Result r = golden::Compare(ReadBackBuffer(), expected, 0, 0);
        EXPECT_TRUE(r.ok) << "kind " << c.kind << ", viewport z " << c.minZ << ".." << c.maxZ << ", z " << c.z
                          << (c.clipping ? ", clipping" : "") << ": " << r.message;
    }
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    vs->Release();
}

// Depth bias is a fraction of the depth range whatever the buffer's bits:
// the second quad, behind the first by `behind`, passes LESS exactly when
// its bias brings it in front. Slope-scaled bias adds the largest depth
// slope per pixel times the scale. Pre-transformed quads, and the same
// quads through a vertex shader.
TEST_F(DrawTest, DepthBiasIsAFractionOfTheDepthRangeInEveryFormat)
{
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The same table has to hold for 16, 24 and 32 bits. Its smallest margin is 0.0004, about 26
    // steps of a 16-bit buffer, so rounding in the coarsest format cannot change a result.
    const D3DFORMAT formats[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32};
    struct Case {
        float behind, bias, slopeScale;
        bool slopedQuad, secondDrawn;
    };
    // The sloped quad runs from z 0.2 at the left to 0.8 at the right: 0.6/64 per pixel.
    const float slope = 0.6f / 64;
    // The flat quad lies at 0.5. In the first row the second quad is at 0.503 and the bias brings
    // it to 0.501, still behind; in the next, 0.501 becomes 0.499 and passes. In the sloped rows
    // the second quad is half a pixel's slope behind. A scale of -1 moves it a whole slope forward
    // and in front, while -0.25 moves it too little.
    const Case cases[] = {
        {0.003f, -0.002f, 0, false, false},  // twice the bias would bring it in front
        {0.001f, -0.002f, 0, false, true},
        {0.0006f, -0.001f, 0, false, true},
        {0.0015f, -0.001f, 0, false, false},
        {-0.001f, 0.002f, 0, false, false},  // a positive bias pushes a nearer quad behind
        {-0.003f, 0.002f, 0, false, true},
        {0.5f * slope, 0, -1.0f, true, true},
        {0.5f * slope, 0, -0.25f, true, false},
    };
    auto* shader = static_cast<IDirect3DVertexShader9*>(
        MakeShader("vs_1_1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n"));
    ASSERT_NE(shader, nullptr);
    // GetDepthStencilSurface adds a reference, so this surface stays alive while others take its
    // place, and is released at the end.
    IDirect3DSurface9* automatic = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&automatic), D3D_OK);
    for (bool throughShader : {false, true})
        for (D3DFORMAT format : formats) {
            IDirect3DSurface9* depth = nullptr;
            ASSERT_EQ(
                device->CreateDepthStencilSurface(64, 64, format, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
                D3D_OK);
            device->SetDepthStencilSurface(depth);
            // LESS makes equal depths fail, so the second quad has to come strictly in front to
            // show.
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
            device->SetVertexShader(throughShader ? shader : nullptr);
            for (const Case& c : cases) {
                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
                device->BeginScene();
                // Both vertex forms are built from the same depths. The viewport is full size with
                // depth 0..1, so clip coordinates of -1..1 with w 1 land on the same corners and
                // the same z as the screen form.
                auto quad = [&](D3DCOLOR colour, float shift) {
                    const float left = (c.slopedQuad ? 0.2f : 0.5f) + shift;
                    const float right = (c.slopedQuad ? 0.8f : 0.5f) + shift;
                    const ScreenVertex screen[] = {{0, 0, left, 1, colour}, {64, 0, right, 1, colour},
                                                   {0, 64, left, 1, colour}, {64, 64, right, 1, colour}};
                    struct V { float x, y, z; D3DCOLOR c; };
                    const V clip[] = {{-1, 1, left, colour}, {1, 1, right, colour}, {-1, -1, left, colour},
                                      {1, -1, right, colour}};
                    device->SetFVF(throughShader ? D3DFVF_XYZ | D3DFVF_DIFFUSE : kScreenFvf);
                    EXPECT_EQ(throughShader ? device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, clip, sizeof(V))
                                            : device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, screen,
                                                                      sizeof(ScreenVertex)),
                              D3D_OK);
                };
                // The first quad is drawn without bias and sets the depth the second is measured
                // against.
                quad(D3DCOLOR_XRGB(255, 0, 0), 0);
                // Render states are DWORDs, and these two expect the bit pattern of a float.
                // Converting the number itself would turn -0.002 into 0.
                device->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(c.bias));
                device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(c.slopeScale));
                quad(D3DCOLOR_XRGB(0, 0, 255), c.behind);
                // Both biases return to zero, or the next case's first quad would be shifted as
                // well and the comparison would lose its reference.
                device->SetRenderState(D3DRS_DEPTHBIAS, 0);
                device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
                device->EndScene();
                const golden::Image image = ReadBackBuffer();
                // The first quad has no blue, so this channel alone tells whether the second one
                // passed.
                EXPECT_EQ(image.At(32, 32)[2], c.secondDrawn ? 255 : 0)
                    << (throughShader ? "vertex shader, " : "pre-transformed, ") << "format " << format
                    << ", behind by " << c.behind << ", bias " << c.bias << ", slope scale " << c.slopeScale;
            }
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            // The automatic surface is bound again before this format's surface is released, so
            // the next pass starts from the same state.
            device->SetDepthStencilSurface(automatic);
            depth->Release();
        }
    device->SetVertexShader(nullptr);
    shader->Release();
    automatic->Release();
}

TEST_F(DrawTest, IndexedDrawsFromBuffersUseBaseVertexAndStartIndex)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kScreenFvf,
                                         D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(12 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    ScreenVertex* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
    // Vertices 0-3: a left quad in red (never drawn); 4-7: a right quad in green.
    const float xs[2][2] = {{0, 32}, {32, 64}};
    // Each quad has its own colour and its own half, so reading the wrong vertices shows both as
    // red and as a wrong position.
    const D3DCOLOR colours[2] = {D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0)};
    for (int q = 0; q < 2; ++q) {
        v[q * 4 + 0] = {xs[q][0], 0, 0.5f, 1, colours[q]};
        v[q * 4 + 1] = {xs[q][1], 0, 0.5f, 1, colours[q]};
        v[q * 4 + 2] = {xs[q][0], 64, 0.5f, 1, colours[q]};
        v[q * 4 + 3] = {xs[q][1], 64, 0.5f, 1, colours[q]};
    }
    vb->Unlock();
    WORD* idx = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
    // The first six indices are a trap for a draw that ignores the start index: with the base of 4
    // added, 9 becomes 13, past the eight vertices. The last six form two clockwise triangles,
    // visible under default culling.
    const WORD indices[12] = {9, 9, 9, 9, 9, 9, 0, 1, 2, 2, 1, 3};
    std::memcpy(idx, indices, sizeof indices);
    ib->Unlock();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->SetIndices(ib);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    // Base vertex 4 is added to each index, so 0..3 select vertices 4..7. The minimum index 0 and
    // the count 4 are given before that addition. Reading starts at index 6 and takes six indices
    // for two triangles.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 6, 2), D3D_OK);
    device->EndScene();
    golden::Image expected = Filled(64, 64, 0, 0, 0);
    FillRect(expected, 32, 0, 64, 64, 0, 255, 0);
    EXPECT_IMAGE(ReadBackBuffer(), expected, 0, 0);
    // The buffers are unbound before the test gives up its own references.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

}  // namespace

namespace {

TEST_F(DrawTest, DeclarationsReadSeveralStreamsWithOffsets)
{
    // Positions in stream 0 (after a 2-vertex gap the offset skips),
    // colours in stream 1: the declaration joins them by semantic.
    IDirect3DVertexBuffer9* positions = nullptr;
    IDirect3DVertexBuffer9* colours = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(6 * 16, 0, 0, D3DPOOL_MANAGED, &positions, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(4 * 4, 0, 0, D3DPOOL_MANAGED, &colours, nullptr), D3D_OK);
    float* p = nullptr;
    positions->Lock(0, 0, reinterpret_cast<void**>(&p), 0);
    // The two leading vertices lie at 99, outside the 64-pixel target. If the stream offset were
    // ignored, the strip would start with them and the target would not be filled.
    const float xyzw[6][4] = {{99, 99, 0, 1}, {99, 99, 0, 1}, {0, 0, 0.5f, 1}, {64, 0, 0.5f, 1},
                              {0, 64, 0.5f, 1}, {64, 64, 0.5f, 1}};
    std::memcpy(p, xyzw, sizeof xyzw);
    positions->Unlock();
    DWORD* c = nullptr;
    colours->Lock(0, 0, reinterpret_cast<void**>(&c), 0);
    const DWORD argb[4] = {0xff00ff00, 0xff00ff00, 0xff00ff00, 0xff00ff00};
    std::memcpy(c, argb, sizeof argb);
    colours->Unlock();
    // Each element's offset counts from the start of its own stream's vertex, so both are 0. The
    // semantic, not the order of the streams, decides which value is the position.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    device->SetVertexDeclaration(declaration);
    // The offset is in bytes: two vertices of 16 bytes each. A start vertex of 2 in the draw could
    // not replace it, since that would advance the colours too, and they have just four entries.
    device->SetStreamSource(0, positions, 2 * 16, 16);
    device->SetStreamSource(1, colours, 0, 4);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->EndScene();
    EXPECT_IMAGE(ReadBackBuffer(), Filled(64, 64, 0, 255, 0), 0, 0);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetVertexDeclaration(nullptr);
    declaration->Release();
    positions->Release();
    colours->Release();
}

TEST_F(DrawTest, AdditionalSwapChainsRenderAndPresentHeadless)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // The test creates no window; the handle is merely a number cast to the type.
    pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x5678));
    pp.Windowed = TRUE;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Setting a render target also resets the viewport to its full size, here 32x16, so the quad
    // below needs no viewport of its own.
    device->SetRenderTarget(0, back);
    device->SetDepthStencilSurface(nullptr);
    // No depth surface is bound, so the clear names the colour target alone. Asking for the depth
    // buffer as well would make the call fail.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->BeginScene();
    // Yellow fills the left half and leaves blue on the right, so the read-back can check the
    // position as well as the colour.
    DrawScreenQuad(0, 0, 16, 16, D3DCOLOR_XRGB(255, 255, 0));
    device->EndScene();
    ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    D3DDISPLAYMODE display{};
    ASSERT_EQ(chain->GetDisplayMode(&display), D3D_OK);  // the front buffer is read at the display's size
    ASSERT_EQ(device->CreateOffscreenPlainSurface(display.Width, display.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(chain->GetFrontBufferData(copy), D3D_OK);
    D3DLOCKED_RECT lr;
    copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // The pitch is in bytes, so it is divided by 4 to step in DWORDs; this points at row 8, inside
    // the chain's 16 rows.
    const DWORD* row = static_cast<const DWORD*>(lr.pBits) + 8 * lr.Pitch / 4;
    // Column 4 lies in the yellow half and column 20 in the blue one, so the picture has to arrive
    // unscaled at the top left. The mask drops the top byte, since the back buffer's format
    // defines no alpha.
    EXPECT_EQ(row[4] & 0xffffff, 0xffff00u);
    EXPECT_EQ(row[20] & 0xffffff, 0x0000ffu);
    copy->UnlockRect();
    copy->Release();
    back->Release();
    IDirect3DSurface9* original = nullptr;
    // This fetches the device's own first back buffer, which becomes the render target again
    // before the extra chain is released.
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &original);
    device->SetRenderTarget(0, original);
    original->Release();
    chain->Release();
}

}  // namespace
