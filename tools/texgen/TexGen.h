// Procedural texture making for the build-time generators: a pixel buffer,
// seeded value noise that tiles, colour packing, and encoders for TGA, JPEG,
// DDS (DXT1/DXT5 with a full mip chain, or uncompressed) and DDS cube maps.
// Compressed files are made by our D3DX on the null device, so the same
// pixels always give the same bytes. Single-threaded.
#pragma once
#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

namespace texgen {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // top row first
    Pixels(int w, int h) : width(w), height(h), argb(static_cast<size_t>(w) * h, 0) {}
    uint32_t& At(int x, int y) { return argb[static_cast<size_t>(y) * width + x]; }
    uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

uint32_t Hash(int x, int y, uint32_t seed);
// 0..1 from the lattice point.
float Lattice(int x, int y, uint32_t seed);
// Smooth value noise that wraps every periodX lattice cells across and
// periodY down, so that the textures tile.
float ValueNoise(float x, float y, int periodX, int periodY, uint32_t seed);
// Fractal sum of octaves in 0..1; u, v in 0..1 over the texture. The lattice
// has basePeriod cells across and basePeriod / stretch down (stretch a power
// of two up to basePeriod), which draws features stretch times taller than
// wide and still tiles.
float Fbm(float u, float v, int basePeriod, int octaves, uint32_t seed, int stretch = 1);

// A tiling normal map of the slopes of Fbm(u, v, basePeriod, octaves, seed):
// rgb holds the normal as n * 0.5 + 0.5 with z up; strength steepens it.
Pixels RippleNormals(int size, int basePeriod, int octaves, uint32_t seed, float strength);

uint8_t Byte(float v);  // 0..1 clamped, rounded
uint32_t Argb(float a, float r, float g, float b);

bool WriteFile(const std::string& path, const void* data, size_t size);
// Uncompressed true-colour TGA, top row first (descriptor bit 5).
std::string EncodeTga(const Pixels& p, bool alpha);
bool WriteTga(const std::string& path, const Pixels& p, bool alpha);

// A device on the null backend, for D3DX's compression and JPEG coding.
class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    IDirect3DDevice9* Get() const { return m_pDevice; }
    // A one-level A8R8G8B8 surface holding the pixels.
    IDirect3DTexture9* Upload(const Pixels& p);

private:
    IDirect3D9* m_pD3d = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
};

// DDS in DXT1 or DXT5 with a full mip chain, compressed and filtered by D3DX;
// with mips false only the top level. Empty on failure.
std::string EncodeDds(Device& device, const Pixels& p, D3DFORMAT format, bool mips = true);
bool WriteDds(Device& device, const std::string& path, const Pixels& p, D3DFORMAT format);
// A cube map of six square A8R8G8B8 faces in the order +X, -X, +Y, -Y, +Z,
// -Z, one level each. Empty when the faces differ in size or are not square.
std::string EncodeCubeDds(const std::vector<Pixels>& faces);
std::string EncodeJpeg(Device& device, const Pixels& p);
bool WriteJpeg(Device& device, const std::string& path, const Pixels& p);

}  // namespace texgen
