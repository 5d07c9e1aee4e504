// Motion planner: speed profiles, replanning, limits.
#include "Utils/MotionPlanner.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PhaseSpec {
    int kind;
    float duration;
    float direction;
};

void ExpectPhases(const MotionPlanner& p, const std::vector<PhaseSpec>& expected)
{
    ASSERT_EQ(p.GetPhases().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p.GetPhases()[i].kind, expected[i].kind) << "phase " << i;
        EXPECT_NEAR(p.GetPhases()[i].duration, expected[i].duration, 1e-5) << "phase " << i;
        EXPECT_EQ(p.GetPhases()[i].direction, expected[i].direction) << "phase " << i;
    }
}

void RunUntilIdle(MotionPlanner& p, float seconds, float step = 0.001f)
{
    for (float t = 0; t < seconds && p.IsMoving(); t += step)
        p.Advance(step);
}

// Small steps: each step moves with the speed reached at its end.
void AdvanceBy(MotionPlanner& p, int milliseconds)
{
    for (int i = 0; i < milliseconds; ++i)
        p.Advance(0.001f);
}

TEST(MotionPlanner, ProfilesFromRest)
{
    using P = MotionPlanner;
    struct Case {
        float target;
        std::vector<PhaseSpec> phases;
    };
    const Case cases[] = {
        // Trapezoid: 2 s up to V = 2, 3 s cruise, 2 s down.
        {10, {{P::Accelerate, 2, 1}, {P::Cruise, 3, 1}, {P::Decelerate, 2, 1}}},
        // Triangle with peak speed 1.
        {1, {{P::Accelerate, 1, 1}, {P::Decelerate, 1, 1}}},
        // Backwards.
        {-10, {{P::Accelerate, 2, -1}, {P::Cruise, 3, -1}, {P::Decelerate, 2, -1}}},
        // Exactly the distance to reach V and stop: a triangle peaking at V.
        {4, {{P::Accelerate, 2, 1}, {P::Decelerate, 2, 1}}},
    };
    for (const Case& c : cases) {
        MotionPlanner p(0, 2, 1, 1);
        p.MoveTo(c.target);
        ExpectPhases(p, c.phases);
        RunUntilIdle(p, 20);
        EXPECT_TRUE(p.IsIdle()) << "target " << c.target;
        EXPECT_NEAR(p.GetPosition(), c.target, 0.01) << "target " << c.target;
        EXPECT_NEAR(p.GetSpeed(), 0, 1e-4) << "target " << c.target;
    }
}

TEST(MotionPlanner, TargetBehindBrakesThenReturns)
{
    MotionPlanner p(0, 2, 1, 1);
    p.MoveTo(10);
    AdvanceBy(p, 3000);  // 2 s up and 1 s cruise: at 4 with speed 2
    ASSERT_NEAR(p.GetPosition(), 4, 0.01);
    p.MoveTo(0);
    // Brake 2 s over 2 units to 6, then back from rest to 0.
    ASSERT_GE(p.GetPhases().size(), 2u);
    EXPECT_EQ(p.GetPhases()[0].kind, MotionPlanner::Decelerate);
    EXPECT_NEAR(p.GetPhases()[0].duration, 2, 1e-5);
    EXPECT_EQ(p.GetPhases()[0].direction, 1);
    EXPECT_EQ(p.GetPhases()[1].direction, -1);
    float furthest = p.GetPosition();
    for (int i = 0; i < 20000 && p.IsMoving(); ++i) {
        p.Advance(0.001f);
        furthest = std::max(furthest, p.GetPosition());
    }
    EXPECT_NEAR(furthest, 6, 0.01);
    EXPECT_NEAR(p.GetPosition(), 0, 0.01);
}

TEST(MotionPlanner, TargetAheadWhileMovingReplansWithoutStopping)
{
    MotionPlanner p(0, 2, 1, 1);
    p.MoveTo(10);
    AdvanceBy(p, 3000);
    p.MoveTo(20);
    ASSERT_FALSE(p.GetPhases().empty());
    EXPECT_NE(p.GetPhases()[0].kind, MotionPlanner::Decelerate);
    RunUntilIdle(p, 30);
    EXPECT_NEAR(p.GetPosition(), 20, 0.01);
}

TEST(MotionPlanner, SameTargetChangesNothing)
{
    MotionPlanner p(0, 2, 1, 1);
    p.MoveTo(10);
    AdvanceBy(p, 1500);
    const size_t phases = p.GetPhases().size();
    const float front = p.GetPhases().front().duration;
    p.MoveTo(10);
    EXPECT_EQ(p.GetPhases().size(), phases);
    EXPECT_EQ(p.GetPhases().front().duration, front);
    AdvanceBy(p, 500);
    EXPECT_NEAR(p.GetPosition(), 2, 0.01);  // still on its first plan
}

TEST(MotionPlanner, SettersAndZeroStep)
{
    MotionPlanner p(0, 2, 1, 1);
    p.MoveTo(10);
    p.Advance(1);
    const float at = p.GetPosition();
    p.Advance(0);
    EXPECT_EQ(p.GetPosition(), at);
    EXPECT_TRUE(p.IsMoving());

    p.SetAcceleration(0);  // ignored: the plan survives
    p.SetDeceleration(-1);
    EXPECT_TRUE(p.IsMoving());

    p.SetMaxSpeed(3);  // stops the plan where it is
    EXPECT_TRUE(p.IsIdle());
    EXPECT_EQ(p.GetTarget(), at);
    EXPECT_EQ(p.GetPosition(), at);

    p.SetPosition(5);
    EXPECT_EQ(p.GetPosition(), 5);
    EXPECT_EQ(p.GetTarget(), 5);
    EXPECT_TRUE(p.IsIdle());
}

TEST(MotionPlanner, AdvancePhaseLeavesTheRest)
{
    MotionPlanner p(0, 2, 1, 1);
    p.MoveTo(1);  // 1 s up, 1 s down
    float dt = 1.25f;
    EXPECT_EQ(p.AdvancePhase(dt), MotionPlanner::Accelerate);
    EXPECT_NEAR(dt, 0.25f, 1e-6);
    EXPECT_NEAR(p.GetPosition(), 1.0f, 1e-6);  // speed after the step times the step
    EXPECT_EQ(p.AdvancePhase(dt), MotionPlanner::Decelerate);
    EXPECT_EQ(dt, 0);
    EXPECT_TRUE(p.IsMoving());
}

TEST(MotionPlanner, Helpers)
{
    EXPECT_EQ(MotionPlanner::Sign(0), 1);
    EXPECT_EQ(MotionPlanner::Sign(-0.5f), -1);
    EXPECT_FLOAT_EQ(MotionPlanner::TimeToChangeSpeed(3, 1, 2), 1);
    EXPECT_FLOAT_EQ(MotionPlanner::DistanceToChangeSpeed(3, 1, 2), 2);
}

}  // namespace
