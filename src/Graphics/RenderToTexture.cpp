// Off-screen render targets with shared, cached depth buffers.
#include "Graphics/RenderToTexture.h"

#include "Graphics/RenderStateManager.h"
#include "Graphics/TexMap.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <d3dx9tex.h>

#include <cmath>
#include <vector>

namespace {

// Redirects Direct3D 9 drawing into a texture and puts the device back afterwards. Create settles
// size and format, makes the texture through CreateRenderTarget and, when depth is wanted, takes a
// caller's surface or gets one from CreateDepthBuffer. Begin saves the device's target, depth
// surface and viewport in members and binds its own; End restores them, so the two must be called
// in pairs. Size, format and depth parameters outlive the surfaces, which lets Begin and the
// getters rebuild what a device loss released. Targets share depth surfaces through one
// reference-counted list.
const char* const kSourceName = "src/Graphics/RenderToTexture.cpp";

// Surfaces in creation order; the cache holds one reference to each. It is
// emptied at device loss and when the last target goes, so that it never
// keeps the device alive on its own.
std::vector<IDirect3DSurface9*> g_DepthCache;
// Counts constructed objects, including ones on which Create was never called. The destructor that
// brings it to 0 empties the depth cache.
int g_nLiveTargets = 0;

void LogErrorLine(unsigned line)
{
    LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, line);
}

// Takes the pointer by reference so that it can be nulled. A second call on the same member then
// does nothing, which lets error paths, ReleaseSurfaces and the destructor overlap without
// releasing twice.
template <class T>
void SafeRelease(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// Decides whether Begin may pass D3DCLEAR_STENCIL: Direct3D fails the whole Clear call when that
// flag is given for a depth surface without stencil bits.
bool HasStencil(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

// Maps 0..1 to 0..255 with rounding; 0.5 gives 127.5 + 0.5 = 128. The range tests come first
// because converting a float that does not fit in a BYTE is undefined.
BYTE ColorByte(float c)
{
    if (c >= 1)
        return 255;
    if (c <= 0)
        return 0;
    return static_cast<BYTE>(c * 255 + 0.5f);
}

}  // namespace

// Returns string literals and never null, so the result can go straight into a %s argument and
// must not be freed.
const char* FormatName(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_UNKNOWN: return "D3DFMT_UNKNOWN";
    case D3DFMT_R8G8B8: return "D3DFMT_R8G8B8";
    case D3DFMT_A8R8G8B8: return "D3DFMT_A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
    case D3DFMT_A1R5G5B5: return "D3DFMT_A1R5G5B5";
    case D3DFMT_A4R4G4B4: return "D3DFMT_A4R4G4B4";
    case D3DFMT_R3G3B2: return "D3DFMT_R3G3B2";
    case D3DFMT_A8: return "D3DFMT_A8";
    case D3DFMT_A8R3G3B2: return "D3DFMT_A8R3G3B2";
    case D3DFMT_X4R4G4B4: return "D3DFMT_X4R4G4B4";
    case D3DFMT_A8P8: return "D3DFMT_A8P8";
    case D3DFMT_P8: return "D3DFMT_P8";
    case D3DFMT_L8: return "D3DFMT_L8";
    case D3DFMT_A8L8: return "D3DFMT_A8L8";
    case D3DFMT_A4L4: return "D3DFMT_A4L4";
    case D3DFMT_V8U8: return "D3DFMT_V8U8";
    case D3DFMT_L6V5U5: return "D3DFMT_L6V5U5";
    case D3DFMT_X8L8V8U8: return "D3DFMT_X8L8V8U8";
    case D3DFMT_Q8W8V8U8: return "D3DFMT_Q8W8V8U8";
    case D3DFMT_V16U16: return "D3DFMT_V16U16";
    case D3DFMT_D16_LOCKABLE: return "D3DFMT_D16_LOCKABLE";
    case D3DFMT_D32: return "D3DFMT_D32";
    case D3DFMT_D15S1: return "D3DFMT_D15S1";
    case D3DFMT_D24S8: return "D3DFMT_D24S8";
    case D3DFMT_D24X8: return "D3DFMT_D24X8";
    case D3DFMT_D24X4S4: return "D3DFMT_D24X4S4";
    case D3DFMT_D16: return "D3DFMT_D16";
    case D3DFMT_L16: return "D3DFMT_L16";
    case D3DFMT_D32_LOCKABLE: return "D3DFMT_D32_LOCKABLE";
    case D3DFMT_S8_LOCKABLE: return "D3DFMT_S8_LOCKABLE";
    case D3DFMT_VERTEXDATA: return "D3DFMT_VERTEXDATA";
    case D3DFMT_INDEX16: return "D3DFMT_INDEX16";
    case D3DFMT_INDEX32: return "D3DFMT_INDEX32";
    case D3DFMT_Q16W16V16U16: return "D3DFMT_Q16W16V16U16";
    case D3DFMT_R16F: return "D3DFMT_R16F";
    case D3DFMT_G16R16F: return "D3DFMT_G16R16F";
    case D3DFMT_A16B16G16R16F: return "D3DFMT_A16B16G16R16F";
    case D3DFMT_R32F: return "D3DFMT_R32F";
    case D3DFMT_G32R32F: return "D3DFMT_G32R32F";
    case D3DFMT_A32B32G32R32F: return "D3DFMT_A32B32G32R32F";
    case D3DFMT_CxV8U8: return "D3DFMT_CxV8U8";
    case D3DFMT_MULTI2_ARGB8: return "D3DFMT_MULTI2_ARGB8";
    case D3DFMT_DXT1: return "D3DFMT_DXT1";
    case D3DFMT_DXT2: return "D3DFMT_DXT2";
    case D3DFMT_DXT3: return "D3DFMT_DXT3";
    case D3DFMT_DXT4: return "D3DFMT_DXT4";
    case D3DFMT_DXT5: return "D3DFMT_DXT5";
    case D3DFMT_YUY2: return "D3DFMT_YUY2";
    case D3DFMT_UYVY: return "D3DFMT_UYVY";
    default: return "UNKNOWN FORMAT";
    }
}

