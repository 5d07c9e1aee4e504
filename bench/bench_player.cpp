// The player on its built-in scene, headless on the gl backend at 1024x768:
// start-up time from construction to the first loading frame and to the
// first scene frame, then the time of one scene frame (render and present).
// scripts/bench.sh runs the frames once more with LP_NUM_THREADS=2.
#include "TarnhollowApp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The product application with two stop watches: the first loading frame
// (its extras hook) and the first frame after the scene (the post-render hook).
class BenchPlayer : public CTarnhollowApp {
public:
    explicit BenchPlayer(Clock::time_point start) : CTarnhollowApp(""), m_start(start) {}
    void DrawLoadingExtras() override
    {
        if (toLoadingFrame < 0)
            toLoadingFrame = MillisecondsSince(m_start);
    }
    void PostRender() override
    {
        if (toSceneFrame < 0)
            toSceneFrame = MillisecondsSince(m_start);
    }
    double toLoadingFrame = -1;
    double toSceneFrame = -1;

private:
    Clock::time_point m_start;
};

// One player per process (the application is process-wide), made by the
// first benchmark that needs it, with a scratch registry and log folder.
BenchPlayer* Player()
{
    static std::unique_ptr<BenchPlayer> player = [] {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("bench-player-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        setenv("W32_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        setenv("W32_OBJECTS_DIR", (dir / "objects").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        setenv("W32_FAKE_MONITORS", "1024x768+0+0@60", 1);
        setenv("TARN_D3D9_BACKEND", "gl", 1);
        unsetenv("DISPLAY");
        auto app = std::make_unique<BenchPlayer>(Clock::now());
        if (FAILED(app->Create(GetModuleHandleA(nullptr))))
            return std::unique_ptr<BenchPlayer>();
        app->m_bActive = TRUE;
        app->Render3D();
        app->Present3D();
        return app;
    }();
    return player.get();
}

void StartUp(benchmark::State& state)
{
    BenchPlayer* app = Player();
    if (!app) {
        state.SkipWithError("the player could not start");
        return;
    }
    for (auto _ : state) {
    }
    state.counters["to_loading_frame_ms"] = app->toLoadingFrame;
    state.counters["to_scene_frame_ms"] = app->toSceneFrame;
}
BENCHMARK(StartUp)->Iterations(1);

void FrameTestScene1024x768(benchmark::State& state)
{
    BenchPlayer* app = Player();
    if (!app) {
        state.SkipWithError("the player could not start");
        return;
    }
    for (auto _ : state) {
        app->Render3D();
        app->Present3D();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FrameTestScene1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
