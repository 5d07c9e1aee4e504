// The steam particle renderer.
#include "Nature/SteamParticleRenderer.h"

#include <algorithm>
#include <cstdint>

#include "Graphics/RenderStateManager.h"
#include "Graphics/SavedBindings.h"
#include "Nature/SteamParticleList.h"
#include "Scene/Camera.h"
#include "Storage/Storage.h"
#include "Utils/Lifetime.h"
#include "Utils/TuningControl/TuningControl.h"

namespace {

unsigned AtlasDimension(float value)
{
    const int n = static_cast<int>(value);
    return n <= 1 ? 1u : static_cast<unsigned>(n);
}

}  // namespace

CSteamParticleRenderer::CSteamParticleRenderer() : m_pStateManager(CRenderStateManager::Instance()) {}

CSteamParticleRenderer::~CSteamParticleRenderer()
{
    // The vertex buffer is a raw COM reference and needs its own Release. The index buffer is a
    // shared pointer, so only this renderer's share is given up.
    if (m_pVertexBuffer) {
        m_pVertexBuffer->Release();
        m_pVertexBuffer = nullptr;
    }
    m_pIndexBuffer.reset();
}

void CSteamParticleRenderer::BindSettings(const std::string& prefix, TuningControl& tuning)
{
    // The callbacks capture this, so each is tied to m_Lifetime.
    auto alive = [this](auto f) { return WhileAlive(m_Lifetime, f); };
    tuning.AddParameterLink(prefix + ".Renderer.NumWidthParticles",
                            alive([this](float v) { m_nWidthParticles = AtlasDimension(v); }));
    tuning.AddParameterLink(prefix + ".Renderer.NumHeightParticles",
                            alive([this](float v) { m_nHeightParticles = AtlasDimension(v); }));
    tuning.AddParameterLink(prefix + ".Renderer.NumParticlesOnTexture",
                            alive([this](float v) { m_nParticlesOnTexture = AtlasDimension(v); }));
    // Key names start with a dot because the prefix comes without a trailing one. These keys are
    // requested with their starting values before the links below name them.
    const struct {
        const char* name;
        float created;
    } keys[] = {{".Color1.r", 1},     {".Color1.g", 1},   {".Color1.b", 1},   {".Height1", 20000},
                {".Color2.r", 0.5f},  {".Color2.g", 0.5f}, {".Color2.b", 0.2f}, {".Height2", 12000},
                {".Noise.Scale", 0.0004f}, {".Noise.Amplitude", 1000}};
    for (const auto& key : keys)
        tuning.GetValuePtr(prefix + key.name, key.created);
    // The four values arrive in one callback, so colour (x, y, z) and height (w) change together.
    tuning.AddParameterLink(prefix + ".Color1.r", prefix + ".Color1.g", prefix + ".Color1.b", prefix + ".Height1",
                            alive([this](float r, float g, float b, float h) { m_ColorHeight1 = {r, g, b, h}; }));
    tuning.AddParameterLink(prefix + ".Color2.r", prefix + ".Color2.g", prefix + ".Color2.b", prefix + ".Height2",
                            alive([this](float r, float g, float b, float h) { m_ColorHeight2 = {r, g, b, h}; }));
    tuning.AddParameterLink(prefix + ".Noise.Scale", prefix + ".Noise.Amplitude",
                            alive([this](float scale, float amplitude) { m_NoiseParams = {scale, amplitude, 0, 0}; }));
}

void CSteamParticleRenderer::BindEffect()
{
    // Without the effect, m_bEffectBound stays as it was, so PrepareBuffers asks again on the next
    // frame until a first copy succeeds.
    Effect* effect = EffectManager::Instance(Storage::CMainStorage::Instance())->GetEffect("SteamParticle");
    if (!effect)
        return;
    m_Effect = *effect;
    // Cleared first, so that an effect without techniques does not leave the previous one in
    // place.
    m_Technique.Clear();
    if (m_Effect.GetTechniqueCount() > 0)
        m_Technique.CopyFrom(m_Effect.GetTechnique(0));
    m_bEffectBound = true;
}

