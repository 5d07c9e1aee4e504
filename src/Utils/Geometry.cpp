// Ray, sphere and triangle box tests, frustum planes, angles, vertex layouts
// and the mesh frustum clipper.
#include "Utils/Geometry.h"

#include "Graphics/RenderStateManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Holds intersection tests, angle conversions and a clipper that cuts an indexed mesh to the view
// frustum. The triangle tests scale the box to a unit cube around the origin and run cheap
// rejections before edge and diagonal crossings. The ray tests narrow one near-far interval axis
// by axis, and the sphere test moves the sphere into box space and compares squared distances. The
// clipper copies its source indices when built; each Clip call then derives planes from the
// current transforms, refills the output buffers and returns the index count.
constexpr float kParallel = 1e-5f;
// Tolerance used in unit-cube space, where the triangle has already been scaled by the box.
constexpr float kEps = 1e-4f;

// --- triangle against the unit cube ------------------------------------------

unsigned FaceOutcode(const D3DXVECTOR3& p)
{
    // The bit number is axis * 2, plus 1 for the negative side, and SegmentHitsCube relies on that
    // layout. A point exactly on a face sets no bit. (0.7, -0.6, 0) gives 0x01 | 0x08 = 0x09.
    unsigned code = 0;
    if (p.x > 0.5f) code |= 0x01;
    if (p.x < -0.5f) code |= 0x02;
    if (p.y > 0.5f) code |= 0x04;
    if (p.y < -0.5f) code |= 0x08;
    if (p.z > 0.5f) code |= 0x10;
    if (p.z < -0.5f) code |= 0x20;
    return code;
}

// The twelve planes through the cube's edges at 45 degrees.
unsigned EdgeBevelOutcode(const D3DXVECTOR3& p)
{
    unsigned code = 0;
    // On the edge x = y = 0.5 the sum is exactly 1, so only points beyond the edge set a bit.
    if (p.x + p.y > 1.0f) code |= 0x001;
    if (p.x - p.y > 1.0f) code |= 0x002;
    if (-p.x + p.y > 1.0f) code |= 0x004;
    if (-p.x - p.y > 1.0f) code |= 0x008;
    if (p.x + p.z > 1.0f) code |= 0x010;
    if (p.x - p.z > 1.0f) code |= 0x020;
    if (-p.x + p.z > 1.0f) code |= 0x040;
    if (-p.x - p.z > 1.0f) code |= 0x080;
    if (p.y + p.z > 1.0f) code |= 0x100;
    if (p.y - p.z > 1.0f) code |= 0x200;
    if (-p.y + p.z > 1.0f) code |= 0x400;
    if (-p.y - p.z > 1.0f) code |= 0x800;
    return code;
}

// The eight planes cutting off the cube's corners.
unsigned CornerBevelOutcode(const D3DXVECTOR3& p)
{
    unsigned code = 0;
    // At the corner (0.5, 0.5, 0.5) the sum is exactly 1.5, hence the limit.
    if (p.x + p.y + p.z > 1.5f) code |= 0x01;
    if (p.x + p.y - p.z > 1.5f) code |= 0x02;
    if (p.x - p.y + p.z > 1.5f) code |= 0x04;
    if (p.x - p.y - p.z > 1.5f) code |= 0x08;
    if (-p.x + p.y + p.z > 1.5f) code |= 0x10;
    if (-p.x + p.y - p.z > 1.5f) code |= 0x20;
    if (-p.x - p.y + p.z > 1.5f) code |= 0x40;
    if (-p.x - p.y - p.z > 1.5f) code |= 0x80;
    return code;
}

bool InsideSquare(float u, float v) { return u >= -0.5f && u <= 0.5f && v >= -0.5f && v <= 0.5f; }

