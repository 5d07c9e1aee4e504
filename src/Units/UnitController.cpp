// The unit controller: its Lua state, start-up order, per-frame step and
// shut-down; unit script error reports and script files run from storage.
#include "Units/UnitController.h"

#include "Lua/LuaProxy.h"
#include "Lua/LuaTypeBinding.h"
#include "Lua/LuabindClasses.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "Units/Unit.h"
#include "Units/UnitManager.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <climits>
#include <cstring>

// For a message like [string "x"]:12: bad the result is 12, and a:3:b:7:c gives 7. Returns -1 when
// no colon-enclosed number is found, the message has a line break, or the number exceeds INT_MAX.
long long UnitController::FindErrorLine(const std::string& message)
{
    // What ".*:(\d+):.*" matched against the whole message gives, found by a
    // plain scan: '.' crosses no line break, and the greedy head takes the
    // rightmost ":digits:".
    if (message.find_first_of("\r\n") != std::string::npos)
        return -1;
    // Walks from the last colon to the left. The test for end > 0 keeps end - 1 from wrapping
    // round at the start of the string.
    for (size_t end = message.rfind(':'); end != std::string::npos && end > 0; end = message.rfind(':', end - 1)) {
        size_t start = end;
        while (start > 0 && message[start - 1] >= '0' && message[start - 1] <= '9')
            --start;
        if (start == end || start == 0 || message[start - 1] != ':')
            continue;
        long long value = 0;
        for (size_t i = start; i < end; ++i) {
            value = value * 10 + (message[i] - '0');
            // Checked after each digit, so even a very long run of digits cannot overflow value.
            if (value > INT_MAX)
                return -1;
        }
        return value;
    }
    return -1;
}

void UnitController::ReportLuaError(const std::string& scriptName, const std::string& scriptText,
                                    const std::string& message)
{
    LogPrint(&g_MainLog, "[%s] %s\n", scriptName.c_str(), message.c_str());
    const long long line = FindErrorLine(message);
    if (line < 0)
        return;
    const size_t colon = message.rfind(':');
    // What follows the last colon is repeated beside the marked line, so :12: bad shows as <<<---
    // bad there.
    const std::string tail = colon == std::string::npos ? message : message.substr(colon + 1);
    // Start offsets of the lines, split at "\r\n".
    std::vector<size_t> starts{0};
    // Stops once line + 3 starts are known: the last quoted line is line + 2, and its end comes
    // from the start after it. The rest of a long script is not split.
    for (size_t at = scriptText.find("\r\n"); at != std::string::npos && starts.size() <= static_cast<size_t>(line) + 2;
         at = scriptText.find("\r\n", at + 2))
        starts.push_back(at + 2);
    for (long long i = line - 2; i <= line + 2; ++i) {
        if (i < 1)
            continue;
        std::string text;
        const size_t index = static_cast<size_t>(i - 1);
        if (index < starts.size()) {
            const size_t begin = starts[index];
            // The next line's start minus 2 leaves out the line break. The last known line has no
            // successor, so its end is searched for directly.
            const size_t end = index + 1 < starts.size() ? starts[index + 1] - 2 : scriptText.find("\r\n", begin);
            text = scriptText.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            // The stored text ends in a zero byte.
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
        }
        const std::string marker = i == line ? " <<<---" + tail : std::string();
        LogPrint(&g_MainLog, "%u: %s%s\n", static_cast<unsigned>(i), text.c_str(), marker.c_str());
    }
}

// Runs a script from storage in the given state. On success the chunk's return values stay on the
// stack, on failure the error message does, so callers that care about the stack must restore it
// themselves.
bool UnitController::RunLuaFiles(lua_State* L, const char* fileName, std::vector<char>* text)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file) {
        LogPrint(&g_MainLog, "Error at UnitController::RunLuaFiles failed to open file '%s'\n", fileName);
        return false;
    }
    // One byte more than the file holds, because luaL_loadstring expects zero-terminated text. An
    // empty file gives a buffer of one byte, skips the read and runs as an empty chunk.
    std::vector<char> buffer(static_cast<size_t>(file->GetSize()) + 1, '\0');
    if (buffer.size() > 1)
        file->Read(buffer.data(), static_cast<uint32_t>(buffer.size() - 1));
    storage->CloseFile(file);
    // Handed over before the script is run, so the caller has the text even when loading or
    // running fails. It includes the final zero byte, which ScriptText removes.
    if (text)
        *text = buffer;
    // The call is made only after a successful load; a failure of either leaves one message on the
    // stack for LuaErrorText.
    if (luaL_loadstring(L, buffer.data()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        ReportLuaError(fileName, std::string(buffer.data(), buffer.size() - 1), LuaErrorText(L));
        return false;
    }
    return true;
}

