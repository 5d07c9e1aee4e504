// The desktop's settings: the wallpaper path in the layer's own HKCU hive
// ("Control Panel\Desktop" "WallPaper", a text stored without its
// terminating zero, as the desktop writes it), mirrored to and from the
// program that draws the screen's desktop when one runs (desktop/);
// composition read from the compositing-manager selection.
#include "dwmapi.h"
#include "platform_desktop.h"
#include "user.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

const char* const kDesktopKey = "Control Panel\\Desktop";

std::mutex g_desktopMutex;
int g_fakeComposition = -1;
std::vector<std::string> g_switches;

std::string ReadDesktopText(const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::string();
    char text[64] = {};
    DWORD size = sizeof text - 1, type = 0;
    std::string r;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        r.assign(text, strnlen(text, size));
    RegCloseKey(key);
    return r;
}

std::string ReadWallpaper()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::string();
    DWORD type = 0, size = 0;
    std::string text;
    if (RegQueryValueExA(key, "WallPaper", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        text.resize(size);
        if (RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
            ERROR_SUCCESS)
            text.clear();
        text.resize(std::min<size_t>(size, text.size()));
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
    }
    RegCloseKey(key);
    return text;
}

bool WriteWallpaper(const std::string& path)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.data()),
                                  DWORD(path.size()));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

// WM_SETTINGCHANGE to every top-level window: ours by a send, as the desktop
// does (by a post with `post`: from the desktop's own thread), other
// processes' by a post (their text pointer cannot cross).
void AnnounceSetting(WPARAM what, bool post = false)
{
    for (HWND h : w32u::OwnTopLevels()) {
        DWORD_PTR ignored = 0;
        if (post)
            PostMessageA(h, WM_SETTINGCHANGE, what, 0);
        else
            SendMessageTimeoutA(h, WM_SETTINGCHANGE, what, 0, SMTO_NORMAL, 1000, &ignored);
    }
    for (unsigned long xid : w32u::XForeignTopLevels())
        w32u::XPostToForeign(xid, WM_SETTINGCHANGE, what, 0);
}

// Composition as reported where `program` draws the desktop: a desktop
// program draws the icons over its own picture, and only the keyed overlay
// output leaves them on top, so composition counts as off there.
int CompositionAnswer(const w32u::DesktopProgramInfo& program)
{
    {
        std::lock_guard<std::mutex> lock(g_desktopMutex);
        if (g_fakeComposition >= 0)
            return g_fakeComposition;
    }
    return program.name.empty() ? w32u::XCompositingManagerPresent() : 0;
}

// The hive's picture, at its style, in the desktop program's own settings.
void ShowPictureOn(const w32u::DesktopProgramInfo& program, const std::string& path)
{
    const std::string style = ReadDesktopText("WallpaperStyle");
    if (!w32u::DesktopStoreSetPicture(program, path, atoi(style.c_str()), ReadDesktopText("TileWallpaper") == "1"))
        w32u::Log("desktop: %s did not take the wallpaper \"%s\"", program.name.c_str(), path.c_str());
}

// dwmapi ordinal 102: the composition switch.
HRESULT WINAPI EnableCompositionSwitch(UINT enable)
{
    std::lock_guard<std::mutex> lock(g_desktopMutex);
    g_switches.push_back("DwmEnableComposition(" + std::to_string(enable ? 1 : 0) + ")");
    return S_OK;
}

}  // namespace

