// The scene's lake. Before the scene is drawn it renders the mirrored world
// above the water into a reflection texture and the world below it into a
// refraction texture (and, with a specular source, a highlight texture);
// after the scene it blurs what it must and lets its surface shader draw the
// water. Quality 0 is the simple water: the water object is drawn as an
// ordinary object whose diffuse map a texture mixer animates.
// Objects, textures and the light system are borrowed and must outlive the
// water; tuning listeners are never removed, so the water must outlive the
// tuning control's notifications. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/RenderToTexture.h"
#include "Nature/WaterfallPond.h"
#include "Scene/RenderQueue.h"

class Camera;
class CManagedTexture;
class CRandomBlur;
class DiffuseMap;
class GeomObject;
class LightSystem;
class Material;
class Scene;
class TextureMixer;
class TuningControl;

// An object's materials and, for meshes that use bump, environment,
// environment-alpha, projection or specular maps, plain "_clone" copies that
// the water passes draw with. One entry per mesh; null where a mesh keeps
// its own material.
class WaterObjectMaterials {
public:
    explicit WaterObjectMaterials(GeomObject* object);
    WaterObjectMaterials(WaterObjectMaterials&&) noexcept;
    WaterObjectMaterials& operator=(WaterObjectMaterials&&) noexcept;
    ~WaterObjectMaterials();

    bool HasClones() const;

    GeomObject* object;
    std::vector<Material*> originals;
    std::vector<std::unique_ptr<Material>> clones;
};

// A list of highlight sources for the specular texture.
class IWaterSpecularSource {
public:
    virtual ~IWaterSpecularSource() = default;
    virtual void Render() = 0;
    virtual void Prepare() = 0;
};

class IWaterSpecularSourceList {
public:
    virtual ~IWaterSpecularSourceList() = default;
    virtual int GetCount() = 0;
    virtual IWaterSpecularSource* GetSource(int index) = 0;
};

class Water {
public:
    using Callback = std::function<void()>;

    Water();
    ~Water();
    Water(const Water&) = delete;
    Water& operator=(const Water&) = delete;

    int Init(TuningControl& control);
    void InitTextureMixer(TuningControl& control, const std::string& prefix);
    void ReadTextureSizes(TuningControl& control, const std::string& prefix);
    HRESULT CreateRenderTargets();
    void UpdatePlanes();

    int RenderTextures(Camera* camera);
    void RenderReflection(Camera* camera);
    void RenderRefraction(Camera* camera);
    void RenderSpecular(Camera* camera);
    int Render();
    void SetFogColor(float r, float g, float b) { m_Pond.SetFogColor(r, g, b); }
    void DrawWithMaterial(const std::vector<GeomObject*>& objects, Material* material);

    // Object lists.
    void AddUnderwaterObject(GeomObject* object);
    void RemoveUnderwaterObject(GeomObject* object);
    void AddAboveWaterObject(GeomObject* object);
    void AddUnderwaterObjects(Scene& scene, const std::string& pattern);
    void AddAboveWaterObjects(Scene& scene, const std::string& pattern);
    // The list files: one regular expression per line.
    void AddUnderwaterObjectsFromFile(Scene& scene, const char* fileName);
    void AddAboveWaterObjectsFromFile(Scene& scene, const char* fileName);
    void AddReflectedObject(RenderQueueObject* object) { m_ReflectionQueue.AddObject(object); }
    void RemoveReflectedObject(GeomObject* object);
    void AddBeforeReflectionCallback(Callback callback) { m_BeforeReflection.push_back(std::move(callback)); }
    void AddAfterReflectionCallback(Callback callback) { m_AfterReflection.push_back(std::move(callback)); }