namespace {

// Takes a global's handle away from the collector: its metatable goes and,
// when it is a handle of T, its object is handed to the caller, who deletes
// it once the state is closed.
template <class T>
T* DetachGlobalHandle(lua_State* L, const char* global)
{
    LuaRawGetGlobal(L, global);
    T* object = nullptr;
    if (lua_isuserdata(L, -1)) {
        // Clearing the handle's pointer means that script references to the same userdata no
        // longer lead to the object, which now belongs to the caller.
        if (typename LuaTypeBinding<T>::Handle* handle = LuaTypeBinding<T>::ToHandle(L, -1)) {
            object = handle->object;
            handle->object = nullptr;
        }
        // Done for other kinds of userdata as well; in that case the function still returns null.
        lua_pushnil(L);
        lua_setmetatable(L, -2);
    }
    lua_pop(L, 1);
    return object;
}

// Logs the last argument. A value that is neither a string nor a number has no text and gives an
// empty log line.
int ToLog(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    LogPrint(&g_MainLog, "%s\n", text ? text : "");
    lua_pop(L, 1);
    return 0;
}

// Has no effect and returns no values, so scripts can call _DebugBreak freely.
int DebugBreakHere(lua_State*)
{
    return 0;
}

// A failure shows up in the log but is not passed on: the calling script continues and gets no
// return values either way. What the chunk left on the stack is discarded by Lua because 0 results
// are declared.
int DofileFromStorage(lua_State* L)
{
    const char* name = lua_tostring(L, -1);
    if (name)
        UnitController::RunLuaFiles(L, name, nullptr);
    return 0;
}

}  // namespace

std::string UnitController::ScriptText() const
{
    return m_ScriptText.empty() ? std::string() : std::string(m_ScriptText.data(), m_ScriptText.size() - 1);
}

// Called before Init, this just stores the scene, and Init then keeps it instead of falling back
// to the main scene. With a state present, the UnitScene global is replaced at once.
void UnitController::SetUnitScene(Scene* scene)
{
    m_pUnitScene = scene;
    if (m_pLua)
        SetLuabindGlobal(m_pLua, "UnitScene", scene);
}

bool UnitController::InitFromSurfaceObject(Scene* scene, TuningControl* control, GeomObject* surfaceObject,
                                           const std::string& scriptName)
{
    // Must be set before Init, whose InitRegularNet step prefers this object to the one named by
    // the script. An object called Plane01 gives the surface file Plane01.bin.
    m_pSurfaceObject = surfaceObject;
    return Init(scene, control, scriptName, FormatString("%s.bin", surfaceObject ? surfaceObject->GetName().c_str() : ""));
}

// Builds the state in a fixed order, each step relying on the ones before it, and stops at the
// first failure that is checked. m_bInitialised is set at the very end, so after a failed start
// Update and OnTuningValueChanged do nothing, while the destructor still closes the state.
bool UnitController::Init(Scene* scene, TuningControl* control, const std::string& scriptName,
                          const std::string& surfaceFile)
{
    m_pScene = scene;
    if (!m_pUnitScene)
        m_pUnitScene = scene;
    m_ScriptName = scriptName;
    m_SurfaceFile = surfaceFile;
    m_bInitialised = false;
    m_pLua = InitLuaState();
    if (!m_pLua)
        return false;
    m_pProxy = RegisterLuaProxy(m_pLua);
    if (!m_pProxy)
        return false;
    m_pProxy->SetMainScene(scene);
    m_pProxy->SetTuningControl(control);
    RegisterLuabindClasses(m_pLua);
    SetLuabindGlobal(m_pLua, "UnitScene", m_pUnitScene);
    SetLuabindGlobal(m_pLua, "Ctrl", control);
    for (const NamedScene& named : m_NamedScenes)
        m_pProxy->AddScene(named.name, named.scene);
    // The Manager global and the functions registered next must exist before the start-up scripts
    // run, since those scripts may use them.
    if (!CreateUnitManager())
        return false;
    RegisterFunctions();
    if (!RunStartupScripts())
        return false;
    if (!LuaCallProxyInit(m_pLua))
        return false;
    // Placed after the scripts, because they set the globals that describe the surface, and before
    // Manager.Init, which can then count on the surface step having been made. The result is not
    // checked: Init goes on without a surface.
    if (m_bInitSurface)
        InitRegularNet();
    if (!RunManagerInit())
        return false;
    m_bInitialised = true;
    return true;
}

