// Materials: colours and metadata from pack records, the map list ("Alpha"
// merged into "Diffuse", unknown maps, the map-id filter), copies under a
// new name, integer parameters and the colour mix modes.
#include "GraphicsFixture.h"

#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "Effects/EffectManager.h"
#include "Graphics/Material.h"
#include "Scene/Scene.pb.h"
#include "Scene/SceneTextureCache.h"
#include "Utils/Timer.h"
#include "support/DeviceImage.h"

namespace {

using test_images::MakeTga;

}  // namespace

// Builds materials from scene records made in memory and checks what they end up holding: colours,
// flags, metadata, the mask of present maps, integer parameters and the effect name template.
// SetUp fills a pack with five small images and indexes them by name; a test shapes a record with
// Record and AddMap, and Build turns it into a material that the fixture owns. The materials of
// one test share the image table, the texture cache and the load context, while the map-id filter
// and the cube texture registry are static state, cleared both before and after each test.
class MaterialTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        // The timer is reached through a global accessor, so its time is set here instead of being
        // taken over from an earlier test.
        GetGlobalTimer()->SetTime(0);
        Material::ClearMapIdFilter();
        ClearCubeTextureRegistry();
        cache = std::make_unique<SceneTextureCache>();
        // The context takes the raw cache pointer and the device, so the base SetUp and the
        // creation of the cache must come first.
        context = MapLoadContext{cache.get(), device};
        for (const char* name : {"d.tga", "a.bmp", "l.tga", "e.tga", "b.tga"}) {
            ScenePack::TextureImage* image = pack.add_textureimage();
            image->set_name(name);
            image->set_data(MakeTga(4, 4, 0xFF808080));
        }
        // The table holds pointers into pack, not copies, so pack's image list must stay unchanged
        // for as long as materials are built from it.
        for (const ScenePack::TextureImage& i : pack.textureimage())
            images[i.name()] = &i;
    }
    void ReleaseTestObjects() override
    {
        // Materials were built through a context that points at the cache, so they are destroyed
        // while the cache still exists.
        materials.clear();
        // The player's effects are found through its resources; their shaders
        // belong to the device.
        EffectManager::DestroyInstance();
        cache.reset();
        // UnknownAndFilteredMaps switches bump maps off through a static call; without this the
        // setting would outlive the test.
        Material::ClearMapIdFilter();
        ClearCubeTextureRegistry();
    }

    ScenePack::Material Record(const std::string& name)
    {
        ScenePack::Material m;
        m.set_name(name);
        auto colour = [](ScenePack::Color* c, float r, float g, float b, float a) {
            c->set_r(r);
            c->set_g(g);
            c->set_b(b);
            c->set_a(a);
        };
        // The diffuse and ambient channels differ in value, so a swapped red, green or blue shows
        // up in the checks.
        colour(m.mutable_diffuse(), 0.5f, 0.25f, 1, 1);
        colour(m.mutable_ambient(), 0.1f, 0.2f, 0.3f, 1);
        colour(m.mutable_specular(), 1, 1, 1, 0.5f);
        colour(m.mutable_emissive(), 0, 0, 0, 0);
        m.set_power(12);
        // The opposite of a default-constructed material, which is two-sided, so the check proves
        // that the flag was read from the record.
        m.set_twosided(false);
        return m;
    }
    // An empty texture name still adds the map, but with no texture entry. The address bits matter
    // to the merge: 2 on a diffuse map lets a following alpha map join it.
    static void AddMap(ScenePack::Material* m, const std::string& type, const std::string& texture, int address = 0)
    {
        ScenePack::TextureMap* map = m->add_texturemap();
        map->set_typename_(type);
        map->set_addressmodes(address);
        map->set_texcoordchannel(0);
        if (!texture.empty())
            map->add_texture(texture);
    }
    Material* Build(const ScenePack::Material& record)
    {
        // If the constructor throws, nothing is added to the vector. The returned pointer survives
        // later growth of the vector, because only the owning pointers move, and is valid until
        // ReleaseTestObjects.
        materials.push_back(std::make_unique<Material>(record, images, context));
        return materials.back().get();
    }

    ScenePack::Scene pack;
    MapImageTable images;
    std::unique_ptr<SceneTextureCache> cache;
    MapLoadContext context;
    std::vector<std::unique_ptr<Material>> materials;
};

