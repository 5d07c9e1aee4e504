// The bat flock and its obstacles on a fake clock: each steering rule alone,
// the fixed-step split of long frames, the clones and their names, and the
// cylinder's geometry.
#include "Units/BoidArea.h"
#include "Units/Obstacle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Scene/GeomObject.h"
#include "Scene/SceneFixture.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// A clock that moves only when told: its elapsed time is the last step.
class FakeClock : public CTimer {
public:
    double GetTime() override { return m_dTime; }
    double GetElapsedTime() override { return m_dElapsed; }
    void Advance(double seconds)
    {
        m_dTime += seconds;
        m_dElapsed = seconds;
    }

private:
    double m_dTime = 0;
    double m_dElapsed = 0;
};

// A wall clock whose every reading is a fixed step later.
class SteppingClock : public CTimer {
public:
    explicit SteppingClock(double step) : m_dStep(step) {}
    double GetTime() override { return m_dTime += m_dStep; }

private:
    double m_dStep;
    double m_dTime = 0;
};

D3DXVECTOR3 Unit(D3DXVECTOR3 v)
{
    D3DXVec3Normalize(&v, &v);
    return v;
}

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Stores a tuning value and tells its listeners, as the on-screen editor does.
void SetValueIn(TuningControl& tuning, const std::string& name, float value)
{
    *tuning.GetValuePtr(name) = value;
    tuning.Notify(name);
}

bool Finite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

class Flock : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        srand(11);
    }
    void ReleaseTestObjects() override
    {
        area.reset();
        SceneTest::ReleaseTestObjects();
    }

    // "Bird01" with a three-frame vertex animation, and a post to steer round.
    void LoadBats(const std::vector<std::string>& extraNodes = {})
    {
        ScenePack::Scene pack;
        ScenePack::GeomObject* bat = scenepack::AddNode(&pack, "Bird01");
        scenepack::AddQuadMesh(bat, "Wing", 1, 0x112, {0, 300, 600});
        ScenePack::GeomObject* post = scenepack::AddNode(&pack, "Post");
        scenepack::AddKey(post->mutable_object(), 0, scenepack::Translation(0, 100, 0));
        scenepack::MeshShape box;
        box.shape = "box";
        box.size = 10;
        std::string error;
        ASSERT_TRUE(scenepack::AddShapeMesh(post, box, &error)) << error;
        for (const std::string& name : extraNodes)
            QuadNode(&pack, name, 0, 0, 0);
        LoadPack("Bats.sss", pack);
        scene->Update();
    }

    // An area of count bats whose tuning values are all 0 unless set: no
    // rule acts until a test gives it a factor.
    void MakeArea(int count, int quality = 2)
    {
        Set("Boids.NumBoids_" + std::to_string(quality + 1), float(count));
        area = std::make_unique<BoidArea>(scene.get(), &tuning, quality, "Bird01", "", &clock, &wallClock);
    }
    Boid& Bat(size_t i) { return *area->GetBoids()[i]; }
    void Set(const std::string& name, float value) { SetValueIn(tuning, name, value); }

    TuningControl tuning;
    FakeClock clock;
    SteppingClock wallClock{0.0};
    std::unique_ptr<BoidArea> area;
};

TEST_F(Flock, EachRuleAloneTurnsTheDirectionAsComputed)
{
    LoadBats();
    const float h = 0.1f, k = 2.0f;
    const D3DXVECTOR3 d0 = Unit(D3DXVECTOR3(1, 0, 0));
    struct Case {
        const char* rule;
        void (Boid::*factor)(float);
        D3DXVECTOR3 otherPosition;
        D3DXVECTOR3 otherDirection;
        D3DXVECTOR3 expected;  // the first bat's direction after one step
    };
    // The first bat sits at the origin inside a box round it, the second
    // 10 units along +Y; the flock centre lies half way.
    const Case cases[] = {
        {"cohesion", &Boid::SetCenterOfMassFactor, {0, 10, 0}, {1, 0, 0}, Unit(d0 + D3DXVECTOR3(0, 1, 0) * k * h)},
        {"separation", &Boid::SetCollisionFactor, {0, 10, 0}, {1, 0, 0}, Unit(d0 - D3DXVECTOR3(0, 1, 0) * k * h)},
        {"alignment", &Boid::SetFlockDirectionFactor, {0, 10, 0}, {0, 0, 1}, Unit(d0 + D3DXVECTOR3(0, 0, 1) * k * h)},
    };
    for (const Case& c : cases) {
        area.reset();
        MakeArea(2);
        ASSERT_EQ(area->GetBoids().size(), 2u);
        area->SetArea(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(100, 100, 100));
        for (size_t i = 0; i < 2; ++i) {
            Bat(i).SetVerticalFactor(1);
            Bat(i).SetCollisionCheckRadius(50);
            Bat(i).SetFlockDirectionCheckRadius(50);
            (Bat(i).*c.factor)(k);
        }
        Bat(0).SetPosition(D3DXVECTOR3(0, 0, 0));
        Bat(0).SetDirection(d0);
        Bat(1).SetPosition(c.otherPosition);
        Bat(1).SetDirection(c.otherDirection);
        area->Step(h);
        ExpectNear(Bat(0).GetDirection(), c.expected, c.rule);
    }
}

