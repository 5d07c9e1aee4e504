// IDirect3DDevice9: lifetime, the call log, device loss, and the state that
// SetXxx keeps (render, stage and sampler states, transforms, lights,
// material, clip planes, viewport, bindings, shader constants).
#include "d3d9/device.h"
#include "d3d9/stateblock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace d3d9 {
namespace {

// The start value for every transform slot: the constructor and SetDefaultState both fill the
// table with it, so a slot nobody has set leaves vectors unchanged.
D3DMATRIX Identity()
{
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Render states Direct3D 9 knows, with their documented defaults (ZENABLE
// depends on the automatic depth buffer and is set apart).
struct RenderDefault {
    D3DRENDERSTATETYPE state;
    // Held as the raw DWORD that SetRenderState takes, so a float state carries its IEEE 754 bits.
    // For 0x42800000 the exponent field is 133, and 133 - 127 = 6 with a zero fraction gives 2^6 =
    // 64.0f.
    DWORD value;
};
// This table does two jobs: SetDefaultState copies its values, and KnownRenderStates takes its
// keys as the list of accepted states. A state left out here is refused by SetRenderState and
// GetRenderState, so a new state needs a row even when its default is 0.
const RenderDefault kRenderDefaults[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, 0x00000000},   // 0.0f
    {D3DRS_FOGEND, 0x3f800000},     // 1.0f
    {D3DRS_FOGDENSITY, 0x3f800000}, // 1.0f
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xffffffff},
    {D3DRS_STENCILWRITEMASK, 0xffffffff},
    {D3DRS_TEXTUREFACTOR, 0xffffffff},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, 0x3f800000},      // 1.0f
    {D3DRS_POINTSIZE_MIN, 0x3f800000},  // 1.0f
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, 0x3f800000},   // 1.0f
    {D3DRS_POINTSCALE_B, 0},
    {D3DRS_POINTSCALE_C, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xffffffff},
    {D3DRS_PATCHEDGESTYLE, D3DPATCHEDGE_DISCRETE},
    {D3DRS_DEBUGMONITORTOKEN, D3DDMT_ENABLE},
    {D3DRS_POINTSIZE_MAX, 0x42800000},  // 64.0f
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0x0000000f},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, FALSE},
    {D3DRS_MINTESSELLATIONLEVEL, 0x3f800000},
    {D3DRS_MAXTESSELLATIONLEVEL, 0x3f800000},
    {D3DRS_ADAPTIVETESS_X, 0},
    {D3DRS_ADAPTIVETESS_Y, 0},
    {D3DRS_ADAPTIVETESS_Z, 0x3f800000},
    {D3DRS_ADAPTIVETESS_W, 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, FALSE},
    {D3DRS_TWOSIDEDSTENCILMODE, FALSE},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0x0000000f},
    {D3DRS_COLORWRITEENABLE2, 0x0000000f},
    {D3DRS_COLORWRITEENABLE3, 0x0000000f},
    {D3DRS_BLENDFACTOR, 0xffffffff},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_WRAP8, 0},
    {D3DRS_WRAP9, 0},
    {D3DRS_WRAP10, 0},
    {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0},
    {D3DRS_WRAP13, 0},
    {D3DRS_WRAP14, 0},
    {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Turns the key column of kRenderDefaults into a lookup by state number, so that the check on each
// render state call is one array read instead of a search through the table.
struct KnownRenderStates {
    bool known[kRenderStateCount] = {};
    KnownRenderStates()
    {
        // Each state number in the table must be below kRenderStateCount, since it indexes the
        // array here without a check.
        for (const RenderDefault& d : kRenderDefaults)
            known[d.state] = true;
    }
};
// Built during static initialisation. It has to stay below kRenderDefaults in this file, because
// its constructor reads that table.
const KnownRenderStates kKnownRender;

// The valid stage state numbers have gaps, so a single upper bound would not do: 1 to 11, 22 to
// 24, 26 to 28, and 32 pass, while 12 or 25 is refused. Callers then use the number directly as an
// index into the stage's array.
bool KnownStageState(DWORD type)
{
    return (type >= D3DTSS_COLOROP && type <= D3DTSS_TEXCOORDINDEX) ||
           (type >= D3DTSS_BUMPENVLSCALE && type <= D3DTSS_TEXTURETRANSFORMFLAGS) ||
           (type >= D3DTSS_COLORARG0 && type <= D3DTSS_RESULTARG) || type == D3DTSS_CONSTANT;
}

// Transform numbers are sparse too: 2 and 3 for view and projection, 16 to 23 for the texture
// matrices, and from 256 up for the world matrices. The bound by kTransformCount matters most,
// because an accepted number indexes m_state.transforms without another check.
bool KnownTransform(DWORD t)
{
    return t == D3DTS_VIEW || t == D3DTS_PROJECTION || (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) ||
           (t >= 256 && t < kTransformCount);
}

// Lights sit in a vector that grows to the highest index used, so this limit also caps its size:
// the largest accepted index, 65535, makes it 65536 entries long.
constexpr DWORD kMaxLightIndex = 1u << 16;

// The light that LightEnable puts into a slot which SetLight never filled: white and directional,
// shining along +z. The fields not named here stay zero.
D3DLIGHT9 DefaultLight()
{
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    l.Direction = {0.0f, 0.0f, 1.0f};
    return l;
}

}  // namespace

// Translates an FVF code into the equivalent vertex elements, all in stream 0 and packed without
// gaps. The order of the blocks below is the memory order that FVF fixes, so they must not be
// swapped. For example XYZ, NORMAL and one two-float texture set give offsets 0, 12 and 24. No end
// marker is appended to the list.
std::vector<D3DVERTEXELEMENT9> FvfElements(DWORD fvf)
{
    std::vector<D3DVERTEXELEMENT9> e;
    WORD offset = 0;
    // Appends one element at the running offset and then moves the offset past it, so the size
    // passed in must match the element type or each later element lands in the wrong place.
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
        e.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = WORD(offset + size);
    };
    // The position field is a small number and not a set of independent flags, which is why it is
    // masked out and compared whole, unlike the flag tests further down.
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (pos == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
    } else if (pos == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    } else if (pos) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        // The blend codes go up in steps of two from XYZRHW (4): XYZB1 is 6, so (6 - 4) / 2 = 1,
        // and XYZB3 is 10, so (10 - 4) / 2 = 3. Plain XYZ is below XYZB1 and has none.
        const UINT betas = pos >= D3DFVF_XYZB1 ? (pos - D3DFVF_XYZRHW) / 2 : 0;  // XYZB1 (6) has one
        // With a LASTBETA flag the final beta holds packed matrix indices instead of a weight.
        // XYZB3 with LASTBETA_UBYTE4 therefore gives two weights (FLOAT2, 8 bytes at offset 12)
        // and a UBYTE4 at offset 20. Without betas the flag has no effect.
        const bool lastIsIndex = betas && (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR));
        const UINT weights = lastIsIndex ? betas - 1 : betas;
        if (weights)
            add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, WORD(4 * weights));
        if (lastIsIndex)
            add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4,
                D3DDECLUSAGE_BLENDINDICES, 0, 4);
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    // The count field can hold up to 15, so it is cut to the eight texture coordinate sets that
    // Direct3D 9 has. SetFVF refuses larger counts before it gets here.
    const UINT coords = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (UINT i = 0; i < coords; ++i) {
        // Indexed by the two-bit size code of FVF, whose order is not by size: 0 means two floats,
        // 1 three, 2 four and 3 a single one. The default code 0 is thus the usual u, v pair. Both
        // tables must keep the same order.
        static const BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        static const WORD kSizes[4] = {8, 12, 16, 4};
        // Each set has two bits, starting at bit 16: set 0 uses bits 16 and 17, set 1 uses bits 18
        // and 19. A code of 3 in set 1 makes it one float of 4 bytes.
        const UINT code = (fvf >> (16 + 2 * i)) & 3;
        add(kTypes[code], D3DDECLUSAGE_TEXCOORD, BYTE(i), kSizes[code]);
    }
    return e;
}

