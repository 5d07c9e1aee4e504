// The unit manager without scripts: units from scene objects, clones of
// their hierarchies, lookups and the named custom paths.
#include "Units/UnitManager.h"

#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Units/Unit.h"
#include "UnitsTestSupport.h"

#include <cmath>


namespace {

using units_test::kPi;

// A scene without device: Dummy_A (plain node) holding the geometry A and a
// light whose child is a plain node; a second unit's objects beside it.
class ManagerTest : public ::testing::Test {
protected:
    // Parents are added before their children, since Add links a child to an existing parent. The
    // light takes its name from the message, so that has to be filled in before the light is made.
    void SetUp() override
    {
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        scene = std::make_unique<Scene>(nullptr);
        dummy = Add(new Object("Dummy_A"), nullptr);
        mesh = static_cast<GeomObject*>(Add(new GeomObject("A"), dummy));
        ScenePack::Light message;
        message.mutable_object()->set_name("Lamp_A");
        lamp = Add(new Light(message), dummy);
        Add(new Object("Flame_A"), lamp);
        Add(new Object("Dummy_B"), nullptr);
        Add(new GeomObject("B"), nullptr);
        manager = std::make_unique<UnitManager>(nullptr);
        manager->SetScene(scene.get());
    }
    // Deleting a unit takes it off the manager's list, so the units go first, while the manager
    // still exists. The manager refers to the scene and therefore goes before it.
    void TearDown() override
    {
        for (CUnit* unit : made)
            delete unit;
        made.clear();
        manager.reset();
        scene.reset();
    }
    // A child is tied to its parent in three ways: in the parent's child list, by the parent's
    // flag and by the parent's name. It is also entered in the scene itself, where lookups by name
    // find it. The fixture does not delete the object; it is handed to the scene.
    Object* Add(Object* object, Object* parent)
    {
        if (parent) {
            parent->AddChild(object);
            parent->SetHasChildren(true);
            object->SetParentName(parent->GetName());
        }
        scene->AddObject(object);
        return object;
    }
    // Refused units come back as null and are not recorded. The test owns the others and deletes
    // them in TearDown.
    CUnit* Make(const std::string& dummyName, const std::string& meshName, const std::string& name)
    {
        CUnit* unit = manager->CreateUnitWithoutScript(dummyName, meshName, name);
        if (unit)
            made.push_back(unit);
        return unit;
    }

