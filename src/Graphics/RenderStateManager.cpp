// Render-state cache over the Direct3D 9 device: state caches with save
// levels, transforms, lights, clip plane, device-loss protocol and the
// video-memory counters.
#include "Graphics/RenderStateManager.h"

#include "Graphics/DeviceObject.h"
#include "Utils/Log.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps a copy of the Direct3D 9 device's render, texture-stage and sampler states, forwards only
// real changes and undoes them in nested levels. Each change first records the old value in the
// current level, which PopStates later plays back. Init fills the cached states and runs again
// after a successful Reset, because a reset discards the device's settings. Transforms and the
// clip plane depend on each other: a new view or projection makes the clip-space plane stale until
// it is next computed. Lights mirror what the device accepted, and resource creation feeds the
// video-memory counters.
constexpr float kEpsilon = 1.1920929e-7f;

// Gives the raw bits of a float for states passed as DWORDs; 0.5f becomes 0x3F000000.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// How the self-test draws a value for a state: [lo, hi] as integers, or a
// float in [0, hi] when isFloat.
struct RenderStateDefault {
    D3DRENDERSTATETYPE state;
    const char* name;
    // The value Init puts in the cache, already in raw DWORD form, so float states carry a bit
    // pattern here.
    DWORD value;
    // Both ends are inclusive. Float rows use only hi, read as an ordinary number: 64 means up to
    // 64.0f.
    DWORD lo, hi;
    bool isFloat;
};

const DWORD kOne = 0x3F800000;  // bits of 1.0f
// As an upper bound together with lo = 0 it also tells RandomValue to draw from the full 32-bit
// range.
const DWORD kAll = 0xFFFFFFFF;

