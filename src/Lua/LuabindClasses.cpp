// Luabind registrations of the scene script. luabind's headers are heavy:
// this is the one file of the engine that includes them.
#include "Lua/LuabindClasses.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include <luabind/luabind.hpp>

#include "Engine/Object.h"
#include "Graphics/Material.h"
#include "Lua/LuaTypeBinding.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// "0x" and at least eight upper-case hexadecimal digits.
std::string AddressText(const void* p)
{
    char text[32];
    // Eight is a minimum width: 0x1A2B prints as "0x00001A2B", and longer addresses are not cut.
    std::snprintf(text, sizeof text, "0x%08" PRIXPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

// Script numbers reach float parameters through here: values beyond the
// float range clamp to it instead of an undefined conversion.
float ToFloat(double value)
{
    // Without this test NaN would turn into FLT_MAX, because fmin returns its other operand when
    // one is NaN.
    if (std::isnan(value))
        return static_cast<float>(value);
    // Examples: 1e300 becomes FLT_MAX and negative infinity becomes -FLT_MAX.
    return static_cast<float>(std::fmax(-FLT_MAX, std::fmin(FLT_MAX, value)));
}

std::string MaterialText(const Material& m)
{
    return "Material(" + m.GetName() + ", " + AddressText(&m) + ")";
}

std::string MeshText(const Mesh& m)
{
    return "Mesh(" + AddressText(&m) + ")";
}

std::string ObjectText(const Object& o)
{
    return "Object(" + o.GetName() + ", " + AddressText(&o) + ")";
}

std::string GeomObjectText(const GeomObject& o)
{
    return "GeomObject(" + o.GetName() + ", " + AddressText(&o) + ")";
}

std::string SceneText(const Scene& s)
{
    return "Scene(" + AddressText(&s) + ")";
}

// Bound as a method of Object: luabind passes the object as the first parameter. The offset and
// speed are taken as double so that the narrowing happens in ToFloat.
void StartMatrixAnimation(Object* object, unsigned startMs, unsigned endMs, double offsetMs, double speed, int loops,
                          bool recursive, bool last)
{
    object->StartMatrixAnimation(startMs, endMs, ToFloat(offsetMs), ToFloat(speed), loops, recursive, last);
}

// Nil for an index past the meshes.
Mesh* GetMesh(const GeomObject* object, unsigned index)
{
    return index < object->GetNumMeshes() ? object->GetMesh(index) : nullptr;
}

void SetVisible(GeomObject* object, bool visible, bool recursive)
{
    object->SetVisible(visible, recursive);
}

void EnableAmbient(GeomObject* object, bool enabled, bool recursive)
{
    object->EnableAmbient(enabled, recursive);
}

// Whether the state still runs: a full userdata in its registry clears the
// flag when the state closes (its finaliser), before the state is gone.
struct StateLife {
    // The state given to RegisterLuabindClasses. Listeners keep this pointer beyond the coroutine
    // that added them, so it must be the main thread.
    lua_State* mainState = nullptr;
    bool alive = true;
};
using StateLifePtr = std::shared_ptr<StateLife>;
// Just the address is used, as a registry key that no other code can hit by accident.
char g_StateLifeKey;

// Listeners may hold the same StateLife after the state is gone, so the flag is cleared first and
// then this holder's share is released. The empty pointer built in its place makes a second run do
// nothing.
int CollectStateLife(lua_State* L)
{
    auto* holder = static_cast<StateLifePtr*>(lua_touserdata(L, 1));
    if (holder && *holder) {
        (*holder)->alive = false;
        holder->~StateLifePtr();
        new (holder) StateLifePtr();
    }
    return 0;
}

// Call once per state. A second call replaces the registry entry, and collecting the earlier
// holder would then silence the listeners that share its flag.
void CreateStateLife(lua_State* L)
{
    lua_pushlightuserdata(L, &g_StateLifeKey);
    auto* holder = static_cast<StateLifePtr*>(lua_newuserdata(L, sizeof(StateLifePtr)));
    // Lua hands out raw memory, so the pointer is constructed in place, and before the metatable
    // is set, so that the finaliser cannot meet an unconstructed holder.
    new (holder) StateLifePtr(std::make_shared<StateLife>());
    (*holder)->mainState = L;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, CollectStateLife);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

StateLifePtr GetStateLife(lua_State* L)
{
    lua_pushlightuserdata(L, &g_StateLifeKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* holder = static_cast<StateLifePtr*>(lua_touserdata(L, -1));
    // Copied before the pop; null when the registry has no entry for the key.
    StateLifePtr life = holder ? *holder : StateLifePtr();
    lua_pop(L, 1);
    return life;
}

// The state a listener runs on while it is being added (the calling thread,
// which may be a coroutine); null otherwise (the main thread).
lua_State* g_pAddingState = nullptr;

// A script function listening to one tuning value.
class ScriptListener {
public:
    // Takes over a registry reference to the function and releases it on destruction. The life
    // pointer must not be null, which LuaTuningAddParameterLink checks beforehand.
    ScriptListener(StateLifePtr life, int function) : m_pLife(std::move(life)), m_nFunction(function) {}
    ~ScriptListener()
    {
        // Once the state has closed, its registry is gone and there is nothing left to release.
        if (m_pLife->alive)
            luaL_unref(m_pLife->mainState, LUA_REGISTRYINDEX, m_nFunction);
    }
    ScriptListener(const ScriptListener&) = delete;
    ScriptListener& operator=(const ScriptListener&) = delete;

    void Call(float value) const
    {
        // The tuning control may outlive the state, so a late notification ends here.
        if (!m_pLife->alive)
            return;
        lua_State* L = g_pAddingState ? g_pAddingState : m_pLife->mainState;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_nFunction);
        lua_pushnumber(L, value);
        // A script error is logged here and does not reach the code that changed the value.
        if (lua_pcall(L, 1, 0, 0) != 0)
            LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        // Restores the depth on both paths, which also drops the error message.
        lua_settop(L, top);
    }

private:
    StateLifePtr m_pLife;
    int m_nFunction;
};

void LuaTuningAddParameterLink(TuningControl* control, const std::string& name, const luabind::object& function)
{
    // The exceptions thrown here reach the script as Lua errors through luabind.
    if (luabind::type(function) != LUA_TFUNCTION)
        throw std::invalid_argument("AddParameterLink: argument 2 must be a function");
    lua_State* L = function.interpreter();
    StateLifePtr life = GetStateLife(L);
    if (!life)
        throw std::logic_error("AddParameterLink: the state has no registrations");
    function.push(L);
    // luaL_ref pops the pushed function and returns its reference. Copies of the lambda below
    // share this one listener, so the reference is released once, with the last copy.
    auto listener = std::make_shared<ScriptListener>(life, luaL_ref(L, LUA_REGISTRYINDEX));
    // Saved and put back, so that an add made from within another add's callback returns to the
    // outer state.
    lua_State* previous = g_pAddingState;
    g_pAddingState = L;
    control->AddParameterLink(name, [listener](float value) { listener->Call(value); });
    g_pAddingState = previous;
}

float TuningGet(TuningControl* control, const std::string& name, double defaultValue)
{
    return LuaTuningGet(control, name, defaultValue);
}

}  // namespace

float LuaTuningGet(TuningControl* control, const std::string& name, double defaultValue)
{
    TuningControl::CPath& path = control->GetPath();
    // Asked before GetLeaf, so the answer describes the path as it was before this call.
    const bool existed = path.FindLeaf(name) != nullptr;
    TuningControl::CLeaf* leaf = path.GetLeaf(name);
    if (!leaf || leaf->GetCount() == 0)
        return 0;
    TuningControl::CValue& value = leaf->GetValue(0);
    // The default is stored just for a name that was absent. With 0.5 stored on the first call, a
    // later call with default 0.9 still reads the stored value.
    if (!existed)
        value.value = ToFloat(defaultValue);
    value.used = true;
    return value.GetFloat();
}

void RegisterLuabindClasses(lua_State* L)
{
    using luabind::class_;
    // luabind must be opened in a state before classes are registered in it.
    luabind::open(L);
    // AddParameterLink refuses to work without this record, so it is made before scripts can reach
    // that method.
    CreateStateLife(L);
    // A module without a name puts the classes among the globals. Object stands before GeomObject
    // because luabind needs the base registered first; GeomObject then inherits GetName and
    // StartMatrixAnimation.
    luabind::module(L)[(
        class_<Material>("Material")
            .def("SetEffectNameTemplate", &Material::SetEffectNameTemplate)
            .def("__tostring", &MaterialText),
        class_<Mesh>("Mesh")
            .def("GetMaterial", &Mesh::GetMaterial)
            .def("SetEnableHardwareSkinning", &Mesh::SetEnableHardwareSkinning)
            .def("__tostring", &MeshText),
        class_<Object>("Object")
            .def("GetName", &Object::GetName)
            .def("StartMatrixAnimation", &StartMatrixAnimation)
            .def("__tostring", &ObjectText),
        class_<GeomObject, Object>("GeomObject")
            .def("GetNumMeshes", &GeomObject::GetNumMeshes)
            .def("GetMesh", &GetMesh)
            .def("SetEnableHardwareSkinning", &GeomObject::SetEnableHardwareSkinning)
            .def("SetVisible", &SetVisible)
            .def("EnableAmbient", &EnableAmbient)
            .def("__tostring", &GeomObjectText),
        class_<Scene>("Scene").def("GetGeomObject", &Scene::GetGeomObject).def("__tostring", &SceneText),
        class_<TuningControl>("TuningControl")
            .def("AddParameterLink", &LuaTuningAddParameterLink)
            .def("Get", &TuningGet))];
}

// The scene is passed as a raw pointer, so the script does not own it, and it must outlive its use
// by scripts. Null takes a separate branch, which avoids wrapping a null pointer.
void SetLuabindGlobal(lua_State* L, const char* name, Scene* scene)
{
    if (scene)
        luabind::globals(L)[name] = scene;
    else
        luabind::globals(L)[name] = luabind::object();
}

// Ownership is as for the scene: the control stays with the caller, and listeners added through
// this global are held by the control's links.
void SetLuabindGlobal(lua_State* L, const char* name, TuningControl* control)
{
    if (control)
        luabind::globals(L)[name] = control;
    else
        luabind::globals(L)[name] = luabind::object();
}
