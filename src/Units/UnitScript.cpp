// The "Unit" script type: its method table and the argument handling of
// each method. Arguments come off the top of the stack, the last first; a
// wrong one stops the method with its text and the unit-name line.
#include "Units/Unit.h"

#include "Engine/Object.h"
#include "Lua/LuaObject.h"
#include "Lua/LuaTypeBinding.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Units/UnitManager.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"

#include <crt.h>

#include <cmath>

namespace {

// Scripts give and receive rotation speed and user angles in degrees while the unit keeps them in
// radians, so those setters multiply by this factor and GetRotationSpeed multiplies by the other.
// A script value of 90 is stored as 90 * 0.017453294 = 1.5708.
constexpr float kDegreesToRadians = 0.017453294f;
constexpr float kRadiansToDegrees = 57.295776f;

// The type test is strict: lua_type reports a numeric string such as "5" as a string, so it is
// refused, where lua_isnumber would take it. The depth test comes first because index -1 means
// nothing on an empty stack. When either test fails, the value stays on the stack and out is not
// written.
bool Num(lua_State* L, float& out)
{
    return lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TNUMBER && LuaPopNumber(L, out);
}

// Only the empty stack is caught here. Which values count as a boolean is decided by
// LuaPopBoolean, so there is no lua_type test as in Num and Str.
bool Bool(lua_State* L, bool& out)
{
    return lua_gettop(L) > 0 && LuaPopBoolean(L, out);
}

// A number is refused here although Lua would convert it, because lua_type must report a real
// string. Callers that want text from a number need tostring on the script side.
bool Str(lua_State* L, std::string& out)
{
    return lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TSTRING && LuaPopString(L, -1, out);
}

// Three numbers x, y, z from the top (z first).
bool Point(lua_State* L, D3DXVECTOR3& p)
{
    // The && chain fixes the order of the pops and stops at the first failure. For a call with (1,
    // 2, 3) the 3 is on top and goes to z, then 2 to y and 1 to x. After a failure p can be partly
    // filled, so callers pass a local and use it only on success.
    return Num(L, p.z) && Num(L, p.y) && Num(L, p.x);
}

// The unit handle on top, checked by the runtime when it is userdata.
CUnit* UnitArgument(lua_State* L)
{
    // Nil, a number or a missing argument gives null without raising a Lua error, and the value is
    // left where it is. The caller then logs its own text.
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1))
        return nullptr;
    // The handle of a unit that the manager deleted is a bad argument, not
    // an error raised in the script.
    if (LuaTypeBinding<CUnit>::Handle* handle = LuaTypeBinding<CUnit>::ToHandle(L, -1); handle && !handle->object) {
        // The dead handle is taken off just as a good one is below, so a caller that pushes a
        // result afterwards finds the same depth on both paths.
        lua_pop(L, 1);
        return nullptr;
    }
    // Null has been ruled out for deleted units by now, so this call is left with the question of
    // whether the userdata is a unit at all.
    CUnit* other = LuaTypeBinding<CUnit>::Check(L, -1);
    lua_pop(L, 1);
    return other;
}

// A lua_Object handle on top (checked as such); its record, or null.
lua_Object* ObjectArgument(lua_State* L)
{
    // Values that are not userdata return null before the type check, which keeps them a logged
    // error of the calling method instead of a raised one.
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1))
        return nullptr;
    // luaL_checkudata does not return when the userdata belongs to another type: it raises a Lua
    // error and the calling method ends there. Past this line the handle has the right type,
    // though its object can still be null.
    auto* handle = static_cast<LuaTypeBinding<lua_Object>::Handle*>(luaL_checkudata(L, -1, lua_Object::kLuaTypeName));
    lua_pop(L, 1);
    // The handle's memory belongs to Lua. No allocating Lua call stands between the pop and this
    // read, so the collector has no chance to free it first. Callers test the result, and then
    // GetObject() on it, before use.
    return handle->object;
}

// The stack check that names its own text.
void CheckB(lua_State* L, const char* text, int expected)
{
    // Callers work out expected on entry, before the arguments come off, as top - arguments +
    // results. With three arguments and one result, a top of 3 gives 3 - 3 + 1 = 1. A mismatch is
    // reported but the stack is not corrected, so the method carries on.
    const int current = lua_gettop(L);
    if (current == expected)
        return;
    LogPrint(&g_MainLog, "%s", text);
    LogPrint(&g_MainLog, "       Stack size before %d after %d\n", expected, current);
}

}  // namespace

// The text goes through "%s" so that a percent sign in it is not read as a format. It must bring
// its own newline, since none is added before the unit-name line.
void CUnit::LogBad(const char* text) const
{
    LogPrint(&g_MainLog, "%s", text);
    LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
}

// Arguments given to the script constructor are not read; a unit made from script begins in the
// state its default constructor leaves, and the caller receives the raw pointer from new.
CUnit* CUnit::CreateForLua(lua_State*)
{
    return new CUnit();
}

// There is no unit to take a name from, so the method's name is logged in place of the unit-name
// line of LogBad. Zero results means that a script using the value of such a call gets nil.
int CUnit::OnMissingObject(lua_State*, const char* method)
{
    // A unit deleted by the manager leaves its handle behind.
    LogPrint(&g_MainLog, "Units Error: bad parameters at function Unit::%s\n", method);
    return 0;
}

int CUnit::Script_SetPosition(lua_State* L)
{
    D3DXVECTOR3 p;
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::SetPosition\n");
        return 0;
    }
    // The checked way to place the unit. Script_ForceSetPosition takes the same three numbers but
    // hands them to ForcePosition instead. No result goes back, so a script that needs to know
    // where the unit ended up has to ask GetPosition.
    SetPositionChecked(p);
    return 0;
}

int CUnit::Script_ForceSetPosition(lua_State* L)
{
    // Has to be read before Point pops the three numbers; taken afterwards it would come out three
    // too low. The early return on bad arguments skips the check, because some of the arguments
    // may still be on the stack then.
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::ForceSetPosition\n");
        return 0;
    }
    ForcePosition(p);
    LuaCheckStackSize(L, "CUnit::ForceSetPosition", expected);
    return 0;
}

int CUnit::Script_SetRandomPosition(lua_State* L)
{
    // Four arguments off and one result on, so a top of 4 on entry should end as 1.
    const int expected = lua_gettop(L) - 4 + 1;
    float x, y, z, r;
    // The texts stand in the order of the pops, last argument first, and must stay in step with
    // the values array below. If the third argument is a string, r is taken at i = 0, then i = 1
    // fails on z and picks the text for parameter(3).
    static const char* const kTexts[] = {
        "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n",
        "Units Error: bad parameter(3) at function Unit::SetRandomPosition expected number.\n",
        "Units Error: bad parameter(2) at function Unit::SetRandomPosition expected number.\n",
        "Units Error: bad parameter(1) at function Unit::SetRandomPosition expected number.\n"};
    float* values[] = {&r, &z, &y, &x};
    for (int i = 0; i < 4; ++i)
        if (!Num(L, *values[i])) {
            LogBad(kTexts[i]);
            // A bad argument answers false, the same value the script gets when PlaceRandomly
            // reports failure, so one test in the script covers both.
            lua_pushboolean(L, false);
            return 1;
        }
    lua_pushboolean(L, PlaceRandomly(D3DXVECTOR3(x, y, z), r));
    LuaCheckStackSize(L, "Unit::SetRandomPosition", expected);
    return 1;
}

int CUnit::Script_GetPosition(lua_State* L)
{
    // Clears whatever arguments the script passed, so the vector pushed next is the only thing on
    // the stack when the single result is returned.
    lua_settop(L, 0);
    PushLuaVector(L, m_Position.x, m_Position.y, m_Position.z);
    return 1;
}

