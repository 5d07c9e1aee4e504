// The X side of a desktop drawn by another program (a file manager's or a
// desktop environment's desktop window with its icons): finding it on the
// screen, keeping its pixels readable while our window covers it (its
// window redirected by Composite, read through the named pixmap when Damage
// says it changed), and keeping our window directly above it and below
// every other window whatever the window manager restacks.
#include "win32/user/user.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>

namespace w32u {
namespace {

Display* Dpy() { return static_cast<Display*>(W32XDisplay()); }

struct Followed {
    std::mutex mutex;
    ::Window ours = 0;
    std::vector<::Window> windows;  // the desktop program's client windows
    std::vector<Damage> damages;
    // Read by the event thread for every event, without the lock.
    std::atomic<int> damageEvent{-1};
    std::atomic<bool> changed{true};
    // Desktop programs that come, go or replace each other are heard of,
    // and another program's background on the root.
    std::atomic<bool> watching{false};
    std::atomic<unsigned long> xrootAtom{0};
    // Our window when the window manager manages it (see XMakeOverlayLevel).
    std::atomic<unsigned long> managed{0};
    // Our desktop-level windows that we place ourselves, from the bottom up
    // as made (see XMakeBottomLevel).
    std::vector<::Window> bottom;
};

Followed& State()
{
    static Followed* f = new Followed;  // the event thread may use it at exit
    return *f;
}

// What the layer hears of on the root: selection owners' announcements
// always; restacking while a desktop program is followed; top levels mapped,
// unmapped and destroyed, and the background's properties, while desktop
// programs are watched.
void SelectOnRoot(Display* dpy, const Followed& f)
{
    long mask = StructureNotifyMask;
    if (!f.windows.empty() || f.watching)
        mask |= SubstructureNotifyMask;
    if (f.watching)
        mask |= PropertyChangeMask;
    XSelectInput(dpy, DefaultRootWindow(dpy), mask);
}

bool IsDesktopType(Display* dpy, ::Window w)
{
    const Atom typeProp = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool is = false;
    if (XGetWindowProperty(dpy, w, typeProp, 0, 8, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        is = std::find(atoms, atoms + count, desktop) != atoms + count;
        XFree(data);
    }
    return is;
}

// How far below the root a window manager puts a client: frame, wrapper,
// client, with one level to spare.
constexpr int kFrameDepth = 3;

// The child of the root that holds `w` (its window manager frame, or itself).
::Window TopOf(Display* dpy, ::Window w)
{
    const ::Window root = DefaultRootWindow(dpy);
    for (int depth = 0; w && depth < 16; ++depth) {
        ::Window r, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &r, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return w;
        w = parent;
    }
    return 0;
}

// The children of the root from the bottom up; false when they cannot be read.
bool RootChildren(Display* dpy, std::vector<::Window>& children)
{
    ::Window r, parent, *list = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &list, &count))
        return false;
    children.assign(list, list + count);
    if (list)
        XFree(list);
    return true;
}

void Examine(Display* dpy, ::Window w, DesktopProgramInfo& found)
{
    if (auto mine = FindByXid(w); mine && !mine->foreign)
        return;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || !IsDesktopType(dpy, w))
        return;
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(dpy, w, &hint)) {
        name = hint.res_name ? hint.res_name : "";
        // GTK's desktop window of caja (and of older file managers) names no
        // program as its instance: its class does.
        if (name == "desktop_window" && hint.res_class)
            name = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    for (char& c : name)
        c = char(tolower(static_cast<unsigned char>(c)));
    if (found.windows.empty()) {
        found.name = name;
        found.pid = XForeignPid(w);
    }
    if (name == found.name)
        found.windows.push_back(w);
}

}  // namespace

DesktopProgramInfo XFindDesktopProgram()
{
    DesktopProgramInfo found;
    Display* dpy = Dpy();
    if (!dpy)
        return found;
    XTrapped([&] {
        // Desktop windows sit on the root or below a reparenting window
        // manager's frame, which may wrap them more than once (KWin's frame
        // holds a wrapper that holds the client).
        const std::function<void(::Window, int)> walk = [&](::Window w, int depth) {
            ::Window r, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy, w, &r, &parent, &children, &count))
                return;
            for (unsigned i = 0; i < count; ++i) {
                Examine(dpy, children[i], found);
                if (depth < kFrameDepth)
                    walk(children[i], depth + 1);
            }
            if (children)
                XFree(children);
        };
        walk(DefaultRootWindow(dpy), 0);
    });
    return found;
}

