// The player's product application in process at the highest quality level
// on the gl backend, headless, in the testing mode's fixed 0.04 s steps from
// a fixed seed while the camera director moves between its cameras. Frames
// taken at chosen times are compared with references. Between the chosen
// frames the steps update the scene as a frame does (director, bats,
// darkening volumes, people, node tree) but draw nothing, which keeps the
// run short. A frame that shows a feature is drawn again with that feature
// broken (the bats' material, the people hidden, the steam's texture, the
// lens) and must then fail its comparison. The same run over two minutes
// follows the family's day step by step.
#include "TarnhollowApp.h"

#include "Engine/Object.h"
#include "Graphics/Material.h"
#include "Nature/ShadowVolumes.h"
#include "Nature/SteamParticleRenderer.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Units/Unit.h"
#include "Units/UnitController.h"
#include "Units/UnitManager.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "support/DeviceImage.h"
#include "support/Golden.h"
#include "LogErrorLines.h"

#include <d3d9_test.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr double kStep = 0.04;
// As the player's own pictures: the bats are a few hundred pixels at this
// size and the people's shadows fewer, so a larger budget would let them go
// unseen.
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

// The people out of the picture (the shadow pass skips them too), or back
// as they were.
void HidePeople(CTarnhollowApp& app, bool hide)
{
    static std::vector<GeomObject*> shown;
    if (!hide) {
        for (GeomObject* object : shown)
            object->SetVisible(true);
        shown.clear();
        return;
    }
    UnitController* units = app.GetProduct().GetUnitController();
    ASSERT_NE(units, nullptr);
    for (CUnit* unit : units->GetUnitManager()->GetUnits())
        if (unit->m_pGeometry && unit->m_pGeometry->IsVisible()) {
            unit->m_pGeometry->SetVisible(false);
            shown.push_back(unit->m_pGeometry);
        }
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
const Breakage kSteamUntextured{"the steam's particles without their texture",
                                [](CTarnhollowApp& a) { SetSteamTexture(a, false); },
                                [](CTarnhollowApp& a) { SetSteamTexture(a, true); }};
const Breakage kPeopleHidden{"the people hidden", [](CTarnhollowApp& a) { HidePeople(a, true); },
                             [](CTarnhollowApp& a) { HidePeople(a, false); }};
const Shot kShots[] = {
    {8, "director_level4_bats", {&kBatsUntextured}},  // the flock over the village
    {20, "director_level4_village", {}},              // grass, trees with leaves, the son on the swing, lamps far off
    {44, "director_level4_lake", {}},                 // the lake with the village in its reflection
    // The parents talking face to face in the yard, the swing's ropes.
    {72, "director_level4_talk", {}},
    // The parents embracing by the porch, the daughter petting the dog by
    // its house, the son on the swing.
    {224, "director_level4_embrace", {}},
    {240, "director_level4_star", {}},  // a lamp, the glowing star on the fir beyond, the father at the grill
    // The son running his round in the yard, the fir behind him.
    {416, "director_level4_run", {&kPeopleHidden}},
    // The father at the grill, the village's dog beside it, the steam over it.
    {484, "director_level4_grill", {&kSteamUntextured}},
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

namespace {

bool NameHas(const std::string& name, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (name.find(part) != std::string::npos)
            return true;
    return false;
}

void CollectUnitObjects(Object* object, std::set<const Object*>& out)
{
    out.insert(object);
    for (Object* child : object->GetChildren())
        CollectUnitObjects(child, out);
}

D3DXVECTOR3 WorldPosition(const Object* object)
{
    const D3DXMATRIX& m = object->GetWorldMatrix();
    return {m._41, m._42, m._43};
}

}  // namespace

// Two minutes of the family's day in the testing mode's steps: every unit is
// out at some time, each person (and the dog) is one unit at every step, no
// one who moves passes through a wall or a thing of the village (the way
// ahead at knee and chest height is clear) or leaves the ground they walk
// on, and the log has no error line.
TEST_F(DirectorGolden, TheFamilysDayKeepsEveryoneInOnePlaceOnTheGround)
{
    const size_t mark = g_MainLog.GetText().size();
    Start();
    TarnhollowProduct& product = app->GetProduct();
    ASSERT_NE(product.GetUnitController(), nullptr);
    const std::vector<CUnit*>& units = product.GetUnitController()->GetUnitManager()->GetUnits();
    ASSERT_EQ(units.size(), 23u);
    std::set<const Object*> people;
    for (CUnit* unit : units)
        CollectUnitObjects(unit->m_pRootObject, people);
    // What they walk on, and what they must not walk through.
    std::vector<GeomObject*> ground, solid;
    product.GetScene()->ForEachObject(".*", [&](Object* object) {
        if (object->GetType() != 0 || people.count(object))
            return;
        auto* geometry = static_cast<GeomObject*>(object);
        const std::string& name = object->GetName();
        if (geometry->GetNumMeshes() == 0)
            return;
        if (name == "Landscape01" || name == "Landscape_shadow01" || NameHas(name, {"Grass_Surface", "Piers01"}) ||
            name == "House_01_shadowed01" || name == "Stair01")
            ground.push_back(geometry);
        else if (!NameHas(name, {"Landscape", "Water", "Grass", "leaves", "bb_", "Shadow_", "SnowBack", "Sky",
                                 "Panorama", "Plane_far", "ShadowedObject", "Underwater", "underwater"}))
            solid.push_back(geometry);
    });
    ASSERT_FALSE(ground.empty());
    ASSERT_GT(solid.size(), 10u);

    auto groundBelow = [&](const D3DXVECTOR3& p, float* z) {
        const D3DXVECTOR3 from(p.x, p.y, p.z + 20), down(0, 0, -1);
        bool found = false;
        for (GeomObject* object : ground) {
            D3DXVECTOR3 hit;
            if (object->IntersectRay(&hit, from, down) && (!found || hit.z > *z)) {
                *z = hit.z;
                found = true;
            }
        }
        return found;
    };
    // The first solid thing met from `from` along `way` within `reach`.
    auto blocked = [&](const D3DXVECTOR3& from, const D3DXVECTOR3& way, float reach, std::string* what) {
        D3DXVECTOR3 lo = from, hi = from + way * reach;
        D3DXVec3Minimize(&lo, &lo, &hi);
        D3DXVec3Maximize(&hi, &from, &hi);
        for (GeomObject* object : solid) {
            D3DXVECTOR3 a, b;
            object->GetWorldBoundsMin(&a, false);
            object->GetWorldBoundsMax(&b, false);
            if (a.x > hi.x || a.y > hi.y || a.z > hi.z || b.x < lo.x || b.y < lo.y || b.z < lo.z)
                continue;
            D3DXVECTOR3 hit;
            if (object->IntersectRay(&hit, from, way)) {
                const D3DXVECTOR3 d = hit - from;
                if (D3DXVec3Length(&d) <= reach) {
                    *what = object->GetName();
                    return true;
                }
            }
        }
        return false;
    };

    std::map<std::string, int> stepsOut;
    std::map<const CUnit*, D3DXVECTOR3> last;
    int problems = 0;
    const int steps = static_cast<int>(120 / kStep);
    for (int step = 0; step < steps && problems < 10; ++step) {
        Step();
        if (step % 100 == 99)
            Frame();  // drawn now and then, as the player draws every step
        std::map<std::string, std::vector<std::string>> out;  // person -> units shown
        for (CUnit* unit : units) {
            const std::string name = unit->m_Variables["OrigName"];
            if (!unit->m_pGeometry->IsVisible()) {
                last.erase(unit);
                continue;
            }
            ++stepsOut[name];
            out[name.substr(0, name.find('_'))].push_back(name);
            const D3DXVECTOR3 p = WorldPosition(unit->m_pRootObject);
            // On the ground, the porch or the pier; the swing's riders and
            // the bench's sitters have their feet on it too, save the rider
            // who swings above it.
            float z = 0;
            if (name.find("_swing") == std::string::npos &&
                (!groundBelow(p, &z) || std::fabs(z - p.z) > 2.0f)) {
                ADD_FAILURE() << name << " at step " << step << " stands at " << p.x << ", " << p.y << ", " << p.z
                              << ", the ground below is at " << z;
                ++problems;
            }
            const auto before = last.find(unit);
            if (before != last.end()) {
                D3DXVECTOR3 way = p - before->second;
                way.z = 0;
                const float moved = D3DXVec3Length(&way);
                if (moved > 1e-3f) {
                    D3DXVec3Normalize(&way, &way);
                    const bool dog = name.rfind("Dog", 0) == 0;
                    for (float height : {3.0f, dog ? 8.0f : 12.0f}) {
                        std::string what;
                        if (blocked(before->second + D3DXVECTOR3(0, 0, height), way, moved + 2.0f, &what)) {
                            ADD_FAILURE() << name << " at step " << step << " walks into " << what << " at "
                                          << p.x << ", " << p.y;
                            ++problems;
                        }
                    }
                }
            }
            last[unit] = p;
        }
        for (const char* person : {"Father", "Mother", "Son", "Daughter", "Dog"}) {
            const std::vector<std::string>& shown = out[person];
            if (shown.size() != 1) {
                std::string list;
                for (const std::string& s : shown)
                    list += s + " ";
                ADD_FAILURE() << person << " shown as " << shown.size() << " units at step " << step << ": " << list;
                ++problems;
            }
        }
    }
    for (CUnit* unit : units)
        EXPECT_GT(stepsOut[unit->m_Variables["OrigName"]], 0) << unit->m_Variables["OrigName"] << " never out";
    std::string lines;
    for (const std::string& line : LogErrorLines(g_MainLog.GetText().substr(mark)))
        lines += line + "\n";
    EXPECT_EQ(lines, "");
}
