// Texel layouts of the uncompressed formats and the fills and copies over
// locked surfaces.
#include "Graphics/TexelFormats.h"

#include "Utils/Log.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Reads and writes texels of uncompressed formats as colours with channels from 0 to 1, using
// tables that give the position and width of each channel. A texel is gathered into a 32-bit word,
// its fields are changed one by one and the word is stored again, so a field that is not written
// keeps its bits. The fills find the layout, lock, visit the texels with a small function and
// unlock; the copies decode with the source's layout and encode with the destination's. A format
// without a layout is left untouched.
struct Field {
    unsigned shift;
    unsigned width;  // 0: the channel is absent
};

struct Layout {
    UINT bytes;
    Field red, green, blue, alpha;
};

// Each pair is shift and width, in the order red, green, blue, alpha. In k565, {11, 5} puts red in
// bits 11 to 15, and {0, 0} marks a missing channel.
const Layout k8888 = {4, {16, 8}, {8, 8}, {0, 8}, {24, 8}};
const Layout k888 = {3, {16, 8}, {8, 8}, {0, 8}, {0, 0}};
const Layout k565 = {2, {11, 5}, {5, 6}, {0, 5}, {0, 0}};
const Layout k1555 = {2, {10, 5}, {5, 5}, {0, 5}, {15, 1}};
const Layout k4444 = {2, {8, 4}, {4, 4}, {0, 4}, {12, 4}};
const Layout k8332 = {2, {5, 3}, {2, 3}, {0, 2}, {8, 8}};
// The bump formats borrow the colour names: the low field is read as red and the next as green,
// and in kL6V5U5 the top six bits as blue.
const Layout kV8U8 = {2, {0, 8}, {8, 8}, {0, 0}, {0, 0}};
const Layout kL6V5U5 = {2, {0, 5}, {5, 5}, {10, 6}, {0, 0}};

const Layout* LayoutOf(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
        return &k888;
    case D3DFMT_A8R8G8B8:
    // The X formats share the tables of their A counterparts, so their unused bits are read and
    // written as alpha.
    case D3DFMT_X8R8G8B8:
        return &k8888;
    case D3DFMT_R5G6B5:
        return &k565;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return &k1555;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return &k4444;
    case D3DFMT_A8R3G3B2:
        return &k8332;
    case D3DFMT_V8U8:
        return &kV8U8;
    case D3DFMT_L6V5U5:
        return &kL6V5U5;
    default:
        return nullptr;
    }
}

// The largest value of a field: 31 for width 5. Width 0 gives 0, which is why ReadField tests the
// width before dividing.
uint32_t Max(const Field& f) { return (1u << f.width) - 1; }

// Reads exactly the texel's own bytes. For the three-byte R8G8B8, a 32-bit read would reach into
// the next texel or past the end of the row.
uint32_t LoadWord(const BYTE* p, UINT bytes)
{
    uint32_t word = 0;
    for (UINT i = 0; i < bytes; ++i)
        word |= static_cast<uint32_t>(p[i]) << (8 * i);
    return word;
}

void StoreWord(BYTE* p, UINT bytes, uint32_t word)
{
    for (UINT i = 0; i < bytes; ++i)
        p[i] = static_cast<BYTE>(word >> (8 * i));
}

// Scales by the field's own maximum: the word 0x0400 in k565 has green 32 of 63, about 0.508. A
// missing channel reads as 0, alpha included.
float ReadField(uint32_t word, const Field& f)
{
    if (!f.width)
        return 0.0f;
    return static_cast<float>((word >> f.shift) & Max(f)) / static_cast<float>(Max(f));
}

// Truncates toward zero without clamping; only the field's bits change.
uint32_t WriteField(uint32_t word, const Field& f, float value)
{
    if (!f.width)
        return word;
    const float scaled = value * static_cast<float>(Max(f));
    // Converting a NaN, an infinity or a value outside the 64-bit range to an integer is
    // undefined, so such input is stored as 0.
    const int64_t n = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18f ? static_cast<int64_t>(scaled) : 0;
    const uint32_t mask = Max(f) << f.shift;
    // The mask drops the high bits, so values outside 0 to 1 wrap. In a five-bit field, 0.5
    // becomes 15, while 1.5 becomes 46 and is stored as 14.
    return (word & ~mask) | ((static_cast<uint32_t>(n) << f.shift) & mask);
}

