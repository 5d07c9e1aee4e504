// The D3DX texture and surface functions: the device-free pipeline of
// image.h, then the device's own CreateTexture / LockRect to fill levels.
#include "d3dx9/shader/buffer.h"
#include "d3dx9/shader/source.h"
#include "d3dx9/tex/image.h"

#include "crt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace d3dx9 {
namespace {

// Turns image files held in memory into Direct3D 9 textures, cube maps and surface pixels, and
// encodes surfaces back into image files. On the way in, the bytes are decoded to an Image, then
// size, level count and format are settled against the device caps before the texture is created.
// Levels are then filled from ARGB pixels that pass through colour key, resampling and format
// conversion, in that order. Entry points taking a path read the file and hand over to their
// in-memory counterparts. No state is kept between calls; failures come back as HRESULTs.
constexpr DWORD kDefaultFilter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
constexpr DWORD kDefaultMipFilter = D3DX_FILTER_BOX;

// Doubles from 1 until v is reached, so 300 gives 512, 256 stays 256 and 0 gives 1. The second
// loop test stops at the top bit: a further shift would make p zero and the loop would never end.
// Values above 0x80000000 therefore return 0x80000000, which is smaller than v.
UINT NextPow2(UINT v)
{
    UINT p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

// Counts the levels down to 1x1, the top one included. The shorter side stays at 1 while the
// longer one keeps halving, so 256x64 has 9 levels, the same as 256x256.
UINT FullChain(UINT w, UINT h)
{
    UINT levels = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++levels;
    }
    return levels;
}

// The format a file's own format becomes when a texture of it is made.
D3DFORMAT CreatableFormat(D3DFORMAT f)
{
    // The explicit cases come before the IsConvertibleFormat test, so 24-bit and palettized files
    // change format whatever that test says about them. Formats that fail the test fall back to
    // 32-bit ARGB, the layout the pixels have in this pipeline anyway.
    switch (f) {
    case D3DFMT_R8G8B8: return D3DFMT_X8R8G8B8;
    case D3DFMT_P8: case D3DFMT_A8P8: return D3DFMT_A8R8G8B8;
    default: return IsConvertibleFormat(f) ? f : D3DFMT_A8R8G8B8;
    }
}

// Asks the device's Direct3D object whether it can make textures of a format.
bool DeviceTakesFormat(IDirect3DDevice9* device, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    // GetDirect3D adds a reference to the object it returns, which the Release below gives back.
    IDirect3D9* d3d = nullptr;
    if (FAILED(device->GetDirect3D(&d3d)) || !d3d)
        return true;  // nothing to ask: let CreateTexture decide
    D3DDEVICE_CREATION_PARAMETERS params;
    D3DDISPLAYMODE mode;
    bool ok = true;
    // CheckDeviceFormat needs the adapter, the device type and the current display format. If
    // either query fails, ok stays true and the decision is again left to the create call.
    if (SUCCEEDED(device->GetCreationParameters(&params)) && SUCCEEDED(device->GetDisplayMode(0, &mode)))
        ok = SUCCEEDED(d3d->CheckDeviceFormat(params.AdapterOrdinal, params.DeviceType, mode.Format, usage, type, format));
    d3d->Release();
    return ok;
}

// Adjusts a texture request to what the device can make. The steps build on each other: size
// first, then format, then block rounding, which depends on the final format, then the level
// count, which depends on the final size. A null pointer means the caller has no wish for that
// value and does not need the result.
HRESULT CheckRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                          D3DFORMAT* format, bool cube)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    D3DCAPS9 caps;
    // Zeroed so that a size limit the device leaves unset reads as 0, which the clamps below take
    // as no limit.
    std::memset(&caps, 0, sizeof caps);
    if (FAILED(device->GetDeviceCaps(&caps)))
        return D3DERR_INVALIDCALL;
    // Null, 0 and D3DX_DEFAULT all mean no size given and become 256. A cube with no second size
    // copies the first, so its edges start out equal.
    UINT w = width && *width && *width != D3DX_DEFAULT ? *width : 256;
    UINT h = height && *height && *height != D3DX_DEFAULT ? *height : (cube ? w : 256);
    // Cube maps have a power-of-two cap of their own. For 2D textures the restriction is dropped
    // when the device also reports conditional support for other sizes.
    bool pow2 = cube ? (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) != 0
                     : (caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    if (pow2) {
        w = NextPow2(w);
        h = NextPow2(h);
    }
    // Clamping follows the rounding because rounding can push a size past the limit: with a
    // maximum of 4096, a width of 3000 becomes 4096, and 5000 becomes 8192 and then 4096.
    if (caps.MaxTextureWidth)
        w = std::min<UINT>(w, caps.MaxTextureWidth);
    if (caps.MaxTextureHeight)
        h = std::min<UINT>(h, caps.MaxTextureHeight);
    // The longer side wins, so the image is enlarged rather than cut down: 512x256 becomes
    // 512x512.
    if (cube || (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY))
        w = h = std::max(w, h);

    D3DFORMAT f = format ? *format : D3DFMT_A8R8G8B8;
    if (f == D3DFMT_UNKNOWN || f == D3DFMT_FROM_FILE)
        f = D3DFMT_A8R8G8B8;
    D3DRESOURCETYPE type = cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
    // Candidates are tried in order of preference and the first one the device accepts wins. The
    // usage flags are part of the question, so a format that is fine for a plain texture can still
    // be replaced for a render target.
    if (!DeviceTakesFormat(device, usage, type, f)) {
        // Keep alpha when the asked format had it.
        const D3DFORMAT withAlpha[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5};
        const D3DFORMAT opaque[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A8R8G8B8};
        // The opaque list ends with an alpha format as a last resort, while the alpha list never
        // gives up the alpha channel.
        const D3DFORMAT* list = FormatHasAlpha(f) ? withAlpha : opaque;
        D3DFORMAT chosen = D3DFMT_UNKNOWN;
        for (int i = 0; i < 3 && chosen == D3DFMT_UNKNOWN; ++i)
            if (DeviceTakesFormat(device, usage, type, list[i]))
                chosen = list[i];
        if (chosen == D3DFMT_UNKNOWN)
            return D3DERR_NOTAVAILABLE;
        f = chosen;
    }
    // Tests f after any replacement, since a DXT request may have ended as an uncompressed format
    // that needs no rounding. The mask rounds up to a multiple of 4: 5 becomes 8, 8 stays 8 and 1
    // becomes 4.
    if (IsDxt(f)) {
        // Block formats need whole blocks at the top level.
        w = (w + 3) & ~3u;
        h = (h + 3) & ~3u;
    }
    // Computed from the adjusted size, because rounding or clamping changes the chain length. For
    // 256x64 the full chain is 9, so requests for 0, D3DX_DEFAULT or 20 levels all become 9, while
    // 3 stays 3.
    UINT full = FullChain(w, h);
    UINT l = levels ? *levels : 1;
    if (l == 0 || l == D3DX_DEFAULT || l > full)
        l = full;
    // With automatic mipmaps the driver produces the lower levels, so the application sees and
    // fills just the top one.
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        l = 1;
    // Results are written back once nothing can fail any more, so on an error the caller's values
    // are unchanged.
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (levels)
        *levels = l;
    if (format)
        *format = f;
    return S_OK;
}

