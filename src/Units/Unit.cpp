// The unit's data, coroutines, per-frame update, frustum test and debug output.
#include "Units/Unit.h"

#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Units/UnitManager.h"
#include "Units/WalkSurface.h"
#include "Lua/LuaTypeBinding.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <crt.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>

bool UnitCollisionsEnabled = false;

const D3DXVECTOR3 CUnit::kNone(FLT_MAX, FLT_MAX, FLT_MAX);
const char CUnit::kLuaTypeName[] = "Unit";

// The controller is created with the unit and is never null after this, which ShowVisible and
// Update rely on, as they use it without a check. The scene objects, manager and surface start
// null and are set later.
CUnit::CUnit() : m_pAnimationController(std::make_unique<AnimationController>()), m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    m_Timer.SetTime(0);
    // A new unit heads somewhere between +X and +Y: y is drawn first.
    const float y = static_cast<float>(rand()) / 32767.0f;
    const float x = static_cast<float>(rand()) / 32767.0f;
    D3DXVECTOR3 d(x, y, 0);
    // Both draws lie in 0..1, so normalising leaves a unit vector in the first quadrant: x 0.3 and
    // y 0.4 become (0.6, 0.8, 0).
    D3DXVec3Normalize(&m_Direction, &d);
    for (D3DXVECTOR3& corner : m_BoxCorners)
        corner = D3DXVECTOR3(0, 0, 0);
}

