// The popup menu on X: a layer window that places itself at the cursor,
// draws its items, takes the pointer and keyboard while it is open and ends
// on a click (an enabled item's id, or 0 outside) or on Escape (0). Its items'
// ids and screen rectangles are published on the window as the property
// "_W32_MENU_ITEMS" (id, left, top, right, bottom per item) so that another
// program -- a test with XTest -- can find where to click.
#include "win32/user/user.h"

#include <algorithm>

namespace w32u {
namespace {

constexpr int kRowHeight = 20;
constexpr int kSeparatorHeight = 8;

struct OpenMenu {
    std::vector<MenuRow> rows;
    std::vector<UINT_PTR> ids;
    int width = 0, height = 0;
    int highlighted = -1;
    bool done = false;
    UINT_PTR chosen = 0;
};

thread_local OpenMenu* t_menu = nullptr;

int RowAt(const OpenMenu& m, int x, int y)
{
    if (x < 0 || x >= m.width)
        return -1;
    for (size_t i = 0; i < m.rows.size(); ++i)
        if (y >= m.rows[i].top && y < m.rows[i].top + m.rows[i].height)
            return int(i);
    return -1;
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    OpenMenu* m = t_menu;
    if (!m)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    const int x = short(LOWORD(lParam)), y = short(HIWORD(lParam));
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        if (auto w = Find(hwnd))
            XDrawMenu(w->xid, m->width, m->rows, m->highlighted);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_MOUSEMOVE: {
        const int row = RowAt(*m, x, y);
        if (row != m->highlighted) {
            m->highlighted = row;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        const int row = RowAt(*m, x, y);
        if (row >= 0 && (m->rows[size_t(row)].separator || !m->rows[size_t(row)].enabled))
            return 0;  // a click on a grayed item or a line leaves the menu open
        m->chosen = row >= 0 ? m->ids[size_t(row)] : 0;
        m->done = true;
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (RowAt(*m, x, y) < 0) {
            m->chosen = 0;  // outside: dismissed
            m->done = true;
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            m->chosen = 0;
            m->done = true;
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

}  // namespace

UINT_PTR RunPopupMenu(const std::vector<W32MenuItem>& items, int x, int y, bool rightAlign)
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MenuProc;
        wc.lpszClassName = "W32PopupMenu";
        RegisterClassExA(&wc);
    });
    OpenMenu menu;
    int top = 2, widest = 0;
    for (const W32MenuItem& item : items) {
        const bool separator = (item.flags & MF_SEPARATOR) != 0;
        const int height = separator ? kSeparatorHeight : kRowHeight;
        menu.rows.push_back(MenuRow{top, height, item.text, separator,
                                    !(item.flags & (MF_GRAYED | MF_DISABLED)), (item.flags & MF_CHECKED) != 0});
        menu.ids.push_back(separator ? 0 : item.id);
        widest = std::max(widest, XTextWidthOf(item.text));
        top += height;
    }
    menu.width = widest + 40;
    menu.height = top + 2;
    // At the cursor, kept on the screen.
    const int screenW = GetSystemMetrics(SM_CXVIRTUALSCREEN), screenH = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    int left = rightAlign ? x - menu.width : x;
    int upper = y;
    if (upper + menu.height > screenH)
        upper = std::max(0, y - menu.height);
    left = std::clamp(left, 0, std::max(0, screenW - menu.width));

    OpenMenu* outer = t_menu;
    t_menu = &menu;
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "W32PopupMenu", "", WS_POPUP, left, upper,
                                menu.width, menu.height, nullptr, nullptr, nullptr, nullptr);
    auto w = Find(hwnd);
    if (!w || !w->xid) {
        if (hwnd)
            DestroyWindow(hwnd);
        t_menu = outer;
        return 0;
    }
    XOverrideRedirect(w->xid);
    std::vector<long> published;
    for (size_t i = 0; i < menu.rows.size(); ++i) {
        if (menu.rows[i].separator)
            continue;
        published.insert(published.end(), {long(menu.ids[i]), long(left), long(upper + menu.rows[i].top),
                                           long(left + menu.width), long(upper + menu.rows[i].top + menu.rows[i].height)});
    }
    XSetLongsProperty(w->xid, "_W32_MENU_ITEMS", published);
    ShowWindow(hwnd, SW_SHOWNA);
    XRaise(*w, true);
    if (XGrabForMenu(w->xid, true)) {
        bool quit = false;
        int quitCode = 0;
        MSG msg;
        while (!menu.done) {
            const BOOL r = GetMessageA(&msg, nullptr, 0, 0);
            if (r <= 0) {
                quit = r == 0;
                quitCode = int(msg.wParam);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        XGrabForMenu(w->xid, false);
        if (quit)
            PostQuitMessage(quitCode);  // the loop that runs the menu's caller sees it too
    }
    DestroyWindow(hwnd);
    t_menu = outer;
    return menu.done ? menu.chosen : 0;
}

}  // namespace w32u
