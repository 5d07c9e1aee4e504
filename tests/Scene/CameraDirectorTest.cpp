// The camera director: balanced random choices, links between groups,
// animated cameras and their speeds, hold and flight times, the rhythm of
// holds and cuts with the fade around every cut, and filing a scene's
// cameras by their names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "MeshFixture.h"
#include "Scene/CameraDirector.h"
#include "Scene/Scene.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// The 300 choices must split exactly 100 each, which a plain random pick without repeats would not
// give, so the picker has to weigh its earlier uses as well.
TEST(RandomPicker, ThreeMembersComeOnceEachAndNeverTwiceInARow)
{
    // Fixed seeds make every run repeatable, and the seed in the failure text tells which sequence
    // to replay.
    for (unsigned seed : {1u, 7u, 12345u, 999u}) {
        std::srand(seed);
        RandomPicker<int> picker;
        for (int i : {10, 20, 30})
            picker.Add(i);
        std::set<int> first;
        int previous = picker.Choose();
        first.insert(previous);
        // Choice 0 was made above, so the count starts at 1 and the total stays at 300, a multiple
        // of three. Choices 0, 1 and 2 go into the set.
        for (int k = 1; k < 300; ++k) {
            const int now = picker.Choose();
            if (k < 3)
                first.insert(now);
            ASSERT_NE(now, previous) << "seed " << seed << ", choice " << k;
            previous = now;
        }
        // A set drops duplicates, so a size of 3 means that the first three choices were all
        // different.
        EXPECT_EQ(first.size(), 3u) << "seed " << seed;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(picker.GetUseCount(i), 100) << "balanced by use";
    }
    // With a single member the rule against repeats has to give way, or there would be nothing to
    // choose.
    RandomPicker<int> one;
    one.Add(5);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(one.Choose(), 5);
    // An empty picker must still return something. For a pointer type that is null, so callers can
    // test for it.
    RandomPicker<Camera*> none;
    EXPECT_EQ(none.Choose(), nullptr) << "the default item";
}

