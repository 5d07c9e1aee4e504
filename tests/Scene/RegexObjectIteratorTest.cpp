// Walking the registry by a whole-name pattern: kinds, order, case, capture
// groups, and patterns that do not compile or are too long.
#include "SceneFixture.h"

#include <string>
#include <vector>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/RegexObjectIterator.h"

using scene_fixture::SceneTest;

namespace {

// Current is read only after NotAtEnd, since it is null at the end. The names are copied out in
// the order in which the iterator gives them, so comparing the result also checks the ordering.
template <class Iterator>
std::vector<std::string> Walk(const Scene& scene, const std::string& pattern)
{
    std::vector<std::string> names;
    for (Iterator it(scene.FindObjects(pattern)); it.NotAtEnd(); it.Advance())
        names.push_back(it.Current()->GetName());
    return names;
}

class RegexIteratorTest : public SceneTest {
protected:
    // The names are near misses of each other and are added out of order, so neither a loose match
    // nor plain insertion order would pass. Camera_dummy01_01 is a plain Object and BoatLamp a
    // light: both match by name, but only the iterator over any kind may return them.
    void SetUp() override
    {
        SceneTest::SetUp();
        for (const char* name : {"Boat01", "Boat2", "Boat", "Boat1a", "BigBoat01", "boat03", "Panorama2", "Panorama01"})
            scene->AddObject(new GeomObject(name));
        for (const char* name : {"Camera_t01_Fly_01", "Camera_t01_Walk_02", "Camera_d01_01"})
            scene->AddObject(new Camera(name));
        scene->AddObject(new Object("Camera_dummy01_01"));
        ScenePack::Light lamp;
        lamp.mutable_object()->set_name("BoatLamp");
        scene->AddObject(new Light(lamp));
    }
};

}  // namespace

TEST_F(RegexIteratorTest, KindsSelectTypesInAscendingNameOrder)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* pattern;
        V any, cameras, geometry;
    };
    // Names sort by character, digits before letters: Boat1a comes before Boat2, and Boat2 before
    // BoatLamp. "Boat\d+" leaves out Boat (no digit), Boat1a (a trailing letter) and BigBoat01
    // (text in front), because the pattern has to cover the whole name.
    const Case cases[] = {
        {"Boat\\d+", {"Boat01", "Boat2"}, {}, {"Boat01", "Boat2"}},
        {"Boat.*", {"Boat", "Boat01", "Boat1a", "Boat2", "BoatLamp"}, {}, {"Boat", "Boat01", "Boat1a", "Boat2"}},
        {"boat.*", {"boat03"}, {}, {"boat03"}},
        {"Panorama.*", {"Panorama01", "Panorama2"}, {}, {"Panorama01", "Panorama2"}},
        {"Camera_.*", {"Camera_d01_01", "Camera_dummy01_01", "Camera_t01_Fly_01", "Camera_t01_Walk_02"},
         {"Camera_d01_01", "Camera_t01_Fly_01", "Camera_t01_Walk_02"}, {}},
        // A capture group filters as the same pattern without it.
        {"Camera_t01_(.*)_02", {"Camera_t01_Walk_02"}, {"Camera_t01_Walk_02"}, {}},
        {"Camera_t01_.*_02", {"Camera_t01_Walk_02"}, {"Camera_t01_Walk_02"}, {}},
        {"Nothing", {}, {}, {}},
        {"oat01", {}, {}, {}},  // whole names only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk<AnyObjectIterator>(*scene, c.pattern), c.any) << c.pattern;
        EXPECT_EQ(Walk<CameraObjectIterator>(*scene, c.pattern), c.cameras) << c.pattern;
        EXPECT_EQ(Walk<GeomObjectIterator>(*scene, c.pattern), c.geometry) << c.pattern;
    }

    // The kinds hand out their own node type.
    CameraObjectIterator camera(scene->FindObjects("Camera_d01_01"));
    ASSERT_TRUE(camera.NotAtEnd());
    EXPECT_EQ(camera.Current(), scene->GetCamera("Camera_d01_01"));
    camera.Advance();
    EXPECT_FALSE(camera.NotAtEnd());
    EXPECT_EQ(camera.Current(), nullptr);
    camera.Advance();  // past the end stays at the end
    EXPECT_FALSE(camera.NotAtEnd());
}

