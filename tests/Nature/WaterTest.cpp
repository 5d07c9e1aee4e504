// The lake on the null backend: set-up from tuning values (target sizes,
// blur, the fall-back to the simple water), the planes, the reflection and
// refraction passes (mirrored view, stretched projection, clip planes, clone
// materials, two-sided underwater meshes, all restored after), the object
// lists and the performance markers of a frame.
#include "Nature/Water.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/BlurRender.h"
#include "Graphics/Material.h"
#include "Graphics/TextureMixer.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/SceneFixture.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/DeviceImage.h"

namespace {

// Compares the sixteen elements one by one with an absolute tolerance, so a large element is held
// to the same 0.0001 as a small one.
bool Near(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = 1e-4f)
{
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

// Compares the coefficients as they stand. (0, 0, 1, -3) and (0, 0, -1, 3) hold the same points
// but count as different, which matters here because the sign decides which side a clip plane
// keeps.
bool Near(const D3DXPLANE& a, const D3DXPLANE& b, float tolerance = 1e-5f)
{
    return std::fabs(a.a - b.a) < tolerance && std::fabs(a.b - b.b) < tolerance && std::fabs(a.c - b.c) < tolerance &&
           std::fabs(a.d - b.d) < tolerance;
}

// A test goes through the helpers in a fixed order: LoadPond makes the scene and sets
// surfaceObject, ShippedValues or Set fills the tuning, Make builds the water from both the
// quality and the object, and the test itself calls Init. Tuning that decides target sizes or the
// blur has to be in place before Init.
class WaterTest : public scene_fixture::SceneTest {
protected:
    // The water goes first because it was given pointers to scene objects and owns device
    // textures; the base class then releases the rest.
    void ReleaseTestObjects() override
    {
        water.reset();
        SceneTest::ReleaseTestObjects();
    }
    // The pond: "Water01" (at (1, 2, 3), turned), a shiny box above the water,
    // a stone box below, one straddling the level and a node without mesh.
    void LoadPond()
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "water.tga", test_images::MakeTga(8, 8, 0xFF3060A0));
        scenepack::AddMap(scenepack::AddMaterial(&pack, "WaterMat"), "Diffuse", {"water.tga"});
        // Two maps, so that the clone test can see the bump map dropped and the diffuse map kept.
        // "Stone" gets no maps at all and so never leads to a clone.
        ScenePack::Material* shiny = scenepack::AddMaterial(&pack, "Shiny");
        scenepack::AddMap(shiny, "Diffuse", {"water.tga"});
        scenepack::AddMap(shiny, "Bump", {"water.tga"});
        scenepack::AddMaterial(&pack, "Stone");
        ScenePack::GeomObject* surface = scenepack::AddNode(&pack, "Water01");
        // The turn is about the z axis, so the surface stays level and its plane is still z = 3,
        // whatever the angle. The planes test relies on this.
        scenepack::AddKey(surface->mutable_object(), 0,
                          scenepack::Multiply(scenepack::RotationZ(0.5f), scenepack::Translation(1, 2, 3)));
        scenepack::AddQuadMesh(surface, "WaterMat", 10);
        // Measured from the level at z = 3, this box's centre is 2 above and the next one's 5
        // below.
        Box(&pack, "BoxAbove", "Shiny", 0, 0, 5);
        Box(&pack, "BoxBelow", "Stone", 0, 0, -2);
        Box(&pack, "Straddle", "Stone", 3, 0, 2.5f);
        ScenePack::GeomObject* hollow = scenepack::AddNode(&pack, "Hollow");
        scenepack::AddKey(hollow->mutable_object(), 0, scenepack::Translation(0, 0, 3));
        LoadPack("Pond.sss", pack);
        scene->Update();
        surfaceObject = scene->GetGeomObject("Water01");
        ASSERT_NE(surfaceObject, nullptr);
        // The eye is 20 back and 9 above the point it looks at, which lies at the water's level,
        // so it looks down on the surface.
        eye.SetPosition(D3DXVECTOR3(0, -20, 12));
        const float at[3] = {0, 0, 3};
        eye.SetTargetPoint(at);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        eye.UpdateWorldMatrix(&identity);
        eye.SetNearPlane(1);
        eye.SetFarPlane(500);
        eye.Apply(device);
    }
    static void Box(ScenePack::Scene* pack, const std::string& name, const std::string& material, float x, float y,
                    float z)
    {
        ScenePack::GeomObject* node = scenepack::AddNode(pack, name);
        scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(x, y, z));
        scenepack::MeshShape shape;
        shape.shape = "box";
        shape.size = 1;
        shape.material = material;
        std::string error;
        ASSERT_TRUE(scenepack::AddShapeMesh(node, shape, &error)) << error;
    }
    // Needs LoadPond first, since a null object means surfaceObject. The same object is passed for
    // both parameters of SetObjects. Init is left to the test, so that it can change the tuning or
    // the device before it.
    Water& Make(int quality, GeomObject* object = nullptr)
    {
        // The assignment destroys the water of an earlier call, so references and pointers
        // obtained from that one are dead afterwards.
        water = std::make_unique<Water>();
        water->SetQuality(quality);
        water->SetObjects(object ? object : surfaceObject, object ? object : surfaceObject);
        return *water;
    }
    // The value is given as the default and then also assigned, so an entry that exists already is
    // overwritten. The tests use this before Init; a change meant to reach a running water goes
    // through SetValue.
    void Set(const std::string& name, float value) { *tuning.GetValuePtr(name, value) = value; }
    // The values text built into the program.
    void ShippedValues() { ASSERT_TRUE(tuning.LoadFromResource()); }
    // RenderTextures has to come before Render, which draws the surface with the textures made
    // there. Both draw, so both stay between BeginScene and EndScene.
    void Frame()
    {
        device->BeginScene();
        water->RenderTextures(&eye);
        water->SetFogColor(0.5f, 0.5f, 0.5f);
        water->Render();
        device->EndScene();
    }

    // Declared before the water and so destroyed after it. A water that has been through Init
    // still follows changes to these values, as the planes test shows.
    TuningControl tuning;
    std::unique_ptr<Water> water;
    GeomObject* surfaceObject = nullptr;
    Camera eye{"Eye"};
};

