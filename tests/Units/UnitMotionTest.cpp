// A unit's heading, turns, placement, speed profiles and step operations on
// a fixed clock.
#include "Units/Unit.h"

#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Units/UnitManager.h"
#include "UnitFixture.h"
#include "UnitsTestSupport.h"

#include <crt.h>

#include <cmath>

using units_test::SurfaceFromText;

namespace {

using units_test::kPi;

using UnitClock = units_test::UnitWorld;

using UnitDefaults = UnitClock;

TEST_F(UnitDefaults, ANewUnitAndItsRandomDirection)
{
    // The constructor draws its random direction from rand(), so the test draws the same two
    // numbers first to know what to expect. The declarators are evaluated from left to right, so y
    // takes the first number and x the second, the order the unit is expected to use.
    srand(5);
    const float y = static_cast<float>(rand()) / 32767, x = static_cast<float>(rand()) / 32767;
    // Seeding again rewinds the sequence for the constructor. A rand() call between this line and
    // the unit would shift the numbers and break the comparison below.
    srand(5);
    CUnit unit;
    EXPECT_EQ(unit.m_fSpeed, 10);
    EXPECT_EQ(unit.m_fHeading, FLT_MAX);
    EXPECT_EQ(unit.GetStateName(), "Moving");
    EXPECT_TRUE(unit.m_bArrived);
    const float length = std::sqrt(x * x + y * y);
    EXPECT_FLOAT_EQ(unit.m_Direction.x, x / length) << "y is drawn first";
    EXPECT_FLOAT_EQ(unit.m_Direction.y, y / length);
    // A state number without a name gives an empty string instead of failing.
    unit.m_nState = 7;
    EXPECT_EQ(unit.GetStateName(), "");
}

// The source differs from a new unit in four settings. Speed and scale arrive in the copy, while
// the acceleration type and the field of view keep the values a new unit starts with, so neither
// may be added to the copied set without changing this test.
TEST_F(UnitDefaults, CopySettingsLeavesTheAccelerationTypeAlone)
{
    CUnit source, copy;
    source.m_fSpeed = 3;
    source.m_nAccelerationType = CUnit::kManual;
    source.m_fFieldOfView = 1;
    source.m_fScale = 2;
    copy.CopySettings(source);
    EXPECT_EQ(copy.m_fSpeed, 3);
    EXPECT_EQ(copy.m_fScale, 2);
    EXPECT_EQ(copy.m_nAccelerationType, CUnit::kAutomatic);
    EXPECT_EQ(copy.m_fFieldOfView, kPi / 2);
}

using UnitHeading = UnitClock;

// The yaw is the angle of the direction in the XY plane, and the result is kept from 0 up to a
// full turn. For (-1, 0) the yaw is pi, giving 3pi/2; for (0, -1) it is -pi/2, giving 0. A zero
// direction counts as yaw 0 and so gives pi/2.
TEST_F(UnitHeading, HeadingIsYawPlusAQuarterTurn)
{
    struct Case {
        D3DXVECTOR3 direction;
        float heading;
    };
    for (const Case& c : {Case{{1, 0, 0}, kPi / 2}, Case{{0, 1, 0}, kPi}, Case{{-1, 0, 0}, 3 * kPi / 2},
                          Case{{0, -1, 0}, 0}, Case{{0, 0, 0}, kPi / 2}, Case{{1, 1, 0}, 3 * kPi / 4}})
        EXPECT_NEAR(CUnit::HeadingOf(c.direction), c.heading, 1e-6f) << c.direction.x << "," << c.direction.y;
}

TEST_F(UnitHeading, TheRootMatrixIsScaleAnglesHeadingTranslation)
{
    CUnit* unit = MakeUnit("A", {3, 4, 5});
    unit->m_fScale = 2;
    unit->m_UserAngles = D3DXVECTOR3(0.1f, 0.2f, 0.3f);
    // With smooth rotation on, one call would turn the heading only part of the way, and the
    // matrix would not hold the full angle pi that the expected one is built from.
    unit->m_bSmoothRotation = false;
    unit->m_Direction = D3DXVECTOR3(0, 1, 0);
    unit->ApplyTransform(5);
    D3DXMATRIX s, ypr, rz, t;
    D3DXMatrixScaling(&s, 2, 2, 2);
    // D3DX takes yaw, pitch and roll, which are the turns about Y, X and Z. The user angles are
    // stored as X, Y, Z, hence the order 0.2, 0.1, 0.3.
    D3DXMatrixRotationYawPitchRoll(&ypr, 0.2f, 0.1f, 0.3f);
    D3DXMatrixRotationZ(&rz, kPi);
    D3DXMatrixTranslation(&t, 3, 4, 5);
    // D3DX multiplies row vectors from the left, so the leftmost matrix acts first: the model is
    // scaled, tilted by the user angles, turned to its heading and only then moved. Another order
    // would scale the translation or swing the unit round the origin.
    const D3DXMATRIX expected = s * ypr * rz * t;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((&unit->m_pRootObject->GetLocalMatrix()._11)[i], (&expected._11)[i], 1e-5f) << i;
    // The model's -Y axis points along the direction (without user angles).
    unit->m_UserAngles = D3DXVECTOR3(0, 0, 0);
    unit->m_fScale = 1;
    unit->m_Direction = D3DXVECTOR3(1, 0, 0);
    unit->ApplyTransform(5);
    // This is the reason for the quarter turn in the heading. Direction +X has heading pi/2, and
    // turning (0, -1, 0) by pi/2 about Z gives (1, 0, 0). TransformNormal leaves out the
    // translation, so only the rotation is measured.
    D3DXVECTOR3 minusY(0, -1, 0), out;
    D3DXVec3TransformNormal(&out, &minusY, &unit->m_pRootObject->GetLocalMatrix());
    EXPECT_NEAR(out.x, 1, 1e-6f);
    EXPECT_NEAR(out.y, 0, 1e-6f);
}

// Without profiles the heading turns at pi/2 per second, so a step of 0.1 s covers pi/20, about
// 0.157. The turn takes the shorter way round and lands exactly on the target once the remaining
// angle is within one step.
TEST_F(UnitHeading, ConstantRateTurnSteps)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    struct Case {
        const char* what;
        float step, heading, target;
        std::vector<float> expected;  // headings after successive steps
    };
    // In the first case 0 to 3pi/2 is shorter downwards: half a second gives -pi/4, which is kept
    // below 0, and the next step reaches -pi/2, stored as 3pi/2. In the third, 0.1 - 0.157 is
    // -0.057; the target 6.2 equals -0.083, less than a step away, so the second step ends on it.
    const Case cases[] = {
        {"the short way down through 0", 0.5f, 0, 3 * kPi / 2, {-kPi / 4, 3 * kPi / 2}},
        {"0.1 short with a second's step ends on the target", 1.0f, 1.0f, 1.1f, {1.1f}},
        {"below 0 for one step, then normalised onto the target", 0.1f, 0.1f, 6.2f, {0.1f - kPi / 20, 6.2f}},
        {"up without overshoot", 0.1f, 1.0f, 1.1f, {1.1f}},
        {"up at the rate", 0.1f, 1.0f, 2.0f, {1.0f + kPi / 20, 1.0f + kPi / 10}},
    };
    for (const Case& c : cases) {
        SetStep(c.step);
        // The heading is set once per case, and TurnStep then carries it from call to call.
        // Resetting it inside the inner loop would repeat the first step.
        unit->m_fHeading = c.heading;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(unit->TurnStep(c.target), c.expected[i], 1e-5f) << c.what << " step " << i;
    }
    // Smooth rotation off: at once.
    unit->m_bSmoothRotation = false;
    EXPECT_EQ(unit->TurnStep(2.5f), 2.5f);
    EXPECT_EQ(unit->m_fHeading, 2.5f);
}

