// The product's lake on the null device over the small village: what the
// water takes from the scene and its two lists at each water mode, what
// leaves the main pass, and where the water's passes run in the frame.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <d3d9_test.h>

#include "Nature/Water.h"
#include "ProductSceneFixture.h"

namespace {

using namespace product_test;

class ProductWaterTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        memory.files["UnderwaterObjects.txt"] = "Stone010\r\nFir.*\r\n";
        // A bad line is skipped; a second match adds the object again.
        memory.files["AbovewaterObjects.txt"] = "Fir.*\n[bad\nStone010\nFir01\n";
        memory.files["Bump.dds"] = TinyTga();
        AddLakeObjects(true);
    }

    // The lake, objects near and far from the lists' patterns, and objects
    // made for the mirror image only.
    void AddLakeObjects(bool withSurface)
    {
        ScenePack::Scene pack;
        ASSERT_TRUE(pack.ParseFromString(memory.files["Tarnhollow.SSS"]));
        ScenePack::Material* shiny = scenepack::AddMaterial(&pack, "Shiny");
        scenepack::AddMap(shiny, "Diffuse", {"a.tga"});
        scenepack::AddMap(shiny, "Environment", {"a.tga"});  // needs a plain copy in the water's passes
        if (withSurface)
            QuadNode(&pack, "Water01", 0, 0, 0, 50);
        QuadNode(&pack, "Stone010", 0, 0, -1)->mutable_meshframe(0)->mutable_mesh(0)->set_materialname("Shiny");
        for (const char* name : {"Stone0100", "Fir01", "Fir", "BigFir01", "Fir_mirror", "Shed_mirror"})
            QuadNode(&pack, name, 0, 0, 2);
        DownCamera(&pack, "Eye_mirror", 0, 0, 10);
        Store("Tarnhollow.SSS", pack);
    }

    void LoadAtMode(int mode)
    {
        // Pixel shaders 1.4 give no water; 2.0 gives mode 1 up to level 2
        // and mode 2 above.
        host->caps.PixelShaderVersion = mode == 0 ? D3DPS_VERSION(1, 4) : D3DPS_VERSION(2, 0);
        Load(mode == 2 ? 4 : 2);
        ASSERT_EQ(product->GetWaterMode(), mode);
    }

    static std::vector<std::string> RecordNames(const std::vector<WaterObjectMaterials>& records)
    {
        std::vector<std::string> names;
        for (const WaterObjectMaterials& record : records)
            names.push_back(record.object->GetName());
        return names;
    }
    static std::vector<std::string> Names(const std::vector<GeomObject*>& objects)
    {
        std::vector<std::string> names;
        for (GeomObject* object : objects)
            names.push_back(object->GetName());
        return names;
    }
    static long TimesIn(GeomObject* object, RenderQueue& queue)
    {
        return std::count(object->GetQueues().begin(), object->GetQueues().end(), &queue);
    }
    bool Registered(const std::string& name) { return scene()->GetRegistry().count(name) != 0; }
    // A node by name, found in the tree: taken-out nodes stay there.
    GeomObject* InTree(const std::string& name)
    {
        std::vector<Object*> open{scene()->GetRoot()};
        while (!open.empty()) {
            Object* object = open.back();
            open.pop_back();
            if (object->GetName() == name && object->GetType() == 0)
                return static_cast<GeomObject*>(object);
            for (Object* child : object->GetChildren())
                open.push_back(child);
        }
        return nullptr;
    }
};

TEST_F(ProductWaterTest, ModeZeroLeavesTheSceneAlone)
{
    LoadAtMode(0);
    ASSERT_NE(product->GetWater(), nullptr) << "a water exists in every mode";
    for (const char* file : {"Bump.dds", "UnderwaterObjects.txt", "AbovewaterObjects.txt"})
        EXPECT_EQ(memory.opens.count(file), 0u) << file;
    for (const char* name : {"Water01", "Fir_mirror", "Shed_mirror", "Eye_mirror"})
        EXPECT_TRUE(Registered(name)) << name;
    EXPECT_EQ(TimesIn(scene()->GetGeomObject("Water01"), scene()->GetRenderQueue()), 1)
        << "the plain surface is drawn with the scene";
    EXPECT_EQ(product->GetWater()->GetWaterObject(), nullptr);
    EXPECT_TRUE(product->GetWater()->GetUnderwaterRecords().empty());
}