// Whether the segment crosses one of the faces its end outcodes name inside the face.
bool SegmentHitsCube(const D3DXVECTOR3& a, const D3DXVECTOR3& b, unsigned faces)
{
    // Expects ends whose outcodes share no bit, with faces as their union. Each named face then
    // has one end beyond it and the other not, so the crossing falls within the segment and t
    // needs no range check.
    const D3DXVECTOR3 d = b - a;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const unsigned bit = 1u << (axis * 2 + side);
            if (!(faces & bit))
                continue;
            const float plane = side == 0 ? 0.5f : -0.5f;
            const float da = (&d.x)[axis];
            if (da == 0)
                continue;
            // From (1, 0, 0) to (-1, 0, 0) the face at 0.5 gives t = -0.5 / -2 = 0.25 and the
            // point (0.5, 0, 0), which lies inside the face.
            const float t = (plane - (&a.x)[axis]) / da;
            const D3DXVECTOR3 p = a + d * t;
            const float u = (&p.x)[(axis + 1) % 3];
            const float v = (&p.x)[(axis + 2) % 3];
            if (InsideSquare(u, v))
                return true;
        }
    }
    return false;
}

// Expects p to lie in the triangle's plane already, as the caller's diagonal crossings do.
bool PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3 t[3])
{
    // Rejects points outside the triangle's bounding box before the cross products are worked out.
    for (int axis = 0; axis < 3; ++axis) {
        const float lo = std::min({(&t[0].x)[axis], (&t[1].x)[axis], (&t[2].x)[axis]});
        const float hi = std::max({(&t[0].x)[axis], (&t[1].x)[axis], (&t[2].x)[axis]});
        if ((&p.x)[axis] < lo || (&p.x)[axis] > hi)
            return false;
    }
    // Each row is an edge crossed with the vector from its start to p. Double precision keeps
    // rounding small next to the tolerance.
    double cross[3][3];
    for (int e = 0; e < 3; ++e) {
        const D3DXVECTOR3& s = t[e];
        const D3DXVECTOR3& n = t[(e + 1) % 3];
        const double ex = double(n.x) - s.x, ey = double(n.y) - s.y, ez = double(n.z) - s.z;
        const double px = double(p.x) - s.x, py = double(p.y) - s.y, pz = double(p.z) - s.z;
        cross[e][0] = ey * pz - ez * py;
        cross[e][1] = ez * px - ex * pz;
        cross[e][2] = ex * py - ey * px;
    }
    for (int axis = 0; axis < 3; ++axis) {
        bool allAbove = true, allBelow = true;
        for (int e = 0; e < 3; ++e) {
            allAbove = allAbove && cross[e][axis] > -kEps;
            allBelow = allBelow && cross[e][axis] < kEps;
        }
        if (allAbove || allBelow)
            return true;
    }
    return false;
}

// Narrows the interval passed in and returns false once nothing of it is left, so calls for
// several axes can be chained on the same pair of values.
bool ClipSlab(float& tNear, float& tFar, float o, float d, float lo, float hi)
{
    // A ray running along the slab never crosses its borders; it is inside throughout or not at
    // all. This also avoids dividing by almost zero.
    if (std::fabs(d) < kParallel)
        return o >= lo && o <= hi;
    // Starts outside and moves away, so it cannot enter.
    if ((o < lo && d < 0) || (o > hi && d > 0))
        return false;
    float t1 = (lo - o) / d;
    float t2 = (hi - o) / d;
    // With a negative direction the upper border is met first, so the two are put in order.
    if (t1 > t2)
        std::swap(t1, t2);
    tNear = std::max(tNear, t1);
    tFar = std::min(tFar, t2);
    // An interval that ends before 0 lies behind the origin. With slabs 2..5 and 6..8 at direction
    // 1 from 0, the near value 6 passes the far value 5 and the ray misses.
    return tNear <= tFar && tFar >= 0;
}

float PlaneValue(const D3DXPLANE& p, const float* v) { return p.a * v[0] + p.b * v[1] + p.c * v[2] + p.d; }

}  // namespace

bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax)
{
    // Starts as the whole line. An origin inside the box leaves a negative near value and still
    // counts as a hit. The direction need not be unit length, but components under kParallel count
    // as zero, so very short directions lose accuracy.
    float tNear = -FLT_MAX, tFar = FLT_MAX;
    for (int axis = 0; axis < 3; ++axis)
        if (!ClipSlab(tNear, tFar, (&origin.x)[axis], (&direction.x)[axis], (&boxMin.x)[axis], (&boxMax.x)[axis]))
            return false;
    return true;
}

