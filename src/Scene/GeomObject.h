// The geometry node: a scene node that owns its meshes (one reference each
// on their intrusive counts), plays the vertex (mesh-frame) animation, knows
// its bounds, and takes part in occlusion and the static-object octree. A
// node leaves the octree when it moves or is destroyed. Meshes are drawn
// against the current camera's frustum, with the lights of the light system
// the render-state manager holds as its user value. Main thread only.
#pragma once
#include "Engine/Object.h"
#include "Scene/Mesh.h"
#include "Scene/ObjectInfoOverlay.h"
#include "Scene/RenderQueue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace ScenePack {
class GeomObject;
}
class Camera;
class COctreeManager;
class GeomObject;
class Light;
class LightSystem;
class Material;
class Scene;

// Frustum helpers: inside when a*x + b*y + c*z + d >= 0 for all six planes;
// the side of one plane as -1, 0 or +1.
bool IsPointInFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& point);
int ClassifyPointToPlane(const D3DXPLANE& plane, const D3DXVECTOR3& point);

// Playback state of a vertex animation; times in seconds.
class MeshAnimationTrack {
public:
    MeshAnimationTrack();
    void Start(float start, float end, float offset, float speed, int loopCount, bool rewindAtEnd);
    void Stop() { m_bPlaying = false; }
    bool IsPlaying() const { return m_bPlaying; }
    float GetStart() const { return m_fStart; }
    float GetDuration() const { return m_fDuration; }
    void SetSpeed(float speed) { m_Timer.SetSpeed(speed); }
    void AddFrameTime(float time) { m_FrameTimes.push_back(time); }
    size_t GetFrameTimeCount() const { return m_FrameTimes.size(); }
    float GetFrameTime(size_t index) const { return m_FrameTimes[index]; }
    // The key frame before the current time and the blend towards the next.
    void GetFrames(int& frameIndex, float* blend, float* time);

private:
    friend class GeomObject;
    float m_fDuration = 0;
    float m_fStart = 0;
    int32_t m_nLoopCount = 0;
    bool m_bPlaying = false;
    bool m_bRewindAtEnd = false;
    CLocalTimer m_Timer;
    std::vector<float> m_FrameTimes;
};

struct MeshFrame {
    float time = 0;
    std::vector<SoftwareMesh*> softwareMeshes;  // one reference each
};

struct MeshAnimationCallback {
    float time;
    std::function<void(int userData, GeomObject* node, float time)> callback;
    int32_t userData;
};

// One mesh of a geometry node in the render queue.
class GeomObjectPart final : public RenderQueueObjectPart {
public:
    GeomObjectPart(GeomObject* owner, uint32_t meshIndex);
    void Render() override;
    void UpdateSortKey() override;
    bool IsTransparent() const { return m_bTransparent; }
    // Puts the part into a render-queue group of its own choosing; the key
    // then stays whatever the frame's sorting finds.
    void AssignGroup(int32_t key, bool transparent)
    {
        m_bTransparent = transparent;
        m_bKeyAssigned = true;
        sortKey = key;
    }

    // Device vertex buffers in first-seen order; never cleared.
    static std::map<const void*, int> BufferOrder;

private:
    GeomObject* m_pOwner;
    uint32_t m_nMeshIndex;
    bool m_bKeyAssigned = false;
    bool m_bTransparent;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
public:
    explicit GeomObject(const std::string& name);
    // Bad mesh records are logged and skipped; the rest keep their order.
    GeomObject(const ScenePack::GeomObject& message, Scene* scene = nullptr);
    // With ownVertexBuffers every mesh gets a vertex buffer of its own;
    // otherwise the meshes share the source's buffers and CPU data.
    GeomObject(const GeomObject& source, const std::string& name, bool ownVertexBuffers);
    GeomObject& operator=(const GeomObject& other);
    ~GeomObject() override;

