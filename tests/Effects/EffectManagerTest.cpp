// The shipped effect files, meta effects, and the effect manager's lookups,
// header scan, meta-effect cache and observers.
#include "EffectsFixture.h"

#include "Effects/EffectManager.h"
#include "Storage/Storage.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Checks how effects are found, built and cached, first on the effect files in TARN_EFFECTS_DIR
// and then on small files written for one test. The first group runs the real files through the
// Lua step and the parser, so editing those files can break expectations here. The ManagerTest
// group writes effects whose technique is named after the file, which lets a lookup result be
// compared as a file name. A manager reads through the storage it is given by pointer, so the
// storage is declared before it and outlives it. The observer test uses the shared instance
// instead of a local manager.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(EffectsTest, ShippedEffectsBuildWithoutMessages)
{
    Storage::CDiskStorage storage;
    storage.SetRootDirectory(TARN_EFFECTS_DIR);
    EffectManager manager(&storage);
    LuaVariableRecord zero{0}, one{1};
    const LuaVariableMap uvSets = {{"DiffuseUVSet", &zero}, {"DetailUVSet", &one}};
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TARN_EFFECTS_DIR)) {
        if (entry.path().extension() != ".xml")
            continue;
        ++files;
        std::string text = ReadFile(entry.path());
        Effect meta;
        meta.GetMetaText().SetLuaState(&manager.GetLuaState());
        // SetSourceText returns true for meta text only. Such text is a template, so its Lua part
        // has to run with values for both UV sets, and the parser is then given the output instead
        // of the file's own text.
        if (meta.SetSourceText(text.data(), text.size())) {
            EXPECT_TRUE(meta.GetMetaText().Update(&uvSets).empty()) << entry.path();
            text = meta.GetMetaText().GetOutput();
        }
        ASSERT_TRUE(Parse(text)) << entry.path();
        // The streamed operand is evaluated only when the expectation fails, which means at least
        // one message exists, so Messages()[0] does not index an empty list.
        EXPECT_TRUE(Messages().empty()) << entry.path() << ": " << Messages()[0];
        EXPECT_GE(effect->GetTechniqueCount(), 1) << entry.path();
    }
    // Without this count a directory with no .xml file would let the test pass with nothing
    // parsed.
    EXPECT_GE(files, 5);
}

TEST_F(EffectsTest, ShippedVariantsLinksAndMetaStages)
{
    Storage::CDiskStorage storage;
    storage.SetRootDirectory(TARN_EFFECTS_DIR);
    EffectManager manager(&storage);
    Effect* specular = manager.FindEffect({"Bump", "Diffuse"}, "^Specular");
    ASSERT_NE(specular, nullptr);
    Technique& shader = specular->GetTechnique(0);
    EXPECT_EQ(shader.GetPass(0).GetPixelShaderVariants().size(), 2u);
    // Nothing here sets SpecularPow, so the 16 comes from the effect file itself.
    EXPECT_EQ(shader.FindVariable("SpecularPow")->GetDWORD(), 16);
    EXPECT_TRUE(shader.NeedsTangents());

    Effect* omni = manager.GetEffect("Diffuse.Omni");
    ASSERT_NE(omni, nullptr);
    ASSERT_EQ(omni->GetTechniqueCount(), 2);
    EXPECT_EQ(omni->GetTechnique(1).GetName(), "OmniPass");
    // Equal pointers show that the second technique uses the first one's vertex shader object and
    // not a second compilation of the same code.
    EXPECT_EQ(omni->GetTechnique(1).GetPass(0).GetVertexShaderVariants()[0].shader,
              omni->GetTechnique(0).GetPass(0).GetVertexShaderVariants()[0].shader);

    Effect* meta = manager.FindEffect({"Detail", "Diffuse"}, "DiffuseDetail$");
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->IsMeta());
    EXPECT_EQ(meta->GetName(), "Meta.DiffuseDetail");
    // A meta effect found by the manager is still a template: it has a name and a condition, but
    // no techniques until it is built with variables.
    EXPECT_EQ(meta->GetTechniqueCount(), 0);
    // Building fills the effect it is handed, so it works on a copy and the manager's entry stays
    // a template.
    Effect copy = *meta;
    LuaVariableRecord two{2};
    const LuaVariableMap variables = {{"DetailUVSet", &two}};
    // DiffuseUVSet is missing: reported, read as 0, and the effect still builds.
    const size_t mark = LogMark();
    MakeMetaEffectWithoutStaticVariables(&copy, &variables);
    EXPECT_NE(LogSince(mark).find("pNewAccessedVariables exist"), std::string::npos);
    ASSERT_TRUE(copy.IsBuilt());
    ASSERT_EQ(copy.GetTechniqueCount(), 1);
    const auto& states = copy.GetTechnique(0).GetPass(0).GetTextureStageStates();
    std::vector<std::pair<int, int>> texCoords;
    for (const PassTextureStageState& s : states)
        if (s.state == D3DTSS_TEXCOORDINDEX)
            texCoords.push_back({s.stage, s.variable->GetDWORD()});
    // The pairs are stage and coordinate set. Stage 0 gets the missing DiffuseUVSet as 0, stage 1
    // gets DetailUVSet as 2.
    EXPECT_EQ(texCoords, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
    EXPECT_TRUE(copy.MatchesMaps({"Diffuse", "Detail"}));
}

