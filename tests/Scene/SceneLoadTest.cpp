// Loading packs into a scene: the order of building and reporting, the
// registry and its lookups, duplicate names, name rules, ambient colours,
// excluded lights, cameras, the parse cache and broken packs.
#include "SceneFixture.h"

#include <cmath>
#include <utility>
#include <vector>

#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/ObjectModifiers.h"
#include "Scene/OcclusionCuller.h"
#include "Scene/Octree.h"
#include "Scene/ScenePackNodes.h"

using scene_fixture::SceneTest;

namespace {

// Records load callbacks and progress calls in one sequence.
class Recorder : public Scene::CLoadingProgressHandler {
public:
    // Progress calls go into the same vector the test's callbacks push to, so one comparison
    // checks how the two interleave. The string holds the two numbers as given, so the fourth of
    // seven items reads "P3/7".
    void OnLoadingProgress(int current, int total) override
    {
        events.push_back("P" + std::to_string(current) + "/" + std::to_string(total));
    }
    std::vector<std::string> events;
};

// Finds a direct child by name, counting repeats from zero. The counter drops only when the name
// matches, because && skips its right side otherwise: with children Lamp, Rock, Rock and
// occurrence 1, the second Rock is returned. Too few matches give null. Duplicate names need this,
// since a registry lookup reaches only the first node of a name.
Object* ChildNamed(Object* parent, const std::string& name, int occurrence = 0)
{
    for (Object* child : parent->GetChildren())
        if (child->GetName() == name && occurrence-- == 0)
            return child;
    return nullptr;
}

// The names run against the alphabet within their kind (Mb before Ma, Gy before Gx), so a loader
// that sorted by name would fail here.
TEST_F(SceneTest, LoadBuildsAndReportsInPackOrder)
{
    ScenePack::Scene pack;
    scenepack::AddImage(&pack, "a.tga", "x");
    scenepack::AddMaterial(&pack, "Mb");
    scenepack::AddMaterial(&pack, "Ma");
    PointLight(&pack, "Lz");
    QuadNode(&pack, "Gy", 0, 0, 0);
    scenepack::AddNode(&pack, "Gx");
    DownCamera(&pack, "Cw", 0, 0, 10);
    Store("Order.sss", pack);

    // One image, two materials, one light, two nodes and one camera make 7 items, the same total
    // that each progress call must report.
    EXPECT_EQ(scene->PreloadSceneFile("Order.sss"), 7u);
    Recorder recorder;
    // The image pushes no "+" or "-" although this pattern matches any name: images count towards
    // progress but trigger no load callback.
    scene->SetLoadCallback(".*", [&](bool before) { recorder.events.push_back(before ? "+" : "-"); });
    // A second pattern that matches only the materials names them.
    scene->SetLoadCallback("M.", [&](bool before) { recorder.events.push_back(before ? "M+" : "M-"); });
    scene->Load("Order.sss", &recorder);

    // Each item: "+" (and "M+") before, "-" after, then its progress call.
    const std::vector<std::string> expected = {
        "P0/7",                          // the image
        "+", "M+", "-", "M-", "P1/7",    // Mb
        "+", "M+", "-", "M-", "P2/7",    // Ma
        "+", "-", "P3/7",                // Lz
        "+", "-", "P4/7",                // Gy
        "+", "-", "P5/7",                // Gx
        "+", "-", "P6/7",                // Cw
    };
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(scene->GetFileName(), "Order.sss");
    EXPECT_EQ(scene->GetFirstFileName(), "Order.sss");
}

// One callback per exact name shows that materials, lights, nodes and cameras all pass through the
// same hook, in that order of kinds.
TEST_F(SceneTest, LoadCallbacksSeeNamesOfEveryKind)
{
    ScenePack::Scene pack;
    scenepack::AddMaterial(&pack, "Mat");
    PointLight(&pack, "Lamp");
    scenepack::AddNode(&pack, "Node");
    DownCamera(&pack, "Cam", 0, 0, 10);
    std::vector<std::string> seen;
    // The lambda copies the name pointer because the loop variable changes before the load runs
    // the callbacks. The list is captured by reference so that all four write to one sequence.
    for (const char* name : {"Mat", "Lamp", "Node", "Cam"})
        scene->SetLoadCallback(name, [&seen, name](bool before) { seen.push_back(std::string(name) + (before ? "+" : "-")); });
    LoadPack("Kinds.sss", pack);
    EXPECT_EQ(seen, (std::vector<std::string>{"Mat+", "Mat-", "Lamp+", "Lamp-", "Node+", "Node-", "Cam+", "Cam-"}));
}

// The kind argument selects what a lookup may return: 0 for geometry nodes, 1 for lights, 2 for
// cameras, 3 for any of them. A name that exists under another kind gives null, just as an unknown
// name does.
TEST_F(SceneTest, RegistryLooksUpByNameAndKind)
{
    ScenePack::Scene pack;
    PointLight(&pack, "Lamp");
    QuadNode(&pack, "Rock", 0, 0, 0);
    scenepack::AddNode(&pack, "Pebble", "Rock");
    DownCamera(&pack, "Eye", 0, 0, 10);
    LoadPack("Reg.sss", pack);

    struct Case {
        const char* name;
        int kind;
        bool found;
    };
    // Each name is tried with its own kind, a wrong kind or the wildcard 3. The last entries check
    // that names match exactly: "lamp" does not find "Lamp", and "SceneRoot" finds nothing.
    const Case cases[] = {
        {"Lamp", 1, true},  {"Lamp", 0, false}, {"Lamp", 2, false}, {"Lamp", 3, true},
        {"Rock", 0, true},  {"Rock", 1, false}, {"Eye", 2, true},   {"Eye", 3, true},
        {"Nobody", 3, false}, {"SceneRoot", 3, false}, {"lamp", 3, false},
    };
    for (const Case& c : cases) {
        Object* o = scene->GetObject(c.name, c.kind);
        EXPECT_EQ(o != nullptr, c.found) << c.name << " kind " << c.kind;
        if (o) {
            EXPECT_EQ(o->GetName(), c.name);
        }
    }
    EXPECT_EQ(scene->GetGeomObject("Lamp"), nullptr);
    EXPECT_EQ(scene->GetObject("Lamp", 3), scene->GetLight("Lamp"));
    EXPECT_NE(scene->GetCamera("Eye"), nullptr);
    EXPECT_EQ(scene->GetCamera("Rock"), nullptr);

    // Parents: "Scene Root" names the root; others the pack's node.
    EXPECT_EQ(scene->GetGeomObject("Rock")->GetParent(), scene->GetRoot());
    EXPECT_EQ(scene->GetGeomObject("Pebble")->GetParent(), scene->GetGeomObject("Rock"));
    EXPECT_EQ(scene->GetGeomObject("Pebble")->GetParentName(), "Rock");

    // Ranges run in name order, whole names only, optionally by kind.
    std::vector<std::string> names;
    // The pattern lists Rock first, yet Lamp must come out first: the order comes from the
    // registry, not from the alternatives in the pattern.
    for (Object* o : scene->FindObjects("(Rock|Pebble|Lamp)"))
        names.push_back(o->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"Lamp", "Pebble", "Rock"}));
    names.clear();
    // Kind 0 drops Lamp and Eye, which the pattern alone would let through.
    for (Object* o : SceneObjectRange(&scene->GetRegistry(), ".*", 0))
        names.push_back(o->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"Pebble", "Rock"}));
    names.clear();
    scene->ForEachObject("R.", [&](Object* o) { names.push_back(o->GetName()); });
    EXPECT_TRUE(names.empty()) << "a pattern must match the whole name";
    int value = 0;
    // The pointer given as the last argument reaches the callback unchanged. Only Rock matches and
    // its type is 0, so the comparison adds exactly 1.
    scene->ForEachObject("Ro.*", [&](Object* o, void* v) { *static_cast<int*>(v) += o->GetType() == 0; }, &value);
    EXPECT_EQ(value, 1);
}

