// The product's reflecting materials on the null device over the small
// village: grouping by name prefix, the strength keys, the fixed-function
// factor, and the lamp glasses drawn by the product alone.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Effects/EffectManager.h"
#include "Engine/Effect.h"
#include "Graphics/Material.h"
#include "ProductSceneFixture.h"
#include "Scene/Mesh.h"
#include "Storage/Storage.h"

namespace {

using namespace product_test;

std::vector<std::string> MaterialNames(const std::set<Material*>& materials)
{
    std::vector<std::string> names;
    for (Material* m : materials)
        names.push_back(m->GetName());
    // The set is ordered by pointer, so its order can differ from run to run; sorting lets the
    // tests compare against fixed lists, which must therefore be written in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

// One strength becomes the same byte in all four channels, limited to 0..1 and rounded: 0.5 x 255
// = 127.5 gives 128 (0x80), and 0.1 x 255 = 25.5 gives 26 (0x1A). Truncation would give 0x7F and
// 0x19 instead.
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
    // "WindowSilver" contains two group names but belongs to Window alone, because only the start
    // of a name counts.
    EXPECT_EQ(MaterialNames(groups.at("Window")), (std::vector<std::string>{"Window", "WindowSilver"}));
    EXPECT_EQ(MaterialNames(groups.at("Silver")), (std::vector<std::string>{"Silver"}));
    EXPECT_EQ(MaterialNames(groups.at("Gold")), (std::vector<std::string>{"Gold_trim"}));
    // The test has written none of these names, so they can exist only because loading at level 2
    // linked them.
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
    // Assigning the new host destroys the old one with its tuning values, so the product using
    // them has to go first. The fresh host also holds no keys from the level 2 load, which the
    // last check depends on.
    host = std::make_unique<FakeHost>(device);
    Load(0);
    EXPECT_FALSE(scene()->FindMaterial("Window")->IsMapPresent(MapEnvironment));
    EXPECT_FALSE(host->tuning.Exists("EnvSpecMaterials.Window.EnvironmentFactor"));
}


// The shipped effect files, so that the materials find what they select.
class ProductEffectsTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // The manager is dropped before the storage changes, so that the one the tests use is made
        // with the shipped effect files in place.
        EffectManager::DestroyInstance();
        effects.SetRootDirectory(TARN_RESOURCE_DIR "/effects");
        Storage::CMainStorage::Instance()->AddStorage(&effects, true);
    }
    // Undoes the set-up from the users down: first the base's objects, then the effect manager,
    // and last the storage that the effects were read from.
    void ReleaseTestObjects() override
    {
        ProductTest::ReleaseTestObjects();
        EffectManager::DestroyInstance();
        Storage::CMainStorage::Instance()->RemoveStorage(&effects);
    }
    // Replaces host and product together, so values set for one level cannot leak into the next.
    // Material and technique pointers from before the call belong to the old scene and must be
    // fetched again. A value that loading itself has to see cannot be set through this helper,
    // since the host is created and loaded in one go.
    void Reload(int quality)
    {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        Load(quality);
    }
    // Gives null both for an unknown material and for one without a technique, so callers assert
    // on the result before looking up variables.
    Technique* TechniqueOf(const char* material)
    {
        Material* m = scene()->FindMaterial(material);
        return m ? m->GetTechnique() : nullptr;
    }
    // A missing material or technique becomes the text "(none)", which fails the comparison with a
    // readable message instead of stopping the run on a null pointer.
    std::string EffectOf(const char* material)
    {
        Material* m = scene()->FindMaterial(material);
        if (!m || !m->GetTechnique())
            return "(none)";
        return m->GetEffect().GetName();
    }

    // The main storage is given only this member's address, so it must be removed there before the
    // fixture is destroyed.
    Storage::CDiskStorage effects;
};

// "Silver" carries a bump map, "Window" none: every level finds an effect,
// the bump variant only where bumped reflections are drawn.
TEST_F(ProductEffectsTest, EveryLevelFindsTheReflectingEffects)
{
    struct Case {
        int quality;
        const char* window;
        const char* silver;
    };
    // Level 0 adds no reflection maps, so both materials stay plain. Between levels 2 and 3 only
    // "Silver" changes, as it alone of the two has a bump map.
    const Case cases[] = {
        {0, "Basic.Diffuse", "Basic.Diffuse"},
        {1, "Basic.DiffuseEnvironmentGloss", "Basic.DiffuseEnvironmentGloss"},
        {2, "Basic.DiffuseEnvironmentGloss", "Basic.DiffuseEnvironmentGloss"},
        {3, "Basic.DiffuseEnvironmentGloss", "Basic.DiffuseBumpEnvironmentGloss"},
        {4, "Basic.DiffuseEnvironmentGloss", "Basic.DiffuseBumpEnvironmentGloss"},
    };
    for (const Case& c : cases) {
        Reload(c.quality);
        EXPECT_EQ(EffectOf("Window"), c.window) << "level " << c.quality;
        EXPECT_EQ(EffectOf("Silver"), c.silver) << "level " << c.quality;
        EXPECT_EQ(EffectOf("Lamp_glass 01"), "Glass2.0") << "level " << c.quality;
    }
    // Bumped reflections switched off by value: the plain variant.
    product.reset();
    host = std::make_unique<FakeHost>(device);
    *host->tuning.GetValuePtr("DisableEnvBump") = 1;
    // The switch is written before loading, so no notification is needed. Level 4 is used because
    // "Silver" would otherwise get the bump variant there, as the table above shows.
    Load(4);
    EXPECT_EQ(EffectOf("Silver"), "Basic.DiffuseEnvironmentGloss");
}