// The caller sets both interval values before the first axis and passes the same pair on to the
// next.
bool ClipRayToSlab(float& tNear, float& tFar, float origin, float direction, float slabMin, float slabMax)
{
    return ClipSlab(tNear, tFar, origin, direction, slabMin, slabMax);
}

bool PointBoxDistanceTest(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                          const D3DXVECTOR3& point)
{
    // Adds up the squared distance to the nearest point of the box; an axis on which the point
    // lies within the box adds nothing. For a box from 0 to 1 and the point (4, 5, 0.5) the sum is
    // 9 + 16 = 25, so a radius of 5 just touches and counts.
    float sum = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const float p = (&point.x)[axis];
        const float lo = (&boxMin.x)[axis], hi = (&boxMax.x)[axis];
        if (p < lo)
            sum += (lo - p) * (lo - p);
        else if (p > hi)
            sum += (p - hi) * (p - hi);
    }
    return sum <= radius * radius;
}

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXMATRIX& boxWorld, const D3DXVECTOR3& centre)
{
    D3DXMATRIX inverse;
    // A world matrix that cannot be inverted is reported as no intersection.
    if (!D3DXMatrixInverse(&inverse, nullptr, &boxWorld))
        return false;
    D3DXVECTOR3 local, edge;
    // A second point one radius along world z is transformed with the centre, and their distance
    // becomes the radius in box space. With a box scaled by 2, radius 4 becomes 2. This assumes
    // equal scaling on the three axes, since only one direction is measured.
    const D3DXVECTOR3 top = centre + D3DXVECTOR3(0, 0, radius);
    D3DXVec3TransformCoord(&local, &centre, &inverse);
    D3DXVec3TransformCoord(&edge, &top, &inverse);
    const D3DXVECTOR3 d = edge - local;
    const float localRadius = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return PointBoxDistanceTest(boxMin, boxMax, localRadius, local);
}

// Returns 0 for an overlap and 1 for a miss, so callers compare with 0. The triangle must already
// be in the space where the cube spans -0.5 to 0.5.
int TriangleBoxOverlap(const D3DXVECTOR3 t[3])
{
    unsigned c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = FaceOutcode(t[i]);
        // A corner inside the cube settles it.
        if (c[i] == 0)
            return 0;
    }
    // A bit common to the three codes means that the whole triangle lies beyond that one plane.
    // The bevel codes below repeat this with slanted planes, which catch triangles passing near an
    // edge or corner.
    if (c[0] & c[1] & c[2])
        return 1;
    unsigned e[3], k[3];
    for (int i = 0; i < 3; ++i)
        e[i] = EdgeBevelOutcode(t[i]);
    if (e[0] & e[1] & e[2])
        return 1;
    for (int i = 0; i < 3; ++i)
        k[i] = CornerBevelOutcode(t[i]);
    if (k[0] & k[1] & k[2])
        return 1;

    const int edges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& ed : edges) {
        const unsigned a = c[ed[0]], b = c[ed[1]];
        // Ends that share a face bit are both beyond that face, so their edge cannot reach the
        // cube.
        if ((a & b) == 0 && SegmentHitsCube(t[ed[0]], t[ed[1]], a | b))
            return 0;
    }

    // The triangle's plane against the four diagonals of the cube.
    const D3DXVECTOR3 u = t[0] - t[1], v = t[1] - t[2];
    D3DXVECTOR3 normal;
    D3DXVec3Cross(&normal, &u, &v);
    const float d = normal.x * t[0].x + normal.y * t[0].y + normal.z * t[0].z;
    // With no corner inside and no edge crossing, only the triangle's interior can still cut the
    // cube, and then its plane meets at least one diagonal within the cube.
    const D3DXVECTOR3 diagonals[4] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
    for (const D3DXVECTOR3& g : diagonals) {
        const float denominator = normal.x * g.x + normal.y * g.y + normal.z * g.z;
        // A diagonal almost parallel to the plane has no usable crossing and is left to the
        // others.
        if (std::fabs(denominator) <= kEps)
            continue;
        // Solves normal . (g * s) = d. The diagonal's components are 1 or -1, so it stays within
        // the cube while s is between -0.5 and 0.5. For the plane x = 0.2 with normal (1, 0, 0), s
        // is 0.2 on the first diagonal and the point is (0.2, 0.2, 0.2).
        const float s = d / denominator;
        if (std::fabs(s) > 0.5f)
            continue;
        if (PointInTriangle(g * s, t))
            return 0;
    }
    return 1;
}

