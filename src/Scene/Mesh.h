// One drawable piece of a geometry node: a vertex format, a triangle list of
// 16-bit indices, pooled device buffers with CPU copies of both, bounds, a
// smoothed-normal copy, and the tangent-frame stream for bump techniques.
// Built from a scene-pack mesh record; the record is checked first and a bad
// one is refused (CheckRecord) rather than read past. Held through the
// intrusive count; the owner node is borrowed. The material is borrowed
// from the scene, except a default material made for a name the scene does
// not have: that one is shared by the mesh and its copies and goes with the
// last of them. Built without a scene, a mesh has no material and draws one
// pass with its own vertex format. Main thread only.
#pragma once
#include "Graphics/BufferManager.h"
#include "Graphics/RefCounter.h"
#include "Scene/CollisionNode.h"

#include <d3dx9math.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class Mesh;
}
class GeomObject;
class Material;
class Scene;
class Technique;
class COcclusionCuller;
class EffectVariable;
class Object;
struct OccluderRecord;

// Position and normal of one vertex: the key data of a vertex animation.
struct MeshVertexKey {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
};
static_assert(sizeof(MeshVertexKey) == 24, "24-byte vertex keys");

// Blend weights and bone indices split off skinned vertices; 255 = no bone.
struct BlendRecord {
    float weights[3];
    uint8_t bones[4];
};
static_assert(sizeof(BlendRecord) == 16, "16-byte blend records");

// Vertex position quantised to 1/10000: vertices with equal keys share one
// smoothed normal.
struct SmoothingKey {
    int32_t x, y, z;
    int32_t scale;
    explicit SmoothingKey(const D3DXVECTOR3& p);
    bool operator<(const SmoothingKey& o) const;
    bool operator==(const SmoothingKey& o) const { return x == o.x && y == o.y && z == o.z; }
    D3DXVECTOR3 ToPoint() const;
};

// Key data of a vertex animation: position and normal of every vertex.
class SoftwareMesh : public RefCounter {
public:
    explicit SoftwareMesh(const ScenePack::Mesh& record);
    const MeshVertexKey* GetKeys() const { return m_Keys.data(); }
    uint32_t GetVertexCount() const { return static_cast<uint32_t>(m_Keys.size()); }

private:
    std::vector<MeshVertexKey> m_Keys;
};

// Length of the debug normals and tangent frames ("Debug.VectorsLength").
extern float g_debugVectorsLength;

// Sorts a triangle list (three 16-bit indices each) in place by the mean
// distance of its corners, placed by matrix, from point; far first or near
// first. Positions are the first 12 bytes of every stride.
void SortTrianglesByDistance(const D3DXVECTOR3& point, const D3DXMATRIX& matrix, bool farFirst, const BYTE* positions,
                             uint32_t vertexCount, uint32_t stride, uint16_t* triangles, uint32_t triangleCount);

class Mesh : public RefCounter {
public:
    struct Bone {
        std::string name;
        uint8_t index;
    };
    // One ray query as one record.
    struct RayQuery {
        D3DXVECTOR3 origin;
        D3DXVECTOR3 direction;
        D3DXMATRIX world;
    };

    // Why a record cannot be built, or null when it can.
    static const char* CheckRecord(const ScenePack::Mesh& record);

    // The record must have passed CheckRecord.
    Mesh(const ScenePack::Mesh& record, Scene* scene, GeomObject* owner, uint32_t meshIndex, bool allowOptimize);
    // Shares buffers and CPU data with the source (see Clone for a mesh with
    // a vertex buffer of its own).
    Mesh(const Mesh& other);
    ~Mesh() override;
    Mesh& operator=(const Mesh&) = delete;

    static void SetOptimizeMeshes(bool optimize) { s_bOptimizeMeshes = optimize; }
    static void SetUseTangentCache(bool use) { s_bUseTangentCache = use; }

