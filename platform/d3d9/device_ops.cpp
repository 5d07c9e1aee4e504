// IDirect3DDevice9: resource creation, CPU copies between surfaces, Clear,
// scenes and draws, presentation, Reset and ValidateDevice.
#include "d3d9/device.h"
#include "d3d9/stateblock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d9 {
namespace {

// Zero is not a power of two here. The first test also keeps v - 1 from wrapping for v = 0.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

// Relies on the pool constants being consecutive, from DEFAULT (0) to SCRATCH (3).
bool ValidPool(D3DPOOL pool) { return pool >= D3DPOOL_DEFAULT && pool <= D3DPOOL_SCRATCH; }

// For an indexed draw the result is the number of indices read, not of distinct vertices. Ten
// triangles need 30 as a list but 12 as a strip or fan. An unknown type yields 0, which DrawCommon
// turns into D3DERR_INVALIDCALL.
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
    }
}

// Adds up the bytes one vertex takes under an FVF code. Position, normal and one two-float texture
// coordinate give 12 + 12 + 8 = 32. CreateVertexBuffer uses it as the smallest length that holds
// one vertex.
UINT FvfSize(DWORD fvf)
{
    UINT size = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
    case D3DFVF_XYZB1: size = 16; break;
    case D3DFVF_XYZB2: size = 20; break;
    case D3DFVF_XYZB3: size = 24; break;
    case D3DFVF_XYZB4: size = 28; break;
    case D3DFVF_XYZB5: size = 32; break;
    default: break;
    }
    if (fvf & D3DFVF_NORMAL) size += 12;
    if (fvf & D3DFVF_PSIZE) size += 4;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_SPECULAR) size += 4;
    const UINT count = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field is four bits wide and can say up to 15, but there are format bits for eight
    // sets. Index 7 already reads bits 30 and 31, so index 8 would shift a 32-bit value by 32,
    // which is undefined.
    for (UINT i = 0; i < count && i < 8; ++i) {
        // Indexed by the two-bit coordinate format, whose codes are not in size order: 0 means two
        // floats, 1 three, 2 four and 3 a single float.
        static const UINT kCoordBytes[4] = {8, 12, 16, 4};
        size += kCoordBytes[(fvf >> (16 + 2 * i)) & 3];
    }
    return size;
}

// Right and bottom are exclusive, so on a 64 pixel wide surface right = 64 passes and 65 fails.
// Empty and inverted rectangles are refused too, which lets callers divide by the width and
// height.
bool InsideSurface(const RECT& r, const Surface& s)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= LONG(s.Width()) &&
           r.bottom <= LONG(s.Height());
}

RECT Whole(const Surface& s) { return {0, 0, LONG(s.Width()), LONG(s.Height())}; }

// Strict comparisons fit the exclusive right and bottom edges: {0,0,8,8} and {8,0,16,8} touch but
// do not overlap.
bool Overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Walks a shader token stream to its end token; false when it is not a
// shader of the expected kind or runs past a sane length.
bool MeasureShader(const DWORD* code, DWORD kindMask, std::vector<DWORD>* out)
{
    // Counted in tokens, not bytes. It bounds the walk when a stream has no end token.
    constexpr size_t kLimit = 1u << 20;
    // The high word of the version token tells the shader kind: 0xfffe for vertex shaders, 0xffff
    // for pixel shaders.
    if ((code[0] & 0xffff0000u) != kindMask)
        return false;
    // The major version decides how instruction lengths are found below: from the token itself
    // since version 2, by scanning the operands in version 1.
    const DWORD major = D3DSHADER_VERSION_MAJOR(code[0]);
    size_t i = 1;
    while (i < kLimit) {
        const DWORD token = code[i];
        const DWORD op = token & 0xffff;
        if (op == D3DSIO_END) {
            // The opcode is just the low word, so a token with the end opcode and other bits set
            // gets here as well. It is taken as malformed.
            if (token != 0x0000ffff)
                return false;
            // The copy runs from the version token through the end token, i + 1 tokens in total.
            // The shader object is built from this copy, not from the program's pointer.
            out->assign(code, code + i + 1);
            return true;
        }
        // Comments must be stepped over as a block, because their payload is free data and could
        // contain a value that looks like an end token. A size field of 2 advances by 3: the
        // comment token and two payload tokens.
        if (op == D3DSIO_COMMENT) {
            i += 1 + ((token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
            continue;
        }
        // Since version 2, bits 24 to 27 hold the number of tokens that follow the instruction. A
        // mov with one destination and one source stores 2, so the walk advances by 3.
        if (major >= 2) {
            i += 1 + ((token >> 24) & 0xf);
            continue;
        }
        ++i;
        // The constants must be skipped by count. Bit 31 of a float is its sign, so the operand
        // scan below would stop at the first positive constant and read it as an instruction.
        if (op == 0x51) {  // def: register and four raw floats
            i += 5;
            continue;
        }
        // Version 1 instructions carry no length, but their operand tokens have bit 31 set and
        // instruction tokens do not, so the next clear bit marks the next instruction.
        while (i < kLimit && (code[i] & 0x80000000u))
            ++i;
    }
    return false;
}

// Accepts a version that exists for the shader kind and is no higher than the adapter's cap. Pixel
// shaders start at 1.1, while vertex shader 1.0 is accepted.
bool ValidShaderVersion(DWORD version, bool vertex, DWORD capsVersion)
{
    const DWORD major = D3DSHADER_VERSION_MAJOR(version), minor = D3DSHADER_VERSION_MINOR(version);
    bool known;
    if (vertex)
        known = (major == 1 && minor <= 1) || (major == 2 && minor <= 1) || (major == 3 && minor == 0);
    else
        known = (major == 1 && minor >= 1 && minor <= 4) || (major == 2 && minor <= 1) || (major == 3 && minor == 0);
    // Masks off the kind in the high word. What remains is major then minor, so plain integer
    // order works: 2.1 is 0x0201, above 2.0 at 0x0200 and below 3.0 at 0x0300.
    return known && (version & 0xffff) <= (capsVersion & 0xffff);
}

// Maps a D3DTOP value to its TextureOpCaps bit, which sits one position lower: D3DTOP_MODULATE is
// 4 and gives 1 << 3 = 8. Values outside 1 to 26 give 0, so the caller's AND with the caps fails
// and the operation counts as unsupported.
DWORD OpCapBit(DWORD op) { return op >= 1 && op <= 26 ? 1u << (op - 1) : 0; }

}  // namespace

// --- present parameters, swap chains, Reset ------------------------------------

HRESULT Device::ValidatePresentParams(D3DPRESENT_PARAMETERS& pp) const { return ValidatePresentParams(pp, m_adapter); }

// Checks the parameters and also fills in defaults in place: format, size and back buffer count.
// The struct may be partly changed when a check fails, so MakeAdditionalSwapChain and Reset pass
// copies and write them back after success.
HRESULT Device::ValidatePresentParams(D3DPRESENT_PARAMETERS& pp, UINT adapter) const
{
    const d3d9_test::Adapter& a = m_d3d->AdapterModel(adapter);
    if (pp.BackBufferCount > 3 || pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    // A count of 0 passes here because it becomes 1 at the end.
    if (pp.SwapEffect == D3DSWAPEFFECT_COPY && pp.BackBufferCount > 1)
        return D3DERR_INVALIDCALL;
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE) {
        // Multisampling goes with the DISCARD swap effect and a back buffer that the program
        // cannot lock.
        if (pp.SwapEffect != D3DSWAPEFFECT_DISCARD || (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
            return D3DERR_INVALIDCALL;
        DWORD levels = 0;
        // On success levels is the number of quality levels, so valid qualities run from 0 to
        // levels - 1.
        if (FAILED(m_d3d->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, pp.BackBufferFormat, pp.Windowed,
                                                     pp.MultiSampleType, &levels)) ||
            pp.MultiSampleQuality >= levels)
            return D3DERR_INVALIDCALL;
    }
    if (pp.Windowed) {
        // A window shares the desktop's refresh rate, so asking for a specific one is an error.
        if (pp.FullScreen_RefreshRateInHz != 0)
            return D3DERR_INVALIDCALL;
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN)
            pp.BackBufferFormat = a.currentMode.Format;
        // Width and height are defaulted separately: a request of 0 x 480 takes the window's
        // client width and keeps 480.
        if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
            UINT w = 0, h = 0;
            // The size comes from the device window, else the focus window. When the backend
            // cannot give a client size, the current display mode stands in.
            if (!m_backend->WindowClientSize(pp.hDeviceWindow ? pp.hDeviceWindow : m_creation.hFocusWindow, &w, &h)) {
                w = a.currentMode.Width;
                h = a.currentMode.Height;
            }
            // A window can have an empty client area, and a zero-sized back buffer must not get
            // through, hence the minimum of 1.
            if (pp.BackBufferWidth == 0)
                pp.BackBufferWidth = std::max(1u, w);
            if (pp.BackBufferHeight == 0)
                pp.BackBufferHeight = std::max(1u, h);
        }
    } else {
        // Full screen needs a listed mode with exactly this size, and nothing is filled in from
        // the desktop. A refresh rate of 0 matches whatever the mode has, and the mode's format
        // must also work with the back buffer format.
        bool found = false;
        for (const D3DDISPLAYMODE& m : a.modes)
            found |= m.Width == pp.BackBufferWidth && m.Height == pp.BackBufferHeight &&
                     (pp.FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp.FullScreen_RefreshRateInHz) &&
                     SUCCEEDED(m_d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, m.Format, pp.BackBufferFormat, FALSE));
        if (!found)
            return D3DERR_INVALIDCALL;
    }
    // Runs after an unknown windowed format has been replaced. MakeAdditionalSwapChain
    // dereferences LookupFormat without a check of its own because a null result is refused here.
    const FormatInfo* bb = LookupFormat(pp.BackBufferFormat);
    if (!bb || !m_d3d->Supports(adapter, pp.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    if (pp.EnableAutoDepthStencil &&
        FAILED(m_d3d->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, a.currentMode.Format, pp.BackBufferFormat,
                                             pp.AutoDepthStencilFormat)))
        return D3DERR_INVALIDCALL;
    const UINT interval = pp.PresentationInterval;
    // D3DPRESENT_INTERVAL_DEFAULT is 0 and has no caps bit, so it would fail the mask test and
    // needs its own exemption.
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && !(interval & m_caps.PresentationIntervals))
        return D3DERR_INVALIDCALL;
    // Windowed presentation is limited to the default, one and immediate intervals, even if the
    // caps list longer ones.
    if (pp.Windowed && interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
        interval != D3DPRESENT_INTERVAL_IMMEDIATE)
        return D3DERR_INVALIDCALL;
    // Code after validation can count on at least one back buffer; the chain's memory charge and
    // BackBuffer(0) depend on it.
    if (pp.BackBufferCount == 0)
        pp.BackBufferCount = 1;
    return D3D_OK;
}

