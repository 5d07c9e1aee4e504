// The glow on the null backend: the glowing rectangle and its margins, the
// stretched projection, how many copies are added, the switched-off blur,
// nothing glowing on screen, occluders left out where they cannot reach,
// and flags, materials and device state as found.
#include "Nature/Glow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Graphics/BlurRender.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/SceneFixture.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/StateLedger.h"

namespace {

// A glow is rendered over a small scene on the null device, and the tests inspect the logged
// device calls, the covered rectangle, the blur's settings and what is left behind. SetUp loads
// the scene, applies the camera, initialises the glow, binds it to the tuning values and opens the
// frame, in that order. A test then adds glowing objects or occluders, adjusts settings and calls
// Render. Settings go through this helper, which stores the value and then notifies, so that the
// bound glow learns of the change.
void Set(TuningControl& tuning, const std::string& name, float value)
{
    *tuning.GetValuePtr(name) = value;
    tuning.Notify(name);
}

class GlowTest : public scene_fixture::SceneTest {
protected:
    // The camera looks down from height 20. Fence, at height 5, lies between it and Lamp, while
    // FarAway at x = 500 is out of view. Flame is a child of Lamp, which lets a test see whether
    // flags set on a whole branch are put back.
    void SetUp() override
    {
        SceneTest::SetUp();
        ScenePack::Scene pack;
        scenepack::AddMaterial(&pack, "Stone");
        DownCamera(&pack, "Eye", 0, 0, 20);
        QuadNode(&pack, "Lamp", 2, 1, 0, 1);
        QuadNode(&pack, "Flame", 0, 0, 0.5f, 0.5f, "Lamp");
        QuadNode(&pack, "Fence", 0, 0, 5, 3);
        QuadNode(&pack, "FarAway", 500, 0, 0, 1);
        QuadNode(&pack, "Corner", -8, -8, 0, 1);  // in view, far from the lamp
        LoadPack("Glow.sss", pack);
        scene->Update();
        camera = scene->GetCamera("Eye");
        ASSERT_NE(camera, nullptr);
        // Render works from the device's current view and projection, so the camera has to be
        // applied before any test renders.
        camera->Apply(device);
        glow = std::make_unique<Glow>();
        ASSERT_EQ(glow->Init(device, 32, 32, 16), S_OK);
        glow->BindSettings(tuning, "Glow");
        device->BeginScene();
    }
    // The frame opened in SetUp is closed first, and the glow goes before the base fixture
    // releases its own objects.
    void ReleaseTestObjects() override
    {
        device->EndScene();
        glow.reset();
        SceneTest::ReleaseTestObjects();
    }
    GeomObject* Node(const char* name) { return scene->GetGeomObject(name); }
    // The quads added onto the frame (the blur itself is switched off).
    size_t CompositeDraws()
    {
        // With the blur off, the quads left in the log are those that add the picture to the
        // frame.
        Set(tuning, "Glow.TotalBlur", 0);
        StartLog();
        glow->Render();
        return Only(TakeLog(), "DrawPrimitiveUP(").size();
    }

    // Declared before the glow, so it is destroyed after the glow that is bound to it.
    TuningControl tuning;
    Camera* camera = nullptr;
    std::unique_ptr<Glow> glow;
};

TEST_F(GlowTest, TheTargetCoversTheGlowingRectangleWithItsMargins)
{
    glow->AddObject(Node("Lamp"));
    glow->AddObject(nullptr);  // skipped
    float x0, y0, x1, y1;
    Node("Lamp")->GetScreenRect(*camera, x0, y0, x1, y1);
    ASSERT_LT(x0, x1);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    const float w = float(vp.Width), h = float(vp.Height);
    // Only left and bottom are changed; top and right keep their default of 0.1, which shows that
    // the four margins are separate.
    Set(tuning, "Glow.ViewportExtents.Left", 0.05f);
    Set(tuning, "Glow.ViewportExtents.Bottom", 0.2f);
    D3DXMATRIX inside;
    // The callback runs during Render, while the stretched projection is set, and copies it for
    // the corner checks below.
    glow->AddAfterObjectsCallback([&] { inside = *static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)); });
    // Taken as a copy, because Render changes the matrix behind the pointer.
    const D3DXMATRIX projection = *static_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION));
    glow->Render();
    float uMin, vMin, uMax, vMax;
    glow->GetLastRect(&uMin, &vMin, &uMax, &vMax);
    // The pixel rectangle is divided by the viewport size and then widened. A left edge at half
    // the width gives 0.5 - 0.05 = 0.45. Since v grows downwards, the top margin is subtracted and
    // the bottom one added.
    EXPECT_FLOAT_EQ(uMin, x0 / w - 0.05f);
    EXPECT_FLOAT_EQ(vMin, y0 / h - 0.1f);
    EXPECT_FLOAT_EQ(uMax, x1 / w + 0.1f);
    EXPECT_FLOAT_EQ(vMax, y1 / h + 0.2f);
    // Inside the target the rectangle's edges are the clip space's edges.
    struct Case {
        float u, v, x, y;
    };
    // Top left, bottom right and centre are enough to fix both the scale and the offset of the
    // stretch.
    const Case corners[] = {{uMin, vMin, -1, 1}, {uMax, vMax, 1, -1}, {(uMin + uMax) / 2, (vMin + vMax) / 2, 0, 0}};
    D3DXMATRIX undo;
    D3DXMatrixInverse(&undo, nullptr, &projection);
    for (const Case& c : corners) {
        // A view-space point that the frame's projection puts at (u, v).
        D3DXVECTOR4 clip(2 * c.u - 1, 1 - 2 * c.v, 0.5f, 1), view, stretched;
        // Maps (0, 0) to clip (-1, 1) and (1, 1) to (1, -1). The depth 0.5 is just a value inside
        // the clip range.
        D3DXVec4Transform(&view, &clip, &undo);
        // The view-space point keeps its own w, as these transforms do not divide; the single
        // division by w follows in the checks.
        D3DXVec4Transform(&stretched, &view, &inside);
        EXPECT_NEAR(stretched.x / stretched.w, c.x, 1e-4f) << c.u;
        EXPECT_NEAR(stretched.y / stretched.w, c.y, 1e-4f) << c.v;
    }
    EXPECT_EQ(memcmp(rsm->GetTransformPtr(D3DTS_PROJECTION), &projection, sizeof projection), 0)
        << "the frame's projection is back";
}

