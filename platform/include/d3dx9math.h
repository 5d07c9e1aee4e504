// D3DX 9 maths: vectors, matrices, quaternions, planes and colours in the
// Direct3D row-vector convention (p' = p * M, translation in row 4; A * B
// applies A first). The types extend the Direct3D structures so that they can
// be handed to the device unchanged. Every function accepts pOut aliasing an
// input and returns pOut (NULL where it documents a failure).
#pragma once
#include "d3d9.h"

#include <cmath>

// The FLOAT cast keeps expressions built on this in single precision unless the other operand is a
// double.
#define D3DX_PI    ((FLOAT)3.141592654f)
#define D3DX_1BYPI ((FLOAT)0.318309886f)
// The argument is parenthesised and the factor is a float, so an integer or a sum can be passed
// directly: D3DXToRadian(45 + 45) gives about 1.5708.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

struct D3DXMATRIX;

// ---------------------------------------------------------------- vectors
struct D3DXVECTOR2 {
    // The order matters: the pointer conversions below hand out &x, and callers read y as element
    // 1.
    FLOAT x, y;

    // Defaulted, so a plain local declaration leaves the components indeterminate; only
    // value-initialisation, as in D3DXVECTOR2(), yields zeros.
    D3DXVECTOR2() = default;
    // Reads two consecutive floats with no null check. Being explicit, it keeps a float pointer
    // from turning silently into a vector.
    explicit D3DXVECTOR2(const FLOAT* f) : x(f[0]), y(f[1]) {}
    D3DXVECTOR2(FLOAT fx, FLOAT fy) : x(fx), y(fy) {}

    // These two conversions also supply v[0] and v[1]. Nothing checks the index, and the pointer
    // is valid only as long as the vector itself.
    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR2& operator+=(const D3DXVECTOR2& v) { x += v.x; y += v.y; return *this; }
    D3DXVECTOR2& operator-=(const D3DXVECTOR2& v) { x -= v.x; y -= v.y; return *this; }
    // The factor arrives by value, so v *= v.x scales both components by the old x.
    D3DXVECTOR2& operator*=(FLOAT f) { x *= f; y *= f; return *this; }
    // No test for zero: dividing by 0 follows IEEE rules and leaves infinities, or NaN for a zero
    // component.
    D3DXVECTOR2& operator/=(FLOAT f) { x /= f; y /= f; return *this; }

    D3DXVECTOR2 operator+() const { return *this; }
    D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }
    D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
    D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
    D3DXVECTOR2 operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
    D3DXVECTOR2 operator/(FLOAT f) const { return D3DXVECTOR2(x / f, y / f); }
    // Allows the scalar on the left. It is found through its vector argument and forwards to the
    // member operator, so both orders give the same result.
    friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return v * f; }

    // Exact comparison without a tolerance: values that differ by one rounding step are unequal,
    // and a vector holding a NaN is unequal even to itself.
    BOOL operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
    BOOL operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }
};
typedef D3DXVECTOR2* LPD3DXVECTOR2;

// Adds no data members and no virtual functions to the base, which keeps the layout at three
// floats. Adding either would break passing arrays of these as plain D3DVECTOR data.
struct D3DXVECTOR3 : public D3DVECTOR {
    D3DXVECTOR3() = default;
    // The components belong to the base structure, so they are assigned in the body; a member
    // initialiser list cannot name them.
    explicit D3DXVECTOR3(const FLOAT* f) { x = f[0]; y = f[1]; z = f[2]; }
    // Deliberately not explicit: a plain D3DVECTOR can be given wherever a const D3DXVECTOR3& is
    // taken, including the operators below.
    D3DXVECTOR3(const D3DVECTOR& v) { x = v.x; y = v.y; z = v.z; }
    D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) { x = fx; y = fy; z = fz; }

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    D3DXVECTOR3& operator*=(FLOAT f) { x *= f; y *= f; z *= f; return *this; }
    // Divides each component separately and does not test f, so a zero divisor gives infinities or
    // NaNs.
    D3DXVECTOR3& operator/=(FLOAT f) { x /= f; y /= f; z /= f; return *this; }

    D3DXVECTOR3 operator+() const { return *this; }
    D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }
    D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
    D3DXVECTOR3 operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
    D3DXVECTOR3 operator/(FLOAT f) const { return D3DXVECTOR3(x / f, y / f, z / f); }
    friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) { return v * f; }

    // Exact, component by component; compare the length of the difference with a tolerance for
    // computed positions.
    BOOL operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
    BOOL operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};
typedef D3DXVECTOR3* LPD3DXVECTOR3;

