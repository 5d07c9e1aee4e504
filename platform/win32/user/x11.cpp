// The X11 side of the window layer: one connection per process (opened on
// first use when DISPLAY is set), an event thread that turns X events into
// posted window messages for the thread that owns the window, and the
// properties and client messages through which processes find each other's
// windows. Atoms of our own: "_W32_CLASS" (class name of a window, STRING)
// and "_W32_MESSAGE" (a posted message: l[0] message, l[1]/l[3] low/high
// wParam, l[2]/l[4] low/high lParam). Any client of the display can send a
// client message and the receiver learns nothing of who did, so registered
// messages come only over the per-user channel (channel.cpp).
#include "win32/user/user.h"
#include "win32/user/x11power.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace w32u {
namespace {

struct XState {
    Display* dpy = nullptr;
    ::Window root = 0;
    Atom wmProtocols, wmDeleteWindow, classProp, messageType, netWmName, utf8, netWmState, netWmStateAbove,
        netWmStateSkipTaskbar, netWmStateFullscreen, netWmWindowType, typeUtility, typeNormal, netWmOpacity, motifHints,
        netWmPid, netActiveWindow, manager;
    int rrEventBase = -1;
    int fixesEventBase = -1;
    Atom compositingSelection = None;
    bool composited = false;  // as of the last selection event
    Cursor blank = 0;
    std::map<uintptr_t, Cursor> cursors;
    std::thread events;
    std::atomic<bool> stop{false};
    int wake[2] = {-1, -1};           // a byte wakes the event thread: events queued by another thread, or stop
    std::atomic<bool> woken{false};  // a byte is on its way: one is enough
};

XState* g_x = nullptr;
std::once_flag g_openOnce;
std::atomic<unsigned long> g_errorSerial{0};
std::atomic<int> g_errorCode{0};
std::mutex g_cursorMutex;
HCURSOR g_cursor = nullptr;
bool g_cursorVisible = true;

// The toolkit's error handler, for its own connection (see TakeBackXErrorHandlers).
std::atomic<XErrorHandler> g_toolkitError{nullptr};

std::atomic<Display*> g_toolkitDisplay{nullptr};
bool ToolkitDisplay(Display* dpy) { return dpy && dpy == g_toolkitDisplay.load(); }

int OnXError(Display* dpy, XErrorEvent* e)
{
    if (ToolkitDisplay(dpy))
        if (XErrorHandler toolkit = g_toolkitError.load())
            return toolkit(dpy, e);
    // Never exit (Xlib's default): a vanished foreign window is a normal case.
    // Serials count per connection, and the handler is the whole process's:
    // only ours tells what a trapped call of ours did (another connection's
    // error, its serial far ahead of ours, failed every call after it).
    if (g_x && dpy == g_x->dpy) {
        g_errorSerial = e->serial;
        g_errorCode = e->error_code;
    }
    return 0;
}

std::atomic<bool> g_lost{false};
std::atomic<bool> g_lostHandled{false};
std::atomic<void (*)()> g_lostHandler{nullptr};
thread_local bool t_inLostHandler = false;

// Every connection's reader sees the loss, and the process ends as soon as
// the first of them is through: the others (and an exit from any other
// thread) wait until the program's handler has run, ten seconds at most.
void WaitForLostHandler()
{
    for (int i = 0; i < 1000 && !g_lostHandled && !t_inLostHandler; ++i)
        usleep(10000);
}

int OnIoError(Display*)
{
    // Let the program put back what it must, then end the process here, as
    // Xlib (and the toolkit) would after this returns, but without exit():
    // the other threads are stuck in calls to the lost display, holding
    // whatever they held, and atexit handlers and destructors would wait for
    // them or pull their data away. No X call is made from here on.
    const bool first = !g_lost.exchange(true);
    Log("the connection to the X display was lost");
    if (first) {
        if (void (*handler)() = g_lostHandler.load()) {
            t_inLostHandler = true;
            handler();
            t_inLostHandler = false;
        }
        DesktopStoreRecoverWithoutDisplay();
        g_lostHandled = true;
    } else {
        WaitForLostHandler();
    }
    fflush(stderr);
    _exit(1);
}

void WakeEventThread()
{
    if (g_x && !g_x->woken.exchange(true))
        (void)!write(g_x->wake[1], "x", 1);
}

void Shutdown()
{
    if (!g_x)
        return;
    g_x->stop = true;
    if (!g_x->events.joinable())
        return;
    // After a lost connection Xlib ends the process from the thread that
    // saw it, which may be the event thread or one it cannot wait for.
    if (g_x->events.get_id() == std::this_thread::get_id() || g_lost) {
        g_x->events.detach();
        return;
    }
    WakeEventThread();
    g_x->events.join();
}

void EventLoop();

}  // namespace

bool WatchQueuedEvents(Display* dpy, void (*onQueued)());
void QuietQueuedEventsOnThisThread();

