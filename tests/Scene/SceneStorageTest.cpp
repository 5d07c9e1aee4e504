// A scene and what it shares with the rest of the program: packs read from
// storage in 10 MiB chunks, the texture directory beside a pack, the device
// textures it owns, and its lights' and materials' tuning values.
#include "SceneFixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Scene/Light.h"
#include "Scene/LightSystem.h"
#include "Scene/ScenePackReader.h"
#include "Utils/TuningControl/TuningControl.h"

using scene_fixture::SceneTest;

namespace {

// Most tests here build a pack message in memory, load it through the fixture's scene, then read
// the outcome back from texture counts, tuning values, log text or the number of live device
// objects. The stream test goes one level lower and pulls a stored file through the pack reader's
// source and stream. The directory tests also work in a temporary current directory, because the
// scene looks for a pack's texture directory by relative name. Tuning is bound after the load,
// since the names come from the lights and materials the scene then holds.
std::string MakeTga(uint16_t w, uint16_t h, uint32_t argb)
{
    std::string tga(18, '\0');
    // Type 2 is uncompressed true colour. The zeroed header bytes already say that there is no
    // identifier and no colour map, so pixels start right at byte 18.
    tga[2] = 2;
    // The low byte of each dimension is written and the high bytes at 13 and 15 stay zero, so
    // width and height must stay below 256.
    tga[12] = static_cast<char>(w);
    tga[14] = static_cast<char>(h);
    tga[16] = 32;
    // The low four bits declare 8 alpha bits and bit 5 puts the first row at the top.
    tga[17] = 0x28;
    // On a little-endian machine the ARGB word is stored as blue, green, red, alpha, which is
    // TGA's own order: 0xFF00FF00 becomes the bytes 00 FF 00 FF, opaque green.
    for (int i = 0; i < w * h; ++i)
        tga.append(reinterpret_cast<const char*>(&argb), 4);
    return tga;
}

// Reads a 25 MiB file to its end to check chunk sizes and content, then reopens it for each skip
// case so that every case starts from byte 0.
TEST_F(SceneTest, StorageStreamDeliversTenMiBChunks)
{
    constexpr size_t kMiB = 1 << 20;
    std::string data(25 * kMiB, '\0');
    // The pattern repeats after 768 bytes, because 768 * 7 / 3 is 7 * 256. 10 MiB is not a
    // multiple of 768, so the three chunks start at different phases and a swapped or repeated
    // chunk would show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 / 3);
    memory.files["Big.sss"] = data;
    Storage::CMainStorage* main = Storage::CMainStorage::Instance();

    Storage::IStorageFile* file = main->OpenFile("Big.sss");
    ASSERT_NE(file, nullptr);
    {
        ScenePackStorageSource source(file);
        ScenePackInputStream stream(&source);
        const void* chunk = nullptr;
        int size = 0;
        std::vector<int> sizes;
        std::string joined;
        while (stream.Next(&chunk, &size)) {
            sizes.push_back(size);
            // The bytes are copied before the next call to Next, so the test does not depend on
            // how long a chunk stays valid.
            joined.append(static_cast<const char*>(chunk), static_cast<size_t>(size));
        }
        EXPECT_EQ(sizes, (std::vector<int>{10 * int(kMiB), 10 * int(kMiB), 5 * int(kMiB)}));
        EXPECT_EQ(stream.ByteCount(), int64_t(25 * kMiB));
        // With the comparison inside EXPECT_TRUE a mismatch prints this message, not two 25 MiB
        // strings.
        EXPECT_TRUE(joined == data) << "the chunks must carry the file's bytes in order";
    }
    main->CloseFile(file);

    // Skips: up to one byte short of the end works, the exact rest fails.
    struct Case {
        int backUp;  // bytes handed back after the first chunk
        int skip;
        bool ok;
        char next;  // first byte the next chunk must start with
    };
    // What is left of the 25 MiB after the first 10 MiB chunk has been taken.
    const int rest = 15 * int(kMiB);
    // The first row skips from 10 MiB to the last byte of the file. The third steps back to 10 MiB
    // - 100 and skips 50, so reading resumes at 10 MiB - 50, inside the chunk already delivered.
    // The last hands back 100 bytes and skips exactly the 15 MiB + 100 that then remain, which
    // fails just as the second row does.
    const Case cases[] = {
        {0, rest - 1, true, data[25 * kMiB - 1]},
        {0, rest, false, 0},
        {100, 50, true, data[10 * kMiB - 50]},
        {100, rest + 100, false, 0},
    };
    for (const Case& c : cases) {
        file = main->OpenFile("Big.sss");
        ScenePackStorageSource source(file);
        ScenePackInputStream stream(&source);
        const void* chunk = nullptr;
        int size = 0;
        ASSERT_TRUE(stream.Next(&chunk, &size));
        stream.BackUp(c.backUp);
        EXPECT_EQ(stream.Skip(c.skip), c.ok) << "skip " << c.skip;
        if (c.ok) {
            ASSERT_TRUE(stream.Next(&chunk, &size));
            EXPECT_EQ(static_cast<const char*>(chunk)[0], c.next);
        } else {
            EXPECT_FALSE(stream.Next(&chunk, &size)) << "a failed skip leaves the stream at its end";
        }
        main->CloseFile(file);
    }
}

// Runs the test body in a fresh directory that becomes the current one.
class SceneDirectoryTest : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/scene-dir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The current directory belongs to the whole process. It is saved before the change so
        // that TearDown can restore it for the tests that follow.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    // Steps out of the directory before deleting it, then lets the base fixture finish, the
    // reverse of the order in SetUp.
    void TearDown() override
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
        SceneTest::TearDown();
    }
    // Creates missing parent directories and replaces an existing file. The parent of a bare name
    // such as "Flat.textures" is empty and is skipped. The temporary stream closes at the end of
    // its statement, so the bytes are on disk when the function returns.
    static void WriteFile(const std::string& path, const std::string& bytes)
    {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Tells whether the main storage can find a name right now, and closes the file again so that
    // a probe leaves nothing open.
    bool CanOpen(const char* name)
    {
        Storage::IStorageFile* file = Storage::CMainStorage::Instance()->OpenFile(name);
        if (file)
            Storage::CMainStorage::Instance()->CloseFile(file);
        return file != nullptr;
    }

    std::filesystem::path dir;
    std::filesystem::path previous;
};