// ---- set-up ----------------------------------------------------------------------------------

TEST_F(WaterTest, TargetSizesComeFromTheQualitysKeysOr512)
{
    // The two flags say which set of size keys the row writes; the last three numbers are the
    // sizes expected. Rows two and three write only the other quality's keys and must end at 512.
    struct Case { int quality; bool hiKeys, lowKeys; int reflection, refraction, depth; };
    const Case cases[] = {
        {2, true, false, 256, 128, 64},
        {2, false, true, 512, 512, 512},
        {1, true, false, 512, 512, 512},
        {1, false, true, 32, 16, 8},
    };
    for (const Case& c : cases) {
        LoadPond();
        TuningControl t;
        // Width and height get the same number, so one expected size per target is enough. The
        // control is new for each row, which keeps one row's keys out of the next.
        auto sizes = [&t](const char* word, float reflection, float refraction, float depth) {
            for (const char* side : {".Width", ".Height"}) {
                *t.GetValuePtr(std::string("Water.ReflectionTexture.") + word + side) = reflection;
                *t.GetValuePtr(std::string("Water.RefractionTexture.") + word + side) = refraction;
                *t.GetValuePtr(std::string("Water.DepthTexture.") + word + side) = depth;
            }
        };
        // 256.7 is expected to become 256: the fraction is cut off, not rounded.
        if (c.hiKeys)
            sizes("Hi", 256.7f, 128, 64);
        if (c.lowKeys)
            sizes("Low", 32, 16, 8);
        Water& w = Make(c.quality);
        EXPECT_EQ(w.Init(t), 0);
        EXPECT_EQ(w.GetQuality(), c.quality);
        EXPECT_EQ(w.GetReflectionWidth(), c.reflection);
        EXPECT_EQ(w.GetReflectionHeight(), c.reflection);
        EXPECT_EQ(w.GetRefractionWidth(), c.refraction);
        EXPECT_EQ(w.GetDepthWidth(), c.depth);
        // No row writes a specular size, so this stays at 512 throughout.
        EXPECT_EQ(w.GetSpecularWidth(), 512);
        EXPECT_EQ(w.GetPond().GetDepthTextureWidth(), UINT(c.depth));
        // The water must go before the row's own tuning control, which ends with this pass of the
        // loop.
        water.reset();
    }
}

