// Units keeping clear of each other: the collision test with crowding
// factors, avoidance arcs, pushing aside, head-on avoidance, and the
// manager's own pass over unit pairs.
#include "Units/Unit.h"

#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Units/UnitManager.h"
#include "UnitFixture.h"
#include "UnitsTestSupport.h"

#include <crt.h>

#include <cmath>

namespace {

using units_test::kPi;

using Avoidance = units_test::UnitWorld;

// Two units collide when their distance is below the sum of their radii, each scaled by its own
// factor. At distance 1.5 the sums are 2, 1.6 and 1, so only the last case is free.
TEST_F(Avoidance, CrowdingFactorsShrinkTheCollisionRadius)
{
    CUnit* a = MakeUnit("A", {0, 0, 0}, 1, {1, 0, 0});
    CUnit* b = MakeUnit("B", {1.5f, 0, 0}, 1, {1, 0, 0});
    struct Case {
        float factor;
        bool collides;
    };
    for (const Case& c : {Case{1, true}, Case{0.8f, true}, Case{0.5f, false}}) {
        a->m_fCollisionRadiusFactor = b->m_fCollisionRadiusFactor = c.factor;
        // DetectCollisions raises this flag, so it is lowered before each case; a value left from
        // the case before would hide a failure.
        a->m_bNearOtherUnit = false;
        EXPECT_EQ(a->DetectCollisions(), c.collides) << c.factor;
        EXPECT_EQ(a->m_bCollisionDetected, c.collides);
        EXPECT_TRUE(a->m_bNearOtherUnit) << "1.5 < 4: near";
        EXPECT_EQ(a->m_NearUnits.count(b), 1u);
    }
    // After 2 s of crowding the factor is 0.5.
    a->m_fCollisionRadiusFactor = 1;
    // Twenty steps of 0.1 s make the 2 s. The flag is raised anew in each round because crowding
    // has to last for the factor to keep falling.
    for (int i = 0; i < 20; ++i) {
        a->m_bNearOtherUnit = true;
        a->CrowdStep();
    }
    EXPECT_NEAR(a->m_fCollisionRadiusFactor, 0.5f, 1e-5f);
    // A negative radius is never near nor colliding.
    a->m_fRadius = b->m_fRadius = -100;
    // The sum of the radii is -200 here and a distance is at least 0, so no comparison of the two
    // can succeed. Scripts or tests can use such a radius to take a unit out of collision
    // handling.
    a->m_bNearOtherUnit = false;
    EXPECT_FALSE(a->DetectCollisions());
    EXPECT_FALSE(a->m_bNearOtherUnit);
}

TEST_F(Avoidance, ArcRoundAUnitStraightAhead)
{
    CUnit* a = MakeUnit("A", {0, 0, 0}, 1, {1, 0, 0});
    CUnit* b = MakeUnit("B", {3, 0, 0}, 1, {1, 0, 0});
    for (unsigned seed : {1u, 2u, 3u, 99u}) {
        // The first random number is read here, then the same seed is set again so that
        // BuildAvoidanceArc draws the identical number. The expected sweep can then be computed
        // exactly.
        srand(seed);
        const float r = static_cast<float>(rand()) / 32767;
        srand(seed);
        // The pose is put back for each seed, so every arc starts from the same place and heading.
        a->m_Position = D3DXVECTOR3(0, 0, 0);
        a->m_Direction = D3DXVECTOR3(1, 0, 0);
        a->BuildAvoidanceArc(0, b, 1);
        // The arc's radius is the distance between the centres plus one per cent: 3 * 1.01 = 3.03.
        EXPECT_FLOAT_EQ(a->m_Path.GetArcRadius(), 3.03f);
        const float sweep = a->m_Path.GetArcAngle();
        EXPECT_NEAR(sweep, (r * 0.4f + 0.8f) * kPi, 1e-5f);
        EXPECT_GE(sweep, 0.8f * kPi - 1e-5f);
        EXPECT_LE(sweep, 1.2f * kPi + 1e-5f);
        // The timer is the arc's length divided by 20. A sweep of pi gives 3.03 * 3.1416 = 9.52
        // units and a timer of about 0.476 s.
        EXPECT_NEAR(a->m_fResolveTimer, 3.03f * sweep / 20, 1e-5f);
    }
}

TEST_F(Avoidance, ResolvingAUnitThatCannotBePushed)
{
    CUnit* a = MakeUnit("A", {0, 0, 0}, 1, {1, 0, 0});
    CUnit* b = MakeUnit("B", {1.5f, 0.2f, 0}, 1, {0, 1, 0});
    a->m_Destination = D3DXVECTOR3(20, 0, 0);
    // The centres are sqrt(1.5 * 1.5 + 0.2 * 0.2) = 1.51 apart, less than the radius sum of 2, so
    // the first step along this line already finds the collision.
    a->m_Path.BuildLine(a->m_Position, a->m_Destination);
    Frame();
    a->FollowPathStep(D3DXVECTOR3(20, 0, 0));
    EXPECT_EQ(a->m_nState, CUnit::kResolve);
    EXPECT_EQ(a->m_Path.GetShape(), CPath::kArc);
    EXPECT_EQ(a->m_nAvoidanceSide, 2) << "B lies to the left";
    // The arc keeps to the overlap's distance, so its first step collides:
    // the unit stays where it was, blocked.
    EXPECT_EQ(a->m_Position, D3DXVECTOR3(0, 0, 0));
    EXPECT_TRUE(a->m_bCollisionAnimationActive);
    // Crowding shrinks the collision radius and the resolve timer runs out.
    for (int i = 0; i < 60 && a->m_nState == CUnit::kResolve; ++i) {
        // The bound of 60 frames, or 6 s, makes a unit that never leaves the resolve state fail
        // the expectation below and not hang the test.
        Frame();
        a->FollowPathStep(D3DXVECTOR3(20, 0, 0));
    }
    EXPECT_EQ(a->m_nState, CUnit::kMoving);
    (void)b;
}

TEST_F(Avoidance, HigherPriorityPushesASideways)
{
    CUnit* low = MakeUnit("Low", {1.2f, 0.5f, 0}, 1, {1, 0, 0});      // priority 1
    CUnit* high = MakeUnit("High", {0, 0, 0}, 0.5f, {1, 0, 0});       // priority 2
    // Both units may push, so the refusal that follows can only come from the priorities. It is
    // checked first, while the positions are still untouched.
    high->m_bPushLowerPriority = true;
    low->m_bPushLowerPriority = true;
    EXPECT_FALSE(low->PushAside(high)) << "a lower priority never pushes";
    ASSERT_TRUE(high->PushAside(low));
    // High stands at the origin facing +x, so x is the distance ahead and y the distance aside.
    // With x kept at 1.2 and the total set to 1.515, y grows from 0.5 to sqrt(1.515 * 1.515 - 1.2
    // * 1.2), about 0.92.
    const D3DXVECTOR3 d = low->m_Position - high->m_Position;
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y), 1.01f * 1.5f, 1e-5f);
    EXPECT_NEAR(low->m_Position.x, 1.2f, 1e-5f) << "as far ahead as before";
    EXPECT_GT(low->m_Position.y, 0.5f) << "further to its own side";
    EXPECT_NEAR(low->m_fWaitUntil, static_cast<float>(GetGlobalTimer()->GetTime()) + 0.5f, 1e-6f);
    EXPECT_EQ(low->m_Destination, CUnit::kNone);
}

