// The notification-area icon: one small layer window per icon that docks
// into the system tray by XEmbed, draws the module's icon at the size the
// tray gives it, carries the tip as its title and hands clicks to its owner
// as the icon's callback message (the mouse message in lParam). Balloons go
// to the desktop's notification service where one runs (with or without a
// tray), else to the tray as its own messages; one that reaches neither is
// reported on stderr. The icon window belongs to the thread that added the
// icon.
#include "d3dx9/tex/image.h"
#include "w32_tray.h"
#include "win32/user/user.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace w32u {
namespace {

struct TrayIcon {
    HWND owner = nullptr;
    UINT id = 0;
    UINT callback = 0;
    HICON icon = nullptr;
    std::string tip;
    HWND window = nullptr;  // the docked icon window; null with the stand-in tray
    unsigned generation = 0;  // of the tray it docked into
    unsigned long manager = 0;  // that tray's window
};

std::mutex g_trayMutex;
std::vector<TrayIcon> g_icons;
int g_fakeTray = -1;
std::vector<W32TrayCall> g_trayCalls;
uint32_t g_balloonId = 0;
// The notification service's id of each icon's last balloon, which the next replaces.
std::map<std::pair<HWND, UINT>, uint32_t> g_notices;
unsigned g_trayGeneration = 0;  // counts the trays that announced themselves

// Owners whose icon found no tray: a tray that comes later tells them.
std::vector<HWND> g_waiting;
thread_local int t_iconScopes = 0;
thread_local unsigned long t_iconVisual = 0;

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

TrayIcon* FindIcon(HWND owner, UINT id)
{
    for (TrayIcon& i : g_icons)
        if (i.owner == owner && i.id == id)
            return &i;
    return nullptr;
}

// The module's icon images (RT_ICON) decoded; the one nearest the size.
std::vector<uint32_t> IconPixels(int size)
{
    std::vector<uint32_t> best;
    int bestSide = 0;
    for (int id = 1; id <= 32; ++id) {
        HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_ICON);
        if (!r)
            continue;
        const void* data = LockResource(LoadResource(nullptr, r));
        d3dx9::Image image;
        if (!data || FAILED(d3dx9::DecodeImage(data, SizeofResource(nullptr, r), &image)) || image.data.empty())
            continue;
        const d3dx9::ImageLevel& level = image.Level(0, 0);
        const int side = int(level.width);
        const bool better = best.empty() || (side >= size && (bestSide < size || side < bestSide)) ||
                            (side < size && bestSide < size && side > bestSide);
        if (better && level.width == level.height) {
            best = d3dx9::Resample(d3dx9::LevelToArgb(level), level.width, level.height, UINT(size), UINT(size),
                                   D3DX_FILTER_TRIANGLE);
            bestSide = side;
        }
    }
    return best;
}