struct D3DXVECTOR4 {
    // Four consecutive floats, which the pointer conversions rely on: element 3 is w.
    FLOAT x, y, z, w;

    D3DXVECTOR4() = default;
    explicit D3DXVECTOR4(const FLOAT* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
    // The choice of fw decides how a matrix acts on the result: with 1 the translation in row 4 is
    // added in full, with 0 it drops out, as a direction needs.
    D3DXVECTOR4(const D3DVECTOR& v, FLOAT fw) : x(v.x), y(v.y), z(v.z), w(fw) {}
    D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR4& operator+=(const D3DXVECTOR4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    D3DXVECTOR4& operator-=(const D3DXVECTOR4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    D3DXVECTOR4& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
    // Divides w along with the rest, so this is no projection step: (2, 4, 6, 2) / 2 gives (1, 2,
    // 3, 1), but dividing by any value other than w leaves w different from 1.
    D3DXVECTOR4& operator/=(FLOAT f) { x /= f; y /= f; z /= f; w /= f; return *this; }

    D3DXVECTOR4 operator+() const { return *this; }
    D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }
    D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w); }
    D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w); }
    D3DXVECTOR4 operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
    D3DXVECTOR4 operator/(FLOAT f) const { return D3DXVECTOR4(x / f, y / f, z / f, w / f); }
    friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) { return v * f; }

    // Compares w too, so two homogeneous vectors that stand for the same point, such as (1, 0, 0,
    // 1) and (2, 0, 0, 2), are unequal.
    BOOL operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    BOOL operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};
typedef D3DXVECTOR4* LPD3DXVECTOR4;

// ---------------------------------------------------------------- matrices
struct D3DXMATRIX : public D3DMATRIX {
    // Leaves the elements indeterminate in a plain declaration; it does not produce the identity.
    // Use D3DXMatrixIdentity for that.
    D3DXMATRIX() = default;
    explicit D3DXMATRIX(const FLOAT* f)
    {
        // Reads the source row by row: i / 4 is the row and i % 4 the column, so f[6] goes to
        // m[1][2], which is _23, and f[12] to f[14] become the translation in _41 to _43.
        for (int i = 0; i < 16; ++i)
            m[i / 4][i % 4] = f[i];
    }
    // Copies all sixteen elements through the base and is implicit, so a plain D3DMATRIX can take
    // part in the operators here.
    D3DXMATRIX(const D3DMATRIX& mat) : D3DMATRIX(mat) {}
    // Arguments run along the rows; the translation is therefore f41, f42, f43, and not the fourth
    // value of each row.
    D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14,
               FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
               FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34,
               FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
    {
        _11 = f11; _12 = f12; _13 = f13; _14 = f14;
        _21 = f21; _22 = f22; _23 = f23; _24 = f24;
        _31 = f31; _32 = f32; _33 = f33; _34 = f34;
        _41 = f41; _42 = f42; _43 = f43; _44 = f44;
    }

    // Row and column count from zero, unlike the member names: mat(3, 0) is _41. Indices are not
    // checked. This form returns a reference that can be assigned to; the const form returns a
    // copy.
    FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
    FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }
    // Exposes the elements as one run of sixteen floats in row order, so mat[12] is _41.
    operator FLOAT*() { return &_11; }
    operator const FLOAT*() const { return &_11; }

    // The matrix product, not an element-wise one like += and -= below. The order of the operands
    // matters: *this is the transformation applied first.
    D3DXMATRIX& operator*=(const D3DXMATRIX& mat);
    D3DXMATRIX& operator+=(const D3DXMATRIX& mat)
    {
        // Treats the matrix as a flat array starting at _11, which depends on the base structure
        // holding its sixteen floats consecutively. Each element uses only its counterpart, so
        // adding a matrix to itself works.
        for (int i = 0; i < 16; ++i)
            (&_11)[i] += (&mat._11)[i];
        return *this;
    }
    D3DXMATRIX& operator-=(const D3DXMATRIX& mat)
    {
        for (int i = 0; i < 16; ++i)
            (&_11)[i] -= (&mat._11)[i];
        return *this;
    }
    D3DXMATRIX& operator*=(FLOAT f)
    {
        // f is a copy, so scaling a matrix by one of its own elements uses the old value
        // throughout. All sixteen elements are scaled, _44 included, so this is not the same as a
        // scaling transformation.
        for (int i = 0; i < 16; ++i)
            (&_11)[i] *= f;
        return *this;
    }
    // One division and sixteen multiplications. Results can differ in the last bit from dividing
    // each element, and f = 0 makes the factor infinite: non-zero elements become infinite and
    // zero elements NaN.
    D3DXMATRIX& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXMATRIX operator+() const { return *this; }
    D3DXMATRIX operator-() const { return *this * -1.0f; }
    // Works on a copy, so the left operand is unchanged. World * view * projection is written in
    // the order in which the transformations act.
    D3DXMATRIX operator*(const D3DXMATRIX& mat) const { D3DXMATRIX r(*this); return r *= mat; }
    D3DXMATRIX operator+(const D3DXMATRIX& mat) const { D3DXMATRIX r(*this); return r += mat; }
    D3DXMATRIX operator-(const D3DXMATRIX& mat) const { D3DXMATRIX r(*this); return r -= mat; }
    D3DXMATRIX operator*(FLOAT f) const { D3DXMATRIX r(*this); return r *= f; }
    D3DXMATRIX operator/(FLOAT f) const { D3DXMATRIX r(*this); return r /= f; }
    friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }

    BOOL operator==(const D3DXMATRIX& mat) const
    {
        // Stops at the first element that differs. The test is exact, so a product that should
        // equal another matrix mathematically may fail it through rounding, and any NaN makes it
        // fail.
        for (int i = 0; i < 16; ++i)
            if ((&_11)[i] != (&mat._11)[i])
                return FALSE;
        return TRUE;
    }
    BOOL operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
};
typedef D3DXMATRIX* LPD3DXMATRIX;

