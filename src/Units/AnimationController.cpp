// Named animations of a node: matrix, vertex-key and skeletal entries, their
// starts, stops, speeds, lengths and progress, and the script-facing forms.
#include "Units/AnimationController.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <lua.hpp>

#include "Engine/Object.h"
#include "Lua/LuaTypeBinding.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scene/Skinning.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

// Fractions of a millisecond are cut, so 1.2345 s gives 1234. Both bounds are tested before the
// cast because converting an out-of-range floating value to an integer is undefined in C++.
uint32_t SecondsToMs(double seconds)
{
    const double ms = seconds * 1000.0;
    // The test is written as a negated "greater than" because a comparison with NaN is false: "ms
    // <= 0" would let NaN through to the cast.
    if (!(ms > 0))  // negative, zero or NaN
        return 0;
    if (ms >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(ms);
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN is tested first since it would pass both
// range checks and reach the cast.
int TruncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// With a frame duration of 0.03125 s, frame 48 is 1.5 s and gives 1500. Without substitute, a
// reserved frame is treated as an ordinary, hugely negative number and ends up as 0.
uint32_t AnimationController::FrameToMs(const Object* object, int frame, bool substitute)
{
    if (substitute && frame == kAnimationStartFrame)
        return object->GetAnimationStart();
    if (substitute && frame == kAnimationEndFrame)
        return object->GetAnimationEnd();
    return SecondsToMs(static_cast<double>(frame) * object->GetFrameDuration());
}

AnimationController::AnimationController() : m_pTimer(std::make_unique<CLocalTimer>(1.0f, 0.0f, GetGlobalTimer()))
{
    // Sets the local clock to zero, so GetTime() and the startedAt values taken from it count from
    // the controller's creation, not from the global timer's origin.
    m_pTimer->SetTime(0);
}

// Undoes AttachSkinning(). The nodes hold raw pointers to the modifiers, so each modifier must be
// removed from its node before the records release it. The nodes have to be alive here.
AnimationController::~AnimationController()
{
    m_Entries.clear();
    for (const std::unique_ptr<SkinningRecord>& record : m_SkinningRecords) {
        record->object->RemoveModifier(record->modifier.get());
        for (unsigned i = 0; i < record->object->GetNumMeshes(); ++i)
            record->object->GetMesh(i)->SetSkinningOff(true);
    }
    m_SkinningRecords.clear();
}

namespace {

// A transform change announced to a node that asks for that.
void SetLocalMatrix(Object* node, const D3DXMATRIX& matrix)
{
    // GetLocalMatrix() hands out a reference and the matrix is overwritten in place, so a static
    // node has to be told separately that its transform has changed.
    node->GetLocalMatrix() = matrix;
    if (node->IsStatic())
        node->OnTransformChanged();
}

}  // namespace

// Does nothing for a node without meshes or with hardware skinning enabled. Otherwise it registers
// a modifier, lets one update prepare it under an identity matrix, and then switches the meshes to
// skinning.
void AnimationController::AttachSkinning(Scene* scene, GeomObject* node, const std::string& meshName)
{
    if (node->GetNumMeshes() == 0 || node->IsHardwareSkinningEnabled())
        return;
    // Several skeletal animations usually drive one mesh. The record found here lets them share a
    // modifier; a second one would be added to the same node on top of the first.
    for (const std::unique_ptr<SkinningRecord>& record : m_SkinningRecords)
        if (record->meshName == meshName)
            return;
    auto record = std::make_unique<SkinningRecord>();
    record->meshName = meshName;
    record->object = node;
    record->modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene);
    // The node receives a bare pointer, while the record keeps the ownership. The record must
    // therefore live until RemoveModifier() has been called in the destructor.
    node->AddModifier(record->modifier.get());
    node->SetVisible(true, true);
    // The modifier prepares itself in this update, from the node's world
    // matrix, and leaves it the identity; the node gets it back.
    const D3DXMATRIX world = node->GetWorldMatrix();
    // The world matrix above is a copy, not a reference. It has to be taken before the local
    // matrix is replaced and the node updated, or there would be nothing to put back.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    SetLocalMatrix(node, identity);
    node->Update();
    node->SetWorldMatrix(world);
    // The meshes' skinning-off flag is cleared only after the preparing update. The destructor
    // sets it again on the same meshes.
    for (unsigned i = 0; i < node->GetNumMeshes(); ++i)
        node->GetMesh(i)->SetSkinningOff(false);
    m_SkinningRecords.push_back(std::move(record));
}

// Reaches each modifier attached so far, whatever animation is current. The flag isn't remembered
// here, so a modifier attached later is not affected by an earlier call.
void AnimationController::SetModifiersEnabled(bool enabled)
{
    for (const std::unique_ptr<SkinningRecord>& record : m_SkinningRecords)
        record->modifier->SetEnabled(enabled);
}

// Entries are held by pointer, so m_pCurrent and the results of GetAnimation() stay valid when the
// vector grows. A name already in use is accepted, but lookups will keep finding the older entry.
void AnimationController::AppendEntry(const std::string& name, Object* object, int startFrame, int endFrame, int kind)
{
    auto entry = std::make_unique<AnimationEntry>();
    entry->name = name;
    entry->object = object;
    entry->startFrame = startFrame;
    entry->endFrame = endFrame;
    entry->speed = 1.0f;
    entry->kind = kind;
    m_Entries.push_back(std::move(entry));
}

void AnimationController::AddMatrixAnimation(const std::string& name, Object* object, int startFrame, int endFrame)
{
    AppendEntry(name, object, startFrame, endFrame, AnimationEntry::kMatrix);
}

// The parameter is a GeomObject, although the entry stores an Object pointer. The static_casts
// made later for kMesh entries rely on that.
void AnimationController::AddMeshAnimation(const std::string& name, GeomObject* object, int startFrame, int endFrame)
{
    AppendEntry(name, object, startFrame, endFrame, AnimationEntry::kMesh);
}

// The entry is bound to the skeleton's root, not to the mesh: start, speed, progress and stop all
// act on the root. The mesh is needed only to attach the skinning modifier.
void AnimationController::AddSkeletalAnimation(const std::string& name, int startFrame, int endFrame, Scene* scene,
                                               const std::string& rootName, const std::string& meshName)
{
    // A null scene takes the same path as an unknown mesh name, so scene can be used without a
    // check below.
    GeomObject* mesh = scene ? scene->GetGeomObject(meshName) : nullptr;
    if (!mesh) {
        LogPrint(&g_MainLog, "Error while adding animation no GeomObject with name \"%s\"\n", meshName.c_str());
        return;
    }
    AttachSkinning(scene, mesh, meshName);
    Object* root = scene->GetObject(rootName, 3);
    if (!root) {
        LogPrint(&g_MainLog, "Error while adding animation no object with name \"%s\"\n", rootName.c_str());
        return;
    }
    AppendEntry(name, root, startFrame, endFrame, AnimationEntry::kSkeletal);
}

// Gives null for an unknown name and logs nothing; reporting is left to the callers. The pointer
// stays valid as long as the controller, since entries are removed only in its destructor.
AnimationEntry* AnimationController::GetAnimation(const std::string& name)
{
    for (const std::unique_ptr<AnimationEntry>& entry : m_Entries)
        if (entry->name == name)
            return entry.get();
    return nullptr;
}

bool AnimationController::Start(const std::string& name, float startOffset, int loops, bool recursive, bool hold)
{
    for (const std::unique_ptr<AnimationEntry>& e : m_Entries) {
        if (e->name != name)
            continue;
        // While m_pCurrent is null, the playing and progress queries answer false or 0 without
        // asking a node. It also marks the one entry whose speed changes reach a running
        // animation.
        m_pCurrent = e.get();
        const float offsetMs = startOffset * 1000.0f;
        if (e->kind == AnimationEntry::kMatrix || e->kind == AnimationEntry::kSkeletal) {
            e->object->StartMatrixAnimation(FrameToMs(e->object, e->startFrame, true),
                                            FrameToMs(e->object, e->endFrame, true), offsetMs, e->speed, loops,
                                            recursive, hold);
            return true;
        }
        // Vertex-key tracks get no substitution of the reserved frames, and recursive isn't passed
        // on. GetEntryLength() makes the same exception for this kind.
        if (e->kind == AnimationEntry::kMesh) {
            static_cast<GeomObject*>(e->object)
                ->StartMeshAnimation(FrameToMs(e->object, e->startFrame, false),
                                     FrameToMs(e->object, e->endFrame, false), SecondsToMs(startOffset), e->speed,
                                     loops, hold);
            return true;
        }
    }
    LogPrint(&g_MainLog, "Error at function AnimationController::Start no animation with given name \"%s\".\n",
             name.c_str());
    return false;
}

// Takes loops before startOffset, the reverse of Start(). Both are numbers that convert
// implicitly, so swapped arguments compile without an error.
bool AnimationController::StartBlended(const std::string& name, int loops, float startOffset, bool recursive,
                                       bool hold, float blendTime)
{
    AnimationEntry* e = GetAnimation(name);
    if (!e) {
        LogPrint(&g_MainLog,
                 "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
        return false;
    }
    m_pCurrent = e;
    if (e->kind == AnimationEntry::kMesh) {
        LogPrint(&g_MainLog,
                 "Error at function AnimationController::StartBlended impossible to start mesh animation with "
                 "blending.\n");
        return false;
    }
    // The units differ within this call: the offset is converted to milliseconds, while blendTime
    // is handed over in seconds as it came.
    e->object->StartMatrixAnimationBlended(startOffset * 1000.0f, FrameToMs(e->object, e->startFrame, true),
                                           FrameToMs(e->object, e->endFrame, true), e->speed, blendTime, loops,
                                           recursive, hold);
    return true;
}

// Only a blendTime of exactly 0 selects the plain start. startedAt is written on success alone, so
// after a failed request it still holds its earlier value.
bool AnimationController::StartWithParameters(AnimationRequest& request)
{
    if (request.name.empty()) {
        LogPrint(&g_MainLog, "Error at function AnimationController::Start wrong animation parameters.\n");
        return false;
    }
    const bool started =
        request.blendTime == 0
            ? Start(request.name, request.startOffset, request.loops, request.recursive, request.hold)
            : StartBlended(request.name, request.loops, request.startOffset, request.recursive, request.hold,
                           request.blendTime);
    if (started)
        request.startedAt = GetTime();
    return started;
}

// Stops by setting the node's speed to 0. The entry's own speed is left alone, so a later start by
// this name runs at the speed it had before.
void AnimationController::Stop(const std::string& name)
{
    AnimationEntry* e = GetAnimation(name);
    if (!e) {
        LogPrint(&g_MainLog, "Error at function AnimationController::Stop no animation with given name \"%s\".\n",
                 name.c_str());
        return;
    }
    e->object->SetAnimationSpeed(0);  // the node and every descendant
}

// The speed is always stored for the next start. It is passed to the node only if this entry is
// current and playing, because the node may be running another entry whose speed must not change.
void AnimationController::SetEntrySpeed(AnimationEntry* entry, float speed)
{
    entry->speed = speed;
    if (entry != m_pCurrent || !IsEntryPlaying(entry))
        return;
    if (entry->kind == AnimationEntry::kMesh)
        static_cast<GeomObject*>(entry->object)->SetMeshAnimationSpeed(speed);
    else
        entry->object->SetAnimationSpeed(speed);
}

void AnimationController::SetAnimationSpeed(const std::string& name, float speed)
{
    AnimationEntry* e = GetAnimation(name);
    if (!e) {
        LogPrint(&g_MainLog,
                 "Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
                 name.c_str());
        return;
    }
    SetEntrySpeed(e, speed);
}

// The length is the playing time at the entry's own speed: frames 30 to 90 at 0.03125 s per frame
// last 1.875 s, and at speed 2 only 0.9375 s.
float AnimationController::GetEntryLength(const AnimationEntry* entry) const
{
    const bool reserved = entry->startFrame == kAnimationStartFrame || entry->startFrame == kAnimationEndFrame ||
                          entry->endFrame == kAnimationStartFrame || entry->endFrame == kAnimationEndFrame;
    // One reserved frame is enough to take this path, since plain subtraction would use its
    // placeholder number. The times are widened to double first; unsigned subtraction would wrap
    // round if the end came before the start.
    if (reserved && entry->kind != AnimationEntry::kMesh) {
        // The node's own start or end: measure the span they stand for.
        const double ms = static_cast<double>(FrameToMs(entry->object, entry->endFrame, true)) -
                          static_cast<double>(FrameToMs(entry->object, entry->startFrame, true));
        return static_cast<float>(ms * 0.001 / entry->speed);
    }
    return static_cast<float>(entry->endFrame - entry->startFrame) * entry->object->GetFrameDuration() / entry->speed;
}

// An unknown name gives 0, which a caller can't tell from an empty frame range.
float AnimationController::GetAnimationLength(const std::string& name)
{
    AnimationEntry* e = GetAnimation(name);
    if (!e) {
        LogPrint(&g_MainLog, "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
                 name.c_str());
        return 0;
    }
    return GetEntryLength(e);
}

// The answer comes from the node and not from the entry's frame range, so two entries of the same
// kind on one node report the same state.
bool AnimationController::IsEntryPlaying(const AnimationEntry* entry) const
{
    if (!m_pCurrent)
        return false;
    switch (entry->kind) {
    case AnimationEntry::kMesh:
        return static_cast<const GeomObject*>(entry->object)->IsMeshAnimationPlaying();
    case AnimationEntry::kSkeletal:
        return entry->object->IsAnimationPlaying(true);
    default:
        return entry->object->IsAnimationPlaying(false);
    }
}

bool AnimationController::IsAnimationStarted(const std::string& name)
{
    AnimationEntry* e = GetAnimation(name);
    if (!e) {
        LogPrint(&g_MainLog,
                 "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
                 "animation \"%s\".\n",
                 name.c_str());
        return false;
    }
    return IsEntryPlaying(e);
}

// Gives the played share from 0 to 1, and 0 for an entry that isn't playing. A track starting at
// 500 with a duration of 1500 that stands at 1250 yields 750 / 1500 = 0.5.
float AnimationController::GetEntryProgress(const AnimationEntry* entry) const
{
    if (!m_pCurrent || !IsEntryPlaying(entry))
        return 0;
    float progress = 0;
    if (entry->kind == AnimationEntry::kMesh) {
        MeshAnimationTrack& track = static_cast<GeomObject*>(entry->object)->GetMeshAnimation();
        int frame = 0;
        // Starting from the track's start means that the progress is 0 if GetFrames() leaves the
        // time untouched.
        float time = track.GetStart();
        track.GetFrames(frame, nullptr, &time);
        // A track without duration keeps progress 0 instead of dividing by zero.
        if (track.GetDuration() > 0)
            progress = (time - track.GetStart()) / track.GetDuration();
    } else {
        progress = entry->object->GetAnimationProgress();
    }
    return std::clamp(progress, 0.0f, 1.0f);
}

// Unlike the other queries by name, this one treats an unknown name as 0 without logging it.
float AnimationController::GetAnimationProgress(const std::string& name)
{
    AnimationEntry* e = GetAnimation(name);
    return e ? GetEntryProgress(e) : 0.0f;
}

// Goes through all entries, not just the current one, because a node started earlier can still be
// playing after another entry became current.
bool AnimationController::IsAnyAnimationPlaying() const
{
    if (!m_pCurrent)
        return false;
    for (const std::unique_ptr<AnimationEntry>& e : m_Entries)
        if (IsEntryPlaying(e.get()))
            return true;
    return false;
}

float AnimationController::GetTime()
{
    return static_cast<float>(m_pTimer->GetTime());
}

namespace {

// Only reports a mismatch and leaves the stack as it is. The expected depth must be worked out
// before the arguments are popped.
void CheckControllerStack(lua_State* L, const char* function, int expected)
{
    const int current = lua_gettop(L);
    if (current == expected)
        return;
    LogPrint(&g_MainLog, "ERROR: Function AnimationController:%s stack size error. \n", function);
    LogPrint(&g_MainLog, "       Stack size before %d after %d\n", expected, current);
}

}  // namespace

// Arguments come off in reverse order, the last one being on top. The frames pass through float,
// which holds whole numbers exactly up to 16777216, so both reserved frame values arrive
// unchanged. A frame of 12.7 becomes 12.
int AnimationController::AddAnimation(lua_State* L, Object* object)
{
    const int expected = lua_gettop(L) - 3;
    float endFrame = 0, startFrame = 0;
    std::string name;
    if (!LuaPopNumber(L, endFrame) || !LuaPopNumber(L, startFrame) || !LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Units Error: bad parameters at function AnimationController::AddAnimation\n");
        return 0;
    }
    AddMatrixAnimation(name, object, TruncateToInt(startFrame), TruncateToInt(endFrame));
    CheckControllerStack(L, "AddAnimation", expected);
    return 0;
}

// Scripts can't give a start offset; it is fixed at 0. The first argument of the wrong type ends
// the chain of pops, and nothing is started.
int AnimationController::StartFromLua(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    bool hold = false, recursive = false;
    float loops = 0;
    std::string name;
    if (!LuaPopBoolean(L, hold) || !LuaPopBoolean(L, recursive) || !LuaPopNumber(L, loops) ||
        !LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Units Error: bad parameters at function AnimationController::Start\n");
        return 0;
    }
    Start(name, 0, TruncateToInt(loops), recursive, hold);
    CheckControllerStack(L, "Start", expected);
    return 0;
}

// The boolean lies above the name, so it has to be popped first. If it has the wrong type, the
// animation isn't stopped.
int AnimationController::StopFromLua(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool unused = false;
    std::string name;
    if (!LuaPopBoolean(L, unused) || !LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Units Error: bad parameters at function AnimationController::Stop\n");
        return 0;
    }
    Stop(name);
    CheckControllerStack(L, "Stop", expected);
    return 0;
}

// Pushes a number on the error path too, so the script gets one result in either case.
int AnimationController::GetAnimationLengthFromLua(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, GetAnimationLength(name));
    return 1;
}
