// Geometric tests shared by picking, culling, the octree, cameras and units:
// ray, sphere and triangle against axis-aligned boxes, frustum planes from a
// matrix, yaw and pitch from a direction and back, the vertex layout of a
// flexible vertex format, and a mesh clipper that cuts triangles at the view
// frustum into buffers of its own. Planes are (a, b, c, d) with
// a*x + b*y + c*z + d >= 0 inside; world space is Z-up. Main thread only.
#pragma once
#include "Graphics/BufferManager.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax);
// One slab of the ray test on caller-held t values, only ever narrowed.
bool ClipRayToSlab(float& tNear, float& tFar, float origin, float direction, float slabMin, float slabMax);

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXMATRIX& boxWorld, const D3DXVECTOR3& centre);
// Squared distance from the point to the box at most radius squared.
bool PointBoxDistanceTest(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                          const D3DXVECTOR3& point);

// Triangle against the cube of half-size 0.5 at the origin: 0 intersects, 1 separate.
int TriangleBoxOverlap(const D3DXVECTOR3 triangle[3]);

struct AxisBox {
    D3DXVECTOR3 minimum;
    D3DXVECTOR3 maximum;
};
bool TriangleIntersectsBox(const AxisBox& box, const float triangle[9]);
// The first corner is the maximum.
bool TriangleIntersectsBoxCorners(const D3DXVECTOR3& corner, const D3DXVECTOR3& opposite, const D3DXVECTOR3* a,
                                  const D3DXVECTOR3* b, const D3DXVECTOR3* c);

// Left, right, top, bottom, near, far; not normalised.
void FrustumPlanesFromMatrix(D3DXPLANE planes[6], const D3DXMATRIX& m);

void DirectionToAngles(const D3DXVECTOR3& direction, float* yaw, float* pitch);
void AnglesToDirection(D3DXVECTOR3* direction, float yaw, float pitch);
float LerpAngle(float a, float b, float t);
void LerpDirection(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b, float t);

// Six bytes describing where the parts of a fixed-function vertex lie.
struct VertexLayout {
    bool hasNormal;
    uint8_t normalOffset;
    bool hasDiffuse;
    uint8_t restOffset;  // the part after position and normal
    uint8_t texCoordCount;
    uint8_t texCoordOffset;
};
static_assert(sizeof(VertexLayout) == 6, "the layout record is six bytes");
void VertexLayoutFromFVF(VertexLayout* out, DWORD fvf);

// Scales all four floats by the approximate reciprocal of the xyz length.
void NormalizeFast(float v[4]);

void Vec3Multiply(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b);
void Vec3Add(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b);
void Vec3Copy(D3DXVECTOR3* out, const D3DXVECTOR3& a);

// Cuts a mesh's triangles at the current view frustum into buffers of its
// own with room for 1.5 times the source's vertices and indices; clipped
// triangles that would not fit are dropped.
class FrustumClipping {
public:
    FrustumClipping(const std::shared_ptr<CManagedVertexBuffer>& vertices,
                    const std::shared_ptr<CManagedIndexBuffer>& indices);

    // Returns the number of indices written.
    UINT Clip(const D3DXMATRIX& world);

    std::shared_ptr<CManagedVertexBuffer> GetVertexBuffer() const { return m_pVertexBuffer; }
    std::shared_ptr<CManagedIndexBuffer> GetIndexBuffer() const { return m_pIndexBuffer; }
    UINT GetVertexCount() const { return m_nVerticesWritten; }

private:
    std::shared_ptr<CManagedVertexBuffer> m_pSourceVertices;
    std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
    std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
    UINT m_nVertexCapacity;
    UINT m_nIndexCapacity;
    UINT m_nSourceVertexCount;
    UINT m_nSourceIndexCount;
    VertexLayout m_Layout;
    UINT m_nStride;
    UINT m_nVerticesWritten = 0;
    UINT m_nIndicesWritten = 0;
    std::vector<uint16_t> m_Indices;
};