namespace {

void IgnoredPipeSignal(int) {}

// A write to a server that went away raises SIGPIPE, whose default ends the
// process at once: the lost-display handler that puts the desktop back never
// runs. With a handler that does nothing the write fails and Xlib reports the
// loss. A program's own choice stays, and unlike SIG_IGN the handler is not
// passed on to the programs we start.
void QuietenPipeSignal()
{
    struct sigaction now {};
    if (sigaction(SIGPIPE, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL)
        return;
    struct sigaction quiet {};
    quiet.sa_handler = IgnoredPipeSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &quiet, nullptr);
}

void Open()
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return;
    QuietenPipeSignal();
    XInitThreads();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        Log("cannot open X display \"%s\"; running without one", display);
        return;
    }
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnIoError);
    atexit([] {
        if (g_lost)
            WaitForLostHandler();
    });
    xpower::OpenConnection();
    OpenRootConnection();
    auto* x = new XState;  // lives as long as the process
    x->dpy = dpy;
    x->root = DefaultRootWindow(dpy);
    auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
    x->wmProtocols = atom("WM_PROTOCOLS");
    x->wmDeleteWindow = atom("WM_DELETE_WINDOW");
    x->classProp = atom("_W32_CLASS");
    x->messageType = atom("_W32_MESSAGE");
    x->netWmName = atom("_NET_WM_NAME");
    x->utf8 = atom("UTF8_STRING");
    x->netWmState = atom("_NET_WM_STATE");
    x->netWmStateAbove = atom("_NET_WM_STATE_ABOVE");
    x->netWmStateSkipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
    x->netWmStateFullscreen = atom("_NET_WM_STATE_FULLSCREEN");
    x->netWmWindowType = atom("_NET_WM_WINDOW_TYPE");
    x->typeUtility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
    x->typeNormal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    x->netWmOpacity = atom("_NET_WM_WINDOW_OPACITY");
    x->motifHints = atom("_MOTIF_WM_HINTS");
    x->netWmPid = atom("_NET_WM_PID");
    x->netActiveWindow = atom("_NET_ACTIVE_WINDOW");
    x->manager = atom("MANAGER");
    // Selection owners (a tray coming) announce themselves to the root.
    XSelectInput(dpy, x->root, StructureNotifyMask);
    Bool detectable;
    XkbSetDetectableAutoRepeat(dpy, True, &detectable);
    // Xlib loads the keyboard map at the first key look-up without holding
    // its lock from check to store: the event thread and a GetAsyncKeyState
    // caller racing there each load one and one is lost. Loaded here, before
    // there is a second thread.
    XkbKeycodeToKeysym(dpy, 8, 0, 0);
    int rrError;
    if (XRRQueryExtension(dpy, &x->rrEventBase, &rrError))
        XRRSelectInput(dpy, x->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    else
        x->rrEventBase = -1;
    // Composition comes and goes with the compositing manager's selection.
    const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    x->compositingSelection = atom(cm.c_str());
    x->composited = XGetSelectionOwner(dpy, x->compositingSelection) != None;
    int fixesError;
    if (XFixesQueryExtension(dpy, &x->fixesEventBase, &fixesError))
        XFixesSelectSelectionInput(dpy, x->root, x->compositingSelection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    else
        x->fixesEventBase = -1;
    static char empty[8] = {};
    Pixmap pm = XCreateBitmapFromData(dpy, x->root, empty, 8, 8);
    XColor black{};
    x->blank = XCreatePixmapCursor(dpy, pm, pm, &black, &black, 0, 0);
    XFreePixmap(dpy, pm);
    XFlush(dpy);
    if (pipe2(x->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        x->wake[0] = x->wake[1] = -1;  // the event thread then looks once a second
    g_x = x;
    WatchQueuedEvents(dpy, WakeEventThread);
    x->events = std::thread(EventLoop);
    atexit(Shutdown);  // after the table's construction: runs before its destruction
    StartMessageChannel();
}

XState* X()
{
    std::call_once(g_openOnce, Open);
    return g_lost ? nullptr : g_x;
}

// Runs an Xlib call and tells whether the server refused it.
template <class F>
bool Trapped(F&& call)
{
    XState* x = X();
    const unsigned long first = NextRequest(x->dpy);
    call();
    XSync(x->dpy, False);
    return g_errorSerial.load() >= first;
}

std::string StringProperty(::Window w, Atom property)
{
    XState* x = X();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string r;
    if (XGetWindowProperty(x->dpy, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8)
            r.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return r;
}

}  // namespace

// The first 32-bit item of a property (a window, a visual, a pid), 0 when it
// is absent or of another form; AnyPropertyType takes any type.
unsigned long WordProperty(Display* dpy, ::Window w, Atom property, Atom wanted)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(dpy, w, property, 0, 1, False, wanted, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return value;
}

namespace {

bool HasProperty(::Window w, Atom property)
{
    XState* x = X();
    Atom type = None;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x->dpy, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success)
        return false;
    if (data)
        XFree(data);
    return type != None;
}

// Windows virtual key of an X key symbol (the unshifted one of the key).
int VirtualKey(KeySym s)
{
    if (s >= XK_a && s <= XK_z)
        return static_cast<int>('A' + (s - XK_a));
    if (s >= XK_A && s <= XK_Z)
        return static_cast<int>('A' + (s - XK_A));
    if (s >= XK_0 && s <= XK_9)
        return static_cast<int>('0' + (s - XK_0));
    if (s >= XK_KP_0 && s <= XK_KP_9)
        return static_cast<int>(VK_NUMPAD0 + (s - XK_KP_0));
    if (s >= XK_F1 && s <= XK_F24)
        return static_cast<int>(VK_F1 + (s - XK_F1));
    static const std::pair<KeySym, int> table[] = {
        {XK_BackSpace, VK_BACK},     {XK_Tab, VK_TAB},           {XK_ISO_Left_Tab, VK_TAB},
        {XK_Clear, VK_CLEAR},        {XK_Return, VK_RETURN},     {XK_KP_Enter, VK_RETURN},
        {XK_Shift_L, VK_SHIFT},      {XK_Shift_R, VK_SHIFT},     {XK_Control_L, VK_CONTROL},
        {XK_Control_R, VK_CONTROL},  {XK_Alt_L, VK_MENU},        {XK_Alt_R, VK_MENU},
        {XK_Meta_L, VK_MENU},        {XK_ISO_Level3_Shift, VK_MENU},
        {XK_Pause, VK_PAUSE},        {XK_Caps_Lock, VK_CAPITAL}, {XK_Escape, VK_ESCAPE},
        {XK_space, VK_SPACE},        {XK_Prior, VK_PRIOR},       {XK_Next, VK_NEXT},
        {XK_End, VK_END},            {XK_Home, VK_HOME},         {XK_Left, VK_LEFT},
        {XK_Up, VK_UP},              {XK_Right, VK_RIGHT},       {XK_Down, VK_DOWN},
        {XK_Select, VK_SELECT},      {XK_Print, VK_SNAPSHOT},    {XK_Execute, VK_EXECUTE},
        {XK_Insert, VK_INSERT},      {XK_Delete, VK_DELETE},     {XK_Help, VK_HELP},
        {XK_Super_L, VK_LWIN},       {XK_Super_R, VK_RWIN},      {XK_Menu, VK_APPS},
        {XK_KP_Multiply, VK_MULTIPLY}, {XK_KP_Add, VK_ADD},      {XK_KP_Separator, VK_SEPARATOR},
        {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL}, {XK_KP_Divide, VK_DIVIDE},
        {XK_KP_Insert, VK_INSERT},   {XK_KP_Delete, VK_DELETE},  {XK_KP_Home, VK_HOME},
        {XK_KP_End, VK_END},         {XK_KP_Prior, VK_PRIOR},    {XK_KP_Next, VK_NEXT},
        {XK_KP_Left, VK_LEFT},       {XK_KP_Up, VK_UP},          {XK_KP_Right, VK_RIGHT},
        {XK_KP_Down, VK_DOWN},       {XK_Num_Lock, VK_NUMLOCK},  {XK_Scroll_Lock, VK_SCROLL},
        {XK_semicolon, VK_OEM_1},    {XK_equal, VK_OEM_PLUS},    {XK_plus, VK_OEM_PLUS},
        {XK_comma, VK_OEM_COMMA},    {XK_minus, VK_OEM_MINUS},   {XK_period, VK_OEM_PERIOD},
        {XK_slash, VK_OEM_2},        {XK_grave, VK_OEM_3},       {XK_bracketleft, VK_OEM_4},
        {XK_backslash, VK_OEM_5},    {XK_bracketright, VK_OEM_6}, {XK_apostrophe, VK_OEM_7},
        {XK_less, VK_OEM_102},
    };
    for (const auto& [sym, vk] : table)
        if (sym == s)
            return vk;
    return 0;
}

// Scan code and extended flag as Windows reports them: the evdev code of
// the X key code for the main block, the 0xE0 set for the rest.
void ScanCode(unsigned keycode, unsigned& scan, bool& extended)
{
    const unsigned evdev = keycode >= 8 ? keycode - 8 : 0;
    extended = false;
    scan = evdev & 0xFF;
    static const std::pair<unsigned, unsigned> ext[] = {
        {96, 0x1C}, {97, 0x1D}, {98, 0x35}, {99, 0x37}, {100, 0x38}, {102, 0x47}, {103, 0x48}, {104, 0x49},
        {105, 0x4B}, {106, 0x4D}, {107, 0x4F}, {108, 0x50}, {109, 0x51}, {110, 0x52}, {111, 0x53},
        {125, 0x5B}, {126, 0x5C}, {127, 0x5D},
    };
    for (const auto& [code, s] : ext)
        if (code == evdev) {
            scan = s;
            extended = true;
        }
}

WPARAM MouseKeys(unsigned state)
{
    WPARAM mk = 0;
    if (state & Button1Mask)
        mk |= MK_LBUTTON;
    if (state & Button2Mask)
        mk |= MK_MBUTTON;
    if (state & Button3Mask)
        mk |= MK_RBUTTON;
    if (state & ShiftMask)
        mk |= MK_SHIFT;
    if (state & ControlMask)
        mk |= MK_CONTROL;
    return mk;
}

std::atomic<long> g_wheel{0};
constexpr Time kDoubleClickMs = 500;  // GetDoubleClickTime's default

void PostTo(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam, POINT pt,
            DWORD privateData = 0)
{
    if (!w || w->foreign || w->destroying || !w->queue)
        return;
    Post(w->queue, MSG{w->handle, message, wParam, lParam, GetTickCount(), pt, privateData});
}

std::shared_ptr<Window> TopLevelOf(std::shared_ptr<Window> w)
{
    while (w && w->parent)
        w = Find(w->parent);
    return w;
}

void OnKey(XKeyEvent& e, const std::shared_ptr<Window>& w)
{
    XState* x = g_x;
    const KeySym base = XkbKeycodeToKeysym(x->dpy, static_cast<KeyCode>(e.keycode), 0, 0);
    const int vk = VirtualKey(base);
    if (vk == 0)
        return;
    char text[8] = {};
    KeySym ignored;
    const int n = XLookupString(&e, text, sizeof text, &ignored, nullptr);
    unsigned scan;
    bool extended;
    ScanCode(e.keycode, scan, extended);
    const bool down = e.type == KeyPress;
    const bool wasDown = (AsyncKey(vk) & 0x80) != 0;
    SetAsyncKey(vk, down);
    const int side = vk == VK_SHIFT     ? (scan == 0x36 ? VK_RSHIFT : VK_LSHIFT)
                     : vk == VK_CONTROL ? (extended ? VK_RCONTROL : VK_LCONTROL)
                     : vk == VK_MENU    ? (extended ? VK_RMENU : VK_LMENU)
                                        : 0;
    if (side)
        SetAsyncKey(side, down);
    NoteInput();
    const bool alt = (e.state & Mod1Mask) || vk == VK_MENU;
    const bool sys = alt || vk == VK_F10;
    LPARAM lp = 1 | (static_cast<LPARAM>(scan) << 16);
    if (extended)
        lp |= 1 << 24;
    if (alt)
        lp |= 1 << 29;
    if (!down || wasDown)
        lp |= 1 << 30;
    if (!down)
        lp |= static_cast<LPARAM>(1u << 31);
    UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // The Delete key types no character on Windows (X gives it DEL).
    const DWORD ch = down && n == 1 && vk != VK_DELETE ? static_cast<unsigned char>(text[0]) : 0;
    PostTo(w, message, static_cast<WPARAM>(vk), static_cast<LPARAM>(static_cast<DWORD>(lp)),
           POINT{e.x_root, e.y_root}, ch);
}

void OnButton(XButtonEvent& e, const std::shared_ptr<Window>& w)
{
    NoteInput();
    const POINT pt{e.x_root, e.y_root};
    if (e.button == 4 || e.button == 5) {
        if (e.type == ButtonPress) {
            const short delta = e.button == 4 ? WHEEL_DELTA : -WHEEL_DELTA;
            g_wheel += delta;
            PostTo(w, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(e.state), delta), MAKELPARAM(e.x_root, e.y_root), pt);
        }
        return;
    }
    UINT message;
    WPARAM flag;
    int vk;
    switch (e.button) {
    case 1:
        message = e.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        flag = MK_LBUTTON;
        vk = VK_LBUTTON;
        break;
    case 2:
        message = e.type == ButtonPress ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        flag = MK_MBUTTON;
        vk = VK_MBUTTON;
        break;
    case 3:
        message = e.type == ButtonPress ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        flag = MK_RBUTTON;
        vk = VK_RBUTTON;
        break;
    default:
        return;
    }
    SetAsyncKey(vk, e.type == ButtonPress);
    // X reports the state before the event; Windows the state after it.
    WPARAM mk = MouseKeys(e.state);
    mk = e.type == ButtonPress ? (mk | flag) : (mk & ~flag);
    if (e.type == ButtonPress && w->cls && (w->cls->style & CS_DBLCLKS)) {
        // A second press of the same button, soon and near, is a double click.
        static ::Window lastWindow = 0;
        static unsigned lastButton = 0;
        static Time lastTime = 0;
        static int lastX = 0, lastY = 0;
        const bool dbl = lastWindow == e.window && lastButton == e.button && e.time - lastTime <= kDoubleClickMs &&
                         std::abs(e.x_root - lastX) <= 2 && std::abs(e.y_root - lastY) <= 2;
        if (dbl) {
            message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
            lastWindow = 0;
        } else {
            lastWindow = e.window;
            lastButton = e.button;
            lastTime = e.time;
            lastX = e.x_root;
            lastY = e.y_root;
        }
    }
    PostTo(w, message, mk, MAKELPARAM(e.x, e.y), pt);
}

void OnConfigure(XConfigureEvent& e, const std::shared_ptr<Window>& w)
{
    if (e.window != w->xid)
        return;
    int x = e.x, y = e.y;
    if (!w->parent && !w->hosted && !e.send_event) {
        // Under a reparenting window manager the position is in the frame.
        ::Window child;
        XTranslateCoordinates(g_x->dpy, w->xid, g_x->root, 0, 0, &x, &y, &child);
    }
    bool moved, sized;
    {
        std::lock_guard<std::recursive_mutex> lock(TableLock());
        const RECT old = w->rect;
        w->rect = RECT{x, y, x + e.width, y + e.height};
        moved = old.left != x || old.top != y;
        sized = old.right - old.left != e.width || old.bottom - old.top != e.height;
        if (sized) {
            w->invalid = true;
            w->erase = true;
        }
    }
    const POINT pt{0, 0};
    if (moved)
        PostTo(w, WM_MOVE, 0, MAKELPARAM(x, y), pt);
    if (sized)
        PostTo(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.width, e.height), pt);
}

bool IsOurs(::Window xw)
{
    XState* x = g_x;
    // The focus may sit on one of our windows or on a window inside it.
    for (int depth = 0; xw && xw != x->root && depth < 16; ++depth) {
        if (auto w = FindByXid(xw))
            return !w->foreign;
        ::Window root, parent, *children = nullptr;
        unsigned count;
        if (!XQueryTree(x->dpy, xw, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        xw = parent;
    }
    return false;
}

void Handle(XEvent& ev)
{
    XState* x = g_x;
    if (XDesktopEvent(&ev))
        return;
    if (x->rrEventBase >= 0 &&
        (ev.type == x->rrEventBase + RRScreenChangeNotify || ev.type == x->rrEventBase + RRNotify)) {
        if (ev.type == x->rrEventBase + RRScreenChangeNotify)
            XRRUpdateConfiguration(&ev);
        InvalidateMonitors();
        const int bpp = DefaultDepth(x->dpy, DefaultScreen(x->dpy)) == 24 ? 32 : DefaultDepth(x->dpy, 0);
        for (HWND h : OwnTopLevels())
            PostTo(Find(h), WM_DISPLAYCHANGE, static_cast<WPARAM>(bpp),
                   MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)), POINT{0, 0});
        return;
    }
    if (x->fixesEventBase >= 0 && ev.type == x->fixesEventBase + XFixesSelectionNotify) {
        const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
        if (e.selection != x->compositingSelection)
            return;
        // A manager replacing another leaves composition on: no message.
        const bool on = e.subtype == XFixesSetSelectionOwnerNotify && e.owner != None;
        if (on == x->composited)
            return;
        x->composited = on;
        // Told only where the answer changes with it.
        if (!CompositionFollowsManager())
            return;
        for (HWND h : OwnTopLevels())
            PostTo(Find(h), WM_DWMCOMPOSITIONCHANGED, 0, 0, POINT{0, 0});
        return;
    }
    if (ev.type == ClientMessage && ev.xclient.window == x->root && ev.xclient.message_type == x->manager) {
        // A new tray took its selection: icons are added again on "TaskbarCreated".
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x->dpy));
        if (static_cast<Atom>(ev.xclient.data.l[1]) == XInternAtom(x->dpy, name.c_str(), False)) {
            // Top-level windows hear of it, and the owners of icons even when
            // they are not top-level (a wallpaper embedded in the desktop).
            const UINT created = RegisterWindowMessageA("TaskbarCreated");
            std::vector<HWND> told = OwnTopLevels();
            for (HWND h : NewTrayCame(static_cast<unsigned long>(ev.xclient.data.l[2])))
                if (std::find(told.begin(), told.end(), h) == told.end())
                    told.push_back(h);
            for (HWND h : told)
                PostTo(Find(h), created, 0, 0, POINT{0, 0});
        }
        return;
    }
    auto w = FindByXid(ev.xany.window);
    if (!w || w->foreign)
        return;
    switch (ev.type) {
    case KeyPress:
    case KeyRelease:
        OnKey(ev.xkey, w);
        break;
    case ButtonPress:
    case ButtonRelease:
        OnButton(ev.xbutton, w);
        break;
    case MotionNotify:
        NoteInput();
        PostTo(w, WM_MOUSEMOVE, MouseKeys(ev.xmotion.state), MAKELPARAM(ev.xmotion.x, ev.xmotion.y),
               POINT{ev.xmotion.x_root, ev.xmotion.y_root});
        break;
    case Expose:
        if (ev.xexpose.count == 0) {
            std::lock_guard<std::recursive_mutex> lock(TableLock());
            w->invalid = true;
            w->erase = true;
            WakeQueue(w->queue);
        }
        break;
    case ConfigureNotify:
        OnConfigure(ev.xconfigure, w);
        break;
    case DestroyNotify:
        if (ev.xdestroywindow.window == w->xid && !w->destroying) {
            {
                std::lock_guard<std::recursive_mutex> lock(TableLock());
                w->xid = 0;  // nothing of it is left to destroy
            }
            PostTo(w, kXWindowGoneMessage, 0, 0, POINT{0, 0});
        }
        break;
    case ReparentNotify:
        if (ev.xreparent.window == w->xid)
            TrayIconMoved(w->handle, ev.xreparent.parent);
        break;
    case MapNotify:
        if (w->activateOnMap) {
            w->activateOnMap = false;
            XSetInputFocus(x->dpy, w->xid, RevertToParent, CurrentTime);
            XFlush(x->dpy);
        }
        break;
    case FocusIn:
        if (ev.xfocus.mode != NotifyGrab && ev.xfocus.mode != NotifyUngrab && ev.xfocus.detail != NotifyPointer)
            if (auto top = TopLevelOf(w))
                SetActivation(top->handle);
        break;
    case FocusOut:
        if (ev.xfocus.mode != NotifyGrab && ev.xfocus.detail != NotifyInferior &&
            ev.xfocus.detail != NotifyPointer) {
            ::Window focus;
            int revert;
            XGetInputFocus(x->dpy, &focus, &revert);
            if (!IsOurs(focus))
                SetActivation(nullptr);
        }
        break;
    case ClientMessage:
        if (ev.xclient.message_type == x->wmProtocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == x->wmDeleteWindow) {
            PostTo(w, WM_CLOSE, 0, 0, POINT{0, 0});
        } else if (ev.xclient.message_type == x->messageType && ev.xclient.format == 32) {
            const auto& l = ev.xclient.data.l;
            const WPARAM wp = (static_cast<WPARAM>(static_cast<uint32_t>(l[3])) << 32) |
                              static_cast<uint32_t>(l[1]);
            const LPARAM lp = static_cast<LPARAM>((static_cast<uint64_t>(static_cast<uint32_t>(l[4])) << 32) |
                                                  static_cast<uint32_t>(l[2]));
            const UINT message = static_cast<UINT>(l[0]);
            if (message >= kFirstRegisteredMessage) {
                static std::atomic<bool> logged{false};
                if (!logged.exchange(true))
                    Log("ignored registered message 0x%X sent as an X client message (it names no sender)", message);
                break;
            }
            PostTo(w, message, wp, lp, POINT{0, 0});
        }
        break;
    default:
        break;
    }
}