// The 16-byte aligned form, for code that keeps matrices in SIMD registers.
struct alignas(16) D3DXMATRIXA16 : public D3DXMATRIX {
    // The subclass adds only alignment, and its size stays 64 bytes. The guarantee belongs to
    // objects created with this type: a D3DXMATRIX pointer or reference does not carry it, and
    // storage obtained by hand must itself be aligned to 16 bytes.
    D3DXMATRIXA16() = default;
    explicit D3DXMATRIXA16(const FLOAT* f) : D3DXMATRIX(f) {}
    D3DXMATRIXA16(const D3DMATRIX& mat) : D3DXMATRIX(mat) {}
    D3DXMATRIXA16(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14,
                  FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
                  FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34,
                  FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
        : D3DXMATRIX(f11, f12, f13, f14, f21, f22, f23, f24,
                     f31, f32, f33, f34, f41, f42, f43, f44) {}
    // The arithmetic operators are inherited and return the unaligned D3DXMATRIX. This overload
    // stores such a result directly, where otherwise a temporary of the aligned type would be
    // constructed first.
    D3DXMATRIXA16& operator=(const D3DXMATRIX& mat)
    {
        // The qualified name selects the base's assignment; writing *this = mat here would call
        // this same function again without end.
        D3DXMATRIX::operator=(mat);
        return *this;
    }
};

// ---------------------------------------------------------------- quaternions
struct D3DXQUATERNION {
    // x, y and z are the vector part and w the scalar part, stored last. The identity is therefore
    // (0, 0, 0, 1), not (1, 0, 0, 0) as in notations that put the scalar first.
    FLOAT x, y, z, w;

    D3DXQUATERNION() = default;
    explicit D3DXQUATERNION(const FLOAT* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
    D3DXQUATERNION(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    // A plain component sum, useful for blending. It does not combine rotations, and the result
    // generally needs normalising before it is used as one.
    D3DXQUATERNION& operator+=(const D3DXQUATERNION& q) { x += q.x; y += q.y; z += q.z; w += q.w; return *this; }
    D3DXQUATERNION& operator-=(const D3DXQUATERNION& q) { x -= q.x; y -= q.y; z -= q.z; w -= q.w; return *this; }
    D3DXQUATERNION& operator*=(const D3DXQUATERNION& q);  // rotation *this, then q
    D3DXQUATERNION& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
    D3DXQUATERNION& operator/=(FLOAT f) { x /= f; y /= f; z /= f; w /= f; return *this; }

    D3DXQUATERNION operator+() const { return *this; }
    // Negates w as well, so the result stands for the same rotation as before. To reverse a
    // rotation use D3DXQuaternionConjugate or D3DXQuaternionInverse.
    D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }
    D3DXQUATERNION operator+(const D3DXQUATERNION& q) const { return D3DXQUATERNION(x + q.x, y + q.y, z + q.z, w + q.w); }
    D3DXQUATERNION operator-(const D3DXQUATERNION& q) const { return D3DXQUATERNION(x - q.x, y - q.y, z - q.z, w - q.w); }
    // Composition, built on *=: the left operand's rotation is applied first, in the same order as
    // for matrices.
    D3DXQUATERNION operator*(const D3DXQUATERNION& q) const { D3DXQUATERNION r(*this); return r *= q; }
    D3DXQUATERNION operator*(FLOAT f) const { return D3DXQUATERNION(x * f, y * f, z * f, w * f); }
    D3DXQUATERNION operator/(FLOAT f) const { return D3DXQUATERNION(x / f, y / f, z / f, w / f); }
    friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& q) { return q * f; }

