// The bat flock: bats (Boid) cloned from a template object of the scene fly
// inside a box with boid steering (towards the flock's centre, away from
// close neighbours, back into the box, along with the neighbours' heading,
// away from obstacles) and bank into their turns. Every flock parameter is a
// tuning value whose on-screen edits reach the running flock. The update is
// fixed-step: a long frame is split into steps no longer than a maximum, up to
// a most-steps limit, and the maximum is kept at least twice the measured
// wall-clock cost of one step. The clones belong to the scene; the area owns
// its Boid records and its obstacles. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Units/Obstacle.h"
#include "Utils/Lifetime.h"
#include "Utils/Timer.h"

class BoidArea;
class GeomObject;
class Object;
class Scene;
class TuningControl;

class Boid {
public:
    // frameTimer: the clock of the wobble (the global frame timer when null).
    Boid(GeomObject* geometry, BoidArea* area, CTimer* frameTimer = nullptr);

    void Step(float h);
    void UpdateWorldMatrix();

    void SetPosition(const D3DXVECTOR3& p) { m_Position = p; }
    const D3DXVECTOR3& GetPosition() const { return m_Position; }
    // Normalised; a zero vector is kept as it is.
    void SetDirection(const D3DXVECTOR3& d);
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }
    const D3DXVECTOR3& GetPreviousDirection() const { return m_PreviousDirection; }
    float GetRoll() const { return m_fRoll; }
    GeomObject* GetGeometry() const { return m_pGeometry; }
    Object* GetNode() const { return m_pNode; }

    void SetSpeed(float v) { m_fSpeed = v; }
    void SetCenterOfMassFactor(float v) { m_fCenterOfMassFactor = v; }
    void SetCollisionFactor(float v) { m_fCollisionFactor = v; }
    void SetCollisionCheckRadius(float v) { m_fCollisionCheckRadius = v; }
    void SetAreaDimensionsFactor(float v) { m_fAreaDimensionsFactor = v; }
    void SetFlockDirectionFactor(float v) { m_fFlockDirectionFactor = v; }
    void SetFlockDirectionCheckRadius(float v) { m_fFlockDirectionCheckRadius = v; }
    void SetObstacleCorrectionFactor(float v) { m_fObstacleCorrectionFactor = v; }
    void SetObstacleCheckDistance(float v) { m_fObstacleCheckDistance = v; }
    void SetVerticalFactor(float v) { m_fVerticalFactor = v; }
    void SetNoiseScale(const D3DXVECTOR3& v) { m_NoiseScale = v; }
    void SetNoiseFrequency(const D3DXVECTOR3& v) { m_NoiseFrequency = v; }
    void SetNoiseOn(bool on) { m_bNoiseOn = on; }
    void SetScale(float v) { m_fScale = v; }
    void SetRollMaxAngle(float degrees) { m_fRollMaxAngle = degrees; }
    void SetRollStrength(float v) { m_fRollStrength = v; }

    float GetSpeed() const { return m_fSpeed; }
    float GetCollisionFactor() const { return m_fCollisionFactor; }
    float GetVerticalFactor() const { return m_fVerticalFactor; }
    float GetScale() const { return m_fScale; }
    bool IsNoiseOn() const { return m_bNoiseOn; }

private:
    GeomObject* m_pGeometry;
    Object* m_pNode;
    D3DXVECTOR3 m_Position{0, 0, 0};
    D3DXVECTOR3 m_Direction{0, 1, 0};
    D3DXVECTOR3 m_PreviousDirection{0, 1, 0};
    float m_fRoll = 0;
    float m_fSpeed = 100;
    BoidArea* m_pArea;
    float m_fCenterOfMassFactor = 1;
    float m_fCollisionFactor = 1;
    float m_fCollisionCheckRadius = 100;
    float m_fAreaDimensionsFactor = 1;
    float m_fFlockDirectionFactor = 1;
    float m_fFlockDirectionCheckRadius = 150;
    float m_fObstacleCorrectionFactor = 1;
    float m_fObstacleCheckDistance = 100;
    float m_fVerticalFactor = 0.98f;
    CLocalTimer m_NoiseTimer;
    D3DXVECTOR3 m_NoiseScale{1, 1, 1};
    D3DXVECTOR3 m_NoiseFrequency{1, 1, 1};
    bool m_bNoiseOn = false;
    float m_fScale = 1;
    float m_fRollMaxAngle = 0;
    float m_fRollStrength = 0;
};

