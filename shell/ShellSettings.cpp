/*
 * Holds the shell's dealings with the shared settings: it grades the graphics card into default
 * values, reads the stored language, reports a failed write and tells a running player to reload.
 * The player is found by window class, through nested enumerations of top-level and child windows
 * that share one DesktopWindowSet passed as the callback parameter.
 */
#include "ShellSettings.h"

#include "Utils/Languages.h"
#include "Utils/Settings.h"
#include "Utils/SysUtils.h"

#include <cstring>

const char* const kProductTitle = "Tarnhollow 3D Screensaver";
const char* const kSettingsKey = "Software\\Fernwold\\Tarnhollow 3D Screensaver";
const char* const kReloadMessage = "FernwoldReloadRegInfoMessage";

void SetDefaultSettings(Node& s, const CardFacts& card)
{
    s.Get("EnableMultiMonitorMode") = 1;
    s.Get("ShowBlackScreens") = 1;
    s.Get("ShowFPS") = 0;
    s.Get("GammaControl") = 50;
    s.Get("DisableOnMouseActivate") = 1;
    s.Get("SoundsVolumePercentage") = 100;
    s.Get("MusicVolumePercentage") = 100;
    s.Get("DisableSound") = 0;
    s.Get("DisableMusic") = 0;
    s.Get("MonitorAspectRatio") = 4;
    s.Get("WidescreenMode") = 0;
    // Whole mebibytes, rounded down. The tests below are strict, so exactly 256 MiB falls into the
    // tier for more than 128. Unknown memory counts as 0 and takes the lowest tier.
    const uint64_t mib = card.videoMemory >> 20;
    // Major version times ten plus minor, from the two low bytes: 0xFFFF0104 gives 14 and
    // 0xFFFF0300 gives 30.
    const int shader = static_cast<int>((card.pixelShaderVersion & 0xFF) + 10 * ((card.pixelShaderVersion >> 8) & 0xFF));
    s.Get("GraphicsQuality") = 0;
    if ((card.vendorId == 0x10DE || card.vendorId == 0x1002) && shader >= 20) {
        s.Get("UseDesktopRes") = 0;
        if (mib > 256 && card.maxTextureWidth >= 8192) {
            s.Get("GraphicsQuality") = 4;
            s.Get("UseDesktopRes") = 1;
        } else if (mib > 128) {
            s.Get("GraphicsQuality") = 3;
            s.Get("UseDesktopRes") = 1;
        } else if (mib > 64) {
            s.Get("GraphicsQuality") = 2;
        } else {
            s.Get("GraphicsQuality") = 1;
        }
        s.Get("ModeWidth") = 1024;
        s.Get("ModeHeight") = 768;
        s.Get("ModeFormat") = 22;
    } else {
        s.Get("GraphicsQuality") = shader < 14 || mib <= 64 ? 0 : 1;
        s.Get("ModeWidth") = 800;
        s.Get("ModeHeight") = 600;
        s.Get("ModeFormat") = 22;
        s.Get("UseDesktopRes") = 0;
    }
    // Comes after both branches because each of them sets ModeFormat to 22.
    if (mib < 16)
        s.Get("ModeFormat") = 23;
    // These two replace the 100 written for both volumes above; the later write counts.
    s.Get("MusicVolumePercentage") = 60;
    s.Get("SoundsVolumePercentage") = 80;
    s.Get("CameraRockingPercentage") = 100;
    s.Get("ShowPeople") = 1;
}

void ShowRegistryWriteError(HWND owner)
{
    // The translated texts are used within this one statement, so temporaries behind the c_str
    // pointers live until the box is closed.
    MessageBoxA(owner,
                Translate("Error writing to the system registry. Please NOTE: You need to have sufficient "
                          "administrative rights to run this program successfully.")
                    .c_str(),
                Translate("Error!").c_str(), MB_ICONERROR);
}

std::string GetUiLanguage()
{
    std::string stored;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", stored, true);
    for (const char* tag : {"de", "fr", "ru"})
        if (stored == std::string("3: ") + tag)
            return tag;
    return "en";
}

namespace {

// What the window search has found so far; a null member means not found. The icon view matters to
// the search because it helps decide when to stop.
struct DesktopWindowSet {
    HWND progman = nullptr;
    HWND defView = nullptr;
    HWND iconView = nullptr;
    HWND player = nullptr;
};

std::string ClassOf(HWND hwnd)
{
    // Zeroed first, so a failed call yields an empty name that matches no class.
    char name[1024] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

// Runs for the descendants of one top-level window. Returning FALSE ends the enumeration, which
// happens once both the icon view and the player are known.
BOOL CALLBACK EnumChildWindowProc(HWND hwnd, LPARAM param)
{
    DesktopWindowSet& set = *reinterpret_cast<DesktopWindowSet*>(param);
    const std::string cls = ClassOf(hwnd);
    if (cls == "SysListView32" && ClassOf(GetParent(hwnd)) == "SHELLDLL_DefView") {
        set.defView = GetParent(hwnd);
        set.iconView = hwnd;
        return set.player ? FALSE : TRUE;
    }
    if (cls == "Direct3D Window") {
        set.player = hwnd;
        return set.iconView ? FALSE : TRUE;
    }
    return TRUE;
}

BOOL CALLBACK EnumTopLevelWindowProc(HWND hwnd, LPARAM param)
{
    DesktopWindowSet& set = *reinterpret_cast<DesktopWindowSet*>(param);
    if (ClassOf(hwnd) == "Direct3D Window") {
        set.player = hwnd;
        return set.iconView && set.defView ? FALSE : TRUE;
    }
    EnumChildWindows(hwnd, EnumChildWindowProc, param);
    // Stopping the child enumeration does not stop the outer one, so the set is checked again
    // here.
    return set.defView && set.iconView && set.player ? FALSE : TRUE;
}

void FindDesktopWindows(DesktopWindowSet& set)
{
    set.progman = FindWindowA("Progman", nullptr);
    EnumWindows(EnumTopLevelWindowProc, reinterpret_cast<LPARAM>(&set));
}

}  // namespace

void NotifyRunningPlayer()
{
    DesktopWindowSet set;
    FindDesktopWindows(set);
    // Equal strings get the same message number in every process of the session, which is how the
    // player recognises the message. Posting does not wait for it to react.
    const UINT message = RegisterWindowMessageA(kReloadMessage);
    PostMessageA(set.player ? set.player : HWND_BROADCAST, message, 0, 0);
}