TEST_F(EffectsTest, MetaSourceTakesOneLineNameAndConditionBlocks)
{
    Effect effect;
    const std::string plain = "<Effect><Name>P</Name></Effect>";
    effect.SetName("Kept");
    // Text with neither a condition nor a Lua block is refused as meta source, and the refusal
    // leaves the name set before untouched.
    EXPECT_FALSE(effect.SetSourceText(plain.data(), plain.size()));
    EXPECT_EQ(effect.GetName(), "Kept");

    const size_t mark = LogMark();
    // Both condition blocks fit on one line, so the scan sees both. It keeps the first, Diffuse,
    // and reports the second.
    const std::string twice = "<Effect><Name>M</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n"
                              "<Condition><Texture>Bump</Texture></Condition><lua></lua></Effect>";
    EXPECT_TRUE(effect.SetSourceText(twice.data(), twice.size()));
    EXPECT_EQ(effect.GetName(), "M");
    std::vector<std::string> names;
    effect.GetConditionTextureNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Diffuse"}));
    EXPECT_EQ(CountOf(LogSince(mark), "Error: second Condition block in meta effect \n"), 1u);

    // The condition block is spread over several lines, so SetSourceText finds no textures in it.
    // The full parse during the build reads it and brings the count to one.
    const std::string multiLine = "<Effect><Name>N</Name><Condition>\n<Texture>Diffuse</Texture>\n</Condition>"
                                  "<lua>print('<Technique/>')</lua></Effect>";
    EXPECT_TRUE(effect.SetSourceText(multiLine.data(), multiLine.size()));
    EXPECT_TRUE(effect.GetConditionTextures().empty());
    CLuaState state;
    // The Lua code emits effect text through print, so print must be bound to the buffer before
    // the build. The printed Technique element becomes the effect's single technique.
    state.RegisterFunction(LuaPrintToBuffer, "print");
    effect.GetMetaText().SetLuaState(&state);
    MakeMetaEffectWithoutStaticVariables(&effect, nullptr);
    EXPECT_TRUE(effect.IsBuilt());
    EXPECT_EQ(effect.GetConditionTextures().size(), 1u);
    EXPECT_EQ(effect.GetTechniqueCount(), 1);
}

// The condition is compared as a whole set: a missing map, an extra map or a different letter case
// makes the match fail, while the order does not matter.
TEST(EffectMaps, ConditionMustEqualTheMapsInAnyOrder)
{
    Effect effect;
    effect.AddConditionTexture("Diffuse", nullptr);
    effect.AddConditionTexture("Bump", "2D");
    // A null type is accepted and reads back as an empty string.
    EXPECT_EQ(effect.GetConditionTextures()[0].type, "");
    EXPECT_TRUE(effect.MatchesMaps({"Bump", "Diffuse"}));
    EXPECT_FALSE(effect.MatchesMaps({"Diffuse"}));
    EXPECT_FALSE(effect.MatchesMaps({"Diffuse", "Bump", "Light"}));
    EXPECT_FALSE(effect.MatchesMaps({"diffuse", "Bump"}));
}