// The limit is 1000 characters, inclusive. The last pattern has 8 + 991 + 1 = 1000 and still
// matches, while 1001 is refused. Length is checked before syntax: the 1201 opening brackets would
// not compile either, but the log reports only their length.
TEST_F(RegexIteratorTest, BrokenAndOverlongPatternsMatchNothingAndAreLogged)
{
    struct Case {
        std::string pattern;
        const char* logged;
    };
    const Case cases[] = {
        {"Boat(", "ERROR: invalid name pattern \"Boat(\"\n"},
        {"[z-a]", "ERROR: invalid name pattern \"[z-a]\"\n"},
        {"*Boat", "ERROR: invalid name pattern \"*Boat\"\n"},
        {"(Boat)\\1", "ERROR: invalid name pattern \"(Boat)\\1\"\n"},  // needs backtracking
        {std::string(1001, 'B'), "ERROR: name pattern of 1001 characters refused\n"},
        {"(" + std::string(1200, '(') , "ERROR: name pattern of 1201 characters refused\n"},
    };
    for (const Case& c : cases) {
        const size_t mark = LogMark();
        EXPECT_TRUE(Walk<AnyObjectIterator>(*scene, c.pattern).empty());
        EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), c.logged);
        // Walking the registry and matching a single name each log the refusal once, so each call
        // gets its own mark.
        const size_t mark2 = LogMark();
        EXPECT_FALSE(SceneNameMatches(c.pattern, "Boat01"));
        EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark2)), c.logged);
    }
    // The longest accepted pattern still works.
    EXPECT_EQ(Walk<AnyObjectIterator>(*scene, "(Boat01|" + std::string(991, 'x') + ")"),
              (std::vector<std::string>{"Boat01"}));
}

TEST_F(RegexIteratorTest, NestedRepeatsMatchWithoutBacktracking)
{
    // A backtracking matcher takes 2^30 steps here.
    const std::string name(30, 'a');
    scene->AddObject(new GeomObject(name));
    // The name has no b, so every way of splitting thirty letters between the two stars fails,
    // which is what makes backtracking explode. Without the b the same nested stars match the
    // name.
    EXPECT_TRUE(Walk<GeomObjectIterator>(*scene, "(a*)*b").empty());
    EXPECT_EQ(Walk<GeomObjectIterator>(*scene, "(a*)*"), (std::vector<std::string>{name}));
    EXPECT_FALSE(SceneNameMatches(".*_*******************************waterclip", name));
}

TEST_F(RegexIteratorTest, CollectFirstThenTakeOut)
{
    // Removing nodes changes the registry that the iterator walks, so the matches are gathered
    // first and taken out once the walk is over.
    std::vector<GeomObject*> taken;
    for (GeomObjectIterator it(scene->FindObjects("Panorama.*")); it.NotAtEnd(); it.Advance())
        taken.push_back(it.Current());
    for (GeomObject* node : taken)
        scene->RemoveObject(node);
    EXPECT_TRUE(Walk<AnyObjectIterator>(*scene, "Panorama.*").empty());
    EXPECT_EQ(scene->GetGeomObject("Panorama01"), nullptr);
    EXPECT_EQ(taken[0]->GetParent(), scene->GetRoot()) << "taken out of the registry, not out of the tree";
    // RemoveObject neither frees a node nor unlinks it. Each one has to leave the root before it
    // is deleted, or the root would keep a pointer to freed memory.
    for (GeomObject* node : taken) {
        scene->GetRoot()->RemoveChild(node);
        delete node;
    }
}
