// The unit list: creation and cloning from scene objects, lookups, options
// on every unit and the per-frame update.
#include "Units/UnitManager.h"

#include "Engine/Object.h"
#include "Lua/LuaTypeBinding.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Units/Unit.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"

#include <crt.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

namespace {

// AddUnit's copies count calls per unit name, across every manager.
std::unordered_map<std::string, int>& AddUnitCounter()
{
    static std::unordered_map<std::string, int> counter;
    return counter;
}

// Height is ignored, so units above one another count as close.
float PlanarDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

UnitManager::UnitManager(lua_State* L) : m_pLua(L), m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    m_Timer.SetTime(0);
    if (L && LuaGetGlobalProtected(L, "coroutine", "resume", nullptr)) {
        // Asked before luaL_ref, which pops the function from the stack. Without a state or the
        // function, the reference stays -1.
        m_bResumeBuiltIn = lua_iscfunction(L, -1) != 0;
        m_nResumeReference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

UnitManager::~UnitManager()
{
    // Each unit leaves the list before it is deleted, so the loop restarts from the front and
    // never holds an iterator across a destructor.
    while (!m_Units.empty()) {
        CUnit* unit = m_Units.front();
        RemoveUnit(unit);
        DestroyUnit(unit);
    }
    ClearCustomPaths();
    // After ForgetLuaState the pointer is null and the reference is left alone, since it went with
    // the closed state.
    if (m_pLua && m_nResumeReference != -1)
        luaL_unref(m_pLua, LUA_REGISTRYINDEX, m_nResumeReference);
    LogPrint(&g_MainLog, "Unit manager deleted. \n");
}

int UnitManager::CountAddUnitCall(const std::string& unitName)
{
    // Returns the count before this call: 0 the first time for a name, then 1, 2 and so on.
    return AddUnitCounter()[unitName]++;
}

void UnitManager::ResetAddUnitCounter()
{
    AddUnitCounter().clear();
}

void UnitManager::Update(lua_State* L)
{
    // The pass runs before the units move, so it works with the positions left by the previous
    // update.
    if (UnitCollisionsEnabled) {
        DetectCollisions();
        ResolveCollisions();
    }
    // A unit's script may delete units: walk a copy and skip the gone. The
    // copy's storage is kept from frame to frame, except for an update
    // that a script starts inside this one.
    std::vector<CUnit*> nested;
    // An inner update must not refill m_UpdateOrder, as the outer loop is still walking it; it
    // uses the local vector instead.
    std::vector<CUnit*>& units = m_bUpdating ? nested : m_UpdateOrder;
    units.assign(m_Units.begin(), m_Units.end());
    const bool outer = !m_bUpdating;
    m_bUpdating = true;
    // The pointer is only compared until it is found in m_Units, so a deleted unit is never
    // dereferenced. A unit added during the walk waits for the next update.
    for (CUnit* unit : units)
        if (std::find(m_Units.begin(), m_Units.end(), unit) != m_Units.end())
            unit->Update(L);
    // Only the outermost update clears the flag; otherwise a second inner update would overwrite
    // the list in use.
    if (outer)
        m_bUpdating = false;
}

CUnit* UnitManager::FindUnit(const std::string& name) const
{
    for (CUnit* unit : m_Units)
        if (unit->m_Name == name)
            return unit;
    return nullptr;
}

// The index follows the priority order of the list and shifts when a unit before it is removed.
CUnit* UnitManager::GetUnitByIndex(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_Units.size())
        return nullptr;
    return m_Units[static_cast<size_t>(index)];
}

bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) const
{
    for (const CUnit* other : m_Units)
        if (other != unit && PlanarDistance(other->m_Position, position) < other->m_fRadius + unit->m_fRadius)
            return true;
    return false;
}

bool UnitManager::CollidesAt(const CUnit* unit) const
{
    return IsPositionOccupied(unit->m_Position, unit);
}

// Measures in three dimensions, unlike IsPositionOccupied. Of equally near units the first in the
// list wins; a unit alone gets null.
CUnit* UnitManager::FindNearestUnit(const CUnit* unit) const
{
    CUnit* nearest = nullptr;
    float best = 0;
    for (CUnit* other : m_Units) {
        if (other == unit)
            continue;
        const D3DXVECTOR3 d = other->m_Position - unit->m_Position;
        const float distance = D3DXVec3Length(&d);
        if (!nearest || distance < best) {
            nearest = other;
            best = distance;
        }
    }
    return nearest;
}

D3DXVECTOR3 UnitManager::GetRandomCollectionPosition(const std::string& name) const
{
    if (!m_pSurface)
        return D3DXVECTOR3(0, 0, 0);
    const NodeCollection* collection = m_pSurface->GetNet().GetNodeCollection(name);
    // The test for an empty collection also keeps the modulo below from dividing by zero.
    if (!collection || collection->GetNodes().empty())
        return D3DXVECTOR3(0, 0, 0);
    return collection->GetNodes()[static_cast<size_t>(rand()) % collection->GetNodes().size()]->position;
}

