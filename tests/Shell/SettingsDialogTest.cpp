// The settings dialog as a whole and its non-display controls: what OK,
// Cancel and closing store, the caption, the check boxes (some show the
// opposite of their value), sliders and their labels, the playlist button,
// the start with the session and the web-site button.
#include "ShellFixture.h"
#include "support/OtherUser.h"
#include "Utils/Languages.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using SettingsDialog = ShellFixture;

// Drives the settings dialog control by control: a test prepares the registry, RunDialog opens the
// dialog, and the function passed to it clicks or scrolls and checks the controls and the settings
// held in memory. The registry is checked once the dialog has closed. Most choices stay in the
// dialog's settings until OK, while the start with the session goes to the Run key at the click
// and survives Cancel. Tests that open the dialog more than once put a new CSettingsDlg into
// m_dialog before each further run, so that no choice is carried over from the last one.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST_F(SettingsDialog, OkStoresTheWholeTreeAndTellsThePlayer)
{
    // A stand-in player window that counts the reload messages it gets.
    static int reloads;
    // Both are static because the window procedure below is a lambda turned into a function
    // pointer and cannot capture. Statics keep their values when a test is repeated in one
    // process, hence the fresh assignments.
    static UINT reloadMessage;
    reloads = 0;
    // The system gives the same number for the same text, so sender and receiver agree on the
    // message without sharing a constant.
    reloadMessage = RegisterWindowMessageA(kReloadMessage);
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == reloadMessage)
            ++reloads;
        return DefWindowProcA(h, m, w, l);
    };
    cls.lpszClassName = "Direct3D Window";
    RegisterClassExA(&cls);
    HWND player = CreateWindowExA(0, "Direct3D Window", "player", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(player, nullptr);

    RunDialog([&](CSettingsDlg&, HWND d) { Click(d, IDOK); });
    // The test stores none of these beforehand and changes nothing in the dialog, so finding them
    // shows that OK writes defaults too and not just edited values.
    for (const char* name : {"EnableMultiMonitorMode", "ShowBlackScreens", "ShowFPS", "GammaControl",
                             "DisableOnMouseActivate", "SoundsVolumePercentage", "MusicVolumePercentage",
                             "GraphicsQuality", "ModeWidth", "CameraRockingPercentage", "ShowPeople"})
        EXPECT_NE(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, name), "") << name;
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "SoundsVolumePercentage"), "2: 80");
    MSG msg;
    // A posted message waits in this thread's queue until it is dispatched; without the loop the
    // counter could still be 0. The exact count below also rules out a second notice for one OK.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    EXPECT_EQ(reloads, 1);
    DestroyWindow(player);
}

TEST_F(SettingsDialog, CancelAndClosingStoreNothingButKeepImmediateWrites)
{
    // The Run command checked below is built from this folder.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath", "/opt/tarnhollow", true), S_OK);
    Store("ShowPeople", "2: 1");
    // 0xFFFF only selects the last branch, which sends WM_COMMAND for the OK button with
    // notification code 1. A real click carries BN_CLICKED, which is 0, so nothing may be saved
    // there either.
    for (UINT how : {UINT(IDCANCEL), UINT(WM_CLOSE), UINT(0xFFFF)}) {
        // Rewritten each round because the click on 1072 toggles: the command left by the round
        // before would tick the box, and the click would then clear it.
        ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kRunKey, "FernwoldAnimatedWallpaper", "", true), S_OK);
        // The previous dialog still has "Show characters" switched off in its tree, and a click
        // there would switch it on again.
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            Click(d, 1024);  // Show characters off: only in the tree
            Click(d, 1072);  // Run at startup on: at once
            if (how == IDCANCEL)
                Click(d, IDCANCEL);
            else if (how == WM_CLOSE)
                SendMessageA(d, WM_CLOSE, 0, 0);
            else
                SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);  // not a click: ignored
        });
        EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "ShowPeople"), "2: 1") << how;
        // Never stored by this test but written by any real OK, so its absence shows that the tree
        // was not saved.
        EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "GammaControl"), "") << how;
        // The quotes belong to the stored command, because the player's file name contains spaces;
        // "/w" stands outside them.
        EXPECT_EQ(Stored(HKEY_CURRENT_USER, kRunKey, "FernwoldAnimatedWallpaper"),
                  "\"/opt/tarnhollow/Tarnhollow 3D Screensaver.exe\" /w")
            << how;
    }
}

