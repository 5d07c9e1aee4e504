// D3DX maths against hand-computed values, in the row-vector convention.
#include <gtest/gtest.h>

#include "d3dx9math.h"

namespace {

// An absolute tolerance, suited to the small values used here. Checks that pile up more rounding
// pass a wider one.
constexpr float kEps = 1e-5f;

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float eps = kEps)
{
    // Failures name the element with one-based row and column, matching fields such as _43.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(actual.m[i][j], expected.m[i][j], eps) << "element _" << i + 1 << j + 1;
}

void ExpectVec3Near(const D3DXVECTOR3& a, const D3DXVECTOR3& e, float eps = kEps)
{
    EXPECT_NEAR(a.x, e.x, eps);
    EXPECT_NEAR(a.y, e.y, eps);
    EXPECT_NEAR(a.z, e.z, eps);
}

// Multiplies p as a row vector with w = 1 and divides by the resulting w, so it serves projections
// and point-light shadows as well as affine matrices. p is a by-value copy, so transforming it in
// place leaves the caller's point alone.
D3DXVECTOR3 Apply(const D3DXMATRIX& m, D3DXVECTOR3 p)
{
    D3DXVec3TransformCoord(&p, &p, &m);
    return p;
}

}  // namespace

TEST(D3DXColor, ConvertsToPackedArgbWithClampAndRounding)
{
    // The packed value has alpha on top, then red, green and blue, so {0, 1, 0, 0} becomes
    // 0x0000FF00. Each channel is clamped to 0..1, scaled by 255, raised by 0.5 and truncated.
    struct Case { D3DXCOLOR color; DWORD expected; };
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f, 1.0f}, 0xFFFF0000},
        {{0.0f, 1.0f, 0.0f, 0.0f}, 0x0000FF00},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x80808080},        // 127.5 + 0.5 truncates to 128
        {{0.499f, 0.001f, 0.998f, 1.0f}, 0xFF7F00FE},   // 127.745, 0.755, 254.99
        {{2.0f, -1.0f, 1.0001f, -0.0f}, 0x00FF00FF},    // clamped at both ends
        {{0.0019f, 0.002f, 0.0f, 1.0f}, 0xFF000100},    // 0.98 -> 0, 1.01 -> 1
    };
    for (const Case& c : cases)
        EXPECT_EQ((DWORD)c.color, c.expected) << c.color.r << "," << c.color.g << "," << c.color.b << "," << c.color.a;
}

TEST(D3DXColor, UnpacksArgbAndKeepsChannelOrderInDeviceStruct)
{
    D3DXCOLOR c(0x80FF4000u);
    EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    // Unpacking divides by 255 and packing rounds to nearest, so a packed colour survives the
    // round trip exactly.
    EXPECT_EQ((DWORD)c, 0x80FF4000u);
    // A colour can be handed over wherever the device struct is expected. That relies on the same
    // channel order and, for arrays, on the equal size asserted below.
    const D3DCOLORVALUE& v = c;
    EXPECT_EQ(v.r, c.r);
    EXPECT_EQ(v.a, c.a);
    static_assert(sizeof(D3DXCOLOR) == sizeof(D3DCOLORVALUE));

    // Arithmetic does not clamp: alpha becomes 1 * 2 - 0.5 = 1.5. Clamping happens only when a
    // colour is packed. All these values are exact in binary, so plain equality is fine.
    D3DXCOLOR sum = D3DXCOLOR(0.25f, 0.5f, 0.75f, 1.0f) * 2.0f - D3DXCOLOR(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(sum, D3DXCOLOR(0.0f, 0.5f, 1.0f, 1.5f));
}

TEST(D3DXColor, SaturationAndContrastKeepAlpha)
{
    D3DXCOLOR c(1.0f, 0.0f, 0.0f, 0.3f), out;
    // Saturation 0 leaves only the grey of equal luminance, and pure red contributes its weight,
    // 0.2125, to every channel.
    D3DXColorAdjustSaturation(&out, &c, 0.0f);
    EXPECT_NEAR(out.r, 0.2125f, kEps);
    EXPECT_NEAR(out.g, 0.2125f, kEps);
    EXPECT_FLOAT_EQ(out.a, 0.3f);
    // Contrast scales the distance from mid-grey: 0.5 + 0.5 * (1 - 0.5) = 0.75 for red and 0.5 +
    // 0.5 * (0 - 0.5) = 0.25 for green.
    D3DXColorAdjustContrast(&out, &c, 0.5f);
    EXPECT_NEAR(out.r, 0.75f, kEps);
    EXPECT_NEAR(out.g, 0.25f, kEps);
    EXPECT_FLOAT_EQ(out.a, 0.3f);
    D3DXColorNegative(&out, &c);
    EXPECT_EQ(out, D3DXCOLOR(0.0f, 1.0f, 1.0f, 0.3f));
}

TEST(D3DXMatrix, LayoutMatchesDeviceMatrixAndAlignedForm)
{
    static_assert(sizeof(D3DXMATRIX) == 64);
    static_assert(alignof(D3DXMATRIXA16) == 16);
    D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Three ways to index the same row-major storage: _32 counts rows and columns from one, m(3,
    // 0) counts from zero, and the flat index 6 is row 1, column 2 counted from zero.
    EXPECT_EQ(m._32, 10.0f);
    EXPECT_EQ(m(3, 0), 13.0f);
    EXPECT_EQ(((const FLOAT*)m)[6], 7.0f);
    D3DXMATRIXA16 a;
    a = m;
    EXPECT_EQ(a, m);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&a) % 16, 0u);
}