// These casts give null both for a null pointer and for an object of some other class. A caller
// that accepts null, such as SetTexture, must therefore look at the original pointer as well to
// tell "unbind" from "not ours".
Device* ToDevice(IDirect3DDevice9* device) { return dynamic_cast<Device*>(device); }
Surface* ToSurface(IDirect3DSurface9* surface) { return dynamic_cast<Surface*>(surface); }
TextureBase* ToTexture(IDirect3DBaseTexture9* texture) { return dynamic_cast<TextureBase*>(texture); }

// Only prepares the object: swap chains, depth buffer and default state come from Init, which has
// to succeed before the device is used. The backend is owned by the device from here on.
Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, std::unique_ptr<Backend> backend)
    : m_d3d(d3d), m_adapter(adapter), m_creation{adapter, type, focus, flags}, m_backend(std::move(backend))
{
    // The device keeps its parent alive, because AdapterModel reads through m_d3d for as long as
    // the device exists. The destructor gives this reference back.
    m_d3d->AddRef();
    m_d3d->GetDeviceCaps(adapter, type, &m_caps);
    // Sized once to the full range, since SetTransform and the shader constant setters index these
    // vectors directly. SetDefaultState later rewrites the contents but relies on these sizes.
    m_state.transforms.assign(kTransformCount, Identity());
    m_state.vsConstF.assign(kVertexConstantsF, {0, 0, 0, 0});
    m_state.psConstF.assign(kPixelConstantsF, {0, 0, 0, 0});
    // An identity ramp from 8-bit index to 16-bit level. The factor 257 spreads the range exactly:
    // 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
    for (UINT i = 0; i < 256; ++i)
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = WORD(i * 257);
}

// Tears down in order of dependence. Bindings are dropped before the surfaces and declarations
// they point to are destroyed, the backend is closed after those objects are gone, and the parent
// is released last because AdapterModel needs it.
Device::~Device()
{
    if (m_recordBase)
        m_recordBase->Destroy();
    ReleaseBindings();
    // SetFVF creates these declarations and keeps them in the map for the life of the device, so
    // this is where they are destroyed. ReleaseBindings above has already unbound whichever one
    // was current.
    for (auto& [fvf, decl] : m_fvfDeclarations)
        decl->Destroy();
    DestroyImplicit();
    if (m_cursor) {
        m_cursor->Unbind();
        m_cursor = nullptr;
    }
    m_backend->Close();
    m_backend.reset();
    m_d3d->Release();
}

// The form for a single adapter: a group of one, with a pointer to the one parameter block serving
// as a list of length one.
HRESULT Device::Init(const D3DPRESENT_PARAMETERS& pp) { return Init(&pp, {m_adapter}); }

// The list must hold one entry for each adapter, in the same order, because CreateImplicit walks
// both with the same index.
HRESULT Device::Init(const D3DPRESENT_PARAMETERS* pp, const std::vector<UINT>& adapters)
{
    m_groupAdapters = adapters;
    HRESULT hr = CreateImplicit(pp);
    if (FAILED(hr))
        return hr;
    // Needs the implicit chain, whose back buffer becomes render target 0, so it follows
    // CreateImplicit. The backend receives its first StateChanged calls from here, before Open is
    // called, and finds the full default state in place when it opens.
    SetDefaultState();
    return m_backend->Open(*this);
}

const d3d9_test::Adapter& Device::AdapterModel() const { return m_d3d->AdapterModel(m_adapter); }

HRESULT Device::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
        // The caller gets a reference of its own, as COM requires, and must balance it with
        // Release.
        AddRef();
        *ppv = static_cast<IDirect3DDevice9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG Device::Release()
{
    // The new count is kept in a local, because no member may be read once the object has deleted
    // itself.
    const ULONG left = --m_ref;
    if (left == 0)
        delete this;
    return left;
}

void Device::Register(DeviceChild* child) { m_children.insert(child); }
void Device::Unregister(DeviceChild* child) { m_children.erase(child); }

// All or nothing: on failure the total is unchanged, so a caller that gets false has nothing to
// refund.
bool Device::ChargeVideoMemory(size_t bytes)
{
    if (m_videoUsed + bytes > AdapterModel().videoMemoryBytes)
        return false;
    m_videoUsed += bytes;
    return true;
}

// Clamped to what is in use, because the counter is unsigned: refunding 100 with 60 charged leaves
// 0 instead of wrapping round to a huge number.
void Device::RefundVideoMemory(size_t bytes) { m_videoUsed -= std::min(bytes, m_videoUsed); }

// --- call log --------------------------------------------------------------

