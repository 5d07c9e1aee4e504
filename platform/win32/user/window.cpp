// Window classes and windows: our own handle table, one X window per window
// when there is a display. Frames belong to the X window manager, so a
// window's rectangle is its client area (AdjustWindowRect adds nothing).
// The update region is kept per window as a whole: any invalidation makes the
// whole client area due for WM_PAINT.
#include "win32/user/user.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <unistd.h>

namespace w32u {
namespace {

// Recursive because code that holds it calls Find, OwnTopLevels and ClientOrigin, which lock it
// again. Messages and enumeration callbacks below go out after the local guard has been released,
// since a window procedure may run for long or call back into these functions.
std::recursive_mutex g_table;
// Keys are the handle values. NewHandle only counts upwards, so walking the map visits older
// windows before newer ones, which MainWindowOfThread and OwnTopLevels rely on.
std::map<uintptr_t, std::shared_ptr<Window>> g_windows;  // ordered: creation order
// Raised by 4 before use, so the first handle is 0x20004. Numbers of destroyed windows are not
// handed out again, so a stale handle finds nothing instead of a newer window.
uintptr_t g_nextWindow = 0x20000;
std::map<std::string, std::shared_ptr<WindowClass>> g_classes;  // upper-case name
// RegisterSystemClasses runs before any other use of this counter, so the seven system classes
// take 0xC100 to 0xC106 and the first class a program registers gets 0xC107.
ATOM g_nextAtom = 0xC100;
// Atomic, so it can be read without the table lock. Zero means no host. CreateWindowExA reads it
// once per window, so a later change leaves the hosted flag of existing windows as it was.
std::atomic<unsigned long> g_screensaverHost{0};
HWND g_foreground = nullptr;
HWND g_focus = nullptr;
// Kept apart from g_foreground on purpose: removing a window from the table clears g_foreground
// but not this flag, so a following SetActivation(nullptr) can still tell that the program was
// active and post WM_ACTIVATEAPP.
bool g_appActive = false;

// The X event thread moves the foreground as the window manager reports focus,
// so it is read under the table's lock like every other change to it.
bool IsForeground(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    return g_foreground == hwnd;
}

// Guards only the two DC variables below. GetDC finishes its Find before taking it, so this lock
// and the table lock are not held together there.
std::mutex g_dcMutex;
std::map<uintptr_t, HWND> g_dcs;
uintptr_t g_nextDc = 0x50000;

std::string Upper(const char* s)
{
    std::string r(s ? s : "");
    for (char& c : r)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return r;
}

// Turns either form of class name into a key of g_classes. An atom has to be searched for among
// the registered classes, so the caller must hold g_table, as FindClass and UnregisterClassA do. A
// string is merely put in upper case, which makes class names case-insensitive.
std::string ClassKey(LPCSTR name)
{
    if (IS_INTRESOURCE(name)) {
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (const auto& [key, c] : g_classes)
            if (c->atom == atom)
                return key;
        return std::string();
    }
    return Upper(name);
}

// The shared pointer keeps the class object alive for the caller and for windows that store it,
// even after g_classes has let go of it.
std::shared_ptr<WindowClass> FindClass(LPCSTR name)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    auto it = g_classes.find(ClassKey(name));
    return it == g_classes.end() ? nullptr : it->second;
}

// A counter rather than a flag, so that scopes can nest, and per thread, so that one thread's
// scope does not affect windows another thread creates. While it is above zero, CreateWindowExA
// makes no X window.
thread_local int t_toolkitScopes = 0;

// The counter is a plain integer, so callers hold g_table.
HWND NewHandle() { return reinterpret_cast<HWND>(g_nextWindow += 4); }

// Classes every process has, as the system provides them on Windows.
void RegisterSystemClasses()
{
    // The flag has no lock of its own; callers hold g_table, which keeps two threads from both
    // registering the classes.
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const char* name : {"Static", "Button", "Edit", "#32770", "ComboBox", "msctls_trackbar32", "SysListView32"}) {
        auto c = std::make_shared<WindowClass>();
        c->name = name;
        // A class without a control procedure gets DefWindowProcA. RegisterClassExA takes that
        // procedure as the sign that a program may register its own class under the same name.
        const WNDPROC control = ControlClassProc(name);
        c->proc = control ? control : DefWindowProcA;
        // Dialog windows need these extra bytes for the per-dialog values that programs reach
        // through GetWindowLongPtrA with non-negative offsets.
        if (c->name == "#32770")
            c->wndExtra = DLGWINDOWEXTRA;
        c->atom = g_nextAtom++;
        c->cursor = LoadCursorA(nullptr, IDC_ARROW);
        g_classes[Upper(name)] = c;
    }
}

// Appends in depth-first order, each child directly before its own descendants: for a window with
// children B and C, where B has child D, the result is B, D, C. The caller holds g_table, as the
// child lists are read in place.
void CollectDescendants(const Window& w, std::vector<HWND>& out)
{
    for (HWND c : w.children) {
        out.push_back(c);
        if (auto cw = Find(c))
            CollectDescendants(*cw, out);
    }
}

// For a child these are the parent's children, and an empty list if the parent has left the table.
// Top-level windows use OwnTopLevels, which leaves out foreign, message-only and dying windows, so
// such a window does not find itself among its siblings.
std::vector<HWND> Siblings(const Window& w)
{
    if (w.parent) {
        if (auto p = Find(w.parent))
            return p->children;
        return {};
    }
    return OwnTopLevels();
}

// Returns null unless the whole value fits. With 16 extra bytes, an 8-byte value at offset 8 ends
// at 16 and is accepted, while offset 12 would end at 20 and is refused. The offset need not be
// aligned, so callers copy with memcpy and do not dereference the pointer.
LONG_PTR* ExtraSlot(Window& w, int index, size_t size)
{
    if (index < 0 || static_cast<size_t>(index) + size > w.extra.size())
        return nullptr;
    return reinterpret_cast<LONG_PTR*>(w.extra.data() + index);
}

// Posts no WM_PAINT itself: it sets the flag and wakes the window's queue. The erase request
// accumulates, so an invalidation without erase does not cancel an earlier one with it; BeginPaint
// and validation reset it. The caller holds g_table.
void Invalidate(Window& w, bool erase, bool children)
{
    w.invalid = true;
    w.erase = w.erase || erase;
    WakeQueue(w.queue);
    if (children)
        for (HWND c : w.children)
            if (auto cw = Find(c))
                Invalidate(*cw, erase, true);
}

