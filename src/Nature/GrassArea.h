// One field of generated grass: copies of one sample tuft scattered over a
// surface object's walk grid where a grey placement picture allows it, sized
// by the picture, grouped into rectangular sub-areas for culling, written
// once into pooled vertex and index buffers, and drawn each frame with the
// grass vertex shaders (or the fixed pipeline when none builds). The
// controller, the scene, the surface and sample objects and the walk surface
// are borrowed; the area owns its sub-areas and, while generating, the map.
// Generation draws from the C runtime generator and never seeds it.
// Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/BufferManager.h"
#include "Utils/Timer.h"

class CRenderStateManager;
class GeomObject;
class GrassArea;
class GrassController;
class Material;
class Scene;
class WalkSurface;

// The fog record every area copies from its controller when it renders.
struct GrassFogParams {
    D3DCOLOR color = 0;
    // Zero is D3DFOG_NONE, so a default record means no fog. In Direct3D the exponential modes use
    // density, while the linear mode uses start and end.
    int32_t mode = 0;  // D3DFOGMODE
    int32_t reserved = 0;
    float density = 0;
    float start = 0;
    float end = 0;
};

// The wave block of the grass and leaves shaders: distortion x, y, z,
// direction x, y, speed, lighting wave scale and lighting scale-bias.
struct WaveConstants {
    // The enumerators are indices into v, and Count comes out as 8 from its place at the end.
    // Inserting or reordering a name moves values within the block the shaders read, so the
    // shaders must change with it.
    enum { DistortX, DistortY, DistortZ, DirX, DirY, Speed, LightingWaveScale, LightingScaleBias, Count };
    D3DXVECTOR4 v[Count];
    // The default constructor of D3DXVECTOR4 leaves its components unset, so the block is zeroed
    // here.
    WaveConstants() { Clear(); }
    void Clear()
    {
        for (D3DXVECTOR4& x : v)
            x = D3DXVECTOR4(0, 0, 0, 0);
    }
};

// Carries the inputs of one generation together with the state of its placement map. Pixels of a
// Direct3D 9 texture can be read only while it is locked, so sampling belongs between
// LockHeightMap and UnlockHeightMap.
class GrassGenerationParams {
public:
    GrassGenerationParams() = default;
    // Corrects the values as the controller does and loads the map at once.
    GrassGenerationParams(GeomObject* sample, GeomObject* surface, WalkSurface* walkSurface, int heightCells,
                          int widthCells, float grassPerCell, int heightSubAreas, int widthSubAreas, int minHeight,
                          float totalScale, float maxScaleDelta, const std::string& mapName);
    ~GrassGenerationParams();
    // A copy holds its own reference to the map, unlocked.
    GrassGenerationParams(const GrassGenerationParams& other);
    // Needed because mapTexture is a counted COM pointer: memberwise assignment would duplicate
    // the pointer without adding a reference, and the old map's reference would be lost.
    GrassGenerationParams& operator=(const GrassGenerationParams& other);

    bool Validate();
    bool LoadHeightMap();
    bool LockHeightMap();
    bool UnlockHeightMap();
    float SampleHeightMap(float u, float v) const;
    void ReleaseHeightMap();

    GeomObject* sample = nullptr;
    GeomObject* surface = nullptr;
    WalkSurface* walkSurface = nullptr;
    int32_t heightCells = 0;
    int32_t widthCells = 0;
    // A float, unlike the cell counts, so a density may have a fractional part.
    float grassPerCell = 0;
    int32_t heightSubAreas = 0;
    int32_t widthSubAreas = 0;
    int32_t minHeight = 0;
    // A factor, not a percentage: the controller multiplies its setting by 0.01, so 100 arrives
    // here as 1.0 and a maxScaleDelta setting of 20 as 0.2.
    float totalScale = 0;
    float maxScaleDelta = 0;
    std::string mapName;
    IDirect3DTexture9* mapTexture = nullptr;
    bool locked = false;
    // Meaningful only while the map is locked. Rows must be stepped by its Pitch, which can be
    // larger than the width times the pixel size.
    D3DLOCKED_RECT lockedRect{};
    D3DSURFACE_DESC levelDesc{};
    IDirect3DSurface9* levelSurface = nullptr;

private:
    void CopyValues(const GrassGenerationParams& other);
};

struct GrassInstance {
    float x, y, z, size;
};

// One culling rectangle of an area. It is given only x and y limits, as z is the height axis, and
// it keeps its own visibility flag and camera distance so that parts of a field can be treated
// separately.
class GrassSubArea {
public:
    GrassSubArea(GrassArea* owner, float minX, float minY, float maxX, float maxY);
    void AddInstance(float size, const D3DXVECTOR3& position);
    bool Contains(float x, float y) const;
    void UpdateBounds();