// Direct3D's defaults, with the engine's departures: ZENABLE on whatever the
// depth buffer, FOGSTART 1.0, POINTSCALE_B/C 1.0, POINTSIZE_MAX 0.0 and the
// debug-monitor token 0xBAADCAFE.
const RenderStateDefault kRenderStateDefaults[] = {
    {D3DRS_ZENABLE, "ZEnable", 1, 0, 2, false},
    {D3DRS_FILLMODE, "FillMode", 3, 1, 3, false},
    {D3DRS_SHADEMODE, "ShadeMode", 2, 1, 3, false},
    {D3DRS_ZWRITEENABLE, "ZWriteEnable", 1, 0, 1, false},
    {D3DRS_ALPHATESTENABLE, "AlphaTestEnable", 0, 0, 1, false},
    {D3DRS_LASTPIXEL, "LastPixel", 1, 0, 1, false},
    {D3DRS_SRCBLEND, "SrcBlend", 2, 1, 15, false},
    {D3DRS_DESTBLEND, "DestBlend", 1, 1, 15, false},
    {D3DRS_CULLMODE, "CullMode", 3, 1, 3, false},
    {D3DRS_ZFUNC, "ZFunc", 4, 1, 8, false},
    {D3DRS_ALPHAREF, "AlphaRef", 0, 0, 255, false},
    {D3DRS_ALPHAFUNC, "AlphaFunc", 8, 1, 8, false},
    {D3DRS_DITHERENABLE, "DitherEnable", 0, 0, 1, false},
    {D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable", 0, 0, 1, false},
    {D3DRS_FOGENABLE, "FogEnable", 0, 0, 1, false},
    {D3DRS_SPECULARENABLE, "SpecularEnable", 0, 0, 1, false},
    {D3DRS_FOGCOLOR, "FogColor", 0, 0, kAll, false},
    {D3DRS_FOGTABLEMODE, "FogTableMode", 0, 0, 3, false},
    {D3DRS_FOGSTART, "FogStart", kOne, 0, 64, true},
    {D3DRS_FOGEND, "FogEnd", kOne, 0, 64, true},
    {D3DRS_FOGDENSITY, "FogDensity", kOne, 0, 1, true},
    {D3DRS_RANGEFOGENABLE, "RangeFogEnable", 0, 0, 1, false},
    {D3DRS_STENCILENABLE, "StencilEnable", 0, 0, 1, false},
    {D3DRS_STENCILFAIL, "StencilFail", 1, 1, 8, false},
    {D3DRS_STENCILZFAIL, "StencilZFail", 1, 1, 8, false},
    {D3DRS_STENCILPASS, "StencilPass", 1, 1, 8, false},
    {D3DRS_STENCILFUNC, "StencilFunc", 8, 1, 8, false},
    {D3DRS_STENCILREF, "StencilRef", 0, 0, 255, false},
    {D3DRS_STENCILMASK, "StencilMask", kAll, 0, kAll, false},
    {D3DRS_STENCILWRITEMASK, "StencilWriteMask", kAll, 0, kAll, false},
    {D3DRS_TEXTUREFACTOR, "TextureFactor", kAll, 0, kAll, false},
    {D3DRS_WRAP0, "Wrap0", 0, 0, 15, false},
    {D3DRS_WRAP1, "Wrap1", 0, 0, 15, false},
    {D3DRS_WRAP2, "Wrap2", 0, 0, 15, false},
    {D3DRS_WRAP3, "Wrap3", 0, 0, 15, false},
    {D3DRS_WRAP4, "Wrap4", 0, 0, 15, false},
    {D3DRS_WRAP5, "Wrap5", 0, 0, 15, false},
    {D3DRS_WRAP6, "Wrap6", 0, 0, 15, false},
    {D3DRS_WRAP7, "Wrap7", 0, 0, 15, false},
    {D3DRS_CLIPPING, "Clipping", 1, 0, 1, false},
    {D3DRS_LIGHTING, "Lighting", 1, 0, 1, false},
    {D3DRS_AMBIENT, "Ambient", 0, 0, kAll, false},
    {D3DRS_FOGVERTEXMODE, "FogVertexMode", 0, 0, 3, false},
    {D3DRS_COLORVERTEX, "ColorVertex", 1, 0, 1, false},
    {D3DRS_LOCALVIEWER, "LocalViewer", 1, 0, 1, false},
    {D3DRS_NORMALIZENORMALS, "NormalizeNormals", 0, 0, 1, false},
    {D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource", 1, 0, 2, false},
    {D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource", 2, 0, 2, false},
    {D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource", 0, 0, 2, false},
    {D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource", 0, 0, 2, false},
    {D3DRS_VERTEXBLEND, "VertexBlend", 0, 0, 3, false},
    {D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable", 0, 0, 63, false},
    {D3DRS_POINTSIZE, "PointSize", kOne, 0, 64, true},
    {D3DRS_POINTSIZE_MIN, "PointSizeMin", kOne, 0, 64, true},
    {D3DRS_POINTSPRITEENABLE, "PointSpriteEnable", 0, 0, 1, false},
    {D3DRS_POINTSCALEENABLE, "PointScaleEnable", 0, 0, 1, false},
    {D3DRS_POINTSCALE_A, "PointScaleA", kOne, 0, 64, true},
    {D3DRS_POINTSCALE_B, "PointScaleB", kOne, 0, 64, true},
    {D3DRS_POINTSCALE_C, "PointScaleC", kOne, 0, 64, true},
    {D3DRS_MULTISAMPLEANTIALIAS, "MultiSampleAntialias", 1, 0, 1, false},
    {D3DRS_MULTISAMPLEMASK, "MultiSampleMask", kAll, 0, kAll, false},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle", 0, 0, 1, false},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken", 0xBAADCAFE, 0, 1, false},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax", 0, 0, 64, true},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable", 0, 0, 1, false},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable", 0x0000000F, 0, 15, false},
    {D3DRS_TWEENFACTOR, "TweenFactor", 0, 0, 1, true},
    {D3DRS_BLENDOP, "BlendOp", 1, 1, 5, false},
    {D3DRS_DEPTHBIAS, "DepthBias", 0, 0, 1, true},
};
// Stops the build when a row is added or lost without this count being updated. It checks the
// number of rows only, not whether a state is listed twice.
static_assert(sizeof kRenderStateDefaults / sizeof kRenderStateDefaults[0] == 69, "Init writes 69 render states");

// Carries no default value, unlike the render-state table, because the stage defaults depend on
// the stage number and are written out in Init.
struct StageStateName {
    D3DTEXTURESTAGESTATETYPE type;
    const char* name;
    DWORD lo, hi;
    bool isFloat;
};

// Names and ranges for SelfTest. A range with equal ends pins the value: ResultArg draws 1 + bits
// % 1 = 1, which is D3DTA_CURRENT.
const StageStateName kStageStateNames[] = {
    {D3DTSS_COLOROP, "ColorOp", 1, 26, false},
    {D3DTSS_COLORARG1, "ColorArg1", 0, 6, false},
    {D3DTSS_COLORARG2, "ColorArg2", 0, 6, false},
    {D3DTSS_ALPHAOP, "AlphaOp", 1, 26, false},
    {D3DTSS_ALPHAARG1, "AlphaArg1", 0, 6, false},
    {D3DTSS_ALPHAARG2, "AlphaArg2", 0, 6, false},
    {D3DTSS_BUMPENVMAT00, "BumpEnvMat00", 0, 1, true},
    {D3DTSS_BUMPENVMAT01, "BumpEnvMat01", 0, 1, true},
    {D3DTSS_BUMPENVMAT10, "BumpEnvMat10", 0, 1, true},
    {D3DTSS_BUMPENVMAT11, "BumpEnvMat11", 0, 1, true},
    {D3DTSS_TEXCOORDINDEX, "TexCoordIndex", 0, 7, false},
    {D3DTSS_BUMPENVLSCALE, "BumpEnvLScale", 0, 1, true},
    {D3DTSS_BUMPENVLOFFSET, "BumpEnvLOffset", 0, 1, true},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags", 0, 4, false},
    {D3DTSS_COLORARG0, "ColorArg0", 0, 6, false},
    {D3DTSS_ALPHAARG0, "AlphaArg0", 0, 6, false},
    {D3DTSS_RESULTARG, "ResultArg", 1, 1, false},
};

// One buffer shared by the callers of GetDeviceCaps, so a returned pointer sees the contents
// change with the next query.
D3DCAPS9 g_DeviceCaps;
// Null selects DefaultWait. A replacement decides how the pause after a failed reset is spent.
CRenderStateManager::WaitFunction g_ResetWait = nullptr;

void DefaultWait(DWORD milliseconds) { Sleep(milliseconds); }

// Size of one mip level. DXT2 to DXT5 store 16 bytes per 4x4 block, which is one byte per pixel;
// DXT1 stores 8 per block. A 64x64 level is 4096 bytes in DXT5 and 4096 / 16 * 8 = 2048 in DXT1.
DWORD LevelBytes(D3DFORMAT format, UINT width, UINT height)
{
    switch (format) {
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return width * height;
    case D3DFMT_DXT1:
        return (width * height / 16) * 8;
    default:
        return width * height * CRenderStateManager::GetBytesPerPixel(format);
    }
}

// The Microsoft runtime's rand gives 15 bits, so three calls are combined: the shifts place them
// at bits 17 to 31, 2 to 16 and 0 to 14, which together reach all 32.
DWORD RandomBits()
{
    return (static_cast<DWORD>(rand()) << 17) ^ (static_cast<DWORD>(rand()) << 2) ^ static_cast<DWORD>(rand());
}

DWORD RandomValue(DWORD lo, DWORD hi, bool isFloat)
{
    // 32767 is that runtime's largest rand value, so the quotient runs from 0 to 1 and the result
    // from 0 to hi.
    if (isFloat)
        return FloatBits(static_cast<float>(rand()) / 32767.0f * static_cast<float>(hi));
    // The full range needs its own case: hi - lo + 1 would wrap to 0 and the remainder below would
    // divide by zero.
    if (lo == 0 && hi == kAll)
        return RandomBits();
    // For lo = 1 and hi = 3 the remainder is 0, 1 or 2, giving 1 to 3 inclusive.
    return lo + RandomBits() % (hi - lo + 1);
}

}  // namespace

CRenderStateManager* CRenderStateManager::CreateInstance()
{
    s_pInstance = new CRenderStateManager();
    return s_pInstance;
}

void DeleteRenderStateManager(CRenderStateManager* manager)
{
    delete manager;
}

// Passing null brings back the default sleep.
void CRenderStateManager::SetResetWaitFunction(WaitFunction wait)
{
    g_ResetWait = wait;
}

CRenderStateManager::CRenderStateManager()
    : m_Levels(kLevelCount)
{
    // Zero bytes are a valid empty level: no flags set and no entries recorded. PushStates relies
    // on flags being clear when it opens a level.
    std::memset(m_Levels.data(), 0, sizeof(Level) * m_Levels.size());
    for (LightSlot& slot : m_Lights) {
        std::memset(&slot, 0, sizeof slot);
        // A zeroed light has no valid Direct3D type, so each slot starts as a point light.
        slot.light.Type = D3DLIGHT_POINT;
    }
}

// The instance pointer is cleared only if it still refers to this object, so destroying an earlier
// manager leaves a newer one in place.
CRenderStateManager::~CRenderStateManager()
{
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

// Stores the device and fills the cached states with their starting values. It makes no device
// calls, so the device learns of a state only when a later change differs from the cached value.
void CRenderStateManager::Init(IDirect3DDevice9* device)
{
    m_pDevice = device;
    for (const RenderStateDefault& d : kRenderStateDefaults)
        m_RenderStates[d.state] = d.value;
    for (DWORD s = 0; s < kStageCount; ++s) {
        DWORD* t = &m_TextureStages[s * kStageStateCount];
        // Stage 0 modulates and the others are disabled, so a single texture stage is active to
        // begin with.
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_BUMPENVMAT00] = 0;
        t[D3DTSS_BUMPENVMAT01] = 0;
        t[D3DTSS_BUMPENVMAT10] = 0;
        t[D3DTSS_BUMPENVMAT11] = 0;
        t[D3DTSS_BUMPENVLSCALE] = 0;
        t[D3DTSS_BUMPENVLOFFSET] = 0;
        // Each stage starts with the texture coordinate set of its own number.
        t[D3DTSS_TEXCOORDINDEX] = s;
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;

        // The sampler cache is one flat array with a fixed block per sampler, laid out like the
        // stage cache above.
        DWORD* p = &m_Samplers[s * kSamplerStateCount];
        p[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        p[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        p[D3DSAMP_BORDERCOLOR] = 0;
        p[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        p[D3DSAMP_MIPMAPLODBIAS] = 0;
        p[D3DSAMP_MAXMIPLEVEL] = 0;
        p[D3DSAMP_MAXANISOTROPY] = 1;
        p[D3DSAMP_SRGBTEXTURE] = 0;
        p[D3DSAMP_ELEMENTINDEX] = 0;
        p[D3DSAMP_DMAPOFFSET] = 0;
    }
}

// Queries the device again on each call. Without a device it returns what the last query left, or
// zeros if there has been none.
const D3DCAPS9* CRenderStateManager::GetDeviceCaps()
{
    if (m_pDevice)
        m_pDevice->GetDeviceCaps(&g_DeviceCaps);
    return &g_DeviceCaps;
}

// ---------------------------------------------------------------------------
// States and save levels

void CRenderStateManager::ChangeRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (static_cast<DWORD>(state) >= kRenderStateCount) {
        // Outside the cache: straight to the device.
        if (m_pDevice)
            m_pDevice->SetRenderState(state, value);
        return;
    }
    DWORD& cached = m_RenderStates[state];
    // A repeated value costs no device call and no record. This depends on the cache matching the
    // device, so setting a cached state directly on the device can make a needed change disappear
    // here.
    if (cached == value)
        return;
    Level& level = m_Levels[m_nLevel];
    // Only the first change of a state in a level saves the old value, and the flag marks that.
    // CULLMODE going from 3 to 1 and then 2 leaves one entry holding 3, which is what the pop
    // restores. It also limits the list to one entry per state.
    if (!level.renderFlags.Test(state)) {
        level.renderFlags.Set(state);
        level.render[level.renderCount++] = {static_cast<DWORD>(state), cached};
    }
    // Without a device the cache and the record are still updated, so pushes and pops stay
    // consistent.
    if (m_pDevice)
        m_pDevice->SetRenderState(state, value);
    cached = value;
}

void CRenderStateManager::ChangeTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    // States beyond the cached ranges go straight to the device. They are neither filtered nor
    // recorded, so PopStates does not restore them.
    if (stage >= kStageCount || static_cast<DWORD>(type) >= kStageStateCount) {
        if (m_pDevice)
            m_pDevice->SetTextureStageState(stage, type, value);
        return;
    }
    // Stages are laid end to end, so one number addresses both the cache and the flag set. The
    // type alone would mix up the same state of different stages.
    const DWORD index = stage * kStageStateCount + type;
    DWORD& cached = m_TextureStages[index];
    if (cached == value)
        return;
    Level& level = m_Levels[m_nLevel];
    // As with render states, the value from before the level's first change is the one worth
    // keeping.
    if (!level.stageFlags.Test(index)) {
        level.stageFlags.Set(index);
        level.stage[level.stageCount++] = {stage, static_cast<DWORD>(type), cached};
    }
    if (m_pDevice)
        m_pDevice->SetTextureStageState(stage, type, value);
    cached = value;
}

void CRenderStateManager::ChangeSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    // Samplers share the stage limit kStageCount. Higher ones, such as the vertex texture
    // samplers, bypass the cache.
    if (sampler >= kStageCount || static_cast<DWORD>(type) >= kSamplerStateCount) {
        if (m_pDevice)
            m_pDevice->SetSamplerState(sampler, type, value);
        return;
    }
    const DWORD index = sampler * kSamplerStateCount + type;
    DWORD& cached = m_Samplers[index];
    if (cached == value)
        return;
    // The old value goes to the current level only; outer levels need no record, because the pop
    // brings back the value they last saw.
    Level& level = m_Levels[m_nLevel];
    if (!level.samplerFlags.Test(index)) {
        level.samplerFlags.Set(index);
        level.sampler[level.samplerCount++] = {sampler, static_cast<DWORD>(type), cached};
    }
    if (m_pDevice)
        m_pDevice->SetSamplerState(sampler, type, value);
    cached = value;
}

// Opens a level in which later changes are recorded. Level 0 is the base and is not opened by a
// push, which leaves kLevelCount - 1 nested levels.
void CRenderStateManager::PushStates()
{
    if (m_nLevel + 1 >= kLevelCount) {
        // Beyond the last level the changes stay recorded in it; the
        // matching pop is ignored as well so that the pairs stay in step.
        ++m_nIgnoredPushes;
        LogPrint(&g_MainLog, "Warning: CRenderStateManager::PushStates beyond %u nested levels ignored\n",
                 kLevelCount - 1);
        return;
    }
    ++m_nLevel;
    // A level's flags were all cleared by the pop that closed it last.
    Level& level = m_Levels[m_nLevel];
    // Resetting the counts is enough to empty the lists; old entries beyond the count are not
    // read.
    level.renderCount = level.stageCount = level.samplerCount = 0;
}

// Closes the current level by restoring the values saved in it. Changes made at level 0 have
// nothing to return to and stay.
void CRenderStateManager::PopStates()
{
    // Ignored pushes are the innermost ones, so they are paired off first. Closing a real level
    // here would end an outer caller's level too early.
    if (m_nIgnoredPushes > 0) {
        --m_nIgnoredPushes;
        return;
    }
    if (m_nLevel == 0) {
        LogPrint(&g_MainLog, "Warning: CRenderStateManager::PopStates without a matching push ignored\n");
        return;
    }
    Level& level = m_Levels[m_nLevel];
    // The values are written directly and not through ChangeRenderState, which would record each
    // restoration as a new change in the very list being walked.
    for (unsigned i = 0; i < level.renderCount; ++i) {
        const RenderEntry& e = level.render[i];
        level.renderFlags.Clear(e.state);
        // A state that was changed and then set back by hand already has the right value and needs
        // no device call.
        if (m_RenderStates[e.state] != e.value) {
            if (m_pDevice)
                m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.value);
            m_RenderStates[e.state] = e.value;
        }
    }
    for (unsigned i = 0; i < level.stageCount; ++i) {
        const StageEntry& e = level.stage[i];
        // The flag has to be cleared along with the entry, since the next push to this level
        // resets the counts but not the flags.
        level.stageFlags.Clear(e.stage * kStageStateCount + e.type);
        DWORD& cached = m_TextureStages[e.stage * kStageStateCount + e.type];
        if (cached != e.value) {
            if (m_pDevice)
                m_pDevice->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.type), e.value);
            cached = e.value;
        }
    }
    for (unsigned i = 0; i < level.samplerCount; ++i) {
        const StageEntry& e = level.sampler[i];
        // For samplers the stage field of the entry holds the sampler number.
        level.samplerFlags.Clear(e.stage * kSamplerStateCount + e.type);
        DWORD& cached = m_Samplers[e.stage * kSamplerStateCount + e.type];
        if (cached != e.value) {
            if (m_pDevice)
                m_pDevice->SetSamplerState(e.stage, static_cast<D3DSAMPLERSTATETYPE>(e.type), e.value);
            cached = e.value;
        }
    }
    // Done last, because the loops work on the level that is being closed.
    --m_nLevel;
}

