// Monitors: RandR 1.5 monitors of the display (Xinerama screens as the
// fallback, the whole screen last), or the list in W32_FAKE_MONITORS
// ("WxH+X+Y[@Hz],..."), which also stands for the monitors of a headless run
// (default: one 1024x768 monitor at 60 Hz). A process that draws into a
// screen-saver daemon's window sees that window as its one monitor, at the
// origin, with the standard modes of a monitor of that size. HMONITOR values are the 1-based
// index in the current list; display devices are named "\\.\DISPLAYn".
// A refresh rate is never reported as 0: where the display does not tell,
// 60 Hz is assumed. Display modes are the output's RandR modes; a fake or
// headless monitor offers its own size and 640x480, 800x600 and 1024x768 at
// its rate. Outputs that clone another monitor's picture (a RandR monitor
// with several outputs, or a fake entry repeating an earlier rectangle) are
// mirroring display devices listed after the monitors; they are no monitors.
#include "win32/user/user.h"
#include "w32_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace w32u {
namespace {

constexpr DWORD kAssumedRefresh = 60;

// Guards the cached list, its validity flag and its read time. It is not recursive, so nothing
// that runs while Monitors() holds it may call Monitors() or InvalidateMonitors().
std::mutex g_monitorMutex;
std::vector<Monitor> g_monitors;
bool g_valid = false;
std::chrono::steady_clock::time_point g_readAt;
// RandR sends no event when monitors are defined or removed, only when the
// screen changes: a list older than this is read again.
constexpr auto kMonitorListAge = std::chrono::milliseconds(500);

// Right and bottom edges are exclusive: two rectangles that only share an edge, such as 0..800 and
// 800..1600, do not overlap.
bool Overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Refresh rate in whole hertz: pixel clock divided by the pixels of a full frame, blanking
// included, rounded to nearest. 148500000 / (2200 * 1125) gives 60, and a 59.94 Hz mode also
// becomes 60. Returns 0 when the timings are empty, which callers replace with a fallback.
DWORD ModeRate(const XRRModeInfo& m)
{
    double v = m.vTotal;
    if (m.modeFlags & RR_DoubleScan)
        v *= 2;
    // An interlaced mode sends half the lines per field, so the field rate is what counts:
    // 74250000 / (2200 * 562.5) gives 60, not 30.
    if (m.modeFlags & RR_Interlace)
        v /= 2;
    if (m.hTotal == 0 || v == 0)
        return 0;
    return static_cast<DWORD>(static_cast<double>(m.dotClock) / (m.hTotal * v) + 0.5);
}

// Appends a mode unless the same size and rate is already there. The zero rate is replaced before
// the comparison, so an unknown rate and a real 60 Hz mode of the same size merge into one entry.
void AddMode(std::vector<DisplayMode>& modes, DWORD w, DWORD h, DWORD hz)
{
    if (!hz)
        hz = kAssumedRefresh;
    for (const DisplayMode& m : modes)
        if (m.width == w && m.height == h && m.refresh == hz)
            return;
    modes.push_back({w, h, hz});
}

// What a monitor without a mode list offers.
void StandardModes(Monitor& m)
{
    // The monitor's own size goes in first, so it is mode 0; when it equals one of the sizes
    // below, AddMode drops the repeat. rect and refresh must therefore be set before this call.
    AddMode(m.modes, DWORD(m.rect.right - m.rect.left), DWORD(m.rect.bottom - m.rect.top), m.refresh);
    for (auto [w, h] : {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}})
        AddMode(m.modes, w, h, m.refresh);
}

// The modes of an output, with their rates.
void OutputModes(Display* dpy, XRRScreenResources* res, RROutput output, Monitor& m)
{
    if (!res)
        return;
    XRROutputInfo* o = XRRGetOutputInfo(dpy, res, output);
    if (!o)
        return;
    // An output lists only mode ids; the sizes and timings are in the screen resources, so each id
    // is looked up there. The output's own order is kept. Modes whose rates round to the same
    // number collapse in AddMode.
    for (int i = 0; i < o->nmode; ++i)
        for (int k = 0; k < res->nmode; ++k)
            if (res->modes[k].id == o->modes[i])
                AddMode(m.modes, res->modes[k].width, res->modes[k].height, ModeRate(res->modes[k]));
    XRRFreeOutputInfo(o);
}

