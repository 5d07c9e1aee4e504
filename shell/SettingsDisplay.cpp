// The settings dialog's display list (adapters, their accepted full-screen
// modes, their monitors) and the controls that show it: monitor, video mode,
// desktop mode, blank screens, aspect ratio and widescreen emulation.
#include "SettingsDlg.h"

#include "ShellAnalytics.h"
#include "ShellHardware.h"
#include "Utils/Languages.h"
#include "Utils/Numeric.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One display format under test for an adapter. BuildDisplayList starts it as unusable and fills
// in vertex processing and depth format once the device checks pass.
struct CandidateFormat {
    D3DFORMAT format;
    bool usable;
    DWORD behavior;
    D3DFORMAT depthFormat;
};

// The first mode with the same size and format in the adapter's device
// records, device by device; 0 when none matches.
DWORD FindModeIndex(const AdapterInfo& adapter, const D3DDISPLAYMODE& mode)
{
    // The result is a position within one device's mode list and doesn't say which device. A
    // return of 0 can mean either the first mode or no match.
    for (DWORD d = 0; d < adapter.dwNumDevices; ++d) {
        const DeviceInfo& device = adapter.devices[d];
        for (DWORD m = 0; m < device.dwNumModes; ++m) {
            const ModeInfo& info = device.modes[m];
            if (info.Width == mode.Width && info.Height == mode.Height && info.Format == mode.Format)
                return m;
        }
    }
    return 0;
}

// strncpy adds no terminator when it fills its count, so the last byte is set by hand. Text beyond
// 127 characters is cut, and null becomes an empty string.
void CopyText(char (&out)[128], const char* text)
{
    std::strncpy(out, text ? text : "", sizeof out - 1);
    out[sizeof out - 1] = 0;
}

// Looks for the first active monitor on the given display device. It prefers the friendly name,
// then the driver's device string, and returns the device name itself when no active monitor is
// found.
std::string MonitorName(const char* deviceName)
{
    std::string name = deviceName;
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesA(deviceName, i, &device, 0); ++i) {
        if (device.StateFlags & DISPLAY_DEVICE_ACTIVE) {
            const std::string friendly = QueryMonitorFriendlyNames(device);
            name = friendly.empty() ? device.DeviceString : friendly;
            break;
        }
        device.cb = sizeof device;
    }
    return name;
}

}  // namespace

// Sort order for the mode list: wider first, then taller, then the lower format number. 1920 x
// 1080 therefore comes before 1280 x 1024, and -1 means that a goes first. The refresh rate plays
// no part.
int CompareVideoModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b)
{
    if (a.Width != b.Width)
        return a.Width > b.Width ? -1 : 1;
    if (a.Height != b.Height)
        return a.Height > b.Height ? -1 : 1;
    const int fa = static_cast<int>(a.Format), fb = static_cast<int>(b.Format);
    return fa < fb ? -1 : fa > fb ? 1 : 0;
}

// Returns the first depth format that passes both checks, so the order of the candidates is the
// preference. On failure *depthFormat keeps its old value.
bool FindDepthStencilFormat(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                            D3DFORMAT* depthFormat)
{
    for (D3DFORMAT candidate : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16}) {
        // The first check asks whether the adapter offers the format as a depth surface at all,
        // the second whether it works with a render target of the display format.
        if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                             candidate)) &&
            SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, type, adapterFormat, adapterFormat, candidate))) {
            *depthFormat = candidate;
            return true;
        }
    }
    return false;
}

