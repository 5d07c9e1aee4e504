// The water surface's own geometry: a private copy of the water object's
// first mesh, positions already in world space, in pooled vertex and index
// buffers. Taken once by Create; later movement of the object is not seen.
// The pooled buffers rebuild themselves after a device loss. Main thread only.
#pragma once
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>

#include "Graphics/BufferManager.h"

class GeomObject;

class WaterSurfaceObject {
public:
    WaterSurfaceObject() = default;
    WaterSurfaceObject(const WaterSurfaceObject&) = delete;
    WaterSurfaceObject& operator=(const WaterSurfaceObject&) = delete;

    // E_FAIL without a device or when the object has no mesh.
    HRESULT Create(GeomObject& water);
    // Draws with whatever shaders, textures and states are current.
    void Draw();
    void Release();

    DWORD GetFVF() const { return m_dwFVF; }
    const D3DXVECTOR3& GetWorldPosition() const { return m_WorldPosition; }
    // The box of the copied positions; false before a Create that copied any.
    bool GetWorldBounds(D3DXVECTOR3& lo, D3DXVECTOR3& hi) const;
    uint32_t GetVertexCount() const { return m_nVertexCount; }
    uint32_t GetFaceCount() const { return m_nFaceCount; }
    uint32_t GetStride() const { return m_nStride; }
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_pVertices; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pIndices; }

private:
    CRenderStateManager* m_pStateManager = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_pVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pIndices;
    uint32_t m_nStride = 0;
    uint32_t m_nVertexCount = 0;
    uint32_t m_nFaceCount = 0;
    DWORD m_dwFVF = 0;
    D3DXVECTOR3 m_WorldPosition{0, 0, 0};
    bool m_bHasBounds = false;
    D3DXVECTOR3 m_BoundsLo{0, 0, 0};
    D3DXVECTOR3 m_BoundsHi{0, 0, 0};
};