// The factor lies just above one third, so white sums to 3 and still reaches 1.0, giving full
// alpha in spite of the truncation in WriteField.
float MeanAlpha(float r, float g, float b) { return (r + g + b) * 0.33333334f; }

void DecodeTexel(const BYTE* texel, const Layout& l, D3DXCOLOR* out)
{
    const uint32_t word = LoadWord(texel, l.bytes);
    out->r = ReadField(word, l.red);
    out->g = ReadField(word, l.green);
    out->b = ReadField(word, l.blue);
    out->a = ReadField(word, l.alpha);
}

// Writes red, green and blue, and alpha from their mean.
void WriteColorMeanAlpha(BYTE* texel, const Layout& l, float r, float g, float b)
{
    uint32_t word = LoadWord(texel, l.bytes);
    word = WriteField(word, l.red, r);
    word = WriteField(word, l.green, g);
    word = WriteField(word, l.blue, b);
    word = WriteField(word, l.alpha, MeanAlpha(r, g, b));
    StoreWord(texel, l.bytes, word);
}

// Visits every texel column by column of a locked area.
template <class F>
void VisitTexels(const D3DLOCKED_RECT& locked, const Layout& l, UINT width, UINT height, F&& f)
{
    // Each address is computed from the base with the pitch, as rows may be padded. The inner loop
    // runs over y, so a callback that keeps state sees (0,0), (0,1), (0,2) and so on.
    BYTE* base = static_cast<BYTE*>(locked.pBits);
    for (UINT x = 0; x < width; ++x)
        for (UINT y = 0; y < height; ++y)
            f(base + static_cast<ptrdiff_t>(y) * locked.Pitch + static_cast<size_t>(x) * l.bytes, x, y);
}

// The grid is indexed by column first. Columns may differ in length, so y is checked against its
// own column.
const D3DXVECTOR3* GridEntry(const ColorGrid& grid, UINT x, UINT y)
{
    if (x >= grid.size() || y >= grid[x].size())
        return nullptr;  // outside the caller's grid: the texel is left as it is
    return &grid[x][y];
}

template <class F>
void FillTextureLevels(IDirect3DTexture9* texture, F&& perTexel)
{
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    if (levels == 0)
        return;
    D3DSURFACE_DESC desc0;
    if (FAILED(texture->GetLevelDesc(0, &desc0)))
        return;
    // The layout of level 0 serves the whole chain, since the levels of a texture share one
    // format.
    const Layout* l = LayoutOf(desc0.Format);
    if (!l)
        return;
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc)))
            continue;
        D3DLOCKED_RECT locked;
        // A level that cannot be locked is skipped and the others are still filled; the caller is
        // not told.
        if (FAILED(texture->LockRect(level, &locked, nullptr, 0)))
            continue;
        VisitTexels(locked, *l, desc.Width, desc.Height,
                    [&](BYTE* texel, UINT x, UINT y) { perTexel(*l, texel, level, x, y); });
        texture->UnlockRect(level);
    }
}

template <class F>
HRESULT FillSurface(IDirect3DSurface9* surface, F&& perTexel)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    HRESULT hr = surface->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    const Layout* l = LayoutOf(desc.Format);
    // An unknown format returns 0, which is S_OK, so success does not prove that texels were
    // written.
    if (!l)
        return 0;
    D3DLOCKED_RECT locked;
    hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr))
        return hr;
    VisitTexels(locked, *l, desc.Width, desc.Height, [&](BYTE* texel, UINT x, UINT y) { perTexel(*l, texel, x, y); });
    surface->UnlockRect();
    return hr;
}

