/*
 * Builds a throwaway desktop session for tests and measures what its programs put on the screen. A
 * Session points this process's environment at a temporary home; programs started afterwards
 * inherit it, so the bus has to be started before those that need it. The window functions share
 * one walk over the X window tree and pick out desktops and panels by window type and class. The
 * screenshot functions then compare pixels at the places those windows occupy. Destroying the
 * Session ends its programs and removes its folders.
 */
#include "DesktopSession.h"

#include "Support.h"

#include <windows.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace usertest {

namespace {

void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace

// The folder is named after the process id, so test processes running side by side keep apart.
// Within one process only one Session may live at a time, since a second would clear the first
// one's folder.
Session::Session(const std::string& display, bool ownRegistry)
{
    m_root = std::filesystem::temp_directory_path() / ("desktop-session-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left behind.
    std::filesystem::remove_all(m_root);
    for (const char* d : {"home/Desktop", "home/.config", "home/.cache", "home/.local/share", "run"})
        std::filesystem::create_directories(m_root / d);
    // The XDG rules want the runtime directory open to its owner alone, and programs may refuse it
    // otherwise.
    std::filesystem::permissions(m_root / "run", std::filesystem::perms::owner_all);
    for (const char* f : {"notes.txt", "plan.txt", "list.txt"})
        std::ofstream(m_root / "home/Desktop" / f) << f << "\n";
    Set("DISPLAY", display);
    Set("HOME", Home().string());
    Set("XDG_CONFIG_HOME", (Home() / ".config").string());
    Set("XDG_CACHE_HOME", (Home() / ".cache").string());
    Set("XDG_DATA_HOME", (Home() / ".local/share").string());
    Set("XDG_RUNTIME_DIR", (m_root / "run").string());
    // Keeps gsettings keys in dconf's database below this HOME, where DesktopSettings reads them
    // with `dconf dump`.
    Set("GSETTINGS_BACKEND", "dconf");
    // Without this the variable stays as inherited, and the layer goes on using whatever registry
    // it points to.
    if (ownRegistry)
        Set("W32_REGISTRY_DIR", (m_root / "registry").string());
    // No accessibility bus outlives the session.
    Set("NO_AT_BRIDGE", "1");
    Set("GTK_A11Y", "none");
    // Otherwise programs would try to register with the session manager of the desktop the test
    // was started from.
    unsetenv("SESSION_MANAGER");
}

// The programs end first, so that they do not write into the folders while these are removed. The
// error_code form keeps a failed removal from throwing out of the destructor. The environment is
// not put back and still names the removed folders.
Session::~Session()
{
    EndGroups(m_pids);
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

// The process is recorded before returning, so the destructor ends it even when the caller did not
// ask for its id. True means it was started, not that it is ready or still running.
bool Session::Start(std::vector<std::string> argv, int* out, pid_t* started)
{
    const pid_t pid = StartInGroup(std::move(argv), out);
    if (pid < 0)
        return false;
    m_pids.push_back(pid);
    if (started)
        *started = pid;
    return true;
}

// Only processes started here are ended; an unknown id is ignored. The id leaves the list first,
// so the destructor does not signal it again when the number may belong to another process.
void Session::End(pid_t pid)
{
    auto it = std::find(m_pids.begin(), m_pids.end(), pid);
    if (it == m_pids.end())
        return;
    m_pids.erase(it);
    EndGroups({pid});
}

bool Session::StartBus()
{
    int out = -1;
    // --nofork keeps the daemon in the process recorded here, so it can be ended with the session.
    // Its address goes to descriptor 1, which arrives through `out`.
    if (!Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out))
        return false;
    std::string address;
    char c;
    pollfd p{out, POLLIN, 0};
    // Reads byte by byte up to the newline, because the daemon keeps its output open and waiting
    // for the end would hang. Each byte may take five seconds; a timeout or closed pipe ends the
    // loop with what has come so far.
    while (poll(&p, 1, 5000) > 0 && read(out, &c, 1) == 1 && c != '\n')
        address += c;
    close(out);
    // Set in this process, so only programs started from now on inherit the address.
    Set("DBUS_SESSION_BUS_ADDRESS", address);
    return !address.empty();
}

bool Session::StartDesktop(const std::string& program, pid_t* started)
{
    if (program == "pcmanfm" || program == "pcmanfm-qt")
        return Start({program, "--desktop"}, nullptr, started);
    if (program == "caja")
        return Start({"caja", "--no-default-window", "--force-desktop"}, nullptr, started);
    // nemo-desktop refuses root unless the user's settings allow it (a test run as root).
    if (program == "nemo-desktop" && getuid() == 0 &&
        Run({"gsettings", "set", "org.nemo.preferences", "treat-root-as-normal", "true"}, false) != 0)
        return false;
    // Plasma's shell draws the desktop and its panel; the tray's icons of
    // the older protocol reach that panel through its proxy.
    if (program == "plasmashell")
        return Start({"plasmashell"}, nullptr, started) && (!Installed("xembedsniproxy") || Start({"xembedsniproxy"}));
    // The others, xfdesktop and nemo-desktop among them, draw the desktop when started without
    // arguments.
    return Start({program}, nullptr, started);
}

std::string Session::SetUsersPicture(const std::string& program)
{
    if (program != "pcmanfm-qt")
        return std::string();
    const std::string picture = (m_root / "users-picture.bmp").string();
    WriteBmpFile(picture, 2, 2, {0x301020, 0x102030, 0x182818, 0x282828});
    const std::filesystem::path folder = Home() / ".config/pcmanfm-qt/default";
    // The program has not run yet in this fresh home, so its profile folder has to be made before
    // the settings can be written.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.conf") << "[Desktop]\nBgColor=#305070\nWallpaper=" << picture
                                            << "\nWallpaperMode=stretch\n";
    return picture;
}

void WriteBmpFile(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels)
{
    // BMP rows are padded to a multiple of four bytes: for w = 2, six bytes become (6 + 3) & ~3 =
    // 8.
    const int row = (w * 3 + 3) & ~3;
    // Starting from zeros fills the row padding and the header fields not set below, among them
    // compression, where 0 means plain pixels. A 2 x 2 picture takes 54 + 16 = 70 bytes.
    std::vector<uint8_t> file(54 + size_t(row) * h, 0);
    // memcpy because offsets such as 2 and 10 are not aligned for a 32-bit write. The bytes go in
    // host order, so this relies on a little-endian machine, as BMP fields are little-endian.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    // Pixels start after the 14-byte file header and the 40-byte info header.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    // A positive height declares the rows bottom-up, which the row flip in the loop relies on.
    put32(22, uint32_t(h));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = pixels[size_t(y) * w + x];
            // Row 0 of the input goes last: in a 2 x 2 picture it starts at 54 + 1 * 8 = 62.
            // `pixels` must hold at least w * h values, as no size is checked.
            uint8_t* o = &file[54 + size_t(h - 1 - y) * row + size_t(x) * 3];
            // Stored blue, green, red: 0x301020 becomes the bytes 20 10 30.
            o[0] = uint8_t(p);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p >> 16);
        }
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

bool KeepsGsettings(const std::string& program) { return program == "caja" || program == "nemo-desktop"; }

bool Installed(const std::string& program)
{
    // `command` is built into the shell, so a shell has to run it; it exits with 0 when the name
    // is found.
    return Run({"sh", "-c", "command -v " + program}, false) == 0;
}

// A file that cannot be opened gives an empty string, so callers cannot tell it from an empty
// file.
std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string DesktopHive()
{
    std::string out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "no key";
    for (const char* name : {"WallPaper", "WallpaperStyle", "TileWallpaper"}) {
        DWORD type = 0, size = 0;
        out += std::string(name) + "=";
        // The first query passes no buffer and only learns type and size; the second, below,
        // fetches the data.
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            out += "absent;";
            continue;
        }
        std::string data(size, '\0');
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Cut to the size the second query reports. A terminating zero stored with the value stays
        // in the text, so two results differ even if only that byte does.
        out += std::to_string(type) + ":" + data.substr(0, size) + ";";
    }
    RegCloseKey(key);
    return out;
}

