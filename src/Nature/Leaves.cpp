// Leaves: the wind scale, the constants of the plain and projected-shadow
// shaders, the effect variables of materials with their own effect, and
// the draw of the object's meshes.
#include "Nature/Leaves.h"

#include <cmath>

#include "Effects/EffectManager.h"
#include "Engine/Effect.h"
#include "Graphics/Material.h"
#include "Graphics/RenderStateManager.h"
#include "Nature/NatureShaders.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Utils/Log.h"
#include "Utils/Numeric.h"

// Turns one geometry object's meshes into swaying foliage for a frame. Init stores borrowed
// pointers and opens the gate that Render checks. Render first derives the wind-scaled distortion,
// then takes one of three paths: effect variables, projected-shadow shader or plain shader. The
// two shader paths share one register layout, and register 26 onwards is the part that differs
// between them. The chosen path must finish before the mesh loop, because the meshes draw with
// whatever it left on the device or in their techniques.
Leaves::Leaves(LeavesManager* manager)
    : m_pManager(manager), m_pStates(CRenderStateManager::Instance()),
      m_pDevice(CRenderStateManager::Instance()->GetDevice()), m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
    sortKey = 200000;
    sortDistance = 3.402823466e+38f;
    D3DXMatrixIdentity(&m_ShadowTextureMatrix);
}

Leaves::~Leaves() { LeaveQueues(); }

bool Leaves::Init(Scene* scene, GeomObject* object, IDirect3DVertexShader9* vertexShader,
                  IDirect3DVertexDeclaration9* declaration)
{
    // A refused object leaves m_bInitialised false, so a later Render returns at once.
    if (!object || object->GetNumMeshes() == 0) {
        LogPrint(&g_MainLog, "Error while initializing leaves. Leaves object contain 0 meshes. \n");
        return false;
    }
    m_pScene = scene;
    m_pObject = object;
    m_Name = object->GetName();
    m_pVertexShader = vertexShader;
    m_pDeclaration = declaration;
    m_bInitialised = true;
    m_bActive = true;
    return true;
}

void Leaves::SetWaveDistort(float x, float y, float z)
{
    m_WaveDistortX = D3DXVECTOR4(x, x, x, x);
    m_WaveDistortY = D3DXVECTOR4(y, y, y, y);
    m_WaveDistortZ = D3DXVECTOR4(z, z, z, z);
}

void Leaves::UpdateSortDistance()
{
    Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr;
    if (!camera || !m_pObject)
        return;
    // The distance is negated so that an ascending sort draws far leaves first: 30 units away
    // gives -30, which sorts before -10. Without a camera or object the old value stays, at first
    // the largest float, which sorts last.
    const D3DXVECTOR3 d = *camera->GetWorldPosition() - *m_pObject->GetWorldPosition();
    sortDistance = -D3DXVec3Length(&d);
}

void Leaves::UpdateWind()
{
    const float t = static_cast<float>(m_Timer.GetTime());
    const float x = t * m_fWindChangeFrequency;
    const float n = ImprovedNoise(x, x, x);
    // Noise 0 gives the minimum scale and 1 the maximum: with limits 0.1 and 0.5, noise 0.5 gives
    // 0.1 + 0.5 * 0.4 = 0.3. Nothing clamps the result, and a change frequency of 0 freezes it.
    const float s = m_fWindMinScale + n * (m_fWindMaxScale - m_fWindMinScale);
    m_ScaledDistortX = m_WaveDistortX * s;
    m_ScaledDistortY = m_WaveDistortY * s;
    m_ScaledDistortZ = m_WaveDistortZ * s;
}

// Fills the registers shared by both shader paths. The numbers are a contract with the shader
// files, so a register moved here must move there too. UpdateWind has to run first, since
// registers 11 to 13 take its scaled results.
void Leaves::SetPlainConstants(bool lightingRows)
{
    IDirect3DDevice9* d = m_pDevice;
    const D3DXMATRIX& world = m_pObject->GetWorldMatrix();
    const D3DXMATRIX view(*reinterpret_cast<const D3DXMATRIX*>(m_pStates->GetTransformPtr(D3DTS_VIEW)));
    const D3DXMATRIX projection(*reinterpret_cast<const D3DXMATRIX*>(m_pStates->GetTransformPtr(D3DTS_PROJECTION)));
    const D3DXMATRIX worldView = world * view;
    const DXUtil::FogParams& fog = m_pManager->GetFog();
    SetShaderConstant(d, 0, 0, 0.5f, 1, 2);
    SetShaderConstant(d, 1, static_cast<float>(m_Timer.GetTime()), 0, 0, 0);
    // Each matrix fills four registers, here 4 to 7. Transposing puts a matrix column in each
    // register, so the shader can get each output component with one dot product.
    SetTransposedMatrix(d, 4, worldView * projection);
    SetShaderConstant(d, 8, -0.16161616f, 0.0083333f, -0.00019841f, 0.0000027557f);
    SetShaderConstant(d, 10, 1.07f, 0, 0, 0);
    SetShaderConstant(d, 11, m_ScaledDistortX);
    SetShaderConstant(d, 12, m_ScaledDistortY);
    SetShaderConstant(d, 13, m_ScaledDistortZ);
    SetShaderConstant(d, 14, m_WaveDirX);
    SetShaderConstant(d, 15, m_WaveDirY);
    SetShaderConstant(d, 16, m_WaveSpeed);
    SetShaderConstant(d, 17, 4.0f, 1.5707964f, 3.1415927f, 6.2831855f);
    // When skipped, registers 18 and 19 keep their earlier contents, so a shader bound without
    // these rows must not read them.
    if (lightingRows) {
        SetShaderConstant(d, 18, m_LightingWaveScale);
        SetShaderConstant(d, 19, m_LightingScaleBias);
    }
    // The reciprocal spares the shader a division: start 10 and end 110 give 0.01.
    SetShaderConstant(d, 20, fog.start, fog.end, 1.0f / (fog.end - fog.start), fog.density);
    SetTransposedMatrix(d, 21, worldView);
    SetShaderConstant(d, 25, m_fWaveFrequency, 0.01f, 0.001f, 0.0001f);
}

