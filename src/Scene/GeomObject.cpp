// Geometry node: meshes from pack records, clones, bounds, the vertex
// animation and leaving the octree.
#include "Scene/GeomObject.h"

#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/Octree.h"
#include "Scene/Scene.h"
#include "Scene/Scene.pb.h"
#include "Utils/Geometry.h"
#include "Utils/Log.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

// Draws a node's meshes one queue part at a time and plays its vertex animation. A pack record
// fills the mesh list and, with two or more frames, a parallel list of software key meshes and
// their times. Each update, PreUpdate asks the track for a frame pair and a blend weight, fires
// the callbacks passed on the way and blends the keys into the meshes. At draw time a part sets
// its blend states and calls RenderMesh, which applies the node's overrides, switches off unwanted
// lights, draws, and puts both back. Meshes and key meshes are reference counted, so each list
// holds one reference per entry.
MeshAnimationTrack::MeshAnimationTrack() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

// Begins playback of the stretch from start to end, in seconds. Fewer than two frame times leave
// nothing to blend between, and an empty stretch would give GetFrames a zero divisor, so both
// leave the track as it was. The clock is set last, so it starts from the offset with the new
// speed in force.
void MeshAnimationTrack::Start(float start, float end, float offset, float speed, int loopCount, bool rewindAtEnd)
{
    if (m_FrameTimes.size() < 2 || end == start)
        return;
    m_nLoopCount = loopCount;
    m_fStart = start;
    m_fDuration = end - start;
    m_Timer.SetSpeed(speed);
    m_bRewindAtEnd = rewindAtEnd;
    m_bPlaying = true;
    m_Timer.SetTime(offset);
}

// Turns the clock into a frame index, the weight towards the following frame and the track time.
// When the track is not playing, only frameIndex is written: blend and time keep what the caller
// put there, so callers must initialise them. The call can also end the animation, whichever
// caller makes it.
void MeshAnimationTrack::GetFrames(int& frameIndex, float* blend, float* time)
{
    frameIndex = 0;
    if (!m_bPlaying)
        return;
    const float t = static_cast<float>(m_Timer.GetTime());
    float p = std::fmod(t, m_fDuration);
    // A loop count of -1 repeats without end. Otherwise playback stops once that many whole passes
    // have gone by: with start 1, duration 2 and two loops, a clock of 3.5 gives 1.5 into the pass
    // and track time 2.5, while a clock of 4 stops it at time 3, or at 1 when rewinding.
    if (m_nLoopCount != -1 && std::floor(t / m_fDuration) >= static_cast<float>(m_nLoopCount)) {
        m_bPlaying = false;
        p = m_bRewindAtEnd ? 0 : m_fDuration;
    }
    const float a = p + m_fStart;
    if (time)
        *time = a;
    const std::vector<float>& f = m_FrameTimes;
    const int n = static_cast<int>(f.size());
    int index = 0;
    float b = 0;
    if (n >= 2) {
        const float span = f[n - 1] - f[0];
        // Guesses the frame as if the times were evenly spaced, then searches outwards from there,
        // which keeps the search short for nearly even tracks. With times 0, 1, 3 and a = 2 the
        // guess is 1.33, so the search starts at frame 1 and finds the pair 1 to 3 with weight
        // 0.5. A time before the first frame or well past the last falls to frame 0 with weight 0.
        const float guess = span != 0 ? (a - f[0]) * static_cast<float>(n - 1) / span : -1.0f;
        const int i = guess >= 0 && guess < static_cast<float>(n) ? static_cast<int>(guess) : -1;
        if (i < 0 || i > n - 1) {
            index = 0;
            b = 0;
        } else if (i == n - 1) {
            // The last frame has no successor, so it is expressed as the pair before it at full
            // weight. That keeps index + 1 a valid frame for PreUpdate.
            index = n - 2;
            b = 1;
        } else if (a >= f[i]) {
            for (int k = i; k < n - 1; ++k)
                if (f[k] <= a && a <= f[k + 1]) {
                    index = k;
                    b = (a - f[k]) / (f[k + 1] - f[k]);
                    break;
                }
        } else {
            // The guess landed too late, so walk back. With times 0, 2, 3 and a = 1.5 the guess is
            // exactly 1, but frame 1 starts at 2, so the pair 0 to 2 is taken with weight 0.75.
            for (int k = i - 1; k >= 0; --k)
                if (f[k] <= a && a <= f[k + 1]) {
                    index = k;
                    b = (a - f[k]) / (f[k + 1] - f[k]);
                    break;
                }
        }
    }
    if (blend)
        *blend = b;
    frameIndex = index;
}

