// The stochastic blur on the null backend: the strength mapping, the shared
// offset table, how copies are grouped into draws for the device's texture
// count, which target holds the result, and that the device is left as found.
#include "Graphics/BlurRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/GraphicsFixture.h"
#include "support/StateLedger.h"

namespace {

// Each test starts inside an open scene with a 32 x 16 render target as the source, and calls Make
// to build the blur on it. The stage count is a member that derived fixtures set in their
// constructors, because googletest constructs the fixture before it calls SetUp. Tests that look
// at device calls start the log just before the call of interest and take it right after.
class Blur : public GraphicsTest {
protected:
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        // The number of texture stages the adapter reports decides how many copies the blur can
        // put into one draw.
        adapter.caps.MaxSimultaneousTextures = DWORD(maxTextures);
    }
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // A fixed seed makes everything drawn from rand repeat from run to run.
        srand(5);
        device->BeginScene();  // the blur runs inside its owner's frame
        ASSERT_EQ(device->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &source,
                                        nullptr),
                  D3D_OK);
    }
    void ReleaseTestObjects() override
    {
        // Closes the scene SetUp opened. The blur goes before the texture it was built on, and the
        // pointer is cleared once its reference is given back.
        device->EndScene();
        blur.reset();
        if (source)
            source->Release();
        source = nullptr;
    }
    // Height comes before width, as in the constructor, and zero stands for the source's size. The
    // new blur is built before the old one is destroyed. A failed assertion here ends only Make,
    // not the test that called it.
    void Make(int height = 0, int width = 0)
    {
        blur = std::make_unique<CRandomBlur>(device, source, height, width, true);
        ASSERT_TRUE(blur->IsValid());
    }
    // The draws of one Render, each after the vertex format it drew with.
    std::vector<std::string> DrawsOfRender()
    {
        // The log starts here, so draws made by earlier Renders are not counted.
        StartLog();
        blur->Render();
        std::vector<std::string> draws;
        std::string format;
        // The last vertex format seen is remembered and put in front of each draw. The answer
        // therefore holds two entries per draw, and a format set once for several draws is
        // repeated.
        for (const std::string& line : TakeLog()) {
            if (line.rfind("SetFVF(", 0) == 0)
                format = line;
            if (line.rfind("DrawPrimitiveUP(", 0) == 0) {
                draws.push_back(format);
                draws.push_back(line);
            }
        }
        return draws;
    }

    // Read by ConfigureAdapter, so a change made in a test body comes too late to matter.
    int maxTextures = 8;
    // The fixture holds one reference. A test that replaces the texture must release the old one
    // first.
    IDirect3DTexture9* source = nullptr;
    std::unique_ptr<CRandomBlur> blur;
};

TEST_F(Blur, TotalBlurMapsOneStrengthToPassesCopiesAndDisplacement)
{
    Make();
    struct Case {
        int strength;
        int steps;
        int iterations;
        float displacement;
    };
    // Passes follow the strength up to 5 and copies are one fewer, up to 4. Above 5 only the
    // displacement grows, by 0.0001 per unit on top of 0.000001: strength 7 gives 0.000001 + 2 *
    // 0.0001 = 0.000201, and 15 gives 0.001001. Zero and negative strengths switch all three off.
    const Case cases[] = {{-3, 0, 0, 0},         {0, 0, 0, 0},          {1, 1, 0, 1e-6f},     {2, 2, 1, 1e-6f},
                          {3, 3, 2, 1e-6f},      {4, 4, 3, 1e-6f},      {5, 5, 4, 1e-6f},     {7, 5, 4, 0.000201f},
                          {15, 5, 4, 0.001001f}};
    for (const Case& c : cases) {
        blur->SetTotalBlur(c.strength);
        EXPECT_EQ(blur->GetSteps(), c.steps) << "strength " << c.strength;
        EXPECT_EQ(blur->GetIterations(), c.iterations) << "strength " << c.strength;
        EXPECT_NEAR(blur->GetDisplacement(), c.displacement, 1e-9f) << "strength " << c.strength;
        // The strength reads back as it was given, even -3, although the values derived from it
        // are clamped.
        EXPECT_EQ(blur->GetTotalBlur(), c.strength);
    }
    // Negative counts become 0 while the displacement is taken unchanged.
    blur->SetAdvancedParams(-2, -1, 0.25f);
    EXPECT_EQ(blur->GetSteps(), 0);
    EXPECT_EQ(blur->GetIterations(), 0);
    EXPECT_EQ(blur->GetDisplacement(), 0.25f);
}

