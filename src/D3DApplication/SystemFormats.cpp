// The start-up report's format lists.
#include "D3DApplication/SystemFormats.h"

#include "D3DApplication/d3dapp.h"
#include "Graphics/RenderToTexture.h"
#include "Utils/Log.h"

namespace {

// Tests fixed lists of texture and depth formats against the first adapter, logs the names of
// those it accepts and returns their number. Both public functions pass their list to
// LogUsableFormats, differing only in list, usage and resource type; the order of a list is the
// order in the log.
const D3DFORMAT kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
    D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
    D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};

const D3DFORMAT kDepthFormats[] = {
    D3DFMT_D16_LOCKABLE, D3DFMT_D32,     D3DFMT_D15S1,         D3DFMT_D24S8,  D3DFMT_D16,
    D3DFMT_D24X8,        D3DFMT_D24X4S4, D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8,
};

// Logs each format of the list that adapter 0's hardware device takes as
// the resource type with the usage.
template <size_t N>
int LogUsableFormats(const D3DFORMAT (&formats)[N], DWORD usage, D3DRESOURCETYPE type, D3DFORMAT adapterFormat)
{
    // The application's Direct3D object is borrowed when there is one; otherwise a temporary one
    // is made, and only that one is released at the end. Without either, the count is 0.
    IDirect3D9* d3d = g_pD3DApp && g_pD3DApp->m_pD3D ? g_pD3DApp->m_pD3D : nullptr;
    const bool own = !d3d;
    if (own)
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return 0;
    int count = 0;
    for (D3DFORMAT format : formats) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, type, format))) {
            LogPrint(&g_MainLog, "%s\n", FormatName(format));
            ++count;
        }
    }
    if (own)
        d3d->Release();
    return count;
}

}  // namespace

int LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat)
{
    return LogUsableFormats(kTextureFormats, usage, D3DRTYPE_TEXTURE, adapterFormat);
}

int LogDepthFormats(D3DFORMAT adapterFormat)
{
    // Depth buffers are checked as surfaces, not textures, so a format listed here need not be
    // usable as a depth texture.
    return LogUsableFormats(kDepthFormats, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, adapterFormat);
}
