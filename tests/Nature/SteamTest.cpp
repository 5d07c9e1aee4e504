// Steam particles on the null backend: fixed steps from the shared
// accumulator, births per step, slot reuse, the vertex records, the renderer's
// buffers and draw, device loss, and the device left as found.
#include "Nature/SteamParticleList.h"
#include "Nature/SteamParticleRenderer.h"
#include "Nature/SteamParticles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Scene/SceneFixture.h"
#include "Utils/TuningControl/TuningControl.h"
#include "support/StateLedger.h"

namespace {

// The shipped steam values that the tests lean on.
void ShippedValues(TuningControl& tuning)
{
    // Several ranges have equal or zero ends, which takes chance out of those values; the other
    // ranges still draw random numbers.
    const std::pair<const char*, float> values[] = {
        {"Steam.ParticleLifeTimeFrom", 0},          {"Steam.ParticleLifeTimeTo", 2},
        {"Steam.ParticleStartTransparenceTime", 0}, {"Steam.ParticleEndTransparenceTime", 0},
        {"Steam.ParticleMaxTransparence", 0.009f},  {"Steam.AirDragCoefficient", 0},
        {"Steam.ParticleAppearTimeFrom", 0.001f},   {"Steam.ParticleAppearTimeTo", 0.0015f},
        {"Steam.ParticleStartSizeFrom", 0.1f},      {"Steam.ParticleStartSizeTo", 0.3f},
        {"Steam.ParticleSizeSpeedFrom", 10},        {"Steam.ParticleSizeSpeedTo", 10},
        {"Steam.ParticleStartAngleFrom", 0},        {"Steam.ParticleStartAngleTo", 14.283186f},
        {"Steam.ParticleAngleSpeedFrom", -0.5f},    {"Steam.ParticleAngleSpeedTo", 0.5f},
        {"Steam.ParticleMoveSpeedFrom", 5},         {"Steam.ParticleMoveSpeedTo", 10},
        {"Steam.Gravity", 0},                       {"Steam.Renderer.NumWidthParticles", 1},
        {"Steam.Renderer.NumHeightParticles", 1},   {"Steam.Renderer.NumParticlesOnTexture", 1},
        {"Steam.Height1", 40},                      {"Steam.Height2", 50},
        {"Steam.Noise.Scale", 0.03f},               {"Steam.Noise.Amplitude", 1},
        {"Steam.Emitter.AreaRadius", 5},            {"Steam.Emitter.DispersionRadius", 0.003f},
    };
    // Written without a notification, since nothing is bound to the tuning yet. Make binds the
    // system after this has run.
    for (const auto& [name, value] : values)
        *tuning.GetValuePtr(name, value) = value;
}

// A frame clock that never moves: frames run no steps unless a test adds time.
class StillClock : public CTimer {
public:
    // With no time passing, a frame that reads the clock adds nothing to the accumulator, so the
    // records stay as the test left them.
    double GetTime() override { return 0; }
};

// For changes after binding. Writing through the pointer alone would leave a bound system with its
// old setting; the notification carries the new value over.
void Set(TuningControl& tuning, const std::string& name, float value)
{
    *tuning.GetValuePtr(name) = value;
    tuning.Notify(name);
}

// Holds the tunings and systems that a test makes, so that several can live side by side, and a
// vertex buffer of its own for reading back what a collection writes.
class Steam : public scene_fixture::SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The random generator, the step accumulator and the atlas table are shared by the whole
        // program. All three are reset so that a test does not depend on those run before it.
        srand(3);
        SteamParticleSystem::SetStepAccumulator(0);
        CSteamParticleSimpleList::ResetAtlasTable();
    }
    void ReleaseTestObjects() override
    {
        // Systems go first, while the tunings they were bound to still exist. The buffer is
        // released before the base class does its own clean-up.
        systems.clear();
        if (buffer)
            buffer->Release();
        buffer = nullptr;
        SceneTest::ReleaseTestObjects();
    }
    // A system bound to the shipped values (changed by `edit` before binding).
    SteamParticleSystem& Make(void (*edit)(TuningControl&) = nullptr)
    {
        // Each tuning is held by pointer, so its address stays the same when the vector grows with
        // further systems.
        tunings.push_back(std::make_unique<TuningControl>());
        TuningControl& tuning = *tunings.back();
        ShippedValues(tuning);
        if (edit)
            edit(tuning);
        systems.push_back(std::make_unique<SteamParticleSystem>(&clock));
        // Binding comes last, so that the system takes up the values as changed by the edit.
        systems.back()->BindSettings("Steam", tuning);
        return *systems.back();
    }
    const std::vector<SteamParticle>& Particles(SteamParticleSystem& s)
    {
        // The cast is unchecked and relies on the system using the simple list as its collection.
        return static_cast<CSteamParticleSimpleList*>(s.GetCollection())->GetParticles();
    }
    // The vertices `Fill` writes for the system's records.
    std::vector<SteamParticleVertex> Vertices(SteamParticleSystem& s)
    {
        // Created at the first call and then used for every system in the test. It has the
        // renderer's full size, so the collection has the room it expects.
        if (!buffer) {
            // The vertex format 0x252 stands for position, normal, diffuse colour and two pairs of
            // texture coordinates: 12 + 12 + 4 + 16 = 44 bytes. System memory lets the test read
            // the buffer back.
            EXPECT_EQ(device->CreateVertexBuffer(CSteamParticleRenderer::kVertexBufferBytes, 0, 0x252,
                                                 D3DPOOL_SYSTEMMEM, &buffer, nullptr),
                      D3D_OK);
        }
        s.GetCollection()->Fill(buffer);
        // Four vertices per record, dead ones included, so record i always starts at vertex 4 x i.
        std::vector<SteamParticleVertex> out(size_t(s.GetParticleCount()) * 4);
        void* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
        // Skipped when the lock gave no memory or there are no records; the result then stays
        // zeroed or empty.
        if (data && !out.empty())
            std::memcpy(out.data(), data, out.size() * sizeof(SteamParticleVertex));
        buffer->Unlock();
        return out;
    }

    StillClock clock;
    std::vector<std::unique_ptr<TuningControl>> tunings;
    std::vector<std::unique_ptr<SteamParticleSystem>> systems;
    IDirect3DVertexBuffer9* buffer = nullptr;
};