// Wraps MakeAdditionalSwapChain with logging, creation records and queued results. Both the queued
// and the real outcome are recorded; calls with null pointers return before that.
HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppChain)
{
    if (m_logOn)
        LogCall("CreateAdditionalSwapChain");
    if (!pp || !ppChain)
        return LogResult(D3DERR_INVALIDCALL);
    *ppChain = nullptr;
    // A queued result other than D3D_OK takes the place of the real attempt: no chain is made and
    // *ppChain stays null.
    const HRESULT queued = TakeQueuedSwapChainResult();
    if (queued != D3D_OK) {
        RecordCreation("CreateAdditionalSwapChain(" + DescribePresentParams(pp, 1) + ")", queued);
        return LogResult(queued);
    }
    const HRESULT made = MakeAdditionalSwapChain(pp, ppChain);
    // Described after the attempt, so on success the record shows the filled-in parameters, and on
    // failure the values the program passed.
    RecordCreation("CreateAdditionalSwapChain(" + DescribePresentParams(pp, 1) + ")", made);
    return LogResult(made);
}

HRESULT Device::MakeAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppChain)
{
    // Validation fills in defaults, so it works on a copy. The program's struct is updated once
    // the chain exists.
    D3DPRESENT_PARAMETERS p = *pp;
    if (!p.Windowed || p.EnableAutoDepthStencil)  // extra chains are windowed and carry no depth buffer
        return D3DERR_INVALIDCALL;
    HRESULT hr = ValidatePresentParams(p);
    if (FAILED(hr))
        return hr;
    // Pays for one surface more than there are back buffers: with BackBufferCount 2 the charge is
    // three surfaces. The count is already at least 1 after validation.
    const size_t bytes = FormatSurfaceBytes(*LookupFormat(p.BackBufferFormat), p.BackBufferWidth, p.BackBufferHeight) *
                         (p.BackBufferCount + 1);
    // Charged before the chain is allocated, so a refusal leaves nothing to undo.
    if (!ChargeVideoMemory(bytes))
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* chain = new SwapChain(this, false, p);
    // The charge for the whole chain is stored on back buffer 0 and not split over the buffers.
    chain->BackBuffer(0)->Resource().videoBytes = bytes;
    // The chain belongs to the adapter its window is on, with the device's own adapter as
    // fallback.
    chain->SetAdapter(m_d3d->AdapterOfWindow(p.hDeviceWindow ? p.hDeviceWindow : m_creation.hFocusWindow, m_adapter));
    *pp = p;
    *ppChain = chain;
    return D3D_OK;
}

// Runs in two halves. The first checks the parameters and outstanding references without touching
// existing objects. The second closes the backend, tears down bindings and implicit objects,
// builds new ones and reopens the backend. A failure in either half leaves the cooperative level
// at D3DERR_DEVICENOTRESET, and *pp is written on success alone.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp)
{
    if (m_logOn)
        LogCall("Reset");
    if (!pp)
        return LogResult(D3DERR_INVALIDCALL);
    // While the device is still lost the call has no effect, not even on m_coop.
    if (m_coop == D3DERR_DEVICELOST)
        return LogResult(D3DERR_DEVICELOST);
    // pp is an array with one entry per adapter in the group, in the order of m_groupAdapters. The
    // caller must supply that many; a device with one adapter needs one.
    std::vector<D3DPRESENT_PARAMETERS> p(pp, pp + m_groupAdapters.size());
    HRESULT hr = D3D_OK;
    for (size_t i = 0; i < p.size() && SUCCEEDED(hr); ++i)
        hr = ValidatePresentParams(p[i], m_groupAdapters[i]);
    if (SUCCEEDED(hr)) {
        // Must come before the teardown: if an object blocks the Reset, the old chains and
        // bindings are still whole when the error returns.
        for (DeviceChild* c : m_children)
            if (c->BlocksReset() && c->PublicRefs() > 0)
                hr = D3DERR_INVALIDCALL;  // the program still holds a DEFAULT-pool object
    }
    if (FAILED(hr)) {
        m_coop = D3DERR_DEVICENOTRESET;  // a failed Reset leaves the device lost
        return LogResult(hr);
    }
    m_backend->Close();
    // Bindings go before the implicit objects, since the bound render target or depth surface can
    // be one of those about to be destroyed.
    ReleaseBindings();
    DestroyImplicit();
    hr = CreateImplicit(p.data());
    if (FAILED(hr)) {
        m_coop = D3DERR_DEVICENOTRESET;
        // Keep a usable object graph: minimal chains the program can Reset again.
        std::vector<D3DPRESENT_PARAMETERS> small = p;
        for (D3DPRESENT_PARAMETERS& e : small) {
            // One pixel square and without a depth buffer asks for as little as possible, so this
            // second attempt has the best chance after the first one failed.
            e.BackBufferWidth = e.BackBufferHeight = 1;
            e.EnableAutoDepthStencil = FALSE;
        }
        CreateImplicit(small.data());
        SetDefaultState();
        // Returns the error of the first CreateImplicit, the one that explains why the requested
        // parameters failed.
        return LogResult(hr);
    }
    SetDefaultState();
    // A scene open before the Reset does not survive it; the program has to call BeginScene again
    // before it can draw.
    m_inScene = false;
    // Opened last, when the new chains and default state are in place for the backend to read from
    // the device.
    hr = m_backend->Open(*this);
    if (FAILED(hr)) {
        m_coop = D3DERR_DEVICENOTRESET;
        return LogResult(hr);
    }
    m_coop = D3D_OK;
    // Gives the program the values that were filled in, such as a window-derived size. Doing it
    // here keeps its array unchanged on each failure path.
    std::copy(p.begin(), p.end(), pp);
    return D3D_OK;
}