// Parent names are resolved against nodes already in the scene, not just those of the same pack,
// so the pack with the parent has to be loaded first. An empty parent name means the root.
TEST_F(SceneTest, NodesOfALaterPackHangUnderRegisteredParents)
{
    ScenePack::Scene first;
    scenepack::AddNode(&first, "Base");
    LoadPack("First.sss", first);
    ScenePack::Scene second;
    scenepack::AddNode(&second, "Arm", "Base");
    scenepack::AddNode(&second, "Loose", "");
    LoadPack("Second.sss", second);
    EXPECT_EQ(scene->GetGeomObject("Arm")->GetParent(), scene->GetGeomObject("Base"));
    EXPECT_EQ(scene->GetGeomObject("Loose")->GetParent(), scene->GetRoot());
    // The first file name stays fixed once set, while the other one follows the latest load.
    EXPECT_EQ(scene->GetFirstFileName(), "First.sss");
    EXPECT_EQ(scene->GetFileName(), "Second.sss");
}

// The two nodes of each name differ in one visible value, red against green for the lamps and x 0
// against x 5 for the rocks, so the checks can tell which one the registry kept.
TEST_F(SceneTest, DuplicateNamesRegisterTheFirstAndParentBoth)
{
    ScenePack::Scene pack;
    ScenePack::Light* first = PointLight(&pack, "Lamp");
    scenepack::SetColor(first->mutable_diffuse(), 1, 0, 0, 1);
    ScenePack::Light* second = PointLight(&pack, "Lamp");
    scenepack::SetColor(second->mutable_diffuse(), 0, 1, 0, 1);
    QuadNode(&pack, "Rock", 0, 0, 0);
    QuadNode(&pack, "Rock", 5, 0, 0);
    const size_t mark = LogMark();
    LoadPack("Dup.sss", pack);

    const std::string log = LogSince(mark);
    EXPECT_EQ(CountOf(log, "ERROR: object \"Lamp\" already exists in the scene!\n"), 1u);
    EXPECT_EQ(CountOf(log, "ERROR: object \"Rock\" already exists in the scene!\n"), 1u);
    Light* lamp = scene->GetLight("Lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->GetLight().Diffuse.r, 1) << "the first in pack order is registered";
    EXPECT_EQ(scene->GetLights().size(), 1u);
    EXPECT_EQ(scene->GetLightSystem()->GetLightCount(), 1u);
    EXPECT_EQ(scene->GetGeomObject("Rock")->GetLocalMatrix()._41, 0);
    // Both of each name hang under the root.
    Object* root = scene->GetRoot();
    ASSERT_NE(ChildNamed(root, "Lamp", 1), nullptr);
    ASSERT_NE(ChildNamed(root, "Rock", 1), nullptr);
    // Each Rock carries one quad mesh, so a single part means the second Rock was never queued;
    // with both queued there would be two.
    EXPECT_EQ(scene->GetRenderQueue().GetParts().size(), 1u) << "only the registered node is drawn";

    // The unregistered nodes go with the scene as well.
    auto token = std::make_shared<int>(0);
    for (const char* name : {"Lamp", "Rock"})
        for (int i = 0; i < 2; ++i)
            ChildNamed(root, name, i)->AddAnimationCallback(1.0f, [token](void*, Object*, float) {});
    // One reference is held here and one by the callback on each of the four nodes. A callback
    // dies with its node, so the count measures how many nodes are still alive.
    EXPECT_EQ(token.use_count(), 5);
    // The scene is destroyed inside the test rather than in the teardown, so that the count can be
    // checked afterwards. A drop from 5 to 1 needs all four nodes gone, including the two that the
    // registry never held.
    scene.reset();
    EXPECT_EQ(token.use_count(), 1) << "a node of the scene was never destroyed";
}

// A rejected node stays with the caller: the scene neither registers nor links it, which is why
// the test deletes b itself and leaves a to the scene.
TEST_F(SceneTest, AddObjectRejectsATakenNameAndKeepsTheFirst)
{
    auto* a = new GeomObject("Twin");
    auto* b = new GeomObject("Twin");
    scene->AddObject(a);
    const size_t mark = LogMark();
    scene->AddObject(b);
    scene->AddObject(nullptr);
    // Comparing the whole log, not searching in it, also proves that adding null is silent.
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), "ERROR: object \"Twin\" already exists in the scene!\n");
    EXPECT_EQ(scene->GetGeomObject("Twin"), a);
    EXPECT_EQ(a->GetParent(), scene->GetRoot()) << "a node without parent goes under the root";
    EXPECT_EQ(b->GetParent(), nullptr);
    delete b;
}

