// Geometry tests: rays, spheres and triangles against boxes, frustum planes,
// angles, vertex layouts and the mesh frustum clipper.
#include "Utils/Geometry.h"

#include "Graphics/BufferManager.h"
#include "Graphics/RenderStateManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Checks the geometry helpers against cases small enough to work out by hand. The box tests share
// the cube from -1 to 1 given by these two corners, mostly with one case just inside a limit and
// one just outside. The clipper is tested as a whole: Build fills the managed source buffers, Clip
// writes the visible triangles into buffers of the clipper's own, and Out and Index read them
// back. It takes view and projection from the shared render state manager, so the fixture sets
// both before a test and drops the managers afterwards.
const D3DXVECTOR3 kMin(-1, -1, -1), kMax(1, 1, 1);

TEST(RayBox, SlabTestHitsOnlyBoxesAheadOfTheRay)
{
    struct Case {
        D3DXVECTOR3 origin, direction;
        bool hit;
    };
    // Directions needn't have unit length. For {1, 0.2f, 0} the ray is within the x slab for t
    // from 4 to 6 but within the y slab only from 20 to 30, so the spans never meet. In the last
    // case y would fall below 1 at about t = 1.1, before the z slab is reached at 4, but a
    // component of 9e-6 counts as zero and the start lies just outside.
    const Case cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, true},
        {{5, 0, 0}, {1, 0, 0}, false},          // the box is behind
        {{0, 0, 0}, {0, 0, -1}, true},          // starting inside
        {{-5, 2, 0}, {1, 0, 0}, false},         // parallel beside the y slab
        {{-5, -5, 0}, {1, 1, 0}, true},         // diagonal through the centre
        {{-5, -5, 0}, {1, 0.2f, 0}, false},     // passes under the box
        {{0, 0.5f, -5}, {0, 1e-6f, 1}, true},   // parallel to y, inside the slab
        {{0, 1.00001f, -5}, {0, -9e-6f, 1}, false},  // would dip in, but counts as parallel
    };
    for (const Case& c : cases)
        EXPECT_EQ(RayIntersectsBox(c.origin, c.direction, kMin, kMax), c.hit)
            << c.origin.x << "," << c.origin.y << "," << c.origin.z;
}

// The span from tNear to tFar is passed by reference and carried from slab to slab; a call may
// shorten it but not lengthen it.
TEST(RayBox, ClippingToASlabOnlyNarrows)
{
    float tNear = 2, tFar = 3;
    // From origin 0 with direction 1 the slab covers t from -10 to 10, which contains 2 to 3, so
    // nothing changes.
    EXPECT_TRUE(ClipRayToSlab(tNear, tFar, 0, 1, -10, 10));
    EXPECT_FLOAT_EQ(tNear, 2);
    EXPECT_FLOAT_EQ(tFar, 3);
    EXPECT_TRUE(ClipRayToSlab(tNear, tFar, 0, 1, 2.5f, 10));
    EXPECT_FLOAT_EQ(tNear, 2.5f);
    // The slab begins at 4, after the span's end at 3, so nothing is left.
    EXPECT_FALSE(ClipRayToSlab(tNear, tFar, 0, 1, 4, 10));
    // A new span, since the refused call above may have altered the old one.
    float a = 0, b = 1;
    EXPECT_FALSE(ClipRayToSlab(a, b, 5, 1e-6f, -1, 1)) << "parallel outside";
}

