// The proxy and scene handle types of the scene script.
#include "Lua/LuaProxy.h"

#include <algorithm>
#include <deque>
#include <map>
#include <regex>

#include "Lua/LuaCtrlValue.h"
#include "Lua/LuaObject.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

// Gives Lua scripts access to scenes and their nodes, and lets native code run script functions.
// Scripts call the bound methods, which take their arguments off the Lua stack and return the
// number of results pushed; the application calls Render, OnCameraChanged and LuaCallProxyInit,
// which run functions of the global Proxy in a coroutine. Handles are made by calling the Lua
// global of their type, so a userdata owns the C++ object while native code holds plain pointers,
// cleared through owner slots and lister links. RegisterLuaProxy must run before the rest, because
// it registers the types and makes the Proxy global that the others look up.
const char lua_Scene::kLuaTypeName[] = "lua_Scene";
const LuaTypeBinding<lua_Scene>::MethodEntry lua_Scene::kLuaMethods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
    {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
    {"CloneUnitObject", &lua_Scene::CloneUnitObject},
    {"HasObject", &lua_Scene::HasObject},
    {nullptr, nullptr},
};

const char lua_Proxy::kLuaTypeName[] = "lua_Proxy";
const LuaTypeBinding<lua_Proxy>::MethodEntry lua_Proxy::kLuaMethods[] = {
    {"GetScene", &lua_Proxy::GetScene},
    {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
    {"GetTime", &lua_Proxy::GetTime},
    {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
    {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
    {"ValueChanged", &lua_Proxy::ValueChanged},
    {"GetSceneByName", &lua_Proxy::GetSceneByName},
    {"SendMessage", &lua_Proxy::SendMessage},
    {nullptr, nullptr},
};

namespace {

// Whole-name matcher of the fill methods; a bad pattern is reported. The
// matcher runs in polynomial mode: the default one recurses once per
// character (a long clone name overflows the stack) and takes exponential
// time on nested repeats; back-references, which only it could match, are
// refused as bad patterns.
bool CompilePattern(const std::string& pattern, const char* function, std::regex* out)
{
    try {
        *out = std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
        // __polynomial is an extension of libstdc++, so this line ties the file to that standard
        // library. The constructor throws before the assignment, so a bad pattern leaves *out as
        // it was.
        return true;
    } catch (const std::regex_error& e) {
        LogPrint(&g_MainLog, "Error at function %s bad pattern \"%s\": %s\n", function, pattern.c_str(), e.what());
        return false;
    }
}

// A whole-name match of "(.+)(_Dummy01|_Bip01)": the prefix and the part.
// Compared as text, so that no name is too long for a matcher.
bool SplitCharacterPart(const std::string& name, std::string* prefix, std::string* part)
{
    for (const std::string ending : {"_Dummy01", "_Bip01"}) {
        // The strict size test keeps the prefix non-empty, as ".+" would. "Hero_Bip01" has 10
        // characters and the ending 6, so the comparison starts at 4 and the prefix is "Hero";
        // "_Bip01" alone is refused.
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            *prefix = name.substr(0, name.size() - ending.size());
            *part = ending;
            return true;
        }
    }
    return false;
}

// The scene's root, or a node without a parent, stands for the whole scene.
bool IsTopNode(Scene* scene, Object* node)
{
    return !node || node == scene->GetRoot();
}

}  // namespace

// ---------------------------------------------------------------------------
// lua_Scene

lua_Scene* lua_Scene::CreateForLua(lua_State*)
{
    return new lua_Scene();
}

// Without a Lua state the registry references cannot be released here, so this just cuts the links
// in both directions. After BeforeLuaDelete the list is empty and the slot is null, and nothing is
// left to do.
lua_Scene::~lua_Scene()
{
    for (const Listed& listed : m_Objects)
        listed.object->SetLister(nullptr);
    if (m_ppOwnerSlot)
        *m_ppOwnerSlot = nullptr;
}

// Drops the references but does not delete the node handles: they stay with their userdata, which
// a script may still hold. Clearing the lister first keeps them from pointing at a scene handle
// that is about to go.
void lua_Scene::BeforeLuaDelete(lua_State* L)
{
    for (const Listed& listed : m_Objects) {
        listed.object->SetLister(nullptr);
        luaL_unref(L, LUA_REGISTRYINDEX, listed.ref);
    }
    m_Objects.clear();
    if (m_ppOwnerSlot)
        *m_ppOwnerSlot = nullptr;
    // The slot lies inside the proxy, so it is forgotten once cleared; the destructor then does
    // not write through it again.
    m_ppOwnerSlot = nullptr;
}

void lua_Scene::Forget(lua_Object* object)
{
    // An object that is not in the list is ignored, which is also the case while DeleteObjects
    // runs, since it has emptied the list beforehand.
    auto it = std::find_if(m_Objects.begin(), m_Objects.end(), [&](const Listed& l) { return l.object == object; });
    if (it != m_Objects.end())
        m_Objects.erase(it);
}

// Leaves the stack depth unchanged, the handle included; the caller pops it. A handle whose object
// is already null is skipped, so a second deletion does nothing.
void lua_Scene::DeleteLuaObject(lua_State* L, int index)
{
    const int depth = lua_gettop(L);
    // Either handle type: a geometry handle is deleted through its own type.
    if (auto* geometry = LuaTypeBinding<lua_GeomObject>::ToHandle(L, index); geometry && geometry->object) {
        // Unlinked before the deletion, so that the dying object has no lister to report to while
        // the caller is working through its own list.
        geometry->object->SetLister(nullptr);
        LuaTypeBinding<lua_GeomObject>::DeleteObject(L, index);
    } else if (auto* plain = LuaTypeBinding<lua_Object>::ToHandle(L, index); plain && plain->object) {
        plain->object->SetLister(nullptr);
        LuaTypeBinding<lua_Object>::DeleteObject(L, index);
    }
    LuaCheckStackSize(L, "lua_Scene::DeleteLuaObject", depth);
}

void lua_Scene::DeleteObjects(lua_State* L)
{
    std::vector<Listed> listed;
    // The entries move to a local list first, so whatever runs during the deletions finds
    // m_Objects empty and cannot disturb this loop.
    listed.swap(m_Objects);
    for (const Listed& entry : listed) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, entry.ref);
        DeleteLuaObject(L, -1);
        lua_pop(L, 1);
        // Released last: until then the reference keeps the userdata from being collected between
        // the fetch and the deletion.
        luaL_unref(L, LUA_REGISTRYINDEX, entry.ref);
    }
}