// The root object and geometry are borrowed, so they are hidden here, not deleted.
CUnit::~CUnit()
{
    if (m_pRootObject) {
        if (m_pRootObject->GetType() == 0)
            static_cast<GeomObject*>(m_pRootObject)->SetVisible(false);
        // Only direct children are visited. The type test has to come first because the cast to
        // GeomObject is unchecked.
        for (Object* child : m_pRootObject->GetChildren())
            if (child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(false, true);
    }
    // Done in the destructor body, while the name, path and other members are still alive for the
    // manager to read.
    if (m_pManager)
        m_pManager->RemoveUnit(this);
    if (m_bDebugOutput)
        LogPrint(&g_MainLog, "\tUnit \"%s\" deleted.\n", m_Name.c_str());
}

// The radius is half the larger horizontal extent of the world bounds; height plays no part.
// Bounds from (0, 0) to (4, 6) give max(2, 3) = 3. A null geometry leaves the previous radius and
// box corners in place.
void CUnit::SetGeomObject(GeomObject* geometry)
{
    m_pGeometry = geometry;
    if (geometry) {
        D3DXVECTOR3 lo, hi;
        geometry->GetWorldBoundsMin(&lo, false);
        geometry->GetWorldBoundsMax(&hi, false);
        m_fRadius = std::max((hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f);
    }
    UpdateBoundingBox();
}

// The unit and its path each hold the surface pointer, so a change must go through here to keep
// the two the same.
void CUnit::SetWalkSurface(WalkSurface* surface)
{
    m_pSurface = surface;
    m_Path.SetSurface(surface);
}

// Rebuilds the eight corners from the geometry's local bounds. They are cached, so this must run
// again after the geometry or m_fBoundingBoxScale changes.
void CUnit::UpdateBoundingBox()
{
    if (!m_pGeometry)
        return;
    D3DXVECTOR3 lo = m_pGeometry->GetLocalBoundsMin(), hi = m_pGeometry->GetLocalBoundsMax();
    // Half of the extra size goes to each side, so the box grows about its centre. With a scale of
    // 1.5 and an extent of 4, each side moves by 4 * 0.25 = 1, giving 6; a scale of 1 changes
    // nothing.
    const D3DXVECTOR3 grow = (hi - lo) * ((m_fBoundingBoxScale - 1) / 2);
    lo -= grow;
    hi += grow;
    // Corners 0 to 3 go round the lower face and 4 to 7 round the upper one, corner i + 4 lying
    // above corner i. The edge table in DebugOutput depends on this order.
    m_BoxCorners[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
    m_BoxCorners[1] = D3DXVECTOR3(hi.x, lo.y, lo.z);
    m_BoxCorners[2] = D3DXVECTOR3(hi.x, hi.y, lo.z);
    m_BoxCorners[3] = D3DXVECTOR3(lo.x, hi.y, lo.z);
    m_BoxCorners[4] = D3DXVECTOR3(lo.x, lo.y, hi.z);
    m_BoxCorners[5] = D3DXVECTOR3(hi.x, lo.y, hi.z);
    m_BoxCorners[6] = D3DXVECTOR3(hi.x, hi.y, hi.z);
    m_BoxCorners[7] = D3DXVECTOR3(lo.x, hi.y, hi.z);
}

// Shows or hides the geometry with its direct geometry children and switches the animation
// modifiers to match. Without geometry the modifiers are left alone too.
void CUnit::ShowVisible(bool visible)
{
    if (!m_pGeometry)
        return;
    m_pGeometry->SetVisible(visible);
    for (Object* child : m_pGeometry->GetChildren())
        if (child->GetType() == 0)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    m_pAnimationController->SetModifiersEnabled(visible);
}

// Update changes visibility only while culling is on, so a unit hidden in the last frame would
// stay hidden if switching off did not show it here.
void CUnit::SetFrustumCulling(bool on)
{
    m_bFrustumCulling = on;
    if (!on)
        ShowVisible(true);
}

// Copies tuning values along with some running state, such as the heading, the state and the wait
// and resolve times. Name, objects, position, path, animations and coroutines stay the unit's own.
// These are bare assignments: a copied box scale reaches the corners at the next
// UpdateBoundingBox.
void CUnit::CopySettings(const CUnit& s)
{
    m_fSpeed = s.m_fSpeed;
    m_fResolveTimer = s.m_fResolveTimer;
    m_fWaitUntil = s.m_fWaitUntil;
    m_fHeading = s.m_fHeading;
    m_fRotationSpeed = s.m_fRotationSpeed;
    m_fHeightChangeSpeed = s.m_fHeightChangeSpeed;
    m_nState = s.m_nState;
    m_nAvoidanceSide = s.m_nAvoidanceSide;
    m_bPositionFromSurface = s.m_bPositionFromSurface;
    m_bAllowPriorityWhileResolving = s.m_bAllowPriorityWhileResolving;
    m_bDebugOutput = s.m_bDebugOutput;
    m_bAvoidCollisions = s.m_bAvoidCollisions;
    m_fAvoidTimeOut = s.m_fAvoidTimeOut;
    m_bUseAcceleration = s.m_bUseAcceleration;
    m_fMaxSpeed = s.m_fMaxSpeed;
    m_fMinSpeed = s.m_fMinSpeed;
    m_fAccelerationDistance = s.m_fAccelerationDistance;
    m_fDecelerationDistance = s.m_fDecelerationDistance;
    m_bUseRotationAcceleration = s.m_bUseRotationAcceleration;
    m_fMaxRotationSpeed = s.m_fMaxRotationSpeed;
    m_fMinRotationSpeed = s.m_fMinRotationSpeed;
    m_fRotationAccelerationAngle = s.m_fRotationAccelerationAngle;
    m_fRotationDecelerationAngle = s.m_fRotationDecelerationAngle;
    m_bPushLowerPriority = s.m_bPushLowerPriority;
    m_bFrustumCulling = s.m_bFrustumCulling;
    m_fBoundingBoxScale = s.m_fBoundingBoxScale;
    m_fScale = s.m_fScale;
}

// The state is a plain int, so a value outside the enum is possible and gives an empty string.
std::string CUnit::GetStateName() const
{
    switch (m_nState) {
    case kMoving:
        return "Moving";
    case kResolve:
        return "Resolve";
    case kAvoid:
        return "Avoid";
    default:
        return "";
    }
}

// Tests the scaled box against the frustum planes, whose positive side is the inside. The answer
// errs towards true: a box outside the frustum but not wholly behind any single plane still counts
// as visible. Without a root object there is no matrix to place the box, and the unit counts as
// visible.
bool CUnit::IsInFrustum() const
{
    if (!m_pRootObject)
        return true;
    D3DXVECTOR3 world[8];
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&world[i], &m_BoxCorners[i], &m_pRootObject->GetWorldMatrix());
    for (const D3DXPLANE& plane : Camera::CurrentFrustumPlanes) {
        // One corner strictly in front is enough to pass a plane. For the plane x - 5 = 0, corners
        // reaching x = 4 all give -1 or less and reject the box, while a corner at x = 6 gives 1
        // and keeps it.
        bool anyInFront = false;
        for (const D3DXVECTOR3& c : world)
            if (plane.a * c.x + plane.b * c.y + plane.c * c.z + plane.d > 0) {
                anyInFront = true;
                break;
            }
        if (!anyInFront)
            return false;
    }
    return true;
}

// ---- Coroutines --------------------------------------------------------------

bool CUnit::MakeCoroutine(lua_State* L, const std::string& function, const std::string& globalName,
                          const char* errorFormat)
{
    // Both exits restore this height, so the caller's stack is unchanged whichever step fails.
    const int top = lua_gettop(L);
    std::string error;
    bool ok = LuaGetGlobalProtected(L, "coroutine", "create", &error);
    if (ok) {
        LuaRawGetGlobal(L, m_Name.c_str());
        // The unit's handle finds the function through the "Unit" methods;
        // reading it runs script metamethods, so it is protected too.
        lua_pushcfunction(L, [](lua_State* S) -> int {
            lua_gettable(S, 1);
            return 1;
        });
        // The handle is pushed again as the argument of the protected lookup. After that call the
        // stack holds create, handle, function; removing the handle leaves the function as the
        // single argument of coroutine.create.
        lua_pushvalue(L, -2);
        lua_pushstring(L, function.c_str());
        if (lua_pcall(L, 2, 1, 0) != 0) {
            error = LuaErrorText(L);
            ok = false;
        } else {
            lua_remove(L, -2);  // the handle
            ok = lua_pcall(L, 1, 1, 0) == 0;
            if (!ok)
                error = LuaErrorText(L);
        }
    }
    if (!ok) {
        // Nothing is kept: an entry holding the error text would only log
        // on every frame.
        LogPrint(&g_MainLog, errorFormat, m_Name.c_str(), function.c_str());
        LogPrint(&g_MainLog, "LUA: %s\n", error.c_str());
        lua_settop(L, top);
        return false;
    }
    // Two copies are needed, as luaL_ref and the global assignment each consume one. The registry
    // reference keeps the coroutine from being collected even if a script overwrites the global.
    lua_pushvalue(L, -1);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaRawSetGlobal(L, globalName.c_str());
    m_Coroutines.push_back({globalName, reference});
    lua_settop(L, top);
    return true;
}

bool CUnit::CreateCoroutine(lua_State* L, const std::string& function)
{
    return MakeCoroutine(L, function, m_Name + "_coroutine", "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n");
}

// The number is the count of entries plus one, so a unit named Guard with one coroutine gets
// Guard_coroutine2 next.
bool CUnit::AddCoroutine(lua_State* L, const std::string& function)
{
    char name[64];
    std::snprintf(name, sizeof name, "_coroutine%zd", static_cast<ptrdiff_t>(m_Coroutines.size() + 1));
    return MakeCoroutine(L, function, m_Name + name, "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
}

// Gives each coroutine one turn, passing the unit's handle as the argument. A failure is logged
// and the loop goes on, so one broken script does not stop the others. The size is read anew on
// each pass, so a coroutine added during the loop gets its first turn in the same frame.
bool CUnit::ResumeCoroutines(lua_State* L)
{
    const int resume = m_pManager ? m_pManager->GetResumeReference() : LUA_NOREF;
    const bool direct = m_pManager && m_pManager->IsResumeBuiltIn();
    // Iterate by index: a coroutine may add another one while it runs.
    for (size_t i = 0; i < m_Coroutines.size(); ++i) {
        const int top = lua_gettop(L);
        // The handle is looked up by name once and then cached. If the global is still nil,
        // luaL_ref returns LUA_REFNIL, which is also -1, so the lookup is repeated next time.
        if (m_nUnitGlobalReference == -1) {
            LuaRawGetGlobal(L, m_Name.c_str());
            m_nUnitGlobalReference = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_Coroutines[i].reference);
        lua_State* co = lua_tothread(L, -1);
        if (direct && co && lua_status(co) == LUA_YIELD) {
            // A suspended coroutine, as every one is after its first frame:
            // resumed here as coroutine.resume would, without a call into
            // the script for it. What it yields is dropped, as below.
            lua_rawgeti(co, LUA_REGISTRYINDEX, m_nUnitGlobalReference);
            // The one argument is the handle, which the script receives as the result of its
            // yield. Status 0 means the function has returned, LUA_YIELD that it is suspended
            // again.
            const int status = lua_resume(co, 1);
            if (status != 0 && status != LUA_YIELD) {
                LogPrint(&g_MainLog, "Error while updating units (coroutine %s).\n", m_Coroutines[i].globalName.c_str());
                LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(co, -1));
            }
            // Yielded values and error text sit on the coroutine's own stack and would pile up
            // there from frame to frame.
            lua_settop(co, 0);
            lua_settop(L, top);
            continue;
        }
        // Not started, dead or not a coroutine: coroutine.resume itself
        // answers, and its error is logged.
        lua_rawgeti(L, LUA_REGISTRYINDEX, resume);
        // The coroutine was pushed first, so the resume function is moved beneath it to give the
        // order function, coroutine, handle.
        lua_insert(L, -2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_nUnitGlobalReference);
        // There are two ways to fail: the call itself raises an error, or coroutine.resume returns
        // false and a message. A coroutine that yields a single false returns true, false, so its
        // second value from the top is true and it is not taken for a failure.
        if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
            LogPrint(&g_MainLog, "Error while updating units (coroutine %s).\n", m_Coroutines[i].globalName.c_str());
            LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L));
        } else if (lua_gettop(L) - top == 2 && lua_isboolean(L, -2) && !lua_toboolean(L, -2)) {
            LogPrint(&g_MainLog, "Error while updating units (coroutine %s).\n", m_Coroutines[i].globalName.c_str());
            LogPrint(&g_MainLog, "LUA: %s\n", LuaErrorText(L, -1));
        }
        lua_settop(L, top);
    }
    return true;
}