// ---------------------------------------------------------------------------
// Transforms and clip plane

HRESULT CRenderStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    // The cache keeps the caller's matrix even when the device receives a rebuilt projection.
    // SetNearPlaneScale can then start from the original each time without scaling an already
    // scaled near plane.
    m_Transforms[TransformSlot(type)] = *matrix;
    HRESULT hr = D3D_OK;
    // The projection is rebuilt only with a positive near-plane scale and a usable _33, which is a
    // divisor below. Other matrices go to the device unchanged.
    if (type == D3DTS_PROJECTION && m_fNearPlaneScale > kEpsilon && std::fabs(matrix->_33) > kEpsilon) {
        // Recovers the parameters of a left-handed perspective matrix, where _33 = f / (f - n) and
        // _43 = -n * f / (f - n). For n = 1 and f = 101, _33 is 1.01 and _43 is -1.01, so the far
        // plane is -1.01 / -0.01 = 101.
        const float farPlane = matrix->_43 / (1 - matrix->_33);
        // _22 is the cotangent of half the vertical field of view, and _11 is that value divided
        // by the aspect ratio.
        const float fov = 2 * std::atan(1 / matrix->_22);
        const float aspect = matrix->_22 / matrix->_11;
        // The first two factors give back the original near plane, (1 - 1 / 1.01) * 101 = 1 in the
        // same example, and a scale of 0.5 then moves it to 1.5.
        const float nearPlane = (1 - 1 / matrix->_33) * farPlane * (1 + m_fNearPlaneScale);
        D3DXMATRIX rebuilt;
        D3DXMatrixPerspectiveFovLH(&rebuilt, fov, aspect, nearPlane, farPlane);
        if (m_pDevice)
            hr = m_pDevice->SetTransform(type, &rebuilt);
    } else if (m_pDevice) {
        hr = m_pDevice->SetTransform(type, matrix);
    }
    // The clip-space plane is derived from view times projection, so only these two transforms
    // outdate it; a world matrix has no effect on it.
    if (type == D3DTS_VIEW || type == D3DTS_PROJECTION)
        m_bClipPlaneStale = true;
    return hr;
}

