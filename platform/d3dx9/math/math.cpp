// D3DX maths. Every function computes into locals before writing pOut, so
// that pOut may alias any input.
#include "d3dx9math.h"

#include <algorithm>

namespace {

// The 3D results below are all reached through these two helpers so that the
// aliasing rule holds in one place.
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Turns a zero-length vector into the zero vector instead of dividing by zero. A NaN length also
// fails the > 0 test and yields zero. Callers that need a direction, such as the axis rotations
// and View, must therefore supply a non-zero one, because no error is reported here.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    FLOAT len = D3DXVec3Length(&v);
    return len > 0.0f ? v / len : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

D3DXMATRIX Identity()
{
    return D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Row-by-column product. Vectors are rows multiplied from the left in this library, so Product(a,
// b) applies a first and then b. Building into a local lets callers assign the result back onto
// either operand.
D3DXMATRIX Product(const D3DXMATRIX& a, const D3DXMATRIX& b)
{
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// The offset goes in the fourth row, not the fourth column, because points are row vectors with an
// implied w of 1.
D3DXMATRIX Translation(const D3DXVECTOR3& t)
{
    D3DXMATRIX r = Identity();
    r._41 = t.x;
    r._42 = t.y;
    r._43 = t.z;
    return r;
}

// Value-returning wrapper that lets a quaternion rotation sit inside a chain of Product calls. The
// quaternion should be of unit length, since D3DXMatrixRotationQuaternion does not normalise it.
D3DXMATRIX FromQuaternion(const D3DXQUATERNION& q)
{
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, &q);
    return r;
}

// Hamilton product p * q (apply q, then p).
D3DXQUATERNION Hamilton(const D3DXQUATERNION& p, const D3DXQUATERNION& q)
{
    return D3DXQUATERNION(p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                          p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
                          p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w,
                          p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z);
}

// Cubic with positions v1, v2 and tangents t1, t2. The four weights are 1, 0, 0, 0 at s = 0 and 0,
// 0, 1, 0 at s = 1, so the curve passes through both positions. At s = 0.5 they are 0.5, 0.125,
// 0.5 and -0.125. V needs only vector addition and scaling by a FLOAT.
template <class V>
V HermiteOf(const V& v1, const V& t1, const V& v2, const V& t2, FLOAT s)
{
    FLOAT s2 = s * s, s3 = s2 * s;
    return v1 * (2 * s3 - 3 * s2 + 1) + t1 * (s3 - 2 * s2 + s) + v2 * (-2 * s3 + 3 * s2) + t2 * (s3 - s2);
}

// Runs from v1 at s = 0 to v2 at s = 1; v0 and v3 only shape the tangents. The polynomial is
// written with doubled coefficients, hence the final 0.5. For evenly spaced values 0, 1, 2, 3 and
// s = 0.5 the square and cube terms cancel, leaving (2 + 2 * 0.5) * 0.5 = 1.5, the midpoint.
template <class V>
V CatmullRomOf(const V& v0, const V& v1, const V& v2, const V& v3, FLOAT s)
{
    FLOAT s2 = s * s, s3 = s2 * s;
    return (v1 * 2.0f + (v2 - v0) * s + (v0 * 2.0f - v1 * 5.0f + v2 * 4.0f - v3) * s2
            + (v1 * 3.0f - v0 - v2 * 3.0f + v3) * s3) * 0.5f;
}

// The effective weights are 1 - f - g for v1, f for v2 and g for v3. With f = g = 0.25 they are
// 0.5, 0.25 and 0.25. Nothing is clamped, so a negative f or g, or f + g above 1, gives a point
// outside the triangle.
template <class V>
V BaryCentricOf(const V& v1, const V& v2, const V& v3, FLOAT f, FLOAT g)
{
    return v1 + (v2 - v1) * f + (v3 - v1) * g;
}

}  // namespace

// Appends mat after the transform already held here. Product finishes its local result before the
// assignment, so m *= m works too.
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat)
{
    *this = Product(*this, mat);
    return *this;
}

// Follows the same order as the matrix operator: the rotation held here happens first, then q.
// Passing this as both input and output relies on D3DXQuaternionMultiply finishing its product
// before it writes.
D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q)
{
    D3DXQuaternionMultiply(this, this, &q);
    return *this;
}

// ---------------------------------------------------------------- 2D vectors
D3DXVECTOR2* WINAPI D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b) { *pOut = *a + *b; return pOut; }
D3DXVECTOR2* WINAPI D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b) { *pOut = *a - *b; return pOut; }
// Works per component, so the result may be neither input: (1, 5) and (3, 2) give (1, 2). Together
// with the maximum this grows a bounding box one point at a time.
D3DXVECTOR2* WINAPI D3DXVec2Minimize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    *pOut = D3DXVECTOR2(std::min(a->x, b->x), std::min(a->y, b->y));
    return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2Maximize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    *pOut = D3DXVECTOR2(std::max(a->x, b->x), std::max(a->y, b->y));
    return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* v, FLOAT s) { *pOut = *v * s; return pOut; }
