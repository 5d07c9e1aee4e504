// The scene: loading packs, the registry, lights, tuning and the frame.
#include "Scene/Scene.h"

#include <algorithm>

#include <google/protobuf/io/coded_stream.h>

#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/ControlledCamera.h"
#include "Scene/ObjectModifiers.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/OcclusionCuller.h"
#include "Scene/Octree.h"
#include "Scene/ScenePackNodes.h"
#include "Scene/ScenePackReader.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Name patterns match in time polynomial in the pattern and the name: the
// default backtracking matcher takes exponential time (and stack) on
// patterns such as "(a*)*b". Back-references, which only backtracking can
// match, make a pattern invalid.
constexpr std::regex::flag_type kNamePatternSyntax = std::regex::ECMAScript | std::regex_constants::__polynomial;

}  // namespace

// Compiles the pattern anew on each call, so testing many names against one pattern is cheaper
// through SceneObjectRange, which compiles it once and keeps it.
bool SceneNameMatches(const std::string& pattern, const std::string& name)
{
    // Checked before the regex is built, because compiling recurses over the pattern and a huge
    // one could exhaust the stack.
    if (pattern.size() > kMaxNamePatternLength) {
        LogPrint(&g_MainLog, "ERROR: name pattern of %zu characters refused\n", pattern.size());
        return false;
    }
    // Covers the compilation and the match alike: a match that gives up by throwing regex_error is
    // also logged as an invalid pattern and counts as no match.
    try {
        return std::regex_match(name, std::regex(pattern, kNamePatternSyntax));
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: invalid name pattern \"%s\"\n", pattern.c_str());
        return false;
    }
}

namespace {

// Tuning names use the node's name with blanks and dots made underscores, so
// that a name never adds a level to the value tree.
std::string TuningName(const std::string& name)
{
    // A node called "Lamp 1.left" becomes "Lamp_1_left". Names that differ only in blanks, dots
    // and underscores therefore give the same tuning name.
    std::string out = name;
    std::replace(out.begin(), out.end(), ' ', '_');
    std::replace(out.begin(), out.end(), '.', '_');
    return out;
}

}  // namespace

// ---- SceneEnvironment ------------------------------------------------------

SceneEnvironment::SceneEnvironment(const ScenePack::Environment& message)
    : m_bHasAmbient(message.has_ambient())
{
    // Without an ambient record m_Ambient keeps its default, black with alpha 1; with one, alpha
    // is set to 1 as well.
    if (m_bHasAmbient)
        m_Ambient = {message.ambient().r(), message.ambient().g(), message.ambient().b(), 1.0f};
    m_Excluded.assign(message.ambientexcludedobject().begin(), message.ambientexcludedobject().end());
}

bool SceneEnvironment::IsAmbientExcluded(const std::string& name) const
{
    // Names are compared exactly and case-sensitively, not as patterns. Without an ambient record
    // no node counts as excluded, even if the pack lists some.
    return m_bHasAmbient && std::find(m_Excluded.begin(), m_Excluded.end(), name) != m_Excluded.end();
}

// ---- SceneObjectRange ------------------------------------------------------

SceneObjectRange::iterator::iterator(std::map<std::string, Object*>::const_iterator at,
                                     const SceneObjectRange* range)
    : m_At(at), m_pRange(range)
{
    // Moves on to the first match at once, so begin() already stands on a matching node. When
    // nothing matches it runs to the registry's end and equals end(), which makes the range empty.
    SkipMismatches();
}

SceneObjectRange::iterator& SceneObjectRange::iterator::operator++()
{
    ++m_At;
    SkipMismatches();
    return *this;
}

// Keeps the iterator's invariant: it stands on a matching entry or at the end. It reads the
// registry and the pattern through the range, so the range must outlive its iterators. Being a map
// iterator, it survives insertions and the erasure of other entries, but not the erasure of the
// entry it stands on.
void SceneObjectRange::iterator::SkipMismatches()
{
    const auto end = m_pRange->m_pRegistry->end();
    while (m_At != end && !m_pRange->Matches(m_At->first, m_At->second))
        ++m_At;
}

