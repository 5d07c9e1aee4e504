// Frame costs of the nature effects on the gl backend at 1024x768: the steam
// at its shipped tuning after the warm-up (simulation and draw), the
// projected shadows over a receiver, the shadow-volume update, the blur
// alone at the glow's shipped strength and the glow with it, a blur of the
// shadow target's shape that redraws only a few squares (what a pass and a
// draw cost beyond their pixels), and the fixed-step update of 20 bats.
// Run with LP_NUM_THREADS=2 to see the rasteriser on two threads.
#include <d3d9.h>
#include <d3d9_test.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/BlurRender.h"
#include "Graphics/RenderStateManager.h"
#include "Nature/Glow.h"
#include "Nature/ProjectionShadows.h"
#include "Nature/ShadowVolumes.h"
#include "Nature/SteamParticles.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "ScenePackWriter.h"
#include "Storage/Storage.h"
#include "Units/BoidArea.h"
#include "BenchWorld.h"
#include "Utils/Timer.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

using bench_world::kHeight;
using bench_world::kWidth;
using bench_world::World;

// A single terrain node, which BM_ProjectedShadows uses as the receiver and BM_GlowFrame as the
// occluder. Both find it by the name Ground.
ScenePack::Scene Ground()
{
    ScenePack::Scene pack;
    scenepack::AddMaterial(&pack, "Stone");
    ScenePack::GeomObject* ground = scenepack::AddNode(&pack, "Ground");
    scenepack::MeshShape terrain;
    terrain.shape = "terrain";
    terrain.size = 100;
    terrain.cells = 64;
    terrain.height = 2;
    terrain.material = "Stone";
    std::string error;
    scenepack::AddShapeMesh(ground, terrain, &error);
    return pack;
}

// CPU time of the whole process, summed over its threads, so it can run ahead of the wall clock:
// two threads busy for 5 ms add 10 ms.
double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Set(TuningControl& t, const std::string& name, float value)
{
    *t.GetValuePtr(name, value) = value;
    // Notified after the write, so that whoever listens for this name reads the new value.
    t.Notify(name);
}

void BM_SteamFrame(benchmark::State& state)
{
    World world;
    if (!world.device)
        return state.SkipWithError("no gl device");
    TuningControl tuning;
    // Names without their prefix; the loop below puts "Steam." in front, and BindSettings is given
    // the same prefix afterwards.
    const std::pair<const char*, float> values[] = {
        {"ParticleLifeTimeTo", 2},        {"ParticleMaxTransparence", 0.009f},
        {"ParticleAppearTimeFrom", 0.001f}, {"ParticleAppearTimeTo", 0.0015f},
        {"ParticleStartSizeFrom", 0.1f},  {"ParticleStartSizeTo", 0.3f},
        {"ParticleSizeSpeedFrom", 10},    {"ParticleSizeSpeedTo", 10},
        {"ParticleStartAngleTo", 14.283f}, {"ParticleAngleSpeedFrom", -0.5f},
        {"ParticleAngleSpeedTo", 0.5f},   {"ParticleMoveSpeedFrom", 5},
        {"ParticleMoveSpeedTo", 10},      {"Gravity", 0},
        {"ParticleLifeTimeFrom", 0},      {"ParticleStartTransparenceTime", 0},
        {"ParticleEndTransparenceTime", 0}, {"Height1", 40},
        {"Height2", 50},                  {"Noise.Scale", 0.03f},
        {"Noise.Amplitude", 1},           {"Emitter.AreaRadius", 5},
        {"Emitter.DispersionRadius", 0.003f},
    };
    for (const auto& [name, value] : values)
        *tuning.GetValuePtr(std::string("Steam.") + name, value) = value;
    srand(1);
    // The accumulator belongs to the class, not to one system, so a remainder from an earlier run
    // of this function would carry over. Resetting it along with the seed gives each run the same
    // start.
    SteamParticleSystem::SetStepAccumulator(0);
    SteamParticleSystem steam;
    steam.BindSettings("Steam", tuning);
    // Fifty updates of 1.0 are long against the longest particle lifetime of 2 set above, so the
    // timed frames begin with a settled population instead of one still growing.
    for (int i = 0; i < 50; ++i)
        steam.Update(1.0f);
    world.Look(D3DXVECTOR3(0, -45, 9), D3DXVECTOR3(0, 0, 9));
    steam.GetRenderer()->SetCamera(&world.eye);
    // Ordinary alpha blending, set through the cache once before the first frame and not repeated
    // in the loop.
    CRenderStateManager::Instance()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    CRenderStateManager::Instance()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (int i = 0; i < 2; ++i)
        world.Frame([&] { steam.GetRenderer()->Render(); });
    for (auto _ : state)
        world.Frame([&] {
            // The step is a constant 1/60 and not the time the frame really took, so a slow
            // machine simulates the same motion as a fast one.
            steam.Update(1.0f / 60);
            steam.GetRenderer()->Render();
        });
    // The population after the last frame, not an average over the run.
    state.counters["particles"] = steam.GetParticleCount();
}
BENCHMARK(BM_SteamFrame)->Unit(benchmark::kMillisecond);

