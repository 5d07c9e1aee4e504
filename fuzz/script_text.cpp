// Fuzz target for scene scripts: the input is script text, run in a state
// with every script type and luabind class registered over a small scene
// (nodes, a light, a camera, a skinned character), then driven as the
// application drives it: Proxy:Init, two frames, a camera change and a
// tuning change, and the state closed. The state is a sandbox: the
// interpreter only (compiler off), no os, io, file or chunk loading, module
// loading or debug library, an instruction budget and a memory bound checked by a
// count hook, and string.rep limited, so that an input can only end, fail or
// crash the code under test.
#include <d3d9.h>
#include <d3d9_test.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <lua.hpp>

#include "Effects/EffectManager.h"
#include "Graphics/RenderStateManager.h"
#include "Lua/LuaProxy.h"
#include "Lua/LuaTypeBinding.h"
#include "Lua/LuabindClasses.h"
#include "Scene/Scene.h"
#include "ScenePackWriter.h"
#include "Storage/MemoryStorage.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// The hook runs after every instruction: one instruction can at most double
// a string (s = s .. s), so the bound holds within a factor the fuzzer's
// memory limit absorbs.
constexpr int kInstructionBudget = 200000;
constexpr int kMemoryLimitKb = 16 * 1024;
constexpr size_t kMaxRepBytes = 1 << 20;
// Instructions run by the current input, in all its coroutines (the hook is
// shared by every thread of a state).
int g_nInstructions = 0;

const char* const kSceneText = R"(
material Stone diffuse=1,1,1,1
material Gold diffuse=1,0.8,0,1
node Door01
key 0 translate=1,0,0
mesh material=Stone size=1
node Door02
key 0 translate=2,0,0
mesh material=Stone size=1
node Base
key 0 translate=5,0,0
mesh shape=box material=Stone size=1
node Spinner
key 0
key 500 rotate=0,0,90
key 1000 rotate=0,0,180
node Man_Dummy01
key 0 translate=20,0,0
node Man_Mesh parent=Man_Dummy01
key 0
mesh shape=box material=Stone size=0.5 fvf=0x111C bones=Man_Spine,Man_Head
node Man_Bip01 parent=Man_Dummy01
key 0
node Man_Spine parent=Man_Bip01
key 0
node Man_Head parent=Man_Spine
key 0 translate=0,0,1
key 1000 rotate=40,0,0 translate=0,0,1
light Lamp type=point range=50
key 0 translate=0,0,5
camera Cam fov=60 aspect=1 near=1 far=100
key 0 translate=0,-10,5
)";


IDirect3DDevice9* g_pDevice = nullptr;
Storage::CMemoryStorage g_Storage;

bool Prepare()
{
    g_MainLog.SetLineLimit(1000);  // the log keeps its text in memory
    EnableDebugTimer();
    d3d9_test::SetBackend("null");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = GetDesktopWindow();
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &g_pDevice)))
        return false;
    CRenderStateManager::Instance()->Init(g_pDevice);  // kept for the whole run
    ScenePack::Scene pack;
    std::string error;
    if (!scenepack::ParseDescription(kSceneText, "", &pack, &error))
        return false;
    scenepack::Finish(&pack);
    g_Storage.files["Fuzz.sss"] = pack.SerializeAsString();
    Storage::CMainStorage::Instance()->AddStorage(&g_Storage, true);
    return true;
}

// Raises inside the script when the budget or the memory bound is spent.
void CountHook(lua_State* L, lua_Debug*)
{
    if (++g_nInstructions > kInstructionBudget)
        luaL_error(L, "instruction budget spent");
    if (lua_gc(L, LUA_GCCOUNT, 0) > kMemoryLimitKb)
        luaL_error(L, "memory bound reached");
}

int LimitedRep(lua_State* L)
{
    size_t length = 0;
    luaL_checklstring(L, 1, &length);
    const lua_Number times = luaL_checknumber(L, 2);
    size_t separator = 0;
    if (lua_isstring(L, 3))
        lua_tolstring(L, 3, &separator);
    if (times > 0 && static_cast<double>(length + separator) * times > static_cast<double>(kMaxRepBytes))
        return luaL_error(L, "string.rep result too long");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

void Sandbox(lua_State* L)
{
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    // load and loadstring also take precompiled chunks, which the VM runs
    // unchecked: a script could build one from bytes and crash the VM itself.
    for (const char* name :
         {"os", "io", "debug", "package", "require", "dofile", "loadfile", "module", "load", "loadstring"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, "string");
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_getfield(L, -1, "rep");
    lua_pushcclosure(L, LimitedRep, 1);
    lua_setfield(L, -2, "rep");
    lua_pop(L, 1);
    lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = Prepare();
    // Precompiled chunks are not script text (see Sandbox).
    if (!ready || size > 16384 || (size > 0 && data[0] == LUA_SIGNATURE[0]))
        return 0;
    GetGlobalTimer()->SetTime(0);
    g_nInstructions = 0;
    auto scene = std::make_unique<Scene>(g_pDevice);
    scene->Load("Fuzz.sss");
    scene->Update();
    TuningControl tuning;
    {
        lua_State* L = InitLuaState();
        if (!L)
            return 0;
        Sandbox(L);
        lua_Proxy* proxy = RegisterLuaProxy(L);
        if (proxy) {
            proxy->SetMainScene(scene.get());
            proxy->SetTuningControl(&tuning);
            RegisterLuabindClasses(L);
            SetLuabindGlobal(L, "UnitScene", scene.get());
            SetLuabindGlobal(L, "Ctrl", &tuning);
            proxy->AddScene("Other", scene.get());
            if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "fuzz") == 0)
                lua_pcall(L, 0, 0, 0);
            lua_settop(L, 0);
            LuaCallProxyInit(L);
            for (int frame = 1; frame <= 2; ++frame) {
                GetGlobalTimer()->SetTime(frame * 0.4);
                scene->Update();
                proxy->Render(L);
            }
            proxy->OnCameraChanged(L);
            *tuning.GetValuePtr("LuaVariables.Fuzz", 1) = 2;
            tuning.Notify("LuaVariables.Fuzz");
            proxy->AddChangedValue("LuaVariables.Fuzz");
            proxy->UpdateCtrlValues(L);
        }
        lua_close(L);
    }
    scene.reset();
    EffectManager::DestroyInstance();
    return 0;
}
