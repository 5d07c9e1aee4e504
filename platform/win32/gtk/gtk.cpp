// GTK start-up and the layer's modal loop (see gtk.h).
#include "win32/gtk/gtk.h"

#include "win32/user/user.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

std::once_flag g_once;
bool g_ready = false;
std::thread::id g_thread;

// Compact metrics in the manner of the system's dialogs: controls fill the
// rectangles that the templates give them, which the toolkit's default
// paddings would not fit into.
const char kCss[] = R"(
.w32dialog, .w32dialog * { font-family: "DejaVu Sans", sans-serif; font-size: 8pt; }
.w32dialog button { padding: 0px 4px; min-height: 0px; min-width: 0px; }
.w32dialog combobox button { padding: 0px 4px; min-height: 0px; }
.w32dialog combobox arrow { min-width: 8px; min-height: 8px; }
.w32dialog checkbutton { padding: 0px; min-height: 0px; }
.w32dialog check { min-width: 11px; min-height: 11px; margin: 0px 4px 0px 0px; }
.w32dialog scale { padding: 0px 6px; min-height: 0px; }
.w32dialog scale slider { min-width: 10px; min-height: 14px; margin: -6px -3px; }
.w32dialog scale trough { min-height: 3px; }
.w32dialog scale marks.top { margin-bottom: 2px; }
.w32dialog scale indicator { min-height: 4px; }
.w32dialog frame > border { border-radius: 0px; }
.w32dialog frame > label { margin: 0px 2px; }
.w32dialog treeview { padding: 0px; }
)";

void Open()
{
    g_thread = std::this_thread::get_id();
    if (!w32u::HaveDisplay())
        return;
    // Without a session bus the toolkit's settings cannot be stored; keep
    // them in memory rather than warn on every change.
    if (!getenv("DBUS_SESSION_BUS_ADDRESS"))
        setenv("GSETTINGS_BACKEND", "memory", 0);
    if (!gtk_init_check(nullptr, nullptr)) {
        w32u::Log("GTK could not open the display: dialogs run without pixels\n");
        return;
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_ready = true;
}

}  // namespace

namespace w32gtk {

bool Start()
{
    std::call_once(g_once, Open);
    return g_ready && g_thread == std::this_thread::get_id();
}

void Pump()
{
    if (!Start())
        return;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void RunModal(const std::function<bool()>& done)
{
    bool quit = false;
    int quitCode = 0;
    while (!done()) {
        bool busy = false;
        if (Start())
            while (g_main_context_iteration(nullptr, FALSE))
                busy = true;
        MSG msg;
        while (!done() && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            busy = true;
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!busy && !done())
            usleep(2000);  // neither side can wake the other: a short nap keeps input prompt
    }
    if (quit)
        PostQuitMessage(quitCode);
}

}  // namespace w32gtk