// Rounds on the logarithmic scale, so the switch to the next power comes at about 1.41 times the
// lower one, not halfway. 90 has log2 6.49 and gives 64, while 91 has log2 6.51 and already gives
// 128.
UINT NearestPowerOfTwo(UINT size)
{
    if (size == 0)
        return 0;
    const float l = std::log2(static_cast<float>(size));
    return static_cast<UINT>(std::exp2(std::floor(l + 0.5f)));
}

// Rounds down by dropping the fraction of the logarithm: 1023 gives 512, and 1024 stays 1024.
UINT PreviousPowerOfTwo(UINT size)
{
    if (size == 0)
        return 0;
    return static_cast<UINT>(std::exp2(std::floor(std::log2(static_cast<float>(size)))));
}

// A power of two has a whole logarithm, so the fraction is compared with a small tolerance: 256
// gives 8.0 and passes, 255 gives about 7.994 and fails. 1 counts as a power of two, 0 does not.
bool IsPowerOfTwo(UINT size)
{
    if (size == 0)
        return false;
    const float l = std::log2(static_cast<float>(size));
    return l - std::floor(l) < 0.000001f;
}

// Asks about the default adapter's hardware device only. A null interface is answered with false.
bool CheckRenderTargetFormat(IDirect3D9* direct3d, D3DFORMAT adapterFormat, D3DFORMAT format)
{
    return direct3d && SUCCEEDED(direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_RENDERTARGET,
                                                             D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* device)
{
    if (!device)
        return D3DFMT_UNKNOWN;
    IDirect3D9* direct3d = nullptr;
    // GetDirect3D adds a reference, which the single Release at the end balances; the loop
    // therefore leaves with break instead of returning.
    if (FAILED(device->GetDirect3D(&direct3d)) || !direct3d)
        return D3DFMT_UNKNOWN;
    D3DDISPLAYMODE mode = {};
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    if (SUCCEEDED(direct3d->GetAdapterDisplayMode(0, &mode))) {
        // The order is the preference: both 32-bit formats are tried before the 16-bit ones, and
        // the first supported one wins.
        for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5})
            if (CheckRenderTargetFormat(direct3d, mode.Format, f)) {
                chosen = f;
                break;
            }
    }
    direct3d->Release();
    return chosen;
}

UINT CRenderToTexture::GetDepthBufferCacheSize()
{
    return static_cast<UINT>(g_DepthCache.size());
}

// Drops only the cache's references. A target that still holds one of these surfaces keeps it
// alive, but later requests no longer find it and create a new one.
void CRenderToTexture::EmptyDepthBufferCache()
{
    for (IDirect3DSurface9* s : g_DepthCache)
        s->Release();
    g_DepthCache.clear();
}

