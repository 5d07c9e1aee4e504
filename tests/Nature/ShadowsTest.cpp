// Projected shadows and shadow volumes on the null backend: the projector's
// texture matrix, the states every mesh is drawn with, validation, materials
// given back, and the volumes' planes, containment and colour fades.
#include "Nature/ProjectionShadows.h"
#include "Nature/ShadowVolumes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "NatureGlFixture.h"
#include "support/StateLedger.h"

namespace {

// A 2x2 grey TGA, enough for a map to hold a texture.
std::string GreyTga()
{
    // An all-zero 18-byte header leaves just the fields that differ to be set. Width and height
    // are 16-bit little-endian, so a 2 in the low byte is enough for two pixels.
    std::string data(18, '\0');
    data[2] = 2;
    data[12] = 2;
    data[14] = 2;
    data[16] = 32;
    data[17] = 0x28;
    // Four pixels of four bytes fill the 2x2 image at the 32 bits per pixel set in the header. The
    // explicit length keeps each pixel at four bytes.
    for (int i = 0; i < 4; ++i)
        data += std::string("\x7f\x7f\x7f\xff", 4);
    return data;
}

// Does by hand what the device does for projected coordinates: world to the viewer's camera space,
// then through the texture matrix, then the division by w. The texture matrix starts from camera
// space, not world space, because the pass feeds camera-space positions to stage 0.
D3DXVECTOR3 Project(const D3DXVECTOR3& world, const D3DXMATRIX& view, const D3DXMATRIX& textureMatrix)
{
    D3DXVECTOR4 cameraSpace, t;
    D3DXVec3Transform(&cameraSpace, &world, &view);
    // The four-component transform keeps the w from the first step, and the perspective division
    // needs the w that comes out. A point in the projector's own plane would give w = 0, so
    // callers pass points ahead of the projector.
    D3DXVec4Transform(&t, &cameraSpace, &textureMatrix);
    return D3DXVECTOR3(t.x / t.w, t.y / t.w, t.z / t.w);
}

// A camera outside any scene at `from`, looking at the origin.
void Place(Camera& camera, const D3DXVECTOR3& from)
{
    // Position and target are set first, since the world matrix is worked out from them in the
    // last call. No scene node owns these cameras, so an identity parent is passed by hand.
    camera.SetPosition(from);
    const float origin[3] = {0, 0, 0};
    camera.SetTargetPoint(origin);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);
}

