// Scene handles: node handles made once and kept as globals, a plain handle
// replaced by a geometry handle, deletion of the listed handles, and the
// name lists.
#include "ScriptFixture.h"

using script_test::ScriptTest;

namespace {

// Each test opens a Lua state over the fixture scene, runs short chunks in it and checks the
// outcome from both sides: the text the script gets back and the nodes, listed handles or log that
// C++ sees. OpenState must come first, since Run and Eval work on the state it leaves in L. Run
// gives the error text or an empty string, and Eval joins its results with commas, so one string
// checks several values. Log checks compare what was written after a mark. The last two tests load
// a skinned character into the same scene and clone it from script.
TEST_F(ScriptTest, ObjectHandlesAreMadeOnceAndKeptAsGlobals)
{
    ASSERT_TRUE(OpenState("S = Proxy:GetScene(); first = S:GetObject('Base'); second = S:GetObject('Base')"));
    EXPECT_EQ(Eval("rawequal(first, second), rawequal(first, Base), first:GetName()"), "true, true, Base");
    // The second GetObject call must reuse the listed handle; a new one would make the count 2.
    EXPECT_EQ(proxy->GetSceneHandle()->GetObjectCount(), 1u);
    // Whatever the script put into the global is what it gets back.
    EXPECT_EQ(Run("Base = 'mine'"), "");
    EXPECT_EQ(Eval("S:GetObject('Base')"), "mine");
    // Lights and cameras are reached by the same call as geometry.
    EXPECT_EQ(Eval("S:GetObject('Lamp'):GetName(), S:GetObject('Cam'):GetName()"), "Lamp, Cam");
}

TEST_F(ScriptTest, GeometryHandleReplacesAPlainOneAndBothStayUsable)
{
    // Door02 is a quad, yet GetObject wraps it in a plain handle and stores that under the global
    // Door02. This sets up the clash that GetGeomObject has to resolve.
    ASSERT_TRUE(OpenState("S = Proxy:GetScene(); plain = S:GetObject('Door02')"));
    const size_t mark = Mark();
    // The match keeps the leading letters, digits and underscores, so the type name is compared
    // without the rest of the text.
    EXPECT_EQ(Eval("tostring(S:GetGeomObject('Door02')):match('^[%w_]+')"), "lua_GeomObject");
    EXPECT_EQ(LogSince(mark), "Warning. There is object and GeomObject in scene with name \"Door02\"\n");
    EXPECT_EQ(Eval("tostring(Door02):match('^[%w_]+'), rawequal(Door02, S:GetGeomObject('Door02'))"),
              "lua_GeomObject, true");
    // The replaced plain handle is only listed now; a full collection keeps it.
    EXPECT_EQ(Run("plain = nil; collectgarbage('collect'); collectgarbage('collect')"), "");
    // Both the plain and the geometry handle are listed. The check is fatal because entry 0 is
    // read next.
    ASSERT_EQ(proxy->GetSceneHandle()->GetObjectCount(), 2u);
    // The list keeps the order of creation, so entry 0 is the replaced plain handle.
    lua_Object* listed = proxy->GetSceneHandle()->GetListedObject(0);
    EXPECT_EQ(listed->GetKind(), lua_Object::kPlain);
    EXPECT_EQ(listed->GetObject(), Geom("Door02"));
    // With debug output on, Render has to work through a handle that no script variable refers to
    // any more.
    listed->SetOutputDebugInfo(true);
    proxy->Render(L);  // draws through the listed handles
    const size_t before = Mark();
    proxy->DeleteScene(L);
    // The comparison is exact: two handles go away, but just one such line may be logged.
    EXPECT_EQ(LogSince(before), "\tLuaObject \"Door02\" deleted.\n");
    EXPECT_EQ(proxy->GetSceneHandle(), nullptr);
    // Deleted handles refuse every call, and collecting them deletes nothing twice.
    EXPECT_NE(Run("return Door02:GetName()").find("attempt to"), std::string::npos);
    EXPECT_NE(Run("return S:GetObject('Base')").find("attempt to"), std::string::npos);
    // Values still reachable from a global would not be collected, so the globals are cleared
    // before the collection.
    EXPECT_EQ(Run("Door02 = nil; S = nil; MainScene = nil; collectgarbage('collect')"), "");
}

TEST_F(ScriptTest, ListedHandlesSurviveTheirGlobals)
{
    // Clearing each global right after the call leaves the scene's own list as what keeps the
    // handle from the collector.
    ASSERT_TRUE(OpenState(R"(
        S = Proxy:GetScene()
        for i, name in ipairs({"Door01", "Door02", "Door10", "DoorFrame", "Base", "Rider"}) do
            S:GetObject(name)
            _G[name] = nil
        end
        collectgarbage("collect")
    )"));
    EXPECT_EQ(proxy->GetSceneHandle()->GetObjectCount(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NE(proxy->GetSceneHandle()->GetListedObject(i)->GetObject(), nullptr);
    // The state closes with the handles listed: each is deleted once.
}

TEST_F(ScriptTest, FillTablesWithMatchingNamesInNameOrder)
{
    // The scene handle is kept in S because every case below calls through it.
    ASSERT_TRUE(OpenState("S = Proxy:GetScene()"));
    struct Case {
        const char* call;
        const char* result;  // the count, then the table's entries
    };
    // The pattern must match the whole name with its case: 'Door' finds nothing, and 'Door0.'
    // takes Door01 and Door02 but not Door10. The geometry variant leaves out Lamp, a light, and
    // Pivot, a plain node, so Rider alone remains. The fixture adds Door10 before Door01, so the
    // expected order shows sorting.
    const Case cases[] = {
        {"S:FillTableWithObjectNames(t, 'Door.*')", "4 Door01 Door02 Door10 DoorFrame"},
        {"S:FillTableWithObjectNames(t, 'Door0.')", "2 Door01 Door02"},
        {"S:FillTableWithObjectNames(t, 'door.*')", "0"},
        {"S:FillTableWithObjectNames(t, 'Door')", "0"},
        {"S:FillTableWithObjectNames(t, 'L.*|P.*')", "2 Lamp Pivot"},
        {"S:FillTableWithGeomObjectNames(t, 'L.*|P.*|R.*')", "1 Rider"},
        {"S:FillTableWithGeomObjectNames(t, 10)", "0"},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps the names of the previous one out of the result.
        EXPECT_EQ(Run("t = {}"), "");
        // Eval puts "return" before its text, which allows expressions only, so the statements are
        // wrapped in a function called on the spot. A count of 2 with two entries becomes "2 Lamp
        // Pivot".
        EXPECT_EQ(Eval("(function() local n = " + std::string(c.call) +
                       " local s = tostring(n) for _, v in ipairs(t) do s = s .. ' ' .. v end return s end)()"),
                  c.result)
            << c.call;
    }
    // A pattern that is no regular expression is reported and finds nothing.
    const size_t mark = Mark();
    EXPECT_EQ(Eval("S:FillTableWithObjectNames({}, 'Door(')"), "0");
    EXPECT_NE(LogSince(mark).find("Error at function CUnit::FillTableWithObjects bad pattern \"Door(\": "),
              std::string::npos)
        << LogSince(mark);
    // A table that is no table raises in the script.
    EXPECT_NE(Run("S:FillTableWithObjectNames(5, 'Door.*')").find("attempt to index"), std::string::npos);
}

TEST_F(ScriptTest, FillTablesMatchVeryLongNamesAndRefuseBackReferences)
{
    // A clone with a 200000-character name: matching it must neither
    // overflow the stack nor take exponential time.
    ASSERT_TRUE(OpenState("S = Proxy:GetScene(); S:GetGeomObject('Door01'):Clone(string.rep('x', 200000))"));
    struct Case {
        const char* pattern;
        const char* count;
    };
    // For "(x*)*y" no name ends in y, and a backtracking matcher would try every way of splitting
    // the long run of x before giving up.
    const Case cases[] = {
        {"Door01x*", "1"},
        {"(x|y|Door01)*", "1"},
        {"(x*)*y", "0"},
        {".*", "9"},  // the fixture's eight nodes and the clone
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(std::string("S:FillTableWithObjectNames({}, '") + c.pattern + "')"), c.count) << c.pattern;
    const size_t mark = Mark();
    // The backslash is escaped twice: C++ turns four into two, and Lua turns two into one, so the
    // matcher receives (Door)\1.
    EXPECT_EQ(Eval("S:FillTableWithObjectNames({}, '(Door)\\\\1')"), "0");
    EXPECT_NE(LogSince(mark).find("Error at function CUnit::FillTableWithObjects bad pattern \"(Door)\\1\": "),
              std::string::npos)
        << LogSince(mark);
}

}  // namespace

namespace {

// A character: a dummy holding a mesh skinned to two bones under its biped root.
class CharacterTest : public ScriptTest {
protected:
    // SetUp calls this before the pack is loaded, so the character arrives in the same scene as
    // the doors and the lamp.
    void AddToPack(ScenePack::Scene* pack) override
    {
        std::string error;
        // The dummy has two children, the mesh and the biped root; the bones hang below the root
        // as a chain, with the head one unit above the spine. The mesh names its bones, so a clone
        // has to rename those references as well as the nodes.
        ASSERT_TRUE(scenepack::ParseDescription(R"(
            material Skin diffuse=1,1,1,1
            node Man_Dummy01
            key 0 translate=20,0,0
            node Man_Mesh parent=Man_Dummy01
            key 0
            mesh shape=box material=Skin size=0.5 fvf=0x111C bones=Man_Spine,Man_Head
            node Man_Bip01 parent=Man_Dummy01
            key 0
            node Man_Spine parent=Man_Bip01
            key 0
            node Man_Head parent=Man_Spine
            key 0 translate=0,0,1
        )", "", pack, &error))
            << error;
    }
    // Reads the positions of the node's first mesh as a flat list, three floats from the start of
    // each vertex, so vertex 2 begins at index 6. The node must exist and have a mesh.
    std::vector<float> Vertices(const std::string& node)
    {
        Mesh* mesh = Geom(node)->GetMesh(0);
        const BYTE* data = mesh->GetVertexBuffer()->Lock(false);
        std::vector<float> out;
        for (uint32_t i = 0; i < mesh->GetVertexCount(); ++i)
            for (int k = 0; k < 3; ++k)
                out.push_back(reinterpret_cast<const float*>(data + static_cast<size_t>(i) * mesh->GetStride())[k]);
        return out;
    }
    // A missing node gives a text that equals no parent name, so the comparison fails with a
    // readable message.
    std::string ParentOf(const std::string& name)
    {
        Object* o = scene->GetObject(name, 3);
        return o ? o->GetParentName() : "(missing)";
    }
};

TEST_F(CharacterTest, CloneUnitObjectCopiesTheCharacterUnderNewNames)
{
    ASSERT_TRUE(OpenState("S = Proxy:GetScene()"));
    EXPECT_EQ(Eval("S:CloneUnitObject('Man_Mesh', '_02')"), "Man_Mesh_02");
    // The suffix lands in two places: after "Man" for the dummy and the biped root, as in
    // Man_02_Dummy01, and at the end for the mesh and bones, as in Man_Spine_02. Each parent must
    // be the cloned one, not the source's.
    const struct {
        const char* name;
        const char* parent;
    } expected[] = {
        {"Man_02_Dummy01", "SceneRoot"},  {"Man_Mesh_02", "Man_02_Dummy01"}, {"Man_02_Bip01", "Man_02_Dummy01"},
        {"Man_Spine_02", "Man_02_Bip01"}, {"Man_Head_02", "Man_Spine_02"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(ParentOf(e.name), e.parent) << e.name;
    EXPECT_EQ(Geom("Man_Dummy01")->GetChildren().size(), 2u) << "the source keeps its own nodes";
    Mesh* clone = Geom("Man_Mesh_02")->GetMesh(0);
    ASSERT_EQ(clone->GetBoneCount(), 2u);
    EXPECT_EQ(clone->GetBone(0), "Man_Spine_02");
    EXPECT_EQ(clone->GetBone(1), "Man_Head_02");
    EXPECT_EQ(Geom("Man_Mesh")->GetMesh(0)->GetBone(0), "Man_Spine");
    // Skinned positions are written per mesh, so a shared vertex buffer would let one character
    // overwrite the other.
    EXPECT_NE(clone->GetVertexBuffer(), Geom("Man_Mesh")->GetMesh(0)->GetVertexBuffer());

    // A second clone under the same suffix would collide: nothing is made twice.
    const size_t mark = Mark();
    EXPECT_EQ(Eval("S:CloneUnitObject('Man_Mesh', '_02')"), "Man_Mesh_02");
    // One message for each of the five nodes: dummy, mesh, biped root, spine and head.
    EXPECT_EQ(CountOf(LogSince(mark), "already exists in the scene!"), 5u);
}

TEST_F(CharacterTest, TheCloneFollowsItsOwnBones)
{
    // Each mesh is given the biped root of its own character, so the two skeletons are driven
    // apart.
    ASSERT_TRUE(OpenState(R"(
        S = Proxy:GetScene()
        S:CloneUnitObject("Man_Mesh", "_02")
        S:GetGeomObject("Man_Mesh"):AddSkeletalAnimation("idle", "Man_Bip01", 0, 30)
        S:GetGeomObject("Man_Mesh_02"):AddSkeletalAnimation("idle", "Man_02_Bip01", 0, 30)
    )"));
    GetGlobalTimer()->SetTime(0.1);
    scene->Update();
    // Both meshes are recorded after one update, before the script turns a bone.
    const std::vector<float> source = Vertices("Man_Mesh"), clone = Vertices("Man_Mesh_02");
    EXPECT_EQ(Run("S:GetObject('Man_Head_02'):RotateX(60)"), "");
    for (float t : {0.2f, 0.3f}) {
        GetGlobalTimer()->SetTime(t);
        scene->Update();
    }
    // Exact equality is possible because the source's bones have one constant key each.
    EXPECT_EQ(Vertices("Man_Mesh"), source) << "the source's bones did not move";
    const std::vector<float> bent = Vertices("Man_Mesh_02");
    ASSERT_EQ(bent.size(), clone.size());
    // Holds the largest change of a single coordinate, since vertices that follow the spine may
    // stay where they were.
    float moved = 0;
    for (size_t i = 0; i < bent.size(); ++i)
        moved = std::max(moved, std::fabs(bent[i] - clone[i]));
    EXPECT_GT(moved, 0.3f) << "the clone's head bone turned its upper vertices";
}

}  // namespace
