// Scene handles: node handles made once and kept as globals, a plain handle
// replaced by a geometry handle, deletion of the listed handles, and the
// name lists.
#include "ScriptFixture.h"

using script_test::ScriptTest;

namespace {

TEST_F(ScriptTest, ObjectHandlesAreMadeOnceAndKeptAsGlobals)
{
    ASSERT_TRUE(OpenState("S = Proxy:GetScene(); first = S:GetObject('Base'); second = S:GetObject('Base')"));
    EXPECT_EQ(Eval("rawequal(first, second), rawequal(first, Base), first:GetName()"), "true, true, Base");
    EXPECT_EQ(proxy->GetSceneHandle()->GetObjectCount(), 1u);
    // Whatever the script put into the global is what it gets back.
    EXPECT_EQ(Run("Base = 'mine'"), "");
    EXPECT_EQ(Eval("S:GetObject('Base')"), "mine");
    EXPECT_EQ(Eval("S:GetObject('Lamp'):GetName(), S:GetObject('Cam'):GetName()"), "Lamp, Cam");
}

TEST_F(ScriptTest, GeometryHandleReplacesAPlainOneAndBothStayUsable)
{
    ASSERT_TRUE(OpenState("S = Proxy:GetScene(); plain = S:GetObject('Door02')"));
    const size_t mark = Mark();
    EXPECT_EQ(Eval("tostring(S:GetGeomObject('Door02')):match('^[%w_]+')"), "lua_GeomObject");
    EXPECT_EQ(LogSince(mark), "Warning. There is object and GeomObject in scene with name \"Door02\"\n");
    EXPECT_EQ(Eval("tostring(Door02):match('^[%w_]+'), rawequal(Door02, S:GetGeomObject('Door02'))"),
              "lua_GeomObject, true");
    // The replaced plain handle is only listed now; a full collection keeps it.
    EXPECT_EQ(Run("plain = nil; collectgarbage('collect'); collectgarbage('collect')"), "");
    ASSERT_EQ(proxy->GetSceneHandle()->GetObjectCount(), 2u);
    lua_Object* listed = proxy->GetSceneHandle()->GetListedObject(0);
    EXPECT_EQ(listed->GetKind(), lua_Object::kPlain);
    EXPECT_EQ(listed->GetObject(), Geom("Door02"));
    listed->SetOutputDebugInfo(true);
    proxy->Render(L);  // draws through the listed handles
    const size_t before = Mark();
    proxy->DeleteScene(L);
    EXPECT_EQ(LogSince(before), "\tLuaObject \"Door02\" deleted.\n");
    EXPECT_EQ(proxy->GetSceneHandle(), nullptr);
    // Deleted handles refuse every call, and collecting them deletes nothing twice.
    EXPECT_NE(Run("return Door02:GetName()").find("attempt to"), std::string::npos);
    EXPECT_NE(Run("return S:GetObject('Base')").find("attempt to"), std::string::npos);
    EXPECT_EQ(Run("Door02 = nil; S = nil; MainScene = nil; collectgarbage('collect')"), "");
}

TEST_F(ScriptTest, ListedHandlesSurviveTheirGlobals)
{
    ASSERT_TRUE(OpenState(R"(
        S = Proxy:GetScene()
        for i, name in ipairs({"Door01", "Door02", "Door10", "DoorFrame", "Base", "Rider"}) do
            S:GetObject(name)
            _G[name] = nil
        end
        collectgarbage("collect")
    )"));
    EXPECT_EQ(proxy->GetSceneHandle()->GetObjectCount(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NE(proxy->GetSceneHandle()->GetListedObject(i)->GetObject(), nullptr);
    // The state closes with the handles listed: each is deleted once.
}

TEST_F(ScriptTest, FillTablesWithMatchingNamesInNameOrder)
{
    ASSERT_TRUE(OpenState("S = Proxy:GetScene()"));
    struct Case {
        const char* call;
        const char* result;  // the count, then the table's entries
    };
    const Case cases[] = {
        {"S:FillTableWithObjectNames(t, 'Door.*')", "4 Door01 Door02 Door10 DoorFrame"},
        {"S:FillTableWithObjectNames(t, 'Door0.')", "2 Door01 Door02"},
        {"S:FillTableWithObjectNames(t, 'door.*')", "0"},
        {"S:FillTableWithObjectNames(t, 'Door')", "0"},
        {"S:FillTableWithObjectNames(t, 'L.*|P.*')", "2 Lamp Pivot"},
        {"S:FillTableWithGeomObjectNames(t, 'L.*|P.*|R.*')", "1 Rider"},
        {"S:FillTableWithGeomObjectNames(t, 10)", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run("t = {}"), "");
        EXPECT_EQ(Eval("(function() local n = " + std::string(c.call) +
                       " local s = tostring(n) for _, v in ipairs(t) do s = s .. ' ' .. v end return s end)()"),
                  c.result)
            << c.call;
    }
    // A pattern that is no regular expression is reported and finds nothing.
    const size_t mark = Mark();
    EXPECT_EQ(Eval("S:FillTableWithObjectNames({}, 'Door(')"), "0");
    EXPECT_NE(LogSince(mark).find("Error at function CUnit::FillTableWithObjects bad pattern \"Door(\": "),
              std::string::npos)
        << LogSince(mark);
    // A table that is no table raises in the script.
    EXPECT_NE(Run("S:FillTableWithObjectNames(5, 'Door.*')").find("attempt to index"), std::string::npos);
}

}  // namespace