bool XDesktopProgramAlive(const DesktopProgramInfo& program)
{
    Display* dpy = Dpy();
    if (!dpy || program.windows.empty() || XDisplayLost())
        return false;
    if (program.pid && kill(pid_t(program.pid), 0) != 0 && errno == ESRCH)
        return false;
    bool exists = false;
    XTrapped([&] {
        for (unsigned long w : program.windows) {
            XWindowAttributes a;
            exists = exists || XGetWindowAttributes(dpy, w, &a) != 0;
        }
    });
    return exists;
}

namespace {

// Window managers that draw windows their programs place themselves (menus,
// tool tips) above their own panels and above every window, whatever the X
// stacking says: mutter's family, and KWin (its compositor draws them over
// every window it manages).
bool DrawsPlacedWindowsOnTop(const std::string& windowManager)
{
    for (const char* family : {"GNOME Shell", "Mutter", "Muffin", "KWin"})
        if (windowManager.find(family) != std::string::npos)
            return true;
    return false;
}

// Placed by us, not by the window manager, never taking the mouse (what
// it is over takes the clicks) and composited where a compositor runs.
void PlaceOurselves(Display* dpy, ::Window xid)
{
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(dpy, xid, CWOverrideRedirect, &a);
    // A compositor may give the screen to an opaque override-redirect window
    // that spans it, as it would to a game's (xfwm4 does as it maps one): the
    // server then draws ours alone and every window over it goes unseen.
    // Asked not to, it keeps ours composited in its place.
    const unsigned long keepComposited = 2;
    XChangeProperty(dpy, xid, XInternAtom(dpy, "_NET_WM_BYPASS_COMPOSITOR", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&keepComposited), 1);
    int event, error;
    if (XShapeQueryExtension(dpy, &event, &error))
        XShapeCombineRectangles(dpy, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

}  // namespace

void XMakeOverlayLevel(const Window& w)
{
    Display* dpy = Dpy();
    if (!dpy || !w.xid)
        return;
    if (DrawsPlacedWindowsOnTop(XWindowManagerName())) {
        // A desktop window of its own then, on every workspace, which it keeps
        // among the desktop windows below its panels; ours is raised over the
        // desktop program's by asking the window manager.
        XMakeDesktopLevel(w);
        const unsigned long everywhere = 0xFFFFFFFF;
        XChangeProperty(dpy, w.xid, XInternAtom(dpy, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&everywhere), 1);
        XSync(dpy, False);
        State().managed = w.xid;
        return;
    }
    PlaceOurselves(dpy, w.xid);
    XSync(dpy, False);
}

void XMakeBottomLevel(const Window& w)
{
    XMakeDesktopLevel(w);
    Display* dpy = Dpy();
    if (!dpy || !w.xid || DrawsPlacedWindowsOnTop(XWindowManagerName()))
        return;
    // A window manager's frame around a desktop window takes the clicks that
    // pass through it, as clicks on a window. Placed by us at the bottom, a
    // click on the desktop is the root's, as on a bare desktop: the window
    // manager's menus and desktop switching are there.
    PlaceOurselves(dpy, w.xid);
    XLowerWindow(dpy, w.xid);
    XSync(dpy, False);
    Followed& f = State();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.bottom.push_back(w.xid);
}

namespace {

// Lowers our bottom-level windows again when a shown window of another
// lies below one of them (a window manager lowering a frame to the bottom).
void KeepAtBottom(Display* dpy, Followed& f)
{
    if (f.bottom.empty())
        return;
    XTrapped([&] {
        std::vector<::Window> children;
        if (!RootChildren(dpy, children))
            return;
        // Ours that are gone are forgotten.
        std::vector<::Window> ours;
        bool below = false, foreignShown = false;
        for (::Window child : children) {
            XWindowAttributes a;
            const bool shown = XGetWindowAttributes(dpy, child, &a) && a.map_state == IsViewable;
            if (std::find(f.bottom.begin(), f.bottom.end(), child) != f.bottom.end()) {
                ours.push_back(child);
                below = below || (shown && foreignShown);
            } else {
                foreignShown = foreignShown || shown;
            }
        }
        f.bottom = ours;
        // The highest first: they keep their order among themselves.
        if (below)
            for (auto it = ours.rbegin(); it != ours.rend(); ++it)
                XLowerWindow(dpy, *it);
    });
}

}  // namespace

bool XFollowDesktop(unsigned long ours, const std::vector<unsigned long>& windows)
{
    Display* dpy = Dpy();
    if (!dpy)
        return false;
    int compositeEvent, compositeError, damageError;
    Followed& f = State();
    int damageEvent = -1;
    if (!XCompositeQueryExtension(dpy, &compositeEvent, &compositeError) ||
        !XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        Log("desktop: the display has no Composite or Damage extension; the desktop program's icons cannot be kept");
        return false;
    }
    XUnfollowDesktop();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.damageEvent = damageEvent;
    f.ours = ours;
    const bool failed = XTrapped([&] {
        for (unsigned long w : windows) {
            // Kept whole off the screen, whatever covers it.
            XCompositeRedirectWindow(dpy, w, CompositeRedirectAutomatic);
            f.damages.push_back(XDamageCreate(dpy, w, XDamageReportNonEmpty));
            f.windows.push_back(w);
        }
        // Ours keeps its pixels too: the desktop program's window, raised over
        // it by a click, uncovers it again at our restack without a repaint.
        XCompositeRedirectWindow(dpy, ours, CompositeRedirectAutomatic);
        SelectOnRoot(dpy, f);
    });
    f.changed = true;
    if (failed)
        Log("desktop: the desktop program's window could not be followed");
    return !failed;
}

void XUnfollowDesktop()
{
    Display* dpy = Dpy();
    Followed& f = State();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!dpy || XDisplayLost())
        return;
    XTrapped([&] {
        for (Damage d : f.damages)
            XDamageDestroy(dpy, d);
        for (::Window w : f.windows)
            XCompositeUnredirectWindow(dpy, w, CompositeRedirectAutomatic);
        if (f.ours)
            XCompositeUnredirectWindow(dpy, f.ours, CompositeRedirectAutomatic);
    });
    const bool was = !f.windows.empty();
    f.damages.clear();
    f.windows.clear();
    f.ours = 0;
    if (was)
        XTrapped([&] { SelectOnRoot(dpy, f); });
}

void XWatchDesktopPrograms(bool on)
{
    Display* dpy = Dpy();
    Followed& f = State();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!dpy || XDisplayLost() || f.watching == on)
        return;
    f.watching = on;
    f.xrootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    XTrapped([&] { SelectOnRoot(dpy, f); });
}

