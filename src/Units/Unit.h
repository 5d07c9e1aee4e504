// One scripted character: a scene node (the root object, normally a dummy)
// carrying a geometry object, standing on the walk surface, following its
// own path, turning smoothly, keeping clear of the other units and playing
// named animations. Its behaviour runs in Lua coroutines that Update resumes
// once a frame; the unit moves only inside the step operations those
// coroutines call. The unit owns its animation controller and path; the
// objects, scene, surface and manager are borrowed. Main thread only.
#pragma once
#include "Lua/LuaTypeBinding.h"
#include "Units/AnimationController.h"
#include "Units/Path.h"
#include "Utils/Timer.h"

#include <d3dx9math.h>

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct lua_State;
class GeomObject;
class Object;
class Scene;
class UnitManager;
class WalkSurface;

// The manager's own collision pass runs only while this is on; nothing in
// the program turns it on.
extern bool UnitCollisionsEnabled;

class CUnit {
public:
    enum State { kMoving = 1, kResolve = 2, kAvoid = 3 };
    enum AccelerationType { kAutomatic = 1, kManual = 2 };
    static constexpr float kEpsilon = 1.1920929e-7f;
    static const D3DXVECTOR3 kNone;  // FLT_MAX in every component: no point

    struct Coroutine {
        std::string globalName;
        int reference;
    };
    struct SpeedDependentAnimation {
        AnimationEntry* entry;
        float referenceSpeed;
    };
    struct SetAnimationParameters {
        float speedAtStart = 0;
        float speedAtEnd = 0;
    };

    static const char kLuaTypeName[];
    static const LuaTypeBinding<CUnit>::MethodEntry kLuaMethods[];
    static CUnit* CreateForLua(lua_State* L);
    // A method called on the handle of a unit the manager has deleted.
    static int OnMissingObject(lua_State* L, const char* method);

    CUnit();
    ~CUnit();
    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;

    // Set-up by the manager.
    void SetGeomObject(GeomObject* geometry);
    void SetWalkSurface(WalkSurface* surface);
    bool CreateCoroutine(lua_State* L, const std::string& function);
    bool AddCoroutine(lua_State* L, const std::string& function);
    void CopySettings(const CUnit& source);
    void UpdateBoundingBox();
    void SetFrustumCulling(bool on);

    // Per frame.
    void Update(lua_State* L);

    // Queries.
    bool IsInFrustum() const;
    bool LyingInFrustum() const { return m_bFrustumCulling ? m_bInFrustum : IsInFrustum(); }
    std::string GetStateName() const;

    // Heading, turning and placement.
    static float HeadingOf(const D3DXVECTOR3& direction);
    static float NormaliseAngle(float angle);
    // A value ramping from low up to high over the first `up` of an extent
    // and back down over its last `down` (zones shrunk in proportion on a
    // short extent), at offset.
    static float RampProfile(float offset, float extent, float up, float down, float low, float high);
    float TurnStep(float target);
    float TurnStepProfiled(float target);
    bool TurnToPoint(const D3DXVECTOR3& point);
    bool TurnToPathDirectionStep(const D3DXVECTOR3& point);
    void TurnToPointAtOnce(const D3DXVECTOR3& point);
    void TurnByAngle(float radians);
    void SetPositionFromObject(const D3DXVECTOR3& position, const D3DXVECTOR3& eulerAngles);
    void ApplyTransform(float previousHeight);
    void WriteMatrix(float heading);
    bool SetPositionChecked(const D3DXVECTOR3& point);
    void ForcePosition(const D3DXVECTOR3& point);
    bool PlaceRandomly(const D3DXVECTOR3& centre, float radius);
    bool FindFreeSurfacePosition(D3DXVECTOR3* out);
    D3DXVECTOR3 FindFreeSurfacePositionInRing(const D3DXVECTOR3& centre, float inner, float outer);

    // Movement.
    void UpdateSpeed();
    void FollowPathStep(const D3DXVECTOR3& target);
    void MoveToStep(const D3DXVECTOR3& target);
    void FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
    void Move();
    bool BuildPathTo(const D3DXVECTOR3& target);
    bool SetPathPosition(float distance);
    bool SetCustomPath(const std::string& name);
    // Where to continue on the named path, or false.
    bool BuildIntermediatePath(const std::string& name, float blendLength, float* continueAt);
    void SetGetPositionFromSurface(bool on);