// Steps run so far, read from the oldest particle's age: with a long life
// and one long appear interval, the first step gives two births and every
// later step ages them by one step.
void SlowBirths(TuningControl& tuning)
{
    *tuning.GetValuePtr("Steam.ParticleLifeTimeFrom") = 1e6f;
    *tuning.GetValuePtr("Steam.ParticleLifeTimeTo") = 1e6f;
    *tuning.GetValuePtr("Steam.ParticleAppearTimeFrom") = 1e6f;
    *tuning.GetValuePtr("Steam.ParticleAppearTimeTo") = 1e6f;
}

int StepsRun(const std::vector<SteamParticle>& particles)
{
    // A birth has age 0 after the step that made it, hence the extra 1: age 0 means one step, 0.03
    // means two. Rounding takes up the error summed over many steps. It holds only while the first
    // record stays alive and is not reused.
    return particles.empty() ? 0 : int(std::lround(particles[0].age / SteamParticleSystem::kStep)) + 1;
}

TEST_F(Steam, FixedStepsComeFromTheSharedAccumulator)
{
    // With the slow births, the age of the first record can serve as a step counter.
    SteamParticleSystem& s = Make(SlowBirths);
    struct Case {
        float dt;
        int stepsSoFar;
        float left;
    };
    // A step is 0.03 s. Adding 0.07 runs two steps and leaves 0.01; 0.02 more makes a full step
    // and leaves nothing; 0.029 falls just short and waits.
    const Case cases[] = {{0.07f, 2, 0.01f}, {0.02f, 3, 0.0f}, {0.0f, 3, 0.0f}, {0.029f, 3, 0.029f}};
    for (const Case& c : cases) {
        s.Update(c.dt);
        EXPECT_EQ(StepsRun(Particles(s)), c.stepsSoFar) << "after " << c.dt << " s";
        // Rounding can leave 0.02999 where 0 is expected. Shifting by 0.0001 takes that past a
        // whole step, so the remainder becomes 0.00009, and shifting back gives -0.00001, which is
        // within the tolerance.
        const float left = SteamParticleSystem::GetStepAccumulator();
        // fmod may leave a whole step less a rounding error
        EXPECT_NEAR(std::fmod(left + 1e-4f, SteamParticleSystem::kStep) - 1e-4f, c.left, 1e-4f) << c.dt;
    }
    EXPECT_EQ(Particles(s).size(), 2u) << "one extra birth on the first step, then none";
}