    // This is a separate counter, not the size of the vector. ClearInstances empties the vector
    // but leaves the counter alone, so the number of tufts remains known after their positions are
    // dropped.
    int32_t GetInstanceCount() const { return m_nInstances; }
    const GrassInstance* GetInstance(int index) const;
    bool IsVisible() const { return m_bVisible; }
    void SetVisible(bool visible) { m_bVisible = visible; }
    float GetCameraDistance() const { return m_fCameraDistance; }
    void SetCameraDistance(float distance) { m_fCameraDistance = distance; }
    const std::vector<GrassInstance>& GetInstances() const { return m_Instances; }
    void ClearInstances() { m_Instances.clear(); }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_Corners; }
    D3DXVECTOR3 GetMin() const { return {m_fMinX, m_fMinY, m_fMinZ}; }
    D3DXVECTOR3 GetMax() const { return {m_fMaxX, m_fMaxY, m_fMaxZ}; }

private:
    // A plain back pointer: the area owns its sub-areas through unique_ptr, so the owner outlives
    // them.
    GrassArea* m_pOwner;
    int32_t m_nInstances = 0;
    std::vector<GrassInstance> m_Instances;
    float m_fMinX, m_fMinY, m_fMinZ;
    float m_fMaxX, m_fMaxY, m_fMaxZ;
    std::vector<D3DXVECTOR3> m_Corners;
    bool m_bVisible = true;
    float m_fCameraDistance = 0;
};

// The instance vertex format: position, then u, v and the instance size.
constexpr DWORD kGrassInstanceFvf = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
// Must match kGrassInstanceFvf: three position floats take 12 bytes and the three-float texture
// coordinate takes another 12, which gives 24.
constexpr uint32_t kGrassVertexSize = 24;

// Generate has to succeed before the area is of use; the controller discards an area whose
// generation fails. Each frame the controller calls UpdateCameraDistance on its areas first, sorts
// them by the result, and then calls Render.
class GrassArea {
public:
    GrassArea(GrassController* controller, Scene* scene, const D3DCAPS9* caps);
    ~GrassArea();
    // Sub-areas point back to their area by address, so an area must stay where it was built.
    // Deleting the copy operations also suppresses the implicit moves, which is why the controller
    // holds areas through unique_ptr.
    GrassArea(const GrassArea&) = delete;
    GrassArea& operator=(const GrassArea&) = delete;

    // Generation; the area keeps its own reference to the parameters' map
    // until generation ends.
    bool Generate(const GrassGenerationParams& params);
    bool Recreate(const GrassGenerationParams& params);
    bool CanGrowAt(const D3DXVECTOR3& position, float* value);
    GrassSubArea* FindSubArea(float x, float y) const;
    void SortTriangles(const D3DXVECTOR3& point, bool descending);

    // Rendering.
    void UpdateCameraDistance(const D3DXVECTOR3& camera);
    void Render();
    void DebugDraw();
    void SetShaderConstants();
    void SetShadowShaderConstants(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration);

    // This setter and those below only store a value; none of them rebuilds instances or buffers.
    void SetUseFrustumCulling(bool on) { m_bFrustumCulling = on; }
    void SetUseProjectionShadows(bool on) { m_bProjectionShadows = on; }
    void SetUseDoublePassRendering(bool on) { m_bDoublePass = on; }
    void SetUseSoftGrass(bool on) { m_bSoftGrass = on; }
    void SetMaxDrawDistance(float distance) { m_fMaxDrawDistance = distance; }
    // Stores the bare pointer without adding a reference, so the caller must keep the texture
    // alive for as long as it is set here.
    void SetShadowTexture(IDirect3DTexture9* texture) { m_pShadowTexture = texture; }
    void SetShadowMatrix(const D3DXMATRIX& matrix) { m_ShadowMatrix = matrix; }
    void SetWaveDistortX(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::DistortX] = v; }
    void SetWaveDistortY(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::DistortY] = v; }
    void SetWaveDistortZ(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::DistortZ] = v; }
    void SetWaveDirX(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::DirX] = v; }
    void SetWaveDirY(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::DirY] = v; }
    void SetWaveSpeed(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::Speed] = v; }
    void SetLightingWaveScale(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::LightingWaveScale] = v; }
    void SetLightingScaleBias(const D3DXVECTOR4& v) { m_Wave.v[WaveConstants::LightingScaleBias] = v; }
    void SetAmbient(const D3DXVECTOR4& v) { m_Ambient = v; }

    bool IsGenerated() const { return m_bGenerated; }
    bool IsVisible() const { return m_bVisible; }
    float GetCameraDistance() const { return m_fCameraDistance; }
    int32_t GetRenderedSubAreaCount() const { return m_nSubAreasDrawn; }
    std::string GetSurfaceName() const;
    const GrassGenerationParams& GetParams() const { return m_Params; }
    WalkSurface* GetWalkSurface() const { return m_pWalkSurface; }
    const WaveConstants& GetWaveConstants() const { return m_Wave; }
    const D3DXVECTOR4& GetAmbient() const { return m_Ambient; }
    float GetMaxDrawDistance() const { return m_fMaxDrawDistance; }
    bool IsUsingFrustumCulling() const { return m_bFrustumCulling; }
    bool IsUsingProjectionShadows() const { return m_bProjectionShadows; }
    bool IsUsingDoublePassRendering() const { return m_bDoublePass; }
    bool IsUsingSoftGrass() const { return m_bSoftGrass; }
    size_t GetSubAreaCount() const { return m_SubAreas.size(); }
    // The index must be below GetSubAreaCount(). The area keeps ownership of the returned object.
    GrassSubArea* GetSubArea(size_t index) const { return m_SubAreas[index].get(); }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_Corners; }
    int32_t GetVerticesPerInstance() const { return m_nVerticesPerInstance; }
    int32_t GetPrimitivesPerInstance() const { return m_nPrimitivesPerInstance; }
    int32_t GetIndicesPerInstance() const { return m_nIndicesPerInstance; }
    int32_t GetTotalVertices() const { return m_nTotalVertices; }
    int32_t GetTotalPrimitives() const { return m_nTotalPrimitives; }
    uint32_t GetBufferIndexSize() const { return m_nBufferIndexSize; }
    D3DFORMAT GetIndexFormat() const { return m_IndexFormat; }
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_pVertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pIndexBuffer; }
    GeomObject* GetSampleObject() const { return m_Params.sample; }

