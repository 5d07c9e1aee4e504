// Ray picking (the triangle test, the collision tree against every triangle
// on the test scene's meshes), geometry-node queries (bounds, picks, screen
// rectangles, frustum test), mesh data copies and triangle sorting.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "Graphics/DebugInfo.h"
#include "MeshFixture.h"
#include "ScenePackWriter.h"
#include "Scene/CollisionNode.h"

namespace {

using namespace mesh_test;

// The triangle is the half of the unit square with x + y <= 1 in the plane z = 0, and the tested
// function works on the whole line, not on the half ahead of the origin. In "slanted" the line
// from (0, 0, 2) along (0.1, 0.2, -1) meets z = 0 at parameter 2, so the hit is (0.2, 0.4, 0). In
// "pointing away" the parameter is -1 and still counts. Callers that want hits ahead of the origin
// have to check the sign themselves.
TEST(RayTriangle, CasesOfTheLineTest)
{
    const D3DXVECTOR3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    struct Case {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        D3DXVECTOR3 at;
    };
    const Case cases[] = {
        {"straight down", {0.25f, 0.25f, 1}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
        {"pointing away still hits the line", {0.25f, 0.25f, 1}, {0, 0, 1}, true, {0.25f, 0.25f, 0}},
        {"slanted", {0, 0, 2}, {0.1f, 0.2f, -1}, true, {0.2f, 0.4f, 0}},
        {"parallel to the plane", {0.25f, 0.25f, 1}, {1, 0, 0}, false, {}},
        {"parallel inside the plane", {-1, 0.25f, 0}, {1, 0, 0}, false, {}},
        {"on the long edge, u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, true, {0.5f, 0.5f, 0}},
        {"beyond the long edge", {0.6f, 0.6f, 1}, {0, 0, -1}, false, {}},
        {"left of the triangle", {-0.1f, 0.5f, 1}, {0, 0, -1}, false, {}},
        {"below the triangle", {0.5f, -0.1f, 1}, {0, 0, -1}, false, {}},
    };
    for (const Case& c : cases) {
        // The start value lies far from the expected points, so a function that returns true
        // without writing the hit fails the comparisons below. After a miss the contents of hit
        // are left unchecked.
        D3DXVECTOR3 hit(-9, -9, -9);
        EXPECT_EQ(IntersectRayTriangle(&hit, p0, p1, p2, c.origin, c.direction), c.hit) << c.what;
        if (c.hit) {
            EXPECT_NEAR(hit.x, c.at.x, 1e-6f) << c.what;
            EXPECT_NEAR(hit.y, c.at.y, 1e-6f) << c.what;
            EXPECT_NEAR(hit.z, c.at.z, 1e-6f) << c.what;
        }
    }
}

class MeshQueriesTest : public MeshTest {
protected:
    void ReleaseTestObjects() override
    {
        // The base class releases its objects first, while the debug singleton still exists.
        // Deleting the singleton per test keeps lines and texts queued by one test from being
        // counted in another. The camera is not touched here and goes with the fixture object.
        MeshTest::ReleaseTestObjects();
        DeleteDebugInfo();
    }
    // A quad of edge 2 centred on (0, 0, z), facing up.
    static ScenePack::Mesh QuadAt(float z)
    {
        const std::vector<Vertex32> v = {{{-1, -1, z}, {0, 0, 1}, {0, 0}},
                                         {{1, -1, z}, {0, 0, 1}, {1, 0}},
                                         {{1, 1, z}, {0, 0, 1}, {1, 1}},
                                         {{-1, 1, z}, {0, 0, 1}, {0, 1}}};
        // The two triangles share the diagonal from corner 0 to corner 2. A point with x > y, such
        // as (0.5, 0.25), is therefore in the first triangle, which the test of the triangle
        // number relies on.
        return Record(v, {0, 1, 2, 0, 2, 3});
    }
    // A camera at (0, 0, height) looking straight down, applied.
    Camera* LookDown(float height)
    {
        // This replaces the camera of an earlier call, so a pointer returned before is no longer
        // valid.
        camera = std::make_unique<Camera>("Eye");
        // The aspect matches the 64 x 32 view. With the field of view of 1 radian, half the
        // visible height at depth d is d * tan 0.5 and half the width is twice that: about 5.46
        // and 10.93 at depth 10. The off-screen positions in the tests are chosen against these
        // figures.
        camera->SetAspect(2.0f);
        camera->SetFov(1.0f);
        camera->SetNearPlane(0.5f);
        camera->SetFarPlane(100);
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, 0, 0, height);
        camera->GetLocalMatrix() = m;
        camera->GetWorldMatrix() = m;
        camera->Apply(device);
        return camera.get();
    }
    std::unique_ptr<Camera> camera;
};

// Every triangle of the mesh hit by the line, in world space.
std::vector<D3DXVECTOR3> AllHits(const Mesh* mesh, const D3DXMATRIX& world, const D3DXVECTOR3& origin,
                                 const D3DXVECTOR3& direction)
{
    // This is the slow reference for the collision tree: it moves the corners into world space
    // instead of taking the line into mesh space, and it keeps hits on both sides of the origin,
    // in index order and not by distance.
    std::vector<D3DXVECTOR3> hits;
    const std::vector<BYTE>& v = mesh->GetVertexData();
    const std::vector<uint16_t>& idx = mesh->GetIndexData();
    // Writing the bound as k + 2 < size avoids the unsigned wrap that size - 2 would give for an
    // empty list, and it ignores a trailing incomplete triangle.
    for (size_t k = 0; k + 2 < idx.size(); k += 3) {
        D3DXVECTOR3 p[3];
        for (int c = 0; c < 3; ++c) {
            const D3DXVECTOR3 local = PositionOf(v, mesh->GetStride(), idx[k + c]);
            D3DXVec3TransformCoord(&p[c], &local, &world);
        }
        D3DXVECTOR3 at;
        if (IntersectRayTriangle(&at, p[0], p[1], p[2], origin, direction))
            hits.push_back(at);
    }
    return hits;
}

TEST_F(MeshQueriesTest, TheTreeHitsWhatEveryTriangleWouldOnTheTestScene)
{
    std::ifstream in(TARN_TEST_SCENE_DESCRIPTION);
    ASSERT_TRUE(in);
    // Only the meshes matter: the image lines would want the generated files.
    std::string text, line;
    while (std::getline(in, line))
        if (line.rfind("image ", 0) != 0)
            text += line + "\n";
    ScenePack::Scene pack;
    std::string error;
    ASSERT_TRUE(scenepack::ParseDescription(text, ".", &pack, &error)) << error;

    D3DXMATRIX rotated, moved, scaled, squashed, turn, shift;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.7f, -0.4f, 1.1f);
    D3DXMatrixTranslation(&shift, 12, -5, 3);
    rotated = turn;
    moved = turn * shift;
    D3DXMatrixScaling(&scaled, 2.5f, 2.5f, 2.5f);
    // Matrices apply from left to right to row vectors, so the scaling acts along the mesh's own
    // axes before the turn and the shift. The uneven case below uses the same order; there a
    // length changes with its direction, so no single factor could convert distances between mesh
    // and world space.
    scaled = scaled * turn * shift;
    D3DXMatrixScaling(&squashed, 1, 3, 0.4f);
    squashed = squashed * turn * shift;
    const std::pair<const char*, D3DXMATRIX> worlds[] = {
        {"rotated", rotated}, {"moved", moved}, {"scaled", scaled}, {"scaled unevenly", squashed}};

    // The fixed seed repeats the same sequence in each run, so the ray number in a failure message
    // can be found again.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int meshes = 0, rays = 0, treeHits = 0, disagreements = 0;
    for (const ScenePack::GeomObject& message : pack.geomobject()) {
        if (message.meshframe_size() == 0)
            continue;
        ScenePack::GeomObject single = message;
        // One frame is enough for the comparison. With 5 frames this removes 4 starting at index
        // 1, and with a single frame it removes none. The check for zero frames above must come
        // first, because the count would otherwise be -1.
        single.mutable_meshframe()->DeleteSubrange(1, single.meshframe_size() - 1);
        nodes.push_back(new GeomObject(single));
        for (unsigned m = 0; m < nodes.back()->GetNumMeshes(); ++m) {
            Mesh* mesh = nodes.back()->GetMesh(m);
            ++meshes;
            mesh->BuildCollisionTree();
            // IntersectRay also answers without a tree, by going through the triangles. If the
            // tree were empty, the comparison below could succeed without testing the tree at all.
            ASSERT_FALSE(mesh->GetCollisionTree().IsEmpty()) << message.object().name();
            for (const auto& [what, world] : worlds) {
                D3DXVECTOR3 low, high;
                mesh->ComputeMinCorner(&low, world);
                mesh->ComputeMaxCorner(&high, world);
                const D3DXVECTOR3 extent = high - low;
                // The allowed error grows with the box diagonal because float rounding grows with
                // the coordinates. A diagonal of 20 gives 1e-3 * 21 = 0.021.
                const float tolerance = 1e-3f * (1 + D3DXVec3Length(&extent));
                for (int r = 0; r < 60; ++r, ++rays) {
                    // A margin m widens the box by m on both sides of an axis: with an extent of 2
                    // and a margin of 3, the values run over 8 units from low - 3 to high + 3.
                    auto inBox = [&](float margin) {
                        return D3DXVECTOR3(low.x - margin + (extent.x + 2 * margin) * unit(random),
                                           low.y - margin + (extent.y + 2 * margin) * unit(random),
                                           low.z - margin + (extent.z + 2 * margin) * unit(random));
                    };
                    // The origin may lie up to a diagonal outside the box, but the target is
                    // inside it, so the line passes through the box and has a good chance of
                    // hitting. The direction is deliberately left unnormalised, so its length
                    // varies from ray to ray.
                    const D3DXVECTOR3 origin = inBox(D3DXVec3Length(&extent)), target = inBox(0);
                    const D3DXVECTOR3 direction = target - origin;
                    const std::vector<D3DXVECTOR3> all = AllHits(mesh, world, origin, direction);
                    D3DXVECTOR3 hit;
                    const bool found = mesh->IntersectRay(&hit, nullptr, origin, direction, world);
                    if (found != !all.empty()) {
                        ++disagreements;  // a line grazing an edge may fall either way
                        continue;
                    }
                    if (!found)
                        continue;
                    ++treeHits;
                    // The tree's hit has to match one of the crossed triangles, not the one
                    // nearest to the origin. A change that makes the tree return another valid
                    // crossing still passes here.
                    float nearest = FLT_MAX;
                    for (const D3DXVECTOR3& a : all) {
                        const D3DXVECTOR3 d = a - hit;
                        nearest = std::min(nearest, D3DXVec3Length(&d));
                    }
                    ASSERT_LT(nearest, tolerance) << message.object().name() << " " << what << ", ray " << r
                                                  << ": the tree's hit is on no triangle the line crosses";
                }
            }
        }
    }
    EXPECT_GT(meshes, 8);
    // The continue statements above still run the loop's ++rays, so rays counts the disagreements
    // and misses too. With at least 9 meshes, 4 worlds and 60 rays there are 2160 or more rays,
    // which demands over 540 hits and tolerates 21 disagreements.
    EXPECT_GT(treeHits, rays / 4) << "the rays must mostly hit";
    EXPECT_LE(disagreements, rays / 100) << "of " << rays << " rays";
}

TEST_F(MeshQueriesTest, WithoutATreeTheNearestHitAndItsTriangleAreFound)
{
    // Two stacked quads in one mesh: the later triangles are nearer the eye.
    ScenePack::Mesh low = QuadAt(0), high = QuadAt(2);
    std::vector<Vertex32> v(8);
    // The vertices of the upper quad land at 4 to 7, which is why the second half of the index
    // list starts at 4.
    std::memcpy(v.data(), low.vertices().data(), 4 * sizeof(Vertex32));
    std::memcpy(v.data() + 4, high.vertices().data(), 4 * sizeof(Vertex32));
    // The expected triangle number counts in the order of the index list written below, so
    // optimisation is switched off before the node builds its mesh.
    Mesh::SetOptimizeMeshes(false);
    Mesh* mesh = Node("Stack", {Record(v, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7})})->GetMesh(0);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 0, 0, 1);
    D3DXVECTOR3 hit;
    uint32_t triangle = 99;
    ASSERT_TRUE(mesh->IntersectRay(&hit, &triangle, D3DXVECTOR3(0.5f, 0.25f, 10), D3DXVECTOR3(0, 0, -1), world));
    // The world matrix lifts the quads from z = 0 and 2 to 1 and 3, so the hit nearest the eye at
    // z = 10 is at 3. It lies in the first triangle of the upper quad, number 2 in the list, so
    // stopping at the first hit, number 0 or 1, would fail.
    EXPECT_NEAR(hit.z, 3.0f, 1e-6f);
    EXPECT_EQ(triangle, 2u);
    EXPECT_FALSE(mesh->IntersectRay(&hit, &triangle, D3DXVECTOR3(5, 5, 10), D3DXVECTOR3(0, 0, -1), world));
}