void XKeepAboveDesktop()
{
    Display* dpy = Dpy();
    Followed& f = State();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!dpy || !f.ours || f.windows.empty())
        return;
    XTrapped([&] {
        std::vector<::Window> children;
        if (!RootChildren(dpy, children))
            return;
        // Ours belongs right after the highest of the desktop program's windows.
        int desktop = -1, ours = -1;
        std::vector<::Window> tops;
        for (::Window w : f.windows)
            tops.push_back(TopOf(dpy, w));
        for (unsigned i = 0; i < children.size(); ++i) {
            if (std::find(tops.begin(), tops.end(), children[i]) != tops.end())
                desktop = int(i);
            if (children[i] == f.ours)
                ours = int(i);
        }
        if (desktop >= 0 && ours >= 0 && ours != desktop + 1) {
            if (f.managed == f.ours) {
                // The window manager's own restack, asked for as a pager asks
                // (source 2; a program's own request to be raised may be refused).
                XAskWindowManager(f.ours, "_NET_RESTACK_WINDOW", 2, long(children[desktop]), Above);
            } else {
                XWindowChanges c{};
                c.sibling = children[desktop];
                c.stack_mode = Above;
                XConfigureWindow(dpy, f.ours, CWSibling | CWStackMode, &c);
            }
        }
    });
}

