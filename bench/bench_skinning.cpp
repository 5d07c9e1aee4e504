// Skinning and picking: skinned vertices per second of the SSE loops against
// the scalar reference (1 to 4 bones, 64- and 80-byte records, with and
// without tangents), and ray queries per second through a mesh's collision
// tree against every triangle. No device is needed: buffers stay CPU copies.
#include "Graphics/BufferManager.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.pb.h"
#include "Scene/Skinning.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times the skinning loops and the ray queries on generated data. A Skin object fills its palette
// and vertex records before timing starts, and BM_SkinSse and BM_SkinScalar build it from the same
// arguments and a fixed seed, so both work on the same input and their rates can be compared.
// SkinArguments gives both the same list of cases. Terrain makes the grid for BM_RayQuery, which
// prepares its rays in world space and then cycles through them in the timed loop.
constexpr uint32_t kVertices = 4096;

struct Skin {
    std::vector<SkinMatrix> palette = std::vector<SkinMatrix>(kSkinPaletteSize);
    std::vector<SkinMatrix> records;  // 16-byte aligned storage
    std::vector<SkinMatrix> tangents;
    std::vector<BYTE> out;
    std::vector<BYTE> tangentOut;
    uint32_t recordSize;
    uint32_t stride;

    Skin(int bones, uint32_t size) : recordSize(size), stride(size == kSkinRecordLarge ? 48 : 32)
    {
        // The fixed seed gives each construction the same sequence, so runs differ in the code
        // timed and not in the data.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(-1, 1);
        for (SkinMatrix& m : palette) {
            for (float& f : m.m)
                f = value(random);
            // Elements 3, 7 and 11 at zero and 15 at one keep each matrix affine, so a transformed
            // point keeps w = 1.
            m.m[3] = m.m[7] = m.m[11] = 0;
            m.m[15] = 1;
        }
        // The size is counted in 64-byte matrices. With 80-byte records, 4096 * 80 / 64 = 5120
        // elements hold the data, and the extra one rounds up any remainder.
        records.resize(kVertices * recordSize / 64 + 1);
        // Half a matrix, 32 bytes, for each vertex. The contents are not filled in below.
        tangents.resize(kVertices / 2 + 1);
        BYTE* r = reinterpret_cast<BYTE*>(records.data());
        for (uint32_t v = 0; v < kVertices; ++v) {
            const float w[3] = {0.4f, 0.3f, 0.2f};
            // Slots past the requested bone count keep 255, while the weights stay the same for
            // every count.
            uint8_t index[4] = {255, 255, 255, 255};
            // Indices stay in 0 to 59, so the palette needs at least 60 matrices. Vertex 10 gets
            // (70 + 0) % 60 = 10 for its first bone and (70 + 13) % 60 = 23 for its second. Steps
            // of 13 keep the bones of one vertex distinct.
            for (int k = 0; k < bones; ++k)
                index[k] = static_cast<uint8_t>((v * 7 + k * 13) % 60);
            const float uv[2] = {0.5f, 0.25f};
            const float* sets[3] = {uv, uv, uv};
            FillSkinRecord(r + v * recordSize, recordSize, D3DXVECTOR3(value(random), value(random), value(random)),
                           D3DXVECTOR3(0, 0, 1), w, index, sets);
        }
        out.resize(kVertices * stride);
        tangentOut.resize(kVertices * 32);
    }
    const BYTE* Records() const { return reinterpret_cast<const BYTE*>(records.data()); }
    const BYTE* Tangents() const { return reinterpret_cast<const BYTE*>(tangents.data()); }
};

