// The step operations that move a unit along its path once a frame, the
// speed profile, and the path operations scripts use around them.
#include "Units/Unit.h"

#include "Graphics/DebugInfo.h"
#include "Units/UnitManager.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"

#include <cmath>
#include <functional>

namespace {

// Moves a unit along its path by one step per call and offers the path operations scripts use
// around that. A step call updates the speed, honours a pending wait, and then either builds a
// path for a changed target or advances on the present one. An advance that ends in a collision is
// rolled back and turned into a resolve manoeuvre. Path distance, state and destination are shared
// between these functions; setting the destination to kNone makes the next step call build a fresh
// path.
bool DiffersInPlane(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float epsilon)
{
    return std::fabs(a.x - b.x) > epsilon || std::fabs(a.y - b.y) > epsilon;
}

}  // namespace

void CUnit::UpdateSpeed()
{
    m_bCollisionDetected = false;
    if (!m_bUseAcceleration)
        return;
    // Automatic speed is recomputed from the position on the path, so it depends on distance and
    // not on the previous frame's speed.
    if (m_nAccelerationType == kAutomatic) {
        const float speed = RampProfile(m_fPathDistance, m_Path.GetLength(), m_fAccelerationDistance,
                                        m_fDecelerationDistance, m_fMinSpeed, m_fMaxSpeed);
        m_fSpeed = speed;
    } else if (m_nAccelerationType == kManual) {
        // Manual speed moves towards m_fDestinationSpeed by delta squared / 2 / distance per unit
        // of time. With speeds 1 to 3 and an acceleration distance of 2 the rate is 4 * 0.5 / 2 =
        // 1, so 0.1 of elapsed time adds 0.1. The clamps stop it from overshooting and swinging
        // around the target.
        const float delta = m_fMaxSpeed - m_fMinSpeed;
        if (m_fSpeed < m_fDestinationSpeed) {
            m_fSpeed += std::fabs(Elapsed() * delta * delta * 0.5f / m_fAccelerationDistance);
            if (m_fSpeed > m_fDestinationSpeed)
                m_fSpeed = m_fDestinationSpeed;
        } else if (m_fSpeed > m_fDestinationSpeed) {
            m_fSpeed -= std::fabs(Elapsed() * delta * delta * 0.5f / m_fDecelerationDistance);
            if (m_fSpeed < m_fDestinationSpeed)
                m_fSpeed = m_fDestinationSpeed;
        }
    }
}

// Opening of the step functions; false means the unit is still waiting and must not move. Speed is
// updated even then. previousHeight is set on a true result alone. FollowPathStep passes
// leaveAvoid as false because it has its own kAvoid branch to continue.
bool CUnit::StartCommon(bool leaveAvoid, float* previousHeight)
{
    UpdateSpeed();
    if (leaveAvoid && m_nState == kAvoid)
        m_nState = kMoving;
    // Zero stands for no wait, so the field is reset once the time has passed.
    if (m_fWaitUntil != 0) {
        if (Now() < m_fWaitUntil)
            return false;
        m_fWaitUntil = 0;
    }
    *previousHeight = m_Position.z;
    return true;
}

void CUnit::AdvanceOnPath(float step, bool* ended)
{
    // The distance grows even when the path has ended, and callers reset it. The direction is read
    // after GetPoint because it belongs to the point just evaluated; at the end the old direction
    // is kept.
    m_fPathDistance += step;
    *ended = !m_Path.GetPoint(m_fPathDistance, &m_Position);
    if (!*ended)
        m_Direction = m_Path.GetDirection();
}

// Keeps the step if nothing was hit or if the first colliding unit could be pushed aside.
// Otherwise distance, position and direction return to their values from before the step, so the
// resolve starts from a spot the unit already held.
void CUnit::CollisionCheck(const SavedStep& saved, float step)
{
    if (!DetectCollisions() || PushAside(m_CollidingUnits.front()))
        return;
    m_fPathDistance = saved.distance;
    m_Position = saved.position;
    m_Direction = saved.direction;
    StartResolve(step);
}

