// Heading, turning, ground placement and the root object's matrix.
// The heading matching a direction is its yaw + pi/2, so the model's local
// -Y axis points along the direction.
#include "Units/Unit.h"

#include "Engine/Object.h"
#include "Units/UnitManager.h"
#include "Units/WalkSurface.h"
#include "Utils/Geometry.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <cmath>

namespace {

constexpr float kTwoPi = 2.0f * static_cast<float>(D3DX_PI);
constexpr float kPi = static_cast<float>(D3DX_PI);

D3DXVECTOR3 FlatNormalised(const D3DXVECTOR3& v)
{
    // Only x and y are kept, so a target above or below the unit gives the same direction as one
    // at its own height.
    D3DXVECTOR3 flat(v.x, v.y, 0), out;
    D3DXVec3Normalize(&out, &flat);
    return out;
}

// Steps 5 to 7 of a turn: move the heading by s towards t, the short way.
float StepTowards(float& heading, float t, float s)
{
    if (t < heading) {
        // A gap of pi or more is shorter the other way, across the zero angle. From heading 6.2 to
        // t 0.1 the gap is 6.1, so the heading rises; a step of 0.1 gives 6.3, which
        // NormaliseAngle brings to about 0.017 on the next call. Nothing is clamped here, as the
        // callers wrap the heading before they step.
        if (heading - t >= kPi) {
            heading += s;
            return heading;
        }
        heading -= s;
        // An overshoot ends on t itself, because TurnTowardsDirection tests for exact equality to
        // see that the turn is done.
        if (heading < t)
            heading = t;
    } else if (t > heading) {
        if (t - heading >= kPi) {
            heading -= s;
            return heading;
        }
        heading += s;
        if (heading > t)
            heading = t;
    }
    return heading;
}

}  // namespace

// Corrects by one full turn at most, so the input must lie within one turn of the range: 7 becomes
// about 0.717, but 13 would still be above two pi. Exactly two pi is kept as it is.
float CUnit::NormaliseAngle(float angle)
{
    if (angle > kTwoPi)
        angle -= kTwoPi;
    if (angle < 0)
        angle += kTwoPi;
    return angle;
}

float CUnit::HeadingOf(const D3DXVECTOR3& direction)
{
    float yaw, pitch;
    DirectionToAngles(direction, &yaw, &pitch);
    // A direction without a usable yaw gets the heading that yaw 0 would give.
    if (std::isnan(yaw))
        return kPi / 2;
    float heading = yaw + kPi / 2;
    // A yaw of -3 gives about -1.429, which becomes 4.854.
    if (heading < 0)
        heading += kTwoPi;
    return heading;
}

// Moves the heading towards t by at most one frame's angle and returns the new heading; the matrix
// is left to the caller. Without smooth rotation the heading jumps to t.
float CUnit::TurnStep(float t)
{
    if (!m_bSmoothRotation) {
        m_fHeading = t;
        return t;
    }
    float w = m_fRotationSpeed;
    if (m_bUseAcceleration && m_bUseRotationAcceleration) {
        // The turning speed follows the walking speed: at speed 3 between limits 1 and 5, k is
        // 0.5, and rotation speeds 2 and 6 give 4. The two speed limits must differ.
        const float k = (m_fSpeed - m_fMinSpeed) / (m_fMaxSpeed - m_fMinSpeed);
        w = (1 - k) * m_fMinRotationSpeed + k * m_fMaxRotationSpeed;
    }
    // FLT_MAX marks a heading that was never set; starting at the target avoids a swing on the
    // first placement.
    if (m_fHeading == FLT_MAX)
        m_fHeading = t;
    m_fHeading = NormaliseAngle(m_fHeading);
    t = NormaliseAngle(t);
    const float d = std::fabs(t - m_fHeading);
    const float s = Elapsed() * w;
    // The second test measures the way across the zero angle. With heading 6.2 and t 0.1, d is 6.1
    // but only about 0.183 is left to turn, so a step of 0.2 arrives.
    if (s >= d || s >= std::fabs(kTwoPi - d)) {
        m_fHeading = t;
        return t;
    }
    return StepTowards(m_fHeading, t, s);
}

// Like TurnStep, but the speed depends on how much of the turn is already done, so
// m_TurnStartDirection must stay unchanged until the turn ends. With rotation acceleration on,
// m_bSmoothRotation is not consulted here.
float CUnit::TurnStepProfiled(float t)
{
    if (!m_bUseRotationAcceleration)
        return TurnStep(t);
    if (m_fHeading == FLT_MAX)
        m_fHeading = t;
    m_fHeading = NormaliseAngle(m_fHeading);
    t = NormaliseAngle(t);
    if (Elapsed() * m_fRotationSpeed >= std::fabs(t - m_fHeading)) {
        m_fHeading = t;
        return t;
    }
    const float start = m_TurnStartDirection == kNone ? t : HeadingOf(m_TurnStartDirection);
    float extent, offset;
    // The four cases follow the same short way as StepTowards. Extent is the whole arc and offset
    // the distance from the end of the arc where the angle is lowest, counted across zero if
    // needed. With start 6, t 1 and heading 0.5, extent is about 1.283 and offset 0.783.
    if (start > t && start - t < kPi) {
        extent = start - t;
        offset = m_fHeading - t;
    } else if (start > t) {
        extent = kTwoPi - (start - t);
        offset = NormaliseAngle(m_fHeading - start);
    } else if (t - start < kPi) {
        extent = t - start;
        offset = m_fHeading - start;
    } else {
        extent = kTwoPi - (t - start);
        offset = NormaliseAngle(m_fHeading - t);
    }
    const float w = RampProfile(offset, extent, m_fRotationAccelerationAngle, m_fRotationDecelerationAngle,
                                m_fMinRotationSpeed, m_fMaxRotationSpeed);
    // Beyond the far end of the arc the ramp runs on below its low speed and can turn negative;
    // the absolute value keeps StepTowards moving towards t.
    return StepTowards(m_fHeading, t, Elapsed() * std::fabs(w));
}