TEST(RandomPicker, TheModeChooserAlternates)
{
    std::srand(3);
    RandomPicker<int> modes;
    modes.Add(0);
    modes.Add(1);
    // Marks member 0 as the one chosen last, so the first choice has to be 1. From there two
    // members can only alternate: k = 0 gives 1, k = 1 gives 0.
    modes.SetLastIndex(0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(modes.Choose(), (k + 1) % 2) << k;
}

// The fixture owns the cameras and targets, and the directors get raw pointers to them. Growing a
// vector moves the unique_ptrs but not the objects, so earlier pointers stay valid, and the
// fixture outlives each director local to a test body.
class DirectorTest : public ::testing::Test {
protected:
    Camera* NewCamera(const std::string& name, const D3DXVECTOR3& at = {0, 0, 0})
    {
        cameras.push_back(std::make_unique<Camera>(name));
        // The position goes straight into the world matrix, so it can be read without an update
        // pass through a parent.
        D3DXMatrixTranslation(&cameras.back()->GetWorldMatrix(), at.x, at.y, at.z);
        return cameras.back().get();
    }
    Object* NewTarget(const std::string& name, const D3DXVECTOR3& at)
    {
        targets.push_back(std::make_unique<Object>(name));
        D3DXMatrixTranslation(&targets.back()->GetWorldMatrix(), at.x, at.y, at.z);
        return targets.back().get();
    }
    // All keys hold the identity, so the camera never moves and only the end time matters. With
    // endMs 0 there is a single key at time 0, an animation without length.
    Camera* Animated(const std::string& name, uint32_t endMs)
    {
        Camera* camera = NewCamera(name);
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        camera->AddMatrixKey(0, m);
        if (endMs > 0) {
            camera->AddMatrixKey(endMs, m);
            camera->RebuildKeyGrid();
        }
        return camera;
    }
    void AddPair(CameraDirector& director, int group, int number, const D3DXVECTOR3& eye, const D3DXVECTOR3& at)
    {
        char name[32];
        // The group and number are zero-padded into the name, so group 1, number 2 becomes
        // Camera_d01_02. The director learns the group from this name, as AddCamera gets no other
        // argument for it.
        std::snprintf(name, sizeof name, "Camera_d%02i_%02i", group, number);
        director.AddCamera(NewCamera(name, eye), NewTarget(std::string(name) + "_target", at));
    }
    static void SetValue(TuningControl& tuning, const char* name, float value)
    {
        *tuning.GetValuePtr(name, value) = value;
    }

    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<Object>> targets;
};

// The speed is the animation's length divided by the seconds in the last but one part of the name:
// 24000 ms over 12 s gives 2.0, and 1500 ms over 3 s gives 0.5. Where either number is unusable
// the speed falls back to 1.0, yet the camera is still filed as animated.
TEST_F(DirectorTest, AnimatedCamerasPlayOverTheSecondsInTheirNames)
{
    struct Case {
        const char* name;
        uint32_t endMs;
        float speed;
    };
    const Case cases[] = {
        {"Camera_t01_12_01", 24000, 2.0f},
        {"Camera_t02_3_07", 1500, 0.5f},
        {"Camera_t01_0_02", 24000, 1.0f},              // zero seconds
        {"Camera_t01_99999999999_03", 24000, 1.0f},    // no int holds it
        {"Camera_t01_12_04", 0, 1.0f},                 // the animation ends at 0
        {"Camera_tower", 24000, 1.0f},                 // not of the pattern
        {"Camera_t01_1x_05", 24000, 1.0f},
    };
    for (const Case& c : cases) {
        // A new director for each case keeps the camera under test at index 0.
        CameraDirector director;
        director.AddCamera(Animated(c.name, c.endMs), nullptr);
        ASSERT_EQ(director.GetAnimatedCameras().Size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(director.GetAnimatedCameras().At(0).speed, c.speed) << c.name;
    }
    CameraDirector director;
    director.AddCamera(NewCamera("Camera_c01"), nullptr);
    director.AddCamera(NewCamera("MainCamera01"), nullptr);
    director.AddCamera(NewCamera("Camera_"), nullptr);
    // Just one of the three names counts as a static camera. The other two turn up in none of the
    // lists checked here.
    EXPECT_EQ(director.GetStaticCameras().Size(), 1u);
    EXPECT_EQ(director.GetPairs().Size(), 0u);
    EXPECT_EQ(director.GetAnimatedCameras().Size(), 0u);
}

TEST_F(DirectorTest, LinkedGroupsAreNeverFlownBetween)
{
    // The choice is random, so one run could miss a forbidden flight by luck. Twenty seeds with
    // thirty rounds each make that very unlikely.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::srand(seed);
        CameraDirector director;
        AddPair(director, 1, 1, {0, 0, 0}, {1, 0, 0});
        // Group 2 is linked to neither of the others, so ChoosePair has a permitted group to go to
        // from both 1 and 4.
        AddPair(director, 2, 1, {10, 0, 0}, {1, 0, 0});
        AddPair(director, 4, 1, {20, 0, 0}, {1, 0, 0});
        director.AddCameraLink(1, 4);
        const Camera* g1 = director.GetPairs().At(0).camera;
        const Camera* g4 = director.GetPairs().At(2).camera;
        // The link was added once, as 1 to 4, but it must hold in both directions.
        EXPECT_TRUE(director.AreLinked(g1, g4));
        EXPECT_TRUE(director.AreLinked(g4, g1));
        EXPECT_FALSE(director.AreLinked(g1, director.GetPairs().At(1).camera));
        for (int k = 0; k < 30; ++k) {
            EXPECT_NE(director.ChoosePair(g1).camera, g4) << "seed " << seed;
            EXPECT_NE(director.ChoosePair(g4).camera, g1) << "seed " << seed;
        }
    }
}

TEST_F(DirectorTest, HoldAndFlightTimes)
{
    struct Case {
        const char* what;
        float waitMin, waitMax;
        float low, high;
    };
    // The second row sets limits that are too small: 0.05 and 0.1 come back as 0.1 and 0.2, so a
    // hold can never shrink to nothing.
    const Case cases[] = {{"defaults", 5, 10, 5, 10}, {"too short", 0.05f, 0.1f, 0.1f, 0.2f}};
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 10; ++seed) {
            std::srand(seed);
            TuningControl tuning;
            SetValue(tuning, "Camera.WaitInPositionMin", c.waitMin);
            SetValue(tuning, "Camera.WaitInPositionMax", c.waitMax);
            CameraDirector director;
            AddPair(director, 1, 1, {0, 0, 0}, {0, 5, 0});
            AddPair(director, 1, 2, {100, 0, 0}, {0, 5, 0});
            director.SetMainCamera(NewCamera("MainCamera01"));
            // The settings must be read before Start, because Start draws the first hold time from
            // these limits.
            director.ReadSettings(tuning);
            EXPECT_EQ(director.GetWaitMin(), c.low) << c.what;
            EXPECT_EQ(director.GetWaitMax(), c.high) << c.what;
            director.Start();
            EXPECT_GE(director.GetWaitRemaining(), c.low) << c.what;
            EXPECT_LE(director.GetWaitRemaining(), c.high) << c.what;
        }
    }
    // Flight time by distance at 10 units a second, at least a second.
    struct Flight {
        float distance;
        float seconds;
    };
    // 100 units take 100 / 10 = 10 s and 30 units take 3 s. 5 units would take 0.5 s and are
    // raised to the minimum of 1 s. With only two pairs the distance is the same whichever one the
    // director starts from.
    for (const Flight& f : {Flight{100, 10}, Flight{5, 1}, Flight{30, 3}}) {
        std::srand(1);
        TuningControl tuning;
        CameraDirector director;
        AddPair(director, 1, 1, {0, 0, 0}, {0, 5, 0});
        AddPair(director, 1, 2, {f.distance, 0, 0}, {0, 5, 0});
        director.SetMainCamera(NewCamera("MainCamera01"));
        director.UseDistanceInterpolation();
        director.ReadSettings(tuning);
        director.Start();
        EXPECT_FLOAT_EQ(director.GetFlightTime(), f.seconds) << f.distance;
    }
    TuningControl tuning;
    SetValue(tuning, "Camera.StaticCamerasInRowMin", 4);
    SetValue(tuning, "Camera.StaticCamerasInRowMax", 2);
    CameraDirector director;
    director.ReadSettings(tuning);
    EXPECT_EQ(director.GetShotsInRowMax(), 4) << "a maximum below the minimum is read as the minimum";
}

