// Mesh: copies of its data into other formats and buffers, triangle sorting
// for transparent geometry, and the debug drawing of normals, tangent frames
// and bones.
#include "Scene/Mesh.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "Engine/Object.h"
#include "Graphics/DebugInfo.h"
#include "Graphics/RenderStateManager.h"
#include "Scene/GeomObject.h"
#include "Scene/Skinning.h"

// Copies a mesh's stored arrays into the layout of a caller's memory or Direct3D buffer, and sorts
// or inspects the drawn copies in its managed buffers. CopyToVertexBuffer and CopyToIndexBuffer
// lock a destination, read its size, and leave the clipping to CopyVertices and CopyIndices.
// SortTriangles passes the managed buffers to SortTrianglesByDistance, while the debug methods
// hand world-space shapes to CDebugInfo. The value below scales the vector lines.
float g_debugVectorsLength = 0.01f;

// A short target simply gets as much as fits, with no error reported. Format 0, or the mesh's own,
// means a raw copy that leaves target bytes beyond the source untouched.
void Mesh::CopyVertices(void* out, uint32_t byteLength, DWORD targetFvf) const
{
    const std::vector<BYTE>& source = *m_pVertexData;
    if (targetFvf == 0 || targetFvf == m_dwFvf) {
        std::memcpy(out, source.data(), std::min<size_t>(byteLength, source.size()));
        return;
    }
    const MeshVertexLayout from(source.data(), m_dwFvf);
    const MeshVertexLayout to(out, targetFvf);
    // A format without a vertex size would make the count below divide by zero, so the target is
    // left as it was.
    if (to.stride == 0)
        return;
    BYTE* target = static_cast<BYTE*>(out);
    // Fields the source lacks, and bytes after the last whole vertex, end up zero. With 110 bytes
    // of room and a 20-byte target vertex, at most 110 / 20 = 5 vertices fit and the last 10 bytes
    // stay zero.
    std::memset(target, 0, byteLength);
    // As many whole target vertices as the caller gave room for.
    const uint32_t count = std::min<uint32_t>(m_nVertexCount, byteLength / to.stride);
    const uint32_t sets = std::min({from.texCoordCount, to.texCoordCount, 3u});
    for (uint32_t i = 0; i < count; ++i) {
        const BYTE* s = from.Vertex(i);
        BYTE* d = target + static_cast<size_t>(i) * to.stride;
        std::memcpy(d, s, 12);
        if (from.hasNormal && to.hasNormal)
            std::memcpy(d + to.normalOffset, s + from.normalOffset, 12);
        if (from.hasDiffuse && to.hasDiffuse)
            std::memcpy(d + to.diffuseOffset, s + from.diffuseOffset, 4);
        // Two floats per set, in 8-byte steps from each format's first set.
        for (uint32_t k = 0; k < sets; ++k) {
            const uint32_t fromAt = from.texCoordOffset[0] + 8 * k, toAt = to.texCoordOffset[0] + 8 * k;
            // Keeps each copy inside both vertices. If the sets of a 24-byte source start at byte
            // 16, set 0 ends at 24 and passes, while set 1 would end at 32 and is skipped.
            if (fromAt + 8 <= from.stride && toAt + 8 <= to.stride)
                std::memcpy(d + toAt, s + fromAt, 8);
        }
    }
}

HRESULT Mesh::CopyToVertexBuffer(IDirect3DVertexBuffer9* buffer) const
{
    void* bytes = nullptr;
    const HRESULT hr = buffer->Lock(0, 0, &bytes, 0);
    if (FAILED(hr))
        return hr;
    D3DVERTEXBUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    // A buffer created without an FVF reports 0 here, which selects the raw copy in the mesh's own
    // layout.
    CopyVertices(bytes, desc.Size, desc.FVF);
    return buffer->Unlock();
}

HRESULT Mesh::CopyToIndexBuffer(IDirect3DIndexBuffer9* buffer) const
{
    void* bytes = nullptr;
    const HRESULT hr = buffer->Lock(0, 0, &bytes, 0);
    if (FAILED(hr))
        return hr;
    D3DINDEXBUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    CopyIndices(bytes, desc.Size);
    return buffer->Unlock();
}

