// Reading what a Direct3D device drew into a golden::Image (RGBA), for the
// tests that compare pictures; and the small TGA files that tests feed to
// texture loaders. Header-only so that the support library does not need
// the platform layer.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/Golden.h"

namespace golden {

// Each pixel of a locked surface of `bytes` bytes a pixel, decoded by
// `decode(pixel, rgba)`. A failed lock (no bits) gives a black picture.
template <typename Decode>
inline Image ReadLocked(const D3DLOCKED_RECT& lr, UINT width, UINT height, UINT bytes, Decode decode)
{
    Image image(static_cast<int>(width), static_cast<int>(height));
    if (!lr.pBits)
        return image;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            decode(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * bytes, image.At(int(x), int(y)));
    return image;
}

// The pixels of a locked 32-bit BGRA surface as RGBA; alpha 255 unless the
// surface's own alpha is kept.
inline Image FromLockedBgra(const D3DLOCKED_RECT& lr, UINT width, UINT height, bool keepAlpha)
{
    return ReadLocked(lr, width, height, 4, [keepAlpha](const BYTE* p, uint8_t* o) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = keepAlpha ? p[3] : 255;
    });
}

// One channel of `bits` bits widened to 8 by repeating its top bits, so that
// the largest value gives 255 and 0 gives 0.
inline uint8_t WidenChannel(unsigned value, unsigned bits)
{
    const unsigned v = value << (8 - bits);
    return static_cast<uint8_t>(v | (v >> bits));
}

// The pixels of a locked surface as RGBA, for the formats that back buffers
// and render targets take: A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5.
// Formats without alpha read alpha 255. Any other format fails the test and
// gives a black picture, rather than colours read with the wrong layout.
inline Image FromLocked(const D3DLOCKED_RECT& lr, UINT width, UINT height, D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return FromLockedBgra(lr, width, height, format == D3DFMT_A8R8G8B8);
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        break;
    default:
        ADD_FAILURE() << "surface format " << int(format) << " cannot be read as a picture";
        return Image(static_cast<int>(width), static_cast<int>(height));
    }
    return ReadLocked(lr, width, height, 2, [format](const BYTE* p, uint8_t* o) {
        const unsigned w = unsigned(p[0]) | unsigned(p[1]) << 8;
        if (format == D3DFMT_R5G6B5) {
            o[0] = WidenChannel(w >> 11, 5);
            o[1] = WidenChannel((w >> 5) & 0x3f, 6);
            o[3] = 255;
        } else {
            o[0] = WidenChannel((w >> 10) & 0x1f, 5);
            o[1] = WidenChannel((w >> 5) & 0x1f, 5);
            o[3] = format == D3DFMT_A1R5G5B5 && !(w & 0x8000) ? 0 : 255;
        }
        o[2] = WidenChannel(w & 0x1f, 5);
    });
}

// A render-target surface (or a back buffer) through GetRenderTargetData;
// alpha is 255 for formats without one.
inline Image ReadSurface(IDirect3DDevice9* device, IDirect3DSurface9* target)
{
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    Image image(int(desc.Width), int(desc.Height));
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                  nullptr),
              D3D_OK);
    if (!copy)
        return image;
    EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    image = FromLocked(lr, desc.Width, desc.Height, desc.Format);
    copy->UnlockRect();
    copy->Release();
    return image;
}

inline Image ReadBackBuffer(IDirect3DDevice9* device)
{
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    if (!back)
        return Image(0, 0);
    Image image = ReadSurface(device, back);
    back->Release();
    return image;
}

// The first level of a render-target texture.
inline Image ReadTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture)
{
    IDirect3DSurface9* level = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    if (!level)
        return Image(0, 0);
    Image image = ReadSurface(device, level);
    level->Release();
    return image;
}

}  // namespace golden

namespace test_images {

// An uncompressed 32-bit TGA of one colour, top-left origin.
inline std::string MakeTga(uint16_t w, uint16_t h, uint32_t argb)
{
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = static_cast<char>(w);
    tga[13] = static_cast<char>(w >> 8);
    tga[14] = static_cast<char>(h);
    tga[15] = static_cast<char>(h >> 8);
    tga[16] = 32;
    tga[17] = 0x28;
    for (int i = 0; i < w * h; ++i)
        tga.append(reinterpret_cast<const char*>(&argb), 4);
    return tga;
}

}  // namespace test_images