// Sleeps on the connection and on the wake pipe. Never in XNextEvent: a
// request of another thread that fails would hand its error to a waiting
// XNextEvent, and that thread's Xlib would take the missing reply for a lost
// connection. Events that another thread's use of the connection read off
// the socket reach the queue with a tell (xqueued.cpp; a GL swap tells too),
// so the second-long time-out is only a backstop.
void EventLoop()
{
    XState* x = g_x;
    QuietQueuedEventsOnThisThread();  // this thread empties the queue before it sleeps
    const int fd = ConnectionNumber(x->dpy);
    while (!x->stop) {
        x->woken = false;
        char drain[64];
        while (x->wake[0] >= 0 && read(x->wake[0], drain, sizeof drain) > 0) {
        }
        while (!x->stop && XPending(x->dpy) > 0) {
            XEvent ev;
            XNextEvent(x->dpy, &ev);
            Handle(ev);
        }
        if (x->stop)
            break;
        pollfd p[2] = {{fd, POLLIN, 0}, {x->wake[0], POLLIN, 0}};
        poll(p, x->wake[0] >= 0 ? 2 : 1, 1000);
    }
}

// A request about our window to the window manager, as it asks programs and
// pagers to make them: a client message to the root.
void AskWindowManager(XState* x, ::Window w, Atom message, long l0, long l1 = 0, long l2 = 0, long l3 = 0)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = message;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    XSendEvent(x->dpy, x->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Adds or removes one _NET_WM_STATE atom. Before mapping the window manager
// reads the property; after it, it wants a request on the root window.
void SetState(const Window& w, Atom state, bool on)
{
    XState* x = g_x;
    std::vector<Atom> states;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x->dpy, w.xid, x->netWmState, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            if (atoms[i] != state)
                states.push_back(atoms[i]);
        XFree(data);
    }
    if (on)
        states.push_back(state);
    if (states.empty())
        XDeleteProperty(x->dpy, w.xid, x->netWmState);
    else
        XChangeProperty(x->dpy, w.xid, x->netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    AskWindowManager(x, w.xid, x->netWmState, on ? 1 : 0, static_cast<long>(state), 0, 1);
}

void SetAbove(const Window& w, bool above) { SetState(w, g_x->netWmStateAbove, above); }

// A pop-up that covers a monitor exactly is what Windows treats as full
// screen; window managers need to be told, or they keep their panels on top.
void UpdateFullscreen(const Window& w, const RECT& r)
{
    if (w.parent || w.hosted || !(w.style & WS_POPUP))
        return;
    bool covers = false;
    for (const Monitor& m : Monitors())
        covers = covers || (m.rect.left == r.left && m.rect.top == r.top && m.rect.right == r.right &&
                            m.rect.bottom == r.bottom);
    SetState(w, g_x->netWmStateFullscreen, covers);
}

Cursor CursorFor(HCURSOR c)
{
    const uintptr_t id = reinterpret_cast<uintptr_t>(c);
    auto it = g_x->cursors.find(id);
    if (it != g_x->cursors.end())
        return it->second;
    unsigned shape = XC_left_ptr;
    switch (id) {
    case 32513: shape = XC_xterm; break;
    case 32514: shape = XC_watch; break;
    case 32515: shape = XC_crosshair; break;
    case 32646: shape = XC_fleur; break;
    case 32648: shape = XC_X_cursor; break;
    case 32649: shape = XC_hand2; break;
    default: break;
    }
    const Cursor cur = XCreateFontCursor(g_x->dpy, shape);
    g_x->cursors[id] = cur;
    return cur;
}

}  // namespace

