// The luabind classes of the scene script: texts, the Object base of
// GeomObject, meshes and materials, the tuning values with their listeners,
// and calls that fit no signature.
#include "ScriptFixture.h"

#include <cinttypes>
#include <regex>

#include "Graphics/Material.h"

using script_test::ScriptTest;

namespace {

// These tests call the bound classes from Lua through the globals UnitScene and Ctrl, which
// OpenState points at the fixture's scene and tuning values. Results are read back as text with
// Eval, while effects on nodes and values are checked on the C++ objects themselves. For listeners
// the flow runs the other way: Change stores a value in C++ and notifies, and the Lua function
// records what it received or raises.
TEST_F(ScriptTest, LuabindTextsNameTheObjectAndItsAddress)
{
    ASSERT_TRUE(OpenState("G = UnitScene:GetGeomObject('Door01')"));
    const struct {
        const char* expression;
        const char* pattern;
    } cases[] = {
        {"tostring(UnitScene)", R"(Scene\(0x[0-9A-F]{8,16}\))"},
        {"tostring(G)", R"(GeomObject\(Door01, 0x[0-9A-F]{8,16}\))"},
        {"tostring(G:GetMesh(0))", R"(Mesh\(0x[0-9A-F]{8,16}\))"},
        {"tostring(G:GetMesh(0):GetMaterial())", R"(Material\(Stone, 0x[0-9A-F]{8,16}\))"},
    };
    // regex_match requires the whole text to fit, so stray characters around the address fail the
    // case.
    for (const auto& c : cases)
        EXPECT_TRUE(std::regex_match(Eval(c.expression), std::regex(c.pattern))) << Eval(c.expression);
    // The address is the object's own.
    char expected[64];
    // Eight is a minimum width: a shorter address is padded with zeros, a longer one is printed in
    // full, hence 8 to 16 digits in the patterns above.
    std::snprintf(expected, sizeof expected, "Scene(0x%08" PRIXPTR ")", reinterpret_cast<uintptr_t>(scene.get()));
    EXPECT_EQ(Eval("tostring(UnitScene)"), expected);
}

TEST_F(ScriptTest, GeomObjectsAnswerAsObjects)
{
    ASSERT_TRUE(OpenState("G = UnitScene:GetGeomObject('Door01')"));
    // Door01 has one mesh, so index 1 is past the end and gives nil. Lamp exists but is a light,
    // so asking for it as geometry gives nil too, not an error.
    EXPECT_EQ(Eval("G:GetName(), G:GetNumMeshes(), G:GetMesh(1), UnitScene:GetGeomObject('Lamp')"),
              "Door01, 1, nil, nil");
    EXPECT_EQ(Run("G:StartMatrixAnimation(0, 1000, 0, 1, -1, false, false)"), "");
    EXPECT_EQ(Run("G:SetVisible(false, true); G:EnableAmbient(true, false)"), "");
    EXPECT_FALSE(Geom("Door01")->IsVisible());
    EXPECT_TRUE(Geom("Door01")->IsAmbientEnabled());
    EXPECT_EQ(Run("G:GetMesh(0):GetMaterial():SetEffectNameTemplate('Special.*')"), "");
    // Calls that fit no registered signature raise inside the script.
    for (const char* call : {"Ctrl:Get('x')", "G:SetVisible('yes', true)", "G:GetMesh()", "UnitScene:GetGeomObject()"})
        EXPECT_NE(Run(call).find("No matching overload found"), std::string::npos) << call;
    // The message differs from the overload error: the call itself is accepted, and the type of
    // the second argument is checked afterwards.
    EXPECT_NE(Run("Ctrl:AddParameterLink('x', 5)").find("must be a function"), std::string::npos);
}

TEST_F(ScriptTest, TuningGetCreatesWithTheFirstDefault)
{
    ASSERT_TRUE(OpenState());
    // The first call creates the value as 3; the second finds it and ignores its default of 5.
    EXPECT_EQ(Eval("Ctrl:Get('Fresh.Value', 3), Ctrl:Get('Fresh.Value', 5)"), "3, 3");
    EXPECT_FLOAT_EQ(*tuning.GetValuePtr("Fresh.Value"), 3);
    EXPECT_TRUE(tuning.GetValueRecord("Fresh.Value").IsUsed());
    Change("Fresh.Value", 8);
    // The changed 8 wins over the default 0. 1e300 does not fit a float and is held at the largest
    // finite one instead of becoming infinite.
    EXPECT_EQ(Eval("Ctrl:Get('Fresh.Value', 0), Ctrl:Get('Huge', 1e300)"), "8, 3.4028234663853e+38");
}

TEST_F(ScriptTest, TuningListenersRunAtOnceOnChangeAndNeverAfterTheStateCloses)
{
    // The listener must stay callable after the coroutine that added it has ended.
    ASSERT_TRUE(OpenState(R"(
        seen = {}
        -- Added inside Proxy:Init, that is inside a coroutine.
        function lua_Proxy:Init()
            Ctrl:AddParameterLink("Light.Level", function(v) seen[#seen + 1] = v end)
        end
    )"));
    // Adding the listener calls it at once, here with 0 for a value nobody has set.
    EXPECT_EQ(Eval("table.concat(seen, ',')"), "0");
    Change("Light.Level", 2);
    // Light.Other has no listener, so its 4 must not show up in the list.
    Change("Light.Other", 4);
    Change("Light.Level", 5);
    EXPECT_EQ(Eval("table.concat(seen, ',')"), "0,2,5");

    // This listener is called at once with 5 and raises, yet the script that adds it sees no
    // error.
    EXPECT_EQ(Run("Ctrl:AddParameterLink('Light.Level', function(v) error('listener broke at ' .. v) end)"), "");
    size_t mark = Mark();
    Change("Light.Level", 6);
    EXPECT_NE(LogSince(mark).find("listener broke at 6"), std::string::npos) << LogSince(mark);
    // A failing listener must leave nothing on the Lua stack, or repeated changes would fill it.
    EXPECT_EQ(lua_gettop(L), 0);

    // The tuning values outlive the state, so closing has to drop the links; one left behind would
    // call into a closed state.
    CloseState();
    mark = Mark();
    Change("Light.Level", 7);  // nothing runs, nothing is logged
    EXPECT_EQ(LogSince(mark), "");
}

}  // namespace
