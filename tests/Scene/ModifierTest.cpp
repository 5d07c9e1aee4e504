// Node modifiers: the noise coordinate's axes, ranges and blends, the noise
// rotation and translation, the mesh-shaking modifier's clock, camera fade,
// movement and weighting, and the rotation modifier's angle and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "MeshFixture.h"
#include "SceneTestSupport.h"
#include "Scene/ObjectModifiers.h"

namespace {

using namespace mesh_test;
using scene_test::ClockTest;

TEST(Sign, NegativeOnlyBelowZero)
{
    struct Case {
        float in, out;
    };
    // Negative zero compares equal to zero and NaN fails each ordered comparison, so neither
    // counts as below zero and both give 1.
    const Case cases[] = {{-2, -1}, {-1e-30f, -1}, {0, 1}, {-0.0f, 1}, {3, 1}, {std::nanf(""), 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Sign(c.in), c.out) << c.in;
}

class NoiseTest : public ClockTest {};

TEST_F(NoiseTest, AmplitudesMakeAxesActive)
{
    CNoiseCoord silent;
    SetClock(3.3f);
    EXPECT_TRUE(silent.GetValue() == D3DXVECTOR3(0, 0, 0));

    CNoiseCoord noise;
    noise.SetAmplitude(0.5f, 0, 0);
    EXPECT_TRUE(noise.IsActive(0));
    EXPECT_FALSE(noise.IsActive(1));
    // A single sample may happen to be 0, so twenty times from 0.11 to 7.14 are tried and one
    // non-zero x is enough.
    bool moved = false;
    for (int i = 0; i < 20; ++i) {
        SetClock(0.37f * static_cast<float>(i) + 0.11f);
        const D3DXVECTOR3 v = noise.GetValue();
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_LE(std::fabs(v.x), 0.5f);
        moved |= v.x != 0;
    }
    EXPECT_TRUE(moved);
    // A tiny amplitude leaves the axis as it was.
    noise.SetAmplitude(1e-7f, 1e-7f, 0);
    EXPECT_TRUE(noise.IsActive(0));
    EXPECT_FALSE(noise.IsActive(1));
}

TEST_F(NoiseTest, RangesAreUnsignedAndInactiveAxesHalf)
{
    CNoiseCoord noise;
    // Only x is given a span. An idle axis gives 0 after SetAmplitude but 0.5 after SetRange, the
    // middle of unsigned noise.
    noise.SetRange(D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(2, 0, 0));
    EXPECT_TRUE(noise.IsActive(0));
    EXPECT_FALSE(noise.IsActive(2));
    for (int i = 0; i < 20; ++i) {
        SetClock(0.29f * static_cast<float>(i));
        const D3DXVECTOR3 v = noise.GetValue();
        EXPECT_GE(v.x, 1.0f);
        EXPECT_LE(v.x, 2.0f);
        EXPECT_EQ(v.y, 0.5f);
        EXPECT_EQ(v.z, 0.5f);
    }
    // A blend time of 0 takes effect at once. The factor scales the idle axes too, so y is 0.5 x 2
    // = 1.
    noise.BlendFactorTo(2, 0);
    EXPECT_EQ(noise.GetValue().y, 1.0f) << "0.5 x factor";
    SetClock(10);
    // The factor goes from 2 at time 10 to 0 at time 12: at 11 it is 1 and y is 0.5 x 1. At 13 the
    // blend has run out and must rest at exactly 0 instead of going on to -1.
    noise.BlendFactorTo(0, 2);
    SetClock(11);
    EXPECT_NEAR(noise.GetValue().y, 0.5f, 1e-5f) << "half way from 2 to 0";
    SetClock(13);
    EXPECT_EQ(noise.GetValue().y, 0.0f);
    EXPECT_EQ(noise.GetFactor(), 0.0f);
}

TEST_F(NoiseTest, TheOffsetIsTakenAtTheFirstValue)
{
    CNoiseCoord a, b;
    a.SetAmplitude(1);
    b.SetAmplitude(1);
    // Both coordinates get the same offset before either is read. The first GetValue fixes it, so
    // the later offset of 9 leaves the two in step.
    a.SetOffset(5);
    b.SetOffset(5);
    SetClock(1.5f);
    const D3DXVECTOR3 first = a.GetValue();
    EXPECT_TRUE(first == b.GetValue());
    a.SetOffset(9);
    SetClock(2.5f);
    EXPECT_TRUE(a.GetValue() == b.GetValue()) << "later offsets do not move it";
}

TEST_F(NoiseTest, NodeRotationAndTranslation)
{
    struct Case {
        const char* what;
        float factor;
        bool moves;
    };
    const Case cases[] = {{"angles of 1e-8 rad are the identity", 1e-8f, false}, {"full angles", 1.0f, true}};
    for (const Case& c : cases) {
        Object node("N");
        D3DXMatrixTranslation(&node.GetWorldMatrix(), 1, 2, 3);
        const D3DXMATRIX before = node.GetWorldMatrix();
        CNoiseRotation rotation;
        rotation.GetNoise().SetAmplitude(1);
        rotation.GetNoise().SetNoiseScale(0.37f);  // off the lattice lines, where noise is 0
        // The factor scales an amplitude of 1, so it is also the bound on the angles in radians.
        rotation.GetNoise().BlendFactorTo(c.factor, 0);
        SetClock(0.7f);
        rotation.Apply(&node);
        // The byte compare covers the sixteen floats. A sine of 1e-8 written over an element that
        // was 0 would already show, so for the tiny factor the matrix has to stay exactly as it
        // was.
        EXPECT_EQ(std::memcmp(&before, &node.GetWorldMatrix(), 64) != 0, c.moves) << c.what;
        EXPECT_FLOAT_EQ(node.GetWorldMatrix()._41, 1.0f) << c.what << ": turns about its own origin";
        EXPECT_EQ(rotation.GetTypeName(), "NoiseRotation");
    }
    Object node("T");
    D3DXMatrixTranslation(&node.GetWorldMatrix(), 1, 2, 3);
    // Set beforehand, so that the check below shows Apply clearing the flag.
    node.SetStatic(true);
    CNoiseTranslation translation;
    // With both ends of the range at 4 the noise has no room to vary: the shift is 4 on each axis
    // whatever the time, and (1, 2, 3) becomes (5, 6, 7).
    translation.GetNoise().SetRange(D3DXVECTOR3(4, 4, 4), D3DXVECTOR3(4, 4, 4));
    translation.Apply(&node);
    EXPECT_TRUE(*node.GetWorldPosition() == D3DXVECTOR3(5, 6, 7));
    EXPECT_FALSE(node.IsStatic()) << "a moved node is no longer static";
    EXPECT_EQ(translation.GetTypeName(), "NoiseTranslation");
}

// Applies the modifier to real mesh nodes and reads the vertices back. The clock and the distance
// camera are global state, so each test starts at time 0 and without a camera.
class MaxNoiseTest : public MeshTest {
protected:
    void SetUp() override
    {
        MeshTest::SetUp();
        EnableDebugTimer();
        SetClock(0);
        MaxNoiseModifier::DistanceCamera = nullptr;
    }
    void ReleaseTestObjects() override
    {
        MeshTest::ReleaseTestObjects();
        // A failed ASSERT leaves a test before its own reset of this static pointer, which would
        // then still point at a Camera local to that test.
        MaxNoiseModifier::DistanceCamera = nullptr;
    }
    static void SetClock(float t) { GetGlobalTimer()->SetTime(t); }
    // Reads the node's first mesh back from its vertex buffer. It relies on the position being the
    // first three floats of a vertex; the stride skips whatever follows them.
    static std::vector<D3DXVECTOR3> Positions(GeomObject* node)
    {
        Mesh* mesh = node->GetMesh(0);
        const BYTE* bytes = mesh->GetVertexBuffer()->Lock(false);
        std::vector<D3DXVECTOR3> out(mesh->GetVertexCount());
        for (size_t i = 0; i < out.size(); ++i)
            std::memcpy(&out[i], bytes + i * mesh->GetStride(), 12);
        return out;
    }
    // Makes the node that a test will shake; nothing is shaken here yet. Its x is also its
    // distance from a camera at the world origin.
    GeomObject* Shaken(const std::string& name, float x)
    {
        GeomObject* node = Node(name, {Grid(3)});
        D3DXMatrixTranslation(&node->GetWorldMatrix(), x, 0, 0);
        return node;
    }
};

TEST_F(MaxNoiseTest, AStillClockMovesNothingNotEvenTheOffset)
{
    GeomObject* node = Shaken("A", 0);
    const std::vector<D3DXVECTOR3> rest = Positions(node);
    MaxNoiseModifier noise;
    noise.SetStrength(D3DXVECTOR3(1, 1, 1));
    noise.SetMove(D3DXVECTOR3(1, 0, 0), 0.5f);
    SetClock(0.5f);
    noise.Apply(node);
    EXPECT_TRUE(noise.IsBuilt());
    EXPECT_TRUE(node->GetMesh(0)->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
    const std::vector<D3DXVECTOR3> shaken = Positions(node);
    EXPECT_NE(std::memcmp(rest.data(), shaken.data(), rest.size() * 12), 0);
    EXPECT_EQ(noise.GetNoiseOffset().x, 0.5f);
    // The clock reads the same as before, so a second Apply within one frame must change neither
    // the offset nor the vertices.
    noise.Apply(node);
    EXPECT_EQ(noise.GetNoiseOffset().x, 0.5f) << "no time passed";
    EXPECT_EQ(std::memcmp(shaken.data(), Positions(node).data(), rest.size() * 12), 0);
    // The offset moves once a step, however long the step.
    SetClock(7.5f);
    // Seven seconds go by, yet the offset grows by a single move of 0.5, from 0.5 to 1.0, not in
    // proportion to the time.
    noise.Apply(node);
    EXPECT_EQ(noise.GetNoiseOffset().x, 1.0f);
}

TEST_F(MaxNoiseTest, TheCameraDistanceFadesTheShaking)
{
    Camera eye("Eye");
    MaxNoiseModifier::DistanceCamera = &eye;
    struct Case {
        const char* what;
        float distance;
        float share;  // of the full displacement; < 0: the vertices keep their last positions
    };
    // The fade is linear between 0 and 100, so at 75 the share is 1 - 75 / 100 = 0.25.
    const Case cases[] = {{"at the camera", 0, 1}, {"75 of 100", 75, 0.25f}, {"at the far end", 100, -1},
                          {"beyond", 150, -1}};
    GeomObject* reference = Shaken("Reference", 0);
    const std::vector<D3DXVECTOR3> rest = Positions(reference);
    // The unfaded displacement is the yardstick for the cases: same grid, same strength, same
    // time.
    MaxNoiseModifier full;
    full.SetStrength(D3DXVECTOR3(1, 2, 3));
    SetClock(0.25f);
    full.Apply(reference);
    const std::vector<D3DXVECTOR3> shaken = Positions(reference);
    for (const Case& c : cases) {
        // Going back to 0 before the modifier is made repeats the reference's run, so both sample
        // the same noise and differ only by the fade.
        SetClock(0);
        GeomObject* node = Shaken(c.what, c.distance);
        MaxNoiseModifier faded;
        faded.SetStrength(D3DXVECTOR3(1, 2, 3));
        faded.SetCameraAttenuation(true, 0, 100);
        SetClock(0.25f);
        faded.Apply(node);
        const std::vector<D3DXVECTOR3> got = Positions(node);
        for (size_t i = 0; i < got.size(); ++i) {
            // The meshes are alike and the positions are local to the node, so the reference's
            // vertices serve for nodes at each distance. A node out of range was never shaken, so
            // its last positions are the rest shape.
            const D3DXVECTOR3 expected = c.share < 0 ? rest[i] : rest[i] + (shaken[i] - rest[i]) * c.share;
            ASSERT_NEAR(got[i].x, expected.x, 1e-5f) << c.what << ", vertex " << i;
            ASSERT_NEAR(got[i].z, expected.z, 1e-5f) << c.what << ", vertex " << i;
        }
    }
    MaxNoiseModifier::DistanceCamera = nullptr;
    // Attenuation with no camera to measure from stops the shaking instead of applying it at full
    // strength.
    GeomObject* blind = Shaken("Blind", 0);
    MaxNoiseModifier faded;
    faded.SetStrength(D3DXVECTOR3(1, 1, 1));
    faded.SetCameraAttenuation(true, 0, 100);
    SetClock(0.5f);
    faded.Apply(blind);
    EXPECT_EQ(std::memcmp(rest.data(), Positions(blind).data(), rest.size() * 12), 0) << "no camera, no shaking";
}

TEST_F(MaxNoiseTest, WeightsGrowWithTheSquareOfTheDistance)
{
    // Grid(3) spans (0..3, 0..3): the corner (3, 3) is the farthest.
    GeomObject* plain = Shaken("Plain", 0);
    GeomObject* weighted = Shaken("Weighted", 0);
    const std::vector<D3DXVECTOR3> rest = Positions(plain);
    MaxNoiseModifier a, b;
    a.SetStrength(D3DXVECTOR3(1, 1, 1));
    b.SetStrength(D3DXVECTOR3(1, 1, 1));
    b.EnableDistanceWeighting();
    SetClock(0.4f);
    a.Apply(plain);
    b.Apply(weighted);
    const std::vector<D3DXVECTOR3> full = Positions(plain), part = Positions(weighted);
    const float far = std::sqrt(18.0f);
    for (size_t i = 0; i < rest.size(); ++i) {
        // The weight is the squared distance from the node's origin over that of the farthest
        // vertex: (1, 2) gets 5 / 18 = 0.28, the corner 18 / 18 = 1 and the origin 0.
        const float w = (rest[i].x * rest[i].x + rest[i].y * rest[i].y) / (far * far);
        EXPECT_NEAR(part[i].z - rest[i].z, (full[i].z - rest[i].z) * w, 1e-5f) << "vertex " << i;
    }
    // A new phase starts again from the shape first captured.
    b.SetPhase(0.3f);
    // Changing the phase discards the built state, and the next Apply builds it again. If that
    // took the shaken vertices as the new rest shape, the displacements would add up.
    EXPECT_FALSE(b.IsBuilt());
    SetClock(0.9f);
    b.Apply(weighted);
    EXPECT_EQ(Positions(weighted)[0].x, rest[0].x) << "the origin vertex has no weight";
}

class RotationTest : public ClockTest {};

TEST_F(RotationTest, TheAngleComesFromTheClock)
{
    Object node("R");
    CRotationModifier rotation;
    // Unlike the two noise modifiers above, this class reports no name of its own.
    EXPECT_EQ(rotation.GetTypeName(), "Undefined");
    rotation.SetSpeed(0.5f);
    // The angle is counted from this reset: 20 seconds at speed 0.5 give 10 rad, and taking off
    // one full turn leaves 3.7168.
    rotation.ResetTime();
    SetClock(20);
    rotation.Apply(&node);
    EXPECT_NEAR(rotation.GetAngle(), std::fmod(10.0, 6.2831854820251465), 1e-5);
    EXPECT_NEAR(rotation.GetAngle(), 3.7168f, 1e-4f);

    struct Case {
        float speed, angle, expected;
    };
    const float pi = 3.14159265f;
    // SetAngle works as if it turned the angle into time at the current speed: pi at speed 2 is pi
    // / 2 seconds, which speed 1 then reads as pi / 2 rad. Speed 0 cannot divide, and there pi
    // carries over unchanged. The clock stays at 20 throughout, so no further time is added.
    for (const Case& c : {Case{2, pi, pi / 2}, Case{0, pi, pi}}) {
        CRotationModifier r;
        r.SetSpeed(c.speed);
        r.SetAngle(c.angle);
        r.SetSpeed(1);  // so that it applies
        r.Apply(&node);
        EXPECT_NEAR(r.GetAngle(), c.expected, 1e-5f) << "speed " << c.speed;
    }
}

TEST_F(RotationTest, StoppedNodesKeepTheirWorld)
{
    Object node("R");
    D3DXMatrixTranslation(&node.GetWorldMatrix(), 10, 0, 0);
    CRotationModifier rotation;
    // A speed this close to 0 counts as stopped, and Apply then leaves the matrix alone even after
    // five seconds.
    rotation.SetSpeed(1e-8f);
    EXPECT_TRUE(rotation.IsStopped());
    SetClock(5);
    rotation.Apply(&node);
    EXPECT_EQ(node.GetWorldMatrix()._41, 10.0f);
    EXPECT_EQ(node.GetWorldMatrix()._11, 1.0f);
    rotation.SetSpeed(1);
    EXPECT_FALSE(rotation.IsStopped());
}

TEST_F(RotationTest, WorldAndObjectFrames)
{
    struct Case {
        const char* what;
        bool objectFrame;
        D3DXVECTOR3 position;
    };
    // A quarter turn about Z carries (10, 0, 0) to (0, 10, 0) when applied in world space. In the
    // object frame only the axes turn and the translation stays.
    const Case cases[] = {{"about the world origin", false, {0, 10, 0}}, {"about its own origin", true, {10, 0, 0}}};
    for (const Case& c : cases) {
        Object node("R");
        D3DXMatrixTranslation(&node.GetWorldMatrix(), 10, 0, 0);
        CRotationModifier rotation;
        if (c.objectFrame)
            rotation.SetRotateInObjectFrame();
        rotation.SetAxisZ();
        rotation.SetSpeed(1);
        // Set after the speed, since the angle is converted at the speed in force; at speed 1 it
        // stays pi / 2.
        rotation.SetAngle(3.14159265f / 2);
        rotation.Apply(&node);
        const D3DXMATRIX& w = node.GetWorldMatrix();
        EXPECT_NEAR(w._41, c.position.x, 1e-4f) << c.what;
        EXPECT_NEAR(w._42, c.position.y, 1e-4f) << c.what;
        // This element is cos(pi / 2) in both frames. The float nearest pi / 2 is not exact, hence
        // the tolerance.
        EXPECT_NEAR(w._11, 0.0f, 1e-6f) << c.what << ": turned either way";
    }
}

}  // namespace
