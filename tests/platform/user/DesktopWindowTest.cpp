// The layer's desktop windows: what the host search of a wallpaper program
// finds ("Progman", then after message 0x52C a "WorkerW" holding the icon
// view and the "WorkerW" host after it), what they paint (the background
// colour, the wallpaper by style on each monitor, the overlay where the key
// shows), and under Xvfb how they sit on the screen: desktop type, below a
// normal window, never taking the mouse.
#include "DesktopSession.h"
#include "Support.h"

#include <ddraw.h>
#include <dwmapi.h>
#include <ddraw_test.h>
#include <platform_desktop.h>
#include <platform_test.h>
#include <w32_tray.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <array>
#include <functional>
#include <poll.h>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace usertest;

namespace {

const UINT kSpawnWorkers = 0x52C;

void SetMonitorLayout(const char* layout)
{
    setenv("W32_FAKE_MONITORS", layout, 1);
    platform_test::ReloadMonitors();
}

void SpawnWorkers(HWND progman)
{
    DWORD_PTR result = 1;
    ASSERT_NE(SendMessageTimeoutA(progman, kSpawnWorkers, 13, 0, SMTO_NORMAL, 1000, &result), 0);
}

// A picture of w x h pixels (0xRRGGBB rows from the top) in the temporary folder.
std::string WriteBmp(const std::string& name, int w, int h, const std::vector<uint32_t>& pixels)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    WriteBmpFile(path, w, h, pixels);
    return path;
}

void SetDesktopValue(const char* name, const char* value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    if (value)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(strlen(value)));
    else
        RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// Waits for the desktop's next paint after the windows were made anew.
bool FreshPicture(std::vector<uint32_t>& pixels, RECT& area)
{
    platform_desktop::ResetDesktopWindows();
    if (!FindWindowA("Progman", "Program Manager"))
        return false;
    return PumpUntil([&] { return platform_desktop::DesktopPicture(pixels, area); }, HangGuardMs());
}

TEST(DesktopWindows, TheHostSearchFindsTheViewPairAfterTheSpawnMessage)
{
    struct Case {
        bool progman, view;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        platform_desktop::SetDesktopParts(c.progman, c.view);
        HWND progman = FindWindowA("Progman", "Program Manager");
        if (!c.progman) {
            EXPECT_EQ(progman, nullptr);
            continue;
        }
        ASSERT_NE(progman, nullptr);
        EXPECT_EQ(FindWindowA("Progman", "Another title"), nullptr);
        EXPECT_EQ(FindWindowExA(nullptr, nullptr, "WorkerW", nullptr), nullptr) << "no workers before the message";
        SpawnWorkers(progman);
        SpawnWorkers(progman);  // a second message makes nothing new
        HWND first = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
        ASSERT_NE(first, nullptr);
        HWND host = FindWindowExA(nullptr, first, "WorkerW", nullptr);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(FindWindowExA(nullptr, host, "WorkerW", nullptr), nullptr);
        HWND view = FindWindowExA(first, nullptr, "SHELLDLL_DefView", nullptr);
        EXPECT_EQ(view != nullptr, c.view);
        EXPECT_EQ(FindWindowExA(host, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
        if (view) {
            EXPECT_EQ(GetParent(view), first);
        }
        EXPECT_TRUE(IsWindowVisible(host));
        // The host spans the screen and takes a program's window as its child.
        RECT r;
        ASSERT_TRUE(GetClientRect(host, &r));
        EXPECT_EQ(r.right, GetSystemMetrics(SM_CXVIRTUALSCREEN));
        EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYVIRTUALSCREEN));
        Recorder::Register();
        HWND child = CreateWindowExA(0, "Recorder", "", WS_CHILD | WS_VISIBLE, 0, 0, 8, 8, host, nullptr, nullptr,
                                     nullptr);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetParent(child), host);
        DestroyWindow(child);
        EXPECT_EQ(SendMessageA(host, WM_CLOSE, 0, 0), 0);
        EXPECT_TRUE(IsWindow(host)) << "the desktop is not closed";
    }
    platform_desktop::ResetDesktopWindows();
}

TEST(DesktopWindows, PaintTheColourThenThePictureByStyleOnEachMonitor)
{
    // Two monitors of 8x4 side by side; a 2x2 picture of four colours.
    SetMonitorLayout("8x4+0+0@60,8x4+8+0@60");
    const uint32_t a = 0xFF0000, b = 0x00FF00, c = 0x0000FF, d = 0xFFFFFF, bg = 0x203040;
    const std::string picture = WriteBmp("desktop-2x2.bmp", 2, 2, {a, b, c, d});
    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = RGB(0x20, 0x30, 0x40);
    ASSERT_TRUE(SetSysColors(1, &element, &colour));

    struct Probe {
        int x, y;
        uint32_t expected;
    };
    struct Case {
        const char* style;
        const char* tile;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // Centred: the picture at (3,1)-(5,3) of each monitor, colour around it.
        {nullptr, nullptr, {{0, 0, bg}, {3, 1, a}, {4, 1, b}, {3, 2, c}, {4, 2, d}, {5, 1, bg}, {11, 1, a}, {12, 2, d}}},
        {"0", nullptr, {{2, 1, bg}, {3, 1, a}, {15, 3, bg}}},
        // Tiled from each monitor's corner.
        {"0", "1", {{0, 0, a}, {1, 1, d}, {2, 0, a}, {7, 3, d}, {8, 0, a}, {9, 0, b}}},
        // Stretched: each monitor shows the picture at 4x2 per pixel.
        {"2", nullptr, {{0, 0, a}, {3, 1, a}, {4, 0, b}, {0, 2, c}, {7, 3, d}, {8, 0, a}, {15, 3, d}}},
        // Fitted (as tall as the monitor, 4x4 in the middle) and filled (as wide, rows cut).
        {"6", nullptr, {{1, 0, bg}, {2, 0, a}, {5, 3, d}, {6, 0, bg}}},
        {"10", nullptr, {{0, 0, a}, {7, 0, b}, {0, 3, c}, {7, 3, d}}},
        // Spanned: one picture over both monitors.
        {"22", nullptr, {{0, 0, a}, {7, 1, a}, {8, 0, b}, {15, 3, d}}},
    };
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s", picture.c_str());
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, 0));
    for (const Case& k : cases) {
        SetDesktopValue("WallpaperStyle", k.style);
        SetDesktopValue("TileWallpaper", k.tile);
        std::vector<uint32_t> pixels;
        RECT area{};
        ASSERT_TRUE(FreshPicture(pixels, area)) << "style " << (k.style ? k.style : "absent");
        ASSERT_EQ(area.right - area.left, 16);
        ASSERT_EQ(area.bottom - area.top, 4);
        for (const Probe& p : k.probes)
            EXPECT_EQ(pixels[size_t(p.y) * 16 + p.x], p.expected)
                << "style " << (k.style ? k.style : "absent") << " tile " << (k.tile ? k.tile : "-") << " at " << p.x
                << "," << p.y;
    }

    // A wallpaper that cannot be read leaves the colour alone.
    char missing[] = "/no/such/picture.bmp";
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, missing, 0));
    std::vector<uint32_t> pixels;
    RECT area{};
    ASSERT_TRUE(FreshPicture(pixels, area));
    EXPECT_EQ(pixels, std::vector<uint32_t>(16 * 4, bg));
    platform_desktop::ResetDesktopWindows();
}

TEST(DesktopWindows, ShowTheOverlayWhereTheyPaintItsKeyAndRepaintOnChanges)
{
    SetMonitorLayout("8x2+0+0@60");
    // The key colour on the left half, a picture pixel of another colour on the right.
    const std::string picture = WriteBmp("desktop-key.bmp", 8, 2,
                                         {0x100010, 0x100010, 0x100010, 0x100010, 1, 1, 1, 1,
                                          0x100010, 0x100010, 0x100010, 0x100010, 1, 1, 1, 1});
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s", picture.c_str());
    SetDesktopValue("WallpaperStyle", "2");
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, 0));
    std::vector<uint32_t> pixels;
    RECT area{};
    ASSERT_TRUE(FreshPicture(pixels, area));
    ASSERT_EQ(pixels[0], 0x100010u);

    // A white 2x1 overlay stretched over the whole screen.
    ddraw_test::Reset();
    HMODULE module = LoadLibraryA("DDRAW.DLL");
    auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
        reinterpret_cast<void*>(GetProcAddress(module, "DirectDrawCreateEx")));
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(create(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(dd->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7 *primary = nullptr, *overlay = nullptr, *back = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
    d = DDSURFACEDESC2{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    d.dwBackBufferCount = 1;
    d.dwWidth = 2;
    d.dwHeight = 1;
    d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
    d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    ASSERT_EQ(dd->CreateSurface(&d, &overlay, nullptr), DD_OK);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    ASSERT_EQ(overlay->GetAttachedSurface(&caps, &back), DD_OK);
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(back->Lock(nullptr, &locked, DDLOCK_WRITEONLY | DDLOCK_DONOTWAIT, nullptr), DD_OK);
    const uint8_t white[4] = {235, 128, 235, 128};
    std::memcpy(locked.lpSurface, white, 4);
    ASSERT_EQ(back->Unlock(nullptr), DD_OK);
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    fx.dckDestColorkey = {0x100010, 0x100010};
    ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx), DD_OK);
    ASSERT_EQ(overlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);

    // The flip repaints the desktop by itself.
    const std::vector<uint32_t> expected = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1, 1, 1, 1,
                                            0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1, 1, 1, 1};
    EXPECT_TRUE(PumpUntil(
        [&] {
            return platform_desktop::DesktopPicture(pixels, area) && (pixels[0] & 0xFFFFFF) == 0xFFFFFF;
        },
        HangGuardMs()));
    for (uint32_t& p : pixels)
        p &= 0xFFFFFF;
    EXPECT_EQ(pixels, expected);

    // Hiding the overlay shows the key again; a new wallpaper is painted at once.
    ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_HIDE, nullptr), DD_OK);
    EXPECT_TRUE(PumpUntil(
        [&] { return platform_desktop::DesktopPicture(pixels, area) && pixels[0] == 0x100010u; }, HangGuardMs()));
    char none[] = "";
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, none, SPIF_SENDCHANGE));
    EXPECT_TRUE(PumpUntil([&] { return platform_desktop::DesktopPicture(pixels, area) && pixels[7] != 1u; }, HangGuardMs()))
        << "the announcement repaints the desktop";

    back->Release();
    overlay->Release();
    primary->Release();
    dd->Release();
    ddraw_test::Reset();
    platform_desktop::ResetDesktopWindows();
}

// --- on an X server --------------------------------------------------------------

std::vector<Atom> AtomsOf(Display* dpy, ::Window w, const char* property)
{
    std::vector<Atom> r;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 32, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        r.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
        XFree(data);
    }
    return r;
}

TEST(DesktopWindows, SitBelowANormalWindowAsDesktopAndLetTheMouseThrough)
{
    if (!XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    static std::unique_ptr<Xvfb> server = std::make_unique<Xvfb>();
    ASSERT_TRUE(server->Running()) << server->Failure();
    if (!W32HasDisplay())
        GTEST_SKIP() << "this process already runs headless";
    Display* dpy = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(dpy, nullptr);

    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = RGB(200, 40, 10);
    ASSERT_TRUE(SetSysColors(1, &element, &colour));
    HWND progman = FindWindowA("Progman", "Program Manager");
    ASSERT_NE(progman, nullptr);
    SpawnWorkers(progman);
    HWND host = FindWindowExA(nullptr, FindWindowExA(nullptr, nullptr, "WorkerW", nullptr), "WorkerW", nullptr);
    ASSERT_NE(host, nullptr);
    const ::Window hostXid = W32XidFromWindow(host);
    ASSERT_NE(hostXid, 0u);

    const std::vector<Atom> type = AtomsOf(dpy, hostXid, "_NET_WM_WINDOW_TYPE");
    EXPECT_EQ(type, std::vector<Atom>{XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False)});
    const std::vector<Atom> state = AtomsOf(dpy, hostXid, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(dpy, "_NET_WM_STATE_BELOW", False)), state.end());
    XWMHints* hints = XGetWMHints(dpy, hostXid);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input) << "never focused";
    XFree(hints);

    // A normal window over the left half, made after the desktop and lowered
    // below nothing: the desktop stays under it.
    auto registerClass = [](const char* name, int brush) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = name;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(brush));
        RegisterClassExA(&wc);
    };
    registerClass("GrayNormal", GRAY_BRUSH);
    registerClass("WhiteChild", WHITE_BRUSH);
    HWND normal =
        CreateWindowExA(0, "GrayNormal", "normal", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(normal, nullptr);
    ShowWindow(normal, SW_SHOWNA);
    // A child of the host covers part of the right half.
    HWND child = CreateWindowExA(0, "WhiteChild", "", WS_CHILD | WS_VISIBLE, 1000, 100, 200, 200, host, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    XSync(dpy, False);

    // The root: normal window on the left, the desktop colour and the host's child on the right.
    Image shot;
    auto desktopShows = [&] {
        return Screenshot(0, shot) && shot.width == 1600 && shot.At(1500, 500)[0] == 200 &&
               shot.At(1500, 500)[1] == 40 && shot.At(1100, 200)[0] == 255 && shot.At(400, 300)[0] == 128;
    };
    EXPECT_TRUE(PumpUntil(desktopShows, HangGuardMs()));
    if (const char* keep = getenv("TARN_KEEP_SHOTS"))
        Screenshot(0, shot, std::string(keep) + "/desktop_windows.xwd");

    // The pointer over the desktop is over the root, not the desktop window.
    ::Window rootReturn, childReturn;
    int rx, ry, wx, wy;
    unsigned mask;
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1500, 500);
    XSync(dpy, False);
    XQueryPointer(dpy, DefaultRootWindow(dpy), &rootReturn, &childReturn, &rx, &ry, &wx, &wy, &mask);
    EXPECT_NE(childReturn, hostXid) << "an empty input shape";
    EXPECT_NE(childReturn, ::Window(W32XidFromWindow(progman)));

    DestroyWindow(child);
    DestroyWindow(normal);
    platform_desktop::ResetDesktopWindows();
    XCloseDisplay(dpy);
}

