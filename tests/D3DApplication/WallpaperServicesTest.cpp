// The wallpaper's services in the application: the notification-area icon
// (a stand-in tray that records), its menu (chosen through the layer's test
// switch), stop and start, the pause while a screensaver instance runs (the
// once-a-second poll on the manual clock), the watch on the user's desktop
// picture, autorun, the restart and the settings program (process starts
// recorded, nothing run).
#include "ScreensaverFixture.h"

#include "D3DApplication/RenderToDesktop.h"

#include <ddraw_test.h>
#include <w32_tray.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class WallpaperServices : public ScreensaverTest {
protected:
    std::string CommandLine() override { return "/w"; }
    void SetUp() override
    {
        // Named objects of the test's own: a screensaver of another test run
        // on this machine holds the same mutex in the shared folder.
        const std::string objects = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/objects";
        std::filesystem::create_directories(objects);
        setenv("W32_OBJECTS_DIR", objects.c_str(), 1);
        ScreensaverTest::SetUp();
        W32SetFakeTray(1);
        W32ClearTrayCalls();
        platform_test::RecordProcessStarts(true);
        app->m_bOutputActive = true;
        app->m_bActive = TRUE;
    }
    void TearDown() override
    {
        W32SetMenuChooser(nullptr);
        W32SetFakeTray(-1);
        W32ClearTrayCalls();
        platform_test::RecordProcessStarts(false);
        ScreensaverTest::TearDown();
        unsetenv("W32_OBJECTS_DIR");
    }
    static void SetUserValue(const char* key, const char* name, const std::string& text)
    {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
        RegCloseKey(k);
    }
    static std::string UserValue(const char* key, const char* name)
    {
        std::string text = "<missing>";
        HKEY k;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
            return text;
        char data[2048] = {};
        DWORD size = sizeof data - 1, type = 0;
        if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS)
            text = data;
        RegCloseKey(k);
        return text;
    }
    // What the next WM_COMMAND to the window carries (-1: none came).
    long NextCommand(int ms)
    {
        long command = -1;
        const DWORD start = GetTickCount();
        MSG msg;
        while (command < 0) {
            if (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_COMMAND)
                    command = long(msg.wParam);
                continue;
            }
            platform_test::AdvanceClock(0.001);
            Sleep(1);
            if (GetTickCount() - start > DWORD(ms))
                break;
        }
        return command;
    }
};

// --- the icon and its menu ---------------------------------------------------------------

TEST_F(WallpaperServices, TheIconCarriesTheTitleAndTheCallback)
{
    app->AddTrayIcon();
    const auto calls = W32TrayCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, DWORD(NIM_ADD));
    EXPECT_EQ(calls[0].flags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(calls[0].id, 15u);
    EXPECT_EQ(calls[0].tip, "Tarnhollow 3D Animated Wallpaper");
    EXPECT_TRUE(calls[0].result);
    EXPECT_EQ(app->m_TrayIcon.cbSize, 508u);
    EXPECT_EQ(app->m_TrayIcon.uCallbackMessage, 2024u);
    EXPECT_NE(app->m_uTaskbarCreatedMsg, 0u);

    // A new tray: the icon is modified when the tray still knows it, added
    // again when it does not.
    W32ClearTrayCalls();
    EXPECT_EQ(app->HandleMessage(window, app->m_uTaskbarCreatedMsg, 0, 0), 0);
    W32SetFakeTray(1);  // a tray that knows no icon
    app->HandleMessage(window, app->m_uTaskbarCreatedMsg, 0, 0);
    std::vector<DWORD> ops;
    for (const W32TrayCall& c : W32TrayCalls())
        ops.push_back(c.message);
    EXPECT_EQ(ops, (std::vector<DWORD>{NIM_MODIFY, NIM_MODIFY, NIM_ADD}));
    EXPECT_TRUE(W32TrayCalls().back().result);

    W32ClearTrayCalls();
    app->RemoveTrayIcon();
    ASSERT_EQ(W32TrayCalls().size(), 1u);
    EXPECT_EQ(W32TrayCalls()[0].message, DWORD(NIM_DELETE));
}