// Replaces alpha by the mean of the texel's own colour: 0x00FF0000 in A8R8G8B8 has mean one third,
// 85 of 255, and becomes 0x55FF0000.
void AlphaFromOwnColor(const Layout& l, BYTE* texel)
{
    if (!l.alpha.width)
        return;
    D3DXCOLOR c;
    DecodeTexel(texel, l, &c);
    StoreWord(texel, l.bytes, WriteField(LoadWord(texel, l.bytes), l.alpha, MeanAlpha(c.r, c.g, c.b)));
}

// Copies the common area texel by texel; true when both locks held and the
// sizes are equal.
bool CopyLevel(IDirect3DSurface9* destination, IDirect3DSurface9* source)
{
    D3DSURFACE_DESC dd, sd;
    if (FAILED(destination->GetDesc(&dd)) || FAILED(source->GetDesc(&sd)))
        return false;
    // Nothing is scaled: with unequal sizes only the shared top-left area is copied, and the
    // function then returns false.
    const UINT width = dd.Width < sd.Width ? dd.Width : sd.Width;
    const UINT height = dd.Height < sd.Height ? dd.Height : sd.Height;
    D3DLOCKED_RECT dl, sl;
    if (FAILED(destination->LockRect(&dl, nullptr, 0))) {
        LogPrint(&g_MainLog, "FAILED to lock destination texture!\n");
        return false;
    }
    if (FAILED(source->LockRect(&sl, nullptr, 0))) {
        LogPrint(&g_MainLog, "FAILED to lock source texture!\n");
        // The destination is already locked here and has to be released before leaving.
        destination->UnlockRect();
        return false;
    }
    const bool readable = LayoutOf(sd.Format) != nullptr;
    for (UINT y = 0; y < height && readable; ++y) {
        const BYTE* srow = static_cast<const BYTE*>(sl.pBits) + static_cast<ptrdiff_t>(y) * sl.Pitch;
        BYTE* drow = static_cast<BYTE*>(dl.pBits) + static_cast<ptrdiff_t>(y) * dl.Pitch;
        for (UINT x = 0; x < width; ++x) {
            D3DXCOLOR c(0, 0, 0, 0);
            ReadTexel(srow, sd.Format, x, &c);
            // WriteTexel stores colour only, so the destination keeps the alpha bits it had.
            WriteTexel(drow, dd.Format, x, c);
        }
    }
    source->UnlockRect();
    destination->UnlockRect();
    return dd.Width == sd.Width && dd.Height == sd.Height;
}

}  // namespace

// Returns 0 for formats without a layout, compressed ones among them, so test the result before
// dividing by it.
UINT TexelSize(D3DFORMAT format)
{
    const Layout* l = LayoutOf(format);
    return l ? l->bytes : 0;
}

// On an unknown format or a null pointer *out is left as it was; give it a value beforehand if it
// is read regardless.
void ReadTexel(const void* row, D3DFORMAT format, UINT x, D3DXCOLOR* out)
{
    const Layout* l = LayoutOf(format);
    if (!l || !row || !out)
        return;
    DecodeTexel(static_cast<const BYTE*>(row) + static_cast<size_t>(x) * l->bytes, *l, out);
}

void WriteTexel(void* row, D3DFORMAT format, UINT x, const D3DXCOLOR& color)
{
    const Layout* l = LayoutOf(format);
    if (!l || !row)
        return;
    BYTE* texel = static_cast<BYTE*>(row) + static_cast<size_t>(x) * l->bytes;
    // The old word is loaded because alpha is not written: color.a is ignored and the existing
    // alpha bits go back unchanged.
    uint32_t word = LoadWord(texel, l->bytes);
    word = WriteField(word, l->red, color.r);
    word = WriteField(word, l->green, color.g);
    word = WriteField(word, l->blue, color.b);
    StoreWord(texel, l->bytes, word);
}

void ProcessTexels(IDirect3DTexture9* texture, const TexelCallback& callback)
{
    // The callback runs once per texel of each level that could be locked. The alpha it returns is
    // dropped in favour of the mean of its colour.
    FillTextureLevels(texture, [&](const Layout& l, BYTE* texel, DWORD level, UINT x, UINT y) {
        const D3DXCOLOR c = callback(level, x, y);
        WriteColorMeanAlpha(texel, l, c.r, c.g, c.b);
    });
}

