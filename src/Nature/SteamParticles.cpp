// The steam system, its emitter and its settings.
#include "Nature/SteamParticles.h"

#include <cmath>
#include <cstdlib>

#include "Engine/Object.h"
#include "Graphics/DebugInfo.h"
#include "Nature/SteamParticleList.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// One accumulator for every steam system and for the warm-up.
float g_fStepAccumulator = 0.0f;

// Where RAND_MAX is 32767, as in the Microsoft runtime, the result runs from 0 to 1 with both ends
// included.
float Uniform()
{
    return static_cast<float>(rand()) / 32767.0f;
}

// Unit length, or left as it is when it has none.
D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    const float length = D3DXVec3Length(&v);
    return length > 0 ? v / length : v;
}

}  // namespace

// ---- Settings ----------------------------------------------------------------

void SteamParticleSettings::Bind(const std::string& prefix, TuningControl& tuning)
{
    struct Key {
        const char* name;
        float created;
    };
    static const Key keys[] = {
        {".ParticleLifeTimeFrom", 10},         {".ParticleLifeTimeTo", 15},
        {".ParticleStartTransparenceTime", 3}, {".ParticleEndTransparenceTime", 3},
        {".ParticleMaxTransparence", 1},       {".AirDragCoefficient", 0},
        {".ParticleAppearTimeFrom", 0.01f},    {".ParticleAppearTimeTo", 0.05f},
        {".ParticleStartSizeFrom", 10},        {".ParticleStartSizeTo", 50},
        {".ParticleSizeSpeedFrom", 0},         {".ParticleSizeSpeedTo", 0},
        {".ParticleStartAngleFrom", 0},        {".ParticleStartAngleTo", 6.2831855f},
        {".ParticleAngleSpeedFrom", 1},        {".ParticleAngleSpeedTo", 2},
        {".ParticleMoveSpeedFrom", 100},       {".ParticleMoveSpeedTo", 200},
        {".ParticleNoiseMoveStrength_x", 50},  {".ParticleNoiseMoveStrength_y", 0},
        {".ParticleNoiseMoveStrength_z", 50},  {".ParticleNoiseMoveFrequency", 0.3f},
        {".ParticleNoiseMoveScale", 0},        {".WindowWidth", 5000},
        {".Gravity", -9.8f},
    };
    // Each key is requested with its starting value before the links below refer to it.
    for (const Key& key : keys)
        tuning.GetValuePtr(prefix + key.name, key.created);

    // The inner callback outlives this call, so it copies the two target pointers instead of
    // referring to locals. They point into this settings object, which must therefore stay at its
    // address; the callback is tied to lifetime.
    auto pair = [&](const char* from, const char* to, float* a, float* b) {
        tuning.AddParameterLink(prefix + from, prefix + to, WhileAlive(lifetime, [a, b](float x, float y) {
                                    *a = x;
                                    *b = y;
                                }));
    };
    auto single = [&](const char* name, float* target) {
        tuning.AddParameterLink(prefix + name, WhileAlive(lifetime, [target](float x) { *target = x; }));
    };
    pair(".ParticleLifeTimeFrom", ".ParticleLifeTimeTo", &lifeTimeFrom, &lifeTimeTo);
    pair(".ParticleStartTransparenceTime", ".ParticleEndTransparenceTime", &fadeInTime, &fadeOutTime);
    single(".ParticleMaxTransparence", &maxTransparence);
    single(".AirDragCoefficient", &airDragCoefficient);
    tuning.AddParameterLink(prefix + ".ParticleAppearTimeFrom", prefix + ".ParticleAppearTimeTo",
                            WhileAlive(lifetime, [this](float from, float to) {
                                // The scale is applied when the callback runs, so a later change
                                // of appearTimeScale shows only after the next callback. With a
                                // scale of 2, the range 0.01 to 0.05 becomes 0.02 to 0.1 seconds.
                                appearTimeFrom = from * appearTimeScale;
                                appearTimeTo = to * appearTimeScale;
                            }));
    pair(".ParticleStartSizeFrom", ".ParticleStartSizeTo", &startSizeFrom, &startSizeTo);
    pair(".ParticleSizeSpeedFrom", ".ParticleSizeSpeedTo", &sizeSpeedFrom, &sizeSpeedTo);
    pair(".ParticleStartAngleFrom", ".ParticleStartAngleTo", &startAngleFrom, &startAngleTo);
    pair(".ParticleAngleSpeedFrom", ".ParticleAngleSpeedTo", &angleSpeedFrom, &angleSpeedTo);
    pair(".ParticleMoveSpeedFrom", ".ParticleMoveSpeedTo", &moveSpeedFrom, &moveSpeedTo);
    tuning.AddParameterLink(prefix + ".ParticleNoiseMoveStrength_x", prefix + ".ParticleNoiseMoveStrength_y",
                            prefix + ".ParticleNoiseMoveStrength_z", WhileAlive(lifetime, [this](float x, float y, float z) {
                                noiseMoveStrength[0] = x;
                                noiseMoveStrength[1] = y;
                                noiseMoveStrength[2] = z;
                            }));
    single(".ParticleNoiseMoveFrequency", &noiseMoveFrequency);
    single(".ParticleNoiseMoveScale", &noiseMoveScale);
    single(".WindowWidth", &windowWidth);
    single(".Gravity", &gravity);
}