// The prefixes "bb_" and "bb2_" are case-sensitive and must match through the underscore, so "Bb_"
// and "bbx_" make no billboard. Only "bb2_" clears the axis lock; a name without a billboard
// prefix leaves the lock as the node had it.
TEST_F(SceneTest, BillboardPrefixes)
{
    struct Case {
        const char* name;
        bool billboard;
        bool axisLock;
    };
    // Pack nodes start axis-locked; nodes made by name do not.
    const Case packCases[] = {
        {"bb_Tree", true, true}, {"bb2_Bush", true, false}, {"Bb_Stone", false, true}, {"bbx_Log", false, true},
    };
    ScenePack::Scene pack;
    for (const Case& c : packCases)
        scenepack::AddNode(&pack, c.name);
    LoadPack("Bb.sss", pack);
    for (const Case& c : packCases) {
        GeomObject* node = scene->GetGeomObject(c.name);
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->IsBillboard(), c.billboard) << c.name;
        EXPECT_EQ(node->IsBillboardAxisLocked(), c.axisLock) << c.name;
    }
    // Here "bb_" gives an unlocked billboard: the prefix never switches the lock on, it only keeps
    // what the node started with. The pack's "bb_Tree" stays locked for the same reason.
    const Case madeCases[] = {{"bb_Made", true, false}, {"bb2_Made", true, false}, {"BB2_Made", false, false}};
    for (const Case& c : madeCases) {
        auto* node = new GeomObject(c.name);
        scene->AddObject(node);
        EXPECT_EQ(node->IsBillboard(), c.billboard) << c.name;
        EXPECT_EQ(node->IsBillboardAxisLocked(), c.axisLock) << c.name;
    }
}

