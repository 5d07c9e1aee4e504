// Grass on the null backend: generation (limits, the seeded draw order,
// placement rules, sub-areas, validation), the controller (discovery,
// pictures, quality levels, tuning links, regeneration), the constant
// registers, the shader files by fog mode, and the draws per sub-area.
#include "Nature/GrassArea.h"
#include "Nature/GrassController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "GrassFixture.h"
#include "Scene/Mesh.h"
#include "Units/WalkSurface.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

using grass_test::AddBladeMesh;
using grass_test::FlatTga;
using grass_test::GreyJpeg;
using grass_test::UniformJpeg;

// Sets up a small scene of flat ground and blade samples for generation tests. A test loads the
// scene, supplies a placement picture in memory, then passes Params to AddArea on a controller
// from Bare, which has no tuning values behind it. The seed, the device limits and the picture are
// all under the test's control, so instance counts and positions can be predicted exactly.
class Grass : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        grass_test::AddTestEffects(effects);
        D3DCAPS9 real{};
        device->GetDeviceCaps(&real);
        caps = real;
        // The two limits that cap an area's instance count are fixed here, so the expected counts
        // do not depend on the adapter the test runs on.
        caps.MaxVertexIndex = 0xFFFF;
        caps.MaxPrimitiveCount = 0xFFFFF;
        srand(1);
    }
    // The controller was built on the scene and holds the address of caps, so it goes before the
    // base class releases its own objects.
    void ReleaseTestObjects() override
    {
        controller.reset();
        SceneTest::ReleaseTestObjects();
    }
    // Ground quads "Grass_Surface01".. (20 x 20 round the origin, light
    // mapped), blade samples of the given vertex columns, and a camera high
    // above the origin looking down.
    void LoadScene(const std::vector<int>& sampleColumns, int surfaces = 1,
                   const std::vector<int>& sampleNumbers = {})
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "lm.tga", FlatTga(0xFF808080));
        scenepack::AddImage(&pack, "tuft.tga", FlatTga(0xFF40C040));
        scenepack::AddMap(scenepack::AddMaterial(&pack, "Ground"), "Light", {"lm.tga"});
        scenepack::AddMap(scenepack::AddMaterial(&pack, "Tuft"), "DiffuseAlpha", {"tuft.tga"});
        for (int s = 1; s <= surfaces; ++s) {
            ScenePack::GeomObject* ground = scenepack::AddNode(&pack, FormatName("Grass_Surface%02d", s));
            // Surfaces stand 100 units apart along x. Each is only 20 wide, so they never touch
            // and their distances from the camera differ clearly.
            scenepack::AddKey(ground->mutable_object(), 0, scenepack::Translation(100.0f * (s - 1), 0, 0));
            scenepack::AddQuadMesh(ground, "Ground", 10);
        }
        for (size_t i = 0; i < sampleColumns.size(); ++i) {
            // Without explicit numbers the samples count up from 1. When numbers are given there
            // must be one for every entry of sampleColumns; a gap such as 1, 2, 4 tests where
            // discovery stops.
            const int n = sampleNumbers.empty() ? int(i + 1) : sampleNumbers[i];
            ScenePack::GeomObject* sample = scenepack::AddNode(&pack, FormatName("Grass_Sample%02d", n));
            scenepack::AddKey(sample->mutable_object(), 0, scenepack::Translation(0, 0, 0));
            AddBladeMesh(sample, "Tuft", sampleColumns[i]);
        }
        DownCamera(&pack, "Camera01", 0, 0, 50);
        LoadPack("Grass.sss", pack);
        scene->Update();
        scene->SetCurrentCamera(scene->GetCamera("Camera01"));
    }
    static std::string FormatName(const char* format, int n)
    {
        char name[64];
        std::snprintf(name, sizeof name, format, n);
        return name;
    }
    // The picture has one level everywhere, so the outcome of a placement attempt does not depend
    // on where it lands. A second call with the same name replaces the picture.
    void Picture(const std::string& name, int grey) { memory.files[name] = UniformJpeg(device, grey); }
    // Each call replaces the controller, and the areas of the previous one go with it. Pointers
    // from an earlier Bare().AddArea() must not be used after the next call.
    GrassController& Bare()
    {
        controller = std::make_unique<GrassController>(scene.get(), &caps);
        return *controller;
    }
    // Takes width before height, while the GrassGenerationParams constructor takes height before
    // width, both for cells and for sub-areas; the call below swaps them. The wanted count is
    // widthCells x heightCells x perCell, so Params(3, 2, 1) asks for 6 instances.
    GrassGenerationParams Params(int widthCells, int heightCells, float perCell, int subW = 1, int subH = 1,
                                 int minHeight = 0, float scale = 1, float delta = 0,
                                 const std::string& map = "map.jpg")
    {
        return GrassGenerationParams(scene->GetGeomObject("Grass_Sample01"), scene->GetGeomObject("Grass_Surface01"),
                                     nullptr, heightCells, widthCells, perCell, subH, subW, minHeight, scale, delta,
                                     map);
    }
    // The area reports vertices, not instances. With a two-column blade of 4 vertices, 19200
    // vertices mean 4800 instances.
    int InstancesOf(const GrassArea& area) { return area.GetTotalVertices() / area.GetVerticesPerInstance(); }
    void ApplyCamera()
    {
        Camera* camera = scene->GetCurrentCamera();
        camera->Apply(device);
    }

    // The controller keeps the address, not a copy: a test may change the limits after Bare() and
    // the next AddArea follows them. It is declared before the controller so that it outlives it.
    D3DCAPS9 caps{};
    std::unique_ptr<GrassController> controller;
    grass_test::ListedFiles effects;  // outlives the effect manager, which keeps its files open
};

