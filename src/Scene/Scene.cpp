#include "Scene/Scene.h"

#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/LightSystem.h"
#include "Scene/OcclusionCuller.h"
#include "Scene/Octree.h"
#include "Utils/Log.h"

bool SceneNameMatches(const std::string& pattern, const std::string& name)
{
    try {
        return std::regex_match(name, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::regex_error&) {
        LogPrint(&g_MainLog, "ERROR: invalid name pattern \"%s\"\n", pattern.c_str());
        return false;
    }
}

Scene::Scene(IDirect3DDevice9* device)
    : m_pRoot(new GeomObject("SceneRoot")), m_pDevice(device), m_pLightSystem(new LightSystem),
      m_pOcclusionCuller(new COcclusionCuller), m_pOctree(new COctreeManager)
{
}

Scene::~Scene()
{
    for (auto& [name, material] : m_Materials)
        delete material;
    if (m_bOwnsLightSystem)
        delete m_pLightSystem;
    delete m_pRoot;
    delete m_pOcclusionCuller;
    delete m_pOctree;
}

void Scene::OnEffectUpdate(Effect*) {}

void Scene::AddNamePattern(const std::string& pattern) { m_NamePatterns.push_back(pattern); }

bool Scene::MatchesNameList(const std::string& name) const
{
    for (const std::string& pattern : m_NamePatterns)
        if (SceneNameMatches(pattern, name))
            return true;
    return false;
}

Material* Scene::FindMaterial(const std::string& name) const
{
    auto it = m_Materials.find(name);
    return it == m_Materials.end() ? nullptr : it->second;
}

void Scene::SetMaterial(const std::string& name, Material* material) { m_Materials[name] = material; }