// --- a real desktop program's desktop ---------------------------------------------

// The scene as the overlay shows it: a 64 x 48 grey ramp that moves with each frame.
class SceneOverlay {
public:
    SceneOverlay()
    {
        HMODULE module = LoadLibraryA("DDRAW.DLL");
        auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
            reinterpret_cast<void*>(GetProcAddress(module, "DirectDrawCreateEx")));
        if (create(nullptr, reinterpret_cast<void**>(&m_dd), IID_IDirectDraw7, nullptr) != DD_OK)
            return;
        m_dd->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        m_dd->CreateSurface(&d, &m_primary, nullptr);
        d = DDSURFACEDESC2{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
        d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        d.dwBackBufferCount = 1;
        d.dwWidth = kWidth;
        d.dwHeight = kHeight;
        d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
        d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
        if (m_dd->CreateSurface(&d, &m_overlay, nullptr) != DD_OK)
            return;
        DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
        m_overlay->GetAttachedSurface(&caps, &m_back);
    }
    ~SceneOverlay()
    {
        for (IUnknown* u : {static_cast<IUnknown*>(m_back), static_cast<IUnknown*>(m_overlay),
                            static_cast<IUnknown*>(m_primary), static_cast<IUnknown*>(m_dd)})
            if (u)
                u->Release();
    }
    bool Ok() const { return m_back != nullptr; }
    static int Luma(int x, int frame) { return 60 + (x * 3 + frame * 37) % 160; }
    // The grey the screen shows at screen column x of a `screenWidth` wide screen.
    static int Grey(int x, int screenWidth, int frame)
    {
        const int c = int(1.164 * (Luma(x * kWidth / screenWidth, frame) - 16) + 0.5);
        return std::min(255, c);
    }
    void Show(int frame)
    {
        DDSURFACEDESC2 locked{};
        locked.dwSize = sizeof locked;
        if (m_back->Lock(nullptr, &locked, DDLOCK_WRITEONLY | DDLOCK_DONOTWAIT, nullptr) != DD_OK)
            return;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; x += 2) {
                uint8_t* g = static_cast<uint8_t*>(locked.lpSurface) + size_t(y) * locked.lPitch + size_t(x) * 2;
                g[0] = uint8_t(Luma(x, frame));
                g[1] = 128;
                g[2] = uint8_t(Luma(x + 1, frame));
                g[3] = 128;
            }
        m_back->Unlock(nullptr);
        if (frame == 0) {
            DDOVERLAYFX fx{};
            fx.dwSize = sizeof fx;
            fx.dckDestColorkey = {0x100010, 0x100010};
            m_overlay->UpdateOverlay(nullptr, m_primary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
        }
        m_overlay->Flip(nullptr, DDFLIP_WAIT);
    }

private:
    static constexpr int kWidth = 64, kHeight = 48;
    IDirectDraw7* m_dd = nullptr;
    IDirectDrawSurface7 *m_primary = nullptr, *m_overlay = nullptr, *m_back = nullptr;
};

// The server of the real desktops' tests: it outlives them, as the layer's
// connection to it ends with the process.
Xvfb* RealDesktopServer()
{
    static std::unique_ptr<Xvfb> server = std::make_unique<Xvfb>();
    return server.get();
}

// A session on the shared server with its window manager running and a
// connection of the test's own; skipped where a program is missing.
struct RealSession {
    std::unique_ptr<Session> session;
    Display* dpy = nullptr;
    ~RealSession()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
};

// The backdrops of xfdesktop's settings ("/backdrop/screen0/monitorM/workspaceN"), as its channel lists them.
std::vector<std::string> XfdesktopBackdrops()
{
    std::string list;
    usertest::Run({"xfconf-query", "-c", "xfce4-desktop", "-l"}, true, &list);
    std::istringstream in(list);
    const std::string image = "/last-image";
    std::vector<std::string> bases;
    for (std::string property; std::getline(in, property);)
        if (property.size() > image.size() && property.compare(property.size() - image.size(), image.size(), image) == 0)
            bases.push_back(property.substr(0, property.size() - image.size()));
    return bases;
}

// A run's own picture of the key colour, gone with the test.
struct OwnPicture {
    std::string path;
    explicit OwnPicture(const std::string& name)
        : path(WriteBmp(name + "-" + std::to_string(getpid()) + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x100010)))
    {
    }
    ~OwnPicture() { std::filesystem::remove(path); }
};

void StartRealSession(RealSession& real, const std::string& windowManager, const std::string& program)
{
    for (const std::string& needed : {std::string("Xvfb"), windowManager, program, std::string("dbus-daemon"),
                                      std::string(KeepsGsettings(program) ? "dconf" : "")})
        if (!needed.empty() && !Installed(needed.c_str()))
            GTEST_SKIP() << needed << " is not installed";
    Xvfb* server = RealDesktopServer();
    ASSERT_TRUE(server->Running()) << server->Failure();
    real.session = std::make_unique<Session>(server->Display());
    if (!W32HasDisplay())
        GTEST_SKIP() << "this process already runs headless";
    real.dpy = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(real.dpy, nullptr);
    SetMonitorLayout("1600x600+0+0@60");
    ASSERT_TRUE(real.session->StartBus());
    std::vector<std::string> argv{windowManager};
    if (windowManager == "xfwm4")
        argv.push_back("--compositor=on");
    if (windowManager == "mutter")
        argv.push_back("--x11");
    ASSERT_TRUE(real.session->Start(argv));
    if (windowManager == "xfwm4" || windowManager == "mutter" || windowManager == "kwin_x11") {
        ASSERT_TRUE(WaitForCompositingManager(real.dpy, HangGuardMs() / 1000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// The wallpaper as the player starts it over whatever draws the desktop:
// the user's store read, the own picture (the key colour) stretched, the
// overlay's first frames, then the key; Stop sets the user's values again.
struct Wallpaper {
    char saved[MAX_PATH] = {};
    COLORREF savedColour = 0;
    std::string own;
    ~Wallpaper()
    {
        if (!own.empty())
            std::filesystem::remove(own);
    }
};

void StartWallpaper(Wallpaper& wallpaper, SceneOverlay& scene, const std::string& name)
{
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, wallpaper.saved, 0));
    wallpaper.savedColour = GetSysColor(COLOR_BACKGROUND);
    wallpaper.own = WriteBmp("desktop-" + name + "-" + std::to_string(getpid()) + ".bmp", 4, 4,
                             std::vector<uint32_t>(16, 0x100010));
    SetDesktopValue("WallpaperStyle", "2");
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, wallpaper.own.data(), SPIF_SENDCHANGE));
    ASSERT_TRUE(scene.Ok());
    scene.Show(0);
    const INT element = COLOR_BACKGROUND;
    const COLORREF key = RGB(16, 0, 16);
    ASSERT_TRUE(SetSysColors(1, &element, &key));
    scene.Show(1);
}

void StopWallpaper(const Wallpaper& wallpaper)
{
    SetDesktopValue("WallpaperStyle", nullptr);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(wallpaper.saved), SPIF_SENDCHANGE));
    const INT element = COLOR_BACKGROUND;
    ASSERT_TRUE(SetSysColors(1, &element, &wallpaper.savedColour));
}

// What a shot shows, every third pixel: the scene's frame, and pixels far
// from it in the left quarter (where the icons and their labels are).
struct SceneCount {
    size_t scene = 0, sampled = 0, others = 0;
    bool Scene(size_t percent) const { return scene >= sampled * percent / 100; }
};

SceneCount CountScene(const Image& shot, int frame)
{
    SceneCount c;
    for (int y = 0; y < shot.height; y += 3)
        for (int x = 0; x < shot.width; x += 3) {
            const int g = SceneOverlay::Grey(x, shot.width, frame);
            const uint8_t grey[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
            const int d = Distance(shot.At(x, y), grey);
            ++c.sampled;
            c.scene += d <= 6;
            c.others += d > 60 && x < shot.width / 4;
        }
    return c;
}

void KeepShot(const Image& shot, const std::string& name)
{
    if (const char* shots = getenv("TARN_KEEP_SHOTS"))
        WritePng(std::string(shots) + "/" + name + ".png", shot);
}

// Waits until the screen stops changing (a desktop program starting or
// fading its new picture in, its icons drawn again), the panels aside, and,
// with `icons`, shows them; the settled shot. `seen` says what was seen last.
bool ScreenSettled(Display* dpy, Image& shot, bool icons, std::string& seen,
                   const std::function<bool(const Image&)>& shows = nullptr)
{
    Image before;
    return PumpUntil(
        [&] {
            seen = "no shot";
            if (!Screenshot(0, before))
                return false;
            seen = "no icons";
            if (icons && !IconsShow(before))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            if (!Screenshot(0, shot) || shot.width != before.width || shot.height != before.height)
                return false;
            const std::vector<RECT> panels = PanelRects(dpy);
            size_t changed = 0;
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x)
                    changed += !NearAny(panels, x, y, 0) && Distance(shot.At(x, y), before.At(x, y)) > 8;
            seen = std::to_string(changed) + " pixels changing";
            if (changed != 0)
                return false;
            // A busy desktop program can settle on its old picture before it
            // starts to show the new one.
            seen = "settled without what it should show";
            return !shows || shows(shot);
        },
        120000);
}

// The wallpaper's steps as the player takes them, on a desktop drawn by a
// real program (or none): the user's settings kept, the own picture in the
// key colour stretched, the overlay shown and the key applied; "Stop" puts
// the user's desktop back.
// The user's own desktop as the test finds it: the program's defaults, no
// settings file (pcmanfm), the colour alone without a picture (xfdesktop,
// its own colour: none set), or a picture of four colours stretched over
// another colour, set in the program's settings before it starts (pcmanfm-qt).
enum class Users { Defaults, WithoutFile, ColourAlone, OwnPicture };