TEST_F(Grass, InstanceCountsFollowTheDeviceLimits)
{
    LoadScene({2, 100});  // 4 and 200 vertices
    Picture("map.jpg", 255);
    struct Case {
        const char* what;
        const char* sample;
        DWORD maxIndex, maxPrimitives;
        int instances;
        D3DFORMAT format;
    };
    // A blade of 100 columns has 200 vertices and 198 triangles. Under 65535 vertices, 65535 / 200
    // leaves 327 instances; with the larger limit all 4800 fit, but their 960000 vertices need
    // 32-bit indices. A two-column blade has 2 triangles, so 1001 primitives allow 500 instances.
    const Case cases[] = {
        {"40 x 40 x 3", "Grass_Sample01", 0xFFFF, 0xFFFFF, 4800, D3DFMT_INDEX16},
        {"200 vertices under 65535", "Grass_Sample02", 0xFFFF, 0xFFFFF, 327, D3DFMT_INDEX16},
        {"200 vertices, larger index limit", "Grass_Sample02", 0xFFFFFF, 0xFFFFF, 4800, D3DFMT_INDEX32},
        {"primitive limit", "Grass_Sample01", 0xFFFF, 1001, 500, D3DFMT_INDEX16},
    };
    GrassController& grass = Bare();
    for (const Case& c : cases) {
        caps.MaxVertexIndex = c.maxIndex;
        caps.MaxPrimitiveCount = c.maxPrimitives;
        GrassGenerationParams p = Params(40, 40, 3);
        // Params always names the first sample, so the case's own sample is put in afterwards. The
        // lookup works for every case because a controller without tuning leaves the samples in
        // the scene's registry.
        p.sample = scene->GetGeomObject(c.sample);
        ASSERT_NE(p.sample, nullptr);
        GrassArea* area = grass.AddArea(p);
        ASSERT_NE(area, nullptr) << c.what;
        EXPECT_EQ(InstancesOf(*area), c.instances) << c.what;
        EXPECT_EQ(area->GetIndexFormat(), c.format) << c.what;
        // Ties the buffer to the chosen format: 4800 instances of 6 indices take 57600 bytes at 2
        // bytes each. A buffer sized for the wrong index width would fail here even with a correct
        // count.
        EXPECT_EQ(area->GetIndexBuffer()->GetSize(),
                  UINT(c.instances * area->GetIndicesPerInstance() * (c.format == D3DFMT_INDEX32 ? 4 : 2)))
            << c.what;
    }
}

// The draws a placement run makes, replayed: per attempt x and y, the scale
// only when the instance is placed, then one angle per instance.
TEST_F(Grass, PlacementDrawsInTheDocumentedOrder)
{
    LoadScene({2});
    // Left half black, right half white: attempts on the left place nothing.
    memory.files["map.jpg"] = GreyJpeg(device, 16, 16, [](int x, int) { return x < 8 ? 0 : 255; });
    srand(7);
    GrassArea* area = Bare().AddArea(Params(4, 1, 1, 1, 1, 0, 2.0f, 0.5f));
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(InstancesOf(*area), 4);

    // Restarts the sequence that AddArea consumed. From here on the test must call rand() exactly
    // as generation does; one extra or missing call shifts every later value.
    srand(7);
    struct Placed {
        float x, y, size;
    };
    std::vector<Placed> placed;
    const float x0 = -10, x1 = 10, y0 = -10, y1 = 10;
    while (placed.size() < 4) {
        // rand() is scaled by 32767 to 0..1 inclusive and then to the ground: 0 gives -10 and
        // 32767 gives exactly 10. That upper edge is off the grid, which is why the test below
        // demands x < x1 and y < y1.
        const float x = float(rand()) / 32767 * (x1 - x0) + x0;
        const float y = float(rand()) / 32767 * (y1 - y0) + y0;
        // A rejected attempt has used two draws and takes no third. An accepted one draws its
        // size: with scale 2 and delta 0.5, a draw of 0 gives 2, a middle draw 1.5 and the largest
        // draw 1.
        if (x >= 0 && x < x1 && y < y1)  // white, and on the grid
            placed.push_back({x, y, (1 - float(rand()) / 32767 * 0.5f) * 2.0f});
    }
    const BYTE* vertices = area->GetVertexBuffer()->Lock(false);
    D3DXVECTOR3 root;  // the template's first vertex, as the mesh build left it
    std::memcpy(&root, scene->GetGeomObject("Grass_Sample01")->GetMesh(0)->GetVertexData().data(), 12);
    // Angles come from a second pass, after all four placements are done. Drawing an angle inside
    // the first loop would use up values that belong to later positions.
    for (int k = 0; k < 4; ++k) {
        const float angle = float(rand()) / 32767 * 6.2831855f - 3.1415927f;
        D3DXMATRIX s, r, m;
        D3DXMatrixScaling(&s, placed[k].size, placed[k].size, placed[k].size);
        // Only the roll angle is used, which turns about the vertical z axis. Blades therefore
        // stay upright, and the root keeps z = 0 on the flat ground.
        D3DXMatrixRotationYawPitchRoll(&r, 0, 0, angle);
        m = s * r;
        D3DXVECTOR3 expected;
        D3DXVec3TransformCoord(&expected, &root, &m);
        float v[6];
        // Each instance occupies 4 vertices of 24 bytes, so instance k starts at byte 96 * k. Its
        // first three floats are the position and the last three the texture coordinates.
        std::memcpy(v, vertices + size_t(k) * 4 * 24, sizeof v);
        EXPECT_NEAR(v[0], expected.x + placed[k].x, 1e-3f) << k;
        EXPECT_NEAR(v[1], expected.y + placed[k].y, 1e-3f) << k;
        EXPECT_NEAR(v[2], 0, 1e-3f) << k;
        EXPECT_NEAR(v[5], placed[k].size, 1e-5f) << "the third coordinate carries the size";
    }
}

