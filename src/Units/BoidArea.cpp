// The bat flock.
#include "Units/BoidArea.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Graphics/DebugInfo.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

// Adds k x normalise(v) to d and normalises d again. A zero-length v adds
// nothing, and a sum of zero length leaves d as it was, so that no NaN
// reaches a bat (two bats on one spot, a lone bat on the flock's centre).
void Steer(D3DXVECTOR3& d, const D3DXVECTOR3& v, float k)
{
    const float length = D3DXVec3Length(&v);
    // Written as a negation so that a NaN length is turned away together with zero.
    if (!(length > 0))
        return;
    // v counts only by its direction; its length is divided out and k sets the strength. With d =
    // (1,0,0), v = (0,5,0) and k = 0.5 the sum is (1,0.5,0), which normalises to about
    // (0.894,0.447,0).
    const D3DXVECTOR3 sum = d + v * (k / length);
    const float sumLength = D3DXVec3Length(&sum);
    if (sumLength > 0 && std::isfinite(sumLength))
        d = sum / sumLength;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 v = a - b;
    return D3DXVec3Length(&v);
}

}  // namespace

// ---- Boid ------------------------------------------------------------------------

Boid::Boid(GeomObject* geometry, BoidArea* area, CTimer* frameTimer)
    : m_pGeometry(geometry), m_pNode(geometry), m_pArea(area),
      m_NoiseTimer(1.0f, 0.0f, frameTimer ? frameTimer : GetGlobalTimer())
{
    // Each bat starts at a random point of the noise, otherwise the whole flock would sway in
    // unison.
    m_NoiseTimer.SetTime(RandomRange(0.0f, 1000.0f));
    m_Position = D3DXVECTOR3(RandomRange(-1, 1), RandomRange(-1, 1), RandomRange(-1, 1));
    D3DXVECTOR3 d;
    // Maps rand() values from 0 to 32767 onto -1 to 1. The length of the result doesn't matter, as
    // SetDirection() normalises it.
    d.x = 2.0f * float(rand()) / 32767.0f - 1.0f;
    d.y = 2.0f * float(rand()) / 32767.0f - 1.0f;
    d.z = 2.0f * float(rand()) / 32767.0f - 1.0f;
    SetDirection(d);
    // UpdateWorldMatrix() derives the roll from the change between these two directions, so the
    // previous one needs a defined value before the first step.
    m_PreviousDirection = m_Direction;
}

// A zero vector is stored as it is rather than divided by its length. The previous direction isn't
// touched, so the next matrix update sees the change as a turn and rolls the bat accordingly.
void Boid::SetDirection(const D3DXVECTOR3& d)
{
    const float length = D3DXVec3Length(&d);
    m_Direction = length > 0 ? d / length : d;
}

