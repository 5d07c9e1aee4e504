// The product's village on the gl backend at 1024 x 768: loading both packs
// with every set-up, and one frame (frame update, the render order, Present,
// which waits for the rasteriser) at the quality level the defaults choose
// on this adapter and at level 4. Counters: frames per second, mesh draws per
// frame, the main thread's CPU time per frame (the engine, the layer and the
// driver's own work on that thread: vertex set-up, binning, state
// validation) and the whole process's CPU time per frame (the rasteriser's
// threads too: the work the frame costs, less bent by other load on the
// machine than the wall time). The cost of each feature: the level-4 frame
// with that feature off. Run once more with
// LP_NUM_THREADS=2 to see the rasteriser on two threads. Where a level-4
// frame's time goes: the same frame with the rasteriser drained at every
// step of the render order, each step's wall and process CPU time a counter
// ("s13_ms", "c13_ms": step 13, the water's reflection and refraction
// passes), and the own time of each D3DPERF marker inside the steps
// ("s_Blur_shadow_ms"); "shadow_blur_kpx": the pixels the shadow blur drew.
// BM_ProductFrameRun: one load, then 400 level-4 frames, for a sampling
// profiler attached to the main thread once the frames have begun.
// BM_ProductFrameNull: the level-4 frame on the null backend, which draws
// nothing: the main thread's time is the engine's and the layer's own, free
// of the rasteriser and of most of the load on the machine (under callgrind,
// --toggle-collect='*Village::Frame*' counts the frames' instructions).
// TARN_BENCH_PEOPLE_DIR names a folder whose "Units.sss" and "Units.lua" are
// used instead of the shipped ones (another build's people, to compare).
// BM_ProductUnits: the people alone, 3000 steps of 0.04 s (a whole day of their
// scenes): the unit script's step and the node tree's update per step.
#include <benchmark/benchmark.h>

#include <d3d9.h>
#include <d3d9_test.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchDrain.h"
#include "Effects/EffectManager.h"
#include "Graphics/BlurRender.h"
#include "Graphics/BufferManager.h"
#include "Graphics/RenderStateManager.h"
#include "Product/ProductFixture.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Storage/Storage.h"
#include "TarnhollowProduct.h"
#include "Units/UnitController.h"
#include "Units/UnitManager.h"
#include "Utils/Timer.h"

namespace {

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A headless gl device, the storages of the packs and effects, and the
// product over a recording host, loaded at a quality level (-1: the
// defaults' choice on this adapter); the filter switches features off.
class Village {
public:
    explicit Village(int quality, std::function<void(ProductFeatures&)> filter = nullptr,
                     const char* backend = "gl")
    {
        d3d9_test::SetBackend(backend);
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 1024;
        pp.BackBufferHeight = 768;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (!d3d || d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK)
            return;
        CRenderStateManager::Instance()->Init(device);
        packs.SetRootDirectory(TARN_PRODUCT_SCENE_DIR);
        effects.SetRootDirectory(TARN_RESOURCE_DIR "/effects");
        lists.SetRootDirectory(TARN_RESOURCE_DIR "/lists");
        scripts.SetRootDirectory(TARN_RESOURCE_DIR "/scripts");  // the people's "Units.lua"
        Storage::CMainStorage::Instance()->AddStorage(&packs, true);
        Storage::CMainStorage::Instance()->AddStorage(&effects, true);
        Storage::CMainStorage::Instance()->AddStorage(&lists, true);
        Storage::CMainStorage::Instance()->AddStorage(&scripts, true);
        // Another set of people to compare with ("Units.sss" and "Units.lua"
        // of another build), found before the shipped ones.
        if (const char* people = std::getenv("TARN_BENCH_PEOPLE_DIR")) {
            peopleOverride.SetRootDirectory(people);
            Storage::CMainStorage::Instance()->AddStorage(&peopleOverride, true);
        }
        host = std::make_unique<product_test::FakeHost>(device);
        device->GetDeviceCaps(&host->caps);
        D3DADAPTER_IDENTIFIER9 id{};
        d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id);
        host->vendor = id.VendorId;
        host->memory = 0;  // what the layer can tell of video memory here
        host->aspect = 1024.0f / 768.0f;
        host->tuning.LoadFile(TARN_RESOURCE_DIR "/values.txt", 2);
        host->settings.Get("DisableSound") = Node::Value(1);
        std::srand(11);
        product = std::make_unique<TarnhollowProduct>(*host);
        product->SetFeatureFilter(std::move(filter));
        product->SetDefaultSettings();
        if (quality >= 0)
            host->settings.Get("GraphicsQuality") = Node::Value(quality);
        level = host->settings.Get("GraphicsQuality").GetInt();
    }
    ~Village()
    {
        product.reset();
        host.reset();
        // As at the player's exit: the pooled buffers outlive the device, and
        // the next village would otherwise draw from buffers of a device that
        // is gone (and draw nothing).
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        EffectManager::DestroyInstance();
        Storage::CMainStorage::Instance()->RemoveStorage(&packs);
        Storage::CMainStorage::Instance()->RemoveStorage(&effects);
        Storage::CMainStorage::Instance()->RemoveStorage(&lists);
        Storage::CMainStorage::Instance()->RemoveStorage(&scripts);
        Storage::CMainStorage::Instance()->RemoveStorage(&peopleOverride);
        if (device) {
            CRenderStateManager::Instance()->NotifyLostDevice();
            DeleteRenderStateManager(CRenderStateManager::Instance());
            device->Release();
        }
        if (d3d)
            d3d->Release();
        d3d9_test::SetBackend("null");
    }

