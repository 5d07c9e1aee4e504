// Test helpers for the notification area on an X server of the test's own:
// a stand-in tray host (a connection that owns the tray selection, docks
// icons into its window at 10,10 and records balloons) and the items of an
// open popup menu as the layer publishes them.
// Include after the Windows and test headers (Xlib's macros clash with them).
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tray host: owns _NET_SYSTEM_TRAY_S0 with a window of its own (unmapped,
// as real trays' selection windows are), announces itself, and docks what
// asks in the manner of the system-tray protocol (the request names the
// selection window) into a separate panel window at 10,10. With
// `handBackIcons` it puts its icons in its save-set, as XEmbed hosts do:
// when it ends they go back to the root instead of dying with it. With
// `alphaVisual` it offers a 32-bit visual by _NET_SYSTEM_TRAY_VISUAL.
class StandInTray {
public:
    explicit StandInTray(const std::string& display, bool handBackIcons = false, bool alphaVisual = false)
        : m_handBack(handBackIcons)
    {
        m_dpy = XOpenDisplay(display.c_str());
        if (!m_dpy)
            return;
        const ::Window root = DefaultRootWindow(m_dpy);
        m_window = XCreateSimpleWindow(m_dpy, root, -10, -10, 1, 1, 0, 0, 0);
        m_panel = XCreateSimpleWindow(m_dpy, root, 10, 10, 48, 48, 0, 0, 0x202020);
        XSelectInput(m_dpy, m_window, StructureNotifyMask | SubstructureNotifyMask);
        XSelectInput(m_dpy, m_panel, SubstructureNotifyMask);
        XMapWindow(m_dpy, m_panel);
        if (alphaVisual) {
            XVisualInfo info;
            if (XMatchVisualInfo(m_dpy, DefaultScreen(m_dpy), 32, TrueColor, &info)) {
                const long id = long(info.visualid);
                XChangeProperty(m_dpy, m_window, XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID,
                                32, PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
            }
        }
        const Atom selection = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(m_dpy, selection, m_window, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = root;
        e.xclient.message_type = XInternAtom(m_dpy, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = long(selection);
        e.xclient.data.l[2] = long(m_window);
        XSendEvent(m_dpy, root, False, StructureNotifyMask, &e);
        XSync(m_dpy, False);
        m_thread = std::thread([this] { Loop(); });
    }
    ~StandInTray()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_dpy)
            XCloseDisplay(m_dpy);  // the selection goes with the connection
    }
    bool Running() const { return m_dpy != nullptr; }
    ::Window Host() const { return m_window; }
    ::Window Panel() const { return m_panel; }
    ::Window Docked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_docked;
    }
    std::string Balloon()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_balloon.size() >= m_balloonLength ? m_balloon : std::string();
    }
    long BalloonTimeout()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeout;
    }

private:
    void Loop()
    {
        const Atom opcode = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
        const Atom data = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
        while (!m_stop) {
            if (!XPending(m_dpy)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            XEvent e;
            XNextEvent(m_dpy, &e);
            if (e.type != ClientMessage)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                if (e.xclient.window != m_window)
                    continue;  // not addressed to this tray's selection window
                m_docked = ::Window(e.xclient.data.l[2]);
                if (m_handBack)
                    XAddToSaveSet(m_dpy, m_docked);
                XReparentWindow(m_dpy, m_docked, m_panel, 0, 0);
                XResizeWindow(m_dpy, m_docked, 48, 48);
                XMapWindow(m_dpy, m_docked);
                XSync(m_dpy, False);
            } else if (e.xclient.message_type == opcode && e.xclient.data.l[1] == 1) {
                m_timeout = e.xclient.data.l[2];
                m_balloonLength = size_t(e.xclient.data.l[3]);
                m_balloon.clear();
            } else if (e.xclient.message_type == data) {
                const size_t left = m_balloonLength - std::min(m_balloonLength, m_balloon.size());
                m_balloon.append(e.xclient.data.b, std::min<size_t>(20, left));
            }
        }
    }

    const bool m_handBack;
    Display* m_dpy = nullptr;
    ::Window m_window = 0;
    ::Window m_panel = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    ::Window m_docked = 0;
    std::string m_balloon;
    size_t m_balloonLength = 0;
    long m_timeout = 0;
};

// The open popup's items: id, left, top, right, bottom each.
inline std::vector<long> OpenPopupMenuItems(Display* x)
{
    const Atom items = XInternAtom(x, "_W32_MENU_ITEMS", False);
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<long> r;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && r.empty(); ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable)
            continue;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, children[i], items, 0, 1024, False, XA_CARDINAL, &type, &format, &n, &after,
                               &data) == Success &&
            data) {
            r.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return r;
}