    // Draws every pass of the material (one pass without a material, none
    // when the material has no usable technique).
    void Render(IDirect3DDevice9* device);
    // Frustum test of the bounding box against the current camera's planes;
    // the answer is kept while the planes and the world matrix of the state
    // cache stay bit-identical. With update false, the last answer.
    bool IsVisible(bool update = true);
    // The same test against given planes, without the cache: under the
    // owner's world matrix, or under the given one.
    bool IsInFrustum(const D3DXPLANE* planes) const;
    bool IsInFrustum(const D3DXPLANE* planes, const D3DXMATRIX& world) const;
    // Hidden behind one of the active occluders, under the world transform
    // of the state cache or under the given one.
    bool IsOccluded();
    bool IsOccluded(const D3DXMATRIX& world);
    // Writes the effect and technique of the material into
    // folder\MeshInfo.txt (the pass dump's companion).
    void WriteMeshInfo(const std::string& folder) const;

    // Transparency follows the material's DiffuseAlpha and Alpha maps.
    void SetMaterial(Material* material);
    // The material's DiffuseAlpha or Alpha map holds textures.
    static bool MaterialCarriesAlpha(Material* material);
    Material* GetMaterial() const { return m_pMaterial; }
    const std::string& GetMaterialName() const { return m_MaterialName; }
    // True when the material is one the build made for a name the scene
    // does not have.
    bool HasDefaultMaterial() const { return m_pDefaultMaterial && m_pDefaultMaterial.get() == m_pMaterial; }
    bool GetReservedFlag() const { return m_bReserved; }
    // The technique seen at the last draw and whether it is "OmniPass".
    Technique* GetCachedTechnique() const { return m_pCachedTechnique; }
    bool IsOmniPass() const { return m_bOmniPass; }
    bool GetHardwareSkinning() const { return m_bHardwareSkinning; }
    bool IsSmoothedInBuffer() const { return m_bSmoothedInBuffer; }