// Creates the manager by calling its class from Lua and stores the handle as the global Manager.
// Lua owns the object from then on; m_pManager is a borrowed pointer until DeleteUnitManager
// detaches it.
bool UnitController::CreateUnitManager()
{
    LuaTypeBinding<CUnit>::Register(m_pLua);
    LuaTypeBinding<UnitManager>::Register(m_pLua);
    LuaRawGetGlobal(m_pLua, UnitManager::kLuaTypeName);
    if (lua_pcall(m_pLua, 0, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(m_pLua));
        lua_pop(m_pLua, 1);
        return false;
    }
    auto* handle = LuaTypeBinding<UnitManager>::ToHandle(m_pLua, -1);
    if (!handle || !handle->object) {
        lua_pop(m_pLua, 1);
        return false;
    }
    m_pManager = handle->object;
    // Takes the handle off the stack, so the success path leaves the stack as it was; the failure
    // paths pop it themselves.
    LuaRawSetGlobal(m_pLua, "Manager");
    m_pManager->SetScene(m_pUnitScene);
    m_pManager->SetWalkSurface(&m_Surface);
    return true;
}

void UnitController::RegisterFunctions()
{
    lua_register(m_pLua, "_ToLog", ToLog);
    lua_register(m_pLua, "_DebugBreak", DebugBreakHere);
    lua_register(m_pLua, "dofileFromStorage", DofileFromStorage);
}

// UnitUtil.lua goes first so that the unit script can use what it defines; if it fails, the unit
// script is not run. Just the unit script's text is kept, for quoting in later error reports.
bool UnitController::RunStartupScripts()
{
    const int top = lua_gettop(m_pLua);
    const bool ok = RunLuaFiles(m_pLua, "UnitUtil.lua", nullptr) && RunLuaFiles(m_pLua, m_ScriptName.c_str(), &m_ScriptText);
    lua_settop(m_pLua, top);
    return ok;
}

// Starts Manager.Init as a coroutine, so the script may yield in the middle. A yield counts as
// success here, because resume then reports true.
bool UnitController::RunManagerInit()
{
    lua_State* L = m_pLua;
    const int base = lua_gettop(L);
    std::string error;
    if (!LuaGetGlobalProtected(L, "coroutine", "create", &error) ||
        !LuaGetGlobalProtected(L, "Manager", "Init", &error)) {
        LogPrint(&g_MainLog, "LUA: %s\n", error.c_str());
        lua_settop(L, base);
        return false;
    }
    // The stack holds coroutine.create with Manager.Init above it, so this is create(Init) with
    // one result, the thread.
    if (lua_pcall(L, 1, 1, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_settop(L, base);
        return false;
    }
    // The global keeps the coroutine from being collected after this method returns and makes it
    // reachable for later resumes.
    LuaRawSetGlobal(L, "Manager_Coroutine");
    const int top = lua_gettop(L);
    if (!LuaGetGlobalProtected(L, "coroutine", "resume", &error)) {
        LogPrint(&g_MainLog, "LUA: %s\n", error.c_str());
        return false;
    }
    LuaRawGetGlobal(L, "Manager_Coroutine");
    LuaRawGetGlobal(L, "Manager");
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
        LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        lua_settop(L, base);
        return false;
    }
    // coroutine.resume does not raise an error from inside the coroutine but returns false and a
    // message, so the pcall above succeeds even then. The number of values above top tells this
    // pair from other results.
    if (lua_gettop(L) - top == 2 && lua_isboolean(L, -2) && !lua_toboolean(L, -2)) {
        LogPrint(&g_MainLog, "Error in UnitManager:Init()\n");
        ReportLuaError(m_ScriptName, ScriptText(), LuaErrorText(L, -1));
        lua_settop(L, base);
        return false;
    }
    lua_settop(L, base);
    return true;
}