// Runs the director in steps of dt and records what it shows.
struct Frame {
    Camera* active;
    float brightness;
    int mode;
};

// Each frame is recorded after its update, so frame 0 already shows the state one step in. The
// caller must have called Start. The step is summed in floating point, so the number of frames is
// only about seconds / dt.
std::vector<Frame> RunFor(CameraDirector& director, float seconds, float dt)
{
    std::vector<Frame> frames;
    for (float t = 0; t < seconds; t += dt) {
        director.Update(dt);
        frames.push_back({director.GetActiveCamera(), director.GetBrightness(), director.GetCurrentMode()});
    }
    return frames;
}

TEST_F(DirectorTest, RunsOfFlightsThenACutWithAFadeAroundIt)
{
    std::srand(42);
    TuningControl tuning;
    // Equal minimum and maximum take the chance out of the run length: two shots in a row before
    // each cut.
    SetValue(tuning, "Camera.StaticCamerasInRowMin", 2);
    SetValue(tuning, "Camera.StaticCamerasInRowMax", 2);
    SetValue(tuning, "Camera.BlackTime", 1.5f);
    CameraDirector director;
    AddPair(director, 1, 1, {0, 0, 0}, {0, 5, 0});
    AddPair(director, 1, 2, {40, 0, 0}, {40, 5, 0});
    AddPair(director, 2, 1, {0, 40, 0}, {5, 40, 0});
    // Six seconds in the name and 6000 ms of keys give speed 1, so the shot should last six
    // seconds. The last loop of this test measures that.
    Camera* animated = Animated("Camera_t01_6_01", 6000);
    director.AddCamera(animated, nullptr);
    Camera* main = NewCamera("MainCamera01");
    director.SetMainCamera(main);
    director.UseDistanceInterpolation();
    director.ReadSettings(tuning);
    director.Start();
    const float dt = 0.02f;
    const std::vector<Frame> frames = RunFor(director, 200, dt);

    int cutsIn = 0, cutsOut = 0;
    // A change of active camera between two neighbouring frames is a cut, so the scan starts at 1
    // to have a frame before it.
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].active == frames[i - 1].active)
            continue;
        if (frames[i].active == animated)
            ++cutsIn;
        else
            ++cutsOut;
        // Black at the cut on both sides, full a fade's length away.
        EXPECT_LT(frames[i - 1].brightness, 0.01f) << "before the cut at frame " << i;
        EXPECT_LT(frames[i].brightness, 0.01f) << "after the cut at frame " << i;
        // 1.5 / 0.02 is 75 frames, and two spare ones make 77, so the fade has surely ended there.
        // Half way is 77 / 2 - 1 = 37 frames after the cut, where the brightness is near 37 * 0.02
        // / 1.5 = 0.49.
        const size_t fade = static_cast<size_t>(1.5f / dt) + 2;
        // Cuts too close to either end of the recording are skipped. The second condition also
        // keeps the unsigned i - fade from wrapping round.
        if (i + fade < frames.size() && i > fade) {
            EXPECT_NEAR(frames[i + fade / 2 - 1].brightness, 0.5f, 0.08f) << "half way in";
            EXPECT_EQ(frames[i + fade].brightness, 1.0f);
            EXPECT_EQ(frames[i - fade].brightness, 1.0f);
        }
    }
    EXPECT_GE(cutsIn, 3);
    EXPECT_GE(cutsOut, 3);
    // Cuts in and out take turns, so the counts may differ by one at most, when the recording
    // stops during an animated shot.
    EXPECT_LE(std::abs(cutsIn - cutsOut), 1) << "each animated shot is cut away from";
    // While the main camera flies between holds nothing is dark.
    size_t mainFrames = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].active == main && frames[i].mode == 0 && i > 100) {
            bool nearCut = false;
            // The window of 80 frames on each side is wider than the 77 frames allowed for a fade,
            // so a frame that passes cannot lie inside one. The test on i keeps the unsigned
            // subtraction from going below zero.
            for (size_t k = i > 80 ? i - 80 : 0; k < std::min(frames.size(), i + 80); ++k)
                nearCut |= frames[k].active != main;
            if (!nearCut) {
                ++mainFrames;
                EXPECT_EQ(frames[i].brightness, 1.0f) << "frame " << i;
            }
        }
    // Makes sure the loop above really checked something: 1000 frames are 20 seconds of the main
    // camera away from any cut.
    EXPECT_GT(mainFrames, 1000u);
    // The animated camera is shown for its six seconds (as a number of frames).
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].active == animated && frames[i - 1].active != animated) {
            size_t n = 0;
            while (i + n < frames.size() && frames[i + n].active == animated)
                ++n;
            // A shot still running when the recording ends has no known length and is left out. A
            // full one is about 300 frames, with two frames of tolerance.
            if (i + n < frames.size()) {
                EXPECT_NEAR(static_cast<float>(n) * dt, 6.0f, 2 * dt);
            }
        }
}

