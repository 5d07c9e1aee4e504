// Ray picking: the ray/triangle test, the collision octree, and the mesh's
// ray query through the tree or over every triangle.
#include "Scene/CollisionNode.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Graphics/DebugInfo.h"
#include "Scene/Mesh.h"
#include "Utils/Geometry.h"

// Finds where a ray meets a mesh. BuildCollisionTree copies the built positions and triangles, and
// CollisionNode::Build splits them recursively into cubes. Leaves hold triangles as indices into
// m_CollisionPositions, so the tree and that array must be rebuilt together. Mesh::IntersectRay
// walks the tree in model space when there is one, and otherwise scans the triangles in world
// space and keeps the nearest hit. Both ways end in IntersectRayTriangle, which solves for the
// barycentric u and v and writes the hit point only on success.
bool IntersectRayTriangle(D3DXVECTOR3* hit, const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)
{
    const D3DXVECTOR3 e1 = p1 - p0, e2 = p2 - p0;
    D3DXVECTOR3 d;
    D3DXVec3Cross(&d, &direction, &e2);
    const float det = D3DXVec3Dot(&e1, &d);
    const double detD = det;
    // Near zero, the ray is parallel to the triangle or the triangle has no area, and the
    // divisions below would be meaningless. Larger values of either sign pass, so both faces can
    // be hit.
    if (detD > -1.1920928955078125e-7 && detD < 1.1920928955078125e-7)
        return false;
    const D3DXVECTOR3 s = origin - p0;
    // Take the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) and a ray from (0.25, 0.25, -1) along +z:
    // det is -1, u and v are both 0.25, t is 1, and the hit is (0.25, 0.25, 0).
    const float u = D3DXVec3Dot(&s, &d) / det;
    if (u < 0 || u > 1)
        return false;
    D3DXVECTOR3 q;
    D3DXVec3Cross(&q, &s, &e1);
    const float v = D3DXVec3Dot(&direction, &q) / det;
    if (v < 0 || u + v > 1)
        return false;
    const float t = D3DXVec3Dot(&e2, &q) / det;
    *hit = origin + t * direction;
    return true;
}

// ---- The octree -------------------------------------------------------------

CollisionNode CollisionNode::Build(float size, const D3DXVECTOR3& centre, const std::vector<Triangle>& triangles,
                                   const std::vector<D3DXVECTOR3>& positions, int depth)
{
    CollisionNode node;
    node.m_Centre = centre;
    node.m_fSize = size;
    std::vector<Triangle> kept;
    // Scales the cube to side 1 around the origin for the overlap test; a size of 0 gives scale 0
    // instead of a division by zero.
    const float scale = size != 0 ? 1.0f / size : 0.0f;
    for (const Triangle& t : triangles) {
        const D3DXVECTOR3 unit[3] = {(positions[t.i0] - centre) * scale, (positions[t.i1] - centre) * scale,
                                     (positions[t.i2] - centre) * scale};
        // A result of 0 means overlap. A triangle that crosses several cubes is kept by each of
        // them, so no child misses its part of the surface.
        if (TriangleBoxOverlap(unit) == 0)
            kept.push_back(t);
    }
    // The depth limit ends the recursion even where many triangles meet in one point and could
    // never be separated. The root is depth 0, so the deepest leaves are at depth 6.
    if (kept.size() <= 1 || depth > 5) {
        node.m_Triangles = std::move(kept);
        return node;
    }
    static const float kSigns[8][3] = {{1, 1, 1},   {1, 1, -1},   {-1, 1, -1},  {-1, 1, 1},
                                       {1, -1, 1},  {1, -1, -1},  {-1, -1, -1}, {-1, -1, 1}};
    node.m_Children.reserve(8);
    for (const auto& s : kSigns) {
        // A cube of side 8 at the origin gets children of side 4 centred at plus or minus 2 on
        // each axis, which fill it exactly.
        const D3DXVECTOR3 c = centre + D3DXVECTOR3(s[0], s[1], s[2]) * (size / 4);
        node.m_Children.push_back(Build(size / 2, c, kept, positions, depth + 1));
    }
    return node;
}

bool CollisionNode::IntersectRay(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                                 const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* hit) const
{
    const D3DXVECTOR3 half(m_fSize / 2, m_fSize / 2, m_fSize / 2);
    if (!RayIntersectsBox(origin, direction, m_Centre - half, m_Centre + half))
        return false;
    // Build gives triangles to leaves alone, so a node with triangles has no children to visit.
    // The first hit in stored order is returned, without comparing distances.
    if (!m_Triangles.empty()) {
        for (const Triangle& t : m_Triangles)
            if (IntersectRayTriangle(hit, positions[t.i0], positions[t.i1], positions[t.i2], origin, direction))
                return true;
        return false;
    }
    // Nearest child first, so that a hit near the ray's start ends the search.
    std::pair<float, size_t> order[8];
    // Capped to fit the array above. An empty leaf has no children either, so n is 0 and the
    // result is false.
    const size_t n = std::min<size_t>(m_Children.size(), 8);
    for (size_t i = 0; i < n; ++i) {
        const D3DXVECTOR3 d = m_Children[i].m_Centre - origin;
        order[i] = {D3DXVec3Length(&d), i};
    }
    std::stable_sort(order, order + n, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < n; ++k)
        if (m_Children[order[k].second].IntersectRay(origin, direction, positions, hit))
            return true;
    return false;
}

