// DirectDraw, as far as the video-memory query needs it: the device list
// (one device per monitor, after the primary display driver with a null
// GUID) and DirectDraw 7's free video memory, answered from the Direct3D
// adapter model. Reached through the built-in module "ddraw.dll" as on
// Windows, or directly.
#pragma once
#include "objbase.h"

#define DDSCAPS_VIDEOMEMORY 0x00004000L
#define DDSCAPS_LOCALVIDMEM 0x10000000L
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001L
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DD_OK S_OK

MIDL_INTERFACE_GUID(IDirectDraw7, 0x15e65ec0, 0x3b9c, 0x11d2, 0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b);

typedef struct _DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

struct IDirectDraw7 : IUnknown {
    // Total and free bytes for surfaces with the given capabilities; only
    // DDSCAPS_VIDEOMEMORY (and DDSCAPS_LOCALVIDMEM) surfaces are known.
    STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

typedef BOOL(WINAPI* LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                                           HMONITOR monitor);

// Only the default display (a null GUID) and IID_IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* out, REFIID iid, IUnknown* outer);
HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
