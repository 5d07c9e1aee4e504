// Script handles of scene nodes and geometry nodes.
#include "Lua/LuaObject.h"

#include <cmath>

#include "Engine/Object.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Lua/LuaProxy.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Units/AnimationController.h"
#include "Utils/Log.h"

// Carries script calls to scene nodes: matrices, relinking, cloning, animation, materials and
// debug drawing. A typical method checks through HasNode that the handle has a node, pops its
// arguments last one first, acts on the node, its scene or the handle's animation controller, and
// returns how many values it pushed. Bad input is logged and ends the call, though a few queries
// still push a default value. Local matrices are written through SetLocalMatrix in the D3DX
// row-vector order, child times parent. Geometry handles reuse the base methods and cast the
// stored node to GeomObject without a check, so whoever sets that node must supply a geometry one.
const char lua_Object::kLuaTypeName[] = "lua_Object";
// The null pair marks the end of the table, so new entries go above it.
const LuaTypeBinding<lua_Object>::MethodEntry lua_Object::kLuaMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_Object::Clone},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartUnblockedAnimation},
    {"OutputDebugInfo", &lua_Object::OutputDebugInfo},
    {"SetBoundingBoxSize", &lua_Object::SetBoundingBoxSize},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetDistanceToCamera", &lua_Object::GetDistanceToCamera},
    {"SetAnimationSpeed", &lua_Object::SetAnimationSpeed},
    {"PrintHierarchyToLog", &lua_Object::PrintHierarchyToLog},
    {"SetMatrixFromObject", &lua_Object::SetMatrixFromObject},
    {"SetMatrixFromObjectAbs", &lua_Object::SetMatrixFromObjectAbs},
    {"RotateX", &lua_Object::RotateX},
    {"RotateY", &lua_Object::RotateY},
    {"RotateZ", &lua_Object::RotateZ},
    {"RotateParentZ", &lua_Object::RotateParentZ},
    {"SetScale", &lua_Object::SetScale},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr},
};

const char lua_GeomObject::kLuaTypeName[] = "lua_GeomObject";
// Repeats by hand the base methods it offers, and is shorter than the lua_Object table: the Rotate
// methods, SetScale and OutputDebugInfo, for example, are not in it. Clone is not virtual, so
// naming lua_GeomObject::Clone here is what selects the subtree version.
const LuaTypeBinding<lua_GeomObject>::MethodEntry lua_GeomObject::kLuaMethods[] = {
    {"GetPosition", &lua_Object::GetPosition},
    {"SetPosition", &lua_Object::SetPosition},
    {"AddAnimation", &lua_Object::AddAnimation},
    {"StartAnimation", &lua_Object::StartAnimation},
    {"StopAnimation", &lua_Object::StopAnimation},
    {"Link", &lua_Object::Link},
    {"Unlink", &lua_Object::Unlink},
    {"Clone", &lua_GeomObject::Clone},
    {"IsVisible", &lua_GeomObject::IsVisible},
    {"SetVisible", &lua_GeomObject::SetVisible},
    {"AddMeshAnimation", &lua_GeomObject::AddMeshAnimation},
    {"AddSkeletalAnimation", &lua_GeomObject::AddSkeletalAnimation},
    {"GetName", &lua_Object::GetName},
    {"IsAnimationStarted", &lua_Object::IsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::StartUnblockedAnimation},
    {"SetStartAnimationFromParent", &lua_Object::SetStartAnimationFromParent},
    {"SetMaterial", &lua_GeomObject::SetMaterial},
    {"GetMaterialName", &lua_GeomObject::GetMaterialName},
    {"GetDistanceToUnit", &lua_Object::GetDistanceToUnit},
    {"GetEulerAngles", &lua_Object::GetEulerAngles},
    {"GetParentName", &lua_Object::GetParentName},
    {nullptr, nullptr},
};

