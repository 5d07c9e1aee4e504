// Keyed matrix animation: the key grid, playing, looping, blending and
// callbacks.
#include <cmath>
#include <memory>

#include "SceneTestSupport.h"

namespace {

using scene_test::ClockTest;
using scene_test::KeyedProperties;

// Runs the node's step at the given clock reading, as its parent would.
void StepAt(Object& node, float seconds)
{
    // The clock reading is absolute, in seconds, and must be set before the update, because
    // UpdateWorldMatrix is where the animation advances. The identity parent adds no movement of
    // its own.
    GetGlobalTimer()->SetTime(seconds);
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    node.UpdateWorldMatrix(&identity);
}

float X(const Object& node)
{
    // _41 is the translation along x. The expected values in these tests take key i to sit at x =
    // i, so X reads as a fractional key index: 1.5 is half-way from key 1 to key 2.
    return node.GetLocalMatrix()._41;
}

using AnimationGrid = ClockTest;

TEST_F(AnimationGrid, BuildsUniformGridFromKeyTimes)
{
    struct Case {
        std::vector<int> times;
        int animEnd;
        float keyStep;
        std::vector<int32_t> grid;
        std::vector<float> keyTimes;
    };
    // Key times go in as milliseconds and come back as seconds. The grid maps evenly spaced slots
    // to key indexes. In the second case 134 ms in 4 steps of 33.5 makes five slots: key 1 at 34
    // ms lands in slot 1 and also fills slots 2 and 3, until key 2 takes slot 4.
    const Case cases[] = {
        {{0, 33, 67, 100}, 100, 33.333332f, {0, 1, 2, 3}, {0, 0.033f, 0.067f, 0.1f}},
        {{0, 34, 134}, 134, 33.5f, {0, 1, 1, 1, 2}, {0, 0.034f, 0.134f}},
        {{0, 100, 200}, 200, 100, {0, 1, 2}, {0, 0.1f, 0.2f}},
        {{0}, 0, 0, {0}, {0}},
    };
    for (const Case& c : cases) {
        Object node(KeyedProperties("n", c.times, c.animEnd));
        EXPECT_FLOAT_EQ(node.GetKeyStep(), c.keyStep) << "first gap " << c.times.size();
        EXPECT_EQ(node.GetKeyGrid(), c.grid);
        // ASSERT, not EXPECT: the loop below indexes GetKeyTimes by the expected size.
        ASSERT_EQ(node.GetKeyTimes().size(), c.keyTimes.size());
        for (size_t i = 0; i < c.keyTimes.size(); ++i)
            EXPECT_FLOAT_EQ(node.GetKeyTimes()[i], c.keyTimes[i]) << "key " << i;
        EXPECT_FLOAT_EQ(node.GetFrameDuration(), 1.0f / 30.0f);
    }
}

TEST_F(AnimationGrid, KeyTimesThatDoNotIncreaseStayInsideTheGrid)
{
    // Taken before the node is built, so that LogSince sees just what its construction logs.
    const size_t mark = scene_test::LogMark();
    Object node(KeyedProperties("Backwards", {0, 100, 50, 50}, 100));
    // One slot per key at least: the writes fit the grid.
    EXPECT_GE(node.GetKeyGrid().size(), 4u);
    EXPECT_NE(scene_test::LogSince(mark).find("Backwards"), std::string::npos);
    node.StartMatrixAnimation(0, 100, 0, 1, -1, false, false);
    // About three passes over the 100 ms range in 10 ms steps, so the lookup visits the stretch
    // where the key times run backwards. There is no value to compare.
    for (float t = 0; t < 0.3f; t += 0.01f)
        StepAt(node, t);  // must not read outside the track
}

TEST_F(AnimationGrid, FarFlungKeyTimesGetABoundedGrid)
{
    const size_t mark = scene_test::LogMark();
    Object node(KeyedProperties("Far", {0, 33, 2000000000}, 2000000000));
    // At the first gap of 33 ms, 2000000000 ms would need some 60 million slots; the grid must
    // stay within 1048576.
    EXPECT_LE(node.GetKeyGrid().size(), 1u << 20);
    EXPECT_NE(scene_test::LogSince(mark).find("Far has a key track too long"), std::string::npos);
    node.StartMatrixAnimation(0, 2000000000, 0, 1, -1, false, false);
    // 1000 s is 1000000 ms, just a small way from key 1 at 33 ms towards key 2, so x is barely
    // above 1. The wide bounds allow for a coarser grid.
    StepAt(node, 1000.0f);
    EXPECT_GE(X(node), 1.0f);  // between key 1 and key 2
    EXPECT_LE(X(node), 2.0f);
}

TEST_F(AnimationGrid, EndBeyondLastKeyHoldsLastKey)
{
    // A grid of two slots, played far past them.
    Object node(KeyedProperties("Long", {0, 33}, 1000));
    // The played range runs to 1000 ms though the last key is at 33 ms. At 500 ms there is no next
    // key to blend towards, so the pose stays at x = 1.
    node.StartMatrixAnimation(0, 1000, 0, 1, 1, false, false);
    StepAt(node, 0.5f);
    EXPECT_FLOAT_EQ(X(node), 1);
}

TEST_F(AnimationGrid, MatrixWithoutSixteenValuesIsIdentity)
{
    ScenePack::ObjectProperties p = KeyedProperties("Short", {0});
    // Leaves 15 of the 16 values. Value 12 is _41, set to 5 so that a partial copy would show up
    // as a shifted node; the test demands that the whole matrix be dropped.
    p.mutable_matrixframe(0)->mutable_matrix()->mutable_values()->RemoveLast();
    p.mutable_matrixframe(0)->mutable_matrix()->set_values(12, 5);
    const size_t mark = scene_test::LogMark();
    Object node(p);
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(node.GetLocalMatrix() == identity);
    EXPECT_NE(scene_test::LogSince(mark).find("Short has 15 values"), std::string::npos);
}

TEST_F(AnimationGrid, NoKeysGivesIdentityFirstKey)
{
    ScenePack::ObjectProperties p;
    p.set_name("Bare");
    Object node(p);
    EXPECT_EQ(node.GetMatrixKeyCount(), 0u);
    // Returns a reference even for a node without keys, so there has to be an identity key to
    // refer to.
    const Object::MatrixKey& first = Object::GetFirstMatrixKey(&node);
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(first.matrix == identity);
    node.StartMatrixAnimation(0, 100, 0, 1, -1, false, false);
    EXPECT_FALSE(node.IsAnimationPlaying(false));
}

using AnimationPlay = ClockTest;

TEST_F(AnimationPlay, InterpolatesBetweenKeys)
{
    Object node(KeyedProperties("n", {0, 100, 200}, 200));
    node.StartMatrixAnimation(0, 200, 0, 1, -1, false, false);
    struct Case {
        float t;
        float x;
    };
    // The readings rise on one node, each step going on from the last. At 0.25 s the endless 200
    // ms range has wrapped once: 50 ms into the track, x = 0.5.
    for (const Case& c : {Case{0.05f, 0.5f}, Case{0.1f, 1.0f}, Case{0.15f, 1.5f}, Case{0.25f, 0.5f}}) {
        StepAt(node, c.t);
        EXPECT_NEAR(X(node), c.x, 1e-4) << "t " << c.t;
    }
}

TEST_F(AnimationPlay, LoopsAndRewind)
{
    struct Case {
        int loops;
        bool rewind;
        float at;
        bool playing;
        float x;
    };
    // Without a rewind a finished animation holds the end of its range (x = 2), even when zero
    // loops were asked for and only 10 ms have passed. For the endless case, 10.05 s is 50 passes
    // of 0.2 s and 50 ms more, so x = 0.5.
    const Case cases[] = {
        {1, false, 0.25f, false, 2},  // one pass: holds the end
        {1, true, 0.25f, false, 0},   // rewinds to the start
        {1, false, 0.1f, true, 1},    // still inside the pass
        {0, false, 0.01f, false, 2},  // no pass at all: stops at once
        {0, true, 0.01f, false, 0},
        {-1, false, 10.05f, true, 0.5f},  // endless
    };
    for (const Case& c : cases) {
        // The start time is taken from the clock, which the previous case left at its own reading;
        // without the reset, the elapsed time would be wrong.
        SetClock(0);
        Object node(KeyedProperties("n", {0, 100, 200}, 200));
        node.StartMatrixAnimation(0, 200, 0, 1, c.loops, false, c.rewind);
        StepAt(node, c.at);
        EXPECT_EQ(node.IsAnimationPlaying(false), c.playing) << "loops " << c.loops << " rewind " << c.rewind;
        EXPECT_NEAR(X(node), c.x, 1e-3) << "loops " << c.loops << " rewind " << c.rewind;
    }
}

TEST_F(AnimationPlay, RangeInsideTrackAndReversedRange)
{
    Object node(KeyedProperties("n", {0, 100, 200, 300}, 300));
    node.StartMatrixAnimation(100, 200, 0, 1, -1, false, false);
    // 50 ms after a start at 100 gives 150 ms: x = 1.5, and half of the 100 ms range done.
    // GetAnimationTime counts on the track in milliseconds, not from the start of the range.
    StepAt(node, 0.05f);
    EXPECT_NEAR(X(node), 1.5f, 1e-4);
    EXPECT_NEAR(node.GetAnimationTime(), 150, 0.01);
    EXPECT_NEAR(node.GetAnimationProgress(), 0.5f, 1e-3);

    // end < start: the duration is the last key time less the gap.
    Object back(KeyedProperties("b", {0, 100, 200, 300}, 300));
    // Last key 300 less the gap of 100 gives 200 ms. The clock still stands at 0.05 s from the
    // step above, so that is this node's start time; 0.15 s later, progress is 0.15 / 0.2 = 0.75.
    back.StartMatrixAnimation(200, 100, 0, 1, -1, false, false);
    SetClock(0.05f + 0.15f);  // 0.15 s after its start
    EXPECT_NEAR(back.GetAnimationProgress(), 0.75f, 1e-3);  // duration 0.2 s
}

TEST_F(AnimationPlay, OffsetAndSpeed)
{
    Object node(KeyedProperties("n", {0, 100, 200}, 200));
    node.StartMatrixAnimation(0, 200, 50, 2, -1, false, false);
    // The speed scales the elapsed time but not the offset: 100 ms is key 1. A scaled offset would
    // give 150 ms and x = 1.5.
    StepAt(node, 0.025f);  // 50 ms offset + 2 x 25 ms
    EXPECT_NEAR(X(node), 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(node.GetAnimationSpeed(), 2);
}

TEST_F(AnimationPlay, OneKeyNeverStartsButFollowersDo)
{
    Object parent(KeyedProperties("p", {0}));
    Object child(KeyedProperties("c", {0, 100}, 100));
    Object loner(KeyedProperties("l", {0, 100}, 100));
    parent.AddChild(&child);
    parent.AddChild(&loner);
    loner.SetFollowParentAnimation(false, false);
    // The sixth argument passes the start on to the children. The parent has a single key and does
    // not play itself, yet the child does; loner has opted out of following.
    parent.StartMatrixAnimation(0, 100, 0, 1, -1, true, false);
    EXPECT_FALSE(parent.IsAnimationPlaying(false));
    EXPECT_TRUE(child.IsAnimationPlaying(false));
    EXPECT_FALSE(loner.IsAnimationPlaying(false));
    // With true the question covers the children as well, so the playing child makes the answer
    // true for a parent that stands still.
    EXPECT_TRUE(parent.IsAnimationPlaying(true));
    parent.StopMatrixAnimation(true, false);
    EXPECT_FALSE(parent.IsAnimationPlaying(true));
    // The children are locals destroyed before the parent, so they are detached first; otherwise
    // the parent would be left pointing at destroyed objects.
    parent.RemoveChild(&child);
    parent.RemoveChild(&loner);
}

TEST_F(AnimationPlay, StopResetsToFirstKey)
{
    Object node(KeyedProperties("n", {0, 100}, 100));
    node.StartMatrixAnimation(0, 100, 0, 1, -1, false, false);
    StepAt(node, 0.05f);
    // Stopping with a false second argument leaves the pose where it was, at x = 0.5. With true
    // the node goes back to its first key, even though it has already stopped.
    node.StopMatrixAnimation(false, false);
    EXPECT_NEAR(X(node), 0.5f, 1e-4);
    node.StopMatrixAnimation(false, true);
    EXPECT_EQ(X(node), 0);
}

TEST_F(AnimationPlay, SameTimerReadingStepsOnce)
{
    // Static, so that the lambda can reach it without a capture; it is reset below because it
    // outlives a single run of the test.
    static int calls = 0;
    calls = 0;
    Object node(KeyedProperties("n", {0, 100, 200}, 200));
    node.AddKeyFunction(0, [] { ++calls; });
    node.StartMatrixAnimation(0, 200, 0, 1, -1, false, false);
    StepAt(node, 0.05f);
    // The timer has not moved, so this update must not step the animation or run the key function
    // again. The step at 0.06 is still on key 0 and does run it: the function is called per step
    // on its key, not just on arrival.
    StepAt(node, 0.05f);
    EXPECT_EQ(calls, 1);
    StepAt(node, 0.06f);
    EXPECT_EQ(calls, 2);
}

TEST_F(AnimationPlay, PerKeyFunctionsRunOnTheirKey)
{
    static std::vector<int> landed;
    landed.clear();
    Object node(KeyedProperties("n", {0, 100, 200}, 200));
    // Steps at 0.12 and 0.15 both fall on key 1, which gives two entries. Key 0 has no function,
    // so the other two steps add nothing.
    node.AddKeyFunction(1, [] { landed.push_back(1); });
    node.StartMatrixAnimation(0, 200, 0, 1, -1, false, false);
    for (float t : {0.05f, 0.12f, 0.15f, 0.21f})  // keys 0, 1, 1, 0 (wrapped)
        StepAt(node, t);
    EXPECT_EQ(landed, (std::vector<int>{1, 1}));
}

TEST_F(AnimationPlay, CallbacksFireWhenCrossedAlsoAcrossWrap)
{
    Object node(KeyedProperties("n", {0, 100}, 100));
    std::vector<float> fired;
    // The callback is set at 0.02 s but receives the position the step has reached, so the values
    // expected below are 0.05 and 0.03, not 0.02.
    node.AddAnimationCallback(0.02f, [&](void* user, Object* o, float m) {
        EXPECT_EQ(user, nullptr);
        EXPECT_EQ(o, &node);
        fired.push_back(m);
    });
    // The range is 0.1 s long, so 0.5 is never crossed; a call would show as an extra -1 in the
    // list.
    node.AddAnimationCallback(0.5f, [&](void*, Object*, float) { fired.push_back(-1); });  // outside the range
    node.StartMatrixAnimation(0, 100, 0, 1, -1, false, false);
    for (float t : {0.01f, 0.05f, 0.09f, 0.13f, 0.15f, 0.19f})
        StepAt(node, t);
    // Crossed at 0.05 and again after the wrap at 0.13 (m = 0.03).
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_NEAR(fired[0], 0.05f, 1e-4);
    EXPECT_NEAR(fired[1], 0.03f, 1e-4);
    node.ClearAnimationCallbacks();
    // From 0.19 to 0.25 the track wraps and passes 0.02 again, so the callback would fire here had
    // it not been cleared.
    StepAt(node, 0.25f);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(AnimationPlay, BlendedStartFadesFromCurrentPose)
{
    Object node(KeyedProperties("n", {0, 100, 200}, 200));
    node.GetLocalMatrix()._41 = 10;  // the pose to fade out of
    // The blend lasts 0.5 s, and the track starts once it is over. At 0.25 s the weight is one
    // half: (10 + 1) / 2 = 5.5. At 0.55 s the track is 50 ms in, so x = 0.5 and nothing of the old
    // pose is left.
    node.StartMatrixAnimationBlended(0, 0, 200, 1, 0.5f, -1, false, false);
    StepAt(node, 0.25f);  // half-way: between 10 and key 1 (x = 1)
    EXPECT_NEAR(X(node), 5.5f, 1e-3);
    StepAt(node, 0.55f);  // blend over; 0.05 s into the track
    EXPECT_NEAR(X(node), 0.5f, 1e-3);
}

TEST_F(AnimationPlay, ShortBlendIsPlainStart)
{
    Object node(KeyedProperties("n", {0, 100, 200}, 200));
    node.GetLocalMatrix()._41 = 10;
    // A blend of 0.004 s is skipped and the track starts at once: 50 ms in, x = 0.5. Had it been
    // honoured, the track would be 46 ms in at x = 0.46, well outside the tolerance.
    node.StartMatrixAnimationBlended(0, 0, 200, 1, 0.004f, -1, false, false);
    StepAt(node, 0.05f);
    EXPECT_NEAR(X(node), 0.5f, 1e-4);
}

TEST_F(AnimationPlay, CopiesShareTrackUntilMadeUnique)
{
    Object a(KeyedProperties("a", {0, 100, 200}, 200));
    // The copy refers to the same track, so reversing the keys through b changes what a plays: its
    // first key becomes the one at x = 2. The middle time stays 0.1 either way.
    Object b(a);
    b.SetKeysReversed(true);
    EXPECT_TRUE(b.AreKeysReversed());
    EXPECT_FLOAT_EQ(Object::GetFirstMatrixKey(&a).matrix._41, 2);  // shared track reversed too
    EXPECT_FLOAT_EQ(a.GetKeyTimes()[1], 0.1f);
    // From here b has a track of its own, copied in its reversed state. Turning b back gives it x
    // = 0 at the first key and leaves a at 2; without this call a would turn back too.
    b.MakeTrackUnique();
    b.SetKeysReversed(false);
    EXPECT_FLOAT_EQ(Object::GetFirstMatrixKey(&a).matrix._41, 2);
    EXPECT_FLOAT_EQ(Object::GetFirstMatrixKey(&b).matrix._41, 0);
}

TEST_F(AnimationPlay, KeysAddedByHandPlayAfterRebuild)
{
    Object node("Hand");
    for (int i = 0; i < 3; ++i) {
        D3DXMATRIXA16 m;
        D3DXMatrixTranslation(&m, static_cast<float>(i), 0, 0);
        node.AddMatrixKey(static_cast<uint32_t>(i * 100), m);
    }
    // Must follow the last AddMatrixKey and come before the start: it prepares the grid for
    // playing the added keys, and the animation's end follows from the last of them, at 200 ms.
    node.RebuildKeyGrid();
    EXPECT_EQ(node.GetAnimationEnd(), 200u);
    node.StartMatrixAnimation(0, 200, 0, 1, -1, false, false);
    StepAt(node, 0.15f);
    EXPECT_NEAR(X(node), 1.5f, 1e-4);
    // The keys go while the animation is still playing, so the next step meets an empty track.
    node.ClearMatrixKeys();
    StepAt(node, 0.16f);  // playing without keys reads nothing
    EXPECT_EQ(node.GetMatrixKeyCount(), 0u);
}

}  // namespace