// The rules turn the heading one after another, each starting from what the one before left, so
// their order affects the result. Other bats' positions and headings are read live: a bat stepped
// later in the same pass sees those already moved.
void Boid::Step(float h)
{
    // A zero step must leave the heading alone. The steering strengths vanish with h, but the
    // vertical factor below isn't scaled by it and would still tilt the bat.
    if (h == 0) {
        UpdateWorldMatrix();
        return;
    }
    // A reference, so each Steer() call changes the bat's heading at once.
    D3DXVECTOR3& d = m_Direction;
    const D3DXVECTOR3 p = m_Position;

    // Cohesion.
    Steer(d, m_pArea->GetFlockCentre() - p, m_fCenterOfMassFactor * h);

    // Separation: each close neighbour pushes by the inverse of its distance.
    D3DXVECTOR3 push(0, 0, 0);
    for (const auto& other : m_pArea->GetBoids()) {
        if (other.get() == this)
            continue;
        // v points at the neighbour, and dividing by the squared length leaves a push of 1 /
        // distance: 0.5 at distance 2, but 2 at distance 0.5. Steer() drops the length of the sum,
        // so these weights only set neighbours against each other; the overall strength is
        // m_fCollisionFactor * h.
        const D3DXVECTOR3 v = other->m_Position - p;
        const float length = D3DXVec3Length(&v);
        if (length <= m_fCollisionCheckRadius && length > 0)
            push += v / (length * length);
    }
    Steer(d, -push, m_fCollisionFactor * h);

    // Back into the box; its boundary counts as outside.
    const D3DXVECTOR3& centre = m_pArea->GetAreaCentre();
    const D3DXVECTOR3 half = m_pArea->GetAreaSize() * 0.5f;
    const bool inside = centre.x - half.x < p.x && p.x < centre.x + half.x && centre.y - half.y < p.y &&
                        p.y < centre.y + half.y && centre.z - half.z < p.z && p.z < centre.z + half.z;
    // The bat is turned toward the centre of the box, not to the nearest wall. It isn't moved back
    // at once, so it can stay outside for several steps.
    if (!inside)
        Steer(d, centre - p, m_fAreaDimensionsFactor * h);

    // Alignment.
    D3DXVECTOR3 heading(0, 0, 0);
    // Headings are summed, not averaged, because Steer() uses only the direction. With no
    // neighbour in range, or with headings that cancel out, the sum is zero and nothing changes.
    for (const auto& other : m_pArea->GetBoids())
        if (other.get() != this && Distance(other->m_Position, p) <= m_fFlockDirectionCheckRadius)
            heading += other->m_Direction;
    Steer(d, heading, m_fFlockDirectionFactor * h);

    // Obstacles.
    for (const auto& obstacle : m_pArea->GetObstacles()) {
        // Two ranges act together. With a check distance of 9, a bat at 5 only follows the
        // avoiding direction, while one at 2 is also pushed straight away from the obstacle's
        // position.
        if (obstacle->Distance(p) <= m_fObstacleCheckDistance) {
            D3DXVECTOR3 avoid;
            obstacle->GetAvoidDirection(&avoid, p, d);
            Steer(d, avoid, m_fObstacleCorrectionFactor * h);
        }
        if (obstacle->Distance(p) <= m_fObstacleCheckDistance / 3)
            Steer(d, p - obstacle->GetPosition(), m_fObstacleCorrectionFactor * h);
    }

    // Vertical.
    const D3DXVECTOR3 level(d.x, d.y, d.z * m_fVerticalFactor);
    // Scaling z and normalising again flattens or steepens the flight without changing its speed:
    // with factor 0.5, (0.6,0,0.8) becomes about (0.832,0,0.555). If nothing is left, as with
    // factor 0 in vertical flight, the heading is kept.
    const float levelLength = D3DXVec3Length(&level);
    if (levelLength > 0)
        d = level / levelLength;

    m_Position += d * m_fSpeed * h;
    UpdateWorldMatrix();
}