TEST_F(Grass, ASeedGivesTheSameFieldAndAnotherSeedAnother)
{
    LoadScene({2});
    Picture("map.jpg", 200);
    // Each call seeds, generates in a fresh controller and copies the vertex bytes into a string.
    // The copy matters, because the next call destroys the area whose buffer was read.
    auto bytes = [&](unsigned seed) {
        srand(seed);
        GrassArea* area = Bare().AddArea(Params(6, 6, 2, 2, 2, 0, 1, 0.5f));
        EXPECT_NE(area, nullptr);
        const BYTE* data = area ? area->GetVertexBuffer()->Lock(false) : nullptr;
        return data ? std::string(reinterpret_cast<const char*>(data), area->GetVertexBuffer()->GetSize())
                    : std::string();
    };
    const std::string a = bytes(11), b = bytes(11), c = bytes(12);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST_F(Grass, ABlackPictureFailsAfterTenAttemptsPerWantedInstance)
{
    LoadScene({2});
    Picture("map.jpg", 0);
    srand(5);
    const size_t mark = LogMark();
    EXPECT_EQ(Bare().AddArea(Params(3, 2, 1)), nullptr);  // N = 6: 60 attempts, two draws each
    EXPECT_NE(LogSince(mark).find("Error while generating grass. No grass were added to surface \"Grass_Surface01\". \n"),
              std::string::npos);
    // Holds the first value after the failed run. If generation used exactly 120 draws, the same
    // seed followed by 120 discarded values must yield it again; one draw more or less would shift
    // the sequence.
    const int next = rand();
    srand(5);
    for (int i = 0; i < 2 * 60; ++i)
        rand();
    EXPECT_EQ(next, rand()) << "exactly 120 draws were used";
    EXPECT_EQ(Bare().GetAreaCount(), 0);
}

TEST_F(Grass, PictureLevelsAgainstTheMinimumHeight)
{
    LoadScene({2});
    struct Case {
        int grey, minHeight;
        bool grows;
    };
    // The level must reach the minimum, and equality is enough: 255 against 255 grows. Black is
    // the exception, as it grows nothing even against a minimum of 0. Since each picture is
    // uniform, a refused level refuses every attempt and AddArea returns null.
    const Case cases[] = {{0, 0, false}, {255, 255, true}, {200, 255, false}, {128, 100, true}, {100, 128, false}};
    for (const Case& c : cases) {
        Picture("map.jpg", c.grey);
        const bool grew = Bare().AddArea(Params(2, 2, 1, 1, 1, c.minHeight)) != nullptr;
        EXPECT_EQ(grew, c.grows) << "grey " << c.grey << ", minimum " << c.minHeight;
    }
}

TEST_F(Grass, MapSamplesStayInsideThePicture)
{
    LoadScene({2});
    // Left column 40, right column 220, so a clamped read is recognisable.
    memory.files["map.jpg"] = GreyJpeg(device, 16, 16, [](int x, int) { return x < 8 ? 40 : 220; });
    GrassGenerationParams p = Params(2, 2, 1);
    // Sampling reads the picture only between LockHeightMap and UnlockHeightMap; the end of this
    // test shows what the calls answer outside that span.
    ASSERT_TRUE(p.LockHeightMap());
    struct Case {
        float u, v;
        bool left;
    };
    // Coordinates outside 0..1 are clamped, not wrapped: wrapping would take u = -0.0001 to the
    // right-hand column. The picture varies only in x, so the odd v values merely have to stay
    // harmless.
    const Case cases[] = {{-3, 0.5f, true}, {-0.0001f, -7, true}, {1, 2, false}, {7, 1, false}, {0.25f, 0.5f, true}};
    for (const Case& c : cases) {
        const float s = p.SampleHeightMap(c.u, c.v);
        // The tolerance of three levels allows for JPEG loss. The two halves are 180 levels apart,
        // so it cannot confuse left with right.
        EXPECT_NEAR(s, c.left ? 40 / 255.0f : 220 / 255.0f, 3 / 255.0f) << c.u << ", " << c.v;
    }
    EXPECT_TRUE(p.UnlockHeightMap());
    EXPECT_FALSE(p.UnlockHeightMap()) << "not locked any more";
    // The same spot would read about 0.86 while locked, so an answer of exactly 1 shows that the
    // picture was not consulted.
    EXPECT_EQ(p.SampleHeightMap(0.9f, 0.5f), 1.0f) << "an unlocked map answers 1";
}

TEST_F(Grass, SubAreasTakeEdgesFirstComeAndDropWhenEmpty)
{
    LoadScene({2});
    // Only the left half grows: the right column of sub-areas stays empty.
    memory.files["map.jpg"] = GreyJpeg(device, 16, 16, [](int x, int) { return x < 8 ? 255 : 0; });
    // Ten by ten cells with 2 blades each ask for 200 instances, spread over a 2 x 2 grid of
    // sub-areas with edges at x = 0 and y = 0.
    GrassArea* area = Bare().AddArea(Params(10, 10, 2, 2, 2));
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->GetSubAreaCount(), 2u) << "the two empty right-hand sub-areas are gone";
    GrassSubArea* lower = area->GetSubArea(0);
    GrassSubArea* upper = area->GetSubArea(1);
    EXPECT_EQ(area->FindSubArea(-5, 0), lower) << "the shared edge y = 0 belongs to the earlier sub-area";
    EXPECT_EQ(area->FindSubArea(-5, 5), upper);
    EXPECT_EQ(area->FindSubArea(5, 5), nullptr);
    // The counts remain valid after the instance lists are freed, and together they cover the
    // whole area. Drawing relies on this, since each sub-area's index range follows from the
    // counts before it.
    EXPECT_EQ(lower->GetInstanceCount() + upper->GetInstanceCount(), InstancesOf(*area));
    EXPECT_TRUE(lower->GetInstances().empty()) << "instance lists are freed after generation";
    EXPECT_EQ(lower->GetInstance(0), nullptr);
}

