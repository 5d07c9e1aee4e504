// The material's effect binding: the effect search by pattern and exact map
// set, technique selection with map and automatic variables, OmniPass pass
// numbering with the light slot of each pass and the multipass depth
// states, a technique without passes, meta effects compiled per parameter
// values and shared through the manager's cache.
#include "GraphicsFixture.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Effects/EffectManager.h"
#include "Graphics/Material.h"
#include "Scene/LightSystem.h"
#include "Scene/Scene.pb.h"
#include "Storage/Storage.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

}  // namespace

// Each test starts with a new effect manager that reads its effects from the fixture directory
// through the main storage. Materials pick their effect on first use, so a test can still change
// maps, patterns and parameters after Make.
class MaterialEffects : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        // The manager is a singleton. Dropping it here forces it to be created again, so effects
        // cached by an earlier test cannot be found.
        EffectManager::DestroyInstance();
        storage.SetRootDirectory(TARN_TEST_FIXTURES "/materials");
        Storage::CMainStorage::Instance()->AddStorage(&storage, true);
        // The bias is a global setting that one of the tests changes, so it is set again for each
        // test.
        SetMultipassDepthBias(0.001f);
    }
    // Materials are bound to effects of the manager, so they are destroyed first. The storage is
    // unregistered after both, while the fixture member it points to still exists.
    void ReleaseTestObjects() override
    {
        materials.clear();
        EffectManager::DestroyInstance();
        Storage::CMainStorage::Instance()->RemoveStorage(&storage);
        rsm->SetUserValue(0);
    }

    // Names the materials M1, M2 and so on, so a log message can be matched to one of them. No
    // effect is searched here; that happens on the first Apply or pass query.
    Material* Make(std::initializer_list<int> present, const std::string& pattern = "Basic.*")
    {
        materials.push_back(std::make_unique<Material>());
        Material* m = materials.back().get();
        m->SetName("M" + std::to_string(materials.size()));
        for (int i : present)
            m->SetMapPresent(i, true);
        m->SetEffectNameTemplate(pattern);
        m->SetAmbientEffectNameTemplate("Ambient.*");
        return m;
    }
    // Puts slot s at height s x 10, so the Y of a bound light position tells which slot was used:
    // 20 means slot 2.
    void EnableLights(std::initializer_list<int> slots)
    {
        for (int s : slots) {
            D3DLIGHT9 light{};
            light.Type = D3DLIGHT_POINT;
            light.Position = {float(s), float(s) * 10, 1};
            light.Diffuse = {1, 1, 1, 1};
            light.Attenuation1 = 0.5f;
            light.Range = 100;
            rsm->SetLight(s, &light);
            rsm->LightEnable(s, TRUE);
        }
    }

    Storage::CDiskStorage storage;
    std::vector<std::unique_ptr<Material>> materials;
};

// An effect has to fit the map set exactly: one map too many finds nothing, and the search does
// not fall back to a smaller set. The failure message lists the maps in order of kind, so Diffuse,
// Light, Bump is reported as Diffuse Bump Light.
TEST_F(MaterialEffects, SearchByPatternAndExactMapSet)
{
    struct Case {
        const char* what;
        std::vector<int> present;
        const char* pattern;
        const char* effect;  // null: none found
        const char* message;
    };
    const Case cases[] = {
        {"diffuse", {MapDiffuse}, "Basic.*", "Basic.Diffuse", nullptr},
        {"diffuse-alpha searches as Diffuse", {MapDiffuseAlpha}, "Basic.*", "Basic.Diffuse", nullptr},
        {"diffuse and light", {MapDiffuse, MapLight}, "Basic.*", "Basic.DiffuseLight", nullptr},
        {"other pattern, maps in any order", {MapDiffuse, MapLight}, "^Other", "Other.DiffuseLight", nullptr},
        {"a map too many", {MapDiffuse, MapLight, MapBump}, "Basic.*", nullptr,
         ": FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Bump Light\n"},
        {"light alone", {MapLight}, "Basic.*", nullptr, ": FAILED to find suitable effect \"Basic.*\" with maps: Light\n"},
    };
    for (const Case& c : cases) {
        Material* m = Make({}, c.pattern);
        // The maps are added after Make, before the first use, because Make takes an initializer
        // list and the table holds vectors.
        for (int i : c.present)
            m->SetMapPresent(i, true);
        const size_t mark = LogMark();
        const HRESULT hr = m->Apply(device, 0);
        if (c.effect) {
            EXPECT_EQ(hr, 0) << c.what;
            EXPECT_EQ(m->GetEffect().GetName(), c.effect) << c.what;
            EXPECT_TRUE(m->IsValid()) << c.what;
        } else {
            // A failed search leaves the material usable for queries: no passes and a null
            // technique, with the failure reported through the result and the log.
            EXPECT_EQ(hr, E_FAIL) << c.what;
            EXPECT_EQ(m->GetNumPasses(), 0) << c.what;
            EXPECT_EQ(m->GetTechnique(), nullptr) << c.what;
            EXPECT_NE(LogSince(mark).find(m->GetName() + c.message), std::string::npos) << c.what << LogSince(mark);
        }
    }
}