TEST_F(MeshQueriesTest, TreeLeavesHoldOneTriangleOrSitAtTheDepthLimit)
{
    // A fine grid in one octant: the tree splits down to single triangles
    // or to depth 6.
    Mesh* mesh = Node("Grid", {Grid(6)})->GetMesh(0);
    mesh->BuildCollisionTree();
    int leaves = 0, deepest = 0;
    size_t stored = 0;
    // The walk visits the whole tree and checks that triangles are stored in leaves alone, that a
    // split gives exactly eight children and that the node size halves at each level. At depth 6 a
    // node is 1/64 of the root's size.
    std::function<void(const CollisionNode&, int)> walk = [&](const CollisionNode& node, int depth) {
        deepest = std::max(deepest, depth);
        if (node.GetChildren().empty()) {
            ++leaves;
            stored += node.GetTriangles().size();
            EXPECT_TRUE(node.GetTriangles().size() <= 1 || depth == 6)
                << node.GetTriangles().size() << " triangles at depth " << depth;
            return;
        }
        EXPECT_EQ(node.GetChildren().size(), 8u);
        EXPECT_TRUE(node.GetTriangles().empty());
        for (const CollisionNode& child : node.GetChildren()) {
            EXPECT_FLOAT_EQ(child.GetSize(), node.GetSize() / 2);
            walk(child, depth + 1);
        }
    };
    walk(mesh->GetCollisionTree(), 0);
    EXPECT_LE(deepest, 6);
    // The debug drawing: a white cube for every node that holds triangles.
    size_t holding = 0;
    std::function<void(const CollisionNode&)> count = [&](const CollisionNode& node) {
        holding += !node.GetTriangles().empty();
        for (const CollisionNode& child : node.GetChildren())
            count(child);
    };
    count(mesh->GetCollisionTree());
    CDebugInfo::Instance()->Clear();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    mesh->GetCollisionTree().DrawDebug(identity);
    // A cube has 12 edges, one line each. The queue is cleared beforehand so that the count comes
    // from this drawing alone.
    EXPECT_EQ(CDebugInfo::Instance()->GetLines().GetPrimitiveCount(), 12 * holding);
    // The sum may exceed the face count, which leaves room for a triangle held by several leaves.
    EXPECT_GE(stored, mesh->GetFaceCount()) << "every triangle is in some leaf";
    // A single split gives exactly 8 leaves and each further split adds 7, so this requires that
    // the tree went past its first level.
    EXPECT_GT(leaves, 8);
}