// Sends WM_DESTROY from the top down, parent before children. The child list is copied after the
// parent's handler has run, so children which that handler already destroyed are not in it, and
// copied at all because the children's handlers may change the list during the loop.
void SendDestroy(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        return;
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        children = w->children;
    }
    for (HWND c : children)
        SendDestroy(c);
}

// The second pass of destruction, from the bottom up: the children are gone before the window gets
// WM_NCDESTROY. The window is still in the table during that message, so its procedure can use the
// handle one last time.
void SendNcDestroyAndRemove(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        return;
    std::vector<HWND> children;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        children = w->children;
    }
    for (HWND c : children)
        SendNcDestroyAndRemove(c);
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::recursive_mutex> lock(g_table);
    // Once the entry is erased, Find no longer knows the handle. Foreground and focus are cleared
    // under the same lock, so neither can go on naming a removed window.
    ForgetWindow(hwnd, w->queue);
    g_windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    if (g_foreground == hwnd)
        g_foreground = nullptr;
    if (g_focus == hwnd)
        g_focus = nullptr;
}

}  // namespace

std::recursive_mutex& TableLock() { return g_table; }

ToolkitWindowScope::ToolkitWindowScope() { ++t_toolkitScopes; }
ToolkitWindowScope::~ToolkitWindowScope() { --t_toolkitScopes; }
bool ToolkitWindowScope::Active() { return t_toolkitScopes > 0; }

// Removes the windows of one queue without sending them any message, so no WM_DESTROY or
// WM_NCDESTROY is seen. The table entries go first and X windows last, and the pointers in gone
// keep the xids readable in between.
void DropWindowsOf(const std::shared_ptr<Queue>& queue)
{
    std::vector<std::shared_ptr<Window>> gone;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        for (auto it = g_windows.begin(); it != g_windows.end();) {
            if (it->second->queue == queue) {
                gone.push_back(it->second);
                it = g_windows.erase(it);
            } else {
                ++it;
            }
        }
        // The doomed windows are out of the table by now, so Find returns a parent only if it
        // survives, and only surviving parents need their child list corrected.
        for (const auto& w : gone) {
            if (w->parent)
                if (auto p = Find(w->parent))
                    std::erase(p->children, w->handle);
            if (g_foreground == w->handle)
                g_foreground = nullptr;
            if (g_focus == w->handle)
                g_focus = nullptr;
        }
    }
    // Destroying an X window takes its subwindows along, so this is done for the roots of the
    // removed trees: if a window and its child both go, only the parent's X window is destroyed
    // here.
    for (const auto& w : gone) {
        const bool parentGone =
            std::any_of(gone.begin(), gone.end(), [&](const auto& g) { return g->handle == w->parent; });
        if (w->xid && !parentGone)
            XDestroyWindowFor(w->xid);
    }
}

// The pointer keeps the Window object alive even if another thread or a message handler removes it
// from the table. Holding a result therefore does not prove that the window still exists; code
// that has sent messages asks again.
std::shared_ptr<Window> Find(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == g_windows.end() ? nullptr : it->second;
}

// A snapshot, so callers can loop without the lock. It also contains foreign and dying windows,
// which the caller has to filter out.
std::vector<std::shared_ptr<Window>> AllWindows()
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    std::vector<std::shared_ptr<Window>> all;
    all.reserve(g_windows.size());
    for (const auto& [h, w] : g_windows)
        all.push_back(w);
    return all;
}

std::shared_ptr<Window> FindByXid(unsigned long xid)
{
    // Zero stands for a window without an X window, so searching for it would match an unrelated
    // entry.
    if (!xid)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_table);
    for (const auto& [h, w] : g_windows)
        if (w->xid == xid)
            return w;
    return nullptr;
}

// Lists in creation order, not stacking order. Owned windows are included, because they have an
// owner but no parent.
std::vector<HWND> OwnTopLevels()
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    std::vector<HWND> r;
    for (const auto& [h, w] : g_windows)
        if (!w->parent && !w->foreign && !w->messageOnly && !w->destroying)
            r.push_back(w->handle);
    return r;
}

// Returns the oldest usable window of the thread. A child counts only when its parent is not a
// window of the same thread, for instance when it was created inside another program's window;
// otherwise the search goes on, and null means that nothing fits.
HWND MainWindowOfThread(DWORD threadId)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    for (const auto& [h, w] : g_windows) {
        if (w->threadId != threadId || w->foreign || w->messageOnly || w->layerOwn || w->destroying)
            continue;
        if (w->parent)
            if (auto p = Find(w->parent); p && !p->foreign && p->threadId == threadId)
                continue;
        return w->handle;
    }
    return nullptr;
}

void SetScreensaverHost(unsigned long xid)
{
    g_screensaverHost = xid;
    InvalidateMonitors();
}

unsigned long ScreensaverHost() { return g_screensaverHost; }

POINT ClientOrigin(const Window& w)
{
    // For a foreign window the X server knows the place, and its answer is already in screen
    // coordinates, so the walk up the parents ends here.
    if (w.foreign) {
        RECT screen{}, client{};
        XForeignGeometry(w.xid, screen, client);
        return POINT{screen.left, screen.top};
    }
    // Child rectangles are relative to the parent, so the offsets are summed up the chain: a child
    // at (10, 20) in a top-level window at (100, 50) has its origin at (110, 70). The lock is held
    // throughout, so that no parent moves halfway through the sum.
    std::lock_guard<std::recursive_mutex> lock(g_table);
    POINT p{w.rect.left, w.rect.top};
    if (w.parent) {
        if (auto parent = Find(w.parent)) {
            const POINT o = ClientOrigin(*parent);
            p.x += o.x;
            p.y += o.y;
        }
    }
    return p;
}

