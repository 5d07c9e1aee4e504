// DPMS and the screen saver extension on display connections of our own,
// so that no other thread's use of the layer's connection is disturbed.
#include "win32/user/x11power.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace w32u::xpower {
namespace {

std::mutex g_mutex;

// A connection for one question: a display that has gone away since is then
// never touched again (Xlib ends the process on a broken connection).
struct Connection {
    Display* dpy = XOpenDisplay(nullptr);
    ~Connection()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
};

bool HasDpms(Display* dpy)
{
    int event, error;
    return dpy && DPMSQueryExtension(dpy, &event, &error) && DPMSCapable(dpy);
}

}  // namespace

unsigned OffTimeout()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Connection connection;
    Display* dpy = connection.dpy;
    if (!HasDpms(dpy))
        return 0;
    CARD16 level = 0, standby = 0, suspend = 0, off = 0;
    BOOL enabled = False;
    if (!DPMSInfo(dpy, &level, &enabled) || !enabled || !DPMSGetTimeouts(dpy, &standby, &suspend, &off))
        return 0;
    return off;
}

int MonitorLevel()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Asked twice a second while windows watch the monitor: one connection
    // for the process's life rather than a new one each time. A display that
    // goes away ends the process through the layer's own connection anyway.
    static Display* kept = nullptr;
    if (!kept)
        kept = XOpenDisplay(nullptr);
    Display* dpy = kept;
    if (!HasDpms(dpy))
        return -1;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(dpy, &level, &enabled))
        return -1;
    return !enabled || level == DPMSModeOn ? 1 : 0;
}

bool ForceOff()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Connection connection;
    Display* dpy = connection.dpy;
    if (!HasDpms(dpy))
        return false;
    DPMSEnable(dpy);
    DPMSForceLevel(dpy, DPMSModeOff);
    XFlush(dpy);
    return true;
}

int SaverShowing()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Connection connection;
    Display* dpy = connection.dpy;
    int event, error;
    if (!dpy || !XScreenSaverQueryExtension(dpy, &event, &error))
        return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return -1;
    int active = -1;
    if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info))
        active = info->state == ScreenSaverOn ? 1 : 0;
    XFree(info);
    return active;
}

int SaverTimeout()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Connection connection;
    if (!connection.dpy)
        return -1;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(connection.dpy, &timeout, &interval, &blanking, &exposures);
    return timeout;
}

}  // namespace w32u::xpower
