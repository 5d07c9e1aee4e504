// The unit script library in a bare Lua state, over fake units written in
// Lua: the fakes record the step calls the helpers make and move one unit
// of length a call, so that each helper's loop, frame count and texts show.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The fakes: step methods on the global "Unit" (the library adds its
// helpers beside them), a clock on "Proxy", and "_ToLog" into a list.
const char* const kFakes = R"(
Log = {}
function _ToLog(text) Log[#Log + 1] = text end
Proxy = {time = 0}
function Proxy:GetTime() return self.time end
UnitManager = {}
Unit = {}
local UnitMeta = {__index = Unit}

function MakeUnit(x, y, z)
    return setmetatable({pos = {x, y, z}, calls = {}, radius = 1, speed = 10, arrived = true, turns = 0,
                         turnAfter = 2, playing = {}, lengths = {Walk = 1.5}}, UnitMeta)
end
local function record(u, text) u.calls[#u.calls + 1] = text end
local function stepTowards(u, x, y, z)
    local d = {x - u.pos[1], y - u.pos[2], z - u.pos[3]}
    local l = math.sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3])
    if l <= 1 then u.pos = {x, y, z} u.arrived = true
    else u.pos = {u.pos[1] + d[1] / l, u.pos[2] + d[2] / l, u.pos[3] + d[3] / l} u.arrived = false end
end
function Unit:GetPosition() return new_vector({self.pos[1], self.pos[2], self.pos[3]}) end
function Unit:GetRadius() return self.radius end
function Unit:GetSpeed() return self.speed end
function Unit:OnPosition() return self.arrived end
function Unit:Move() record(self, 'Move') end
function Unit:MoveTo(x, y, z) record(self, string.format('MoveTo(%g,%g,%g)', x, y, z)) stepTowards(self, x, y, z) end
function Unit:FollowPath(x, y, z) record(self, 'FollowPath') stepTowards(self, x, y, z) end
function Unit:FollowRoundPathPos(cx, cy, cz, ex, ey, ez) record(self, 'FollowRoundPathPos') stepTowards(self, ex, ey, ez) end
function Unit:FollowRoundPath(c, e) record(self, 'FollowRoundPath') stepTowards(self, e[1], e[2], e[3]) end
local function turn(self, what) record(self, what) self.turns = self.turns + 1 return self.turns >= self.turnAfter end
function Unit:TurnToObject(o) return turn(self, 'TurnToObject') end
function Unit:c_TurnToUnit(u) return turn(self, 'c_TurnToUnit') end
function Unit:TurnToPosition(x, y, z) return turn(self, string.format('TurnToPosition(%g,%g,%g)', x, y, z)) end
function Unit:TurnToPathDirection(x, y, z) return turn(self, 'TurnToPathDirection') end
function Unit:StartUnblockedAnimation(name, cycles, children, reset)
    record(self, string.format('Start(%s,%s,%s,%s)', name, cycles, tostring(children), tostring(reset)))
    self.playing[name] = 2
end
function Unit:StartUnblockedAnimationBlending(name, cycles, blend, children, reset)
    record(self, string.format('Blend(%s,%s,%s)', name, cycles, blend))
    self.playing[name] = 2
end
-- An animation plays for two checks.
function Unit:IsAnimationStarted(name)
    local left = self.playing[name] or 0
    self.playing[name] = left - 1
    return left > 0
end
function Unit:GetAnimationLength(name) return self.lengths[name] or 0 end
function Unit:AddSkeletalAnimation(name, root, mesh, s, e) record(self, string.format('Skel(%s,%s,%s,%g,%g)', name, root, mesh, s, e)) end
function Unit:AddAnimation(name, s, e) record(self, string.format('Anim(%s,%g,%g)', name, s, e)) end

