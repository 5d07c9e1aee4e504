// The scene script of scene-view.
#include "SceneScript.h"

#include <fstream>
#include <iterator>

#include <lua.hpp>

#include "Graphics/DebugInfo.h"
#include "Lua/LuaProxy.h"
#include "Lua/LuaTypeBinding.h"
#include "Lua/LuabindClasses.h"

namespace sceneview {

// Runs a Lua file against the viewer's scene. Start builds the state, gives the proxy and the
// globals the same scene and tuning object, then runs the file and Proxy:Init, so the script finds
// both from its first line. From then on BeforeScene, called ahead of each frame, empties the
// debug overlay and lets the proxy's Render fill it again.
SceneScript::SceneScript(Scene* scene) : m_pScene(scene) {}

SceneScript::~SceneScript()
{
    // Null when Start never ran or stopped before a state was made.
    if (m_pState)
        lua_close(m_pState);
}

bool SceneScript::Start(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_pState = InitLuaState();
    if (!m_pState) {
        *error = "no Lua state";
        return false;
    }
    m_pProxy = RegisterLuaProxy(m_pState);
    if (!m_pProxy) {
        *error = "no proxy";
        return false;
    }
    m_pProxy->SetMainScene(m_pScene);
    m_pProxy->SetTuningControl(&m_Tuning);
    RegisterLuabindClasses(m_pState);
    SetLuabindGlobal(m_pState, "UnitScene", m_pScene);
    SetLuabindGlobal(m_pState, "Ctrl", &m_Tuning);
    // Short-circuit: a file that does not compile is never called. Either failure leaves its
    // message on the Lua stack, so the text is fetched before the stack is emptied.
    if (luaL_loadbuffer(m_pState, text.data(), text.size(), path.c_str()) != 0 ||
        lua_pcall(m_pState, 0, 0, 0) != 0) {
        *error = LuaErrorText(m_pState);
        lua_settop(m_pState, 0);
        return false;
    }
    if (!LuaCallProxyInit(m_pState)) {
        *error = "Proxy:Init failed (see the log)";
        return false;
    }
    return true;
}

void SceneScript::BeforeScene()
{
    // Last frame's boxes and names were drawn; Render queues this frame's.
    CDebugInfo::Instance()->Clear();
    if (m_pProxy)
        m_pProxy->Render(m_pState);
}

}  // namespace sceneview