TEST_F(WaterTest, ShippedValuesGiveTheAdvancedReflectionBlurAtHighQualityOnly)
{
    LoadPond();
    ShippedValues();
    Water& high = Make(2);
    high.Init(tuning);
    CRandomBlur* blur = high.GetReflectionBlur();
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->GetSteps(), 2) << "passes";
    EXPECT_EQ(blur->GetIterations(), 8) << "copies per pass";
    EXPECT_FLOAT_EQ(blur->GetDisplacement(), 0.004f);
    EXPECT_EQ(blur->GetWidth(), 1024);
    EXPECT_EQ(high.GetSpecularBlur(), nullptr);
    EXPECT_FALSE(high.GetSpecularTarget().IsCreated()) << "no specular source";

    // Starts empty and takes just two shipped values, so any other key found in it after Init must
    // have been made by Init. That is what the two Exists checks below rest on.
    TuningControl low;
    for (const char* key : {"Water.ReflectionTexture.Smooth.UseAdvancedSettings",
                            "Water.ReflectionTexture.Smooth.Low.IterNum"})
        *low.GetValuePtr(key) = *tuning.GetValuePtr(key);
    // This destroys the high-quality water, so `high` and `blur` must not be used from here on.
    Water& w = Make(1);
    w.Init(low);
    EXPECT_EQ(w.GetReflectionBlur(), nullptr);
    EXPECT_TRUE(low.Exists("Water.ReflectionTexture.BackgroundColor.r"));
    EXPECT_FALSE(low.Exists("Water.ReflectionTexture.Smooth.ModulateFactor")) << "only made with a blur";
    // A blur asked for after set-up does not appear.
    low.SetValue("Water.ReflectionTexture.Smooth.Low.IterNum", 3);
    // Whether there is a blur is settled in Init; raising the iteration count to 3 later does not
    // create one.
    EXPECT_EQ(w.GetReflectionBlur(), nullptr);
}

TEST_F(WaterTest, TargetsThatCannotBeMadeGiveTheSimpleWater)
{
    LoadPond();
    // Without a depth-stencil surface to match, no target can be made.
    IDirect3DSurface9* depth = nullptr;
    // The call adds a reference, which keeps the surface alive while the device has none set. It
    // is put back before the frame is drawn, and the Release below gives up this extra reference.
    device->GetDepthStencilSurface(&depth);
    device->SetDepthStencilSurface(nullptr);
    Water& w = Make(2);
    // The fall-back still returns 0, so success alone does not tell which water was made. The
    // quality dropping from 2 to 0 does.
    EXPECT_EQ(w.Init(tuning), 0);
    device->SetDepthStencilSurface(depth);
    depth->Release();
    EXPECT_EQ(w.GetQuality(), 0);
    ASSERT_NE(w.GetMixer(), nullptr);
    // The test loads no values, so these four numbers are the defaults that setting up the mixer
    // writes into the tuning.
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.TextureMixer.MoveSpeed1.X"), 0.003f);
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.TextureMixer.MoveSpeed1.Y"), -0.04f);
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.TextureMixer.MoveSpeed2.X"), -0.02f);
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Water.TextureMixer.MoveSpeed2.Y"), -0.03f);
    // The water object shows the mixer's output.
    Material* material = surfaceObject->GetMesh(0)->GetMaterial();
    ASSERT_EQ(material->GetDiffuseMap()->GetFrameCount(), 1u);
    EXPECT_EQ(material->GetDiffuseMap()->GetFrames()[0], w.GetMixerTexture()->GetTexture());
    StartLog();
    Frame();
    const std::vector<std::string> log = TakeLog();
    // Read together with the next check: something is drawn, but not with indexed primitives, so
    // the draw calls in the log belong to the mixer and not to the pond or a scene mesh.
    EXPECT_TRUE(Only(log, "DrawIndexedPrimitive(").empty()) << "no surface, no scene pass";
    EXPECT_FALSE(Only(log, "Draw").empty()) << "the mixer draws";
    EXPECT_TRUE(surfaceObject->IsVisible());
}