-- Runs f in a coroutine as a unit's AI runs: one resume a frame, the clock
-- advancing 0.1 s a frame, until it ends (or 100 frames). Gives the number
-- of yields and whether it ended.
function Frames(f)
    local co = coroutine.create(f)
    local n = 0
    while true do
        local ok, message = coroutine.resume(co)
        if not ok then error(message, 0) end
        if coroutine.status(co) == 'dead' then return n, true end
        n = n + 1
        Proxy.time = Proxy.time + 0.1
        if n >= 100 then return n, false end
    end
end
function Calls(u) return table.concat(u.calls, ' ') end
function Logged() local t = table.concat(Log, '|') Log = {} return t end
function V(v) return string.format('(%g,%g,%g)', v[1], v[2], v[3]) end
-- math.random answering from a list, recording its arguments.
function FixRandom(answers)
    local i = 0
    RandomArgs = {}
    math.random = function(a, b) i = i + 1 RandomArgs[#RandomArgs + 1] = a .. '-' .. b return answers[i] end
end
)";

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with a fresh Lua
// state and a freshly loaded library. Inside one test the rows of its table share that state: Log,
// Events, Proxy.time and a math.random replaced by FixRandom all carry over from row to row. A new
// row must therefore reset what it depends on, and moving rows about can change their results.
class UnitUtil : public ::testing::Test {
protected:
    // The ASSERT macros return from SetUp at once on failure. GoogleTest then skips the test body
    // but still calls TearDown, so the state made on the first line gets closed on that path too.
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The fakes have to run before the library, because it adds its helpers to the existing
        // Unit table. UnitMeta.__index holds that same table, so units from MakeUnit find both the
        // fake step methods and the helpers. If Unit were replaced by a new table afterwards, the
        // units would still look in the old one. A failed luaL_dostring gives a nonzero value and
        // leaves the message on top of the stack.
        ASSERT_EQ(luaL_dostring(L, kFakes), 0) << lua_tostring(L, -1);
        // TARN_TEST_FIXTURES has to be a string literal, since the path is formed by literal
        // concatenation. Binary mode keeps the carriage returns; a text mode stream on Windows
        // would drop them and ShipsWithCrLfLineEnds would see only bare line feeds.
        std::ifstream file(TARN_TEST_FIXTURES "/../../resources/scripts/UnitUtil.lua", std::ios::binary);
        ASSERT_TRUE(file) << "the shipped library";
        std::stringstream text;
        text << file.rdbuf();
        // The bytes stay in a member so that one test can examine the line ends of exactly the
        // text that was run.
        library = text.str();
        // Top level code of the library runs here, against the fakes. A syntax error or a global
        // it needs at load time and does not find stops every test at this point, with the Lua
        // message.
        ASSERT_EQ(luaL_dostring(L, library.c_str()), 0) << lua_tostring(L, -1);
    }
    // Closing the state frees every Lua string with it, so no pointer from lua_tostring may
    // outlive a test. Run hands out std::string copies for that reason.
    void TearDown() override { lua_close(L); }

    // Runs a chunk that returns one text; an error comes back as "error: ...".
    std::string Run(const char* chunk)
    {
        // The chunk is compiled and then run in protected mode, so a syntax error and a runtime
        // error both arrive here as a message. A row that expects normal text then fails with the
        // Lua message in its output, and the rows after it still run.
        if (luaL_dostring(L, chunk) != 0) {
            std::string message = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, 0);
            return message;
        }
        // lua_isstring also accepts numbers, but not booleans, nil or tables, which become "(no
        // text)". That is why rows wrap such values in tostring. The text is copied before the
        // stack is cleared, because Lua may collect a string once nothing refers to it.
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no text)";
        // Emptying the stack keeps results from piling up over a long table of rows, as nothing
        // else here pops them.
        lua_settop(L, 0);
        return result;
    }
    // One row of a table. The pointers refer to string literals, so nothing is owned or freed. The
    // expected text is compared exactly, including trailing blanks, which several of the library's
    // log texts have.
    struct Case {
        const char* what;
        const char* chunk;
        const char* expected;
    };
    // Takes a half open range: end is not read, and an empty range checks nothing. Rows run in
    // table order, which matters because they share one Lua state.
    void RunAll(const Case* begin, const Case* end)
    {
        // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the
        // row's name is added to the failure message.
        for (const Case* c = begin; c != end; ++c)
            EXPECT_EQ(Run(c->chunk), c->expected) << c->what;
    }

    // Null until SetUp creates the state, which this fixture owns until TearDown.
    lua_State* L = nullptr;
    std::string library;
};

