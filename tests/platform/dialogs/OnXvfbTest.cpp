// Dialogs on an X server of the test's own: GTK draws them where the
// template puts the controls, window texts arrive in their code page, and
// real keys and clicks (XTest) reach the dialog procedure as the system's
// dialog manager delivers them. One run of the real file chooser.
#include <commctrl.h>
#include <commdlg.h>
#include <w32_tray.h>
#include <w32_user.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "DialogFixture.h"
#include "Support.h"

// Toolkit and Xlib last: their macros clash with names above.
#include <gtk/gtk.h>
#include "StandInTray.h"
#include "XTestHand.h"

using namespace dlgtest;

namespace {

std::unique_ptr<usertest::Xvfb> g_server;


// Where a control's widget sits on the screen (its centre).
POINT ScreenCentre(HWND dialog, int id)
{
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    const HWND h = GetDlgItem(dialog, id);
    POINT p{-1, -1};
    if (!window || !h)
        return p;
    // The widget is the only child of the fixed container at the control's position.
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
    RECT r;
    GetWindowRect(h, &r);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    for (GList* c = children; c; c = c->next) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(c->data), &a);
        if (a.x == r.left - origin.x && a.y == r.top - origin.y) {
            int wx = 0, wy = 0;
            gdk_window_get_origin(gtk_widget_get_window(window), &wx, &wy);
            p = POINT{wx + a.x + a.width / 2, wy + a.y + a.height / 2};
            if (GTK_IS_CHECK_BUTTON(c->data))
                p.x = wx + a.x + 6;  // on the box itself
            break;
        }
    }
    g_list_free(children);
    return p;
}

GtkWidget* FocusedWidget(HWND dialog)
{
    GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(dialog));
    return window ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
}

class OnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!usertest::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        g_server = std::make_unique<usertest::Xvfb>();
        ASSERT_TRUE(g_server->Running()) << g_server->Failure();
        if (!W32HasDisplay())
            GTEST_SKIP() << "this process already runs headless (run each test in its own process, as ctest does)";
        RegisterTemplate();
    }
    void TearDown() override
    {
        W32SetDialogHook(nullptr, nullptr);
        W32SetWindowTextCodePage(0);
    }
    INT_PTR Run(Recorder& r, std::function<void(HWND)> act)
    {
        m_act = std::move(act);
        W32SetDialogHook([](HWND d, void* self) { static_cast<OnXvfb*>(self)->m_act(d); }, this);
        return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kTemplateId), nullptr, RecordingProc,
                               reinterpret_cast<LPARAM>(&r));
    }

public:
    std::function<void(HWND)> m_act;
};

TEST_F(OnXvfb, WidgetsSitInTheControlRectanglesWithTheirTexts)
{
    Recorder r;
    Run(r, [&](HWND d) {
        GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(d));
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < 20; ++i)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Test Dialog");
        for (int id : {kCheck, kCombo, kSlider, IDOK}) {
            const POINT p = ScreenCentre(d, id);
            EXPECT_GE(p.x, 0) << "no widget at the rectangle of control " << id;
        }
        // Texts arrive in the window-text code page: 1251 here.
        W32SetWindowTextCodePage(1251);
        SetDlgItemTextA(d, kLabel, "\xc3\xe0\xec\xec\xe0");  // "Gamma" in Russian, code page 1251
        SetWindowTextA(d, "\xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8");
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
        bool found = false;
        for (GList* c = children; c; c = c->next)
            if (GTK_IS_LABEL(c->data) && std::string(gtk_label_get_text(GTK_LABEL(c->data))) == "Гамма")
                found = true;
        g_list_free(children);
        EXPECT_TRUE(found) << "the label shows the UTF-8 form";
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Настройки");
        char back[16];
        GetDlgItemTextA(d, kLabel, back, sizeof back);
        EXPECT_STREQ(back, "\xc3\xe0\xec\xec\xe0") << "the program reads its own bytes back";
        // The program's changes show, and disabled controls are insensitive.
        SendDlgItemMessageA(d, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("800 x 600"));
        SendDlgItemMessageA(d, kCombo, CB_SETCURSEL, 0, 0);
        EnableWindow(GetDlgItem(d, kSlider), FALSE);
        // A program that moves its dialog moves what the user sees.
        SetWindowPos(d, nullptr, 120, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        EXPECT_EQ(x, 120);
        EXPECT_EQ(y, 70);
        EndDialog(d, 0);
    });
    EXPECT_TRUE(r.Commands(kCombo).empty()) << "CB_SETCURSEL notifies nobody, even through the widget";
}

