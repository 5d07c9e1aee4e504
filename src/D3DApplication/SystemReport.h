// The start-up report in the log: date, processor, system version, rights,
// screensaver values, the graphics adapter's identifier, capabilities and
// formats, and its video memory. Written through the main log.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <powrprof.h>

#include <string>

void LogSystemReport();
// The system's description in `text` (256 characters, cut there); false for
// a system that is not supported.
bool GetWindowsEditionName(char* text);
// That description, or "Unsupported Windows version".
std::string LogWindowsVersion();

void LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 identifier);
void LogDeviceCaps(const D3DCAPS9& caps);
// The formats adapter 0's hardware device takes as textures with `usage`
// (as depth-stencil surfaces) on `adapterFormat`, one line each (the
// names of FormatName); returns how many.
UINT LogTextureFormats(DWORD usage, D3DFORMAT adapterFormat);
UINT LogDepthFormats(D3DFORMAT adapterFormat);

// The adapter's video memory in bytes: the application's queried value when
// it has one, else DirectDraw's total for video-memory surfaces; 0 when
// neither is known.
DWORD GetFreeVideoMemory();
// Video memory of the adapter that drives the monitor, from the management
// service's video controllers; E_FAIL and 0 when none matches.
HRESULT QueryVideoMemoryWmi(HMONITOR monitor, DWORD* bytes);
// The display device ID of the adapter driving the monitor (wide text, at
// most 512 characters with the terminator).
HRESULT GetMonitorDeviceId(HMONITOR monitor, WCHAR* deviceId);

// The pieces of the report apart from where their values come from, so that
// every branch can be shown with values of another machine.
namespace system_report {

// Processor identification leaves as the instruction answers them
// (EAX, EBX, ECX, EDX).
struct ProcessorIds {
    int basic0[4];
    int basic1[4];
    int extended0[4];
    int extended1[4];
    int brand[3][4];  // extended leaves 2 to 4
};
ProcessorIds ReadProcessorIds();
void LogProcessor(const ProcessorIds& ids);

// One answer of the power information service.
void LogCoreFrequencies(NTSTATUS status, const PROCESSOR_POWER_INFORMATION* records, DWORD count, int measuredMhz);

struct WindowsFacts {
    bool versionKnown;
    OSVERSIONINFOEXA version;
    SYSTEM_INFO system;
    DWORD productType;  // GetProductInfo's answer
    int serverR2;       // GetSystemMetrics(SM_SERVERR2)
};
WindowsFacts ReadWindowsFacts();
bool DescribeWindows(const WindowsFacts& facts, char* text);

}  // namespace system_report