// Two checks are needed: a text without any line feed would pass the count of bare ones, and a
// text with mixed ends would pass the search for a single pair.
TEST_F(UnitUtil, ShipsWithCrLfLineEnds)
{
    EXPECT_NE(library.find("\r\n"), std::string::npos);
    size_t bare = 0;
    // A line feed counts as bare when no carriage return stands right before it. Testing i == 0
    // first avoids reading before the start of the text and counts a leading line feed as bare.
    // For "a\r\nb\n" the feed at index 2 is paired and the one at index 4 is not, so bare becomes
    // 1.
    for (size_t i = 0; i < library.size(); ++i)
        if (library[i] == '\n' && (i == 0 || library[i - 1] != '\r'))
            ++bare;
    EXPECT_EQ(bare, 0u);
}

TEST_F(UnitUtil, VectorsAddScaleAndMeasureWithoutChangingTheirOperands)
{
    // Operands are printed again after the operation wherever a helper might write into them. The
    // "-0" in the third vector row is the floating point negative zero from negating 0, which %g
    // prints with its sign. The angle rows marked "above 1" guard the cosine limit: math.acos
    // gives NaN beyond 1, so for {1.5, 0, 0} and {1, 0, 0}, whose dot product is 1.5, the answer 0
    // requires the cosine to be limited first. That row also passes plain tables, so the function
    // may not rely on vector methods.
    const Case cases[] = {
        {"sum", "local a, b = new_vector({1, 2, 3}), new_vector({4, -5, 6}) return V(a + b) .. V(a) .. V(b)",
         "(5,-3,9)(1,2,3)(4,-5,6)"},
        {"difference", "return V(new_vector({1, 2, 3}) - new_vector({4, -5, 6}))", "(-3,7,-3)"},
        {"scaled", "return V(new_vector({1, 2, 3}) * -2)", "(-2,-4,-6)"},
        {"results are vectors", "local v = (new_vector({1, 0, 0}) + new_vector({0, 1, 0})) * 2 "
                                "return tostring(getmetatable(v) == Vector) .. V(v:negative())",
         "true(-2,-2,-0)"},
        {"length", "return string.format('%g', new_vector({3, 4, 12}):length())", "13"},
        {"norm is a new vector", "local v = new_vector({0, 3, 4}) local n = v:norm() "
                                 "return V(n) .. V(v) .. tostring(rawequal(n, v))",
         "(0,0.6,0.8)(0,3,4)false"},
        {"negative", "local v = new_vector({1, -2, 3}) return V(v:negative()) .. V(v)", "(-1,2,-3)(1,-2,3)"},
        {"dot", "return tostring(VectorDot(new_vector({1, 2, 3}), new_vector({4, 5, 6})))", "32"},
        {"cross", "local c = VectorCross(new_vector({1, 0, 0}), new_vector({0, 1, 0})) "
                  "return V(c) .. tostring(getmetatable(c) == Vector)",
         "(0,0,1)true"},
        {"angle", "return string.format('%.4f', AngleBetweenVectors(new_vector({2, 0, 0}), new_vector({0, 0, 5})))",
         "1.5708"},
        {"angle of parallel vectors whose cosine rounds above 1",
         "return tostring(AngleBetweenVectors(new_vector({1, 1, 1}), new_vector({1, 1, 1})))", "0"},
        {"angle of unit vectors",
         "return string.format('%.4f', AngleBetweenNormVectors(new_vector({1, 0, 0}), new_vector({-1, 0, 0})))",
         "3.1416"},
        {"angle of unit vectors above 1", "return tostring(AngleBetweenNormVectors({1.5, 0, 0}, {1, 0, 0}))", "0"},
        {"ToLog", "new_vector({1, 2.5, -3}):ToLog() return Logged()", "(1, 2.5, -3)"},
    };
    RunAll(std::begin(cases), std::end(cases));
}

