// The blur's shortcuts through the gl backend, each held to the bytes of the
// plain way: told where its source changes, frame after frame of moving
// spots on a grey field, the passes redrawn only where the changes reach
// give the bytes of whole passes, and a coverage that misses a spot is
// caught by the same comparison; a pass of one draw on a target without
// alpha, neither cleared nor blended, gives the colour bytes of the cleared
// and blended pass on a target with alpha.
#include "GraphicsFixture.h"

#include "Graphics/BlurRender.h"
#include "support/DeviceImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 128;
constexpr DWORD kGrey = 0xFF7F7F7F;
constexpr DWORD kSpotColour = 0xFF525A66;

struct Spot {
    int x, y, radius;
};

class BlurCoverageOnGl : public GraphicsTest {
protected:
    const char* Backend() override { return "gl"; }
    void SetUp() override
    {
        GraphicsTest::SetUp();
        srand(23);
        device->BeginScene();
        source = MakeTexture(kSize, kSize, 1, D3DFMT_A8R8G8B8);
        ASSERT_NE(source, nullptr);
    }
    void ReleaseTestObjects() override
    {
        device->EndScene();
        whole.reset();
        covered.reset();
        if (source)
            source->Release();
        source = nullptr;
    }

    // Both blurs read the offset table the second construction filled.
    void MakeBlurs(DWORD filter)
    {
        whole = std::make_unique<CRandomBlur>(device, source, 0, 0, false);
        covered = std::make_unique<CRandomBlur>(device, source, 0, 0, false);
        for (CRandomBlur* blur : {whole.get(), covered.get()}) {
            ASSERT_TRUE(blur->IsValid());
            blur->SetAdvancedParams(5, 4, 2.5f / kSize);  // a few texels a pass
        }
        for (DWORD stage = 0; stage < 8; ++stage) {
            rsm->SetSamplerState(stage, D3DSAMP_MINFILTER, filter);
            rsm->SetSamplerState(stage, D3DSAMP_MAGFILTER, filter);
            rsm->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
    }

    // The grey field with round spots; each spot's bounding rectangle.
    std::vector<RECT> Paint(const std::vector<Spot>& spots) { return Paint(source, spots); }
    std::vector<RECT> Paint(IDirect3DTexture9* texture, const std::vector<Spot>& spots)
    {
        D3DLOCKED_RECT lr;
        EXPECT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < kSize; ++y) {
            auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch);
            for (int x = 0; x < kSize; ++x) {
                row[x] = kGrey;
                for (const Spot& s : spots)
                    if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= s.radius * s.radius)
                        row[x] = kSpotColour;
            }
        }
        texture->UnlockRect(0);
        std::vector<RECT> rects;
        for (const Spot& s : spots)
            rects.push_back({s.x - s.radius, s.y - s.radius, s.x + s.radius + 1, s.y + s.radius + 1});
        return rects;
    }

    // The result as A8R8G8B8 words (alpha 255 for targets without one).
    std::vector<DWORD> Pixels(IDirect3DTexture9* texture)
    {
        std::vector<DWORD> pixels;
        if (!texture) {
            ADD_FAILURE() << "no result";
            return pixels;
        }
        const golden::Image image = golden::ReadTexture(device, texture);
        for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            const uint8_t* p = &image.rgba[i];
            pixels.push_back(DWORD(p[3]) << 24 | DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | p[2]);
        }
        return pixels;
    }

    // Pixels that differ, with the first one's place.
    static std::string Differences(const std::vector<DWORD>& a, const std::vector<DWORD>& b)
    {
        int count = 0, first = -1;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i] != b[i]) {
                if (first < 0)
                    first = int(i);
                ++count;
            }
        if (count == 0 && a.size() == b.size())
            return "";
        return std::to_string(count) + " pixels differ, first at (" + std::to_string(first % kSize) + "," +
               std::to_string(first / kSize) + ")";
    }

    static long Area(const std::vector<std::vector<RECT>>& regions)
    {
        long area = 0;
        for (const auto& pass : regions)
            for (const RECT& r : pass)
                area += long(r.right - r.left) * long(r.bottom - r.top);
        return area;
    }

    IDirect3DTexture9* source = nullptr;
    std::unique_ptr<CRandomBlur> whole;
    std::unique_ptr<CRandomBlur> covered;
};

