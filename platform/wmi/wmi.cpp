// The management service stand-in: one namespace, one class
// ("Win32_VideoController"), objects made from the display devices and the
// Direct3D adapter model at the time of the query. Also the automation
// strings and variants it hands out, and the failure switch of the tests.
#include "win32/com/counted.h"

#include <w32_display.h>
#include <wbemcli.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// Both are set by the tests and may be read on other threads. Among the objects here,
// ConnectServer alone consults the first.
std::atomic<bool> g_failManagement{false};
std::atomic<bool> g_failDirectDraw{false};

std::wstring Wide(const char* text)
{
    std::wstring out;
    // Widens byte by byte, as Latin-1. The cast to unsigned char keeps a byte such as 0xE9 at
    // U+00E9 where a signed char would be extended to a negative value.
    for (const char* p = text; *p; ++p)
        out += WCHAR(static_cast<unsigned char>(*p));
    return out;
}

// Compares without regard to case. A null first argument matches nothing, so callers can pass
// optional strings unchecked.
bool SameText(const WCHAR* a, const wchar_t* b)
{
    if (!a)
        return false;
    for (; *a && *b; ++a, ++b)
        if (towlower(wint_t(*a)) != towlower(wint_t(*b)))
            return false;
    // True only if both strings ended together: "Name" against "Names" stops at the terminator and
    // the "s", which differ.
    return *a == *b;
}

using w32com::Counted;

// A snapshot of one display device, filled in by VideoControllers and not refreshed afterwards.
struct VideoController final : Counted<IWbemClassObject> {
    std::wstring name, pnpDeviceId;
    UINT adapterRam = 0;
    const GUID& InterfaceId() const override { return IID_IWbemClassObject; }
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR property, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override
    {
        if (!property || !value)
            return WBEM_E_INVALID_PARAMETER;
        // Overwrites the variant without freeing it, so the caller must not pass one that still
        // owns a string. With an unknown property it stays VT_EMPTY.
        VariantInit(value);
        if (flavor)
            *flavor = 0;
        if (SameText(property, L"Name") || SameText(property, L"PNPDeviceID")) {
            value->vt = VT_BSTR;
            // The caller owns this copy and frees it with VariantClear.
            value->bstrVal = SysAllocString(SameText(property, L"Name") ? name.c_str() : pnpDeviceId.c_str());
            if (type)
                *type = 8;  // CIM_STRING
            return WBEM_S_NO_ERROR;
        }
        if (SameText(property, L"AdapterRAM")) {
            // The class reports its 32-bit unsigned figures in a VT_I4.
            value->vt = adapterRam ? VT_I4 : VT_NULL;
            value->ulVal = adapterRam;
            if (type)
                *type = 19;  // CIM_UINT32
            return WBEM_S_NO_ERROR;
        }
        return WBEM_E_NOT_FOUND;
    }
};

struct Enumerator final : Counted<IEnumWbemClassObject> {
    // Owns one reference to each object from next onwards; those before it have passed to the
    // caller.
    std::vector<VideoController*> objects;
    size_t next = 0;
    const GUID& InterfaceId() const override { return IID_IEnumWbemClassObject; }
    ~Enumerator() override
    {
        // Releases only what was not fetched, since the rest is the caller's to release.
        for (size_t i = next; i < objects.size(); ++i)
            objects[i]->Release();
    }
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** out, ULONG* returned) override
    {
        if (!out || !returned)
            return WBEM_E_INVALID_PARAMETER;
        ULONG n = 0;
        // Hands the enumerator's reference over, so there is no AddRef. Asking for 2 with 1 left
        // returns 1 object and WBEM_S_FALSE, and slots past the returned count are not written.
        while (n < count && next < objects.size())
            out[n++] = objects[next++];
        *returned = n;
        return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
};

// The class's objects now: one per display device on the desktop.
Enumerator* VideoControllers()
{
    auto* e = new Enumerator;
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0))
            break;
        // Mirroring drivers and devices that are not part of the desktop are passed over; the loop
        // goes on, as later indexes may still qualify.
        if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ||
            !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        auto* object = new VideoController;
        object->name = Wide(device.DeviceString);
        // The literal adds two characters, a backslash and the digit 0, not a terminator.
        object->pnpDeviceId = Wide(device.DeviceID) + L"\\0";
        struct Find {
            const char* name;
            HMONITOR found;
        } find{device.DeviceName, nullptr};
        // Looks for the monitor that belongs to this device by comparing device names. The
        // callback captures nothing, so the name and the result travel through the LPARAM;
        // returning FALSE ends the search at the first match.
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
                auto* f = reinterpret_cast<Find*>(param);
                MONITORINFOEXA info{};
                info.cbSize = sizeof info;
                if (GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info)) && strcasecmp(info.szDevice, f->name) == 0) {
                    f->found = monitor;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
        // Without a matching monitor the size is 0, which Get reports as null.
        object->adapterRam = find.found ? W32AdapterVideoMemory(find.found) : 0;
        e->objects.push_back(object);
    }
    return e;
}