TEST_F(SceneTest, OccludersAreCulledButNeverDrawn)
{
    // Camera above, looking down; the box sits at z 0. Below the box the
    // occluder hides nothing; between camera and box it hides the box.
    struct Case {
        float occluderZ;
        size_t draws;
    };
    // The camera at z 20 is 20 away from the box. An occluder at z -5 is 25 away and thus behind
    // the box, so the box is drawn; at z 10 it is halfway between them and hides the box, leaving
    // no draw.
    for (const Case c : {Case{-5, 1}, Case{10, 0}}) {
        // Each case needs a fresh scene, because loading the same names into the old one would be
        // rejected as duplicates and the first occluder would stay in place.
        scene = std::make_unique<Scene>(device);
        ScenePack::Scene pack;
        QuadNode(&pack, "WallOccluder", 0, 0, c.occluderZ, 5);
        QuadNode(&pack, "Box", 0, 0, 0, 1);
        DownCamera(&pack, "Eye", 0, 0, 20);
        LoadPack("Occ.sss", pack);

        GeomObject* wall = scene->GetGeomObject("WallOccluder");
        ASSERT_NE(wall, nullptr);
        // The occluder is invisible, so it never adds to the draw counts below, which therefore
        // speak of the box alone. It is also exempt from the occlusion test itself.
        EXPECT_FALSE(wall->IsVisible());
        EXPECT_FALSE(wall->IsOcclusionTestEnabled());
        ASSERT_EQ(scene->GetOcclusionCuller()->GetOccluders().size(), 1u);
        EXPECT_EQ(scene->GetOcclusionCuller()->GetOccluders()[0].object, wall);
        EXPECT_TRUE(scene->GetOcclusionCuller()->IsEnabled());
        EXPECT_TRUE(scene->GetGeomObject("Box")->IsOcclusionTestEnabled());

        StartLog();
        scene->Update();
        EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive").size(), c.draws) << "occluder at z " << c.occluderZ;

        // Switched off, the culler hides nothing.
        scene->SetOcclusionEnabled(false);
        StartLog();
        scene->Update();
        EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive").size(), 1u);
    }
}

// A channel is clamped to 0..1, scaled by 255 and rounded to nearest: 0.5 gives 127.5 and so 0x80,
// 0.25 gives 63.75 and so 0x40, 0.002 gives 0.51 and so 1, while 0.001 gives 0.255 and so 0. The
// alpha byte is FF in every case.
TEST_F(SceneTest, AmbientChannelsBecomeBytes)
{
    struct Case {
        float r, g, b;
        D3DCOLOR argb;
    };
    const Case cases[] = {
        {1.0f, 0.5f, -1.0f, 0xFFFF8000}, {2.0f, 0.25f, 0.0f, 0xFFFF4000}, {0.999f, 0.001f, 0.002f, 0xFFFF0001},
        {std::nanf(""), 1.0f, std::nanf(""), 0xFF00FF00},  // not a number is dark
    };
    for (const Case& c : cases) {
        ScenePack::Color colour;
        scenepack::SetColor(&colour, c.r, c.g, c.b, 0.0f);  // alpha is ignored
        EXPECT_EQ(AmbientToArgb(colour), c.argb) << c.r << " " << c.g << " " << c.b;
    }
}