// s is not clamped: 0 gives a, 1 gives b up to rounding, and values outside that range extrapolate
// along the same line.
D3DXVECTOR2* WINAPI D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s)
{
    *pOut = *a + (*b - *a) * s;
    return pOut;
}
// Uses the same zero-length rule as Normalised, so a zero vector comes back as zero and not as
// NaN.
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* v)
{
    FLOAT len = D3DXVec2Length(v);
    *pOut = len > 0.0f ? *v / len : D3DXVECTOR2(0.0f, 0.0f);
    return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* pOut, const D3DXVECTOR2* v1, const D3DXVECTOR2* t1,
                                    const D3DXVECTOR2* v2, const D3DXVECTOR2* t2, FLOAT s)
{
    *pOut = HermiteOf(*v1, *t1, *v2, *t2, s);
    return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* pOut, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1,
                                       const D3DXVECTOR2* v2, const D3DXVECTOR2* v3, FLOAT s)
{
    *pOut = CatmullRomOf(*v0, *v1, *v2, *v3, s);
    return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(D3DXVECTOR2* pOut, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                        const D3DXVECTOR2* v3, FLOAT f, FLOAT g)
{
    *pOut = BaryCentricOf(*v1, *v2, *v3, f, g);
    return pOut;
}
// Treats v as the row vector (x, y, 0, 1). The third matrix row therefore drops out and the fourth
// is added whole, which applies the translation. The result keeps its w undivided.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* v, const D3DXMATRIX* m)
{
    // The loop fills x, y, z, w by index from the address of x, which depends on the four floats
    // being contiguous. The local also keeps v intact when pOut shares its storage.
    D3DXVECTOR4 r;
    for (int j = 0; j < 4; ++j)
        (&r.x)[j] = v->x * m->m[0][j] + v->y * m->m[1][j] + m->m[3][j];
    *pOut = r;
    return pOut;
}
// Projects back to w = 1 after the transform. With an affine matrix w is already 1 and the divide
// changes nothing; with a projection it is the perspective divide, and the caller must keep w away
// from zero.
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    D3DXVec2Transform(&r, v, m);
    *pOut = D3DXVECTOR2(r.x / r.w, r.y / r.w);
    return pOut;
}
// Treats v as (x, y, 0, 0), so translation has no effect, which is what directions need. The
// result is not renormalised and carries any scale in the matrix.
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* v, const D3DXMATRIX* m)
{
    *pOut = D3DXVECTOR2(v->x * m->_11 + v->y * m->_21, v->x * m->_12 + v->y * m->_22);
    return pOut;
}

// ---------------------------------------------------------------- 3D vectors
D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) { *pOut = Cross(*a, *b); return pOut; }
D3DXVECTOR3* WINAPI D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) { *pOut = *a + *b; return pOut; }
D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) { *pOut = *a - *b; return pOut; }
D3DXVECTOR3* WINAPI D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    *pOut = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    *pOut = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* v, FLOAT s) { *pOut = *v * s; return pOut; }
// Interpolates in a straight line without clamping s or preserving length, so blended directions
// need normalising afterwards.
D3DXVECTOR3* WINAPI D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s)
{
    *pOut = *a + (*b - *a) * s;
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* v) { *pOut = Normalised(*v); return pOut; }
D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                                    const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s)
{
    *pOut = HermiteOf(*v1, *t1, *v2, *t2, s);
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                       const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s)
{
    *pOut = CatmullRomOf(*v0, *v1, *v2, *v3, s);
    return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* pOut, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                        const D3DXVECTOR3* v3, FLOAT f, FLOAT g)
{
    *pOut = BaryCentricOf(*v1, *v2, *v3, f, g);
    return pOut;
}
// Extends v to (x, y, z, 1), so the fourth matrix row is added unscaled. Returns homogeneous
// coordinates for callers that want w, such as D3DXVec3TransformCoord.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    for (int j = 0; j < 4; ++j)
        (&r.x)[j] = v->x * m->m[0][j] + v->y * m->m[1][j] + v->z * m->m[2][j] + m->m[3][j];
    *pOut = r;
    return pOut;
}
// Use this for positions: it includes translation and divides by the transformed w. That w must
// not be zero, as it is for points in the eye plane of a perspective matrix.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    D3DXVec3Transform(&r, v, m);
    *pOut = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
    return pOut;
}
// Uses only the upper 3x3 block, so translation is ignored and there is no divide by w. For
// surface normals under non-uniform scale, pass the inverse transpose of the point matrix,
// otherwise the results stop being perpendicular to the surface. Length is not restored.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* v, const D3DXMATRIX* m)
{
    D3DXVECTOR3 r;
    for (int j = 0; j < 3; ++j)
        (&r.x)[j] = v->x * m->m[0][j] + v->y * m->m[1][j] + v->z * m->m[2][j];
    *pOut = r;
    return pOut;
}
// Strides are in bytes, not elements, so the vectors may sit inside larger vertex structures.
// Transforming in place works when both strides match, because each element is read completely
// before it is written. With n = 0 nothing is touched.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* pOut, UINT outStride, const D3DXVECTOR3* v,
                                                UINT vStride, const D3DXMATRIX* m, UINT n)
{
    // Widening i to size_t before multiplying keeps the byte offset from wrapping at 32 bits on
    // 64-bit builds.
    for (UINT i = 0; i < n; ++i)
        D3DXVec3TransformCoord(reinterpret_cast<D3DXVECTOR3*>(reinterpret_cast<BYTE*>(pOut) + size_t(i) * outStride),
                               reinterpret_cast<const D3DXVECTOR3*>(reinterpret_cast<const BYTE*>(v) + size_t(i) * vStride),
                               m);
    return pOut;
}
// Direction counterpart of the coordinate array: same byte strides and in-place behaviour, but
// each element goes through D3DXVec3TransformNormal, so there is neither translation nor a divide
// by w.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* pOut, UINT outStride, const D3DXVECTOR3* v,
                                                 UINT vStride, const D3DXMATRIX* m, UINT n)
{
    for (UINT i = 0; i < n; ++i)
        D3DXVec3TransformNormal(reinterpret_cast<D3DXVECTOR3*>(reinterpret_cast<BYTE*>(pOut) + size_t(i) * outStride),
                                reinterpret_cast<const D3DXVECTOR3*>(reinterpret_cast<const BYTE*>(v) + size_t(i) * vStride),
                                m);
    return pOut;
}