// Leaves exactly one value on the stack in every case: the handle on success, nil on failure. The
// constructor is looked up as a global, which a script can replace, so both a failed call and a
// result of the wrong type are handled.
template <class T>
bool lua_Scene::MakeHandle(lua_State* L, Object* node)
{
    LuaRawGetGlobal(L, T::kLuaTypeName);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_pop(L, 1);
        lua_pushnil(L);
        return false;
    }
    typename LuaTypeBinding<T>::Handle* handle = LuaTypeBinding<T>::ToHandle(L, -1);
    if (!handle || !handle->object) {
        LogPrint(&g_MainLog, "Error: \"%s\" did not make a %s handle.\n", T::kLuaTypeName, T::kLuaTypeName);
        lua_pop(L, 1);
        lua_pushnil(L);
        return false;
    }
    T* object = handle->object;
    object->SetObject(node);
    object->SetScene(m_pScene);
    // Two copies are needed: storing the global uses up one and luaL_ref pops the other. The
    // global is how later lookups find the handle, while the reference keeps the userdata alive
    // even if the script overwrites that global.
    lua_pushvalue(L, -1);
    LuaRawSetGlobal(L, node->GetName().c_str());
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    m_Objects.push_back({object, ref});
    object->SetLister(this);
    LuaRawGetGlobal(L, node->GetName().c_str());
    return true;
}

