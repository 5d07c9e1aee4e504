// Scene packs: parsing a generated pack of about 100 MB (images, nodes with
// meshes and matrix keys) from disk, in MB/s, and the peak resident memory
// of the parse (the reader streams through one buffer, so the peak is the
// parsed message plus that buffer, not the file twice). Loading whole
// scenes (the test scene and the 100 MB pack) into a Scene on the gl
// backend, and the frame time of the test scene at 1024 x 768 from each of
// its cameras (run once more with LP_NUM_THREADS=2 to see the rasteriser's
// thread count at work).
#include "Engine/Object.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/ScenePackReader.h"
#include "SceneViewer.h"
#include "Utils/Timer.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

void WriteVarint(std::ofstream& out, uint64_t v)
{
    char bytes[10];
    int n = 0;
    do {
        const uint8_t b = v & 0x7F;
        v >>= 7;
        bytes[n++] = static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
    out.write(bytes, n);
}

// Appends one item of a repeated Scene field without holding the pack.
void WriteItem(std::ofstream& out, int field, const google::protobuf::MessageLite& item)
{
    const std::string bytes = item.SerializeAsString();
    WriteVarint(out, static_cast<uint64_t>(field) << 3 | 2);
    WriteVarint(out, bytes.size());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void SetMatrix(ScenePack::Matrix* m, float x)
{
    const float v[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
    for (float f : v)
        m->add_values(f);
}

// Trivially destructible, so that removing the file at exit never reads a
// destroyed string.
char g_PackFile[4096];

void RemovePackFile()
{
    std::remove(g_PackFile);
}

const std::string& PackPath()
{
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / ("bench_scene_" + std::to_string(getpid()) + ".sss");
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 30; ++i) {
            ScenePack::TextureImage image;
            image.set_name("image" + std::to_string(i) + ".dds");
            image.set_data(std::string(1536 * 1024, static_cast<char>(i)));
            WriteItem(out, 1, image);
        }
        for (int i = 0; i < 2000; ++i) {
            ScenePack::GeomObject node;
            ScenePack::ObjectProperties* o = node.mutable_object();
            o->set_name("node" + std::to_string(i));
            o->set_parentname(i == 0 ? "Scene Root" : "node" + std::to_string(i / 2));
            o->set_animtimestart(0);
            o->set_animtimeend(99 * 33);
            for (int k = 0; k < 100; ++k) {
                ScenePack::MatrixFrame* f = o->add_matrixframe();
                f->set_time(k * 33);
                SetMatrix(f->mutable_matrix(), static_cast<float>(k));
            }
            ScenePack::MeshFrame* frame = node.add_meshframe();
            frame->set_time(0);
            ScenePack::Mesh* mesh = frame->add_mesh();
            mesh->set_materialname("Stone");
            mesh->set_vertexformat(0x112);
            mesh->set_numvertices(500);
            mesh->set_vertices(std::string(500 * 32, '\x01'));
            mesh->set_numindices(1500);
            // Indices within the 500 vertices, so that the meshes build.
            std::string indices(1500 * 2, '\0');
            for (int k = 0; k < 1500; ++k)
                indices[static_cast<size_t>(k) * 2] = static_cast<char>((k * 7) % 250);
            mesh->set_indices(indices);
            WriteItem(out, 3, node);
        }
        std::snprintf(g_PackFile, sizeof g_PackFile, "%s", p.c_str());
        std::atexit(RemovePackFile);
        return p.string();
    }();
    return path;
}

long StatusKilobytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::stol(line.substr(n));
    return -1;
}

// Parses the pack in a child process, whose peak resident set starts at its
// resident set when it was forked; returns (resident before, peak) in bytes.
std::pair<long, long> MeasureParseMemory(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, -1};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long result[2];
        malloc_trim(0);  // heap pages freed earlier in the parent would hide the growth
        result[0] = StatusKilobytes("VmRSS:") * 1024;
        ScenePack::Scene scene;
        ParseScenePackFile(path.c_str(), &scene);
        result[1] = StatusKilobytes("VmHWM:") * 1024;
        const ssize_t written = write(fds[1], result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(fds[1]);
    long result[2] = {-1, -1};
    if (read(fds[0], result, sizeof result) != sizeof result)
        result[0] = result[1] = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return {result[0], result[1]};
}

