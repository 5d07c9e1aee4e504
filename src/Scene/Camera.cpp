// Scene camera node: projection, Z-up to left-handed view, mirrored views,
// frustum planes, field-of-view blending, pick rays and Euler angles.
#include "Scene/Camera.h"

#include <cmath>

#include "Graphics/RenderStateManager.h"
#include "Scene/Scene.pb.h"
#include "Utils/Numeric.h"

// Set by Apply and reset to null when that camera is destroyed. The planes beside it are a copy
// taken in Apply, so they stay those of the last applied camera even after it moves or goes away.
Camera* Camera::Current = nullptr;
D3DXPLANE Camera::CurrentFrustumPlanes[6];

namespace {

// Blend durations in seconds at or near this length count as no blend, which also keeps
// UpdateFovBlend from dividing by zero.
constexpr float kBlendEpsilon = 1.1920929e-7f;
const D3DXVECTOR3 kZero(0, 0, 0);

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

}  // namespace

float Atan2f(float y, float x)
{
    return std::atan2(y, x);
}

Camera::Camera(const std::string& name) : Object(name), m_FovBlendTimer(1.0f, 0.0f, GetGlobalTimer())
{
    InitDefaults();
    UpdateProjection();
}

// Only the matrix is read from the message; SetProjectionFromMatrix recovers field of view, aspect
// and clip distances from it, so the setters can later change one of them alone.
Camera::Camera(const ScenePack::Camera& message)
    : Object(message.has_object() ? message.object() : ScenePack::ObjectProperties::default_instance()),
      m_FovBlendTimer(1.0f, 0.0f, GetGlobalTimer())
{
    InitDefaults();
    SetProjectionFromMatrix(ReadPackMatrix(message.projectionmatrix(), message.object().name()));
}

Camera::Camera(const Camera& source, const std::string& name)
    : Object(source, name), m_FovBlendTimer(1.0f, 0.0f, GetGlobalTimer())
{
    InitDefaults();
    *this = source;
    // Comes after the assignment, so the requested name wins over whatever the base class
    // assignment copied.
    SetName(name);
}

Camera::Camera(const Camera& other) = default;

Camera& Camera::operator=(const Camera& other) = default;

Camera::~Camera()
{
    // A camera applied for one pass must not stay current after it is gone.
    if (Current == this)
        Current = nullptr;
}

void Camera::InitDefaults()
{
    for (D3DXPLANE& p : m_FrustumPlanes)
        p = D3DXPLANE(0, 0, 0, 0);
    // Negates view-space y. UpdateViewMatrix pairs it with the reflection, because a single
    // reflection would reverse the triangle winding and with it back-face culling.
    D3DXMatrixScaling(&m_MirrorFlip, 1, -1, 1);
    // Until SetReflectionPlane is called, mirrored views reflect in the plane z = 0.
    const D3DXPLANE ground(0, 0, 1, 0);
    D3DXMatrixReflect(&m_Reflection, &ground);
    D3DXMatrixIdentity(&m_Projection);
    D3DXMatrixIdentity(&m_View);
    // The timer runs backwards: BlendFov loads it with the duration and UpdateFovBlend reads the
    // time left.
    m_FovBlendTimer.SetSpeed(-1.0f);
}

// Points at the translation row inside the world matrix, so the result follows later changes and
// is valid only while the camera lives.
const D3DXVECTOR3* Camera::GetWorldPosition() const
{
    return reinterpret_cast<const D3DXVECTOR3*>(&m_World._41);
}

// --- projection --------------------------------------------------------------

void Camera::UpdateProjection()
{
    float fovY = m_fFov;
    // Here m_fFov is the vertical angle at 4:3, and the horizontal extent of that view is kept for
    // other aspects. For 90 degrees at 16:9, tan 45 * 1.3333 / 1.7778 = 0.75, giving a vertical
    // angle of about 73.7 degrees.
    if (m_bFixedHorizontalFov)
        fovY = 2 * std::atan(std::tan(m_fFov / 2) * 1.3333334f / m_fAspect);
    if (m_bOrthographic)
        D3DXMatrixOrthoLH(&m_Projection, m_fOrthoWidth, m_fOrthoHeight, m_fNearPlane, m_fFarPlane);
    else
        D3DXMatrixPerspectiveFovLH(&m_Projection, fovY, m_fAspect, m_fNearPlane, m_fFarPlane);
}