TEST_F(Avoidance, LowerPriorityWaitsWhenPriorityCountsWhileResolving)
{
    CUnit* low = MakeUnit("Low", {0, 0, 0}, 1, {1, 0, 0});
    CUnit* high = MakeUnit("High", {1.5f, 0, 0}, 1, {-1, 0, 0});
    low->m_bAllowPriorityWhileResolving = true;
    // Detection has to run first: StartResolve is not told which unit is in the way and depends on
    // what the detection left in Low.
    ASSERT_TRUE(low->DetectCollisions());
    low->StartResolve(1.0f);
    EXPECT_EQ(low->m_nState, CUnit::kResolve);
    EXPECT_EQ(low->m_fPathDistance, 0) << "does not move this frame";
    // The wait is stored as a point in time on the global clock, not as a remaining duration.
    EXPECT_NEAR(low->m_fWaitUntil, static_cast<float>(GetGlobalTimer()->GetTime()) + 0.3f, 1e-6f);
    (void)high;
}

TEST_F(Avoidance, OncomingUnitsAvoidAndReturnToMoving)
{
    units_test::SurfaceFromText ground({std::string(30, '.'), std::string(30, '.'), std::string(30, '.'),
                                        std::string(30, '.'), std::string(30, '.')});
    ASSERT_TRUE(ground.loaded);
    CUnit* a = MakeUnit("A", {5, 2, 0}, 1, {1, 0, 0});
    CUnit* b = MakeUnit("B", {13, 2, 0}, 1, {-1, 0, 0});
    for (CUnit* u : {a, b}) {
        u->m_bAvoidCollisions = true;
        // At speed 1 the gap of 8 closes by 2 units a second, so without avoidance the two would
        // touch after (8 - 2) / 2 = 3 s. The 80 frames cover 8 s, which leaves room for the whole
        // manoeuvre.
        u->m_fSpeed = 1;
        u->SetWalkSurface(&ground.surface);
    }
    EXPECT_TRUE(a->IsOncoming(b));
    EXPECT_EQ(a->FindOncomingUnit(), b);
    // The limit of 10 radii drops from 10 to 5, and the units are 8 apart, so the same pair no
    // longer counts as oncoming. The radius is restored before the walk begins.
    a->m_fRadius = 0.5f;
    EXPECT_FALSE(a->IsOncoming(b)) << "beyond 10 radii";
    a->m_fRadius = 1;
    bool avoided = false;
    // A negative value means that the pair has not returned yet. The clock is above 0 after the
    // first Frame, so a real time cannot be mistaken for it.
    float back = -1;
    for (int i = 0; i < 80; ++i) {
        Frame();
        a->FollowPathStep(D3DXVECTOR3(25, 2, 0));
        b->FollowPathStep(D3DXVECTOR3(1, 2, 0));
        // One unit may leave the avoiding state before the other, so the manoeuvre counts as over
        // only when neither is in it.
        const bool avoiding = a->m_nState == CUnit::kAvoid || b->m_nState == CUnit::kAvoid;
        if (avoiding) {
            // The sides are compared only in the first avoiding frame, when the choice has just
            // been made.
            if (!avoided) {
                EXPECT_EQ(a->m_nAvoidanceSide, b->m_nAvoidanceSide) << "one side value for both";
            }
            avoided = true;
        } else if (avoided && back < 0) {
            back = static_cast<float>(GetGlobalTimer()->GetTime());
        }
    }
    EXPECT_TRUE(avoided);
    EXPECT_GT(back, 0) << "back to Moving";
    EXPECT_LE(back, 3.2f + 0.6f) << "within the 3 s time-out of entering";
}