TEST_F(Flock, TheBoxBoundaryCountsAsOutside)
{
    LoadBats();
    MakeArea(1);
    area->SetArea(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(100, 100, 100));
    Bat(0).SetAreaDimensionsFactor(3);
    Bat(0).SetVerticalFactor(1);
    const D3DXVECTOR3 d0(0, 1, 0);
    struct Case {
        D3DXVECTOR3 position;
        bool turns;
    };
    const Case cases[] = {{{50, 0, 0}, true}, {{0, -50, 0}, true}, {{0, 0, 50}, true}, {{49.9f, 0, 0}, false}};
    for (const Case& c : cases) {
        Bat(0).SetPosition(c.position);
        Bat(0).SetDirection(d0);
        area->Step(0.1f);
        const D3DXVECTOR3 expected = c.turns ? Unit(d0 + Unit(-c.position) * 0.3f) : d0;
        ExpectNear(Bat(0).GetDirection(), expected, "boundary");
    }
}

TEST_F(Flock, VerticalFactorZeroKeepsTheHeight)
{
    LoadBats();
    MakeArea(3);
    Set("Boids.SetToAll.Speed", 80);
    Set("Boids.SetToAll.CenterOfMassFactor", 1);
    Set("Boids.SetToAll.CollisionFactor", 4);
    Set("Boids.SetToAll.CollisionCheckRadius", 50);
    Set("Boids.SetToAll.AreaDimensionsFactor", 4);
    Set("Boids.SetToAll.ZAxizMovementFactor", 0);
    std::vector<float> heights;
    for (auto& boid : area->GetBoids())
        heights.push_back(boid->GetPosition().z);
    for (int i = 0; i < 50; ++i)
        area->Step(0.1f);
    for (size_t i = 0; i < heights.size(); ++i) {
        EXPECT_FLOAT_EQ(Bat(i).GetPosition().z, heights[i]) << "bat " << i;
        EXPECT_FLOAT_EQ(Bat(i).GetDirection().z, 0.0f) << "bat " << i;
    }
}

TEST_F(Flock, ABatFlyingAtACylinderTurnsAway)
{
    LoadBats();
    MakeArea(1);
    area->SetArea(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1000, 1000, 1000));
    area->AddCylinderObstacle("Post");
    ASSERT_EQ(area->GetObstacles().size(), 1u);
    IObstacle& post = *area->GetObstacles()[0];
    Boid& bat = Bat(0);
    bat.SetSpeed(20);
    bat.SetVerticalFactor(1);
    bat.SetObstacleCheckDistance(60);
    bat.SetObstacleCorrectionFactor(3);
    bat.SetPosition(D3DXVECTOR3(2, 0, 5));  // a little right of the post's axis
    bat.SetDirection(D3DXVECTOR3(0, 1, 0));
    float closest = post.Distance(bat.GetPosition());
    for (int i = 0; i < 100; ++i) {
        area->Step(0.05f);
        closest = std::min(closest, post.Distance(bat.GetPosition()));
    }
    EXPECT_GT(closest, 0.0f) << "the bat flew into the post";
    EXPECT_GT(bat.GetPosition().x, 10.0f) << "it passes on the side it started on";
}