HRESULT Device::Present(const RECT* src, const RECT* dst, HWND window, const struct _RGNDATA*)
{
    if (m_logOn)
        LogCall("Present");
    // An adapter-group device shows every head.
    HRESULT result = D3D_OK;
    // One failing head does not stop the others: the loop goes on and the first failure becomes
    // the return value.
    for (SwapChain* chain : m_implicitChains) {
        // The window override goes to the primary chain alone; other heads get null. The source
        // and destination rectangles are passed to each chain unchanged.
        const HRESULT hr = chain->DoPresent(src, dst, chain == m_implicitChain ? window : nullptr, 0);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return LogResult(result);
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT i, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** ppBackBuffer)
{
    if (m_logReads)
        LogCall("GetBackBuffer", "%u, %u", iSwapChain, i);
    if (ppBackBuffer)
        *ppBackBuffer = nullptr;
    // The index covers the implicit chains, one per head. Chains made by CreateAdditionalSwapChain
    // are not in this list and are reached through their own interface.
    if (iSwapChain >= m_implicitChains.size())
        return LogReadResult(D3DERR_INVALIDCALL);
    return LogReadResult(m_implicitChains[iSwapChain]->GetBackBuffer(i, type, ppBackBuffer));
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* dest)
{
    if (m_logOn)
        LogCall("GetFrontBufferData", "%u, #%u", iSwapChain, SerialOf(dest));
    // As in GetBackBuffer, the index selects among the implicit chains.
    if (iSwapChain >= m_implicitChains.size())
        return LogResult(D3DERR_INVALIDCALL);
    return LogResult(m_implicitChains[iSwapChain]->DoFrontBufferData(ToSurface(dest)));
}

// --- resource creation -----------------------------------------------------------

namespace {
// Usage bits that textures may carry. Both texture creators refuse a request with a bit outside
// this set, so a newly supported usage must be added here first.
constexpr DWORD kTextureUsages = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC |
                                 D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DMAP | D3DUSAGE_SOFTWAREPROCESSING;
// The same kind of list for vertex and index buffers. D3DUSAGE_WRITEONLY is legal here but not for
// textures.
constexpr DWORD kBufferUsages = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING |
                                D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES;
}  // namespace

// The creators below share one order: check the arguments, null the out pointer, check format,
// usage and pool, charge video memory, then allocate. Shared handles are not supported, so a
// non-null one is refused.
HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** ppTexture, HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateTexture", "%u, %u, %u, %u, %d, %d", w, h, levels, usage, int(format), int(pool));
    if (!ppTexture || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppTexture = nullptr;
    const FormatInfo* info = LookupFormat(format);
    if (!info || !w || !h || (usage & ~kTextureUsages) || !ValidPool(pool))
        return LogResult(D3DERR_INVALIDCALL);
    const bool target = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
    // Render targets and depth textures must live in the DEFAULT pool, and dynamic use cannot be
    // combined with the MANAGED pool.
    if ((target && pool != D3DPOOL_DEFAULT) || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED))
        return LogResult(D3DERR_INVALIDCALL);
    if ((usage & D3DUSAGE_DYNAMIC) && !(m_caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES))
        return LogResult(D3DERR_INVALIDCALL);
    // Scratch textures cannot be bound to the device, so its format support, size limits and
    // power-of-two rule do not apply to them.
    if (pool != D3DPOOL_SCRATCH) {
        // Passes on just the usages that affect format support; dynamic and software processing
        // are left out of the query.
        if (!m_d3d->Supports(m_adapter, format, D3DRTYPE_TEXTURE, usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DMAP)))
            return LogResult(D3DERR_INVALIDCALL);
        if (w > m_caps.MaxTextureWidth || h > m_caps.MaxTextureHeight)
            return LogResult(D3DERR_INVALIDCALL);
        // The power-of-two rule is enforced when the adapter has POW2 without NONPOW2CONDITIONAL.
        // With both caps set, odd sizes are let through.
        if ((m_caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(m_caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
            (!IsPow2(w) || !IsPow2(h)))
            return LogResult(D3DERR_INVALIDCALL);
    }
    const UINT full = FullMipCount(w, h);
    if (levels > full || ((usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1))
        return LogResult(D3DERR_INVALIDCALL);
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        levels = 1;  // the sub-levels are the driver's
    else if (levels == 0)
        levels = full;
    size_t bytes = 0;
    // The sides shrink at different speeds, so each is held at 1 once it has run out: level 7 of a
    // 256 x 64 texture is 2 x 1, not 2 x 0.
    for (UINT l = 0; l < levels; ++l)
        bytes += FormatSurfaceBytes(*info, std::max(1u, w >> l), std::max(1u, h >> l));
    // Only the DEFAULT pool counts against video memory. Charging first means a refusal has no
    // object to clean up.
    if (pool == D3DPOOL_DEFAULT && !ChargeVideoMemory(bytes))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    auto* t = new Texture(this, w, h, levels, usage, format, pool);
    // Stores what was charged on the resource. In other pools nothing was charged, so videoBytes
    // is left alone.
    if (pool == D3DPOOL_DEFAULT)
        t->Resource().videoBytes = bytes;
    *ppTexture = t;
    return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** pp,
                                    HANDLE*)
{
    // The adapter model offers no volume textures (TextureCaps has no VOLUMEMAP).
    if (pp)
        *pp = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** ppCube, HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateCubeTexture", "%u, %u, %u, %d, %d", edge, levels, usage, int(format), int(pool));
    if (!ppCube || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppCube = nullptr;
    const FormatInfo* info = LookupFormat(format);
    if (!info || !edge || (usage & ~kTextureUsages) || !ValidPool(pool))
        return LogResult(D3DERR_INVALIDCALL);
    const DWORD targetUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
    if ((targetUsage && pool != D3DPOOL_DEFAULT) || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED))
        return LogResult(D3DERR_INVALIDCALL);
    // As for 2D textures, scratch cubes skip the adapter's limits. Otherwise cube support is
    // required, and the edge is measured against MaxTextureWidth because both sides are equal.
    if (pool != D3DPOOL_SCRATCH) {
        if (!(m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) ||
            ((m_caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) && !IsPow2(edge)) || edge > m_caps.MaxTextureWidth)
            return LogResult(D3DERR_INVALIDCALL);
        if (!m_d3d->Supports(m_adapter, format, D3DRTYPE_CUBETEXTURE, usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP)))
            return LogResult(D3DERR_INVALIDCALL);
    }
    const UINT full = FullMipCount(edge, edge);
    if (levels > full || ((usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1))
        return LogResult(D3DERR_INVALIDCALL);
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        levels = 1;
    else if (levels == 0)
        levels = full;
    size_t bytes = 0;
    // Six faces per level: a 4 x 4 cube with full mips sums six times the bytes of its 4, 2 and 1
    // pixel levels.
    for (UINT l = 0; l < levels; ++l)
        bytes += 6 * FormatSurfaceBytes(*info, std::max(1u, edge >> l), std::max(1u, edge >> l));
    if (pool == D3DPOOL_DEFAULT && !ChargeVideoMemory(bytes))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    auto* t = new CubeTexture(this, edge, levels, usage, format, pool);
    if (pool == D3DPOOL_DEFAULT)
        t->Resource().videoBytes = bytes;
    *ppCube = t;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** ppVB,
                                   HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateVertexBuffer", "%u, %u, %u, %d", length, usage, fvf, int(pool));
    if (!ppVB || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppVB = nullptr;
    // With an FVF code the buffer must hold at least one vertex: position plus normal is 24 bytes,
    // so a length of 20 is refused. An FVF of 0 skips that test, as the layout then comes from
    // elsewhere.
    if (!length || (usage & ~kBufferUsages) || !ValidPool(pool) || pool == D3DPOOL_SCRATCH ||
        ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) || (fvf && length < FvfSize(fvf)))
        return LogResult(D3DERR_INVALIDCALL);
    // For buffers the charge is simply the length in bytes.
    if (pool == D3DPOOL_DEFAULT && !ChargeVideoMemory(length))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    auto* vb = new VertexBuffer(this, length, usage, fvf, pool);
    if (pool == D3DPOOL_DEFAULT)
        vb->Resource().videoBytes = length;
    *ppVB = vb;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** ppIB, HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateIndexBuffer", "%u, %u, %d, %d", length, usage, int(format), int(pool));
    if (!ppIB || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppIB = nullptr;
    // Same pool and usage rules as vertex buffers, with the format limited to 16-bit or 32-bit
    // indices.
    if (!length || (usage & ~kBufferUsages) || !ValidPool(pool) || pool == D3DPOOL_SCRATCH ||
        ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return LogResult(D3DERR_INVALIDCALL);
    // An adapter that cannot address vertices beyond 0xffff gains nothing from 32-bit indices, and
    // creation fails there.
    if (format == D3DFMT_INDEX32 && m_caps.MaxVertexIndex <= 0xffff)
        return LogResult(D3DERR_INVALIDCALL);
    if (pool == D3DPOOL_DEFAULT && !ChargeVideoMemory(length))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    auto* ib = new IndexBuffer(this, length, usage, format, pool);
    if (pool == D3DPOOL_DEFAULT)
        ib->Resource().videoBytes = length;
    *ppIB = ib;
    return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9** ppSurface, HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateRenderTarget", "%u, %u, %d, %d, %u, %d", w, h, int(format), int(ms), quality, lockable);
    if (!ppSurface || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppSurface = nullptr;
    const FormatInfo* info = LookupFormat(format);
    if (!info || !w || !h || !m_d3d->Supports(m_adapter, format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET))
        return LogResult(D3DERR_INVALIDCALL);
    if (ms != D3DMULTISAMPLE_NONE) {
        DWORD levels = 0;
        // A multisampled target cannot be lockable; that test comes first, so the caps query is
        // skipped for it. Quality must be below the number of levels the query returns.
        if (lockable || FAILED(m_d3d->CheckDeviceMultiSampleType(m_adapter, D3DDEVTYPE_HAL, format, TRUE, ms, &levels)) ||
            quality >= levels)
            return LogResult(D3DERR_INVALIDCALL);
    }
    const size_t bytes = FormatSurfaceBytes(*info, w, h);
    if (!ChargeVideoMemory(bytes))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    auto* s = new Surface(this, false, w, h, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, quality,
                          lockable != FALSE, nullptr, nullptr, 0, 0);
    // Render targets are in the DEFAULT pool without exception, so the charge is stored
    // unconditionally.
    s->Resource().videoBytes = bytes;
    *ppSurface = s;
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                          BOOL discard, IDirect3DSurface9** ppSurface, HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateDepthStencilSurface", "%u, %u, %d, %d, %u, %d", w, h, int(format), int(ms), quality, discard);
    if (!ppSurface || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppSurface = nullptr;
    const FormatInfo* info = LookupFormat(format);
    if (!info || !w || !h || !m_d3d->Supports(m_adapter, format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL))
        return LogResult(D3DERR_INVALIDCALL);
    if (ms != D3DMULTISAMPLE_NONE) {
        DWORD levels = 0;
        // The same multisample check as in CreateRenderTarget, without the lockable test: the
        // caller has no say in that here.
        if (FAILED(m_d3d->CheckDeviceMultiSampleType(m_adapter, D3DDEVTYPE_HAL, format, TRUE, ms, &levels)) ||
            quality >= levels)
            return LogResult(D3DERR_INVALIDCALL);
    }
    const size_t bytes = FormatSurfaceBytes(*info, w, h);
    if (!ChargeVideoMemory(bytes))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    // Whether the surface can be locked follows from its format, through the format table's flag.
    auto* s = new Surface(this, false, w, h, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, quality,
                          info->lockable, nullptr, nullptr, 0, 0);
    s->Resource().videoBytes = bytes;
    *ppSurface = s;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* shared)
{
    if (m_logOn)
        LogCall("CreateOffscreenPlainSurface", "%u, %u, %d, %d", w, h, int(format), int(pool));
    if (!ppSurface || shared)
        return LogResult(D3DERR_INVALIDCALL);
    *ppSurface = nullptr;
    const FormatInfo* info = LookupFormat(format);
    // Off-screen surfaces cannot be MANAGED, and depth formats are accepted in the SCRATCH pool
    // alone.
    if (!info || !w || !h || !ValidPool(pool) || pool == D3DPOOL_MANAGED ||
        (info->depth && pool != D3DPOOL_SCRATCH))
        return LogResult(D3DERR_INVALIDCALL);
    // Usage 0 asks for plain surface support. Scratch surfaces skip the question, since the device
    // does not use them.
    if (pool != D3DPOOL_SCRATCH && !m_d3d->Supports(m_adapter, format, D3DRTYPE_SURFACE, 0))
        return LogResult(D3DERR_INVALIDCALL);
    const size_t bytes = FormatSurfaceBytes(*info, w, h);
    if (pool == D3DPOOL_DEFAULT && !ChargeVideoMemory(bytes))
        return LogResult(D3DERR_OUTOFVIDEOMEMORY);
    // Created lockable in each pool this method accepts.
    auto* s = new Surface(this, false, w, h, format, 0, pool, D3DMULTISAMPLE_NONE, 0, true, nullptr, nullptr, 0, 0);
    if (pool == D3DPOOL_DEFAULT)
        s->Resource().videoBytes = bytes;
    *ppSurface = s;
    return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** ppDecl)
{
    if (m_logOn)
        LogCall("CreateVertexDeclaration");
    if (!elements || !ppDecl)
        return LogResult(D3DERR_INVALIDCALL);
    *ppDecl = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    // The list has no length argument: it ends at the element whose Stream is 0xff, the one
    // D3DDECL_END produces. The caller must supply that terminator.
    for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xff; ++e) {
        // The size test runs before the element is stored, so one past MAXD3DDECLLENGTH is
        // refused. The type UNUSED belongs to the terminator, and offsets must be multiples of 4.
        if (list.size() >= MAXD3DDECLLENGTH || e->Stream >= kMaxStreams || e->Type >= D3DDECLTYPE_UNUSED ||
            e->Method > D3DDECLMETHOD_LOOKUPPRESAMPLED || e->Usage > D3DDECLUSAGE_SAMPLE ||
            e->UsageIndex > MAXD3DDECLUSAGEINDEX || (e->Offset & 3))
            return LogResult(D3DERR_INVALIDCALL);
        // A shader input is matched by usage and usage index, so two elements with the same pair
        // would be ambiguous, even on different streams.
        for (const D3DVERTEXELEMENT9& seen : list)
            if (seen.Usage == e->Usage && seen.UsageIndex == e->UsageIndex)
                return LogResult(D3DERR_INVALIDCALL);
        list.push_back(*e);
    }
    *ppDecl = new VertexDeclaration(this, std::move(list), 0);
    return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** ppShader)
{
    if (m_logOn)
        LogCall("CreateVertexShader");
    if (!code || !ppShader)
        return LogResult(D3DERR_INVALIDCALL);
    *ppShader = nullptr;
    std::vector<DWORD> tokens;
    // MeasureShader goes first: it confirms the kind and copies the tokens up to the end token.
    // The version is then checked against the adapter's cap.
    if (!MeasureShader(code, 0xfffe0000u, &tokens) || !ValidShaderVersion(code[0], true, m_caps.VertexShaderVersion))
        return LogResult(D3DERR_INVALIDCALL);
    *ppShader = new VertexShader(this, std::move(tokens));
    return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** ppShader)
{
    if (m_logOn)
        LogCall("CreatePixelShader");
    if (!code || !ppShader)
        return LogResult(D3DERR_INVALIDCALL);
    *ppShader = nullptr;
    std::vector<DWORD> tokens;
    // Same steps as for vertex shaders, with the pixel shader kind 0xffff and the pixel shader
    // cap.
    if (!MeasureShader(code, 0xffff0000u, &tokens) || !ValidShaderVersion(code[0], false, m_caps.PixelShaderVersion))
        return LogResult(D3DERR_INVALIDCALL);
    *ppShader = new PixelShader(this, std::move(tokens));
    return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** ppQuery)
{
    if (m_logOn)
        LogCall("CreateQuery", "%d", int(type));
    // Only the event query means something without a GPU queue; a null
    // out-pointer asks whether the type is supported.
    if (type != D3DQUERYTYPE_EVENT)
        return LogResult(D3DERR_NOTAVAILABLE);
    if (ppQuery)
        *ppQuery = new Query(this, type);
    return D3D_OK;
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** ppSB)
{
    if (m_logOn)
        LogCall("CreateStateBlock", "%d", int(type));
    if (!ppSB)
        return LogResult(D3DERR_INVALIDCALL);
    *ppSB = nullptr;
    // A block cannot be created while BeginStateBlock is recording, that is, while m_recordBase is
    // set.
    if (type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE || m_recordBase)
        return LogResult(D3DERR_INVALIDCALL);
    // The mask picks which states the type covers. The capture then fills them from the current
    // device state, so the block can be applied right away.
    auto* block = new StateBlock(this, StateMask::ForType(type));
    block->CaptureFrom(m_state);
    *ppSB = block;
    return D3D_OK;
}

// Recording works by comparison. The full state is saved here, and setter calls made afterwards
// change m_state as usual. EndStateBlock finds what differs and then restores the saved state.
HRESULT Device::BeginStateBlock()
{
    if (m_logOn)
        LogCall("BeginStateBlock");
    // A set m_recordBase is itself the sign that a recording is running, and recordings do not
    // nest.
    if (m_recordBase)
        return LogResult(D3DERR_INVALIDCALL);
    m_recordBase = new StateBlock(this, StateMask::ForType(D3DSBT_ALL), true);
    m_recordBase->CaptureFrom(m_state);
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** ppSB)
{
    if (m_logOn)
        LogCall("EndStateBlock");
    // A null ppSB fails without ending the recording; m_recordBase stays set and the call can be
    // repeated.
    if (!ppSB || !m_recordBase)
        return LogResult(D3DERR_INVALIDCALL);
    // The new block covers what differs between the state at BeginStateBlock and now.
    auto* block = new StateBlock(this, StateMask::Diff(m_recordBase->Values(), m_state));
    // Must happen before base->Apply(), which would overwrite the recorded values with the old
    // ones.
    block->CaptureFrom(m_state);
    // The recorded calls were not meant to change the device: put it back.
    StateBlock* base = m_recordBase;
    // Cleared before the state is put back, so that the device no longer counts as recording when
    // Apply runs.
    m_recordBase = nullptr;
    base->Apply();
    base->Destroy();
    *ppSB = block;
    return D3D_OK;
}

// Patches need RTPATCHES/NPATCHES caps, which the adapter model does not give.
HRESULT Device::DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) { return D3DERR_INVALIDCALL; }
HRESULT Device::DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) { return D3DERR_INVALIDCALL; }
HRESULT Device::DeletePatch(UINT) { return D3DERR_INVALIDCALL; }
HRESULT Device::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD)
{
    return D3DERR_INVALIDCALL;
}

// --- render targets -----------------------------------------------------------------

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target)
{
    if (m_logOn)
        LogCall("SetRenderTarget", "%u, #%u", index, SerialOf(target));
    Surface* s = ToSurface(target);
    // Slot 0 cannot be emptied, while higher slots accept null to unbind. A surface must belong to
    // this device and have been created as a render target. The slot limit is the smaller of the
    // array size and the adapter's cap.
    if (index >= std::min<DWORD>(kMaxRenderTargets, m_caps.NumSimultaneousRTs) || (index == 0 && !target) ||
        (target && (!s || s->GetDeviceCore() != this || !(s->Usage() & D3DUSAGE_RENDERTARGET))))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.renderTargets[index], s);
    // Sent after m_state has changed, so a backend that reads the state on this call sees the new
    // target.
    m_backend->StateChanged(StateGroup::RenderTarget, index);
    if (index == 0)
        ResetViewportToTarget();  // as Direct3D 9 does on a new primary target
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** ppTarget)
{
    if (m_logReads)
        LogCall("GetRenderTarget", "%u", index);
    // Same slot limit as SetRenderTarget, which keeps the array access in range.
    if (!ppTarget || index >= std::min<DWORD>(kMaxRenderTargets, m_caps.NumSimultaneousRTs))
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppTarget = m_state.renderTargets[index];
    // An empty slot is reported as NOTFOUND with a null out pointer. A returned surface carries a
    // reference that the caller must release.
    if (!*ppTarget)
        return LogReadResult(D3DERR_NOTFOUND);
    (*ppTarget)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface)
{
    if (m_logOn)
        LogCall("SetDepthStencilSurface", "#%u", SerialOf(surface));
    Surface* s = ToSurface(surface);
    // Null is legal and unbinds the depth buffer. Clear refuses depth and stencil flags from then
    // on.
    if (surface && (!s || s->GetDeviceCore() != this || !(s->Usage() & D3DUSAGE_DEPTHSTENCIL)))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.depthStencil, s);
    m_backend->StateChanged(StateGroup::DepthStencil, 0);
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppSurface)
{
    if (m_logReads)
        LogCall("GetDepthStencilSurface");
    if (!ppSurface)
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppSurface = m_state.depthStencil;
    // Nothing is bound, and the out pointer is already null from the line above.
    if (!*ppSurface)
        return LogReadResult(D3DERR_NOTFOUND);
    (*ppSurface)->AddRef();
    return D3D_OK;
}

