// The stochastic blur.
#include "Graphics/BlurRender.h"

#include "Graphics/RenderStateManager.h"
#include "Graphics/SavedBindings.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

const char* const kSourceName = "src/Graphics/BlurRender";
constexpr float kTwoPi = 6.2831855f;

DWORD WeightByte(float weight)
{
    return DWORD(std::clamp(std::lround(weight * 255.0f), 0L, 255L));
}

// Kept out of line: inlined, the compiler mistakes the self-deletion through
// the texture's second base for a delete at an offset.
[[gnu::noinline]] void DropReference(RefCounter* object)
{
    object->Release();
}

}  // namespace

std::vector<std::pair<float, float>> CRandomBlur::s_GaussianTable;
int CRandomBlur::s_nMaxSteps = 5;
int CRandomBlur::s_nMaxIterations = 4;
float CRandomBlur::s_fKnee = 5.0f;
float CRandomBlur::s_fSlope = 1e-4f;

float GaussianRandom()
{
    const float u1 = RandomRange(0.0001f, 0.9999f);
    const float u2 = RandomRange(0.0f, 1.0f);
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(kTwoPi * u2);
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int size, bool modulate)
    : CRandomBlur(device, source, size, size, modulate)
{
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, bool modulate)
    : m_pDevice(device), m_pSource(source), m_bModulate(modulate)
{
    if (!device || !source) {
        m_bValid = false;
        return;
    }
    // The device must be able to tell its current bindings; a device
    // without a depth surface has none to tell, which is no failure.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetRenderTarget(0, &surface)))
        Fail(__LINE__);
    else
        surface->Release();
    surface = nullptr;
    const HRESULT depth = device->GetDepthStencilSurface(&surface);
    if (FAILED(depth) && depth != D3DERR_NOTFOUND)
        Fail(__LINE__);
    else if (surface)
        surface->Release();
    device->GetViewport(&m_SavedViewport);

    D3DSURFACE_DESC desc{};
    if (FAILED(source->GetLevelDesc(0, &desc)))
        desc = D3DSURFACE_DESC{};
    UINT w = desc.Width, h = desc.Height;
    if (w == 0 || h == 0)
        LogPrint(&g_MainLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
    if (width != 0 && height != 0) {
        w = UINT(std::abs(width));
        h = UINT(std::abs(height));
    }
    if (w == 0 || h == 0)
        LogPrint(&g_MainLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
    m_QuadRect = {0, 0, LONG(w), LONG(h)};
    m_BlurViewport = {0, 0, w, h, 0.0f, 1.0f};
    for (CManagedTexture*& target : m_pTargets) {
        target = new CManagedTexture(w, h, desc.Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        target->AddRef();
        if (m_bValid && !target->GetTexture())
            Fail(__LINE__);
    }

    s_GaussianTable.clear();
    s_GaussianTable.reserve(kGaussianTableSize);
    for (int i = 0; i < kGaussianTableSize; ++i) {
        const float u1 = RandomRange(0.0001f, 0.9999f);
        const float u2 = RandomRange(0.0f, 1.0f);
        const float u3 = RandomRange(0.0001f, 0.9999f);
        const float u4 = RandomRange(0.0f, 1.0f);
        s_GaussianTable.emplace_back(std::sqrt(-2.0f * std::log(u3)) * std::cos(kTwoPi * u4),
                                     std::sqrt(-2.0f * std::log(u1)) * std::cos(kTwoPi * u2));
    }
    m_fModulateFactor = 1.0f;
    SetTotalBlurMapping(5, 4, 1e-4f, 5.0f);

    D3DCAPS9 caps{};
    m_nMaxSimultaneousTextures =
        SUCCEEDED(device->GetDeviceCaps(&caps)) ? std::clamp(int(caps.MaxSimultaneousTextures), 1, 8) : 1;
    m_Vertices.assign(size_t(6 * (4 + 2 * m_nMaxSimultaneousTextures)), 0.0f);
}

CRandomBlur::~CRandomBlur()
{
    ReleaseSaved();
    for (CManagedTexture*& target : m_pTargets)
        if (target) {
            DropReference(target);
            target = nullptr;
        }
}

void CRandomBlur::Fail(unsigned line)
{
    LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, line);
    m_bValid = false;
}

IDirect3DTexture9* CRandomBlur::GetTarget(int index)
{
    if (index < 0 || index > 1 || !m_pTargets[index])
        return nullptr;
    return m_pTargets[index]->GetTexture();
}

DWORD CRandomBlur::GetTextureFVF(int count)
{
    if (count < 0 || count > 8) {
        LogPrint(&g_MainLog, "CRandomBlur::GetTextureFVF bad texture count %d.\n", count);
        return 0;
    }
    return DWORD(count) * 0x100;
}

void CRandomBlur::SetTotalBlurMapping(int steps, int iterations, float slope, float knee)
{
    s_nMaxSteps = steps;
    s_nMaxIterations = iterations;
    s_fSlope = slope;
    s_fKnee = knee;
}

void CRandomBlur::SetTotalBlur(int strength)
{
    m_nTotalBlur = strength;
    if (strength <= 0) {
        m_nSteps = m_nIterations = 0;
        m_fDisplacement = 0;
    } else if (float(strength) < s_fKnee) {
        const float t = float(strength), perKnee = 1.0f / s_fKnee;
        m_nSteps = int(float(s_nMaxSteps) * t * perKnee);
        m_nIterations = int(float(s_nMaxIterations) * t * perKnee);
        m_fDisplacement = 1e-6f;
    } else {
        m_nSteps = s_nMaxSteps;
        m_nIterations = s_nMaxIterations;
        m_fDisplacement = (float(strength) - s_fKnee) * s_fSlope + 1e-6f;
    }
}

void CRandomBlur::SetAdvancedParams(int steps, int iterations, float displacement)
{
    m_nSteps = std::max(steps, 0);
    m_nIterations = std::max(iterations, 0);
    m_fDisplacement = displacement;
}

void CRandomBlur::ReleaseSaved()
{
    if (m_pSavedTarget)
        m_pSavedTarget->Release();
    if (m_pSavedDepth)
        m_pSavedDepth->Release();
    m_pSavedTarget = m_pSavedDepth = nullptr;
}

bool CRandomBlur::SaveTargets()
{
    ReleaseSaved();
    if (FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedTarget))) {
        m_pSavedTarget = nullptr;
        Fail(__LINE__);
    }
    const HRESULT depth = m_pDevice->GetDepthStencilSurface(&m_pSavedDepth);
    if (FAILED(depth)) {
        m_pSavedDepth = nullptr;
        if (depth != D3DERR_NOTFOUND)
            Fail(__LINE__);
    }
    if (FAILED(m_pDevice->GetViewport(&m_SavedViewport)))
        Fail(__LINE__);
    return m_bValid;
}