TEST_F(UnitUtil, EventsRunAfterEachContinueAndActionsByUnitAndTarget)
{
    // The first row must stay first, since Events is empty only until some row calls AddEvent. In
    // the second, three Continue calls give three yields with positions 1, 2 and 3, and the
    // predicate lets 2 and 3 through. CheckEvents('nobody') shows that an object without events is
    // accepted; an error would come back as the result text. In the last row only the pair of u
    // and 'door' matches, so the other target and the unknown unit add nothing to "truedoor".
    const Case cases[] = {
        {"no events yet", "return tostring(next(Events) == nil)", "true"},
        {"an event fires only when its predicate holds, after the yield",
         "local u = MakeUnit(0, 0, 0) local fired = {}"
         " AddEvent(u, function(o) return o.pos[1] >= 2 end, function(o) fired[#fired + 1] = o.pos[1] end)"
         " local n = Frames(function() for i = 1, 3 do u.pos[1] = i u:Continue() end end)"
         " return n .. ':' .. table.concat(fired, ',')",
         "3:2,3"},
        {"events of another object stay quiet",
         "local u, w = MakeUnit(0, 0, 0), MakeUnit(0, 0, 0) local hits = 0"
         " AddEvent(w, function() return true end, function() hits = hits + 1 end)"
         " CheckEvents(u) CheckEvents('nobody') return tostring(hits)",
         "0"},
        {"actions",
         "local u = MakeUnit(0, 0, 0) local seen = '' UnitManager:InitActions() UnitManager:InitActionsFor(u)"
         " UnitManager:AddAction(u, 'door', function(a, t) seen = seen .. tostring(a == u) .. t end)"
         " UnitManager:CheckAction(u, 'door') UnitManager:CheckAction(u, 'window')"
         " UnitManager:CheckAction(MakeUnit(0, 0, 0), 'door') return seen",
         "truedoor"},
    };
    RunAll(std::begin(cases), std::end(cases));
}