    std::unique_ptr<Scene> scene;
    std::unique_ptr<UnitManager> manager;
    Object* dummy = nullptr;
    GeomObject* mesh = nullptr;
    Object* lamp = nullptr;
    std::vector<CUnit*> made;
};

TEST_F(ManagerTest, CreatesUnitsInPriorityOrderAndRefusesBadNames)
{
    struct Case {
        const char* dummy;
        const char* mesh;
        const char* name;
        const char* log;
    };
    // The cases build on each other: the fourth is refused only because the first created _A. In
    // the third, Dummy_B does exist but is a plain node, and a unit's mesh has to be a geometry
    // object.
    const Case cases[] = {
        {"Dummy_A", "A", "_A", ""},
        {"Nowhere", "A", "_X", "Error while adding unit. Unit dummy name \"Nowhere\" is incorrect\n"},
        {"Dummy_A", "Dummy_B", "_X", "Error while adding unit. Unit mesh name \"Dummy_B\" is incorrect\n"},
        {"Dummy_A", "A", "_A", "Error while adding unit. Unit with name \"_A\" already exist.\n"},
        {"Dummy_B", "B", "_B", ""},
    };
    for (const Case& c : cases) {
        const size_t mark = units_test::LogMark();
        CUnit* unit = Make(c.dummy, c.mesh, c.name);
        // An empty expected log stands for success, so each row needs no separate flag.
        EXPECT_EQ(unit != nullptr, *c.log == 0) << c.name;
        EXPECT_EQ(units_test::LogSince(mark), c.log);
    }
    ASSERT_EQ(manager->GetUnitCount(), 2u);
    EXPECT_EQ(manager->GetUnitByIndex(0)->m_Name, "_A");
    EXPECT_EQ(manager->GetUnitByIndex(0)->m_nPriority, 1);
    // Three requests were refused between _A and _B, yet _B gets 2: priorities follow the units
    // really created, not the attempts.
    EXPECT_EQ(manager->GetUnitByIndex(1)->m_nPriority, 2);
    EXPECT_EQ(manager->GetUnitByIndex(2), nullptr);
    EXPECT_EQ(manager->GetUnitByIndex(-1), nullptr);
    EXPECT_EQ(manager->FindUnit("_B"), manager->GetUnitByIndex(1));
    EXPECT_EQ(manager->GetUnitByIndex(0)->m_pRootObject, dummy);
    EXPECT_EQ(manager->GetUnitByIndex(0)->m_pGeometry, mesh);
    // A unit deleted by its owner leaves the list.
    delete made.back();
    // The entry is removed along with the unit, or TearDown would delete it a second time.
    made.pop_back();
    EXPECT_EQ(manager->GetUnitCount(), 1u);
    const size_t mark = units_test::LogMark();
    manager->DeleteUnitByName("_Nobody");
    EXPECT_EQ(units_test::LogSince(mark), "Error while deleting unit. No unit with name. \"_Nobody\"\n");
}

TEST_F(ManagerTest, CloneCopiesTheHierarchyWithoutTheLight)
{
    CUnit* source = Make("Dummy_A", "A", "_A");
    ASSERT_NE(source, nullptr);
    source->m_fSpeed = 4;
    // This is set to something other than the default so that the expectation below shows a rule:
    // the clone takes over the speed but starts with automatic acceleration.
    source->m_nAccelerationType = CUnit::kManual;
    // The postfix is added to the unit's name and to each cloned node, so _A, Dummy_A and A become
    // _A3, Dummy_A3 and A3.
    CUnit* clone = manager->CloneUnitWithoutScript("_A", "3");
    ASSERT_NE(clone, nullptr);
    made.push_back(clone);
    EXPECT_EQ(clone->m_Name, "_A3");
    EXPECT_EQ(clone->m_pRootObject->GetName(), "Dummy_A3");
    EXPECT_EQ(clone->m_pGeometry->GetName(), "A3");
    EXPECT_EQ(clone->m_pGeometry->GetParent(), clone->m_pRootObject) << "the mesh hangs under the cloned dummy";
    EXPECT_EQ(clone->m_pRootObject->GetParent(), dummy->GetParent()) << "the root's clone hangs beside the root";
    EXPECT_EQ(clone->m_fSpeed, 4);
    EXPECT_EQ(clone->m_nAccelerationType, CUnit::kAutomatic);
    EXPECT_EQ(scene->GetObject("Lamp_A3", 3), nullptr) << "lights are not cloned";
    Object* flame = scene->GetObject("Flame_A3", 3);
    ASSERT_NE(flame, nullptr) << "the light's child is";
    EXPECT_EQ(flame->GetParent(), lamp) << "and hangs under the source light";

    struct Case {
        const char* source;
        const char* postfix;
        const char* log;
    };
    // The last case depends on the clone made above, which already uses the name _A3. All three
    // requests fail before anything is created.
    for (const Case& c : {Case{"_Z", "1", "Error at function UnitManager::Clone no unit with name _Z.\n"},
                          Case{"_A", "", "Error at function UnitManager::Clone bad clone name postfix (postfix is empty "
                                         "string).\n"},
                          Case{"_A", "3", "Error at function UnitManager::Clone bad clone name postfix (unit with name "
                                          "_A3 already exist).\n"}}) {
        const size_t mark = units_test::LogMark();
        EXPECT_EQ(manager->CloneUnitWithoutScript(c.source, c.postfix), nullptr);
        EXPECT_EQ(units_test::LogSince(mark), c.log);
    }
}

TEST_F(ManagerTest, AddUnitCountsCallsAcrossManagers)
{
    // The counter is shared by the whole process, so calls from other tests would add to it
    // without this reset.
    UnitManager::ResetAddUnitCounter();
    // The result is the number of earlier calls with the same name, so the first one gives 0.
    // Names are counted apart, and a second manager goes on with the same numbers.
    EXPECT_EQ(UnitManager::CountAddUnitCall("_A"), 0);
    EXPECT_EQ(UnitManager::CountAddUnitCall("_A"), 1);
    UnitManager other(nullptr);
    EXPECT_EQ(other.CountAddUnitCall("_A"), 2);
    EXPECT_EQ(UnitManager::CountAddUnitCall("_B"), 0);
}

TEST_F(ManagerTest, FilletRectIsARacetrackOfTwentyFourPoints)
{
    // The first two points are the ends of the centre line, 10 apart. The third holds the radius 2
    // in x and the segment count 5 in y.
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(2, 5, 0)})
        manager->AddCustomPathPoint(p);
    ASSERT_TRUE(manager->BuildCustomPathFilletRect("Track", false));
    CPath* path = manager->GetCustomPath("Track");
    ASSERT_NE(path, nullptr);
    const std::vector<D3DXVECTOR3>& points = path->GetControlPoints();
    // With n segments the path has 2 * (n / 2) + 3 * n + 5 points, where n / 2 drops the
    // remainder. For 5 this is 4 + 15 + 5 = 24.
    ASSERT_EQ(points.size(), 24u);
    auto near = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
        const D3DXVECTOR3 d = a - b;
        return D3DXVec3Length(&d) < 1e-4f;
    };
    // The path starts and ends at the middle of the left straight, not at a corner, so the closing
    // point falls on a straight piece.
    EXPECT_TRUE(near(points.front(), D3DXVECTOR3(5, 2, 0)));
    EXPECT_TRUE(near(points.back(), D3DXVECTOR3(5, 2, 0)));
    // 0..2 left straight at y = 2; 3..8 round (10, 0); 9..14 right straight
    // at y = -2; 15..21 round (0, 0) ending at (0, 2); 22 back on y = 2.
    for (int i : {0, 1, 2, 22, 23})
        EXPECT_NEAR(points[i].y, 2, 1e-4f) << i;
    for (int i = 9; i <= 14; ++i)
        EXPECT_NEAR(points[i].y, -2, 1e-4f) << i;
    for (int i = 3; i <= 8; ++i) {
        const D3DXVECTOR3 d = points[i] - D3DXVECTOR3(10, 0, 0);
        EXPECT_NEAR(D3DXVec3Length(&d), 2, 1e-4f) << i;
    }
    for (int i = 15; i <= 21; ++i) {
        const D3DXVECTOR3 d = points[i] - D3DXVECTOR3(0, 0, 0);
        EXPECT_NEAR(D3DXVec3Length(&d), 2, 1e-4f) << i;
        if (i > 15) {
            // This end is centred on the origin, so atan2 of the point gives its angle directly.
            // Between points 17 and 18 the angle jumps from about -167 to +167 degrees; the
            // remainder folds the difference of -334 back to +26 degrees, which is pi / 7. It is
            // positive because the angle falls going clockwise.
            const float a0 = std::atan2(points[i - 1].y, points[i - 1].x), a1 = std::atan2(points[i].y, points[i].x);
            EXPECT_NEAR(std::remainder(a0 - a1, 2 * kPi), kPi / 7, 1e-4f) << "steps of pi/7, clockwise";
        }
    }
    EXPECT_TRUE(near(points[21], D3DXVECTOR3(0, 2, 0)));
    // A successful build uses up the pending points, so the next path starts from an empty list.
    EXPECT_TRUE(manager->GetPendingPoints().empty());

    // P2.y below 5 still makes 5 segments; too few points keep them pending.
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(2, 3, 0)})
        manager->AddCustomPathPoint(p);
    manager->RebuildCustomPath("Track", "FilletRect");
    // The path object is kept and only its contents change, so a pointer obtained before the
    // rebuild stays usable.
    EXPECT_EQ(manager->GetCustomPath("Track"), path) << "rebuilt in place";
    EXPECT_EQ(path->GetControlPoints().size(), 24u);
    manager->AddCustomPathPoint(D3DXVECTOR3(1, 1, 1));
    const size_t mark = units_test::LogMark();
    EXPECT_FALSE(manager->BuildCustomPathFilletRect("Other", false));
    EXPECT_EQ(units_test::LogSince(mark), "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number "
                              "of points for fillet rect path must be 3.\n");
    // A count other than 3 is refused before the points are used, so the caller can still add the
    // rest.
    EXPECT_EQ(manager->GetPendingPoints().size(), 1u);
}