// `others`: programs of the user's session started beside the desktop program (a panel).
void RunOnRealDesktop(const std::string& windowManager, const std::string& program, Users users = Users::Defaults,
                      const std::vector<std::string>& others = {})
{
    RealSession real;
    StartRealSession(real, windowManager, program);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    for (const std::string& other : others)
        if (!Installed(other))
            GTEST_SKIP() << other << " is not installed";
    Session& session = *real.session;
    Display* dpy = real.dpy;
    const std::vector<bool> drawn = DrawnArea(dpy);
    const std::string usersPicture = users == Users::OwnPicture ? session.SetUsersPicture(program) : std::string();
    if (users == Users::OwnPicture) {
        ASSERT_FALSE(usersPicture.empty()) << "a user's own picture is set up for " << program;
    }
    for (const std::string& other : others) {
        // LXQt's panel as its session has it, but for the clock, which would
        // change the screen from one minute to the next.
        if (other == "lxqt-panel") {
            std::filesystem::create_directories(session.Home() / ".config/lxqt");
            std::ofstream(session.Home() / ".config/lxqt/panel.conf")
                << "[General]\npanels=panel1\n[panel1]\nplugins=mainmenu,desktopswitch,taskbar,tray,showdesktop\n"
                   "position=Bottom\ndesktop=0\n[mainmenu]\ntype=mainmenu\n[desktopswitch]\ntype=desktopswitch\n"
                   "[taskbar]\ntype=taskbar\n[tray]\ntype=tray\n[showdesktop]\ntype=showdesktop\nalignment=Right\n";
        }
        ASSERT_TRUE(session.Start({other}));
    }
    if (!program.empty()) {
        ASSERT_TRUE(session.StartDesktop(program));
    }
    if (!program.empty()) {
        ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, program) != 0; }, HangGuardMs())) << program;
        // A user without a settings file (pcmanfm writes its defaults as it
        // starts): no file must come of the wallpaper either.
        if (users == Users::WithoutFile)
            std::filesystem::remove(session.Home() / ".config/pcmanfm/default/desktop-items-0.conf");
        if (users == Users::ColourAlone)
            for (const std::string& base : XfdesktopBackdrops())
                usertest::Run({"xfconf-query", "-c", "xfce4-desktop", "-p", base + "/image-style", "-s", "0"}, true);
        BOOL composition = TRUE;
        ASSERT_EQ(DwmIsCompositionEnabled(&composition), S_OK);
        EXPECT_FALSE(composition) << "the overlay output, whose icons stay on top";
    }
    const UsersWindow usersWindow(dpy, DisplayWidth(dpy, 0) / 2, DisplayHeight(dpy, 0) / 3);
    // The desktop alone, once it stopped drawing with the user's window on it
    // (a busy window manager frames and shows a new window some time later).
    Image alone, shot;
    std::string seen;
    ASSERT_TRUE(ScreenSettled(dpy, alone, !program.empty(), seen,
                              [&](const Image& settled) { return usersWindow.Covered(settled) == 0; }))
        << "the desktop settles (" << seen << ")";
    ASSERT_EQ(usersWindow.Covered(alone), 0u) << "the user's window shows";
    KeepShot(alone, "desktop_" + windowManager + "_" + (program.empty() ? "alone" : program) + "_alone");
    const std::string shots = getenv("TARN_KEEP_SHOTS") ? getenv("TARN_KEEP_SHOTS") : "";
    const std::string label = program.empty() ? windowManager : program;
    const std::string shotName = "desktop_" + windowManager + "_" + (program.empty() ? "alone" : program);
    const std::string settings = DesktopSettings(program, session.Root() / "home");

    // The user's store, read as the player saves it.
    char saved[MAX_PATH] = {};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, saved, 0));
    if (users == Users::OwnPicture) {
        EXPECT_EQ(std::string(saved), usersPicture) << label << ": the user's picture, as the desktop reads it";
    }
    const COLORREF savedColour = GetSysColor(COLOR_BACKGROUND);
    // The own wallpaper: the key colour, stretched.
    std::string own = WriteBmp("desktop-own-" + std::to_string(getpid()) + ".bmp", 4, 4,
                               std::vector<uint32_t>(16, 0x100010));
    SetDesktopValue("WallpaperStyle", "2");
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, own.data(), SPIF_SENDCHANGE));
    char now[MAX_PATH] = {};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, now, 0));
    EXPECT_EQ(std::string(now), own) << "the desktop shows the own wallpaper";

    SceneOverlay scene;
    ASSERT_TRUE(scene.Ok());
    const bool drawsBackground = program != "nemo-desktop";
    const int edge = drawsBackground ? 2 : 18;
    const int w = alone.width, h = alone.height;
    ASSERT_EQ(drawn.size(), size_t(w) * h);
    auto isKey = [&](const uint8_t* p) {
        return Distance(p, std::array<uint8_t, 3>{16, 0, 16}.data()) <= 2 ||
               (!drawsBackground && p[0] == 0 && p[1] == 0 && p[2] == 0);
    };
    // The desktop with the key behind its icons, before the overlay shows.
    Image keyed;
    auto showsKey = [&](const Image& img) {
        for (int y = 0; y < img.height; y += 4)
            for (int x = 0; x < img.width; x += 4)
                if (isKey(img.At(x, y)))
                    return true;
        return false;
    };
    ASSERT_TRUE(ScreenSettled(dpy, keyed, !program.empty(), seen, showsKey))
        << label << ": the desktop with its new picture settles (" << seen << ")";
    scene.Show(0);
    const INT element = COLOR_BACKGROUND;
    const COLORREF key = RGB(16, 0, 16);
    ASSERT_TRUE(SetSysColors(1, &element, &key));
    scene.Show(1);

    // Icons and labels where the desktop drew them; the scene wherever it
    // shows the key. nemo-desktop draws no background (Cinnamon draws it
    // below): without a compositor its transparent window shows black, and
    // its icons' soft edges, which the screen shows over black, come over
    // the scene, which is dark where the icons lie.
    // Around the user's window and the panels lie their shadows where the
    // window manager draws them (KWin's), over the key before and over the
    // scene now.
    const std::vector<RECT> panels = PanelRects(dpy);
    auto shaded = [&](int x, int y) { return usersWindow.Near(x, y, 40) || NearAny(panels, x, y, 40); };
    auto sceneShows = [&](const Image& img, int frame, size_t& keyPixels) {
        size_t good = 0;
        keyPixels = 0;
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; x += 3)
                if (drawn[size_t(y) * w + x] && !shaded(x, y) && isKey(keyed.At(x, y))) {
                    ++keyPixels;
                    const int g = SceneOverlay::Grey(x, w, frame);
                    const uint8_t grey[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
                    good += Distance(img.At(x, y), grey) <= 6;
                }
        return keyPixels > 0 && good >= keyPixels * 98 / 100;
    };
    size_t keyPixels = 0;
    const bool sceneShown = PumpUntil([&] { return Screenshot(0, shot) && sceneShows(shot, 1, keyPixels); }, HangGuardMs());
    if (!sceneShown) {
        KeepShot(keyed, shotName + "_keyed");
        KeepShot(shot, shotName + "_without_scene");
    }
    ASSERT_TRUE(sceneShown) << label << ": the scene where the desktop shows the key (" << keyPixels
                            << " key pixels seen)";
    EXPECT_GT(keyPixels, size_t(w / 3) * (h / 3) / 4) << "much of the desktop is its background";
    EXPECT_EQ(usersWindow.Covered(shot), 0u) << label << ": the user's window over the scene";
    // Where the program's windows leave the screen uncovered the root shows
    // through, desktop background too: the scene shows there, whatever the
    // root holds (a program before may have left its picture there).
    // xfdesktop covers only the first monitor here: GTK 3 lists only RandR
    // monitors with an output, and this server's second has none.
    if (!program.empty()) {
        std::vector<RECT> covered;
        for (unsigned long win : DesktopWindowsOf(dpy, program)) {
            XWindowAttributes a;
            int x = 0, y = 0;
            ::Window child;
            if (XGetWindowAttributes(dpy, win, &a) &&
                XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
                covered.push_back(RECT{x, y, x + a.width, y + a.height});
        }
        size_t outside = 0, scene = 0;
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; x += 3) {
                if (!drawn[size_t(y) * w + x] || usersWindow.Near(x, y) ||
                    std::any_of(covered.begin(), covered.end(),
                                [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }))
                    continue;
                const int g = SceneOverlay::Grey(x, w, 1);
                const uint8_t grey[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
                ++outside;
                scene += Distance(shot.At(x, y), grey) <= 6;
            }
        EXPECT_EQ(scene, outside) << label << ": the scene where its windows leave the desktop uncovered";
    }
    if (!shots.empty())
        WritePng(shots + "/" + shotName + "_scene.png", shot);
    size_t iconPixels = 0, same = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (drawn[size_t(y) * w + x] && !shaded(x, y) &&
                Distance(keyed.At(x, y), std::array<uint8_t, 3>{16, 0, 16}.data()) > 100) {
                ++iconPixels;
                same += Distance(shot.At(x, y), keyed.At(x, y)) <= edge && Distance(shot.At(x, y), alone.At(x, y)) <= 48;
            }
    if (!program.empty()) {
        EXPECT_GT(iconPixels, 300u) << label << ": three icons with labels";
        EXPECT_GE(same, iconPixels * 95 / 100) << label << ": icons and labels over the scene as the desktop drew them";
    }
    // Another frame a second later: the scene moves.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    scene.Show(2);
    Image later;
    const bool moved = PumpUntil([&] { return Screenshot(0, later) && sceneShows(later, 2, keyPixels); }, HangGuardMs());
    EXPECT_TRUE(moved) << label << ": the scene's next frame";
    if (!moved)
        KeepShot(later, shotName + "_next_frame");
    EXPECT_EQ(usersWindow.Covered(later), 0u) << label << ": the user's window over the scene a second later";
    // A translucent panel (Plasma's) shows a little of what lies below it.
    size_t panelPixels = 0;
    const size_t panelDiffering = PanelPixelsDiffering(dpy, later, alone, 40, &panelPixels);
    EXPECT_LE(panelDiffering, panelPixels / 100)
        << label << ": the panels drawn as without the scene (" << panelDiffering << " of " << panelPixels
        << " pixels differ)";

    // "Stop": the user's picture, style and colour back; the screen as before.
    SetDesktopValue("WallpaperStyle", nullptr);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, saved, SPIF_SENDCHANGE));
    ASSERT_TRUE(SetSysColors(1, &element, &savedColour));
    size_t differ = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (!Screenshot(0, shot))
                return false;
            // The panels' clocks aside.
            differ = PanelPixelsDiffering(dpy, shot, alone);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    differ += drawn[size_t(y) * w + x] && !NearAny(panels, x, y, 0) &&
                              Distance(shot.At(x, y), alone.At(x, y)) > 8;
            return differ == 0;
        },
        HangGuardMs()))
        << label << ": " << differ << " pixels differ from the desktop alone";
    KeepShot(alone, shotName + "_alone");
    KeepShot(shot, shotName + "_back");
    EXPECT_EQ(DesktopSettings(program, session.Root() / "home"), settings) << label << ": the user's settings, byte for byte";

    if (!program.empty()) {
        // Again with the key: a double click on the first icon reaches the desktop program.
        SetDesktopValue("WallpaperStyle", "2");
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, own.data(), SPIF_SENDCHANGE));
        ASSERT_TRUE(SetSysColors(1, &element, &key));
        scene.Show(3);
        ASSERT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && sceneShows(shot, 3, keyPixels); }, HangGuardMs()))
            << label << ": the scene again with the key (" << keyPixels << " key pixels seen)";
        int ix = -1, iy = -1;
        for (int y = 0; y < h / 2 && ix < 0; ++y)
            for (int x = 0; x < w / 4 && ix < 0; ++x)
                if (Distance(keyed.At(x, y), std::array<uint8_t, 3>{16, 0, 16}.data()) > 100) {
                    ix = x + 8;
                    iy = y + 8;
                }
        ASSERT_GE(ix, 0);
        Image before = shot;
        XTestFakeMotionEvent(dpy, -1, ix, iy, CurrentTime);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        }
        XSync(dpy, False);
        size_t changed = 0;
        EXPECT_TRUE(PumpUntil(
            [&] {
                if (!Screenshot(0, shot))
                    return false;
                changed = 0;
                for (int y = std::max(0, iy - 60); y < std::min(h, iy + 60); ++y)
                    for (int x = std::max(0, ix - 60); x < std::min(w, ix + 60); ++x)
                        changed += Distance(shot.At(x, y), before.At(x, y)) > 40;
                return changed > 50;
            },
            HangGuardMs()))
            << label << ": the icon shows it was chosen (or its file's program opened)";
        if (!shots.empty())
            WritePng(shots + "/" + shotName + "_chosen.png", shot);
        SetDesktopValue("WallpaperStyle", nullptr);
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, saved, SPIF_SENDCHANGE));
        ASSERT_TRUE(SetSysColors(1, &element, &savedColour));
        EXPECT_EQ(DesktopSettings(program, session.Root() / "home"), settings) << label << ": after the second stop";
    }
    std::filesystem::remove(own);
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
}

TEST(RealDesktops, OpenboxAndPcmanfm) { RunOnRealDesktop("openbox", "pcmanfm"); }
TEST(RealDesktops, Xfwm4CompositorAndXfdesktop) { RunOnRealDesktop("xfwm4", "xfdesktop"); }
TEST(RealDesktops, OpenboxAndXfdesktop) { RunOnRealDesktop("openbox", "xfdesktop"); }
TEST(RealDesktops, OpenboxAlone) { RunOnRealDesktop("openbox", ""); }
TEST(RealDesktops, OpenboxAndPcmanfmWithoutASettingsFile) { RunOnRealDesktop("openbox", "pcmanfm", Users::WithoutFile); }
TEST(RealDesktops, OpenboxAndXfdesktopShowingItsColourAlone)
{
    RunOnRealDesktop("openbox", "xfdesktop", Users::ColourAlone);
}
TEST(RealDesktops, OpenboxAndCaja) { RunOnRealDesktop("openbox", "caja"); }
// LXQt: openbox, its panel and pcmanfm-qt's desktop showing the user's picture.
TEST(RealDesktops, OpenboxLxqtPanelAndPcmanfmQt)
{
    RunOnRealDesktop("openbox", "pcmanfm-qt", Users::OwnPicture, {"lxqt-panel"});
}
TEST(RealDesktops, OpenboxAndNemoDesktop) { RunOnRealDesktop("openbox", "nemo-desktop"); }
// Mutter draws windows that place themselves over every other window.
TEST(RealDesktops, MutterAndCaja) { RunOnRealDesktop("mutter", "caja"); }
// KWin's compositor does too; Plasma's desktop window lies in a frame's
// wrapper, its wallpaper is set through its shell's script, and its panel
// stays drawn over the scene.
TEST(RealDesktops, KwinAndPlasma) { RunOnRealDesktop("kwin_x11", "plasmashell"); }