bool HaveDisplay() { return X() != nullptr; }

bool XTrapped(const std::function<void()>& call)
{
    return X() && Trapped(call);
}

void TakeBackXErrorHandlers(void* toolkitDisplay)
{
    if (!X())
        return;
    g_toolkitDisplay = static_cast<Display*>(toolkitDisplay);
    const XErrorHandler toolkit = XSetErrorHandler(OnXError);
    // A lost toolkit connection ends the process as ours does, after the program's handler.
    XSetIOErrorHandler(OnIoError);
    if (toolkit != OnXError)
        g_toolkitError = toolkit;
}

void XEventsMayBeQueued() { WakeEventThread(); }

void XCreateWindowFor(Window& w)
{
    XState* x = X();
    if (!x)
        return;
    // The daemon's window is the screen of a hosted window (its monitor's origin).
    ::Window parent = w.hosted ? ScreensaverHost() : x->root;
    if (w.parent) {
        auto p = Find(w.parent);
        if (!p || !p->xid)
            return;
        parent = p->xid;
    }
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   ExposureMask | StructureNotifyMask | FocusChangeMask;
    if (w.hosted) {
        // Input is the daemon's: key and pointer events go on to its window.
        a.event_mask = ExposureMask | StructureNotifyMask;
    }
    const long colour = w.cls ? BrushColour(w.cls->background) : -1;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    XVisualInfo trayVisual{};
    if (TrayIconWindowScope::Active()) {
        // A tray that offers a visual with alpha composites its icons with
        // it; any other tray shows its own background behind the icon.
        int n = 0;
        XVisualInfo wanted{};
        wanted.visualid = TrayIconWindowScope::Visual();
        XVisualInfo* found = wanted.visualid ? XGetVisualInfo(x->dpy, VisualIDMask, &wanted, &n) : nullptr;
        if (found && n > 0 && found->depth == 32) {
            trayVisual = found[0];
            visual = trayVisual.visual;
            depth = trayVisual.depth;
            a.colormap = XCreateColormap(x->dpy, x->root, visual, AllocNone);
            a.border_pixel = 0;
            a.background_pixel = 0;
            mask |= CWColormap | CWBorderPixel | CWBackPixel;
        } else {
            a.background_pixmap = ParentRelative;
            mask |= CWBackPixmap;
        }
        if (found)
            XFree(found);
    } else if (colour >= 0) {
        Visual* v = DefaultVisual(x->dpy, DefaultScreen(x->dpy));
        auto channel = [](unsigned long m, long c) {
            if (!m)
                return 0ul;
            unsigned long value = static_cast<unsigned long>(c) & 0xFF;
            int shift = 0;
            while (!((m >> shift) & 1))
                ++shift;
            const unsigned long max = m >> shift;
            return ((value * max / 255) << shift) & m;
        };
        a.background_pixel = channel(v->red_mask, colour >> 16) | channel(v->green_mask, colour >> 8) |
                             channel(v->blue_mask, colour);
        mask |= CWBackPixel;
    }
    const int width = std::max<int>(1, w.rect.right - w.rect.left);
    const int height = std::max<int>(1, w.rect.bottom - w.rect.top);
    w.xid = XCreateWindow(x->dpy, parent, w.rect.left, w.rect.top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, depth, InputOutput, visual, mask, &a);
    XChangeProperty(x->dpy, w.xid, x->classProp, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(w.className.data()), static_cast<int>(w.className.size()));
    if (!w.parent && !w.hosted) {
        XClassHint hint{const_cast<char*>(w.className.c_str()), const_cast<char*>(w.className.c_str())};
        XSetClassHint(x->dpy, w.xid, &hint);
        XSetWMProtocols(x->dpy, w.xid, &x->wmDeleteWindow, 1);
        const long pid = getpid();
        XChangeProperty(x->dpy, w.xid, x->netWmPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = w.rect.left;
        size.y = w.rect.top;
        size.width = width;
        size.height = height;
        if (TrayIconWindowScope::Active()) {
            // XEmbed hosts give a socket the plug's minimum size.
            size.flags |= PMinSize;
            size.min_width = width;
            size.min_height = height;
        }
        XSetWMNormalHints(x->dpy, w.xid, &size);
        if (w.style & WS_POPUP) {
            // No decorations: flags MWM_HINTS_DECORATIONS, decorations 0.
            const long hints[5] = {2, 0, 0, 0, 0};
            XChangeProperty(x->dpy, w.xid, x->motifHints, x->motifHints, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(hints), 5);
        }
        const Atom type = (w.exStyle & WS_EX_TOOLWINDOW) ? x->typeUtility : x->typeNormal;
        XChangeProperty(x->dpy, w.xid, x->netWmWindowType, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
        if (w.exStyle & WS_EX_TOPMOST)
            SetAbove(w, true);
        if (w.exStyle & WS_EX_TOOLWINDOW)
            SetState(w, x->netWmStateSkipTaskbar, true);
        UpdateFullscreen(w, w.rect);
        if (w.owner)
            if (auto owner = Find(w.owner); owner && owner->xid)
                XSetTransientForHint(x->dpy, w.xid, owner->xid);  // kept above its owner
    }
    XSetTitle(w);
    {
        std::lock_guard<std::mutex> lock(g_cursorMutex);
        if (!g_cursorVisible)
            XDefineCursor(x->dpy, w.xid, x->blank);
    }
    XSync(x->dpy, False);  // other processes see it once we return
}

void XDestroyWindowFor(unsigned long xid)
{
    if (XState* x = X()) {
        XDestroyWindow(x->dpy, xid);
        XSync(x->dpy, False);  // other processes see it once we return
    }
}

void XShowWindowFor(const Window& w, bool show, bool)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    if (show)
        XMapWindow(x->dpy, w.xid);
    else
        XUnmapWindow(x->dpy, w.xid);
    XFlush(x->dpy);
}

void XMoveResize(const Window& w)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    RECT r;
    {
        std::lock_guard<std::recursive_mutex> lock(TableLock());
        r = w.rect;
    }
    XMoveResizeWindow(x->dpy, w.xid, r.left, r.top, static_cast<unsigned>(std::max<int>(1, r.right - r.left)),
                      static_cast<unsigned>(std::max<int>(1, r.bottom - r.top)));
    UpdateFullscreen(w, r);
    XFlush(x->dpy);
}