// Only takes the unit off the list and does not delete it. A unit that is not listed is ignored,
// so a repeated call does no harm.
void UnitManager::RemoveUnit(CUnit* unit)
{
    auto it = std::find(m_Units.begin(), m_Units.end(), unit);
    if (it != m_Units.end())
        m_Units.erase(it);
}

void UnitManager::AdoptUnit(CUnit* unit)
{
    // The priority must be set before AddUnit, which sorts by it.
    unit->m_nPriority = m_nNextPriority++;
    unit->m_pManager = this;
    AddUnit(unit);
}

void UnitManager::DestroyUnit(CUnit* unit)
{
    lua_State* L = m_pLua;
    // The reference is the way to the script handle, so the handle is emptied before the reference
    // is released. The comparison leaves a handle alone that holds another object.
    if (L && unit->m_nUnitGlobalReference != -1) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit->m_nUnitGlobalReference);
        if (LuaTypeBinding<CUnit>::Handle* handle = LuaTypeBinding<CUnit>::ToHandle(L, -1))
            if (handle->object == unit)
                handle->object = nullptr;
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, unit->m_nUnitGlobalReference);
        unit->m_nUnitGlobalReference = -1;
    }
    // Cleared first so that the destructor finds no manager to call back.
    unit->m_pManager = nullptr;
    delete unit;
}

void UnitManager::AddUnit(CUnit* unit)
{
    m_Units.push_back(unit);
    // The stable sort keeps units of equal priority in the order they were added.
    std::stable_sort(m_Units.begin(), m_Units.end(),
                     [](const CUnit* a, const CUnit* b) { return a->m_nPriority < b->m_nPriority; });
}

// Fills in a new unit from its objects and this manager but does not list it.
// CreateUnitWithoutScript calls AddUnit afterwards, when the priority set here is ready for
// sorting.
void UnitManager::GiveUnit(CUnit* unit, Object* dummy, GeomObject* mesh, const std::string& unitName)
{
    unit->m_pRootObject = dummy;
    unit->m_Position = *dummy->GetWorldPosition();
    unit->SetGeomObject(mesh);
    unit->m_Name = unitName;
    if (m_pScene)
        unit->m_pScene = m_pScene;
    if (m_pSurface) {
        unit->SetWalkSurface(m_pSurface);
        // The height speed is the mean cell size per unit of time: cells of 0.4 by 0.6 give 0.5.
        unit->m_fHeightChangeSpeed =
            (m_pSurface->GetNet().GetCellWidth() + m_pSurface->GetNet().GetCellHeight()) / 2;
    }
    unit->m_nPriority = m_nNextPriority++;
    unit->m_pManager = this;
}

