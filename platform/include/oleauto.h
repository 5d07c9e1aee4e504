// Automation strings and variants, as far as the management queries use
// them. BSTR is a wide string allocated by SysAllocString (no length
// prefix is read by anything here).
#pragma once
#include "windef.h"

typedef WCHAR* BSTR;
typedef unsigned short VARTYPE;

enum VARENUM { VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11, VT_UI4 = 19 };

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        UINT uintVal;
        short boolVal;
        BSTR bstrVal;
    };
} VARIANT, VARIANTARG;

BSTR WINAPI SysAllocString(const WCHAR* text);
void WINAPI SysFreeString(BSTR text);
void WINAPI VariantInit(VARIANT* v);
HRESULT WINAPI VariantClear(VARIANT* v);
