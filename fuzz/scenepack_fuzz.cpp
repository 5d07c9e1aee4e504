// Feeds bytes to the scene-pack reader, builds and links the nodes of
// whatever was read, plays every node's animation for a few steps and
// updates the tree.
#include <cstddef>
#include <cstdint>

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
    return 0;
}
