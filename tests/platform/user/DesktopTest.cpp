// The layer's desktop services: the wallpaper setting in the layer's own
// hive, its change announcement, and composition from the compositing
// manager's selection (a stand-in manager that only owns the selection).
#include "DesktopSession.h"
#include "Support.h"

#include <dwmapi.h>
#include <platform_desktop.h>

#include <X11/Xlib.h>

#include <memory>

using namespace usertest;

namespace {

std::unique_ptr<Xvfb> g_server;  // stopped at exit, after the layer let go of it

std::string StoredWallpaper(DWORD* type = nullptr)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char data[600];
    DWORD size = sizeof data, t = 0;
    const LONG r = RegQueryValueExA(key, "WallPaper", nullptr, &t, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (type)
        *type = t;
    return r == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
}

TEST(DesktopWallpaper, SetWritesTheHiveWithoutZeroAndGetReadsItBack)
{
    const char* const paths[] = {
        "C:\\Windows\\Web\\Wallpaper\\img0.jpg",
        "/home/user/My Pictures/lake \"blue\".png",
        "/tmp/caf\xc3\xa9/\xe6\xb9\x96.bmp",
        "",
    };
    for (const char* path : paths) {
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path), 0)) << path;
        DWORD type = 0;
        EXPECT_EQ(StoredWallpaper(&type), path) << "stored bytes, no terminating zero";
        EXPECT_EQ(type, DWORD(REG_SZ));
        char read[MAX_PATH] = "x";
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, read, 0));
        EXPECT_STREQ(read, path);
    }
}

TEST(DesktopWallpaper, GetFailsOnTooSmallABufferAndAbsentReadsEmpty)
{
    char read[8] = "x";
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof read, read, 0));
    EXPECT_STREQ(read, "") << "no value yet";
    char path[] = "/a/long/path.png";
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, 0));
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof read, read, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(DesktopWallpaper, SendChangeAnnouncesToTopLevelWindows)
{
    Recorder::Register();
    HWND window = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    for (UINT flags : {0u, UINT(SPIF_UPDATEINIFILE), UINT(SPIF_SENDCHANGE), UINT(SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)}) {
        Recorder::Clear();
        char path[] = "/p.bmp";
        ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, flags));
        const auto seen = Recorder::Of(WM_SETTINGCHANGE);
        if (flags & SPIF_SENDCHANGE) {
            ASSERT_EQ(seen.size(), 1u) << "flags " << flags;
            EXPECT_EQ(seen[0].hwnd, window);
            EXPECT_EQ(seen[0].wParam, WPARAM(SPI_SETDESKWALLPAPER));
        } else {
            EXPECT_TRUE(seen.empty()) << "flags " << flags;
        }
    }
    DestroyWindow(window);
}

TEST(DesktopComposition, SwitchIsRecordedByOrdinalAndChangesNothing)
{
    HMODULE dwm = LoadLibraryA("dwmapi.dll");
    ASSERT_NE(dwm, nullptr);
    auto enable = reinterpret_cast<HRESULT(WINAPI*)(UINT)>(
        reinterpret_cast<void*>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))));
    auto query = reinterpret_cast<HRESULT(WINAPI*)(BOOL*)>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(GetProcAddress(dwm, MAKEINTRESOURCEA(103)), nullptr);
    platform_desktop::ClearCompositionSwitches();
    platform_desktop::SetFakeComposition(1);
    EXPECT_EQ(enable(0), S_OK);
    EXPECT_EQ(enable(1), S_OK);
    BOOL on = FALSE;
    EXPECT_EQ(query(&on), S_OK);
    EXPECT_TRUE(on);
    EXPECT_EQ(platform_desktop::CompositionSwitches(),
              (std::vector<std::string>{"DwmEnableComposition(0)", "DwmEnableComposition(1)"}));
    EXPECT_EQ(query(nullptr), E_INVALIDARG);
    platform_desktop::SetFakeComposition(-1);
}

// The layer on a server of the test's own.
class DesktopOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        g_server = std::make_unique<Xvfb>();
        ASSERT_TRUE(g_server->Running()) << g_server->Failure();
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless";
    }
};

