// The product scene over a recording host on the null device: feature
// switches and defaults, the loading sequence's steps and what they do to a
// small village pack, cameras, lights, halos, smoke, boats, the sky pass,
// the frame's fades and music start, and the render order.
#include "ProductSceneFixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Mesh.h"
#include "ProductFixture.h"
#include "TarnhollowProduct.h"
#include "Utils/Settings.h"
#include "Utils/SysUtils.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/ScratchRegistry.h"

namespace {

using namespace product_test;

// Splits log text at line breaks so that single lines can be compared. A closing line break adds
// no empty entry, an empty line in the middle is kept as an empty string, and empty text gives an
// empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// ---- Switches, defaults, colours -------------------------------------------

TEST(ProductFeatures, QualityAndShaderVersionDecideTheSwitches)
{
    // Water mode by quality (rows) and pixel-shader version 1.1, 1.4, 2.0, 3.0.
    const int qualities[] = {0, 1, 2, 3, 4, 7, -1};
    const int versions[] = {11, 14, 20, 30};
    // Rows follow the qualities array and columns the versions array. Quality 3 with shader 2.0 is
    // row 3, column 2, and gives mode 2, while quality 2 with the same shader gives mode 1. The
    // out-of-range levels 7 and -1 give 0 whatever the shader.
    const int water[7][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 2, 2},
                             {0, 0, 2, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(ComputeProductFeatures(qualities[i], versions[j], true, 0).waterMode, water[i][j])
                << "q " << qualities[i] << " ps " << versions[j];

    struct Case {
        int q, ps;
        bool people;
        float disableEnvBump;
        bool fullSize, bump, glow, envBumpOff, lowest, leaves;
        int shadowQuality;
        bool projection, steam;
    };
    // Some neighbouring rows differ in one input to show what it alone decides. The two quality 2
    // rows differ in people, and just the projection shadows change; the two quality 3 rows differ
    // in disableEnvBump, and just envBumpDisabled changes. The value 0.4 does not count as
    // disabling. Levels 7 and -1 get the same switches as level 4 here, although their water mode
    // above is 0.
    const Case cases[] = {
        {0, 30, true, 0, false, true, false, true, true, false, 0, false, false},
        {1, 20, true, 0, false, true, false, true, false, false, 0, false, true},
        {2, 14, true, 0, true, false, false, true, false, true, 0, true, true},
        {2, 14, false, 0, true, false, false, true, false, true, 0, false, true},
        {3, 20, true, 0, true, true, true, false, false, true, 1, true, true},
        {3, 20, true, 1, true, true, true, true, false, true, 1, true, true},
        {4, 30, true, 0.4f, true, true, true, false, false, true, 1, true, true},
        {7, 30, true, 0, true, true, true, false, false, true, 1, true, true},
        {-1, 30, true, 0, true, true, true, false, false, true, 1, true, true},
    };
    for (const Case& c : cases) {
        const ProductFeatures f = ComputeProductFeatures(c.q, c.ps, c.people, c.disableEnvBump);
        const std::string at = "q " + std::to_string(c.q) + " ps " + std::to_string(c.ps);
        EXPECT_EQ(f.fullSizeTextures, c.fullSize) << at;
        EXPECT_EQ(f.bumpMaps, c.bump) << at;
        EXPECT_EQ(f.glow, c.glow) << at;
        EXPECT_EQ(f.envBumpDisabled, c.envBumpOff) << at;
        EXPECT_EQ(f.lowestQuality, c.lowest) << at;
        EXPECT_EQ(f.leaves, c.leaves) << at;
        EXPECT_EQ(f.shadowQuality, c.shadowQuality) << at;
        EXPECT_EQ(f.projectionShadows, c.projection) << at;
        EXPECT_EQ(f.steam, c.steam) << at;
    }
    // D3DPS_VERSION packs the major and minor numbers into separate bytes, so its result cannot be
    // used as 14 or 30 directly. The product's numbers are ten times the major version plus the
    // minor one: 1.4 becomes 14 and 3.0 becomes 30.
    EXPECT_EQ(PixelShaderNumber(D3DPS_VERSION(1, 4)), 14);
    EXPECT_EQ(PixelShaderNumber(D3DPS_VERSION(3, 0)), 30);
}

TEST(ProductColours, PackingRulesDifferByUse)
{
    struct Case {
        float r, g, b;
        D3DCOLOR clamped, wrapped, rounded;
    };
    // Worked values, each channel times 255: 0.999 gives 254.7, which truncates to FE but rounds
    // to FF. 1.2 gives 306, which clamps to FF or wraps to 306 - 256 = 50, that is 32 in hex. -0.1
    // gives -25.5, which clamps to 00 or is cut to -25 and wraps to 231, E7 in hex. The rounding
    // variant clamps as well. In the last row 0.41 gives 104.55, so 68 truncated and 69 rounded.
    const Case cases[] = {
        {1.0f, 0.999f, 0.0f, 0xFFFFFE00, 0xFFFFFE00, 0xFFFFFF00},
        {1.2f, 0.5f, -0.1f, 0xFFFF7F00, 0xFF327FE7, 0xFFFF8000},
        {0.41f, 0.57f, 0.62f, 0xFF68919E, 0xFF68919E, 0xFF69919E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackColourTruncated(c.r, c.g, c.b, true), c.clamped) << c.r;
        EXPECT_EQ(PackColourTruncated(c.r, c.g, c.b, false), c.wrapped) << c.r;
        EXPECT_EQ(PackColourRounded(c.r, c.g, c.b), c.rounded) << c.r;
    }
}

TEST_F(ProductTest, DefaultsFollowTheAdapter)
{
    struct Case {
        uint32_t vendor;
        int psMajor, psMinor;
        uint64_t mib;
        DWORD maxTexture;
        int quality, desktop, width, format;
    };
    // Many rows sit on either side of a limit, so moving a limit by one step fails here. With
    // shader 3.0 and 8192-wide textures, 257 MiB gives quality 4 and 256 MiB gives 3; with
    // 4096-wide textures even 512 MiB stays at 3. For vendor 0x8086, 65 MiB gives quality 1 and 64
    // MiB gives 0. The mode format changes between 16 and 15 MiB. The desktop resolution is used
    // just in the rows with quality 3 or 4.
    const Case cases[] = {
        {0x10DE, 3, 0, 512, 4096, 3, 1, 1024, 22},  {0x10DE, 3, 0, 512, 8192, 4, 1, 1024, 22},
        {0x10DE, 3, 0, 257, 8192, 4, 1, 1024, 22},  {0x10DE, 3, 0, 256, 8192, 3, 1, 1024, 22},
        {0x1002, 2, 0, 256, 4096, 3, 1, 1024, 22},  {0x1002, 2, 0, 128, 4096, 2, 0, 1024, 22},
        {0x1002, 2, 0, 64, 4096, 1, 0, 1024, 22},   {0x1002, 2, 0, 16, 4096, 1, 0, 1024, 22},
        {0x1002, 2, 0, 15, 4096, 1, 0, 1024, 23},   {0x10DE, 2, 0, 0, 4096, 1, 0, 1024, 23},
        {0x8086, 3, 0, 1024, 8192, 1, 0, 800, 22},  {0x8086, 1, 4, 65, 4096, 1, 0, 800, 22},
        {0x8086, 1, 4, 64, 4096, 0, 0, 800, 22},    {0x8086, 3, 0, 0, 8192, 0, 0, 800, 23},
        {0x10DE, 1, 4, 128, 4096, 1, 0, 800, 22},   {0x10DE, 1, 1, 512, 8192, 0, 0, 800, 22},
    };
    for (const Case& c : cases) {
        // Each row gets its own host and product, so settings and events of an earlier adapter
        // cannot satisfy a later row. The host is declared first and so outlives the product that
        // works on it.
        FakeHost h(device);
        h.vendor = c.vendor;
        // The table is in MiB and the host reports bytes; shifting by 20 multiplies by 1048576.
        h.memory = c.mib << 20;
        h.caps.PixelShaderVersion = D3DPS_VERSION(c.psMajor, c.psMinor);
        h.caps.MaxTextureWidth = c.maxTexture;
        TarnhollowProduct p(h);
        p.SetDefaultSettings();
        const std::string at = std::to_string(c.vendor) + " ps " + std::to_string(c.psMajor) +
                               std::to_string(c.psMinor) + " " + std::to_string(c.mib) + " MiB " +
                               std::to_string(c.maxTexture);
        // The framework's defaults have to come before the product's own, which are then expected
        // to be what the settings hold at the end.
        EXPECT_EQ(h.events.front(), "framework defaults");
        EXPECT_EQ(h.settings.Get("GraphicsQuality").GetInt(), c.quality) << at;
        EXPECT_EQ(h.settings.Get("UseDesktopRes").GetInt(), c.desktop) << at;
        EXPECT_EQ(h.settings.Get("ModeWidth").GetInt(), c.width) << at;
        EXPECT_EQ(h.settings.Get("ModeHeight").GetInt(), c.width == 1024 ? 768 : 600) << at;
        EXPECT_EQ(h.settings.Get("ModeFormat").GetInt(), c.format) << at;
        // From here on the values are the same for each adapter, so they carry no row label.
        EXPECT_EQ(h.settings.Get("MusicVolumePercentage").GetInt(), 60);
        EXPECT_EQ(h.settings.Get("SoundsVolumePercentage").GetInt(), 80);
        EXPECT_EQ(h.settings.Get("CameraRockingPercentage").GetInt(), 100);
        EXPECT_EQ(h.settings.Get("ShowPeople").GetInt(), 1);
    }
}

// ---- Loading ---------------------------------------------------------------

TEST_F(ProductTest, LoadingLogsItsStepsInOrderForEachLevel)
{
    // Works as a filter on the log: lines that are not in this set are ignored, so other messages
    // between the steps do not disturb the comparison. A new loading step has to be added here as
    // well as to the expected lists, or the test will not notice it.
    const std::set<std::string> steps = {
        "Loading scene...", "Init skybox", "Loading Skybox2048.sss", "Init water", "InitCameras",
        "LinkLightSettings", "InitAnimatedTextureObjects", "Init fog objects", "InitBackgrounds", "Init leaves",
        "Init glow", "Init grass", "InitEnvSpecMaterials", "Init boids", "InitProjectionShadows", "InitSteam",
        "Init units", "InitShadowVolumes", "Init sounds"};
    struct Case {
        int quality, people;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> head = {"Loading scene...", "Init skybox", "Loading Skybox2048.sss",
                                           "Init water", "InitCameras", "LinkLightSettings",
                                           "InitAnimatedTextureObjects", "Init fog objects", "InitBackgrounds"};
    // Copies the shared head before appending, so each case starts from the same nine steps and
    // lists just what follows them.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // What each level adds: 1 brings the steam, 2 the leaves and the projection shadows, 3 the
    // glow, and 4 logs the same steps as 3. Without people, level 3 loses the projection shadows,
    // the units and the shadow volumes but keeps the steam.
    const Case cases[] = {
        {0, 1, with({"Init grass", "InitEnvSpecMaterials", "Init boids", "Init units", "InitShadowVolumes",
                     "Init sounds"})},
        {1, 1, with({"Init grass", "InitEnvSpecMaterials", "Init boids", "InitSteam", "Init units",
                     "InitShadowVolumes", "Init sounds"})},
        {2, 1, with({"Init leaves", "Init grass", "InitEnvSpecMaterials", "Init boids", "InitProjectionShadows",
                     "InitSteam", "Init units", "InitShadowVolumes", "Init sounds"})},
        {3, 1, with({"Init leaves", "Init glow", "Init grass", "InitEnvSpecMaterials", "Init boids",
                     "InitProjectionShadows", "InitSteam", "Init units", "InitShadowVolumes", "Init sounds"})},
        {4, 1, with({"Init leaves", "Init glow", "Init grass", "InitEnvSpecMaterials", "Init boids",
                     "InitProjectionShadows", "InitSteam", "Init units", "InitShadowVolumes", "Init sounds"})},
        {3, 0, with({"Init leaves", "Init glow", "Init grass", "InitEnvSpecMaterials", "Init boids", "InitSteam",
                     "Init sounds"})},
    };
    for (const Case& c : cases) {
        // The old product goes before its host is replaced, because it was built on a reference to
        // that host. Assigning the new host first would destroy the old one under a living
        // product.
        product.reset();
        host = std::make_unique<FakeHost>(device);
        // Taken after the previous product is gone and just before loading, so the text read back
        // belongs to this load alone.
        const size_t mark = LogMark();
        Load(c.quality, c.people);
        std::vector<std::string> seen;
        for (const std::string& line : Lines(scene_fixture::Unstamped(LogSince(mark))))
            if (steps.count(line))
                seen.push_back(line);
        EXPECT_EQ(seen, c.expected) << "quality " << c.quality << " people " << c.people;
        EXPECT_EQ(host->fullSize, c.quality >= 2);
        EXPECT_EQ(scene()->GetGeomObject("Rope01") != nullptr, c.people == 1);
    }
}

TEST_F(ProductTest, ProgressTotalCountsBothPacksAndTheSounds)
{
    // The packs are measured with scenes of their own instead of a written-down number, so adding
    // nodes to the village does not break this test. The 388 on top belongs to the sounds: with
    // DisableSound set to 1 the total is the packs alone.
    Scene main(device), sky(device);
    const uint32_t packs = main.PreloadSceneFile("Tarnhollow.SSS") + sky.PreloadSceneFile("Skybox2048.sss");
    // With a sum of zero the two comparisons below would no longer show that the packs are
    // counted.
    ASSERT_GT(packs, 0u);
    Load(2);
    EXPECT_EQ(host->loadingTotal, packs + 388);
    product.reset();
    host = std::make_unique<FakeHost>(device);
    host->settings.Get("DisableSound") = Node::Value(1);
    Load(2);
    EXPECT_EQ(host->loadingTotal, packs);
}

TEST_F(ProductTest, SetUpsTakeOutWhatTheyDrawThemselves)
{
    Load(2);
    // Backdrops: in their drawing order, gone from the registry, still in the tree.
    std::vector<std::string> backgrounds;
    for (GeomObject* o : product->GetBackgroundObjects())
        backgrounds.push_back(o->GetName());
    // The order is not the pack's, which stores Panorama2 before Panorama01. The snow backdrops
    // come last and in falling order, 02 before 01.
    EXPECT_EQ(backgrounds,
              (std::vector<std::string>{"Landscape02", "Panorama01", "Panorama2", "SnowBack02", "SnowBack01"}));
    for (const char* name : {"Landscape02", "Panorama01", "SnowBack01", "bb_Halo01", "bb_Halo03",
                             "Landscape_shadow01", "Shadow_Box01", "Shadow_box02"})
        EXPECT_EQ(scene()->GetObject(name, 3), nullptr) << name;
    EXPECT_EQ(product->GetBackgroundObjects()[0]->GetParent(), scene()->GetRoot());
    // The contrast to the names above: a rope is not drawn by one of these set-ups, so it can
    // still be looked up when people are shown.
    EXPECT_NE(scene()->GetGeomObject("Rope02"), nullptr);
    EXPECT_EQ(product->GetLightHalos().size(), 3u);

    // Smoke: copies numbered in name order, one modifier each, speed keys by suffix.
    std::vector<std::string> smoke;
    // The three quads share the one material "Smoke" in the pack and are stored there in the
    // reverse of this order. After loading each has a copy of its own, which is what lets each one
    // scroll at its own speed.
    for (const char* name : {"bb_Smoke", "bb_Smoke1_1", "bb_Smoke2_1"})
        smoke.push_back(scene()->GetGeomObject(name)->GetMesh(0)->GetMaterial()->GetName());
    EXPECT_EQ(smoke, (std::vector<std::string>{"Smoke_01", "Smoke_02", "Smoke_03"}));
    EXPECT_EQ(product->GetSmokeModifiers().size(), 3u);
    // The key ends in what follows "bb_Smoke" in the object's name, here 2_1. The same 0.08 must
    // arrive as the V speed of the diffuse map on that object's material copy.
    EXPECT_FLOAT_EQ(*host->tuning.GetValuePtr("SmokeTextured.TextureAnim_Speed.2_1"), 0.08f);
    EXPECT_FLOAT_EQ(scene()->GetGeomObject("bb_Smoke2_1")->GetMesh(0)->GetMaterial()->GetMap(MapDiffuse)
                        ->GetTexCoordAnimation().translationSpeedV,
                    0.08f);
    EXPECT_FALSE(host->tuning.Exists("SmokeTextured.TextureAnim_Speed.A_1"));

    // Boats: numbered ones sway, each from its own stretch of noise.
    ASSERT_EQ(product->GetNoiseRotations().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Boat number i draws its offsets from 10000 * i up to 9000 beyond that: 0 to 9000 for the
        // first, 10000 to 19000 for the second. The gap of 1000 keeps the starting stretches
        // apart, so two boats never begin at the same point of the noise.
        const float lo = 10000.0f * static_cast<float>(i);
        for (const D3DXVECTOR3& offset : {product->GetNoiseRotations()[i]->GetNoise().GetOffset(),
                                          product->GetNoiseTranslations()[i]->GetNoise().GetOffset()}) {
            EXPECT_GE(offset.x, lo) << i;
            EXPECT_LE(offset.x, lo + 9000) << i;
        }
    }
    // The two modifiers are the boat's noise rotation and noise translation. "Boat" has no number
    // and "Boat1a" has a letter after its digit, so neither counts as a numbered boat.
    EXPECT_EQ(scene()->GetGeomObject("Boat01")->GetModifierCount(), 2);
    EXPECT_EQ(scene()->GetGeomObject("Boat")->GetModifierCount(), 0);
    EXPECT_EQ(scene()->GetGeomObject("Boat1a")->GetModifierCount(), 0);
    EXPECT_EQ(scene()->GetGeomObject("Rope02")->GetModifierCount(), 1);

    // The light's tuned colour replaces diffuse and specular alike.
    Light* sun = scene()->GetLight("Sun");
    // The pack gives the sun a diffuse colour of 0.5, 0.4, 0.3 and a specular colour of 0.9
    // throughout. The tuning values start from the diffuse colour, so after loading the specular
    // red is 0.5 and no longer 0.9.
    EXPECT_FLOAT_EQ(*host->tuning.GetValuePtr("Light.Sun.Color.g"), 0.4f);
    EXPECT_FLOAT_EQ(sun->GetLight().Specular.r, 0.5f);
    *host->tuning.GetValuePtr("Light.Sun.Color.r") = 0.9f;
    // Writing through the pointer just changes the stored number. The light takes it over when the
    // change is notified.
    host->tuning.Notify("Light.Sun.Color.r");
    EXPECT_FLOAT_EQ(sun->GetLight().Diffuse.r, 0.9f);
    EXPECT_FLOAT_EQ(sun->GetLight().Specular.r, 0.9f);
}

// ---- Cameras ---------------------------------------------------------------

TEST_F(ProductTest, FieldOfViewFollowsTheAspectRow)
{
    Load(0);
    EXPECT_TRUE(host->tuning.Exists("Camera.Aspect_5_4.FOVScale")) << "created with 1 on first use";
    *host->tuning.GetValuePtr("Camera.Aspect_5_4.FOVScale") = 1.1f;
    *host->tuning.GetValuePtr("Camera.Aspect_4_3.FOVScale") = 1.2f;
    *host->tuning.GetValuePtr("Camera.Aspect_16_10.FOVScale") = 1.3f;
    *host->tuning.GetValuePtr("Camera.Aspect_16_9.FOVScale") = 1.4f;
    Camera* eye = scene()->GetCamera("Eye");
    const float authored = 1.0f;  // DownCamera's field of view
    const float aspects[] = {1.25f, 4.0f / 3.0f, 1.6f, 16.0f / 9.0f, 2.0f};
    // Scale by aspect (columns) for "MonitorAspectRatio" absent, 0 .. 5.
    const float expected[7][5] = {
        {1.1f, 1.1f, 1.1f, 1.1f, 1.1f}, {1.1f, 1.1f, 1.1f, 1.1f, 1.1f}, {1.1f, 1.2f, 1.2f, 1.2f, 1.2f},
        {1.1f, 1.2f, 1.3f, 1.4f, 1.4f}, {1.1f, 1.2f, 1.3f, 1.3f, 1.3f}, {1.1f, 1.2f, 1.3f, 1.4f, 1.0f},
        {1.1f, 1.2f, 1.3f, 1.4f, 1.0f}};
    // The run with -1 has to come first: it tests the missing setting, and once the loop has
    // written the setting it stays. Row s + 1 of the table belongs to setting s. Setting 1 stops
    // at the 4:3 scale, so 16:9 gets 1.2; setting 3 stops at 16:10, so 16:9 gets 1.3; setting 2
    // uses the 16:9 scale for 2.0 as well. With 4 and 5 an aspect of 2.0 matches no row and the
    // scale is 1.
    for (int s = -1; s <= 5; ++s) {
        if (s >= 0)
            host->settings.Get("MonitorAspectRatio") = Node::Value(s);
        for (int a = 0; a < 5; ++a) {
            host->aspect = aspects[a];
            eye->SetFov(authored);  // as loaded: an unmatched row leaves it so
            // The scale must apply to the authored field of view and not to the current one. If
            // the second call multiplied again, a scale of 1.1 would end at 1.21.
            product->ApplyAspectFovScale(eye);
            product->ApplyAspectFovScale(eye);  // a second fitting changes nothing
            EXPECT_NEAR(eye->GetFov(), authored * expected[s + 1][a], 1e-5) << "setting " << s << " aspect " << a;
        }
    }
}

TEST_F(ProductTest, DirectorGetsGroupsUntilOneIsMissing)
{
    Load(0);
    std::vector<std::string> pairs;
    for (size_t i = 0; i < product->GetCameraDirector().GetPairs().Size(); ++i)
        pairs.push_back(product->GetCameraDirector().GetPairs().At(i).camera->GetName());
    // Camera_d02_03 and Camera_d04_01 do have targets in the village, yet they are left out,
    // because the search for each of them has already stopped at an earlier gap.
    EXPECT_EQ(pairs, (std::vector<std::string>{"Camera_d01_01", "Camera_d02_01"}));
    ASSERT_EQ(product->GetCameraDirector().GetAnimatedCameras().Size(), 1u);
    EXPECT_EQ(product->GetCameraDirector().GetAnimatedCameras().At(0).camera->GetName(), "Camera_t02_10_01");
    Camera* main = scene()->GetCamera("MainCamera01");
    EXPECT_EQ(product->GetMainCamera(), main);
    ASSERT_EQ(main->GetModifierCount(), 2);
    // Compared by address: the camera holds the product's own noise objects, not copies, so later
    // changes to those objects reach the camera. Rotation comes first, then translation.
    EXPECT_EQ(main->GetModifier(0), &product->GetCameraRotationNoise());
    EXPECT_EQ(main->GetModifier(1), &product->GetCameraTranslationNoise());
}

TEST_F(ProductTest, AnAnimatedShotIsSeenThroughItsOwnCamera)
{
    // Short holds and one static shot in a row, so the cut to the animated
    // camera comes within a few seconds of director time.
    for (const char* key : {"Camera.WaitInPositionMin", "Camera.WaitInPositionMax"})
        *host->tuning.GetValuePtr(key) = 0.1f;
    // Equal minimum and maximum leave the random choice no room, so the length of a row is fixed
    // at one shot. The values are set before Load so that the director starts with them.
    for (const char* key : {"Camera.StaticCamerasInRowMin", "Camera.StaticCamerasInRowMax"})
        *host->tuning.GetValuePtr(key) = 1.0f;
    Load(0);
    CameraDirector& director = product->GetCameraDirector();
    Camera* main = product->GetMainCamera();
    Camera* animated = director.GetAnimatedCameras().At(0).camera;
    bool sawAnimated = false, backToMain = false;
    // The limit is 2000 steps of 0.25 s, or 500 s of director time. The loop normally ends as soon
    // as the main camera has returned, and the two flags tell which half failed if it does not.
    for (int step = 0; step < 2000 && !backToMain; ++step) {
        // Read before the update, because the update may already move the director on to its next
        // shot. The scene must show the choice that stood when the frame began, so a cut reaches
        // the scene one update after the director makes it.
        Camera* chosen = director.GetActiveCamera();  // the director's choice when the frame begins
        host->elapsed = 0.25f;
        product->UpdateCameraDirector();
        Camera* current = scene()->GetCurrentCamera();
        EXPECT_EQ(current, chosen) << "step " << step;
        // The animated camera comes from the pack with clip planes of its own. It has to take over
        // the main camera's, or the visible depth would change at the cut.
        if (current == animated) {
            sawAnimated = true;
            EXPECT_EQ(animated->GetNearPlane(), main->GetNearPlane());
            EXPECT_EQ(animated->GetFarPlane(), main->GetFarPlane());
        } else if (sawAnimated && current == main) {
            backToMain = true;
        }
    }
    EXPECT_TRUE(sawAnimated) << "the animated camera was never the scene's camera";
    EXPECT_TRUE(backToMain) << "the shot after the animated one is the main camera's";
}

TEST_F(ProductTest, RockingScalesStrengthsNotFrequencies)
{
    for (int percent : {100, 50, 0}) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        for (const char* axis : {"x", "y", "z"}) {
            // Set before Load, where the noise takes its strengths and frequencies. The new host
            // in each round gives every percentage the same starting values.
            host->tuning.GetValuePtr(std::string("Camera.Translation.Strength.") + axis, 20.0f);
            host->tuning.GetValuePtr(std::string("Camera.Translation.Frequency.") + axis, 0.05f);
        }
        // Load passes this fixture field on as the CameraRockingPercentage setting.
        rocking = percent;
        Load(0);
        CNoiseCoord& noise = product->GetCameraTranslationNoise().GetNoise();
        // At 50 percent the strength is 20 * 50 / 100 = 10, and at 0 it is 0. The frequency stays
        // 0.05 in all three rounds, so less rocking means smaller movement and not slower
        // movement.
        EXPECT_FLOAT_EQ(noise.GetAmplitude().x, 20.0f * percent / 100) << percent;
        EXPECT_FLOAT_EQ(noise.GetSpeed().z, 0.05f) << percent;
    }
}

// ---- Halos and sky ---------------------------------------------------------

TEST_F(ProductTest, HalosFadeByCameraDistance)
{
    // The halos stand 10, 17.5 and 25 units along x from the "Eye" camera at the origin. Alpha is
    // 0 at 10 and 255 at the distance set here; 17.5 is half way between, and 127.5 is cut to 127.
    host->tuning.GetValuePtr("LightHalo.StartDisappearDist", 25.0f);
    Load(2);
    scene()->SetCurrentCamera(scene()->GetCamera("Eye"));
    product->RenderLightHalos();
    std::vector<int> alphas;
    // Drawing writes the alpha into the diffuse map of the halo's material. The three quads share
    // the material "Halo" in the pack, so without separate copies they would all end with one
    // alpha.
    for (GeomObject* halo : product->GetLightHalos())
        alphas.push_back(static_cast<DiffuseMap*>(halo->GetMesh(0)->GetMaterial()->GetMap(MapDiffuse))->GetAlpha());
    EXPECT_EQ(alphas, (std::vector<int>{0, 127, 255}));
    // Each halo fades its own material.
    EXPECT_NE(product->GetLightHalos()[0]->GetMesh(0)->GetMaterial(),
              product->GetLightHalos()[1]->GetMesh(0)->GetMaterial());

    // Without a camera the pass is skipped and says so once.
    scene()->SetCurrentCamera(nullptr);
    const size_t mark = LogMark();
    product->RenderLightHalos();
    product->RenderLightHalos();
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), "Warning: light halos skipped: the scene has no camera\n");
}