TEST_F(MaterialEffects, MapsAndAutomaticVariablesBound)
{
    Material* m = Make({MapDiffuse});
    IDirect3DTexture9* texture = MakeTexture(4, 4, 1, D3DFMT_A8R8G8B8);
    m->GetDiffuseMap()->AddFrame(texture);
    m->GetDiffuseMap()->SetTexCoordChannel(2);
    m->GetDiffuseMap()->SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR);
    // The map's alpha goes to the top byte of the texture factor and the colour bytes stay 0: 0x40
    // becomes 0x40000000.
    m->GetDiffuseMap()->SetAlpha(0x40);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    rsm->SetTransform(D3DTS_WORLD, &world);
    ASSERT_EQ(m->Apply(device, 0), 0);
    Technique* t = m->GetTechnique();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(m->GetMapBinding(MapDiffuse).GetMask(), 0x3F);
    EXPECT_EQ(m->GetMapBinding(MapLight).GetMask(), 0);
    EXPECT_EQ(*t->FindVariable("Diffuse")->GetTextureSlot(), texture);
    EXPECT_EQ(t->FindVariable("DiffuseTexCoordIndex")->GetDWORD(), 2);
    EXPECT_EQ(t->FindVariable("DiffuseAddressU")->GetDWORD(), D3DTADDRESS_CLAMP);
    EXPECT_EQ(t->FindVariable("DiffuseAddressV")->GetDWORD(), D3DTADDRESS_MIRROR);
    EXPECT_EQ(static_cast<uint32_t>(t->FindVariable("TextureFactor")->GetDWORD()), 0x40000000u);
    // The world matrix reaches its shader constant transposed.
    EXPECT_EQ(t->FindVariable("WorldMatrix")->GetMatrix()->_14, 1);
    EXPECT_EQ(t->FindVariable("WorldMatrix")->GetMatrix()->_41, 0);
    EXPECT_EQ(m->GetAutomaticRecords().size(), 5u);  // EyePosition, ITView, Projection, TextureFactor, World

    // A map that did not change is not written again unless forced.
    t->FindVariable("DiffuseTexCoordIndex")->SetDWORD(9);
    m->UpdateMapVariables(0);
    EXPECT_EQ(t->FindVariable("DiffuseTexCoordIndex")->GetDWORD(), 9);
    m->GetDiffuseMap()->SetTexCoordChannel(1);
    m->UpdateMapVariables(0);
    EXPECT_EQ(t->FindVariable("DiffuseTexCoordIndex")->GetDWORD(), 1);
    // AddFrame takes no reference on the texture, so the material with its map has to go before
    // the test releases the texture.
    materials.clear();
    texture->Release();
}