TEST(D3DXMatrix, MultiplyAppliesLeftOperandFirst)
{
    D3DXMATRIX t, s, ts, st;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 2, 2);
    D3DXMatrixMultiply(&ts, &t, &s);
    D3DXMatrixMultiply(&st, &s, &t);
    // With row vectors p * (t * s) = (p * t) * s, so the left operand acts first. Swapping the
    // operands changes the result, as the two expectations show.
    ExpectVec3Near(Apply(ts, D3DXVECTOR3(1, 1, 1)), D3DXVECTOR3(4, 6, 8));  // (p + t) * 2
    ExpectVec3Near(Apply(st, D3DXVECTOR3(1, 1, 1)), D3DXVECTOR3(3, 4, 5));  // p * 2 + t
    EXPECT_EQ(t * s, ts);

    // The output may alias either input.
    D3DXMATRIX alias = t;
    // A product written straight into its own input would read elements it had already replaced,
    // so the function has to finish reading before it stores. Both operand positions are tried.
    D3DXMatrixMultiply(&alias, &alias, &s);
    EXPECT_EQ(alias, ts);
    alias = s;
    D3DXMatrixMultiply(&alias, &t, &alias);
    EXPECT_EQ(alias, ts);
}

TEST(D3DXMatrix, RotationsTurnAxesLeftHanded)
{
    const float q = D3DX_PI / 2;
    struct Case { const char* name; D3DXMATRIX m; D3DXVECTOR3 in, out; };
    D3DXMATRIX rx, ry, rz, axis, ypr;
    D3DXMatrixRotationX(&rx, q);
    D3DXMatrixRotationY(&ry, q);
    D3DXMatrixRotationZ(&rz, q);
    D3DXVECTOR3 diag(1, 1, 1);
    // The axis has length sqrt(3), so this also needs the function to normalise it.
    D3DXMatrixRotationAxis(&axis, &diag, 2 * D3DX_PI / 3);  // cycles x -> y -> z
    // The order shows in the result: with yaw first, (1, 0, 0) would end at (0, 0, -1) instead of
    // (0, 1, 0).
    D3DXMatrixRotationYawPitchRoll(&ypr, q, 0, q);          // roll about Z, then yaw about Y
    const Case cases[] = {
        {"X", rx, {0, 1, 0}, {0, 0, 1}},
        {"Y", ry, {0, 0, 1}, {1, 0, 0}},
        {"Z", rz, {1, 0, 0}, {0, 1, 0}},
        {"axis", axis, {1, 0, 0}, {0, 1, 0}},
        {"axis", axis, {0, 0, 1}, {1, 0, 0}},
        {"yaw-pitch-roll", ypr, {1, 0, 0}, {0, 1, 0}},
        {"yaw-pitch-roll", ypr, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectVec3Near(Apply(c.m, c.in), c.out);
    }
}

TEST(D3DXMatrix, YawPitchRollComposesRollPitchYaw)
{
    D3DXMATRIX y, p, r, expected, actual;
    D3DXMatrixRotationY(&y, 0.3f);
    D3DXMatrixRotationX(&p, -0.7f);
    D3DXMatrixRotationZ(&r, 1.1f);
    // The function takes yaw, pitch, roll, but the product reads roll, pitch, yaw from the left
    // because the leftmost matrix acts first. Three different angles keep a swapped argument from
    // going unnoticed.
    expected = r * p * y;
    D3DXMatrixRotationYawPitchRoll(&actual, 0.3f, -0.7f, 1.1f);
    ExpectMatrixNear(actual, expected);

    D3DXQUATERNION q;
    // The quaternion route must give the same rotation as the matrix route, so both are compared
    // with one product.
    D3DXQuaternionRotationYawPitchRoll(&q, 0.3f, -0.7f, 1.1f);
    D3DXMatrixRotationQuaternion(&actual, &q);
    ExpectMatrixNear(actual, expected);
}

TEST(D3DXMatrix, InverseWithDeterminant)
{
    D3DXMATRIX m(2, 0, 0, 0,
                 0, 4, 0, 0,
                 0, 0, 0.5f, 0,
                 1, 2, 3, 1);
    D3DXMATRIX inv;
    FLOAT det = 0;
    // Success returns the output pointer itself. The determinant is 2 * 4 * 0.5 = 4, and the
    // inverse moves back by the translation after unscaling: -(1 * 0.5, 2 * 0.25, 3 * 2).
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_FLOAT_EQ(det, 4.0f);
    ExpectMatrixNear(inv, D3DXMATRIX(0.5f, 0, 0, 0,
                                     0, 0.25f, 0, 0,
                                     0, 0, 2, 0,
                                     -0.5f, -0.5f, -6, 1));
    EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(&m), 4.0f);

    // A general matrix: M * M^-1 is the identity.
    D3DXMATRIX g(1, 2, 0, 1, 0, 1, 3, 0, 4, 0, 1, 2, 0, 5, 0, 1), gi, id;
    // The determinant pointer is optional.
    ASSERT_NE(D3DXMatrixInverse(&gi, nullptr, &g), nullptr);
    D3DXMatrixIdentity(&id);
    ExpectMatrixNear(g * gi, id);
    // Expanding along the first column gives 1 * 31 + 4 * (-9) = -5.
    EXPECT_NEAR(D3DXMatrixDeterminant(&g), -5.0f, 1e-4f);
    FLOAT dg;
    D3DXMatrixInverse(&gi, &dg, &g);
    EXPECT_NEAR(dg, D3DXMatrixDeterminant(&g), 1e-4f);

    // Singular: NULL, the output untouched, the determinant still reported.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1), out = id;
    // The second row is twice the first, so no inverse exists. Starting det at 7 shows that the
    // failing call really writes 0, and out starts as the identity to show that it is left alone.
    det = 7;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(out, id);
}