class BoidArea {
public:
    // frameTimer supplies the frames' elapsed time and costTimer measures a
    // step on the wall clock; null means the global frame timer and a
    // performance counter of the area's own.
    BoidArea(Scene* scene, TuningControl* tuning, int qualityLevel, const std::string& templateName,
             const std::string& keyPrefix, CTimer* frameTimer = nullptr, CTimer* costTimer = nullptr);
    ~BoidArea();
    BoidArea(const BoidArea&) = delete;
    BoidArea& operator=(const BoidArea&) = delete;

    void ReadSettings();
    void BindSettings();
    void StartWingAnimations();
    void Update();
    // One step of length h: the flock centre, then every bat in order.
    void Step(float h);
    void Render();
    void AddCylinderObstacle(const std::string& objectName);
    void AddObstacle(std::unique_ptr<IObstacle> obstacle) { m_Obstacles.push_back(std::move(obstacle)); }

    const std::vector<std::unique_ptr<Boid>>& GetBoids() const { return m_Boids; }
    const std::vector<std::unique_ptr<IObstacle>>& GetObstacles() const { return m_Obstacles; }
    const D3DXVECTOR3& GetAreaCentre() const { return m_AreaCentre; }
    const D3DXVECTOR3& GetAreaSize() const { return m_AreaSize; }
    void SetArea(const D3DXVECTOR3& centre, const D3DXVECTOR3& size)
    {
        m_AreaCentre = centre;
        m_AreaSize = size;
    }
    const D3DXVECTOR3& GetFlockCentre() const { return m_FlockCentre; }
    float GetMaxUpdateDelta() const { return m_fMaxUpdateDelta; }
    int GetMaxUpdates() const { return m_nMaxUpdates; }
    bool IsSmoothedUpdate() const { return m_bSmoothedUpdate; }
    bool IsCostMeasureDue() const { return m_bMeasureNextUpdate; }
    float GetLastStepCost() const { return m_fLastStepCost; }
    float GetWingSpeedMin() const { return m_fWingSpeedMin; }
    float GetWingSpeedMax() const { return m_fWingSpeedMax; }
    const std::string& GetKeyPrefix() const { return m_KeyPrefix; }
    // Told the length of every step the update runs (diagnostics).
    void SetStepObserver(std::function<void(float)> observer) { m_StepObserver = std::move(observer); }

private:
    std::string AreaKey(const char* kind, const char* axis) const;
    template <class F>
    void ForAll(F f)
    {
        for (auto& boid : m_Boids)
            f(*boid);
    }

    Scene* m_pScene;
    std::vector<std::unique_ptr<Boid>> m_Boids;
    D3DXVECTOR3 m_AreaCentre{0, 0, 0};
    D3DXVECTOR3 m_AreaSize{300, 300, 200};
    D3DXVECTOR3 m_FlockCentre{0, 0, 0};
    std::vector<std::unique_ptr<IObstacle>> m_Obstacles;
    std::unique_ptr<CQueryPerformanceTimer> m_pOwnCostTimer;
    CTimer* m_pCostTimer;
    CTimer* m_pFrameTimer;
    CLocalTimer m_FlockTimer;
    bool m_bMeasureNextUpdate = true;
    bool m_bSmoothedUpdate = false;
    float m_fLastStepCost = 0;
    float m_fMaxUpdateDelta = 0.1f;
    int m_nMaxUpdates = 10;
    TuningControl* m_pTuning;
    int m_nQualityLevel;
    std::string m_TemplateName;
    std::string m_KeyPrefix;
    float m_fWingSpeedMin = 0;
    float m_fWingSpeedMax = 0;
    std::function<void(float)> m_StepObserver;
    Lifetime m_Lifetime;
};
