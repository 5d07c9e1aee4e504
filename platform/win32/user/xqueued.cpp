// Tells the event thread when another thread's Xlib call has left events in
// Xlib's queue. A wait for a reply reads whatever the server sent before the
// reply and queues it; those bytes have left the socket, so the event
// thread's poll on it would not wake. Apart from x11.cpp because Xlib's
// internal header defines min and max.
#include <X11/Xlibint.h>


namespace w32u {
namespace {

Display* g_watched = nullptr;
void (*g_unlock)(Display*) = nullptr;
void (*g_onQueued)() = nullptr;
thread_local bool t_quiet = false;

void UnlockAndTell(Display* dpy)
{
    const bool queued = dpy == g_watched && dpy->qlen > 0;  // read while the display is still ours
    g_unlock(dpy);
    if (queued && !t_quiet)
        g_onQueued();
}

}  // namespace

bool WatchQueuedEvents(Display* dpy, void (*onQueued)())
{
    if (!dpy->lock_fns || !dpy->lock_fns->unlock_display)
        return false;  // no XInitThreads: no other thread reads for us
    g_watched = dpy;
    g_onQueued = onQueued;
    g_unlock = dpy->lock_fns->unlock_display;
    dpy->lock_fns->unlock_display = UnlockAndTell;
    return true;
}

void QuietQueuedEventsOnThisThread() { t_quiet = true; }

}  // namespace w32u
