// texgen: writes the procedural textures of the test scene into a folder.
//   texgen OUTDIR
// Every texture is computed from a seeded noise, so each build writes the
// same bytes. Compressed DDS files are made by our D3DX on the null device
// (a texture created from the pixels in DXT form with a full mip chain,
// whose levels are then written in the DDS container); JPEG through
// D3DXSaveSurfaceToFile; TGA is written here, since D3DX does not save it.
#include <d3d9.h>
#include <d3d9_test.h>
#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // top row first
    Pixels(int w, int h) : width(w), height(h), argb(static_cast<size_t>(w) * h, 0) {}
    uint32_t& At(int x, int y) { return argb[static_cast<size_t>(y) * width + x]; }
};

// --- noise -------------------------------------------------------------------

uint32_t Hash(int x, int y, uint32_t seed)
{
    uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^ static_cast<uint32_t>(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float Lattice(int x, int y, uint32_t seed)
{
    return static_cast<float>(Hash(x, y, seed) & 0xFFFF) / 65535.0f;
}

// Smooth value noise that wraps every `periodX` lattice cells across and
// `periodY` down, so that the textures tile.
float ValueNoise(float x, float y, int periodX, int periodY, uint32_t seed)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto wrapX = [periodX](int v) { return ((v % periodX) + periodX) % periodX; };
    auto wrapY = [periodY](int v) { return ((v % periodY) + periodY) % periodY; };
    const float a = Lattice(wrapX(x0), wrapY(y0), seed), b = Lattice(wrapX(x0 + 1), wrapY(y0), seed);
    const float c = Lattice(wrapX(x0), wrapY(y0 + 1), seed), d = Lattice(wrapX(x0 + 1), wrapY(y0 + 1), seed);
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Fractal sum of octaves in 0..1; u, v in 0..1 over the texture. The lattice
// has basePeriod cells across and basePeriod / stretch down (stretch a power
// of two up to basePeriod), which draws features stretch times taller than
// wide and still tiles.
float Fbm(float u, float v, int basePeriod, int octaves, uint32_t seed, int stretch = 1)
{
    float sum = 0, amplitude = 0.5f, total = 0;
    int period = basePeriod;
    for (int o = 0; o < octaves; ++o) {
        const int periodY = std::max(1, period / stretch);
        sum += amplitude * ValueNoise(u * static_cast<float>(period), v * static_cast<float>(periodY), period,
                                      periodY, seed + static_cast<uint32_t>(o));
        total += amplitude;
        amplitude *= 0.5f;
        period *= 2;
    }
    return sum / total;
}

uint8_t Byte(float v)
{
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

uint32_t Argb(float a, float r, float g, float b)
{
    return static_cast<uint32_t>(Byte(a)) << 24 | static_cast<uint32_t>(Byte(r)) << 16 |
           static_cast<uint32_t>(Byte(g)) << 8 | Byte(b);
}

// --- the textures ------------------------------------------------------------

// Grass: green with darker patches and fine blade streaks.
Pixels Grass(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const float patches = Fbm(u, v, 4, 4, 11);
            const float blades = Fbm(u, v, 64, 2, 23, 4);
            const float t = 0.55f * patches + 0.45f * blades;
            p.At(x, y) = Argb(1, 0.18f + 0.25f * t, 0.35f + 0.4f * t, 0.08f + 0.12f * t);
        }
    return p;
}

// Light map: mostly lit, with soft round shadows where the objects stand.
// Blob centres are in 0..1 texture space (the terrain's second set).
Pixels Shadows(int size)
{
    struct Blob { float u, v, radius, depth; };
    // Beside each object of the scene (u = (x + 40) / 80, v = (40 - y) / 80),
    // cast away from the sun (towards -x, +y), and two broad patches of
    // cloud shade.
    const float du = -0.012f, dv = -0.022f;
    const Blob blobs[] = {{0.420f + du, 0.550f + dv, 0.050f, 0.6f}, {0.538f + du, 0.413f + dv, 0.045f, 0.6f},
                          {0.444f + du, 0.600f + dv, 0.035f, 0.55f}, {0.500f + du, 0.660f + dv, 0.055f, 0.6f},
                          {0.413f + du, 0.450f + dv, 0.040f, 0.55f}, {0.625f + du, 0.525f + dv, 0.055f, 0.5f},
                          {0.595f + du, 0.445f + dv, 0.035f, 0.5f},  {0.538f + du, 0.538f + dv, 0.025f, 0.5f},
                          {0.300f, 0.350f, 0.120f, 0.35f},           {0.720f, 0.700f, 0.100f, 0.35f}};
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            float light = 1.0f;
            for (const Blob& b : blobs) {
                const float d = std::hypot(u - b.u, v - b.v) / b.radius;
                const float shade = d >= 1 ? 0 : (1 - d * d) * (1 - d * d);  // soft edge
                light -= b.depth * shade;
            }
            light = std::max(light, 0.25f) * (0.9f + 0.1f * Fbm(u, v, 8, 2, 31));
            p.At(x, y) = Argb(1, light, light, light * 0.95f);
        }
    return p;
}

// Bricks: offset courses of reddish bricks in light mortar.
Pixels Bricks(int size)
{
    Pixels p(size, size);
    const int rows = 8, columns = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const int row = static_cast<int>(v * rows);
            const float fu = u * columns + (row % 2 ? 0.5f : 0.0f);
            const float cu = fu - std::floor(fu), cv = v * rows - static_cast<float>(row);
            const bool mortar = cu < 0.05f || cu > 0.95f || cv < 0.08f || cv > 0.92f;
            const int brick = static_cast<int>(std::floor(fu)) + row * 17;
            const float tone = Lattice(brick, row, 5) * 0.25f;
            const float grain = Fbm(u, v, 16, 3, 41) * 0.2f;
            if (mortar)
                p.At(x, y) = Argb(1, 0.75f + grain, 0.72f + grain, 0.66f + grain);
            else
                p.At(x, y) = Argb(1, 0.55f + tone + grain, 0.22f + tone * 0.5f + grain, 0.15f + grain);
        }
    return p;
}

