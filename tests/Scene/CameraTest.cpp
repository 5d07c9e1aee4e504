// Cameras: projection recovered from pack matrices, the Z-up to left-handed
// view, look-at and mirrored views, frustum planes, field-of-view blending,
// pick rays, Euler angles and the current-camera statics.
#include <cmath>
#include <cstring>
#include <memory>

#include "../Graphics/GraphicsFixture.h"
#include "Scene/Camera.h"
#include "SceneTestSupport.h"

using scene_test::ClockTest;

namespace {

constexpr float kPi = 3.14159265f;

bool Near(const D3DXMATRIX& a, const D3DXMATRIX& b, float eps)
{
    // The sixteen elements are read as one run of floats starting at _11. With eps 0 the values
    // must be equal, which some tests use to show that a matrix was restored or built in exactly
    // the same way.
    for (int i = 0; i < 16; ++i)
        if (std::fabs((&a._11)[i] - (&b._11)[i]) > eps)
            return false;
    return true;
}

D3DXVECTOR3 Transform(const D3DXVECTOR3& p, const D3DXMATRIX& m)
{
    D3DXVECTOR3 out;
    // Treats p as a point, so the translation applies, and divides by w, which is 1 for the view
    // matrices used here.
    D3DXVec3TransformCoord(&out, &p, &m);
    return out;
}

// Places a parentless camera: its world matrix follows its local one.
void Place(Camera& camera, float x, float y, float z)
{
    const float p[3] = {x, y, z};
    camera.SetPosition(p);
    D3DXMATRIXA16 identity;
    D3DXMatrixIdentity(&identity);
    // The identity stands in for a parent's world matrix. This step must follow SetPosition, so
    // that the view built afterwards starts from the new place.
    camera.UpdateWorldMatrix(&identity);
}

// Builds a pack with a single camera. Finish has to run before the camera is read back, and the
// result is returned by value because the pack itself ends with this function.
ScenePack::Camera PackCamera(const scenepack::Matrix16& projection)
{
    ScenePack::Scene pack;
    scenepack::AddCamera(&pack, "Cam", projection);
    scenepack::Finish(&pack);
    return pack.camera(0);
}

}  // namespace

TEST(CameraProjection, RecoveredFromPackMatrices)
{
    struct Case {
        const char* what;
        scenepack::Matrix16 matrix;
        bool ortho;
        float fov, aspect, nearPlane, farPlane, width, height;
    };
    const float fov60 = 60 * kPi / 180;
    // A perspective camera reports 0 for the orthographic width and height. The orthographic one
    // still reports a field of view and an aspect, derived from its size: 2 * atan(20 / 2) and 40
    // / 20 = 2.
    const Case cases[] = {
        {"perspective 60 4:3", scenepack::PerspectiveFov(fov60, 4.0f / 3, 10, 10000), false, fov60, 4.0f / 3, 10, 10000,
         0, 0},
        {"perspective 1 rad 2:1", scenepack::PerspectiveFov(1, 2, 1, 100), false, 1, 2, 1, 100, 0, 0},
        {"orthographic", scenepack::Orthographic(40, 20, 2, 50), true, 2 * std::atan(10.0f), 2.0f, 2, 50, 40, 20},
    };
    for (const Case& c : cases) {
        Camera camera(PackCamera(c.matrix));
        EXPECT_EQ(camera.IsOrthographic(), c.ortho) << c.what;
        EXPECT_NEAR(camera.GetFov(), c.fov, 1e-5) << c.what;
        EXPECT_NEAR(camera.GetAspect(), c.aspect, 1e-5) << c.what;
        // The tolerance for the planes grows with their distance. For planes at 10 and 10000 the
        // depth scale is about 1.001, so the far plane hangs on the small difference from 1, and
        // rounding there is magnified.
        EXPECT_NEAR(camera.GetNearPlane(), c.nearPlane, c.nearPlane * 1e-3) << c.what;
        EXPECT_NEAR(camera.GetFarPlane(), c.farPlane, c.farPlane * 1e-3) << c.what;
        EXPECT_NEAR(camera.GetOrthoWidth(), c.width, 1e-3) << c.what;
        EXPECT_NEAR(camera.GetOrthoHeight(), c.height, 1e-3) << c.what;
        // The rebuilt projection is the one the pack held.
        D3DXMATRIX packed;
        // Copies the sixteen floats as they lie, so both types must share the same element order.
        std::memcpy(&packed, c.matrix.data(), sizeof packed);
        EXPECT_TRUE(Near(camera.GetProjectionMatrix(), packed, 1e-3f)) << c.what;
        EXPECT_EQ(camera.GetType(), 2);
    }
}