TEST_F(MeshQueriesTest, NodeRayTakesTheNearestMeshButThePixelPickTheFirst)
{
    GeomObject* node = Node("Two", {QuadAt(0), QuadAt(5)});
    LookDown(10);
    D3DXVECTOR3 hit;
    ASSERT_TRUE(node->IntersectRay(&hit, D3DXVECTOR3(0.2f, 0.1f, 10), D3DXVECTOR3(0, 0, -1)));
    EXPECT_NEAR(hit.z, 5.0f, 1e-5f) << "nearest";
    float distance = 0;
    // The eye is at z = 10, so the first quad is 10 away and the second 5. The ray query above
    // chooses 5, the pixel pick keeps 10 because the quad at z = 0 comes first in the node.
    ASSERT_TRUE(node->PickScreenPoint(32, 16, &distance));  // the middle of the 64 x 32 view
    EXPECT_NEAR(distance, 10.0f, 1e-3f) << "first mesh in order, not the nearest";
    EXPECT_FALSE(node->PickScreenPoint(0, 0, &distance)) << "the corner pixel sees past both quads";

    GeomObject* above = Node("Above", {QuadAt(20)});
    ASSERT_TRUE(above->PickScreenPoint(32, 16, &distance));
    // The quad at z = 20 is 10 units behind the eye, so the line through the pixel meets it at 10
    // - 20 = -10. A caller comparing picks by distance has to deal with negative values.
    EXPECT_NEAR(distance, -10.0f, 1e-3f) << "behind the eye counts negative";
}

