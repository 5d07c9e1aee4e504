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

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

// Toolkit and Xlib last: their macros clash with names above.
#include <gtk/gtk.h>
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

// Texts that need more room than their widget has: "id: text".
std::vector<std::string> TextsThatDoNotFit(HWND dialog)
{
    std::vector<std::string> out;
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* w = GTK_WIDGET(c->data);
        if (!GTK_IS_LABEL(w) && !GTK_IS_BUTTON(w))
            continue;
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(w, &minimum, &natural);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        if (natural > a.width) {
            const char* text = GTK_IS_LABEL(w) ? gtk_label_get_text(GTK_LABEL(w)) : gtk_button_get_label(GTK_BUTTON(w));
            out.push_back(std::string(text ? text : "?") + " (" + std::to_string(natural) + " > " +
                          std::to_string(a.width) + ")");
        }
    }
    g_list_free(children);
    return out;
}

std::string ShotPath(const std::string& name)
{
    const std::string dir = std::string(TARN_BINARY_DIR) + "/shell-screenshots";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

void Shoot(const std::string& name)
{
    usertest::Image image;
    ASSERT_TRUE(usertest::Screenshot(0, image));
    ASSERT_TRUE(usertest::WritePng(ShotPath(name), image));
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
        m_dialog = std::make_unique<CSettingsDlg>();
        RunDialog([&](CSettingsDlg&, HWND d) {
            Settle();
            EXPECT_EQ(TextsThatDoNotFit(d), std::vector<std::string>{}) << language;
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
                    EXPECT_EQ(TextsThatDoNotFit(p), std::vector<std::string>{}) << static_cast<const char*>(lang);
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

}  // namespace