// Spots that move, stay, vanish, appear at an edge (where sampling mirrors)
// and all go: what the previous frame covered must be redrawn too.
const std::vector<std::vector<Spot>> kFrames = {
    {{30, 40, 5}, {90, 70, 3}},
    {{34, 42, 5}, {90, 70, 3}},
    {{34, 42, 5}},
    {{34, 42, 5}, {2, 125, 4}},
    {},
    {{64, 64, 6}},
};

TEST_F(BlurCoverageOnGl, RedrawnRegionsGiveTheBytesOfWholePasses)
{
    for (DWORD filter : {DWORD(D3DTEXF_POINT), DWORD(D3DTEXF_LINEAR)}) {
        MakeBlurs(filter);
        for (size_t f = 0; f < kFrames.size(); ++f) {
            const std::vector<RECT> rects = Paint(kFrames[f]);
            const std::vector<DWORD> expected = Pixels(whole->Render());
            covered->SetSourceCoverage(rects);
            const std::vector<DWORD> actual = Pixels(covered->Render());
            const std::string what = "filter " + std::to_string(filter) + ", frame " + std::to_string(f);
            EXPECT_EQ(Differences(expected, actual), "") << what;
            const long all = 5L * kSize * kSize;
            if (f == 0)
                EXPECT_EQ(Area(covered->GetDrawnRegions()), all) << what << ": the first frame draws whole";
            else
                EXPECT_LT(Area(covered->GetDrawnRegions()), all / 2) << what << ": only what changed";
        }
    }
}

// Told also which result pixels will be read, the passes draw only what
// those need: there the result has the bytes of a whole blur, frame after
// frame, while what changed outside is left and must be drawn once a later
// region takes it in, changed or not by then.
TEST_F(BlurCoverageOnGl, AResultRegionWithCoverageGivesTheBytesOfWholePassesWhereItIsRead)
{
    struct Frame {
        std::vector<Spot> spots;
        std::vector<RECT> read;
    };
    const RECT left{0, 0, 64, 128}, right{64, 0, 128, 128}, middle{40, 40, 100, 100};
    const std::vector<Frame> frames = {
        {{{30, 40, 5}, {90, 70, 3}}, {left}},
        {{{34, 42, 5}, {90, 70, 7}}, {left}},          // the right spot grows unseen
        {{{34, 42, 5}, {90, 70, 7}}, {right}},         // and is read unchanged
        {{{34, 42, 5}}, {middle, {0, 0, 8, 8}}},       // it goes; two pieces read
        {{{34, 42, 5}, {120, 4, 4}}, {}},              // nothing read
        {{{64, 64, 6}, {120, 4, 4}}, {{96, 0, 128, 30}}},  // the corner spot, never yet drawn
        {{{64, 64, 6}}, {{0, 0, 128, 128}}},
    };
    MakeBlurs(D3DTEXF_LINEAR);
    long limitedArea = 0, wholeArea = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::vector<RECT> rects = Paint(frames[f].spots);
        const std::vector<DWORD> expected = Pixels(whole->Render());
        covered->SetSourceCoverage(rects);
        covered->SetResultRegion(frames[f].read);
        const std::vector<DWORD> actual = Pixels(covered->Render());
        int differ = 0, firstX = -1, firstY = -1;
        for (const RECT& r : frames[f].read)
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    if (expected[size_t(y * kSize + x)] != actual[size_t(y * kSize + x)] && differ++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
        EXPECT_EQ(differ, 0) << "frame " << f << ": read pixels differ, first at (" << firstX << "," << firstY << ")";
        if (f > 0 && f + 1 < frames.size()) {
            limitedArea += Area(covered->GetDrawnRegions());
            wholeArea += 5L * kSize * kSize;
        }
        if (frames[f].read.empty()) {
            EXPECT_EQ(Area(covered->GetDrawnRegions()), 0) << "frame " << f << ": nothing read, nothing drawn";
        }
    }
    EXPECT_LT(limitedArea, wholeArea / 4) << "the region limited little";
}