TEST(D3DXMatrix, TransposeAndIdentity)
{
    D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), t;
    D3DXMatrixTranspose(&t, &m);
    EXPECT_EQ(t, D3DXMATRIX(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16));
    // In place, each pair has to be swapped; a plain copy would overwrite one half before reading
    // it.
    D3DXMatrixTranspose(&m, &m);
    EXPECT_EQ(m, t);
    D3DXMATRIX id;
    D3DXMatrixIdentity(&id);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&id));
    // A single element off the diagonal, here the z translation, is enough to stop the matrix
    // being the identity.
    id._43 = 0.5f;
    EXPECT_FALSE(D3DXMatrixIsIdentity(&id));
}

TEST(D3DXMatrix, LookAtLHMapsEyeToOriginAndTargetOntoPositiveZ)
{
    D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX v;
    D3DXMatrixLookAtLH(&v, &eye, &at, &up);
    // The view matrix moves the world by minus the eye position, so an eye at z = -5 puts +5 in
    // the last row.
    ExpectMatrixNear(v, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1));

    // Looking down +X from (1,2,3) with Z up: world +X is view +Z, world +Z is view +Y.
    D3DXVECTOR3 eye2(1, 2, 3), at2(11, 2, 3), up2(0, 0, 1);
    D3DXMatrixLookAtLH(&v, &eye2, &at2, &up2);
    ExpectVec3Near(Apply(v, eye2), D3DXVECTOR3(0, 0, 0));
    // View depth is the distance from the eye along the view direction: 11 - 1 = 10.
    ExpectVec3Near(Apply(v, at2), D3DXVECTOR3(0, 0, 10));
    ExpectVec3Near(Apply(v, D3DXVECTOR3(1, 2, 4)), D3DXVECTOR3(0, 1, 0));
    ExpectVec3Near(Apply(v, D3DXVECTOR3(1, 3, 3)), D3DXVECTOR3(1, 0, 0));  // world +Y is to the right

    D3DXMatrixLookAtRH(&v, &eye, &at, &up);
    // The right-handed form looks down negative z, so the target 5 units away lands at -5.
    ExpectVec3Near(Apply(v, at), D3DXVECTOR3(0, 0, -5));
}