void XSetTitle(const Window& w)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> lock(TableLock());
        text = w.text;
    }
    XStoreName(x->dpy, w.xid, text.c_str());
    XChangeProperty(x->dpy, w.xid, x->netWmName, x->utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(x->dpy, False);  // other processes see it once we return
}

void XSetOpacity(const Window& w)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    const unsigned long opacity = static_cast<unsigned long>(w.alpha) * 0x01010101ul;
    if (w.alpha == 255)
        XDeleteProperty(x->dpy, w.xid, x->netWmOpacity);
    else
        XChangeProperty(x->dpy, w.xid, x->netWmOpacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&opacity), 1);
    XSync(x->dpy, False);  // other processes see it once we return
}

void XRaise(const Window& w, bool topmost)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    if (!w.parent && !w.hosted)
        SetAbove(w, topmost);
    XRaiseWindow(x->dpy, w.xid);
    XSync(x->dpy, False);  // other processes see it once we return
}

void XLower(const Window& w)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    XLowerWindow(x->dpy, w.xid);
    XFlush(x->dpy);
}

void XFocus(const Window& w)
{
    XState* x = X();
    if (!x || !w.xid || w.hosted)
        return;
    XWindowAttributes a;
    if (XGetWindowAttributes(x->dpy, w.xid, &a) && a.map_state == IsViewable) {
        XSetInputFocus(x->dpy, w.xid, RevertToParent, CurrentTime);
        AskWindowManager(x, w.xid, x->netActiveWindow, 1);
    } else {
        const_cast<Window&>(w).activateOnMap = true;  // the MapNotify handler focuses it
    }
    XFlush(x->dpy);
}