// Checker of two colours, 8 x 8 squares.
Pixels Checker(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            p.At(x, y) = ((x * 8 / size + y * 8 / size) % 2) ? Argb(1, 0.9f, 0.85f, 0.2f) : Argb(1, 0.15f, 0.3f, 0.75f);
    return p;
}

// Plaster: nearly white with a faint grain, for vertex-coloured objects whose
// colours should show through.
Pixels Plaster(int size)
{
    Pixels p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            const float g = 0.88f + 0.12f * Fbm(u, v, 8, 3, 61);
            p.At(x, y) = Argb(1, g, g, g);
        }
    return p;
}

// A tree for the billboard: a trunk under a leafy crown; transparent around
// it. Row 0 is the top of the tree.
Pixels Tree(int size)
{
    Pixels p(size, size);
    const float s = static_cast<float>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / s, v = (static_cast<float>(y) + 0.5f) / s;
            const float leafy = Fbm(u, v, 16, 3, 53);
            // Crown: a ragged disc over the upper two thirds.
            const float crown = std::hypot((u - 0.5f) / 0.42f, (v - 0.40f) / 0.38f) + (leafy - 0.5f) * 0.35f;
            const bool trunk = std::fabs(u - 0.5f) < 0.05f + 0.03f * v && v > 0.6f && v < 0.98f;
            if (crown < 1.0f)
                p.At(x, y) = Argb(1, 0.10f + 0.25f * leafy, 0.30f + 0.45f * leafy, 0.06f + 0.1f * leafy);
            else if (trunk)
                p.At(x, y) = Argb(1, 0.35f, 0.22f, 0.12f);
            else
                p.At(x, y) = Argb(0, 0.2f, 0.3f, 0.1f);  // colour kept near the leaves for filtering
        }
    return p;
}

// --- writers -----------------------------------------------------------------

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

// Uncompressed true-colour TGA, top row first (descriptor bit 5).
bool WriteTga(const std::string& path, const Pixels& p, bool alpha)
{
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(p.width & 0xFF);
    bytes[13] = static_cast<uint8_t>(p.width >> 8);
    bytes[14] = static_cast<uint8_t>(p.height & 0xFF);
    bytes[15] = static_cast<uint8_t>(p.height >> 8);
    bytes[16] = alpha ? 32 : 24;
    bytes[17] = static_cast<uint8_t>(0x20 | (alpha ? 8 : 0));
    for (uint32_t c : p.argb) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
        bytes.push_back(static_cast<uint8_t>(c >> 16));
        if (alpha)
            bytes.push_back(static_cast<uint8_t>(c >> 24));
    }
    return WriteFile(path, bytes.data(), bytes.size());
}

class Device {
public:
    Device()
    {
        d3d9_test::SetBackend("null");
        m_pD3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!m_pD3d)
            return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(1));
        pp.Windowed = TRUE;
        m_pD3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                             &pp, &m_pDevice);
    }
    ~Device()
    {
        if (m_pDevice)
            m_pDevice->Release();
        if (m_pD3d)
            m_pD3d->Release();
    }
    IDirect3DDevice9* Get() const { return m_pDevice; }

    // A one-level A8R8G8B8 surface holding the pixels.
    IDirect3DTexture9* Upload(const Pixels& p)
    {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(m_pDevice->CreateTexture(static_cast<UINT>(p.width), static_cast<UINT>(p.height), 1, 0,
                                            D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr)))
            return nullptr;
        D3DLOCKED_RECT lr;
        if (FAILED(texture->LockRect(0, &lr, nullptr, 0))) {
            texture->Release();
            return nullptr;
        }
        for (int y = 0; y < p.height; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * static_cast<size_t>(lr.Pitch),
                        &p.argb[static_cast<size_t>(y) * p.width], static_cast<size_t>(p.width) * 4);
        texture->UnlockRect(0);
        return texture;
    }