TEST_F(ProductTest, SkyPassLeavesTheProjectionAsFound)
{
    for (const char* name : {"Skybox01", "Elsewhere"}) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        skyName = name;
        // SetUp has already stored a sky under the default name; storing again puts the node name
        // of this round into the pack before Load reads it.
        StoreSky();
        const size_t mark = LogMark();
        Load(0);
        // A missing sky object is logged once and does not stop the loading. The rest of the round
        // then checks that the sky pass also copes with having nothing to draw.
        EXPECT_EQ(CountOf(LogSince(mark), "FAILED to find skybox object.\n"), std::string(name) == "Skybox01" ? 0u : 1u);
        scene()->SetCurrentCamera(scene()->GetCamera("Eye"));
        // Deliberately neither the identity nor a usual projection, so a pass that puts back some
        // default instead of the matrix it found fails the byte comparison.
        D3DMATRIX before{};
        before._11 = 2;
        before._33 = 1.5f;
        before._43 = -3;
        rsm->SetTransform(D3DTS_PROJECTION, &before);
        const DWORD fog = rsm->GetRenderState(D3DRS_FOGENABLE);
        product->RenderSky();
        EXPECT_EQ(std::memcmp(rsm->GetTransformPtr(D3DTS_PROJECTION), &before, sizeof before), 0) << name;
        EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGENABLE), fog);
        EXPECT_EQ(product->GetSkyObject() != nullptr, std::string(name) == "Skybox01");
    }
}