// The pattern is compiled once here and reused for each name. If it is too long or invalid,
// m_bValid stays false and Matches refuses each name, so callers get an empty range instead of an
// exception.
SceneObjectRange::SceneObjectRange(const std::map<std::string, Object*>* registry, const std::string& pattern,
                                   int kind)
    : m_pRegistry(registry), m_nKind(kind)
{
    // The compiler recurses over the pattern: a very long one could exhaust
    // the stack, and no node name needs one.
    if (pattern.size() > kMaxNamePatternLength) {
        LogPrint(&g_MainLog, "ERROR: name pattern of %zu characters refused\n", pattern.size());
        return;
    }
    try {
        m_Pattern = std::regex(pattern, kNamePatternSyntax);
        m_bValid = true;
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: invalid name pattern \"%s\"\n", pattern.c_str());
    }
}

// Each call walks the registry again from its first name up to the first match; the range keeps no
// results, so a later walk sees nodes added or removed in between.
SceneObjectRange::iterator SceneObjectRange::begin() const { return iterator(m_pRegistry->begin(), this); }

SceneObjectRange::iterator SceneObjectRange::end() const { return iterator(m_pRegistry->end(), this); }

bool SceneObjectRange::Matches(const std::string& name, const Object* object) const
{
    // The validity and kind tests come first, so the regex runs only for nodes that could still
    // qualify. Kind 3 lets through any type.
    if (!m_bValid || (m_nKind != 3 && object->GetType() != m_nKind))
        return false;
    try {
        return std::regex_match(name, m_Pattern);
    } catch (const std::regex_error&) {
        // Matching can give up too (too complex for the name); that name
        // does not match.
        return false;
    }
}

// ---- Construction ----------------------------------------------------------

Scene::Scene(IDirect3DDevice9* device)
    : m_pRoot(new GeomObject("SceneRoot")), m_pDevice(device), m_pLightSystem(new LightSystem),
      m_pOcclusionCuller(new COcclusionCuller), m_pOctree(new COctreeManager)
{
}

// The order matters. Cameras are forgotten while they can still be compared, then the nodes are
// deleted, and only then the materials their meshes use. The render queue is a member and is
// destroyed after this body, so it still exists while the nodes go.
Scene::~Scene()
{
    // The frame statics must not keep pointing at a camera that goes now.
    for (const auto& [name, node] : m_Registry)
        if (node->GetType() == 2)
            ForgetCamera(static_cast<Camera*>(node));
    for (const auto& node : m_Unregistered)
        if (node->GetType() == 2)
            ForgetCamera(static_cast<Camera*>(node.get()));
    // The registry holds raw pointers that the scene owns, while m_Unregistered holds unique_ptrs.
    // A node must be in one of the two at most, or it would be deleted twice.
    for (auto& [name, node] : m_Registry)
        delete node;
    m_Registry.clear();
    m_Unregistered.clear();
    for (auto& [name, material] : m_Materials)
        delete material;
    m_Materials.clear();
    for (Material* material : m_RetiredMaterials)
        delete material;
    // A light system handed in through SetLightSystem belongs to its giver; only the one made in
    // the constructor is deleted here.
    if (m_bOwnsLightSystem)
        delete m_pLightSystem;
    delete m_pRoot;
    delete m_pOcclusionCuller;
    delete m_pOctree;
    // The texture cache releases its textures as a member; the parse cache
    // frees the messages that were preloaded but never loaded.
}

void Scene::OnEffectUpdate(Effect*)
{
    if (!m_pTuning)
        return;
    m_pTuning->NotifyAll();
    BindMaterialSettings("Scene.");
}

// ---- Loading ---------------------------------------------------------------

