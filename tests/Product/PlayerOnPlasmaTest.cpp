// The player as the animated wallpaper of a Plasma session on a small
// screen of the test's own: KWin compositing, plasmashell drawing the
// desktop with three files' icons and its panel, xembedsniproxy bringing the
// tray icon into Plasma's tray. The scene moves under the icons, the panel
// and a user's window stay drawn over it, Stop shows Plasma's desktop as
// Plasma draws it, and SIGTERM ends the player with Plasma's own wallpaper
// back. Skipped where KWin or plasmashell is not installed.
#include "PlayerProcess.h"

#include "platform/user/DesktopSession.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using usertest::Distance;
using usertest::Image;

constexpr int kWidth = 1024, kHeight = 600;
const UINT kStart = 1002, kStop = 1003;

// Waits until `done` holds: a guard against a hang, not a speed limit.
bool Within(int seconds, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(testguard::Seconds(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Says on stdout where the test is, and when: if the whole case runs past
// CTest's limit on a crowded machine, its output still tells the last step.
void Step(const char* what)
{
    static const auto start = std::chrono::steady_clock::now();
    printf("[%6.1f s] %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), what);
    fflush(stdout);
}

// A shot of the whole screen kept for a person to look at, where asked.
void KeepShot(const Image& shot, const std::string& name)
{
    if (const char* shots = getenv("TARN_KEEP_SHOTS"))
        usertest::WritePng(std::string(shots) + "/plasma_player_" + name + ".png", shot);
}

// Counted over the screen against the desktop alone: what shots taken over a
// few seconds show of the scene and of Plasma's icons.
struct SceneSeen {
    size_t desktop = 0;  // pixels of the desktop's background compared
    size_t covered = 0;  // of those, unlike the desktop alone in the last shot
    size_t moved = 0;    // of those, changed from the first shot in a later one
    size_t keyShown = 0;  // of those, the key colour still showing in the last shot
    size_t iconPixels = 0;  // pixels of the icons' corner as the desktop alone shows them
    size_t iconsKept = 0;   // of those, in every shot as the desktop alone shows them
    std::string Said() const
    {
        return std::to_string(covered) + " of " + std::to_string(desktop) + " background pixels covered and " +
               std::to_string(moved) + " moved, " +
               std::to_string(keyShown) + " show the key; " + std::to_string(iconsKept) + " of " +
               std::to_string(iconPixels) + " pixels in the icons' corner as without the player";
    }
    // The scene covers most of the background and moves (a slow pan over a
    // calm sky and snow changes little of it in a second), and the icons
    // (their bodies opaque, their labels' soft edges not) show over it as
    // they did before.
    bool MovesUnderTheIcons() const
    {
        return desktop > 0 && covered >= desktop / 2 && moved >= desktop / 10 && keyShown <= desktop / 100 &&
               iconsKept >= 300;
    }
};

}  // namespace

class PlayerOnPlasmaTest : public PlayerProcessTest {
protected:
    // Pixels outside the panels that differ between two shots of a size.
    static size_t ChangedBesidePanels(Display* dpy, const Image& a, const Image& b)
    {
        const std::vector<RECT> panels = usertest::PanelRects(dpy);
        size_t changed = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                changed += !usertest::NearAny(panels, x, y, 0) && Distance(a.At(x, y), b.At(x, y)) > 8;
        return changed;
    }
    // Over the desktop's own pixels (not a panel, the user's window, or the
    // shadows KWin draws around them), what a first shot and later ones show
    // against the desktop alone.
    static SceneSeen Look(Display* dpy, const Image& alone, const Image& first, const std::vector<Image>& later,
                          const usertest::UsersWindow& users)
    {
        SceneSeen seen;
        const std::vector<RECT> panels = usertest::PanelRects(dpy);
        const uint8_t key[3] = {16, 0, 16};
        const Image& last = later.back();
        for (int y = 0; y < alone.height; y += 2)
            for (int x = 0; x < alone.width; x += 2) {
                if (usertest::NearAny(panels, x, y, 40) || users.Near(x, y, 40))
                    continue;
                bool kept = Distance(first.At(x, y), alone.At(x, y)) <= 8;
                bool moved = false;
                for (const Image& shot : later) {
                    kept = kept && Distance(shot.At(x, y), alone.At(x, y)) <= 8;
                    moved = moved || Distance(first.At(x, y), shot.At(x, y)) > 8;
                }
                if (x < alone.width / 4 && y < alone.height / 2) {
                    ++seen.iconPixels;
                    seen.iconsKept += kept;
                    continue;
                }
                ++seen.desktop;
                seen.covered += Distance(last.At(x, y), alone.At(x, y)) > 8;
                seen.moved += moved;
                seen.keyShown += Distance(last.At(x, y), key) <= 2;
            }
        return seen;
    }
    // Waits for the scene to move under the icons; the last of the shots that
    // showed it. A guard against a hang, with what it saw last: on a crowded
    // two-core machine the loading screen stayed over two minutes after the
    // first frame.
    static bool SceneShows(Display* dpy, const Image& alone, const usertest::UsersWindow& users, Image& last,
                           std::string& said)
    {
        return Within(300, [&] {
            Image first;
            std::vector<Image> later(3);
            if (!usertest::Screenshot(0, first))
                return false;
            for (Image& shot : later) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                if (!usertest::Screenshot(0, shot))
                    return false;
            }
            const SceneSeen seen = Look(dpy, alone, first, later, users);
            said = seen.Said();
            last = later.back();
            return seen.MovesUnderTheIcons();
        });
    }
    // Waits until the screen shows the desktop as it was alone, the panels'
    // clock and tray aside; how many pixels differed last.
    static bool DesktopAsAlone(Display* dpy, const Image& alone, Image& shot, size_t& differ)
    {
        return Within(60, [&] {
            if (!usertest::Screenshot(0, shot) || shot.width != alone.width || shot.height != alone.height)
                return false;
            differ = usertest::PanelPixelsDiffering(dpy, shot, alone) + ChangedBesidePanels(dpy, shot, alone);
            return differ == 0;
        });
    }
    // The screen once it stopped changing outside the panels, showing icons.
    static bool Settled(Display* dpy, Image& shot, std::string& seen)
    {
        Image before;
        return Within(180, [&] {
            seen = "no icons";
            if (!usertest::Screenshot(0, before) || !usertest::IconsShow(before))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            if (!usertest::Screenshot(0, shot) || shot.width != before.width || shot.height != before.height)
                return false;
            const size_t changed = ChangedBesidePanels(dpy, shot, before);
            seen = std::to_string(changed) + " pixels changing";
            return changed == 0;
        });
    }
};

TEST_F(PlayerOnPlasmaTest, TheSceneMovesUnderItsIconsStopShowsItsDesktopAndSigtermEndsWithItsWallpaperBack)
{
    for (const char* needed : {"kwin_x11", "plasmashell", "dbus-daemon", "Xvfb"})
        if (!usertest::Installed(needed))
            GTEST_SKIP() << needed << " is not installed";
    // The server outlives the test: this process's own connection to it,
    // made to find the player's window, ends the process when it is lost.
    static const std::unique_ptr<usertest::Xvfb> server = std::make_unique<usertest::Xvfb>(kWidth, kHeight);
    ASSERT_TRUE(server->Running()) << server->Failure();
    // The session's HOME, XDG folders and bus are the player's too; its
    // registry stays the player's own.
    usertest::Session session(server->Display(), false);
    ASSERT_TRUE(session.StartBus());
    // The layer's connection first: its error handler, the process's, keeps a
    // window that Plasma takes away while this test reads it (its splash
    // goes as it starts) from ending the process, as Xlib's own would.
    ASSERT_TRUE(W32HasDisplay());
    Display* dpy = XOpenDisplay(server->Display().c_str());
    ASSERT_NE(dpy, nullptr);
    std::unique_ptr<Display, int (*)(Display*)> closing(dpy, XCloseDisplay);
    Step("KWin starts");
    ASSERT_TRUE(session.Start({"kwin_x11"}));
    ASSERT_TRUE(usertest::WaitForCompositingManager(dpy, testguard::Seconds(60)));
    Step("plasmashell starts");
    ASSERT_TRUE(session.StartDesktop("plasmashell"));
    ASSERT_TRUE(Within(120, [&] { return usertest::DesktopWindowOf(dpy, "plasmashell") != 0; }))
        << "plasmashell's desktop shows";
    const usertest::UsersWindow users(dpy, kWidth / 2, kHeight / 3);
    Image alone, scene;
    std::string said;
    ASSERT_TRUE(Settled(dpy, alone, said)) << "Plasma's desktop settles (" << said << ")";
    ASSERT_EQ(users.Covered(alone), 0u) << "the user's window shows";
    KeepShot(alone, "alone");
    const std::string wallpapers = usertest::PlasmaWallpapers();
    ASSERT_NE(wallpapers.find("org.kde"), std::string::npos) << wallpapers;

    // The player at its lowest quality, on the screen's whole size.
    Step("the player starts");
    Player player = Start("wallpaper", {"/w"}, "gl", TARN_PLAYER_PATH, {{kSettingsKey, "GraphicsQuality", "2: 0"}});
    ASSERT_TRUE(WaitForFirstFrame(player, 300)) << Log(player);
    // What follows holds whether or not the scene showed: it goes on.
    Step("the player drew its first frame");
    EXPECT_TRUE(SceneShows(dpy, alone, users, scene, said)) << said << "\n" << Log(player);
    Step(("the scene: " + said).c_str());
    KeepShot(scene, "scene");
    EXPECT_NE(usertest::PlasmaWallpapers(), wallpapers) << "the player's own wallpaper in Plasma's settings";
    EXPECT_EQ(users.Covered(scene), 0u) << "the user's window over the scene";
    size_t panelPixels = 0;
    const size_t panelDiffering = usertest::PanelPixelsDiffering(dpy, scene, alone, 40, &panelPixels);
    EXPECT_GT(panelPixels, 0u) << "Plasma's panel shows";
    // The panel is see-through under KWin: a little of the scene shows in it.
    EXPECT_LE(panelDiffering, panelPixels / 100)
        << "the panel drawn as without the scene (" << panelDiffering << " of " << panelPixels << " pixels differ)";

    // Stop, the tray menu's command: Plasma's desktop as Plasma draws it.
    // The main window is a top-level one over Plasma's desktop (a player
    // that took Plasma for no desktop program embeds it in its own).
    const HWND window = FindWindowA("Direct3D Window", nullptr);
    EXPECT_NE(window, nullptr) << "the player's main window, at the top level";
    size_t differ = 0;
    Image shot;
    if (window) {
        Step("Stop");
        ASSERT_TRUE(PostMessageA(window, WM_COMMAND, kStop, 0));
        EXPECT_TRUE(DesktopAsAlone(dpy, alone, shot, differ))
            << "Stop: " << differ << " pixels differ from Plasma's desktop";
        KeepShot(shot, "stopped");
        EXPECT_EQ(usertest::PlasmaWallpapers(), wallpapers) << "Stop: Plasma's own wallpaper";
        Step("Start");
        ASSERT_TRUE(PostMessageA(window, WM_COMMAND, kStart, 0));
        EXPECT_TRUE(SceneShows(dpy, alone, users, scene, said)) << "started again: " << said;
        Step(("the scene again: " + said).c_str());
    }

    // SIGTERM while the scene shows: the player ends (measured from the
    // signal) and Plasma's wallpaper is its own again.
    Step("SIGTERM");
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid_t(player.info.dwProcessId), SIGTERM), 0);
    const DWORD code = Finish(player);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    printf("SIGTERM to the player's end: %.3f s\n", seconds);
    RecordProperty("sigterm_to_end_ms", int(seconds * 1000));
    EXPECT_EQ(code, 0u) << Log(player);
    EXPECT_EQ(usertest::PlasmaWallpapers(), wallpapers) << "after SIGTERM: Plasma's own wallpaper";
    EXPECT_TRUE(DesktopAsAlone(dpy, alone, shot, differ))
        << "after SIGTERM: " << differ << " pixels differ from Plasma's desktop";
    KeepShot(shot, "ended");
}