// ---- Per frame ---------------------------------------------------------------

void CUnit::Update(lua_State* L)
{
    // Scripts move the unit inside ResumeCoroutines, so culling, the matrix pass and the debug
    // drawing come after it. With a null state the scripts are skipped and the rest still runs.
    UpdateAnimationSet();
    if (L)
        ResumeCoroutines(L);
    if (m_bFrustumCulling && m_pGeometry) {
        // The result is kept because LyingInFrustum returns it, without a new test, while culling
        // is on.
        m_bInFrustum = IsInFrustum();
        ShowVisible(m_bInFrustum);
    }
    if (m_pGeometry && m_pRootObject) {
        // A geometry without meshes starts as false and so takes the matrix pass below, as does
        // one with even a single mesh not skinned in hardware.
        bool allHardware = m_pGeometry->GetNumMeshes() > 0;
        for (unsigned i = 0; i < m_pGeometry->GetNumMeshes(); ++i)
            if (!m_pGeometry->GetMesh(i)->GetHardwareSkinning())
                allHardware = false;
        if (!allHardware && m_pGeometry->IsVisible() && m_bInFrustum) {
            // The modifiers are off only for this pass and are switched on again unconditionally.
            // That matches ShowVisible, which leaves them on for visible geometry, the only kind
            // that gets here.
            m_pAnimationController->SetModifiersEnabled(false);
            Object* parent = m_pRootObject->GetParent();
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            m_pRootObject->UpdateWorldMatrix(parent ? &parent->GetWorldMatrix() : &identity);
            m_pRootObject->Update();
            m_pAnimationController->SetModifiersEnabled(true);
        }
    }
    UpdateSpeedDependentAnimations();
    UpdateCollisionAnimation();
    if (m_bDebugOutput)
        DebugOutput();
    // Cleared whether or not they were drawn, so a line must be added again each frame to stay on
    // screen, and lines do not gather while debug output is off.
    m_DebugStrings.clear();
}