// Inverts the D3DX left-handed projection formulas, then rebuilds the matrix from the results, so
// off-centre or skew terms in p are not kept.
void Camera::SetProjectionFromMatrix(const D3DXMATRIX& p)
{
    m_Projection = p;
    m_fAspect = p._22 / p._11;
    // _44 is 1 in an orthographic matrix and 0 in a perspective one.
    m_bOrthographic = p._44 > 0;
    // The angle recovered below is already vertical; with the flag left on, UpdateProjection would
    // rescale it.
    m_bFixedHorizontalFov = false;
    m_fOrthoWidth = m_fOrthoHeight = 0;
    if (m_bOrthographic) {
        m_fOrthoHeight = 2 / p._22;
        m_fOrthoWidth = 2 / p._11;
        m_fNearPlane = -p._43 / p._33;
        m_fFarPlane = 1 / p._33 + m_fNearPlane;
    } else {
        // Far must come first, since near is derived from it. With _33 = 1.01 and _43 = -1.01, far
        // is -1.01 / -0.01 = 101 and near is (1 - 1 / 1.01) * 101 = 1.
        m_fFarPlane = p._43 / (1 - p._33);
        m_fNearPlane = (1 - 1 / p._33) * m_fFarPlane;
    }
    m_fFov = 2 * std::atan(1 / p._22);
    UpdateProjection();
}

void Camera::SetFov(float radians)
{
    m_fFov = radians;
    UpdateProjection();
}

void Camera::SetNearPlane(float nearPlane)
{
    m_fNearPlane = nearPlane;
    UpdateProjection();
}

void Camera::SetFarPlane(float farPlane)
{
    m_fFarPlane = farPlane;
    UpdateProjection();
}

void Camera::SetAspect(float aspect)
{
    m_fAspect = aspect;
    UpdateProjection();
}

void Camera::SetOrthoSize(float width, float height)
{
    m_fOrthoWidth = width;
    m_fOrthoHeight = height;
    UpdateProjection();
}

void Camera::SetFixedHorizontalFov(bool fixed)
{
    m_bFixedHorizontalFov = fixed;
    UpdateProjection();
}

void Camera::BlendFov(float radians, float seconds)
{
    if (seconds < kBlendEpsilon) {
        m_fFov = radians;
    } else {
        // Starts from the present angle, so a blend begun during another one continues without a
        // jump.
        m_fFovBlendStart = m_fFov;
        m_fFovBlendTarget = radians;
        m_FovBlendTimer.SetTime(seconds);
        m_fFovBlendDuration = seconds;
    }
    UpdateProjection();
}

void Camera::UpdateFovBlend()
{
    if (m_fFovBlendDuration <= kBlendEpsilon)
        return;
    const float t = static_cast<float>(m_FovBlendTimer.GetTime());
    if (t > 0) {
        // c weighs the starting angle by the share of time left. Going from 60 to 40 degrees, c =
        // 0.25 gives 0.75 * 40 + 0.25 * 60 = 45.
        const float c = CosineEase(t / m_fFovBlendDuration);
        m_fFov = (1 - c) * m_fFovBlendTarget + c * m_fFovBlendStart;
    } else {
        // Lands exactly on the target; the zero duration makes later calls return early.
        m_fFov = m_fFovBlendTarget;
        m_fFovBlendDuration = 0;
    }
    UpdateProjection();
}

// --- aim -----------------------------------------------------------------------

void Camera::SetTarget(Object* target)
{
    // An object target and a fixed point exclude each other, so each setter drops the other. The
    // object's position is read anew at each view update.
    m_pTarget = target;
    m_bHasTargetPoint = false;
}

void Camera::SetTargetPoint(const float point[3])
{
    m_TargetPoint = D3DXVECTOR3(point[0], point[1], point[2]);
    m_bHasTargetPoint = true;
    m_pTarget = nullptr;
}

