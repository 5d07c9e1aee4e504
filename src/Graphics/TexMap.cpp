// Texture loading rules: format choice, DDS level dropping, alpha from
// colour, merging, and the texture byte counter.
#include "Graphics/TexMap.h"

#include "Graphics/RenderStateManager.h"
#include "Utils/Log.h"

#include <d3dx9tex.h>

#include <cstdint>
#include <cstring>
#include <mutex>

// Turns image bytes into managed textures, answers which texture formats can be used, and edits
// texels in place. A load may first cut the largest levels out of a DXT image, then creates the
// texture through D3DX and reports its size to both the render-state manager and the resource
// manager. The format choosers walk preference lists against one kept Direct3D object and display
// mode, which stay in use until a refresh or reset. The alpha routines lock one mip level at a
// time and reach channels through the masks and shifts of GetChannelLayout.
TextureLoadSettings g_TextureLoadSettings;

namespace {

const char* const kSourceName = "src/Graphics/TexMap";
// The four-byte magic plus the 124-byte DDS header; image data starts right after it for the DXT
// files accepted below.
constexpr size_t kDdsHeaderBytes = 128;

// Assembles the little-endian value byte by byte, so p needs no alignment. Each byte is widened
// before its shift, since a plain int shifted by 24 could run into the sign bit. Bytes 00 02 00 00
// give 512.
uint32_t ReadU32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(BYTE* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Holds the reference that GetDirect3D adds, so whoever overwrites direct3d must release it first.
// The mode has meaning only once initialised is true, and the mutex guards the other members
// together.
struct FormatSupportCache {
    std::mutex mutex;
    bool initialised = false;
    IDirect3D9* direct3d = nullptr;
    D3DDISPLAYMODE mode = {};
};
FormatSupportCache g_FormatSupport;

// Asks the device for its current mode on each call instead of using the kept one. A failed query
// counts as not 16-bit, and only R5G6B5 counts as 16-bit, so an X1R5G5B5 desktop takes the other
// lists.
bool Is16BitDesktop(IDirect3DDevice9* device)
{
    D3DDISPLAYMODE mode = {};
    if (FAILED(device->GetDisplayMode(0, &mode)))
        return false;
    return mode.Format == D3DFMT_R5G6B5;
}

struct Candidate {
    D3DFORMAT format;
    bool refresh;
};

// Array order is the order of preference. A refresh on the first entry also renews the mode
// against which the later entries are tested. D3DFMT_UNKNOWN means that no candidate was accepted.
template <size_t N>
D3DFORMAT FirstSupported(IDirect3DDevice9* device, const Candidate (&candidates)[N])
{
    for (const Candidate& c : candidates)
        if (IsTextureFormatSupported(device, c.format, c.refresh))
            return c.format;
    return D3DFMT_UNKNOWN;
}

// Takes one to four bytes, low byte first: 34 12 becomes 0x1234. More than four would shift past
// the width of the result.
uint32_t ReadTexelBits(const BYTE* p, uint32_t bytes)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

void WriteTexelBits(BYTE* p, uint32_t bytes, uint32_t v)
{
    for (uint32_t i = 0; i < bytes; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Moves one channel between layouts of different depth through its fraction of full scale,
// truncating the result. Red 16 of 31 in R5G6B5 becomes 16 / 31 * 255 = 131.6, so 131, and lands
// in A8R8G8B8 as 0x830000.
uint32_t Rescale(uint32_t value, uint32_t fromMask, uint32_t fromShift, uint32_t toMask, uint32_t toShift)
{
    const uint32_t fromMax = fromMask >> fromShift;
    const uint32_t toMax = toMask >> toShift;
    // A channel missing on either side has a zero mask; returning 0 avoids dividing by zero and
    // adds no bits to the merged texel.
    if (!fromMax || !toMax)
        return 0;
    const uint32_t channel = (value & fromMask) >> fromShift;
    const uint32_t scaled =
        static_cast<uint32_t>(static_cast<float>(channel) * (1.0f / static_cast<float>(fromMax)) * static_cast<float>(toMax));
    return (scaled << toShift) & toMask;
}

CResourceManager* g_pResourceManager = nullptr;

}  // namespace

DWORD SetTextureFilter(DWORD filter)
{
    const DWORD previous = g_TextureLoadSettings.textureFilter;
    g_TextureLoadSettings.textureFilter = filter;
    return previous;
}

// The values are the bits per texel, then mask and shift pairs for alpha, red, green and blue. An
// absent channel has mask 0.
ChannelLayout GetChannelLayout(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    // Sharing the layout makes the two formats compare equal, and the unused top byte of X8R8G8B8
    // is handled as alpha.
    case D3DFMT_X8R8G8B8:
        return {32, 0xff000000, 24, 0xff0000, 16, 0xff00, 8, 0xff, 0};
    case D3DFMT_R5G6B5:
        return {16, 0, 0, 0xf800, 11, 0x7e0, 5, 0x1f, 0};
    case D3DFMT_X1R5G5B5:
        return {16, 0, 0, 0x7c00, 10, 0x3e0, 5, 0x1f, 0};
    case D3DFMT_A4R4G4B4:
        return {16, 0xf000, 12, 0xf00, 8, 0xf0, 4, 0xf, 0};
    case D3DFMT_A8:
        return {8, 0xff, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
        return {16, 0xff00, 8, 0xe0, 5, 0x1c, 2, 0x3, 0};
    // Zero bits tells the callers that the texels cannot be edited. Compressed formats end here,
    // and so do R8G8B8 and X4R4G4B4, which the opaque chooser may return.
    default:
        return {0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
}

// Works on the header fields for height (offset 12), width (16), mip count (28) and format code
// (84). With count 1, a 1024 by 1024 DXT1 image of 11 levels loses 524288 bytes and becomes 512 by
// 512 with 10 levels. bytes must not point into *out, which is resized before the copy.
bool SkipDdsMipLevels(const BYTE* bytes, size_t length, UINT count, std::vector<BYTE>* out)
{
    if (!bytes || !out || length < kDdsHeaderBytes || count == 0)
        return false;
    if (std::memcmp(bytes, "DDS ", 4) != 0 || std::memcmp(bytes + 84, "DXT", 3) != 0)
        return false;
    // DXT1 packs a texel into half a byte and the other DXT formats into a whole one, which
    // decides the level size below.
    const bool dxt1 = bytes[87] == '1';
    int64_t height = ReadU32(bytes + 12);
    int64_t width = ReadU32(bytes + 16);
    int64_t mipCount = ReadU32(bytes + 28);
    const int64_t total = static_cast<int64_t>(length);
    int64_t skipped = 0;
    // The mip count must stay above 1, so the smallest level is kept however large count is, and a
    // file that states 0 or 1 levels is left alone.
    for (UINT i = 0; i < count && mipCount > 1; ++i) {
        // Sizes come from the file: a level larger than what is left ends
        // the skipping, and at least one byte of image data stays.
        const int64_t left = total - static_cast<int64_t>(kDdsHeaderBytes) - skipped;
        // Two 32-bit sizes can multiply past the signed 64-bit range. Dividing first finds that
        // without overflowing, and the test for zero keeps the division valid.
        if (height != 0 && width > INT64_MAX / height)
            break;
        const int64_t levelBytes = dxt1 ? width * height / 2 : width * height;
        if (levelBytes >= left)
            break;
        skipped += levelBytes;
        // Mip sides halve independently and stop at 1: 1024 by 2 goes to 512 by 1, then 256 by 1.
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        --mipCount;
    }
    const int64_t newLength = total - skipped;
    if (skipped == 0 || newLength <= static_cast<int64_t>(kDdsHeaderBytes))
        return false;
    out->assign(static_cast<size_t>(newLength), 0);
    std::memcpy(out->data(), bytes, kDdsHeaderBytes);
    // The copied header still describes the old top level, so height, width and mip count are
    // rewritten to match the data that now follows it.
    WriteU32(out->data() + 12, static_cast<uint32_t>(height));
    WriteU32(out->data() + 16, static_cast<uint32_t>(width));
    WriteU32(out->data() + 28, static_cast<uint32_t>(mipCount));
    std::memcpy(out->data() + kDdsHeaderBytes, bytes + kDdsHeaderBytes + skipped,
                static_cast<size_t>(newLength) - kDdsHeaderBytes);
    return true;
}

IDirect3DTexture9* LoadTextureFromMemory(const BYTE* data, size_t length, const TextureLoadRequest& request,
                                         UINT levels, D3DFORMAT format)
{
    // Declared outside the condition because data may point into it until the last load attempt is
    // over.
    std::vector<BYTE> reduced;
    if (request.skipLevels != 0 && SkipDdsMipLevels(data, length, request.skipLevels, &reduced)) {
        data = reduced.data();
        length = reduced.size();
    }
    // D3DX takes the length as a 32-bit UINT; a larger one would be cut short by the cast.
    if (!data || length > 0xFFFFFFFFu)
        return nullptr;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Captures by reference, so it reads the reduced image when there is one. Both attempts use
    // the same levels, format and filter and differ only in size.
    auto load = [&](UINT width, UINT height, IDirect3DTexture9** out) {
        D3DXIMAGE_INFO info;
        return D3DXCreateTextureFromFileInMemoryEx(rsm->GetDevice(), data, static_cast<UINT>(length), width, height,
                                                   levels, 0, format, D3DPOOL_MANAGED,
                                                   g_TextureLoadSettings.textureFilter, D3DX_DEFAULT, 0, &info,
                                                   nullptr, out);
    };
    IDirect3DTexture9* texture = nullptr;
    HRESULT hr = load(request.width, request.height, &texture);
    if (SUCCEEDED(hr) && texture) {
        rsm->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
        // A second, separate total. The resource manager only measures the texture and takes no
        // reference, so the one from creation goes to the caller.
        CResourceManager::Instance()->AddTexture(texture);
        return texture;
    }
    texture = nullptr;
    LogPrint(&g_MainLog, "Error loading texture %s: %s\n", request.name.c_str(), DXGetErrorStringA(hr));
    // The requested size decides, not the size in the file: a request of 0 by 0 is not retried,
    // while 4096 by 1024 is tried again as 2048 by 512.
    if (request.width >= 2048 || request.height >= 2048) {
        hr = load(request.width >> 1, request.height >> 1, &texture);
        if (SUCCEEDED(hr) && texture) {
            rsm->AddLoadedTextureBytes(CRenderStateManager::GetTextureBytes(texture));
            LogPrint(&g_MainLog, "Trying to load half sized texture: %s\n", "SUCCEEDED");
            CResourceManager::Instance()->AddTexture(texture);
        } else {
            texture = nullptr;
            LogPrint(&g_MainLog, "Trying to load half sized texture: %s\n", "FAILED");
            LogPrint(&g_MainLog, "Error: %s\n", DXGetErrorStringA(hr));
        }
    }
    return texture;
}

// Answers from the kept object and mode even if a different device is passed later, until refresh
// is set or ResetTextureFormatSupport runs. Neither function may be called with the mutex already
// held, as it is not recursive.
bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh)
{
    if (!device)
        return false;
    std::lock_guard<std::mutex> lock(g_FormatSupport.mutex);
    if (!g_FormatSupport.initialised || refresh) {
        if (g_FormatSupport.direct3d)
            g_FormatSupport.direct3d->Release();
        // Cleared before the query so that a failure cannot leave a pointer to the object just
        // released.
        g_FormatSupport.direct3d = nullptr;
        if (FAILED(device->GetDirect3D(&g_FormatSupport.direct3d)) || !g_FormatSupport.direct3d)
            return false;
        g_FormatSupport.direct3d->GetAdapterDisplayMode(0, &g_FormatSupport.mode);
        g_FormatSupport.initialised = true;
    }
    // Null here means that a refresh failed after an earlier success: initialised stayed true, and
    // formats are refused until a refresh succeeds or the state is reset.
    if (!g_FormatSupport.direct3d)
        return false;
    return SUCCEEDED(g_FormatSupport.direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, g_FormatSupport.mode.Format, 0,
                                                                 D3DRTYPE_TEXTURE, format));
}

// The old mode stays in place but is not read, because clearing initialised makes the next query
// fetch both again.
void ResetTextureFormatSupport()
{
    std::lock_guard<std::mutex> lock(g_FormatSupport.mutex);
    if (g_FormatSupport.direct3d)
        g_FormatSupport.direct3d->Release();
    g_FormatSupport.direct3d = nullptr;
    g_FormatSupport.initialised = false;
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* device)
{
    if (!device)
        return D3DFMT_UNKNOWN;
    if (Is16BitDesktop(device)) {
        // The two 16-bit formats come first, and 32-bit is the last resort.
        const Candidate c[] = {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A8R8G8B8, false}};
        return FirstSupported(device, c);
    }
    // After the 32-bit format, A8R3G3B2 comes before A4R4G4B4, keeping eight bits of alpha at the
    // cost of colour.
    const Candidate c[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A4R4G4B4, false}};
    return FirstSupported(device, c);
}

D3DFORMAT ChooseDiffuseAlphaTextureFormat(IDirect3DDevice9* device)
{
    if (!device)
        return D3DFMT_UNKNOWN;
    if (Is16BitDesktop(device)) {
        // Unlike the plain alpha list, this one has no 32-bit fallback, so the result can be
        // D3DFMT_UNKNOWN where ChooseAlphaTextureFormat still finds a format.
        const Candidate c[] = {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
        return FirstSupported(device, c);
    }
    // A4R4G4B4 precedes A8R3G3B2 here, favouring colour depth over alpha depth.
    const Candidate c[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
    return FirstSupported(device, c);
}

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* device)
{
    if (!device)
        return D3DFMT_UNKNOWN;
    if (Is16BitDesktop(device)) {
        // The refresh renews the kept mode, so support is tested against the 16-bit mode just seen
        // rather than one kept from before a mode change. 32-bit is still preferred.
        const Candidate c[] = {{D3DFMT_X8R8G8B8, true},
                               {D3DFMT_R5G6B5, false},
                               {D3DFMT_X1R5G5B5, false},
                               {D3DFMT_X4R4G4B4, false}};
        return FirstSupported(device, c);
    }
    const Candidate c[] = {{D3DFMT_X8R8G8B8, false},
                           {D3DFMT_R8G8B8, false},
                           {D3DFMT_R5G6B5, false},
                           {D3DFMT_X1R5G5B5, false},
                           {D3DFMT_X4R4G4B4, false}};
    return FirstSupported(device, c);
}

D3DFORMAT ChooseLightTextureFormat(IDirect3DDevice9* device)
{
    if (!device)
        return D3DFMT_UNKNOWN;
    if (Is16BitDesktop(device)) {
        const Candidate c[] = {{D3DFMT_A8R8G8B8, true},
                               {D3DFMT_A4R4G4B4, false},
                               {D3DFMT_R5G6B5, false},
                               {D3DFMT_X1R5G5B5, false},
                               {D3DFMT_X4R4G4B4, false}};
        return FirstSupported(device, c);
    }
    // Only 32-bit formats are offered here; the 16-bit fallbacks exist only in the list above.
    const Candidate c[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, false}};
    return FirstSupported(device, c);
}

// Writes the average of the raw channel values into alpha and leaves colour alone. In A8R8G8B8,
// colour 200, 100, 60 gives alpha 120, or 255 with threshold set.
void DeriveAlphaFromColor(IDirect3DTexture9* texture, bool threshold)
{
    if (!texture)
        return;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        if (FAILED(texture->GetLevelDesc(level, &desc)))
            return;
        const ChannelLayout l = GetChannelLayout(desc.Format);
        if (l.bits == 0) {
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 482u);
            // The levels of a texture share one format, so the rest would fail too. A failed lock
            // below concerns one level only and skips just that.
            return;
        }
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 540u);
            continue;
        }
        // An A8 texture has no colour to average and passes through unchanged.
        if (l.bits == 32 || l.bits == 16) {
            const uint32_t bytes = l.bits / 8;
            const uint32_t fullAlpha = l.alphaShift < 32 ? l.alphaMask >> l.alphaShift : 0;
            for (UINT y = 0; y < desc.Height; ++y) {
                // Pitch is the distance between rows in bytes and can exceed the width of the
                // texels, so rows are located by it.
                BYTE* row = static_cast<BYTE*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
                for (UINT x = 0; x < desc.Width; ++x) {
                    BYTE* p = row + static_cast<size_t>(x) * bytes;
                    const uint32_t texel = ReadTexelBits(p, bytes);
                    const uint32_t value = (((texel & l.blueMask) >> l.blueShift) +
                                            ((texel & l.greenMask) >> l.greenShift) +
                                            ((texel & l.redMask) >> l.redShift)) /
                                           3;
                    // The cut is made on raw values: below 5 of 255 with eight-bit channels, below
                    // 5 of 15 with four-bit ones.
                    const uint32_t alpha = threshold ? (value < 5 ? 0 : fullAlpha) : value;
                    WriteTexelBits(p, bytes, (texel & ~l.alphaMask) | ((alpha << l.alphaShift) & l.alphaMask));
                }
            }
        }
        texture->UnlockRect(level);
    }
}

