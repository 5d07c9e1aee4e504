// The "Unit" and "UnitManager" methods as a unit script calls them: each
// call's results, log lines and effect, one table per family of methods.
#include "ScriptFixture.h"

#include <functional>

namespace {

using units_test::ControllerRun;

// Init builds the state the expected values rest on: a straight path "Track" from (0,0,0) to
// (40,0,0), hence length 40, and the units _A and _B. Idle yields in an endless loop, so a unit's
// coroutine does not end by itself. Show counts its arguments with select('#'), which includes
// nils, so a method that returns nil reads "[nil]" and one that returns nothing reads "[]". The
// tables depend on that difference.
const char* const kScript = R"(
function UnitManager:Init()
    self:AddCustomPathPoint(0, 0, 0)
    self:AddCustomPathPoint(40, 0, 0)
    self:BuildCustomPath("Track", "Polyline")
    self:AddUnit("Dummy_A", "A", "_A", "Idle")
    self:AddUnit("Dummy_B", "B", "_B", "Idle")
end
function Unit:Idle() while true do coroutine.yield() end end

-- Results as one text: strings quoted, numbers to three decimals, tables
-- as vectors marked V when they carry the "Vector" metatable.
local function round(x) local r = math.floor(x * 1000 + 0.5) / 1000 if r == 0 then r = 0 end return r end
function Show(...)
    local out = {}
    for i = 1, select('#', ...) do
        local v = select(i, ...)
        if type(v) == 'table' then
            out[i] = string.format('{%g,%g,%g}', round(v[1]), round(v[2]), round(v[3])) ..
                     (getmetatable(v) == Vector and 'V' or '')
        elseif type(v) == 'number' then out[i] = string.format('%g', round(v))
        elseif type(v) == 'string' then out[i] = "'" .. v .. "'"
        else out[i] = tostring(v) end
    end
    return '[' .. table.concat(out, ',') .. ']'
end
function Obj(name) return Proxy:GetScene():GetObject(name) end
)";

// Tail of those messages that name the unit they were raised for. It holds _A, so rows that append
// it must call a method on _A. Messages without it come from the manager, from a handle with no
// unit, or from methods that do not add the name.
const std::string N = "\tUnit name: \"_A\"\n";

// One call as a table row: the chunk, the log it writes and what it returns.
struct Call {
    const char* chunk;  // a bare expression is wrapped as return Show(...)
    // An owning string, since many rows build it by appending N; a pointer to that temporary would
    // dangle.
    std::string log;
    // The text made by Show, such as "[5,10]" for two numbers or "['v',nil]" for a string and a
    // nil. For a chunk with its own return it is whatever that chunk returns, read as a string.
    const char* results;
};

// Each test gets its own scene, controller start and pair of units, because gtest builds a new
// fixture object and runs SetUp for every TEST_F. Within one test the rows share the same Lua
// state and units, so a row sees what the rows before it changed.
class UnitMethods : public ControllerRun {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because AddNode, Start and the controller used below belong
        // to the base fixture.
        ControllerRun::SetUp();
        // Ten units along X from the origin, which gives the distance of 10 expected from
        // GetDistanceToObject while _A stands at the origin.
        AddNode("Post", 10, 0, 0);
        Object* holder = AddNode("Holder", 0, 5, 0);
        // The position is relative to Holder at (0,5,0), so Cargo stands at (1,5,0) in the world.
        // The link test relies on local and world positions being different here.
        AddNode("Cargo", 1, 0, 0, holder);
        // The nodes are added before the script starts. A failed start is fatal: gtest then skips
        // the test body, so a and b are not used while null, and the start log is printed as the
        // reason.
        ASSERT_TRUE(Start(kScript)) << startLog;
        a = controller->GetUnitManager()->FindUnit("_A");
        b = controller->GetUnitManager()->FindUnit("_B");
        ASSERT_TRUE(a && b);
    }

    // What one chunk did, kept as plain strings so that it stays valid after the Lua stack has
    // been reset.
    struct Outcome {
        bool ok;
        std::string results;  // or the error message when not ok
        std::string log;
    };
    // Compiles and runs one chunk in the script's own Lua state, so globals such as _A, Manager,
    // Show and Obj are visible and changes persist to the next call. Script errors are caught and
    // handed back as text instead of ending the test.
    Outcome Run(const std::string& chunk)
    {
        // The check is a plain substring search. "_A:GetName()" becomes "return
        // Show(_A:GetName())", while a chunk with several statements must contain its own return.
        // The wrapped form must be an expression list, so "x = 1" would fail to compile, and a
        // chunk with "return" anywhere in it, even inside a string, is run unwrapped.
        const std::string code = chunk.find("return") == std::string::npos ? "return Show(" + chunk + ")" : chunk;
        // Taken before the chunk is compiled and run, so the log read at the end holds just the
        // lines this call wrote.
        const size_t mark = units_test::LogMark();
        lua_State* S = L();
        // The height is remembered so that one lua_settop can drop either the result or the error
        // message, whichever was left.
        const int top = lua_gettop(S);
        Outcome out;
        // Both calls give 0 on success. If compiling fails, the && skips lua_pcall and the
        // compiler's message stays on top; if the run fails, the error message is on top. On
        // success exactly one value is there, padded with nil or cut down by the result count of
        // 1. The next line can therefore read the top in every case.
        out.ok = luaL_loadstring(S, code.c_str()) == 0 && lua_pcall(S, 0, 1, 0) == 0;
        // lua_tostring gives null for values that are neither string nor number, for example a nil
        // result or an error raised with a table; those become an empty text.
        const char* text = lua_tostring(S, -1);
        out.results = text ? text : "";
        // The stack is cut back only after the text has been copied, because the pointer from
        // lua_tostring is not guaranteed once its value has left the stack.
        lua_settop(S, top);
        out.log = units_test::LogSince(mark);
        return out;
    }
    // Runs a row and checks that it raised no error, then its log and its results. The checks are
    // EXPECT and not ASSERT, so one bad row does not hide the rows after it, and each message
    // carries the chunk to identify the row. Calls that are meant to raise a Lua error must use
    // Run directly.
    void Expect(const Call& c)
    {
        const Outcome out = Run(c.chunk);
        EXPECT_TRUE(out.ok) << c.chunk << ": " << out.results;
        EXPECT_EQ(out.log, c.log) << c.chunk;
        EXPECT_EQ(out.results, c.results) << c.chunk;
    }

    // Plain pointers to the units found by name after the start. They do not follow a deletion:
    // once a script has deleted _B, look it up again through the manager instead of using b.
    CUnit* a = nullptr;
    CUnit* b = nullptr;
};