// The map-dependent automatic values follow the material's maps at each
// pass: the cube of either map, and the texture-factor alpha of the map
// that has one.
TEST_F(MaterialEffects, MapDependentAutomaticValuesFollowTheMaps)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    struct Case {
        bool environmentCube, specularCube;
        uint8_t alpha;
        DWORD environmentType, specularType;
    };
    // The type is 3 when the map has a cube and 2 when it has none. The rows cover the four
    // combinations, each with another alpha, so a value left over from the previous row is
    // noticed.
    const Case cases[] = {{false, false, 0x20, 2, 2}, {true, false, 0x40, 3, 2}, {false, true, 0xFF, 2, 3},
                          {true, true, 0x80, 3, 3}};
    // One material serves all rows, so the values must be refreshed by Apply even though the bound
    // effect stays the same.
    Material* m = Make({MapEnvironment, MapSpecular});
    for (const Case& c : cases) {
        m->GetEnvironmentMap()->SetCubeTexture(c.environmentCube ? cube : nullptr);
        m->GetSpecularMap()->SetCubeTexture(c.specularCube ? cube : nullptr);
        m->GetDiffuseAlphaMap()->SetAlpha(c.alpha);  // no diffuse or projection map: this one's alpha
        ASSERT_EQ(m->Apply(device, 0), 0);
        ASSERT_EQ(m->GetEffect().GetName(), "Basic.CubeMaps");
        // The test effect writes the two map types into the fog and ambient colour states, where
        // they can be read back without drawing.
        EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGCOLOR), c.environmentType) << int(c.alpha);
        EXPECT_EQ(rsm->GetRenderState(D3DRS_AMBIENT), c.specularType) << int(c.alpha);
        EXPECT_EQ(rsm->GetRenderState(D3DRS_TEXTUREFACTOR), DWORD(c.alpha) << 24) << int(c.alpha);
    }
    materials.clear();
    cube->Release();
}

// Pass 0 is the ambient pass. For later passes, pass - 1 divided by the number of technique passes
// selects the enabled light, and the remainder is the technique pass. Pass 4 gives 3 / 2 = 1, the
// second enabled light (slot 2), and remainder 1.
TEST_F(MaterialEffects, OmniPassNumberingAndLightSlots)
{
    EnableLights({0, 2, 5});
    Material* m = Make({MapDiffuse, MapLight});
    ASSERT_EQ(m->GetNumPasses(), 7);  // 2 passes x 3 lights + 1 ambient
    EXPECT_TRUE(m->IsOmniPass());
    ASSERT_NE(m->GetAmbientEffect(), nullptr);
    EXPECT_EQ(m->GetAmbientEffect()->GetName(), "Ambient.DiffuseLight");
    struct Case {
        int pass, techniquePass, light;
    };
    const Case cases[] = {{1, 0, 0}, {2, 1, 0}, {3, 0, 2}, {4, 1, 2}, {5, 0, 5}, {6, 1, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(m->GetTechniquePassIndex(c.pass), c.techniquePass) << c.pass;
        EXPECT_EQ(m->GetLightForPass(c.pass), c.light) << c.pass;
        ASSERT_EQ(m->Apply(device, c.pass), 0);
        EXPECT_EQ(m->GetTechnique()->FindVariable("LightPosition")->GetVector()->y, c.light * 10.0f) << c.pass;
        // Light passes draw over depth that the ambient pass has already written, so they leave it
        // alone and use the bias instead.
        EXPECT_EQ(rsm->GetRenderState(D3DRS_ZWRITEENABLE), 0u) << c.pass;
        EXPECT_EQ(rsm->GetRenderState(D3DRS_DEPTHBIAS), Bits(0.001f)) << c.pass;
    }
    // Pass 0: the ambient pass writes depth without bias and draws with the
    // texture factor, unlit.
    rsm->SetRenderState(D3DRS_AMBIENT, 0x11223344);
    ASSERT_EQ(m->Apply(device, 0), 0);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_ZWRITEENABLE), 1u);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_DEPTHBIAS), 0u);
    EXPECT_EQ(rsm->GetTextureStageState(0, D3DTSS_COLORARG2), static_cast<DWORD>(D3DTA_TFACTOR));
    EXPECT_EQ(rsm->GetRenderState(D3DRS_LIGHTING), static_cast<DWORD>(FALSE));
    EXPECT_EQ(static_cast<uint32_t>(m->GetAmbientTechnique()->FindVariable("TextureFactor")->GetDWORD()),
              0x11223344u);

    // A node that switches a light off for itself gets fewer passes.
    rsm->LightEnable(2, FALSE);
    // The count is taken from the lights enabled at the time of the call: 2 x 2 + 1 = 5. Pass 3
    // now falls to the second light still on, slot 5.
    EXPECT_EQ(m->GetNumPasses(), 5);
    EXPECT_EQ(m->GetLightForPass(3), 5);
    rsm->LightEnable(0, FALSE);
    rsm->LightEnable(5, FALSE);
    EXPECT_EQ(m->GetNumPasses(), 1) << "only the ambient pass";

    // The bias is read again when a light pass is applied, so changing it affects a material that
    // is already set up. With slot 1 alone enabled, pass 2 is the second technique pass of that
    // light.
    SetMultipassDepthBias(-0.00001f);
    EnableLights({1});
    ASSERT_EQ(m->Apply(device, 2), 0);
    EXPECT_EQ(rsm->GetRenderState(D3DRS_DEPTHBIAS), Bits(-0.00001f));
}

