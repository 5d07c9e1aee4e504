// The settings and playlist dialogs on an X server of the test's own: every
// text fits its control in each of the four languages (pictures kept under
// the build folder's "shell-screenshots" for a person to look at), real
// clicks and drags (XTest) change the settings that OK stores, a running
// player reads them on OK, and "/s" runs the real player.
#include "PlaylistDlg.h"
#include "ShellFixture.h"
#include "Support.h"
#include "Utils/Languages.h"
#include "support/Guard.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Toolkit and Xlib last: their macros clash with names above.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include "DesktopSession.h"
#include "StandInTray.h"
#include "XTestHand.h"
#include <X11/extensions/Xdamage.h>

namespace {

std::unique_ptr<usertest::Xvfb> g_server;

void Settle(int rounds = 60)
{
    for (int i = 0; i < rounds; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// The widget of a control: the child of the dialog's fixed container at the
// control's rectangle.
GtkWidget* WidgetOf(HWND dialog, int id)
{
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    if (!window)
        return nullptr;
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    for (GList* c = children; c; c = c->next) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(c->data), &a);
        if (a.x == r.left - origin.x && a.y == r.top - origin.y && !GTK_IS_FRAME(c->data))
            found = GTK_WIDGET(c->data);
    }
    g_list_free(children);
    return found;
}

// Screen rectangle of a control's widget.
RECT ScreenRect(HWND dialog, int id)
{
    GtkWidget* w = WidgetOf(dialog, id);
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    RECT out{-1, -1, -1, -1};
    if (!w)
        return out;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    int wx = 0, wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &wx, &wy);
    return RECT{wx + a.x, wy + a.y, wx + a.x + a.width, wy + a.y + a.height};
}

// One control line of a dialog template as compiled into the program.
struct TemplateControl {
    std::string kind;
    int id = 0;
    RECT units{};  // x, y, width, height in dialog units
};

struct DialogTemplateText {
    RECT units{};
    std::vector<TemplateControl> controls;
};

DialogTemplateText ReadTemplate(int id)
{
    DialogTemplateText out;
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));
    if (!res)
        return out;
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
    std::istringstream in(std::string(data, SizeofResource(nullptr, res)));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == ';' || kind == "STYLE" || kind == "CAPTION" || kind == "FONT")
            continue;
        if (kind == "DIALOG") {
            words >> out.units.left >> out.units.top >> out.units.right >> out.units.bottom;
            continue;
        }
        TemplateControl c;
        c.kind = kind;
        words >> c.id >> c.units.left >> c.units.top >> c.units.right >> c.units.bottom;
        out.controls.push_back(c);
    }
    return out;
}

// Pixel rectangle (x, y, width, height) of a dialog-unit one, each figure
// mapped on its own as the dialog layer places controls.
RECT ToPixels(HWND dialog, RECT units)
{
    MapDialogRect(dialog, &units);
    return units;
}

std::string Describe(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "x" +
           std::to_string(r.bottom);
}

// Where the shown dialog departs from its template: a widget that is not at
// its control's rectangle (a drop-down list's height is that of its opened
// list, so only its width counts), a text wider than its control, a window
// larger than the template. Empty when the layout holds.
std::vector<std::string> LayoutFaults(HWND dialog, int templateId)
{
    std::vector<std::string> out;
    const DialogTemplateText t = ReadTemplate(templateId);
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    if (t.controls.empty() || !window)
        return {"no template or no window"};
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    if (g_list_length(children) != t.controls.size())
        out.push_back("widgets " + std::to_string(g_list_length(children)) + " for " +
                      std::to_string(t.controls.size()) + " controls");
    size_t i = 0;
    for (GList* c = children; c && i < t.controls.size(); c = c->next, ++i) {
        GtkWidget* w = GTK_WIDGET(c->data);
        const TemplateControl& tc = t.controls[i];
        const std::string name = tc.kind + " " + std::to_string(tc.id);
        const RECT want = ToPixels(dialog, tc.units);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        const bool combo = GTK_IS_COMBO_BOX(w);
        if (a.x != want.left || a.y != want.top || a.width != want.right || (!combo && a.height != want.bottom))
            out.push_back(name + " at " + Describe(RECT{a.x, a.y, a.width, a.height}) + ", template " +
                          Describe(want));
        if (GTK_IS_LABEL(w) || GTK_IS_BUTTON(w)) {
            int minimum = 0, natural = 0;
            gtk_widget_get_preferred_width(w, &minimum, &natural);
            if (natural > want.right) {
                const char* text =
                    GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : gtk_button_get_label(GTK_BUTTON(w));
                out.push_back(name + " \"" + (text ? text : "?") + "\" needs " + std::to_string(natural) + " > " +
                              std::to_string(want.right));
            }
        }
    }
    g_list_free(children);
    const RECT size = ToPixels(dialog, t.units);
    GtkAllocation a;
    gtk_widget_get_allocation(window, &a);
    if (a.width != size.right || a.height != size.bottom)
        out.push_back("window " + std::to_string(a.width) + "x" + std::to_string(a.height) + ", template " +
                      std::to_string(size.right) + "x" + std::to_string(size.bottom));
    return out;
}

std::string ShotPath(const std::string& name)
{
    const std::string dir = std::string(TARN_BINARY_DIR) + "/shell-screenshots";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

// The whole screen, opened lists and dialogs over dialogs included.
void Shoot(const std::string& name)
{
    usertest::Image image;
    ASSERT_TRUE(usertest::Screenshot(0, image));
    ASSERT_TRUE(usertest::WritePng(ShotPath(name), image));
}


// The dialogs keep the margin of their left edge on the right and at the
// bottom: no empty band beside or under the last control.
TEST(ShellDialogTemplates, MarginsMatchTheLeftOne)
{
    for (int id : {2003, 162}) {
        const DialogTemplateText t = ReadTemplate(id);
        ASSERT_FALSE(t.controls.empty()) << id;
        LONG left = t.units.right, right = 0, bottom = 0;
        for (const TemplateControl& c : t.controls) {
            left = std::min(left, c.units.left);
            right = std::max(right, c.units.left + c.units.right);
            bottom = std::max(bottom, c.units.top + c.units.bottom);
        }
        EXPECT_LE(t.units.right - right, left) << id;
        EXPECT_LE(t.units.bottom - bottom, left) << id;
    }
}

class ShellOnXvfb : public ShellFixture {
protected:
    void SetUp() override
    {
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        // One server for the process: this process's own connection to it
        // lives as long as the process, and a server that went away under it
        // would end the process (as a lost display ends any X program).
        if (!g_server)
            g_server = std::make_unique<usertest::Xvfb>();
        ASSERT_TRUE(g_server->Running()) << g_server->Failure();
        ShellFixture::SetUp();
        setenv("DISPLAY", g_server->Display().c_str(), 1);
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
        SetMonitors("800x600+0+0@60,800x600+800+0@60");
        d3d9_test::SetAdapters({FakeAdapter(0, {Mode(800, 600), Mode(640, 480)}, Mode(800, 600), 0),
                                FakeAdapter(1, {Mode(800, 600), Mode(640, 480)}, Mode(800, 600), 0)});
    }
    void TearDown() override
    {
        ShellFixture::TearDown();
        W32SetWindowTextCodePage(0);
    }
};

TEST_F(ShellOnXvfb, EveryTextFitsInEachLanguage)
{
    for (const char* language : {"en", "de", "fr", "ru"}) {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::string("3: ") + language,
                                      true),
                  S_OK);
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "UsePlaylist", "2: 1", true), S_OK);
        Store("UseDesktopRes", "2: 0");  // the mode list open for its picture
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            Settle();
            EXPECT_EQ(LayoutFaults(d, 2003), std::vector<std::string>{}) << language;
            Shoot(std::string("settings-") + language);
            for (int list : {1002, 1001, 1058}) {
                SendDlgItemMessageA(d, list, CB_SHOWDROPDOWN, TRUE, 0);
                Settle();
                Shoot(std::string("settings-") + language + "-list" + std::to_string(list));
                SendDlgItemMessageA(d, list, CB_SHOWDROPDOWN, FALSE, 0);
                Settle();
            }
            // The playlist dialog over it.
            W32SetDialogHook(
                [](HWND p, void* lang) {
                    Settle();
                    EXPECT_EQ(LayoutFaults(p, 162), std::vector<std::string>{}) << static_cast<const char*>(lang);
                    Shoot(std::string("playlist-") + static_cast<const char*>(lang));
                    EndDialog(p, 0);
                },
                const_cast<char*>(language));
            Click(d, 4);
            EndDialog(d, 0);
        });
    }
}