TEST_F(MeshQueriesTest, BoundsOfNodesAndTheirGeometryChildren)
{
    GeomObject* empty = Node("Empty", {});
    D3DXVECTOR3 low, high;
    empty->GetWorldBoundsMin(&low, true);
    empty->GetWorldBoundsMax(&high, true);
    // The box of a node without meshes is inside out, so taking the minimum and maximum with
    // another box yields that other box unchanged.
    EXPECT_EQ(low, D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(high, D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));

    GeomObject* parent = Node("Parent", {QuadAt(0)});
    GeomObject* child = Node("Child", {QuadAt(0)});
    parent->AddChild(child);
    // The child's world matrix is written directly and used as it stands. Its corners then run
    // from (9, -1, 3) to (11, 1, 3), which raises the joint maximum but leaves the minimum to the
    // parent.
    D3DXMatrixTranslation(&child->GetWorldMatrix(), 10, 0, 3);
    parent->GetWorldBoundsMax(&high, false);
    EXPECT_EQ(high, D3DXVECTOR3(1, 1, 0));
    parent->GetWorldBoundsMax(&high, true);
    EXPECT_EQ(high, D3DXVECTOR3(11, 1, 3));
    parent->GetWorldBoundsMin(&low, true);
    EXPECT_EQ(low, D3DXVECTOR3(-1, -1, 0));
    // The size leaves the child out; with it the result would be (12, 2, 3).
    EXPECT_EQ(parent->GetSize(), D3DXVECTOR3(2, 2, 0));
}