bool XDesktopEvent(void* event)
{
    Followed& f = State();
    XEvent& ev = *static_cast<XEvent*>(event);
    const int damageEvent = f.damageEvent;
    if (damageEvent >= 0 && ev.type == damageEvent + XDamageNotify) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
        bool ours;
        {
            std::lock_guard<std::mutex> lock(f.mutex);
            ours = std::find(f.damages.begin(), f.damages.end(), d.damage) != f.damages.end();
        }
        if (!ours)
            return false;
        XDamageSubtract(Dpy(), d.damage, None, None);
        f.changed = true;
        RepaintDesktop(false);
        DesktopMayShowAChoice();
        return true;
    }
    const ::Window root = Dpy() ? DefaultRootWindow(Dpy()) : 0;
    if (!root || ev.xany.window != root)
        return false;
    if (ev.type == PropertyNotify) {
        // A setter's background (or our own) named on the root.
        if (ev.xproperty.atom == f.xrootAtom)
            DesktopMayShowAChoice();
        return true;
    }
    if (f.watching && (ev.type == MapNotify || ev.type == UnmapNotify || ev.type == DestroyNotify))
        DesktopProgramsMayHaveChanged();
    if (ev.type == ConfigureNotify || ev.type == MapNotify || ev.type == CirculateNotify || ev.type == ReparentNotify) {
        XKeepAboveDesktop();
        std::lock_guard<std::mutex> lock(f.mutex);
        KeepAtBottom(Dpy(), f);
    }
    // The root's news of its children is ours alone: the layer's windows hear
    // of their own changes on their own windows, and the root's own
    // reconfiguration (a new screen size) goes on to the layer.
    switch (ev.type) {
    case ConfigureNotify:
        return ev.xconfigure.window != root;
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
    case ReparentNotify:
    case CirculateNotify:
    case CreateNotify:
    case GravityNotify:
        return true;
    default:
        return false;
    }
}

bool XReadDesktopPixels(std::vector<uint32_t>& pixels, std::vector<SeeThroughPixel>& seeThrough, const RECT& area,
                        uint32_t background)
{
    Display* dpy = Dpy();
    Followed& f = State();
    const int w = area.right - area.left, h = area.bottom - area.top;
    // A copy of another size than the area is read again, drawn since or not.
    const bool stale = w > 0 && h > 0 && pixels.size() != size_t(w) * h;
    if (!dpy || (!f.changed.exchange(false) && !stale))
        return false;
    std::lock_guard<std::mutex> lock(f.mutex);
    if (w <= 0 || h <= 0 || f.windows.empty())
        return false;
    // A desktop hidden for a moment: the copy read last stays until it shows again.
    bool shown = false;
    XTrapped([&] {
        for (::Window win : f.windows) {
            XWindowAttributes a;
            shown = shown || (XGetWindowAttributes(dpy, win, &a) && a.map_state == IsViewable);
        }
    });
    if (!shown && !stale) {
        f.changed = true;
        return false;
    }
    pixels.assign(size_t(w) * h, background);
    seeThrough.clear();
    XTrapped([&] {
        for (::Window win : f.windows) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable)
                continue;
            int sx = 0, sy = 0;
            ::Window child;
            XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &sx, &sy, &child);
            const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, win);
            XImage* image = XGetImage(dpy, pixmap, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
            XFreePixmap(dpy, pixmap);
            if (!image)
                continue;
            const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                                image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                                image->byte_order == LSBFirst;
            for (int y = 0; y < a.height; ++y) {
                const int ty = sy + y - area.top;
                if (ty < 0 || ty >= h)
                    continue;
                const int x0 = std::max(0, area.left - sx), x1 = std::min(a.width, area.right - sx);
                uint32_t* out = &pixels[size_t(ty) * w + size_t(sx + x0 - area.left)];
                // A window with alpha (nemo-desktop's, GNOME Shell's icons') draws
                // only its icons and leaves the rest to what lies below: the
                // desktop background, in the colour set. The soft edges of its
                // icons and the shadows of its labels lie over it in part.
                const bool alpha = a.depth == 32;
                const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * image->bytes_per_line);
                for (int x = x0; x < x1; ++x, ++out) {
                    const uint32_t p = direct ? row[x] : uint32_t(XGetPixel(image, x, y));
                    if (!alpha || p >> 24 == 0xFF) {
                        *out = p & 0xFFFFFF;
                    } else {
                        *out = background;
                        if (p >> 24)
                            seeThrough.push_back({uint32_t(out - pixels.data()), p});
                    }
                }
            }
            XDestroyImage(image);
        }
    });
    return true;
}

bool XFollowingDesktop()
{
    Followed& f = State();
    std::lock_guard<std::mutex> lock(f.mutex);
    return !f.windows.empty();
}

}  // namespace w32u

// --- the root window's background ------------------------------------------------------
// Where no program draws the desktop, the root window's background is the
// desktop. It is set as the setters of root backgrounds do it: through a
// connection of its own whose pixmap the server keeps after it closes
// (RetainPermanent), named by _XROOTPMAP_ID and ESETROOT_PMAP_ID so that
// terminals and panels that draw over the desktop find it.