// With both profiles on, the turn rate grows linearly with the speed, from pi/20 at speed 1 to
// pi/2 at speed 10. Speed 5.5 lies halfway and gets the mean of the two. The target is 2 radians
// away, far more than one step, so reaching it cannot cut the measured rate short.
TEST_F(UnitHeading, TurnRateFollowsTheSpeedWithBothProfilesOn)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    unit->m_bUseAcceleration = unit->m_bUseRotationAcceleration = true;
    SetStep(0.1f);
    struct Case {
        float speed, rate;
    };
    for (const Case& c : {Case{10, kPi / 2}, Case{1, kPi / 20}, Case{5.5f, (kPi / 2 + kPi / 20) / 2}}) {
        unit->m_fSpeed = c.speed;
        unit->m_fHeading = 1;
        EXPECT_NEAR(unit->TurnStep(3), 1 + 0.1f * c.rate, 1e-5f) << c.speed;
    }
}

TEST_F(UnitHeading, ProfiledQuarterTurnRampsUpAndDown)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    unit->m_bUseRotationAcceleration = true;
    unit->m_Direction = D3DXVECTOR3(1, 0, 0);  // heading pi/2
    unit->m_fHeading = kPi / 2;
    SetStep(0.01f);
    // Turn towards +Y (heading pi): a quarter turn up.
    std::vector<float> rates;
    float last = unit->m_fHeading;
    // The heading before and after each call gives the rate for that step. TurnToPoint returns
    // true on the call that finishes the turn, and the body is skipped then, so the last rate
    // recorded belongs to the step before it. The limit of 2000 steps, 20 s, keeps a turn that
    // never finishes from hanging the test.
    for (int i = 0; i < 2000 && !unit->TurnToPoint(D3DXVECTOR3(0, 10, 0)); ++i) {
        rates.push_back((unit->m_fHeading - last) / 0.01f);
        last = unit->m_fHeading;
    }
    // front() and back() below are undefined on an empty vector, so this check has to stop the
    // test first.
    ASSERT_GT(rates.size(), 10u);
    EXPECT_NEAR(rates.front(), kPi / 20, 0.01f) << "starts slow";
    float peak = 0;
    for (float r : rates)
        peak = std::max(peak, r);
    EXPECT_NEAR(peak, kPi / 2, 0.02f) << "full rate at the middle";
    EXPECT_LT(rates.back(), 0.25f) << "slows again at the end";
    EXPECT_EQ(unit->m_TurnStartDirection, CUnit::kNone) << "the turn is over";
    EXPECT_NEAR(unit->m_fHeading, kPi, 1e-6f);
}