uint32_t Scene::PreloadSceneFile(const std::string& name)
{
    // Reset first, so that a file that cannot be opened leaves a count of 0, as the return value
    // says, and not the count of an earlier pack.
    m_nItemCount = 0;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(name.c_str());
    if (!file)
        return 0;
    auto message = std::make_unique<ScenePack::Scene>();
    {
        // The inner scope destroys the source before the file it reads from is closed.
        ScenePackStorageSource source(file);
        // A failed parse is only logged: the message is still counted and cached with whatever it
        // holds. Load therefore gives up only when there is no cache entry, as after a failed
        // open.
        if (!ParseScenePack(&source, message.get()))
            LogPrint(&g_MainLog, "FAILED to parse scene file: %s\n", name.c_str());
    }
    storage->CloseFile(file);
    m_nItemCount = CountScenePackItems(*message);
    m_ParseCache[name] = std::move(message);
    return m_nItemCount;
}

// Works in stages: find or parse the pack, build the materials, build the nodes, register them,
// then update the tree. Materials come first and the nodes last, and the callbacks and the
// progress handler run in between, so they see a scene that is only partly loaded.
void Scene::Load(const std::string& name, CLoadingProgressHandler* handler)
{
    m_FileName = name;
    // Set by the first call and kept from then on, whereas m_FileName follows each call, even one
    // that fails.
    if (m_FirstFileName.empty())
        m_FirstFileName = name;

    // Textures that neither the pack nor the other storages hold may lie in
    // a directory beside the pack, for the time of the load.
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    std::unique_ptr<Storage::CDiskStorage> textureDirectory;
    // Cuts the last four characters, taken as a dot and a three-letter extension, without checking
    // them: "hall.abc" gives "hall.textures". Shorter names skip the directory.
    if (name.size() >= 4) {
        const std::string directory = name.substr(0, name.size() - 4) + ".textures";
        const DWORD attributes = GetFileAttributesA(directory.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            textureDirectory = std::make_unique<Storage::CDiskStorage>();
            textureDirectory->SetRootDirectory(directory.c_str());
            storage->AddStorage(textureDirectory.get(), false);
        }
    }
    // The main storage was given a raw pointer to the disk storage, so it has to be taken out
    // before the object is destroyed. Both ways out of the function after this point call it.
    auto dropTextureDirectory = [&] {
        if (textureDirectory)
            storage->RemoveStorage(textureDirectory.get());
        textureDirectory.reset();
    };

    if (m_ParseCache.find(name) == m_ParseCache.end())
        PreloadSceneFile(name);
    std::unique_ptr<ScenePack::Scene> pack;
    if (auto it = m_ParseCache.find(name); it != m_ParseCache.end()) {
        // The message is moved out and its entry erased, so a preload serves one load; loading the
        // same name again parses the file again.
        pack = std::move(it->second);
        m_ParseCache.erase(it);
    }
    if (!pack) {
        LogPrint(&g_MainLog, "FAILED to load scene file: %s\n", name.c_str());
        dropTextureDirectory();
        return;
    }

    int counter = 0;
    const int total = static_cast<int>(m_nItemCount);
    // Reports the counter before raising it, so the handler sees 0 for the first item and, after n
    // items, has last seen n - 1.
    auto progress = [&] {
        if (handler)
            handler->OnLoadingProgress(counter, total);
        ++counter;
    };

    // Maps image names to records inside the pack, without copying them, so the pack must stay
    // alive while the materials are built. If two images share a name, the later one is used.
    MapImageTable images;
    for (const ScenePack::TextureImage& image : pack->textureimage()) {
        images[image.name()] = &image;
        progress();
    }
    for (const ScenePack::Material& record : pack->material()) {
        NotifyLoadCallbacks(record.name(), true);
        auto* material = new Material(record, images, GetMapLoadContext());
        // An earlier material of that name stays alive for the meshes that
        // use it until the scene goes; the newest is found under the name.
        Material*& slot = m_Materials[record.name()];
        // The slot is null when the name is new, because operator[] creates an empty entry.
        // Otherwise the older material moves to the retired list, which the destructor frees.
        if (slot)
            m_RetiredMaterials.push_back(slot);
        slot = material;
        NotifyLoadCallbacks(record.name(), false);
        progress();
    }
    // A pack without an ambient colour leaves the one set by an earlier pack in place.
    if (pack->has_environment() && pack->environment().has_ambient())
        m_AmbientColor = AmbientToArgb(pack->environment().ambient());

    ScenePackBuildHooks hooks;
    hooks.scene = this;
    hooks.notify = [this](const std::string& node, bool before) { NotifyLoadCallbacks(node, before); };
    hooks.progress = progress;
    // A parent name is looked up in the registry, and the loop that registers this pack's own
    // nodes runs only after this call. An unknown name yields null.
    ScenePackNodes built = BuildScenePackNodes(
        *pack, m_pRoot,
        [this](const std::string& parent) -> Object* {
            auto it = m_Registry.find(parent);
            return it == m_Registry.end() ? nullptr : it->second;
        },
        hooks);
    // The pack's first camera is taken only when no camera is current, so loading a further pack
    // does not switch the view.
    if (!m_pCurrentCamera && !built.cameras.empty())
        m_pCurrentCamera = built.cameras.front();
    for (std::unique_ptr<Object>& node : built.nodes) {
        Object* raw = node.get();
        AddObject(raw);
        auto it = m_Registry.find(raw->GetName());
        // AddObject returns nothing, so success is read from the registry. Finding the name is not
        // enough, since it may lead to an older node; the pointer must be this one. Otherwise the
        // scene keeps the node among the unregistered ones, so it is still freed.
        if (it != m_Registry.end() && it->second == raw)
            node.release();  // the registry owns it now
        else
            m_Unregistered.push_back(std::move(node));
    }
    // The image table still points into the pack, so it must not be used below this line.
    pack.reset();
    m_pRoot->Update();
    dropTextureDirectory();
}