TEST_F(Blur, TextureFormatBitsCoverZeroToEightSets)
{
    // Direct3D keeps the number of coordinate sets in the format bits from 0x100 up, so 1 set is
    // 0x100 and 8 sets are 0x800.
    for (int n = 0; n <= 8; ++n)
        EXPECT_EQ(CRandomBlur::GetTextureFVF(n), DWORD(n) * 0x100);
    const size_t mark = LogMark();
    // Counts outside 0 to 8 answer 0, which is also the valid answer for no sets. Only the log
    // tells the two apart.
    EXPECT_EQ(CRandomBlur::GetTextureFVF(9), 0u);
    EXPECT_EQ(CRandomBlur::GetTextureFVF(-1), 0u);
    EXPECT_NE(LogSince(mark).find("CRandomBlur::GetTextureFVF bad texture count 9.\n"), std::string::npos);
}

TEST_F(Blur, EveryConstructionRefillsTheSharedTable)
{
    Make();
    // This must be a copy. The table is shared and filled again below, so a reference would end up
    // compared with itself.
    const std::vector<std::pair<float, float>> first = CRandomBlur::GetGaussianTable();
    ASSERT_EQ(first.size(), size_t(CRandomBlur::kGaussianTableSize));
    double sumX = 0, sumY = 0, squaresX = 0, squaresY = 0;
    for (const auto& [x, y] : first) {
        sumX += x;
        sumY += y;
        squaresX += double(x) * x;
        squaresY += double(y) * y;
    }
    // With a mean near 0, the mean of the squares is the variance, so values near 1 in both axes
    // show a spread of one unit.
    const double n = double(first.size());
    EXPECT_NEAR(sumX / n, 0.0, 0.05);
    EXPECT_NEAR(sumY / n, 0.0, 0.05);
    EXPECT_NEAR(squaresX / n, 1.0, 0.05) << "a standard normal spread";
    EXPECT_NEAR(squaresY / n, 1.0, 0.05);

    CRandomBlur second(device, source, 0, 0, false);
    // A reference is enough here, since only the contents after the second construction are
    // wanted.
    const auto& refilled = CRandomBlur::GetGaussianTable();
    ASSERT_EQ(refilled.size(), first.size());
    EXPECT_NE(refilled.front(), first.front()) << "the first blur now sees new offsets as well";
}

