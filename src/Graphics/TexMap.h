// Texture loading rules shared by the texture maps: the texture format from
// the desktop format, dropping the largest levels of a compressed DDS image,
// one retry at half size for very large images, alpha derived from colour,
// diffuse colour merged into an alpha texture, and the process-wide texture
// byte counter. Main thread only.
#pragma once
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a map tells the loader about one frame. A width or height of 0 takes
// the image's own size.
struct TextureLoadRequest {
    UINT width = 0;
    UINT height = 0;
    std::string name;
    int32_t frameCount = 1;
    int32_t frameIndex = 0;
    UINT skipLevels = 0;
};

// Process-wide loading settings: the mip levels per map kind (0 asks for a
// full chain) and the image filter of every load.
struct TextureLoadSettings {
    UINT diffuseMipLevels = 1;
    UINT diffuseAlphaMipLevels = 1;
    UINT lightMipLevels = 1;
    UINT alphaMipLevels = 1;
    DWORD textureFilter = 4;  // D3DX_FILTER_TRIANGLE
};
extern TextureLoadSettings g_TextureLoadSettings;
// Stores the image filter and returns the previous one.
DWORD SetTextureFilter(DWORD filter);

// Bits per texel and mask and shift of alpha, red, green and blue.
struct ChannelLayout {
    uint32_t bits;
    uint32_t alphaMask, alphaShift;
    uint32_t redMask, redShift;
    uint32_t greenMask, greenShift;
    uint32_t blueMask, blueShift;
    bool operator==(const ChannelLayout& o) const
    {
        return bits == o.bits && alphaMask == o.alphaMask && redMask == o.redMask && greenMask == o.greenMask &&
               blueMask == o.blueMask;
    }
};
ChannelLayout GetChannelLayout(D3DFORMAT format);

// A DXT-compressed DDS image without its first `count` levels (as far as
// the file holds them). True with the reduced image in *out; false when the
// image is to be used unchanged.
bool SkipDdsMipLevels(const BYTE* bytes, size_t length, UINT count, std::vector<BYTE>* out);

// Creates a managed texture from the bytes of an image file with the
// render-state manager's device: the request's size (0: the image's own),
// the mip levels and format given, the loading settings' filter. Drops DDS
// levels first when the request says so; retries once at half size when a
// side is 2048 or more. Counts the bytes it made. Null on failure.
IDirect3DTexture9* LoadTextureFromMemory(const BYTE* data, size_t length, const TextureLoadRequest& request,
                                         UINT levels, D3DFORMAT format);

// Whether the device takes the format as a texture on adapter 0 with the
// kept display format; refresh reads the Direct3D object and display mode again.
bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh);
// Forgets the kept Direct3D object and display mode (tests change adapters).
void ResetTextureFormatSupport();

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseLightTextureFormat(IDirect3DDevice9* device);

void DeriveAlphaFromColor(IDirect3DTexture9* texture, bool threshold);
void MergeDiffuseIntoAlpha(const char* alphaName, const char* diffuseName, IDirect3DTexture9* alphaTexture,
                           IDirect3DTexture9* diffuseTexture);

// The running total of texture bytes that every texture creator feeds.
class CResourceManager {
public:
    static CResourceManager* Instance();
    // Replaces the instance, deleting the previous one.
    static void SetInstance(CResourceManager* manager);

    // Adds the bytes of a texture or cube texture; the name is the caller's.
    void AddTexture(const char* name, IDirect3DBaseTexture9* texture);
    void AddTexture(IDirect3DBaseTexture9* texture) { AddTexture(nullptr, texture); }
    DWORD GetTotalBytes() const { return m_dwTotalBytes; }

private:
    DWORD m_dwTotalBytes = 0;
};