std::string OutputName(Display* dpy, XRRScreenResources* res, RROutput output)
{
    std::string name;
    if (XRROutputInfo* o = res ? XRRGetOutputInfo(dpy, res, output) : nullptr) {
        // The name is taken by its stated length, not by a terminator. Without resources or output
        // info the result is an empty string, which still counts as a clone in the caller's list.
        name.assign(o->name, static_cast<size_t>(o->nameLen));
        XRRFreeOutputInfo(o);
    }
    return name;
}

// Rate of the CRTC that shows the monitor (by its output, else by overlap).
DWORD RateFor(Display* dpy, XRRScreenResources* res, const XRRMonitorInfo* info, const RECT& rect)
{
    if (!res)
        return 0;
    RRCrtc crtc = 0;
    if (info && info->noutput > 0) {
        if (XRROutputInfo* o = XRRGetOutputInfo(dpy, res, info->outputs[0])) {
            // An output that drives nothing has CRTC 0, which lets the overlap search below run.
            crtc = o->crtc;
            XRRFreeOutputInfo(o);
        }
    }
    // Runs only while no CRTC is known and ends at the first match. A CRTC without a mode is
    // switched off and is skipped, whatever its rectangle says.
    for (int i = 0; !crtc && i < res->ncrtc; ++i) {
        if (XRRCrtcInfo* c = XRRGetCrtcInfo(dpy, res, res->crtcs[i])) {
            const RECT cr{c->x, c->y, c->x + static_cast<LONG>(c->width), c->y + static_cast<LONG>(c->height)};
            if (c->mode && Overlap(cr, rect))
                crtc = res->crtcs[i];
            XRRFreeCrtcInfo(c);
        }
    }
    if (!crtc)
        return 0;
    DWORD rate = 0;
    if (XRRCrtcInfo* c = XRRGetCrtcInfo(dpy, res, crtc)) {
        for (int m = 0; m < res->nmode; ++m)
            if (res->modes[m].id == c->mode)
                rate = ModeRate(res->modes[m]);
        XRRFreeCrtcInfo(c);
    }
    return rate;
}

// Parses the list from left to right and stops at the first malformed entry, keeping those read
// before it. "800x600+0+0@75,640x480+800+0" gives {0,0,800,600} at 75 Hz and {800,0,1440,480} at
// 60 Hz. No entry is marked primary here; Monitors() picks one afterwards. An empty result makes
// Monitors() ask the display instead.
std::vector<Monitor> FromEnvironment()
{
    std::vector<Monitor> r;
    const char* list = getenv("W32_FAKE_MONITORS");
    if (!list || !*list)
        return r;
    const char* p = list;
    while (*p) {
        int w, h, x, y, n = 0;
        unsigned hz = kAssumedRefresh;
        // The %d conversions of the offsets take the sign themselves, so "+800" and "-800" both
        // work. %n does not count towards the result: 4 means that all four numbers were read and
        // n holds the length consumed.
        if (sscanf(p, "%dx%d%d%d%n", &w, &h, &x, &y, &n) < 4 || w <= 0 || h <= 0)
            break;
        p += n;
        if (*p == '@') {
            int m = 0;
            // If no number follows the '@', hz keeps the default and m stays 0, so only the '@' is
            // skipped.
            sscanf(p + 1, "%u%n", &hz, &m);
            p += 1 + m;
        }
        Monitor mon{{x, y, x + w, y + h}, {x, y, x + w, y + h}, false, hz ? hz : kAssumedRefresh, 32, ""};
        auto same = std::find_if(r.begin(), r.end(), [&](const Monitor& m) {
            return m.rect.left == mon.rect.left && m.rect.top == mon.rect.top && m.rect.right == mon.rect.right &&
                   m.rect.bottom == mon.rect.bottom;
        });
        // Only the rectangle decides: a repeated entry with a different rate is still a clone, and
        // its rate is dropped. Clone numbers start at 1 for each monitor, while the names below
        // count monitors, not list entries.
        if (same != r.end()) {
            same->clones.push_back("FAKE-CLONE-" + std::to_string(same->clones.size() + 1));
        } else {
            mon.name = "FAKE-" + std::to_string(r.size() + 1);
            StandardModes(mon);
            r.push_back(mon);
        }
        if (*p == ',')
            ++p;
        else
            break;
    }
    return r;
}