CUnit* UnitManager::CreateUnitWithoutScript(const std::string& dummyName, const std::string& meshName,
                                            const std::string& unitName)
{
    // Without a scene both lookups give null, which ends in the message about the dummy name.
    Object* dummy = m_pScene ? m_pScene->GetObject(dummyName, 3) : nullptr;
    GeomObject* mesh = m_pScene ? m_pScene->GetGeomObject(meshName) : nullptr;
    if (!dummy) {
        LogPrint(&g_MainLog, "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", dummyName.c_str());
        return nullptr;
    }
    if (!mesh) {
        LogPrint(&g_MainLog, "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", meshName.c_str());
        return nullptr;
    }
    if (FindUnit(unitName)) {
        LogPrint(&g_MainLog, "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
        return nullptr;
    }
    // Allocated after all checks, so the early returns have nothing to free.
    CUnit* unit = new CUnit();
    GiveUnit(unit, dummy, mesh, unitName);
    AddUnit(unit);
    return unit;
}

// Copies only the scene objects below the unit's root; no unit is made for them. True means the
// names were accepted.
bool UnitManager::CloneUnitHierarchy(const std::string& unitName, const std::string& postfix)
{
    CUnit* source = FindUnit(unitName);
    if (!source) {
        LogPrint(&g_MainLog, "Error at function UnitManager::CloneUnitHierarchy no unit with name %s.\n",
                 unitName.c_str());
        return false;
    }
    if (postfix.empty()) {
        LogPrint(&g_MainLog,
                 "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty string).\n");
        return false;
    }
    if (FindUnit(unitName + postfix)) {
        LogPrint(&g_MainLog,
                 "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name %s already "
                 "exist).\n",
                 (unitName + postfix).c_str());
        return false;
    }
    CloneHierarchy(source->m_pRootObject, postfix);
    return true;
}

CUnit* UnitManager::CloneUnitWithoutScript(const std::string& sourceName, const std::string& postfix)
{
    return CloneWith(sourceName, postfix, nullptr, nullptr);
}

// Copies the objects first, then makes a unit from the copies. A null function means a unit
// without script, while an empty name is refused.
CUnit* UnitManager::CloneWith(const std::string& sourceName, const std::string& postfix, const std::string* function,
                              lua_State* L)
{
    CUnit* source = FindUnit(sourceName);
    if (!source) {
        LogPrint(&g_MainLog, "Error at function UnitManager::Clone no unit with name %s.\n", sourceName.c_str());
        return nullptr;
    }
    if (postfix.empty()) {
        LogPrint(&g_MainLog,
                 "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
        return nullptr;
    }
    if (function && function->empty()) {
        LogPrint(&g_MainLog,
                 "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
        return nullptr;
    }
    if (FindUnit(sourceName + postfix)) {
        LogPrint(&g_MainLog,
                 "Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
                 (sourceName + postfix).c_str());
        return nullptr;
    }
    // Must come before the unit is made, because creation looks the copies up by name. A dummy
    // "Bot" with mesh "BotMesh" and postfix "_2" is found as "Bot_2" and "BotMesh_2", so the mesh
    // has to hang below the root to have a copy.
    CloneUnitHierarchy(sourceName, postfix);
    const std::string dummy = source->m_pRootObject->GetName() + postfix;
    const std::string mesh = source->m_pGeometry->GetName() + postfix;
    CUnit* unit = function ? CreateUnit(dummy, mesh, sourceName + postfix, *function, L)
                           : CreateUnitWithoutScript(dummy, mesh, sourceName + postfix);
    // Creation can fail, and settings are copied only onto a finished unit.
    if (unit)
        unit->CopySettings(*source);
    return unit;
}

void UnitManager::CloneHierarchy(Object* root, const std::string& postfix)
{
    if (!root)
        return;
    std::vector<Object*> listed;
    // Walks the tree breadth first, so a parent comes before its children in the list and its copy
    // enters the scene first.
    std::deque<Object*> queue{root};
    while (!queue.empty()) {
        Object* node = queue.front();
        queue.pop_front();
        listed.push_back(node);
        for (Object* child : node->GetChildren())
            queue.push_back(child);
    }
    std::unordered_map<Object*, Object*> clones;
    std::vector<std::pair<Object*, Object*>> made;  // source, clone, in list order
    for (Object* source : listed) {
        Object* clone = nullptr;
        // Objects of types other than 0 and 3 are not copied, but their children are still
        // visited.
        if (source->GetType() == 0)
            clone = new GeomObject(*static_cast<GeomObject*>(source), source->GetName() + postfix, m_bCloneUnitMeshes);
        else if (source->GetType() == 3)
            clone = new Object(*source, source->GetName() + postfix);
        if (!clone)
            continue;
        clones[source] = clone;
        made.push_back({source, clone});
    }
    for (auto& [source, clone] : made) {
        Object* sourceParent = source->GetParent();
        auto found = clones.find(sourceParent);
        // A source parent without a copy is used itself. So the copied root becomes a sibling of
        // the original, and a child of a skipped object is attached to that original object.
        Object* parent = found != clones.end() ? found->second : sourceParent;
        // A copy may already have a parent from its construction; it is detached first so that it
        // doesn't end up under two.
        if (Object* given = clone->GetParent())
            given->RemoveChild(clone);
        if (parent) {
            parent->SetHasChildren(true);
            clone->SetParentName(parent->GetName());
            parent->AddChild(clone);
        }
        if (m_pScene) {
            // A name already taken is only logged; the copy is added all the same.
            if (m_pScene->GetObject(clone->GetName(), 3))
                LogPrint(&g_MainLog, "[Clone] ERROR: Scene already contains object with name %s\n",
                         clone->GetName().c_str());
            m_pScene->AddObject(clone);
        }
    }
    // The bone names get the same postfix as the copied objects, so that they match the names in
    // the new hierarchy and not those of the source.
    for (auto& [source, clone] : made)
        if (clone->GetType() == 0) {
            GeomObject* geometry = static_cast<GeomObject*>(clone);
            for (unsigned i = 0; i < geometry->GetNumMeshes(); ++i)
                geometry->GetMesh(i)->AppendBoneNameSuffix(postfix);
        }
}

// May be called by a script during Update, whose walk skips units no longer listed. A script
// handle that still exists is left without object by DestroyUnit.
void UnitManager::DeleteUnitByName(const std::string& name)
{
    CUnit* unit = FindUnit(name);
    if (!unit) {
        LogPrint(&g_MainLog, "Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
        return;
    }
    RemoveUnit(unit);
    DestroyUnit(unit);
}

void UnitManager::SetUsageFrustumCulling(bool on)
{
    for (CUnit* unit : m_Units)
        unit->SetFrustumCulling(on);
}

void UnitManager::SetBoundingBoxScale(float scale)
{
    for (CUnit* unit : m_Units) {
        unit->m_fBoundingBoxScale = scale;
        // The box is recomputed at once, as the new scale alone would leave the old box in place.
        unit->UpdateBoundingBox();
    }
}

void UnitManager::SetOutputDebugInfo(bool on)
{
    // The manager keeps the value for GetOutputDebugInfo; the loop reaches only the units listed
    // now.
    m_bDebugOutput = on;
    for (CUnit* unit : m_Units)
        unit->m_bDebugOutput = on;
}