void Scene::SetLoadCallback(const std::string& pattern, LoadCallback callback)
{
    // Setting a callback for the same pattern text replaces the earlier one, and an empty callback
    // switches it off, since NotifyLoadCallbacks skips empty ones.
    m_LoadCallbacks[pattern] = std::move(callback);
}

void Scene::NotifyLoadCallbacks(const std::string& name, bool before)
{
    // Runs each callback whose pattern matches, in the order of the pattern texts, not of
    // registration. The patterns are compiled again for each name, so many callbacks slow down a
    // load.
    for (auto& [pattern, callback] : m_LoadCallbacks)
        if (callback && SceneNameMatches(pattern, name))
            callback(before);
}

void Scene::AddNamePattern(const std::string& pattern) { m_NamePatterns.push_back(pattern); }

bool Scene::MatchesNameList(const std::string& name) const
{
    // One matching pattern is enough; with no patterns added, no name matches.
    for (const std::string& pattern : m_NamePatterns)
        if (SceneNameMatches(pattern, name))
            return true;
    return false;
}

// ---- Registry --------------------------------------------------------------

void Scene::AddObject(Object* object)
{
    if (!object)
        return;
    const std::string& name = object->GetName();
    // A taken name ends the call before anything is touched: the node gets no parent, queue entry
    // or light slot from here, and it remains the caller's to free.
    if (m_Registry.count(name)) {
        LogPrint(&g_MainLog, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
        return;
    }
    m_Registry.emplace(name, object);
    ApplyNodeNamePrefixes(object);
    // A node without a parent goes under the root, so that the root's update reaches it; a node
    // that has one keeps its place in the tree.
    if (!object->GetParent())
        m_pRoot->AddChild(object);

    // The type number decides the static_cast: 0 is a GeomObject, 1 a Light and 2 a Camera.
    // Cameras need nothing beyond the registration above.
    if (object->GetType() == 0) {
        GeomObject* node = static_cast<GeomObject*>(object);
        if (node->GetPartCount() > 0) {
            m_RenderQueue.AddObject(node);
            for (unsigned i = 0; i < node->GetNumMeshes(); ++i)
                node->GetMesh(i)->SetOcclusionCuller(m_pOcclusionCuller);
            // Any geometry node with this text in its name, such as "WallOccluder01", serves as an
            // occluder; the test is case-sensitive. It is itself exempt from the occlusion test
            // and made invisible.
            if (name.find("Occluder") != std::string::npos) {
                m_pOcclusionCuller->AddOccluder(node);
                node->DisableOcclusionTest();
                node->SetVisible(false);
            }
        }
    } else if (object->GetType() == 1) {
        Light* light = static_cast<Light*>(object);
        light->SetDevice(m_pDevice);
        light->Enable();
        // The light system may be null after SetLightSystem(nullptr). The light is still listed in
        // m_Lights, from which the next system receives it.
        if (m_pLightSystem)
            m_pLightSystem->AddLight(light, true);
        m_Lights.push_back(light);
    }
}

void Scene::RemoveObject(Object* object)
{
    // Searches by pointer, not by name, so an unregistered node that happens to share its name
    // with a registered one cannot evict that one. The loop stops right after the erase, which
    // invalidates the iterator.
    for (auto it = m_Registry.begin(); it != m_Registry.end(); ++it) {
        if (it->second == object) {
            m_Registry.erase(it);
            break;
        }
    }
    if (!object)
        return;
    // The caller owns the node now and may delete it: nothing of the scene
    // may keep pointing at it.
    if (object->GetType() == 0) {
        GeomObject* node = static_cast<GeomObject*>(object);
        m_RenderQueue.RemoveObject(node);
        m_pOcclusionCuller->RemoveOccluder(node);
    } else if (object->GetType() == 1) {
        Light* light = static_cast<Light*>(object);
        m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), light), m_Lights.end());
        if (m_pLightSystem)
            m_pLightSystem->RemoveLight(light);
    } else if (object->GetType() == 2) {
        ForgetCamera(static_cast<Camera*>(object));
    }
}