TEST_F(Blur, TargetsTakeTheGivenSizeElseTheSources)
{
    Make();
    EXPECT_EQ(blur->GetWidth(), 32);
    EXPECT_EQ(blur->GetHeight(), 16);
    D3DSURFACE_DESC desc;
    // The targets take over the source's format, which decides later whether a pass needs clearing
    // and blending.
    ASSERT_EQ(blur->GetTarget(0)->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    // The arguments are -8 for the height and 24 for the width, so the target becomes 24 wide and
    // 8 high.
    Make(-8, 24);  // height, width; signs do not matter
    EXPECT_EQ(blur->GetWidth(), 24);
    EXPECT_EQ(blur->GetHeight(), 8);
    Make(8, 0);  // one size missing: the source's
    EXPECT_EQ(blur->GetWidth(), 32);
}

TEST_F(Blur, WithoutDeviceOrSourceTheBlurIsUnusable)
{
    // A size is given, so the missing source alone makes this blur invalid. Render then answers
    // null instead of a texture.
    CRandomBlur noSource(device, nullptr, 16, 16, true);
    EXPECT_FALSE(noSource.IsValid());
    EXPECT_EQ(noSource.Render(), nullptr);
    CRandomBlur noDevice(nullptr, source, 16, 16, true);
    EXPECT_FALSE(noDevice.IsValid());
}

TEST_F(Blur, ASwitchedOffBlurAnswersTheSourceAndDrawsNothing)
{
    Make();
    // Strength 1 belongs with the switched-off ones: it maps to one pass but zero copies, which
    // leaves nothing to draw.
    for (int strength : {0, -4, 1}) {
        blur->SetTotalBlur(strength);
        EXPECT_TRUE(DrawsOfRender().empty()) << "strength " << strength;
        EXPECT_EQ(blur->Render(), source);
    }
    // Both counts are above zero here, so the displacement alone has to switch the blur off.
    blur->SetAdvancedParams(2, 2, 5e-8f);  // too small a displacement to move anything
    EXPECT_EQ(blur->Render(), source);
}

TEST_F(Blur, TheResultIsInTargetStepsPlusOneModTwo)
{
    Make();
    // The passes alternate between two targets, beginning with target 0. One pass ends in target
    // 0, two in target 1, three in target 0 again and eight in target 1.
    for (int steps : {1, 2, 3, 8}) {
        blur->SetAdvancedParams(steps, 2, 0.0026f);
        StartLog();
        IDirect3DTexture9* result = blur->Render();
        EXPECT_EQ(result, blur->GetTarget((steps + 1) % 2)) << steps << " steps";
        // The source has an alpha channel, so each pass accumulates and needs a clear. Formats
        // without alpha can do without it, as a later test shows.
        EXPECT_EQ(Only(TakeLog(), "Clear(").size(), size_t(steps)) << "one cleared target per pass";
    }
}

// The regions a result region asks of each pass follow the region and the
// settings from Render to Render: the same as a blur that works them out
// afresh (given another region in between).
TEST_F(Blur, EachPassDrawsWhatTheResultRegionOfNowNeeds)
{
    Make();
    // It is built before the first Render because construction refills the shared offsets. From
    // then on both blurs read the same table, so any difference in their regions comes from what
    // one of them kept.
    std::unique_ptr<CRandomBlur> afresh = std::make_unique<CRandomBlur>(device, source, 0, 0, true);
    struct Case {
        const char* what;
        int steps;
        float displacement;
        std::vector<RECT> region;
    };
    const std::vector<RECT> left = {{0, 0, 6, 5}}, right = {{20, 8, 30, 16}, {2, 12, 4, 14}};
    // The order matters, since each case is judged against what the blur kept from the case
    // before. One setting changes at a time, until the last case returns to the first region and
    // settings after everything has changed.
    const Case cases[] = {
        {"a region", 3, 0.02f, left},
        {"the same again", 3, 0.02f, left},
        {"another region", 3, 0.02f, right},
        {"more passes", 5, 0.02f, right},
        {"a wider reach", 5, 0.1f, right},
        {"the first again", 3, 0.02f, left},
    };
    // RECT has no equality operator, so the sides are copied into plain vectors that googletest
    // can compare and print.
    auto sides = [](const std::vector<std::vector<RECT>>& passes) {
        std::vector<std::vector<LONG>> out;
        for (const auto& pass : passes) {
            out.emplace_back();
            for (const RECT& r : pass)
                out.back().insert(out.back().end(), {r.left, r.top, r.right, r.bottom});
        }
        return out;
    };
    for (const Case& c : cases) {
        blur->SetAdvancedParams(c.steps, 2, c.displacement);
        blur->SetResultRegion(c.region);
        blur->Render();
        afresh->SetAdvancedParams(c.steps, 2, c.displacement);
        // The last pixel of the 32 x 16 target is a region none of the cases use. Rendering it in
        // between forces the second blur to work out its regions again.
        afresh->SetResultRegion({{31, 15, 32, 16}});
        afresh->Render();
        afresh->SetResultRegion(c.region);
        afresh->Render();
        EXPECT_EQ(sides(blur->GetDrawnRegions()), sides(afresh->GetDrawnRegions())) << c.what;
        EXPECT_EQ(blur->GetDrawnRegions().size(), size_t(c.steps)) << c.what;
    }
}

TEST_F(Blur, APassOfOneDrawOnATargetWithoutAlphaIsNeitherClearedNorBlended)
{
    struct Case {
        D3DFORMAT format;
        int iterations;
        bool accumulates;  // cleared, then drawn with additive blending
    };
    // Eight stages: up to eight copies make one draw.
    const Case cases[] = {{D3DFMT_X8R8G8B8, 4, false}, {D3DFMT_X8R8G8B8, 1, false}, {D3DFMT_R5G6B5, 8, false},
                          {D3DFMT_X8R8G8B8, 9, true},  {D3DFMT_A8R8G8B8, 4, true},  {D3DFMT_A16B16G16R16F, 4, true}};
    // On eight stages, 4 or 8 copies fit in one draw, which can simply overwrite an opaque target.
    // Nine copies need a second draw that adds to the first, so the target must start out cleared.
    // The two formats with alpha accumulate even with 4 copies.
    for (const Case& c : cases) {
        // The blur built on the old source goes first. Then the old reference is released, before
        // CreateTexture overwrites the pointer.
        blur.reset();
        source->Release();
        ASSERT_EQ(device->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT, &source, nullptr),
                  D3D_OK);
        Make();
        blur->SetAdvancedParams(2, c.iterations, 0.01f);
        // The same blur renders without coverage and then with it, so the second round also shows
        // that coverage does not change the choice between overwriting and accumulating.
        for (bool coverage : {false, true}) {
            if (coverage)
                blur->SetSourceCoverage({{3, 3, 6, 6}});
            StartLog();
            blur->Render();
            const std::vector<std::string> log = TakeLog();
            const std::string what = std::to_string(c.format) + ", " + std::to_string(c.iterations) + " copies" +
                                     (coverage ? ", coverage" : "");
            // There are two passes, so an accumulating case has two clears.
            EXPECT_EQ(Only(log, "Clear(").size(), c.accumulates ? 2u : 0u) << what;
            // Blending is off until a pass switches it on.
            EXPECT_EQ(Only(log, "SetRenderState(27, 1)").size(), c.accumulates ? 2u : 0u) << what;
        }
    }
}

