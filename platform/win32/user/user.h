// Internal state of the window layer: the window table, per-thread message
// queues and the X11 connection. Lock order: the table lock, then a queue's
// mutex; Xlib calls never call back into us, so they may be made under either.
#pragma once
#include "windows.h"
#include "w32_tray.h"
#include "w32_user.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace w32u {

using Clock = std::chrono::steady_clock;

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    ATOM atom = 0;
    std::vector<char> extra;
};

struct Queue;

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    std::string className;  // foreign windows: read from the X property
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // WS_CHILD only
    HWND owner = nullptr;
    std::vector<HWND> children;
    RECT rect{};  // relative to the parent's client area; screen for top-level
    std::string text;
    DWORD threadId = 0;
    std::shared_ptr<Queue> queue;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    std::vector<char> extra;
    bool enabled = true;
    std::atomic<bool> visible{false};
    std::atomic<bool> invalid{false};  // has an update region: WM_PAINT is due
    std::atomic<bool> erase{false};
    std::atomic<bool> destroying{false};
    bool foreign = false;
    bool messageOnly = false;    // parent HWND_MESSAGE: never has pixels
    bool layerOwn = false;       // made by the layer for itself (a tray icon's): never a program's main window
    bool hosted = false;         // a top-level window made inside the screen-saver daemon's window
    std::atomic<bool> activateOnMap{false};  // X: take the focus once the server has mapped it
    unsigned long xid = 0;
    BYTE alpha = 255;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
};

// Posted by the X thread to a window whose X window the server destroyed
// (its foreign parent went away): the owner thread destroys the window, as
// the system destroys the children of a destroyed window. A number in the
// system's range that the system does not use.
constexpr UINT kXWindowGoneMessage = 0x03FE;

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> replyTo;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
};

struct Queue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    DWORD lastMessageTime = 0;
    unsigned wakeups = 0;  // posts and WakeQueue calls: a sleeping GetMessageA looks again
    BYTE keys[256] = {};  // GetKeyState: as of the last message retrieved
};

// Window table.
std::recursive_mutex& TableLock();
std::shared_ptr<Window> Find(HWND hwnd);
std::vector<std::shared_ptr<Window>> AllWindows();
std::shared_ptr<Window> FindByXid(unsigned long xid);
// Screen position of a window's client origin.
POINT ClientOrigin(const Window& w);

// Activation as the X focus or SetForegroundWindow moves it: posts
// WM_ACTIVATEAPP to every top-level window when the process gains or loses
// the foreground, then WM_ACTIVATE and WM_SETFOCUS/WM_KILLFOCUS.
void SetActivation(HWND foreground);
std::vector<HWND> OwnTopLevels();
// The main window of a thread of this process: the first window it made
// that it still has and that is the program's own -- not the layer's (a
// tray icon's), not message-only, not a child of another of its windows;
// it may stand inside another thread's or process's window (the desktop's).
// NULL when there is none.
HWND MainWindowOfThread(DWORD threadId);
// The window a screen-saver daemon gave this process to draw into (its X
// id; 0: none, the default). While there is one, it is the process's
// screen: the monitor list is one monitor of its size at the origin (the one
// it lies on), and the process's top-level windows other than tray icons
// are made inside it, placed in its coordinates; they never take the focus
// or input, which stays the daemon's.
void SetScreensaverHost(unsigned long xid);
unsigned long ScreensaverHost();
// The colour an X window is cleared to for a class background brush; -1: none.
long BrushColour(HBRUSH brush);

// Queues.
std::shared_ptr<Queue> CurrentQueue();
std::shared_ptr<Queue> QueueOfThread(DWORD threadId);
// Appends a posted message and wakes the owner.
void Post(const std::shared_ptr<Queue>& queue, const MSG& msg);
void WakeQueue(const std::shared_ptr<Queue>& queue);
// Windows of a thread that ended without destroying them: removed without
// messages (there is no thread left to run their procedures).
void DropWindowsOf(const std::shared_ptr<Queue>& queue);
// Drops the timers and pending posts of a window being destroyed.
void ForgetWindow(HWND hwnd, const std::shared_ptr<Queue>& queue);
// Input bookkeeping shared with the X event thread.
void NoteInput();
DWORD LastInputTick();
void SetAsyncKey(int vk, bool down);
BYTE AsyncKey(int vk);

