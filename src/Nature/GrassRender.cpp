// Grass drawing: camera distances, culling, the four ways to draw an area
// (fog shader, shadow shader, two passes, fixed pipeline), the constant
// registers of the grass shaders and the controller's shader cache.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>


#include "Graphics/DebugInfo.h"
#include "Graphics/Map.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Nature/GrassArea.h"
#include "Nature/GrassController.h"
#include "Nature/NatureShaders.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Units/WalkSurface.h"
#include "Utils/Log.h"
#include <dxerr.h>

namespace {

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

// A missing map gives a null texture, so the stage set-up in Render can run unchanged when a
// material has no light map or diffuse map.
IDirect3DBaseTexture9* FrameOf(Map* map) { return map ? map->GetCurrentTexture() : nullptr; }

// Unpacks the red, green and blue bytes to 0..1 for a shader register. The alpha byte is dropped
// and w is always 1: 0xFF804000 becomes about (0.502, 0.251, 0, 1).
D3DXVECTOR4 ColourOf(D3DCOLOR c)
{
    return D3DXVECTOR4(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1.0f);
}

// Both elements lie in stream 0, the position at byte 0 and the texture coordinate set at byte 12.
// The offsets must match the vertices in the area's buffer; the stride is given separately, in
// DrawSubAreas.
constexpr D3DVERTEXELEMENT9 kGrassDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

}  // namespace

// ---- Camera distance and culling -------------------------------------------

void GrassArea::UpdateCameraDistance(const D3DXVECTOR3& camera)
{
    // Both positions are kept because SetShaderConstants uploads the camera and expresses the
    // ground's extents relative to the surface. This must therefore run before Render whenever the
    // camera or the surface has moved.
    m_CameraPosition = camera;
    m_SurfacePosition = m_Params.surface ? *m_Params.surface->GetWorldPosition() : D3DXVECTOR3(0, 0, 0);
    m_fCameraDistance = Distance(m_SurfacePosition, camera);
    for (auto& sub : m_SubAreas) {
        // The nearest corner decides, so a sub-area drops out of range only when all its corners
        // are too far away. A sub-area without corners keeps FLT_MAX and counts as out of range.
        float nearest = FLT_MAX;
        for (const D3DXVECTOR3& corner : sub->GetCorners())
            nearest = std::min(nearest, Distance(corner, camera));
        sub->SetCameraDistance(nearest);
    }
}

// Rejects a box only if all its corners lie on or behind one and the same frustum plane. The test
// errs towards drawing: a box outside the frustum passes if no single plane has all its corners
// behind it. An empty corner list counts as invisible.
bool GrassArea::BoxVisible(const std::vector<D3DXVECTOR3>& corners) const
{
    if (corners.empty())
        return false;
    const D3DXPLANE* planes = Camera::GetCurrentFrustumPlanes();
    for (int i = 0; i < 6; ++i) {
        bool inside = false;
        for (const D3DXVECTOR3& c : corners)
            if (D3DXPlaneDotCoord(&planes[i], &c) > 0) {
                // One corner in front is enough for this plane, so the remaining corners need no
                // test.
                inside = true;
                break;
            }
        if (!inside)
            return false;
    }
    return true;
}

// ---- Constants --------------------------------------------------------------