TEST_F(Flock, CoincidentBatsAndALoneBatStayFinite)
{
    LoadBats();
    MakeArea(2);
    for (size_t i = 0; i < 2; ++i) {
        Bat(i).SetCenterOfMassFactor(1);
        Bat(i).SetCollisionFactor(4);
        Bat(i).SetCollisionCheckRadius(50);
        Bat(i).SetFlockDirectionFactor(4);
        Bat(i).SetFlockDirectionCheckRadius(1000);
        Bat(i).SetSpeed(80);
        Bat(i).SetScale(2);
        Bat(i).SetPosition(D3DXVECTOR3(5, 5, 5));
        Bat(i).SetDirection(D3DXVECTOR3(1, 0, 0));
    }
    Bat(1).SetDirection(D3DXVECTOR3(-1, 0, 0));  // opposite headings sum to zero
    area->Step(0.1f);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(Finite(Bat(i).GetPosition())) << "bat " << i;
        EXPECT_TRUE(Finite(Bat(i).GetDirection())) << "bat " << i;
        const D3DXMATRIX& m = Bat(i).GetNode()->GetLocalMatrix();
        for (int e = 0; e < 16; ++e)
            EXPECT_TRUE(std::isfinite(m[e])) << "bat " << i << " element " << e;
    }

    area.reset();
    MakeArea(1);
    Bat(0).SetCenterOfMassFactor(1);  // the lone bat is the flock's centre
    Bat(0).SetVerticalFactor(0);
    Bat(0).SetDirection(D3DXVECTOR3(0, 0, 1));  // straight up, flattened to nothing
    area->Step(0.1f);
    EXPECT_TRUE(Finite(Bat(0).GetDirection()));
    const D3DXMATRIX& m = Bat(0).GetNode()->GetLocalMatrix();
    for (int e = 0; e < 16; ++e)
        EXPECT_TRUE(std::isfinite(m[e])) << "element " << e;
}

TEST_F(Flock, LongFramesAreSplitIntoBoundedSteps)
{
    LoadBats();
    struct Case {
        float frame;
        float smoothed;
        float maxDelta;
        float maxUpdates;
        std::vector<float> steps;
    };
    const Case cases[] = {
        {0.35f, 1, 0.1f, 5, {0.1f, 0.1f, 0.1f, 0.05f}},
        {0.35f, 1, 0.1f, 2, {0.175f, 0.175f}},
        {0.35f, 1, 0.1f, 0, {0.35f}},  // below 1 acts as 1
        {0.35f, 0, 0.1f, 5, {0.35f}},  // not smoothed: one step, however long
        {0.05f, 1, 0.1f, 5, {0.05f}},
    };
    for (const Case& c : cases) {
        Set("Boids.SetUsageSmoothedUpdate", c.smoothed);
        Set("Boids.MaxUpdateDelta", c.maxDelta);
        Set("Boids.MaxUpdates", c.maxUpdates);
        area.reset();
        MakeArea(1);
        std::vector<float> steps;
        area->SetStepObserver([&](float h) { steps.push_back(h); });
        clock.Advance(c.frame);
        area->Update();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), 0.0f) << "the first update measures a step of nothing";
        steps.erase(steps.begin());
        ASSERT_EQ(steps.size(), c.steps.size()) << "frame " << c.frame << ", max updates " << c.maxUpdates;
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_NEAR(steps[i], c.steps[i], 1e-6f) << "step " << i;
    }
}

TEST_F(Flock, TheMeasuredCostRaisesTheLargestStep)
{
    LoadBats();
    Set("Boids.SetUsageSmoothedUpdate", 1);
    Set("Boids.MaxUpdateDelta", 0.1f);
    Set("Boids.MaxUpdates", 5);
    SteppingClock slow(0.08);  // a step costs 80 ms of wall clock
    Set("Boids.NumBoids_3", 1);
    area = std::make_unique<BoidArea>(scene.get(), &tuning, 2, "Bird01", "", &clock, &slow);
    std::vector<float> steps;
    area->SetStepObserver([&](float h) { steps.push_back(h); });
    clock.Advance(0.35f);
    area->Update();
    EXPECT_NEAR(area->GetLastStepCost(), 0.08f, 1e-6f);
    EXPECT_NEAR(area->GetMaxUpdateDelta(), 0.16f, 1e-6f);
    ASSERT_EQ(steps.size(), 4u);  // the measure, then 2 x 0.16 and the rest
    EXPECT_NEAR(steps[1], 0.16f, 1e-6f);
    EXPECT_NEAR(steps[3], 0.03f, 1e-6f);
    EXPECT_FALSE(area->IsCostMeasureDue());
    Set("Boids.MaxUpdateDelta", 0.2f);
    EXPECT_TRUE(area->IsCostMeasureDue()) << "a new largest step asks for a new measure";
}