// X11 (no-ops when headless).
bool HaveDisplay();
// After the toolkit set Xlib's process-wide error handlers for its own
// connection (a Display*): the layer's handle every connection again and
// hand the toolkit's errors on that one to the toolkit's handlers.
void TakeBackXErrorHandlers(void* toolkitDisplay);
// The connection failed: no X call is made any more and the process ends.
bool XDisplayLost();
// GL drawing talks to the server past Xlib and may leave events in the
// connection's queue: the event thread looks at it again.
void XEventsMayBeQueued();
// A tray announced itself (its window): the icons docked so far into other
// trays are unknown to it. Returns the windows that own icons (tray.cpp).
std::vector<HWND> NewTrayCame(unsigned long manager);
// The windows that own icons in the notification area (tray.cpp).
std::vector<HWND> TrayIconOwners();
// A window of ours was reparented: an icon taken out of its tray (a tray
// that ended handed it back to the root) is docked nowhere (tray.cpp).
void TrayIconMoved(HWND window, unsigned long parent);
void XCreateWindowFor(Window& w);
void XDestroyWindowFor(unsigned long xid);
void XShowWindowFor(const Window& w, bool show, bool activate);
void XMoveResize(const Window& w);
void XSetTitle(const Window& w);
void XSetOpacity(const Window& w);
void XRaise(const Window& w, bool topmost);
void XLower(const Window& w);
void XExpose(unsigned long xid);
void XFocus(const Window& w);
bool XForeignGeometry(unsigned long xid, RECT& screen, RECT& client);
bool XForeignAlive(unsigned long xid);
std::string XForeignClass(unsigned long xid);
std::string XForeignTitle(unsigned long xid);
// _NET_WM_PID of a window; 0 when it does not say.
DWORD XForeignPid(unsigned long xid);
// Top-level X windows of other processes that carry our class property.
std::vector<unsigned long> XForeignTopLevels();
// Posts to a window of another process: over the owner's message channel
// when it has one of our user, else (system messages only) as an X client
// message. A registered message that cannot go over the channel fails with
// ERROR_ACCESS_DENIED: its receiver would not take it without a sender.
bool XPostToForeign(unsigned long xid, UINT message, WPARAM wParam, LPARAM lParam);
// The registered-message number of a name from the display's atoms; 0 when
// there is no display.
UINT XRegisteredMessage(const char* name);
// 1 while a client owns _NET_WM_CM_S<screen>, 0 when none does, -1 headless.
int XCompositingManagerPresent();
// Whether the composition answer follows the compositing manager now: not
// where a desktop program draws the desktop (it is off there) or where a
// test fixed it (desktop.cpp).
bool CompositionFollowsManager();
void XApplyCursor(HCURSOR cursor, bool visible);
bool XPointer(POINT& p, unsigned& mask);
void XWarp(int x, int y);
bool XIdleMilliseconds(unsigned long& idle);
bool XAsyncKeys(BYTE keys[256]);
unsigned long XRootWindow();
// The window manager's _NET_ACTIVE_WINDOW; 0 when there is none.
unsigned long XActiveWindow();
// A request about our window `xid` to the window manager (a client message
// to the root, as pagers send): `message` with its data.
void XAskWindowManager(unsigned long xid, const char* message, long l0, long l1 = 0, long l2 = 0);
// The running window manager's name (_NET_SUPPORTING_WM_CHECK's _NET_WM_NAME); empty when none says it.
std::string XWindowManagerName();
// Sum of wheel deltas seen on our windows (for DirectInput's z axis).
long WheelTotal();
// Sum of the pointer moves our own SetCursorPos made: motion no device made,
// which DirectInput leaves out of its relative axes.
POINT WarpTotal();

// The per-user message channel (channel.cpp), started with the X
// connection; ChannelPost is false when the process `pid` has no channel
// held by a process of this user.
void StartMessageChannel();
bool ChannelPost(DWORD pid, unsigned long xid, UINT message, WPARAM wParam, LPARAM lParam);
// Registered messages (RegisterWindowMessageA's range) start here.
constexpr UINT kFirstRegisteredMessage = 0xC000;

