// The layer's own desktop: desktop-level windows that stand for the screen's
// desktop ("Progman", title "Program Manager") and, once asked with message
// 0x52C, the pair of "WorkerW" windows behind the icons: the first holds the
// icon view ("SHELLDLL_DefView", no pixels here: there are no icons), the
// second is the host that paints behind the icons and may hold a program's
// child window. They span the virtual screen, paint the layer's desktop
// store (the background colour, then the wallpaper picture laid out on each
// monitor by "WallpaperStyle") and show the DirectDraw overlay where they
// paint its destination key. Under X they are desktop-type windows kept
// below all others, never focused and transparent to the mouse; the user's
// real desktop is never touched.
// One layer thread owns the windows and paints them; everything else talks
// to them by messages.
#include "crt.h"
#include "d3dx9/tex/image.h"
#include "ddraw/shown.h"
#include "platform_desktop.h"
#include "win32/user/user.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>

namespace w32u {
namespace {

constexpr UINT kSpawnWorkers = 0x52C;
// To "Progman": show or hide it as the overlay and the key now ask (a
// number in the system's range that the system does not use).
constexpr UINT kUpdateShown = 0x03FD;
// To "Progman": a desktop program may have come, gone or been replaced.
constexpr UINT kCheckProgram = 0x03FC;
// To "Progman": the desktop program drew anew or the root's background was
// named anew, perhaps a picture the user chose there; and the timer of the
// looks at the desktop's settings.
constexpr UINT kCheckChoice = 0x03FB;
constexpr UINT_PTR kChoiceTimer = 1;

struct Picture {
    std::string path;
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels;  // X8R8G8B8
};

struct DesktopState {
    std::mutex mutex;
    std::condition_variable ready;
    std::thread thread;
    DWORD threadId = 0;
    bool started = false;
    HWND progman = nullptr;
    HWND viewWorker = nullptr, view = nullptr, host = nullptr;
    bool showProgman = true, showView = true;
    // The store as last laid out (without the overlay), in window pixels.
    RECT area{};
    std::vector<uint32_t> base;
    bool baseValid = false;
    Picture picture;
    // What the windows last showed, for tests.
    std::vector<uint32_t> shown;
    // The program that draws the screen's desktop, when one does: "Progman"
    // then lies just above its window and shows its pixels, the overlay
    // where they are the key, and only while the key is applied.
    DesktopProgramInfo program;
    std::vector<uint32_t> programPixels;
    std::vector<SeeThroughPixel> programSeeThrough;
    uint32_t programBackground = 0;  // where its windows leave the screen uncovered
    // The overlay has shown since the desktop started: set under the lock,
    // read by the desktop thread without it.
    std::atomic<bool> overlaySeen{false};
    unsigned paints = 0;
    double paintMs = 0;
    // "Progman" for the event thread's news of desktop programs: read
    // without the lock, which a thread waiting on the event thread may hold.
    std::atomic<HWND> checked{nullptr};
    std::atomic<bool> checkPosted{false};
    std::atomic<bool> choicePosted{false};
    // The desktop thread's own: a look at the program's settings is due,
    // and a second one after it.
    bool choiceTimer = false, lateLook = false;
};

DesktopState& State()
{
    static DesktopState* s = new DesktopState;  // lives as long as the process
    return *s;
}

RECT VirtualScreen()
{
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = std::max(1, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    const int h = std::max(1, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    return RECT{x, y, x + w, y + h};
}

std::string DesktopValue(const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::string();
    char text[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH, type = 0;
    std::string r;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
        r.assign(text, strnlen(text, size));
    RegCloseKey(key);
    return r;
}

// The wallpaper file decoded; an empty picture when it cannot be read.
Picture LoadPicture(const std::string& path)
{
    Picture p;
    p.path = path;
    if (path.empty())
        return p;
    FILE* file = w32_fopen(path.c_str(), "rb");
    if (!file) {
        Log("desktop: cannot open the wallpaper \"%s\"", path.c_str());
        return p;
    }
    std::vector<uint8_t> bytes;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < (size_t(256) << 20))
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    d3dx9::Image image;
    if (FAILED(d3dx9::DecodeImage(bytes.data(), bytes.size(), &image)) || image.data.empty()) {
        Log("desktop: cannot read the wallpaper \"%s\"", path.c_str());
        return p;
    }
    const d3dx9::ImageLevel& level = image.Level(0, 0);
    p.width = level.width;
    p.height = level.height;
    p.pixels = d3dx9::LevelToArgb(level);
    for (uint32_t& px : p.pixels)
        px &= 0xFFFFFF;
    return p;
}

// Draws the picture scaled to dw x dh with its top-left at (dx, dy) of the
// buffer, clipped to the clip rectangle (buffer coordinates).
void DrawScaled(std::vector<uint32_t>& buffer, int bw, const RECT& clip, const Picture& p, int dx, int dy, int dw,
                int dh)
{
    if (dw <= 0 || dh <= 0 || p.pixels.empty())
        return;
    const int x0 = std::max<int>(clip.left, dx), x1 = std::min<int>(clip.right, dx + dw);
    const int y0 = std::max<int>(clip.top, dy), y1 = std::min<int>(clip.bottom, dy + dh);
    for (int y = y0; y < y1; ++y) {
        const size_t sy = size_t(int64_t(y - dy) * p.height / dh);
        for (int x = x0; x < x1; ++x) {
            const size_t sx = size_t(int64_t(x - dx) * p.width / dw);
            buffer[size_t(y) * bw + x] = p.pixels[sy * p.width + sx];
        }
    }
}

// Lays the picture out in one monitor's rectangle (buffer coordinates) by
// style: 0 centred (tiled with "TileWallpaper" "1"), 2 stretched, 6 fitted,
// 10 filled, 22 spanned over the whole area.
void LayOut(std::vector<uint32_t>& buffer, int bw, int bh, const RECT& m, const Picture& p, int style, bool tile)
{
    const int mw = m.right - m.left, mh = m.bottom - m.top;
    const int pw = int(p.width), ph = int(p.height);
    if (pw <= 0 || ph <= 0 || mw <= 0 || mh <= 0)
        return;
    switch (style) {
    case 2:
        DrawScaled(buffer, bw, m, p, m.left, m.top, mw, mh);
        break;
    case 6:
    case 10: {
        // Fit keeps all of the picture, fill covers the monitor; both keep its shape.
        const bool fit = style == 6;
        const bool widthLimits = (int64_t(mw) * ph <= int64_t(mh) * pw) == fit;
        const int dw = widthLimits ? mw : int(int64_t(pw) * mh / ph);
        const int dh = widthLimits ? int(int64_t(ph) * mw / pw) : mh;
        DrawScaled(buffer, bw, m, p, m.left + (mw - dw) / 2, m.top + (mh - dh) / 2, dw, dh);
        break;
    }
    case 22:
        DrawScaled(buffer, bw, RECT{0, 0, bw, bh}, p, 0, 0, bw, bh);
        break;
    default:
        if (tile) {
            for (int y = m.top; y < m.bottom; y += ph)
                for (int x = m.left; x < m.right; x += pw)
                    DrawScaled(buffer, bw, m, p, x, y, pw, ph);
        } else {
            DrawScaled(buffer, bw, m, p, m.left + (mw - pw) / 2, m.top + (mh - ph) / 2, pw, ph);
        }
        break;
    }
}

// What the store's layout reads from the screen and the stores. Read with
// no lock held: a thread stuck in a call to a lost display holds none.
struct BaseInputs {
    RECT area{};
    COLORREF colour = 0;
    std::string path, style;
    bool tile = false;
    std::vector<Monitor> monitors;
};

BaseInputs ReadBaseInputs()
{
    BaseInputs in;
    in.area = VirtualScreen();
    in.colour = GetSysColor(COLOR_BACKGROUND);
    in.path = DesktopValue("WallPaper");
    in.style = DesktopValue("WallpaperStyle");
    in.tile = DesktopValue("TileWallpaper") == "1";
    in.monitors = Monitors();
    return in;
}

// A colour as the windows' X8R8G8B8 pixels hold it.
uint32_t PixelOf(COLORREF c) { return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c); }

// The store laid out over the area: colour first, then the picture per monitor.
void BuildBase(DesktopState& s, const BaseInputs& in)
{
    const RECT area = in.area;
    const int w = area.right - area.left, h = area.bottom - area.top;
    const uint32_t colour = PixelOf(in.colour);
    std::vector<uint32_t> base(size_t(w) * h, colour);
    if (in.path != s.picture.path)
        s.picture = LoadPicture(in.path);
    const int style = in.style.empty() ? 0 : atoi(in.style.c_str());
    if (!s.picture.pixels.empty()) {
        if (in.monitors.empty())
            LayOut(base, w, h, RECT{0, 0, w, h}, s.picture, style, in.tile);
        for (const Monitor& m : in.monitors) {
            const RECT r{m.rect.left - area.left, m.rect.top - area.top, m.rect.right - area.left,
                         m.rect.bottom - area.top};
            LayOut(base, w, h, r, s.picture, style, in.tile);
        }
    }
    s.area = area;
    s.base = std::move(base);
    s.baseValid = true;
}

// A premultiplied ARGB pixel over an opaque one.
uint32_t Over(uint32_t pixel, uint32_t below)
{
    const uint32_t alpha = pixel >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = ((pixel >> shift) & 0xFF) + (((below >> shift) & 0xFF) * (255 - alpha) + 127) / 255;
        out |= std::min<uint32_t>(c, 0xFF) << shift;
    }
    return out;
}

void Paint(HWND hwnd)
{
    DesktopState& s = State();
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> pixels;
    RECT area;
    bool overProgram, rebuild;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        overProgram = !s.program.name.empty();
        rebuild = !s.baseValid && !overProgram;
    }
    const BaseInputs in = rebuild ? ReadBaseInputs() : BaseInputs();
    const RECT screen = overProgram ? VirtualScreen() : RECT{};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (rebuild)
            BuildBase(s, in);
        else if (overProgram)
            s.area = screen;
        pixels = s.base;
        area = s.area;
    }
    const int w = area.right - area.left, h = area.bottom - area.top;
    if (overProgram) {
        // A monitor the desktop program leaves uncovered (one it does not
        // know of) shows the root: desktop background in the colour set,
        // the key while the scene shows.
        COLORREF colour = 0;
        const uint32_t background = BackgroundColourSet(colour) ? PixelOf(colour) : 0;
        if (background != s.programBackground) {
            s.programBackground = background;
            s.programPixels.clear();  // read anew
            s.programSeeThrough.clear();
        }
        // Read again only when the desktop program drew since.
        XReadDesktopPixels(s.programPixels, s.programSeeThrough, area, background);
        if (s.programPixels.size() != size_t(w) * h)
            return;
        pixels = s.programPixels;
    }
    w32ddraw::ComposeShownOverlay(pixels, w, h, area.left, area.top);
    // Over what shows where they lie: the scene, or the background.
    if (overProgram)
        for (const SeeThroughPixel& p : s.programSeeThrough)
            pixels[p.at] = Over(p.argb, pixels[p.at]);
    if (auto win = Find(hwnd); win && win->xid)
        XPutPixels(win->xid, pixels.data(), w, h);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shown = std::move(pixels);
    ++s.paints;
    s.paintMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Whether "Progman" shows now. Over a desktop program: while the overlay
// shows and the background is its key. Alone: unless the overlay has shown
// and the background was set back to another colour (a stopped wallpaper).
bool ProgmanWanted(const DesktopState& s)
{
    uint32_t key = 0;
    const bool overlay = w32ddraw::ShownOverlayKey(key);
    COLORREF colour = 0;
    const bool set = BackgroundColourSet(colour);
    const uint32_t rgb = PixelOf(colour);
    if (!s.program.name.empty())
        return overlay && set && rgb == key;
    return !(s.overlaySeen && set && rgb != key);
}

HWND CreateDesktopWindow(const char* className, const char* title, HWND parent, bool pixels, bool overlay = false)
{
    const RECT r = VirtualScreen();
    const DWORD style = parent ? WS_CHILD : WS_POPUP;
    const int x = parent ? 0 : r.left, y = parent ? 0 : r.top;
    const int w = pixels ? r.right - r.left : 0, h = pixels ? r.bottom - r.top : 0;
    HWND hwnd = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, className, title, style, x, y, w, h, parent,
                                nullptr, nullptr, nullptr);
    if (!hwnd)
        return nullptr;
    if (auto win = Find(hwnd); win && win->xid && !parent) {
        if (overlay) {
            XMakeOverlayLevel(*win);
            return hwnd;  // shown once the key is applied
        }
        XMakeBottomLevel(*win);
    }
    if (pixels)
        ShowWindow(hwnd, SW_SHOWNA);
    return hwnd;
}