GeomObject* GeomObject::CurrentRenderObject = nullptr;
std::map<const void*, int> GeomObjectPart::BufferOrder;

// The owner must already hold a mesh at this index, because its transparency is read here. That
// answer picks the key range: opaque parts start from 100000 and transparent ones from 200000.
GeomObjectPart::GeomObjectPart(GeomObject* owner, uint32_t meshIndex)
    : m_pOwner(owner), m_nMeshIndex(meshIndex), m_bTransparent(owner->GetMesh(meshIndex)->IsTransparent())
{
    sortKey = m_bTransparent ? 200000 : 100000;
}

// Refreshes the distance to the sort camera and, on the first call for an opaque part, settles its
// key. Without a sort camera the distance counts as 0.
void GeomObjectPart::UpdateSortKey()
{
    float distance = 0;
    if (const Object* camera = RenderQueue::GetSortCamera()) {
        const D3DXVECTOR3 d = *m_pOwner->GetWorldPosition() - *camera->GetWorldPosition();
        distance = D3DXVec3Length(&d);
    }
    // A NaN compares false with everything and would break the ordering the sort relies on, so it
    // is replaced by 0.
    if (std::isnan(distance))
        distance = 0;
    // A tiny step per mesh index gives the meshes of one node, which share a position, a fixed
    // order: mesh 3 at distance 50 gets 50.0003.
    distance += static_cast<float>(m_nMeshIndex) * 0.0001f;
    // Negating reverses the order for transparent parts, so the farther of two has the smaller
    // value, as back-to-front blending needs.
    sortDistance = m_bTransparent ? -distance : distance;
    if (!m_bTransparent && !m_bKeyAssigned) {
        m_bKeyAssigned = true;
        // Opaque parts that share a vertex buffer get the same key, so sorting by key brings them
        // together. Buffers are numbered in the order they are first seen: the first gives 100000,
        // the second 100001. The key is taken once and does not follow a later change of buffer.
        const void* buffer = m_pOwner->GetMesh(m_nMeshIndex)->GetDeviceVertexBuffer();
        auto it = BufferOrder.find(buffer);
        if (it == BufferOrder.end())
            it = BufferOrder.emplace(buffer, static_cast<int>(BufferOrder.size())).first;
        sortKey = 100000 + it->second;
    }
}

// Sets the blend and alpha test states for this kind of part before handing over to the owner.
// RenderMesh applies the node's own overrides afterwards, so those win over the values set here.
void GeomObjectPart::Render()
{
    CRenderStateManager* manager = CRenderStateManager::Instance();
    if (m_bTransparent) {
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    } else {
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    }
    m_pOwner->RenderMesh(manager->GetDevice(), m_nMeshIndex);
}

// Creates parts lazily, at most one per call, so indices must be asked for in rising order from 0.
// Asking an empty list for index 2 appends part 0 and returns null. A mesh must exist at the index
// being appended, since the part's constructor reads it.
RenderQueueObjectPart* GeomObject::GetPart(unsigned index)
{
    if (m_Parts.size() < index + 1)
        m_Parts.push_back(std::make_shared<GeomObjectPart>(this, static_cast<uint32_t>(m_Parts.size())));
    return index < m_Parts.size() ? m_Parts[index].get() : nullptr;
}

// The position in this table is the bit number in m_nOverrides and the index into
// m_OverrideValues. Reordering the entries would change which state each stored bit means.
const D3DRENDERSTATETYPE GeomObject::kOverrideStates[kOverrideCount] = {
    D3DRS_AMBIENT,   D3DRS_SRCBLEND,  D3DRS_DESTBLEND,        D3DRS_FOGCOLOR,  D3DRS_ALPHATESTENABLE,
    D3DRS_FOGENABLE, D3DRS_DEPTHBIAS, D3DRS_ALPHABLENDENABLE, D3DRS_FOGDENSITY};