class BlurOnOneStage : public Blur {
protected:
    // The base member has its default of 8 by now and is replaced before SetUp configures the
    // adapter.
    BlurOnOneStage() { maxTextures = 1; }
};

class BlurOnTwoStages : public Blur {
protected:
    // Two stages is the smallest count at which copies can share a draw, and an odd number of
    // copies then leaves one over.
    BlurOnTwoStages() { maxTextures = 2; }
};

TEST_F(BlurOnOneStage, EveryCopyIsDrawnAlone)
{
    Make();
    blur->SetAdvancedParams(1, 4, 0.01f);
    const std::vector<std::string> draws = DrawsOfRender();
    const std::vector<std::string> expected(4, "");
    // Four copies in four draws, each listed as a format and a draw, make eight entries.
    ASSERT_EQ(draws.size(), 8u);
    for (size_t i = 0; i < 8; i += 2) {
        EXPECT_EQ(draws[i], "SetFVF(260)");  // XYZRHW | TEX1
        // The arguments are the primitive type (4 is a triangle list), two triangles and the
        // vertex stride. The stride of 24 is 16 bytes of transformed position plus 8 bytes for one
        // coordinate set.
        EXPECT_EQ(draws[i + 1], "DrawPrimitiveUP(4, 2, 24)");
    }
}

TEST_F(Blur, EightStagesTakeFourCopiesInOneDraw)
{
    Make();
    blur->SetAdvancedParams(1, 4, 0.01f);
    // The format 2052 is 0x804, a transformed position with eight coordinate sets, and the stride
    // is 16 + 8 * 8 = 80 bytes. The vertices carry all eight sets although only four copies are
    // drawn.
    EXPECT_EQ(DrawsOfRender(), (std::vector<std::string>{"SetFVF(2052)", "DrawPrimitiveUP(4, 2, 80)"}));
}

TEST_F(BlurOnTwoStages, CopiesAreGroupedByTheStageCount)
{
    Make();
    // Three copies on two stages split into 2 + 1. The pair uses format 516, which is 0x204, with
    // a stride of 16 + 2 * 8 = 32, and the single copy falls back to one set and 24 bytes.
    blur->SetAdvancedParams(1, 3, 0.01f);
    // Two copies together (vertices of two coordinate sets), the last alone.
    EXPECT_EQ(DrawsOfRender(), (std::vector<std::string>{"SetFVF(516)", "DrawPrimitiveUP(4, 2, 32)", "SetFVF(260)",
                                                          "DrawPrimitiveUP(4, 2, 24)"}));
}

TEST_F(Blur, TheCopyWeightIsTheTextureFactor)
{
    Make();
    // State 60 is D3DRS_TEXTUREFACTOR, and the weight is repeated in all four of its bytes. The
    // decimal values are 0x40404040 for four copies, 0x20202020 for four at half strength, and
    // 0x55555555 for three, since 255 / 3 = 85 = 0x55.
    struct Case {
        int iterations;
        float modulate;
        const char* factor;  // the TEXTUREFACTOR the pass sets
    };
    // 1/4 of 255 rounds to 64 = 0x40; a modulate factor halves it.
    const Case cases[] = {{4, 1.0f, "SetRenderState(60, 1077952576)"}, {4, 0.5f, "SetRenderState(60, 538976288)"},
                          {3, 1.0f, "SetRenderState(60, 1431655765)"}};
    for (const Case& c : cases) {
        // The factor stays with the blur until it is set again, so each case sets it, even to 1.
        blur->SetModulateFactor(c.modulate);
        blur->SetAdvancedParams(1, c.iterations, 0.01f);
        StartLog();
        blur->Render();
        // The pass's factor, then the level's undo.
        const std::vector<std::string> factors = Only(TakeLog(), "SetRenderState(60,");
        // One pass writes the factor once and the restore writes it back. The check also guards
        // the access to the first entry below.
        ASSERT_EQ(factors.size(), 2u);
        EXPECT_EQ(factors[0], c.factor);
    }
}