// Fills the adapter and monitor lists side by side, so one index serves both. For each adapter it
// gathers candidate modes, tests their formats on the hardware device and keeps only modes whose
// format passed. Returns false when Direct3D is unavailable or no adapter has a usable mode.
bool CSettingsDlg::BuildDisplayList()
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        return false;
    // The capabilities of adapter 0 are kept for FillMonitorCombo, which reads the size of the
    // adapter group from them.
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_d3dCaps);
    const int curMonitor = m_Settings.Get("CurMonitor").GetInt();
    const D3DDISPLAYMODE storedMode{static_cast<UINT>(m_Settings.Get("ModeWidth").GetInt()),
                                    static_cast<UINT>(m_Settings.Get("ModeHeight").GetInt()), 0,
                                    static_cast<D3DFORMAT>(m_Settings.Get("ModeFormat").GetInt())};

    for (UINT ordinal = 0; ordinal < d3d->GetAdapterCount() && m_dwNumAdapters < kMaxMonitors; ++ordinal) {
        AdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
        // The slot may hold leftovers from an adapter that was rejected, because the count rises
        // only at the end of a successful turn.
        std::memset(&adapter, 0, sizeof adapter);
        d3d->GetAdapterIdentifier(ordinal, 0, &adapter.d3dAdapterIdentifier);
        d3d->GetAdapterDisplayMode(ordinal, &adapter.d3ddmDesktop);

        // The desktop format is seeded as entry 0, and the windowed-mode test further down depends
        // on it staying there.
        std::vector<CandidateFormat> formats{{adapter.d3ddmDesktop.Format, false, 0, D3DFMT_UNKNOWN}};
        std::vector<D3DDISPLAYMODE> candidates;
        for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
            // The 16-bit format is tried only if the 32-bit one gave no acceptable mode, so the
            // two are never mixed in one list.
            if (!candidates.empty())
                break;
            const UINT count = d3d->GetAdapterModeCount(ordinal, format);
            for (UINT m = 0; m < count; ++m) {
                D3DDISPLAYMODE mode{};
                if (FAILED(d3d->EnumAdapterModes(ordinal, format, m, &mode)) || mode.Width < 640 ||
                    mode.Height < 480)
                    continue;
                // The same size is enumerated once per refresh rate. With the rate dropped, 1920 x
                // 1080 at 60 and at 75 Hz become a single entry.
                mode.RefreshRate = 0;
                const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const D3DDISPLAYMODE& c) {
                    return c.Width == mode.Width && c.Height == mode.Height && c.Format == mode.Format;
                });
                if (known || candidates.size() >= kMaxCandidateModes)
                    continue;
                candidates.push_back(mode);
                const bool listed = std::any_of(formats.begin(), formats.end(),
                                                [&](const CandidateFormat& f) { return f.format == mode.Format; });
                if (!listed && formats.size() < kMaxCandidateFormats)
                    formats.push_back({mode.Format, false, 0, D3DFMT_UNKNOWN});
            }
        }
        // This order carries over to device.modes and the combo box, so index 0 is the largest
        // mode, which is also what FindModeIndex falls back to.
        std::stable_sort(candidates.begin(), candidates.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
            return CompareVideoModes(a, b) < 0;
        });

        DeviceInfo& device = adapter.devices[0];
        device.DeviceType = D3DDEVTYPE_HAL;
        device.strDesc = "HAL";
        d3d->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.d3dCaps);
        for (CandidateFormat& f : formats) {
            // Asks for full-screen use with the same format for display and back buffer. A format
            // that fails here or below keeps usable false and contributes no modes.
            if (FAILED(d3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, f.format, f.format, FALSE)))
                continue;
            // Hardware vertex processing is preferred when the device has it and ConfirmDevice
            // agrees; otherwise software processing gets a try.
            if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
                SUCCEEDED(ConfirmDevice(device.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, f.format)))
                f.behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            else if (SUCCEEDED(ConfirmDevice(device.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, f.format)))
                f.behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            else
                continue;
            // Last condition: without a matching depth format the format stays unusable even
            // though the device accepted it.
            f.usable = FindDepthStencilFormat(d3d, ordinal, D3DDEVTYPE_HAL, f.format, &f.depthFormat);
        }
        for (const D3DDISPLAYMODE& mode : candidates) {
            for (const CandidateFormat& f : formats) {
                // Formats are unique in their list, so a mode is stored at most once. Modes past
                // the array's capacity are left out, which drops the smallest first because of the
                // sort.
                if (f.format != mode.Format || !f.usable || device.dwNumModes >= DeviceInfo::kMaxModes)
                    continue;
                device.modes[device.dwNumModes++] = {mode.Width, mode.Height, mode.Format, f.behavior,
                                                     f.depthFormat};
            }
        }
        // Windowed mode runs in the desktop's format, so only entry 0 decides this.
        if (formats[0].usable) {
            device.bCanDoWindowed = TRUE;
            device.bWindowed = TRUE;
        }
        // Neither count has been raised yet, so the next adapter overwrites this slot.
        if (device.dwNumModes == 0)
            continue;
        adapter.dwNumDevices = 1;
        if (curMonitor >= 0 && static_cast<DWORD>(curMonitor) <= m_dwNumAdapters &&
            m_Adapters[curMonitor].dwNumDevices > 0)
            device.dwCurrentMode = FindModeIndex(m_Adapters[curMonitor], storedMode);

        MonitorEntry& entry = m_Monitors[m_dwNumMonitors];
        std::memset(&entry, 0, sizeof entry);
        entry.hMonitor = d3d->GetAdapterMonitor(ordinal);
        MONITORINFOEXA info{};
        // The size of the extended structure tells GetMonitorInfoA to fill in szDevice as well,
        // which MonitorName needs.
        info.cbSize = sizeof info;
        GetMonitorInfoA(entry.hMonitor, reinterpret_cast<LPMONITORINFO>(&info));
        entry.rcMonitor = info.rcMonitor;
        CopyText(entry.strAdapterDescription, adapter.d3dAdapterIdentifier.Description);
        CopyText(entry.strMonitorName, MonitorName(info.szDevice).c_str());
        ++m_dwNumAdapters;
        ++m_dwNumMonitors;
    }
    d3d->Release();
    if (m_dwNumAdapters == 0)
        return false;
    // A monitor stored earlier may no longer be there; the setting then goes back to the first
    // one. With two monitors, a stored 2 becomes 0.
    if (m_Settings.Get("CurMonitor").GetUInt() >= m_dwNumMonitors)
        m_Settings.Get("CurMonitor") = 0;
    // Comes after the correction above, so the report sees the finished lists and a monitor index
    // within them.
    ReportSettingsOpened(*this);
    return true;
}

