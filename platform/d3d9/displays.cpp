// The adapter model of the displays: one adapter per monitor of the window
// layer (mirroring devices are no adapters), named and ordered as the
// display devices are, with each output's modes in the two display formats.
// The monitors of the X screen form one adapter group. Full screen never
// changes the display's mode, so the modes only say what a full-screen back
// buffer may measure.
#include <d3d9_test.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace d3d9_test {

namespace {

// A stable identifier for the adapter of one display device.
GUID DeviceGuid(const char* description, unsigned index)
{
    uint64_t h = 1469598103934665603ull;
    for (const char* p = description; *p; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    h = (h ^ index) * 1099511628211ull;
    GUID g{};
    g.Data1 = static_cast<DWORD>(h);
    g.Data2 = static_cast<WORD>(h >> 32);
    g.Data3 = static_cast<WORD>(0x4000 | ((h >> 48) & 0x0fff));
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(h >> (i * 8));
    g.Data4[0] = static_cast<unsigned char>(0x80 | (g.Data4[0] & 0x3f));
    return g;
}

// "major.minor[.build]" anywhere in the driver text, as a driver version.
LARGE_INTEGER DriverVersion(const char* driver)
{
    unsigned major = 0, minor = 0, build = 0;
    LARGE_INTEGER v{};
    for (const char* p = driver; *p; ++p) {
        if (*p >= '0' && *p <= '9' && sscanf(p, "%u.%u.%u", &major, &minor, &build) >= 2) {
            v.QuadPart = (int64_t(major) << 48) | (int64_t(minor) << 32) | int64_t(build & 0xffff);
            break;
        }
    }
    return v;
}

}  // namespace

std::vector<Adapter> AdaptersFromDisplays(const Adapter& base, const char* description, const char* driver)
{
    std::vector<Adapter> adapters;
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); ++i, device.cb = sizeof device) {
        if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ||
            !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA current{};
        current.dmSize = sizeof current;
        if (!EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &current))
            continue;
        Adapter a = base;
        D3DADAPTER_IDENTIFIER9& id = a.identifier;
        snprintf(id.Description, sizeof id.Description, "%s", description);
        snprintf(id.Driver, sizeof id.Driver, "%s", driver);
        snprintf(id.DeviceName, sizeof id.DeviceName, "%s", device.DeviceName);
        id.DriverVersion = DriverVersion(driver);
        id.DeviceIdentifier = DeviceGuid(description, i);
        const D3DFORMAT desktop = current.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
        const UINT hz = current.dmDisplayFrequency ? current.dmDisplayFrequency : 60;
        a.currentMode = {current.dmPelsWidth, current.dmPelsHeight, hz, desktop};
        a.modes.clear();
        DEVMODEA mode{};
        mode.dmSize = sizeof mode;
        for (DWORD m = 0; EnumDisplaySettingsA(device.DeviceName, m, &mode); ++m, mode.dmSize = sizeof mode)
            for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
                a.modes.push_back({mode.dmPelsWidth, mode.dmPelsHeight,
                                   mode.dmDisplayFrequency ? mode.dmDisplayFrequency : 60, f});
        const RECT r{current.dmPosition.x, current.dmPosition.y, current.dmPosition.x + LONG(current.dmPelsWidth),
                     current.dmPosition.y + LONG(current.dmPelsHeight)};
        a.monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
        // One X screen: every monitor belongs to the first adapter's group.
        a.groupMaster = adapters.empty() ? -1 : 0;
        adapters.push_back(a);
    }
    if (adapters.size() > 1)
        adapters[0].groupMaster = 0;
    return adapters;
}

}  // namespace d3d9_test