namespace {

// Pi / 180: 90 degrees times this is about 1.5708 radians.
constexpr float kDegreesToRadians = 0.017453294f;

// The node's local matrix, announced to the node when it asks for that.
void SetLocalMatrix(Object* node, const D3DXMATRIX& matrix)
{
    // Only the local matrix is written here. SetPosition is the one caller that also calls
    // UpdateWorldMatrix straight afterwards; the others leave the world matrix to the node.
    node->GetLocalMatrix() = matrix;
    if (node->IsStatic())
        node->OnTransformChanged();
}

// Identity for a node without a parent, so that local * ParentWorld(node) is simply the local
// matrix there and callers need no special case.
D3DXMATRIX ParentWorld(const Object* node)
{
    D3DXMATRIX m;
    if (node->GetParent())
        m = node->GetParent()->GetWorldMatrix();
    else
        D3DXMatrixIdentity(&m);
    return m;
}

// Walks from node up to the top of the tree and counts node itself as a match. A null node gives
// false.
bool IsSameOrAncestor(const Object* candidate, const Object* node)
{
    for (const Object* n = node; n; n = n->GetParent())
        if (n == candidate)
            return true;
    return false;
}

// A lua_Object argument (the runtime's argument error for anything else)
// taken off the top of the stack; its object, or null.
lua_Object* PopObjectArgument(lua_State* L)
{
    // With an empty stack the index becomes 1 instead of 0, so luaL_checkudata reports a missing
    // first argument. That call does not return on a mismatch, so callers should hold no C++
    // objects that need destruction when they come here; Relink and SetMatrixFrom pop the handle
    // before creating any.
    const int top = lua_gettop(L) > 0 ? lua_gettop(L) : 1;
    auto* handle =
        static_cast<LuaTypeBinding<lua_Object>::Handle*>(luaL_checkudata(L, top, lua_Object::kLuaTypeName));
    // Read before the pop, because once off the stack the userdata is no longer kept alive by it.
    lua_Object* object = handle->object;
    lua_pop(L, 1);
    return object;
}

void PrintHierarchy(const Object* node, int level)
{
    // One dash per level: the starting node has none, its child one, its grandchild two.
    LogPrint(&g_MainLog, "%s\"%s\"\n", std::string(static_cast<size_t>(level), '-').c_str(), node->GetName().c_str());
    for (const Object* child : node->GetChildren())
        PrintHierarchy(child, level + 1);
}

}  // namespace

// Leaves exactly one new value on the stack, whether or not the metatable is found.
void PushLuaVector(lua_State* L, float x, float y, float z)
{
    lua_createtable(L, 3, 0);
    lua_pushnumber(L, x);
    // lua_rawseti pops the number, so the table is back on top for the next component; -2 is the
    // table while the number lies above it.
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, y);
    lua_rawseti(L, -2, 2);
    lua_pushnumber(L, z);
    lua_rawseti(L, -2, 3);
    LuaRawGetGlobal(L, "Vector");
    // lua_setmetatable pops the metatable it sets. Anything other than a table must be popped by
    // hand, or it would be returned to the script in place of the vector.
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}

// Needs m[0][2] within -1..1, since asin gives NaN outside that range. The results are radians,
// while the Rotate methods take degrees. Example: a pure D3DX rotation of 90 degrees about Z has
// m[0][2] = 0, m[1][0] = -1 and m[1][1] = 0, so out[0] is 0 and out[1] is -atan2(-1, 0), about
// 1.5708.
void EulerAnglesFromMatrix(const float m[4][4], float out[3])
{
    out[0] = std::asin(m[0][2]);
    // asin(1) as a float is not below this limit, so m[0][2] = 1 takes the second form, with the
    // sign of the angle reversed.
    out[1] = out[0] < 1.5707964f ? -std::atan2(m[1][0], m[1][1]) : std::atan2(m[1][0], m[1][1]);
    out[2] = 0;
}

// ---------------------------------------------------------------------------
// lua_Object

lua_Object::lua_Object() : m_pAnimations(std::make_unique<AnimationController>()) {}

// Reads the node's name when debug output is on, so the node must outlive the handle or be cleared
// from it first with SetObject(nullptr).
lua_Object::~lua_Object()
{
    // The kind is a plain field because the derived part is already gone when this destructor
    // runs, and a virtual call would reach only the base. A geometry handle has by then logged its
    // own line from ~lua_GeomObject, and the extra tab sets this one beneath it.
    if (m_bOutputDebugInfo && m_pObject)
        LogPrint(&g_MainLog, m_nKind == kGeometry ? "\t\tLuaObject \"%s\" deleted.\n" : "\tLuaObject \"%s\" deleted.\n",
                 m_pObject->GetName().c_str());
    // Takes the handle out of the list, so that the scene handle is not left with a pointer to a
    // deleted object.
    if (m_pLister)
        m_pLister->Forget(this);
}

lua_Object* lua_Object::CreateForLua(lua_State*)
{
    return new lua_Object();
}

