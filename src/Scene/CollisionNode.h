// Ray picking against triangles: the ray/triangle test (the ray is a whole
// line: a triangle behind the origin counts), and an octree of a mesh's
// triangles in model space that answers with the first hit in near-first
// order, not necessarily the nearest. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <cstdint>
#include <vector>

bool IntersectRayTriangle(D3DXVECTOR3* hit, const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);

class CollisionNode {
public:
    struct Triangle {
        uint32_t i0, i1, i2;
    };

    // The node of a cube of edge size around centre, holding the triangles
    // that touch it: a leaf with at most one triangle or below depth 6,
    // otherwise eight children of half the size.
    static CollisionNode Build(float size, const D3DXVECTOR3& centre, const std::vector<Triangle>& triangles,
                               const std::vector<D3DXVECTOR3>& positions, int depth);

    bool IntersectRay(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                      const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* hit) const;
    bool IsEmpty() const { return m_Triangles.empty() && m_Children.empty(); }
    const D3DXVECTOR3& GetCentre() const { return m_Centre; }
    float GetSize() const { return m_fSize; }
    const std::vector<Triangle>& GetTriangles() const { return m_Triangles; }
    const std::vector<CollisionNode>& GetChildren() const { return m_Children; }
    // The cubes of the nodes that hold triangles, placed by matrix, in white.
    void DrawDebug(const D3DXMATRIX& matrix) const;

private:
    std::vector<Triangle> m_Triangles;
    std::vector<CollisionNode> m_Children;
    D3DXVECTOR3 m_Centre{0, 0, 0};
    float m_fSize = 0;
};