TEST_F(ProductEffectsTest, StrengthsReachTheTechniques)
{
    // Fixed-function passes take a texture-factor colour.
    Reload(2);
    *host->tuning.GetValuePtr("EnvSpecMaterials.Window.EnvironmentFactor") = 0.5f;
    // Writing through the pointer changes only the number; the notification is what carries it to
    // the bound materials. One key serves the whole group, so both Window materials are checked
    // below.
    host->tuning.Notify("EnvSpecMaterials.Window.EnvironmentFactor");
    *host->tuning.GetValuePtr("EnvSpecMaterials.Window.SpecularFactor") = 2.0f;
    host->tuning.Notify("EnvSpecMaterials.Window.SpecularFactor");
    for (const char* material : {"Window", "WindowSilver"}) {
        Technique* technique = TechniqueOf(material);
        ASSERT_NE(technique, nullptr) << material;
        // The casts keep the comparison unsigned, as both expected values have their top bit set.
        // The strength 2.0 is limited to 1 and so ends as 0xFF in each byte.
        EXPECT_EQ(DWORD(technique->FindVariable("EnvironmentFactor")->GetDWORD()), 0x80808080u) << material;
        EXPECT_EQ(DWORD(technique->FindVariable("SpecularFactor")->GetDWORD()), 0xFFFFFFFFu) << material;
    }
    // Another group keeps its own strength.
    EXPECT_EQ(TechniqueOf("Silver")->FindVariable("EnvironmentFactor")->GetDWORD(), 0);

    // Shader passes take a vector.
    Reload(4);
    *host->tuning.GetValuePtr("EnvSpecMaterials.Silver.SpecularFactor") = 0.25f;
    host->tuning.Notify("EnvSpecMaterials.Silver.SpecularFactor");
    // At level 4 "Silver" has the bump effect, whose variable holds the strength as floats: 0.25
    // arrives unchanged in the components instead of being packed into bytes.
    EffectVariablePtr specular = TechniqueOf("Silver")->FindVariable("SpecularFactor");
    ASSERT_TRUE(specular);
    EXPECT_EQ(specular->GetKind(), TVVector);
    EXPECT_FLOAT_EQ(specular->GetVector()->x, 0.25f);
    EXPECT_FLOAT_EQ(specular->GetVector()->w, 0.25f);
}

// A single LampGlass value feeds one component of a vector in both glass materials. Changing the
// power must leave the other two components at their defaults, so an update may not clear the rest
// of the vector.
TEST_F(ProductEffectsTest, LampGlassValuesFollowTheSharedOnes)
{
    Load(2);
    *host->tuning.GetValuePtr("LampGlass.FresnelPow") = 6;
    host->tuning.Notify("LampGlass.FresnelPow");
    for (const char* material : {"Lamp_glass 01", "Lamp_glass 02"}) {
        Technique* technique = TechniqueOf(material);
        ASSERT_NE(technique, nullptr) << material;
        const D3DXVECTOR4* fresnel = technique->FindVariable("FresnelParams")->GetVector();
        EXPECT_FLOAT_EQ(fresnel->x, 6) << material;
        EXPECT_FLOAT_EQ(fresnel->y, 0.5f) << material << ": the default";
        EXPECT_FLOAT_EQ(fresnel->z, 0.9f) << material << ": the default";
    }
}

TEST_F(ProductEffectsTest, LampGlassIsDrawnOnlyByItsOwnPass)
{
    Load(2);
    // "LampGlassA" uses both glasses, so it is listed (and drawn) twice.
    std::vector<std::string> names;
    for (GeomObject* object : product->GetLampGlassObjects())
        names.push_back(object->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"LampGlassA", "LampGlassB", "LampGlassA"}));
    for (GeomObject* object : product->GetLampGlassObjects())
        EXPECT_FALSE(object->IsVisible()) << object->GetName();
    // The pass has to show the objects to draw them and hide them afterwards. "LampGlassA" goes
    // through this twice and must still end hidden, or the ordinary scene drawing would draw it as
    // well.
    product->RenderLampGlass(product->GetLampGlassObjects());
    for (GeomObject* object : product->GetLampGlassObjects())
        EXPECT_FALSE(object->IsVisible()) << object->GetName() << ": hidden again for the next frame";
    // The counter-check: an object without lamp glass keeps its visibility throughout.
    EXPECT_TRUE(scene()->GetGeomObject("Pane01")->IsVisible());
}

TEST_F(ProductEffectsTest, LampGlassPartsAreBlendedInTheirOwnGroup)
{
    Load(2);
    struct Case {
        const char* object;
        unsigned part;
        bool glass;
    };
    const Case cases[] = {{"LampGlassA", 0, true}, {"LampGlassA", 1, true}, {"LampGlassB", 0, true},
                          {"Pane01", 0, false}};
    for (const Case& c : cases) {
        GeomObject* object = scene()->GetGeomObject(c.object);
        ASSERT_NE(object, nullptr) << c.object;
        auto* part = static_cast<GeomObjectPart*>(object->GetPart(c.part));
        part->UpdateSortKey();  // the frame's sorting keeps an assigned group
        EXPECT_EQ(part->IsTransparent(), c.glass) << c.object << " part " << c.part;
        // Comparing with the flag tests both directions: glass parts must have this key, and the
        // pane's part must not have it.
        EXPECT_EQ(part->sortKey == 200100, c.glass) << c.object << " part " << c.part << " key " << part->sortKey;
    }
}

}  // namespace
