// The scene node: a name, a local matrix relative to its parent, a world
// matrix (local x parent world, row vectors), non-owning child and parent
// links, a keyed matrix animation, per-frame modifiers, billboard turning and
// JSON metadata. Every node class is allocated 16-byte aligned. The scene owns
// the nodes; a node deletes neither its children, its modifiers nor its
// parent. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Utils/JsonValue.h"
#include "Utils/Timer.h"

namespace ScenePack {
class ObjectProperties;
class Matrix;
}  // namespace ScenePack

class Camera;
class ObjectModifier;

class Object {
public:
    using AnimationCallbackFunction = std::function<void(void* user, Object* object, float animationTime)>;
    struct AnimationCallback {
        float time;  // seconds
        AnimationCallbackFunction callback;
        void* user;
    };
    struct MatrixKey {
        float time;  // seconds
        D3DXMATRIXA16 matrix;
    };
    using KeyFunction = void (*)();

    explicit Object(const std::string& name);
    explicit Object(const ScenePack::ObjectProperties& properties);
    Object(const Object& other);
    Object& operator=(const Object& other);
    // Clone: the source's state under a new name, without children or active
    // modifiers, linked under the source's parent (which must exist).
    Object(const Object& source, const std::string& name);
    virtual ~Object();

    static void* operator new(size_t size);
    static void operator delete(void* p);

    // Node kind: 0 geometry, 1 light, 2 camera, 3 plain node.
    virtual int GetType() const { return 3; }
    virtual bool HasGeometry() const { return false; }
    virtual bool IsTransparent() const { return false; }
    virtual void UpdateWorldMatrix(const D3DXMATRIX* parentWorld);
    virtual void PreUpdate() {}
    // True when another update would leave the node as it is while its local
    // matrix and its parent's world stay the same: no modifiers, no playing
    // animation, no billboard turning, and the same holds for its children.
    // A kind whose update reads anything else says false.
    virtual bool IsSettled() const;
    // True when an update repeated at the same frame time, with the same
    // local matrix and parent world, would leave the node as the last one
    // did. Billboards turn to a camera that may have moved in between; a kind
    // whose update reads anything else says false.
    virtual bool KeepsUpdateResult() const { return !m_bBillboard; }
    virtual bool IsVisible() const { return true; }
    virtual const D3DXVECTOR3* GetWorldPosition() const;
    virtual const D3DXVECTOR3* GetLocalPosition() const;
    virtual void OnTransformChanged();
    virtual bool SetDebugDraw(bool on);
    virtual bool IsDebugDraw() const { return m_bDebugDraw; }

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    Object* GetParent() const { return m_pParent; }
    void SetParent(Object* parent) { m_pParent = parent; }
    const std::string& GetParentName() const { return m_ParentName; }
    void SetParentName(const std::string& name) { m_ParentName = name; }
    const std::vector<Object*>& GetChildren() const { return m_Children; }
    bool HasChildren() const { return m_bHasChildren; }
    void SetHasChildren(bool has) { m_bHasChildren = has; }

    // Updates the children (animation, world matrix, modifiers), then theirs.
    // A settled child is passed over without being touched while this node's
    // world is the one it was last updated with.
    void Update();
    // Updates the children again at the frame time of the last update: a
    // child not changed since its last visit, whose parent's world is the one
    // it saw then and that keeps its update result, keeps its world and state
    // and only its own children are looked at; the rest is updated as by
    // Update. Only for a second update within one frame.
    void Revisit();
    // Says that the node's local matrix, animation, modifiers or turning
    // changed outside the update, so that the next update of its parent
    // reaches it again. The setters here call it; so does taking the local
    // matrix for writing. The world matrix is the update's result: written
    // directly, it lasts until the node's next update, which comes only when
    // the node or one of its ancestors changed.
    void MarkChanged()
    {
        m_Walk.changedSinceVisit = true;
        if (!m_Walk.activeInParent)
            MarkChangedInParents();
    }
    void AddChild(Object* child);
    void RemoveChild(Object* child);
    void ForEachDescendant(const std::function<void(Object*)>& function);
    void PrintHierarchy(const std::string& prefix);