// The model code and monitor name of the output's EDID (base block).
void ReadEdid(Display* dpy, RROutput output, Monitor& m)
{
    // With only-if-exists set, the atom is not created; None means that the server has never heard
    // of an EDID property.
    const Atom edid = XInternAtom(dpy, "EDID", True);
    if (edid == None)
        return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units: 64 of them ask for up to 256 bytes, enough for the 128-byte
    // base block read below.
    if (XRRGetOutputProperty(dpy, output, edid, 0, 64, False, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success ||
        !data)
        return;
    static const unsigned char kHeader[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // The size and header checks come before all fixed offsets below; the last byte read is 108 +
    // 17 = 125.
    if (format == 8 && count >= 128 && std::memcmp(data, kHeader, 8) == 0) {
        // Three letters of five bits each, high byte first, with 1 standing for 'A'. Bytes 04 43
        // make 0x0443, which splits into 1, 2, 3 and prints as "ABC". The product code that
        // follows is low byte first: 34 12 prints as "1234", so the model is "ABC1234".
        const unsigned maker = (unsigned(data[8]) << 8) | data[9];
        char model[16];
        std::snprintf(model, sizeof model, "%c%c%c%04X", '@' + ((maker >> 10) & 31), '@' + ((maker >> 5) & 31),
                      '@' + (maker & 31), unsigned(data[10]) | (unsigned(data[11]) << 8));
        m.model = model;
        // The four 18-byte descriptors start at 54, 72, 90 and 108. Three leading zeros and the
        // tag 0xFC mark the monitor name; its text takes up to 13 bytes from offset 5 and ends
        // early at a line feed.
        for (int d = 54; d <= 108; d += 18) {
            const unsigned char* desc = data + d;
            if (desc[0] || desc[1] || desc[2] || desc[3] != 0xFC)
                continue;
            for (int i = 5; i < 18 && desc[i] != 0x0A; ++i)
                m.nameCodes.push_back(desc[i]);
        }
    }
    XFree(data);
}

// Tries three sources in turn, each only if the one before left the list empty, so with an open
// display the result has at least one monitor. Without a display it is empty and Monitors()
// supplies the headless one.
std::vector<Monitor> FromDisplay()
{
    std::vector<Monitor> r;
    Display* dpy = static_cast<Display*>(W32XDisplay());
    if (!dpy)
        return r;
    const int screen = DefaultScreen(dpy);
    const ::Window root = RootWindow(dpy, screen);
    // Depths of 24 and more are reported as 32 bits per pixel, since such pixels are normally
    // stored in 32 bits; a depth of 16 stays 16.
    const DWORD bpp = DefaultDepth(dpy, screen) >= 24 ? 32 : static_cast<DWORD>(DefaultDepth(dpy, screen));
    int event, error, major = 0, minor = 0;
    const bool randr = XRRQueryExtension(dpy, &event, &error) && XRRQueryVersion(dpy, &major, &minor);
    // The "Current" call returns what the server already knows and does not probe the outputs
    // again, which matters because the list is reread often. res may be null; the helpers that
    // take it check for that.
    XRRScreenResources* res = randr ? XRRGetScreenResourcesCurrent(dpy, root) : nullptr;
    DWORD screenRate = 0;
    if (randr) {
        if (XRRScreenConfiguration* conf = XRRGetScreenInfo(dpy, root)) {
            screenRate = static_cast<DWORD>(std::max<short>(0, XRRConfigCurrentRate(conf)));
            XRRFreeScreenConfigInfo(conf);
        }
    }
    // Order of trust for a rate: the monitor's CRTC, then the rate of the whole screen, then the
    // assumed one. This is what keeps refresh from ever being 0.
    auto rate = [&](DWORD fromCrtc) { return fromCrtc ? fromCrtc : screenRate ? screenRate : kAssumedRefresh; };
    if (randr && (major > 1 || minor >= 5)) {
        int n = 0;
        // True asks for active monitors only.
        if (XRRMonitorInfo* mons = XRRGetMonitors(dpy, root, True, &n)) {
            for (int i = 0; i < n; ++i) {
                const XRRMonitorInfo& m = mons[i];
                const RECT rc{m.x, m.y, m.x + m.width, m.y + m.height};
                Monitor mon{rc, rc, m.primary != 0, rate(RateFor(dpy, res, &m, rc)), bpp, ""};
                if (char* name = XGetAtomName(dpy, m.name)) {
                    mon.name = name;
                    XFree(name);
                }
                // The first output supplies the modes and the EDID; further outputs of the same
                // monitor show the same picture and are recorded only as clone names.
                if (m.noutput > 0) {
                    OutputModes(dpy, res, m.outputs[0], mon);
                    ReadEdid(dpy, m.outputs[0], mon);
                }
                for (int k = 1; k < m.noutput; ++k)
                    mon.clones.push_back(OutputName(dpy, res, m.outputs[k]));
                r.push_back(mon);
            }
            XRRFreeMonitors(mons);
        }
    }
    if (r.empty()) {
        int n = 0;
        int xe, xr;
        if (XineramaQueryExtension(dpy, &xe, &xr) && XineramaIsActive(dpy)) {
            if (XineramaScreenInfo* s = XineramaQueryScreens(dpy, &n)) {
                for (int i = 0; i < n; ++i) {
                    const RECT rc{s[i].x_org, s[i].y_org, s[i].x_org + s[i].width, s[i].y_org + s[i].height};
                    // Xinerama names no primary monitor, so the first screen is taken as such.
                    r.push_back(Monitor{rc, rc, i == 0, rate(RateFor(dpy, res, nullptr, rc)), bpp,
                                        "XINERAMA-" + std::to_string(i)});
                }
                XFree(s);
            }
        }
    }
    if (r.empty()) {
        const RECT rc{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
        r.push_back(Monitor{rc, rc, true, rate(RateFor(dpy, res, nullptr, rc)), bpp, "SCREEN"});
    }
    if (res)
        XRRFreeScreenResources(res);
    // The current mode is always among the modes.
    for (Monitor& m : r)
        AddMode(m.modes, DWORD(m.rect.right - m.rect.left), DWORD(m.rect.bottom - m.rect.top), m.refresh);
    return r;
}

// The screen-saver daemon's window as the one monitor, the primary one at
// the origin as Windows keeps it (the window is the screen of the windows
// made inside it): its size, the rest from the monitor it lies on (the one
// that holds its centre).
std::vector<Monitor> HostMonitor(const std::vector<Monitor>& monitors)
{
    RECT screen{}, client{};
    if (!XForeignGeometry(ScreensaverHost(), screen, client))
        return {};
    // The centre picks a single monitor even if the window spans several. A window at
    // {100,50,740,530} has its centre at (420,290).
    const POINT centre{(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2};
    Monitor host{screen, screen, true, kAssumedRefresh, 32, "HOST"};
    for (const Monitor& m : monitors)
        if (centre.x >= m.rect.left && centre.x < m.rect.right && centre.y >= m.rect.top && centre.y < m.rect.bottom) {
            // Copies everything, including name, model, rate and colour depth; what must differ
            // for the window is overwritten below. If no monitor holds the centre, the "HOST"
            // defaults stay.
            host = m;
            break;
        }
    // The size must be set before StandardModes, which derives the first mode from it. The old
    // modes and clones belong to the physical monitor and are cleared first.
    host.rect = host.work = RECT{0, 0, screen.right - screen.left, screen.bottom - screen.top};
    host.primary = true;
    host.clones.clear();
    host.modes.clear();
    StandardModes(host);
    return {host};
}

}  // namespace

// Returns a copy of the cached list, rereading it when it is invalid or too old. Since the copy
// does not change, a caller should take it once and use its indexes with that copy only; a second
// call may return a list of another length.
std::vector<Monitor> Monitors()
{
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    const auto now = std::chrono::steady_clock::now();
    // Only a list read with a display ages. Without one it stays until InvalidateMonitors() is
    // called.
    if (g_valid && HaveDisplay() && now - g_readAt > kMonitorListAge)
        g_valid = false;
    if (!g_valid) {
        g_readAt = now;
        g_monitors = FromEnvironment();
        if (g_monitors.empty())
            g_monitors = FromDisplay();
        if (g_monitors.empty()) {
            g_monitors.push_back(Monitor{{0, 0, 1024, 768}, {0, 0, 1024, 768}, true, kAssumedRefresh, 32, "HEADLESS"});
            StandardModes(g_monitors.back());
        }
        // The daemon's window replaces the whole list. If its geometry cannot be read, HostMonitor
        // returns nothing and the list found before is kept.
        if (ScreensaverHost() && HaveDisplay())
            if (std::vector<Monitor> host = HostMonitor(g_monitors); !host.empty())
                g_monitors = host;
        // Windows keeps its primary monitor at (0,0); prefer that one when the
        // display names none.
        if (std::none_of(g_monitors.begin(), g_monitors.end(), [](const Monitor& m) { return m.primary; })) {
            // Callers count on a primary monitor, so one is chosen even if none lies at the
            // origin: then it is the first. The list cannot be empty here, because the headless
            // monitor was added above.
            auto origin = std::find_if(g_monitors.begin(), g_monitors.end(),
                                       [](const Monitor& m) { return m.rect.left == 0 && m.rect.top == 0; });
            (origin != g_monitors.end() ? *origin : g_monitors.front()).primary = true;
        }
        g_valid = true;
    }
    return g_monitors;
}

// Only marks the list as stale; the next Monitors() call does the reading.
void InvalidateMonitors()
{
    std::lock_guard<std::mutex> lock(g_monitorMutex);
    g_valid = false;
}

}  // namespace w32u

using namespace w32u;

namespace {

// The offset of 1 keeps the first monitor's handle from being null, which means "no monitor".
HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// Rejects null and handles beyond the end of the list. A handle is a position, not an identity:
// after the list changes, an old handle may name another monitor. index is written only on
// success.
bool IndexOf(HMONITOR monitor, const std::vector<Monitor>& list, size_t& index)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(monitor);
    if (v == 0 || v > list.size())
        return false;
    index = v - 1;
    return true;
}

int PrimaryIndex(const std::vector<Monitor>& list)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].primary)
            return static_cast<int>(i);
    return 0;
}

