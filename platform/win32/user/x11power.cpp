// DPMS and the screen saver extension on a display connection of their own,
// so that no other thread's use of the layer's connection is disturbed.
//
// The connection is opened once, with the layer's own, and kept: opening a
// display holds Xlib's process-wide lock until the server answers, and a
// server that another client holds grabbed does not answer. GTK holds grabs
// on its own connection and sets X error handlers inside them, which takes
// that same lock, so a display opened from the frame loop while the
// toolkit's thread did so stopped both threads (and with them the server).
#include "win32/user/x11power.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace w32u::xpower {
namespace {

// Every use is under the mutex: the questions come from several threads.
std::mutex g_mutex;
Display* g_dpy = nullptr;

bool HasDpms(Display* dpy)
{
    int event, error;
    return dpy && DPMSQueryExtension(dpy, &event, &error) && DPMSCapable(dpy);
}

}  // namespace

void OpenConnection()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A display that goes away later ends the process through the layer's
    // lost-display handler, whichever connection notices first.
    if (!g_dpy)
        g_dpy = XOpenDisplay(nullptr);
}

unsigned OffTimeout()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!HasDpms(g_dpy))
        return 0;
    CARD16 level = 0, standby = 0, suspend = 0, off = 0;
    BOOL enabled = False;
    if (!DPMSInfo(g_dpy, &level, &enabled) || !enabled || !DPMSGetTimeouts(g_dpy, &standby, &suspend, &off))
        return 0;
    return off;
}

int MonitorLevel()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!HasDpms(g_dpy))
        return -1;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(g_dpy, &level, &enabled))
        return -1;
    return !enabled || level == DPMSModeOn ? 1 : 0;
}

bool ForceOff()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!HasDpms(g_dpy))
        return false;
    DPMSEnable(g_dpy);
    DPMSForceLevel(g_dpy, DPMSModeOff);
    XFlush(g_dpy);
    return true;
}

int SaverShowing()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int event, error;
    if (!g_dpy || !XScreenSaverQueryExtension(g_dpy, &event, &error))
        return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return -1;
    int active = -1;
    if (XScreenSaverQueryInfo(g_dpy, DefaultRootWindow(g_dpy), info))
        active = info->state == ScreenSaverOn ? 1 : 0;
    XFree(info);
    return active;
}

int SaverTimeout()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_dpy)
        return -1;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(g_dpy, &timeout, &interval, &blanking, &exposures);
    return timeout;
}

}  // namespace w32u::xpower