// Gives the scene ownership, so the node must no longer be in the registry: the destructor deletes
// what both hold.
void Scene::KeepUnregistered(Object* object)
{
    if (!object)
        return;
    // A second unique_ptr to the same node would delete it twice, so a repeated call does nothing.
    for (const auto& node : m_Unregistered)
        if (node.get() == object)
            return;
    m_Unregistered.emplace_back(object);
}

// Each pointer is compared on its own, since the statics are shared by all scenes and may by now
// hold another camera, which must stay. Called for each camera that is removed or destroyed.
void Scene::ForgetCamera(Camera* camera)
{
    if (m_pCurrentCamera == camera)
        m_pCurrentCamera = nullptr;
    if (Object::BillboardCamera == camera)
        Object::BillboardCamera = nullptr;
    if (MaxNoiseModifier::DistanceCamera == camera)
        MaxNoiseModifier::DistanceCamera = nullptr;
    if (EnvironmentMap::ViewCamera == camera)
        EnvironmentMap::ViewCamera = nullptr;
    if (ProjectionMap::ViewCamera == camera)
        ProjectionMap::ViewCamera = nullptr;
}

// Returns null both for a missing name and for a node of another kind, with kind 3 accepting any.
// The typed getters rely on this check for their static_cast.
Object* Scene::GetObject(const std::string& name, int kind) const
{
    auto it = m_Registry.find(name);
    if (it == m_Registry.end() || !it->second)
        return nullptr;
    if (kind != 3 && it->second->GetType() != kind)
        return nullptr;
    return it->second;
}

GeomObject* Scene::GetGeomObject(const std::string& name) const
{
    return static_cast<GeomObject*>(GetObject(name, 0));
}

Camera* Scene::GetCamera(const std::string& name) const { return static_cast<Camera*>(GetObject(name, 2)); }

Light* Scene::GetLight(const std::string& name) const { return static_cast<Light*>(GetObject(name, 1)); }

// The range points at the registry instead of copying it, so it must not outlive the scene.
SceneObjectRange Scene::FindObjects(const std::string& pattern) const { return SceneObjectRange(&m_Registry, pattern); }

void Scene::ForEachObject(const std::string& pattern, const std::function<void(Object*)>& callback) const
{
    // The callback must not take the object it is given out of the registry, because the loop's
    // iterator stands on that entry. Adding objects is allowed; a new one is visited too if it
    // matches and its name sorts later.
    for (Object* object : FindObjects(pattern))
        callback(object);
}