    // Compares components, not rotations: q and -q turn an object identically but are unequal
    // here.
    BOOL operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    BOOL operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};
typedef D3DXQUATERNION* LPD3DXQUATERNION;

// ---------------------------------------------------------------- planes
// ax + by + cz + d = 0; (a, b, c) is the normal.
struct D3DXPLANE {
    // The order is relied on by the pointer conversions and by the float array constructor: the
    // normal first, then d.
    FLOAT a, b, c, d;

    D3DXPLANE() = default;
    explicit D3DXPLANE(const FLOAT* f) : a(f[0]), b(f[1]), c(f[2]), d(f[3]) {}
    D3DXPLANE(FLOAT fa, FLOAT fb, FLOAT fc, FLOAT fd) : a(fa), b(fb), c(fc), d(fd) {}

    operator FLOAT*() { return &a; }
    operator const FLOAT*() const { return &a; }

    // Scales d together with the normal, so for a non-zero f the plane keeps the same points; only
    // the values that D3DXPlaneDotCoord reports change, by the factor f.
    D3DXPLANE& operator*=(FLOAT f) { a *= f; b *= f; c *= f; d *= f; return *this; }
    D3DXPLANE& operator/=(FLOAT f) { a /= f; b /= f; c /= f; d /= f; return *this; }
    D3DXPLANE operator+() const { return *this; }
    // The same set of points facing the other way: points that were in front now give negative
    // values in D3DXPlaneDotCoord.
    D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }
    D3DXPLANE operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
    D3DXPLANE operator/(FLOAT f) const { return D3DXPLANE(a / f, b / f, c / f, d / f); }
    friend D3DXPLANE operator*(FLOAT f, const D3DXPLANE& p) { return p * f; }

    // Compares coefficients, not geometry: (0, 1, 0, -2) and (0, 2, 0, -4) describe one plane but
    // are unequal. Normalise both before comparing.
    BOOL operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
    BOOL operator!=(const D3DXPLANE& p) const { return !(*this == p); }
};
typedef D3DXPLANE* LPD3DXPLANE;

// ---------------------------------------------------------------- colours
// Floating-point RGBA; converts to a packed A8R8G8B8 D3DCOLOR channel by
// channel: 255 at >= 1, 0 at <= 0, otherwise v * 255 + 0.5 truncated.
struct D3DXCOLOR {
    // Must stay in the order of D3DCOLORVALUE, because the casts below reinterpret this object as
    // that structure. The packed form has a different order, with alpha in the top byte.
    FLOAT r, g, b, a;