TEST_F(ShellOnXvfb, RealClicksAndDragsChangeWhatOkStores)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    Store("ShowPeople", "2: 1");
    Store("MusicVolumePercentage", "2: 60");
    Store("GraphicsQuality", "2: 1");
    std::thread user;
    RunDialog([&](CSettingsDlg&, HWND d) {
        Settle();
        const RECT box = ScreenRect(d, 1024);
        const RECT music = ScreenRect(d, 1044);
        const RECT quality = ScreenRect(d, 1070);
        const RECT ok = ScreenRect(d, IDOK);
        ASSERT_GE(box.left, 0);
        ASSERT_GE(music.left, 0);
        // The hand works from its own thread while this one runs the dialog.
        user = std::thread([=, &hand] {
            hand.Click(box.left + 6, (box.top + box.bottom) / 2);
            const int musicY = (music.top + music.bottom) / 2;
            const int thumb = music.left + (music.right - music.left) * 60 / 100;
            hand.Drag(thumb, musicY, music.left - 20, musicY);
            const int qualityY = (quality.top + quality.bottom) / 2;
            const int qualityThumb = quality.left + (quality.right - quality.left) / 4;
            hand.Drag(qualityThumb, qualityY, quality.right + 20, qualityY);
            hand.Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
        });
    }, true);  // the modal loop runs until the hand's OK click ends it
    if (user.joinable())
        user.join();
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "ShowPeople"), "2: 0");
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "MusicVolumePercentage"), "2: 0");
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "GraphicsQuality"), "2: 4");
}

std::string ShownWallpaper()
{
    char picture[MAX_PATH] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof picture, picture, 0);
    return picture;
}

bool OwnWallpaperShown()
{
    return ShownWallpaper().find("Background.bmp") != std::string::npos;
}

// A player (or the settings program) as a process of its own: this
// process's environment (its display and registry) plus `extra`.
class Program {
public:
    Program(std::vector<std::string> argv, const std::vector<std::string>& extra)
    {
        std::vector<std::string> env = extra;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
                env.push_back(entry);
        }
        std::vector<char*> a, e;
        for (auto& x : argv)
            a.push_back(x.data());
        a.push_back(nullptr);
        for (auto& x : env)
            e.push_back(x.data());
        e.push_back(nullptr);
        if (posix_spawn(&m_pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0)
            m_pid = -1;
    }
    ~Program()
    {
        if (m_pid > 0 && !Ended(0)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // True once it ended (within `ms`, grown under the sanitizer presets); its
    // exit code in Status().
    bool Ended(int ms)
    {
        if (m_ended)
            return true;
        ms = int(testguard::Milliseconds(static_cast<unsigned long>(ms)));
        for (int waited = 0;; waited += 50) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
                return m_ended = true;
            if (waited >= ms)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    // How it ended, for a message: "exit N" or the signal that ended it.
    std::string End() const
    {
        if (WIFSIGNALED(m_status))
            return std::string("signal ") + strsignal(WTERMSIG(m_status));
        return "exit " + std::to_string(ExitCode());
    }
    bool Killed() const { return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// The player's own world beside the test's registry: a log folder and named
// objects of its own (players of other tests never see it).
class PlayerOnXvfb : public ShellOnXvfb {
protected:
    void SetUp() override
    {
        ShellOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_root = std::filesystem::temp_directory_path() /
                 ("shell-player-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "objects");
        std::filesystem::create_directories(m_root / "logs");
        std::filesystem::create_directories(m_root / "config");
        StoreMakerText("LogsRootDir", (m_root / "logs").string());
    }
    void TearDown() override
    {
        ShellOnXvfb::TearDown();
        if (!m_root.empty())
            std::filesystem::remove_all(m_root);
    }
    std::vector<std::string> PlayerEnvironment() const
    {
        // The autostart entry the wallpaper reads lives in a folder of the test's own.
        return {"TARN_D3D9_BACKEND=null", "W32_OBJECTS_DIR=" + (m_root / "objects").string(),
                "XDG_CONFIG_HOME=" + (m_root / "config").string()};
    }
    std::string LogText() const
    {
        std::ifstream in(m_root / "logs" / "Tarnhollow.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The player's log for a message; where a player crashed (its end then
    // says no more than exit 1), the stack its crash dump holds.
    std::string Log() const
    {
        std::stringstream s;
        s << LogText();
        const char* runtime = getenv("XDG_RUNTIME_DIR");  // the player's temporary folder is below it
        const std::filesystem::path dump = std::filesystem::path(runtime ? runtime : "") / "win32" / "minidump.dmp";
        if (runtime && std::filesystem::exists(dump))
            if (FILE* pipe = popen(("'" TARN_CRASHDUMP "' '" + dump.string() + "'").c_str(), "r")) {
                s << "\ncrash dump:\n";
                char buffer[4096];
                for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                    s.write(buffer, std::streamsize(n));
                pclose(pipe);
            }
        return s.str();
    }
    size_t Count(const std::string& text) const
    {
        const std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // A guard against hangs, not a speed limit: a loaded machine loads slowly.
    // What `done` saw decides: a look that passed is not taken again (a tray
    // re-laying its icons out could fail a second one a moment later).
    bool WaitFor(const std::function<bool()>& done, int seconds = 120)
    {
        seconds = testguard::Seconds(seconds);
        for (int i = 0; i < seconds * 20; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    bool WaitForFirstFrame(Program& player)
    {
        return WaitFor([&] { return Count("Total video memory used: ") > 0 || player.Ended(0); }) &&
               !player.Ended(0);
    }

    // The user's own desktop before the wallpaper starts: a picture path
    // with a space and style "10", as the system stores them (texts without
    // their zero).
    void StoreUserWallpaper()
    {
        m_userPicture = (m_root / "holiday picture.bmp").string();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_userPicture.data()),
                       static_cast<DWORD>(m_userPicture.size()));
        RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>("10"), 2);
        RegCloseKey(key);
    }

    // As an installation (and scripts/run.sh) puts it: the built settings
    // program in the stand-in for the system folder under `state`.
    void InstallSettingsProgram() const
    {
        const std::filesystem::path system = m_root / "state" / "win32" / "system32";
        std::filesystem::create_directories(system);
        std::filesystem::create_symlink(TARN_SHELL_PATH, system / "Tarnhollow 3D Screensaver.scr");
    }
    // The settings dialog's window on the test's server, 0 when none shows.
    static ::Window SettingsDialog(Display* x)
    {
        return FindTopLevel(x, [](const std::string& title) {
            return title.rfind("Tarnhollow 3D Screensaver", 0) == 0 && title.find("Configuration") != std::string::npos;
        });
    }
    // Waits for the settings dialog, then cancels it with Escape as a user would.
    bool SettingsDialogShownAndCancelled(Hand& hand)
    {
        Display* x = XOpenDisplay(g_server->Display().c_str());
        if (!x)
            return false;
        ::Window dialog = 0;
        const bool shown = WaitFor([&] { return (dialog = SettingsDialog(x)) != 0; }, 60);
        if (shown) {
            // No window manager gives it the focus: the user's click would.
            XWindowAttributes a;
            XGetWindowAttributes(x, dialog, &a);
            hand.Move(a.x + a.width / 2, a.y + 5);
            XSetInputFocus(x, dialog, RevertToParent, CurrentTime);
            XSync(x, False);
            hand.Key(XK_Escape);
        }
        XCloseDisplay(x);
        return shown;
    }

    std::filesystem::path m_root;
    std::string m_userPicture;
};

TEST_F(PlayerOnXvfb, OkMakesTheRunningPlayerReadTheNewSettings)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    Store("DisableOnMouseActivate", "2: 1");
    hand.Move(400, 300);
    Program player({TARN_PLAYER_PATH}, PlayerEnvironment());
    ASSERT_TRUE(player.Started());
    ASSERT_TRUE(WaitForFirstFrame(player)) << Log();

    // As stored, moving the mouse does not end it.
    hand.Move(420, 310);
    hand.Move(300, 200);
    EXPECT_FALSE(player.Ended(1000)) << Log();
    const size_t readings = Count("Reading m_Settings");
    ASSERT_GE(readings, 1u);

    // A process of another user can reach the player's channel but not make
    // it read anything (only a root test run can become another user).
    HWND window = FindWindowA("Direct3D Window", nullptr);
    ASSERT_NE(window, nullptr);
    const UINT reload = RegisterWindowMessageA(kReloadMessage);
    if (usertest::CanRunAsOtherUser(USER_PEER_PATH)) {
        std::string out;
        usertest::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", USER_PEER_PATH, "raw",
                       std::to_string(player.Pid()), std::to_string(W32XidFromWindow(window)),
                       std::to_string(reload), "0", "0"},
                      false, &out);
        EXPECT_NE(out, "") << "the other user's process did not run";
    }

    // The user ticks "exit on mouse move" and presses OK.
    RunDialog([&](CSettingsDlg&, HWND d) {
        Click(d, 1023);
        Click(d, IDOK);
    });
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "DisableOnMouseActivate"), "2: 0");
    ASSERT_TRUE(WaitFor([&] { return Count("Reading m_Settings") > readings; }, 30)) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Count("Reading m_Settings"), readings + 1) << "one reload: OK's, not the other user's";

    // The new value is in force: a move now ends it.
    hand.Move(420, 310);
    hand.Move(300, 200);
    ASSERT_TRUE(player.Ended(30000)) << Log();
    EXPECT_EQ(player.ExitCode(), 0);
}

TEST_F(PlayerOnXvfb, SOpensTheSettingsDialogFromTheSystemFolder)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    InstallSettingsProgram();
    std::vector<std::string> environment = PlayerEnvironment();
    environment.push_back("XDG_STATE_HOME=" + (m_root / "state").string());
    hand.Move(400, 300);
    Program player({TARN_PLAYER_PATH}, environment);
    ASSERT_TRUE(player.Started());
    ASSERT_TRUE(WaitForFirstFrame(player)) << Log();
    hand.Key(XK_s);
    ASSERT_TRUE(SettingsDialogShownAndCancelled(hand)) << Log();
    EXPECT_NE(LogText().find("Tarnhollow 3D Screensaver.scr ... succeeded"), std::string::npos) << Log();
    ASSERT_TRUE(player.Ended(30000)) << "the player waits for the settings program, then ends\n" << Log();
    EXPECT_EQ(player.ExitCode(), 0);
}

TEST_F(PlayerOnXvfb, SWithoutTheSettingsProgramOpensItsPage)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    // The page in the stand-in for the Windows folder, and a desktop opener
    // that notes what it was given.
    const std::filesystem::path windows = m_root / "state" / "win32";
    std::filesystem::create_directories(windows / "system32");
    std::ofstream(windows / "Tarnhollow 3D Screensaver.html") << "<html></html>\n";
    const std::filesystem::path bin = m_root / "bin", opened = m_root / "opened";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    std::vector<std::string> environment = PlayerEnvironment();
    environment.push_back("XDG_STATE_HOME=" + windows.parent_path().string());
    environment.push_back("PATH=" + bin.string() + ":" + getenv("PATH"));
    hand.Move(400, 300);
    Program player({TARN_PLAYER_PATH}, environment);
    ASSERT_TRUE(player.Started());
    ASSERT_TRUE(WaitForFirstFrame(player)) << Log();
    hand.Key(XK_s);
    ASSERT_TRUE(player.Ended(30000)) << Log();
    EXPECT_NE(LogText().find("Tarnhollow 3D Screensaver.scr ... failed (2)"), std::string::npos) << Log();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(opened); }, 30));
    std::ifstream in(opened);
    std::string page;
    std::getline(in, page);
    EXPECT_EQ(page, (windows / "Tarnhollow 3D Screensaver.html").string());
}

