// Leaves on the null backend: the list file's sections, adding leaves and
// its failures, tuning bindings, the wind scale, the constant registers of
// the plain and shadow variants, the shader files by fog mode, the mesh
// switches given back, and the draw order.
#include "Nature/Leaves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GrassFixture.h"
#include "Engine/Effect.h"
#include "Graphics/Material.h"
#include "Scene/Mesh.h"
#include "Storage/Storage.h"
#include "Utils/Numeric.h"
#include "Utils/SysUtils.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

using grass_test::AddBladeMesh;
using grass_test::FlatTga;
using grass_test::ListedFiles;

// Shared fixture. A test builds a scene from an in-memory pack, writes a list file into the
// in-memory storage through Make, and then either inspects the manager's leaves directly or calls
// Draw and checks what reached the device. The manager works on the fixture's scene through a raw
// pointer, so it has to be released before that scene.
class LeavesTest : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        grass_test::AddTestEffects(effects);
    }
    void ReleaseTestObjects() override
    {
        // The manager was built on scene.get(), so it goes before the base class releases its own
        // objects. The other order would leave it holding a pointer to a destroyed scene while its
        // destructor runs.
        manager.reset();
        SceneTest::ReleaseTestObjects();
    }
    // Crowns "Tree01_leaves01", "Tree02_leaves01" and "Birch_leaves01" at
    // increasing distance from the camera, a fir "Fir01", a node without
    // meshes "Empty01", and a camera at (0, -20, 5) looking at the origin.
    void LoadScene()
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "leaf.tga", FlatTga(0xC040A040));
        scenepack::AddMap(scenepack::AddMaterial(&pack, "Leaf"), "DiffuseAlpha", {"leaf.tga"});
        // With the camera at y = -20 the nodes lie 20, 30, 40 and 25 units away along Y. The three
        // "_leaves01" crowns are listed near to far, the reverse of the order in which they must
        // be drawn, so the draw order test cannot pass without a sort.
        const std::pair<const char*, float> crowns[] = {
            {"Tree01_leaves01", 0}, {"Tree02_leaves01", 10}, {"Birch_leaves01", 20}, {"Fir01", 5}};
        for (const auto& [name, y] : crowns) {
            ScenePack::GeomObject* node = scenepack::AddNode(&pack, name);
            scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(0, y, 0));
            AddBladeMesh(node, "Leaf", 3, 2, 2, 0x212);
        }
        // A geometry node that a list pattern can match but that cannot become leaves, because it
        // has no mesh. AddLeaves has to get as far as initialization before it fails on this node.
        ScenePack::GeomObject* empty = scenepack::AddNode(&pack, "Empty01");
        scenepack::AddKey(empty->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        ScenePack::Camera* camera =
            scenepack::AddCamera(&pack, "Camera01", scenepack::PerspectiveFov(1.0f, 1.0f, 1.0f, 200.0f));
        scenepack::AddKey(camera->mutable_object(), 0, scenepack::Translation(0, -20, 5));
        LoadPack("Leaves.sss", pack);
        scene->Update();
        Camera* c = scene->GetCamera("Camera01");
        // The aim point is one unit above the origin, so the view falls 4 units in height over the
        // 20 units to the nearest crown.
        const float target[3] = {0, 0, 1};
        c->SetTargetPoint(target);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // The target is set after scene->Update(), so the camera's world matrix is recomputed here
        // before the camera becomes the current one.
        c->UpdateWorldMatrix(&identity);
        scene->SetCurrentCamera(c);
    }
    // Stores the list text as "Leaves.txt" and builds a manager from it, replacing an earlier one.
    // Adding leaves takes their objects out of the scene, so a second call on the same scene does
    // not find objects that the first call took. The returned reference is valid only until
    // manager is reset or replaced.
    LeavesManager& Make(const std::string& list)
    {
        memory.files["Leaves.txt"] = list;
        manager = std::make_unique<LeavesManager>(scene.get());
        manager->Init(scene.get(), &tuning, "Leaves", "Leaves.txt");
        return *manager;
    }
    // Keeps the order of the objects, so comparing the result with an expected list checks the
    // order as well as the content.
    static std::vector<std::string> Names(const LeavesManager::Section& s)
    {
        std::vector<std::string> out;
        for (GeomObject* o : s.objects)
            out.push_back(o->GetName());
        return out;
    }
    // Reads one four-float vertex shader constant back from the device, so the tests see what was
    // really sent and not what a Leaves object stores. The address of x stands for the whole
    // vector, whose four floats lie in a row.
    D3DXVECTOR4 Register(UINT reg)
    {
        D3DXVECTOR4 v;
        device->GetVertexShaderConstantF(reg, &v.x, 1);
        return v;
    }
    void Draw()
    {
        // The camera is applied first because the view and projection transforms must be in place
        // when the leaves compute their matrices and their visibility.
        scene->GetCurrentCamera()->Apply(device);
        device->BeginScene();
        manager->Render();
        device->EndScene();
    }

    // Declared before manager and therefore destroyed after it; Init receives its address.
    TuningControl tuning;
    std::unique_ptr<LeavesManager> manager;
    grass_test::ListedFiles effects;  // outlives the effect manager, which keeps its files open
};