// Fills one locked level with ARGB pixels, or with the file's DXT blocks
// when they already are what the level holds.
HRESULT StoreLevel(const D3DLOCKED_RECT& lr, D3DFORMAT format, UINT w, UINT h, const std::vector<uint32_t>& argb,
                   bool dither)
{
    // The pitch is compared as a signed value first: a negative one cast to size_t would look huge
    // and pass the row-size test. A pitch wider than the row is fine, since it is handed on to
    // StoreArgb as the row step.
    if (!lr.pBits || lr.Pitch <= 0 || size_t(lr.Pitch) < FormatRowBytes(format, w))
        return D3DERR_INVALIDCALL;
    return StoreArgb(argb.data(), w, h, format, static_cast<uint8_t*>(lr.pBits), size_t(lr.Pitch), dither)
               ? S_OK
               : D3DERR_INVALIDCALL;
}

// Writes every level of one face through `lock(level, &rect)` / `unlock(level)`.
template <class Lock, class Unlock>
HRESULT FillFace(const Image& img, UINT face, UINT width, UINT height, UINT levels, D3DFORMAT format, DWORD filter,
                 DWORD mipFilter, D3DCOLOR key, Lock lock, Unlock unlock)
{
    // Dithering asked for in either filter applies to all levels of the face, the top one
    // included.
    bool dither = (filter | mipFilter) & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION);
    // The high bits of the mip filter say how many of the file's largest levels to pass over. The
    // count is capped at the last level, which relies on the image having at least one: a 3-level
    // file with a skip of 5 starts at level 2.
    UINT skip = (mipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
    if (mipFilter == D3DX_DEFAULT)
        skip = 0;
    skip = std::min(skip, img.levels - 1);
    const ImageLevel& top = img.Level(face, skip);
    std::vector<uint32_t> argb = LevelToArgb(top);
    // The key is applied before resampling because it has to meet the file's own colours; after
    // filtering, edge pixels would be blends that no longer match it.
    ApplyColorKey(argb, key);
    argb = Resample(argb, top.width, top.height, width, height, filter);
    UINT w = width, h = height;
    // argb, w and h always describe the same level. Each pass derives its pixels from the previous
    // pass, so they are replaced together before the level is locked.
    for (UINT level = 0; level < levels; ++level) {
        if (level > 0) {
            UINT nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
            UINT fileLevel = skip + level;
            // A mip from the file is used only if its size is exactly the one this chain needs. A
            // 256x256 file made into a 128x128 texture wants 64x64 at level 1, but the file's
            // level 1 is 128x128, so that level is filtered from the one above instead.
            if (fileLevel < img.levels && img.Level(face, fileLevel).width == nw &&
                img.Level(face, fileLevel).height == nh) {
                argb = LevelToArgb(img.Level(face, fileLevel));  // the file's own mip
                // Pixels taken from the file have not met the key yet, unlike those resampled from
                // the level above, which inherit its effect.
                ApplyColorKey(argb, key);
            } else if ((mipFilter & 0xFF) == D3DX_FILTER_NONE) {
                // With no mip filter there is nothing to derive the level from, so it is filled
                // with zeros instead of being left with undefined contents.
                argb.assign(size_t(nw) * nh, 0);
            } else {
                argb = Resample(argb, w, h, nw, nh, mipFilter);
            }
            w = nw;
            h = nh;
        }
        D3DLOCKED_RECT lr;
        HRESULT hr = lock(level, &lr);
        if (FAILED(hr))
            return hr;
        // Blocks copied as stored when nothing would change them.
        const ImageLevel* same = nullptr;
        // A colour key may change pixels, so it rules out the direct copy. Otherwise copying the
        // blocks avoids a decode and a second lossy compression. Format and size must both match
        // the level being written.
        if (IsDxt(format) && key == 0 && skip + level < img.levels) {
            const ImageLevel& src = img.Level(face, skip + level);
            if (src.format == format && src.width == w && src.height == h)
                same = &src;
        }
        if (same) {
            size_t rowBytes = FormatRowBytes(format, w);
            // Rows here are rows of blocks for DXT: a 16-pixel-high level has 4 of them. The
            // source rows are tightly packed while the destination advances by the locked pitch,
            // so one memcpy for the whole level would not do.
            for (UINT r = 0; r < FormatRowCount(format, h); ++r)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(r) * lr.Pitch, same->bytes.data() + r * rowBytes,
                            rowBytes);
        } else {
            hr = StoreLevel(lr, format, w, h, argb, dither);
        }
        // Unlocks before looking at the result, so a failed store does not leave the level locked.
        unlock(level);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// A failed read, whatever its reason, is reported as invalid data, so callers cannot tell a
// missing file from an unreadable one.
HRESULT ReadFile(LPCSTR path, std::vector<uint8_t>* out)
{
    std::string bytes;
    if (!ReadWholeFile(path, &bytes, size_t(256) << 20))
        return D3DXERR_INVALIDDATA;
    out->assign(bytes.begin(), bytes.end());
    return S_OK;
}

}  // namespace
}  // namespace d3dx9

