// The settings and playlist dialogs on an X server of the test's own: every
// text fits its control in each of the four languages (pictures kept under
// the build folder's "shell-screenshots" for a person to look at), and real
// clicks and drags (XTest) change the settings that OK stores.
#include "PlaylistDlg.h"
#include "ShellFixture.h"
#include "Support.h"
#include "Utils/Languages.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

// Toolkit and Xlib last: their macros clash with names above.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include "XTestHand.h"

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

// The whole screen (opened lists included), or one dialog's window: a
// dialog opened over another reads back black from the screen of this
// server without a window manager, while its own window holds what it shows.
void Shoot(const std::string& name, HWND only = nullptr)
{
    unsigned long xid = 0;
    if (only)
        if (GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(only)))
            xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    usertest::Image image;
    ASSERT_TRUE(usertest::Screenshot(xid, image));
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
                    Shoot(std::string("playlist-") + static_cast<const char*>(lang), p);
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

}  // namespace