// Under xfwm4's compositor every start of the wallpaper, with the machine
// busy beside it (the compositor then comes late to each new window of
// ours), shows the icons over the scene and the user's window over both.
TEST(RealDesktops, UnderXfwm4sCompositorEveryStartOnABusyMachineLeavesTheUsersWindowOnTop)
{
    RealSession real;
    StartRealSession(real, "xfwm4", "xfdesktop");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    Display* dpy = real.dpy;
    ASSERT_TRUE(session.StartDesktop("xfdesktop"));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "xfdesktop") != 0; }, HangGuardMs()));
    const UsersWindow usersWindow(dpy, DisplayWidth(dpy, 0) / 2, DisplayHeight(dpy, 0) / 3);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(session.Start({"sh", "-c", "while :; do :; done"}));

    for (int start = 1; start <= 20; ++start) {
        Wallpaper wallpaper;
        {
            SceneOverlay scene;
            StartWallpaper(wallpaper, scene, "busy");
            if (::testing::Test::HasFatalFailure())
                return;
            Image shot;
            SceneCount count;
            size_t covered = 0;
            const bool shown = PumpUntil(
                [&] {
                    if (!Screenshot(0, shot))
                        return false;
                    count = CountScene(shot, 1);
                    covered = usersWindow.Covered(shot);
                    return count.Scene(30) && count.others > 100 && covered == 0;
                },
                HangGuardMs());
            if (!shown)
                KeepShot(shot, "desktop_xfwm4_busy_covered");
            ASSERT_TRUE(shown) << "start " << start << ": " << count.scene << " of " << count.sampled
                               << " pixels show the scene, " << count.others << " others on the left (icons), "
                               << covered << " of the user's window do not show it";
            if (start == 20)
                KeepShot(shot, "desktop_xfwm4_busy");
            StopWallpaper(wallpaper);
        }
        platform_desktop::ResetDesktopWindows();
        ddraw_test::Reset();
    }
}

// Where no desktop program runs, a click on the desktop reaches the window
// manager as a click on the root window, the scene running or stopped: a
// right click opens its menu, Escape closes it.
class WindowManagersMenu : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowManagersMenu, OpensAtARightClickOnTheDesktop)
{
    const std::string windowManager = GetParam();
    RealSession real;
    StartRealSession(real, windowManager, "");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Display* dpy = real.dpy;
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    Image shot;
    SceneCount count;
    auto shows = [&](int frame) { return Screenshot(0, shot) && ((count = CountScene(shot, frame)), true); };
    auto menuOpens = [&](const std::string& when) {
        const std::vector<::Window> before = ViewableTopLevels(dpy);
        Image under;
        ASSERT_TRUE(Screenshot(0, under));
        const int x = w * 3 / 4, y = h / 3;
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
        XSync(dpy, False);
        // A window the click mapped, drawn over what was there.
        ::Window menu = 0;
        RECT where{};
        size_t differ = 0, inside = 0;
        const bool opened = PumpUntil(
            [&] {
                for (::Window win : ViewableTopLevels(dpy)) {
                    XWindowAttributes a;
                    if (std::find(before.begin(), before.end(), win) != before.end() ||
                        !XGetWindowAttributes(dpy, win, &a) || a.width < 40 || a.height < 40)
                        continue;
                    menu = win;
                    where = RECT{std::max(0, a.x), std::max(0, a.y), std::min(w, a.x + a.width),
                                 std::min(h, a.y + a.height)};
                }
                if (!menu || !Screenshot(0, shot))
                    return false;
                differ = inside = 0;
                for (int py = where.top; py < where.bottom; py += 2)
                    for (int px = where.left; px < where.right; px += 2) {
                        ++inside;
                        differ += Distance(shot.At(px, py), under.At(px, py)) > 24;
                    }
                return inside > 0 && differ >= inside / 2;
            },
            HangGuardMs());
        KeepShot(shot, "desktop_" + windowManager + "_menu_" + when);
        ASSERT_TRUE(opened) << windowManager << ", " << when << ": "
                            << (menu ? "a window was mapped, " + std::to_string(differ) + " of " +
                                           std::to_string(inside) + " of its pixels show it"
                                     : std::string("no window was mapped"));
        EXPECT_TRUE(where.left <= x + 8 && x <= where.right + 8 && where.top <= y + 8 && y <= where.bottom + 8)
            << "the menu opens where the click was";
        const KeyCode escape = XKeysymToKeycode(dpy, XStringToKeysym("Escape"));
        XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
        XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
        XSync(dpy, False);
        EXPECT_TRUE(PumpUntil(
            [&] {
                const auto viewable = ViewableTopLevels(dpy);
                return std::find(viewable.begin(), viewable.end(), menu) == viewable.end();
            },
            HangGuardMs()))
            << windowManager << ", " << when << ": the menu stays open after Escape";
    };

    Wallpaper wallpaper;
    {
        SceneOverlay scene;
        StartWallpaper(wallpaper, scene, "menu");
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(PumpUntil([&] { return shows(1) && count.Scene(98); }, HangGuardMs()))
            << "the scene is the desktop (" << count.scene << " of " << count.sampled << ")";
        menuOpens("running");
        if (::testing::Test::HasFatalFailure())
            return;
        // The root's background back (a grey one may match the scene in part).
        StopWallpaper(wallpaper);
        EXPECT_TRUE(PumpUntil([&] { return shows(1) && count.scene < count.sampled / 4; }, HangGuardMs()))
            << count.scene << " of " << count.sampled << " pixels still show the scene after Stop";
        menuOpens("stopped");
    }
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
}

// Without a desktop program the scene stays below a window lowered to the
// bottom: the user's, lowered by the window manager at its request, and one
// its program places itself and lowers (as desktop widgets do).
TEST(RealDesktops, WithoutADesktopProgramAWindowLoweredToTheBottomStaysOverTheScene)
{
    RealSession real;
    StartRealSession(real, "openbox", "");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Display* dpy = real.dpy;
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    Wallpaper wallpaper;
    SceneOverlay scene;
    StartWallpaper(wallpaper, scene, "lowered");
    if (::testing::Test::HasFatalFailure())
        return;
    Image shot;
    SceneCount count;
    ASSERT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && (count = CountScene(shot, 1)).Scene(98); }, HangGuardMs()))
        << "the scene is the desktop (" << count.scene << " of " << count.sampled << ")";

    const UsersWindow users(dpy, w / 2, h / 3);
    XSetWindowAttributes placed{};
    placed.override_redirect = True;
    placed.background_pixel = 0xFFFFFF;
    const ::Window widget = XCreateWindow(dpy, DefaultRootWindow(dpy), 40, 40, 240, 160, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &placed);
    XMapWindow(dpy, widget);
    XSync(dpy, False);
    for (const ::Window lowered : {users.window, widget})
        XLowerWindow(dpy, lowered);
    XSync(dpy, False);
    // The next frame, drawn over all the desktop shows.
    scene.Show(2);
    size_t covered = 0, widgetCovered = 0;
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (!Screenshot(0, shot) || !(count = CountScene(shot, 2)).Scene(80))
                return false;
            covered = users.Covered(shot);
            widgetCovered = 0;
            for (int y = 44; y < 196; y += 4)
                for (int x = 44; x < 276; x += 4)
                    widgetCovered += Distance(shot.At(x, y), white) > 2;
            return covered == 0 && widgetCovered == 0;
        },
        HangGuardMs()))
        << count.scene << " of " << count.sampled << " pixels show the next frame; " << covered
        << " pixels of the user's window and " << widgetCovered << " of the placed one do not show";
    KeepShot(shot, "desktop_openbox_lowered");
    XDestroyWindow(dpy, widget);
    XSync(dpy, False);
    StopWallpaper(wallpaper);
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
}

INSTANTIATE_TEST_SUITE_P(RealDesktops, WindowManagersMenu, ::testing::Values("fluxbox", "openbox"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A desktop window with alpha (as GNOME Shell's desktop icons and
// nemo-desktop draw theirs): where it is clear the scene shows, and what it
// covers in part (the soft edges of icons, the shadows of labels) lies over
// the scene, not over the key colour.
TEST(RealDesktops, ADesktopWithAlphaDrawsWhatItCoversInPartOverTheScene)
{
    RealSession real;
    StartRealSession(real, "openbox", "");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Display* dpy = real.dpy;
    XVisualInfo argb{};
    ASSERT_TRUE(XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &argb)) << "a visual with alpha";
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    // Its upper half white at half cover (premultiplied), its lower half clear;
    // its background, so that the server draws it again at every exposure.
    const Pixmap look = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(w), unsigned(h), 32);
    GC gc = XCreateGC(dpy, look, 0, nullptr);
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, look, gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(dpy, gc, 0x80808080);
    XFillRectangle(dpy, look, gc, 0, 0, unsigned(w), unsigned(h / 2));
    XFreeGC(dpy, gc);
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(dpy, DefaultRootWindow(dpy), argb.visual, AllocNone);
    a.border_pixel = 0;
    a.background_pixmap = look;
    const ::Window desktop = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(w), unsigned(h), 0, 32,
                                           InputOutput, argb.visual, CWColormap | CWBorderPixel | CWBackPixmap, &a);
    MapAsDesktop(dpy, desktop, "halfclear", "Halfclear");
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "halfclear") != 0; }, HangGuardMs()));
    BOOL composition = TRUE;
    ASSERT_EQ(DwmIsCompositionEnabled(&composition), S_OK);
    EXPECT_FALSE(composition) << "the overlay output";

    Wallpaper wallpaper;
    SceneOverlay scene;
    StartWallpaper(wallpaper, scene, "halfclear");
    if (::testing::Test::HasFatalFailure())
        return;
    // Rows through each half, on the right where the scene is far from the key.
    Image shot;
    size_t clear = 0, half = 0, sampled = 0;
    auto looks = [&] {
        if (!Screenshot(0, shot) || shot.width != w)
            return false;
        clear = half = sampled = 0;
        for (int x = w / 2; x < w; x += 5) {
            const int g = SceneOverlay::Grey(x, w, 1);
            const uint8_t grey[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
            const uint8_t over = uint8_t(std::min(255, 0x80 + (g * 127 + 127) / 255));
            const uint8_t halfOver[3] = {over, over, over};
            ++sampled;
            clear += Distance(shot.At(x, h * 3 / 4), grey) <= 6;
            half += Distance(shot.At(x, h / 4), halfOver) <= 6;
        }
        return clear == sampled && half == sampled;
    };
    EXPECT_TRUE(PumpUntil(looks, HangGuardMs())) << "of " << sampled << " pixels, " << clear
                                         << " show the scene where the window is clear, " << half
                                         << " its half-covering white over the scene";
    KeepShot(shot, "desktop_halfclear");
    StopWallpaper(wallpaper);
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
    XDestroyWindow(dpy, desktop);
    XFreePixmap(dpy, look);
    XSync(dpy, False);
}

// A session that starts the wallpaper before its desktop program: the
// program's desktop is followed as if it had been there from the start.
TEST(RealDesktops, ADesktopProgramStartedAfterTheWallpaperShowsItsIconsOverTheScene)
{
    RealSession real;
    StartRealSession(real, "openbox", "pcmanfm");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    Display* dpy = real.dpy;
    // The user's own desktop settings, waiting for their program.
    const std::filesystem::path file = session.Home() / ".config/pcmanfm/default/desktop-items-0.conf";
    std::filesystem::create_directories(file.parent_path());
    const std::string users = "[*]\nwallpaper_mode=color\nwallpaper_common=1\ndesktop_bg=#2050a0\n"
                              "desktop_fg=#ffffff\ndesktop_shadow=#000000\nshow_wm_menu=0\n";
    std::ofstream(file, std::ios::binary) << users;

    // The wallpaper as the player starts it on the bare window manager.
    Wallpaper wallpaper;
    SceneOverlay scene;
    StartWallpaper(wallpaper, scene, "late");
    if (::testing::Test::HasFatalFailure())
        return;
    Image shot;
    SceneCount count;
    auto shows = [&](int frame) { return Screenshot(0, shot) && ((count = CountScene(shot, frame)), true); };
    EXPECT_TRUE(PumpUntil([&] { return shows(1) && count.Scene(98); }, HangGuardMs()))
        << "the scene is the desktop before the program comes (" << count.scene << " of " << count.sampled << ")";
    KeepShot(shot, "desktop_pcmanfm_late_before");

    ASSERT_TRUE(session.Start({"pcmanfm", "--desktop"}));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "pcmanfm") != 0; }, HangGuardMs()));
    scene.Show(2);
    // Where the program's desktop shows the key (its first monitor's window here) the scene shows.
    EXPECT_TRUE(PumpUntil([&] { return shows(2) && count.Scene(40) && count.others > 100; }, HangGuardMs()))
        << "icons over the scene: " << count.scene << " of " << count.sampled << " show it, " << count.others
        << " others on the left";
    KeepShot(shot, "desktop_pcmanfm_late_scene");
    EXPECT_NE(ReadBytes(file).find(wallpaper.own), std::string::npos) << "the program shows the own picture";

    // "Stop", then the end: the user's settings as they were.
    StopWallpaper(wallpaper);
    EXPECT_EQ(ReadBytes(file), users);
    EXPECT_TRUE(PumpUntil([&] { return shows(2) && count.scene < count.sampled / 100; }, HangGuardMs()))
        << count.scene << " pixels still show the scene after Stop";
    KeepShot(shot, "desktop_pcmanfm_late_stopped");
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
    EXPECT_EQ(ReadBytes(file), users);
}

