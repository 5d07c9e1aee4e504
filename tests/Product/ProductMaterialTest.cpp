// The product's reflecting materials on the null device over the small
// village: grouping by name prefix, the strength keys, the fixed-function
// factor, and the lamp glasses drawn by the product alone.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Graphics/Material.h"
#include "ProductSceneFixture.h"
#include "Scene/Mesh.h"

namespace {

using namespace product_test;

std::vector<std::string> MaterialNames(const std::set<Material*>& materials)
{
    std::vector<std::string> names;
    for (Material* m : materials)
        names.push_back(m->GetName());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProductMaterials, StrengthBecomesFourEqualBytes)
{
    struct Case {
        float value;
        DWORD expected;
    };
    const Case cases[] = {{0.5f, 0x80808080}, {1.0f, 0xFFFFFFFF}, {2.0f, 0xFFFFFFFF},
                          {0.0f, 0},          {-1.0f, 0},         {0.1f, 0x1A1A1A1A}};
    for (const Case& c : cases)
        EXPECT_EQ(TextureFactorFromStrength(c.value), c.expected) << c.value;
}

TEST_F(ProductTest, ReflectingMaterialsGroupByPrefix)
{
    Load(2);
    const auto& groups = product->GetEnvSpecMaterialGroups();
    std::vector<std::string> keys;
    for (const auto& g : groups)
        keys.push_back(g.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Gold", "Silver", "Window"})) << "\"Gol\" is no group; no Paint";
    EXPECT_EQ(MaterialNames(groups.at("Window")), (std::vector<std::string>{"Window", "WindowSilver"}));
    EXPECT_EQ(MaterialNames(groups.at("Silver")), (std::vector<std::string>{"Silver"}));
    EXPECT_EQ(MaterialNames(groups.at("Gold")), (std::vector<std::string>{"Gold_trim"}));
    for (const char* group : {"Gold", "Silver", "Window"})
        for (const char* value : {".EnvironmentFactor", ".SpecularFactor"})
            EXPECT_TRUE(host->tuning.Exists(std::string("EnvSpecMaterials.") + group + value)) << group << value;
    EXPECT_FALSE(host->tuning.Exists("EnvSpecMaterials.Paint.EnvironmentFactor"));
    Material* window = scene()->FindMaterial("Window");
    EXPECT_TRUE(window->IsMapPresent(MapEnvironment));
    EXPECT_TRUE(window->IsMapPresent(MapSpecular));
    EXPECT_FALSE(scene()->FindMaterial("Gol")->IsMapPresent(MapEnvironment));

    // The lowest level adds no maps and links no strengths.
    product.reset();
    host = std::make_unique<FakeHost>(device);
    Load(0);
    EXPECT_FALSE(scene()->FindMaterial("Window")->IsMapPresent(MapEnvironment));
    EXPECT_FALSE(host->tuning.Exists("EnvSpecMaterials.Window.EnvironmentFactor"));
}


}  // namespace