// The ambient colour is handed to nodes while their own pack loads, so three loads in a row show
// which settings persist: the scene keeps its colour, and nodes already built are not revisited.
TEST_F(SceneTest, AmbientReachesNodesExceptExcludedOnes)
{
    ScenePack::Scene plain;
    scenepack::AddNode(&plain, "Early");
    LoadPack("Plain.sss", plain);
    EXPECT_EQ(scene->GetAmbientColor(), 0u) << "no environment leaves the colour alone";
    EXPECT_FALSE(scene->GetGeomObject("Early")->IsAmbientEnabled());

    ScenePack::Scene pack;
    scenepack::SetColor(pack.mutable_environment()->mutable_ambient(), 1.0f, 0.5f, -0.5f, 0.3f);
    pack.mutable_environment()->add_ambientexcludedobject("Sky");
    scenepack::AddNode(&pack, "Sky");
    scenepack::AddNode(&pack, "Ground");
    LoadPack("Amb.sss", pack);
    EXPECT_EQ(scene->GetAmbientColor(), 0xFFFF8000u);
    EXPECT_TRUE(scene->GetGeomObject("Ground")->IsAmbientEnabled());
    EXPECT_EQ(scene->GetGeomObject("Ground")->GetAmbientColor(), 0xFFFF8000u);
    EXPECT_FALSE(scene->GetGeomObject("Sky")->IsAmbientEnabled());
    EXPECT_FALSE(scene->GetGeomObject("Early")->IsAmbientEnabled()) << "nodes of earlier packs keep theirs";

    // An environment without a colour changes nothing.
    ScenePack::Scene bare;
    // Adding an excluded name creates the environment message but leaves its ambient field unset.
    // The loader has to tell an unset colour from black, or this pack would overwrite the colour
    // set by the one before.
    bare.mutable_environment()->add_ambientexcludedobject("Late");
    scenepack::AddNode(&bare, "Late");
    LoadPack("Bare.sss", bare);
    EXPECT_EQ(scene->GetAmbientColor(), 0xFFFF8000u);
    EXPECT_FALSE(scene->GetGeomObject("Late")->IsAmbientEnabled());
}

TEST_F(SceneTest, ExcludedLightsStayOffForTheirNodesOnly)
{
    // "Sun" excludes "Rock" and "Hill"; "Hill" comes with a later pack, for
    // which the lights of the earlier pack are not asked.
    ScenePack::Scene first;
    ScenePack::Light* sun = PointLight(&first, "Sun");
    sun->add_excludedobject("Rock");
    sun->add_excludedobject("Hill");
    QuadNode(&first, "Rock", 0, 0, 0);
    QuadNode(&first, "Tree", 3, 0, 0);
    DownCamera(&first, "Eye", 0, 0, 30);
    LoadPack("Sun.sss", first);
    ScenePack::Scene second;
    QuadNode(&second, "Hill", -3, 0, 0);
    LoadPack("Hill.sss", second);

    StartLog();
    scene->Update();
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Only(log, "DrawIndexedPrimitive").size(), 3u);
    // On for the frame, off and on again around Rock's draw only.
    EXPECT_EQ(Only(log, "LightEnable(0, 1)").size(), 2u);
    // Tree and Hill draw with the light on. Had Hill's exclusion been honoured, its draw would add
    // one more off and on pair, giving 2 disables and 3 enables in place of 1 and 2.
    EXPECT_EQ(Only(log, "LightEnable(0, 0)").size(), 1u);
}

// Loads run from no camera, to two, to one more, to none again: only the load that finds no
// current camera may choose one, and later packs must not displace it.
TEST_F(SceneTest, FirstCameraBecomesCurrentOnlyWhenNoneIs)
{
    ScenePack::Scene none;
    scenepack::AddNode(&none, "Plain");
    LoadPack("None.sss", none);
    EXPECT_EQ(scene->GetCurrentCamera(), nullptr);

    ScenePack::Scene two;
    DownCamera(&two, "Zeta", 0, 0, 10);
    DownCamera(&two, "Alpha", 0, 0, 20);
    LoadPack("Two.sss", two);
    ASSERT_NE(scene->GetCurrentCamera(), nullptr);
    EXPECT_EQ(scene->GetCurrentCamera()->GetName(), "Zeta") << "first in pack order, not in name order";

    ScenePack::Scene more;
    DownCamera(&more, "Later", 0, 0, 5);
    LoadPack("More.sss", more);
    EXPECT_EQ(scene->GetCurrentCamera()->GetName(), "Zeta");
    ScenePack::Scene plain;
    scenepack::AddNode(&plain, "Other");
    LoadPack("Plain.sss", plain);
    EXPECT_EQ(scene->GetCurrentCamera()->GetName(), "Zeta");

    // The frame applies it and hands it to the billboards.
    scene->Update();
    EXPECT_EQ(Camera::Current, scene->GetCurrentCamera());
    EXPECT_EQ(Object::BillboardCamera, scene->GetCurrentCamera());
    EXPECT_EQ(MaxNoiseModifier::DistanceCamera, scene->GetCurrentCamera());
    // These camera pointers are static and outlive the scene, so the scene has to clear them on
    // destruction; otherwise they would point at a freed camera.
    scene.reset();
    EXPECT_EQ(Object::BillboardCamera, nullptr) << "a destroyed scene leaves no camera behind";
    EXPECT_EQ(MaxNoiseModifier::DistanceCamera, nullptr);
}