void ProcessTexels(IDirect3DTexture9* texture, const ColorGrid& grid)
{
    // x and y count from 0 on each level, so a smaller level takes the top-left part of the grid
    // and not a reduced version: a 2 by 2 level uses entries [0][0] to [1][1].
    FillTextureLevels(texture, [&](const Layout& l, BYTE* texel, DWORD, UINT x, UINT y) {
        if (const D3DXVECTOR3* c = GridEntry(grid, x, y))
            WriteColorMeanAlpha(texel, l, c->x, c->y, c->z);
    });
}

HRESULT ProcessTexels(IDirect3DSurface9* surface, const ColorGrid& grid)
{
    return FillSurface(surface, [&](const Layout& l, BYTE* texel, UINT x, UINT y) {
        if (const D3DXVECTOR3* c = GridEntry(grid, x, y))
            WriteColorMeanAlpha(texel, l, c->x, c->y, c->z);
    });
}

HRESULT ProcessTexels(IDirect3DSurface9* surface, const D3DXCOLOR& color)
{
    // This overload stores the given alpha as it is, where the grid and callback versions derive
    // it from the colour.
    return FillSurface(surface, [&](const Layout& l, BYTE* texel, UINT, UINT) {
        uint32_t word = LoadWord(texel, l.bytes);
        word = WriteField(word, l.red, color.r);
        word = WriteField(word, l.green, color.g);
        word = WriteField(word, l.blue, color.b);
        word = WriteField(word, l.alpha, color.a);
        StoreWord(texel, l.bytes, word);
    });
}

void SetAlphaFromColor(IDirect3DSurface9* surface)
{
    FillSurface(surface, [](const Layout& l, BYTE* texel, UINT, UINT) { AlphaFromOwnColor(l, texel); });
}

void SetAlphaFromColor(IDirect3DTexture9* texture)
{
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(texture->GetSurfaceLevel(level, &surface)) || !surface)
            continue;
        SetAlphaFromColor(surface);
        // GetSurfaceLevel adds a reference, which has to be given back for each level.
        surface->Release();
    }
}

bool CopySurfaceConverted(IDirect3DSurface9* destination, IDirect3DSurface9* source)
{
    if (!destination || !source)
        return false;
    return CopyLevel(destination, source);
}

bool CopyTextureConverted(IDirect3DTexture9* destination, IDirect3DTexture9* source)
{
    if (!destination || !source)
        return false;
    const DWORD sourceLevels = source->GetLevelCount();
    const DWORD destinationLevels = destination->GetLevelCount();
    if (sourceLevels > 0) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(source->GetLevelDesc(0, &desc))) {
            // Compressed blocks have no single texels to read, so DXT sources are refused before
            // anything is locked. Only the source's format is checked here.
            switch (desc.Format) {
            case D3DFMT_DXT1:
            case D3DFMT_DXT2:
            case D3DFMT_DXT3:
            case D3DFMT_DXT4:
            case D3DFMT_DXT5:
                LogPrint(&g_MainLog, "FAILED to read info from DXT texture!\n");
                return false;
            default:
                break;
            }
        }
    }
    // Different level counts make the result false from the start, yet the levels that both have
    // are still copied.
    bool result = sourceLevels == destinationLevels;
    const DWORD levels = sourceLevels < destinationLevels ? sourceLevels : destinationLevels;
    for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9* d = nullptr;
        IDirect3DSurface9* s = nullptr;
        // The second call runs only if the first succeeded, so d may be set while s is null; each
        // is therefore released on its own below.
        bool ok = SUCCEEDED(destination->GetSurfaceLevel(level, &d)) && SUCCEEDED(source->GetSurfaceLevel(level, &s)) &&
                  d && s && CopyLevel(d, s);
        if (d)
            d->Release();
        if (s)
            s->Release();
        // A failed level is remembered but does not stop the loop, so false can mean a partly
        // copied texture.
        result = result && ok;
    }
    return result;
}