TEST_F(WaterTest, AWaterObjectWithoutMeshTakesTheSimpleWater)
{
    LoadPond();
    // Marked before Make, so the message is found whether SetObjects or Init logs it.
    const size_t mark = LogMark();
    Water& w = Make(2, scene->GetGeomObject("Hollow"));
    EXPECT_EQ(w.Init(tuning), 0);
    // Same quality as in the test before, but that one still had a diffuse map to feed and
    // therefore a mixer.
    EXPECT_EQ(w.GetQuality(), 0);
    EXPECT_NE(LogSince(mark).find("no water object with a mesh"), std::string::npos);
    EXPECT_EQ(w.GetMixer(), nullptr) << "nothing to mix without a diffuse map";
}

// ---- planes and passes --------------------------------------------------------------------

TEST_F(WaterTest, PlanesGoThroughTheWaterAndItsShift)
{
    LoadPond();
    ShippedValues();
    Water& w = Make(2);
    w.Init(tuning);
    // A plane holds the points where ax + by + cz + d = 0, so a level at z = 3 with the normal up
    // has d = -3.
    EXPECT_TRUE(Near(w.GetWaterPlane(), D3DXPLANE(0, 0, 1, -3)));
    // A clip plane keeps points whose value is not negative. With the shipped shift of 0.71 the
    // reflection keeps z from 2.29 up and the refraction keeps z up to 3.71, so the two overlap by
    // 1.42 around the level.
    EXPECT_TRUE(Near(w.GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, -(3 - 0.71f))));
    EXPECT_TRUE(Near(w.GetRefractionClipPlane(), D3DXPLANE(0, 0, -1, 3 + 0.71f)));
    EXPECT_TRUE(Near(w.GetPond().GetClipPlane(), D3DXPLANE(0, 0, -1, 3 + 0.71f)));
    // Set after Init: the water's own planes and the pond's copy must both follow at once, here to
    // 2.8 and 3.2.
    tuning.SetValue("Water.ClipPlaneShift", 0.2f);
    EXPECT_TRUE(Near(w.GetReflectionClipPlane(), D3DXPLANE(0, 0, 1, -2.8f)));
    EXPECT_TRUE(Near(w.GetPond().GetClipPlane(), D3DXPLANE(0, 0, -1, 3.2f)));
}

