// XTest calls for the scene tests that need a person's hand.
#include "XHand.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace xhand {

namespace {
// Sends pointer, button and key input through XTest on the connection that the constructor opens
// and the destructor closes. Each request is followed by XSync, so the server has processed it
// before the call returns. The connection is null if opening fails, so ask Connected() before
// anything else.
Display* D(void* display) { return static_cast<Display*>(display); }
}  // namespace

Hand::Hand(const char* display) : m_display(XOpenDisplay(display)) {}

Hand::~Hand()
{
    if (m_display)
        XCloseDisplay(D(m_display));
}

void Hand::MoveTo(int x, int y)
{
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(D(m_display), -1, x, y, CurrentTime);
    XSync(D(m_display), False);
}

void Hand::MoveBy(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(D(m_display), dx, dy, CurrentTime);
    XSync(D(m_display), False);
}

void Hand::Button(unsigned button, bool down)
{
    XTestFakeButtonEvent(D(m_display), button, down ? True : False, CurrentTime);
    XSync(D(m_display), False);
}

void Hand::Key(const char* name, bool down)
{
    const KeyCode code = XKeysymToKeycode(D(m_display), XStringToKeysym(name));
    XTestFakeKeyEvent(D(m_display), code, down ? True : False, CurrentTime);
    XSync(D(m_display), False);
}

bool Hand::Viewable(unsigned long window)
{
    XWindowAttributes a;
    // A mapped window with an unmapped ancestor is not viewable.
    return XGetWindowAttributes(D(m_display), window, &a) && a.map_state == IsViewable;
}

}  // namespace xhand