TEST_F(UnitHeading, TurningToPointsAndPositions)
{
    CUnit* unit = MakeUnit("A", {1, 1, 0});
    // There is no direction towards the unit's own position, so the call reports a finished turn.
    EXPECT_TRUE(unit->TurnToPoint(D3DXVECTOR3(1, 1, 0))) << "its own position";
    unit->m_fHeading = kPi / 2;
    unit->m_Direction = D3DXVECTOR3(1, 0, 0);
    SetStep(0.1f);
    // False means that the heading is still on its way. The point lies towards +Y, heading pi, a
    // quarter turn from the present one, and a step of 0.1 s covers only pi/20 of it.
    EXPECT_FALSE(unit->TurnToPoint(D3DXVECTOR3(1, 5, 0)));
    EXPECT_NEAR(unit->m_Direction.y, 1, 1e-6f) << "the direction points at once";
    EXPECT_NEAR(unit->m_fHeading, kPi / 2 + kPi / 20, 1e-5f) << "the heading turns";
    // The point lies towards -X, so the heading must be 3pi/2 after this single call, whatever the
    // step.
    unit->TurnToPointAtOnce(D3DXVECTOR3(-5, 1, 0));
    EXPECT_NEAR(unit->m_fHeading, 3 * kPi / 2, 1e-5f);
}

// The argument of ApplyTransform is the height the change is measured from. The ground height
// replaces the position's own z, but may differ from the argument by no more than the height speed
// times the step, here 5 * 0.1 = 0.5.
TEST_F(UnitHeading, HeightChangeIsLimitedOnTheGround)
{
    SurfaceFromText s({"0022", "0022", "0022"});  // a step of 2 between columns 1 and 2
    ASSERT_TRUE(s.loaded);
    CUnit* unit = MakeUnit("A", {0.5f, 0.5f, 0});
    unit->SetWalkSurface(&s.surface);
    unit->m_bPositionFromSurface = true;
    unit->m_fHeightChangeSpeed = 5;
    SetStep(0.1f);
    unit->m_Position = D3DXVECTOR3(2.5f, 0.5f, 0);
    unit->ApplyTransform(0);
    EXPECT_NEAR(unit->m_Position.z, 0.5f, 1e-6f) << "rises at most 0.5 in 0.1 s";
    // Passing the height just reached continues the climb towards the ground at 2, from 0.5 to
    // 1.0. Passing 0 again would repeat the first step.
    unit->ApplyTransform(unit->m_Position.z);
    EXPECT_NEAR(unit->m_Position.z, 1.0f, 1e-6f);
    // The slope rises by 2 over one column, so 0.1 past column 1 the ground is at 0.2. From 0.4
    // that is a change of 0.2, inside the limit of 0.5.
    unit->m_Position = D3DXVECTOR3(1.1f, 0.5f, 0);  // ground at 0.2: close enough to take at once
    unit->ApplyTransform(0.4f);
    EXPECT_NEAR(unit->m_Position.z, 0.2f, 1e-5f);
}

