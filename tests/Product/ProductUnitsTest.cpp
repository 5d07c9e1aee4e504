// The product's people on the null device: three scripted units from a
// small units pack, their speed values, debug output, material copies and
// the skin shadow material.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Graphics/Material.h"
#include "Nature/ShadowVolumes.h"
#include "ProductSceneFixture.h"
#include "Scene/Mesh.h"
#include "Units/Unit.h"
#include "Units/UnitController.h"
#include "Units/UnitManager.h"

namespace {

using namespace product_test;

// Three units: a father who walks, a son who sits (both in one material),
// and a dog without a name of its own.
const char* const kUnitsScript = R"(function Proxy:Init() end
function Proxy:Render() end
function UnitManager:Init()
    local father = self:AddUnit("Dummy_Father", "Father", "_Father", "Stay")
    father:AddMatrixAnimation("Walk", 0, 10)
    father:AddMatrixAnimation("Run", 10, 20)
    father:SetVariable("OrigName", "Father_walk")
    local son = self:AddUnit("Dummy_Son", "Son", "_Son", "Stay")
    son:AddMatrixAnimation("Walk", 0, 10)
    son:SetVariable("OrigName", "Son_sit")
    self:AddUnit("Dummy_Dog", "Dog", "_Dog", "Stay")
end
function Unit:Stay()
    while true do self:Wait(1) end
end
)";

// Puts a carriage return before every line feed, so "a\nb" grows from three characters to four.
// The input must have bare line feeds, since existing carriage returns are kept and would be
// doubled.
std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

class ProductUnitsTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // The counter is static and outlives any one manager, so it is reset before each load to
        // make every test count its units from the same start.
        UnitManager::ResetAddUnitCounter();
        ScenePack::Scene pack;
        scenepack::AddImage(&pack, "b.tga", TinyTga());
        for (const char* material : {"Skin", "Fur"})
            scenepack::AddMap(scenepack::AddMaterial(&pack, material), "Diffuse", {"b.tga"});
        // Only the first entry is spelled as std::pair, and the others take their type from it.
        // The father and the son share "Skin" on purpose, because the test of the material copies
        // depends on it.
        for (const auto& [name, material] : {std::pair{"Father", "Skin"}, {"Son", "Skin"}, {"Dog", "Fur"}}) {
            // The node carries the name that the script passes to AddUnit, and the body hangs
            // below it.
            scenepack::AddNode(&pack, std::string("Dummy_") + name);
            ScenePack::GeomObject* body = scenepack::AddNode(&pack, name, std::string("Dummy_") + name);
            scenepack::AddQuadMesh(body, material, 1);
            // A hat: a second object with a mesh below the body.
            scenepack::AddQuadMesh(scenepack::AddNode(&pack, std::string(name) + "_hat", name), material, 0.5f);
        }
        Store("Units.sss", pack);
        memory.files["Units.lua"] = Crlf(kUnitsScript);
        // The helper script is the real one from the resources, read in binary mode so that its
        // line endings arrive unchanged.
        std::ifstream util(TARN_RESOURCE_DIR "/scripts/UnitUtil.lua", std::ios::binary);
        std::ostringstream text;
        text << util.rdbuf();
        memory.files["UnitUtil.lua"] = text.str();
    }
    // The last part of each key is the OrigName that the script sets for the unit. The values are
    // written before Load, so that the units find them when they are created.
    void LoadWithValues(int quality, float debugInfo = 0)
    {
        *host->tuning.GetValuePtr("Units.People.Speeds.Father_walk") = 15;
        *host->tuning.GetValuePtr("Units.People.OrigSpeeds.Father_walk") = 1500;
        *host->tuning.GetValuePtr("Units.People.Speeds.Son_sit") = 0;
        *host->tuning.GetValuePtr("Units.People.OrigSpeeds.Son_sit") = 0;
        *host->tuning.GetValuePtr("Units.OutputDebugInfo") = debugInfo;
        Load(quality);
    }
    // Needs a loaded product with people: the controller is null when they are switched off, and
    // this does not check for it.
    CUnit* Unit(const char* name) { return product->GetUnitController()->GetUnitManager()->FindUnit(name); }
    // Finds the animation by name and then its record by comparing entry pointers. The result -1
    // means that the animation does not depend on speed, which keeps it apart from a stored
    // reference of 0.
    static float WalkReference(CUnit* unit, const char* animation)
    {
        AnimationEntry* entry = unit->m_pAnimationController->GetAnimation(animation);
        for (const auto& record : unit->m_SpeedDependentAnimations)
            if (record.entry == entry)
                return record.referenceSpeed;
        return -1;  // none
    }
};

TEST_F(ProductUnitsTest, SpeedValuesDriveUnitsAndTheirAnimations)
{
    // The mark is taken before loading, so the search below sees only messages from this load.
    const size_t mark = LogMark();
    LoadWithValues(2);
    ASSERT_NE(product->GetUnitController(), nullptr);
    ASSERT_TRUE(product->GetUnitController()->IsInitialised()) << LogSince(mark);
    CUnit* father = Unit("_Father");
    CUnit* son = Unit("_Son");
    ASSERT_TRUE(father && son);
    EXPECT_FLOAT_EQ(father->m_fSpeed, 15);
    EXPECT_FLOAT_EQ(WalkReference(father, "Walk"), 1500);
    // One reference value serves all of the father's animations, so "Run" gets the same 1500 as
    // "Walk".
    EXPECT_FLOAT_EQ(WalkReference(father, "Run"), 1500);
    // A speed of 0 is accepted for someone who sits. Only the reference speed has to be above 0,
    // and refusing it leaves the animation without a record.
    EXPECT_FLOAT_EQ(son->m_fSpeed, 0);
    EXPECT_EQ(WalkReference(son, "Walk"), -1) << "a reference of 0 is refused";
    EXPECT_NE(LogSince(mark).find("unit speed must be > 0"), std::string::npos);

    // The link stays: a later edit reaches the unit at once.
    *host->tuning.GetValuePtr("Units.People.OrigSpeeds.Father_walk") = 1200;
    // Writing through the pointer does not announce the change, so the key is notified by hand.
    host->tuning.Notify("Units.People.OrigSpeeds.Father_walk");
    EXPECT_FLOAT_EQ(WalkReference(father, "Walk"), 1200);
    // The dog has no name of its own: no speed values.
    EXPECT_FALSE(host->tuning.Exists("Units.People.Speeds."));
}