// A slot is a light's place in the system's list and may exceed what the device receives. L8 holds
// slot 8, but only slots 0 to 7 are applied, so the frame makes eight SetLight calls. A disabled
// light has slot -1.
TEST_F(SceneTest, NineLightsInEightSlots)
{
    ScenePack::Scene pack;
    for (int i = 0; i < 9; ++i)
        PointLight(&pack, "L" + std::to_string(i), static_cast<float>(i), 0, 5);
    LoadPack("Nine.sss", pack);
    ASSERT_EQ(scene->GetLights().size(), 9u);
    StartLog();
    scene->Update();
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Only(log, "SetLight(").size(), 8u);
    EXPECT_EQ(Only(log, "SetLight(8").size(), 0u);
    EXPECT_EQ(rsm->GetEnabledLightCount(), 8);
    Light* ninth = scene->GetLight("L8");
    EXPECT_EQ(ninth->GetSlot(), 8);
    EXPECT_EQ(scene->GetLightSystem()->GetAppliedLight(7), scene->GetLight("L7"));
    EXPECT_EQ(scene->GetLight("L3")->GetLight().Position.x, 3) << "positions come from the world matrix";

    // All off: nothing is set; all on again: the same eight.
    scene->DisableAllLights();
    EXPECT_EQ(ninth->GetSlot(), -1);
    StartLog();
    scene->Update();
    EXPECT_EQ(Only(TakeLog(), "SetLight(").size(), 0u);
    EXPECT_EQ(rsm->GetEnabledLightCount(), 0);
    scene->EnableAllLights();
    EXPECT_EQ(ninth->GetSlot(), 8);
    scene->Update();
    EXPECT_EQ(rsm->GetEnabledLightCount(), 8);
}

TEST_F(SceneTest, AnotherLightSystemTakesTheScenesLights)
{
    ScenePack::Scene pack;
    PointLight(&pack, "A");
    PointLight(&pack, "B");
    LoadPack("Ls.sss", pack);
    // A local object dies at the end of the test body, before the fixture releases its scene. The
    // scene is therefore reset by hand further down, while the system it borrows still exists.
    LightSystem shared;
    scene->SetLightSystem(&shared);
    EXPECT_EQ(scene->GetLightSystem(), &shared);
    EXPECT_EQ(shared.GetLightCount(), 2u);
    EXPECT_EQ(scene->GetLight("B")->GetSlot(), 1);
    scene->UpdateWithoutRenderQueue();
    EXPECT_EQ(shared.GetAppliedLightCount(), 2u);
    EXPECT_EQ(rsm->GetUserValue(), reinterpret_cast<uintptr_t>(&shared));
    scene.reset();  // must not destroy the borrowed system
    EXPECT_EQ(shared.GetLightCount(), 2u);
}

TEST_F(SceneTest, RemovedNodesLeaveTheSceneButLive)
{
    ScenePack::Scene pack;
    QuadNode(&pack, "Rock", 0, 0, 0);
    QuadNode(&pack, "RockOccluder", 0, 0, 5, 2);
    PointLight(&pack, "Lamp");
    DownCamera(&pack, "Eye", 0, 0, 10);
    DownCamera(&pack, "Spare", 0, 0, 30);
    LoadPack("Rm.sss", pack);
    // This frame fills the static camera pointers and applies the light. Without it the null
    // checks after the removal would pass even if nothing had been cleared.
    scene->Update();
    // The pointers are collected first because no lookup finds the nodes once they are removed.
    // Each covers another list: the render queue, the occluders, the light system and the current
    // camera.
    std::vector<Object*> removed = {scene->GetObject("Rock", 0), scene->GetObject("RockOccluder", 0),
                                    scene->GetObject("Lamp", 1), scene->GetObject("Eye", 2)};
    for (Object* o : removed)
        scene->RemoveObject(o);
    for (Object* o : removed)
        EXPECT_EQ(scene->GetObject(o->GetName(), 3), nullptr) << o->GetName();
    EXPECT_TRUE(scene->GetRenderQueue().GetParts().empty());
    EXPECT_TRUE(scene->GetOcclusionCuller()->GetOccluders().empty());
    EXPECT_TRUE(scene->GetLights().empty());
    EXPECT_EQ(scene->GetLightSystem()->GetLightCount(), 0u);
    EXPECT_EQ(scene->GetCurrentCamera(), nullptr);
    EXPECT_EQ(Object::BillboardCamera, nullptr);
    EXPECT_EQ(MaxNoiseModifier::DistanceCamera, nullptr);
    // The caller owns them now; once unlinked and gone, frames go on.
    for (Object* o : removed) {
        // Removal from the scene leaves the node linked under the root, so it has to be unlinked
        // before it is deleted.
        scene->GetRoot()->RemoveChild(o);
        delete o;
    }
    // Removing the current camera does not promote another one, even though Spare is still
    // registered, so a new camera has to be set explicitly.
    scene->SetCurrentCamera(scene->GetCamera("Spare"));
    StartLog();
    scene->Update();
    EXPECT_TRUE(Only(TakeLog(), "SetLight(").empty());
    EXPECT_EQ(Object::BillboardCamera, scene->GetCamera("Spare"));
}

