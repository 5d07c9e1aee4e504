// The COM base interface and the method-declaration macros of the Windows
// headers, as abstract C++ classes. Interfaces here are plain C++ vtables;
// nothing outside this program calls them, so only the C++ shape matters.
#pragma once
#include "windef.h"
#include "winerror.h"

#ifndef STDMETHOD
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#endif

// IID_<name> with the interface's documented identifier.
#define MIDL_INTERFACE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID IID_##name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

MIDL_INTERFACE_GUID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObj) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

protected:
    // Objects die through Release only.
    virtual ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
