// Builds the nodes of a parsed pack (lights, geometry nodes, cameras, in that
// order) and links each under its parent: the first node of the pack with
// the parent's name, else a node the caller already knows by that name, else
// the root (so "Scene Root" and empty parent names end under "SceneRoot").
// Applies the billboard name rules ("bb_" axis-locked, "bb2_" free). The
// caller owns the returned nodes. Main thread only.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Object.h"
#include "Scene/Scene.pb.h"

class Camera;
class Light;

struct ScenePackNodes {
    std::vector<std::unique_ptr<Object>> nodes;  // in link order (name order)
    std::vector<Light*> lights;                  // in pack order
    std::vector<Camera*> cameras;                // in pack order
};

using FindNodeFunction = std::function<Object*(const std::string& name)>;

ScenePackNodes BuildScenePackNodes(const ScenePack::Scene& pack, Object* root,
                                   const FindNodeFunction& findKnown = nullptr);

// The billboard rules that name prefixes carry.
void ApplyNodeNamePrefixes(Object* node);