namespace w32u {

bool DesktopParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni, BOOL& result)
{
    switch (action) {
    case SPI_GETDESKWALLPAPER: {
        if (!pvParam || uiParam == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            result = FALSE;
            return true;
        }
        const w32u::DesktopProgramInfo program = w32u::XFindDesktopProgram();
        w32u::DesktopStoreRecover(program);  // a run before may have left the root changed
        if (program.name.empty() && W32XDisplay() && !w32u::XDisplayLost())
            w32u::DesktopStoreNoteUsers();
        std::string path = ReadWallpaper();
        int style = 0;
        bool tile = false;
        std::string shown;
        if (!program.name.empty() && w32u::DesktopStoreGetPicture(program, shown, style, tile) && shown != path) {
            // The hive follows what the desktop shows.
            path = shown;
            WriteWallpaper(path);
        }
        if (path.size() + 1 > uiParam) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            result = FALSE;
            return true;
        }
        std::memcpy(pvParam, path.c_str(), path.size() + 1);
        result = TRUE;
        return true;
    }
    case SPI_SETDESKWALLPAPER: {
        const std::string path = pvParam ? static_cast<const char*>(pvParam) : "";
        if (path.size() >= MAX_PATH) {
            SetLastError(ERROR_INVALID_PARAMETER);
            result = FALSE;
            return true;
        }
        // With the display lost the hive comes first: nothing may stand before it.
        const bool lost = w32u::XDisplayLost();
        const w32u::DesktopProgramInfo program = lost ? w32u::DesktopProgramInfo() : w32u::XFindDesktopProgram();
        const bool root = !lost && W32XDisplay() && program.name.empty();
        const std::string before = root ? w32u::LayOutDesktopStore() : std::string();
        if (root && !w32u::DesktopStoreKeepRoot(before))
            w32u::Log("desktop: the root window's background could not be read");
        result = WriteWallpaper(path) ? TRUE : FALSE;
        if (result && root && !w32u::DesktopStoreShowOnRoot(before, true))
            w32u::Log("desktop: the root window did not take the wallpaper \"%s\"", path.c_str());
        if (result && !program.name.empty())
            ShowPictureOn(program, path);
        // With the display gone there is no window to tell, and the threads
        // stuck in its calls may hold the window table.
        if (result && (winIni & SPIF_SENDCHANGE) && !w32u::XDisplayLost())
            AnnounceSetting(SPI_SETDESKWALLPAPER);
        return true;
    }
    default:
        return false;
    }
}

void DesktopProgramChanged(const DesktopProgramInfo& before, const DesktopProgramInfo& program)
{
    if (XDisplayLost())
        return;
    // The answer moves between on and off where a desktop program comes to
    // or leaves a composited screen; windows that chose their output by it
    // hear of it as of any change of composition, a wallpaper embedded in the
    // desktop (no longer top-level) by the icon it owns.
    if (CompositionAnswer(before) != CompositionAnswer(program)) {
        std::vector<HWND> told = OwnTopLevels();
        for (HWND h : TrayIconOwners())
            if (std::find(told.begin(), told.end(), h) == told.end())
                told.push_back(h);
        for (HWND h : told)
            PostMessageA(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
    }
    if (!DesktopStoreHandOver(program))
        return;
    const std::string path = ReadWallpaper();
    if (program.name.empty()) {
        if (!DesktopStoreShowOnRoot(std::string()))
            Log("desktop: the root window did not take the wallpaper \"%s\"", path.c_str());
        return;
    }
    ShowPictureOn(program, path);
    COLORREF colour;
    if (BackgroundColourSet(colour))
        DesktopStoreSetColour(program, colour);
}

void DesktopChoiceMayHaveChanged(const DesktopProgramInfo& program)
{
    std::string picture;
    if (XDisplayLost() || !DesktopStoreNoticeChoice(program, picture))
        return;
    // As the system does when a program sets the picture: the hive holds it
    // and every window hears of it.
    WriteWallpaper(picture);
    AnnounceSetting(SPI_SETDESKWALLPAPER, true);
}

bool CompositionFollowsManager()
{
    {
        std::lock_guard<std::mutex> lock(g_desktopMutex);
        if (g_fakeComposition >= 0)
            return false;
    }
    return XFindDesktopProgram().name.empty();
}

FARPROC DwmOrdinal(WORD ordinal)
{
    if (ordinal == 102)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&EnableCompositionSwitch));
    return nullptr;
}

}  // namespace w32u

extern "C" HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled)
{
    if (!enabled)
        return E_INVALIDARG;
    *enabled = CompositionAnswer(w32u::XFindDesktopProgram()) > 0 ? TRUE : FALSE;
    return S_OK;
}

namespace platform_desktop {

void SetFakeComposition(int state)
{
    std::lock_guard<std::mutex> lock(g_desktopMutex);
    g_fakeComposition = state < 0 ? -1 : state ? 1 : 0;
}

std::vector<std::string> CompositionSwitches()
{
    std::lock_guard<std::mutex> lock(g_desktopMutex);
    return g_switches;
}

void ClearCompositionSwitches()
{
    std::lock_guard<std::mutex> lock(g_desktopMutex);
    g_switches.clear();
}

}  // namespace platform_desktop
