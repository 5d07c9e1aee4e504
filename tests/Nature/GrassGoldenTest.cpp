// Grass and a leaves crown drawn through the gl backend with their shipped
// vertex shaders under linear, exponential and squared exponential fog, at a
// fixed frame time, and compared with their references; a render with the
// wrong fog factor or wave phase must be rejected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "GrassFixture.h"
#include "NatureGlFixture.h"
#include "Nature/GrassController.h"
#include "Nature/Leaves.h"
#include "Utils/DXUtil.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Differs from the clear colour (90, 110, 140) in Draw, so geometry that has faded fully into the
// fog still stands out from the empty background.
constexpr D3DCOLOR kFogColour = D3DCOLOR_XRGB(150, 170, 200);

// Green blades, opaque in the middle of the texture and clear at the sides.
std::string BladeTga()
{
    // An 18-byte TGA header for an uncompressed 8 x 8 picture of 32 bits per pixel. 0x28 declares
    // eight alpha bits and rows stored from the top, so y = 0 below is the row that the blade mesh
    // maps to its tip.
    std::string data(18, '\0');
    data[2] = 2;
    data[12] = 8;
    data[14] = 8;
    data[16] = 32;
    data[17] = 0x28;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool solid = x >= 2 && x <= 5;
            // Bytes go blue, green, red, alpha. Green falls from 170 at y = 0 to 100 at y = 7, so
            // blades darken towards the root.
            const char texel[4] = {char(40), char(170 - 10 * y), char(60), char(solid ? 255 : 0)};
            data.append(texel, 4);
        }
    return data;
}