// Composition is on while a compositing manager owns the selection, and the
// top-level windows hear when that changes; where a desktop program draws
// the desktop it stays off (only the keyed overlay leaves the program's icons
// on top), and a manager coming or going changes nothing to tell.
TEST_F(DesktopOnX, CompositionFollowsTheCompositingManagerWhereNoDesktopProgramDrawsTheDesktop)
{
    Recorder::Register();
    HWND top = CreateWindowExA(0, "Recorder", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    auto changes = [] { return Recorder::Of(WM_DWMCOMPOSITIONCHANGED).size(); };
    struct Case {
        const char* desktop;
        bool follows;  // the answer follows the manager
    };
    for (const Case& c : {Case{"no desktop program", true}, Case{"a desktop program's window", false}}) {
        SCOPED_TRACE(c.desktop);
        Recorder::Clear();
        // The stand-in manager, and the desktop program's window (as pcmanfm's
        // shows), each on a connection of its own.
        Display* manager = XOpenDisplay(g_server->Display().c_str());
        ASSERT_NE(manager, nullptr);
        std::unique_ptr<Display, int (*)(Display*)> program(c.follows ? nullptr : XOpenDisplay(g_server->Display().c_str()),
                                                            XCloseDisplay);
        if (!c.follows) {
            ASSERT_TRUE(program);
            MapDesktopWindow(program.get(), "pcmanfm", "Pcmanfm");
        }
        BOOL on = TRUE;
        ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
        EXPECT_FALSE(on) << "a bare server has no compositing manager";
        const Atom selection = XInternAtom(manager, "_NET_WM_CM_S0", False);
        const ::Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(manager, selection, owner, CurrentTime);
        XSync(manager, False);
        ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
        EXPECT_EQ(bool(on), c.follows);
        if (c.follows) {
            ASSERT_TRUE(PumpUntil([&] { return changes() == 1; }, usertest::HangGuardMs())) << "the manager came";
        }
        // Another manager taking over leaves composition on: nothing to tell.
        const ::Window second = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(manager, selection, second, CurrentTime);
        XSync(manager, False);
        XCloseDisplay(manager);  // the manager goes: the selection has no owner
        ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
        EXPECT_FALSE(on);
        if (c.follows) {
            ASSERT_TRUE(PumpUntil([&] { return changes() == 2; }, usertest::HangGuardMs())) << "the manager went";
        }
        PumpUntil([] { return false; }, 500);
        EXPECT_EQ(changes(), c.follows ? 2u : 0u);
        for (const auto& r : Recorder::Of(WM_DWMCOMPOSITIONCHANGED))
            EXPECT_EQ(r.hwnd, top);
    }
    DestroyWindow(top);
}

// A desktop program's window is found wherever the window manager put it:
// on the root, in a frame, or in a frame's wrapper (KWin's), each of which
// ends composition's answer under a compositing manager.
TEST_F(DesktopOnX, ADesktopProgramsWindowCountsWhereverTheWindowManagerPutsIt)
{
    Display* manager = XOpenDisplay(g_server->Display().c_str());
    ASSERT_NE(manager, nullptr);
    const ::Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(manager, False);
    for (int frames = 0; frames <= 3; ++frames) {
        SCOPED_TRACE(std::to_string(frames) + " frames around it");
        Display* program = XOpenDisplay(g_server->Display().c_str());
        ASSERT_NE(program, nullptr);
        ::Window parent = DefaultRootWindow(program);
        for (int i = 0; i < frames; ++i) {
            parent = XCreateSimpleWindow(program, parent, 0, 0, 64, 64, 0, 0, 0);
            XMapWindow(program, parent);
        }
        const ::Window desktop = XCreateSimpleWindow(program, parent, 0, 0, 64, 64, 0, 0, 0);
        MapAsDesktop(program, desktop, "plasmashell", "plasmashell");
        BOOL on = TRUE;
        ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
        EXPECT_FALSE(on) << "the desktop program draws the desktop";
        XCloseDisplay(program);
        ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
        EXPECT_TRUE(on) << "its window went with it";
    }
    XCloseDisplay(manager);
}

}  // namespace