    void SelectNormalSource(bool flag);
    void ComputeSmoothedNormals();
    void SetSmoothNormals(bool smooth);
    bool GetSmoothNormals() const { return m_bSmoothNormals; }
    void ComputeMinCorner(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const;
    void ComputeMaxCorner(D3DXVECTOR3* out, const D3DXMATRIX& matrix) const;

    Mesh* Clone();
    void SetVertexBufferUsage(DWORD usage);
    // Writes the blend of two key sets into the vertex buffer, over the
    // vertices all three have. The same blend again, with the buffer not
    // written since, is passed over.
    void BlendVertexKeys(float t, const MeshVertexKey* keyA, uint32_t countA, const MeshVertexKey* keyB,
                         uint32_t countB);
    // For key sets about to be freed: their addresses may come back.
    void ForgetBlend() { m_BlendMemo = BlendMemo(); }

    // The CPU skinning's vertex form: the buffer, its format and its CPU
    // copy replace the mesh's own.
    void ReplaceVertexFormat(const std::shared_ptr<CManagedVertexBuffer>& buffer, DWORD fvf,
                             std::vector<BYTE> vertexData);

    // Ray picking: through the collision tree when it was built (the first
    // hit in near-first order; the triangle is not reported), else over
    // every triangle in world space (the nearest hit and its triangle). The
    // ray is a whole line.
    bool IntersectRay(D3DXVECTOR3* hit, uint32_t* triangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                      const D3DXMATRIX& world) const;
    bool IntersectRay(D3DXVECTOR3* hit, uint32_t* triangle, const RayQuery& query) const;
    void BuildCollisionTree();
    const CollisionNode& GetCollisionTree() const { return m_CollisionTree; }
    const std::vector<D3DXVECTOR3>& GetCollisionPositions() const { return m_CollisionPositions; }

    // Copies of the CPU data: the vertices as they are (targetFvf 0 or the
    // mesh's own) or converted to another format (position, and normal,
    // colour and up to three texture sets where both formats have them;
    // the rest zero). Nothing is written past byteLength.
    void CopyVertices(void* out, uint32_t byteLength, DWORD targetFvf) const;
    HRESULT CopyToVertexBuffer(IDirect3DVertexBuffer9* buffer) const;
    HRESULT CopyToIndexBuffer(IDirect3DIndexBuffer9* buffer) const;
    void CopyIndices(void* out, uint32_t maxBytes) const;
    // Reorders the drawn index list by distance from point.
    void SortTriangles(const D3DXVECTOR3& point, const D3DXMATRIX& matrix, bool farFirst);
    // Debug drawing: the mesh in wireframe, and a line per vertex along its
    // normal (red), tangent (green) and binormal (blue).
    void RenderDebugVectors(IDirect3DDevice9* device);
    // An oriented box per bone over the local positions of its children.
    void DrawBoneBoxes();

    // Skinning on the device: a "BoneInfo" stream (three weights, four bone
    // bytes) next to the mesh's own streams and, at every pass, three rows
    // per bone written into the technique variable "BoneMatrices". Bones are
    // looked up in the mesh's scene at the first draw after a change; a bone
    // the scene lacks moves nothing (its rows are the identity).
    void SetEnableHardwareSkinning(bool enable);
    void BuildBoneInfoBuffer();
    // Binds the stream and writes the rows; returns the next free stream
    // (the given one when the technique has no "BoneMatrices").
    UINT ApplyHardwareSkinning(IDirect3DDevice9* device, UINT stream);
    void ResolveBones();
    void AppendBoneNameSuffix(const std::string& suffix);
    // Whether skinning on the CPU is off for this mesh. Switching it off
    // writes the vertices as built back into the vertex buffer, so the mesh
    // draws its bind pose under its node's own world matrix, culled by its
    // bounds again; switching it on leaves the buffer to the skinning.
    void SetSkinningOff(bool off);
    bool IsSkinningOff() const { return m_bSkinningOff; }
    void RenameBone(const std::string& oldName, const std::string& newName);
    const std::shared_ptr<CManagedVertexBuffer>& GetBoneInfoBuffer() const { return m_pBoneInfoBuffer; }
    const std::vector<D3DXVECTOR4>& GetBonePalette() const { return m_BonePalette; }
    const std::vector<Object*>& GetBoneObjects() const { return m_BoneObjects; }
    const std::vector<D3DXMATRIX>& GetBoneOffsets() const { return m_BoneOffsets; }
    bool AreBonesResolved() const { return m_bBonesResolved; }

    // Tangent frames.
    void EnsureTangentFrame(bool materialNeedsTangents);
    void GenerateTangentFrame();
    void BuildTangentFrame(bool useSmoothed, bool fromCache);
    bool LoadTangentCache(bool smoothed);
    void SaveTangentCache(bool smoothed);
    bool WriteRemapFile(const std::string& path) const;
    bool ReadRemapFile(const std::string& name);
    // The cache file stem of this mesh, or empty when the owner's name cannot
    // be part of a file name (separators, "..").
    std::string TangentCacheStem() const;
    // Whether a node name can become part of one file or folder name.
    static bool CanNameFile(const std::string& name);
    // Texture-coordinate set the tangent generator reads (the Bump map's).
    void SetBumpTexCoordIndex(uint32_t index) { m_nBumpTexCoordIndex = index; }

    // While planes are given (world space, inside positive), a large mesh
    // draws only the runs of its triangle list that reach in front of every
    // one of them, in their order: a run wholly behind one of the clip
    // volume's planes gives no pixel. Null: every triangle. The caller keeps
    // the planes alive and unchanged while they are set.
    static void SetDrawCullPlanes(const std::vector<D3DXPLANE>* planes)
    {
        s_pDrawCullPlanes = planes;
        ++s_nDrawCullSerial;
    }
    // With cull planes set, volumes (each a list of planes) narrow them
    // further: a run wholly outside every volume is left out too. Null or
    // empty: no narrowing.
    static void SetDrawCullVolumes(const std::vector<std::vector<D3DXPLANE>>* volumes)
    {
        s_pDrawCullVolumes = volumes;
        ++s_nDrawCullSerial;
    }
    static uint32_t GetDrawnTriangleCount() { return s_nDrawnTriangles; }
    static void ResetDrawnTriangleCount() { s_nDrawnTriangles = 0; }
    static void AddDrawnTriangles(uint32_t n) { s_nDrawnTriangles += n; }
    static uint32_t GetDrawCallCount() { return s_nDrawCalls; }
    static void ResetDrawCallCount() { s_nDrawCalls = 0; }
    static bool CompareByVertexBuffer(Mesh* a, Mesh* b);

    uint16_t GetVertexCount() const { return static_cast<uint16_t>(m_nVertexCount); }
    uint32_t GetFullVertexCount() const { return m_nVertexCount; }
    uint32_t GetFaceCount() const { return m_nFaceCount; }
    uint32_t GetIndexCount() const { return m_nFaceCount * 3; }
    uint16_t GetIndex(uint32_t i) const { return (*m_pIndexData)[i]; }
    DWORD GetFvf() const { return m_dwFvf; }
    uint32_t GetStride() const { return m_nStride; }
    uint32_t GetBoneCount() const { return static_cast<uint32_t>(m_Bones.size()); }
    const std::string& GetBone(uint32_t i) const { return m_Bones[i].name; }
    uint8_t GetBoneIndex(uint32_t i) const { return m_Bones[i].index; }
    bool IsTransparent() const { return m_bTransparent; }
    void SetTransparent(bool transparent) { m_bTransparent = transparent; }
    DWORD GetCullModeOverride() const { return m_dwCullModeOverride; }
    void SetCullModeOverride(DWORD mode) { m_dwCullModeOverride = mode; }
    bool GetCullByBounds() const { return m_bCullByBounds; }
    void SetCullByBounds(bool cull) { m_bCullByBounds = cull; }
    void SetUseMaterial(bool use) { m_bUseMaterial = use; }
    void SetUseEffect(bool use) { m_bUseFvf = !use; }
    bool GetUseEffect() const { return !m_bUseFvf; }
    void SetDumpPasses(bool dump) { m_bDumpPasses = dump; }
    void SetOwner(GeomObject* owner, uint32_t meshIndex);
    GeomObject* GetOwner() const { return m_pOwner; }
    uint32_t GetMeshIndex() const { return m_nMeshIndex; }
    void SetOcclusionCuller(COcclusionCuller* culler) { m_pOcclusionCuller = culler; }
    DWORD GetVertexBufferUsage() const { return m_pVertexBuffer ? m_pVertexBuffer->GetUsage() : 0; }
    IDirect3DVertexBuffer9* GetDeviceVertexBuffer();
    void ReleaseBuffers();

    // What a draw reads: the buffers' CPU copies, positions as plain XYZ at
    // the start of each vertex, three indices per triangle. False when the
    // mesh has no such copies or the draw would read past them.
    struct DrawnGeometry {
        const BYTE* vertices = nullptr;
        uint32_t stride = 0;
        size_t vertexCount = 0;
        const uint16_t* indices = nullptr;
        uint32_t faces = 0;
    };
    bool GetDrawnGeometry(DrawnGeometry& out) const;

    const std::vector<BYTE>& GetVertexData() const { return *m_pVertexData; }
    const std::vector<BYTE>& GetSmoothedVertexData() const { return m_SmoothedVertexData; }
    const std::vector<uint16_t>& GetIndexData() const { return *m_pIndexData; }
    const std::vector<BlendRecord>& GetBlendData() const { return m_BlendData; }
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_pVertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pIndexBuffer; }
    const std::shared_ptr<CManagedVertexBuffer>& GetTangentStream() const { return m_pTangentStream; }
    const std::shared_ptr<CManagedVertexBuffer>& GetSmoothedTangentStream() const { return m_pSmoothedTangentStream; }
    const std::vector<uint32_t>& GetTangentRemap() const { return m_TangentRemap; }
    const std::vector<uint32_t>& GetTangentIndices() const { return m_TangentIndices; }
    bool HasTangentGenerationFailed() const { return m_bTangentGenerationFailed; }
    const D3DXVECTOR3& GetBoundsMin() const { return m_BoundsMin; }
    const D3DXVECTOR3& GetBoundsMax() const { return m_BoundsMax; }
    const std::vector<D3DXVECTOR3>& GetBoxCorners() const { return m_BoxCorners; }
    // The box corners under world, kept for the world they were transformed
    // with: the frustum and occluder tests of every pass of a still mesh, and
    // the passes' reach tests, share them.
    const D3DXVECTOR3* WorldBoxCorners(const D3DXMATRIX& world);
    bool IsOccludedResult() const { return m_bOccluded; }