// A desktop program that hides its desktop for a moment keeps it, one that
// ends hands the user's settings back, and the program that replaces it
// (another one, or the same one started anew) shows its icons over the
// scene; every program's settings are the user's after Stop and the end.
TEST(RealDesktops, ADesktopProgramHiddenForAMomentOrReplacedKeepsTheIconsOverTheSceneAndTheUsersSettings)
{
    RealSession real;
    StartRealSession(real, "openbox", "xfdesktop");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    if (!Installed("pcmanfm"))
        GTEST_SKIP() << "pcmanfm is not installed";
    Session& session = *real.session;
    Display* dpy = real.dpy;
    const std::filesystem::path home = session.Home();
    const std::filesystem::path file = home / ".config/pcmanfm/default/desktop-items-0.conf";
    std::filesystem::create_directories(file.parent_path());
    const std::string pcmanfms = "[*]\nwallpaper_mode=color\nwallpaper_common=1\ndesktop_bg=#2050a0\n"
                                 "desktop_fg=#ffffff\ndesktop_shadow=#000000\nshow_wm_menu=0\n";
    std::ofstream(file, std::ios::binary) << pcmanfms;
    pid_t xfdesktop = 0;
    ASSERT_TRUE(session.Start({"xfdesktop"}, nullptr, &xfdesktop));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "xfdesktop") != 0; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // it writes its first settings as it starts
    const std::string xfdesktops = DesktopSettings("xfdesktop", home);

    Wallpaper wallpaper;
    SceneOverlay scene;
    StartWallpaper(wallpaper, scene, "replaced");
    if (::testing::Test::HasFatalFailure())
        return;
    Image shot;
    SceneCount count;
    int frame = 1;
    auto iconsOverScene = [&](const char* what) {
        scene.Show(++frame);
        EXPECT_TRUE(PumpUntil(
            [&] {
                return Screenshot(0, shot) && ((count = CountScene(shot, frame)), count.Scene(40)) &&
                       count.others > 100;
            },
            HangGuardMs()))
            << what << ": " << count.scene << " of " << count.sampled << " show the scene, " << count.others
            << " others on the left";
    };
    iconsOverScene("xfdesktop");
    EXPECT_NE(DesktopSettings("xfdesktop", home).find(wallpaper.own), std::string::npos);

    // Its desktop window unmapped for a moment and mapped again: still its
    // desktop, whose settings keep the own picture.
    const ::Window desktop = DesktopWindowOf(dpy, "xfdesktop");
    XUnmapWindow(dpy, desktop);
    XSync(dpy, False);
    PumpUntil([] { return false; }, 1500);
    EXPECT_NE(DesktopSettings("xfdesktop", home).find(wallpaper.own), std::string::npos)
        << "xfdesktop was given up while its desktop was only hidden";
    XMapWindow(dpy, desktop);
    XSync(dpy, False);
    iconsOverScene("xfdesktop mapped again");
    KeepShot(shot, "desktop_xfdesktop_replaced_before");

    // xfdesktop ends: its settings are the user's again; pcmanfm takes over.
    session.End(xfdesktop);
    EXPECT_TRUE(PumpUntil([&] { return DesktopSettings("xfdesktop", home) == xfdesktops; }, HangGuardMs()))
        << "xfdesktop's settings after it ended";
    pid_t pcmanfm = 0;
    ASSERT_TRUE(session.Start({"pcmanfm", "--desktop"}, nullptr, &pcmanfm));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "pcmanfm") != 0; }, HangGuardMs()));
    iconsOverScene("pcmanfm after xfdesktop");
    KeepShot(shot, "desktop_pcmanfm_replacing_xfdesktop");
    EXPECT_NE(ReadBytes(file).find(wallpaper.own), std::string::npos);

    // pcmanfm started anew.
    session.End(pcmanfm);
    EXPECT_TRUE(PumpUntil([&] { return ReadBytes(file) == pcmanfms; }, HangGuardMs())) << "pcmanfm's file after it ended";
    ASSERT_TRUE(session.Start({"pcmanfm", "--desktop"}));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "pcmanfm") != 0; }, HangGuardMs()));
    iconsOverScene("a new pcmanfm");
    EXPECT_NE(ReadBytes(file).find(wallpaper.own), std::string::npos);

    // "Stop" (the values read from xfdesktop at the start), then the end.
    StopWallpaper(wallpaper);
    EXPECT_EQ(ReadBytes(file), pcmanfms);
    EXPECT_EQ(DesktopSettings("xfdesktop", home), xfdesktops);
    EXPECT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && CountScene(shot, frame).scene < count.sampled / 100; },
                          HangGuardMs()))
        << "the scene still shows after Stop";
    platform_desktop::ResetDesktopWindows();
    ddraw_test::Reset();
    EXPECT_EQ(ReadBytes(file), pcmanfms);
    EXPECT_EQ(DesktopSettings("xfdesktop", home), xfdesktops);
}

// Under a compositor the wallpaper is a window embedded in the desktop's
// host; a desktop program that comes later turns composition off (only the
// keyed overlay leaves its icons on top), and the windows that chose their
// output by composition hear of it: the top-level ones and the embedded one
// that owns an icon. The program's end turns it on again.
TEST(RealDesktops, UnderACompositorADesktopProgramThatComesLaterTurnsCompositionOff)
{
    RealSession real;
    StartRealSession(real, "xfwm4", "pcmanfm");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Display* dpy = real.dpy;
    BOOL composition = FALSE;
    ASSERT_TRUE(PumpUntil([&] { return DwmIsCompositionEnabled(&composition) == S_OK && composition; }, HangGuardMs()))
        << "xfwm4's compositor";

    static std::map<HWND, int> heard;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_DWMCOMPOSITIONCHANGED) {
            ++heard[hwnd];
            ShowWindow(hwnd, SW_HIDE);  // as the wallpaper does: the desktop shows
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    };
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "CompositionListener";
    RegisterClassExA(&wc);
    HWND progman = FindWindowA("Progman", "Program Manager");
    ASSERT_NE(progman, nullptr);
    SpawnWorkers(progman);
    HWND host = FindWindowExA(nullptr, FindWindowExA(nullptr, nullptr, "WorkerW", nullptr), "WorkerW", nullptr);
    ASSERT_NE(host, nullptr);
    HWND top = CreateWindowExA(0, "CompositionListener", "top", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    HWND embedded = CreateWindowExA(0, "CompositionListener", "", WS_CHILD | WS_VISIBLE, 0, 0, 1600, 600, host,
                                    nullptr, nullptr, nullptr);
    ASSERT_TRUE(top && embedded);
    W32SetFakeTray(1);
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = embedded;
    icon.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
    heard.clear();

    pid_t pcmanfm = 0;
    ASSERT_TRUE(real.session->Start({"pcmanfm", "--desktop"}, nullptr, &pcmanfm));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(dpy, "pcmanfm") != 0; }, HangGuardMs()));
    EXPECT_TRUE(PumpUntil([&] { return heard[top] == 1 && heard[embedded] == 1; }, HangGuardMs()))
        << "heard: top " << heard[top] << ", embedded " << heard[embedded];
    EXPECT_EQ(DwmIsCompositionEnabled(&composition), S_OK);
    EXPECT_FALSE(composition);
    // With the wallpaper's window hidden, pcmanfm's icons and labels show.
    Image shot;
    size_t white = 0, icons = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (!Screenshot(0, shot))
                return false;
            white = icons = 0;
            for (int y = 0; y < shot.height; y += 3)
                for (int x = 0; x < shot.width; x += 3) {
                    const uint8_t* p = shot.At(x, y);
                    white += p[0] == 255 && p[1] == 255 && p[2] == 255;
                    icons += x < shot.width / 4 && std::max({p[0], p[1], p[2]}) > 60;
                }
            return white < size_t(shot.width / 3) * (shot.height / 3) / 10 && icons > 100;
        },
        HangGuardMs()))
        << white << " white pixels (the embedded window), " << icons << " bright ones on the left";
    KeepShot(shot, "desktop_pcmanfm_late_composited");

    real.session->End(pcmanfm);
    EXPECT_TRUE(PumpUntil([&] { return heard[top] == 2 && heard[embedded] == 2; }, HangGuardMs()))
        << "after pcmanfm ended, heard: top " << heard[top] << ", embedded " << heard[embedded];
    EXPECT_EQ(DwmIsCompositionEnabled(&composition), S_OK);
    EXPECT_TRUE(composition);

    Shell_NotifyIconA(NIM_DELETE, &icon);
    W32SetFakeTray(-1);
    DestroyWindow(embedded);
    DestroyWindow(top);
    platform_desktop::ResetDesktopWindows();
}

// Where no program draws the desktop (a window manager alone) the root
// window's background is the desktop: the store reaches it and its pixmap
// properties, and the user's own background comes back exactly, after a
// killed run too (the next start puts it back first).
class RootBackground {
public:
    explicit RootBackground(Display* dpy)
        : m_dpy(dpy), m_xroot(XInternAtom(dpy, "_XROOTPMAP_ID", False)),
          m_esetroot(XInternAtom(dpy, "ESETROOT_PMAP_ID", False))
    {
    }
    unsigned long Property(bool xroot) const
    {
        Atom type;
        int format;
        unsigned long count, after, value = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_dpy, DefaultRootWindow(m_dpy), xroot ? m_xroot : m_esetroot, 0, 1, False, XA_PIXMAP,
                               &type, &format, &count, &after, &data) == Success &&
            data) {
            if (count == 1)
                value = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
        }
        return value;
    }
    // The colour at the middle of the pixmap the root names, as 0xRRGGBB.
    uint32_t PixmapMiddle() const
    {
        const unsigned long p = Property(true);
        const int w = DisplayWidth(m_dpy, 0), h = DisplayHeight(m_dpy, 0);
        XImage* image = p ? XGetImage(m_dpy, p, w / 4, h / 2, 1, 1, AllPlanes, ZPixmap) : nullptr;
        if (!image)
            return 0xFFFFFFFF;
        const uint32_t v = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return v;
    }
    // A setter's background as the user's own: a retained pixmap of one colour in both properties.
    unsigned long SetUsers(uint32_t rgb) const
    {
        Display* other = XOpenDisplay(DisplayString(m_dpy));
        const ::Window root = DefaultRootWindow(other);
        const ::Pixmap p = XCreatePixmap(other, root, unsigned(DisplayWidth(other, 0)), unsigned(DisplayHeight(other, 0)),
                                         unsigned(DefaultDepth(other, 0)));
        GC gc = XCreateGC(other, p, 0, nullptr);
        XSetForeground(other, gc, rgb);
        XFillRectangle(other, p, gc, 0, 0, unsigned(DisplayWidth(other, 0)), unsigned(DisplayHeight(other, 0)));
        XFreeGC(other, gc);
        for (Atom a : {m_xroot, m_esetroot})
            XChangeProperty(other, root, a, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&p), 1);
        XSetWindowBackgroundPixmap(other, root, p);
        XClearWindow(other, root);
        XSetCloseDownMode(other, RetainPermanent);
        XCloseDisplay(other);
        return p;
    }
    // No background of the user's: the server's own and no properties.
    void ClearUsers() const
    {
        if (const unsigned long p = Property(true))
            XKillClient(m_dpy, p);
        XDeleteProperty(m_dpy, DefaultRootWindow(m_dpy), m_xroot);
        XDeleteProperty(m_dpy, DefaultRootWindow(m_dpy), m_esetroot);
        XSetWindowBackgroundPixmap(m_dpy, DefaultRootWindow(m_dpy), None);
        XClearWindow(m_dpy, DefaultRootWindow(m_dpy));
        XSync(m_dpy, False);
    }

private:
    Display* m_dpy;
    Atom m_xroot, m_esetroot;
};

size_t PixelsDiffering(const Image& a, const Image& b)
{
    size_t n = 0;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x)
            n += Distance(a.At(x, y), b.At(x, y)) > 0;
    return n + size_t(std::abs(a.width * a.height - b.width * b.height));
}