// Writes the node's states in rising priority: depth writing on, then the overrides, then the
// extra states, which can therefore undo either. It runs between PushStates and PopStates in
// RenderMesh, so the values do not reach the next node.
void GeomObject::ApplyRenderStates(CRenderStateManager& manager)
{
    manager.SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // Visits just the set bits, lowest first, by clearing the lowest one each round. A mask of 9
    // sets entry 0 (ambient), becomes 8, sets entry 3 (fog colour), becomes 0 and ends.
    for (unsigned bits = m_nOverrides; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        manager.SetRenderState(kOverrideStates[i], m_OverrideValues[i]);
    }
    if (m_bHasExtraRenderStates)
        for (const auto& [state, value] : m_ExtraRenderStates)
            manager.SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
}

// Draws one mesh of the node. The tests that can reject the mesh come before PushStates, so their
// early returns have nothing to pop; a return added after the push must pop and also restore the
// switched lights.
void GeomObject::RenderMesh(IDirect3DDevice9* device, unsigned meshIndex)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    if (m_Meshes.empty() || !m_bVisible || m_bCulled || meshIndex >= m_Meshes.size()) {
        // Hidden, culled or empty nodes still show their debug drawing.
        if (m_nDebugFlags != 0) {
            rsm->PushStates();
            rsm->SetTransform(D3DTS_WORLD, &m_World);
            DebugDraw(meshIndex);
            rsm->PopStates();
        }
        return;
    }
    CurrentRenderObject = this;
    CRenderStateManager* manager = rsm;
    manager->SetTransform(D3DTS_WORLD, &m_World);
    Mesh* mesh = m_Meshes[meshIndex];
    if (mesh->GetCullByBounds()) {
        if (!mesh->IsVisible(true))
            return;
        if (mesh->IsOccluded())
            return;
    }
    manager->PushStates();
    ApplyRenderStates(*manager);
    SetupLights();
    mesh->Render(device);
    if (m_nDebugFlags != 0)
        DebugDraw(meshIndex);
    // Only slots this draw switched off come back on: a listed light that
    // was already off stays off.
    for (int slot = 0; slot < kLightSlots; ++slot) {
        if (!(m_nSwitchedSlots & (1u << slot)))
            continue;
        const Light* light = m_SwitchedLights[slot];
        // The light is checked again because the slot may have changed hands since it was switched
        // off: it is turned back on only if the same light is still enabled and still sits in this
        // slot.
        if (light->IsEnabled() && light->GetSlot() == slot && !manager->IsLightEnabled(DWORD(slot)))
            manager->LightEnable(DWORD(slot), TRUE);
    }
    // Clearing the mask is enough to forget the lights, since m_SwitchedLights is read only for
    // slots whose bit is set.
    m_nSwitchedSlots = 0;
    manager->PopStates();
}

// The state manager's user value is read as a pointer to the light system in force, so whoever
// sets it must store exactly that type. Zero means there is none, and SetupLights then culls no
// lights by range.
const LightSystem* GeomObject::GetAppliedLights()
{
    return reinterpret_cast<const LightSystem*>(CRenderStateManager::Instance()->GetUserValue());
}

void GeomObject::AddExcludedLight(Light* light)
{
    m_ExcludedLights.push_back(light);
    m_bHasExcludedLights = true;
}