TEST_F(Flock, ClonesTakeTheFirstFreeNumbers)
{
    LoadBats({"Bird01_clone03"});
    // The product's counts per quality level.
    const float counts[] = {0, 5, 10, 15, 20};
    for (int i = 0; i < 5; ++i)
        Set("Boids.NumBoids_" + std::to_string(i + 1), counts[i]);
    area = std::make_unique<BoidArea>(scene.get(), &tuning, 2, "Bird01", "", &clock, &wallClock);
    ASSERT_EQ(area->GetBoids().size(), 10u);
    const char* expected[] = {"01", "02", "04", "05", "06", "07", "08", "09", "10", "11"};
    for (size_t i = 0; i < 10; ++i) {
        const std::string name = std::string("Bird01_clone") + expected[i];
        EXPECT_EQ(Bat(i).GetNode()->GetName(), name);
        EXPECT_EQ(scene->GetGeomObject(name), Bat(i).GetGeometry());
        EXPECT_TRUE(Bat(i).GetGeometry()->IsVisible());
    }
    EXPECT_FALSE(scene->GetGeomObject("Bird01")->IsVisible()) << "the template hides";
}

TEST_F(Flock, BatCountFollowsTheQualityLevel)
{
    LoadBats();
    struct Case {
        int quality;
        size_t bats;
    };
    // Counts created with their defaults, one below zero.
    Set("Boids.NumBoids_5", -4);
    for (const Case& c : {Case{0, 3}, Case{1, 6}, Case{2, 9}, Case{3, 12}, Case{4, 0}, Case{5, 0}, Case{-1, 0}}) {
        area = std::make_unique<BoidArea>(scene.get(), &tuning, c.quality, "Bird01", "", &clock, &wallClock);
        EXPECT_EQ(area->GetBoids().size(), c.bats) << "quality " << c.quality;
    }
}

TEST_F(Flock, AMissingTemplateIsLoggedAndGivesNoBats)
{
    LoadBats();
    const size_t mark = LogMark();
    area = std::make_unique<BoidArea>(scene.get(), &tuning, 2, "Bat99", "", &clock, &wallClock);
    EXPECT_TRUE(area->GetBoids().empty());
    EXPECT_NE(LogSince(mark).find("Error while generating boids. no bat instance with name 'Bat99'.\n"),
              std::string::npos);
    clock.Advance(0.1);
    area->Update();  // nothing to move, nothing breaks
}

TEST_F(Flock, WingsBeatOverTheFrameDurationTimes18000Ms)
{
    LoadBats();
    Set("Boids.WingWaveSpeed.Min", 3);
    Set("Boids.WingWaveSpeed.Max", 2);  // below the minimum: the range becomes [3, 3.01]
    MakeArea(2);
    EXPECT_FLOAT_EQ(area->GetWingSpeedMin(), 3.0f);
    area->StartWingAnimations();
    for (size_t i = 0; i < 2; ++i) {
        GeomObject* g = Bat(i).GetGeometry();
        EXPECT_TRUE(g->IsMeshAnimationPlaying());
        EXPECT_NEAR(g->GetMeshAnimation().GetDuration(), g->GetFrameDuration() * 18.0f, 1e-3f);
    }
}

TEST_F(Flock, ListenersReachTheRunningFlock)
{
    LoadBats();
    MakeArea(3);
    Set("Boids.SetToAll.Speed", 42);
    Set("Boids.SetToAll.Scale", 2);
    Set("Boids.AreaPosition.y", -100);
    Set("Boids.AreaDimension.z", 100);
    for (auto& boid : area->GetBoids()) {
        EXPECT_EQ(boid->GetSpeed(), 42.0f);
        EXPECT_EQ(boid->GetScale(), 2.0f);
        EXPECT_TRUE(boid->IsNoiseOn());
    }
    EXPECT_EQ(area->GetAreaCentre().y, -100.0f);
    EXPECT_EQ(area->GetAreaSize().z, 100.0f);
    area.reset();  // listeners outlive the area and must do nothing now
    Set("Boids.SetToAll.Speed", 7);
}

