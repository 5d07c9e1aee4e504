// A scene's lights bound to the eight Direct3D light slots: slot numbers in
// list order among the enabled lights, and the per-frame apply that sets the
// first eight enabled lights on the device. The apply works through the
// render-state manager's light cache (the geometry nodes switch lights off
// and on through the same cache while they draw) and leaves itself in the
// manager's user value, where the effects' light parameters find the lights
// it set. The lights are borrowed. Main thread only.
#pragma once
#include <d3d9.h>

#include <vector>

class Light;

class LightSystem {
public:
    static constexpr int kSlots = 8;

    LightSystem() = default;
    // Leaves the manager's user value empty when it still names this system.
    ~LightSystem();
    LightSystem(const LightSystem&) = delete;
    LightSystem& operator=(const LightSystem&) = delete;

    void AddLight(Light* light, bool renumber);
    // Takes the light out of the list (and of the applied lights) and
    // renumbers; nothing when it is not there.
    void RemoveLight(Light* light);
    // Enabled lights get the count of enabled lights before them; disabled
    // lights get -1.
    void Reindex();
    // Switches every cached slot off, then sets and switches on the first
    // eight enabled lights on the manager's device.
    void Apply();

    size_t GetLightCount() const { return m_Lights.size(); }
    size_t GetAppliedLightCount() const { return m_Applied.size(); }
    Light* GetAppliedLight(size_t i) const { return i < m_Applied.size() ? m_Applied[i] : nullptr; }
    const std::vector<Light*>& GetLights() const { return m_Lights; }

private:
    std::vector<Light*> m_Lights;
    std::vector<Light*> m_Applied;
};