TEST_F(ProductUnitsTest, DebugOutputForAllOneOrNoUnit)
{
    struct Case {
        float value;
        std::vector<bool> expected;  // father, son, dog
    };
    // A positive value picks one unit by its place in the script, counted from 1, so 2 is the son.
    // With three units 5 matches nobody, 0 switches the output off and -1 turns it on for
    // everyone.
    const Case cases[] = {{0, {false, false, false}},
                          {2, {false, true, false}},
                          {5, {false, false, false}},
                          {-1, {true, true, true}}};
    for (const Case& c : cases) {
        product.reset();
        host = std::make_unique<FakeHost>(device);
        // Each pass loads the units again, so the count has to start over here too. SetUp covers
        // only the first pass.
        UnitManager::ResetAddUnitCounter();
        LoadWithValues(2, c.value);
        std::vector<bool> flags;
        for (const char* name : {"_Father", "_Son", "_Dog"})
            flags.push_back(Unit(name)->m_bDebugOutput);
        EXPECT_EQ(flags, c.expected) << "Units.OutputDebugInfo " << c.value;
    }
}

TEST_F(ProductUnitsTest, MeshesGetMaterialsOfTheirOwn)
{
    LoadWithValues(2);
    // Father and son shared "Skin"; every object now has its own copy.
    std::vector<std::string> names;
    for (const UnitShadowEntry& entry : product->GetShadowCasters()) {
        // The ropes' entry has no unit, and its materials are not part of this check.
        if (!entry.unit)
            continue;
        for (GeomObject* object : entry.objects)
            for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
                Mesh* mesh = object->GetMesh(i);
                // The volumes copy the body's material once more.
                const std::string& name = mesh->GetMaterial()->GetName();
                // Cuts off the volumes' suffix, if there is one. Without it find returns npos, and
                // substr then keeps the whole name.
                names.push_back(name.substr(0, name.find("_ShadVol")));
                EXPECT_FALSE(mesh->GetCullByBounds()) << object->GetName();
            }
    }
    // Each name is the shared material's name, an underscore and the object's name. The order is
    // that of the script, with each body before its hat.
    EXPECT_EQ(names, (std::vector<std::string>{"Skin_Father", "Skin_Father_hat", "Skin_Son", "Skin_Son_hat",
                                               "Fur_Dog", "Fur_Dog_hat"}));
    // Different names alone would not prove separate objects, so the pointers are compared as
    // well.
    EXPECT_NE(scene()->GetGeomObject("Father")->GetMesh(0)->GetMaterial(),
              scene()->GetGeomObject("Son")->GetMesh(0)->GetMaterial());
    EXPECT_NE(scene()->GetObject("UnitMatrixObject", 3), nullptr);

    // The skin shadow material: from the first unit only, flat white ambient.
    Material* skin = product->GetSkinShadowMaterial();
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetName(), "SkinShadowMaterial");
    EXPECT_EQ(skin->GetEffectNameTemplate(), "DiffuseSkinShadow");
    const D3DMATERIAL9& colours = skin->GetColours();
    // With black diffuse and white ambient, the material's colour does not depend on the direction
    // of the light.
    EXPECT_EQ(colours.Diffuse.r, 0);
    EXPECT_EQ(colours.Diffuse.a, 1);
    EXPECT_EQ(colours.Ambient.g, 1);
    EXPECT_EQ(skin->GetMap(MapDiffuse)->GetName(), "b.tga") << "copied from the father's mesh";
}

TEST_F(ProductUnitsTest, EveryPersonCastsAShadowThatTheVolumesFade)
{
    LoadWithValues(2);
    std::vector<std::string> casters;
    for (const UnitShadowEntry& entry : product->GetShadowCasters()) {
        // A null unit marks the ropes. They are kept in the list under a label, so that their
        // place in the order is checked too.
        if (!entry.unit) {
            casters.push_back("(ropes)");
            continue;
        }
        casters.push_back(entry.unit->m_Name);
        // Asserted before the record is read on the next line. The record must belong to the
        // unit's own geometry, or a person's shadow would fade with someone else's position.
        ASSERT_NE(entry.volumeRecord, nullptr) << entry.unit->m_Name;
        EXPECT_EQ(entry.volumeRecord->object, entry.unit->m_pGeometry) << entry.unit->m_Name;
    }
    // The ropes come first, followed by the people in the order in which the script adds them.
    EXPECT_EQ(casters, (std::vector<std::string>{"(ropes)", "_Father", "_Son", "_Dog"}));
}

TEST_F(ProductUnitsTest, NoPeopleNoUnits)
{
    *host->tuning.GetValuePtr("Units.OutputDebugInfo") = 0;
    // Level 2 loads people in the other tests, so here it is only the second argument, 0, that
    // keeps them out.
    Load(2, 0);
    EXPECT_EQ(product->GetUnitController(), nullptr);
    EXPECT_EQ(product->GetSkinShadowMaterial(), nullptr);
    EXPECT_EQ(scene()->GetGeomObject("Father"), nullptr) << "the units' pack is not loaded";
}

}  // namespace
