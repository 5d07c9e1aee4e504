// The list of units of one controller and the object behind the script
// global "Manager": creates units from scene objects (a root dummy and a
// mesh), clones units with their object hierarchies, looks units up, sets
// options on all of them, keeps named custom paths and, while the
// process-wide switch is on, predicts and resolves meetings of unit pairs.
// Units are owned by their script handles (or by whoever made them without
// a script); custom paths by the manager. Main thread only.
#pragma once
#include "Lua/LuaTypeBinding.h"
#include "Units/Path.h"
#include "Utils/Timer.h"

#include <d3dx9math.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class CUnit;
class Object;
class Scene;
class WalkSurface;

// One predicted meeting of two units.
struct SimpleCollision {
    enum State { kNew = 0, kResolving = 1, kBlocked = 2 };
    CUnit* a;
    CUnit* b;
    D3DXVECTOR3 meetingPoint;
    int state = kNew;
    float start = 0;
    float duration = 0;
    bool Involves(const CUnit* unit) const { return a == unit || b == unit; }
};

class UnitManager {
public:
    static const char kLuaTypeName[];
    static const LuaTypeBinding<UnitManager>::MethodEntry kLuaMethods[];
    static UnitManager* CreateForLua(lua_State* L);

    // L may be null; then no coroutine can be resumed.
    explicit UnitManager(lua_State* L);
    ~UnitManager();
    UnitManager(const UnitManager&) = delete;
    UnitManager& operator=(const UnitManager&) = delete;

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    void SetWalkSurface(WalkSurface* surface) { m_pSurface = surface; }
    WalkSurface* GetWalkSurface() const { return m_pSurface; }
    lua_State* GetLuaState() const { return m_pLua; }
    // The state was closed before the manager goes: nothing of it is
    // touched any more.
    void ForgetLuaState() { m_pLua = nullptr; }
    int GetResumeReference() const { return m_nResumeReference; }
    // The reference is the runtime's own coroutine.resume (not a script's
    // replacement), so that a unit may resume a coroutine without it.
    bool IsResumeBuiltIn() const { return m_bResumeBuiltIn; }

    // The collision pass (when switched on) and every unit's update.
    void Update(lua_State* L);