// Keeps the alpha bits of alphaTexture and replaces its colour; diffuseTexture is only read.
// Levels are merged in order, so an early return leaves the earlier ones already changed.
void MergeDiffuseIntoAlpha(const char* alphaName, const char* diffuseName, IDirect3DTexture9* alphaTexture,
                           IDirect3DTexture9* diffuseTexture)
{
    if (!alphaTexture || !diffuseTexture)
        return;
    const DWORD levels = diffuseTexture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC dd, ad;
        const bool haveDiffuse = SUCCEEDED(diffuseTexture->GetLevelDesc(level, &dd));
        const bool haveAlpha = SUCCEEDED(alphaTexture->GetLevelDesc(level, &ad));
        // Sizes are compared only when both descriptions were read. An alpha texture with fewer
        // levels than the diffuse one also ends here, at its first missing level.
        if (!haveDiffuse || !haveAlpha || dd.Width != ad.Width || dd.Height != ad.Height) {
            LogPrint(&g_MainLog, "Error: Diffuse and alpha surfaces has not equal size!\n");
            LogPrint(&g_MainLog, "\tAlpha: %s\n", alphaName ? alphaName : "");
            LogPrint(&g_MainLog, "\tDiffuse: %s\n", diffuseName ? diffuseName : "");
            return;
        }
        const ChannelLayout dl = GetChannelLayout(dd.Format);
        const ChannelLayout al = GetChannelLayout(ad.Format);
        if (dl.bits == 0) {
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 573u);
            return;
        }
        if (al.bits == 0) {
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 580u);
            return;
        }
        D3DLOCKED_RECT dlock, alock;
        if (FAILED(diffuseTexture->LockRect(level, &dlock, nullptr, 0))) {
            LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, 694u);
            continue;
        }
        if (FAILED(alphaTexture->LockRect(level, &alock, nullptr, 0))) {
            // The diffuse level is already locked at this point and would stay so if the loop
            // simply moved on.
            diffuseTexture->UnlockRect(level);
            continue;
        }
        // Each texture is walked with its own texel size, so that a narrower
        // diffuse texture is never read beyond its rows.
        const uint32_t dbytes = dl.bits / 8;
        const uint32_t abytes = al.bits / 8;
        const bool same = dl == al;
        for (UINT y = 0; y < ad.Height; ++y) {
            const BYTE* drow = static_cast<const BYTE*>(dlock.pBits) + static_cast<ptrdiff_t>(y) * dlock.Pitch;
            BYTE* arow = static_cast<BYTE*>(alock.pBits) + static_cast<ptrdiff_t>(y) * alock.Pitch;
            for (UINT x = 0; x < ad.Width; ++x) {
                const uint32_t d = ReadTexelBits(drow + static_cast<size_t>(x) * dbytes, dbytes);
                BYTE* ap = arow + static_cast<size_t>(x) * abytes;
                const uint32_t a = ReadTexelBits(ap, abytes);
                uint32_t merged;
                if (same) {
                    // Equal layouts need no conversion: alpha texel 0x80112233 with diffuse
                    // 0xffaabbcc gives 0x80aabbcc.
                    merged = (a & al.alphaMask) | (d & ~al.alphaMask);
                } else {
                    merged = (a & al.alphaMask) | Rescale(d, dl.redMask, dl.redShift, al.redMask, al.redShift) |
                             Rescale(d, dl.greenMask, dl.greenShift, al.greenMask, al.greenShift) |
                             Rescale(d, dl.blueMask, dl.blueShift, al.blueMask, al.blueShift);
                }
                WriteTexelBits(ap, abytes, merged);
            }
        }
        alphaTexture->UnlockRect(level);
        diffuseTexture->UnlockRect(level);
    }
}

