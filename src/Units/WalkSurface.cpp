// The walk surface: generation by down-rays, the surface file, heights.
#include "Units/WalkSurface.h"

#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Spline.h"
#include "Utils/Log.h"

#include <cmath>
#include <cstring>

// Fills a regular net with ground nodes, by rays onto a walk object or from a file, and answers
// height, node and path questions from it. Both ways in finish by linking the nodes, building the
// node list and raising the initialised flag that the queries test first. Without that flag the
// height and position tests answer true, while node lookups give null and searches false.
// Obstacles count only if added before generation, the one step that tests nodes against them. The
// mesh hash accompanies the net on save and load, tying a file to its object's geometry.
MeshHash ComputeMeshHash(const GeomObject* object)
{
    MeshHash hash;
    if (!object || object->GetNumMeshes() == 0)
        return hash;
    if (object->GetNumMeshes() > 1) {
        hash.words[0] = hash.words[1] = hash.words[2] = 0;
        return hash;
    }
    const Mesh* mesh = object->GetMesh(0);
    if (!mesh)
        return hash;
    const uint32_t count = mesh->GetVertexCount();
    // D3DFVF_XYZ gives three packed floats per vertex, hence three slots each and a size passed in
    // bytes.
    std::vector<float> positions(size_t(count) * 3);
    if (count)
        mesh->CopyVertices(positions.data(), static_cast<uint32_t>(positions.size() * sizeof(float)), D3DFVF_XYZ);
    // Index modulo 3 sends x bits to word 0, y to word 1 and z to word 2. XOR ignores vertex
    // order, and equal values on one axis cancel in pairs.
    for (size_t i = 0; i < positions.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &positions[i], 4);
        hash.words[i % 3] ^= bits;
    }
    return hash;
}

WalkSurface::~WalkSurface()
{
    m_Obstacles.clear();
    m_Net.Clear();
}

bool WalkSurface::Generate(GeomObject* walkObject, int cellsX, int cellsY)
{
    if (!walkObject) {
        LogPrint(&g_MainLog, "Error while generating surface. Object to generate surface does not exist.\n");
        return false;
    }
    D3DXVECTOR3 lo, hi;
    walkObject->GetWorldBoundsMin(&lo, false);
    walkObject->GetWorldBoundsMax(&hi, false);
    m_pWalkObject = walkObject;
    // Nodes sit on cell corners, so 10 cells along a side need 11 nodes; the loops below therefore
    // run up to and including the cell count.
    m_Net.Resize(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y, cellsX + 1, cellsY + 1);
    const float cellWidth = m_Net.GetCellWidth(), cellHeight = m_Net.GetCellHeight();
    const D3DXVECTOR3 down(0, 0, -1);
    for (int i = 0; i <= cellsY; ++i) {
        for (int j = 0; j <= cellsX; ++j) {
            const D3DXVECTOR3 origin(static_cast<float>(j) * cellWidth + lo.x,
                                     static_cast<float>(i) * cellHeight + lo.y, hi.z + 1);
            D3DXVECTOR3 hit;
            // A miss adds no node, so the net can have holes where the object doesn't fill its
            // bounding rectangle.
            if (walkObject->IntersectRay(&hit, origin, down))
                m_Net.AddNode(i, j, hit.z);
        }
    }
    for (GeomObject* obstacle : m_Obstacles) {
        D3DXVECTOR3 top;
        obstacle->GetWorldBoundsMax(&top, false);
        for (int i = 0; i < m_Net.GetLastRow(); ++i) {
            for (int j = 0; j < m_Net.GetLastColumn(); ++j) {
                const RegularNet::Node* node = m_Net.GetNode(i, j);
                if (!node)
                    continue;
                D3DXVECTOR3 hit;
                // Only the fact of a hit matters: its height is never compared with the node's, so
                // an obstacle hanging well above the ground still removes the nodes beneath it.
                if (obstacle->IntersectRay(&hit, D3DXVECTOR3(node->position.x, node->position.y, top.z + 1), down))
                    m_Net.RemoveNode(i, j);
            }
        }
    }
    // Linking and listing wait until the obstacles have taken their nodes out, so both work on
    // what remains.
    m_Net.LinkNodes();
    m_Net.BuildNodeList();
    m_bInitialised = true;
    return true;
}

bool WalkSurface::Load(const char* fileName, GeomObject* walkObject, int expectedCellsX, int expectedCellsY)
{
    // The obstacle list plays no part here. On failure the flag and the walk object keep their
    // earlier values.
    if (!m_Net.Load(fileName, ComputeMeshHash(walkObject), expectedCellsX, expectedCellsY))
        return false;
    m_Net.LinkNodes();
    m_Net.BuildNodeList();
    m_bInitialised = true;
    m_pWalkObject = walkObject;
    return true;
}

bool WalkSurface::Save(const char* fileName)
{
    if (!m_bInitialised) {
        LogPrint(&g_MainLog, "Error while saving surface. Trying to save uninitialized surface.\n");
        return false;
    }
    // The hash is computed afresh from the borrowed walk object, which must therefore still exist
    // when saving.
    return m_Net.Save(fileName, ComputeMeshHash(m_pWalkObject));
}

void WalkSurface::AddObstacleObject(GeomObject* object)
{
    if (object)
        m_Obstacles.push_back(object);
}