void Camera::ClearTarget()
{
    m_pTarget = nullptr;
    m_TargetPoint = D3DXVECTOR3(0, 0, 0);
    m_bHasTargetPoint = false;
}

// Falls back to the origin instead of null. UpdateViewMatrix therefore tests the two targets
// itself, as it must tell "no aim" from an aim at the origin.
const D3DXVECTOR3* Camera::GetTargetPosition() const
{
    if (m_pTarget)
        return m_pTarget->GetWorldPosition();
    if (m_bHasTargetPoint)
        return &m_TargetPoint;
    return &kZero;
}

void Camera::SetReflectionPlane(float a, float b, float c, float d)
{
    const D3DXPLANE plane(a, b, c, d);
    D3DXMatrixReflect(&m_Reflection, &plane);
}

// --- view ------------------------------------------------------------------------

void Camera::UpdateViewMatrix()
{
    // Progress comes from the timer, not from a call count, so the extra updates made by the
    // direction getters do not speed up the blend.
    UpdateFovBlend();
    const D3DXVECTOR3* target = nullptr;
    if (m_pTarget)
        target = m_pTarget->GetWorldPosition();
    else if (m_bHasTargetPoint)
        target = &m_TargetPoint;

    if (target) {
        // Look-at in a space with X and Y exchanged, which turns the Z-up
        // right-handed world into the left-handed view; the swap of the
        // first two columns undoes the exchange on the input side.
        const D3DXVECTOR3 eye(m_World._42, m_World._41, m_World._43);
        const D3DXVECTOR3 at(target->y, target->x, target->z);
        const D3DXVECTOR3 up(0, 0, 1);
        D3DXMatrixLookAtLH(&m_View, &eye, &at, &up);
        // The fourth column needs no exchange, as _14 and _24 are both 0 in a look-at matrix.
        std::swap(m_View._11, m_View._21);
        std::swap(m_View._12, m_View._22);
        std::swap(m_View._13, m_View._23);
    } else {
        // Without an aim the camera looks along its own negative z axis; negating that row also
        // changes the handedness.
        D3DXMATRIXA16 m = m_World;
        m._31 = -m._31;
        m._32 = -m._32;
        m._33 = -m._33;
        m._34 = -m._34;
        // A singular world matrix, such as one with a zero scale, has no inverse and yields the
        // identity view.
        if (!D3DXMatrixInverse(&m_View, nullptr, &m))
            D3DXMatrixIdentity(&m_View);
    }
    // The order matters: world points are reflected first, then viewed, then flipped. The mirrored
    // image therefore comes out upside down, which whoever samples it must allow for.
    if (m_bMirrored)
        m_View = m_Reflection * m_View * m_MirrorFlip;
    // The view's columns are its axes in world space; normalizing removes any scale inherited from
    // the world matrix.
    m_UpAxis = Normalized(D3DXVECTOR3(m_View._12, m_View._22, m_View._32));
    m_RightAxis = Normalized(D3DXVECTOR3(m_View._11, m_View._21, m_View._31));
}

void Camera::SetPosition(const float p[3])
{
    m_Local._41 = p[0];
    m_Local._42 = p[1];
    m_Local._43 = p[2];
    MarkChanged();
    Update();
}

void Camera::Apply(IDirect3DDevice9* device)
{
    Current = this;
    UpdateViewMatrix();
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    *rsm->GetTransformPtr(D3DTS_VIEW) = m_View;
    if (IDirect3DDevice9* d = device ? device : rsm->GetDevice())
        d->SetTransform(D3DTS_VIEW, &m_View);
    // Setting the projection through the cache also marks its clip-space
    // plane stale, which the view set past the cache needs as well.
    rsm->SetTransform(D3DTS_PROJECTION, &m_Projection);
    // Needs the view computed above.
    UpdateFrustumPlanes();
    for (int i = 0; i < 6; ++i)
        CurrentFrustumPlanes[i] = m_FrustumPlanes[i];
}

// --- queries -------------------------------------------------------------------

D3DXVECTOR3 Camera::GetViewDirection()
{
    UpdateViewMatrix();
    // Not normalized, unlike the up and right axes: with no aim and a world matrix scaled by 2,
    // its length is 0.5.
    return D3DXVECTOR3(m_View._13, m_View._23, m_View._33);
}