TEST_F(Steam, WarmUpOfFiftySecondsRunsItsWholeSteps)
{
    SteamParticleSystem& s = Make(SlowBirths);
    // Each call runs many steps at once. 50 / 0.03 is 1666.67, so 1666 steps use 49.98 s and 0.02
    // s stays behind. The tolerance is wide because rounding errors add up over the calls.
    for (int i = 0; i < 50; ++i)
        s.Update(1.0f);
    EXPECT_EQ(StepsRun(Particles(s)), 1666);
    EXPECT_NEAR(SteamParticleSystem::GetStepAccumulator(), 0.02f, 0.005f);
}

TEST_F(Steam, TheAccumulatorIsSharedByEverySystem)
{
    SteamParticleSystem& a = Make(SlowBirths);
    SteamParticleSystem& b = Make(SlowBirths);
    // 0.02 s is less than a step, so this system stays empty and its time waits in the
    // accumulator. The next system brings the sum to 0.04 and runs the step, though it was given
    // just 0.02 itself.
    a.Update(0.02f);
    b.Update(0.02f);  // takes the step a left behind
    EXPECT_EQ(StepsRun(Particles(a)), 0);
    EXPECT_EQ(StepsRun(Particles(b)), 1);
}

TEST_F(Steam, ShippedAppearTimesGiveTwentyToThirtyBirthsAStep)
{
    // Intervals lie between 0.001 and 0.0015 s, so a 0.03 s step holds at least 0.03 / 0.0015 = 20
    // births and at most 0.03 / 0.001 = 30.
    SteamParticleSystem& s = Make();
    SteamParticleEmitter& e = *s.GetEmitter();
    EXPECT_GE(e.EmitCount(0.03f), 21) << "the first step has one more";
    for (int i = 0; i < 20; ++i) {
        const int n = e.EmitCount(0.03f);
        EXPECT_GE(n, 20);
        EXPECT_LE(n, 30);
    }
    // A stopped emitter gives no births for the time that passes. Starting it clears the time it
    // has gathered, so the pause is not made up for in a burst.
    e.Stop();
    EXPECT_EQ(e.EmitCount(0.03f), 0);
    e.Start();
    EXPECT_EQ(e.GetAccumulatedTime(), 0.0f);
    EXPECT_GT(e.EmitCount(0.03f), 0);
}

TEST_F(Steam, AZeroAppearTimeNeitherHangsNorFloods)
{
    SteamParticleSystem& s = Make([](TuningControl& t) {
        *t.GetValuePtr("Steam.ParticleAppearTimeFrom") = 0;
        *t.GetValuePtr("Steam.ParticleAppearTimeTo") = 0;
    });
    SteamParticleEmitter& e = *s.GetEmitter();
    // The first call carries one extra birth, so its result is dropped and the next one is
    // measured.
    e.EmitCount(0.03f);
    // Intervals count as 0.1 ms: about 300 births in a 0.03 s step.
    EXPECT_NEAR(e.EmitCount(0.03f), 300, 2);
    // At 0.1 ms each, 1000 s would ask for ten million births. The cap bounds the work of a single
    // step.
    EXPECT_EQ(e.EmitCount(1000.0f), SteamParticleEmitter::kMaxBirthsPerStep);
}

TEST_F(Steam, DeadRecordsAreReusedBeforeTheListGrows)
{
    // A life of half a step means that no record outlives its first ageing. An interval of 0.007 s
    // gives about four births a step, few enough to follow one by one.
    SteamParticleSystem& s = Make([](TuningControl& t) {
        *t.GetValuePtr("Steam.ParticleLifeTimeFrom") = 0.015f;  // dies at its first update
        *t.GetValuePtr("Steam.ParticleLifeTimeTo") = 0.015f;
        *t.GetValuePtr("Steam.ParticleAppearTimeFrom") = 0.007f;
        *t.GetValuePtr("Steam.ParticleAppearTimeTo") = 0.007f;
    });
    CSteamParticleCollection& list = *s.GetCollection();
    // Updating the collection directly runs exactly one step and leaves the shared accumulator out
    // of it.
    list.Update(0.03f);
    const size_t first = Particles(s).size();
    list.Update(0.03f);  // the first births age and die; new ones are appended
    // Records that die in an update are not free for the births of that same update, so the list
    // still grows here. Both sizes are needed to work out how many births a step gives.
    const size_t both = Particles(s).size();
    ASSERT_GT(both, first);
    const size_t births = both - first;
    // The next step's births must all fit into the dead records at the front, or the list would
    // grow for a good reason.
    ASSERT_LE(births, first);
    for (size_t i = 0; i < first; ++i)
        EXPECT_TRUE(Particles(s)[i].dead) << i;
    list.Update(0.03f);
    EXPECT_EQ(Particles(s).size(), both) << "births went into dead records";
    for (size_t i = 0; i < Particles(s).size(); ++i) {
        // Reuse starts from the front of the list, so the newest births sit in the first records.
        // The rest are dead, including those appended by the second update, which have now aged
        // once.
        const bool reborn = i < births;
        EXPECT_EQ(Particles(s)[i].dead, !reborn) << i;
        if (reborn) {
            EXPECT_EQ(Particles(s)[i].age, 0.0f) << i;
        }
    }
}

