// Platform layer: Direct3D 9 state-setting calls per second on the null
// backend (what the render-state cache saves when it skips a call), and a
// draw's cost in the device core.
#include <d3d9.h>
#include <d3d9_test.h>

#include <benchmark/benchmark.h>

namespace {

// Each benchmark builds its own NullDevice before its timed loop, so creating the device is not
// part of the measured time and no state carries over from one benchmark to the next. The loop
// then repeats one kind of device call, and SetItemsProcessed turns the iteration count into a
// rate. Textures and buffers a benchmark makes are unbound and released in its body, before the
// local device is destroyed at the end of the function.
struct NullDevice {
    NullDevice()
    {
        // The backend is chosen before Direct3DCreate9, so that the objects made below come from
        // it.
        d3d9_test::SetBackend("null");
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 256;
        pp.BackBufferHeight = 256;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(1));
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    }
    ~NullDevice()
    {
        // Released in the reverse order of creation, the device before the interface that made it.
        device->Release();
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

void BM_D3D9_SetRenderState(benchmark::State& state)
{
    NullDevice n;
    // The toggle in the loop passes 1, 0, 1, 0, so no call repeats the value set just before it.
    DWORD v = 0;
    for (auto _ : state)
        n.device->SetRenderState(D3DRS_ALPHABLENDENABLE, v ^= 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_D3D9_SetRenderState);

void BM_D3D9_SetRenderStateLogged(benchmark::State& state)
{
    NullDevice n;
    d3d9_test::EnableCallLog(n.device, true);
    DWORD v = 0, calls = 0;
    for (auto _ : state) {
        n.device->SetRenderState(D3DRS_ALPHABLENDENABLE, v ^= 1);
        // True at calls 1024, 2048 and so on, which keeps the log from growing with the iteration
        // count.
        if ((++calls & 0x3ff) == 0)
            d3d9_test::ClearCallLog(n.device);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_D3D9_SetRenderStateLogged);

void BM_D3D9_SetTextureStageAndSamplerState(benchmark::State& state)
{
    NullDevice n;
    DWORD i = 0;
    for (auto _ : state) {
        // The index runs through 0 to 7 and wraps, so from the ninth iteration on the calls set
        // values already in place.
        n.device->SetTextureStageState(i & 7, D3DTSS_COLOROP, D3DTOP_MODULATE);
        n.device->SetSamplerState(i & 7, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        ++i;
    }
    // Two calls per iteration, counted as two items.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_D3D9_SetTextureStageAndSamplerState);

void BM_D3D9_SetTransform(benchmark::State& state)
{
    NullDevice n;
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    for (auto _ : state) {
        m._41 += 1.0f;
        n.device->SetTransform(D3DTS_WORLD, &m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_D3D9_SetTransform);

void BM_D3D9_SetVertexShaderConstantF(benchmark::State& state)
{
    NullDevice n;
    float c[16] = {};
    for (auto _ : state) {
        c[0] += 1.0f;
        // Four registers of four floats, c4 to c7, use all 16 elements.
        n.device->SetVertexShaderConstantF(4, c, 4);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_D3D9_SetVertexShaderConstantF);

void BM_D3D9_SetTextureRebind(benchmark::State& state)
{
    NullDevice n;
    IDirect3DTexture9* t[2] = {};
    for (auto& tex : t)
        n.device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    DWORD i = 0;
    for (auto _ : state)
        n.device->SetTexture(0, t[i++ & 1]);
    state.SetItemsProcessed(state.iterations());
    // Unbinds the last texture first, as the device holds a reference to what is bound.
    n.device->SetTexture(0, nullptr);
    for (auto* tex : t)
        tex->Release();
}
BENCHMARK(BM_D3D9_SetTextureRebind);

void BM_D3D9_DrawIndexedPrimitive(benchmark::State& state)
{
    NullDevice n;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    // 1024 vertices of 24 bytes: three position and three normal floats, matching the FVF and the
    // stream stride.
    n.device->CreateVertexBuffer(1024 * 24, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr);
    // 1000 triangles need 3000 indices of two bytes each.
    n.device->CreateIndexBuffer(3000 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    n.device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    n.device->SetStreamSource(0, vb, 0, 24);
    n.device->SetIndices(ib);
    n.device->BeginScene();
    for (auto _ : state)
        n.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 1024, 0, 1000);
    n.device->EndScene();
    state.SetItemsProcessed(state.iterations());
    n.device->SetStreamSource(0, nullptr, 0, 0);
    n.device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}
BENCHMARK(BM_D3D9_DrawIndexedPrimitive);

}  // namespace

BENCHMARK_MAIN();