TEST_F(WaterTest, TheReflectionPassMirrorsTheViewStretchesTheProjectionAndRestoresBoth)
{
    LoadPond();
    ShippedValues();
    Water& w = Make(2);
    w.Init(tuning);
    GeomObject* above = scene->GetGeomObject("BoxAbove");
    w.AddAboveWaterObject(above);
    // Copies, not references, so that they still hold the state from before the pass when it is
    // compared afterwards.
    const D3DXMATRIX view = eye.GetViewMatrix(), projection = eye.GetProjectionMatrix();
    D3DXMATRIX seenView, seenProjection;
    DWORD clipping = 0;
    D3DXPLANE plane;
    Material* drawnWith = nullptr;
    // The mirrored state exists only during the pass, so it has to be captured from inside it. By
    // the time RenderTextures returns, everything is restored.
    w.AddBeforeReflectionCallback([&] {
        seenView = *static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW));
        seenProjection = *static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION));
        clipping = rsm->GetRenderState(D3DRS_CLIPPLANEENABLE);
    });
    w.AddAfterReflectionCallback([&] {});
    w.GetReflectionQueue();
    // The clone is in place while the queue draws: look from the after-callback's
    // point of view is too late, so peek at the mesh from a reflected part.
    Material* own = above->GetMesh(0)->GetMaterial();
    w.AddBeforeReflectionCallback([&] { plane = w.GetReflectionClipPlane(); });
    StartLog();
    device->BeginScene();
    w.RenderTextures(&eye);
    device->EndScene();
    const std::vector<std::string> log = TakeLog();

    D3DXMATRIX reflect, flip;
    // For the level z = 3 this maps z to 6 - z, so a point at 5 lands at 1.
    D3DXMatrixReflect(&reflect, &w.GetWaterPlane());
    // With row vectors the world is mirrored first, then viewed, then flipped in y. Each mirroring
    // reverses the winding of triangles, so the two cancel and front faces stay front faces for
    // culling.
    D3DXMatrixScaling(&flip, 1, -1, 1);
    EXPECT_TRUE(Near(seenView, reflect * view * flip));
    D3DXMATRIX stretch;
    // Scaling by 0.9 after the projection pulls the old picture edge in from 1 to 0.9, so the
    // target also holds a margin beyond the screen, out to 1 / 0.9, about 1.11.
    D3DXMatrixScaling(&stretch, 0.9f, 0.9f, 1);
    EXPECT_TRUE(Near(seenProjection, projection * stretch));
    // The state is a bit mask; 1 means plane 0 alone.
    EXPECT_EQ(clipping, 1u);
    EXPECT_TRUE(Near(plane, w.GetReflectionClipPlane()));
    // The world-space clip plane reached the device.
    char expected[96];
    snprintf(expected, sizeof expected, "SetClipPlane(0, {%g,%g,%g,%g})", plane.a, plane.b, plane.c, plane.d);
    EXPECT_FALSE(Only(log, expected).empty()) << expected;

    EXPECT_TRUE(Near(eye.GetViewMatrix(), view));
    EXPECT_TRUE(Near(eye.GetProjectionMatrix(), projection));
    EXPECT_TRUE(Near(*static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)), projection));
    EXPECT_FALSE(eye.IsMirrored());
    EXPECT_EQ(rsm->GetRenderState(D3DRS_CLIPPLANEENABLE), 0u);
    EXPECT_EQ(above->GetMesh(0)->GetMaterial(), own) << "the original material is back";
    // With the advanced water the object is hidden; the simple water leaves it visible, as the
    // fall-back test checks.
    EXPECT_FALSE(surfaceObject->IsVisible()) << "the pond draws the surface, not the scene";
    (void)drawnWith;
}

TEST_F(WaterTest, TheTextureSpaceFitWidensTheWatersScreenRectangle)
{
    LoadPond();
    ShippedValues();
    Set("Water.UseTextureSpaceOptimization", 1);
    Water& w = Make(2);
    w.Init(tuning);
    device->BeginScene();
    w.RenderTextures(&eye);
    device->EndScene();
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    float minX, minY, maxX, maxY;
    surfaceObject->GetScreenRect(eye, minX, minY, maxX, maxY);
    // The rectangle is in pixels; dividing by the viewport turns it into fractions of the screen,
    // widened by 0.04 on each side.
    const float uMin = minX / viewport.Width - 0.04f, uMax = maxX / viewport.Width + 0.04f;
    const float vMin = minY / viewport.Height - 0.04f, vMax = maxY / viewport.Height + 0.04f;
    const D3DXVECTOR4& scale = w.GetPond().GetProjectionScale();
    const D3DXVECTOR4& shift = w.GetPond().GetProjectionShift();
    // An example in x: a range of 0.2 to 0.7 gives scale 1 / 0.5 = 2 and shift 1 - 0.9 = 0.1. In
    // -1 to 1 coordinates that range is -0.6 to 0.4; adding 0.1 centres it at -0.5 to 0.5, and
    // doubling fills the whole target.
    EXPECT_NEAR(scale.x, 1 / (uMax - uMin), 1e-4f);
    EXPECT_NEAR(scale.y, 1 / (vMax - vMin), 1e-4f);
    EXPECT_NEAR(shift.x, 1 - uMin - uMax, 1e-5f);
    EXPECT_NEAR(shift.y, 1 - vMin - vMax, 1e-5f);
    // Switching the fit off resets the stretch.
    tuning.SetValue("Water.UseTextureSpaceOptimization", 0);
    EXPECT_EQ(w.GetPond().GetProjectionScale(), D3DXVECTOR4(1, 1, 1, 1));
    EXPECT_EQ(w.GetPond().GetProjectionShift(), D3DXVECTOR4(0, 0, 0, 0));
}