void GrassArea::SetShaderConstants()
{
    // Fills the register layout that the grass shaders expect, so a register number can change
    // only together with the shader files. Needs a surface and a walk surface, and the view and
    // projection matrices must already be set in the state manager, which is where they are read
    // from.
    IDirect3DDevice9* d = m_pDevice;
    const D3DXMATRIX& world = m_Params.surface->GetWorldMatrix();
    const D3DXMATRIX view(*reinterpret_cast<const D3DXMATRIX*>(m_pStates->GetTransformPtr(D3DTS_VIEW)));
    const D3DXMATRIX projection(*reinterpret_cast<const D3DXMATRIX*>(m_pStates->GetTransformPtr(D3DTS_PROJECTION)));
    const D3DXMATRIX worldView = world * view;
    const D3DXMATRIX worldViewProjection = worldView * projection;
    SetShaderConstant(d, 0, 0, 0.5f, 1, 2);
    SetShaderConstant(d, 1, m_fTime, 0, 0, 0);
    // A matrix takes four registers, here 4 to 7, which is why the next constant starts at 8. It
    // is transposed because Direct3D matrices are laid out for row vectors, while shaders usually
    // form each output component as a dot product with one register.
    SetTransposedMatrix(d, 4, worldViewProjection);
    SetShaderConstant(d, 8, -0.16161616f, 0.0083333002f, -0.00019840999f, 0.0000027557310f);
    SetShaderConstant(d, 10, 1.07f, 0, 0, 0);
    // Uploads six vectors in one call, registers 11 to 16, starting at DistortX. The wave array
    // must keep those six next to each other and in this order; the same holds for the two
    // lighting vectors sent to 18 and 19 below.
    d->SetVertexShaderConstantF(11, &m_Wave.v[WaveConstants::DistortX].x, 6);
    SetShaderConstant(d, 17, 4.0f, 1.5707964f, 3.1415927f, 6.2831855f);
    d->SetVertexShaderConstantF(18, &m_Wave.v[WaveConstants::LightingWaveScale].x, 2);
    const RegularNet& grid = m_pWalkSurface->GetNet();
    // The grid's heights count only once the walk surface is initialised; until then zero stands
    // in for the highest point.
    const float highest = m_pWalkSurface->IsInitialised() ? grid.GetHighestHeight() : 0.0f;
    // The third value is the top of the ground relative to the surface's position, plus one unit:
    // a highest point of 130 on a surface at z 100 gives 31.
    SetShaderConstant(d, 20, 1.0f / grid.GetWidth(), 1.0f / grid.GetHeight(), highest - m_SurfacePosition.z + 1, 0);
    SetShaderConstant(d, 21, m_pWalkSurface->GetMaxX() - m_SurfacePosition.x, m_pWalkSurface->GetMaxY() - m_SurfacePosition.y,
                0, 0);
    // The reciprocal of the fog range is worked out here once instead of for each vertex: start
    // 100 and end 500 give 0.0025. Start and end must differ.
    SetShaderConstant(d, 22, m_Fog.start, m_Fog.end, 1.0f / (m_Fog.end - m_Fog.start), m_Fog.density);
    SetTransposedMatrix(d, 23, worldView);
    // Registers 27 to 30 hold these values only for the plain fog shader; SetShadowShaderConstants
    // puts its matrix over them.
    SetShaderConstant(d, 27, 0, 0, 1, 0);
    SetShaderConstant(d, 28, 0.999f, m_Fog.end, 1.0f / (m_Fog.end - m_Fog.start), 1);
    SetShaderConstant(d, 29, 0.999f, m_SecondFog.end, 1.0f / (m_SecondFog.end - m_SecondFog.start), 0);
    const D3DXVECTOR4 fog = ColourOf(m_Fog.color), second = ColourOf(m_SecondFog.color);
    d->SetVertexShaderConstantF(30, &fog.x, 1);
    d->SetVertexShaderConstantF(31, &second.x, 1);
    SetShaderConstant(d, 32, m_CameraPosition.x, m_CameraPosition.y, m_CameraPosition.z, 0);
    SetTransposedMatrix(d, 33, world);
    // 0.001 is the reciprocal of the 1000 units between the first and third values. A draw
    // distance of 5000 gives (4000, 0.001, 5000, 5000).
    SetShaderConstant(d, 37, m_fMaxDrawDistance - 1000, 0.001f, m_fMaxDrawDistance, m_fMaxDrawDistance);
    d->SetVertexShaderConstantF(38, &m_Ambient.x, 1);
    // The texture stage states set up in Render take effect only while no pixel shader is bound.
    d->SetPixelShader(nullptr);
}

void GrassArea::SetShadowShaderConstants(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration)
{
    // The common constants must go first. They also write registers 27 to 30, so in the opposite
    // order they would destroy the shadow matrix.
    SetShaderConstants();
    SetTransposedMatrix(m_pDevice, 27, m_ShadowMatrix);
    m_pDevice->SetVertexShader(shader);
    m_pDevice->SetVertexDeclaration(declaration);
}

// ---- Drawing ----------------------------------------------------------------