// A program not listed here gives an empty string. Exit codes of the query tools are not looked
// at, so a failed query returns only what was captured.
std::string DesktopSettings(const std::string& program, const std::filesystem::path& home)
{
    if (program == "pcmanfm")
        return ReadBytes(home / ".config/pcmanfm/default/desktop-items-0.conf");
    if (program == "pcmanfm-qt")
        return ReadBytes(home / ".config/pcmanfm-qt/default/settings.conf");
    if (program == "xfdesktop") {
        std::string out;
        Run({"xfconf-query", "-c", "xfce4-desktop", "-l", "-v"}, true, &out);
        return out;
    }
    if (program == "plasmashell")
        return PlasmaWallpapers();
    if (KeepsGsettings(program)) {
        std::string out;
        Run({"dconf", "dump", program == "caja" ? "/org/mate/desktop/background/" : "/org/cinnamon/desktop/background/"},
            false, &out);
        return out;
    }
    return std::string();
}

std::string PlasmaWallpapers()
{
    // The script goes to dbus-send as one argument, without a shell, so its single quotes need no
    // escaping. It prints one line per desktop, with both plugins' settings whether or not the
    // plugin is in use.
    const std::string script =
        "var out = ''; var all = desktops();"
        "for (var i = 0; i < all.length; ++i) { var d = all[i]; out += d.id + ' ' + d.wallpaperPlugin;"
        "  for (var p of ['org.kde.image', 'org.kde.color']) { d.currentConfigGroup = ['Wallpaper', p, 'General'];"
        "    for (var k of ['Image', 'FillMode', 'Color']) out += ' ' + p + '/' + k + '=' + d.readConfig(k, k == 'FillMode' ? 2 : ''); }"
        "  out += '\\n'; }"
        "print(out);";
    std::string out;
    if (Run({"dbus-send", "--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
             "org.kde.PlasmaShell.evaluateScript", "string:" + script},
            true, &out) != 0)
        return "no answer from plasmashell";
    // Drops the first line, dbus-send's reply header, whose serial numbers change between calls
    // and would make equal settings look different. Without a newline, npos + 1 wraps to 0 and the
    // whole text is kept.
    return out.substr(std::min(out.size(), out.find('\n') + 1));
}