// The segment count comes from a script: huge and not-a-number counts are
// bounded (1000 segments: 2 x 500 + 3 x 1000 + 5 points, or 5: 24 points).
TEST_F(ManagerTest, FilletRectBoundsItsSegmentCount)
{
    struct Bound {
        float segments;
        size_t points;
    };
    // 1e9 is cut to 1000 and -1e9 raised to 5. NaN compares false with any bound and would slip
    // through a plain range check, so it is tested by itself and has to end up at 5.
    for (const Bound& b : {Bound{1e9f, 4005u}, Bound{std::nanf(""), 24u}, Bound{-1e9f, 24u}}) {
        for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(2, b.segments, 0)})
            manager->AddCustomPathPoint(p);
        // With the flag set, the first round makes the path although no "Track" exists yet, and
        // the later rounds replace it.
        ASSERT_TRUE(manager->BuildCustomPathFilletRect("Track", true)) << b.segments;
        EXPECT_EQ(manager->GetCustomPath("Track")->GetControlPoints().size(), b.points) << b.segments;
    }
}

TEST_F(ManagerTest, CustomPathRequests)
{
    struct Case {
        const char* what;
        std::vector<D3DXVECTOR3> points;
        const char* name;
        const char* type;
        bool rebuild;
        const char* log;
        // Whether a refused request uses up the points depends on the reason: a duplicate name, an
        // empty name or too few points discard them, while an unknown type keeps them.
        size_t pendingAfter;
    };
    const std::vector<D3DXVECTOR3> two = {{0, 0, 0}, {3, 4, 0}};
    // All rows work on one manager in this order. The bad type leaves its two points behind, and
    // the next row, which adds none itself, builds Q from them. The type is compared with regard
    // to case, so "points" is not "Points".
    const Case cases[] = {
        {"polyline", two, "P", "Polyline", false, "", 0},
        {"again", two, "P", "Points", false,
         "Error at function UnitManager::BuildCustomPath failed to build new path, path with name P already exist.\n", 0},
        {"empty name", two, "", "Points", false,
         "Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty string.\n", 0},
        {"no points", {}, "Q", "Points", false,
         "Error at function UnitManager::BuildCustomPath failed to build new path, no added path points.\n", 0},
        {"bad type keeps the points", two, "Q", "points", false,
         "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n", 2},
        {"then a good request uses them", {}, "Q", "Points", false, "", 0},
        {"one point fails", {{1, 1, 1}}, "R", "Points", false,
         "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n"
         "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n",
         0},
        {"rebuild replaces", {{0, 0, 0}, {6, 8, 0}}, "P", "Points", true, "", 0},
        {"rebuild without points", {}, "P", "Points", true,
         "Error at function UnitManager::RebuildCustomPath failed to build new path, no added path points.\n", 0},
    };
    for (const Case& c : cases) {
        for (const D3DXVECTOR3& p : c.points)
            manager->AddCustomPathPoint(p);
        const size_t mark = units_test::LogMark();
        if (c.rebuild)
            manager->RebuildCustomPath(c.name, c.type);
        else
            manager->BuildCustomPath(c.name, c.type);
        EXPECT_EQ(units_test::LogSince(mark), c.log) << c.what;
        EXPECT_EQ(manager->GetPendingPoints().size(), c.pendingAfter) << c.what;
    }
    // P was first built from (0, 0) to (3, 4) with length 5 and then rebuilt to (6, 8), so 10
    // shows the new points. The later rebuild without points failed and left it alone. Q still has
    // the original pair and length 5.
    EXPECT_FLOAT_EQ(manager->GetCustomPathLength("P"), 10);
    EXPECT_FLOAT_EQ(manager->GetCustomPathLength("Q"), 5);
    // A failed build leaves no entry behind, and asking for the length of an unknown path gives 0,
    // not an error.
    EXPECT_EQ(manager->GetCustomPath("R"), nullptr);
    EXPECT_EQ(manager->GetCustomPathLength("Nothing"), 0);
    manager->SetPathLoop("P", true);
    EXPECT_TRUE(manager->GetCustomPath("P")->m_bLoop);
    manager->AddCustomPathPoint(D3DXVECTOR3(1, 0, 0));
    manager->AddCustomPathPoint(D3DXVECTOR3(2, 0, 0));
    manager->ReversePathPoints();
    EXPECT_EQ(manager->GetPendingPoints().front(), D3DXVECTOR3(2, 0, 0));
}

