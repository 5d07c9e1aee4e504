/*
 * Keeps a Lua state in each CLuaState object and feeds it from one evaluation context shared by
 * the whole process. The free setters fill that context with storage, search patterns and the
 * variable source, and the native callbacks read it while Lua text runs. Results come back the
 * same way: printed text gathers in the print buffer, and variable names that were not found
 * gather in the accessed set. Reset rebuilds the Lua state from the remembered table name and
 * function list but leaves the context alone, so loaded marks and gathered output must be cleared
 * separately.
 */
#include "Lua/LuaState.h"

#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <lua.hpp>

#include <cstring>
#include <vector>

namespace {

struct EvaluationContext {
    Storage::IStorage* storage = nullptr;
    std::vector<std::string> patterns;
    std::set<std::string> loaded;
    // Borrowed, like storage: the map must stay alive while scripts can still look variables up.
    const LuaVariableMap* variables = nullptr;
    std::set<std::string> accessed;
    std::string printBuffer;
    int32_t blockIndex = 0;
    std::string fileName;
};

EvaluationContext& Context()
{
    static EvaluationContext context;
    return context;
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    // The opener runs as a Lua call with the library name as its one argument; asking for 0
    // results keeps the stack level.
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

// What effect text must not reach: processes, files and the environment.
void RemoveUnsafeFunctions(lua_State* L)
{
    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        for (const char* name : {"execute", "exit", "remove", "rename", "tmpname", "getenv"}) {
            // Assigning nil removes the field; with the nil on top, the os table sits at -2.
            lua_pushnil(L);
            lua_setfield(L, -2, name);
        }
    }
    lua_pop(L, 1);
    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

// Every argument must be text (numbers count as text).
bool CheckStrings(lua_State* L)
{
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i)
        if (!lua_isstring(L, i))
            return false;
    return true;
}

}  // namespace

CLuaState::CLuaState() { OpenState(); }

CLuaState::~CLuaState() { CloseState(); }

void CLuaState::CloseState()
{
    if (m_pState)
        lua_close(m_pState);
    // Cleared so that a second close, from OpenState or the destructor, does nothing.
    m_pState = nullptr;
}

