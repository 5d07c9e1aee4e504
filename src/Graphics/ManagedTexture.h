// A device texture of fixed size, format, usage and pool, created on first
// use and released at device loss unless it lives in the managed pool; the
// next GetTexture creates it again. Shared through its intrusive count.
// Not counted in the video-memory counters. Main thread only.
#pragma once
#include "Graphics/DeviceObject.h"
#include "Graphics/RefCounter.h"

#include <d3d9.h>

class CManagedTexture : public CDeviceObject, public RefCounter {
public:
    CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool);
    ~CManagedTexture() override;

    // Null when the creation failed; the next call tries again.
    IDirect3DTexture9* GetTexture();
    HRESULT GetLastResult() const { return m_LastResult; }
    // How many times the texture was created: a change says that what it
    // held was lost.
    unsigned GetCreationCount() const { return m_nCreations; }
    void OnLostDevice() override;

private:
    IDirect3DTexture9* m_pTexture = nullptr;
    UINT m_nWidth;
    UINT m_nHeight;
    UINT m_nLevels = 1;
    D3DFORMAT m_Format;
    DWORD m_dwUsage;
    D3DPOOL m_Pool;
    bool m_bManaged;
    HRESULT m_LastResult = 0;
    unsigned m_nCreations = 0;
};