unsigned long MapDesktopWindow(Display* dpy, const char* name, const char* className)
{
    const ::Window desktop = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
    MapAsDesktop(dpy, desktop, name, className);
    return desktop;
}

// Class and type are set before mapping, because a window manager reads them when the window asks
// to be shown.
void MapAsDesktop(Display* dpy, unsigned long desktop, const char* name, const char* className)
{
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(className)};
    XSetClassHint(dpy, desktop, &hint);
    const Atom desktopType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    // Xlib takes 32-bit property data as an array of longs, and an Atom is an unsigned long, so
    // its address can be passed as it is.
    XChangeProperty(dpy, desktop, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktopType), 1);
    XMapWindow(dpy, desktop);
    // Waits until the server has handled the requests. A window manager may still need time before
    // the window is viewable.
    XSync(dpy, False);
}

unsigned long DesktopWindowOf(Display* dpy, const std::string& program)
{
    // With several desktop windows the bottom one is taken, as the list runs from the bottom up.
    const std::vector<unsigned long> windows = DesktopWindowsOf(dpy, program);
    return windows.empty() ? 0 : windows.front();
}

std::vector<unsigned long> ViewableTopLevels(Display* dpy)
{
    std::vector<unsigned long> viewable;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        return viewable;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        // IsViewable asks for more than being mapped: all the window's ancestors must be mapped
        // too.
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable)
            viewable.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return viewable;
}

