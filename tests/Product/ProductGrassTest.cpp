// The product's leaves and grass set-ups on the null device over the small
// village with a few foliage objects and one grass patch: the leaves list's
// sections and their values, the leaves' fog, their far-to-near order, the
// grass fog fixed by the first grass frame, the grass quality from the
// settings and the regeneration on a generation value's change.
#include <string>
#include <vector>

#include "Nature/GrassController.h"
#include "Nature/GrassFixture.h"
#include "ProductSceneFixture.h"

namespace {

using namespace product_test;

class ProductGrassTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        memory.files["Grass_Surface01_01.jpg"] = grass_test::UniformJpeg(device, 255);
        NewHost();
    }
    // A product lives as long as its host's tuning values: every product of
    // a test gets a host of its own.
    void NewHost()
    {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        Value("Grass.Generation.Grass_Surface01.Grass_Sample01") = 1;
    }
    // Foliage at growing distances along x from the origin, and a patch with
    // a tuft for the grass.
    void AddToVillage(ScenePack::Scene& pack) override
    {
        const std::pair<const char*, float> foliage[] = {
            {"Fir01", 5}, {"Tree01_leaves01", 10}, {"Fir02", 20}, {"Bush01", 30}, {"BigFir01", 40}};
        for (const auto& [name, x] : foliage) {
            ScenePack::GeomObject* node = scenepack::AddNode(&pack, name);
            scenepack::AddKey(node->mutable_object(), 0, scenepack::Translation(x, 0, 0));
            grass_test::AddBladeMesh(node, "Stone", 3, 1, 2, 0x212);
        }
        scenepack::AddMap(scenepack::AddMaterial(&pack, "Ground"), "Light", {"a.tga"});
        scenepack::AddMap(scenepack::AddMaterial(&pack, "Tuft"), "DiffuseAlpha", {"a.tga"});
        ScenePack::GeomObject* ground = scenepack::AddNode(&pack, "Grass_Surface01");
        scenepack::AddKey(ground->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        scenepack::AddQuadMesh(ground, "Ground", 20);
        ScenePack::GeomObject* sample = scenepack::AddNode(&pack, "Grass_Sample01");
        scenepack::AddKey(sample->mutable_object(), 0, scenepack::Translation(0, 0, 0));
        grass_test::AddBladeMesh(sample, "Tuft", 2, 1, 2);
    }
    int Instances(const GrassArea* area) const { return area->GetTotalVertices() / area->GetVerticesPerInstance(); }
    std::vector<std::string> LeavesOrder() const
    {
        std::vector<std::string> names;
        LeavesManager* manager = product->GetLeavesManager();
        for (int i = 0; i < manager->GetLeavesCount(); ++i)
            names.push_back(manager->GetLeaves(i)->GetName());
        return names;
    }
    float& Value(const std::string& name) { return *host->tuning.GetValuePtr(name); }
    void Edit(const std::string& name, float value)
    {
        Value(name) = value;
        host->tuning.Notify(name);
    }
};