// Sends the cached projection again so that a new scale takes effect at once. Going back to 0
// fails the positive-scale test in SetTransform, and the device gets the original matrix.
void CRenderStateManager::SetNearPlaneScale(float scale)
{
    if (std::fabs(scale - m_fNearPlaneScale) > kEpsilon) {
        m_fNearPlaneScale = scale;
        SetTransform(D3DTS_PROJECTION, GetTransformPtr(D3DTS_PROJECTION));
    }
}

HRESULT CRenderStateManager::SetClipPlane(const D3DXPLANE& plane)
{
    // Only the world-space plane is stored; its clip-space form waits for ComputeClipSpacePlane,
    // as the view or projection may still change before it is needed.
    m_WorldSpacePlane = plane;
    m_bClipPlaneStale = true;
    return m_pDevice ? m_pDevice->SetClipPlane(0, &m_WorldSpacePlane.a) : D3DERR_INVALIDCALL;
}

bool CRenderStateManager::IsClipPlaneEnabled() const
{
    // Bit 0 stands for plane 0, the one plane this class manages.
    return (m_RenderStates[D3DRS_CLIPPLANEENABLE] & 1) != 0;
}

bool CRenderStateManager::ComputeClipSpacePlane()
{
    // Returns false when the stored plane is still current, which saves the matrix inversion on
    // repeated calls.
    if (!m_bClipPlaneStale)
        return false;
    // Planes transform by the inverse transpose of the matrix that transforms points; using view
    // times projection itself would tilt the plane.
    D3DXMATRIX viewProjection, inverse, inverseTranspose;
    D3DXMatrixMultiply(&viewProjection, static_cast<const D3DXMATRIX*>(GetTransformPtr(D3DTS_VIEW)),
                       static_cast<const D3DXMATRIX*>(GetTransformPtr(D3DTS_PROJECTION)));
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    D3DXMatrixTranspose(&inverseTranspose, &inverse);
    const D3DXPLANE world = m_WorldSpacePlane;
    D3DXPlaneTransform(&m_ClipSpacePlane, &world, &inverseTranspose);
    // Kept so that GetDeviceClipPlaneInWorld can tell whether the clip-space plane still belongs
    // to the current camera.
    m_ClipPlaneViewProjection = viewProjection;
    m_bClipPlaneStale = false;
    return true;
}

