// Scene camera node: projection parameters and view matrix.
#include "Scene/Camera.h"

#include <cmath>

#include "Scene/Scene.pb.h"

Camera::Camera(const std::string& name) : Object(name)
{
    D3DXMatrixIdentity(&m_Projection);
    D3DXMatrixIdentity(&m_View);
}

Camera::Camera(const ScenePack::Camera& message) : Object(message.object())
{
    D3DXMatrixIdentity(&m_View);
    SetProjection(ReadPackMatrix(message.projectionmatrix(), message.object().name()));
}

void Camera::SetProjection(const D3DXMATRIX& p)
{
    m_Projection = p;
    m_fAspect = p._22 / p._11;
    m_fFov = 2 * std::atan(1 / p._22);
    m_bOrthographic = p._44 > 0;
    if (m_bOrthographic) {
        m_fViewWidth = 2 / p._11;
        m_fViewHeight = 2 / p._22;
        m_fNear = -p._43 / p._33;
        m_fFar = 1 / p._33 + m_fNear;
    } else {
        m_fFar = p._43 / (1 - p._33);
        m_fNear = (1 - 1 / p._33) * m_fFar;
    }
}

void Camera::UpdateViewMatrix()
{
    if (!D3DXMatrixInverse(&m_View, nullptr, &m_World))
        D3DXMatrixIdentity(&m_View);
}

D3DXVECTOR3 Camera::GetRightVector()
{
    UpdateViewMatrix();
    if (m_bZUp)
        return D3DXVECTOR3(m_View._11, m_View._31, m_View._21);
    return D3DXVECTOR3(m_View._11, m_View._21, m_View._31);
}

void Camera::SetPosition(const D3DXVECTOR3& p)
{
    m_Local._41 = p.x;
    m_Local._42 = p.y;
    m_Local._43 = p.z;
    Update();
}