TEST_F(ProductWaterTest, ModesOneAndTwoBuildTheLakeFromTheLists)
{
    for (int mode : {1, 2}) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        memory.opens.clear();
        const size_t mark = LogMark();
        LoadAtMode(mode);
        Water* water = product->GetWater();
        ASSERT_NE(water, nullptr);
        SCOPED_TRACE("mode " + std::to_string(mode));
        EXPECT_EQ(water->GetQuality(), mode);
        EXPECT_NE(product->GetWaterBumpTexture(), nullptr);

        // The surface: drawn by the water alone.
        GeomObject* surface = water->GetWaterObject();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->GetName(), "Water01");
        EXPECT_FALSE(Registered("Water01"));
        EXPECT_EQ(TimesIn(surface, scene()->GetRenderQueue()), 0);
        EXPECT_FLOAT_EQ(water->GetWaterPlane().c, 1.0f) << "the plane comes from the surface";
        CWaterfallPond& pond = water->GetPond();
        EXPECT_EQ(pond.GetEffectFileName(), "Japanesewater.fx");
        EXPECT_TRUE(pond.IsSpecularLightSourceOn());

        // Underwater: file order, whole names, registry order within a line.
        const std::vector<std::string> under = {"Stone010", "Fir", "Fir01", "Fir_mirror"};
        EXPECT_EQ(RecordNames(water->GetUnderwaterRecords()), under);
        EXPECT_EQ(Names(pond.GetDepthObjects()), under);

        // Above water: every match joins the reflection queue, twice when
        // matched twice; only objects with plain copies keep a record; no
        // reflection depth by default.
        RenderQueue& reflected = water->GetReflectionQueue();
        const std::map<std::string, long> times = {{"Fir", 1},      {"Fir01", 2},     {"Fir_mirror", 1},
                                                   {"Stone010", 1}, {"Stone0100", 0}, {"BigFir01", 0},
                                                   {"Shed_mirror", 0}};
        for (const auto& [name, expected] : times) {
            GeomObject* object = InTree(name);
            ASSERT_NE(object, nullptr) << name;
            EXPECT_EQ(TimesIn(object, reflected), expected) << name;
        }
        EXPECT_EQ(RecordNames(water->GetReflectionRecords()), std::vector<std::string>{"Stone010"});
        EXPECT_TRUE(pond.GetReflectionDepthObjects().empty());
        EXPECT_NE(LogSince(mark).find("\"[bad\" in \"AbovewaterObjects.txt\""), std::string::npos);

        // Mirror-only objects of any kind leave the registry; geometry also
        // leaves the main pass, and is drawn only when a list reflects it.
        for (const char* name : {"Fir_mirror", "Shed_mirror", "Eye_mirror"})
            EXPECT_FALSE(Registered(name)) << name;
        for (const char* name : {"Fir_mirror", "Shed_mirror"})
            EXPECT_EQ(TimesIn(InTree(name), scene()->GetRenderQueue()), 0) << name;
        EXPECT_TRUE(Registered("Fir01")) << "reflected objects stay in the scene";
        EXPECT_EQ(TimesIn(scene()->GetGeomObject("Fir01"), scene()->GetRenderQueue()), 1);
    }
}

TEST_F(ProductWaterTest, TheSwitchesOfTheWaterDecideWhatTheListsFill)
{
    LoadAtMode(0);  // every object still in the scene
    struct Case {
        bool refraction, reflectionDepth;
        size_t underwater, reflectionDepthObjects;
        int underwaterOpens;
    };
    const Case cases[] = {
        {true, false, 4, 0, 1},
        {false, false, 0, 0, 0},
        {true, true, 4, 5, 1},
    };
    for (const Case& c : cases) {
        memory.opens.clear();
        Water water;
        water.SetQuality(1);
        water.SetObjects(scene()->GetGeomObject("Water01"), scene()->GetGeomObject("Water01"));
        water.SetUseRefraction(c.refraction);
        water.SetUseReflectionDepth(c.reflectionDepth);
        water.Init(host->tuning);
        ASSERT_EQ(water.GetQuality(), 1);
        AddWaterObjectsFromLists(water, scene());
        SCOPED_TRACE(testing::Message() << "refraction " << c.refraction << " depth " << c.reflectionDepth);
        EXPECT_EQ(memory.opens["UnderwaterObjects.txt"], c.underwaterOpens);
        EXPECT_EQ(water.GetUnderwaterRecords().size(), c.underwater);
        EXPECT_EQ(water.GetPond().GetReflectionDepthObjects().size(), c.reflectionDepthObjects);
        EXPECT_EQ(water.GetReflectionQueue().GetParts().size(), 5u);
    }
    // A water that fell back to the simple water reads no list.
    memory.opens.clear();
    Water simple;
    simple.SetQuality(0);
    simple.Init(host->tuning);
    AddWaterObjectsFromLists(simple, scene());
    EXPECT_TRUE(memory.opens.empty());
}