void XExpose(unsigned long xid)
{
    XState* x = X();
    if (!x || !xid)
        return;
    XClearArea(x->dpy, xid, 0, 0, 0, 0, True);
    XFlush(x->dpy);
}

bool XForeignGeometry(unsigned long xid, RECT& screen, RECT& client)
{
    XState* x = X();
    if (!x)
        return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x->dpy, xid, &a))
        return false;
    int sx = 0, sy = 0;
    ::Window child;
    XTranslateCoordinates(x->dpy, xid, x->root, 0, 0, &sx, &sy, &child);
    screen = RECT{sx, sy, sx + a.width, sy + a.height};
    client = RECT{0, 0, a.width, a.height};
    return true;
}

bool XForeignAlive(unsigned long xid)
{
    XState* x = X();
    if (!x)
        return false;
    XWindowAttributes a;
    return XGetWindowAttributes(x->dpy, xid, &a) != 0;
}

std::string XForeignClass(unsigned long xid)
{
    XState* x = X();
    if (!x)
        return std::string();
    std::string name = StringProperty(xid, x->classProp);
    if (name.empty()) {
        XClassHint hint{};
        if (XGetClassHint(x->dpy, xid, &hint)) {
            if (hint.res_class)
                name = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    return name;
}

DWORD XForeignPid(unsigned long xid)
{
    XState* x = X();
    if (!x)
        return 0;
    return static_cast<DWORD>(WordProperty(x->dpy, xid, x->netWmPid, XA_CARDINAL));
}

std::string XForeignTitle(unsigned long xid)
{
    XState* x = X();
    if (!x)
        return std::string();
    std::string title = StringProperty(xid, x->netWmName);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(x->dpy, xid, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

std::vector<unsigned long> XForeignTopLevels()
{
    std::vector<unsigned long> r;
    XState* x = X();
    if (!x)
        return r;
    ::Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x->dpy, x->root, &rootReturn, &parent, &children, &count))
        return r;
    for (unsigned i = 0; i < count; ++i) {
        const ::Window c = children[i];
        auto mine = FindByXid(c);
        if (mine && !mine->foreign)
            continue;
        if (HasProperty(c, x->classProp)) {
            r.push_back(c);
            continue;
        }
        // A reparenting window manager puts the client one level down.
        ::Window r2, p2, *grand = nullptr;
        unsigned n2 = 0;
        if (XQueryTree(x->dpy, c, &r2, &p2, &grand, &n2)) {
            for (unsigned j = 0; j < n2; ++j) {
                auto own = FindByXid(grand[j]);
                if ((!own || own->foreign) && HasProperty(grand[j], x->classProp))
                    r.push_back(grand[j]);
            }
            if (grand)
                XFree(grand);
        }
    }
    if (children)
        XFree(children);
    return r;
}

bool XPostToForeign(unsigned long xid, UINT message, WPARAM wParam, LPARAM lParam)
{
    XState* x = X();
    if (!x || !xid) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // A child window says nothing of its process: its top-level window does.
    DWORD pid = 0;
    for (::Window w = xid; !pid && w && w != x->root;) {
        pid = XForeignPid(w);
        ::Window root, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!pid && XQueryTree(x->dpy, w, &root, &parent, &children, &count) && children)
            XFree(children);
        w = parent;
    }
    if (ChannelPost(pid, xid, message, wParam, lParam))
        return true;
    if (message >= kFirstRegisteredMessage) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid;
    e.xclient.message_type = x->messageType;
    e.xclient.format = 32;
    const uint64_t lp = static_cast<uint64_t>(lParam);
    e.xclient.data.l[0] = static_cast<long>(message);
    e.xclient.data.l[1] = static_cast<long>(wParam & 0xFFFFFFFFu);
    e.xclient.data.l[2] = static_cast<long>(lp & 0xFFFFFFFFu);
    e.xclient.data.l[3] = static_cast<long>(static_cast<uint64_t>(wParam) >> 32);
    e.xclient.data.l[4] = static_cast<long>(lp >> 32);
    const bool failed = Trapped([&] { XSendEvent(x->dpy, xid, False, NoEventMask, &e); });
    if (failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

UINT XRegisteredMessage(const char* name)
{
    XState* x = X();
    if (!x)
        return 0;
    const Atom a = XInternAtom(x->dpy, name, False);
    if (a == None || a >= 0x4000)
        return 0;  // outside the range: the hash takes over
    return static_cast<UINT>(0xC000 + a);
}

int XCompositingManagerPresent()
{
    XState* x = X();
    if (!x)
        return -1;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x->dpy));
    const Atom selection = XInternAtom(x->dpy, name.c_str(), False);
    return XGetSelectionOwner(x->dpy, selection) != None ? 1 : 0;
}

void XApplyCursor(HCURSOR cursor, bool visible)
{
    XState* x = X();
    if (!x)
        return;
    const Cursor c = visible && cursor ? CursorFor(cursor) : x->blank;
    for (const auto& w : AllWindows())
        if (!w->foreign && w->xid)
            XDefineCursor(x->dpy, w->xid, c);
    XFlush(x->dpy);
}

bool XPointer(POINT& p, unsigned& mask)
{
    XState* x = X();
    if (!x)
        return false;
    ::Window r, c;
    int rx, ry, wx, wy;
    if (!XQueryPointer(x->dpy, x->root, &r, &c, &rx, &ry, &wx, &wy, &mask))
        return false;
    p = POINT{rx, ry};
    return true;
}

void XWarp(int px, int py)
{
    if (XState* x = X()) {
        XWarpPointer(x->dpy, None, x->root, 0, 0, 0, 0, px, py);
        XFlush(x->dpy);
    }
}

bool XIdleMilliseconds(unsigned long& idle)
{
    XState* x = X();
    if (!x)
        return false;
    int event, error;
    if (!XScreenSaverQueryExtension(x->dpy, &event, &error))
        return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return false;
    const bool ok = XScreenSaverQueryInfo(x->dpy, x->root, info) != 0;
    idle = info->idle;
    XFree(info);
    return ok;
}

bool XAsyncKeys(BYTE keys[256])
{
    XState* x = X();
    if (!x)
        return false;
    char map[32];
    XQueryKeymap(x->dpy, map);
    for (int code = 8; code < 256; ++code) {
        if (!(map[code / 8] & (1 << (code % 8))))
            continue;
        const int vk = VirtualKey(XkbKeycodeToKeysym(x->dpy, static_cast<KeyCode>(code), 0, 0));
        if (vk)
            keys[vk] |= 0x80;
    }
    return true;
}

unsigned long XTrayManager()
{
    XState* x = X();
    if (!x)
        return 0;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x->dpy));
    return XGetSelectionOwner(x->dpy, XInternAtom(x->dpy, name.c_str(), False));
}