void SpawnWorkers(DesktopState& s)
{
    if (s.host)
        return;
    HWND viewWorker = CreateDesktopWindow("WorkerW", "", nullptr, false);
    HWND view = s.showView ? CreateDesktopWindow("SHELLDLL_DefView", "", viewWorker, false) : nullptr;
    HWND host = CreateDesktopWindow("WorkerW", "", nullptr, true);
    // The host lies just above "Progman", both below everything else.
    if (auto p = Find(s.progman); p && p->xid)
        XLower(*p);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.viewWorker = viewWorker;
    s.view = view;
    s.host = host;
}

// "Progman" as the desktop asks: over a desktop program an overlay-level
// window following the program's windows, else a desktop-level window.
HWND CreateProgman(const DesktopProgramInfo& program)
{
    HWND progman = CreateDesktopWindow("Progman", "Program Manager", nullptr, true, !program.name.empty());
    if (progman && !program.name.empty()) {
        Trace("desktop: %s draws the desktop; the overlay shows above its window", program.name.c_str());
        if (auto w = Find(progman))
            XFollowDesktop(w->xid, program.windows);
    }
    return progman;
}

// A desktop program came, went or was replaced since "Progman" was made:
// "Progman" is made again for the desktop there is now, and the store moves to it.
void FollowProgramChange(DesktopState& s)
{
    s.checkPosted = false;
    const DesktopProgramInfo now = XFindDesktopProgram();
    HWND old;
    DesktopProgramInfo before;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (now.name == s.program.name && now.windows == s.program.windows)
            return;
        old = s.progman;
        before = s.program;
    }
    // A desktop unmapped for a moment (the program redrawing it anew, a
    // window manager taking it over) is still the program's: it is given up
    // only once its windows are gone or the program ended.
    if (now.name.empty() && !before.name.empty() && XDesktopProgramAlive(before))
        return;
    Trace("desktop: the desktop is now drawn by %s", now.name.empty() ? "no program" : now.name.c_str());
    // News that comes while "Progman" is made anew (our own windows' among
    // it) is looked at once the new one is there.
    s.checked = nullptr;
    XUnfollowDesktop();
    if (old)
        DestroyWindow(old);
    s.choiceTimer = false;
    HWND progman = CreateProgman(now);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.program = now;
        s.progman = progman;
        s.programPixels.clear();
        s.programSeeThrough.clear();
        s.baseValid = false;
    }
    DesktopProgramChanged(before, now);
    s.checked = progman;
    if (progman) {
        PostMessageA(progman, kUpdateShown, 0, 0);
        s.checkPosted = true;
        PostMessageA(progman, kCheckProgram, 0, 0);
    }
}

