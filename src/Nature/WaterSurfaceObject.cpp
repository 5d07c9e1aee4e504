// The water surface's geometry.
#include "Nature/WaterSurfaceObject.h"

#include <algorithm>
#include <cstring>

#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"

// Copies the first mesh of a scene object into pooled buffers, moves its positions to world space
// and draws the copy as an indexed triangle list. Create fills the buffers, counts, stride and FVF
// that Draw and the getters rely on, and gathers the bounding box in the same loop that transforms
// the positions. Draw returns without drawing while a buffer is missing. Release drops the buffers
// but leaves counts and bounds as they were.
HRESULT WaterSurfaceObject::Create(GeomObject& water)
{
    if (const D3DXVECTOR3* p = water.GetWorldPosition())
        m_WorldPosition = *p;
    if (!m_pStateManager)
        m_pStateManager = CRenderStateManager::Instance();
    if (!m_pDevice)
        m_pDevice = m_pStateManager->GetDevice();
    if (!m_pDevice)
        return E_FAIL;
    // An object without meshes has nothing to copy: the caller falls back.
    if (water.GetNumMeshes() == 0)
        return E_FAIL;
    Mesh* mesh = water.GetMesh(0);
    m_nVertexCount = mesh->GetVertexCount();
    m_nStride = mesh->GetStride();
    m_nFaceCount = mesh->GetFaceCount();
    m_dwFVF = mesh->GetFvf();

    m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(m_nStride * m_nVertexCount, m_dwFVF,
                                                                 D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                 "WaterSurfaceObject_Vertices");
    // Three 16-bit indices per face make 6 bytes: 100 faces take 600.
    m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(m_nFaceCount * 6, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                               D3DPOOL_DEFAULT, false, "WaterSurfaceObject_Indices");

    const std::vector<BYTE>& vertices = mesh->GetVertexData();
    BYTE* out = m_pVertices->Lock(true);
    // The smaller size limits the copy, so neither the mesh data nor the buffer is overrun when
    // the two disagree.
    const size_t bytes = std::min<size_t>(m_pVertices->GetSize(), vertices.size());
    if (bytes)
        std::memcpy(out, vertices.data(), bytes);
    const D3DXMATRIX& world = water.GetWorldMatrix();
    m_bHasBounds = false;
    if (m_nStride >= sizeof(D3DXVECTOR3))
        for (size_t at = 0; at + sizeof(D3DXVECTOR3) <= bytes; at += m_nStride) {
            auto* p = reinterpret_cast<D3DXVECTOR3*>(out + at);
            D3DXVec3TransformCoord(p, p, &world);
            if (!m_bHasBounds) {
                m_BoundsLo = m_BoundsHi = *p;
                m_bHasBounds = true;
            }
            D3DXVec3Minimize(&m_BoundsLo, &m_BoundsLo, p);
            D3DXVec3Maximize(&m_BoundsHi, &m_BoundsHi, p);
        }

    const std::vector<uint16_t>& indices = mesh->GetIndexData();
    const size_t indexBytes = std::min<size_t>(m_pIndices->GetSize(), (indices.size() * 2) & ~size_t(1));
    if (indexBytes)
        std::memcpy(m_pIndices->Lock(true), indices.data(), indexBytes);
    else
        m_pIndices->Lock(true);
    return S_OK;
}

void WaterSurfaceObject::Draw()
{
    if (!m_pStateManager)
        m_pStateManager = CRenderStateManager::Instance();
    if (!m_pDevice)
        m_pDevice = m_pStateManager->GetDevice();
    if (!m_pDevice || !m_pVertices || !m_pIndices)
        return;
    IDirect3DVertexBuffer9* vb = m_pVertices->GetBuffer();
    IDirect3DIndexBuffer9* ib = m_pIndices->GetBuffer();
    if (!vb || !ib)
        return;
    // The vertices' place in their buffer goes in as the stream's byte offset, so the base vertex
    // stays 0 and the mesh's indices work unchanged.
    m_pDevice->SetStreamSource(0, vb, m_pVertices->GetByteOffset(), m_nStride);
    m_pDevice->SetIndices(ib);
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, m_pIndices->GetStartIndex(),
                                    m_nFaceCount);
}

bool WaterSurfaceObject::GetWorldBounds(D3DXVECTOR3& lo, D3DXVECTOR3& hi) const
{
    // Both outputs are overwritten even when the result is false, so test the result before using
    // them.
    lo = m_BoundsLo;
    hi = m_BoundsHi;
    return m_bHasBounds;
}

void WaterSurfaceObject::Release()
{
    m_pIndices.reset();
    m_pVertices.reset();
}