TEST_F(Blur, RenderLeavesTheDeviceAsItFoundIt)
{
    Make();
    IDirect3DTexture9* bound = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bound, nullptr), D3D_OK);
    // Five copies on eight stages reach past stage 2, so textures are bound on the first stage and
    // on a later one to see that both come back.
    device->SetTexture(0, bound);
    device->SetTexture(2, bound);
    // The states set from here on differ from the device defaults. Restoring defaults instead of
    // the earlier values would therefore show up as a change.
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
    D3DVIEWPORT9 viewport = {4, 2, 40, 20, 0.25f, 0.75f};
    device->SetViewport(&viewport);
    const RECT scissor{1, 2, 3, 4};
    device->SetScissorRect(&scissor);
    // The three rounds take different paths: a plain Render, the first one with coverage, which
    // has no kept result and draws whole, and a second that redraws only parts.
    for (bool coverage : {false, true, true}) {
        blur->SetAdvancedParams(3, 5, 0.01f);
        const std::vector<std::string> changed = state_ledger::ChangedBy(device, [&] {
            if (coverage)
                blur->SetSourceCoverage({{2, 2, 5, 5}});
            blur->Render();
        });
        EXPECT_TRUE(changed.empty()) << ::testing::PrintToString(changed) << (coverage ? " with coverage" : "");
    }
    // The device holds its own reference to a bound texture, so both stages are cleared before the
    // test gives up its own.
    device->SetTexture(0, nullptr);
    device->SetTexture(2, nullptr);
    bound->Release();
}

TEST_F(Blur, ALostDeviceDropsTheTargetsAndTheyComeBack)
{
    Make();
    blur->SetAdvancedParams(2, 2, 0.01f);
    IDirect3DTexture9* before = blur->Render();
    ASSERT_NE(before, nullptr);
    rsm->NotifyLostDevice();
    // Starting the log after the loss leaves only the textures made by the next Render in the
    // count.
    StartLog();
    IDirect3DTexture9* after = blur->Render();
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(Only(TakeLog(), "CreateTexture(").size(), 2u) << "both targets are made again";
    EXPECT_TRUE(blur->IsValid());
}

// With coverage the result is kept from frame to frame; the passes before it
// share the two ping-pong targets whatever their count, and from three passes
// on one more target keeps the result.
TEST_F(Blur, CoverageKeepsTheResultInAtMostOneMoreTargetForAnyPassCount)
{
    for (int steps : {1, 2, 3, 5, 8}) {
        // The log starts before Make, so targets are counted whether the constructor or a Render
        // creates them.
        StartLog();
        Make();
        blur->SetAdvancedParams(steps, 4, 0.01f);
        IDirect3DTexture9* result = nullptr;
        // Three frames show that the targets are reused, since a target made anew per frame would
        // raise the count.
        for (int frame = 0; frame < 3; ++frame) {
            blur->SetSourceCoverage({{2, 2, 5, 5}});
            result = blur->Render();
            ASSERT_NE(result, nullptr) << steps;
        }
        EXPECT_EQ(Only(TakeLog(), "CreateTexture(").size(), steps < 3 ? 2u : 3u) << steps << " steps";
        // With one or two passes the result stays in the last pass's ping-pong target, 0 or 1.
        // From three passes on, that target would be drawn over by the next frame's earlier
        // passes, so the result has a place of its own.
        EXPECT_EQ(result, blur->GetTarget(steps < 3 ? steps - 1 : CRandomBlur::kKeptResult)) << steps;
        // Coverage counts for a single Render. This one has none, so three passes end in target 0
        // again and not in the kept result.
        EXPECT_EQ(blur->Render(), blur->GetTarget((steps + 1) % 2)) << steps << ": without coverage as before";
    }
}