bool TriangleIntersectsBox(const AxisBox& box, const float tri[9])
{
    D3DXVECTOR3 t[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float lo = (&box.minimum.x)[axis], hi = (&box.maximum.x)[axis];
        // Moves the box centre to 0 and scales its extent to 1. For a box from 2 to 6, c is -4 and
        // s is 0.25, so 6 becomes 0.5 and 2 becomes -0.5. The extent must not be zero on any axis.
        const float c = -0.5f * (lo + hi);
        const float s = 1.0f / (hi - lo);
        for (int i = 0; i < 3; ++i)
            (&t[i].x)[axis] = (tri[i * 3 + axis] + c) * s;
    }
    return TriangleBoxOverlap(t) == 0;
}

bool TriangleIntersectsBoxCorners(const D3DXVECTOR3& corner, const D3DXVECTOR3& opposite, const D3DXVECTOR3* a,
                                  const D3DXVECTOR3* b, const D3DXVECTOR3* c)
{
    const D3DXVECTOR3* in[3] = {a, b, c};
    D3DXVECTOR3 t[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The corners may be swapped on an axis: s turns negative and mirrors the triangle, which
        // does not matter for a symmetric cube. Equal coordinates on an axis would divide by zero.
        const float hi = (&corner.x)[axis], lo = (&opposite.x)[axis];
        const float offset = -0.5f * (lo + hi);
        const float s = 1.0f / (hi - lo);
        for (int i = 0; i < 3; ++i)
            (&t[i].x)[axis] = ((&in[i]->x)[axis] + offset) * s;
    }
    return TriangleBoxOverlap(t) == 0;
}

// Planes face inwards, so a value of 0 or more means inside, and they apply to the space that m
// transforms from. They are not normalised: signs and ratios hold, but values are not distances.
void FrustumPlanesFromMatrix(D3DXPLANE planes[6], const D3DXMATRIX& m)
{
    // With row vectors, each clip coordinate is the point's dot product with one column of m. The
    // condition x >= -w therefore becomes the fourth column plus the first.
    auto column = [&](int c) { return D3DXPLANE(m(0, c), m(1, c), m(2, c), m(3, c)); };
    const D3DXPLANE c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
    planes[0] = D3DXPLANE(c4.a + c1.a, c4.b + c1.b, c4.c + c1.c, c4.d + c1.d);
    planes[1] = D3DXPLANE(c4.a - c1.a, c4.b - c1.b, c4.c - c1.c, c4.d - c1.d);
    planes[2] = D3DXPLANE(c4.a - c2.a, c4.b - c2.b, c4.c - c2.c, c4.d - c2.d);
    planes[3] = D3DXPLANE(c4.a + c2.a, c4.b + c2.b, c4.c + c2.c, c4.d + c2.d);
    // Direct3D clip depth runs from 0 to w, so the near plane is the third column alone.
    planes[4] = c3;
    planes[5] = D3DXPLANE(c4.a - c3.a, c4.b - c3.b, c4.c - c3.c, c4.d - c3.d);
}

