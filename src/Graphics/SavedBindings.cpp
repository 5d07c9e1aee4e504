// Saving and restoring the device bindings around a pass.
#include "Graphics/SavedBindings.h"

#include "Graphics/RenderStateManager.h"

#include <cstring>

CSavedBindings::CSavedBindings(IDirect3DDevice9* device, unsigned stageCount,
                               std::initializer_list<D3DTRANSFORMSTATETYPE> transforms)
    : m_pDevice(device)
{
    if (!m_pDevice)
        return;
    m_Textures.assign(stageCount, nullptr);
    for (unsigned i = 0; i < stageCount; ++i)
        if (FAILED(m_pDevice->GetTexture(i, &m_Textures[i])))
            m_Textures[i] = nullptr;
    m_pDevice->GetVertexShader(&m_pVertexShader);
    m_pDevice->GetPixelShader(&m_pPixelShader);
    m_pDevice->GetVertexDeclaration(&m_pDeclaration);
    m_bFvfRead = SUCCEEDED(m_pDevice->GetFVF(&m_dwFvf));
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    for (D3DTRANSFORMSTATETYPE type : transforms) {
        SavedTransform saved{};
        saved.type = type;
        saved.cached = *rsm->GetTransformPtr(type);
        saved.deviceRead = SUCCEEDED(m_pDevice->GetTransform(type, &saved.device));
        m_Transforms.push_back(saved);
    }
}

CSavedBindings::~CSavedBindings()
{
    if (!m_pDevice)
        return;
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    for (const SavedTransform& saved : m_Transforms) {
        rsm->SetTransform(saved.type, &saved.cached);
        // The cache may never have seen this transform (its copy is zero
        // until then) or may rebuild projections: the device gets its own
        // value back when the two differ.
        D3DMATRIX now;
        if (saved.deviceRead && SUCCEEDED(m_pDevice->GetTransform(saved.type, &now)) &&
            std::memcmp(&now, &saved.device, sizeof now) != 0)
            m_pDevice->SetTransform(saved.type, &saved.device);
    }
    // The declaration first: setting a vertex format replaces it, so the
    // format goes back last only when no declaration was bound.
    if (m_pDeclaration)
        m_pDevice->SetVertexDeclaration(m_pDeclaration);
    else if (m_bFvfRead)
        m_pDevice->SetFVF(m_dwFvf);
    m_pDevice->SetVertexShader(m_pVertexShader);
    m_pDevice->SetPixelShader(m_pPixelShader);
    for (size_t i = 0; i < m_Textures.size(); ++i)
        m_pDevice->SetTexture(DWORD(i), m_Textures[i]);
    for (IDirect3DBaseTexture9* texture : m_Textures)
        if (texture)
            texture->Release();
    if (m_pVertexShader)
        m_pVertexShader->Release();
    if (m_pPixelShader)
        m_pPixelShader->Release();
    if (m_pDeclaration)
        m_pDeclaration->Release();
}