TEST(CameraProjection, NameConstructorDefaults)
{
    Camera camera("c");
    EXPECT_FLOAT_EQ(camera.GetFov(), 1.5707964f);
    EXPECT_FLOAT_EQ(camera.GetNearPlane(), 10);
    EXPECT_FLOAT_EQ(camera.GetFarPlane(), 10000);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.3333334f);
    D3DXMATRIX expected;
    // The defaults are 90 degrees and 4:3. The comparison with eps 0 requires the camera to build
    // its matrix from exactly these values.
    D3DXMatrixPerspectiveFovLH(&expected, 1.5707964f, 1.3333334f, 10, 10000);
    EXPECT_TRUE(Near(camera.GetProjectionMatrix(), expected, 0));
}

TEST(CameraProjection, FixedHorizontalFovKeepsTheFourThreeWidth)
{
    Camera camera("c");
    camera.SetFov(1.0f);
    camera.SetAspect(4.0f / 3);
    // A copy, not a reference, because the calls below change the camera's own matrix.
    const D3DXMATRIX plain = camera.GetProjectionMatrix();
    // At 4:3 the fixed width equals the normal one, so switching the mode on must change nothing.
    camera.SetFixedHorizontalFov(true);
    EXPECT_TRUE(Near(camera.GetProjectionMatrix(), plain, 1e-5f));

    camera.SetAspect(16.0f / 9);
    const D3DXMATRIX& wide = camera.GetProjectionMatrix();
    // The half angles are read back from the matrix scales. At 4:3 a vertical angle of 1.0 gives a
    // horizontal one of about 1.26. At 16:9 that width is kept, so the vertical angle has to
    // shrink to about 0.78.
    const float vertical = 2 * std::atan(1 / wide._22);
    const float horizontal = 2 * std::atan(1 / wide._11);
    EXPECT_LT(vertical, 1.0f);
    EXPECT_NEAR(horizontal, 2 * std::atan(1 / plain._11), 1e-5);
}

class CameraView : public ClockTest {};

// With neither a target nor a parent, the view comes from the camera's own axes alone. Local -Z is
// forward, while view space counts depth as positive, so z = -5 has to become +5.
TEST_F(CameraView, DefaultViewLooksAlongLocalMinusZ)
{
    Camera camera("c");
    camera.Update();
    camera.UpdateViewMatrix();
    // A point in front (world -Z) lands at positive view depth.
    EXPECT_NEAR(Transform(D3DXVECTOR3(0, 0, -5), camera.GetViewMatrix()).z, 5, 1e-5);
    const D3DXVECTOR3 dir = camera.GetViewDirection();
    EXPECT_NEAR(dir.z, -1, 1e-6);
    // Local +Y stays up, +X right.
    EXPECT_NEAR(Transform(D3DXVECTOR3(0, 1, -5), camera.GetViewMatrix()).y, 1, 1e-5);
    EXPECT_NEAR(Transform(D3DXVECTOR3(1, 0, -5), camera.GetViewMatrix()).x, 1, 1e-5);
    EXPECT_NEAR(camera.GetRightVector().x, 1, 1e-6);
    EXPECT_NEAR(camera.GetUpVector().y, 1, 1e-6);
}