// Turns heading and position into the node's matrix. It also advances the roll and the previous
// direction, so each call counts as one step of the roll smoothing, even when no time has passed.
void Boid::UpdateWorldMatrix()
{
    const D3DXVECTOR3& d = m_Direction;
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &d, &m_PreviousDirection);
    // The cross product's length is never negative, so the side of the turn comes from its z.
    // Turning from +Y to +X gives c = (0,0,1) and a positive angle; the opposite turn gives a
    // negative one.
    const float s = c.z < 0 ? -1.0f : 1.0f;
    const float turn = std::atan2(D3DXVec3Length(&c) * s, D3DXVec3Dot(&d, &m_PreviousDirection));
    const float limit = m_fRollMaxAngle * (D3DX_PI / 180.0f);
    // The limit is made positive because std::clamp requires its lower bound not to exceed the
    // upper, which a negative angle from the settings would break.
    const float target = std::clamp(turn * m_fRollStrength, -std::fabs(limit), std::fabs(limit));
    // Moves 3% of the way to the target per call, so the bat leans in gradually. After 23 calls
    // about half of the old roll is left (0.97 to the power of 23 is roughly 0.5).
    m_fRoll = m_fRoll * 0.97f + target * 0.03f;
    m_PreviousDirection = d;

    // The noise is added to a copy. m_Position stays free of it, so the sway is visible but
    // doesn't feed into the steering or the flock's centre.
    D3DXVECTOR3 p = m_Position;
    if (m_bNoiseOn) {
        const float t = float(m_NoiseTimer.GetTime());
        p.x += ImprovedNoise(t * m_NoiseFrequency.x, t * m_NoiseFrequency.x, t * m_NoiseFrequency.x) * m_NoiseScale.x;
        p.y += ImprovedNoise(t * m_NoiseFrequency.y, t * m_NoiseFrequency.y, t * m_NoiseFrequency.y) * m_NoiseScale.y;
        p.z += ImprovedNoise(t * m_NoiseFrequency.z, t * m_NoiseFrequency.z, t * m_NoiseFrequency.z) * m_NoiseScale.z;
    }

    // The model faces +Y: X to the side, Y along the flight, Z up. A bat
    // flying straight up or down has no side of its own; X stands in.
    D3DXVECTOR3 side(d.y, -d.x, 0);
    const float sideLength = D3DXVec3Length(&side);
    side = sideLength > 0 ? side / sideLength : D3DXVECTOR3(1, 0, 0);
    // For flight along +Y, side is (1,0,0) and side x d is (0,0,1), which points up. Exchanging
    // the operands would turn the bat upside down.
    D3DXVECTOR3 up;
    D3DXVec3Cross(&up, &side, &d);
    const float upLength = D3DXVec3Length(&up);
    // side is at right angles to d, so this length is zero only when the heading itself is zero.
    up = upLength > 0 ? up / upLength : D3DXVECTOR3(0, 0, 1);
    // D3DX multiplies row vectors, so the rows are the directions onto which the model's X, Y and
    // Z axes are mapped.
    D3DXMATRIX orientation(side.x, side.y, side.z, 0, d.x, d.y, d.z, 0, up.x, up.y, up.z, 0, 0, 0, 0, 1);

    D3DXMATRIX roll, scale, translation, m;
    if (m_fRoll != 0 && m_fRollStrength > 0)
        D3DXMatrixRotationY(&roll, m_fRoll);
    else
        D3DXMatrixIdentity(&roll);
    D3DXMatrixScaling(&scale, m_fScale, m_fScale, m_fScale);
    D3DXMatrixTranslation(&translation, p.x, p.y, p.z);
    // With row vectors the leftmost matrix acts first. The roll must come before the orientation,
    // while Y is still the bat's flight axis, and the translation last, so that the scale doesn't
    // multiply the position.
    m = roll * orientation * scale * translation;
    if (!m_pNode)
        return;
    m_pNode->GetLocalMatrix() = m;
    if (m_pNode->IsStatic())
        m_pNode->OnTransformChanged();
}

// ---- BoidArea ----------------------------------------------------------------------

BoidArea::BoidArea(Scene* scene, TuningControl* tuning, int qualityLevel, const std::string& templateName,
                   const std::string& keyPrefix, CTimer* frameTimer, CTimer* costTimer)
    : m_pScene(scene), m_pOwnCostTimer(costTimer ? nullptr : std::make_unique<CQueryPerformanceTimer>()),
      m_pCostTimer(costTimer ? costTimer : m_pOwnCostTimer.get()),
      m_pFrameTimer(frameTimer ? frameTimer : GetGlobalTimer()), m_FlockTimer(1.0f, 0.0f, m_pFrameTimer),
      m_pTuning(tuning), m_nQualityLevel(qualityLevel), m_TemplateName(templateName),
      m_KeyPrefix(keyPrefix.empty() ? std::string() : keyPrefix + ".")
{
    m_FlockTimer.SetTime(0);
    // The flock has to exist before the settings are bound: BindSettings() turns the noise on
    // through ForAll(), which can only reach bats already created.
    ReadSettings();
    BindSettings();
}

BoidArea::~BoidArea() = default;

// With the prefix "cave" the key reads "Boids.AreaPosition.cave.x", and without one
// "Boids.AreaPosition.x". The constructor has already added the dot to the prefix.
std::string BoidArea::AreaKey(const char* kind, const char* axis) const
{
    return std::string("Boids.") + kind + "." + m_KeyPrefix + axis;
}