// Expects a unit vector for pitch; either output pointer may be null.
void DirectionToAngles(const D3DXVECTOR3& d, float* yaw, float* pitch)
{
    if (yaw) {
        float y = std::asin(d.y / std::sqrt(d.x * d.x + d.y * d.y));
        // The arcsine covers only the half with x >= 0, so the other half is mirrored and yaw runs
        // from -pi/2 to 3pi/2. (-1, 0, 0) gives pi.
        if (d.x < 0)
            y = 3.1415927f - y;
        *yaw = std::isnan(y) ? 0.0f : y;
    }
    if (pitch) {
        const float p = -std::asin(d.z);
        *pitch = std::isnan(p) ? 0.0f : p;
    }
}

void AnglesToDirection(D3DXVECTOR3* direction, float yaw, float pitch)
{
    D3DXMATRIX rotationY, rotationZ, m;
    D3DXMatrixRotationY(&rotationY, pitch);
    D3DXMatrixRotationZ(&rotationZ, yaw);
    // Turning (1, 0, 0) about y first gives (cos pitch, 0, -sin pitch), which matches the sign
    // used in DirectionToAngles; the turn about z then adds the yaw. The other order would not
    // undo that function.
    D3DXMatrixMultiply(&m, &rotationY, &rotationZ);
    const D3DXVECTOR3 unit(1, 0, 0);
    D3DXVec3TransformCoord(direction, &unit, &m);
}

float LerpAngle(float a, float b, float t)
{
    float delta = b - a;
    // Goes the short way round. From 0.1 to 6.2 the difference 6.1 becomes about -0.183, so t =
    // 0.5 gives about 0.008 and not 3.15. The inputs should be less than a full turn apart, and
    // the result is not wrapped.
    if (std::fabs(delta) > 3.1415927f)
        delta = (delta < 0 ? 1.0f : -1.0f) * (6.2831855f - std::fabs(delta));
    return a + delta * t;
}

void LerpDirection(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b, float t)
{
    D3DXVECTOR3 na, nb;
    D3DXVec3Normalize(&na, &a);
    D3DXVec3Normalize(&nb, &b);
    float yawA, pitchA, yawB, pitchB;
    DirectionToAngles(na, &yawA, &pitchA);
    DirectionToAngles(nb, &yawB, &pitchB);
    // Interpolating angles instead of components keeps the result at unit length for each t.
    AnglesToDirection(out, LerpAngle(yawA, yawB, t), LerpAngle(pitchA, pitchB, t));
}

void VertexLayoutFromFVF(VertexLayout* out, DWORD fvf)
{
    // Bits 8 to 11 of an FVF hold the number of texture coordinate sets. The offsets assume a
    // position of three floats, 12 bytes.
    const uint8_t texCount = static_cast<uint8_t>((fvf >> 8) & 0xF);
    out->hasNormal = (fvf & D3DFVF_NORMAL) != 0;
    out->normalOffset = 12;
    out->hasDiffuse = texCount != 0 && (fvf & D3DFVF_DIFFUSE) != 0;
    out->restOffset = out->hasNormal ? 24 : 12;
    out->texCoordCount = texCount;
    uint8_t offset = out->hasNormal ? 24 : 12;
    if (texCount != 0) {
        if (fvf & D3DFVF_DIFFUSE)
            offset += 4;
        if (fvf & D3DFVF_SPECULAR)
            offset += 4;
    }
    // Position, normal, diffuse and one texture set give 12 + 12 + 4 = 28. Without texture sets
    // the colours are not counted and this equals restOffset.
    out->texCoordOffset = offset;
}

void NormalizeFast(float v[4])
{
    // Only three components make up the length, but v must hold four floats because the fourth is
    // scaled too. The length must not be zero.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
#if defined(__SSE__) || defined(__x86_64__)
    const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(length)));
#else
    const float r = 1.0f / length;
#endif
    // One Newton step sharpens the rough hardware reciprocal. For length 4 and r = 0.2501 it gives
    // 0.5002 - 0.2502, almost exactly 0.25.
    const float s = 2 * r - r * r * length;
    for (int i = 0; i < 4; ++i)
        v[i] *= s;
}

void Vec3Multiply(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    *out = D3DXVECTOR3(a.x * b.x, a.y * b.y, a.z * b.z);
}