// --- CPU copies ---------------------------------------------------------------------

void Device::CopyRect(Surface& src, const RECT& sr, Surface& dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter)
{
    // The source may have been changed by the backend, so its CPU copy is brought up to date
    // before the bytes are read.
    m_backend->ReadBack(src);
    const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const FormatInfo& si = src.Info();
    // Takes the byte path when no conversion and no scaling is needed. It does not decode pixels,
    // so it also serves block-compressed formats, and the filter has no effect on it.
    if (src.Format() == dst.Format() && sw == dw && sh == dh) {
        // Same layout: rows (of blocks) copy as bytes.
        const UINT rowBlock = si.blockSize == 4 ? 4 : 1;
        // FormatPitch of an x coordinate doubles as a byte offset into the row. With 4 bytes per
        // pixel, left = 10 and right = 30 give an offset of 40 and 120 - 40 = 80 bytes per row.
        const size_t offS = FormatPitch(si, UINT(sr.left)), offD = FormatPitch(si, UINT(dr.left));
        const size_t bytes = FormatPitch(si, UINT(sr.right)) - offS;
        // Counts rows of blocks, not pixels: with 4 x 4 blocks a height of 16 takes 4 passes, and
        // top = 8 starts at block row 2. memmove is used because source and destination may lie in
        // the same surface.
        for (LONG y = 0; y < LONG(FormatRows(si, UINT(sh))); ++y)
            std::memmove(dst.Bits() + size_t(dr.top / rowBlock + y) * dst.Pitch() + offD,
                         src.Bits() + size_t(sr.top / rowBlock + y) * src.Pitch() + offS, bytes);
    } else {
        // From here on blockBytes serves as bytes per pixel, so this path needs formats that store
        // single pixels. StretchRect ensures that by demanding convertible formats for copies that
        // are not exact.
        const UINT sb = si.blockBytes, db = dst.Info().blockBytes;
        // Reads one source pixel as four floats. Clamping to the source rectangle, not the
        // surface, keeps filtering from pulling in neighbours outside the copied area.
        auto fetch = [&](LONG x, LONG y, float out[4]) {
            x = std::clamp(x, sr.left, sr.right - 1);
            y = std::clamp(y, sr.top, sr.bottom - 1);
            DecodePixel(src.Format(), src.Bits() + size_t(y) * src.Pitch() + size_t(x) * sb, out);
        };
        for (LONG y = 0; y < dh; ++y) {
            for (LONG x = 0; x < dw; ++x) {
                float rgba[4];
                // Sample at the centre of the destination pixel mapped into the source.
                const float fx = sr.left + (x + 0.5f) * float(sw) / float(dw);
                // Two source rows stretched to four: destination row 0 maps to 0.5 * 2 / 4 = 0.25
                // and row 3 to 3.5 * 2 / 4 = 1.75, relative to sr.top.
                const float fy = sr.top + (y + 0.5f) * float(sh) / float(dh);
                if (filter == D3DTEXF_LINEAR) {
                    // Pixel centres lie at half coordinates, so subtracting 0.5 turns the position
                    // into an index plus a fraction. Position 0.25 becomes -0.25: index -1 with
                    // weight 0.75 on index 0. The clamp in fetch reads pixel 0 for both, so the
                    // edge keeps its colour.
                    const float gx = fx - 0.5f, gy = fy - 0.5f;
                    // floor is needed because the value can be negative at the left and top edges,
                    // where a plain cast would round towards zero and give a negative fraction.
                    const LONG x0 = LONG(std::floor(gx)), y0 = LONG(std::floor(gy));
                    const float tx = gx - float(x0), ty = gy - float(y0);
                    float c00[4], c10[4], c01[4], c11[4];
                    fetch(x0, y0, c00);
                    fetch(x0 + 1, y0, c10);
                    fetch(x0, y0 + 1, c01);
                    fetch(x0 + 1, y0 + 1, c11);
                    for (int i = 0; i < 4; ++i)
                        rgba[i] = (c00[i] * (1 - tx) + c10[i] * tx) * (1 - ty) + (c01[i] * (1 - tx) + c11[i] * tx) * ty;
                } else {
                    // Filters other than linear take the pixel the mapped centre falls in, with no
                    // blending.
                    fetch(LONG(std::floor(fx)), LONG(std::floor(fy)), rgba);
                }
                EncodePixel(dst.Format(), rgba, dst.Bits() + size_t(dr.top + y) * dst.Pitch() + size_t(dr.left + x) * db);
            }
        }
    }
    // Reports the changed rectangle, since the new pixels are so far just in the surface's CPU
    // memory.
    m_backend->SurfaceUpdated(dst, dr);
}