TEST_F(ProductGrassTest, LeavesListSectionsAndTheirValues)
{
    memory.files["Leaves.txt"] =
        "Bush01\r\n"        // before any header: the section without a name
        "[Tree]\r\n"
        "Tree01_leaves01\r\n"
        "[]\r\n"            // too short: the objects after it stay in Tree
        "Fir02\r\n"
        "[Fir\r\n"          // no closing bracket: still loses its last character
        "Fir0[1]\r\n"
        "(bad\r\n"          // no pattern: reported and skipped
        "\r\n"
        "[Tree]\r\n"        // a second section of the same name
        "Fir01\r\n";        // already taken by the first: no second leaves
    Value("Leaves..WaveDistortX.Y") = 0.7f;
    Value("Leaves.Tree.Wind.ChangeFrequency") = 0.2f;
    Value("Leaves.Tree.Wind.MaxScale") = 0.5f;
    Value("Leaves.Tree.Wind.MinScale") = 0.3f;
    Value("Leaves.Fi.WaveFrequency") = 3;
    const size_t mark = LogMark();
    Load(2);

    struct Expected {
        const char* name;
        std::vector<std::string> objects;
    };
    const Expected expected[] = {
        {"", {"Bush01"}}, {"Tree", {"Tree01_leaves01", "Fir02"}}, {"Fi", {"Fir01"}}, {"Tree", {"Fir01"}}};
    const std::vector<LeavesManager::Section>& sections = product->GetLeavesSections();
    ASSERT_EQ(sections.size(), std::size(expected));
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].name, expected[i].name) << "section " << i;
        std::vector<std::string> names;
        for (GeomObject* object : sections[i].objects)
            names.push_back(object->GetName());
        EXPECT_EQ(names, expected[i].objects) << "section " << i;
    }
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("\"(bad\" in \"Leaves.txt\""), std::string::npos) << log;
    EXPECT_NE(log.find("No object with name \"Fir01\""), std::string::npos) << "the second take of Fir01 fails";

    LeavesManager* manager = product->GetLeavesManager();
    ASSERT_EQ(manager->GetLeavesCount(), 4);
    for (const char* name : {"Bush01", "Tree01_leaves01", "Fir02", "Fir01"})
        EXPECT_EQ(scene()->GetGeomObject(name), nullptr) << name << " is drawn by the leaves only";
    EXPECT_NE(scene()->GetGeomObject("BigFir01"), nullptr) << "patterns match whole names";

    EXPECT_TRUE(host->tuning.Exists("Leaves..WaveDistortX.X")) << "two dots for the nameless section";
    EXPECT_FLOAT_EQ(manager->FindLeaves("Bush01")->GetWaveDistortX().y, 0.7f);
    Leaves* tree = manager->FindLeaves("Tree01_leaves01");
    EXPECT_FLOAT_EQ(tree->GetWindChangeFrequency(), 0.2f);
    EXPECT_FLOAT_EQ(tree->GetWindMaxScale(), 0.5f);
    EXPECT_FLOAT_EQ(tree->GetWindMinScale(), 0.3f);
    EXPECT_FLOAT_EQ(manager->FindLeaves("Fir01")->GetWaveFrequency(), 3.0f);

    // One edit reaches every object of the section, and only those.
    Edit("Leaves.Tree.WaveSpeed.Y", 0.9f);
    EXPECT_FLOAT_EQ(tree->GetWaveSpeed().y, 0.9f);
    EXPECT_FLOAT_EQ(manager->FindLeaves("Fir02")->GetWaveSpeed().y, 0.9f);
    EXPECT_FLOAT_EQ(manager->FindLeaves("Fir01")->GetWaveSpeed().y, 0.0f) << "Fir01's values are Fi's";
}

TEST_F(ProductGrassTest, LeavesFromLevelTwoWithTheSceneFog)
{
    memory.files["Leaves.txt"] = "[Tree]\nTree01_leaves01\n";
    auto fogValues = [&] {
        Value("Fog.ColorR") = 2.0f;  // clamped, not wrapped to 254
        Value("Fog.ColorG") = 0.5f;  // truncated: 127
        Value("Fog.ColorB") = -1.0f;
        Value("Fog.Mode") = 3.7f;
        Value("Fog.Density") = 0.002f;
        Value("Fog.LinearStart") = 150;
        Value("Fog.LinearEnd") = 900;
    };
    for (int quality : {0, 1, 4, 2}) {
        NewHost();
        fogValues();
        Load(quality);
        LeavesManager* manager = product->GetLeavesManager();
        if (quality < 2) {
            EXPECT_EQ(manager, nullptr) << "level " << quality;
            EXPECT_NE(scene()->GetGeomObject("Tree01_leaves01"), nullptr) << "the scene draws it";
            continue;
        }
        ASSERT_NE(manager, nullptr) << "level " << quality;
        EXPECT_EQ(manager->GetLeavesCount(), 1);
        const DXUtil::FogParams& fog = manager->GetFog();
        EXPECT_EQ(fog.color, 0xFFFF7F00u);
        EXPECT_EQ(fog.mode, D3DFOG_LINEAR);
        EXPECT_FLOAT_EQ(fog.density, 0.002f);
        EXPECT_FLOAT_EQ(fog.start, 150.0f);
        EXPECT_FLOAT_EQ(fog.end, 900.0f);
    }
    // Later edits reach the leaves (unlike the grass fog).
    Edit("Fog.Density", 0.004f);
    Edit("Fog.ColorG", 1.0f);
    EXPECT_FLOAT_EQ(product->GetLeavesManager()->GetFog().density, 0.004f);
    EXPECT_EQ(product->GetLeavesManager()->GetFog().color, 0xFFFFFF00u);

    // Without the list the manager still exists and follows the fog.
    memory.files.erase("Leaves.txt");
    NewHost();
    fogValues();
    Load(2);
    ASSERT_NE(product->GetLeavesManager(), nullptr);
    EXPECT_EQ(product->GetLeavesManager()->GetLeavesCount(), 0);
    EXPECT_FLOAT_EQ(product->GetLeavesManager()->GetFog().end, 900.0f);
}

TEST_F(ProductGrassTest, LeavesDrawFarthestFirst)
{
    memory.files["Leaves.txt"] = "[Tree]\nBush01\nFir01\nTree01_leaves01\nFir02\n";
    Load(2);
    EXPECT_EQ(LeavesOrder(), (std::vector<std::string>{"Bush01", "Fir01", "Tree01_leaves01", "Fir02"}));
    scene()->SetCurrentCamera(scene()->GetCamera("Eye"));  // at the origin
    product->RenderLeaves();
    EXPECT_EQ(LeavesOrder(), (std::vector<std::string>{"Bush01", "Fir02", "Tree01_leaves01", "Fir01"}));
}

