// The node base: world matrices, linking, modifiers, static nodes, clones,
// metadata and the three billboard kinds.
#include <cmath>
#include <functional>
#include <memory>

#include "Engine/ObjectModifier.h"
#include "Scene/Camera.h"
#include "SceneTestSupport.h"

namespace {

using scene_test::ClockTest;

// Counts its Apply calls and leaves the node alone, so a test can read off how many updates ran
// it. The type name is a constructor argument so that several instances can share one name or
// differ, which the lookup by type needs.
class CountingModifier : public ObjectModifier {
public:
    explicit CountingModifier(std::string type = "Counting") : m_Type(std::move(type)) {}
    void Apply(Object*) override { ++applied; }
    std::string GetTypeName() const override { return m_Type; }
    int applied = 0;

private:
    std::string m_Type;
};

D3DXMATRIXA16 Translation(float x, float y, float z)
{
    D3DXMATRIXA16 m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

using ObjectTree = ClockTest;

TEST_F(ObjectTree, WorldIsLocalTimesParentWorld)
{
    Object root("SceneRoot");
    Object a("a"), b("b");
    root.AddChild(&a);
    a.AddChild(&b);
    // D3DXMatrixRotationZ overwrites the whole matrix, so the translation in _41 has to be written
    // after it; the other way round the 5 would be lost.
    D3DXMatrixRotationZ(&a.GetLocalMatrix(), D3DX_PI / 2);
    a.GetLocalMatrix()._41 = 5;
    b.GetLocalMatrix() = Translation(1, 0, 0);
    root.GetWorldMatrix() = Translation(0, 0, 3);  // the root keeps its world
    root.Update();
    // b at (1,0,0) in a's space: turned to (0,1,0), then moved by (5,0,3).
    EXPECT_NEAR(b.GetWorldPosition()->x, 5, 1e-5);
    EXPECT_NEAR(b.GetWorldPosition()->y, 1, 1e-5);
    EXPECT_NEAR(b.GetWorldPosition()->z, 3, 1e-5);
    EXPECT_EQ(b.GetParentName(), "a");
    // World distance is measured from b's world position: (5,1,3) to (5,1,0) is 3. Local distance
    // uses the local position instead: (1,0,0) to (1,0,1) is 1.
    EXPECT_NEAR(b.GetWorldDistance(5, 1, 0), 3, 1e-5);
    EXPECT_NEAR(b.GetLocalDistance(1, 0, 1), 1, 1e-5);
    a.RemoveChild(&b);
    root.RemoveChild(&a);
}

TEST_F(ObjectTree, AddAndRemoveChildren)
{
    Object p("p"), q("q"), c("c");
    p.AddChild(&c);
    q.AddChild(&c);  // moves c
    EXPECT_EQ(c.GetParent(), &q);
    EXPECT_TRUE(p.GetChildren().empty());
    EXPECT_FALSE(p.HasChildren());
    p.RemoveChild(&c);  // not a child of p: nothing changes
    EXPECT_EQ(q.GetChildren().size(), 1u);
    q.RemoveChild(&c);
    EXPECT_FALSE(q.HasChildren());
    EXPECT_EQ(c.GetParent(), &q);  // the child keeps its parent pointer and name
    EXPECT_EQ(c.GetParentName(), "q");
}

// All direct children of a node are visited before the walk goes down into the first of them. A
// plain depth-first walk would give "a a1 b b1 " here. The start node itself is not passed to the
// callback.
TEST_F(ObjectTree, ForEachDescendantVisitsChildrenThenRecurses)
{
    Object r("r"), a("a"), b("b"), a1("a1"), b1("b1");
    r.AddChild(&a);
    r.AddChild(&b);
    a.AddChild(&a1);
    b.AddChild(&b1);
    std::string order;
    r.ForEachDescendant([&](Object* o) { order += o->GetName() + " "; });
    EXPECT_EQ(order, "a b a1 b1 ");
    // The mark limits the search to what PrintHierarchy writes. a1 lies two levels below r, hence
    // the two tabs in front of its name when the starting prefix is empty.
    const size_t mark = scene_test::LogMark();
    r.PrintHierarchy("");
    EXPECT_NE(scene_test::LogSince(mark).find("\t\ta1\n"), std::string::npos);
}

// A deferred modifier is already counted after the first update but has not run by then. The
// counts go: first update now 1, later 0; second update now 2, later 1. The third update comes
// after now was removed, so its count stays at 2.
TEST_F(ObjectTree, DeferredModifierAppliesFromSecondUpdate)
{
    Object node("n");
    CountingModifier now, later;
    node.AddModifier(&now);
    node.AddModifierDeferred(&later);
    node.Update();
    EXPECT_EQ(now.applied, 1);
    EXPECT_EQ(later.applied, 0);
    EXPECT_EQ(node.GetModifierCount(), 2);
    node.Update();
    EXPECT_EQ(later.applied, 1);
    node.RemoveModifier(&now);
    node.Update();
    EXPECT_EQ(now.applied, 2);
}

// The second argument is a zero-based occurrence among modifiers of the same type, not a position
// in the whole list: "Noise" 1 is c, which sits at index 2. GetModifier takes the list position.
// Both return null when out of range, negative indices included.
TEST_F(ObjectTree, FindModifierByTypeAndOccurrence)
{
    Object node("n");
    CountingModifier a("Noise"), b("Sway"), c("Noise");
    node.AddModifier(&a);
    node.AddModifier(&b);
    node.AddModifier(&c);
    EXPECT_EQ(node.FindModifier("Noise", 0), &a);
    EXPECT_EQ(node.FindModifier("Noise", 1), &c);
    EXPECT_EQ(node.FindModifier("Noise", 2), nullptr);
    EXPECT_EQ(node.GetModifier(1), &b);
    EXPECT_EQ(node.GetModifier(-1), nullptr);
    EXPECT_EQ(node.GetModifier(3), nullptr);
}

// Writing a parent's local matrix does not release a static child: the parent moves to x = 7 and
// the child's world stays at 0 through a whole update. OnTransformChanged on the parent clears the
// child's static flag, and the following update then brings it to 7. Code that moves a node above
// static ones has to make that call.
TEST_F(ObjectTree, StaticNodeKeepsWorldUntilTransformChanges)
{
    Object root("SceneRoot"), parent("p"), child("c");
    root.AddChild(&parent);
    parent.AddChild(&child);
    root.Update();
    child.SetStatic(true);
    parent.GetLocalMatrix() = Translation(7, 0, 0);
    root.Update();
    EXPECT_EQ(child.GetWorldPosition()->x, 0);
    parent.OnTransformChanged();
    EXPECT_FALSE(child.IsStatic());
    root.Update();
    EXPECT_EQ(child.GetWorldPosition()->x, 7);
    parent.RemoveChild(&child);
    root.RemoveChild(&parent);
}

// The copy constructor that takes a name copies the local matrix but neither children nor
// modifiers, and it links the clone under the source's parent by itself. That is why the parent
// has two children without a second AddChild, and why the clone has to be unlinked here too.
TEST_F(ObjectTree, CloneTakesNewNameAndHangsUnderSourceParent)
{
    Object parent("p"), source("s"), kid("k");
    parent.AddChild(&source);
    source.AddChild(&kid);
    CountingModifier m;
    source.AddModifier(&m);
    source.GetLocalMatrix() = Translation(2, 0, 0);
    Object clone(source, "s2");
    EXPECT_EQ(clone.GetName(), "s2");
    EXPECT_EQ(clone.GetParent(), &parent);
    EXPECT_TRUE(clone.GetChildren().empty());
    EXPECT_EQ(clone.GetModifierCount(), 0);
    EXPECT_EQ(clone.GetLocalMatrix()._41, 2);
    EXPECT_EQ(parent.GetChildren().size(), 2u);
    parent.RemoveChild(&clone);
    parent.RemoveChild(&source);
    source.RemoveChild(&kid);
}

TEST_F(ObjectTree, NodesAreSixteenByteAligned)
{
    // The nodes are kept alive together so that each allocation gets its own address; a single one
    // could be aligned by chance. Both the node and the matrix inside it are checked, since an
    // aligned matrix member needs an aligned object around it.
    std::vector<std::unique_ptr<Object>> nodes;
    for (int i = 0; i < 8; ++i) {
        nodes.push_back(std::make_unique<Object>("n"));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes.back().get()) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&nodes.back()->GetLocalMatrix()) % 16, 0u);
    }
}

