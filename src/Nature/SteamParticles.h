// Steam particles: the plume of steam rising from one point of the scene.
// SteamParticleSystem is one aggregate of a renderer (camera-facing quads of
// the effect "SteamParticle"), an emitter that decides how many particles are
// born in a step and how they start, a settings record whose numbers are live
// tuning values, and an owned particle collection. The simulation advances in
// fixed 0.03 s steps taken from one process-wide accumulator, whatever the
// frame rate. Random values come from the C runtime generator in a fixed
// order, so a seeded run repeats exactly. Main thread only.
#pragma once
#include <d3dx9math.h>

#include <memory>
#include <string>

#include "Nature/SteamParticleRenderer.h"
#include "Utils/Lifetime.h"
#include "Utils/Timer.h"

class Object;
class TuningControl;
class CSteamParticleCollection;

struct SteamParticleSettings {
    SteamParticleSettings() = default;
    // Makes sure every key exists, then links each listener (each runs at
    // once). The appear times are multiplied by appearTimeScale as they arrive.
    void Bind(const std::string& prefix, TuningControl& tuning);

    float lifeTimeFrom = 2, lifeTimeTo = 2;
    float fadeInTime = 0.5f;
    float fadeOutTime = 0.5f;
    float maxTransparence = 1;
    float airDragCoefficient = 0.3f;
    float appearTimeFrom = 0.01f, appearTimeTo = 0.02f;
    float startSizeFrom = 0.5f, startSizeTo = 1;
    float sizeSpeedFrom = 0, sizeSpeedTo = 0.5f;
    float startAngleFrom = 0, startAngleTo = 6.2831855f;
    float angleSpeedFrom = -2, angleSpeedTo = 2;
    float moveSpeedFrom = 2, moveSpeedTo = 5;
    float noiseMoveStrength[3] = {0, 0, 0};
    float noiseMoveFrequency = 0;
    float noiseMoveScale = 0;
    float windowWidth = 1000;
    float appearTimeScale = 1;
    float gravity = 0;
    CSteamParticleRenderer* renderer = nullptr;  // not owned
    Lifetime lifetime;                            // held weakly by the listeners
};

struct SteamParticleSpawnInfo {
    D3DXVECTOR3 velocity{0, 0, 0};
    D3DXVECTOR3 position{0, 0, 0};
    float startSize = 0;
    float sizeSpeed = 0;
    float startAngle = 0;
    float angleSpeed = 0;
    float one = 1;
};

class SteamParticleEmitter {
public:
    // Births a step can give at most, and the shortest interval between two.
    static constexpr int kMaxBirthsPerStep = 30000;
    static constexpr float kMinAppearInterval = 1e-4f;

    SteamParticleEmitter() = default;

    void SetSettings(SteamParticleSettings* settings) { m_pSettings = settings; }
    void SetPositionObject(Object* object) { m_pPositionObject = object; }
    void SetDirection(const D3DXVECTOR3& direction) { m_Direction = direction; }
    void SetAreaRadius(float radius) { m_fAreaRadius = radius; }
    void SetDispersionRadius(float radius) { m_fDispersionRadius = radius; }
    void Start();
    void Stop() { m_bStopped = true; }

    // How many particles are born in a step of dt seconds.
    int EmitCount(float dt);
    SteamParticleSpawnInfo Spawn(SteamParticleSpawnInfo& info);
    void DrawDebug();
    void BindSettings(const std::string& prefix, TuningControl& tuning);

    Object* GetPositionObject() const { return m_pPositionObject; }
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }
    float GetAreaRadius() const { return m_fAreaRadius; }
    float GetDispersionRadius() const { return m_fDispersionRadius; }
    float GetNextInterval() const { return m_fNextInterval; }
    float GetAccumulatedTime() const { return m_fAccumulatedTime; }
    bool IsStopped() const { return m_bStopped; }
    bool GetDrawDebug() const { return m_bDrawDebug; }

private:
    D3DXVECTOR3 EmissionCentre() const;

    SteamParticleSettings* m_pSettings = nullptr;
    Object* m_pPositionObject = nullptr;
    D3DXVECTOR3 m_Direction{0, 0, 1};
    float m_fAreaRadius = 0;
    float m_fDispersionRadius = 0;
    float m_fNextInterval = 0;
    float m_fAccumulatedTime = 0;
    bool m_bStopped = false;
    bool m_bDrawDebug = false;
    Lifetime m_Lifetime;
};

class SteamParticleSystem {
public:
    static constexpr float kStep = 0.03f;

    // The frame timer follows parent (the global frame timer when null).
    explicit SteamParticleSystem(CTimer* parent = nullptr);
    ~SteamParticleSystem();
    SteamParticleSystem(const SteamParticleSystem&) = delete;
    SteamParticleSystem& operator=(const SteamParticleSystem&) = delete;

    void BindSettings(const std::string& prefix, TuningControl& tuning);
    // Adds dt to the shared accumulator and runs the whole steps it holds.
    void Update(float dt);
    // One frame: the steps of the frame's elapsed time, then the draw.
    void UpdateAndRender();

    SteamParticleEmitter* GetEmitter() { return &m_Emitter; }
    SteamParticleSettings* GetSettings() { return &m_Settings; }
    CSteamParticleRenderer* GetRenderer() { return &m_Renderer; }
    CSteamParticleCollection* GetCollection() { return m_pCollection; }
    int GetParticleCount() const;

    // The process-wide step accumulator, shared by every steam system.
    static float GetStepAccumulator();
    static void SetStepAccumulator(float seconds);

private:
    CSteamParticleRenderer m_Renderer;
    SteamParticleEmitter m_Emitter;
    SteamParticleSettings m_Settings;
    CSteamParticleCollection* m_pCollection = nullptr;  // owned
    CLocalTimer m_Timer;
};
