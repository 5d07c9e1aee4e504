// Input state and system metrics. GetKeyState follows the messages the
// calling thread has taken from its queue; GetAsyncKeyState asks the X server
// (or, headless, what the layer last saw). Icons and cursors of the system are
// handles named by their resource number.
#include "win32/user/user.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {
std::mutex g_pointerMutex;
POINT g_headlessPointer{0, 0};
POINT g_warpTotal{0, 0};  // under g_pointerMutex
HWND g_capture = nullptr;
}  // namespace

using namespace w32u;

SHORT WINAPI GetKeyState(int virtualKey)
{
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    const auto q = CurrentQueue();
    std::lock_guard<std::mutex> lock(q->mutex);
    const BYTE k = q->keys[virtualKey];
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int virtualKey)
{
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    BYTE keys[256] = {};
    if (!XAsyncKeys(keys))
        keys[virtualKey] = AsyncKey(virtualKey);
    unsigned mask = 0;
    POINT p;
    if (XPointer(p, mask)) {
        if (mask & (1u << 8))
            keys[VK_LBUTTON] |= 0x80;
        if (mask & (1u << 9))
            keys[VK_MBUTTON] |= 0x80;
        if (mask & (1u << 10))
            keys[VK_RBUTTON] |= 0x80;
    }
    // The server names keys, not sides: the sides come from the last events.
    for (int side : {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
        keys[side] |= AsyncKey(side) & 0x80;
    return (keys[virtualKey] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL WINAPI GetCursorPos(LPPOINT point)
{
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned mask;
    if (XPointer(*point, mask))
        return TRUE;
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    *point = g_headlessPointer;
    return TRUE;
}

namespace w32u {

POINT WarpTotal()
{
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    return g_warpTotal;
}

}  // namespace w32u

namespace {

// Headless: kept inside the virtual screen, as Windows clips it.
void PlaceHeadlessPointer(int x, int y)
{
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    g_headlessPointer.x = std::clamp(x, left, left + GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1);
    g_headlessPointer.y = std::clamp(y, top, top + GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1);
}

}  // namespace

BOOL W32MovePointer(int x, int y)
{
    if (HaveDisplay())
        return FALSE;
    PlaceHeadlessPointer(x, y);
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y)
{
    POINT before;
    GetCursorPos(&before);
    if (HaveDisplay())
        XWarp(x, y);
    else
        PlaceHeadlessPointer(x, y);
    // Where the pointer really went (the screen's edge clips it).
    POINT after;
    GetCursorPos(&after);
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    g_warpTotal.x += after.x - before.x;
    g_warpTotal.y += after.y - before.y;
    return TRUE;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    if (instance || !IS_INTRESOURCE(name)) {
        // Cursors of a module would come from its resources; none are used.
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const uintptr_t id = reinterpret_cast<uintptr_t>(name);
    if (id < 32512 || id > 32651) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    if (!name) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A module icon is a handle that names its resource; nothing is drawn
    // with it here (the window manager shows its own).
    const uintptr_t id = IS_INTRESOURCE(name) ? reinterpret_cast<uintptr_t>(name) : 0x7FFF;
    if (!instance && (id < 32512 || id > 32517)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x100000) + id);
}

BOOL WINAPI DestroyIcon(HICON icon) { return icon ? TRUE : FALSE; }

BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info)
{
    if (!icon || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uintptr_t v = reinterpret_cast<uintptr_t>(icon);
    const bool cursor = v >= 32512 && v <= 32651;
    *info = ICONINFO{cursor ? FALSE : TRUE, cursor ? 0u : 16u, cursor ? 0u : 16u, nullptr, nullptr};
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point)
{
    auto w = Find(hwnd);
    if (!w || !point) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const POINT o = ClientOrigin(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point)
{
    auto w = Find(hwnd);
    if (!w || !point) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const POINT o = ClientOrigin(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

HWND WINAPI SetCapture(HWND hwnd)
{
    // X delivers a pressed button's motion to the window it was pressed in,
    // which is what capture gives on Windows; the handle is only recorded.
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    HWND old = g_capture;
    g_capture = hwnd;
    return old;
}

BOOL WINAPI ReleaseCapture(void)
{
    std::lock_guard<std::mutex> lock(g_pointerMutex);
    g_capture = nullptr;
    return TRUE;
}

BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO info)
{
    if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned long idle;
    DWORD tick;
    if (LastInputOverride(tick))
        info->dwTime = tick;
    else if (XIdleMilliseconds(idle))
        info->dwTime = GetTickCount() - static_cast<DWORD>(idle);
    else
        info->dwTime = LastInputTick();  // the layer's own stamp of the last input event
    return TRUE;
}

int WINAPI GetSystemMetrics(int index)
{
    const auto monitors = Monitors();
    RECT primary{0, 0, 0, 0}, all{0, 0, 0, 0};
    bool first = true;
    for (const Monitor& m : monitors) {
        if (m.primary)
            primary = m.rect;
        if (first) {
            all = m.rect;
            first = false;
        } else {
            all.left = std::min(all.left, m.rect.left);
            all.top = std::min(all.top, m.rect.top);
            all.right = std::max(all.right, m.rect.right);
            all.bottom = std::max(all.bottom, m.rect.bottom);
        }
    }
    switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
        return primary.right - primary.left;
    case SM_CYSCREEN:
    case SM_CYFULLSCREEN:
        return primary.bottom - primary.top;
    case SM_XVIRTUALSCREEN:
        return all.left;
    case SM_YVIRTUALSCREEN:
        return all.top;
    case SM_CXVIRTUALSCREEN:
        return all.right - all.left;
    case SM_CYVIRTUALSCREEN:
        return all.bottom - all.top;
    case SM_CMONITORS:
        return static_cast<int>(monitors.size());
    case SM_SAMEDISPLAYFORMAT:
        return 1;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
        return 1;
    case SM_CMOUSEBUTTONS:
        return 3;
    case SM_CXMIN:
    case SM_CYMIN:
        return 1;
    // Frames, captions and menus are drawn by the window manager, outside
    // our windows: they take no room of ours.
    case SM_CYCAPTION:
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
    case SM_CXFRAME:
    case SM_CYFRAME:
    case SM_CYMENU:
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_SWAPBUTTON:
    case SM_SERVERR2:
    case SM_REMOTESESSION:
    default:
        return 0;
    }
}

namespace {
std::mutex g_colourMutex;
std::map<int, COLORREF> g_setColours;  // SetSysColors: as this process last set them
}  // namespace

BOOL WINAPI SetSysColors(int count, const INT* elements, const COLORREF* colours)
{
    if (count < 0 || (count > 0 && (!elements || !colours))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool background = std::find(elements, elements + count, COLOR_BACKGROUND) != elements + count;
    // Where no program draws the desktop, the root window shows the colour.
    const bool root = background && !XDisplayLost() && W32XDisplay() && XFindDesktopProgram().name.empty();
    const std::string before = root ? LayOutDesktopStore() : std::string();
    {
        std::lock_guard<std::mutex> lock(g_colourMutex);
        for (int i = 0; i < count; ++i)
            g_setColours[elements[i]] = colours[i];
    }
    // With the display gone nothing shows the colours any more, and the
    // threads stuck in its calls may hold the window table: the colours are
    // kept, and nothing is repainted or told.
    if (XDisplayLost())
        return TRUE;
    for (int i = 0; i < count; ++i)
        if (elements[i] == COLOR_BACKGROUND) {
            // The desktop that draws the screen's background shows it too.
            const DesktopProgramInfo program = XFindDesktopProgram();
            if (!program.name.empty())
                DesktopStoreSetColour(program, colours[i]);
            else if (root && !DesktopStoreShowOnRoot(before))
                Log("desktop: the root window did not take the background colour");
            RepaintDesktop(true);
        }
    for (HWND h : OwnTopLevels())
        PostMessageA(h, WM_SETTINGCHANGE, 0, 0);
    return TRUE;
}

bool w32u::BackgroundColourSet(COLORREF& colour)
{
    std::lock_guard<std::mutex> lock(g_colourMutex);
    auto it = g_setColours.find(COLOR_BACKGROUND);
    if (it == g_setColours.end())
        return false;
    colour = it->second;
    return true;
}

DWORD WINAPI GetSysColor(int index)
{
    {
        std::lock_guard<std::mutex> lock(g_colourMutex);
        auto it = g_setColours.find(index);
        if (it != g_setColours.end())
            return it->second;
    }
    switch (index) {
    case COLOR_BACKGROUND: {
        COLORREF colour = RGB(0, 0, 0);
        const DesktopProgramInfo program = XFindDesktopProgram();
        DesktopStoreRecover(program);  // a run before may have left the root changed
        if (!program.name.empty())
            DesktopStoreGetColour(program, colour);
        return colour;
    }
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
        return RGB(0, 0, 0);
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    default:
        return RGB(192, 192, 192);
    }
}