// Switches off lights for this node's draw in two passes: first those excluded by hand, then, if
// light culling is on, those whose range does not reach the node's box. RenderMesh turns them back
// on after the draw, from the slots recorded here.
void GeomObject::SetupLights()
{
    CRenderStateManager* manager = CRenderStateManager::Instance();
    auto switchOff = [&](Light* light) {
        const int slot = light->GetSlot();
        // The range check protects both the shift and the array index. A slot is recorded only if
        // it was on and the device accepted the change, so a light that was already off is not
        // turned on afterwards.
        if (slot >= 0 && slot < kLightSlots && manager->IsLightEnabled(DWORD(slot)) &&
            SUCCEEDED(manager->LightEnable(DWORD(slot), FALSE))) {
            m_nSwitchedSlots |= 1u << slot;
            m_SwitchedLights[slot] = light;
        }
    };
    if (m_bHasExcludedLights)
        for (Light* light : m_ExcludedLights)
            if (light->IsEnabled())
                switchOff(light);
    if (!m_bLightCulling)
        return;
    // Culling a light only saves the light passes of OmniPass materials; a
    // material without an ambient effect keeps every light for the node.
    for (Mesh* mesh : m_Meshes) {
        Material* material = mesh->GetMaterial();
        if (!material)
            continue;
        // Setup comes first so that the question about the ambient effect is put to a material
        // that is ready to answer it.
        if (material->NeedsSetup())
            material->Setup();
        if (!material->GetAmbientEffect())
            return;
    }
    const LightSystem* lights = GetAppliedLights();
    if (!lights)
        return;
    for (size_t i = 0; i < lights->GetAppliedLightCount(); ++i) {
        Light* light = lights->GetAppliedLight(i);
        if (!light || !light->IsEnabled())
            continue;
        const D3DXVECTOR3 centre(light->GetWorldMatrix()._41, light->GetWorldMatrix()._42,
                                 light->GetWorldMatrix()._43);
        // The box is the node's cached local one, placed by its world matrix, while the light's
        // centre is already in world space.
        if (!SphereIntersectsBox(m_LocalBoundsMin, m_LocalBoundsMax, light->GetLight().Range, m_World, centre))
            switchOff(light);
    }
}

GeomObject::GeomObject(const std::string& name) : Object(name) {}

// Builds the node from its pack record. Frame 0 supplies the meshes that are drawn; with two or
// more frames, every frame, including 0, also supplies key meshes for blending. A record with a
// single frame leaves m_MeshFrames empty, so StartMeshAnimation does nothing for it.
GeomObject::GeomObject(const ScenePack::GeomObject& message, Scene* scene)
    : Object(message.object()), m_nPackFrames(message.meshframe_size())
{
    const int frames = message.meshframe_size();
    if (frames >= 2)
        m_MeshFrames.resize(static_cast<size_t>(frames));
    for (int b = 0; b < frames; ++b) {
        const ScenePack::MeshFrame& frame = message.meshframe(b);
        // Pack times are in milliseconds and the track works in seconds, so 1500 becomes 1.5.
        const float t = static_cast<float>(frame.time()) * 0.001f;
        if (b == 0) {
            for (int i = 0; i < frame.mesh_size(); ++i) {
                const ScenePack::Mesh& record = frame.mesh(i);
                if (const char* problem = Mesh::CheckRecord(record)) {
                    LogPrint(&g_MainLog, "Object %s[%d] has bad mesh data (%s), mesh skipped.\n", GetName().c_str(),
                             i, problem);
                    continue;
                }
                // The mesh index is the current list size, not i, so a skipped record leaves no
                // gap in the numbering.
                HoldMesh(new Mesh(record, scene, this, static_cast<uint32_t>(m_Meshes.size()), frames == 1));
            }
        }
        if (frames > 1) {
            m_MeshAnimation.AddFrameTime(t);
            MeshFrame& entry = m_MeshFrames[static_cast<size_t>(b)];
            entry.time = t;
            for (int i = 0; i < frame.mesh_size(); ++i) {
                if (Mesh::CheckRecord(frame.mesh(i)))
                    continue;  // skipped in frame 0 as well, or unusable here
                SoftwareMesh* keys = new SoftwareMesh(frame.mesh(i));
                keys->AddRef();
                entry.softwareMeshes.push_back(keys);
            }
        }
    }
    // Taken once the meshes are in place. SetupLights uses this cached box rather than walking the
    // meshes for every light.
    m_LocalBoundsMin = GetLocalBoundsMin();
    m_LocalBoundsMax = GetLocalBoundsMax();
}