TEST_F(UnitHeading, SetPositionRefusesOccupiedAndOffGroundPlaces)
{
    SurfaceFromText s({"....", "....", "...."});
    ASSERT_TRUE(s.loaded);
    CUnit* a = MakeUnit("A", {0.5f, 0.5f, 0});
    CUnit* b = MakeUnit("B", {2.5f, 2, 0}, 0.5f);
    a->SetWalkSurface(&s.surface);
    a->m_bPositionFromSurface = true;
    struct Case {
        D3DXVECTOR3 p;
        bool ok;
        const char* log;
    };
    // The first place is about 0.71 from B's centre, too close for both units. The second is
    // outside the grid. The last is free, and its height of 7 is replaced by that of the ground.
    const Case cases[] = {
        {{2.0f, 1.5f, 0}, false,
         "Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n"
         "\tUnit name: \"A\"\n"},
        {{-20, -20, 0}, false,
         "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n"
         "\tUnit name: \"A\"\n"},
        {{1.5f, 0.5f, 7}, true, ""},
    };
    for (const Case& c : cases) {
        const D3DXVECTOR3 before = a->m_Position;
        // The mark is taken just before the call, so the comparison sees only what this call logs.
        // For the accepted place that must be nothing.
        const size_t mark = units_test::LogMark();
        EXPECT_EQ(a->SetPositionChecked(c.p), c.ok);
        EXPECT_EQ(units_test::LogSince(mark), c.log);
        // A refused place must leave the unit exactly where it was, not halfway moved.
        if (!c.ok) {
            EXPECT_EQ(a->m_Position, before);
        }
    }
    EXPECT_EQ(a->m_Position, D3DXVECTOR3(1.5f, 0.5f, 0)) << "on the ground";
    (void)b;
    // A circle wholly off the ground: ten attempts, then false.
    const D3DXVECTOR3 kept = a->m_Position;
    EXPECT_FALSE(a->PlaceRandomly(D3DXVECTOR3(50, 50, 0), 3));
    EXPECT_EQ(a->m_Position, kept);
    // This circle lies wholly on the grid and well away from B, so the outcome doesn't depend on
    // the random numbers.
    EXPECT_TRUE(a->PlaceRandomly(D3DXVECTOR3(0.8f, 0.8f, 0), 0.3f));
}

using UnitSpeed = UnitClock;

TEST_F(UnitSpeed, AutomaticProfileOnLongAndShortPaths)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    unit->m_bUseAcceleration = true;
    struct Case {
        float length, distance, speed;
    };
    // The speed climbs from 1 to 10 over the first 10 units of path and falls the same way over
    // the last 10: at 5 it is 1 + 9 * 5 / 10 = 5.5, and with 0.1 left it is 1.09. On a path of 10
    // the ramps meet in the middle: 4.9 gives 5.41 and 2.5 before the end gives 3.25, while
    // exactly 5 gives the full 10.
    const Case cases[] = {
        {30, 0, 1},   {30, 5, 5.5f},  {30, 10, 10}, {30, 15, 10},
        {30, 25, 5.5f}, {30, 29.9f, 1.09f}, {10, 0, 1}, {10, 4.9f, 5.41f},
        {10, 5, 10},  {10, 7.5f, 3.25f},
    };
    for (const Case& c : cases) {
        unit->m_Path.BuildCustomPathPolyline({{0, 0, 0}, {c.length, 0, 0}});
        // The distance is set by hand, so each speed is checked from the path and the place on it
        // alone, without earlier steps.
        unit->m_fPathDistance = c.distance;
        unit->UpdateSpeed();
        EXPECT_NEAR(unit->m_fSpeed, c.speed, 1e-3f) << "length " << c.length << " at " << c.distance;
    }
}

