// Popup menus drawn by GTK. The open menu publishes its items' ids and
// screen rectangles on its X window as the property "_W32_MENU_ITEMS" (id,
// left, top, right, bottom per item, separators left out) so that another
// program -- a test with XTest -- can find where to click.
#include "win32/gtk/gtk.h"

#include "win32/dialogs/dialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

namespace {

struct OpenMenu {
    GtkWidget* menu = nullptr;
    std::vector<std::pair<GtkWidget*, UINT_PTR>> items;
    UINT_PTR chosen = 0;
    bool done = false;
    bool published = false;
};

// "&x" marks a mnemonic in the system's menus, "_x" in GTK's.
std::string Mnemonic(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            out += text[i + 1] == '&' ? "&" : "_";
            if (text[i + 1] == '&')
                ++i;
        } else if (text[i] == '_') {
            out += "__";
        } else {
            out += text[i];
        }
    }
    return out;
}

void OnActivate(GtkMenuItem* item, gpointer data)
{
    auto* m = static_cast<OpenMenu*>(data);
    for (const auto& [widget, id] : m->items)
        if (widget == GTK_WIDGET(item))
            m->chosen = id;
}

void OnDeactivate(GtkMenuShell*, gpointer data) { static_cast<OpenMenu*>(data)->done = true; }

// Once the menu is on the screen: its items where a click finds them.
void Publish(OpenMenu& m)
{
    GtkWidget* top = gtk_widget_get_toplevel(m.menu);
    GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
    if (!window || !gtk_widget_get_mapped(top))
        return;
    int originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    std::vector<long> published;
    for (const auto& [widget, id] : m.items) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y) || a.width <= 1)
            return;  // not laid out yet
        published.insert(published.end(), {long(id), long(originX + x), long(originY + y),
                                           long(originX + x + a.width), long(originY + y + a.height)});
    }
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_window_get_display(window));
    XChangeProperty(dpy, gdk_x11_window_get_xid(window), XInternAtom(dpy, "_W32_MENU_ITEMS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(published.data()), int(published.size()));
    XFlush(dpy);
    m.published = true;
}

}  // namespace

namespace w32gtk {

UINT_PTR PopupMenu(const std::vector<W32MenuItem>& items, int x, int y, bool rightAlign)
{
    if (!Start())
        return 0;
    OpenMenu m;
    m.menu = gtk_menu_new();
    g_object_ref_sink(m.menu);
    for (const W32MenuItem& item : items) {
        GtkWidget* widget;
        if (item.flags & MF_SEPARATOR) {
            widget = gtk_separator_menu_item_new();
        } else {
            const std::string label = Mnemonic(w32dlg::ToUtf8(item.text));
            if (item.flags & MF_CHECKED) {
                widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
            } else {
                widget = gtk_menu_item_new_with_mnemonic(label.c_str());
            }
            if (item.flags & (MF_GRAYED | MF_DISABLED))
                gtk_widget_set_sensitive(widget, FALSE);
            g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), &m);
            m.items.emplace_back(widget, item.id);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(m.menu), widget);
    }
    gtk_widget_show_all(m.menu);
    g_signal_connect(m.menu, "deactivate", G_CALLBACK(OnDeactivate), &m);
    // The click that opened the menu happened in another program (the tray):
    // GTK is told only which pointer takes the menu's grab.
    GdkWindow* root = gdk_get_default_root_window();
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(m.menu), root, &at, GDK_GRAVITY_NORTH_WEST,
                           rightAlign ? GDK_GRAVITY_NORTH_EAST : GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    // Without the pointer and keyboard GTK does not show the menu at all.
    if (gtk_widget_get_visible(m.menu))
        RunModal([&] {
            if (!m.published)
                Publish(m);
            return m.done;
        });
    gtk_widget_destroy(m.menu);
    g_object_unref(m.menu);
    Pump();
    return m.done ? m.chosen : 0;
}

}  // namespace w32gtk