private:
    IDirect3D9* m_pD3d = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
};

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// DDS in DXT1 or DXT5 with a full mip chain, compressed and filtered by D3DX.
bool WriteDds(Device& device, const std::string& path, const Pixels& p, D3DFORMAT format)
{
    IDirect3DTexture9* source = device.Upload(p);
    if (!source)
        return false;
    IDirect3DSurface9* level0 = nullptr;
    source->GetSurfaceLevel(0, &level0);
    ID3DXBuffer* plain = nullptr;
    HRESULT hr = D3DXSaveSurfaceToFileInMemory(&plain, D3DXIFF_DDS, level0, nullptr, nullptr);
    level0->Release();
    source->Release();
    if (FAILED(hr))
        return false;
    IDirect3DTexture9* packed = nullptr;
    hr = D3DXCreateTextureFromFileInMemoryEx(device.Get(), plain->GetBufferPointer(), plain->GetBufferSize(),
                                             D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT, 0, format,
                                             D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, nullptr,
                                             nullptr, &packed);
    plain->Release();
    if (FAILED(hr))
        return false;

    const UINT levels = packed->GetLevelCount();
    const uint32_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    std::vector<uint8_t> out;
    Put32(out, 0x20534444);  // "DDS "
    Put32(out, 124);
    Put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);  // caps, height, width, format, mip count, linear size
    Put32(out, static_cast<uint32_t>(p.height));
    Put32(out, static_cast<uint32_t>(p.width));
    Put32(out, static_cast<uint32_t>(std::max(1, (p.width + 3) / 4) * std::max(1, (p.height + 3) / 4)) * blockBytes);
    Put32(out, 0);
    Put32(out, levels);
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, 32);
    Put32(out, 0x4);  // four-character code
    Put32(out, static_cast<uint32_t>(format));
    for (int i = 0; i < 5; ++i)
        Put32(out, 0);
    Put32(out, 0x1000 | 0x8 | 0x400000);  // texture, complex, mipmap
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);

    bool ok = true;
    for (UINT level = 0; level < levels && ok; ++level) {
        D3DSURFACE_DESC desc;
        packed->GetLevelDesc(level, &desc);
        D3DLOCKED_RECT lr;
        if (FAILED(packed->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) {
            ok = false;
            break;
        }
        const UINT blockRows = std::max(1u, (desc.Height + 3) / 4);
        const size_t rowBytes = static_cast<size_t>(std::max(1u, (desc.Width + 3) / 4)) * blockBytes;
        for (UINT r = 0; r < blockRows; ++r) {
            const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(r) * lr.Pitch;
            out.insert(out.end(), row, row + rowBytes);
        }
        packed->UnlockRect(level);
    }
    packed->Release();
    return ok && WriteFile(path, out.data(), out.size());
}

bool WriteJpeg(Device& device, const std::string& path, const Pixels& p)
{
    IDirect3DTexture9* texture = device.Upload(p);
    if (!texture)
        return false;
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    const HRESULT hr = D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr);
    surface->Release();
    texture->Release();
    return SUCCEEDED(hr);
}

}  // namespace

int main(int argc, char** argv)
{
    static const char kUsage[] = "usage: texgen OUTDIR\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || std::strncmp(argv[1], "--", 2) == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    Device device;
    if (!device.Get()) {
        std::fprintf(stderr, "texgen: no device on the null backend\n");
        return 1;
    }
    struct Output {
        const char* name;
        std::function<bool(const std::string&)> write;
    };
    const Output outputs[] = {
        {"Grass.dds", [&](const std::string& path) { return WriteDds(device, path, Grass(256), D3DFMT_DXT1); }},
        {"TreeLeaves.dds", [&](const std::string& path) { return WriteDds(device, path, Tree(128), D3DFMT_DXT5); }},
        {"Shadows.tga", [&](const std::string& path) { return WriteTga(path, Shadows(128), false); }},
        {"Checker.tga", [&](const std::string& path) { return WriteTga(path, Checker(64), true); }},
        {"Plaster.tga", [&](const std::string& path) { return WriteTga(path, Plaster(64), false); }},
        {"Bricks.jpg", [&](const std::string& path) { return WriteJpeg(device, path, Bricks(128)); }},
    };
    int failed = 0;
    for (const Output& o : outputs) {
        const std::string path = dir + "/" + o.name;
        if (!o.write(path)) {
            std::fprintf(stderr, "texgen: cannot write %s\n", path.c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