void BM_ProjectedShadows(benchmark::State& state)
{
    World world(Ground());
    if (!world.device)
        return state.SkipWithError("no gl device");
    world.Look(D3DXVECTOR3(0, -80, 60), D3DXVECTOR3(0, 0, 0));
    Camera projector("Projector");
    // The small y offset keeps the line to the origin from being exactly vertical, where a look-at
    // with z as its up axis has no defined sideways direction.
    projector.SetPosition(D3DXVECTOR3(0, -0.01f, 300));
    const float origin[3] = {0, 0, 0};
    projector.SetTargetPoint(origin);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    projector.UpdateWorldMatrix(&identity);
    projector.SetAspect(1);
    // Read as radians, 0.098 seen from 300 away spans about 2 x 300 x tan(0.049) = 29 units, so
    // the picture falls on only part of the terrain.
    projector.SetFov(0.098f);
    projector.SetNearPlane(10);
    projector.SetFarPlane(1000);
    // The picture that gets projected. No caster is drawn into it here, so the benchmark times the
    // receiver's side alone.
    IDirect3DTexture9* picture = nullptr;
    world.device->CreateTexture(2048, 2048, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &picture,
                                nullptr);
    ProjectionShadows shadows(world.scene.get());
    shadows.AddCamera(&world.eye);
    shadows.AddProjectionCamera(&projector);
    shadows.ValidateDevice();
    shadows.AddShadowedObject("Ground");
    shadows.SetTexture(picture);
    for (int i = 0; i < 2; ++i)  // untimed: the first draws compile their programs
        world.Frame([&] { shadows.Render(&world.eye); });
    for (auto _ : state)
        world.Frame([&] {
            shadows.Update(&world.eye);
            shadows.Render(&world.eye);
        });
    picture->Release();
}
BENCHMARK(BM_ProjectedShadows)->Unit(benchmark::kMillisecond);

void BM_ShadowVolumeUpdate(benchmark::State& state)
{
    ScenePack::Scene pack;
    scenepack::AddMaterial(&pack, "Stone");
    // Shadow_Box01 to Shadow_Box08, 20 apart from x 0 to 140. The same names are built again below
    // to register the volumes.
    for (int i = 0; i < 8; ++i) {
        ScenePack::GeomObject* box = scenepack::AddNode(&pack, "Shadow_Box0" + std::to_string(i + 1));
        scenepack::AddKey(box->mutable_object(), 0, scenepack::Translation(float(i * 20), 0, 0));
        scenepack::MeshShape shape;
        shape.shape = "box";
        shape.size = 5;
        shape.material = "Stone";
        std::string error;
        scenepack::AddShapeMesh(box, shape, &error);
    }
    // Ten walkers 16 apart against boxes 20 apart, so they stand at differing offsets from the
    // boxes instead of all entering together.
    for (int i = 0; i < 10; ++i) {
        ScenePack::GeomObject* walker = scenepack::AddNode(&pack, "Walker" + std::to_string(i));
        scenepack::AddKey(walker->mutable_object(), 0, scenepack::Translation(float(i * 16), 1, 0));
        scenepack::AddQuadMesh(walker, "Stone", 1);
    }
    World world(pack);
    if (!world.device)
        return state.SkipWithError("no gl device");
    // The cast is unchecked and holds only while the global timer is a CGlobalDebugTimer. The set
    // speed ties the fades to the number of clock updates, not to how fast the machine runs the
    // loop.
    CGlobalDebugTimer* clock = static_cast<CGlobalDebugTimer*>(GetGlobalTimer());
    clock->SetSpeed(1.0f / 60);
    ShadowVolumes volumes(world.scene.get());
    for (int i = 0; i < 8; ++i)
        volumes.AddVolume("Shadow_Box0" + std::to_string(i + 1));
    volumes.SetMinFactor(0, 1);
    volumes.SetFadeTime(0, 0.3f);
    for (int i = 0; i < 10; ++i)
        volumes.AddShadowedObject("Walker" + std::to_string(i), "Walker" + std::to_string(i));
    // Integer division makes the offset a square wave: frames 0 to 19 add 0, frames 20 to 39 add
    // 10, then 0 again. Walker1 thus jumps between x 16 and 26.
    int frame = 0;
    for (auto _ : state) {
        // The walkers pace in and out of the boxes, so the fades keep running.
        for (int i = 0; i < 10; ++i)
            world.scene->GetGeomObject("Walker" + std::to_string(i))->GetLocalMatrix()._41 =
                float(i * 16 + (frame / 20) % 2 * 10);
        // The moves were written to local matrices, so the scene is updated before the volumes;
        // the other way round they would work with the previous frame's positions. Finding the
        // walkers and updating the scene are part of the measured time.
        world.scene->Update();
        clock->Update();
        volumes.Update();
        ++frame;
    }
}
BENCHMARK(BM_ShadowVolumeUpdate)->Unit(benchmark::kMicrosecond);