// ---------------------------------------------------------------- 4D vectors
D3DXVECTOR4* WINAPI D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b) { *pOut = *a + *b; return pOut; }
D3DXVECTOR4* WINAPI D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b) { *pOut = *a - *b; return pOut; }
D3DXVECTOR4* WINAPI D3DXVec4Minimize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    *pOut = D3DXVECTOR4(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z), std::min(a->w, b->w));
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4Maximize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    *pOut = D3DXVECTOR4(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z), std::max(a->w, b->w));
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* v, FLOAT s) { *pOut = *v * s; return pOut; }
D3DXVECTOR4* WINAPI D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s)
{
    *pOut = *a + (*b - *a) * s;
    return pOut;
}
// Returns a vector perpendicular to u, v and w in four dimensions, or zero when the three are
// linearly dependent. Swapping two inputs flips the sign. For the unit x, y and z axes only d is
// non-zero, d = 1, and the result is (0, 0, 0, -1).
D3DXVECTOR4* WINAPI D3DXVec4Cross(D3DXVECTOR4* pOut, const D3DXVECTOR4* u, const D3DXVECTOR4* v,
                                  const D3DXVECTOR4* w)
{
    // Cofactor expansion of the 4x4 determinant with the basis in the first row.
    FLOAT a = v->x * w->y - v->y * w->x;
    // The six values a to f are the 2x2 minors of v and w, one for each pair of columns. Each is
    // shared by two of the output components.
    FLOAT b = v->x * w->z - v->z * w->x;
    FLOAT c = v->x * w->w - v->w * w->x;
    FLOAT d = v->y * w->z - v->z * w->y;
    FLOAT e = v->y * w->w - v->w * w->y;
    FLOAT f = v->z * w->w - v->w * w->z;
    *pOut = D3DXVECTOR4(u->y * f - u->z * e + u->w * d,
                        -(u->x * f - u->z * c + u->w * b),
                        u->x * e - u->y * c + u->w * a,
                        -(u->x * d - u->y * b + u->z * a));
    return pOut;
}
// The length covers all four components, so this is not a divide by w and does not turn a
// homogeneous point into a 3D one.
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* v)
{
    FLOAT len = D3DXVec4Length(v);
    *pOut = len > 0.0f ? *v / len : D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4Hermite(D3DXVECTOR4* pOut, const D3DXVECTOR4* v1, const D3DXVECTOR4* t1,
                                    const D3DXVECTOR4* v2, const D3DXVECTOR4* t2, FLOAT s)
{
    *pOut = HermiteOf(*v1, *t1, *v2, *t2, s);
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4CatmullRom(D3DXVECTOR4* pOut, const D3DXVECTOR4* v0, const D3DXVECTOR4* v1,
                                       const D3DXVECTOR4* v2, const D3DXVECTOR4* v3, FLOAT s)
{
    *pOut = CatmullRomOf(*v0, *v1, *v2, *v3, s);
    return pOut;
}
D3DXVECTOR4* WINAPI D3DXVec4BaryCentric(D3DXVECTOR4* pOut, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2,
                                        const D3DXVECTOR4* v3, FLOAT f, FLOAT g)
{
    *pOut = BaryCentricOf(*v1, *v2, *v3, f, g);
    return pOut;
}
// Uses the given w, unlike the 2D and 3D versions, which imply 1. With w = 0 translation drops
// out; D3DXPlaneTransform passes the plane's d here.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* v, const D3DXMATRIX* m)
{
    D3DXVECTOR4 r;
    for (int j = 0; j < 4; ++j)
        (&r.x)[j] = v->x * m->m[0][j] + v->y * m->m[1][j] + v->z * m->m[2][j] + v->w * m->m[3][j];
    *pOut = r;
    return pOut;
}

// ---------------------------------------------------------------- matrices
D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut) { *pOut = Identity(); return pOut; }
// Compares against a fresh identity through the matrix operator== and adds no tolerance of its
// own, so a matrix that has drifted through rounding should not be expected to pass.
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* m) { return *m == Identity(); }

// Works in FLOAT throughout, whereas D3DXMatrixInverse computes its determinant in double. The two
// can differ slightly for the same matrix, most visibly when it is nearly singular.
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m)
{
    // Views the matrix as 16 floats in row order, so a[0] to a[3] are the first row and a[4]
    // starts the second.
    const FLOAT* a = *m;
    // Expansion along the first row using 2x2 minors of the lower rows.
    FLOAT s0 = a[8] * a[13] - a[9] * a[12];
    // s0 to s5 pair the columns of the last two rows in the order 01, 02, 03, 12, 13, 23. Each 3x3
    // cofactor below combines three of them with the second row.
    FLOAT s1 = a[8] * a[14] - a[10] * a[12];
    FLOAT s2 = a[8] * a[15] - a[11] * a[12];
    FLOAT s3 = a[9] * a[14] - a[10] * a[13];
    FLOAT s4 = a[9] * a[15] - a[11] * a[13];
    FLOAT s5 = a[10] * a[15] - a[11] * a[14];
    return a[0] * (a[5] * s5 - a[6] * s4 + a[7] * s3)
         - a[1] * (a[4] * s5 - a[6] * s2 + a[7] * s1)
         + a[2] * (a[4] * s4 - a[5] * s2 + a[7] * s0)
         - a[3] * (a[4] * s3 - a[5] * s1 + a[6] * s0);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* m)
{
    // Needed for in-place use: writing directly would overwrite entries before their mirrored
    // partners had been read.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m->m[j][i];
    *pOut = r;
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* a, const D3DXMATRIX* b)
{
    *pOut = Product(*a, *b);
    return pOut;
}

// Gives the transpose of a * b, not a times the transpose of b. This suits shader constants that
// expect matrices by column.
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* a, const D3DXMATRIX* b)
{
    D3DXMATRIX r = Product(*a, *b);
    return D3DXMatrixTranspose(pOut, &r);
}