// Makes a separate node from the source: the assignment copies its settings, and the members that
// must not be shared are then replaced. With ownVertexBuffers each mesh comes from Mesh::Clone,
// otherwise from its copy constructor.
GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool ownVertexBuffers)
    : Object(source, name)
{
    *this = source;
    // The source's children and modifiers stay with the source; Clone makes copies of the children
    // when asked to.
    m_Children.clear();
    m_Modifiers.clear();
    m_PendingModifiers.clear();
    SetName(name);
    // The copied parts still name the source as their owner and would draw it, so they are dropped
    // and GetPart makes new ones for this node.
    m_Parts.clear();
    // The assignment left this node sharing the source's meshes. Those references are given back
    // before the node gets meshes of its own, each told its new owner and index.
    ReleaseMeshes();
    for (unsigned i = 0; i < source.GetNumMeshes(); ++i) {
        Mesh* from = source.GetMesh(i);
        Mesh* copy = ownVertexBuffers ? from->Clone() : new Mesh(*from);
        HoldMesh(copy);
        copy->SetOwner(this, i);
    }
}

// Copies settings but shares meshes and key meshes, taking a reference on each. Releasing the old
// ones first does no harm even when both nodes hold the same mesh, because the other node's
// reference keeps it alive.
GeomObject& GeomObject::operator=(const GeomObject& other)
{
    if (this == &other)
        return *this;
    Object::operator=(other);
    ReleaseMeshes();
    for (Mesh* mesh : other.m_Meshes)
        HoldMesh(mesh);
    ReleaseFrames();
    m_MeshFrames = other.m_MeshFrames;
    // Copying the frame list copied bare pointers, so each needs its own reference to match the
    // Release in ReleaseFrames.
    for (MeshFrame& frame : m_MeshFrames)
        for (SoftwareMesh* keys : frame.softwareMeshes)
            keys->AddRef();
    m_MeshAnimation = other.m_MeshAnimation;
    m_bVisible = other.m_bVisible;
    m_dwCullMode = other.m_dwCullMode;
    m_fLastAnimationTime = other.m_fLastAnimationTime;
    m_AnimationCallbacks = other.m_AnimationCallbacks;
    m_ExtraRenderStates = other.m_ExtraRenderStates;
    m_bHasExtraRenderStates = other.m_bHasExtraRenderStates;
    m_ExcludedLights = other.m_ExcludedLights;
    m_bHasExcludedLights = other.m_bHasExcludedLights;
    m_bLightCulling = other.m_bLightCulling;
    m_nOverrides = other.m_nOverrides;
    std::memcpy(m_OverrideValues, other.m_OverrideValues, sizeof m_OverrideValues);
    m_Parts = other.m_Parts;
    m_bOcclusionTest = other.m_bOcclusionTest;
    // Octree membership is the source's own: a copy is entered by a build.
    m_bCulled = false;
    m_LocalBoundsMin = other.m_LocalBoundsMin;
    m_LocalBoundsMax = other.m_LocalBoundsMax;
    m_nPackFrames = other.m_nPackFrames;
    return *this;
}

GeomObject::~GeomObject()
{
    // The queue and the octree hold this node by pointer: leave both
    // before going away.
    LeaveQueues();
    if (m_pOctree)
        m_pOctree->Forget(this);
    ReleaseMeshes();
    ReleaseFrames();
}

void GeomObject::HoldMesh(Mesh* mesh)
{
    mesh->AddRef();
    m_Meshes.push_back(mesh);
}

void GeomObject::ReleaseMeshes()
{
    for (Mesh* mesh : m_Meshes)
        mesh->Release();
    m_Meshes.clear();
}

// The meshes are told to forget their blend while the key meshes are still referenced, and only
// then are the keys released.
void GeomObject::ReleaseFrames()
{
    for (Mesh* mesh : m_Meshes)
        mesh->ForgetBlend();
    for (MeshFrame& frame : m_MeshFrames)
        for (SoftwareMesh* keys : frame.softwareMeshes)
            keys->Release();
    m_MeshFrames.clear();
}