TEST_F(SettingsDialog, CaptionInTheUiLanguage)
{
    struct Case {
        const char* stored;
        const char* caption;
    };
    // The fixed word follows the product name in English and precedes it in French, so the whole
    // caption is compared and not just one word.
    const Case cases[] = {
        {"3: en", "Tarnhollow 3D Screensaver 1.0 Configuration"},
        {"3: fr", "Configuration de Tarnhollow 3D Screensaver 1.0"},
    };
    for (const Case& c : cases) {
        // Written before the dialog is built and opened, so that the language is in place whenever
        // it is read.
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", c.stored, true), S_OK);
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            char text[256] = {};
            GetWindowTextA(d, text, sizeof text);
            EXPECT_STREQ(text, c.caption);
            Click(d, IDCANCEL);
        });
    }
}

TEST_F(SettingsDialog, CheckBoxesAndTheirValues)
{
    struct Case {
        int id;
        const char* value;
        bool inverted;
    };
    // With "inverted" set, a ticked box means the value is 0: "DisableSound" at 1 shows an
    // unticked box, at 0 a ticked one.
    const Case cases[] = {
        {1023, "DisableOnMouseActivate", true}, {1024, "ShowPeople", false}, {1022, "DisableSound", true},
        {1032, "DisableMusic", true},           {1069, "UsePlaylist", false},
    };
    for (const Case& c : cases) {
        for (int stored : {0, 1}) {
            Store(c.value, "2: " + std::to_string(stored));
            m_dialog = std::make_unique<CSettingsDlg>();
            RunDialog([&](CSettingsDlg& dialog, HWND d) {
                EXPECT_EQ(IsChecked(d, c.id), c.inverted ? stored == 0 : stored != 0) << c.value << " " << stored;
                Click(d, c.id);
                // A click flips the value whether or not the box is inverted. For "DisableSound"
                // stored as 1, the box starts unticked, the click ticks it, and the value becomes
                // 1 - 1 = 0.
                EXPECT_EQ(dialog.GetSettings().Get(c.value).GetInt(), 1 - stored) << c.value << " " << stored;
                Click(d, IDCANCEL);
            });
        }
        Forget(HKEY_LOCAL_MACHINE, kSettingsKey, c.value);  // a disabled music box would disable the next
    }
}