TEST_F(ManagerTest, PointsSurfaceRoutesOverTheGround)
{
    units_test::SurfaceFromText ground({"......", "......", "......", "......"});
    ASSERT_TRUE(ground.loaded);
    manager->SetWalkSurface(&ground.surface);
    // The last point repeats the first, which makes the route a closed round. The four points lie
    // on the ground of 6 by 4 cells.
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(5, 3, 0), D3DXVECTOR3(0, 0, 0)})
        manager->AddCustomPathPoint(p);
    ASSERT_TRUE(manager->BuildCustomPathPointsSurface("Round", false));
    const std::vector<D3DXVECTOR3>& route = manager->GetCustomPath("Round")->GetControlPoints();
    ASSERT_GE(route.size(), 4u);
    EXPECT_EQ(route.front(), route.back()) << "closed";
    // A leg whose end has no node nearby is skipped with the warning.
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(50, 50, 0), D3DXVECTOR3(5, 3, 0), D3DXVECTOR3(0, 3, 0)})
        manager->AddCustomPathPoint(p);
    const size_t mark = units_test::LogMark();
    // The far point ends one leg and begins the next, yet the warning appears only once, and the
    // path is still built from the legs that could be routed.
    EXPECT_TRUE(manager->BuildCustomPathPointsSurface("Skip", false));
    EXPECT_EQ(units_test::LogSince(mark), "Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
}

