// Lazily created device textures that survive device loss.
#include "Graphics/ManagedTexture.h"

#include "Graphics/RenderStateManager.h"

// Creates a Direct3D texture on demand and lets it go when the device is lost. The constructor
// just records the parameters; GetTexture does the creation, and OnLostDevice returns the object
// to that uncreated state.
CManagedTexture::CManagedTexture(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : m_nWidth(width), m_nHeight(height), m_Format(format), m_dwUsage(usage), m_Pool(pool),
      m_bManaged(pool == D3DPOOL_MANAGED)
{
}

CManagedTexture::~CManagedTexture()
{
    if (m_pTexture)
        m_pTexture->Release();
}

IDirect3DTexture9* CManagedTexture::GetTexture()
{
    if (!m_pTexture) {
        IDirect3DDevice9* device = CRenderStateManager::Instance()->GetDevice();
        m_LastResult = device ? device->CreateTexture(m_nWidth, m_nHeight, m_nLevels, m_dwUsage, m_Format, m_Pool,
                                                      &m_pTexture, nullptr)
                              : D3DERR_INVALIDCALL;
        if (FAILED(m_LastResult))
            m_pTexture = nullptr;
        else
            ++m_nCreations;
    }
    return m_pTexture;
}

void CManagedTexture::OnLostDevice()
{
    // Direct3D 9 refuses a device Reset while default-pool resources exist, whereas managed ones
    // are restored by the runtime.
    if (m_bManaged || !m_pTexture)
        return;
    m_pTexture->Release();
    m_pTexture = nullptr;
}
