// Render-device layer: a render-state set through the cache with an unchanged
// value against the same set made on the device directly; buffer-pool
// allocations (create, write, upload, release) per second; the shadow
// casters' triangle coverage of five people-sized meshes on a 1024 target,
// a triangle at a time and as indexed lists.
#include "Graphics/BlurRender.h"
#include "Graphics/BufferManager.h"
#include "Graphics/RenderStateManager.h"

#include <d3d9.h>
#include <d3d9_test.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A windowed device on the null backend with the cache initialised over it.
class NullDevice {
public:
    NullDevice()
    {
        d3d9_test::SetBackend("null");
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                          &pp, &device);
        CRenderStateManager::Instance()->Init(device);
    }
    ~NullDevice()
    {
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        DeleteRenderStateManager(CRenderStateManager::Instance());
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

// The states a material pass typically sets, all at their cached values.
const D3DRENDERSTATETYPE kStates[] = {D3DRS_ZENABLE,        D3DRS_ZWRITEENABLE, D3DRS_CULLMODE, D3DRS_ALPHABLENDENABLE,
                                      D3DRS_SRCBLEND,       D3DRS_DESTBLEND,    D3DRS_FOGENABLE, D3DRS_LIGHTING};

void BM_SetRenderStateCachedUnchanged(benchmark::State& state)
{
    NullDevice d;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    DWORD values[8];
    for (int i = 0; i < 8; ++i)
        values[i] = rsm->GetRenderState(kStates[i]);
    size_t i = 0;
    for (auto _ : state) {
        rsm->SetRenderState(kStates[i & 7], values[i & 7]);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRenderStateCachedUnchanged);

void BM_SetRenderStateOnTheDevice(benchmark::State& state)
{
    NullDevice d;
    DWORD values[8];
    for (int i = 0; i < 8; ++i)
        values[i] = CRenderStateManager::Instance()->GetRenderState(kStates[i]);
    size_t i = 0;
    for (auto _ : state) {
        d.device->SetRenderState(kStates[i & 7], values[i & 7]);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRenderStateOnTheDevice);

// For comparison: every set changes the value, so each one reaches the device
// and is recorded in the open save level.
void BM_SetRenderStateCachedChanging(benchmark::State& state)
{
    NullDevice d;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    DWORD value = 0;
    for (auto _ : state)
        rsm->SetRenderState(D3DRS_ALPHAREF, ++value & 0xFF);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetRenderStateCachedChanging);

// A client of 300 indices and one of 100 vertices: created, written,
// uploaded into the shared buffers and released, as a mesh load does.
void BM_BufferPoolAllocations(benchmark::State& state)
{
    NullDevice d;
    // A long-lived client keeps the shared buffers alive between rounds.
    auto keepIndices = CIndexBufferManager::Instance()->CreateBuffer(600, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                     D3DPOOL_MANAGED, false, "Keep");
    auto keepVertices = CVertexBufferManager::Instance()->CreateBuffer(
        3200, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false, "Keep");
    keepIndices->Update();
    keepVertices->Update();
    for (auto _ : state) {
        auto indices = CIndexBufferManager::Instance()->CreateBuffer(600, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                                     D3DPOOL_MANAGED, false, "Bench");
        auto vertices = CVertexBufferManager::Instance()->CreateBuffer(
            3200, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false, "Bench");
        indices->Lock(true)[0] = 1;
        vertices->Lock(true)[0] = 1;
        benchmark::DoNotOptimize(indices->GetBuffer());
        benchmark::DoNotOptimize(vertices->GetBuffer());
        indices.reset();
        vertices.reset();
        // The next update of the kept clients packs the released ones out.
        keepIndices->Lock(true);
        keepVertices->Lock(true);
        keepIndices->Update();
        keepVertices->Update();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BufferPoolAllocations);

}  // namespace

// Five cylinders of 40 x 28 points (2184 triangles each), about 60 x 100
// pixels of a 1024 target, in clip space at w 2.
struct Casters {
    Casters()
    {
        for (int c = 0; c < 5; ++c) {
            const float cx = -0.8f + 0.4f * float(c), cy = -0.5f + 0.2f * float(c);
            for (int row = 0; row < 28; ++row)
                for (int k = 0; k < 40; ++k) {
                    const float a = 6.2831853f * float(k) / 40.0f;
                    points.insert(points.end(), {(cx + 0.06f * std::cos(a)) * 2.0f,
                                                 (cy + 0.2f * float(row) / 27.0f + 0.01f * std::sin(a)) * 2.0f, 1.0f,
                                                 2.0f});
                }
            const int base = c * 28 * 40;
            for (int row = 0; row + 1 < 28; ++row)
                for (int k = 0; k < 40; ++k) {
                    const int a = base + row * 40 + k, b = base + row * 40 + (k + 1) % 40;
                    indices.insert(indices.end(), {uint16_t(a), uint16_t(b), uint16_t(a + 40), uint16_t(b),
                                                   uint16_t(b + 40), uint16_t(a + 40)});
                }
        }
    }
    std::vector<float> points;
    std::vector<uint16_t> indices;
};

void BM_CasterCoverage(benchmark::State& state)
{
    const Casters casters;
    const D3DVIEWPORT9 viewport{0, 0, 1024, 1024, 0, 1};
    const bool lists = state.range(0) != 0;
    size_t rects = 0;
    for (auto _ : state) {
        CTriangleCoverage coverage(viewport);
        if (lists) {
            coverage.AddTriangles(casters.points.data(), casters.points.size() / 4, casters.indices.data(),
                                  casters.indices.size());
        } else {
            for (size_t k = 0; k + 2 < casters.indices.size(); k += 3)
                coverage.AddTriangle(&casters.points[casters.indices[k] * 4u],
                                     &casters.points[casters.indices[k + 1] * 4u],
                                     &casters.points[casters.indices[k + 2] * 4u]);
        }
        std::vector<RECT> out;
        coverage.AppendRects(out);
        rects = out.size();
    }
    state.SetLabel(lists ? "indexed lists" : "a triangle at a time");
    state.counters["triangles"] = double(casters.indices.size() / 3);
    state.counters["rects"] = double(rects);
}
BENCHMARK(BM_CasterCoverage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