CRenderToTexture::CRenderToTexture()
{
    ++g_nLiveTargets;
}

// The saved surfaces are non-null here only if a Begin was not followed by End. The device goes
// last, after the surfaces and, for the last target, the cache.
CRenderToTexture::~CRenderToTexture()
{
    SafeRelease(m_pSavedTarget);
    SafeRelease(m_pSavedDepth);
    SafeRelease(m_pDepth);
    SafeRelease(m_pTexture);
    if (--g_nLiveTargets == 0)
        EmptyDepthBufferCache();
    SafeRelease(m_pDevice);
}

// Can be called again on the same object. m_bCreated is cleared at the start and set only at the
// very end, so after any failure Begin and End refuse to work until a later Create succeeds.
HRESULT CRenderToTexture::Create(IDirect3DDevice9* device, bool wantsDepth, UINT width, UINT height, D3DFORMAT format,
                                 IDirect3DSurface9* externalDepth)
{
    m_bCreated = false;
    m_bCapsRead = false;
    m_bPowerOfTwoOnly = false;
    m_bExternalDepth = false;
    if (!device)
        return D3DERR_INVALIDCALL;
    // A second Create replaces what the first one made.
    SafeRelease(m_pDepth);
    SafeRelease(m_pTexture);
    D3DCAPS9 caps;
    // If the caps can't be read, m_bCapsRead stays false and CreateRenderTarget tries the
    // requested size without rounding it first.
    if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
        m_bCapsRead = true;
        m_bPowerOfTwoOnly = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    }
    m_bWantsDepth = wantsDepth;
    // AddRef comes before the release of the old pointer: when the same device is passed again,
    // the reverse order could drop its last reference.
    device->AddRef();
    SafeRelease(m_pDevice);
    m_pDevice = device;

    device->GetViewport(&m_SavedViewport);
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &backBuffer)) && backBuffer) {
        backBuffer->GetDesc(&m_BackBufferDesc);
        backBuffer->Release();
    }
    m_Format = format != D3DFMT_UNKNOWN ? format : m_BackBufferDesc.Format;

    // The device must have a depth surface bound even when wantsDepth is false; otherwise Create
    // fails here. Its format is the first choice for the target's own depth buffer. The call adds
    // a reference, so each exit below has to release it.
    IDirect3DSurface9* deviceDepth = nullptr;
    HRESULT hr = device->GetDepthStencilSurface(&deviceDepth);
    if (FAILED(hr) || !deviceDepth)
        return FAILED(hr) ? hr : E_FAIL;
    D3DSURFACE_DESC deviceDepthDesc = {};
    deviceDepth->GetDesc(&deviceDepthDesc);

    m_nWidth = width ? width : m_BackBufferDesc.Width;
    m_nHeight = height ? height : m_BackBufferDesc.Height;
    // This may change m_nWidth and m_nHeight, so the depth buffer and viewport are set up
    // afterwards. On a power-of-two-only device a request for 800 x 600 becomes 1024 x 512, and an
    // external 800 x 600 depth buffer then no longer matches.
    hr = CreateRenderTarget();
    if (FAILED(hr)) {
        deviceDepth->Release();
        return hr;
    }

    if (wantsDepth) {
        bool useExternal = false;
        if (externalDepth) {
            D3DSURFACE_DESC desc;
            hr = externalDepth->GetDesc(&desc);
            if (FAILED(hr)) {
                deviceDepth->Release();
                SafeRelease(m_pTexture);
                return hr;
            }
            if (desc.Width == m_nWidth && desc.Height == m_nHeight) {
                useExternal = true;
                // The target takes its own reference, so SafeRelease treats external and cached
                // surfaces alike and the caller keeps its reference.
                externalDepth->AddRef();
                m_pDepth = externalDepth;
                m_bExternalDepth = true;
                // Recorded so that after a device loss Begin gets a cached
                // buffer of this size instead of drawing without depth.
                m_bDepthParams = true;
                m_nDepthWidth = desc.Width;
                m_nDepthHeight = desc.Height;
                m_DepthFormat = desc.Format;
                LogPrint(&g_MainLog, " RenderToTexture: using external depth buffer  %u x %u x %s\n", m_nWidth,
                         m_nHeight, FormatName(deviceDepthDesc.Format));
            }
        }
        if (!useExternal) {
            hr = CreateDepthBuffer(m_nWidth, m_nHeight, deviceDepthDesc.Format, &m_pDepth);
            // D16 is the fallback when the device's depth format fails at this size.
            // CreateDepthBuffer records the parameters of its latest call, so a later rebuild asks
            // for D16 directly.
            if (FAILED(hr))
                hr = CreateDepthBuffer(m_nWidth, m_nHeight, D3DFMT_D16, &m_pDepth);
            if (FAILED(hr)) {
                LogErrorLine(__LINE__);
                deviceDepth->Release();
                SafeRelease(m_pTexture);
                return hr;
            }
        }
        // Read from the surface actually obtained: if D24S8 was refused and D16 taken, there is no
        // stencil to clear.
        D3DSURFACE_DESC depthDesc = {};
        m_pDepth->GetDesc(&depthDesc);
        m_bDepthHasStencil = HasStencil(depthDesc.Format);
    }
    deviceDepth->Release();
    // Covers the whole final size and replaces any viewport set before Create.
    m_Viewport = {0, 0, m_nWidth, m_nHeight, 0.0f, 1.0f};
    m_bCreated = true;
    return 0;
}