    // Collision avoidance.
    bool DetectCollisions();
    bool PushAside(CUnit* other);
    bool MoveAside(const D3DXVECTOR3& place);
    void StartResolve(float step);
    int ComputeAvoidanceSide(CUnit* other);
    bool BuildAvoidanceArc(float step, CUnit* other, int side);
    CUnit* FindOncomingUnit();
    bool IsOncoming(const CUnit* other) const;
    void CrowdStep();
    void SlowDown(float factor);
    void Stop();
    void RestoreSpeed();
    void BuildDetour(const D3DXVECTOR3& offset);

    // Animations.
    void UpdateAnimationSet();
    std::string NextSetAnimation();
    std::string GetCurrentSetAnimationName() const;
    bool AddAnimationToSet(const std::string& name);
    void ClearAnimationSet();
    void SetAnimationSetLoop(bool on);
    void SetUseAnimationSet(bool on);
    void AddSetAnimationParameters(const std::string& name, float speedAtStart, float speedAtEnd);
    size_t GetNumAnimationsInSet() const { return m_AnimationSet.size(); }
    size_t GetNumAnimationsInSetName(const std::string& name) const;
    bool SetAnimationSpeedReference(float referenceSpeed, const std::string& name);
    void UpdateSpeedDependentAnimations();
    void UpdateCollisionAnimation();
    // The debug column counter of the animation sets, shared by every unit.
    static void ResetAnimationSetDebugColumns();

    void DebugOutput();

    // Fields, public as the manager, the script methods and the tests set them.
    std::string m_Name;
    Object* m_pRootObject = nullptr;
    GeomObject* m_pGeometry = nullptr;
    Scene* m_pScene = nullptr;
    std::unique_ptr<AnimationController> m_pAnimationController;
    UnitManager* m_pManager = nullptr;
    WalkSurface* m_pSurface = nullptr;
    float m_fRadius = 0;
    CPath m_Path;
    float m_fSpeed = 10;
    float m_fPathDistance = 0;
    int m_nPriority = 0;
    float m_fResolveTimer = 0;
    D3DXVECTOR3 m_Position{0, 0, 0};
    D3DXVECTOR3 m_Destination = kNone;
    D3DXVECTOR3 m_Direction{1, 0, 0};
    CLocalTimer m_Timer;
    std::vector<Coroutine> m_Coroutines;
    float m_fWaitUntil = 0;
    bool m_bArrived = true;
    bool m_bSmoothRotation = true;
    float m_fHeading = FLT_MAX;
    float m_fRotationSpeed = static_cast<float>(D3DX_PI) / 2;
    float m_fHeightChangeSpeed = 0;
    int m_nState = kMoving;
    int m_nAvoidanceSide = 1;
    std::vector<CUnit*> m_CollidingUnits;
    bool m_bPositionFromSurface = true;
    bool m_bAllowPriorityWhileResolving = false;
    D3DXVECTOR3 m_RoundPathCentre = kNone;
    D3DXVECTOR3 m_RoundPathEnd = kNone;
    bool m_bDebugOutput = false;
    bool m_bAvoidCollisions = false;
    float m_fAvoidTimeOut = 0;
    bool m_bUseAcceleration = false;
    int m_nAccelerationType = kAutomatic;
    float m_fDestinationSpeed = 10;
    float m_fMaxSpeed = 10;
    float m_fMinSpeed = 1;
    float m_fAccelerationDistance = 10;
    float m_fDecelerationDistance = 10;
    bool m_bUseRotationAcceleration = false;
    float m_fMaxRotationSpeed = static_cast<float>(D3DX_PI) / 2;
    float m_fMinRotationSpeed = static_cast<float>(D3DX_PI) / 20;
    float m_fRotationAccelerationAngle = static_cast<float>(D3DX_PI) / 4;
    float m_fRotationDecelerationAngle = static_cast<float>(D3DX_PI) / 4;
    D3DXVECTOR3 m_TurnStartDirection = kNone;
    bool m_bCollisionDetected = false;
    bool m_bPushLowerPriority = false;
    bool m_bFrustumCulling = false;
    bool m_bInFrustum = true;
    float m_fBoundingBoxScale = 1;
    D3DXVECTOR3 m_BoxCorners[8];
    std::vector<SpeedDependentAnimation> m_SpeedDependentAnimations;
    float m_fFieldOfView = static_cast<float>(D3DX_PI) / 2;
    std::map<std::string, std::string> m_Variables;
    bool m_bCollisionAnimationActive = false;
    bool m_bRestoreAnimationPending = false;
    AnimationRequest m_NormalAnimationRequest;
    bool m_bCollisionAnimationEnabled = false;
    AnimationRequest m_CollisionAnimationRequest;
    float m_fScale = 1;
    std::vector<std::string> m_AnimationSet;
    size_t m_nAnimationSetPosition = 0;  // m_AnimationSet.size(): at the end
    std::map<std::string, SetAnimationParameters> m_SetAnimationParameters;
    AnimationRequest m_SetAnimationRequest;
    bool m_bUseAnimationSet = false;
    bool m_bSetAnimationStarted = false;
    bool m_bLoopAnimationSet = false;
    std::vector<std::string> m_DebugStrings;
    D3DXVECTOR3 m_UserAngles{0, 0, 0};  // about X, Y, Z
    int m_nUnitGlobalReference = -1;
    float m_fCollisionRadiusFactor = 1;
    bool m_bNearOtherUnit = false;
    float m_fCrowdTimer = 0;
    float m_fPushBackTimer = 0;
    std::set<CUnit*> m_NearUnits;
    float m_fSavedSpeed = 0;
    bool m_bSlowed = false;
    bool m_bDetourActive = false;
    int m_nAnimationSetDebugColumn = -1;

