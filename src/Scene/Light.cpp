// Light node.
#include "Scene/Light.h"

#include <algorithm>

#include "Scene/Scene.pb.h"

namespace {

D3DCOLORVALUE ToColor(const ScenePack::Color& c)
{
    return {c.r(), c.g(), c.b(), c.a()};
}

}  // namespace

Light::Light(const ScenePack::Light& message) : Object(message.object())
{
    m_Light.Ambient = ToColor(message.ambient());
    m_Light.Diffuse = ToColor(message.diffuse());
    m_Light.Specular = ToColor(message.specular());
    // The first case sets the cone fields and falls through for attenuation and range, which a
    // point light shares; the type test there keeps a spot from being turned into a point light.
    switch (message.type()) {
    case ScenePack::Light::SPOT:
        m_Light.Type = D3DLIGHT_SPOT;
        m_Light.Falloff = message.falloff();
        m_Light.Theta = message.theta();
        m_Light.Phi = message.phi();
        [[fallthrough]];
    case ScenePack::Light::POINT:
        if (message.type() == ScenePack::Light::POINT)
            m_Light.Type = D3DLIGHT_POINT;
        m_Light.Attenuation0 = message.attenconst();
        m_Light.Attenuation1 = message.attenlinear();
        m_Light.Attenuation2 = message.attenquad();
        m_Light.Range = message.range();
        // Starts equal to the device range; SetRange and SetShaderRange change the two apart.
        m_fShaderRange = message.range();
        break;
    case ScenePack::Light::DIRECTIONAL:
        m_Light.Type = D3DLIGHT_DIRECTIONAL;
        break;
    }
    m_Excluded.assign(message.excludedobject().begin(), message.excludedobject().end());
}

void Light::UpdateWorldMatrix(const D3DXMATRIX* parentWorld)
{
    // A disabled light keeps the matrix and light record of its last enabled update.
    if (!m_bEnabled)
        return;
    Object::UpdateWorldMatrix(parentWorld);
    m_Light.Position = {m_World._41, m_World._42, m_World._43};
    // Row 3 of the matrix is the local Z axis; an identity matrix gives (0, 0, -1).
    m_Light.Direction = {-m_World._31, -m_World._32, -m_World._33};
}

void Light::SetAttenuation(float constant, float linear, float quadratic)
{
    m_Light.Attenuation0 = constant;
    m_Light.Attenuation1 = linear;
    m_Light.Attenuation2 = quadratic;
}

D3DXVECTOR3 Light::GetDirection() const
{
    return D3DXVECTOR3(m_Light.Direction.x, m_Light.Direction.y, m_Light.Direction.z);
}

bool Light::IsExcluded(const std::string& name) const
{
    return std::find(m_Excluded.begin(), m_Excluded.end(), name) != m_Excluded.end();
}

void Light::EnableOnDevice(bool on)
{
    // LightSystem::Reindex gives disabled lights -1 and numbers enabled ones past the eighth from
    // 8 upwards; neither is a slot this code may switch, so both end here.
    if (!m_bEnabled || m_nSlot < 0 || m_nSlot > 7 || !m_pDevice)
        return;
    m_pDevice->LightEnable(static_cast<DWORD>(m_nSlot), on ? TRUE : FALSE);
}