using namespace d3dx9;

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo)
{
    if (!pSrcData || SrcDataSize == 0)
        return D3DERR_INVALIDCALL;
    // Read into a local first, so the caller's structure is untouched on failure. pSrcInfo may be
    // null, which turns the call into a plain test of whether the header can be read.
    D3DXIMAGE_INFO info;
    HRESULT hr = ReadImageInfo(pSrcData, SrcDataSize, &info);
    if (SUCCEEDED(hr) && pSrcInfo)
        *pSrcInfo = info;
    return hr;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo)
{
    if (!pSrcFile)
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t> data;
    HRESULT hr = ReadFile(pSrcFile, &data);
    if (FAILED(hr))
        return hr;
    return D3DXGetImageInfoFromFileInMemory(data.data(), UINT(data.size()), pSrcInfo);
}

HRESULT WINAPI D3DXCheckTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pWidth, UINT* pHeight,
                                            UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL)
{
    return CheckRequirements(pDevice, pWidth, pHeight, pNumMipLevels, Usage, pFormat, false);
}

HRESULT WINAPI D3DXCheckCubeTextureRequirements(LPDIRECT3DDEVICE9 pDevice, UINT* pSize, UINT* pNumMipLevels,
                                                DWORD Usage, D3DFORMAT* pFormat, D3DPOOL)
{
    // A cube has a single edge length, so the height is a local whose result is dropped. With a
    // null pSize both sides fall back to 256.
    UINT h = pSize ? *pSize : D3DX_DEFAULT;
    return CheckRequirements(pDevice, pSize, &h, pNumMipLevels, Usage, pFormat, true);
}

HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE9 pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                 D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DTEXTURE9* ppTexture)
{
    if (!pDevice || !ppTexture)
        return D3DERR_INVALIDCALL;
    // The parameters are passed by address and overwritten with the adjusted values, so the
    // texture may differ from the request in size, level count and format. Callers that depend on
    // them should ask the texture.
    HRESULT hr = CheckRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, false);
    if (FAILED(hr))
        return hr;
    return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE9 pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    if (!pDevice || !ppCubeTexture)
        return D3DERR_INVALIDCALL;
    // The height starts equal to Size and comes back equal to it, as the cube path forces both
    // sides to the longer one. Only Size is needed for the create call.
    UINT h = Size;
    HRESULT hr = CheckRequirements(pDevice, &Size, &h, &MipLevels, Usage, &Format, true);
    if (FAILED(hr))
        return hr;
    return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

namespace {

// Fills a new texture through fill. DEFAULT-pool textures cannot be locked
// (unless dynamic): those are filled through a system-memory copy that the
// device uploads. On failure the texture is released.
template <class Texture>
HRESULT FillThroughStaging(IDirect3DDevice9* device, Texture* texture, DWORD usage, D3DPOOL pool,
                           const std::function<HRESULT(Texture**)>& createStaging,
                           const std::function<HRESULT(Texture*)>& fill)
{
    // UpdateTexture copies from system memory to the DEFAULT pool, so that is the one case that
    // takes the detour. Dynamic textures and those in other pools are filled directly, and target
    // stays equal to texture.
    const bool staged = pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC);
    Texture* target = texture;
    HRESULT hr = staged ? createStaging(&target) : S_OK;
    if (SUCCEEDED(hr)) {
        hr = fill(target);
        if (staged) {
            if (SUCCEEDED(hr))
                hr = device->UpdateTexture(target, texture);
            // The staging copy is released whether or not the fill and the upload worked. If it
            // could not be created, this block is not entered and only the texture itself is
            // released below.
            target->Release();
        }
    }
    if (FAILED(hr))
        texture->Release();
    return hr;
}

}  // namespace

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                   UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                   D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                   D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                   PALETTEENTRY* /*pPalette*/, LPDIRECT3DTEXTURE9* ppTexture)
{
    if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppTexture)
        return D3DERR_INVALIDCALL;
    DWORD filter, mipFilter;
    // Filters are checked before decoding, so a bad flag fails early, before the cost of reading
    // the image.
    if (!ResolveFilter(Filter, kDefaultFilter, &filter) || !ResolveFilter(MipFilter, kDefaultMipFilter, &mipFilter))
        return D3DERR_INVALIDCALL;
    Image img;
    HRESULT hr = DecodeImage(pSrcData, SrcDataSize, &img);
    if (FAILED(hr))
        return hr;
    // Must pick the same level that FillFace will start from, since default sizes and level counts
    // are taken from it. A 1024x512 file with 11 levels and a skip of 1 gives a 512x256 texture,
    // and D3DX_FROM_FILE then means 10 levels.
    UINT skip = MipFilter == D3DX_DEFAULT ? 0 : std::min<UINT>((mipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & 0x1F,
                                                                img.levels - 1);
    UINT imgW = img.Level(0, skip).width, imgH = img.Level(0, skip).height;
    UINT w = Width, h = Height;
    // The defaults differ: 0 and D3DX_DEFAULT round the file's size up to a power of two, so 300
    // becomes 512, while the other two constants keep 300. The device caps may still change either
    // result afterwards.
    if (w == 0 || w == D3DX_DEFAULT)
        w = NextPow2(imgW);
    else if (w == D3DX_DEFAULT_NONPOW2 || w == D3DX_FROM_FILE)
        w = imgW;
    if (h == 0 || h == D3DX_DEFAULT)
        h = NextPow2(imgH);
    else if (h == D3DX_DEFAULT_NONPOW2 || h == D3DX_FROM_FILE)
        h = imgH;
    UINT levels = MipLevels == D3DX_FROM_FILE ? img.levels - skip : MipLevels;
    D3DFORMAT format = Format == D3DFMT_UNKNOWN || Format == D3DFMT_FROM_FILE ? CreatableFormat(img.info.Format) : Format;
    // Checked before the device is asked, because the pixels must be converted to this format
    // here; the device accepting it would not be enough.
    if (!IsConvertibleFormat(format))
        return D3DERR_INVALIDCALL;
    hr = CheckRequirements(pDevice, &w, &h, &levels, Usage, &format, false);
    if (FAILED(hr))
        return hr;
    IDirect3DTexture9* tex = nullptr;
    hr = pDevice->CreateTexture(w, h, levels, Usage, format, Pool, &tex, nullptr);
    if (FAILED(hr))
        return hr;
    hr = FillThroughStaging<IDirect3DTexture9>(
        pDevice, tex, Usage, Pool,
        [&](IDirect3DTexture9** staging) {
            // Built with the same size, level count and format as the target, as UpdateTexture
            // needs. Usage is 0 because flags such as render target do not belong on a
            // system-memory texture.
            return pDevice->CreateTexture(w, h, levels, 0, format, D3DPOOL_SYSTEMMEM, staging, nullptr);
        },
        [&](IDirect3DTexture9* fill) {
            return FillFace(img, 0, w, h, levels, format, filter, mipFilter, ColorKey,
                            [&](UINT level, D3DLOCKED_RECT* lr) { return fill->LockRect(level, lr, nullptr, 0); },
                            [&](UINT level) { fill->UnlockRect(level); });
        });
    if (FAILED(hr))
        return hr;
    // Outputs are set only on full success. The info describes the source file, not the texture,
    // whose size and format may differ.
    if (pSrcInfo)
        *pSrcInfo = img.info;
    *ppTexture = tex;
    return S_OK;
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE9* ppTexture)
{
    // The defaults give power-of-two sizes, a full mip chain and a format derived from the file,
    // in the managed pool, which can be locked and so needs no staging copy.
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                               D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                               D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            LPDIRECT3DTEXTURE9* ppTexture)
{
    if (!pDevice || !pSrcFile || !ppTexture)
        return D3DERR_INVALIDCALL;
    // The file's bytes need to live only until the call below returns, since the texture holds its
    // own pixels by then.
    std::vector<uint8_t> data;
    HRESULT hr = ReadFile(pSrcFile, &data);
    if (FAILED(hr))
        return hr;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, data.data(), UINT(data.size()), Width, Height, MipLevels,
                                               Usage, Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette,
                                               ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture)
{
    return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                        nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData,
                                                       UINT SrcDataSize, UINT Size, UINT MipLevels, DWORD Usage,
                                                       D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                       DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* /*pPalette*/,
                                                       LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    if (!pDevice || !pSrcData || SrcDataSize == 0 || !ppCubeTexture)
        return D3DERR_INVALIDCALL;
    DWORD filter, mipFilter;
    if (!ResolveFilter(Filter, kDefaultFilter, &filter) || !ResolveFilter(MipFilter, kDefaultMipFilter, &mipFilter))
        return D3DERR_INVALIDCALL;
    Image img;
    HRESULT hr = DecodeImage(pSrcData, SrcDataSize, &img);
    if (FAILED(hr))
        return hr;
    if (img.faces != 6)
        return D3DXERR_INVALIDDATA;  // only DDS cube maps carry six faces
    UINT size = Size;
    if (size == 0 || size == D3DX_DEFAULT)
        size = NextPow2(img.info.Width);
    else if (size == D3DX_DEFAULT_NONPOW2 || size == D3DX_FROM_FILE)
        size = img.info.Width;
    // CheckRequirements wants a second side; giving it the same edge keeps the cube square from
    // the start, and its result is not needed.
    UINT h = size;
    UINT levels = MipLevels == D3DX_FROM_FILE ? img.levels : MipLevels;
    D3DFORMAT format = Format == D3DFMT_UNKNOWN || Format == D3DFMT_FROM_FILE ? CreatableFormat(img.info.Format) : Format;
    if (!IsConvertibleFormat(format))
        return D3DERR_INVALIDCALL;
    hr = CheckRequirements(pDevice, &size, &h, &levels, Usage, &format, true);
    if (FAILED(hr))
        return hr;
    IDirect3DCubeTexture9* cube = nullptr;
    hr = pDevice->CreateCubeTexture(size, levels, Usage, format, Pool, &cube, nullptr);
    if (FAILED(hr))
        return hr;
    hr = FillThroughStaging<IDirect3DCubeTexture9>(
        pDevice, cube, Usage, Pool,
        [&](IDirect3DCubeTexture9** staging) {
            return pDevice->CreateCubeTexture(size, levels, 0, format, D3DPOOL_SYSTEMMEM, staging, nullptr);
        },
        [&](IDirect3DCubeTexture9* fill) {
            HRESULT result = S_OK;
            // Face numbers 0 to 5 match the D3DCUBEMAP_FACES order, +X, -X, +Y, -Y, +Z, -Z, so the
            // index serves both the image and the device. The first failing face ends the loop,
            // and its error makes FillThroughStaging release the whole cube.
            for (UINT face = 0; face < 6 && SUCCEEDED(result); ++face) {
                const D3DCUBEMAP_FACES f = D3DCUBEMAP_FACES(face);
                result = FillFace(
                    img, face, size, size, levels, format, filter, mipFilter, ColorKey,
                    [&](UINT level, D3DLOCKED_RECT* lr) { return fill->LockRect(f, level, lr, nullptr, 0); },
                    [&](UINT level) { fill->UnlockRect(f, level); });
            }
            return result;
        });
    if (FAILED(hr))
        return hr;
    if (pSrcInfo)
        *pSrcInfo = img.info;
    *ppCubeTexture = cube;
    return S_OK;
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                     LPDIRECT3DCUBETEXTURE9* ppCubeTexture)
{
    return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                   D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                   nullptr, nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE9 pDestSurface, const PALETTEENTRY*,
                                               const RECT* pDestRect, LPCVOID pSrcData, UINT SrcData,
                                               const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
                                               D3DXIMAGE_INFO* pSrcInfo)
{
    if (!pDestSurface || !pSrcData || SrcData == 0)
        return D3DERR_INVALIDCALL;
    DWORD filter;
    if (!ResolveFilter(Filter, kDefaultFilter, &filter))
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    if (FAILED(pDestSurface->GetDesc(&desc)) || !IsConvertibleFormat(desc.Format))
        return D3DERR_INVALIDCALL;
    RECT dst = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    if (pDestRect)
        dst = *pDestRect;
    // Rectangles are half-open, with right and bottom outside the area. Empty or inverted ones are
    // refused here, so the unsigned widths and heights computed later are at least 1.
    if (dst.left < 0 || dst.top < 0 || dst.right > LONG(desc.Width) || dst.bottom > LONG(desc.Height) ||
        dst.left >= dst.right || dst.top >= dst.bottom)
        return D3DERR_INVALIDCALL;
    Image img;
    HRESULT hr = DecodeImage(pSrcData, SrcData, &img);
    if (FAILED(hr))
        return hr;
    const ImageLevel& top = img.Level(0, 0);
    RECT src = {0, 0, LONG(top.width), LONG(top.height)};
    if (pSrcRect)
        src = *pSrcRect;
    if (src.left < 0 || src.top < 0 || src.right > LONG(top.width) || src.bottom > LONG(top.height) ||
        src.left >= src.right || src.top >= src.bottom)
        return D3DERR_INVALIDCALL;
    std::vector<uint32_t> all = LevelToArgb(top);
    UINT sw = UINT(src.right - src.left), sh = UINT(src.bottom - src.top);
    std::vector<uint32_t> argb(size_t(sw) * sh);
    // Cuts the source rectangle out row by row. With an image 64 wide, left 8 and top 2, row y = 1
    // starts at (2 + 1) * 64 + 8 = pixel 200.
    for (UINT y = 0; y < sh; ++y)
        std::copy_n(all.begin() + size_t(src.top + y) * top.width + src.left, sw, argb.begin() + size_t(y) * sw);
    // The key goes before the resampling here too, and after the cut, so pixels outside the
    // rectangle are not touched.
    ApplyColorKey(argb, ColorKey);
    UINT dw = UINT(dst.right - dst.left), dh = UINT(dst.bottom - dst.top);
    argb = Resample(argb, sw, sh, dw, dh, filter);
    // OR-ing both offsets tests them at once: left 4 and top 2 give 6, and 6 & 3 is 2, so the
    // rectangle is refused; left 4 and top 8 pass.
    if (IsDxt(desc.Format) && ((dst.left | dst.top) & 3))
        return D3DERR_INVALIDCALL;  // block formats are written in whole blocks
    D3DLOCKED_RECT lr;
    hr = pDestSurface->LockRect(&lr, &dst, 0);
    if (FAILED(hr))
        return hr;
    hr = StoreLevel(lr, desc.Format, dw, dh, argb, filter & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION));
    pDestSurface->UnlockRect();
    if (SUCCEEDED(hr) && pSrcInfo)
        *pSrcInfo = img.info;
    return hr;
}

