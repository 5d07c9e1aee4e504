// The application base's idle loop on the real clock: processor time per
// second of wall time while inactive, with the monitor off, and active at a
// frame limit of 25 with an empty frame; and the jitter of presentation
// times against the 40 ms and 33.3 ms grids. Headless by default; under an X
// server (xvfb-run) when DISPLAY is set. Each run takes a few wall seconds.
#include "D3DApplication/d3dapp.h"
#include "D3DApplication/d3dappState.h"

#include <d3d9_test.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double Seconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// An application whose frame is a clear; OnIdle measures and ends the run.
class BenchApp : public CD3DApplication {
public:
    BenchApp() : CD3DApplication("") {}
    HRESULT Configure() override
    {
        m_bWindowed = TRUE;
        return S_OK;
    }
    HRESULT Render() override
    {
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 40), 1.0f, 0);
        m_pd3dDevice->BeginScene();
        m_pd3dDevice->EndScene();
        return S_OK;
    }
    void OnIdle() override
    {
        if (m_onIdle)
            m_onIdle();
    }
    std::function<void()> m_onIdle;
};

enum class Mode { Inactive, MonitorOff, Active };

struct LoopRun {
    double cpuPerWall = 0;
    std::vector<double> presents;  // seconds
};

LoopRun RunLoop(Mode mode, float limit, double seconds, const char* backend)
{
    d3d9_test::SetBackend(backend);
    ResetD3DApplicationProcessState();
    LoopRun run;
    BenchApp app;
    app.m_dwCreationWidth = 640;
    app.m_dwCreationHeight = 480;
    if (FAILED(app.Create(nullptr)))
        return run;
    app.m_fFrameLimit = limit;
    if (mode != Mode::Active)
        app.m_bActive = FALSE;
    if (mode == Mode::MonitorOff)
        app.m_bMonitorOff = TRUE;
    const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    app.m_onIdle = [&] {
        const double now = Seconds(CLOCK_MONOTONIC);
        // The pass after a presentation finds "rendered last pass" set.
        if (mode == Mode::Active && AppProcessState().renderedLastPass)
            run.presents.push_back(now);
        if (now - wall0 >= seconds)
            PostQuitMessage(0);
    };
    app.Run();
    run.cpuPerWall = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / (Seconds(CLOCK_MONOTONIC) - wall0);
    app.ReleaseWindowAndDevice();
    return run;
}

void BM_IdleLoopProcessorTime(benchmark::State& state)
{
    const Mode mode = Mode(state.range(0));
    const char* backend = state.range(1) ? "gl" : "null";
    LoopRun run;
    for (auto _ : state)
        run = RunLoop(mode, 25, 3.0, backend);
    state.counters["cpu_percent_of_a_core"] = run.cpuPerWall * 100.0;
    state.SetLabel(std::string(mode == Mode::Inactive ? "inactive" : mode == Mode::MonitorOff ? "monitor off" : "active, limit 25") +
                   ", " + backend + (getenv("DISPLAY") ? ", X server" : ", headless"));
}
BENCHMARK(BM_IdleLoopProcessorTime)
    ->ArgsProduct({{int(Mode::Inactive), int(Mode::MonitorOff), int(Mode::Active)}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PacingJitter(benchmark::State& state)
{
    const float limit = state.range(0) == 25 ? 25.0f : 30.0f;
    const char* backend = state.range(1) ? "gl" : "null";
    const double period = 1.0 / limit;
    LoopRun run;
    for (auto _ : state)
        run = RunLoop(Mode::Active, limit, 4.0, backend);
    // Deviation of each presentation from the grid at the presentations'
    // mean phase (a circular mean): a grid through the first one alone would
    // count a slow first frame (shader compiles) against every later one.
    double sx = 0, sy = 0;
    for (double t : run.presents) {
        const double a = 2.0 * M_PI * std::fmod(t - run.presents.front(), period) / period;
        sx += std::cos(a);
        sy += std::sin(a);
    }
    const double origin = run.presents.empty() ? 0 : run.presents.front() + std::atan2(sy, sx) / (2.0 * M_PI) * period;
    std::vector<double> deviation;
    for (double t : run.presents) {
        const double k = std::round((t - origin) / period);
        deviation.push_back(std::fabs(t - (origin + k * period)) * 1000.0);
    }
    std::sort(deviation.begin(), deviation.end());
    double mean = 0;
    for (double d : deviation)
        mean += d;
    mean /= std::max<size_t>(1, deviation.size());
    state.counters["presents"] = double(run.presents.size());
    state.counters["jitter_mean_ms"] = mean;
    state.counters["jitter_p99_ms"] = deviation.empty() ? 0 : deviation[size_t(0.99 * double(deviation.size() - 1))];
    state.counters["jitter_max_ms"] = deviation.empty() ? 0 : deviation.back();
    state.SetLabel(std::string(limit == 25 ? "40 ms grid" : "33.3 ms grid") + ", " + backend +
                   (getenv("DISPLAY") ? ", X server" : ", headless"));
}
BENCHMARK(BM_PacingJitter)->ArgsProduct({{25, 30}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
