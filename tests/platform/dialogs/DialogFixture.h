// A small dialog template registered as a resource of the test program,
// and a dialog procedure that records what it hears.
#pragma once
#include <commctrl.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace dlgtest {

constexpr int kTemplateId = 4711;
constexpr int kCheck = 1012, kCombo = 1001, kSlider = 1043, kLabel = 1042, kList = 1080, kOther = 1005;

// Registers the template (once per process).
void RegisterTemplate();

struct Heard {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct Recorder {
    std::vector<Heard> heard;
    // Runs inside WM_INITDIALOG.
    std::function<void(HWND)> onInit;
    // Answers WM_CLOSE itself (as the settings dialog does) when set.
    bool endOnClose = false;
    // Sees every message after it is recorded.
    std::function<void(HWND, UINT, WPARAM, LPARAM)> onMessage;
    std::vector<Heard> Of(UINT message) const;
    std::vector<WORD> Commands(int id) const;  // notification codes of WM_COMMAND from id
};

// The recording dialog procedure: the Recorder comes in the init
// parameter; IDOK and IDCANCEL end the dialog with their id.
INT_PTR CALLBACK RecordingProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace dlgtest