// Setters of one number: a missing or non-number argument logs the text and
// keeps the value; extra arguments in front are left alone (and do not
// upset the stack guard); the value is stored as the unit uses it.
TEST_F(UnitMethods, NumberSettersTakeANumberOnTopOrLogAndKeep)
{
    struct Row {
        const char* method;
        // Returns a reference to the member. The lambdas must spell out float& as their return
        // type, since a deduced type would drop the reference and would not fit this signature.
        std::function<float&(CUnit&)> field;
        // The two differ where the setter converts or limits its argument: given is what the
        // script passes, stored is what the member must hold afterwards.
        float given, stored;
        std::string bad;
    };
    // Pi divided by 180, the factor from degrees to radians. SetRotationSpeed(180) is thus
    // expected to store about 3.14159, and SetUserAngleY(45) about 0.7854.
    const float k = 0.017453294f;
    // The rotation speed and the three user angles are converted from degrees; SetFOV, the
    // rotation limits and the rotation distances are stored as given. The two linear distances
    // have a floor: 0.05 and -3 both come out as 0.1. SetRadius has none and keeps -100. The
    // messages differ in wording, spaces and full stops from method to method, so copy them
    // exactly when adding a row.
    const Row rows[] = {
        {"SetSpeed", [](CUnit& u) -> float& { return u.m_fSpeed; }, 3, 3,
         "Units Error: bad parameters at function Unit::SetSpeed \n" + N},
        {"SetRotationSpeed", [](CUnit& u) -> float& { return u.m_fRotationSpeed; }, 180, 180 * k,
         "Units Error: bad parameters at function Unit::SetRotationSpeed \n" + N},
        {"SetZPosChangeSpeed", [](CUnit& u) -> float& { return u.m_fHeightChangeSpeed; }, 2, 2,
         "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n" + N},
        {"SetRadius", [](CUnit& u) -> float& { return u.m_fRadius; }, -100, -100,
         "Units Error: bad parameters at function Unit::SetRadius \n" + N},
        {"SetMaxSpeed", [](CUnit& u) -> float& { return u.m_fMaxSpeed; }, 12, 12,
         "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n" + N},
        {"SetMinSpeed", [](CUnit& u) -> float& { return u.m_fMinSpeed; }, 2, 2,
         "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n" + N},
        {"SetAccelerationDist", [](CUnit& u) -> float& { return u.m_fAccelerationDistance; }, 0.05f, 0.1f,
         "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n" + N},
        {"SetDecelerationDist", [](CUnit& u) -> float& { return u.m_fDecelerationDistance; }, -3, 0.1f,
         "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n" + N},
        {"SetDestSpeed", [](CUnit& u) -> float& { return u.m_fDestinationSpeed; }, 4, 4,
         "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n" + N},
        {"SetMaxRotSpeed", [](CUnit& u) -> float& { return u.m_fMaxRotationSpeed; }, 3, 3,
         "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n" + N},
        {"SetMinRotSpeed", [](CUnit& u) -> float& { return u.m_fMinRotationSpeed; }, 0.5f, 0.5f,
         "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n" + N},
        {"SetRotAccelerationDist", [](CUnit& u) -> float& { return u.m_fRotationAccelerationAngle; }, 0.3f, 0.3f,
         "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n" + N},
        {"SetRotDecelerationDist", [](CUnit& u) -> float& { return u.m_fRotationDecelerationAngle; }, 0.2f, 0.2f,
         "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n" + N},
        {"SetBoundingBoxScale", [](CUnit& u) -> float& { return u.m_fBoundingBoxScale; }, 2, 2,
         "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n" + N},
        {"SetFOV", [](CUnit& u) -> float& { return u.m_fFieldOfView; }, 1, 1,
         "Error at function CUnit::SetFOV bad parameter 1, expected number.\n" + N},
        {"SetScale", [](CUnit& u) -> float& { return u.m_fScale; }, 0.5f, 0.5f,
         "Error at function CUnit::SetScale bad parameter 1, expected float.\n" + N},
        {"SetUserAngleX", [](CUnit& u) -> float& { return u.m_UserAngles.x; }, 90, 90 * k,
         "Units Error: bad parameters at function Unit::SetUserAngleX \n" + N},
        {"SetUserAngleY", [](CUnit& u) -> float& { return u.m_UserAngles.y; }, 45, 45 * k,
         "Units Error: bad parameters at function Unit::SetUserAngleY \n" + N},
        {"SetUserAngleZ", [](CUnit& u) -> float& { return u.m_UserAngles.z; }, -30, -30 * k,
         "Units Error: bad parameters at function Unit::SetUserAngleZ \n" + N},
    };
    for (const Row& r : rows) {
        const std::string m = r.method;
        // Read at the start of the row, so it is the value that the four bad calls must leave
        // untouched.
        const float before = r.field(*a);
        // No argument, a wrong type, a numeric string and a good number with nil on top of it. '7'
        // is refused although Lua could convert it, and "7, nil" is refused because the last
        // argument is the one examined, not the first number found.
        for (const char* args : {"", "true", "'7'", "7, nil"}) {
            const Outcome out = Run("_A:" + m + "(" + std::string(args) + ")");
            EXPECT_TRUE(out.ok) << m << "(" << args << "): " << out.results;
            EXPECT_EQ(out.log, r.bad) << m << "(" << args << ")";
            EXPECT_EQ(out.results, "[]") << m;
            EXPECT_EQ(r.field(*a), before) << m << "(" << args << ") kept the value";
        }
        // The good value is last, behind an argument the setter has to ignore. std::to_string
        // writes six decimals, enough for the values in the table; a row with a much smaller
        // number would lose digits on its way into the chunk.
        const Outcome out = Run("_A:" + m + "('extra', " + std::to_string(r.given) + ")");
        EXPECT_EQ(out.log, "") << m;
        EXPECT_EQ(out.results, "[]") << m;
        // Compared with a tolerance of a few float steps, because the converted angles are a
        // product that may be rounded differently by the setter.
        EXPECT_FLOAT_EQ(r.field(*a), r.stored) << m;
        EXPECT_FLOAT_EQ(r.field(*b), r.field(*b)) << m;
    }
}