// ---- Frame -----------------------------------------------------------------

TEST_F(ProductTest, FadeInRampsPictureSoundAndMusicAndStartsMusicOnce)
{
    host->soundReady = host->musicReady = true;
    host->settings.Get("MusicVolumePercentage") = Node::Value(60);
    Load(0);
    // Loading has recorded events of its own; they are dropped so that the lists below hold just
    // what the frames cause.
    host->events.clear();
    host->time = 1.5;
    product->UpdateFrame();
    // At 1.5 s the sounds stand at half their volume while the picture's fade is already at 0.707.
    // The music follows the picture: 60 * 0.707 = 42.4, recorded as 42.
    EXPECT_NEAR(host->fade, 0.70710677f, 1e-6);
    EXPECT_EQ(host->soundsVolume, 50);
    EXPECT_EQ(host->musicVolumes, (std::vector<int>{42, 0}));
    EXPECT_EQ(host->events, (std::vector<std::string>{"music loop", "play birds loop"}));
    host->time = 1.6;
    host->events.clear();
    product->UpdateFrame();
    EXPECT_TRUE(host->events.empty()) << "music and birds start once";
    host->time = 4;
    product->UpdateFrame();
    EXPECT_EQ(host->soundsVolume, 100);
    EXPECT_EQ(host->musicVolumes.back(), 60);
    // The music is updated once in each of the three frames so far, including the ones that start
    // nothing.
    EXPECT_EQ(host->musicUpdates, 3);

    // A first frame after the fade-in still starts the music (a slow load).
    product.reset();
    host = std::make_unique<FakeHost>(device);
    host->soundReady = host->musicReady = true;
    host->settings.Get("UsePlaylist") = Node::Value(1);
    Load(0);
    host->events.clear();
    host->time = 3.2;
    product->UpdateFrame();
    // With the playlist in use the music is started to play once, where the first half of the test
    // expects a loop.
    EXPECT_EQ(host->events, (std::vector<std::string>{"music once", "play birds loop"}));
}