    // Set-up.
    void SetQuality(int quality) { m_nQuality = quality; }
    int GetQuality() const { return m_nQuality; }
    void SetObjects(GeomObject* waterObject, GeomObject* simpleObject);
    void SetEnvironmentTexture(IDirect3DCubeTexture9* texture);
    void SetBumpTexture(IDirect3DTexture9* texture);
    void SetEffectFileName(const std::string& name) { m_Pond.SetEffectFileName(name); }
    void SetLightSystem(LightSystem* lights);
    void SetBumpDisplacement(int index, float x, float y) { m_Pond.SetBumpDisplacement(index, x, y); }
    void SetUseRefraction(bool use) { m_bUseRefraction = use; }
    bool IsRefractionUsed() const { return m_bUseRefraction; }
    void SetUseReflectionDepth(bool use);
    bool IsReflectionDepthUsed() const { return m_bUseReflectionDepth; }
    void SetReflectionFogColor(float r, float g, float b);
    void SetReflectionFogDensity(float density) { m_fReflectionFogDensity = density; }
    void SetReflectionFogEnable(bool enable) { m_bReflectionFogEnabled = enable; }
    void SetSpecularSource(IWaterSpecularSourceList* source) { m_pSpecularSource = source; }
    void AddSpecularOccluder(GeomObject* object) { m_SpecularOccluders.push_back(object); }
    void SetClipPlaneShift(float shift);
    void SetUseTextureSpaceOptimization(bool use);
    // Whether the reflection pass and its blur draw only the texels the
    // surface can read (on by default; the picture is the same either way).
    void SetLimitReflection(bool limit) { m_bLimitReflection = limit; }
    // Whether the passes leave out what cannot reach their targets: runs of
    // big meshes' triangles, and the reflection's objects whose boxes miss
    // every texel it draws (on by default; the same picture either way).
    void SetCullTriangleRuns(bool cull)
    {
        m_bCullTriangleRuns = cull;
        m_Pond.SetCullTriangleRuns(cull);
    }
    void SetFogDensity(float density) { m_Pond.SetFogDensity(density); }
    void SetSpecularLevel(float level) { m_Pond.SetSpecularLevel(level); }
    void BindTexturePreviews(TuningControl& control);

    // Queries.
    CRenderToTexture& GetReflectionTarget() { return m_ReflectionTarget; }
    CRenderToTexture& GetRefractionTarget() { return m_RefractionTarget; }
    CRenderToTexture& GetSpecularTarget() { return m_SpecularTarget; }
    IDirect3DTexture9* GetDepthTexture() { return m_Pond.GetDepthTexture(); }
    std::string GetEffectErrors() const { return m_Pond.GetLastCompileError(); }
    CWaterfallPond& GetPond() { return m_Pond; }
    CRandomBlur* GetReflectionBlur() const { return m_pReflectionBlur.get(); }
    CRandomBlur* GetSpecularBlur() const { return m_pSpecularBlur.get(); }
    TextureMixer* GetMixer() const { return m_pMixer.get(); }
    CManagedTexture* GetMixerTexture() const { return m_pMixerTexture; }
    GeomObject* GetWaterObject() const { return m_pWaterObject; }
    const D3DXPLANE& GetWaterPlane() const { return m_WaterPlane; }
    const D3DXPLANE& GetReflectionClipPlane() const { return m_ReflectionClipPlane; }
    const D3DXPLANE& GetRefractionClipPlane() const { return m_RefractionClipPlane; }
    float GetClipPlaneShift() const { return m_fClipPlaneShift; }
    bool IsTextureSpaceOptimizationUsed() const { return m_bUseTextureSpaceOptimization; }
    int GetReflectionWidth() const { return m_nReflectionWidth; }
    int GetReflectionHeight() const { return m_nReflectionHeight; }
    int GetRefractionWidth() const { return m_nRefractionWidth; }
    int GetRefractionHeight() const { return m_nRefractionHeight; }
    int GetDepthWidth() const { return m_nDepthWidth; }
    int GetDepthHeight() const { return m_nDepthHeight; }
    int GetSpecularWidth() const { return m_nSpecularWidth; }
    int GetSpecularHeight() const { return m_nSpecularHeight; }
    IDirect3DTexture9* GetReflectionTexture() const { return m_pReflectionTexture; }
    const std::vector<WaterObjectMaterials>& GetUnderwaterRecords() const { return m_UnderwaterRecords; }
    const std::vector<WaterObjectMaterials>& GetReflectionRecords() const { return m_ReflectionRecords; }
    RenderQueue& GetReflectionQueue() { return m_ReflectionQueue; }
    // The texels of a reflection of width x height that the surface can read
    // when drawn with the pond's camera as it is now: the surface's picture
    // moved by the most the bump map can shift a look-up, a texel more for
    // filtering, wrapped round the edges. Nothing when that cannot be told.
    std::optional<std::vector<RECT>> GetReflectionReadRegion(int width, int height);
    // The bump map's largest tilt per unit of reflection intensity; below 0
    // when unknown.
    float GetBumpTilt() const { return m_fBumpTilt; }

private:
    void SetupBlur(TuningControl& control, const std::string& kind, const std::string& quality, bool reflection);
    void BeginPass(Camera* camera, bool mirroredOffset, const D3DXPLANE* clipPlane);
    void EndPass(Camera* camera);
    IDirect3DTexture9* TargetTexture(CRenderToTexture& target);
    void ReplaceMixerFrames();
    // Whether no mesh of the index'th above-water object can reach the
    // reflection: their world box lies behind one of reach's planes or
    // outside every volume (none: the planes alone decide). Unit planes.
    bool CannotReachReflection(size_t index, const std::vector<D3DXPLANE>& reach,
                               const std::vector<std::vector<D3DXPLANE>>& volumes);