// The recursive form goes down only through children of type 0, the type that allows the cast to
// GeomObject. A child of another type ends the walk on its branch.
void GeomObject::SetVisible(bool visible, bool recursive)
{
    m_bVisible = visible;
    if (recursive)
        for (Object* child : m_Children)
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

void GeomObject::EnableAmbient(bool enable, bool recursive)
{
    if (!recursive) {
        EnableAmbient(enable);
        return;
    }
    // Depth first: each node only takes the flag, so the order is free,
    // and a walk by recursion needs no queue from the heap every call.
    EnableAmbient(enable);
    SetAmbientBelow(this, enable);
}

// Unlike SetVisible, this walks through nodes of other types as well, so geometry beneath them
// also gets the flag.
void GeomObject::SetAmbientBelow(Object* node, bool enable)
{
    for (Object* child : node->GetChildren()) {
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->EnableAmbient(enable);
        SetAmbientBelow(child, enable);
    }
}

// Gives back the node's reference to the first matching entry and does nothing if the mesh is not
// in the list. The entry is erased before the release, which may delete the mesh. Meshes behind it
// move down one index.
void GeomObject::RemoveMesh(Mesh* mesh)
{
    for (auto it = m_Meshes.begin(); it != m_Meshes.end(); ++it)
        if (*it == mesh) {
            m_Meshes.erase(it);
            mesh->Release();
            return;
        }
}

// The new material comes first in the argument list. A null oldMaterial matches the meshes that
// have no material.
void GeomObject::ReplaceMaterial(Material* newMaterial, Material* oldMaterial)
{
    for (Mesh* mesh : m_Meshes)
        if (mesh->GetMaterial() == oldMaterial)
            mesh->SetMaterial(newMaterial);
}

// The value is written to the material, so other meshes using the same material change with it.
void GeomObject::SetAlphaRef(int value)
{
    for (Mesh* mesh : m_Meshes)
        if (Material* material = mesh->GetMaterial())
            material->SetAlphaRef(value);
}

void GeomObject::SetMapFrameRate(unsigned framesPerSecond, int slot)
{
    for (Mesh* mesh : m_Meshes)
        if (Material* material = mesh->GetMaterial())
            material->SetMapFrameRate(framesPerSecond, slot);
}

void GeomObject::SetDumpRenderInfo(bool dump)
{
    for (Mesh* mesh : m_Meshes)
        mesh->SetDumpPasses(dump);
}

// Judges the node by its first mesh alone, whereas each queue part asks its own mesh. A node
// without meshes or without a first material counts as opaque.
bool GeomObject::IsTransparent() const
{
    if (m_Meshes.empty())
        return false;
    Material* material = m_Meshes[0]->GetMaterial();
    return material && Mesh::MaterialCarriesAlpha(material);
}

// Copies the node, and with recursive its type 0 descendants, adding the suffix to node and
// material names. With attach the copy goes under the given parent, or under this node's own
// parent if none is given. Without a scene the materials are left as the mesh copies have them.
GeomObject* GeomObject::Clone(const std::string& suffix, Scene* scene, GeomObject* parent, bool ownVertexBuffers,
                              bool attach, bool recursive)
{
    GeomObject* clone = new GeomObject(*this, GetName() + suffix, ownVertexBuffers);
    if (scene) {
        for (Mesh* mesh : clone->m_Meshes) {
            Material* source = mesh->GetMaterial();
            if (!source)
                continue;
            const std::string name = source->GetName() + suffix;
            // Looking the name up first means that meshes sharing a material also share its copy,
            // and that a second clone with the same suffix reuses it.
            Material* copy = scene->FindMaterial(name);
            if (!copy) {
                copy = new Material(*source, name);  // the scene owns it from here
                scene->SetMaterial(name, copy);
            }
            mesh->SetMaterial(copy);
        }
    }
    if (attach) {
        if (Object* to = parent ? static_cast<Object*>(parent) : GetParent())
            to->AddChild(clone);
    }
    if (recursive) {
        // The children list grows while cloning (a clone starts under its
        // source's parent), so walk a copy of it.
        const std::vector<Object*> children = m_Children;
        for (Object* child : children)
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->Clone(suffix, scene, clone, ownVertexBuffers, attach, recursive);
    }
    if (scene && attach)
        scene->AddObject(clone);
    return clone;
}

void GeomObject::SetEnableHardwareSkinning(bool enable)
{
    for (Mesh* mesh : m_Meshes)
        mesh->SetEnableHardwareSkinning(enable);
}

// True for a node without meshes, since no mesh says otherwise.
bool GeomObject::IsHardwareSkinningEnabled() const
{
    return std::all_of(m_Meshes.begin(), m_Meshes.end(), [](const Mesh* mesh) { return mesh->GetHardwareSkinning(); });
}

void GeomObject::SetCullMode(DWORD mode)
{
    m_dwCullMode = mode;
    for (Mesh* mesh : m_Meshes)
        mesh->SetCullModeOverride(mode);
}

uint32_t GeomObject::GetVertexCount() const
{
    unsigned n = 0;
    for (Mesh* mesh : m_Meshes)
        n += mesh->GetVertexCount();
    return n;
}

uint32_t GeomObject::GetFaceCount() const
{
    unsigned n = 0;
    for (Mesh* mesh : m_Meshes)
        n += mesh->GetFaceCount();
    return n;
}

namespace {

// Joins the meshes' corners under the given matrix into one. Starting from the opposite extreme
// lets the first mesh replace the start value; an empty list returns it unchanged, so the minimum
// is then FLT_MAX and the maximum -FLT_MAX, an inverted box.
D3DXVECTOR3 BoundOver(const std::vector<Mesh*>& meshes, const D3DXMATRIX& m, bool max)
{
    D3DXVECTOR3 out = max ? D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX) : D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (Mesh* mesh : meshes) {
        D3DXVECTOR3 c;
        if (max) {
            mesh->ComputeMaxCorner(&c, m);
            D3DXVec3Maximize(&out, &out, &c);
        } else {
            mesh->ComputeMinCorner(&c, m);
            D3DXVec3Minimize(&out, &out, &c);
        }
    }
    return out;
}

D3DXMATRIX IdentityMatrix()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

}  // namespace