// Gives a test its own directory as storage root. Process id and test name are both in the
// directory name, so tests running at the same time do not see one another's files.
class ManagerTest : public EffectsTest {
protected:
    void SetUp() override
    {
        EffectsTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("effects-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        storage.SetRootDirectory(dir.c_str());
    }
    void TearDown() override
    {
        // The shared instance points to the storage member of this fixture, so it has to go before
        // the fixture does. This also runs after tests that did not create an instance.
        EffectManager::DestroyInstance();
        std::filesystem::remove_all(dir);
        EffectsTest::TearDown();
    }
    void Write(const std::string& file, const std::string& name, const std::string& textures)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a manager reads it. The condition stays on one line, as the header scan needs.
        std::ofstream(dir / file) << "<Effect><Name>" << name << "</Name><Condition>" << textures
                                  << "</Condition><Technique><Name>" << file << "</Name></Technique></Effect>";
    }
    // Needs an effect with at least one technique when the pointer is not null, so it does not
    // suit an unbuilt meta effect.
    static std::string FileOf(Effect* effect) { return effect ? effect->GetTechnique(0).GetName() : "none"; }

    std::filesystem::path dir;
    Storage::CDiskStorage storage;
};

TEST_F(ManagerTest, FindEffectByPatternAndExactConditionSet)
{
    Write("a.xml", "Water.Bump.Light", "<Texture>Diffuse</Texture><Texture>Bump</Texture><Texture>Light</Texture>");
    Write("b.xml", "Water.Bump", "<Texture>Diffuse</Texture><Texture>Bump</Texture>");
    Write("c.xml", "Plain", "");
    // The extension is matched without regard to case, so d.XML counts as an effect file, while
    // notes.txt does not even though its content would match.
    Write("d.XML", "Stone", "<Texture>Diffuse</Texture>");
    Write("notes.txt", "Stone.Notes", "<Texture>Diffuse</Texture>");
    std::ofstream(dir / "lower.xml") << "<EFFECT><name>Lower</name></EFFECT>";
    // A link to a missing target appears in the directory but cannot be opened, so it must not
    // enter the list.
    std::filesystem::create_symlink(dir / "missing-target", dir / "broken.xml");
    EffectManager manager(&storage);
    struct Case {
        std::vector<std::string> maps;
        const char* pattern;
        const char* file;
    };
    // Water matches the names in a.xml and b.xml, and the exact map set picks b.xml. An empty set
    // finds the effect without conditions, and the malformed pattern "(" gives no effect instead
    // of an error.
    const Case cases[] = {
        {{"Bump", "Diffuse"}, "Water", "b.xml"},
        {{"Bump", "Diffuse"}, "Bump$", "b.xml"},
        {{"Bump", "Diffuse"}, "^Bump", "none"},
        {{"Diffuse", "Bump", "Light"}, "Light", "a.xml"},
        {{}, "Plain", "c.xml"},
        {{"Diffuse"}, "Sto", "d.XML"},
        {{"Diffuse"}, "stone", "none"},
        {{"Diffuse"}, "(", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileOf(manager.FindEffect(c.maps, c.pattern)), c.file) << c.pattern;
    // The header scan is case-sensitive: "<name>" gives the empty name.
    EXPECT_EQ(FileOf(manager.GetEffect("Lower")), "none");
    bool lowerListed = false;
    for (const auto& file : manager.GetEffectFiles()) {
        EXPECT_NE(file->GetPath(), "broken.xml");
        if (file->GetPath() == "lower.xml") {
            lowerListed = true;
            EXPECT_EQ(file->GetEffectName(), "");
        }
    }
    EXPECT_TRUE(lowerListed);
    // The five are a, b, c, d and lower; the text file and the broken link are left out.
    EXPECT_EQ(manager.GetEffectFiles().size(), 5u);
}

TEST_F(ManagerTest, MaterialSetNamePrefixesLookups)
{
    Write("plain.xml", "Leaves", "<Texture>Diffuse</Texture>");
    Write("winter.xml", "Winter.Leaves", "<Texture>Diffuse</Texture>");
    Write("other.xml", "Bark", "<Texture>Diffuse</Texture>");
    EffectManager manager(&storage);
    EXPECT_EQ(FileOf(manager.GetEffect("Leaves")), "plain.xml");
    manager.SetMaterialSetName("Winter");
    EXPECT_EQ(FileOf(manager.GetEffect("Leaves")), "winter.xml");
    // There is no Winter.Bark, so the lookup falls back to the name without the prefix.
    EXPECT_EQ(FileOf(manager.GetEffect("Bark")), "other.xml");
    EXPECT_EQ(FileOf(manager.FindEffect({"Diffuse"}, "Leaves")), "winter.xml");
    const size_t mark = LogMark();
    manager.SetMaterialSetName("Summer");
    EXPECT_NE(LogSince(mark).find("Material set name is already set"), std::string::npos);
    // The second name replaces the first despite the message: with Winter still set this would
    // give winter.xml, but Summer.Leaves does not exist and the plain name is used.
    EXPECT_EQ(FileOf(manager.GetEffect("Leaves")), "plain.xml");
}

TEST(MetaEffectKey, OrdersByFileThenValues)
{
    const MetaEffectKey a{"f", {{"A", 1}, {"B", 2}}}, b{"f", {{"A", 1}, {"B", 3}}}, c{"f", {{"A", 1}}},
        d{"f", {{"A", 1}, {"B", 0}}}, e{"e", {{"Z", 9}}};
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // A list that is the beginning of a longer one sorts first, so a key without B differs from a
    // key with B = 0.
    EXPECT_TRUE(c < d);
    EXPECT_TRUE(e < c);
    // A key must not be less than itself, or an ordered container could not recognise equal keys.
    EXPECT_FALSE(a < a);
}

TEST_F(ManagerTest, MetaEffectCacheStoresCopies)
{
    EffectManager manager(&storage);
    Effect built;
    built.SetName("Built");
    manager.StoreMetaEffect("m.xml", {{"A", 1}}, built);
    // Renaming the original after storing it shows that the cache holds its own copy.
    built.SetName("Changed");
    ASSERT_NE(manager.FindMetaEffect("m.xml", {{"A", 1}}), nullptr);
    EXPECT_EQ(manager.FindMetaEffect("m.xml", {{"A", 1}})->GetName(), "Built");
    EXPECT_EQ(manager.FindMetaEffect("m.xml", {{"A", 1}, {"B", 0}}), nullptr);
    EXPECT_EQ(manager.FindMetaEffect("m.xml", {{"A", 2}}), nullptr);
}

// Has no registration code of its own; the base class enters the object with the manager and takes
// it out again.
class CountingObserver : public EffectUpdateObserver {
public:
    void OnEffectUpdate(Effect*) override { ++calls; }
    int calls = 0;
};

TEST_F(ManagerTest, ObserversRegisterThemselvesAndAreRemovedWhollly)
{
    // The instance is created before the observers, so that they have a manager to register with.
    EffectManager* manager = EffectManager::Instance(&storage);
    {
        CountingObserver first;
        CountingObserver second;
        EXPECT_EQ(manager->GetObserverCount(), 2u);
        // The same observer may be entered twice and is then called twice for one notification, so
        // first counts 2 and second counts 1.
        manager->AddObserver(&first);
        manager->NotifyObservers(nullptr);
        EXPECT_EQ(first.calls, 2);
        EXPECT_EQ(second.calls, 1);
        // One removal takes out both entries of first, which leaves just second.
        manager->RemoveObserver(&first);
        EXPECT_EQ(manager->GetObserverCount(), 1u);
    }
    EXPECT_EQ(manager->GetObserverCount(), 0u);
    // An observer outliving the manager leaves safely.
    auto late = std::make_unique<CountingObserver>();
    EffectManager::DestroyInstance();
    late.reset();
}

}  // namespace