// Calls the static ReadSections directly, without a manager. No object is taken out of the scene
// that way, so all the cases can share one scene.
TEST_F(LeavesTest, ListFileSections)
{
    LoadScene();
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    };
    // A line that starts with '[' and has more than two characters opens a section, whose name is
    // the line without its first and last character, whatever the last one is: "[a]" gives "a",
    // "[Tre" gives "Tr". Other usable lines are regular expressions that must match a whole object
    // name, so "Tree01" does not find "Tree01_leaves01". A pattern that fails to compile costs
    // only its own line, and a section left without objects is dropped. Empty01 is still listed
    // here, since the mesh check comes later.
    const Case cases[] = {
        {"shipped form", "[Tree]\nTree0.*\n[Fir]\nFir01\n",
         {{"Tree", {"Tree01_leaves01", "Tree02_leaves01"}}, {"Fir", {"Fir01"}}}},
        {"a header matching nothing is dropped", "[Grass]\nGrass_S02\n[Fir]\nFir01\n", {{"Fir", {"Fir01"}}}},
        {"two-character bracket lines are ignored", "[a]\n[]\nFir01\n[\nBirch.*\n", {{"a", {"Fir01", "Birch_leaves01"}}}},
        {"a header without its closing bracket loses its last letter", "[Tre\nFir01\n", {{"Tr", {"Fir01"}}}},
        {"lines before any header", "Fir01\n[Tree]\nTree01_leaves01\n", {{"", {"Fir01"}}, {"Tree", {"Tree01_leaves01"}}}},
        {"CR, LF, empty lines", "\r\n[Tree]\r\n\r\nTree02_leaves01\r\rFir01\n\n", {{"Tree", {"Tree02_leaves01", "Fir01"}}}},
        {"whole, case-sensitive names", "[Tree]\ntree01_leaves01\nTree01\nTree01_leaves01\n", {{"Tree", {"Tree01_leaves01"}}}},
        {"a bad pattern is skipped", "[Tree]\n(Tree\n[Fir\nFir01\n", {{"Fi", {"Fir01"}}}},
        {"a line too long to compile", "[Tree]\n" + std::string(1200, 'a') + "\nFir01\n", {{"Tree", {"Fir01"}}}},
        {"geometry only", "[Cam]\nCamera01\n[Empty]\nEmpty01\n", {{"Empty", {"Empty01"}}}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each case starts with an empty list of lines.
        std::vector<std::string> lines;
        memory.files["list.txt"] = c.text;
        LoadStringsFile("list.txt", lines);
        const auto sections = LeavesManager::ReadSections(scene.get(), lines);
        // A fatal check, because the loop below indexes both lists by the same i and would run
        // past the shorter one if the sizes differed.
        ASSERT_EQ(sections.size(), c.sections.size()) << c.what;
        for (size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].name, c.sections[i].first) << c.what;
            EXPECT_EQ(Names(sections[i]), c.sections[i].second) << c.what;
        }
    }
}

