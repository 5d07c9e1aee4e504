// The scene-script Lua state and the generic binding of a native class to a
// Lua userdata type: a method table (global of the type's name, callable as
// the constructor and through "new"), a metatable whose "__metatable" shows
// the method table to scripts, a per-handle table of script fields, a text
// form and a finaliser that deletes the native object.
//
// A bound class T provides:
//   static const char kLuaTypeName[];
//   static const LuaTypeBinding<T>::MethodEntry kLuaMethods[];  // ends with a null name
//   static T* CreateForLua(lua_State* L);
// and may provide void BeforeLuaDelete(lua_State* L), run with the state of
// the finaliser before the object is deleted, and
// static int OnMissingObject(lua_State* L, const char* method), called in
// place of a method on a handle whose object was deleted elsewhere. Methods take their arguments
// from the top of the stack (the handle removed) and return how many results
// they pushed. A C++ exception of a method becomes a Lua error in the
// calling script; no exception crosses into the Lua runtime.
//
// Also the argument helpers of every Lua-callable function and the
// stack-depth guard that they run on exit. Main thread only.
#pragma once
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

// A new state for scene scripts with the Lua 5.1 standard libraries; null
// when the runtime cannot make one.
lua_State* InitLuaState();

// Text or a number at the index (normally -1): copied out and removed.
bool LuaPopString(lua_State* L, int index, std::string& out);
// A number, or text that converts to one, on top: stored and removed.
bool LuaPopNumber(lua_State* L, float& out);
// A boolean on top (nil and numbers are refused): stored and removed.
bool LuaPopBoolean(lua_State* L, bool& out);

// The stack-depth guard: logs two lines when the depth is not the expected
// one and changes nothing.
void LuaCheckStackSize(lua_State* L, const char* function, int expected);

// The message on top of the stack as text, for log lines.
const char* LuaErrorText(lua_State* L, int index = -1);

// Globals read and written by native code bypass any metatable a script
// gave the globals table, so that they cannot raise into native code.
inline void LuaRawGetGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}
// Pops the value on top into the global.
inline void LuaRawSetGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// Pushes global[field] (the global itself when field is null) through a
// protected call, so that metamethods a script set cannot raise into native
// code. On failure nothing is pushed and the message is handed back.
bool LuaGetGlobalProtected(lua_State* L, const char* global, const char* field, std::string* error);

template <class T>
class LuaTypeBinding {
public:
    using Method = int (T::*)(lua_State*);
    struct MethodEntry {
        const char* name;
        Method method;
    };
    struct Handle {
        T* object;
        int32_t instanceTable;
    };

    static void Register(lua_State* L);
    // The native object of the handle at the index; raises the runtime's
    // argument error for anything but a handle of this very type.
    static T* Check(lua_State* L, int index);
    // The handle at the index, or null when the value is no handle of this
    // type; never raises.
    static Handle* ToHandle(lua_State* L, int index);
    // Deletes the native object of a handle owned elsewhere: the handle's
    // finaliser will not run, its fields are released and any later method
    // call raises an error in the script. The handle stays on the stack.
    static void DeleteObject(lua_State* L, int index);
    static int GetMethodTableRef() { return s_nMethodTableRef; }

private:
    static int Construct(lua_State* L);
    static int Dispatch(lua_State* L);
    static int Index(lua_State* L);
    static int NewIndex(lua_State* L);
    static int ToString(lua_State* L);
    static int Collect(lua_State* L);
    static void ReleaseObject(lua_State* L, Handle* handle);

    // The method table's registry reference of the state registered last.
    static inline int s_nMethodTableRef = LUA_NOREF;
};

template <class T>
void LuaTypeBinding<T>::Register(lua_State* L)
{
    lua_newtable(L);
    lua_pushvalue(L, -1);
    s_nMethodTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    const int methods = lua_gettop(L);
    luaL_newmetatable(L, T::kLuaTypeName);
    const int metatable = lua_gettop(L);

    lua_pushvalue(L, methods);
    lua_setglobal(L, T::kLuaTypeName);

    lua_pushvalue(L, methods);
    lua_setfield(L, metatable, "__metatable");
    // "__index" and "__newindex" find the method table as an upvalue, so a
    // handle looks up the table of its own state.
    lua_pushvalue(L, methods);
    lua_pushcclosure(L, Index, 1);
    lua_setfield(L, metatable, "__index");
    lua_pushcfunction(L, NewIndex);
    lua_setfield(L, metatable, "__newindex");
    lua_pushcfunction(L, ToString);
    lua_setfield(L, metatable, "__tostring");
    lua_pushcfunction(L, Collect);
    lua_setfield(L, metatable, "__gc");

    lua_newtable(L);
    lua_pushcfunction(L, Construct);
    lua_setfield(L, -2, "__call");
    lua_pushcfunction(L, Construct);
    lua_setfield(L, methods, "new");
    lua_setmetatable(L, methods);

    for (const MethodEntry* entry = T::kLuaMethods; entry->name; ++entry) {
        lua_pushlightuserdata(L, const_cast<MethodEntry*>(entry));
        lua_pushcclosure(L, Dispatch, 1);
        lua_setfield(L, methods, entry->name);
    }
    lua_pop(L, 2);
}