    // A copy named name + suffix whose meshes draw with copies of the
    // materials named material + suffix (made once per scene and suffix,
    // then shared); attached under parent (or this node's parent), children
    // cloned as well when recursive (geometry children only), and registered
    // with the scene when one is given and the clone is attached. Without a
    // scene the clone shares the source's materials. The caller owns the
    // clone until the scene takes it.
    GeomObject* Clone(const std::string& suffix, Scene* scene, GeomObject* parent, bool ownVertexBuffers,
                      bool attach, bool recursive);

    int GetType() const override { return 0; }
    bool HasGeometry() const override { return true; }
    bool IsVisible() const override { return m_bVisible; }
    // The first mesh's material decides: a DiffuseAlpha or Alpha map with
    // textures makes the node transparent.
    bool IsTransparent() const override;
    void PreUpdate() override;
    // Also asks for no playing vertex animation.
    bool IsSettled() const override;
    // A vertex-animation callback at exactly the frame's time runs again.
    bool KeepsUpdateResult() const override;
    void OnTransformChanged() override;
    const D3DXVECTOR3* GetWorldPosition() const override;

    void SetVisible(bool visible) { m_bVisible = visible; }
    void SetVisible(bool visible, bool recursive);
    // Key frames, or the pack's frame count for a node without vertex
    // animation (0 or 1).
    int GetMeshFrameCount() const { return std::max(static_cast<int>(m_MeshFrames.size()), m_nPackFrames); }

    // Drawing.
    void RenderMesh(IDirect3DDevice9* device, unsigned meshIndex);
    void ApplyRenderStates(CRenderStateManager& manager);
    void SetExtraRenderState(D3DRENDERSTATETYPE state, DWORD value)
    {
        m_ExtraRenderStates[state] = value;
        m_bHasExtraRenderStates = true;
    }
    void RemoveExtraRenderState(D3DRENDERSTATETYPE state)
    {
        m_ExtraRenderStates.erase(state);
        m_bHasExtraRenderStates = !m_ExtraRenderStates.empty();
    }
    // Switches off, for one draw, the lights that must not or cannot reach
    // this node; RenderMesh switches them back on afterwards.
    void SetupLights();
    void AddExcludedLight(Light* light);
    // Skinning on the device for every mesh; "enabled" holds when every
    // mesh has it on (and for a node without meshes).
    void SetEnableHardwareSkinning(bool enable);
    bool IsHardwareSkinningEnabled() const;
    void SetLightCulling(bool on) { m_bLightCulling = on; }
    // The light system applied last, as the render-state manager keeps it.
    static const LightSystem* GetAppliedLights();

    // Per-object render-state overrides, applied around every draw.
    void SetAmbientColor(D3DCOLOR color) { SetOverride(kOverrideAmbient, color); }
    // The loader's name for the same: colour and ambient flag.
    void SetAmbient(D3DCOLOR color) { SetAmbientColor(color); }
    void EnableAmbient(bool enable) { MarkOverride(kOverrideAmbient, enable); }
    // With recursive, every geometry node of the subtree, also those below
    // lights, cameras and plain nodes.
    void EnableAmbient(bool enable, bool recursive);
    D3DCOLOR GetAmbientColor() const { return m_OverrideValues[kOverrideAmbient]; }
    bool IsAmbientEnabled() const { return (m_nOverrides >> kOverrideAmbient) & 1u; }
    void SetSrcBlend(DWORD blend) { SetOverride(kOverrideSrcBlend, blend); }
    void SetDestBlend(DWORD blend) { SetOverride(kOverrideDestBlend, blend); }
    void SetFogColor(D3DCOLOR color) { SetOverride(kOverrideFogColor, color); }
    D3DCOLOR GetFogColor() const { return m_OverrideValues[kOverrideFogColor]; }
    void SetAlphaTestEnable(DWORD enable) { SetOverride(kOverrideAlphaTest, enable); }
    void SetFogEnable(bool enable) { SetOverride(kOverrideFogEnable, DWORD(enable)); }
    void SetDepthBias(float bias) { SetOverride(kOverrideDepthBias, FloatBits(bias)); }
    void SetAlphaBlendEnable(bool enable) { SetOverride(kOverrideAlphaBlend, DWORD(enable)); }
    void SetFogDensity(float density) { SetOverride(kOverrideFogDensity, FloatBits(density)); }