// Three lights are on, yet the count stays at the technique's own two passes. Without OmniPass,
// numbering has no ambient pass at the front and a pass index maps to itself.
TEST_F(MaterialEffects, OnlyTheExactNameIsOmniPass)
{
    EnableLights({0, 1, 2});
    Material* m = Make({MapDiffuse, MapLight}, "^Other");
    EXPECT_EQ(m->GetNumPasses(), 2);
    EXPECT_FALSE(m->IsOmniPass());
    EXPECT_EQ(m->GetTechniquePassIndex(1), 1);
}

// With no technique passes there is nothing to divide the pass number by, so both lookups return
// -1. Applying such a pass still succeeds and logs that no light was found.
TEST_F(MaterialEffects, TechniqueWithoutPassesHasNoLightPasses)
{
    EnableLights({0, 3});
    Material* m = Make({MapDiffuse2}, "^Empty");
    const size_t mark = LogMark();
    ASSERT_EQ(m->GetNumPasses(), 1);  // 0 passes x 2 lights + the ambient pass
    EXPECT_TRUE(m->IsOmniPass());
    EXPECT_EQ(m->GetAmbientEffect()->GetName(), "Ambient.Plain");
    EXPECT_EQ(m->GetLightForPass(1), -1);
    EXPECT_EQ(m->GetTechniquePassIndex(1), -1);
    EXPECT_EQ(m->Apply(device, 0), 0);
    EXPECT_EQ(m->Apply(device, 1), 0);
    EXPECT_NE(LogSince(mark).find("can't find any light source for material " + m->GetName()), std::string::npos);
}

// A compiled variant is identified by its file and the values it was compiled with. Both materials
// use Detail 7 and channel 1, so they end up with the same compiled text.
TEST_F(MaterialEffects, MetaEffectsCompiledPerValuesAndShared)
{
    Material* a = Make({MapLight}, "^Meta");
    Material* b = Make({MapLight}, "^Meta");
    a->GetLightMap()->SetTexCoordChannel(1);
    b->GetLightMap()->SetTexCoordChannel(1);
    a->SetIntVariable("Detail", 7);
    b->SetIntVariable("Detail", 7);
    ASSERT_EQ(a->Apply(device, 0), 0);
    ASSERT_TRUE(a->GetEffect().IsBuilt());
    const std::string file = a->GetEffect().GetFileName();
    EffectManager* manager = EffectManager::Instance(Storage::CMainStorage::Instance());
    // The key contains the map's channel as well as the material's own parameter, so two materials
    // that differ in the channel alone get separate variants.
    Effect* cached = manager->FindMetaEffect(file, {{"Detail", 7}, {"LightTexCoordIndex", 1}});
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(a->GetMetaInputs().size(), 2u);
    ASSERT_EQ(b->Apply(device, 0), 0);
    EXPECT_EQ(b->GetEffect().GetMetaText().GetOutput(), cached->GetMetaText().GetOutput());

    // The compiled text carries the values.
    const std::string& text = a->GetEffect().GetMetaText().GetOutput();
    EXPECT_NE(text.find("State=\"TextureFactor\" Value=\"7\""), std::string::npos) << text;
    EXPECT_NE(text.find("State=\"TexCoordIndex\" Value=\"1\""), std::string::npos) << text;
    // Compiling records whether the effect read the parameter, which decides if a later change
    // calls for a new setup.
    EXPECT_TRUE(a->FindIntParameter("Detail")->used);

    // Changing a used parameter compiles another variant on the next use.
    a->SetIntVariable("Detail", 3);
    // Setting the value merely marks the material; the new variant is compiled by the following
    // Apply.
    EXPECT_TRUE(a->NeedsSetup());
    ASSERT_EQ(a->Apply(device, 0), 0);
    EXPECT_NE(manager->FindMetaEffect(file, {{"Detail", 3}, {"LightTexCoordIndex", 1}}), nullptr);
    EXPECT_NE(a->GetEffect().GetMetaText().GetOutput().find("Value=\"3\""), std::string::npos);
}

