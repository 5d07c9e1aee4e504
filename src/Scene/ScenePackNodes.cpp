// Building and linking the nodes of a pack.
#include "Scene/ScenePackNodes.h"

#include <map>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Utils/Log.h"

void ApplyNodeNamePrefixes(Object* node)
{
    const std::string& name = node->GetName();
    if (name.compare(0, 3, "bb_") == 0) {
        node->SetBillboard();
    } else if (name.compare(0, 4, "bb2_") == 0) {
        node->SetBillboard();
        node->ClearBillboardAxisLock();
    }
}

namespace {

// True when linking child under parent would close a loop.
bool IsAncestorOrSelf(const Object* child, const Object* parent)
{
    for (const Object* p = parent; p; p = p->GetParent())
        if (p == child)
            return true;
    return false;
}

}  // namespace

ScenePackNodes BuildScenePackNodes(const ScenePack::Scene& pack, Object* root, const FindNodeFunction& findKnown)
{
    ScenePackNodes out;
    std::multimap<std::string, Object*> local;
    std::vector<std::unique_ptr<Object>> built;
    for (const ScenePack::Light& message : pack.light()) {
        auto light = std::make_unique<Light>(message);
        out.lights.push_back(light.get());
        local.emplace(light->GetName(), light.get());
        built.push_back(std::move(light));
    }
    for (const ScenePack::GeomObject& message : pack.geomobject()) {
        auto node = std::make_unique<GeomObject>(message);
        local.emplace(node->GetName(), node.get());
        built.push_back(std::move(node));
    }
    for (const ScenePack::Camera& message : pack.camera()) {
        auto camera = std::make_unique<Camera>(message);
        out.cameras.push_back(camera.get());
        local.emplace(camera->GetName(), camera.get());
        built.push_back(std::move(camera));
    }

    for (auto& [name, node] : local) {
        Object* parent = nullptr;
        auto it = local.find(node->GetParentName());
        if (it != local.end())
            parent = it->second;
        else if (findKnown)
            parent = findKnown(node->GetParentName());
        if (!parent)
            parent = root;
        if (IsAncestorOrSelf(node, parent)) {
            LogPrint(&g_MainLog, "Warning: object %s cannot hang under %s (a loop), linked to %s\n",
                     node->GetName().c_str(), node->GetParentName().c_str(), root->GetName().c_str());
            parent = root;
        }
        parent->AddChild(node);
        ApplyNodeNamePrefixes(node);
    }
    // Hand the nodes over in link order.
    std::map<Object*, std::unique_ptr<Object>*> owners;
    for (auto& p : built)
        owners.emplace(p.get(), &p);
    for (auto& [name, node] : local)
        out.nodes.push_back(std::move(*owners[node]));
    return out;
}
