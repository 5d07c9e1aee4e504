// The water surface shader: draws the pond's surface with an effect compiled
// at run time from an effect source in main storage ("water.fx" unless told
// otherwise), mixing the planar reflection, an environment cube, the
// refraction fogged by the depth behind each pixel, three scrolling layers of
// one bump map, a Fresnel term, distance fog and an optional highlight of the
// scene's first light. It fills its own depth texture (the depth of the
// objects under the water) with the engine effect "WaterDepth".
// The effect is compiled at the first Render with the options of that moment,
// and again after a device loss or an option change that needs it; every
// stored value is handed to a new effect. Textures, objects, the camera and
// the light system are borrowed. Tuning listeners are never removed, so the
// pond must outlive the tuning control's notifications. Main thread only.
#pragma once
#include <d3dx9.h>
#include <d3dx9effect.h>

#include <functional>
#include <string>
#include <vector>

#include "Effects/EffectManager.h"
#include "Engine/Effect.h"
#include "Graphics/DeviceObject.h"
#include "Graphics/RenderToTexture.h"
#include "Nature/WaterSurfaceObject.h"
#include "Utils/Timer.h"

class Camera;
class CRenderStateManager;
class GeomObject;
class LightSystem;
class Mesh;
class TuningControl;

// The planes, inside positive, of the volume that m (world to clip space)
// maps into view; with a box of a width x height target's pixels, its sides
// (two pixels wider, for the rasteriser's rounding) instead of the view's.
std::vector<D3DXPLANE> ClipVolumePlanes(const D3DXMATRIX& m, const RECT* box, UINT width, UINT height);