// Picks the monitor with the largest overlap; on a tie the earlier one wins, because the
// comparison is strict. Without overlap the flags decide: primary, nearest or null.
HMONITOR FromRect(const RECT& r, DWORD flags)
{
    const auto list = Monitors();
    long best = 0;
    int bestIndex = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        const RECT& m = list[i].rect;
        const long w = std::min(r.right, m.right) - std::max(r.left, m.left);
        const long h = std::min(r.bottom, m.bottom) - std::max(r.top, m.top);
        // A point-sized rectangle counts inside the monitor that holds it.
        const bool holds = r.left >= m.left && r.left < m.right && r.top >= m.top && r.top < m.bottom;
        // A point has zero width and height, so its area would be 0 everywhere; the value 1 lets
        // the monitor that holds it win over the others.
        const long area = (w > 0 && h > 0) ? w * h : (holds ? 1 : 0);
        if (area > best) {
            best = area;
            bestIndex = static_cast<int>(i);
        }
    }
    if (bestIndex >= 0)
        return HandleOf(static_cast<size_t>(bestIndex));
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return HandleOf(static_cast<size_t>(PrimaryIndex(list)));
    if (flags == MONITOR_DEFAULTTONEAREST) {
        long nearest = -1;
        for (size_t i = 0; i < list.size(); ++i) {
            const RECT& m = list[i].rect;
            // Gap between the rectangle and the monitor on each axis, 0 where they overlap or
            // touch. The squared distance is enough for comparing. For a monitor ending at x =
            // 1920 and a rectangle starting at x = 2000 at the same height, dx is 80 and d is
            // 6400.
            const long dx = std::max({static_cast<long>(m.left - r.right), static_cast<long>(r.left - m.right), 0L});
            const long dy = std::max({static_cast<long>(m.top - r.bottom), static_cast<long>(r.top - m.bottom), 0L});
            const long d = dx * dx + dy * dy;
            if (nearest < 0 || d < nearest) {
                nearest = d;
                bestIndex = static_cast<int>(i);
            }
        }
        return HandleOf(static_cast<size_t>(std::max(bestIndex, 0)));
    }
    return nullptr;
}