    // The buffer names: "<owner>_mesh%02u" and the clone form.
    std::string BufferName(bool clone = false) const;

private:
    void Build(const ScenePack::Mesh& record, bool allowOptimize);
    void BindMaterialFromScene();
    void BindTangentStream(IDirect3DDevice9* device);
    void DumpPass(unsigned pass);
    void OptimizeAndCreateBuffers(bool optimize);
    DWORD DefaultVertexUsage() const;
    std::shared_ptr<CManagedVertexBuffer> NewVertexBuffer(UINT bytes, DWORD fvf, DWORD usage, bool clone = false);
    void FillMenderVertices(bool useSmoothed, std::vector<float>& out) const;
    void RemapVertexBytes(std::vector<BYTE>& bytes, const std::vector<uint32_t>& remap) const;
    bool RebuildVertexBuffer(bool useSmoothed, size_t newCount, const std::vector<uint32_t>& remap);
    bool RebuildIndexBuffer(const std::vector<uint32_t>& indices);
    bool BuildTangentStream(bool useSmoothed, const std::vector<float>& vertices);
    const std::string& OwnerName() const;

    // What a draw reads, together ahead of the build data: the culling
    // answers and the box corners they are kept for, the buffers, counts
    // and flags of the pass loop.
    Material* m_pMaterial = nullptr;
    Technique* m_pCachedTechnique = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
    std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
    GeomObject* m_pOwner = nullptr;
    COcclusionCuller* m_pOcclusionCuller = nullptr;
    uint32_t m_nVertexCount = 0;
    uint32_t m_nFaceCount = 0;
    uint32_t m_nStride = 0;
    DWORD m_dwFvf = 0;
    DWORD m_dwCullModeOverride = 0;
    bool m_bUseMaterial = true;
    bool m_bUseFvf = true;
    bool m_bCullByBounds = true;
    bool m_bOmniPass = false;
    bool m_bSmoothNormals = false;
    bool m_bSmoothedInBuffer = false;
    bool m_bHardwareSkinning = false;
    bool m_bDumpPasses = false;
    bool m_bVisible = true;
    bool m_bOccluded = false;
    bool m_bWorldCornersValid = false;
    D3DXPLANE m_CachedPlanes[6] = {};
    D3DXMATRIX m_CachedWorld{};
    D3DXVECTOR3 m_WorldCorners[8];
    D3DXMATRIX m_WorldCornersMatrix;