// Returns nullptr and leaves pOut untouched when the matrix has no usable inverse, so callers must
// check the result before using pOut. pDeterminant is optional.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* m)
{
    // Adjugate by 2x2 minors of the upper and lower row pairs, in double so
    // that near-singular view matrices keep their precision.
    double a[16];
    // Copies every element up front, which also frees m to be the same matrix as pOut.
    for (int i = 0; i < 16; ++i)
        a[i] = (&m->_11)[i];
    // s0 to s5 are the minors of the top two rows and c0 to c5 those of the bottom two, both
    // numbered by column pair 01, 02, 03, 12, 13, 23. Their signed products give the determinant,
    // and the same twelve values build all the cofactors below.
    double s0 = a[0] * a[5] - a[4] * a[1];
    double s1 = a[0] * a[6] - a[4] * a[2];
    double s2 = a[0] * a[7] - a[4] * a[3];
    double s3 = a[1] * a[6] - a[5] * a[2];
    double s4 = a[1] * a[7] - a[5] * a[3];
    double s5 = a[2] * a[7] - a[6] * a[3];
    double c5 = a[10] * a[15] - a[14] * a[11];
    double c4 = a[9] * a[15] - a[13] * a[11];
    double c3 = a[9] * a[14] - a[13] * a[10];
    double c2 = a[8] * a[15] - a[12] * a[11];
    double c1 = a[8] * a[14] - a[12] * a[10];
    double c0 = a[8] * a[13] - a[12] * a[9];
    double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Stored before the singularity test, so the caller receives the determinant even when the
    // function fails.
    if (pDeterminant)
        *pDeterminant = (FLOAT)det;
    // Only an exact zero or a non-finite determinant is rejected. A tiny non-zero value still
    // produces an inverse, possibly with very large entries.
    if (det == 0.0 || !std::isfinite(det))
        return nullptr;
    double inv = 1.0 / det;
    // Each entry is the cofactor of the mirrored position divided by the determinant. The first
    // two entries of each row use the c minors and the last two use the s minors.
    double r[16] = {
        (a[5] * c5 - a[6] * c4 + a[7] * c3) * inv,
        (-a[1] * c5 + a[2] * c4 - a[3] * c3) * inv,
        (a[13] * s5 - a[14] * s4 + a[15] * s3) * inv,
        (-a[9] * s5 + a[10] * s4 - a[11] * s3) * inv,
        (-a[4] * c5 + a[6] * c2 - a[7] * c1) * inv,
        (a[0] * c5 - a[2] * c2 + a[3] * c1) * inv,
        (-a[12] * s5 + a[14] * s2 - a[15] * s1) * inv,
        (a[8] * s5 - a[10] * s2 + a[11] * s1) * inv,
        (a[4] * c4 - a[5] * c2 + a[7] * c0) * inv,
        (-a[0] * c4 + a[1] * c2 - a[3] * c0) * inv,
        (a[12] * s4 - a[13] * s2 + a[15] * s0) * inv,
        (-a[8] * s4 + a[9] * s2 - a[11] * s0) * inv,
        (-a[4] * c3 + a[5] * c1 - a[6] * c0) * inv,
        (a[0] * c3 - a[1] * c1 + a[2] * c0) * inv,
        (-a[12] * s3 + a[13] * s1 - a[14] * s0) * inv,
        (a[8] * s3 - a[9] * s1 + a[10] * s0) * inv,
    };
    for (int i = 0; i < 16; ++i)
        (&pOut->_11)[i] = (FLOAT)r[i];
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz)
{
    *pOut = Identity();
    pOut->_11 = sx;
    pOut->_22 = sy;
    pOut->_33 = sz;
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z)
{
    *pOut = Translation(D3DXVECTOR3(x, y, z));
    return pOut;
}

// Angles are in radians. A positive quarter turn takes +y to +z, since the second row becomes (0,
// 0, 1) and a row vector picks up the row matching its axis.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT angle)
{
    FLOAT c = std::cos(angle), s = std::sin(angle);
    *pOut = Identity();
    pOut->_22 = c; pOut->_23 = s;
    pOut->_32 = -s; pOut->_33 = c;
    return pOut;
}

// The minus sign sits in the first row here, opposite to X and Z, because the cyclic order runs
// from z to x. A positive quarter turn takes +z to +x and +x to -z.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT angle)
{
    FLOAT c = std::cos(angle), s = std::sin(angle);
    *pOut = Identity();
    pOut->_11 = c; pOut->_13 = -s;
    pOut->_31 = s; pOut->_33 = c;
    return pOut;
}

// A positive quarter turn takes +x to +y and +y to -x.
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT angle)
{
    FLOAT c = std::cos(angle), s = std::sin(angle);
    *pOut = Identity();
    pOut->_11 = c; pOut->_12 = s;
    pOut->_21 = -s; pOut->_22 = c;
    return pOut;
}

// Rodrigues' formula laid out for row vectors. The axis may have any non-zero length because it is
// normalised first; a zero axis would leave cos(angle) on the diagonal, which is not a rotation.
// With axis (0, 0, 1) the terms reduce to D3DXMatrixRotationZ.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* axis, FLOAT angle)
{
    D3DXVECTOR3 n = Normalised(*axis);
    FLOAT c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    *pOut = Identity();
    pOut->_11 = t * n.x * n.x + c;
    pOut->_12 = t * n.x * n.y + s * n.z;
    pOut->_13 = t * n.x * n.z - s * n.y;
    pOut->_21 = t * n.x * n.y - s * n.z;
    pOut->_22 = t * n.y * n.y + c;
    pOut->_23 = t * n.y * n.z + s * n.x;
    pOut->_31 = t * n.x * n.z + s * n.y;
    pOut->_32 = t * n.y * n.z - s * n.x;
    pOut->_33 = t * n.z * n.z + c;
    return pOut;
}

