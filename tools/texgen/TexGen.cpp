// Noise, packing and the file encoders of the texture generators.
#include "TexGen.h"

#include <d3d9_test.h>
#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace texgen {

// Makes repeatable, tileable noise from a seeded integer hash and turns pixel images into TGA, DDS
// and JPEG bytes. The noise is built in layers: hashed lattice values are interpolated, summed
// over octaves and then differenced into normal maps. TGA and cube-map DDS bytes are assembled
// directly, while the other DDS files and JPEGs go through D3DX and so need a working Device to
// hold the image as a texture. Encoders that can fail return an empty string, which their file
// writers test before opening the output.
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

// Dividing the low 16 bits by 65535 rather than 65536 makes both ends of 0..1 reachable.
float Lattice(int x, int y, uint32_t seed)
{
    return static_cast<float>(Hash(x, y, seed) & 0xFFFF) / 65535.0f;
}

// Blends the four lattice values around the point. Both periods are divisors and must be positive;
// because the corners wrap, the right edge of a tile uses the same values as its left edge.
float ValueNoise(float x, float y, int periodX, int periodY, uint32_t seed)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    // The remainder of a negative number is negative in C++, hence the second step: with period 4,
    // -1 gives -1, then (-1 + 4) % 4 = 3.
    auto wrapX = [periodX](int v) { return ((v % periodX) + periodX) % periodX; };
    auto wrapY = [periodY](int v) { return ((v % periodY) + periodY) % periodY; };
    const float a = Lattice(wrapX(x0), wrapY(y0), seed), b = Lattice(wrapX(x0 + 1), wrapY(y0), seed);
    const float c = Lattice(wrapX(x0), wrapY(y0 + 1), seed), d = Lattice(wrapX(x0 + 1), wrapY(y0 + 1), seed);
    // Smoothstep weights have zero slope at both ends of a cell, so neighbouring cells join
    // without a crease. For example, fx = 0.25 gives 0.0625 * 2.5 = 0.15625.
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

float Fbm(float u, float v, int basePeriod, int octaves, uint32_t seed, int stretch)
{
    float sum = 0, amplitude = 0.5f, total = 0;
    int period = basePeriod;
    for (int o = 0; o < octaves; ++o) {
        // A stretch above 1 puts fewer cells along v and so lengthens the features that way:
        // period 8 with stretch 4 leaves 2. The minimum of 1 keeps the wrap in ValueNoise from
        // dividing by zero.
        const int periodY = std::max(1, period / stretch);
        // Each octave has its own seed, so the finer layers do not reuse the lattice values of the
        // coarser ones. The periods stay whole numbers, which keeps every layer tileable.
        sum += amplitude * ValueNoise(u * static_cast<float>(period), v * static_cast<float>(periodY), period,
                                      periodY, seed + static_cast<uint32_t>(o));
        total += amplitude;
        amplitude *= 0.5f;
        period *= 2;
    }
    return sum / total;
}

Pixels RippleNormals(int size, int basePeriod, int octaves, uint32_t seed, float strength)
{
    Pixels p(size, size);
    const float s = static_cast<float>(size), step = 1.0f / s;
    auto height = [&](float u, float v) { return Fbm(u, v, basePeriod, octaves, seed); };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Samples at pixel centres, half a pixel in from the edge.
            const float u = (static_cast<float>(x) + 0.5f) / s, v = (static_cast<float>(y) + 0.5f) / s;
            // Central differences through the wrap, so the edges meet.
            const float du = (height(u + step, v) - height(u - step, v)) / (2 * step);
            const float dv = (height(u, v + step) - height(u, v - step)) / (2 * step);
            // The step cancels the one in the divisor above, leaving twice the height difference
            // times strength: a difference of 0.1 at strength 1 gives nx = -0.2 before
            // normalising. Neighbouring pixels differ less at a larger size, so the same noise
            // then gives flatter normals.
            float nx = -du * strength * step * 4, ny = -dv * strength * step * 4, nz = 1;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= length;
            ny /= length;
            nz /= length;
            // Moves each component from -1..1 to 0..1; a flat spot (0, 0, 1) is stored as the
            // bytes 128, 128, 255.
            p.At(x, y) = Argb(1, nx * 0.5f + 0.5f, ny * 0.5f + 0.5f, nz * 0.5f + 0.5f);
        }
    return p;
}