TEST_F(MeshQueriesTest, ScreenRectangles)
{
    LookDown(10);
    struct Case {
        const char* what;
        D3DXVECTOR3 at;
        float minX, minY, maxX, maxY;  // NAN: not checked
    };
    // Viewport 64 x 32; aspect 2, so x and y scale alike: the quad of edge 2
    // at depth 10 spans 2 / (2 * 10 * tan 0.5) of the height.
    const float half = 16.0f / (10 * std::tan(0.5f));
    const Case cases[] = {
        {"in the middle", {0, 0, 0}, 32 - half, 16 - half, 32 + half, 16 + half},
        {"behind the camera", {0, 0, 30}, FLT_MAX, FLT_MAX, FLT_MIN, FLT_MIN},
        {"across the left edge", {-10.9f, 0, 0}, 0, 16 - half, NAN, 16 + half},
    };
    for (const Case& c : cases) {
        GeomObject* node = Node(c.what, {QuadAt(0)});
        D3DXMatrixTranslation(&node->GetWorldMatrix(), c.at.x, c.at.y, c.at.z);
        float minX, minY, maxX, maxY;
        node->GetScreenRect(*camera, minX, minY, maxX, maxY);
        const float got[4] = {minX, minY, maxX, maxY}, want[4] = {c.minX, c.minY, c.maxX, c.maxY};
        for (int i = 0; i < 4; ++i) {
            // NAN compares false with everything, so the unchecked value has to be skipped before
            // the comparison.
            if (std::isnan(want[i]))
                continue;
            EXPECT_NEAR(got[i], want[i], 1e-3f * (1 + std::fabs(want[i]))) << c.what << ", value " << i;
        }
    }
}

TEST_F(MeshQueriesTest, FrustumTestSetsTheWorldAndAsksEveryMesh)
{
    LookDown(10);
    GeomObject* node = Node("Q", {QuadAt(0)});
    D3DXMatrixTranslation(&node->GetWorldMatrix(), 0, 0, 1);
    EXPECT_TRUE(node->IsInFrustum());
    const D3DMATRIX* world = rsm->GetTransformPtr(D3DTS_WORLD);
    // The test changed the node's matrix alone, so the z translation found in the state cache
    // shows that IsInFrustum put it there. The mesh test depends on that step coming first.
    EXPECT_EQ(world->_43, 1.0f);
    D3DXMatrixTranslation(&node->GetWorldMatrix(), 500, 0, 0);
    EXPECT_FALSE(node->IsInFrustum());
}

