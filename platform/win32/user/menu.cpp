// Popup menus: a list of items per handle; TrackPopupMenu shows the menu
// with GTK on the thread GTK runs on and waits there for the choice, while
// the calling thread dispatches its own messages. Headless, a menu is
// dismissed at once (nobody can choose); tests choose through
// W32SetMenuChooser.
#include "w32_tray.h"
#include "win32/gtk/gtk.h"
#include "win32/user/user.h"

#include <map>
#include <mutex>

namespace w32u {
namespace {

std::mutex g_menuMutex;
std::map<uintptr_t, std::vector<W32MenuItem>> g_menus;
uintptr_t g_nextMenu = 0x70000;
std::function<UINT_PTR(const std::vector<W32MenuItem>&)> g_chooser;

}  // namespace
}  // namespace w32u

HMENU WINAPI CreatePopupMenu(void)
{
    std::lock_guard<std::mutex> lock(w32u::g_menuMutex);
    const uintptr_t handle = w32u::g_nextMenu += 4;
    w32u::g_menus[handle];
    return reinterpret_cast<HMENU>(handle);
}

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text)
{
    std::lock_guard<std::mutex> lock(w32u::g_menuMutex);
    auto it = w32u::g_menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == w32u::g_menus.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool separator = (flags & MF_SEPARATOR) != 0;
    it->second.push_back(W32MenuItem{flags, separator ? 0 : id, separator || !text ? std::string() : text});
    return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU menu)
{
    std::lock_guard<std::mutex> lock(w32u::g_menuMutex);
    if (!w32u::g_menus.erase(reinterpret_cast<uintptr_t>(menu))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    std::vector<W32MenuItem> items;
    std::function<UINT_PTR(const std::vector<W32MenuItem>&)> chooser;
    {
        std::lock_guard<std::mutex> lock(w32u::g_menuMutex);
        auto it = w32u::g_menus.find(reinterpret_cast<uintptr_t>(menu));
        if (it == w32u::g_menus.end() || !IsWindow(owner)) {
            SetLastError(it == w32u::g_menus.end() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        items = it->second;
        chooser = w32u::g_chooser;
    }
    UINT_PTR chosen = 0;
    if (chooser)
        chosen = chooser(items);
    else if (w32u::HaveDisplay() &&
             !w32gtk::RunOnGtkThread([&] { chosen = w32gtk::PopupMenu(items, x, y, (flags & TPM_RIGHTALIGN) != 0); }))
        w32u::Log("TrackPopupMenu: GTK cannot show the menu; it is dismissed\n");
    // Only an enabled item can be chosen.
    bool enabled = false;
    for (const W32MenuItem& item : items)
        if (chosen && item.id == chosen && !(item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)))
            enabled = true;
    if (!enabled)
        chosen = 0;
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (chosen)
        PostMessageA(owner, WM_COMMAND, chosen, 0);
    return chosen ? TRUE : FALSE;
}

void W32SetMenuChooser(std::function<UINT_PTR(const std::vector<W32MenuItem>&)> chooser)
{
    std::lock_guard<std::mutex> lock(w32u::g_menuMutex);
    w32u::g_chooser = std::move(chooser);
}
