// GetOpenFileNameA over GtkFileChooser. File names stay the bytes the file
// system has (they are opened again, never shown by us). Several files come
// back as the folder, then each name, each closed by a zero, then one more
// zero; one file as its full path.
#include "commdlg.h"
#include "w32_user.h"
#include "win32/dialogs/dialog.h"
#include "win32/gtk/gtk.h"
#include "win32/user/user.h"

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards g_answerSet and g_answer as a pair. It is held only to copy or replace them, not while
// the chooser runs.
std::mutex g_lock;
// Kept apart from g_answer because an empty list is an answer too: the call then returns FALSE
// with no error, as after a cancel.
bool g_answerSet = false;
std::vector<std::string> g_answer;
// One error per thread, so a call carried to the GTK thread has to bring its error back to the
// caller's.
thread_local DWORD t_error = 0;

BOOL Fail(DWORD error)
{
    t_error = error;
    return FALSE;
}

// "*.mp3" matches "A.MP3" as well: the system's patterns ignore case.
std::string CaseFree(const std::string& pattern)
{
    // A letter becomes a set of both its cases: "*.mp3" gives "*.[mM][pP]3". Digits, "*", "." and
    // bytes beyond ASCII have no second case here and pass as they are.
    std::string out;
    for (char c : pattern) {
        const char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        if (lower != upper)
            out += std::string("[") + lower + upper + "]";
        else
            out += c;
    }
    return out;
}

// Filter pairs (name, patterns split at ";"), ended by an empty name.
void AddFilters(GtkFileChooser* chooser, const char* filter, DWORD index)
{
    // Counts filters from 1, as index does.
    DWORD n = 0;
    for (const char* p = filter; p && *p;) {
        const std::string name = p;
        p += name.size() + 1;
        const std::string patterns = p;
        p += patterns.size() + 1;
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, w32dlg::ToUtf8(name).c_str());
        size_t start = 0;
        // "*.mp3;*.wav" (11 bytes) is cut at 5, then at 11; start becomes 12 and the loop ends.
        // Empty pieces, as after a trailing ";", add no pattern.
        while (start <= patterns.size()) {
            size_t end = patterns.find(';', start);
            if (end == std::string::npos)
                end = patterns.size();
            const std::string one = patterns.substr(start, end - start);
            if (!one.empty())
                gtk_file_filter_add_pattern(f, CaseFree(one).c_str());
            start = end + 1;
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, f);
        if (++n == std::max<DWORD>(index, 1))
            gtk_file_chooser_set_filter(chooser, f);
    }
}

// Blocks until the user answers. True means at least one path was added to paths; false is a
// cancel or a closed window.
bool RunChooser(const OPENFILENAMEA& ofn, std::vector<std::string>& paths)
{
    GtkWidget* owner = ofn.hwndOwner ? static_cast<GtkWidget*>(w32dlg::ToolkitWindow(ofn.hwndOwner)) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        ofn.lpstrTitle ? w32dlg::ToUtf8(ofn.lpstrTitle).c_str() : "Open", owner ? GTK_WINDOW(owner) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, (ofn.Flags & OFN_ALLOWMULTISELECT) ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (ofn.lpstrInitialDir && *ofn.lpstrInitialDir)
        gtk_file_chooser_set_current_folder(chooser, ofn.lpstrInitialDir);
    AddFilters(chooser, ofn.lpstrFilter, ofn.nFilterIndex);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    // 0 means no answer yet. GTK's own responses (accept, cancel, window closed) are negative, so
    // each of them ends the modal loop below.
    int response = 0;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer data) {
                         *static_cast<int*>(data) = id;
                     }),
                     &response);
    // An owner that was already disabled is left so afterwards; enabling it regardless would undo
    // somebody else's EnableWindow.
    const bool ownerEnabled = ofn.hwndOwner && IsWindowEnabled(ofn.hwndOwner);
    if (ownerEnabled)
        EnableWindow(ofn.hwndOwner, FALSE);
    gtk_widget_show(dialog);
    w32gtk::RunModal([&] { return response != 0; });
    if (ownerEnabled)
        EnableWindow(ofn.hwndOwner, TRUE);
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings: each string is copied, then freed, and
        // the nodes go last.
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* i = names; i; i = i->next) {
            paths.push_back(static_cast<const char*>(i->data));
            g_free(i->data);
        }
        g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    w32gtk::Pump();
    return response == GTK_RESPONSE_ACCEPT && !paths.empty();
}