TEST_F(LeavesTest, AddingLeavesTakesTheObjectOutOfTheScene)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n[Fir]\nFir01\n");
    ASSERT_EQ(m.GetLeavesCount(), 2);
    EXPECT_EQ(scene->GetGeomObject("Tree01_leaves01"), nullptr);
    Leaves* tree = m.FindLeaves("Tree01_leaves01");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetObject()->GetQueues().size(), 0u) << "out of the render queue";
    // Valid indices run from 0 to count - 1. With two leaves, both 2 and -1 must give null instead
    // of reading outside the list.
    EXPECT_EQ(m.GetLeaves(2), nullptr);
    EXPECT_EQ(m.GetLeaves(-1), nullptr);

    struct Case {
        const char* name;
        const char* log;
    };
    // Tree01_leaves01 exists in the pack, but Make has already taken it out of the scene, so
    // adding it again fails just like an unknown name. Empty01 is found and fails one step later,
    // which logs two messages: one from the initialization and one from AddLeaves. The texts are
    // compared exactly, including the space before the first line break.
    const Case cases[] = {
        {"Nothing01", "Error while adding leaves. No object with name \"Nothing01\"\n"},
        {"Tree01_leaves01", "Error while adding leaves. No object with name \"Tree01_leaves01\"\n"},
        {"Empty01", "Error while initializing leaves. Leaves object contain 0 meshes. \nError while adding leaves. Failed "
                    "to init leaves based on object \"Empty01\"\n"},
    };
    for (const Case& c : cases) {
        // The mark is taken anew in each case, so the comparison covers only the messages of that
        // one AddLeaves call.
        const size_t mark = LogMark();
        EXPECT_EQ(m.AddLeaves(c.name), nullptr) << c.name;
        EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), c.log);
    }
    // The three failed calls must leave the list as it was, with no half-initialized entry.
    EXPECT_EQ(m.GetLeavesCount(), 2);
}

// Two kinds of path are used: "Leaves.<section>.<value>" reaches the leaves of a section, while
// "Ambient.Leaves.<object>.<channel>" belongs to a single object. Changing one must not reach
// leaves bound to another section or name.
TEST_F(LeavesTest, SectionValuesAreBoundPerLeaves)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n[Fir]\nFir01\n");
    Leaves* tree = m.FindLeaves("Tree01_leaves01");
    Leaves* fir = m.FindLeaves("Fir01");
    // These are the values straight after Init, before the test writes to the tuning store.
    EXPECT_FLOAT_EQ(tree->GetWaveFrequency(), 0.02f);
    EXPECT_EQ(tree->GetWaveDistortX(), D3DXVECTOR4(1, 1, 1, 1));
    EXPECT_EQ(tree->GetWaveDirY(), D3DXVECTOR4(0.004f, 0.001f, 0.005f, -0.002f)) << "leaves keep .W";
    EXPECT_EQ(tree->GetLightingScaleBias(), D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f));
    *tuning.GetValuePtr("Leaves.Tree.WaveDistort.Y") = 3;
    // Writing through the value pointer changes only the stored number; Notify is the step that
    // announces the change for that path. The single number 3 then fills all four components of
    // the distortion vector.
    tuning.Notify("Leaves.Tree.WaveDistort.Y");
    *tuning.GetValuePtr("Ambient.Leaves.Fir01.B") = 0.5f;
    tuning.Notify("Ambient.Leaves.Fir01.B");
    *tuning.GetValuePtr("Leaves.Fir.Wind.MinScale") = 0.3f;
    tuning.Notify("Leaves.Fir.Wind.MinScale");
    EXPECT_EQ(tree->GetWaveDistortY(), D3DXVECTOR4(3, 3, 3, 3));
    EXPECT_EQ(fir->GetWaveDistortY(), D3DXVECTOR4(1, 1, 1, 1)) << "another section";
    EXPECT_EQ(fir->GetAmbient(), D3DXVECTOR4(1, 1, 0.5f, 0.5f)) << "the fourth component repeats blue";
    EXPECT_FLOAT_EQ(fir->GetWindMinScale(), 0.3f);
    // The tree still has its starting minimum of 0.1, since the 0.3 was written under the Fir
    // section.
    EXPECT_FLOAT_EQ(tree->GetWindMinScale(), 0.1f);
}

