// The proxy: Init, Render and CameraChanged in fresh coroutines, errors that
// stay inside the script, the stack check between frames, scenes, messages,
// the clock and the mirrored tuning values.
#include "ScriptFixture.h"

using script_test::ScriptTest;

namespace {

TEST_F(ScriptTest, ProxyFunctionsRunInFreshCoroutines)
{
    // Each function records its call and its coroutine in globals, which the checks read
    // afterwards. OpenState has already run Init when it returns.
    ASSERT_TRUE(OpenState(R"(
        trace = {}
        function lua_Proxy:Init() trace[#trace + 1] = "init"; initThread = coroutine.running(); initSelf = self end
        function lua_Proxy:Render()
            trace[#trace + 1] = "render"
            renderThreads = renderThreads or {}
            renderThreads[#renderThreads + 1] = coroutine.running()
            coroutine.yield()
            trace[#trace + 1] = "after yield"
        end
        function lua_Proxy:CameraChanged() trace[#trace + 1] = "camera"; cameraThread = coroutine.running() end
    )"));
    proxy->Render(L);
    proxy->Render(L);
    proxy->OnCameraChanged(L);
    // "after yield" is missing because the second Render starts a new coroutine and does not
    // resume the one that yielded.
    EXPECT_EQ(Eval("table.concat(trace, ',')"), "init,render,render,camera");
    EXPECT_EQ(Eval("type(initThread), rawequal(initSelf, Proxy)"), "thread, true");
    // The script still holds all these threads, so none can be collected and its address reused,
    // and the comparison is sound.
    EXPECT_EQ(Eval("renderThreads[1] ~= renderThreads[2], renderThreads[2] ~= cameraThread"), "true, true");
    // The global Proxy_Coroutine holds the coroutine started last. It is dead because
    // CameraChanged ran to its end.
    EXPECT_EQ(Eval("rawequal(Proxy_Coroutine, cameraThread), coroutine.status(Proxy_Coroutine)"), "true, dead");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptTest, ProxyFunctionErrorsAreLogged)
{
    ASSERT_TRUE(OpenState(R"(
        function lua_Proxy:Render() error("render broke") end
        function lua_Proxy:CameraChanged() error("camera broke") end
    )"));
    size_t mark = Mark();
    proxy->Render(L);
    EXPECT_EQ(LogSince(mark), "Proxy:Render() failed : [string \"...\"]:7: render broke\n");
    mark = Mark();
    proxy->OnCameraChanged(L);
    EXPECT_EQ(LogSince(mark), "LUA: [string \"...\"]:8: camera broke\n");

    // Without a CameraChanged nothing runs and nothing is logged.
    EXPECT_EQ(Run("lua_Proxy.CameraChanged = nil"), "");
    mark = Mark();
    proxy->OnCameraChanged(L);
    EXPECT_EQ(LogSince(mark), "");

    // Without a Render both the creation and the resumption fail.
    EXPECT_EQ(Run("lua_Proxy.Render = nil"), "");
    mark = Mark();
    proxy->Render(L);
    const std::string log = LogSince(mark);
    // coroutine.create rejects the nil function, and coroutine.resume then gets no thread. Each
    // failure logs its own line.
    EXPECT_EQ(CountOf(log, "LUA: "), 2u) << log;
    EXPECT_NE(log.find("function expected"), std::string::npos) << log;
    EXPECT_NE(log.find("coroutine expected"), std::string::npos) << log;
}

TEST_F(ScriptTest, FailingInitIsReported)
{
    // The state is built step by step instead of by OpenState, so that the failing Init can be
    // defined before Init is first called.
    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    proxy = RegisterLuaProxy(L);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(Run("function lua_Proxy:Init() local x = nil; return x.y end"), "");
    const size_t mark = Mark();
    EXPECT_FALSE(LuaCallProxyInit(L));
    const std::string log = LogSince(mark);
    // rfind with position 0 tests only the start of the string, so the message must open the log.
    EXPECT_EQ(log.rfind("LUA: [string ", 0), 0u) << log;
    EXPECT_NE(log.find("]:1: attempt to index local 'x' (a nil value)\n"), std::string::npos) << log;
    EXPECT_EQ(Run("function lua_Proxy:Init() coroutine.yield() end"), "");
    // A yield counts as success: the call reports only whether Init raised an error.
    EXPECT_TRUE(LuaCallProxyInit(L)) << "a yielding Init has run";
}

TEST_F(ScriptTest, HostileScriptsNeverRaiseIntoNativeCode)
{
    // The scripts replace the Proxy global, break the coroutine library, make the global table
    // raise on missing names, raise values that are not strings, yield, or fail inside a called
    // function. Each must load without an error of its own, so the trouble shows only in the
    // native calls that follow.
    const char* scripts[] = {
        "Proxy = nil",
        "Proxy = 5",
        "Proxy = {}",
        "coroutine = nil",
        "coroutine.create = function() error('no coroutines') end",
        "coroutine.resume = 7",
        "setmetatable(_G, {__index = function() error('strict') end, __newindex = function() error('strict') end})",
        "function lua_Proxy:Render() error({}) end",
        "function lua_Proxy:Render() error() end",
        "function lua_Proxy:Render() return false, 'not an error' end",
        "function lua_Proxy:CameraChanged() coroutine.yield(false) end",
        "function lua_Proxy:Render() Proxy:RegisterInCtrl('v', 'x', true, 'Render') end",
        "lua_Scene = function() return 5 end; lua_Proxy.Render = function() Proxy:GetScene() end",
        "function Broken(v) error('listener broke') end; Proxy:RegisterInCtrl('v', 'w', true, 'Broken')",
    };
    for (const char* script : scripts) {
        // Each script damages the globals for good, so each gets a state of its own.
        ASSERT_TRUE(OpenState()) << script;
        EXPECT_EQ(Run(script), "") << script;
        // These calls come from native code with no protected call around them here. A Lua error
        // that escaped from one would reach the panic handler and end the process.
        proxy->Render(L);
        proxy->OnCameraChanged(L);
        proxy->AddChangedValue("Any");
        proxy->UpdateCtrlValues(L);
        LuaCallProxyInit(L);
        // Failing paths must leave the stack balanced as well, or values would pile up frame by
        // frame.
        EXPECT_EQ(lua_gettop(L), 0) << script;
        CloseState();
    }
}

TEST_F(ScriptTest, RenderReportsAStackThatChangedBetweenFrames)
{
    ASSERT_TRUE(OpenState("function lua_Proxy:Render() end"));
    size_t mark = Mark();
    proxy->Render(L);
    proxy->Render(L);
    EXPECT_EQ(LogSince(mark), "");
    // A value left on the stack between frames stands for a leak in native code. The next Render
    // must report the changed depth once.
    lua_pushinteger(L, 1);
    mark = Mark();
    proxy->Render(L);
    EXPECT_EQ(LogSince(mark), "ERROR stack size is changing.");
    mark = Mark();
    proxy->Render(L);  // the new depth is the reference now
    EXPECT_EQ(LogSince(mark), "");
    lua_settop(L, 0);
}

TEST_F(ScriptTest, ChangedValuesHoldUntilTheNextRenderEnds)
{
    ASSERT_TRUE(OpenState("function lua_Proxy:Render() seen = Proxy:ValueChanged('Fog.Density') end"));
    proxy->AddChangedValue("Fog.Density");
    // Names are compared whole, so 'Fog' does not match 'Fog.Density'.
    EXPECT_EQ(Eval("Proxy:ValueChanged('Fog.Density'), Proxy:ValueChanged('Fog')"), "true, false");
    proxy->Render(L);
    // Render itself still saw the change, and the list was emptied once it had finished.
    EXPECT_EQ(Eval("seen, Proxy:ValueChanged('Fog.Density')"), "true, false");

    // The list is empty after the render and holds at most 100 names. Value0 to Value99 fit, and
    // Value100 is dropped without an error.
    for (int i = 0; i < 101; ++i)
        proxy->AddChangedValue("Value" + std::to_string(i));
    EXPECT_EQ(proxy->GetChangedValues().size(), 100u);
    EXPECT_EQ(Eval("Proxy:ValueChanged('Value99'), Proxy:ValueChanged('Value100')"), "true, false");
}

TEST_F(ScriptTest, TuningMethodsWithoutTuningValuesLogAndGiveNil)
{
    // The false argument opens the state without tuning values, which also leaves the global Ctrl
    // unset.
    ASSERT_TRUE(OpenState("", false));
    const size_t mark = Mark();
    EXPECT_EQ(Eval("Proxy:GetCtrlValue('A'), Proxy:ValueChanged('A'), Ctrl"), "nil, nil, nil");
    // RegisterInCtrl returns no value at all, so the result is an empty string and not "nil".
    EXPECT_EQ(Eval("Proxy:RegisterInCtrl('v', 'A', false, '')"), "");
    EXPECT_EQ(LogSince(mark),
              "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n"
              "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n"
              "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
    EXPECT_EQ(proxy->GetCtrlValueCount(), 0u);
}

TEST_F(ScriptTest, ScenesAreHandedOutOnceAndThroughTheirGlobals)
{
    ASSERT_TRUE(OpenState());
    EXPECT_EQ(Eval("rawequal(Proxy:GetScene(), MainScene), rawequal(Proxy:GetScene(), Proxy:GetScene())"),
              "true, true");
    EXPECT_EQ(Eval("MainScene:GetObject('Base'):GetName()"), "Base");
    EXPECT_EQ(Run("MainScene = 'replaced'"), "");
    // GetScene reads the global on each call, so whatever a script has put there is what it gets
    // back.
    EXPECT_EQ(Eval("Proxy:GetScene()"), "replaced");

    EXPECT_EQ(Eval("Proxy:GetSceneByName('Forest'):GetGeomObject('Tree'):GetName()"), "Tree");
    // The named scene is stored in a global of its own name. It has its own objects, so Base from
    // the main scene is not found in it.
    EXPECT_EQ(Eval("rawequal(Forest, Proxy:GetSceneByName('Forest')), Forest:HasObject('Base')"), "true, false");
}

TEST_F(ScriptTest, ClockAndMessages)
{
    struct Listener : lua_Proxy::IMessageListener {
        void OnMessage(const std::string& text) override { received += text + ";"; }
        std::string received;
    } first, second;
    // The clock is set before the state opens because script time counts from there: 6.5 - 4 = 2.5
    // at the end.
    GetGlobalTimer()->SetTime(4);
    ASSERT_TRUE(OpenState());
    proxy->AddMessageListener(&first);
    proxy->AddMessageListener(&second);
    // The number 2 reaches the listeners as the text "2".
    EXPECT_EQ(Run("Proxy:SendMessage('hello'); Proxy:SendMessage(2)"), "");
    proxy->RemoveMessageListener(&second);
    EXPECT_EQ(Run("Proxy:SendMessage('bye')"), "");
    EXPECT_EQ(first.received, "hello;2;bye;");
    EXPECT_EQ(second.received, "hello;2;");

    GetGlobalTimer()->SetTime(6.5);
    EXPECT_DOUBLE_EQ(Number("Proxy:GetTime()"), 2.5);
}

TEST_F(ScriptTest, MirroredValuesReachTheirGlobalsAndFunctions)
{
    ASSERT_TRUE(OpenState(R"(
        calls = {}
        function OnSpeed(v) calls[#calls + 1] = v; speedThread = coroutine.running() end
        function lua_Proxy:Init()
            Proxy:RegisterInCtrl("Plain", "People.Plain", false, "")
            Proxy:RegisterInCtrl("Speed", "People.Speed", true, "OnSpeed")
        end
    )"));
    EXPECT_TRUE(tuning.Exists("LuaVariables.People.Plain"));
    // Registration puts "LuaVariables." in front of the given name, creates the value and marks it
    // as used.
    EXPECT_TRUE(tuning.GetValueRecord("LuaVariables.People.Speed").IsUsed());
    // Registering already calls OnSpeed once with the current value, so calls holds a single 0
    // before any update.
    EXPECT_EQ(Eval("Plain, Speed, table.concat(calls, ',')"), "0, 0, 0");
    // The coroutine of a value function is kept in a global named after the function plus
    // "_coroutine".
    EXPECT_EQ(Eval("rawequal(speedThread, OnSpeed_coroutine), coroutine.status(OnSpeed_coroutine)"), "true, dead");

    // Every change updates every mirrored value, whichever changed.
    Change("Other", 1);
    proxy->AddChangedValue("Other");
    proxy->UpdateCtrlValues(L);
    Change("LuaVariables.People.Speed", 2.5f);
    Change("LuaVariables.People.Plain", 7);
    proxy->AddChangedValue("LuaVariables.People.Speed");
    proxy->UpdateCtrlValues(L);
    // The first update adds a second 0 although only Other changed, and the next one adds 2.5.
    // Plain becomes 7 although only Speed was announced.
    EXPECT_EQ(Eval("Plain, Speed, table.concat(calls, ',')"), "7, 2.5, 0,0,2.5");
}

TEST_F(ScriptTest, MirroredValueFunctionsThatFailAreLogged)
{
    ASSERT_TRUE(OpenState(R"(
        function Fails(v) error("bad value " .. v) end
        Proxy:RegisterInCtrl("A", "Fails", true, "Fails")
    )"));
    // Fails has already run once, on registration inside OpenState. The mark leaves that message
    // out and catches only the one from the update.
    size_t mark = Mark();
    proxy->UpdateCtrlValues(L);
    EXPECT_EQ(LogSince(mark),
              "Error while updating ctrl values (coroutine Fails_coroutine).\n"
              "LUA: [string \"...\"]:7: bad value 0\n");

    // A name that is no function: logged on every update, the global set all the same.
    Change("LuaVariables.Missing", 4);
    mark = Mark();
    // The value was changed before this registration, so B starts at 4. The missing function is
    // logged, but the script calling RegisterInCtrl sees no error.
    EXPECT_EQ(Run("Proxy:RegisterInCtrl('B', 'Missing', true, 'NoSuchFunction')"), "");
    EXPECT_NE(LogSince(mark).find("LUA: "), std::string::npos);
    EXPECT_EQ(Eval("B"), "4");

    // A function that yields starts from its first line on the next update.
    EXPECT_EQ(Run("steps = {}; function Yields(v) steps[#steps + 1] = 'a'; coroutine.yield(); steps[#steps + 1] = 'b' end"),
              "");
    EXPECT_EQ(Run("Proxy:RegisterInCtrl('C', 'Yields', true, 'Yields')"), "");
    proxy->UpdateCtrlValues(L);
    // One 'a' comes from the registration and one from the update. A resumed coroutine would have
    // added 'b' instead.
    EXPECT_EQ(Eval("table.concat(steps)"), "aa");
}

TEST_F(ScriptTest, TeardownDeletesTheSceneHandlesAndLogs)
{
    ASSERT_TRUE(OpenState(R"(
        S = Proxy:GetScene()
        S:GetGeomObject("Door01")
        S:GetObject("Base"):OutputDebugInfo(true)
        Proxy:RegisterInCtrl("A", "A", false, "")
    )"));
    // Geometry handles have no script method for it.
    lua_Scene* handles = proxy->GetSceneHandle();
    // Door01 was asked for first, so it is handle 0 and Base is handle 1.
    ASSERT_EQ(handles->GetObjectCount(), 2u);
    handles->GetListedObject(0)->SetOutputDebugInfo(true);
    const size_t mark = Mark();
    CloseState();
    const std::string log = LogSince(mark);
    // A geometry handle logs two lines, its own and then that of the plain handle, in the order in
    // which C++ destroys a derived object and its base.
    EXPECT_NE(log.find("\tLuaGeomObject \"Door01\" deleted.\n\t\tLuaObject \"Door01\" deleted.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\tLuaObject \"Base\" deleted.\n"), std::string::npos) << log;
    // Closing the state must delete the proxy exactly once.
    EXPECT_EQ(CountOf(log, "Lua proxy deleted.\n"), 1u) << log;
}

}  // namespace