void CUnit::DebugOutput()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const D3DMATRIX* view = rsm->GetTransformPtr(D3DTS_VIEW);
    const D3DMATRIX* projection = rsm->GetTransformPtr(D3DTS_PROJECTION);
    if (view && projection) {
        D3DXVECTOR4 viewSpace, clip;
        D3DXVec3Transform(&viewSpace, &m_Position, static_cast<const D3DXMATRIX*>(view));
        D3DXVec4Transform(&clip, &viewSpace, static_cast<const D3DXMATRIX*>(projection));
        // A zero w cannot be divided by; 2 lies outside the -1..1 range tested below, so the text
        // is skipped.
        const float x = clip.w != 0 ? clip.x / clip.w : 2.0f, y = clip.w != 0 ? clip.y / clip.w : 2.0f;
        D3DVIEWPORT9 vp{};
        if (IDirect3DDevice9* device = rsm->GetDevice())
            device->GetViewport(&vp);
        // The depth test is needed as well, since a point behind the camera can still divide into
        // the -1..1 range.
        if (x > -1 && x < 1 && y > -1 && y < 1 && viewSpace.z > 0) {
            const float sx = (vp.Width * 0.5f + vp.X) * (x + 1);
            // Screen y runs downwards, hence the subtraction. With a viewport 600 high at Y 0, y =
            // 0.5 gives 600 - 300 * 1.5 = 150, above the middle at 300.
            const float sy = vp.Height - (vp.Height * 0.5f + vp.Y) * (y + 1);
            std::vector<std::string> lines = {m_Name,
                                              FormatString("Angle: %f", m_fHeading * 57.295776f),
                                              FormatString("Speed: %f", m_fSpeed),
                                              FormatString("State: %s", GetStateName().c_str()),
                                              FormatString("Position: %.1f, %.1f, %.1f", m_Position.x, m_Position.y,
                                                         m_Position.z)};
            lines.insert(lines.end(), m_DebugStrings.begin(), m_DebugStrings.end());
            for (const auto& v : m_Variables)
                lines.push_back(v.first + ": " + v.second);
            const D3DXVECTOR4 white(255, 255, 255, 255);
            // Lines are 10 pixels apart. Coordinates are clamped at 0 before the cast, as
            // converting a negative float to unsigned is undefined.
            for (size_t i = 0; i < lines.size(); ++i)
                debug->DrawText(static_cast<unsigned>(std::max(0.0f, sx)),
                                static_cast<unsigned>(std::max(0.0f, sy + 10.0f * static_cast<float>(i))),
                                lines[i].c_str(), white, false);
        }
    }
    float length = 5 * m_fRadius;
    if (length < 0)
        length = 100;
    // Draws a triangle from the position to a point ahead and a point half that length above. A
    // radius of 2 gives a length of 10 and a peak 5 up; a radius of 0 shrinks it to a point.
    auto drawDirection = [&](const D3DXVECTOR3& direction, const D3DXVECTOR4& colour) {
        const D3DXVECTOR3 ahead = m_Position + direction * length;
        const D3DXVECTOR3 up = m_Position + D3DXVECTOR3(0, 0, length / 2);
        debug->AddLine(m_Position, ahead, colour);
        debug->AddLine(m_Position, up, colour);
        debug->AddLine(ahead, up, colour);
    };
    drawDirection(m_Direction, D3DXVECTOR4(255, 0, 0, 255));
    if (m_TurnStartDirection != kNone)
        drawDirection(m_TurnStartDirection, D3DXVECTOR4(0, 0, 255, 255));
    m_Path.DebugRender(debug);
    if (m_Destination != kNone)
        debug->DrawBox(10, 10, m_Destination, 10, D3DXVECTOR4(1, 1, 1, 1));
    if (m_pRootObject) {
        D3DXVECTOR3 c[8];
        // The same corners and matrix as in IsInFrustum, so the box drawn is the box tested.
        for (int i = 0; i < 8; ++i)
            D3DXVec3TransformCoord(&c[i], &m_BoxCorners[i], &m_pRootObject->GetWorldMatrix());
        // Four edges of the lower face, four of the upper face, then the four uprights joining i
        // to i + 4.
        static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : kEdges)
            debug->AddLine(c[e[0]], c[e[1]], D3DXVECTOR4(255, 255, 255, 255));
    }
}