// Speed over a distance: a linear rise from low to high over up, a flat part, and a linear fall
// over down.
float CUnit::RampProfile(float offset, float extent, float up, float down, float low, float high)
{
    // When the ramps don't fit, they share the extent in proportion and meet below the high speed.
    // With up 1, down 3 and extent 2 they take 0.5 and 1.5; both are then at half height, so low 2
    // and high 6 peak at 4.
    const float upEnd = extent > up + down ? up : up * extent / (up + down);
    const float downLength = extent > up + down ? down : extent - up * extent / (up + down);
    float value = high;
    if (offset >= 0 && offset < upEnd)
        value = (1 - offset / up) * low + (offset / up) * high;
    if (extent - offset < downLength) {
        const float f = (extent - offset) / down;
        value = (1 - f) * low + f * high;
    }
    return value;
}

// Does one frame of the turn and returns true once the heading has arrived. Clearing the start
// then lets the next turn record its own.
bool CUnit::TurnTowardsDirection()
{
    const float t = NormaliseAngle(HeadingOf(m_Direction));
    const float h = TurnStepProfiled(t);
    const bool done = h == t;
    if (done)
        m_TurnStartDirection = kNone;
    WriteMatrix(h);
    return done;
}

// Meant to be repeated until it returns true: the start direction is stored on the first call
// only, while m_Direction takes the new value at once and the heading follows. A point equal to
// the position gives no direction and counts as done.
bool CUnit::TurnToPoint(const D3DXVECTOR3& p)
{
    if (p == m_Position)
        return true;
    if (m_TurnStartDirection == kNone)
        m_TurnStartDirection = FlatNormalised(m_Direction);
    m_Direction = FlatNormalised(p - m_Position);
    return TurnTowardsDirection();
}

bool CUnit::TurnToPathDirectionStep(const D3DXVECTOR3& p)
{
    // The path is built only when x or y of the target changes; a change of height alone keeps the
    // old path.
    if (p.x != m_Destination.x || p.y != m_Destination.y) {
        m_Destination = p;
        m_bArrived = false;
        if (!m_Path.BuildPathToPosition(m_Position, p)) {
            // Returning true ends the caller's wait, and the cleared destination makes a later
            // call with the same point try again.
            m_Destination = kNone;
            return true;
        }
        m_nState = kMoving;
    }
    // The turn start is taken before the direction changes, as TurnToPoint
    // does, so that a profiled turn sees its whole extent.
    if (m_TurnStartDirection == kNone)
        m_TurnStartDirection = FlatNormalised(m_Direction);
    float at = 1;
    D3DXVECTOR3 point;
    // The point is not used, only the path's direction. If the call fails, the unit keeps its
    // present direction.
    if (m_Path.GetPoint(at, &point))
        m_Direction = FlatNormalised(m_Path.GetDirection());
    return TurnTowardsDirection();
}

// Sets the heading without TurnStep, so the turn is immediate even with smooth rotation on.
void CUnit::TurnToPointAtOnce(const D3DXVECTOR3& p)
{
    if (p == m_Position)
        return;
    m_Direction = FlatNormalised(p - m_Position);
    m_fHeading = HeadingOf(m_Direction);
    WriteMatrix(m_fHeading);
}

void CUnit::TurnByAngle(float radians)
{
    const float c = std::cos(radians), s = std::sin(radians);
    // Turns counterclockwise in the plane: (1, 0) by pi/2 becomes (0, 1). With smooth rotation the
    // heading then only begins to follow.
    D3DXVECTOR3 turned(m_Direction.x * c - m_Direction.y * s, m_Direction.x * s + m_Direction.y * c, m_Direction.z);
    D3DXVec3Normalize(&m_Direction, &turned);
    ApplyTransform(m_Position.z);
}

void CUnit::SetPositionFromObject(const D3DXVECTOR3& position, const D3DXVECTOR3& euler)
{
    m_Position = position;
    // Undoes the pi/2 that HeadingOf adds: an angle of pi/2 gives the direction (1, 0, 0).
    const float a = euler.y - kPi / 2;
    m_Direction = D3DXVECTOR3(std::cos(a), std::sin(a), 0);
    const bool smooth = m_bSmoothRotation;
    // Smooth rotation is off for this one call so that the heading jumps to the object's, then
    // gets its former value back.
    m_bSmoothRotation = false;
    ApplyTransform(m_Position.z);
    m_bSmoothRotation = smooth;
}