TEST(D3DXMatrix, ProjectionsMapDepthRangeToZeroOne)
{
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, D3DX_PI / 2, 2.0f, 1.0f, 101.0f);
    // The vertical scale is cot(45 degrees) = 1, and the horizontal one is that divided by the
    // aspect ratio 2. Depth uses far / (far - near) = 101 / 100 and minus near times that, while
    // the 1 in the third row copies z into w for the divide.
    ExpectMatrixNear(p, D3DXMATRIX(0.5f, 0, 0, 0,
                                   0, 1, 0, 0,
                                   0, 0, 101.0f / 100.0f, 1,
                                   0, 0, -101.0f / 100.0f, 0));
    ExpectVec3Near(Apply(p, D3DXVECTOR3(0, 0, 1)), D3DXVECTOR3(0, 0, 0));
    ExpectVec3Near(Apply(p, D3DXVECTOR3(0, 0, 101)), D3DXVECTOR3(0, 0, 1));
    ExpectVec3Near(Apply(p, D3DXVECTOR3(10, 5, 5)), D3DXVECTOR3(1, 1, 1.01f * 0.8f));  // frustum corner

    D3DXMatrixPerspectiveFovRH(&p, D3DX_PI / 2, 1.0f, 1.0f, 101.0f);
    ExpectVec3Near(Apply(p, D3DXVECTOR3(0, 0, -1)), D3DXVECTOR3(0, 0, 0));
    ExpectVec3Near(Apply(p, D3DXVECTOR3(0, 0, -101)), D3DXVECTOR3(0, 0, 1));

    D3DXMatrixPerspectiveLH(&p, 4, 2, 1, 11);
    // At the near plane, z = 1, the volume is 4 wide and 2 high, so (2, 1) is its corner and maps
    // to (1, 1) at depth 0.
    ExpectVec3Near(Apply(p, D3DXVECTOR3(2, 1, 1)), D3DXVECTOR3(1, 1, 0));

    D3DXMatrixOrthoLH(&p, 8, 4, 2, 10);
    // The scales are 2 / 8, 2 / 4 and 1 / (10 - 2), and the depth offset is -2 / 8.
    ExpectMatrixNear(p, D3DXMATRIX(0.25f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.125f, 0, 0, 0, -0.25f, 1));
    ExpectVec3Near(Apply(p, D3DXVECTOR3(4, -2, 10)), D3DXVECTOR3(1, -1, 1));

    // Bottom is 480 and top is 0, which flips y: the top left pixel corner maps to (-1, 1).
    D3DXMatrixOrthoOffCenterLH(&p, 0, 640, 480, 0, 0, 1);  // screen space, y down
    ExpectVec3Near(Apply(p, D3DXVECTOR3(0, 0, 0)), D3DXVECTOR3(-1, 1, 0));
    ExpectVec3Near(Apply(p, D3DXVECTOR3(640, 480, 1)), D3DXVECTOR3(1, -1, 1));

    D3DXMatrixOrthoRH(&p, 2, 2, 0, 4);
    ExpectVec3Near(Apply(p, D3DXVECTOR3(0, 0, -4)), D3DXVECTOR3(0, 0, 1));
}

TEST(D3DXMatrix, ReflectMirrorsAboutPlane)
{
    D3DXPLANE water(0, 0, 2, -4);  // z = 2, not normalised
    D3DXMATRIX r;
    D3DXMatrixReflect(&r, &water);
    // The plane has to be normalised first; taken as it is, the z scale would be 1 - 2 * 2 * 2 =
    // -7 instead of -1. The result is z' = 4 - z, so 5 goes to -1.
    ExpectMatrixNear(r, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 4, 1));
    ExpectVec3Near(Apply(r, D3DXVECTOR3(3, 4, 5)), D3DXVECTOR3(3, 4, -1));

    D3DXPLANE diagonal(1, -1, 0, 0);  // x = y
    D3DXMatrixReflect(&r, &diagonal);
    ExpectVec3Near(Apply(r, D3DXVECTOR3(2, 0, 7)), D3DXVECTOR3(0, 2, 7));
}

