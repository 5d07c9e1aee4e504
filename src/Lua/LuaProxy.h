// The scene script's view of the application (lua_Proxy, the global "Proxy")
// and of scenes (lua_Scene). The proxy hands out the main scene and named
// scenes, mirrors tuning values into globals, gives the script its clock and
// carries messages; the application drives the script through it: Init once,
// Render every frame and CameraChanged on a camera change, each in a fresh
// coroutine, so that no Lua error reaches native code. A scene handle finds
// nodes by name or pattern, clones characters, and makes the node handles of
// LuaObject.h, which it lists and keeps alive (a registry reference each)
// until DeleteObjects.
//
// Every handle is owned by its userdata. The proxy deletes the main scene
// handle and its node handles itself in its teardown; the finaliser order
// when the state closes does not matter: each side unlinks itself from the
// other. Main thread only.
#pragma once
#include "Lua/LuaTypeBinding.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

class LuaCtrlValue;
class Object;
class Scene;
class TuningControl;
class lua_Object;
class CLocalTimer;

class lua_Scene {
public:
    lua_Scene() = default;
    ~lua_Scene();
    lua_Scene(const lua_Scene&) = delete;
    lua_Scene& operator=(const lua_Scene&) = delete;

    static const char kLuaTypeName[];
    static const LuaTypeBinding<lua_Scene>::MethodEntry kLuaMethods[];
    static lua_Scene* CreateForLua(lua_State* L);
    // Releases the listed handles' references and tells the owner.
    void BeforeLuaDelete(lua_State* L);

    Scene* GetScene() const { return m_pScene; }
    void SetScene(Scene* scene) { m_pScene = scene; }
    // Where the owner keeps a pointer to this handle; cleared when it goes.
    void SetOwnerSlot(lua_Scene** slot) { m_ppOwnerSlot = slot; }

    // Deletes every listed node handle and empties the list.
    void DeleteObjects(lua_State* L);
    // Deletes one node handle (pushed on the stack by the caller at index).
    void DeleteLuaObject(lua_State* L, int index);
    // A listed handle that is going away by itself.
    void Forget(lua_Object* object);
    size_t GetObjectCount() const { return m_Objects.size(); }
    lua_Object* GetListedObject(size_t i) const { return m_Objects[i].object; }

    // Methods for scripts.
    int GetObject(lua_State* L);
    int GetGeomObject(lua_State* L);
    int FillTableWithObjectNames(lua_State* L);
    int FillTableWithGeomObjectNames(lua_State* L);
    int CloneUnitObject(lua_State* L);
    int HasObject(lua_State* L);

private:
    struct Listed {
        lua_Object* object;
        int ref;  // registry reference of the handle's userdata
    };
    // Makes a handle through the type's global, stores it in the global
    // named after the node and lists it; leaves the global's value pushed.
    template <class T>
    bool MakeHandle(lua_State* L, Object* node);
    int FillTable(lua_State* L, bool geometryOnly, const char* function, const char* guardName);

    Scene* m_pScene = nullptr;
    std::vector<Listed> m_Objects;
    lua_Scene** m_ppOwnerSlot = nullptr;
};

class lua_Proxy {
public:
    // Native code that wants the scripts' messages.
    class IMessageListener {
    public:
        virtual void OnMessage(const std::string& text) = 0;

    protected:
        ~IMessageListener() = default;
    };

    explicit lua_Proxy(lua_State* L);
    ~lua_Proxy();
    lua_Proxy(const lua_Proxy&) = delete;
    lua_Proxy& operator=(const lua_Proxy&) = delete;

    static const char kLuaTypeName[];
    static const LuaTypeBinding<lua_Proxy>::MethodEntry kLuaMethods[];
    static lua_Proxy* CreateForLua(lua_State* L);
    // The teardown: the main scene handle with its node handles, then the
    // control values; "Lua proxy deleted." is logged.
    void BeforeLuaDelete(lua_State* L);

    void SetMainScene(Scene* scene) { m_pMainScene = scene; }
    Scene* GetMainScene() const { return m_pMainScene; }
    void SetTuningControl(TuningControl* control) { m_pTuningControl = control; }
    TuningControl* GetTuningControl() const { return m_pTuningControl; }
    lua_Scene* GetSceneHandle() const { return m_pSceneHandle; }
    void AddScene(const std::string& name, Scene* scene);

    void Render(lua_State* L);
    void OnCameraChanged(lua_State* L);
    void AddChangedValue(const std::string& name);
    void UpdateCtrlValues(lua_State* L);
    void ClearChangedValues() { m_ChangedValues.clear(); }
    const std::vector<std::string>& GetChangedValues() const { return m_ChangedValues; }
    size_t GetCtrlValueCount() const { return m_CtrlValues.size(); }
    void DeleteScene(lua_State* L);

    void AddMessageListener(IMessageListener* listener);
    void RemoveMessageListener(IMessageListener* listener);
    void BroadcastMessage(const std::string& text);

    // Methods for scripts.
    int GetScene(lua_State* L);
    int RegisterInCtrl(lua_State* L);
    int GetTime(lua_State* L);
    int GetElapsedTime(lua_State* L);
    int GetCtrlValue(lua_State* L);
    int ValueChanged(lua_State* L);
    int GetSceneByName(lua_State* L);
    int SendMessage(lua_State* L);

    static constexpr size_t kMaxChangedValues = 100;

private:
    struct SceneRecord {
        Scene* scene = nullptr;
        lua_Scene* handle = nullptr;
        bool handleMade = false;
        std::string name;
    };
    // The name argument of a tuning method; false, logged and with nil
    // pushed, when it is not text or the tuning values are not set.
    bool PopTuningName(lua_State* L, const char* badParameterText, const char* function, std::string& name);
    // Makes a scene handle through the global "lua_Scene", stores it in the
    // global of that name and keeps a reference; null on failure.
    lua_Scene* MakeSceneHandle(lua_State* L, const char* global, Scene* scene, int* ref);

    Scene* m_pMainScene = nullptr;
    std::string m_SceneGlobalName = "MainScene";
    bool m_bSceneHandleMade = false;
    std::vector<std::unique_ptr<LuaCtrlValue>> m_CtrlValues;
    TuningControl* m_pTuningControl = nullptr;
    lua_Scene* m_pSceneHandle = nullptr;
    int m_nSceneHandleRef = LUA_NOREF;
    std::unique_ptr<CLocalTimer> m_pClock;
    int m_nLastStackSize = INT_MAX;
    std::vector<std::string> m_ChangedValues;
    std::vector<std::unique_ptr<SceneRecord>> m_Scenes;
    std::vector<IMessageListener*> m_MessageListeners;
};

// Registers lua_Proxy, makes the proxy (global "Proxy"), then registers
// lua_Scene, lua_Object and lua_GeomObject; null when the proxy cannot be made.
lua_Proxy* RegisterLuaProxy(lua_State* L);
// Runs Proxy:Init in a coroutine; false (logged) when it fails.
bool LuaCallProxyInit(lua_State* L);
