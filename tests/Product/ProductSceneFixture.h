// The product's scene tests: a small village pack with every name the
// set-ups look up, and the product loaded from it over a recording host.
#pragma once
#include "Scene/SceneFixture.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "ProductFixture.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "TarnhollowProduct.h"
#include "Utils/Settings.h"

namespace product_test {

using scene_fixture::SceneTest;

class ProductTest : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        TarnhollowProduct::ResetProcessState();
        host = std::make_unique<FakeHost>(device);
        std::srand(7);
        StoreVillage();
        StoreSky();
    }
    void StoreSky()
    {
        ScenePack::Scene sky;
        scenepack::AddImage(&sky, "sky.tga", TinyTga());
        scenepack::AddMap(scenepack::AddMaterial(&sky, "Sky"), "Diffuse", {"sky.tga"});
        scenepack::AddQuadMesh(scenepack::AddNode(&sky, skyName), "Sky", 100);
        Store("Skybox2048.sss", sky);
    }
    void ReleaseTestObjects() override
    {
        product.reset();
        host.reset();
        SceneTest::ReleaseTestObjects();
    }

    // A small village: every name the set-ups look up, a few of each kind.
    void StoreVillage()
    {
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "a.tga", TinyTga());
        for (const char* material : {"Stone", "Smoke", "Halo", "Snow1", "Snow2"}) {
            // The snow backdrops scroll an alpha map of their own.
            ScenePack::Material* m = scenepack::AddMaterial(&pack, material);
            scenepack::AddMap(m, std::string(material).rfind("Snow", 0) == 0 ? "Alpha" : "Diffuse", {"a.tga"});
        }
        auto quad = [&](const std::string& name, float x, const char* material = "Stone") {
            ScenePack::GeomObject* node = scenepack::AddNode(&pack, name);
            scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(x, 0, 0));
            scenepack::AddQuadMesh(node, material, 1);
        };
        for (const char* name : {"Boat01", "Boat02", "Boat", "Boat1a", "Landscape02", "Panorama2", "Panorama01",
                                 "Rope01", "Rope02", "Landscape_shadow01", "Shadow_Box01", "Shadow_box02",
                                 "Dog_barbeque", "Pier_waterclip01"})
            quad(name, 0);
        // A shadow receiver with more maps than the projection keeps.
        ScenePack::Material* receiver = scenepack::AddMaterial(&pack, "Receiver");
        for (const char* map : {"Diffuse", "Light", "Bump", "Environment"})
            scenepack::AddMap(receiver, map, {"a.tga"});
        quad("Bench01", 0, "Receiver");
        // Not darkening volumes: a lower-case first letter, no digits.
        for (const char* name : {"shadow_Box03", "Shadow_Box"})
            quad(name, 0);
        DownCamera(&pack, "Cam_shadow01", 0, 0, 100);
        // Reflecting materials by name prefix, and lamp glasses.
        for (const char* material : {"Window", "WindowSilver", "Gol", "Gold_trim", "Silver", "Lamp_glass 01",
                                     "Lamp_glass 02"})
        {
            ScenePack::Material* m = scenepack::AddMaterial(&pack, material);
            scenepack::AddMap(m, "Diffuse", {"a.tga"});
            if (std::string(material) == "Silver")
                scenepack::AddMap(m, "Bump", {"a.tga"});  // the bumped variant
        }
        quad("Pane01", 0, "WindowSilver");
        ScenePack::GeomObject* lampA = scenepack::AddNode(&pack, "LampGlassA");
        scenepack::AddQuadMesh(lampA, "Lamp_glass 01", 1);
        scenepack::AddQuadMesh(lampA, "Lamp_glass 02", 1);
        *lampA->mutable_meshframe(0)->add_mesh() = lampA->meshframe(1).mesh(0);  // two meshes, one frame
        lampA->mutable_meshframe()->RemoveLast();
        quad("LampGlassB", 0, "Lamp_glass 01");
        // Lamps, a star and a fence for the glow; the bat template; the steam's source.
        for (const char* name : {"House_Lamp01", "House_Lamp02", "Star01", "Fence01", "Bird01"})
            quad(name, 0);
        scenepack::AddNode(&pack, "Smoke_Dummy01");
        quad("SnowBack01", 0, "Snow1");
        quad("SnowBack02", 0, "Snow2");
        for (const char* name : {"bb_Smoke2_1", "bb_Smoke1_1", "bb_Smoke"})
            quad(name, 0, "Smoke");
        quad("bb_Halo01", 10, "Halo");
        quad("bb_Halo02", 17.5f, "Halo");
        quad("bb_Halo03", 25, "Halo");
        ScenePack::Light* sun = PointLight(&pack, "Sun");
        scenepack::SetColor(sun->mutable_diffuse(), 0.5f, 0.4f, 0.3f, 1);
        scenepack::SetColor(sun->mutable_specular(), 0.9f, 0.9f, 0.9f, 1);
        DownCamera(&pack, "MainCamera01", 0, 0, 0);
        DownCamera(&pack, "Eye", 0, 0, 0);
        // Groups 1, 2 and 4: group 3 is missing, so 4 is never read.
        for (const char* group : {"01", "02", "04"}) {
            DownCamera(&pack, std::string("Camera_d") + group + "_01", 0, 50, 10);
            scenepack::AddNode(&pack, std::string("Camera_dummy") + group + "_01");
        }
        DownCamera(&pack, "Camera_d02_02", 0, 60, 10);  // no target: ends group 2's pairs
        DownCamera(&pack, "Camera_d02_03", 0, 70, 10);
        scenepack::AddNode(&pack, "Camera_dummy02_03");
        DownCamera(&pack, "Camera_t02_10_01", 0, 80, 10);
        ScenePack::GeomObject* dogAnchor = scenepack::AddNode(&pack, "Dummy_Dog_barbeque01");
        scenepack::AddKey(dogAnchor->mutable_object(), 0, scenepack::Translation(30, 40, 5));
        ScenePack::GeomObject* root = scenepack::AddNode(&pack, "Dog_barbeque_root");
        scenepack::AddKey(root->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        scenepack::AddKey(root->mutable_object(), 8000, scenepack::Translation(1, 0, 0));
        AddToVillage(pack);
        Store("Tarnhollow.SSS", pack);
    }
    // What a group of tests adds to the small village.
    virtual void AddToVillage(ScenePack::Scene&) {}

    void Load(int quality, int showPeople = 1)
    {
        host->settings.Get("GraphicsQuality") = Node::Value(quality);
        host->settings.Get("ShowPeople") = Node::Value(showPeople);
        host->settings.Get("CameraRockingPercentage") = Node::Value(rocking);
        product = std::make_unique<TarnhollowProduct>(*host);
        product->LoadScene();
        scene()->GetRoot()->Update();
    }
    Scene* scene() { return host->scene; }

    std::unique_ptr<FakeHost> host;
    std::unique_ptr<TarnhollowProduct> product;
    std::string skyName = "Skybox01";
    int rocking = 100;
};

}  // namespace product_test