// Gives the colour as 0xRRGGBB, or -1 for a brush that paints nothing or is not known. A
// background brush can be a GetStockObject handle or a system colour index plus one, and the two
// number ranges do not overlap.
long BrushColour(HBRUSH brush)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    // The range mirrors GetStockObject, which returns 0x1000 plus the object index. The last
    // entry, 0x1005, is NULL_BRUSH and therefore has no colour.
    if (v >= 0x1000 && v <= 0x1005) {  // stock brushes
        static const long colours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000, -1};
        return colours[v - 0x1000];
    }
    if (v >= 1 && v <= 31) {  // COLOR_x + 1
        // GetSysColor returns 0x00BBGGRR, so red and blue change places: 0x112233 becomes
        // 0x332211.
        const DWORD c = GetSysColor(static_cast<int>(v - 1));
        return static_cast<long>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    }
    return -1;
}

// Records the new foreground window, or null when none of ours has it, and tells the windows
// concerned. The state changes under the lock; the messages are posted afterwards, so the handlers
// run in the threads that own the windows and not in the caller, which may be the X event thread.
void SetActivation(HWND foreground)
{
    HWND old;
    bool wasActive;
    std::vector<std::shared_ptr<Window>> tops;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        old = g_foreground;
        wasActive = g_appActive;
        // Comparing handles alone is not enough: after the foreground window was destroyed, old is
        // already null while the program still counts as active, and its windows have yet to hear
        // that it is not.
        if (old == foreground && wasActive == (foreground != nullptr))
            return;
        g_foreground = foreground;
        g_appActive = foreground != nullptr;
        // Focus goes to the activated top-level window itself; a child that should have it must
        // take it again with SetFocus.
        g_focus = foreground;
        for (HWND h : OwnTopLevels())
            if (auto w = Find(h))
                tops.push_back(w);
    }
    const DWORD now = GetTickCount();
    // Windows that have vanished since the snapshot, and foreign ones, are skipped.
    auto post = [&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (auto w = Find(h))
            if (!w->foreign && w->queue)
                Post(w->queue, MSG{h, m, wp, lp, now, {0, 0}, 0});
    };
    if (old && old != foreground) {
        post(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(foreground));
        post(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(foreground), 0);
    }
    // WM_ACTIVATEAPP goes out only when the program as a whole gains or loses activation.
    // Switching from one of our windows to another posts just the WM_ACTIVATE and focus messages
    // to those two.
    if (wasActive != (foreground != nullptr))
        for (const auto& w : tops)
            post(w->handle, WM_ACTIVATEAPP, foreground != nullptr, 0);
    if (foreground) {
        post(foreground, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
        post(foreground, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
}

}  // namespace w32u

using namespace w32u;

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc)
{
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CurrentQueue();  // as on Windows, the first call makes the thread's queue
    std::lock_guard<std::recursive_mutex> lock(g_table);
    // Must come before the name check, so that a program's class is compared with the system ones
    // and atoms are dealt out in the same order every time.
    RegisterSystemClasses();
    const std::string key = Upper(wc->lpszClassName);
    // A taken name is refused unless the registered class merely uses DefWindowProcA. Such a class
    // can be replaced; windows already made from it keep the old class object through their own
    // pointer.
    if (g_classes.count(key) && Upper(g_classes[key]->name.c_str()) == key &&
        g_classes[key]->proc != DefWindowProcA) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->wndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    c->atom = g_nextAtom++;
    // The size of this buffer is the only record of cbClsExtra; GetClassInfoA reports it from
    // there.
    c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
    g_classes[key] = c;
    return c->atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                   wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                   wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    const std::string key = ClassKey(className);
    auto it = g_classes.find(key);
    if (it == g_classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Compares class objects, not names, so windows left over from a replaced class of the same
    // name do not block the removal.
    for (const auto& [h, w] : g_windows)
        if (w->cls == it->second) {
            SetLastError(ERROR_ACCESS_DENIED);  // windows of the class still exist
            return FALSE;
        }
    g_classes.erase(it);
    return TRUE;
}

BOOL WINAPI GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA wc)
{
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        // System classes are registered on first need, so a program may ask about one of them
        // before it has registered any class of its own.
        RegisterSystemClasses();
    }
    auto c = FindClass(className);
    if (!c || !wc) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *wc = WNDCLASSA{c->style, c->proc, static_cast<int>(c->extra.size()), c->wndExtra, c->instance, c->icon,
                    c->cursor, c->background, nullptr, nullptr};
    // Points into the class object's own string, so it lasts as long as the class stays registered
    // or a window holds it.
    wc->lpszClassName = c->name.c_str();
    return TRUE;
}

// Builds the window, enters it into the table, and only then sends WM_NCCREATE, WM_CREATE, WM_SIZE
// and WM_MOVE, because handlers use the handle. Handlers can refuse the creation or destroy the
// window on the way, and both end in a null result.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        RegisterSystemClasses();
    }
    auto cls = FindClass(className);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // HWND_MESSAGE is a marker and not a window in the table, so it is remembered as a flag and
    // removed before the parent is looked up.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly)
        parent = nullptr;
    std::shared_ptr<Window> parentWindow;
    if (parent) {
        parentWindow = Find(parent);
        if (!parentWindow) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    } else if (style & WS_CHILD) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a child needs a parent
        return nullptr;
    }
    // CW_USEDEFAULT in x overrides y as well, and in width overrides height, whatever the caller
    // passed there.
    if (x == CW_USEDEFAULT) {
        x = 0;
        y = 0;
    }
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->className = cls->name;
    w->proc = cls->proc;
    // A window starts hidden whatever was asked for; ShowWindow at the end sets the flag and the
    // style bit together.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->instance = instance;
    w->text = windowName ? windowName : "";
    w->threadId = GetCurrentThreadId();
    // Ties the window to the creating thread. DestroyWindow refuses callers with another queue,
    // and UpdateWindow paints only for this one.
    w->queue = CurrentQueue();
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    w->messageOnly = messageOnly;
    w->layerOwn = TrayIconWindowScope::Active();
    // Hosted windows exist only while a screensaver host is set; ShowWindow does not activate
    // them.
    w->hosted = !(style & WS_CHILD) && !messageOnly && !w->layerOwn && ScreensaverHost() != 0;
    // The menu argument doubles as the control id of a child. For any other window the parent
    // argument means the owner, which affects lifetime and GetParent but not coordinates.
    if (style & WS_CHILD) {
        w->parent = parent;
        w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
        w->owner = parent;
    }
    // Negative sizes count as zero: x 10 with width -5 gives left and right both 10.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    {
        // Handle, table entry, parent link and X window are made under one lock, so another thread
        // that takes the lock does not find the window half connected.
        std::lock_guard<std::recursive_mutex> lock(g_table);
        w->handle = NewHandle();
        g_windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
        if (parentWindow && (style & WS_CHILD))
            parentWindow->children.push_back(w->handle);
        if (!messageOnly && !ToolkitWindowScope::Active())
            XCreateWindowFor(*w);
    }
    const HWND hwnd = w->handle;
    // CREATESTRUCTA lists height before width and y before x, so the order here differs from the
    // parameters.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                     className, exStyle};
    // A zero answer to WM_NCCREATE ends creation before WM_CREATE is sent. The error is set after
    // DestroyWindow, whose messages run handlers that could change it.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;  // destroyed during creation
    // The rectangle was stored directly, not through SetWindowPos, so these first size and
    // position messages have to be sent by hand.
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    return hwnd;
}