// Works from the stored size and format, so Begin and GetTexture can call it again after the
// texture was released. On success the members hold the size of the real texture.
HRESULT CRenderToTexture::CreateRenderTarget()
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const UINT nearestWidth = NearestPowerOfTwo(m_nWidth);
    const UINT nearestHeight = NearestPowerOfTwo(m_nHeight);
    // One unsuitable side is enough to round both, but a side that is already a power of two maps
    // to itself: 512 x 300 becomes 512 x 256.
    if (m_bCapsRead && m_bPowerOfTwoOnly && (!IsPowerOfTwo(m_nWidth) || !IsPowerOfTwo(m_nHeight))) {
        m_nWidth = nearestWidth;
        m_nHeight = nearestHeight;
    }
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    LogPrint(&g_MainLog, " RenderToTexture: Creating render target %u x %u x %s... ", m_nWidth, m_nHeight,
             FormatName(m_Format));
    HRESULT hr = D3DXCreateTexture(m_pDevice, m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                   D3DPOOL_DEFAULT, &m_pTexture);
    if (FAILED(hr)) {
        m_pTexture = nullptr;
        m_bCreated = false;
        LogPrint(&g_MainLog, "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
        LogErrorLine(__LINE__);
        return hr;
    }
    rsm->AddCreatedTextureBytes(CRenderStateManager::GetTextureBytes(m_pTexture));
    D3DSURFACE_DESC desc = {};
    m_pTexture->GetLevelDesc(0, &desc);
    LogPrint(&g_MainLog, "real params %u x %u\n", desc.Width, desc.Height);
    // D3DX may adjust the size by itself. Each side may be the requested or the nearest
    // power-of-two value; anything else leads to one retry. If 600 came back as 1024, it matches
    // neither 600 nor 512, and the texture is made again with 512.
    if ((desc.Width != m_nWidth && desc.Width != nearestWidth) ||
        (desc.Height != m_nHeight && desc.Height != nearestHeight)) {
        m_nWidth = nearestWidth;
        m_nHeight = nearestHeight;
        SafeRelease(m_pTexture);
        LogPrint(&g_MainLog, " RenderToTexture:  adjusting params to %u x %u x %s... ", m_nWidth, m_nHeight,
                 FormatName(m_Format));
        hr = D3DXCreateTexture(m_pDevice, m_nWidth, m_nHeight, 1, D3DUSAGE_RENDERTARGET, m_Format, D3DPOOL_DEFAULT,
                               &m_pTexture);
        if (FAILED(hr)) {
            m_pTexture = nullptr;
            m_bCreated = false;
            LogPrint(&g_MainLog, "error %x\n", static_cast<unsigned>(hr));
            LogErrorLine(__LINE__);
            return hr;
        }
        rsm->AddCreatedTextureBytes(CRenderStateManager::GetTextureBytes(m_pTexture));
        m_pTexture->GetLevelDesc(0, &desc);
        LogPrint(&g_MainLog, "real params %u x %u\n", desc.Width, desc.Height);
    }
    // The real size is stored even if it differs from the request, because Create derives the
    // depth buffer and viewport from it.
    m_nWidth = desc.Width;
    m_nHeight = desc.Height;
    ++m_nCreations;
    CResourceManager::Instance()->AddTexture(FormatString("Render texture %ux%u", m_nWidth, m_nHeight).c_str(),
                                             m_pTexture);
    return 0;
}