namespace {

// Reads the whole surface as ARGB, cuts out the rectangle and encodes that. Locking everything
// rather than the rectangle means block formats can be saved from any offset, since the cut
// happens on decoded pixels.
HRESULT EncodeSurface(D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface, const RECT* pSrcRect,
                      std::vector<uint8_t>* out)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)) || !IsConvertibleFormat(desc.Format))
        return D3DERR_INVALIDCALL;
    RECT r = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    if (pSrcRect)
        r = *pSrcRect;
    if (r.left < 0 || r.top < 0 || r.right > LONG(desc.Width) || r.bottom > LONG(desc.Height) || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;
    // Render targets in the DEFAULT pool cannot be locked: read them back
    // through a system-memory copy, as the device offers.
    IDirect3DSurface9* readable = surface;
    D3DLOCKED_RECT lr;
    HRESULT hr = surface->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // The read-back is tried only after a direct lock fails and only for render targets; other
    // surfaces return the lock error. If the device cannot be had, hr still holds that error.
    if (FAILED(hr) && (desc.Usage & D3DUSAGE_RENDERTARGET)) {
        IDirect3DDevice9* device = nullptr;
        if (FAILED(surface->GetDevice(&device)))
            return hr;
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData needs a system-memory destination of the same size and format, so
        // the copy covers the full surface even when a small rectangle was asked for.
        hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        if (SUCCEEDED(hr)) {
            hr = device->GetRenderTargetData(surface, copy);
            if (SUCCEEDED(hr))
                hr = copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
            // Once locked, the copy takes the surface's place and is released after reading. On
            // failure it is released right here, as the early return below would lose it.
            if (SUCCEEDED(hr))
                readable = copy;
            else
                copy->Release();
        }
        // GetDevice added a reference, which has to be given back on success and failure alike.
        device->Release();
    }
    if (FAILED(hr))
        return hr;
    std::vector<uint32_t> all(size_t(desc.Width) * desc.Height);
    bool ok = lr.pBits && size_t(lr.Pitch) >= FormatRowBytes(desc.Format, desc.Width) &&
              LoadArgb(static_cast<const uint8_t*>(lr.pBits), size_t(lr.Pitch), desc.Format, desc.Width,
                       desc.Height, all.data());
    // The result is kept in ok so that the unlock and the release of a copy happen before any
    // error return. The pixels are in a buffer of their own by now.
    readable->UnlockRect();
    if (readable != surface)
        readable->Release();
    if (!ok)
        return D3DERR_INVALIDCALL;
    UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
    std::vector<uint32_t> argb(size_t(w) * h);
    for (UINT y = 0; y < h; ++y)
        std::copy_n(all.begin() + size_t(r.top + y) * desc.Width + r.left, w, argb.begin() + size_t(y) * w);
    return EncodeImage(format, argb.data(), w, h, FormatHasAlpha(desc.Format), out);
}

}  // namespace