TEST_F(SettingsDialog, SlidersWriteValuesAndLabels)
{
    struct Case {
        int slider, label;
        int position;
        const char* value;
        const char* text;
    };
    // The value is the slider's position, and only the label converts it. Gamma shows 0.50 plus a
    // hundredth per step, so 37 gives 0.87 and 100 gives 1.50; the quality positions 0 to 4 show
    // as words.
    const Case cases[] = {
        {1043, 1042, 37, "GammaControl", "Gamma control: 0.87"},
        {1043, 1042, 0, "GammaControl", "Gamma control: 0.50"},
        {1043, 1042, 100, "GammaControl", "Gamma control: 1.50"},
        {1047, 1046, 35, "SoundsVolumePercentage", "Sounds volume: 35%"},
        {1044, 1045, 7, "MusicVolumePercentage", "Music volume: 7%"},
        {1075, 1074, 0, "CameraRockingPercentage", "Camera rocking: 0%"},
        {1070, 1071, 0, "GraphicsQuality", "Graphics quality: Minimal"},
        {1070, 1071, 1, "GraphicsQuality", "Graphics quality: Low"},
        {1070, 1071, 2, "GraphicsQuality", "Graphics quality: Middle"},
        {1070, 1071, 3, "GraphicsQuality", "Graphics quality: High"},
        {1070, 1071, 4, "GraphicsQuality", "Graphics quality: Maximal"},
    };
    RunDialog([&](CSettingsDlg& dialog, HWND d) {
        EXPECT_EQ(Text(d, 1046), "Sounds volume: 80%") << "the default at start";
        for (const Case& c : cases) {
            // Goes through a user's scroll because setting the position with TBM_SETPOS sends the
            // dialog no WM_HSCROLL, and then neither value nor label would follow.
            W32DialogUserScroll(GetDlgItem(d, c.slider), c.position);
            EXPECT_EQ(dialog.GetSettings().Get(c.value).GetInt(), c.position) << c.text;
            EXPECT_EQ(Text(d, c.label), c.text);
        }
        // A scroll message from a window that is no slider changes nothing.
        SendMessageA(d, WM_HSCROLL, TB_THUMBTRACK, reinterpret_cast<LPARAM>(GetDlgItem(d, 1022)));
        Click(d, IDOK);
    });
    // Position 4 of the last case, unharmed by the stray scroll message and then written by OK.
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "GraphicsQuality"), "2: 4");
}

TEST_F(SettingsDialog, StoredValuesOutsideTheSliderRange)
{
    // The quality slider ends at 4, so 9 has to appear as the last position, with the label that
    // belongs to it.
    Store("GraphicsQuality", "2: 9");
    Store("GammaControl", "2: 37");
    d3d9_test::Adapter a = FakeAdapter(0, {Mode(1024, 768)}, Mode(1024, 768));
    // Clears only the gamma bit and leaves the adapter's other capabilities alone. The adapter
    // list has to be replaced before the dialog opens and looks at it.
    a.caps.Caps2 &= ~DWORD(D3DCAPS2_FULLSCREENGAMMA);
    d3d9_test::SetAdapters({a});
    RunDialog([&](CSettingsDlg&, HWND d) {
        EXPECT_EQ(SendDlgItemMessageA(d, 1070, TBM_GETPOS, 0, 0), 4);
        EXPECT_EQ(Text(d, 1071), "Graphics quality: Maximal");
        EXPECT_FALSE(Enabled(d, 1043)) << "no full-screen gamma";
        EXPECT_FALSE(Enabled(d, 1042));
        EXPECT_EQ(Text(d, 1042), "Gamma control: 0.87") << "the label still shows the stored value";
        Click(d, IDCANCEL);
    });
}

TEST_F(SettingsDialog, MusicControlsEnabling)
{
    // The playlist button needs two things at once: music enabled and a playlist in use. The first
    // run starts with only the playlist in use, so enabling music is enough to free the button;
    // the second run starts with neither and has to click both boxes.
    Store("DisableMusic", "2: 1");
    Store("UsePlaylist", "2: 1");
    RunDialog([&](CSettingsDlg&, HWND d) {
        EXPECT_FALSE(Enabled(d, 4));
        EXPECT_FALSE(Enabled(d, 1069));
        EXPECT_FALSE(Enabled(d, 1044));
        Click(d, 1032);  // Enable music
        EXPECT_TRUE(Enabled(d, 4));
        EXPECT_TRUE(Enabled(d, 1044));
        Click(d, IDCANCEL);
    });
    Store("DisableMusic", "2: 1");
    Store("UsePlaylist", "2: 0");
    // The dialog of the first run still has music enabled in memory, where this click would turn
    // it off.
    m_dialog = std::make_unique<CSettingsDlg>();
    RunDialog([&](CSettingsDlg&, HWND d) {
        Click(d, 1032);
        EXPECT_FALSE(Enabled(d, 4)) << "no playlist in use";
        Click(d, 1069);
        EXPECT_TRUE(Enabled(d, 4));
        Click(d, IDCANCEL);
    });
}