// Gives the plane last chosen for the device in world space, converting it back when the
// clip-space form is in use. False means that clipping is off or that the conversion does not fit
// the current matrices; the output is then not written.
bool CRenderStateManager::GetDeviceClipPlaneInWorld(D3DXPLANE* plane)
{
    if (!IsClipPlaneEnabled())
        return false;
    if (m_bWorldPlane) {
        *plane = m_WorldSpacePlane;
        return true;
    }
    D3DXMATRIX viewProjection, transposed;
    D3DXMatrixMultiply(&viewProjection, static_cast<const D3DXMATRIX*>(GetTransformPtr(D3DTS_VIEW)),
                       static_cast<const D3DXMATRIX*>(GetTransformPtr(D3DTS_PROJECTION)));
    // With a different view or projection the stored plane would map back to some other world
    // plane, so no answer is given. The comparison is bitwise, so even a tiny difference counts.
    if (std::memcmp(&viewProjection, &m_ClipPlaneViewProjection, sizeof viewProjection) != 0)
        return false;
    // A clip-space point is the world point times the matrix, so the plane
    // in world space is the matrix times the clip-space plane.
    D3DXMatrixTranspose(&transposed, &viewProjection);
    // Reverses ComputeClipSpacePlane: the inverse of an inverse transpose is the plain transpose.
    D3DXPlaneTransform(plane, &m_ClipSpacePlane, &transposed);
    return true;
}

void CRenderStateManager::UseClipSpacePlane()
{
    if (!IsClipPlaneEnabled())
        return;
    // The plane goes to the device even when nothing had to be recomputed, because the device may
    // be holding the world-space form.
    ComputeClipSpacePlane();
    if (m_pDevice)
        m_pDevice->SetClipPlane(0, &m_ClipSpacePlane.a);
    m_bWorldPlane = false;
}

