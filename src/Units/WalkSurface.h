// The ground units walk on: a regular net whose nodes lie on one scene
// object, made by casting rays straight down onto it or read from a surface
// file made earlier from the same object. Answers ground heights, whether a
// position is usable, the node near a position, and forwards searches and
// random picks to the net. The walk and obstacle objects are borrowed.
// Main thread only.
#pragma once
#include "Units/RegularNet.h"

#include <list>
#include <vector>

class CSpline;
class GeomObject;

// The hash of the object's meshes as the surface file stores it: the seeds
// without object or mesh, the XOR of one mesh's vertex coordinates' bits,
// zero words for two meshes or more.
MeshHash ComputeMeshHash(const GeomObject* object);

class WalkSurface {
public:
    WalkSurface() = default;
    ~WalkSurface();
    WalkSurface(const WalkSurface&) = delete;
    WalkSurface& operator=(const WalkSurface&) = delete;

    bool Generate(GeomObject* walkObject, int cellsX, int cellsY);
    // Expected counts of 0 accept any grid size.
    bool Load(const char* fileName, GeomObject* walkObject, int expectedCellsX, int expectedCellsY);
    bool Save(const char* fileName);
    void AddObstacleObject(GeomObject* object);

    // The ground under (x, y); an uninitialised surface answers true and
    // leaves out as it was.
    bool GetHeight(float x, float y, D3DXVECTOR3* out) const;
    bool IsValidPosition(float x, float y, D3DXVECTOR3* position);
    RegularNet::Node* FindNodeNear(float x, float y) const;

    float GetMaxX() const { return m_Net.GetMaxX(); }
    float GetMaxY() const { return m_Net.GetMaxY(); }
    float GetMaxZ() const { return m_bInitialised ? m_Net.GetHighestHeight() : 0.0f; }
    float GetMinZ() const { return m_bInitialised ? m_Net.GetLowestHeight() : 0.0f; }

    RegularNet::Node* GetNode(int row, int column) const;
    RegularNet::Node* GetRandomNode();
    RegularNet::Node* GetRandomNodeInRing(const D3DXVECTOR3& centre, float inner, float outer) const;
    bool FindPath(RegularNet::Node* start, RegularNet::Node* goal, RegularNet::NodeList& nodes, bool smooth);
    bool FindPathFromPosition(const D3DXVECTOR3& position, RegularNet::Node* goal, RegularNet::NodeList& nodes,
                              bool smooth);
    bool FindPathSpline(RegularNet::Node* start, RegularNet::Node* goal, CSpline* spline, bool smooth);
    void DebugRender(CDebugInfo* debug) const;

    bool IsInitialised() const { return m_bInitialised; }
    GeomObject* GetWalkObject() const { return m_pWalkObject; }
    RegularNet& GetNet() { return m_Net; }
    const RegularNet& GetNet() const { return m_Net; }

private:
    GeomObject* m_pWalkObject = nullptr;
    bool m_bInitialised = false;
    std::vector<GeomObject*> m_Obstacles;
    RegularNet m_Net;
};
