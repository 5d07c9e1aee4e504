// Modal dialogs from text templates, and the controls they hold. A dialog
// and each control are windows of the layer (GetDlgItem, SendMessageA,
// EnableWindow and the window texts work on them as usual); each control
// keeps its own state (check, items, selection, position) and, when GTK runs
// on the layer's display, mirrors it into a GTK widget whose user actions
// come back as WM_COMMAND and WM_HSCROLL to the dialog. Headless the same
// models run without pixels, and tests act as the user through BM_CLICK,
// W32DialogUserSelect and W32DialogUserScroll. Dialog thread only.
#include "win32/dialogs/dialog.h"

#include "commctrl.h"
#include "w32_user.h"
#include "win32/dialogs/template.h"
#include "win32/gtk/gtk.h"
#include "win32/user/user.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace w32dlg {
namespace {

// Runs modal dialogs and keeps a plain model of the controls in them. DialogBoxParamA parses the
// template, creates the windows, sends WM_INITDIALOG and loops until EndDialog sets a flag; then
// it destroys the dialog and returns the result. A program's control message changes the model
// first, and a Sync function copies it to the GTK widget. A user's action goes the other way, from
// a GTK signal into the model and on to the dialog as a message. The maps g_controls and g_dialogs
// lead from window handles to the models.
enum class Kind { Push, Check, Group, Static, Combo, Trackbar, ListView, Other };

// One line of a list view. It holds the first column's text; a request for another sub-item gets
// an empty string.
struct Row {
    std::string text;
    UINT state = 0;
    LPARAM param = 0;
};

// Created at WM_NCCREATE and owned by g_controls until WM_NCDESTROY. One structure serves the
// different kinds, and a kind leaves the fields of the others at their defaults.
struct Control {
    HWND hwnd = nullptr;
    Kind kind = Kind::Other;
    DWORD style = 0;
    GtkWidget* widget = nullptr;  // the placed widget (a scrolled window for a list view)
    GtkWidget* inner = nullptr;   // the list view's tree view
    // A counter and not a flag, so that nested Sync objects keep the handlers quiet until the
    // outermost one ends.
    int syncing = 0;              // > 0 while we change the widget ourselves
    int check = BST_UNCHECKED;
    // The text stays in the window text code page and is converted when it goes to GTK. The LPARAM
    // is the program's own value from CB_SETITEMDATA.
    std::vector<std::pair<std::string, LPARAM>> items;
    // -1 means no selection, which is also the value of CB_ERR and GTK's own mark for no active
    // item.
    int selection = -1;
    int minimum = 0, maximum = 100, position = 0;
    std::vector<Row> rows;
    std::vector<int> columnWidths;
};

// Lives on the stack of DialogBoxParamA while g_dialogs holds a bare pointer to it, so the map
// entry must be gone before that function returns.
struct Dialog {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    // Set by EndDialog and tested by the modal loop. If it is already true after WM_INITDIALOG,
    // the loop is not entered.
    bool ended = false;
    INT_PTR result = 0;
    // Pixels for 4 horizontal and for 8 vertical dialog units. BaseUnits replaces these values
    // before a control is placed.
    int baseX = 6, baseY = 13;
    int defaultId = IDOK;
    std::vector<HWND> order;  // controls in template order
};

// GTK signal handlers carry the window handle and look it up here. A signal that comes after the
// control is gone then finds no entry, where a stored Control pointer would lead to freed memory.
std::map<HWND, std::unique_ptr<Control>> g_controls;
std::map<HWND, Dialog*> g_dialogs;
W32DialogHook g_hook = nullptr;
void* g_hookContext = nullptr;
// 0 means that no code page was chosen, and GetACP then decides.
std::atomic<UINT> g_textCodePage{0};

Control* FindControl(HWND hwnd)
{
    auto it = g_controls.find(hwnd);
    return it == g_controls.end() ? nullptr : it->second.get();
}

Dialog* FindDialog(HWND hwnd)
{
    auto it = g_dialogs.find(hwnd);
    return it == g_dialogs.end() ? nullptr : it->second;
}

// Class names compare without regard to case. For a button the low four style bits decide, and
// types without a case here, BS_DEFPUSHBUTTON among them, become Push. An unknown class gives
// Other, for which ControlClassProc offers no procedure.
Kind KindOf(const std::string& cls, DWORD style)
{
    if (strcasecmp(cls.c_str(), "Button") == 0) {
        switch (style & BS_TYPEMASK) {
        case BS_AUTOCHECKBOX:
        case BS_CHECKBOX:
            return Kind::Check;
        case BS_GROUPBOX:
            return Kind::Group;
        default:
            return Kind::Push;
        }
    }
    if (strcasecmp(cls.c_str(), "Static") == 0)
        return Kind::Static;
    if (strcasecmp(cls.c_str(), "ComboBox") == 0)
        return Kind::Combo;
    if (strcasecmp(cls.c_str(), TRACKBAR_CLASSA) == 0)
        return Kind::Trackbar;
    if (strcasecmp(cls.c_str(), WC_LISTVIEWA) == 0)
        return Kind::ListView;
    return Kind::Other;
}

// GetWindowTextA also writes a terminator, so the buffer is one byte longer than the text and is
// cut back afterwards. The bytes stay in the window text code page.
std::string WindowText(HWND hwnd)
{
    const int n = GetWindowTextLengthA(hwnd);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

// The send is synchronous: the dialog's handler runs before this returns and may query the
// control, so callers must update the model first. Control 5 with CBN_SELCHANGE (1) gives a WPARAM
// of 0x00010005.
void Notify(HWND control, WORD code)
{
    const HWND parent = GetParent(control);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

// The position travels in the high word, so 16 bits of it arrive. A handler that needs the whole
// value can ask with TBM_GETPOS.
void NotifyScroll(const Control& c, WORD code)
{
    const HWND parent = GetParent(c.hwnd);
    if (parent)
        SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(code, c.position), reinterpret_cast<LPARAM>(c.hwnd));
}

// --- what a user's action does, with or without a widget ---

void UserClicked(Control& c)
{
    // An automatic check box flips its own mark. With BS_CHECKBOX the mark waits for the program's
    // BM_SETCHECK.
    if (c.kind == Kind::Check && (c.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    Notify(c.hwnd, BN_CLICKED);
}

// The selection is stored before the two notifications, so a handler that asks with CB_GETCURSEL
// already gets the new index.
void UserSelected(Control& c, int index)
{
    c.selection = index;
    Notify(c.hwnd, CBN_SELCHANGE);
    Notify(c.hwnd, CBN_SELENDOK);
}

// Reports a new position as TB_THUMBTRACK and the end of a move as TB_THUMBPOSITION and
// TB_ENDTRACK. In a range of 0 to 100 with position 100, a request for 150 is clamped to 100 and
// sends no tracking message.
void UserScrolled(Control& c, int position, bool end)
{
    position = std::clamp(position, c.minimum, c.maximum);
    if (position != c.position) {
        c.position = position;
        NotifyScroll(c, TB_THUMBTRACK);
    }
    if (end) {
        NotifyScroll(c, TB_THUMBPOSITION);
        NotifyScroll(c, TB_ENDTRACK);
    }
}

// --- widgets ---

struct Sync {
    // GTK emits "changed" and "toggled" for changes made by code as well. While a Sync lives, the
    // handlers find syncing above 0 and return, so a program's own message does not come back to
    // it as a user action.
    explicit Sync(Control& c) : control(c) { ++control.syncing; }
    ~Sync() { --control.syncing; }
    Control& control;
};

void SyncCheck(Control& c)
{
    if (c.widget && c.kind == Kind::Check) {
        Sync s(c);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), c.check == BST_CHECKED);
    }
}

// Rebuilds the whole list from the model. Clearing the box also drops GTK's active item, so the
// selection has to be set again at the end.
void SyncItems(Control& c)
{
    if (!c.widget || c.kind != Kind::Combo)
        return;
    Sync s(c);
    GtkComboBoxText* box = GTK_COMBO_BOX_TEXT(c.widget);
    gtk_combo_box_text_remove_all(box);
    for (const auto& item : c.items)
        gtk_combo_box_text_append_text(box, ToUtf8(item.first).c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), c.selection);
}

void SyncSelection(Control& c)
{
    if (c.widget && c.kind == Kind::Combo) {
        Sync s(c);
        gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), c.selection);
    }
}