// The counterpart of UseClipSpacePlane. The world plane is stored as given, so no computation is
// needed before it is sent.
void CRenderStateManager::UseWorldSpacePlane()
{
    if (!IsClipPlaneEnabled())
        return;
    if (m_pDevice)
        m_pDevice->SetClipPlane(0, &m_WorldSpacePlane.a);
    m_bWorldPlane = true;
}

// Chooses the plane's space from the bound vertex shader: Direct3D 9 reads clip planes in clip
// space with a programmable shader and in world space with the fixed pipeline. It returns true
// only when this call switched from the world plane to the clip-space one.
bool CRenderStateManager::UpdateClipPlane()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return false;
    IDirect3DVertexShader9* shader = nullptr;
    m_pDevice->GetVertexShader(&shader);
    if (shader) {
        // GetVertexShader adds a reference, which would keep the shader alive if it were not
        // released; only the pointer being non-null matters here.
        shader->Release();
        // Read before the flag is overwritten, since the return value reports the earlier state.
        const bool wasWorld = m_bWorldPlane;
        ComputeClipSpacePlane();
        m_pDevice->SetClipPlane(0, &m_ClipSpacePlane.a);
        m_bWorldPlane = false;
        return wasWorld;
    }
    m_pDevice->SetClipPlane(0, &m_WorldSpacePlane.a);
    m_bWorldPlane = true;
    return false;
}

// ---------------------------------------------------------------------------
// Lights

HRESULT CRenderStateManager::LightEnable(DWORD index, BOOL enable)
{
    // Lights beyond the cached slots are passed through and do not appear in the count or the
    // mask.
    if (index >= kLightCount)
        return m_pDevice ? m_pDevice->LightEnable(index, enable) : D3DERR_INVALIDCALL;
    LightSlot& slot = m_Lights[index];
    // Repeated requests stop here, which also keeps the count right: enabling a light twice must
    // add only 1.
    if (slot.enabled == enable)
        return D3D_OK;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->LightEnable(index, enable);
    // The slot, count and mask change only after the device has agreed, so the pass numbering
    // built on them does not include a refused light.
    if (FAILED(hr))
        return hr;
    slot.enabled = enable;
    m_nEnabledLights += enable ? 1 : -1;
    if (enable)
        m_nEnabledMask |= 1u << index;
    else
        m_nEnabledMask &= ~(1u << index);
    return hr;
}

HRESULT CRenderStateManager::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->SetLight(index, light);
    // The copy is taken only when the device accepted the light, so GetLight returns values the
    // device has as well.
    if (SUCCEEDED(hr) && index < kLightCount)
        m_Lights[index].light = *light;
    return hr;
}

HRESULT CRenderStateManager::GetLight(DWORD index, D3DLIGHT9* out) const
{
    // Out of range the output is left untouched, so a caller that ignores the result needs an
    // initialised structure.
    if (index >= kLightCount)
        return E_FAIL;
    *out = m_Lights[index].light;
    // The light is copied out even when it is disabled; the result says whether it is enabled, not
    // whether data was written.
    return m_Lights[index].enabled ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// Device objects and reset

void CRenderStateManager::AddDeviceObject(CDeviceObject* object)
{
    // The list holds plain pointers and takes no ownership, so an object has to be removed before
    // it is destroyed.
    m_DeviceObjects.push_back(object);
}

// Takes out each entry for the object, so one that was added twice disappears completely. An
// unknown object changes nothing.
void CRenderStateManager::RemoveDeviceObject(CDeviceObject* object)
{
    m_DeviceObjects.erase(std::remove(m_DeviceObjects.begin(), m_DeviceObjects.end(), object),
                          m_DeviceObjects.end());
}

void CRenderStateManager::NotifyLostDevice()
{
    // By index: an object may unregister others while it releases.
    for (size_t i = 0; i < m_DeviceObjects.size(); ++i)
        m_DeviceObjects[i]->OnLostDevice();
}

bool CRenderStateManager::Reset(D3DPRESENT_PARAMETERS* presentParameters)
{
    // Has to come before the reset: Direct3D 9 refuses to reset while resources in the default
    // pool, such as render targets, still exist.
    NotifyLostDevice();
    const HRESULT hr = m_pDevice ? m_pDevice->Reset(presentParameters) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        // After a failure the call waits 500 ms before returning false, so a caller that retries
        // in a loop does not spin while the device is unavailable.
        LogPrint(&g_MainLog, "FAILED to reset device: %s\n", DXGetErrorStringA(hr));
        (g_ResetWait ? g_ResetWait : DefaultWait)(500);
        return false;
    }
    // A reset puts the device's states back to defaults, so the cached values from before no
    // longer describe it. Without this, ChangeRenderState could drop changes that the device
    // needs.
    Init(m_pDevice);
    return true;
}

// ---------------------------------------------------------------------------
// Video memory

void CRenderStateManager::AddLoadedTextureBytes(DWORD bytes)
{
    // Each category counter moves together with the total, so the total stays the sum of loaded
    // textures, created textures, vertex buffers and index buffers.
    m_dwLoadedTextureBytes += bytes;
    m_dwTotalBytes += bytes;
}

void CRenderStateManager::AddCreatedTextureBytes(DWORD bytes)
{
    m_dwCreatedTextureBytes += bytes;
    m_dwTotalBytes += bytes;
}

// The caller supplies the size when a buffer goes away; it must equal the length that was added at
// creation, or the unsigned counters drift.
void CRenderStateManager::SubtractVertexBufferBytes(DWORD bytes)
{
    m_dwVertexBufferBytes -= bytes;
    m_dwTotalBytes -= bytes;
}

