// The start-up report's lines about the graphics adapter: its identifier,
// its capabilities field by field, and its video memory. Written through
// the main log.
#pragma once
#include <windows.h>
#include <d3d9.h>

void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 identifier);
void LogDeviceCaps(const D3DCAPS9& caps);
// The adapter's video memory in bytes: the application's queried value when
// it has one, else 0 (unknown).
DWORD GetFreeVideoMemory();
// Video memory of the adapter that drives the monitor; E_FAIL and 0 when
// none is known.
HRESULT QueryVideoMemoryWmi(HMONITOR monitor, DWORD* bytes);
