/*
 * Runs a modal dialog that edits a list of music files held twice: as rows of the list control and
 * as lines of m_Entries. DialogProc ties the window to its object and forwards messages to
 * ProcessWindowMessage, which calls the handlers. Each handler that adds or removes changes both
 * copies at the same position, since removal finds the entry by row number. The registry is read
 * when the dialog opens and written only by OnOk, so every other way out leaves the stored list as
 * it was.
 */
#include "PlaylistDlg.h"

#include "ShellSettings.h"
#include "Utils/Languages.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

CPlaylistDlg::CPlaylistDlg(const std::string& title) : m_strTitle(title) {}

// Messages that arrive before WM_INITDIALOG find no object pointer and get the default treatment.
INT_PTR CALLBACK CPlaylistDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        // The handle must be in place before the message is forwarded, because OnInitDialog uses
        // m_hWnd to find its controls.
        reinterpret_cast<CPlaylistDlg*>(lParam)->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CPlaylistDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    LRESULT result = 0;
    if (!self || !self->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0))
        return FALSE;
    // A dialog procedure returns the answer to WM_INITDIALOG directly; other results travel
    // through DWLP_MSGRESULT, with TRUE meaning handled.
    if (message == WM_INITDIALOG)
        return result;
    SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// The object has to outlive the call, since the dialog keeps a raw pointer to it. The handle is
// cleared afterwards because the window is gone by then.
INT_PTR CPlaylistDlg::DoModal(HWND parent)
{
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD), parent, DialogProc,
                    reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return 0;
}

BOOL CPlaylistDlg::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD mapId)
{
    if (mapId != 0)
        return FALSE;
    result = 0;
    if (message == WM_INITDIALOG) {
        result = OnInitDialog();
        return TRUE;
    }
    if (message == WM_CLOSE) {
        EndDialog(m_hWnd, 0);
        return TRUE;
    }
    // Only clicks count, so other notifications from the same controls fall through to the default
    // handling.
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    switch (LOWORD(wParam)) {
    case 1054: OnAdd(); return TRUE;
    case 1055: OnRemove(); return TRUE;
    case IDCANCEL: EndDialog(m_hWnd, 0); return TRUE;
    case IDOK: OnOk(); return TRUE;
    default: return FALSE;
    }
}

// Touches the list control only. Callers that add a new entry must also add it to m_Entries in the
// same order.
void CPlaylistDlg::InsertItem(const std::string& text)
{
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    // The current count as index puts the row at the end: with three rows, the new one becomes row
    // 3.
    item.iItem = static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char*>(text.c_str());
    SendMessageA(m_hList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

BOOL CPlaylistDlg::OnInitDialog()
{
    m_hList = GetDlgItem(m_hWnd, 1053);
    // The 98 blanks only widen the text measured for the column, leaving room for long paths under
    // a short heading.
    std::string header = "FileName" + std::string(98, ' ');
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = static_cast<int>(SendMessageA(m_hList, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(header.c_str()))) + 15;
    column.pszText = header.data();
    SendMessageA(m_hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

    std::string stored;
    ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold\\" + m_strTitle, "PlayList", stored, true);
    m_Entries.ParsePlaylist(stored, "");
    // Rows are made from the parsed lines, not the raw text, so row i and entry i start out equal.
    for (size_t i = 0; i < m_Entries.Count(); ++i)
        InsertItem(m_Entries.GetLine(i));

    Languages::SetTextBlock("Screensaver Settings Dialog");
    TranslateWindow(m_hWnd);
    return TRUE;
}

void CPlaylistDlg::AddFile(const std::string& path)
{
    // The comparison is case-sensitive and looks at the last three characters without the dot. The
    // size test keeps the subtraction from wrapping on shorter names.
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0) {
        TextLines list;
        list.LoadPlaylist(path);
        for (size_t i = 0; i < list.Count(); ++i) {
            InsertItem(list.GetLine(i));
            m_Entries.Add(list.GetLine(i));
        }
        return;
    }
    InsertItem(path);
    m_Entries.Add(path);
}

void CPlaylistDlg::OnAdd()
{
    std::string filter;
    // The filter is a run of pairs, text then pattern, each closed by a zero character. They are
    // appended one by one because a C string would stop at the first zero.
    auto pair = [&filter](const std::string& text, const char* pattern) {
        filter += text;
        filter += '\0';
        filter += pattern;
        filter += '\0';
    };
    pair(Translate("All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
         "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid");
    pair(Translate("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls");
    pair("MP3 (*.mp3)", "*.mp3");
    pair("Windows Media Audio (*.wma)", "*.wma");
    pair("Advanced Audio Coding (*.aac)", "*.aac");
    pair("Ogg Vorbis (*.ogg)", "*.ogg");
    pair("Advanced Audio Coding (*.m4a)", "*.m4a");
    pair("FLAC (*.flac)", "*.flac");
    pair("Windows Audio File (*.wav)", "*.wav");
    pair("MIDI File (*.mid)", "*.mid");
    // A second zero after the last pair marks the end of the filter list.
    filter += '\0';

    // One buffer takes every selected name, so it is far larger than a single path. It must start
    // with a zero, or the dialog would read it as an initial file name.
    std::vector<char> file(65535, 0);
    char title[261] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.lpstrDefExt = "*.*";
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&ofn)) {
        CommDlgExtendedError();
        return;
    }
    // With several files the buffer holds the folder, a zero, then each name with its zero. For
    // "C:\Music" the names start at offset 9 and file[8] is zero; for the single file
    // "C:\Music\a.mp3" the offset is also 9 but file[8] is the backslash.
    if (ofn.nFileOffset != 0 && file[ofn.nFileOffset - 1] == '\0') {
        std::string directory = file.data();
        if (directory.empty() || (directory.back() != '/' && directory.back() != '\\'))
            directory += '/';
        // Steps over each name and its zero; an empty name ends the list.
        for (size_t at = ofn.nFileOffset; at < file.size() && file[at];) {
            const std::string name = file.data() + at;
            AddFile(directory + name);
            at += name.size() + 1;
        }
        return;
    }
    AddFile(file.data());
}

void CPlaylistDlg::OnRemove()
{
    if (SendMessageA(m_hList, LVM_GETSELECTEDCOUNT, 0, 0) == 0)
        return;
    // The count is asked again on every turn because deletions shrink the list.
    for (int i = 0; i < static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));) {
        LVITEMA item{};
        item.mask = LVIF_STATE;
        item.iItem = i;
        item.stateMask = 0xFFFF;
        SendMessageA(m_hList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        if (item.state & LVIS_SELECTED) {
            SendMessageA(m_hList, LVM_DELETEITEM, i, 0);
            if (static_cast<size_t>(i) < m_Entries.Count())
                m_Entries.Remove(static_cast<size_t>(i));
        } else {
            // The index advances only past a kept row. If rows 0 and 1 are both selected, deleting
            // row 0 moves the other into its place, and it is tested next at index 0.
            ++i;
        }
    }
}

void CPlaylistDlg::OnOk()
{
    std::string text;
    m_Entries.Join(text);
    // A failed write is reported, yet the dialog still closes and the edits are lost with it.
    if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold\\" + m_strTitle, "PlayList", text, true)))
        ShowRegistryWriteError(m_hWnd);
    EndDialog(m_hWnd, 0);
}
