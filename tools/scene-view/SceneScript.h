// A scene script over the viewer's scene, in a state set up as the unit
// controller sets up its own: the proxy and handle types, the scene and a set
// of tuning values, the luabind classes with "UnitScene" and "Ctrl", the
// script file, then Proxy:Init. Before each frame it clears the debug overlay
// and runs Proxy:Render, which queues the boxes and names of the nodes the
// script asked for; the caller draws the overlay. Main thread only; destroy
// it before the scene.
#pragma once
#include <string>

#include "Utils/TuningControl/TuningControl.h"

struct lua_State;
class Scene;
class lua_Proxy;

namespace sceneview {

class SceneScript {
public:
    explicit SceneScript(Scene* scene);
    ~SceneScript();
    SceneScript(const SceneScript&) = delete;
    SceneScript& operator=(const SceneScript&) = delete;

    // Runs the file and Proxy:Init; false with the reason in *error.
    bool Start(const std::string& path, std::string* error);
    void BeforeScene();

private:
    Scene* m_pScene;
    lua_State* m_pState = nullptr;
    lua_Proxy* m_pProxy = nullptr;
    TuningControl m_Tuning;
};

}  // namespace sceneview