TEST_F(PlayerOnXvfb, RunStartsThePlayerBesideItAndEndsAfterIt)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    // The built programs as the build leaves them: no installer's records,
    // the player found beside the settings program.
    hand.Move(400, 300);
    Program shell({std::string(TARN_SHELL_PATH), "/s"}, PlayerEnvironment());
    ASSERT_TRUE(shell.Started());
    ASSERT_TRUE(WaitFor([&] { return Count("Total video memory used: ") > 0 || shell.Ended(0); })) << Log();
    EXPECT_FALSE(shell.Ended(0)) << "it waits for the player";
    EXPECT_NE(FindWindowA("Direct3D Window", nullptr), nullptr);
    hand.Key(XK_q);  // any other key ends the screensaver
    ASSERT_TRUE(shell.Ended(30000)) << Log();
    EXPECT_EQ(shell.ExitCode(), 0);
    EXPECT_NE(LogText().find("Reading m_Settings"), std::string::npos);
}

// The user's desktop store as the registry holds it: type and bytes of each
// value, or "absent", and the background colour.
std::string DesktopStore()
{
    std::string out = usertest::DesktopHive();
    HKEY colours = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Colors", 0, KEY_READ, &colours) == ERROR_SUCCESS) {
        char text[64] = {};
        DWORD size = sizeof text - 1;
        if (RegQueryValueExA(colours, "Background", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) ==
            ERROR_SUCCESS)
            out += std::string("Background=") + text;
        RegCloseKey(colours);
    }
    return out;
}

// A wallpaper run that ends without its teardown -- killed, or its display
// gone -- leaves the user's desktop store as it found it, at the latest
// when the wallpaper starts again.
TEST_F(PlayerOnXvfb, WallpaperStoreComesBackAfterAKillOrALostDisplay)
{
    StoreUserWallpaper();
    const std::string before = DesktopStore();
    auto ownApplied = OwnWallpaperShown;
    enum class End { Kill, LostDisplay };
    for (End end : {End::Kill, End::LostDisplay}) {
        const char* what = end == End::Kill ? "SIGKILL" : "lost display";
        // The lost display is a server of its own: this process stays connected to the test's.
        std::unique_ptr<usertest::Xvfb> own;
        std::vector<std::string> environment = PlayerEnvironment();
        if (end == End::LostDisplay) {
            own = std::make_unique<usertest::Xvfb>();
            setenv("DISPLAY", g_server->Display().c_str(), 1);
            ASSERT_TRUE(own->Running()) << own->Failure();
            environment.push_back("DISPLAY=" + own->Display());
        }
        {
            Program wallpaper({TARN_PLAYER_PATH, "/w"}, environment);
            ASSERT_TRUE(wallpaper.Started()) << what;
            ASSERT_TRUE(WaitFor([&] { return ownApplied() || wallpaper.Ended(0); })) << what << "\n" << Log();
            ASSERT_FALSE(wallpaper.Ended(0)) << what << "\n" << Log();
            if (end == End::Kill) {
                kill(wallpaper.Pid(), SIGKILL);
                ASSERT_TRUE(wallpaper.Ended(10000));
                EXPECT_TRUE(ownApplied()) << "nothing ran at the kill";
            } else {
                own.reset();  // the server goes away under the player
                ASSERT_TRUE(wallpaper.Ended(30000)) << Log();
                // The layer ends the process itself once the program's handler ran.
                EXPECT_EQ(wallpaper.End(), "exit 1");
                EXPECT_EQ(DesktopStore(), before) << what << ": put back as the connection went\n" << Log();
            }
        }
        if (end == End::Kill) {
            // The next start puts the user's store back before it shows its own;
            // each ending signal then goes through the normal teardown.
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
                std::filesystem::remove(m_root / "logs" / "Tarnhollow.log");
                Program again({TARN_PLAYER_PATH, "/w"}, environment);
                ASSERT_TRUE(again.Started());
                ASSERT_TRUE(WaitFor([&] { return Count("Total video memory used: ") > 0 || again.Ended(0); }))
                    << Log();
                ASSERT_TRUE(ownApplied()) << strsignal(signal);
                kill(again.Pid(), signal);
                ASSERT_TRUE(again.Ended(30000)) << strsignal(signal) << "\n" << Log();
                EXPECT_EQ(again.ExitCode(), 0) << strsignal(signal) << "\n" << Log();
                EXPECT_EQ(DesktopStore(), before) << what << ", then " << strsignal(signal);
            }
        }
    }
}

// The players of this test: processes of the player's file with this
// test's objects folder in the environment (one that ended has no file).
std::vector<pid_t> PlayersOf(const std::filesystem::path& objects, const std::string& program = TARN_PLAYER_PATH)
{
    const std::filesystem::path player = std::filesystem::canonical(program);
    const std::string marker = "W32_OBJECTS_DIR=" + objects.string();
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string environ = s.str();
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == player &&
            std::string_view(environ).find(marker + '\0') != std::string_view::npos)
            found.push_back(pid_t(std::stoi(name)));
    }
    // Helper processes a player forks share its file: count the players only.
    std::vector<pid_t> players;
    for (pid_t pid : found) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t nameEnd = line.rfind(')');
        if (nameEnd == std::string::npos)
            continue;  // ended since it was listed
        std::istringstream fields(line.substr(nameEnd + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (std::find(found.begin(), found.end(), parent) == found.end())
            players.push_back(pid);
    }
    return players;
}