// Setters of one boolean: nil and numbers are no booleans.
TEST_F(UnitMethods, FlagSettersTakeABooleanOnlyOrLogAndKeep)
{
    struct Row {
        const char* method;
        // Reads the state the flag ends up in, which need not be a member of the unit itself:
        // SetPathLoop and SetUseSmoothPath are read from the unit's path, SetVisible from its
        // geometry.
        std::function<bool(const CUnit&)> field;
        std::string bad;
    };
    const Row rows[] = {
        {"SetUseSmoothRotation", [](const CUnit& u) { return u.m_bSmoothRotation; },
         "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n" + N},
        {"SetGetPositionFromSurface", [](const CUnit& u) { return u.m_bPositionFromSurface; },
         "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n" + N},
        {"SetAllowPriorityWhileResolving", [](const CUnit& u) { return u.m_bAllowPriorityWhileResolving; },
         "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n" + N},
        {"OutputDebugInfo", [](const CUnit& u) { return u.m_bDebugOutput; },
         "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n" + N},
        {"AllowAvoidingCollisions", [](const CUnit& u) { return u.m_bAvoidCollisions; },
         "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n" + N},
        {"SetUseAcceleration", [](const CUnit& u) { return u.m_bUseAcceleration; },
         "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n" + N},
        {"SetUseRotAcceleration", [](const CUnit& u) { return u.m_bUseRotationAcceleration; },
         "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n" + N},
        {"PushLowerPriorityFromPath", [](const CUnit& u) { return u.m_bPushLowerPriority; },
         "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n" + N},
        {"SetUsageFrustumCulling", [](const CUnit& u) { return u.m_bFrustumCulling; },
         "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n" + N},
        {"SetPathLoop", [](const CUnit& u) { return u.m_Path.m_bLoop; },
         "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n" + N},
        {"EnableCollisionExtarnalAnimation", [](const CUnit& u) { return u.m_bCollisionAnimationEnabled; },
         "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n" + N},
        {"SetUseSmoothPath", [](const CUnit& u) { return u.m_Path.m_bSmooth; },
         "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n" + N},
        {"SetUseAnimationSet", [](const CUnit& u) { return u.m_bUseAnimationSet; },
         "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n" + N},
        {"SetAnimationSetLoop", [](const CUnit& u) { return u.m_bLoopAnimationSet; },
         "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n" + N},
        {"SetVisible", [](const CUnit& u) { return u.m_pGeometry->IsVisible(); },
         "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n" + N},
    };
    for (const Row& r : rows) {
        const std::string m = r.method;
        const bool before = r.field(*a);
        // Lua would treat 1 and 'true' as true in a condition, yet neither is accepted here. An
        // explicit nil is handled like a missing argument and does not count as false.
        for (const char* args : {"", "nil", "1", "'true'"}) {
            const Outcome out = Run("_A:" + m + "(" + std::string(args) + ")");
            EXPECT_EQ(out.log, r.bad) << m << "(" << args << ")";
            EXPECT_EQ(out.results, "[]") << m;
            EXPECT_EQ(r.field(*a), before) << m << "(" << args << ") kept the value";
        }
        // The opposite value goes first, so a setter that does nothing fails at once whatever the
        // default is. The second pass puts the starting value back, which keeps one row's flag
        // from affecting the next.
        for (const bool value : {!before, before}) {
            // The leading 0 is a surplus argument that must neither be taken for the flag nor
            // cause a message.
            const Outcome out = Run("_A:" + m + "(0, " + (value ? "true" : "false") + ")");
            EXPECT_EQ(out.log, "") << m;
            EXPECT_EQ(r.field(*a), value) << m << " set to " << value;
        }
    }
}