D3DXVECTOR3 GeomObject::GetLocalBoundsMin() const { return BoundOver(m_Meshes, IdentityMatrix(), false); }
D3DXVECTOR3 GeomObject::GetLocalBoundsMax() const { return BoundOver(m_Meshes, IdentityMatrix(), true); }
D3DXVECTOR3 GeomObject::GetWorldBoundsMin() const { return BoundOver(m_Meshes, m_World, false); }
D3DXVECTOR3 GeomObject::GetWorldBoundsMax() const { return BoundOver(m_Meshes, m_World, true); }

// Returns a pointer to a member that each call rewrites from the world matrix. Copy the value if
// it must outlast the next call.
const D3DXVECTOR3* GeomObject::GetWorldPosition() const
{
    m_WorldPosition = D3DXVECTOR3(m_World._41, m_World._42, m_World._43);
    return &m_WorldPosition;
}

// The octree files static objects by where they are, so the node is taken out before the base
// class handles the move.
void GeomObject::OnTransformChanged()
{
    if (m_pOctree)
        m_pOctree->RemoveStaticObject(this);
    Object::OnTransformChanged();
}

// Takes milliseconds and starts the track in seconds. It needs two frames and a start before the
// end, otherwise nothing changes.
void GeomObject::StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed, int loopCount,
                                    bool rewindAtEnd)
{
    if (m_MeshFrames.size() < 2 || startMs >= endMs)
        return;
    const float s = static_cast<float>(startMs) * 0.001f;
    const float e = static_cast<float>(endMs) * 0.001f;
    // Tested again after conversion, because large times can round to the same float: 100000000
    // and 100000001 ms both become 100000 s, which would give a duration of zero.
    if (e != s) {
        m_MeshAnimation.m_nLoopCount = loopCount;
        m_MeshAnimation.m_fStart = s;
        m_MeshAnimation.m_fDuration = e - s;
        m_MeshAnimation.m_Timer.SetSpeed(speed);
        m_MeshAnimation.m_bRewindAtEnd = rewindAtEnd;
        m_MeshAnimation.m_bPlaying = true;
        m_MeshAnimation.m_Timer.SetTime(static_cast<float>(offsetMs) * 0.001f);
        MarkChanged();
    }
    if (m_bStatic)
        OnTransformChanged();
    // From now on the vertices are rewritten as the animation plays, which is what dynamic buffers
    // are meant for. The other usage flags are kept.
    for (Mesh* mesh : m_Meshes)
        mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

unsigned GeomObject::GetMeshAnimationStartTime() const
{
    const auto& t = m_MeshAnimation.m_FrameTimes;
    return t.empty() ? 0 : static_cast<unsigned>(t.front() * 1000.0f);
}

unsigned GeomObject::GetMeshAnimationEndTime() const
{
    const auto& t = m_MeshAnimation.m_FrameTimes;
    return t.empty() ? 0 : static_cast<unsigned>(t.back() * 1000.0f);
}

int GeomObject::GetMeshAnimationFrameTime()
{
    int index = 0;
    m_MeshAnimation.GetFrames(index, nullptr, nullptr);
    const auto& t = m_MeshAnimation.m_FrameTimes;
    return static_cast<size_t>(index) < t.size() ? static_cast<int>(t[static_cast<size_t>(index)]) : 0;
}

// The time starts as the track's start because GetFrames leaves it alone when nothing is playing.
// The result is held between 0 and 1.
float GeomObject::GetMeshAnimationProgress()
{
    int index = 0;
    float time = m_MeshAnimation.m_fStart;
    m_MeshAnimation.GetFrames(index, nullptr, &time);
    if (m_MeshAnimation.m_fDuration == 0)
        return 0;
    const float p = time / m_MeshAnimation.m_fDuration;
    return p < 0 ? 0 : (p > 1 ? 1 : p);
}

// Appends a frame and takes its own reference on each key mesh, so the caller keeps the references
// it had. The pointers must not be null.
void GeomObject::AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMesh*>& meshes)
{
    MeshFrame frame;
    frame.time = static_cast<float>(timeMs) * 0.001f;
    frame.softwareMeshes = meshes;
    for (SoftwareMesh* keys : frame.softwareMeshes)
        keys->AddRef();
    m_MeshFrames.push_back(std::move(frame));
}