private:
    // Lets a sub-area reach the private data of its area through m_pOwner.
    friend class GrassSubArea;
    bool Prepare();
    void ComputeBounds();
    bool GenerateInstances();
    void WriteInstance(float size, const D3DXVECTOR3& position, int k);
    void CreateBuffers();
    void ReleaseGenerationData();
    float SampleHalfWidth() const;
    float SampleHeight() const;
    bool BoxVisible(const std::vector<D3DXVECTOR3>& corners) const;
    void DrawSubAreas();
    void RenderFixedFunction();
    void ApplyCommonStates();
    void SetMaterialColours();

    GrassController* m_pController;
    WalkSurface* m_pWalkSurface = nullptr;
    CRenderStateManager* m_pStates;
    IDirect3DDevice9* m_pDevice;
    const D3DCAPS9* m_pCaps;
    // A copy, so the surface name and the sample object can still be asked for after the caller's
    // parameters are gone.
    GrassGenerationParams m_Params;
    WaveConstants m_Wave;
    Scene* m_pScene;
    std::vector<BYTE> m_TemplateVertices;
    std::vector<BYTE> m_InstanceVertices;
    std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
    std::vector<BYTE> m_TemplateIndices;
    std::vector<BYTE> m_InstanceIndices;
    std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
    // Must agree with m_nBufferIndexSize: 2 bytes for D3DFMT_INDEX16, 4 for D3DFMT_INDEX32.
    // Sixteen-bit indices reach at most 65,536 vertices, so with 100 vertices per tuft 655 tufts
    // (65,500) fit and 656 (65,600) do not.
    D3DFORMAT m_IndexFormat = D3DFMT_INDEX16;
    int32_t m_nPrimitivesPerInstance = 0, m_nTotalPrimitives = 0;
    int32_t m_nVerticesPerInstance = 0, m_nTotalVertices = 0;
    int32_t m_nVertexBytesPerInstance = 0, m_nTotalVertexBytes = 0;
    // The two widths are kept apart because the sample's indices and those of the combined buffer
    // may differ in size, so bytes cannot simply be copied from one to the other.
    uint32_t m_nTemplateIndexSize = 2, m_nBufferIndexSize = 2;
    int32_t m_nIndicesPerInstance = 0, m_nTemplateIndexBytes = 0, m_nTotalIndexBytes = 0;
    Material* m_pSampleMaterial = nullptr;
    Material* m_pSurfaceMaterial = nullptr;
    bool m_bGenerated = false;

    D3DXVECTOR3 m_SurfacePosition{0, 0, 0};
    float m_fCameraDistance = 0;
    D3DXVECTOR3 m_CameraPosition{0, 0, 0};
    bool m_bProjectionShadows = false;
    bool m_bDoublePass = false;
    GrassFogParams m_Fog, m_SecondFog;
    CLocalTimer m_Timer;
    float m_fTime = 0;
    bool m_bFrustumCulling = false;
    bool m_bVisible = true;
    std::vector<D3DXVECTOR3> m_Corners;
    // Held by pointer so that a GrassSubArea* handed out by GetSubArea stays valid when the vector
    // reallocates.
    std::vector<std::unique_ptr<GrassSubArea>> m_SubAreas;
    int32_t m_nSubAreasDrawn = 0;
    bool m_bSoftGrass = false;
    // The largest finite float, so there is in effect no distance limit until SetMaxDrawDistance
    // is called.
    float m_fMaxDrawDistance = 3.402823466e+38f;
    IDirect3DTexture9* m_pShadowTexture = nullptr;
    D3DXMATRIX m_ShadowMatrix;
    D3DXVECTOR4 m_Ambient{0.25f, 0.25f, 0.25f, 1.0f};
};