TEST_F(Grass, ValidationReportsTheFirstBadValue)
{
    LoadScene({2});
    Picture("map.jpg", 255);
    struct Case {
        const char* message;
        std::function<void(GrassGenerationParams&)> spoil;
    };
    // Several cases spoil two values at once to pin the order of the checks: the sample is tested
    // before the surface, the surface before the height cells, height cells before width cells,
    // and width sub-areas before height sub-areas. Reordering the checks in Validate changes which
    // message appears.
    const Case cases[] = {
        {"Grass instance is NULL.\n", [](GrassGenerationParams& p) { p.sample = nullptr; p.surface = nullptr; }},
        {"Grass surface is NULL.\n", [](GrassGenerationParams& p) { p.surface = nullptr; p.heightCells = 0; }},
        {"Surface height cells must be > 0. \n", [](GrassGenerationParams& p) { p.heightCells = 0; p.widthCells = 0; }},
        {"Surface width cells must be > 0. \n", [](GrassGenerationParams& p) { p.widthCells = -1; }},
        {"Grasses per cell must be > 0. \n", [](GrassGenerationParams& p) { p.grassPerCell = 0; }},
        {"Failed to load height map. \n", [](GrassGenerationParams& p) { p.ReleaseHeightMap(); p.mapName = "none.jpg"; }},
        {"Width sub areas must be greater than 0. \n", [](GrassGenerationParams& p) { p.widthSubAreas = 0; p.heightSubAreas = 0; }},
        {"Height sub areas must be greater than 0. \n", [](GrassGenerationParams& p) { p.heightSubAreas = 0; }},
        {"Grass min height must be in range [0..255].\n", [](GrassGenerationParams& p) { p.minHeight = 256; }},
    };
    for (const Case& c : cases) {
        // Fresh parameters for every case, so that one case's damage does not carry over to the
        // next.
        GrassGenerationParams p = Params(2, 2, 1);
        c.spoil(p);
        const size_t mark = LogMark();
        EXPECT_FALSE(p.Validate()) << c.message;
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find(std::string("Error while generating grass. ") + c.message), std::string::npos) << log;
        // Only the message about the height map starts with F. That case is expected to log the
        // common prefix twice, the others once, which also proves that validation stops at the
        // first bad value.
        EXPECT_EQ(CountOf(log, "Error while generating grass. "), c.message[0] == 'F' ? 2u : 1u) << log;
    }
}

TEST_F(Grass, SamplesWithoutGeometryAndHugeCountsFailSafely)
{
    LoadScene({1, 2});  // a one-column blade has vertices but no triangles
    Picture("map.jpg", 255);
    GrassGenerationParams p = Params(2, 2, 1);
    const size_t mark = LogMark();
    EXPECT_EQ(Bare().AddArea(p), nullptr);
    EXPECT_NE(LogSince(mark).find("has no vertices or triangles"), std::string::npos);
    // A count per cell far beyond an int is limited before it becomes one.
    GrassGenerationParams huge = Params(40, 40, 1e30f);
    // The second sample is needed because the first has no triangles. Its 4 vertices give 65535 /
    // 4 = 16383 instances, whose 32766 triangles stay below the primitive limit.
    huge.sample = scene->GetGeomObject("Grass_Sample02");
    GrassArea* area = Bare().AddArea(huge);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(InstancesOf(*area), 65535 / 4);
}

// ---- Controller --------------------------------------------------------------

class GrassControl : public Grass {
protected:
    // Switches on one surface and sample pair. It only writes the value, without Notify, so it has
    // to come before Make, whose constructor decides which pairs grow.
    void Enable(const std::string& surface, const std::string& sample)
    {
        *tuning.GetValuePtr("Grass.Generation." + surface + "." + sample) = 1;
    }
    // Discovery, picture loading and generation all happen in this constructor. Pictures and
    // enabled pairs must be in place before the call, and samples and surfaces can no longer be
    // looked up by name after it.
    GrassController& Make(int quality = 0)
    {
        controller = std::make_unique<GrassController>(scene.get(), &caps, &tuning, "Grass", quality, "Ambient.Grass");
        return *controller;
    }
    // For changes to a live controller: the write alone changes only the stored value, and Notify
    // passes it on to the areas.
    void Set(const std::string& name, float value)
    {
        *tuning.GetValuePtr(name) = value;
        tuning.Notify(name);
    }
    // Reads a constant back from the device, so it shows what the last draw uploaded, not what an
    // area currently holds.
    D3DXVECTOR4 Register(UINT reg)
    {
        D3DXVECTOR4 v;
        device->GetVertexShaderConstantF(reg, &v.x, 1);
        return v;
    }
    // Belongs to the derived class and is therefore destroyed before the controller in the base
    // class. ReleaseTestObjects must have reset the controller by then, as it was given this
    // object's address.
    TuningControl tuning;
};

TEST_F(GrassControl, DiscoveryStopsAtTheFirstMissingNumber)
{
    // The numbers 1, 2, 4 leave a gap at 3, so discovery finds two samples although the scene
    // holds three.
    LoadScene({2, 2, 2}, 1, {1, 2, 4});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();
    ASSERT_EQ(grass.GetSamples().size(), 2u);
    EXPECT_EQ(grass.GetSurfaces().size(), 1u);
    EXPECT_EQ(grass.GetAreaCount(), 1) << "one enabled pair";
    EXPECT_EQ(scene->GetGeomObject("Grass_Sample01"), nullptr) << "samples leave the registry";
    EXPECT_NE(scene->GetGeomObject("Grass_Sample04"), nullptr) << "not a sample: stays in the scene";
    EXPECT_EQ(grass.FindArea("Grass_Surface01"), grass.GetArea(0));
    EXPECT_EQ(grass.GetArea(1), nullptr);
    EXPECT_EQ(grass.GetArea(-1), nullptr);
}