bool CRandomBlur::RestoreTargets()
{
    bool ok = true;
    if (m_pSavedTarget && FAILED(m_pDevice->SetRenderTarget(0, m_pSavedTarget)))
        ok = false;
    if (FAILED(m_pDevice->SetDepthStencilSurface(m_pSavedDepth)))
        ok = false;
    if (FAILED(m_pDevice->SetViewport(&m_SavedViewport)))
        ok = false;
    ReleaseSaved();
    return ok;
}

IDirect3DTexture9* CRandomBlur::Render()
{
    if (!m_bValid)
        return nullptr;
    CSavedBindings bindings(m_pDevice, unsigned(m_nMaxSimultaneousTextures));
    if (!SaveTargets()) {
        RestoreTargets();
        return nullptr;
    }
    if (m_nSteps == 0 || m_nIterations == 0 || std::fabs(m_fDisplacement) < 1e-7f) {
        if (!RestoreTargets()) {
            Fail(__LINE__);
            return nullptr;
        }
        return m_pSource;
    }
    for (int pass = 0; pass < m_nSteps; ++pass) {
        IDirect3DTexture9* from = pass == 0 ? m_pSource : GetTarget((pass + 1) % 2);
        IDirect3DTexture9* to = GetTarget(pass % 2);
        const HRESULT hr = to ? RenderPass(from, to, pass) : E_FAIL;
        if (FAILED(hr)) {
            Fail(__LINE__);
            RestoreTargets();
            return nullptr;
        }
    }
    if (!RestoreTargets()) {
        Fail(__LINE__);
        return nullptr;
    }
    return GetTarget((m_nSteps + 1) % 2);
}

HRESULT CRandomBlur::RenderPass(IDirect3DTexture9* source, IDirect3DTexture9* target, int pass)
{
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = target->GetSurfaceLevel(0, &surface);
    if (SUCCEEDED(hr)) {
        hr = m_pDevice->SetRenderTarget(0, surface);
        surface->Release();
    }
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(nullptr);
    if (FAILED(hr)) {
        Fail(__LINE__);
        return hr;
    }
    if (FAILED(m_pDevice->SetViewport(&m_BlurViewport))) {
        D3DSURFACE_DESC desc{};
        if (source)
            source->GetLevelDesc(0, &desc);
        LogPrint(&g_MainLog, "ViewPort.W = %i, ViewPort.H = %i \n", int(m_BlurViewport.Width),
                 int(m_BlurViewport.Height));
        LogPrint(&g_MainLog, " Texture.W = %i,  Texture.H = %i \n", int(desc.Width), int(desc.Height));
        Fail(__LINE__);
        return D3D_OK;  // nothing drawn, but the frame goes on
    }
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);

    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);

    // The pass's offsets: its run of the shared table, centred on their
    // mean so that the picture does not move, plus the half texel that puts
    // texels on pixels.
    const int n = m_nIterations;
    const size_t tableSize = s_GaussianTable.size();
    std::vector<float> offsets(size_t(n) * 2);
    float meanX = 0, meanY = 0;
    for (int k = 0; k < n; ++k) {
        const auto& e = s_GaussianTable[(size_t(pass) * size_t(n) + size_t(k)) % tableSize];
        meanX += e.first;
        meanY += e.second;
    }
    meanX /= float(n);
    meanY /= float(n);
    const float halfU = 0.5f / float(m_QuadRect.right), halfV = 0.5f / float(m_QuadRect.bottom);
    for (int k = 0; k < n; ++k) {
        const auto& e = s_GaussianTable[(size_t(pass) * size_t(n) + size_t(k)) % tableSize];
        offsets[size_t(k) * 2] = m_fDisplacement * (e.first - meanX) + halfU;
        offsets[size_t(k) * 2 + 1] = m_fDisplacement * (e.second - meanY) + halfV;
    }
    float weight = 1.0f / float(n);
    if (m_bModulate)
        weight *= m_fModulateFactor;

    hr = D3D_OK;
    for (int k = 0; k < n && SUCCEEDED(hr);) {
        const int remaining = n - k;
        if (remaining < 2 || m_nMaxSimultaneousTextures < 2) {
            hr = DrawSingle(source, offsets[size_t(k) * 2], offsets[size_t(k) * 2 + 1], weight);
            ++k;
        } else {
            const int count = std::min(remaining, m_nMaxSimultaneousTextures);
            hr = DrawMultiple(source, reinterpret_cast<const float(*)[2]>(&offsets[size_t(k) * 2]), count, weight);
            k += count;
        }
    }
    rsm->PopStates();
    return hr;
}

