// Fuzz target for the argument handling of the unit scripts' methods: a unit
// controller is started over a small scene (three units, one of them deleted
// again, a custom path, a walk surface loaded from a file), then the input is
// decoded into calls of "Unit" and "UnitManager" methods on handles of every
// kind, with argument stacks of nil, booleans, numbers (NaN and infinities
// among them), numeric and other strings, tables, functions, threads and
// userdata of every script type, and into frames of the controller. Each call
// runs in a protected call; the controller is destroyed at the end of the
// input, so that the manager's and units' shut-down runs on what the calls
// left behind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <lua.hpp>

#include "Engine/Object.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/MemoryStorage.h"
#include "Units/RegularNet.h"
#include "Units/Unit.h"
#include "Units/UnitController.h"
#include "Units/UnitManager.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr int kMaxOperations = 96;

// The library's vector type is all the methods need of "UnitUtil.lua".
const char* const kLibrary = "Vector = {} Vector.__index = Vector\n";

const char* const kScript = R"(
UnitSurface = "Ground"
LoadSurface = true
function Proxy:Init() end
function Proxy:Render() end
function UnitManager:Init()
    self:AddCustomPathPoint(0, 0, 0)
    self:AddCustomPathPoint(4, 0, 0)
    self:AddCustomPathPoint(4, 4, 0)
    self:BuildCustomPath("Track", "Points")
    self:AddUnit("Dummy_A", "A", "_A", "Idle")
    self:AddUnit("Dummy_B", "B", "_B", "Idle")
    self:AddUnit("Dummy_C", "C", "_C", "Idle")
    self:DeleteUnit("_C")
end
function Unit:Idle() while true do coroutine.yield() end end
function UnitManager:Destroy() end
)";

// Handles and other values the arguments pick from, made once the state runs.
const char* const kValues = R"(
Fuzz_Post = Proxy:GetScene():GetObject("Post")
Fuzz_Empty = lua_Object()
Fuzz_Geom = Proxy:GetScene():GetGeomObject("A")
Fuzz_Scene = Proxy:GetScene()
Fuzz_Thread = coroutine.create(function() end)
)";

const char* const kNames[] = {"Track", "_A", "_B", "_C", "Ground", "Automatic", "Manual", "Idle", "Dummy_A",
                              "A", "Points", "Polyline", "FilletRect", "PointsSurface", "", "Walk", "Nope"};
const char* const kNumericTexts[] = {"12.5", "0x10", " 3 ", "1e400", "-0", "nan", "1e-45"};
const char* const kReceivers[] = {"_A", "_B", "_C", "Manager", "Fuzz_Post"};

Storage::CMemoryStorage g_Storage;

