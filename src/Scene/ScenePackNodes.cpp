// Building and linking the nodes of a pack.
#include "Scene/ScenePackNodes.h"

#include <map>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"

// Builds a pack's objects and hangs them in the scene tree. The nodes are first built and
// collected by name; a second pass then finds each parent, links the node and applies its name
// prefix, so a parent may come later in the pack than its child. Raw pointers serve the lookup
// while unique pointers keep the ownership until they are moved into the result.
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

DWORD AmbientChannel(float c)
{
    if (c >= 1.0f)
        return 255;
    if (!(c > 0.0f))  // not a number counts as dark
        return 0;
    return static_cast<DWORD>(c * 255.0f + 0.5f);
}

// True when linking child under parent would close a loop.
bool IsAncestorOrSelf(const Object* child, const Object* parent)
{
    // The walk begins at parent itself, so a node that names itself as its parent counts as a loop
    // too.
    for (const Object* p = parent; p; p = p->GetParent())
        if (p == child)
            return true;
    return false;
}

}  // namespace

D3DCOLOR AmbientToArgb(const ScenePack::Color& colour)
{
    return D3DCOLOR_ARGB(255, AmbientChannel(colour.r()), AmbientChannel(colour.g()), AmbientChannel(colour.b()));
}

ScenePackNodes BuildScenePackNodes(const ScenePack::Scene& pack, Object* root, const FindNodeFunction& findKnown,
                                   const ScenePackBuildHooks& hooks)
{
    auto notify = [&](const std::string& name, bool before) {
        if (hooks.notify)
            hooks.notify(name, before);
    };
    auto progress = [&] {
        if (hooks.progress)
            hooks.progress();
    };
    const bool hasEnvironment = pack.has_environment();
    std::unique_ptr<SceneEnvironment> environment;
    if (hasEnvironment)
        environment = std::make_unique<SceneEnvironment>(pack.environment());
    const bool giveAmbient = environment && environment->HasAmbient();
    const D3DCOLOR ambient = giveAmbient ? AmbientToArgb(pack.environment().ambient()) : 0;

    ScenePackNodes out;
    // A multimap, so nodes that share a name are all kept and linked; a plain map would refuse the
    // later ones, and they would miss the linking pass.
    std::multimap<std::string, Object*> local;
    std::vector<std::unique_ptr<Object>> built;
    for (const ScenePack::Light& message : pack.light()) {
        notify(message.object().name(), true);
        auto light = std::make_unique<Light>(message);
        out.lights.push_back(light.get());
        local.emplace(light->GetName(), light.get());
        built.push_back(std::move(light));
        notify(message.object().name(), false);
        progress();
    }
    // Geometry comes after the lights because the exclusion loop below goes through out.lights,
    // which has to be complete by then.
    for (const ScenePack::GeomObject& message : pack.geomobject()) {
        notify(message.object().name(), true);
        auto node = std::make_unique<GeomObject>(message, hooks.scene);
        notify(message.object().name(), false);
        // giveAmbient has to be tested first: it is false when the pack has no environment, and
        // the pointer is null then.
        if (giveAmbient && !environment->IsAmbientExcluded(node->GetName()))
            node->SetAmbientColor(ambient);
        // Only this pack's lights: those of packs loaded earlier are not asked.
        for (Light* light : out.lights)
            if (light->IsExcluded(node->GetName()))
                node->AddExcludedLight(light);
        local.emplace(node->GetName(), node.get());
        built.push_back(std::move(node));
        progress();
    }
    for (const ScenePack::Camera& message : pack.camera()) {
        notify(message.object().name(), true);
        auto camera = std::make_unique<Camera>(message);
        out.cameras.push_back(camera.get());
        local.emplace(camera->GetName(), camera.get());
        built.push_back(std::move(camera));
        notify(message.object().name(), false);
        progress();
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
        // Checks against the links made so far. If A names B and B names A, A goes under B first,
        // then B finds itself above A and goes to the root.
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
    // Nothing is added to built from here on, so pointers to its elements hold while each owner is
    // moved out in the order of local.
    for (auto& p : built)
        owners.emplace(p.get(), &p);
    for (auto& [name, node] : local)
        out.nodes.push_back(std::move(*owners[node]));
    return out;
}
