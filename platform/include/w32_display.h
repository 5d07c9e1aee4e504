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

// The stand-in for the "WmiMonitorID" records of the "ROOT\WMI" namespace:
// one per monitor whose display gives its EDID, the instance name
// "DISPLAY\<model>\<n>" (model: maker letters and product code, as in the
// monitor's device id) and the codes of the EDID's monitor-name descriptor.
struct W32WmiMonitorId {
    char instanceName[128];
    BOOL hasNameLength;      // "UserFriendlyNameLength" present and not null
    UINT nameLength;
    BOOL hasName;            // "UserFriendlyName" present, not null, an array
    UINT nameCodeCount;      // elements of the array (at most 64)
    UINT nameCodes[64];
};
// Copies up to `capacity` records; returns how many exist.
UINT W32QueryWmiMonitorIds(struct W32WmiMonitorId* records, UINT capacity);
// Test switch: from now on the records are these (copied); NULL: the display's again.
void W32SetWmiMonitorIds(const struct W32WmiMonitorId* records, UINT count);
