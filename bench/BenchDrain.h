// Waits for the rasteriser in a benchmark: what a frame costs is only
// known once its pixels are drawn.
#pragma once
#include <d3d9.h>

namespace bench {

// Waits until the rasteriser has drawn everything asked of it so far: one
// back-buffer pixel copied into a surface the CPU reads.
class Drain {
public:
    explicit Drain(IDirect3DDevice9* device) : m_pDevice(device)
    {
        device->CreateRenderTarget(1, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &m_pTarget, nullptr);
        device->CreateOffscreenPlainSurface(1, 1, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &m_pCopy, nullptr);
    }
    ~Drain()
    {
        if (m_pTarget)
            m_pTarget->Release();
        if (m_pCopy)
            m_pCopy->Release();
    }
    void operator()()
    {
        IDirect3DSurface9* back = nullptr;
        if (!m_pTarget || !m_pCopy || FAILED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
            return;
        const RECT pixel{0, 0, 1, 1};
        m_pDevice->StretchRect(back, &pixel, m_pTarget, nullptr, D3DTEXF_NONE);
        m_pDevice->GetRenderTargetData(m_pTarget, m_pCopy);
        back->Release();
    }

private:
    IDirect3DDevice9* m_pDevice;
    IDirect3DSurface9* m_pTarget = nullptr;
    IDirect3DSurface9* m_pCopy = nullptr;
};

}  // namespace bench