// Encodes the colour once and repeats the bytes over the rectangle. The rectangle is not clipped
// here: ColorFill checks it with InsideSurface, and Clear cuts it to the target first.
void Device::FillRect(Surface& dst, const RECT& r, D3DCOLOR color)
{
    float rgba[4];
    ColorToFloats(color, rgba);
    // Large enough for the widest pixel, four 32-bit floats.
    BYTE pixel[16];
    // A format that cannot be encoded leaves the surface untouched, and the backend is not told of
    // a change.
    if (!EncodePixel(dst.Format(), rgba, pixel))
        return;
    const UINT b = dst.Info().blockBytes;
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* row = dst.Bits() + size_t(y) * dst.Pitch() + size_t(r.left) * b;
        for (LONG x = r.left; x < r.right; ++x, row += b)
            std::memcpy(row, pixel, b);
    }
    m_backend->SurfaceUpdated(dst, r);
}

// Validates by pool, lock state, surface kind and format, then offers the copy to the backend and
// falls back to CopyRect. The kinds are render target, texture level and off-screen plain, each
// with its own limits.
HRESULT Device::StretchRect(IDirect3DSurface9* srcSurface, const RECT* srcRect, IDirect3DSurface9* dstSurface,
                            const RECT* dstRect, D3DTEXTUREFILTERTYPE filter)
{
    // The rectangle texts are built inside the check, so their cost is paid only when logging is
    // on.
    if (m_logOn) {
        auto text = [](const RECT* r) {
            char b[64];
            if (!r)
                return std::string("null");
            snprintf(b, sizeof b, "{%d,%d,%d,%d}", r->left, r->top, r->right, r->bottom);
            return std::string(b);
        };
        // The strings are temporaries that live until the end of this statement, so the c_str()
        // pointers hold for the duration of LogCall.
        LogCall("StretchRect", "#%u, %s, #%u, %s, %d", SerialOf(srcSurface), text(srcRect).c_str(),
                SerialOf(dstSurface), text(dstRect).c_str(), int(filter));
    }
    Surface* src = ToSurface(srcSurface);
    Surface* dst = ToSurface(dstSurface);
    if (!src || !dst || src->GetDeviceCore() != this || dst->GetDeviceCore() != this)
        return LogResult(D3DERR_INVALIDCALL);
    // A null rectangle means the whole surface. The original pointers are still needed below,
    // because depth copies refuse explicit rectangles, even ones that cover everything.
    const RECT sr = srcRect ? *srcRect : Whole(*src);
    const RECT dr = dstRect ? *dstRect : Whole(*dst);
    // Both surfaces must be unlocked and in the DEFAULT pool, and the destination cannot be
    // multisampled. Filters above LINEAR, such as anisotropic, are refused.
    if (src->Pool() != D3DPOOL_DEFAULT || dst->Pool() != D3DPOOL_DEFAULT || src->Locked() || dst->Locked() ||
        !InsideSurface(sr, *src) || !InsideSurface(dr, *dst) || dst->MultiSample() != D3DMULTISAMPLE_NONE ||
        filter > D3DTEXF_LINEAR)
        return LogResult(D3DERR_INVALIDCALL);
    // Destinations: render targets and off-screen plain surfaces, not plain texture levels.
    if (dst->Texture() && !(dst->Usage() & D3DUSAGE_RENDERTARGET))
        return LogResult(D3DERR_INVALIDCALL);
    // Reading from a texture level that is not a render target depends on an adapter cap.
    if (src->Texture() && !(src->Usage() & D3DUSAGE_RENDERTARGET) &&
        !(m_caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES))
        return LogResult(D3DERR_INVALIDCALL);
    // Copies within one surface are allowed as long as the areas are disjoint; CopyRect works row
    // by row and could read rows it has already overwritten.
    if (src == dst && Overlap(sr, dr))
        return LogResult(D3DERR_INVALIDCALL);
    // An off-screen plain surface takes only unscaled copies of another one.
    const auto plain = [](const Surface& s) { return !s.Texture() && !(s.Usage() & D3DUSAGE_RENDERTARGET); };
    const bool scaled = sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top;
    // Depth surfaces also fit the definition of plain but are left out here, as they have their
    // own rules below.
    if (plain(*dst) && !dst->Info().depth && !dst->Info().stencil && (!plain(*src) || scaled))
        return LogResult(D3DERR_INVALIDCALL);
    // Either component counts, so a stencil-only format is treated as a depth surface too.
    const bool srcDepth = src->Info().depth || src->Info().stencil, dstDepth = dst->Info().depth || dst->Info().stencil;
    if (srcDepth || dstDepth) {
        // Depth copies: whole surfaces, same format and size, no filtering, outside a scene.
        if (!srcDepth || !dstDepth || srcRect || dstRect || src->Format() != dst->Format() ||
            src->Width() != dst->Width() || src->Height() != dst->Height() || filter > D3DTEXF_POINT || m_inScene)
            return LogResult(D3DERR_INVALIDCALL);
    } else if (!(src->Info().convertible && dst->Info().convertible)) {
        // Formats that cannot be decoded to floats can still be copied as bytes, which needs the
        // same format and an unscaled rectangle. That is the condition CopyRect tests for its byte
        // path.
        const bool exact = src->Format() == dst->Format() && sr.right - sr.left == dr.right - dr.left &&
                           sr.bottom - sr.top == dr.bottom - dr.top;
        if (!exact)
            return LogResult(D3DERR_INVALIDCALL);
    }
    // The backend returning false means it did not do the copy, and the CPU does it then.
    if (!m_backend->StretchRect(*src, sr, *dst, dr, filter))
        CopyRect(*src, sr, *dst, dr, filter);
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color)
{
    if (m_logOn)
        LogCall("ColorFill", "#%u, %u", SerialOf(surface), color);
    Surface* s = ToSurface(surface);
    // Takes render targets and off-screen surfaces from the DEFAULT pool. The format must be
    // convertible because FillRect has to encode the colour into it.
    if (!s || s->GetDeviceCore() != this || s->Pool() != D3DPOOL_DEFAULT || s->Locked() ||
        (s->Texture() && !(s->Usage() & D3DUSAGE_RENDERTARGET)) || s->Info().depth || !s->Info().convertible)
        return LogResult(D3DERR_INVALIDCALL);
    const RECT r = rect ? *rect : Whole(*s);
    if (!InsideSurface(r, *s))
        return LogResult(D3DERR_INVALIDCALL);
    // As in StretchRect, the backend is asked first and the CPU fills in when it declines.
    if (!m_backend->ColorFill(*s, r, color))
        FillRect(*s, r, color);
    return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* srcSurface, const RECT* srcRect, IDirect3DSurface9* dstSurface,
                              const POINT* dstPoint)
{
    if (m_logOn)
        LogCall("UpdateSurface", "#%u, #%u", SerialOf(srcSurface), SerialOf(dstSurface));
    Surface* src = ToSurface(srcSurface);
    Surface* dst = ToSurface(dstSurface);
    // Moves data from SYSTEMMEM to DEFAULT. The formats must match, since this call does not
    // convert.
    if (!src || !dst || src->GetDeviceCore() != this || dst->GetDeviceCore() != this ||
        src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT || src->Format() != dst->Format() ||
        src->Info().depth || dst->MultiSample() != D3DMULTISAMPLE_NONE || src->Locked() || dst->Locked())
        return LogResult(D3DERR_INVALIDCALL);
    const RECT sr = srcRect ? *srcRect : Whole(*src);
    const POINT p = dstPoint ? *dstPoint : POINT{0, 0};
    // The destination takes its size from the source: a 32 x 32 source placed at (16, 8) covers
    // {16, 8, 48, 40}. The check that follows refuses it if it sticks out of the surface.
    const RECT dr{p.x, p.y, p.x + (sr.right - sr.left), p.y + (sr.bottom - sr.top)};
    if (!InsideSurface(sr, *src) || !InsideSurface(dr, *dst))
        return LogResult(D3DERR_INVALIDCALL);
    // Format and size are equal, so CopyRect takes its byte path, and compressed formats need no
    // special case.
    CopyRect(*src, sr, *dst, dr, D3DTEXF_NONE);
    return D3D_OK;
}

