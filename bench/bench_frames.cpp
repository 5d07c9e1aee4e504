// The player's own frames as a user sees them: the product application with
// its scene and the director's tour over the first 60 s of scene time on
// fixed 0.04 s steps (the testing mode's clock), at the quality level the
// player chooses on this adapter and at level 4, at 1024x768 and 1920x1080,
// headless and full screen on an Xvfb of that size that the benchmark starts
// (Present into the window included). Each configuration runs in a child
// process of its own (the application is process-wide; its peak memory is
// its own).
//
// Counters per configuration: the mean and 95th percentile of a frame's wall
// time (update, render, Present, and the wait for the rasteriser), the
// process's CPU time per frame (all threads), Present's own wall time (from
// the frame's last pixel to the picture in the window), peak
// resident memory, the quality level drawn, the programs loaded from the
// disk cache of program binaries and those compiled; the wall time of one full-screen
// textured pass at the same size drawn by the same device, and the mean frame
// in such passes ("frame_passes"), a figure that holds from one machine to
// the next. Every tenth frame is drawn with the rasteriser drained at each
// step of the render order and at each D3DPERF marker: those frames give the
// steps' wall times ("s13_ms": step 13; "s_Blur_glow_ms": the marker's own
// time without nested markers) and are left out of the frame statistics.
//
// TARN_FRAMES_SECONDS shortens the tour for a trial; TARN_FRAMES_WARMUP runs
// that many seconds of it first without counting them, so that a short trial
// measures drawing rather than the rasteriser compiling its shader variants;
// TARN_FRAMES_PASSES=<file> writes a table of each pass's share of a frame
// after the tour (WritePassCosts); LP_NUM_THREADS sets the rasteriser's
// threads as for the player.
#include "BenchDrain.h"
#include "BenchProcess.h"
#include "BenchRegistry.h"
#include "support/Resident.h"
#include "TarnhollowApp.h"
#include "Utils/Timer.h"

#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <d3d9_test.h>
#include <d3d9_test_draws.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr float kStep = 0.04f;
constexpr int kStepFrameEvery = 10;

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double EnvSeconds(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text && std::atof(text) > 0 ? std::atof(text) : fallback;
}

// VmHWM of this process, kB.
long PeakResidentKilobytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

struct Config {
    int quality;  // -1: the player's own choice
    int width, height;
    bool window;
};

std::string ConfigText(const Config& c)
{
    return std::to_string(c.quality) + ":" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":" +
           (c.window ? "window" : "headless");
}

bool ParseConfig(const std::string& text, Config* c)
{
    char mode[16] = {};
    return std::sscanf(text.c_str(), "%d:%dx%d:%15s", &c->quality, &c->width, &c->height, mode) == 4 &&
           ((c->window = std::strcmp(mode, "window") == 0) || std::strcmp(mode, "headless") == 0);
}

// The work between two calls goes to the step or marker open at the first.
struct StepClock {
    std::map<std::string, double> wall;
    std::string open;
    double mark = 0;
    void Switch(const std::string& next)
    {
        const double t = Seconds(CLOCK_MONOTONIC);
        if (!open.empty())
            wall[open] += t - mark;
        open = next;
        mark = t;
    }
};

// The wall time of one full-screen pass: a 512x512 texture stretched over
// the whole back buffer by the fixed-function stages, no depth, no blending.
double FullScreenPassSeconds(IDirect3DDevice9* device, int width, int height, bench::Drain& drain)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return 0;
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                static_cast<uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] =
                    0xFF000000u | uint32_t(x * 0x1F3 + y * 0x71) * 0x010203u;
        texture->UnlockRect(0);
    }
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    device->SetDepthStencilSurface(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    const D3DVIEWPORT9 viewport{0, 0, DWORD(width), DWORD(height), 0, 1};
    device->SetViewport(&viewport);
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    const float w = float(width) - 0.5f, h = float(height) - 0.5f;
    const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1},
                            {w, h, 0, 1, 1, 1}};
    constexpr int kPasses = 20;
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));  // programs made, texture uploaded
    drain();
    const double start = Seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < kPasses; ++i)
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    drain();
    const double seconds = (Seconds(CLOCK_MONOTONIC) - start) / kPasses;
    device->EndScene();
    device->SetTexture(0, nullptr);
    texture->Release();
    if (back)
        back->Release();
    return seconds;
}