TEST_F(CameraView, LookAtInZUpWorld)
{
    Camera camera("c");
    Place(camera, 0, -10, 0);
    Object target("t");
    target.SetLocalPosition(0, 0, 0);
    // Brings the target's world matrix up to date, since the camera follows the node's place in
    // the world.
    target.Update();
    struct Case {
        const char* what;
        bool useNode;
    };
    // The point is tried first and the node after it on the same camera, so the second round also
    // shows that a node can take over from a point. Both stand at the origin, so the same checks
    // serve for both.
    for (const Case& c : {Case{"target point", false}, Case{"target node", true}}) {
        if (c.useNode) {
            camera.SetTarget(&target);
        } else {
            const float at[3] = {0, 0, 0};
            camera.SetTargetPoint(at);
        }
        camera.UpdateViewMatrix();
        const D3DXMATRIX& v = camera.GetViewMatrix();
        // The target lies straight ahead at distance 10.
        const D3DXVECTOR3 t = Transform(D3DXVECTOR3(0, 0, 0), v);
        EXPECT_NEAR(t.x, 0, 1e-4) << c.what;
        EXPECT_NEAR(t.y, 0, 1e-4) << c.what;
        EXPECT_NEAR(t.z, 10, 1e-4) << c.what;
        // World +Z is up on screen, world +X is to the right when looking along +Y.
        EXPECT_GT(Transform(D3DXVECTOR3(0, 0, 1), v).y, 0.5f) << c.what;
        EXPECT_GT(Transform(D3DXVECTOR3(1, 0, 0), v).x, 0.5f) << c.what;
        const D3DXVECTOR3 dir = camera.GetViewDirection();
        EXPECT_NEAR(dir.y, 1, 1e-5) << c.what;
    }
    camera.ClearTarget();
    EXPECT_EQ(camera.GetTarget(), nullptr);
    // Without a target node the target position can still be read, so the pointer returned is not
    // null.
    EXPECT_EQ(camera.GetTargetPosition()->x, 0);
}

// The mirrored view is also flipped in y, hence the negated y in the checks. A reflection alone
// would reverse the winding of triangles, and the flip turns it back.
TEST_F(CameraView, MirroredViewReflectsAboutTheWaterPlane)
{
    Camera camera("c");
    const float at[3] = {0, 0, 0};
    Place(camera, 0, -10, 5);
    camera.SetTargetPoint(at);
    camera.UpdateViewMatrix();
    // Both views are kept as copies, because the camera rebuilds the same matrix on each update.
    const D3DXMATRIX normal = camera.GetViewMatrix();
    camera.SetMirrored(true);
    camera.UpdateViewMatrix();
    const D3DXMATRIX mirrored = camera.GetViewMatrix();
    // A point above the water seen in the mirror sits where its reflection
    // below would be seen normally, flipped upside down.
    const D3DXVECTOR3 above(2, 3, 4), below(2, 3, -4);
    const D3DXVECTOR3 a = Transform(above, mirrored), b = Transform(below, normal);
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, -b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);

    // Another reflection plane: z = 1.
    camera.SetReflectionPlane(0, 0, 1, -1);
    camera.UpdateViewMatrix();
    const D3DXVECTOR3 c = Transform(D3DXVECTOR3(2, 3, 4), camera.GetViewMatrix());
    const D3DXVECTOR3 d = Transform(D3DXVECTOR3(2, 3, -2), normal);
    EXPECT_NEAR(c.x, d.x, 1e-4);
    EXPECT_NEAR(c.y, -d.y, 1e-4);
    camera.SetMirrored(false);
    camera.UpdateViewMatrix();
    // Eps 0: switching the mirror off must give back the very same view, with nothing left of the
    // reflection.
    EXPECT_TRUE(Near(camera.GetViewMatrix(), normal, 0));
}

TEST_F(CameraView, FieldOfViewBlend)
{
    Camera camera("c");
    camera.SetFov(1.0f);
    // A duration of 0 has to take effect without an update or any movement of the clock.
    camera.BlendFov(0.5f, 0);
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.5f);  // at once

    // The blend starts from the current 0.5 and runs for two seconds. UpdateViewMatrix moves it
    // on, so setting the clock alone would not change the angle. At one second the value is (0.5 +
    // 1.5) / 2 = 1.0.
    camera.BlendFov(1.5f, 2);
    SetClock(1);
    camera.UpdateViewMatrix();
    EXPECT_NEAR(camera.GetFov(), 1.0f, 1e-5);  // halfway: the mean
    SetClock(2);
    camera.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(camera.GetFov(), 1.5f);
    // Long after the end the angle must rest at its goal and not run on past it.
    SetClock(5);
    camera.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(camera.GetFov(), 1.5f);
    D3DXMATRIX expected;
    D3DXMatrixPerspectiveFovLH(&expected, 1.5f, camera.GetAspect(), camera.GetNearPlane(), camera.GetFarPlane());
    // The projection has to follow the blend, not just the stored angle.
    EXPECT_TRUE(Near(camera.GetProjectionMatrix(), expected, 0));
}