// Runs in a fixed order: mark the tree, hide it, destroy owned windows, send WM_DESTROY downwards,
// send WM_NCDESTROY upwards while removing entries, then drop the X window. The local pointer
// keeps the Window readable after its table entry has gone.
BOOL WINAPI DestroyWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->foreign || w->queue != CurrentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A handler that calls DestroyWindow again for a window under destruction gets success and
    // starts no second pass.
    if (w->destroying)
        return TRUE;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        // The whole subtree is marked before any message goes out, so OwnTopLevels stops listing
        // the window and nested calls on its children return early.
        w->destroying = true;
        std::vector<HWND> all{hwnd};
        CollectDescendants(*w, all);
        for (HWND h : all)
            if (auto d = Find(h))
                d->destroying = true;
    }
    // Hiding comes while the window can still handle messages; it also gives up the foreground if
    // this window has it.
    if (w->visible)
        ShowWindow(hwnd, SW_HIDE);
    // Owned windows go first, as on Windows.
    std::vector<HWND> owned;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        for (const auto& [h, o] : g_windows)
            if (o->owner == hwnd && !o->destroying)
                owned.push_back(o->handle);
    }
    // Handles are collected first and destroyed after the lock is released, because each call
    // sends messages and changes the table. An owned window that disappears in the meantime just
    // makes its call fail.
    for (HWND o : owned)
        DestroyWindow(o);
    // Read now, since removal from the table clears g_foreground.
    const bool wasForeground = IsForeground(hwnd);
    SendDestroy(hwnd);
    const unsigned long xid = w->xid;
    SendNcDestroyAndRemove(hwnd);
    {
        // Only the top of the destroyed tree has a parent that lives on, so this is the one child
        // list to correct.
        std::lock_guard<std::recursive_mutex> lock(g_table);
        if (w->parent)
            if (auto p = Find(w->parent))
                std::erase(p->children, hwnd);
    }
    if (xid && !w->parent)
        XDestroyWindowFor(xid);  // takes its X children with it
    else if (xid)
        XDestroyWindowFor(xid);
    // g_foreground is already null here; the call still has an effect because g_appActive is
    // compared too.
    if (wasForeground)
        SetActivation(nullptr);
    return TRUE;
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Must not be zero: CreateWindowExA takes zero as a refusal and destroys the window.
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    // BeginPaint clears the invalid flag, so even a window that draws nothing has to make this
    // pair of calls, or it would stay due for painting.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Nonzero means the background is done, and BeginPaint then reports fErase as FALSE. A class
    // without a usable brush returns 0, leaving the erasing to the program.
    case WM_ERASEBKGND: {
        auto w = Find(hwnd);
        // The X server clears to the class colour itself.
        return w && w->cls && BrushColour(w->cls->background) >= 0 ? 1 : 0;
    }
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            auto w = Find(hwnd);
            if (w && w->cls && w->cls->cursor)
                SetCursor(w->cls->cursor);
            return TRUE;
        }
        return FALSE;
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved and must be masked off: 0xF063
        // becomes 0xF060, SC_CLOSE.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Bit 29 is set while Alt is held. The command is posted, so the window is closed from the
        // message loop and not inside the key message.
        if (wParam == VK_F4 && (lParam & (1 << 29)))  // Alt+F4
            PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSKEYUP:
        // Alt or F10 alone opens the window menu: windows hear of it.
        if (wParam == VK_MENU || wParam == VK_F10)
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        return 0;
    case WM_SYSCHAR:
        if (wParam != VK_ESCAPE)
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
        return 0;
    case WM_SETICON: {
        auto w = Find(hwnd);
        if (!w)
            return 0;
        std::lock_guard<std::recursive_mutex> lock(g_table);
        // Anything but ICON_BIG goes to the small icon. The previous icon is returned.
        HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        auto w = Find(hwnd);
        if (!w)
            return 0;
        std::lock_guard<std::recursive_mutex> lock(g_table);
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    }
    // The stored text changes here, so a window procedure that keeps WM_SETTEXT to itself also
    // keeps the title as it was. The X title follows once the lock is released.
    case WM_SETTEXT: {
        auto w = Find(hwnd);
        if (!w)
            return FALSE;
        {
            std::lock_guard<std::recursive_mutex> lock(g_table);
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        }
        XSetTitle(*w);
        return TRUE;
    }
    case WM_GETTEXT:
        return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return GetWindowTextLengthA(hwnd);
    // WM_MOVE and WM_SIZE after a SetWindowPos come from here, so a window procedure that does not
    // pass this message on gets neither. SetWindowPos adds SWP_NOMOVE or SWP_NOSIZE for whatever
    // did not change, so an unchanged part sends nothing.
    case WM_WINDOWPOSCHANGED: {
        const WINDOWPOS* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        RECT r;
        GetClientRect(hwnd, &r);
        if (!(wp->flags & SWP_NOMOVE)) {
            auto w = Find(hwnd);
            if (w) {
                LONG left, top;
                {
                    std::lock_guard<std::recursive_mutex> lock(g_table);
                    left = w->rect.left;
                    top = w->rect.top;
                }
                SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(left, top));
            }
        }
        if (!(wp->flags & SWP_NOSIZE)) {
            auto w = Find(hwnd);
            const WPARAM kind = w && (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            SendMessageA(hwnd, WM_SIZE, kind, MAKELPARAM(r.right, r.bottom));
        }
        return 0;
    }
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    default:
        return 0;
    }
}