// UpdateWind multiplies the three distortion vectors by one common scale, min + noise(x, x, x) *
// (max - min), where x is time * frequency. The noise can be negative, so min is the value at zero
// noise and not a lower bound: with 0.1 and 0.5, a noise of -0.25 gives a scale of 0.
TEST_F(LeavesTest, WindScaleBreathesWithTheNoise)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n");
    Leaves* l = m.GetLeaves(0);
    l->SetWaveDistort(2, 3, 4);
    struct Case {
        float min, max, frequency, time;
    };
    // The first two cases sample the noise at x = 0.37 and x = 12.6 * 0.3 = 3.78. The third has no
    // range between min and max, so the noise drops out. The last has frequency 0, which samples
    // the noise at the origin, where gradient noise is zero.
    const Case cases[] = {{0.1f, 0.5f, 1, 0.37f}, {0.1f, 0.5f, 0.3f, 12.6f}, {0.4f, 0.4f, 1, 3.3f}, {0.1f, 0.5f, 0, 7.7f}};
    for (const Case& c : cases) {
        l->SetWindMinScale(c.min);
        l->SetWindMaxScale(c.max);
        l->SetWindChangeFrequency(c.frequency);
        // The time is set by hand, so the result does not depend on how long the test has been
        // running.
        l->GetTimer().SetTime(c.time);
        l->UpdateWind();
        const float x = c.time * c.frequency;
        const float s = c.min + ImprovedNoise(x, x, x) * (c.max - c.min);
        EXPECT_NEAR(l->GetScaledDistortY().x, 3 * s, 1e-5f) << c.time;
        EXPECT_NEAR(l->GetScaledDistortZ().w, 4 * s, 1e-5f) << c.time;
        // In these cases the scale is exactly the minimum, so the expected value needs no noise: 2
        // * 0.4 = 0.8 for the equal limits and 2 * 0.1 = 0.2 for frequency 0.
        if (c.min == c.max || c.frequency == 0) {
            EXPECT_NEAR(l->GetScaledDistortX().x, 2 * c.min, 1e-6f) << "constant at the minimum";
        }
    }
    // The noise does move the scale between those points.
    l->SetWindMinScale(0.1f);
    l->SetWindMaxScale(0.5f);
    l->SetWindChangeFrequency(1);
    // The loop above computes its expected values with the same ImprovedNoise, so it would also
    // pass if that function returned a constant. Comparing two moments rules this out.
    l->GetTimer().SetTime(0.37f);
    l->UpdateWind();
    const float a = l->GetScaledDistortX().x;
    l->GetTimer().SetTime(12.6f);
    l->UpdateWind();
    EXPECT_NE(a, l->GetScaledDistortX().x);
}

