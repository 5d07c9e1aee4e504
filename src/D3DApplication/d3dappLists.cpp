// The adapter and monitor lists of the application base: every adapter with
// its desktop mode, its hardware device and the full-screen modes the device
// accepts with a depth-stencil format; every monitor attached to the desktop.
#include "D3DApplication/d3dapp.h"

#include "Utils/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Counts the modes of both display formats together; a further distinct mode is dropped without an
// error.
constexpr DWORD kMaxCollectedModes = 100;

// Folds the major and minor bytes into one decimal number, so version 2.0 (low word 0x0200) gives
// 20 and 1.4 (0x0104) gives 14. m_dwMinPixelShaderVersion has to be on the same scale, since
// BuildDeviceList compares the two directly.
DWORD ShaderVersion(DWORD version) { return ((version >> 8) & 0xFF) * 10 + (version & 0xFF); }

// The verdict on one display format, reached once per adapter and then copied into every mode of
// that format. The fields other than format keep their defaults until the device accepts the
// format.
struct FormatChoice {
    D3DFORMAT format;
    bool accepted = false;
    DWORD behavior = 0;
    D3DFORMAT depth = D3DFMT_UNKNOWN;
};

}  // namespace

// Fills m_Adapters in two passes per adapter: first the distinct modes and formats are collected,
// then the hardware device is tested once per format and the modes of accepted formats are stored.
// An adapter counts only when at least one mode is left.
HRESULT CD3DApplication::BuildDeviceList()
{
    const UINT ordinals = m_pD3D->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < ordinals && m_dwNumAdapters < kMaxAdapters; ++ordinal) {
        // The record index follows the adapters kept, not the ordinal: m_dwNumAdapters stays put
        // for a rejected adapter, so the next ordinal overwrites its half-filled record.
        AdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
        m_pD3D->GetAdapterIdentifier(ordinal, 0, &adapter.d3dAdapterIdentifier);
        m_pD3D->GetAdapterDisplayMode(ordinal, &adapter.d3ddmDesktop);
        adapter.dwNumDevices = 0;
        adapter.dwCurrentDevice = 0;

        // Full-screen sizes of the two display formats; rates are not told apart.
        std::vector<D3DDISPLAYMODE> modes;
        // The desktop format goes in first and stays at index 0; the windowed test further down
        // relies on that position.
        std::vector<FormatChoice> formats{{adapter.d3ddmDesktop.Format}};
        for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
            const UINT count = m_pD3D->GetAdapterModeCount(ordinal, format);
            for (UINT i = 0; i < count; ++i) {
                D3DDISPLAYMODE mode;
                if (FAILED(m_pD3D->EnumAdapterModes(ordinal, format, i, &mode)))
                    continue;
                if (mode.Width < 640 || mode.Height < 480)
                    continue;
                // Direct3D lists a size once per refresh rate, so 1920x1080 at 60 Hz and at 75 Hz
                // would come up twice; comparing size and format alone keeps one of them.
                const bool known = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
                    return m.Width == mode.Width && m.Height == mode.Height && m.Format == mode.Format;
                });
                if (known || modes.size() >= kMaxCollectedModes)
                    continue;
                mode.RefreshRate = 0;
                modes.push_back(mode);
                // Keeps each format in the list once, so that a mode finds a single match later.
                // An X8R8G8B8 desktop whose adapter also has R5G6B5 modes ends with two entries,
                // the desktop's first.
                if (std::none_of(formats.begin(), formats.end(),
                                 [&](const FormatChoice& f) { return f.format == mode.Format; }))
                    formats.push_back({mode.Format});
            }
        }
        // Ascending by width, then height. For equal sizes the larger format value goes first,
        // which puts R5G6B5 (23) ahead of X8R8G8B8 (22).
        std::stable_sort(modes.begin(), modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
            if (a.Width != b.Width)
                return a.Width < b.Width;
            if (a.Height != b.Height)
                return a.Height < b.Height;
            return a.Format > b.Format;
        });

        DeviceInfo& device = adapter.devices[adapter.dwNumDevices];
        device.DeviceType = D3DDEVTYPE_HAL;
        if (FAILED(m_pD3D->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.d3dCaps)))
            continue;
        device.strDesc = "HAL";
        device.bCanDoWindowed = FALSE;
        device.dwNumModes = 0;
        device.dwCurrentMode = 0;
        device.bWindowed = FALSE;
        device.MultiSampleType = 0;
        if (ShaderVersion(device.d3dCaps.PixelShaderVersion) < m_dwMinPixelShaderVersion)
            continue;

        for (FormatChoice& f : formats) {
            // FALSE asks about full-screen use, with the back buffer in the same format as the
            // display.
            if (FAILED(m_pD3D->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, f.format, f.format, FALSE)))
                continue;
            // Hardware vertex processing needs transform and lighting and, if the application
            // requires vertex shaders, a vertex shader version whose major byte is above 0.
            const bool hardware = (device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                                  (!m_bRequireVertexShaders || ((device.d3dCaps.VertexShaderVersion >> 8) & 0xFF) > 0);
            // Software processing is tried both when the hardware lacks the ability and when
            // AcceptDevice turns the hardware variant down.
            if (hardware && SUCCEEDED(AcceptDevice(&device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, f.format))) {
                f.accepted = true;
                f.behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            } else if (SUCCEEDED(AcceptDevice(&device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, f.format))) {
                f.accepted = true;
                f.behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            }
            // Acceptance is withdrawn when no depth-stencil format fits. Without a depth buffer
            // the search is skipped and f.depth stays D3DFMT_UNKNOWN.
            if (f.accepted && m_bUseDepthBuffer && !ChooseDepthStencilFormat(ordinal, D3DDEVTYPE_HAL, f.format, &f.depth))
                f.accepted = false;
        }

        // Going through the modes in the outer loop carries their sorted order over to the device.
        // When kMaxModes is reached, it is therefore the largest sizes that are left out.
        for (const D3DDISPLAYMODE& mode : modes) {
            for (const FormatChoice& f : formats) {
                if (!f.accepted || f.format != mode.Format || device.dwNumModes >= DeviceInfo::kMaxModes)
                    continue;
                device.modes[device.dwNumModes++] = {mode.Width, mode.Height, mode.Format, f.behavior, f.depth};
            }
        }
        // A window shares the desktop's format, so windowed use depends on the verdict for entry
        // 0.
        if (formats[0].accepted) {
            device.bCanDoWindowed = TRUE;
            device.bWindowed = TRUE;
        }
        if (device.dwNumModes > 0)
            ++adapter.dwNumDevices;
        if (adapter.dwNumDevices > 0)
            ++m_dwNumAdapters;
    }
    if (m_dwNumAdapters == 0)
        return D3DAPPERR_NOCOMPATIBLEDEVICES;

    D3DDISPLAYMODE desktop{};
    m_pD3D->GetAdapterDisplayMode(0, &desktop);
    AdapterInfo& first = m_Adapters[0];
    first.dwCurrentDevice = 0;
    DeviceInfo& device = first.devices[0];
    device.dwCurrentMode = FindDisplayModeIndex(0, desktop);
    if (device.dwCurrentMode >= device.dwNumModes)
        device.dwCurrentMode = 0;
    m_bWindowed = TRUE;
    return S_OK;
}