// Per-monitor settings add the number to the name: "ModeWidth" for monitor 1 is looked up as
// "ModeWidth1", with the plain name given as the alternative.
Node::Value& CSettingsDlg::ReadMonitorValue(const char* name, int monitor)
{
    return m_Settings.GetOr(FormatString("%s%i", name, monitor), name);
}

// Monitor 0, like a negative index, writes the plain name, which ReadMonitorValue also uses as its
// alternative. Higher monitors write their numbered name and leave the plain one alone.
Node::Value& CSettingsDlg::WriteMonitorValue(const char* name, int monitor)
{
    return monitor <= 0 ? m_Settings.Get(name) : m_Settings.Get(FormatString("%s%i", name, monitor));
}

// Rebuilds the list from nothing. Each monitor gets a plain entry, and an adapter group adds a
// second set of entries for multi-monitor mode. What an entry means is kept in its item data,
// which OnMonitorSelected decodes.
void CSettingsDlg::FillMonitorCombo()
{
    SendMessageA(m_hMonitorList, CB_RESETCONTENT, 0, 0);
    Check(m_hBlankScreens, m_Settings.Get("ShowBlackScreens").GetInt() != 0);
    // With one monitor there is nothing to choose and no other screen to blank, so both controls
    // are disabled.
    const BOOL several = m_dwNumMonitors >= 2;
    EnableWindow(m_hBlankScreens, several);
    EnableWindow(m_hMonitorList, several);
    const int current = m_Settings.Get("CurMonitor").GetInt();
    std::vector<DWORD> added;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        if (m_Adapters[i].devices[0].dwNumModes == 0)
            continue;
        const LRESULT at = SendMessageA(m_hMonitorList, CB_ADDSTRING, 0,
                                        reinterpret_cast<LPARAM>(m_Monitors[i].strMonitorName));
        // The row returned by CB_ADDSTRING need not equal i, so the monitor index travels as item
        // data.
        SendMessageA(m_hMonitorList, CB_SETITEMDATA, at, i);
        if (static_cast<int>(i) == current)
            SendMessageA(m_hMonitorList, CB_SETCURSEL, at, 0);
        added.push_back(i);
    }
    // Master entries make sense only when the first adapter reports more than one head in its
    // group.
    if (!several || m_d3dCaps.NumberOfAdaptersInGroup <= 1)
        return;
    for (DWORD i : added) {
        const std::string text = FormatString(Translate("Multi-monitor: %s master"), m_Monitors[i].strMonitorName);
        const LRESULT at = SendMessageA(m_hMonitorList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // An offset of 1000 marks a master entry: monitor 1 is stored as 1 in its plain entry and
        // as 1001 here.
        SendMessageA(m_hMonitorList, CB_SETITEMDATA, at, 1000 + i);
        // This replaces the plain entry selected in the first loop. Multi-monitor mode also rules
        // out blank screens, hence the disabled box.
        if (m_Settings.Get("EnableMultiMonitorMode").GetInt() != 0 && static_cast<int>(i) == current) {
            SendMessageA(m_hMonitorList, CB_SETCURSEL, at, 0);
            EnableWindow(m_hBlankScreens, FALSE);
        }
    }
}

