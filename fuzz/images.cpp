// Fuzz target for the image loaders: header reading, full decoding, and the
// conversions and filters a texture load runs on what was decoded.
#include "d3dx9tex.h"
#include "d3dx9/tex/image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    D3DXIMAGE_INFO info;
    HRESULT infoResult = D3DXGetImageInfoFromFileInMemory(data, UINT(size), &info);
    d3dx9::Image img;
    if (FAILED(d3dx9::DecodeImage(data, size, &img)))
        return 0;
    if (FAILED(infoResult) || info.Width != img.info.Width || info.Height != img.info.Height)
        __builtin_trap();  // the header reader and the decoder disagree
    for (const d3dx9::ImageLevel& level : img.data) {
        // Keep each input cheap: large pictures are only decoded.
        if (uint64_t(level.width) * level.height > (uint64_t(1) << 16))
            continue;
        std::vector<uint32_t> argb = d3dx9::LevelToArgb(level);
        UINT w = level.width > 1 ? level.width / 2 : 1, h = level.height > 1 ? level.height / 2 : 1;
        std::vector<uint32_t> half = d3dx9::Resample(argb, level.width, level.height, w, h, D3DX_FILTER_TRIANGLE);
        for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_R5G6B5, D3DFMT_A8L8}) {
            std::vector<uint8_t> out(d3dx9::FormatRowBytes(f, w) * d3dx9::FormatRowCount(f, h));
            d3dx9::StoreArgb(half.data(), w, h, f, out.data(), d3dx9::FormatRowBytes(f, w), true);
        }
    }
    return 0;
}