void CollisionNode::DrawDebug(const D3DXMATRIX& matrix) const
{
    // Empty leaves and inner nodes draw nothing themselves. Corners 0 to 3 go round the low z
    // face, and corners 4 to 7 repeat that round at high z.
    if (!m_Triangles.empty()) {
        const float h = m_fSize / 2;
        D3DXVECTOR3 corners[8];
        const float sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            const D3DXVECTOR3 low = m_Centre + D3DXVECTOR3(sx[i] * h, sy[i] * h, -h);
            const D3DXVECTOR3 high = m_Centre + D3DXVECTOR3(sx[i] * h, sy[i] * h, h);
            D3DXVec3TransformCoord(&corners[i], &low, &matrix);
            D3DXVec3TransformCoord(&corners[i + 4], &high, &matrix);
        }
        CDebugInfo::Instance()->DrawBoxCorners(corners, D3DXVECTOR4(1, 1, 1, 1));
    }
    for (const CollisionNode& child : m_Children)
        child.DrawDebug(matrix);
}

// ---- Mesh queries -----------------------------------------------------------

void Mesh::BuildCollisionTree()
{
    // Reads the built data, not the drawn buffer, so hits through the tree follow the shape before
    // skinning. The data must hold m_nVertexCount vertices of the current stride, with the
    // position first.
    m_CollisionPositions.resize(m_nVertexCount);
    for (uint32_t i = 0; i < m_nVertexCount; ++i)
        std::memcpy(&m_CollisionPositions[i], m_pVertexData->data() + static_cast<size_t>(i) * m_nStride, 12);
    std::vector<CollisionNode::Triangle> triangles;
    const std::vector<uint16_t>& indices = *m_pIndexData;
    triangles.reserve(m_nFaceCount);
    for (uint32_t f = 0; f < m_nFaceCount && f * 3 + 2 < indices.size(); ++f)
        triangles.push_back({indices[f * 3], indices[f * 3 + 1], indices[f * 3 + 2]});
    // The root cube is centred on the model origin, so half its side is the largest absolute
    // corner coordinate. A box from (-1, 0, 0) to (3, 2, 1) gives h = 3 and side 6. Build drops
    // triangles wholly outside the cube, so the corners must be current.
    float h = 0;
    for (const D3DXVECTOR3& c : m_BoxCorners)
        h = std::max({h, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    m_CollisionTree = CollisionNode::Build(2 * h, D3DXVECTOR3(0, 0, 0), triangles, m_CollisionPositions, 0);
}

// The hit is in world space on either path. The triangle number is written only by the full scan,
// and its pointer may be null there.
bool Mesh::IntersectRay(D3DXVECTOR3* hit, uint32_t* triangle, const D3DXVECTOR3& origin,
                        const D3DXVECTOR3& direction, const D3DXMATRIX& world) const
{
    if (!m_CollisionTree.IsEmpty()) {
        // Into model space; the direction through the inverse as well, which
        // keeps the line under any scale.
        D3DXMATRIX inverse;
        if (!D3DXMatrixInverse(&inverse, nullptr, &world))
            return false;
        D3DXVECTOR3 localOrigin, localDirection, localHit;
        D3DXVec3TransformCoord(&localOrigin, &origin, &inverse);
        D3DXVec3TransformNormal(&localDirection, &direction, &inverse);
        if (!m_CollisionTree.IntersectRay(localOrigin, localDirection, m_CollisionPositions, &localHit))
            return false;
        D3DXVec3TransformCoord(hit, &localHit, &world);
        return true;
    }
    // Every triangle in world space; the drawn copies, which skinning and
    // vertex animation write and sorting reorders, when there are any.
    const BYTE* vertices = m_pVertexBuffer ? m_pVertexBuffer->Lock(false) : m_pVertexData->data();
    const size_t vertexBytes = m_pVertexBuffer ? m_pVertexBuffer->GetSize() : m_pVertexData->size();
    const uint16_t* indices = m_pIndexBuffer ? reinterpret_cast<const uint16_t*>(m_pIndexBuffer->Lock(false))
                                             : m_pIndexData->data();
    const size_t indexCount = m_pIndexBuffer ? m_pIndexBuffer->GetSize() / 2 : m_pIndexData->size();
    // A stride of 0 gives a count of 0, so every index fails the check below and nothing is hit.
    const size_t vertexCount = m_nStride ? std::min<size_t>(m_nVertexCount, vertexBytes / m_nStride) : 0;
    bool found = false;
    float best = FLT_MAX;
    for (size_t k = 0; k + 2 < indexCount && k / 3 < m_nFaceCount; k += 3) {
        D3DXVECTOR3 p[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            const uint16_t index = indices[k + c];
            if (index >= vertexCount) {
                inside = false;
                break;
            }
            D3DXVECTOR3 local;
            std::memcpy(&local, vertices + static_cast<size_t>(index) * m_nStride, 12);
            D3DXVec3TransformCoord(&p[c], &local, &world);
        }
        D3DXVECTOR3 at;
        if (!inside || !IntersectRayTriangle(&at, p[0], p[1], p[2], origin, direction))
            continue;
        const D3DXVECTOR3 d = at - origin;
        const float distance = D3DXVec3Length(&d);
        // The strict comparison keeps the earlier of two equally distant triangles. The number
        // counts triples in the array scanned here, so after SortTriangles it follows the sorted
        // order.
        if (!found || distance < best) {
            found = true;
            best = distance;
            *hit = at;
            if (triangle)
                *triangle = static_cast<uint32_t>(k / 3);
        }
    }
    return found;
}

bool Mesh::IntersectRay(D3DXVECTOR3* hit, uint32_t* triangle, const RayQuery& query) const
{
    return IntersectRay(hit, triangle, query.origin, query.direction, query.world);
}