// On success the caller owns one reference in *out, separate from the cache's. On failure *out is
// not written.
HRESULT CRenderToTexture::CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** out)
{
    LogPrint(&g_MainLog, " RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height,
             FormatName(format));
    // Recorded before the attempt, so the values are there for Begin and GetDepthBuffer to try
    // again even if creation fails now.
    m_bDepthParams = true;
    m_nDepthWidth = width;
    m_nDepthHeight = height;
    m_DepthFormat = format;
    // Size and format must all be equal; a larger surface is not reused. Targets with equal
    // parameters share one surface and its contents, so depth values left by one can be
    // overwritten by another.
    for (IDirect3DSurface9* s : g_DepthCache) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(s->GetDesc(&desc)) && desc.Width == width && desc.Height == height && desc.Format == format) {
            LogPrint(&g_MainLog, "found in cache\n");
            s->AddRef();
            *out = s;
            return 0;
        }
    }
    IDirect3DSurface9* surface = nullptr;
    const HRESULT hr = m_pDevice ? m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0,
                                                                        TRUE, &surface, nullptr)
                                 : D3DERR_INVALIDCALL;
    if (FAILED(hr) || !surface) {
        LogPrint(&g_MainLog, "error %x\n", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    CRenderStateManager::Instance()->AddCreatedTextureBytes(CRenderStateManager::GetSurfaceBytes(surface));
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    LogPrint(&g_MainLog, "real params %u x %u\n", desc.Width, desc.Height);
    surface->AddRef();  // the cache's own reference
    g_DepthCache.push_back(surface);
    *out = surface;
    return 0;
}

// Must be followed by End on success. On failure nothing stays saved and m_bCreated is false, so a
// new Create is needed. The return value does not reflect the result of the optional clear.
HRESULT CRenderToTexture::Begin(bool clear)
{
    if (!m_bCreated) {
        LogErrorLine(__LINE__);
        return E_FAIL;
    }
    HRESULT hr;
    // The texture is missing after OnLostDevice or ReleaseSurfaces. The new one has undefined
    // contents until something is drawn or cleared.
    if (!m_pTexture) {
        hr = CreateRenderTarget();
        if (FAILED(hr)) {
            m_bCreated = false;
            return hr;
        }
    }
    // The viewport has to be read before the target changes, because SetRenderTarget resets it to
    // the full size of the new target. The two getters add references that End releases.
    hr = m_pDevice->GetViewport(&m_SavedViewport);
    if (SUCCEEDED(hr))
        hr = m_pDevice->GetRenderTarget(0, &m_pSavedTarget);
    if (SUCCEEDED(hr))
        hr = m_pDevice->GetDepthStencilSurface(&m_pSavedDepth);
    if (FAILED(hr)) {
        LogErrorLine(__LINE__);
        SafeRelease(m_pSavedTarget);
        SafeRelease(m_pSavedDepth);
        m_bCreated = false;
        return hr;
    }
    if (m_bWantsDepth && !m_pDepth && m_bDepthParams)
        CreateDepthBuffer(m_nDepthWidth, m_nDepthHeight, m_DepthFormat, &m_pDepth);

    IDirect3DSurface9* level = nullptr;
    hr = m_pTexture->GetSurfaceLevel(0, &level);
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetRenderTarget(0, level);
    // Without wanted depth the device's surface is unbound rather than left in place, since it may
    // be smaller than this target and so not fit it.
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(m_bWantsDepth ? m_pDepth : nullptr);
    // GetSurfaceLevel added a reference; the device holds its own while the surface is bound.
    SafeRelease(level);
    if (FAILED(hr)) {
        LogErrorLine(__LINE__);
        m_pDevice->SetRenderTarget(0, m_pSavedTarget);
        m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
        SafeRelease(m_pSavedTarget);
        SafeRelease(m_pSavedDepth);
        m_bCreated = false;
        return hr;
    }
    // Has to come after SetRenderTarget, which would otherwise overwrite this viewport.
    const HRESULT viewportResult = m_pDevice->SetViewport(&m_Viewport);
    if (FAILED(viewportResult)) {
        m_pDevice->SetRenderTarget(0, m_pSavedTarget);
        m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
        m_pDevice->SetViewport(&m_SavedViewport);
        SafeRelease(m_pSavedTarget);
        SafeRelease(m_pSavedDepth);
        LogErrorLine(__LINE__);
        m_bCreated = false;
        return viewportResult;
    }
    if (clear) {
        DWORD flags = D3DCLEAR_TARGET;
        // Without a bound depth buffer there is nothing else to clear.
        if (m_bWantsDepth && m_pDepth) {
            // Depth values in an external buffer are kept, so drawing here can be tested against
            // what its owner put there.
            if (!m_bExternalDepth)
                flags |= D3DCLEAR_ZBUFFER;
            if (m_bDepthHasStencil)
                flags |= D3DCLEAR_STENCIL;
        }
        // Packs the channels as alpha, red, green, blue from the high byte down. The default clear
        // colour, black with alpha 1, gives 0xFF000000.
        const D3DCOLOR color = static_cast<D3DCOLOR>(ColorByte(m_ClearColor.a)) << 24 |
                               static_cast<D3DCOLOR>(ColorByte(m_ClearColor.r)) << 16 |
                               static_cast<D3DCOLOR>(ColorByte(m_ClearColor.g)) << 8 | ColorByte(m_ClearColor.b);
        // With no rectangles given, Direct3D clears just the current viewport, so a smaller
        // m_Viewport leaves the rest of the texture untouched.
        m_pDevice->Clear(0, nullptr, flags, color, 1.0f, 0);
    }
    return viewportResult;
}

// Relies on the surfaces saved by the preceding Begin. The viewport is restored last because
// changing the target resets it, and the saved references are dropped on success and failure
// alike.
HRESULT CRenderToTexture::End()
{
    if (!m_bCreated)
        return E_FAIL;
    HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedTarget);
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
    if (FAILED(hr)) {
        LogErrorLine(__LINE__);
        SafeRelease(m_pSavedTarget);
        SafeRelease(m_pSavedDepth);
        m_bCreated = false;
        return hr;
    }
    SafeRelease(m_pSavedTarget);
    SafeRelease(m_pSavedDepth);
    hr = m_pDevice->SetViewport(&m_SavedViewport);
    if (FAILED(hr)) {
        LogErrorLine(__LINE__);
        m_bCreated = false;
    }
    return hr;
}

