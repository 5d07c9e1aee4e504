// The "UnitManager" script type: its sixteen methods, and units made
// through the script constructor "Unit".
#include "Units/UnitManager.h"

#include "Engine/Object.h"
#include "Lua/LuaTypeBinding.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Units/Unit.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

namespace {

// Exposes the unit manager to Lua and creates units through their script constructor. Arguments
// are popped from the top of the stack, so handlers using these helpers read the last parameter
// first. Many handlers work out on entry how deep the stack should be afterwards and pass that to
// LuaCheckStackSize. Creating a unit leaves it reachable through a global of its name and through
// a registry reference. The table at the end ties script names to handlers.
bool Str(lua_State* L, std::string& out)
{
    return lua_gettop(L) > 0 && LuaPopString(L, -1, out);
}

bool Num(lua_State* L, float& out)
{
    // The depth test comes first so that a missing argument is reported as a failure and no pop is
    // tried on an empty stack.
    return lua_gettop(L) > 0 && LuaPopNumber(L, out);
}

// Rows that accept their argument only when the top has the asked type.
bool TopBoolean(lua_State* L, bool& out)
{
    // Nil, numbers and strings are refused here, not converted to a truth value, and a refused
    // value is left on the stack.
    return lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TBOOLEAN && LuaPopBoolean(L, out);
}

}  // namespace

const char UnitManager::kLuaTypeName[] = "UnitManager";

// Returns a bare new object, so the caller takes over its lifetime.
UnitManager* UnitManager::CreateForLua(lua_State* L)
{
    return new UnitManager(L);
}

// Creates a unit by running the script constructor, then gives it its scene objects, name and
// coroutine. The dummy, the mesh and the free name are checked before any Lua call, so those
// failures leave no global behind. Returns null on failure, with the reason in the log.
CUnit* UnitManager::CreateUnit(const std::string& dummyName, const std::string& meshName, const std::string& unitName,
                               const std::string& function, lua_State* L)
{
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
    // The name becomes a Lua global below, so a duplicate would replace the global of the unit
    // that already has it.
    if (FindUnit(unitName)) {
        LogPrint(&g_MainLog, "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
        return nullptr;
    }
    const int top = lua_gettop(L);
    LuaRawGetGlobal(L, CUnit::kLuaTypeName);
    // Called with no arguments for one result. A missing constructor also ends up here, because
    // calling nil is a Lua error that lua_pcall catches. Restoring top then drops the error
    // message.
    if (lua_pcall(L, 0, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_settop(L, top);
        return nullptr;
    }
    CUnit* unit = LuaTypeBinding<CUnit>::Check(L, -1);
    // Setting the global consumes the stack value, so it is fetched again for luaL_ref, which pops
    // it too. The registry reference keeps the object from being collected even if a script later
    // overwrites the global.
    LuaRawSetGlobal(L, unitName.c_str());
    LuaRawGetGlobal(L, unitName.c_str());
    unit->m_nUnitGlobalReference = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, top);
    GiveUnit(unit, dummy, mesh, unitName);
    unit->CreateCoroutine(L, function);
    // The unit joins the manager last, after it has its dummy, mesh, name and coroutine.
    AddUnit(unit);
    return unit;
}

CUnit* UnitManager::CloneUnit(const std::string& sourceName, const std::string& postfix, const std::string& function,
                              lua_State* L)
{
    return CloneWith(sourceName, postfix, &function, L);
}

// Script order is dummy, mesh, unit name, function. Returns the unit object, or nil if it could
// not be created; bad parameters return no value at all.
int UnitManager::Script_AddUnit(lua_State* L)
{
    std::string function, unitName, meshName, dummyName;
    if (!Str(L, function) || !Str(L, unitName) || !Str(L, meshName) || !Str(L, dummyName)) {
        LogPrint(&g_MainLog, "Units Error: bad parameters at function UnitManager::AddUnit\n");
        return 0;
    }
    // A count of 1 or more means this name was used before, so the call works on suffixed clones
    // and not on the original objects. With count 1 the postfix is "_01": mesh "orc" becomes
    // "orc_01" and the unit is named "_orc_01".
    const int count = CountAddUnitCall(unitName);
    if (count >= 1 && m_pScene) {
        const std::string postfix = FormatString("_%02i", count);
        CloneHierarchy(m_pScene->GetObject(dummyName, 3), postfix);
        // Cloning the dummy's hierarchy may already have produced a mesh with this suffix, so the
        // mesh is cloned separately just when none is found.
        if (!m_pScene->GetGeomObject(meshName + postfix))
            CloneHierarchy(m_pScene->GetGeomObject(meshName), postfix);
        dummyName += postfix;
        meshName += postfix;
        unitName = "_" + meshName;
    }
    CUnit* unit = CreateUnit(dummyName, meshName, unitName, function, L);
    // Pushes the object through the registry reference stored by CreateUnit, so the result does
    // not depend on the global.
    if (unit)
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit->m_nUnitGlobalReference);
    else
        lua_pushnil(L);
    return 1;
}