// Takes the first candidate that has enough bits and passes both Direct3D checks. On failure it
// returns false and leaves *depthFormat as it was.
bool CD3DApplication::ChooseDepthStencilFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT* depthFormat)
{
    struct Candidate {
        D3DFORMAT format;
        DWORD depthBits;
        DWORD stencilBits;
    };
    // The order is the preference. With 16 depth bits and 4 stencil bits asked for, D32 and D24X8
    // drop out for lack of stencil, D24S8 is tried first and D24X4S4 after it.
    static const Candidate kCandidates[] = {
        {D3DFMT_D32, 32, 0},  {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
        {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},  {D3DFMT_D15S1, 15, 1},
    };
    for (const Candidate& c : kCandidates) {
        // Allowed when it has at least the depth and stencil bits asked for.
        if (m_dwMinDepthBits > c.depthBits || m_dwMinStencilBits > c.stencilBits)
            continue;
        if (FAILED(m_pD3D->CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                             c.format)))
            continue;
        // The check before this one tells that the format exists as a depth-stencil surface; this
        // one tells that it works together with a render target in the adapter's format.
        if (FAILED(m_pD3D->CheckDepthStencilMatch(adapter, type, adapterFormat, adapterFormat, c.format)))
            continue;
        *depthFormat = c.format;
        return true;
    }
    return false;
}