// Gets the walk surface from a file or generates it from an object. An object given from outside
// wins and its name is published as UnitSurface; otherwise the script's UnitSurface names the
// object to look up in the main scene.
bool UnitController::InitRegularNet()
{
    lua_State* L = m_pLua;
    const int top = lua_gettop(L);
    GeomObject* object = m_pSurfaceObject;
    if (object) {
        lua_pushstring(L, object->GetName().c_str());
        LuaRawSetGlobal(L, "UnitSurface");
    } else {
        LuaRawGetGlobal(L, "UnitSurface");
        if (lua_type(L, -1) == LUA_TSTRING && m_pScene)
            object = m_pScene->GetGeomObject(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    if (object)
        object->SetVisible(false);
    // The global has to be the boolean true; a number or string does not count. If loading fails,
    // the surface is generated instead.
    LuaRawGetGlobal(L, "LoadSurface");
    const bool load = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (load && m_Surface.Load(m_SurfaceFile.c_str(), object, 0, 0)) {
        lua_settop(L, top);
        return true;
    }
    int widthCells = 0, heightCells = 0;
    LuaRawGetGlobal(L, "WidthCells");
    // lua_type is stricter than lua_isnumber: a numeric string such as "20" is ignored and the
    // count stays 0.
    if (lua_type(L, -1) == LUA_TNUMBER)
        widthCells = TruncateToInt(lua_tonumber(L, -1));
    LuaRawGetGlobal(L, "HeightCells");
    if (lua_type(L, -1) == LUA_TNUMBER)
        heightCells = TruncateToInt(lua_tonumber(L, -1));
    lua_settop(L, top);
    // Checked this late because a surface loaded from file can do without an object; generating
    // one cannot.
    if (!object) {
        LogPrint(&g_MainLog, "Error while initializing units. \"UnitSurface\" was not set.\n");
        LogPrint(&g_MainLog, "\tSet value like UnitSurface = \"Plane01\";.\n");
        return false;
    }
    // If either count is missing, both are worked out from the object's world bounds. An object of
    // 50 by 30 with CellSize 4 gives 12.5 and 7.5, cut to 12 by 7 cells. A CellSize of 0 or less
    // leaves the counts as the script set them.
    if (heightCells < 1 || widthCells < 1) {
        float cellSize = 10.0f;
        LuaRawGetGlobal(L, "CellSize");
        if (lua_type(L, -1) == LUA_TNUMBER)
            cellSize = static_cast<float>(lua_tonumber(L, -1));
        lua_settop(L, top);
        D3DXVECTOR3 hi, lo;
        object->GetWorldBoundsMax(&hi, false);
        object->GetWorldBoundsMin(&lo, false);
        if (cellSize > 0) {
            widthCells = TruncateToInt((hi.x - lo.x) * (1 / cellSize));
            heightCells = TruncateToInt((hi.y - lo.y) * (1 / cellSize));
        }
    }
    LogPrint(&g_MainLog, "Generating surface %s at UnitController::InitRegularNet.\n", m_SurfaceFile.c_str());
    return m_Surface.Generate(object, widthCells, heightCells);
}

// Steps the manager first and then lets the proxy render, so what the proxy draws follows this
// frame's unit update.
void UnitController::Update()
{
    if (!m_bInitialised)
        return;
    lua_State* L = m_pLua;
    const int top = lua_gettop(L);
    m_pManager->Update(L);
    // A leak in the manager's update is reported but not repaired; the stack keeps its new size.
    if (lua_gettop(L) != top) {
        LogPrint(&g_MainLog, "ERROR: Function UnitManager:Update stack size error. \n");
        LogPrint(&g_MainLog, "       Stack size before %d after %d\n", top, lua_gettop(L));
    }
    if (m_pManager->GetOutputDebugInfo())
        m_pManager->DebugRenderPaths();
    m_pProxy->Render(L);
}

// Needs just the state and the proxy, so it already works while Init is still running scripts.
void UnitController::OnCameraChanged()
{
    if (m_pLua && m_pProxy)
        m_pProxy->OnCameraChanged(m_pLua);
}

// The name is recorded first, since the update that follows is what passes the changed values to
// the state.
void UnitController::OnTuningValueChanged(const std::string& name)
{
    if (!m_bInitialised)
        return;
    m_pProxy->AddChangedValue(name);
    m_pProxy->UpdateCtrlValues(m_pLua);
}

// Runs the script's UnitManager.Destroy as a coroutine with Manager as its argument, then detaches
// the manager from Lua. It must run while the state is open. The early returns leave the handle
// attached, so the state still owns the manager.
void UnitController::DeleteUnitManager()
{
    lua_State* L = m_pLua;
    const int top = lua_gettop(L);
    std::string error;
    if (LuaGetGlobalProtected(L, "UnitManager", "Destroy", &error)) {
        // Destroy is optional: when it is not a function, the script part is skipped and the
        // manager is detached straight away.
        if (lua_isfunction(L, -1)) {
            if (!LuaGetGlobalProtected(L, "coroutine", "create", &error)) {
                LogPrint(&g_MainLog, "[lua] Manager_Coroutine_Destroy = coroutine.create(UnitManager::Destroy): %s\n",
                         error.c_str());
                lua_settop(L, top);
                return;
            }
            // Destroy was pushed before coroutine.create, so create is moved below it to form the
            // call create(Destroy).
            lua_insert(L, -2);
            if (lua_pcall(L, 1, 1, 0) != 0) {
                LogPrint(&g_MainLog, "[lua] Manager_Coroutine_Destroy = coroutine.create(UnitManager::Destroy): %s\n",
                         LuaErrorText(L));
                lua_settop(L, top);
                return;
            }
            LuaRawSetGlobal(L, "Manager_Coroutine_Destroy");
            const int before = lua_gettop(L);
            if (LuaGetGlobalProtected(L, "coroutine", "resume", &error)) {
                LuaRawGetGlobal(L, "Manager_Coroutine_Destroy");
                LuaRawGetGlobal(L, "Manager");
                if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
                    LogPrint(&g_MainLog, "[lua] coroutine.resume(Manager_Coroutine_Destroy, Manager): %s\n",
                             LuaErrorText(L));
                    lua_settop(L, top);
                    return;
                }
                // As in RunManagerInit, an error inside the coroutine arrives as false and a
                // message. It is logged and shut-down continues to the detaching step.
                if (lua_gettop(L) - before == 2 && lua_isboolean(L, -2) && !lua_toboolean(L, -2)) {
                    LogPrint(&g_MainLog, "Error in UnitManager:Destroy()\n");
                    ReportLuaError(m_ScriptName, ScriptText(), LuaErrorText(L, -1));
                }
            }
        }
        lua_settop(L, top);
    }
    // The manager outlives the state: its handle loses its collector.
    m_pDetachedManager = DetachGlobalHandle<UnitManager>(L, "Manager");
    LuaCheckStackSize(L, "UnitController::DeleteUnitManager", top);
}

// Takes over the proxy in the same way as the manager, so that closing the state does not delete
// it and the destructor can do so afterwards.
void UnitController::DeleteLuaProxy()
{
    lua_State* L = m_pLua;
    const int top = lua_gettop(L);
    m_pDetachedProxy = DetachGlobalHandle<lua_Proxy>(L, "Proxy");
    LuaCheckStackSize(L, "UnitController::DeleteLuaProxy", top);
}

UnitController::~UnitController()
{
    if (m_pLua) {
        // After a start that failed part-way nothing is detached, and lua_close disposes of
        // whatever the state owns.
        if (m_bInitialised) {
            DeleteUnitManager();
            DeleteLuaProxy();
        }
        // Closing the state destroys the units, which leave the manager's
        // list; the manager and the proxy go after them, without the state.
        lua_close(m_pLua);
        m_pLua = nullptr;
        if (m_pDetachedManager) {
            // The state is gone by now, so the manager has to drop its link to it before its own
            // destructor runs.
            m_pDetachedManager->ForgetLuaState();
            delete m_pDetachedManager;
        }
        // Harmless when no proxy was detached, as deleting a null pointer does nothing.
        delete m_pDetachedProxy;
    }
    LogPrint(&g_MainLog, "Unit controller deleted.\n");
}