TEST_F(SceneTest, ParseCacheAndBrokenPacks)
{
    ScenePack::Scene pack;
    scenepack::AddImage(&pack, "a.tga", std::string(64, 'a'));
    scenepack::AddNode(&pack, "One");
    scenepack::AddNode(&pack, "Two");
    Store("Good.sss", pack);

    // A preloaded pack is not read again by its load; a second load is.
    EXPECT_EQ(scene->PreloadSceneFile("Good.sss"), 3u);
    EXPECT_EQ(scene->GetItemCount(), 3u);
    scene->Load("Good.sss");
    // The open counter rises with each successful open of the file. It stays at 1 after preload
    // and load together, so the load took the parsed pack from the cache; it also used the entry
    // up, and the next load opens the file again.
    EXPECT_EQ(memory.opens["Good.sss"], 1);
    scene->Load("Good.sss");
    EXPECT_EQ(memory.opens["Good.sss"], 2);

    // Missing: nothing is logged by the preload, the load says it failed.
    size_t mark = LogMark();
    EXPECT_EQ(scene->PreloadSceneFile("Gone.sss"), 0u);
    EXPECT_EQ(LogSince(mark), "");
    scene->Load("Gone.sss");
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), "FAILED to load scene file: Gone.sss\n");

    // Cut short: logged, and what was read is built.
    ScenePack::Scene cut;
    scenepack::AddNode(&cut, "Whole");
    scenepack::AddNode(&cut, "Halved");
    // This pack goes into the storage directly as bytes, bypassing Store, so the finishing step
    // that Store performs must be called here.
    scenepack::Finish(&cut);
    std::string bytes = cut.SerializeAsString();
    memory.files["Cut.sss"] = bytes.substr(0, bytes.size() - 5);
    mark = LogMark();
    // Only a lower bound is checked, because the cut falls at the end of the data: Whole is
    // complete by then, while the test leaves open whether Halved still counts.
    EXPECT_GE(scene->PreloadSceneFile("Cut.sss"), 1u);
    EXPECT_NE(LogSince(mark).find("FAILED to parse scene file: Cut.sss\n"), std::string::npos);
    scene->Load("Cut.sss");
    EXPECT_NE(scene->GetGeomObject("Whole"), nullptr);
}

// Indices follow the sorted names, Bark 0, Leaf 1, Moss 2, and the first index past the end gives
// null rather than failing.
TEST_F(SceneTest, MaterialsInNameOrder)
{
    ScenePack::Scene pack;
    for (const char* name : {"Moss", "Bark", "Leaf"})
        scenepack::AddMaterial(&pack, name);
    LoadPack("Mats.sss", pack);
    ASSERT_EQ(scene->GetMaterialCount(), 3u);
    EXPECT_EQ(scene->GetMaterialByIndex(0)->GetName(), "Bark");
    EXPECT_EQ(scene->GetMaterialByIndex(2)->GetName(), "Moss");
    EXPECT_EQ(scene->GetMaterialByIndex(3), nullptr);
    EXPECT_EQ(scene->FindMaterial("Leaf"), scene->GetMaterialByIndex(1));
    std::vector<std::string> names;
    scene->ForEachMaterial("(Moss|Leaf)", [&](Material* m) { names.push_back(m->GetName()); });
    EXPECT_EQ(names, (std::vector<std::string>{"Leaf", "Moss"}));

    // A later pack's material of a taken name is found under it from then on.
    ScenePack::Scene again;
    scenepack::AddMaterial(&again, "Moss");
    Material* old = scene->FindMaterial("Moss");
    LoadPack("Again.sss", again);
    // Materials treat a taken name the opposite way to objects: the newcomer replaces the old
    // entry, so the count stays at 3 instead of growing to 4.
    EXPECT_NE(scene->FindMaterial("Moss"), old);
    EXPECT_EQ(scene->GetMaterialCount(), 3u);
}