// A 6 x 6 net with two holes, saved as the surface file the script loads.
bool Prepare()
{
    g_MainLog.SetLineLimit(1000);  // the log keeps its text in memory
    EnableDebugTimer();
    RegularNet net;
    net.Resize(-5, -5, 10, 10, 6, 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (!((i == 2 && j == 3) || (i == 4 && j == 1)))
                net.AddNode(i, j, static_cast<float>(i + j) * 0.1f);
    net.LinkNodes();
    net.BuildNodeList();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("unit_script_args-" + std::to_string(getpid()) + ".bin");
    if (!net.Save(file.string().c_str(), MeshHash()))
        return false;
    std::ifstream in(file, std::ios::binary);
    g_Storage.files["UnitSurface.bin"] = std::string(std::istreambuf_iterator<char>(in), {});
    in.close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    g_Storage.files["UnitUtil.lua"] = kLibrary;
    g_Storage.files["Units.lua"] = kScript;
    Storage::CMainStorage::Instance()->AddStorage(&g_Storage, true);
    return true;
}

template <class T>
std::vector<const char*> MethodNames()
{
    std::vector<const char*> names;
    for (const auto* e = T::kLuaMethods; e->name; ++e)
        names.push_back(e->name);
    return names;
}

// The scripts may call no file, process or module functions.
void Sandbox(lua_State* L)
{
    for (const char* name : {"os", "io", "debug", "package", "require", "dofile", "loadfile", "module", "load",
                             "loadstring", "print", "dofileFromStorage"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
    bool AtEnd() const { return m_nAt >= m_nSize; }
    uint8_t Byte() { return m_nAt < m_nSize ? m_pData[m_nAt++] : 0; }
    double Double()
    {
        uint8_t bytes[8] = {};
        for (uint8_t& b : bytes)
            b = Byte();
        double d;
        std::memcpy(&d, bytes, sizeof d);
        return d;
    }
    std::string Text()
    {
        const size_t length = Byte() % 33;
        std::string s;
        for (size_t i = 0; i < length && !AtEnd(); ++i)
            s += static_cast<char>(Byte());
        return s;
    }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
};

void PushGlobal(lua_State* L, const char* name) { lua_getglobal(L, name); }

void PushArgument(lua_State* L, Reader& in)
{
    switch (in.Byte() % 25) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, true); break;
    case 2: lua_pushboolean(L, false); break;
    case 3: lua_pushnumber(L, in.Double()); break;
    case 4: lua_pushnumber(L, static_cast<int>(in.Byte()) - 128); break;
    case 5: lua_pushnumber(L, std::numeric_limits<double>::quiet_NaN()); break;
    case 6: lua_pushnumber(L, HUGE_VAL); break;
    case 7: lua_pushnumber(L, -HUGE_VAL); break;
    case 8: lua_pushstring(L, kNumericTexts[in.Byte() % std::size(kNumericTexts)]); break;
    case 9: {
        const std::string s = in.Text();
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 10: lua_pushstring(L, kNames[in.Byte() % std::size(kNames)]); break;
    case 11: lua_newtable(L); break;
    case 12:  // a Vector as the methods return them
        lua_newtable(L);
        for (int i = 1; i <= 3; ++i) {
            lua_pushnumber(L, static_cast<int>(in.Byte()) - 128);
            lua_rawseti(L, -2, i);
        }
        PushGlobal(L, "Vector");
        lua_setmetatable(L, -2);
        break;
    case 13: PushGlobal(L, "_A"); break;
    case 14: PushGlobal(L, "_B"); break;
    case 15: PushGlobal(L, "_C"); break;  // deleted by the manager
    case 16: PushGlobal(L, "Manager"); break;
    case 17: PushGlobal(L, "Fuzz_Post"); break;
    case 18: PushGlobal(L, "Fuzz_Empty"); break;
    case 19: PushGlobal(L, "Fuzz_Geom"); break;
    case 20: PushGlobal(L, "Fuzz_Scene"); break;
    case 21: PushGlobal(L, "Proxy"); break;
    case 22: PushGlobal(L, "Fuzz_Thread"); break;
    case 23: lua_getglobal(L, "Unit"); lua_getfield(L, -1, "Idle"); lua_remove(L, -2); break;
    default: lua_pushlightuserdata(L, &g_Storage); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = Prepare();
    static const std::vector<const char*> unitMethods = MethodNames<CUnit>();
    static const std::vector<const char*> managerMethods = MethodNames<UnitManager>();
    if (!ready || size > kMaxInput)
        return 0;
    GetGlobalTimer()->SetTime(0);
    GetGlobalTimer()->SetSpeed(1.0f / 30);
    UnitManager::ResetAddUnitCounter();
    auto scene = std::make_unique<Scene>(nullptr);
    for (const char* name : {"A", "B", "C"}) {
        Object* dummy = new Object(std::string("Dummy_") + name);
        scene->AddObject(dummy);
        GeomObject* mesh = new GeomObject(name);
        dummy->AddChild(mesh);
        scene->AddObject(mesh);
    }
    scene->AddObject(new GeomObject("Ground"));
    Object* post = new Object("Post");
    post->SetLocalPosition(3, 1, 0);
    post->GetWorldMatrix() = post->GetLocalMatrix();
    scene->AddObject(post);
    {
        auto controller = std::make_unique<UnitController>();
        if (!controller->Init(scene.get(), nullptr, "Units.lua", "UnitSurface.bin"))
            return 0;
        lua_State* L = controller->GetLuaState();
        if (luaL_dostring(L, kValues) != 0)
            return 0;
        Sandbox(L);
        Reader in(data, size);
        for (int n = 0; n < kMaxOperations && !in.AtEnd(); ++n) {
            const uint8_t op = in.Byte();
            if (op == 0xFF) {
                GetGlobalTimer()->Update();
                controller->Update();
                continue;
            }
            const int base = lua_gettop(L);
            const bool manager = (op / std::size(kReceivers)) % 2 != 0;
            const std::vector<const char*>& methods = manager ? managerMethods : unitMethods;
            const char* method = methods[in.Byte() % methods.size()];
            // The method as the script finds it on the receiver; a receiver of
            // another type answers with its own lookup or an error.
            PushGlobal(L, kReceivers[op % std::size(kReceivers)]);
            lua_getglobal(L, manager ? "UnitManager" : "Unit");
            lua_getfield(L, -1, method);
            lua_remove(L, -2);
            lua_insert(L, -2);
            const int arguments = in.Byte() % 8;
            for (int i = 0; i < arguments; ++i)
                PushArgument(L, in);
            lua_pcall(L, 1 + arguments, LUA_MULTRET, 0);
            lua_settop(L, base);
        }
    }
    scene.reset();
    return 0;
}
