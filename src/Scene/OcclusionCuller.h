// Occluders: nodes whose first mesh's box spans a quad that hides what lies
// behind it. Each update turns the quads inside the frustum into shadow
// volumes of five planes (the quad's plane facing away from the camera and
// four planes through the camera and the quad's edges); a box inside one
// volume is hidden. The culler borrows the occluder nodes. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <algorithm>
#include <vector>

class GeomObject;

struct OccluderRecord {
    D3DXVECTOR3 corners[4];
    GeomObject* object = nullptr;
    D3DXPLANE planes[5] = {};
};

// True when every corner lies on or behind all five planes.
bool IsBoxBehindOccluder(const OccluderRecord& occluder, const D3DXVECTOR3 corners[8]);

class COcclusionCuller {
public:
    void AddOccluder(GeomObject* node);
    // Forgets the node's quad (a node that leaves its scene).
    void RemoveOccluder(GeomObject* node)
    {
        auto of = [node](const OccluderRecord& r) { return r.object == node; };
        m_Occluders.erase(std::remove_if(m_Occluders.begin(), m_Occluders.end(), of), m_Occluders.end());
        m_ActiveOccluders.erase(std::remove_if(m_ActiveOccluders.begin(), m_ActiveOccluders.end(), of),
                                m_ActiveOccluders.end());
    }
    void Enable() { m_bEnabled = true; }
    // Switched off, the volumes of the last update go too: nothing is hidden.
    void SetEnabled(bool enabled) { m_bEnabled = enabled; if (!enabled) m_ActiveOccluders.clear(); }
    bool IsEnabled() const { return m_bEnabled; }
    // Rebuilds the active volumes for a camera at cameraPosition looking
    // through the six frustum planes (a point is inside when in front).
    void Update(const D3DXVECTOR3& cameraPosition, const D3DXPLANE* frustumPlanes);
    const std::vector<OccluderRecord>& GetActiveOccluders() const { return m_ActiveOccluders; }
    const std::vector<OccluderRecord>& GetOccluders() const { return m_Occluders; }

private:
    std::vector<OccluderRecord> m_Occluders;
    std::vector<OccluderRecord> m_ActiveOccluders;
    bool m_bEnabled = false;
    D3DXPLANE m_FrustumPlanes[6] = {};
    D3DXVECTOR3 m_CameraPosition{0, 0, 0};
};