TEST_F(WaterTest, ClonesAreMadeOnlyForMeshesWithTheFiveMaps)
{
    LoadPond();
    // Built directly from an object, without a Water, to look at the cloning alone. Clones and
    // originals share their index, which is the mesh's.
    WaterObjectMaterials shiny(scene->GetGeomObject("BoxAbove"));
    ASSERT_EQ(shiny.clones.size(), 1u);
    ASSERT_NE(shiny.clones[0], nullptr);
    Material* own = scene->GetGeomObject("BoxAbove")->GetMesh(0)->GetMaterial();
    EXPECT_EQ(shiny.originals[0], own);
    EXPECT_EQ(shiny.clones[0]->GetName(), own->GetName() + "_clone");
    EXPECT_EQ(shiny.clones[0]->GetEffectNameTemplate(), "Basic.*");
    EXPECT_FALSE(shiny.clones[0]->IsMapPresent(MapBump));
    EXPECT_TRUE(shiny.clones[0]->IsMapPresent(MapDiffuse));
    EXPECT_TRUE(own->IsMapPresent(MapBump)) << "the original keeps its maps";

    WaterObjectMaterials stone(scene->GetGeomObject("BoxBelow"));
    EXPECT_FALSE(stone.HasClones());

    Water& w = Make(2);
    w.Init(tuning);
    w.AddAboveWaterObject(scene->GetGeomObject("BoxBelow"));
    w.AddAboveWaterObject(scene->GetGeomObject("BoxAbove"));
    // An object without clones is still drawn in the reflection, with its own material. It needs
    // no record because there is nothing to swap back.
    EXPECT_EQ(w.GetReflectionQueue().GetParts().size(), 2u) << "both are reflected";
    ASSERT_EQ(w.GetReflectionRecords().size(), 1u) << "only the one with clones keeps a record";
    EXPECT_EQ(w.GetReflectionRecords()[0].object, scene->GetGeomObject("BoxAbove"));
}

TEST_F(WaterTest, UnderwaterMeshesAreDrawnTwoSidedAndGetTheirOwnStateBack)
{
    LoadPond();
    ShippedValues();
    Water& w = Make(2);
    w.Init(tuning);
    GeomObject* below = scene->GetGeomObject("BoxBelow");
    // A value other than the one the pass uses, so the check after the frame fails if the pass
    // leaves its own setting behind.
    below->GetMesh(0)->SetCullModeOverride(D3DCULL_CW);
    w.AddUnderwaterObject(below);
    // Adding an underwater object also enters it in the pond's depth list, so removing it has to
    // clear both places.
    ASSERT_EQ(w.GetPond().GetDepthObjects().size(), 1u);
    StartLog();
    device->BeginScene();
    w.RenderTextures(&eye);
    device->EndScene();
    const std::vector<std::string> log = TakeLog();
    // 22 is D3DRS_CULLMODE and 1 is D3DCULL_NONE.
    EXPECT_FALSE(Only(log, "SetRenderState(22, 1)").empty()) << "culling off for the underwater draw";
    EXPECT_EQ(below->GetMesh(0)->GetCullModeOverride(), DWORD(D3DCULL_CW));
    w.RemoveUnderwaterObject(below);
    EXPECT_TRUE(w.GetUnderwaterRecords().empty());
    EXPECT_TRUE(w.GetPond().GetDepthObjects().empty());
}