TEST_F(WallpaperServices, TheMenuListsItsItemsByStateAndPostsTheChoice)
{
    struct Case {
        bool paused, autorun;
        int sounds;
        int music;
        bool soundsItem;
        std::vector<std::string> expected;  // text, "-" a line; "~" grayed, "*" checked
        UINT_PTR choice;
    };
    const Case cases[] = {
        {false, false, 1, 0, true,
         {"~Start", "Stop", "-", "Restart", "-", "*Enable sounds", "Enable music", "-", "Settings...", "-",
          "Run at Windows startup", "-", "Exit"},
         1003},
        {true, true, 0, 1, true,
         {"Start", "~Stop", "-", "Restart", "-", "Enable sounds", "*Enable music", "-", "Settings...", "-",
          "*Run at Windows startup", "-", "Exit"},
         1002},
        // Without the sounds item; a dismissed menu still posts its 0.
        {false, false, 0, 0, false,
         {"~Start", "Stop", "-", "Restart", "-", "Enable music", "-", "Settings...", "-", "Run at Windows startup",
          "-", "Exit"},
         0},
    };
    for (const Case& c : cases) {
        app->m_bActive = c.paused ? FALSE : TRUE;
        app->m_bAutorun = c.autorun;
        app->m_Settings.Get("SoundsInWallpaper") = Node::Value(c.sounds);
        app->m_Settings.Get("MusicInWallpaper") = Node::Value(c.music);
        app->m_bSoundsMenuItem = c.soundsItem;
        std::mutex mutex;
        std::vector<std::string> shown;
        W32SetMenuChooser([&](const std::vector<W32MenuItem>& items) -> UINT_PTR {
            std::lock_guard<std::mutex> lock(mutex);
            for (const W32MenuItem& item : items) {
                if (item.flags & MF_SEPARATOR) {
                    shown.push_back("-");
                    continue;
                }
                std::string text = item.text;
                if (item.flags & MF_CHECKED)
                    text = "*" + text;
                if (item.flags & MF_GRAYED)
                    text = "~" + text;
                shown.push_back(text);
            }
            return c.choice;
        });
        ASSERT_EQ(app->HandleMessage(window, 2024, 15, WM_LBUTTONUP), 0);
        EXPECT_EQ(NextCommand(200), -1) << "only a right-click opens the menu";
        ASSERT_EQ(app->HandleMessage(window, 2024, 15, WM_RBUTTONUP), 0);
        EXPECT_EQ(NextCommand(5000), long(c.choice));
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(app->GetTrayWindow(), window);
    }
}

TEST_F(WallpaperServices, MenuCommandsStopStartAndKeepAutorun)
{
    // Stop pauses; 0 (a dismissed menu) and unknown ids change nothing; Start resumes.
    EXPECT_EQ(app->HandleMessage(window, WM_COMMAND, 1003, 0), 0);
    EXPECT_TRUE(app->IsPaused());
    for (WPARAM ignored : {WPARAM(0), WPARAM(1005), WPARAM(4242)}) {
        EXPECT_EQ(app->HandleMessage(window, WM_COMMAND, ignored, 0), 0);
        EXPECT_TRUE(app->IsPaused()) << ignored;
    }
    EXPECT_EQ(app->HandleMessage(window, WM_COMMAND, 1002, 0), 0);
    EXPECT_FALSE(app->IsPaused());

    // "Run at Windows startup" writes the command, then an empty text.
    EXPECT_EQ(UserValue(kRunKey, "FernwoldAnimatedWallpaper"), "<missing>");
    app->HandleMessage(window, WM_COMMAND, 1006, 0);
    EXPECT_TRUE(app->IsAutorunEnabled());
    EXPECT_EQ(UserValue(kRunKey, "FernwoldAnimatedWallpaper"), app->GetAutorunCommand());
    app->HandleMessage(window, WM_COMMAND, 1006, 0);
    EXPECT_FALSE(app->IsAutorunEnabled());
    EXPECT_EQ(UserValue(kRunKey, "FernwoldAnimatedWallpaper"), "");

    // "Enable sounds" flips the wallpaper's sound setting; "Enable music"
    // has nothing to switch without a music player.
    for (int i = 0; i < 2; ++i) {
        const bool sounds = app->SoundsInWallpaperEnabled(), music = app->MusicInWallpaperEnabled();
        app->HandleMessage(window, WM_COMMAND, 1008, 0);
        EXPECT_NE(app->SoundsInWallpaperEnabled(), sounds);
        EXPECT_EQ(app->MusicInWallpaperEnabled(), music);
        app->HandleMessage(window, WM_COMMAND, 1009, 0);
        EXPECT_EQ(app->MusicInWallpaperEnabled(), music);
    }

    // Exit closes the window.
    app->HandleMessage(window, WM_COMMAND, 1001, 0);
    EXPECT_TRUE(app->IsPaused());
    const std::vector<UINT> queued = TakeMessages();
    EXPECT_NE(std::find(queued.begin(), queued.end(), UINT(WM_CLOSE)), queued.end());
}

