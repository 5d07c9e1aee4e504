// Meshes: building one from a pack record (checks, vertex-cache
// optimisation, buffers) and generating its tangent frames, for square grids
// of n x n quads. No device is needed: the buffers stay CPU copies.
#include "Graphics/BufferManager.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.pb.h"
#include "Scene/TangentGenerator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Eight floats without padding, 32 bytes, matching format 0x112. Grid copies the array raw into
// the record, so the field order is part of the format.
struct Vertex32 {
    float p[3], n[3], uv[2];
};

// Indices are 16-bit, so the (n + 1) x (n + 1) vertices must not exceed 65,536. The largest grid
// used, 180, has 32,761.
ScenePack::Mesh Grid(int n)
{
    std::vector<Vertex32> v;
    std::vector<uint16_t> idx;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            v.push_back({{float(x), float(y), 0.1f * float((x * 7 + y * 3) % 5)}, {0, 0, 1}, {x / 4.0f, y / 4.0f}});
    // Steps through the quads seven at a time, so neighbours in the list are apart in the grid and
    // the cache optimiser has work to do. Each quad comes up once as long as n isn't a multiple of
    // 7.
    for (int q = 0; q < n * n; ++q) {
        const int k = (q * 7) % (n * n);
        // A row has n + 1 vertices. For n 16 and k 35, row 2 and column 3 give 2 x 17 + 3 = 37,
        // and the triangles 37 38 55 and 37 55 54.
        const uint16_t a = uint16_t((k / n) * (n + 1) + k % n);
        idx.insert(idx.end(), {a, uint16_t(a + 1), uint16_t(a + n + 2), a, uint16_t(a + n + 2), uint16_t(a + n + 1)});
    }
    ScenePack::Mesh m;
    m.set_vertexformat(0x112);
    m.set_numvertices(int(v.size()));
    m.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Vertex32)));
    m.set_numindices(int(idx.size()));
    m.set_indices(std::string(reinterpret_cast<const char*>(idx.data()), idx.size() * 2));
    return m;
}

void BM_MeshBuild(benchmark::State& state)
{
    const ScenePack::Mesh record = Grid(int(state.range(0)));
    GeomObject owner("Grid");
    for (auto _ : state) {
        Mesh* mesh = new Mesh(record, nullptr, &owner, 0, true);
        benchmark::DoNotOptimize(mesh->GetIndexData().data());
        delete mesh;
        // The mesh is gone before its pools are, and the clock is stopped so that dropping them
        // doesn't count as build time.
        state.PauseTiming();
        CVertexBufferManager::Set(nullptr);  // drop the pools the build filled
        CIndexBufferManager::Set(nullptr);
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(record.numindices() / 3);
}
BENCHMARK(BM_MeshBuild)->Arg(16)->Arg(64)->Arg(180)->Unit(benchmark::kMillisecond);

void BM_TangentGenerate(benchmark::State& state)
{
    const ScenePack::Mesh record = Grid(int(state.range(0)));
    std::vector<tangents::Vertex> input(size_t(record.numvertices()));
    // Zeroed first, because the record fills only the leading 32 bytes of each vertex.
    std::memset(input.data(), 0, input.size() * sizeof(tangents::Vertex));
    for (size_t i = 0; i < input.size(); ++i)
        std::memcpy(&input[i], record.vertices().data() + i * 32, 32);
    std::vector<uint32_t> indices(size_t(record.numindices()));
    // Joins two little-endian bytes: 90 01 becomes 0x0190, or 400. Without the uint8_t casts a
    // byte above 0x7F could be sign-extended and spoil the high bits.
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = uint16_t(uint8_t(record.indices()[k * 2]) | uint8_t(record.indices()[k * 2 + 1]) << 8);
    for (auto _ : state) {
        // Fresh copies each round, so Generate starts from the same input every time; the copying
        // is part of the measured time.
        std::vector<tangents::Vertex> v = input;
        std::vector<uint32_t> idx = indices, remap;
        tangents::Generate(v, idx, remap);
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["triangles"] = double(indices.size() / 3);
}
BENCHMARK(BM_TangentGenerate)->Arg(16)->Arg(64)->Arg(180)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