TEST_F(ProductWaterTest, WithoutASurfaceTheLakeIsSimpleAndNothingLeavesTheScene)
{
    StoreVillage();
    AddLakeObjects(false);  // the same village, without "Water01"
    memory.files.erase("Bump.dds");
    LoadAtMode(1);
    Water* water = product->GetWater();
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->GetQuality(), 0) << "no surface, no shader water";
    EXPECT_EQ(product->GetWaterBumpTexture(), nullptr) << "a missing bump map is no failure";
    for (const char* file : {"UnderwaterObjects.txt", "AbovewaterObjects.txt"})
        EXPECT_EQ(memory.opens.count(file), 0u) << file;
    for (const char* name : {"Fir_mirror", "Shed_mirror", "Eye_mirror"})
        EXPECT_TRUE(Registered(name)) << name;
}

TEST_F(ProductWaterTest, TheFrameDrawsTheWaterTexturesBeforeTheSceneAndTheSurfaceAfter)
{
    LoadAtMode(1);
    std::map<int, std::vector<std::string>> markersAt, callsAt;
    int current = 0;
    d3d9_test::RecordPerfMarkers(true);
    StartLog();
    const auto collect = [&] {
        for (const std::string& m : d3d9_test::PerfMarkers()) {
            if (m != "End" && m.find("water") != std::string::npos)  // the other features' markers aside
                markersAt[current].push_back(m);
        }
        d3d9_test::RecordPerfMarkers(false);
        d3d9_test::RecordPerfMarkers(true);
        callsAt[current] = TakeLog();
    };
    product->SetStepObserver([&](int step) {
        collect();
        current = step;
    });
    product->RenderScene();
    collect();
    d3d9_test::RecordPerfMarkers(false);
    d3d9_test::EnableCallLog(device, false);

    EXPECT_EQ(markersAt[13], (std::vector<std::string>{"Begin(Render_water_reflection_texture)",
                                                       "Begin(Render_water_refraction_texture)"}));
    EXPECT_NE(std::find(markersAt[15].begin(), markersAt[15].end(), "Begin(Render_water)"), markersAt[15].end());
    for (int step = 1; step <= 23; ++step) {
        if (step == 13 || step == 15)
            continue;
        EXPECT_TRUE(markersAt[step].empty()) << "step " << step;
    }
    // The sky's projection (depth at the far end) is set once by the sky
    // step and once more inside the reflection.
    const auto skyProjections = [&](int step) {
        size_t n = 0;
        for (const std::string& call : Only(callsAt[step], "SetTransform(3,"))
            n += call.find("0,0,0.999,0}") != std::string::npos;
        return n;
    };
    EXPECT_EQ(skyProjections(10), 1u);
    EXPECT_EQ(skyProjections(13), 1u) << "the sky is drawn into the reflection";
    // The surface is fogged with the scene's fog colour.
    const D3DCOLOR fog = product->GetSceneFog().color;
    const D3DXVECTOR4& pondFog = product->GetWater()->GetPond().GetFogColor();
    EXPECT_NEAR(pondFog.x, static_cast<float>((fog >> 16) & 0xFF) / 255.0f, 1e-6f);
    EXPECT_NEAR(pondFog.y, static_cast<float>((fog >> 8) & 0xFF) / 255.0f, 1e-6f);
    EXPECT_NEAR(pondFog.z, static_cast<float>(fog & 0xFF) / 255.0f, 1e-6f);
}

TEST_F(ProductWaterTest, ReleasingTheSceneFreesTheWaterAndItsBumpMap)
{
    LoadAtMode(2);
    ASSERT_NE(product->GetWater(), nullptr);
    product->ReleaseSceneResources();
    EXPECT_EQ(product->GetWater(), nullptr);
    EXPECT_EQ(product->GetWaterBumpTexture(), nullptr);
}

}  // namespace