TEST_F(GrassControl, APairWithoutItsOwnPictureUsesThePictureOfPairOne)
{
    LoadScene({2, 2});
    Picture("Grass_Surface01_01.jpg", 255);
    // Only the picture of pair one was supplied, so this pair finds no Grass_Surface01_02.jpg and
    // has to fall back. The area still uses sample 02: just the picture is borrowed.
    Enable("Grass_Surface01", "Grass_Sample02");
    GrassController& grass = Make();
    ASSERT_EQ(grass.GetAreaCount(), 1);
    EXPECT_EQ(grass.GetArea(0)->GetParams().mapName, "Grass_Surface01_01.jpg");
    EXPECT_EQ(grass.GetArea(0)->GetSampleObject()->GetName(), "Grass_Sample02");
}

// The grass scene built at build time (tools/scenepack/grass) with texgen's
// placement pictures: the samples up to the first gap, a black picture that
// grows nothing, and a pair that borrows the picture of its surface's pair one.
TEST_F(GrassControl, TheBuiltGrassSceneGrowsWhereItsPicturesAllow)
{
    const std::filesystem::path pack = TARN_GRASS_SCENE;
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The files go into memory storage under their plain names, which are the names the scene and
    // the controller ask for.
    memory.files["GrassScene.sss"] = read(pack);
    for (const char* picture : {"Grass_Surface01_01.jpg", "Grass_Surface01_02.jpg", "Grass_Surface02_01.jpg"})
        memory.files[picture] = read(pack.parent_path() / "GrassScene.textures" / picture);
    scene->Load("GrassScene.sss");
    scene->Update();
    scene->SetCurrentCamera(scene->GetCamera("Camera01"));
    for (const char* name : {"TreeCrown", "Fir"})
        EXPECT_EQ(scene->GetGeomObject(name)->GetMesh(0)->GetFvf(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2))
            << name << ": 40-byte vertices";
    Enable("Grass_Surface01", "Grass_Sample01");
    Enable("Grass_Surface01", "Grass_Sample02");
    Enable("Grass_Surface02", "Grass_Sample02");
    // Taken before Make, because the message about the black picture is logged while the
    // controller is being constructed.
    const size_t mark = LogMark();
    GrassController& grass = Make();
    EXPECT_EQ(grass.GetSamples().size(), 2u) << "04 follows a gap";
    EXPECT_EQ(grass.GetSurfaces().size(), 2u);
    EXPECT_NE(LogSince(mark).find("No grass were added to surface \"Grass_Surface01\""), std::string::npos)
        << "the black picture grows nothing";
    // Three pairs are enabled but only two areas exist: a pair that places nothing leaves no empty
    // area behind.
    ASSERT_EQ(grass.GetAreaCount(), 2) << LogSince(mark);
    const GrassArea* first = grass.GetArea(0);
    EXPECT_EQ(first->GetParams().mapName, "Grass_Surface01_01.jpg");
    EXPECT_EQ(first->GetSampleObject()->GetName(), "Grass_Sample01");
    const GrassArea* second = grass.FindArea("Grass_Surface02");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetParams().mapName, "Grass_Surface02_01.jpg") << "borrowed from pair one";
    EXPECT_EQ(second->GetSampleObject()->GetName(), "Grass_Sample02");
    for (const GrassArea* area : {first, second})
        EXPECT_GT(InstancesOf(*area), 0);
}

TEST_F(GrassControl, QualityLevelsAndTheirValues)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    // Level 5 lies outside the levels 0 to 4. No area is made, yet the tuning values of all five
    // levels are still registered, as the loop below checks.
    GrassController& grass = Make(5);
    EXPECT_EQ(grass.GetAreaCount(), 0) << "quality 5 makes nothing";
    for (int q = 0; q <= 4; ++q)
        for (const char* name : {"GrassPerCell", "MinHeight", "TotalScale", "MaxScaleDelta", "UseSoftGrass"})
            EXPECT_TRUE(tuning.Exists("Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01_01." + name))
                << q << " " << name;
    *tuning.GetValuePtr("Grass.Generation.Quality0.Grass_Surface01_01.GrassPerCell") = 2;
    *tuning.GetValuePtr("Grass.Generation.Quality4.Grass_Surface01_01.GrassPerCell") = 6;
    *tuning.GetValuePtr("Grass.Generation.Quality0.Grass_Surface01_01.UseSoftGrass") = 1;
    // Fills levels 1 to 3 from the two ends: with 2 at level 0 and 6 at level 4, level q gets 2 +
    // (6 - 2) * q / 4 = 2 + q. The soft grass flag, set at level 0, must arrive in the levels
    // between as a whole 1.
    grass.InterpolateGenerationValues();
    for (int q = 1; q <= 3; ++q) {
        EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01_01.GrassPerCell"),
                        2 + q);
        EXPECT_EQ(*tuning.GetValuePtr("Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01_01.UseSoftGrass"),
                  1);
    }
    // Level 1 now holds 3 per cell. On the default 10 x 10 cells that makes 300 instances, which
    // no other level would give.
    grass.Regenerate(1);
    ASSERT_EQ(grass.GetAreaCount(), 1);
    EXPECT_EQ(InstancesOf(*grass.GetArea(0)), 10 * 10 * 3) << "quality 1 takes its own count per cell";
    EXPECT_TRUE(grass.GetArea(0)->IsUsingSoftGrass());
}

TEST_F(GrassControl, AHiddenSurfaceStillCarriesGrass)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    // Fetched before Make, since afterwards the name no longer leads to the object. The object
    // itself lives on and can still be asked for its visibility.
    GeomObject* surface = scene->GetGeomObject("Grass_Surface01");
    GrassController& grass = Make();
    EXPECT_EQ(scene->GetGeomObject("Grass_Surface01"), nullptr);
    EXPECT_FALSE(surface->IsVisible());
    ASSERT_EQ(grass.GetAreaCount(), 1);
    ApplyCamera();
    device->BeginScene();
    grass.Render();
    device->EndScene();
    EXPECT_GT(grass.GetArea(0)->GetRenderedSubAreaCount(), 0);
}