TEST_F(SettingsDialog, RunAtStartupComparesTheWholeCommand)
{
    struct Case {
        const char* appPath;  // nullptr: none
        const char* stored;   // nullptr: no Run value
        bool checked;
    };
    // Capitals count, so "tarnhollow" for "Tarnhollow" leaves the box unticked. The separator is
    // added without looking at the end of "AppPath", which is why "/opt/t/" matches a command with
    // "//". With neither folder nor Run value the two sides agree and the box is ticked, whereas
    // "x" matches nothing.
    const Case cases[] = {
        {"/opt/t", "\"/opt/t/Tarnhollow 3D Screensaver.exe\" /w", true},
        {"/opt/t", "\"/opt/t/tarnhollow 3D Screensaver.exe\" /w", false},
        {"/opt/t/", "\"/opt/t//Tarnhollow 3D Screensaver.exe\" /w", true},
        {"/opt/t", nullptr, false},
        {nullptr, nullptr, true},
        {nullptr, "", true},
        {nullptr, "x", false},
    };
    for (const Case& c : cases) {
        // A null pointer in a row means that the value is absent, so whatever the row before wrote
        // has to be deleted and not just left unwritten.
        Forget(HKEY_CURRENT_USER, kRunKey, "FernwoldAnimatedWallpaper");
        if (c.stored) {
            ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, kRunKey, "FernwoldAnimatedWallpaper", c.stored, true),
                      S_OK);
        }
        Forget(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath");
        if (c.appPath) {
            ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath", c.appPath, true), S_OK);
        }
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            EXPECT_EQ(IsChecked(d, 1072), c.checked)
                << (c.appPath ? c.appPath : "(none)") << " / " << (c.stored ? c.stored : "(none)");
            Click(d, IDCANCEL);
        });
    }
}

TEST_F(SettingsDialog, WebsiteByLanguageWithAnEvent)
{
    struct Case {
        const char* stored;
        const char* address;
    };
    const Case cases[] = {
        {"3: de", "https://de.example.com/?source=tarnhollow&url=settings_more"},
        {"3: fr", "https://fr.example.com/?source=tarnhollow&url=settings_more"},
        {"3: ru", "https://ru.example.com/?source=tarnhollow&url=settings_more"},
        {"3: en", "https://www.example.com/?source=tarnhollow&url=settings_more"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", c.stored, true), S_OK);
        // Each round expects exactly one start, so recording begins anew for every language.
        platform_test::RecordProcessStarts(true);
        // The list of calls is static and shared by all reporters, so the last round's event could
        // otherwise pass for this one's.
        RecordingReporter::calls.clear();
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            Click(d, 6);
            Click(d, IDCANCEL);
        });
        const auto starts = platform_test::RecordedProcessStarts();
        ASSERT_EQ(starts.size(), 1u) << c.stored;
        // Searches within the recorded command, so the check does not depend on which program
        // opens the address.
        EXPECT_NE(starts[0].find(c.address), std::string::npos) << starts[0];
        EXPECT_EQ(RecordingReporter::calls.back(), "event=VisitWebsiteClicked");
    }
}

