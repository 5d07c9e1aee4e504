// The scene-script state, the argument helpers and the stack-depth guard.
#include "Lua/LuaTypeBinding.h"

#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// LuaJIT's own libraries: native calls through ffi and the compiler's
// switches are no part of the Lua 5.1 that scene scripts are written for.
// They go from the globals, from the loaded modules and from the modules
// "require" could still load.
bool IsRuntimeExtension(const char* name)
{
    // The dot in the prefix matters: "jit.util" matches, while a script's own "jitter" does not.
    return std::strcmp(name, "ffi") == 0 || std::strcmp(name, "jit") == 0 || std::strncmp(name, "jit.", 4) == 0;
}

// The table index must be absolute or a pseudo-index, since the pushes below would shift a
// relative one.
void RemoveFrom(lua_State* L, int table)
{
    std::vector<std::string> names;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        // Drops the value and leaves the key, which lua_next needs for its next step.
        lua_pop(L, 1);
        // The type is tested first because lua_tostring turns a number key into text in place,
        // which would confuse lua_next.
        if (lua_type(L, -1) == LUA_TSTRING && IsRuntimeExtension(lua_tostring(L, -1)))
            names.push_back(lua_tostring(L, -1));
    }
    for (const std::string& name : names) {
        lua_pushnil(L);
        lua_setfield(L, table, name.c_str());
    }
}

void RemoveRuntimeExtensions(lua_State* L)
{
    RemoveFrom(L, LUA_GLOBALSINDEX);
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        for (const char* list : {"loaded", "preload"}) {
            lua_getfield(L, -1, list);
            if (lua_istable(L, -1))
                RemoveFrom(L, lua_gettop(L));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// Runs under lua_pcall from LuaGetGlobalProtected. The names arrive as light userdata, and a null
// field pointer selects the global itself; just the top value is returned.
int GetGlobalField(lua_State* L)
{
    const char* global = static_cast<const char*>(lua_touserdata(L, 1));
    const char* field = static_cast<const char*>(lua_touserdata(L, 2));
    lua_getglobal(L, global);
    if (field)
        lua_getfield(L, -1, field);
    return 1;
}

int OpenLibraries(lua_State* L)
{
    luaL_openlibs(L);
    RemoveRuntimeExtensions(L);
    return 0;
}

}  // namespace

lua_State* InitLuaState()
{
    lua_State* L = luaL_newstate();
    if (!L)
        return nullptr;
    const int depth = lua_gettop(L);
    // The protected call turns an error while opening into a status code. The state is still
    // returned after a failure, so a non-null result does not prove that the libraries are there.
    if (lua_cpcall(L, OpenLibraries, nullptr) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_pop(L, 1);
    }
    lua_getglobal(L, "math");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "randomseed");
        lua_pushnumber(L, RandomRange(-1.1754944e-38f, 3.4028235e+38f));
        // Protected as well, since "randomseed" may be nil if opening failed. Success consumes
        // function and argument; failure leaves one message to pop.
        if (lua_pcall(L, 1, 0, 0) != 0) {
            LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    LuaCheckStackSize(L, "InitLuaState", depth);
    return L;
}

// A refused value leaves both the stack and the output as they were. The number 12 comes out as
// "12".
bool LuaPopString(lua_State* L, int index, std::string& out)
{
    if (lua_gettop(L) == 0)
        return false;
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // Copied by length, so embedded zeros survive, and before the removal, after which Lua may
    // free the text.
    out.assign(text, length);
    lua_remove(L, index);
    return true;
}

bool LuaPopNumber(lua_State* L, float& out)
{
    if (lua_gettop(L) == 0 || !lua_isnumber(L, -1))
        return false;
    out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return true;
}

bool LuaPopBoolean(lua_State* L, bool& out)
{
    if (lua_gettop(L) == 0 || !lua_isboolean(L, -1))
        return false;
    out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return true;
}

void LuaCheckStackSize(lua_State* L, const char* function, int expected)
{
    const int current = lua_gettop(L);
    if (current == expected)
        return;
    LogPrint(&g_MainLog, "Error: Stack size error at function \"%s\".\n", function);
    LogPrint(&g_MainLog, "       Correct stack size: %d, current size: %d.\n", expected, current);
}

const char* LuaErrorText(lua_State* L, int index)
{
    // Null for an error value such as a table or nil. Otherwise the text belongs to Lua, so
    // callers use or copy it before popping the value.
    const char* text = lua_tostring(L, index);
    return text ? text : "(error object is not a string)";
}

bool LuaGetGlobalProtected(lua_State* L, const char* global, const char* field, std::string* error)
{
    // Function and two arguments are replaced by one result or one error message, so the depth
    // grows by one on success and is unchanged on failure.
    lua_pushcfunction(L, GetGlobalField);
    lua_pushlightuserdata(L, const_cast<char*>(global));
    lua_pushlightuserdata(L, const_cast<char*>(field));
    if (lua_pcall(L, 2, 1, 0) == 0)
        return true;
    if (error)
        *error = LuaErrorText(L);
    lua_pop(L, 1);
    return false;
}
