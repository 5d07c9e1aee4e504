// Text and overlay: characters per second turned into quads by a text batch
// build (16,384 characters in 410 strings, kerning on), and overlay shapes
// queued per second (a sphere is 120 lines).
#include "../tests/support/FontData.h"
#include "Graphics/BitmapFont.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"

#include <d3d9.h>
#include <d3d9_test.h>

#include <benchmark/benchmark.h>

namespace {

// Times text batch builds and debug sphere drawing on a Direct3D device from the null backend.
// NullDevice creates the device and hands it to the render state manager; its destructor deletes
// the shared managers first and releases the device and the Direct3D object last. Both benchmarks
// declare it before anything else, so it is destroyed after the other locals.
class NullDevice {
public:
    NullDevice()
    {
        // The backend is chosen before Direct3DCreate9 is called.
        d3d9_test::SetBackend("null");
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // No window is created here; the handle is only a non-null number.
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1234));
        pp.Windowed = TRUE;
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                          &pp, &device);
        CRenderStateManager::Instance()->Init(device);
    }
    ~NullDevice()
    {
        DeleteDebugInfo();
        CVertexBufferManager::Set(nullptr);
        CIndexBufferManager::Set(nullptr);
        DeleteRenderStateManager(CRenderStateManager::Instance());
        // Both pointers start as null, so a failed creation leaves nothing to release.
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

void BM_CachedTextBuild(benchmark::State& state)
{
    NullDevice d;
    BitmapFont font;
    const std::vector<uint8_t> data = fontdata::BlockFont();
    font.LoadFromMemory(data.data(), data.size());
    CachedText text;
    text.SetFont(&font);
    const std::string line = "AVABAVAVBBAVAVABAVAVBBAVAVABAVAVBBAVAVAB";  // 40 characters
    // Stops after 410 strings or before the first line that would not fit whole, whichever comes
    // first. The actual character count is therefore read back for the rate below.
    for (int i = 0; i < 410 && text.GetCharacterCount() + line.size() <= CachedText::kMaxCharacters; ++i)
        text.AddText(line, {float(i % 7) * 10, float(i) * 2}, {1, 1, 1, 1}, 1);
    // One untimed build comes first, so one-off work such as growing buffers stays out of the
    // figures.
    text.Build();
    for (auto _ : state) {
        text.Build();
        benchmark::DoNotOptimize(text.GetQuadCount());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(text.GetCharacterCount()));
}
BENCHMARK(BM_CachedTextBuild);

void BM_DebugInfoSphere(benchmark::State& state)
{
    NullDevice d;
    CDebugInfo* info = CDebugInfo::Instance();
    for (auto _ : state) {
        // Without this the lines of earlier passes would pile up in the shared object.
        info->Clear();
        info->DrawSphere(2, {1, 2, 3}, {1, 0, 0, 1});
        benchmark::DoNotOptimize(info->GetLines().GetVertexCount());
    }
    // One item is a whole sphere, not a single line.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugInfoSphere);

}  // namespace

BENCHMARK_MAIN();