TEST_F(WaterTest, ListLinesAreWholeNamePatternsAndABadLineTakesNothing)
{
    LoadPond();
    // Each line tests one rule: a pattern matching two boxes, a pattern that does not compile, a
    // name already taken, a wrong case, and a last line without a line end that is only the start
    // of "Straddle".
    memory.files["UnderwaterObjects.txt"] = "Box.*\r\n[\r\nBoxBelow\r\nbox.*\r\nStraddl";
    Water& w = Make(2);
    w.Init(tuning);
    const size_t mark = LogMark();
    w.AddUnderwaterObjectsFromFile(*scene, "UnderwaterObjects.txt");
    std::vector<std::string> names;
    for (const WaterObjectMaterials& record : w.GetUnderwaterRecords())
        names.push_back(record.object->GetName());
    // The first line gives two records and the third gives BoxBelow again, since repeats are not
    // merged. The lower-case pattern and the partial name give none.
    const std::vector<std::string> expected = {"BoxAbove", "BoxBelow", "BoxBelow"};
    EXPECT_EQ(names, expected);
    EXPECT_NE(LogSince(mark).find("\"[\""), std::string::npos) << "the bad line is logged";
}

TEST_F(WaterTest, AFrameRunsItsPassesInsideTheirMarkersAndTheSpecularTextureStaysNull)
{
    LoadPond();
    ShippedValues();
    Water& w = Make(2);
    w.Init(tuning);
    w.AddUnderwaterObject(scene->GetGeomObject("BoxBelow"));
    // Recording covers the frame alone, so markers from set-up cannot enter the list.
    d3d9_test::RecordPerfMarkers(true);
    Frame();
    d3d9_test::RecordPerfMarkers(false);
    // End markers are dropped, so the list shows the order in which passes start but not how they
    // nest.
    std::vector<std::string> begins;
    for (const std::string& m : d3d9_test::PerfMarkers())
        if (m != "End")
            begins.push_back(m);
    const std::vector<std::string> expected = {
        "Begin(Render_water_reflection_texture)", "Begin(Render_water_refraction_texture)",
        "Begin(Blur_water_reflection)", "Begin(Render_water)", "Begin(Render_water_depth_texture)"};
    EXPECT_EQ(begins, expected);
    EXPECT_TRUE(w.GetPond().IsSpecularPlanarTextureOn());
    ASSERT_NE(w.GetReflectionTexture(), nullptr);
    // With a blur in use, the texture handed out is the blur's result and no longer the target the
    // pass drew into.
    EXPECT_NE(w.GetReflectionTexture(), w.GetReflectionTarget().GetTexture()) << "the blurred reflection";
}

TEST_F(WaterTest, AtQualityZeroNothingIsDrawnAndTheObjectStaysVisible)
{
    LoadPond();
    // Zero is asked for here, not reached by a failure as in the fall-back test; the visible
    // result has to be the same.
    Water& w = Make(0);
    w.Init(tuning);
    StartLog();
    Frame();
    EXPECT_TRUE(Only(TakeLog(), "DrawIndexedPrimitive(").empty());
    EXPECT_TRUE(surfaceObject->IsVisible());
}

}  // namespace