// Builds one scene, puts grass or leaves on it and draws them with two fog settings, one for the
// device and one for the shaders. LoadScene must run before MakeGrass or MakeLeaves, which look up
// the objects and pictures it puts in place; Draw then renders whichever of the two exists.
class GrassGolden : public GlSceneTest<kGoldenFrame> {
protected:
    void SetUp() override
    {
        GlSceneTest::SetUp();
        grass_test::AddTestEffects(effects);
        // Placement draws from rand(), so the fixed seed keeps the blades where the reference
        // pictures show them.
        srand(3);
    }
    void ReleaseTestObjects() override
    {
        grass.reset();
        leaves.reset();
        SceneTest::ReleaseTestObjects();
    }
    // A light-mapped ground, a blade sample, a crown of leaves and a camera
    // looking across the ground from its south edge.
    void LoadScene()
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "lm.tga", grass_test::FlatTga(0xFFB0A080));
        scenepack::AddImage(&pack, "blade.tga", BladeTga());
        scenepack::AddMap(scenepack::AddMaterial(&pack, "Ground"), "Light", {"lm.tga"});
        ScenePack::Material* tuft = scenepack::AddMaterial(&pack, "Tuft");
        scenepack::AddMap(tuft, "DiffuseAlpha", {"blade.tga"});
        ScenePack::GeomObject* ground = scenepack::AddNode(&pack, "Grass_Surface01");
        scenepack::AddKey(ground->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        scenepack::AddQuadMesh(ground, "Ground", 20);
        ScenePack::GeomObject* sample = scenepack::AddNode(&pack, "Grass_Sample01");
        scenepack::AddKey(sample->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        grass_test::AddBladeMesh(sample, "Tuft", 3, 1.0f, 2.0f);
        ScenePack::GeomObject* crown = scenepack::AddNode(&pack, "Tree01_leaves01");
        scenepack::AddKey(crown->mutable_object(), 0, scenepack::Translation(0, 8, 0));
        grass_test::AddBladeMesh(crown, "Tuft", 5, 12.0f, 10.0f, 0x212);
        ScenePack::Camera* camera =
            scenepack::AddCamera(&pack, "Camera01", scenepack::PerspectiveFov(1.0f, 1.0f, 1.0f, 200.0f));
        scenepack::AddKey(camera->mutable_object(), 0, scenepack::Translation(0, -24, 6));
        LoadPack("GrassGolden.sss", pack);
        memory.files["Grass_Surface01_01.jpg"] = grass_test::UniformJpeg(device, 255);
        scene->Update();
        Camera* c = scene->GetCamera("Camera01");
        const float target[3] = {0, 4, 2};
        c->SetTargetPoint(target);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        c->UpdateWorldMatrix(&identity);
        scene->SetCurrentCamera(c);
    }
    // The values are written before the controller exists, so they need no Notify: its constructor
    // reads them. With the height cells left at their default of 10, 10 x 10 x 6 asks for 600
    // blades.
    void MakeGrass()
    {
        *tuning.GetValuePtr("Grass.Generation.Grass_Surface01.Grass_Sample01") = 1;
        *tuning.GetValuePtr("Grass.Generation.Grass_Surface01.Subdivisions.WidthCells", 10) = 10;
        *tuning.GetValuePtr("Grass.Generation.Quality0.Grass_Surface01_01.GrassPerCell", 1) = 6;
        *tuning.GetValuePtr("Grass.Generation.Quality0.Grass_Surface01_01.MaxScaleDelta", 10) = 30;
        *tuning.GetValuePtr("Grass.WaveDistort.X", 1) = 0.3f;
        *tuning.GetValuePtr("Grass.WaveDistort.Y", 1) = 0.3f;
        *tuning.GetValuePtr("Grass.WaveDistort.Z", 1) = 0.0f;
        *tuning.GetValuePtr("Grass.WaveDirX.X", 1) = 0.3f;
        *tuning.GetValuePtr("Grass.WaveDirY.Y", 1) = 0.2f;
        *tuning.GetValuePtr("Grass.WaveSpeed.X", 1) = 0.25f;
        *tuning.GetValuePtr("Grass.MaxDrawDistance", 1000) = 1000;
        grass = std::make_unique<GrassController>(scene.get(), rsm->GetDeviceCaps(), &tuning, "Grass", 0,
                                                  "Ambient.Grass");
        ASSERT_EQ(grass->GetAreaCount(), 1);
    }
    void MakeLeaves()
    {
        // The section name in brackets becomes part of the tuning names below ("Leaves.Tree."),
        // and the line after it names the crown's scene object.
        memory.files["Leaves.txt"] = "[Tree]\nTree01_leaves01\n";
        leaves = std::make_unique<LeavesManager>(scene.get());
        leaves->Init(scene.get(), &tuning, "Leaves", "Leaves.txt");
        ASSERT_EQ(leaves->GetLeavesCount(), 1);
        // Strong, steady wind with short waves, so that the crown's outline
        // shows the wave phase.
        const std::pair<const char*, float> values[] = {
            {"Leaves.Tree.WaveFrequency", 1},    {"Leaves.Tree.Wind.MinScale", 1}, {"Leaves.Tree.Wind.MaxScale", 1},
            {"Leaves.Tree.WaveDistort.X", 1.5f}, {"Leaves.Tree.WaveDistort.Z", 1}, {"Leaves.Tree.WaveDirX.X", 0.15f},
            {"Leaves.Tree.WaveDirX.Y", -0.1f},   {"Leaves.Tree.WaveDirY.Z", 0.1f},
        };
        for (const auto& [name, value] : values) {
            *tuning.GetValuePtr(name) = value;
            // The manager already exists here, unlike the controller in MakeGrass, so each new
            // value has to be announced.
            tuning.Notify(name);
        }
    }
    // At distance 32, about that of the crown, the unfogged share is (60 - 32) / 55 = 0.51 in
    // linear mode, exp(-1.28) = 0.28 in exponential and exp(-1.28 * 1.28) = 0.19 in squared
    // exponential mode, so each mode gives its own picture.
    static DXUtil::FogParams Fog(D3DFOGMODE mode)
    {
        DXUtil::FogParams fog{};
        fog.color = kFogColour;
        fog.mode = mode;
        fog.start = 5;
        fog.end = 60;
        fog.density = 0.04f;
        return fog;
    }
    static GrassFogParams GrassFog(const DXUtil::FogParams& f)
    {
        GrassFogParams g;
        g.color = f.color;
        g.mode = f.mode;
        g.density = f.density;
        g.start = f.start;
        g.end = f.end;
        return g;
    }
    // One frame at 1.25 s of the areas' and leaves' own clocks.
    golden::Image Draw(const DXUtil::FogParams& fog, const DXUtil::FogParams& shaderFog)
    {
        GetGlobalTimer()->SetTime(1.25);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(90, 110, 140), 1, 0);
        device->BeginScene();
        scene->GetCurrentCamera()->Apply(device);
        rsm->PushStates();
        // The device gets one fog and the shaders the other. They agree in reference frames and
        // differ only where a mismatch must be noticed.
        DXUtil::ApplyFog(fog);
        if (grass) {
            grass->SetFog(GrassFog(shaderFog));
            grass->Render();
        }
        if (leaves) {
            leaves->SetFog(shaderFog);
            leaves->Render();
        }
        rsm->PopStates();
        device->EndScene();
        GetGlobalTimer()->SetTime(0);
        return golden::ReadBackBuffer(device);
    }

    // Declared before grass and leaves, which are given its address: members are destroyed in
    // reverse order, so it outlives them.
    TuningControl tuning;
    std::unique_ptr<GrassController> grass;
    std::unique_ptr<LeavesManager> leaves;
    grass_test::ListedFiles effects;  // outlives the effect manager, which keeps its files open
};