// The range is set before the position because GTK limits a value to the range in force at that
// moment.
void SyncRange(Control& c)
{
    if (!c.widget || c.kind != Kind::Trackbar)
        return;
    Sync s(c);
    GtkRange* range = GTK_RANGE(c.widget);
    // A range of 0 to 0 is shown as 0 to 1, while the model keeps its own limits.
    gtk_range_set_range(range, c.minimum, c.maximum > c.minimum ? c.maximum : c.minimum + 1);  // GTK needs min < max
    gtk_range_set_value(range, c.position);
    GtkScale* scale = GTK_SCALE(c.widget);
    gtk_scale_clear_marks(scale);
    // Draws one mark per unit, and the limit of 200 keeps long ranges from filling the scale: 0 to
    // 100 gets 101 marks, 0 to 1000 gets none.
    if ((c.style & TBS_AUTOTICKS) && !(c.style & TBS_NOTICKS) && c.maximum - c.minimum <= 200)
        for (int v = c.minimum; v <= c.maximum; ++v)
            gtk_scale_add_mark(scale, v, (c.style & TBS_TOP) ? GTK_POS_TOP : GTK_POS_BOTTOM, nullptr);
}

void SyncPosition(Control& c)
{
    if (c.widget && c.kind == Kind::Trackbar) {
        Sync s(c);
        gtk_range_set_value(GTK_RANGE(c.widget), c.position);
    }
}

// Refills the store and selects the rows that have LVIS_SELECTED. The Sync is needed for more than
// silence: clearing the store changes the selection, and an unguarded OnRowsSelected would wipe
// the state bits before they are copied.
void SyncRows(Control& c)
{
    if (!c.inner)
        return;
    Sync s(c);
    GtkTreeView* view = GTK_TREE_VIEW(c.inner);
    GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(view));
    GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
    gtk_list_store_clear(store);
    for (const Row& r : c.rows) {
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        // The store copies the string, so the temporary UTF-8 text may go away. The -1 ends the
        // list of column and value pairs.
        gtk_list_store_set(store, &it, 0, ToUtf8(r.text).c_str(), -1);
        if (r.state & LVIS_SELECTED)
            gtk_tree_selection_select_iter(sel, &it);
    }
}

// The dialog's client area: exactly the template's size, and each control
// exactly its template rectangle (a drop-down list: its face's own height),
// whatever the toolkit's widgets would like; a plain fixed container would
// grow the window to the widest text. Content that needs more is cut, as
// the system cuts it.
void AreaPreferredWidth(GtkWidget* area, gint* minimum, gint* natural)
{
    int width = 0;
    // Answers with the size that DialogBoxParamA requested and does not ask the children. Without
    // a request the width is -1, which becomes 0.
    gtk_widget_get_size_request(area, &width, nullptr);
    *minimum = *natural = std::max(width, 0);
}

void AreaPreferredHeight(GtkWidget* area, gint* minimum, gint* natural)
{
    int height = 0;
    gtk_widget_get_size_request(area, nullptr, &height);
    *minimum = *natural = std::max(height, 0);
}

// Gives visible children their places and sizes from their own requests, so a widget that would
// like more room cannot push its neighbours or the window.
void AreaAllocate(GtkWidget* area, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(area, allocation);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* child = GTK_WIDGET(c->data);
        if (!gtk_widget_get_visible(child))
            continue;
        // -1 stands for no request. A combo box has no height request and gets its minimum height,
        // while a button that requests 75 by 22 gets that size even if its text needs more.
        int x = 0, y = 0, width = -1, height = -1;
        gtk_container_child_get(GTK_CONTAINER(area), child, "x", &x, "y", &y, nullptr);
        gtk_widget_get_size_request(child, &width, &height);
        // Measured even when both sizes are requested, because GTK expects a widget to be asked
        // for its size before it is given one.
        GtkRequisition minimum;
        gtk_widget_get_preferred_size(child, &minimum, nullptr);
        // The area has no GDK window of its own, so child positions count from the window around
        // it and need the area's offset added.
        GtkAllocation a{allocation->x + x, allocation->y + y, width > 0 ? width : minimum.width,
                        height > 0 ? height : minimum.height};
        gtk_widget_size_allocate(child, &a);
    }
    // Frees the list alone; the container still owns the children.
    g_list_free(children);
}

void AreaClassInit(gpointer klass, gpointer)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = AreaPreferredWidth;
    widget->get_preferred_height = AreaPreferredHeight;
    widget->size_allocate = AreaAllocate;
}

// A type name can be registered once per process, which the static local takes care of. The
// subclass adds no data, so GtkFixed's structure sizes still fit.
GtkWidget* NewDialogArea()
{
    static const GType type = g_type_register_static_simple(GTK_TYPE_FIXED, "W32DialogArea", sizeof(GtkFixedClass),
                                                            AreaClassInit, sizeof(GtkFixed), nullptr, GTypeFlags(0));
    return GTK_WIDGET(g_object_new(type, nullptr));
}