int CUnit::Script_GetDirection(lua_State* L)
{
    lua_settop(L, 0);
    D3DXVECTOR3 d;
    // The result is written to a local, so the script gets a normalized direction while
    // m_Direction keeps the length it has. Other code here, such as Script_IsInFOV, normalizes it
    // for itself in the same way.
    D3DXVec3Normalize(&d, &m_Direction);
    PushLuaVector(L, d.x, d.y, d.z);
    return 1;
}

int CUnit::Script_GetName(lua_State* L)
{
    // Passing the size along keeps a name with a zero byte whole, where lua_pushstring would stop
    // at that byte.
    lua_pushlstring(L, m_Name.data(), m_Name.size());
    return 1;
}

int CUnit::Script_AddSkeletalAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 5;
    float start, end;
    std::string name, root, geometry;
    // The script's order is name, root, geometry, start, end, and the pops run backwards through
    // it. Reordering the tests would put values into the wrong variables: root and geometry are
    // both strings, so a swap between them would pass without an error.
    if (!Num(L, end) || !Num(L, start) || !Str(L, geometry) || !Str(L, root) || !Str(L, name)) {
        LogBad("Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
        return 0;
    }
    // The controller wants the two range values between the name and the object names, which is
    // not the script's order. They arrive as Lua numbers and are turned into integers here.
    m_pAnimationController->AddSkeletalAnimation(name, TruncateToInt(start), TruncateToInt(end), m_pScene, root,
                                                  geometry);
    CheckB(L, "ERROR: Function Unit:InitAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::Script_AddMeshAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    float start, end;
    std::string name;
    if (!Num(L, end) || !Num(L, start) || !Str(L, name)) {
        LogBad("Units Error: bad parameters at function Unit::AddMeshAnimation\n");
        return 0;
    }
    // Mesh animation is tied to the unit's geometry object, while the otherwise identical
    // Script_AddMatrixAnimation hands over the root object.
    m_pAnimationController->AddMeshAnimation(name, m_pGeometry, TruncateToInt(start), TruncateToInt(end));
    CheckB(L, "ERROR: Function Unit:AddMeshAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::Script_AddMatrixAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    float start, end;
    std::string name;
    if (!Num(L, end) || !Num(L, start) || !Str(L, name)) {
        LogBad("Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
        return 0;
    }
    // The root object is the target here, not m_pGeometry, which is the difference from
    // Script_AddMeshAnimation.
    m_pAnimationController->AddMatrixAnimation(name, m_pRootObject, TruncateToInt(start), TruncateToInt(end));
    CheckB(L, "ERROR: Function Unit:AddMatrixAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::Script_StartUnblockedAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    bool resetOnEnd, children;
    float cycles;
    std::string name;
    // Each argument is tested separately so that the log can name the one that failed. The order
    // has to stay 4, 3, 2, 1, since each successful read uncovers the argument below it.
    if (!Bool(L, resetOnEnd)) {
        LogBad("Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n");
        return 0;
    }
    if (!Bool(L, children)) {
        LogBad("Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n");
        return 0;
    }
    if (!Num(L, cycles)) {
        LogBad("Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n");
        return 0;
    }
    if (!Str(L, name)) {
        LogBad("Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n");
        return 0;
    }
    const int loops = TruncateToInt(cycles);
    // The request is stored only after the controller has accepted the start. A failed start
    // therefore leaves the earlier request in place, and the script learns of it only through the
    // log, as no result is returned.
    if (m_pAnimationController->Start(name, 0, loops, children, resetOnEnd)) {
        // The third value of the request is the blend, zero here because this start does not
        // blend; Script_StartUnblockedAnimationBlending stores the script's value in that place.
        m_NormalAnimationRequest = AnimationRequest{name, loops, 0, 0, children, resetOnEnd, 0};
    } else {
        LogPrint(&g_MainLog, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
    }
    CheckB(L, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::Script_StartUnblockedAnimationBlending(lua_State* L)
{
    const int expected = lua_gettop(L) - 5;
    bool resetOnEnd, children;
    float blend, cycles;
    std::string name;
    // Doubles as the success flag: it stays null when all five arguments were read. The else-if
    // chain stops popping at the first wrong one, so the text names the failing argument closest
    // to the top.
    const char* bad = nullptr;
    if (!Bool(L, resetOnEnd))
        bad = "Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!Bool(L, children))
        bad = "Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!Num(L, blend))
        bad = "Units Error: bad parameter 3 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!Num(L, cycles))
        bad = "Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!Str(L, name))
        bad = "Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n";
    if (bad) {
        LogBad(bad);
        return 0;
    }
    const int loops = TruncateToInt(cycles);
    // As in the variant without blending, m_NormalAnimationRequest changes only when the start
    // succeeds. This time the blend value is kept in it as well, so the request describes the
    // start in full.
    if (m_pAnimationController->StartBlended(name, loops, 0, children, resetOnEnd, blend))
        m_NormalAnimationRequest = AnimationRequest{name, loops, blend, 0, children, resetOnEnd, 0};
    else
        LogPrint(&g_MainLog, "\tFailed to start animation \"%s\" for unit \"%s\"\n", name.c_str(), m_Name.c_str());
    LuaCheckStackSize(L, "CUnit::StartUnblockedAnimationBlending", expected);
    return 0;
}

int CUnit::Script_GetAnimationLength(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogPrint(&g_MainLog, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
        // A wrong argument still yields a number, so arithmetic in the script goes on with length
        // 0 and does not fail on nil.
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, m_pAnimationController->GetAnimationLength(name));
    return 1;
}

int CUnit::Script_StopAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool children;
    std::string name;
    // The boolean lies above the name, so it has to come off first for the name to be reached. A
    // call with the name alone ends in the error text.
    if (!Bool(L, children) || !Str(L, name)) {
        LogBad("Units Error: bad parameters at function Unit::StopAnimation\n");
        return 0;
    }
    m_pAnimationController->Stop(name);
    CheckB(L, "ERROR: Function Unit:StopAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::Script_IsAnimationStarted(lua_State* L)
{
    std::string name;
    // The name is optional, and a missing or non-string argument is not an error here. With a name
    // the question is about that animation; without one it is whether there is a current animation
    // and something is playing. A number passed by mistake also lands in the second case.
    if (Str(L, name))
        lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    else
        lua_pushboolean(L, m_pAnimationController->GetCurrent() && m_pAnimationController->IsAnyAnimationPlaying());
    return 1;
}

int CUnit::Script_BuildPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    D3DXVECTOR3 p;
    // A bad call returns no value, which a script sees as nil. Nil and false both fail an if test,
    // so it reads like a path that could not be built.
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::BuildPath\n");
        return 0;
    }
    lua_pushboolean(L, BuildPathTo(p));
    LuaCheckStackSize(L, "CUnit::BuildPath", expected);
    return 1;
}

int CUnit::Script_FollowPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n");
        return 0;
    }
    FollowPathStep(p);
    LuaCheckStackSize(L, "CUnit::FollowPath", expected);
    return 0;
}

int CUnit::Script_FollowRoundPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    // The script's order is centre, end, so the end object is on top and is read first.
    lua_Object* end = ObjectArgument(L);
    // Two things can be gone separately: the script record behind the handle, and the engine
    // object the record refers to. Both must exist before the world position can be read below.
    if (!end || !end->GetObject()) {
        LogPrint(&g_MainLog, "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
        return 0;
    }
    lua_Object* centre = ObjectArgument(L);
    if (!centre || !centre->GetObject()) {
        LogPrint(&g_MainLog, "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
        return 0;
    }
    // Both positions are read from the objects on each call, so a script that calls this
    // repeatedly follows objects that move. Script_FollowRoundPathPos feeds the same step from six
    // plain numbers.
    FollowRoundPathStep(*centre->GetObject()->GetWorldPosition(), *end->GetObject()->GetWorldPosition());
    LuaCheckStackSize(L, "CUnit::FollowRoundPath", expected);
    return 0;
}

int CUnit::Script_FollowRoundPathPos(lua_State* L)
{
    float v[6];
    // Filling from index 5 down undoes the stack order, so v ends up in the script's order: the
    // first point in v[0] to v[2], the second in v[3] to v[5]. A wrong x of the second point fails
    // at i = 3 and is reported as parameter(4), since scripts count from one.
    for (int i = 5; i >= 0; --i)
        if (!Num(L, v[i])) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n", i + 1);
            LogBad(text);
            return 0;
        }
    FollowRoundPathStep(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
    return 0;
}

int CUnit::Script_MoveTo(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::MoveTo (GoTo)\n");
        return 0;
    }
    MoveToStep(p);
    LuaCheckStackSize(L, "CUnit::MoveTo", expected);
    return 0;
}

int CUnit::Script_Move(lua_State*)
{
    Move();
    return 0;
}

int CUnit::Script_OnPosition(lua_State* L)
{
    lua_pushboolean(L, m_bArrived);
    return 1;
}

int CUnit::Script_TurnToObject(lua_State* L)
{
    // One argument off and one result on leaves the depth unchanged. The two numbers are written
    // out to show the count, as in the other methods that use this form.
    const int expected = lua_gettop(L) - 1 + 1;
    // ObjectArgument returns null both for a value that is not userdata and for a record that is
    // gone. Testing here first lets the former be logged as a bad parameter while the latter
    // quietly gives false below.
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
        LogBad("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
        lua_pushboolean(L, false);
        return 1;
    }
    lua_Object* object = ObjectArgument(L);
    // The order of the tests guards the dereference at the end. A target that no longer exists
    // gives false, the same answer as a turn that TurnToPoint does not report as done, so a script
    // waiting for true would go on waiting.
    const bool done = object && object->GetObject() && TurnToPoint(*object->GetObject()->GetWorldPosition());
    lua_pushboolean(L, done);
    CheckB(L, "ERROR: Function Unit:TurnTo stack size error. \n", expected);
    return 1;
}

int CUnit::Script_TurnToUnit(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    CUnit* other = UnitArgument(L);
    // The target point is the root object's world position, so a unit without a root object cannot
    // be turned to and counts as a bad argument. Script_GetDistanceToUnit works from m_Position
    // and does without this test.
    if (!other || !other->m_pRootObject) {
        LogBad("Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
        lua_pushboolean(L, false);
        return 1;
    }
    lua_pushboolean(L, TurnToPoint(*other->m_pRootObject->GetWorldPosition()));
    CheckB(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
    return 1;
}

int CUnit::Script_TurnToPosition(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    D3DXVECTOR3 p;
    // On a bad argument nothing is returned, so the script gets nil here, whereas
    // Script_TurnToPathDirection pushes false. An if test treats them alike; a comparison with
    // false does not.
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n");
        return 0;
    }
    lua_pushboolean(L, TurnToPoint(p));
    CheckB(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
    return 1;
}

int CUnit::Script_TurnToPositionAtOnce(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    // The coordinates are read one by one instead of through Point so that the text can name the
    // wrong one. The order is still z, y, x.
    if (!Num(L, p.z)) {
        LogPrint(&g_MainLog, "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n");
        return 0;
    }
    if (!Num(L, p.y)) {
        LogPrint(&g_MainLog, "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n");
        return 0;
    }
    if (!Num(L, p.x)) {
        LogPrint(&g_MainLog, "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n");
        return 0;
    }
    // Unlike the other turn methods this one gives the script no result, hence no + 1 in expected.
    TurnToPointAtOnce(p);
    LuaCheckStackSize(L, "CUnit::TurnToPositionAtOnce", expected);
    return 0;
}

int CUnit::Script_TurnToPathDirection(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    D3DXVECTOR3 p;
    if (!Point(L, p)) {
        LogBad("Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n");
        // Pushed so that the script gets a real false on this path too; the result count of 1
        // needs a value on the stack that belongs to this call.
        lua_pushboolean(L, false);
        return 1;
    }
    lua_pushboolean(L, TurnToPathDirectionStep(p));
    LuaCheckStackSize(L, "CUnit::TurnToPathDirection", expected);
    return 1;
}

int CUnit::Script_GetDistanceToUnit(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    CUnit* other = UnitArgument(L);
    if (!other) {
        LogBad("Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
        // False instead of a number lets a script tell a failed call from a distance of 0. It has
        // to be tested before it is compared, as Lua raises an error for false < 5.
        lua_pushboolean(L, false);
        return 1;
    }
    // The distance runs between the two stored positions in all three axes, with neither unit's
    // radius taken off. Positions (0, 0, 0) and (3, 4, 0) give 5.
    const D3DXVECTOR3 d = other->m_Position - m_Position;
    lua_pushnumber(L, D3DXVec3Length(&d));
    CheckB(L, "ERROR: Function Unit:GetDistanceToUnit stack size error. \n", expected);
    return 1;
}

int CUnit::Script_GetDistanceToObject(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
        LogBad("Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
        lua_pushboolean(L, false);
        return 1;
    }
    lua_Object* object = ObjectArgument(L);
    // Reached with userdata of the right type only; what is left to fail is a record or engine
    // object that is gone. That is logged here, while Script_TurnToObject gives false without a
    // log line for the same case.
    if (!object || !object->GetObject()) {
        LogBad("Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
        lua_pushboolean(L, false);
        return 1;
    }
    // The object's side is its world position, so an object hanging under a parent is measured
    // from where it stands in the scene.
    const D3DXVECTOR3 d = *object->GetObject()->GetWorldPosition() - m_Position;
    lua_pushnumber(L, D3DXVec3Length(&d));
    LuaCheckStackSize(L, "CUnit::GetDistanceToObject", expected);
    return 1;
}

// Both directions are one operation, moving an object under a new parent without moving it in the
// world. They differ in the new parent and in the texts: linking puts it under this unit's root
// object, unlinking under the scene root.
int CUnit::LinkOrUnlink(lua_State* L, bool link)
{
    const char* const bad = link ? "Units Error: bad parameters at function Unit::Link\n"
                                 : "Units Error: bad parameters at function Unit::UnLink\n";
    if (lua_gettop(L) == 0 || !lua_isuserdata(L, -1)) {
        LogBad(bad);
        return 0;
    }
    lua_Object* record = ObjectArgument(L);
    if (!record) {
        LogBad(link ? "CUnit::Link wrong argument passed\n" : "CUnit::Unlink wrong argument passed\n");
        return 0;
    }
    Object* object = record->GetObject();
    if (!object) {
        LogBad(link ? "CUnit::Link lua_Object does not have attached Object\n"
                    : "CUnit::Unlink lua_Object does not have attached Object\n");
        return 0;
    }
    Object* parent = object->GetParent();
    Object* target = link ? m_pRootObject : (m_pScene ? m_pScene->GetRoot() : nullptr);
    // An object without a parent is left alone because its world placement is worked out from the
    // parent below. A unit without a root object, or without a scene when unlinking, has nowhere
    // to put it. None of these cases is logged.
    if (!parent || !target)
        return 0;
    // Keep the world placement: new local = local x parent world x inverse(target).
    D3DXMATRIX inverse;
    const D3DXMATRIX& targetMatrix = link ? target->GetWorldMatrix() : target->GetLocalMatrix();
    D3DXMatrixInverse(&inverse, nullptr, &targetMatrix);
    // Matrices apply from left to right, as D3DX treats vectors as rows. With plain shifts along
    // x: local 2 under a parent at 10 stands at 12, and for a target at 4 the new local is 2 + 10
    // - 4 = 8, which again gives 12. The old parent's matrix has to be used here, before the
    // object changes hands.
    const D3DXMATRIX local = object->GetLocalMatrix() * parent->GetWorldMatrix() * inverse;
    object->GetLocalMatrix() = local;
    // Runs after the new matrix is in place, so that the handler of a static object sees the new
    // values and not the old ones.
    if (object->IsStatic())
        object->OnTransformChanged();
    target->AddChild(object);
    target->SetHasChildren(true);
    // The object also stores its parent by name, so the name has to change together with the
    // parent or the two would disagree.
    object->SetParentName(target->GetName());
    return 0;
}

int CUnit::Script_Link(lua_State* L)
{
    return LinkOrUnlink(L, true);
}

int CUnit::Script_Unlink(lua_State* L)
{
    return LinkOrUnlink(L, false);
}

// Setters of one value: (name of the text, checked kind) in a table would
// hide the differences; they are written out.
int CUnit::Script_SetSpeed(lua_State* L)
{
    float v;
    if (!Num(L, v)) {
        LogBad("Units Error: bad parameters at function Unit::SetSpeed \n");
        return 0;
    }
    // The value is stored as it comes, with no range test. GetSpeed and GetCurrentMoveSpeed both
    // read this field, and Script_SetUseAcceleration overwrites it with the maximum when
    // acceleration is switched off.
    m_fSpeed = v;
    return 0;
}

int CUnit::Script_GetSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fSpeed);
    return 1;
}

int CUnit::Script_SetUseSmoothRotation(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    // The member itself is passed as the output, so there is no separate assignment on success.
    if (!Bool(L, m_bSmoothRotation)) {
        LogBad("Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n");
        return 0;
    }
    LuaCheckStackSize(L, "CUnit::SetUseSmoothRotation", expected);
    return 0;
}

int CUnit::Script_SetRotationSpeed(lua_State* L)
{
    float v;
    if (!Num(L, v)) {
        LogBad("Units Error: bad parameters at function Unit::SetRotationSpeed \n");
        return 0;
    }
    // Degrees per the script, radians in the field. Code that sets m_fRotationSpeed directly has
    // to use radians, or Script_GetRotationSpeed will report a wrong figure.
    m_fRotationSpeed = v * kDegreesToRadians;
    return 0;
}

int CUnit::Script_GetRotationSpeed(lua_State* L)
{
    // The way back to degrees: 1.5708 gives about 90. Both factors are rounded floats, so a script
    // should not expect to read back exactly the number it set.
    lua_pushnumber(L, m_fRotationSpeed * kRadiansToDegrees);
    return 1;
}

int CUnit::Script_SetZPosChangeSpeed(lua_State* L)
{
    float v;
    if (!Num(L, v)) {
        LogBad("Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n");
        return 0;
    }
    // A negative speed is refused and the old value stays, in contrast to the SetFloat setters,
    // which raise a low value to their minimum. Zero is accepted.
    if (v < 0) {
        LogPrint(&g_MainLog, "Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
        return 0;
    }
    m_fHeightChangeSpeed = v;
    return 0;
}

int CUnit::Script_GetZPosChangeSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fHeightChangeSpeed);
    return 1;
}

int CUnit::Script_GetRadius(lua_State* L)
{
    lua_pushnumber(L, m_fRadius);
    return 1;
}

int CUnit::Script_SetRadius(lua_State* L)
{
    // The radius is read straight into the member. A value of the wrong type is turned away by Num
    // before it writes, so the old radius survives a bad call.
    if (!Num(L, m_fRadius))
        LogBad("Units Error: bad parameters at function Unit::SetRadius \n");
    return 0;
}

int CUnit::Script_SetGetPositionFromSurface(lua_State* L)
{
    bool on;
    if (!Bool(L, on)) {
        LogBad("Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n");
        return 0;
    }
    // Goes through the unit's own method, not a plain field write like most flags here, so a
    // change to what switching involves belongs there.
    SetGetPositionFromSurface(on);
    return 0;
}

int CUnit::Script_SetAllowPriorityWhileResolving(lua_State* L)
{
    if (!Bool(L, m_bAllowPriorityWhileResolving))
        LogBad("Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n");
    return 0;
}

int CUnit::Script_SetAnimationSpeed(lua_State* L)
{
    float speed;
    std::string name;
    if (!Num(L, speed)) {
        LogBad("Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
        return 0;
    }
    if (!Str(L, name)) {
        LogBad("Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
        return 0;
    }
    // Addresses one animation by name in the controller; the unit's movement speed is a separate
    // field and is not touched.
    m_pAnimationController->SetAnimationSpeed(name, speed);
    return 0;
}

int CUnit::Script_OutputDebugInfo(lua_State* L)
{
    if (!Bool(L, m_bDebugOutput))
        LogBad("Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n");
    return 0;
}

int CUnit::Script_AddDebugString(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    std::string text;
    if (!Str(L, text)) {
        LogBad("Error at function CUnit::AddDebugString bad parameter 1, expected string.\n");
        return 0;
    }
    // Strings collect in the order of the calls, and a text added twice appears twice.
    m_DebugStrings.push_back(text);
    LuaCheckStackSize(L, "CUnit::AddDebugString", expected);
    return 0;
}

int CUnit::Script_AllowAvoidingCollisions(lua_State* L)
{
    if (!Bool(L, m_bAvoidCollisions))
        LogBad("Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n");
    return 0;
}

int CUnit::Script_SetVisible(lua_State* L)
{
    bool visible;
    if (!Bool(L, visible)) {
        LogBad("Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n");
        return 0;
    }
    // A unit that lacks either its geometry or its root object has nothing to switch, and the call
    // ends without a log line.
    if (!m_pGeometry || !m_pRootObject)
        return 0;
    // The casts are unchecked static_casts, so this type test is what makes them valid; an object
    // of another type must not reach them. The root itself can be of another type, in which case
    // only its children are switched.
    if (m_pRootObject->GetType() == 0)
        static_cast<GeomObject*>(m_pRootObject)->SetVisible(visible);
    // The loop covers the direct children of the root and does not descend further itself.
    // Children get true as a second argument, which the root does not.
    for (Object* child : m_pRootObject->GetChildren())
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return 0;
}

// The shared body of the number setters. The field is written only after a good read, and minimum
// is a floor that raises lower values without a message. Callers without a floor pass -FLT_MAX,
// the lowest finite float; FLT_MIN would be wrong, as it is the smallest positive normal one.
int CUnit::SetFloat(lua_State* L, float& field, const char* text, const char* tag, float minimum)
{
    const int expected = lua_gettop(L) - 1;
    float v;
    if (!Num(L, v)) {
        LogBad(text);
        return 0;
    }
    // With the floor of 0.1 used by the two distance setters, a script value of 0 or -5 is stored
    // as 0.1, and 3 stays 3.
    field = std::max(v, minimum);
    LuaCheckStackSize(L, tag, expected);
    return 0;
}

// The shared body of the flag setters. Bool writes into the caller's field directly, and the
// result is 0 on both paths, so callers that must notice a change compare the field before and
// after.
int CUnit::SetFlag(lua_State* L, bool& field, const char* text, const char* tag)
{
    const int expected = lua_gettop(L) - 1;
    if (!Bool(L, field)) {
        LogBad(text);
        return 0;
    }
    LuaCheckStackSize(L, tag, expected);
    return 0;
}

int CUnit::Script_SetMaxSpeed(lua_State* L)
{
    return SetFloat(L, m_fMaxSpeed, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n",
                    "CUnit::SetMaxSpeed", -FLT_MAX);
}

int CUnit::Script_SetMinSpeed(lua_State* L)
{
    return SetFloat(L, m_fMinSpeed, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n",
                    "CUnit::SetMinSpeed", -FLT_MAX);
}

int CUnit::Script_SetAccelerationDist(lua_State* L)
{
    // The floor of 0.1 means that neither zero nor a negative distance gets through; the script is
    // not told that its value was raised.
    return SetFloat(L, m_fAccelerationDistance,
                    "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
                    "CUnit::SetAccelerationDist", 0.1f);
}

int CUnit::Script_SetDecelerationDist(lua_State* L)
{
    return SetFloat(L, m_fDecelerationDistance,
                    "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
                    "CUnit::SetDecelerationDist", 0.1f);
}

int CUnit::Script_SetUseAcceleration(lua_State* L)
{
    // Must be saved before SetFlag overwrites the member, as the step below depends on a change
    // from on to off.
    const bool was = m_bUseAcceleration;
    SetFlag(L, m_bUseAcceleration, "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
            "CUnit::SetUseAcceleration");
    // Without this the unit would keep whatever speed it had reached on the ramp. Switched off at
    // speed 4 with a maximum of 10, it goes on at 10. Switching off a second time changes nothing,
    // so a speed set by the script in between is kept.
    if (was && !m_bUseAcceleration)
        m_fSpeed = m_fMaxSpeed;
    return 0;
}

int CUnit::Script_SetAccelerationType(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    std::string type;
    if (!Str(L, type)) {
        LogBad("Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n");
        return 0;
    }
    // The comparison is exact, including capitals, so "manual" is not accepted. An unknown word is
    // logged and leaves the current type as it was.
    if (type == "Automatic")
        m_nAccelerationType = kAutomatic;
    else if (type == "Manual")
        m_nAccelerationType = kManual;
    else
        LogPrint(&g_MainLog, "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values "
                             "are (Automatic, Manual).\n");
    LuaCheckStackSize(L, "CUnit::SetAccelerationType", expected);
    return 0;
}

int CUnit::Script_SetDestSpeed(lua_State* L)
{
    return SetFloat(L, m_fDestinationSpeed,
                    "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
                    "CUnit::SetDestSpeed", -FLT_MAX);
}

int CUnit::Script_SetMaxRotSpeed(lua_State* L)
{
    return SetFloat(L, m_fMaxRotationSpeed,
                    "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
                    "CUnit::SetMaxRotSpeed", -FLT_MAX);
}

int CUnit::Script_SetMinRotSpeed(lua_State* L)
{
    return SetFloat(L, m_fMinRotationSpeed,
                    "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
                    "CUnit::SetMinRotSpeed", -FLT_MAX);
}

int CUnit::Script_SetRotAccelerationDist(lua_State* L)
{
    return SetFloat(L, m_fRotationAccelerationAngle,
                    "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
                    "CUnit::SetRotAccelerationDist", -FLT_MAX);
}

int CUnit::Script_SetRotDecelerationDist(lua_State* L)
{
    return SetFloat(L, m_fRotationDecelerationAngle,
                    "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
                    "CUnit::SetRotDecelerationDist", -FLT_MAX);
}

int CUnit::Script_SetUseRotAcceleration(lua_State* L)
{
    // The same pattern as in Script_SetUseAcceleration, for turning: the old state is kept so that
    // the rotation speed is reset to its maximum only on the step from on to off.
    const bool was = m_bUseRotationAcceleration;
    SetFlag(L, m_bUseRotationAcceleration,
            "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
            "CUnit::SetUseRotAcceleration");
    if (was && !m_bUseRotationAcceleration)
        m_fRotationSpeed = m_fMaxRotationSpeed;
    return 0;
}

int CUnit::Script_IsValidSurfacePosition(lua_State* L)
{
    D3DXVECTOR3 p;
    // Reads p as an array of three floats, which works because x, y and z lie next to each other
    // in D3DXVECTOR3. Index 2 is z, the argument on top, and i + 1 is the number the script's
    // author would count.
    for (int i = 2; i >= 0; --i)
        if (!Num(L, (&p.x)[i])) {
            char text[96];
            std::snprintf(text, sizeof text, "Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n",
                          i + 1);
            LogBad(text);
            lua_pushboolean(L, false);
            return 1;
        }
    // GetHeight needs somewhere to write its result. The copy takes it and is then dropped, since
    // the script asked only whether the point is valid.
    D3DXVECTOR3 out = p;
    // A unit without a surface accepts each position. With one, x and y go into the lookup and its
    // success is the answer; the script's z is required as an argument but is not compared with
    // the height found.
    lua_pushboolean(L, !m_pSurface || m_pSurface->GetHeight(p.x, p.y, &out));
    return 1;
}

int CUnit::Script_PushLowerPriorityFromPath(lua_State* L)
{
    return SetFlag(L, m_bPushLowerPriority,
                   "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
                   "CUnit::PushLowerPriorityFromPath");
}

int CUnit::Script_SetUsageFrustumCulling(lua_State* L)
{
    // Starts as a copy of the current state, so that after a bad argument nothing differs below
    // and SetFrustumCulling is not called.
    bool on = m_bFrustumCulling;
    SetFlag(L, on, "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
            "CUnit::SetUsageFrustumCulling");
    // SetFrustumCulling runs on a real change only; setting the same state again has no effect.
    if (on != m_bFrustumCulling)
        SetFrustumCulling(on);
    return 0;
}

int CUnit::Script_LyingInFrustum(lua_State* L)
{
    lua_pushboolean(L, LyingInFrustum());
    return 1;
}

int CUnit::Script_SetBoundingBoxScale(lua_State* L)
{
    SetFloat(L, m_fBoundingBoxScale,
             "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
             "CUnit::SetBoundingBoxScale", -FLT_MAX);
    // The scale is an input to the box, so the box is worked out again at once. This also happens
    // after a bad argument, when the scale is still the old one.
    UpdateBoundingBox();
    return 0;
}

int CUnit::Script_GetRandomSurfacePosition(lua_State* L)
{
    // The number is optional: it is checked when given, then dropped. This relies on the stack
    // holding the arguments alone, without the unit itself, so that a call with none has a depth
    // of 0.
    if (lua_gettop(L) > 0) {
        float ignored;
        if (!Num(L, ignored)) {
            LogBad("Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n");
            return 0;
        }
    }
    D3DXVECTOR3 p;
    // Nil tells the script that no free position was found, so it has to test the result before
    // using it as a vector.
    if (!FindFreeSurfacePosition(&p)) {
        lua_pushnil(L);
        return 1;
    }
    PushLuaVector(L, p.x, p.y, p.z);
    return 1;
}

int CUnit::Script_GetRandomSurfacePositionEx(lua_State* L)
{
    float v[5];
    // Arguments land in v in the script's order: the centre in v[0] to v[2], then the two ring
    // values.
    for (int i = 4; i >= 0; --i)
        if (!Num(L, v[i])) {
            char text[96];
            // The longest text built this way is 92 characters with its newline, which fits the 96
            // with the final zero. A longer method name would be cut off by snprintf, newline
            // first.
            std::snprintf(text, sizeof text,
                          "Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n",
                          i + 1);
            LogBad(text);
            return 0;
        }
    // There is no failure result here: whatever vector comes back is pushed, in contrast to the
    // nil of Script_GetRandomSurfacePosition.
    const D3DXVECTOR3 p = FindFreeSurfacePositionInRing(D3DXVECTOR3(v[0], v[1], v[2]), v[3], v[4]);
    PushLuaVector(L, p.x, p.y, p.z);
    return 1;
}

int CUnit::Script_GetPathLength(lua_State* L)
{
    lua_pushnumber(L, m_Path.GetLength());
    return 1;
}

int CUnit::Script_GetPositionOnPath(lua_State* L)
{
    lua_pushnumber(L, m_fPathDistance);
    return 1;
}

int CUnit::Script_SetPositionOnPath(lua_State* L)
{
    float d;
    if (!Num(L, d)) {
        LogBad("Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n");
        return 0;
    }
    // Passes on whether SetPathPosition took the distance. A bad argument returns nothing, so the
    // script sees nil in that case and a boolean otherwise.
    lua_pushboolean(L, SetPathPosition(d));
    return 1;
}

int CUnit::Script_SetCustomPath(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n");
        return 0;
    }
    SetCustomPath(name);
    return 0;
}

int CUnit::Script_SetPathLoop(lua_State* L)
{
    // The flag belongs to the path object, not to the unit, and SetFlag writes straight into it.
    return SetFlag(L, m_Path.m_bLoop, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
                   "CUnit::SetPathLoop");
}

int CUnit::Script_BuildIntermediatePath(lua_State* L)
{
    float blend;
    std::string name;
    if (!Num(L, blend)) {
        LogBad("Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
        lua_pushnil(L);
        return 1;
    }
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    float continueAt = 0;
    // Success gives the number that BuildIntermediatePath wrote, failure gives nil. Zero counts as
    // true in Lua, so a result of 0 still passes an if test and is not mistaken for failure.
    if (BuildIntermediatePath(name, blend, &continueAt))
        lua_pushnumber(L, continueAt);
    else
        lua_pushnil(L);
    return 1;
}

int CUnit::Script_AddSpeedDependentAnimation(lua_State* L)
{
    float reference;
    std::string name;
    // The texts number the two arguments the other way round.
    if (!Num(L, reference)) {
        LogBad("Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n");
        return 0;
    }
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n");
        return 0;
    }
    SetAnimationSpeedReference(reference, name);
    return 0;
}

// The global named after a unit, or nil.
static void PushUnitGlobal(lua_State* L, const CUnit* unit)
{
    // A script gets a unit back through the global variable that carries its name. If no such
    // global exists the raw lookup gives nil, so a script that keeps its units in tables or locals
    // receives nil even when a unit was found.
    if (unit)
        LuaRawGetGlobal(L, unit->m_Name.c_str());
    else
        lua_pushnil(L);
}

int CUnit::Script_GetNearestUnit(lua_State* L)
{
    // A unit without a manager has no others to compare with and answers nil through the null
    // pointer.
    PushUnitGlobal(L, m_pManager ? m_pManager->FindNearestUnit(this) : nullptr);
    return 1;
}

int CUnit::Script_IsInFOV(lua_State* L)
{
    CUnit* other = UnitArgument(L);
    if (!other) {
        LogBad("Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
        lua_pushboolean(L, false);
        return 1;
    }
    // The vector from a unit to itself has no length and so no direction to measure an angle
    // against; the answer is fixed as false.
    if (other == this) {
        lua_pushboolean(L, false);
        return 1;
    }
    D3DXVECTOR3 to = other->m_Position - m_Position, direction;
    D3DXVec3Normalize(&to, &to);
    D3DXVec3Normalize(&direction, &m_Direction);
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &direction, &to);
    // The length of the cross product over the dot product gives the angle from 0 to pi, without
    // acos and its trouble with a dot product rounded just above 1. Direction (1, 0, 0) and target
    // direction (0, 1, 0) give atan2(1, 0) = 1.5708.
    const float angle = std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&direction, &to));
    // The field of view is a full angle in radians, half of it to either side. With a value of 2
    // the limit is 1 radian, so a target at 1.5708 is outside. The edge itself counts as inside,
    // and neither distance nor obstacles play a part.
    lua_pushboolean(L, angle <= m_fFieldOfView / 2);
    return 1;
}

int CUnit::Script_SetFOV(lua_State* L)
{
    return SetFloat(L, m_fFieldOfView, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n",
                    "CUnit::SetFOV", -FLT_MAX);
}

int CUnit::Script_GetGeomObjectName(lua_State* L)
{
    // Without geometry the script gets an empty string, not nil, so it can join the result to
    // other text without a test. Lua makes its own copy of the characters.
    lua_pushstring(L, m_pGeometry ? m_pGeometry->GetName().c_str() : "");
    return 1;
}

int CUnit::Script_GetRootDummyName(lua_State* L)
{
    lua_pushstring(L, m_pRootObject ? m_pRootObject->GetName().c_str() : "");
    return 1;
}

int CUnit::Script_SetVariable(lua_State* L)
{
    std::string name, value;
    if (!Str(L, value)) {
        LogBad("Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
        return 0;
    }
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
        return 0;
    }
    // A second call with the same name replaces the value. Both parts have to be real strings, so
    // a script must convert a number before it stores it.
    m_Variables[name] = value;
    return 0;
}

int CUnit::Script_GetVariable(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::GetVariable bad parameter 1, expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    // find is used because operator[] would add an empty entry for each unknown name. An unknown
    // name gives nil, which differs from a variable that was set to an empty string.
    auto it = m_Variables.find(name);
    if (it == m_Variables.end())
        lua_pushnil(L);
    else
        lua_pushlstring(L, it->second.data(), it->second.size());
    return 1;
}

int CUnit::Script_SetCollisionExternalAnimation(lua_State* L)
{
    bool resetOnEnd, children;
    float blend, cycles;
    std::string name;
    // Holds the script's number of the wrong argument, with 0 for none. The chain tests from 5
    // down to 1 as the values come off the stack.
    int bad = 0;
    if (!Bool(L, resetOnEnd))
        bad = 5;
    else if (!Bool(L, children))
        bad = 4;
    else if (!Num(L, blend))
        bad = 3;
    else if (!Num(L, cycles))
        bad = 2;
    else if (!Str(L, name))
        bad = 1;
    if (bad) {
        char text[96];
        std::snprintf(text, sizeof text, "Units Error: bad parameter %d at function Unit::SetCollisionExternalAnimation\n",
                      bad);
        LogBad(text);
        return 0;
    }
    // The animation is only described here, not started. The members are in the same order as in
    // the two start methods, with the blend third.
    m_CollisionAnimationRequest = AnimationRequest{name, TruncateToInt(cycles), blend, 0, children, resetOnEnd, 0};
    // Setting a request also switches it on. EnableCollisionExtarnalAnimation can then turn it off
    // and on again without losing the request.
    m_bCollisionAnimationEnabled = true;
    return 0;
}

int CUnit::Script_EnableCollisionExtarnalAnimation(lua_State* L)
{
    return SetFlag(L, m_bCollisionAnimationEnabled,
                   "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
                   "CUnit::EnableCollisionExtarnalAnimation");
}

int CUnit::Script_GetRandomSurfacePositionCollection(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n");
        return 0;
    }
    // Without a manager the script gets the origin, which looks like an ordinary position and
    // cannot be told apart from one.
    const D3DXVECTOR3 p = m_pManager ? m_pManager->GetRandomCollectionPosition(name) : D3DXVECTOR3(0, 0, 0);
    PushLuaVector(L, p.x, p.y, p.z);
    return 1;
}

int CUnit::Script_SetUseSmoothPath(lua_State* L)
{
    return SetFlag(L, m_Path.m_bSmooth, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n",
                   "CUnit::SetUseSmoothPath");
}

int CUnit::Script_SetScale(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    float v;
    if (!Num(L, v)) {
        LogBad("Error at function CUnit::SetScale bad parameter 1, expected float.\n");
        return 0;
    }
    m_fScale = v;
    // The new scale is built into the unit's transform right away. The current height is passed
    // back in, so the call changes the size and not the position.
    ApplyTransform(m_Position.z);
    LuaCheckStackSize(L, "CUnit::SetScale", expected);
    return 0;
}

int CUnit::Script_GetScale(lua_State* L)
{
    lua_pushnumber(L, m_fScale);
    return 1;
}

int CUnit::Script_SetUseAnimationSet(lua_State* L)
{
    bool on;
    if (!Bool(L, on)) {
        LogBad("Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n");
        return 0;
    }
    SetUseAnimationSet(on);
    return 0;
}

int CUnit::Script_AddAnimationToSet(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n");
        return 0;
    }
    AddAnimationToSet(name);
    return 0;
}

int CUnit::Script_ClearAnimationSet(lua_State*)
{
    ClearAnimationSet();
    return 0;
}

int CUnit::Script_AddSetAnimationParameters(lua_State* L)
{
    float start, end;
    std::string name;
    if (!Num(L, end)) {
        LogBad("Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n");
        return 0;
    }
    if (!Num(L, start)) {
        LogBad("Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n");
        return 0;
    }
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
        return 0;
    }
    // The two numbers go on as floats, unlike in the three methods that add an animation, which
    // turn theirs into integers first.
    AddSetAnimationParameters(name, start, end);
    return 0;
}

int CUnit::Script_GetAnimationSpeed(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n");
        return 0;
    }
    const AnimationEntry* entry = m_pAnimationController->GetAnimation(name);
    // An unknown animation reads as speed 0, the same as one whose speed is set to 0. A bad
    // argument returns nothing at all.
    lua_pushnumber(L, entry ? entry->speed : 0.0f);
    return 1;
}