// Expects a unit quaternion; other lengths distort the result, since nothing is normalised here.
// For a quarter turn about z, z and w are both about 0.7071, so _11 = 1 - 2 * 0.5 = 0 and _12 = 2
// * 0.5 = 1, matching D3DXMatrixRotationZ.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* q)
{
    // Copying the components first allows q to overlap the output, which the identity assignment
    // would otherwise overwrite.
    FLOAT x = q->x, y = q->y, z = q->z, w = q->w;
    *pOut = Identity();
    pOut->_11 = 1.0f - 2.0f * (y * y + z * z);
    pOut->_12 = 2.0f * (x * y + z * w);
    pOut->_13 = 2.0f * (x * z - y * w);
    pOut->_21 = 2.0f * (x * y - z * w);
    pOut->_22 = 1.0f - 2.0f * (x * x + z * z);
    pOut->_23 = 2.0f * (y * z + x * w);
    pOut->_31 = 2.0f * (x * z + y * w);
    pOut->_32 = 2.0f * (y * z - x * w);
    pOut->_33 = 1.0f - 2.0f * (x * x + y * y);
    return pOut;
}

// Applies roll about z, then pitch about x, then yaw about y, although the parameters are listed
// the other way round. D3DXQuaternionRotationYawPitchRoll uses the same order, so keep the two in
// step.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll)
{
    D3DXMATRIX mz, mx, my;
    D3DXMatrixRotationZ(&mz, roll);
    D3DXMatrixRotationX(&mx, pitch);
    D3DXMatrixRotationY(&my, yaw);
    *pOut = Product(Product(mz, mx), my);
    return pOut;
}

// Composes left to right: scale about scalingCenter along axes turned by scalingRotation, rotate
// about rotationCenter, then translate. Every input pointer may be null, which skips its step or
// puts its centre at the origin. The result is built in r and written last.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* scalingCenter,
                                            const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                            const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                            const D3DXVECTOR3* translation)
{
    D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3(0, 0, 0);
    // Moves the scaling centre to the origin so that it stays fixed. With centre x = 1 and scale
    // 2, x = 3 becomes 2, then 4, then 5 after moving back, while x = 1 stays at 1.
    D3DXMATRIX r = Translation(-sc);
    if (scalingRotation) {
        // Turns the scaling axes onto the coordinate axes, scales, and turns back. The transpose
        // undoes the rotation only if the quaternion is of unit length. Without scaling the two
        // rotations cancel.
        D3DXMATRIX msr = FromQuaternion(*scalingRotation), msrInv;
        D3DXMatrixTranspose(&msrInv, &msr);  // a rotation's inverse
        r = Product(r, msrInv);
        if (scaling) {
            D3DXMATRIX ms;
            D3DXMatrixScaling(&ms, scaling->x, scaling->y, scaling->z);
            r = Product(r, ms);
        }
        r = Product(r, msr);
    } else if (scaling) {
        D3DXMATRIX ms;
        D3DXMatrixScaling(&ms, scaling->x, scaling->y, scaling->z);
        r = Product(r, ms);
    }
    r = Product(r, Translation(sc));
    // The rotation centre matters only when there is a rotation, as the two translations would
    // otherwise cancel.
    if (rotation)
        r = Product(Product(Product(r, Translation(-rc)), FromQuaternion(*rotation)), Translation(rc));
    if (translation)
        r = Product(r, Translation(*translation));
    *pOut = r;
    return pOut;
}

// Lifts the 2D inputs into the z = 0 plane and reuses the 3D version. Null pointers become neutral
// values, and both angles are radians about the z axis.
D3DXMATRIX* WINAPI D3DXMatrixTransformation2D(D3DXMATRIX* pOut, const D3DXVECTOR2* scalingCenter,
                                              FLOAT scalingRotation, const D3DXVECTOR2* scaling,
                                              const D3DXVECTOR2* rotationCenter, FLOAT rotation,
                                              const D3DXVECTOR2* translation)
{
    // The scale defaults to 1 on each axis, and z keeps 1 even when scaling is given, so depth
    // passes through unchanged.
    D3DXVECTOR3 sc(0, 0, 0), s(1, 1, 1), rc(0, 0, 0), t(0, 0, 0);
    if (scalingCenter)
        sc = D3DXVECTOR3(scalingCenter->x, scalingCenter->y, 0);
    if (scaling)
        s = D3DXVECTOR3(scaling->x, scaling->y, 1);
    if (rotationCenter)
        rc = D3DXVECTOR3(rotationCenter->x, rotationCenter->y, 0);
    if (translation)
        t = D3DXVECTOR3(translation->x, translation->y, 0);
    D3DXVECTOR3 zAxis(0, 0, 1);
    D3DXQUATERNION qs, qr;
    D3DXQuaternionRotationAxis(&qs, &zAxis, scalingRotation);
    D3DXQuaternionRotationAxis(&qr, &zAxis, rotation);
    return D3DXMatrixTransformation(pOut, &sc, &qs, &s, &rc, &qr, &t);
}

// Uniform scale about the origin, then rotation about rotationCenter, then translation.
// rotationCenter does not affect the scale and is ignored when rotation is null.
D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, FLOAT scaling,
                                                  const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation,
                                                  const D3DXVECTOR3* translation)
{
    D3DXMATRIX r;
    D3DXMatrixScaling(&r, scaling, scaling, scaling);
    if (rotation) {
        D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3(0, 0, 0);
        r = Product(Product(Product(r, Translation(-rc)), FromQuaternion(*rotation)), Translation(rc));
    }
    if (translation)
        r = Product(r, Translation(*translation));
    *pOut = r;
    return pOut;
}

namespace {

// Builds the world-to-view matrix from an orthonormal basis. zaxis must already be of unit length,
// and up must not be parallel to it, or the cross product collapses xaxis and yaxis to zero. up
// need not be perpendicular or normalised.
D3DXMATRIX View(const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxis, const D3DXVECTOR3& up)
{
    D3DXVECTOR3 xaxis = Normalised(Cross(up, zaxis));
    // Needs no normalising: zaxis and xaxis are perpendicular unit vectors, so their cross product
    // already has length 1.
    D3DXVECTOR3 yaxis = Cross(zaxis, xaxis);
    // The axes fill the columns, which inverts the camera rotation, and the negated dot products
    // move the eye to the origin. For eye (0, 0, -5) looking along +z, the last row is (0, 0, 5,
    // 1), so the world origin lies 5 units ahead.
    return D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0,
                      xaxis.y, yaxis.y, zaxis.y, 0,
                      xaxis.z, yaxis.z, zaxis.z, 0,
                      -D3DXVec3Dot(&xaxis, &eye), -D3DXVec3Dot(&yaxis, &eye), -D3DXVec3Dot(&zaxis, &eye), 1);
}

}  // namespace