// The sphere is carried into the box's own space, so a scale in the matrix has to apply to the
// radius as well.
TEST(SphereBox, TheRadiusIsMeasuredInTheBoxsSpace)
{
    D3DXMATRIX moved, scaled;
    D3DXMatrixTranslation(&moved, 10, 0, 0);
    D3DXMatrixScaling(&scaled, 2, 2, 2);
    // Moved back by 10 the centre is at 2.5, which is 1.5 from the face at 1: a radius of 1.6
    // reaches it and 1.4 doesn't.
    EXPECT_TRUE(SphereIntersectsBox(kMin, kMax, 1.6f, moved, D3DXVECTOR3(12.5f, 0, 0)));
    EXPECT_FALSE(SphereIntersectsBox(kMin, kMax, 1.4f, moved, D3DXVECTOR3(12.5f, 0, 0)));
    // Scaled by 2 the box reaches 2; a sphere at 3.5 with radius 1.6 touches it.
    EXPECT_TRUE(SphereIntersectsBox(kMin, kMax, 1.6f, scaled, D3DXVECTOR3(3.5f, 0, 0)));
    // In the box's space the centre is at 1.75, 0.75 from the face. The radius 1.4 shrinks to 0.7
    // and misses, while 1.6 shrinks to 0.8 and reaches it.
    EXPECT_FALSE(SphereIntersectsBox(kMin, kMax, 1.4f, scaled, D3DXVECTOR3(3.5f, 0, 0)));
    // A point on the corner counts as touching even with radius 0.
    EXPECT_TRUE(PointBoxDistanceTest(kMin, kMax, 0, D3DXVECTOR3(1, 1, 1)));
    EXPECT_FALSE(PointBoxDistanceTest(kMin, kMax, 1.7f, D3DXVECTOR3(2, 2, 2)));  // sqrt(3) away
}

TEST(TriangleBox, OverlapCoversVerticesEdgesAndFaces)
{
    struct Case {
        const char* what;
        // Three vertices in a row, each as x, y, z.
        float tri[9];
        bool intersects;
    };
    // In the bevel case all vertices have x + y = 2.2, while the box reaches no more than 2, so
    // the edge direction separates them though the ranges on each axis overlap. With 1.6 the same
    // shape cuts through the edge.
    const Case cases[] = {
        {"a vertex inside", {0, 0, 0, 5, 5, 5, 5, 0, 5}, true},
        {"through the box, every vertex outside", {-10, -10, 0, 10, -10, 0, 0, 10, 0}, true},
        {"an edge piercing the box", {-5, 0, 0.5f, 5, 0, 0.5f, 5, 0, 10}, true},
        {"beside one face", {2, 0, 0, 3, 1, 0, 2, 1, 1}, false},
        {"beyond a corner", {1.2f, 1.2f, 0.5f, 3, 1.2f, 0.5f, 1.2f, 3, 0.5f}, false},
        {"above the box", {-10, -10, 2, 10, -10, 2, 0, 10, 2}, false},
        {"beyond an edge's bevel", {2.2f, 0, -5, 0, 2.2f, -5, 1.1f, 1.1f, 5}, false},
        {"close along an edge, cutting it", {1.6f, 0, -5, 0, 1.6f, -5, 0.8f, 0.8f, 5}, true},
    };
    const AxisBox box{kMin, kMax};
    for (const Case& c : cases)
        EXPECT_EQ(TriangleIntersectsBox(box, c.tri), c.intersects) << c.what;

    const D3DXVECTOR3 a(-10, -10, 0), b(10, -10, 0), c(0, 10, 0);
    // This form takes the box's maximum corner first and the vertices one by one.
    EXPECT_TRUE(TriangleIntersectsBoxCorners(kMax, kMin, &a, &b, &c));
    const D3DXVECTOR3 high(0, 0, 5);
    // The same point three times makes a triangle without area, which is handled like a point
    // above the box.
    EXPECT_FALSE(TriangleIntersectsBoxCorners(kMax, kMin, &high, &high, &high));
}