D3DXVECTOR3 Camera::GetUpVector()
{
    UpdateViewMatrix();
    return m_UpAxis;
}

D3DXVECTOR3 Camera::GetRightVector()
{
    UpdateViewMatrix();
    return m_RightAxis;
}

// Combines columns of the view-projection into left, right, top, bottom, near and far planes,
// positive inside. They are not unit length, so a plane's result is no true distance until scaled.
// Near uses the third column alone because Direct3D clip depth starts at 0.
const D3DXPLANE* Camera::UpdateFrustumPlanes()
{
    const D3DXMATRIXA16 m = m_View * m_Projection;
    m_FrustumPlanes[0] = D3DXPLANE(m._11 + m._14, m._21 + m._24, m._31 + m._34, m._41 + m._44);
    m_FrustumPlanes[1] = D3DXPLANE(m._14 - m._11, m._24 - m._21, m._34 - m._31, m._44 - m._41);
    m_FrustumPlanes[2] = D3DXPLANE(m._14 - m._12, m._24 - m._22, m._34 - m._32, m._44 - m._42);
    m_FrustumPlanes[3] = D3DXPLANE(m._12 + m._14, m._22 + m._24, m._32 + m._34, m._42 + m._44);
    m_FrustumPlanes[4] = D3DXPLANE(m._13, m._23, m._33, m._43);
    m_FrustumPlanes[5] = D3DXPLANE(m._14 - m._13, m._24 - m._23, m._34 - m._33, m._44 - m._43);
    return m_FrustumPlanes;
}

// Takes x and y as fractions of the screen from its top left corner and returns a unit world
// direction. It uses the view as last updated.
void Camera::GetPickRay(float x, float y, float out[3])
{
    const D3DXMATRIXA16 vp = m_View * m_Projection;
    D3DXMATRIXA16 inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &vp))
        D3DXMatrixIdentity(&inverse);
    // Screen (0, 0) maps to (-1, 1). Under a perspective projection, depth -100 unprojects to a
    // point just ahead of the eye: with near 1 and far 101, at 1.01 / 101.01 = 0.01.
    const D3DXVECTOR3 screen(2 * x - 1, 1 - 2 * y, -100.0f);
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &screen, &inverse);
    const D3DXVECTOR3 d = Normalized(p - *GetWorldPosition());
    out[0] = d.x;
    out[1] = d.y;
    out[2] = d.z;
}

// Angles are in radians. False means y is at a quarter turn, where x and z turn about the same
// axis; z is then set to 0 and x carries the whole turn.
bool Camera::GetEulerAngles(float* x, float* y, float* z) const
{
    const D3DXMATRIXA16& w = m_World;
    // The range test also keeps asin within its domain when rounding pushes _13 slightly past 1.
    if (w._13 > -1 && w._13 < 1) {
        *x = std::atan2(-w._23, w._33);
        *y = std::asin(w._13);
        *z = std::atan2(-w._12, w._11);
        return true;
    }
    if (w._13 <= -1) {
        *x = -std::atan2(w._21, w._22);
        *y = -1.5707964f;
    } else {
        *x = std::atan2(w._21, w._22);
        *y = 1.5707964f;
    }
    *z = 0;
    return false;
}

// --- CSimpleCamera -------------------------------------------------------------

CSimpleCamera::CSimpleCamera(const Camera& source) : Camera(source)
{
    D3DXMatrixIdentity(&m_FixedView);
}

CSimpleCamera::~CSimpleCamera() = default;

void CSimpleCamera::SetViewMatrix(const D3DXMATRIX& m)
{
    m_View = m;
    // Kept unmirrored, so every update starts from it instead of reflecting an already reflected
    // view.
    m_FixedView = m;
    m_Position = D3DXVECTOR3(-m._41, -m._42, -m._43);
}

void CSimpleCamera::UpdateViewMatrix()
{
    if (m_bMirrored)
        m_View = m_Reflection * m_FixedView * m_MirrorFlip;
    else
        m_View = m_FixedView;
}