void Mesh::CopyIndices(void* out, uint32_t maxBytes) const
{
    std::memcpy(out, m_pIndexData->data(), std::min<size_t>(maxBytes, m_pIndexData->size() * 2));
}

// Whole index triples move, so each triangle keeps its winding. The matrix must take positions
// into the space in which point is given. Triangles at equal distance come out in no fixed order,
// because std::sort is not stable.
void SortTrianglesByDistance(const D3DXVECTOR3& point, const D3DXMATRIX& matrix, bool farFirst, const BYTE* positions,
                             uint32_t vertexCount, uint32_t stride, uint16_t* triangles, uint32_t triangleCount)
{
    // One distance per vertex, worked out before the sort, so that comparisons only add table
    // entries and shared vertices are transformed once.
    std::vector<float> distance(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        D3DXVECTOR3 p, w;
        std::memcpy(&p, positions + static_cast<size_t>(i) * stride, 12);
        D3DXVec3TransformCoord(&w, &p, &matrix);
        const D3DXVECTOR3 d = w - point;
        distance[i] = D3DXVec3Length(&d);
    }
    struct Triangle {
        uint16_t i[3];
    };
    // The index array is viewed as an array of this struct, so any padding would shift the
    // triangles after the first.
    static_assert(sizeof(Triangle) == 6, "three indices");
    auto mean = [&](const Triangle& t) {
        float sum = 0;
        // An index beyond the vertices counts as distance 0 instead of reading past the table.
        // Distances 3, 6 and 9 sum to 18 and give a mean of about 6.
        for (uint16_t index : t.i)
            sum += index < vertexCount ? distance[index] : 0.0f;
        return sum * 0.33333334f;
    };
    Triangle* begin = reinterpret_cast<Triangle*>(triangles);
    if (farFirst)
        std::sort(begin, begin + triangleCount, [&](const Triangle& a, const Triangle& b) { return mean(a) > mean(b); });
    else
        std::sort(begin, begin + triangleCount, [&](const Triangle& a, const Triangle& b) { return mean(a) < mean(b); });
}

// Reorders the drawn index buffer and not m_pIndexData, so triangle numbers taken from the two
// need not agree afterwards.
void Mesh::SortTriangles(const D3DXVECTOR3& point, const D3DXMATRIX& matrix, bool farFirst)
{
    if (!m_pIndexBuffer || !m_pVertexBuffer || m_nStride == 0)
        return;
    uint16_t* indices = reinterpret_cast<uint16_t*>(m_pIndexBuffer->Lock(true));
    const BYTE* vertices = m_pVertexBuffer->Lock(false);
    // Both counts are held to what the buffers contain, at m_nStride bytes per vertex and six
    // bytes per triangle.
    const uint32_t vertexCount = std::min<uint32_t>(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nStride);
    const uint32_t triangles = std::min<uint32_t>(m_nFaceCount, m_pIndexBuffer->GetSize() / 6);
    SortTrianglesByDistance(point, matrix, farFirst, vertices, vertexCount, m_nStride, indices, triangles);
}