// Shows the modes of the current monitor and selects the stored one, or the desktop's when desktop
// mode is on. It follows CurMonitor, so OnMonitorSelected sets that first.
void CSettingsDlg::FillVideoModeCombo()
{
    SendMessageA(m_hModeList, CB_RESETCONTENT, 0, 0);
    const int m = m_Settings.Get("CurMonitor").GetInt();
    const bool desktop = ReadMonitorValue("UseDesktopRes", m).GetInt() != 0;
    D3DDISPLAYMODE mode{static_cast<UINT>(ReadMonitorValue("ModeWidth", m).GetInt()),
                        static_cast<UINT>(ReadMonitorValue("ModeHeight", m).GetInt()), 0,
                        static_cast<D3DFORMAT>(ReadMonitorValue("ModeFormat", m).GetInt())};
    // The desktop size is asked for afresh instead of taken from the settings. If Direct3D can't
    // be created the mode stays zero, which FindModeIndex normally can't match, and it answers 0.
    if (desktop) {
        mode = D3DDISPLAYMODE{};
        if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
            d3d->GetAdapterDisplayMode(static_cast<UINT>(m), &mode);
            d3d->Release();
        }
    }
    // An index outside the adapter list leaves the combo box empty, but the checkbox and the
    // enabled state are still set.
    const bool known = m >= 0 && static_cast<DWORD>(m) < m_dwNumAdapters;
    const DWORD select = known ? FindModeIndex(m_Adapters[m], mode) : 0;
    Check(m_hUseDesktop, desktop);
    EnableWindow(m_hModeList, desktop ? FALSE : TRUE);
    if (!known)
        return;
    const DeviceInfo& device = m_Adapters[m].devices[0];
    for (DWORD j = 0; j < device.dwNumModes; ++j) {
        const std::string text = FormatString("%ld x %ld", static_cast<long>(device.modes[j].Width),
                                              static_cast<long>(device.modes[j].Height));
        const LRESULT at = SendMessageA(m_hModeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // The mode's index is kept with the row, so OnVideoModeSelected doesn't depend on the row
        // number.
        SendMessageA(m_hModeList, CB_SETITEMDATA, at, j);
        if (j == select)
            SendMessageA(m_hModeList, CB_SETCURSEL, at, 0);
    }
}

// Fills the given list with translated ratios and selects the stored one. A stored number that
// isn't in the table selects row 0.
void CSettingsDlg::FillAspectRatioCombo(HWND list)
{
    struct Item {
        const char* text;
        int data;
    };
    // The numbers are what the settings store, so they must stay fixed; rows can be reordered
    // freely. That is why 5 can stand before 4.
    static const Item kItems[] = {
        {"5:4 (most LCDs 17-19\")", 0},      {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
        {"16:9 (widescreen LCDs)", 2},       {"16:10 (most widescreen LCDs)", 3},
        {"21:9 (ultra widescreen LCDs)", 5}, {"Autodetect", 4},
    };
    const int stored = m_Settings.Get("MonitorAspectRatio").GetInt();
    LRESULT selected = 0;
    for (const Item& item : kItems) {
        const LRESULT at =
            SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Translate(item.text).c_str()));
        SendMessageA(list, CB_SETITEMDATA, at, item.data);
        if (item.data == stored)
            selected = at;
    }
    SendMessageA(list, CB_SETCURSEL, selected, 0);
}

// Enables the widescreen box for 5:4 and 4:3 and disables it for the wide ratios. Autodetect,
// number 4, decides by the desktop's shape instead. Only the control's state changes, not the
// stored WidescreenMode.
void CSettingsDlg::ApplyWidescreenRule(int aspectRatio)
{
    bool enable = aspectRatio == 0 || aspectRatio == 1;
    if (aspectRatio == 4) {
        const int m = m_Settings.Get("CurMonitor").GetInt();
        const D3DDISPLAYMODE desktop =
            m >= 0 && static_cast<DWORD>(m) < kMaxAdapters ? m_Adapters[m].d3ddmDesktop : D3DDISPLAYMODE{};
        // A desktop of unknown size gives no number below the limit.
        const float ratio = static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height);
        // 1280 x 1024 gives 1.25 and enables the box; 1920 x 1200 gives 1.6 and just misses the
        // limit. A size of 0 by 0 gives NaN, for which the comparison is false.
        enable = ratio < 1.59f;
    }
    EnableWindow(m_hWidescreen, enable ? TRUE : FALSE);
}

