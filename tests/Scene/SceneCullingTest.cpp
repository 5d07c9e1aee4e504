// Occluders hiding boxes from either side, the octree's cells and culling,
// nodes leaving the octree, and the vertex animation's frames, loops and
// callbacks.
#include "MeshFixture.h"
#include "Scene/OcclusionCuller.h"
#include "Scene/Octree.h"

using namespace mesh_test;

namespace {

// Six planes that accept everything.
std::vector<D3DXPLANE> OpenFrustum()
{
    return std::vector<D3DXPLANE>(6, D3DXPLANE(0, 0, 0, 1));
}

D3DXMATRIX Translate(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

class CullingTest : public MeshTest {};

TEST_F(CullingTest, OccluderHidesWhatLiesBehindItFromBothSides)
{
    // The occluder: a 4 x 4 quad in the plane z = 0; cameras look along z.
    std::vector<Vertex32> quad = {{{-2, -2, 0}, {0, 0, 1}, {0, 0}}, {{2, -2, 0}, {0, 0, 1}, {1, 0}},
                                  {{2, 2, 0}, {0, 0, 1}, {1, 1}},   {{-2, 2, 0}, {0, 0, 1}, {0, 1}}};
    GeomObject* occluder = Node("WallOccluder", {Record(quad, {0, 1, 2, 0, 2, 3})});
    GeomObject* box = Node("Crate", {Grid(1)});  // unit square at z = 0, x and y in [0, 1]
    COcclusionCuller culler;
    EXPECT_FALSE(culler.IsEnabled());
    culler.AddOccluder(occluder);
    EXPECT_TRUE(culler.IsEnabled());
    box->GetMesh(0)->SetOcclusionCuller(&culler);
    const auto planes = OpenFrustum();

    struct Case {
        float cameraZ;
        D3DXMATRIX boxWorld;
        bool hidden;
    };
    const Case cases[] = {
        {-10, Translate(-0.5f, -0.5f, 3), true},    // camera in front, box behind
        {10, Translate(-0.5f, -0.5f, -4), true},    // the other side
        {-10, Translate(5, -0.5f, 3), false},       // beside the quad
        {10, Translate(2.3f, -0.5f, -4), false},    // pokes out of the shadow at the edge
        {-10, Translate(-0.5f, -0.5f, -5), false},  // between camera and occluder
    };
    for (const Case& c : cases) {
        culler.Update(D3DXVECTOR3(0, 0, c.cameraZ), planes.data());
        ASSERT_EQ(culler.GetActiveOccluders().size(), 1u);
        EXPECT_EQ(box->GetMesh(0)->IsOccluded(c.boxWorld), c.hidden) << c.cameraZ << " " << c.boxWorld._41;
    }
    box->DisableOcclusionTest();
    culler.Update(D3DXVECTOR3(0, 0, -10), planes.data());
    EXPECT_FALSE(box->GetMesh(0)->IsOccluded(Translate(-0.5f, -0.5f, 3)));

    // Off screen: every corner behind one frustum plane.
    std::vector<D3DXPLANE> away = planes;
    away[2] = D3DXPLANE(0, 0, 1, -100);
    culler.Update(D3DXVECTOR3(0, 0, -10), away.data());
    EXPECT_TRUE(culler.GetActiveOccluders().empty());
}

TEST_F(CullingTest, OctreeCellsHoldWhatFitsAndCullOutsideTheFrustum)
{
    // Four unit squares in the four quadrants of [0, 4] x [0, 4] and one
    // across the middle.
    struct Place {
        const char* name;
        float x, y;
    };
    const Place places[] = {{"A", 0, 0}, {"B", 3, 0}, {"C", 0, 3}, {"D", 3, 3}, {"Mid", 1.5f, 1.5f}};
    Object root("Scene Root");
    std::vector<Object*> objects;
    for (const Place& p : places) {
        GeomObject* n = Node(p.name, {Grid(1)});
        n->GetWorldMatrix() = Translate(p.x, p.y, 0);
        root.AddChild(n);
        objects.push_back(n);
    }
    auto* octree = new COctreeManager;
    octree->Rebuild(objects, &root, 2, 1);
    ASSERT_EQ(octree->GetStaticObjects().size(), 5u);
    const COctreeNode* top = octree->GetRoot();
    EXPECT_EQ(top->GetObjects().size(), 5u);
    ASSERT_EQ(top->GetChildren().size(), 4u);
    for (const COctreeNode* cell : top->GetChildren())
        EXPECT_EQ(cell->GetObjects().size(), 1u) << "the middle square lies in no quadrant";

    // Frustum: x < 2 only (left half).
    std::vector<D3DXPLANE> planes = OpenFrustum();
    planes[0] = D3DXPLANE(-1, 0, 0, 2);
    octree->Cull(planes.data());
    EXPECT_FALSE(static_cast<GeomObject*>(objects[0])->IsCulled());
    EXPECT_TRUE(static_cast<GeomObject*>(objects[1])->IsCulled());
    EXPECT_FALSE(static_cast<GeomObject*>(objects[2])->IsCulled());
    EXPECT_TRUE(static_cast<GeomObject*>(objects[3])->IsCulled());
    EXPECT_FALSE(static_cast<GeomObject*>(objects[4])->IsCulled()) << "straddling the boundary stays drawn";
    EXPECT_EQ(octree->GetCulledCount(), 2);

    // A node that moves leaves the tree; one that is destroyed does too.
    objects[1]->OnTransformChanged();
    EXPECT_FALSE(static_cast<GeomObject*>(objects[1])->IsCulled());
    EXPECT_EQ(octree->GetStaticObjects().size(), 4u);
    EXPECT_EQ(octree->GetCulledCount(), 1);
    root.RemoveChild(objects[3]);
    nodes.erase(std::find(nodes.begin(), nodes.end(), objects[3]));
    delete objects[3];
    EXPECT_EQ(octree->GetStaticObjects().size(), 3u);
    size_t inCells = 0;
    for (const COctreeNode* cell : top->GetChildren())
        inCells += cell->GetObjects().size();
    EXPECT_EQ(inCells, 2u);
    octree->Cull(planes.data());  // would read the freed node if it were still held

    octree->SetEnabled(false);
    EXPECT_EQ(octree->GetCulledCount(), 0);
    delete octree;
    EXPECT_EQ(static_cast<GeomObject*>(objects[0])->GetOctree(), nullptr);
    for (Object* o : root.GetChildren())
        o->SetParent(nullptr);
}

TEST_F(CullingTest, OctreeModesDepthAndExclusions)
{
    std::vector<Object*> objects;
    for (int i = 0; i < 8; ++i) {
        GeomObject* n = Node("Cell" + std::to_string(i), {Grid(1)});
        // One unit square in each octant of [0, 4]^3 (the square is flat in z).
        D3DXMatrixTranslation(&n->GetWorldMatrix(), (i & 1) ? 3.f : 0.f, (i & 2) ? 3.f : 0.f, (i & 4) ? 3.f : 0.f);
        objects.push_back(n);
    }
    {
        COctreeManager never;  // never built: culling does nothing
        never.Cull(OpenFrustum().data());
        EXPECT_EQ(never.GetCulledCount(), 0);
    }
    struct Case {
        int mode, depth;
        size_t children, perChild;
    };
    for (const Case& c : {Case{1, 1, 8, 1}, Case{2, 1, 4, 2}, Case{1, 0, 0, 0}, Case{3, 2, 0, 0}}) {
        COctreeManager octree;
        octree.AddExcludedStaticObject(static_cast<GeomObject*>(objects[7]));
        octree.Rebuild(objects, nullptr, c.mode, c.depth);
        EXPECT_EQ(octree.GetStaticObjects().size(), 7u) << "the excluded node is not static";
        ASSERT_EQ(octree.GetRoot()->GetChildren().size(), c.children) << c.mode << "/" << c.depth;
        size_t total = 0;
        for (const COctreeNode* cell : octree.GetRoot()->GetChildren()) {
            EXPECT_LE(cell->GetObjects().size(), c.perChild);
            total += cell->GetObjects().size();
        }
        EXPECT_EQ(total, c.children ? 7u : 0u);
        // Nothing visible: every static node culled, then all back on.
        std::vector<D3DXPLANE> none = OpenFrustum();
        none[0] = D3DXPLANE(0, 0, 1, -100);
        octree.Cull(none.data());
        EXPECT_EQ(octree.GetCulledCount(), 7);
        octree.Cull(OpenFrustum().data());
        EXPECT_EQ(octree.GetCulledCount(), 0);
        for (Object* o : objects)
            o->SetStatic(false);
    }
}

class VertexAnimationTest : public MeshTest {
protected:
    void SetUp() override
    {
        MeshTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
    }
    static void At(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

TEST_F(VertexAnimationTest, FramesLoopsAndCallbacks)
{
    // Frame b lies at z = b.
    std::vector<std::vector<ScenePack::Mesh>> frames;
    for (int b = 0; b < 4; ++b) {
        std::vector<Vertex32> v = {{{0, 0, float(b)}, {0, 0, 1}, {0, 0}}, {{1, 0, float(b)}, {0, 0, 1}, {1, 0}},
                                   {{0, 1, float(b)}, {0, 0, 1}, {0, 1}}};
        frames.push_back({Record(v, {0, 1, 2})});
    }
    GeomObject* node = NodeFrames("Flag", frames, {0, 1000, 2000, 3000});
    ASSERT_EQ(node->GetMeshFrameKeyCount(), 4u);
    EXPECT_EQ(node->GetMeshAnimationEndTime(), 3000u);

    node->StartMeshAnimation(2000, 1000, 0, 1, -1, false);
    node->StartMeshAnimation(1000, 1000, 0, 1, -1, false);
    EXPECT_FALSE(node->IsMeshAnimationPlaying());

    node->StartMeshAnimation(0, 3000, 0, 1, -1, false);
    ASSERT_TRUE(node->IsMeshAnimationPlaying());
    struct Case {
        float at;
        int index;
        float blend;
    };
    for (const Case& c : {Case{1.5f, 1, 0.5f}, Case{0.25f, 0, 0.25f}, Case{2.999f, 2, 0.999f}, Case{4.5f, 1, 0.5f}}) {
        At(c.at);
        int index = -1;
        float blend = -1;
        node->GetMeshAnimation().GetFrames(index, &blend, nullptr);
        EXPECT_EQ(index, c.index) << c.at;
        EXPECT_NEAR(blend, c.blend, 1e-3) << c.at;
    }
    // The vertices follow.
    At(1.5f);
    node->PreUpdate();
    const BYTE* vb = node->GetMesh(0)->GetVertexBuffer()->Lock(false);
    EXPECT_NEAR(PositionOf(std::vector<BYTE>(vb, vb + 32), 32, 0).z, 1.5f, 1e-4);

    // Two loops of one second: stopped at 2 s, showing start or end.
    for (bool rewind : {true, false}) {
        At(0);
        node->StartMeshAnimation(1000, 2000, 0, 1, 2, rewind);
        At(2.0f);
        float time = -1;
        int index = 0;
        node->GetMeshAnimation().GetFrames(index, nullptr, &time);
        EXPECT_FALSE(node->IsMeshAnimationPlaying());
        EXPECT_EQ(time, rewind ? 1.0f : 2.0f);
    }

    // Callbacks: passed while moving forward, and on the wrap of a loop.
    std::vector<float> fired;
    node->AddMeshAnimationCallback(0.5f, [&](int user, GeomObject*, float) { fired.push_back(float(user)); }, 5);
    node->AddMeshAnimationCallback(0.95f, [&](int user, GeomObject*, float) { fired.push_back(float(user)); }, 9);
    At(0);
    node->StartMeshAnimation(0, 1000, 0, 1, -1, false);
    for (float t : {0.4f, 0.6f, 0.9f}) {
        At(t);
        node->PreUpdate();
    }
    EXPECT_EQ(fired, std::vector<float>{5});
    At(1.1f);  // wraps from 0.9 to 0.1
    node->PreUpdate();
    EXPECT_EQ(fired, (std::vector<float>{5, 9}));
}

TEST_F(VertexAnimationTest, OneFrameIgnoresStartAndStaticNodesLeaveTheOctree)
{
    GeomObject* still = Node("Still", {Grid(1)});
    still->StartMeshAnimation(0, 1000, 0, 1, -1, false);
    EXPECT_FALSE(still->IsMeshAnimationPlaying());

    GeomObject* moving = Node("Moving", {Grid(1)}, {0, 1000});
    COctreeManager octree;
    octree.Rebuild({moving}, nullptr, 1, 0);
    ASSERT_EQ(octree.GetStaticObjects().size(), 1u);
    moving->StartMeshAnimation(0, 1000, 0, 1, -1, false);
    EXPECT_TRUE(octree.GetStaticObjects().empty());
    EXPECT_FALSE(moving->IsStatic());
    EXPECT_TRUE(moving->GetMesh(0)->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
}

}  // namespace
