// COM start-up (counted per thread) and the class table of CoCreateInstance.
#include "objbase.h"
#include "wbemcli.h"

// The classes of the layer.
HRESULT DirectShowCreateFilterGraph(REFIID riid, void** out);
extern const GUID kClsidFilterGraph;
HRESULT WmiCreateLocator(REFIID riid, void** out);

namespace {
thread_local int t_comInitialized = 0;
}

HRESULT WINAPI CoInitialize(LPVOID)
{
    // S_FALSE: already initialised on this thread (still counted, as on Windows).
    return t_comInitialized++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize(void)
{
    if (t_comInitialized > 0)
        --t_comInitialized;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (t_comInitialized == 0)
        return CO_E_NOTINITIALIZED;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    if (clsid == kClsidFilterGraph)
        return DirectShowCreateFilterGraph(riid, out);
    if (clsid == CLSID_WbemLocator)
        return WmiCreateLocator(riid, out);
    return REGDB_E_CLASSNOTREG;
}