// Monitors.
struct DisplayMode {
    DWORD width;
    DWORD height;
    DWORD refresh;  // never 0
};
struct Monitor {
    RECT rect;
    RECT work;
    bool primary;
    DWORD refresh;
    DWORD bitsPerPixel;
    std::string name;  // the output or monitor name of the display
    // The modes its output offers (the current one included), in the
    // display's order.
    std::vector<DisplayMode> modes = {};
    // Outputs that show the same picture (clones): mirroring display devices.
    std::vector<std::string> clones = {};
    // From the output's EDID, when the display gives one: maker letters and
    // product code ("ABC1234"), and the codes of its monitor-name descriptor.
    std::string model = {};
    std::vector<UINT> nameCodes = {};
};
std::vector<Monitor> Monitors();
void InvalidateMonitors();

// Power (power.cpp): a broadcast WM_SYSCOMMAND SC_MONITORPOWER, and the
// last-input tick a test set (true when one is set).
void MonitorPowerBroadcast(LPARAM state);
bool LastInputOverride(DWORD& tick);

// Desktop (desktop.cpp): the wallpaper actions of SystemParametersInfoA;
// false for any other action.
bool DesktopParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni, BOOL& result);
// The composition switch of the built-in "dwmapi.dll" by ordinal.
FARPROC DwmOrdinal(WORD ordinal);

// The layer's desktop windows (desktopwindow.cpp): "Progman" made on first
// use, by a layer thread that owns and paints them.
void EnsureDesktopWindows();
// Paints the desktop again; storeChanged: the wallpaper, its style or the
// background colour may have changed (else only the overlay did).
void RepaintDesktop(bool storeChanged);
// A program that draws the screen's desktop: its windows of desktop type
// (not ours), its lower-case WM_CLASS name ("pcmanfm", "xfdesktop", ...) and
// process; an empty name: none (a bare window manager, or no X display).
struct DesktopProgramInfo {
    std::string name;
    DWORD pid = 0;
    std::vector<unsigned long> windows;
};
DesktopProgramInfo XFindDesktopProgram();
// Whether the program still has its desktop: one of its windows exists
// (mapped or not) and its process, when known, runs.
bool XDesktopProgramAlive(const DesktopProgramInfo& program);
// The desktop program's own settings (desktop/store.cpp; each program in a
// file of its own in desktop/): false when the program keeps none that the
// layer reaches. The first call of a process puts back what a run before
// left changed.
void DesktopStoreRecover(const DesktopProgramInfo& program);
bool DesktopStoreGetPicture(const DesktopProgramInfo& program, std::string& picture, int& style, bool& tile);
bool DesktopStoreSetPicture(const DesktopProgramInfo& program, const std::string& picture, int style, bool tile);
bool DesktopStoreGetColour(const DesktopProgramInfo& program, COLORREF& colour);
bool DesktopStoreSetColour(const DesktopProgramInfo& program, COLORREF colour);
// While this process's change of `program`'s desktop is open, a picture
// it shows that this process did not ask for (the user chose it in the
// program's own settings) becomes the user's own: true, with that picture.
bool DesktopStoreNoticeChoice(const DesktopProgramInfo& program, std::string& picture);
// The desktop program drew anew: a picture the user chose there goes into
// the hive and is announced as a change of the desktop picture.
void DesktopChoiceMayHaveChanged(const DesktopProgramInfo& program);
// The desktop program's window was drawn (its Damage) or the root's
// background named anew: a look at the desktop's settings follows, one for a
// burst of such news.
void DesktopMayShowAChoice();
// The display is gone and the desktop program with it: what the journal
// kept goes back into its settings (files byte for byte, xfconf, gsettings)
// for its next start, without the running instance.
void DesktopStoreRecoverWithoutDisplay();
// Opens the connection that the root's background below is read and changed
// on; the layer calls it as it opens its own, before any other thread can use
// Xlib. Nothing below answers before it.
void OpenRootConnection();
// X, where no program draws the desktop: the root window's background
// pixmaps as named by _XROOTPMAP_ID and ESETROOT_PMAP_ID (0: none).
bool XReadRootBackground(unsigned long& xroot, unsigned long& esetroot);
// Shows `pixels` (the virtual screen's area) as the root's background in a
// pixmap the server keeps after us, named by both properties; `previous`, the
// mark of a pixmap of ours still named, is freed. `mark`: the new pixmap's,
// which tells ours from another's given the same identifier.
bool XShowRootBackground(const std::vector<uint32_t>& pixels, const RECT& area, unsigned long previous,
                         unsigned long& mark);