TEST_F(Steam, OneParticleMovesFadesAndGrowsInOneStep)
{
    SteamParticleSettings settings;
    // The step of 0.05 s is half the fade-in time, so alpha is half of the 0.5 maximum.
    settings.fadeInTime = 0.1f;
    settings.maxTransparence = 0.5f;
    settings.gravity = -10;
    settings.airDragCoefficient = 2;
    settings.lifeTimeFrom = settings.lifeTimeTo = 1;
    SteamParticleSpawnInfo info;
    info.velocity = D3DXVECTOR3(1, 0, 2);
    info.startSize = 1;
    info.sizeSpeed = 3;
    info.angleSpeed = 4;
    SteamParticle p;
    p.Init(info, &settings);
    EXPECT_NEAR(D3DXVec3Length(&p.normal), 1.0f, 1e-5f);
    p.Update(0.05f);
    EXPECT_NEAR(p.alpha, 0.25f, 1e-6f);                 // half faded in
    // Gravity comes first: 2 - 10 x 0.05 = 1.5. Drag then takes 2 x 0.05 = 0.1 of the result,
    // which leaves 1.35. In the other order the answer would be 1.3.
    EXPECT_NEAR(p.velocity.z, (2 - 0.5f) * 0.9f, 1e-6f);  // gravity, then drag
    EXPECT_NEAR(p.velocity.x, 0.9f, 1e-6f);
    // The position moves by the new velocity, not the old: 1.35 x 0.05 = 0.0675, where the old one
    // would give 0.1.
    EXPECT_NEAR(p.position.z, p.velocity.z * 0.05f, 1e-6f);
    EXPECT_NEAR(p.size, 1.15f, 1e-6f);
    EXPECT_NEAR(p.angle, 0.2f, 1e-6f);
    EXPECT_EQ(p.renderPosition, p.position);
    EXPECT_FALSE(p.dead);
    // Zero life and fade times are possible settings that would be divisors if used as they are.
    // The particle must simply die, and its alpha must stay a number.
    SteamParticle zero;
    settings.lifeTimeFrom = settings.lifeTimeTo = 0;
    settings.fadeInTime = settings.fadeOutTime = 0;
    zero.Init(info, &settings).Update(0.03f);
    EXPECT_TRUE(zero.dead);
    EXPECT_TRUE(std::isfinite(zero.alpha));
}