// Clamping comes first because converting an out-of-range float to an integer type is undefined.
// Adding 0.5 rounds to nearest: 0.25 becomes 64.25 and is stored as 64.
uint8_t Byte(float v)
{
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

uint32_t Argb(float a, float r, float g, float b)
{
    // The bytes are widened to unsigned before shifting, since they would otherwise promote to
    // signed int and an alpha of 128 or more would reach the sign bit.
    return static_cast<uint32_t>(Byte(a)) << 24 | static_cast<uint32_t>(Byte(r)) << 16 |
           static_cast<uint32_t>(Byte(g)) << 8 | Byte(b);
}

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // One test covers every failure: a stream that did not open stays failed through the write,
    // and flushing brings out errors that buffering would hide until the destructor.
    return static_cast<bool>(out.flush());
}

std::string EncodeTga(const Pixels& p, bool alpha)
{
    // The header starts as zeros, so only the fields that differ are set. Width and height have 16
    // bits each, low byte first, which limits a side to 65535.
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(p.width & 0xFF);
    bytes[13] = static_cast<char>(p.width >> 8);
    bytes[14] = static_cast<char>(p.height & 0xFF);
    bytes[15] = static_cast<char>(p.height >> 8);
    bytes[16] = static_cast<char>(alpha ? 32 : 24);
    // 0x20 marks the first row as the top one, matching the order of the pixels; the low bits give
    // the number of alpha bits.
    bytes[17] = static_cast<char>(0x20 | (alpha ? 8 : 0));
    for (uint32_t c : p.argb) {
        // Taking the bytes from the low end of the ARGB value gives the blue, green, red, alpha
        // order that TGA stores.
        bytes.push_back(static_cast<char>(c));
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c >> 16));
        if (alpha)
            bytes.push_back(static_cast<char>(c >> 24));
    }
    return bytes;
}

bool WriteTga(const std::string& path, const Pixels& p, bool alpha)
{
    const std::string bytes = EncodeTga(p, alpha);
    return WriteFile(path, bytes.data(), bytes.size());
}

// A failure is not reported from here; Upload tests for a missing device and returns null.
Device::Device()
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

Device::~Device()
{
    if (m_pDevice)
        m_pDevice->Release();
    if (m_pD3d)
        m_pD3d->Release();
}