int CUnit::Script_SetAnimationSetLoop(lua_State* L)
{
    bool on;
    if (!Bool(L, on)) {
        LogBad("Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n");
        return 0;
    }
    SetAnimationSetLoop(on);
    return 0;
}

int CUnit::Script_GetNumAnimationsInSet(lua_State* L)
{
    lua_pushnumber(L, static_cast<lua_Number>(GetNumAnimationsInSet()));
    return 1;
}

int CUnit::Script_GetNumAnimationsInSetName(lua_State* L)
{
    std::string name;
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n");
        return 0;
    }
    lua_pushnumber(L, static_cast<lua_Number>(GetNumAnimationsInSetName(name)));
    return 1;
}

int CUnit::Script_GetCurrentSetAnimation(lua_State* L)
{
    // The string returned by the call can be a temporary: it lives until the end of this
    // statement, and lua_pushstring has copied it by then.
    lua_pushstring(L, GetCurrentSetAnimationName().c_str());
    return 1;
}

int CUnit::Script_AddCoroutine(lua_State* L)
{
    std::string name;
    // The coroutine is given by name. A function value is refused as a bad parameter.
    if (!Str(L, name)) {
        LogBad("Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n");
        return 0;
    }
    AddCoroutine(L, name);
    return 0;
}

int CUnit::Script_GetUnitState(lua_State* L)
{
    lua_pushstring(L, GetStateName().c_str());
    return 1;
}