namespace {

void SendTrayOpcode(XState* x, unsigned long manager, long opcode, long data1, long data2, long data3, long window)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<::Window>(window);
    e.xclient.message_type = XInternAtom(x->dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = opcode;
    e.xclient.data.l[2] = data1;
    e.xclient.data.l[3] = data2;
    e.xclient.data.l[4] = data3;
    XSendEvent(x->dpy, manager, False, NoEventMask, &e);
}

}  // namespace

bool XDockIcon(unsigned long icon, unsigned long manager)
{
    XState* x = X();
    if (!x || !icon || !manager)
        return false;
    // XEmbed version 0, mapped once embedded.
    const long info[2] = {0, 1};
    const Atom xembedInfo = XInternAtom(x->dpy, "_XEMBED_INFO", False);
    XChangeProperty(x->dpy, icon, xembedInfo, xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    // The request names the manager in the window field and the icon in data[2].
    return !Trapped(
        [&] { SendTrayOpcode(x, manager, 0 /* SYSTEM_TRAY_REQUEST_DOCK */, long(icon), 0, 0, long(manager)); });
}

unsigned long XTrayVisual(unsigned long manager)
{
    XState* x = X();
    if (!x || !manager)
        return 0;
    unsigned long visual = 0;
    const Atom property = XInternAtom(x->dpy, "_NET_SYSTEM_TRAY_VISUAL", False);
    Trapped([&] { visual = WordProperty(x->dpy, manager, property, AnyPropertyType); });
    return visual;
}

void XPutIconPixels(unsigned long xid, const uint32_t* argb, int side)
{
    XState* x = X();
    if (!x || !xid || side <= 0)
        return;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x->dpy, xid, &a) || a.width <= 0 || a.height <= 0)
        return;
    if (a.visual->red_mask != 0xFF0000 || a.visual->green_mask != 0xFF00 || a.visual->blue_mask != 0xFF)
        return;
    // The icon centred in the window the tray gave, over what lies behind it:
    // transparent pixels with an alpha visual, else the tray's own background
    // (the window's background is its parent's).
    const int w = a.width, h = a.height;
    const int left = (w - side) / 2, top = (h - side) / 2;
    std::vector<uint32_t> pixels(size_t(w) * h, 0);
    const bool alpha = a.depth == 32;
    if (!alpha) {
        XClearWindow(x->dpy, xid);
        XImage* behind = nullptr;
        Trapped([&] { behind = XGetImage(x->dpy, xid, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap); });
        if (behind) {
            for (int y = 0; y < h; ++y)
                for (int c = 0; c < w; ++c)
                    pixels[size_t(y) * w + c] = uint32_t(XGetPixel(behind, c, y)) & 0xFFFFFF;
            XDestroyImage(behind);
        }
    }
    for (int y = std::max(0, top); y < std::min(h, top + side); ++y)
        for (int c = std::max(0, left); c < std::min(w, left + side); ++c) {
            const uint32_t p = argb[size_t(y - top) * side + (c - left)];
            const uint32_t k = p >> 24;
            uint32_t& out = pixels[size_t(y) * w + c];
            auto over = [&](int shift) {
                const uint32_t fg = (p >> shift) & 0xFF, bg = (out >> shift) & 0xFF;
                return ((fg * k + bg * (255 - k) + 127) / 255) << shift;
            };
            out = alpha ? (k << 24 | ((((p >> 16) & 0xFF) * k + 127) / 255) << 16 |
                           ((((p >> 8) & 0xFF) * k + 127) / 255) << 8 | (((p & 0xFF) * k + 127) / 255))
                        : (over(16) | over(8) | over(0));
        }
    XImage* image = XCreateImage(x->dpy, a.visual, unsigned(a.depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 unsigned(w), unsigned(h), 32, w * 4);
    if (!image)
        return;
    if (image->bits_per_pixel == 32) {
        GC gc = XCreateGC(x->dpy, xid, 0, nullptr);
        XPutImage(x->dpy, xid, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(x->dpy, gc);
        XFlush(x->dpy);
    }
    image->data = nullptr;  // ours, not Xlib's to free
    XDestroyImage(image);
}

bool XWindowAlive(unsigned long xid)
{
    XState* x = X();
    XWindowAttributes a;
    bool ok = false;
    return x && xid && !Trapped([&] { ok = XGetWindowAttributes(x->dpy, xid, &a) != 0; }) && ok;
}

void XTrayBalloon(unsigned long icon, unsigned timeoutMs, uint32_t id, const std::string& text)
{
    XState* x = X();
    const unsigned long manager = XTrayManager();
    if (!x || !icon || !manager)
        return;
    SendTrayOpcode(x, manager, 1 /* SYSTEM_TRAY_BEGIN_MESSAGE */, long(timeoutMs), long(text.size()), long(id),
                   long(icon));
    const Atom data = XInternAtom(x->dpy, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    for (size_t at = 0; at < text.size(); at += 20) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = icon;
        e.xclient.message_type = data;
        e.xclient.format = 8;
        std::memcpy(e.xclient.data.b, text.data() + at, std::min<size_t>(20, text.size() - at));
        XSendEvent(x->dpy, manager, False, StructureNotifyMask, &e);
    }
    XFlush(x->dpy);
}

void XMakeDesktopLevel(const Window& w)
{
    XState* x = X();
    if (!x || !w.xid)
        return;
    auto atom = [&](const char* name) { return XInternAtom(x->dpy, name, False); };
    const Atom type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    XChangeProperty(x->dpy, w.xid, x->netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    const Atom states[] = {atom("_NET_WM_STATE_BELOW"), x->netWmStateSkipTaskbar, atom("_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(x->dpy, w.xid, x->netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 3);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(x->dpy, w.xid, &hints);
    int event, error;
    if (XShapeQueryExtension(x->dpy, &event, &error))
        XShapeCombineRectangles(x->dpy, w.xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XLowerWindow(x->dpy, w.xid);
    XSync(x->dpy, False);
}

void XPutPixels(unsigned long xid, const uint32_t* pixels, int width, int height, int atX, int atY)
{
    XState* x = X();
    if (!x || !xid || width <= 0 || height <= 0)
        return;
    const int screen = DefaultScreen(x->dpy);
    Visual* visual = DefaultVisual(x->dpy, screen);
    const int depth = DefaultDepth(x->dpy, screen);
    if (depth < 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
        static std::once_flag said;
        std::call_once(said, [] { Log("desktop: the display's visual is not 24-bit RGB; the desktop stays blank"); });
        return;
    }
    XImage* image = XCreateImage(x->dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, width * 4);
    if (!image)
        return;
    if (image->bits_per_pixel == 32) {
        GC gc = XCreateGC(x->dpy, xid, 0, nullptr);
        XPutImage(x->dpy, xid, gc, image, 0, 0, atX, atY, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(x->dpy, gc);
        XFlush(x->dpy);
    }
    image->data = nullptr;  // ours, not Xlib's to free
    XDestroyImage(image);
}

unsigned long XRootWindow()
{
    XState* x = X();
    return x ? x->root : 0;
}

long WheelTotal() { return g_wheel.load(); }

void XAskWindowManager(unsigned long xid, const char* message, long l0, long l1, long l2)
{
    if (XState* x = X())
        AskWindowManager(x, xid, XInternAtom(x->dpy, message, False), l0, l1, l2);
}

std::string XWindowManagerName()
{
    XState* x = X();
    if (!x)
        return {};
    std::string name;
    Trapped([&] {
        const ::Window check = WordProperty(x->dpy, x->root, XInternAtom(x->dpy, "_NET_SUPPORTING_WM_CHECK", False),
                                            XA_WINDOW);
        if (check)
            name = StringProperty(check, x->netWmName);
    });
    return name;
}

unsigned long XActiveWindow()
{
    XState* x = X();
    if (!x)
        return 0;
    return WordProperty(x->dpy, x->root, x->netActiveWindow, XA_WINDOW);
}

}  // namespace w32u

void W32SetDisplayLostHandler(void (*handler)(void))
{
    w32u::g_lostHandler = handler;
}

bool w32u::XDisplayLost()
{
    return w32u::g_lost;
}

void* W32XDisplay(void)
{
    w32u::XState* x = w32u::X();
    return x ? x->dpy : nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor)
{
    HCURSOR old;
    bool visible;
    {
        std::lock_guard<std::mutex> lock(w32u::g_cursorMutex);
        old = w32u::g_cursor;
        w32u::g_cursor = cursor;
        visible = w32u::g_cursorVisible;
    }
    if (old != cursor)
        w32u::XApplyCursor(cursor, visible);
    return old;
}

HCURSOR WINAPI GetCursor(void)
{
    std::lock_guard<std::mutex> lock(w32u::g_cursorMutex);
    return w32u::g_cursor;
}

int WINAPI ShowCursor(BOOL show)
{
    // A display count: the cursor shows while it is 0 or more.
    static int count = 0;
    HCURSOR cursor;
    bool visible, changed;
    {
        std::lock_guard<std::mutex> lock(w32u::g_cursorMutex);
        count += show ? 1 : -1;
        visible = count >= 0;
        changed = visible != w32u::g_cursorVisible;
        w32u::g_cursorVisible = visible;
        cursor = w32u::g_cursor ? w32u::g_cursor : LoadCursorA(nullptr, IDC_ARROW);
    }
    if (changed)
        w32u::XApplyCursor(cursor, visible);
    return count;
}