TEST_F(ObjectTree, MetadataParsedOrLoggedOnce)
{
    ScenePack::ObjectProperties good = scene_test::KeyedProperties("Good", {0});
    good.set_metadata(R"({"walk": true, "n": 3})");
    Object a(good);
    EXPECT_EQ(a.GetMetadata()["n"], 3);

    // The text breaks off in the middle of an object, so it cannot be parsed. Construction still
    // succeeds, the metadata is left null, and the node's name turns up in the log exactly once.
    ScenePack::ObjectProperties bad = scene_test::KeyedProperties("BadMeta", {0});
    bad.set_metadata("{\"walk\": ");
    const size_t mark = scene_test::LogMark();
    Object b(bad);
    EXPECT_TRUE(b.GetMetadata().is_null());
    EXPECT_EQ(scene_test::CountOf(scene_test::LogSince(mark), "BadMeta"), 1u);
}

// The three billboard kinds, with a camera built from a look-at view.
class Billboards : public ClockTest {
protected:
    // A look-at view matrix maps world to camera space, so its inverse is the camera's own
    // placement. With an identity parent that local matrix is also the world matrix. The up vector
    // must not be parallel to the viewing direction, or the look-at axes collapse; the tests that
    // look straight down Z therefore pass X or Y as up.
    void PlaceCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& up)
    {
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixInverse(&camera.GetLocalMatrix(), nullptr, &view);
        D3DXMATRIXA16 identity;
        D3DXMatrixIdentity(&identity);
        camera.UpdateWorldMatrix(&identity);
        Object::BillboardCamera = &camera;
    }
    // The pointer is static while the camera is a member of the fixture. Without the reset, a
    // billboard in a later test would read a destroyed camera.
    void TearDown() override { Object::BillboardCamera = nullptr; }

    // With row vectors, rows 0 to 2 of a world matrix are the node's X, Y and Z axes in world
    // space, still carrying their scale.
    static D3DXVECTOR3 Row(const D3DXMATRIX& m, int r) { return D3DXVECTOR3(m.m[r][0], m.m[r][1], m.m[r][2]); }
    static D3DXVECTOR3 Unit(D3DXVECTOR3 v)
    {
        D3DXVec3Normalize(&v, &v);
        return v;
    }

    Camera camera{"cam"};
};