TEST_F(Steam, VerticesCarryTheRecordInFortyFourBytes)
{
    // Ten seconds of life keeps every record alive through both updates, so none of them is
    // written with size zero.
    SteamParticleSystem& s = Make([](TuningControl& t) {
        *t.GetValuePtr("Steam.ParticleLifeTimeFrom") = 10;
        *t.GetValuePtr("Steam.ParticleLifeTimeTo") = 10;
    });
    s.GetCollection()->Update(0.03f);
    s.GetCollection()->Update(0.03f);  // the first births are alive at full opacity
    const std::vector<SteamParticleVertex> v = Vertices(s);
    const std::vector<SteamParticle>& particles = Particles(s);
    ASSERT_GT(particles.size(), 1u);
    ASSERT_GE(v.size(), 4 * particles.size());
    EXPECT_EQ(v[0].colour, 0x02FFFFFFu) << "0.009 x 255 gives the alpha byte 2";
    // The corners of cell 0 in a 2x2 atlas, where a cell spans half the texture each way. The
    // order goes round the quad, as the index pattern expects.
    const float cell0[4][2] = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}};
    // Every field of every corner of every record: the fields are packed in
    // runs that cross vertex boundaries.
    for (size_t i = 0; i < particles.size(); ++i) {
        const SteamParticle& p = particles[i];
        ASSERT_FALSE(p.dead);
        for (size_t k = 0; k < 4; ++k) {
            const SteamParticleVertex& x = v[4 * i + k];
            const float position[3] = {p.renderPosition.x, p.renderPosition.y, p.renderPosition.z};
            const float normal[3] = {p.normal.x, p.normal.y, p.normal.z};
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(x.position[c], position[c]) << "record " << i << " corner " << k;
                EXPECT_EQ(x.normal[c], normal[c]) << "record " << i << " corner " << k;
            }
            // The fraction is cut off, not rounded: 0.009 x 255 = 2.295 becomes 2. The remaining
            // three bytes are white for every record.
            const DWORD alpha = DWORD(int(p.alpha * 255.0f)) & 0xFF;
            EXPECT_EQ(x.colour, alpha << 24 | 0x00FFFFFFu) << "record " << i << " corner " << k;
            // The corners share one position and are set apart by an angle, a quarter turn from
            // one to the next. The comparison is exact, so this must be the same float arithmetic
            // as in the code under test.
            EXPECT_EQ(x.cornerAngle, p.angle + float(k) * 1.5707964f) << "record " << i << " corner " << k;
            EXPECT_EQ(x.size, p.size) << "record " << i << " corner " << k;
            EXPECT_EQ(x.u, cell0[k][0]) << "record " << i << " corner " << k;
            EXPECT_EQ(x.v, cell0[k][1]) << "record " << i << " corner " << k;
        }
    }
}

TEST_F(Steam, DeadParticlesAreWrittenWithSizeZero)
{
    // The huge interval leaves just the births of the first step. The second step ages them past a
    // life of zero, so every record is dead when the vertices are read.
    SteamParticleSystem& s = Make([](TuningControl& t) {
        *t.GetValuePtr("Steam.ParticleLifeTimeFrom") = 0;
        *t.GetValuePtr("Steam.ParticleLifeTimeTo") = 0;
        *t.GetValuePtr("Steam.ParticleAppearTimeFrom") = 1e6f;
        *t.GetValuePtr("Steam.ParticleAppearTimeTo") = 1e6f;
    });
    s.GetCollection()->Update(0.03f);
    s.GetCollection()->Update(0.03f);
    // One draw covers all records, dead ones too. Size zero is what keeps them from showing, as
    // the four corners then fall together.
    for (const SteamParticleVertex& v : Vertices(s))
        EXPECT_EQ(v.size, 0.0f);
}

TEST_F(Steam, AtlasCellsFollowTheRendererDimensions)
{
    struct Case {
        float width, height, count;
        std::vector<int> cells;  // cells that may appear
    };
    // Cell 2 x column + row; dimensions above 2 are held to the table's 2.
    const Case cases[] = {{1, 1, 1, {0}}, {2, 2, 4, {0, 1, 2, 3}}, {2, 1, 2, {0, 2}}, {7, 9, 40, {0, 1, 2, 3}},
                          {0.7f, 1, 1, {0}}};
    for (const Case& c : cases) {
        // Cells are drawn at random, and the test also requires that every allowed cell appears. A
        // fixed seed makes that outcome repeatable.
        srand(9);
        SteamParticleSystem& s = Make();
        TuningControl& t = *tunings.back();
        // These go through the notification because the system is already bound. They come before
        // the first update, so no particle has been given a cell under the old dimensions.
        Set(t, "Steam.Renderer.NumWidthParticles", c.width);
        Set(t, "Steam.Renderer.NumHeightParticles", c.height);
        Set(t, "Steam.Renderer.NumParticlesOnTexture", c.count);
        s.GetCollection()->Update(0.03f);
        s.GetCollection()->Update(0.03f);
        const std::vector<SteamParticleVertex> v = Vertices(s);
        const std::vector<float>& table = CSteamParticleSimpleList::GetAtlasTable();
        // Four cells of four corners with two floats each.
        ASSERT_EQ(table.size(), 32u);
        std::vector<int> seen(4, 0);
        for (size_t i = 0; i < Particles(s).size(); ++i) {
            const SteamParticle& p = Particles(s)[i];
            ASSERT_LT(p.atlasColumn, 2u);
            ASSERT_LT(p.atlasRow, 2u);
            const int cell = int(2 * p.atlasColumn + p.atlasRow);
            ++seen[size_t(cell)];
            if (p.dead)
                continue;
            // Corner 2 lies two pairs into its cell, hence the offsets 4 and 5. For cell 3 those
            // are entries 28 and 29.
            EXPECT_EQ(v[i * 4 + 2].u, table[size_t(cell * 8 + 4)]);
            EXPECT_EQ(v[i * 4 + 2].v, table[size_t(cell * 8 + 5)]);
        }
        for (int cell = 0; cell < 4; ++cell) {
            const bool allowed = std::find(c.cells.begin(), c.cells.end(), cell) != c.cells.end();
            EXPECT_EQ(seen[size_t(cell)] > 0, allowed) << "cell " << cell << " of " << c.width << "x" << c.height;
        }
    }
}