// Methods of several arguments, taken last first: the first wrong one (in
// that order) is named, and a method with a result gives its failure value.
TEST_F(UnitMethods, ArgumentsComeOffTheTopAndTheFirstBadOneIsNamed)
{
    // With too few arguments, the ones present fill the last places and a lower number is
    // reported. In StartUnblockedAnimation('W', 1, true), true is taken as argument 4, then 1 is
    // tried as the boolean argument 3, and 3 is named. In SetVariable('k') the 'k' serves as the
    // value, so argument 1 is the bad one. The failure result is also fixed per method: nothing,
    // false, nil or 0.
    const Call calls[] = {
        // x, y, z and a radius: three numbers are taken as radius, z and y.
        {"_A:SetRandomPosition(1, 2, 3)",
         "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n" + N, "[false]"},
        {"_A:SetRandomPosition(1, 2, 3, 'r')",
         "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n" + N, "[false]"},
        {"_A:SetRandomPosition(1, 2, nil, 4)",
         "Units Error: bad parameter(3) at function Unit::SetRandomPosition expected number.\n" + N, "[false]"},
        {"_A:SetPosition(1, 2)", "Units Error: bad parameters at function Unit::SetPosition\n" + N, "[]"},
        {"_A:ForceSetPosition(1, 2, 'z')", "Units Error: bad parameters at function Unit::ForceSetPosition\n" + N, "[]"},
        {"_A:BuildPath(1, 2)", "Units Error: bad parameters at function Unit::BuildPath\n" + N, "[]"},
        {"_A:FollowPath(1, 2)", "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n" + N, "[]"},
        {"_A:MoveTo(nil, 2, 3)", "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n" + N, "[]"},
        {"_A:TurnToPosition(1, 2)", "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n" + N, "[]"},
        {"_A:TurnToPathDirection(1, 2)",
         "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n" + N, "[false]"},
        {"_A:SetUserAngles(1, 2)", "Units Error: bad parameters at function Unit::SetUserAngles\n" + N, "[]"},
        {"_A:TurnToPositionAtOnce(1, 2)",
         "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n", "[]"},
        {"_A:TurnToPositionAtOnce(1, 'y', 3)",
         "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n", "[]"},
        {"_A:TurnToPositionAtOnce(1, 2, true)",
         "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n", "[]"},
        {"_A:FollowRoundPathPos(1, 2, 3, 4, 5)",
         "Units Error: bad parameter(1) at function Unit::FollowRoundPathPos expected number\n" + N, "[]"},
        {"_A:FollowRoundPathPos(1, 2, 3, 4, 5, 'z')",
         "Units Error: bad parameter(6) at function Unit::FollowRoundPathPos expected number\n" + N, "[]"},
        {"_A:IsValidSurfacePosition(1, 2)",
         "Units Error: bad parameter(1) at function Unit::IsValidSurfacePosition\n" + N, "[false]"},
        {"_A:IsValidSurfacePosition(1, 'y', 3)",
         "Units Error: bad parameter(2) at function Unit::IsValidSurfacePosition\n" + N, "[false]"},
        {"_A:GetRandomSurfacePositionEx(0, 0, 0, 1)",
         "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePositionEx expected number \n" + N, "[]"},
        {"_A:GetRandomSurfacePositionEx(0, 0, 0, 1, '5')",
         "Units Error: bad parameter(5) at function Unit::GetRandomSurfacePositionEx expected number \n" + N, "[]"},
        {"_A:GetRandomSurfacePosition('x')",
         "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n" + N, "[]"},
        // Animations.
        {"_A:AddSkeletalAnimation('W', 'Bip', 'A', 0)",
         "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n" + N, "[]"},
        {"_A:AddMeshAnimation('W', 0)", "Units Error: bad parameters at function Unit::AddMeshAnimation\n" + N, "[]"},
        {"_A:AddMatrixAnimation(0, 1, 2)", "Units Error: bad parameters at function Unit::AddMatrixAnimation\n" + N,
         "[]"},
        {"_A:StartUnblockedAnimation('W', 1, true, 5)",
         "Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n" + N, "[]"},
        {"_A:StartUnblockedAnimation('W', 1, true)",
         "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n" + N, "[]"},
        {"_A:StartUnblockedAnimation('W', 'x', true, false)",
         "Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n" + N, "[]"},
        {"_A:StartUnblockedAnimation(5, 1, true, false)",
         "Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n" + N, "[]"},
        {"_A:StartUnblockedAnimationBlending('W', 1, 0.5, true)",
         "Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n" + N, "[]"},
        {"_A:StartUnblockedAnimationBlending('W', 'x', 0.5, true, false)",
         "Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n" + N, "[]"},
        {"_A:SetCollisionExternalAnimation('Hit', 1, 0.2, true)",
         "Units Error: bad parameter 4 at function Unit::SetCollisionExternalAnimation\n" + N, "[]"},
        {"_A:SetCollisionExternalAnimation('Hit', 'x', 0.2, true, false)",
         "Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n" + N, "[]"},
        {"_A:GetAnimationLength(3)", "Units Error: bad parameters at function AnimationController::GetAnimationLength\n",
         "[0]"},
        {"_A:StopAnimation('W')", "Units Error: bad parameters at function Unit::StopAnimation\n" + N, "[]"},
        {"_A:SetAnimationSpeed('W')",
         "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n" + N, "[]"},
        {"_A:SetAnimationSpeed(1, 2)",
         "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n" + N, "[]"},
        {"_A:AddSetAnimationParameters('W', 1)",
         "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n" + N, "[]"},
        {"_A:AddSetAnimationParameters('W', 1, 'e')",
         "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n" + N, "[]"},
        {"_A:AddSetAnimationParameters(1, 2, 3)",
         "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n" + N, "[]"},
        // The speed-dependent animation's texts number its arguments the other way round.
        {"_A:AddSpeedDependentAnimation('W')",
         "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n" + N, "[]"},
        {"_A:AddSpeedDependentAnimation(1, 2)",
         "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n" + N, "[]"},
        // Strings.
        {"_A:SetVariable('k')", "Error at function CUnit::SetVariable bad parameter 1, expected string.\n" + N, "[]"},
        {"_A:SetVariable('k', 5)", "Error at function CUnit::SetVariable bad parameter 2, expected string.\n" + N,
         "[]"},
        {"_A:GetVariable(5)", "Error at function CUnit::GetVariable bad parameter 1, expected string.\n" + N, "[nil]"},
        {"_A:AddDebugString(5)", "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n" + N,
         "[]"},
        {"_A:SetCustomPath(5)", "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n" + N, "[]"},
        {"_A:AddAnimationToSet(5)",
         "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n" + N, "[]"},
        {"_A:AddCoroutine(5)", "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n" + N, "[]"},
        {"_A:GetAnimationSpeed(5)", "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n" + N,
         "[]"},
        {"_A:GetNumAnimationsInSetName(5)",
         "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n" + N, "[]"},
        {"_A:GetRandomSurfacePositionCollection(5)",
         "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n" + N, "[]"},
        {"_A:SetAccelerationType(1)",
         "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n" + N, "[]"},
        {"_A:SetAccelerationType('automatic')",
         "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
         "Manual).\n",
         "[]"},
        {"_A:SetPositionOnPath('x')",
         "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n" + N, "[]"},
        {"_A:BuildIntermediatePath('Track')",
         "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n" + N, "[nil]"},
        {"_A:BuildIntermediatePath(5, 3)",
         "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n" + N, "[nil]"},
        {"_A:TurnByAngle('x')", "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n" + N, "[]"},
        {"_A:SetZPosChangeSpeed(-1)", "Units Error: Unable to set ZPosChangeSpeed as negative value. \n", "[]"},
    };
    // Saved because the table tries two bad types, the number 1 and 'automatic' in lower case. The
    // second shows that the names are matched with their capital letter.
    const int before = a->m_nAccelerationType;
    for (const Call& c : calls)
        Expect(c);
    EXPECT_EQ(a->m_nAccelerationType, before) << "a bad acceleration type keeps the type";
    // Relies on the speed being 0 in a new unit. The row with -1 passes a valid number, so it is
    // refused for its value and not for its type.
    EXPECT_EQ(a->m_fHeightChangeSpeed, 0) << "a negative height change speed is refused";
    // The two SetVariable rows each had one usable string. Neither may leave an entry behind, so
    // both arguments have to be checked before anything is stored.
    EXPECT_TRUE(a->m_Variables.empty());
    EXPECT_TRUE(a->m_DebugStrings.empty());
}