// A copy selects its technique for itself and gets separate variables. If they were shared,
// binding one material's maps would overwrite the other's.
TEST_F(MaterialEffects, CopiesBindTheirOwnVariables)
{
    Material* m = Make({MapDiffuse});
    ASSERT_EQ(m->Apply(device, 0), 0);
    Material copy(*m, "Copy");
    ASSERT_EQ(copy.Apply(device, 0), 0);
    EXPECT_NE(copy.GetTechnique()->FindVariable("Diffuse"), m->GetTechnique()->FindVariable("Diffuse"));
    EXPECT_EQ(copy.GetName(), "Copy");
}

// The mix metadata replaces the effect pattern of the material. The compiled value joins mode and
// index as mode x 16 + index, and the index 2.7 is cut to 2.
TEST_F(MaterialEffects, MixModeSwitchesToTheMixEffect)
{
    // This material has no metadata and is applied last, as a control that the mix effect of the
    // other one does not leak into it.
    Material* m = Make({MapDiffuse});
    // The metadata a pack would carry, set through a pack-built material.
    ScenePack::Material record;
    record.set_name("Mixed");
    for (ScenePack::Color* c : {record.mutable_diffuse(), record.mutable_ambient(), record.mutable_specular(),
                                record.mutable_emissive()}) {
        c->set_r(1);
        c->set_g(1);
        c->set_b(1);
        c->set_a(1);
    }
    record.set_power(0);
    record.set_twosided(true);
    record.set_metadata(R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 2.7})");
    // The record names no maps, so an empty image table and a null texture cache are enough.
    Material mixed(record, MapImageTable(), MapLoadContext{nullptr, device});
    mixed.SetMapPresent(MapDiffuse, true);
    ASSERT_EQ(mixed.Apply(device, 0), 0);
    EXPECT_EQ(mixed.GetEffect().GetName(), "MatDiffMix.Diffuse");
    EXPECT_EQ(mixed.GetEffectNameTemplate(), "MatDiffMix.*");
    EXPECT_NE(mixed.GetEffect().GetMetaText().GetOutput().find("Value=\"82\""), std::string::npos)
        << mixed.GetEffect().GetMetaText().GetOutput();  // 5 x 16 + 2
    EXPECT_EQ(m->Apply(device, 0), 0);
    EXPECT_EQ(m->GetEffect().GetName(), "Basic.Diffuse") << "no metadata, no mix effect";
}

// 65536 is the Direct3D flag for coordinates from the camera-space normal and 196608 the one for
// the reflection vector. The type is compiled into the effect text, so gaining a cube calls for
// another variant.
TEST_F(MaterialEffects, EnvironmentGainingACubeRecompiles)
{
    Material* m = Make({MapEnvironment}, "^Meta");
    IDirect3DTexture9* sphere = MakeTexture(4, 4, 1, D3DFMT_X8R8G8B8);
    m->GetEnvironmentMap()->AddFrame(sphere);
    ASSERT_EQ(m->Apply(device, 0), 0);
    EXPECT_NE(m->GetEffect().GetMetaText().GetOutput().find("Value=\"65536\""), std::string::npos);

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    m->GetEnvironmentMap()->SetCubeTexture(cube);
    cube->Release();
    // Giving the map a cube does not notify the material. The next Apply notices the new type and
    // marks the setup as stale, and the Apply after that compiles, so one Apply still runs with
    // the old variant.
    EXPECT_FALSE(m->NeedsSetup());
    ASSERT_EQ(m->Apply(device, 0), 0);
    EXPECT_TRUE(m->NeedsSetup()) << "the map type changed under the bound technique";
    ASSERT_EQ(m->Apply(device, 0), 0);
    EXPECT_NE(m->GetEffect().GetMetaText().GetOutput().find("Value=\"196608\""), std::string::npos)
        << m->GetEffect().GetMetaText().GetOutput();
    // The map holds the sphere texture without a reference of its own, so the material is
    // destroyed before the release.
    materials.clear();
    sphere->Release();
}