void CRenderStateManager::SubtractIndexBufferBytes(DWORD bytes)
{
    m_dwIndexBufferBytes -= bytes;
    m_dwTotalBytes -= bytes;
}

HRESULT CRenderStateManager::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                IDirect3DVertexBuffer9** out)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->CreateVertexBuffer(length, usage, fvf, pool, out, nullptr);
    // Only a successful creation is counted, by the requested length.
    if (SUCCEEDED(hr)) {
        m_dwVertexBufferBytes += length;
        m_dwTotalBytes += length;
    }
    return hr;
}

HRESULT CRenderStateManager::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DIndexBuffer9** out)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->CreateIndexBuffer(length, usage, format, pool, out, nullptr);
    if (SUCCEEDED(hr)) {
        m_dwIndexBufferBytes += length;
        m_dwTotalBytes += length;
    }
    return hr;
}

// Covers the uncompressed formats listed. Any other format gives 0, so such a texture adds nothing
// to the counters; the block-compressed formats are handled in LevelBytes.
DWORD CRenderStateManager::GetBytesPerPixel(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
        return 2;
    default:
        return 0;
    }
}

// Adds up the mip levels. A 256x256 A8R8G8B8 texture with two levels is 262144 + 65536 = 327680
// bytes. A null texture counts as 0, and a level whose description fails is left out.
DWORD CRenderStateManager::GetTextureBytes(IDirect3DTexture9* texture)
{
    if (!texture)
        return 0;
    DWORD bytes = 0;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(texture->GetLevelDesc(i, &desc)))
            bytes += LevelBytes(desc.Format, desc.Width, desc.Height);
    }
    return bytes;
}

DWORD CRenderStateManager::GetCubeTextureBytes(IDirect3DCubeTexture9* cubeTexture)
{
    if (!cubeTexture)
        return 0;
    DWORD bytes = 0;
    const DWORD levels = cubeTexture->GetLevelCount();
    for (DWORD i = 0; i < levels; ++i) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(cubeTexture->GetLevelDesc(i, &desc)))
            bytes += LevelBytes(desc.Format, desc.Width, desc.Height);
    }
    // The levels describe one face, and the six faces are equal in size. A 256-pixel X8R8G8B8 cube
    // with one level takes 6 * 262144 = 1572864 bytes.
    return 6 * bytes;
}

DWORD CRenderStateManager::GetSurfaceBytes(IDirect3DSurface9* surface)
{
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)))
        return 0;
    return LevelBytes(desc.Format, desc.Width, desc.Height);
}

HRESULT CRenderStateManager::CreateTextureFromFileEx(const char* fileName, D3DXIMAGE_INFO* imageInfo,
                                                     IDirect3DTexture9** out)
{
    // Creates a single mip level in the managed pool, with size and format taken from the file and
    // no colour key. Direct3D keeps a copy of managed textures, so they survive a device reset.
    const HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, fileName, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                    D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                    imageInfo, nullptr, out);
    // The size is measured on the finished texture, because D3DX may round the dimensions or
    // choose another format.
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetTextureBytes(*out));
    return hr;
}

namespace {

// The bytes of a numbered RT_RCDATA resource of the program.
bool ResourceBytes(UINT resourceId, const void** data, DWORD* size)
{
    // The null module means the running executable, so resources of a DLL are not found here.
    HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
    if (!resource)
        return false;
    // Resource memory belongs to the loaded module: the pointer stays usable while the module is
    // loaded and must not be freed.
    HGLOBAL loaded = LoadResource(nullptr, resource);
    *data = loaded ? LockResource(loaded) : nullptr;
    *size = SizeofResource(nullptr, resource);
    return *data != nullptr;
}

}  // namespace

