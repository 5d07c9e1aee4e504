// Golden images of the nature effects in the nature test scene (built from
// tools/scenepack/naturescene.txt): the glow round the lamp, cut by the
// fence's pickets and showing through the gaps between them; the walker
// darkening as it walks into the shade volume; the bat flock after a few
// seconds of flight. Each with a broken render the comparison must reject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "NatureGlFixture.h"
#include "Graphics/BlurRender.h"
#include "Nature/Glow.h"
#include "Nature/ShadowVolumes.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/LightSystem.h"
#include "Units/BoidArea.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/DeviceImage.h"

namespace {

// Every reading of this wall clock is the same: a step costs nothing.
class StoppedClock : public CTimer {
public:
    double GetTime() override { return 1; }
};

// Frames side by side, left to right.
golden::Image SideBySide(const std::vector<golden::Image>& frames)
{
    golden::Image out(int(frames.size()) * frames[0].width, frames[0].height);
    for (size_t i = 0; i < frames.size(); ++i)
        for (int y = 0; y < out.height; ++y)
            std::copy_n(frames[i].At(0, y), frames[i].width * 4, out.At(int(i) * frames[0].width, y));
    return out;
}

class SceneGolden : public GlSceneTest<128> {
protected:
    void SetUp() override
    {
        GlSceneTest::SetUp();
        srand(1);
        LoadNatureScene();
        // The player's frame states that the effects rely on.
        const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
            {D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_LIGHTING, TRUE},
            {D3DRS_ALPHABLENDENABLE, TRUE},      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
            {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_ALPHATESTENABLE, TRUE},
            {D3DRS_ALPHAFUNC, D3DCMP_GREATER},   {D3DRS_ALPHAREF, 0},
            {D3DRS_AMBIENT, D3DCOLOR_XRGB(64, 64, 72)},
        };
        for (const auto& [state, value] : states)
            rsm->SetRenderState(state, value);
    }
    void ReleaseTestObjects() override
    {
        glow.reset();
        volumes.reset();
        flock.reset();
        SceneTest::ReleaseTestObjects();
    }
    GeomObject* Node(const char* name)
    {
        GeomObject* node = scene->GetGeomObject(name);
        EXPECT_NE(node, nullptr) << name;
        return node;
    }
    void Look(const char* camera)
    {
        Camera* eye = scene->GetCamera(camera);
        ASSERT_NE(eye, nullptr) << camera;
        eye->Apply(device);
    }
    void Set(const std::string& name, float value)
    {
        *tuning.GetValuePtr(name) = value;
        tuning.Notify(name);
    }
    // A glow with fixed blur offsets and a wider blur than the player's (whose
    // targets are eight times larger), so that the halo shows in a small frame.
    void MakeGlow()
    {
        srand(3);  // the blur's offsets
        glow = std::make_unique<Glow>();
        ASSERT_EQ(glow->Init(device, 128, 128, 128), S_OK);
        glow->BindSettings(tuning, "Glow");
        Set("Glow.UseAdvancedSettings", 1);
        Set("Glow.Disp", 0.05f);
        Set("Glow.IterNum", 2);
        Set("Glow.StepNum", 8);
    }
    // Draws the frame that draw() fills on a sky of the colour and reads it back.
    template <class Draw>
    golden::Image Frame(Draw draw, D3DCOLOR sky = D3DCOLOR_XRGB(40, 44, 70))
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, sky, 1, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        return golden::ReadBackBuffer(device);
    }

    TuningControl tuning;
    StepClock clock;
    StoppedClock wallClock;
    std::unique_ptr<Glow> glow;
    std::unique_ptr<ShadowVolumes> volumes;
    std::unique_ptr<BoidArea> flock;
};

// ---- glow ----------------------------------------------------------------------------

using GlowGolden = SceneGolden;

TEST_F(GlowGolden, TheLampGlowsThroughTheGapsOfTheFence)
{
    Look("GlowEye");
    auto makeGlow = [&](bool withFence) {
        ASSERT_NO_FATAL_FAILURE(MakeGlow());
        Set("Glow.NumAdds", 2);
        glow->AddObject(Node("Lamp"));
        if (withFence)
            glow->AddOccluder(Node("Fence"));
    };
    auto draw = [&] {
        return Frame([&] {
            Node("Lamp")->RenderMesh(device, 0);
            Node("Fence")->RenderMesh(device, 0);
            glow->Render();
        });
    };
    makeGlow(true);
    const golden::Image good = draw();
    // Across the lamp's middle: the lamp at full white in the gaps; the
    // pickets (dark brown) get the halo that spreads from the gaps but stay
    // well below it, since the occluded lamp itself adds no glow there.
    int gaps = 0, pickets = 0;
    for (int x = 44; x < 84; ++x) {
        const uint8_t red = good.At(x, 64)[0];
        gaps += red == 255;
        pickets += red < 210;
    }
    EXPECT_GE(gaps, 6);
    EXPECT_GE(pickets, 6);
    const golden::Result r = golden::CompareWithReference("nature_glow_fence", good, 8, 40);
    EXPECT_TRUE(r.ok) << r.message;
    makeGlow(false);
    EXPECT_FALSE(golden::Compare(draw(), good, 8, 40).ok) << "a glow that the fence does not cut passed";
}