TEST_F(Steam, SeededRunsGiveTheSameVertexBytes)
{
    // Everything a run depends on is set afresh: the seed, the time left in the accumulator and
    // the system. Without resetting the accumulator, the second run could take a different number
    // of steps.
    auto run = [&](unsigned seed) {
        srand(seed);
        SteamParticleSystem::SetStepAccumulator(0);
        SteamParticleSystem& s = Make();
        for (int i = 0; i < 5; ++i)
            s.Update(1.0f);
        const std::vector<SteamParticleVertex> v = Vertices(s);
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(SteamParticleVertex));
    };
    const std::string first = run(21);
    // Makes sure that the equality below compares a real amount of data, more than 1000 vertices
    // of 44 bytes, and not two empty strings.
    EXPECT_GT(first.size(), 1000u * 44);
    EXPECT_EQ(run(21), first);
    // A different seed must change the bytes, which shows that the generator really feeds the
    // particles.
    EXPECT_NE(run(22), first);
}

TEST_F(Steam, ABirthLeansOutAlongItsAngleByTheDispersion)
{
    // With zero dispersion there is nothing to lean by, so the velocity is the fixed speed of 4
    // straight up, whatever angle is drawn.
    SteamParticleSystem& s = Make([](TuningControl& t) {
        *t.GetValuePtr("Steam.Emitter.DispersionRadius") = 0;
        *t.GetValuePtr("Steam.ParticleMoveSpeedFrom") = 4;
        *t.GetValuePtr("Steam.ParticleMoveSpeedTo") = 4;
    });
    SteamParticleSpawnInfo info;
    // The place in the disc is random, so one birth would prove little; fifty are checked against
    // the area radius of 5.
    for (int i = 0; i < 50; ++i) {
        s.GetEmitter()->Spawn(info);
        EXPECT_EQ(info.velocity, D3DXVECTOR3(0, 0, 4)) << "straight up";
        const float r = std::hypot(info.position.x, info.position.y);
        EXPECT_LE(r, 5.0f + 1e-4f) << "inside the disc";
        EXPECT_EQ(info.position.z, 0.0f);
    }
}

TEST_F(Steam, AppearTimeScaleActsWhenTheTimesArrive)
{
    SteamParticleSystem s(&clock);
    TuningControl tuning;
    ShippedValues(tuning);
    // The scale must be in place before binding, because it is multiplied in when a time arrives:
    // 0.001 x 4 = 0.004 and 0.0015 x 4 = 0.006.
    s.GetSettings()->appearTimeScale = 4;
    s.BindSettings("Steam", tuning);
    EXPECT_FLOAT_EQ(s.GetSettings()->appearTimeFrom, 0.004f);
    EXPECT_FLOAT_EQ(s.GetSettings()->appearTimeTo, 0.006f);
    s.GetSettings()->appearTimeScale = 1;
    EXPECT_FLOAT_EQ(s.GetSettings()->appearTimeFrom, 0.004f) << "no effect until a time changes";
    // A change to either time works out both anew. Only the first is set here, yet the second
    // drops from 0.006 to 0.0015, because the scale is now 1.
    Set(tuning, "Steam.ParticleAppearTimeFrom", 0.002f);
    EXPECT_FLOAT_EQ(s.GetSettings()->appearTimeFrom, 0.002f);
    EXPECT_FLOAT_EQ(s.GetSettings()->appearTimeTo, 0.0015f);
}

