// The Lua state that effect text runs in: the libraries base, table, math,
// string and a reduced os (no process, file or environment access, since
// effect text may come from disk directories added at run time), a variable
// table whose missing keys read the numeric variables of the material being
// built, and the native functions registered by the owner, which a reset
// installs again. Around it, the process-wide evaluation context that the
// functions "require", "print" and "PrintToLog" share. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace Storage {
class IStorage;
}

class CLuaState {
public:
    CLuaState();
    CLuaState(const CLuaState&) = delete;
    CLuaState& operator=(const CLuaState&) = delete;
    ~CLuaState();

    void OpenState();
    void RegisterFunction(lua_CFunction function, const std::string& name);
    void SetVariableTableName(const std::string& name);
    void CreateVariableTable();
    void Reset();
    lua_State* GetState() const { return m_pState; }

private:
    void CloseState();

    lua_State* m_pState = nullptr;
    std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
    std::string m_VariableTableName;
};

// A record whose first field is the variable's 32-bit value.
struct LuaVariableRecord {
    int32_t value;
};
using LuaVariableMap = std::map<std::string, LuaVariableRecord*>;

void SetLuaMainStorage(Storage::IStorage* storage);
void AddLuaSearchPattern(const std::string& pattern);
void ClearLuaSearchPatterns();
void ClearLoadedLuaLibraries();
void SetLuaVariableSource(const LuaVariableMap* variables);
std::set<std::string>& GetAccessedLuaVariables();
std::string& GetLuaPrintBuffer();
void SetLuaCurrentBlockIndex(int32_t index);
void SetLuaCurrentFileName(const std::string& name);

// A module name with the characters that mean something in a regular
// expression escaped, so that a name cannot widen the storage search.
std::string EscapeLuaModuleName(const std::string& name);

int LuaVariableIndex(lua_State* L);
int LuaPrintToBuffer(lua_State* L);
int LuaPrintToLog(lua_State* L);
int LoadLuaLibraries(lua_State* L);