TEST_F(LeavesTest, TheRegistersOfThePlainAndShadowVariants)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n");
    DXUtil::FogParams fog{};
    fog.mode = D3DFOG_LINEAR;
    fog.start = 10;
    fog.end = 110;
    fog.density = 0.5f;
    m.SetFog(fog);
    Leaves* l = m.GetLeaves(0);
    ASSERT_NE(l->GetVertexShader(), nullptr);
    ASSERT_NE(l->GetShadowVertexShader(), nullptr);
    // Frequency 0 pins the wind scale to its minimum, here 0.5. The distortion (2, 4, 6) therefore
    // arrives as 1, 2 and 3 in c11 to c13, whatever the timer says.
    l->SetWindChangeFrequency(0);
    l->SetWindMinScale(0.5f);
    l->SetWaveDistort(2, 4, 6);
    l->SetLightingWaveScale(D3DXVECTOR4(7, 7, 7, 7));
    l->SetAmbient(D3DXVECTOR4(0.1f, 0.2f, 0.3f, 0.3f));
    l->SetWaveFrequency(0.25f);
    const D3DXVECTOR4 poison(-9, -9, -9, -9);
    // Puts a value in c18 that the leaves would not send. If it is still there after the draw, the
    // draw did not write that register.
    device->SetVertexShaderConstantF(18, &poison.x, 1);
    l->SetLighting(false);
    Draw();
    const GeomObject* o = l->GetObject();
    // Read after Draw, when the camera has been applied, so these are the transforms the leaves
    // were drawn with. They are copied because the pointers lead into the render state manager's
    // own storage.
    const D3DXMATRIX view(*reinterpret_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)));
    const D3DXMATRIX projection(*reinterpret_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)));
    const D3DXMATRIX wv = o->GetWorldMatrix() * view, wvp = wv * projection;
    struct Case {
        UINT reg;
        D3DXVECTOR4 value;
    };
    // Several rows follow from the settings above. c20 holds the fog as start, end, 1 / (110 - 10)
    // = 0.01 and density. c25 begins with the wave frequency, and c26 is the ambient color in this
    // variant. c17 holds 4, then half pi, pi and two pi.
    const Case cases[] = {
        {0, {0, 0.5f, 1, 2}},
        {8, {-0.16161616f, 0.0083333f, -0.00019841f, 0.0000027557f}},
        {10, {1.07f, 0, 0, 0}},
        {11, {1, 1, 1, 1}},
        {12, {2, 2, 2, 2}},
        {13, {3, 3, 3, 3}},
        {14, {-0.004f, 0.001f, 0.005f, 0.008f}},
        {17, {4, 1.5707964f, 3.1415927f, 6.2831855f}},
        {18, poison},  // unlit: the lighting rows are not sent
        {20, {10, 110, 0.01f, 0.5f}},
        {25, {0.25f, 0.01f, 0.001f, 0.0001f}},
        {26, {0.1f, 0.2f, 0.3f, 0.3f}},
    };
    for (const Case& c : cases) {
        const D3DXVECTOR4 got = Register(c.reg);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR((&got.x)[k], (&c.value.x)[k], 1e-6f) << "c" << c.reg << "[" << k << "]";
    }
    // Matrices are sent transposed: each register holds one column, so that a dot product with a
    // row vector position gives one output component. World-view-projection takes c4 to c7 and
    // world-view c21 to c24. The tolerance is wider than above because these values come out of
    // matrix products.
    for (const auto& [reg, mat] : {std::pair<UINT, D3DXMATRIX>{4, wvp}, {21, wv}})
        for (int row = 0; row < 4; ++row) {
            const D3DXVECTOR4 got = Register(reg + UINT(row));
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR((&got.x)[col], mat.m[col][row], 1e-4f) << "c" << reg << " row " << row;
        }
    // The same leaves with lighting on must now overwrite the poison in c18 with the lighting wave
    // scale.
    l->SetLighting(true);
    Draw();
    EXPECT_EQ(Register(18), D3DXVECTOR4(7, 7, 7, 7));

    // The shadow variant: lighting rows always, c26-c29 the shadow matrix.
    D3DXMATRIX shadow;
    // Sixteen different numbers make a wrong row, column or transposition visible. c26, for
    // example, must hold the first column: 0, 4, 8, 12.
    for (int i = 0; i < 16; ++i)
        (&shadow._11)[i] = float(i);
    l->SetShadowTextureMatrix(shadow);
    l->SetUseProjectedShadows(true);
    l->SetLighting(false);
    // The earlier lit draw left 7s in c18. Poisoning it again, with lighting off, proves that the
    // shadow variant writes the row itself.
    device->SetVertexShaderConstantF(18, &poison.x, 1);
    // The plain variant sets the source blend to SRCALPHA, so ONE can survive the draw only if the
    // shadow variant leaves the blend states alone.
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    Draw();
    EXPECT_EQ(Register(18), D3DXVECTOR4(7, 7, 7, 7));
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(Register(26 + UINT(row)),
                  D3DXVECTOR4(shadow.m[0][row], shadow.m[1][row], shadow.m[2][row], shadow.m[3][row]));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_SRCBLEND), DWORD(D3DBLEND_ONE)) << "no blend states in the shadow variant";
}