// ---- Emitter -------------------------------------------------------------------

void SteamParticleEmitter::Start()
{
    // The interval already drawn is kept, so the first birth after a start waits for it from zero.
    m_bStopped = false;
    m_fAccumulatedTime = 0;
}

// Returns the births due in this step; the list calls it once per update and hands them to dead
// records first. Intervals are added up until they reach the elapsed time, and the one that passes
// it still counts: with nothing accumulated, dt 0.1 and intervals of 0.03, the sums 0.03, 0.06,
// 0.09 and 0.12 give four births.
int SteamParticleEmitter::EmitCount(float dt)
{
    if (m_bStopped)
        return 0;
    const float c = m_fAccumulatedTime + dt;
    // Until the interval is exceeded, the time carries over from step to step; a sum that merely
    // equals it still waits.
    if (!(c > m_fNextInterval)) {
        m_fAccumulatedTime = c;
        return 0;
    }
    int count = 0;
    // A drawn interval has a floor, so that a zero appear time cannot stall
    // the loop; the count has a ceiling, the most the buffers can show.
    while (c > m_fAccumulatedTime && count < kMaxBirthsPerStep) {
        m_fAccumulatedTime += m_fNextInterval;
        ++count;
        // Drawn anew for each birth, which keeps the spacing irregular. The last draw is left for
        // the next call.
        const float next = m_pSettings ? RandomRange(m_pSettings->appearTimeFrom, m_pSettings->appearTimeTo) : 0.0f;
        m_fNextInterval = next < kMinAppearInterval ? kMinAppearInterval : next;
    }
    m_fAccumulatedTime = 0;  // the rest of the step is dropped
    return count;
}

// Read at each birth, so a moving object moves the source but not the particles already born.
// Without an object the source is the world origin.
D3DXVECTOR3 SteamParticleEmitter::EmissionCentre() const
{
    if (!m_pPositionObject)
        return D3DXVECTOR3(0, 0, 0);
    return *m_pPositionObject->GetWorldPosition();
}

SteamParticleSpawnInfo SteamParticleEmitter::Spawn(SteamParticleSpawnInfo& info)
{
    // Stands in when no settings are attached, so that the ranges below come from the struct's
    // defaults.
    const SteamParticleSettings empty;
    const SteamParticleSettings& s = m_pSettings ? *m_pSettings : empty;
    // The same angle serves the position and the direction, so with positive radii a particle
    // drifts outwards from the side of the disc where it is born.
    const float theta = Uniform() * kTwoPi;
    const D3DXVECTOR3 centre = EmissionCentre();
    const float u = Uniform();
    // The root spreads births evenly over the disc's area: u = 0.25 gives half the radius, and the
    // inner half-radius disc holds a quarter of the area. Zero bypasses FastSqrt.
    const float r = (u > 0 ? FastSqrt(u) : 0.0f) * m_fAreaRadius;
    info.position = centre + D3DXVECTOR3(r * std::cos(theta), r * std::sin(theta), 0);
    info.startSize = RandomRange(s.startSizeFrom, s.startSizeTo);
    info.sizeSpeed = RandomRange(s.sizeSpeedFrom, s.sizeSpeedTo);
    // Separate statements fix the order of the two draws, which would be unspecified among the
    // constructor's arguments.
    const float u1 = Uniform();
    const float u2 = Uniform();
    // Only z of m_Direction is used; the sideways parts come from the dispersion radius.
    // Normalising keeps the spread from changing the speed: theta 0, u1 = 1, radius 1 and z = 1
    // give a 45 degree slant at the drawn speed.
    const D3DXVECTOR3 direction = Normalised(D3DXVECTOR3(u1 * m_fDispersionRadius * std::cos(theta),
                                                         u2 * m_fDispersionRadius * std::sin(theta), m_Direction.z));
    const float speed = RandomRange(s.moveSpeedFrom, s.moveSpeedTo);
    info.velocity = direction * speed;
    info.startAngle = RandomRange(s.startAngleFrom, s.startAngleTo);
    info.angleSpeed = RandomRange(s.angleSpeedFrom, s.angleSpeedTo);
    info.one = 1;
    return info;
}

