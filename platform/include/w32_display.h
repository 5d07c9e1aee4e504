// What the layer tells about display adapters beyond the Direct3D 9
// interface, for the start-up report and the default quality settings.
#pragma once
#include "windef.h"

// Bytes of video memory of the Direct3D adapter whose monitor this is (the
// adapter model Direct3DCreate9 reports); 0 when no adapter drives it.
UINT W32AdapterVideoMemory(HMONITOR monitor);
// Bytes of video memory of the first adapter of that model (the default
// display); 0 when it has none.
UINT W32DefaultAdapterVideoMemory();

// Test hooks: make the management service's video controller query (its
// locator refuses to connect) or DirectDraw (creation fails) fail, so that
// callers' fallbacks run. Both answer again after a call with false.
namespace w32_display_test {
void FailManagementQueries(bool fail);
void FailDirectDraw(bool fail);
bool ManagementQueriesFail();
bool DirectDrawFails();
}  // namespace w32_display_test