// Arguments: bones per vertex, record size, tangents (0 or 1).
void BM_SkinSse(benchmark::State& state)
{
    Skin skin(int(state.range(0)), uint32_t(state.range(1)));
    const bool tangents = state.range(2) != 0;
    for (auto _ : state) {
        // The branch is taken once per batch of 4096 vertices, so it adds next to nothing to the
        // time.
        if (tangents)
            SkinVerticesWithTangents(kVertices, skin.Records(), skin.recordSize, skin.Tangents(), skin.out.data(),
                                     skin.stride, skin.tangentOut.data(), skin.palette.data());
        else
            SkinVertices(kVertices, skin.Records(), skin.recordSize, skin.out.data(), skin.stride,
                         skin.palette.data());
        benchmark::DoNotOptimize(skin.out.data());
    }
    // The library multiplies this by the iteration count and divides by the time: 1000 iterations
    // in 0.5 s give 8,192,000 vertices per second.
    state.counters["vertices/s"] = benchmark::Counter(double(kVertices), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SkinScalar(benchmark::State& state)
{
    Skin skin(int(state.range(0)), uint32_t(state.range(1)));
    const bool tangents = state.range(2) != 0;
    for (auto _ : state) {
        // A null tangent pointer selects the run without tangents; the tangent output buffer is
        // passed either way.
        SkinVerticesScalar(kVertices, skin.Records(), skin.recordSize, tangents ? skin.Tangents() : nullptr,
                           skin.out.data(), skin.stride, skin.tangentOut.data(), skin.palette.data());
        benchmark::DoNotOptimize(skin.out.data());
    }
    state.counters["vertices/s"] = benchmark::Counter(double(kVertices), benchmark::Counter::kIsIterationInvariantRate);
}

// Registers 3 * 2 * 2 = 12 cases. The order inside Args must match the state.range indices that
// the benchmarks read.
void SkinArguments(benchmark::internal::Benchmark* b)
{
    for (int bones : {1, 2, 4})
        for (int size : {int(kSkinRecordSmall), int(kSkinRecordLarge)})
            for (int tangents : {0, 1})
                b->Args({bones, size, tangents});
}
BENCHMARK(BM_SkinSse)->Apply(SkinArguments);
BENCHMARK(BM_SkinScalar)->Apply(SkinArguments);

// A wavy n x n grid, the size of a landscape mesh.
ScenePack::Mesh Terrain(int n)
{
    // Eight floats, 32 bytes, copied raw into the mesh, so the layout has to agree with the vertex
    // format set below.
    struct V {
        float p[3], nrm[3], uv[2];
    };
    std::vector<V> v;
    std::vector<uint16_t> idx;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            v.push_back({{float(x), float(y), std::sin(x * 0.3f) * std::cos(y * 0.2f) * 3}, {0, 0, 1}, {0, 0}});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Rows hold n + 1 vertices. For n = 48, cell x = 2, y = 1 starts at 51, and its other
            // corners are 52, 101 and 100. Indices are 16 bits wide, so n may not exceed 255.
            const uint16_t a = uint16_t(y * (n + 1) + x);
            // Two triangles with the same winding share the diagonal from a to a + n + 2.
            idx.insert(idx.end(), {a, uint16_t(a + 1), uint16_t(a + n + 2), a, uint16_t(a + n + 2), uint16_t(a + n + 1)});
        }
    ScenePack::Mesh m;
    m.set_vertexformat(0x112);
    m.set_numvertices(int(v.size()));
    // The explicit length matters because the raw floats contain zero bytes.
    m.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(V)));
    m.set_numindices(int(idx.size()));
    m.set_indices(std::string(reinterpret_cast<const char*>(idx.data()), idx.size() * 2));
    return m;
}

// Argument 0: grid size; 1: with the tree.
void BM_RayQuery(benchmark::State& state)
{
    const int n = int(state.range(0));
    GeomObject owner("Terrain");
    Mesh* mesh = new Mesh(Terrain(n), nullptr, &owner, 0, false);
    if (state.range(1))
        mesh->BuildCollisionTree();
    D3DXMATRIX world;
    D3DXMatrixRotationZ(&world, 0.3f);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> at(0, float(n));
    std::vector<std::pair<D3DXVECTOR3, D3DXVECTOR3>> rays;
    for (int i = 0; i < 256; ++i) {
        // Despite its name, local receives the world-space position of a point picked on the
        // unrotated grid.
        D3DXVECTOR3 target(at(random), at(random), 0), local;
        D3DXVec3TransformCoord(&local, &target, &world);
        // The ray starts 40 above the plane and points straight down, well clear of a surface
        // whose height stays within 3 of zero. The shift in x, up to a tenth of the grid size, can
        // carry a ray past the edge, so some may miss.
        rays.push_back({local + D3DXVECTOR3(at(random) * 0.1f, 0, 40), D3DXVECTOR3(0, 0, -1)});
    }
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const auto& ray = rays[i++ % rays.size()];
        D3DXVECTOR3 hit;
        hits += mesh->IntersectRay(&hit, nullptr, ray.first, ray.second, world);
        benchmark::DoNotOptimize(hit);
    }
    state.counters["queries/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    // The divisor falls back to 1 so that a run without iterations does not divide by zero.
    state.counters["hit share"] = double(hits) / double(i ? i : 1);
    state.counters["triangles"] = double(mesh->GetFaceCount());
    // The mesh is deleted by hand so that it goes while the buffer managers are still set and its
    // owner still exists.
    delete mesh;
    CVertexBufferManager::Set(nullptr);
    CIndexBufferManager::Set(nullptr);
}
BENCHMARK(BM_RayQuery)->Args({48, 0})->Args({48, 1})->Args({120, 0})->Args({120, 1});

}  // namespace

BENCHMARK_MAIN();