CResourceManager* CResourceManager::Instance()
{
    if (!g_pResourceManager)
        g_pResourceManager = new CResourceManager();
    return g_pResourceManager;
}

// Takes ownership of an object made with new. Passing the current instance must do nothing, or it
// would be deleted and then kept. After null, the next Instance call starts a new total at 0.
void CResourceManager::SetInstance(CResourceManager* manager)
{
    if (manager == g_pResourceManager)
        return;
    delete g_pResourceManager;
    g_pResourceManager = manager;
}

// Adds to a total that nothing here reduces, so it counts bytes created rather than bytes still
// alive. Other resource types are logged and leave it unchanged.
void CResourceManager::AddTexture(const char*, IDirect3DBaseTexture9* texture)
{
    CRenderStateManager::Instance();
    if (!texture)
        return;
    const D3DRESOURCETYPE type = texture->GetType();
    if (type == D3DRTYPE_TEXTURE)
        m_dwTotalBytes += CRenderStateManager::GetTextureBytes(static_cast<IDirect3DTexture9*>(texture));
    else if (type == D3DRTYPE_CUBETEXTURE)
        m_dwTotalBytes += CRenderStateManager::GetCubeTextureBytes(static_cast<IDirect3DCubeTexture9*>(texture));
    else
        LogPrint(&g_MainLog, "CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(type));
}
