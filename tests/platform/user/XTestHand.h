// The user's hand and keyboard in the X tests of the dialogs: a second
// connection to the test's own X server that clicks, drags and types through
// XTest. Include after the Windows headers (Xlib's macros clash with them).
#pragma once
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// A second connection that plays the user's hand and keyboard.
class Hand {
public:
    explicit Hand(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~Hand()
    {
        if (m_x)
            XCloseDisplay(m_x);
    }
    bool Ok() const { return m_x != nullptr; }
    void Click(int x, int y, unsigned button = 1)
    {
        XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_x, button, True, CurrentTime);
        XTestFakeButtonEvent(m_x, button, False, CurrentTime);
        XSync(m_x, False);
        Nap();
    }
    // Press, move there in eight steps, release.
    void Drag(int x0, int y0, int x1, int y1)
    {
        XTestFakeMotionEvent(m_x, -1, x0, y0, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        XSync(m_x, False);
        Nap();
        for (int i = 1; i <= 8; ++i) {
            XTestFakeMotionEvent(m_x, -1, x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8, CurrentTime);
            XSync(m_x, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
        Nap();
    }
    void Move(int x, int y)
    {
        XTestFakeMotionEvent(m_x, -1, x, y, CurrentTime);
        XSync(m_x, False);
        Nap();
    }
    void Key(KeySym sym, KeySym modifier = 0)
    {
        const KeyCode mod = modifier ? XKeysymToKeycode(m_x, modifier) : 0;
        const KeyCode code = XKeysymToKeycode(m_x, sym);
        if (mod)
            XTestFakeKeyEvent(m_x, mod, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        if (mod)
            XTestFakeKeyEvent(m_x, mod, False, CurrentTime);
        XSync(m_x, False);
        Nap();
    }
    void Type(const std::string& text)
    {
        for (char c : text) {
            const bool shifted = c == '_' || (c >= 'A' && c <= 'Z');
            char name[2] = {c, 0};
            KeySym sym = c == '/' ? XK_slash : c == '.' ? XK_period : c == '_' ? XK_underscore
                       : c == '-' ? XK_minus : XStringToKeysym(name);
            Key(sym, shifted ? XK_Shift_L : 0);
        }
    }
    static void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

private:
    Display* m_x;
};

// The first viewable top-level window whose title `matches`; 0 when none.
inline Window FindTopLevel(Display* x, const std::function<bool(const std::string& title)>& matches)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XFetchName(x, children[i], &name) && name) {
            if (matches(name) && XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}