TEST_F(WallpaperServices, AutorunReadsTheRunValueInAnyCase)
{
    struct Case {
        const char* value;  // nullptr: no value
        bool before, after;
    };
    const std::string command = app->GetAutorunCommand();
    std::string upper = command;
    for (char& ch : upper)
        ch = char(toupper(static_cast<unsigned char>(ch)));
    const Case cases[] = {
        {nullptr, true, true},  // a failed read changes nothing
        {command.c_str(), false, true},
        {upper.c_str(), false, true},
        {"", true, false},
        {"\"/other/program\" /w", true, false},
    };
    for (const Case& c : cases) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegDeleteValueA(k, "FernwoldAnimatedWallpaper");
        RegCloseKey(k);
        if (c.value)
            SetUserValue(kRunKey, "FernwoldAnimatedWallpaper", c.value);
        app->m_bAutorun = c.before;
        app->UpdateAutorun();
        EXPECT_EQ(app->IsAutorunEnabled(), c.after) << (c.value ? c.value : "<none>");
    }
}

// --- the user's desktop picture ----------------------------------------------------------

TEST_F(WallpaperServices, AnotherPictureStopsTheWallpaperWithABalloonButOurOwnDoesNot)
{
    SetUserValue("Control Panel\\Desktop", "WallPaper", "/own/Background.bmp");
    app->AddTrayIcon();
    app->StartWallpaperWatch();
    W32ClearTrayCalls();

    // A stop puts the user's picture back while paused: not a change to react to.
    app->HandleMessage(window, WM_COMMAND, 1003, 0);
    SetUserValue("Control Panel\\Desktop", "WallPaper", "/home/user/lake.jpg");
    EXPECT_EQ(app->HandleMessage(window, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
    // Start sets our own picture again: the output stays.
    app->HandleMessage(window, WM_COMMAND, 1002, 0);
    SetUserValue("Control Panel\\Desktop", "WallPaper", "/own/Background.bmp");
    EXPECT_EQ(app->HandleMessage(window, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
    EXPECT_FALSE(app->IsPaused());
    EXPECT_TRUE(W32TrayCalls().empty());

    // The user picks another picture while it runs.
    SetUserValue("Control Panel\\Desktop", "WallPaper", "/home/user/forest.png");
    EXPECT_EQ(app->HandleMessage(window, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
    EXPECT_TRUE(app->IsPaused());
    const auto calls = W32TrayCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, DWORD(NIM_MODIFY));
    EXPECT_EQ(calls[0].flags, UINT(NIF_INFO));
    EXPECT_EQ(calls[0].info, "Wallpaper has been stopped.");
    EXPECT_EQ(calls[0].infoTitle, "Tarnhollow 3D Animated Wallpaper");
    EXPECT_EQ(calls[0].timeout, 3000u);
    EXPECT_EQ(calls[0].infoFlags, DWORD(NIIF_INFO));

    // Other settings changes go on to the base.
    EXPECT_EQ(app->HandleTrayMessage(window, WM_SETTINGCHANGE, 0, 0), -1);
    EXPECT_EQ(app->HandleTrayMessage(window, WM_DISPLAYCHANGE, 32, 0), -1);
}

// --- the pause for a screensaver instance -----------------------------------------------------

TEST_F(WallpaperServices, AScreensaverInstancePausesTheWallpaperUntilItsMutexIsGone)
{
    struct Case {
        int sounds;
        bool mutedByPause;
    };
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        app->m_Settings.Get("SoundsInWallpaper") = Node::Value(c.sounds);
        app->m_bSoundReady = true;
        app->m_bActive = TRUE;
        app->m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Fernwold Animated Wallpaper pause event");
        app->m_bPausePollStarted = false;
        app->OnIdle();  // the first poll only notes the time

        // The screensaver starts: holds its mutex and sets the pause event.
        HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Fernwold Screensaver mutex");
        HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Fernwold Animated Wallpaper pause event");
        ASSERT_NE(pause, nullptr);
        SetEvent(pause);
        CloseHandle(pause);
        platform_test::AdvanceClock(0.9);
        app->OnIdle();
        EXPECT_FALSE(app->IsPaused()) << "at most once a second";
        platform_test::AdvanceClock(0.2);
        app->OnIdle();
        EXPECT_TRUE(app->IsPaused());
        EXPECT_EQ(app->m_bPausedForScreensaver, 1);
        EXPECT_EQ(app->m_bSoundsMutedByPause, c.mutedByPause);

        // Still running a second later: still paused.
        platform_test::AdvanceClock(1.1);
        app->OnIdle();
        EXPECT_TRUE(app->IsPaused());

        CloseHandle(screensaver);
        platform_test::AdvanceClock(1.1);
        app->OnIdle();
        EXPECT_FALSE(app->IsPaused());
        EXPECT_EQ(app->m_bPausedForScreensaver, 0);
        EXPECT_FALSE(app->m_bSoundsMutedByPause);
        CloseHandle(app->m_hPauseEvent);
        app->m_hPauseEvent = nullptr;
    }
}

// While a screensaver instance runs, the user's own desktop (picture,
// style, colour) is what the desktop shows, as after "Stop"; when it ends,
// the wallpaper's picture and key come back with the scene.
TEST_F(WallpaperServices, AScreensaverPauseShowsTheUsersDesktopUntilTheSceneResumes)
{
    ddraw_test::Reset();
    SetUserValue("Control Panel\\Desktop", "WallpaperStyle", "10");
    const std::string picture = "/home/u/Pictures/lake.jpg";
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(picture.c_str()), 0);
    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = RGB(58, 110, 165);
    SetSysColors(1, &element, &colour);
    auto shownPicture = [] {
        char path[MAX_PATH] = {};
        SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0);
        return std::string(path);
    };
    app->m_pDesktopOutput = std::make_unique<RenderToDesktop>();
    RenderToDesktop& output = *app->m_pDesktopOutput;
    output.SaveDesktopState();
    ASSERT_EQ(output.InitOverlay(4, 4), S_OK);
    ASSERT_EQ(output.ApplyOwnWallpaper(), S_OK);
    ASSERT_EQ(output.ApplyColorKey(), S_OK);
    ASSERT_EQ(shownPicture(), output.GetOwnWallpaper());

    app->m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Fernwold Animated Wallpaper pause event");
    app->m_bPausePollStarted = false;
    app->OnIdle();
    HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Fernwold Screensaver mutex");
    SetEvent(app->m_hPauseEvent);
    platform_test::AdvanceClock(1.1);
    app->OnIdle();
    ASSERT_EQ(app->m_bPausedForScreensaver, 1);
    EXPECT_EQ(shownPicture(), picture);
    EXPECT_EQ(UserValue("Control Panel\\Desktop", "WallpaperStyle"), "10");
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), colour);

    CloseHandle(screensaver);
    platform_test::AdvanceClock(1.1);
    app->OnIdle();
    EXPECT_FALSE(app->IsPaused());
    EXPECT_EQ(shownPicture(), output.GetOwnWallpaper());
    EXPECT_EQ(UserValue("Control Panel\\Desktop", "WallpaperStyle"), "2");
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kWallpaperColorKey);
    EXPECT_TRUE(ddraw_test::Overlay().visible);

    EXPECT_EQ(output.RestoreDesktopState(), S_OK);
    app->m_pDesktopOutput.reset();
    CloseHandle(app->m_hPauseEvent);
    app->m_hPauseEvent = nullptr;
}

