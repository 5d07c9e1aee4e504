// Static-object octree: collection, cells, culling and removal.
#include "Scene/Octree.h"

#include "Graphics/DebugInfo.h"
#include "Scene/GeomObject.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

// Gathers geometry nodes into records, sorts the records into nested cells and sets each node's
// culled flag from the cells' visibility. Build collects the records, BuildTree refreshes their
// boxes and divides them, and Cull then walks down from the root. A record is listed in every cell
// that wholly contains its box, so one test high up can settle many nodes. Cells share the
// manager's record pointers, so a record must leave the cells before it is deleted.
void COctreeManager::StaticObject::UpdateBounds()
{
    if (object->GetNumMeshes() == 0) {
        LogPrint(&g_MainLog,
                 "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
                 object->GetName().c_str());
        boundsMax = boundsMin = D3DXVECTOR3(0, 0, 0);
        return;
    }
    boundsMax = object->GetWorldBoundsMax();
    boundsMin = object->GetWorldBoundsMin();
}

COctreeManager::COctreeManager() : m_pRoot(new COctreeNode) {}

COctreeManager::~COctreeManager()
{
    // Nodes that now point at another manager keep their pointer. Each member is dereferenced
    // here, so a node must go through Forget before it is destroyed.
    for (GeomObject* node : m_Members)
        if (node->GetOctree() == this)
            node->SetOctree(nullptr);
    for (StaticObject* record : m_StaticObjects)
        delete record;
    m_Excluded.clear();
    delete m_pRoot;
}

void COctreeManager::Build(const std::vector<Object*>& objects, Object* sceneRoot)
{
    std::vector<GeomObject*> boneNodes;
    auto findGeom = [&](const std::string& name) -> GeomObject* {
        // The first object with the name decides: if it is not geometry the search gives null,
        // even when a later geometry node has the same name.
        for (Object* o : objects)
            if (o->GetName() == name)
                return o->GetType() == 0 ? static_cast<GeomObject*>(o) : nullptr;
        return nullptr;
    };
    for (Object* o : objects) {
        if (o->GetType() != 0)
            continue;
        GeomObject* node = static_cast<GeomObject*>(o);
        node->SetOctree(this);
        // Listed before the filters below, because skipped nodes point at this manager too and the
        // destructor has to clear them.
        if (std::find(m_Members.begin(), m_Members.end(), node) == m_Members.end())
            m_Members.push_back(node);
        if (node->GetNumMeshes() == 0 || node->IsBillboard())
            continue;
        bool skinned = false;
        for (unsigned m = 0; m < node->GetNumMeshes(); ++m) {
            Mesh* mesh = node->GetMesh(m);
            // One mesh with bones rules out the whole node, but the loop goes on so that the bones
            // of every mesh are collected.
            skinned = skinned || mesh->GetBoneCount() > 0;
            for (uint32_t b = 0; b < mesh->GetBoneCount(); ++b)
                if (GeomObject* bone = findGeom(mesh->GetBone(b)))
                    if (std::find(boneNodes.begin(), boneNodes.end(), bone) == boneNodes.end())
                        boneNodes.push_back(bone);
        }
        if (skinned || std::find(m_Excluded.begin(), m_Excluded.end(), node) != m_Excluded.end())
            continue;
        node->SetStatic(true);
        auto* record = new StaticObject;
        record->object = node;
        m_StaticObjects.push_back(record);
    }
    // Done after the loop, since a bone may stand before or after its skinned node in the list and
    // may have been recorded as static itself. Reporting a move is what takes it out again.
    for (GeomObject* bone : boneNodes)
        bone->OnTransformChanged();
    if (sceneRoot)
        for (Object* child : sceneRoot->GetChildren())
            if (!child->IsStatic())
                child->OnTransformChanged();
}

void COctreeManager::BuildTree(int mode, int depth)
{
    // The cells are divided by these stored boxes alone, so they must be current before the tree
    // is built.
    for (StaticObject* record : m_StaticObjects)
        record->UpdateBounds();
    delete m_pRoot;
    m_pRoot = new COctreeNode;
    m_pRoot->Build(m_StaticObjects, mode, nullptr, depth);
}

void COctreeManager::Rebuild(const std::vector<Object*>& objects, Object* sceneRoot, int mode, int depth)
{
    Build(objects, sceneRoot);
    BuildTree(mode, depth);
}