void CUnit::MovingStep(const SavedStep& saved, float step, const D3DXVECTOR3& endPoint, bool check)
{
    bool ended = false;
    AdvanceOnPath(step, &ended);
    // The last step usually overshoots, so the unit is put exactly on the end point. MoveToStep
    // relies on this when it compares coordinates without a tolerance.
    if (ended) {
        m_Position = endPoint;
        m_bArrived = true;
        m_fPathDistance = 0;
    }
    if (check)
        CollisionCheck(saved, step);
}

// Advances along the evasive path until it ends or the timer runs out, then returns to kMoving on
// a rebuilt path. The three callbacks carry what differs between callers: how to rebuild, what to
// do if that fails at the path's end, and what to do after the time-out.
void CUnit::ResolveStep(const SavedStep& saved, float step, bool check, const std::function<bool()>& rebuild,
                        const std::function<void()>& arcRebuildFailed, const std::function<void(bool)>& timedOut)
{
    bool ended = false;
    AdvanceOnPath(step, &ended);
    if (ended) {
        if (!rebuild()) {
            arcRebuildFailed();
            m_nState = kMoving;
            m_bArrived = false;
        }
        m_fPathDistance = 0;
        // A zero timer makes the time-out block below run in this same call, unless the collision
        // check has set the timer again.
        m_fResolveTimer = 0;
    }
    if (check)
        CollisionCheck(saved, step);
    m_fResolveTimer -= Elapsed();
    if (m_fResolveTimer <= 0) {
        const bool rebuilt = rebuild();
        m_nState = kMoving;
        m_fPathDistance = 0;
        m_fResolveTimer = 0;
        timedOut(rebuilt);
    }
}

void CUnit::FollowPathStep(const D3DXVECTOR3& target)
{
    float h0;
    if (!StartCommon(false, &h0))
        return;
    // With UnitCollisionsEnabled false the unit handles its neighbours itself: the crowd step here
    // and the collision checks further down both depend on that value.
    if (!UnitCollisionsEnabled)
        CrowdStep();
    else
        m_fCollisionRadiusFactor = 1;
    m_bNearOtherUnit = false;
    m_NearUnits.clear();

    // A new target spends this call on building the path; movement begins with the next one.
    // Shifts within kEpsilon on both axes keep the present path.
    if (DiffersInPlane(target, m_Destination, kEpsilon)) {
        m_Destination = target;
        m_bArrived = false;
        if (m_Path.BuildPathToPosition(m_Position, target)) {
            m_fPathDistance = 0;
            m_nState = kMoving;
            ApplyTransform(h0);
            return;
        }
        if (m_bDebugOutput) {
            m_DebugStrings.push_back("___Debug_Error: Failed to build path");
            CDebugInfo* debug = CDebugInfo::Instance();
            const D3DXVECTOR4 red(1, 0, 0, 1);
            DrawPathMarker(debug, m_Position, 10, red);
            DrawPathMarker(debug, target, 10, red);
            debug->AddLine(m_Position, target, red);
        }
        // With no destination stored, the next call with the same target counts as new and tries
        // to build again.
        m_Destination = kNone;
        m_bArrived = true;
        return;
    }

    const float elapsed = Elapsed();
    const float step = elapsed * m_fSpeed;
    // Taken before anything moves, since CollisionCheck needs the old values to undo the step.
    const SavedStep saved{m_fPathDistance, m_Position, m_Direction};
    const bool check = !UnitCollisionsEnabled;
    switch (m_nState) {
    case kMoving:
        MovingStep(saved, step, m_Destination, check);
        if (check) {
            if (CUnit* other = FindOncomingUnit()) {
                m_nState = kAvoid;
                // The unit with the higher m_nPriority value picks a side for both. The side is a
                // turning sense relative to each unit's own heading: if both turn
                // counter-clockwise, (1, 0) swings towards +y and (-1, 0) towards -y, so they pass
                // each other.
                if (other->m_nPriority < m_nPriority) {
                    m_nAvoidanceSide = ComputeAvoidanceSide(other);
                    other->m_nAvoidanceSide = m_nAvoidanceSide;
                }
                m_fAvoidTimeOut = Now() + 3;
            }
        }
        break;
    case kResolve:
        ResolveStep(
            saved, step, check, [this] { return m_Path.BuildPathToPosition(m_Position, m_Destination); }, [] {},
            [this](bool rebuilt) {
                if (rebuilt)
                    m_Destination = kNone;
            });
        break;
    case kAvoid: {
        if (FindOncomingUnit()) {
            // Side 1 turns counter-clockwise, any other value clockwise, by rotation speed times
            // elapsed time. The next lines are a plain rotation in the ground plane with z kept.
            const float a = (m_nAvoidanceSide == 1 ? 1.0f : -1.0f) * m_fRotationSpeed * elapsed;
            const float c = std::cos(a), s = std::sin(a);
            D3DXVECTOR3 turned(m_Direction.x * c - m_Direction.y * s, m_Direction.x * s + m_Direction.y * c,
                               m_Direction.z);
            D3DXVec3Normalize(&m_Direction, &turned);
        }
        // The path distance keeps running while the unit steers freely, so onPath is where it
        // would have been. A gap above three radii, 1.5 for a radius of 0.5, abandons the path.
        m_fPathDistance += step;
        D3DXVECTOR3 onPath = m_Position;
        m_Path.GetPoint(m_fPathDistance, &onPath);
        D3DXVec3Normalize(&m_Direction, &m_Direction);
        m_Position += m_Direction * step;
        const D3DXVECTOR3 away = m_Position - onPath;
        if (D3DXVec3Length(&away) > 3 * m_fRadius) {
            m_Destination = kNone;
            m_nState = kMoving;
            m_fPathDistance = 0;
            m_fAvoidTimeOut = 0;
        }
        CollisionCheck(saved, step);
        if (Now() > m_fAvoidTimeOut) {
            m_Destination = kNone;
            m_fAvoidTimeOut = 0;
            m_fPathDistance = 0;
            m_nState = kMoving;
        }
        break;
    }
    default:
        break;
    }
    ApplyTransform(h0);
}