namespace w32u {

// The first 32-bit item of a window's property (x11.cpp).
unsigned long WordProperty(Display* dpy, ::Window w, Atom property, Atom wanted);

namespace {

// The root's background is read and changed on a connection of its own,
// opened with the layer's: Xlib holds its process-wide lock while a display
// opens, until the server answers, and a server that the toolkit's
// connection in this very process has grabbed meanwhile never answers, for
// the toolkit's error traps wait for that lock inside their grab. Every use
// is under the mutex.
std::mutex g_rootMutex;
Display* g_root = nullptr;

// The connection, null without one. A lost display's root waits for the next
// start: the server may be going away.
Display* RootConnection()
{
    return g_root && !XDisplayLost() ? g_root : nullptr;
}

// A pixmap the server keeps after us is made by a connection that ends in
// RetainPermanent mode: one opened through XCB, which takes no lock of
// Xlib's while it waits for the server. The pixmap and the mark that names
// it are made here, filled and named through the root connection, kept once
// Keep() ends the connection; a connection ended otherwise takes both along.
class KeptResources {
public:
    KeptResources(Display* dpy, unsigned depth, unsigned width, unsigned height)
    {
        m_c = xcb_connect(DisplayString(dpy), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_window_t root = xcb_window_t(DefaultRootWindow(dpy));
        pixmap = xcb_generate_id(m_c);
        mark = xcb_generate_id(m_c);
        xcb_create_pixmap(m_c, uint8_t(depth), pixmap, root, uint16_t(width), uint16_t(height));
        // Never mapped, never taking input.
        xcb_create_window(m_c, 0, mark, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                          0, nullptr);
        m_ok = Synced();  // both exist before the other connection uses them
    }
    ~KeptResources() { xcb_disconnect(m_c); }
    bool Ok() const { return m_ok; }
    bool Keep()
    {
        xcb_set_close_down_mode(m_c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
        return Synced();
    }
    xcb_pixmap_t pixmap = 0;
    xcb_window_t mark = 0;

private:
    bool Synced()
    {
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return !xcb_connection_has_error(m_c);
    }
    xcb_connection_t* m_c = nullptr;
    bool m_ok = false;
};

unsigned long RootPixmapProperty(Display* dpy, Atom property)
{
    return WordProperty(dpy, DefaultRootWindow(dpy), property, XA_PIXMAP);
}

void SetRootPixmapProperty(Display* dpy, Atom property, unsigned long pixmap)
{
    if (!pixmap) {
        XDeleteProperty(dpy, DefaultRootWindow(dpy), property);
        return;
    }
    const ::Pixmap value = pixmap;
    XChangeProperty(dpy, DefaultRootWindow(dpy), property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

bool PixmapExists(Display* dpy, unsigned long pixmap)
{
    ::Window root;
    int x, y;
    unsigned w, h, border, depth;
    return pixmap && XGetGeometry(dpy, pixmap, &root, &x, &y, &w, &h, &border, &depth) != 0;
}

// Our pixmap is known by a window of the connection that made it, which
// names it; 0 when that window is gone. A setter that freed ours (with its
// connection) may be given the same identifiers for its own pixmap, as may a
// new server, but never that window with our name on it.
unsigned long OurPixmap(Display* dpy, unsigned long mark)
{
    return mark ? WordProperty(dpy, mark, XInternAtom(dpy, "_W32_ROOT_BACKGROUND", False), XA_PIXMAP) : 0;
}

// Frees a pixmap of ours that the server kept, with everything of the closed
// connection that made it; only while the root still names it.
void KillOurs(Display* dpy, Atom xroot, unsigned long mark)
{
    const unsigned long ours = OurPixmap(dpy, mark);
    if (ours && RootPixmapProperty(dpy, xroot) == ours)
        XKillClient(dpy, mark);
}

}  // namespace

void OpenRootConnection()
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (!g_root)
        g_root = XOpenDisplay(nullptr);
}

bool XRootShowsOurs(unsigned long mark, unsigned long& xroot, unsigned long& esetroot, bool& ours)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    Display* dpy = RootConnection();
    if (!dpy)
        return false;
    const Atom xrootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    xroot = RootPixmapProperty(dpy, xrootAtom);
    esetroot = RootPixmapProperty(dpy, XInternAtom(dpy, "ESETROOT_PMAP_ID", False));
    const unsigned long pixmap = OurPixmap(dpy, mark);
    ours = pixmap && xroot == pixmap;
    return true;
}

bool XReadRootBackground(unsigned long& xroot, unsigned long& esetroot)
{
    bool ours = false;
    return XRootShowsOurs(0, xroot, esetroot, ours);
}

bool XShowRootBackground(const std::vector<uint32_t>& pixels, const RECT& area, unsigned long previous,
                         unsigned long& mark)
{
    const int w = area.right - area.left, h = area.bottom - area.top;
    if (w <= 0 || h <= 0 || pixels.size() != size_t(w) * h)
        return false;
    std::lock_guard<std::mutex> lock(g_rootMutex);
    Display* dpy = RootConnection();
    if (!dpy)
        return false;
    const int screen = DefaultScreen(dpy);
    const ::Window root = RootWindow(dpy, screen);
    const int sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
    const unsigned depth = unsigned(DefaultDepth(dpy, screen));
    Visual* visual = DefaultVisual(dpy, screen);
    KeptResources kept(dpy, depth, unsigned(sw), unsigned(sh));
    if (!kept.Ok())
        return false;
    const ::Pixmap p = kept.pixmap;
    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, unsigned(sw), unsigned(sh), 32, 0);
    if (!image)
        return false;
    image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line), size_t(sh)));
    // Where each 8-bit channel goes in the visual's pixel: found once, not per pixel.
    struct Channel {
        int shift = 0, bits = 0;
        unsigned long mask = 0;
        unsigned long Place(unsigned long v) const
        {
            return mask ? ((bits >= 8 ? v << (bits - 8) : v >> (8 - bits)) << shift) & mask : 0;
        }
    };
    auto channel = [](unsigned long mask) {
        Channel c;
        c.mask = mask;
        if (mask) {
            while (!((mask >> c.shift) & 1))
                ++c.shift;
            while ((mask >> (c.shift + c.bits)) & 1)
                ++c.bits;
        }
        return c;
    };
    const Channel red = channel(visual->red_mask), green = channel(visual->green_mask),
                  blue = channel(visual->blue_mask);
    // Root coordinates: the laid-out area is the virtual screen.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const int ax = x - area.left, ay = y - area.top;
            const uint32_t rgb = ax >= 0 && ay >= 0 && ax < w && ay < h ? pixels[size_t(ay) * w + ax] : 0;
            XPutPixel(image, x, y,
                      red.Place((rgb >> 16) & 0xFF) | green.Place((rgb >> 8) & 0xFF) | blue.Place(rgb & 0xFF));
        }
    GC gc = XCreateGC(dpy, p, 0, nullptr);
    XPutImage(dpy, p, gc, image, 0, 0, 0, 0, unsigned(sw), unsigned(sh));
    XFreeGC(dpy, gc);
    XDestroyImage(image);
    const Atom xroot = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    const Atom esetroot = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
    const ::Window m = kept.mark;
    const ::Pixmap named = p;
    XChangeProperty(dpy, m, XInternAtom(dpy, "_W32_ROOT_BACKGROUND", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&named), 1);
    KillOurs(dpy, xroot, previous);
    SetRootPixmapProperty(dpy, xroot, p);
    SetRootPixmapProperty(dpy, esetroot, p);
    XSetWindowBackgroundPixmap(dpy, root, p);
    XClearWindow(dpy, root);
    XSync(dpy, False);
    if (!kept.Keep())
        return false;
    mark = m;
    return true;
}

bool XRestoreRootBackground(unsigned long xroot, unsigned long esetroot, unsigned long mark)
{
    std::lock_guard<std::mutex> lock(g_rootMutex);
    Display* dpy = RootConnection();
    if (!dpy)
        return false;
    const ::Window root = DefaultRootWindow(dpy);
    const Atom xrootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
    // Someone else changed the root since (or this is a new server): theirs stays.
    const unsigned long ours = OurPixmap(dpy, mark);
    if (ours && RootPixmapProperty(dpy, xrootAtom) == ours) {
        // The user's pixmaps as they were, unless freed since (an identifier
        // that is ours now names no pixmap of theirs).
        auto users = [&](unsigned long p) { return p != ours && PixmapExists(dpy, p) ? p : 0; };
        const unsigned long kept = users(xroot);
        XSetWindowBackgroundPixmap(dpy, root, kept);  // none: the server's own background
        XClearWindow(dpy, root);
        SetRootPixmapProperty(dpy, xrootAtom, kept);
        SetRootPixmapProperty(dpy, XInternAtom(dpy, "ESETROOT_PMAP_ID", False), users(esetroot));
        XKillClient(dpy, mark);
    }
    XSync(dpy, False);
    return true;
}

}  // namespace w32u