TEST_F(ProductTest, RenderOrderRunsEveryStepAndWaterTurnsFogOff)
{
    for (int psMajor : {1, 2}) {  // water mode 0, then 1
        product.reset();
        host = std::make_unique<FakeHost>(device);
        // The minor version works out as 4 - 0 = 4 for major 1 and 4 - 4 = 0 for major 2, which
        // gives shaders 1.4 and 2.0. At quality 2 these select water modes 0 and 1.
        host->caps.PixelShaderVersion = D3DPS_VERSION(psMajor, 4 - 4 * (psMajor - 1));
        // The values text's fog mode: at this level the leaves' fog link
        // would otherwise create it with 0 (no fog).
        *host->tuning.GetValuePtr("Fog.Mode") = 2;
        Load(2);
        ASSERT_EQ(product->GetWaterMode(), psMajor == 1 ? 0 : 1);
        std::vector<int> steps;
        std::map<int, DWORD> fogAt;
        // The observer is called during RenderScene with the step's number, and the fog state is
        // noted at that moment because later steps change it. It holds references to the two local
        // containers, so no scene may be rendered with it once this round of the loop is over.
        product->SetStepObserver([&](int step) {
            steps.push_back(step);
            fogAt[step] = rsm->GetRenderState(D3DRS_FOGENABLE);
        });
        product->RenderScene();
        // Steps are numbered from 1 to 23. Comparing the whole list catches a step that is
        // missing, repeated or out of order.
        std::vector<int> all(23);
        for (int i = 0; i < 23; ++i)
            all[static_cast<size_t>(i)] = i + 1;
        EXPECT_EQ(steps, all);
        EXPECT_EQ(fogAt[12], DWORD(TRUE)) << "scene fog is on from the fog step";
        // With water mode 1 the fog is off at steps 16 and 17 and must be on again by step 19.
        // With mode 0 it stays on throughout these steps.
        EXPECT_EQ(fogAt[16], psMajor == 1 ? DWORD(TRUE) : DWORD(FALSE));
        EXPECT_EQ(fogAt[17], psMajor == 1 ? DWORD(TRUE) : DWORD(FALSE));
        EXPECT_EQ(fogAt[19], DWORD(TRUE));
        EXPECT_EQ(rsm->GetRenderState(D3DRS_AMBIENT), product->GetAmbientColor());
    }
}

