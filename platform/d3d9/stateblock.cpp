// State blocks: masks per documented group, capture into a private copy of
// the state, and apply through the device's own setters.
#include "d3d9/stateblock.h"

#include "d3d9/device.h"

#include <algorithm>
#include <cstring>

namespace d3d9 {
namespace {

// Selects groups of device state, copies their values and writes them back later. A StateMask
// marks state with bits, flags and a set of light numbers; ForType builds it from the two render
// state lists here, Diff from two snapshots. StateBlock pairs such a mask with its own
// DeviceState: CaptureFrom fills that copy and takes references on the masked objects, and Apply
// walks the same mask to push the values into the device. The mask thus rules both what is written
// and what is kept alive, so its object bits must not change while references are held.
const D3DRENDERSTATETYPE kPixelRenderStates[] = {
    D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE, D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE,
    D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_ALPHABLENDENABLE, D3DRS_DEPTHBIAS, D3DRS_STENCILENABLE,
    D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILFUNC, D3DRS_STENCILREF,
    D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR, D3DRS_WRAP0, D3DRS_WRAP1, D3DRS_WRAP2,
    D3DRS_WRAP3, D3DRS_WRAP4, D3DRS_WRAP5, D3DRS_WRAP6, D3DRS_WRAP7, D3DRS_WRAP8, D3DRS_WRAP9, D3DRS_WRAP10,
    D3DRS_WRAP11, D3DRS_WRAP12, D3DRS_WRAP13, D3DRS_WRAP14, D3DRS_WRAP15, D3DRS_COLORWRITEENABLE,
    D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3, D3DRS_BLENDOP,
    D3DRS_SCISSORTESTENABLE, D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_ANTIALIASEDLINEENABLE, D3DRS_TWOSIDEDSTENCILMODE,
    D3DRS_CCW_STENCILFAIL, D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS, D3DRS_CCW_STENCILFUNC,
    D3DRS_BLENDFACTOR, D3DRS_SRGBWRITEENABLE, D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA,
    D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA,
};

// SHADEMODE, FOGSTART, FOGEND and FOGDENSITY stand in both lists. The mask is a bitset, so a full
// block merely sets those bits twice and ends with the union of the two lists.
const D3DRENDERSTATETYPE kVertexRenderStates[] = {
    D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART, D3DRS_FOGEND,
    D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX, D3DRS_FOGVERTEXMODE, D3DRS_CLIPPING,
    D3DRS_LIGHTING, D3DRS_NORMALIZENORMALS, D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN, D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE,
    D3DRS_POINTSCALE_A, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C, D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK,
    D3DRS_PATCHEDGESTYLE, D3DRS_POINTSIZE_MAX, D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_TWEENFACTOR,
    D3DRS_POSITIONDEGREE, D3DRS_NORMALDEGREE, D3DRS_MINTESSELLATIONLEVEL, D3DRS_MAXTESSELLATIONLEVEL,
    D3DRS_ADAPTIVETESS_X, D3DRS_ADAPTIVETESS_Y, D3DRS_ADAPTIVETESS_Z, D3DRS_ADAPTIVETESS_W,
    D3DRS_ENABLEADAPTIVETESSELLATION, D3DRS_SPECULARENABLE, D3DRS_SHADEMODE,
};

// Compares bit patterns, not float values: 0.0 and -0.0 count as different, while two NaNs with
// the same bits count as equal.
bool SameMatrix(const D3DMATRIX& a, const D3DMATRIX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
template <class T>
bool Same(const T& a, const T& b)
{
    // Bytes can be compared because the structs passed here (light, material, viewport, scissor
    // rectangle) are built of four-byte members, with no padding whose stray contents could
    // differ.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

StateMask StateMask::ForType(D3DSTATEBLOCKTYPE type)
{
    StateMask m;
    // D3DSBT_ALL turns on both pixel and vertex, so a full block runs all three branches below and
    // adds up their bits.
    const bool all = type == D3DSBT_ALL, pixel = all || type == D3DSBT_PIXELSTATE,
               vertex = all || type == D3DSBT_VERTEXSTATE;
    if (pixel) {
        for (D3DRENDERSTATETYPE s : kPixelRenderStates)
            m.render.set(s);
        for (auto& st : m.stage) {
            st.set();
            // Stage states are numbered from D3DTSS_COLOROP, which is 1. Bit 0 names no state, and
            // leaving it set would make Apply send state 0 to the device.
            st.reset(0);
            // These two stage states belong to the vertex group, whose branch sets them below. A
            // pixel block has to drop them again after the blanket set().
            if (!all)
                st.reset(D3DTSS_TEXCOORDINDEX), st.reset(D3DTSS_TEXTURETRANSFORMFLAGS);
        }
        for (auto& s : m.sampler) {
            s.set();
            // Sampler states are numbered from 1 as well, starting at D3DSAMP_ADDRESSU, so bit 0
            // is dropped here too.
            s.reset(0);
            if (!all)
                s.reset(D3DSAMP_DMAPOFFSET);
        }
        m.psF.set();
        m.psI.set();
        m.psB.set();
        m.pixelShader = true;
    }
    if (vertex) {
        for (D3DRENDERSTATETYPE s : kVertexRenderStates)
            m.render.set(s);
        for (auto& st : m.stage)
            st.set(D3DTSS_TEXCOORDINDEX), st.set(D3DTSS_TEXTURETRANSFORMFLAGS);
        for (auto& s : m.sampler)
            s.set(D3DSAMP_DMAPOFFSET);
        m.vsF.set();
        m.vsI.set();
        m.vsB.set();
        m.vertexShader = true;
        m.vertexFormat = true;
        // A vertex block takes the stream frequencies but not the buffers, offsets and strides,
        // which only the full block adds below. That is why the two have separate masks.
        m.frequencies.set();
        m.lights.insert(0xffffffffu);  // every light the device knows at capture
    }
    if (all) {
        m.transforms.set();
        m.clipPlanes.set();
        m.textures.set();
        m.streams.set();
        m.material = m.viewport = m.scissor = m.indices = true;
    }
    return m;
}

// Only the end points count: a state that was changed and then set back to its old value between
// the two snapshots leaves no bit. The result says where the states differ, not which side holds
// which value.
StateMask StateMask::Diff(const DeviceState& a, const DeviceState& b)
{
    StateMask m;
    for (UINT i = 0; i < kRenderStateCount; ++i)
        m.render[i] = a.render[i] != b.render[i];
    for (UINT s = 0; s < kMaxTextureStages; ++s)
        for (UINT t = 0; t < kStageStateCount; ++t)
            m.stage[s][t] = a.stage[s][t] != b.stage[s][t];
    for (UINT s = 0; s < kSamplerSlots; ++s)
        for (UINT t = 0; t < kSamplerStateCount; ++t)
            m.sampler[s][t] = a.sampler[s][t] != b.sampler[s][t];
    for (UINT i = 0; i < kTransformCount; ++i)
        m.transforms[i] = !SameMatrix(a.transforms[i], b.transforms[i]);
    // Either snapshot may know more lights than the other, so the walk runs to the longer list and
    // each side's lightSet is checked against its own size.
    const size_t lights = std::max(a.lights.size(), b.lights.size());
    for (DWORD i = 0; i < lights; ++i) {
        const bool inA = i < a.lightSet.size() && a.lightSet[i], inB = i < b.lightSet.size() && b.lightSet[i];
        // A light defined on one side only is marked without reading its contents, so a light 3
        // that exists just in b never touches a.lights[3]. Contents and the enabled flag are
        // compared only when both sides have the light, and a light missing from both is passed
        // over.
        if (inA != inB || (inB && (!Same(a.lights[i].light, b.lights[i].light) ||
                                   a.lights[i].enabled != b.lights[i].enabled)))
            m.lights.insert(i);
    }
    for (UINT i = 0; i < kMaxClipPlanes; ++i)
        m.clipPlanes[i] = a.clipPlanes[i] != b.clipPlanes[i];
    for (UINT i = 0; i < kSamplerSlots; ++i)
        m.textures[i] = a.textures[i] != b.textures[i];
    for (UINT i = 0; i < kMaxStreams; ++i) {
        m.streams[i] = a.streams[i].buffer != b.streams[i].buffer || a.streams[i].offset != b.streams[i].offset ||
                       a.streams[i].stride != b.streams[i].stride;
        m.frequencies[i] = a.streams[i].frequency != b.streams[i].frequency;
    }
    // Float constants are compared by value, unlike the matrices above: 0.0 against -0.0 counts as
    // unchanged, and a register holding a NaN counts as changed even when both sides have the same
    // bits.
    for (UINT i = 0; i < kVertexConstantsF; ++i)
        m.vsF[i] = a.vsConstF[i] != b.vsConstF[i];
    for (UINT i = 0; i < kPixelConstantsF; ++i)
        m.psF[i] = a.psConstF[i] != b.psConstF[i];
    for (UINT i = 0; i < kConstantsIB; ++i) {
        m.vsI[i] = a.vsConstI[i] != b.vsConstI[i];
        m.psI[i] = a.psConstI[i] != b.psConstI[i];
        m.vsB[i] = a.vsConstB[i] != b.vsConstB[i];
        m.psB[i] = a.psConstB[i] != b.psConstB[i];
    }
    m.material = !Same(a.material, b.material);
    m.viewport = !Same(a.viewport, b.viewport);
    m.scissor = !Same(a.scissor, b.scissor);
    // FVF code and vertex declaration share one flag because Apply restores just one of them.
    m.vertexFormat = a.fvf != b.fvf || a.declaration != b.declaration;
    m.indices = a.indices != b.indices;
    m.vertexShader = a.vertexShader != b.vertexShader;
    m.pixelShader = a.pixelShader != b.pixelShader;
    return m;
}

StateBlock::StateBlock(Device* device, StateMask mask, bool implicit)
    : DeviceChild(device, implicit), m_mask(std::move(mask))
{
    // Construction copies these three tables and takes no references. The other values, and the
    // holds on objects, come with CaptureFrom, which has to run before Apply has a complete state
    // to write.
    m_values.transforms = device->State().transforms;
    m_values.vsConstF = device->State().vsConstF;
    m_values.psConstF = device->State().psConstF;
}

// Gives back what the last CaptureFrom took. This works because the mask and the pointers are
// still those it bound with.
StateBlock::~StateBlock() { HoldObjects(false); }

HRESULT StateBlock::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DStateBlock9) {
        AddRef();
        *ppv = static_cast<IDirect3DStateBlock9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT StateBlock::GetDevice(IDirect3DDevice9** ppDevice)
{
    if (!ppDevice)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *ppDevice = m_device;
    return D3D_OK;
}

// Binds or unbinds each object the mask selects. A call with true must be matched by one with
// false while m_mask and m_values are unchanged; otherwise the wrong objects are released or some
// stay bound. Null pointers are skipped, so empty slots need no care from callers.
void StateBlock::HoldObjects(bool hold)
{
    auto touch = [hold](DeviceChild* o) {
        if (!o)
            return;
        if (hold)
            o->Bind();
        else
            o->Unbind();
    };
    for (UINT i = 0; i < kSamplerSlots; ++i)
        if (m_mask.textures[i])
            touch(m_values.textures[i]);
    for (UINT i = 0; i < kMaxStreams; ++i)
        if (m_mask.streams[i])
            touch(m_values.streams[i].buffer);
    if (m_mask.indices)
        touch(m_values.indices);
    if (m_mask.vertexFormat)
        touch(m_values.declaration);
    if (m_mask.vertexShader)
        touch(m_values.vertexShader);
    if (m_mask.pixelShader)
        touch(m_values.pixelShader);
}

void StateBlock::CaptureFrom(const DeviceState& s)
{
    // The old objects must be let go before m_values is overwritten, because the pointers to
    // unbind are read from there.
    HoldObjects(false);
    // The number 0xffffffff is a placeholder from ForType. The first capture replaces it with the
    // indices defined at that moment, so later captures keep this list and do not pick up lights
    // defined afterwards.
    if (m_mask.lights.count(0xffffffffu)) {  // a vertex or full block takes every light there is now
        m_mask.lights.clear();
        for (DWORD i = 0; i < s.lightSet.size(); ++i)
            if (s.lightSet[i])
                m_mask.lights.insert(i);
    }
    // All members are copied whatever the mask says. The final HoldObjects(true) binds only the
    // masked pointers, so an unmasked pointer in m_values does not keep its object alive.
    m_values.render = s.render;
    m_values.stage = s.stage;
    m_values.sampler = s.sampler;
    m_values.transforms = s.transforms;
    m_values.lights = s.lights;
    m_values.lightSet = s.lightSet;
    m_values.clipPlanes = s.clipPlanes;
    m_values.textures = s.textures;
    m_values.streams = s.streams;
    m_values.vsConstF = s.vsConstF;
    m_values.psConstF = s.psConstF;
    m_values.vsConstI = s.vsConstI;
    m_values.psConstI = s.psConstI;
    m_values.vsConstB = s.vsConstB;
    m_values.psConstB = s.psConstB;
    m_values.material = s.material;
    m_values.viewport = s.viewport;
    m_values.scissor = s.scissor;
    m_values.fvf = s.fvf;
    m_values.declaration = s.declaration;
    m_values.indices = s.indices;
    m_values.vertexShader = s.vertexShader;
    m_values.pixelShader = s.pixelShader;
    HoldObjects(true);
}

HRESULT StateBlock::Capture()
{
    if (m_device->Logging())
        m_device->LogCall("StateBlock::Capture", "#%u", Serial());
    CaptureFrom(m_device->State());
    return D3D_OK;
}

HRESULT StateBlock::Apply()
{
    Device* d = m_device;
    // Both switches are read before logging goes off, since the last step hands them back to
    // SetLogging.
    const bool logging = d->Logging(), reads = d->LoggingReads();
    if (logging)
        d->LogCall("StateBlock::Apply", "#%u", Serial());
    d->SetLogging(false);  // the block's own Set calls are one call to the program
    const DeviceState& v = m_values;
    for (UINT i = 0; i < kRenderStateCount; ++i)
        if (m_mask.render[i])
            d->SetRenderState(D3DRENDERSTATETYPE(i), v.render[i]);
    for (UINT s = 0; s < kMaxTextureStages; ++s)
        for (UINT t = 0; t < kStageStateCount; ++t)
            if (m_mask.stage[s][t])
                d->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(t), v.stage[s][t]);
    for (UINT slot = 0; slot < kSamplerSlots; ++slot) {
        // Slots are dense in the arrays, but the API numbers vertex samplers apart. Slot
        // kMaxSamplers becomes kVertexSamplerBase, the next one kVertexSamplerBase + 1, while
        // lower slots keep their number.
        const DWORD sampler = slot < kMaxSamplers ? slot : kVertexSamplerBase + (slot - kMaxSamplers);
        for (UINT t = 0; t < kSamplerStateCount; ++t)
            if (m_mask.sampler[slot][t])
                d->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(t), v.sampler[slot][t]);
        // The block stores the device's own texture objects, while SetTexture wants the interface
        // pointer that BaseFace gives. An empty slot is written as null, which unbinds whatever is
        // there now.
        if (m_mask.textures[slot])
            d->SetTexture(sampler, v.textures[slot] ? v.textures[slot]->BaseFace() : nullptr);
    }
    for (UINT i = 0; i < kTransformCount; ++i)
        if (m_mask.transforms[i])
            d->SetTransform(D3DTRANSFORMSTATETYPE(i), &v.transforms[i]);
    // A mask from Diff can name a light that the captured state does not define. Such an entry has
    // no values to write and is skipped.
    for (DWORD i : m_mask.lights)
        if (i < v.lightSet.size() && v.lightSet[i]) {
            // The light is defined before it is switched, so LightEnable does not meet an
            // undefined index, which Direct3D would fill with a default light.
            d->SetLight(i, &v.lights[i].light);
            d->LightEnable(i, v.lights[i].enabled);
        }
    for (UINT i = 0; i < kMaxClipPlanes; ++i)
        if (m_mask.clipPlanes[i])
            d->SetClipPlane(i, v.clipPlanes[i].data());
    if (m_mask.material)
        d->SetMaterial(&v.material);
    if (m_mask.viewport)
        d->SetViewport(&v.viewport);
    if (m_mask.scissor)
        d->SetScissorRect(&v.scissor);
    // A captured declaration wins over the FVF code, which is used only when no declaration was
    // set.
    if (m_mask.vertexFormat) {
        if (v.declaration)
            d->SetVertexDeclaration(v.declaration);
        else
            d->SetFVF(v.fvf);
    }
    for (UINT i = 0; i < kMaxStreams; ++i) {
        if (m_mask.streams[i])
            d->SetStreamSource(i, v.streams[i].buffer, v.streams[i].offset, v.streams[i].stride);
        if (m_mask.frequencies[i])
            d->SetStreamSourceFreq(i, v.streams[i].frequency);
    }
    if (m_mask.indices)
        d->SetIndices(v.indices);
    if (m_mask.vertexShader)
        d->SetVertexShader(v.vertexShader);
    if (m_mask.pixelShader)
        d->SetPixelShader(v.pixelShader);
    // ForType marks all kVertexConstantsF registers, but the device may report fewer. Registers
    // from MaxVertexShaderConst upwards are skipped, as setting them would be an invalid call.
    for (UINT i = 0; i < kVertexConstantsF; ++i)
        if (m_mask.vsF[i] && i < d->Caps().MaxVertexShaderConst)
            d->SetVertexShaderConstantF(i, v.vsConstF[i].data(), 1);
    for (UINT i = 0; i < kPixelConstantsF; ++i)
        if (m_mask.psF[i])
            d->SetPixelShaderConstantF(i, v.psConstF[i].data(), 1);
    for (UINT i = 0; i < kConstantsIB; ++i) {
        if (m_mask.vsI[i])
            d->SetVertexShaderConstantI(i, v.vsConstI[i].data(), 1);
        if (m_mask.psI[i])
            d->SetPixelShaderConstantI(i, v.psConstI[i].data(), 1);
        if (m_mask.vsB[i])
            d->SetVertexShaderConstantB(i, &v.vsConstB[i], 1);
        if (m_mask.psB[i])
            d->SetPixelShaderConstantB(i, &v.psConstB[i], 1);
    }
    d->SetLogging(logging, reads);
    return D3D_OK;
}

}  // namespace d3d9