TEST_F(MaterialTest, ColoursAndFlagsFromTheRecord)
{
    ScenePack::Material record = Record("Stone");
    record.set_alpharef(77);
    record.set_metadata(R"({"key": 3})");
    Material* m = Build(record);
    EXPECT_EQ(m->GetName(), "Stone");
    EXPECT_FLOAT_EQ(m->GetColours().Diffuse.g, 0.25f);
    EXPECT_FLOAT_EQ(m->GetColours().Ambient.b, 0.3f);
    EXPECT_FLOAT_EQ(m->GetColours().Specular.a, 0.5f);
    EXPECT_FLOAT_EQ(m->GetColours().Power, 12);
    EXPECT_FALSE(m->IsTwoSided());
    EXPECT_EQ(m->GetAlphaRef(), 77);
    EXPECT_EQ(m->GetMetadata()["key"], 3);
    EXPECT_TRUE(m->NeedsSetup());

    // A material built without a record shows the defaults, several of which differ from the
    // values Record sets.
    Material plain;
    EXPECT_TRUE(plain.IsTwoSided());
    EXPECT_EQ(plain.GetAlphaRef(), 0);
    EXPECT_FLOAT_EQ(plain.GetColours().Diffuse.r, 1);
    EXPECT_FLOAT_EQ(plain.GetColours().Ambient.a, 1);
    EXPECT_FLOAT_EQ(plain.GetColours().Specular.r, 0);
    EXPECT_EQ(plain.GetEffectNameTemplate(), "Basic.*");
    EXPECT_TRUE(plain.GetMetadata().is_null());

    // Malformed metadata is not swallowed: the JSON exception leaves the constructor and passes
    // through Build.
    ScenePack::Material broken = Record("Broken");
    broken.set_metadata("{not json");
    EXPECT_THROW(Build(broken), nlohmann::json::parse_error);
}

TEST_F(MaterialTest, MapListFromRecords)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> maps;  // typeName, address bits
        uint32_t mask;
    };
    // The mask has one bit per map entry. Diffuse (bit 0) with address bits 2 followed by Alpha
    // (bit 5) gives only bit 7, the merged entry. The same two maps in the other order stay apart
    // and give bits 0 and 5, so the merge depends on the diffuse map coming first.
    const Case cases[] = {
        {"diffuse alone", {{"Diffuse", 0}}, 1u << 0},
        {"alpha merged into diffuse", {{"Diffuse", 2}, {"Alpha", 0}}, 1u << 7},
        {"alpha without the merge bit", {{"Diffuse", 0}, {"Alpha", 0}}, (1u << 0) | (1u << 5)},
        {"alpha before diffuse", {{"Alpha", 0}, {"Diffuse", 2}}, (1u << 0) | (1u << 5)},
        {"light, bump, env alpha", {{"Light", 0}, {"Bump", 0}, {"EnvAlpha", 0}}, (1u << 6) | (1u << 3) | (1u << 8)},
        {"environment", {{"Environment", 0}}, 1u << 4},
        {"diffuse-alpha record", {{"DiffuseAlpha", 0}}, 1u << 7},
        {"diffuse 2 and 3", {{"Diffuse2", 0}, {"Diffuse3", 0}}, (1u << 1) | (1u << 2)},
    };
    for (const Case& c : cases) {
        ScenePack::Material record = Record(c.what);
        for (const auto& [type, bits] : c.maps)
            AddMap(&record, type, type == "Alpha" ? "a.bmp" : "d.tga", bits);
        Material* m = Build(record);
        EXPECT_EQ(m->GetMapMask(), c.mask) << c.what;
    }
}