// ---- Rebuilding -------------------------------------------------------------

// A product destroyed and made again on the same device and host gives back
// every Direct3D object and every reference to the device it took: the
// second round ends where the first did.
TEST_F(ProductTest, RebuiltOnTheSameDeviceGivesEverythingBack)
{
    // Release returns the count that remains, so taking one reference and giving it back reads the
    // count without changing it.
    auto deviceReferences = [&] {
        device->AddRef();
        return device->Release();
    };
    for (int quality : {2, 4}) {
        long objects[2];
        ULONG references[2];
        host = std::make_unique<FakeHost>(device);
        // The ends of the two rounds are compared with each other and not with zero, because the
        // test itself holds the device and objects may live outside the product. Anything the
        // product fails to give back makes the second count higher.
        for (int round = 0; round < 2; ++round) {
            Load(quality);
            for (int frame = 0; frame < 2; ++frame) {
                host->elapsed = 0.04f;
                host->time += 0.04;
                // The global timer is set to the host's time so that both clocks agree in the
                // frame. Time runs on through the second round instead of starting again.
                GetGlobalTimer()->SetTime(host->time);
                product->UpdateFrame();
                // Direct3D 9 expects drawing calls between BeginScene and EndScene; the product
                // leaves this pair to its caller.
                device->BeginScene();
                product->RenderScene();
                device->EndScene();
            }
            // Destroyed before counting, so the numbers show what remains after the product and
            // not what it uses while running.
            product.reset();
            objects[round] = d3d9_test::LiveObjectCount();
            references[round] = deviceReferences();
        }
        EXPECT_EQ(objects[1], objects[0]) << "quality " << quality << ": live Direct3D objects after each round";
        EXPECT_EQ(references[1], references[0]) << "quality " << quality << ": references to the device";
    }
}

