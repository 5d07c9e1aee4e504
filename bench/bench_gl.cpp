// The Direct3D 9 layer over its backends: draw calls per second with state
// changes between them (null and gl), shader translation (first and
// cached), and the frame time of a 1024x768 frame with 10 full-screen
// blended quads and 20,000 small triangles. Run with LP_NUM_THREADS=2 to
// see the rasteriser on two threads.
#include <d3d9.h>
#include <d3d9_test.h>
#include <d3dx9shader.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    Device(const char* backend, UINT w, UINT h)
    {
        d3d9_test::SetBackend(backend);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (d3d)
            d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    }
    ~Device()
    {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
};

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Small triangles with a state change before each: blend on/off, a stage
// operation and the texture factor, as a scene's material changes do.
void BM_DrawCallsWithStateChanges(benchmark::State& state, const char* backend)
{
    Device d(backend, 256, 256);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetFVF(kFvf);
    const ScreenVertex tri[] = {{10, 10, 0.5f, 1, 0xffff0000}, {20, 10, 0.5f, 1, 0xff00ff00},
                                {10, 20, 0.5f, 1, 0xff0000ff}};
    dev->BeginScene();
    unsigned i = 0;
    for (auto _ : state) {
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1);
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xff000000 | i);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, (i & 2) ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
        if (FAILED(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ScreenVertex)))) {
            state.SkipWithError("draw failed");
            break;
        }
        ++i;
        if ((i & 1023) == 0) {
            // Keep the GL queue from growing without bound.
            dev->EndScene();
            dev->Present(nullptr, nullptr, nullptr, nullptr);
            dev->BeginScene();
        }
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_DrawCallsWithStateChanges, null, "null");
BENCHMARK_CAPTURE(BM_DrawCallsWithStateChanges, gl, "gl");

// 1024x768: 10 blended full-screen quads, then 20,000 small triangles from
// one vertex buffer, then Present (which reads the frame back).
void BM_Frame1024x768(benchmark::State& state)
{
    Device d("gl", 1024, 768);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    const UINT triangles = 20000;
    IDirect3DVertexBuffer9* vb = nullptr;
    dev->CreateVertexBuffer(triangles * 3 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &vb,
                            nullptr);
    ScreenVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    for (UINT t = 0; t < triangles; ++t) {
        const float x = float((t * 37) % 1000), y = float((t * 53) % 740);
        v[t * 3 + 0] = {x, y, 0.5f, 1, 0xffffffff};
        v[t * 3 + 1] = {x + 8, y, 0.5f, 1, 0xffff8000};
        v[t * 3 + 2] = {x, y + 8, 0.5f, 1, 0xff0080ff};
    }
    vb->Unlock();
    const ScreenVertex quad[] = {{0, 0, 0.5f, 1, 0x40ffffff}, {1024, 0, 0.5f, 1, 0x40ff0000},
                                 {0, 768, 0.5f, 1, 0x4000ff00}, {1024, 768, 0.5f, 1, 0x400000ff}};
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(kFvf);
    for (auto _ : state) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        dev->BeginScene();
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        for (int q = 0; q < 10; ++q)
            dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles);
        dev->SetStreamSource(0, nullptr, 0, 0);
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    vb->Release();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Frame1024x768)->Unit(benchmark::kMillisecond);

// Setting up an assembled shader pair: /0 new shader objects with the disk
// cache of program binaries off (translate, compile, link: a first start;
// run with MESA_SHADER_CACHE_DISABLE=true to keep the driver's own cache
// out too), /1 new objects with the disk cache warm (a second start), /2
// shaders already used by this device.
void BM_ShaderSetUp(benchmark::State& state)
{
    setenv("TARN_GL_PROGRAM_CACHE", state.range(0) == 0 ? "0" : "1", 1);
    Device d("gl", 64, 64);
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DDevice9* dev = d.device;
    const bool cached = state.range(0) == 2;
    const char* vsText = "vs_1_1\ndcl_position v0\ndcl_texcoord v7\nm4x4 oPos, v0, c0\nmov oT0, v7\n";
    const char* psText = "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c3\nmov oC0, r0\n";
    ID3DXBuffer* vsCode = nullptr;
    ID3DXBuffer* psCode = nullptr;
    D3DXAssembleShader(vsText, UINT(std::strlen(vsText)), nullptr, nullptr, 0, &vsCode, nullptr);
    D3DXAssembleShader(psText, UINT(std::strlen(psText)), nullptr, nullptr, 0, &psCode, nullptr);
    if (!vsCode || !psCode) {
        state.SkipWithError("assembler failed");
        return;
    }
    const float tri[3][5] = {{0, 0, 0.5f, 0, 0}, {1, 0, 0.5f, 1, 0}, {0, 1, 0.5f, 0, 1}};
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    auto make = [&] {
        dev->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vs);
        dev->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &ps);
    };
    make();
    dev->BeginScene();
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
            vs->Release();
            ps->Release();
            make();
            state.ResumeTiming();
        }
        dev->SetVertexShader(vs);
        dev->SetPixelShader(ps);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]);
    }
    dev->EndScene();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
    vsCode->Release();
    psCode->Release();
}
BENCHMARK(BM_ShaderSetUp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
