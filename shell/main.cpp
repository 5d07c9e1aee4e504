// The settings program's entry point: the system runs it for the settings
// dialog, the preview, the password and the screensaver itself (command line
// in ShellCommandLine.h). Every mode ends with exit code 0.
#include "PlayerLaunch.h"
#include "PreviewWnd.h"
#include "SettingsDlg.h"
#include "ShellCommandLine.h"
#include "Utils/Languages.h"

#include <commctrl.h>
#include <objbase.h>
#include <platform_process.h>
#include <w32_user.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// WinMain balances this with CoUninitialize once the dialog or preview has ended.
void InitializeCom()
{
    CoInitialize(nullptr);  // the layer's COM needs no security set-up
}

void ChangeScreensaverPassword()
{
    // The system's password dialog; none exists here, so nothing happens.
    if (HMODULE mpr = LoadLibraryA("MPR.DLL")) {
        using PwdChangePasswordProc = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, void*);
        if (auto change = reinterpret_cast<PwdChangePasswordProc>(reinterpret_cast<void*>(GetProcAddress(mpr, "PwdChangePasswordA"))))
            change("SCRSAVE", nullptr, 0, nullptr);
        // Unloaded only after the call, since the function's code lives in the library.
        FreeLibrary(mpr);
    }
}

// Built on the first call, so modes that show no dialog never construct one, and WinMain has COM
// and the common controls ready before it exists.
CSettingsDlg& SettingsDialog()
{
    static CSettingsDlg dialog;
    return dialog;
}

// Built on first use like the dialog, for the preview mode alone.
CPreviewWnd& PreviewWindow()
{
    static CPreviewWnd window;
    return window;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Takes the full command line instead of WinMain's string argument, because the parser expects
    // the program name first and skips it.
    const ShellCommandLine command = ParseCommandLine(GetCommandLineA());
    switch (command.mode) {
    case Settings:
    case Preview: {
        InitializeCom();
        // Registers the bar classes, trackbars among them, before a window that may use them is
        // created.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        if (command.mode == Settings) {
            // DoModal returns when the dialog closes, so this branch needs no message loop of its
            // own. A parent of 0 means no owner.
            SettingsDialog().DoModal(command.parent ? W32WindowFromXid(command.parent) : nullptr, 0);
        } else if (PreviewWindow().Create(command.parent ? W32WindowFromXid(command.parent) : nullptr)) {
            MSG msg;
            // GetMessageA gives 0 for WM_QUIT and -1 on an error; testing for more than 0 ends the
            // loop on both. If Create fails, the loop is not entered at all.
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        CoUninitialize();
        break;
    }
    case RunPlayer:
        RunPlayerAndWait();
        break;
    case ChangePassword:
        ChangeScreensaverPassword();
        break;
    case Nothing:
        break;
    }
    return 0;
}

namespace {

const char kUsage[] =
    "Usage: tarnhollow-shell [/c[:window] | /p window | /s | /a | /t]\n"
    "\n"
    "Tarnhollow 3D Screensaver: the settings program of the screensaver.\n"
    "\n"
    "  (nothing), /c   the settings dialog (owned by the given X window, if any)\n"
    "  /p window       a still preview of the scene inside the given X window\n"
    "  /s              starts the player (\"Tarnhollow 3D Screensaver.exe\" beside this\n"
    "                  program or in the installed folder) and waits until it ends\n"
    "  /a              changes the screensaver password (not available here)\n"
    "  /t              does nothing\n"
    "The switch letter may follow \"/\" or \"-\" in either case. Settings are kept in the\n"
    "registry stand-in (W32_REGISTRY_DIR) that the player reads; the exit code is 0.\n";

}  // namespace

int main(int argc, char** argv)
{
    // Answered before the command line is parsed: there "--help" would count as a switch with the
    // letter "-", which selects RunPlayer. It must be the sole argument.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Comes before WinMain so that the languages are set up by the time a mode shows its texts.
    Languages::Init();
    return platform_process::RunWinMain(argc, argv, WinMain);
}