int UnitManager::Script_SetUsageFrustumCulling(lua_State* L)
{
    // One argument is consumed and nothing returned: a stack holding just that argument gives 1 -
    // 1 = 0.
    const int expected = lua_gettop(L) - 1;
    bool on;
    if (!TopBoolean(L, on)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
        return 0;
    }
    LuaCheckStackSize(L, "UnitManager::SetUsageFrustumCulling", expected);
    SetUsageFrustumCulling(on);
    return 0;
}

int UnitManager::Script_SetBoundingBoxScale(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    float scale;
    // The type test makes this stricter than Num alone: the string "2" is refused even though Lua
    // could convert it.
    if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TNUMBER || !LuaPopNumber(L, scale)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
        return 0;
    }
    LuaCheckStackSize(L, "UnitManager::SetBoundingBoxScale", expected);
    SetBoundingBoxScale(scale);
    return 0;
}

int UnitManager::Script_OutputDebugInfo(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    bool on;
    if (!TopBoolean(L, on)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
        return 0;
    }
    LuaCheckStackSize(L, "UnitManager::OutputDebugInfo", expected);
    SetOutputDebugInfo(on);
    return 0;
}

int UnitManager::Script_Clone(lua_State* L)
{
    // Three arguments go and one result comes, so a depth of 3 should end at 1. The check
    // therefore runs after the push.
    const int expected = lua_gettop(L) - 3 + 1;
    std::string function, postfix, source;
    const char* bad = nullptr;
    // Testing from the last parameter back matches the pop order. The first failure ends the
    // chain, so one message is logged, and the script receives false.
    if (!Str(L, function))
        bad = "Error at function UnitManager::Clone() bad parameter 3 string expected.\n";
    else if (!Str(L, postfix))
        bad = "Error at function UnitManager::Clone() bad parameter 2 string expected.\n";
    else if (!Str(L, source))
        bad = "Error at function UnitManager::Clone() bad parameter 1 string expected.\n";
    if (bad) {
        LogPrint(&g_MainLog, "%s", bad);
        lua_pushboolean(L, false);
        return 1;
    }
    // The script learns whether a clone was made but does not receive the clone itself.
    lua_pushboolean(L, CloneUnit(source, postfix, function, L) != nullptr);
    LuaCheckStackSize(L, "UnitManager::Clone", expected);
    return 1;
}