void lua_Object::BeforeLuaDelete(lua_State*)
{
    if (m_pLister)
        m_pLister->Forget(this);
    // Cleared so that the destructor does not call Forget a second time.
    m_pLister = nullptr;
}

// Guards the script methods: a caller that gets false returns 0 at once, which gives the script no
// result. The function name passed in appears only in the log line.
bool lua_Object::HasNode(const char* function) const
{
    if (m_pObject)
        return true;
    LogPrint(&g_MainLog, "%s lua_Object does not have attached Object\n", function);
    return false;
}

// Reads the node without a check, so call it only after HasNode has returned true.
void lua_Object::LogNameLine() const
{
    LogPrint(&g_MainLog, "\tObject name: \"%s\"\n", m_pObject->GetName().c_str());
}

int lua_Object::GetPosition(lua_State* L)
{
    if (!HasNode("lua_Object::GetPosition"))
        return 0;
    // This is the world position, whereas SetPosition takes coordinates relative to the parent.
    // The two agree only while the parent's world matrix is identity.
    const D3DXVECTOR3* p = m_pObject->GetWorldPosition();
    PushLuaVector(L, p->x, p->y, p->z);
    return 1;
}

int lua_Object::SetPosition(lua_State* L)
{
    if (!HasNode("lua_Object::SetPosition"))
        return 0;
    float x = 0, y = 0, z = 0;
    // The last argument lies on top of the stack, so z comes off first; the || keeps that order
    // and stops at the first argument that is not a number. Nothing has been changed on the node
    // at that point.
    if (!LuaPopNumber(L, z) || !LuaPopNumber(L, y) || !LuaPopNumber(L, x)) {
        LogPrint(&g_MainLog, "Object Error: bad parameters at function Object::SetPosition\n");
        LogNameLine();
        return 0;
    }
    D3DXMATRIX m;
    // A pure translation replaces the whole local matrix, so rotation and scale set earlier do not
    // survive. A script that wants both sets the position first and rotates or scales afterwards.
    D3DXMatrixTranslation(&m, x, y, z);
    SetLocalMatrix(m_pObject, m);
    const D3DXMATRIX parent = ParentWorld(m_pObject);
    // Brings the world matrix up to date at once, so that a GetPosition later in the same script
    // sees the move. With an unrotated, unscaled parent at x = 10, SetPosition(1, 0, 0) stands for
    // world x = 11.
    m_pObject->UpdateWorldMatrix(&parent);
    return 0;
}

int lua_Object::AddAnimation(lua_State* L)
{
    if (!HasNode("lua_Object::AddAnimation"))
        return 0;
    // The arguments are left on the stack for the controller to read, and its result count is
    // passed on unchanged. The start and stop methods work the same way.
    return m_pAnimations->AddAnimation(L, m_pObject);
}

int lua_Object::StartAnimation(lua_State* L)
{
    if (!HasNode("lua_Object::StartAnimation"))
        return 0;
    return m_pAnimations->StartFromLua(L);
}

int lua_Object::StartUnblockedAnimation(lua_State* L)
{
    if (!HasNode("lua_Object::StartUnblockedAnimation"))
        return 0;
    return m_pAnimations->StartFromLua(L);
}

int lua_Object::StopAnimation(lua_State* L)
{
    if (!HasNode("lua_Object::StopAnimation"))
        return 0;
    return m_pAnimations->StopFromLua(L);
}

// Shared body of Link and Unlink. Link moves the argument's node under this handle's node; Unlink
// moves it from this node to the scene root. In both cases the node's local matrix is recomputed
// first, so that it keeps its place in the world.
int lua_Object::Relink(lua_State* L, bool link)
{
    const char* function = link ? "lua_Object::Link" : "lua_Object::Unlink";
    // Taken before the node check, so a wrong argument type raises the Lua error even on a handle
    // without a node.
    lua_Object* child = PopObjectArgument(L);
    if (!HasNode(function))
        return 0;
    if (!child) {
        LogPrint(&g_MainLog, "%s wrong argument passed\n", function);
        return 0;
    }
    Object* node = child->GetObject();
    if (!node) {
        LogPrint(&g_MainLog, "%s lua_Object does not have attached Object\n", function);
        return 0;
    }
    // Unlink needs a scene to find the root. Without one the target is null and the call is
    // refused below.
    Object* target = link ? m_pObject : (m_pScene ? m_pScene->GetRoot() : nullptr);
    // A node cannot go under itself or its own descendants: the tree would
    // become a loop.
    if (!target || IsSameOrAncestor(node, target)) {
        LogPrint(&g_MainLog, "%s wrong argument passed\n", function);
        return 0;
    }
    D3DXMATRIX inverse;
    const D3DXMATRIX& reference = link ? target->GetWorldMatrix() : target->GetLocalMatrix();
    // D3DXMatrixInverse returns null for a matrix that cannot be inverted, such as one scaled to
    // zero. With identity instead, the node's world transform becomes its local one.
    if (!D3DXMatrixInverse(&inverse, nullptr, &reference))
        D3DXMatrixIdentity(&inverse);
    // Old local to world, then world to the new parent's space. With translations only, a node at
    // world x = 5 linked under a target at x = 3 gets local x = 2. This must come before the
    // relinking below, because ParentWorld reads the old parent.
    const D3DXMATRIX local = node->GetLocalMatrix() * ParentWorld(node) * inverse;
    SetLocalMatrix(node, local);
    if (link) {
        if (node->GetParent())
            node->GetParent()->RemoveChild(node);
    } else {
        m_pObject->RemoveChild(node);
    }
    target->AddChild(node);
    return 0;
}