TEST_F(GlowTest, WithoutTheOptimisationTheTargetIsTheViewport)
{
    glow->AddObject(Node("Lamp"));
    Set(tuning, "Glow.UseTextureSpaceOptimization", 0);
    glow->Render();
    float r[4];
    glow->GetLastRect(&r[0], &r[1], &r[2], &r[3]);
    // With the optimisation off the rectangle is exactly the viewport, although the margins still
    // have their defaults.
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, 1, 1})) << "margins ignored";
    Set(tuning, "Glow.UseTextureSpaceOptimization", 1);
    // A new glow starts with no objects, unlike the one that already holds Lamp, and has to be
    // initialised and bound again.
    glow = std::make_unique<Glow>();
    ASSERT_EQ(glow->Init(device, 32, 32, 16), S_OK);
    glow->BindSettings(tuning, "Glow");
    glow->Render();  // nothing glows: the whole viewport with its margins
    glow->GetLastRect(&r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{-0.1f, -0.1f, 1.1f, 1.1f}));
}

TEST_F(GlowTest, TheBlurredPictureIsAddedNumAddsTimes)
{
    glow->AddObject(Node("Lamp"));
    struct Case {
        float numAdds;
        float drawSource;
        size_t quads;
    };
    // The count is NumAdds, with negatives taken as none, plus one for the source: 3 adds with the
    // source give 4 quads, -1 without it gives 0.
    const Case cases[] = {{2, 0, 2}, {0, 0, 0}, {-1, 0, 0}, {3, 1, 4}, {0, 1, 1}};
    for (const Case& c : cases) {
        Set(tuning, "Glow.NumAdds", c.numAdds);
        Set(tuning, "Glow.DrawSource", c.drawSource);
        EXPECT_EQ(CompositeDraws(), c.quads) << c.numAdds << " adds, source " << c.drawSource;
    }
    EXPECT_EQ(glow->GetBlurredTexture(), glow->GetTarget().GetTexture()) << "a switched-off blur gives the sharp target";
}

TEST_F(GlowTest, TheTuningValuesReachTheBlur)
{
    glow->AddObject(Node("Lamp"));
    // In simple mode TotalBlur alone decides both the number of steps and the displacement.
    Set(tuning, "Glow.UseAdvancedSettings", 0);
    Set(tuning, "Glow.TotalBlur", 15.7f);
    glow->Render();
    EXPECT_EQ(glow->GetBlur()->GetSteps(), 5);
    EXPECT_NEAR(glow->GetBlur()->GetDisplacement(), 0.001001f, 1e-7f);
    EXPECT_NE(glow->GetBlurredTexture(), glow->GetTarget().GetTexture());
    Set(tuning, "Glow.UseAdvancedSettings", 1);
    Set(tuning, "Glow.Disp", 0.0009f);
    // The fraction is cut off, not rounded: 2.9 becomes 2 passes.
    Set(tuning, "Glow.IterNum", 2.9f);
    Set(tuning, "Glow.StepNum", 8);
    Set(tuning, "Glow.ModulateFactor", 0.5f);
    glow->Render();
    // The names cross over here: IterNum sets the blur's steps, and StepNum sets its iterations.
    EXPECT_EQ(glow->GetBlur()->GetSteps(), 2) << "IterNum is the pass count";
    EXPECT_EQ(glow->GetBlur()->GetIterations(), 8);
    EXPECT_FLOAT_EQ(glow->GetBlur()->GetModulateFactor(), 0.5f);
    EXPECT_EQ(glow->GetBlurredTexture(), glow->GetBlur()->GetTarget(1));
}

