// A light node: the Direct3D light record built from the pack, kept at the
// node's world position and pointing along its negative local Z axis; the
// names of the nodes it must not light; its enabled flag and device slot.
// Main thread only.
#pragma once
#include <d3d9.h>

#include <string>
#include <vector>

#include "Engine/Object.h"
#include "Utils/Lifetime.h"

namespace ScenePack {
class Light;
}

class Light : public Object {
public:
    explicit Light(const ScenePack::Light& message);

    int GetType() const override { return 1; }
    void UpdateWorldMatrix(const D3DXMATRIX* parentWorld) override;
    // Switching on and off is read by every update.
    bool IsSettled() const override { return false; }
    bool KeepsUpdateResult() const override { return false; }

    void Enable() { m_bEnabled = true; }
    void Disable() { m_bEnabled = false; }
    bool IsEnabled() const { return m_bEnabled; }
    void SetDevice(IDirect3DDevice9* device) { m_pDevice = device; }
    void SetSlot(int slot) { m_nSlot = slot; }
    int GetSlot() const { return m_nSlot; }

    void SetDiffuse(const D3DCOLORVALUE& c) { m_Light.Diffuse = c; }
    void SetDiffuse(float r, float g, float b) { m_Light.Diffuse = {r, g, b, 1.0f}; }
    void SetSpecular(const D3DCOLORVALUE& c) { m_Light.Specular = c; }
    void SetSpecular(float r, float g, float b) { m_Light.Specular = {r, g, b, 1.0f}; }
    void SetAttenuation(float constant, float linear, float quadratic);
    void SetRange(float range) { m_Light.Range = range; }
    void SetShaderRange(float value) { m_fShaderRange = value; }
    float GetShaderRange() const { return m_fShaderRange; }
    void SetShaderAttenuationSmooth(float value) { m_fAttenuationSmooth = value; }
    float GetShaderAttenuationSmooth() const { return m_fAttenuationSmooth; }

    D3DXVECTOR3 GetDirection() const;
    const D3DLIGHT9& GetLight() const { return m_Light; }
    D3DLIGHT9& GetLight() { return m_Light; }
    const std::vector<std::string>& GetExcludedNames() const { return m_Excluded; }
    bool IsExcluded(const std::string& name) const;
    // Switches the device light of this light's slot, when it is enabled and
    // holds one of the eight slots.
    void EnableOnDevice(bool on);

    // Held weakly by the tuning listeners that act on this light.
    const Lifetime& GetLifetime() const { return m_Lifetime; }

private:
    Lifetime m_Lifetime;
    D3DLIGHT9 m_Light{};
    bool m_bEnabled = false;
    int m_nSlot = 0;
    IDirect3DDevice9* m_pDevice = nullptr;
    std::vector<std::string> m_Excluded;
    float m_fAttenuationSmooth = 0.0f;
    float m_fShaderRange = 0.0f;
};