// A text longer than its control is cut at the control's edge (with an
// ellipsis), as the system clips it, instead of widening the widget past its
// rectangle, its group box or the dialog. The opened list of a drop-down
// still shows its items whole.
void ClipToRectangle(GtkWidget* widget)
{
    if (GTK_IS_COMBO_BOX(widget)) {
        // A combo box draws its face with cell renderers, which take the ellipsis as a property,
        // while a button has a label as its child.
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(widget));
        for (GList* cell = cells; cell; cell = cell->next)
            if (GTK_IS_CELL_RENDERER_TEXT(cell->data))
                g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        g_list_free(cells);
    } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_LABEL(label)) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    }
}

void SyncText(Control& c)
{
    if (!c.widget)
        return;
    const std::string text = ToUtf8(WindowText(c.hwnd));
    switch (c.kind) {
    case Kind::Push:
    case Kind::Check:
        gtk_button_set_label(GTK_BUTTON(c.widget), text.c_str());
        // GTK may build a new label child for the new text, so the ellipsis has to be set again.
        ClipToRectangle(c.widget);
        break;
    case Kind::Static:
        gtk_label_set_text(GTK_LABEL(c.widget), text.c_str());
        break;
    case Kind::Group:
        // Null removes the label; an empty string would leave an empty label widget on the frame's
        // edge.
        gtk_frame_set_label(GTK_FRAME(c.widget), text.empty() ? nullptr : text.c_str());
        break;
    default:
        break;
    }
}

// Serves "clicked" of push buttons and "toggled" of check boxes. GTK has already flipped a check
// box by now, so the model copies the widget's state; toggling it here would depend on both having
// agreed before.
void OnClicked(GtkButton*, gpointer data)
{
    Control* c = FindControl(static_cast<HWND>(data));
    if (!c || c->syncing)
        return;
    if (c->kind == Kind::Check)
        c->check = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget)) ? BST_CHECKED : BST_UNCHECKED;
    Notify(c->hwnd, BN_CLICKED);
}

void OnComboChanged(GtkComboBox* box, gpointer data)
{
    Control* c = FindControl(static_cast<HWND>(data));
    if (!c || c->syncing)
        return;
    // GTK's index fits the model because SyncItems appends the items in model order.
    UserSelected(*c, gtk_combo_box_get_active(box));
}

void OnValueChanged(GtkRange* range, gpointer data)
{
    Control* c = FindControl(static_cast<HWND>(data));
    if (!c || c->syncing)
        return;
    // A scale's value is a double, so it is rounded to the nearest whole position: 41.6 becomes
    // 42.
    UserScrolled(*c, static_cast<int>(std::lround(gtk_range_get_value(range))), false);
}

// OnValueChanged has already stored the position, so UserScrolled sends just the two closing codes
// here. FALSE lets GTK carry on with the release, which it needs to end its own drag.
gboolean OnScaleReleased(GtkWidget*, GdkEvent*, gpointer data)
{
    Control* c = FindControl(static_cast<HWND>(data));
    if (c && !c->syncing)
        UserScrolled(*c, c->position, true);
    return FALSE;
}

// The signal does not say which rows changed, so the selection bit of each row is read again;
// other state bits stay. The dialog gets no message and learns of the selection by asking.
void OnRowsSelected(GtkTreeSelection* sel, gpointer data)
{
    Control* c = FindControl(static_cast<HWND>(data));
    if (!c || c->syncing)
        return;
    for (size_t i = 0; i < c->rows.size(); ++i) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(i), -1);
        if (gtk_tree_selection_path_is_selected(sel, path))
            c->rows[i].state |= LVIS_SELECTED;
        else
            c->rows[i].state &= ~static_cast<UINT>(LVIS_SELECTED);
        gtk_tree_path_free(path);
    }
}

// Builds the widget for one control from its window text, style and pixel rectangle, connects its
// signals and puts it into the dialog's area. It runs inside the control's WM_CREATE, so the area
// must exist by then. Values that the program sets later arrive through the Sync functions.
void MakeWidget(Control& c, const Dialog& d, const RECT& r)
{
    const std::string text = ToUtf8(WindowText(c.hwnd));
    const int width = r.right - r.left, height = r.bottom - r.top;
    int requestHeight = height;
    switch (c.kind) {
    case Kind::Push:
        c.widget = gtk_button_new_with_label(text.c_str());
        if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            // These two lines affect how GTK treats and draws the button. Enter itself is handled
            // in OnKey through defaultId.
            gtk_widget_set_can_default(c.widget, TRUE);
            gtk_style_context_add_class(gtk_widget_get_style_context(c.widget), "default");
        }
        g_signal_connect(c.widget, "clicked", G_CALLBACK(OnClicked), c.hwnd);
        ClipToRectangle(c.widget);
        break;
    case Kind::Check:
        c.widget = gtk_check_button_new_with_label(text.c_str());
        ClipToRectangle(c.widget);
        g_signal_connect(c.widget, "toggled", G_CALLBACK(OnClicked), c.hwnd);
        break;
    case Kind::Group:
        c.widget = gtk_frame_new(text.empty() ? nullptr : text.c_str());
        gtk_frame_set_shadow_type(GTK_FRAME(c.widget), GTK_SHADOW_ETCHED_IN);
        break;
    case Kind::Static:
        c.widget = gtk_label_new(text.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(c.widget), TRUE);
        gtk_label_set_xalign(GTK_LABEL(c.widget), (c.style & SS_CENTER) ? 0.5f : 0.0f);
        gtk_label_set_yalign(GTK_LABEL(c.widget), 0.0f);
        if (c.style & SS_CENTER)
            gtk_label_set_justify(GTK_LABEL(c.widget), GTK_JUSTIFY_CENTER);
        break;
    case Kind::Combo:
        c.widget = gtk_combo_box_text_new();
        // An empty list still takes the focus and opens, as the system's does.
        gtk_combo_box_set_button_sensitivity(GTK_COMBO_BOX(c.widget), GTK_SENSITIVITY_ON);
        requestHeight = -1;  // the template's height is that of the opened list
        ClipToRectangle(c.widget);
        g_signal_connect(c.widget, "changed", G_CALLBACK(OnComboChanged), c.hwnd);
        break;
    case Kind::Trackbar:
        // The first range matches the defaults in Control, so model and widget agree before the
        // program sets one.
        c.widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(c.widget), FALSE);
        g_signal_connect(c.widget, "value-changed", G_CALLBACK(OnValueChanged), c.hwnd);
        g_signal_connect(c.widget, "button-release-event", G_CALLBACK(OnScaleReleased), c.hwnd);
        // Keys move the scale too, so a key release also ends a move.
        g_signal_connect(c.widget, "key-release-event", G_CALLBACK(OnScaleReleased), c.hwnd);
        break;
    case Kind::ListView: {
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        c.inner = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        // The tree view holds its own reference, so the store now goes away together with the
        // view.
        g_object_unref(store);
        GtkTreeViewColumn* column =
            gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr);
        gtk_tree_view_append_column(GTK_TREE_VIEW(c.inner), column);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(c.inner), !(c.style & LVS_NOCOLUMNHEADER));
        GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
        gtk_tree_selection_set_mode(sel, (c.style & LVS_SINGLESEL) ? GTK_SELECTION_SINGLE : GTK_SELECTION_MULTIPLE);
        g_signal_connect(sel, "changed", G_CALLBACK(OnRowsSelected), c.hwnd);
        // The scrolled window takes the control's rectangle and becomes the placed widget; rows
        // and focus go to the tree view kept in inner.
        c.widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(c.widget), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(c.widget), c.inner);
        // Showing the scrolled window later does not show its child, so the child is shown here.
        gtk_widget_show(c.inner);
        break;
    }
    case Kind::Other:
        return;
    }
    gtk_widget_set_size_request(c.widget, width, requestHeight);
    gtk_fixed_put(GTK_FIXED(d.fixed), c.widget, r.left, r.top);
    gtk_widget_set_sensitive(c.widget, IsWindowEnabled(c.hwnd));
    // Reads the control's own style bit. The dialog is still hidden at this point, and
    // IsWindowVisible takes the parents into account.
    if (GetWindowLongA(c.hwnd, GWL_STYLE) & WS_VISIBLE)
        gtk_widget_show(c.widget);
    // The widget dies with its dialog's window; forget it then.
    g_signal_connect(c.widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         if (Control* ctl = FindControl(static_cast<HWND>(data))) {
                             ctl->widget = nullptr;
                             ctl->inner = nullptr;
                         }
                     }),
                     c.hwnd);
}