TEST(D3DXMatrix, ShadowFlattensOntoPlane)
{
    D3DXPLANE ground(0, 1, 0, 0);
    D3DXVECTOR4 sun(0, 1, 0, 0);  // directional, straight down
    D3DXMATRIX s;
    // The light's fourth component chooses the kind of projection: 0 treats it as a direction with
    // parallel rays, 1 as a position from which the rays spread.
    D3DXMatrixShadow(&s, &sun, &ground);
    ExpectVec3Near(Apply(s, D3DXVECTOR3(3, 5, -2)), D3DXVECTOR3(3, 0, -2));
    D3DXVECTOR4 lamp(0, 10, 0, 1);  // point light above the origin
    D3DXMatrixShadow(&s, &lamp, &ground);
    // The ray from (0, 10, 0) through (1, 5, 0) has dropped halfway at x = 1, so it meets the
    // ground at x = 2. The matrix yields this through w, which Apply divides out.
    ExpectVec3Near(Apply(s, D3DXVECTOR3(1, 5, 0)), D3DXVECTOR3(2, 0, 0));
}

TEST(D3DXMatrix, TransformationComposesScaleRotationTranslation)
{
    D3DXVECTOR3 scaling(2, 2, 2), rotationCenter(1, 0, 0), translation(0, 0, 10), zAxis(0, 0, 1);
    D3DXQUATERNION rot;
    D3DXQuaternionRotationAxis(&rot, &zAxis, D3DX_PI / 2);
    D3DXMATRIX m;
    // A null argument drops its part of the transformation, here the scaling centre and scaling
    // rotation. The rotation centre holds for the turn only, not for the scale.
    D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, &rotationCenter, &rot, &translation);
    // (1,0,0) -> scale (2,0,0) -> about (1,0,0) by 90 degrees -> (1,1,0) -> +z10.
    ExpectVec3Near(Apply(m, D3DXVECTOR3(1, 0, 0)), D3DXVECTOR3(1, 1, 10));

    // Scaling about a centre along a rotated frame: stretch x by 3 in a frame
    // turned 90 degrees about Z stretches world y.
    D3DXVECTOR3 sc(0, 1, 0), stretch(3, 1, 1);
    D3DXMatrixTransformation(&m, &sc, &rot, &stretch, nullptr, nullptr, nullptr);
    // Measured from the centre y = 1, the offset 1 becomes 3, giving y = 4. The point (1, 1, 0)
    // differs from the centre only across the stretched direction and stays where it is.
    ExpectVec3Near(Apply(m, D3DXVECTOR3(0, 2, 0)), D3DXVECTOR3(0, 4, 0));
    ExpectVec3Near(Apply(m, D3DXVECTOR3(1, 1, 0)), D3DXVECTOR3(1, 1, 0));

    D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&m));

    // The affine form takes one uniform scale instead of a vector, so 2 must reproduce the first
    // matrix above.
    D3DXMatrixAffineTransformation(&m, 2, &rotationCenter, &rot, &translation);
    ExpectVec3Near(Apply(m, D3DXVECTOR3(1, 0, 0)), D3DXVECTOR3(1, 1, 10));
}

TEST(D3DXVector, TransformsUseRowFourAsTranslation)
{
    D3DXMATRIX m(1, 0, 0, 0,
                 0, 2, 0, 0,
                 0, 0, 1, 0.5f,
                 10, 20, 30, 1);
    D3DXVECTOR3 p(1, 1, 2), out;
    D3DXVec3TransformCoord(&out, &p, &m);  // (11, 22, 32, 2) / 2
    ExpectVec3Near(out, D3DXVECTOR3(5.5f, 11, 16));
    // Normals are transformed with w = 0: row four is ignored and nothing is divided, which leaves
    // (1, 1 * 2, 2).
    D3DXVec3TransformNormal(&out, &p, &m);
    ExpectVec3Near(out, D3DXVECTOR3(1, 2, 2));
    D3DXVECTOR4 v4;
    D3DXVec3Transform(&v4, &p, &m);
    EXPECT_EQ(v4, D3DXVECTOR4(11, 22, 32, 2));
    D3DXVECTOR4 h(1, 1, 2, 0);
    // Input and output are the same vector. With w = 0 the translation drops out, and the new w is
    // 2 * 0.5 = 1.
    D3DXVec4Transform(&h, &h, &m);
    EXPECT_EQ(h, D3DXVECTOR4(1, 2, 2, 1));
    D3DXVECTOR2 p2(1, 1);
    // A 2D point counts as (x, y, 0, 1), so z is just the translation 30 and w is 1.
    D3DXVec2Transform(&v4, &p2, &m);
    EXPECT_EQ(v4, D3DXVECTOR4(11, 22, 30, 1));

    D3DXVECTOR3 arr[2] = {{1, 1, 2}, {0, 0, 0}}, res[2];
    // The strides are in bytes, each following its own pointer, with the output first.
    D3DXVec3TransformCoordArray(res, sizeof(D3DXVECTOR3), arr, sizeof(D3DXVECTOR3), &m, 2);
    ExpectVec3Near(res[0], D3DXVECTOR3(5.5f, 11, 16));
    ExpectVec3Near(res[1], D3DXVECTOR3(10, 20, 30));
}

