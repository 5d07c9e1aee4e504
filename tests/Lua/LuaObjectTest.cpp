// Node handles: moving, turning and re-parenting nodes, cloning, materials,
// visibility, animations, the hierarchy print and the debug drawing.
#include "ScriptFixture.h"

#include <cmath>

#include "Graphics/Material.h"
#include "Units/AnimationController.h"

using script_test::ScriptTest;

namespace {

// Asking the scene for a node also sets a Lua global of that name, which the tests then use. The
// order matters: handles are listed as they are made, so Base is 0 and Morpher is 8. The first
// loop makes plain handles, the second geometry handles.
const char* const kHandles = R"(
S = Proxy:GetScene()
for _, name in ipairs({"Base", "Rider", "Pivot", "Lamp", "Spinner"}) do S:GetObject(name) end
for _, name in ipairs({"Door01", "Door02", "DoorFrame", "Morpher"}) do S:GetGeomObject(name) end
)";

class NodeTest : public ScriptTest {
protected:
    void AddToPack(ScenePack::Scene* pack) override
    {
        // A node with a keyed track of one second and a node with three mesh frames.
        ScenePack::GeomObject* spinner = scenepack::AddNode(pack, "Spinner");
        // Five keys, at 0, 250, 500, 750 and 1000 ms, move x from 0 to 10.
        for (int ms = 0; ms <= 1000; ms += 250)
            scenepack::AddKey(spinner->mutable_object(), ms, scenepack::Translation(ms / 100.0f, 0, 0));
        ScenePack::GeomObject* morpher = scenepack::AddNode(pack, "Morpher");
        scenepack::AddQuadMesh(morpher, "Stone", 1, 0x112, {0, 500, 1000});
    }
    // Direct3D matrices work on row vectors, so the translation is in the fourth row.
    static D3DXVECTOR3 Translation(const D3DXMATRIX& m) { return {m._41, m._42, m._43}; }
};

// The text in what names the step that failed, because the reported line is always inside this
// helper.
void ExpectNear(const D3DXVECTOR3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4) << what;
    EXPECT_NEAR(v.y, y, 1e-4) << what;
    EXPECT_NEAR(v.z, z, 1e-4) << what;
}

TEST_F(NodeTest, LinkAndUnlinkKeepTheNodeInPlace)
{
    ASSERT_TRUE(OpenState(kHandles));
    // A root that is moved itself: Unlink must undo it.
    D3DXMatrixTranslation(&scene->GetRoot()->GetLocalMatrix(), 0, 0, 3);
    // The world matrix of the root is set by hand along with the local one, so both hold the shift
    // of 3 before the nodes are updated.
    scene->GetRoot()->GetWorldMatrix() = scene->GetRoot()->GetLocalMatrix();
    scene->Update();
    ExpectNear(Translation(Geom("Rider")->GetWorldMatrix()), 10, 0, 3, "before");

    EXPECT_EQ(Run("Base:Link(Rider)"), "");
    scene->Update();
    EXPECT_EQ(Geom("Rider")->GetParent(), Geom("Base"));
    EXPECT_EQ(Geom("Rider")->GetParentName(), "Base");
    // Rider is at x = 10 and Base at x = 5, so the local offset is 10 - 5 = 5. The root's shift of
    // 3 applies to both and cancels out.
    ExpectNear(Translation(Geom("Rider")->GetLocalMatrix()), 5, 0, 0, "linked local");
    ExpectNear(Translation(Geom("Rider")->GetWorldMatrix()), 10, 0, 3, "linked world");

    EXPECT_EQ(Run("Base:Unlink(Rider)"), "");
    scene->Update();
    EXPECT_EQ(Geom("Rider")->GetParent(), scene->GetRoot());
    EXPECT_TRUE(Geom("Base")->GetChildren().empty());
    // Had Unlink stored the world matrix as the local one without taking out the root's shift, z
    // would be 3 + 3 = 6 here.
    ExpectNear(Translation(Geom("Rider")->GetWorldMatrix()), 10, 0, 3, "unlinked world");

    // A node never goes below itself.
    EXPECT_EQ(Run("Base:Link(Rider); Rider:Link(Base)"), "");
    // Rider is already below Base, so the second Link would close a loop. It is refused without a
    // script error and Base stays under the root.
    EXPECT_EQ(Geom("Base")->GetParent(), scene->GetRoot());
}