    // The "Unit" script methods; arguments from the top of the stack.
    int Script_SetPosition(lua_State* L);
    int Script_ForceSetPosition(lua_State* L);
    int Script_SetRandomPosition(lua_State* L);
    int Script_GetPosition(lua_State* L);
    int Script_GetDirection(lua_State* L);
    int Script_GetName(lua_State* L);
    int Script_AddSkeletalAnimation(lua_State* L);
    int Script_AddMeshAnimation(lua_State* L);
    int Script_AddMatrixAnimation(lua_State* L);
    int Script_StartUnblockedAnimation(lua_State* L);
    int Script_StartUnblockedAnimationBlending(lua_State* L);
    int Script_GetAnimationLength(lua_State* L);
    int Script_StopAnimation(lua_State* L);
    int Script_IsAnimationStarted(lua_State* L);
    int Script_BuildPath(lua_State* L);
    int Script_FollowPath(lua_State* L);
    int Script_FollowRoundPath(lua_State* L);
    int Script_FollowRoundPathPos(lua_State* L);
    int Script_MoveTo(lua_State* L);
    int Script_Move(lua_State* L);
    int Script_OnPosition(lua_State* L);
    int Script_TurnToObject(lua_State* L);
    int Script_TurnToUnit(lua_State* L);
    int Script_TurnToPosition(lua_State* L);
    int Script_TurnToPositionAtOnce(lua_State* L);
    int Script_TurnToPathDirection(lua_State* L);
    int Script_GetDistanceToUnit(lua_State* L);
    int Script_GetDistanceToObject(lua_State* L);
    int Script_Link(lua_State* L);
    int Script_Unlink(lua_State* L);
    int Script_SetSpeed(lua_State* L);
    int Script_GetSpeed(lua_State* L);
    int Script_SetUseSmoothRotation(lua_State* L);
    int Script_SetRotationSpeed(lua_State* L);
    int Script_GetRotationSpeed(lua_State* L);
    int Script_SetZPosChangeSpeed(lua_State* L);
    int Script_GetZPosChangeSpeed(lua_State* L);
    int Script_GetRadius(lua_State* L);
    int Script_SetRadius(lua_State* L);
    int Script_SetGetPositionFromSurface(lua_State* L);
    int Script_SetAllowPriorityWhileResolving(lua_State* L);
    int Script_SetAnimationSpeed(lua_State* L);
    int Script_OutputDebugInfo(lua_State* L);
    int Script_AddDebugString(lua_State* L);
    int Script_AllowAvoidingCollisions(lua_State* L);
    int Script_SetVisible(lua_State* L);
    int Script_SetMaxSpeed(lua_State* L);
    int Script_SetMinSpeed(lua_State* L);
    int Script_SetAccelerationDist(lua_State* L);
    int Script_SetDecelerationDist(lua_State* L);
    int Script_SetUseAcceleration(lua_State* L);
    int Script_SetAccelerationType(lua_State* L);
    int Script_SetDestSpeed(lua_State* L);
    int Script_SetMaxRotSpeed(lua_State* L);
    int Script_SetMinRotSpeed(lua_State* L);
    int Script_SetRotAccelerationDist(lua_State* L);
    int Script_SetRotDecelerationDist(lua_State* L);
    int Script_SetUseRotAcceleration(lua_State* L);
    int Script_IsValidSurfacePosition(lua_State* L);
    int Script_PushLowerPriorityFromPath(lua_State* L);
    int Script_SetUsageFrustumCulling(lua_State* L);
    int Script_LyingInFrustum(lua_State* L);
    int Script_SetBoundingBoxScale(lua_State* L);
    int Script_GetRandomSurfacePosition(lua_State* L);
    int Script_GetRandomSurfacePositionEx(lua_State* L);
    int Script_GetPathLength(lua_State* L);
    int Script_GetPositionOnPath(lua_State* L);
    int Script_SetPositionOnPath(lua_State* L);
    int Script_SetCustomPath(lua_State* L);
    int Script_SetPathLoop(lua_State* L);
    int Script_BuildIntermediatePath(lua_State* L);
    int Script_AddSpeedDependentAnimation(lua_State* L);
    int Script_GetNearestUnit(lua_State* L);
    int Script_IsInFOV(lua_State* L);
    int Script_SetFOV(lua_State* L);
    int Script_GetGeomObjectName(lua_State* L);
    int Script_GetRootDummyName(lua_State* L);
    int Script_SetVariable(lua_State* L);
    int Script_GetVariable(lua_State* L);
    int Script_SetCollisionExternalAnimation(lua_State* L);
    int Script_EnableCollisionExtarnalAnimation(lua_State* L);
    int Script_GetRandomSurfacePositionCollection(lua_State* L);
    int Script_SetUseSmoothPath(lua_State* L);
    int Script_SetScale(lua_State* L);
    int Script_GetScale(lua_State* L);
    int Script_SetUseAnimationSet(lua_State* L);
    int Script_AddAnimationToSet(lua_State* L);
    int Script_ClearAnimationSet(lua_State* L);
    int Script_AddSetAnimationParameters(lua_State* L);
    int Script_GetAnimationSpeed(lua_State* L);
    int Script_SetAnimationSetLoop(lua_State* L);
    int Script_GetNumAnimationsInSet(lua_State* L);
    int Script_GetNumAnimationsInSetName(lua_State* L);
    int Script_GetCurrentSetAnimation(lua_State* L);
    int Script_AddCoroutine(lua_State* L);
    int Script_GetUnitState(lua_State* L);
    int Script_WasCollisionDetected(lua_State* L);
    int Script_SetUserAngles(lua_State* L);
    int Script_SetUserAngleX(lua_State* L);
    int Script_SetUserAngleY(lua_State* L);
    int Script_SetUserAngleZ(lua_State* L);
    int Script_GetCurrentMoveSpeed(lua_State* L);
    int Script_TurnByAngle(lua_State* L);
    int Script_SetPositionFromObject(lua_State* L);

private:
    // The bad-argument text and the unit-name line.
    void LogBad(const char* text) const;
    int LinkOrUnlink(lua_State* L, bool link);
    int SetFloat(lua_State* L, float& field, const char* text, const char* tag, float minimum);
    int SetFlag(lua_State* L, bool& field, const char* text, const char* tag);
    int SetUserAngle(lua_State* L, float& field, const char* text);
    bool ResumeCoroutines(lua_State* L);
    bool MakeCoroutine(lua_State* L, const std::string& function, const std::string& globalName,
                       const char* errorFormat);
    float Now() { return static_cast<float>(m_Timer.GetTime()); }
    float Elapsed() { return static_cast<float>(m_Timer.GetElapsedTime()); }
    // Where a step started, put back when it collides.
    struct SavedStep {
        float distance;
        D3DXVECTOR3 position;
        D3DXVECTOR3 direction;
    };
    // The collision check of the steps: resolve when pushing aside fails.
    void CollisionCheck(const SavedStep& saved, float step);
    // Moving: advance; at the path's end stand on endPoint, arrived.
    void MovingStep(const SavedStep& saved, float step, const D3DXVECTOR3& endPoint, bool check);
    // Resolve: follow the arc; rebuild the step's own path when the arc ends
    // and when the resolve timer runs out.
    void ResolveStep(const SavedStep& saved, float step, bool check, const std::function<bool()>& rebuild,
                     const std::function<void()>& arcRebuildFailed, const std::function<void(bool)>& timedOut);
    bool StartCommon(bool leaveAvoid, float* previousHeight);
    // One profiled turn step towards the direction; ends the turn when reached.
    bool TurnTowardsDirection();
    void AdvanceOnPath(float step, bool* ended);
    void ShowVisible(bool visible);
    bool EntryIsPlaying(const AnimationEntry* entry, bool descendants) const;
};