TEST(D3DXVector, BasicOperations)
{
    D3DXVECTOR3 a(1, 0, 0), b(0, 1, 0), out;
    D3DXVec3Cross(&out, &a, &b);
    EXPECT_EQ(out, D3DXVECTOR3(0, 0, 1));
    D3DXVec3Cross(&out, &b, &a);
    EXPECT_EQ(out, D3DXVECTOR3(0, 0, -1));
    D3DXVECTOR3 v(3, 4, 12);
    EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 13.0f);
    EXPECT_FLOAT_EQ(D3DXVec3Dot(&v, &v), 169.0f);
    D3DXVec3Normalize(&out, &v);
    ExpectVec3Near(out, D3DXVECTOR3(3.0f / 13, 4.0f / 13, 12.0f / 13));
    D3DXVECTOR3 zero(0, 0, 0);
    D3DXVec3Normalize(&out, &zero);
    EXPECT_EQ(out, zero);  // no NaNs
    D3DXVec3Lerp(&out, &a, &v, 0.5f);
    ExpectVec3Near(out, D3DXVECTOR3(2, 2, 6));
    D3DXVec3Minimize(&out, &a, &b);
    EXPECT_EQ(out, zero);
    D3DXVECTOR2 c(1, 0), d(0, 1);
    EXPECT_FLOAT_EQ(D3DXVec2CCW(&c, &d), 1.0f);
    D3DXVECTOR4 x(1, 0, 0, 0), y(0, 1, 0, 0), z(0, 0, 1, 0), w;
    D3DXVec4Cross(&w, &x, &y, &z);
    // The result is perpendicular to three axes, so only w can be non-zero. Taking the absolute
    // value leaves its sign unchecked.
    EXPECT_NEAR(std::fabs(w.w), 1.0f, kEps);
    EXPECT_EQ(w.x, 0.0f);
    EXPECT_EQ(w.y, 0.0f);
    EXPECT_EQ(w.z, 0.0f);
}

TEST(D3DXVector, SplinesPassThroughTheirControlPoints)
{
    D3DXVECTOR3 v0(0, 0, 0), v1(1, 0, 0), v2(2, 1, 0), v3(3, 3, 0), out;
    struct Case { float s; D3DXVECTOR3 expected; };
    const Case catmull[] = {
        {0.0f, v1},
        {1.0f, v2},
        // 0.5 * (2v1 + (v2-v0)/2 + (2v0-5v1+4v2-v3)/4 + (-v0+3v1-3v2+v3)/8)
        {0.5f, D3DXVECTOR3(1.5f, 0.375f, 0)},
    };
    for (const Case& c : catmull) {
        // The curve runs from v1 to v2 as s goes from 0 to 1; v0 and v3 only shape the tangents.
        // At 0.5 the sum is half of (2, 0) + (1, 0.5) + (0, 0.25) + (0, 0).
        D3DXVec3CatmullRom(&out, &v0, &v1, &v2, &v3, c.s);
        ExpectVec3Near(out, c.expected);
    }
    D3DXVECTOR3 t1(1, 0, 0), t2(0, 4, 0);
    const Case hermite[] = {
        {0.0f, v1},
        {1.0f, v2},
        // h00=0.5, h10=0.125, h01=0.5, h11=-0.125
        {0.5f, D3DXVECTOR3(0.5f + 0.125f + 1.0f, 0.5f - 0.5f, 0)},
    };
    for (const Case& c : hermite) {
        // Each point is followed by its own tangent. At 0.5 the end tangent counts negatively, so
        // t2 = (0, 4, 0) takes 0.5 off y.
        D3DXVec3Hermite(&out, &v1, &t1, &v2, &t2, c.s);
        ExpectVec3Near(out, c.expected);
    }
    D3DXVec3BaryCentric(&out, &v0, &v1, &v3, 0.5f, 0.25f);
    // The weights belong to the second and third points, measured from the first: 0.5 * (1, 0) +
    // 0.25 * (3, 3) = (1.25, 0.75).
    ExpectVec3Near(out, D3DXVECTOR3(1.25f, 0.75f, 0));
}