// The wallpaper's notification-area icon under the user's hand: a stand-in
// tray docks it (at 10,10), a right-click opens the player's menu, and a
// click on an item acts on the running player. Its frames are seen as the
// drawing each one makes on the desktop window (the null backend draws no
// picture worth comparing).
class WallpaperTrayOnXvfb : public PlayerOnXvfb {
protected:
    void SetUp() override
    {
        PlayerOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_x = XOpenDisplay(g_server->Display().c_str());
        ASSERT_NE(m_x, nullptr);
        int error = 0;
        ASSERT_TRUE(XDamageQueryExtension(m_x, &m_damageEvent, &error));
        m_tray = std::make_unique<StandInTray>(g_server->Display());
        ASSERT_TRUE(m_tray->Running());
        StoreUserWallpaper();
    }
    void TearDown() override
    {
        m_tray.reset();
        if (m_x)
            XCloseDisplay(m_x);
        PlayerOnXvfb::TearDown();
    }
    std::vector<std::string> Environment() const
    {
        // The system folder, where the menu looks for the settings program.
        std::vector<std::string> e = PlayerEnvironment();
        e.push_back("XDG_STATE_HOME=" + (m_root / "state").string());
        // One monitor the size of the null backend's display mode: a monitor
        // that differs from the mode makes "Start" restart the process.
        e.push_back("W32_FAKE_MONITORS=1024x768+0+0@60");
        return e;
    }
    // Started, showing its first frame and its own wallpaper, its icon docked.
    bool Running(Program& player)
    {
        return WaitFor([&] {
            return (Count("Total video memory used: ") > 0 && OwnWallpaperShown() && m_tray->Docked()) ||
                   player.Ended(0);
        }) && !player.Ended(0);
    }
    // Drawing requests on the top-level windows within `ms` (up to the first
    // one with `untilFirst`).
    size_t Draws(int ms, bool untilFirst = false)
    {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count);
        std::vector<Damage> damages;
        const Atom layerClass = XInternAtom(m_x, "_W32_CLASS", False);
        for (unsigned i = 0; i < count; ++i) {
            Atom type = None;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            if (m_oursOnly) {
                XGetWindowProperty(m_x, children[i], layerClass, 0, 0, False, AnyPropertyType, &type, &format, &n,
                                   &after, &data);
                if (data)
                    XFree(data);
                if (type == None)
                    continue;  // another program's (a panel's clock draws too)
            }
            damages.push_back(XDamageCreate(m_x, children[i], XDamageReportRawRectangles));
        }
        if (children)
            XFree(children);
        // A new damage object first reports what is visible: not a frame.
        XSync(m_x, False);
        while (XPending(m_x)) {
            XEvent e;
            XNextEvent(m_x, &e);
        }
        size_t draws = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && !(untilFirst && draws > 0)) {
            while (XPending(m_x)) {
                XEvent e;
                XNextEvent(m_x, &e);
                if (e.type == m_damageEvent + XDamageNotify)
                    ++draws;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (Damage d : damages)
            XDamageDestroy(m_x, d);
        XSync(m_x, False);
        while (XPending(m_x)) {
            XEvent e;
            XNextEvent(m_x, &e);
        }
        return draws;
    }
    // A running wallpaper draws: a frame comes (a loaded machine may take
    // more than a second for one).
    bool Drawing() { return Draws(int(testguard::Milliseconds(30000)), true) > 0; }
    // Waits until the desktop stops drawing. One paint of the whole store was
    // seen to take 1.5 s on a loaded machine (the registry read and the
    // picture's upload), so "settled" is a quiet window longer than that.
    void Settle()
    {
        for (int i = 0; i < 10 && Draws(2000) != 0; ++i) {
        }
    }
    // Right-clicks the docked icon and waits for the menu: its item ids in
    // order, each followed by its rectangle.
    std::vector<long> OpenTrayMenu(Hand& hand)
    {
        hand.Click(30, 30, 3);
        std::vector<long> items;
        WaitFor([&] { return !(items = OpenPopupMenuItems(m_x)).empty(); }, 30);
        return items;
    }
    static std::vector<long> Ids(const std::vector<long>& items)
    {
        std::vector<long> ids;
        for (size_t i = 0; i + 4 < items.size(); i += 5)
            ids.push_back(items[i]);
        return ids;
    }
    void ClickItem(Hand& hand, const std::vector<long>& items, long id)
    {
        for (size_t i = 0; i + 4 < items.size(); i += 5)
            if (items[i] == id) {
                hand.Click(int(items[i + 1] + items[i + 3]) / 2, int(items[i + 2] + items[i + 4]) / 2);
                return;
            }
        ADD_FAILURE() << "no item " << id;
    }
    // Opens the menu and chooses `id`; false when the menu did not open.
    bool Choose(Hand& hand, long id)
    {
        const std::vector<long> items = OpenTrayMenu(hand);
        if (items.empty())
            return false;
        ClickItem(hand, items, id);
        return true;
    }
    bool MenuClosed()
    {
        return WaitFor([&] { return OpenPopupMenuItems(m_x).empty(); }, 30);
    }

    Display* m_x = nullptr;
    int m_damageEvent = 0;
    bool m_oursOnly = false;  // Draws counts the player's windows alone
    std::unique_ptr<StandInTray> m_tray;
};

TEST_F(WallpaperTrayOnXvfb, StopFreezesTheFramesAndStartBringsThemBack)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    const std::string before = DesktopStore();
    Program wallpaper({TARN_PLAYER_PATH, "/w"}, Environment());
    ASSERT_TRUE(wallpaper.Started());
    ASSERT_TRUE(Running(wallpaper)) << Log();
    EXPECT_TRUE(Drawing()) << "a running wallpaper draws its frames";

    // The menu in its order; "Start" is grayed while running (a click keeps
    // the menu open), and Escape changes nothing.
    std::vector<long> items = OpenTrayMenu(hand);
    ASSERT_FALSE(items.empty()) << Log();
    std::vector<long> ids = Ids(items);
    ASSERT_GE(ids.size(), 6u);
    EXPECT_EQ(std::vector<long>(ids.begin(), ids.begin() + 3), (std::vector<long>{1002, 1003, 1007}));
    EXPECT_EQ(std::vector<long>(ids.end() - 3, ids.end()), (std::vector<long>{1004, 1006, 1001}));
    for (auto id = ids.begin() + 3; id != ids.end() - 3; ++id)
        EXPECT_TRUE(*id == 1008 || *id == 1009) << *id;
    ClickItem(hand, items, 1002);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(OpenPopupMenuItems(m_x).empty()) << "a grayed item keeps the menu open";
    hand.Key(XK_Escape);
    ASSERT_TRUE(MenuClosed());
    EXPECT_TRUE(OwnWallpaperShown());
    EXPECT_TRUE(Drawing()) << "Escape changes nothing";

    ASSERT_TRUE(Choose(hand, 1003)) << Log();
    ASSERT_TRUE(WaitFor([] { return !OwnWallpaperShown(); }, 30)) << Log();
    EXPECT_EQ(ShownWallpaper(), m_userPicture) << "the user's wallpaper shows again";
    EXPECT_EQ(DesktopStore(), before);
    // The restored desktop paints the store (picture, then colour); then nothing moves.
    Settle();
    EXPECT_EQ(Draws(1500), 0u) << "a stopped wallpaper draws nothing";
    EXPECT_FALSE(wallpaper.Ended(0));

    // Now "Stop" is the grayed one; "Start" brings the frames back.
    items = OpenTrayMenu(hand);
    ASSERT_FALSE(items.empty());
    ClickItem(hand, items, 1003);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(OpenPopupMenuItems(m_x).empty()) << "Stop is grayed while stopped";
    ClickItem(hand, items, 1002);
    ASSERT_TRUE(WaitFor(OwnWallpaperShown, 30)) << Log();
    ASSERT_TRUE(MenuClosed());
    EXPECT_TRUE(Drawing()) << Log();
    EXPECT_EQ(PlayersOf(m_root / "objects"), std::vector<pid_t>{wallpaper.Pid()}) << "the same process goes on";

    // "Exit" ends it and leaves the user's desktop as it was.
    ASSERT_TRUE(Choose(hand, 1001));
    ASSERT_TRUE(wallpaper.Ended(30000)) << Log();
    EXPECT_EQ(wallpaper.ExitCode(), 0);
    EXPECT_EQ(DesktopStore(), before);
}