    static GeomObject* GetCurrentRenderObject() { return CurrentRenderObject; }
    static GeomObject* CurrentRenderObject;

    unsigned GetPartCount() override { return GetNumMeshes(); }
    RenderQueueObjectPart* GetPart(unsigned index) override;

    // Meshes.
    Mesh* GetMesh(unsigned index) const { return m_Meshes[index]; }
    unsigned GetNumMeshes() const { return static_cast<unsigned>(m_Meshes.size()); }
    void RemoveMesh(Mesh* mesh);
    // Meshes drawn with oldMaterial take newMaterial (and its transparency).
    void ReplaceMaterial(Material* newMaterial, Material* oldMaterial);
    // On every mesh's material, which other nodes may share.
    void SetAlphaRef(int value);
    // Meshes whose material has no map in that slot are skipped.
    void SetMapFrameRate(unsigned framesPerSecond, int slot);
    void SetDumpRenderInfo(bool dump);
    void SetCullMode(DWORD mode);
    // What the object-information overlay asks.
    const std::string& GetName() const override { return Object::GetName(); }
    uint32_t GetVertexCount() const override;
    uint32_t GetFaceCount() const override;
    const float* GetPosition() const override { return &GetWorldPosition()->x; }
    bool IsShown() const override { return m_bVisible; }
    GeomObject* AsGeomObject() override { return this; }

    // Bounds over all meshes, in object and in world space; a node without
    // meshes gives (FLT_MAX, ...) and (-FLT_MAX, ...). Recursive bounds also
    // take in the geometry children, each asked recursively.
    D3DXVECTOR3 GetLocalBoundsMin() const;
    D3DXVECTOR3 GetLocalBoundsMax() const;
    D3DXVECTOR3 GetWorldBoundsMin() const;
    D3DXVECTOR3 GetWorldBoundsMax() const;
    void GetWorldBoundsMin(D3DXVECTOR3* out, bool recursive) const;
    void GetWorldBoundsMax(D3DXVECTOR3* out, bool recursive) const;
    D3DXVECTOR3 GetSize() const;

    // Queries. IntersectRay: the nearest mesh hit under the world matrix.
    // PickScreenPoint: the ray through a pixel of the current view and
    // projection, the first mesh hit in mesh order, with its distance from
    // the eye (negative behind it). GetScreenRect: the rectangle of the world
    // box seen by camera, clipped to the viewport; a box wholly outside
    // leaves min at FLT_MAX and max at FLT_MIN. IsInFrustum: sets the world
    // transform and asks every mesh's frustum test.
    bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) const;
    bool PickScreenPoint(unsigned x, unsigned y, float* distance) override;
    void GetScreenRect(const Camera& camera, float& minX, float& minY, float& maxX, float& maxY) const;
    bool IsInFrustum();
    void BuildCollisionData();
    void SortTriangles(const D3DXVECTOR3& point, bool farFirst);

    // Debug drawing, run by RenderMesh while any flag is set.
    enum DebugFlag : uint32_t {
        kDebugAxes = 0x01,
        kDebugBox = 0x02,
        kDebugName = 0x08,
        kDebugNameAtEdge = 0x10,
        kDebugVectors = 0x20,
        kDebugAll = 0x3f,
    };
    void DebugDraw(unsigned meshIndex);
    void EnableDebugDraw() { m_nDebugFlags |= kDebugAll; }
    void DisableDebugDraw() { m_nDebugFlags &= ~uint32_t(kDebugAll); }
    void SetDebugFlags(uint32_t flags) { m_nDebugFlags = flags; }
    uint32_t GetDebugFlags() const { return m_nDebugFlags; }
    static void SetDebugAxisLength(float length) { DebugAxisLength = length; }
    static float DebugAxisLength;

    // Occlusion and the octree.
    void EnableOcclusionTest() { m_bOcclusionTest = true; }
    void DisableOcclusionTest() { m_bOcclusionTest = false; }
    bool IsOcclusionTestEnabled() const { return m_bOcclusionTest; }
    void SetOctree(COctreeManager* octree) { m_pOctree = octree; }
    COctreeManager* GetOctree() const { return m_pOctree; }
    void SetCulled(bool culled) { m_bCulled = culled; }
    bool IsCulled() const { return m_bCulled; }

    // Vertex animation.
    void StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed, int loopCount,
                            bool rewindAtEnd);
    unsigned GetMeshAnimationStartTime() const;
    unsigned GetMeshAnimationEndTime() const;
    bool IsMeshAnimationPlaying() const { return m_MeshAnimation.IsPlaying(); }
    void SetMeshAnimationSpeed(float speed) { m_MeshAnimation.SetSpeed(speed); }
    int GetMeshAnimationFrameTime();
    float GetMeshAnimationProgress();
    size_t GetMeshFrameKeyCount() const { return m_MeshFrames.size(); }
    const MeshFrame& GetMeshFrame(size_t index) const { return m_MeshFrames[index]; }
    void AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMesh*>& meshes);
    void AddMeshAnimationCallback(float time, std::function<void(int, GeomObject*, float)> callback, int userData);
    // Taken for writing: the track may be started through it.
    MeshAnimationTrack& GetMeshAnimation()
    {
        MarkChanged();
        return m_MeshAnimation;
    }