// Reads the box first, since the bats' starting places are drawn from it, and then clones the
// template once per bat. Without a tuning control no bats are created.
void BoidArea::ReadSettings()
{
    if (!m_pTuning)
        return;
    TuningControl& t = *m_pTuning;
    m_AreaCentre = D3DXVECTOR3(*t.GetValuePtr(AreaKey("AreaPosition", "x")), *t.GetValuePtr(AreaKey("AreaPosition", "y")),
                               *t.GetValuePtr(AreaKey("AreaPosition", "z")));
    m_AreaSize = D3DXVECTOR3(*t.GetValuePtr(AreaKey("AreaDimension", "x")),
                             *t.GetValuePtr(AreaKey("AreaDimension", "y")),
                             *t.GetValuePtr(AreaKey("AreaDimension", "z")));
    const float counts[5] = {*t.GetValuePtr("Boids.NumBoids_1", 3), *t.GetValuePtr("Boids.NumBoids_2", 6),
                             *t.GetValuePtr("Boids.NumBoids_3", 9), *t.GetValuePtr("Boids.NumBoids_4", 12),
                             *t.GetValuePtr("Boids.NumBoids_5", 15)};
    int count = 0;
    // Level 2 reads Boids.NumBoids_3, and a level outside 0 to 4 gives an empty flock. Fractions
    // are cut and negative counts become 0.
    if (m_nQualityLevel >= 0 && m_nQualityLevel <= 4)
        count = std::max(0, int(counts[m_nQualityLevel]));

    GeomObject* source = m_pScene ? m_pScene->GetGeomObject(m_TemplateName) : nullptr;
    if (!source) {
        LogPrint(&g_MainLog, "Error while generating boids. no bat instance with name '%s'.\n",
                 m_TemplateName.c_str());
        return;
    }
    m_fWingSpeedMin = std::max(0.0f, *t.GetValuePtr("Boids.WingWaveSpeed.Min", 4));
    m_fWingSpeedMax = *t.GetValuePtr("Boids.WingWaveSpeed.Max", 5);
    // Keeps the range in order with some width: a minimum of 6 with a maximum of 5 becomes 6 to
    // 6.01.
    if (m_fWingSpeedMin > m_fWingSpeedMax)
        m_fWingSpeedMax = m_fWingSpeedMin + 0.01f;

    int number = 1;
    for (int i = 0; i < count; ++i) {
        std::string suffix;
        // Looks for the next suffix not yet taken in the scene, such as "_clone01", because
        // another flock may have cloned the same template. The number runs on between bats, so
        // names already tried aren't searched again.
        for (;; ++number) {
            suffix = FormatString("_clone%02i", number);
            if (!m_pScene->GetObject(m_TemplateName + suffix, 3))
                break;
        }
        ++number;
        // Each bat beats its wings at its own pace, so it needs vertex
        // buffers of its own.
        GeomObject* clone = source->Clone(suffix, m_pScene, nullptr, true, true, true);
        // The template may already be hidden, as this method hides it at the end, so the clone is
        // shown explicitly.
        clone->SetVisible(true, true);
        auto boid = std::make_unique<Boid>(clone, this, m_pFrameTimer);
        const D3DXVECTOR3 low = m_AreaCentre - m_AreaSize * 0.5f, high = m_AreaCentre + m_AreaSize * 0.5f;
        // Separate statements fix the order of the random draws. As arguments of one constructor
        // call they could be evaluated in any order.
        const float x = RandomRange(low.x, high.x);
        const float y = RandomRange(low.y, high.y);
        const float z = RandomRange(low.z, high.z);
        boid->SetPosition(D3DXVECTOR3(x, y, z));
        m_Boids.push_back(std::move(boid));
        // Another bat makes a step more expensive, so the next Update() has to measure it again.
        m_bMeasureNextUpdate = true;
        clone->StartMeshAnimation(0, unsigned(source->GetFrameDuration() * 1000.0f * 30.0f), 0,
                                  RandomRange(m_fWingSpeedMin, m_fWingSpeedMax), -1, false);
        const float dx = RandomRange(-1, 1);
        const float dy = RandomRange(-1, 1);
        // The constant z keeps the starting flight mostly level and also ensures that the vector
        // never has zero length.
        m_Boids.back()->SetDirection(D3DXVECTOR3(dx, dy, 0.1f));
    }
    // The template serves only as a pattern and is hidden even if the count was 0.
    source->SetVisible(false, true);
}