void Device::LogCall(const char* method, const char* format, ...)
{
    // Arguments longer than 511 characters are cut off by vsnprintf, which still ends the string.
    // Long lists of shader constants can reach this limit.
    char args[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
    // An entry reads like a call, for example SetIndices(#7). LogCall does not test the log flags
    // itself; callers do so first, which also spares them formatting the arguments when logging is
    // off.
    std::string entry = method;
    entry += '(';
    entry += args;
    entry += ')';
    m_log.push_back(std::move(entry));
}

HRESULT Device::LogResult(HRESULT hr)
{
    // The error name is added to the newest entry, giving for example "SetIndices(#7) ->
    // D3DERR_INVALIDCALL". This is right only if the method's own LogCall came first and nothing
    // else was logged in between. Success leaves the entry as it is, and the code is passed
    // through so that it can be returned directly.
    if (m_logOn && FAILED(hr) && !m_log.empty()) {
        m_log.back() += " -> ";
        m_log.back() += DXGetErrorStringA(hr);
    }
    return hr;
}

// --- implicit objects and default state --------------------------------------

// One implicit chain per entry of `list` (per adapter of the group); the
// automatic depth buffer follows the first entry.
HRESULT Device::CreateImplicit(const D3DPRESENT_PARAMETERS* list)
{
    // The first entry also describes the automatic depth buffer, so the list must never be empty.
    const D3DPRESENT_PARAMETERS& pp = list[0];
    std::vector<size_t> chainBytes;
    size_t total = 0;
    for (size_t i = 0; i < m_groupAdapters.size(); ++i) {
        const D3DPRESENT_PARAMETERS& p = list[i];
        // One chain costs its back buffers plus one more for the front buffer. At 4 bytes a pixel
        // without padding, 640 x 480 with one back buffer is 1,228,800 x 2 = 2,457,600 bytes. The
        // format must be one that LookupFormat knows, since the result is dereferenced without a
        // test.
        chainBytes.push_back(FormatSurfaceBytes(*LookupFormat(p.BackBufferFormat), p.BackBufferWidth,
                                                p.BackBufferHeight) *
                             (p.BackBufferCount + 1));
        total += chainBytes.back();
    }
    size_t dsBytes = 0;
    if (pp.EnableAutoDepthStencil)
        dsBytes = FormatSurfaceBytes(*LookupFormat(pp.AutoDepthStencilFormat), pp.BackBufferWidth, pp.BackBufferHeight);
    // Chains and depth buffer are charged in one step before anything is created, so running out
    // of memory leaves no half-built set behind.
    if (!ChargeVideoMemory(total + dsBytes))
        return D3DERR_OUTOFVIDEOMEMORY;
    for (size_t i = 0; i < m_groupAdapters.size(); ++i) {
        auto* chain = new SwapChain(this, true, list[i]);
        chain->SetAdapter(m_groupAdapters[i]);
        // The bytes of the whole chain are recorded on its first back buffer alone. Putting them
        // on the other buffers too would count the same memory more than once.
        chain->BackBuffer(0)->Resource().videoBytes = chainBytes[i];
        m_implicitChains.push_back(chain);
    }
    // A shortcut to the chain of the first adapter, which supplies the default render target. It
    // does not own anything and has to be cleared together with the list.
    m_implicitChain = m_implicitChains[0];
    if (pp.EnableAutoDepthStencil) {
        const FormatInfo* ds = LookupFormat(pp.AutoDepthStencilFormat);
        m_autoDepth = new Surface(this, true, pp.BackBufferWidth, pp.BackBufferHeight, pp.AutoDepthStencilFormat,
                                  D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, pp.MultiSampleType, pp.MultiSampleQuality,
                                  ds->lockable, nullptr, nullptr, 0, 0);
        m_autoDepth->Resource().videoBytes = dsBytes;
    }
    return D3D_OK;
}

// Works on a device whose Init failed early as well, when there is no depth buffer and the list is
// empty. Pointers are cleared so that a second call does nothing.
void Device::DestroyImplicit()
{
    if (m_autoDepth) {
        m_autoDepth->Destroy();
        m_autoDepth = nullptr;
    }
    for (SwapChain* chain : m_implicitChains)
        chain->Destroy();
    m_implicitChains.clear();
    m_implicitChain = nullptr;
}

// Sets each binding to null through Rebind instead of clearing the pointers by hand, so that the
// count kept on the bound object is settled too. Called by the destructor and at the start of
// SetDefaultState.
void Device::ReleaseBindings()
{
    for (auto& t : m_state.textures)
        Rebind<TextureBase>(t, nullptr);
    for (auto& s : m_state.streams) {
        // The buffer must be unbound before the next line resets the whole struct, which would
        // otherwise overwrite the pointer with its binding still in place.
        Rebind<VertexBuffer>(s.buffer, nullptr);
        s = StreamSource{};
    }
    Rebind<IndexBuffer>(m_state.indices, nullptr);
    Rebind<VertexDeclaration>(m_state.declaration, nullptr);
    Rebind<VertexShader>(m_state.vertexShader, nullptr);
    Rebind<PixelShader>(m_state.pixelShader, nullptr);
    for (auto& rt : m_state.renderTargets)
        Rebind<Surface>(rt, nullptr);
    Rebind<Surface>(m_state.depthStencil, nullptr);
}

// Makes viewport and scissor cover all of render target 0 with depth range 0 to 1. A target must
// be bound in slot 0, since it is read without a null test.
void Device::ResetViewportToTarget()
{
    Surface* rt = m_state.renderTargets[0];
    m_state.viewport = {0, 0, rt->Width(), rt->Height(), 0.0f, 1.0f};
    m_state.scissor = {0, 0, LONG(rt->Width()), LONG(rt->Height())};
    m_backend->StateChanged(StateGroup::Viewport, 0);
    m_backend->StateChanged(StateGroup::Scissor, 0);
}

// Brings m_state back to what a new device has. The implicit chain must exist by now, and
// m_autoDepth may be null. The backend hears of it through one notice for all groups at the end,
// apart from the two that ResetViewportToTarget sends.
void Device::SetDefaultState()
{
    ReleaseBindings();
    DeviceState& s = m_state;
    // States that are not in the table are zeroed too, so the array holds no leftovers from
    // earlier use.
    s.render.fill(0);
    for (const RenderDefault& d : kRenderDefaults)
        s.render[d.state] = d.value;
    // Replaces the value just copied from the table: depth testing starts on only if the device
    // has an automatic depth buffer.
    s.render[D3DRS_ZENABLE] = m_autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
    for (UINT i = 0; i < kMaxTextureStages; ++i) {
        auto& st = s.stage[i];
        st.fill(0);
        // Only stage 0 is active at first: it multiplies the texture with the current colour and
        // takes alpha from the texture. Colour op DISABLE in stage 1 ends the cascade there, so
        // the later stages have no effect until they are set.
        st[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        st[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        st[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        st[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Stage i reads texture coordinate set i by default, so this one value differs in each
        // stage.
        st[D3DTSS_TEXCOORDINDEX] = i;
        st[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        st[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        st[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        st[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (auto& smp : s.sampler) {
        smp.fill(0);
        smp[D3DSAMP_ADDRESSU] = smp[D3DSAMP_ADDRESSV] = smp[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        smp[D3DSAMP_MAGFILTER] = smp[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        smp[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        smp[D3DSAMP_MAXANISOTROPY] = 1;
    }
    std::fill(s.transforms.begin(), s.transforms.end(), Identity());
    s.material = {};
    // Both light vectors are emptied together to keep their lengths equal. Afterwards GetLight
    // fails for each index until SetLight or LightEnable creates the light again.
    s.lights.clear();
    s.lightSet.clear();
    for (auto& p : s.clipPlanes)
        p.fill(0.0f);
    s.fvf = 0;
    for (auto& c : s.vsConstF)
        c.fill(0.0f);
    for (auto& c : s.psConstF)
        c.fill(0.0f);
    for (auto& c : s.vsConstI)
        c.fill(0);
    for (auto& c : s.psConstI)
        c.fill(0);
    s.vsConstB.fill(FALSE);
    s.psConstB.fill(FALSE);
    s.nPatchMode = 0.0f;
    s.softwareVertexProcessing = (m_creation.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    s.clipStatus = {};
    // The slots were emptied at the top, so these two calls fill them anew. Target 0 has to be in
    // place before ResetViewportToTarget, which takes its size from it.
    Rebind<Surface>(s.renderTargets[0], m_implicitChain->BackBuffer(0));
    Rebind<Surface>(s.depthStencil, m_autoDepth);
    ResetViewportToTarget();
    m_backend->StateChanged(StateGroup::All, 0);
}

// --- loss and cooperation ------------------------------------------------------

void Device::MakeLost()
{
    m_coop = D3DERR_DEVICELOST;
}

// Moves a lost device on to "may be reset". It has no effect on a working device, so calling it
// without a preceding MakeLost does not make the device ask for a reset.
void Device::AllowReset()
{
    if (m_coop == D3DERR_DEVICELOST)
        m_coop = D3DERR_DEVICENOTRESET;
}

// Reports the value that MakeLost and AllowReset maintain. A lost device therefore also shows up
// as a failed call in the log, each time the application polls it.
HRESULT Device::TestCooperativeLevel()
{
    if (m_logOn)
        LogCall("TestCooperativeLevel");
    return LogResult(m_coop);
}

UINT Device::GetAvailableTextureMem()
{
    if (m_logOn)
        LogCall("GetAvailableTextureMem");
    const size_t total = AdapterModel().videoMemoryBytes;
    // The comparison guards the unsigned subtraction: with more in use than the adapter has, the
    // answer is 0.
    const size_t left = total > m_videoUsed ? total - m_videoUsed : 0;
    // Clearing the low 20 bits rounds down to a multiple of 1,048,576, so 1,000 bytes charged on a
    // 256 MB adapter already reads as 255 MB.
    return UINT(left & ~size_t(0xfffff));  // whole megabytes, as drivers report it
}

HRESULT Device::EvictManagedResources()
{
    if (m_logOn)
        LogCall("EvictManagedResources");
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9)
{
    // Getters are logged under m_logReads and report through LogReadResult, while setters use
    // m_logOn and LogResult, so reads can be kept out of the log separately.
    if (m_logReads)
        LogCall("GetDirect3D");
    if (!ppD3D9)
        return LogReadResult(D3DERR_INVALIDCALL);
    m_d3d->AddRef();
    *ppD3D9 = m_d3d;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps)
{
    if (m_logReads)
        LogCall("GetDeviceCaps");
    if (!pCaps)
        return LogReadResult(D3DERR_INVALIDCALL);
    *pCaps = m_caps;
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode)
{
    if (m_logReads)
        LogCall("GetDisplayMode", "%u", iSwapChain);
    if (!pMode || iSwapChain >= m_implicitChains.size())
        return LogReadResult(D3DERR_INVALIDCALL);
    return m_implicitChains[iSwapChain]->GetDisplayMode(pMode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p)
{
    if (!p)
        return D3DERR_INVALIDCALL;
    *p = m_creation;
    return D3D_OK;
}

HRESULT Device::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap)
{
    if (m_logOn)
        LogCall("SetCursorProperties", "%u, %u, #%u", x, y, SerialOf(bitmap));
    // A null bitmap ends up as null here and is refused below, like a surface of another device.
    // The size limit is inclusive: an image exactly as large as the current display mode passes.
    Surface* s = ToSurface(bitmap);
    // A 32-bit ARGB image smaller than the display, hot spot inside it.
    if (!s || s->GetDeviceCore() != this || s->Format() != D3DFMT_A8R8G8B8 || x >= s->Width() || y >= s->Height() ||
        s->Width() > AdapterModel().currentMode.Width || s->Height() > AdapterModel().currentMode.Height)
        return LogResult(D3DERR_INVALIDCALL);
    // The cursor holds its surface through a binding of its own, outside m_state, so
    // ReleaseBindings does not touch it and the destructor drops it separately.
    Rebind(m_cursor, s);
    m_cursorHotX = x;
    m_cursorHotY = y;
    // The pixels are read back before the backend is told of the new cursor, so the notice follows
    // once the surface contents have been fetched.
    m_backend->ReadBack(*s);
    m_backend->CursorChanged(m_cursor, x, y, m_cursorVisible);
    return D3D_OK;
}

void Device::SetCursorPosition(int x, int y, DWORD flags)
{
    if (m_logOn)
        LogCall("SetCursorPosition", "%d, %d, %u", x, y, flags);
}

BOOL Device::ShowCursor(BOOL show)
{
    if (m_logOn)
        LogCall("ShowCursor", "%d", show);
    // Returns the visibility from before the call, as ShowCursor is defined, so the old value has
    // to be saved first. The backend is notified even if nothing changed or no image is set yet.
    const BOOL was = m_cursorVisible;
    m_cursorVisible = show != FALSE;
    m_backend->CursorChanged(m_cursor, m_cursorHotX, m_cursorHotY, m_cursorVisible);
    return was;
}

HRESULT Device::GetSwapChain(UINT i, IDirect3DSwapChain9** ppChain)
{
    if (m_logReads)
        LogCall("GetSwapChain", "%u", i);
    if (!ppChain)
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppChain = nullptr;
    if (i >= m_implicitChains.size())
        return LogReadResult(D3DERR_INVALIDCALL);
    m_implicitChains[i]->AddRef();
    *ppChain = m_implicitChains[i];
    return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() { return UINT(m_implicitChains.size()); }

HRESULT Device::GetRasterStatus(UINT i, D3DRASTER_STATUS* status)
{
    if (i >= m_implicitChains.size())
        return D3DERR_INVALIDCALL;
    return m_implicitChains[i]->GetRasterStatus(status);
}

HRESULT Device::SetDialogBoxMode(BOOL enable)
{
    // Switching dialog mode on needs a lockable back buffer on the first chain. Switching it off
    // is accepted in any case.
    if (enable && !(m_implicitChain->Params().Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD flags, const D3DGAMMARAMP* pRamp)
{
    if (m_logOn)
        LogCall("SetGammaRamp", "%u, %u", iSwapChain, flags);
    // Without full-screen gamma the call does nothing, as documented.
    if (!pRamp || iSwapChain != 0 || !(m_caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA))
        return;
    // Stored as well as passed on, so GetGammaRamp returns the last ramp accepted. Before the
    // first one it returns the identity ramp from the constructor.
    m_gamma = *pRamp;
    m_backend->GammaRampChanged(m_gamma);
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp)
{
    if (m_logReads)
        LogCall("GetGammaRamp", "%u", iSwapChain);
    if (pRamp && iSwapChain == 0)
        *pRamp = m_gamma;
}

// --- transforms, material, lights, clip planes, viewport ---------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m)
{
    if (m_logOn) {
        if (m)
            LogCall("SetTransform", "%d, {%g,%g,%g,%g, %g,%g,%g,%g, %g,%g,%g,%g, %g,%g,%g,%g}", int(t), m->_11, m->_12,
                    m->_13, m->_14, m->_21, m->_22, m->_23, m->_24, m->_31, m->_32, m->_33, m->_34, m->_41, m->_42,
                    m->_43, m->_44);
        else
            LogCall("SetTransform", "%d, null", int(t));
    }
    if (!m || !KnownTransform(DWORD(t)))
        return LogResult(D3DERR_INVALIDCALL);
    m_state.transforms[t] = *m;
    m_backend->StateChanged(StateGroup::Transform, t);
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m)
{
    if (m_logReads)
        LogCall("GetTransform", "%d", int(t));
    if (!m || !KnownTransform(DWORD(t)))
        return LogReadResult(D3DERR_INVALIDCALL);
    *m = m_state.transforms[t];
    return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m)
{
    if (m_logOn)
        LogCall("MultiplyTransform", "%d", int(t));
    if (!m || !KnownTransform(DWORD(t)))
        return LogResult(D3DERR_INVALIDCALL);
    // Row vectors: the new matrix applies first.
    const D3DMATRIX a = *m, b = m_state.transforms[t];
    // Computes new matrix times current one into a temporary, since each result cell still needs
    // the old values. With a current translation by 5 and a new scale of 2, the point 1 goes to 2
    // and then to 7, not to 12.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    m_state.transforms[t] = r;
    m_backend->StateChanged(StateGroup::Transform, t);
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp)
{
    if (m_logOn) {
        if (vp)
            LogCall("SetViewport", "{%u,%u,%u,%u,%g,%g}", vp->X, vp->Y, vp->Width, vp->Height, vp->MinZ, vp->MaxZ);
        else
            LogCall("SetViewport", "null");
    }
    const Surface* rt = m_state.renderTargets[0];
    // The sums are made in 64 bits, as X = 0xffffffff with Width = 2 would wrap to 1 in 32 bits
    // and pass. The depth tests are written as negated ranges so that NaN fails them. MinZ may be
    // larger than MaxZ.
    if (!vp || uint64_t(vp->X) + vp->Width > rt->Width() || uint64_t(vp->Y) + vp->Height > rt->Height() ||
        !(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f) || !(vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f))
        return LogResult(D3DERR_INVALIDCALL);
    m_state.viewport = *vp;
    m_backend->StateChanged(StateGroup::Viewport, 0);
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp)
{
    if (m_logReads)
        LogCall("GetViewport");
    if (!vp)
        return LogReadResult(D3DERR_INVALIDCALL);
    *vp = m_state.viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m)
{
    if (m_logOn) {
        if (m)
            LogCall("SetMaterial", "D{%g,%g,%g,%g} A{%g,%g,%g,%g} S{%g,%g,%g,%g} E{%g,%g,%g,%g} P%g", m->Diffuse.r,
                    m->Diffuse.g, m->Diffuse.b, m->Diffuse.a, m->Ambient.r, m->Ambient.g, m->Ambient.b, m->Ambient.a,
                    m->Specular.r, m->Specular.g, m->Specular.b, m->Specular.a, m->Emissive.r, m->Emissive.g,
                    m->Emissive.b, m->Emissive.a, m->Power);
        else
            LogCall("SetMaterial", "null");
    }
    if (!m)
        return LogResult(D3DERR_INVALIDCALL);
    m_state.material = *m;
    m_backend->StateChanged(StateGroup::Material, 0);
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m)
{
    if (m_logReads)
        LogCall("GetMaterial");
    if (!m)
        return LogReadResult(D3DERR_INVALIDCALL);
    *m = m_state.material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* l)
{
    if (m_logOn) {
        if (l)
            LogCall("SetLight", "%u, {%d, D{%g,%g,%g,%g} P{%g,%g,%g} Dir{%g,%g,%g} R%g}", index, int(l->Type),
                    l->Diffuse.r, l->Diffuse.g, l->Diffuse.b, l->Diffuse.a, l->Position.x, l->Position.y, l->Position.z,
                    l->Direction.x, l->Direction.y, l->Direction.z, l->Range);
        else
            LogCall("SetLight", "%u, null", index);
    }
    if (!l || index >= kMaxLightIndex || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL)
        return LogResult(D3DERR_INVALIDCALL);
    // Range has no meaning for a directional light, so it is checked only for the other types. The
    // negated comparison refuses NaN as well as negative values.
    if (l->Type != D3DLIGHT_DIRECTIONAL && !(l->Range >= 0.0f))
        return LogResult(D3DERR_INVALIDCALL);
    // The cone angles must satisfy 0 <= Theta <= Phi <= pi. The small tolerance lets through a Phi
    // that was rounded to just above pi, and a NaN in either angle fails one of the negated tests.
    if (l->Type == D3DLIGHT_SPOT && (!(l->Theta >= 0.0f) || !(l->Phi >= l->Theta) || l->Phi > float(M_PI) + 1e-5f))
        return LogResult(D3DERR_INVALIDCALL);
    // lights and lightSet grow together and must keep the same length, because the getters test
    // the index against lightSet and then read lights. Setting light 5 first makes six entries,
    // with 0 to 4 marked as not set.
    if (index >= m_state.lights.size()) {
        m_state.lights.resize(index + 1);
        m_state.lightSet.resize(index + 1, false);
    }
    // Only the description is replaced. The enabled flag stays, so changing a light that is on
    // does not switch it off.
    m_state.lights[index].light = *l;
    m_state.lightSet[index] = true;
    m_backend->StateChanged(StateGroup::Light, index);
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* l)
{
    if (m_logReads)
        LogCall("GetLight", "%u", index);
    if (!l || index >= m_state.lightSet.size() || !m_state.lightSet[index])
        return LogReadResult(D3DERR_INVALIDCALL);
    *l = m_state.lights[index].light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (m_logOn)
        LogCall("LightEnable", "%u, %d", index, enable);
    if (index >= kMaxLightIndex)
        return LogResult(D3DERR_INVALIDCALL);
    if (index >= m_state.lights.size()) {
        m_state.lights.resize(index + 1);
        m_state.lightSet.resize(index + 1, false);
    }
    // This happens whatever the value of enable: even switching off an unknown light creates it,
    // and GetLight then succeeds for that index.
    if (!m_state.lightSet[index]) {  // enabling an unset light gives it the default light
        m_state.lights[index].light = DefaultLight();
        m_state.lightSet[index] = true;
        m_backend->StateChanged(StateGroup::Light, index);
    }
    m_state.lights[index].enabled = enable != FALSE;
    m_backend->StateChanged(StateGroup::LightEnable, index);
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable)
{
    if (m_logReads)
        LogCall("GetLightEnable", "%u", index);
    if (!enable || index >= m_state.lightSet.size() || !m_state.lightSet[index])
        return LogReadResult(D3DERR_INVALIDCALL);
    // Direct3D 9 reports an enabled light as 128 ("TRUE" in a byte), not 1.
    *enable = m_state.lights[index].enabled ? 128 : FALSE;
    return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane)
{
    if (m_logOn) {
        if (plane)
            LogCall("SetClipPlane", "%u, {%g,%g,%g,%g}", index, plane[0], plane[1], plane[2], plane[3]);
        else
            LogCall("SetClipPlane", "%u, null", index);
    }
    // The limit is the smaller of the storage size and what the device caps offer, so a plane can
    // neither overrun the array nor go beyond what was reported to the application. GetClipPlane
    // applies the same limit.
    if (!plane || index >= std::min<DWORD>(kMaxClipPlanes, m_caps.MaxUserClipPlanes))
        return LogResult(D3DERR_INVALIDCALL);
    std::copy(plane, plane + 4, m_state.clipPlanes[index].begin());
    m_backend->StateChanged(StateGroup::ClipPlane, index);
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane)
{
    if (m_logReads)
        LogCall("GetClipPlane", "%u", index);
    if (!plane || index >= std::min<DWORD>(kMaxClipPlanes, m_caps.MaxUserClipPlanes))
        return LogReadResult(D3DERR_INVALIDCALL);
    std::copy(m_state.clipPlanes[index].begin(), m_state.clipPlanes[index].end(), plane);
    return D3D_OK;
}

// --- render, stage and sampler states --------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (m_logOn)
        LogCall("SetRenderState", "%d, %u", int(state), value);
    // The range test has to come first, since the state number is the index into the known table.
    // The cast to an unsigned type makes a negative number large, so it fails the same test.
    if (DWORD(state) >= kRenderStateCount || !kKnownRender.known[state])
        return LogResult(D3DERR_INVALIDCALL);  // as Direct3D 9: nothing changes
    m_state.render[state] = value;
    m_backend->StateChanged(StateGroup::Render, state);
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (m_logReads)
        LogCall("GetRenderState", "%d", int(state));
    if (!value || DWORD(state) >= kRenderStateCount || !kKnownRender.known[state])
        return LogReadResult(D3DERR_INVALIDCALL);
    *value = m_state.render[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (m_logOn)
        LogCall("SetTextureStageState", "%u, %d, %u", stage, int(type), value);
    if (stage >= kMaxTextureStages || !KnownStageState(DWORD(type)))
        return LogResult(D3DERR_INVALIDCALL);
    m_state.stage[stage][type] = value;
    // Stage and type travel as one number, stage * kStageStateCount + type. The receiver gets them
    // back by division and remainder, which works because type is always below that count.
    m_backend->StateChanged(StateGroup::TextureStage, stage * kStageStateCount + type);
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (m_logReads)
        LogCall("GetTextureStageState", "%u, %d", stage, int(type));
    if (!value || stage >= kMaxTextureStages || !KnownStageState(DWORD(type)))
        return LogReadResult(D3DERR_INVALIDCALL);
    *value = m_state.stage[stage][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    if (m_logOn)
        LogCall("SetSamplerState", "%u, %d, %u", sampler, int(type), value);
    // Sampler numbers are mapped to a dense slot, with a negative result for an invalid one. State
    // is kept and reported by slot, not by the number the application passed.
    const int slot = SamplerSlot(sampler);
    if (slot < 0 || type < D3DSAMP_ADDRESSU || type > D3DSAMP_DMAPOFFSET)
        return LogResult(D3DERR_INVALIDCALL);
    m_state.sampler[slot][type] = value;
    m_backend->StateChanged(StateGroup::Sampler, DWORD(slot) * kSamplerStateCount + type);
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    if (m_logReads)
        LogCall("GetSamplerState", "%u, %d", sampler, int(type));
    const int slot = SamplerSlot(sampler);
    if (!value || slot < 0 || type < D3DSAMP_ADDRESSU || type > D3DSAMP_DMAPOFFSET)
        return LogReadResult(D3DERR_INVALIDCALL);
    *value = m_state.sampler[slot][type];
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* r)
{
    if (m_logOn) {
        if (r)
            LogCall("SetScissorRect", "{%d,%d,%d,%d}", r->left, r->top, r->right, r->bottom);
        else
            LogCall("SetScissorRect", "null");
    }
    if (!r)
        return LogResult(D3DERR_INVALIDCALL);
    m_state.scissor = *r;
    m_backend->StateChanged(StateGroup::Scissor, 0);
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* r)
{
    if (m_logReads)
        LogCall("GetScissorRect");
    if (!r)
        return LogReadResult(D3DERR_INVALIDCALL);
    *r = m_state.scissor;
    return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL sw)
{
    // Only a mixed-processing device may switch.
    if (!(m_creation.BehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING))
        return D3DERR_INVALIDCALL;
    // Unlike most setters here this sends no StateChanged notice; the flag is only kept in
    // m_state. SetNPatchMode and SetClipStatus work the same way.
    m_state.softwareVertexProcessing = sw != FALSE;
    return D3D_OK;
}

BOOL Device::GetSoftwareVertexProcessing() { return m_state.softwareVertexProcessing; }

HRESULT Device::SetNPatchMode(float segments)
{
    if (segments < 0.0f)
        return D3DERR_INVALIDCALL;
    m_state.nPatchMode = segments;
    return D3D_OK;
}

float Device::GetNPatchMode() { return m_state.nPatchMode; }

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* status)
{
    if (!status)
        return D3DERR_INVALIDCALL;
    m_state.clipStatus = *status;
    return D3D_OK;
}

HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* status)
{
    if (!status)
        return D3DERR_INVALIDCALL;
    *status = m_state.clipStatus;
    return D3D_OK;
}

// Palettised textures are not offered (no format table lists P8).
HRESULT Device::SetPaletteEntries(UINT, const struct tagPALETTEENTRY*) { return D3DERR_INVALIDCALL; }
HRESULT Device::GetPaletteEntries(UINT, struct tagPALETTEENTRY*) { return D3DERR_INVALIDCALL; }
HRESULT Device::SetCurrentTexturePalette(UINT) { return D3DERR_INVALIDCALL; }
HRESULT Device::GetCurrentTexturePalette(UINT*) { return D3DERR_INVALIDCALL; }

// --- bindings ----------------------------------------------------------------

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    if (m_logOn)
        LogCall("SetTexture", "%u, #%u", stage, SerialOf(texture));
    const int slot = SamplerSlot(stage);
    TextureBase* t = ToTexture(texture);
    // A null texture is valid and unbinds the slot. A non-null pointer must be a texture of this
    // very device, otherwise the binding would tie together objects of two devices.
    if (slot < 0 || (texture && (!t || t->GetDeviceCore() != this)))
        return LogResult(D3DERR_INVALIDCALL);
    // Direct3D 9 does not let the device sample from textures in the system memory and scratch
    // pools; they serve only as sources for copies or for work on the CPU.
    if (t && (t->Resource().pool == D3DPOOL_SCRATCH || t->Resource().pool == D3DPOOL_SYSTEMMEM))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.textures[slot], t);
    m_backend->StateChanged(StateGroup::Texture, DWORD(slot));
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** ppTexture)
{
    if (m_logReads)
        LogCall("GetTexture", "%u", stage);
    const int slot = SamplerSlot(stage);
    if (!ppTexture || slot < 0)
        return LogReadResult(D3DERR_INVALIDCALL);
    TextureBase* t = m_state.textures[slot];
    *ppTexture = t ? t->BaseFace() : nullptr;
    if (t)
        (*ppTexture)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset, UINT stride)
{
    if (m_logOn)
        LogCall("SetStreamSource", "%u, #%u, %u, %u", stream, SerialOf(data), offset, stride);
    auto* vb = dynamic_cast<VertexBuffer*>(data);
    // Null unbinds the stream. In that case the checks against the buffer's length and the maximum
    // stride are skipped, and the given offset and stride are stored all the same.
    if (stream >= kMaxStreams || (data && (!vb || vb->GetDeviceCore() != this)))
        return LogResult(D3DERR_INVALIDCALL);
    if (offset && !(m_caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
        return LogResult(D3DERR_INVALIDCALL);
    if (vb && (offset >= vb->Length() || stride > m_caps.MaxStreamStride))
        return LogResult(D3DERR_INVALIDCALL);
    StreamSource& s = m_state.streams[stream];
    Rebind(s.buffer, vb);
    s.offset = offset;
    s.stride = stride;
    m_backend->StateChanged(StateGroup::StreamSource, stream);
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** ppData, UINT* offset, UINT* stride)
{
    if (m_logReads)
        LogCall("GetStreamSource", "%u", stream);
    if (stream >= kMaxStreams || !ppData || !offset || !stride)
        return LogReadResult(D3DERR_INVALIDCALL);
    const StreamSource& s = m_state.streams[stream];
    *ppData = s.buffer;
    if (s.buffer)
        s.buffer->AddRef();
    *offset = s.offset;
    *stride = s.stride;
    return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting)
{
    if (m_logOn)
        LogCall("SetStreamSourceFreq", "%u, %u", stream, setting);
    const bool indexed = setting & D3DSTREAMSOURCE_INDEXEDDATA, instance = setting & D3DSTREAMSOURCE_INSTANCEDATA;
    // The top two bits are the indexed and instance flags and the lower 30 are the count:
    // INDEXEDDATA | 100 is 0x40000064, which gives a count of 100.
    const UINT count = setting & 0x3fffffff;
    // Instancing needs shader model 3; stream 0 cannot carry instance data.
    if (stream >= kMaxStreams || (indexed && instance) || ((indexed || instance) && count == 0) ||
        (instance && stream == 0) ||
        ((indexed || instance) && D3DSHADER_VERSION_MAJOR(m_caps.VertexShaderVersion) < 3))
        return LogResult(D3DERR_INVALIDCALL);
    // With a flag set the value is kept whole, flags included, so that GetStreamSourceFreq returns
    // just what was set. A plain value of 0 is stored as 1.
    m_state.streams[stream].frequency = (indexed || instance) ? setting : std::max(1u, setting);
    m_backend->StateChanged(StateGroup::StreamSource, stream);
    return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting)
{
    if (m_logReads)
        LogCall("GetStreamSourceFreq", "%u", stream);
    if (stream >= kMaxStreams || !setting)
        return LogReadResult(D3DERR_INVALIDCALL);
    *setting = m_state.streams[stream].frequency;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* data)
{
    if (m_logOn)
        LogCall("SetIndices", "#%u", SerialOf(data));
    auto* ib = dynamic_cast<IndexBuffer*>(data);
    if (data && (!ib || ib->GetDeviceCore() != this))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.indices, ib);
    m_backend->StateChanged(StateGroup::Indices, 0);
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppData)
{
    if (m_logReads)
        LogCall("GetIndices");
    if (!ppData)
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppData = m_state.indices;
    if (m_state.indices)
        m_state.indices->AddRef();
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl)
{
    if (m_logOn)
        LogCall("SetVertexDeclaration", "#%u", SerialOf(decl));
    auto* d = dynamic_cast<VertexDeclaration*>(decl);
    if (decl && (!d || d->GetDeviceCore() != this))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.declaration, d);
    // Keeps the FVF in step with the declaration. One that SetFVF made brings its code back when
    // it is set again, so saving and restoring a declaration restores the FVF too, while null
    // gives 0.
    m_state.fvf = d ? d->Fvf() : 0;
    m_backend->StateChanged(StateGroup::VertexDeclaration, 0);
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl)
{
    if (m_logReads)
        LogCall("GetVertexDeclaration");
    if (!ppDecl)
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppDecl = m_state.declaration;
    if (m_state.declaration)
        m_state.declaration->AddRef();
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf)
{
    if (m_logOn)
        LogCall("SetFVF", "%u", fvf);
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    // Having no position at all is accepted. The blend codes lie between XYZB1 and XYZB5, and the
    // test of bit 0x4000 keeps out that bit, which belongs to XYZW.
    const bool posOk = pos == 0 || pos == D3DFVF_XYZ || pos == D3DFVF_XYZRHW || pos == D3DFVF_XYZW ||
                       (pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5 && !(pos & 0x4000));
    if (!posOk || ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 8)
        return LogResult(D3DERR_INVALIDCALL);
    // As Direct3D 9 does, an FVF stands for a declaration of its own.
    VertexDeclaration* decl = nullptr;
    // An FVF of 0 creates nothing and unbinds the current declaration.
    if (fvf) {
        // A reference to the map entry, so the assignment below fills the cache directly. Each FVF
        // code gets one declaration on first use and the same object afterwards, so repeated calls
        // allocate nothing and GetVertexDeclaration returns a stable pointer.
        VertexDeclaration*& cached = m_fvfDeclarations[fvf];
        if (!cached)
            cached = new VertexDeclaration(this, FvfElements(fvf), fvf, true);
        decl = cached;
    }
    Rebind(m_state.declaration, decl);
    m_state.fvf = fvf;
    m_backend->StateChanged(StateGroup::VertexDeclaration, 0);
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf)
{
    if (m_logReads)
        LogCall("GetFVF");
    if (!fvf)
        return LogReadResult(D3DERR_INVALIDCALL);
    *fvf = m_state.fvf;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader)
{
    if (m_logOn)
        LogCall("SetVertexShader", "#%u", SerialOf(shader));
    auto* s = dynamic_cast<VertexShader*>(shader);
    if (shader && (!s || s->GetDeviceCore() != this))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.vertexShader, s);
    m_backend->StateChanged(StateGroup::VertexShader, 0);
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader)
{
    if (m_logReads)
        LogCall("GetVertexShader");
    if (!ppShader)
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppShader = m_state.vertexShader;
    if (m_state.vertexShader)
        m_state.vertexShader->AddRef();
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader)
{
    if (m_logOn)
        LogCall("SetPixelShader", "#%u", SerialOf(shader));
    auto* s = dynamic_cast<PixelShader*>(shader);
    if (shader && (!s || s->GetDeviceCore() != this))
        return LogResult(D3DERR_INVALIDCALL);
    Rebind(m_state.pixelShader, s);
    m_backend->StateChanged(StateGroup::PixelShader, 0);
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader)
{
    if (m_logReads)
        LogCall("GetPixelShader");
    if (!ppShader)
        return LogReadResult(D3DERR_INVALIDCALL);
    *ppShader = m_state.pixelShader;
    if (m_state.pixelShader)
        m_state.pixelShader->AddRef();
    return D3D_OK;
}

// --- shader constants --------------------------------------------------------------

namespace {

// Joins values with commas for the log: 1, 0.5 and 0 become "1,0.5,0". The first value uses a
// format without the comma, and a count of 0 gives an empty string.
std::string FloatList(const float* data, UINT count)
{
    std::string s;
    char buf[32];
    for (UINT i = 0; i < count; ++i) {
        snprintf(buf, sizeof buf, i ? ",%g" : "%g", data[i]);
        s += buf;
    }
    return s;
}

std::string IntList(const int* data, UINT count)
{
    std::string s;
    char buf[32];
    for (UINT i = 0; i < count; ++i) {
        snprintf(buf, sizeof buf, i ? ",%d" : "%d", data[i]);
        s += buf;
    }
    return s;
}

}  // namespace

// Generates six methods for one shader stage: set and get for float, int and bool registers. Float
// and int registers are four values wide, hence the factor 4; bool registers are single values,
// stored as TRUE or FALSE. Range checks add in 64 bits so that a huge start cannot wrap. Log lists
// stop at 64 float or 16 int and bool registers and are built before the range check. A notice to
// the backend names only the first register, not the count.
#define CONSTANT_SETTERS(Stage, fstore, istore, bstore, maxF, groupF, groupI, groupB)                                 \
    HRESULT Device::Set##Stage##ShaderConstantF(UINT start, const float* data, UINT count)                         \
    {                                                                                                              \
        if (m_logOn)                                                                                               \
            LogCall("Set" #Stage "ShaderConstantF", "%u, {%s}, %u", start,                                         \
                    data ? FloatList(data, std::min(count, 64u) * 4).c_str() : "null", count);                    \
        if (!data || uint64_t(start) + count > (maxF))                                                             \
            return LogResult(D3DERR_INVALIDCALL);                                                                  \
        for (UINT i = 0; i < count; ++i)                                                                           \
            std::copy(data + 4 * i, data + 4 * i + 4, m_state.fstore[start + i].begin());                         \
        m_backend->StateChanged(StateGroup::groupF, start);                                                        \
        return D3D_OK;                                                                                             \
    }                                                                                                              \
    HRESULT Device::Get##Stage##ShaderConstantF(UINT start, float* data, UINT count)                               \
    {                                                                                                              \
        if (m_logReads)                                                                                               \
            LogCall("Get" #Stage "ShaderConstantF", "%u, %u", start, count);                                     \
        if (!data || uint64_t(start) + count > (maxF))                                                             \
            return LogReadResult(D3DERR_INVALIDCALL);                                                                             \
        for (UINT i = 0; i < count; ++i)                                                                           \
            std::copy(m_state.fstore[start + i].begin(), m_state.fstore[start + i].end(), data + 4 * i);          \
        return D3D_OK;                                                                                             \
    }                                                                                                              \
    HRESULT Device::Set##Stage##ShaderConstantI(UINT start, const int* data, UINT count)                           \
    {                                                                                                              \
        if (m_logOn)                                                                                               \
            LogCall("Set" #Stage "ShaderConstantI", "%u, {%s}, %u", start,                                         \
                    data ? IntList(data, std::min(count, 16u) * 4).c_str() : "null", count);                      \
        if (!data || uint64_t(start) + count > kConstantsIB)                                                       \
            return LogResult(D3DERR_INVALIDCALL);                                                                  \
        for (UINT i = 0; i < count; ++i)                                                                           \
            std::copy(data + 4 * i, data + 4 * i + 4, m_state.istore[start + i].begin());                         \
        m_backend->StateChanged(StateGroup::groupI, start);                                                        \
        return D3D_OK;                                                                                             \
    }                                                                                                              \
    HRESULT Device::Get##Stage##ShaderConstantI(UINT start, int* data, UINT count)                                 \
    {                                                                                                              \
        if (m_logReads)                                                                                               \
            LogCall("Get" #Stage "ShaderConstantI", "%u, %u", start, count);                                     \
        if (!data || uint64_t(start) + count > kConstantsIB)                                                       \
            return LogReadResult(D3DERR_INVALIDCALL);                                                                             \
        for (UINT i = 0; i < count; ++i)                                                                           \
            std::copy(m_state.istore[start + i].begin(), m_state.istore[start + i].end(), data + 4 * i);          \
        return D3D_OK;                                                                                             \
    }                                                                                                              \
    HRESULT Device::Set##Stage##ShaderConstantB(UINT start, const BOOL* data, UINT count)                          \
    {                                                                                                              \
        if (m_logOn)                                                                                               \
            LogCall("Set" #Stage "ShaderConstantB", "%u, {%s}, %u", start,                                         \
                    data ? IntList(data, std::min(count, 16u)).c_str() : "null", count);                          \
        if (!data || uint64_t(start) + count > kConstantsIB)                                                       \
            return LogResult(D3DERR_INVALIDCALL);                                                                  \
        for (UINT i = 0; i < count; ++i)                                                                           \
            m_state.bstore[start + i] = data[i] ? TRUE : FALSE;                                                    \
        m_backend->StateChanged(StateGroup::groupB, start);                                                        \
        return D3D_OK;                                                                                             \
    }                                                                                                              \
    HRESULT Device::Get##Stage##ShaderConstantB(UINT start, BOOL* data, UINT count)                                \
    {                                                                                                              \
        if (m_logReads)                                                                                               \
            LogCall("Get" #Stage "ShaderConstantB", "%u, %u", start, count);                                     \
        if (!data || uint64_t(start) + count > kConstantsIB)                                                       \
            return LogReadResult(D3DERR_INVALIDCALL);                                                                             \
        std::copy(m_state.bstore.begin() + start, m_state.bstore.begin() + start + count, data);                   \
        return D3D_OK;                                                                                             \
    }

// The float limit for vertex shaders is the smaller of the storage size and the device caps,
// evaluated on each call, while pixel shaders always use the full storage size. The macro pastes
// the stage name into the method names and log texts, so these two lines define twelve methods.
CONSTANT_SETTERS(Vertex, vsConstF, vsConstI, vsConstB, std::min<UINT>(kVertexConstantsF, m_caps.MaxVertexShaderConst),
                 VertexConstantF, VertexConstantI, VertexConstantB)
CONSTANT_SETTERS(Pixel, psConstF, psConstI, psConstB, kPixelConstantsF, PixelConstantF, PixelConstantI, PixelConstantB)
#undef CONSTANT_SETTERS

}  // namespace d3d9
