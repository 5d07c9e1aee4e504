// Effects: applying a typical shader pass (runs for every pass of every
// drawn material each frame, so it should make no allocation and cost no
// device call for unchanged states), copying a technique, and parsing a
// shipped effect file with its shader builds.
#include "Effects/EffectParser.h"
#include "Graphics/RenderStateManager.h"

#include <d3d9.h>
#include <d3d9_test.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* device = [] {
        d3d9_test::SetBackend("null");
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.hDeviceWindow = GetDesktopWindow();
        IDirect3DDevice9* d = nullptr;
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                          &pp, &d);
        CRenderStateManager::Instance()->Init(d);
        return d;
    }();
    return device;
}

std::string ShippedEffect(const char* name)
{
    // The shipped files, found beside this source in the tree.
    const std::string here = __FILE__;
    const std::string root = here.substr(0, here.rfind("/bench/"));
    std::ifstream in(root + "/resources/effects/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_ApplyShaderPass(benchmark::State& state)
{
    Device();
    const std::string text = ShippedEffect("DiffuseShader.xml");
    Effect effect;
    EffectParser parser;
    parser.Parse(text.data(), text.size(), &effect);
    Technique& technique = effect.GetTechnique(0);
    for (auto _ : state)
        technique.ApplyPass(0);
}
BENCHMARK(BM_ApplyShaderPass);

void BM_CopyTechnique(benchmark::State& state)
{
    Device();
    const std::string text = ShippedEffect("Glossy.xml");
    Effect effect;
    EffectParser parser;
    parser.Parse(text.data(), text.size(), &effect);
    for (auto _ : state) {
        Technique copy(effect.GetTechnique(0));
        benchmark::DoNotOptimize(copy.GetPassCount());
    }
}
BENCHMARK(BM_CopyTechnique);

void BM_ParseEffectFile(benchmark::State& state)
{
    Device();
    const std::string text = ShippedEffect(state.range(0) ? "Glossy.xml" : "Diffuse.xml");
    for (auto _ : state) {
        Effect effect;
        EffectParser parser;
        benchmark::DoNotOptimize(parser.Parse(text.data(), text.size(), &effect));
    }
}
BENCHMARK(BM_ParseEffectFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