void Mesh::RenderDebugVectors(IDirect3DDevice9* device)
{
    CRenderStateManager* rsm = CRenderStateManager::Instance();
    // Balanced by PopStates at the end; an early return added in between would have to pop as
    // well.
    rsm->PushStates();
    if (m_pIndexBuffer && m_pVertexBuffer) {
        device->SetIndices(m_pIndexBuffer->GetBuffer());
        device->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), 0, m_nStride);
        device->SetFVF(m_dwFvf);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        rsm->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        rsm->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        // Stage 0 passes on just this white constant and stage 1 is off, so textures and vertex
        // colours don't affect the wireframe.
        rsm->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        rsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        // The stream is bound at offset 0, so the mesh's place in the buffer goes in as a base
        // vertex: byte offset 3200 with stride 32 gives vertex 100. The offset has to be a
        // multiple of the stride.
        const UINT baseVertex = m_nStride ? m_pVertexBuffer->GetByteOffset() / m_nStride : 0;
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(baseVertex), 0, m_nVertexCount,
                                     m_pIndexBuffer->GetStartIndex(), m_nFaceCount);
        s_nDrawnTriangles += m_nFaceCount;
    }

    D3DXMATRIX world, normalMatrix;
    D3DXMatrixIdentity(&world);
    if (m_pOwner)
        world = m_pOwner->GetWorldMatrix();
    if (!D3DXMatrixInverse(&normalMatrix, nullptr, &world))
        D3DXMatrixIdentity(&normalMatrix);
    // The inverse transpose keeps normals at right angles to the surface under uneven scale.
    // Nothing is renormalised, so a uniform world scale of 2 halves a unit normal and its line.
    D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
    const float length = g_debugVectorsLength;
    CDebugInfo* debug = CDebugInfo::Instance();
    const std::shared_ptr<CManagedVertexBuffer>& tangentStream =
        m_bSmoothNormals ? m_pSmoothedTangentStream : m_pTangentStream;
    const BYTE* tangents = tangentStream ? tangentStream->Lock(false) : nullptr;
    // A record takes 32 bytes, with one vector at byte 0 and the other at byte 16.
    const uint32_t tangentCount = tangentStream ? tangentStream->GetSize() / 32 : 0;
    // The normal is read at byte 12, straight after the position, hence the flag and the 24-byte
    // minimum.
    if (m_pVertexBuffer && m_nStride >= 24 && (m_dwFvf & D3DFVF_NORMAL)) {
        const BYTE* vertices = m_pVertexBuffer->Lock(false);
        const uint32_t count = std::min<uint32_t>(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nStride);
        for (uint32_t i = 0; i < count; ++i) {
            D3DXVECTOR3 p, n, wp, wn;
            std::memcpy(&p, vertices + static_cast<size_t>(i) * m_nStride, 12);
            std::memcpy(&n, vertices + static_cast<size_t>(i) * m_nStride + 12, 12);
            D3DXVec3TransformCoord(&wp, &p, &world);
            D3DXVec3TransformNormal(&wn, &n, &normalMatrix);
            debug->AddLine(wp, wp + length * wn, D3DXVECTOR4(1, 0, 0, 1));
            if (tangents && i < tangentCount) {
                D3DXVECTOR3 t, b, wt, wb;
                std::memcpy(&t, tangents + static_cast<size_t>(i) * 32, 12);
                std::memcpy(&b, tangents + static_cast<size_t>(i) * 32 + 16, 12);
                D3DXVec3TransformNormal(&wt, &t, &normalMatrix);
                D3DXVec3TransformNormal(&wb, &b, &normalMatrix);
                debug->AddLine(wp, wp + length * wt, D3DXVECTOR4(0, 1, 0, 1));
                debug->AddLine(wp, wp + length * wb, D3DXVECTOR4(0, 0, 1, 1));
            }
        }
    }
    rsm->PopStates();
}

void Mesh::DrawBoneBoxes()
{
    if (!m_bBonesResolved)
        ResolveBones();
    const D3DXVECTOR3 extent = m_BoundsMax - m_BoundsMin;
    // A tenth of the mesh's shortest side is the minimum thickness, so a bone without children
    // still gets a box; bounds of 2 by 10 by 1 give 0.1. The outer max stops inverted bounds from
    // giving a negative size.
    const float least = std::max(0.0f, std::min({extent.x, extent.y, extent.z})) * 0.1f;
    for (Object* bone : m_BoneObjects) {
        if (!bone)
            continue;
        // Starting both at zero keeps the bone's own origin in the box. Children at (0, 4, 0) and
        // (1, 3, 0) give high (1, 4, 0) and centre (0.5, 2, 0).
        D3DXVECTOR3 low(0, 0, 0), high(0, 0, 0);
        for (const Object* child : bone->GetChildren()) {
            D3DXVec3Minimize(&low, &low, child->GetLocalPosition());
            D3DXVec3Maximize(&high, &high, child->GetLocalPosition());
        }
        D3DXVECTOR3 size = high - low;
        size.x = std::max(size.x, least);
        size.y = std::max(size.y, least);
        size.z = std::max(size.z, least);
        // Uses low and high, not the widened size, so padding falls evenly on both sides.
        const D3DXVECTOR3 localCentre = (low + high) * 0.5f;
        D3DXVECTOR3 centre;
        D3DXVec3TransformCoord(&centre, &localCentre, &bone->GetWorldMatrix());
        CDebugInfo::Instance()->DrawOrientedBox(centre, size, bone->GetWorldMatrix(), D3DXVECTOR4(1, 1, 1, 1));
    }
}