void Vec3Add(D3DXVECTOR3* out, const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    *out = D3DXVECTOR3(a.x + b.x, a.y + b.y, a.z + b.z);
}

void Vec3Copy(D3DXVECTOR3* out, const D3DXVECTOR3& a) { *out = a; }

// --- FrustumClipping ---------------------------------------------------------

FrustumClipping::FrustumClipping(const std::shared_ptr<CManagedVertexBuffer>& vertices,
                                 const std::shared_ptr<CManagedIndexBuffer>& indices)
    : m_pSourceVertices(vertices)
{
    VertexLayoutFromFVF(&m_Layout, vertices->GetFormat());
    m_nStride = vertices->GetElementSize();
    m_nSourceVertexCount = vertices->GetCount();
    m_nSourceIndexCount = indices->GetCount();
    // Room for half as many vertices again, to take the points that clipping creates: 100 source
    // vertices leave 50 spare. Clip drops triangles that do not fit, so the buffers never grow.
    m_nVertexCapacity = static_cast<UINT>(m_nSourceVertexCount * 1.5);
    m_nIndexCapacity = static_cast<UINT>(m_nSourceIndexCount * 1.5);
    m_pVertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        m_nVertexCapacity * m_nStride, vertices->GetFormat(), D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true,
        "FrustumClipping");
    m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(m_nIndexCapacity * 2, D3DFMT_INDEX16,
                                                                   D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true,
                                                                   "FrustumClipping");
    const BYTE* source = indices->Lock(false);
    // Keeps its own copy, so Clip does not need the source index buffer again; the source vertex
    // buffer is held and read on each call.
    m_Indices.resize(m_nSourceIndexCount);
    if (m_nSourceIndexCount)
        std::memcpy(m_Indices.data(), source, m_nSourceIndexCount * 2);
}