// --- control messages ---

LRESULT ButtonMessage(Control& c, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case BM_GETCHECK:
        return c.check;
    case BM_SETCHECK:
        // A value other than BST_CHECKED counts as unchecked. SyncCheck runs under a Sync, so no
        // BN_CLICKED follows.
        c.check = static_cast<int>(wParam) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
        SyncCheck(c);
        return 0;
    case BM_CLICK:
        if (!IsWindowEnabled(c.hwnd))
            return 0;
        // With a widget the click goes through GTK and returns by OnClicked; calling UserClicked
        // as well would notify the dialog twice.
        if (c.widget)
            gtk_button_clicked(GTK_BUTTON(c.widget));  // the widget's own path notifies
        else
            UserClicked(c);
        return 0;
    default:
        return 0;
    }
}

// Keeps the item list and the selection. Changes go to the model and then to the widget under a
// Sync, so the program gets no notification of its own message. Reading or deleting at an index
// outside 0 to count - 1 gives CB_ERR.
LRESULT ComboMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int count = static_cast<int>(c.items.size());
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const char* text = reinterpret_cast<const char*>(lParam);
        // CB_INSERTSTRING with -1 appends, and so does an index equal to the count. With three
        // items, 3 is accepted and 4 gives CB_ERR.
        int at = message == CB_ADDSTRING || index < 0 ? count : index;
        if (at > count)
            return CB_ERR;
        c.items.insert(c.items.begin() + at, {text ? text : "", 0});
        // Keeps the same item selected: with selection 1, an insert at 0 or 1 moves it to 2. A
        // selection of -1 lies below any position and stays.
        if (c.selection >= at)
            ++c.selection;
        SyncItems(c);
        return at;
    }
    case CB_DELETESTRING:
        if (index < 0 || index >= count)
            return CB_ERR;
        c.items.erase(c.items.begin() + index);
        // Deleting the selected item clears the selection. Deleting an earlier one moves the index
        // down: selection 2 becomes 1 when item 0 goes.
        if (c.selection == index)
            c.selection = -1;
        else if (c.selection > index)
            --c.selection;
        SyncItems(c);
        // The count was taken before the erase, so this is the number of items left.
        return count - 1;
    case CB_RESETCONTENT:
        c.items.clear();
        c.selection = -1;
        SyncItems(c);
        return TRUE;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return c.selection;
    case CB_SETCURSEL:
        // An index of -1 is the usual way to clear the selection. It returns CB_ERR although the
        // selection was cleared as asked.
        if (index < 0 || index >= count) {
            c.selection = -1;
            SyncSelection(c);
            return CB_ERR;
        }
        c.selection = index;
        SyncSelection(c);
        return index;
    case CB_GETITEMDATA:
        return index < 0 || index >= count ? CB_ERR : c.items[static_cast<size_t>(index)].second;
    case CB_SETITEMDATA:
        if (index < 0 || index >= count)
            return CB_ERR;
        c.items[static_cast<size_t>(index)].second = lParam;
        return TRUE;
    case CB_GETLBTEXTLEN:
        return index < 0 || index >= count ? CB_ERR : static_cast<LRESULT>(c.items[static_cast<size_t>(index)].first.size());
    case CB_GETLBTEXT: {
        if (index < 0 || index >= count || !lParam)
            return CB_ERR;
        const std::string& t = c.items[static_cast<size_t>(index)].first;
        // The message carries no buffer size, so the caller must provide the length from
        // CB_GETLBTEXTLEN plus one byte for the terminator.
        memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
        return static_cast<LRESULT>(t.size());
    }
    case CB_SHOWDROPDOWN:
        if (c.widget) {
            if (wParam)
                gtk_combo_box_popup(GTK_COMBO_BOX(c.widget));
            else
                gtk_combo_box_popdown(GTK_COMBO_BOX(c.widget));
        }
        return TRUE;
    case CB_GETDROPPEDSTATE: {
        if (!c.widget)
            return FALSE;
        gboolean shown = FALSE;
        g_object_get(c.widget, "popup-shown", &shown, nullptr);
        return shown ? TRUE : FALSE;
    }
    default:
        return 0;
    }
}