template <class T>
typename LuaTypeBinding<T>::Handle* LuaTypeBinding<T>::ToHandle(lua_State* L, int index)
{
    void* data = lua_touserdata(L, index);
    if (!data || lua_islightuserdata(L, index) || !lua_getmetatable(L, index))
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, T::kLuaTypeName);
    const bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same ? static_cast<Handle*>(data) : nullptr;
}

template <class T>
T* LuaTypeBinding<T>::Check(lua_State* L, int index)
{
    Handle* handle = static_cast<Handle*>(luaL_checkudata(L, index, T::kLuaTypeName));
    if (!handle->object)
        luaL_error(L, "%s handle without object", T::kLuaTypeName);
    return handle->object;
}

template <class T>
void LuaTypeBinding<T>::ReleaseObject(lua_State* L, Handle* handle)
{
    luaL_unref(L, LUA_REGISTRYINDEX, handle->instanceTable);
    handle->instanceTable = LUA_NOREF;
    T* object = handle->object;
    handle->object = nullptr;
    if (!object)
        return;
    if constexpr (requires(T* t) { t->BeforeLuaDelete(L); })
        object->BeforeLuaDelete(L);
    delete object;
}

template <class T>
void LuaTypeBinding<T>::DeleteObject(lua_State* L, int index)
{
    Handle* handle = ToHandle(L, index);
    if (!handle)
        return;
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    lua_pushnil(L);
    lua_setmetatable(L, index);
    ReleaseObject(L, handle);
}

template <class T>
int LuaTypeBinding<T>::Construct(lua_State* L)
{
    // Called as the method table or through "new", with or without the
    // table as first argument: arguments are not used.
    lua_settop(L, 0);
    Handle* handle = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
    handle->object = nullptr;
    handle->instanceTable = LUA_NOREF;
    luaL_getmetatable(L, T::kLuaTypeName);
    lua_setmetatable(L, -2);
    lua_newtable(L);
    handle->instanceTable = luaL_ref(L, LUA_REGISTRYINDEX);
    std::string error;
    try {
        handle->object = T::CreateForLua(L);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty())
        return luaL_error(L, "%s", error.c_str());
    return 1;
}

template <class T>
int LuaTypeBinding<T>::Dispatch(lua_State* L)
{
    const MethodEntry* entry = static_cast<const MethodEntry*>(lua_touserdata(L, lua_upvalueindex(1)));
    // A type may answer calls on a handle whose object is gone instead of
    // raising (static int OnMissingObject(lua_State*, const char* method)).
    if constexpr (requires(lua_State* S) { T::OnMissingObject(S, "m"); }) {
        Handle* handle = static_cast<Handle*>(luaL_checkudata(L, 1, T::kLuaTypeName));
        if (!handle->object) {
            lua_settop(L, 0);
            return T::OnMissingObject(L, entry->name);
        }
    }
    T* object = Check(L, 1);
    // The handle leaves the stack; a reference keeps it (and so the object)
    // from being collected while the method runs. A method that raises
    // leaves the handle referenced until the state closes.
    lua_pushvalue(L, 1);
    const int keep = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_remove(L, 1);
    int results = 0;
    std::string error;
    bool failed = false;
    try {
        results = (object->*(entry->method))(L);
    } catch (const std::exception& e) {
        error = e.what();
        failed = true;
    }
    luaL_unref(L, LUA_REGISTRYINDEX, keep);
    if (failed)
        return luaL_error(L, "%s", error.c_str());
    return results;
}

template <class T>
int LuaTypeBinding<T>::Index(lua_State* L)
{
    Handle* handle = static_cast<Handle*>(luaL_checkudata(L, 1, T::kLuaTypeName));
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, handle->instanceTable);
    if (!lua_istable(L, -1))
        return 0;
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

template <class T>
int LuaTypeBinding<T>::NewIndex(lua_State* L)
{
    Handle* handle = static_cast<Handle*>(luaL_checkudata(L, 1, T::kLuaTypeName));
    lua_settop(L, 3);
    lua_rawgeti(L, LUA_REGISTRYINDEX, handle->instanceTable);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, -3);
    }
    lua_settop(L, 0);
    return 0;
}

template <class T>
int LuaTypeBinding<T>::ToString(lua_State* L)
{
    Handle* handle = static_cast<Handle*>(luaL_checkudata(L, 1, T::kLuaTypeName));
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(handle->object));
    lua_pushfstring(L, "%s (%s)", T::kLuaTypeName, address);
    return 1;
}

template <class T>
int LuaTypeBinding<T>::Collect(lua_State* L)
{
    Handle* handle = ToHandle(L, 1);
    if (handle)
        ReleaseObject(L, handle);
    return 0;
}