HRESULT CRenderStateManager::CreateTextureFromResourceEx(UINT resourceId, D3DXIMAGE_INFO* imageInfo,
                                                         IDirect3DTexture9** out)
{
    const void* data = nullptr;
    DWORD size = 0;
    // A missing resource is reported with the D3DX code for bad data, so callers handle it like an
    // unreadable image.
    if (!ResourceBytes(resourceId, &data, &size))
        return D3DXERR_INVALIDDATA;
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(m_pDevice, data, size, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                           D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                           D3DX_DEFAULT, 0, imageInfo, nullptr, out);
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateTextureFromResource(UINT resourceId, IDirect3DTexture9** out)
{
    const void* data = nullptr;
    DWORD size = 0;
    if (!ResourceBytes(resourceId, &data, &size))
        return D3DXERR_INVALIDDATA;
    // Unlike the Ex variant, which asks for one level, this D3DX call creates a full mip chain, so
    // the same image counts for more bytes.
    const HRESULT hr = D3DXCreateTextureFromFileInMemory(m_pDevice, data, size, out);
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateTextureFromFile(const char* fileName, IDirect3DTexture9** out)
{
    const HRESULT hr = D3DXCreateTextureFromFileA(m_pDevice, fileName, out);
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateTextureFromFileInMemory(const void* data, UINT bytes, IDirect3DTexture9** out)
{
    const HRESULT hr = D3DXCreateTextureFromFileInMemory(m_pDevice, data, bytes, out);
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateTextureFromFileInMemoryEx(const void* data, UINT bytes, UINT width, UINT height,
                                                             UINT levels, D3DFORMAT format, DWORD filter,
                                                             DWORD mipFilter, D3DXIMAGE_INFO* imageInfo,
                                                             IDirect3DTexture9** out)
{
    // The caller chooses size, levels, format and filters; usage, pool and colour key are fixed to
    // none, managed and off.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(m_pDevice, data, bytes, width, height, levels, 0, format,
                                                           D3DPOOL_MANAGED, filter, mipFilter, 0, imageInfo, nullptr,
                                                           out);
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateCubeTextureFromFileInMemory(const void* data, UINT bytes,
                                                               IDirect3DCubeTexture9** out)
{
    // The bytes have to describe a cube map. The six faces are included in the amount counted.
    const HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(m_pDevice, data, bytes, out);
    if (SUCCEEDED(hr) && *out)
        AddLoadedTextureBytes(GetCubeTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateRenderTargetTextureD3DX(UINT width, UINT height, D3DFORMAT format,
                                                           IDirect3DTexture9** out)
{
    // Render targets have to live in the default pool, so the texture must be released before
    // Reset; a device object can do that in OnLostDevice. D3DX may adjust the size or format to
    // what the device supports.
    const HRESULT hr =
        D3DXCreateTexture(m_pDevice, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, out);
    if (SUCCEEDED(hr) && *out)
        AddCreatedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateCubeTexture(UINT size, D3DFORMAT format, IDirect3DCubeTexture9** out)
{
    // A managed cube with one level. It counts as created and not loaded, since its contents do
    // not come from an image.
    const HRESULT hr = D3DXCreateCubeTexture(m_pDevice, size, 1, 0, format, D3DPOOL_MANAGED, out);
    if (SUCCEEDED(hr) && *out)
        AddCreatedTextureBytes(GetCubeTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format,
                                                       IDirect3DTexture9** out)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    // Asks the device directly, so an unsupported size or format fails here, where the D3DX
    // variant could adjust it. The same release before Reset applies.
    const HRESULT hr =
        m_pDevice->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, out, nullptr);
    if (SUCCEEDED(hr) && *out)
        AddCreatedTextureBytes(GetTextureBytes(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateDefaultCubeTexture(IDirect3DCubeTexture9** out)
{
    static IDirect3DCubeTexture9* s_pDefaultCube = nullptr;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr =
        m_pDevice->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &s_pDefaultCube, nullptr);
    if (SUCCEEDED(hr) && s_pDefaultCube)
        AddCreatedTextureBytes(GetCubeTextureBytes(s_pDefaultCube));
    if (out)
        *out = s_pDefaultCube;
    return hr;
}

HRESULT CRenderStateManager::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                       IDirect3DSurface9** out)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    // No multisampling, so it fits render targets without it. The TRUE argument allows the depth
    // contents to be discarded when another depth surface is set.
    const HRESULT hr =
        m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, out, nullptr);
    // Depth surfaces are counted under created textures, as there is no counter of their own.
    if (SUCCEEDED(hr) && *out)
        AddCreatedTextureBytes(GetSurfaceBytes(*out));
    return hr;
}

// ---------------------------------------------------------------------------
// Self-test

void CRenderStateManager::SelfTest(unsigned passes, unsigned changesPerPass)
{
    // Makes random state changes and compares the cache with the device after each one. Changes
    // made while no level is open remain afterwards, so the states are not what they were before
    // the call.
    if (!m_pDevice)
        return;
    const unsigned renderCount = sizeof kRenderStateDefaults / sizeof kRenderStateDefaults[0];
    const unsigned stageCount = sizeof kStageStateNames / sizeof kStageStateNames[0];
    // Counts the levels opened here, so that the test closes just its own and leaves a caller's
    // levels alone.
    unsigned opened = 0;
    for (unsigned pass = 0; pass < passes; ++pass) {
        for (unsigned i = 0; i < changesPerPass; ++i) {
            if (rand() % 2 == 0) {
                // Only the first four stages are exercised.
                const DWORD stage = rand() % 4;
                const StageStateName& s = kStageStateNames[rand() % stageCount];
                // Goes through the public setter, so the filtering and recording are tested along
                // with the device call.
                SetTextureStageState(stage, s.type, RandomValue(s.lo, s.hi, s.isFloat));
                DWORD device = 0;
                m_pDevice->GetTextureStageState(stage, s.type, &device);
                const DWORD cached = GetTextureStageState(stage, s.type);
                // Values are compared and printed as raw integers, so a float state shows up as
                // its bit pattern.
                if (device != cached)
                    LogPrint(&g_MainLog,
                             "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                             "DeviceValue: %s)\n",
                             stage, s.name, FormatToRotatingBuffer("%i", static_cast<int>(cached)),
                             FormatToRotatingBuffer("%i", static_cast<int>(device)));
            } else {
                const RenderStateDefault& r = kRenderStateDefaults[rand() % renderCount];
                SetRenderState(r.state, RandomValue(r.lo, r.hi, r.isFloat));
                DWORD device = 0;
                m_pDevice->GetRenderState(r.state, &device);
                const DWORD cached = GetRenderState(r.state);
                if (device != cached)
                    LogPrint(&g_MainLog,
                             "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                             r.name, FormatToRotatingBuffer("%i", static_cast<int>(cached)),
                             FormatToRotatingBuffer("%i", static_cast<int>(device)));
            }
        }
        // About one pass in ten opens or closes a level, with equal chance, so changes pile up
        // across several depths before being undone.
        if (rand() % 10 == 0) {
            if (rand() % 2 == 0) {
                // Keeps the test from nesting without limit; at nine open levels a push request is
                // passed over.
                if (opened < 9) {
                    PushStates();
                    ++opened;
                }
            } else if (opened > 0) {
                PopStates();
                --opened;
            }
        }
    }
    // Closes what is still open. The counter wraps below zero at the last test, which does no harm
    // because it is not used again.
    while (opened-- > 0)
        PopStates();
}
