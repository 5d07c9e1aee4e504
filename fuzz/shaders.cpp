// Fuzz target for the shader front ends: the first byte picks the assembler
// or the HLSL compiler (and its profile), the rest is the source text.
#include "d3dx9shader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    static const char* const kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_3_0"};
    const char* text = reinterpret_cast<const char*>(data + 1);
    UINT length = UINT(size - 1);
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    if (data[0] & 0x80)
        D3DXCompileShader(text, length, nullptr, nullptr, "main", kProfiles[data[0] % 5], 0, &code, &errors, nullptr);
    else
        D3DXAssembleShader(text, length, nullptr, nullptr, 0, &code, &errors);
    if (code)
        code->Release();
    if (errors)
        errors->Release();
    return 0;
}