    __attribute__((noinline)) void Frame()
    {
        host->time += 0.04;
        GetGlobalTimer()->SetTime(host->time);
        product->UpdateFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, host->clearColor, 1, 0);
        device->BeginScene();
        product->RenderScene();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    Storage::CDiskStorage packs, effects, lists, scripts, peopleOverride;
    std::unique_ptr<product_test::FakeHost> host;
    std::unique_ptr<TarnhollowProduct> product;
    int level = 0;
};

void BM_ProductLoad(benchmark::State& state)
{
    for (auto _ : state) {
        Village village(2);
        if (!village.device) {
            state.SkipWithError("no device");
            return;
        }
        village.product->LoadScene();
    }
}
BENCHMARK(BM_ProductLoad)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Loads the village, draws the frames that compile effects and make
// buffers, then times frames.
void TimeFrames(benchmark::State& state, Village& village, const std::string& label)
{
    if (!village.device) {
        state.SkipWithError("no device");
        return;
    }
    village.product->LoadScene();
    for (int i = 0; i < 5; ++i)  // effects compiled, buffers made
        village.Frame();
    Mesh::ResetDrawCallCount();
    double mainCpu = 0, allCpu = 0;
    for (auto _ : state) {
        const double main = Seconds(CLOCK_THREAD_CPUTIME_ID), all = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        village.Frame();
        mainCpu += Seconds(CLOCK_THREAD_CPUTIME_ID) - main;
        allCpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - all;
    }
    const double frames = static_cast<double>(state.iterations());
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(label + "level " + std::to_string(village.level) + ", LP_NUM_THREADS=" +
                   (threads ? threads : "default"));
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["draws"] = static_cast<double>(Mesh::GetDrawCallCount()) / frames;
    state.counters["main_cpu_ms"] = mainCpu / frames * 1000.0;
    state.counters["all_cpu_ms"] = allCpu / frames * 1000.0;
}