void SteamParticleEmitter::DrawDebug()
{
    if (!m_bDrawDebug)
        return;
    const D3DXVECTOR3 centre = EmissionCentre();
    const D3DXVECTOR4 white(1, 1, 1, 1);
    CDebugInfo* debug = CDebugInfo::Instance();
    debug->DrawCircle(m_fAreaRadius, centre, D3DXVECTOR3(0, 0, 1), white, true);
    // Radius and height share the factor 5, so the slope shows the dispersion for a direction with
    // z = 1.
    debug->DrawCone(5 * m_fDispersionRadius, centre - D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, 1), 5, white);
}

void SteamParticleEmitter::BindSettings(const std::string& prefix, TuningControl& tuning)
{
    // Here the prefix must end with a dot, unlike in the settings and the renderer, whose key
    // names bring their own.
    tuning.GetValuePtr(prefix + "AreaRadius", 1000);
    tuning.AddParameterLink(prefix + "AreaRadius", WhileAlive(m_Lifetime, [this](float v) { m_fAreaRadius = v; }));
    tuning.AddParameterLink(prefix + "DispersionRadius",
                            WhileAlive(m_Lifetime, [this](float v) { m_fDispersionRadius = v; }));
    tuning.AddParameterLink(prefix + "DrawDebug", WhileAlive(m_Lifetime, [this](float v) { m_bDrawDebug = v > 0.5f; }));
}

// ---- System ----------------------------------------------------------------------

SteamParticleSystem::SteamParticleSystem(CTimer* parent)
    : m_Timer(1.0f, 0.0f, parent ? parent : GetGlobalTimer())
{
    // The parts are wired by plain pointers: the list asks the emitter for births, the renderer
    // draws the list, and the settings lead SteamParticle::Init to the renderer's atlas
    // dimensions. The emitter, settings and renderer are members, so these pointers hold only
    // while this object stays in place.
    auto* list = new CSteamParticleSimpleList();
    list->SetEmitter(&m_Emitter);
    list->SetSettings(&m_Settings);
    m_pCollection = list;
    m_Emitter.SetSettings(&m_Settings);
    m_Renderer.SetCollection(m_pCollection);
    m_Settings.renderer = &m_Renderer;
}

SteamParticleSystem::~SteamParticleSystem()
{
    // The renderer is a member and outlives this body, so it lets go of the list before the list
    // is deleted.
    m_Renderer.SetCollection(nullptr);
    delete m_pCollection;
    m_pCollection = nullptr;
}

void SteamParticleSystem::BindSettings(const std::string& prefix, TuningControl& tuning)
{
    m_Settings.Bind(prefix, tuning);
    m_Renderer.BindSettings(prefix, tuning);
    m_Emitter.BindSettings(prefix + ".Emitter.", tuning);
}

void SteamParticleSystem::Update(float dt)
{
    // Cuts frame time into fixed steps and keeps the remainder. For example, 0.4 of a step left
    // over plus a frame of 2.3 steps makes 2.7: two updates run and 0.7 stays. A short frame may
    // run none.
    const float a = g_fStepAccumulator + dt;
    const float r = std::fmod(a, kStep);
    const int n = static_cast<int>((a - r) / kStep);
    g_fStepAccumulator = r;
    for (int i = 0; i < n; ++i)
        m_pCollection->Update(kStep);
}

void SteamParticleSystem::UpdateAndRender()
{
    // Stepping comes first, because Render copies the records into the vertex buffer as they then
    // stand.
    Update(static_cast<float>(m_Timer.GetElapsedTime()));
    m_Renderer.Render();
    if (m_Emitter.GetDrawDebug())
        m_Emitter.DrawDebug();
}

int SteamParticleSystem::GetParticleCount() const
{
    return m_pCollection ? m_pCollection->Size() : 0;
}

float SteamParticleSystem::GetStepAccumulator()
{
    return g_fStepAccumulator;
}

void SteamParticleSystem::SetStepAccumulator(float seconds)
{
    // Replaces the remainder that the next Update adds its time to, whichever system makes that
    // call; zero drops the partial step.
    g_fStepAccumulator = seconds;
}