TEST_F(Avoidance, NegativeRadiusNeverResolvesOrAvoids)
{
    units_test::SurfaceFromText ground({std::string(30, '.'), std::string(30, '.'), std::string(30, '.')});
    ASSERT_TRUE(ground.loaded);
    CUnit* a = MakeUnit("A", {5, 1, 0}, -100, {1, 0, 0});
    CUnit* b = MakeUnit("B", {9, 1, 0}, -100, {-1, 0, 0});
    for (CUnit* u : {a, b}) {
        u->m_bAvoidCollisions = true;
        u->SetWalkSurface(&ground.surface);
    }
    // At the default speed of 10 the units, 4 apart, meet after about 0.2 s, well within these 2
    // s. Checking the state in each frame catches even a short switch to resolving or avoiding.
    for (int i = 0; i < 20; ++i) {
        Frame();
        a->FollowPathStep(D3DXVECTOR3(25, 1, 0));
        b->FollowPathStep(D3DXVECTOR3(1, 1, 0));
        ASSERT_EQ(a->m_nState, CUnit::kMoving) << "frame " << i;
        ASSERT_EQ(b->m_nState, CUnit::kMoving) << "frame " << i;
    }
    EXPECT_GT(a->m_Position.x, 9) << "they walked through each other";
}

TEST_F(Avoidance, ManagerOperationsOnSpeeds)
{
    CUnit* a = MakeUnit("A", {0, 0, 0}, 1, {1, 0, 0});
    a->m_fSpeed = 8;
    a->SlowDown(0.5f);
    EXPECT_EQ(a->m_fSpeed, 4);
    // A unit that is already slowed ignores a further slowdown, so repeated calls do not halve the
    // speed again and again.
    a->SlowDown(0.5f);
    EXPECT_EQ(a->m_fSpeed, 4) << "once";
    a->Stop();
    EXPECT_EQ(a->m_fSpeed, 0);
    // The speed from before the first slowdown returns: 8, not the 4 that Stop found. Neither a
    // repeated SlowDown nor Stop may overwrite the saved value.
    a->RestoreSpeed();
    EXPECT_EQ(a->m_fSpeed, 8);
    a->BuildDetour(D3DXVECTOR3(0, -1, 0));
    EXPECT_EQ(a->m_nState, CUnit::kResolve);
    EXPECT_EQ(a->m_fResolveTimer, 10);
    ASSERT_EQ(a->m_Path.GetPolyline().size(), 3u);
    EXPECT_EQ(a->m_Path.GetPolyline()[2].position, D3DXVECTOR3(2, -1, 0));
    // While the detour is active Stop does nothing, as a halted unit would stay in the way it was
    // leaving.
    a->Stop();
    EXPECT_EQ(a->m_fSpeed, 8) << "a detour is not stopped";
}