HRESULT WINAPI D3DXSaveSurfaceToFileInMemory(LPD3DXBUFFER* ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                             LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY*,
                                             const RECT* pSrcRect)
{
    if (!ppDestBuf)
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t> bytes;
    HRESULT hr = EncodeSurface(DestFormat, pSrcSurface, pSrcRect, &bytes);
    if (FAILED(hr))
        return hr;
    *ppDestBuf = MakeBuffer(bytes.data(), bytes.size());
    // A null buffer is reported as out of memory. When encoding fails the function returns earlier
    // and leaves the caller's pointer as it was.
    return *ppDestBuf ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      LPDIRECT3DSURFACE9 pSrcSurface, const PALETTEENTRY*, const RECT* pSrcRect)
{
    if (!pDestFile)
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t> bytes;
    // Encoding comes before opening the file, because "wb" empties an existing file: a surface
    // that cannot be encoded leaves the old one intact.
    HRESULT hr = EncodeSurface(DestFormat, pSrcSurface, pSrcRect, &bytes);
    if (FAILED(hr))
        return hr;
    // The unique_ptr closes the file on each return path and does not call fclose when the open
    // failed.
    std::unique_ptr<FILE, int (*)(FILE*)> f(w32_fopen(pDestFile, "wb"), &std::fclose);
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return D3DERR_INVALIDCALL;
    return S_OK;
}