TEST(D3DXQuaternion, MultiplyFollowsMatrixOrder)
{
    D3DXVECTOR3 xAxis(1, 0, 0), zAxis(0, 0, 1);
    D3DXQUATERNION qx, qz, q;
    D3DXQuaternionRotationAxis(&qx, &xAxis, D3DX_PI / 2);
    D3DXQuaternionRotationAxis(&qz, &zAxis, D3DX_PI / 2);
    D3DXQuaternionMultiply(&q, &qx, &qz);  // X first, then Z
    D3DXMATRIX mq, mx, mz;
    D3DXMatrixRotationQuaternion(&mq, &q);
    D3DXMatrixRotationX(&mx, D3DX_PI / 2);
    D3DXMatrixRotationZ(&mz, D3DX_PI / 2);
    ExpectMatrixNear(mq, mx * mz);
    ExpectVec3Near(Apply(mq, D3DXVECTOR3(0, 0, 1)), D3DXVECTOR3(1, 0, 0));  // z -> -y -> x
    EXPECT_EQ(qx * qz, q);

    D3DXQUATERNION back;
    D3DXQuaternionRotationMatrix(&back, &mq);
    // q and -q describe the same rotation, and the extraction may return either, so the sign is
    // matched before the components are compared.
    if (back.w * q.w < 0)
        back = -back;
    EXPECT_NEAR(back.x, q.x, kEps);
    EXPECT_NEAR(back.y, q.y, kEps);
    EXPECT_NEAR(back.z, q.z, kEps);
    EXPECT_NEAR(back.w, q.w, kEps);
}

TEST(D3DXQuaternion, RotationMatrixRoundTripsEveryBranch)
{
    // Angles near pi exercise the non-trace branches of the extraction.
    const D3DXVECTOR3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
    // At 0.4 the trace 1 + 2 * cos(angle) is about 2.84; at 3.0 it is about -0.98. With the trace
    // negative, each of the three unit axes makes a different diagonal element the largest.
    for (const D3DXVECTOR3& axis : axes)
        for (float angle : {0.4f, 3.0f}) {
            D3DXMATRIX m, m2;
            D3DXMatrixRotationAxis(&m, &axis, angle);
            D3DXQUATERNION q;
            D3DXQuaternionRotationMatrix(&q, &m);
            D3DXMatrixRotationQuaternion(&m2, &q);
            // Matrices are compared rather than quaternions because the sign of q is free. The
            // tolerance is wider for the error gathered over two conversions.
            ExpectMatrixNear(m2, m, 1e-4f);
        }
}

TEST(D3DXQuaternion, SlerpTakesShorterArcAndAxisAngleRoundTrips)
{
    D3DXVECTOR3 yAxis(0, 1, 0), axis;
    D3DXQUATERNION a, b, mid, expected;
    D3DXQuaternionIdentity(&a);
    D3DXQuaternionRotationAxis(&b, &yAxis, D3DX_PI / 2);
    D3DXQuaternionRotationAxis(&expected, &yAxis, D3DX_PI / 4);
    D3DXQUATERNION negB = -b;  // same rotation, opposite hemisphere
    for (const D3DXQUATERNION* to : {&b, &negB}) {
        // The dot product of a and negB is negative, so one end has to be negated or the path
        // would take the long way round. The result stays on a's side, which is why both targets
        // must give the same components, signs included.
        D3DXQuaternionSlerp(&mid, &a, to, 0.5f);
        EXPECT_NEAR(mid.y, expected.y, kEps);
        EXPECT_NEAR(mid.w, expected.w, kEps);
    }
    FLOAT angle;
    D3DXQuaternionToAxisAngle(&b, &axis, &angle);
    EXPECT_NEAR(angle, D3DX_PI / 2, kEps);
    // The axis comes back as the quaternion's vector part, not normalised, so its length is the
    // sine of half the angle, about 0.707.
    EXPECT_NEAR(axis.y, std::sin(D3DX_PI / 4), kEps);

    D3DXQUATERNION inv, prod;
    D3DXQuaternionInverse(&inv, &b);
    D3DXQuaternionMultiply(&prod, &b, &inv);
    EXPECT_NEAR(prod.w, 1.0f, kEps);
    D3DXQUATERNION ln, ex;
    D3DXQuaternionLn(&ln, &b);
    // Exp undoes Ln for a unit quaternion: the logarithm holds the axis times half the angle, with
    // w = 0.
    D3DXQuaternionExp(&ex, &ln);
    EXPECT_NEAR(ex.y, b.y, kEps);
    EXPECT_NEAR(ex.w, b.w, kEps);
}