TEST_F(LeavesTest, MeshesDrawWithTheLeavesShaderAndGetTheirSwitchBack)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n");
    DXUtil::FogParams fog{};
    fog.mode = D3DFOG_EXP;
    m.SetFog(fog);
    Leaves* l = m.GetLeaves(0);
    Mesh* mesh = l->GetObject()->GetMesh(0);
    // Fixes the state before the draw; without a known start, the check after the draw would not
    // show that the switch was restored.
    ASSERT_FALSE(mesh->GetUseEffect());
    StartLog();
    Draw();
    const auto calls = TakeLog();
    EXPECT_FALSE(mesh->GetUseEffect()) << "switch given back";
    // Only the leaves on the manager's list are drawn. The other crowns stay in the scene, which
    // Draw does not render, so one listed crown with one mesh makes exactly one call.
    ASSERT_EQ(Only(calls, "DrawIndexedPrimitive(").size(), 1u);
    EXPECT_TRUE(Only(calls, "SetFVF(").empty()) << "the mesh kept the leaves declaration";
    EXPECT_TRUE(Only(calls, "SetVertexShader(#0)").empty()) << "and the leaves shader";
    EXPECT_EQ(rsm->GetRenderState(D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(rsm->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);

    // Outside the view: no constants, no draw.
    l->GetObject()->GetWorldMatrix()._43 = -1000;
    // The crown has just been moved 1000 units down by writing into its world matrix. Draw does
    // not update the scene, so the object's key does not put it back. A fresh log keeps the first
    // draw's calls out of the counts.
    StartLog();
    Draw();
    const auto away = TakeLog();
    EXPECT_TRUE(Only(away, "SetVertexShaderConstantF(").empty());
    EXPECT_TRUE(Only(away, "DrawIndexedPrimitive(").empty());
}

TEST_F(LeavesTest, ShaderFilesFollowTheFogModeAndTheFirstLeavesLighting)
{
    LoadScene();
    // Broken copies name the files the manager asks for.
    const char* files[] = {"LeavesFogLinear.vsh",          "LeavesFogExp.vsh",           "LeavesFogExp2.vsh",
                           "LeavesNoLightingFogLinear.vsh", "LeavesNoLightingFogExp.vsh", "LeavesNoLightingFogExp2.vsh"};
    // The version line is valid and the next one is not an instruction, so assembly fails and the
    // error message names the file. That message is how the test learns which file was chosen.
    for (const char* f : files)
        memory.files[f] = "vs_1_1\nbad\n";
    struct Case {
        int mode;
        bool lighting;
        const char* file;
    };
    // Exp and Exp2 fog have files of their own; linear fog and no fog share the linear one. With
    // lighting off, the choice moves to the "NoLighting" set.
    const Case cases[] = {{D3DFOG_EXP, true, "LeavesFogExp.vsh"},
                          {D3DFOG_EXP2, true, "LeavesFogExp2.vsh"},
                          {D3DFOG_LINEAR, true, "LeavesFogLinear.vsh"},
                          {D3DFOG_NONE, true, "LeavesFogLinear.vsh"},
                          {D3DFOG_EXP, false, "LeavesNoLightingFogExp.vsh"}};
    for (const Case& c : cases) {
        LeavesManager& m = Make("[Tree]\nTree01_leaves01\n");
        // Lighting has to be set before SetFog, because SetFog chooses and assembles the shader
        // file from the lighting it finds at that moment.
        m.SetLighting(c.lighting);
        DXUtil::FogParams fog{};
        fog.mode = D3DFOGMODE(c.mode);
        const size_t mark = LogMark();
        m.SetFog(fog);
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find(std::string("Failed to assemble shader from file '") + c.file + "'"), std::string::npos)
            << c.file << "\n" << log;
        EXPECT_EQ(m.GetLeaves(0)->GetVertexShader(), nullptr);
        EXPECT_NE(m.GetLeaves(0)->GetShadowVertexShader(), nullptr) << "the shipped shadow file assembles";
        // This manager has taken Tree01_leaves01 out of the scene, so the next case needs a newly
        // loaded one. The manager is released first because it still points to the old scene.
        manager.reset();
        scene.reset();
        scene = std::make_unique<Scene>(device);
        LoadScene();
    }
}

// A wave effect without "waveSpeed", for a material with only a Diffuse3 map.
const char* const kWaveEffect = R"(<?xml version="1.0" encoding="utf-8"?>
<Effect>
  <Name>Basic.LeavesWave</Name>
  <Condition><Texture Type="2D">Diffuse3</Texture></Condition>
  <Technique>
    <Name>Wave</Name>
    <Pass>
      <VertexShaderConstant Register="11" Type="Float4" Value="Variable:waveDistortx"/>
      <VertexShaderConstant Register="12" Type="Float4" Value="Variable:waveDistorty"/>
      <VertexShaderConstant Register="13" Type="Float4" Value="Variable:waveDistortz"/>
      <VertexShaderConstant Register="14" Type="Float4" Value="Variable:waveDirx"/>
      <VertexShaderConstant Register="15" Type="Float4" Value="Variable:waveDiry"/>
      <Stage><Texture Value="Variable:Diffuse3"/></Stage>
    </Pass>
  </Technique>