    int m_nQuality = 2;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
    IDirect3DTexture9* m_pBumpTexture = nullptr;
    CWaterfallPond m_Pond;
    GeomObject* m_pWaterObject = nullptr;
    GeomObject* m_pSimpleObject = nullptr;
    CRenderToTexture m_ReflectionTarget;
    std::vector<WaterObjectMaterials> m_ReflectionRecords;
    RenderQueue m_ReflectionQueue;
    std::vector<GeomObject*> m_AboveWaterObjects;  // the geometry in m_ReflectionQueue
    // Per above-water object: its meshes' world box, kept while its world
    // matrix and mesh count hold.
    struct ReachBox {
        D3DXMATRIX world;
        unsigned meshes = ~0u;
        bool usable = false;
        D3DXVECTOR3 lo, hi;
    };
    std::vector<ReachBox> m_ReachBoxes;
    std::vector<GeomObject*> m_HiddenForReflection;  // this pass's, shown again after it
    std::vector<Callback> m_AfterReflection;
    std::vector<Callback> m_BeforeReflection;
    std::unique_ptr<CRandomBlur> m_pReflectionBlur;
    IDirect3DTexture9* m_pReflectionTexture = nullptr;
    int m_nReflectionWidth = 0;
    int m_nReflectionHeight = 0;
    float m_ReflectionFogColor[4] = {0, 0, 0, 0};
    float m_fReflectionFogDensity = 0;
    bool m_bReflectionFogEnabled = false;
    CRenderToTexture m_RefractionTarget;
    int m_nRefractionWidth = 0;
    int m_nRefractionHeight = 0;
    int m_nDepthWidth = 0;
    int m_nDepthHeight = 0;
    DiffuseMap* m_pMixerMap = nullptr;
    CManagedTexture* m_pMixerTexture = nullptr;  // one reference
    std::unique_ptr<TextureMixer> m_pMixer;
    std::vector<WaterObjectMaterials> m_UnderwaterRecords;
    bool m_bUseRefraction = true;
    CRenderToTexture m_SpecularTarget;
    std::unique_ptr<CRandomBlur> m_pSpecularBlur;
    int m_nSpecularWidth = 0;
    int m_nSpecularHeight = 0;
    IWaterSpecularSourceList* m_pSpecularSource = nullptr;
    std::vector<GeomObject*> m_SpecularOccluders;
    std::unique_ptr<Material> m_pSpecularOccluderMaterial;
    D3DXPLANE m_ReflectionClipPlane{0, 0, 0, 0};
    D3DXPLANE m_RefractionClipPlane{0, 0, 0, 0};
    D3DXPLANE m_WaterPlane{0, 0, 0, 0};
    float m_fClipPlaneShift = 0;
    bool m_bUseTextureSpaceOptimization = true;
    bool m_bUseReflectionDepth = false;
    bool m_bLimitReflection = true;
    bool m_bCullTriangleRuns = true;
    std::optional<std::vector<RECT>> m_ReflectionRead;  // this frame's, in the reflection's texels
    float m_fBumpTilt = -1;
    D3DXMATRIX m_SavedProjection;
};
