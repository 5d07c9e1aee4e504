// Builds the nodes of a parsed pack (lights, geometry nodes, cameras, in that
// order) and links each under its parent: the first node of the pack with
// the parent's name, else a node the caller already knows by that name, else
// the root (so "Scene Root" and empty parent names end under "SceneRoot").
// While building, a geometry node takes the pack's ambient colour unless the
// environment excludes it, and every light of the same pack that excludes it
// by name. Applies the billboard name rules ("bb_" axis-locked, "bb2_"
// free). The caller owns the returned nodes. Main thread only.
#pragma once
#include <d3d9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Object.h"
#include "Scene/Scene.pb.h"

class Camera;
class Light;
class Scene;

struct ScenePackNodes {
    std::vector<std::unique_ptr<Object>> nodes;  // in link order (name order)
    std::vector<Light*> lights;                  // in pack order
    std::vector<Camera*> cameras;                // in pack order
};

using FindNodeFunction = std::function<Object*(const std::string& name)>;

// What a loading scene hooks into the build; every member may be empty.
struct ScenePackBuildHooks {
    Scene* scene = nullptr;  // meshes look their materials up here
    // Called with true before and false after each light, geometry node and
    // camera is built, with the node's name.
    std::function<void(const std::string& name, bool before)> notify;
    // Called once after each node has been built.
    std::function<void()> progress;
};

ScenePackNodes BuildScenePackNodes(const ScenePack::Scene& pack, Object* root,
                                   const FindNodeFunction& findKnown = nullptr,
                                   const ScenePackBuildHooks& hooks = {});

// The billboard rules that name prefixes carry.
void ApplyNodeNamePrefixes(Object* node);

// The pack's ambient colour as ARGB with alpha 255: a channel of 1 or more
// gives 255, of 0 or less 0, else the integer part of c x 255 + 0.5.
D3DCOLOR AmbientToArgb(const ScenePack::Color& colour);