void GeomObject::AddMeshAnimationCallback(float time, std::function<void(int, GeomObject*, float)> callback,
                                          int userData)
{
    m_AnimationCallbacks.push_back({time, std::move(callback), userData});
}

bool GeomObject::IsSettled() const
{
    return !m_MeshAnimation.IsPlaying() && Object::IsSettled();
}

// While a playing animation has callbacks, the update must really run for them to fire, so its
// result cannot be kept.
bool GeomObject::KeepsUpdateResult() const
{
    return (m_AnimationCallbacks.empty() || !m_MeshAnimation.IsPlaying()) && Object::KeepsUpdateResult();
}

// Moves the animation on by one update: callbacks first, then the blend. Once GetFrames has
// stopped the track, later calls return at once and the meshes keep their last blended shape.
void GeomObject::PreUpdate()
{
    if (m_bStatic || !m_MeshAnimation.IsPlaying())
        return;
    int i = 0;
    float blend = 0, a = 0;
    m_MeshAnimation.GetFrames(i, &blend, &a);
    const float start = m_MeshAnimation.m_fStart;
    const float end = start + m_MeshAnimation.m_fDuration;
    const float p = m_fLastAnimationTime;
    for (const MeshAnimationCallback& cb : m_AnimationCallbacks) {
        const float c = cb.time;
        if (c < start || c > end)
            continue;
        // A callback fires when its time lies after the previous position and up to the current
        // one. On a track from 0 to 2, going from 0.4 to 0.6 fires 0.5. Going from 1.8 to 0.2
        // means the track wrapped, so 1.9 and 0.1 fire but 1.0 does not.
        const bool forward = a > p && c > p && c <= a;
        const bool wrapped = p > a && (c > p || c <= a);
        if (forward || wrapped || c == a)
            cb.callback(cb.userData, this, a);
    }
    // Stored after the callbacks, so the next update's interval begins where this one ended.
    m_fLastAnimationTime = a;
    const size_t next = static_cast<size_t>(i) + 1;
    if (next >= m_MeshFrames.size())
        return;
    const MeshFrame& from = m_MeshFrames[static_cast<size_t>(i)];
    const MeshFrame& to = m_MeshFrames[next];
    // Frames may carry fewer meshes than the node when records were skipped.
    const size_t count = std::min({to.softwareMeshes.size(), from.softwareMeshes.size(), m_Meshes.size()});
    for (size_t j = 0; j < count; ++j) {
        const SoftwareMesh* ka = from.softwareMeshes[j];
        const SoftwareMesh* kb = to.softwareMeshes[j];
        m_Meshes[j]->BlendVertexKeys(blend, ka->GetKeys(), ka->GetVertexCount(), kb->GetKeys(), kb->GetVertexCount());
    }
}