void COctreeManager::Cull(const D3DXPLANE* frustumPlanes)
{
    if (m_StaticObjects.empty() || !m_bEnabled)
        return;
    // A partly visible cell without children writes no flags, so without this reset a node culled
    // in the last pass would stay hidden there.
    ResetCulled();
    m_pRoot->Cull(frustumPlanes);
}

void COctreeManager::RemoveStaticObject(GeomObject* node)
{
    auto it = std::find_if(m_StaticObjects.begin(), m_StaticObjects.end(),
                           [&](StaticObject* r) { return r->object == node; });
    if (it == m_StaticObjects.end())
        return;
    // The cells find the node by reading the record, so this must come before the delete.
    m_pRoot->RemoveObject(node);
    delete *it;
    m_StaticObjects.erase(it);
    // ResetCulled no longer reaches this node, so a flag left set would keep it hidden.
    node->SetCulled(false);
}

void COctreeManager::Forget(GeomObject* node)
{
    // Writes to the node when it has a record, so the node must still be alive.
    RemoveStaticObject(node);
    m_Members.erase(std::remove(m_Members.begin(), m_Members.end(), node), m_Members.end());
    m_Excluded.erase(std::remove(m_Excluded.begin(), m_Excluded.end(), node), m_Excluded.end());
}

void COctreeManager::RemoveStaticObject(Object* node)
{
    if (node && node->GetType() == 0)
        RemoveStaticObject(static_cast<GeomObject*>(node));
}

void COctreeManager::SetEnabled(bool enabled)
{
    // Cull does nothing while switched off, so flags from its last pass would otherwise stay set.
    if (m_bEnabled && !enabled)
        ResetCulled();
    m_bEnabled = enabled;
}

void COctreeManager::ResetCulled()
{
    for (StaticObject* record : m_StaticObjects)
        record->object->SetCulled(false);
}

int COctreeManager::GetCulledCount() const
{
    int n = 0;
    for (StaticObject* record : m_StaticObjects)
        n += record->object->IsCulled() ? 1 : 0;
    return n;
}

void COctreeManager::SetMeshCulling(bool on)
{
    for (StaticObject* record : m_StaticObjects)
        for (unsigned m = 0; m < record->object->GetNumMeshes(); ++m)
            record->object->GetMesh(m)->SetCullByBounds(on);
}

void COctreeManager::PrintStaticObjects() const
{
    LogPrint(&g_MainLog, "==================================================\n");
    LogPrint(&g_MainLog, "= Scene static objects (%d)\n", static_cast<int>(m_StaticObjects.size()));
    int n = 1;
    for (StaticObject* record : m_StaticObjects)
        LogPrint(&g_MainLog, "(% 4i) Static object: \"%s\"\n", n++, record->object->GetName().c_str());
    LogPrint(&g_MainLog, "==================================================\n");
}

namespace {

void DrawBounds(const D3DXVECTOR3& min, const D3DXVECTOR3& max, const D3DXVECTOR4& colour)
{
    const D3DXVECTOR3 size = max - min;
    // The box goes in as sizes and a centre: min (0, 0, 0) and max (2, 4, 6) give sizes 2, 4, 6
    // and centre (1, 2, 3).
    CDebugInfo::Instance()->DrawBox(size.x, size.y, (min + max) * 0.5f, size.z, colour);
}

}  // namespace

void COctreeManager::StaticObject::DebugDraw() const { DrawBounds(boundsMin, boundsMax, {1, 1, 1, 1}); }

void COctreeManager::DrawStatistics() const
{
    CDebugInfo* info = CDebugInfo::Instance();
    const D3DXVECTOR4 white(1, 1, 1, 1);
    char line[64];
    std::snprintf(line, sizeof line, "Total object count: %zu", m_StaticObjects.size());
    info->DrawText(200, 100, line, white, false);
    std::snprintf(line, sizeof line, "Cctree occluded count: %d", GetCulledCount());
    info->DrawText(200, 120, line, white, false);
}

void COctreeManager::DebugDraw() const
{
    DrawStatistics();
    if (m_pRoot)
        m_pRoot->DebugDraw();
    for (const StaticObject* record : m_StaticObjects)
        record->DebugDraw();
}

void COctreeNode::DebugDraw() const
{
    if (m_Children.empty() && m_Objects.empty())
        DrawBounds(m_Min, m_Max, {1, 0, 0, 1});
    for (const COctreeNode* child : m_Children)
        child->DebugDraw();
}

COctreeNode::~COctreeNode()
{
    // Deletes the cells below recursively; the records belong to the manager and outlive a rebuild
    // of the tree.
    for (COctreeNode* child : m_Children)
        delete child;
}