TEST_F(WallpaperServices, APauseEventWhileStoppedIsTakenAndForgotten)
{
    app->m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, "Fernwold Animated Wallpaper pause event");
    app->OnIdle();
    app->HandleMessage(window, WM_COMMAND, 1003, 0);  // the user stopped it
    SetEvent(app->m_hPauseEvent);
    platform_test::AdvanceClock(1.1);
    app->OnIdle();
    EXPECT_EQ(app->m_bPausedForScreensaver, 0) << "a stop is not the screensaver's pause";
    app->HandleMessage(window, WM_COMMAND, 1002, 0);
    platform_test::AdvanceClock(1.1);
    app->OnIdle();
    EXPECT_FALSE(app->IsPaused()) << "the old event was used up while stopped";
    CloseHandle(app->m_hPauseEvent);
    app->m_hPauseEvent = nullptr;
}

// --- processes ------------------------------------------------------------------------------

TEST_F(WallpaperServices, RestartStartsTheSameProgramAndCloses)
{
    app->HandleMessage(window, WM_COMMAND, 1007, 0);
    const auto starts = platform_test::RecordedProcessStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "CreateProcessA\t\t" + app->GetAutorunCommand());
    EXPECT_TRUE(app->IsPaused());
    const std::vector<UINT> queued = TakeMessages();
    EXPECT_NE(std::find(queued.begin(), queued.end(), UINT(WM_CLOSE)), queued.end());
}

TEST_F(WallpaperServices, SettingsStartTheShellFromTheSystemFolderWithC)
{
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    app->HandleMessage(window, WM_COMMAND, 1004, 0);
    const auto starts = platform_test::RecordedProcessStarts();
    ASSERT_EQ(starts.size(), 1u);
    // The system folder is never NTFS here: the name keeps its spaces.
    EXPECT_EQ(starts[0], std::string("CreateProcessA\t\t\"") + system + "\\Tarnhollow 3D Screensaver.scr\" /c");
    EXPECT_FALSE(app->IsPaused());
}

}  // namespace
