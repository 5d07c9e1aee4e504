// Static-object octree: the world boxes of geometry nodes that never move, in
// an octree (or a quadtree in the ground plane, z up); each cull marks the
// nodes of cells outside the view frustum as culled. A node leaves the tree
// when it moves or is destroyed. The manager owns its records and cells and
// borrows the nodes. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <string>
#include <vector>

class GeomObject;
class Object;

class COctreeManager {
public:
    struct StaticObject {
        GeomObject* object = nullptr;
        D3DXVECTOR3 boundsMax{0, 0, 0};
        D3DXVECTOR3 boundsMin{0, 0, 0};
        void UpdateBounds();
        void DebugDraw() const;
    };

    COctreeManager();
    ~COctreeManager();
    COctreeManager(const COctreeManager&) = delete;
    COctreeManager& operator=(const COctreeManager&) = delete;

    // Collects the static nodes among objects (the scene's nodes); sceneRoot's
    // direct children that are not static make their subtrees non-static.
    void Build(const std::vector<Object*>& objects, Object* sceneRoot);
    void BuildTree(int mode, int depth);
    void Rebuild(const std::vector<Object*>& objects, Object* sceneRoot, int mode, int depth);
    // Planes of the current view frustum; a point is inside when in front.
    void Cull(const D3DXPLANE* frustumPlanes);
    void RemoveStaticObject(GeomObject* node);
    void RemoveStaticObject(Object* node);
    // A node that goes away: out of the tree and out of the member list.
    void Forget(GeomObject* node);
    void AddExcludedStaticObject(GeomObject* node) { m_Excluded.push_back(node); }
    void SetEnabled(bool enabled);
    void ResetCulled();
    int GetCulledCount() const;
    void SetMeshCulling(bool on);
    void PrintStaticObjects() const;
    // The counts as overlay text, the empty leaves in red, the static
    // objects' boxes in white.
    void DebugDraw() const;
    void DrawStatistics() const;
    const std::vector<StaticObject*>& GetStaticObjects() const { return m_StaticObjects; }
    class COctreeNode* GetRoot() const { return m_pRoot; }

private:
    std::vector<StaticObject*> m_StaticObjects;
    std::vector<GeomObject*> m_Excluded;
    std::vector<GeomObject*> m_Members;  // every node that points at this manager
    class COctreeNode* m_pRoot;
    bool m_bEnabled = true;
};

class COctreeNode {
public:
    COctreeNode() = default;
    ~COctreeNode();
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;

    // mode 1: eight children; mode 2: four children in x and y; else none.
    void Build(const std::vector<COctreeManager::StaticObject*>& source, int mode, COctreeNode* parent, int depth);
    void Cull(const D3DXPLANE* planes);
    void TestVisibility(const D3DXPLANE* planes);
    void RemoveObject(GeomObject* node);
    void DebugDraw() const;
    bool IsVisible() const { return m_bVisible; }
    bool IsFullyVisible() const { return m_bFullyVisible; }
    const D3DXVECTOR3& GetMax() const { return m_Max; }
    const D3DXVECTOR3& GetMin() const { return m_Min; }
    void SetMax(const D3DXVECTOR3& v) { m_Max = v; }
    void SetMin(const D3DXVECTOR3& v) { m_Min = v; }
    const std::vector<COctreeNode*>& GetChildren() const { return m_Children; }
    const std::vector<COctreeManager::StaticObject*>& GetObjects() const { return m_Objects; }

private:
    std::vector<COctreeNode*> m_Children;
    std::vector<COctreeManager::StaticObject*> m_Objects;
    D3DXVECTOR3 m_Corners[8];
    D3DXVECTOR3 m_Max{0, 0, 0};
    D3DXVECTOR3 m_Min{0, 0, 0};
    bool m_bVisible = true;
    bool m_bFullyVisible = false;
};