void CLuaState::OpenState()
{
    // Pointers obtained earlier from GetState() die here. The new state has neither the variable
    // table nor the registered functions; Reset adds those.
    CloseState();
    m_pState = luaL_newstate();
    OpenLibrary(m_pState, luaopen_base, "");
    OpenLibrary(m_pState, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(m_pState, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(m_pState, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(m_pState, luaopen_os, LUA_OSLIBNAME);
    RemoveUnsafeFunctions(m_pState);
}

void CLuaState::RegisterFunction(lua_CFunction function, const std::string& name)
{
    // Remembered in order, so if a name is registered twice the later function wins now and again
    // after Reset.
    m_Functions.emplace_back(function, name);
    lua_pushcfunction(m_pState, function);
    lua_setglobal(m_pState, name.c_str());
}

void CLuaState::SetVariableTableName(const std::string& name)
{
    m_VariableTableName = name;
    CreateVariableTable();
}

void CLuaState::CreateVariableTable()
{
    if (m_VariableTableName.empty())
        return;
    lua_newtable(m_pState);
    // The copy is consumed by lua_setglobal, leaving the table itself on the stack to receive its
    // metatable.
    lua_pushvalue(m_pState, -1);
    lua_setglobal(m_pState, m_VariableTableName.c_str());
    lua_pushcfunction(m_pState, LuaVariableIndex);
    lua_setglobal(m_pState, "__variable_index");
    lua_newtable(m_pState);
    lua_pushcfunction(m_pState, LuaVariableIndex);
    // Lua consults "__index" just for keys absent from the table, so a value that a script assigns
    // hides the native variable of that name.
    lua_setfield(m_pState, -2, "__index");
    lua_setmetatable(m_pState, -2);
    lua_pop(m_pState, 1);
}

void CLuaState::Reset()
{
    OpenState();
    CreateVariableTable();
    for (const auto& [function, name] : m_Functions) {
        lua_pushcfunction(m_pState, function);
        lua_setglobal(m_pState, name.c_str());
    }
}

void SetLuaMainStorage(Storage::IStorage* storage) { Context().storage = storage; }
void AddLuaSearchPattern(const std::string& pattern) { Context().patterns.push_back(pattern); }
void ClearLuaSearchPatterns() { Context().patterns.clear(); }
void ClearLoadedLuaLibraries() { Context().loaded.clear(); }
void SetLuaVariableSource(const LuaVariableMap* variables) { Context().variables = variables; }
std::set<std::string>& GetAccessedLuaVariables() { return Context().accessed; }
std::string& GetLuaPrintBuffer() { return Context().printBuffer; }
void SetLuaCurrentBlockIndex(int32_t index) { Context().blockIndex = index; }
void SetLuaCurrentFileName(const std::string& name) { Context().fileName = name; }

std::string EscapeLuaModuleName(const std::string& name)
{
    std::string result;
    for (char c : name) {
        // strchr also matches the terminating zero of its list, hence the second test. Example:
        // "a.b" becomes "a\.b".
        if (std::strchr("\\^$.|?*+()[]{}", c) && c != '\0')
            result += '\\';
        result += c;
    }
    return result;
}

int LuaVariableIndex(lua_State* L)
{
    // Lua calls "__index" with the table and the key, so the key is on top. Numbers pass this test
    // too and are looked up by their text.
    if (!lua_isstring(L, -1))
        return 1;  // the key itself
    const std::string key = lua_tostring(L, -1);
    const EvaluationContext& context = Context();
    if (context.variables) {
        const auto it = context.variables->find(key);
        if (it != context.variables->end()) {
            // A null record reads as 0 and, unlike an unknown name, is not added to the accessed
            // set.
            lua_pushnumber(L, it->second ? lua_Number(it->second->value) : 0);
            return 1;
        }
    }
    Context().accessed.insert(key);
    lua_pushnumber(L, 0);
    return 1;
}

int LuaPrintToBuffer(lua_State* L)
{
    // All arguments are checked before the first append, so a bad one leaves the buffer unchanged.
    if (!CheckStrings(L))
        return luaL_error(L, "incorrect argument");
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        Context().printBuffer.append(text, length);
    }
    return 0;
}

int LuaPrintToLog(lua_State* L)
{
    if (!CheckStrings(L))
        return luaL_error(L, "incorrect argument");
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        LogPrint(&g_MainLog, "%s(%i) ", Context().fileName.c_str(), Context().blockIndex);
        LogPrint(&g_MainLog, "- %s \n", lua_tostring(L, i));
    }
    return 0;
}

int LoadLuaLibraries(lua_State* L)
{
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        if (!lua_isstring(L, i))
            return luaL_error(L, "incorrect argument");
        const std::string module = EscapeLuaModuleName(lua_tostring(L, i));
        EvaluationContext& context = Context();
        // Iterates over a copy, because a library run below may lead to calls that change the
        // shared pattern list.
        const std::vector<std::string> patterns = context.patterns;
        for (const std::string& pattern : patterns) {
            std::string expanded;
            for (char c : pattern) {
                if (c == '?')
                    expanded += module;
                else
                    expanded += c;
            }
            // Marked before the text runs, so libraries that require each other in a circle do not
            // recurse without end. With pattern "lib/?.lua", module "a" is marked as "lib/a.lua".
            if (!context.loaded.insert(expanded).second || !context.storage)
                continue;
            std::vector<std::string> names;
            if (!context.storage->FindFiles(expanded.c_str(), &names))
                continue;
            for (const std::string& name : names) {
                Storage::IStorageFile* file = context.storage->OpenFile(name.c_str());
                if (!file)
                    continue;
                const uint32_t size = file->GetSize();
                // The extra zero byte ends the text for luaL_loadstring, which takes no length.
                std::vector<char> text(size + 1, 0);
                file->Read(text.data(), size);
                context.storage->CloseFile(file);
                if (luaL_loadstring(L, text.data()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
                    LogPrint(&g_MainLog, "Error LoadLuaLibraries in file '%s' = %i \n", name.c_str(), 1);
                }
                // Drops whatever the library returned, or its error message, so that index i still
                // addresses the arguments. A failed library is logged and the loop goes on.
                lua_settop(L, count);
            }
        }
    }
    return 0;
}
