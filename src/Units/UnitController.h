// The host of the scripted characters of a scene: a Lua state of its own
// with the proxy, the scene and node types, "Unit" and "UnitManager", the
// unit manager behind the global "Manager" and the walk surface the units
// move on. Runs "UnitUtil.lua" and the main script, then UnitManager:Init;
// reports every failed script with the lines around the failing one.
// The scenes and tuning values must outlive the controller. Main thread only.
#pragma once
#include "Units/WalkSurface.h"

#include <string>
#include <vector>

struct lua_State;
class GeomObject;
class Scene;
class TuningControl;
class UnitManager;
class lua_Proxy;

class UnitController {
public:
    UnitController() = default;
    ~UnitController();
    UnitController(const UnitController&) = delete;
    UnitController& operator=(const UnitController&) = delete;

    void AddScene(Scene* scene, const std::string& name) { m_NamedScenes.push_back({name, scene}); }
    void DisableSurfaceInit() { m_bInitSurface = false; }
    void SetUnitScene(Scene* scene);
    bool Init(Scene* scene, TuningControl* control, const std::string& scriptName, const std::string& surfaceFile);
    bool InitFromSurfaceObject(Scene* scene, TuningControl* control, GeomObject* surfaceObject,
                               const std::string& scriptName);
    void Update();
    void OnCameraChanged();
    void OnTuningValueChanged(const std::string& name);

    WalkSurface* GetWalkSurface() { return &m_Surface; }
    UnitManager* GetUnitManager() const { return m_pManager; }
    lua_State* GetLuaState() const { return m_pLua; }
    lua_Proxy* GetProxy() const { return m_pProxy; }
    bool IsInitialised() const { return m_bInitialised; }

    // Logs "[script] message", then the script's lines N-2 .. N+2 around the
    // line N the message names, the failing one marked with the text after
    // the message's last colon. Lines are split at "\r\n".
    static void ReportLuaError(const std::string& scriptName, const std::string& scriptText,
                               const std::string& message);
    // The line number a message names: the rightmost ":digits:" of a
    // one-line message; -1 when there is none or it is beyond int.
    static long long FindErrorLine(const std::string& message);
    // Runs a script file of the main storage as one chunk named by its text;
    // the text (with a terminating zero) goes to *text when asked. On a
    // failure the error is reported and left on the stack.
    static bool RunLuaFiles(lua_State* L, const char* fileName, std::vector<char>* text);

private:
    struct NamedScene {
        std::string name;
        Scene* scene;
    };
    bool CreateUnitManager();
    void RegisterFunctions();
    bool RunStartupScripts();
    bool RunManagerInit();
    bool InitRegularNet();
    void DeleteUnitManager();
    void DeleteLuaProxy();
    std::string ScriptText() const;

    Scene* m_pScene = nullptr;
    Scene* m_pUnitScene = nullptr;
    WalkSurface m_Surface;
    lua_State* m_pLua = nullptr;
    UnitManager* m_pManager = nullptr;
    lua_Proxy* m_pProxy = nullptr;
    // Taken from their handles at teardown; deleted after the state closes.
    UnitManager* m_pDetachedManager = nullptr;
    lua_Proxy* m_pDetachedProxy = nullptr;
    bool m_bInitialised = false;
    std::vector<char> m_ScriptText;
    std::string m_ScriptName;
    std::string m_SurfaceFile;
    GeomObject* m_pSurfaceObject = nullptr;
    std::vector<NamedScene> m_NamedScenes;
    bool m_bInitSurface = true;
};