</Effect>
)";

TEST_F(LeavesTest, TheEffectVariantWritesTheWaveVariables)
{
    effects.files["LeavesWave.xml"] = kWaveEffect;
    ScenePack::Scene pack;
    scenepack::AddImage(&pack, "leaf.tga", FlatTga(0xC040A040));
    // The maps decide which mesh gets the wave effect: "Wavy" has the Diffuse3 map that the
    // effect's condition asks for, while "Plain" has only DiffuseAlpha and does not match.
    scenepack::AddMap(scenepack::AddMaterial(&pack, "Wavy"), "Diffuse3", {"leaf.tga"});
    scenepack::AddMap(scenepack::AddMaterial(&pack, "Plain"), "DiffuseAlpha", {"leaf.tga"});
    ScenePack::GeomObject* crown = scenepack::AddNode(&pack, "Tree01_leaves01");
    scenepack::AddKey(crown->mutable_object(), 0, scenepack::Translation(0, 0, 0));
    AddBladeMesh(crown, "Wavy", 3, 2, 2, 0x212);
    AddBladeMesh(crown, "Plain", 3, 2, 2, 0x212);
    ScenePack::Camera* camera =
        scenepack::AddCamera(&pack, "Camera01", scenepack::PerspectiveFov(1.0f, 1.0f, 1.0f, 200.0f));
    scenepack::AddKey(camera->mutable_object(), 0, scenepack::Translation(0, -20, 0));
    LoadPack("Wave.sss", pack);
    scene->Update();
    Camera* eye = scene->GetCamera("Camera01");
    const float target[3] = {0, 0, 0};
    eye->SetTargetPoint(target);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    eye->UpdateWorldMatrix(&identity);
    scene->SetCurrentCamera(eye);
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n");
    // Switches from the leaves' own vertex shader to the materials' effects, where wave values are
    // passed as named variables instead of fixed registers.
    m.SetUseEffect(true);
    Leaves* l = m.GetLeaves(0);
    ASSERT_NE(l, nullptr);
    // Frequency 0 pins the wind scale to the minimum of 2, so the distortion (1, 2, 3) becomes 2,
    // 4 and 6. The wave directions are multiplied by the wave frequency before they are written:
    // (2, 4, 6, 8) * 0.5 = (1, 2, 3, 4).
    l->SetWindChangeFrequency(0);
    l->SetWindMinScale(2);
    l->SetWaveDistort(1, 2, 3);
    l->SetWaveFrequency(0.5f);
    l->SetWaveDirX(D3DXVECTOR4(2, 4, 6, 8));
    l->SetWaveDirY(D3DXVECTOR4(-2, -4, -6, -8));
    const size_t mark = LogMark();
    Draw();
    const std::string log = scene_fixture::Unstamped(LogSince(mark));
    // Mesh 0 is the "Wavy" one, because it was added to the node first.
    Material* wavy = l->GetObject()->GetMesh(0)->GetMaterial();
    ASSERT_NE(wavy, nullptr);
    Technique* technique = wavy->GetTechnique();
    ASSERT_NE(technique, nullptr);
    ASSERT_EQ(technique->GetEffectName(), "Basic.LeavesWave");
    const std::pair<const char*, D3DXVECTOR4> expected[] = {
        {"waveDistortx", {2, 2, 2, 2}}, {"waveDistorty", {4, 4, 4, 4}}, {"waveDistortz", {6, 6, 6, 6}},
        {"waveDirx", {1, 2, 3, 4}},     {"waveDiry", {-1, -2, -3, -4}},
    };
    for (const auto& [name, value] : expected) {
        EffectVariablePtr v = technique->FindVariable(name);
        ASSERT_TRUE(v) << name;
        // Exact comparison works here because the inputs and their products are small numbers that
        // a float holds without rounding.
        EXPECT_TRUE(*v->GetVector() == value) << name << ": " << v->GetVector()->x << ", " << v->GetVector()->w;
    }
    EXPECT_EQ(CountOf(log, "Error: Can't find variable \"waveSpeed\" in effect \"Basic.LeavesWave\"\n"), 1u) << log;
    // The total over the whole draw is one message, the one for "waveSpeed". So the five wave
    // variables were found, and the mesh without the effect added no message.
    EXPECT_EQ(CountOf(log, "Can't find variable"), 1u) << "the plain material is passed over silently";
}