// Rebuilds the monitor list from zero. It looks up adapters by device name in m_Adapters, so
// BuildDeviceList has to run first for the indices to be found.
void CD3DApplication::EnumerateMonitors()
{
    m_dwNumMonitors = 0;
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    for (DWORD n = 0; EnumDisplayDevicesA(nullptr, n, &device, 0); ++n, device.cb = sizeof device) {
        // Mirroring drivers are pseudo devices with no monitor behind them.
        if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        MonitorInfo& monitor = m_Monitors[m_dwNumMonitors];
        // The record may still hold the descriptions of a detached device that was skipped, so it
        // is cleared before use.
        monitor = MonitorInfo{};
        snprintf(monitor.strAdapterDescription, sizeof monitor.strAdapterDescription, "%s", device.DeviceString);
        DISPLAY_DEVICEA first{};
        first.cb = sizeof first;
        // Given a device name, the same call lists the monitors on that device; the first one
        // supplies the description.
        if (EnumDisplayDevicesA(device.DeviceName, 0, &first, 0))
            snprintf(monitor.strMonitorDescription, sizeof monitor.strMonitorDescription, "%s", first.DeviceString);
        // Stays -1 when the device belongs to no adapter in the list, for instance one that
        // BuildDeviceList rejected.
        monitor.nAdapterIndex = -1;
        for (DWORD a = 0; a < m_dwNumAdapters; ++a)
            if (strcmp(m_Adapters[a].d3dAdapterIdentifier.DeviceName, device.DeviceName) == 0) {
                monitor.nAdapterIndex = static_cast<int>(a);
                break;
            }
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;  // the next device takes this record
        DEVMODEA settings{};
        settings.dmSize = sizeof settings;
        EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &settings);
        RECT& r = monitor.rcMonitor;
        // Windows places the primary monitor at the origin of the desktop, so its left and top
        // keep the values of the cleared record.
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) {
            r.left = settings.dmPosition.x;
            r.top = settings.dmPosition.y;
        }
        // A 1280 wide monitor placed at x = 1920 gets left 1920 and right 3200; right and bottom
        // lie one past the last pixel.
        r.right = r.left + static_cast<LONG>(settings.dmPelsWidth);
        r.bottom = r.top + static_cast<LONG>(settings.dmPelsHeight);
        monitor.hMonitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
        monitor.dwRefreshRate = settings.dmDisplayFrequency;
        LogPrint(&g_MainLog, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", m_dwNumMonitors, r.left, r.right,
                 r.top, r.bottom, monitor.dwRefreshRate);
        // Stopping as soon as the list is full keeps the next round from writing past m_Monitors.
        if (++m_dwNumMonitors == kMaxMonitors)
            break;
    }
}

// Compares width, height and format and ignores the refresh rate, which the stored modes do not
// carry. The result is an index into the matching device's own mode list; 0 stands both for the
// first mode and for no match.
DWORD CD3DApplication::FindDisplayModeIndex(DWORD adapterIndex, const D3DDISPLAYMODE& mode)
{
    if (adapterIndex >= kMaxAdapters)
        return 0;
    const AdapterInfo& adapter = m_Adapters[adapterIndex];
    for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
        const DeviceInfo& device = adapter.devices[d];
        for (DWORD i = 0; i < device.dwNumModes; ++i) {
            const ModeInfo& m = device.modes[i];
            if (m.Width == mode.Width && m.Height == mode.Height && m.Format == mode.Format)
                return i;
        }
    }
    return 0;
}