int lua_Object::Link(lua_State* L)
{
    return Relink(L, true);
}

int lua_Object::Unlink(lua_State* L)
{
    return Relink(L, false);
}

int lua_Object::Clone(lua_State* L)
{
    if (!HasNode("lua_Object::Clone"))
        return 0;
    std::string suffix;
    // A handle without a scene is reported with the same line as a bad suffix.
    if (!LuaPopString(L, -1, suffix) || !m_pScene) {
        LogPrint(&g_MainLog, "Object Error: bad parameters at function lua_Object::Clone\n");
        LogNameLine();
        return 0;
    }
    // The script chooses the name through the suffix: "Box" with "_2" gives "Box_2". No handle is
    // returned, so the script has to look the copy up by that name.
    const std::string name = m_pObject->GetName() + suffix;
    if (m_pScene->GetObject(name, 3)) {
        // The scene would refuse the copy: make none.
        LogPrint(&g_MainLog, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
        return 0;
    }
    m_pScene->AddObject(new Object(*m_pObject, name));
    return 0;
}

int lua_Object::GetName(lua_State* L)
{
    if (!HasNode("lua_Object::GetName"))
        return 0;
    const std::string& name = m_pObject->GetName();
    // Pushed with its length; Lua makes its own copy of the characters.
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int lua_Object::IsAnimationStarted(lua_State* L)
{
    if (!HasNode("lua_Object::IsAnimationStarted"))
        return 0;
    std::string name;
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
        LogNameLine();
        // A bad argument still yields false, so a script can test the result directly. Only a
        // handle without a node returns nothing.
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pAnimations->IsAnimationStarted(name));
    return 1;
}

int lua_Object::OutputDebugInfo(lua_State* L)
{
    if (!HasNode("lua_Object::OutputDebugInfo"))
        return 0;
    const int entry = lua_gettop(L);
    bool on = false;
    if (!LuaPopBoolean(L, on)) {
        LogPrint(&g_MainLog, "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
        LogNameLine();
        return 0;
    }
    // Read by DrawDebugInfo and by both destructors, so it also turns on the log lines written on
    // deletion.
    m_bOutputDebugInfo = on;
    // One argument has been popped, so the stack should be one lower than on entry. The same check
    // ends other methods, with the number adjusted to what they pop and push.
    LuaCheckStackSize(L, "lua_Object::OutputDebugInfo", entry - 1);
    return 0;
}

int lua_Object::SetBoundingBoxSize(lua_State* L)
{
    if (!HasNode("lua_Object::SetBoundingBoxSize"))
        return 0;
    const int entry = lua_gettop(L);
    float size = 0;
    if (!LuaPopNumber(L, size)) {
        LogPrint(&g_MainLog, "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
        LogNameLine();
        return 0;
    }
    // The full edge length of the debug box, not half of it; DrawDebugInfo halves it.
    m_fBoundingBoxSize = size;
    LuaCheckStackSize(L, "lua_Object::SetBoundingBoxSize", entry - 1);
    return 0;
}

int lua_Object::SetStartAnimationFromParent(lua_State* L)
{
    if (!HasNode("lua_Object::SetStartAnimationFromParent"))
        return 0;
    const int entry = lua_gettop(L);
    bool follow = false, recursive = false;
    // Both flags are read before the node is touched, so a bad first parameter does not leave the
    // setting half applied.
    if (!LuaPopBoolean(L, recursive)) {
        LogPrint(&g_MainLog,
                 "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
        LogNameLine();
        return 0;
    }
    if (!LuaPopBoolean(L, follow)) {
        LogPrint(&g_MainLog,
                 "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
        LogNameLine();
        return 0;
    }
    LuaCheckStackSize(L, "lua_Object::SetStartAnimationFromParent", entry - 2);
    m_pObject->SetFollowParentAnimation(follow, recursive);
    return 0;
}

int lua_Object::GetDistanceToUnit(lua_State* L)
{
    if (!HasNode("lua_Object::GetDistanceToUnit"))
        return 0;
    // No unit type is registered in this state: nothing passes as a unit.
    LogPrint(&g_MainLog, "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
    LogNameLine();
    // A number is pushed even though the call has failed, so arithmetic in the script does not
    // meet nil.
    lua_pushnumber(L, 0);
    return 1;
}

int lua_Object::GetDistanceToCamera(lua_State* L)
{
    if (!HasNode("lua_Object::GetDistanceToCamera"))
        return 0;
    Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr;
    // Stays 0 when there is no scene or no current camera, so a script cannot tell that case from
    // standing exactly at the camera.
    float distance = 0;
    if (camera) {
        const D3DXVECTOR3 d = *m_pObject->GetWorldPosition() - *camera->GetWorldPosition();
        distance = D3DXVec3Length(&d);
    }
    lua_pushnumber(L, distance);
    return 1;
}

int lua_Object::SetAnimationSpeed(lua_State* L)
{
    if (!HasNode("lua_Object::SetAnimationSpeed"))
        return 0;
    float speed = 0;
    std::string name;
    // Scripts pass the name first and the speed second, so the speed is on top and is popped
    // first.
    if (!LuaPopNumber(L, speed)) {
        LogPrint(&g_MainLog, "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
        LogNameLine();
        return 0;
    }
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
        LogNameLine();
        return 0;
    }
    m_pAnimations->SetAnimationSpeed(name, speed);
    return 0;
}

int lua_Object::PrintHierarchyToLog(lua_State*)
{
    if (!HasNode("lua_Object::PrintHierarchyToLog"))
        return 0;
    LogPrint(&g_MainLog, "Hierarchy.\n");
    PrintHierarchy(m_pObject, 0);
    return 0;
}

// Copies the other node's local or world matrix into this node's local matrix. With world set, the
// two nodes coincide only if this node's parent has an identity world matrix, because no inverse
// of the parent is applied here.
int lua_Object::SetMatrixFrom(lua_State* L, bool world)
{
    const char* function = world ? "lua_Object::SetMatrixFromObjectAbs" : "lua_Object::SetMatrixFromObject";
    const int entry = lua_gettop(L);
    lua_Object* other = PopObjectArgument(L);
    if (!HasNode(function))
        return 0;
    if (!other || !other->GetObject()) {
        LogPrint(&g_MainLog, "%s lua_Object does not have attached Object\n", function);
        return 0;
    }
    const Object* source = other->GetObject();
    SetLocalMatrix(m_pObject, world ? source->GetWorldMatrix() : source->GetLocalMatrix());
    LuaCheckStackSize(L, function, entry - 1);
    return 0;
}

int lua_Object::SetMatrixFromObject(lua_State* L)
{
    return SetMatrixFrom(L, false);
}

int lua_Object::SetMatrixFromObjectAbs(lua_State* L)
{
    return SetMatrixFrom(L, true);
}

// Shared body of the four Rotate methods. Axes 0, 1 and 2 turn the node about its own X, Y and Z;
// axis 3 also builds a Z rotation, through the default case, but applies it in the parent's space.
// Each call adds to the current rotation.
int lua_Object::Rotate(lua_State* L, const char* function, int axis)
{
    if (!HasNode(function))
        return 0;
    const int entry = lua_gettop(L);
    float degrees = 0;
    if (!LuaPopNumber(L, degrees)) {
        LogPrint(&g_MainLog, "Object Error: bad parameter (1) at function %s expected number\n", function);
        LogNameLine();
        return 0;
    }
    const float radians = degrees * kDegreesToRadians;
    D3DXMATRIX r;
    switch (axis) {
    case 0:
        D3DXMatrixRotationX(&r, radians);
        break;
    case 1:
        D3DXMatrixRotationY(&r, radians);
        break;
    default:
        D3DXMatrixRotationZ(&r, radians);
        break;
    }
    // Axis 3: about the parent's Z, so the rotation comes after the local matrix.
    const D3DXMATRIX local = axis == 3 ? m_pObject->GetLocalMatrix() * r : r * m_pObject->GetLocalMatrix();
    SetLocalMatrix(m_pObject, local);
    LuaCheckStackSize(L, function, entry - 1);
    return 0;
}

int lua_Object::RotateX(lua_State* L)
{
    return Rotate(L, "lua_Object::RotateX", 0);
}

int lua_Object::RotateY(lua_State* L)
{
    return Rotate(L, "lua_Object::RotateY", 1);
}

int lua_Object::RotateZ(lua_State* L)
{
    return Rotate(L, "lua_Object::RotateZ", 2);
}

int lua_Object::RotateParentZ(lua_State* L)
{
    return Rotate(L, "lua_Object::RotateParentZ", 3);
}

int lua_Object::SetScale(lua_State* L)
{
    if (!HasNode("lua_Object::SetScale"))
        return 0;
    const int entry = lua_gettop(L);
    float factor = 0;
    if (!LuaPopNumber(L, factor)) {
        LogPrint(&g_MainLog, "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n");
        LogNameLine();
        return 0;
    }
    D3DXMATRIX s;
    D3DXMatrixScaling(&s, factor, factor, factor);
    // Multiplied onto the current matrix, so scales build up: SetScale(2) called twice gives a
    // factor of 4. As the left factor it leaves the node's translation unchanged.
    SetLocalMatrix(m_pObject, s * m_pObject->GetLocalMatrix());
    LuaCheckStackSize(L, "lua_Object::SetScale", entry - 1);
    return 0;
}

int lua_Object::GetEulerAngles(lua_State* L)
{
    if (!HasNode("lua_Object::GetEulerAngles"))
        return 0;
    const int entry = lua_gettop(L);
    float angles[3];
    // Taken from the world matrix, so the rotations of the parents are included.
    EulerAnglesFromMatrix(m_pObject->GetWorldMatrix().m, angles);
    PushLuaVector(L, angles[0], angles[1], angles[2]);
    LuaCheckStackSize(L, "lua_Object::GetEulerAngles", entry + 1);
    return 1;
}

int lua_Object::GetParentName(lua_State* L)
{
    if (!HasNode("lua_Object::GetParentName"))
        return 0;
    // Asks the node for the name instead of following its parent pointer, so a node without a
    // parent needs no check here.
    const std::string& name = m_pObject->GetParentName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

// Draws the name as screen text when the node is in view, and a box around its position. The box
// follows the world axes and does not turn with the node. It is added even when there is no device
// or the name falls off the screen.
void lua_Object::DrawDebugInfo()
{
    if (!m_bOutputDebugInfo || !m_pObject)
        return;
    const D3DXVECTOR3 p = *m_pObject->GetWorldPosition();
    const D3DXVECTOR4 white(1, 1, 1, 1);
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    IDirect3DDevice9* device = rsm->GetDevice();
    if (device) {
        D3DXVECTOR4 view, clip;
        D3DXVec3Transform(&view, &p, reinterpret_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_VIEW)));
        // Projected in two steps because the view-space z is needed below to tell front from back.
        D3DXVec4Transform(&clip, &view, reinterpret_cast<const D3DXMATRIX*>(rsm->GetTransformPtr(D3DTS_PROJECTION)));
        D3DVIEWPORT9 viewport{};
        if (clip.w != 0 && device->GetViewport(&viewport) == D3D_OK) {
            const float x = clip.x / clip.w, y = clip.y / clip.w;
            // After the division by w a point behind the camera can also land within -1..1, since
            // a negative w turns both signs; the view.z test keeps its name off the screen.
            if (x > -1 && x < 1 && y > -1 && y < 1 && view.z > 0) {
                const std::string name = m_pObject->GetName().substr(0, 255);
                CDebugInfo::Instance()->DrawText(
                    static_cast<unsigned>(viewport.X + viewport.Width / 2.0f * (x + 1)),
                    static_cast<unsigned>(viewport.Y + viewport.Height / 2.0f * (1 - y)), name.c_str(), white, false);
            }
        }
    }
    // The default size of 50 reaches 25 units from the position each way.
    const float h = m_fBoundingBoxSize / 2;
    D3DXVECTOR3 lower[4] = {{p.x - h, p.y - h, p.z - h}, {p.x + h, p.y - h, p.z - h}, {p.x + h, p.y + h, p.z - h},
                            {p.x - h, p.y + h, p.z - h}};
    D3DXVECTOR3 upper[4];
    for (int i = 0; i < 4; ++i)
        upper[i] = lower[i] + D3DXVECTOR3(0, 0, 2 * h);
    CDebugInfo* debug = CDebugInfo::Instance();
    // Each pass adds one bottom edge, one top edge and one upright, twelve lines in all. The
    // modulo joins corner 3 back to corner 0.
    for (int i = 0; i < 4; ++i) {
        debug->AddLine(lower[i], lower[(i + 1) % 4], white);
        debug->AddLine(upper[i], upper[(i + 1) % 4], white);
        debug->AddLine(lower[i], upper[i], white);
    }
}

// ---------------------------------------------------------------------------
// lua_GeomObject

lua_GeomObject::lua_GeomObject()
{
    // Lets code that holds only a lua_Object pointer recognise a geometry handle; the base
    // destructor picks its log text by it.
    m_nKind = kGeometry;
}

// Runs before ~lua_Object, which then logs its own line and leaves the scene handle's list.
lua_GeomObject::~lua_GeomObject()
{
    if (m_bOutputDebugInfo && m_pObject)
        LogPrint(&g_MainLog, "\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}

lua_GeomObject* lua_GeomObject::CreateForLua(lua_State*)
{
    return new lua_GeomObject();
}

// Like LogNameLine, it needs an attached node.
void lua_GeomObject::LogGeomNameLine() const
{
    LogPrint(&g_MainLog, "\tlua_GeomObject name: \"%s\"\n", m_pObject->GetName().c_str());
}

int lua_GeomObject::Clone(lua_State* L)
{
    if (!HasNode("lua_GeomObject::Clone"))
        return 0;
    std::string parentName, suffix;
    // Scripts pass the suffix first and the parent's name second, so the parent's name is popped
    // first.
    if (!LuaPopString(L, -1, parentName) || !LuaPopString(L, -1, suffix) || !m_pScene) {
        LogPrint(&g_MainLog, "Object Error: bad parameters at function lua_GeomObject::Clone\n");
        LogNameLine();
        return 0;
    }
    GeomObject* node = static_cast<GeomObject*>(m_pObject);
    // Every copy of the subtree must be new to the scene, or none is made.
    bool taken = false;
    // A std::function because the lambda has to call itself. It descends only through nodes of
    // type 0, the ones this code treats as GeomObject, and does not look below any other. Once a
    // clash is found the remaining calls return at once, so one name is logged.
    std::function<void(Object*)> check = [&](Object* n) {
        if (taken || n->GetType() != 0)
            return;
        if (m_pScene->GetObject(n->GetName() + suffix, 3)) {
            LogPrint(&g_MainLog, "ERROR: object \"%s\" already exists in the scene!\n",
                     (n->GetName() + suffix).c_str());
            taken = true;
            return;
        }
        for (Object* child : n->GetChildren())
            check(child);
    };
    check(node);
    if (taken)
        return 0;
    // Reached only after the whole walk has found no clash, so a refused name does not leave part
    // of the subtree copied.
    node->Clone(suffix, m_pScene, m_pScene->GetGeomObject(parentName), true, true, true);
    return 0;
}

int lua_GeomObject::IsVisible(lua_State* L)
{
    if (!HasNode("lua_GeomObject::IsVisible"))
        return 0;
    lua_pushboolean(L, static_cast<GeomObject*>(m_pObject)->IsVisible());
    return 1;
}

int lua_GeomObject::SetVisible(lua_State* L)
{
    if (!HasNode("lua_GeomObject::SetVisible"))
        return 0;
    bool visible = false;
    if (!LuaPopBoolean(L, visible)) {
        LogPrint(&g_MainLog, "Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
        LogNameLine();
        return 0;
    }
    GeomObject* node = static_cast<GeomObject*>(m_pObject);
    node->SetVisible(visible);
    // Passes the state on to the geometry children; children of other types are not touched here.
    for (Object* child : node->GetChildren())
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return 0;
}

int lua_GeomObject::AddMeshAnimation(lua_State* L)
{
    if (!HasNode("lua_GeomObject::AddMeshAnimation"))
        return 0;
    const int entry = lua_gettop(L);
    float endFrame = 0, startFrame = 0;
    std::string name;
    // Script order is name, start frame, end frame. Frames arrive as floats and are cut to whole
    // numbers below, so 12.9 becomes 12.
    if (!LuaPopNumber(L, endFrame) || !LuaPopNumber(L, startFrame) || !LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
        LogGeomNameLine();
        return 0;
    }
    m_pAnimations->AddMeshAnimation(name, static_cast<GeomObject*>(m_pObject), TruncateToInt(startFrame),
                                    TruncateToInt(endFrame));
    LuaCheckStackSize(L, "lua_GeomObject::AddMeshAnimation", entry - 3);
    return 0;
}

int lua_GeomObject::AddSkeletalAnimation(lua_State* L)
{
    if (!HasNode("lua_GeomObject::AddSkeletalAnimation"))
        return 0;
    const int entry = lua_gettop(L);
    float endFrame = 0, startFrame = 0;
    std::string boneName, name;
    // Script order is animation name, bone name, start frame, end frame, popped here in reverse.
    if (!LuaPopNumber(L, endFrame) || !LuaPopNumber(L, startFrame) || !LuaPopString(L, -1, boneName) ||
        !LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog,
                 "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
        LogGeomNameLine();
        return 0;
    }
    m_pAnimations->AddSkeletalAnimation(name, TruncateToInt(startFrame), TruncateToInt(endFrame), m_pScene, boneName,
                                        m_pObject->GetName());
    LuaCheckStackSize(L, "lua_GeomObject::AddSkeletalAnimation", entry - 4);
    return 0;
}

int lua_GeomObject::SetMaterial(lua_State* L)
{
    if (!HasNode("lua_GeomObject::SetMaterial"))
        return 0;
    const int entry = lua_gettop(L);
    float index = 0;
    std::string name;
    if (!LuaPopNumber(L, index)) {
        LogPrint(&g_MainLog, "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n");
        LogGeomNameLine();
        return 0;
    }
    if (!LuaPopString(L, -1, name)) {
        LogPrint(&g_MainLog, "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n");
        LogGeomNameLine();
        return 0;
    }
    // No scene is treated like an unknown material: it is logged, and the mesh keeps what it had.
    Material* material = m_pScene ? m_pScene->FindMaterial(name) : nullptr;
    if (!material) {
        LogPrint(&g_MainLog, "Error at function lua_GeomObject::SetMaterial, no material with name %s.\n",
                 name.c_str());
        LogGeomNameLine();
        return 0;
    }
    GeomObject* node = static_cast<GeomObject*>(m_pObject);
    // The unsigned cast lets a single comparison catch both ends: -1 becomes 4294967295 and fails
    // the upper limit. With 2 meshes, 0 and 1 pass, 1.9 is cut to 1, and 2 is refused.
    const unsigned mesh = static_cast<unsigned>(TruncateToInt(index));
    if (mesh >= node->GetNumMeshes()) {
        LogPrint(&g_MainLog, "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n",
                 0, static_cast<int>(node->GetNumMeshes()) - 1);
        LogGeomNameLine();
        return 0;
    }
    node->GetMesh(mesh)->SetMaterial(material);
    LuaCheckStackSize(L, "lua_GeomObject::SetMaterial", entry - 2);
    return 0;
}

int lua_GeomObject::GetMaterialName(lua_State* L)
{
    if (!HasNode("lua_GeomObject::GetMaterialName"))
        return 0;
    const int entry = lua_gettop(L);
    float index = 0;
    if (!LuaPopNumber(L, index)) {
        LogPrint(&g_MainLog,
                 "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n");
        LogGeomNameLine();
        return 0;
    }
    GeomObject* node = static_cast<GeomObject*>(m_pObject);
    const unsigned mesh = static_cast<unsigned>(TruncateToInt(index));
    std::string name;
    // An index out of range is logged but still returns an empty string, unlike an argument that
    // is not a number, which returns nothing.
    if (mesh >= node->GetNumMeshes()) {
        LogPrint(&g_MainLog,
                 "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n", 0,
                 static_cast<int>(node->GetNumMeshes()) - 1);
        LogGeomNameLine();
    } else {
        Mesh* m = node->GetMesh(mesh);
        // A mesh without a material object falls back on the material name it stores itself.
        name = m->GetMaterial() ? m->GetMaterial()->GetName() : m->GetMaterialName();
    }
    lua_pushlstring(L, name.data(), name.size());
    // One argument popped and one string pushed, so the depth equals that on entry.
    LuaCheckStackSize(L, "lua_GeomObject::GetMaterialName", entry);
    return 1;
}