// ---- Tuning changes --------------------------------------------------------

TEST_F(ProductTest, ChangeHandlerDispatchesByPrefix)
{
    host->soundReady = true;
    Load(0);
    // The handler is given this 0 each time, yet the results below are 3, 0.7 and 40: it reads the
    // new values from the tuning store and ignores the argument.
    float unused = 0;
    host->tuning.GetValuePtr("Camera.BlackTime");
    *host->tuning.GetValuePtr("Camera.BlackTime") = 3;
    product->OnValueChanged("camera.BlackTime", unused);
    EXPECT_NE(product->GetCameraDirector().GetBlackTime(), 3.0f) << "prefixes are case-sensitive";
    // The rest of the name does not matter. Any name starting with "Camera." makes the director
    // read its values again, so the BlackTime written earlier arrives now.
    product->OnValueChanged("Camera.Anything", unused);
    EXPECT_FLOAT_EQ(product->GetCameraDirector().GetBlackTime(), 3.0f);

    *host->tuning.GetValuePtr("Light.Sun.Color.b") = 0.7f;
    product->OnValueChanged("Light.Sun.Color.b", unused);
    EXPECT_FLOAT_EQ(scene()->GetLight("Sun")->GetLight().Diffuse.b, 0.7f);

    host->events.clear();
    *host->tuning.GetValuePtr("Sounds.Birds.MaxVolume") = 40;
    product->OnValueChanged("Sounds.Birds.MaxVolume", unused);
    EXPECT_EQ(host->events.at(0), "max 40");
    host->events.clear();
    product->OnValueChanged("Sound", unused);  // shorter than the prefix
    EXPECT_TRUE(host->events.empty());

    *host->tuning.GetValuePtr("AnimTextureObjects.SnowBack01.y") = -0.09f;
    const size_t mark = LogMark();
    product->OnValueChanged("AnimTextureObjects.SnowBack01.y", unused);
    // Handling the change must not write to the log, so moving a tuning value does not fill it.
    EXPECT_EQ(LogSince(mark), "");
    ASSERT_EQ(product->GetAnimatedTextureObjects().size(), 2u);
    // The list starts with SnowBack01, unlike the backdrops, where SnowBack02 comes first. The
    // speed is read from the alpha map because that is the map the village's snow materials have.
    EXPECT_FLOAT_EQ(product->GetAnimatedTextureObjects()[0]->GetMesh(0)->GetMaterial()->GetMap(MapAlpha)
                        ->GetTexCoordAnimation().translationSpeedV,
                    -0.09f);
}

