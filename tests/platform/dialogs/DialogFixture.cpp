/*
 * Provides a dialog template as a program resource and a dialog procedure that logs messages for
 * the tests. The template must be registered before a dialog is created from it. WM_INITDIALOG
 * ties the caller's Recorder to the dialog's handle, later messages find it through that shared
 * map, and WM_NCDESTROY removes the entry.
 */
#include "DialogFixture.h"

#include <platform_resources.h>

#include <cstring>
#include <map>

namespace dlgtest {
namespace {

const char kTemplate[] = R"(; the test dialog
DIALOG 0 0 200 120
STYLE POPUP CAPTION SYSMENU MODALFRAME CENTER
CAPTION "Test Dialog"
FONT 8 "MS Shell Dlg"
AUTOCHECKBOX 1012 10 10 100 10 "Show characters"
GROUPBOX 1014 5 2 120 40 "Group"
COMBOBOX 1001 10 24 100 60 VSCROLL
DEFPUSHBUTTON 1 140 10 50 14 "OK"
PUSHBUTTON 2 140 28 50 14 "Cancel"
LTEXT 1042 10 50 80 9 "Gamma: 1.0"
TRACKBAR 1043 90 48 100 12 NOTICKS
PUSHBUTTON 1005 140 100 50 14 "Other" DISABLED
LISTVIEW 1080 10 64 120 50 NOCOLUMNHEADER SHOWSELALWAYS
)";

// Borrowed pointers: a Recorder has to outlive its dialog.
std::map<HWND, Recorder*> g_recorders;

}  // namespace

void RegisterTemplate()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Static, so the table stays valid after the call; the length leaves out the terminating zero.
    static const platform_resources::Resource table[] = {
        {nullptr, 5, nullptr, static_cast<uint16_t>(kTemplateId), kTemplate, static_cast<uint32_t>(strlen(kTemplate))},
    };
    platform_resources::RegisterResources(table, 1);
}

std::vector<Heard> Recorder::Of(UINT message) const
{
    std::vector<Heard> out;
    for (const Heard& h : heard)
        if (h.message == message)
            out.push_back(h);
    return out;
}

std::vector<WORD> Recorder::Commands(int id) const
{
    std::vector<WORD> out;
    for (const Heard& h : heard)
        if (h.message == WM_COMMAND && LOWORD(h.wParam) == id)
            out.push_back(HIWORD(h.wParam));
    return out;
}

INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        g_recorders[dialog] = reinterpret_cast<Recorder*>(lParam);
    // Messages sent before WM_INITDIALOG have no entry yet and go unrecorded.
    auto it = g_recorders.find(dialog);
    if (it == g_recorders.end())
        return FALSE;
    Recorder& r = *it->second;
    // Recorded ahead of the callbacks, so onMessage and onInit already find this message in
    // `heard`.
    r.heard.push_back({message, wParam, lParam});
    if (r.onMessage)
        r.onMessage(dialog, message, wParam, lParam);
    switch (message) {
    case WM_INITDIALOG:
        if (r.onInit)
            r.onInit(dialog);
        return TRUE;
    case WM_COMMAND:
        if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && HIWORD(wParam) == BN_CLICKED) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        if (r.endOnClose) {
            EndDialog(dialog, 99);
            return TRUE;
        }
        // FALSE leaves the close to the default handling, which presses Cancel.
        return FALSE;
    case WM_NCDESTROY:
        // Last, so WM_DESTROY is still recorded and a reused handle meets no stale pointer.
        g_recorders.erase(dialog);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace dlgtest
