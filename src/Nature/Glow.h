// Glow: a soft halo round chosen objects (lamps, lit windows). Once a frame,
// after the scene, the glowing objects alone are drawn into an off-screen
// target whose depth the occluders fill first (so that glowing parts hidden
// behind houses or fences stay hidden, and alpha-cut holes let them show),
// the target is blurred with the shared stochastic blur, and the blurred
// picture is added onto the frame one or more times. The target covers just
// the screen rectangle of the glowing objects, widened by margins, and the
// projection is stretched so that this rectangle fills it. Objects and
// occluders are borrowed and must outlive the glow. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/RenderToTexture.h"
#include "Utils/Lifetime.h"

class CRandomBlur;
class GeomObject;
class Material;
class TuningControl;

class Glow {
public:
    using Callback = std::function<void()>;

    Glow();
    ~Glow();
    Glow(const Glow&) = delete;
    Glow& operator=(const Glow&) = delete;

    HRESULT Init(IDirect3DDevice9* device, int width, int height, int blurSize);
    void AddObject(GeomObject* object) { m_Objects.push_back(object); }
    void AddOccluder(GeomObject* object);
    void BindSettings(TuningControl& tuning, const std::string& prefix);
    void Render();
    void RenderOccluders();

    bool IsInitialized() const { return m_bInitialised; }
    IDirect3DTexture9* GetBlurredTexture() const { return m_pBlurredTexture; }
    void AddAfterOccludersCallback(Callback callback) { m_AfterOccluders.push_back(std::move(callback)); }
    void AddAfterObjectsCallback(Callback callback) { m_AfterObjects.push_back(std::move(callback)); }

    void SetTotalBlur(float value) { m_nTotalBlur = int(value); }
    void SetNumAdds(float value) { m_nNumAdds = int(value); }
    void SetUseAdvancedSettings(bool on) { m_bUseAdvancedSettings = on; }
    void SetUseTextureSpaceOptimization(bool on) { m_bUseTextureSpaceOptimization = on; }
    void SetAdvancedBlur(float disp, int iterNum, int stepNum);
    void SetViewportExtents(float left, float top, float right, float bottom);
    void SetDrawSource(bool on) { m_bDrawSource = on; }

    // The texture-space rectangle of the last Render: u and v from 0 to 1
    // over the viewport, margins included.
    void GetLastRect(float* uMin, float* vMin, float* uMax, float* vMax) const;
    // The viewport rectangles the last Render added the blurred picture
    // over (under a scissor, unless it is the one whole quad).
    const std::vector<RECT>& GetLastAddRects() const { return m_LastAddRects; }
    const std::vector<GeomObject*>& GetObjects() const { return m_Objects; }
    const std::vector<GeomObject*>& GetOccluders() const { return m_Occluders; }
    CRandomBlur* GetBlur() const { return m_pBlur.get(); }
    CRenderToTexture& GetTarget() { return m_Target; }
    int GetTotalBlur() const { return m_nTotalBlur; }
    int GetNumAdds() const { return m_nNumAdds; }
    bool GetUseAdvancedSettings() const { return m_bUseAdvancedSettings; }
    bool GetUseTextureSpaceOptimization() const { return m_bUseTextureSpaceOptimization; }
    bool GetDrawSource() const { return m_bDrawSource; }

private:
    void ShowForDraw(GeomObject* object, bool* wasVisible);
    void RestoreVisibility(GeomObject* object, bool wasVisible);

    std::vector<GeomObject*> m_Objects;
    std::vector<GeomObject*> m_Occluders;
    CRenderToTexture m_Target;
    std::unique_ptr<CRandomBlur> m_pBlur;
    bool m_bInitialised = false;
    std::unique_ptr<Material> m_pOccluderMaterial;
    std::unique_ptr<Material> m_pAlphaOccluderMaterial;
    bool m_bSharesDepth = false;
    int m_nTotalBlur = 0;
    int m_nNumAdds = 0;
    bool m_bUseAdvancedSettings = false;
    float m_fDisp = 0;
    int m_nIterNum = 0;
    int m_nStepNum = 0;
    bool m_bDrawSource = false;
    IDirect3DTexture9* m_pBlurredTexture = nullptr;
    std::vector<Callback> m_AfterOccluders;
    std::vector<Callback> m_AfterObjects;
    float m_fExtentLeft = 0, m_fExtentTop = 0, m_fExtentRight = 0, m_fExtentBottom = 0;
    bool m_bUseTextureSpaceOptimization = true;
    float m_LastRect[4] = {0, 0, 0, 0};
    std::vector<RECT> m_LastAddRects;
    // While the occluders are drawn under a scissor: its volume's unit
    // planes in world space, which an occluder mesh must reach to be drawn.
    std::vector<D3DXPLANE> m_OccluderReach;
    bool m_bOccluderReach = false;
    Lifetime m_Lifetime;
};