// Shared ground for the projected shadows and the volumes. Each test loads the scene if it needs
// one and then builds the object under test itself, so set-up leaves both pointers empty and
// prepares just the two cameras.
class Shadows : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        Place(viewer, D3DXVECTOR3(3, -12, 6));
        // The projector looks along +y and the origin lies exactly 20 units ahead of it. The
        // corner test relies on that distance.
        Place(projector, D3DXVECTOR3(0, -20, 0));
        projector.SetAspect(1);
        // The field of view is in radians. With aspect 1 the half angle is 0.5 both ways, so the
        // view reaches 20 x tan(0.5), about 10.93 units, to each side at the origin.
        projector.SetFov(1.0f);
        projector.SetNearPlane(1);
        projector.SetFarPlane(100);
    }
    // The volumes and shadows were built on the scene pointer, so they go before the base class
    // does its own clean-up.
    void ReleaseTestObjects() override
    {
        volumes.reset();
        shadows.reset();
        SceneTest::ReleaseTestObjects();
    }
    // "Ground" (its material has a light map), "Post" (one mesh), the
    // darkening box "Shadow_Box01" round the origin, and the walker.
    void LoadScene()
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "lm.tga", GreyTga());
        scenepack::AddMaterial(&pack, "Stone");
        ScenePack::Material* lit = scenepack::AddMaterial(&pack, "Lit");
        // The light map sits on "Lit" alone, which the ground wears. The validation tests look at
        // this map to see whether materials were changed.
        scenepack::AddMap(lit, "Light", {"lm.tga"});
        ScenePack::GeomObject* ground = scenepack::AddNode(&pack, "Ground");
        scenepack::AddKey(ground->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        scenepack::AddQuadMesh(ground, "Lit", 10);
        QuadNode(&pack, "Post", 0, 0, 1, 1);
        ScenePack::GeomObject* box = scenepack::AddNode(&pack, "Shadow_Box01");
        scenepack::AddKey(box->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        scenepack::MeshShape shape;
        shape.shape = "box";
        // The size is the distance from the centre to a side: the finished volume has its side
        // planes at x and y = -5 and 5.
        shape.size = 5;
        shape.material = "Stone";
        std::string error;
        // A fatal assertion in a helper leaves just the helper. If the box fails, the pack is
        // never loaded, but the calling test carries on with its next line.
        ASSERT_TRUE(scenepack::AddShapeMesh(box, shape, &error)) << error;
        QuadNode(&pack, "Walker", 20, 0, 0, 1);
        QuadNode(&pack, "Walker2", 30, 0, 0, 1);
        LoadPack("Shadows.sss", pack);
        scene->Update();
    }
    // Gives the shadows both cameras but does not validate. Tests call ValidateDevice themselves,
    // since when it runs, and whether objects were added before it, is part of what they check.
    void MakeShadows()
    {
        shadows = std::make_unique<ProjectionShadows>(scene.get());
        shadows->AddCamera(&viewer);
        shadows->AddProjectionCamera(&projector);
        shadows->SetTexture(texture);
    }

    Camera viewer{"Viewer"};
    // Both cameras are handed over by address and are changed by tests afterwards, so the shadows
    // must see later edits to the field of view or target.
    Camera projector{"Projector"};
    IDirect3DTexture9* texture = nullptr;  // the null backend needs no real one
    std::unique_ptr<ProjectionShadows> shadows;
    // Time moves only when a test calls Step, which makes the fades exact. It is declared before
    // the volumes that hold its address, so it is destroyed after them.
    StepClock clock;
    std::unique_ptr<ShadowVolumes> volumes;
};

// Checks the matrix through its result, not its elements: points with a known place in the
// projector's view must land on known texture coordinates when seen through the other camera.
TEST_F(Shadows, TheTextureMatrixMapsTheProjectorsViewOntoTheTexture)
{
    MakeShadows();
    shadows->UpdateTextureMatrix();
    const D3DXMATRIX& view = viewer.GetViewMatrix();
    const D3DXMATRIX& m = shadows->GetTextureMatrix();
    const D3DXVECTOR3 centre = Project(D3DXVECTOR3(0, 0, 0), view, m);
    EXPECT_NEAR(centre.x, 0.5f, 1e-4f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-4f);
    // The corners of the projector's view, 20 units ahead of it.
    const float reach = 20 * std::tan(0.5f);
    // Directions are given in the projector's own axes, so the expected coordinates do not depend
    // on how it is turned in the world.
    struct Case {
        float right, up;  // along the projector's right and up vectors
        float u, v;
    };
    // Texture v runs downwards, so up = 1 goes with v = 0. The corner at right -1, up 1 is the top
    // left of the view and must land on (0, 0); right 1, up -1 must land on (1, 1).
    const Case cases[] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
    const D3DXVECTOR3 right = projector.GetRightVector(), up = projector.GetUpVector();
    for (const Case& c : cases) {
        // The origin is the centre of the view, so offsets from it along right and up stay in the
        // plane 20 units ahead, where reach is the half width.
        const D3DXVECTOR3 p = right * (c.right * reach) + up * (c.up * reach);
        const D3DXVECTOR3 t = Project(p, view, m);
        EXPECT_NEAR(t.x, c.u, 1e-3f) << c.right << ", " << c.up;
        EXPECT_NEAR(t.y, c.v, 1e-3f) << c.right << ", " << c.up;
    }
}

