// The scene camera node, in the form the node base and the billboards need:
// projection parameters from a pack's projection matrix, the view matrix
// (inverse of the world matrix) and the right axis. Drawing setup (applying
// the camera to a device, frustum planes) joins it with the render layer.
#pragma once
#include "Engine/Object.h"

namespace ScenePack {
class Camera;
}

class Camera : public Object {
public:
    explicit Camera(const std::string& name);
    explicit Camera(const ScenePack::Camera& message);

    int GetType() const override { return 2; }

    // Takes a Direct3D left-handed projection and derives the parameters.
    void SetProjection(const D3DXMATRIX& projection);
    const D3DXMATRIXA16& GetProjectionMatrix() const { return m_Projection; }
    float GetFieldOfView() const { return m_fFov; }
    float GetAspect() const { return m_fAspect; }
    float GetNear() const { return m_fNear; }
    float GetFar() const { return m_fFar; }
    bool IsOrthographic() const { return m_bOrthographic; }
    float GetViewWidth() const { return m_fViewWidth; }
    float GetViewHeight() const { return m_fViewHeight; }

    void UpdateViewMatrix();
    const D3DXMATRIXA16& GetViewMatrix() const { return m_View; }
    D3DXVECTOR3 GetRightVector();
    void SetZUp(bool zUp) { m_bZUp = zUp; }
    void SetPosition(const D3DXVECTOR3& p);

private:
    D3DXMATRIXA16 m_Projection;
    D3DXMATRIXA16 m_View;
    float m_fFov = 0;
    float m_fAspect = 1;
    float m_fNear = 0;
    float m_fFar = 0;
    float m_fViewWidth = 0;
    float m_fViewHeight = 0;
    bool m_bOrthographic = false;
    bool m_bZUp = false;
};