void Scene::ForEachObject(const std::string& pattern, const std::function<void(Object*, void*)>& callback,
                          void* value) const
{
    for (Object* object : FindObjects(pattern))
        callback(object, value);
}

// ---- Materials and textures ------------------------------------------------

Material* Scene::FindMaterial(const std::string& name) const
{
    auto it = m_Materials.find(name);
    return it == m_Materials.end() ? nullptr : it->second;
}

// The scene owns what it is given here: the destructor deletes the material of each entry, so one
// material must not stand under two names.
void Scene::SetMaterial(const std::string& name, Material* material) { m_Materials[name] = material; }

// The index counts in name order, so adding a material can shift the others. Each call steps
// through the map from its start, which makes a loop over all indices quadratic.
Material* Scene::GetMaterialByIndex(size_t n) const
{
    if (n >= m_Materials.size())
        return nullptr;
    return std::next(m_Materials.begin(), static_cast<ptrdiff_t>(n))->second;
}

void Scene::ForEachMaterial(const std::string& pattern, const std::function<void(Material*, void*)>& function,
                            void* value) const
{
    std::regex re;
    try {
        re = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: invalid name pattern \"%s\"\n", pattern.c_str());
        return;
    }
    for (const auto& [name, material] : m_Materials)
        if (std::regex_match(name, re))
            function(material, value);
}

void Scene::ForEachMaterial(const std::string& pattern, const std::function<void(Material*)>& function) const
{
    ForEachMaterial(pattern, [&](Material* material, void*) { function(material); }, nullptr);
}

void Scene::AddTexture(const std::string& name, int kind, IDirect3DBaseTexture9* texture)
{
    m_TextureCache.AddTexture(name, kind, texture);
}

IDirect3DBaseTexture9* Scene::FindTexture(const std::string& name, int kind) const
{
    return m_TextureCache.FindTexture(name, kind);
}

// ---- Per frame -------------------------------------------------------------

namespace {

// Sets the same four statics that ForgetCamera clears; a new one has to be added in both places,
// or it could keep pointing at a deleted camera.
void SetFrameCameras(Camera* camera)
{
    Object::BillboardCamera = camera;
    MaxNoiseModifier::DistanceCamera = camera;
    EnvironmentMap::ViewCamera = camera;
    ProjectionMap::ViewCamera = camera;
}

}  // namespace

// Records the frame time so that Update can tell whether the tree was already updated in this
// frame, and then only revisit it.
void Scene::UpdateObjects()
{
    m_pRoot->Update();
    m_bObjectsUpdated = true;
    m_ObjectsUpdatedAt = GetGlobalTimer()->GetTime();
}

// The order is the point: camera statics before the tree update that may read them, then the
// camera, culling, lights, and drawing last, when visibility and lighting are settled.
void Scene::Update()
{
    // Without a current camera the statics keep what they last held.
    if (m_pCurrentCamera)
        SetFrameCameras(m_pCurrentCamera);
    // The root's own modifiers are run by every update.
    if (m_bObjectsUpdated && m_ObjectsUpdatedAt == GetGlobalTimer()->GetTime() && m_pRoot->GetModifierCount() == 0)
        m_pRoot->Revisit();
    else
        m_pRoot->Update();
    // The shortcut is good for one Update: a second one in the same frame updates the whole tree
    // again unless UpdateObjects has run in between.
    m_bObjectsUpdated = false;
    // Applied after the tree update, so that a camera moved by it is used at its new place, and
    // before the culling below, which reads Camera::CurrentFrustumPlanes.
    if (m_pCurrentCamera)
        m_pCurrentCamera->Apply(m_pDevice);
    CullStaticObjects();
    if (m_pCurrentCamera)
        m_pOcclusionCuller->Update(*m_pCurrentCamera->GetWorldPosition(), Camera::CurrentFrustumPlanes);
    if (m_pLightSystem)
        m_pLightSystem->Apply();
    // With no current camera this passes null, and the queue falls back on the camera applied
    // last.
    m_RenderQueue.Render(m_pCurrentCamera);
}