// The view z axis points from eye to target, so visible points have positive z. eye and at must
// differ, or there is no viewing direction.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up)
{
    *pOut = View(*eye, Normalised(*at - *eye), *up);
    return pOut;
}

// The view z axis points from target back to eye, so visible points have negative z. Pair it with
// the RH projections, which expect that sign.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up)
{
    *pOut = View(*eye, Normalised(*eye - *at), *up);
    return pOut;
}

// w and h are the size of the view volume at the near plane, not the viewport size in pixels.
// Depth maps zn to 0 and zf to 1 after the divide by w, which receives the view z. zn and zf must
// differ, and neither w nor h may be zero.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 * zn / w, 0, 0, 0,
                       0, 2 * zn / h, 0, 0,
                       0, 0, zf / (zf - zn), 1,
                       0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// Here w receives -z, since points in front of the eye have negative z. At z = -zn the depth is 0
// and at z = -zf it is 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 * zn / w, 0, 0, 0,
                       0, 2 * zn / h, 0, 0,
                       0, 0, zf / (zn - zf), -1,
                       0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// fovy is the full vertical angle in radians and aspect is width over height. A quarter-turn angle
// gives ys = 1, and a 16:9 aspect then gives xs = 0.5625. With zn = 1 and zf = 5 the depth terms
// are 1.25 and -1.25: z = 1 gives 0, and z = 5 gives (6.25 - 1.25) / 5 = 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf)
{
    FLOAT ys = 1.0f / std::tan(fovy * 0.5f);
    FLOAT xs = ys / aspect;
    *pOut = D3DXMATRIX(xs, 0, 0, 0,
                       0, ys, 0, 0,
                       0, 0, zf / (zf - zn), 1,
                       0, 0, -zn * zf / (zf - zn), 0);
    return pOut;
}

// Same scales as the LH version; only the third row changes sign, so that -z becomes w and depth
// still runs from 0 to 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf)
{
    FLOAT ys = 1.0f / std::tan(fovy * 0.5f);
    FLOAT xs = ys / aspect;
    *pOut = D3DXMATRIX(xs, 0, 0, 0,
                       0, ys, 0, 0,
                       0, 0, zf / (zn - zf), -1,
                       0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// l, r, b and t bound the window on the near plane. The third-row offsets are multiplied by z and
// so survive the divide as a constant shift, centring an asymmetric window. With l = -r and b = -t
// they vanish and the matrix equals D3DXMatrixPerspectiveLH.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                                    FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0,
                       0, 2 * zn / (t - b), 0, 0,
                       (l + r) / (l - r), (t + b) / (b - t), zf / (zf - zn), 1,
                       0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// The window offsets have the opposite sign to the LH version because the z they multiply is
// negative in front of the eye.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                                    FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0,
                       0, 2 * zn / (t - b), 0, 0,
                       (l + r) / (r - l), (t + b) / (t - b), zf / (zn - zf), -1,
                       0, 0, zn * zf / (zn - zf), 0);
    return pOut;
}

// w stays 1, so size does not change with distance and depth is linear from 0 at zn to 1 at zf. w
// and h are the volume's extents in view units.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0,
                       0, 2 / h, 0, 0,
                       0, 0, 1 / (zf - zn), 0,
                       0, 0, zn / (zn - zf), 1);
    return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0,
                       0, 2 / h, 0, 0,
                       0, 0, 1 / (zn - zf), 0,
                       0, 0, zn / (zn - zf), 1);
    return pOut;
}

// The window offset sits in the fourth row, as a plain translation, because there is no divide to
// cancel a factor of z. x = l maps to -1 and x = r to 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                              FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 / (r - l), 0, 0, 0,
                       0, 2 / (t - b), 0, 0,
                       0, 0, 1 / (zf - zn), 0,
                       (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
    return pOut;
}

// The x and y terms match the LH version, translation included; only the z scale changes sign, for
// view depths that run from -zn to -zf.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                              FLOAT zn, FLOAT zf)
{
    *pOut = D3DXMATRIX(2 / (r - l), 0, 0, 0,
                       0, 2 / (t - b), 0, 0,
                       0, 0, 1 / (zn - zf), 0,
                       (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
    return pOut;
}

// Flattens geometry onto the plane along rays from the light. light.w = 0 means a directional
// light and w = 1 a point light. Points on the plane stay put after the divide by w. For plane (0,
// 1, 0, 0) and light (0, 1, 0, 0), d = 1 and only _22 becomes 0, which drops y.
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* light, const D3DXPLANE* plane)
{
    D3DXPLANE p;
    D3DXPlaneNormalize(&p, plane);
    const FLOAT P[4] = {p.a, p.b, p.c, p.d};
    const FLOAT L[4] = {light->x, light->y, light->z, light->w};
    FLOAT d = P[0] * L[0] + P[1] * L[1] + P[2] * L[2] + P[3] * L[3];
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = (i == j ? d : 0.0f) - P[i] * L[j];
    *pOut = r;
    return pOut;
}

// Mirrors a point by subtracting twice its signed distance to the plane along the normal. The
// plane is normalised first because that distance is correct only for a unit normal. The result
// reverses triangle winding.
D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* plane)
{
    D3DXPLANE p;
    D3DXPlaneNormalize(&p, plane);
    *pOut = D3DXMATRIX(1 - 2 * p.a * p.a, -2 * p.b * p.a, -2 * p.c * p.a, 0,
                       -2 * p.a * p.b, 1 - 2 * p.b * p.b, -2 * p.c * p.b, 0,
                       -2 * p.a * p.c, -2 * p.b * p.c, 1 - 2 * p.c * p.c, 0,
                       -2 * p.a * p.d, -2 * p.b * p.d, -2 * p.c * p.d, 1);
    return pOut;
}