// The manager's pass over pairs, with the process-wide switch on.
TEST_F(Avoidance, PassSlowsTheLaterOfTwoCrossingUnits)
{
    // The fixture switches this off around each test. Left on, it would let the manager interfere
    // with units in tests that expect none of it.
    UnitCollisionsEnabled = true;
    // The paths cross at the origin. A needs 5 / 10 = 0.5 s to get there and B 6 / 10 = 0.6 s, so
    // B is the one slowed to half speed.
    CUnit* a = MakeUnit("A", {-5, 0, 0}, 1, {1, 0, 0});
    CUnit* b = MakeUnit("B", {0, -6, 0}, 1, {0, 1, 0});
    a->m_Path.BuildLine(a->m_Position, {20, 0, 0});
    b->m_Path.BuildLine(b->m_Position, {0, 20, 0});
    manager->Update(nullptr);
    ASSERT_EQ(manager->GetCollisions().size(), 1u);
    EXPECT_EQ(manager->GetCollisions()[0]->state, SimpleCollision::kResolving);
    EXPECT_EQ(a->m_fSpeed, 10);
    EXPECT_EQ(b->m_fSpeed, 5) << "B reaches the meeting point later";
    // The record ends after max(tA, tB) seconds.
    const float duration = manager->GetCollisions()[0]->duration;
    // Only resolving is run here, not the full update, so no new detection can open another record
    // for the pair while the first runs out.
    for (int i = 0; i < 100 && !manager->GetCollisions().empty(); ++i) {
        Frame();
        manager->ResolveCollisions();
    }
    EXPECT_TRUE(manager->GetCollisions().empty());
    EXPECT_EQ(b->m_fSpeed, 10);
    // The clock started at 0, so its reading is the time elapsed. The margin of 0.2 s allows for
    // two frames of rounding.
    EXPECT_LE(static_cast<float>(GetGlobalTimer()->GetTime()), duration + 0.2f);
}