// Differs from Update in more than the missing draw: it runs the full tree update each time,
// ignoring an earlier UpdateObjects, and culls static objects only when there is a camera.
void Scene::UpdateWithoutRenderQueue()
{
    // Done even when the current camera is null, which clears the statics, whereas Update would
    // leave them alone.
    SetFrameCameras(m_pCurrentCamera);
    m_pRoot->Update();
    if (m_pCurrentCamera) {
        m_pCurrentCamera->Apply(m_pDevice);
        CullStaticObjects();
    }
    if (m_pLightSystem)
        m_pLightSystem->Apply();
    if (m_pCurrentCamera)
        m_pOcclusionCuller->Update(*m_pCurrentCamera->GetWorldPosition(), Camera::CurrentFrustumPlanes);
}

void Scene::UseControlledCamera()
{
    m_pCurrentCamera = CControlledCamera::Instance(m_pCurrentCamera);
}

// ---- Lights ----------------------------------------------------------------

void Scene::SetLightSystem(LightSystem* system)
{
    // The scene's own system is deleted here, so it must not be passed back in as the new one.
    // After this call the scene no longer owns any light system.
    if (m_bOwnsLightSystem)
        delete m_pLightSystem;
    m_bOwnsLightSystem = false;
    m_pLightSystem = system;
    // Null is allowed and leaves the scene without a system; other methods check for that, and
    // m_Lights keeps the lights for a later one.
    if (!system)
        return;
    // The lights go in with false and a single Reindex follows for all of them; AddObject, which
    // adds one light, passes true instead and calls no Reindex.
    for (Light* light : m_Lights)
        system->AddLight(light, false);
    system->Reindex();
}

void Scene::EnableAllLights()
{
    for (Light* light : m_Lights)
        light->Enable();
    // Runs once after the loop, when each light already has its new state.
    if (m_pLightSystem)
        m_pLightSystem->Reindex();
}

void Scene::DisableAllLights()
{
    for (Light* light : m_Lights)
        light->Disable();
    if (m_pLightSystem)
        m_pLightSystem->Reindex();
}

// ---- Static-object octree and occlusion ------------------------------------

void Scene::SetOcclusionEnabled(bool enabled) { m_pOcclusionCuller->SetEnabled(enabled); }

void Scene::BuildStaticOctree(int mode, int depth)
{
    // The list is taken from the registry as it stands now; nodes registered later are not in it
    // until the octree is built again.
    std::vector<Object*> nodes;
    nodes.reserve(m_Registry.size());
    for (const auto& [name, node] : m_Registry)
        nodes.push_back(node);
    m_pOctree->Build(nodes, m_pRoot);
    m_pOctree->BuildTree(mode, depth);
}

void Scene::RemoveStaticObject(GeomObject* node) { m_pOctree->RemoveStaticObject(node); }

void Scene::RemoveStaticObject(Object* node) { m_pOctree->RemoveStaticObject(node); }

void Scene::AddExcludedStaticObject(GeomObject* node) { m_pOctree->AddExcludedStaticObject(node); }

void Scene::AddExcludedStaticObject(const std::string& name)
{
    // Only geometry nodes are found, so the name of a light or camera ends in the same message as
    // an unknown name.
    if (GeomObject* node = GetGeomObject(name))
        m_pOctree->AddExcludedStaticObject(node);
    else
        LogPrint(&g_MainLog, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
                 name.c_str());
}

void Scene::SetOctreeEnabled(bool enabled) { m_pOctree->SetEnabled(enabled); }

void Scene::CullStaticObjects() { m_pOctree->Cull(Camera::CurrentFrustumPlanes); }

int Scene::GetOctreeCulledCount() const { return m_pOctree->GetCulledCount(); }

void Scene::DrawOctreeStatistics() { m_pOctree->DebugDraw(); }

void Scene::PrintStaticObjects() const { m_pOctree->PrintStaticObjects(); }

// ---- Tuning ----------------------------------------------------------------