// A gl world and a square render-target texture for a blur to read; run
// gets both, the blur offsets seeded alike.
template <class Run>
void WithBlurSource(benchmark::State& state, UINT size, D3DFORMAT format, Run run)
{
    World world;
    if (!world.device)
        return state.SkipWithError("no gl device");
    IDirect3DTexture9* source = nullptr;
    world.device->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &source, nullptr);
    // Seeded before run is called, because the blur is constructed inside it.
    srand(1);
    run(world, source);
    // The blur is a local of the callable, so it is already destroyed when the texture it reads is
    // released, and the device outlives both.
    source->Release();
}

void BM_BlurAlone(benchmark::State& state)
{
    WithBlurSource(state, 1024, D3DFMT_A8R8G8B8, [&](World& world, IDirect3DTexture9* source) {
        CRandomBlur blur(world.device, source, 1024, 1024, true);
        // The same numbers as Glow.IterNum, Glow.StepNum and Glow.Disp in BM_GlowFrame, so this
        // time can be set against the whole glow's.
        blur.SetAdvancedParams(2, 8, 0.0009f);  // the glow's shipped advanced setting
        for (auto _ : state)
            world.Frame([&] { benchmark::DoNotOptimize(blur.Render()); });
    });
}
BENCHMARK(BM_BlurAlone)->Unit(benchmark::kMillisecond);

// The shadow blur's shape (2048 x 2048 without alpha, 5 passes of 4 copies,
// the shipped displacement) redrawing only a few squares of the given side
// each frame (none: the frame alone); all_cpu_ms counts the rasteriser's
// threads too.
void BM_CoveredBlur(benchmark::State& state)
{
    // The two arguments are the side of a square in pixels and the number of squares.
    const LONG side = LONG(state.range(0)), count = LONG(state.range(1));
    double process = 0;
    WithBlurSource(state, 2048, D3DFMT_X8R8G8B8, [&](World& world, IDirect3DTexture9* source) {
        CRandomBlur blur(world.device, source, 2048, 2048, false);
        blur.SetTotalBlur(7);
        std::vector<RECT> squares;
        // Squares run down a diagonal, 150 across and 100 down from one to the next. The tenth
        // starts at 1450, 1000, so with side 64 it ends well inside the 2048 target and none
        // overlap.
        for (LONG i = 0; i < count; ++i)
            squares.push_back({100 + i * 150, 100 + i * 100, 100 + i * 150 + side, 100 + i * 100 + side});
        for (int i = 0; i < 3; ++i) {  // targets made, the first whole passes drawn
            blur.SetSourceCoverage(squares);
            world.Frame([&] { blur.Render(); });
        }
        for (auto _ : state) {
            // The coverage is handed over anew before each Render. It comes before the first clock
            // reading, so its cost is in the frame time but not in all_cpu_ms.
            blur.SetSourceCoverage(squares);
            const double before = ProcessSeconds();
            world.Frame([&] { benchmark::DoNotOptimize(blur.Render()); });
            process += ProcessSeconds() - before;
        }
    });
    // Seconds summed over the frames, turned into milliseconds per frame. The lower bound of 1
    // avoids dividing by zero when the run was skipped and no iteration took place.
    state.counters["all_cpu_ms"] = process / double(std::max<benchmark::IterationCount>(state.iterations(), 1)) * 1000.0;
}
// Zero squares give the baseline. One square of side 16, 64 and 256 covers 256, 4,096 and 65,536
// pixels, which shows the cost per pixel; ten squares against one at the same side shows the cost
// per square.
BENCHMARK(BM_CoveredBlur)
    ->Args({0, 0})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({16, 10})
    ->Args({64, 10})
    ->Unit(benchmark::kMillisecond);

