// The soak: the player's product application at quality level 4 on the gl
// backend, headless at 256x192, for 10,000 fixed steps of 0.04 s (the
// testing mode's clock). Every 500 frames the layer reports the device lost
// and, a frame later, ready for a reset, and the application restores it
// through its own Render3D path. Counters: error lines in the log (0
// expected), restores whose next frame had fewer live Direct3D objects than
// before the loss (0 expected), resident memory at the first and last sample
// and the slope of a least-squares line through a sample every 100 frames
// (kB per 1000 frames; about 0 when nothing leaks). Each sample also says
// where the resident pages are and what malloc holds, so that a rise can be
// told apart: memory in use, or freed memory kept resident. Not a test: it runs
// for hours. Each sample and each restore is also printed to stderr as it
// is taken, so that a run stopped early still leaves its figures.
#include "BenchRegistry.h"
#include "TarnhollowApp.h"

#include "Product/LogErrorLines.h"
#include "support/Resident.h"
#include "Utils/Log.h"

#include <benchmark/benchmark.h>
#include <d3d9_test.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

int PositiveFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}
// TARN_SOAK_FRAMES shortens the run for a trial.
int SoakFrames() { return PositiveFromEnvironment("TARN_SOAK_FRAMES", 10000); }
// TARN_SOAK_LOSS_EVERY loses the device more often, to see per restore what
// a long run shows over many.
int LossEvery() { return PositiveFromEnvironment("TARN_SOAK_LOSS_EVERY", 500); }
constexpr int kSampleEvery = 100;

// Least-squares slope of the samples over the frame number, per frame.
double SampleSlope(const std::vector<double>& samples)
{
    const double n = static_cast<double>(samples.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double x = static_cast<double>((i + 1) * kSampleEvery);
        sx += x;
        sy += samples[i];
        sxx += x * x;
        sxy += x * samples[i];
    }
    return n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0.0;
}

double WallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SoakLevel4WithDeviceLosses(benchmark::State& state)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench-soak-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("W32_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    setenv("W32_OBJECTS_DIR", (dir / "objects").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("W32_FAKE_MONITORS", "256x192+0+0@50", 1);
    setenv("TARN_D3D9_BACKEND", "gl", 1);
    unsetenv("DISPLAY");
    const char* settings = "Software\\Fernwold\\Tarnhollow 3D Screensaver";
    bench::WriteSetting("Software\\Fernwold", "LogsRootDir", dir.string());
    bench::WriteSetting(settings, "GraphicsQuality", "2: 4");
    bench::WriteSetting(settings, "UseDesktopRes", "2: 1");
    bench::WriteSetting(settings, "DisableSound", "2: 1");

    // The testing mode's switch chooses the fixed-step frame clock (and
    // keeps the generator's seed); without it the clock would follow the
    // wall clock scaled by the step.
    auto app = std::make_unique<CTarnhollowApp>("/TESTINGMODE=1,1,1");
    if (FAILED(app->Create(GetModuleHandleA(nullptr)))) {
        state.SkipWithError("the player could not start");
        return;
    }
    app->m_bActive = TRUE;
    app->m_pFrameTimer->SetSpeed(0.04f);

    std::vector<double> samples;
    int restoresShort = 0;
    int losses = 0;
    size_t errorsPrinted = 0;
    long objectsBeforeLoss = -1;
    const double start = WallSeconds();
    const int lossEvery = LossEvery();
    for (auto _ : state) {
        const int frames = SoakFrames();
        for (int frame = 1; frame <= frames; ++frame) {
            if (frame % lossEvery == 0) {
                objectsBeforeLoss = d3d9_test::LiveObjectCount();
                d3d9_test::MakeDeviceLost(app->m_pd3dDevice);
                app->Render3D();  // lost: the frame timer pauses
                d3d9_test::AllowDeviceReset(app->m_pd3dDevice);
                app->Render3D();  // not reset: the application resets and restores
                ++losses;
            }
            app->Render3D();
            app->Present3D();
            if (frame % lossEvery == 0) {
                const long objectsAfter = d3d9_test::LiveObjectCount();
                if (objectsAfter < objectsBeforeLoss)
                    ++restoresShort;
                std::fprintf(stderr, "soak restore %d at frame %d: live objects %ld before the loss, %ld after\n",
                             losses, frame, objectsBeforeLoss, objectsAfter);
            }
            if (frame % kSampleEvery == 0) {
                samples.push_back(static_cast<double>(ResidentKilobytes()));
                const ResidentParts parts = ResidentByMapping();
                const struct mallinfo2 heap = mallinfo2();
                const std::vector<std::string> errorsSoFar = LogErrorLines(g_MainLog.GetText());
                for (size_t i = errorsPrinted; i < errorsSoFar.size(); ++i)
                    std::fprintf(stderr, "soak error line: %s\n", errorsSoFar[i].c_str());
                errorsPrinted = errorsSoFar.size();
                std::fprintf(stderr,
                             "soak frame %d: %.0f s, resident %.0f kB, slope %.1f kB per 1000 frames, "
                             "live objects %ld, free video memory %u kB, error lines %zu; "
                             "resident heap %ld kB, anonymous %ld kB, files %ld kB; "
                             "malloc in use %zu kB, free %zu kB, mapped %zu kB\n",
                             frame, WallSeconds() - start, samples.back(), SampleSlope(samples) * 1000.0,
                             d3d9_test::LiveObjectCount(), app->m_pd3dDevice->GetAvailableTextureMem() / 1024,
                             errorsPrinted, parts.heap, parts.anonymous, parts.files, heap.uordblks / 1024,
                             heap.fordblks / 1024, heap.hblkhd / 1024);
            }
        }
    }

    const double slope = SampleSlope(samples);
    const std::vector<std::string> errors = LogErrorLines(g_MainLog.GetText());
    for (size_t i = errorsPrinted; i < errors.size(); ++i)
        std::fprintf(stderr, "soak error line: %s\n", errors[i].c_str());
    state.counters["error_lines"] = static_cast<double>(errors.size());
    state.counters["device_losses"] = losses;
    state.counters["restores_short"] = restoresShort;
    state.counters["rss_first_kB"] = samples.empty() ? 0 : samples.front();
    state.counters["rss_last_kB"] = samples.empty() ? 0 : samples.back();
    state.counters["rss_slope_kB_per_1000_frames"] = slope * 1000.0;
    state.counters["live_objects"] = static_cast<double>(d3d9_test::LiveObjectCount());
    app->Cleanup3D();
    app.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(SoakLevel4WithDeviceLosses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