// The wallpaper's icon in the trays users run, each started by the test in
// a process group of its own (ended with the test, whatever its outcome), on
// a session bus of the test's, with or without a compositing manager; the
// tray starts after the player in half of the cases.
class RealTrayOnXvfb : public WallpaperTrayOnXvfb {
protected:
    void SetUp() override
    {
        WallpaperTrayOnXvfb::SetUp();
        m_tray.reset();  // a real tray instead
        m_oursOnly = true;
        // No accessibility bus is left behind by the menus of the players started here.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GTK_A11Y", "none", 1);
    }
    void TearDown() override
    {
        usertest::EndGroups(m_helpers);
        WallpaperTrayOnXvfb::TearDown();
    }
    bool Helper(std::vector<std::string> argv, std::string* firstLine = nullptr)
    {
        int out = -1;
        const pid_t pid = usertest::StartInGroup(std::move(argv), firstLine ? &out : nullptr);
        if (pid < 0)
            return false;
        if (firstLine) {
            char c;
            pollfd p{out, POLLIN, 0};
            while (poll(&p, 1, 5000) > 0 && read(out, &c, 1) == 1 && c != '\n')
                *firstLine += c;
            close(out);
        }
        m_helpers.push_back(pid);
        return true;
    }
    // Our icon's window once a tray holds it (its parent is no longer the root).
    ::Window DockedIcon()
    {
        ::Window found = 0;
        std::function<void(::Window, int)> walk = [&](::Window w, int depth) {
            XClassHint hint{};
            if (depth > 1 && XGetClassHint(m_x, w, &hint)) {
                if (hint.res_class && std::string(hint.res_class) == "W32TrayIcon")
                    found = w;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            ::Window r, p, *children = nullptr;
            unsigned n = 0;
            if (depth < 8 && XQueryTree(m_x, w, &r, &p, &children, &n)) {
                for (unsigned i = 0; i < n && !found; ++i)
                    walk(children[i], depth + 1);
                if (children)
                    XFree(children);
            }
        };
        walk(DefaultRootWindow(m_x), 0);
        return found;
    }
    // Shown where the tray put it: its centre on the screen; its pixels in
    // `icon`. What it last found is in m_iconSeen: the icon's window, and its
    // purple face counted on the screen and in the window's own contents (a
    // paint that never came, or one the screen does not show).
    bool IconShown(int& cx, int& cy, usertest::Image& icon)
    {
        const ::Window w = DockedIcon();
        XWindowAttributes a;
        m_iconSeen = "not docked";
        m_iconFaceInWindow = 0;
        if (!w || !XGetWindowAttributes(m_x, w, &a))
            return false;
        const char* states[] = {"unmapped", "unviewable", "viewable"};
        m_iconSeen = "docked, " + std::string(states[a.map_state % 3]) + ", " + std::to_string(a.width) + "x" +
                     std::to_string(a.height) + " of depth " + std::to_string(a.depth);
        if (a.map_state != IsViewable || a.width < 8 || a.height < 8)
            return false;
        ::Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(m_x, w, DefaultRootWindow(m_x), 0, 0, &x, &y, &child);
        cx = x + a.width / 2;
        cy = y + a.height / 2;
        auto purple = [](int r, int g, int b) { return r > 60 && b > 60 && g < r / 2; };
        int shown = 0, own = 0;
        if (XImage* contents = XGetImage(m_x, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
            for (int py = 0; py < a.height; ++py)
                for (int px = 0; px < a.width; ++px) {
                    const unsigned long v = XGetPixel(contents, px, py);
                    own += purple(int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF));
                }
            XDestroyImage(contents);
        }
        m_iconPlace = {short(x), short(y), static_cast<unsigned short>(a.width), static_cast<unsigned short>(a.height)};
        m_iconFaceInWindow = own;
        usertest::Image screen;
        if (!usertest::Screenshot(0, screen)) {
            m_iconSeen += ", " + std::to_string(own) + " pixels of its face in its window, no screenshot";
            return false;
        }
        for (int py = std::max(0, y); py < std::min(screen.height, y + a.height); ++py)
            for (int px = std::max(0, x); px < std::min(screen.width, x + a.width); ++px) {
                const uint8_t* p = screen.At(px, py);
                shown += purple(p[0], p[1], p[2]);
            }
        m_iconSeen += ", " + std::to_string(shown) + " pixels of its face on the screen, " + std::to_string(own) +
                      " in its window, under " + TopWindowAt(cx, cy);
        icon = screen;
        return shown >= 20;
    }
    // Waits until the icon's face shows on the screen. The picture of the
    // tray that a compositor keeps was seen to stay stale for good after the
    // icon had painted (xcompmgr over tint2, about once in a hundred runs):
    // once the face is in the icon's window and the screen has not shown it
    // for a few seconds, the test asks for that place to be drawn again, as
    // any window passing over it would.
    bool WaitForIconShown(int& cx, int& cy, usertest::Image& icon)
    {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> paintedUnseen;
        m_repaintsAsked = 0;
        const Clock::time_point start = Clock::now();
        const bool shown = WaitFor(
            [&] {
                if (IconShown(cx, cy, icon))
                    return true;
                if (m_iconFaceInWindow < 20) {
                    paintedUnseen.reset();
                } else if (!paintedUnseen) {
                    paintedUnseen = Clock::now();
                } else if (Clock::now() - *paintedUnseen > std::chrono::seconds(3)) {
                    AskForRepaint(m_iconPlace);
                    ++m_repaintsAsked;
                    paintedUnseen = Clock::now();
                }
                return false;
            },
            120);
        auto seconds = [](Clock::duration d) {
            return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
        };
        m_iconWait = seconds(Clock::now() - start) + " waited, " +
                     (paintedUnseen ? seconds(Clock::now() - *paintedUnseen) + " since a repaint or the face came"
                                    : std::string("the face not in its window at the end")) +
                     ", " + std::to_string(m_repaintsAsked) + " repaints asked";
        return shown;
    }
    // Right-clicks the docked icon where it is now and waits for its menu.
    // A tray may still lay its icons out after one showed, so a click that
    // opened nothing is made again at the icon's new place; `clicked` says
    // where the clicks went and what the pointer was over.
    bool OpenIconMenu(Hand& hand, std::vector<long>& items, std::string& clicked)
    {
        clicked.clear();
        items.clear();
        for (int attempt = 0; attempt < 3 && items.empty(); ++attempt) {
            const ::Window icon = DockedIcon();
            XWindowAttributes a;
            if (!icon || !XGetWindowAttributes(m_x, icon, &a)) {
                clicked += "no docked icon; ";
                continue;
            }
            int x = 0, y = 0;
            ::Window child;
            XTranslateCoordinates(m_x, icon, DefaultRootWindow(m_x), a.width / 2, a.height / 2, &x, &y, &child);
            hand.Click(x, y, 3);
            ::Window root, under = 0;
            int rx, ry, wx, wy;
            unsigned mask;
            XQueryPointer(m_x, icon, &root, &under, &rx, &ry, &wx, &wy, &mask);
            clicked += "at " + std::to_string(x) + "," + std::to_string(y) + ", pointer " +
                       (wx >= 0 && wy >= 0 && wx < a.width && wy < a.height ? "over" : "outside") + " the icon; ";
            WaitFor([&] { return !(items = OpenPopupMenuItems(m_x)).empty(); }, 30);
        }
        return !items.empty();
    }
    // A window mapped over the place and destroyed again: the server draws
    // its background, a compositor repaints the place from its pictures of
    // the windows once it goes (without one, the windows below are exposed).
    void AskForRepaint(const XRectangle& place)
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(m_x, DefaultScreen(m_x));
        const ::Window cover = XCreateWindow(m_x, DefaultRootWindow(m_x), place.x, place.y, place.width,
                                             place.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                             CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(m_x, cover);
        XSync(m_x, False);
        XDestroyWindow(m_x, cover);
        XSync(m_x, False);
    }
    // The class of the top-level window that shows at a point of the screen
    // (a tray covered by another window, or shown stale by the compositor).
    std::string TopWindowAt(int px, int py)
    {
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        std::string found = "no window";
        if (!XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &n))
            return found;
        for (unsigned i = n; i-- > 0;) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly ||
                px < a.x || py < a.y || px >= a.x + a.width || py >= a.y + a.height)
                continue;
            XClassHint hint{};
            found = "a window without a class";
            if (XGetClassHint(m_x, children[i], &hint)) {
                found = hint.res_class ? hint.res_class : "";
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            break;
        }
        if (children)
            XFree(children);
        return found;
    }
    // The layer's windows that show (top-level or one level down, under a
    // window manager's frame too).
    std::vector<::Window> ShownLayerWindows()
    {
        std::vector<::Window> shown;
        const Atom layerClass = XInternAtom(m_x, "_W32_CLASS", False);
        std::function<void(::Window, int)> walk = [&](::Window w, int depth) {
            Atom type = None;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(m_x, w, layerClass, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data);
            const std::string name = data ? std::string(reinterpret_cast<char*>(data), n) : std::string();
            if (data)
                XFree(data);
            XWindowAttributes a;
            if (type != None && name != "W32TrayIcon" && XGetWindowAttributes(m_x, w, &a) && a.map_state == IsViewable)
                shown.push_back(w);
            ::Window r, p, *children = nullptr;
            unsigned count = 0;
            if (depth < 3 && XQueryTree(m_x, w, &r, &p, &children, &count)) {
                for (unsigned i = 0; i < count; ++i)
                    walk(children[i], depth + 1);
                if (children)
                    XFree(children);
            }
        };
        walk(DefaultRootWindow(m_x), 0);
        std::sort(shown.begin(), shown.end());
        return shown;
    }
    std::vector<pid_t> m_helpers;
    std::string m_iconSeen;
    XRectangle m_iconPlace{};  // on the screen, where IconShown last found the icon
    int m_iconFaceInWindow = 0;  // its face's pixels in its own window then
    int m_repaintsAsked = 0;     // by the last WaitForIconShown
    std::string m_iconWait;      // how that wait went, for its failure
};

