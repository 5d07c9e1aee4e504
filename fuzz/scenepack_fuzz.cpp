// Feeds bytes to the scene-pack reader, builds and links the nodes of
// whatever was read, plays every node's animation for a few steps and
// updates the tree; then files the cameras into a camera director by their
// names (which come from the pack) and lets it fly for a while.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Scene/Camera.h"
#include "Scene/CameraDirector.h"
#include "Scene/GeomObject.h"
#include "Scene/ScenePackNodes.h"
#include "Scene/ScenePackReader.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The main log keeps its text in memory; bound it over millions of runs.
    static const bool limited = (g_MainLog.SetLineLimit(1000), true);
    (void)limited;
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0);
    ScenePackMemorySource source(data, size);
    ScenePack::Scene pack;
    ParseScenePack(&source, &pack);
    CountScenePackItems(pack);

    GeomObject root("SceneRoot");
    ScenePackNodes nodes = BuildScenePackNodes(pack, &root);
    for (auto& node : nodes.nodes) {
        const uint32_t end = node->GetAnimationEnd();
        node->StartMatrixAnimation(node->GetAnimationStart(), end, 0, 1, (end & 1) ? -1 : 2, false, end & 2);
    }
    for (int step = 1; step <= 8; ++step) {
        GetGlobalTimer()->SetTime(step * 0.37f);
        root.Update();
    }

    // Pair cameras find their look-at dummies by the same two numbers.
    std::srand(static_cast<unsigned>(size));
    CameraDirector director;
    for (Camera* camera : nodes.cameras) {
        Object* dummy = nullptr;
        const std::string& name = camera->GetName();
        if (name.rfind("Camera_d", 0) == 0)
            for (auto& node : nodes.nodes)
                if (node->GetName() == "Camera_dummy" + name.substr(8))
                    dummy = node.get();
        if (name.rfind("Camera_d", 0) != 0 || dummy)
            director.AddCamera(camera, dummy);
    }
    if (!nodes.cameras.empty())
        director.SetMainCamera(nodes.cameras.back());
    director.AddCameraLink(1, 4);
    director.UseDistanceInterpolation();
    director.Start();
    for (int step = 0; step < 200; ++step) {
        director.Update(0.25f);
        (void)director.GetBrightness();
    }
    return 0;
}
