// The player's product application in process at the highest quality level
// on the gl backend, headless, in the testing mode's fixed 0.04 s steps from
// a fixed seed while the camera director moves between its cameras. Frames
// taken at chosen times are compared with references. Between the chosen
// frames the steps update the scene as a frame does (director, bats,
// darkening volumes, people, node tree) but draw nothing, which keeps the
// run short. A frame that shows a feature is drawn again with that feature
// broken (the bats' material, the shadows' colour, the steam's texture, the
// lens) and must then fail its comparison.
#include "TarnhollowApp.h"

#include "Engine/Object.h"
#include "Graphics/Material.h"
#include "Nature/ShadowVolumes.h"
#include "Nature/SteamParticleRenderer.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Units/UnitController.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "support/DeviceImage.h"
#include "support/Golden.h"

#include <d3d9_test.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// The shadow colour is read once, at the first shadow pass of the process;
// forgetting it makes the next pass read the tuning values again.
void ResetShadowColour();

namespace {

constexpr double kStep = 0.04;
// As the player's own pictures: the bats and the people's shadows are a few
// hundred pixels at this size, so a larger budget would let them go unseen.
constexpr int kTolerance = 10, kBudget = 120;

void WriteSetting(const char* key, const char* name, const std::string& text)
{
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
}

class DirectorGolden : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test main gives the process a home of its own, so the settings
        // and the log land there. The player's single-instance mutex gets a
        // directory of its own too, or a player running beside the test
        // (another test, another checkout) would keep it from starting.
        objects = std::filesystem::temp_directory_path() / ("director-golden-" + std::to_string(getpid()));
        std::filesystem::create_directories(objects);
        setenv("W32_OBJECTS_DIR", objects.c_str(), 1);
        setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
        setenv("TARN_D3D9_BACKEND", "gl", 1);
        unsetenv("DISPLAY");
        ASSERT_TRUE(d3d9_test::SetBackend("gl"));
        const char* settings = "Software\\Fernwold\\Tarnhollow 3D Screensaver";
        WriteSetting(settings, "GraphicsQuality", "2: 4");
        // The 256x192 monitor's own mode is below the player's mode list,
        // which would give the first listed mode, a 16-bit one. Ask for
        // 640x480 in 32 bits, as the player draws on any real monitor: on a
        // 16-bit target the steam's faint layers round away to nothing.
        WriteSetting(settings, "UseDesktopRes", "2: 0");
        WriteSetting(settings, "ModeWidth", "2: 640");
        WriteSetting(settings, "ModeHeight", "2: 480");
        WriteSetting(settings, "ModeFormat", "2: 22");
        WriteSetting(settings, "DisableSound", "2: 1");
        TarnhollowProduct::ResetProcessState();
        std::srand(11);
    }
    void TearDown() override
    {
        if (app && created)
            app->Cleanup3D();
        app.reset();
        d3d9_test::SetBackend("null");
        unsetenv("W32_OBJECTS_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(objects, ignored);
    }

    // The testing mode's switch gives the fixed-step clock and keeps the
    // seed; the filter switches features off before loading.
    void Start(std::function<void(ProductFeatures&)> filter = nullptr)
    {
        app = std::make_unique<CTarnhollowApp>("/TESTINGMODE=1,1,1");
        app->GetProduct().SetFeatureFilter(std::move(filter));
        ASSERT_TRUE(SUCCEEDED(app->Create(GetModuleHandleA(nullptr))));
        created = true;
        app->m_bActive = TRUE;
        app->m_pFrameTimer->SetSpeed(static_cast<float>(kStep));
        Frame();  // the first frame starts the clock
    }

    double Now() { return app->m_pFrameTimer->GetTime(); }

    // One step of the frame's updates without drawing.
    void Step()
    {
        TarnhollowProduct& product = app->GetProduct();
        app->m_pFrameTimer->Update();
        product.UpdateFrame();
        product.UpdateCameraDirector();
        product.UpdateBoids();
        if (ShadowVolumes* volumes = product.GetShadowVolumes())
            volumes->Update();
        if (UnitController* units = product.GetUnitController(); units && units->IsInitialised())
            units->Update();
        product.GetScene()->GetRoot()->Update();
    }

    // Steps on without drawing until the next step reaches `seconds`.
    void RunTo(double seconds)
    {
        while (Now() + kStep * 1.5 < seconds)
            Step();
    }

    // One whole step as the player draws it; the picture is what the
    // monitor shows (the front buffer after the present), as the player's
    // own screenshots take it.
    golden::Image Frame()
    {
        app->Render3D();
        app->Present3D();
        golden::Image image(0, 0);
        IDirect3D9* d3d = nullptr;
        app->m_pd3dDevice->GetDirect3D(&d3d);
        D3DDISPLAYMODE mode{};
        if (d3d) {
            d3d->GetAdapterDisplayMode(0, &mode);
            d3d->Release();
        }
        IDirect3DSurface9* shot = nullptr;
        EXPECT_EQ(app->m_pd3dDevice->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                                 D3DPOOL_SCRATCH, &shot, nullptr),
                  D3D_OK);
        if (!shot)
            return image;
        D3DLOCKED_RECT lr{};
        if (SUCCEEDED(app->m_pd3dDevice->GetFrontBufferData(0, shot)) &&
            SUCCEEDED(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            image = golden::FromLockedBgra(lr, mode.Width, mode.Height, false);
            shot->UnlockRect();
        }
        shot->Release();
        EXPECT_GT(image.width, 0) << "no front buffer picture";
        return image;
    }

    std::string HeldCamera()
    {
        const Camera* held = app->GetProduct().GetCameraDirector().GetFromPair().camera;
        return held ? held->GetName() : "";
    }

    std::unique_ptr<CTarnhollowApp> app;
    bool created = false;
    std::filesystem::path objects;
};

}  // namespace