void Scene::BindTuning(TuningControl* tuning, const std::string& prefix)
{
    // Behind every observer registered so far, so that the materials have
    // re-bound their effects before the scene re-binds their settings.
    EffectManager* effects = EffectManager::Instance(Storage::CMainStorage::Instance());
    // Removing first also keeps the scene registered just once when BindTuning is called again.
    effects->RemoveObserver(this);
    effects->AddObserver(this);
    // Stored before the two bind calls, which read m_pTuning and take no control of their own. A
    // null control is stored too, which makes OnEffectUpdate do nothing.
    m_pTuning = tuning;
    if (!tuning)
        return;
    BindLightSettings(prefix);
    BindMaterialSettings(prefix);
}

// Covers the lights present at the time of the call; one added later has no tuning values until
// this runs again. If the scene has lights, a tuning control must have been set.
void Scene::BindLightSettings(const std::string& prefix)
{
    TuningControl* tuning = m_pTuning;
    for (Light* light : m_Lights) {
        // With the prefix "Scene." a light called "Lamp 1" gets names such as
        // "Scene.Lamp_1.Range".
        const std::string p = prefix + TuningName(light->GetName()) + ".";
        const D3DLIGHT9& record = light->GetLight();
        tuning->GetValuePtr(p + "AttenuationConst", record.Attenuation0);
        tuning->GetValuePtr(p + "AttenuationLinear", record.Attenuation1);
        tuning->GetValuePtr(p + "AttenuationQuadratic", record.Attenuation2);
        tuning->GetValuePtr(p + "Range", light->GetShaderRange());
        tuning->GetValuePtr(p + "Enable", 1.0f);
        // The listeners outlive the scene; once the light is gone they do nothing.
        const std::weak_ptr<const void> alive = light->GetLifetime().Watch();
        // The three factors share one link because SetAttenuation takes them together.
        tuning->AddParameterLink(p + "AttenuationConst", p + "AttenuationLinear", p + "AttenuationQuadratic",
                                 [light, alive](float c, float l, float q) {
                                     if (!alive.expired())
                                         light->SetAttenuation(c, l, q);
                                 });
        tuning->AddParameterLink(p + "Range", [light, alive](float v) {
            if (!alive.expired())
                light->SetShaderRange(v);
        });
        tuning->AddParameterLink(p + "ShaderAttenuationSmooth", [light, alive](float v) {
            if (!alive.expired())
                light->SetShaderAttenuationSmooth(v);
        });
        tuning->AddParameterLink(p + "Enable", [light, alive](float v) {
            if (alive.expired())
                return;
            // The value is a float used as a switch: 1 turns the light on, while 0.5 and below
            // turn it off.
            if (v > 0.5f)
                light->Enable();
            else
                light->Disable();
        });
        tuning->GetValuePtr(p + "Color.r", record.Diffuse.r);
        tuning->GetValuePtr(p + "Color.g", record.Diffuse.g);
        tuning->GetValuePtr(p + "Color.b", record.Diffuse.b);
        // One tuned colour drives both the diffuse and the specular colour, though the values
        // start from the diffuse one.
        tuning->AddParameterLink(p + "Color.r", p + "Color.g", p + "Color.b",
                                 [light, alive](float r, float g, float b) {
                                     if (alive.expired())
                                         return;
                                     light->SetDiffuse(r, g, b);
                                     light->SetSpecular(r, g, b);
                                 });
    }
}

// Called by BindTuning and again after each effect update, hence its own check for a missing
// control.
void Scene::BindMaterialSettings(const std::string& prefix)
{
    TuningControl* tuning = m_pTuning;
    if (!tuning)
        return;
    for (const auto& [name, material] : m_Materials) {
        const std::string p = prefix + "Materials." + TuningName(name) + ".";
        material->BindTuningValues(p, tuning, p);
    }
    // Groups bump materials by the part between the first two underscores:
    // "Scene.Materials.Bump_Rock_01.Gloss" gives "BumpMaterials.Rock.Gloss", and so does the same
    // value of "Bump_Rock_02". The first group is lazy, so it stops at "Rock" even if more
    // underscores follow.
    tuning->AddRegexLink(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}