// probe.txt is asked for by its bare name, so it can be found only while Vale.textures itself is
// being searched. The pack is stored with an upper-case extension, which must still lead to that
// directory.
TEST_F(SceneDirectoryTest, TextureDirectoryServesOnlyDuringTheLoad)
{
    WriteFile("Vale.textures/probe.txt", "here");
    WriteFile("Vale.textures/moss.tga", MakeTga(4, 4, 0xFF00FF00));
    ScenePack::Scene pack;
    ScenePack::Material* moss = scenepack::AddMaterial(&pack, "Moss");
    scenepack::AddMap(moss, "Diffuse", {"moss.tga"});
    Store("Vale.SSS", pack);

    bool seenDuringLoad = false;
    // The callback has to be set before Load. It is called with a flag, and the probe is made on
    // the call where that flag is true, while the load is still under way.
    scene->SetLoadCallback("Moss", [&](bool before) {
        if (before)
            seenDuringLoad = CanOpen("probe.txt");
    });
    // Shows that the current directory alone does not serve the probe, so a hit during the load
    // must come from the texture directory.
    EXPECT_FALSE(CanOpen("probe.txt"));
    scene->Load("Vale.SSS");
    EXPECT_TRUE(seenDuringLoad);
    EXPECT_FALSE(CanOpen("probe.txt")) << "the directory must be gone after the load";
    // The material's texture came from the directory.
    EXPECT_EQ(scene->GetTextureCache().GetCount(), 1u);
}