bool WaitForCompositingManager(Display* dpy, int seconds)
{
    // The selection's name ends in the screen number, so this looks at screen 0 only.
    const Atom manager = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    // Twenty polls of 50 ms make a second: 3 seconds are 60 polls. With 0 seconds the answer is
    // false without a look.
    for (int i = 0; i < seconds * 20; ++i) {
        if (XGetSelectionOwner(dpy, manager) != None)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<bool> DrawnArea(Display* dpy)
{
    // The probe leaves out the last row: a window over the whole screen is
    // shown by the server itself, uncomposited. That row counts as the one
    // above it.
    XSetWindowAttributes a{};
    // Keeps the window manager from framing, moving or resizing the probe, which has to cover the
    // screen from its corner.
    a.override_redirect = True;
    a.background_pixel = 0x20C040;
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    const ::Window probe = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(w), unsigned(h - 1), 0,
                                         CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, probe);
    XSync(dpy, False);
    auto isProbe = [](const uint8_t* p) { return p[0] == 0x20 && p[1] == 0xC0 && p[2] == 0x40; };
    Image shot;
    // Waits up to five seconds (100 x 50 ms) for the corner to show the probe. The pause after it
    // lets the rest of the screen follow, and the shot that counts is taken afresh.
    for (int i = 0; i < 100 && !(Screenshot(0, shot) && shot.width == w && isProbe(shot.At(0, 0))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Everything starts as not drawn and stays so if the final shot fails or has another size.
    std::vector<bool> drawn(size_t(w) * h, false);
    if (Screenshot(0, shot) && shot.width == w && shot.height == h)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                drawn[size_t(y) * w + x] = isProbe(shot.At(x, std::min(y, h - 2)));
    // The probe covered the whole scene, so windows below get time to be drawn again before the
    // caller takes shots of its own.
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return drawn;
}

void WalkWindows(Display* dpy, const std::function<void(unsigned long)>& visit)
{
    // KWin's frame holds a wrapper that holds the client.
    std::function<void(::Window, int)> walk = [&](::Window w, int depth) {
        // The root has depth 0 and is not visited. Parents come before their children.
        if (depth > 0)
            visit(w);
        ::Window r, p, *children = nullptr;
        unsigned n = 0;
        // Children are looked up down to depth 2, so windows at depths 1 to 3 are visited: frame,
        // wrapper, client.
        if (depth < 3 && XQueryTree(dpy, w, &r, &p, &children, &n)) {
            for (unsigned i = 0; i < n; ++i)
                walk(children[i], depth + 1);
            if (children)
                XFree(children);
        }
    };
    walk(DefaultRootWindow(dpy), 0);
}

bool HasWindowType(Display* dpy, unsigned long w, const char* type)
{
    const Atom wanted = XInternAtom(dpy, type, False);
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool is = false;
    // A window may list several types, so up to 32 atoms are read and searched. A window without
    // the property leaves `data` null and the answer false.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), 0, 32, False, XA_ATOM, &actual,
                           &format, &count, &after, &data) == Success &&
        data) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        is = std::find(atoms, atoms + count, wanted) != atoms + count;
        XFree(data);
    }
    return is;
}

std::vector<unsigned long> DesktopWindowsOf(Display* dpy, const std::string& program)
{
    std::vector<unsigned long> found;
    WalkWindows(dpy, [&](unsigned long w) {
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint))
            return;
        std::string name = hint.res_name ? hint.res_name : "";
        // That instance name does not tell programs apart, so the class decides, in lower case:
        // "Caja" matches "caja".
        if (name == "desktop_window" && hint.res_class) {
            name = hint.res_class;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a;
        // The name is compared first, which spares requests to the server for windows of other
        // programs.
        if (program == name && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable &&
            HasWindowType(dpy, w, "_NET_WM_WINDOW_TYPE_DESKTOP"))
            found.push_back(w);
    });
    return found;
}