int CUnit::Script_WasCollisionDetected(lua_State* L)
{
    // No argument is consumed and one value is added. Arguments that a script passes anyway stay
    // below the result.
    const int expected = lua_gettop(L) + 1;
    lua_pushboolean(L, m_bCollisionDetected);
    LuaCheckStackSize(L, "CUnit::WasCollisiontDetected", expected);
    return 1;
}

int CUnit::Script_SetUserAngles(lua_State* L)
{
    D3DXVECTOR3 degrees;
    if (!Point(L, degrees)) {
        LogBad("Units Error: bad parameters at function Unit::SetUserAngles\n");
        return 0;
    }
    // All three angles change together, and only after the three numbers were read, because Point
    // fills a local first. (90, 0, 180) is stored as about (1.5708, 0, 3.1416).
    m_UserAngles = degrees * kDegreesToRadians;
    return 0;
}

// Sets one component of the user angles and leaves the other two alone; the three methods below
// differ in the field and text they pass.
int CUnit::SetUserAngle(lua_State* L, float& field, const char* text)
{
    float v;
    if (!Num(L, v)) {
        LogBad(text);
        return 0;
    }
    field = v * kDegreesToRadians;
    return 0;
}

int CUnit::Script_SetUserAngleX(lua_State* L)
{
    return SetUserAngle(L, m_UserAngles.x, "Units Error: bad parameters at function Unit::SetUserAngleX \n");
}