TEST_F(MeshQueriesTest, VertexCopiesConvertAndStopAtTheTarget)
{
    // Three vertices of XYZ | NORMAL | TEX2 (40 bytes).
    struct V40 {
        float p[3], n[3], uv0[2], uv1[2];
    };
    const std::vector<V40> v = {{{1, 2, 3}, {0, 0, 1}, {0.1f, 0.2f}, {0.3f, 0.4f}},
                                {{4, 5, 6}, {0, 1, 0}, {0.5f, 0.6f}, {0.7f, 0.8f}},
                                {{7, 8, 9}, {1, 0, 0}, {0.9f, 1.0f}, {1.1f, 1.2f}}};
    ScenePack::Mesh record;
    record.set_vertexformat(0x212);
    record.set_numvertices(3);
    record.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(V40)));
    record.set_numindices(3);
    const uint16_t idx[3] = {0, 1, 2};
    record.set_indices(std::string(reinterpret_cast<const char*>(idx), 6));
    Mesh::SetOptimizeMeshes(false);
    const Mesh* mesh = Node("Copy", {record})->GetMesh(0);

    // The own format: raw bytes, cut at the length given.
    std::vector<BYTE> raw(200, 0xEE);
    // Format 0 asks for the mesh's own layout. The 50 bytes hold one whole vertex and 10 bytes of
    // the next, so a raw copy may end in the middle of a float.
    mesh->CopyVertices(raw.data(), 50, 0);
    EXPECT_EQ(std::memcmp(raw.data(), v.data(), 50), 0);
    EXPECT_EQ(raw[50], 0xEE);

    // XYZ | TEX1: positions and set 0 only.
    struct V20 {
        float p[3], uv[2];
    };
    std::vector<V20> out(3);
    // The normal and the second coordinate set are dropped, so the first set moves from byte 24 of
    // the source vertex to byte 12 of the target.
    mesh->CopyVertices(out.data(), 3 * sizeof(V20), D3DFVF_XYZ | D3DFVF_TEX1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(out[i].p, v[i].p, 12), 0) << i;
        EXPECT_EQ(std::memcmp(out[i].uv, v[i].uv0, 8), 0) << i;
    }
    // Room for one and a half vertices: one is written, nothing beyond the room.
    std::vector<BYTE> small(100, 0xEE);
    // A converted vertex takes 20 bytes, so 30 bytes hold one. Bytes 20 to 29 are set to zero
    // rather than filled with part of the next vertex, unlike the raw copy above.
    mesh->CopyVertices(small.data(), 30, D3DFVF_XYZ | D3DFVF_TEX1);
    EXPECT_EQ(std::memcmp(small.data(), v[0].p, 12), 0);
    EXPECT_EQ(small[25], 0) << "the room is cleared";
    EXPECT_EQ(small[30], 0xEE) << "nothing past the length";

    // Index copies stop at the target's size as well.
    std::vector<BYTE> indices(8, 0xEE);
    mesh->CopyIndices(indices.data(), 4);
    EXPECT_EQ(indices[3], 0);
    EXPECT_EQ(indices[4], 0xEE);
    IDirect3DIndexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(4, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM, &buffer, nullptr), D3D_OK);
    // The buffer has room for two of the three indices, and the copy still reports success after
    // cutting the list short.
    EXPECT_EQ(mesh->CopyToIndexBuffer(buffer), D3D_OK);
    void* bytes = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &bytes, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint16_t*>(bytes)[1], 1);
    buffer->Unlock();
    buffer->Release();

    IDirect3DVertexBuffer9* vertices = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(3 * 12, 0, D3DFVF_XYZ, D3DPOOL_SYSTEMMEM, &vertices, nullptr), D3D_OK);
    EXPECT_EQ(mesh->CopyToVertexBuffer(vertices), D3D_OK);
    ASSERT_EQ(vertices->Lock(0, 0, &bytes, 0), D3D_OK);
    // No format is passed, so the layout follows from the buffer. Float 6 is the x of the third
    // vertex, 7, only when the vertices are packed at 12 bytes.
    EXPECT_EQ(static_cast<float*>(bytes)[6], 7.0f) << "positions only, three floats a vertex";
    vertices->Unlock();
    vertices->Release();
}

