// The named animations of one animated thing (a unit, or a script handle of a
// scene node), started, stopped and timed by name. An entry is a frame range
// of one node in one of three kinds: the node's keyed matrix animation, the
// vertex-key animation of a geometry node, or the keyed animation of a
// skeleton's root run through its bone hierarchy, with a skinning modifier
// attached once to the skinned geometry node. Frame numbers become
// milliseconds through the node's frame duration; two reserved frame values
// stand for the node's own animation start and end.
//
// The controller owns its entries and its skinning records; the scene owns
// the nodes, which must outlive the controller. Lookups by name take the
// first entry of that name. Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;

struct AnimationEntry {
    enum Kind { kMatrix = 1, kMesh = 2, kSkeletal = 3 };

    std::string name;
    Object* object = nullptr;  // a GeomObject for kMesh; the skeleton's root for kSkeletal
    int startFrame = 0;
    int endFrame = 0;
    float speed = 1.0f;
    int kind = kMatrix;
};

struct SkinningRecord {
    std::string meshName;
    GeomObject* object = nullptr;
    std::shared_ptr<SkeletalAnimationModifierSSE> modifier;
};

// A start request as the units fill it in.
struct AnimationRequest {
    std::string name;
    int loops = 0;
    float blendTime = 0;    // seconds; 0 starts without blending
    float startOffset = 0;  // seconds
    bool recursive = false;
    bool hold = false;
    float startedAt = 0;  // the controller's time of a successful start
};

class AnimationController {
public:
    static constexpr int kAnimationStartFrame = -10000000;
    static constexpr int kAnimationEndFrame = -10000001;

    AnimationController();
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    void AddMatrixAnimation(const std::string& name, Object* object, int startFrame, int endFrame);
    void AddMeshAnimation(const std::string& name, GeomObject* object, int startFrame, int endFrame);
    void AddSkeletalAnimation(const std::string& name, int startFrame, int endFrame, Scene* scene,
                              const std::string& rootName, const std::string& meshName);

    bool Start(const std::string& name, float startOffset, int loops, bool recursive, bool hold);
    bool StartBlended(const std::string& name, int loops, float startOffset, bool recursive, bool hold,
                      float blendTime);
    bool StartWithParameters(AnimationRequest& request);
    void Stop(const std::string& name);
    void SetAnimationSpeed(const std::string& name, float speed);
    float GetAnimationLength(const std::string& name);
    bool IsAnimationStarted(const std::string& name);
    float GetAnimationProgress(const std::string& name);
    void SetModifiersEnabled(bool enabled);
    AnimationEntry* GetAnimation(const std::string& name);
    float GetTime();

    void SetEntrySpeed(AnimationEntry* entry, float speed);
    float GetEntryLength(const AnimationEntry* entry) const;
    bool IsEntryPlaying(const AnimationEntry* entry) const;
    float GetEntryProgress(const AnimationEntry* entry) const;
    bool IsAnyAnimationPlaying() const;

    // Script-facing forms: arguments from the top of the Lua stack.
    // (name, start, end) for the given node.
    int AddAnimation(lua_State* L, Object* object);
    // (name, loops, recursive, hold)
    int StartFromLua(lua_State* L);
    // (name, boolean that is checked and not used)
    int StopFromLua(lua_State* L);
    // (name) -> length in seconds
    int GetAnimationLengthFromLua(lua_State* L);

    AnimationEntry* GetCurrent() const { return m_pCurrent; }
    const std::vector<std::unique_ptr<AnimationEntry>>& GetEntries() const { return m_Entries; }
    const std::vector<std::unique_ptr<SkinningRecord>>& GetSkinningRecords() const { return m_SkinningRecords; }

    // A frame of the node's track in milliseconds: truncated, negative
    // times give 0 and times past the unsigned range clamp to its end. With
    // substitute, the reserved frames give the node's animation start and end.
    static uint32_t FrameToMs(const Object* object, int frame, bool substitute);

private:
    // The skinning modifier of a geometry node, attached once per node name.
    void AttachSkinning(Scene* scene, GeomObject* node, const std::string& meshName);
    void AppendEntry(const std::string& name, Object* object, int startFrame, int endFrame, int kind);

    AnimationEntry* m_pCurrent = nullptr;
    std::vector<std::unique_ptr<AnimationEntry>> m_Entries;
    std::vector<std::unique_ptr<SkinningRecord>> m_SkinningRecords;
    std::unique_ptr<class CLocalTimer> m_pTimer;
};

// Seconds to unsigned milliseconds with the same clamping as FrameToMs.
uint32_t SecondsToMs(double seconds);
// A script number cut to an int: NaN gives 0, the rest clamps to the range.
int TruncateToInt(double value);