TEST_F(UnitSpeed, ManualProfileFallsToTheDestinationSpeed)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    unit->m_bUseAcceleration = true;
    unit->m_nAccelerationType = CUnit::kManual;
    unit->m_fDestinationSpeed = 5;
    SetStep(0.1f);
    unit->UpdateSpeed();
    EXPECT_NEAR(unit->m_fSpeed, 10 - 0.405f, 1e-5f) << "4.05 per second";
    // The way from 10 to 5 takes 13 steps of 0.405, so 21 in all are more than enough. The surplus
    // steps show that the speed stays at the destination value instead of passing it.
    for (int i = 0; i < 20; ++i)
        unit->UpdateSpeed();
    EXPECT_EQ(unit->m_fSpeed, 5) << "stops at exactly 5";
    // Raising the destination makes the speed climb at the same rate, 0.405 a step.
    unit->m_fDestinationSpeed = 6;
    unit->UpdateSpeed();
    EXPECT_NEAR(unit->m_fSpeed, 5.405f, 1e-5f);
}

using UnitSteps = UnitClock;

TEST_F(UnitSteps, MoveAdvancesTenUnitsASecondAndArrivesOrLoops)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    unit->m_Path.BuildCustomPathPolyline({{0, 0, 0}, {25, 0, 0}});
    SetStep(0.1f);
    for (int i = 1; i <= 20; ++i) {
        Frame();
        unit->Move();
        ASSERT_NEAR(unit->m_Position.x, std::min(25.0f, i * 1.0f), 1e-4f) << "frame " << i;
    }
    EXPECT_FALSE(unit->m_bArrived);
    // The unit stands at 20 and needs five more steps of 1. The other five check that moving on
    // past the end neither overshoots nor clears the arrival.
    for (int i = 0; i < 10; ++i)
        unit->Move();
    EXPECT_TRUE(unit->m_bArrived);
    EXPECT_EQ(unit->m_Position, D3DXVECTOR3(25, 0, 0)) << "stays at the end";

    unit->m_Path.m_bLoop = true;
    // The unit stood at the end of the path, so it starts over. The 100 steps cover 100 units,
    // about four laps of 25, and the distance has to wrap each time instead of growing.
    unit->m_fPathDistance = 0;
    for (int i = 0; i < 100; ++i) {
        unit->Move();
        ASSERT_FALSE(unit->m_bArrived) << "a looping path never ends";
        ASSERT_LE(unit->m_fPathDistance, 25.0f);
    }
}

TEST_F(UnitSteps, MoveToItsOwnPlaceOnlyArrives)
{
    CUnit* unit = MakeUnit("A", {2, 3, 0});
    // A new unit counts as arrived already, so the flag is cleared to make the check below mean
    // something. The target's height of 99 plays no part: only x and y are compared, and the unit
    // keeps its own z.
    unit->m_bArrived = false;
    unit->MoveToStep(D3DXVECTOR3(2, 3, 99));
    EXPECT_TRUE(unit->m_bArrived);
    EXPECT_EQ(unit->m_Destination, CUnit::kNone);
    EXPECT_EQ(unit->m_Position, D3DXVECTOR3(2, 3, 0));
}

TEST_F(UnitSteps, MoveToWalksALineAndWaitsHold)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    SetStep(0.1f);
    // The first call only lays the path and does not move the unit, which is why two further steps
    // of 1 end at x = 2.
    unit->MoveToStep(D3DXVECTOR3(3, 0, 0));  // builds the line
    EXPECT_FALSE(unit->m_bArrived);
    for (int i = 0; i < 2; ++i) {
        Frame();
        unit->MoveToStep(D3DXVECTOR3(3, 0, 0));
    }
    EXPECT_NEAR(unit->m_Position.x, 2, 1e-5f);
    // The wait ends 0.25 s from now, so the frame of 0.1 s that follows is still inside it. The
    // five later frames run past its end and leave time for the last unit of path.
    unit->m_fWaitUntil = static_cast<float>(GetGlobalTimer()->GetTime()) + 0.25f;
    const D3DXMATRIX before = unit->m_pRootObject->GetLocalMatrix();
    unit->m_pRootObject->GetLocalMatrix()._11 = 42;  // any rewrite would show
    Frame();
    unit->MoveToStep(D3DXVECTOR3(3, 0, 0));
    EXPECT_NEAR(unit->m_Position.x, 2, 1e-5f) << "waiting";
    EXPECT_EQ(unit->m_pRootObject->GetLocalMatrix()._11, 42) << "the model is not updated while waiting";
    unit->m_pRootObject->GetLocalMatrix() = before;
    for (int i = 0; i < 5; ++i) {
        Frame();
        unit->MoveToStep(D3DXVECTOR3(3, 0, 0));
    }
    EXPECT_TRUE(unit->m_bArrived);
    EXPECT_EQ(unit->m_Position, D3DXVECTOR3(3, 0, 0));
}

