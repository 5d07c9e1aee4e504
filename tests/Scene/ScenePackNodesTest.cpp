// Nodes built from packs and linked under the root.
#include "Scene/ScenePackNodes.h"

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/ScenePackReader.h"
#include "SceneTestSupport.h"

namespace {

using scene_test::ClockTest;

// Checks how BuildScenePackNodes turns a pack into linked scene nodes: which parent each one gets,
// which flags its name switches on, and how animation, metadata, environment and hooks take
// effect. A test fills a pack through the scenepack helpers, may send it through Reparse so that
// the builder sees what the reader delivers, builds under the fixture's root and looks nodes up
// with Find. The result is kept in the fixture's built member, so the nodes outlast the test body
// and TearDown can unlink them.
ScenePack::Scene Reparse(const ScenePack::Scene& pack)
{
    const std::string bytes = pack.SerializeAsString();
    ScenePackMemorySource source(bytes.data(), bytes.size());
    ScenePack::Scene read;
    EXPECT_TRUE(ParseScenePack(&source, &read));
    return read;
}

// Returns the first node with that name, or null if there is none. The pointer is borrowed:
// built.nodes keeps ownership.
Object* Find(const ScenePackNodes& nodes, const std::string& name)
{
    for (const auto& n : nodes.nodes)
        if (n->GetName() == name)
            return n.get();
    return nullptr;
}

class PackNodes : public ClockTest {
protected:
    void TearDown() override
    {
        // Unlink before the nodes go (a node never unlinks itself).
        for (auto& n : built.nodes)
            if (n->GetParent())
                n->GetParent()->RemoveChild(n.get());
    }
    // Declared before built, so it is destroyed after the nodes that hang under it.
    GeomObject root{"SceneRoot"};
    ScenePackNodes built;
};

TEST_F(PackNodes, ImagesOnlyGiveNoNodes)
{
    ScenePack::Scene pack;
    scenepack::AddImage(&pack, "a.dds", "x");
    built = BuildScenePackNodes(Reparse(pack), &root);
    EXPECT_TRUE(built.nodes.empty());
    EXPECT_FALSE(root.HasChildren());
}

TEST_F(PackNodes, ParentsResolveLocallyThenKnownThenRoot)
{
    ScenePack::Scene pack;
    // "Scene Root", with a space, is not the name of the fixture's root. It matches neither a pack
    // node nor the callback, so Top reaches root by the fallback.
    scenepack::AddNode(&pack, "Top", "Scene Root");
    scenepack::AddNode(&pack, "Child", "Top");
    scenepack::AddNode(&pack, "Orphan", "Nobody");
    scenepack::AddNode(&pack, "Blank", "");
    scenepack::AddNode(&pack, "Guest", "Host");
    scenepack::AddLight(&pack, "Lamp", ScenePack::Light::POINT, "Child");
    scenepack::AddCamera(&pack, "Cam", scenepack::PerspectiveFov(1, 1, 1, 10), "Top");
    scenepack::Finish(&pack);
    // Host is not in the pack, so Guest can find it only through the callback. It is local to the
    // test and is gone by the time TearDown runs.
    Object host("Host");
    built = BuildScenePackNodes(Reparse(pack), &root,
                                [&](const std::string& name) { return name == "Host" ? &host : nullptr; });
    struct Case {
        const char* node;
        const Object* parent;
    };
    const Case cases[] = {
        {"Top", &root}, {"Child", Find(built, "Top")}, {"Orphan", &root}, {"Blank", &root},
        {"Guest", &host}, {"Lamp", Find(built, "Child")}, {"Cam", Find(built, "Top")},
    };
    for (const Case& c : cases) {
        Object* node = Find(built, c.node);
        ASSERT_NE(node, nullptr) << c.node;
        EXPECT_EQ(node->GetParent(), c.parent) << c.node;
        // The stored parent name must follow the real parent, not the pack: Orphan asked for
        // "Nobody" and ends up with "SceneRoot".
        EXPECT_EQ(node->GetParentName(), c.parent->GetName()) << c.node;
    }
    EXPECT_EQ(built.lights.size(), 1u);
    EXPECT_EQ(built.cameras.size(), 1u);
    EXPECT_EQ(Find(built, "Top")->GetType(), 0);
    EXPECT_EQ(Find(built, "Lamp")->GetType(), 1);
    EXPECT_EQ(Find(built, "Cam")->GetType(), 2);
    // Hand the guest to the root while its host still exists: TearDown unlinks
    // through each node's parent, and RemoveChild leaves that pointer as it was.
    root.AddChild(Find(built, "Guest"));
}

// A parent loop would cut its nodes off from root and make a walk through them endless, so one
// link of each loop has to be replaced by a link to root.
TEST_F(PackNodes, ParentLoopsHangUnderRoot)
{
    ScenePack::Scene pack;
    scenepack::AddNode(&pack, "Self", "Self");
    scenepack::AddNode(&pack, "A", "B");
    scenepack::AddNode(&pack, "B", "A");
    scenepack::Finish(&pack);
    // Marked before the build so that older log text cannot satisfy the search for "Self".
    const size_t mark = scene_test::LogMark();
    built = BuildScenePackNodes(pack, &root);
    EXPECT_EQ(Find(built, "Self")->GetParent(), &root);
    // One of the pair closes the loop and goes to the root; the other hangs under it.
    EXPECT_EQ(Find(built, "A")->GetParent(), Find(built, "B"));
    EXPECT_EQ(Find(built, "B")->GetParent(), &root);
    EXPECT_NE(scene_test::LogSince(mark).find("Self"), std::string::npos);
    root.Update();  // terminates
}

TEST_F(PackNodes, BillboardNamePrefixes)
{
    struct Case {
        const char* name;
        bool billboard, axisLock, screenUp;
    };
    // The prefix counts only at the start of the name and in lower case. Axis lock is on even for
    // plain nodes; "bb2_" is the one case here that clears it, and "bb3" adds screen-up without
    // needing an underscore.
    const Case cases[] = {
        {"bb_Tree", true, true, false},
        {"bb2_Flare", true, false, false},
        {"bb3Sun", true, true, true},
        {"Bb_Tree", false, true, false},
        {"tree_bb_", false, true, false},
    };
    ScenePack::Scene pack;
    for (const Case& c : cases)
        scenepack::AddNode(&pack, c.name);
    scenepack::Finish(&pack);
    built = BuildScenePackNodes(pack, &root);
    for (const Case& c : cases) {
        const Object* n = Find(built, c.name);
        EXPECT_EQ(n->IsBillboard(), c.billboard) << c.name;
        EXPECT_EQ(n->IsBillboardAxisLocked(), c.axisLock) << c.name;
        EXPECT_EQ(n->IsScreenUpBillboard(), c.screenUp) << c.name;
    }
}

// A node without meshes still has to carry its children along when its matrix animates.
TEST_F(PackNodes, NodeWithoutMeshesParentsAndAnimates)
{
    ScenePack::Scene pack;
    ScenePack::GeomObject* helper = scenepack::AddNode(&pack, "Helper");
    scenepack::AddKey(helper->mutable_object(), 0, scenepack::Translation(0, 0, 0));
    scenepack::AddKey(helper->mutable_object(), 100, scenepack::Translation(10, 0, 0));
    ScenePack::GeomObject* rider = scenepack::AddNode(&pack, "Rider", "Helper");
    scenepack::AddKey(rider->mutable_object(), 0, scenepack::Translation(0, 0, 2));
    scenepack::AddQuadMesh(rider, "", 1);
    built = BuildScenePackNodes(Reparse(pack), &root);
    auto* h = static_cast<GeomObject*>(Find(built, "Helper"));
    EXPECT_EQ(h->GetMeshFrameCount(), 0);
    EXPECT_TRUE(h->HasMatrixAnimation());
    h->StartMatrixAnimation(0, 100, 0, 1, -1, true, false);
    // 0.05 s is 50 ms, half of the 0..100 ms range, so Helper stands at x = 5. Rider adds its own
    // z = 2 on top. World positions are read only after Update.
    SetClock(0.05f);
    root.Update();
    const Object* r = Find(built, "Rider");
    EXPECT_NEAR(r->GetWorldPosition()->x, 5, 1e-4);
    EXPECT_NEAR(r->GetWorldPosition()->z, 2, 1e-4);
}

TEST_F(PackNodes, BadMetadataIsLoggedOnceAndLoadingGoesOn)
{
    ScenePack::Scene pack;
    // The array is never closed, so this is not valid JSON; the node must be built all the same.
    scenepack::AddNode(&pack, "Broken")->mutable_object()->set_metadata("[1, 2");
    scenepack::AddNode(&pack, "Fine")->mutable_object()->set_metadata("{\"a\": 1}");
    scenepack::Finish(&pack);
    const size_t mark = scene_test::LogMark();
    built = BuildScenePackNodes(pack, &root);
    EXPECT_EQ(built.nodes.size(), 2u);
    EXPECT_EQ(scene_test::CountOf(scene_test::LogSince(mark), "Broken"), 1u);
    EXPECT_EQ(Find(built, "Fine")->GetMetadata()["a"], 1);
}

TEST_F(PackNodes, HooksAndTheEnvironmentReachEveryNode)
{
    ScenePack::Scene pack;
    scenepack::SetColor(pack.mutable_environment()->mutable_ambient(), 0.5f, 1.0f, 0.0f, 1.0f);
    pack.mutable_environment()->add_ambientexcludedobject("Sky");
    scenepack::AddLight(&pack, "Sun", ScenePack::Light::DIRECTIONAL);
    scenepack::AddNode(&pack, "Sky");
    scenepack::AddNode(&pack, "Rock");
    scenepack::AddCamera(&pack, "Cam", scenepack::PerspectiveFov(1, 1, 1, 10));
    scenepack::Finish(&pack);
    std::vector<std::string> events;
    ScenePackBuildHooks hooks;
    hooks.notify = [&](const std::string& name, bool before) { events.push_back(name + (before ? "+" : "-")); };
    hooks.progress = [&] { events.push_back("P"); };
    built = BuildScenePackNodes(Reparse(pack), &root, nullptr, hooks);
    // Lights come first, then geometry nodes, then cameras, whatever order they were added in,
    // because a pack keeps one list per kind. Progress fires once per item, after its closing
    // notification.
    EXPECT_EQ(events, (std::vector<std::string>{"Sun+", "Sun-", "P", "Sky+", "Sky-", "P", "Rock+", "Rock-", "P",
                                                "Cam+", "Cam-", "P"}));
    auto* rock = static_cast<GeomObject*>(Find(built, "Rock"));
    auto* sky = static_cast<GeomObject*>(Find(built, "Sky"));
    EXPECT_TRUE(rock->IsAmbientEnabled());
    // Ambient 0.5, 1, 0 with alpha 1 gives the bytes 80, FF, 00 and FF, packed as ARGB.
    EXPECT_EQ(rock->GetAmbientColor(), 0xFF80FF00u);
    EXPECT_FALSE(sky->IsAmbientEnabled());
}

}  // namespace