TEST_F(Blur, CoverageRedrawsOnlyWhatChangesReachUntilSomethingElseChanges)
{
    Make();
    // It has the size and format of the first source, so switching to it changes nothing but which
    // texture is read.
    IDirect3DTexture9* other = nullptr;
    ASSERT_EQ(device->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other,
                                    nullptr),
              D3D_OK);
    blur->SetAdvancedParams(3, 4, 0.01f);
    // Renders with one small changed spot; answers whether every pass drew
    // the whole 32 x 16 target.
    auto rendersWhole = [&] {
        // The coverage has to be given again before each Render, or the Render counts as one
        // without coverage.
        blur->SetSourceCoverage({{14, 6, 16, 8}});
        EXPECT_NE(blur->Render(), nullptr);
        const auto& regions = blur->GetDrawnRegions();
        // Without this check an empty list would pass as whole, because the loop below would have
        // nothing to reject.
        EXPECT_EQ(regions.size(), 3u);
        bool whole = true;
        for (const auto& pass : regions)
            whole = whole && pass.size() == 1 && pass[0].left == 0 && pass[0].top == 0 && pass[0].right == 32 &&
                    pass[0].bottom == 16;
        return whole;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool whole;
    };
    // The cases build on each other: the 0.02 displacement stays in force when the copy count
    // changes. The temporary blur is destroyed at once, but its constructor has refilled the
    // shared offsets, so the kept result no longer matches them.
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"the displacement", [&] { blur->SetAdvancedParams(3, 4, 0.02f); }, true},
        {"the copies", [&] { blur->SetAdvancedParams(3, 3, 0.02f); }, true},
        {"the modulate factor", [&] { blur->SetModulateFactor(0.5f); }, true},
        {"a filter", [&] { rsm->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); }, true},
        {"the source", [&] { blur->SetSourceTexture(other); }, true},
        {"back to the source", [&] { blur->SetSourceTexture(source); }, true},
        {"a lost device", [&] { rsm->NotifyLostDevice(); }, true},
        {"a Render without coverage", [&] { blur->Render(); }, true},
        {"another blur's offsets", [&] { CRandomBlur another(device, source, 0, 0, false); }, true},
        {"nothing again", [] {}, false},
    };
    for (const Case& c : cases) {
        // This first Render brings the kept result up to date and its answer is ignored. Only the
        // Render after the change tells whether that change made the kept result unusable.
        rendersWhole();
        c.change();
        EXPECT_EQ(rendersWhole(), c.whole) << c.what;
    }
    // The spot grown pass by pass, inside the target, the result in the
    // last pass's own target.
    const auto& regions = blur->GetDrawnRegions();
    ASSERT_EQ(regions.size(), 3u);
    for (size_t pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(regions[pass].size(), 1u);
        const RECT& r = regions[pass][0];
        // The spot covers 14 to 16 across and 6 to 8 down. Even the first pass must reach beyond
        // it on all four sides, because its copies are displaced.
        EXPECT_TRUE(r.left < 14 && r.top < 6 && r.right > 16 && r.bottom > 8) << pass;
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 32 && r.bottom <= 16) << pass;
        if (pass > 0) {
            // A pass's copies need not lie on both sides of a pixel.
            const RECT& before = regions[pass - 1][0];
            EXPECT_TRUE(r.left <= before.left && r.top <= before.top && r.right >= before.right &&
                        r.bottom >= before.bottom && (r.left < before.left || r.right > before.right))
                << pass << ": each pass reaches further";
        }
    }
    // An empty list is still coverage and says that nothing changed. The answer remains the kept
    // result, unlike a Render for which no coverage was set.
    blur->SetSourceCoverage({});
    EXPECT_EQ(blur->Render(), blur->GetTarget(CRandomBlur::kKeptResult));
    other->Release();
}

// This frame's and last frame's rectangles come together before the passes
// grow them: only rectangles alike in all four sides are one.
TEST_F(Blur, EveryCoverageRectangleIsRedrawnThoughSeveralShareACorner)
{
    struct Case {
        const char* what;
        std::vector<RECT> coverage;
    };
    // In the first case, comparing only left and top would keep the 2 x 2 rectangle and lose the
    // 16 x 8 one. The wide and tall pair share a corner while neither contains the other, so
    // keeping just one of them loses pixels too.
    const Case cases[] = {
        {"a small one, then a large one at its corner", {{4, 4, 6, 6}, {4, 4, 20, 12}}},
        {"a wide one, then a tall one", {{4, 4, 20, 6}, {4, 4, 6, 12}}},
        {"the same twice", {{9, 3, 20, 12}, {9, 3, 20, 12}}},
    };
    for (const Case& c : cases) {
        Make();
        // The small displacement keeps the regions close to the coverage, so a missing rectangle
        // is not hidden by the growth of its neighbour.
        blur->SetAdvancedParams(2, 4, 0.001f);
        for (int frame = 0; frame < 2; ++frame) {  // the first draws whole
            // Both frames give the same list, so the second Render joins two identical sets and
            // has real duplicates to remove.
            blur->SetSourceCoverage(c.coverage);
            ASSERT_NE(blur->Render(), nullptr) << c.what;
        }
        // The first pass is checked because its regions have grown least and would show a lost
        // rectangle most clearly.
        const std::vector<RECT>& drawn = blur->GetDrawnRegions().front();
        int missed = 0;
        for (const RECT& r : c.coverage)
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x)
                    missed += std::none_of(drawn.begin(), drawn.end(), [&](const RECT& d) {
                        return x >= d.left && x < d.right && y >= d.top && y < d.bottom;
                    });
        EXPECT_EQ(missed, 0) << c.what;
        long area = 0;
        for (const RECT& d : drawn)
            area += long(d.right - d.left) * long(d.bottom - d.top);
        EXPECT_LT(area, 32L * 16L) << c.what << ": drew the whole target, which shows nothing";
    }
}