TEST(DesktopStoreOnXvfb, TheRootWindowShowsTheStoreAndTheUsersBackgroundComesBack)
{
    for (const char* needed : {"Xvfb", "openbox"})
        if (!Installed(needed))
            GTEST_SKIP() << needed << " is not installed";
    Xvfb* server = RealDesktopServer();
    ASSERT_TRUE(server->Running()) << server->Failure();
    Session session(server->Display());
    Display* dpy = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closing(dpy, XCloseDisplay);
    ASSERT_TRUE(session.Start({"openbox"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const RootBackground root(dpy);
    const int w = DisplayWidth(dpy, 0), h = DisplayHeight(dpy, 0);
    auto rootPixel = [&](const Image& img) {
        const uint8_t* p = img.At(w / 4, h / 2);
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    const std::string picture = WriteBmp("desktop-root-" + std::to_string(getpid()) + ".bmp", 4, 4,
                                         std::vector<uint32_t>(16, 0x30A050));
    const INT element = COLOR_BACKGROUND;
    const COLORREF key = RGB(16, 0, 16);

    // A run that set the colour and ended at once, as a kill ends it.
    const unsigned long setters = root.SetUsers(0x204080);
    Image users;
    ASSERT_TRUE(Screenshot(0, users));
    ASSERT_EQ(rootPixel(users), 0x204080u);
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            if (!W32HasDisplay())
                _exit(3);
            platform_desktop::SetDesktopParts(false, false);
            char saved[MAX_PATH] = {};
            SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, saved, 0);
            SetSysColors(1, &element, &key);
            // A connection of its own: the parent's is not this process's to use.
            Display* mine = XOpenDisplay(server->Display().c_str());
            const RootBackground seen(mine);
            _exit(mine && seen.Property(true) != setters && seen.PixmapMiddle() == 0x100010 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(root.Property(true), setters) << "the killed run's pixmap outlived it";

    // The next start puts the user's background back before anything else.
    ASSERT_TRUE(W32HasDisplay());
    platform_desktop::SetDesktopParts(false, false);
    GetSysColor(COLOR_BACKGROUND);
    EXPECT_EQ(root.Property(true), setters);
    EXPECT_EQ(root.Property(false), setters);
    Image shot;
    ASSERT_TRUE(Screenshot(0, shot));
    EXPECT_EQ(PixelsDiffering(shot, users), 0u) << "after the next start";

    struct Case {
        const char* users;
        bool setter;
    };
    for (const Case& c : {Case{"a setter's pixmap", true}, Case{"none", false}}) {
        SCOPED_TRACE(c.users);
        root.ClearUsers();
        const unsigned long own = c.setter ? root.SetUsers(0x804020) : 0;
        ASSERT_TRUE(Screenshot(0, users));
        char saved[MAX_PATH] = {};
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, saved, 0));
        const COLORREF savedColour = GetSysColor(COLOR_BACKGROUND);

        // The colour alone, then the picture stretched over it.
        ASSERT_TRUE(SetSysColors(1, &element, &key));
        const unsigned long first = root.Property(true);
        EXPECT_NE(first, 0u);
        EXPECT_NE(first, own);
        EXPECT_EQ(root.Property(false), first);
        EXPECT_EQ(root.PixmapMiddle(), 0x100010u);
        SetDesktopValue("WallpaperStyle", "2");
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(picture.c_str()), 0));
        EXPECT_NE(root.Property(true), first);
        EXPECT_EQ(root.Property(false), root.Property(true));
        EXPECT_EQ(root.PixmapMiddle(), 0x30A050u);
        ASSERT_TRUE(Screenshot(0, shot));
        EXPECT_EQ(rootPixel(shot), 0x30A050u) << "the root's own pixels";
        // Our first pixmap went with its retained connection; the user's stays.
        XImage* gone = XGetImage(dpy, first, 0, 0, 1, 1, AllPlanes, ZPixmap);
        EXPECT_EQ(gone, nullptr);
        if (gone)
            XDestroyImage(gone);

        // "Stop": the user's store, so the user's background and properties.
        SetDesktopValue("WallpaperStyle", nullptr);
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, saved, 0));
        ASSERT_TRUE(SetSysColors(1, &element, &savedColour));
        EXPECT_EQ(root.Property(true), own);
        EXPECT_EQ(root.Property(false), own);
        ASSERT_TRUE(Screenshot(0, shot));
        EXPECT_EQ(PixelsDiffering(shot, users), 0u);
    }

    // A setter replaces ours while it shows, freeing ours with its
    // connection as setters do, and may be given the same identifier for its
    // own: that pixmap is the user's, which stays and is not freed.
    const COLORREF savedColour = GetSysColor(COLOR_BACKGROUND);
    ASSERT_TRUE(SetSysColors(1, &element, &key));
    const unsigned long shown = root.Property(false);
    ASSERT_NE(shown, 0u);
    XKillClient(dpy, shown);
    XSync(dpy, False);
    const unsigned long theirs = root.SetUsers(0x408020);
    if (theirs != shown)
        printf("the setter's pixmap has an identifier of its own: %#lx, ours was %#lx\n", theirs, shown);
    ASSERT_TRUE(SetSysColors(1, &element, &savedColour));
    EXPECT_EQ(root.Property(true), theirs);
    EXPECT_EQ(root.Property(false), theirs);
    EXPECT_EQ(root.PixmapMiddle(), 0x408020u) << "the setter's pixmap was freed";
    root.ClearUsers();
    std::filesystem::remove(picture);
}

// A wallpaper run in a process of its own (the peer's "wallpaper" mode): it
// shows its picture in the key colour, then sets the user's values back and
// ends when told, or is killed.
class PeerWallpaper {
public:
    // `desktop`: the layer's desktop runs in it, as in the player.
    explicit PeerWallpaper(const std::string& picture, bool desktop = false)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* argv[] = {USER_PEER_PATH, "wallpaper", picture.c_str(), desktop ? "desktop" : nullptr, nullptr};
        if (posix_spawn(&m_pid, USER_PEER_PATH, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    ~PeerWallpaper()
    {
        if (m_pid > 0)
            Kill();
        close(m_input);
        close(m_output);
    }
    // Its change shown (its line "shown" came).
    bool Shown() { return Reply() == "shown"; }
    // "stop" (the user's values set back) or "start" (its picture and the key again), done.
    bool Tell(const std::string& command)
    {
        const std::string line = command + "\n";
        return write(m_input, line.data(), line.size()) == ssize_t(line.size()) &&
               Reply() == (command == "start" ? "shown" : "stopped");
    }
    // Sets the user's values back and ends: its exit code.
    int End()
    {
        if (write(m_input, "end\n", 4) != 4)
            return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::string Reply()
    {
        std::string line;
        char c;
        pollfd p{m_output, POLLIN, 0};
        while (poll(&p, 1, 30000) > 0 && read(m_output, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    pid_t m_pid = -1;
    int m_input = -1, m_output = -1;
};

// After another program chose `chosen` while a run showed its own picture:
// the run stops (as the player stops at that change), starts (its own
// picture shows again) and stops again, then ends, and another process
// looks at the desktop; the choice shows after each of these but the start.
void StopStartStopEndAndLook(PeerWallpaper& run, const std::string& chosen,
                             const std::function<void(const char*)>& chosenShows, const std::function<bool()>& ownShows)
{
    ASSERT_TRUE(run.Tell("stop"));
    chosenShows("after the run's stop");
    ASSERT_TRUE(run.Tell("start"));
    EXPECT_TRUE(ownShows()) << "the run's own picture again";
    ASSERT_TRUE(run.Tell("stop"));
    chosenShows("after Start and Stop");
    EXPECT_EQ(run.End(), 0);
    chosenShows("after the run's end");
    std::string looked;
    EXPECT_EQ(usertest::Run({USER_PEER_PATH, "look"}, true, &looked), 0);
    EXPECT_EQ(looked, chosen + "\n");
    chosenShows("after a later look");
}

// A window manager alone on the real desktops' server, the user's own
// background (a setter's pixmap) and store (a picture cropped, "10"), both
// kept for comparing; skipped where a program is missing.
struct UsersRootDesktop {
    std::unique_ptr<Session> session;
    Display* dpy = nullptr;
    std::unique_ptr<RootBackground> root;
    unsigned long setters = 0;
    std::string hive, lake, own, other;
    Image shot;
    ~UsersRootDesktop()
    {
        if (root)
            root->ClearUsers();
        if (dpy)
            XCloseDisplay(dpy);
        for (const std::string& f : {lake, own, other})
            if (!f.empty())
                std::filesystem::remove(f);
    }
};

void StartUsersRootDesktop(UsersRootDesktop& d)
{
    for (const char* needed : {"Xvfb", "openbox"})
        if (!Installed(needed))
            GTEST_SKIP() << needed << " is not installed";
    Xvfb* server = RealDesktopServer();
    ASSERT_TRUE(server->Running()) << server->Failure();
    d.session = std::make_unique<Session>(server->Display());
    d.dpy = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(d.dpy, nullptr);
    ASSERT_TRUE(d.session->Start({"openbox"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string id = std::to_string(getpid());
    d.lake = WriteBmp("desktop-users-lake-" + id + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x3a6ea5));
    d.own = WriteBmp("desktop-users-own-" + id + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x100010));
    d.other = WriteBmp("desktop-users-other-" + id + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x30A050));
    SetDesktopValue("WallPaper", d.lake.c_str());
    SetDesktopValue("WallpaperStyle", "10");
    d.hive = DesktopHive();
    d.root = std::make_unique<RootBackground>(d.dpy);
    d.setters = d.root->SetUsers(0x204080);
    ASSERT_TRUE(Screenshot(0, d.shot));
}

// A wallpaper run killed while it shows: the next start puts the user's
// background and store back first, so that its own end leaves them as they
// were before the first run, the root's properties naming the user's pixmap.
TEST(DesktopStoreOnXvfb, AKilledRunsDesktopComesBackWithTheNextStartsEnd)
{
    UsersRootDesktop d;
    StartUsersRootDesktop(d);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    {
        PeerWallpaper killed(d.own);
        ASSERT_TRUE(killed.Shown());
        EXPECT_NE(d.root->Property(true), d.setters);
        EXPECT_EQ(d.root->PixmapMiddle(), 0x100010u);
        killed.Kill();
    }
    EXPECT_NE(d.root->Property(true), d.setters) << "nothing ran at the kill";
    EXPECT_NE(DesktopHive(), d.hive) << "nothing ran at the kill";
    PeerWallpaper next(d.own);
    ASSERT_TRUE(next.Shown());
    EXPECT_EQ(d.root->PixmapMiddle(), 0x100010u);
    EXPECT_EQ(next.End(), 0);
    EXPECT_EQ(d.root->Property(true), d.setters);
    EXPECT_EQ(d.root->Property(false), d.setters);
    EXPECT_EQ(DesktopHive(), d.hive);
    Image shot;
    ASSERT_TRUE(Screenshot(0, shot));
    EXPECT_EQ(PixelsDiffering(shot, d.shot), 0u);
}

// While a wallpaper run shows its own picture, another process's first look
// leaves it alone; a picture that process sets is the user's choice from
// then on: it stays when the run ends, and nothing a later look does puts
// the old desktop back. So is a background a setter of root backgrounds
// names (killing the client of the one named before, ours, as they do): the
// run hears of it as of a change of the desktop picture, which names none.
class AnotherProgramsRoot : public ::testing::TestWithParam<bool> {};

TEST_P(AnotherProgramsRoot, WhileARunShowsItsOwnIsTheUsersFromThenOn)
{
    const bool setter = GetParam();
    if (setter && !Installed("hsetroot"))
        GTEST_SKIP() << "hsetroot is not installed";
    UsersRootDesktop d;
    StartUsersRootDesktop(d);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    if (!W32HasDisplay())
        GTEST_SKIP() << "this process already runs headless";
    PeerWallpaper run(d.own, setter);
    ASSERT_TRUE(run.Shown());
    const unsigned long runs = d.root->Property(true);
    EXPECT_NE(runs, d.setters);

    std::string chosenPicture;
    if (setter) {
        ASSERT_EQ(usertest::Run({"hsetroot", "-solid", "#30A050"}, true), 0);
        EXPECT_TRUE(PumpUntil([&] { return DesktopHive().rfind("WallPaper=1:;", 0) == 0; }, HangGuardMs()))
            << "the run never heard of the user's choice: " << DesktopHive();
    } else {
        // This process's first look.
        char shown[MAX_PATH] = {};
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, shown, 0));
        EXPECT_EQ(std::string(shown), d.own);
        EXPECT_EQ(d.root->Property(true), runs) << "the running run's desktop was put back under it";
        // Its own picture, as a picture viewer sets one.
        ASSERT_TRUE(
            SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(d.other.c_str()), SPIF_SENDCHANGE));
        chosenPicture = d.other;
    }
    const unsigned long chosen = d.root->Property(true);
    EXPECT_NE(chosen, runs);
    EXPECT_NE(chosen, d.setters);
    EXPECT_EQ(d.root->PixmapMiddle(), 0x30A050u);

    // The run stops, as the player stops at that change: the chosen
    // background stays (a picture cropped, as the user's style has it).
    // "Start" then "Stop" bring it back, not the picture the run read first;
    // the run's end and a later look change nothing.
    auto chosenShows = [&](const char* when) {
        EXPECT_EQ(DesktopHive(), "WallPaper=1:" + chosenPicture + ";WallpaperStyle=1:10;TileWallpaper=absent;")
            << when;
        EXPECT_EQ(d.root->Property(true), chosen) << when;
        EXPECT_EQ(d.root->Property(false), chosen) << when;
        EXPECT_EQ(d.root->PixmapMiddle(), 0x30A050u) << when;
        EXPECT_FALSE(std::filesystem::exists(d.session->Root() / "registry/desktop-saved"))
            << when << ": a later look would put the desktop the run first read back";
    };
    StopStartStopEndAndLook(run, chosenPicture, chosenShows, [&] { return d.root->PixmapMiddle() == 0x100010u; });
}

INSTANTIATE_TEST_SUITE_P(DesktopStoreOnXvfb, AnotherProgramsRoot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BySetterOfRootBackgrounds" : "ThroughTheSystem");
                         });

// The user's own picture, cropped (or in the style shown, without
// `cropped`), as the desktop program's own settings set it.
void SetUsersPicture(const std::string& program, const std::string& picture, bool cropped = true)
{
    if (program == "pcmanfm") {
        if (cropped)
            Run({"pcmanfm", "--set-wallpaper=" + picture, "--wallpaper-mode=crop"}, true);
        else
            Run({"pcmanfm", "--set-wallpaper=" + picture}, true);
        return;
    }
    if (program == "nemo-desktop") {
        Run({"gsettings", "set", "org.cinnamon.desktop.background", "picture-uri", "file://" + picture}, false);
        if (cropped)
            Run({"gsettings", "set", "org.cinnamon.desktop.background", "picture-options", "zoom"}, false);
        return;
    }
    if (program == "caja") {
        Run({"gsettings", "set", "org.mate.background", "picture-filename", picture}, false);
        if (cropped)
            Run({"gsettings", "set", "org.mate.background", "picture-options", "zoom"}, false);
        return;
    }
    for (const std::string& base : XfdesktopBackdrops()) {
        Run({"xfconf-query", "-c", "xfce4-desktop", "-p", base + "/last-image", "-s", picture}, true);
        if (cropped)
            Run({"xfconf-query", "-c", "xfce4-desktop", "-p", base + "/image-style", "-s", "5"}, true);
    }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// While a wallpaper run shows its own picture on a desktop program, a
// picture another program sets is the user's choice from then on: the run's
// stop (the player stops at that change) leaves it with the user's style and
// colour, "Start" then "Stop" bring it back rather than the picture the run
// read first, and the run's end leaves nothing that a later look would put
// back over it. A picture the program cannot read is no choice: the user's
// own comes back as it would have. Chosen in the desktop program's own
// settings, the run hears of it as of any change of the desktop picture, and
// the style the run showed it in gives way to the user's.
struct DesktopProgramCase {
    const char* windowManager;
    const char* program;
    bool unreadable;
    bool inItsSettings = false;  // chosen there, not through the system by another program
    friend void PrintTo(const DesktopProgramCase& c, std::ostream* os)
    {
        *os << c.windowManager << " + " << c.program << (c.unreadable ? ", a picture it cannot read" : "")
            << (c.inItsSettings ? ", chosen in its own settings" : "");
    }
};

class AnotherProgramsPicture : public ::testing::TestWithParam<DesktopProgramCase> {};

TEST_P(AnotherProgramsPicture, WhileARunShowsItsOwnIsTheUsersFromThenOn)
{
    const std::string program = GetParam().program;
    RealSession real;
    StartRealSession(real, GetParam().windowManager, program);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    ASSERT_TRUE(session.StartDesktop(program));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(real.dpy, program) != 0; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // it writes its first settings as it starts
    const std::string id = std::to_string(getpid());
    struct Pictures {
        std::string lake, own, other;
        ~Pictures()
        {
            for (const std::string& f : {lake, own, other})
                std::filesystem::remove(f);
        }
    } p{WriteBmp("desktop-choice-lake-" + id + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x3a6ea5)),
        WriteBmp("desktop-choice-own-" + id + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x100010)),
        WriteBmp("desktop-choice-other-" + id + ".bmp", 4, 4, std::vector<uint32_t>(16, 0x30A050))};
    const std::filesystem::path home = session.Home();
    SetUsersPicture(program, p.lake);
    ASSERT_TRUE(PumpUntil([&] { return DesktopSettings(program, home).find(p.lake) != std::string::npos; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string users = DesktopSettings(program, home);
    const std::string missing = p.other + ".missing";
    const std::string chosen = GetParam().unreadable ? users : Replaced(users, p.lake, p.other);
    const std::string shows = GetParam().unreadable ? p.lake : p.other;
    const uint8_t colour[3] = {GetParam().unreadable ? uint8_t(0x3a) : uint8_t(0x30),
                               GetParam().unreadable ? uint8_t(0x6e) : uint8_t(0xA0),
                               GetParam().unreadable ? uint8_t(0xa5) : uint8_t(0x50)};

    PeerWallpaper run(p.own, GetParam().inItsSettings);
    ASSERT_TRUE(run.Shown());
    EXPECT_NE(DesktopSettings(program, home).find(p.own), std::string::npos);
    if (GetParam().inItsSettings) {
        SetUsersPicture(program, p.other, false);
        EXPECT_TRUE(PumpUntil([&] { return DesktopHive().find("WallPaper=1:" + p.other + ";") != std::string::npos; },
                              HangGuardMs()))
            << "the run never heard of the user's choice: " << DesktopHive();
    } else {
        // Another program's picture, as a picture viewer sets one.
        const std::string& set = GetParam().unreadable ? missing : p.other;
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(set.c_str()), SPIF_SENDCHANGE));
    }

    auto chosenShows = [&](const char* when) {
        EXPECT_EQ(DesktopSettings(program, home), chosen) << when;
        char shown[MAX_PATH] = {};
        EXPECT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, shown, 0));
        EXPECT_EQ(std::string(shown), shows) << when;
        Image shot;
        EXPECT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && Distance(shot.At(400, 300), colour) <= 2; }, HangGuardMs()))
            << when << ": the desktop shows " << shows;
        EXPECT_FALSE(std::filesystem::exists(session.Root() / "registry/desktop-saved"))
            << when << ": a later look would put the desktop the run first read back";
    };
    StopStartStopEndAndLook(run, shows, chosenShows,
                            [&] { return DesktopSettings(program, home).find(p.own) != std::string::npos; });
}

