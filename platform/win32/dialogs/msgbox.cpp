// MessageBoxA as a GTK dialog, like the layer's other dialogs: the theme's
// font, icon and buttons, modal to its owner. The keys answer as the
// system's boxes do: Enter the focused button (at first the default one),
// Escape and the window's close button Cancel where there is one (OK where it
// is the only button, nothing otherwise), and the underlined letter of Yes,
// No, Abort, Retry and Ignore that button. Without a display, or when GTK
// cannot open it, the text goes to stderr and the default button answers.
#include "w32_user.h"
#include "win32/dialogs/dialog.h"
#include "win32/gtk/gtk.h"
#include "win32/user/user.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_autoAnswer{0};

struct Button {
    const char* label;  // with its mnemonic
    int id;
};

std::vector<Button> ButtonsFor(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{"_Yes", IDYES}, {"_No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO:
        return {{"_Yes", IDYES}, {"_No", IDNO}};
    case MB_RETRYCANCEL:
        return {{"_Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default:
        return {{"OK", IDOK}};
    }
}

size_t DefaultIndex(UINT type, size_t count)
{
    const size_t index = (type & 0xF00) >> 8;  // MB_DEFBUTTON1 .. MB_DEFBUTTON4
    return index < count ? index : 0;
}

// What Escape and the close button answer; 0: they do nothing.
int EscapeAnswer(const std::vector<Button>& buttons)
{
    for (const Button& b : buttons)
        if (b.id == IDCANCEL)
            return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].id : 0;
}

// The theme's icon for the box's kind; none without one.
const char* IconFor(UINT type)
{
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return "dialog-error";
    case MB_ICONQUESTION:
        return "dialog-question";
    case MB_ICONWARNING:
        return "dialog-warning";
    case MB_ICONINFORMATION:
        return "dialog-information";
    default:
        return nullptr;
    }
}

struct Box {
    std::vector<Button> buttons;
    int escape = 0;
    int answer = 0;
};

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* box = static_cast<Box*>(data);
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))
        return FALSE;
    if (event->keyval == GDK_KEY_Escape) {
        if (box->escape)
            box->answer = box->escape;
        return TRUE;  // never the toolkit's own close
    }
    const guint key = gdk_keyval_to_lower(event->keyval);
    for (const Button& b : box->buttons)
        if (b.label[0] == '_' && key == static_cast<guint>(g_ascii_tolower(b.label[1]))) {
            box->answer = b.id;
            return TRUE;
        }
    return FALSE;
}

int Show(HWND owner, const char* text, const char* caption, UINT type)
{
    Box box;
    box.buttons = ButtonsFor(type);
    box.escape = EscapeAnswer(box.buttons);
    GtkWidget* parent = owner ? static_cast<GtkWidget*>(w32dlg::ToolkitWindow(owner)) : nullptr;
    GtkWidget* dialog = gtk_dialog_new();
    if (parent)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_title(GTK_WINDOW(dialog), w32dlg::ToUtf8(caption).c_str());
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    if (const char* icon = IconFor(type)) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    }
    GtkWidget* label = gtk_label_new(w32dlg::ToUtf8(text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_deletable(GTK_WINDOW(dialog), box.escape != 0);
    if (type & (MB_TOPMOST | MB_SYSTEMMODAL))
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    GtkWidget* focus = nullptr;
    const size_t defaultIndex = DefaultIndex(type, box.buttons.size());
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons[i].label, box.buttons[i].id);
        if (i == defaultIndex)
            focus = button;
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), box.buttons[defaultIndex].id);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer data) {
                         auto* b = static_cast<Box*>(data);
                         // GTK_RESPONSE_DELETE_EVENT: the close button, where it is offered.
                         b->answer = id > 0 ? id : b->escape;
                     }),
                     &box);
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(OnKey), &box);
    // The box goes when it has its answer, never by the toolkit's own close.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                     nullptr);
    const bool ownerEnabled = owner && IsWindowEnabled(owner);
    if (ownerEnabled)
        EnableWindow(owner, FALSE);
    gtk_widget_show_all(dialog);
    if (focus)
        gtk_widget_grab_focus(focus);
    gtk_window_present(GTK_WINDOW(dialog));
    w32gtk::RunModal([&] { return box.answer != 0; });
    if (ownerEnabled)
        EnableWindow(owner, TRUE);
    gtk_widget_destroy(dialog);
    w32gtk::Pump();
    return box.answer;
}

int DefaultAnswer(UINT type)
{
    const auto buttons = ButtonsFor(type);
    return buttons[DefaultIndex(type, buttons.size())].id;
}

}  // namespace

void W32SetMessageBoxAutoAnswer(int answer) { g_autoAnswer = answer; }

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    text = text ? text : "";
    caption = caption ? caption : "Error";
    if (const int answer = g_autoAnswer.load()) {
        fprintf(stderr, "[%s] %s\n", caption, text);
        return answer;
    }
    // Shown by the thread GTK runs on (the layer's own when no dialog took
    // it); this thread meanwhile dispatches its messages, as in the system's
    // modal loop.
    int answer = 0;
    if (w32gtk::RunOnGtkThread([&] { answer = Show(owner, text, caption, type); }))
        return answer;
    fprintf(stderr, "[%s] %s\n", caption, text);
    return DefaultAnswer(type);
}