// The monitor a display device name stands for: its own, or for a mirroring
// device the monitor it clones (*clone then tells which clone).
bool DeviceIndex(LPCSTR device, size_t& index, const std::vector<Monitor>& list, int* clone = nullptr)
{
    if (clone)
        *clone = -1;
    if (!device) {
        index = static_cast<size_t>(PrimaryIndex(list));
        return true;
    }
    unsigned n = 0;
    // Text after the number is ignored, so "\\.\DISPLAY1\Monitor0" also resolves to the first
    // monitor.
    if (sscanf(device, "\\\\.\\DISPLAY%u", &n) != 1 || n == 0)
        return false;
    if (n <= list.size()) {
        index = n - 1;
        return true;
    }
    // k counts clones across all monitors and shrinks by each monitor's share. With two monitors
    // of which the first has one clone, DISPLAY3 gives k = 0 and so monitor 0, clone 0; DISPLAY4
    // finds nothing.
    size_t k = n - 1 - list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        if (k < list[i].clones.size()) {
            index = i;
            if (clone)
                *clone = static_cast<int>(k);
            return true;
        }
        k -= list[i].clones.size();
    }
    return false;
}

size_t DeviceCount(const std::vector<Monitor>& list)
{
    size_t n = list.size();
    for (const Monitor& m : list)
        n += m.clones.size();
    return n;
}

