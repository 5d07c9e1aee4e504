// Two-texture mixing into a render target with the fixed-function stages.
#include "Graphics/TextureMixer.h"

#include "Graphics/RenderStateManager.h"
#include "Utils/Log.h"

#include <cmath>

namespace {

const char* const kSourceName = "src/Graphics/TextureMixer";

// The number comes from the caller as a literal and isn't the position of the call. Each failing
// step in Render passes its own, so keep them distinct: the number is all that tells those log
// entries apart.
void LogLine(unsigned line)
{
    LogPrint(&g_MainLog, "Error in %s, line %u\n", kSourceName, line);
}

}  // namespace

// The index list cuts the quad into triangles 0-1-2 and 2-3-0, so it depends on the corner order
// BuildQuad uses. Without a target no vertices are built, and Render returns E_FAIL until
// SetTarget supplies one.
TextureMixer::TextureMixer(IDirect3DTexture9* first, IDirect3DTexture9* second, IDirect3DTexture9* target)
    : m_Timer(1.0f, 0.0f, GetGlobalTimer()), m_pFirst(first), m_pSecond(second), m_Indices{0, 1, 2, 2, 3, 0}
{
    if (target)
        SetTarget(target);
}

// The pointer is stored without AddRef, so the target must outlive its use here. Passing null only
// detaches it: the viewport and vertices stay, and a later target of the same size carries on with
// them.
void TextureMixer::SetTarget(IDirect3DTexture9* target)
{
    m_pTarget = target;
    if (!target)
        return;
    D3DSURFACE_DESC desc = {};
    target->GetLevelDesc(0, &desc);
    // A target of unchanged size keeps the present vertices, and with them the scrolling and
    // rotation reached so far. Rebuilding here would make the picture jump back to its start on
    // each swap of equal targets.
    if (!m_Vertices.empty() && desc.Width == m_Viewport.Width && desc.Height == m_Viewport.Height)
        return;
    m_Viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    BuildQuad();
}

