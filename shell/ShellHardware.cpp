/*
 * Looks up two facts about display hardware: an adapter's video memory and the name a monitor
 * gives of itself. Both lookups go through Windows management data, the first by way of a Direct3D
 * adapter's monitor handle, the second by comparing model ids cut from device paths.
 */
#include "ShellHardware.h"

#include "D3DApplication/SystemReport.h"
#include "ShellSettings.h"
#include "Utils/SysUtils.h"

#include <d3d9.h>
#include <w32_display.h>

#include <cstdlib>
#include <cstring>
#include <vector>

DWORD QueryVideoMemory()
{
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION)) {
        std::string stored;
        UINT adapter = 0;
        // The number starts at the third character of the stored text; the length test keeps the
        // pointer below within the string.
        if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "CurMonitor", stored, true)) &&
            stored.size() >= 2) {
            const unsigned index = static_cast<unsigned>(std::atoi(stored.c_str() + 2));
            // A negative number becomes a huge unsigned one and fails this test, so adapter 0
            // stays.
            if (index <= d3d->GetAdapterCount() - 1)
                adapter = index;
        }
        DWORD bytes = 0;
        QueryVideoMemoryWmi(d3d->GetAdapterMonitor(adapter), &bytes);
        d3d->Release();
        if (bytes)
            return bytes;
    }
    // DirectDraw's total is the fallback; the layer has no DirectDraw, so
    // that library is never found.
    if (HMODULE ddraw = LoadLibraryA("DDRAW.DLL"))
        FreeLibrary(ddraw);
    return 0;
}

std::wstring GetDeviceModelId(const std::wstring& text)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : text) {
        if (c == L'\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no backslash after it to push it in the loop.
    if (!part.empty())
        parts.push_back(part);
    return parts.size() >= 2 ? parts[1] : std::wstring();
}

std::string QueryMonitorFriendlyNames(const DISPLAY_DEVICEA& device)
{
    std::string result;
    const std::string id(device.DeviceID, strnlen(device.DeviceID, sizeof device.DeviceID));
    const std::wstring model = GetDeviceModelId(std::wstring(id.begin(), id.end()));
    // The first call only asks for the count; the second fills the records, and its result sets
    // the final size.
    std::vector<W32WmiMonitorId> records(W32QueryWmiMonitorIds(nullptr, 0));
    records.resize(W32QueryWmiMonitorIds(records.data(), static_cast<UINT>(records.size())));
    for (const W32WmiMonitorId& r : records) {
        const std::string instance(r.instanceName, strnlen(r.instanceName, sizeof r.instanceName));
        const std::wstring other = GetDeviceModelId(std::wstring(instance.begin(), instance.end()));
        // Without the empty test, a device without a model id would match records that have none
        // either.
        if (other.empty() || other != model)
            continue;
        const UINT length = r.hasNameLength ? r.nameLength : 0;
        if (!r.hasName || length == 0)
            continue;
        // The length property is the monitor's word; never read past the array.
        std::string name;
        // Each code is cut to its low byte, and a zero code ends the name early.
        for (UINT i = 0; i < length && i < r.nameCodeCount && i < 64; ++i) {
            const char c = static_cast<char>(r.nameCodes[i] & 0xFF);
            if (!c)
                break;
            name += c;
        }
        // The loop goes on, so of several matching records the last one with a name length wins.
        result = name;
    }
    return result;
}