TEST(FrustumPlanes, ComeFromTheColumnsOfTheMatrix)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXPLANE p[6];
    FrustumPlanesFromMatrix(p, identity);
    // The order is left, right, top, bottom, near, far, with normals pointing inwards. The near
    // plane has d = 0 because depth runs from 0 to 1: a point at z = 0 lies on it.
    const D3DXPLANE expected[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(p[i].a, expected[i].a) << i;
        EXPECT_FLOAT_EQ(p[i].b, expected[i].b) << i;
        EXPECT_FLOAT_EQ(p[i].c, expected[i].c) << i;
        EXPECT_FLOAT_EQ(p[i].d, expected[i].d) << i;
    }

    D3DXMATRIX view, projection, vp;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
    D3DXMatrixMultiply(&vp, &view, &projection);
    FrustumPlanesFromMatrix(p, vp);
    // A point is inside when no plane gives a negative value; points on a plane count as inside.
    auto inside = [&](D3DXVECTOR3 v) {
        for (const D3DXPLANE& q : p)
            if (q.a * v.x + q.b * v.y + q.c * v.z + q.d < 0)
                return false;
        return true;
    };
    EXPECT_TRUE(inside({0, 0, 10}));
    EXPECT_FALSE(inside({0, 0, -10}));
    EXPECT_FALSE(inside({0, 0, 0.5f})) << "before the near plane";
    EXPECT_FALSE(inside({0, 0, 200})) << "beyond the far plane";
    // At depth 10 the frustum is about 10 * tan(0.5) = 5.5 wide to each side, so x = 20 is well
    // out.
    EXPECT_FALSE(inside({20, 0, 10}));
}

// Yaw turns from x towards y, and pitch is negative for directions pointing up along z.
TEST(Angles, DirectionsAndYawPitchRoundTrip)
{
    float yaw = 1, pitch = 1;
    DirectionToAngles(D3DXVECTOR3(-1, 0, 0), &yaw, &pitch);
    EXPECT_FLOAT_EQ(yaw, 3.1415927f);
    EXPECT_FLOAT_EQ(pitch, 0);
    D3DXVECTOR3 d;
    AnglesToDirection(&d, yaw, pitch);
    EXPECT_NEAR(d.x, -1, 1e-6);
    EXPECT_NEAR(d.y, 0, 1e-6);
    EXPECT_NEAR(d.z, 0, 1e-6);

    DirectionToAngles(D3DXVECTOR3(0, 0, 1), &yaw, &pitch);
    // Yaw still held pi from the call before, so 0 shows that it's written in this case too.
    EXPECT_EQ(yaw, 0.0f) << "straight up has no yaw";
    EXPECT_FLOAT_EQ(pitch, -1.5707964f);
    AnglesToDirection(&d, 0.5f, -0.3f);
    EXPECT_NEAR(d.x, std::cos(-0.3f) * std::cos(0.5f), 1e-6);
    EXPECT_NEAR(d.y, std::cos(-0.3f) * std::sin(0.5f), 1e-6);
    EXPECT_NEAR(d.z, -std::sin(-0.3f), 1e-6);
    // A null pointer for the pitch is allowed when only the yaw is wanted.
    DirectionToAngles(d, &yaw, nullptr);
    EXPECT_NEAR(yaw, 0.5f, 1e-5);
}

TEST(Angles, InterpolationTakesTheShorterWay)
{
    // From 3 to -3 the way across pi is about 0.283 long instead of 6, so the middle is 3 + 0.142,
    // close to pi.
    EXPECT_NEAR(LerpAngle(3, -3, 0.5f), 3 + (6.2831855f - 6) * 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(LerpAngle(1, 2, 0.25f), 1.25f);
    // The result is about -3.283, below -pi; callers that need a fixed range must wrap it
    // themselves.
    EXPECT_NEAR(LerpAngle(-3, 3, 1), -3 - (6.2831855f - 6), 1e-6) << "not wrapped back into range";
    D3DXVECTOR3 d;
    // The lengths 2 and 3 don't matter: halfway between the two directions is the unit vector at
    // 45 degrees.
    LerpDirection(&d, D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 3, 0), 0.5f);
    EXPECT_NEAR(d.x, 0.70710677f, 1e-5);
    EXPECT_NEAR(d.y, 0.70710677f, 1e-5);
}