// The device's state at every draw of the pass, replayed from the call log
// over what the device held before.
std::vector<std::map<std::string, std::string>> StatesAtDraws(IDirect3DDevice9* device,
                                                              const std::function<void()>& pass)
{
    // States that the pass never touches must still be in the map, so it begins as a copy of what
    // the device holds. The log is cleared only after this, which keeps earlier calls out of the
    // replay.
    std::map<std::string, std::string> state = state_ledger::Snapshot(device);
    d3d9_test::ClearCallLog(device);
    d3d9_test::EnableCallLog(device, true);
    pass();
    const std::vector<std::string> log = d3d9_test::CallLog(device);
    d3d9_test::EnableCallLog(device, false);
    std::vector<std::map<std::string, std::string>> draws;
    // The log is in call order. A set call overwrites its key, and a draw call stores a copy of
    // the whole map. If state 27 is set to 1, then a draw follows, then 27 goes to 0, that draw
    // still shows 1.
    for (const std::string& line : log) {
        std::string key, value;
        if (state_ledger::SplitSetCall(line, &key, &value))
            state[key] = value;
        else if (line.rfind("DrawIndexedPrimitive(", 0) == 0 || line.rfind("DrawPrimitive(", 0) == 0)
            draws.push_back(state);
    }
    return draws;
}

// Looks at the states at the moment of each draw, not after the pass, because the pass puts the
// device back and nothing would be left to see afterwards.
TEST_F(Shadows, EveryMeshIsDrawnWithTheShadowStatesAndGetsItsMaterialBack)
{
    LoadScene();
    MakeShadows();
    // Render draws nothing until validation has succeeded, so without this line the test would
    // have no draws to examine.
    ASSERT_TRUE(shadows->ValidateDevice());
    shadows->AddShadowedObject("Ground");
    shadows->AddShadowedObject("Post");
    GeomObject* ground = scene->GetGeomObject("Ground");
    // Pointers are kept in a fixed order, ground meshes first and then the post's. The last loop
    // walks the same order with a running index to pair each mesh with its old material.
    std::vector<Material*> materials;
    for (GeomObject* o : {ground, scene->GetGeomObject("Post")})
        for (unsigned i = 0; i < o->GetNumMeshes(); ++i)
            materials.push_back(o->GetMesh(i)->GetMaterial());
    ASSERT_GE(materials.size(), 2u);
    ASSERT_NE(materials[1], nullptr);
    // Kept because the pass draws the meshes with another material, and a mesh must get back its
    // transparency as well as its material pointer.
    const bool transparent = ground->GetMesh(0)->IsTransparent();
    shadows->UpdateTextureMatrix();
    viewer.Apply(device);  // the frame's camera, as the scene's draw has it
    device->BeginScene();
    const auto draws = StatesAtDraws(device, [&] { shadows->Render(&viewer); });
    device->EndScene();
    ASSERT_EQ(draws.size(), materials.size()) << "one draw per mesh";
    // A key is the text of the device call up to its last argument, and the value is that argument
    // in decimal. Blending adds source x dest to dest x source, so the result is 2 x source x
    // dest. The border grey of 127/255 then gives a factor of about 0.996, which leaves ground
    // outside the texture practically unchanged.
    const std::pair<const char*, std::string> table[] = {
        {"SetTextureStageState(0, 2", "2"},       // COLORARG1 texture
        {"SetTextureStageState(0, 1", "2"},       // COLOROP select arg 1
        {"SetTextureStageState(0, 5", "2"},       // ALPHAARG1 texture
        {"SetTextureStageState(0, 4", "2"},       // ALPHAOP select arg 1
        {"SetSamplerState(0, 1", "4"},            // ADDRESSU border
        {"SetSamplerState(0, 2", "4"},            // ADDRESSV border
        {"SetSamplerState(0, 4", "8355711"},      // BORDERCOLOR 0x007F7F7F
        {"SetTextureStageState(0, 11", "131072"}, // camera-space position
        {"SetTextureStageState(0, 24", "260"},    // COUNT4 | PROJECTED
        {"SetTextureStageState(1, 1", "1"},       // stage 1 off
        {"SetTextureStageState(1, 4", "1"},
        {"SetRenderState(27", "1"},               // blending on
        {"SetRenderState(15", "0"},               // alpha test off
        {"SetRenderState(19", "9"},               // DESTCOLOR
        {"SetRenderState(20", "3"},               // SRCCOLOR
    };  // (depth writes are switched off too, but the mesh's own draw turns them on again)
    // The depth bias is a float passed through a DWORD, so the log shows its bit pattern as an
    // integer. Copying the bytes gives the same integer; a numeric cast would turn -0.0002 into 0.
    DWORD bias;
    const float biasValue = -0.0002f;
    std::memcpy(&bias, &biasValue, 4);
    for (size_t d = 0; d < draws.size(); ++d) {
        // The lookup with at() throws when a key is absent, so a state that is missing from both
        // the snapshot and the log cannot pass unnoticed.
        for (const auto& [key, value] : table)
            EXPECT_EQ(draws[d].at(key), value) << key << " at draw " << d;
        EXPECT_EQ(draws[d].at("SetRenderState(195"), std::to_string(bias)) << "depth bias at draw " << d;
    }
    size_t n = 0;
    for (GeomObject* o : {ground, scene->GetGeomObject("Post")})
        for (unsigned i = 0; i < o->GetNumMeshes(); ++i)
            EXPECT_EQ(o->GetMesh(i)->GetMaterial(), materials[n++]) << o->GetName() << " mesh " << i;
    EXPECT_EQ(ground->GetMesh(0)->IsTransparent(), transparent);
}