void Leaves::SetEffectVariables()
{
    for (unsigned i = 0; i < m_pObject->GetNumMeshes(); ++i) {
        Material* material = m_pObject->GetMesh(i)->GetMaterial();
        if (!material)
            continue;
        // Setup comes before the validity test and the technique lookup, which depend on a
        // prepared material.
        if (material->NeedsSetup())
            material->Setup();
        Technique* technique = material->IsValid() ? material->GetTechnique() : nullptr;
        // This one variable stands for the whole group: a technique without it gets none of the
        // six values.
        if (!technique || !technique->HasVariableUsage("waveDistortx"))
            continue;
        // The directions are multiplied by the frequency here because the effect gets no separate
        // frequency, while the plain path sends it in register 25. For example, -0.004 * 0.02
        // gives -0.00008.
        const std::pair<const char*, D3DXVECTOR4> values[] = {
            {"waveDistortx", m_ScaledDistortX},
            {"waveDistorty", m_ScaledDistortY},
            {"waveDistortz", m_ScaledDistortZ},
            {"waveDirx", m_WaveDirX * m_fWaveFrequency},
            {"waveDiry", m_WaveDirY * m_fWaveFrequency},
            {"waveSpeed", m_WaveSpeed},
        };
        for (const auto& [name, value] : values)
            technique->SetVector(name, value);
    }
}

IDirect3DVertexShader9* Leaves::Bind(IDirect3DVertexDeclaration9* declaration, IDirect3DVertexShader9* shader)
{
    m_pDevice->SetVertexDeclaration(declaration);
    m_pDevice->SetVertexShader(shader);
    // Without a pixel shader, Direct3D 9 uses the fixed texture stages.
    m_pDevice->SetPixelShader(nullptr);
    return shader;
}

void Leaves::Render()
{
    if (!m_bInitialised || !m_pObject || !m_pObject->IsInFrustum())
        return;
    // The request waits until the object is in the frustum, because the test above returns first.
    if (m_bReactivate) {
        m_bActive = true;
        m_bReactivate = false;
    }
    if (!m_bActive)
        return;
    UpdateWind();
    IDirect3DVertexShader9* shader = nullptr;
    if (m_bUseEffect) {
        SetEffectVariables();
    } else if (m_bUseProjectedShadows) {
        // Without a shadow shader the local stays null and the meshes are still drawn, with their
        // own setup.
        if (m_pShadowVertexShader) {
            SetPlainConstants(true);
            SetTransposedMatrix(m_pDevice, 26, m_ShadowTextureMatrix);
            shader = Bind(m_pShadowDeclaration, m_pShadowVertexShader);
        }
    } else {
        if (m_pVertexShader) {
            SetPlainConstants(m_bLighting);
            SetShaderConstant(m_pDevice, 26, m_Ambient);
            shader = Bind(m_pDeclaration, m_pVertexShader);
        }
        // Direct3D 9 expects each stage to use its own coordinate index while a vertex shader is
        // bound.
        for (DWORD stage = 0; stage < 8; ++stage)
            m_pStates->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        m_pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        m_pStates->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        m_pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        m_pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    // With a leaves shader bound, the meshes must keep it and its
    // declaration; each mesh gets its own switch back afterwards.
    const bool keepShader = !m_bUseEffect && shader;
    for (unsigned i = 0; i < m_pObject->GetNumMeshes(); ++i) {
        Mesh* mesh = m_pObject->GetMesh(i);
        const bool own = mesh->GetUseEffect();
        if (keepShader)
            mesh->SetUseEffect(true);
        m_pObject->RenderMesh(m_pDevice, i);
        mesh->SetUseEffect(own);
    }
}