TEST_F(Avoidance, PassMakesTheFasterOfTwoHeadOnUnitsStepAside)
{
    UnitCollisionsEnabled = true;
    CUnit* a = MakeUnit("A", {-5, 0, 0}, 1, {1, 0, 0});
    CUnit* b = MakeUnit("B", {5, 0, 0}, 1, {-1, 0, 0});
    // The speeds have to differ for the choice to be clear: 12 against 10 makes B the faster one.
    b->m_fSpeed = 12;
    a->m_Path.BuildLine(a->m_Position, {20, 0, 0});
    b->m_Path.BuildLine(b->m_Position, {-20, 0, 0});
    manager->DetectCollisions();
    ASSERT_EQ(manager->GetCollisions().size(), 1u);
    manager->ResolveCollisions();
    EXPECT_TRUE(b->m_bDetourActive);
    EXPECT_FALSE(a->m_bDetourActive);
    // No walk surface: no cell is complete, so B steps to its left.
    ASSERT_EQ(b->m_Path.GetPolyline().size(), 3u);
    // B faces -x, and a quarter turn to the left from there points to -y, hence the first detour
    // point at y = -1.
    EXPECT_NEAR(b->m_Path.GetPolyline()[0].position.y, -1, 1e-5f);
}

// The samples lie 1/30 s apart, beginning with the present, so the 46th is 45 steps or 1.5 s
// ahead. At 10 units a second A is then at x = 15. Contact needs a distance within the radius sum
// of 1.
TEST_F(Avoidance, PredictionSamplesFortySixTimes)
{
    // A comes at 10 units/s along x; B stands on a path of its own at speed
    // 0. The 46th sample puts A at x = 15.
    CUnit* a = MakeUnit("A", {0, 0, 0}, 0.5f, {1, 0, 0});
    CUnit* b = MakeUnit("B", {0, 0, 0}, 0.5f, {1, 0, 0});
    a->m_Path.BuildLine({0, 0, 0}, {100, 0, 0});
    b->m_fSpeed = 0;
    struct Case {
        float x;
        bool contact;
        const char* what;
    };
    for (const Case& c : {Case{15.9f, true, "the 46th sample is within 1"},
                          Case{16.2f, false, "only a 47th sample would be within 1"},
                          Case{19.9f, false, "never near"}}) {
        b->m_Position = D3DXVECTOR3(c.x, 0, 0);
        // The prediction reads positions from the path, so the path is moved along with the unit.
        // At speed 0 B stays at the path's start in every sample.
        b->m_Path.BuildLine(b->m_Position, b->m_Position + D3DXVECTOR3(10, 0, 0));
        D3DXVECTOR3 meeting(0, 0, 0);
        EXPECT_EQ(manager->WillCollide(a, b, &meeting, false), c.contact) << c.what;
        if (c.contact) {
            // The meeting point is the middle between both units at the sample in contact: (15 +
            // 15.9) / 2 = 15.45.
            EXPECT_NEAR(meeting.x, (15 + c.x) / 2, 1e-3f) << c.what;
        }
    }
    b->m_Position = D3DXVECTOR3(25, 0, 0);
    // B's path starts at 15.5, within reach of A's 46th sample, so sampling alone would report a
    // contact. The result is false because the units' own positions, 25 apart, are compared first.
    b->m_Path.BuildLine({15.5f, 0, 0}, {25, 0, 0});
    EXPECT_FALSE(manager->WillCollide(a, b, nullptr, false)) << "farther apart than 20 radii: not tested";
}

}  // namespace
