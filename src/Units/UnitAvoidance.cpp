// How a unit keeps clear of the others inside its steps: the collision
// test, pushing a lower-priority unit aside, a randomised arc round a unit
// that cannot be pushed, steering past one that comes head-on, the crowd
// rule, and the speed and detour operations of the manager's own pass.
#include "Units/Unit.h"

#include "Units/UnitManager.h"
#include "Units/WalkSurface.h"
#include "Utils/Geometry.h"

#include <crt.h>

#include <cmath>

namespace {

float PlanarDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Returns the unsigned angle in radians, 0 to pi, so it cannot tell left from right. The inputs
// need not be normalised, and a zero vector gives 0.
float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&a, &b));
}

// Both ends, 0 and 1, can come up where rand reaches at most 32767, as in the Windows C runtime.
float Random01()
{
    return static_cast<float>(rand()) / 32767.0f;
}

}  // namespace

// Rebuilds the list of colliding units from nothing, but just raises m_bNearOtherUnit and adds to
// m_NearUnits, clearing neither. CrowdStep reads both.
bool CUnit::DetectCollisions()
{
    m_CollidingUnits.clear();
    if (m_pManager) {
        for (CUnit* other : m_pManager->GetUnits()) {
            if (other == this)
                continue;
            const float g = PlanarDistance(other->m_Position, m_Position);
            // Nearness uses the full radii, collision the radii scaled by each unit's factor. With
            // radii of 1 and factors of 0.5, units are near below a distance of 4 but collide
            // below 1, so a shrunken factor lets a crowd squeeze through.
            if (g < 2 * (other->m_fRadius + m_fRadius)) {
                m_bNearOtherUnit = true;
                m_NearUnits.insert(other);
            }
            if (g < other->m_fRadius * other->m_fCollisionRadiusFactor + m_fRadius * m_fCollisionRadiusFactor)
                m_CollidingUnits.push_back(other);
        }
    }
    if (!m_CollidingUnits.empty()) {
        m_bCollisionDetected = true;
        return true;
    }
    // The blocked animation ends as soon as nothing collides; the pending flag makes
    // UpdateCollisionAnimation start the normal one again.
    if (m_bCollisionAnimationActive) {
        m_bCollisionAnimationActive = false;
        m_bRestoreAnimationPending = true;
    }
    m_bCollisionDetected = false;
    return false;
}

// Moves u sideways off this unit's heading, just far enough to clear it. Units of equal priority
// may be pushed; a higher one is refused, as is a place that MoveAside finds occupied.
bool CUnit::PushAside(CUnit* u)
{
    if (!m_bPushLowerPriority || m_nPriority < u->m_nPriority)
        return false;
    D3DXVECTOR3 v = u->m_Position - m_Position;
    v.z = 0;
    const float d = D3DXVec3Length(&v);
    D3DXVec3Normalize(&v, &v);
    D3DXVECTOR3 h(m_Direction.x, m_Direction.y, 0);
    D3DXVec3Normalize(&h, &h);
    const float theta = AngleBetween(h, v);
    // A perpendicular to the heading, turned if needed to the side where u already stands, so that
    // u is not pushed across this unit's way.
    D3DXVECTOR3 n(h.y, -h.x, 0);
    if (AngleBetween(n, v) > static_cast<float>(D3DX_PI) / 2)
        n = -n;
    const float j = std::cos(theta) * d;
    const float reach = 1.01f * (u->m_fRadius + m_fRadius);
    // j along the heading and m across it are the legs of a triangle with hypotenuse reach. With
    // both radii 1 and u straight ahead at distance 2, reach is 2.02, j is 2 and m about 0.28.
    // While both collision factors are at most 1, a colliding u has j below reach and the root is
    // real.
    const float m = std::sqrt(reach * reach - j * j);
    D3DXVECTOR3 place = m_Position + h * j + n * m;
    place.z = m_Position.z;
    return u->MoveAside(place);
}

bool CUnit::MoveAside(const D3DXVECTOR3& target)
{
    D3DXVECTOR3 place = target;
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsValidPosition(place.x, place.y, &place);
    // Tested before a member changes, so a refusal leaves the unit exactly as it was.
    if (m_pManager && m_pManager->IsPositionOccupied(place, this))
        return false;
    // The old height is saved before the position is overwritten, because ApplyTransform needs it.
    const float h0 = m_Position.z;
    m_Position = place;
    m_fWaitUntil = Now() + 0.5f;
    m_nState = kMoving;
    m_Destination = kNone;
    m_fPathDistance = 0;
    m_fResolveTimer = 0;
    ApplyTransform(h0);
    return true;
}