// The node stands at (1,1,0). The first camera is offset by (0,10,4); dropping the height leaves
// (0,10), so Y becomes (0,1,0). The second is offset by (-10,0,4), so Y becomes (-1,0,0). The
// local matrix is not touched in between: the camera's move alone has to turn the node.
TEST_F(Billboards, AxisLockedTurnsAboutZTowardsCamera)
{
    ScenePack::ObjectProperties p = scene_test::KeyedProperties("bb_Tree", {0});
    scenepack::SetMatrix(p.mutable_matrixframe(0)->mutable_matrix(), scenepack::Translation(1, 1, 0));
    Object node(p);
    node.SetBillboard();
    PlaceCamera(D3DXVECTOR3(1, 11, 4), D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(0, 0, 1));
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    node.UpdateWorldMatrix(&identity);
    const D3DXVECTOR3 y = Unit(Row(node.GetWorldMatrix(), 1));
    EXPECT_NEAR(y.x, 0, 1e-5);
    EXPECT_NEAR(y.y, 1, 1e-5);  // towards the camera in the XY plane
    EXPECT_NEAR(y.z, 0, 1e-5);
    const D3DXVECTOR3 z = Row(node.GetWorldMatrix(), 2);
    EXPECT_NEAR(z.z, 1, 1e-5);  // the Z axis stays
    EXPECT_NEAR(node.GetWorldPosition()->x, 1, 1e-5);

    PlaceCamera(D3DXVECTOR3(-9, 1, 4), D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(0, 0, 1));
    node.UpdateWorldMatrix(&identity);
    const D3DXVECTOR3 y2 = Unit(Row(node.GetWorldMatrix(), 1));
    EXPECT_NEAR(y2.x, -1, 1e-5);
    EXPECT_NEAR(y2.y, 0, 1e-5);
}

