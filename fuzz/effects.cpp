// Fuzz target for effect files: the parser over any bytes (shaders are built
// on a device of the null backend), the meta-text splitter, and the error
// reformatter with the input as both source and error text.
#include "Effects/EffectParser.h"
#include "Graphics/RenderStateManager.h"
#include "Lua/LuaMetaText.h"

#include <d3d9.h>
#include <d3d9_test.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool MakeDevice()
{
    d3d9_test::SetBackend("null");
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = GetDesktopWindow();
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
        return false;
    CRenderStateManager::Instance()->Init(device);  // kept for the whole run
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MakeDevice();
    if (!ready || size > 65536)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    {
        Effect effect;
        EffectParser parser;
        parser.Parse(text, size, &effect);
        for (int t = 0; t < effect.GetTechniqueCount(); ++t) {
            Technique copy(effect.GetTechnique(t));
            for (int p = 0; p < copy.GetPassCount(); ++p)
                copy.ApplyPass(p);
        }
    }
    CLuaMetaText meta;
    meta.SetSource(text, size);
    meta.Parse();
    const std::string half(text, size / 2);
    EffectParser::FormatShaderError(half, std::string(text + size / 2, size - size / 2));
    return 0;
}
