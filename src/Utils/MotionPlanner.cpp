// Trapezoidal motion planning of one scalar.
#include "Utils/MotionPlanner.h"

#include <algorithm>
#include <cmath>

// Turns a target into a queue of timed phases and plays them back as time passes. MoveTo replaces
// the queue through Plan, which it calls twice when the motion must first stop and then set off
// again; Advance feeds elapsed time to AdvancePhase until the time or the queue runs out.
// Position, speed and direction carry over between these calls, so a new target continues the
// current motion. Both rates must be above zero, since planning divides by them.
MotionPlanner::MotionPlanner(float position, float maxSpeed, float acceleration, float deceleration)
    : m_fTarget(position),
      m_fPosition(position),
      m_fMaxSpeed(maxSpeed),
      m_fAcceleration(acceleration),
      m_fDeceleration(deceleration)
{
}

float MotionPlanner::TimeToChangeSpeed(float from, float to, float rate)
{
    return std::fabs(to - from) / rate;
}

float MotionPlanner::DistanceToChangeSpeed(float from, float to, float rate)
{
    return std::fabs(to * to - from * from) / (2 * rate);
}

void MotionPlanner::Plan(float from, float u, float to)
{
    const float delta = to - from;
    const float distance = std::fabs(delta);
    const float s = Sign(delta);
    const float A = m_fAcceleration, D = m_fDeceleration, V = m_fMaxSpeed;
    if (distance <= DistanceToChangeSpeed(u, 0, D)) {
        m_Phases.push_back({Decelerate, u / D, s});
        return;
    }
    const float fullProfile = DistanceToChangeSpeed(u, V, A) + DistanceToChangeSpeed(V, 0, D);
    if (distance > fullProfile) {
        m_Phases.push_back({Accelerate, TimeToChangeSpeed(u, V, A), s});
        m_Phases.push_back({Cruise, std::max(0.0f, (distance - fullProfile) / V), s});
        m_Phases.push_back({Decelerate, V / D, s});
        return;
    }
    // Too short to reach V: the peak p solves (p*p - u*u) / 2A + p*p / 2D = distance. With A = D =
    // 1, u = 0 and distance 4, p is sqrt(8 / 2) = 2, so each phase takes 2 seconds and covers 2
    // units.
    const float peak = std::sqrt((2 * A * distance + u * u) / (A / D + 1));
    m_Phases.push_back({Accelerate, TimeToChangeSpeed(u, peak, A), s});
    m_Phases.push_back({Decelerate, peak / D, s});
}

void MotionPlanner::MoveTo(float t)
{
    if (t == m_fTarget)
        return;
    m_fTarget = t;
    m_fPhaseTime = 0;
    m_Phases.clear();
    if (m_fSpeed == 0) {
        Plan(m_fPosition, 0, t);
        return;
    }
    const float v = m_fSpeed;
    const float stopping = v * v / (2 * m_fDeceleration);
    if (std::fabs(t - m_fPosition) > stopping && Sign(t - m_fPosition) == m_fDirection) {
        Plan(m_fPosition, v, t);
        return;
    }
    // At position 10, speed 2, direction +1 and deceleration 1, stopping takes 2 units. A target
    // of 11 is too close, so the first plan brakes to 12 and the second returns from rest to 11.
    const float stopPoint = m_fPosition + stopping * m_fDirection;
    Plan(m_fPosition, v, stopPoint);
    Plan(stopPoint, 0, t);
}

int MotionPlanner::AdvancePhase(float& dt)
{
    if (m_Phases.empty())
        return -1;
    const Phase phase = m_Phases.front();
    float f;
    // With 0.1 s left in the phase and dt = 0.3, f is 0.1 and 0.2 stays in dt for the next phase.
    if (m_fPhaseTime + dt >= phase.duration) {
        f = phase.duration - m_fPhaseTime;
        m_Phases.pop_front();
        m_fPhaseTime = 0;
        dt = std::max(0.0f, dt - f);
    } else {
        f = dt;
        m_fPhaseTime += dt;
        dt = 0;
    }
    m_fDirection = phase.direction;
    switch (phase.kind) {
    case Accelerate:
        m_fSpeed = std::min(m_fMaxSpeed, m_fSpeed + f * m_fAcceleration);
        break;
    case Decelerate:
        m_fSpeed = std::max(0.0f, std::min(m_fMaxSpeed, m_fSpeed - f * m_fDeceleration));
        break;
    case Cruise:
        break;
    default:
        return phase.kind;  // consumed without moving
    }
    m_fPosition += m_fSpeed * m_fDirection * f;
    return phase.kind;
}

void MotionPlanner::Advance(float dt)
{
    while (dt > 0 && !m_Phases.empty())
        AdvancePhase(dt);
}

void MotionPlanner::SetPosition(float p)
{
    m_fPosition = p;
    m_fTarget = p;
    m_fPhaseTime = 0;
    m_fDirection = 1;
    m_Phases.clear();
}

void MotionPlanner::Reset()
{
    // Dropping the target with the plan lets a later MoveTo to the old target plan again instead
    // of returning early.
    m_fTarget = m_fPosition;
    m_fPhaseTime = 0;
    m_fDirection = 1;
    m_Phases.clear();
}

void MotionPlanner::SetMaxSpeed(float v)
{
    m_fMaxSpeed = v;
    Reset();
}

void MotionPlanner::SetAcceleration(float a)
{
    if (a <= 0)
        return;
    m_fAcceleration = a;
    Reset();
}

void MotionPlanner::SetDeceleration(float d)
{
    if (d <= 0)
        return;
    m_fDeceleration = d;
    Reset();
}