// ---- Sounds ----------------------------------------------------------------

TEST_F(ProductTest, SoundsAttachToTheDogAndBarkOnlyWhileItIsSeen)
{
    host->soundReady = host->musicReady = true;
    *host->tuning.GetValuePtr("Sounds.Birds.MaxVolume") = 40;
    *host->tuning.GetValuePtr("Sounds.BarkingDog.MinDistance") = 50;
    *host->tuning.GetValuePtr("Sounds.BarkingDog.MaxDistance") = 500;
    *host->tuning.GetValuePtr("Sounds.RolloffFactor") = 1.6f;
    Load(0);
    // The values set above must already be in effect when loading ends: 40, 50 to 500, and 1.6.
    // The birds are loaded as a 2D sound and the dog as a 3D one, which is why just the dog is
    // attached to an object.
    EXPECT_EQ(host->events,
              (std::vector<std::string>{"init", "load birds01.ogg 2D", "load Dog_Barking_mono.ogg 3D",
                                        "attach Dummy_Dog_barbeque01", "max 40", "distances 50 500", "rolloff 1.6",
                                        "track Music01.ogg 1 0-100", "range 0-70"}));
    product->InitSound();  // the framework's own later call finds it done
    EXPECT_EQ(host->events.size(), 9u);

    // The barbecue runs 8 s (240 frames): barks at frames 200 and 226.
    Object* root = scene()->GetObject("Dog_barbeque_root", 3);
    // 8000 is the time of the last key the village gives this root, so the animation covers the
    // whole 8 s. At 30 frames a second, frame 200 falls at 6.67 s and frame 226 at 7.53 s.
    root->StartMatrixAnimation(0, 8000, 0, 1, -1, false, false);
    host->events.clear();
    auto run = [&](double from, double to) {
        // Steps of 1/60 s are half an animation frame, so no frame is jumped over within a run.
        // The small allowance keeps the last step when rounding has pushed the sum slightly past
        // the end. The timer is set before the update, which works from it.
        for (double t = from; t <= to + 1e-9; t += 1.0 / 60) {
            GetGlobalTimer()->SetTime(t);
            scene()->GetRoot()->Update();
        }
    };
    run(0, 6.5);
    EXPECT_TRUE(host->events.empty()) << "no bark before frame 200";
    // The jump from 6.5 to 6.7 s passes frame 200 at 6.67 s without landing on it, and the bark
    // must still come, exactly once.
    run(6.7, 6.8);
    EXPECT_EQ(host->events, (std::vector<std::string>{"play dog"}));
    run(6.85, 7.6);
    EXPECT_EQ(host->events, (std::vector<std::string>{"play dog", "play dog"}));
    scene()->GetGeomObject("Dog_barbeque")->SetVisible(false);
    // This run covers most of the second pass, where frames 200 and 226 come round again at 14.67
    // s and 15.53 s. The count stays at two just because the dog is hidden.
    run(7.7, 15.9);
    EXPECT_EQ(host->events.size(), 2u) << "a hidden dog does not bark";
}