TEST_F(Flock, TheMatrixFacesTheFlightAndBanks)
{
    LoadBats();
    MakeArea(1);
    Boid& bat = Bat(0);
    bat.SetScale(2);
    bat.SetPosition(D3DXVECTOR3(1, 2, 3));
    bat.SetDirection(D3DXVECTOR3(1, 0, 0));
    bat.Step(0);  // refresh the matrix only
    const D3DXMATRIX& m = bat.GetNode()->GetLocalMatrix();
    D3DXVECTOR3 forward, origin;
    const D3DXVECTOR3 modelForward(0, 1, 0), modelOrigin(0, 0, 0);
    D3DXVec3TransformNormal(&forward, &modelForward, &m);
    D3DXVec3TransformCoord(&origin, &modelOrigin, &m);
    ExpectNear(forward, D3DXVECTOR3(2, 0, 0), "the model's +Y flies along the direction, scaled");
    ExpectNear(origin, D3DXVECTOR3(1, 2, 3), "placed at the bat");

    bat.SetRollStrength(1);
    bat.SetRollMaxAngle(30);
    // A left turn of 90 degrees: (new x old).z is negative, so is the bank.
    bat.SetDirection(D3DXVECTOR3(0, 1, 0));
    bat.Step(0);
    EXPECT_NEAR(bat.GetRoll(), -0.03f * D3DXToRadian(30.0f), 1e-5f) << "the target is clamped, then eased in";
    bat.SetDirection(D3DXVECTOR3(1, 0, 0));  // and back: the bank eases towards the other side
    bat.Step(0);
    EXPECT_NEAR(bat.GetRoll(), -0.97f * 0.03f * D3DXToRadian(30.0f) + 0.03f * D3DXToRadian(30.0f), 1e-5f);
}

// ---- Obstacles ------------------------------------------------------------------

class Obstacles : public Flock {};

TEST_F(Obstacles, TheCylinderIsMeasuredInTheGroundPlane)
{
    LoadBats();
    GeomObject* post = scene->GetGeomObject("Post");
    CylinderObstacle cylinder(post);
    EXPECT_FLOAT_EQ(cylinder.GetRadius(), 10.0f);
    EXPECT_FLOAT_EQ(cylinder.GetHeight(), 20.0f);
    struct Case {
        D3DXVECTOR3 point;
        float distance;
        bool contains;
    };
    const Case cases[] = {
        {{10, 100, 0}, 0, false},     // exactly at the radius
        {{0, 100, 500}, -10, true},   // height plays no part
        {{0, 130, -3}, 20, false},
        {{6, 108, 0}, 0, false},
        {{3, 104, 0}, -5, true},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(cylinder.Distance(c.point), c.distance, 1e-4f);
        EXPECT_EQ(cylinder.Contains(c.point), c.contains);
    }
}

TEST_F(Obstacles, AvoidanceSendsTheBatSideways)
{
    LoadBats();
    CylinderObstacle cylinder(scene->GetGeomObject("Post"));
    const D3DXVECTOR3 north(0, 1, 0);
    const D3DXVECTOR3 s(1, 0, 0);  // the right-hand side of a bat flying north
    struct Case {
        D3DXVECTOR3 position;
        D3DXVECTOR3 expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, -s},    // dead ahead
        {{-5, 0, 0}, -s},   // the post lies to the right: go left
        {{5, 0, 0}, s},     // the post lies to the left: go right
    };
    for (const Case& c : cases) {
        D3DXVECTOR3 out;
        cylinder.GetAvoidDirection(&out, c.position, north);
        ExpectNear(out, c.expected, "avoid");
    }
    EXPECT_TRUE(cylinder.IsOnCourse(D3DXVECTOR3(0, 0, 0), north));
    EXPECT_TRUE(cylinder.IsOnCourse(D3DXVECTOR3(9, 0, 0), north));
    EXPECT_FALSE(cylinder.IsOnCourse(D3DXVECTOR3(30, 0, 0), north));
    EXPECT_FALSE(cylinder.IsOnCourse(D3DXVECTOR3(0, 0, 0), -north));
}

TEST_F(Obstacles, TheCylinderFollowsItsObjectButKeepsItsSize)
{
    LoadBats();
    GeomObject* post = scene->GetGeomObject("Post");
    CylinderObstacle cylinder(post);
    post->GetLocalMatrix()._41 = 50;
    post->GetLocalMatrix()._11 = 3;  // wider now; the cylinder keeps its radius
    scene->Update();
    EXPECT_NEAR(cylinder.Distance(D3DXVECTOR3(50, 100, 0)), -10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(cylinder.GetPosition().x, 50.0f);
    EXPECT_FLOAT_EQ(cylinder.GetRadius(), 10.0f);
}

TEST_F(Obstacles, AnUnknownNameIsLoggedAndAddsNothing)
{
    LoadBats();
    const size_t mark = LogMark();
    EXPECT_EQ(CreateCylinderObstacle(scene.get(), "Nowhere"), nullptr);
    MakeArea(1);
    area->AddCylinderObstacle("Nowhere");
    EXPECT_TRUE(area->GetObstacles().empty());
    EXPECT_EQ(CountOf(LogSince(mark),
                      "Error trying to add null as cylinder obstacle. No object with name \"Nowhere\"\n"),
              2u);
}

}  // namespace