// Returns whether the window was visible before, not whether the call worked. Hiding a window that
// is already hidden sends no message.
BOOL WINAPI ShowWindow(HWND hwnd, int command)
{
    auto w = Find(hwnd);
    if (!w || w->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    if (command == SW_HIDE) {
        if (!w->visible)
            return FALSE;
        SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
        {
            std::lock_guard<std::recursive_mutex> lock(g_table);
            w->visible = false;
            w->style &= ~WS_VISIBLE;
        }
        XShowWindowFor(*w, false, false);
        // A hidden window cannot stay in the foreground, so the program becomes inactive, even if
        // it has other windows open.
        if (IsForeground(hwnd))
            SetActivation(nullptr);
        return wasVisible;
    }
    // WS_MAXIMIZE is set before the resize, because DefWindowProcA reads it during
    // WM_WINDOWPOSCHANGED to choose SIZE_MAXIMIZED. A child only gets the style bit and keeps its
    // rectangle.
    if (command == SW_SHOWMAXIMIZED || command == SW_MAXIMIZE) {
        // Maximised: the rectangle of the window's monitor.
        w->style |= WS_MAXIMIZE;
        MONITORINFO mi{sizeof mi, {}, {}, 0};
        if (!w->parent && GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
            SetWindowPos(hwnd, nullptr, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                         mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (!w->visible) {
        SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
        // Only a top-level window that is neither hosted nor marked WS_EX_NOACTIVATE takes
        // activation, and only if the command is not one of those that show without activating.
        const bool activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                              command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE && !w->parent &&
                              !w->hosted && !(w->exStyle & WS_EX_NOACTIVATE);
        {
            std::lock_guard<std::recursive_mutex> lock(g_table);
            w->visible = true;
            w->style |= WS_VISIBLE;
            w->activateOnMap = activate && HaveDisplay();
            // Newly shown windows have nothing on screen yet, so the window and its descendants
            // are due for painting, with erase.
            Invalidate(*w, true, true);
        }
        XShowWindowFor(*w, true, activate);
        // Without a display no focus event will arrive, so activation happens at once. With one,
        // activateOnMap was set above and the focus event brings the messages.
        if (activate && !HaveDisplay())
            SetActivation(hwnd);
    }
    if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE) {
        w->style |= WS_MINIMIZE;
        SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    } else if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    }
    return wasVisible;
}

// Sends WM_PAINT straight to the window procedure instead of waiting for the queue. For a window
// of another thread it returns TRUE without painting; the invalid flag stays for that thread to
// deal with.
BOOL WINAPI UpdateWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->invalid && !w->foreign && w->queue == CurrentQueue())
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Lets the window adjust the request, stores the new rectangle, passes it on to X, and ends with
// WM_WINDOWPOSCHANGED, from which DefWindowProcA derives WM_MOVE and WM_SIZE.
BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    auto w = Find(hwnd);
    if (!w || w->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The handler of WM_WINDOWPOSCHANGING may change this structure. The steps after it must
    // therefore read wp and not the parameters.
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    if (!(flags & SWP_NOSENDCHANGING))
        SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    bool moved = false, sized = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        // Position and size are applied separately, so either can be left alone. A window at (10,
        // 10, 110, 60) moved to (30, 40) with SWP_NOSIZE becomes (30, 40, 130, 90): moved is true
        // and sized false. The size is added to the new corner, so the move has to come first.
        RECT r = w->rect;
        if (!(wp.flags & SWP_NOMOVE)) {
            const LONG width = r.right - r.left, height = r.bottom - r.top;
            r = RECT{wp.x, wp.y, wp.x + width, wp.y + height};
        }
        if (!(wp.flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(wp.cx, 0);
            r.bottom = r.top + std::max(wp.cy, 0);
        }
        moved = r.left != w->rect.left || r.top != w->rect.top;
        sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        w->rect = r;
        // A pure move needs no repaint. A new size invalidates this window alone, not its
        // children.
        if (sized && !(wp.flags & SWP_NOREDRAW))
            Invalidate(*w, true, false);
    }
    if (moved || sized)
        XMoveResize(*w);
    if (!(wp.flags & SWP_NOZORDER)) {
        if (wp.hwndInsertAfter == HWND_TOPMOST) {
            w->exStyle |= WS_EX_TOPMOST;
            XRaise(*w, true);
        } else if (wp.hwndInsertAfter == HWND_NOTOPMOST) {
            w->exStyle &= ~WS_EX_TOPMOST;
            XRaise(*w, false);
        } else if (wp.hwndInsertAfter == HWND_TOP) {
            XRaise(*w, (w->exStyle & WS_EX_TOPMOST) != 0);
        } else {
            XLower(*w);  // below a given window or at the bottom
        }
    }
    if (wp.flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, (wp.flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (wp.flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    // Position and size are read back from the window, because the ShowWindow calls above run
    // handlers that may have moved it again.
    WINDOWPOS changed = wp;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        changed.x = w->rect.left;
        changed.y = w->rect.top;
        changed.cx = w->rect.right - w->rect.left;
        changed.cy = w->rect.bottom - w->rect.top;
    }
    if (!moved)
        changed.flags |= SWP_NOMOVE;
    if (!sized)
        changed.flags |= SWP_NOSIZE;
    SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect)
{
    auto w = Find(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->foreign) {
        RECT client;
        // A foreign entry without an X window is the desktop made for running without a display;
        // its rectangle is stored in the table.
        if (!w->xid) {
            std::lock_guard<std::recursive_mutex> lock(g_table);
            *rect = w->rect;
            return TRUE;
        }
        return XForeignGeometry(w->xid, *rect, client) ? TRUE : FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    // The stored rectangle of a child is relative to its parent, so the corner comes from
    // ClientOrigin and only the width and height from the rectangle.
    const POINT o = ClientOrigin(*w);
    *rect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect)
{
    auto w = Find(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->foreign && w->xid) {
        RECT screen;
        return XForeignGeometry(w->xid, screen, *rect) ? TRUE : FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD)
{
    // The window manager draws frames outside our X window: nothing to add.
    return rect ? TRUE : FALSE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Goes through WM_SETTEXT so that controls and subclassed windows see the change; DefWindowProcA
// does the storing. The result is whatever the window procedure answers.
BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text)
{
    auto w = Find(hwnd);
    if (!w || w->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

// Reads the text directly and does not send WM_GETTEXT, because DefWindowProcA answers that
// message by calling this function, and the two would call each other without end.
int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || size <= 0)
        return 0;
    std::string text;
    if (w->foreign) {
        text = XForeignTitle(w->xid);
    } else {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        text = w->text;
    }
    // One byte is kept for the terminating zero: "Window" with a size of 5 gives "Wind" and
    // returns 4. The check for a positive size above keeps size - 1 from wrapping around.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int WINAPI GetWindowTextLengthA(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->foreign)
        return static_cast<int>(XForeignTitle(w->xid).size());
    std::lock_guard<std::recursive_mutex> lock(g_table);
    return static_cast<int>(w->text.size());
}

int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || size <= 0)
        return 0;
    // The desktop used without a display is foreign but has no X window to ask, so its stored name
    // is used.
    const std::string name = w->foreign && w->xid ? XForeignClass(w->xid) : w->className;
    const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

HWND WINAPI GetWindow(HWND hwnd, UINT command)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // First, last, next and previous follow creation order, as the lists behind them do. A window
    // missing from its sibling list, such as a message-only one, has neither next nor previous.
    std::lock_guard<std::recursive_mutex> lock(g_table);
    switch (command) {
    case GW_CHILD:
        return w->children.empty() ? nullptr : w->children.front();
    case GW_OWNER:
        return w->owner;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        const auto siblings = Siblings(*w);
        if (siblings.empty())
            return nullptr;
        if (command == GW_HWNDFIRST)
            return siblings.front();
        if (command == GW_HWNDLAST)
            return siblings.back();
        auto it = std::find(siblings.begin(), siblings.end(), hwnd);
        if (it == siblings.end())
            return nullptr;
        if (command == GW_HWNDNEXT)
            return ++it == siblings.end() ? nullptr : *it;
        return it == siblings.begin() ? nullptr : *--it;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND WINAPI GetParent(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->parent ? w->parent : w->owner;
}

HWND WINAPI GetDesktopWindow(void)
{
    static HWND desktop = nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_table);
    // The remembered handle is checked each time, since IsWindow can remove foreign entries from
    // the table.
    if (desktop && Find(desktop))
        return desktop;
    if (HaveDisplay()) {
        desktop = W32WindowFromXid(XRootWindow());
    } else {
        // Headless: an object the size of the virtual screen, without pixels.
        auto w = std::make_shared<Window>();
        w->handle = NewHandle();
        // Marked foreign so that functions such as ShowWindow, SetWindowPos and DestroyWindow
        // refuse to act on it.
        w->foreign = true;
        w->className = "#32769";
        w->rect = RECT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        w->visible = true;
        g_windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
        desktop = w->handle;
    }
    return desktop;
}

// Walks a copy of the tree without the lock, as the callback may create or destroy windows; the
// IsWindow check skips those that have gone. Returns TRUE even when the callback stops the walk,
// unlike EnumWindows.
BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    if (!proc)
        return FALSE;
    if (!parent)
        return EnumWindows(proc, lParam);
    auto w = Find(parent);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::vector<HWND> all;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        CollectDescendants(*w, all);
    }
    for (HWND h : all)
        if (IsWindow(h) && !proc(h, lParam))
            break;
    return TRUE;
}

BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    if (!proc)
        return FALSE;
    std::vector<HWND> all = OwnTopLevels();
    for (unsigned long xid : XForeignTopLevels())
        if (HWND h = W32WindowFromXid(xid))
            all.push_back(h);
    for (HWND h : all)
        if (!proc(h, lParam))
            return FALSE;
    return TRUE;
}

HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName)
{
    std::vector<HWND> candidates;
    // Candidates are the direct children of a given parent, the message-only windows for
    // HWND_MESSAGE, or all top-level windows, ours before those of other programs.
    if (parent && parent != HWND_MESSAGE) {
        auto p = Find(parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        std::lock_guard<std::recursive_mutex> lock(g_table);
        candidates = p->children;
    } else if (parent == HWND_MESSAGE) {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        for (const auto& [h, w] : g_windows)
            if (w->messageOnly && !w->destroying)
                candidates.push_back(w->handle);
    } else {
        if (IsDesktopClass(className))
            EnsureDesktopWindows();  // the desktop is there once someone looks for it
        candidates = OwnTopLevels();
        for (unsigned long xid : XForeignTopLevels())
            if (HWND h = W32WindowFromXid(xid))
                candidates.push_back(h);
    }
    std::string wantClass;
    ATOM wantAtom = 0;
    if (className) {
        if (IS_INTRESOURCE(className))
            wantAtom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(className));
        else
            wantClass = Upper(className);
    }
    // With childAfter the search begins behind it: among A, B and C, passing A starts at B. If
    // childAfter is not among the candidates, nothing is compared and the call finds nothing.
    bool started = childAfter == nullptr;
    for (HWND h : candidates) {
        if (!started) {
            started = h == childAfter;
            continue;
        }
        auto w = Find(h);
        if (!w)
            continue;
        if (className) {
            if (wantAtom) {
                // Foreign windows have no class object here, so an atom cannot match them; a class
                // name can.
                if (!w->cls || w->cls->atom != wantAtom)
                    continue;
            } else {
                char name[256];
                GetClassNameA(h, name, sizeof name);
                if (Upper(name) != wantClass)
                    continue;
            }
        }
        // Titles must match exactly, including case, unlike class names.
        if (windowName) {
            char title[1024];
            GetWindowTextA(h, title, sizeof title);
            if (strcmp(title, windowName) != 0)
                continue;
        }
        return h;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);  // as Windows: no such window
    return nullptr;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName)
{
    return FindWindowExA(nullptr, nullptr, className, windowName);
}