// Adds the cameras one at a time instead of using MakeShadows, so that each missing precondition
// can be seen by itself.
TEST_F(Shadows, NothingIsDrawnBeforeValidationOrWithoutCameras)
{
    LoadScene();
    shadows = std::make_unique<ProjectionShadows>(scene.get());
    shadows->AddShadowedObject("Ground");
    const size_t mark = LogMark();
    // A null camera is reported and not taken, so there is still no viewer when validation runs
    // and it fails.
    shadows->AddCamera(nullptr);
    shadows->AddProjectionCamera(&projector);
    EXPECT_FALSE(shadows->ValidateDevice()) << "no viewing camera";
    EXPECT_NE(LogSince(mark).find("ERROR: Trying to add NULL as camera for projection shadows\n"),
              std::string::npos);
    // Now both cameras are present, but validation has not been repeated. The empty draw list
    // below is therefore due to the missing validation alone.
    shadows->AddCamera(&viewer);
    device->BeginScene();
    StartLog();
    shadows->Render(&viewer);
    EXPECT_TRUE(Only(TakeLog(), "Draw").empty()) << "not validated yet";
    device->EndScene();
    // An unknown name is logged and skipped. The count stays at 1, the ground.
    shadows->AddShadowedObject("Nowhere");
    EXPECT_NE(LogSince(mark).find("ERROR: Trying to add NULL to shadowed objects. Object name: \"Nowhere\"\n"),
              std::string::npos);
    EXPECT_EQ(shadows->GetShadowedObjects().size(), 1u);
}

class WeakDeviceShadows : public Shadows {
protected:
    // With no texture stages allowed, the null device refuses the shadow set-up, so validation
    // fails although both cameras are there.
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override { adapter.validation.maxTextureStages = 0; }
};

// The counterpart of the successful case: failure must switch the shadows off and stop before the
// light maps are removed, or the scene would lose its lighting and get no shadows in return.
TEST_F(WeakDeviceShadows, AFailedValidationDisablesTheShadows)
{
    LoadScene();
    MakeShadows();
    shadows->AddShadowedObject("Ground");
    EXPECT_FALSE(shadows->ValidateDevice());
    EXPECT_FALSE(shadows->IsEnabled());
    Material* lit = scene->GetGeomObject("Ground")->GetMesh(0)->GetMaterial();
    EXPECT_TRUE(lit->IsMapPresent(MapLight)) << "materials untouched when validation fails";
}

TEST_F(Shadows, ValidationSwitchesOffTheLightMaps)
{
    LoadScene();
    MakeShadows();
    shadows->AddShadowedObject("Ground");
    // The object is added before validation here, because validation is the step that changes the
    // materials of the shadowed objects.
    Material* lit = scene->GetGeomObject("Ground")->GetMesh(0)->GetMaterial();
    ASSERT_TRUE(lit->IsMapPresent(MapLight));
    EXPECT_TRUE(shadows->ValidateDevice());
    EXPECT_TRUE(shadows->IsEnabled());
    EXPECT_FALSE(lit->IsMapPresent(MapLight));
}

