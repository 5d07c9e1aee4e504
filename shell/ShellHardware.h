// What the settings dialog needs of the display hardware beyond Direct3D:
// the video memory of the chosen monitor's adapter (for the defaults) and
// the name a monitor reports of itself (for the monitor list). Failures give
// 0 bytes or an empty name; nothing is logged.
#pragma once
#include <windows.h>

#include <string>

// Bytes of video memory of the adapter of the stored "CurMonitor" (adapter 0
// when that is missing or out of range); 0 when unknown.
DWORD QueryVideoMemory();
// The monitor's own name from its "WmiMonitorID" record (matched by model
// id), at most 64 characters; empty when none matches.
std::string QueryMonitorFriendlyNames(const DISPLAY_DEVICEA& device);
// The second backslash-separated part ("a\\ABC1234\\x" gives "ABC1234");
// runs of backslashes count as one, leading ones are skipped.
std::wstring GetDeviceModelId(const std::wstring& text);