TEST_F(ManagerTest, OccupancyAndNearestUnits)
{
    CUnit* a = Make("Dummy_A", "A", "_A");
    CUnit* b = Make("Dummy_B", "B", "_B");
    ASSERT_TRUE(a && b);
    // The radii add up to 1.5. The units are 1.4 apart in the plane, so they collide although b is
    // 30 higher.
    a->m_fRadius = 1;
    b->m_fRadius = 0.5f;
    a->m_Position = D3DXVECTOR3(0, 0, 0);
    b->m_Position = D3DXVECTOR3(1.4f, 0, 30);  // heights do not count
    EXPECT_TRUE(manager->CollidesAt(a));
    // The position is tested with a's radius against the other units. From x = 2.5 it is 1.1 to b,
    // below 1.5, and from x = 3 it is 1.6, so that place is free.
    EXPECT_TRUE(manager->IsPositionOccupied(D3DXVECTOR3(2.5f, 0, 0), a));
    EXPECT_FALSE(manager->IsPositionOccupied(D3DXVECTOR3(3, 0, 0), a));
    // The unit itself is left out of the search; at distance 0 it would otherwise be its own
    // nearest neighbour.
    EXPECT_EQ(manager->FindNearestUnit(a), b);
    // An unknown collection name gives the origin, which a caller cannot tell from a real position
    // at (0, 0, 0).
    EXPECT_EQ(manager->GetRandomCollectionPosition("none"), D3DXVECTOR3(0, 0, 0));
}

}  // namespace