// Camera and target share x = 5 and z = 2, so the view runs exactly along world +Y. Screen
// coordinates go from 0 to 1 with the origin at the top left: y = 0 must give a ray that points
// up, and x = 1 one that points right.
TEST_F(CameraView, PickRayThroughTheScreenCentreIsTheViewDirection)
{
    Camera camera("c");
    const float at[3] = {5, 0, 2};
    Place(camera, 5, -10, 2);
    camera.SetTargetPoint(at);
    camera.UpdateViewMatrix();
    struct Case {
        float x, y;
        D3DXVECTOR3 sign;  // expected signs of x and z (0: about zero)
    };
    const Case cases[] = {
        {0.5f, 0.5f, {0, 1, 0}},
        {1.0f, 0.5f, {1, 1, 0}},
        {0.5f, 0.0f, {0, 1, 1}},
        {0.0f, 1.0f, {-1, 1, -1}},
    };
    for (const Case& c : cases) {
        float ray[3];
        camera.GetPickRay(c.x, c.y, ray);
        EXPECT_NEAR(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2], 1, 1e-4);
        // Forward must lead in each case. The tightest is the corner: with 90 degrees and 4:3 the
        // ray is (-1.33, 1, -1) before scaling, which gives 1 / 1.94 = 0.51.
        EXPECT_GT(ray[1], 0.5f);
        for (int k : {0, 2}) {
            const float s = k == 0 ? c.sign.x : c.sign.z;
            if (s == 0)
                EXPECT_NEAR(ray[k], 0, 1e-3) << c.x << "," << c.y;
            else
                EXPECT_GT(ray[k] * s, 0.1f) << c.x << "," << c.y;
        }
    }
}

TEST_F(CameraView, EulerAngles)
{
    struct Case {
        const char* what;
        D3DXMATRIX world;
        bool ok;
        float x, y, z;
    };
    D3DXMATRIX rx, ry, rz, combo, up, down;
    D3DXMatrixRotationX(&rx, 0.3f);
    D3DXMatrixRotationY(&ry, -0.4f);
    D3DXMatrixRotationZ(&rz, 0.5f);
    combo = rz * ry * rx;
    D3DXMatrixRotationY(&up, -kPi / 2);
    D3DXMatrixRotationY(&down, kPi / 2);
    // The sine from the rotation function may miss 1 by rounding. Writing exactly 1 and -1 puts
    // the matrix firmly in the gimbal case.
    up._13 = 1;
    down._13 = -1;
    const Case cases[] = {
        {"identity", D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), true, 0, 0, 0},
        {"rotation", combo, true, std::atan2(-combo._23, combo._33), std::asin(combo._13),
         std::atan2(-combo._12, combo._11)},
        {"gimbal +", up, false, std::atan2(up._21, up._22), 1.5707964f, 0},
        {"gimbal -", down, false, -std::atan2(down._21, down._22), -1.5707964f, 0},
    };
    // At _13 = 1 or -1 the first and third rotations turn about the same axis and cannot be told
    // apart. The camera then puts the whole turn into x, sets z to 0 and returns false.
    for (const Case& c : cases) {
        Camera camera("c");
        camera.GetWorldMatrix() = c.world;
        // The starting value 9 is none of the expected angles, so it shows that all three outputs
        // are written even when the result is false.
        float x = 9, y = 9, z = 9;
        EXPECT_EQ(camera.GetEulerAngles(&x, &y, &z), c.ok) << c.what;
        EXPECT_NEAR(x, c.x, 1e-5) << c.what;
        EXPECT_NEAR(y, c.y, 1e-5) << c.what;
        EXPECT_NEAR(z, c.z, 1e-5) << c.what;
    }
    // The rotation about X of the composite is recovered.
    Camera camera("c");
    camera.GetWorldMatrix() = rx;
    float x, y, z;
    camera.GetEulerAngles(&x, &y, &z);
    // Only the size is compared, because the sign runs the other way: a rotation by 0.3 has _23 =
    // sin 0.3, and atan2(-_23, _33) gives -0.3.
    EXPECT_NEAR(std::fabs(x), 0.3f, 1e-5);
}