BOOL WINAPI IsWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        return FALSE;
    // Other programs' windows disappear without telling this table, so a dead one is noticed and
    // its entry removed at this point.
    if (w->foreign && w->xid && !XForeignAlive(w->xid)) {
        std::lock_guard<std::recursive_mutex> lock(g_table);
        g_windows.erase(reinterpret_cast<uintptr_t>(hwnd));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w)
        return FALSE;
    if (w->foreign)
        return TRUE;
    if (!w->visible)
        return FALSE;
    // A window counts as visible only if its ancestors are too, so a shown child of a hidden
    // parent gives FALSE.
    return w->parent ? IsWindowVisible(w->parent) : TRUE;
}

BOOL WINAPI IsChild(HWND parent, HWND hwnd)
{
    auto w = Find(hwnd);
    // Climbs the parent links, so grandchildren count as well. Owners are not followed, and a
    // window is not its own child.
    while (w && w->parent) {
        if (w->parent == parent)
            return TRUE;
        w = Find(w->parent);
    }
    return FALSE;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable)
{
    auto w = Find(hwnd);
    if (!w)
        return FALSE;
    // The return value tells whether the window was disabled before. WM_ENABLE is sent only on a
    // real change, after the flag and WS_DISABLED have been brought into line.
    const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
    if (w->enabled != (enable != FALSE)) {
        w->enabled = enable != FALSE;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        SendMessageA(hwnd, WM_ENABLE, enable, 0);
    }
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hwnd)
{
    auto w = Find(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    auto w = Find(hwnd);
    if (!w || w->foreign) {
        // Another program's window: its process as it names it; no thread.
        if (processId)
            *processId = w && w->xid ? XForeignPid(w->xid) : 0;
        return 0;
    }
    if (processId)
        *processId = static_cast<DWORD>(getpid());
    return w->threadId;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    switch (index) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
        return w->id;
    case GWL_STYLE:
        // The visible flag is authoritative and the style bit is derived from it.
        return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
        return w->exStyle;
    case GWLP_USERDATA:
        return w->userData;
    default:
        // Other indexes are byte offsets into the extra bytes that the class asked for with
        // cbWndExtra.
        if (LONG_PTR* slot = ExtraSlot(*w, index, sizeof(LONG_PTR))) {
            LONG_PTR v;
            memcpy(&v, slot, sizeof v);
            return v;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    auto w = Find(hwnd);
    if (!w || w->foreign) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        // Replaces the procedure for this window only, not for its class. The returned old one is
        // what a subclass passes to CallWindowProcA.
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
    case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(value);
        return old;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
        // WS_VISIBLE is dropped, so writing the style neither shows nor hides a window; ShowWindow
        // does that.
        w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
        return old;
    case GWL_EXSTYLE:
        old = w->exStyle;
        w->exStyle = static_cast<DWORD>(value);
        return old;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
    default:
        if (LONG_PTR* slot = ExtraSlot(*w, index, sizeof(LONG_PTR))) {
            memcpy(&old, slot, sizeof old);
            memcpy(slot, &value, sizeof value);
            return old;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

LONG WINAPI GetWindowLongA(HWND hwnd, int index)
{
    // Offsets into the extra bytes move a LONG, not a LONG_PTR, so the bounds differ from the
    // pointer variant: with 16 bytes, offset 12 is valid here because 12 + 4 is 16. Negative
    // indexes go on to GetWindowLongPtrA and the result is cut to a LONG.
    if (index >= 0) {
        auto w = Find(hwnd);
        if (!w)
            return 0;
        std::lock_guard<std::recursive_mutex> lock(g_table);
        if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size())
            return 0;
        LONG v;
        memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value)
{
    if (index >= 0) {
        auto w = Find(hwnd);
        if (!w)
            return 0;
        std::lock_guard<std::recursive_mutex> lock(g_table);
        if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        LONG old;
        memcpy(&old, w->extra.data() + index, sizeof old);
        memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
    }
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hwnd, int index)
{
    auto w = Find(hwnd);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    switch (index) {
    case GCLP_HCURSOR:
        return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case GCLP_HICON:
        return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCLP_HBRBACKGROUND:
        return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCLP_WNDPROC:
        return reinterpret_cast<ULONG_PTR>(w->cls->proc);
    case GCL_STYLE:
        return w->cls->style;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

DWORD WINAPI GetClassLongA(HWND hwnd, int index) { return static_cast<DWORD>(GetClassLongPtrA(hwnd, index)); }

ULONG_PTR WINAPI SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    auto w = Find(hwnd);
    if (!w || !w->cls) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    // Takes the recursive lock a second time. The class object is shared, so the change below
    // reaches every window that holds it.
    const ULONG_PTR old = GetClassLongPtrA(hwnd, index);
    switch (index) {
    case GCLP_HCURSOR:
        w->cls->cursor = reinterpret_cast<HCURSOR>(value);
        break;
    case GCLP_HICON:
        w->cls->icon = reinterpret_cast<HICON>(value);
        break;
    case GCLP_HBRBACKGROUND:
        w->cls->background = reinterpret_cast<HBRUSH>(value);
        break;
    case GCL_STYLE:
        w->cls->style = static_cast<UINT>(value);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return old;
}

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags)
{
    auto w = Find(hwnd);
    if (!w || w->foreign || !(w->exStyle & WS_EX_LAYERED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & LWA_ALPHA) {
        w->alpha = alpha;
        XSetOpacity(*w);  // takes effect where a compositing manager runs
    }
    if (flags & LWA_COLORKEY) {
        // Static, so the message is logged once and not on every call.
        static bool told = false;
        if (!told)
            Log("layered colour keys have no X11 form; the window stays opaque");
        told = true;
    }
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL erase)
{
    if (!hwnd) {
        // AllWindows lists child windows too, so each is invalidated in its own right and no
        // recursion is needed.
        for (const auto& w : AllWindows())
            if (!w->foreign && !w->destroying) {
                std::lock_guard<std::recursive_mutex> lock(g_table);
                Invalidate(*w, erase != FALSE, false);
            }
        return TRUE;
    }
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->foreign) {
        // The update flags mean nothing for another program's window, so X is asked to have it
        // redrawn.
        XExpose(w->xid);
        return TRUE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    Invalidate(*w, erase != FALSE, false);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT*)
{
    if (!hwnd) {
        // Windows then invalidates and redraws all windows.
        return InvalidateRect(nullptr, nullptr, TRUE);
    }
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lock(g_table);
    w->invalid = false;
    w->erase = false;
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT*, void*, UINT flags)
{
    std::vector<std::shared_ptr<Window>> targets;
    // No window and the desktop both mean our top-level windows; for the desktop, its own X window
    // is exposed as well.
    if (!hwnd || hwnd == GetDesktopWindow()) {
        if (hwnd)
            if (auto d = Find(hwnd); d && d->xid)
                XExpose(d->xid);
        for (HWND h : OwnTopLevels())
            if (auto w = Find(h))
                targets.push_back(w);
    } else {
        auto w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->foreign) {
            XExpose(w->xid);
            return TRUE;
        }
        targets.push_back(w);
    }
    for (const auto& w : targets) {
        {
            std::lock_guard<std::recursive_mutex> lock(g_table);
            if (flags & RDW_INVALIDATE)
                Invalidate(*w, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
            if (flags & RDW_VALIDATE) {
                w->invalid = false;
                w->erase = false;
            }
        }
        // Done outside the lock because it sends WM_PAINT. Only the target itself is painted at
        // once; children invalidated above wait for their queue.
        if (flags & RDW_UPDATENOW)
            UpdateWindow(w->handle);
    }
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL)
{
    auto w = Find(hwnd);
    if (!w)
        return FALSE;
    // Reports the whole client area or an empty rectangle and leaves the window invalid.
    if (rect) {
        if (w->invalid)
            GetClientRect(hwnd, rect);
        else
            *rect = RECT{0, 0, 0, 0};
    }
    return w->invalid ? TRUE : FALSE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT paint)
{
    auto w = Find(hwnd);
    if (!w || !paint) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    *paint = PAINTSTRUCT{};
    paint->hdc = GetDC(hwnd);
    bool erase;
    {
        // The flags are cleared before any drawing, so an invalidation made while painting is kept
        // and leads to another WM_PAINT. The erase flag is copied first, because WM_ERASEBKGND is
        // sent after the lock is released.
        std::lock_guard<std::recursive_mutex> lock(g_table);
        erase = w->erase;
        w->invalid = false;
        w->erase = false;
    }
    if (erase)
        paint->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
    GetClientRect(hwnd, &paint->rcPaint);
    return paint->hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
    if (paint)
        ReleaseDC(hwnd, paint->hdc);
    return TRUE;
}

// A DC is just a new number that remembers its window, and the entry stays until ReleaseDC is
// called. A null window is accepted, so WindowOfDc returns null both for such a DC and for an
// unknown one.
HDC WINAPI GetDC(HWND hwnd)
{
    if (hwnd && !Find(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_dcMutex);
    const uintptr_t dc = g_nextDc += 4;
    g_dcs[dc] = hwnd;
    return reinterpret_cast<HDC>(dc);
}

HWND w32u::WindowOfDc(HDC dc)
{
    std::lock_guard<std::mutex> lock(g_dcMutex);
    const auto it = g_dcs.find(reinterpret_cast<uintptr_t>(dc));
    return it == g_dcs.end() ? nullptr : it->second;
}

int WINAPI ReleaseDC(HWND, HDC dc)
{
    std::lock_guard<std::mutex> lock(g_dcMutex);
    return g_dcs.erase(reinterpret_cast<uintptr_t>(dc)) ? 1 : 0;
}

HGDIOBJ WINAPI GetStockObject(int object)
{
    // The accepted range must agree with the table in BrushColour, which turns these handles back
    // into colours.
    if (object < WHITE_BRUSH || object > NULL_BRUSH)
        return nullptr;
    return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x1000 + object));
}

BOOL WINAPI DeleteObject(HGDIOBJ object)
{
    // Stock objects ignore deletion; there are no other GDI objects here.
    return object ? TRUE : FALSE;
}

HWND WINAPI GetForegroundWindow(void)
{
    {
        // The lock ends before X is asked, so other threads do not wait for the window manager's
        // answer.
        std::lock_guard<std::recursive_mutex> lock(g_table);
        if (g_foreground || !HaveDisplay())
            return g_foreground;
    }
    // Another program's window has the focus: the window manager names it.
    const unsigned long active = XActiveWindow();
    return active ? W32WindowFromXid(active) : nullptr;
}

HWND WINAPI GetActiveWindow(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    auto w = Find(g_foreground);
    // Other than GetForegroundWindow, this counts only a foreground window that belongs to the
    // calling thread.
    return w && w->queue == CurrentQueue() ? g_foreground : nullptr;
}

HWND WINAPI GetFocus(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_table);
    return g_focus;
}

HWND WINAPI SetFocus(HWND hwnd)
{
    HWND old;
    {
        // The old focus is read, the new window checked and the focus changed in one step. The
        // messages are posted afterwards, and none are posted if the focus stays where it was.
        std::lock_guard<std::recursive_mutex> lock(g_table);
        old = g_focus;
        if (hwnd && !Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        g_focus = hwnd;
    }
    if (old != hwnd) {
        if (old)
            PostMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
        if (hwnd)
            PostMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return old;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only top-level windows are activated, so a child stands for its outermost ancestor.
    while (w && w->parent)
        w = Find(w->parent);
    if (!w || w->foreign)
        return FALSE;
    // With a display the call is a request: g_foreground changes only when the focus event
    // arrives, so GetForegroundWindow may still give the old window right after it.
    if (HaveDisplay()) {
        XRaise(*w, (w->exStyle & WS_EX_TOPMOST) != 0);
        XFocus(*w);  // the FocusIn event brings the activation messages
    } else {
        SetActivation(w->handle);
    }
    return TRUE;
}

HWND W32WindowFromXid(unsigned long xid)
{
    if (!xid || !HaveDisplay()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Held across both search and insertion, so two threads asking about the same X window get one
    // handle and not two. For one of our own windows the existing handle is returned.
    std::lock_guard<std::recursive_mutex> lock(g_table);
    if (auto w = FindByXid(xid))
        return w->handle;
    if (!XForeignAlive(xid)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The new entry has no class, queue or thread; the foreign flag tells other functions not to
    // count on them.
    auto w = std::make_shared<Window>();
    w->handle = NewHandle();
    w->foreign = true;
    w->xid = xid;
    w->visible = true;
    w->className = XForeignClass(xid);
    g_windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    return w->handle;
}

unsigned long W32XidFromWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->xid : 0;
}

BOOL W32HasDisplay(void) { return HaveDisplay() ? TRUE : FALSE; }