int Distance(const uint8_t* a, const uint8_t* b)
{
    // The bytes widen to int before subtracting, so differences may be negative: (10, 20, 30) and
    // (12, 15, 30) give max(2, 5, 0) = 5.
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

std::vector<RECT> PanelRects(Display* dpy)
{
    std::vector<RECT> rects;
    // A window's own x and y are relative to its parent, perhaps a frame, so its corner is
    // translated to the root. Right and bottom lie one past the last pixel.
    WalkWindows(dpy, [&](unsigned long w) {
        XWindowAttributes at;
        int x = 0, y = 0;
        ::Window child;
        if (HasWindowType(dpy, w, "_NET_WM_WINDOW_TYPE_DOCK") && XGetWindowAttributes(dpy, w, &at) &&
            at.map_state == IsViewable && XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
            rects.push_back(RECT{x, y, x + at.width, y + at.height});
    });
    return rects;
}

// Right and bottom are exclusive: for a rectangle from 0 to 100 and a margin of 5, x may be -5 to
// 104. An empty list gives false.
bool NearAny(const std::vector<RECT>& rects, int x, int y, int margin)
{
    return std::any_of(rects.begin(), rects.end(), [&](const RECT& r) {
        return x >= r.left - margin && x < r.right + margin && y >= r.top - margin && y < r.bottom + margin;
    });
}

// Panels are located at the time of the call, so they must not have moved since the shots. Each is
// clipped to both images, and of a panel from 0 to 800 columns 0 to 599 count. A result of 0 also
// comes out when no panel was found, which `compared` reveals.
size_t PanelPixelsDiffering(Display* dpy, const Image& a, const Image& b, int tolerance, size_t* compared)
{
    size_t differ = 0, seen = 0;
    for (const RECT& r : PanelRects(dpy))
        for (int y = std::max(0, int(r.top)); y < std::min({a.height, b.height, int(r.bottom)}); ++y)
            for (int x = std::max(0, int(r.left)); x < std::min({a.width, b.width, int(r.left + (r.right - r.left) * 3 / 4)});
                 ++x) {
                ++seen;
                differ += Distance(a.At(x, y), b.At(x, y)) > tolerance;
            }
    if (compared)
        *compared = seen;
    return differ;
}

bool IconsShow(const Image& shot)
{
    // The top left pixel stands for the background. An empty shot leaves this null, so the loop
    // does not run and the answer is false.
    const uint8_t* first = shot.width > 0 && shot.height > 0 ? shot.At(0, 0) : nullptr;
    for (int y = 0; first && y < shot.height / 2; ++y)
        for (int x = 0; x < shot.width / 4; ++x)
            if (Distance(shot.At(x, y), first) > 100)
                return true;
    return false;
}

UsersWindow::UsersWindow(Display* d, int x, int y) : dpy(d)
{
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, 240, 160, 0, 0, 0xFFFFFF);
    // USPosition marks the place as chosen by the user, which window managers tend to respect
    // instead of placing the window themselves.
    XSizeHints where{};
    where.flags = USPosition;
    where.x = x;
    where.y = y;
    XSetWMNormalHints(dpy, window, &where);
    XStoreName(dpy, window, "the user's window");
    XMapWindow(dpy, window);
    XSync(dpy, False);
}

// The display is borrowed, not closed here, and must stay open longer than this object.
UsersWindow::~UsersWindow()
{
    XDestroyWindow(dpy, window);
    XSync(dpy, False);
}

// An inside at (300, 200) of 240 x 160 gives {260, 140, 580, 400}; the top gets 60 rather than 40
// for a title bar.
RECT UsersWindow::Outside() const
{
    XWindowAttributes a;
    int x = 0, y = 0;
    ::Window child;
    if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
        return RECT{};
    // Room for a window manager's frame around it.
    return RECT{x - 40, y - 60, x + a.width + 40, y + a.height + 40};
}

// While the window is not shown the rectangle is empty, so with a margin of 0 no point is near.
bool UsersWindow::Near(int x, int y, int margin) const
{
    const RECT r = Outside();
    return x >= r.left - margin && x < r.right + margin && y >= r.top - margin && y < r.bottom + margin;
}

// A window not shown counts as wholly covered: 38400, more than the sampling below can reach, so
// its absence cannot pass for an uncovered window.
size_t UsersWindow::Covered(const Image& shot) const
{
    XWindowAttributes a;
    int x = 0, y = 0;
    ::Window child;
    if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
        return size_t(240) * 160;
    size_t covered = 0;
    const uint8_t white[3] = {255, 255, 255};
    // Leaves out a 4-pixel edge and takes every second pixel both ways: 116 x 76 = 8816 samples
    // for the full window. The result counts samples, not all pixels, and those beyond the shot's
    // right or bottom count as covered.
    for (int wy = 4; wy < a.height - 4; wy += 2)
        for (int wx = 4; wx < a.width - 4; wx += 2)
            covered += x + wx >= shot.width || y + wy >= shot.height || Distance(shot.At(x + wx, y + wy), white) > 2;
    return covered;
}

}  // namespace usertest