// The blur told where the glowing objects lie redraws only what they reach:
// every lit pixel of the glow target lies in that coverage, and the blurred
// picture has the bytes of a blur of whole passes, while the lamp moves.
TEST_F(GlowGolden, CoverageHoldsTheLampAndKeepsTheBytesOfWholePasses)
{
    Look("GlowEye");
    ASSERT_NO_FATAL_FAILURE(MakeGlow());
    GeomObject* lamp = Node("Lamp");
    glow->AddObject(lamp);
    glow->AddOccluder(Node("Fence"));
    IDirect3DTexture9* sharp = glow->GetTarget().GetTexture();
    ASSERT_NE(sharp, nullptr);
    CRandomBlur reference(device, sharp, 128, 128, true);  // the offsets both blurs use from here on
    const float step = lamp->GetSize().x * 0.3f;
    for (int frame = 0; frame < 4; ++frame) {
        Frame([&] { glow->Render(); });
        const CRandomBlur* blur = glow->GetBlur();
        ASSERT_NE(blur, nullptr);
        const golden::Image lit = golden::ReadTexture(device, sharp);
        int litPixels = 0, outside = 0;
        for (int y = 0; y < lit.height; ++y)
            for (int x = 0; x < lit.width; ++x) {
                const uint8_t* p = lit.At(x, y);
                if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                    continue;
                ++litPixels;
                bool inside = false;
                for (const RECT& r : blur->GetSourceCoverage())
                    inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                outside += inside ? 0 : 1;
            }
        EXPECT_GT(litPixels, 20) << "frame " << frame << ": the lamp is not in the glow target";
        EXPECT_EQ(outside, 0) << "frame " << frame;
        if (frame > 0) {
            long drawn = 0;
            for (const RECT& r : blur->GetDrawnRegions().front())
                drawn += long(r.right - r.left) * long(r.bottom - r.top);
            EXPECT_LT(drawn, 128L * 128L) << "frame " << frame << ": the blur drew whole";
        }
        reference.SetAdvancedParams(blur->GetSteps(), blur->GetIterations(), blur->GetDisplacement());
        reference.SetModulateFactor(blur->GetModulateFactor());
        IDirect3DTexture9* wholeTexture = nullptr;
        Frame([&] { wholeTexture = reference.Render(); });
        ASSERT_NE(wholeTexture, nullptr);
        const golden::Image whole = golden::ReadTexture(device, wholeTexture);
        const golden::Image covered = golden::ReadTexture(device, glow->GetBlurredTexture());
        EXPECT_TRUE(whole.rgba == covered.rgba) << "frame " << frame << ": the blurred glow differs from whole passes";
        lamp->GetWorldMatrix()._41 += step;  // the lamp moves on
    }
}

// The occluders' depth is cleared and drawn only where the objects can draw,
// the blurred picture added only where it can be lit: the frame has the
// bytes of a glow that does all of it over the whole view (one with a
// callback after its objects cannot tell where it draws), while the lamp
// moves behind the fence.
TEST_F(GlowGolden, ScissoredOccludersAndAddsGiveTheBytesOfAWholeGlow)
{
    Look("GlowEye");
    GeomObject* lamp = Node("Lamp");
    std::unique_ptr<Glow> limited, whole;
    auto makeGlow = [&](std::unique_ptr<Glow>& made, bool told) {
        ASSERT_NO_FATAL_FAILURE(MakeGlow());  // both with the same blur offsets
        Set("Glow.Disp", 0.03f);
        Set("Glow.NumAdds", 3);
        Set("Glow.UseTextureSpaceOptimization", 0);  // as the product runs it: the target is the view
        glow->AddObject(lamp);
        glow->AddOccluder(Node("Fence"));
        if (!told)
            glow->AddAfterObjectsCallback([] {});
        made = std::move(glow);
    };
    ASSERT_NO_FATAL_FAILURE(makeGlow(limited, true));
    ASSERT_NO_FATAL_FAILURE(makeGlow(whole, false));
    const float step = lamp->GetSize().x * 0.4f;
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<golden::Image> pictures;
        for (Glow* g : {limited.get(), whole.get()})
            pictures.push_back(Frame([&] {
                lamp->RenderMesh(device, 0);
                Node("Fence")->RenderMesh(device, 0);
                g->Render();
            }));
        long added = 0;
        for (const RECT& r : limited->GetLastAddRects())
            added += long(r.right - r.left) * long(r.bottom - r.top);
        EXPECT_LT(added, 128L * 128L * 3 / 4) << "frame " << frame << ": the adds were not limited";
        ASSERT_EQ(whole->GetLastAddRects().size(), 1u);
        int lit = 0;
        for (size_t i = 0; i < pictures[1].rgba.size(); i += 4)
            lit += pictures[1].rgba[i] > 200;
        EXPECT_GT(lit, 40) << "frame " << frame << ": no glow to compare";
        EXPECT_TRUE(pictures[0].rgba == pictures[1].rgba) << "frame " << frame << ": the limited adds changed pixels";
        lamp->GetWorldMatrix()._41 += step;
    }
    limited.reset();
    whole.reset();
}

