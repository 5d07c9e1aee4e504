// Tuning values mirrored into Lua globals, and running script functions in
// fresh coroutines.
#include "Lua/LuaCtrlValue.h"

#include "Lua/LuaTypeBinding.h"
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// coroutine.create or coroutine.resume, looked up and called in one
// protected call: (function or coroutine, arguments...) -> results.
int CallCoroutineFunction(lua_State* L)
{
    // The name arrives as a bare pointer, so it must outlive the closure. The string literals
    // passed in this file do.
    const char* name = static_cast<const char*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, name);
    // Dropping the library table leaves the function on top, and the insert moves it below its
    // arguments. For create the stack goes from (f, coroutine, create) to (f, create) to (create,
    // f).
    lua_replace(L, -2);
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// The lookup is delayed until the closure runs, so a script that has overwritten the global
// "coroutine" causes an error inside lua_pcall instead of an unprotected one.
void PushCoroutineFunction(lua_State* L, const char* name)
{
    lua_pushlightuserdata(L, const_cast<char*>(name));
    lua_pushcclosure(L, CallCoroutineFunction, 1);
}

}  // namespace

CoroutineOutcome RunInCoroutine(lua_State* L, const char* coroutineGlobal, int argumentCount,
                                bool resumeAfterCreateFailure, std::string* error)
{
    // With a function and one argument on an otherwise empty stack, base is 0 and function is 1.
    // Every exit cuts the stack back to base.
    const int base = lua_gettop(L) - argumentCount - 1;
    const int function = base + 1;

    PushCoroutineFunction(L, "create");
    lua_pushvalue(L, function);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        if (!resumeAfterCreateFailure) {
            lua_settop(L, base);
            return CoroutineOutcome::kFailed;
        }
    }
    LuaRawSetGlobal(L, coroutineGlobal);

    // Taken after the coroutine has been stored, so the results of resume start at depth + 1.
    const int depth = lua_gettop(L);
    PushCoroutineFunction(L, "resume");
    LuaRawGetGlobal(L, coroutineGlobal);
    // The arguments are copied, because lua_pcall consumes what it is given.
    for (int i = 0; i < argumentCount; ++i)
        lua_pushvalue(L, function + 1 + i);
    if (lua_pcall(L, 1 + argumentCount, LUA_MULTRET, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_settop(L, base);
        return CoroutineOutcome::kFailed;
    }
    CoroutineOutcome outcome = CoroutineOutcome::kFinished;
    // A failed resume yields exactly false and a message. A function that itself returns false
    // gives true, false, so it isn't mistaken for an error.
    if (lua_gettop(L) - depth == 2 && lua_isboolean(L, depth + 1) && !lua_toboolean(L, depth + 1)) {
        if (error)
            *error = LuaErrorText(L, depth + 2);
        outcome = CoroutineOutcome::kError;
    }
    lua_settop(L, base);
    return outcome;
}

// Reads only the leaf's first value, and returns 0 without marking anything if there is no leaf or
// it is empty.
float ReadUsedTuningValue(TuningControl* control, const std::string& name)
{
    TuningControl::CLeaf* leaf = control->GetPath().GetLeaf(name);
    if (!leaf || leaf->GetCount() == 0)
        return 0;
    TuningControl::CValue& record = leaf->GetValue(0);
    record.used = true;
    return record.GetFloat();
}

// The prefix becomes part of the stored name: "Speed" is read, and returned by GetTuningName, as
// "LuaVariables.Speed".
LuaCtrlValue::LuaCtrlValue(const std::string& variableName, const std::string& tuningName,
                           const std::string& functionName, bool callFunction, TuningControl* tuningControl)
    : m_VariableName(variableName),
      m_TuningName("LuaVariables." + tuningName),
      m_FunctionName(functionName),
      m_bCallFunction(callFunction),
      m_pTuningControl(tuningControl)
{
}

// The global is written before the function runs, so the script sees the new value both there and
// as its argument. Without a tuning control the value is 0.
void LuaCtrlValue::Update(lua_State* L)
{
    const int depth = lua_gettop(L);
    const float value = m_pTuningControl ? ReadUsedTuningValue(m_pTuningControl, m_TuningName) : 0.0f;
    lua_pushnumber(L, value);
    LuaRawSetGlobal(L, m_VariableName.c_str());

    if (m_bCallFunction) {
        LuaRawGetGlobal(L, m_FunctionName.c_str());
        lua_pushnumber(L, value);
        const std::string coroutine = m_FunctionName + "_coroutine";
        std::string error;
        // Only kError is reported here, since RunInCoroutine has already logged a kFailed, for
        // example when the named function doesn't exist.
        if (RunInCoroutine(L, coroutine.c_str(), 1, false, &error) == CoroutineOutcome::kError) {
            LogPrint(&g_MainLog, "Error while updating ctrl values (coroutine %s).\n", coroutine.c_str());
            LogPrint(&g_MainLog, "LUA: %s\n", error.c_str());
        }
    }
    LuaCheckStackSize(L, "LuaCtrlValue::Update", depth);
}