    float m_Factors[4] = {1, 1, 1, 1};
    std::shared_ptr<std::vector<BYTE>> m_pVertexData;
    std::vector<BYTE> m_SmoothedVertexData;
    std::map<uint32_t, uint32_t> m_IndexTranslation;
    bool m_bSmoothedReady = false;
    std::shared_ptr<std::vector<uint16_t>> m_pIndexData;
    std::shared_ptr<Material> m_pDefaultMaterial;  // made by the build; shared with copies
    std::string m_MaterialName;
    std::vector<BlendRecord> m_BlendData;
    bool m_bTransparent = false;
    // What the last BlendVertexKeys wrote, and the buffer's write count after it.
    struct BlendMemo {
        const MeshVertexKey* keyA = nullptr;
        const MeshVertexKey* keyB = nullptr;
        uint32_t countA = 0, countB = 0;
        float t = 0;
        std::weak_ptr<CManagedVertexBuffer> buffer;  // weak: a new buffer never passes for it
        uint64_t writes = 0;
    };
    BlendMemo m_BlendMemo;
    bool m_bReserved = false;
    D3DXVECTOR3 m_BoundsMin{0, 0, 0};
    D3DXVECTOR3 m_BoundsMax{0, 0, 0};
    std::vector<D3DXVECTOR3> m_BoxCorners;
    std::vector<Bone> m_Bones;
    uint32_t m_nMeshIndex = 0;
    bool m_bTangentGenerationFailed = false;
    std::shared_ptr<CManagedVertexBuffer> m_pTangentStream;
    std::shared_ptr<CManagedVertexBuffer> m_pSmoothedTangentStream;
    std::vector<uint32_t> m_TangentRemap;
    std::vector<uint32_t> m_TangentIndices;
    bool m_bVertexBufferUsageSet = false;
    DWORD m_dwVertexBufferUsage = 0;
    Scene* m_pScene = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_pBoneInfoBuffer;
    std::vector<D3DXMATRIX> m_BoneOffsets;
    std::vector<Object*> m_BoneObjects;
    std::vector<D3DXVECTOR4> m_BonePalette;
    Material* m_pBoneMaterial = nullptr;
    std::weak_ptr<EffectVariable> m_BoneMatricesVariable;
    bool m_bBonesResolved = false;
    bool m_bSkinningOff = true;
    std::vector<D3DXVECTOR3> m_CollisionPositions;
    CollisionNode m_CollisionTree;
    uint32_t m_nBumpTexCoordIndex = 0;

