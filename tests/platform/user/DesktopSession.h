// A user's desktop session on a test's own X server, for the tests that run
// the desktop programs users run (a window manager, a program drawing the
// desktop and its icons) beside the layer or the player.
#pragma once
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace usertest {

struct Image;

// Its own HOME and XDG folders with three files on the Desktop, set in this
// process's environment (so the layer and the programs started from here
// live in the session), and the programs started in it, each ended with its
// process group when the session ends, whatever the test's outcome. With
// `ownRegistry` the layer's registry moves into the session too.
class Session {
public:
    Session(const std::string& display, bool ownRegistry = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path Home() const { return m_root / "home"; }
    // Starts a program in a process group of its own; its stdout to `out`
    // and its process to `started` when given.
    bool Start(std::vector<std::string> argv, int* out = nullptr, pid_t* started = nullptr);
    // Ends a program started here (its process group), as a user's logout or kill would.
    void End(pid_t pid);
    // A session bus for the programs that want one (xfconf's daemon comes by
    // it, and dconf's, which keeps the gsettings keys in this HOME).
    bool StartBus();
    // The user's own picture in a desktop program's settings, as its
    // preferences set it before it starts: a square of four dark colours,
    // none of them the key (what the icons' soft edges cover differs little
    // from it), stretched over another colour; the picture's path, or empty
    // for a program this is not set up for (all but pcmanfm-qt).
    std::string SetUsersPicture(const std::string& program);
    // Starts a program that draws the desktop as a user's session starts it
    // (pcmanfm, pcmanfm-qt, xfdesktop, caja, nemo-desktop, plasmashell).
    bool StartDesktop(const std::string& program, pid_t* started = nullptr);

private:
    std::filesystem::path m_root;
    std::vector<pid_t> m_pids;
};

bool Installed(const std::string& program);
// A 24-bit bottom-up BMP of w x h pixels given as 0xRRGGBB rows from the top.
void WriteBmpFile(const std::string& path, int w, int h, const std::vector<uint32_t>& pixels);
std::string ReadBytes(const std::filesystem::path& path);
// The layer's desktop store in its registry: each value ("WallPaper",
// "WallpaperStyle", "TileWallpaper") as type and bytes, or "absent".
std::string DesktopHive();
// What a desktop program keeps of its desktop: its file, its xfconf channel
// as printed, or for the gsettings desktops the background keys as dconf
// dumps them (a key never set is not there).
std::string DesktopSettings(const std::string& program, const std::filesystem::path& home);
// Plasma's wallpaper settings of each desktop, as its shell's script reads
// them (the plugin, and each plugin's picture, fill mode and colour; a fill
// mode never set reads as Plasma's default, cropped).
std::string PlasmaWallpapers();
// Whether the desktop program keeps its settings in gsettings keys.
bool KeepsGsettings(const std::string& program);
// A mapped window of desktop type with a program's class, as its desktop shows.
unsigned long MapDesktopWindow(_XDisplay* dpy, const char* name, const char* className);
// Gives a window of the test's that class and the desktop type, and maps it.
void MapAsDesktop(_XDisplay* dpy, unsigned long window, const char* name, const char* className);
// The desktop program's mapped window of desktop type, 0 until it shows
// (caja's has the instance name "desktop_window" and its class).
unsigned long DesktopWindowOf(_XDisplay* dpy, const std::string& program);
// All of them (one per monitor it knows of), from the bottom up.
std::vector<unsigned long> DesktopWindowsOf(_XDisplay* dpy, const std::string& program);
// Visits the root's descendants from the bottom up, down to a client in a
// frame's wrapper (as KWin puts it).
void WalkWindows(_XDisplay* dpy, const std::function<void(unsigned long)>& visit);
// Whether a window's _NET_WM_WINDOW_TYPE holds `type` ("_NET_WM_WINDOW_TYPE_DOCK").
bool HasWindowType(_XDisplay* dpy, unsigned long window, const char* type);
// What of the screen shows windows, a pixel each, row by row: xfwm4's
// compositor draws only the monitors GTK 3 lists, which leaves out a RandR
// monitor without an output (the test server's second); the screen there
// keeps what was drawn there last (before the compositor started, or by a
// window over the whole screen, which it leaves uncomposited), whatever
// windows come and go.
std::vector<bool> DrawnArea(_XDisplay* dpy);
// The viewable children of the root.
std::vector<unsigned long> ViewableTopLevels(_XDisplay* dpy);
// Waits (up to `seconds`) until a compositing manager owns the screen's
// selection: a window manager started with its compositor takes a moment, and
// what is drawn before then reaches the screen uncomposited.
bool WaitForCompositingManager(_XDisplay* dpy, int seconds);

// The largest difference of the three colour channels of two RGB pixels.
int Distance(const uint8_t* a, const uint8_t* b);
// Where the panels lie: mapped windows of dock type, in their frames or not.
std::vector<RECT> PanelRects(_XDisplay* dpy);
// Whether a point lies within `margin` of one of the rectangles.
bool NearAny(const std::vector<RECT>& rects, int x, int y, int margin);
// Pixels of the panels that differ by more than `tolerance` between two
// shots, their right quarter left out (a clock there, and the tray); in
// `compared`, how many were compared.
size_t PanelPixelsDiffering(_XDisplay* dpy, const Image& a, const Image& b, int tolerance = 8,
                            size_t* compared = nullptr);
// Whether a shot shows icons where desktop programs put them (the top of
// its left quarter holds colours far apart), not a desktop still blank.
bool IconsShow(const Image& shot);

// A window of the user's, all white, away from the icons: the scene stays below it.
struct UsersWindow {
    _XDisplay* dpy;
    unsigned long window;
    UsersWindow(_XDisplay* d, int x, int y);
    ~UsersWindow();
    UsersWindow(const UsersWindow&) = delete;
    UsersWindow& operator=(const UsersWindow&) = delete;
    // Where its frame's outside lies on the screen; empty while it is not shown.
    RECT Outside() const;
    bool Near(int x, int y, int margin = 0) const;
    // Pixels of the window's inside that a shot shows otherwise than white.
    size_t Covered(const Image& shot) const;
};

}  // namespace usertest