    D3DXCOLOR() = default;
    // Unpacks alpha from the top byte, then red, green and blue, each mapped from 0..255 to 0..1.
    // For example, 0x80FF0000 gives r = 1, g = b = 0 and a = 128/255, about 0.502. Implicit, so a
    // packed colour can be passed where a D3DXCOLOR is expected.
    D3DXCOLOR(DWORD argb)
        : r(((argb >> 16) & 0xFF) * (1.0f / 255.0f)),
          g(((argb >> 8) & 0xFF) * (1.0f / 255.0f)),
          b((argb & 0xFF) * (1.0f / 255.0f)),
          a(((argb >> 24) & 0xFF) * (1.0f / 255.0f)) {}
    explicit D3DXCOLOR(const FLOAT* f) : r(f[0]), g(f[1]), b(f[2]), a(f[3]) {}
    D3DXCOLOR(const D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
    D3DXCOLOR(FLOAT fr, FLOAT fg, FLOAT fb, FLOAT fa) : r(fr), g(fg), b(fb), a(fa) {}

    static DWORD ToByte(FLOAT v)
    {
        // Clamping first keeps the result within eight bits; a larger value would spill into the
        // neighbouring channel when the caller shifts and combines the bytes.
        if (v >= 1.0f)
            return 0xFF;
        // v != v is true only for NaN, which fails both ordered comparisons and would otherwise
        // reach the integer cast, where its result is undefined.
        if (v <= 0.0f || v != v)
            return 0;
        // The cast truncates, so adding 0.5 rounds to the nearest step: 0.5 becomes 127.5 + 0.5 =
        // 128. As v is below 1 here, the result cannot exceed 255.
        return (DWORD)(v * 255.0f + 0.5f);
    }
    // Lets a colour be passed directly where a packed D3DCOLOR is wanted. (1, 0.5, 0, 1) becomes
    // 0xFFFF8000. Values outside 0..1 are lost, so keep the float form until the last step of a
    // calculation.
    operator DWORD() const
    {
        return (ToByte(a) << 24) | (ToByte(r) << 16) | (ToByte(g) << 8) | ToByte(b);
    }
    operator FLOAT*() { return &r; }
    operator const FLOAT*() const { return &r; }
    // This and the three conversions below copy nothing: they give access to this object itself,
    // so writing through the non-const ones changes the colour.
    operator D3DCOLORVALUE*() { return reinterpret_cast<D3DCOLORVALUE*>(&r); }
    operator const D3DCOLORVALUE*() const { return reinterpret_cast<const D3DCOLORVALUE*>(&r); }
    operator D3DCOLORVALUE&() { return *reinterpret_cast<D3DCOLORVALUE*>(&r); }
    operator const D3DCOLORVALUE&() const { return *reinterpret_cast<const D3DCOLORVALUE*>(&r); }

    // The arithmetic does not clamp, so intermediate values may leave 0..1; only the conversion to
    // DWORD limits them. Alpha takes part like the other channels.
    D3DXCOLOR& operator+=(const D3DXCOLOR& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
    D3DXCOLOR& operator-=(const D3DXCOLOR& c) { r -= c.r; g -= c.g; b -= c.b; a -= c.a; return *this; }
    D3DXCOLOR& operator*=(FLOAT f) { r *= f; g *= f; b *= f; a *= f; return *this; }
    D3DXCOLOR& operator/=(FLOAT f) { r /= f; g /= f; b /= f; a /= f; return *this; }

    D3DXCOLOR operator+() const { return *this; }
    // Arithmetic negation of all four channels, alpha included. The photographic negative, which
    // keeps alpha, is D3DXColorNegative.
    D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }
    D3DXCOLOR operator+(const D3DXCOLOR& c) const { return D3DXCOLOR(r + c.r, g + c.g, b + c.b, a + c.a); }
    D3DXCOLOR operator-(const D3DXCOLOR& c) const { return D3DXCOLOR(r - c.r, g - c.g, b - c.b, a - c.a); }
    D3DXCOLOR operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
    D3DXCOLOR operator/(FLOAT f) const { return D3DXCOLOR(r / f, g / f, b / f, a / f); }
    friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& c) { return c * f; }

    // Compares the floats exactly, so two colours that pack to the same DWORD can still be
    // unequal.
    BOOL operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    BOOL operator!=(const D3DXCOLOR& c) const { return !(*this == c); }
};
typedef D3DXCOLOR* LPD3DXCOLOR;

// ---------------------------------------------------------------- 2D vectors
inline FLOAT D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
// Avoids the square root, which is enough for comparing distances: test against the squared limit.
// (3, 4) gives 25, where D3DXVec2Length gives 5.
inline FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* v) { return v->x * v->x + v->y * v->y; }
// Zero for perpendicular vectors, negative when they point more than 90 degrees apart; it equals
// the cosine of the angle only if both have unit length.
inline FLOAT D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// z of the 3D cross product: positive when b lies counter-clockwise of a.
inline FLOAT D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->y - a->y * b->x; }
D3DXVECTOR2* WINAPI D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b);
D3DXVECTOR2* WINAPI D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b);
// Chooses per component, so the result can be neither input: (1, 5) and (3, 2) give (1, 2).
// Together with the maximum below this grows a bounding box.
D3DXVECTOR2* WINAPI D3DXVec2Minimize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b);
D3DXVECTOR2* WINAPI D3DXVec2Maximize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b);
D3DXVECTOR2* WINAPI D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* v, FLOAT s);
// s = 0 gives a and s = 1 gives b.
D3DXVECTOR2* WINAPI D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s);
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* v);
// A curve from v1 at s = 0 to v2 at s = 1, with t1 and t2 as the tangents at its ends, not as
// further points.
D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* pOut, const D3DXVECTOR2* v1, const D3DXVECTOR2* t1,
                                    const D3DXVECTOR2* v2, const D3DXVECTOR2* t2, FLOAT s);
// The curve runs from v1 to v2 only; v0 and v3, their neighbours on the path, shape the tangents.
// Moving along by one point for each segment joins them smoothly.
D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* pOut, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1,
                                       const D3DXVECTOR2* v2, const D3DXVECTOR2* v3, FLOAT s);
// f weighs v2, g weighs v3 and v1 gets the remainder 1 - f - g, so f = g = 0 gives v1. The point
// lies inside the triangle when f and g are not negative and their sum is at most 1.
D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(D3DXVECTOR2* pOut, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                        const D3DXVECTOR2* v3, FLOAT f, FLOAT g);
// Treats the input as (x, y, 0, 1) and keeps the resulting w for the caller; the next function
// divides by it, and the one after leaves out the translation.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* v, const D3DXMATRIX* m);
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* v, const D3DXMATRIX* m);
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* v, const D3DXMATRIX* m);