// Index of the first byte after the last separator: 7 for "/music/a.mp3", 0 for a bare name.
size_t NameStart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn)
{
    t_error = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA))
        return Fail(CDERR_STRUCTSIZE);
    if (!ofn->lpstrFile || ofn->nMaxFile == 0)
        return Fail(CDERR_INITIALIZATION);
    std::vector<std::string> paths;
    bool answered;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        answered = g_answerSet;
        paths = g_answer;
    }
    if (!answered) {
        BOOL carried = FALSE;
        DWORD carriedError = 0;
        // When the call was carried over, the nested one has done everything, the caller's buffer
        // included, and only its result is passed on. The error is read inside the lambda because
        // it belongs to the thread that ran it.
        if (w32gtk::CarryToGtkThread([&] {
                carried = GetOpenFileNameA(ofn);
                carriedError = CommDlgExtendedError();
            })) {
            t_error = carriedError;
            return carried;
        }
        if (!w32gtk::Start()) {
            w32u::Log("GetOpenFileNameA: no display to show the file chooser on\n");
            return Fail(CDERR_DIALOGFAILURE);
        }
        if (!RunChooser(*ofn, paths))
            return FALSE;  // cancelled: no error
    }
    // Only a prepared answer can be empty here, since RunChooser succeeds with at least one path.
    if (paths.empty())
        return FALSE;
    // A prepared answer may hold several paths even when the caller asked for one; the first
    // counts.
    if (!(ofn->Flags & OFN_ALLOWMULTISELECT))
        paths.resize(1);
    std::string result;
    WORD offset, extension = 0;
    if (paths.size() == 1) {
        result = paths[0];
        offset = static_cast<WORD>(NameStart(result));
        const size_t dot = result.rfind('.');
        // A dot in a folder's name is no extension: in "/a.b/song" the dot is at 2 and the name
        // starts at 5, so extension stays 0. "/music/a.mp3" gives offset 7 and extension 9.
        if (dot != std::string::npos && dot >= offset)
            extension = static_cast<WORD>(dot + 1);
        result.push_back('\0');
        result.push_back('\0');  // one list, whatever its length: readers stop at an empty name
    } else {
        // The chooser picks within one folder: the first path's folder holds them all.
        const size_t cut = NameStart(paths[0]);
        // The root keeps its slash.
        const std::string folder = paths[0].substr(0, cut > 1 ? cut - 1 : cut);
        // "/m/a" and "/m/b" become "/m", "a", "b", each with its zero, plus the last zero: 8
        // bytes, with offset 3 at the first name.
        result = folder;
        result.push_back('\0');
        offset = static_cast<WORD>(result.size());
        for (const std::string& p : paths) {
            result.append(p, NameStart(p), std::string::npos);
            result.push_back('\0');
        }
        result.push_back('\0');
    }
    // The size includes both closing zeros, so a single path needs its length plus 2.
    if (result.size() > ofn->nMaxFile) {
        // The needed size goes into the buffer's first two bytes, capped at what a WORD holds; a
        // one-byte buffer is left alone.
        if (ofn->nMaxFile >= 2) {
            const WORD need = static_cast<WORD>(std::min<size_t>(result.size(), 0xFFFF));
            memcpy(ofn->lpstrFile, &need, sizeof need);
        }
        return Fail(FNERR_BUFFERTOOSMALL);
    }
    memcpy(ofn->lpstrFile, result.data(), result.size());
    ofn->nFileOffset = offset;
    ofn->nFileExtension = extension;
    // The title is cut to leave room for its zero. With several files it is the first one's name.
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        const std::string title = paths[0].substr(NameStart(paths[0]));
        const size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        memcpy(ofn->lpstrFileTitle, title.data(), n);
        ofn->lpstrFileTitle[n] = 0;
    }
    return TRUE;
}

DWORD WINAPI CommDlgExtendedError(void) { return t_error; }

// The paths are copied, so the caller may free them at once. A null paths brings the chooser back;
// a count of 0 with non-null paths answers like a cancel.
void W32SetOpenFileNameAnswer(const char* const* paths, int count)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_answerSet = paths != nullptr;
    g_answer.clear();
    for (int i = 0; paths && i < count; ++i)
        g_answer.emplace_back(paths[i] ? paths[i] : "");
}