void GrassArea::DrawSubAreas()
{
    // Each of the first four stages reads the texture coordinate set of its own number, whatever
    // an earlier draw left behind.
    for (DWORD stage = 0; stage < 4; ++stage)
        m_pStates->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    // Counts the tufts of all sub-areas passed so far, drawn or not, to find where the next one
    // starts in the shared index buffer.
    int a = 0;
    bool bound = false;
    for (auto& sub : m_SubAreas) {
        if (m_fMaxDrawDistance > sub->GetCameraDistance()) {
            // The stored flag is refreshed only while culling is on. With culling off it may be
            // stale, so the test below ignores it.
            if (m_bFrustumCulling)
                sub->SetVisible(BoxVisible(sub->GetCorners()));
            if (sub->IsVisible() || !m_bFrustumCulling) {
                if (!bound) {
                    // The buffers are updated and bound at the first sub-area that is really
                    // drawn, so an area wholly out of range or view leaves the device's streams
                    // alone.
                    m_pIndexBuffer->Update();
                    m_pVertexBuffer->Update();
                    m_pDevice->SetIndices(m_pIndexBuffer->GetBuffer());
                    m_pDevice->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetByteOffset(),
                                               kGrassVertexSize);
                    bound = true;
                }
                // Converts the buffer's byte offset to an index count, then skips the tufts before
                // this sub-area. With 2-byte indices, a byte offset of 4096, 30 earlier tufts and
                // 36 indices per tuft, the start is 2048 + 1080 = 3128.
                const UINT start = m_pIndexBuffer->GetByteOffset() / m_nBufferIndexSize +
                                   static_cast<UINT>(a * m_nIndicesPerInstance);
                // Indices count from the start of the area's vertices, since the stream offset
                // already includes the buffer's position. Each call therefore names the whole
                // vertex range.
                m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_nTotalVertices), start,
                                                static_cast<UINT>(sub->GetInstanceCount() * m_nPrimitivesPerInstance));
                // Only Render resets this count, so the two-pass path counts a sub-area once per
                // pass.
                ++m_nSubAreasDrawn;
            }
        }
        // Must also run for skipped sub-areas; otherwise every later one would draw its
        // neighbour's indices.
        a += sub->GetInstanceCount();
    }
}

// Saves the current states before changing any. Each caller must end with PopStates on every way
// out, or the state stack grows with each draw.
void GrassArea::ApplyCommonStates()
{
    m_pStates->PushStates();
    m_pStates->SetRenderState(D3DRS_LIGHTING, TRUE);
    m_pStates->SetRenderState(D3DRS_AMBIENT, m_pScene ? m_pScene->GetAmbientColor() : 0);
}

// Without a sample material, the device keeps the material that was set last.
void GrassArea::SetMaterialColours()
{
    if (m_pSampleMaterial)
        m_pDevice->SetMaterial(&m_pSampleMaterial->GetColours());
}

// The fallback when a needed vertex shader is not available. It pushes and pops its own states, so
// callers must not have pushed any yet.
void GrassArea::RenderFixedFunction()
{
    ApplyCommonStates();
    if (m_pSampleMaterial)
        m_pSampleMaterial->Apply(m_pDevice, 0);
    // Comes after the material has been applied, so that hard-edged grass is not blended whatever
    // the material asked for.
    if (!m_bSoftGrass)
        m_pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The FVF replaces any vertex declaration left by a shader path. The world matrix is set below
    // because no shader transforms the vertices here.
    m_pDevice->SetFVF(kGrassInstanceFvf);
    m_pDevice->SetVertexShader(nullptr);
    m_pStates->SetTransform(D3DTS_WORLD, &m_Params.surface->GetWorldMatrix());
    DrawSubAreas();
    m_pStates->PopStates();
}