TEST(TriangleSort, ByMeanDistanceEitherWay)
{
    // Vertices along x at 0, 1, 2, ... 8; three triangles near, middle, far.
    std::vector<float> positions;
    for (int i = 0; i < 9; ++i)
        positions.insert(positions.end(), {float(i), 0, 0});
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    struct Case {
        bool farFirst;
        uint16_t first;
    };
    for (const Case& c : {Case{true, 6}, Case{false, 0}}) {
        // The list starts as middle, near, far, which is neither of the wanted orders, so both
        // directions have to move triangles. Seen from x = -1 the mean distances are 5, 2 and 8.
        uint16_t triangles[9] = {3, 4, 5, 0, 1, 2, 6, 7, 8};
        SortTrianglesByDistance(D3DXVECTOR3(-1, 0, 0), identity, c.farFirst,
                                reinterpret_cast<const BYTE*>(positions.data()), 9, 12, triangles, 3);
        EXPECT_EQ(triangles[0], c.first) << (c.farFirst ? "far first" : "near first");
        EXPECT_EQ(triangles[3], 3) << "the middle one stays in the middle";
    }
}

TEST_F(MeshQueriesTest, DebugDrawingQueuesAxesBoxNameAndVectors)
{
    LookDown(10);
    GeomObject* node = Node("Marked", {QuadAt(0)});
    CDebugInfo* debug = CDebugInfo::Instance();
    struct Case {
        uint32_t flags;
        size_t lines;
        size_t texts;
    };
    // Axes 3 lines, box 12, the quad's four normals 4, the name one text.
    const Case cases[] = {{GeomObject::kDebugAxes, 3, 0},
                          {GeomObject::kDebugBox, 12, 0},
                          {GeomObject::kDebugName, 0, 1},
                          {GeomObject::kDebugVectors, 4, 0},
                          {GeomObject::kDebugAll, 19, 1}};
    for (const Case& c : cases) {
        // Queued lines and texts add up over draws, so the queue is emptied before each case.
        debug->Clear();
        node->SetDebugFlags(c.flags);
        node->RenderMesh(device, 0);
        EXPECT_EQ(debug->GetLines().GetPrimitiveCount(), c.lines) << "flags " << c.flags;
        EXPECT_EQ(debug->GetQueuedText().GetEntryCount(), c.texts) << "flags " << c.flags;
    }
    // Hidden, it still shows its marks.
    debug->Clear();
    node->SetVisible(false);
    node->SetDebugFlags(GeomObject::kDebugAxes);
    node->RenderMesh(device, 0);
    EXPECT_EQ(debug->GetLines().GetPrimitiveCount(), 3u);

    // Off screen to the right: the name only with the edge bit, right-aligned at the edge.
    node->SetVisible(true);
    D3DXMatrixTranslation(&node->GetWorldMatrix(), 40, 0, 0);
    // The case with the edge bit has to run last, because the checks after the loop read the entry
    // it leaves in the queue.
    for (uint32_t flags : {uint32_t(GeomObject::kDebugName), uint32_t(GeomObject::kDebugNameAtEdge)}) {
        debug->Clear();
        node->SetDebugFlags(flags);
        node->DebugDraw(0);
        EXPECT_EQ(debug->GetQueuedText().GetEntryCount(), flags == GeomObject::kDebugNameAtEdge ? 1u : 0u);
    }
    ASSERT_EQ(debug->GetQueuedText().GetEntryCount(), 1u);
    const CachedText::Entry& entry = debug->GetQueuedText().GetEntries()[0];
    EXPECT_EQ(entry.text, "Marked");
    // The view is 64 pixels wide, and the extra half pixel allows for rounding of the text
    // position.
    EXPECT_LE(entry.x + debug->GetQueuedText().GetTextWidth("Marked", 1), 64.5f) << "right-aligned at the edge";
    EXPECT_EQ(entry.color, D3DXVECTOR4(1, 0.7f, 0.7f, 1));
}

}  // namespace