UINT FrustumClipping::Clip(const D3DXMATRIX& world)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    D3DXMATRIX worldView, combined;
    D3DXMatrixMultiply(&worldView, &world, static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)));
    // Including the world matrix puts the planes in the mesh's own space, so vertices can be
    // tested without transforming them.
    D3DXMatrixMultiply(&combined, &worldView, static_cast<D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)));
    D3DXPLANE planes[6];
    FrustumPlanesFromMatrix(planes, combined);

    BYTE* vertices = m_pVertexBuffer->Lock(true);
    auto* indices = reinterpret_cast<uint16_t*>(m_pIndexBuffer->Lock(true));
    const UINT stride = m_nStride;
    // The source vertices come first and unchanged, so source indices stay valid and new points
    // are appended behind them.
    std::memcpy(vertices, m_pSourceVertices->Lock(false), static_cast<size_t>(m_nSourceVertexCount) * stride);
    m_nVerticesWritten = m_nSourceVertexCount;
    m_nIndicesWritten = 0;
    auto position = [&](UINT index) { return reinterpret_cast<const float*>(vertices + index * stride); };

    // Which parts of a vertex are interpolated: only those the stride holds.
    const bool lerpNormal = m_Layout.hasNormal && m_Layout.normalOffset + 12u <= stride;
    UINT texPairs = 0;
    // A set is taken as two floats, 8 bytes. With two sets at offset 24 and a stride of 32, only
    // the first fits and is interpolated.
    while (texPairs < 3 && texPairs < m_Layout.texCoordCount &&
           m_Layout.texCoordOffset + 8u * (texPairs + 1) <= stride)
        ++texPairs;

    bool noRoom = false;
    std::vector<UINT> polygon, next;
    polygon.reserve(16);
    next.reserve(16);
    for (UINT tri = 0; tri + 2 < m_nSourceIndexCount; tri += 3) {
        const uint16_t* t = &m_Indices[tri];
        // A triangle naming a vertex outside the source buffer is skipped, since its position
        // could not be read.
        if (t[0] >= m_nSourceVertexCount || t[1] >= m_nSourceVertexCount || t[2] >= m_nSourceVertexCount)
            continue;
        bool inside = true;
        for (const D3DXPLANE& p : planes)
            for (int i = 0; i < 3; ++i)
                inside = inside && PlaneValue(p, position(t[i])) >= 0;
        // Triangles fully inside reuse source vertices, so they are still written after noRoom is
        // set, as long as indices fit.
        if (inside) {
            if (m_nIndicesWritten + 3 > m_nIndexCapacity)
                continue;
            for (int i = 0; i < 3; ++i)
                indices[m_nIndicesWritten++] = t[i];
            continue;
        }
        if (noRoom)
            continue;
        polygon.assign({t[0], t[1], t[2]});
        // Remembered so that a triangle that does not fit can give back the vertices it has added.
        const UINT verticesBefore = m_nVerticesWritten;
        bool full = false;
        // Each plane cuts the polygon left by the one before. A convex polygon gains at most one
        // corner per plane, so 3 + 6 = 9 corners stay within the reserved 16.
        for (const D3DXPLANE& p : planes) {
            next.clear();
            for (size_t i = 0; i < polygon.size() && !full; ++i) {
                const UINT a = polygon[i];
                const UINT b = polygon[(i + 1) % polygon.size()];
                const float fa = PlaneValue(p, position(a));
                const float fb = PlaneValue(p, position(b));
                if (fa > 0)
                    next.push_back(a);
                // One value is above zero and the other is not, so the divisor below cannot be
                // zero. The edge from the last corner back to the first is included.
                if ((fa > 0) != (fb > 0)) {
                    // The second test keeps new vertex numbers within what a 16-bit index can
                    // hold.
                    if (m_nVerticesWritten >= m_nVertexCapacity || m_nVerticesWritten > 0xFFFF) {
                        full = true;
                        break;
                    }
                    // The share of the way from a to b at which the value reaches zero: 3 and -1
                    // give 0.75.
                    const float s = std::fabs(fa) / (std::fabs(fa) + std::fabs(fb));
                    BYTE* out = vertices + static_cast<size_t>(m_nVerticesWritten) * stride;
                    const BYTE* va = vertices + static_cast<size_t>(a) * stride;
                    const BYTE* vb = vertices + static_cast<size_t>(b) * stride;
                    // Copies the vertex whole, so fields that are not interpolated, such as
                    // colours, come from a.
                    std::memcpy(out, va, stride);
                    auto lerp = [&](UINT offset, int count) {
                        for (int k = 0; k < count; ++k) {
                            float x, y, r;
                            std::memcpy(&x, va + offset + 4 * k, 4);
                            std::memcpy(&y, vb + offset + 4 * k, 4);
                            r = x + (y - x) * s;
                            std::memcpy(out + offset + 4 * k, &r, 4);
                        }
                    };
                    lerp(0, 3);
                    if (lerpNormal)
                        lerp(m_Layout.normalOffset, 3);
                    if (texPairs)
                        lerp(m_Layout.texCoordOffset, static_cast<int>(2 * texPairs));
                    next.push_back(m_nVerticesWritten++);
                }
            }
            if (full)
                break;
            polygon.swap(next);
            if (polygon.size() < 3)
                break;
        }
        // A polygon of n corners becomes n - 2 triangles: five corners need 9 indices.
        const UINT fanIndices = polygon.size() >= 3 ? static_cast<UINT>(3 * (polygon.size() - 2)) : 0;
        if (full || m_nIndicesWritten + fanIndices > m_nIndexCapacity) {
            // Out of room: this and the remaining clipped triangles are dropped.
            m_nVerticesWritten = verticesBefore;
            noRoom = true;
            continue;
        }
        // A fan around the first corner covers a convex polygon and keeps the winding of the
        // source triangle.
        for (size_t i = 1; i + 1 < polygon.size(); ++i) {
            indices[m_nIndicesWritten++] = static_cast<uint16_t>(polygon[0]);
            indices[m_nIndicesWritten++] = static_cast<uint16_t>(polygon[i]);
            indices[m_nIndicesWritten++] = static_cast<uint16_t>(polygon[i + 1]);
        }
    }
    return m_nIndicesWritten;
}
