// Scene-script tests: a fixture scene on the null device and a script state
// set up in the order the unit controller uses: InitLuaState, the proxy and
// handle types, the scene and tuning values, the luabind classes, the
// globals "UnitScene" and "Ctrl", the named scenes, a script, Proxy:Init.
//
// Scene: Door01, Door02, Door10 and DoorFrame (quads), Base at (5, 0, 0)
// and Rider at (10, 0, 0) (quads), the plain node Pivot, the light Lamp
// and the camera Cam; materials Stone and Gold. A second scene "Forest"
// holds Tree.
#pragma once
#include "Scene/SceneFixture.h"

#include <string>
#include <vector>

#include <lua.hpp>

#include "Graphics/DebugInfo.h"
#include "Lua/LuaObject.h"
#include "Lua/LuaProxy.h"
#include "Lua/LuaTypeBinding.h"
#include "Lua/LuabindClasses.h"
#include "Scene/GeomObject.h"
#include "Utils/TuningControl/TuningControl.h"

namespace script_test {

// The script library's vector type stands in until the unit scripts exist;
// an empty Proxy:Init that test scripts may replace.
inline const char* const kVectorScript = R"lua(
Vector = {}
Vector.__index = Vector
function Vector.__tostring(v) return string.format("(%g, %g, %g)", v[1], v[2], v[3]) end
function lua_Proxy:Init() end
)lua";

class ScriptTest : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ScenePack::Scene pack;
        scenepack::AddMaterial(&pack, "Stone");
        scenepack::AddMaterial(&pack, "Gold");
        for (const char* name : {"Door10", "Door02", "Door01", "DoorFrame"})
            QuadNode(&pack, name, 1, 0, 0);
        QuadNode(&pack, "Base", 5, 0, 0);
        QuadNode(&pack, "Rider", 10, 0, 0);
        PointLight(&pack, "Lamp");
        DownCamera(&pack, "Cam", 0, 0, 10);
        AddToPack(&pack);
        LoadPack("Script.sss", pack);
        pivot = new Object("Pivot");
        scene->AddObject(pivot);
        forest = std::make_unique<Scene>(device);
        ScenePack::Scene forestPack;
        QuadNode(&forestPack, "Tree", 0, 0, 0);
        Store("Forest.sss", forestPack);
        forest->Load("Forest.sss");
        scene->Update();
    }

    // Fixtures that need more nodes add them here.
    virtual void AddToPack(ScenePack::Scene*) {}

    void ReleaseTestObjects() override
    {
        CloseState();
        forest.reset();
        DeleteDebugInfo();
        SceneTest::ReleaseTestObjects();
    }

    // The state in the controller's order; script runs before Proxy:Init.
    bool OpenState(const std::string& script = "", bool withTuning = true)
    {
        L = InitLuaState();
        if (!L)
            return false;
        proxy = RegisterLuaProxy(L);
        if (!proxy)
            return false;
        proxy->SetMainScene(scene.get());
        proxy->SetTuningControl(withTuning ? &tuning : nullptr);
        RegisterLuabindClasses(L);
        SetLuabindGlobal(L, "UnitScene", scene.get());
        SetLuabindGlobal(L, "Ctrl", withTuning ? &tuning : static_cast<TuningControl*>(nullptr));
        proxy->AddScene("Forest", forest.get());
        const std::string error = Run(std::string(kVectorScript) + script);
        if (!error.empty()) {
            ADD_FAILURE() << "script: " << error;
            return false;
        }
        return LuaCallProxyInit(L);
    }
    void CloseState()
    {
        if (L)
            lua_close(L);
        L = nullptr;
        proxy = nullptr;
    }

    // Runs a chunk in the main thread; the error text, or empty.
    std::string Run(const std::string& chunk)
    {
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            error = LuaErrorText(L);
        lua_settop(L, top);
        return error;
    }
    // Evaluates "return <expression>" and renders every result with
    // tostring, joined by ", "; an error gives "error: <text>".
    std::string Eval(const std::string& expression)
    {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, ("return " + expression).c_str()) != 0 ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            out = std::string("error: ") + LuaErrorText(L);
        } else {
            for (int i = top + 1; i <= lua_gettop(L); ++i) {
                lua_getglobal(L, "tostring");
                lua_pushvalue(L, i);
                lua_call(L, 1, 1);
                out += (i > top + 1 ? ", " : "") + std::string(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
        }
        lua_settop(L, top);
        return out;
    }
    double Number(const std::string& expression)
    {
        const int top = lua_gettop(L);
        double value = -12345;
        if (luaL_loadstring(L, ("return " + expression).c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0)
            value = lua_tonumber(L, -1);
        lua_settop(L, top);
        return value;
    }

    size_t Mark() const { return g_MainLog.GetText().size(); }
    // Log lines since the mark, without their time stamps.
    static std::string LogSince(size_t mark)
    {
        const std::string text = g_MainLog.GetText();
        return scene_fixture::Unstamped(mark <= text.size() ? text.substr(mark) : std::string());
    }

    GeomObject* Geom(const std::string& name) { return scene->GetGeomObject(name); }
    // A tuning value edited as the on-screen list edits it: stored, then
    // its listeners told.
    void Change(const std::string& name, float value)
    {
        *tuning.GetValuePtr(name, value) = value;
        tuning.Notify(name);
    }

    lua_State* L = nullptr;
    lua_Proxy* proxy = nullptr;
    TuningControl tuning;
    Object* pivot = nullptr;
    std::unique_ptr<Scene> forest;
};

}  // namespace script_test