// The corners of a mesh's box under world, where the box bounds what the
// mesh draws as its own draw's culling takes it: false for a mesh drawn
// without that culling, a skinned one, or one without a box.
bool MeshWorldCorners(Mesh& mesh, const D3DXMATRIX& world, D3DXVECTOR3 (&corners)[8]);
// The planes scaled to unit normals, so that a corner's distance can be
// weighed against rounding; a plane without a direction is left out (it
// leaves nothing behind it).
std::vector<D3DXPLANE> UnitPlanes(const std::vector<D3DXPLANE>& planes);
// Whether the corners lie wholly behind one of the unit planes (inside
// positive) by more than the device's rounding can move a vertex.
bool CornersBehindAPlane(const D3DXVECTOR3 (&corners)[8], const std::vector<D3DXPLANE>& unitPlanes);
// The same for the axis-aligned box lo..hi, one corner per plane.
bool BoxBehindAPlane(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const std::vector<D3DXPLANE>& unitPlanes);

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
public:
    // The effect parameters, found by semantic, in lookup order.
    enum Parameter : int {
        PTextureDiffuse, PTextureBump, PTextureBump1, PTextureBump2, PTextureSpecular, PTextureEnvironment,
        PTextureReflection, PTextureRefraction, PTextureDepth, PTextureReflectionDepth, PMatrixWorld,
        PMatrixWorldView, PMatrixWorldViewProjection, PBumpTexCoordTile, PBumpCorrection, PRefractExpansionVertex,
        PRefractDisplVertex, PRefractIntensityPixel, PRefractDepth, PRefractFogColor, PRefractShadeColor,
        PRefractAttenuation, PReflectIntensityVertex, PReflectIntensityPixel, PReflectShadeColor, PProjectionScale,
        PProjectionShift, PFresnelPow, PBumpAttenuationMin, PBumpAttenuationMax, PEyePosition, PFogDensity,
        PFogDensity2, PFogColor, PLightPosition, PLightColor, PSpecularPower, PSpecularLevel,
        PSpecularIntensityPixel, PReflectionContrast, PReflectionBrightness, PPlanarVsCubemapFactor,
        PBumpTexCoordDispl1, PBumpTexCoordDispl2, PBumpTexCoordDispl3, kParameterCount
    };
    static const char* SemanticOf(int parameter);

    struct DepthBinding {
        std::string name;
        EffectVariablePtr variable;
        bool lookedUp = false;
        std::function<void(EffectVariable&)> update;
    };

    CWaterfallPond();
    ~CWaterfallPond() override;

    void OnLostDevice() override;
    void OnEffectUpdate(Effect* effect) override;

    void Render();
    void Restore();
    HRESULT CreateDepthTarget();
    HRESULT CreateEffect();
    void GetParameterHandles();
    void SetupDepthEffect();
    void BindDepthVariables();
    void UpdateClipPlane();
    void RenderDepthTexture();
    void RenderReflectionDepthTexture();
    void UpdateDepthVariables();
    void SetEffectParameters();
    void BindSettings(const std::string& prefix, TuningControl& control, bool bindFog);

    // Textures (stored; handed to the effect at once when it has the parameter).
    void SetDiffuseTexture(IDirect3DTexture9* texture);
    void SetBumpTexture(int index, IDirect3DTexture9* texture);
    void SetEnvironmentTexture(IDirect3DCubeTexture9* texture);
    void SetReflectionTexture(IDirect3DTexture9* texture);
    void SetRefractionTexture(IDirect3DTexture9* texture);
    void SetSpecularTexture(IDirect3DTexture9* texture);

    // Shading values (the tuning listeners' setters).
    void SetFogColor(float r, float g, float b);
    void SetFogDensity(float density);
    void SetProjectionScale(float x, float y, float z, float w);
    void SetProjectionShift(float x, float y);
    void SetTextureSpaceScale(float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); }
    void SetTextureSpaceOffset(float x, float y) { SetProjectionShift(x, y); }
    void SetBumpTile(float tile);
    void SetBumpCorrection(float x, float y);
    void SetBumpAttenuation(float minimum, float maximum);
    void SetBumpSpeed(int layer, float x, float y);
    void SetBumpDisplacement(int layer, float x, float y);
    void SetRefractIntensity(float value);
    void SetRefractFogColor(float r, float g, float b);
    void SetRefractShadeColor(float r, float g, float b);
    void SetRefractAttenuation(float value);
    void SetReflectIntensity(float value);
    void SetReflectShadeColor(float r, float g, float b);
    void SetFresnelPow(float value);
    void SetReflectionContrast(float value);
    void SetReflectionBrightness(float value);
    void SetPlanarVsCubemapFactor(float value);
    void SetSpecularPower(float value);
    void SetSpecularLevel(float value);
    void SetSpecularIntensity(float value);
    void SetDepthFactor(float factor) { m_fDepthFactor = factor; }
    void SetClipPlaneShift(float shift);

    // Set-up.
    HRESULT SetSurfaceObject(GeomObject& object);
    void SetSurfacePosition(const D3DXVECTOR3& position) { m_SurfacePosition = position; }
    void SetCamera(Camera* camera) { m_pCamera = camera; }
    Camera* GetCamera() const { return m_pCamera; }
    void SetDepthTextureSize(UINT width, UINT height);
    void AddDepthObject(GeomObject* object) { m_DepthObjects.push_back(object); }
    void RemoveDepthObject(GeomObject* object);
    void AddReflectionDepthObject(GeomObject* object) { m_ReflectionDepthObjects.push_back(object); }
    void SetUseRefractionTexture(bool use);
    void SetUseReflectionDepthTexture(bool use) { m_bUseReflectionDepthTexture = use; }
    void SetDepthTextureEnabled(bool enabled) { m_bDepthTextureEnabled = enabled; }
    // Whether the depth passes leave out the runs of big meshes' triangles
    // that lie wholly outside the view or above the clip plane.
    void SetCullTriangleRuns(bool cull) { m_bCullTriangleRuns = cull; }
    void SetSimpleDiffuseWater(bool on) { m_bSimpleDiffuseWater = on; }
    void EnableSpecularLightSource();
    void SetLightSystem(LightSystem* lights) { m_pLightSystem = lights; }
    void SetEffectFileName(const std::string& name) { m_EffectFileName = name; }
    void SetLowQuality(int low) { m_nLowQuality = low; }

    IDirect3DTexture9* GetDepthTexture();
    IDirect3DTexture9* GetReflectionDepthTexture();
    CLocalTimer* GetTimer() { return &m_Timer; }
    WaterSurfaceObject& GetSurface() { return m_Surface; }
    ID3DXEffect* GetEffect() const { return m_pEffect; }
    D3DXHANDLE GetHandle(int parameter) const { return m_Handles[parameter]; }
    const std::string& GetLastCompileError() const { return m_LastCompileError; }
    const std::string& GetEffectFileName() const { return m_EffectFileName; }
    const D3DXPLANE& GetClipPlane() const { return m_ClipPlane; }
    bool IsClipBelow() const { return m_bClipBelow; }
    float GetClipPlaneShift() const { return m_fClipPlaneShift; }
    float GetDepthFactor() const { return m_fDepthFactor; }
    const D3DXMATRIX& GetViewProjection() const { return m_ViewProjection; }
    const D3DXVECTOR4& GetProjectionScale() const { return m_ProjectionScale; }
    const D3DXVECTOR4& GetProjectionShift() const { return m_ProjectionShift; }
    const D3DXVECTOR4& GetFogColor() const { return m_FogColor; }
    float GetFogDensity() const { return m_fFogDensity; }
    float GetBumpTile() const { return m_fBumpTile; }
    float GetReflectIntensity() const { return m_fReflectIntensity; }
    float GetBumpAttenuationMin() const { return m_fBumpAttenuationMin; }
    float GetBumpAttenuationMax() const { return m_fBumpAttenuationMax; }
    IDirect3DTexture9* GetBumpTexture(int index) const { return m_pBumpTextures[index]; }
    const D3DXVECTOR2& GetBumpSpeed(int layer) const { return m_BumpSpeed[layer]; }
    const D3DXVECTOR2& GetBumpDisplacement(int layer) const { return m_BumpDispl[layer]; }
    float GetRefractAttenuation() const { return m_fRefractAttenuation; }
    float GetSpecularLevel() const { return m_fSpecularLevel; }
    bool IsWireframe() const { return m_bWireframe; }
    bool IsDepthTextureEnabled() const { return m_bDepthTextureEnabled; }
    bool IsRefractionTextureUsed() const { return m_bUseRefractionTexture; }
    bool IsReflectionDepthTextureUsed() const { return m_bUseReflectionDepthTexture; }
    bool IsSpecularLightSourceOn() const { return m_bSpecularLightSource; }
    bool IsSpecularPlanarTextureOn() const { return m_bSpecularPlanarTexture; }
    bool IsSimpleDiffuseWater() const { return m_bSimpleDiffuseWater; }
    bool NeedsRestore() const { return m_bNeedsRestore; }
    int GetLowQuality() const { return m_nLowQuality; }
    const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }
    const std::vector<GeomObject*>& GetReflectionDepthObjects() const { return m_ReflectionDepthObjects; }
    const std::vector<DepthBinding>& GetDepthBindings() const { return m_DepthBindings; }
    Technique& GetDepthTechnique() { return m_DepthTechnique; }
    CRenderToTexture& GetDepthTarget() { return m_DepthTarget; }
    CRenderToTexture& GetReflectionDepthTarget() { return m_ReflectionDepthTarget; }
    UINT GetDepthTextureWidth() const { return m_nDepthWidth; }
    UINT GetDepthTextureHeight() const { return m_nDepthHeight; }