void CSteamParticleRenderer::PrepareBuffers()
{
    // A failed creation is not tried again: once the flag is set, this method and Render both
    // return at once.
    if (m_bBuffersFailed)
        return;
    if (!m_pStateManager)
        m_pStateManager = CRenderStateManager::Instance();
    if (!m_pIndexBuffer) {
        m_pIndexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
            kIndexBufferBytes, D3DFMT_INDEX32, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false,
            "Particles");
        auto* indices = reinterpret_cast<uint32_t*>(m_pIndexBuffer->Lock(true));
        // Quad q owns vertices 4q to 4q + 3, split into two triangles of equal winding along the
        // edge b + 1 to b + 3. Quad 2 gives 8, 11, 9 and 9, 11, 10. The indices need 32 bits,
        // since 30000 quads have 120000 vertices.
        for (uint32_t q = 0; q < uint32_t(kMaxParticles); ++q) {
            const uint32_t b = 4 * q;
            const uint32_t pattern[6] = {b, b + 3, b + 1, b + 1, b + 3, b + 2};
            std::copy(pattern, pattern + 6, indices + 6 * q);
        }
    }
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    // Also reached after OnLostDevice, which leaves the pointer null.
    if (!m_pVertexBuffer) {
        if (!device || FAILED(device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                                         m_dwFvf, D3DPOOL_DEFAULT, &m_pVertexBuffer, nullptr))) {
            m_pVertexBuffer = nullptr;
            m_bBuffersFailed = true;
        }
    }
    if (!m_bBuffersFailed && m_pVertexBuffer) {
        if (!m_bEffectBound)
            BindEffect();
        if (m_pCollection)
            m_pCollection->Fill(m_pVertexBuffer);
    }
}

void CSteamParticleRenderer::Render()
{
    if (!m_pCollection || m_bBuffersFailed)
        return;
    // Refills the vertices too, so the collection must have finished its updates for this frame.
    PrepareBuffers();
    if (m_bBuffersFailed || !m_pVertexBuffer)
        return;
    IDirect3DDevice9* device = m_pStateManager->GetDevice();
    CSavedBindings bindings(device, 1);
    m_pStateManager->PushStates();

    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    material.Power = 1;
    device->SetMaterial(&material);

    D3DXMATRIX view, projection;
    // Direct3D keeps these matrices for row vectors; the technique is given them transposed.
    D3DXMatrixTranspose(&view, static_cast<const D3DXMATRIX*>(m_pStateManager->GetTransformPtr(D3DTS_VIEW)));
    D3DXMatrixTranspose(&projection,
                        static_cast<const D3DXMATRIX*>(m_pStateManager->GetTransformPtr(D3DTS_PROJECTION)));
    D3DXVECTOR4 eye(0, 0, 0, 0);
    if (m_pCamera) {
        const D3DXVECTOR3* p = m_pCamera->GetWorldPosition();
        eye = D3DXVECTOR4(p->x, p->y, p->z, 0);
    }
    m_Technique.SetTexture("Diffuse", m_pTexture);
    m_Technique.SetMatrix("ViewMatrix", view);
    m_Technique.SetMatrix("ProjectionMatrix", projection);
    m_Technique.SetVector("ColorHeight1", m_ColorHeight1);
    m_Technique.SetVector("ColorHeight2", m_ColorHeight2);
    m_Technique.SetVector("NoiseParams", m_NoiseParams);
    m_Technique.SetVector("EyePosition", eye);
    m_Technique.ApplyPass(0);

    device->SetStreamSource(0, m_pVertexBuffer, 0, kVertexSize);
    m_pIndexBuffer->Update();
    device->SetIndices(m_pIndexBuffer->GetBuffer());
    const UINT firstIndex = m_pIndexBuffer->GetStartIndex();
    // The same limit as in Fill, which writes at most 30000 records. With 100 records the draw
    // covers 400 vertices and 200 triangles; dead records count too, but have size 0.
    const UINT count = UINT(std::min(m_pCollection->Size(), kMaxParticles));
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, firstIndex, 2 * count);
    m_pStateManager->PopStates();
}

void CSteamParticleRenderer::OnEffectUpdate(Effect* effect)
{
    // The argument only serves to compare the name; BindEffect fetches the effect from the manager
    // again.
    if (effect && effect->GetName() == "SteamParticle")
        BindEffect();
}

void CSteamParticleRenderer::OnLostDevice()
{
    // Default-pool resources must be released before a device can be reset. The null pointer makes
    // PrepareBuffers create a new buffer.
    if (m_pVertexBuffer) {
        m_pVertexBuffer->Release();
        m_pVertexBuffer = nullptr;
    }
}
