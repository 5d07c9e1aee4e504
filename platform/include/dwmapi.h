// Desktop Window Manager: whether the desktop is composited. Composition is
// on while a compositing manager owns the display's _NET_WM_CM_S<screen>
// selection. The composition switch (dwmapi ordinal 102, by ordinal only)
// is recorded and changes nothing: the layer does not replace the user's
// compositing manager.
#pragma once
#include "windef.h"
#include "winerror.h"

#define WM_DWMCOMPOSITIONCHANGED 0x031E

extern "C" HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled);