// Acts on whatever the device has bound, so it reaches this texture only between Begin and End. It
// uses transparent black, not m_ClearColor, and leaves stencil alone.
HRESULT CRenderToTexture::Clear()
{
    if (!m_bCreated)
        return E_FAIL;
    DWORD flags = D3DCLEAR_TARGET;
    if (m_bWantsDepth && !m_bExternalDepth)
        flags |= D3DCLEAR_ZBUFFER;
    return m_pDevice->Clear(0, nullptr, flags, 0x00000000, 1.0f, 0);
}

// m_bCreated and the stored parameters stay, so the next Begin rebuilds the surfaces. A cached
// depth buffer survives through the cache's reference and is found again there.
void CRenderToTexture::ReleaseSurfaces()
{
    SafeRelease(m_pTexture);
    SafeRelease(m_pDepth);
}

// Direct3D can't reset a device while default-pool resources exist, so the cache's references have
// to go as well. With several targets the cache is simply empty from the second call on.
void CRenderToTexture::OnLostDevice()
{
    SafeRelease(m_pTexture);
    SafeRelease(m_pDepth);
    EmptyDepthBufferCache();
}

// The returned pointer is borrowed: no reference is added, and it is good only until the texture
// is released. Null means that Create has not succeeded or that rebuilding failed.
IDirect3DTexture9* CRenderToTexture::GetTexture()
{
    if (!m_pTexture && m_bCreated && FAILED(CreateRenderTarget()))
        m_bCreated = false;
    return m_pTexture;
}

// May create the surface or fetch it from the cache on the spot. The pointer is borrowed as in
// GetTexture, and is null if depth was not wanted or the attempt failed.
IDirect3DSurface9* CRenderToTexture::GetDepthBuffer()
{
    if (!m_pDepth && m_bWantsDepth && m_bDepthParams)
        CreateDepthBuffer(m_nDepthWidth, m_nDepthHeight, m_DepthFormat, &m_pDepth);
    return m_pDepth;
}