int CUnit::Script_SetUserAngleY(lua_State* L)
{
    return SetUserAngle(L, m_UserAngles.y, "Units Error: bad parameters at function Unit::SetUserAngleY \n");
}

int CUnit::Script_SetUserAngleZ(lua_State* L)
{
    return SetUserAngle(L, m_UserAngles.z, "Units Error: bad parameters at function Unit::SetUserAngleZ \n");
}

int CUnit::Script_GetCurrentMoveSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fSpeed);
    return 1;
}

int CUnit::Script_TurnByAngle(lua_State* L)
{
    float a;
    if (!Num(L, a)) {
        LogBad("Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n");
        return 0;
    }
    // The number is handed on as the script gave it. No conversion from degrees happens here,
    // unlike in the user angle methods above.
    TurnByAngle(a);
    return 0;
}

int CUnit::Script_SetPositionFromObject(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    // Called directly and not through ObjectArgument, so a value of the wrong kind raises a Lua
    // error in the script instead of being logged.
    auto* handle = static_cast<LuaTypeBinding<lua_Object>::Handle*>(luaL_checkudata(L, -1, lua_Object::kLuaTypeName));
    lua_pop(L, 1);
    lua_Object* record = handle->object;
    // A record that is gone, or one without an engine object, leaves the unit where it is and is
    // not reported.
    if (record && record->GetObject()) {
        float angles[3];
        // The angles come from the world matrix to match the world position used next. Taken from
        // the local matrix, they would be off for an object that hangs under a turned parent.
        EulerAnglesFromMatrix(record->GetObject()->GetWorldMatrix().m, angles);
        SetPositionFromObject(*record->GetObject()->GetWorldPosition(), D3DXVECTOR3(angles[0], angles[1], angles[2]));
    }
    LuaCheckStackSize(L, "lua_Object::SetPositionFromObject", expected);
    return 0;
}