// Puts the user's pixmaps back as the root's background and in the
// properties (none: the server's own background) while the root still
// shows ours (by its `mark`), which is freed; false without a display.
bool XRestoreRootBackground(unsigned long xroot, unsigned long esetroot, unsigned long mark);
// Whether the root still shows our pixmap of `mark`, and the pixmaps it
// names now; false without a display.
bool XRootShowsOurs(unsigned long mark, unsigned long& xroot, unsigned long& esetroot, bool& ours);
// The desktop store's values: the background colour and the hive's picture,
// style and tiling as the desktop reads them.
struct DesktopStoreValues {
    COLORREF colour = 0;
    std::string path, style;
    bool tile = false;
};
// The desktop store's values (picture, style, colour) in a line of text, and,
// given somewhere to put them, laid out as the layer's desktop window shows
// them; `values` in place of the store's own when given.
std::string LayOutDesktopStore(std::vector<uint32_t>* pixels = nullptr, RECT* area = nullptr,
                               const DesktopStoreValues* values = nullptr);
// Where no program draws the desktop, before the store changes: the user's
// background and store are kept (when nothing of them is kept yet), so that
// a run that ends between the two leaves them known to the next start;
// `before`: the store's values (LayOutDesktopStore) before this change.
bool DesktopStoreKeepRoot(const std::string& before);
// Where no program draws the desktop: the root window shows the store
// (desktop/root.cpp), or the user's own background again once the store
// holds what it held before the first change; `before`: the store's values
// (LayOutDesktopStore) before this change. `pictureSet`: the change set the
// desktop picture (a program that is not the run that changed the desktop
// first makes its choice the user's).
bool DesktopStoreShowOnRoot(const std::string& before, bool pictureSet = false);
// The store as the user had it, when read before a change (the program
// saves it first and writes the style's registry value on its own).
void DesktopStoreNoteUsers();
// The background colour this process set (SetSysColors); false when it set none.
bool BackgroundColourSet(COLORREF& colour);
// X: a window kept just above the desktop program's, never taking input:
// placed by us, or where the window manager draws windows placed by their
// programs over its own panels, a desktop-type window it manages.
void XMakeOverlayLevel(const Window& w);
// X: a desktop-level window (XMakeDesktopLevel) that, where the window
// manager keeps windows placed by their programs in their X stacking, we
// place ourselves and keep at the bottom: clicks through it reach the root.
void XMakeBottomLevel(const Window& w);
// X: keeps the desktop program's windows readable while `ours` covers them
// and `ours` stacked directly above them, until XUnfollowDesktop.
bool XFollowDesktop(unsigned long ours, const std::vector<unsigned long>& windows);
void XUnfollowDesktop();
bool XFollowingDesktop();
// X: while on, a desktop program's window coming or going (a top level
// mapped, unmapped or destroyed) calls DesktopProgramsMayHaveChanged on the
// event thread.
void XWatchDesktopPrograms(bool on);
// The layer's desktop looks for the desktop program again (desktopwindow.cpp).
void DesktopProgramsMayHaveChanged();
// The desktop program changed from `before` to `now` while the layer's
// desktop runs: the previous desktop gets the user's own settings back, the
// new one shows the store as this process set it, and the top-level windows
// hear of composition when its answer changed with it (desktop.cpp).
void DesktopProgramChanged(const DesktopProgramInfo& before, const DesktopProgramInfo& now);
// The store's side of that: false when this process changed no desktop's
// settings (nothing to carry over); else the previous desktop's are put back.
bool DesktopStoreHandOver(const DesktopProgramInfo& program);
// The layer's desktop ended: the user's values learnt at a hand-over are
// no longer this run's.
void DesktopStoreForgetUsers();
// Restacks our window directly above the desktop program's when it is not.
void XKeepAboveDesktop();
// A pixel of a desktop window with alpha through which part of what lies
// below shows: its index in the area's pixels and its premultiplied ARGB.
struct SeeThroughPixel {
    uint32_t at;
    uint32_t argb;
};
// The followed windows' pixels (X8R8G8B8) over the area, when they changed
// since the last read; false when unchanged. Where none of them lies the
// root shows through, desktop background too: `background` there. Pixels of
// a window with alpha that are not opaque read as `background` too; those
// partly covered are listed in `seeThrough`, to be drawn over what shows there.
bool XReadDesktopPixels(std::vector<uint32_t>& pixels, std::vector<SeeThroughPixel>& seeThrough, const RECT& area,
                        uint32_t background);