// Each blocking helper: the step calls it makes, the frames it takes, and
// the texts of a missing argument.
TEST_F(UnitUtil, BlockingHelpersStepOnceAFrameUntilDone)
{
    // A yield count can be traced from the fake step, which snaps to the target within 1. GoTo
    // covers sqrt(34), about 5.83: five steps leave 0.83 and the sixth arrives, and since the
    // arriving call does not yield, the result is 5 yields and 6 calls. GoToPath over 2 units
    // needs two calls and yields after both. GoToUnit must get within 1.2 * (1 + 1) = 2.4 of a
    // unit one higher: after 8 steps the distance is sqrt(4 + 1), about 2.24, while after 7 it is
    // still about 3.16.
    const Case cases[] = {
        {"Go moves once and yields once", "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:Go() end)"
                                          " return n .. ' ' .. Calls(u)",
         "1 Move"},
        {"GoTo", "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:GoTo(new_vector({3, 0, 5})) end)"
                 " return n .. ' ' .. V(u.pos) .. ' ' .. #u.calls",
         "5 (3,0,5) 6"},
        {"GoTo on the spot does not yield",
         "local u = MakeUnit(1, 1, 0) local n = Frames(function() u:GoTo(new_vector({1, 1, 0})) end)"
         " return n .. ' ' .. Calls(u)",
         "0 MoveTo(1,1,0)"},
        {"GoToPath yields once more at the end",
         "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:GoToPath(new_vector({2, 0, 0})) end)"
         " return n .. ' ' .. Calls(u)",
         "2 FollowPath FollowPath"},
        {"GoToRoundPathPos", "local u = MakeUnit(0, 0, 0) local n = Frames(function()"
                             " u:GoToRoundPathPos(new_vector({1, 0, 0}), new_vector({0, 2, 0})) end)"
                             " return n .. ' ' .. V(u.pos)",
         "1 (0,2,0)"},
        {"GoToRoundPath", "local u = MakeUnit(0, 0, 0) local n = Frames(function()"
                          " u:GoToRoundPath({0, 0, 0}, {0, 0, 3}) end) return n .. ' ' .. V(u.pos)",
         "2 (0,0,3)"},
        {"GoToUnit stops within 1.2 x the radii, aiming at height 0",
         "local u, w = MakeUnit(0, 0, 0), MakeUnit(10, 0, 1) local n = Frames(function() u:GoToUnit(w) end)"
         " return n .. ' ' .. u.calls[1] .. ' ' .. tostring((w:GetPosition() - u:GetPosition()):length() <= 2.4)",
         "8 MoveTo(10,0,0) true"},
        {"GoAwayFromUnit walks away along the line until the minimum",
         "local u, w = MakeUnit(1, 0, 0), MakeUnit(0, 0, 0) local n = Frames(function() u.arrived = false"
         " u:GoAwayFromUnit(w, 4) end) return n .. ' ' .. V(u.pos) .. ' ' .. u.calls[1]",
         "3 (4,0,0) MoveTo(8,0,0)"},
        {"GoAwayFromUnit raises the minimum to the radii",
         "local u, w = MakeUnit(0.5, 0, 0), MakeUnit(0, 0, 0) u.radius = 2 u.arrived = false"
         " local n = Frames(function() u:GoAwayFromUnit(w, 1) end) return n .. ' ' .. V(u.pos)",
         "3 (3.5,0,0)"},
        {"GoAwayFromUnit ends at once when the unit is on its position",
         "local u, w = MakeUnit(1, 0, 0), MakeUnit(0, 0, 0)"
         " local n = Frames(function() u:GoAwayFromUnit(w, 4) end) return n .. ' ' .. #u.calls",
         "0 0"},
        {"GoAwayFromUnitTime: seconds x speed as the minimum",
         "local u, w = MakeUnit(1, 0, 0), MakeUnit(0, 0, 0) u.speed = 3"
         " local n = Frames(function() u:GoAwayFromUnitTime(w, 1) end) return n .. ' ' .. V(u.pos)",
         "2 (3,0,0)"},
        {"TurnTo", "local u = MakeUnit(0, 0, 0) u.turnAfter = 3 local n = Frames(function() u:TurnTo({}) end)"
                   " return n .. ' ' .. Calls(u) .. ' ' .. Logged()",
         "3 TurnToObject TurnToObject TurnToObject "},
        {"TurnTo nil", "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:TurnTo(nil) end)"
                       " return n .. ' ' .. Logged()",
         "2 Script error: In function Unit:TurnTo() object to turn to is not specified. "},
        {"TurnToUnit nil", "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:TurnToUnit(nil) end)"
                           " return n .. ' ' .. Calls(u) .. ' ' .. Logged()",
         "2 c_TurnToUnit c_TurnToUnit Script error: In function Unit:TurnToUnit() unit to turn to is not specified. "},
        {"TurnToPos", "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:TurnToPos(new_vector({1, 2, 3})) end)"
                      " return n .. ' ' .. u.calls[1]",
         "2 TurnToPosition(1,2,3)"},
        {"TurnToPos nil fails after its text",
         "local u = MakeUnit(0, 0, 0) local ok = pcall(Frames, function() u:TurnToPos(nil) end)"
         " return tostring(ok) .. ' ' .. Logged()",
         "false Script error: In function Unit:TurnToPos() position to turn to is not specified. "},
        {"TurnToPathDir nil fails after its text",
         "local u = MakeUnit(0, 0, 0) local ok = pcall(Frames, function() u:TurnToPathDir(nil) end)"
         " return tostring(ok) .. ' ' .. Logged()",
         "false Script error: In function Unit:TurnToPathDir() destination to turn to is not specified. "},
        {"TurnToRandomAngle", "local u = MakeUnit(10, 20, 30) FixRandom({-100, 100, 7})"
                              " local n = Frames(function() u.turnAfter = 1 u:TurnToRandomAngle() end)"
                              " return n .. ' ' .. u.calls[1] .. ' ' .. table.concat(RandomArgs, ',')",
         "1 TurnToPosition(-90,120,37) -100-100,-100-100,-100-100"},
        {"DoNothing never ends", "local u = MakeUnit(0, 0, 0) local n, ended = Frames(function() u:DoNothing() end)"
                                 " return n .. ' ' .. tostring(ended)",
         "100 false"},
    };
    // MakeUnit starts units with arrived = true, so GoAwayFromUnit rows that should walk clear it
    // first. With radii 2 and 1 the minimum 1 becomes 3, and the unit goes 0.5, 1.5, 2.5, 3.5.
    // GoAwayFromUnitTime walks although arrived is still true, with 1 s * speed 3 as its minimum.
    // Turn helpers also yield after the call that reports completion, so turnAfter = 3 gives 3
    // yields. TurnToRandomAngle adds one draw to each coordinate: 10 - 100, 20 + 100, 30 + 7.
    // DoNothing is cut off by the limit of 100 in Frames.
    RunAll(std::begin(cases), std::end(cases));
}