// Gives 1 when u lies to the right or straight ahead, 2 when it lies to the left. Heading along
// +y, an offset of (1, 3) is about 72 degrees from the right-hand vector and gives 1; (-1, 3)
// gives 2. The stored result is what StartResolve of another unit may read.
int CUnit::ComputeAvoidanceSide(CUnit* u)
{
    const D3DXVECTOR3 d = u->m_Position - m_Position;
    const D3DXVECTOR3 r(m_Direction.y, -m_Direction.x, 0);
    m_nAvoidanceSide = AngleBetween(d, r) <= static_cast<float>(D3DX_PI) / 2 ? 1 : 2;
    return m_nAvoidanceSide;
}

// Needs a non-empty list of colliding units and deals with its first, which follows the manager's
// order and not the distance. The state becomes kResolve even when no step was possible.
void CUnit::StartResolve(float step)
{
    CUnit* u = m_CollidingUnits.front();
    // When u is not in kMoving, its own stored side is taken over instead of computing a new one.
    const int side = u->m_nState != kMoving ? u->m_nAvoidanceSide : ComputeAvoidanceSide(u);
    bool stepped;
    if (m_bAllowPriorityWhileResolving && u->m_nPriority > m_nPriority) {
        stepped = BuildAvoidanceArc(0, u, side);
        m_fWaitUntil = Now() + 0.3f;
    } else {
        stepped = BuildAvoidanceArc(step, u, side);
    }
    m_nState = kResolve;
    // Has to come before the active flag is overwritten, since it tests whether the blocked
    // animation was on until now.
    if (m_bCollisionAnimationActive && stepped)
        m_bRestoreAnimationPending = true;
    m_bCollisionAnimationActive = !stepped;
}

bool CUnit::BuildAvoidanceArc(float step, CUnit* u, int side)
{
    m_fPathDistance = 0;
    const float theta = AngleBetween(m_Direction, u->m_Position - m_Position);
    // The arc gets shorter the further u is off the heading. Straight ahead, pi is scaled by 0.8
    // to 1.2, giving about 2.5 to 3.8 radians; at 1.4 radians the remainder of 0.34 is raised to
    // 0.5 before scaling. The random part keeps units from repeating the same arc.
    const float sweep =
        (Random01() * 0.4f + 0.8f) * std::max(0.5f, static_cast<float>(D3DX_PI) - 2 * theta);
    m_Path.BuildArc(m_Position, u->m_Position, side, sweep);
    // Half the time the whole arc takes: radius 2, sweep 3 and speed 1.5 give 6 / 1.5 * 0.5 = 2.
    m_fResolveTimer = m_Path.GetArcRadius() * sweep / m_fSpeed * 0.5f;
    // CollidesAt is handed just the unit, so the trial position is written into the unit itself
    // and has to be put back when the step fails.
    const D3DXVECTOR3 keptPosition = m_Position, keptDirection = m_Direction;
    m_fPathDistance += step;
    if (m_Path.GetPoint(m_fPathDistance, &m_Position)) {
        m_Direction = m_Path.GetDirection();
        if (!m_pManager || !m_pManager->CollidesAt(this))
            return true;
    }
    m_fPathDistance = 0;
    m_Position = keptPosition;
    m_Direction = keptDirection;
    return false;
}

// Oncoming means headings opposite within 20 degrees, u within 10 degrees of this unit's heading,
// and at most ten of this unit's own radii away. Units of different size can therefore disagree
// about each other.
bool CUnit::IsOncoming(const CUnit* u) const
{
    if (std::fabs(AngleBetween(m_Direction, u->m_Direction) - static_cast<float>(D3DX_PI)) > 0.34906587f)
        return false;
    D3DXVECTOR3 toOther = u->m_Position - m_Position;
    const float distance = D3DXVec3Length(&toOther);
    D3DXVec3Normalize(&toOther, &toOther);
    if (AngleBetween(m_Direction, toOther) > 0.17453294f)
        return false;
    return distance <= 10 * m_fRadius;
}