TEST_F(GrassControl, TuningValuesReachEveryArea)
{
    LoadScene({2, 2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    Enable("Grass_Surface01", "Grass_Sample02");
    GrassController& grass = Make();
    ASSERT_EQ(grass.GetAreaCount(), 2);
    Set("Grass.WaveDirX.Z", 0.25f);
    Set("Grass.WaveDirX.W", 9.0f);
    Set("Grass.WaveDistort.Y", 0.5f);
    Set("Ambient.Grass.B", 0.75f);
    Set("Grass.MaxDrawDistance", 123);
    Set("Grass.UseFrustumCulling", 1);
    for (int i = 0; i < 2; ++i) {
        const GrassArea& a = *grass.GetArea(i);
        const D3DXVECTOR4 dirX = a.GetWaveConstants().v[WaveConstants::DirX];
        // x and y keep their defaults, so a change to one component must not disturb the others.
        EXPECT_EQ(dirX, D3DXVECTOR4(-0.004f, 0.001f, 0.25f, 0.25f)) << "w repeats z; .W drives nothing";
        EXPECT_EQ(a.GetWaveConstants().v[WaveConstants::DistortY], D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0.5f));
        EXPECT_EQ(a.GetAmbient(), D3DXVECTOR4(0.25f, 0.25f, 0.75f, 0.75f));
        EXPECT_EQ(a.GetMaxDrawDistance(), 123);
        EXPECT_TRUE(a.IsUsingFrustumCulling());
    }
}

TEST_F(GrassControl, RegenerationRebuildsSurfacesAndKeepsTheValues)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();
    Set("Grass.WaveSpeed.Y", 0.7f);
    Set("Grass.LightingScaleBias.X", 0.2f);
    Set("Ambient.Grass.R", 0.5f);
    Set("Grass.UseDoublePassRendering", 1);
    WalkSurface* before = grass.GetArea(0)->GetWalkSurface();
    // The mark comes after the first generation, so the message found below can only come from
    // Regenerate. It reports that no stored surface file was found, which means the surface had to
    // be computed anew.
    const size_t mark = LogMark();
    grass.Regenerate(0);
    ASSERT_EQ(grass.GetAreaCount(), 1);
    const GrassArea& a = *grass.GetArea(0);
    EXPECT_NE(LogSince(mark).find("Error loading grass surface Grass_Surface01.bin at GrassController::GetSurface.\n"),
              std::string::npos)
        << "the surface is made again";
    (void)before;
    // Regenerate creates new areas, so these values can be right only if the controller hands its
    // current settings to each area it makes.
    EXPECT_EQ(a.GetWaveConstants().v[WaveConstants::Speed].y, 0.7f);
    EXPECT_EQ(a.GetWaveConstants().v[WaveConstants::LightingScaleBias].x, 0.2f);
    EXPECT_EQ(a.GetAmbient().x, 0.5f);
    EXPECT_TRUE(a.IsUsingDoublePassRendering());
    EXPECT_EQ(a.GetMaxDrawDistance(), 1000) << "the default distance";
}

// ---- Registers, shaders and draws -----------------------------------------------

TEST_F(GrassControl, TheRegistersOfOneArea)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();
    GrassFogParams fog;
    fog.mode = D3DFOG_LINEAR;
    fog.color = 0xFF336699;
    fog.start = 100;
    fog.end = 500;
    fog.density = 0.25f;
    grass.SetFog(fog);
    GrassFogParams second = fog;
    second.start = 10;
    second.end = 30;
    second.color = 0xFF000000;
    grass.SetSecondFog(second);
    Set("Grass.MaxDrawDistance", 19000);
    ApplyCamera();
    device->BeginScene();
    grass.Render();
    device->EndScene();
    GrassArea& a = *grass.GetArea(0);
    const RegularNet& net = a.GetWalkSurface()->GetNet();
    struct Case {
        UINT reg;
        D3DXVECTOR4 value;
    };
    // Several entries are derived. c22 holds start, end, 1 / (500 - 100) and density; c30 is the
    // fog colour divided by 255, so 0x33 becomes 0.2. c37 describes a fade over the last 1000
    // units before the maximum distance: 19000 - 1000 = 18000, and 1 / 1000.
    const Case cases[] = {
        {0, {0, 0.5f, 1, 2}},
        {8, {-0.16161616f, 0.0083333002f, -0.00019840999f, 0.0000027557310f}},
        {10, {1.07f, 0, 0, 0}},
        {11, {0.0099999979f, 0.0099999979f, 0.0099999979f, 0.0099999979f}},
        {14, {-0.004f, 0.001f, 0.005f, 0.005f}},
        {16, {0.3f, 0.3f, 0.3f, 0.3f}},
        {17, {4, 1.5707964f, 3.1415927f, 6.2831855f}},
        {19, {0.5f, 0.9f, 0.4f, 0.4f}},
        {20, {1 / net.GetWidth(), 1 / net.GetHeight(), net.GetHighestHeight() + 1, 0}},
        {21, {net.GetMaxX(), net.GetMaxY(), 0, 0}},
        {22, {100, 500, 1 / 400.0f, 0.25f}},
        {27, {0, 0, 1, 0}},
        {28, {0.999f, 500, 1 / 400.0f, 1}},
        {29, {0.999f, 30, 1 / 20.0f, 0}},
        {30, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}},
        {31, {0, 0, 0, 1}},
        {32, {0, 0, 50, 0}},
        {37, {18000, 0.001f, 19000, 19000}},
        {38, {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    Set("Grass.WaveDistort.X", 0.0099999979f);  // after the draw: only the area changes
    for (const Case& c : cases) {
        if (c.reg == 11)
            continue;  // set below, after a second draw
        const D3DXVECTOR4 got = Register(c.reg);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR((&got.x)[k], (&c.value.x)[k], 1e-6f) << "c" << c.reg << "[" << k << "]";
    }
    device->BeginScene();
    grass.Render();
    device->EndScene();
    // cases[3] is the entry for c11, so this index depends on the order of the table. The value
    // was set after the first draw and reaches the register only with the second.
    EXPECT_EQ(Register(11), cases[3].value);
    // c4 is the transposed world x view x projection, c23 world x view, c33 world.
    const D3DXMATRIX view(*reinterpret_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)));
    const D3DXMATRIX projection(*reinterpret_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)));
    const D3DXMATRIX& world = a.GetParams().surface->GetWorldMatrix();
    const std::pair<UINT, D3DXMATRIX> matrices[] = {{4, world * view * projection}, {23, world * view}, {33, world}};
    for (const auto& [reg, m] : matrices)
        for (int row = 0; row < 4; ++row) {
            // D3DX matrices multiply row vectors, while a shader takes a dot product with each
            // register. Register reg + row therefore holds column number row of the matrix, hence
            // the swapped indices in the comparison.
            const D3DXVECTOR4 got = Register(reg + UINT(row));
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR((&got.x)[col], m.m[col][row], 1e-4f) << "c" << reg << " row " << row;
        }
    // The shadow path puts the transposed shadow matrix into c27-c30.
    IDirect3DTexture9* shadow = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &shadow, nullptr), D3D_OK);
    D3DXMATRIX m;
    // Sixteen different values make any transposition mistake visible: c27 must read 1, 5, 9, 13,
    // not 1, 2, 3, 4.
    for (int i = 0; i < 16; ++i)
        (&m._11)[i] = float(i + 1);
    a.SetShadowTexture(shadow);
    a.SetShadowMatrix(m);
    a.SetUseProjectionShadows(true);
    // This draw overwrites c27 to c30, which held other constants in the table above, so it has to
    // come after those checks.
    device->BeginScene();
    grass.Render();
    device->EndScene();
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(Register(27 + UINT(row)), D3DXVECTOR4(m.m[0][row], m.m[1][row], m.m[2][row], m.m[3][row]));
    // The area lets go of the texture before the test releases its own reference.
    a.SetShadowTexture(nullptr);
    shadow->Release();
}