LRESULT CALLBACK IconProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE: {
        HWND owner = nullptr;
        UINT id = 0, callback = 0;
        {
            std::lock_guard<std::mutex> lock(g_trayMutex);
            for (const TrayIcon& i : g_icons)
                if (i.window == hwnd) {
                    owner = i.owner;
                    id = i.id;
                    callback = i.callback;
                }
        }
        if (owner && callback)
            PostMessageA(owner, callback, id, message);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        // As large as the tray's slot allows, up to the largest image.
        const int side = std::max<int>(1, std::min<int>({r.right, r.bottom, 48}));
        const std::vector<uint32_t> pixels = IconPixels(side);
        if (!pixels.empty())
            if (auto w = Find(hwnd); w && w->xid)
                XPutIconPixels(w->xid, pixels.data(), side);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE:
        return 0;  // the tray going away does not end the icon
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

std::string ProgramName()
{
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name(path, n < sizeof path ? n : 0);
    name = name.substr(name.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A balloon to the notification service: true when it took it. Called
// without the tray's lock (the bus may take a while to answer).
bool BalloonToDesktop(const NOTIFYICONDATAA& d)
{
    DesktopNotice notice;
    notice.application = ProgramName();
    notice.title = Field(d.szInfoTitle, sizeof d.szInfoTitle);
    notice.text = Field(d.szInfo, sizeof d.szInfo);
    notice.timeoutMs = d.uTimeout;
    notice.iconSide = 48;
    notice.icon = IconPixels(notice.iconSide);
    {
        std::lock_guard<std::mutex> lock(g_trayMutex);
        notice.replaces = g_notices[{d.hWnd, d.uID}];
    }
    const uint32_t id = NotifyDesktop(notice);
    if (!id)
        return false;
    Trace("balloon shown by the notification service (id %u): %s", id, notice.text.c_str());
    std::lock_guard<std::mutex> lock(g_trayMutex);
    g_notices[{d.hWnd, d.uID}] = id;
    return true;
}

void BalloonShownNowhere(const NOTIFYICONDATAA& d)
{
    Log("balloon not shown (no notification service on the session bus, no system tray): %s: %s",
        Field(d.szInfoTitle, sizeof d.szInfoTitle).c_str(), Field(d.szInfo, sizeof d.szInfo).c_str());
}

HWND CreateIconWindow(const std::string& tip, unsigned long visual)
{
    TrayIconWindowScope scope(visual);
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = IconProc;
        wc.lpszClassName = "W32TrayIcon";
        RegisterClassExA(&wc);
    });
    const int side = GetSystemMetrics(SM_CXSMICON);
    return CreateWindowExA(WS_EX_TOOLWINDOW, "W32TrayIcon", tip.c_str(), WS_POPUP, 0, 0, side, side, nullptr,
                           nullptr, nullptr, nullptr);
}

BOOL Notify(DWORD message, const NOTIFYICONDATAA& d, int fake)
{
    const std::string tip = Field(d.szTip, sizeof d.szTip);
    std::unique_lock<std::mutex> lock(g_trayMutex);
    TrayIcon* icon = FindIcon(d.hWnd, d.uID);
    switch (message) {
    case NIM_ADD: {
        if (icon || !IsWindow(d.hWnd))
            return FALSE;
        TrayIcon added;
        added.owner = d.hWnd;
        added.id = d.uID;
        added.callback = (d.uFlags & NIF_MESSAGE) ? d.uCallbackMessage : 0;
        added.icon = (d.uFlags & NIF_ICON) ? d.hIcon : nullptr;
        added.tip = (d.uFlags & NIF_TIP) ? tip : std::string();
        if (fake < 0) {
            const unsigned long manager = XTrayManager();
            if (!manager) {
                // No tray on this display yet: the owner hears of the one that comes.
                if (std::find(g_waiting.begin(), g_waiting.end(), d.hWnd) == g_waiting.end())
                    g_waiting.push_back(d.hWnd);
                return FALSE;
            }
            lock.unlock();
            HWND window = CreateIconWindow(added.tip, XTrayVisual(manager));
            auto w = Find(window);
            if (!w || !w->xid || !XDockIcon(w->xid, manager)) {
                if (window)
                    DestroyWindow(window);
                return FALSE;
            }
            lock.lock();
            added.window = window;
            added.generation = g_trayGeneration;
            added.manager = manager;
        }
        g_icons.push_back(added);
        return TRUE;
    }
    case NIM_MODIFY: {
        // A balloon reaches the desktop's notification service whether the
        // icon is in a tray or not (many desktops show no tray).
        const bool balloon = (d.uFlags & NIF_INFO) && fake < 0 && d.szInfo[0];
        bool shown = false;
        if (balloon) {
            lock.unlock();
            shown = BalloonToDesktop(d);
            lock.lock();
            icon = FindIcon(d.hWnd, d.uID);
        }
        if (!icon) {
            if (balloon && !shown)
                BalloonShownNowhere(d);
            return FALSE;
        }
        if (icon->window && icon->generation != g_trayGeneration) {
            // A tray that came since (a restarted panel) knows none of the
            // icons of the one before: the owner adds its icon again.
            const HWND window = icon->window;
            g_icons.erase(g_icons.begin() + (icon - g_icons.data()));
            lock.unlock();
            DestroyWindow(window);
            if (balloon && !shown)
                BalloonShownNowhere(d);
            return FALSE;
        }
        if (d.uFlags & NIF_MESSAGE)
            icon->callback = d.uCallbackMessage;
        if (d.uFlags & NIF_ICON)
            icon->icon = d.hIcon;
        HWND window = icon->window;
        if (d.uFlags & NIF_TIP)
            icon->tip = tip;
        const std::string newTip = icon->tip;
        lock.unlock();
        if (window) {
            if (d.uFlags & NIF_TIP)
                SetWindowTextA(window, newTip.c_str());
            if (d.uFlags & NIF_ICON)
                InvalidateRect(window, nullptr, FALSE);
            if ((d.uFlags & NIF_INFO) && !shown) {
                // The tray shows one text: the title on its own line, then the text.
                const std::string title = Field(d.szInfoTitle, sizeof d.szInfoTitle);
                const std::string text = Field(d.szInfo, sizeof d.szInfo);
                const std::string message = title.empty() ? text : title + "\n" + text;
                auto w = Find(window);
                if (w && w->xid && !message.empty())
                    XTrayBalloon(w->xid, d.uTimeout, ++g_balloonId, message);
            }
        }
        return TRUE;
    }
    case NIM_DELETE: {
        if (!icon)
            return FALSE;
        HWND window = icon->window;
        g_icons.erase(g_icons.begin() + (icon - g_icons.data()));
        lock.unlock();
        if (window)
            DestroyWindow(window);
        return TRUE;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

}  // namespace

std::vector<HWND> NewTrayCame(unsigned long manager)
{
    std::lock_guard<std::mutex> lock(g_trayMutex);
    ++g_trayGeneration;
    std::vector<HWND> owners;
    for (TrayIcon& i : g_icons) {
        // The announcement can come after an icon found the tray and docked
        // into it: that icon stays known. A tray that went away took its
        // icons' windows with it or handed them back to the root (then they
        // no longer name a tray), so a new tray that has the old one's
        // window id does not count them.
        auto w = i.window ? Find(i.window) : nullptr;
        if (w && i.manager == manager && XWindowAlive(w->xid))
            i.generation = g_trayGeneration;
    }
    for (const TrayIcon& i : g_icons)
        if (std::find(owners.begin(), owners.end(), i.owner) == owners.end())
            owners.push_back(i.owner);
    for (HWND h : g_waiting)
        if (IsWindow(h) && std::find(owners.begin(), owners.end(), h) == owners.end())
            owners.push_back(h);
    g_waiting.clear();
    return owners;
}

std::vector<HWND> TrayIconOwners()
{
    std::lock_guard<std::mutex> lock(g_trayMutex);
    std::vector<HWND> owners;
    for (const TrayIcon& i : g_icons)
        if (std::find(owners.begin(), owners.end(), i.owner) == owners.end())
            owners.push_back(i.owner);
    return owners;
}

void TrayIconMoved(HWND window, unsigned long parent)
{
    unsigned long manager = 0;
    {
        std::lock_guard<std::mutex> lock(g_trayMutex);
        for (const TrayIcon& i : g_icons)
            if (i.window == window)
                manager = i.manager;
    }
    // Docking moves it into a socket of the tray, which need not lie inside
    // the selection owner's window; only a dying tray hands it back to the root.
    if (!manager || parent != XRootWindow())
        return;
    {
        std::lock_guard<std::mutex> lock(g_trayMutex);
        for (TrayIcon& i : g_icons)
            if (i.window == window)
                i.manager = 0;  // a new tray, even under the old one's id, does not show it
    }
    // Handed back to the root it would stand on the desktop: hidden until its
    // owner adds it to a tray again (that makes a new icon window).
    if (auto w = Find(window))
        XShowWindowFor(*w, false, false);
}

TrayIconWindowScope::TrayIconWindowScope(unsigned long visual)
{
    ++t_iconScopes;
    t_iconVisual = visual;
}
TrayIconWindowScope::~TrayIconWindowScope()
{
    if (--t_iconScopes == 0)
        t_iconVisual = 0;
}
bool TrayIconWindowScope::Active() { return t_iconScopes > 0; }
unsigned long TrayIconWindowScope::Visual() { return t_iconVisual; }

}  // namespace w32u

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    if (!data || (data->cbSize != sizeof(NOTIFYICONDATAA) && data->cbSize != NOTIFYICONDATAA_V3_SIZE_32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fake;
    {
        std::lock_guard<std::mutex> lock(w32u::g_trayMutex);
        fake = w32u::g_fakeTray;
    }
    if (fake == 0)
        return FALSE;
    const BOOL result = w32u::Notify(message, *data, fake);
    std::lock_guard<std::mutex> lock(w32u::g_trayMutex);
    w32u::g_trayCalls.push_back(W32TrayCall{message, data->uFlags, data->uID,
                                            w32u::Field(data->szTip, sizeof data->szTip),
                                            w32u::Field(data->szInfoTitle, sizeof data->szInfoTitle),
                                            w32u::Field(data->szInfo, sizeof data->szInfo), data->uTimeout,
                                            data->dwInfoFlags, result});
    return result;
}

HANDLE WINAPI LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT)
{
    if (type != IMAGE_ICON || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Icons are drawn from the module's images at the size asked for when
    // shown; the handle names the resource, as LoadIconA's does.
    (void)cx;
    (void)cy;
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), name);
    return reinterpret_cast<HANDLE>(icon);
}

void W32SetFakeTray(int present)
{
    std::lock_guard<std::mutex> lock(w32u::g_trayMutex);
    w32u::g_fakeTray = present < 0 ? -1 : present ? 1 : 0;
    if (w32u::g_fakeTray >= 0) {
        w32u::g_icons.clear();
        w32u::g_waiting.clear();
    }
}

std::vector<W32TrayCall> W32TrayCalls()
{
    std::lock_guard<std::mutex> lock(w32u::g_trayMutex);
    return w32u::g_trayCalls;
}

void W32ClearTrayCalls()
{
    std::lock_guard<std::mutex> lock(w32u::g_trayMutex);
    w32u::g_trayCalls.clear();
}
