// The unit controller end to end, headless: "UnitUtil.lua" and a unit
// script run in its own state; units made by the script walk custom paths
// on a fixed clock of 1/30 s a frame.
#include "ScriptFixture.h"

#include <cmath>

namespace {

using units_test::ControllerRun;

// For a FilletRect the third point is no place: its x is the radius and its y the number of
// segments, here 4 and 6. The straight line runs at y = 10, clear of the track, and is longer than
// the 30 units walked in the test. Both units share Walk and pick their path by name; its endless
// loop relies on Go giving control back each frame.
const char* const kTwoUnits = R"(
function UnitManager:Init()
    self:AddCustomPathPoint(0, 0, 0)
    self:AddCustomPathPoint(40, 0, 0)
    self:AddCustomPathPoint(4, 6, 0)
    self:BuildCustomPath("Track", "FilletRect")
    self:SetPathLoop("Track", true)
    self:AddCustomPathPoint(0, 10, 0)
    self:AddCustomPathPoint(100, 10, 0)
    self:BuildCustomPath("Line", "Polyline")
    self:AddUnit("Dummy_A", "A", "_A", "Walk")
    self:AddUnit("Dummy_B", "B", "_B", "Walk")
end

function Unit:Walk()
    self:SetGetPositionFromSurface(false)
    if self:GetName() == "_A" then self:SetCustomPath("Track") else self:SetCustomPath("Line") end
    self:SetPositionOnPath(0)
    while true do
        self:Go()
    end
end
)";

TEST_F(ControllerRun, UnitsFollowCustomPathsAtSpeedTimesTime)
{
    const size_t mark = units_test::LogMark();
    // The log mark is taken before the start, so that a failure prints what the scripts reported
    // and the final check covers the start as well.
    ASSERT_TRUE(Start(kTwoUnits)) << units_test::LogSince(mark);
    UnitManager* manager = controller->GetUnitManager();
    ASSERT_EQ(manager->GetUnitCount(), 2u);
    CUnit* a = manager->FindUnit("_A");
    CUnit* b = manager->FindUnit("_B");
    ASSERT_TRUE(a && b);
    // The paths are copied, so that the lookups below do not touch the objects the units are
    // walking on.
    CPath track = *manager->GetCustomPath("Track");
    CPath line = *manager->GetCustomPath("Line");
    for (int frame = 1; frame <= 90; ++frame) {
        Frame();
        // Positions are compared once a second, at 10, 20 and 30 units. In between, the units just
        // have to keep going.
        if (frame % 30 != 0)
            continue;
        // Frame 60, for example, gives 60 / 30 * 10 = 20 units from the start, because
        // SetPositionOnPath(0) placed both units at distance 0.
        float t = frame / 30.0f * 10;  // 10 units a second
        D3DXVECTOR3 expected;
        track.GetPoint(t, &expected);
        EXPECT_NEAR(a->m_Position.x, expected.x, 1e-2f) << "frame " << frame;
        EXPECT_NEAR(a->m_Position.y, expected.y, 1e-2f) << "frame " << frame;
        float u = frame / 30.0f * 10;
        line.GetPoint(u, &expected);
        EXPECT_NEAR(b->m_Position.x, expected.x, 1e-3f) << "frame " << frame;
        // B walks along +X: heading pi/2, the root matrix RotZ(heading) x T(position).
        D3DXMATRIX rz, tr;
        // With row vectors this rotation turns a node's own -y axis towards +x, so a heading of 0
        // means facing -y.
        D3DXMatrixRotationZ(&rz, static_cast<float>(D3DX_PI) / 2);
        D3DXMatrixTranslation(&tr, b->m_Position.x, b->m_Position.y, b->m_Position.z);
        // The rotation comes first and the translation second. The other order would swing the
        // position round the world's origin.
        const D3DXMATRIX m = rz * tr;
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR((&b->m_pRootObject->GetLocalMatrix()._11)[i], (&m._11)[i], 1e-4f) << "frame " << frame;
    }
    const std::string log = units_test::LogSince(mark);
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("LUA"), std::string::npos) << log;
}