TEST_F(OnXvfb, RealClicksAndKeysReachTheDialogProcedure)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    Recorder r;
    std::vector<int> focusOrder;  // control ids that had the focus after each Tab
    std::thread player;
    std::atomic<bool> done{false};
    r.onMessage = [&](HWND d, UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_APP) {
            GtkWidget* focus = FocusedWidget(d);
            int id = 0;
            for (int candidate : {kCheck, kCombo, IDOK, IDCANCEL, kSlider, kList}) {
                const POINT p = ScreenCentre(d, candidate);
                GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(d));
                int wx, wy;
                gdk_window_get_origin(gtk_widget_get_window(window), &wx, &wy);
                if (focus) {
                    GtkAllocation a;
                    gtk_widget_get_allocation(focus, &a);
                    if (p.y >= wy + a.y && p.y < wy + a.y + a.height && p.x >= wx + a.x && p.x < wx + a.x + a.width)
                        id = candidate;
                }
            }
            focusOrder.push_back(static_cast<int>(wParam) ? id : -1);
        }
    };
    INT_PTR result = Run(r, [&](HWND d) {
        GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(d));
        ASSERT_NE(window, nullptr);
        for (int i = 0; i < 50; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const POINT box = ScreenCentre(d, kCheck);
        player = std::thread([&, d, box] {
            hand.Click(box.x, box.y);  // the pointer now rests on the dialog: its keys go there
            hand.Click(box.x, box.y);
            PostMessageA(d, WM_APP, 1, 0);
            Hand::Nap();
            hand.Key(XK_Tab);
            PostMessageA(d, WM_APP, 1, 0);
            Hand::Nap();
            hand.Key(XK_Tab);
            PostMessageA(d, WM_APP, 1, 0);
            Hand::Nap();
            hand.Key(XK_Escape);
            done = true;
        });
    });
    if (player.joinable())
        player.join();
    EXPECT_EQ(result, IDCANCEL) << "Escape presses Cancel";
    EXPECT_EQ(r.Commands(kCheck), (std::vector<WORD>{BN_CLICKED, BN_CLICKED}));
    EXPECT_EQ(focusOrder, (std::vector<int>{kCheck, kCombo, IDOK})) << "Tab follows the template's order";
}

TEST_F(OnXvfb, AltF4AndTheCloseBoxAskTheDialogToClose)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    for (bool viaKeys : {true, false}) {
        Recorder r;
        r.endOnClose = true;
        std::thread player;
        const INT_PTR result = Run(r, [&](HWND d) {
            GtkWidget* window = static_cast<GtkWidget*>(W32DialogToolkitWindow(d));
            ASSERT_NE(window, nullptr);
            for (int i = 0; i < 50; ++i) {
                g_main_context_iteration(nullptr, FALSE);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!viaKeys) {
                // What a window manager's close box sends.
                GdkEvent* e = gdk_event_new(GDK_DELETE);
                e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
                gtk_main_do_event(e);
                gdk_event_free(e);
                return;
            }
            const POINT box = ScreenCentre(d, kCheck);
            player = std::thread([&, box] {
                hand.Click(box.x + 200, box.y + 60);  // on the dialog, on no control
                hand.Key(XK_F4, XK_Alt_L);
            });
        });
        if (player.joinable())
            player.join();
        EXPECT_EQ(result, 99) << (viaKeys ? "Alt+F4" : "close box");
        EXPECT_EQ(r.Of(WM_CLOSE).size(), 1u);
    }
}

// A popup menu of four items, tracked on a thread of its own (as the tray's
// menu thread does) until `hand` clicks the item `id`.
UINT_PTR ClickInAMenu(Hand& hand, UINT_PTR id)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 1003, "Stop");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | MF_CHECKED, 1006, "Run at startup");
    AppendMenuA(menu, MF_STRING, 1001, "Exit");
    auto chosen = std::async(std::launch::async, [menu] {
        HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        const BOOL r = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, 600, 100, 0, owner, nullptr);
        DestroyWindow(owner);
        return UINT_PTR(r);
    });
    Display* x = XOpenDisplay(g_server->Display().c_str());
    std::vector<long> items;
    for (int i = 0; i < 1000 && items.empty() && chosen.wait_for(std::chrono::milliseconds(10)) ==
                                                     std::future_status::timeout; ++i)
        items = OpenPopupMenuItems(x);
    XCloseDisplay(x);
    for (size_t i = 0; i + 4 < items.size(); i += 5)
        if (UINT_PTR(items[i]) == id)
            hand.Click(int(items[i + 1] + items[i + 3]) / 2, int(items[i + 2] + items[i + 4]) / 2);
    if (chosen.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        hand.Key(XK_Escape);
        ADD_FAILURE() << "the menu did not end on the click (items published: " << items.size() / 5 << ")";
    }
    const UINT_PTR r = chosen.get();
    DestroyMenu(menu);
    return r;
}