void BoidArea::BindSettings()
{
    if (!m_pTuning)
        return;
    TuningControl& t = *m_pTuning;
    // The callbacks capture this and are handed to the tuning control, so each link made here is
    // wrapped with m_Lifetime. A new link needs the same wrapping.
    auto alive = [this](auto f) { return WhileAlive(m_Lifetime, f); };
    t.AddParameterLink(AreaKey("AreaPosition", "x"), AreaKey("AreaPosition", "y"), AreaKey("AreaPosition", "z"),
                       alive([this](float x, float y, float z) { m_AreaCentre = D3DXVECTOR3(x, y, z); }));
    t.AddParameterLink(AreaKey("AreaDimension", "x"), AreaKey("AreaDimension", "y"), AreaKey("AreaDimension", "z"),
                       alive([this](float x, float y, float z) { m_AreaSize = D3DXVECTOR3(x, y, z); }));
    t.AddParameterLink("Boids.WingWaveSpeed.Min", "Boids.WingWaveSpeed.Max", alive([this](float low, float high) {
                           m_fWingSpeedMin = low;
                           m_fWingSpeedMax = high;
                           // The speed is drawn anew for each bat; one common value would make all
                           // wings beat at the same pace.
                           ForAll([&](Boid& b) {
                               if (b.GetGeometry())
                                   b.GetGeometry()->SetMeshAnimationSpeed(RandomRange(low, high));
                           });
                       }));
    t.AddParameterLink("Boids.SetUsageSmoothedUpdate", alive([this](float v) { m_bSmoothedUpdate = v != 0; }));
    t.AddParameterLink("Boids.MaxUpdateDelta", alive([this](float v) {
                           m_fMaxUpdateDelta = v;
                           // A new limit may lie below twice the step's cost, so the next Update()
                           // measures again and raises it if necessary.
                           m_bMeasureNextUpdate = true;
                       }));
    // At least 1, because Update() divides the elapsed time by this number.
    t.AddParameterLink("Boids.MaxUpdates", alive([this](float v) { m_nMaxUpdates = std::max(1, int(v)); }));
    // Links a key such as "Boids.SetToAll.Speed" to a setter called on every bat. The inner
    // callback must copy setter, since that parameter is gone once toAll returns.
    auto toAll = [&](const char* key, void (Boid::*setter)(float)) {
        t.AddParameterLink(std::string("Boids.SetToAll.") + key,
                           alive([this, setter](float v) { ForAll([&](Boid& b) { (b.*setter)(v); }); }));
    };
    toAll("CenterOfMassFactor", &Boid::SetCenterOfMassFactor);
    toAll("CollisionFactor", &Boid::SetCollisionFactor);
    toAll("CollisionCheckRadius", &Boid::SetCollisionCheckRadius);
    toAll("AreaDimensionsFactor", &Boid::SetAreaDimensionsFactor);
    toAll("FlockDirectionFactor", &Boid::SetFlockDirectionFactor);
    toAll("FlockDirectionCheckRadius", &Boid::SetFlockDirectionCheckRadius);
    // The key's spelling is part of the setting's name; changing it here alone would cut the link
    // to existing settings.
    toAll("ZAxizMovementFactor", &Boid::SetVerticalFactor);
    toAll("ObstacleCheckDistance", &Boid::SetObstacleCheckDistance);
    toAll("ObstacleCorrectionFactor", &Boid::SetObstacleCorrectionFactor);
    toAll("Speed", &Boid::SetSpeed);
    toAll("Scale", &Boid::SetScale);
    t.AddParameterLink("Boids.Noise.Scale.x", "Boids.Noise.Scale.y", "Boids.Noise.Scale.z",
                       alive([this](float x, float y, float z) {
                           ForAll([&](Boid& b) { b.SetNoiseScale(D3DXVECTOR3(x, y, z)); });
                       }));
    t.AddParameterLink("Boids.Noise.Frequency.x", "Boids.Noise.Frequency.y", "Boids.Noise.Frequency.z",
                       alive([this](float x, float y, float z) {
                           ForAll([&](Boid& b) { b.SetNoiseFrequency(D3DXVECTOR3(x, y, z)); });
                       }));
    ForAll([](Boid& b) { b.SetNoiseOn(true); });
    t.AddParameterLink("Boids.Roll.MaxAngle", "Boids.Roll.Strength", alive([this](float angle, float strength) {
                           ForAll([&](Boid& b) {
                               b.SetRollMaxAngle(angle);
                               b.SetRollStrength(strength);
                           });
                       }));
}