int UnitManager::Script_GetUnit(lua_State* L)
{
    // One name is popped and one value pushed on either path, so the depth should be unchanged.
    const int expected = lua_gettop(L);
    std::string name;
    if (!Str(L, name)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    // FindUnit guards the lookup, so a global of that name which belongs to no unit yields nil and
    // an error line. The object returned is read from the global that CreateUnit set.
    if (FindUnit(name)) {
        LuaRawGetGlobal(L, name.c_str());
    } else {
        LogPrint(&g_MainLog, "Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
        lua_pushnil(L);
    }
    LuaCheckStackSize(L, "UnitManager::GetUnit", expected);
    return 1;
}

int UnitManager::Script_AddCustomPathPoint(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    // z is on top, so the index runs from 2 down to 0 into x, y, z. The point is added after the
    // loop; a bad coordinate therefore adds nothing, and i + 1 gives its script position.
    for (int i = 2; i >= 0; --i)
        if (!Num(L, (&p.x)[i])) {
            LogPrint(&g_MainLog, "Error at function UnitManager::AddCustomPathPoint bad parameter %d expected number.\n",
                     i + 1);
            return 0;
        }
    AddCustomPathPoint(p);
    LuaCheckStackSize(L, "UnitManager::AddCustomPathPoint", expected);
    return 0;
}

// Shared body of the two build handlers; method goes into the log and the stack check. Nothing is
// returned to the script, so a failed build shows up in the log alone.
int UnitManager::BuildFromScript(lua_State* L, const char* method, bool rebuild)
{
    const int expected = lua_gettop(L) - 2;
    std::string type, name;
    if (!Str(L, type)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::%s bad parameter 2, string expected. \n", method);
        return 0;
    }
    if (!Str(L, name)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::%s bad parameter 1, string expected. \n", method);
        return 0;
    }
    LuaCheckStackSize(L, (std::string("UnitManager::") + method).c_str(), expected);
    if (rebuild)
        RebuildCustomPath(name, type);
    else
        BuildCustomPath(name, type);
    return 0;
}

int UnitManager::Script_BuildCustomPath(lua_State* L)
{
    return BuildFromScript(L, "BuildCustomPath", false);
}

int UnitManager::Script_RebuildCustomPath(lua_State* L)
{
    return BuildFromScript(L, "RebuildCustomPath", true);
}

int UnitManager::Script_SetPathLoop(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool loop;
    std::string name;
    if (!TopBoolean(L, loop)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
        return 0;
    }
    if (!Str(L, name)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
        return 0;
    }
    LuaCheckStackSize(L, "UnitManager::SetPathLoop", expected);
    SetPathLoop(name, loop);
    return 0;
}

int UnitManager::Script_GetCustomPathLength(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    std::string name;
    if (!Str(L, name)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
        return 0;
    }
    // Checked before the length is pushed, which is why the expected depth does not count the
    // result.
    LuaCheckStackSize(L, "UnitManager::GetCustomPathLength", expected);
    // An unknown name still returns 0 to the script; the log line is what tells it apart from a
    // path of zero length.
    if (!GetCustomPath(name))
        LogPrint(&g_MainLog, "Error at function UnitManager::GetCustomPathLength no path with name %s\n", name.c_str());
    lua_pushnumber(L, GetCustomPathLength(name));
    return 1;
}

int UnitManager::Script_AddNodesToCollectionByPosition(lua_State* L)
{
    const int expected = lua_gettop(L) - 5;
    float radius, z, y, x;
    std::string name;
    // Script order is name, x, y, z, radius. The || chain stops at the first bad value and the
    // handler returns without logging.
    if (!Num(L, radius) || !Num(L, z) || !Num(L, y) || !Num(L, x) || !Str(L, name))
        return 0;
    // Without a surface the arguments are still consumed and nothing is added.
    if (m_pSurface)
        m_pSurface->GetNet().AddNodesToCollectionInRadius(name, D3DXVECTOR3(x, y, z), radius);
    LuaCheckStackSize(L, "UnitManager::AddNodesToCollectionByPosition", expected);
    return 0;
}

int UnitManager::Script_AddNodesToCollectionByBoundingBox(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    std::string objectName, name;
    if (!Str(L, objectName) || !Str(L, name))
        return 0;
    // A missing scene is handled like a missing object and logged. A missing surface passes
    // silently.
    GeomObject* box = m_pScene ? m_pScene->GetGeomObject(objectName) : nullptr;
    if (!box)
        LogPrint(&g_MainLog, "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
                 objectName.c_str());
    else if (m_pSurface)
        m_pSurface->GetNet().AddNodesToCollectionInBox(name, box);
    LuaCheckStackSize(L, "UnitManager::AddNodesToCollectionByBoundingBox", expected);
    return 0;
}

int UnitManager::Script_ReversePathPoints(lua_State*)
{
    ReversePathPoints();
    return 0;
}

int UnitManager::Script_SetCloneUnitMeshes(lua_State* L)
{
    // Unlike the other boolean setters, this handler makes no stack depth check.
    bool on;
    if (!TopBoolean(L, on)) {
        LogPrint(&g_MainLog, "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n");
        return 0;
    }
    SetCloneUnitMeshes(on);
    return 0;
}

int UnitManager::Script_DeleteUnit(lua_State* L)
{
    // Reads index 1 and leaves it on the stack, so the text from lua_tostring stays valid during
    // the call. lua_isstring accepts numbers as well; other values are ignored without a log line.
    if (lua_gettop(L) < 1 || !lua_isstring(L, 1))
        return 0;
    DeleteUnitByName(lua_tostring(L, 1));
    return 0;
}

// The first column is the name scripts call. The null row marks the end, so new methods go before
// it.
const LuaTypeBinding<UnitManager>::MethodEntry UnitManager::kLuaMethods[] = {
    {"AddUnit", &UnitManager::Script_AddUnit},
    {"SetUsageFrustumCulling", &UnitManager::Script_SetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::Script_SetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::Script_OutputDebugInfo},
    {"Clone", &UnitManager::Script_Clone},
    {"GetUnit", &UnitManager::Script_GetUnit},
    {"AddCustomPathPoint", &UnitManager::Script_AddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::Script_BuildCustomPath},
    {"RebuildCustomPath", &UnitManager::Script_RebuildCustomPath},
    {"SetPathLoop", &UnitManager::Script_SetPathLoop},
    {"GetCustomPathLength", &UnitManager::Script_GetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::Script_AddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::Script_AddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::Script_ReversePathPoints},
    {"SetCloneUnitMeshes", &UnitManager::Script_SetCloneUnitMeshes},
    {"DeleteUnit", &UnitManager::Script_DeleteUnit},
    {nullptr, nullptr},
};