// GTK runs on one thread of the process, whichever comes first: a menu
// leaves it on the layer's own thread, and a dialog shown later from
// another thread runs there with its pixels (not headless).
TEST_F(OnXvfb, AfterAMenuADialogFromAnotherThreadRunsOnTheToolkitsThread)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    EXPECT_EQ(ClickInAMenu(hand, 1006), 1006u);
    EXPECT_EQ(ClickInAMenu(hand, 1003), 1003u) << "a second menu, from a new thread";
    Recorder r;
    const DWORD caller = GetCurrentThreadId();
    DWORD ranOn = 0;
    bool drawn = false;
    const INT_PTR result = Run(r, [&](HWND d) {
        ranOn = GetCurrentThreadId();
        drawn = W32DialogToolkitWindow(d) != nullptr;
        EndDialog(d, 7);
    });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(drawn) << "the dialog has its toolkit window";
    EXPECT_NE(ranOn, caller) << "carried to the toolkit's thread";
    EXPECT_EQ(r.Of(WM_INITDIALOG).size(), 1u);
}

// Once GTK runs (with a connection of its own), a lost display still runs
// the program's handler (the wallpaper puts the user's desktop back there)
// to its end before the process ends, however many threads see the loss:
// the handler takes its time.
TEST_F(OnXvfb, ALostDisplayStillReachesTheProgramsHandlerOnceTheToolkitRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    ASSERT_EQ(ClickInAMenu(hand, 1001), 1001u);
    EXPECT_EXIT(
        {
            W32SetDisplayLostHandler([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                fprintf(stderr, "the handler ran\n");
            });
            g_server.reset();
            for (;;) {
                MSG msg;
                PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        },
        [](int) { return true; }, "the handler ran");
}

// A dialog's thread took GTK first: a menu from another thread opens inside
// the dialog's loop and answers its own thread.
TEST_F(OnXvfb, WhileADialogHoldsTheToolkitAMenuFromAnotherThreadOpensInItsLoop)
{
    Hand hand(g_server->Display());
    ASSERT_TRUE(hand.Ok());
    Recorder r;
    std::thread menuThread;
    std::atomic<UINT_PTR> chosen{0};
    const INT_PTR result = Run(r, [&](HWND d) {
        menuThread = std::thread([&, d] {
            chosen = ClickInAMenu(hand, 1001);
            PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
        });
    });
    menuThread.join();
    EXPECT_EQ(chosen.load(), 1001u);
    EXPECT_EQ(result, IDCANCEL) << "the dialog went on and heard the menu thread";
}

TEST_F(OnXvfb, TheRealFileChooserReturnsThePickedFiles)
{
    char dir[] = "/tmp/shell-chooser-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string a = std::string(dir) + "/a.mp3", b = std::string(dir) + "/B.OGG";
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    const std::string c = std::string(dir) + "/c.txt";
    std::ofstream(c) << "x";
    // The user's part, played on the toolkit's own loop once the chooser is up:
    // select all that the filter shows (the upper-case name passes "*.ogg", the
    // text file does not) and press Open.
    struct Pick {
        std::string a, b;
        int tries = 0;
        std::string filter;
    } pick{a, b, 0, {}};
    g_timeout_add(200, [](gpointer data) -> gboolean {
        Pick& p = *static_cast<Pick*>(data);
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* chooser = nullptr;
        for (GList* t = tops; t; t = t->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data)))
                chooser = GTK_WIDGET(t->data);
        g_list_free(tops);
        if (!chooser)
            return ++p.tries < 100;
        GtkFileFilter* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
        p.filter = f ? gtk_file_filter_get_name(f) : "";
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = "B.OGG";
        if (!f || !gtk_file_filter_filter(f, &info))
            p.filter += " (refuses B.OGG)";
        // The folder loads in the background: select until the list is there.
        gtk_file_chooser_select_all(GTK_FILE_CHOOSER(chooser));
        GSList* picked = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        const guint count = g_slist_length(picked);
        g_slist_free_full(picked, g_free);
        if (count < 2)
            return ++p.tries < 100;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return FALSE;
    }, &pick);
    char buffer[1024] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = sizeof buffer;
    ofn.lpstrFilter = "All files\0*.*\0Music files\0*.mp3;*.ogg\0";
    ofn.nFilterIndex = 2;
    ofn.lpstrInitialDir = dir;
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    const BOOL ok = GetOpenFileNameA(&ofn);
    EXPECT_TRUE(ok) << CommDlgExtendedError();
    EXPECT_EQ(pick.filter, "Music files") << "the filter index picks the second pair";
    const std::string expected = std::string(dir) + '\0' + "B.OGG" + '\0' + "a.mp3" + '\0' + '\0';
    std::string got(buffer, expected.size());
    // The chooser lists in its own order: either order of the two names is right.
    const std::string swapped = std::string(dir) + '\0' + "a.mp3" + '\0' + "B.OGG" + '\0' + '\0';
    EXPECT_TRUE(got == expected || got == swapped) << got;
    EXPECT_EQ(ofn.nFileOffset, strlen(dir) + 1);
    remove(a.c_str());
    remove(b.c_str());
    remove(c.c_str());
    rmdir(dir);
}

}  // namespace
