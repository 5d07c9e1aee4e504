// Reference counting and QueryInterface for the layer's small COM objects
// of one interface. Internal to the platform layer.
#pragma once
#include "unknwn.h"

#include <atomic>

namespace w32com {

template <class Interface>
struct Counted : Interface {
    std::atomic<ULONG> refs{1};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == InterfaceId() || IsBaseInterface(riid)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    virtual const GUID& InterfaceId() const = 0;
    // Interfaces the one interface derives from besides IUnknown.
    virtual bool IsBaseInterface(REFIID) const { return false; }
};

}  // namespace w32com