// Corners run top left, top right, bottom right, bottom left, in pixels of the target with rhw 1,
// so no matrices apply. Each texture coordinate runs from 0 to its tiling: with m_fTiling1 = 3 the
// first texture repeats three times across and down. The coordinates are written afresh, which
// discards offsets, scrolling and rotation.
void TextureMixer::BuildQuad()
{
    const float w = static_cast<float>(m_Viewport.Width);
    const float h = static_cast<float>(m_Viewport.Height);
    const float t1 = m_fTiling1, t2 = m_fTiling2;
    m_Vertices = {
        {0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
        {w, 0, 0, 1, 0xFFFFFFFF, 0, t1, 0, t2, 0},
        {w, h, 0, 1, 0xFFFFFFFF, 0, t1, t1, t2, t2},
        {0, h, 0, 1, 0xFFFFFFFF, 0, 0, t1, 0, t2},
    };
    m_nVertexCount = 4;
}

// Before the first target there is no quad to rebuild, so the values are only stored and BuildQuad
// picks them up later. With a quad present, both textures restart from their unscrolled position,
// even if only one tiling changed.
void TextureMixer::SetTiling(float tiling1, float tiling2)
{
    m_fTiling1 = tiling1;
    m_fTiling2 = tiling2;
    if (!m_Vertices.empty())
        BuildQuad();
}

// The offset is absolute: it replaces whatever scrolling and rotation had built up in the first
// coordinate set. With tiling 2 and u = 0.25 the corners get tu1 = 0.25, 2.25, 2.25, 0.25. It
// isn't remembered, so a call made before the quad exists has no effect, and a rebuild drops it.
void TextureMixer::SetTexCoordOffset1(float u, float v)
{
    if (m_Vertices.size() != 4)
        return;
    const float t = m_fTiling1;
    // Must list the corners in the same order as BuildQuad, or the texture would be drawn twisted.
    const float base[4][2] = {{0, 0}, {t, 0}, {t, t}, {0, t}};
    for (int i = 0; i < 4; ++i) {
        m_Vertices[i].tu1 = base[i][0] + u;
        m_Vertices[i].tv1 = base[i][1] + v;
    }
}

void TextureMixer::SetTexCoordOffset2(float u, float v)
{
    if (m_Vertices.size() != 4)
        return;
    const float t = m_fTiling2;
    const float base[4][2] = {{0, 0}, {t, 0}, {t, t}, {0, t}};
    for (int i = 0; i < 4; ++i) {
        m_Vertices[i].tu2 = base[i][0] + u;
        m_Vertices[i].tv2 = base[i][1] + v;
    }
}

// Stage n reads coordinate set n, which is how each texture gets its own tiling and movement when
// both are drawn at once. Code that wants another set, such as the second pass in DrawTwoPass, has
// to change D3DTSS_TEXCOORDINDEX after this call, since this call overwrites it.
void TextureMixer::SetStage(DWORD stage, DWORD colorOp, DWORD colorArg1, DWORD colorArg2, DWORD alphaOp,
                            DWORD alphaArg1, DWORD alphaArg2)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetTextureStageState(stage, D3DTSS_COLOROP, colorOp);
    rsm->SetTextureStageState(stage, D3DTSS_COLORARG1, colorArg1);
    rsm->SetTextureStageState(stage, D3DTSS_COLORARG2, colorArg2);
    rsm->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
    rsm->SetTextureStageState(stage, D3DTSS_ALPHAARG1, alphaArg1);
    rsm->SetTextureStageState(stage, D3DTSS_ALPHAARG2, alphaArg2);
    rsm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    rsm->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

void TextureMixer::DisableStage(DWORD stage)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rsm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Sets up the stages and textures of one technique, asks ValidateDevice about them and draws
// nothing. Only the HRESULT decides; the pass count is ignored. Without a second texture the
// answer is true at once, with no device call.
bool TextureMixer::Validate(IDirect3DDevice9* device, int technique)
{
    if (!m_pSecond)
        return true;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    const DWORD current = rsm->GetTextureStageState(1, D3DTSS_COLORARG2);
    DWORD passes = 0;
    HRESULT hr = D3D_OK;
    // Paired with the PopStates after the switch, so the trial states don't reach later drawing.
    // An early return, like the one in case 2, has to pop the states and unbind its texture
    // itself.
    rsm->PushStates();
    switch (technique) {
    case 1:
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT);
        SetStage(1, D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE,
                 D3DTA_CURRENT);
        DisableStage(2);
        device->SetTexture(0, m_pFirst);
        device->SetTexture(1, m_pSecond);
        hr = device->ValidateDevice(&passes);
        break;
    case 2:
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR);
        DisableStage(1);
        device->SetTexture(0, m_pFirst);
        hr = device->ValidateDevice(&passes);
        if (FAILED(hr)) {
            LogPrint(&g_MainLog, "TextureMixer: this device doesn't support mix two textures in two stages\n");
            rsm->PopStates();
            device->SetTexture(0, nullptr);
            return false;
        }
        device->SetTexture(1, m_pSecond);
        hr = device->ValidateDevice(&passes);
        break;
    case 3:
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
        SetStage(1, D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, current, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                 D3DTA_CURRENT);
        DisableStage(2);
        device->SetTexture(0, m_pFirst);
        device->SetTexture(1, m_pSecond);
        hr = device->ValidateDevice(&passes);
        break;
    case 4:
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
        SetStage(1, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
        DisableStage(2);
        device->SetTexture(0, m_pFirst);
        device->SetTexture(1, m_pSecond);
        hr = device->ValidateDevice(&passes);
        break;
    default:  // 5: the two passes of technique 4 with the inverse blend
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
        DisableStage(1);
        device->SetTexture(0, m_pFirst);
        hr = device->ValidateDevice(&passes);
        if (SUCCEEDED(hr)) {
            rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
            rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
            // The second pass is tried with the same blend, coordinate and alpha states that
            // DrawTwoPass sets for the inverse blend. Change both places together, or the check no
            // longer covers what is drawn.
            rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
            rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
            device->SetTexture(0, m_pSecond);
            hr = device->ValidateDevice(&passes);
        }
        break;
    }
    rsm->PopStates();
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "TextureMixer: ValidateDevice on tech %d failed(Error: %s)\n", technique,
                 DXGetErrorStringA(hr));
        return false;
    }
    return true;
}