void GrassArea::Render()
{
    if (!m_bGenerated)
        return;
    // Reset before the culling test, so a hidden area reports zero sub-areas drawn.
    m_nSubAreasDrawn = 0;
    if (m_bFrustumCulling) {
        m_bVisible = BoxVisible(m_Corners);
        if (!m_bVisible)
            return;
    }
    // The controller's fog is copied on each draw, because SetShaderConstants works from the
    // area's own copy.
    m_Fog = m_pController->GetFog();
    m_SecondFog = m_pController->GetSecondFog();
    m_fTime = static_cast<float>(m_Timer.GetTime());
    GrassShaders& shaders = m_pController->GetShaders();
    IDirect3DVertexDeclaration9* declaration = shaders.CreateVertexDeclaration();
    CRenderStateManager& s = *m_pStates;
    Map* lightMap = m_pSurfaceMaterial ? m_pSurfaceMaterial->GetLightMap() : nullptr;
    Map* diffuseAlpha = m_pSampleMaterial ? m_pSampleMaterial->GetDiffuseAlphaMap() : nullptr;
    const DWORD alphaRef = m_pSampleMaterial ? static_cast<DWORD>(m_pSampleMaterial->GetAlphaRef()) : 0;
    const DWORD lightFlags = lightMap ? lightMap->GetTextureTransformFlags() : 0;
    // Stage set-up for the light map. SELECTARG1 starts a chain with the map itself, while
    // SUBTRACT yields the map minus the result of the previous stage.
    auto lightMapStage = [&](DWORD stage, DWORD op) {
        m_pDevice->SetTexture(stage, FrameOf(lightMap));
        s.SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        if (op != D3DTOP_SELECTARG1)
            s.SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
        s.SetTextureStageState(stage, D3DTSS_COLOROP, op);
        s.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        s.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        s.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, lightFlags);
        s.SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        s.SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    };
    // Subtracts the shadow texture from the previous stage's colour, with negative results cut off
    // at zero. Clamping repeats the border texels outside the texture instead of tiling the
    // shadow.
    auto shadowStage = [&](DWORD stage) {
        m_pDevice->SetTexture(stage, m_pShadowTexture);
        s.SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_CURRENT);
        s.SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        s.SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
        s.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        s.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        s.SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        s.SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    };
    // The first colour argument chooses between mixing in the texture and merely passing the
    // earlier colour on. Alpha comes from the texture in both cases, so the alpha test cuts out
    // the same blade shapes.
    auto diffuseStage = [&](DWORD stage, DWORD colourArg1, DWORD op) {
        m_pDevice->SetTexture(stage, FrameOf(diffuseAlpha));
        s.SetTextureStageState(stage, D3DTSS_COLORARG1, colourArg1);
        if (op != D3DTOP_SELECTARG1)
            s.SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
        s.SetTextureStageState(stage, D3DTSS_COLOROP, op);
        s.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        s.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        s.SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS,
                               diffuseAlpha ? diffuseAlpha->GetTextureTransformFlags() : 0);
        s.SetSamplerState(stage, D3DSAMP_ADDRESSU, diffuseAlpha ? diffuseAlpha->GetAddressU() : D3DTADDRESS_WRAP);
        s.SetSamplerState(stage, D3DSAMP_ADDRESSV, diffuseAlpha ? diffuseAlpha->GetAddressV() : D3DTADDRESS_WRAP);
    };
    // The render states of both passes of the double-pass path.
    auto passStates = [&](DWORD alphaBlend, DWORD source, DWORD destination) {
        // Blades are flat, so both sides must be drawn.
        s.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        s.SetRenderState(D3DRS_ALPHAREF, alphaRef);
        s.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        s.SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend);
        s.SetRenderState(D3DRS_SRCBLEND, source);
        s.SetRenderState(D3DRS_DESTBLEND, destination);
    };
    // A disabled colour operation ends the stage chain, so settings left in later stages have no
    // effect.
    auto disable = [&](DWORD stage) {
        s.SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        s.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    };

    if (m_pShadowTexture && m_bProjectionShadows) {
        IDirect3DVertexShader9* shadow = shaders.GetProjShadowsFogShader();
        if (m_bDoublePass) {
            IDirect3DVertexShader9* fog = shaders.GetFogShader();
            // Both passes need their shader, and this is checked before any state is pushed.
            // Drawing just one pass would give unshadowed grass or a second pass with nothing to
            // multiply.
            if (!fog || !shadow) {
                RenderFixedFunction();
                return;
            }
            ApplyCommonStates();
            SetShaderConstants();
            m_pDevice->SetVertexShader(fog);
            m_pDevice->SetVertexDeclaration(declaration);
            SetMaterialColours();
            // In stage 0 the current colour is the vertex's diffuse colour, so the first pass
            // draws the texture tinted by it. Light map and shadow wait for the second pass.
            diffuseStage(0, D3DTA_TEXTURE, D3DTOP_MODULATE);
            disable(1);
            passStates(m_bSoftGrass, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
            DrawSubAreas();
            s.PopStates();

            ApplyCommonStates();
            SetShadowShaderConstants(shadow, declaration);
            SetMaterialColours();
            // Stages 0 to 2 together give the smaller of light map L and shadow texture S: L, then
            // L - S cut at zero, then L minus that. L 0.8 and S 0.3 give 0.8, 0.5, 0.3; L 0.4 and
            // S 1 give 0.4, 0, 0.4. The order of the three stages is essential.
            lightMapStage(0, D3DTOP_SELECTARG1);
            shadowStage(1);
            lightMapStage(2, D3DTOP_SUBTRACT);
            // Used for its alpha only; the colour from the light and shadow stages passes through.
            diffuseStage(3, D3DTA_CURRENT, D3DTOP_SELECTARG1);
            disable(4);
            // These factors add source times destination twice, so the result is doubled: light
            // 0.5 leaves the first pass unchanged, and light 0.3 over colour 0.6 gives 0.36.
            passStates(TRUE, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR);  // multiplies the first pass
            DrawSubAreas();
            s.PopStates();
            return;
        }
        if (!shadow) {
            RenderFixedFunction();
            return;
        }
        ApplyCommonStates();
        s.SetRenderState(D3DRS_ALPHAREF, alphaRef);
        s.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        SetMaterialColours();
        // The same three stages as in the second pass above, but their result goes straight into
        // the texture stage instead of the frame buffer.
        lightMapStage(0, D3DTOP_SELECTARG1);
        shadowStage(1);
        lightMapStage(2, D3DTOP_SUBTRACT);
        // Doubles the product here, and stage 4 multiplies by four times the vertex colour. Light
        // 0.3 and texture 0.5 give 0.3; a vertex colour of 0.25 then leaves it at 0.3.
        diffuseStage(3, D3DTA_TEXTURE, D3DTOP_MODULATE2X);
        s.SetTextureStageState(4, D3DTSS_COLORARG1, D3DTA_CURRENT);
        s.SetTextureStageState(4, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        s.SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
        s.SetTextureStageState(4, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        s.SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        disable(5);
        s.SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
        s.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        s.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        s.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        SetShadowShaderConstants(shadow, declaration);
        DrawSubAreas();
        s.PopStates();
        return;
    }

    // Reached when there is no shadow texture or projection shadows are off. The double-pass
    // switch has no effect on this path.
    IDirect3DVertexShader9* fog = shaders.GetFogShader();
    if (!fog) {
        RenderFixedFunction();
        return;
    }
    ApplyCommonStates();
    // The material goes first, so the stage and render states set below replace whatever it chose.
    if (m_pSampleMaterial)
        m_pSampleMaterial->Apply(m_pDevice, 0);
    // The light map is in stage 1 here. The colour is four times texture times vertex colour, then
    // twice that times the light map.
    m_pDevice->SetTexture(1, FrameOf(lightMap));
    s.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    s.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    s.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
    s.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    s.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    // Unlike on the shadow paths, the vertex colour's alpha also scales the texture's alpha, so it
    // affects both the alpha test and the blending.
    s.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    s.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    s.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    s.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    s.SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    s.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    s.SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, lightFlags);
    s.SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    s.SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    disable(2);
    s.SetRenderState(D3DRS_ALPHABLENDENABLE, m_bSoftGrass);
    s.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // Depth is written even for soft, blended grass, so the order in which triangles are drawn
    // affects what shows through the edges.
    s.SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    SetShaderConstants();
    m_pDevice->SetVertexShader(fog);
    m_pDevice->SetVertexDeclaration(declaration);
    DrawSubAreas();
    s.PopStates();
}

void GrassArea::DebugDraw()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    if (m_pWalkSurface && m_pWalkSurface->IsInitialised())
        m_pWalkSurface->GetNet().DebugRender(debug);
    const D3DXVECTOR4 white(255, 255, 255, 255);
    // Expects corners 0 to 3 around one face and 4 to 7 around the opposite one, with corner i
    // joined to i + 4. Lists with fewer than eight corners are skipped.
    auto box = [&](const std::vector<D3DXVECTOR3>& c) {
        if (c.size() < 8)
            return;
        static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                         {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : edges)
            debug->AddLine(c[e[0]], c[e[1]], white);
    };
    box(m_Corners);
    for (auto& sub : m_SubAreas)
        box(sub->GetCorners());
}

