// The engine classes the scene script reaches directly: Material, Mesh,
// Object, GeomObject (an Object), Scene and TuningControl, registered with
// luabind. Luabind only holds pointers: nothing a script does through these
// classes deletes an engine object. Registration must run on the state's
// main thread, once per state. Main thread only.
//
// A tuning listener added by a script (Ctrl:AddParameterLink) lives as long
// as the tuning values, which may outlive the state: it calls nothing once
// the state has begun to close.
#pragma once
#include <string>

struct lua_State;
class Scene;
class TuningControl;

void RegisterLuabindClasses(lua_State* L);
// Sets a global to the scene (nil for null), as a luabind Scene.
void SetLuabindGlobal(lua_State* L, const char* name, Scene* scene);
// Sets a global to the tuning values (nil for null), as a luabind TuningControl.
void SetLuabindGlobal(lua_State* L, const char* name, TuningControl* control);

// The members behind "Ctrl:Get" and "Ctrl:AddParameterLink".
float LuaTuningGet(TuningControl* control, const std::string& name, double defaultValue);
