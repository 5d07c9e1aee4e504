// The render queue on the null backend: draw order from a frame's call log
// (opaque by vertex-buffer rank near to far, transparent far to near), the
// distance keys, duplicates and removal, and nodes destroyed while queued.
#include "MeshFixture.h"
#include "Scene/Camera.h"
#include "Scene/RenderQueue.h"

#include <cmath>
#include <limits>
#include <sstream>

using namespace mesh_test;

namespace {

class RenderQueueTest : public MeshTest {
protected:
    // Grid(n) draws (n + 1)^2 vertices: the vertex count names the node in
    // the call log.
    GeomObject* Placed(const std::string& name, int n, float distance, bool transparent = false, bool dynamic = false)
    {
        GeomObject* node = Node(name, {Grid(n)});
        D3DXMatrixTranslation(&node->GetWorldMatrix(), distance, 0, 0);
        if (transparent)
            node->GetMesh(0)->SetTransparent(true);
        if (dynamic)
            node->GetMesh(0)->SetVertexBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
        return node;
    }
    // Vertex counts of the frame's draws, in order.
    std::vector<int> DrawnVertexCounts()
    {
        std::vector<int> out;
        for (const std::string& line : Only(TakeLog(), "DrawIndexedPrimitive(")) {
            int type, base, minIndex, count;
            std::sscanf(line.c_str(), "DrawIndexedPrimitive(%d, %d, %d, %d", &type, &base, &minIndex, &count);
            out.push_back(count);
        }
        return out;
    }
    Camera camera{"Camera01"};
};

TEST_F(RenderQueueTest, OpaqueByBufferNearToFarThenTransparentFarToNear)
{
    RenderQueue queue;
    queue.Render(&camera);  // empty: nothing drawn, nothing fails
    queue.AddObject(Placed("Far", 1, 10));                    // 4 vertices
    queue.AddObject(Placed("Near", 2, 5));                    // 9
    queue.AddObject(Placed("Closest", 3, 1, false, true));    // 16, in another device buffer
    queue.AddObject(Placed("GlassNear", 4, 2, true));         // 25
    queue.AddObject(Placed("GlassFar", 5, 8, true));          // 36
    StartLog();
    queue.Render(&camera);
    EXPECT_EQ(DrawnVertexCounts(), (std::vector<int>{9, 4, 16, 36, 25}));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE)) << "left as the last part set it";

    // The buffer ranks are fixed at first sight: moving the dynamic node far
    // away does not move it ahead of the first buffer's parts.
    D3DXMatrixTranslation(&nodes[2]->GetWorldMatrix(), 100, 0, 0);
    queue.Render(&camera);
    EXPECT_EQ(DrawnVertexCounts(), (std::vector<int>{9, 4, 16, 36, 25}));
}

TEST_F(RenderQueueTest, DistanceKeysCarryTheMeshIndexAndNaNBecomesZero)
{
    GeomObject* node = Node("Tri", {Grid(1), Grid(1), Grid(1)});
    D3DXMatrixTranslation(&node->GetWorldMatrix(), 3, 4, 0);
    for (bool transparent : {false, true}) {
        for (unsigned i = 0; i < 3; ++i)
            node->GetMesh(i)->SetTransparent(transparent);
        GeomObjectPart t0(node, 0), t2(node, 2);
        Camera::Current = &camera;
        t0.UpdateSortKey();
        t2.UpdateSortKey();
        const float sign = transparent ? -1.0f : 1.0f;
        EXPECT_FLOAT_EQ(t0.sortDistance, sign * 5.0f);
        EXPECT_FLOAT_EQ(t2.sortDistance, sign * 5.0002f);
        EXPECT_EQ(t0.sortKey >= 200000, transparent);

        Camera lost("Lost");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        D3DXMatrixTranslation(&lost.GetWorldMatrix(), nan, 0, 0);
        Camera::Current = &lost;
        t2.UpdateSortKey();
        EXPECT_FLOAT_EQ(t2.sortDistance, sign * 0.0002f);
        Camera::Current = nullptr;
        t2.UpdateSortKey();
        EXPECT_FLOAT_EQ(t2.sortDistance, sign * 0.0002f) << "no camera: distance 0";
    }
}

TEST_F(RenderQueueTest, ObjectsAddedTwiceDrawTwiceAndLeaveOneCopyAtATime)
{
    RenderQueue queue;
    GeomObject* a = Placed("A", 1, 1);
    GeomObject* b = Placed("B", 2, 2);
    queue.RemoveObject(a);  // not queued: nothing changes
    queue.AddObject(a);
    queue.AddObject(a);
    queue.AddObject(b);
    StartLog();
    queue.Render(&camera);
    EXPECT_EQ(DrawnVertexCounts(), (std::vector<int>{4, 4, 9}));
    queue.RemoveObject(a);
    queue.Render(&camera);
    EXPECT_EQ(DrawnVertexCounts(), (std::vector<int>{4, 9}));
}

TEST_F(RenderQueueTest, ADestroyedNodeLeavesTheQueue)
{
    RenderQueue queue;
    GeomObject* a = Placed("A", 1, 1);
    queue.AddObject(a);
    queue.AddObject(Placed("B", 2, 2));
    queue.AddObject(a);
    nodes.erase(nodes.begin());
    delete a;
    EXPECT_EQ(queue.GetParts().size(), 1u);
    StartLog();
    queue.Render(&camera);
    EXPECT_EQ(DrawnVertexCounts(), (std::vector<int>{9}));
}

TEST_F(RenderQueueTest, HiddenCulledAndOccludedNodesDrawNothing)
{
    RenderQueue queue;
    GeomObject* node = Placed("Box", 1, 1);
    queue.AddObject(node);
    StartLog();
    node->SetVisible(false);
    queue.Render(&camera);
    node->SetVisible(true);
    node->SetCulled(true);
    queue.Render(&camera);
    node->SetCulled(false);
    std::vector<D3DXPLANE> behind(6, D3DXPLANE(0, 0, 0, 1));
    behind[0] = D3DXPLANE(1, 0, 0, -50);  // only x > 50 is inside
    SetFrustum(behind);
    queue.Render(&camera);
    EXPECT_TRUE(DrawnVertexCounts().empty());
    SetFrustum(std::vector<D3DXPLANE>(6, D3DXPLANE(0, 0, 0, 1)));
    queue.Render(&camera);
    EXPECT_EQ(DrawnVertexCounts(), std::vector<int>{4});
    EXPECT_EQ(GeomObject::GetCurrentRenderObject(), node);
}

}  // namespace