TEST_F(CameraView, CloneKeepsItsOwnName)
{
    Object root("root");
    Camera source("source");
    // The source gets a parent so that a camera inside a hierarchy is cloned, not just a free one.
    source.SetParent(&root);
    source.SetFov(0.7f);
    Camera clone(source, "clone");
    EXPECT_EQ(clone.GetName(), "clone");
    EXPECT_FLOAT_EQ(clone.GetFov(), 0.7f);
}

// Apply: the statics and the device transforms.
class CameraApply : public GraphicsTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it provides the device. The clock is put at 0 for
        // repeatable results, and Current is cleared because a static keeps its value from one
        // test to the next.
        GraphicsTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        Camera::Current = nullptr;
    }
};

TEST_F(CameraApply, MakesCurrentAndSetsTheDeviceTransforms)
{
    Camera camera("c");
    const float at[3] = {0, 0, 0};
    Place(camera, 1, -20, 3);
    camera.SetTargetPoint(at);
    // No UpdateViewMatrix comes before this, so Apply itself has to bring the view and the planes
    // up to date with the new target.
    camera.Apply(device);
    EXPECT_EQ(Camera::GetCurrent(), &camera);
    EXPECT_EQ(std::memcmp(Camera::CurrentFrustumPlanes, camera.GetFrustumPlanes(), sizeof(D3DXPLANE) * 6), 0);
    D3DMATRIX view, projection;
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);
    EXPECT_EQ(std::memcmp(&view, &camera.GetViewMatrix(), sizeof view), 0);
    EXPECT_EQ(std::memcmp(&projection, &camera.GetProjectionMatrix(), sizeof projection), 0);
    // rsm keeps its own record of the transform, which must agree with what the device was given.
    EXPECT_EQ(std::memcmp(rsm->GetTransformPtr(D3DTS_VIEW), &camera.GetViewMatrix(), sizeof view), 0);

    // The planes face inwards: the target is inside all six, a point behind
    // the eye fails the near plane, a point far to the side fails one side.
    auto inside = [&](const D3DXVECTOR3& p) {
        // Holds the index of the last plane that fails, or -1 when the point is inside. A result
        // of 2 therefore also says that planes 3 to 5 were passed.
        int failing = -1;
        for (int i = 0; i < 6; ++i)
            if (D3DXPlaneDotCoord(&Camera::CurrentFrustumPlanes[i], &p) < 0)
                failing = i;
        return failing;
    };
    EXPECT_EQ(inside(D3DXVECTOR3(0, 0, 0)), -1);
    // Index 4 is the near plane and 5 the far one. The eye is at y = -20 looking roughly along +Y,
    // so y = -40 lies behind it, and y = 20000 lies beyond the far distance of 10000.
    EXPECT_EQ(inside(D3DXVECTOR3(1, -40, 3)), 4);
    EXPECT_EQ(inside(D3DXVECTOR3(0, 100, 300)), 2);
    EXPECT_EQ(inside(D3DXVECTOR3(0, 20000, 0)), 5);
}

TEST_F(CameraApply, TemporaryCameraDoesNotLeaveCurrentDangling)
{
    Camera scene("scene");
    scene.Apply(device);
    {
        CSimpleCamera temporary(scene);
        D3DXMATRIX view;
        D3DXMatrixTranslation(&view, 1, 2, 3);
        temporary.SetViewMatrix(view);
        // A view matrix is the inverse of the camera's placement, so a shift by (1, 2, 3) means an
        // eye at (-1, -2, -3).
        EXPECT_EQ(temporary.GetWorldPosition()->z, -3);
        temporary.Apply(device);
        EXPECT_EQ(Camera::Current, &temporary);
        // Apply must keep a view matrix that was set by hand and not rebuild it from position and
        // target.
        EXPECT_TRUE(Near(temporary.GetViewMatrix(), view, 0));
    }
    // The destructor clears Current when it points to the dying camera. It becomes null and does
    // not go back to the scene camera applied earlier, so code that reads Current must expect
    // null.
    EXPECT_EQ(Camera::Current, nullptr);
    {
        CSimpleCamera other(scene);
        other.Apply(device);
        scene.Apply(device);
    }
    EXPECT_EQ(Camera::Current, &scene);  // a temporary that is no longer current changes nothing
}