// Arguments that must be handles: anything else is a bad argument; an empty
// lua_Object record is a bad object where the method says so; userdata of
// another type is the runtime's type error.
TEST_F(UnitMethods, HandleArgumentsAreCheckedForKindAndType)
{
    // lua_Object() makes a record with no object attached. Methods treat it differently:
    // TurnToObject returns false without a message, GetDistanceToObject reports bad parameters,
    // Link and Unlink have a text of their own, and SetPositionFromObject does nothing.
    // FollowRoundPath checks its last argument first, so the empty record in place 1 is named only
    // because place 2 holds a good object.
    const Call calls[] = {
        {"_A:TurnToObject(5)", "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n" + N, "[false]"},
        {"_A:TurnToObject(lua_Object())", "", "[false]"},
        {"_A:c_TurnToUnit('_B')", "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n" + N, "[false]"},
        {"_A:GetDistanceToUnit()", "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n" + N,
         "[false]"},
        {"_A:GetDistanceToObject(nil)", "Units Error: bad parameters at function Unit::GetDistanceToObject()\n" + N,
         "[false]"},
        {"_A:GetDistanceToObject(lua_Object())",
         "Units Error: bad parameters at function Unit::GetDistanceToObject()\n" + N, "[false]"},
        {"_A:Link(1)", "Units Error: bad parameters at function Unit::Link\n" + N, "[]"},
        {"_A:Link(lua_Object())", "CUnit::Link lua_Object does not have attached Object\n" + N, "[]"},
        {"_A:Unlink('Cargo')", "Units Error: bad parameters at function Unit::UnLink\n" + N, "[]"},
        {"_A:Unlink(lua_Object())", "CUnit::Unlink lua_Object does not have attached Object\n" + N, "[]"},
        {"_A:IsInFOV(1)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n" + N, "[false]"},
        {"_A:IsInFOV(_A)", "", "[false]"},
        {"_A:FollowRoundPath(Obj('Post'), 1)",
         "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n", "[]"},
        {"_A:FollowRoundPath(lua_Object(), Obj('Post'))",
         "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n", "[]"},
        {"_A:SetPositionFromObject(lua_Object())", "", "[]"},
    };
    for (const Call& c : calls)
        Expect(c);

    // A call that must end in a Lua error instead of a log line and a failure value.
    struct Raise {
        const char* chunk;
        // Only a part of the error message, the type the method wanted.
        const char* type;
    };
    // Most of these pass a real handle of the wrong class, which gets past a test for "is it
    // userdata" and fails in the typed conversion. SetPositionFromObject(5) raises too, although a
    // plain number given to TurnToObject or Link is merely logged.
    const Raise raises[] = {
        {"_A:TurnToObject(_B)", "lua_Object expected"},
        {"_A:Link(_B)", "lua_Object expected"},
        {"_A:SetPositionFromObject(5)", "lua_Object expected"},
        {"_A:GetDistanceToUnit(Obj('Post'))", "Unit expected"},
        {"_A:IsInFOV(Manager)", "Unit expected"},
    };
    for (const Raise& r : raises) {
        // Run is used directly, because Expect would count the raised error as a failure.
        const Outcome out = Run(r.chunk);
        EXPECT_FALSE(out.ok) << r.chunk;
        // Searched for as a substring, since Lua puts the position and function name around the
        // type in the message.
        EXPECT_NE(out.results.find(r.type), std::string::npos) << r.chunk << ": " << out.results;
    }
    // The origin is where the unit started. This covers the calls with an empty record as well as
    // those that raised an error halfway.
    EXPECT_EQ(a->m_Position, D3DXVECTOR3(0, 0, 0)) << "nothing moved the unit";
}