LRESULT CALLBACK DesktopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DesktopState& s = State();
    switch (message) {
    case kCheckProgram:
        if (hwnd == s.progman)
            FollowProgramChange(s);
        return 0;
    case kCheckChoice:
        if (hwnd == s.progman) {
            s.choicePosted = false;
            // A program saves its settings as it draws them or just after:
            // a look soon, and one a while later, for each burst of drawing.
            if (!s.choiceTimer) {
                SetTimer(hwnd, kChoiceTimer, 300, nullptr);
                s.choiceTimer = s.lateLook = true;
            }
        }
        return 0;
    case WM_TIMER:
        if (hwnd == s.progman && wParam == kChoiceTimer) {
            KillTimer(hwnd, kChoiceTimer);
            s.choiceTimer = false;
            DesktopProgramInfo program;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                program = s.program;
            }
            DesktopChoiceMayHaveChanged(program);
            if (s.lateLook) {
                s.lateLook = false;
                s.choiceTimer = SetTimer(hwnd, kChoiceTimer, 2000, nullptr) != 0;
            }
        }
        return 0;
    case kUpdateShown:
        if (hwnd == s.progman) {
            const bool wanted = ProgmanWanted(s);
            if (wanted != bool(IsWindowVisible(hwnd))) {
                ShowWindow(hwnd, wanted ? SW_SHOWNA : SW_HIDE);
                if (wanted && !s.program.name.empty())
                    XKeepAboveDesktop();
            }
            if (wanted)
                InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case kSpawnWorkers:
        if (hwnd == s.progman) {
            SpawnWorkers(s);
            RepaintDesktop(true);
        }
        return 0;
    case WM_DISPLAYCHANGE:
        if (hwnd == s.progman || hwnd == s.host) {
            const RECT r = VirtualScreen();
            SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RepaintDesktop(true);
        return 0;
    case WM_SETTINGCHANGE:  // the wallpaper or the background colour
        RepaintDesktop(true);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        if (IsWindowVisible(hwnd))
            Paint(hwnd);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_CLOSE:
        return 0;  // the desktop stays
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void DesktopThread()
{
    DesktopState& s = State();
    for (const char* name : {"Progman", "WorkerW", "SHELLDLL_DefView"}) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DesktopProc;
        wc.lpszClassName = name;
        RegisterClassExA(&wc);
    }
    const DesktopProgramInfo program = XFindDesktopProgram();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.program = program;
    }
    HWND progman = s.showProgman ? CreateProgman(program) : nullptr;
    s.checked = progman;
    if (progman)
        XWatchDesktopPrograms(true);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.threadId = GetCurrentThreadId();
        s.progman = progman;
        s.started = true;
    }
    s.ready.notify_all();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    s.checked = nullptr;
    XWatchDesktopPrograms(false);
    if (!s.program.name.empty())
        XUnfollowDesktop();
    for (HWND* h : {&s.host, &s.view, &s.viewWorker, &s.progman})
        if (*h) {
            DestroyWindow(*h);
            *h = nullptr;
        }
}