// Copies a SYSTEMMEM texture into a DEFAULT one of the same type and format. The source may have
// larger top levels than the destination; they are skipped.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* srcTexture, IDirect3DBaseTexture9* dstTexture)
{
    if (m_logOn)
        LogCall("UpdateTexture", "#%u, #%u", SerialOf(srcTexture), SerialOf(dstTexture));
    TextureBase* src = ToTexture(srcTexture);
    TextureBase* dst = ToTexture(dstTexture);
    if (!src || !dst || src->GetDeviceCore() != this || dst->GetDeviceCore() != this ||
        src->Resource().pool != D3DPOOL_SYSTEMMEM || dst->Resource().pool != D3DPOOL_DEFAULT ||
        src->Resource().type != dst->Resource().type || src->Resource().format != dst->Resource().format)
        return LogResult(D3DERR_INVALIDCALL);
    // The source level whose size matches the destination's top level.
    UINT skip = 0;
    // A 256 wide source and a 64 wide destination give skip = 2. With 9 source levels, 7 are left,
    // enough for a destination with up to 7.
    while (skip < src->Levels() && src->Level(0, skip)->Width() > dst->Width())
        ++skip;
    // The widths may jump past each other or the heights differ, so both are compared after the
    // search. The bounds test must come first, because Level(0, skip) needs a valid level.
    if (skip >= src->Levels() || src->Level(0, skip)->Width() != dst->Width() ||
        src->Level(0, skip)->Height() != dst->Height() || src->Levels() - skip < dst->Levels())
        return LogResult(D3DERR_INVALIDCALL);
    // Cube textures run through six faces, with the same skip for each.
    for (UINT f = 0; f < dst->Faces(); ++f)
        for (UINT l = 0; l < dst->Levels(); ++l) {
            Surface* s = src->Level(f, l + skip);
            Surface* d = dst->Level(f, l);
            CopyRect(*s, Whole(*s), *d, Whole(*d), D3DTEXF_NONE);
        }
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* destSurface)
{
    if (m_logOn)
        LogCall("GetRenderTargetData", "#%u, #%u", SerialOf(target), SerialOf(destSurface));
    Surface* src = ToSurface(target);
    Surface* dst = ToSurface(destSurface);
    // The destination must be an unlocked SYSTEMMEM surface of the same format and size.
    // Multisampled targets are refused; they have to be resolved by a StretchRect first.
    if (!src || !dst || src->GetDeviceCore() != this || dst->GetDeviceCore() != this ||
        !(src->Usage() & D3DUSAGE_RENDERTARGET) || src->Pool() != D3DPOOL_DEFAULT ||
        src->MultiSample() != D3DMULTISAMPLE_NONE || dst->Pool() != D3DPOOL_SYSTEMMEM ||
        src->Format() != dst->Format() || src->Width() != dst->Width() || src->Height() != dst->Height() ||
        dst->Locked())
        return LogResult(D3DERR_INVALIDCALL);
    // The ReadBack at the start of CopyRect is what brings the rendered pixels into CPU memory.
    CopyRect(*src, Whole(*src), *dst, Whole(*dst), D3DTEXF_NONE);
    return D3D_OK;
}