TEST_F(MaterialTest, MergedAlphaTakesTheDiffuseColour)
{
    ScenePack::Material record = Record("Leaves");
    AddMap(&record, "Diffuse", "d.tga", 2);
    AddMap(&record, "Alpha", "a.bmp");
    Material* m = Build(record);
    // The merge moves the map out of the plain diffuse entry instead of filling both, yet
    // HasAlphaMap still answers true.
    EXPECT_FALSE(m->IsMapPresent(MapDiffuse));
    EXPECT_TRUE(m->IsMapPresent(MapDiffuseAlpha));
    EXPECT_TRUE(m->HasAlphaMap());
    EXPECT_EQ(m->GetMapList()[MapDiffuseAlpha].name, "Diffuse") << "searched under the diffuse name";
    // The merged texture is named by joining the two file names, diffuse first, so it differs from
    // the name of either image.
    EXPECT_EQ(m->GetDiffuseAlphaMap()->GetName(), "d.tgaa.bmp");
    const size_t mark = LogMark();
    m->Dump();
    EXPECT_NE(LogSince(mark).find("Material: Leaves\n"), std::string::npos);
    EXPECT_NE(LogSince(mark).find("Maps: DiffuseAlpha\n"), std::string::npos);
}

TEST_F(MaterialTest, UnknownAndFilteredMaps)
{
    ScenePack::Material record = Record("Water");
    AddMap(&record, "Specular", "e.tga");
    AddMap(&record, "Projection", "d.tga");
    AddMap(&record, "Shiny", "d.tga");
    AddMap(&record, "Bump", "b.tga");
    AddMap(&record, "Light", "l.tga");
    // The filter has to be set before Build, since the constructor is what reads the map list.
    Material::SetBumpMapsEnabled(false);
    const size_t mark = LogMark();
    Material* m = Build(record);
    const std::string log = LogSince(mark);
    EXPECT_EQ(CountOf(log, "ERROR: material Water, unknown map id Specular\n"), 1u);
    EXPECT_EQ(CountOf(log, "ERROR: material Water, unknown map id Projection\n"), 1u);
    EXPECT_EQ(CountOf(log, "ERROR: material Water, unknown map id Shiny\n"), 1u);
    EXPECT_EQ(CountOf(log, "Bump"), 0u) << "a filtered map is skipped silently";
    EXPECT_EQ(m->GetMapMask(), 1u << MapLight);
    // A filtered map still has an object behind its getter; it simply holds no frames.
    EXPECT_EQ(m->GetBumpMap()->GetFrameCount(), 0u);
    EXPECT_FALSE(Material::IsMapIdEnabled(MapBump));
    EXPECT_TRUE(Material::IsMapIdEnabled(MapLight));

    const size_t dumpMark = LogMark();
    Material both;
    both.SetName("Both");
    both.SetMapPresent(MapLight, true);
    both.SetMapPresent(MapAlpha, true);
    both.SetMapPresent(MapBump, true);
    both.Dump();
    // The names are listed neither in the order they were set (Light, Alpha, Bump) nor in bit
    // order (Bump 3, Alpha 5, Light 6).
    EXPECT_NE(LogSince(dumpMark).find("Maps: Alpha, Bump, Light\n"), std::string::npos);
}