    // Consecutive triangles of the drawn index list and their vertices'
    // box in the mesh's own space, made again when a buffer was written.
    struct TriangleRun {
        uint32_t first, count;
        D3DXVECTOR3 lo, hi;
    };
    bool UpdateTriangleRuns();
    // The spans of triangles to draw under the cull planes (first, count);
    // false when the mesh draws whole.
    bool VisibleTriangleSpans(std::vector<std::pair<uint32_t, uint32_t>>& spans);
    std::vector<TriangleRun> m_TriangleRuns;
    uint64_t m_RunsKey[4] = {};
    // The runs' boxes in world space for the world they were made with, and
    // the last spans with the cull set and clip plane they were made under:
    // every pass of a draw, and the next frame of a still mesh, asks again.
    struct RunCorners {
        D3DXVECTOR3 corner[8];
        float extent;
    };
    std::vector<RunCorners> m_RunCorners;
    D3DXMATRIX m_RunCornersWorld;
    std::vector<std::pair<uint32_t, uint32_t>> m_CachedSpans;
    bool m_bCachedSpans = false;
    uint64_t m_nCachedSpansSerial = 0;
    bool m_bCachedSpansClip = false;
    D3DXPLANE m_CachedSpansClip;

    static const std::vector<D3DXPLANE>* s_pDrawCullPlanes;
    static const std::vector<std::vector<D3DXPLANE>>* s_pDrawCullVolumes;
    // Moves with every change of the cull planes or volumes.
    static uint64_t s_nDrawCullSerial;
    static bool s_bOptimizeMeshes;
    static bool s_bUseTangentCache;
    static uint32_t s_nDrawnTriangles;
    static uint32_t s_nDrawCalls;
};