// Lost.sss is never stored although its texture directory exists, so the load fails at a point
// where the directory could have been left behind.
TEST_F(SceneDirectoryTest, TextureDirectoryGoesAlsoWhenTheLoadFails)
{
    WriteFile("Lost.textures/probe.txt", "here");
    const size_t mark = LogMark();
    scene->Load("Lost.sss");
    // Comparing the whole log text since the mark also proves that nothing else was logged.
    EXPECT_EQ(scene_fixture::Unstamped(LogSince(mark)), "FAILED to load scene file: Lost.sss\n");
    EXPECT_FALSE(CanOpen("probe.txt"));
    // A file, not a directory, of that name is not added.
    WriteFile("Flat.textures", "not a directory");
    ScenePack::Scene pack;
    scenepack::AddNode(&pack, "N");
    LoadPack("Flat.sss", pack);
    EXPECT_NE(scene->GetGeomObject("N"), nullptr);
}

// Both materials name the same image for the same kind of map, so they share one texture.
// Resetting the scene inside the test lets the count be read before TearDown runs.
TEST_F(SceneTest, DestroyedSceneReleasesItsDeviceObjects)
{
    // The baseline is measured and not taken as zero, since the fixture may already hold device
    // objects.
    const long before = d3d9_test::LiveObjectCount();
    ScenePack::Scene pack;
    scenepack::AddImage(&pack, "bark.tga", MakeTga(8, 8, 0xFF804020));
    for (const char* name : {"Bark", "Bark2"}) {
        ScenePack::Material* m = scenepack::AddMaterial(&pack, name);
        scenepack::AddMap(m, "Diffuse", {"bark.tga"});
    }
    LoadPack("Bark.sss", pack);
    EXPECT_EQ(scene->GetTextureCache().GetCount(), 1u) << "one image through one kind of map loads once";
    EXPECT_GT(d3d9_test::LiveObjectCount(), before);
    scene.reset();
    EXPECT_EQ(d3d9_test::LiveObjectCount(), before);
}

