// Scene tests: a null-backend device with the render-state manager, a fresh
// main storage with a memory storage in front of the resources (packs are
// built with the pack writer and stored there by name), and one scene that
// goes before the device does.
#pragma once
#include "Graphics/GraphicsFixture.h"

#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "Effects/EffectManager.h"
#include "Scene/Scene.h"
#include "ScenePackWriter.h"
#include "Storage/MemoryStorage.h"
#include "Utils/Timer.h"

namespace scene_fixture {

// Files held in memory under exact names; counts the opens of each name.
class MemoryStorage : public Storage::CMemoryStorage {
public:
    Storage::IStorageFile* OpenFile(const char* name) override
    {
        Storage::IStorageFile* file = CMemoryStorage::OpenFile(name);
        if (file)
            ++opens[name];
        return file;
    }

    std::map<std::string, int> opens;
};

// Log text without the time stamp that begins each line.
inline std::string Unstamped(const std::string& text)
{
    static const std::regex stamp("(^|\n)[0-9:]+ - ");
    return std::regex_replace(text, stamp, "$1");
}

class SceneTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        Storage::CMainStorage::SetInstance(new Storage::CMainStorage());
        Storage::CMainStorage::Instance()->AddStorage(&memory, true);
        scene = std::make_unique<Scene>(device);
    }
    void ReleaseTestObjects() override
    {
        scene.reset();
        EffectManager::DestroyInstance();
        if (Storage::CMainStorage* main = Storage::CMainStorage::PeekInstance())
            main->RemoveStorage(&memory);
        Storage::CMainStorage::SetInstance(nullptr);
    }

    // Stores the pack (with identity keys for nodes without any) by name.
    void Store(const std::string& name, ScenePack::Scene pack)
    {
        scenepack::Finish(&pack);
        memory.files[name] = pack.SerializeAsString();
    }
    void LoadPack(const std::string& name, ScenePack::Scene pack)
    {
        Store(name, std::move(pack));
        scene->Load(name);
    }

    static ScenePack::GeomObject* QuadNode(ScenePack::Scene* pack, const std::string& name, float x, float y,
                                           float z, float size = 1, const std::string& parent = "Scene Root")
    {
        ScenePack::GeomObject* node = scenepack::AddNode(pack, name, parent);
        scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(x, y, z));
        scenepack::AddQuadMesh(node, "Stone", size);
        return node;
    }
    // A camera at (x, y, z) looking down the world's -Z axis.
    static ScenePack::Camera* DownCamera(ScenePack::Scene* pack, const std::string& name, float x, float y, float z)
    {
        ScenePack::Camera* camera =
            scenepack::AddCamera(pack, name, scenepack::PerspectiveFov(1.0f, 1.0f, 1.0f, 100.0f));
        scenepack::AddKey(camera->mutable_object(), 0, scenepack::Translation(x, y, z));
        return camera;
    }
    static ScenePack::Light* PointLight(ScenePack::Scene* pack, const std::string& name, float x = 0, float y = 0,
                                        float z = 5)
    {
        ScenePack::Light* light = scenepack::AddLight(pack, name, ScenePack::Light::POINT);
        light->set_range(1000);
        light->set_attenconst(1);
        scenepack::AddKey(light->mutable_object(), 0, scenepack::Translation(x, y, z));
        return light;
    }

    MemoryStorage memory;
    std::unique_ptr<Scene> scene;
};

}  // namespace scene_fixture
