// Screenshots of the front buffer.
#include "D3DApplication/Screenshot.h"

#include "Utils/Numeric.h"

#include <d3dx9tex.h>
#include <shlobj.h>

#include <stdexcept>

// Saves the front buffer as a JPEG, choosing a file name when the caller gives none.
// NextScreenshotPath builds the name from the first folder it can get and the first number with no
// file behind it, so a deleted screenshot's number is used again. TakeScreenshot copies the front
// buffer into a scratch surface of the display mode's size, writes it out, and releases what it
// holds on each way out.
std::string NextScreenshotPath(const char* prefix)
{
    char folder[MAX_PATH] = {};
    std::string base;
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, folder)))
        base = std::string(folder) + "\\";
    else if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder)))
        base = std::string(folder) + "\\";  // here the home directory stands for "C:\"
    else
        base = "C:\\";
    base += prefix ? prefix : "";
    std::string candidate;
    for (int n = 1; n < 1000; ++n) {
        candidate = base + FormatString(" Screenshot %02i.jpg", n);
        if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return candidate;  // number 999, overwritten
}

int TakeScreenshot(UINT adapter, bool useSwapChain, IDirect3DDevice9* device, const char* prefix, const char* path)
{
    if (!device)
        throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
    const std::string file = path ? std::string(path) : NextScreenshotPath(prefix);

    IDirect3D9* d3d = nullptr;
    IDirect3DSurface9* surface = nullptr;
    // The throws below would skip any later clean-up, so each failure calls this first.
    const auto release = [&] {
        if (surface)
            surface->Release();
        if (d3d)
            d3d->Release();
        surface = nullptr;
        d3d = nullptr;
    };
    D3DDISPLAYMODE mode{};
    // GetDirect3D adds a reference, which release gives back.
    device->GetDirect3D(&d3d);
    if (d3d)
        d3d->GetAdapterDisplayMode(adapter, &mode);
    // GetFrontBufferData delivers 32-bit A8R8G8B8 whatever the display format, and needs a surface
    // in memory the processor can reach.
    if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                   &surface, nullptr))) {
        release();
        throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
    }
    if (FAILED(device->GetFrontBufferData(useSwapChain ? adapter : 0, surface))) {
        release();
        throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
    }
    if (FAILED(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr))) {
        release();
        throw std::runtime_error(
            FormatString("Function \"Screenshot\": The file \"%s\" could not be created.", file.c_str()));
    }
    release();
    return 0;
}
