// The scene-script state, the argument helpers, the stack-depth guard and the
// generic handle binding.
#include "ScriptFixture.h"

#include <fstream>
#include <regex>

using script_test::ScriptTest;

namespace {

// The tests drive a real Lua state from C++ and check, layer by layer, the state itself, the
// helpers that take arguments off the stack, the depth guard and the handles that scripts hold.
// The first ones make and close their own state; the ScriptTest ones open a scene with OpenState
// first. There Run gives back the error text, empty on success, Eval gives the results as text
// joined by commas, and a mark taken before a call cuts the log down to what that call wrote.
TEST(ScriptState, IsLua51WithoutTheRuntimeExtensions)
{
    lua_State* L = InitLuaState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
    // The chunk returns five values for the five checks below. The last, pcall, also yields an
    // error message when it fails, but asking for exactly five results cuts it off.
    const char* check = R"(
        local missing = {}
        for _, name in ipairs({"string", "table", "math", "os", "io", "coroutine", "debug", "package"}) do
            if type(_G[name]) ~= "table" then missing[#missing + 1] = name end
        end
        return _VERSION, ffi == nil and jit == nil, package.loaded.ffi == nil and package.loaded.jit == nil,
               table.concat(missing, ","), pcall(require, "ffi")
    )";
    ASSERT_EQ(luaL_loadstring(L, check), 0);
    ASSERT_EQ(lua_pcall(L, 0, 5, 0), 0) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, 1), "Lua 5.1");
    EXPECT_TRUE(lua_toboolean(L, 2)) << "ffi or jit still global";
    EXPECT_TRUE(lua_toboolean(L, 3)) << "ffi or jit still loaded";
    EXPECT_STREQ(lua_tostring(L, 4), "");
    EXPECT_FALSE(lua_toboolean(L, 5)) << "require found ffi again";
    lua_close(L);
}