// Restarts the wings over a shorter range than ReadSettings() does. With a frame duration of
// 0.03125 s the end time is 562 here and 937 there. Bats without geometry are skipped.
void BoidArea::StartWingAnimations()
{
    ForAll([this](Boid& b) {
        if (GeomObject* g = b.GetGeometry())
            g->StartMeshAnimation(0, unsigned(g->GetFrameDuration() * 18000.0f), 0,
                                  RandomRange(m_fWingSpeedMin, m_fWingSpeedMax), -1, false);
    });
}

void BoidArea::Step(float h)
{
    // The observer is called before anything moves, and also for the zero step that Update() uses
    // for measuring.
    if (m_StepObserver)
        m_StepObserver(h);
    // The centre is computed once before any bat moves, so all bats steer toward the same point in
    // this step. An empty flock keeps the old centre, which avoids a division by zero.
    if (!m_Boids.empty()) {
        D3DXVECTOR3 sum(0, 0, 0);
        for (const auto& boid : m_Boids)
            sum += boid->GetPosition();
        m_FlockCentre = sum / float(m_Boids.size());
    }
    ForAll([h](Boid& b) { b.Step(h); });
}

// Splits a long frame into short steps so that the steering stays smooth. With a limit of 0.1, a
// frame of 0.35 becomes three steps of 0.1 and one of 0.05.
void BoidArea::Update()
{
    if (m_bMeasureNextUpdate) {
        const double start = m_pCostTimer->GetTime();
        Step(0);
        m_fLastStepCost = float(m_pCostTimer->GetTime() - start);
        // The limit is only ever raised here: a measured cost of 0.002 lifts a limit of 0.001 to
        // 0.004, but leaves one of 0.01 as it is.
        if (m_fMaxUpdateDelta < 2 * m_fLastStepCost)
            m_fMaxUpdateDelta = 2 * m_fLastStepCost;
        m_bMeasureNextUpdate = false;
    }
    const float dt = float(m_FlockTimer.GetElapsedTime());
    if (!m_bSmoothedUpdate || dt <= m_fMaxUpdateDelta) {
        Step(dt);
        return;
    }
    const int n = int(dt / m_fMaxUpdateDelta);
    // When too many steps would be needed, their number is capped and their length grows instead.
    // With a limit of 0.1 and at most 2 steps, a frame of 0.35 is run as two of 0.175, so no time
    // is lost.
    if (n > m_nMaxUpdates) {
        for (int i = 0; i < m_nMaxUpdates; ++i)
            Step(dt / float(m_nMaxUpdates));
        return;
    }
    for (int i = 0; i < n; ++i)
        Step(m_fMaxUpdateDelta);
    // Covers the remainder so that the steps add up to the whole frame. If nothing remains, the
    // zero step only refreshes the matrices.
    Step(dt - float(n) * m_fMaxUpdateDelta);
}

void BoidArea::Render()
{
    const D3DXVECTOR3 low = m_AreaCentre - m_AreaSize * 0.5f, high = m_AreaCentre + m_AreaSize * 0.5f;
    // The bits of the index choose the side for each axis: 1 for x, 2 for y, 4 for z. Corner 5 is
    // therefore (high.x, low.y, high.z).
    auto corner = [&](int i) {
        return D3DXVECTOR3(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z);
    };
    const D3DXVECTOR4 white(1, 1, 1, 1);
    CDebugInfo* debug = CDebugInfo::Instance();
    // The twelve edges join corners that differ in one axis.
    for (int a = 0; a < 8; ++a)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(a & bit))
                debug->AddLine(corner(a), corner(a | bit), white);
}

void BoidArea::AddCylinderObstacle(const std::string& objectName)
{
    // If no obstacle could be created, the list stays as it was. An added one is owned by the area
    // and takes effect with the next step, since the bats go through the list each time.
    if (std::unique_ptr<CylinderObstacle> obstacle = CreateCylinderObstacle(m_pScene, objectName))
        m_Obstacles.push_back(std::move(obstacle));
}
