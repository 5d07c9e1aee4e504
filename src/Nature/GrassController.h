// Turns the scene's marked objects into fields of grass: every geometry
// object "Grass_SurfaceNN" is ground and every "Grass_SampleNN" a tuft; each
// (surface, sample) pair that the tuning values enable becomes one
// GrassArea at the current quality level. Wave, lighting, ambient and
// drawing values are linked to tuning values and reach every area at once;
// generation values are read when areas are made. Owns the areas, the walk
// surfaces they stand on and the shader cache; the scene, the tuning values
// and the device capabilities are borrowed. The sample objects leave the
// scene's registry and render queue for good; the scene keeps them alive,
// unnamed. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Nature/GrassArea.h"

class GeomObject;
class Scene;
class TuningControl;
class WalkSurface;
class GrassController;

// The controller's vertex shaders (one per fog mode, built on first use)
// and the grass vertex declaration. A file that failed is not tried again
// until the fog mode changes.
class GrassShaders {
public:
    explicit GrassShaders(GrassController* controller) : m_pController(controller) {}
    ~GrassShaders();
    GrassShaders(const GrassShaders&) = delete;
    GrassShaders& operator=(const GrassShaders&) = delete;

    IDirect3DVertexDeclaration9* CreateVertexDeclaration();
    IDirect3DVertexShader9* GetFogShader();
    IDirect3DVertexShader9* GetProjShadowsFogShader();
    void SelectFogShader();
    void SelectProjShadowsFogShader();
    IDirect3DVertexShader9* LoadVertexShader(const char* fileName);
    // Drops both shaders and the remembered failures.
    void DiscardShaders();

    static const char* FogShaderFile(int fogMode);
    static const char* ProjShadowsFogShaderFile(int fogMode);

private:
    GrassController* m_pController;
    IDirect3DVertexShader9* m_pFogShader = nullptr;
    IDirect3DVertexShader9* m_pShadowShader = nullptr;
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    std::set<std::string> m_Failed;
};

class GrassController {
public:
    GrassController(Scene* scene, const D3DCAPS9* caps, TuningControl* tuning, const std::string& prefix, int quality,
                    const std::string& ambientName);
    GrassController(Scene* scene, const D3DCAPS9* caps);
    ~GrassController();
    GrassController(const GrassController&) = delete;
    GrassController& operator=(const GrassController&) = delete;

    void CreateAreas(int quality);
    void CreateGenerationValues(const std::string& pairKey);
    void ReadGenerationSettings(GeomObject* surface, GeomObject* sample, int sampleNumber, const std::string& mapName,
                                int quality);
    GrassArea* AddArea(const GrassGenerationParams& params);
    WalkSurface* GetSurface(GeomObject* surface, int cellsX, int cellsY);
    void InterpolateGenerationValues();
    void Regenerate(int quality);
    void BindSettings();

    void SetFog(const GrassFogParams& fog);
    void SetSecondFog(const GrassFogParams& fog) { m_SecondFog = fog; }
    const GrassFogParams& GetFog() const { return m_Fog; }
    const GrassFogParams& GetSecondFog() const { return m_SecondFog; }

    void SetUseFrustumCulling(bool on);
    void SetUseProjectionShadows(bool on);
    void SetUseDoublePassRendering(bool on);
    void SetUseSoftGrass(bool on);
    void SetWaveDistortX(const D3DXVECTOR4& v);
    void SetWaveDistortY(const D3DXVECTOR4& v);
    void SetWaveDistortZ(const D3DXVECTOR4& v);

    void Render();
    void DebugRender();
    void SortTriangles(const D3DXVECTOR3& point, bool descending);

    int GetAreaCount() const { return static_cast<int>(m_Areas.size()); }
    GrassArea* GetArea(int index) const;
    GrassArea* FindArea(const std::string& surfaceName) const;
    const D3DCAPS9* GetDeviceCaps() const { return m_pCaps; }
    GrassShaders& GetShaders() { return m_Shaders; }
    Scene* GetScene() const { return m_pScene; }
    int GetQuality() const { return m_nQuality; }
    const std::vector<GeomObject*>& GetSurfaces() const { return m_Surfaces; }
    const std::vector<GeomObject*>& GetSamples() const { return m_Samples; }

private:
    struct CachedSurface {
        std::unique_ptr<WalkSurface> surface;
        int cellsX, cellsY;
    };
    template <class F>
    void ForEachArea(F f)
    {
        for (auto& area : m_Areas)
            f(*area);
    }
    float Ensure(const std::string& name, float value);
    std::string PairKey(size_t surface, size_t sample) const;
    bool PairEnabled(size_t surface, size_t sample);
    void DiscoverSurfaces();
    void DiscoverSamples();

    TuningControl* m_pTuning = nullptr;
    int m_nQuality = 0;
    std::string m_Prefix;
    std::string m_AmbientName;
    Scene* m_pScene;
    GrassFogParams m_Fog;
    GrassFogParams m_SecondFog;
    const D3DCAPS9* m_pCaps;
    std::vector<std::unique_ptr<GrassArea>> m_Areas;
    GrassShaders m_Shaders{this};
    std::map<GeomObject*, CachedSurface> m_SurfaceCache;
    std::vector<GeomObject*> m_Surfaces;
    std::vector<GeomObject*> m_Samples;
};