void CUnit::MoveToStep(const D3DXVECTOR3& target)
{
    // Tested before StartCommon, so a unit already at the target neither updates its speed nor
    // uses up a wait. Height is ignored.
    if (target.x == m_Position.x && target.y == m_Position.y) {
        m_bArrived = true;
        return;
    }
    float h0;
    if (!StartCommon(true, &h0))
        return;
    if (target.x != m_Destination.x || target.y != m_Destination.y) {
        m_Destination = target;
        m_bArrived = false;
        m_Path.BuildLine(m_Position, target);
        m_fPathDistance = 0;
        m_nState = kMoving;
        ApplyTransform(h0);
        return;
    }
    const float step = Elapsed() * m_fSpeed;
    const SavedStep saved{m_fPathDistance, m_Position, m_Direction};
    if (m_nState == kResolve)
        ResolveStep(
            saved, step, true, [this] { return m_Path.BuildLine(m_Position, m_Destination); }, [] {},
            [this](bool rebuilt) {
                if (rebuilt)
                    m_Destination = kNone;
            });
    else
        MovingStep(saved, step, m_Destination, true);
    ApplyTransform(h0);
}

void CUnit::FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& end)
{
    float h0;
    if (!StartCommon(true, &h0))
        return;
    // Centre and end together identify the round path, and a change in either rebuilds it. A
    // failed build clears both, so the next call tries again.
    if (centre != m_RoundPathCentre || end != m_RoundPathEnd) {
        m_RoundPathCentre = centre;
        m_RoundPathEnd = end;
        m_bArrived = false;
        if (!m_Path.BuildRoundPath(m_Position, centre, end)) {
            m_RoundPathCentre = m_RoundPathEnd = kNone;
            return;
        }
        m_fPathDistance = 0;
        m_nState = kMoving;
        ApplyTransform(h0);
        return;
    }
    const float step = Elapsed() * m_fSpeed;
    const SavedStep saved{m_fPathDistance, m_Position, m_Direction};
    // Clearing both points forces a rebuild on the next call. It runs when the path cannot be
    // rebuilt, at its end or at the time-out.
    auto forget = [this] { m_RoundPathCentre = m_RoundPathEnd = kNone; };
    if (m_nState == kResolve)
        ResolveStep(
            saved, step, true, [this] { return m_Path.BuildRoundPath(m_Position, m_RoundPathCentre, m_RoundPathEnd); },
            forget, [&forget](bool rebuilt) {
                if (!rebuilt)
                    forget();
            });
    else
        MovingStep(saved, step, m_RoundPathEnd, true);
    ApplyTransform(h0);
}