// The redrawn regions: no pixel of the input lost, none drawn twice, and
// shapes that are not boxes (a slanted chain) not grown into their box.
TEST(CoverageRects, MergingKeepsEveryPixelOnceAndDoesNotFillInShapes)
{
    constexpr int kField = 200;
    struct Case {
        const char* what;
        std::vector<RECT> rects;
        size_t most;       // rectangles at most after merging
        long mostExtra;    // pixels added at most
    };
    std::vector<RECT> chain, scattered, strips;
    // Ten squares of 20 pixels step by 15, so neighbours overlap by 5 x 5. They cover 10 * 400 - 9
    // * 25 = 3775 pixels, while the box around them has 155 * 155 = 24025, hence the 20250 that
    // filling it would add.
    for (int i = 0; i < 10; ++i)
        chain.push_back({LONG(i * 15), LONG(i * 15), LONG(i * 15 + 20), LONG(i * 15 + 20)});
    // The strips touch without overlapping: 190 to 199, then 181 to 190, down to 19 to 28.
    // Together they fill one box exactly, but each new strip lies to the left of the one before.
    for (int i = 0; i < 20; ++i)
        strips.push_back({LONG(190 - i * 9), 10, LONG(199 - i * 9), 30});
    srand(7);
    for (int i = 0; i < 30; ++i) {
        // Starts are at most 179 and sizes run from 1 to 20, so no rectangle is empty and none
        // goes beyond 199, inside the field.
        const LONG x = rand() % 180, y = rand() % 180;
        scattered.push_back({x, y, x + 1 + rand() % 20, y + 1 + rand() % 20});
    }
    // In the case of the later round, the first box joined with the second would cover 10000
    // pixels for 7500 used. The second and third fill 100 x 50 exactly, and the first then joins
    // that box without waste. The cross may be cut into up to five pieces, since its box would add
    // the four corners.
    const Case cases[] = {
        {"apart", {{0, 0, 10, 10}, {100, 100, 120, 110}}, 2, 0},
        {"the same twice", {{5, 5, 50, 60}, {5, 5, 50, 60}}, 1, 0},
        {"one inside the other", {{10, 10, 90, 90}, {20, 30, 40, 50}}, 1, 0},
        {"empty ones dropped", {{10, 10, 10, 50}, {30, 30, 20, 40}}, 0, 0},
        {"side by side", {{0, 0, 50, 40}, {50, 0, 90, 40}}, 1, 0},
        {"a cross", {{0, 80, 200, 120}, {80, 0, 120, 200}}, 5, 0},
        {"a slanted chain", chain, 30, 10000},  // its bounding box adds 20250
        {"twenty strips side by side, right to left", strips, 1, 0},
        // The first wastes too much with either of the others until they
        // are one box: only a later round can take that in.
        {"one grown in a round taken in the next",
         {{0, 0, 100, 50}, {100, 0, 200, 25}, {100, 25, 200, 50}}, 1, 0},
        {"scattered", scattered, 60, 30L * 2048},
    };
    for (const Case& c : cases) {
        // The input grid only marks covered pixels, as the given rectangles may overlap. The
        // output grid counts, so that a pixel covered twice can be seen.
        std::vector<int> input(kField * kField, 0), output(kField * kField, 0);
        for (const RECT& r : c.rects)
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x)
                    input[size_t(y * kField + x)] = 1;
        std::vector<RECT> merged = c.rects;
        // Merging works in place, so it runs on a copy and the case keeps its input.
        MergeCoverageRects(merged);
        for (const RECT& r : merged) {
            EXPECT_TRUE(r.left < r.right && r.top < r.bottom) << c.what;
            // Clamping to the field keeps the index within the grid even if merging gives a
            // rectangle that sticks out.
            for (LONG y = std::max(r.top, LONG(0)); y < std::min(r.bottom, LONG(kField)); ++y)
                for (LONG x = std::max(r.left, LONG(0)); x < std::min(r.right, LONG(kField)); ++x)
                    ++output[size_t(y * kField + x)];
        }
        long lost = 0, twice = 0, extra = 0;
        // A pixel is lost if it was covered only before merging, and extra if it is covered only
        // afterwards. Extra pixels are allowed up to the case's limit, lost or doubled ones are
        // not.
        for (size_t i = 0; i < input.size(); ++i) {
            lost += input[i] && !output[i];
            twice += output[i] > 1;
            extra += output[i] && !input[i];
        }
        EXPECT_EQ(lost, 0) << c.what;
        EXPECT_EQ(twice, 0) << c.what;
        EXPECT_LE(extra, c.mostExtra) << c.what;
        EXPECT_LE(merged.size(), c.most) << c.what;
    }
}