INSTANTIATE_TEST_SUITE_P(DesktopStoreOnXvfb, AnotherProgramsPicture,
                         ::testing::Values(DesktopProgramCase{"openbox", "pcmanfm", false},
                                           DesktopProgramCase{"xfwm4", "xfdesktop", false},
                                           DesktopProgramCase{"openbox", "pcmanfm", true},
                                           DesktopProgramCase{"openbox", "pcmanfm", false, true},
                                           DesktopProgramCase{"xfwm4", "xfdesktop", false, true},
                                           DesktopProgramCase{"openbox", "caja", false},
                                           DesktopProgramCase{"openbox", "caja", false, true}),
                         [](const ::testing::TestParamInfo<DesktopProgramCase>& info) {
                             return std::string(info.param.program) + (info.param.unreadable ? "_unreadable" : "") +
                                    (info.param.inItsSettings ? "_inItsSettings" : "");
                         });

// A program sets no picture while the user has one: the desktop program
// shows its colour alone, said in its own words for none, and its picture
// setting keeps the user's picture (an empty name there would lose it); the
// user's picture set again brings back their settings exactly.
struct NoPictureCase {
    const char* program;
    int colour;  // the colour alone where the test knows it; -1 where it does not
    friend void PrintTo(const NoPictureCase& c, std::ostream* os) { *os << "openbox + " << c.program; }
};

class NoPicture : public ::testing::TestWithParam<NoPictureCase> {};

TEST_P(NoPicture, IsTheProgramsOwnWordForNoneNeverAnEmptyName)
{
    const std::string program = GetParam().program;
    RealSession real;
    StartRealSession(real, "openbox", program);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    const std::filesystem::path home = session.Home();
    // Set in its preferences before it starts where it keeps no settings before, else once it runs.
    std::string lake = session.SetUsersPicture(program);
    ASSERT_TRUE(session.StartDesktop(program));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(real.dpy, program) != 0; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // it writes its first settings as it starts
    const OwnPicture ownLake("desktop-nopicture-lake");
    if (lake.empty()) {
        lake = ownLake.path;
        SetUsersPicture(program, lake);
    }
    ASSERT_TRUE(PumpUntil([&] { return DesktopSettings(program, home).find(lake) != std::string::npos; }, HangGuardMs()));
    const std::string users = DesktopSettings(program, home);

    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(""), SPIF_SENDCHANGE));
    char shown[MAX_PATH] = {"?"};
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, shown, 0));
    EXPECT_EQ(std::string(shown), "") << program << ": the colour alone";
    EXPECT_NE(DesktopSettings(program, home).find(lake), std::string::npos)
        << program << ": its picture setting still names the user's picture\n" << DesktopSettings(program, home);
    if (GetParam().colour >= 0) {
        const uint8_t colour[3] = {uint8_t(GetParam().colour >> 16), uint8_t(GetParam().colour >> 8),
                                   uint8_t(GetParam().colour)};
        Image shot;
        EXPECT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && Distance(shot.At(400, 300), colour) <= 2; }, HangGuardMs()))
            << program << ": the screen shows its colour alone";
    }
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(lake.c_str()), SPIF_SENDCHANGE));
    EXPECT_EQ(DesktopSettings(program, home), users) << program << ": the user's settings again";
}

INSTANTIATE_TEST_SUITE_P(DesktopStoreOnXvfb, NoPicture,
                         ::testing::Values(NoPictureCase{"pcmanfm-qt", 0x305070}, NoPictureCase{"xfdesktop", -1},
                                           NoPictureCase{"nemo-desktop", -1}),
                         [](const ::testing::TestParamInfo<NoPictureCase>& info) {
                             std::string name = info.param.program;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Lines of pcmanfm's settings but the picture and its mode.
std::string WithoutPicture(const std::string& text)
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("wallpaper_mode=", 0) != 0 && line.rfind("wallpaper=", 0) != 0)
            out += line + "\n";
    return out;
}

// While a wallpaper run shows its own picture on pcmanfm, the user moves an
// icon (pcmanfm keeps its place in the same settings file as the picture):
// the run's end takes back its picture and mode alone, and the icon stays
// where the user put it.
TEST(DesktopStoreOnXvfb, AnIconMovedWhileARunShowsItsOwnPictureStaysWhereTheUserPutIt)
{
    RealSession real;
    StartRealSession(real, "openbox", "pcmanfm");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    ASSERT_TRUE(session.Start({"pcmanfm", "--desktop"}));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(real.dpy, "pcmanfm") != 0; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // it writes its first settings as it starts
    Image alone;
    ASSERT_TRUE(Screenshot(0, alone));
    const std::filesystem::path home = session.Home();
    const std::string users = DesktopSettings("pcmanfm", home);
    const OwnPicture picture("desktop-moved-own");
    const std::string& own = picture.path;

    PeerWallpaper run(own, true);
    ASSERT_TRUE(run.Shown());
    const std::string shown = DesktopSettings("pcmanfm", home);
    ASSERT_NE(shown.find(own), std::string::npos);
    // The first icon, from the desktop alone (its picture the colour alone).
    const uint8_t* background = alone.At(alone.width - 1, alone.height - 1);
    int ix = -1, iy = -1;
    for (int y = 0; y < alone.height / 2 && ix < 0; ++y)
        for (int x = 0; x < alone.width / 4 && ix < 0; ++x)
            if (Distance(alone.At(x, y), background) > 100) {
                ix = x + 8;
                iy = y + 8;
            }
    ASSERT_GE(ix, 0) << "no icon on the desktop";
    XTestFakeMotionEvent(real.dpy, -1, ix, iy, CurrentTime);
    XTestFakeButtonEvent(real.dpy, 1, True, CurrentTime);
    for (int step = 1; step <= 20; ++step) {
        XTestFakeMotionEvent(real.dpy, -1, ix + step * 20, iy + step * 12, CurrentTime);
        XSync(real.dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XTestFakeButtonEvent(real.dpy, 1, False, CurrentTime);
    XSync(real.dpy, False);
    std::string moved;
    ASSERT_TRUE(PumpUntil(
        [&] {
            moved = DesktopSettings("pcmanfm", home);
            return WithoutPicture(moved) != WithoutPicture(shown);
        },
        HangGuardMs()))
        << "pcmanfm kept no new place of the icon";
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the run's looks at the settings
    moved = DesktopSettings("pcmanfm", home);

    EXPECT_EQ(run.End(), 0);
    const std::string after = DesktopSettings("pcmanfm", home);
    EXPECT_EQ(WithoutPicture(after), WithoutPicture(moved)) << "the icon's new place, and all else as it was";
    for (const char* key : {"wallpaper_mode=", "wallpaper="}) {
        auto line = [&](const std::string& text) {
            const size_t at = text.find(std::string("\n") + key);
            return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        };
        EXPECT_EQ(line(after), line(users)) << key << " as the user had it";
    }
    EXPECT_FALSE(std::filesystem::exists(session.Root() / "registry/desktop-saved"));
}

// While a wallpaper run shows its own picture on xfdesktop, the user sets
// its colour (as its settings do): the run's end takes back its picture and
// leaves that colour.
TEST(DesktopStoreOnXvfb, AColourSetInXfdesktopWhileARunShowsItsOwnStaysTheUsers)
{
    RealSession real;
    StartRealSession(real, "openbox", "xfdesktop");
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    ASSERT_TRUE(session.Start({"xfdesktop"}));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(real.dpy, "xfdesktop") != 0; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<std::string> bases = XfdesktopBackdrops();
    ASSERT_FALSE(bases.empty());
    // The user's desktop: the colour alone, xfdesktop's own.
    for (const std::string& base : bases)
        usertest::Run({"xfconf-query", "-c", "xfce4-desktop", "-p", base + "/image-style", "-s", "0"}, true);
    const std::string users = DesktopSettings("xfdesktop", session.Home());
    const OwnPicture own("desktop-colour-own");

    PeerWallpaper run(own.path, true);
    ASSERT_TRUE(run.Shown());
    for (const std::string& base : bases)
        usertest::Run({"xfconf-query", "-c", "xfce4-desktop", "-p", base + "/rgba1", "-n", "-t", "double", "-t",
                       "double", "-t", "double", "-t", "double", "-s", "0.2", "-s", "0.4", "-s", "0.6", "-s", "1"},
                      true);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the run's looks at the settings
    EXPECT_EQ(run.End(), 0);

    const uint8_t chosen[3] = {51, 102, 153};
    Image shot;
    EXPECT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && Distance(shot.At(700, 500), chosen) <= 2; }, HangGuardMs()))
        << "the desktop shows the user's colour";
    std::string colour;
    usertest::Run({"xfconf-query", "-c", "xfce4-desktop", "-p", bases[0] + "/rgba1"}, true, &colour);
    EXPECT_NE(colour.find("0.400000"), std::string::npos) << colour;
    // All else as the user had it (the list prints no colour's value).
    auto withoutColour = [](const std::string& text) {
        std::istringstream in(text);
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.find("/rgba1") == std::string::npos)
                out += line + "\n";
        return out;
    };
    EXPECT_EQ(withoutColour(DesktopSettings("xfdesktop", session.Home())), withoutColour(users));
    EXPECT_FALSE(std::filesystem::exists(session.Root() / "registry/desktop-saved"));
}