// A pass whose copies lie mostly on one side of the pixel: next to the edge
// they reach beyond, the mirror brings samples back onto texels that the
// plain reach of those texels leaves out; the redrawn region must hold the
// pixels at the edge too.
TEST_F(BlurCoverageOnGl, APassOfLopsidedCopiesRedrawsThePixelsThatReadAChangeThroughTheMirror)
{
    MakeBlurs(D3DTEXF_LINEAR);
    constexpr int kCopies = 3;
    constexpr float kDisplacement = 16.0f / kSize;
    for (CRandomBlur* blur : {whole.get(), covered.get()})
        blur->SetAdvancedParams(1, kCopies, kDisplacement);
    // The copies' offsets in texels, as the pass places them (about their
    // mean, plus half a texel).
    const auto& table = CRandomBlur::GetGaussianTable();
    float mean = 0, lo = 1e9f, hi = -1e9f;
    for (int k = 0; k < kCopies; ++k)
        mean += table[size_t(k)].first / kCopies;
    for (int k = 0; k < kCopies; ++k) {
        const float o = kDisplacement * (table[size_t(k)].first - mean) * kSize + 0.5f;
        lo = std::min(lo, o);
        hi = std::max(hi, o);
    }
    ASSERT_GE(std::fabs(lo + hi), 4.0f) << "offsets " << lo << ".." << hi << " lie too evenly for this test";
    // The pixels at the edge the copies reach beyond read, through the
    // mirror, texels about as far in as the farthest copy.
    const bool left = -lo > hi;
    const int in = int(std::lround((left ? -lo : hi) - 1.0f));
    const Spot spot{left ? in : kSize - 1 - in, 64, 1};
    Paint({});
    whole->Render();
    covered->SetSourceCoverage({});
    covered->Render();
    const std::vector<RECT> rects = Paint({spot});
    const std::vector<DWORD> expected = Pixels(whole->Render());
    covered->SetSourceCoverage(rects);
    EXPECT_EQ(Differences(expected, Pixels(covered->Render())), "")
        << "offsets " << lo << ".." << hi << ", spot at x " << spot.x;
    ASSERT_EQ(covered->GetDrawnRegions().size(), 1u);
    bool edgeDrawn = false;
    for (const RECT& r : covered->GetDrawnRegions()[0])
        edgeDrawn = edgeDrawn || (left ? r.left == 0 : r.right == kSize);
    EXPECT_TRUE(edgeDrawn);
}

TEST_F(BlurCoverageOnGl, ACoverageThatMissesAChangeIsCaught)
{
    struct Case {
        const char* what;
        std::vector<Spot> spots;
        RECT told;  // the coverage given instead of the spots' rectangles
    };
    const Case cases[] = {
        {"a spot left out", {{40, 40, 6}, {100, 20, 4}}, {34, 34, 47, 47}},
        {"half of a large spot", {{64, 64, 16}}, {48, 48, 64, 81}},
    };
    for (const Case& c : cases) {
        MakeBlurs(D3DTEXF_POINT);
        Paint({});
        whole->Render();
        covered->SetSourceCoverage({});
        covered->Render();
        Paint(c.spots);
        const std::vector<DWORD> expected = Pixels(whole->Render());
        covered->SetSourceCoverage({c.told});
        EXPECT_NE(Differences(expected, Pixels(covered->Render())), "") << c.what;
    }
}

TEST_F(BlurCoverageOnGl, OneDrawWithoutClearOrBlendingGivesTheColourBytesOfClearAndBlend)
{
    IDirect3DTexture9* opaque = MakeTexture(kSize, kSize, 1, D3DFMT_X8R8G8B8);
    ASSERT_NE(opaque, nullptr);
    const std::vector<Spot> spots = {{30, 40, 5}, {90, 70, 3}, {2, 125, 4}};
    Paint(spots);
    Paint(opaque, spots);
    for (DWORD filter : {DWORD(D3DTEXF_POINT), DWORD(D3DTEXF_LINEAR)}) {
        MakeBlurs(filter);  // "whole" blurs the source with alpha
        CRandomBlur noAlpha(device, opaque, 0, 0, false);
        noAlpha.SetAdvancedParams(5, 4, 2.5f / kSize);
        std::vector<DWORD> expected = Pixels(whole->Render());
        std::vector<DWORD> actual = Pixels(noAlpha.Render());
        for (DWORD& p : expected)
            p &= 0xFFFFFF;
        for (DWORD& p : actual)
            p &= 0xFFFFFF;
        EXPECT_EQ(Differences(expected, actual), "") << "filter " << filter;
        // A pass of copies that do not fit in one draw still adds them up.
        noAlpha.SetAdvancedParams(2, 9, 2.5f / kSize);
        whole->SetAdvancedParams(2, 9, 2.5f / kSize);
        expected = Pixels(whole->Render());
        actual = Pixels(noAlpha.Render());
        for (DWORD& p : expected)
            p &= 0xFFFFFF;
        for (DWORD& p : actual)
            p &= 0xFFFFFF;
        EXPECT_EQ(Differences(expected, actual), "") << "filter " << filter << ", two draws a pass";
    }
    opaque->Release();
}

