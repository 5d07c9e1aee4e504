// Off-screen render target: a one-level render-target texture with an
// optional depth buffer. Between Begin and End all drawing goes into the
// texture. Depth buffers come from a process-wide cache, one surface per size
// and format, which holds a reference of its own to every listed surface.
// At device loss the texture and depth buffer are released and the cache is
// emptied; Begin creates them again. The cache is also emptied when the last
// target is destroyed. Main thread only.
#pragma once
#include "Graphics/DeviceObject.h"

#include <d3d9.h>
#include <d3dx9math.h>

class CRenderToTexture : public CDeviceObject {
public:
    CRenderToTexture();
    ~CRenderToTexture() override;

    // A width, height or format of 0 takes the back buffer's. An external
    // depth buffer of exactly the target's final size is used instead of a
    // cached one.
    HRESULT Create(IDirect3DDevice9* device, bool wantsDepth, UINT width = 0, UINT height = 0,
                   D3DFORMAT format = D3DFMT_UNKNOWN, IDirect3DSurface9* externalDepth = nullptr);
    HRESULT Begin(bool clear);
    HRESULT End();
    HRESULT Clear();
    void ReleaseSurfaces();
    void OnLostDevice() override;

    HRESULT CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** out);
    HRESULT CreateRenderTarget();

    IDirect3DTexture9* GetTexture();
    IDirect3DSurface9* GetDepthBuffer();
    bool IsCreated() const { return m_bCreated; }
    D3DVIEWPORT9* GetViewport() { return &m_Viewport; }
    void SetViewport(const D3DVIEWPORT9& viewport) { m_Viewport = viewport; }
    void SetClearColor(const D3DXCOLOR& color) { m_ClearColor = color; }
    UINT GetWidth() const { return m_nWidth; }
    UINT GetHeight() const { return m_nHeight; }
    D3DFORMAT GetFormat() const { return m_Format; }
    bool UsesExternalDepth() const { return m_bExternalDepth; }
    // How many textures have been made so far: a new one holds nothing drawn.
    unsigned GetCreationCount() const { return m_nCreations; }

    // The shared depth buffers (each with the cache's own reference).
    static UINT GetDepthBufferCacheSize();
    static void EmptyDepthBufferCache();

private:
    bool m_bCreated = false;
    bool m_bWantsDepth = false;
    bool m_bDepthHasStencil = false;
    bool m_bCapsRead = false;
    bool m_bPowerOfTwoOnly = false;
    UINT m_nWidth = 0;
    UINT m_nHeight = 0;
    D3DFORMAT m_Format = D3DFMT_UNKNOWN;
    D3DSURFACE_DESC m_BackBufferDesc = {};
    bool m_bExternalDepth = false;
    unsigned m_nCreations = 0;
    IDirect3DTexture9* m_pTexture = nullptr;
    IDirect3DSurface9* m_pSavedTarget = nullptr;
    IDirect3DSurface9* m_pSavedDepth = nullptr;
    IDirect3DSurface9* m_pDepth = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    bool m_bDepthParams = false;
    UINT m_nDepthWidth = 0;
    UINT m_nDepthHeight = 0;
    D3DFORMAT m_DepthFormat = D3DFMT_UNKNOWN;
    D3DVIEWPORT9 m_SavedViewport = {};
    D3DVIEWPORT9 m_Viewport = {};
    D3DXCOLOR m_ClearColor = D3DXCOLOR(0, 0, 0, 1);
};

// The Direct3D name of a format for log lines ("UNKNOWN FORMAT" otherwise).
const char* FormatName(D3DFORMAT format);

// Power-of-two helpers through log2 of the size as a float.
UINT NearestPowerOfTwo(UINT size);
UINT PreviousPowerOfTwo(UINT size);
bool IsPowerOfTwo(UINT size);

// The first of X8R8G8B8, A8R8G8B8, X1R5G5B5, R5G6B5 usable as a render-target
// texture with the current display format; D3DFMT_UNKNOWN when none is.
D3DFORMAT ChooseRenderTargetFormat(IDirect3DDevice9* device);
bool CheckRenderTargetFormat(IDirect3D9* direct3d, D3DFORMAT adapterFormat, D3DFORMAT format);