// A feature broken at run time and mended again.
struct Breakage {
    const char* what;
    std::function<void(CTarnhollowApp&)> apply, undo;
};

// Sets the shadow colour (the shipped one when `colour` is null) and has
// the next shadow pass read it.
void SetShadowColour(CTarnhollowApp& app, const float* colour)
{
    static float shipped[3];
    const char* keys[3] = {"Shadow.Color.R", "Shadow.Color.G", "Shadow.Color.B"};
    for (int i = 0; i < 3; ++i) {
        float* value = app.GetTuning().GetValuePtr(keys[i]);
        if (colour)
            shipped[i] = *value;
        *value = colour ? colour[i] : shipped[i];
    }
    ResetShadowColour();
}

void SetBatTexture(CTarnhollowApp& app, bool on)
{
    Material* bats = app.GetProduct().GetBatMaterial();
    ASSERT_NE(bats, nullptr) << "the bats were taken over on the first frame";
    bats->SetMapPresent(MapDiffuse, on);
}

// The steam's particles drawn without their texture (null restores it).
void SetSteamTexture(CTarnhollowApp& app, bool on)
{
    static IDirect3DTexture9* shipped = nullptr;
    CSteamParticleRenderer* renderer = app.GetProduct().GetSteam().GetRenderer();
    if (!on)
        shipped = renderer->GetTexture();
    ASSERT_NE(shipped, nullptr) << "the steam has its texture";
    renderer->SetTexture(on ? shipped : nullptr);
}

// A frame is drawn every four seconds of director time (what is drawn
// takes numbers from the shared generator, so the director's choices depend
// on it); these of them are compared, each past a camera change and its
// fade. Where a shot names a breakage, the same moment drawn again with it
// must fail the comparison.
constexpr double kDrawEvery = 4;
struct Shot {
    double time;
    const char* name;
    std::vector<const Breakage*> breakages;
};
const Breakage kBatsUntextured{"the bats' material without its texture",
                               [](CTarnhollowApp& a) { SetBatTexture(a, false); },
                               [](CTarnhollowApp& a) { SetBatTexture(a, true); }};
// Grey 0.5 is the neutral shadow: the receivers' pass then changes nothing.
constexpr float kNeutralGrey[3] = {0.5f, 0.5f, 0.5f};
const Breakage kNeutralShadows{"the shadows' colour neutral grey",
                               [](CTarnhollowApp& a) { SetShadowColour(a, kNeutralGrey); },
                               [](CTarnhollowApp& a) { SetShadowColour(a, nullptr); }};
const Breakage kSteamUntextured{"the steam's particles without their texture",
                                [](CTarnhollowApp& a) { SetSteamTexture(a, false); },
                                [](CTarnhollowApp& a) { SetSteamTexture(a, true); }};
const Shot kShots[] = {
    {8, "director_level4_bats", {&kBatsUntextured}},  // the flock over the village
    {20, "director_level4_village", {}},              // grass, trees with leaves, the swing, lamps far off
    {44, "director_level4_lake", {}},                 // the lake with the village in its reflection
    {144, "director_level4_yard", {}},                // a boy running, the family and the dogs, glowing lamps
    {152, "director_level4_grill", {}},               // the family by the grill, the doghouse, the steam far off
    {240, "director_level4_star", {}},                // the glowing star on the fir, a lamp
    // Close by the barbecue: the steam over it, the father's shadow.
    {304, "director_level4_steam", {&kSteamUntextured, &kNeutralShadows}},
};

TEST_F(DirectorGolden, FramesAtChosenTimesMatchTheirReferences)
{
    Start();
    golden::Image last;
    for (const Shot& shot : kShots) {
        golden::Image frame;
        while (Now() + kStep * 0.5 < shot.time) {
            RunTo(std::min(Now() + kDrawEvery, shot.time));
            frame = Frame();
        }
        const golden::Result r = golden::CompareWithReference(shot.name, frame, kTolerance, kBudget);
        EXPECT_TRUE(r.ok) << shot.name << " at " << Now() << " s, camera " << HeldCamera() << ": " << r.message;
        last = frame;
        // The same moment again (a zero step), broken, then mended.
        app->m_pFrameTimer->SetSpeed(0);
        for (const Breakage* breakage : shot.breakages) {
            breakage->apply(*app);
            const golden::Result broken = golden::Compare(Frame(), frame, kTolerance, kBudget);
            EXPECT_FALSE(broken.ok) << shot.name << " with " << breakage->what << " passed (" << broken.differing
                                    << " pixels differ)";
            breakage->undo(*app);
        }
        app->m_pFrameTimer->SetSpeed(static_cast<float>(kStep));
    }

    // The last moment drawn again is the same picture; drawn again through
    // a wider lens it must not pass.
    app->m_pFrameTimer->SetSpeed(0);
    const golden::Result again = golden::Compare(Frame(), last, kTolerance, kBudget);
    EXPECT_TRUE(again.ok) << "the same time drawn again: " << again.message;

    Camera* camera = app->GetProduct().GetScene()->GetCurrentCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetFov(camera->GetFov() * 1.5f);
    const golden::Result r = golden::Compare(Frame(), last, kTolerance, kBudget);
    EXPECT_FALSE(r.ok) << "a frame through a wider lens passed (" << r.differing << " pixels differ)";
}