TEST_F(ProductGrassTest, GrassFogIsFixedByTheFirstGrassFrame)
{
    Value("Fog.Mode") = 1.9f;
    Value("Fog.GrassDensity") = 0.0009f;
    Value("Fog.LinearStart") = 200;
    Value("Fog.LinearEnd") = 1800;
    Value("Fog.Color.r") = 0.5f;  // 0.5 x 255 + 0.5 = 128
    Value("Fog.Color.g") = 1.0f;
    Value("Fog.Color.b") = 2.0f;
    Load(2);
    GrassController* grass = product->GetGrassController();
    ASSERT_NE(grass, nullptr);
    EXPECT_FALSE(host->tuning.Exists("Fog.VolLinearStart")) << "made to exist by the first frame only";
    product->RenderGrass();
    auto check = [&](const char* when) {
        const GrassFogParams& fog = grass->GetFog();
        EXPECT_EQ(fog.color, 0xFF80FFFFu) << when;
        EXPECT_EQ(fog.mode, 1) << when;
        EXPECT_EQ(fog.reserved, 0) << when;
        EXPECT_FLOAT_EQ(fog.density, 0.0009f) << when;
        EXPECT_FLOAT_EQ(fog.start, 200.0f) << when;
        EXPECT_FLOAT_EQ(fog.end, 1800.0f) << when;
    };
    check("first frame");
    EXPECT_TRUE(host->tuning.Exists("Fog.VolLinearStart"));
    EXPECT_TRUE(host->tuning.Exists("Fog.VolLinearEnd"));

    // Edits after the first frame do not reach the grass, not even through
    // a product made later in the same process.
    Edit("Fog.GrassDensity", 0.5f);
    Edit("Fog.Color.r", 0.0f);
    Edit("Fog.Mode", 3);
    product->RenderGrass();
    check("later frame");
    NewHost();
    Load(2);
    grass = product->GetGrassController();
    product->RenderGrass();
    check("second product");
}

TEST_F(ProductGrassTest, MissingFogValuesGiveNoFog)
{
    Load(0);
    product->RenderGrass();
    const GrassFogParams& fog = product->GetGrassController()->GetFog();
    EXPECT_EQ(fog.mode, 0);
    EXPECT_EQ(fog.color, 0xFF000000u) << "black, alpha 1";
    EXPECT_EQ(fog.density, 0.0f);
}

TEST_F(ProductGrassTest, GrassQualityFromTheSettings)
{
    struct Case {
        Node::Value setting;
        int quality;
    };
    const Case cases[] = {{Node::Value(3), 3}, {Node::Value(2.5f), 0}, {Node::Value(std::string("4")), 0}};
    for (const Case& c : cases) {
        NewHost();
        host->settings.Get("GraphicsQuality") = c.setting;
        product = std::make_unique<TarnhollowProduct>(*host);
        product->LoadScene();
        ASSERT_NE(product->GetGrassController(), nullptr);
        EXPECT_EQ(product->GetGrassController()->GetQuality(), c.quality);
        EXPECT_EQ(product->GetGrassController()->GetAreaCount(), 1);
    }
}

TEST_F(ProductGrassTest, GenerationValuesRegenerateTheGrass)
{
    Value("Grass.Generation.Grass_Surface01.Subdivisions.WidthCells") = 4;
    Value("Grass.Generation.Grass_Surface01.Subdivisions.HeightCells") = 4;
    Value("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell") = 1;
    Value("Grass.Generation.Quality4.Grass_Surface01_01.GrassPerCell") = 2;
    Load(2);
    GrassController* grass = product->GetGrassController();
    ASSERT_EQ(grass->GetAreaCount(), 1);
    EXPECT_EQ(Instances(grass->GetArea(0)), 16);
    float value = 0;
    host->settings.Get("GraphicsQuality") = Node::Value(4);
    for (const char* name : {"Grass.WaveSpeed.X", "grass.Generation.Quality4.Grass_Surface01_01.GrassPerCell",
                             "Grass.Generatio"}) {
        product->OnValueChanged(name, value);
        EXPECT_EQ(grass->GetQuality(), 2) << name << " does not regenerate";
    }
    // The quality comes from the settings, whatever level the name holds.
    product->OnValueChanged("Grass.Generation.Quality0.Grass_Surface01_01.GrassPerCell", value);
    EXPECT_EQ(grass->GetQuality(), 4);
    ASSERT_EQ(grass->GetAreaCount(), 1);
    EXPECT_EQ(Instances(grass->GetArea(0)), 32);
}

}  // namespace