TEST_F(ControllerRun, InitLeavesItsGlobalsAndStopsOnAFailingScript)
{
    ASSERT_TRUE(Start("function UnitManager:Init() end\n")) << startLog;
    lua_State* L = controller->GetLuaState();
    for (const char* global : {"Proxy", "Manager", "Unit", "UnitManager", "Vector", "_ToLog", "_DebugBreak",
                               "dofileFromStorage", "Manager_Coroutine", "lua_Object", "lua_GeomObject", "UnitScene"}) {
        // Each lookup pushes one value, nil included, so each needs its own pop to keep the
        // controller's stack level.
        lua_getglobal(L, global);
        EXPECT_FALSE(lua_isnil(L, -1)) << global;
        lua_pop(L, 1);
    }
    EXPECT_TRUE(controller->IsInitialised());
    EXPECT_FALSE(controller->GetWalkSurface()->IsInitialised()) << "surface init switched off";

    const size_t mark = units_test::LogMark();
    // Start makes a new controller, so the state pointer taken above must not be used from here
    // on.
    EXPECT_FALSE(Start("x = 1\ny = nil + 1\nz = 3\n"));
    EXPECT_FALSE(controller->IsInitialised());
    const std::string log = units_test::LogSince(mark);
    EXPECT_NE(log.find("[Units.lua] [string \"function Proxy:Init() end"), std::string::npos) << log;
    EXPECT_NE(log.find("...\"]:3: attempt to perform arithmetic on a nil value\n1: function Proxy:Init()"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("3: y = nil + 1 <<<--- attempt to perform arithmetic on a nil value"), std::string::npos) << log;
    controller->Update();  // inert
}

TEST_F(ControllerRun, DeadCoroutinesLogEveryFrameAndDeletedUnitsAnswerCalmly)
{
    ASSERT_TRUE(Start(R"(
function UnitManager:Init()
    self:AddUnit("Dummy_A", "A", "_A", "Quit")
    self:AddUnit("Dummy_B", "B", "_B", "Idle")
end
function Unit:Quit() end
function Unit:Idle() while true do coroutine.yield() end end
)"));
    // The mark is set after the start, so only messages from the frames are counted.
    size_t mark = units_test::LogMark();
    Frame();  // _A's coroutine returns
    Frame();
    Frame();
    std::string log = units_test::LogSince(mark);
    // The first frame runs Quit to its end without an error. Each of the two later frames then
    // tries to resume the dead coroutine and logs one pair of messages.
    EXPECT_EQ(units_test::CountOf(log, "Error while updating units (coroutine _A_coroutine).\n"), 2u) << log;
    EXPECT_EQ(units_test::CountOf(log, "LUA: cannot resume dead coroutine\n"), 2u);
    EXPECT_EQ(units_test::CountOf(log, "_B_coroutine"), 0u) << "the other unit goes on";

    lua_State* L = controller->GetLuaState();
    ASSERT_EQ(luaL_dostring(L, "Manager:DeleteUnit('_B')"), 0);
    EXPECT_EQ(controller->GetUnitManager()->FindUnit("_B"), nullptr);
    mark = units_test::LogMark();
    // The Lua variable _B outlives the unit. Calling through it must log an error without reaching
    // the deleted object, and the forced collection makes Lua clean up such leftovers here and not
    // at some later time.
    ASSERT_EQ(luaL_dostring(L, "_B:SetSpeed(3); collectgarbage('collect')"), 0) << lua_tostring(L, -1);
    EXPECT_EQ(units_test::LogSince(mark), "Units Error: bad parameters at function Unit::SetSpeed\n");
}

// After its first frame a coroutine is resumed while suspended: each resume
// hands it the unit, what it yields is dropped, and an error in it is logged
// once, after which it is dead and logged as such every frame.
TEST_F(ControllerRun, SuspendedCoroutinesGetTheUnitAndLogTheirErrorsOnce)
{
    struct Case {
        const char* body;     // Unit:Run
        const char* failure;  // its own error, or none
        size_t dead;          // frames left after it ended, of five
    };
    // Counting over five frames, the third body yields in frames 1 and 2 and fails in frame 3,
    // which leaves frames 4 and 5 dead. The fourth fails in frame 2 and leaves three. The fifth
    // returns normally in frame 3, so it leaves two dead frames and no error of its own. Level 0
    // in error keeps the position out of the message.
    const Case cases[] = {
        {"while true do assert(coroutine.yield() == self, 'not the unit') end", nullptr, 0},
        {"while true do coroutine.yield(false, 'not an error') end", nullptr, 0},
        {"coroutine.yield() coroutine.yield(1, 2, 3) error('broke', 0)", "LUA: broke\n", 2},
        {"coroutine.yield() local x = nil + 1", ": attempt to perform arithmetic on a nil value\n", 3},
        {"coroutine.yield() coroutine.yield()", nullptr, 2},
    };
    for (const Case& c : cases) {
        const std::string script = std::string("function UnitManager:Init() self:AddUnit(\"Dummy_A\", \"A\", \"_A\", "
                                               "\"Run\") end\nfunction Unit:Run() ") +
                                   c.body + " end\n";
        ASSERT_TRUE(Start(script)) << startLog;
        const size_t mark = units_test::LogMark();
        for (int frame = 0; frame < 5; ++frame)
            Frame();
        const std::string log = units_test::LogSince(mark);
        // A coroutine's own error is reported once with the same headline as a dead resume, so the
        // two are added: the third body gives 1 + 2 = 3 headlines.
        const size_t failures = c.failure ? 1 : 0;
        // The unit's name gains a number with each new controller.
        EXPECT_EQ(units_test::CountOf(log, "Error while updating units (coroutine _A"), failures + c.dead)
            << c.body << "\n" << log;
        if (c.failure) {
            EXPECT_EQ(units_test::CountOf(log, c.failure), 1u) << c.body << "\n" << log;
        }
        EXPECT_EQ(units_test::CountOf(log, "LUA: cannot resume dead coroutine\n"), c.dead) << c.body << "\n" << log;
        lua_State* L = controller->GetLuaState();
        // Yielded values and error messages have to be taken off the stack after each resume;
        // otherwise it would grow with every frame.
        EXPECT_EQ(lua_gettop(L), 0) << c.body;
    }
}

}  // namespace