// Reads the process's own memory map, so it also finds a runtime that some other library pulled
// in.
TEST(ScriptState, ProcessHoldsOneLuaRuntime)
{
    lua_State* L = InitLuaState();
    ASSERT_NE(L, nullptr);
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> runtimes;
    // Matches a path whose last part begins with liblua or libluajit and contains .so. A library
    // is mapped in several pieces, and the set reduces them to one file name.
    static const std::regex library(R"(/(lib(lua|luajit)[^/]*\.so[^/]*)$)");
    for (std::string line; std::getline(maps, line);) {
        std::smatch m;
        if (std::regex_search(line, m, library))
            runtimes.insert(m[1].str());
    }
    // Must stop the test on failure, since the next line reads the first element of the set.
    ASSERT_EQ(runtimes.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(runtimes.begin()->rfind("libluajit-5.1", 0), 0u) << *runtimes.begin();
    lua_close(L);
}

// One helper call over one pushed value.
struct PopCase {
    const char* pushed;  // a Lua expression
    bool ok;
    const char* value;  // what came out, as text
};

// Compiles "return" plus the expression and leaves its value on top of the stack. The call is not
// protected, so the expression must be valid Lua that raises no error.
void Push(lua_State* L, const char* expression)
{
    luaL_loadstring(L, (std::string("return ") + expression).c_str());
    lua_call(L, 0, 1);
}

TEST(ScriptArguments, PopHelpersTakeTheirTypesAndLeaveOthers)
{
    lua_State* L = InitLuaState();
    ASSERT_NE(L, nullptr);
    // Numbers pass as strings, as they do in Lua's own string test; nil, tables and booleans do
    // not.
    const PopCase strings[] = {
        {"'abc'", true, "abc"}, {"5", true, "5"},     {"2.5", true, "2.5"},
        {"nil", false, ""},     {"{}", false, ""},    {"true", false, ""},
    };
    for (const PopCase& c : strings) {
        // A refused argument stays on the stack, so each case starts by emptying it.
        lua_settop(L, 0);
        lua_pushinteger(L, 99);  // below the argument: must stay
        Push(L, c.pushed);
        std::string out;
        EXPECT_EQ(LuaPopString(L, -1, out), c.ok) << c.pushed;
        // Taking the argument leaves only the 99, a depth of 1. Refusing it leaves both, a depth
        // of 2, so the caller can still look at the value.
        EXPECT_EQ(lua_gettop(L), c.ok ? 1 : 2) << c.pushed;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.pushed;
        }
    }
    // Text that reads as a number is accepted, even with spaces around it: ' 7 ' gives 7.
    const PopCase numbers[] = {
        {"3", true, "3"},       {"'2.5'", true, "2.5"}, {"' 7 '", true, "7"},
        {"'abc'", false, ""},   {"true", false, ""},    {"nil", false, ""},
    };
    for (const PopCase& c : numbers) {
        lua_settop(L, 0);
        lua_pushinteger(L, 99);
        Push(L, c.pushed);
        float out = -1;
        EXPECT_EQ(LuaPopNumber(L, out), c.ok) << c.pushed;
        EXPECT_EQ(lua_gettop(L), c.ok ? 1 : 2) << c.pushed;
        if (c.ok) {
            EXPECT_FLOAT_EQ(out, std::stof(c.value)) << c.pushed;
        }
    }
    // Booleans are strict: neither 0 nor the text 'true' is converted.
    const PopCase booleans[] = {
        {"true", true, "1"}, {"false", true, "0"}, {"nil", false, ""}, {"0", false, ""}, {"'true'", false, ""},
    };
    for (const PopCase& c : booleans) {
        lua_settop(L, 0);
        lua_pushinteger(L, 99);
        Push(L, c.pushed);
        bool out = false;
        EXPECT_EQ(LuaPopBoolean(L, out), c.ok) << c.pushed;
        EXPECT_EQ(lua_gettop(L), c.ok ? 1 : 2) << c.pushed;
        if (c.ok) {
            EXPECT_EQ(out, c.value[0] == '1') << c.pushed;
        }
    }
    // An empty stack gives nothing to any of them.
    lua_settop(L, 0);
    std::string s;
    float f = 0;
    bool b = false;
    EXPECT_FALSE(LuaPopString(L, -1, s));
    EXPECT_FALSE(LuaPopNumber(L, f));
    EXPECT_FALSE(LuaPopBoolean(L, b));
    lua_close(L);
}

// A function that leaves one value too many and runs the guard.
int LeavesOneTooMany(lua_State* L)
{
    const int entry = lua_gettop(L);
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    // Called with two arguments, entry is 2, so the guard expects 3 and finds 4 after the two
    // pushes.
    LuaCheckStackSize(L, "Test::LeavesOneTooMany", entry + 1);
    return 2;
}

TEST_F(ScriptTest, GuardLogsExpectedAndActualDepthAndChangesNothing)
{
    ASSERT_TRUE(OpenState());
    lua_register(L, "LeavesOneTooMany", LeavesOneTooMany);
    const size_t mark = Mark();
    // Both pushed values still reach the script, so the guard only reports and does not trim the
    // stack.
    EXPECT_EQ(Eval("LeavesOneTooMany('a', 'b')"), "1, 2");
    EXPECT_EQ(LogSince(mark),
              "Error: Stack size error at function \"Test::LeavesOneTooMany\".\n"
              "       Correct stack size: 3, current size: 4.\n");
}