TEST_F(Shadows, RenderLeavesTheDeviceAsItFoundIt)
{
    LoadScene();
    MakeShadows();
    ASSERT_TRUE(shadows->ValidateDevice());
    shadows->AddShadowedObject("Ground");
    shadows->AddShadowedObject("Post");
    shadows->Update(&viewer);
    // Known values that differ from those of the pass, such as wrap where it uses border
    // addressing. A state left behind would then show up in the ledger instead of matching by
    // chance.
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    D3DXMATRIX someTexture;
    // The uneven scale cannot be mistaken for an identity or for the projector's matrix, so a
    // transform that is merely reset is noticed too.
    D3DXMatrixScaling(&someTexture, 2, 3, 1);
    rsm->SetTransform(D3DTS_TEXTURE0, &someTexture);
    device->BeginScene();
    const std::vector<std::string> changed = state_ledger::ChangedBy(device, [&] { shadows->Render(&viewer); });
    device->EndScene();
    EXPECT_TRUE(changed.empty()) << ::testing::PrintToString(changed);
}

// ---- volumes ---------------------------------------------------------------------

// The sampled region is kept from call to call; once the projector, an
// object or its vertices move, or the eye turns, the answer is that of
// shadows asked for the first time.
TEST_F(Shadows, AKeptSampledRegionFollowsWhatItWasMadeFrom)
{
    LoadScene();
    GeomObject* post = scene->GetGeomObject("Post");
    ASSERT_NE(post, nullptr);
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The changes pile up: none is undone, and each case starts from the state the last one left.
    // That is why the region before the change is asked for again in every round.
    const Case cases[] = {
        {"the projector narrows", [&] { projector.SetFov(0.6f); }},
        {"the post moves",
         [&] {
             D3DXMATRIX world = post->GetWorldMatrix();
             world._41 += 2.0f;
             post->SetWorldMatrix(world);
         }},
        {"a vertex of the post moves",
         [&] {
             // Writes straight into the vertex memory, where the first float is a position's x.
             // Neither the object's matrix nor its mesh pointer changes, so the kept answer must
             // notice the vertices themselves.
             BYTE* vertices = post->GetMesh(0)->GetVertexBuffer()->Lock(true);
             float* x = reinterpret_cast<float*>(vertices);
             *x += 3.0f;
         }},
        {"the eye turns away from the post",
         [&] {
             // The eye stays where it is and just its direction changes, so comparing the viewer's
             // position alone would not be enough to keep the answer right.
             const float away[3] = {20, 0, 0};
             viewer.SetTargetPoint(away);
             D3DXMATRIX identity;
             D3DXMatrixIdentity(&identity);
             viewer.UpdateWorldMatrix(&identity);
         }},
    };
    constexpr UINT kSize = 64;
    // A new object has nothing kept, so its answer serves as the reference. It gets no viewing
    // camera and no validation, because the region is asked for with the viewer as an argument.
    auto fresh = [&] {
        ProjectionShadows other(scene.get());
        other.AddProjectionCamera(&projector);
        other.AddShadowedObject("Post");
        return other.GetSampledRegion(&viewer, kSize, kSize);
    };
    // RECT has no comparison operator, so the sides go into vectors that can be compared and
    // printed. An absent answer becomes an empty list, which is why presence is asserted
    // separately.
    auto sides = [](const std::optional<std::vector<RECT>>& rects) {
        std::vector<std::vector<LONG>> out;
        for (const RECT& r : rects.value_or(std::vector<RECT>{}))
            out.push_back({r.left, r.top, r.right, r.bottom});
        return out;
    };
    MakeShadows();
    shadows->AddShadowedObject("Post");
    for (const Case& c : cases) {
        const auto before = shadows->GetSampledRegion(&viewer, kSize, kSize);
        ASSERT_TRUE(before.has_value()) << c.what;
        EXPECT_EQ(sides(shadows->GetSampledRegion(&viewer, kSize, kSize)), sides(before)) << c.what << ": asked again";
        c.change();
        const auto expected = fresh();
        ASSERT_TRUE(expected.has_value()) << c.what;
        // Without this check a change with no effect on the region would let a stale answer pass
        // the last comparison.
        EXPECT_NE(sides(expected), sides(before)) << c.what << ": the change shows nowhere";
        EXPECT_EQ(sides(shadows->GetSampledRegion(&viewer, kSize, kSize)), sides(expected)) << c.what;
    }
}