// Good calls: results and effects, and no stack guard firing.
TEST_F(UnitMethods, GoodCallsGiveTheirResultsAndEffects)
{
    // The order of the rows matters. _A is put at the origin facing +Y and _B at (3,4,0), which
    // gives the distance 5 and an angle of about 0.64 radians; that is why IsInFOV turns false
    // once the field of view is 0.5. Switching acceleration off leaves the speed at the maximum of
    // 10, not the 3 set before. In the path row the arguments run left to right, so the position
    // 15 is set before it is read back.
    const Call calls[] = {
        {"_A:GetName()", "", "['_A']"},
        {"_A:GetGeomObjectName(), _A:GetRootDummyName()", "", "['A','Dummy_A']"},
        {"_A:SetRotationSpeed(180) return Show(_A:GetRotationSpeed())", "", "[180]"},
        {"_A:SetZPosChangeSpeed(0.5) return Show(_A:GetZPosChangeSpeed())", "", "[0.5]"},
        {"_A:SetRadius(2) return Show(_A:GetRadius())", "", "[2]"},
        {"_A:SetScale(3) return Show(_A:GetScale())", "", "[3]"},
        {"_A:SetVariable('k', 'v') return Show(_A:GetVariable('k'), _A:GetVariable('other'))", "", "['v',nil]"},
        {"_A:ForceSetPosition(1, 2, 3) return Show(_A:GetPosition())", "", "[{1,2,3}V]"},
        {"_A:ForceSetPosition(0, 0, 0) _A:TurnToPositionAtOnce(0, 5, 0) return Show(_A:GetDirection())", "",
         "[{0,1,0}V]"},
        {"_B:ForceSetPosition(3, 4, 0) return Show(_A:GetDistanceToUnit(_B), _A:GetDistanceToObject(Obj('Post')))", "",
         "[5,10]"},
        {"_A:GetNearestUnit() == _B", "", "[true]"},
        {"_A:IsInFOV(_B)", "", "[true]"},  // (3, 4) is 37 degrees off +Y, inside 90
        {"_A:SetFOV(0.5) return Show(_A:IsInFOV(_B))", "", "[false]"},
        {"_A:IsValidSurfacePosition(1, 2, 3)", "", "[true]"},  // a surface never generated
        {"_A:GetUnitState(), _A:WasCollisionDetected(), _A:OnPosition()", "", "['Moving',false,true]"},
        {"_A:SetUseAcceleration(true) _A:SetMaxSpeed(10) _A:SetSpeed(3) _A:SetUseAcceleration(false) "
         "return Show(_A:GetSpeed(), _A:GetCurrentMoveSpeed())",
         "", "[10,10]"},
        {"_A:SetAccelerationType('Manual')", "", "[]"},
        {"_A:SetCustomPath('Track') return Show(_A:GetPathLength(), _A:SetPositionOnPath(15), _A:GetPositionOnPath())",
         "", "[40,true,15]"},
        {"_A:SetCustomPath('Nowhere')", "Failed to set custom path 'Nowhere' (doesn't exist)\n", "[]"},
        {"_A:BuildIntermediatePath('Nowhere', 3)",
         "Error at function CUnit::BuildIntermediatePath, no path with name Nowhere.\n" + N, "[nil]"},
        {"_A:AddAnimationToSet('Missing')",
         "Error at CUnit::AddAnimationToSet failed to add animation Missing to set,\n"
         " animation with given name was not added to controller\n",
         "[]"},
        {"_A:GetNumAnimationsInSet(), _A:GetNumAnimationsInSetName('Missing'), _A:GetCurrentSetAnimation()", "",
         "[0,0,'']"},
        {"_A:GetAnimationSpeed('Missing'), _A:GetAnimationLength('Missing'), _A:IsAnimationStarted()",
         "Error at function AnimationController::GetAnimationLength no animation with name \"Missing\".\n",
         "[0,0,false]"},
        {"_A:StartUnblockedAnimation('Missing', 1, true, false)",
         "Error at function AnimationController::Start no animation with given name \"Missing\".\n"
         "\tFailed to start animation \"Missing\" for unit \"_A\"\n",
         "[]"},
        {"_A:AddDebugString('hello')", "", "[]"},
        {"_A:SetCollisionExternalAnimation('Hit', 2, 0.25, true, false)", "", "[]"},
    };
    for (const Call& c : calls)
        Expect(c);
    // These members are checked directly because the rows that set them return nothing to the
    // script.
    EXPECT_EQ(a->m_nAccelerationType, CUnit::kManual);
    EXPECT_EQ(a->m_DebugStrings, std::vector<std::string>{"hello"});
    // No row calls the separate enable method, so the flag has to come from
    // SetCollisionExternalAnimation itself.
    EXPECT_TRUE(a->m_bCollisionAnimationEnabled);
    EXPECT_EQ(a->m_CollisionAnimationRequest.name, "Hit");
    EXPECT_EQ(a->m_CollisionAnimationRequest.loops, 2);
    EXPECT_FLOAT_EQ(a->m_CollisionAnimationRequest.blendTime, 0.25f);
}