TEST_F(ScriptTest, HandlesPrintTheirTypeAndObject)
{
    // The results of GetObject and GetGeomObject are not assigned, yet Base and Door01 are used
    // below: fetching a node also sets a global with its name.
    ASSERT_TRUE(OpenState("MainScene = Proxy:GetScene(); MainScene:GetObject('Base'); MainScene:GetGeomObject('Door01')"));
    // The hexadecimal part differs from run to run, so the text is matched by pattern.
    const struct {
        const char* expression;
        const char* pattern;
    } cases[] = {
        {"tostring(Proxy)", R"(lua_Proxy \(0x[0-9a-f]+\))"},
        {"tostring(MainScene)", R"(lua_Scene \(0x[0-9a-f]+\))"},
        {"tostring(Base)", R"(lua_Object \(0x[0-9a-f]+\))"},
        {"tostring(Door01)", R"(lua_GeomObject \(0x[0-9a-f]+\))"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(std::regex_match(Eval(c.expression), std::regex(c.pattern))) << Eval(c.expression);
    // The address belongs to the attached node, so a handle without one must print differently.
    EXPECT_NE(Eval("tostring(Base)"), Eval("tostring(lua_Object())"));
}

TEST_F(ScriptTest, FieldsBelongToTheirHandleAndNeverHideMethods)
{
    ASSERT_TRUE(OpenState());
    EXPECT_EQ(Run("a = lua_Object(); b = lua_Object(); a.tag = 5; a.GetName = 7"), "");
    // The tag set on a is not seen through b. The 7 stored under GetName is not seen either,
    // because the method of that name is found first.
    EXPECT_EQ(Eval("a.tag, b.tag, type(a.GetName), rawequal(a.GetName, lua_Object.GetName)"), "5, nil, function, true");
    // Functions defined on the method table reach every handle of the type.
    EXPECT_EQ(Run("function lua_Object:Hello() return 'hi' end"), "");
    // Both handles existed before Hello was defined, so methods are looked up at the time of the
    // call, not copied when a handle is made.
    EXPECT_EQ(Eval("a:Hello(), b:Hello()"), "hi, hi");
    // Scripts see the method table as the metatable.
    EXPECT_EQ(Eval("getmetatable(a) == lua_Object, getmetatable(Proxy) == lua_Proxy"), "true, true");
}

TEST_F(ScriptTest, ConstructorsMakeHandlesWithoutNodes)
{
    ASSERT_TRUE(OpenState());
    const size_t mark = Mark();
    for (const char* made : {"lua_Object()", "lua_Object:new()", "lua_Object.new()", "lua_GeomObject()"})
        EXPECT_EQ(Eval(std::string(made) + ":GetName()"), "") << made;
    // One line for each of the four handles. The geometry handle reports under the lua_Object name
    // as well.
    EXPECT_EQ(CountOf(LogSince(mark), "lua_Object::GetName lua_Object does not have attached Object\n"), 4u);
    EXPECT_EQ(Eval("lua_Scene():GetObject('Base')"), "nil");
}

// A handle of one type is not accepted for another, in either direction between objects and
// geometry nodes. Unlike a bad plain argument, which is logged, a wrong handle raises a script
// error.
TEST_F(ScriptTest, HandleTypesAreCheckedExactly)
{
    ASSERT_TRUE(OpenState("S = Proxy:GetScene(); S:GetObject('Base'); S:GetGeomObject('Door01')"));
    struct Case {
        const char* call;
        const char* message;  // part of the script error
    };
    // Calls written with a dot pass no handle of their own, so Base.GetName() fails with "no
    // value" just as a missing argument does.
    const Case cases[] = {
        {"Base:Link(Door01)", "lua_Object expected, got userdata"},
        {"Base:SetMatrixFromObject(Door01)", "lua_Object expected, got userdata"},
        {"Base:Link(7)", "lua_Object expected, got number"},
        {"Base:Link()", "lua_Object expected, got no value"},
        {"Base.GetName()", "lua_Object expected, got no value"},
        {"lua_Object.GetName(Door01)", "lua_Object expected, got userdata"},
        {"lua_GeomObject.GetName(Base)", "lua_GeomObject expected, got userdata"},
        {"lua_Scene.GetObject(Proxy, 'Base')", "lua_Scene expected, got userdata"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.call);
        // Only part of the error is compared, so text around the expected message does not matter.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.call << ": " << error;
    }
}

}  // namespace