// ---- shadow volumes --------------------------------------------------------------------

// Three small frames side by side.
class VolumeGolden : public SceneGolden {
protected:
    D3DPRESENT_PARAMETERS Params() override { return WindowedParams(80, 80); }
};

TEST_F(VolumeGolden, TheWalkerDarkensAsItWalksIntoTheBox)
{
    auto walk = [&](float fadeTime) {
        volumes = std::make_unique<ShadowVolumes>(scene.get(), &clock);
        volumes->AddVolume("Shadow_Box01");
        volumes->SetMinFactor(0, 0.4f);
        volumes->SetFadeTime(0, fadeTime);
        volumes->AddShadowedObject("Walker", "Walker");
        GeomObject* walker = Node("Walker");
        walker->GetLocalMatrix()._42 = 0;  // into the box
        scene->Update();
        std::vector<golden::Image> frames;
        for (double dt : {0.0, 0.15, 0.15}) {
            clock.Step(dt);
            volumes->Update();
            frames.push_back(Frame([&] {
                Look("WalkEye");
                scene->GetLightSystem()->Apply();
                walker->RenderMesh(device, 0);
            }));
        }
        walker->GetLocalMatrix()._42 = -8;
        scene->Update();
        return SideBySide(frames);
    };
    const golden::Image good = walk(0.3f);
    // The middle of the walker in each frame: full light, half way, shade.
    const int middle = 40;
    const uint8_t* before = good.At(middle, middle);
    const uint8_t* half = good.At(80 + middle, middle);
    const uint8_t* shade = good.At(160 + middle, middle);
    EXPECT_GT(before[1], half[1] + 20);
    EXPECT_GT(half[1], shade[1] + 20);
    const golden::Result r = golden::CompareWithReference("nature_volume_fade", good, 8, 30);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(golden::Compare(walk(0.15f), good, 8, 30).ok) << "a fade twice as fast passed";
}

// ---- bats ----------------------------------------------------------------------------

using FlockGolden = SceneGolden;

TEST_F(FlockGolden, TenBatsAfterThreeSeconds)
{
    auto fly = [&](float collisionFactor) {
        const std::pair<const char*, float> values[] = {
            {"Boids.NumBoids_3", 10},
            {"Boids.AreaPosition.x", 0},     {"Boids.AreaPosition.y", 0},     {"Boids.AreaPosition.z", 100},
            {"Boids.AreaDimension.x", 300},  {"Boids.AreaDimension.y", 300},  {"Boids.AreaDimension.z", 150},
            {"Boids.SetToAll.CenterOfMassFactor", 0.5f},     {"Boids.SetToAll.CollisionFactor", collisionFactor},
            {"Boids.SetToAll.CollisionCheckRadius", 40},     {"Boids.SetToAll.AreaDimensionsFactor", 1},
            {"Boids.SetToAll.FlockDirectionFactor", 0.5f},   {"Boids.SetToAll.FlockDirectionCheckRadius", 100},
            {"Boids.SetToAll.ZAxizMovementFactor", 0.5f},    {"Boids.SetToAll.Speed", 80},
            {"Boids.SetToAll.Scale", 1},
            {"Boids.SetUsageSmoothedUpdate", 1}, {"Boids.MaxUpdateDelta", 0.05f}, {"Boids.MaxUpdates", 10},
            {"Boids.WingWaveSpeed.Min", 4},  {"Boids.WingWaveSpeed.Max", 5},
            {"Boids.Roll.MaxAngle", 30},     {"Boids.Roll.Strength", 2},
        };
        for (const auto& [name, value] : values)
            *tuning.GetValuePtr(name) = value;
        srand(7);
        flock = std::make_unique<BoidArea>(scene.get(), &tuning, 2, "Bird01", "", &clock, &wallClock);
        flock->StartWingAnimations();
        for (int frame = 0; frame < 30; ++frame) {
            clock.Step(0.1);
            GetGlobalTimer()->SetTime(clock.GetTime());
            flock->Update();
            scene->Update();
        }
        golden::Image image = Frame([&] {
            Look("FlockEye");
            for (const auto& bat : flock->GetBoids())
                bat->GetGeometry()->RenderMesh(device, 0);
        }, D3DCOLOR_XRGB(170, 140, 160));
        // The next flight starts from a scene without these clones.
        for (const auto& bat : flock->GetBoids()) {
            scene->RemoveObject(bat->GetGeometry());
            scene->KeepUnregistered(bat->GetGeometry());
        }
        return image;
    };
    const golden::Image good = fly(1);
    ASSERT_EQ(flock->GetBoids().size(), 10u);
    const golden::Result r = golden::CompareWithReference("nature_bat_flock", good, 8, 30);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(golden::Compare(fly(0), good, 8, 30).ok) << "bats that keep no distance passed";
}

}  // namespace