// The camera is exactly above the node, offset (0,0,10), so there is no direction left in the XY
// plane and an axis-locked billboard could not face it. The Y row must come out as (0,0,2):
// direction from the camera, length from the local scale of 2.
TEST_F(Billboards, FreeBillboardPointsYAtCameraKeepingScale)
{
    Object node("bb2_Flare");
    node.SetBillboard();
    node.ClearBillboardAxisLock();
    D3DXMatrixScaling(&node.GetLocalMatrix(), 2, 2, 2);
    node.GetLocalMatrix()._41 = 3;
    PlaceCamera(D3DXVECTOR3(3, 0, 10), D3DXVECTOR3(3, 0, 0), D3DXVECTOR3(0, 1, 0));
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    node.UpdateWorldMatrix(&identity);
    const D3DXVECTOR3 y = Row(node.GetWorldMatrix(), 1);
    EXPECT_NEAR(D3DXVec3Length(&y), 2, 1e-4);
    const D3DXVECTOR3 dir = Unit(y);
    EXPECT_NEAR(dir.z, 1, 1e-5);  // straight up at the camera
    EXPECT_NEAR(node.GetWorldPosition()->x, 3, 1e-5);
}

TEST_F(Billboards, ScreenUpYPointsAgainstCameraUp)
{
    // Both billboard flags are set by construction from this record; unlike the other two kinds,
    // no SetBillboard call is made. The eye and the target then stay the same in both placements,
    // so only the camera's up vector can account for the different results.
    ScenePack::ObjectProperties p = scene_test::KeyedProperties("bb3Sun", {0});
    Object node(p);
    EXPECT_TRUE(node.IsBillboard());
    EXPECT_TRUE(node.IsScreenUpBillboard());
    // Looking straight down with world +Y as the screen's up.
    PlaceCamera(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    node.UpdateWorldMatrix(&identity);
    const D3DXVECTOR3 y = Unit(Row(node.GetWorldMatrix(), 1));
    EXPECT_NEAR(y.x, 0, 1e-5);
    EXPECT_NEAR(y.y, -1, 1e-5);
    // Screen up along world +X: Y turns to -X.
    PlaceCamera(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
    node.UpdateWorldMatrix(&identity);
    const D3DXVECTOR3 y2 = Unit(Row(node.GetWorldMatrix(), 1));
    EXPECT_NEAR(y2.x, -1, 1e-5);
    EXPECT_NEAR(y2.y, 0, 1e-5);
}

// Without a camera a billboard falls back to the ordinary product, local first and parent second.
// The comparison has no tolerance, so the update has to do the very same multiplication.
TEST_F(Billboards, WithoutCameraWorldIsLocalTimesParent)
{
    Object node("bb_X");
    node.SetBillboard();
    D3DXMatrixRotationZ(&node.GetLocalMatrix(), 0.7f);
    Object::BillboardCamera = nullptr;
    D3DXMATRIXA16 parent = Translation(0, 4, 0);
    node.UpdateWorldMatrix(&parent);
    const D3DXMATRIX expected = node.GetLocalMatrix() * parent;
    EXPECT_TRUE(node.GetWorldMatrix() == expected);
}

// The perspective record takes field of view, aspect, near and far; the orthographic one takes
// width, height, near and far. Each value has to come back from its own getter.
TEST(SceneCamera, ProjectionParameters)
{
    ScenePack::Scene pack;
    scenepack::AddCamera(&pack, "persp", scenepack::PerspectiveFov(1.0f, 2.0f, 1, 100));
    scenepack::AddCamera(&pack, "ortho", scenepack::Orthographic(40, 20, 2, 50));
    scenepack::Finish(&pack);
    Camera persp(pack.camera(0)), ortho(pack.camera(1));
    EXPECT_NEAR(persp.GetFov(), 1.0f, 1e-5);
    EXPECT_NEAR(persp.GetAspect(), 2.0f, 1e-5);
    EXPECT_NEAR(persp.GetNearPlane(), 1, 1e-3);
    EXPECT_NEAR(persp.GetFarPlane(), 100, 1e-2);
    EXPECT_FALSE(persp.IsOrthographic());
    EXPECT_TRUE(ortho.IsOrthographic());
    EXPECT_NEAR(ortho.GetOrthoWidth(), 40, 1e-4);
    EXPECT_NEAR(ortho.GetOrthoHeight(), 20, 1e-4);
    EXPECT_NEAR(ortho.GetNearPlane(), 2, 1e-4);
    EXPECT_NEAR(ortho.GetFarPlane(), 50, 1e-3);
    EXPECT_EQ(persp.GetType(), 2);
}

}  // namespace

// Each change made between two updates must reach the node it touches even
// though the tree had settled: the result equals a fresh tree's first update.
TEST_F(ObjectTree, ChangesBetweenUpdatesReachSettledNodes)
{
    // Two branches, root-a-b-c and root-d, where d serves as the new parent when c is moved. Each
    // local matrix on the long branch shifts along its own axis, so a wrong world shows which
    // ancestor was missed: c starts at (1,2,3).
    struct Tree {
        Object root{"SceneRoot"}, a{"a"}, b{"b"}, c{"c"}, d{"d"};
        Tree()
        {
            root.AddChild(&a);
            a.AddChild(&b);
            b.AddChild(&c);
            root.AddChild(&d);
            a.GetLocalMatrix() = Translation(1, 0, 0);
            b.GetLocalMatrix() = Translation(0, 2, 0);
            c.GetLocalMatrix() = Translation(0, 0, 3);
            d.GetLocalMatrix() = Translation(4, 0, 0);
        }
    };
    CountingModifier modifier;
    struct Case {
        const char* what;
        std::function<void(Tree&)> change;
    };
    // Changes high in the tree have to reach the nodes below. With a's _42 set to 7, a is at
    // (1,7,0), b at (1,9,0) and c at (1,9,3). With c moved under d, it ends at (4,0,3) although
    // its local matrix never changed.
    const Case cases[] = {
        {"parent's local written", [](Tree& t) { t.a.GetLocalMatrix()._42 = 7; }},
        {"deep local written", [](Tree& t) { t.c.GetLocalMatrix()._41 = -2; }},
        {"local position set", [](Tree& t) { t.b.SetLocalPosition(5, 5, 5); }},
        {"root world written", [](Tree& t) { t.root.GetWorldMatrix() = Translation(0, 0, 9); }},
        {"child moved to another parent", [](Tree& t) { t.d.AddChild(&t.c); }},
        {"child removed and added back", [](Tree& t) { t.b.RemoveChild(&t.c); t.b.AddChild(&t.c); }},
        {"node assigned another state", [](Tree& t) {
             Object other(t.b);  // the same children, another local matrix
             other.GetLocalMatrix() = Translation(9, 0, 0);
             t.b = other;
         }},
    };
    for (const Case& c : cases) {
        Tree settled;
        // The first update computes the worlds and the second finds nothing changed, so anything
        // the nodes remember between updates is in place before the change is made.
        settled.root.Update();
        settled.root.Update();
        c.change(settled);
        settled.root.Update();
        // The reference gets the same change before its first update, so no earlier result can
        // hide a missed one. Both trees must then agree exactly.
        Tree fresh;
        c.change(fresh);
        fresh.root.Update();
        const Object* nodes[][2] = {{&settled.a, &fresh.a}, {&settled.b, &fresh.b}, {&settled.c, &fresh.c},
                                    {&settled.d, &fresh.d}};
        for (const auto& pair : nodes)
            EXPECT_TRUE(pair[0]->GetWorldMatrix() == pair[1]->GetWorldMatrix())
                << c.what << ": node " << pair[0]->GetName();
    }
    // A modifier added to a settled node runs at the next update.
    Tree t;
    t.root.Update();
    t.root.Update();
    t.c.AddModifier(&modifier);
    t.root.Update();
    EXPECT_EQ(modifier.applied, 1);
    t.c.RemoveModifier(&modifier);
}

namespace {

// Shifts the world it is given, as the noise modifiers do, and counts runs.
class ShiftingModifier : public ObjectModifier {
public:
    // The shift is applied on top of the world as it stands. If it ran twice without the world
    // being recomputed in between, the node would end 2 along Z instead of 1, so a stacked run
    // shows up in the matrix as well as in the counter.
    void Apply(Object* object) override
    {
        ++applied;
        object->SetWorldMatrix(object->GetWorldMatrix() * Translation(0, 0, 1));
    }
    std::string GetTypeName() const override { return "Shifting"; }
    int applied = 0;
};

using SecondUpdate = Billboards;

}  // namespace

// A second update in the same frame may keep what the first one gave a node,
// but never a result that a full second update would change: after any change
// made between the two, the worlds equal those of a tree updated twice.
TEST_F(SecondUpdate, RevisitEndsAsAFullUpdate)
{
    // Each reason a node may need work on a second pass occurs once: a running animation, a
    // modifier, a billboard. The keyed but idle e and the unattached modifier "added" are held
    // ready for the cases that start them.
    struct Tree {
        Object root{"SceneRoot"}, a{scene_test::KeyedProperties("a", {0, 33, 66, 100})}, b{"b"}, c{"c"}, d{"d"},
            e{scene_test::KeyedProperties("e", {0, 33, 66, 100})};
        ShiftingModifier shift, added;
        Tree()
        {
            root.AddChild(&a);  // animated
            a.AddChild(&b);     // shifted by a modifier
            b.AddChild(&c);     // a billboard
            root.AddChild(&d);
            d.AddChild(&e);     // keyed, not playing
            a.StartMatrixAnimation(0, 100, 0, 1, -1, false, false);
            b.GetLocalMatrix() = Translation(0, 2, 0);
            b.AddModifier(&shift);
            c.GetLocalMatrix() = Translation(0, 0, 3);
            c.SetBillboard();
            d.GetLocalMatrix() = Translation(4, 0, 0);
        }
    };
    struct Case {
        const char* what;
        std::function<void(Tree&)> change;
    };
    // Each change falls between the first update and the second pass. The camera case captures the
    // fixture because it alters no node at all: the billboard has to notice that the camera moved.
    const Case cases[] = {
        {"nothing", [](Tree&) {}},
        {"modified node's local written", [](Tree& t) { t.b.GetLocalMatrix()._42 = 7; }},
        {"billboard's local written", [](Tree& t) { t.c.GetLocalMatrix()._41 = -2; }},
        {"local position set", [](Tree& t) { t.d.SetLocalPosition(5, 5, 5); }},
        {"root world written", [](Tree& t) { t.root.GetWorldMatrix() = Translation(0, 0, 9); }},
        {"camera moved", [this](Tree&) {
             PlaceCamera(D3DXVECTOR3(-30, 10, 5), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1));
         }},
        {"animation started", [](Tree& t) { t.e.StartMatrixAnimation(0, 100, 0, 1, -1, false, false); }},
        {"modifier added", [](Tree& t) { t.e.AddModifierDeferred(&t.added); }},
        {"child moved to another parent", [](Tree& t) { t.d.AddChild(&t.c); }},
    };
    for (const Case& c : cases) {
        // Index 0 is updated and then revisited, index 1 is updated twice. The trees are built in
        // place because their nodes are linked by address, and a copied tree would point into the
        // old one.
        Tree trees[2];
        for (int full = 0; full < 2; ++full) {
            Tree& t = trees[full];
            // The clock and the camera are set again for each tree. The "camera moved" case leaves
            // the camera elsewhere, and the second tree would otherwise start from a different
            // view than the first.
            SetClock(0.05f);
            PlaceCamera(D3DXVECTOR3(20, -10, 5), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1));
            t.root.Update();
            c.change(t);
            if (full)
                t.root.Update();
            else
                t.root.Revisit();
        }
        const Object* nodes[][2] = {{&trees[0].a, &trees[1].a}, {&trees[0].b, &trees[1].b},
                                    {&trees[0].c, &trees[1].c}, {&trees[0].d, &trees[1].d},
                                    {&trees[0].e, &trees[1].e}};
        for (const auto& pair : nodes)
            EXPECT_TRUE(pair[0]->GetWorldMatrix() == pair[1]->GetWorldMatrix())
                << c.what << ": node " << pair[0]->GetName();
        // Equal worlds alone would not show whether the revisit saved anything, as a full update
        // also ends with b shifted by 1. The count does: one run from the update, none from the
        // revisit. The other cases may rightly run it again.
        if (std::string(c.what) == "nothing") {
            EXPECT_EQ(trees[0].shift.applied, 1) << "an unchanged node's modifier ran again";
        }
    }
}