void CUnit::ApplyTransform(float h0)
{
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsValidPosition(m_Position.x, m_Position.y, &m_Position);
    D3DXVec3Normalize(&m_Direction, &m_Direction);
    const float heading = TurnStep(HeadingOf(m_Direction));
    if (m_bPositionFromSurface) {
        const float h1 = m_Position.z;
        if (h1 != h0) {
            const float s = Elapsed() * m_fHeightChangeSpeed;
            if (h1 > h0 && s < h1 - h0)
                m_Position.z = h0 + s;
            else if (h1 < h0 && s < h0 - h1)
                m_Position.z = h0 - s;
        }
    }
    WriteMatrix(heading);
}

void CUnit::WriteMatrix(float heading)
{
    if (!m_pRootObject)
        return;
    D3DXMATRIX scale, rotation, turn, move;
    D3DXMatrixScaling(&scale, m_fScale, m_fScale, m_fScale);
    D3DXMatrixRotationYawPitchRoll(&rotation, m_UserAngles.y, m_UserAngles.x, m_UserAngles.z);
    D3DXMatrixRotationZ(&turn, heading);
    D3DXMatrixTranslation(&move, m_Position.x, m_Position.y, m_Position.z);
    // With row vectors the leftmost matrix acts first: the user angles tilt the model about its
    // own origin, then the heading turns it about z, and the translation comes last so that it is
    // neither scaled nor turned.
    m_pRootObject->GetLocalMatrix() = scale * rotation * turn * move;
    if (m_pRootObject->IsStatic())
        m_pRootObject->OnTransformChanged();
}

// ---- Placement -----------------------------------------------------------------

bool CUnit::SetPositionChecked(const D3DXVECTOR3& point)
{
    // The checks work on a copy, so a refused point leaves the unit where it was.
    D3DXVECTOR3 p = point;
    if (m_pManager && m_pManager->IsPositionOccupied(p, this)) {
        LogPrint(&g_MainLog,
                 "Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
        LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
        return false;
    }
    if (m_bPositionFromSurface && m_pSurface && !m_pSurface->IsValidPosition(p.x, p.y, &p)) {
        LogPrint(&g_MainLog, "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be "
                             "on surface\n");
        LogPrint(&g_MainLog, "\tUnit name: \"%s\"\n", m_Name.c_str());
        return false;
    }
    m_Position = p;
    // p.z already holds the height after the surface check, so it is passed as the start height
    // instead of the unit's old one.
    ApplyTransform(p.z);
    return true;
}

// Unlike SetPositionChecked, ignores other units and goes on even if the surface rejects the
// point.
void CUnit::ForcePosition(const D3DXVECTOR3& point)
{
    m_Position = point;
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsValidPosition(m_Position.x, m_Position.y, &m_Position);
    ApplyTransform(m_Position.z);
}

bool CUnit::PlaceRandomly(const D3DXVECTOR3& c, float r)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const float a = RandomRange(0, kTwoPi);
        // Candidates lie on the circle of radius r, not inside it. After ten rejected ones the
        // unit stays in place.
        D3DXVECTOR3 candidate(c.x + std::cos(a) * r, c.y + std::sin(a) * r, c.z);
        if (m_pManager && m_pManager->IsPositionOccupied(candidate, this))
            continue;
        if (m_bPositionFromSurface && m_pSurface && !m_pSurface->IsValidPosition(candidate.x, candidate.y, &candidate))
            continue;
        m_Position = candidate;
        ApplyTransform(candidate.z);
        return true;
    }
    return false;
}

bool CUnit::FindFreeSurfacePosition(D3DXVECTOR3* out)
{
    // Five random nodes are tried; *out is written only on success.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!m_pSurface || !m_pSurface->IsInitialised())
            continue;
        const RegularNet::Node* node = m_pSurface->GetNet().GetRandomNode();
        if (!node)
            continue;
        D3DXVECTOR3 p = node->position;
        if (m_pManager && m_pManager->IsPositionOccupied(p, this))
            continue;
        if (m_bPositionFromSurface && !m_pSurface->IsValidPosition(p.x, p.y, &p))
            continue;
        *out = p;
        return true;
    }
    return false;
}

// A node from the ring is returned without asking whether a unit stands there. If the ring yields
// none, the search covers the whole surface, so the result may lie outside the ring; the origin
// stands for nothing found.
D3DXVECTOR3 CUnit::FindFreeSurfacePositionInRing(const D3DXVECTOR3& centre, float inner, float outer)
{
    if (m_pSurface && m_pSurface->IsInitialised())
        if (const RegularNet::Node* node = m_pSurface->GetNet().GetRandomNodeInRing(centre, inner, outer))
            return node->position;
    D3DXVECTOR3 p(0, 0, 0);
    if (!FindFreeSurfacePosition(&p))
        return D3DXVECTOR3(0, 0, 0);
    return p;
}