TEST(D3DXPlane, ConstructionNormalisationAndTransform)
{
    D3DXPLANE p;
    D3DXVECTOR3 point(0, 0, 3), normal(0, 0, 1);
    // d is minus the dot product of normal and point, so the equation z - 3 = 0 holds at the
    // point.
    D3DXPlaneFromPointNormal(&p, &point, &normal);
    EXPECT_EQ(p, D3DXPLANE(0, 0, 1, -3));

    D3DXVECTOR3 v1(0, 0, 2), v2(1, 0, 2), v3(0, 1, 2);
    D3DXPlaneFromPoints(&p, &v1, &v2, &v3);  // (v2-v1) x (v3-v1) = +z
    EXPECT_NEAR(p.c, 1.0f, kEps);
    EXPECT_NEAR(p.d, -2.0f, kEps);
    // Swapping two points reverses the winding and so turns the normal round.
    D3DXPlaneFromPoints(&p, &v1, &v3, &v2);
    EXPECT_NEAR(p.c, -1.0f, kEps);

    D3DXPLANE raw(0, 3, 4, 10);
    // All four values are divided by the length of the normal, 5, d included; otherwise the plane
    // would move.
    D3DXPlaneNormalize(&p, &raw);
    EXPECT_NEAR(p.b, 0.6f, kEps);
    EXPECT_NEAR(p.c, 0.8f, kEps);
    EXPECT_NEAR(p.d, 2.0f, kEps);
    D3DXPLANE degenerate(0, 0, 0, 5);
    D3DXPlaneNormalize(&p, &degenerate);
    // A normal of length zero cannot be divided by, so the whole plane becomes zero, d as well.
    EXPECT_EQ(p, D3DXPLANE(0, 0, 0, 0));

    // Moving the plane z = 3 up by 2 through the inverse transpose gives z = 5.
    D3DXPLANE z3(0, 0, 1, -3);
    D3DXMATRIX t, ti;
    D3DXMatrixTranslation(&t, 0, 0, 2);
    D3DXMatrixInverse(&ti, nullptr, &t);
    D3DXMatrixTranspose(&ti, &ti);
    // The transposed inverse has -2 at the end of its third row, so d becomes 1 * (-2) - 3 = -5.
    // The translation matrix itself would leave this plane unmoved.
    D3DXPlaneTransform(&p, &z3, &ti);
    EXPECT_NEAR(p.c, 1.0f, kEps);
    EXPECT_NEAR(p.d, -5.0f, kEps);

    D3DXVECTOR3 a(1, 1, 0), b(1, 1, 10), hit;
    ASSERT_NE(D3DXPlaneIntersectLine(&hit, &z3, &a, &b), nullptr);
    ExpectVec3Near(hit, D3DXVECTOR3(1, 1, 3));
    D3DXVECTOR3 c(5, 1, 0);
    // This line lies in z = 0, parallel to the plane, so there is no hit and the result is null.
    EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &z3, &a, &c), nullptr);
    D3DXVECTOR4 h(1, 1, 4, 1);
    // The three dot products differ in w: the first uses the vector's own (4 - 3 = 1), the second
    // takes w as 1 (10 - 3 = 7), and the third takes it as 0, leaving 10.
    EXPECT_FLOAT_EQ(D3DXPlaneDot(&z3, &h), 1.0f);
    EXPECT_FLOAT_EQ(D3DXPlaneDotCoord(&z3, &b), 7.0f);
    EXPECT_FLOAT_EQ(D3DXPlaneDotNormal(&z3, &b), 10.0f);
}