// Where the rasteriser's time goes within a frame: a few more frames of the
// tour with every draw waited for alone, summed by the step and marker it
// falls in, its program and its target, written as a table to `path`
// (milliseconds and pixels are per frame; ns/pixel is the draw's wall time
// over the pixels it shaded).
void WritePassCosts(CTarnhollowApp& app, const char* path)
{
    constexpr int kFrames = 10;
    struct Cost {
        double seconds = 0, fragments = 0, primitives = 0;
        int draws = 0;
    };
    struct Profile {
        std::string step;
        std::vector<std::string> markers;
        std::map<std::string, Cost> costs;
    } profile;
    app.GetProduct().SetStepObserver([&](int step) { profile.step = "s" + std::to_string(step); });
    d3d9_test::SetPerfMarkerObserver(
        [](void* context, const char* name) {
            auto& markers = static_cast<Profile*>(context)->markers;
            if (name)
                markers.emplace_back(name);
            else if (!markers.empty())
                markers.pop_back();
        },
        &profile);
    d3d9_test::SetDrawCostObserver(
        [](void* context, const d3d9_test::DrawCost& c) {
            auto& p = *static_cast<Profile*>(context);
            std::string key = p.step;
            for (const std::string& m : p.markers)
                key += "/" + m;
            char text[128];
            std::snprintf(text, sizeof text, " program %u%s%s target %ux%u format %d", c.program,
                          c.vertexShader ? " vs" : "", c.pixelShader ? " ps" : "", c.targetWidth, c.targetHeight,
                          int(c.targetFormat));
            Cost& cost = p.costs[key + text];
            cost.seconds += c.seconds;
            cost.fragments += double(c.fragments);
            cost.primitives += c.primitives;
            ++cost.draws;
        },
        &profile);
    for (int frame = 0; frame < kFrames; ++frame) {
        profile.step = "s0";
        app.Render3D();
        profile.step = "present";
        app.Present3D();
    }
    d3d9_test::SetDrawCostObserver(nullptr, nullptr);
    d3d9_test::SetPerfMarkerObserver(nullptr, nullptr);
    app.GetProduct().SetStepObserver(nullptr);

    std::vector<std::pair<std::string, Cost>> rows(profile.costs.begin(), profile.costs.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    double total = 0;
    for (const auto& row : rows)
        total += row.second.seconds;
    FILE* out = std::fopen(path, "w");
    if (!out)
        return;
    std::fprintf(out, "# %d frames, draws waited for one by one: %.1f ms a frame\n", kFrames, total * 1000 / kFrames);
    std::fprintf(out, "#     ms  share  draws  primitives  kpixels  ns/pixel  step/markers, program, target\n");
    for (const auto& [key, c] : rows)
        std::fprintf(out, "%8.2f %5.1f%% %6.1f %11.0f %8.1f %9.1f  %s\n", c.seconds * 1000 / kFrames,
                     total > 0 ? 100 * c.seconds / total : 0.0, double(c.draws) / kFrames, c.primitives / kFrames,
                     c.fragments / 1000 / kFrames, c.fragments > 0 ? c.seconds * 1e9 / c.fragments : 0.0, key.c_str());
    std::fclose(out);
}

// One configuration in this process; its figures as "name value" lines.
int RunChild(const Config& config, const char* resultPath)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench-frames-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("W32_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    setenv("W32_OBJECTS_DIR", (dir / "objects").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("TARN_D3D9_BACKEND", "gl", 1);
    if (!config.window) {
        unsetenv("DISPLAY");
        const std::string monitor = std::to_string(config.width) + "x" + std::to_string(config.height) + "+0+0@60";
        setenv("W32_FAKE_MONITORS", monitor.c_str(), 1);
    }
    const char* settings = "Software\\Fernwold\\Tarnhollow 3D Screensaver";
    bench::WriteSetting("Software\\Fernwold", "LogsRootDir", dir.string());
    if (config.quality >= 0)
        bench::WriteSetting(settings, "GraphicsQuality", "2: " + std::to_string(config.quality));
    bench::WriteSetting(settings, "UseDesktopRes", "2: 1");
    bench::WriteSetting(settings, "DisableSound", "2: 1");

    auto app = std::make_unique<CTarnhollowApp>("/TESTINGMODE=1,1,1");
    if (FAILED(app->Create(GetModuleHandleA(nullptr))) || !app->m_pd3dDevice)
        return 1;
    app->m_bActive = TRUE;
    app->m_pFrameTimer->SetSpeed(kStep);
    IDirect3DDevice9* device = app->m_pd3dDevice;
    bench::Drain drain(device);

    StepClock steps;
    // Only the stepped frames are drained at each step: the others keep the
    // rasteriser working beside the main thread, as in the player.
    bool stepped = false;
    app->GetProduct().SetStepObserver([&](int step) {
        if (!stepped)
            return;
        drain();
        steps.Switch("s" + std::to_string(step));
    });
    // Marker time is the innermost open marker's own; a step's time is what
    // lies outside its markers.
    struct Markers {
        StepClock* steps;
        bench::Drain* drain;
        std::vector<std::string> open;
        std::string step;
    } markers{&steps, &drain, {}, {}};
    const auto observe = [](void* context, const char* name) {
        auto& m = *static_cast<Markers*>(context);
        (*m.drain)();
        if (m.open.empty())
            m.step = m.steps->open;
        if (name)
            m.open.emplace_back(std::string("s_") + name);
        else if (!m.open.empty())
            m.open.pop_back();
        m.steps->Switch(m.open.empty() ? m.step : m.open.back());
    };

    const int warmup = int(EnvSeconds("TARN_FRAMES_WARMUP", 0) / kStep + 0.5);
    for (int frame = 0; frame < warmup; ++frame) {
        app->Render3D();
        app->Present3D();
    }
    drain();
    const int frames = int(EnvSeconds("TARN_FRAMES_SECONDS", 60) / kStep + 0.5);
    std::vector<double> wall, cpu, present;
    int stepFrames = 0;
    const double tourStart = Seconds(CLOCK_MONOTONIC);
    for (int frame = 0; frame < frames; ++frame) {
        stepped = frame % kStepFrameEvery == kStepFrameEvery / 2;
        if (stepped)
            d3d9_test::SetPerfMarkerObserver(observe, &markers);
        const double t0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (stepped)
            steps.Switch("");
        app->Render3D();
        // Present's own time starts when the rasteriser has finished the
        // frame's pixels.
        drain();
        const double p0 = Seconds(CLOCK_MONOTONIC);
        if (stepped)
            steps.Switch("present");
        app->Present3D();
        drain();
        const double t1 = Seconds(CLOCK_MONOTONIC), c1 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (stepped) {
            steps.Switch("");
            d3d9_test::SetPerfMarkerObserver(nullptr, nullptr);
            ++stepFrames;
            continue;
        }
        wall.push_back(t1 - t0);
        cpu.push_back(c1 - c0);
        present.push_back(t1 - p0);
    }
    const double tourSeconds = Seconds(CLOCK_MONOTONIC) - tourStart;
    app->GetProduct().SetStepObserver(nullptr);
    if (const char* passes = std::getenv("TARN_FRAMES_PASSES"))
        WritePassCosts(*app, passes);
    const double pass = FullScreenPassSeconds(device, config.width, config.height, drain);

    std::ofstream out(resultPath);
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : sum / double(v.size());
    };
    std::vector<double> sorted = wall;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(0.95 * double(sorted.size())))];
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        back->GetDesc(&desc);
        back->Release();
    }
    out << "frames " << wall.size() << "\n";
    out << "tour_s " << tourSeconds << "\n";
    out << "mean_ms " << mean(wall) * 1000 << "\n";
    out << "p95_ms " << p95 * 1000 << "\n";
    out << "cpu_ms " << mean(cpu) * 1000 << "\n";
    out << "present_ms " << mean(present) * 1000 << "\n";
    out << "pass_ms " << pass * 1000 << "\n";
    out << "frame_passes " << (pass > 0 ? mean(wall) / pass : 0.0) << "\n";
    out << "peak_rss_MB " << double(PeakResidentKilobytes()) / 1024.0 << "\n";
    // Where the resident pages are at the end, and what malloc holds.
    const ResidentParts parts = ResidentByMapping();
    const struct mallinfo2 heap = mallinfo2();
    out << "rss_MB " << double(ResidentKilobytes()) / 1024.0 << "\n";
    out << "rss_heap_MB " << double(parts.heap) / 1024.0 << "\n";
    out << "rss_anon_MB " << double(parts.anonymous) / 1024.0 << "\n";
    out << "rss_files_MB " << double(parts.files) / 1024.0 << "\n";
    out << "malloc_used_MB " << double(heap.uordblks + heap.hblkhd) / 1048576.0 << "\n";
    out << "malloc_free_MB " << double(heap.fordblks) / 1048576.0 << "\n";
    // A warm disk cache of program binaries makes a start cheaper in time
    // and memory: these say which kind of start was measured.
    const d3d9_test::ProgramSetUps programs = d3d9_test::CountProgramSetUps();
    out << "programs_loaded " << programs.loaded << "\n";
    out << "programs_compiled " << programs.compiled << "\n";
    out << "quality " << app->GetSettings().Get("GraphicsQuality").GetInt() << "\n";
    out << "back_width " << desc.Width << "\n";
    out << "back_height " << desc.Height << "\n";
    for (const auto& [name, seconds] : steps.wall)
        if (!name.empty())
            out << name << "_ms " << seconds / std::max(stepFrames, 1) * 1000 << "\n";
    out.close();
    std::fflush(nullptr);
    // The application's teardown is not what is measured; the process ends here.
    _exit(0);
}