TEST_F(DirectorTest, WithoutAnimatedCamerasTheMainCameraStays)
{
    std::srand(5);
    TuningControl tuning;
    // With no black time the brightness must be exactly 1 in every frame, which the loop below
    // checks without a tolerance.
    SetValue(tuning, "Camera.BlackTime", 0);
    CameraDirector director;
    AddPair(director, 1, 1, {0, 0, 0}, {0, 5, 0});
    AddPair(director, 1, 2, {40, 0, 0}, {40, 5, 0});
    Camera* main = NewCamera("MainCamera01");
    director.SetMainCamera(main);
    director.UseDistanceInterpolation();
    director.ReadSettings(tuning);
    director.Start();
    for (const Frame& f : RunFor(director, 120, 0.05f)) {
        ASSERT_EQ(f.active, main);
        ASSERT_EQ(f.mode, 0);
        ASSERT_EQ(f.brightness, 1.0f) << "no black time, no fade";
    }
    // The main camera looks from the flight's eye at its target.
    const D3DXVECTOR3* eye = main->GetWorldPosition();
    // The run may end in a hold or in mid-flight, so only a range can be tested. Both eyes have y
    // = 0 and their x is 0 or 40, so a flight between them stays within those bounds.
    EXPECT_TRUE(eye->y == 0.0f && eye->x >= 0 && eye->x <= 40);
}

class DirectorSceneTest : public mesh_test::MeshTest {};

TEST_F(DirectorSceneTest, SceneCamerasAreFiledByTheirNames)
{
    Scene scene(device);
    auto camera = [&](const std::string& name) {
        Camera* c = new Camera(name);
        scene.AddObject(c);
        return c;
    };
    auto dummy = [&](const std::string& name) { scene.AddObject(new Object(name)); };
    // A camera and its dummy belong together by the same ending: Camera_d01_02 looks at
    // Camera_dummy01_02.
    for (const char* pair : {"01_01", "01_02", "02_01"}) {
        camera(std::string("Camera_d") + pair);
        dummy(std::string("Camera_dummy") + pair);
    }
    camera("Camera_t01_12_01");
    camera("Camera_t02_5_01");
    camera("Camera_t02_5_03");  // number 2 is missing: not reached
    camera("Camera_d03_01");    // no dummy: group 3 ends the groups
    camera("Camera_d04_01");
    dummy("Camera_dummy04_01");
    Camera* main = camera("MainCamera01");
    CameraDirector director;
    director.AddSceneCameras(scene);
    // The three pairs are 01_01, 01_02 and 02_01. Group 4 is complete but still not filed, because
    // the search stops at the first group without a pair. Numbering in a scene therefore must have
    // no gaps.
    EXPECT_EQ(director.GetPairs().Size(), 3u);
    ASSERT_EQ(director.GetAnimatedCameras().Size(), 2u);
    EXPECT_EQ(director.GetAnimatedCameras().At(1).camera->GetName(), "Camera_t02_5_01");
    // The main camera is already the active one after filing, before Start or any update.
    EXPECT_EQ(director.GetActiveCamera(), main);
}

}  // namespace