// --- scenes, Clear, draws -------------------------------------------------------------

HRESULT Device::BeginScene()
{
    if (m_logOn)
        LogCall("BeginScene");
    // Scenes do not nest. m_inScene is also read by DrawCommon, which demands a scene, and by
    // StretchRect, which refuses depth copies inside one.
    if (m_inScene)
        return LogResult(D3DERR_INVALIDCALL);
    m_inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (m_logOn)
        LogCall("EndScene");
    // An EndScene without a matching BeginScene is an error and changes nothing.
    if (!m_inScene)
        return LogResult(D3DERR_INVALIDCALL);
    m_inScene = false;
    return D3D_OK;
}

namespace {

// Clears depth, stencil or both in CPU memory. Each pixel is read, changed in part and written
// back, so clearing one component of a packed format keeps the other. The rectangle must lie
// inside the surface, and the caller reports the change to the backend.
void WriteDepth(Surface& s, const RECT& r, DWORD flags, float z, DWORD stencil)
{
    const UINT b = s.Info().blockBytes;
    const bool depth = flags & D3DCLEAR_ZBUFFER, sten = flags & D3DCLEAR_STENCIL;
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* p = s.Bits() + size_t(y) * s.Pitch() + size_t(r.left) * b;
        for (LONG x = r.left; x < r.right; ++x, p += b) {
            uint32_t v = 0;
            // Copies as many bytes as the pixel has. v starts at zero, so narrower formats leave
            // the upper bits clear.
            std::memcpy(&v, p, b);
            switch (s.Format()) {
            case D3DFMT_D16:
            case D3DFMT_D16_LOCKABLE:
                // Scales 0 to 1 onto the full integer range with rounding: 1.0 becomes 65535.
                if (depth) v = uint32_t(std::lrint(z * 65535.0f));
                break;
            case D3DFMT_D15S1:
                // Depth takes the low 15 bits and stencil the top bit, so each mask keeps the
                // other component.
                if (depth) v = (v & 0x8000) | uint32_t(std::lrint(z * 32767.0f));
                if (sten) v = (v & 0x7fff) | ((stencil & 1) << 15);
                break;
            case D3DFMT_D32:
            case D3DFMT_D32_LOCKABLE:
                // The factor does not fit a float exactly, and the result can exceed a 32-bit
                // long, hence double and llrint.
                if (depth) v = uint32_t(std::llrint(double(z) * 4294967295.0));
                break;
            case D3DFMT_D32F_LOCKABLE:
                // A float format stores the bits of z as they are.
                if (depth) std::memcpy(&v, &z, 4);
                break;
            case D3DFMT_D24S8:
            case D3DFMT_D24X8:
            case D3DFMT_D24X4S4:
            case D3DFMT_D24FS8:
                // Depth sits in the upper 24 bits, stencil in the low byte. Clearing both to 1.0
                // and 1 gives 0xffffff01; clearing depth alone keeps the old low byte.
                if (depth) v = (v & 0xff) | (uint32_t(std::lrint(z * 16777215.0f)) << 8);
                if (sten) v = (v & 0xffffff00u) | (stencil & (s.Format() == D3DFMT_D24X4S4 ? 0xf : 0xff));
                break;
            case D3DFMT_S8_LOCKABLE:
                if (sten) v = stencil & 0xff;
                break;
            default:
                break;
            }
            std::memcpy(p, &v, b);
        }
    }
}

// Shrinks a in place and tells whether something is left. a is changed even when the result is
// false, so callers that need the rectangle again pass a copy.
bool Intersect(RECT& a, const RECT& b)
{
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a.left < a.right && a.top < a.bottom;
}

}  // namespace

// Validates, lets the backend try, and otherwise clears on the CPU. The area is the viewport, cut
// by the scissor when enabled, then by each rectangle, and finally by the size of the surface
// being cleared.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    if (m_logOn)
        LogCall("Clear", "%u, %s, %u, %u, %g, %u", count, rects ? "rects" : "null", flags, color, z, stencil);
    if (flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        return LogResult(D3DERR_INVALIDCALL);
    Surface* ds = m_state.depthStencil;
    // After this test ds is known to be non-null wherever the depth or stencil flag is set, and
    // the CPU path below depends on that.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds)
        return LogResult(D3DERR_INVALIDCALL);
    if ((flags & D3DCLEAR_STENCIL) && !ds->Info().stencil)
        return LogResult(D3DERR_INVALIDCALL);
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
    // well. z is not looked at unless depth is cleared.
    if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f))
        return LogResult(D3DERR_INVALIDCALL);
    // As Direct3D 9 runs it: rects with a count of 0 clear nothing, and a
    // count without rects clears as if there were none.
    if (count == 0 && rects)
        return D3D_OK;
    if (!rects)
        count = 0;
    if (m_backend->Clear(m_state, count, rects, flags, color, z, stencil))
        return D3D_OK;
    const D3DVIEWPORT9& vp = m_state.viewport;
    RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    // An empty intersection means nothing can be touched, which counts as success.
    if (m_state.render[D3DRS_SCISSORTESTENABLE] && !Intersect(area, m_state.scissor))
        return D3D_OK;
    std::vector<RECT> regions;
    // Without rectangles the clipped viewport is the single region. Otherwise each rectangle is
    // cut to it, and those that fall outside are dropped.
    if (count == 0)
        regions.push_back(area);
    for (DWORD i = 0; i < count; ++i) {
        RECT r{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
        if (Intersect(r, area))
            regions.push_back(r);
    }
    for (RECT r : regions) {
        if (flags & D3DCLEAR_TARGET)
            for (Surface* rt : m_state.renderTargets) {
                // A fresh copy per target, because Intersect changes it and bound targets can
                // differ in size.
                RECT t = r;
                if (rt && Intersect(t, Whole(*rt)))
                    FillRect(*rt, t, color);
            }
        RECT d = r;
        // The flags are tested first, so *ds is not touched when no depth buffer is needed.
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && Intersect(d, Whole(*ds))) {
            WriteDepth(*ds, d, flags, z, stencil);
            // WriteDepth does not notify the backend, unlike FillRect, so it is done here.
            m_backend->SurfaceUpdated(*ds, d);
        }
    }
    return D3D_OK;
}

bool Device::ValidDrawState(UINT* stride0) const
{
    *stride0 = m_state.streams[0].stride;
    // A draw needs a vertex layout, which comes from either a declaration or an FVF code.
    return m_state.declaration || m_state.fvf;
}