// What the caster pass draws must lie in the coverage its triangles give:
// every pixel the rasteriser lights, for thin slanted strips, slivers,
// triangles partly outside the target and ones smaller than a pixel.
TEST_F(BlurCoverageOnGl, EveryPixelATriangleLightsLiesInItsCoverage)
{
    IDirect3DTexture9* target = MakeTexture(kSize, kSize, 1, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    ASSERT_NE(target, nullptr);
    IDirect3DSurface9* surface = nullptr;
    target->GetSurfaceLevel(0, &surface);
    const D3DVIEWPORT9 viewport{0, 0, kSize, kSize, 0, 1};
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    // Screen corners, three a triangle.
    std::vector<std::vector<float>> shapes = {
        {5, 3, 6.5f, 3, 120, 110, 6.5f, 3, 121.5f, 110, 120, 110},  // a long strip, 1.5 pixels wide
        {100, 2, 101, 125, 100.4f, 64},                           // a sliver down the target
        {-40, -20, 30, 10, -5, 90},                               // partly outside
        {60.2f, 60.2f, 60.6f, 60.3f, 60.4f, 60.7f},               // smaller than a pixel
        {0, 127.6f, 127.6f, 127.6f, 127.6f, 0},                   // up to the far edges
        // A triangle in a band, then one from inside it out to the right, or the left.
        {10, 20, 60, 20, 35, 28, 40, 22, 90, 22, 65, 26},
        {60, 20, 110, 20, 85, 28, 70, 22, 20, 22, 45, 26},
    };
    for (int i = 0; i < 12; ++i) {
        std::vector<float> corners;
        const float cx = float(rand() % 140) - 6.0f, cy = float(rand() % 140) - 6.0f;
        for (int k = 0; k < 3; ++k) {
            corners.push_back(cx + float(rand() % 4001) / 100.0f - 20.0f);
            corners.push_back(cy + float(rand() % 4001) / 100.0f - 20.0f);
        }
        shapes.push_back(corners);
    }
    for (size_t n = 0; n < shapes.size(); ++n) {
        const std::vector<float>& shape = shapes[n];
        CTriangleCoverage coverage(viewport, 16);
        std::vector<Vertex> vertices;
        for (size_t k = 0; k + 1 < shape.size(); k += 2) {
            // Half-way to the eye (w 2), as a projected vertex would come.
            vertices.push_back({shape[k], shape[k + 1], 0.5f, 0.5f, 0xFFFFFFFF});
            if (vertices.size() % 3 == 0) {
                float clip[3][4];
                for (int c = 0; c < 3; ++c) {
                    const Vertex& v = vertices[vertices.size() - 3 + size_t(c)];
                    clip[c][0] = (v.x / kSize * 2.0f - 1.0f) * 2.0f;
                    clip[c][1] = (1.0f - v.y / kSize * 2.0f) * 2.0f;
                    clip[c][2] = 1.0f;
                    clip[c][3] = 2.0f;
                }
                ASSERT_TRUE(coverage.AddTriangle(clip[0], clip[1], clip[2]));
            }
        }
        std::vector<RECT> rects;
        coverage.AppendRects(rects);

        ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
        device->SetDepthStencilSurface(nullptr);
        device->SetViewport(&viewport);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetTexture(0, nullptr);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(vertices.size() / 3), vertices.data(),
                                          sizeof(Vertex)),
                  D3D_OK);
        const std::vector<DWORD> pixels = Pixels(target);
        int lit = 0, outside = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                if ((pixels[size_t(y * kSize + x)] & 0xFFFFFF) == 0)
                    continue;
                ++lit;
                bool in = false;
                for (const RECT& r : rects)
                    in = in || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                if (!in && outside++ == 0)
                    ADD_FAILURE() << "shape " << n << ": pixel (" << x << "," << y << ") outside the coverage";
            }
        EXPECT_EQ(outside, 0) << "shape " << n << ", " << lit << " lit";
        for (const RECT& r : rects)
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= kSize && r.bottom <= kSize) << "shape " << n;
        if (n == 0) {
            EXPECT_GT(lit, 100);
            EXPECT_LT(Area({rects}), 115L * 107L / 3) << "a slanted strip is not its bounding box";
        }
    }
    surface->Release();
    target->Release();
}

