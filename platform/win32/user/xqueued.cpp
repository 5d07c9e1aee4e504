// Tells the event thread after another thread has used the connection: that
// use may have read events off the socket (a wait for a reply queues what
// came before it; a write that must wait reads meanwhile) or left requests in
// Xlib's buffer. The event thread sleeps on the socket, which those events
// have left, so it looks again and flushes. Apart from x11.cpp because Xlib's
// internal header defines min and max.
#include <X11/Xlibint.h>

namespace w32u {
namespace {

Display* g_watched = nullptr;
void (*g_unlock)(Display*) = nullptr;
void (*g_onUsed)() = nullptr;
thread_local bool t_quiet = false;

void UnlockAndTell(Display* dpy)
{
    g_unlock(dpy);
    if (dpy == g_watched && !t_quiet)
        g_onUsed();
}

}  // namespace

bool WatchQueuedEvents(Display* dpy, void (*onUsed)())
{
    if (!dpy->lock_fns || !dpy->lock_fns->unlock_display)
        return false;  // no XInitThreads: no other thread reads for us
    g_watched = dpy;
    g_onUsed = onUsed;
    g_unlock = dpy->lock_fns->unlock_display;
    dpy->lock_fns->unlock_display = UnlockAndTell;
    return true;
}

void QuietQueuedEventsOnThisThread() { t_quiet = true; }

}  // namespace w32u