// Both units must have avoidance on. Returns the nearest match, the first found on a tie, or null.
CUnit* CUnit::FindOncomingUnit()
{
    if (!m_bAvoidCollisions || !m_pManager)
        return nullptr;
    CUnit* nearest = nullptr;
    float nearestDistance = 0;
    for (CUnit* other : m_pManager->GetUnits()) {
        if (other == this || !other->m_bAvoidCollisions || !IsOncoming(other))
            continue;
        const D3DXVECTOR3 d = other->m_Position - m_Position;
        const float distance = D3DXVec3Length(&d);
        if (!nearest || distance < nearestDistance) {
            nearest = other;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// Shrinks the collision radius while the unit is hemmed in and lets it grow back otherwise, by a
// quarter per second: from 1 it takes about 3.6 seconds to get below 0.1. After a further second
// down there the unit slows to let others by.
void CUnit::CrowdStep()
{
    const float now = Now();
    const float d = Elapsed() * 0.25f;
    if (m_bNearOtherUnit || m_nState == kResolve)
        m_fCollisionRadiusFactor -= d;
    else
        m_fCollisionRadiusFactor += d;
    if (m_fCollisionRadiusFactor < 0.1f) {
        // Zero means that the timer is not running, so it is armed once and not pushed back by
        // later calls.
        if (m_fCrowdTimer < kEpsilon)
            m_fCrowdTimer = now + 1;
    } else {
        m_fCrowdTimer = 0;
    }
    m_fCollisionRadiusFactor = std::min(1.0f, std::max(0.0f, m_fCollisionRadiusFactor));
    if (m_fPushBackTimer < kEpsilon && m_fCrowdTimer >= kEpsilon && now > m_fCrowdTimer) {
        // Reset even if a neighbour is already slowed; the unit then waits another second before
        // it tries again, which keeps neighbours from all slowing together.
        m_fCrowdTimer = 0;
        bool neighbourSlowed = false;
        for (const CUnit* near : m_NearUnits)
            if (near->m_bSlowed)
                neighbourSlowed = true;
        if (!neighbourSlowed) {
            SlowDown(Random01() * 0.25f + 0.5f);
            m_fPushBackTimer = now + 3;
        }
    }
    // Three seconds is the shortest slowdown. It lasts longer while another unit is still near.
    if (m_fPushBackTimer >= kEpsilon && now > m_fPushBackTimer && !m_bNearOtherUnit) {
        m_fPushBackTimer = 0;
        m_fCollisionRadiusFactor = 1;
        RestoreSpeed();
    }
}

void CUnit::SlowDown(float factor)
{
    // A second slowdown would save the reduced speed as the normal one, so it is ignored.
    if (m_bSlowed || m_bDetourActive)
        return;
    m_fSavedSpeed = m_fSpeed;
    m_bSlowed = true;
    m_fSpeed *= factor;
}

void CUnit::Stop()
{
    if (m_bDetourActive)
        return;
    // After a slowdown the saved speed is kept: 8 slowed to 4 and then stopped still comes back as
    // 8.
    if (!m_bSlowed)
        m_fSavedSpeed = m_fSpeed;
    m_bSlowed = true;
    m_fSpeed = 0;
}

// Undoes SlowDown, Stop and BuildDetour together. After a detour the path is planned anew from
// where the unit now stands to its unchanged destination.
void CUnit::RestoreSpeed()
{
    if (m_bSlowed)
        m_fSpeed = m_fSavedSpeed;
    if (m_bDetourActive) {
        m_Path.BuildPathToPosition(m_Position, m_Destination);
        m_nState = kMoving;
        m_fPathDistance = 0;
    }
    m_bSlowed = false;
    m_bDetourActive = false;
}

void CUnit::BuildDetour(const D3DXVECTOR3& offset)
{
    if (m_bDetourActive)
        return;
    const D3DXVECTOR3 start = m_Position + offset;
    // A straight line parallel to the heading, shifted by offset, with points at 0, 1 and 2 times
    // the direction vector. m_Destination is left alone because RestoreSpeed needs it.
    m_Path.BuildCustomPath({start, start + m_Direction, start + m_Direction * 2});
    m_bDetourActive = true;
    m_nState = kResolve;
    m_fPathDistance = 0;
    m_fResolveTimer = 10;
}