TEST_F(UnitUtil, WaitCountsOnTheProxyClock)
{
    // The clock moves 0.1 s after each yield, so Wait(0.35) ends at 0.4 s, after 4 yields, and
    // Wait(0.25) after 3, with the event run once for each. The waits lie between multiples of 0.1
    // so that rounding in the summed clock cannot change a count. The clock is not reset between
    // rows: the third starts near 0.4 s, which shows that a wait is measured from its own start
    // and not from zero.
    const Case cases[] = {
        {"Wait(0) returns without yielding", "local u = MakeUnit(0, 0, 0) return tostring(Frames(function() u:Wait(0) end))",
         "0"},
        {"Wait(0.35) on a 0.1 s frame", "local u = MakeUnit(0, 0, 0) return tostring(Frames(function() u:Wait(0.35) end))",
         "4"},
        {"events run while waiting",
         "local u = MakeUnit(0, 0, 0) local hits = 0 AddEvent(u, function() return true end, function() hits = hits + 1 end)"
         " Frames(function() u:Wait(0.25) end) return tostring(hits)",
         "3"},
        {"Wait(nil) logs, then fails on the arithmetic",
         "local u = MakeUnit(0, 0, 0) local ok, message = pcall(Frames, function() u:Wait(nil) end)"
         " return tostring(ok) .. ' ' .. Logged() .. ' ' .. tostring(message:find('arithmetic') ~= nil)",
         "false Script error: In function Unit:Wait time to wait is not specified.  true"},
    };
    RunAll(std::begin(cases), std::end(cases));
}