// Splits the item data back into mode and monitor: 1001 means multi-monitor mode with monitor 1 as
// master, 1 means monitor 1 alone.
void CSettingsDlg::OnMonitorSelected()
{
    const LRESULT at = SendMessageA(m_hMonitorList, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR)
        return;
    const LRESULT data = SendMessageA(m_hMonitorList, CB_GETITEMDATA, at, 0);
    const bool multi = data >= 1000;
    m_Settings.Get("EnableMultiMonitorMode") = multi ? 1 : 0;
    m_Settings.Get("CurMonitor") = static_cast<int>(multi ? data - 1000 : data);
    // Must follow the two assignments, because the mode list is read for the new CurMonitor.
    FillVideoModeCombo();
    EnableWindow(m_hBlankScreens, multi ? FALSE : TRUE);
}

void CSettingsDlg::OnVideoModeSelected()
{
    const LRESULT at = SendMessageA(m_hModeList, CB_GETCURSEL, 0, 0);
    const int m = m_Settings.Get("CurMonitor").GetInt();
    if (at == CB_ERR || m < 0 || static_cast<DWORD>(m) >= m_dwNumAdapters)
        return;
    const DWORD j = static_cast<DWORD>(SendMessageA(m_hModeList, CB_GETITEMDATA, at, 0));
    DeviceInfo& device = m_Adapters[m].devices[0];
    // Also catches a failed item data request: CB_ERR is -1 and becomes a huge DWORD.
    if (j >= device.dwNumModes)
        return;
    // OnUseDesktopSettings reads this when the desktop box is cleared.
    device.dwCurrentMode = j;
    // Size and format are stored instead of the index, which could mean another mode once the list
    // is rebuilt on different hardware.
    WriteMonitorValue("ModeWidth", m) = static_cast<int>(device.modes[j].Width);
    WriteMonitorValue("ModeHeight", m) = static_cast<int>(device.modes[j].Height);
    WriteMonitorValue("ModeFormat", m) = static_cast<int>(device.modes[j].Format);
}

void CSettingsDlg::OnUseDesktopSettings()
{
    const int m = m_Settings.Get("CurMonitor").GetInt();
    const bool checked = Checked(m_hUseDesktop);
    // Stored before the range check, so the choice is kept even if the monitor has no entry in the
    // adapter list.
    WriteMonitorValue("UseDesktopRes", m) = checked ? 1 : 0;
    EnableWindow(m_hModeList, checked ? FALSE : TRUE);
    if (m < 0 || static_cast<DWORD>(m) >= m_dwNumAdapters)
        return;
    const AdapterInfo& adapter = m_Adapters[m];
    const DWORD select = checked ? FindModeIndex(adapter, adapter.d3ddmDesktop) : adapter.devices[0].dwCurrentMode;
    SendMessageA(m_hModeList, CB_SETCURSEL, select, 0);
}

void CSettingsDlg::OnShowBlankScreens()
{
    m_Settings.Get("ShowBlackScreens") = Checked(m_hBlankScreens) ? 1 : 0;
}

// Previews the effect of a ratio on the widescreen box without storing it; OnAspectRatioSelected
// does the storing.
void CSettingsDlg::OnAspectRatioChanging()
{
    const LRESULT at = SendMessageA(m_hAspectList, CB_GETCURSEL, 0, 0);
    if (at != CB_ERR)
        ApplyWidescreenRule(static_cast<int>(SendMessageA(m_hAspectList, CB_GETITEMDATA, at, 0)));
}

void CSettingsDlg::OnAspectRatioSelected()
{
    const LRESULT at = SendMessageA(m_hAspectList, CB_GETCURSEL, 0, 0);
    // Stores the item data, not the row, to match what FillAspectRatioCombo compares when the
    // dialog is filled again.
    if (at != CB_ERR)
        m_Settings.Get("MonitorAspectRatio") = static_cast<int>(SendMessageA(m_hAspectList, CB_GETITEMDATA, at, 0));
}

// Records the box as 1 or 0 in the settings object; nothing is drawn or switched from here.
void CSettingsDlg::OnWidescreenEmulation()
{
    m_Settings.Get("WidescreenMode") = Checked(m_hWidescreen) ? 1 : 0;
}