// Mix mode 2 asks for technique 5 and mode 1 for technique 4. Any other mode takes 3 if current
// alpha is preferred, and otherwise tries 1 and then 2. Only that last route has a fallback. On
// failure m_nTechnique and m_bReselect stay as they were, so the next Render tries again.
bool TextureMixer::SelectTechnique(IDirect3DDevice9* device)
{
    int chosen = 0;
    if (m_nMixMode == 2) {
        chosen = Validate(device, 5) ? 5 : 0;
    } else if (m_nMixMode == 1) {
        chosen = Validate(device, 4) ? 4 : 0;
    } else if (m_bPreferCurrentAlpha) {
        chosen = Validate(device, 3) ? 3 : 0;
    } else if (Validate(device, 1)) {
        chosen = 1;
    } else if (Validate(device, 2)) {
        chosen = 2;
    }
    if (!chosen)
        return false;
    m_nTechnique = chosen;
    m_bReselect = false;
    return true;
}

// Six indices make two triangles. DrawIndexedPrimitiveUP reads the arrays straight from memory and
// leaves stream 0 and the index buffer unset on the device, so later buffered drawing must bind
// its own again.
void TextureMixer::DrawQuad(IDirect3DDevice9* device)
{
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m_nVertexCount, static_cast<UINT>(m_nIndexCount / 3),
                                   m_Indices.data(), D3DFMT_INDEX16, m_Vertices.data(), sizeof(MixerVertex));
}

// Lays down the first texture opaque, then blends the second over it using the factor as alpha. A
// factor of 64 is about 0.25: the plain form gives 0.25 of the second plus 0.75 of the first, and
// the inverse form swaps the weights. The caller must have blending off and SRCALPHA/INVSRCALPHA
// set, as Render does, because the plain form sets no blend factors.
void TextureMixer::DrawTwoPass(IDirect3DDevice9* device, bool inverseBlend)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
    rsm->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
    DisableStage(1);
    device->SetTexture(0, m_pFirst);
    DrawQuad(device);
    // With no second texture the opaque first pass is the whole result.
    if (!m_pSecond)
        return;
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    if (inverseBlend) {
        rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
        rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
    }
    // The second texture is drawn through stage 0 here, so that stage must be switched to
    // coordinate set 1 for the texture to keep its own tiling and scrolling. Its alpha comes from
    // the texture factor instead of the texture.
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    device->SetTexture(0, m_pSecond);
    DrawQuad(device);
}

void TextureMixer::Draw(IDirect3DDevice9* device)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Tiling and scrolling take the coordinates outside 0..1, so both samplers have to repeat the
    // image. The jumps by 5 in Render also stay unseen only because of wrapping.
    for (DWORD s = 0; s < 2; ++s) {
        rsm->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        rsm->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    switch (m_nTechnique) {
    case 1:
        // The alpha written to the target is the texture factor's: stage 0 selects it, and stage
        // 1, when used, passes it on unchanged.
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT);
        device->SetTexture(0, m_pFirst);
        if (m_pSecond) {
            SetStage(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
            device->SetTexture(1, m_pSecond);
        } else {
            DisableStage(1);
        }
        DisableStage(2);
        rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        DrawQuad(device);
        break;
    case 3: {
        const DWORD current = rsm->GetTextureStageState(1, D3DTSS_COLORARG2);
        // The first texture's alpha goes through stage 0 untouched and becomes the weight stage 1
        // gives the second texture: 0 shows none of it, 1 shows it fully. The same alpha ends up
        // in the target.
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
        device->SetTexture(0, m_pFirst);
        if (m_pSecond) {
            SetStage(1, D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, current, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                     D3DTA_CURRENT);
            device->SetTexture(1, m_pSecond);
        } else {
            DisableStage(1);
        }
        DisableStage(2);
        DrawQuad(device);
        break;
    }
    case 5:
        DrawTwoPass(device, true);
        break;
    default:  // 2 and 4 share the two-draw form
        DrawTwoPass(device, false);
        break;
    }
    // The device holds a reference to each bound texture, so both are unbound once drawing is
    // done.
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
}