// Common end of the four draw calls: checks that the scene, layout and buffers can supply the
// draw, then counts it and hands it to the backend. A refused draw reaches neither the counter nor
// the backend.
HRESULT Device::DrawCommon(DrawCall& call)
{
    // vertexCount is 0 for an unknown primitive type, and for lists with no primitives, so both
    // are refused here.
    if (!m_inScene || call.primitiveCount > m_caps.MaxPrimitiveCount || call.vertexCount == 0)
        return D3DERR_INVALIDCALL;
    UINT stride0;
    if (!ValidDrawState(&stride0))
        return D3DERR_INVALIDCALL;
    // Draws from user pointers bring their own vertices, so the bound streams and index buffer are
    // not looked at.
    if (!call.userVertices) {
        // Every stream the layout reads must be bound and large enough.
        static_assert(kMaxStreams <= 32, "streams fit one mask");
        // One bit per stream read by the layout: elements on streams 0 and 2 give binary 101.
        uint32_t streams = 0;
        if (m_state.declaration) {
            for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements())
                if (e.Stream < kMaxStreams)
                    streams |= 1u << e.Stream;
        } else {
            // An FVF layout reads stream 0 alone.
            streams = 1;
        }
        // The base vertex may be negative, so the sum is formed in signed 64 bits. A negative sum
        // would turn into a huge unsigned value; the test two lines below returns before it is
        // used.
        const uint64_t first = call.indexed ? uint64_t(int64_t(call.baseVertex) + call.minIndex) : call.startVertex;
        const uint64_t count = call.indexed ? call.numVertices : call.vertexCount;
        if (call.indexed && int64_t(call.baseVertex) + int64_t(call.minIndex) < 0)
            return D3DERR_INVALIDCALL;
        for (UINT s = 0; s < kMaxStreams; ++s) {
            if (!(streams & (1u << s)))
                continue;
            const StreamSource& src = m_state.streams[s];
            if (!src.buffer)
                return D3DERR_INVALIDCALL;
            if (src.frequency & D3DSTREAMSOURCE_INSTANCEDATA)
                continue;  // instance data is sized by the instance count
            // first and count are 64 bits wide, so the product does not wrap at 32 bits. With
            // offset 0, first 100, count 50 and stride 32 the draw needs 150 * 32 = 4800 bytes; a
            // buffer of exactly 4800 passes.
            if (src.offset + (first + count) * src.stride > src.buffer->Length())
                return D3DERR_INVALIDCALL;
        }
        if (call.indexed) {
            if (!m_state.indices)
                return D3DERR_INVALIDCALL;
            const UINT indexBytes = m_state.indices->Format() == D3DFMT_INDEX32 ? 4 : 2;
            // For indexed draws vertexCount is the number of indices. Starting at 6 and reading 36
            // of two bytes each needs 84 bytes.
            if ((uint64_t(call.startIndex) + call.vertexCount) * indexBytes > m_state.indices->Length())
                return D3DERR_INVALIDCALL;
        }
    }
    ++m_draws;
    m_backend->Draw(m_state, call);
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count)
{
    if (m_logOn)
        LogCall("DrawPrimitive", "%d, %u, %u", int(type), start, count);
    // The fields are filled by position, here and in the other draw calls, so a change in the
    // order of DrawCall's members must be carried through to all four.
    DrawCall call{type, count, VerticesFor(type, count), false, start, 0, 0, 0, 0, nullptr, 0, nullptr, D3DFMT_UNKNOWN};
    return LogResult(DrawCommon(call));
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT count)
{
    if (m_logOn)
        LogCall("DrawIndexedPrimitive", "%d, %d, %u, %u, %u, %u", int(type), base, minIndex, numVertices, startIndex,
                count);
    // DrawCommon tests the index count, not numVertices, so an empty vertex range has to be caught
    // here.
    if (numVertices == 0)
        return LogResult(D3DERR_INVALIDCALL);
    // vertexCount holds the indices to read, while minIndex and numVertices describe the vertex
    // range they refer to. DrawCommon checks the first against the index buffer and the second
    // against the streams.
    DrawCall call{type, count, VerticesFor(type, count), true, 0, base, minIndex, numVertices, startIndex,
                  nullptr, 0, nullptr, D3DFMT_UNKNOWN};
    return LogResult(DrawCommon(call));
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride)
{
    if (m_logOn)
        LogCall("DrawPrimitiveUP", "%d, %u, %u", int(type), count, stride);
    // The stride must come with the call because no stream is bound to supply it.
    if (!data || !stride)
        return LogResult(D3DERR_INVALIDCALL);
    DrawCall call{type, count, VerticesFor(type, count), false, 0, 0, 0, 0, 0, data, stride, nullptr, D3DFMT_UNKNOWN};
    const HRESULT hr = DrawCommon(call);
    // A refused draw leaves stream 0 as it was.
    if (SUCCEEDED(hr)) {
        // As Direct3D 9 does: user-pointer draws leave stream 0 unset.
        Rebind<VertexBuffer>(m_state.streams[0].buffer, nullptr);
        m_state.streams[0].offset = m_state.streams[0].stride = 0;
        // Tells the backend that stream 0 has changed, after buffer, offset and stride have all
        // been cleared.
        m_backend->StateChanged(StateGroup::StreamSource, 0);
    }
    return LogResult(hr);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                       const void* indices, D3DFORMAT indexFormat, const void* data, UINT stride)
{
    if (m_logOn)
        LogCall("DrawIndexedPrimitiveUP", "%d, %u, %u, %u, %d, %u", int(type), minIndex, numVertices, count,
                int(indexFormat), stride);
    // Both the vertices and the indices come from the caller, so both pointers and the index
    // format are checked here; DrawCommon skips its buffer tests for such draws.
    if (!data || !stride || !indices || !numVertices ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return LogResult(D3DERR_INVALIDCALL);
    DrawCall call{type, count, VerticesFor(type, count), true, 0, 0, minIndex, numVertices, 0,
                  data, stride, indices, indexFormat};
    const HRESULT hr = DrawCommon(call);
    // As in DrawPrimitiveUP, with the index buffer unbound as well. The program must set both
    // again before its next buffered draw.
    if (SUCCEEDED(hr)) {
        Rebind<VertexBuffer>(m_state.streams[0].buffer, nullptr);
        m_state.streams[0].offset = m_state.streams[0].stride = 0;
        Rebind<IndexBuffer>(m_state.indices, nullptr);
        m_backend->StateChanged(StateGroup::StreamSource, 0);
        m_backend->StateChanged(StateGroup::Indices, 0);
    }
    return LogResult(hr);
}

// --- ValidateDevice ---------------------------------------------------------------

HRESULT Device::ValidateDevice(DWORD* pNumPasses)
{
    if (m_logOn)
        LogCall("ValidateDevice");
    if (!pNumPasses)
        return LogResult(D3DERR_INVALIDCALL);
    *pNumPasses = 0;
    // A device that is lost or waiting for Reset reports DEVICELOST in both cases. The pass count
    // stays 0 on this and the later failures.
    if (m_coop != D3D_OK)
        return LogResult(D3DERR_DEVICELOST);
    const d3d9_test::ValidationPolicy& policy = AdapterModel().validation;
    // Compares major and minor version together, with the shader kind masked off. The limit comes
    // from the adapter model's validation policy and is separate from the caps checked at
    // creation.
    if (m_state.vertexShader && (m_state.vertexShader->Version() & 0xffff) > (policy.maxVertexShaderVersion & 0xffff))
        return LogResult(D3DERR_CONFLICTINGRENDERSTATE);
    if (m_state.pixelShader && (m_state.pixelShader->Version() & 0xffff) > (policy.maxPixelShaderVersion & 0xffff))
        return LogResult(D3DERR_CONFLICTINGRENDERSTATE);
    // Texture stages describe the fixed-function pixel pipeline and are ignored when a pixel
    // shader is bound.
    if (!m_state.pixelShader) {
        const DWORD maxStages = std::min<DWORD>(policy.maxTextureStages, m_caps.MaxTextureBlendStages);
        for (DWORD i = 0; i < kMaxTextureStages; ++i) {
            const auto& st = m_state.stage[i];
            // The first disabled colour operation ends the cascade, so settings in later stages
            // are not judged.
            if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE)
                break;
            // With a limit of 2, stages 0 and 1 may be active, and an active stage 2 is one too
            // many.
            if (i >= maxStages)
                return LogResult(D3DERR_TOOMANYOPERATIONS);
            if (!(OpCapBit(st[D3DTSS_COLOROP]) & m_caps.TextureOpCaps))
                return LogResult(D3DERR_UNSUPPORTEDCOLOROPERATION);
            // A disabled alpha operation is fine while colour is active, so it skips the caps
            // test.
            if (st[D3DTSS_ALPHAOP] != D3DTOP_DISABLE && !(OpCapBit(st[D3DTSS_ALPHAOP]) & m_caps.TextureOpCaps))
                return LogResult(D3DERR_UNSUPPORTEDALPHAOPERATION);
            // The temporary register is the one colour argument that depends on a cap. The mask
            // strips modifiers such as complement before the comparison.
            const DWORD args[] = {st[D3DTSS_COLORARG0], st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2]};
            for (DWORD a : args)
                if ((a & D3DTA_SELECTMASK) == D3DTA_TEMP && !(m_caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP))
                    return LogResult(D3DERR_UNSUPPORTEDCOLORARG);
        }
    }
    // A filter the bound texture's format cannot do.
    for (UINT slot = 0; slot < kMaxSamplers; ++slot) {
        const TextureBase* t = m_state.textures[slot];
        if (!t)
            continue;
        const auto& smp = m_state.sampler[slot];
        // The filter values rise from NONE and POINT to LINEAR and above, so greater than POINT
        // means blending between texels or mip levels.
        const bool filtered = smp[D3DSAMP_MINFILTER] > D3DTEXF_POINT || smp[D3DSAMP_MAGFILTER] > D3DTEXF_POINT ||
                              smp[D3DSAMP_MIPFILTER] > D3DTEXF_POINT;
        // The query uses the texture's own type, so a format may be filterable as a 2D texture and
        // not as a cube.
        if (filtered && !m_d3d->Supports(m_adapter, t->Resource().format, t->Resource().type, D3DUSAGE_QUERY_FILTER))
            return LogResult(D3DERR_UNSUPPORTEDTEXTUREFILTER);
        // Anisotropic filtering needs its own cap on top of format support, separately for
        // minification and magnification.
        if ((smp[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC && !(m_caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC)) ||
            (smp[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC && !(m_caps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC)))
            return LogResult(D3DERR_UNSUPPORTEDTEXTUREFILTER);
    }
    *pNumPasses = 1;
    // State that passes the checks is reported as renderable in a single pass; larger counts are
    // not produced.
    return D3D_OK;
}

}  // namespace d3d9