// Cuts the text to fit and always terminates it, given a size above 0.
void CopyString(char* dst, size_t size, const std::string& s)
{
    snprintf(dst, size, "%s", s.c_str());
}

}  // namespace

// Works on a copy of the list with no lock held, so the callback may call other monitor functions.
// A callback that returns FALSE ends the enumeration, and FALSE is returned.
BOOL WINAPI EnumDisplayMonitors(HDC, LPCRECT clip, MONITORENUMPROC proc, LPARAM lParam)
{
    if (!proc)
        return FALSE;
    const auto list = Monitors();
    for (size_t i = 0; i < list.size(); ++i) {
        RECT r = list[i].rect;
        // The callback gets the part of the monitor inside the clip rectangle; monitors that only
        // touch it are left out.
        if (clip) {
            RECT c{std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
                   std::min(r.bottom, clip->bottom)};
            if (c.left >= c.right || c.top >= c.bottom)
                continue;
            r = c;
        }
        if (!proc(HandleOf(i), nullptr, &r, lParam))
            return FALSE;
    }
    return TRUE;
}

HMONITOR WINAPI MonitorFromRect(LPCRECT rect, DWORD flags)
{
    if (!rect)
        return nullptr;
    return FromRect(*rect, flags);
}

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags)
{
    // An empty rectangle at the point; FromRect has a rule that lets it match the monitor holding
    // it.
    const RECT r{point.x, point.y, point.x, point.y};
    return FromRect(r, flags);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags)
{
    RECT r;
    // Without a window rectangle, an empty one at the origin is used instead: it selects the
    // monitor that holds (0,0), or the primary one if none does.
    if (!GetWindowRect(hwnd, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : FromRect(RECT{0, 0, 0, 0}, MONITOR_DEFAULTTOPRIMARY);
    return FromRect(r, flags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info)
{
    const auto list = Monitors();
    size_t i;
    // The null test must come first, as cbSize is read through the pointer. cbSize tells which of
    // the two structures the caller passed, and so whether szDevice exists to be written.
    if (!info || !IndexOf(monitor, list, i) ||
        (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = list[i].rect;
    info->rcWork = list[i].work;
    info->dwFlags = list[i].primary ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA))
        snprintf(reinterpret_cast<MONITORINFOEXA*>(info)->szDevice, CCHDEVICENAME, "\\\\.\\DISPLAY%zu", i + 1);
    return TRUE;
}

BOOL WINAPI EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA info, DWORD)
{
    if (!info || info->cb < sizeof(DISPLAY_DEVICEA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto list = Monitors();
    // The caller's size is saved over the clearing, since the structure must still carry it on
    // return.
    const DWORD cb = info->cb;
    memset(info, 0, sizeof(DISPLAY_DEVICEA));
    info->cb = cb;
    if (!device) {
        // Adapters: one per monitor, as with one output per adapter; then the
        // outputs that mirror a monitor.
        if (index >= DeviceCount(list))
            return FALSE;
        snprintf(info->DeviceName, sizeof info->DeviceName, "\\\\.\\DISPLAY%u", index + 1);
        size_t monitor;
        int clone;
        // Cannot fail: the index was checked against DeviceCount, and the name was just built from
        // it. For a clone, index lies beyond the monitors, so list[index] below is valid only
        // after the clone case has returned.
        DeviceIndex(info->DeviceName, monitor, list, &clone);
        if (clone >= 0) {
            CopyString(info->DeviceString, sizeof info->DeviceString, "X11 mirrored output");
            info->StateFlags = DISPLAY_DEVICE_MIRRORING_DRIVER;
            CopyString(info->DeviceID, sizeof info->DeviceID, "X11\\OUTPUT_" + list[monitor].clones[size_t(clone)]);
            return TRUE;
        }
        CopyString(info->DeviceString, sizeof info->DeviceString, "X11 display");
        info->StateFlags =
            DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (list[index].primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
        CopyString(info->DeviceID, sizeof info->DeviceID, "X11\\OUTPUT_" + list[index].name);
        return TRUE;
    }
    size_t adapter;
    // Each adapter has exactly one monitor, at index 0. For a mirroring device, adapter is the
    // monitor it clones, so the name and IDs below are those of that monitor.
    if (!DeviceIndex(device, adapter, list) || index != 0)
        return FALSE;
    snprintf(info->DeviceName, sizeof info->DeviceName, "\\\\.\\DISPLAY%zu\\Monitor0", adapter + 1);
    CopyString(info->DeviceString, sizeof info->DeviceString,
               list[adapter].name.empty() ? "Generic monitor" : list[adapter].name);
    info->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
    const std::string& model = list[adapter].model;
    CopyString(info->DeviceID, sizeof info->DeviceID,
               "MONITOR\\" + (model.empty() ? std::string("X11") : model) + "\\" + list[adapter].name);
    return TRUE;
}

namespace {
std::mutex g_wmiMutex;
// Kept apart from the records, so that a fake list with no entries can be told from no fake list.
bool g_wmiFake = false;
std::vector<W32WmiMonitorId> g_wmiRecords;
}  // namespace

// Returns the total number of records, even if it exceeds capacity, and copies only as many as
// fit. A caller can therefore ask with capacity 0 first, when records is not touched, and then
// provide enough room.
UINT W32QueryWmiMonitorIds(W32WmiMonitorId* records, UINT capacity)
{
    std::vector<W32WmiMonitorId> list;
    bool fake;
    {
        // The lock covers only the copying and is released before Monitors() takes its own, so the
        // two mutexes are never held together.
        std::lock_guard<std::mutex> lock(g_wmiMutex);
        fake = g_wmiFake;
        list = g_wmiRecords;
    }
    if (!fake) {
        const auto monitors = Monitors();
        for (size_t i = 0; i < monitors.size(); ++i) {
            const Monitor& m = monitors[i];
            if (m.model.empty())
                continue;
            W32WmiMonitorId r{};
            // The number is the position in the monitor list, so it has gaps where monitors
            // without a model were skipped.
            std::snprintf(r.instanceName, sizeof r.instanceName, "DISPLAY\\%s\\%zu", m.model.c_str(), i);
            r.hasNameLength = TRUE;
            r.nameLength = static_cast<UINT>(m.nameCodes.size());
            r.hasName = !m.nameCodes.empty();
            // The copied codes stop at 64, while nameLength above keeps the full count.
            r.nameCodeCount = static_cast<UINT>(std::min<size_t>(m.nameCodes.size(), 64));
            std::copy_n(m.nameCodes.begin(), r.nameCodeCount, r.nameCodes);
            list.push_back(r);
        }
    }
    for (UINT i = 0; i < capacity && i < list.size(); ++i)
        records[i] = list[i];
    return static_cast<UINT>(list.size());
}

// Replaces the real records with a copy of the given ones; null restores the real ones. Null with
// any count clears the list, as no offset is added to a null pointer.
void W32SetWmiMonitorIds(const W32WmiMonitorId* records, UINT count)
{
    std::lock_guard<std::mutex> lock(g_wmiMutex);
    g_wmiFake = records != nullptr;
    g_wmiRecords.assign(records, records ? records + count : records);
}

BOOL WINAPI EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA* devMode)
{
    const auto list = Monitors();
    size_t i;
    if (!devMode || !DeviceIndex(device, i, list)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The current settings, or the n-th mode of the output (modes are listed,
    // never set: full screen does not change the display's mode).
    const bool current = mode == ENUM_CURRENT_SETTINGS || mode == ENUM_REGISTRY_SETTINGS;
    if (!current && mode >= list[i].modes.size())
        return FALSE;
    // dmDriverExtra belongs to the caller and is carried over the clearing. Up to this point
    // devMode is unchanged, so a failed call leaves it as it was.
    const WORD driverExtra = devMode->dmDriverExtra;
    memset(devMode, 0, sizeof(DEVMODEA));
    devMode->dmSize = sizeof(DEVMODEA);
    devMode->dmDriverExtra = driverExtra;
    // Names the monitor found, so a query for a mirroring device returns the name of the monitor
    // it clones.
    snprintf(reinterpret_cast<char*>(devMode->dmDeviceName), CCHDEVICENAME, "\\\\.\\DISPLAY%zu", i + 1);
    devMode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    devMode->dmPosition = POINTL{list[i].rect.left, list[i].rect.top};
    devMode->dmBitsPerPel = list[i].bitsPerPixel;
    if (current) {
        devMode->dmPelsWidth = static_cast<DWORD>(list[i].rect.right - list[i].rect.left);
        devMode->dmPelsHeight = static_cast<DWORD>(list[i].rect.bottom - list[i].rect.top);
        devMode->dmDisplayFrequency = list[i].refresh;
    } else {
        devMode->dmPelsWidth = list[i].modes[mode].width;
        devMode->dmPelsHeight = list[i].modes[mode].height;
        devMode->dmDisplayFrequency = list[i].modes[mode].refresh;
    }
    return TRUE;
}
