// The playlist dialog (template 162): the user's own music files. Shows the
// stored list (entries naming missing files dropped), adds files and the
// entries of ".m3u" lists through the open-file dialog, removes the selected
// entries, and on OK writes the list ("PlayList", one path and a line feed
// per entry) at once. Cancel, Escape and the close box discard the changes.
#pragma once
#include "Utils/SysUtils.h"

#include <windows.h>

#include <string>

class CPlaylistDlg {
public:
    static constexpr int IDD = 162;

    // title: the product title that names the settings key.
    explicit CPlaylistDlg(const std::string& title);
    virtual ~CPlaylistDlg() = default;

    // Always 0.
    INT_PTR DoModal(HWND parent);
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0);
    // One file, or the entries of a list file whose name ends in "m3u".
    void AddFile(const std::string& path);

    const TextLines& GetEntries() const { return m_Entries; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void OnAdd();
    void OnRemove();
    void OnOk();
    void InsertItem(const std::string& text);

    std::string m_strTitle;
    HWND m_hWnd = nullptr;
    HWND m_hList = nullptr;
    TextLines m_Entries;  // entry i is list item i
};