class ProductPlaylistTest : public ScratchRegistry {};

TEST_F(ProductPlaylistTest, PlaylistLinesPickTheirPlayback)
{
    // The playlist's files exist; comments, empty lines and missing files do not count.
    const std::filesystem::path dir = m_registryDir / "music";
    std::filesystem::create_directories(dir);
    // One letter is enough content: the files have to exist to be listed, and nothing here plays
    // them.
    for (const char* name : {"a.ogg", "b.OGG", "c.mp3"})
        std::ofstream(dir / name) << "x";
    const std::string text = (dir / "a.ogg").string() + "\n#" + (dir / "a.ogg").string() + "\n\n" +
                             (dir / "b.OGG").string() + "\n" + (dir / "c.mp3").string() + "\n" +
                             (dir / "gone.ogg").string() + "\n";
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold\\Tarnhollow 3D Screensaver", "PlayList",
                                  text, true),
              ERROR_SUCCESS);
    ASSERT_TRUE(d3d9_test::SetBackend("null"));
    // No device is needed, since this test sets up the sound alone and never loads a scene.
    FakeHost h(nullptr);
    h.musicReady = true;
    h.settings.Get("UsePlaylist") = Node::Value(1);
    TarnhollowProduct p(h);
    p.InitSound();
    // Three of the six lines remain, in the order of the playlist, and the usual Music01.ogg is
    // not added. a.ogg is given 1, while b.OGG and c.mp3 are given 2.
    EXPECT_EQ(h.events, (std::vector<std::string>{"init", "track " + (dir / "a.ogg").string() + " 1 0-100",
                                                  "track " + (dir / "b.OGG").string() + " 2 0-100",
                                                  "track " + (dir / "c.mp3").string() + " 2 0-100"}));
}