TEST_F(MaterialTest, CopyUnderANewNameOwnsItsMaps)
{
    ScenePack::Material record = Record("Original");
    AddMap(&record, "Diffuse", "d.tga");
    AddMap(&record, "Light", "l.tga");
    Material* original = Build(record);
    original->SetIntVariable("X", 4);
    auto copy = std::make_unique<Material>(*original, "Copy");
    EXPECT_EQ(copy->GetName(), "Copy");
    EXPECT_EQ(original->GetName(), "Original");
    EXPECT_EQ(copy->GetMapMask(), original->GetMapMask());
    // The loop covers absent entries too: each entry of the copy has a map object of its own, even
    // where no map is present.
    for (int i = 0; i < Material::kMapCount; ++i) {
        EXPECT_NE(copy->GetMap(i), original->GetMap(i)) << "entry " << i;
        EXPECT_EQ(copy->GetMapList()[i].name, original->GetMapList()[i].name);
    }
    // Only the map objects are duplicated; the first frame is the same texture pointer in both
    // materials.
    EXPECT_EQ(copy->GetDiffuseMap()->GetFrames()[0], original->GetDiffuseMap()->GetFrames()[0]);
    EXPECT_EQ(copy->FindIntParameter("X")->value.value, 4);
    copy->SetMapPresent(MapLight, false);
    EXPECT_TRUE(original->IsMapPresent(MapLight));
}

TEST_F(MaterialTest, IntegerParametersMarkSetupOnlyWhenUsed)
{
    Material m;
    m.SetIntVariable("Plain", 1);
    EXPECT_EQ(m.FindIntParameter("Plain")->value.value, 1);
    // Setting a value creates the parameter but does not mark it used; ApplyMixModes, by contrast,
    // leaves its type parameter marked.
    EXPECT_FALSE(m.FindIntParameter("Plain")->used);
    EXPECT_EQ(m.FindIntParameter("Missing"), nullptr);
}

TEST_F(MaterialTest, MixModesFromMetadata)
{
    struct Case {
        const char* metadata;
        int type, index;
        bool unknown;
    };
    // The index is converted to an integer by dropping the fraction, so 2.7 gives 2 and -1.5 gives
    // -1, and true counts as 1. An unknown mode falls back to type 1 and logs an error, but its
    // index of 3 is kept.
    const Case cases[] = {
        {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 2.7})", 5, 2, false},
        {R"({"diffuseMixMode": "OVERLAY"})", 2, 0, false},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": true})", 3, 1, false},
        {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": -1.5})", 4, -1, false},
        {R"({"diffuseMixMode": "DODGE", "diffuseMixIndex": 3})", 1, 3, true},
    };
    for (const Case& c : cases) {
        ScenePack::Material record = Record("Mix");
        record.set_metadata(c.metadata);
        Material* m = Build(record);
        const size_t mark = LogMark();
        m->ApplyMixModes();
        EXPECT_EQ(m->GetEffectNameTemplate(), "MatDiffMix.*") << c.metadata;
        // Stops the test here if the parameter is missing, since the next lines dereference the
        // result.
        ASSERT_NE(m->FindIntParameter("MatDiffMixType"), nullptr);
        EXPECT_EQ(m->FindIntParameter("MatDiffMixType")->value.value, c.type) << c.metadata;
        EXPECT_TRUE(m->FindIntParameter("MatDiffMixType")->used);
        EXPECT_EQ(m->FindIntParameter("MatDiffMixIndex")->value.value, c.index) << c.metadata;
        EXPECT_EQ(CountOf(LogSince(mark), "Error: Unknown color mix mode: DODGE in material Mix.\n"),
                  c.unknown ? 1u : 0u);
    }

    // Metadata without a mix mode leaves the template alone and creates no type parameter.
    ScenePack::Material none = Record("None");
    none.set_metadata(R"({"other": 1})");
    Material* plain = Build(none);
    plain->ApplyMixModes();
    EXPECT_EQ(plain->GetEffectNameTemplate(), "Basic.*");
    EXPECT_EQ(plain->FindIntParameter("MatDiffMixType"), nullptr);

    ScenePack::Material wrong = Record("Wrong");
    wrong.set_metadata(R"({"diffuseMixMode": "ADD", "diffuseMixIndex": "two"})");
    Material* bad = Build(wrong);
    // A try block is used instead of EXPECT_THROW so that the message of the exception can be
    // checked as well.
    try {
        bad->ApplyMixModes();
        ADD_FAILURE() << "a text index must raise the type error";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("type must be number, but is string"), std::string::npos);
    }
}