// Moves the texture coordinates, redirects the device to level 0 of the target, draws, and puts
// target, depth buffer and viewport back. The movement comes first, so it has advanced even if a
// later device call makes the result E_FAIL.
HRESULT TextureMixer::Render(IDirect3DDevice9* device)
{
    if (!device || !m_pTarget || m_Vertices.size() != 4)
        return E_FAIL;
    if (m_bReselect && !SelectTechnique(device))
        return E_FAIL;
    if (m_nTechnique == 0)
        return E_FAIL;

    // Scroll, keeping the coordinates within about +-5.
    const float dt = static_cast<float>(m_Timer.GetElapsedTime());
    MixerVertex* v = m_Vertices.data();
    float du1 = dt * m_MoveSpeed1.x, dv1 = dt * m_MoveSpeed1.y;
    float du2 = dt * m_MoveSpeed2.x, dv2 = dt * m_MoveSpeed2.y;
    // With wrapping, a shift by a whole number such as 5 doesn't change the picture, while small
    // coordinates keep their float precision. At tiling 1, once the right corner reaches 5.02 the
    // step loses 5, taking the corner to about 0.02 and the left one to about -0.98.
    if (v[1].tu1 > 5)
        du1 -= 5;
    if (v[0].tu1 < -5)
        du1 += 5;
    if (v[3].tv1 > 5)
        dv1 -= 5;
    if (v[0].tv1 < -5)
        dv1 += 5;
    if (v[1].tu2 > 5)
        du2 -= 5;
    if (v[0].tu2 < -5)
        du2 += 5;
    if (v[3].tv2 > 5)
        dv2 -= 5;
    if (v[0].tv2 < -5)
        dv2 += 5;
    // All four corners get the same step, so the picture slides without stretching.
    for (MixerVertex& x : m_Vertices) {
        x.tu1 += du1;
        x.tv1 += dv1;
        x.tu2 += du2;
        x.tv2 += dv2;
    }
    if (m_fRotationSpeed1 > 0) {
        D3DXMATRIX r1, r2;
        // The angle is in radians and covers this frame only. The rotated coordinates are stored
        // back in the vertices, so the turn builds up from frame to frame.
        D3DXMatrixRotationZ(&r1, m_fRotationSpeed1 * dt);
        D3DXMatrixRotationZ(&r2, m_fRotationSpeed2 * dt);
        for (MixerVertex& x : m_Vertices) {
            D3DXVECTOR4 out;
            // Moving the centre to the origin and back makes the texture turn about that point
            // instead of about coordinate (0, 0).
            D3DXVECTOR2 p(x.tu1 - m_RotationCentre1.x, x.tv1 - m_RotationCentre1.y);
            D3DXVec2Transform(&out, &p, &r1);
            x.tu1 = out.x + m_RotationCentre1.x;
            x.tv1 = out.y + m_RotationCentre1.y;
            if (m_pSecond) {
                D3DXVECTOR2 q(x.tu2 - m_RotationCentre2.x, x.tv2 - m_RotationCentre2.y);
                D3DXVec2Transform(&out, &q, &r2);
                x.tu2 = out.x + m_RotationCentre2.x;
                x.tv2 = out.y + m_RotationCentre2.y;
            }
        }
    }

    D3DVIEWPORT9 savedViewport;
    device->GetViewport(&savedViewport);
    IDirect3DSurface9* savedTarget = nullptr;
    // GetRenderTarget, GetDepthStencilSurface and GetSurfaceLevel each hand over a counted
    // reference. Every exit from here on must release those obtained so far, or the surfaces leak
    // and can block a device reset.
    if (FAILED(device->GetRenderTarget(0, &savedTarget))) {
        LogLine(769);
        return E_FAIL;
    }
    IDirect3DSurface9* savedDepth = nullptr;
    const HRESULT depthResult = device->GetDepthStencilSurface(&savedDepth);
    if (depthResult == D3DERR_NOTFOUND) {
        savedDepth = nullptr;  // a device without a depth buffer has none to put back
    } else if (FAILED(depthResult)) {
        savedTarget->Release();
        LogLine(776);
        return E_FAIL;
    }
    IDirect3DSurface9* level = nullptr;
    if (FAILED(m_pTarget->GetSurfaceLevel(0, &level))) {
        savedTarget->Release();
        if (savedDepth)
            savedDepth->Release();
        LogLine(783);
        return E_FAIL;
    }
    // Usable only once all three surfaces have been fetched, which is why the exits above release
    // by hand. Call it once per path, after the device has its old surfaces back.
    auto releaseAll = [&]() {
        level->Release();
        savedTarget->Release();
        if (savedDepth)
            savedDepth->Release();
    };
    // The depth buffer is detached because Direct3D 9 requires it to be at least as large as the
    // render target, which may not hold for this one. The quad needs no depth test.
    if (FAILED(device->SetRenderTarget(0, level)) || FAILED(device->SetDepthStencilSurface(nullptr))) {
        device->SetRenderTarget(0, savedTarget);
        device->SetDepthStencilSurface(savedDepth);
        releaseAll();
        LogLine(789);
        return E_FAIL;
    }
    // Must follow SetRenderTarget, which resets the viewport to the full size of the new target.
    if (FAILED(device->SetViewport(&m_Viewport))) {
        device->SetRenderTarget(0, savedTarget);
        device->SetDepthStencilSurface(savedDepth);
        releaseAll();
        LogLine(795);
        return E_FAIL;
    }

    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // These factors are the plain blend that DrawTwoPass relies on. Blending itself stays off
    // until its second pass.
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The factor goes into the alpha byte: 128 becomes 0x80000000, an alpha of about 0.5, with
    // black as colour.
    rsm->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_nFactor) << 24);
    device->SetFVF(kFVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    Draw(device);

    HRESULT result = 0;
    // The target goes back before the viewport, since setting a target would overwrite a viewport
    // restored earlier. A failure here is logged and returned, but the states are still popped and
    // the surfaces released.
    if (FAILED(device->SetRenderTarget(0, savedTarget)) || FAILED(device->SetDepthStencilSurface(savedDepth))) {
        LogLine(839);
        result = E_FAIL;
    }
    if (FAILED(device->SetViewport(&savedViewport))) {
        LogLine(846);
        result = E_FAIL;
    }
    rsm->PopStates();
    releaseAll();
    return result;
}