bool WalkSurface::GetHeight(float x, float y, D3DXVECTOR3* out) const
{
    if (!m_bInitialised)
        return true;
    const float cellWidth = m_Net.GetCellWidth(), cellHeight = m_Net.GetCellHeight();
    const int row = RegularNet::CellIndex((y - m_Net.GetMinY()) / cellHeight);
    const int column = RegularNet::CellIndex((x - m_Net.GetMinX()) / cellWidth);
    const RegularNet::Node* a = m_Net.GetNode(row, column);
    const RegularNet::Node* b = m_Net.GetNode(row, column + 1);
    const RegularNet::Node* c = m_Net.GetNode(row + 1, column + 1);
    const RegularNet::Node* d = m_Net.GetNode(row + 1, column);
    // All four corners must exist, though only three define the plane; one removed node leaves
    // every cell touching it without a height, and out untouched.
    if (!a || !b || !c || !d)
        return false;
    const float dx = std::fabs(a->position.x - x), dy = std::fabs(a->position.y - y);
    // The diagonal from a to c splits the cell. With cells 2 wide and 4 high, dx 0.5 and dy 2 give
    // 0.5 < 1, so d completes the triangle; points on the diagonal take b.
    const RegularNet::Node* t = dx < dy * (cellWidth / cellHeight) ? d : b;
    const D3DXVECTOR3 u = a->position - t->position, v = c->position - t->position;
    D3DXVECTOR3 n;
    D3DXVec3Cross(&n, &u, &v);
    D3DXVec3Normalize(&n, &n);
    // Solves the plane equation for z. With a (0,0,0), b (2,0,2) and c (2,2,2), the normal runs
    // along (4,0,-4), and at (1,0.5) z is 2 - (-4 / -4) = 1. The normal's sign cancels in the
    // division, so either triangle's winding works.
    const float z = t->position.z - ((x - t->position.x) * n.x + (y - t->position.y) * n.y) / n.z;
    *out = D3DXVECTOR3(x, y, z);
    return true;
}

bool WalkSurface::IsValidPosition(float x, float y, D3DXVECTOR3* position)
{
    // Success here overwrites position with the ground point. Otherwise its incoming value is what
    // the fallback measures from, so callers must fill it beforehand.
    if (!m_bInitialised || GetHeight(x, y, position))
        return true;
    const RegularNet::Node* nearest = m_Net.GetNearestNode(*position);
    if (!nearest)
        return false;
    const D3DXVECTOR3 d = nearest->position - *position;
    // The tolerance is the cell's width plus height, so cells of 2 by 3 allow a distance of 5,
    // with z included.
    return D3DXVec3Length(&d) <= m_Net.GetCellWidth() + m_Net.GetCellHeight();
}

RegularNet::Node* WalkSurface::FindNodeNear(float x, float y) const
{
    if (!m_bInitialised)
        return nullptr;
    const int row = RegularNet::CellIndex((y - m_Net.GetMinY()) / m_Net.GetCellHeight());
    const int column = RegularNet::CellIndex((x - m_Net.GetMinX()) / m_Net.GetCellWidth());
    // Row and column steps: the cell's own four corners first, then the other neighbours. The
    // first existing node wins, which needn't be the closest.
    static const int kOrder[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (const auto& step : kOrder)
        if (RegularNet::Node* node = m_Net.GetNode(row + step[0], column + step[1]))
            return node;
    return nullptr;
}

RegularNet::Node* WalkSurface::GetNode(int row, int column) const
{
    return m_bInitialised ? m_Net.GetNode(row, column) : nullptr;
}

RegularNet::Node* WalkSurface::GetRandomNode()
{
    return m_bInitialised ? m_Net.GetRandomNode() : nullptr;
}

RegularNet::Node* WalkSurface::GetRandomNodeInRing(const D3DXVECTOR3& centre, float inner, float outer) const
{
    return m_bInitialised ? m_Net.GetRandomNodeInRing(centre, inner, outer) : nullptr;
}

bool WalkSurface::FindPath(RegularNet::Node* start, RegularNet::Node* goal, RegularNet::NodeList& nodes, bool smooth)
{
    // Equal start and goal also give false, and a call rejected here leaves the caller's list
    // uncleared.
    if (!m_bInitialised || !start || !goal || start == goal)
        return false;
    nodes.clear();
    return m_Net.Search(start, goal, nodes, smooth);
}

bool WalkSurface::FindPathFromPosition(const D3DXVECTOR3& position, RegularNet::Node* goal,
                                       RegularNet::NodeList& nodes, bool smooth)
{
    if (!m_bInitialised)
        return false;
    nodes.clear();
    return m_Net.SearchFromPosition(position, goal, nodes, smooth);
}

bool WalkSurface::FindPathSpline(RegularNet::Node* start, RegularNet::Node* goal, CSpline* spline, bool smooth)
{
    if (!m_bInitialised || !start || !goal || start == goal)
        return false;
    // Searching into a local list keeps the spline's old points when no path is found.
    RegularNet::NodeList nodes;
    if (!m_Net.Search(start, goal, nodes, smooth))
        return false;
    spline->Clear();
    for (const RegularNet::Node* node : nodes)
        spline->AddPoint(node->position);
    spline->MarkDirty();
    return true;
}

void WalkSurface::DebugRender(CDebugInfo* debug) const
{
    if (m_bInitialised)
        m_Net.DebugRender(debug);
}