void StopDesktop()
{
    // The windows were on the lost server and the process is ending: a thread
    // stuck in Xlib there may hold what the tidying would wait for.
    if (XDisplayLost())
        return;
    DesktopState& s = State();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.started)
            return;
        PostThreadMessageA(s.threadId, WM_QUIT, 0, 0);
        thread = std::move(s.thread);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.started = false;
    s.threadId = 0;
    s.baseValid = false;
    s.base.clear();
    s.shown.clear();
    s.picture = Picture();
    s.program = DesktopProgramInfo();
    s.programPixels.clear();
    s.programSeeThrough.clear();
    s.overlaySeen = false;
    s.checkPosted = false;
    s.choicePosted = false;
    s.choiceTimer = s.lateLook = false;
    DesktopStoreForgetUsers();
}

}  // namespace

void EnsureDesktopWindows()
{
    DesktopState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.started)
        return;
    // One desktop per display: another process's stays the desktop.
    lock.unlock();
    for (unsigned long xid : XForeignTopLevels())
        if (strcasecmp(XForeignClass(xid).c_str(), "Progman") == 0)
            return;
    lock.lock();
    if (s.started)
        return;
    if (!s.thread.joinable()) {
        s.thread = std::thread(DesktopThread);
        static std::once_flag registered;
        std::call_once(registered, [] { atexit(StopDesktop); });
    }
    s.ready.wait(lock, [&] { return s.started; });
}