// Covers the names BindTuning makes, the values it starts with and the listeners it installs. In
// "Lamp 1.a" the space and the dot both become underscores, which keeps the dot free to separate
// the parts of a tuning name.
TEST_F(SceneTest, BindTuningBindsLightValues)
{
    ScenePack::Scene pack;
    ScenePack::Light* lamp = PointLight(&pack, "Lamp 1.a");
    scenepack::SetColor(lamp->mutable_diffuse(), 0.25f, 0.5f, 0.75f, 1);
    scenepack::SetColor(lamp->mutable_specular(), 1, 1, 1, 1);
    lamp->set_attenlinear(0.125f);
    lamp->set_range(40);
    scenepack::AddLight(&pack, "Sun", ScenePack::Light::DIRECTIONAL);
    scenepack::AddMaterial(&pack, "Bump_Rock_1");
    LoadPack("Tune.sss", pack);

    TuningControl tuning;
    // A value the values text already holds keeps its value.
    *tuning.GetValuePtr("Scene.Lamp_1_a.Range", 7.0f) = 7.0f;
    // A bump material's setting moves onto the name shared by all bump
    // materials of that kind.
    float gloss = 0;
    // The link is made under the material's own name before binding. Setting the shared name
    // afterwards must still reach it, which shows that existing links move along with the setting.
    tuning.AddParameterLink("Scene.Materials.Bump_Rock_1.Gloss", [&](float v) { gloss = v; });
    scene->BindTuning(&tuning, "Scene.");
    tuning.SetValue("BumpMaterials.Rock.Gloss", 3.0f);
    EXPECT_EQ(gloss, 3.0f);

    Light* light = scene->GetLight("Lamp 1.a");
    // This is a reference into the light, so the checks after each later notification read the
    // current values.
    const D3DLIGHT9& record = light->GetLight();
    // The pack gave a white specular colour. Binding replaces it with the diffuse colour, because
    // one Color value drives both.
    EXPECT_EQ(record.Specular.r, 0.25f);
    EXPECT_EQ(record.Specular.g, 0.5f);
    EXPECT_EQ(record.Specular.b, 0.75f);
    EXPECT_EQ(record.Specular.a, 1.0f);
    EXPECT_EQ(record.Diffuse.a, 1.0f);
    // The 7 stored before binding wins over the pack's 40 for the shader range.
    EXPECT_EQ(light->GetShaderRange(), 7.0f);
    EXPECT_EQ(record.Range, 40.0f) << "the device range is not bound";

    struct Case {
        const char* name;
        float value;
    };
    const Case defaults[] = {
        {"Scene.Lamp_1_a.AttenuationConst", 1.0f}, {"Scene.Lamp_1_a.AttenuationLinear", 0.125f},
        {"Scene.Lamp_1_a.AttenuationQuadratic", 0.0f}, {"Scene.Lamp_1_a.Enable", 1.0f},
        {"Scene.Lamp_1_a.Color.r", 0.25f}, {"Scene.Lamp_1_a.Color.b", 0.75f},
        {"Scene.Lamp_1_a.ShaderAttenuationSmooth", 0.0f}, {"Scene.Sun.Range", 0.0f},
    };
    for (const Case& c : defaults) {
        EXPECT_TRUE(tuning.Exists(c.name)) << c.name;
        EXPECT_EQ(*tuning.GetValuePtr(c.name), c.value) << c.name;
    }

    // Listeners: the attenuation, the colour and the switch.
    *tuning.GetValuePtr("Scene.Lamp_1_a.AttenuationQuadratic") = 0.5f;
    // A write through the pointer is followed by an explicit Notify to reach the listener, while
    // SetValue below needs no second call.
    tuning.Notify("Scene.Lamp_1_a.AttenuationQuadratic");
    EXPECT_EQ(record.Attenuation2, 0.5f);
    // The listener leaves the linear term at the pack's 0.125 when the quadratic one changes.
    EXPECT_EQ(record.Attenuation1, 0.125f);
    tuning.SetValue("Scene.Lamp_1_a.ShaderAttenuationSmooth", 0.3f);
    EXPECT_EQ(light->GetShaderAttenuationSmooth(), 0.3f);

    ASSERT_TRUE(light->IsEnabled());
    struct Switch {
        float value;
        bool enabled;
    };
    // The switch turns on strictly above one half: 0.5 is still off and 0.51 is on.
    for (const Switch s : {Switch{0.0f, false}, Switch{0.5f, false}, Switch{0.51f, true}, Switch{1.0f, true}}) {
        tuning.SetValue("Scene.Lamp_1_a.Enable", s.value);
        EXPECT_EQ(light->IsEnabled(), s.enabled) << s.value;
    }
    // The loop above ends with the lamp on, so it is switched off again before the update chooses
    // which lights to apply.
    tuning.SetValue("Scene.Lamp_1_a.Enable", 0.0f);
    scene->UpdateWithoutRenderQueue();
    EXPECT_EQ(scene->GetLightSystem()->GetAppliedLightCount(), 1u) << "only the sun is set";
    EXPECT_EQ(scene->GetLightSystem()->GetAppliedLight(0), scene->GetLight("Sun"));
}

// The setter changes the light but not the tuning value, so the two disagree until the effect
// manager notifies its observers. The bound 1000 then replaces the 99.
TEST_F(SceneTest, EffectReloadRenotifiesTuning)
{
    ScenePack::Scene pack;
    PointLight(&pack, "Lamp");
    LoadPack("Reload.sss", pack);
    TuningControl tuning;
    scene->BindTuning(&tuning, "Scene.");
    Light* light = scene->GetLight("Lamp");
    // Changed behind the listener's back: a reload puts the value back.
    light->SetShaderRange(99.0f);
    EffectManager::Instance(Storage::CMainStorage::Instance())->NotifyObservers(nullptr);
    EXPECT_EQ(light->GetShaderRange(), 1000.0f);
}

}  // namespace