TEST_F(UnitUtil, AnimationHelpersWaitForTheirAnimations)
{
    // StartAnimation yields twice because the fake answers "started" for two checks and then
    // stops; StartAnimationsParallel takes one yield more with the same counters. The rows on
    // waiting time define Wait on the unit itself, where it is found before Unit:Wait, so the
    // seconds are recorded without running a loop; 9999999999 s would never finish within Frames.
    // Walk is 1.5 s long, so 2 cycles give 3, and a blend time of 0.25 makes 3.25. The text "3"
    // relies on a Lua that prints whole floats without ".0".
    const Case cases[] = {
        {"StartAnimation waits while the animation is started",
         "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:StartAnimation('Walk', 2, true, false) end)"
         " return n .. ' ' .. Calls(u)",
         "2 Start(Walk,2,true,false)"},
        {"StartAnimationBlending",
         "local u = MakeUnit(0, 0, 0) local n = Frames(function() u:StartAnimationBlending('Walk', 1, 0.5, true, false) end)"
         " return n .. ' ' .. Calls(u)",
         "2 Blend(Walk,1,0.5)"},
        {"StartAnimationWait: length x cycles",
         "local u = MakeUnit(0, 0, 0) function u:Wait(s) self.waited = s end"
         " u:StartAnimationWait('Walk', 2, false, true) return u.waited .. ' ' .. Calls(u)",
         "3 Start(Walk,2,false,true)"},
        {"StartAnimationWait(-1) waits 9999999999 s",
         "local u = MakeUnit(0, 0, 0) function u:Wait(s) self.waited = s end"
         " u:StartAnimation2('Walk', -1, false, true) return string.format('%.0f', u.waited)",
         "9999999999"},
        {"StartAnimationBlendingWait adds the blend time",
         "local u = MakeUnit(0, 0, 0) function u:Wait(s) self.waited = s end"
         " u:StartAnimationBlendingWait('Walk', 2, 0.25, false, true) return u.waited .. ' ' .. Calls(u)",
         "3.25 Blend(Walk,2,0.25)"},
        {"StartAnimationsParallel starts all, then yields until none is started",
         "local u, w = MakeUnit(0, 0, 0), MakeUnit(0, 0, 0) w.playing = {}"
         " local n = Frames(function() StartAnimationsParallel({{u, 'Walk', 1, true, false}, {w, 'Wave', 3, false, true}}) end)"
         " return n .. ' ' .. Calls(u) .. ' ' .. Calls(w)",
         "3 Start(Walk,1,true,false) Start(Wave,3,false,true)"},
        {"StartAnimationsParallel nil",
         "local n = Frames(function() StartAnimationsParallel(nil) end) return n .. ' ' .. Logged()",
         "0 ScriptError: Failed to run parallel animaitions. Animation list is nil. "},
        {"StartAnimationsParallel empty",
         "local n = Frames(function() StartAnimationsParallel({}) end) return n .. ' ' .. Logged()",
         "0 ScriptError: Failed to run parallel animations. Animation list is empty. "},
        {"AddSkeletalAnimationsForUnit",
         "local u = MakeUnit(0, 0, 0) AddSkeletalAnimationsForUnit(u, 'Bip01', 'Mesh', {{'Walk', 0, 30}, {'Idle', 31, 60}})"
         " return Calls(u) .. '|' .. Logged()",
         "Skel(Walk,Bip01,Mesh,0,30) Skel(Idle,Bip01,Mesh,31,60)|"},
        {"AddSkeletalAnimationsForUnit nil",
         "Log = {} local u = MakeUnit(0, 0, 0) AddSkeletalAnimationsForUnit(u, 'Bip01', nil, {{'Walk', 0, 30}})"
         " return Calls(u) .. '|' .. Log[1] .. '|' .. Log[2]",
         "|Error: Failed to add multiple skeletal animations for Unit. One of parameters is nil. |Call this function like this. "},
        {"AddSkeletalAnimationsForUnit empty",
         "Log = {} local u = MakeUnit(0, 0, 0) AddSkeletalAnimationsForUnit(u, 'Bip01', 'Mesh', {}) return Log[1] .. '|' .. #Log",
         "Error while adding animatios. Animation list is empty. |3"},
        {"AddAnimationsForObject",
         "Log = {} local u = MakeUnit(0, 0, 0) AddAnimationsForObject(u, {{'Open', 0, 30}}) AddAnimationsForObject(nil, {})"
         " AddAnimationsForObject(u, {}) return Calls(u) .. '|' .. Log[1] .. '|' .. Log[4]",
         "Anim(Open,0,30)|Error: Failed to add multiple animations for object. One of paramters is nil. "
         "|Error: Failed to add multiple animations for object. Animation list is empty. "},
    };
    // Rows that read Log by index empty it themselves at the start, because only Logged() drains
    // it and earlier rows leave their texts behind. In the AddAnimationsForObject row, the call
    // with nil logs three texts, which is why the text for the empty list is found at Log[4]. A
    // text added or removed in the library shifts that index.
    RunAll(std::begin(cases), std::end(cases));
}

