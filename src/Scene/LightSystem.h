// A scene's lights bound to the eight Direct3D light slots: slot numbers in
// list order among the enabled lights, and the per-frame apply that sets the
// first eight enabled lights on the device. It keeps which device slots it
// switched on, so that an apply first switches them off again.
// Main thread only.
#pragma once
#include <d3d9.h>

#include <vector>

class Light;

class LightSystem {
public:
    static constexpr int kSlots = 8;

    void AddLight(Light* light, bool renumber);
    // Enabled lights get the count of enabled lights before them; disabled
    // lights get -1.
    void Reindex();
    void Apply(IDirect3DDevice9* device);

    size_t GetLightCount() const { return m_Lights.size(); }
    size_t GetAppliedLightCount() const { return m_Applied.size(); }
    Light* GetAppliedLight(size_t i) const { return i < m_Applied.size() ? m_Applied[i] : nullptr; }
    const std::vector<Light*>& GetLights() const { return m_Lights; }
    bool IsSlotOn(int slot) const { return slot >= 0 && slot < kSlots && m_bSlotOn[slot]; }

private:
    std::vector<Light*> m_Lights;
    std::vector<Light*> m_Applied;
    bool m_bSlotOn[kSlots] = {};
};