TEST_F(Shadows, ABoxVolumeIsFourUprightPlanes)
{
    LoadScene();
    volumes = std::make_unique<ShadowVolumes>(scene.get(), &clock);
    ASSERT_TRUE(volumes->AddVolume("Shadow_Box01"));
    EXPECT_FALSE(scene->GetGeomObject("Shadow_Box01")->IsVisible()) << "volumes are not drawn";
    const ShadowVolume* box = volumes->FindVolume("Shadow_Box01");
    ASSERT_NE(box, nullptr);
    // A box has 12 triangles. The 4 of the top and bottom are dropped, and the 8 of the sides
    // merge in pairs into 4 planes.
    EXPECT_EQ(box->GetPlanes().size(), 4u) << "top and bottom give none; two triangles per side give one";
    struct Case {
        D3DXVECTOR3 p;
        bool inside;
    };
    // With upright planes only, height plays no part. Points exactly on a plane count as inside,
    // and (4.9, 4.9) is inside although it lies 6.93 from the axis, so the outline is a square and
    // not a circle.
    const Case cases[] = {
        {{0, 0, 2}, true},    {{0, 0, 500}, true},   // above the box, within its outline
        {{0, 0, -50}, true},  {{5, 0, 2}, true},     // on a side plane
        {{5.01f, 0, 2}, false}, {{0, -6, 2}, false}, {{4.9f, 4.9f, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box->Contains(c.p), c.inside) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    const size_t mark = LogMark();
    EXPECT_FALSE(volumes->AddVolume("Nowhere"));
    EXPECT_NE(LogSince(mark).find("Error: trying to add NULL as shadow volume. Volume name: \"Nowhere\"\n"),
              std::string::npos);
}

TEST_F(Shadows, ShadowedObjectsGetNumberedMaterialCopies)
{
    LoadScene();
    // The counter is static and goes on counting across tests, so it is set back to get the names
    // 01 and 02.
    ShadowVolumes::SetMaterialCopyCounter(1);
    volumes = std::make_unique<ShadowVolumes>(scene.get(), &clock);
    // The first name is the object whose materials are copied, the second the object whose
    // position is tested against the volumes. They may differ.
    volumes->AddShadowedObject("Walker", "Walker");
    volumes->AddShadowedObject("Walker2", "Walker2");  // the same material "Stone"
    Material* first = scene->GetGeomObject("Walker")->GetMesh(0)->GetMaterial();
    Material* second = scene->GetGeomObject("Walker2")->GetMesh(0)->GetMaterial();
    // Both walkers wore the same material. Each needs its own copy, or one walking into shade
    // would darken the other.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->GetName(), "Stone_ShadVol01");
    EXPECT_EQ(second->GetName(), "Stone_ShadVol02");
    EXPECT_EQ(scene->FindMaterial("Stone_ShadVol02"), second) << "registered in the scene";
    const D3DMATERIAL9& c = first->GetColours();
    EXPECT_EQ(c.Diffuse.r, 1.0f);
    EXPECT_EQ(c.Specular.r, 0.0f);
    EXPECT_EQ(c.Power, 0.0f);
    const size_t mark = LogMark();
    // The object exists but its position object does not. The entry is refused as a whole, so the
    // list keeps its two objects.
    volumes->AddShadowedObject("Walker", "Nobody");
    EXPECT_NE(LogSince(mark).find("Error: trying to add NULL as position object. Object name: \"Nobody\"\n"),
              std::string::npos);
    EXPECT_EQ(volumes->GetObjects().size(), 2u);
}

TEST_F(Shadows, WalkingIntoABoxFadesTheLight)
{
    LoadScene();
    // Diffuse fades to 0 and ambient to the minimum factor, both within the fade time. For 0.3 s,
    // minimum 0.4 and a 0.15 s frame, diffuse is 1 - 0.15 / 0.3 = 0.5 and ambient is 1 - 0.15 x 2
    // = 0.7.
    struct Case {
        float fadeTime;
        float minFactor;
        float dt;
        float diffuse;  // after one frame inside
        float ambient;
    };
    const Case cases[] = {
        {0.3f, 1, 0.15f, 0.5f, 1},     // half way in half the fade time; ambient stays
        {0.3f, 1, 0.3f, 0, 1},         // all the way
        {0.3f, 0.4f, 0.15f, 0.5f, 0.7f},  // ambient travels 0.6 at 2 per second
        {0, 0.4f, 0.001f, 0, 0.4f},    // no fade time: done in one frame
    };
    for (const Case& c : cases) {
        // Every case gets new volumes, so its factors start at full light and group 0 has just the
        // settings made here.
        volumes = std::make_unique<ShadowVolumes>(scene.get(), &clock);
        volumes->AddVolume("Shadow_Box01");
        volumes->SetMinFactor(0, c.minFactor);
        volumes->SetFadeTime(0, c.fadeTime);
        volumes->AddShadowedObject("Walker", "Walker");
        GeomObject* walker = scene->GetGeomObject("Walker");
        // The local matrix is only the input; the scene update carries it into the world position,
        // so it has to come before the volumes are updated.
        walker->GetLocalMatrix()._41 = 20;
        scene->Update();
        clock.Step(0.1);
        volumes->Update();
        // The list holds pointers, and this reference to the state behind one of them is read
        // again after the later updates.
        const ShadowedObjectState& s = *volumes->GetObjects()[0];
        EXPECT_EQ(s.diffuseFactor, 1.0f) << "outside: full light";
        walker->GetLocalMatrix()._41 = 0;
        scene->Update();
        clock.Step(c.dt);
        volumes->Update();
        EXPECT_NEAR(s.diffuseFactor, c.diffuse, 1e-4f) << c.fadeTime << " s, " << c.dt;
        EXPECT_NEAR(s.ambientFactor, c.ambient, 1e-4f) << c.fadeTime << " s, " << c.dt;
        const D3DMATERIAL9& m = walker->GetMesh(0)->GetMaterial()->GetColours();
        EXPECT_NEAR(m.Diffuse.g, c.diffuse, 1e-4f);
        EXPECT_NEAR(m.Ambient.g, c.ambient, 1e-4f);
        EXPECT_EQ(m.Diffuse.a, 1.0f) << "alphas stay";
        // Out again: back to full light at the same pace.
        walker->GetLocalMatrix()._41 = 20;
        scene->Update();
        // One whole fade time is enough for the way back from any depth. Without a fade time, a
        // single tiny step must do it.
        clock.Step(c.fadeTime > 0 ? c.fadeTime : 0.001);
        volumes->Update();
        EXPECT_NEAR(s.diffuseFactor, 1.0f, 1e-4f);
        EXPECT_NEAR(s.ambientFactor, 1.0f, 1e-4f);
    }
}

TEST_F(Shadows, AGroupWithoutAFadeTimeFadesInOneSecond)
{
    LoadScene();
    volumes = std::make_unique<ShadowVolumes>(scene.get(), &clock);
    volumes->AddVolume("Shadow_Box01");
    // No fade time is set for the group, which is the point of the test. The default of one second
    // turns a 0.25 s step into 1 - 0.25 = 0.75.
    volumes->SetMinFactor(0, 1);
    volumes->AddShadowedObject("Post", "Post");
    clock.Step(0.25);
    volumes->Update();
    EXPECT_NEAR(volumes->GetObjects()[0]->diffuseFactor, 0.75f, 1e-5f);
}

}  // namespace
