// Mesh drawing through materials on the null backend: the effects of
// tests/fixtures/meshes (found by the pattern "Mesh.*", ambient effects by
// "Ambient.*"), a scene for the material table, and helpers that read the
// device call log per pass.
#pragma once
#include "MeshFixture.h"

#include "Effects/EffectManager.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"
#include "Utils/Timer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace mesh_test {

class MeshRenderTest : public MeshTest {
protected:
    void SetUp() override
    {
        MeshTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        EffectManager::DestroyInstance();
        storage.SetRootDirectory(TARN_TEST_FIXTURES "/meshes");
        Storage::CMainStorage::Instance()->AddStorage(&storage, true);
        Mesh::ResetDrawCallCount();
        Mesh::ResetDrawnTriangleCount();
    }
    void ReleaseTestObjects() override
    {
        MeshTest::ReleaseTestObjects();
        scene.reset();
        materials.clear();
        for (IDirect3DTexture9* t : textures)
            t->Release();
        textures.clear();
        EffectManager::DestroyInstance();
        Storage::CMainStorage::Instance()->RemoveStorage(&storage);
        rsm->SetUserValue(0);
    }

    Material* MakeMaterial(const std::string& name, std::initializer_list<int> present)
    {
        materials.push_back(std::make_unique<Material>());
        Material* m = materials.back().get();
        m->SetName(name);
        for (int i : present)
            m->SetMapPresent(i, true);
        m->SetEffectNameTemplate("Mesh.*");
        m->SetAmbientEffectNameTemplate("Ambient.*");
        return m;
    }
    IDirect3DTexture9* Texture()
    {
        textures.push_back(MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8));
        return textures.back();
    }
    // A one-quad mesh drawn with the material.
    Mesh* MeshWith(Material* material, const std::string& name = "Quad")
    {
        Mesh* mesh = Node(name, {Grid(1)})->GetMesh(0);
        mesh->SetMaterial(material);
        return mesh;
    }
    Scene& TheScene()
    {
        if (!scene)
            scene = std::make_unique<Scene>(device);
        return *scene;
    }
    // A node built from pack records with the scene's material table.
    GeomObject* SceneNode(const std::string& name, const std::vector<ScenePack::Mesh>& records)
    {
        ScenePack::GeomObject message;
        message.mutable_object()->set_name(name);
        ScenePack::MeshFrame* frame = message.add_meshframe();
        for (const auto& r : records)
            *frame->add_mesh() = r;
        nodes.push_back(new GeomObject(message, &TheScene()));
        return nodes.back();
    }
    void EnableLights(std::initializer_list<DWORD> slots)
    {
        for (DWORD s : slots) {
            D3DLIGHT9 light{};
            light.Type = D3DLIGHT_POINT;
            light.Diffuse = {1, 1, 1, 1};
            light.Range = 100;
            rsm->SetLight(s, &light);
            rsm->LightEnable(s, TRUE);
        }
    }

    // The primitive counts of the draws in a log, in order.
    static std::vector<int> PrimitiveCounts(const std::vector<std::string>& log)
    {
        std::vector<int> out;
        for (const std::string& line : Only(log, "DrawIndexedPrimitive(")) {
            int type, base, minIndex, vertices, start, count;
            std::sscanf(line.c_str(), "DrawIndexedPrimitive(%d, %d, %d, %d, %d, %d", &type, &base, &minIndex,
                        &vertices, &start, &count);
            out.push_back(count);
        }
        return out;
    }
    // The value a render state had at each draw of the log, starting from
    // the value the cache held before it.
    static std::vector<DWORD> StateAtDraws(const std::vector<std::string>& log, D3DRENDERSTATETYPE state,
                                           DWORD before)
    {
        std::vector<DWORD> out;
        DWORD value = before;
        const std::string set = "SetRenderState(" + std::to_string(state) + ", ";
        for (const std::string& line : log) {
            if (line.rfind(set, 0) == 0)
                value = static_cast<DWORD>(std::stoul(line.substr(set.size())));
            else if (line.rfind("DrawIndexedPrimitive(", 0) == 0)
                out.push_back(value);
        }
        return out;
    }

    Storage::CDiskStorage storage;
    std::unique_ptr<Scene> scene;
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<IDirect3DTexture9*> textures;
};

}  // namespace mesh_test
