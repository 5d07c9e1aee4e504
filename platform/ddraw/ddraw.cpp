// DirectDraw's device list and video memory over the window layer's
// monitors and the Direct3D adapter model.
#include "win32/com/counted.h"

#include <ddraw.h>
#include <w32_display.h>
#include <windows.h>

#include <atomic>
#include <cstring>

namespace {

struct DirectDraw final : w32com::Counted<IDirectDraw7> {
    const GUID& InterfaceId() const override { return IID_IDirectDraw7; }
    HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override
    {
        if (!caps || (!total && !free))
            return DDERR_INVALIDPARAMS;
        const DWORD known = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        if (!(caps->dwCaps & DDSCAPS_VIDEOMEMORY) || (caps->dwCaps & ~known))
            return DDERR_INVALIDPARAMS;
        const DWORD bytes = W32DefaultAdapterVideoMemory();
        if (total)
            *total = bytes;
        if (free)
            *free = bytes;  // nothing here allocates DirectDraw surfaces
        return DD_OK;
    }
};

}  // namespace

HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* out, REFIID iid, IUnknown* outer)
{
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (guid || outer || !(iid == IID_IDirectDraw7))
        return DDERR_INVALIDPARAMS;
    if (w32_display_test::DirectDrawFails())
        return DDERR_GENERIC;
    *out = static_cast<IDirectDraw7*>(new DirectDraw);
    return DD_OK;
}

HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags)
{
    if (!callback)
        return DDERR_INVALIDPARAMS;
    char description[] = "Primary Display Driver";
    char driver[] = "display";
    if (!callback(nullptr, description, driver, context, nullptr))
        return DD_OK;
    if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES))
        return DD_OK;
    struct Walk {
        LPDDENUMCALLBACKEXA callback;
        LPVOID context;
        DWORD index;
    } walk{callback, context, 0};
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(param);
            MONITORINFOEXA info{};
            info.cbSize = sizeof info;
            if (!GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info)))
                return TRUE;
            // A device GUID of its own per monitor, stable within the run.
            GUID id = {0x67685559, 0x3106, 0x11d0, {0xb9, 0x71, 0x00, 0xaa, 0x00, 0x34, 0x2f, 0x00}};
            id.Data1 += ++w->index;
            char desc[] = "Display device";
            return w->callback(&id, desc, info.szDevice, w->context, monitor);
        },
        reinterpret_cast<LPARAM>(&walk));
    return DD_OK;
}