TEST_F(UnitSteps, FollowPathOffTheSurfaceArrivesAtOnce)
{
    SurfaceFromText s({"....", "....", "...."});
    ASSERT_TRUE(s.loaded);
    CUnit* unit = MakeUnit("A", {0.5f, 0.5f, 0});
    unit->SetWalkSurface(&s.surface);
    unit->m_bDebugOutput = true;
    // Cleared so that the arrival seen below must come from the failed search.
    unit->m_bArrived = false;
    unit->FollowPathStep(D3DXVECTOR3(40, 40, 0));
    EXPECT_TRUE(unit->m_bArrived);
    EXPECT_EQ(unit->m_Destination, CUnit::kNone);
    ASSERT_EQ(unit->m_DebugStrings.size(), 1u);
    EXPECT_EQ(unit->m_DebugStrings[0], "___Debug_Error: Failed to build path");
    // On the surface: the unit walks the searched route to the target.
    unit->m_bDebugOutput = false;
    SetStep(0.05f);
    unit->m_fSpeed = 2;
    // The arrival flag is still set from the failed attempt, so it is not looked at before the
    // first step has started a new path. At speed 2 a frame covers 0.1, and the straight line is
    // about 2.3 long, so 200 frames leave ample room for a detour.
    for (int i = 0; i < 200 && !(i > 0 && unit->m_bArrived); ++i) {
        Frame();
        unit->FollowPathStep(D3DXVECTOR3(2.6f, 1.5f, 0));
    }
    EXPECT_TRUE(unit->m_bArrived);
    EXPECT_NEAR(unit->m_Position.x, 2.6f, 1e-5f);
    EXPECT_NEAR(unit->m_Position.y, 1.5f, 1e-5f);
}

TEST_F(UnitSteps, PathPositionsAndCustomPaths)
{
    CUnit* unit = MakeUnit("A", {0, 0, 0});
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0)})
        manager->AddCustomPathPoint(p);
    manager->BuildCustomPath("Line", "Polyline");
    size_t mark = units_test::LogMark();
    EXPECT_FALSE(unit->SetCustomPath("None"));
    EXPECT_EQ(units_test::LogSince(mark), "Failed to set custom path 'None' (doesn't exist)\n");
    ASSERT_TRUE(unit->SetCustomPath("Line"));
    EXPECT_FALSE(unit->m_bArrived);
    // The position is a distance along the path, and setting it moves the unit there at once.
    ASSERT_TRUE(unit->SetPathPosition(4));
    EXPECT_EQ(unit->m_Position, D3DXVECTOR3(4, 0, 0));
    EXPECT_FALSE(unit->m_bArrived);
    mark = units_test::LogMark();
    // The path is only 10 long, so no point exists at 11.
    EXPECT_FALSE(unit->SetPathPosition(11));
    EXPECT_EQ(units_test::LogSince(mark), "Warning unable to set new path position, failed to get position from path.\n"
                              "\tUnit name: \"A\"\n");
    // B stands on the path at distance 6, so the point itself is valid and the refusal comes from
    // the collision check. The unit stays at 4.
    MakeUnit("B", {6, 0, 0});
    mark = units_test::LogMark();
    EXPECT_FALSE(unit->SetPathPosition(6));
    EXPECT_EQ(units_test::LogSince(mark), "Warning unable to set new path position, collisions detected.\n"
                              "\tUnit name: \"A\"\n");
    EXPECT_EQ(unit->m_Position, D3DXVECTOR3(4, 0, 0));
}

}  // namespace