void BM_ParseScenePack(benchmark::State& state)
{
    const std::string& path = PackPath();
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    const auto [before, peak] = MeasureParseMemory(path);
    for (auto _ : state) {
        ScenePack::Scene scene;
        if (!ParseScenePackFile(path.c_str(), &scene))
            state.SkipWithError("pack did not parse");
        benchmark::DoNotOptimize(scene.geomobject_size());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["pack_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rss_before_MB"] = static_cast<double>(before) / (1 << 20);
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / (1 << 20);
    // Growth of the resident set over the parse, per byte of pack.
    state.counters["growth_per_pack_byte"] = static_cast<double>(peak - before) / static_cast<double>(bytes);
}
BENCHMARK(BM_ParseScenePack)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame of a tree of animated nodes: the keyed step (one grid lookup and
// a matrix blend per node) and the world matrices.
void BM_AnimateNodes(benchmark::State& state)
{
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0);
    ScenePack::ObjectProperties p;
    p.set_name("n");
    p.set_animtimeend(99 * 33);
    for (int k = 0; k < 100; ++k) {
        ScenePack::MatrixFrame* f = p.add_matrixframe();
        f->set_time(k * 33);
        SetMatrix(f->mutable_matrix(), static_cast<float>(k));
    }
    Object root("SceneRoot");
    std::vector<std::unique_ptr<Object>> nodes;
    for (int64_t i = 0; i < state.range(0); ++i) {
        nodes.push_back(std::make_unique<Object>(p));
        (i == 0 ? &root : nodes[static_cast<size_t>((i - 1) / 4)].get())->AddChild(nodes.back().get());
        nodes.back()->StartMatrixAnimation(0, 99 * 33, 0, 1, -1, false, false);
    }
    float t = 0;
    for (auto _ : state) {
        t += 0.016f;
        GetGlobalTimer()->SetTime(t);
        root.Update();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (auto& n : nodes)
        n->SetParent(nullptr);
}
BENCHMARK(BM_AnimateNodes)->Arg(10000);

// One viewer for the process: a 1024 x 768 device on the gl backend.
sceneview::Viewer* SceneViewer()
{
    static sceneview::Viewer* viewer = [] {
        sceneview::Options options;
        options.width = 1024;
        options.height = 768;
        auto* v = new sceneview::Viewer(options);
        if (!v->CreateDevice()) {
            std::fprintf(stderr, "bench_scene: %s\n", v->Error().c_str());
            delete v;
            return static_cast<sceneview::Viewer*>(nullptr);
        }
        return v;
    }();
    return viewer;
}

void LoadScene(benchmark::State& state, const std::string& path)
{
    sceneview::Viewer* viewer = SceneViewer();
    if (!viewer) {
        state.SkipWithError("no gl device");
        return;
    }
    for (auto _ : state) {
        if (!viewer->Load(path))
            state.SkipWithError(viewer->Error().c_str());
        benchmark::DoNotOptimize(viewer->GetScene()->GetRegistry().size());
    }
    state.counters["nodes"] = static_cast<double>(viewer->GetScene()->GetRegistry().size());
    state.counters["pack_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

void BM_LoadTestScene(benchmark::State& state)
{
    LoadScene(state, TARN_TEST_SCENE);
}
BENCHMARK(BM_LoadTestScene)->Unit(benchmark::kMillisecond);

void BM_LoadLargePack(benchmark::State& state)
{
    LoadScene(state, PackPath());
}
BENCHMARK(BM_LoadLargePack)->Unit(benchmark::kMillisecond)->Iterations(3);

// One frame of the test scene from a camera: the scene update (animation,
// culling, lights, the render queue through the materials' effects) and the
// rasteriser, which Present waits for as it reads the frame back.
void BM_FrameTestScene(benchmark::State& state, const char* cameraName)
{
    sceneview::Viewer* viewer = SceneViewer();
    if (!viewer || !viewer->Load(TARN_TEST_SCENE)) {
        state.SkipWithError("the test scene does not load");
        return;
    }
    Camera* camera = viewer->GetScene()->GetCamera(cameraName);
    if (!camera) {
        state.SkipWithError("no such camera");
        return;
    }
    viewer->RenderFrames(camera, 5);  // effects compiled, buffers made
    for (auto _ : state)
        viewer->RenderFrames(camera, 1);
    const char* threads = std::getenv("LP_NUM_THREADS");
    state.SetLabel(std::string("LP_NUM_THREADS=") + (threads ? threads : "default"));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_FrameTestScene, CamOverview, "CamOverview")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FrameTestScene, CamGround, "CamGround")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
