// The management service's client interfaces, answered by a small
// in-process stand-in that knows one namespace ("\\.\root\cimv2") and one
// class: "Win32_VideoController", one object per display device attached to
// the desktop, with "Name", "PNPDeviceID" (the display device's DeviceID
// followed by "\0") and "AdapterRAM" (the Direct3D adapter model's video
// memory, VT_I4). The class is reached with CreateInstanceEnum or a "WQL"
// query "SELECT * FROM Win32_VideoController".
#pragma once
#include "objbase.h"
#include "oleauto.h"

typedef LONG CIMTYPE;
struct IWbemContext;

inline constexpr GUID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
MIDL_INTERFACE_GUID(IWbemLocator, 0xdc12a687, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24);
MIDL_INTERFACE_GUID(IWbemServices, 0x9556dc99, 0x828c, 0x11cf, 0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7);
MIDL_INTERFACE_GUID(IEnumWbemClassObject, 0x027947e1, 0xd731, 0x11ce, 0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
MIDL_INTERFACE_GUID(IWbemClassObject, 0xdc12a681, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24);

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_S_TIMEDOUT 0x40004
#define WBEM_E_FAILED ((HRESULT)0x80041001L)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008L)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010L)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017L)

struct IWbemClassObject : IUnknown {
    // A property by name; WBEM_E_NOT_FOUND for a name the class lacks.
    STDMETHOD(Get)(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) PURE;
};

struct IEnumWbemClassObject : IUnknown {
    // Up to `count` objects; WBEM_S_FALSE when fewer were left.
    STDMETHOD(Next)(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) PURE;
};

struct IWbemServices : IUnknown {
    STDMETHOD(ExecQuery)(BSTR language, BSTR query, LONG flags, IWbemContext* context,
                         IEnumWbemClassObject** result) PURE;
    STDMETHOD(CreateInstanceEnum)(BSTR className, LONG flags, IWbemContext* context,
                                  IEnumWbemClassObject** result) PURE;
};

struct IWbemLocator : IUnknown {
    STDMETHOD(ConnectServer)(BSTR networkResource, BSTR user, BSTR password, BSTR locale, LONG securityFlags,
                             BSTR authority, IWbemContext* context, IWbemServices** services) PURE;
};

// Proxy security (exported by the built-in module "ole32.dll"): recorded,
// nothing to secure in process.
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0
HRESULT WINAPI CoSetProxyBlanket(IUnknown* proxy, DWORD authn, DWORD authz, WCHAR* principal, DWORD authnLevel,
                                 DWORD impLevel, void* identity, DWORD capabilities);