    void AddModifier(ObjectModifier* modifier);
    void AddModifierDeferred(ObjectModifier* modifier);
    void RemoveModifier(ObjectModifier* modifier);
    int GetModifierCount() const { return static_cast<int>(m_Modifiers.size()); }
    ObjectModifier* GetModifier(int index) const;
    ObjectModifier* FindModifier(const std::string& typeName, int occurrence) const;

    D3DXMATRIXA16& GetLocalMatrix()
    {
        MarkChanged();
        return m_Local;
    }
    D3DXMATRIXA16& GetWorldMatrix() { return m_World; }
    const D3DXMATRIXA16& GetLocalMatrix() const { return m_Local; }
    const D3DXMATRIXA16& GetWorldMatrix() const { return m_World; }
    void SetLocalPosition(float x, float y, float z);
    // Replaces this frame's world matrix (modifiers); a static node is told
    // that it moved, which ends its being static.
    void SetWorldMatrix(const D3DXMATRIX& world);
    void SetStatic(bool isStatic)
    {
        m_bStatic = isStatic;
        MarkChanged();
    }
    bool IsStatic() const { return m_bStatic; }
    float GetWorldDistance(float x, float y, float z) const;
    float GetLocalDistance(float x, float y, float z) const;

    void SetBillboard()
    {
        m_bBillboard = true;
        MarkChanged();
    }
    bool IsBillboard() const { return m_bBillboard; }
    void ClearBillboardAxisLock()
    {
        m_bAxisLock = false;
        MarkChanged();
    }
    bool IsBillboardAxisLocked() const { return m_bAxisLock; }
    bool IsScreenUpBillboard() const { return m_bScreenUp; }

    const nlohmann::json& GetMetadata() const { return m_Metadata.Get(); }

    // Keyed matrix animation.
    void StartMatrixAnimation(uint32_t start, uint32_t end, float offset, float speed, int loops, bool recursive,
                              bool rewindAtEnd);
    void StartMatrixAnimationBlended(float offset, uint32_t start, uint32_t end, float speed, float blendTime,
                                     int loops, bool recursive, bool rewindAtEnd);
    void StopMatrixAnimation(bool recursive, bool resetToFirstKey);
    void SetAnimationSpeed(float speed);
    float GetAnimationSpeed() { return m_Anim.timer.GetSpeed(); }
    void SetFollowParentAnimation(bool follow, bool recursive);
    bool IsAnimationPlaying(bool recursive) const;
    float GetAnimationTime();
    float GetAnimationProgress();
    void AddAnimationCallback(float time, AnimationCallbackFunction callback);
    void ClearAnimationCallbacks() { m_Callbacks.clear(); }
    bool HasMatrixAnimation() const { return m_pKeys->size() >= 2; }
    size_t GetMatrixKeyCount() const { return m_pKeys->size(); }
    static const MatrixKey& GetFirstMatrixKey(const Object* object);
    const MatrixKey& GetFirstMatrixKey() const { return GetFirstMatrixKey(this); }
    void AddMatrixKey(uint32_t timeMs, const D3DXMATRIX& matrix);
    void ClearMatrixKeys();
    void SetKeysReversed(bool reversed);
    bool AreKeysReversed() const { return m_bKeysReversed; }
    void MakeTrackUnique();
    // Rebuilds the key grid, key step and animation end from the key times,
    // by the same rule as a pack track; call after changing keys by hand.
    void RebuildKeyGrid();
    void AddKeyFunction(int keyIndex, KeyFunction function);
    float GetFrameDuration() const { return m_fFrameDuration; }
    uint32_t GetAnimationStart() const { return m_nAnimStart; }
    uint32_t GetAnimationEnd() const { return m_nAnimEnd; }
    float GetKeyStep() const { return m_fKeyStep; }
    const std::vector<int32_t>& GetKeyGrid() const { return m_KeyGrid; }
    const std::vector<float>& GetKeyTimes() const { return *m_pTimes; }

