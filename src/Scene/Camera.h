// The scene camera node: a view and a projection. The world is right-handed
// with Z up and the device's view space left-handed, so every view built
// here changes handedness. Applying a camera makes it the process-wide
// current camera that culling, sorting and the automatic effect variables
// read. A camera that is destroyed while current clears Camera::Current, so
// a temporary camera (the environment pass) never leaves it dangling.
// Allocated 16-byte aligned like every node. Main thread only.
#pragma once
#include "Engine/Object.h"
#include "Utils/Timer.h"

namespace ScenePack {
class Camera;
}

class Camera : public Object {
public:
    explicit Camera(const std::string& name);
    explicit Camera(const ScenePack::Camera& message);
    // Clone: the source's camera state under a new name.
    Camera(const Camera& source, const std::string& name);
    Camera(const Camera& other);
    Camera& operator=(const Camera& other);
    ~Camera() override;

    int GetType() const override { return 2; }
    const D3DXVECTOR3* GetWorldPosition() const override;

    virtual void Apply(IDirect3DDevice9* device);
    virtual void SetPosition(const float p[3]);
    virtual void UpdateViewMatrix();
    void SetPosition(const D3DXVECTOR3& p) { SetPosition(&p.x); }

    // Projection parameters; every setter rebuilds the projection.
    void SetFov(float radians);
    float GetFov() const { return m_fFov; }
    void SetNearPlane(float nearPlane);
    float GetNearPlane() const { return m_fNearPlane; }
    void SetFarPlane(float farPlane);
    float GetFarPlane() const { return m_fFarPlane; }
    void SetAspect(float aspect);
    float GetAspect() const { return m_fAspect; }
    void SetOrthoSize(float width, float height);
    float GetOrthoWidth() const { return m_fOrthoWidth; }
    float GetOrthoHeight() const { return m_fOrthoHeight; }
    void SetFixedHorizontalFov(bool fixed);
    bool IsOrthographic() const { return m_bOrthographic; }
    void BlendFov(float radians, float seconds);
    // Takes a pack's left-handed projection and derives the parameters.
    void SetProjectionFromMatrix(const D3DXMATRIX& projection);

    // Aim.
    void SetTarget(Object* target);
    void SetTargetPoint(const float point[3]);
    void ClearTarget();
    Object* GetTarget() const { return m_pTarget; }
    const D3DXVECTOR3* GetTargetPosition() const;
    void SetReflectionPlane(float a, float b, float c, float d);
    void SetMirrored(bool mirrored) { m_bMirrored = mirrored; }
    bool IsMirrored() const { return m_bMirrored; }

    // Queries.
    D3DXVECTOR3 GetViewDirection();
    D3DXVECTOR3 GetUpVector();
    // The right axis; brings the view up to date first.
    D3DXVECTOR3 GetRightVector();
    const D3DXPLANE* UpdateFrustumPlanes();
    const D3DXPLANE* GetFrustumPlanes() const { return m_FrustumPlanes; }
    void GetPickRay(float x, float y, float out[3]);
    bool GetEulerAngles(float* x, float* y, float* z) const;
    const D3DXMATRIXA16& GetViewMatrix() const { return m_View; }
    const D3DXMATRIXA16& GetProjectionMatrix() const { return m_Projection; }
    D3DXMATRIXA16& GetProjectionMatrix() { return m_Projection; }

    // Mouse-look cursor pin of the controlled camera.
    void SetCursorPin(bool pinned, int x, int y)
    {
        m_bCursorPinned = pinned;
        m_nPinnedCursorX = x;
        m_nPinnedCursorY = y;
    }
    bool IsCursorPinned() const { return m_bCursorPinned; }

    static Camera* GetCurrent() { return Current; }
    static const D3DXPLANE* GetCurrentFrustumPlanes() { return CurrentFrustumPlanes; }

    static Camera* Current;
    static D3DXPLANE CurrentFrustumPlanes[6];  // left, right, top, bottom, near, far

protected:
    void UpdateProjection();
    void UpdateFovBlend();
    void InitDefaults();

    Object* m_pTarget = nullptr;
    D3DXVECTOR3 m_TargetPoint{0, 0, 0};
    bool m_bHasTargetPoint = false;
    D3DXPLANE m_FrustumPlanes[6];
    bool m_bMirrored = false;
    bool m_bOrthographic = false;
    D3DXMATRIXA16 m_MirrorFlip;
    D3DXMATRIXA16 m_Reflection;
    D3DXMATRIXA16 m_Projection;
    D3DXMATRIXA16 m_View;
    D3DXVECTOR3 m_UpAxis{0, 0, 1};
    D3DXVECTOR3 m_RightAxis{1, 0, 0};
    float m_fFov = 1.5707964f;
    float m_fFovBlendDuration = 0;
    CLocalTimer m_FovBlendTimer;
    float m_fFovBlendTarget = 0;
    float m_fFovBlendStart = 0;
    float m_fNearPlane = 10.0f;
    float m_fFarPlane = 10000.0f;
    float m_fAspect = 1.3333334f;
    bool m_bCursorPinned = false;
    int m_nPinnedCursorX = 0;
    int m_nPinnedCursorY = 0;
    bool m_bFixedHorizontalFov = false;
    float m_fOrthoWidth = 1.0f;
    float m_fOrthoHeight = 1.0f;
};

// A camera whose view is set from outside (the environment pass).
class CSimpleCamera : public Camera {
public:
    explicit CSimpleCamera(const Camera& source);
    ~CSimpleCamera() override;

    const D3DXVECTOR3* GetWorldPosition() const override { return &m_Position; }
    void UpdateViewMatrix() override;
    void SetViewMatrix(const D3DXMATRIX& m);

private:
    D3DXVECTOR3 m_Position{0, 0, 0};
    D3DXMATRIXA16 m_FixedView;
};

// atan2 of two floats, as float (radians in [-pi, pi]).
float Atan2f(float y, float x);
