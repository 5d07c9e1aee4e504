// A JPEG file decoded through D3DX into a golden::Image (RGBA), with the
// device given for the scratch surface.
#pragma once
#include "support/Golden.h"

#include <d3d9.h>
#include <d3dx9tex.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline golden::Image ReadJpeg(IDirect3DDevice9* device, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    D3DXIMAGE_INFO info{};
    if (bytes.empty() || FAILED(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info)))
        return {};
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                   nullptr)))
        return {};
    golden::Image image;
    if (SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, bytes.data(), UINT(bytes.size()), nullptr,
                                                  D3DX_FILTER_NONE, 0, nullptr))) {
        D3DLOCKED_RECT lr;
        if (SUCCEEDED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            image = golden::Image(int(info.Width), int(info.Height));
            for (UINT y = 0; y < info.Height; ++y)
                for (UINT x = 0; x < info.Width; ++x) {
                    const BYTE* p = static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * 4;
                    uint8_t* o = image.At(int(x), int(y));
                    o[0] = p[2];
                    o[1] = p[1];
                    o[2] = p[0];
                    o[3] = 255;
                }
            surface->UnlockRect();
        }
    }
    surface->Release();
    return image;
}