// The strings are the names scripts call, so changing one breaks the scripts that use it,
// including the spelling in EnableCollisionExtarnalAnimation. The unit turn is registered as
// c_TurnToUnit, apart from the pattern of the other rows. A new method needs a row here, placed
// before the pair of nulls that marks the end.
const LuaTypeBinding<CUnit>::MethodEntry CUnit::kLuaMethods[] = {
    {"SetPosition", &CUnit::Script_SetPosition},
    {"ForceSetPosition", &CUnit::Script_ForceSetPosition},
    {"SetRandomPosition", &CUnit::Script_SetRandomPosition},
    {"GetPosition", &CUnit::Script_GetPosition},
    {"GetDirection", &CUnit::Script_GetDirection},
    {"GetName", &CUnit::Script_GetName},
    {"AddSkeletalAnimation", &CUnit::Script_AddSkeletalAnimation},
    {"AddMeshAnimation", &CUnit::Script_AddMeshAnimation},
    {"AddMatrixAnimation", &CUnit::Script_AddMatrixAnimation},
    {"StartUnblockedAnimation", &CUnit::Script_StartUnblockedAnimation},
    {"StartUnblockedAnimationBlending", &CUnit::Script_StartUnblockedAnimationBlending},
    {"GetAnimationLength", &CUnit::Script_GetAnimationLength},
    {"StopAnimation", &CUnit::Script_StopAnimation},
    {"IsAnimationStarted", &CUnit::Script_IsAnimationStarted},
    {"BuildPath", &CUnit::Script_BuildPath},
    {"FollowPath", &CUnit::Script_FollowPath},
    {"FollowRoundPath", &CUnit::Script_FollowRoundPath},
    {"FollowRoundPathPos", &CUnit::Script_FollowRoundPathPos},
    {"MoveTo", &CUnit::Script_MoveTo},
    {"Move", &CUnit::Script_Move},
    {"OnPosition", &CUnit::Script_OnPosition},
    {"TurnToObject", &CUnit::Script_TurnToObject},
    {"c_TurnToUnit", &CUnit::Script_TurnToUnit},
    {"TurnToPosition", &CUnit::Script_TurnToPosition},
    {"TurnToPositionAtOnce", &CUnit::Script_TurnToPositionAtOnce},
    {"TurnToPathDirection", &CUnit::Script_TurnToPathDirection},
    {"GetDistanceToUnit", &CUnit::Script_GetDistanceToUnit},
    {"GetDistanceToObject", &CUnit::Script_GetDistanceToObject},
    {"Link", &CUnit::Script_Link},
    {"Unlink", &CUnit::Script_Unlink},
    {"SetSpeed", &CUnit::Script_SetSpeed},
    {"GetSpeed", &CUnit::Script_GetSpeed},
    {"SetUseSmoothRotation", &CUnit::Script_SetUseSmoothRotation},
    {"SetRotationSpeed", &CUnit::Script_SetRotationSpeed},
    {"GetRotationSpeed", &CUnit::Script_GetRotationSpeed},
    {"SetZPosChangeSpeed", &CUnit::Script_SetZPosChangeSpeed},
    {"GetZPosChangeSpeed", &CUnit::Script_GetZPosChangeSpeed},
    {"GetRadius", &CUnit::Script_GetRadius},
    {"SetRadius", &CUnit::Script_SetRadius},
    {"SetGetPositionFromSurface", &CUnit::Script_SetGetPositionFromSurface},
    {"SetAllowPriorityWhileResolving", &CUnit::Script_SetAllowPriorityWhileResolving},
    {"SetAnimationSpeed", &CUnit::Script_SetAnimationSpeed},
    {"OutputDebugInfo", &CUnit::Script_OutputDebugInfo},
    {"AddDebugString", &CUnit::Script_AddDebugString},
    {"AllowAvoidingCollisions", &CUnit::Script_AllowAvoidingCollisions},
    {"SetVisible", &CUnit::Script_SetVisible},
    {"SetMaxSpeed", &CUnit::Script_SetMaxSpeed},
    {"SetMinSpeed", &CUnit::Script_SetMinSpeed},
    {"SetAccelerationDist", &CUnit::Script_SetAccelerationDist},
    {"SetDecelerationDist", &CUnit::Script_SetDecelerationDist},
    {"SetUseAcceleration", &CUnit::Script_SetUseAcceleration},
    {"SetAccelerationType", &CUnit::Script_SetAccelerationType},
    {"SetDestSpeed", &CUnit::Script_SetDestSpeed},
    {"SetMaxRotSpeed", &CUnit::Script_SetMaxRotSpeed},
    {"SetMinRotSpeed", &CUnit::Script_SetMinRotSpeed},
    {"SetRotAccelerationDist", &CUnit::Script_SetRotAccelerationDist},
    {"SetRotDecelerationDist", &CUnit::Script_SetRotDecelerationDist},
    {"SetUseRotAcceleration", &CUnit::Script_SetUseRotAcceleration},
    {"IsValidSurfacePosition", &CUnit::Script_IsValidSurfacePosition},
    {"PushLowerPriorityFromPath", &CUnit::Script_PushLowerPriorityFromPath},
    {"SetUsageFrustumCulling", &CUnit::Script_SetUsageFrustumCulling},
    {"LyingInFrustum", &CUnit::Script_LyingInFrustum},
    {"SetBoundingBoxScale", &CUnit::Script_SetBoundingBoxScale},
    {"GetRandomSurfacePosition", &CUnit::Script_GetRandomSurfacePosition},
    {"GetRandomSurfacePositionEx", &CUnit::Script_GetRandomSurfacePositionEx},
    {"GetPathLength", &CUnit::Script_GetPathLength},
    {"GetPositionOnPath", &CUnit::Script_GetPositionOnPath},
    {"SetPositionOnPath", &CUnit::Script_SetPositionOnPath},
    {"SetCustomPath", &CUnit::Script_SetCustomPath},
    {"SetPathLoop", &CUnit::Script_SetPathLoop},
    {"BuildIntermediatePath", &CUnit::Script_BuildIntermediatePath},
    {"AddSpeedDependentAnimation", &CUnit::Script_AddSpeedDependentAnimation},
    {"GetNearestUnit", &CUnit::Script_GetNearestUnit},
    {"IsInFOV", &CUnit::Script_IsInFOV},
    {"SetFOV", &CUnit::Script_SetFOV},
    {"GetGeomObjectName", &CUnit::Script_GetGeomObjectName},
    {"GetRootDummyName", &CUnit::Script_GetRootDummyName},
    {"SetVariable", &CUnit::Script_SetVariable},
    {"GetVariable", &CUnit::Script_GetVariable},
    {"SetCollisionExternalAnimation", &CUnit::Script_SetCollisionExternalAnimation},
    {"EnableCollisionExtarnalAnimation", &CUnit::Script_EnableCollisionExtarnalAnimation},
    {"GetRandomSurfacePositionCollection", &CUnit::Script_GetRandomSurfacePositionCollection},
    {"SetUseSmoothPath", &CUnit::Script_SetUseSmoothPath},
    {"SetScale", &CUnit::Script_SetScale},
    {"GetScale", &CUnit::Script_GetScale},
    {"SetUseAnimationSet", &CUnit::Script_SetUseAnimationSet},
    {"AddAnimationToSet", &CUnit::Script_AddAnimationToSet},
    {"ClearAnimationSet", &CUnit::Script_ClearAnimationSet},
    {"AddSetAnimationParameters", &CUnit::Script_AddSetAnimationParameters},
    {"GetAnimationSpeed", &CUnit::Script_GetAnimationSpeed},
    {"SetAnimationSetLoop", &CUnit::Script_SetAnimationSetLoop},
    {"GetNumAnimationsInSet", &CUnit::Script_GetNumAnimationsInSet},
    {"GetNumAnimationsInSetName", &CUnit::Script_GetNumAnimationsInSetName},
    {"GetCurrentSetAnimation", &CUnit::Script_GetCurrentSetAnimation},
    {"AddCoroutine", &CUnit::Script_AddCoroutine},
    {"GetUnitState", &CUnit::Script_GetUnitState},
    {"WasCollisionDetected", &CUnit::Script_WasCollisionDetected},
    {"SetUserAngles", &CUnit::Script_SetUserAngles},
    {"SetUserAngleX", &CUnit::Script_SetUserAngleX},
    {"SetUserAngleY", &CUnit::Script_SetUserAngleY},
    {"SetUserAngleZ", &CUnit::Script_SetUserAngleZ},
    {"GetCurrentMoveSpeed", &CUnit::Script_GetCurrentMoveSpeed},
    {"TurnByAngle", &CUnit::Script_TurnByAngle},
    {"SetPositionFromObject", &CUnit::Script_SetPositionFromObject},
    {nullptr, nullptr},
};