std::string LayOutDesktopStore(std::vector<uint32_t>* pixels, RECT* area, const DesktopStoreValues* values)
{
    BaseInputs in = ReadBaseInputs();
    if (values) {
        in.colour = values->colour;
        in.path = values->path;
        in.style = values->style;
        in.tile = values->tile;
    }
    if (pixels && area) {
        DesktopState scratch;
        BuildBase(scratch, in);
        *pixels = std::move(scratch.base);
        *area = scratch.area;
    }
    // Without a picture its style shows nothing.
    const std::string style = in.path.empty() ? "-" : (in.style.empty() ? "0" : in.style) + (in.tile ? " 1" : " 0");
    return std::to_string(in.colour) + " " + style + " " + in.path;
}

void DesktopProgramsMayHaveChanged()
{
    DesktopState& s = State();
    HWND progman = s.checked;
    // One look for a burst of events.
    if (progman && !s.checkPosted.exchange(true))
        PostMessageA(progman, kCheckProgram, 0, 0);
}

void DesktopMayShowAChoice()
{
    DesktopState& s = State();
    HWND progman = s.checked;
    if (progman && !s.choicePosted.exchange(true))
        PostMessageA(progman, kCheckChoice, 0, 0);
}

void RepaintDesktop(bool storeChanged)
{
    DesktopState& s = State();
    HWND target;
    bool update = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.started)
            return;
        if (storeChanged)
            s.baseValid = false;
        uint32_t key;
        if (w32ddraw::ShownOverlayKey(key))
            s.overlaySeen = true;
        // The host covers "Progman" while it shows.
        target = s.host && IsWindowVisible(s.host) ? s.host : s.progman;
        update = target == s.progman && s.progman && ProgmanWanted(s) != bool(IsWindowVisible(s.progman));
    }
    if (update)
        PostMessageA(target, kUpdateShown, 0, 0);
    else if (target)
        InvalidateRect(target, nullptr, FALSE);
}

bool IsDesktopClass(const char* className)
{
    if (!className || IS_INTRESOURCE(className))
        return false;
    return strcasecmp(className, "Progman") == 0 || strcasecmp(className, "WorkerW") == 0 ||
           strcasecmp(className, "SHELLDLL_DefView") == 0;
}

}  // namespace w32u

namespace platform_desktop {

void SetDesktopParts(bool progman, bool view)
{
    w32u::StopDesktop();
    w32u::DesktopState& s = w32u::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.showProgman = progman;
    s.showView = view;
}

void ResetDesktopWindows()
{
    SetDesktopParts(true, true);
}

unsigned DesktopPaints(double& lastMilliseconds)
{
    w32u::DesktopState& s = w32u::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    lastMilliseconds = s.paintMs;
    return s.paints;
}

bool DesktopPicture(std::vector<uint32_t>& pixels, RECT& area)
{
    w32u::DesktopState& s = w32u::State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.shown.empty())
        return false;
    pixels = s.shown;
    area = s.area;
    return true;
}

}  // namespace platform_desktop
