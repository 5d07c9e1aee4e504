// GTK start-up and the layer's modal loop (see gtk.h).
#include "win32/gtk/gtk.h"

#include "win32/user/user.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

std::once_flag g_once;
bool g_ready = false;
std::thread::id g_thread;
// Set (under g_openMutex) once GTK has been bound to a thread, ready or not.
std::mutex g_openMutex;
std::condition_variable g_opened;
bool g_bound = false;
bool g_layerThreadMade = false;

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

void OpenHere()
{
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
    // GDK put its own X error handlers in place of the layer's: the layer's
    // connection keeps its rules (a vanished window is no reason to end, a
    // lost display still restores what the program changed).
    w32u::TakeBackXErrorHandlers(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
    g_ready = true;
}

void Open()
{
    g_thread = std::this_thread::get_id();
    OpenHere();
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_bound = true;
    g_opened.notify_all();
}

// The layer's GTK thread: takes GTK unless a dialog thread took it first,
// then runs GTK's events (and the work carried to it) for the process's life.
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_layerLoopEnded{false};

// At exit the layer's GTK thread stops reading the display: the server may
// go before the process does (a test's own), and its connection's end would
// end the process with a failure.
void StopLayerThread()
{
    g_stopping = true;
    g_main_context_wakeup(nullptr);
    if (g_thread == std::this_thread::get_id())
        return;
    for (int i = 0; i < 200 && !g_layerLoopEnded; ++i)
        usleep(5000);  // a menu still open ends with the process
}

void LayerThread()
{
    std::call_once(g_once, Open);
    if (!g_ready || g_thread != std::this_thread::get_id())
        return;
    atexit(StopLayerThread);
    while (!g_stopping)
        g_main_context_iteration(nullptr, TRUE);
    g_layerLoopEnded = true;
}

// Waits until GTK is bound to a thread, making the layer's GTK thread when
// nobody has taken GTK yet; true when GTK is ready.
bool Bound()
{
    std::unique_lock<std::mutex> lock(g_openMutex);
    if (!g_bound && !g_layerThreadMade) {
        g_layerThreadMade = true;
        std::thread(LayerThread).detach();  // blocked in GTK's loop at exit; nothing to join
    }
    g_opened.wait(lock, [] { return g_bound; });
    return g_ready;
}

struct CarriedWork {
    std::function<void()> work;
    std::atomic<bool> done{false};
};

// The hand-over to GTK's thread is ordered by GLib's own locks, which a
// thread checker cannot see; it goes under a lock of ours as well.
std::mutex g_carryMutex;

gboolean RunCarried(gpointer data)
{
    std::shared_ptr<CarriedWork> job;
    {
        std::lock_guard<std::mutex> lock(g_carryMutex);
        job = *static_cast<std::shared_ptr<CarriedWork>*>(data);
    }
    job->work();
    job->done = true;
    return G_SOURCE_REMOVE;
}

void DropCarried(gpointer data)
{
    std::lock_guard<std::mutex> lock(g_carryMutex);
    delete static_cast<std::shared_ptr<CarriedWork>*>(data);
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

namespace {

void Carry(const std::function<void()>& work)
{
    auto job = std::make_shared<CarriedWork>();
    std::shared_ptr<CarriedWork>* handed;
    {
        std::lock_guard<std::mutex> lock(g_carryMutex);
        job->work = work;
        handed = new std::shared_ptr<CarriedWork>(job);
    }
    // Always queued, never run here: g_main_context_invoke would run it on
    // this thread whenever GTK's thread is not inside its loop.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunCarried, handed, DropCarried);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    RunModal([&] { return job->done.load(); });
}

}  // namespace

bool RunOnGtkThread(const std::function<void()>& work)
{
    if (!w32u::HaveDisplay() || !Bound())
        return false;
    if (g_thread == std::this_thread::get_id())
        work();
    else
        Carry(work);
    return true;
}

bool CarryToGtkThread(const std::function<void()>& work)
{
    std::call_once(g_once, Open);
    if (!g_ready || g_thread == std::this_thread::get_id())
        return false;
    Carry(work);
    return true;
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