TEST_F(GrassGolden, GrassUnderEachFogMode)
{
    LoadScene();
    MakeGrass();
    const std::pair<D3DFOGMODE, const char*> modes[] = {
        {D3DFOG_LINEAR, "grass_fog_linear"}, {D3DFOG_EXP, "grass_fog_exp"}, {D3DFOG_EXP2, "grass_fog_exp2"}};
    for (const auto& [mode, name] : modes) {
        const golden::Image good = Draw(Fog(mode), Fog(mode));
        // Without a shader the grass would still be drawn, through the fixed pipeline, and the
        // picture would say nothing about the shader.
        ASSERT_NE(grass->GetShaders().GetFogShader(), nullptr) << name;
        const golden::Result r = golden::CompareWithReference(name, good, 8, 40);
        EXPECT_TRUE(r.ok) << name << ": " << r.message;
        if (mode == D3DFOG_EXP) {
            // Denser fog in the shader than the scene's: the grass fades wrongly.
            DXUtil::FogParams thick = Fog(mode);
            // Three times the scene's density: at distance 32 the unfogged share falls from 0.28
            // to exp(-3.84) = 0.02. Linear fog ignores density, so this check needs an exponential
            // mode.
            thick.density = 0.12f;
            EXPECT_FALSE(golden::Compare(Draw(Fog(mode), thick), good, 8, 40).ok) << "a wrong fog factor passed";
            Draw(Fog(mode), Fog(mode));
        }
    }
}

TEST_F(GrassGolden, ALeavesCrownUnderEachFogMode)
{
    LoadScene();
    MakeLeaves();
    const std::pair<D3DFOGMODE, const char*> modes[] = {
        {D3DFOG_LINEAR, "leaves_fog_linear"}, {D3DFOG_EXP, "leaves_fog_exp"}, {D3DFOG_EXP2, "leaves_fog_exp2"}};
    for (const auto& [mode, name] : modes) {
        const golden::Image good = Draw(Fog(mode), Fog(mode));
        ASSERT_NE(leaves->GetLeaves(0)->GetVertexShader(), nullptr) << name;
        const golden::Result r = golden::CompareWithReference(name, good, 8, 40);
        EXPECT_TRUE(r.ok) << name << ": " << r.message;
        if (mode == D3DFOG_LINEAR) {
            // Another moment of the waves: the crown stands elsewhere.
            leaves->GetLeaves(0)->GetTimer().SetTime(3.0f);
            GetGlobalTimer()->SetTime(0);
            // The fog is right here and only the crown's own timer has moved. The limits are those
            // of the reference check, so the two checks are equally strict.
            EXPECT_FALSE(golden::Compare(Draw(Fog(mode), Fog(mode)), good, 8, 40).ok) << "a wrong wave phase passed";
        }
    }
}

}  // namespace
