// The display adapters and monitors as the application lists them before any
// window or device exists: per adapter its identifier, desktop mode and the
// device types with their accepted full-screen modes; per monitor its
// rectangle, refresh rate and the adapter that drives it. Plain records of
// fixed size; the settings program lists adapters and monitors in the same
// layout.
#pragma once
#include <windows.h>
#include <d3d9.h>

// One accepted full-screen mode.
struct ModeInfo {
    DWORD Width;
    DWORD Height;
    D3DFORMAT Format;              // the back-buffer format
    DWORD dwBehavior;              // D3DCREATE_HARDWARE_VERTEXPROCESSING or D3DCREATE_SOFTWARE_VERTEXPROCESSING
    D3DFORMAT DepthStencilFormat;  // D3DFMT_UNKNOWN when no depth buffer is wanted
};

// One device type of an adapter.
struct DeviceInfo {
    static constexpr DWORD kMaxModes = 150;

    D3DDEVTYPE DeviceType;  // always D3DDEVTYPE_HAL
    D3DCAPS9 d3dCaps;
    const char* strDesc;    // "HAL"
    BOOL bCanDoWindowed;    // the desktop format passed every check
    DWORD dwNumModes;
    ModeInfo modes[kMaxModes];
    DWORD dwCurrentMode;    // index into modes of the mode to use
    BOOL bWindowed;         // equals bCanDoWindowed after the enumeration
    DWORD MultiSampleType;  // 0
};

// One listed adapter.
struct AdapterInfo {
    static constexpr DWORD kMaxDevices = 5;

    D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
    D3DDISPLAYMODE d3ddmDesktop;  // the adapter's current display mode
    DWORD dwNumDevices;           // 0 or 1 in practice
    DeviceInfo devices[kMaxDevices];
    DWORD dwCurrentDevice;        // index into devices
};

// One monitor attached to the desktop.
struct MonitorInfo {
    char strAdapterDescription[128];  // the display device's description
    char strMonitorDescription[128];  // its first monitor's description
    HMONITOR hMonitor;                // the monitor that contains rcMonitor; null when none does
    RECT rcMonitor;                   // desktop coordinates
    int nAdapterIndex;                // index in the adapter list by device name; -1 when none
    HWND hWnd;                        // the window made for this monitor; null until then
    DWORD dwRefreshRate;              // Hz of the current settings
};