TEST_F(RealTrayOnXvfb, TheIconDocksShowsAndItsMenuStopsStartsAndEnds)
{
    struct Case {
        const char* tray;
        std::vector<std::string> argv;
        std::vector<std::string> compositor;  // none when empty
        bool trayLater;
    };
    const std::vector<std::string> xcompmgr = {"xcompmgr"}, xfwm4 = {"xfwm4", "--compositor=on"};
    const std::vector<Case> cases = {
        {"trayer", {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"}, {}, false},
        {"tint2", {"tint2"}, xcompmgr, true},
        {"lxpanel", {"lxpanel", "--profile", "default"}, {}, true},
        {"xfce4-panel", {"xfce4-panel"}, xcompmgr, false},
        // The window manager's own compositor, as an Xfce session runs it.
        {"xfce4-panel", {"xfce4-panel"}, xfwm4, false},
    };
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    std::string bus;
    ASSERT_TRUE(Helper({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, &bus));
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    for (const Case& c : cases) {
        if (!usertest::Installed(c.argv[0]))
            continue;  // said in the log of the run
        const std::string what = std::string(c.tray) + (c.compositor.empty() ? "" : " with " + c.compositor[0]) +
                                 (c.trayLater ? ", started after the player" : "");
        const size_t helpersBefore = m_helpers.size();
        if (!c.compositor.empty() && usertest::Installed(c.compositor[0])) {
            ASSERT_TRUE(Helper(c.compositor)) << what;
            // Compositing, as in a session that is up before the player starts.
            ASSERT_TRUE(usertest::WaitForCompositingManager(m_x, 60)) << what;
        }
        if (!c.trayLater) {
            ASSERT_TRUE(Helper(c.argv)) << what;
        }
        std::filesystem::remove(m_root / "logs" / "Tarnhollow.log");
        Program wallpaper({TARN_PLAYER_PATH, "/w"}, Environment());
        ASSERT_TRUE(wallpaper.Started()) << what;
        ASSERT_TRUE(WaitForFirstFrame(wallpaper)) << what << "\n" << Log();
        if (c.trayLater) {
            ASSERT_TRUE(Helper(c.argv)) << what;
        }
        int cx = 0, cy = 0;
        usertest::Image shot;
        ASSERT_TRUE(WaitForIconShown(cx, cy, shot))
            << what << ": the icon docks and shows (" << m_iconSeen << "; " << m_iconWait << ")";
        if (const char* keep = getenv("TARN_KEEP_SHOTS"))
            usertest::WritePng(std::string(keep) + "/tray_" + c.tray + (c.compositor.empty() ? "" : "_" + c.compositor[0]) +
                                   ".png",
                               shot);
        std::vector<long> items;
        std::string clicked;
        auto openMenu = [&] { return OpenIconMenu(hand, items, clicked); };
        ASSERT_TRUE(openMenu()) << what << ": a right click opens the menu (" << clicked << ")\n" << Log();
        if (const char* keep = getenv("TARN_KEEP_SHOTS");
            keep && (std::string(c.tray) == "trayer" || c.compositor == xfwm4)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            usertest::Image menu;
            if (usertest::Screenshot(0, menu))
                usertest::WritePng(std::string(keep) + "/tray_menu" + (c.compositor.empty() ? "" : "_" + c.compositor[0]) +
                                       ".png",
                                   menu);
        }
        // Either output hides what shows the scene ("Progman" over the key, or
        // the embedded window under a compositor) and shows it again; the
        // overlay's frames stop.
        const std::vector<::Window> running = ShownLayerWindows();
        ClickItem(hand, items, 1003);
        ASSERT_TRUE(MenuClosed());
        EXPECT_TRUE(WaitFor([&] { return ShownLayerWindows() != running; }, 30)) << what << ": stopped";
        Settle();
        EXPECT_EQ(Draws(1500), 0u) << what << ": stopped";
        ASSERT_TRUE(openMenu()) << what << " (" << clicked << ")\n" << Log();
        ClickItem(hand, items, 1002);
        ASSERT_TRUE(MenuClosed());
        EXPECT_TRUE(WaitFor([&] { return ShownLayerWindows() == running; }, 30)) << what << ": started again\n" << Log();
        ASSERT_TRUE(openMenu()) << what << " (" << clicked << ")\n" << Log();
        ClickItem(hand, items, 1001);
        ASSERT_TRUE(wallpaper.Ended(30000)) << what << "\n" << Log();
        EXPECT_EQ(wallpaper.ExitCode(), 0) << what;
        // The tray (and the compositor) of this case end before the next
        // starts, and the server has let go of what they owned: a next case
        // would otherwise take the old compositor for its own.
        usertest::EndGroups({m_helpers.begin() + long(helpersBefore), m_helpers.end()});
        m_helpers.resize(helpersBefore);
        std::string owned;
        EXPECT_TRUE(WaitFor(
            [&] {
                owned.clear();
                for (const char* selection : {"_NET_SYSTEM_TRAY_S", "_NET_WM_CM_S"}) {
                    const std::string name = selection + std::to_string(DefaultScreen(m_x));
                    if (XGetSelectionOwner(m_x, XInternAtom(m_x, name.c_str(), False)) != None)
                        owned += " " + name;
                }
                return owned.empty();
            },
            30))
            << what << ": still owned after its programs ended:" << owned;
    }
}

// The pixmaps the root window's background properties name, "none" for each absent.
std::string RootBackgroundNames(Display* x)
{
    std::string out;
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        out += std::string(name) + "=";
        if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, 1, False, XA_PIXMAP, &type,
                               &format, &count, &after, &data) == Success &&
            data && count == 1)
            out += std::to_string(*reinterpret_cast<unsigned long*>(data)) + ";";
        else
            out += "none;";
        if (data)
            XFree(data);
    }
    return out;
}

