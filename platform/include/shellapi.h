// Win32 shell: starting documents and addresses, and the administrator test.
#pragma once
#include "windef.h"

// Show commands (also in winuser.h; guarded so that either header may come first).
#ifndef SW_SHOWNORMAL
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5
#endif

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// An executable file is started with the parameters split into arguments;
// anything else (a document, an address) goes to xdg-open as one argument.
// Nothing passes through a shell. Above 32 means started.
HINSTANCE WINAPI ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                               INT show);
// TRUE when the process runs with effective user id 0.
BOOL WINAPI IsUserAnAdmin(void);