TEST_F(GrassControl, ShaderFilesFollowTheFogModeAndAFailureIsLoggedOnce)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();
    // Broken copies in front of the shipped shaders name the file chosen.
    for (const char* name : {"GrassFogLinear.vsh", "GrassFogExp.vsh", "GrassFogExp2.vsh"})
        memory.files[name] = "vs_1_1\nnot an instruction\n";
    struct Case {
        int mode;
        const char* file;
    };
    // Modes without a file of their own fall back to the linear one. Linear, none and 7 all choose
    // the same file and still log once each, so a change of mode alone makes the controller try
    // again. The closing exponential case shows the same for a file that failed earlier.
    const Case cases[] = {{D3DFOG_EXP, "GrassFogExp.vsh"}, {D3DFOG_EXP2, "GrassFogExp2.vsh"},
                          {D3DFOG_LINEAR, "GrassFogLinear.vsh"}, {D3DFOG_NONE, "GrassFogLinear.vsh"},
                          {7, "GrassFogLinear.vsh"}, {D3DFOG_EXP, "GrassFogExp.vsh"}};
    ApplyCamera();
    for (const Case& c : cases) {
        GrassFogParams fog;
        fog.mode = c.mode;
        fog.end = 1;
        grass.SetFog(fog);
        const size_t mark = LogMark();
        StartLog();
        device->BeginScene();
        // Three frames but one logged failure: within a mode, assembly is not attempted again on
        // every draw.
        for (int frame = 0; frame < 3; ++frame)
            grass.Render();
        device->EndScene();
        const std::string log = LogSince(mark);
        const std::string message = std::string("Failed to assemble shader from file \"") + c.file + "\"";
        EXPECT_EQ(CountOf(log, "Failed to assemble shader"), 1u) << "mode " << c.mode << "\n" << log;
        EXPECT_NE(log.find(message), std::string::npos) << log;
        const auto calls = TakeLog();
        EXPECT_EQ(Only(calls, "SetFVF(65794)").size(), 3u) << "the fixed pipeline draws every frame";
    }
    // The same mode again keeps the failure remembered.
    GrassFogParams fog;
    fog.mode = D3DFOG_EXP;
    grass.SetFog(fog);
    // The mode equals that of the last case, so setting it again must neither retry the file nor
    // log anything.
    const size_t mark = LogMark();
    device->BeginScene();
    grass.Render();
    device->EndScene();
    EXPECT_EQ(LogSince(mark), "");
}

TEST_F(GrassControl, TheShippedShadersAssemble)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();
    for (int mode : {D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2}) {
        GrassFogParams fog;
        fog.mode = mode;
        grass.SetFog(fog);
        // Assembler messages logged after this mark are printed with a failed check, which shows
        // why a shader did not assemble.
        const size_t mark = LogMark();
        EXPECT_NE(grass.GetShaders().GetFogShader(), nullptr) << mode << LogSince(mark);
        EXPECT_NE(grass.GetShaders().GetProjShadowsFogShader(), nullptr) << mode << LogSince(mark);
    }
    EXPECT_NE(grass.GetShaders().CreateVertexDeclaration(), nullptr);
}

// Lowers the adapter's vertex shader version to 1.0, just below the 1.1 that the grass shaders
// need. Everything else comes from GrassControl.
class GrassOldCard : public GrassControl {
protected:
    void ConfigureAdapter(d3d9_test::Adapter& adapter) override
    {
        adapter.caps.VertexShaderVersion = D3DVS_VERSION(1, 0);
    }
};