// Messages that change the range leave the switch with break and share the code below it, which
// fits the position into the new range and updates the widget. The other cases return directly.
LRESULT TrackbarMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TBM_GETPOS:
        return c.position;
    case TBM_SETPOS:
        // std::clamp needs a lower limit that does not exceed the upper one. A program that sets
        // the ends one by one can reverse them for a while, as with minimum 200 and maximum still
        // 100; the limits are then 200 and 200.
        c.position = std::clamp(static_cast<int>(lParam), c.minimum, std::max(c.minimum, c.maximum));
        SyncPosition(c);
        return 0;
    case TBM_SETRANGE:
        // Both ends are signed 16-bit halves, so 0xFFF6 means -10. The two messages for a single
        // end take the whole value as an int.
        c.minimum = static_cast<short>(LOWORD(lParam));
        c.maximum = static_cast<short>(HIWORD(lParam));
        break;
    case TBM_SETRANGEMIN:
        c.minimum = static_cast<int>(lParam);
        break;
    case TBM_SETRANGEMAX:
        c.maximum = static_cast<int>(lParam);
        break;
    case TBM_GETRANGEMIN:
        return c.minimum;
    case TBM_GETRANGEMAX:
        return c.maximum;
    default:
        return 0;
    }
    (void)wParam;
    // With position 80 and a new maximum of 50 the position becomes 50. No scroll message is sent,
    // since the user did not move it.
    c.position = std::clamp(c.position, c.minimum, std::max(c.minimum, c.maximum));
    SyncRange(c);
    return 0;
}

// Copies at most size - 1 bytes and adds a terminator: "Monitor" into a buffer of 4 becomes "Mon".
// A null buffer or a size below 1 writes nothing.
void CopyText(const std::string& text, LPSTR buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

LRESULT ListViewMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int count = static_cast<int>(c.rows.size());
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case LVM_INSERTCOLUMNA: {
        const LVCOLUMNA* col = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!col)
            return -1;
        // An index outside the list moves to its nearest end. The widget keeps the single column
        // made by MakeWidget, and the width is stored in the model.
        const int at = std::clamp(index, 0, static_cast<int>(c.columnWidths.size()));
        c.columnWidths.insert(c.columnWidths.begin() + at, (col->mask & LVCF_WIDTH) ? col->cx : 0);
        return at;
    }
    case LVM_GETSTRINGWIDTHA:
        return lParam ? TextWidth(reinterpret_cast<const char*>(lParam)) : 0;
    case LVM_INSERTITEMA: {
        const LVITEMA* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || item->iSubItem != 0)
            return -1;
        // A very large index appends, because it is clamped to the row count. The place actually
        // used is returned.
        const int at = std::clamp(item->iItem, 0, count);
        Row r;
        if ((item->mask & LVIF_TEXT) && item->pszText)
            r.text = item->pszText;
        if (item->mask & LVIF_STATE)
            r.state = item->state & item->stateMask;
        if (item->mask & LVIF_PARAM)
            r.param = item->lParam;
        c.rows.insert(c.rows.begin() + at, r);
        SyncRows(c);
        return at;
    }
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(c.rows.begin(), c.rows.end(), [](const Row& r) { return r.state & LVIS_SELECTED; });
    case LVM_GETITEMA: {
        LVITEMA* item = reinterpret_cast<LVITEMA*>(lParam);
        if (!item || item->iItem < 0 || item->iItem >= count)
            return FALSE;
        const Row& r = c.rows[static_cast<size_t>(item->iItem)];
        if (item->mask & LVIF_STATE)
            item->state = r.state & item->stateMask;
        if (item->mask & LVIF_TEXT)
            CopyText(item->iSubItem == 0 ? r.text : "", item->pszText, item->cchTextMax);
        if (item->mask & LVIF_PARAM)
            item->lParam = r.param;
        return TRUE;
    }
    case LVM_GETITEMTEXTA: {
        LVITEMA* item = reinterpret_cast<LVITEMA*>(lParam);
        if (!item || index < 0 || index >= count)
            return 0;
        const std::string& t = item->iSubItem == 0 ? c.rows[static_cast<size_t>(index)].text : std::string();
        CopyText(t, item->pszText, item->cchTextMax);
        // The length of what was copied, without the terminator: 7 bytes of text with cchTextMax 4
        // give 3.
        return static_cast<LRESULT>(std::min(t.size(), static_cast<size_t>(std::max(item->cchTextMax - 1, 0))));
    }
    case LVM_SETITEMA: {
        const LVITEMA* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || item->iItem < 0 || item->iItem >= count || item->iSubItem != 0)
            return FALSE;
        Row& r = c.rows[static_cast<size_t>(item->iItem)];
        if ((item->mask & LVIF_TEXT) && item->pszText)
            r.text = item->pszText;
        // Bits inside stateMask come from the caller and the others stay: old state 1, mask 2 and
        // new state 2 give 3.
        if (item->mask & LVIF_STATE)
            r.state = (r.state & ~item->stateMask) | (item->state & item->stateMask);
        if (item->mask & LVIF_PARAM)
            r.param = item->lParam;
        SyncRows(c);
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        const LVITEMA* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || index >= count || index < -1)
            return FALSE;
        // An index of -1 means every row, so the loop then runs from 0 to count. For index 2 it
        // runs from 2 up to 3 and touches one row.
        for (int i = index < 0 ? 0 : index; i < (index < 0 ? count : index + 1); ++i) {
            Row& r = c.rows[static_cast<size_t>(i)];
            r.state = (r.state & ~item->stateMask) | (item->state & item->stateMask);
        }
        SyncRows(c);
        return TRUE;
    }
    case LVM_GETNEXTITEM: {
        const UINT flags = static_cast<UINT>(LOWORD(lParam));
        // The search begins after the given index: -1 starts at row 0, and passing the last answer
        // back walks through the matches until -1 is returned. Without LVNI_SELECTED the next row
        // matches whatever its state.
        for (int i = index + 1; i < count; ++i)
            if (!(flags & LVNI_SELECTED) || (c.rows[static_cast<size_t>(i)].state & LVIS_SELECTED))
                return i;
        return -1;
    }
    case LVM_DELETEITEM:
        if (index < 0 || index >= count)
            return FALSE;
        c.rows.erase(c.rows.begin() + index);
        SyncRows(c);
        return TRUE;
    case LVM_DELETEALLITEMS:
        c.rows.clear();
        SyncRows(c);
        return TRUE;
    default:
        return 0;
    }
}