// The event thread's hook: true when the event was the follower's alone.
bool XDesktopEvent(void* event);
// Runs Xlib calls and tells whether the server refused one; false headless.
bool XTrapped(const std::function<void()>& call);
// "Progman", "WorkerW" or "SHELLDLL_DefView".
bool IsDesktopClass(const char* className);
// X: makes a top-level window a desktop-level one (desktop type, below all
// others, never focused, an empty input shape) and lowers it.
void XMakeDesktopLevel(const Window& w);
// X: draws width x height X8R8G8B8 pixels at (x, y) of the window.
void XPutPixels(unsigned long xid, const uint32_t* pixels, int width, int height, int x = 0, int y = 0);
// The window a device context from GetDC / BeginPaint draws into (NULL for
// the screen's or a released one).
HWND WindowOfDc(HDC dc);

// The system tray (tray.cpp): the owner of _NET_SYSTEM_TRAY_S<screen>, 0
// when there is none; docking an icon window by XEmbed; a balloon message.
unsigned long XTrayManager();
// The window still exists on the server.
bool XWindowAlive(unsigned long xid);
bool XDockIcon(unsigned long icon, unsigned long manager);
// The visual the tray asks icon windows to use (_NET_SYSTEM_TRAY_VISUAL); 0: none.
unsigned long XTrayVisual(unsigned long manager);
// Draws side x side ARGB pixels (straight alpha) centred in an icon window,
// over transparency with an alpha visual, else over the tray's background.
void XPutIconPixels(unsigned long xid, const uint32_t* argb, int side);
// Windows created on this thread while a scope is alive are tray icon
// windows: made with the given visual when it has alpha, else with their
// parent's background.
class TrayIconWindowScope {
public:
    explicit TrayIconWindowScope(unsigned long visual);
    ~TrayIconWindowScope();
    TrayIconWindowScope(const TrayIconWindowScope&) = delete;
    TrayIconWindowScope& operator=(const TrayIconWindowScope&) = delete;
    static bool Active();
    static unsigned long Visual();
};
void XTrayBalloon(unsigned long icon, unsigned timeoutMs, uint32_t id, const std::string& text);

// A balloon for the desktop's notification service (notifications.cpp):
// texts in the windows' code page, the program's icon as side x side ARGB
// pixels (none when empty), the id of an earlier notice that it replaces (0:
// none).
struct DesktopNotice {
    std::string application;
    std::string title;
    std::string text;
    unsigned timeoutMs = 0;
    std::vector<uint32_t> icon;
    int iconSide = 0;
    uint32_t replaces = 0;
};
// Shows it when a notification service runs on the session bus: its id
// there; 0 when there is no bus, no service, or the service refused it.
uint32_t NotifyDesktop(const DesktopNotice& notice);

// Messages sent to a window: runs its procedure on this thread when it owns
// the window, else hands it to the owner and waits.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool* ok);

// Windows whose pixels a toolkit draws (the GTK dialogs and their
// controls): CreateWindowExA makes no X window for windows created on this
// thread while a scope is alive.
class ToolkitWindowScope {
public:
    ToolkitWindowScope();
    ~ToolkitWindowScope();
    ToolkitWindowScope(const ToolkitWindowScope&) = delete;
    ToolkitWindowScope& operator=(const ToolkitWindowScope&) = delete;
    static bool Active();
};
// The window procedure the dialog layer gives a system control class
// ("Button", "ComboBox", ...); nullptr for a class it does not draw.
WNDPROC ControlClassProc(const char* className);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What the layer did, not a fault: debugger output (shown on stderr only
// where W32_DEBUG_OUTPUT asks for it).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace w32u
