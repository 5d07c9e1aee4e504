// Moves one scalar towards a target with a trapezoidal speed profile:
// accelerate to the maximum speed, cruise, decelerate to rest at the target.
// A new target while moving replans from the current position and speed,
// braking to a stop first when the target lies behind or too close. The plan
// is a queue of timed phases that Advance consumes. Main thread only.
#pragma once
#include <deque>

class MotionPlanner {
public:
    enum PhaseKind { Accelerate = 0, Decelerate = 1, Cruise = 2 };

    struct Phase {
        int kind;
        float duration;   // seconds
        float direction;  // +1 or -1
    };

    MotionPlanner() = default;
    MotionPlanner(float position, float maxSpeed, float acceleration, float deceleration);

    void MoveTo(float target);
    void Advance(float dt);
    // Advances within the front phase only; the unused rest stays in dt.
    // Returns the kind of the phase advanced, -1 when no phase remains.
    int AdvancePhase(float& dt);
    void Plan(float from, float startSpeed, float to);

    void SetPosition(float p);
    void SetMaxSpeed(float v);
    void SetAcceleration(float a);
    void SetDeceleration(float d);
    void Reset();
    void ClearPhases() { m_Phases.clear(); }

    float GetPosition() const { return m_fPosition; }
    float GetTarget() const { return m_fTarget; }
    float GetSpeed() const { return m_fSpeed; }
    bool IsMoving() const { return !m_Phases.empty(); }
    bool IsIdle() const { return m_Phases.empty(); }
    const std::deque<Phase>& GetPhases() const { return m_Phases; }

    static float Sign(float v) { return v >= 0 ? 1.0f : -1.0f; }
    static float TimeToChangeSpeed(float from, float to, float rate);
    static float DistanceToChangeSpeed(float from, float to, float rate);

private:
    std::deque<Phase> m_Phases;
    float m_fPhaseTime = 0;
    float m_fDirection = 1;
    float m_fTarget = 0;
    float m_fPosition = 0;
    float m_fSpeed = 0;
    float m_fMaxSpeed = 0;
    float m_fAcceleration = 1;
    float m_fDeceleration = 1;
};