TEST(TriangleCoverage, ACornerBehindTheEyeOrNotAPointAddsNothing)
{
    const D3DVIEWPORT9 viewport{0, 0, 64, 64, 0, 1};
    const float front[4] = {0, 0, 0.5f, 1}, right[4] = {0.5f, 0, 0.5f, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float corner[4];
    } cases[] = {
        {"at the eye", {0, 0.5f, 0.5f, 0}},
        {"behind", {0, 0.5f, 0.5f, -1}},
        {"y not a number", {0, nan, 0.5f, 1}},
        {"x infinite", {inf, 0.5f, 0.5f, 1}},
    };
    for (const auto& c : cases) {
        CTriangleCoverage coverage(viewport);
        EXPECT_FALSE(coverage.AddTriangle(front, right, c.corner)) << c.name;
        std::vector<RECT> rects;
        coverage.AppendRects(rects);
        EXPECT_TRUE(rects.empty()) << c.name;
    }
}

}  // namespace

namespace {

std::vector<std::vector<LONG>> Sides(const std::vector<RECT>& rects)
{
    std::vector<std::vector<LONG>> sides;
    for (const RECT& r : rects)
        sides.push_back({r.left, r.top, r.right, r.bottom});
    return sides;
}

// A caller that keeps each triangle's spans and adds them again, in any
// order, gets the rectangles of the triangles themselves; a triangle
// AddTriangle refuses gives no spans.
TEST(TriangleCoverage, KeptSpansAddedInAnyOrderGiveTheRectsOfTheirTriangles)
{
    const D3DVIEWPORT9 viewport{0, 0, 128, 96, 0, 1};
    srand(41);
    std::vector<std::vector<float>> triangles;  // 12 floats: three clip-space corners
    for (int i = 0; i < 60; ++i) {
        // Small ones in clusters and a few long ones across many bands.
        const float size = i % 10 == 0 ? 1.5f : 0.08f;
        const float cx = float(rand() % 200 - 100) / 100.0f, cy = float(rand() % 200 - 100) / 100.0f;
        std::vector<float> t;
        for (int k = 0; k < 3; ++k)
            t.insert(t.end(), {cx + size * float(rand() % 200 - 100) / 100.0f,
                               cy + size * float(rand() % 200 - 100) / 100.0f, 0.5f, 1.0f});
        triangles.push_back(t);
    }
    CTriangleCoverage direct(viewport, 16), forward(viewport, 16), backward(viewport, 16);
    std::vector<std::vector<CTriangleCoverage::BandSpan>> kept;
    for (const auto& t : triangles) {
        ASSERT_TRUE(direct.AddTriangle(&t[0], &t[4], &t[8]));
        kept.emplace_back();
        ASSERT_TRUE(forward.GetTriangleSpans(&t[0], &t[4], &t[8], kept.back()));
    }
    for (const auto& spans : kept)
        forward.AddSpans(spans.data(), spans.size());
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        for (auto span = it->rbegin(); span != it->rend(); ++span)
            backward.AddSpans(&*span, 1);
    std::vector<RECT> fromDirect, fromForward, fromBackward;
    direct.AppendRects(fromDirect);
    forward.AppendRects(fromForward);
    backward.AppendRects(fromBackward);
    EXPECT_GT(fromDirect.size(), 6u);
    EXPECT_EQ(Sides(fromForward), Sides(fromDirect));
    EXPECT_EQ(Sides(fromBackward), Sides(fromDirect));

    const float front[4] = {0, 0, 0.5f, 1}, right[4] = {0.5f, 0, 0.5f, 1}, behind[4] = {0, 0.5f, 0.5f, -1};
    std::vector<CTriangleCoverage::BandSpan> none;
    EXPECT_FALSE(forward.GetTriangleSpans(front, right, behind, none));
    EXPECT_TRUE(none.empty());
}

// Points shared by triangles, the way a mesh's vertices are: each list's
// rectangles are those of its triangles added one at a time, and a refused
// triangle keeps what came before it.
TEST(TriangleCoverage, IndexedListsGiveTheRectsOfTheirTrianglesOneAtATime)
{
    const D3DVIEWPORT9 viewport{0, 0, 128, 128, 0, 1};
    srand(31);
    // A walk across the target, each step a triangle of the last three points.
    std::vector<float> points;
    float x = 0, y = 0;
    for (int i = 0; i < 40; ++i) {
        const float w = 0.5f + float(rand() % 250) / 100.0f;
        x = std::clamp(x + float(rand() % 61 - 30) / 100.0f, -0.8f, 0.8f);
        y = std::clamp(y + float(rand() % 61 - 30) / 100.0f, -0.8f, 0.8f);
        points.insert(points.end(), {x * w, y * w, 0.5f, w});
    }
    std::vector<uint16_t> indices;
    for (uint16_t i = 0; i + 2 < 40; ++i)
        indices.insert(indices.end(), {i, uint16_t(i + 1), uint16_t(i + 2)});
    // A corner the walk never reaches, for the last triangle.
    const uint16_t corner = uint16_t(points.size() / 4);
    points.insert(points.end(), {0.9f, -0.9f, 0.5f, 1, 0.95f, -0.9f, 0.5f, 1, 0.92f, -0.95f, 0.5f, 1});
    points.insert(points.end(), {0, 0, 0.5f, -1});  // no triangle uses it
    const uint16_t off = uint16_t(points.size() / 4);  // above and below the target, and on a band's edge
    points.insert(points.end(), {0.1f, 1.4f, 0.5f, 1, 0.3f, 1.02f, 0.5f, 1, -0.2f, -1.3f, 0.5f, 2,
                                 0.4f, 0.75f, 0.5f, 1, 0.45f, 0.7421875f, 0.5f, 1});
    const uint16_t behind = uint16_t(points.size() / 4);
    points.insert(points.end(), {0.2f, 0.1f, 0.5f, 0});
    const uint16_t count = uint16_t(points.size() / 4);
    const std::vector<uint16_t> last = {corner, uint16_t(corner + 1), uint16_t(corner + 2)};

    const struct {
        const char* name;
        std::vector<uint16_t> then;  // after the walk, before the corner's triangle
        bool accepted;
    } cases[] = {
        {"the walk", {}, true},
        {"triangles off the target", {off, uint16_t(off + 1), 5, uint16_t(off + 2), 7, 9, uint16_t(off + 3),
                                      uint16_t(off + 4), 12}, true},
        {"a corner behind the eye", {1, behind, 3}, false},
        {"an index beyond the points", {count, 2, 3}, false},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> list = indices;
        list.insert(list.end(), c.then.begin(), c.then.end());
        list.insert(list.end(), last.begin(), last.end());
        CTriangleCoverage lists(viewport, 16), single(viewport, 16);
        EXPECT_EQ(lists.AddTriangles(points.data(), count, list.data(), list.size()), c.accepted) << c.name;
        for (size_t k = 0; k + 2 < list.size(); k += 3) {
            if (list[k] >= count || list[k + 1] >= count || list[k + 2] >= count)
                break;
            if (!single.AddTriangle(&points[list[k] * 4u], &points[list[k + 1] * 4u], &points[list[k + 2] * 4u]))
                break;
        }
        std::vector<RECT> fromLists, fromSingle;
        lists.AppendRects(fromLists);
        single.AppendRects(fromSingle);
        long area = 0;
        for (const RECT& r : fromSingle)
            area += (r.right - r.left) * (r.bottom - r.top);
        EXPECT_LT(area, 128L * 128L / 2) << c.name << ": the corner's triangle shows";
        EXPECT_EQ(Sides(fromLists), Sides(fromSingle)) << c.name;
    }
}

}  // namespace