// ---- Shader cache -----------------------------------------------------------

GrassShaders::~GrassShaders()
{
    // DiscardShaders leaves the declaration alone, since it does not depend on the fog mode; it is
    // released only here.
    DiscardShaders();
    if (m_pDeclaration)
        m_pDeclaration->Release();
}

void GrassShaders::DiscardShaders()
{
    if (m_pFogShader)
        m_pFogShader->Release();
    if (m_pShadowShader)
        m_pShadowShader->Release();
    // Null pointers make the next getter call load again, for the fog mode in force then. The
    // getters do not compare modes themselves, so a mode change must come through here or through
    // the Select methods.
    m_pFogShader = m_pShadowShader = nullptr;
    m_Failed.clear();
}

// Builds the declaration once and returns the same pointer afterwards. The cache keeps ownership,
// so callers must not release it.
IDirect3DVertexDeclaration9* GrassShaders::CreateVertexDeclaration()
{
    if (m_pDeclaration)
        return m_pDeclaration;
    IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
    // E_FAIL stands in for a missing device, so both kinds of failure take the same path and
    // return null.
    const HRESULT hr = device ? device->CreateVertexDeclaration(kGrassDeclaration, &m_pDeclaration) : E_FAIL;
    if (FAILED(hr)) {
        LogPrint(&g_MainLog, "FAILED to create grass vertex declaration: %s\n", DXGetErrorStringA(hr));
        m_pDeclaration = nullptr;
    }
    return m_pDeclaration;
}