// Shows the target at twice its size, with its top left corner at x = 600, y = 0 of the current
// render target. A 256 x 128 target covers x 600 to 1112 and y 0 to 256. It uses the contents left
// by the last Render and neither draws the mix nor moves the coordinates.
void TextureMixer::DrawPreview(IDirect3DDevice9* device)
{
    if (!device || !m_pTarget)
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    rsm->PushStates();
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
    DisableStage(1);
    const float x0 = 600, x1 = 600 + 2.0f * m_Viewport.Width, y1 = 2.0f * m_Viewport.Height;
    // A separate quad with coordinates 0 to 1 shows the target exactly once, whatever the tiling.
    // It shares m_Indices, so its corner order must match BuildQuad's.
    const MixerVertex quad[4] = {
        {x0, 0, 0, 1, 0xFFFFFFFF, 0xff000000, 0, 0, 0, 0},
        {x1, 0, 0, 1, 0xFFFFFFFF, 0xff000000, 1, 0, 1, 0},
        {x1, y1, 0, 1, 0xFFFFFFFF, 0xff000000, 1, 1, 1, 1},
        {x0, y1, 0, 1, 0xFFFFFFFF, 0xff000000, 0, 1, 0, 1},
    };
    device->SetTexture(0, m_pTarget);
    device->SetFVF(kFVF);
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_Indices.data(), D3DFMT_INDEX16, quad,
                                   sizeof(MixerVertex));
    // The target must not stay bound as a texture, because the next Render makes it the render
    // target.
    device->SetTexture(0, nullptr);
    rsm->PopStates();
}