void BM_ProductFrame(benchmark::State& state)
{
    Village village(static_cast<int>(state.range(0)));
    TimeFrames(state, village, "");
}
BENCHMARK(BM_ProductFrame)->Arg(-1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProductFrameRun(benchmark::State& state)
{
    BM_ProductFrame(state);
}
BENCHMARK(BM_ProductFrameRun)->Arg(4)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProductFrameNull(benchmark::State& state)
{
    Village village(4, nullptr, "null");
    TimeFrames(state, village, "null backend, ");
}
BENCHMARK(BM_ProductFrameNull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The people's share of a frame: the unit script's step of every unit (the
// day's scenes, paths, clips and the swing) and the node tree's update that
// poses their skeletons, on the null backend.
void BM_ProductUnits(benchmark::State& state)
{
    Village village(4, nullptr, "null");
    if (!village.device) {
        state.SkipWithError("no device");
        return;
    }
    village.product->LoadScene();
    UnitController* units = village.product->GetUnitController();
    if (!units || !units->IsInitialised()) {
        state.SkipWithError("no units");
        return;
    }
    Scene* scene = village.host->scene;
    double script = 0, tree = 0;
    for (auto _ : state) {
        village.host->time += 0.04;
        GetGlobalTimer()->SetTime(village.host->time);
        const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
        units->Update();
        const double middle = Seconds(CLOCK_THREAD_CPUTIME_ID);
        scene->GetRoot()->Update();
        script += middle - start;
        tree += Seconds(CLOCK_THREAD_CPUTIME_ID) - middle;
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["units"] = static_cast<double>(units->GetUnitManager()->GetUnits().size());
    state.counters["script_us"] = script / steps * 1e6;  // CPU time of the units' step
    state.counters["tree_us"] = tree / steps * 1e6;      // CPU time of the whole node tree's update
}
BENCHMARK(BM_ProductUnits)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The level-4 frame with one feature off: what that feature costs.
struct FeatureOff {
    const char* name;
    void (*off)(ProductFeatures&);
};
const FeatureOff kFeaturesOff[] = {
    {"water", [](ProductFeatures& f) { f.waterMode = 0; }},
    {"glow", [](ProductFeatures& f) { f.glow = false; }},
    {"shadows", [](ProductFeatures& f) { f.projectionShadows = false; }},
    {"grass", [](ProductFeatures& f) { f.grass = false; }},
    {"leaves", [](ProductFeatures& f) { f.leaves = false; }},
    {"steam", [](ProductFeatures& f) { f.steam = false; }},
    {"bats", [](ProductFeatures& f) { f.flock = false; }},
    {"units", [](ProductFeatures& f) { f.showPeople = false; }},
};

void BM_ProductFrameWithout(benchmark::State& state)
{
    const FeatureOff& feature = kFeaturesOff[state.range(0)];
    Village village(4, feature.off);
    TimeFrames(state, village, std::string("without ") + feature.name + ", ");
}
BENCHMARK(BM_ProductFrameWithout)
    ->DenseRange(0, int(std::size(kFeaturesOff)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ProductFrameSteps(benchmark::State& state)
{
    Village village(4);
    if (!village.device) {
        state.SkipWithError("no device");
        return;
    }
    village.product->LoadScene();
    for (int i = 0; i < 5; ++i)
        village.Frame();
    bench::Drain drain(village.device);
    double stepSeconds[24] = {}, stepCpu[24] = {};
    double mark = 0, cpuMark = 0;
    int current = 0;
    const auto close = [&] {
        const double t = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (current > 0) {
            stepSeconds[current] += t - mark;
            stepCpu[current] += cpu - cpuMark;
        }
        mark = t;
        cpuMark = cpu;
    };
    village.product->SetStepObserver([&](int step) {
        drain();
        close();
        current = step;
    });
    // Within the steps, the work between D3DPERF markers goes to the
    // innermost open marker (its own time, without nested markers), and so
    // do the engine's mesh draws and their triangles (vertex work against
    // fill).
    struct Markers {
        struct Own {
            double wall = 0, cpu = 0, draws = 0, triangles = 0;
        };
        std::function<void()> drain;
        std::vector<std::string> open;
        std::map<std::string, Own> own;
        double mark = 0, cpuMark = 0;
        uint32_t drawMark = 0, triangleMark = 0;
        void Close()
        {
            const double t = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
            const uint32_t draws = Mesh::GetDrawCallCount(), triangles = Mesh::GetDrawnTriangleCount();
            if (!open.empty()) {
                Own& o = own[open.back()];
                o.wall += t - mark;
                o.cpu += cpu - cpuMark;
                o.draws += double(draws - drawMark);
                o.triangles += double(triangles - triangleMark);
            }
            mark = t;
            cpuMark = cpu;
            drawMark = draws;
            triangleMark = triangles;
        }
    } markers;
    markers.drain = [&] { drain(); };
    d3d9_test::SetPerfMarkerObserver(
        [](void* context, const char* name) {
            auto& m = *static_cast<Markers*>(context);
            m.drain();
            m.Close();
            if (name)
                m.open.emplace_back(name);
            else if (!m.open.empty())
                m.open.pop_back();
        },
        &markers);
    double shadowBlurPixels = 0;
    for (auto _ : state) {
        current = 0;
        village.Frame();
        close();  // the last step ends with the frame's Present
        if (CRandomBlur* blur = village.product->GetShadowBlur()) {
            for (const auto& pass : blur->GetDrawnRegions())
                for (const RECT& r : pass)
                    shadowBlurPixels += double(r.right - r.left) * double(r.bottom - r.top);
        }
    }
    d3d9_test::SetPerfMarkerObserver(nullptr, nullptr);
    const double frames = static_cast<double>(state.iterations());
    for (int step = 1; step <= 23; ++step) {
        state.counters["s" + std::to_string(step) + "_ms"] = stepSeconds[step] / frames * 1000.0;
        state.counters["c" + std::to_string(step) + "_ms"] = stepCpu[step] / frames * 1000.0;
    }
    state.counters["shadow_blur_kpx"] = shadowBlurPixels / frames / 1000.0;
    for (const auto& [name, own] : markers.own) {
        state.counters["s_" + name + "_ms"] = own.wall / frames * 1000.0;
        state.counters["c_" + name + "_ms"] = own.cpu / frames * 1000.0;
        state.counters["d_" + name] = own.draws / frames;
        state.counters["t_" + name + "_k"] = own.triangles / frames / 1000.0;
    }
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel("level 4, LP_NUM_THREADS=" + std::string(threads ? threads : "default"));
}
BENCHMARK(BM_ProductFrameSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