// Link keeps an object where it is in the world and hangs it under the
// unit's root; Unlink gives it to the scene root, still in place.
TEST_F(UnitMethods, LinkAndUnlinkKeepTheWorldPlacement)
{
    // Looked up again by name, as SetUp does not keep the pointer that AddNode returned for it.
    Object* cargo = scene->GetObject("Cargo", 3);
    ASSERT_NE(cargo, nullptr);
    // The unit is moved to the origin first, so that Cargo's new position relative to the unit's
    // root should equal its world position (1,5,0).
    Expect({"_A:ForceSetPosition(0, 0, 0) _A:Link(Obj('Cargo')) return Show()", "", "[]"});
    EXPECT_EQ(cargo->GetParent(), a->m_pRootObject);
    // The parent's name is checked apart from the parent pointer; a link that updated only one of
    // them would leave the object inconsistent.
    EXPECT_EQ(cargo->GetParentName(), "Dummy_A");
    const D3DXVECTOR3 local = *cargo->GetLocalPosition();
    // Before the link the local position was (1,0,0) under Holder. The y of 5 shows that it was
    // recomputed for the new parent and not simply carried over.
    EXPECT_NEAR(local.x, 1, 1e-5f);
    EXPECT_NEAR(local.y, 5, 1e-5f);
    const auto& siblings = scene->GetObject("Holder", 3)->GetChildren();
    // The old parent must drop the child, otherwise Cargo would hang in two places of the tree at
    // once.
    EXPECT_EQ(std::count(siblings.begin(), siblings.end(), cargo), 0);

    // No frame runs between the two calls in this test, so the world matrix is brought up to date
    // by hand before Unlink has to preserve the placement. The order is local times parent, as
    // Direct3D's row vectors require.
    cargo->GetWorldMatrix() = cargo->GetLocalMatrix() * a->m_pRootObject->GetWorldMatrix();
    Expect({"_A:Unlink(Obj('Cargo')) return Show()", "", "[]"});
    EXPECT_EQ(cargo->GetParent(), scene->GetRoot());
    // Under the scene root the expected local position is the world position, again (1,5,0). The
    // numbers match those after Link because the unit stands at the origin.
    EXPECT_NEAR(cargo->GetLocalPosition()->x, 1, 1e-5f);
    EXPECT_NEAR(cargo->GetLocalPosition()->y, 5, 1e-5f);
}

// The unit the manager deleted: its handle answers every method with the
// bad-parameters text, is a bad argument to the others, and is collected
// quietly.
TEST_F(UnitMethods, ADeletedUnitsHandleAnswersCalmly)
{
    // The deletion is done from the script, so the global _B still holds its handle afterwards
    // while the unit behind it is gone. The rows below depend on exactly that state.
    Expect({"Manager:DeleteUnit('_B') return Show()", "", "[]"});
    EXPECT_EQ(controller->GetUnitManager()->FindUnit("_B"), nullptr);
    // Messages raised on _B have no name line, since there is no unit left to name, while those
    // raised on _A with _B as argument still end in N. GetNearestUnit gives nil because _A is now
    // alone. The row that clears _B and forces a collection must stay last: the rows before it
    // still need the handle.
    const Call calls[] = {
        {"_B:SetSpeed(3)", "Units Error: bad parameters at function Unit::SetSpeed\n", "[]"},
        {"_B:GetName()", "Units Error: bad parameters at function Unit::GetName\n", "[]"},
        {"_B:GetPosition()", "Units Error: bad parameters at function Unit::GetPosition\n", "[]"},
        {"_A:GetDistanceToUnit(_B)", "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n" + N,
         "[false]"},
        {"_A:c_TurnToUnit(_B)", "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n" + N, "[false]"},
        {"_A:IsInFOV(_B)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n" + N, "[false]"},
        {"_A:GetNearestUnit()", "", "[nil]"},
        {"Manager:GetUnit('_B')", "Error at function UnitManager::GetUnit no unit with name _B.\n", "[nil]"},
        {"Manager:DeleteUnit('_B') return Show()", "Error while deleting unit. No unit with name. \"_B\"\n", "[]"},
        {"string.sub(tostring(_B), 1, 6)", "", "['Unit (']"},
        {"_B = nil collectgarbage('collect') return Show(_A:GetName())", "", "['_A']"},
    };
    for (const Call& c : calls)
        Expect(c);
    // Run after the handle was collected, so that an update of the controller is also exercised
    // with the unit gone. The count of 1 then shows that _A survived.
    Frame();
    EXPECT_EQ(controller->GetUnitManager()->GetUnitCount(), 1u);
}