TEST_F(NodeTest, TurnsScalesAndPositions)
{
    ASSERT_TRUE(OpenState(kHandles));
    EXPECT_EQ(Run("Pivot:RotateZ(90)"), "");
    scene->Update();
    // 1.57080 is 90 degrees in radians, and a turn about Z shows up in the second component. The
    // angles come back as a table that unpack can read and that carries the Vector metatable.
    EXPECT_EQ(Eval("string.format('%.5f %.5f %.5f', unpack(Pivot:GetEulerAngles()))"), "0.00000 1.57080 0.00000");
    EXPECT_EQ(Eval("rawequal(getmetatable(Pivot:GetEulerAngles()), Vector)"), "true");

    // SetPosition drops the rotation and moves the node at once.
    EXPECT_EQ(Run("Pivot:SetPosition(1, 2, 3)"), "");
    const D3DXMATRIX& m = pivot->GetLocalMatrix();
    EXPECT_FLOAT_EQ(m._11, 1);
    EXPECT_FLOAT_EQ(m._12, 0);
    // No scene update has run since the call, so SetPosition itself must have written the world
    // matrix too.
    ExpectNear(Translation(pivot->GetWorldMatrix()), 1, 2, 3, "SetPosition");
    EXPECT_EQ(Eval("tostring(Pivot:GetPosition())"), "(1, 2, 3)");

    // RotateZ turns about the node's own axis, RotateParentZ about the parent's.
    EXPECT_EQ(Run("Pivot:RotateZ(90)"), "");
    ExpectNear(Translation(pivot->GetLocalMatrix()), 1, 2, 3, "own axis keeps the position");
    EXPECT_EQ(Run("Pivot:RotateParentZ(90)"), "");
    // A quarter turn about the parent's Z takes (x, y) to (-y, x), so (1, 2) becomes (-2, 1).
    ExpectNear(Translation(pivot->GetLocalMatrix()), -2, 1, 3, "parent axis turns the position");
    // SetPosition comes first to drop the earlier turns, so that the diagonal holds nothing but
    // the scale.
    EXPECT_EQ(Run("Pivot:SetPosition(0, 0, 0); Pivot:SetScale(2)"), "");
    EXPECT_FLOAT_EQ(pivot->GetLocalMatrix()._11, 2);
    EXPECT_FLOAT_EQ(pivot->GetLocalMatrix()._33, 2);
    EXPECT_EQ(Run("Pivot:RotateX(90)"), "");
    // The turn must keep the scale: this element is sin 90 = 1 times the scale of 2.
    EXPECT_NEAR(pivot->GetLocalMatrix()._23, 2, 1e-5);

    // Matrices copied from another node: its local or its world matrix.
    EXPECT_EQ(Run("Base:Link(Rider)"), "");
    // The update refreshes Rider's world matrix after the link. Its local x is then 5 and its
    // world x 10, so the two copies below can be told apart.
    scene->Update();
    EXPECT_EQ(Run("Pivot:SetMatrixFromObject(Rider)"), "");
    ExpectNear(Translation(pivot->GetLocalMatrix()), 5, 0, 0, "local copied");
    EXPECT_EQ(Run("Pivot:SetMatrixFromObjectAbs(Rider)"), "");
    ExpectNear(Translation(pivot->GetLocalMatrix()), 10, 0, 0, "world copied");
}

TEST_F(NodeTest, PrintHierarchyIndentsByLevel)
{
    ASSERT_TRUE(OpenState(kHandles));
    EXPECT_EQ(Run("Base:Link(Rider); Rider:Link(Pivot)"), "");
    const size_t mark = Mark();
    EXPECT_EQ(Run("Base:PrintHierarchyToLog()"), "");
    // The starting node has no dash, and each level below it adds one.
    EXPECT_EQ(LogSince(mark), "Hierarchy.\n\"Base\"\n-\"Rider\"\n--\"Pivot\"\n");
}

TEST_F(NodeTest, ClonesAreRegisteredWithTheScene)
{
    ASSERT_TRUE(OpenState(kHandles));
    // Without a second argument the clone goes under the root, where the original is; with one, it
    // goes under the named node.
    EXPECT_EQ(Run("Pivot:Clone('_c'); Door01:Clone('_k', 'Base')"), "");
    Object* plain = scene->GetObject("Pivot_c", 3);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetParent(), scene->GetRoot());
    GeomObject* geom = Geom("Door01_k");
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->GetParent(), Geom("Base"));
    ASSERT_NE(geom->GetMesh(0)->GetMaterial(), nullptr);
    // The material is cloned along with the node and takes the same suffix, so Stone becomes
    // Stone_k.
    EXPECT_EQ(geom->GetMesh(0)->GetMaterial()->GetName(), "Stone_k");
    EXPECT_EQ(Eval("S:GetGeomObject('Door01_k'):GetMaterialName(0)"), "Stone_k");
    // A second clone with the same suffix would collide: none is made.
    const size_t mark = Mark();
    // The name clash is not a script error: Run returns an empty string and the refusal shows only
    // in the log.
    EXPECT_EQ(Run("Door01:Clone('_k', '')"), "");
    EXPECT_EQ(LogSince(mark), "ERROR: object \"Door01_k\" already exists in the scene!\n");
}