// Window procedure of the control classes. It creates the model at WM_NCCREATE, carries text,
// enabling, visibility and focus over to the widget, and gives messages in a kind's own number
// range to that kind's function. The rest goes to DefWindowProcA.
LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto c = std::make_unique<Control>();
        c->hwnd = hwnd;
        c->style = static_cast<DWORD>(cs->style);
        char cls[64] = {};
        GetClassNameA(hwnd, cls, sizeof cls);
        c->kind = KindOf(cls, c->style);
        // The model must be in the map before WM_CREATE arrives, because that message looks it up
        // again.
        g_controls[hwnd] = std::move(c);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    Control* c = FindControl(hwnd);
    if (!c)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        const Dialog* d = FindDialog(GetParent(hwnd));
        // Without a dialog area, as when there is no display or the parent is not a dialog, the
        // control stays a model and works without a widget.
        if (d && d->fixed) {
            const CREATESTRUCTA* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            MakeWidget(*c, *d, RECT{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy});
        }
        return 0;
    }
    case WM_SETTEXT: {
        // The window stores the text first, because SyncText reads it back from there.
        const LRESULT r = DefWindowProcA(hwnd, message, wParam, lParam);
        SyncText(*c);
        return r;
    }
    case WM_ENABLE:
        if (c->widget)
            gtk_widget_set_sensitive(c->widget, wParam ? TRUE : FALSE);
        return 0;
    case WM_SHOWWINDOW:
        if (c->widget)
            gtk_widget_set_visible(c->widget, wParam ? TRUE : FALSE);
        return 0;
    case WM_SETFOCUS:
        if (c->widget)
            gtk_widget_grab_focus(c->inner ? c->inner : c->widget);
        return 0;
    case WM_NCDESTROY: {
        // The erase frees the Control, so the pointer is copied out beforehand. With the entry
        // gone first, the widget's "destroy" handler finds no model to write to.
        GtkWidget* widget = c->widget;
        g_controls.erase(hwnd);
        if (widget)
            gtk_widget_destroy(widget);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    default:
        break;
    }
    // The kind is checked before the number, since messages from WM_USER up mean different things
    // to different classes.
    switch (c->kind) {
    case Kind::Push:
    case Kind::Check:
        if (message >= BM_GETCHECK && message <= BM_CLICK)
            return ButtonMessage(*c, message, wParam, lParam);
        break;
    case Kind::Combo:
        if (message >= CB_ADDSTRING && message <= CB_GETDROPPEDSTATE)
            return ComboMessage(*c, message, wParam, lParam);
        break;
    case Kind::Trackbar:
        if (message >= WM_USER && message <= TBM_SETRANGEMAX)
            return TrackbarMessage(*c, message, wParam, lParam);
        break;
    case Kind::ListView:
        if (message >= LVM_FIRST && message < LVM_FIRST + 0x100)
            return ListViewMessage(*c, message, wParam, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// --- the dialog window ---

HWND FirstTabStop(const Dialog& d)
{
    // Three bits are masked and two expected: tab stop and visible set, disabled clear. Without a
    // match the first control is taken, or null when there are no controls.
    for (HWND h : d.order)
        if ((GetWindowLongA(h, GWL_STYLE) & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE))
            return h;
    return d.order.empty() ? nullptr : d.order[0];
}

// Sends IDCANCEL even if the dialog has no such button, with a null handle then. The dialog's
// procedure decides whether this ends it.
void PressCancel(HWND dialog)
{
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

// Enter, Escape and Alt+F4 as the system's dialog manager treats them; the
// toolkit moves the focus along the tab order itself.
gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer data)
{
    const HWND dialog = static_cast<HWND>(data);
    Dialog* d = FindDialog(dialog);
    if (!d)
        return FALSE;
    switch (event->keyval) {
    case GDK_KEY_Escape:
        PressCancel(dialog);
        return TRUE;
    case GDK_KEY_F4:
        if (event->state & GDK_MOD1_MASK) {
            SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        }
        return FALSE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        // A check box is a toggle button in GTK and is left out here, so Enter on it goes on to
        // the default button.
        if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus))
            return FALSE;  // a focused push button takes Enter itself
        if (focus && GTK_IS_TREE_VIEW(focus))
            return FALSE;
        // A disabled default button swallows Enter. If no control has the default id, the command
        // is still sent, with a null handle.
        const HWND button = GetDlgItem(dialog, d->defaultId);
        if (!button || IsWindowEnabled(button))
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(d->defaultId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    SendMessageA(static_cast<HWND>(data), WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;  // the dialog's own code decides whether it closes
}

// Asks the program's procedure first and handles here what it declines with 0. That procedure is
// stored after the window exists, so messages sent during creation find null and go straight to
// the default handling.
LRESULT CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
    if (proc) {
        const INT_PTR handled = proc(hwnd, message, wParam, lParam);
        // The answer to WM_INITDIALOG says whether the first control should get the focus, so 0 is
        // passed on as an answer and not taken for a declined message.
        if (message == WM_INITDIALOG)
            return handled;
        // Nonzero just means handled. The message's actual result is what the procedure left in
        // DWLP_MSGRESULT.
        if (handled)
            return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
    }
    Dialog* d = FindDialog(hwnd);
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_CLOSE: {
        // Closing is turned into a press of Cancel, posted so that it runs after the current
        // message. A disabled Cancel button blocks it, while a dialog without one still gets the
        // command.
        const HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel))
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID:
        return d ? MAKELRESULT(d->defaultId, DC_HASDEFID) : 0;
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcA(hwnd, message, wParam, lParam);
        if (d && d->window)
            gtk_window_set_title(GTK_WINDOW(d->window), ToUtf8(WindowText(hwnd)).c_str());
        return r;
    }
    case WM_SHOWWINDOW:
        if (d && d->window)
            gtk_widget_set_visible(d->window, wParam ? TRUE : FALSE);
        return 0;
    case WM_ENABLE:
        if (d && d->window)
            gtk_widget_set_sensitive(d->window, wParam ? TRUE : FALSE);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        // The program moves its dialog (centring it, say): the toolkit's window follows.
        const WINDOWPOS* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (d && d->window && wp && !(wp->flags & SWP_NOMOVE)) {
            RECT r;
            GetWindowRect(hwnd, &r);
            gtk_window_move(GTK_WINDOW(d->window), r.left, r.top);
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Dialog units of the template's font: the average width of the 52 letters
// and the height of a line, as the system's dialog manager measures them.
void BaseUnits(const DialogTemplate& t, int& x, int& y)
{
    // Fallback values, kept when Pango reports no width or no height.
    x = 6;
    y = 13;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    // At 96 dots per inch an 8 point font is 8 * 96 / 72, about 10.7 pixels. Fixing the resolution
    // keeps the desktop's own setting from changing the dialog's size.
    pango_cairo_context_set_resolution(context, 96);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_size(font, std::max(t.pointSize, 1) * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
    const int lineHeight = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics) +
                                             pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    // A 26th of the width is that of two average letters, then halved with rounding: 364 pixels
    // give 14, and (14 + 1) / 2 is 7.
    if (width > 0)
        x = (width / 26 + 1) / 2;
    if (lineHeight > 0)
        y = lineHeight;
    g_object_unref(layout);
    pango_font_description_free(font);
    g_object_unref(context);
}

// Four horizontal units make baseX pixels, eight vertical units baseY. With a baseX of 6, x 7 and
// cx 50 give left 42 / 4 = 10 and right 10 + 300 / 4 = 85. The size is scaled apart from the
// origin, so controls with equal cx get equal widths wherever they stand.
RECT ToPixels(int x, int y, int cx, int cy, int baseX, int baseY)
{
    const int left = x * baseX / 4, top = y * baseY / 8;
    return RECT{left, top, left + cx * baseX / 4, top + cy * baseY / 8};
}

}  // namespace

// Converts by way of wide characters and asks for the needed length before each step. Text that is
// empty, already UTF-8 or not convertible comes back unchanged.
std::string ToUtf8(const std::string& text)
{
    const UINT cp = W32GetWindowTextCodePage();
    if (cp == CP_UTF8 || text.empty())
        return text;
    const int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return text;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(m, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
}

// Measures with Pango alone, without a widget, so LVM_GETSTRINGWIDTHA also gets an answer when
// there is no display.
int TextWidth(const std::string& text)
{
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, 96);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 8");
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    const std::string utf8 = ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    pango_font_description_free(font);
    g_object_unref(context);
    return width;
}

void* ToolkitWindow(HWND dialog)
{
    Dialog* d = FindDialog(dialog);
    return d ? d->window : nullptr;
}

}  // namespace w32dlg