struct Services final : Counted<IWbemServices> {
    const GUID& InterfaceId() const override { return IID_IWbemServices; }
    HRESULT STDMETHODCALLTYPE ExecQuery(BSTR language, BSTR query, LONG, IWbemContext*,
                                        IEnumWbemClassObject** result) override
    {
        if (!result)
            return WBEM_E_INVALID_PARAMETER;
        *result = nullptr;
        if (!SameText(language, L"WQL"))
            return WBEM_E_INVALID_PARAMETER;
        // The whole text must match apart from case: other spacing, a property list or a WHERE
        // clause is an invalid query.
        if (!SameText(query, L"SELECT * FROM Win32_VideoController"))
            return WBEM_E_INVALID_QUERY;
        *result = VideoControllers();
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(BSTR className, LONG, IWbemContext*,
                                                 IEnumWbemClassObject** result) override
    {
        if (!result)
            return WBEM_E_INVALID_PARAMETER;
        *result = nullptr;
        if (!SameText(className, L"Win32_VideoController"))
            return WBEM_E_INVALID_CLASS;
        *result = VideoControllers();
        return WBEM_S_NO_ERROR;
    }
};

struct Locator final : Counted<IWbemLocator> {
    const GUID& InterfaceId() const override { return IID_IWbemLocator; }
    HRESULT STDMETHODCALLTYPE ConnectServer(BSTR resource, BSTR, BSTR, BSTR, LONG, BSTR, IWbemContext*,
                                            IWbemServices** services) override
    {
        if (!services)
            return WBEM_E_INVALID_PARAMETER;
        *services = nullptr;
        // Checked before the namespace, so with the switch on every connection fails the same way.
        // Services that were already handed out keep working.
        if (g_failManagement)
            return WBEM_E_FAILED;
        if (!SameText(resource, L"\\\\.\\root\\cimv2") && !SameText(resource, L"root\\cimv2"))
            return WBEM_E_INVALID_NAMESPACE;
        *services = new Services;
        return WBEM_S_NO_ERROR;
    }
};

}  // namespace

HRESULT WmiCreateLocator(REFIID riid, void** out)
{
    // QueryInterface takes the caller's reference and Release gives up the one from new. If the
    // interface is not supported, that Release destroys the locator.
    auto* locator = new Locator;
    const HRESULT hr = locator->QueryInterface(riid, out);
    locator->Release();
    return hr;
}

HRESULT WINAPI CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, WCHAR*, DWORD, DWORD, void*, DWORD)
{
    // The objects here are called directly and have no proxy to configure, so any settings are
    // accepted; only a null pointer is refused.
    return proxy ? S_OK : E_INVALIDARG;
}

// A plain heap block without the length prefix of a real BSTR, so the text ends at its first zero
// character. Returns null for null text or when memory runs out.
BSTR WINAPI SysAllocString(const WCHAR* text)
{
    if (!text)
        return nullptr;
    const size_t n = wcslen(text);
    auto* copy = static_cast<BSTR>(malloc((n + 1) * sizeof(WCHAR)));
    if (copy)
        std::memcpy(copy, text, (n + 1) * sizeof(WCHAR));
    return copy;
}

void WINAPI SysFreeString(BSTR text)
{
    // Pairs with the malloc in SysAllocString; null is allowed, as free ignores it.
    free(text);
}

void WINAPI VariantInit(VARIANT* v)
{
    if (v) {
        std::memset(v, 0, sizeof *v);
        v->vt = VT_EMPTY;
    }
}

HRESULT WINAPI VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    // The string is the only owned value that Get stores. Resetting the variant afterwards makes a
    // second clear harmless.
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

namespace w32_display_test {
void FailManagementQueries(bool fail) { g_failManagement = fail; }
void FailDirectDraw(bool fail) { g_failDirectDraw = fail; }
bool ManagementQueriesFail() { return g_failManagement; }
bool DirectDrawFails() { return g_failDirectDraw; }
}  // namespace w32_display_test