class LeavesOldCard : public LeavesTest {
protected:
    // A vertex shader version of 0 makes the adapter report no vertex shader support.
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override { adapter.caps.VertexShaderVersion = 0; }
};

TEST_F(LeavesOldCard, WithoutVertexShadersLeavesDrawThroughTheirMaterials)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\nTree01_leaves01\n");
    const size_t mark = LogMark();
    DXUtil::FogParams fog{};
    fog.mode = D3DFOG_LINEAR;
    m.SetFog(fog);
    // An empty log means SetFog did not even try to assemble a shader, since a failed attempt
    // would have been logged.
    EXPECT_EQ(LogSince(mark), "");
    EXPECT_EQ(m.GetLeaves(0)->GetVertexShader(), nullptr);
    StartLog();
    Draw();
    const auto calls = TakeLog();
    EXPECT_EQ(Only(calls, "DrawIndexedPrimitive(").size(), 1u);
    // The reverse of the shader path, where no SetFVF may appear: here the mesh sets its own
    // vertex format.
    EXPECT_EQ(Only(calls, "SetFVF(").size(), 1u) << "the mesh's own format";
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
}

TEST_F(LeavesTest, LeavesAreDrawnFarToNear)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\n.*_leaves01\n");
    ASSERT_EQ(m.GetLeavesCount(), 3);
    Draw();
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i)
        order.push_back(m.GetLeaves(i)->GetName());
    EXPECT_EQ(order, (std::vector<std::string>{"Birch_leaves01", "Tree02_leaves01", "Tree01_leaves01"}));
    // The sort key is smaller for farther leaves, and the list ascends by it. Birch, at y = 20,
    // therefore comes first and Tree01, at y = 0, last.
    EXPECT_LT(m.GetLeaves(0)->GetSortDistance(), m.GetLeaves(2)->GetSortDistance());
}

// Nearer leaves come later; leaves at the same distance keep the order they
// had, so that two overlapping ones do not swap from frame to frame.
TEST_F(LeavesTest, SortingIsByDistanceAndKeepsTheOrderOfEqualOnes)
{
    LoadScene();
    LeavesManager& m = Make("[Tree]\n.*_leaves01\n");
    ASSERT_EQ(m.GetLeavesCount(), 3);
    // The pointers are remembered before the first sort, because an index passed to GetLeaves
    // means a different object after each one.
    const std::vector<Leaves*> start = {m.GetLeaves(0), m.GetLeaves(1), m.GetLeaves(2)};
    struct Case {
        float distances[3];  // of start's leaves, in start's order
        int expected[3];     // indices into start
    };
    // Smaller values come first. In {-1, -5, -1} the second leaves have the smallest key and move
    // to the front, while the other two are equal and keep their order, giving 1, 0, 2. The last
    // case has no equal keys and needs only one swap.
    const Case cases[] = {
        {{-1, -2, -3}, {2, 1, 0}},
        {{-3, -2, -1}, {0, 1, 2}},
        {{-2, -2, -2}, {0, 1, 2}},
        {{-1, -5, -1}, {1, 0, 2}},
        {{-5, -1, -5}, {0, 2, 1}},
        {{-2, -3, -1}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        // Back to start's order first: the sort works on the list in place.
        for (size_t i = 0; i < 3; ++i)
            start[i]->sortDistance = static_cast<float>(i);
        // Sorting by the keys 0, 1, 2 restores the starting order. Without it, a case with equal
        // keys would keep the order left by the previous case, and its expected indices would be
        // wrong.
        m.SortLeaves();
        for (size_t i = 0; i < 3; ++i)
            start[i]->sortDistance = c.distances[i];
        // SortLeaves is called directly and not through Draw, so that the order depends on the
        // keys just written and not on the camera.
        m.SortLeaves();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.GetLeaves(i), start[static_cast<size_t>(c.expected[i])])
                << "case " << (&c - cases) << ", place " << i;
    }
}

}  // namespace