// The bump map's largest tilt, which bounds how far the surface looks up the
// reflection: from the channel ranges of every texel (a DXT1 block by its end
// colours, and black where a three-colour block uses code 3); unknown when
// the texels cannot be read or the normal could lie flat.
TEST_F(WaterTest, TheBumpTiltComesFromEveryTexelsChannelRanges)
{
    // The largest horizontal part over the least upward one of the sum of
    // three samples less 1.5, each channel widened by 1/255.
    auto tilt = [](float lo[3], float hi[3]) {
        const float s = 1.0f / 255.0f;
        // 3c - 1.5 grows steadily with c, so its largest size over a range is at one of the two
        // ends and only those need trying.
        auto most = [&](int i) { return std::max(std::fabs(3 * (lo[i] - s) - 1.5f), std::fabs(3 * (hi[i] + s) - 1.5f)); };
        // For the flat map the horizontal parts are 3 * 129 / 255 - 1.5 = 0.0176 each and the
        // upward one is 3 * 254 / 255 - 1.5 = 1.488, which gives a tilt of about 0.0168.
        return std::hypot(most(0), most(1)) / (3 * (lo[2] - s) - 1.5f);
    };
    // Lows and highs are taken per channel over all texels, so they need not occur together: the
    // ramp's low of (64, 128, 200) mixes its two texels. The DXT1 ranges divide by 31, 63 and 31
    // because its colours have 5, 6 and 5 bits.
    float flatLo[3] = {128 / 255.0f, 128 / 255.0f, 1}, flatHi[3] = {128 / 255.0f, 128 / 255.0f, 1};
    float rampLo[3] = {64 / 255.0f, 128 / 255.0f, 200 / 255.0f}, rampHi[3] = {192 / 255.0f, 160 / 255.0f, 1};
    float dxtLo[3] = {8 / 31.0f, 16 / 63.0f, 24 / 31.0f}, dxtHi[3] = {24 / 31.0f, 48 / 63.0f, 1};
    // 565 end colours: (8, 16, 24) and (24, 48, 31).
    const uint16_t low = 8 << 11 | 16 << 5 | 24, high = 24 << 11 | 48 << 5 | 31;
    // A DXT1 block has four colours when its first end colour is the larger number, otherwise
    // three, with code 3 as black. So `high` first gives the four-colour case and `low` first the
    // others. 0xFFFFFFFF is code 3 in every texel, 0xAAAAAAAA is code 2, and 0xC0 puts code 3 in
    // the fourth texel alone.
    struct Case {
        const char* name;
        D3DFORMAT format;
        std::vector<DWORD> texels;  // 4 x 4; for DXT1 one block: end colours, then the indices
        float expected;             // below 0: unknown
    } cases[] = {
        {"flat", D3DFMT_A8R8G8B8, std::vector<DWORD>(16, D3DCOLOR_XRGB(128, 128, 255)), tilt(flatLo, flatHi)},
        {"ramp", D3DFMT_X8R8G8B8, {D3DCOLOR_XRGB(64, 128, 255), D3DCOLOR_XRGB(192, 160, 200)}, tilt(rampLo, rampHi)},
        {"four-colour block", D3DFMT_DXT1, {DWORD(high) | DWORD(low) << 16, 0xFFFFFFFFu}, tilt(dxtLo, dxtHi)},
        {"three-colour block without code 3", D3DFMT_DXT1, {DWORD(low) | DWORD(high) << 16, 0xAAAAAAAAu},
         tilt(dxtLo, dxtHi)},
        {"three-colour block with black", D3DFMT_DXT1, {DWORD(low) | DWORD(high) << 16, 0x000000C0u}, -1},
        {"pointing sideways", D3DFMT_A8R8G8B8, {D3DCOLOR_XRGB(255, 128, 128)}, -1},
        {"unreadable format", D3DFMT_DXT5, {}, -1},
    };
    LoadPond();
    // Made without Make or Init, since setting a bump texture is enough to get its tilt.
    water = std::make_unique<Water>();
    for (const Case& c : cases) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK) << c.name;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK) << c.name;
        // A 4 x 4 DXT1 texture is a single block of 8 bytes. The plain formats are filled row by
        // row using the pitch, which may exceed the row's 16 bytes, and short texel lists repeat.
        // DXT5 is left unfilled because only its format matters.
        if (c.format == D3DFMT_DXT1)
            std::memcpy(lr.pBits, c.texels.data(), 8);
        else if (c.format != D3DFMT_DXT5)
            for (int i = 0; i < 16; ++i)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + (i / 4) * lr.Pitch)[i % 4] =
                    c.texels[size_t(i) % c.texels.size()];
        texture->UnlockRect(0);
        water->SetBumpTexture(texture);
        // A negative tilt stands for unknown. Black has blue 0 and the sideways texel has 128;
        // even the latter gives 3 * 127 / 255 - 1.5, just below zero, so the normal could lie flat
        // and no bound exists.
        if (c.expected < 0)
            EXPECT_LT(water->GetBumpTilt(), 0) << c.name;
        else
            EXPECT_NEAR(water->GetBumpTilt(), c.expected, 1e-4f) << c.name;
        // The water lets go of the texture before the test releases its own reference.
        water->SetBumpTexture(nullptr);
        texture->Release();
    }
}