TEST_F(GlowTest, NothingGlowingOnScreenSkipsTheFrame)
{
    glow->AddObject(Node("FarAway"));
    // An unusual viewport, so that one reset to the full target would be noticed after the skipped
    // frame.
    D3DVIEWPORT9 vp = {2, 3, 40, 20, 0, 1};
    device->SetViewport(&vp);
    // Logging starts after the viewport is set, so the log holds Render's calls alone.
    StartLog();
    glow->Render();
    const std::vector<std::string> log = TakeLog();
    EXPECT_TRUE(Only(log, "SetRenderTarget(").empty()) << ::testing::PrintToString(log);
    EXPECT_TRUE(Only(log, "DrawPrimitiveUP(").empty());
    D3DVIEWPORT9 after;
    device->GetViewport(&after);
    EXPECT_EQ(after.X, 2u);
    EXPECT_EQ(after.Height, 20u);
}

TEST_F(GlowTest, FlagsAndMaterialsAreAsTheyWere)
{
    GeomObject* lamp = Node("Lamp");
    GeomObject* fence = Node("Fence");
    // The second argument carries the flag on to the children, so Flame is hidden too and must
    // still be hidden afterwards.
    lamp->SetVisible(false, true);  // hidden lamps glow all the same
    glow->AddObject(lamp);
    glow->AddOccluder(fence);
    glow->AddOccluder(nullptr);
    // The pointer is kept to show that the very same material is back on the mesh after drawing.
    Material* fenceMaterial = fence->GetMesh(0)->GetMaterial();
    std::vector<std::string> drawn;
    glow->AddAfterOccludersCallback([&] { drawn.push_back("occluders"); });
    glow->AddAfterObjectsCallback([&] { drawn.push_back("objects"); });
    StartLog();
    glow->Render();
    // Occluders come first because their depth has to be in place before the glowing objects are
    // tested against it.
    EXPECT_EQ(drawn, (std::vector<std::string>{"occluders", "objects"}));
    EXPECT_GE(Only(TakeLog(), "DrawIndexedPrimitive(").size(), 2u) << "the fence and the hidden lamp were drawn";
    EXPECT_FALSE(lamp->IsVisible());
    EXPECT_FALSE(Node("Flame")->IsVisible());
    EXPECT_TRUE(fence->IsVisible());
    EXPECT_EQ(fence->GetMesh(0)->GetMaterial(), fenceMaterial);
    EXPECT_EQ(glow->GetOccluders().size(), 1u) << "only occluders with meshes";
}

// The occluders' depth is drawn under a scissor over the glowing objects'
// pixels: an occluder that cannot reach it is not drawn at all, one that
// can is. Drawn without the scissor, both are (both are in view).
TEST_F(GlowTest, OccludersThatCannotReachTheGlowingPixelsAreNotDrawn)
{
    struct Case {
        const char* occluder;
        size_t drawnInRender;
    };
    // Fence lies over Lamp as the camera sees it; Corner is in view but well away from it.
    const Case cases[] = {{"Fence", 1}, {"Corner", 0}};
    for (const Case& c : cases) {
        // A fresh glow for each case keeps the previous occluder out of the count. It is not bound
        // to tuning values and runs on its defaults.
        Glow g;
        ASSERT_EQ(g.Init(device, 32, 32, 16), S_OK);
        g.AddObject(Node("Lamp"));
        g.AddOccluder(Node(c.occluder));
        StartLog();
        g.Render();
        // One draw is Lamp itself, so Fence gives 2 in all and Corner gives 1.
        EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive(").size(), 1 + c.drawnInRender) << c.occluder;
        StartLog();
        // Called directly there is no scissor to test against, so either occluder is drawn once.
        g.RenderOccluders();
        EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive(").size(), 1u) << c.occluder;
    }
}

TEST_F(GlowTest, RenderLeavesTheDeviceAsItFoundIt)
{
    glow->AddObject(Node("Lamp"));
    glow->AddOccluder(Node("Fence"));
    // Drawing the source as well brings the states of that extra step into the comparison.
    Set(tuning, "Glow.DrawSource", 1);
    rsm->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Direct3D's default culls the other way, so putting back the default instead of the value
    // found would show up as a change.
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    const std::vector<std::string> changed = state_ledger::ChangedBy(device, [&] { glow->Render(); });
    EXPECT_TRUE(changed.empty()) << ::testing::PrintToString(changed);
}

}  // namespace