TEST_F(NodeTest, VisibilityReachesGeometryChildren)
{
    ASSERT_TRUE(OpenState(kHandles));
    // Only plain handles can be linked as children.
    EXPECT_NE(Run("Door01:Link(Door02)").find("lua_Object expected"), std::string::npos);
    // The chain is Door01, Rider, Base, so hiding Door01 has to reach a grandchild. Door02 is
    // outside the chain and stays visible.
    EXPECT_EQ(Run("Door01:Link(Rider); Rider:Link(Base); Door01:SetVisible(false)"), "");
    for (const char* name : {"Door01", "Rider", "Base"})
        EXPECT_FALSE(Geom(name)->IsVisible()) << name;
    EXPECT_TRUE(Geom("Door02")->IsVisible());
    EXPECT_EQ(Eval("Door01:IsVisible()"), "false");
    EXPECT_EQ(Run("Door01:SetVisible(true)"), "");
    EXPECT_TRUE(Geom("Base")->IsVisible());
}

TEST_F(NodeTest, AnimationsThroughTheHandlesController)
{
    ASSERT_TRUE(OpenState(kHandles));
    EXPECT_EQ(Run("Spinner:AddAnimation('spin', 0, 30); Spinner:SetStartAnimationFromParent(true, true)"), "");
    // Adding an animation and setting its start from the parent do not start it; only
    // StartAnimation does.
    EXPECT_EQ(Eval("Spinner:IsAnimationStarted('spin')"), "false");
    EXPECT_EQ(Run("Spinner:StartAnimation('spin', -1, false, false)"), "");
    EXPECT_EQ(Eval("Spinner:IsAnimationStarted('spin')"), "true");
    EXPECT_EQ(Run("Spinner:SetAnimationSpeed('spin', 3)"), "");
    EXPECT_FLOAT_EQ(Geom("Spinner")->GetAnimationSpeed(), 3);
    EXPECT_EQ(Run("Spinner:StopAnimation('spin', true)"), "");
    // Stopping sets the node's speed to 0, so the 3 set above does not outlive the animation.
    EXPECT_FLOAT_EQ(Geom("Spinner")->GetAnimationSpeed(), 0);

    EXPECT_EQ(Run("Morpher:AddMeshAnimation('morph', 0, 30)"), "");
    // Morpher is entry 8 in the list: five plain handles and three door handles were made before
    // it in kHandles.
    AnimationController* controller = proxy->GetSceneHandle()->GetListedObject(8)->GetAnimations();
    ASSERT_NE(controller->GetAnimation("morph"), nullptr);
    EXPECT_EQ(controller->GetAnimation("morph")->kind, AnimationEntry::kMesh);
    // The animation is started on the controller directly, and the node itself must then report it
    // as playing.
    EXPECT_TRUE(controller->Start("morph", 0, -1, false, false));
    EXPECT_TRUE(Geom("Morpher")->IsMeshAnimationPlaying());
}

TEST_F(NodeTest, DebugOutputDrawsABoxAndTheName)
{
    ASSERT_TRUE(OpenState(kHandles + std::string("Base:OutputDebugInfo(true); Base:SetBoundingBoxSize(500)")));
    // The camera at (0, 0, 10) looks down at Base (5, 0, 0).
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 10), at(5, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 2.0f, 1.0f, 100.0f);
    rsm->SetTransform(D3DTS_VIEW, &view);
    rsm->SetTransform(D3DTS_PROJECTION, &projection);

    CDebugInfo* debug = CDebugInfo::Instance();
    // The debug output is a single shared instance, so it is emptied to keep earlier lines out of
    // the counts.
    debug->Clear();
    proxy->Render(L);
    // A box has twelve edges, one line each.
    ASSERT_EQ(debug->GetLines().GetPrimitiveCount(), 12u);
    // The limits start far outside the box so that the first vertex replaces both.
    float low = 1e9f, high = -1e9f;
    for (const DebugLineVertex& v : debug->GetLines().GetVertices()) {
        low = std::min(low, v.x);
        high = std::max(high, v.x);
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
    }
    // The size is the full edge length: half of 500 on each side of x = 5 gives -245 and 255.
    EXPECT_FLOAT_EQ(low, -245);
    EXPECT_FLOAT_EQ(high, 255);
    // Base is the point the camera looks at, so its name falls inside the view and must be queued.
    EXPECT_GT(debug->GetQueuedText().GetCharacterCount(), 0u) << "the name in front of the camera";

    // The queues are emptied before the second render, so a count of zero means that nothing new
    // was drawn.
    debug->Clear();
    EXPECT_EQ(Run("Base:OutputDebugInfo(false)"), "");
    proxy->Render(L);
    EXPECT_EQ(debug->GetLines().GetPrimitiveCount(), 0u);
    EXPECT_EQ(debug->GetQueuedText().GetCharacterCount(), 0u);
}

}  // namespace