void BM_GlowFrame(benchmark::State& state)
{
    ScenePack::Scene pack = Ground();
    // Six lamps 8 apart from x -20 to 20, raised to height 5 above the terrain's origin.
    for (int i = 0; i < 6; ++i) {
        ScenePack::GeomObject* lamp = scenepack::AddNode(&pack, "Lamp" + std::to_string(i));
        scenepack::AddKey(lamp->mutable_object(), 0, scenepack::Translation(float(i * 8 - 20), 0, 5));
        scenepack::AddQuadMesh(lamp, "Stone", 1);
    }
    World world(pack);
    if (!world.device)
        return state.SkipWithError("no gl device");
    world.Look(D3DXVECTOR3(0, -60, 30), D3DXVECTOR3(0, 0, 0));
    TuningControl tuning;
    Glow glow;
    if (FAILED(glow.Init(world.device, 1024, 1024, 1024)))
        return state.SkipWithError("no glow target");
    // The values are all in place before BindSettings, so the glow is bound to the finished set.
    Set(tuning, "Glow.TotalBlur", 15);
    Set(tuning, "Glow.NumAdds", 2);
    Set(tuning, "Glow.UseAdvancedSettings", 1);
    Set(tuning, "Glow.Disp", 0.0009f);
    Set(tuning, "Glow.IterNum", 2);
    Set(tuning, "Glow.StepNum", 8);
    glow.BindSettings(tuning, "Glow");
    for (int i = 0; i < 6; ++i)
        glow.AddObject(world.scene->GetGeomObject("Lamp" + std::to_string(i)));
    // The terrain takes part as an occluder, not as a glowing object, so the measured frame
    // includes its share of the glow's work.
    glow.AddOccluder(world.scene->GetGeomObject("Ground"));
    for (auto _ : state)
        world.Frame([&] { glow.Render(); });
}
BENCHMARK(BM_GlowFrame)->Unit(benchmark::kMillisecond);

void BM_TwentyBats(benchmark::State& state)
{
    ScenePack::Scene pack;
    scenepack::AddMaterial(&pack, "Stone");
    ScenePack::GeomObject* bat = scenepack::AddNode(&pack, "Bird01");
    scenepack::AddQuadMesh(bat, "Stone", 1, 0x112, {0, 300, 600});
    World world(pack);
    if (!world.device)
        return state.SkipWithError("no gl device");
    TuningControl tuning;
    // Full key names this time, written before the area is constructed, since the area is given
    // the tuning there.
    const std::pair<const char*, float> values[] = {
        {"Boids.NumBoids_5", 20},
        {"Boids.AreaPosition.z", 300},
        {"Boids.AreaPosition.y", -100},
        {"Boids.AreaDimension.x", 1000},
        {"Boids.AreaDimension.y", 800},
        {"Boids.AreaDimension.z", 100},
        {"Boids.SetUsageSmoothedUpdate", 1},
        {"Boids.MaxUpdateDelta", 0.1f},
        {"Boids.MaxUpdates", 5},
        {"Boids.SetToAll.CenterOfMassFactor", 1},
        {"Boids.SetToAll.CollisionFactor", 4},
        {"Boids.SetToAll.CollisionCheckRadius", 50},
        {"Boids.SetToAll.AreaDimensionsFactor", 4},
        {"Boids.SetToAll.FlockDirectionFactor", 4},
        {"Boids.SetToAll.FlockDirectionCheckRadius", 1000},
        {"Boids.SetToAll.ObstacleCheckDistance", 100},
        {"Boids.SetToAll.ObstacleCorrectionFactor", 3},
        {"Boids.SetToAll.Speed", 80},
        {"Boids.SetToAll.Scale", 2},
        {"Boids.Noise.Frequency.x", 0.1f},
        {"Boids.Noise.Frequency.y", 0.1f},
        {"Boids.Noise.Frequency.z", 0.1f},
        {"Boids.WingWaveSpeed.Min", 0.8f},
        {"Boids.WingWaveSpeed.Max", 1.2f},
    };
    for (const auto& [name, value] : values)
        *tuning.GetValuePtr(name, value) = value;
    CGlobalDebugTimer* clock = static_cast<CGlobalDebugTimer*>(GetGlobalTimer());
    clock->SetSpeed(1.0f / 60);
    // Seeded before the area exists, so any random choices made while constructing it repeat from
    // run to run.
    srand(1);
    BoidArea area(world.scene.get(), &tuning, 4, "Bird01", "");
    area.StartWingAnimations();
    for (auto _ : state) {
        // The clock moves first, so that the area's update sees a new time. Nothing is drawn: only
        // the simulation is measured.
        clock->Update();
        area.Update();
    }
    // Reports how many were really made, to be compared with the 20 asked for in the tuning.
    state.counters["bats"] = double(area.GetBoids().size());
}
BENCHMARK(BM_TwentyBats)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