// The wallpaper over the desktops users run, each in a session of its own
// (HOME and XDG folders, a session bus, three files on the Desktop, a tray):
// however the player ends -- the menu's Exit, SIGTERM, or a kill and then a
// new start that ends -- the desktop's settings are the user's again byte
// for byte (a desktop program's files, or, under a window manager alone, the
// root window's background properties and the layer's store), and the screen
// shows the desktop as before, icons included.
TEST_F(RealTrayOnXvfb, TheUsersDesktopComesBackHoweverTheWallpaperEnds)
{
    struct Desktop {
        std::vector<std::string> windowManager;
        std::string program;
        std::vector<std::string> tray;
    };
    // pcmanfm leaves its last picture as the root window's background, which
    // shows beside xfdesktop's monitor: xfdesktop comes after the root's own
    // row and before pcmanfm.
    const std::vector<std::string> trayer = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                             "--height", "32"};
    const std::vector<Desktop> desktops = {
        // No desktop program: the root window's background is the desktop.
        {{"openbox"}, "", trayer},
        // No tray: under xfwm4's compositor a panel was at times drawn under
        // the scene; the menu's Exit command goes to the window directly.
        {{"xfwm4", "--compositor=on"}, "xfdesktop", {}},
        {{"openbox"}, "pcmanfm", trayer},
        // The gsettings desktops: their keys in dconf, a key the user never
        // set unset again. nemo-desktop draws no background (Cinnamon does):
        // the scene shows where its window is transparent.
        {{"openbox"}, "caja", trayer},
        {{"openbox"}, "nemo-desktop", {}},
    };
    enum class End { Exit, Term, KillThenStartAgain };
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    const std::string shots = getenv("TARN_KEEP_SHOTS") ? getenv("TARN_KEEP_SHOTS") : "";
    // What the window manager's compositor never draws keeps what it showed before: left out.
    std::vector<bool> drawn;
    auto differing = [&drawn](const usertest::Image& a, const usertest::Image& b) {
        size_t n = size_t(std::abs(a.width * a.height - b.width * b.height));
        for (int y = 0; y < std::min(a.height, b.height); ++y)
            for (int x = 0; x < std::min(a.width, b.width); ++x)
                for (int c = 0; c < 3; ++c)
                    if (drawn.size() == size_t(a.width) * a.height && !drawn[size_t(y) * a.width + x])
                        break;
                    else if (std::abs(a.At(x, y)[c] - b.At(x, y)[c]) > 8) {
                        ++n;
                        break;
                    }
        return n;
    };
    for (const Desktop& d : desktops) {
        const std::string label = d.program.empty() ? d.windowManager[0] + " alone" : d.program;
        if (!usertest::Installed(d.windowManager[0]) || (!d.program.empty() && !usertest::Installed(d.program)) ||
            (!d.tray.empty() && !usertest::Installed(d.tray[0])) ||
            (usertest::KeepsGsettings(d.program) && !usertest::Installed("dconf"))) {
            printf("%s: not installed here\n", label.c_str());
            continue;
        }
        SCOPED_TRACE(label);
        usertest::Session session(g_server->Display(), false);
        ASSERT_TRUE(session.StartBus());
        // The window manager manages the screen once it owns its selection
        // (the last desktop's has let go of it by then).
        const Atom managerSelection = XInternAtom(m_x, ("WM_S" + std::to_string(DefaultScreen(m_x))).c_str(), False);
        ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(m_x, managerSelection) == None; }, 30))
            << "the last desktop's window manager still holds the screen";
        ASSERT_TRUE(session.Start(d.windowManager));
        ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(m_x, managerSelection) != None; }, 30))
            << d.windowManager[0] << " never took the screen";
        if (d.windowManager[0] == "xfwm4") {
            ASSERT_TRUE(usertest::WaitForCompositingManager(m_x, 60));
        }
        drawn = usertest::DrawnArea(m_x);
        if (!d.program.empty()) {
            ASSERT_TRUE(session.StartDesktop(d.program));
            ASSERT_TRUE(WaitFor([&] { return usertest::DesktopWindowOf(m_x, d.program) != 0; }, 30));
        }
        // Under a desktop program the layer's store follows what that program shows.
        auto desktopSettings = [&] {
            return d.program.empty() ? RootBackgroundNames(m_x) + "\n" + DesktopStore()
                                     : usertest::DesktopSettings(d.program, session.Home());
        };
        // The desktop alone, once it stopped drawing.
        usertest::Image alone, shot;
        ASSERT_TRUE(WaitFor(
            [&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return usertest::Screenshot(0, shot) && usertest::Screenshot(0, alone) && alone.width > 0 &&
                       differing(alone, shot) == 0;
            },
            60));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(usertest::Screenshot(0, alone));
        const std::string settings = desktopSettings();
        // A gsettings desktop whose user never set a background key has none in dconf.
        ASSERT_FALSE(settings.empty() && !usertest::KeepsGsettings(d.program));
        // The player in this session: its desktop settings are the session's.
        std::vector<std::string> environment = Environment();
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [](const std::string& e) { return e.rfind("XDG_CONFIG_HOME=", 0) == 0; }),
                          environment.end());
        auto start = [&](std::unique_ptr<Program>& player, const char* what) {
            std::filesystem::remove(m_root / "logs" / "Tarnhollow.log");
            player = std::make_unique<Program>(std::vector<std::string>{TARN_PLAYER_PATH, "/w"}, environment);
            ASSERT_TRUE(player->Started());
            // Showing: its picture in the desktop program's settings, its first
            // frame, and the screen no longer the desktop alone.
            size_t changed = 0;
            ASSERT_TRUE(WaitFor([&] {
                changed = usertest::Screenshot(0, shot) ? differing(shot, alone) : 0;
                return (Count("Total video memory used: ") > 0 &&
                        desktopSettings().find("Background.bmp") != std::string::npos &&
                        changed > size_t(alone.width) * alone.height / 4) ||
                       player->Ended(0);
            })) << what << ": " << changed << " pixels changed\n" << Log();
            ASSERT_FALSE(player->Ended(0)) << what << "\n" << Log();
        };
        for (End end : {End::Exit, End::Term, End::KillThenStartAgain}) {
            const char* what = end == End::Exit ? "Exit" : end == End::Term ? "SIGTERM" : "SIGKILL, then a new start";
            // A tray for the menu, running before the player as in a session,
            // and ended before the screen is read again: an emptied tray is
            // not drawn as it was before its first icon.
            void (*endGroup)(pid_t*) = [](pid_t* pid) {
                if (*pid > 0) {
                    kill(-*pid, SIGTERM);
                    waitpid(*pid, nullptr, 0);
                }
                delete pid;
            };
            std::unique_ptr<pid_t, void (*)(pid_t*)> tray(nullptr, endGroup);
            if (end == End::Exit && !d.tray.empty()) {
                tray.reset(new pid_t(usertest::StartInGroup(d.tray)));
                ASSERT_GT(*tray, 0);
                const Atom selection = XInternAtom(m_x, "_NET_SYSTEM_TRAY_S0", False);
                ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(m_x, selection) != None; }, 30)) << d.tray[0];
            }
            std::unique_ptr<Program> player;
            start(player, what);
            if (HasFatalFailure())
                return;
            if (!shots.empty() && end == End::Exit)
                usertest::WritePng(shots + "/wallpaper_" + label + "_running.png", shot);
            if (end == End::Exit && d.tray.empty()) {
                const HWND window = FindWindowA("Direct3D Window", nullptr);
                ASSERT_NE(window, nullptr);
                ASSERT_TRUE(PostMessageA(window, WM_COMMAND, 1001, 0));
            } else if (end == End::Exit) {
                int cx = 0, cy = 0;
                usertest::Image icon;
                ASSERT_TRUE(WaitForIconShown(cx, cy, icon))
                    << what << ": the icon shows (" << m_iconSeen << "; " << m_iconWait << ")";
                std::vector<long> items;
                std::string clicked;
                ASSERT_TRUE(OpenIconMenu(hand, items, clicked)) << what << " (" << clicked << ")";
                ClickItem(hand, items, 1001);
                ASSERT_TRUE(player->Ended(30000)) << what << "\n" << Log();
                tray.reset();
            } else if (end == End::Term) {
                kill(player->Pid(), SIGTERM);
            } else {
                kill(player->Pid(), SIGKILL);
                ASSERT_TRUE(player->Ended(10000));
                EXPECT_NE(desktopSettings(), settings) << what << ": nothing ran at the kill";
                start(player, what);
                if (HasFatalFailure())
                    return;
                kill(player->Pid(), SIGTERM);
            }
            ASSERT_TRUE(player->Ended(30000)) << what << "\n" << Log();
            EXPECT_EQ(player->ExitCode(), 0) << what << "\n" << Log();
            EXPECT_EQ(desktopSettings(), settings) << what;
            size_t differ = 0;
            EXPECT_TRUE(WaitFor(
                [&] { return usertest::Screenshot(0, shot) && (differ = differing(shot, alone)) == 0; }, 30))
                << what << ": " << differ << " pixels differ from the desktop alone";
            if (!shots.empty() && end == End::KillThenStartAgain)
                usertest::WritePng(shots + "/wallpaper_" + label + "_after.png", shot);
        }
    }
}