// A material compares the updated effect with its own by name, not by address. Another name
// changes nothing; the same name drops the variables bound to the old technique, and the next
// Apply binds them again.
TEST_F(MaterialEffects, ReloadedEffectOfTheSameNameMeansSetupAgain)
{
    Material* m = Make({MapLight}, "^Meta");
    m->SetIntVariable("Detail", 1);
    ASSERT_EQ(m->Apply(device, 0), 0);
    ASSERT_FALSE(m->NeedsSetup());
    ASSERT_TRUE(m->FindIntParameter("Detail")->variable);
    // An effect with nothing but a name is enough, since the comparison looks at the name.
    Effect other;
    other.SetName("Basic.Diffuse");
    m->OnEffectUpdate(&other);
    EXPECT_FALSE(m->NeedsSetup());
    Effect same;
    same.SetName("Meta.Light");
    m->OnEffectUpdate(&same);
    EXPECT_TRUE(m->NeedsSetup());
    EXPECT_FALSE(m->FindIntParameter("Detail")->variable) << "unbound until the next use";
    ASSERT_EQ(m->Apply(device, 0), 0);
    EXPECT_TRUE(m->FindIntParameter("Detail")->variable);
}

TEST_F(MaterialEffects, CompiledMetaEffectsDumpedWhenAsked)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("material_dump_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path previous = std::filesystem::current_path();
    // The dump is written to a path relative to the working directory, so the test moves into a
    // directory of its own for the time of the Apply.
    std::filesystem::current_path(dir);
    Material::SetDumpCompiledMetaEffects(true);
    Material* m = Make({MapLight}, "^Meta");
    // The result is kept and checked later, because a failing ASSERT returns at once and would
    // leave the dump flag and the working directory changed for the tests that follow.
    const HRESULT hr = m->Apply(device, 0);
    Material::SetDumpCompiledMetaEffects(false);
    std::filesystem::current_path(previous);
    ASSERT_EQ(hr, 0);
    std::ifstream in(dir / "CompiledMetaEffects" / "Meta.Light.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), m->GetEffect().GetMetaText().GetOutput());
    // A file that could not be opened reads as empty text, which would equal an empty compiler
    // result; this check rules that case out.
    EXPECT_FALSE(text.str().empty());
    std::filesystem::remove_all(dir);
}

// A colour constant is split into one tuning value per channel, named by prefix, variable and
// channel. Red lands in x and alpha in w, and the untouched green stays 0.
TEST_F(MaterialEffects, TunableConstantsBecomeTuningValues)
{
    Material* m = Make({MapDiffuse});
    TuningControl tuning;
    m->BindTuningValues("Materials.Stone.", &tuning, "");
    Technique* t = m->GetTechnique();
    ASSERT_NE(t, nullptr);
    tuning.SetValue("Materials.Stone.TintRed", 0.5f);
    tuning.SetValue("Materials.Stone.TintAlpha", 0.25f);
    const D3DXVECTOR4 tint = *t->FindVariable("Tint")->GetVector();
    EXPECT_FLOAT_EQ(tint.x, 0.5f);
    EXPECT_FLOAT_EQ(tint.y, 0);
    EXPECT_FLOAT_EQ(tint.w, 0.25f);

    // The listener finds the technique of the material's next selection.
    m->SetEffectNameTemplate("Basic.Diffuse");
    tuning.SetValue("Materials.Stone.TintRed", 0.75f);
    EXPECT_FLOAT_EQ(m->GetTechnique()->FindVariable("Tint")->GetVector()->x, 0.75f);
}