TEST(VertexLayouts, OffsetsFollowTheFormatBits)
{
    struct Case {
        DWORD fvf;
        VertexLayout expected;
    };
    // Position and normal take 12 bytes each and a colour takes 4, so texture pairs start at 12 +
    // 12 + 4 = 28, or at 32 with a specular colour as well.
    const Case cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, {true, 12, true, 24, 1, 28}},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE, {false, 12, false, 12, 0, 12}},  // colours count only with textures
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, {true, 12, true, 24, 2, 32}},
        {D3DFVF_XYZ | D3DFVF_TEX1, {false, 12, false, 12, 1, 12}},
    };
    for (const Case& c : cases) {
        VertexLayout l;
        VertexLayoutFromFVF(&l, c.fvf);
        EXPECT_EQ(std::memcmp(&l, &c.expected, sizeof l), 0) << "fvf " << c.fvf;
    }
}

// The length comes from the first three floats only, but the fourth is scaled by the same factor:
// (3, 4, 0) has length 5, so 2 becomes 0.4.
TEST(VectorHelpers, NormalizeFastScalesAllFourFloats)
{
    float v[4] = {3, 4, 0, 2};
    NormalizeFast(v);
    EXPECT_NEAR(v[0], 0.6f, 1e-4);
    EXPECT_NEAR(v[1], 0.8f, 1e-4);
    EXPECT_NEAR(v[3], 0.4f, 1e-4);
    D3DXVECTOR3 out;
    Vec3Multiply(&out, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(2, 3, 4));
    EXPECT_EQ(out, D3DXVECTOR3(2, 6, 12));
    // The result is also the first operand, so writing in place has to work.
    Vec3Add(&out, out, D3DXVECTOR3(1, 1, 1));
    EXPECT_EQ(out, D3DXVECTOR3(3, 7, 13));
}

// Meshes of position, normal and one texture pair, clipped with identity
// view and projection: the frustum is -1..1 in x and y and 0..1 in z.
class FrustumClippingTest : public ::testing::Test {
protected:
    // The field order must match kFvf, position, normal, then one texture pair, because Build
    // copies these structs into the buffer as raw bytes.
    struct Vertex {
        float x, y, z, nx, ny, nz, u, v;
    };
    static constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

    void SetUp() override
    {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CRenderStateManager::Instance()->SetTransform(D3DTS_VIEW, &identity);
        CRenderStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &identity);
    }
    // Users go before what they use: first the clipper, then the source buffers, then the buffer
    // managers and last the render state manager.
    void TearDown() override
    {
        clipper.reset();
        sourceVertices.reset();
        sourceIndices.reset();
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        DeleteRenderStateManager(CRenderStateManager::Instance());
    }
    // Indices are 16-bit, hence 2 bytes each in both sizes. The clipper is built last, when both
    // source buffers are filled.
    void Build(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices)
    {
        sourceVertices = CVertexBufferManager::Instance()->CreateBuffer(
            static_cast<UINT>(vertices.size() * sizeof(Vertex)), kFvf, 0, D3DPOOL_MANAGED, false, "Source");
        std::memcpy(sourceVertices->Lock(true), vertices.data(), vertices.size() * sizeof(Vertex));
        sourceIndices = CIndexBufferManager::Instance()->CreateBuffer(static_cast<UINT>(indices.size() * 2),
                                                                      D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false,
                                                                      "Source");
        std::memcpy(sourceIndices->Lock(true), indices.data(), indices.size() * 2);
        clipper = std::make_unique<FrustumClipping>(sourceVertices, sourceIndices);
    }
    // Reads the clipper's own buffer, so it's meaningful only after Clip and for indices below
    // GetVertexCount.
    const Vertex& Out(UINT i) { return reinterpret_cast<const Vertex*>(clipper->GetVertexBuffer()->Lock(false))[i]; }
    uint16_t Index(UINT i) { return reinterpret_cast<const uint16_t*>(clipper->GetIndexBuffer()->Lock(false))[i]; }

    D3DXMATRIX World()
    {
        D3DXMATRIX w;
        D3DXMatrixIdentity(&w);
        return w;
    }

    std::shared_ptr<CManagedVertexBuffer> sourceVertices;
    std::shared_ptr<CManagedIndexBuffer> sourceIndices;
    std::unique_ptr<FrustumClipping> clipper;
};