TEST_F(SettingsDialog, WebsiteWithoutReporterOnlyOpensTheSite)
{
    // This setting lies outside the dialog's own key and has to be there before the dialog opens.
    // With it no reporter is even created, yet the button still opens the site.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", "DisableAnalytics", "1", true), S_OK);
    RunDialog([&](CSettingsDlg&, HWND d) {
        Click(d, 6);
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(RecordingReporter::made, 0);
    EXPECT_TRUE(RecordingReporter::calls.empty());
    EXPECT_EQ(platform_test::RecordedProcessStarts().size(), 1u);
}

TEST_F(SettingsDialog, OkLeavesASettingsFileItCannotReadAsItWas)
{
    // Root reads any file: another user's hive is tried by a child process
    // that runs the dialog as "nobody", in a folder that user can reach.
    const uid_t nobody = otheruser::kNobody;
    const std::filesystem::path base = otheruser::ReachableFolder("settings-unreadable");
    ASSERT_FALSE(base.empty());
    struct Case {
        const char* what;
        const char* hive;
        bool directory;  // else a file of root's, mode 0600, and the dialog runs as nobody
    };
    const Case cases[] = {
        {"a directory in the machine hive's place", "HKEY_LOCAL_MACHINE.reg", true},
        {"a directory in the user hive's place", "HKEY_CURRENT_USER.reg", true},
        {"the machine's hive of another user", "HKEY_LOCAL_MACHINE.reg", false},
        {"the user's hive of another user", "HKEY_CURRENT_USER.reg", false},
    };
    // Contains a key that belongs to another program, so a save that started from an empty tree
    // would visibly lose it.
    const std::string kept = "; win32 registry hive\n[]\n[Software]\n[Software\\Other]\n\"Theirs\"=sz:\"keep\"\n";
    const auto text = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    for (const Case& c : cases) {
        if (!c.directory && !otheruser::Possible())
            continue;  // no other user's file can be made
        // The loop variable is a reference into the array, so the pointer difference is the row's
        // index: "case-0", "case-1" and so on. Separate folders keep one case's leftovers out of
        // the next.
        const std::filesystem::path dir = base / (std::string("case-") + std::to_string(&c - cases));
        const std::filesystem::path hive = dir / c.hive;
        std::filesystem::create_directories(dir);
        if (c.directory) {
            // Even root cannot read a directory as a file, so these two cases need no second user.
            // The file inside shows whether the directory was emptied or replaced.
            std::filesystem::create_directories(hive);
            std::ofstream(hive / "inside", std::ios::binary) << kept;
        } else {
            std::ofstream(hive, std::ios::binary) << kept;
            std::filesystem::permissions(hive, std::filesystem::perms(0600), std::filesystem::perm_options::replace);
            // Owning the folder, the child could rename or delete root's hive in it although it
            // cannot read it. File permissions alone would therefore not stop a save that replaces
            // the file.
            ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        }
        setenv("W32_REGISTRY_DIR", dir.c_str(), 1);
        const auto pressOk = [&] {
            m_dialog = std::make_unique<CSettingsDlg>();
            RunDialog([&](CSettingsDlg&, HWND d) { Click(d, IDOK); });
        };
        if (c.directory) {
            pressOk();
        } else {
            // Giving up root cannot be undone, so it happens in a child and the test process keeps
            // its rights for the checks and the clean-up.
            const pid_t child = fork();
            if (child == 0) {
                alarm(60);  // a child that hangs ends, and the test says so
                // The group has to change first: once the user is no longer root, setgid would be
                // refused. Status 99 tells a failure here from the dialog's own run.
                if (setgid(nobody) != 0 || setuid(nobody) != 0)
                    _exit(99);
                pressOk();
                // Ends the child without the exit handlers and stream flushing it inherited from
                // the test process.
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
        }
        if (c.directory) {
            EXPECT_TRUE(std::filesystem::is_directory(hive)) << c.what;
            EXPECT_EQ(text(hive / "inside"), kept) << c.what;
        } else {
            EXPECT_EQ(text(hive), kept) << c.what;
            // A replacement file would usually come with another mode, so the mode is checked
            // along with the text.
            EXPECT_EQ(std::filesystem::status(hive).permissions(), std::filesystem::perms(0600)) << c.what;
        }
        // The folder may also hold no hive put aside under a ".corrupt-" name and no ".tmp." file
        // from a save that was begun.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << c.what << ": " << name;
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << c.what << ": " << name;
        }
    }
    // Points the registry back at the fixture's folder before the case folders are deleted.
    setenv("W32_REGISTRY_DIR", m_registryDir.c_str(), 1);
    std::filesystem::remove_all(base);
}

}  // namespace
