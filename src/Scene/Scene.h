// One loaded scene: every node built from its packs, registered by unique
// name under the root "SceneRoot", the materials and the device textures
// they load, the lights bound to the device's eight light slots, and the
// per-frame update that ends in drawing the render queue. Lookups by name
// answer null for a missing name or a node of another kind; callers log.
// The scene owns its registered nodes, and also the nodes of its packs that
// could not be registered under a name already taken (they hang in the tree
// but no lookup finds them). A node taken out with RemoveObject belongs to
// the caller again. Main thread only.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Effects/EffectManager.h"
#include "Engine/Object.h"
#include "Graphics/Map.h"
#include "Scene/RenderQueue.h"
#include "Scene/SceneTextureCache.h"

namespace ScenePack {
class Environment;
class Scene;
}
class Camera;
class COcclusionCuller;
class COctreeManager;
class GeomObject;
class Light;
class LightSystem;
class Material;
class TuningControl;

// The environment record of a pack: the ambient colour and the nodes it
// does not reach.
class SceneEnvironment {
public:
    explicit SceneEnvironment(const ScenePack::Environment& message);
    bool HasAmbient() const { return m_bHasAmbient; }
    const D3DCOLORVALUE& GetAmbient() const { return m_Ambient; }
    bool IsAmbientExcluded(const std::string& name) const;

private:
    bool m_bHasAmbient = false;
    D3DCOLORVALUE m_Ambient{0, 0, 0, 1};
    std::vector<std::string> m_Excluded;
};

// The registered nodes whose whole name matches a pattern, in name order,
// optionally of one kind (Object::GetType; 3 = any).
class SceneObjectRange {
public:
    class iterator {
    public:
        iterator(std::map<std::string, Object*>::const_iterator at, const SceneObjectRange* range);
        Object* operator*() const { return m_At->second; }
        iterator& operator++();
        bool operator==(const iterator& o) const { return m_At == o.m_At; }
        bool operator!=(const iterator& o) const { return m_At != o.m_At; }

    private:
        void SkipMismatches();
        std::map<std::string, Object*>::const_iterator m_At;
        const SceneObjectRange* m_pRange;
    };

    SceneObjectRange(const std::map<std::string, Object*>* registry, const std::string& pattern, int kind = 3);
    iterator begin() const;
    iterator end() const;
    bool Matches(const std::string& name, const Object* object) const;

private:
    const std::map<std::string, Object*>* m_pRegistry;
    std::regex m_Pattern;
    bool m_bValid = false;
    int m_nKind;
};

class Scene : public EffectUpdateObserver {
public:
    class CLoadingProgressHandler {
    public:
        virtual void OnLoadingProgress(int current, int total) = 0;

    protected:
        ~CLoadingProgressHandler() = default;
    };
    using LoadCallback = std::function<void(bool before)>;

    explicit Scene(IDirect3DDevice9* device);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    void OnEffectUpdate(Effect* effect) override;

    // Loading. A pack is parsed into the parse cache by the preload (which
    // also counts its items for the progress) and consumed by the load.
    uint32_t PreloadSceneFile(const std::string& name);
    void Load(const std::string& name, CLoadingProgressHandler* handler = nullptr);
    void SetLoadCallback(const std::string& pattern, LoadCallback callback);
    void NotifyLoadCallbacks(const std::string& name, bool before);
    void AddNamePattern(const std::string& pattern);
    bool MatchesNameList(const std::string& name) const;
    const std::string& GetFileName() const { return m_FileName; }
    const std::string& GetFirstFileName() const { return m_FirstFileName; }
    uint32_t GetItemCount() const { return m_nItemCount; }

    // Registry.
    void AddObject(Object* object);
    // Takes the node out of the registry and out of everything of the scene
    // that points at it (render queue, occluders, light lists, current
    // camera and the frame's camera statics); the node is not destroyed.
    void RemoveObject(Object* object);
    // Takes back a node that RemoveObject handed out, unnamed: nothing finds
    // or draws it, and it lives as long as the scene.
    void KeepUnregistered(Object* object);
    GeomObject* GetGeomObject(const std::string& name) const;
    Camera* GetCamera(const std::string& name) const;
    Light* GetLight(const std::string& name) const;
    Object* GetObject(const std::string& name, int kind) const;
    SceneObjectRange FindObjects(const std::string& pattern) const;
    void ForEachObject(const std::string& pattern, const std::function<void(Object*)>& callback) const;
    void ForEachObject(const std::string& pattern, const std::function<void(Object*, void*)>& callback,
                       void* value) const;
    const std::map<std::string, Object*>& GetRegistry() const { return m_Registry; }
    GeomObject* GetRoot() const { return m_pRoot; }