// Vertex 0 at z = -1 lies before the near plane at z = 0, and the other three are inside.
TEST_F(FrustumClippingTest, ATriangleCutByTheNearPlaneBecomesTwo)
{
    Build({{0, 0, -1, 0, 0, 1, 0, 0}, {0.5f, 0, 0.5f, 0, 1, 0, 1, 0}, {-0.5f, 0, 0.5f, 0, 1, 0, 0, 1},
           {0, 0.5f, 0.5f, 0, 0, 1, 1, 1}},
          {1, 2, 3, 0, 1, 2});
    // Three indices for the triangle copied whole, and six for the two that fill the quad left of
    // the cut one.
    EXPECT_EQ(clipper->Clip(World()), 9u);
    EXPECT_EQ(clipper->GetVertexCount(), 6u) << "two new vertices behind the four";
    EXPECT_EQ(Index(0), 1);
    EXPECT_EQ(Index(2), 3) << "the inside triangle is copied";
    // The fan starts at the vertex made on the edge 0-1, a third of the way from 1.
    EXPECT_EQ(Index(3), 4);
    // Depth goes from 0.5 at vertex 1 to -1 at vertex 0 and meets 0 after 0.5 / 1.5, a third of
    // the way. So x is 0.5 * 2 / 3 = 1/3 and u is 2/3. The normal is blended the same way and
    // isn't brought back to unit length.
    const Vertex& made = Out(4);
    EXPECT_NEAR(made.z, 0, 1e-6);
    EXPECT_NEAR(made.x, 1.0f / 3, 1e-6);
    EXPECT_NEAR(made.u, 2.0f / 3, 1e-6) << "texture coordinates interpolated";
    EXPECT_NEAR(made.nz, 1.0f / 3, 1e-6) << "normal interpolated";
    std::vector<uint16_t> fan;
    for (UINT i = 3; i < 9; ++i)
        fan.push_back(Index(i));
    // The quad 4, 1, 2, 5 as a fan from its first corner; vertex 5 is the cut on the edge from 2
    // back to 0.
    EXPECT_EQ(fan, (std::vector<uint16_t>{4, 1, 2, 4, 2, 5}));
}

TEST_F(FrustumClippingTest, ClippingStopsAtTheBuffersCapacity)
{
    // Three vertices leave room for four: the quad's two new vertices do not
    // fit, so the clipped triangle is dropped, not written past the buffer.
    Build({{0, 0, -1, 0, 0, 1, 0, 0}, {0.5f, 0, 0.5f, 0, 1, 0, 1, 0}, {-0.5f, 0, 0.5f, 0, 1, 0, 0, 1}}, {0, 1, 2});
    // Two vertices are needed and one place is free, so no index is written for the triangle and
    // the vertex count stays at the three copied ones.
    EXPECT_EQ(clipper->Clip(World()), 0u);
    EXPECT_EQ(clipper->GetVertexCount(), 3u);
    EXPECT_EQ(clipper->GetVertexBuffer()->GetSize(), 4u * sizeof(Vertex));
}

TEST_F(FrustumClippingTest, TrianglesOutsideVanish)
{
    // All x are 5 or more, beyond the right plane at x = 1, so the triangle is dropped without
    // making new vertices.
    Build({{5, 0, 0.5f, 0, 0, 1, 0, 0}, {6, 0, 0.5f, 0, 0, 1, 0, 0}, {5, 1, 0.5f, 0, 0, 1, 0, 0}}, {0, 1, 2});
    EXPECT_EQ(clipper->Clip(World()), 0u);
    EXPECT_TRUE(clipper->GetVertexBuffer()->IsOwnBuffer());
    // The source buffers are named "Source", so the name shows that the output went into a buffer
    // of the clipper's own.
    EXPECT_EQ(clipper->GetVertexBuffer()->GetName(), "FrustumClipping");
}

}  // namespace