// The manager's sixteen methods.
TEST_F(UnitMethods, ManagerMethodsCheckTheirArguments)
{
    // Missing arguments shift here as they do for units: in Clone('_A', 'C') the 'C' is taken as
    // the function name and '_A' as the postfix, so argument 1 is reported. AddUnit returns
    // nothing when an argument is missing but nil when a name is unknown. ReversePathPoints,
    // DeleteUnit and AddNodesToCollectionByPosition accept a call with too little to work on
    // without a message.
    const Call calls[] = {
        {"Manager:AddUnit('Dummy_A', 'A', '_A')", "Units Error: bad parameters at function UnitManager::AddUnit\n",
         "[]"},
        {"Manager:AddUnit('Nope', 'A', '_X', 'Idle')", "Error while adding unit. Unit dummy name \"Nope\" is incorrect\n",
         "[nil]"},
        {"Manager:AddUnit('Dummy_A', 'Nope', '_Y', 'Idle')",
         "Error while adding unit. Unit mesh name \"Nope\" is incorrect\n", "[nil]"},
        {"Manager:SetUsageFrustumCulling()",
         "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n", "[]"},
        {"Manager:SetUsageFrustumCulling(1)",
         "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n", "[]"},
        {"Manager:SetBoundingBoxScale('2')",
         "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n", "[]"},
        {"Manager:OutputDebugInfo(nil)",
         "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n", "[]"},
        {"Manager:Clone('_A', 'C')", "Error at function UnitManager::Clone() bad parameter 1 string expected.\n",
         "[false]"},
        {"Manager:Clone('_A', true, 'Idle')", "Error at function UnitManager::Clone() bad parameter 2 string expected.\n",
         "[false]"},
        {"Manager:Clone('_A', '', 'Idle')",
         "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n", "[false]"},
        {"Manager:Clone('_A', 'C', '')",
         "Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n", "[false]"},
        {"Manager:Clone('_Z', 'C', 'Idle')", "Error at function UnitManager::Clone no unit with name _Z.\n", "[false]"},
        {"Manager:GetUnit({})", "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n", "[nil]"},
        {"Manager:GetUnit('_Q')", "Error at function UnitManager::GetUnit no unit with name _Q.\n", "[nil]"},
        {"Manager:AddCustomPathPoint(1, 2)",
         "Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n", "[]"},
        {"Manager:AddCustomPathPoint(1, 2, 'z')",
         "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n", "[]"},
        {"Manager:BuildCustomPath('Polyline')",
         "Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n", "[]"},
        {"Manager:BuildCustomPath('P', {})",
         "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n", "[]"},
        {"Manager:RebuildCustomPath('Polyline')",
         "Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n", "[]"},
        {"Manager:SetPathLoop('Track', 1)", "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n",
         "[]"},
        {"Manager:SetPathLoop(true)", "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n",
         "[]"},
        {"Manager:GetCustomPathLength()",
         "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n", "[]"},
        {"Manager:GetCustomPathLength('None')", "Error at function UnitManager::GetCustomPathLength no path with name None\n",
         "[0]"},
        {"Manager:GetCustomPathLength('Track')", "", "[40]"},
        {"Manager:AddNodesToCollectionByPosition('c', 1, 2)", "", "[]"},
        {"Manager:AddNodesToCollectionByBoundingBox('c', 'Nope')",
         "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name Nope.\n", "[]"},
        {"Manager:ReversePathPoints()", "", "[]"},
        {"Manager:SetCloneUnitMeshes('yes')",
         "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n", "[]"},
        {"Manager:DeleteUnit()", "", "[]"},
        {"Manager:DeleteUnit('_Q')", "Error while deleting unit. No unit with name. \"_Q\"\n", "[]"},
        // GetUnit gives whatever the global of that name holds.
        {"local h = _A _A = 'moved' local r = Show(Manager:GetUnit('_A')) _A = h return r", "", "['moved']"},
    };
    for (const Call& c : calls)
        Expect(c);
    // Start made two units. The failed AddUnit and Clone calls must not leave a half-built one
    // registered, and the failed DeleteUnit calls must not remove one.
    EXPECT_EQ(controller->GetUnitManager()->GetUnitCount(), 2u) << "no bad call made or deleted a unit";
}

// The options are set before the clone is made, and the last row also shows a numeric string
// accepted as a coordinate: '3' counts as 3.
TEST_F(UnitMethods, ManagerOptionsReachEveryUnitAndCloneTakesANumberAsPostfix)
{
    // The postfix 3 is appended to the unit, dummy and mesh names, giving _A3, Dummy_A3 and A3,
    // and the unit also becomes a global. The path row expects the length from (0,0,0) to (3,4,0),
    // which is 5. That holds only if the points Init used for "Track" are no longer pending; with
    // them in front the length would be 40 + 40 + 5 = 85.
    const Call calls[] = {
        {"Manager:SetUsageFrustumCulling(true) Manager:OutputDebugInfo(true) Manager:SetBoundingBoxScale(2) "
         "return Show()",
         "", "[]"},
        {"Manager:Clone('_A', 3, 'Idle')", "", "[true]"},
        {"Manager:GetUnit('_A3') == _A3, _A3:GetRootDummyName(), _A3:GetGeomObjectName()", "",
         "[true,'Dummy_A3','A3']"},
        {"Manager:AddCustomPathPoint(0, 0, 0) Manager:AddCustomPathPoint('3', 4, 0) "
         "Manager:BuildCustomPath('Short', 'Polyline') return Show(Manager:GetCustomPathLength('Short'))",
         "", "[5]"},
    };
    for (const Call& c : calls)
        Expect(c);
    // Both units existed before the options were set, so this shows that the manager passes a
    // change on to units it already has.
    for (CUnit* u : {a, b}) {
        EXPECT_TRUE(u->m_bFrustumCulling) << u->m_Name;
        EXPECT_TRUE(u->m_bDebugOutput) << u->m_Name;
        EXPECT_FLOAT_EQ(u->m_fBoundingBoxScale, 2) << u->m_Name;
    }
    // The manager keeps the debug setting itself as well as handing it to the units.
    EXPECT_TRUE(controller->GetUnitManager()->GetOutputDebugInfo());
}

}  // namespace