// ---------------------------------------------------------------- quaternions
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* pAxis, FLOAT* pAngle)
{
    // Both outputs are optional. The axis is the raw vector part and is not normalised: for a unit
    // quaternion its length is the sine of half the angle.
    if (pAxis)
        *pAxis = D3DXVECTOR3(q->x, q->y, q->z);
    // The clamp guards acos against a w that rounding has pushed just past 1, which would
    // otherwise give NaN.
    if (pAngle)
        *pAngle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
}

// The matrix must be a pure rotation; scale or shear would corrupt the result. q and -q describe
// the same rotation, so a round trip from a quaternion may return the negated one.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* m)
{
    // Transposed relative to the column-vector textbook form, hence the
    // swapped sign of the off-diagonal differences.
    FLOAT trace = m->_11 + m->_22 + m->_33;
    D3DXQUATERNION q;
    // Each branch divides by four times one component, chosen so that the divisor stays well away
    // from zero. When the trace is positive, w is large enough: the trace equals 4 * w * w - 1, so
    // s = 4 * w. Otherwise the largest diagonal entry picks x, y or z.
    if (trace > 0.0f) {
        FLOAT s = std::sqrt(trace + 1.0f) * 2.0f;
        q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
    } else if (m->_11 > m->_22 && m->_11 > m->_33) {
        FLOAT s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;
        q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_13 + m->_31) / s, (m->_23 - m->_32) / s);
    } else if (m->_22 > m->_33) {
        FLOAT s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;
        q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
    } else {
        FLOAT s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;
        q = D3DXQUATERNION((m->_13 + m->_31) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
    }
    *pOut = q;
    return pOut;
}

// A quaternion stores half the angle, so a half turn about y gives (0, 1, 0, 0) up to rounding.
// The axis may have any non-zero length; a zero axis leaves only w.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* axis, FLOAT angle)
{
    D3DXVECTOR3 n = Normalised(*axis);
    FLOAT s = std::sin(angle * 0.5f);
    *pOut = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
    return pOut;
}

// One quaternion per axis, combined so that roll acts first, then pitch, then yaw. This matches
// D3DXMatrixRotationYawPitchRoll.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll)
{
    D3DXQUATERNION qr(0, 0, std::sin(roll * 0.5f), std::cos(roll * 0.5f));
    D3DXQUATERNION qp(std::sin(pitch * 0.5f), 0, 0, std::cos(pitch * 0.5f));
    D3DXQUATERNION qy(0, std::sin(yaw * 0.5f), 0, std::cos(yaw * 0.5f));
    *pOut = Hamilton(qy, Hamilton(qp, qr));
    return pOut;
}

// Swaps the operands so that a is applied first and then b, the same reading order as
// D3DXMatrixMultiply. Calling Hamilton(a, b) directly would reverse the rotations.
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* a, const D3DXQUATERNION* b)
{
    *pOut = Hamilton(*b, *a);
    return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* q)
{
    FLOAT len = D3DXQuaternionLength(q);
    *pOut = len > 0.0f ? *q / len : D3DXQUATERNION(0, 0, 0, 0);
    return pOut;
}

// The conjugate divided by the squared length, so non-unit quaternions are inverted correctly too:
// (0, 0, 0, 2) has n = 4 and gives w = 0.5. A zero quaternion has no inverse and yields zero.
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* q)
{
    FLOAT n = D3DXQuaternionLengthSq(q);
    if (n == 0.0f) {
        *pOut = D3DXQUATERNION(0, 0, 0, 0);
        return pOut;
    }
    *pOut = D3DXQUATERNION(-q->x / n, -q->y / n, -q->z / n, q->w / n);
    return pOut;
}

// Expects a unit quaternion. The vector part becomes the axis times theta, where theta is half the
// rotation angle, and w becomes 0. D3DXQuaternionExp reverses this.
D3DXQUATERNION* WINAPI D3DXQuaternionLn(D3DXQUATERNION* pOut, const D3DXQUATERNION* q)
{
    FLOAT theta = std::acos(std::clamp(q->w, -1.0f, 1.0f));
    FLOAT s = std::sin(theta);
    // Near w = 1 both theta and its sine approach 0, and their ratio approaches 1, so the factor
    // is fixed at 1 to avoid dividing by zero.
    FLOAT k = s > 1e-6f ? theta / s : 1.0f;
    *pOut = D3DXQUATERNION(q->x * k, q->y * k, q->z * k, 0.0f);
    return pOut;
}

// Reads only x, y and z; the input w is ignored. The length of the vector part is taken as half
// the rotation angle, and a zero vector gives the identity rotation.
D3DXQUATERNION* WINAPI D3DXQuaternionExp(D3DXQUATERNION* pOut, const D3DXQUATERNION* q)
{
    FLOAT theta = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z);
    FLOAT k = theta > 1e-6f ? std::sin(theta) / theta : 1.0f;
    *pOut = D3DXQUATERNION(q->x * k, q->y * k, q->z * k, std::cos(theta));
    return pOut;
}