// On the desktops that keep their background in gsettings keys, what the
// user has comes back exactly however a wallpaper run ends (its stop, its
// end, a kill and the next start's end): a key the user set with its value
// (a picture whose name wants quoting, or escaping in a URI), a key never set
// unset again rather than set to its default. The desktop store reads the
// user's picture from the keys.
struct GsettingsDesktop {
    const char* program;
    const char* schema;
    const char* pictureKey;
    bool uri;
    const char* gradient;  // a shading other than the default's
    friend void PrintTo(const GsettingsDesktop& d, std::ostream* os) { *os << d.program; }
};

class GsettingsDesktops : public ::testing::TestWithParam<GsettingsDesktop> {};

TEST_P(GsettingsDesktops, GetTheUsersKeysBackExactlyHoweverARunEnds)
{
    const GsettingsDesktop& d = GetParam();
    RealSession real;
    StartRealSession(real, "openbox", d.program);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
        return;
    Session& session = *real.session;
    ASSERT_TRUE(session.StartDesktop(d.program));
    ASSERT_TRUE(PumpUntil([&] { return DesktopWindowOf(real.dpy, d.program) != 0; }, HangGuardMs()));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // it writes its first settings as it starts
    const std::filesystem::path home = session.Home();
    const OwnPicture ownPicture("desktop-gsettings-own");
    const std::string& own = ownPicture.path;
    const std::filesystem::path odd = session.Root() / "a picture's name #1.bmp";
    std::filesystem::copy_file(own, odd);
    struct Users {
        const char* what;
        std::vector<std::pair<std::string, std::string>> keys;  // set with gsettings; none: as the program left them
    };
    // In double quotes, as the name holds a single one; in a URI as GLib escapes it.
    const std::string oddValue =
        "\"" + (d.uri ? "file://" + Replaced(Replaced(odd.string(), " ", "%20"), "#", "%23") : odd.string()) + "\"";
    const Users cases[] = {
        {"keys never set", {}},
        {"every key set",
         {{d.pictureKey, oddValue},
          {"picture-options", "'centered'"},
          {"primary-color", "'#123456'"},
          {"color-shading-type", d.gradient}}},
    };
    for (const Users& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [key, value] : c.keys)
            ASSERT_EQ(usertest::Run({"gsettings", "set", d.schema, key, value}, false), 0) << key << " " << value;
        const std::string users = DesktopSettings(d.program, home);
        std::string picture;
        ASSERT_EQ(usertest::Run({"gsettings", "get", d.schema, d.pictureKey}, false, &picture), 0);
        std::string looked;
        EXPECT_EQ(usertest::Run({USER_PEER_PATH, "look"}, true, &looked), 0);
        if (!c.keys.empty()) {
            EXPECT_EQ(looked, odd.string() + "\n") << "the user's picture as the desktop reads it";
        }

        PeerWallpaper run(own);
        ASSERT_TRUE(run.Shown());
        std::string now;
        usertest::Run({"gsettings", "get", d.schema, d.pictureKey}, false, &now);
        EXPECT_EQ(now, std::string(d.uri ? "'file://" : "'") + own + "'\n");
        usertest::Run({"gsettings", "get", d.schema, "primary-color"}, false, &now);
        EXPECT_EQ(now, "'#100010'\n") << "the key colour";
        if (d.program == std::string("caja")) {
            // caja draws the keys' picture: the key behind its icons.
            const uint8_t key[3] = {16, 0, 16};
            Image shot;
            EXPECT_TRUE(PumpUntil([&] { return Screenshot(0, shot) && Distance(shot.At(800, 300), key) <= 2; }, HangGuardMs()));
        }
        ASSERT_TRUE(run.Tell("stop"));
        EXPECT_EQ(DesktopSettings(d.program, home), users) << "after the run's stop";
        ASSERT_TRUE(run.Tell("start"));
        run.Kill();
        EXPECT_NE(DesktopSettings(d.program, home), users) << "nothing ran at the kill";
        PeerWallpaper next(own);
        ASSERT_TRUE(next.Shown());
        EXPECT_EQ(next.End(), 0);
        EXPECT_EQ(DesktopSettings(d.program, home), users) << "after the next start's end";
        EXPECT_FALSE(std::filesystem::exists(session.Root() / "registry/desktop-saved"));
        usertest::Run({"gsettings", "get", d.schema, d.pictureKey}, false, &now);
        EXPECT_EQ(now, picture);
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopStoreOnXvfb, GsettingsDesktops,
                         ::testing::Values(GsettingsDesktop{"caja", "org.mate.background", "picture-filename", false,
                                                            "'horizontal-gradient'"},
                                           GsettingsDesktop{"nemo-desktop", "org.cinnamon.desktop.background",
                                                            "picture-uri", true, "'horizontal'"}),
                         [](const ::testing::TestParamInfo<GsettingsDesktop>& info) {
                             return Replaced(info.param.program, "-", "_");
                         });

// The session ends while the desktop program's settings file holds the
// wallpaper's picture: before the process ends, the file gets the user's
// bytes back and the record of them goes (the desktop program, gone with the
// display, reads the user's own settings at its next start).
TEST(DesktopStoreOnXvfb, ALostDisplayPutsTheDesktopProgramsFileBack)
{
    if (!XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    // A fork of this process, which has no display yet: the child sees the
    // files made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* program;
        const char* file;     // in the configuration folder
        const char* shown;    // the file as the run left it
        const char* kept;     // the journal's records after the program's line
        const char* user;     // the file put back
    };
    const Case cases[] = {
        {"pcmanfm", "desktop-items-0.conf", "[*]\nwallpaper_mode=stretch\nwallpaper=/opt/t/Background.bmp\n", nullptr,
         "[*]\nwallpaper_mode=crop\nwallpaper=/home/u/lake.jpg\ndesktop_bg=#3a6ea5\n\n"},
        // Plasma's settings file: the user's picture, fill mode and colour
        // back in their group, a colour never set gone again.
        {"plasmashell", "plasma-org.kde.plasma.desktop-appletsrc",
         "[Containments][1]\nplugin=org.kde.plasma.folder\nwallpaperplugin=org.kde.image\n\n"
         "[Containments][1][Wallpaper][org.kde.image][General]\nColor=#100010\nFillMode=0\n"
         "Image=file:///opt/t/Background.bmp\n",
         "plasma\t1\torg.kde.image\tfile:///home/u/lake.jpg\t1\t\t\n",
         "[Containments][1]\nplugin=org.kde.plasma.folder\nwallpaperplugin=org.kde.image\n\n"
         "[Containments][1][Wallpaper][org.kde.image][General]\nFillMode=1\nImage=file:///home/u/lake.jpg\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("desktop-lost-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "registry");
        setenv("W32_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        const std::filesystem::path file = dir / c.file;
        std::ofstream(file, std::ios::binary) << c.shown;
        const std::filesystem::path journal = dir / "registry" / "desktop-saved";
        if (c.kept)
            std::ofstream(journal, std::ios::binary) << c.program << "\n" << c.kept;
        else
            std::ofstream(journal, std::ios::binary) << c.program << "\nfile " << file.string() << "\n"
                                                     << strlen(c.user) << "\n" << c.user << "\n";
        EXPECT_EXIT(
            {
                auto server = std::make_unique<Xvfb>();
                setenv("DISPLAY", server->Display().c_str(), 1);
                if (!W32HasDisplay())
                    _exit(3);
                server.reset();
                for (;;) {
                    MSG msg;
                    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            },
            ::testing::ExitedWithCode(1), "");
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_EQ(bytes.str(), c.user);
        EXPECT_FALSE(std::filesystem::exists(journal));
        unsetenv("W32_REGISTRY_DIR");
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir);
    }
}

// pcmanfm's running instance saves its settings once it is idle again after
// a request, which on a busy machine is seconds later and after it has drawn
// the picture. Here a stand-in on PATH takes each request and saves 2.5 s
// later, by renaming a whole new file over the old as pcmanfm does: the own
// picture is in the file when the change returns, and the user's bytes
// written back at the restore are not overwritten by a save that comes late.
TEST(DesktopStoreOnXvfb, APcmanfmThatSavesLateHoldsTheOwnPictureAndGetsTheUsersFileBack)
{
    if (!XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    Xvfb* server = RealDesktopServer();
    ASSERT_TRUE(server->Running()) << server->Failure();
    Session session(server->Display());
    const std::filesystem::path bin = session.Root() / "bin", pending = session.Root() / "pending";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(pending);
    std::ofstream(bin / "pcmanfm") << "#!/bin/sh\n"
                                      "file=\"$XDG_CONFIG_HOME/pcmanfm/default/desktop-items-0.conf\"\n"
                                      "for a; do case \"$a\" in\n"
                                      "--set-wallpaper=*) echo \"${a#*=}\" > \"$file.picture\";;\n"
                                      "--wallpaper-mode=*) mode=\"${a#*=}\";;\n"
                                      "esac; done\n"
                                      "touch " << pending.string() << "/$$\n"
                                      "( sleep 2.5\n"
                                      "  printf '[*]\\nwallpaper_mode=%s\\nwallpaper=%s\\n' \"$mode\" "
                                      "\"$(cat \"$file.picture\")\" > \"$file.new\"\n"
                                      "  mv \"$file.new\" \"$file\"; rm " << pending.string() << "/$$ ) >/dev/null 2>&1 &\n";
    std::filesystem::permissions(bin / "pcmanfm", std::filesystem::perms::owner_all);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    struct PathBack {
        std::string path;
        ~PathBack() { setenv("PATH", path.c_str(), 1); }
    } pathBack{path};

    const std::string lake = WriteBmp("desktop-lake-" + std::to_string(getpid()) + ".bmp", 4, 4,
                                      std::vector<uint32_t>(16, 0x3a6ea5));
    const std::string own = WriteBmp("desktop-late-" + std::to_string(getpid()) + ".bmp", 4, 4,
                                     std::vector<uint32_t>(16, 0x100010));
    const std::filesystem::path file = session.Home() / ".config/pcmanfm/default/desktop-items-0.conf";
    std::filesystem::create_directories(file.parent_path());
    const std::string users = "[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=" + lake +
                              "\ndesktop_bg=#3a6ea5\nshow_wm_menu=0\n";
    std::ofstream(file, std::ios::binary) << users;

    // Its desktop window, as pcmanfm's shows.
    ASSERT_TRUE(W32HasDisplay());
    Display* dpy = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closing(dpy, XCloseDisplay);
    MapDesktopWindow(dpy, "pcmanfm", "Pcmanfm");

    char saved[MAX_PATH] = {};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, saved, 0));
    EXPECT_EQ(std::string(saved), lake);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(own.c_str()), 0));
    EXPECT_NE(ReadBytes(file).find("wallpaper=" + own), std::string::npos) << ReadBytes(file);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, saved, 0));
    EXPECT_EQ(ReadBytes(file), users);
    // Every save it was asked for has landed.
    for (int i = 0; i < 200 && !std::filesystem::is_empty(pending); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::is_empty(pending));
    EXPECT_EQ(ReadBytes(file), users);
    std::filesystem::remove(lake);
    std::filesystem::remove(own);
}

}  // namespace