void COctreeNode::Build(const std::vector<COctreeManager::StaticObject*>& source, int mode, COctreeNode* parent,
                        int depth)
{
    if (!parent) {
        m_Objects = source;
        // Starts inside out so that the first box replaces both corners. Without objects it stays
        // that way, and Cull returns before testing such a cell.
        m_Max = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        m_Min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
        for (auto* r : m_Objects) {
            D3DXVec3Maximize(&m_Max, &m_Max, &r->boundsMax);
            D3DXVec3Minimize(&m_Min, &m_Min, &r->boundsMin);
        }
    } else {
        m_Objects.clear();
        // The box must fit entirely. An object across a dividing plane enters no child and stays
        // listed in the parent, so a partly visible parent leaves it visible.
        for (auto* r : source)
            if (m_Max.x >= r->boundsMax.x && m_Max.y >= r->boundsMax.y && m_Max.z >= r->boundsMax.z &&
                r->boundsMin.x >= m_Min.x && r->boundsMin.y >= m_Min.y && r->boundsMin.z >= m_Min.z)
                m_Objects.push_back(r);
    }
    const D3DXVECTOR3& a = m_Min;
    const D3DXVECTOR3& b = m_Max;
    const D3DXVECTOR3 corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z},
                                    {a.x, a.y, b.z}, {b.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}};
    // TestVisibility reads this copy, so a later SetMin or SetMax has no effect on culling until
    // Build runs again.
    std::copy(corners, corners + 8, m_Corners);
    // Depth counts the levels still to add, and empty cells are divided too: mode 1 with depth 2
    // makes 1 + 8 + 64 = 73 cells.
    if (depth == 0 || (mode != 1 && mode != 2))
        return;
    const D3DXVECTOR3 c = (a + b) * 0.5f;
    const int count = mode == 1 ? 8 : 4;
    for (int i = 0; i < count; ++i) {
        auto* child = new COctreeNode;
        // The bits of i pick the upper half per axis. In a cell from 0 to 8 on each axis, mode 1
        // with i = 5 gives x 4 to 8, y 0 to 4, z 4 to 8. Mode 2 stops at i = 3 and keeps the full
        // height.
        const bool hx = i & 1, hy = i & 2, hz = i & 4;
        child->m_Min = D3DXVECTOR3(hx ? c.x : a.x, hy ? c.y : a.y, mode == 2 ? a.z : (hz ? c.z : a.z));
        child->m_Max = D3DXVECTOR3(hx ? b.x : c.x, hy ? b.y : c.y, mode == 2 ? b.z : (hz ? b.z : c.z));
        m_Children.push_back(child);
        // The child filters by its own corners, so they must be set before this call.
        child->Build(m_Objects, mode, this, depth - 1);
    }
}

void COctreeNode::TestVisibility(const D3DXPLANE* planes)
{
    m_bVisible = true;
    m_bFullyVisible = false;
    int inFront = 0;
    for (int p = 0; p < 6; ++p) {
        int here = 0;
        for (const D3DXVECTOR3& corner : m_Corners)
            here += D3DXPlaneDotCoord(&planes[p], &corner) > 0 ? 1 : 0;
        // All eight corners on or behind one plane put the cell outside. A cell beyond two planes
        // at once may still pass as visible, which costs drawing but hides nothing wrongly.
        if (here == 0) {
            m_bVisible = false;
            return;
        }
        inFront += here;
    }
    // Six planes times eight corners make 48; at 47 one corner fails one plane and the cell is
    // only partly visible.
    m_bFullyVisible = inFront == 48;
}

void COctreeNode::Cull(const D3DXPLANE* planes)
{
    // Children hold subsets of this list, so nothing below needs a visit either.
    if (m_Objects.empty())
        return;
    TestVisibility(planes);
    if (!m_bVisible) {
        for (auto* r : m_Objects)
            r->object->SetCulled(true);
        return;
    }
    if (m_bFullyVisible) {
        for (auto* r : m_Objects)
            r->object->SetCulled(false);
        return;
    }
    for (COctreeNode* child : m_Children)
        child->Cull(planes);
}

void COctreeNode::RemoveObject(GeomObject* node)
{
    m_Objects.erase(std::remove_if(m_Objects.begin(), m_Objects.end(),
                                   [&](COctreeManager::StaticObject* r) { return r->object == node; }),
                    m_Objects.end());
    // The node may be listed at every level down to the smallest cell that holds it, so the whole
    // tree is searched.
    for (COctreeNode* child : m_Children)
        child->RemoveObject(node);
}