    Material* FindMaterial(const std::string& name) const;
    void SetMaterial(const std::string& name, Material* material);
    size_t GetMaterialCount() const { return m_Materials.size(); }
    Material* GetMaterialByIndex(size_t n) const;
    void ForEachMaterial(const std::string& pattern, const std::function<void(Material*, void*)>& function,
                         void* value) const;
    void ForEachMaterial(const std::string& pattern, const std::function<void(Material*)>& function) const;

    void AddTexture(const std::string& name, int kind, IDirect3DBaseTexture9* texture);
    IDirect3DBaseTexture9* FindTexture(const std::string& name, int kind) const;
    SceneTextureCache& GetTextureCache() { return m_TextureCache; }
    // What the materials load their maps through.
    MapLoadContext GetMapLoadContext() { return {&m_TextureCache, m_pDevice}; }
    RenderQueue& GetRenderQueue() { return m_RenderQueue; }
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }

    // Per frame. UpdateObjects updates the node tree alone, with the cameras
    // of the last Update; an Update later in the same frame then redoes only
    // what may come out differently (billboards facing its camera, nodes
    // changed in between).
    void UpdateObjects();
    void Update();
    void UpdateWithoutRenderQueue();

    // Lights and cameras.
    void SetLightSystem(LightSystem* system);
    LightSystem* GetLightSystem() const { return m_pLightSystem; }
    const std::vector<Light*>& GetLights() const { return m_Lights; }
    void EnableAllLights();
    void DisableAllLights();
    Camera* GetCurrentCamera() const { return m_pCurrentCamera; }
    void SetCurrentCamera(Camera* camera) { m_pCurrentCamera = camera; }
    // The user-controlled camera becomes current, made from the current one
    // on first use.
    void UseControlledCamera();

    // Static-object octree and occlusion.
    void SetOcclusionEnabled(bool enabled);
    void BuildStaticOctree(int mode, int depth);
    void RemoveStaticObject(GeomObject* node);
    void RemoveStaticObject(Object* node);
    void AddExcludedStaticObject(GeomObject* node);
    void AddExcludedStaticObject(const std::string& name);
    void SetOctreeEnabled(bool enabled);
    void CullStaticObjects();
    int GetOctreeCulledCount() const;
    void DrawOctreeStatistics();
    void PrintStaticObjects() const;
    COcclusionCuller* GetOcclusionCuller() const { return m_pOcclusionCuller; }
    COctreeManager* GetOctree() const { return m_pOctree; }

    // Tuning.
    void BindTuning(TuningControl* tuning, const std::string& prefix);
    void BindLightSettings(const std::string& prefix);
    void BindMaterialSettings(const std::string& prefix);

private:
    // Clears the current camera and the frame statics where they hold camera.
    void ForgetCamera(Camera* camera);

    std::string m_FileName;
    std::map<std::string, Object*> m_Registry;
    GeomObject* m_pRoot = nullptr;
    std::map<std::string, Material*> m_Materials;
    std::vector<Light*> m_Lights;
    Camera* m_pCurrentCamera = nullptr;
    bool m_bObjectsUpdated = false;
    double m_ObjectsUpdatedAt = 0;  // the frame time of UpdateObjects
    SceneTextureCache m_TextureCache;
    IDirect3DDevice9* m_pDevice;
    bool m_bOwnsLightSystem = true;
    LightSystem* m_pLightSystem = nullptr;
    D3DCOLOR m_AmbientColor = 0;
    std::map<std::string, LoadCallback> m_LoadCallbacks;
    COcclusionCuller* m_pOcclusionCuller = nullptr;
    COctreeManager* m_pOctree = nullptr;
    RenderQueue m_RenderQueue;
    std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_ParseCache;
    uint32_t m_nItemCount = 0;
    TuningControl* m_pTuning = nullptr;
    std::string m_FirstFileName;
    std::vector<std::string> m_NamePatterns;
    std::vector<std::unique_ptr<Object>> m_Unregistered;  // pack nodes whose name was taken
    std::vector<Material*> m_RetiredMaterials;            // loaded, then replaced under their name
};

// Longest name pattern the scene compiles; a longer one is logged and
// matches nothing.
constexpr size_t kMaxNamePatternLength = 1000;

// Whole-name match of an ECMAScript pattern (case-sensitive); an invalid
// pattern is logged once per call and matches nothing.
bool SceneNameMatches(const std::string& pattern, const std::string& name);