// ---------------------------------------------------------------- 3D vectors
inline FLOAT D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }
inline FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
inline FLOAT D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
// The order of the inputs decides the direction: (1, 0, 0) x (0, 1, 0) is (0, 0, 1), and swapping
// them negates it. Parallel inputs give zero.
D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* WINAPI D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* WINAPI D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* WINAPI D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* WINAPI D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* v, FLOAT s);
D3DXVECTOR3* WINAPI D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s);
// A zero vector normalises to zero rather than to NaNs.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* v);
D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                                    const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s);
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                       const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s);
D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* pOut, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                        const D3DXVECTOR3* v3, FLOAT f, FLOAT g);
// (x, y, z, 1) * M.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (x, y, z, 1) * M, divided by the resulting w.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (x, y, z, 0) * M: direction only, no translation.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// The strides are in bytes, so positions can be transformed in place inside larger vertices: for a
// 32-byte vertex pass 32 for both. n counts vectors, not bytes.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* pOut, UINT outStride, const D3DXVECTOR3* v,
                                                UINT vStride, const D3DXMATRIX* m, UINT n);
// Strides as above. Surface normals under a non-uniform scale need the inverse transpose of the
// matrix that moves the points, and normalising afterwards if unit length matters.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* pOut, UINT outStride, const D3DXVECTOR3* v,
                                                 UINT vStride, const D3DXMATRIX* m, UINT n);

// ---------------------------------------------------------------- 4D vectors
inline FLOAT D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w); }
// w counts as well: a position stored as (3, 4, 0, 1) gives 26, not 25.
inline FLOAT D3DXVec4LengthSq(const D3DXVECTOR4* v) { return v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w; }
// Includes the product of the w components, so two positions with w = 1 give one more than
// D3DXVec3Dot.
inline FLOAT D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) { return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w; }
D3DXVECTOR4* WINAPI D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b);
D3DXVECTOR4* WINAPI D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b);
D3DXVECTOR4* WINAPI D3DXVec4Minimize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b);
D3DXVECTOR4* WINAPI D3DXVec4Maximize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b);
D3DXVECTOR4* WINAPI D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* v, FLOAT s);
D3DXVECTOR4* WINAPI D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s);
// The 4D cross product: the vector orthogonal to all three.
D3DXVECTOR4* WINAPI D3DXVec4Cross(D3DXVECTOR4* pOut, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2,
                                  const D3DXVECTOR4* v3);
// Scales to unit length over all four components; it does not divide by w.
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* v);
D3DXVECTOR4* WINAPI D3DXVec4Hermite(D3DXVECTOR4* pOut, const D3DXVECTOR4* v1, const D3DXVECTOR4* t1,
                                    const D3DXVECTOR4* v2, const D3DXVECTOR4* t2, FLOAT s);
D3DXVECTOR4* WINAPI D3DXVec4CatmullRom(D3DXVECTOR4* pOut, const D3DXVECTOR4* v0, const D3DXVECTOR4* v1,
                                       const D3DXVECTOR4* v2, const D3DXVECTOR4* v3, FLOAT s);
D3DXVECTOR4* WINAPI D3DXVec4BaryCentric(D3DXVECTOR4* pOut, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2,
                                        const D3DXVECTOR4* v3, FLOAT f, FLOAT g);
// Uses the vector's own w and performs no division afterwards, so projected results are still
// homogeneous.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* v, const D3DXMATRIX* m);

// ---------------------------------------------------------------- matrices
D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut);
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* m);
// Zero means that the matrix flattens space and has no inverse; a negative value means that it
// mirrors.
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m);
// For a pure rotation this is also the inverse, at much lower cost than D3DXMatrixInverse.
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* m);
// a * b: the transformation a followed by b.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* a, const D3DXMATRIX* b);
// The transpose of a * b, which suits shaders that compute each output component as a dot product
// with one constant register.
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* a, const D3DXMATRIX* b);
// NULL (pOut untouched) for a singular matrix; the determinant is stored
// either way when pDeterminant is given.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* m);
// A factor of zero makes the matrix singular, so D3DXMatrixInverse fails on it.
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz);
// The offsets go into row 4, so they move vectors with w = 1 and leave directions with w = 0
// alone.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z);
// Left-handed: a positive angle turns clockwise when looking along the axis
// towards the origin.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT angle);
// Angles are in radians here as in the other rotation functions; convert degrees with
// D3DXToRadian.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* axis, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* q);
// Roll about Z first, then pitch about X, then yaw about Y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Msc^-1 * Msr^-1 * Ms * Msr * Msc * Mrc^-1 * Mr * Mrc * Mt; a NULL argument
// stands for the identity.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* scalingCenter,
                                            const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                            const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                            const D3DXVECTOR3* translation);