// Rebuilds the levels below SrcLevel, face by face. If SrcLevel is the last level there is nothing
// to write, and the call still returns S_OK after reading it.
HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY*, UINT SrcLevel, DWORD Filter)
{
    if (!pBaseTexture)
        return D3DERR_INVALIDCALL;
    DWORD filter;
    if (!ResolveFilter(Filter, D3DX_FILTER_BOX, &filter))
        return D3DERR_INVALIDCALL;
    if (SrcLevel == D3DX_DEFAULT)
        SrcLevel = 0;
    DWORD count = pBaseTexture->GetLevelCount();
    if (SrcLevel >= count)
        return D3DERR_INVALIDCALL;
    D3DRESOURCETYPE type = pBaseTexture->GetType();
    // Volume textures give 0 faces and are refused, because the code below works on 2D surfaces.
    UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : (type == D3DRTYPE_TEXTURE ? 1 : 0);
    if (!faces)
        return D3DERR_INVALIDCALL;
    for (UINT face = 0; face < faces; ++face) {
        // Starts empty for each face, so pixels never carry over from one cube side to the next. w
        // and h give the size of the level argb holds.
        std::vector<uint32_t> argb;
        UINT w = 0, h = 0;
        for (UINT level = SrcLevel; level < count; ++level) {
            IDirect3DSurface9* s = nullptr;
            HRESULT hr = type == D3DRTYPE_TEXTURE
                             ? static_cast<IDirect3DTexture9*>(pBaseTexture)->GetSurfaceLevel(level, &s)
                             : static_cast<IDirect3DCubeTexture9*>(pBaseTexture)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &s);
            if (FAILED(hr))
                return hr;
            D3DSURFACE_DESC desc;
            s->GetDesc(&desc);
            D3DLOCKED_RECT lr;
            // The source level is only read, so it is locked read-only; the levels below it are
            // overwritten.
            hr = s->LockRect(&lr, nullptr, level == SrcLevel ? D3DLOCK_READONLY : 0);
            if (SUCCEEDED(hr)) {
                if (level == SrcLevel) {
                    argb.resize(size_t(desc.Width) * desc.Height);
                    if (!LoadArgb(static_cast<const uint8_t*>(lr.pBits), size_t(lr.Pitch), desc.Format, desc.Width,
                                  desc.Height, argb.data()))
                        hr = D3DERR_INVALIDCALL;
                } else {
                    // Resamples from the ARGB pixels kept in memory, not from the level just
                    // written, so rounding to a low-depth format or DXT compression does not build
                    // up down the chain.
                    argb = Resample(argb, w, h, desc.Width, desc.Height, filter);
                    hr = StoreLevel(lr, desc.Format, desc.Width, desc.Height, argb,
                                    filter & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION));
                }
                s->UnlockRect();
            }
            // Runs even when the lock or the conversion failed, because getting the level's
            // surface added a reference. The error is returned only after that.
            s->Release();
            if (FAILED(hr))
                return hr;
            // Set after the level is done, since the resampling above needs the size of the
            // previous level as its source.
            w = desc.Width;
            h = desc.Height;
        }
    }
    return S_OK;
}