    CUnit* FindUnit(const std::string& name) const;
    size_t GetUnitCount() const { return m_Units.size(); }
    CUnit* GetUnitByIndex(int index) const;
    const std::vector<CUnit*>& GetUnits() const { return m_Units; }
    bool IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) const;
    bool CollidesAt(const CUnit* unit) const;
    CUnit* FindNearestUnit(const CUnit* unit) const;
    D3DXVECTOR3 GetRandomCollectionPosition(const std::string& collection) const;
    void DeleteUnitByName(const std::string& name);
    // Called by a unit's destructor.
    void RemoveUnit(CUnit* unit);
    // Lists a unit made elsewhere (its maker keeps it): gives it this
    // manager and the next priority.
    void AdoptUnit(CUnit* unit);

    // Units. CreateUnit makes the unit through the script constructor "Unit"
    // and gives it its coroutine; the forms without script make it directly
    // and the caller owns it.
    CUnit* CreateUnit(const std::string& dummyName, const std::string& meshName, const std::string& unitName,
                      const std::string& function, lua_State* L);
    CUnit* CreateUnitWithoutScript(const std::string& dummyName, const std::string& meshName,
                                   const std::string& unitName);
    CUnit* CloneUnit(const std::string& sourceName, const std::string& postfix, const std::string& function,
                     lua_State* L);
    CUnit* CloneUnitWithoutScript(const std::string& sourceName, const std::string& postfix);
    bool CloneUnitHierarchy(const std::string& unitName, const std::string& postfix);
    void CloneHierarchy(Object* root, const std::string& postfix);
    // AddUnit's copies: the per-name call counter shared by every manager.
    static int CountAddUnitCall(const std::string& unitName);
    static void ResetAddUnitCounter();

    // Options on every unit.
    void SetUsageFrustumCulling(bool on);
    void SetBoundingBoxScale(float scale);
    void SetOutputDebugInfo(bool on);
    bool GetOutputDebugInfo() const { return m_bDebugOutput; }
    void SetCloneUnitMeshes(bool on) { m_bCloneUnitMeshes = on; }

    // The collision pass.
    void DetectCollisions();
    void ResolveCollisions();
    bool ResolveCollision(SimpleCollision& record);
    bool WillCollide(CUnit* a, CUnit* b, D3DXVECTOR3* meetingPoint, bool useSavedSpeeds) const;
    bool HasCollisionRecord(const CUnit* a, const CUnit* b) const;
    const std::vector<std::shared_ptr<SimpleCollision>>& GetCollisions() const { return m_Collisions; }
    CLocalTimer& GetTimer() { return m_Timer; }
    void DebugRenderCollisions();

    // Custom paths.
    void AddCustomPathPoint(const D3DXVECTOR3& point) { m_PendingPoints.push_back(point); }
    void ReversePathPoints();
    const std::vector<D3DXVECTOR3>& GetPendingPoints() const { return m_PendingPoints; }
    void BuildCustomPath(const std::string& name, const std::string& type);
    void RebuildCustomPath(const std::string& name, const std::string& type);
    bool BuildCustomPathPoints(const std::string& name, bool rebuild);
    bool BuildCustomPathPolyline(const std::string& name, bool rebuild);
    bool BuildCustomPathPointsSurface(const std::string& name, bool rebuild);
    bool BuildCustomPathFilletRect(const std::string& name, bool rebuild);
    CPath* GetCustomPath(const std::string& name) const;
    void SetPathLoop(const std::string& name, bool loop);
    float GetCustomPathLength(const std::string& name) const;
    void DebugRenderPaths();
    void ClearCustomPaths();

    // The "UnitManager" script methods; arguments from the top of the stack.
    int Script_AddUnit(lua_State* L);
    int Script_SetUsageFrustumCulling(lua_State* L);
    int Script_SetBoundingBoxScale(lua_State* L);
    int Script_OutputDebugInfo(lua_State* L);
    int Script_Clone(lua_State* L);
    int Script_GetUnit(lua_State* L);
    int Script_AddCustomPathPoint(lua_State* L);
    int Script_BuildCustomPath(lua_State* L);
    int Script_RebuildCustomPath(lua_State* L);
    int Script_SetPathLoop(lua_State* L);
    int Script_GetCustomPathLength(lua_State* L);
    int Script_AddNodesToCollectionByPosition(lua_State* L);
    int Script_AddNodesToCollectionByBoundingBox(lua_State* L);
    int Script_ReversePathPoints(lua_State* L);
    int Script_SetCloneUnitMeshes(lua_State* L);
    int Script_DeleteUnit(lua_State* L);

private:
    int BuildFromScript(lua_State* L, const char* method, bool rebuild);
    // A clone through the script (function given) or without one.
    CUnit* CloneWith(const std::string& sourceName, const std::string& postfix, const std::string* function,
                     lua_State* L);
    bool BuildWith(const std::string& name, bool rebuild, const char* failure,
                   bool (CPath::*build)(const std::vector<D3DXVECTOR3>&), const std::vector<D3DXVECTOR3>& points);
    bool BuildCustomPathAny(const std::string& name, const std::string& type, bool rebuild, const char* function);
    void AddUnit(CUnit* unit);
    // Deletes a unit; a script handle of it is left without object, so that
    // neither a later call nor the collector touches the unit.
    void DestroyUnit(CUnit* unit);
    void GiveUnit(CUnit* unit, Object* dummy, class GeomObject* mesh, const std::string& unitName);

    std::vector<CUnit*> m_Units;
    std::vector<CUnit*> m_UpdateOrder;  // Update's copy of m_Units
    bool m_bUpdating = false;
    Scene* m_pScene = nullptr;
    WalkSurface* m_pSurface = nullptr;
    int m_nNextPriority = 1;
    lua_State* m_pLua;
    int m_nResumeReference = -1;
    bool m_bResumeBuiltIn = false;
    std::vector<std::shared_ptr<SimpleCollision>> m_Collisions;
    CLocalTimer m_Timer;
    std::map<std::string, CPath*> m_CustomPaths;
    std::vector<D3DXVECTOR3> m_PendingPoints;
    bool m_bDebugOutput = false;
    bool m_bCloneUnitMeshes = true;
};