// Opens a scene on the device around each test, since the renderer issues draws without beginning
// or ending one itself.
class SteamRenderer : public Steam {
protected:
    // The steam draws inside its owner's frame.
    void SetUp() override
    {
        Steam::SetUp();
        device->BeginScene();
    }
    void ReleaseTestObjects() override
    {
        // The scene is closed before the systems and the device objects are released.
        device->EndScene();
        Steam::ReleaseTestObjects();
    }
    // The draw calls of one frame.
    std::vector<std::string> DrawsOfFrame(SteamParticleSystem& s)
    {
        // Calls the renderer alone, without an update, so the number of records is the same before
        // and after.
        StartLog();
        s.GetRenderer()->Render();
        return Only(TakeLog(), "DrawIndexedPrimitive(");
    }
};

TEST_F(SteamRenderer, TheIndexPatternMakesTwoTrianglesPerQuad)
{
    SteamParticleSystem& s = Make();
    // The buffers are made by the first render, so this has to run before the index buffer is
    // fetched. An empty collection is enough.
    s.GetRenderer()->Render();
    const auto& indices = s.GetRenderer()->GetIndexBuffer();
    ASSERT_TRUE(indices);
    // Indices are 32 bits wide: 30000 quads use 120000 vertices, more than 16 bits can number.
    const auto* data = reinterpret_cast<const uint32_t*>(indices->Lock(false));
    // Each quad is split along the diagonal from corner 1 to corner 3, and the next quad repeats
    // the pattern with 4 added.
    const uint32_t expected[] = {0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(data[i], expected[i]) << i;
    // The end of the buffer is checked too. The last quad begins at index 179994, and its sixth
    // entry is its corner 2, vertex 119998.
    const size_t last = 6 * 29999;
    EXPECT_EQ(data[last + 5], 4u * 29999 + 2);
}

TEST_F(SteamRenderer, OneDrawCoversEveryRecord)
{
    SteamParticleSystem& s = Make();
    // An empty collection asks for zero triangles (which the device refuses, harmlessly).
    const std::vector<std::string> empty = DrawsOfFrame(s);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].rfind("DrawIndexedPrimitive(4, 0, 0, 0, 0, 0)", 0), 0u) << empty[0];
    s.GetCollection()->Update(0.03f);
    const int n = s.GetParticleCount();
    ASSERT_GT(n, 0);
    // Four vertices and two triangles per record, in a single triangle list. The count is taken
    // from the records, whether alive or dead.
    EXPECT_EQ(DrawsOfFrame(s), std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, " + std::to_string(4 * n) +
                                                        ", 0, " + std::to_string(2 * n) + ")"});
    EXPECT_TRUE(s.GetRenderer()->IsEffectBound()) << "the shipped effect is found";
}

TEST_F(SteamRenderer, ALostDeviceRebuildsTheVertexBuffer)
{
    SteamParticleSystem& s = Make();
    s.GetCollection()->Update(0.03f);
    s.GetRenderer()->Render();
    ASSERT_NE(s.GetRenderer()->GetVertexBuffer(), nullptr);
    // The vertex buffer lives in the default pool, which a device reset does not allow to stay.
    // The renderer lets go of it here and makes a new one when it next draws.
    rsm->NotifyLostDevice();
    EXPECT_EQ(s.GetRenderer()->GetVertexBuffer(), nullptr);
    StartLog();
    s.GetRenderer()->Render();
    const std::vector<std::string> log = TakeLog();
    // The size is 30000 quads x 4 vertices x 44 bytes = 5280000. Usage 520 is dynamic plus
    // write-only, 594 is the format 0x252 in decimal, and pool 0 is the default pool.
    EXPECT_EQ(Only(log, "CreateVertexBuffer(5280000, 520, 594, 0").size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Only(log, "DrawIndexedPrimitive(").size(), 1u);
    EXPECT_FALSE(s.GetRenderer()->HaveBuffersFailed());
}

TEST_F(SteamRenderer, TheFrameLeavesTheDeviceAsItFoundIt)
{
    SteamParticleSystem& s = Make();
    s.GetCollection()->Update(0.03f);
    s.GetRenderer()->Render();  // buffers and effect made before the ledger looks
    // Known starting values, set after the first render so that whatever that render did cannot
    // hide a state which the measured frame fails to put back.
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The still clock adds no time, so this frame runs no step and draws the particles made above.
    const std::vector<std::string> changed = state_ledger::ChangedBy(device, [&] { s.UpdateAndRender(); });
    EXPECT_TRUE(changed.empty()) << ::testing::PrintToString(changed);
}

}  // namespace