int lua_Scene::GetObject(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    // Handles already listed are looked up first, so asking twice for a node does not make a
    // second handle. An entry without a node is passed over. The result comes from the global
    // named after the node, not from the registry reference, so the script gets what that global
    // holds now.
    for (const Listed& listed : m_Objects) {
        if (listed.object->GetObject() && listed.object->GetObject()->GetName() == name) {
            LuaRawGetGlobal(L, name.c_str());
            return 1;
        }
    }
    if (Object* node = m_pScene ? m_pScene->GetObject(name, 3) : nullptr) {
        MakeHandle<lua_Object>(L, node);
        return 1;
    }
    LogPrint(&g_MainLog, "Error in function Scene:GetObject() no object with name \"%s\"\n", name.c_str());
    lua_pushnil(L);
    return 1;
}

int lua_Scene::GetGeomObject(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    for (const Listed& listed : m_Objects) {
        if (!listed.object->GetObject() || listed.object->GetObject()->GetName() != name)
            continue;
        // A plain handle of the same name does not satisfy the request: it is warned about and the
        // search goes on. After GetObject("Hero"), GetGeomObject("Hero") therefore makes a second,
        // geometry handle, which takes over the global "Hero"; both stay listed.
        if (listed.object->GetKind() == lua_Object::kGeometry) {
            LuaRawGetGlobal(L, name.c_str());
            return 1;
        }
        LogPrint(&g_MainLog, "Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
    }
    Object* node = m_pScene ? m_pScene->GetObject(name, 3) : nullptr;
    // Type 0 is what this code takes for geometry; CloneUnitObject relies on the same test before
    // it casts a node to GeomObject.
    if (node && node->GetType() == 0) {
        MakeHandle<lua_GeomObject>(L, node);
        return 1;
    }
    LogPrint(&g_MainLog, "Error in function Scene:GetGeomObject() no object with name \"%s\"\n", name.c_str());
    lua_pushnil(L);
    return 1;
}

// Shared body of both fill methods, called with a table and a pattern. Wrong arguments return no
// value at all, while a bad pattern or a missing scene returns the count 0.
int lua_Scene::FillTable(lua_State* L, bool geometryOnly, const char* function, const char* guardName)
{
    const int entry = lua_gettop(L);
    std::string pattern;
    if (!LuaPopString(L, -1, pattern)) {
        LogPrint(&g_MainLog, "Error at function %s bad parameter 1, expected string.\n", function);
        return 0;
    }
    // With the pattern popped, just the table may remain, at index 1, where lua_settable below
    // addresses it. Extra arguments would shift it, so they are refused and the stack is emptied.
    if (lua_gettop(L) != 1) {
        LogPrint(&g_MainLog, "Error at function %s invalid parameter count.\n", function);
        lua_settop(L, 0);
        return 0;
    }
    std::regex matcher;
    if (!CompilePattern(pattern, function, &matcher)) {
        lua_pushnumber(L, 0);
        return 1;
    }
    int count = 0;
    if (m_pScene) {
        // Names are copied first: the table's metamethods may run scripts.
        std::vector<std::string> names;
        for (const auto& [name, node] : m_pScene->GetRegistry()) {
            if (!node || (geometryOnly && node->GetType() != 0))
                continue;
            // The pattern has to cover the whole name: "Hero" does not find "Hero_Body", but
            // "Hero.*" does.
            if (std::regex_match(name, matcher))
                names.push_back(name);
        }
        for (const std::string& name : names) {
            // Keys start at 1, as Lua arrays do, and count ends as the number of names written:
            // two matches fill t[1] and t[2] and return 2. Entries the table already had beyond
            // that are not removed.
            lua_pushnumber(L, ++count);
            lua_pushlstring(L, name.data(), name.size());
            lua_settable(L, 1);
        }
    }
    // The pattern is gone and the table remains, so a call entered with 2 values must be at 1
    // here, before the count is pushed.
    LuaCheckStackSize(L, guardName, entry - 1);
    lua_pushnumber(L, count);
    return 1;
}

int lua_Scene::FillTableWithObjectNames(lua_State* L)
{
    return FillTable(L, false, "CUnit::FillTableWithObjects", "Scene::FillTableWithObjects");
}

int lua_Scene::FillTableWithGeomObjectNames(lua_State* L)
{
    return FillTable(L, true, "Scene::FillTableWithGeomObjectNames", "Scene::FillTableWithGeomObjectNames");
}

int lua_Scene::CloneUnitObject(lua_State* L)
{
    bool copy = true;
    // The third argument is optional, and arguments are popped from the last to the first. It is
    // removed just when it is a real boolean; otherwise copy stays true and the top value is taken
    // as the suffix.
    if (lua_gettop(L) > 0 && lua_isboolean(L, -1)) {
        copy = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    std::string suffix, name;
    if (!LuaPopString(L, -1, suffix)) {
        LogPrint(&g_MainLog, "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
        return 0;
    }
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
        return 0;
    }
    GeomObject* source = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
    if (!source) {
        LogPrint(&g_MainLog, "Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n",
                 name.c_str());
        return 0;
    }
    // The character is the hierarchy of the mesh's parent; a mesh right
    // under the scene's root is cloned with its own subtree only.
    Object* top = IsTopNode(m_pScene, source->GetParent()) ? source : source->GetParent();
    std::vector<Object*> nodes;
    // Breadth first, so a parent comes before its children and its clone is already in the map
    // when they are handled. The whole list is gathered before any clone is attached; otherwise
    // the walk could run into the new nodes.
    for (std::deque<Object*> queue{top}; !queue.empty(); queue.pop_front()) {
        nodes.push_back(queue.front());
        for (Object* child : queue.front()->GetChildren())
            queue.push_back(child);
    }

    std::map<Object*, Object*> clones;
    std::vector<GeomObject*> made;
    for (Object* node : nodes) {
        if (node->GetType() != 0)
            continue;
        Object* parent = node->GetParent();
        auto cloned = clones.find(parent);
        // A parent without a clone is used as it stands. This applies to the top node, whose clone
        // becomes a sibling of the original, and to children of a node that was not geometry or
        // whose clone was refused.
        Object* newParent = cloned != clones.end() ? cloned->second : parent;
        GeomObject* clone = static_cast<GeomObject*>(node)->Clone(suffix, m_pScene, nullptr, copy, false, false);
        std::string prefix, part;
        // For the character parts the suffix goes before the ending, so that the ending stays
        // last: "Hero_Bip01" with suffix "_2" becomes "Hero_2_Bip01".
        if (SplitCharacterPart(node->GetName(), &prefix, &part))
            clone->SetName(prefix + suffix + part);
        // Detached from whatever parent Clone gave it, so that a refused clone can be deleted
        // without leaving a dangling child pointer, and an accepted one is not attached twice.
        if (clone->GetParent())
            clone->GetParent()->RemoveChild(clone);
        if (m_pScene->GetObject(clone->GetName(), 3)) {
            // A clone that the scene would refuse is not made at all.
            LogPrint(&g_MainLog, "ERROR: object \"%s\" already exists in the scene!\n", clone->GetName().c_str());
            delete clone;
            continue;
        }
        // The top node may have no parent at all; its clone is then added to the scene without
        // being attached to a node.
        if (newParent)
            newParent->AddChild(clone);
        clones[node] = clone;
        m_pScene->AddObject(clone);
        made.push_back(clone);
    }
    // The clones' meshes follow the cloned bones.
    for (GeomObject* clone : made)
        for (unsigned i = 0; i < clone->GetNumMeshes(); ++i)
            clone->GetMesh(i)->AppendBoneNameSuffix(suffix);
    // Built from the arguments rather than read from the clone, so it is also returned when the
    // clone was refused because the name was taken.
    const std::string result = name + suffix;
    lua_pushlstring(L, result.data(), result.size());
    return 1;
}

int lua_Scene::HasObject(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Error in function Scene:GetObject bad parameters\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    // Looks in the registry without making a handle or setting a global. It tests the key alone,
    // so a name stored with a null node counts too, though the fill methods skip it. Without a
    // scene the answer is false.
    lua_pushboolean(L, m_pScene && m_pScene->GetRegistry().count(name) > 0);
    return 1;
}

// ---------------------------------------------------------------------------
// lua_Proxy

lua_Proxy::lua_Proxy(lua_State*)
    : m_pClock(std::make_unique<CLocalTimer>(1.0f, 0.0f, GetGlobalTimer()))
{
    m_pClock->SetTime(0);
}

// Scene handles belong to their userdata and may outlive the proxy. Their slots point into this
// object and its records, so they are taken away here; a handle destroyed later would otherwise
// write to freed memory.
lua_Proxy::~lua_Proxy()
{
    for (const std::unique_ptr<SceneRecord>& record : m_Scenes)
        if (record->handle)
            record->handle->SetOwnerSlot(nullptr);
    if (m_pSceneHandle)
        m_pSceneHandle->SetOwnerSlot(nullptr);
}

lua_Proxy* lua_Proxy::CreateForLua(lua_State* L)
{
    return new lua_Proxy(L);
}

void lua_Proxy::BeforeLuaDelete(lua_State* L)
{
    // The main scene goes first, while the state and its registry reference are still usable.
    // Handles of named scenes are merely unlinked, and this has to happen before m_Scenes.clear()
    // frees the records their slots point into.
    DeleteScene(L);
    for (const std::unique_ptr<SceneRecord>& record : m_Scenes) {
        if (record->handle)
            record->handle->SetOwnerSlot(nullptr);
        record->handle = nullptr;
    }
    m_CtrlValues.clear();
    LogPrint(&g_MainLog, "Lua proxy deleted.\n");
    m_ChangedValues.clear();
    m_Scenes.clear();
}

// Does not reset m_bSceneHandleMade, so a later GetScene makes no new handle and returns what the
// global then holds.
void lua_Proxy::DeleteScene(lua_State* L)
{
    if (!m_pSceneHandle) {
        // Gone already (the state closing finalised it first): nothing to do.
        m_nSceneHandleRef = LUA_NOREF;
        return;
    }
    const int depth = lua_gettop(L);
    // Must precede the deletion of the scene handle, whose own teardown would release the
    // references without deleting the node handles.
    m_pSceneHandle->DeleteObjects(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_nSceneHandleRef);
    LuaTypeBinding<lua_Scene>::DeleteObject(L, -1);  // clears m_pSceneHandle through its slot
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, m_nSceneHandleRef);
    m_nSceneHandleRef = LUA_NOREF;
    m_pSceneHandle = nullptr;
    LuaCheckStackSize(L, "lua_Proxy::DeleteScene", depth);
}

// The stack is left as it was found, on success and on failure, as the new handle is consumed by
// storing it in the global. The returned pointer is not owned by the caller and is valid while the
// userdata lives.
lua_Scene* lua_Proxy::MakeSceneHandle(lua_State* L, const char* global, Scene* scene, int* ref)
{
    LuaRawGetGlobal(L, lua_Scene::kLuaTypeName);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_pop(L, 1);
        return nullptr;
    }
    LuaTypeBinding<lua_Scene>::Handle* handle = LuaTypeBinding<lua_Scene>::ToHandle(L, -1);
    if (!handle || !handle->object) {
        LogPrint(&g_MainLog, "Error: \"lua_Scene\" did not make a lua_Scene handle.\n");
        lua_pop(L, 1);
        return nullptr;
    }
    handle->object->SetScene(scene);
    // GetScene asks for a reference, so the main handle survives a change of its global.
    // GetSceneByName passes null: a named handle lives as long as Lua itself still reaches it, and
    // its slot clears the record's pointer when it goes.
    if (ref) {
        lua_pushvalue(L, -1);
        *ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    LuaRawSetGlobal(L, global);
    return handle->object;
}

void lua_Proxy::AddScene(const std::string& name, Scene* scene)
{
    // Each record is allocated on its own because a handle keeps the address of its handle field;
    // growing the vector moves the pointers but not the records. If a name is added twice,
    // GetSceneByName finds the first.
    auto record = std::make_unique<SceneRecord>();
    record->scene = scene;
    record->name = name;
    m_Scenes.push_back(std::move(record));
}

int lua_Proxy::GetScene(lua_State* L)
{
    // The flag is set on success alone, so after a failed attempt the next call tries again. Until
    // then the script gets the value of the global, normally nil.
    if (!m_bSceneHandleMade) {
        if (lua_Scene* handle = MakeSceneHandle(L, m_SceneGlobalName.c_str(), m_pMainScene, &m_nSceneHandleRef)) {
            m_pSceneHandle = handle;
            handle->SetOwnerSlot(&m_pSceneHandle);
            m_bSceneHandleMade = true;
        }
    }
    LuaRawGetGlobal(L, m_SceneGlobalName.c_str());
    return 1;
}

// Scripts pass the variable name, tuning name, call flag and function name; they are popped in
// reverse, hence the numbers in the messages. All four are gone before the tuning control is
// checked.
int lua_Proxy::RegisterInCtrl(lua_State* L)
{
    const int entry = lua_gettop(L);
    std::string functionName, tuningName, variableName;
    bool callFunction = false;
    if (!LuaPopString(L, -1, functionName)) {
        LogPrint(&g_MainLog, "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!LuaPopBoolean(L, callFunction)) {
        LogPrint(&g_MainLog, "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
        return 0;
    }
    if (!LuaPopString(L, -1, tuningName)) {
        LogPrint(&g_MainLog, "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!LuaPopString(L, -1, variableName)) {
        LogPrint(&g_MainLog, "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!m_pTuningControl) {
        LogPrint(&g_MainLog, "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
        return 0;
    }
    m_CtrlValues.push_back(
        std::make_unique<LuaCtrlValue>(variableName, tuningName, functionName, callFunction, m_pTuningControl));
    // Updated at once, so the script need not wait for the next UpdateCtrlValues. If the update
    // calls back into RegisterInCtrl, the vector may grow, but this value sits in its own
    // allocation and does not move.
    m_CtrlValues.back()->Update(L);
    LuaCheckStackSize(L, "lua_Proxy::RegisterInCtrl", entry - 4);
    return 0;
}

int lua_Proxy::GetTime(lua_State* L)
{
    const int entry = lua_gettop(L);
    lua_pushnumber(L, static_cast<float>(m_pClock->GetTime()));
    LuaCheckStackSize(L, "lua_Proxy::GetTime", entry + 1);
    return 1;
}

int lua_Proxy::GetElapsedTime(lua_State* L)
{
    const int entry = lua_gettop(L);
    lua_pushnumber(L, static_cast<float>(m_pClock->GetElapsedTime()));
    LuaCheckStackSize(L, "lua_Proxy::GetElapsedTime", entry + 1);
    return 1;
}

bool lua_Proxy::PopTuningName(lua_State* L, const char* badParameterText, const char* function, std::string& name)
{
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "%s", badParameterText);
        lua_pushnil(L);
        return false;
    }
    // Also applies to ValueChanged, which reads nothing from the control: without one it answers
    // nil rather than false.
    if (!m_pTuningControl) {
        LogPrint(&g_MainLog, "Error at function %s TunningControl is not set.\n", function);
        lua_pushnil(L);
        return false;
    }
    return true;
}

int lua_Proxy::GetCtrlValue(lua_State* L)
{
    const int entry = lua_gettop(L);
    std::string name;
    if (!PopTuningName(L, "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n",
                       "lua_Proxy::GetCtrlValue", name))
        return 1;
    lua_pushnumber(L, ReadUsedTuningValue(m_pTuningControl, name));
    // One name popped and one number pushed, so the depth equals that at entry.
    LuaCheckStackSize(L, "lua_Proxy::GetCtrlValue", entry);
    return 1;
}

int lua_Proxy::ValueChanged(lua_State* L)
{
    const int entry = lua_gettop(L);
    std::string name;
    if (!PopTuningName(L, "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n",
                       "lua_Proxy::ValueChanged", name))
        return 1;
    // True for names reported since the list was last cleared, which Render does at its end. A
    // name dropped because the list was full reads as unchanged.
    lua_pushboolean(L, std::find(m_ChangedValues.begin(), m_ChangedValues.end(), name) != m_ChangedValues.end());
    LuaCheckStackSize(L, "lua_Proxy::ValueChanged", entry);
    return 1;
}

int lua_Proxy::GetSceneByName(lua_State* L)
{
    const int entry = lua_gettop(L);
    std::string name;
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    auto it = std::find_if(m_Scenes.begin(), m_Scenes.end(),
                           [&](const std::unique_ptr<SceneRecord>& r) { return r->name == name; });
    if (it == m_Scenes.end()) {
        lua_pushnil(L);
    } else {
        // The reference stays valid even if running the constructor adds scenes, because the
        // record does not move with the vector.
        SceneRecord& record = **it;
        if (!record.handleMade) {
            if (lua_Scene* handle = MakeSceneHandle(L, name.c_str(), record.scene, nullptr)) {
                record.handle = handle;
                record.handleMade = true;
                handle->SetOwnerSlot(&record.handle);
            }
        }
        LuaRawGetGlobal(L, name.c_str());
    }
    LuaCheckStackSize(L, "lua_Proxy::GetSceneByName", entry);
    return 1;
}

int lua_Proxy::SendMessage(lua_State* L)
{
    const int entry = lua_gettop(L);
    std::string text;
    if (!LuaPopString(L, -1, text)) {
        LogPrint(&g_MainLog, "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
        return 0;
    }
    LuaCheckStackSize(L, "lua_Proxy::SendMessage", entry - 1);
    // The text is a native copy and the argument is already off the stack, so listeners do not
    // depend on the state of the Lua stack.
    BroadcastMessage(text);
    return 0;
}

// The pointer is not owned; a listener must be removed before it is destroyed. Adding one twice
// makes it hear each message twice, and one removal takes away a single entry.
void lua_Proxy::AddMessageListener(IMessageListener* listener)
{
    m_MessageListeners.push_back(listener);
}

void lua_Proxy::RemoveMessageListener(IMessageListener* listener)
{
    auto it = std::find(m_MessageListeners.begin(), m_MessageListeners.end(), listener);
    if (it != m_MessageListeners.end())
        m_MessageListeners.erase(it);
}

void lua_Proxy::BroadcastMessage(const std::string& text)
{
    // Iterates over a copy, so that a listener may add or remove listeners from OnMessage. Such
    // changes count from the next message on: one removed during this broadcast can still be
    // called and must exist until it ends.
    const std::vector<IMessageListener*> listeners = m_MessageListeners;
    for (IMessageListener* listener : listeners)
        listener->OnMessage(text);
}

void lua_Proxy::AddChangedValue(const std::string& name)
{
    // Repeated names are stored again and use up room. With 100 entries in the list, further names
    // are dropped until it is cleared.
    if (m_ChangedValues.size() < kMaxChangedValues)
        m_ChangedValues.push_back(name);
}

void lua_Proxy::UpdateCtrlValues(lua_State* L)
{
    // A callback may register further values; those were updated already.
    const size_t count = m_CtrlValues.size();
    // Indices, not iterators, because a callback that registers a value may reallocate the vector.
    // The second condition ends the loop if a callback shrinks the list.
    for (size_t i = 0; i < count && i < m_CtrlValues.size(); ++i)
        m_CtrlValues[i]->Update(L);
}

namespace {

// Proxy.<name> in a fresh coroutine "Proxy_Coroutine", resumed with the
// proxy. Returns the outcome; kFailed when the function could not even be
// fetched (logged). With skipNil, a nil function is not run (kFinished).
CoroutineOutcome RunProxyFunction(lua_State* L, const char* name, bool skipNil, std::string* error)
{
    std::string fetchError;
    // A script may have replaced the global Proxy, and indexing such a value can raise a Lua
    // error; the protected fetch turns that into a message instead.
    if (!LuaGetGlobalProtected(L, "Proxy", name, &fetchError)) {
        LogPrint(&g_MainLog, "LUA: %s\n", fetchError.c_str());
        return CoroutineOutcome::kFailed;
    }
    if (skipNil && lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return CoroutineOutcome::kFinished;
    }
    // The proxy is pushed above the function as its single argument, the self of a method written
    // as Proxy:Render().
    LuaRawGetGlobal(L, "Proxy");
    return RunInCoroutine(L, "Proxy_Coroutine", 1, true, error);
}

}  // namespace

void lua_Proxy::Render(lua_State* L)
{
    // There is no handle until a script has called GetScene, so nothing is drawn before that.
    if (m_pSceneHandle)
        for (size_t i = 0; i < m_pSceneHandle->GetObjectCount(); ++i)
            m_pSceneHandle->GetListedObject(i)->DrawDebugInfo();
    const int depth = lua_gettop(L);
    // Compares the depth with that of the previous frame; INT_MAX marks the first, which has none.
    // Since the stored depth follows, depths of 5, 5, 6, 6 log one message, at the third frame.
    if (m_nLastStackSize != INT_MAX && depth != m_nLastStackSize)
        LogPrint(&g_MainLog, "ERROR stack size is changing.");
    m_nLastStackSize = depth;
    std::string error;
    // A failed fetch comes back as kFailed and was logged already, so just the error of the
    // running function is reported here.
    if (RunProxyFunction(L, "Render", false, &error) == CoroutineOutcome::kError)
        LogPrint(&g_MainLog, "Proxy:Render() failed : %s\n", error.c_str());
    // Cleared after the script has run, so that Proxy:Render can still ask ValueChanged about this
    // frame's changes.
    m_ChangedValues.clear();
}

void lua_Proxy::OnCameraChanged(lua_State* L)
{
    const int depth = lua_gettop(L);
    std::string error;
    // CameraChanged is optional: a script that does not define it is skipped without a message,
    // unlike Render and Init.
    if (RunProxyFunction(L, "CameraChanged", true, &error) == CoroutineOutcome::kError)
        LogPrint(&g_MainLog, "LUA: %s\n", error.c_str());
    LuaCheckStackSize(L, "lua_Proxy::OnCameraChanged", depth);
}

bool LuaCallProxyInit(lua_State* L)
{
    std::string error;
    switch (RunProxyFunction(L, "Init", false, &error)) {
    case CoroutineOutcome::kFinished:
        return true;
    case CoroutineOutcome::kError:
        LogPrint(&g_MainLog, "LUA: %s\n", error.c_str());
        return false;
    // Covers kFailed, which was logged during the fetch, and any outcome other than a finished
    // run: Init has to reach its end to count as a success.
    default:
        return false;
    }
}

// The returned pointer belongs to the userdata and must not be deleted by the caller.
lua_Proxy* RegisterLuaProxy(lua_State* L)
{
    LuaTypeBinding<lua_Proxy>::Register(L);
    lua_Proxy* proxy = nullptr;
    LuaRawGetGlobal(L, lua_Proxy::kLuaTypeName);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_pop(L, 1);
    } else if (auto* handle = LuaTypeBinding<lua_Proxy>::ToHandle(L, -1); handle && handle->object) {
        proxy = handle->object;
        // The application calls the proxy every frame: a reference keeps it
        // alive whatever the script does with the global.
        lua_pushvalue(L, -1);
        // The reference number is not kept, so the proxy stays referenced until the state closes.
        luaL_ref(L, LUA_REGISTRYINDEX);
        LuaRawSetGlobal(L, "Proxy");
    } else {
        LogPrint(&g_MainLog, "Error: \"lua_Proxy\" did not make a lua_Proxy handle.\n");
        lua_pop(L, 1);
    }
    // Registered even if the proxy could not be made. The scene and node types must be in place
    // before a script asks for a scene, as their handles are made through these globals.
    LuaTypeBinding<lua_Scene>::Register(L);
    LuaTypeBinding<lua_Object>::Register(L);
    LuaTypeBinding<lua_GeomObject>::Register(L);
    return proxy;
}