// Advances on whatever path is set, without waits, collision checks or a target. At the end the
// unit is marked as arrived, but unlike in MovingStep it is not snapped to an end point and the
// distance is not reset to zero.
void CUnit::Move()
{
    UpdateSpeed();
    m_nState = kMoving;
    const float h0 = m_Position.z;
    float d = m_fPathDistance + Elapsed() * m_fSpeed;
    if (m_Path.GetPoint(d, &m_Position)) {
        m_Direction = m_Path.GetDirection();
        m_bArrived = false;
    } else {
        m_bArrived = true;
    }
    m_fPathDistance = d;
    ApplyTransform(h0);
}

bool CUnit::BuildPathTo(const D3DXVECTOR3& target)
{
    // A target within kEpsilon of the present destination reports success without rebuilding, so
    // repeated calls do not restart the path.
    if (!DiffersInPlane(target, m_Destination, kEpsilon))
        return true;
    m_Destination = target;
    m_bArrived = false;
    if (m_Path.BuildPathToPosition(m_Position, target)) {
        m_nState = kMoving;
        m_fPathDistance = 0;
        return true;
    }
    // Forgetting the destination lets a later call with the same target try again.
    m_Destination = kNone;
    return false;
}

bool CUnit::SetCustomPath(const std::string& name)
{
    CPath* path = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!path) {
        LogPrint(&g_MainLog, "Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
        return false;
    }
    // The unit gets its own copy, so a later rebuild or clear in the manager leaves it unchanged.
    // m_fPathDistance is not touched; SetPathPosition places the unit on the new path.
    m_Path = *path;
    m_bArrived = false;
    return true;
}

bool CUnit::SetPathPosition(float distance)
{
    // Works on local copies until the path and the occupancy test have both accepted the point, so
    // a refusal leaves the unit where it was.
    float d = distance;
    D3DXVECTOR3 p = m_Position;
    if (!m_Path.GetPoint(d, &p)) {
        LogPrint(&g_MainLog, "Warning unable to set new path position, failed to get position from path.\n");
        LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
        return false;
    }
    if (m_pManager && m_pManager->IsPositionOccupied(p, this)) {
        LogPrint(&g_MainLog, "Warning unable to set new path position, collisions detected.\n");
        LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
        return false;
    }
    m_fPathDistance = d;
    m_Position = p;
    m_Direction = m_Path.GetDirection();
    // Holds for an exact match alone: on a path of length 10 a request for 10 counts as arrived,
    // 9.99 does not.
    m_bArrived = distance == m_Path.GetLength();
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsValidPosition(m_Position.x, m_Position.y, &m_Position);
    // Passes the new height as the previous one, so the jump is not taken for a climb or a drop.
    ApplyTransform(m_Position.z);
    return true;
}

// Replaces the unit's path with one that leads from its present distance onto the named path, then
// places the unit at its start. continueAt is written on success alone.
bool CUnit::BuildIntermediatePath(const std::string& name, float blendLength, float* continueAt)
{
    CPath* path = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!path) {
        LogPrint(&g_MainLog, "Error at function CUnit::BuildIntermediatePath, no path with name %s.\n", name.c_str());
        LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
        return false;
    }
    float out = blendLength;
    if (!m_Path.BuildIntermediatePath(path, m_fPathDistance, &out, blendLength)) {
        LogPrint(&g_MainLog, "Error at function CUnit::BuildIntermediatePath failed to build path.\n");
        LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
        return false;
    }
    SetPathPosition(0);
    *continueAt = out;
    return true;
}

// Sets both flags together so that the unit and its present path agree on using the surface.
void CUnit::SetGetPositionFromSurface(bool on)
{
    m_bPositionFromSurface = on;
    m_Path.m_bCheckSurface = on;
}