private:
    // The per-object overrides, in the order a draw applies them.
    enum OverrideIndex : unsigned {
        kOverrideAmbient,
        kOverrideSrcBlend,
        kOverrideDestBlend,
        kOverrideFogColor,
        kOverrideAlphaTest,
        kOverrideFogEnable,
        kOverrideDepthBias,
        kOverrideAlphaBlend,
        kOverrideFogDensity,
        kOverrideCount
    };
    static void SetAmbientBelow(Object* node, bool enable);
    static const D3DRENDERSTATETYPE kOverrideStates[kOverrideCount];
    void SetOverride(OverrideIndex index, DWORD value)
    {
        m_OverrideValues[index] = value;
        MarkOverride(index, true);
    }
    void MarkOverride(OverrideIndex index, bool set)
    {
        m_nOverrides = uint16_t(set ? m_nOverrides | 1u << index : m_nOverrides & ~(1u << index));
    }
    static DWORD FloatBits(float f)
    {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
    }
    void HoldMesh(Mesh* mesh);
    void ReleaseMeshes();
    void ReleaseFrames();

    // What every draw reads, next to the meshes.
    std::vector<Mesh*> m_Meshes;
    bool m_bVisible = true;
    bool m_bCulled = false;
    bool m_bOcclusionTest = true;
    bool m_bHasExcludedLights = false;
    bool m_bLightCulling = true;
    bool m_bHasExtraRenderStates = false;
    uint16_t m_nOverrides = 0;  // bit i: the override at index i is set
    unsigned m_nSwitchedSlots = 0;  // device slots SetupLights actually switched off
    uint32_t m_nDebugFlags = 0;
    DWORD m_OverrideValues[kOverrideCount] = {0, 0, 0, 0, 0, TRUE, 0, 0, 0};
    D3DXVECTOR3 m_LocalBoundsMin{0, 0, 0};
    D3DXVECTOR3 m_LocalBoundsMax{0, 0, 0};

    std::vector<std::shared_ptr<GeomObjectPart>> m_Parts;
    std::map<int, DWORD> m_ExtraRenderStates;
    std::vector<Light*> m_ExcludedLights;
    static constexpr int kLightSlots = 8;
    Light* m_SwitchedLights[kLightSlots] = {};  // the light that held each of those slots
    MeshAnimationTrack m_MeshAnimation;
    std::vector<MeshFrame> m_MeshFrames;
    DWORD m_dwCullMode = 1;
    float m_fLastAnimationTime = 0;
    std::vector<MeshAnimationCallback> m_AnimationCallbacks;
    COctreeManager* m_pOctree = nullptr;
    int m_nPackFrames = 0;
    mutable D3DXVECTOR3 m_WorldPosition{0, 0, 0};
};
