// The layer's desktop windows: what the host search of a wallpaper program
// finds ("Progman", then after message 0x52C a "WorkerW" holding the icon
// view and the "WorkerW" host after it), what they paint (the background
// colour, the wallpaper by style on each monitor, the overlay where the key
// shows), and under Xvfb how they sit on the screen: desktop type, below a
// normal window, never taking the mouse.
#include "Support.h"

#include <ddraw.h>
#include <ddraw_test.h>
#include <platform_desktop.h>
#include <platform_test.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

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

// A 24-bit bottom-up BMP of w x h pixels given as 0xRRGGBB rows from the top.
std::string WriteBmp(const std::string& name, int w, int h, const std::vector<uint32_t>& pixels)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    const int row = (w * 3 + 3) & ~3;
    std::vector<uint8_t> file(54 + size_t(row) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = pixels[size_t(y) * w + x];
            uint8_t* o = &file[54 + size_t(h - 1 - y) * row + size_t(x) * 3];
            o[0] = uint8_t(p);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p >> 16);
        }
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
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
    return PumpUntil([&] { return platform_desktop::DesktopPicture(pixels, area); }, 5000);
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
        5000));
    for (uint32_t& p : pixels)
        p &= 0xFFFFFF;
    EXPECT_EQ(pixels, expected);

    // Hiding the overlay shows the key again; a new wallpaper is painted at once.
    ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_HIDE, nullptr), DD_OK);
    EXPECT_TRUE(PumpUntil(
        [&] { return platform_desktop::DesktopPicture(pixels, area) && pixels[0] == 0x100010u; }, 5000));
    char none[] = "";
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, none, SPIF_SENDCHANGE));
    EXPECT_TRUE(PumpUntil([&] { return platform_desktop::DesktopPicture(pixels, area) && pixels[7] != 1u; }, 5000))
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
    EXPECT_TRUE(PumpUntil(desktopShows, 5000));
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

}  // namespace