private:
    void SetFloatParameter(int parameter, float value);
    void SetVectorParameter(int parameter, const D3DXVECTOR4& value);
    void SetTextureParameter(int parameter, IDirect3DBaseTexture9* texture);
    void HandCreationValues();
    void DrawDepthObjects(const std::vector<GeomObject*>& objects, bool worldPerMesh);

    CLocalTimer m_Timer;
    CRenderStateManager* m_pStateManager = nullptr;
    WaterSurfaceObject m_Surface;
    Camera* m_pCamera = nullptr;
    bool m_bNeedsRestore = true;
    D3DXVECTOR2 m_BumpDispl[3] = {{0, 0}, {0, 0}, {0, 0}};
    D3DXVECTOR2 m_BumpSpeed[3] = {{0, 0}, {0, 0}, {0, 0}};
    float m_fBumpTile = 0;
    D3DXVECTOR2 m_BumpCorrection{0.5f, 0.5f};
    float m_fRefractExpansionVertex = 0;
    float m_fRefractDisplVertex = 0;
    float m_fRefractIntensity = 0;
    float m_fRefractAttenuation = 0;
    float m_fReflectIntensityVertex = 0;
    float m_fReflectIntensity = 0;
    float m_fRefractDepth = 0;
    float m_fBumpAttenuationMin = 0;
    float m_fBumpAttenuationMax = 1000000;
    float m_fFresnelPow = 0;
    D3DXVECTOR4 m_RefractFogColor{0, 0, 0, 0};
    D3DXVECTOR4 m_RefractShadeColor{0, 0, 0, 0};
    D3DXVECTOR4 m_ReflectShadeColor{0, 0, 0, 0};
    D3DXVECTOR4 m_ProjectionScale{1, 1, 1, 1};
    D3DXVECTOR4 m_ProjectionShift{0, 0, 0, 0};
    D3DXVECTOR4 m_FogColor{0, 0, 0, 0};
    float m_fFogDensity = 0;
    float m_fSpecularPower = 0;
    float m_fSpecularLevel = 0;
    float m_fSpecularIntensity = 0;
    float m_fReflectionContrast = 0;
    float m_fReflectionBrightness = 0;
    float m_fPlanarVsCubemapFactor = 0;
    D3DXVECTOR2 m_DiffuseTiling{0, 0};
    D3DXVECTOR2 m_DiffuseSpeed{0, 0};
    D3DXMATRIX m_ViewProjection;
    D3DXMATRIX m_World;
    D3DXMATRIX m_WorldView;
    IDirect3DTexture9* m_pRefractionTexture = nullptr;
    IDirect3DTexture9* m_pDiffuseTexture = nullptr;
    IDirect3DTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
    IDirect3DTexture9* m_pSpecularTexture = nullptr;
    IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
    IDirect3DTexture9* m_pReflectionTexture = nullptr;
    bool m_bClipBelow = true;
    D3DXPLANE m_ClipPlane{0, 0, 0, 0};
    D3DXVECTOR3 m_SurfacePosition{0, 0, 0};
    CRenderToTexture m_DepthTarget;
    std::vector<GeomObject*> m_DepthObjects;
    Effect m_DepthEffect;
    Technique m_DepthTechnique;
    EffectVariablePtr m_pDepthWorldMatrix;
    EffectVariablePtr m_pDepthDiffuse;
    UINT m_nDepthWidth = 0;
    UINT m_nDepthHeight = 0;
    std::vector<GeomObject*> m_ReflectionDepthObjects;
    CRenderToTexture m_ReflectionDepthTarget;
    bool m_bUseReflectionDepthTexture = false;
    bool m_bDepthTextureEnabled = true;
    bool m_bCullTriangleRuns = true;
    bool m_bUseRefractionTexture = true;
    bool m_bSimpleDiffuseWater = false;
    int m_nLowQuality = 0;
    std::string m_TuningPrefix;
    TuningControl* m_pTuning = nullptr;
    float m_fDiffuseAlpha = 0;
    float m_fDepthFactor = 0.01f;
    float m_fClipPlaneShift = 0;
    std::vector<DepthBinding> m_DepthBindings;
    std::string m_LastCompileError;
    ID3DXEffect* m_pEffect = nullptr;
    std::string m_EffectFileName = "water.fx";
    D3DXHANDLE m_Handles[kParameterCount] = {};
    bool m_bSpecularPlanarTexture = false;
    bool m_bSpecularLightSource = false;
    LightSystem* m_pLightSystem = nullptr;
    bool m_bBindFog = true;
    bool m_bWireframe = false;
};