TEST_F(UnitUtil, RandomChoicesFollowTheirWeights)
{
    // The weights {1, 0, 3} add up to 4, so one draw from 1 to 4 is made: 1 falls to the first
    // action, the second has no share, and 2, 3 and 4 fall to the third. The chosen action's
    // result is passed back to the caller, as "xy" shows. Probability draws from 1 to 100 and
    // holds when the draw is at most the percentage: a draw of 50 passes for 50 and fails for 49,
    // and 0 fails even on the lowest draw, 1.
    const Case cases[] = {
        {"weights {1, 0, 3}: draws 1 to 4; 1 picks the first, 2 to 4 the third",
         "FixRandom({1, 2, 3, 4}) local picks = {} local acts = {}"
         " for i = 1, 3 do acts[i] = function() picks[#picks + 1] = i end end"
         " for k = 1, 4 do SelectActionWithProbability(acts, {1, 0, 3}) end"
         " return table.concat(picks, ',') .. ' ' .. table.concat(RandomArgs, ',')",
         "1,3,3,3 1-4,1-4,1-4,1-4"},
        {"parameters are unpacked into the action",
         "FixRandom({1}) return SelectActionWithProbability({function(a, b) return a .. b end}, {5}, {'x', 'y'})",
         "xy"},
        {"an empty parameter list calls without arguments",
         "FixRandom({1}) return SelectActionWithProbability({function(...) return tostring(select('#', ...)) end}, {5}, {})",
         "0"},
        {"nil lists", "SelectActionWithProbability(nil, nil) return Logged()",
         "ScriptError: Failed to select random action with probability. |             ActionList is nil."
         "|             ProbabilityList is nil."},
        {"an empty weight list", "SelectActionWithProbability({print}, {}) return Logged()",
         "ScriptError: Failed to select random action with probability. |             ProbabilityList is empty."},
        {"lists of different length", "SelectActionWithProbability({print, print}, {1}) return Logged()",
         "ScriptError: Failed to select random action with probability.|             List sizes are not equal."},
        {"a total of 0", "SelectActionWithProbability({print, print}, {0, 0}) return Logged()",
         "ScriptError: Failed to select random action with probability. "
         "|             Total probability less of equal 0. Must be a positive number greater then 0. "},
        {"SelectRandomAction", "FixRandom({2}) return SelectRandomAction({function() return 'a' end,"
                               " function(p) return 'b' .. p end}, {'!'}) .. ' ' .. RandomArgs[1]",
         "b! 1-2"},
        {"SelectRandomAction nil and empty", "SelectRandomAction(nil) SelectRandomAction({}) return Logged()",
         "ScriptError: Failed to select random action. nil is passed instead of the list. "
         "|ScriptError: Failed to select random action. list is empty. "},
        {"Probability", "FixRandom({50, 50, 1}) return tostring(Probability(50)) .. tostring(Probability(49))"
                        " .. tostring(Probability(0)) .. RandomArgs[1]",
         "truefalsefalse1-100"},
    };
    // FixRandom replaces math.random for the rest of this state and answers nil once its list is
    // used up, so each row that draws calls it again with enough answers. The failure rows do not,
    // as their texts are logged without running an action. Logged() joins the texts with '|', so a
    // bar in an expected text marks a separate _ToLog call.
    RunAll(std::begin(cases), std::end(cases));
}

TEST_F(UnitUtil, PaddingFillsUpToTheSize)
{
    // Size is the total length wanted, not the number of characters to add: '7' with size 3 gets
    // two zeros. A text longer than the size comes back whole rather than cut, and an empty text
    // with size 0 stays empty, so the last row joins to just "abcd".
    const Case cases[] = {
        {"left", "return CompleteWithLeft('7', 3, '0')", "007"},
        {"right", "return CompleteWithRight('ab', 5, '.')", "ab..."},
        {"already long enough", "return CompleteWithLeft('abcd', 2, '0') .. CompleteWithRight('', 0, '0')", "abcd"},
    };
    RunAll(std::begin(cases), std::end(cases));
}

}  // namespace