// Any mode other than the two exponential ones, including no fog at all, gets the linear shader.
const char* GrassShaders::FogShaderFile(int fogMode)
{
    switch (fogMode) {
    case D3DFOG_EXP: return "GrassFogExp.vsh";
    case D3DFOG_EXP2: return "GrassFogExp2.vsh";
    default: return "GrassFogLinear.vsh";
    }
}

// Must tell the same modes apart as FogShaderFile, because the two-pass path draws one area with a
// shader from each.
const char* GrassShaders::ProjShadowsFogShaderFile(int fogMode)
{
    switch (fogMode) {
    case D3DFOG_EXP: return "GrassProjShadowsFogExp.vsh";
    case D3DFOG_EXP2: return "GrassProjShadowsFogExp2.vsh";
    default: return "GrassProjShadowsFogLinear.vsh";
    }
}

// A null result is not remembered here, so each call after a failure goes through the loader
// again; its list of failed files then stops the work early.
IDirect3DVertexShader9* GrassShaders::GetFogShader()
{
    if (!m_pFogShader)
        SelectFogShader();
    return m_pFogShader;
}

IDirect3DVertexShader9* GrassShaders::GetProjShadowsFogShader()
{
    if (!m_pShadowShader)
        SelectProjShadowsFogShader();
    return m_pShadowShader;
}

// Always reloads, even if a shader is present. After a failed load the pointer is null, never the
// released shader.
void GrassShaders::SelectFogShader()
{
    if (m_pFogShader)
        m_pFogShader->Release();
    m_pFogShader = LoadVertexShader(FogShaderFile(m_pController->GetFog().mode));
}

void GrassShaders::SelectProjShadowsFogShader()
{
    if (m_pShadowShader)
        m_pShadowShader->Release();
    m_pShadowShader = LoadVertexShader(ProjShadowsFogShaderFile(m_pController->GetFog().mode));
}

// Returns a new shader whose reference passes to the caller, or null. A missing device or too low
// a shader version returns null without marking the file as failed, so the next call checks again.
IDirect3DVertexShader9* GrassShaders::LoadVertexShader(const char* fileName)
{
    IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
    if (!device)
        return nullptr;
    D3DCAPS9 caps{};
    if (FAILED(device->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1))
        return nullptr;
    // A file that failed stays failed until the fog mode changes: trying
    // again every frame would only fill the log.
    if (m_Failed.count(fileName))
        return nullptr;
    ID3DXBuffer* code = nullptr;
    std::string errors;
    switch (AssembleShaderFile(fileName, &code, &errors)) {
    case ShaderFileResult::Missing:
        LogPrint(&g_MainLog, "Error while generating grass. Failed to open file with shader \"%s\". \n", fileName);
        m_Failed.insert(fileName);
        return nullptr;
    case ShaderFileResult::Failed:
        LogPrint(&g_MainLog, "Error while generating grass. Failed to assemble shader from file \"%s\": %s\n",
                 fileName, errors.c_str());
        m_Failed.insert(fileName);
        return nullptr;
    case ShaderFileResult::Assembled: break;
    }
    IDirect3DVertexShader9* shader = nullptr;
    // Success with a null shader is treated as a failure too, so callers need to test only the
    // pointer.
    if (FAILED(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader)) || !shader) {
        LogPrint(&g_MainLog, "Error while generating grass. Failed to create vertex shader \"%s\".\n", fileName);
        m_Failed.insert(fileName);
        shader = nullptr;
    }
    // The assembled code is no longer needed, whether or not creation succeeded: Direct3D keeps
    // its own copy.
    code->Release();
    return shader;
}