using namespace w32dlg;

// Style 0 is enough for the question asked here: the style just chooses between button kinds, and
// none of those is Other.
WNDPROC w32u::ControlClassProc(const char* className)
{
    if (strcasecmp(className, "#32770") == 0)
        return DialogProc;
    return KindOf(className, 0) == Kind::Other ? nullptr : ControlProc;
}

// Blocks until the dialog ends and returns the value given to EndDialog. It returns -1 when the
// template is missing or does not parse, or when the dialog window cannot be created.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
{
    // GTK may already run on another thread (the layer's, for menus): the
    // whole dialog runs there, its procedure included.
    INT_PTR carried = -1;
    // The last error belongs to a thread, so it is read on the thread that ran the dialog and set
    // again on the caller's.
    DWORD carriedError = 0;
    if (w32gtk::CarryToGtkThread([&] {
            carried = DialogBoxParamA(instance, templateName, parent, proc, param);
            carriedError = GetLastError();
        })) {
        if (carried == -1)
            SetLastError(carriedError);
        return carried;
    }
    HRSRC res = FindResourceA(instance, templateName, MAKEINTRESOURCEA(5));
    const char* data = res ? static_cast<const char*>(LockResource(LoadResource(instance, res))) : nullptr;
    if (!data) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    DialogTemplate t;
    std::string error;
    // The size is passed along because resource data need not end with a zero byte.
    if (!ParseDialogTemplate(std::string(data, SizeofResource(instance, res)), t, error)) {
        w32u::Log("dialog template does not parse: %s\n", error.c_str());
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return -1;
    }
    Dialog d;
    BaseUnits(t, d.baseX, d.baseY);
    // With several default push buttons in a template the last one counts; without one, IDOK
    // stays.
    for (const ControlTemplate& c : t.controls)
        if (c.className == "Button" && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            d.defaultId = c.id;
    const RECT client = ToPixels(t.x, t.y, t.cx, t.cy, d.baseX, d.baseY);
    int x = client.left, y = client.top;
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (t.style & DS_CENTER) {
        x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    } else if (parent) {
        // Template positions count from the parent's client area, so its origin on the screen is
        // added.
        POINT origin{0, 0};
        ClientToScreen(parent, &origin);
        x += origin.x;
        y += origin.y;
    }
    w32u::ToolkitWindowScope scope;
    // WS_VISIBLE is held back, so the dialog stays hidden while its controls are created and
    // WM_INITDIALOG fills them.
    const HWND dialog = CreateWindowExA(t.exStyle, "#32770", t.caption.c_str(), t.style & ~WS_VISIBLE, x, y, width,
                                        height, parent, nullptr, instance, nullptr);
    if (!dialog)
        return -1;
    d.hwnd = dialog;
    // The procedure and the map entry must be in place before the controls are created: their
    // WM_CREATE looks up the dialog to find its area.
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    g_dialogs[dialog] = &d;
    if (w32gtk::Start()) {
        d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // This reference keeps the pointer valid after gtk_widget_destroy, until the matching
        // unref at the end.
        g_object_ref_sink(d.window);
        gtk_style_context_add_class(gtk_widget_get_style_context(d.window), "w32dialog");
        gtk_window_set_title(GTK_WINDOW(d.window), ToUtf8(t.caption).c_str());
        gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(d.window), (t.exStyle & WS_EX_TOOLWINDOW) ? GDK_WINDOW_TYPE_HINT_UTILITY
                                                                                       : GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_modal(GTK_WINDOW(d.window), TRUE);
        if (parent)
            if (Dialog* owner = FindDialog(parent); owner && owner->window)
                gtk_window_set_transient_for(GTK_WINDOW(d.window), GTK_WINDOW(owner->window));
        gtk_window_move(GTK_WINDOW(d.window), x, y);
        d.fixed = NewDialogArea();
        gtk_widget_set_size_request(d.fixed, width, height);
        gtk_container_add(GTK_CONTAINER(d.window), d.fixed);
        gtk_widget_show(d.fixed);
        g_signal_connect(d.window, "key-press-event", G_CALLBACK(OnKey), dialog);
        g_signal_connect(d.window, "delete-event", G_CALLBACK(OnDelete), dialog);
    }
    // Collects the widgets that are tab stops, so that Tab follows the template's order. By
    // default GTK orders the children by their position.
    GList* chain = nullptr;
    for (const ControlTemplate& c : t.controls) {
        const RECT r = ToPixels(c.x, c.y, c.cx, c.cy, d.baseX, d.baseY);
        const HWND h = CreateWindowExA(c.exStyle, c.className.c_str(), c.text.c_str(), c.style, r.left, r.top,
                                       r.right - r.left, r.bottom - r.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        // A control whose window cannot be created is left out, and the dialog opens with the
        // others.
        if (!h)
            continue;
        d.order.push_back(h);
        if (c.style & WS_DISABLED)
            EnableWindow(h, FALSE);
        Control* ctl = FindControl(h);
        if (ctl && ctl->widget && (c.style & WS_TABSTOP))
            chain = g_list_append(chain, ctl->widget);
    }
    if (d.fixed) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_container_set_focus_chain(GTK_CONTAINER(d.fixed), chain);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_list_free(chain);
    // An owner that was already disabled is not remembered, so it is not wrongly enabled when this
    // dialog closes.
    HWND owner = parent && IsWindowEnabled(parent) ? parent : nullptr;
    if (owner)
        EnableWindow(owner, FALSE);  // modal: the owner takes no input meanwhile
    const HWND first = FirstTabStop(d);
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first)
        SendMessageA(first, WM_SETFOCUS, 0, 0);
    // WM_INITDIALOG may have called EndDialog or destroyed the window. The dialog is then not
    // shown here and the loop is skipped.
    if (!d.ended && IsWindow(dialog)) {
        if (!IsWindowVisible(dialog))
            ShowWindow(dialog, SW_SHOW);
        if (d.window) {
            gtk_widget_show(d.window);
            if (first)
                SendMessageA(first, WM_SETFOCUS, 0, 0);
            w32gtk::Pump();
        }
        // Runs after the dialog is shown and before the loop, so a hook finds the controls filled,
        // and an EndDialog from it sets the flag the loop tests.
        if (g_hook)
            g_hook(dialog, g_hookContext);
        w32gtk::RunModal([&] { return d.ended || !IsWindow(dialog); });
    }
    // The owner is enabled before the dialog disappears, because a window that is still disabled
    // could not take the focus back.
    if (owner)
        EnableWindow(owner, TRUE);
    if (d.window)
        gtk_widget_hide(d.window);
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    // The entry points to a local variable and must go before the return. It stays until here
    // because DialogProc still looks the dialog up while the window is destroyed.
    g_dialogs.erase(dialog);
    if (d.window) {
        gtk_widget_destroy(d.window);
        g_object_unref(d.window);
        w32gtk::Pump();
    }
    return d.result;
}

// Records the result and returns; DialogBoxParamA removes the window once its loop sees the flag.
// A second call before that replaces the result.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    Dialog* d = FindDialog(dialog);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    return TRUE;
}

HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    // A lambda with captures does not convert to a plain function pointer, so the id and the
    // answer travel through the LPARAM.
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM p) -> BOOL {
            Search* s = reinterpret_cast<Search*>(p);
            if (GetParent(h) == nullptr || GetDlgCtrlID(h) != s->id)
                return TRUE;
            s->found = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found && GetParent(search.found) != dialog)
        search.found = nullptr;
    if (!search.found)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return search.found;
}

int WINAPI GetDlgCtrlID(HWND control)
{
    // The id is the value that CreateWindowExA received in its menu argument.
    return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? SendMessageA(h, message, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? SetWindowTextA(h, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    const HWND h = GetDlgItem(dialog, id);
    if (!h) {
        // When the control is missing, the caller still gets an empty string in its buffer.
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(h, buffer, size));
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check)
{
    const HWND h = GetDlgItem(dialog, id);
    if (!h)
        return FALSE;
    SendMessageA(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id)
{
    const HWND h = GetDlgItem(dialog, id);
    return h ? static_cast<UINT>(SendMessageA(h, BM_GETCHECK, 0, 0)) : 0;
}

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    Dialog* d = FindDialog(dialog);
    if (!d || d->order.empty())
        return nullptr;
    const int n = static_cast<int>(d->order.size());
    auto it = std::find(d->order.begin(), d->order.end(), control);
    // An unknown control starts the walk so that its first step lands on an end of the list. With
    // four controls, forward starts at 3 and looks at 0 first; backward starts at 0 and looks at 3
    // first.
    int at = it == d->order.end() ? (previous ? 0 : n - 1) : static_cast<int>(it - d->order.begin());
    for (int step = 0; step < n; ++step) {
        // Adding n - 1 steps back without a negative number: from 0 with four controls, (0 + 3) %
        // 4 is 3. The n-th step returns to the start, so a sole tab stop yields itself.
        at = (at + (previous ? n - 1 : 1)) % n;
        const HWND h = d->order[static_cast<size_t>(at)];
        if ((GetWindowLongA(h, GWL_STYLE) & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE))
            return h;
    }
    return control;
}

LONG WINAPI GetDialogBaseUnits(void)
{
    DialogTemplate t;
    int x, y;
    BaseUnits(t, x, y);
    return static_cast<LONG>(MAKELONG(x, y));
}

// Converts in place with the units of this dialog's own font. With base units 6 and 13, the edges
// 4, 8, 40, 80 (left, top, right, bottom) become 6, 13, 60, 130.
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect)
{
    Dialog* d = FindDialog(dialog);
    if (!d || !rect)
        return FALSE;
    rect->left = rect->left * d->baseX / 4;
    rect->right = rect->right * d->baseX / 4;
    rect->top = rect->top * d->baseY / 8;
    rect->bottom = rect->bottom * d->baseY / 8;
    return TRUE;
}

// Registers nothing itself and just reports whether the caller's structure has the expected size.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc)
{
    return icc && icc->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

void WINAPI InitCommonControls(void) {}

// Holds one hook at a time: a new call replaces the former one, and null turns it off.
void W32SetDialogHook(W32DialogHook hook, void* context)
{
    g_hook = hook;
    g_hookContext = context;
}

// Acts as a user who picks an item, so the dialog may be notified, unlike with CB_SETCURSEL. It
// refuses what a user could not do, such as choosing in a disabled box or an item that does not
// exist.
BOOL W32DialogUserSelect(HWND comboBox, int index)
{
    Control* c = FindControl(comboBox);
    if (!c || c->kind != Kind::Combo || index < 0 || index >= static_cast<int>(c->items.size()) ||
        !IsWindowEnabled(comboBox))
        return FALSE;
    if (c->widget)
        gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget), index);  // "changed" notifies
    else
        UserSelected(*c, index);
    return TRUE;
}

BOOL W32DialogUserScroll(HWND trackbar, int position)
{
    Control* c = FindControl(trackbar);
    if (!c || c->kind != Kind::Trackbar || !IsWindowEnabled(trackbar))
        return FALSE;
    if (c->widget)
        gtk_range_set_value(GTK_RANGE(c->widget), position);  // "value-changed" notifies
    else
        UserScrolled(*c, position, false);
    // Passes the stored position and not the argument, since the move above may have been limited
    // to the range. This call adds the two closing codes of a finished move.
    UserScrolled(*c, c->position, true);
    return TRUE;
}

void W32SetWindowTextCodePage(UINT codePage) { g_textCodePage = codePage; }

UINT W32GetWindowTextCodePage(void)
{
    const UINT cp = g_textCodePage.load();
    return cp ? cp : GetACP();
}

void* W32DialogToolkitWindow(HWND dialog) { return ToolkitWindow(dialog); }