TEST_F(SceneTest, OctreeCullsStaticNodesOutsideTheView)
{
    // From 20 above the origin the view reaches about 10 to each side; each
    // node fits one quarter of the tree's ground square.
    ScenePack::Scene pack;
    QuadNode(&pack, "Near", 0, 0, 0);
    QuadNode(&pack, "Far", 60, 60, 0);
    DownCamera(&pack, "Eye", 0, 0, 20);
    LoadPack("Oct.sss", pack);
    scene->BuildStaticOctree(2, 3);
    ASSERT_EQ(scene->GetOctree()->GetStaticObjects().size(), 2u);
    StartLog();
    scene->Update();
    EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive").size(), 1u);
    EXPECT_EQ(scene->GetOctreeCulledCount(), 1);
    EXPECT_TRUE(scene->GetGeomObject("Far")->IsCulled());

    // The debug drawing: a red box for every empty leaf, a white one around
    // each static object (12 lines, 24 vertices a box).
    size_t emptyLeaves = 0;
    // A std::function is used because the lambda calls itself and needs a name to do so. It adds 1
    // for each cell that has neither children nor objects, and it must visit the whole tree, since
    // empty leaves can lie at different depths.
    std::function<void(const COctreeNode*)> count = [&](const COctreeNode* node) {
        emptyLeaves += node->GetChildren().empty() && node->GetObjects().empty();
        for (const COctreeNode* child : node->GetChildren())
            count(child);
    };
    count(scene->GetOctree()->GetRoot());
    EXPECT_GT(emptyLeaves, 0u);
    // Clearing first makes the vertex counts below depend on this one drawing call alone.
    CDebugInfo::Instance()->Clear();
    scene->DrawOctreeStatistics();
    const auto& vertices = CDebugInfo::Instance()->GetLines().GetVertices();
    // Two static objects add two boxes to those of the empty leaves: with 10 empty leaves the
    // total would be 24 * 12 = 288 vertices, 48 of them white and 240 red.
    EXPECT_EQ(vertices.size(), 24 * (emptyLeaves + 2));
    EXPECT_EQ(std::count_if(vertices.begin(), vertices.end(),
                            [](const DebugLineVertex& v) { return v.color == 0xFFFFFFFFu; }),
              48);
    EXPECT_EQ(std::count_if(vertices.begin(), vertices.end(),
                            [](const DebugLineVertex& v) { return v.color == 0xFFFF0000u; }),
              static_cast<long>(24 * emptyLeaves));
    DeleteDebugInfo();

    // Switched off, the octree hides nothing; the far node is then left to
    // its mesh's own frustum test, which still keeps it off screen.
    scene->SetOctreeEnabled(false);
    // The count falls to 0 as soon as the octree is switched off, without waiting for a frame.
    EXPECT_EQ(scene->GetOctreeCulledCount(), 0);
    StartLog();
    scene->Update();
    EXPECT_FALSE(scene->GetGeomObject("Far")->IsCulled());
    EXPECT_EQ(Only(TakeLog(), "DrawIndexedPrimitive").size(), 1u);

    // A frame without the queue culls and sets lights but draws nothing.
    scene->SetOctreeEnabled(true);
    StartLog();
    scene->UpdateWithoutRenderQueue();
    EXPECT_TRUE(Only(TakeLog(), "DrawIndexedPrimitive").empty());
    EXPECT_EQ(scene->GetOctreeCulledCount(), 1);
}

// Helper has no mesh and is missing from the list, and Cliff precedes Rock although the pack has
// them the other way round. The running number is padded to four characters.
TEST_F(SceneTest, PrintStaticObjectsListsTheOctree)
{
    ScenePack::Scene pack;
    QuadNode(&pack, "Rock", 0, 0, 0);
    QuadNode(&pack, "Cliff", 4, 0, 0);
    scenepack::AddNode(&pack, "Helper");
    LoadPack("Static.sss", pack);
    scene->BuildStaticOctree(1, 2);
    const size_t mark = LogMark();
    scene->PrintStaticObjects();
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), "==================================================\n"
                              "= Scene static objects (2)\n"
                              "(   1) Static object: \"Cliff\"\n"
                              "(   2) Static object: \"Rock\"\n"
                              "==================================================\n");
    // An unknown name is reported in the log and changes nothing else here. The mark still dates
    // from before the listing, so the message is searched for rather than compared with the whole
    // text.
    scene->AddExcludedStaticObject("Nobody");
    EXPECT_NE(LogSince(mark).find(
                  "Error at function COctreeManager::AddExcludedStaticObject no object with name Nobody\n"),
              std::string::npos);
}

}  // namespace