TEST_F(GrassOldCard, BelowVertexShaderOneOneGrassDrawsFixedFunctionSilently)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();
    ApplyCamera();
    const size_t mark = LogMark();
    StartLog();
    device->BeginScene();
    grass.Render();
    device->EndScene();
    const auto calls = TakeLog();
    // An unsupported version is not a failure: unlike a broken shader file, it leaves no message
    // in the log.
    EXPECT_EQ(LogSince(mark), "");
    EXPECT_EQ(Only(calls, "SetFVF(65794)").size(), 1u);
    EXPECT_EQ(Only(calls, "DrawIndexedPrimitive(").size(), size_t(grass.GetArea(0)->GetRenderedSubAreaCount()));
}

TEST_F(GrassControl, OneDrawPerVisibleSubAreaInConsecutiveRanges)
{
    LoadScene({2});
    Picture("Grass_Surface01_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    GrassController& grass = Make();  // 3 x 3 sub-areas
    GrassArea& a = *grass.GetArea(0);
    // Off the centre, so that one sub-area is nearest.
    Camera* camera = scene->GetCurrentCamera();
    camera->SetPosition(D3DXVECTOR3(-4, -3, 50));
    const float origin[3] = {0, 0, 0};
    camera->SetTargetPoint(origin);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera->UpdateWorldMatrix(&identity);
    camera->Apply(device);
    // Renders one frame and returns only its indexed draw calls, in the order they were made.
    // Rendering also refreshes the sub-areas' camera distances, which the checks below read.
    auto draws = [&]() {
        StartLog();
        device->BeginScene();
        grass.Render();
        device->EndScene();
        return Only(TakeLog(), "DrawIndexedPrimitive(");
    };
    std::vector<std::string> all = draws();
    ASSERT_EQ(all.size(), a.GetSubAreaCount());
    EXPECT_EQ(a.GetRenderedSubAreaCount(), int(a.GetSubAreaCount()));
    // The draw call counts in indices, while the buffer reports its offset in bytes; 2 is the size
    // of a 16-bit index.
    const UINT base = a.GetIndexBuffer()->GetByteOffset() / 2;
    int instances = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const GrassSubArea& s = *a.GetSubArea(i);
        char expected[128];
        // Each draw names the vertices of the whole area and picks its sub-area by index range
        // alone. With 6 indices per blade, a first sub-area of 11 blades makes the second one
        // start at base + 66.
        std::snprintf(expected, sizeof expected, "DrawIndexedPrimitive(%d, 0, 0, %d, %u, %d)", int(D3DPT_TRIANGLELIST),
                      a.GetTotalVertices(), base + UINT(instances * a.GetIndicesPerInstance()),
                      s.GetInstanceCount() * a.GetPrimitivesPerInstance());
        EXPECT_EQ(all[i], expected);
        instances += s.GetInstanceCount();
    }
    // A sub-area exactly at the maximum distance is skipped.
    float nearest = 1e30f;
    size_t which = 0;
    for (size_t i = 0; i < a.GetSubAreaCount(); ++i)
        if (a.GetSubArea(i)->GetCameraDistance() < nearest) {
            nearest = a.GetSubArea(i)->GetCameraDistance();
            which = i;
        }
    float second = 1e30f;
    for (size_t i = 0; i < a.GetSubAreaCount(); ++i)
        if (i != which)
            second = std::min(second, a.GetSubArea(i)->GetCameraDistance());
    // With two equally near sub-areas, the step below would let both through and the expected
    // single draw would be wrong.
    ASSERT_LT(nearest, second);
    a.SetMaxDrawDistance(nearest);
    EXPECT_EQ(draws().size(), 0u);
    // The next float above the nearest distance is the smallest maximum that lets this sub-area
    // through, so the comparison must be strictly less than.
    a.SetMaxDrawDistance(std::nextafter(nearest, 1e30f));
    EXPECT_EQ(draws().size(), 1u);
    a.SetMaxDrawDistance(1e30f);

    // The camera looks away: with culling off everything is drawn, with it
    // on the whole area is rejected and counts none.
    const float away[3] = {-4, -3, 100};
    camera->SetTargetPoint(away);
    camera->UpdateWorldMatrix(&identity);
    camera->Apply(device);
    EXPECT_EQ(draws().size(), a.GetSubAreaCount());
    grass.SetUseFrustumCulling(true);
    EXPECT_EQ(draws().size(), 0u);
    EXPECT_EQ(a.GetRenderedSubAreaCount(), 0);
}

TEST_F(GrassControl, AreasAreDrawnFarToNear)
{
    LoadScene({2}, 2);
    Picture("Grass_Surface01_01.jpg", 255);
    Picture("Grass_Surface02_01.jpg", 255);
    Enable("Grass_Surface01", "Grass_Sample01");
    Enable("Grass_Surface02", "Grass_Sample01");
    GrassController& grass = Make();
    ASSERT_EQ(grass.GetAreaCount(), 2);
    ApplyCamera();  // above surface 1; surface 2 lies 100 units off
    StartLog();
    device->BeginScene();
    grass.Render();
    device->EndScene();
    const auto calls = TakeLog();
    // These are the draw calls, despite the variable's name; they only confirm that something was
    // drawn.
    const auto vertices = Only(calls, "DrawIndexedPrimitive(");
    ASSERT_FALSE(vertices.empty());
    EXPECT_GT(grass.GetArea(1)->GetCameraDistance(), grass.GetArea(0)->GetCameraDistance());
    // The first stream bound belongs to the far area.
    const auto streams = Only(calls, "SetStreamSource(0, ");
    ASSERT_GE(streams.size(), 2u);
    char far[64];
    // The stream is recognised by the byte offset of the area's vertices and the 24-byte stride.
    // The far area has index 1, so drawing in index order would fail here.
    std::snprintf(far, sizeof far, ", %u, 24)", grass.GetArea(1)->GetVertexBuffer()->GetByteOffset());
    EXPECT_NE(streams[0].find(far), std::string::npos) << streams[0];
}

}  // namespace