// Interpolates at constant angular speed between unit quaternions. t is not clamped. At t = 1 the
// result may be -b, which is the same rotation as b.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                           FLOAT t)
{
    FLOAT cosom = D3DXQuaternionDot(a, b);
    D3DXQUATERNION to = *b;
    // q and -q are the same rotation, so flipping b when the dot product is negative makes the
    // blend follow the shorter arc.
    if (cosom < 0.0f) {
        cosom = -cosom;
        to = -to;
    }
    FLOAT k0 = 1.0f - t, k1 = t;
    // For nearly equal inputs sinom approaches 0 and the division would lose precision, so the
    // linear weights are kept. In this branch cosom lies between 0 and 0.9999, which keeps sinom
    // clear of zero.
    if (cosom < 0.9999f) {
        FLOAT omega = std::acos(cosom);
        FLOAT sinom = std::sin(omega);
        k0 = std::sin((1.0f - t) * omega) / sinom;
        k1 = std::sin(t * omega) / sinom;
    }
    *pOut = *a * k0 + to * k1;
    return pOut;
}

// Blends the q1 to c arc with the a to b arc, where a and b act as control points. The last weight
// is 0 at both ends and peaks at 0.5 for t = 0.5, so the curve starts at q1 and ends at c, up to
// sign.
D3DXQUATERNION* WINAPI D3DXQuaternionSquad(D3DXQUATERNION* pOut, const D3DXQUATERNION* q1, const D3DXQUATERNION* a,
                                           const D3DXQUATERNION* b, const D3DXQUATERNION* c, FLOAT t)
{
    D3DXQUATERNION s1, s2;
    D3DXQuaternionSlerp(&s1, q1, c, t);
    D3DXQuaternionSlerp(&s2, a, b, t);
    return D3DXQuaternionSlerp(pOut, &s1, &s2, 2.0f * t * (1.0f - t));
}

D3DXQUATERNION* WINAPI D3DXQuaternionBaryCentric(D3DXQUATERNION* pOut, const D3DXQUATERNION* q1,
                                                 const D3DXQUATERNION* q2, const D3DXQUATERNION* q3,
                                                 FLOAT f, FLOAT g)
{
    // Avoids the 0 / 0 in the final weight. It also catches f = -g, where both slerps would return
    // q1 anyway.
    if (f + g == 0.0f) {
        *pOut = *q1;
        return pOut;
    }
    // With f = g = 0.25, both slerps go halfway from q1, and the last blends them with weight 0.25
    // / 0.5 = 0.5. Intermediate locals keep the inputs intact if pOut is one of them.
    D3DXQUATERNION s1, s2;
    D3DXQuaternionSlerp(&s1, q1, q2, f + g);
    D3DXQuaternionSlerp(&s2, q1, q3, f + g);
    return D3DXQuaternionSlerp(pOut, &s1, &s2, g / (f + g));
}

// ---------------------------------------------------------------- planes
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* p)
{
    // Only the normal sets the length, but d is divided as well, so the plane stays in the same
    // place. Afterwards a dot product with a point gives a true signed distance. A zero normal
    // yields an all-zero plane.
    FLOAT len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    *pOut = len > 0.0f ? *p / len : D3DXPLANE(0, 0, 0, 0);
    return pOut;
}

// Intersects the infinite line through v1 and v2, not just the segment, so the hit may lie beyond
// either point. Returns nullptr, leaving pOut untouched, when the line is parallel to the plane or
// the two points coincide.
D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* pOut, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                           const D3DXVECTOR3* v2)
{
    D3DXVECTOR3 dir = *v2 - *v1;
    FLOAT denom = D3DXPlaneDotNormal(p, &dir);
    if (denom == 0.0f)
        return nullptr;
    // Solves for where the plane equation reaches zero along dir. For plane y = 0, v1.y = 2 and
    // v2.y = 1, denom is -1 and t = 2, giving y = 2 - 2 = 0, past v2.
    FLOAT t = -D3DXPlaneDotCoord(p, v1) / denom;
    *pOut = *v1 + dir * t;
    return pOut;
}

// Chooses d so that point satisfies the plane equation. The normal is stored as given, so the
// plane is normalised only if the normal was.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* point, const D3DXVECTOR3* normal)
{
    *pOut = D3DXPLANE(normal->x, normal->y, normal->z, -D3DXVec3Dot(point, normal));
    return pOut;
}

// The normal follows (v2 - v1) x (v3 - v1), so swapping two points flips the side it faces.
// Collinear points have no normal and yield an all-zero plane.
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                      const D3DXVECTOR3* v3)
{
    D3DXVECTOR3 p = *v1;
    D3DXVECTOR3 n = Normalised(Cross(*v2 - *v1, *v3 - *v1));
    return D3DXPlaneFromPointNormal(pOut, &p, &n);
}

// Multiplies the plane as a row vector, so m must be the inverse transpose of the matrix that
// moves the points; for a pure rotation that is the same matrix. The plane is not renormalised
// afterwards.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* p, const D3DXMATRIX* m)
{
    D3DXVECTOR4 v(p->a, p->b, p->c, p->d);
    D3DXVec4Transform(&v, &v, m);
    *pOut = D3DXPLANE(v.x, v.y, v.z, v.w);
    return pOut;
}

// ---------------------------------------------------------------- colours
D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* c, FLOAT s)
{
    // Luminance weights for red, green and blue; they sum to 1, so grey colours are unchanged
    // whatever s is. s = 0 gives grey, 1 the original, and more than 1 exaggerates. Pure red at s
    // = 0.5 becomes about (0.606, 0.106, 0.106). Alpha is kept and nothing is clamped.
    FLOAT grey = c->r * 0.2125f + c->g * 0.7154f + c->b * 0.0721f;
    *pOut = D3DXCOLOR(grey + s * (c->r - grey), grey + s * (c->g - grey), grey + s * (c->b - grey), c->a);
    return pOut;
}

// Scales each channel's distance from mid-grey 0.5: s = 0 gives flat grey and s = 1 no change. At
// s = 2, 0.75 becomes 1.0 and 0.9 becomes 1.3, so callers needing the 0 to 1 range must clamp.
// Alpha is kept.
D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* c, FLOAT s)
{
    *pOut = D3DXCOLOR(0.5f + s * (c->r - 0.5f), 0.5f + s * (c->g - 0.5f), 0.5f + s * (c->b - 0.5f), c->a);
    return pOut;
}