std::string g_self;

void BM_Tour(benchmark::State& state, Config config)
{
    std::unique_ptr<bench::Xvfb> server;
    std::vector<std::string> env;
    if (config.window) {
        server = std::make_unique<bench::Xvfb>(config.width, config.height);
        if (server->display.empty()) {
            state.SkipWithError("no Xvfb");
            return;
        }
        env.push_back("DISPLAY=" + server->display);
    }
    const std::string result =
        (std::filesystem::temp_directory_path() / ("bench-frames-result-" + std::to_string(getpid()))).string();
    std::map<std::string, double> figures;
    for (auto _ : state) {
        std::filesystem::remove(result);
        const pid_t child = bench::Start({g_self, "--frames-child=" + ConfigText(config), result}, env);
        int status = 0;
        if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the player's frames did not run");
            return;
        }
        std::ifstream in(result);
        std::string name;
        double value;
        while (in >> name >> value)
            figures[name] = value;
        state.SetIterationTime(figures["mean_ms"] / 1000.0);
    }
    std::filesystem::remove(result);
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel("LP_NUM_THREADS=" + std::string(threads ? threads : "default"));
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        Config config{};
        if (std::strncmp(argv[i], "--frames-child=", 15) == 0 && ParseConfig(argv[i] + 15, &config))
            return RunChild(config, argv[i + 1]);
    }
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const int quality : {-1, 4})
        for (const auto& [w, h] : {std::pair{1024, 768}, std::pair{1920, 1080}})
            for (const bool window : {false, true}) {
                const std::string name = std::string("Tour/") + (quality < 0 ? "chosen" : "level4") + "/" +
                                         std::to_string(w) + "x" + std::to_string(h) + "/" +
                                         (window ? "window" : "headless");
                benchmark::RegisterBenchmark(name.c_str(), BM_Tour, Config{quality, w, h, window})
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
