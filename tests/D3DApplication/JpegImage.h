// A JPEG file decoded through D3DX into a golden::Image (RGBA), with the
// device given for the scratch surface.
#pragma once
#include "support/DeviceImage.h"
#include "support/Golden.h"

#include <d3d9.h>
#include <d3dx9tex.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the whole file into memory, lets D3DX find its size, decodes it into a scratch surface of
// that size and copies the pixels out. A failure at any step gives a default-constructed image
// instead of an exception, so callers should check the size first.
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
    // The surface already has the picture's size, so no filter is needed.
    if (SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, bytes.data(), UINT(bytes.size()), nullptr,
                                                  D3DX_FILTER_NONE, 0, nullptr))) {
        D3DLOCKED_RECT lr;
        if (SUCCEEDED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            // The copy must come before UnlockRect, because the locked pointer is valid only until
            // then.
            image = golden::FromLockedBgra(lr, info.Width, info.Height, false);
            surface->UnlockRect();
        }
    }
    surface->Release();
    return image;
}