namespace {

// The quad's six corners: left-top, right-top, right-bottom, then
// left-top, right-bottom, left-bottom; (cornerX, cornerY) in 0..1.
const float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

void SetCommonStates(CRenderStateManager* rsm, IDirect3DDevice9* device)
{
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_DEPTHBIAS, 0);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
}

void SetStageSampling(CRenderStateManager* rsm, IDirect3DDevice9* device, DWORD stage, IDirect3DTexture9* source)
{
    device->SetTexture(stage, source);
    rsm->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    rsm->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    rsm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    rsm->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

}  // namespace

HRESULT CRandomBlur::DrawSingle(IDirect3DTexture9* source, float u, float v, float weight)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const float w = float(m_QuadRect.right), h = float(m_QuadRect.bottom);
    float* out = m_Vertices.data();
    for (const auto& c : kCorners) {
        *out++ = c[0] * w;
        *out++ = c[1] * h;
        *out++ = 0.0f;
        *out++ = 1.0f;
        *out++ = u + c[0];
        *out++ = v + c[1];
    }
    SetStageSampling(rsm, m_pDevice, 0, source);
    const DWORD factor = WeightByte(weight);
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(255, factor, factor, factor));
    if (std::fabs(1.0f - weight) < 1e-5f) {
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    } else {
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    }
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    SetCommonStates(rsm, m_pDevice);
    m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), 6 * sizeof(float));
    m_pDevice->SetTexture(0, nullptr);
    return hr;
}

HRESULT CRandomBlur::DrawMultiple(IDirect3DTexture9* source, const float (*offsets)[2], int count, float weight)
{
    if (count < 2 || count > m_nMaxSimultaneousTextures)
        return E_FAIL;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const int stride = 4 + 2 * m_nMaxSimultaneousTextures;
    const float w = float(m_QuadRect.right), h = float(m_QuadRect.bottom);
    std::fill(m_Vertices.begin(), m_Vertices.end(), 0.0f);
    for (int i = 0; i < 6; ++i) {
        float* out = &m_Vertices[size_t(i * stride)];
        out[0] = kCorners[i][0] * w;
        out[1] = kCorners[i][1] * h;
        out[2] = 0.0f;
        out[3] = 1.0f;
        for (int j = 0; j < count; ++j) {
            out[4 + 2 * j] = offsets[j][0] + kCorners[i][0];
            out[5 + 2 * j] = offsets[j][1] + kCorners[i][1];
        }
    }
    const DWORD factor = WeightByte(weight);
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(factor, factor, factor, factor));
    for (int stage = 0; stage < count; ++stage) {
        SetStageSampling(rsm, m_pDevice, DWORD(stage), source);
        if (stage == 0) {
            rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        } else {
            // current + current alpha (the weight) x this copy
            rsm->SetTextureStageState(DWORD(stage), D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
            rsm->SetTextureStageState(DWORD(stage), D3DTSS_COLORARG1, D3DTA_CURRENT);
            rsm->SetTextureStageState(DWORD(stage), D3DTSS_COLORARG2, D3DTA_TEXTURE);
        }
        rsm->SetTextureStageState(DWORD(stage), D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(DWORD(stage), D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    }
    if (count < 8) {
        rsm->SetTextureStageState(DWORD(count), D3DTSS_COLOROP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(DWORD(count), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    SetCommonStates(rsm, m_pDevice);
    m_pDevice->SetFVF(D3DFVF_XYZRHW | GetTextureFVF(m_nMaxSimultaneousTextures));
    const HRESULT hr =
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), UINT(stride) * sizeof(float));
    for (int stage = 0; stage < count; ++stage)
        m_pDevice->SetTexture(DWORD(stage), nullptr);
    return hr;
}