TEST_F(WallpaperTrayOnXvfb, SettingsCommandOpensTheSettingsDialog)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    InstallSettingsProgram();
    Program wallpaper({TARN_PLAYER_PATH, "/w"}, Environment());
    ASSERT_TRUE(wallpaper.Started());
    ASSERT_TRUE(Running(wallpaper)) << Log();
    // What the menu's "Settings..." hands to the wallpaper's window.
    const HWND window = FindWindowA("Direct3D Window", nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_COMMAND, 1004, 0));
    ASSERT_TRUE(SettingsDialogShownAndCancelled(hand)) << Log();
    EXPECT_FALSE(wallpaper.Ended(0)) << "the wallpaper keeps running";
    kill(wallpaper.Pid(), SIGTERM);
    ASSERT_TRUE(wallpaper.Ended(30000)) << Log();
}

TEST_F(WallpaperTrayOnXvfb, SettingsStartsTheSettingsProgramFromTheSystemFolder)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    // A stand-in settings program where the menu looks for it: the system
    // folder, under the title with its spaces (the folder is no NTFS volume).
    const std::filesystem::path system = m_root / "state" / "win32" / "system32";
    std::filesystem::create_directories(system);
    const std::filesystem::path standIn = system / "Tarnhollow 3D Screensaver.scr";
    const std::filesystem::path heard = m_root / "settings-arguments";
    {
        std::ofstream script(standIn);
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << heard.string() << ".part'\nmv '" << heard.string()
               << ".part' '" << heard.string() << "'\n";
    }
    std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    Program wallpaper({TARN_PLAYER_PATH, "/w"}, Environment());
    ASSERT_TRUE(wallpaper.Started());
    ASSERT_TRUE(Running(wallpaper)) << Log();

    ASSERT_TRUE(Choose(hand, 1004)) << Log();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(heard); }, 30)) << Log();
    std::ifstream in(heard);
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_EQ(arguments, "/c|");
    EXPECT_FALSE(wallpaper.Ended(0)) << "the wallpaper keeps running";
    kill(wallpaper.Pid(), SIGTERM);
    ASSERT_TRUE(wallpaper.Ended(30000)) << Log();
}

TEST_F(WallpaperTrayOnXvfb, RestartLeavesOneNewProcessWithItsOwnLog)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    // The new process is the old one's child: it comes to this test when
    // the old one ends, so that it can be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The new start waits a second for the old one to let go of its instance
    // mutex, then ends every copy of its program file: a private copy (with
    // its wallpaper beside it) keeps the players of tests beside this one.
    const std::filesystem::path program = m_root / "bin" / std::filesystem::path(TARN_PLAYER_PATH).filename();
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(TARN_PLAYER_PATH, program);
    std::filesystem::copy_file(std::filesystem::path(TARN_PLAYER_PATH).parent_path() / "Background.bmp",
                               program.parent_path() / "Background.bmp");
    auto players = [&] { return PlayersOf(m_root / "objects", program.string()); };
    const std::string before = DesktopStore();
    pid_t restarted = -1;
    {
        Program wallpaper({program.string(), "/w"}, Environment());
        ASSERT_TRUE(wallpaper.Started());
        ASSERT_TRUE(Running(wallpaper)) << Log();
        ASSERT_EQ(players(), std::vector<pid_t>{wallpaper.Pid()});

        ASSERT_TRUE(Choose(hand, 1007)) << Log();
        ASSERT_TRUE(wallpaper.Ended(60000)) << Log();
        // Killed: its teardown outlasted that second on a loaded machine.
        EXPECT_TRUE(wallpaper.ExitCode() == 0 || wallpaper.Killed()) << wallpaper.ExitCode();
        // A helper the old one forked may outlive it for a moment.
        ASSERT_TRUE(WaitFor([&] { return players().size() == 1; }, 30)) << players().size();
        restarted = players()[0];
        EXPECT_NE(restarted, wallpaper.Pid());
    }
    auto ended = [&] {
        waitpid(restarted, nullptr, WNOHANG);  // reaped when it came to this test
        return players().empty();
    };
    // Until the new process has started, the old one's whole log is still
    // there (its own video memory line included): the new log is the one
    // without the restart in it.
    ASSERT_TRUE(WaitFor([&] {
        return LogText().find("Restarting") == std::string::npos && Count("Total video memory used: ") > 0 &&
               OwnWallpaperShown();
    })) << "the new process writes its log anew:\n"
        << Log();
    EXPECT_EQ(Count("Total video memory used: "), 1u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(players(), std::vector<pid_t>{restarted}) << "one process";
    // Its icon docks in the same tray.
    EXPECT_TRUE(WaitFor([&] { return m_tray->Docked() != 0; }, 30));
    EXPECT_TRUE(Drawing());

    kill(restarted, SIGTERM);
    const bool gone = WaitFor(ended, 30);
    if (!gone)
        kill(restarted, SIGKILL);
    ASSERT_TRUE(gone) << Log();
    EXPECT_EQ(DesktopStore(), before);
}

// A panel restart: the tray host lets its selection go and takes it again.
// The running wallpaper's icon docks in the new host and its menu works.
TEST_F(WallpaperTrayOnXvfb, ARestartedTrayHostGetsTheIconBackWithAWorkingMenu)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    const std::string before = DesktopStore();
    Program wallpaper({TARN_PLAYER_PATH, "/w"}, Environment());
    ASSERT_TRUE(wallpaper.Started());
    ASSERT_TRUE(Running(wallpaper)) << Log();

    m_tray.reset();
    m_tray = std::make_unique<StandInTray>(g_server->Display());
    ASSERT_TRUE(m_tray->Running());
    ASSERT_TRUE(WaitFor([&] { return m_tray->Docked() != 0; }, 30)) << "the icon docks again\n" << Log();
    char* title = nullptr;
    ASSERT_TRUE(XFetchName(m_x, m_tray->Docked(), &title));
    EXPECT_STREQ(title, "Tarnhollow 3D Animated Wallpaper");
    XFree(title);
    EXPECT_FALSE(wallpaper.Ended(0));
    EXPECT_TRUE(Drawing()) << "the wallpaper goes on meanwhile";

    const std::vector<long> items = OpenTrayMenu(hand);
    ASSERT_FALSE(items.empty()) << "the docked icon opens its menu\n" << Log();
    EXPECT_EQ(Ids(items).back(), 1001);
    ClickItem(hand, items, 1001);
    ASSERT_TRUE(wallpaper.Ended(30000)) << Log();
    EXPECT_EQ(wallpaper.ExitCode(), 0);
    EXPECT_EQ(DesktopStore(), before);
}

// Another program sets its own picture while the wallpaper runs: the output
// stops, the balloon says so, and the other program's picture stays after
// the wallpaper ends.
TEST_F(WallpaperTrayOnXvfb, AnotherProgramsWallpaperStopsTheOutputWithABalloon)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    Program wallpaper({TARN_PLAYER_PATH, "/w"}, Environment());
    ASSERT_TRUE(wallpaper.Started());
    ASSERT_TRUE(Running(wallpaper)) << Log();
    EXPECT_EQ(m_tray->Balloon(), "");

    // What a picture viewer does: the store and the announcement to every window.
    std::string other = (m_root / "from another program.bmp").string();
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, other.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
    ASSERT_TRUE(WaitFor([&] { return !m_tray->Balloon().empty(); }, 30)) << Log();
    EXPECT_EQ(m_tray->Balloon(), "Tarnhollow 3D Animated Wallpaper\nWallpaper has been stopped.");
    EXPECT_EQ(m_tray->BalloonTimeout(), 3000);
    EXPECT_EQ(ShownWallpaper(), other) << "the other program's picture stays";
    Settle();
    EXPECT_EQ(Draws(1500), 0u) << "the output stopped";
    EXPECT_FALSE(wallpaper.Ended(0)) << "stopped, not ended";

    // "Start" is offered again; "Exit" ends it and leaves the other picture.
    const std::vector<long> items = OpenTrayMenu(hand);
    ASSERT_FALSE(items.empty()) << Log();
    ClickItem(hand, items, 1003);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(OpenPopupMenuItems(m_x).empty()) << "Stop is grayed once stopped";
    ClickItem(hand, items, 1001);
    ASSERT_TRUE(wallpaper.Ended(30000)) << Log();
    EXPECT_EQ(wallpaper.ExitCode(), 0);
    EXPECT_EQ(ShownWallpaper(), other);
}

}  // namespace