// Merging and cutting keep their work lists from call to call: an answer
// must not depend on what was asked before, larger or smaller.
TEST(CoverageRects, AnswersDoNotDependOnEarlierCalls)
{
    // The seed is an argument, so each list depends only on its own seed and count and not on
    // which lists were made before it.
    const auto scattered = [](unsigned seed, int count) {
        std::vector<RECT> rects;
        srand(seed);
        for (int i = 0; i < count; ++i) {
            const LONG x = rand() % 300, y = rand() % 300;
            rects.push_back({x, y, x + 1 + rand() % 60, y + 1 + rand() % 60});
        }
        return rects;
    };
    // The order counts as well as the sides: the same rectangles in another order are a different
    // answer.
    const auto same = [](const std::vector<RECT>& a, const std::vector<RECT>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& p, const RECT& q) {
                   return p.left == q.left && p.top == q.top && p.right == q.right && p.bottom == q.bottom;
               });
    };
    // With 120 and 90 rectangles these are larger than any case's lists of at most 40 and 30, so
    // work lists left over from them would be longer than the next call needs.
    const std::vector<RECT> large = scattered(11, 120), other = scattered(12, 90);
    struct Case {
        const char* what;
        std::vector<RECT> a, b;
    };
    const Case cases[] = {
        {"one", {{0, 0, 10, 10}}, {}},
        {"two that merge", {{0, 0, 50, 40}, {50, 0, 90, 40}}, {{20, 10, 30, 20}}},
        {"a few scattered", scattered(3, 8), scattered(4, 5)},
        {"many scattered", scattered(5, 40), scattered(6, 30)},
    };
    for (const Case& c : cases) {
        // The first answers are taken before the large calls. On later rounds of the loop they
        // themselves follow the large calls of the round before.
        std::vector<RECT> merged = c.a;
        MergeCoverageRects(merged);
        const std::vector<RECT> cut = SubtractRects(c.a, c.b);
        std::vector<RECT> big = large;  // grown lists, then asked again
        MergeCoverageRects(big);
        SubtractRects(large, other);
        // The second merge starts again from the case's input, since the first copy already holds
        // merged rectangles.
        std::vector<RECT> again = c.a;
        MergeCoverageRects(again);
        EXPECT_TRUE(same(again, merged)) << c.what;
        EXPECT_TRUE(same(SubtractRects(c.a, c.b), cut)) << c.what;
    }
}

// The pixels of a in b, and of a outside b, each once, whatever overlaps
// within either set.
TEST(CoverageRects, IntersectionAndDifferenceHoldExactlyTheirPixelsOnce)
{
    constexpr int kField = 100;
    std::vector<RECT> a, b;
    srand(5);
    for (int i = 0; i < 12; ++i) {  // inside the field
        // Starts of at most 69 and sizes of at most 30 keep the right and bottom sides within 99.
        // The counting below writes to the grid without clamping and relies on that.
        const LONG x = rand() % 70, y = rand() % 70;
        a.push_back({x, y, x + 1 + rand() % 30, y + 1 + rand() % 30});
        const LONG u = rand() % 70, v = rand() % 70;
        b.push_back({u, v, u + 1 + rand() % 30, v + 1 + rand() % 30});
    }
    struct Case {
        const char* what;
        std::vector<RECT> a, b;
    };
    // In the case with overlaps, the two squares of the first set share 20 x 20 pixels, and the
    // second set's shorter bar lies wholly inside the longer one. Pixels covered twice on the way
    // in must still come out once.
    const Case cases[] = {
        {"apart", {{0, 0, 10, 10}}, {{50, 50, 60, 60}}},
        {"one inside the other", {{10, 10, 90, 90}}, {{20, 30, 40, 50}}},
        {"the same", {{5, 5, 50, 60}}, {{5, 5, 50, 60}}},
        {"overlaps within each set", {{0, 0, 40, 40}, {20, 20, 60, 60}}, {{30, 0, 35, 99}, {30, 10, 35, 90}}},
        {"nothing to take away", {{3, 4, 30, 40}}, {}},
        {"empty ones", {{10, 10, 10, 50}}, {{0, 0, 5, 5}}},
        {"scattered", a, b},
    };
    // Counts how many rectangles cover each pixel, so the same helper serves the inputs, where
    // overlap is allowed, and the answers, where it is not.
    auto count = [&](const std::vector<RECT>& rects) {
        std::vector<int> field(kField * kField, 0);
        for (const RECT& r : rects)
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x)
                    ++field[size_t(y * kField + x)];
        return field;
    };
    for (const Case& c : cases) {
        const std::vector<int> inA = count(c.a), inB = count(c.b);
        const std::vector<int> both = count(IntersectRects(c.a, c.b)), rest = count(SubtractRects(c.a, c.b));
        long wrong = 0;
        for (size_t i = 0; i < inA.size(); ++i) {
            // The count must be exactly 1 or 0. A pixel covered twice in the answer gives 2 and is
            // wrong even though it belongs there.
            wrong += both[i] != int(inA[i] > 0 && inB[i] > 0);
            // The two answers split the first set between them: a pixel of it lies in the
            // intersection or in the difference, and not in both.
            wrong += rest[i] != int(inA[i] > 0 && inB[i] == 0);
        }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

}  // namespace