// The caller owns the returned texture and must release it. Null means there is no device, or that
// creating or locking the texture failed.
IDirect3DTexture9* Device::Upload(const Pixels& p)
{
    IDirect3DTexture9* texture = nullptr;
    if (!m_pDevice || FAILED(m_pDevice->CreateTexture(static_cast<UINT>(p.width), static_cast<UINT>(p.height), 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT lr;
    if (FAILED(texture->LockRect(0, &lr, nullptr, 0))) {
        texture->Release();
        return nullptr;
    }
    // Rows are copied one by one because Pitch, the distance between texture rows, may be larger
    // than width * 4.
    for (int y = 0; y < p.height; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * static_cast<size_t>(lr.Pitch),
                    &p.argb[static_cast<size_t>(y) * p.width], static_cast<size_t>(p.width) * 4);
    texture->UnlockRect(0);
    return texture;
}

namespace {

void Put32(std::string& out, uint32_t v)
{
    // Shifting writes the low byte first whatever the byte order of the host.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// The 128-byte header. fourCC 0 means 32-bit ARGB.
void PutHeader(std::string& out, int width, int height, uint32_t levels, uint32_t fourCC, uint32_t linearSize,
               bool cube)
{
    Put32(out, 0x20534444);  // "DDS "
    Put32(out, 124);
    // Caps, height, width and pixel format are flagged in every header. The last term tells a
    // reader how to take the size field below: 0x80000 for the byte size of a compressed level,
    // 0x8 for a row pitch.
    Put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | (levels > 1 ? 0x20000u : 0u) | (fourCC ? 0x80000u : 0x8u));
    Put32(out, static_cast<uint32_t>(height));
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, linearSize);  // linear size of a compressed top level, else the pitch
    Put32(out, 0);
    Put32(out, levels);
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, 32);
    if (fourCC) {
        Put32(out, 0x4);  // four-character code
        Put32(out, fourCC);
        for (int i = 0; i < 5; ++i)
            Put32(out, 0);
    } else {
        Put32(out, 0x1 | 0x40);  // alpha pixels, RGB
        Put32(out, 0);
        Put32(out, 32);
        Put32(out, 0x00FF0000);
        Put32(out, 0x0000FF00);
        Put32(out, 0x000000FF);
        Put32(out, 0xFF000000);
    }
    Put32(out, 0x1000 | (levels > 1 || cube ? 0x8u : 0u) | (levels > 1 ? 0x400000u : 0u));  // texture, complex, mipmap
    Put32(out, cube ? 0x200u | 0xFC00u : 0u);  // cube map with all six faces
    for (int i = 0; i < 3; ++i)
        Put32(out, 0);
}

}  // namespace

// Saves the image as a plain DDS in memory and loads it back, so that D3DX converts it to the
// wanted format and box-filters the mip levels. The sizes below assume 4 x 4 blocks of 8 bytes for
// DXT1 and 16 otherwise, so format must be a block-compressed one.
std::string EncodeDds(Device& device, const Pixels& p, D3DFORMAT format, bool mips)
{
    IDirect3DTexture9* source = device.Upload(p);
    if (!source)
        return {};
    IDirect3DSurface9* level0 = nullptr;
    source->GetSurfaceLevel(0, &level0);
    ID3DXBuffer* plain = nullptr;
    HRESULT hr = D3DXSaveSurfaceToFileInMemory(&plain, D3DXIFF_DDS, level0, nullptr, nullptr);
    level0->Release();
    source->Release();
    if (FAILED(hr))
        return {};
    IDirect3DTexture9* packed = nullptr;
    hr = D3DXCreateTextureFromFileInMemoryEx(device.Get(), plain->GetBufferPointer(), plain->GetBufferSize(),
                                             D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, mips ? D3DX_DEFAULT : 1, 0,
                                             format, D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, nullptr,
                                             nullptr, &packed);
    plain->Release();
    if (FAILED(hr))
        return {};

    const UINT levels = packed->GetLevelCount();
    const uint32_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    std::string out;
    PutHeader(out, p.width, p.height, levels,
              static_cast<uint32_t>(format),
              static_cast<uint32_t>(std::max(1, (p.width + 3) / 4) * std::max(1, (p.height + 3) / 4)) * blockBytes,
              false);
    bool ok = true;
    for (UINT level = 0; level < levels && ok; ++level) {
        D3DSURFACE_DESC desc;
        packed->GetLevelDesc(level, &desc);
        D3DLOCKED_RECT lr;
        if (FAILED(packed->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) {
            ok = false;
            break;
        }
        // Small mip levels still fill a block: a height of 2 gives (2 + 3) / 4 = 1 row.
        const UINT blockRows = std::max(1u, (desc.Height + 3) / 4);
        const size_t rowBytes = static_cast<size_t>(std::max(1u, (desc.Width + 3) / 4)) * blockBytes;
        for (UINT r = 0; r < blockRows; ++r) {
            const char* row = static_cast<const char*>(lr.pBits) + static_cast<size_t>(r) * lr.Pitch;
            // Only the block data is appended, because DDS levels follow each other without the
            // padding that Pitch may include.
            out.append(row, rowBytes);
        }
        packed->UnlockRect(level);
    }
    packed->Release();
    // A level that could not be locked discards the levels already copied, so a truncated file is
    // never returned.
    return ok ? out : std::string();
}

bool WriteDds(Device& device, const std::string& path, const Pixels& p, D3DFORMAT format)
{
    const std::string bytes = EncodeDds(device, p, format);
    // The emptiness test keeps a failed encode from truncating a file already at this path.
    return !bytes.empty() && WriteFile(path, bytes.data(), bytes.size());
}

// Writes one uncompressed level per face, in the order given; DDS readers take them as +X, -X, +Y,
// -Y, +Z, -Z. The count is tested before faces[0] is read, and all six must be squares of one size
// because the header holds a single width and height.
std::string EncodeCubeDds(const std::vector<Pixels>& faces)
{
    if (faces.size() != 6 || faces[0].width != faces[0].height || faces[0].width <= 0)
        return {};
    const int size = faces[0].width;
    for (const Pixels& f : faces)
        if (f.width != size || f.height != size)
            return {};
    std::string out;
    PutHeader(out, size, size, 1, 0, static_cast<uint32_t>(size) * 4, true);
    for (const Pixels& f : faces)
        for (uint32_t c : f.argb)
            Put32(out, c);
    return out;
}

std::string EncodeJpeg(Device& device, const Pixels& p)
{
    IDirect3DTexture9* texture = device.Upload(p);
    if (!texture)
        return {};
    IDirect3DSurface9* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXSaveSurfaceToFileInMemory(&buffer, D3DXIFF_JPG, surface, nullptr, nullptr);
    surface->Release();
    texture->Release();
    if (FAILED(hr))
        return {};
    // The bytes are copied out before the buffer that owns them is released.
    std::string out(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize());
    buffer->Release();
    return out;
}

bool WriteJpeg(Device& device, const std::string& path, const Pixels& p)
{
    const std::string bytes = EncodeJpeg(device, p);
    return !bytes.empty() && WriteFile(path, bytes.data(), bytes.size());
}

}  // namespace texgen