// The planar counterpart of the function above: both rotations are plain angles in radians about Z
// instead of quaternions.
D3DXMATRIX* WINAPI D3DXMatrixTransformation2D(D3DXMATRIX* pOut, const D3DXVECTOR2* scalingCenter,
                                              FLOAT scalingRotation, const D3DXVECTOR2* scaling,
                                              const D3DXVECTOR2* rotationCenter, FLOAT rotation,
                                              const D3DXVECTOR2* translation);
// Ms * Mrc^-1 * Mr * Mrc * Mt.
D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, FLOAT scaling,
                                                  const D3DXVECTOR3* rotationCenter,
                                                  const D3DXQUATERNION* rotation,
                                                  const D3DXVECTOR3* translation);
// Builds a view matrix that puts eye at the origin with the line of sight along +Z. eye and at
// must differ, and up must not be parallel to the line of sight, or the camera axes are undefined.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// As above, but the camera looks along -Z.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// w and h are the size of the view volume at the near plane, so changing zn alone also changes the
// field of view. Depth maps to 0 at zn and 1 at zf.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
// fovy is the full vertical angle in radians and aspect is width over height. At 90 degrees the
// vertical scale is 1, and with an aspect of 4/3 the horizontal scale is 0.75. zn must be above
// zero and differ from zf; a very small zn leaves little depth precision for distant geometry.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
// Visible points have negative z here, yet zn and zf are still passed as positive distances.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
// Takes the edges at the near plane, for volumes that are not symmetric about the line of sight. l
// = -w/2, r = w/2, b = -h/2, t = h/2 gives the centred form.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                                    FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                                    FLOAT zn, FLOAT zf);
// Parallel projection: w stays 1, so size does not depend on distance.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
// With l = 0, r = width, b = height and t = 0 the origin lies at the top left and y grows
// downwards, as in pixel coordinates.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                              FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t,
                                              FLOAT zn, FLOAT zf);
// Flattens geometry onto the plane as seen from the light (w = 0: directional).
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* light, const D3DXPLANE* plane);
// Mirrors about the plane (normalised first).
D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* plane);

// ---------------------------------------------------------------- quaternions
inline FLOAT D3DXQuaternionLength(const D3DXQUATERNION* q) { return std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w); }
inline FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION* q) { return q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w; }
// For unit quaternions a negative value means that the two lie on opposite halves of the sphere;
// negating one of them gives the shorter arc between the same rotations.
inline FLOAT D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) { return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w; }
inline D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* pOut)
{
    pOut->x = pOut->y = pOut->z = 0.0f;
    pOut->w = 1.0f;
    return pOut;
}
inline BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* q)
{
    // Exact test: a rotation computed back to the identity may miss it through rounding, and (0,
    // 0, 0, -1), the same rotation, gives FALSE.
    return q->x == 0.0f && q->y == 0.0f && q->z == 0.0f && q->w == 1.0f;
}
inline D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* q)
{
    // Reverses the rotation only for a unit quaternion; others need D3DXQuaternionInverse. Each
    // component depends only on its counterpart, so pOut may be q.
    pOut->x = -q->x; pOut->y = -q->y; pOut->z = -q->z; pOut->w = q->w;
    return pOut;
}
// The angle is in radians. A unit quaternion holds the cosine of half the angle in w, so w = 0
// means a half turn.
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* pAxis, FLOAT* pAngle);
// The matrix should be a pure rotation; remove any scale from it first.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* m);
// Stores half the angle: 90 degrees about Z gives about (0, 0, 0.7071, 0.7071).
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* axis, FLOAT angle);
D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll);
// The rotation a followed by b (as matrices multiply), i.e. b * a in
// Hamilton's notation.
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* a, const D3DXQUATERNION* b);
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* q);
// The conjugate divided by the squared length, so it also holds for quaternions that are not of
// unit length.
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* q);
// Meant for unit quaternions: the result has w = 0 and a vector part along the axis, and
// D3DXQuaternionExp turns it back.
D3DXQUATERNION* WINAPI D3DXQuaternionLn(D3DXQUATERNION* pOut, const D3DXQUATERNION* q);
D3DXQUATERNION* WINAPI D3DXQuaternionExp(D3DXQUATERNION* pOut, const D3DXQUATERNION* q);
// Spherical interpolation along the shorter arc.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                           FLOAT t);
// Runs from q1 at t = 0 to c at t = 1; a and b are control points that bend the path and are
// generally not passed through.
D3DXQUATERNION* WINAPI D3DXQuaternionSquad(D3DXQUATERNION* pOut, const D3DXQUATERNION* q1, const D3DXQUATERNION* a,
                                           const D3DXQUATERNION* b, const D3DXQUATERNION* c, FLOAT t);