    // The camera billboards turn towards; set by the scene before each update.
    static Camera* BillboardCamera;

protected:
    void StepMatrixAnimation();
    void ApplyBillboard();
    void MarkChangedInParents();
    void UpdateChildren(bool revisit);
    void SetChildActive(size_t index, bool active);
    // Builds the track from key times in ms (one matrix per time).
    void BuildTrack(const std::vector<int64_t>& timesMs);

    struct AnimationState {
        D3DXMATRIXA16 blendStart;
        bool playing = false;
        int loops = 0;
        float duration = 0;
        float startTime = 0;
        bool rewindAtEnd = false;
        float lastTimerTime = 0;
        CLocalTimer timer;
        bool followsParent = true;
        bool blending = false;
        float blendDuration = 0;
        AnimationState();
    };

    D3DXMATRIXA16 m_Local;
    D3DXMATRIXA16 m_World;
    AnimationState m_Anim;
    std::vector<Object*> m_Children;
    bool m_bStatic = false;
    std::string m_Name;
    std::vector<ObjectModifier*> m_Modifiers;
    std::vector<ObjectModifier*> m_PendingModifiers;
    Object* m_pParent = nullptr;
    std::string m_ParentName;
    uint32_t m_nAnimStart = 0;
    uint32_t m_nAnimEnd = 0;
    std::shared_ptr<std::vector<D3DXMATRIXA16>> m_pKeys;
    std::shared_ptr<std::vector<float>> m_pTimes;
    float m_fKeyStep = 0;
    std::vector<int32_t> m_KeyGrid;
    std::vector<std::pair<int, KeyFunction>> m_KeyFunctions;
    bool m_bHasChildren = false;
    bool m_bBillboard = false;
    bool m_bAxisLock = false;
    bool m_bScreenUp = false;
    float m_fFrameDuration = 0;
    float m_fPrevAnimTime = 0;
    std::vector<AnimationCallback> m_Callbacks;
    bool m_bKeysReversed = false;
    bool m_bDebugDraw = false;
    JsonValue m_Metadata;

    // Which children the update has to visit, kept here so that a settled
    // child is not touched at all. A copy starts over: every child is
    // visited once, and the copy's place in a parent is looked up again.
    // Assigned a node's state, a node keeps its place and is visited again.
    struct WalkState {
        std::vector<uint8_t> childActive;  // per child, in m_Children's order
        size_t activeChildren = 0;
        D3DXMATRIXA16 childrenWorld;       // the world the children last saw
        bool childrenWorldKnown = false;
        bool activeInParent = false;       // mirrors the visiting parent's flag
        uint32_t indexInParent = 0;
        Object* parent = nullptr;          // the parent that visits this node
        bool changedSinceVisit = true;     // marked since the parent last updated it
        WalkState() = default;
        WalkState(const WalkState&) {}
        WalkState& operator=(const WalkState&);
    };
    WalkState m_Walk;
};

// Reads a pack matrix; anything but 16 values gives the identity and a log
// line naming the owner.
D3DXMATRIXA16 ReadPackMatrix(const ScenePack::Matrix& matrix, const std::string& owner);
// Parses JSON metadata; invalid text is logged once with the owner's name and
// gives null.
nlohmann::json ParsePackMetadata(const std::string& text, const char* ownerKind, const std::string& owner);

void PrintMatrix(class CLog* log, const D3DXMATRIX& m);
D3DXMATRIX LerpMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float t);
// Scale (column lengths of the 3 x 3 part), translation and rotation (the
// columns normalised) of a matrix.
void DecomposeScaleRotation(const D3DXMATRIX& m, D3DXMATRIX* scale, D3DXMATRIX* translation, D3DXMATRIX* rotation);