// f = g = 0 gives q1, f = 1 with g = 0 gives q2, and f = 0 with g = 1 gives q3.
D3DXQUATERNION* WINAPI D3DXQuaternionBaryCentric(D3DXQUATERNION* pOut, const D3DXQUATERNION* q1,
                                                 const D3DXQUATERNION* q2, const D3DXQUATERNION* q3,
                                                 FLOAT f, FLOAT g);

// ---------------------------------------------------------------- planes
inline FLOAT D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d * v->w; }
// The signed distance of the point when the normal has unit length, positive on the side the
// normal faces: plane (0, 1, 0, -2) and point (0, 5, 0) give 3.
inline FLOAT D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }
// Leaves out d, because a direction has no position; the sign tells whether it runs with or
// against the normal.
inline FLOAT D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }
inline D3DXPLANE* D3DXPlaneScale(D3DXPLANE* pOut, const D3DXPLANE* p, FLOAT s)
{
    // d is scaled too, so that a non-zero s leaves the plane where it was.
    pOut->a = p->a * s; pOut->b = p->b * s; pOut->c = p->c * s; pOut->d = p->d * s;
    return pOut;
}
// Scales so that (a, b, c) has unit length; a degenerate plane becomes zero.
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* p);
// The point where the line through v1 and v2 meets the plane; NULL when the
// line is parallel to it.
D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* pOut, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                           const D3DXVECTOR3* v2);
// The normal is used at the length given; pass a unit vector if the plane is to yield true
// distances.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* point, const D3DXVECTOR3* normal);
// The plane through three points, facing the side from which they run clockwise
// (normal = normalize((v2 - v1) x (v3 - v1))).
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                      const D3DXVECTOR3* v3);
// (a, b, c, d) * M; M must be the inverse transpose of the point transform.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* p, const D3DXMATRIX* m);

// ---------------------------------------------------------------- colours
inline D3DXCOLOR* D3DXColorNegative(D3DXCOLOR* pOut, const D3DXCOLOR* c)
{
    // Channels above 1 turn negative, since nothing is clamped; alpha is copied unchanged.
    pOut->r = 1.0f - c->r; pOut->g = 1.0f - c->g; pOut->b = 1.0f - c->b; pOut->a = c->a;
    return pOut;
}
inline D3DXCOLOR* D3DXColorAdd(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b)
{
    // Sums are not limited to 1, and alpha is added as well: two opaque colours give an alpha of
    // 2.
    pOut->r = a->r + b->r; pOut->g = a->g + b->g; pOut->b = a->b + b->b; pOut->a = a->a + b->a;
    return pOut;
}
inline D3DXCOLOR* D3DXColorSubtract(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b)
{
    pOut->r = a->r - b->r; pOut->g = a->g - b->g; pOut->b = a->b - b->b; pOut->a = a->a - b->a;
    return pOut;
}
inline D3DXCOLOR* D3DXColorScale(D3DXCOLOR* pOut, const D3DXCOLOR* c, FLOAT s)
{
    pOut->r = c->r * s; pOut->g = c->g * s; pOut->b = c->b * s; pOut->a = c->a * s;
    return pOut;
}
inline D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b)
{
    // Multiplies channel by channel, as when light falls on a surface: white leaves the other
    // colour unchanged and black gives black.
    pOut->r = a->r * b->r; pOut->g = a->g * b->g; pOut->b = a->b * b->b; pOut->a = a->a * b->a;
    return pOut;
}
inline D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b, FLOAT s)
{
    // s is not limited, so values outside 0..1 continue past the ends. With red 0.2 in a, 0.6 in b
    // and s = 0.25 the result is 0.3. Each channel is read before it is written and no other
    // channel depends on it, so pOut may be a or b.
    pOut->r = a->r + s * (b->r - a->r); pOut->g = a->g + s * (b->g - a->g);
    pOut->b = a->b + s * (b->b - a->b); pOut->a = a->a + s * (b->a - a->a);
    return pOut;
}
// Interpolates between the colour's grey (0.2125 r + 0.7154 g + 0.0721 b) and
// the colour; alpha is kept.
D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* c, FLOAT s);
// Interpolates between 50% grey and the colour; alpha is kept.
D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* c, FLOAT s);
