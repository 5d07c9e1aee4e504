// What the window layer adds to the Win32 names because X11 needs it: foreign
// X windows as HWNDs, the display connection for the GL surface, and the
// switches that let tests run dialogs without a person.
#pragma once
#include "winuser.h"

// The HWND of an X window that this process did not create (a preview parent
// handed over on the command line, the window of XSCREENSAVER_WINDOW, a window
// of another process found by FindWindowA). A wrapper is made on first use and
// kept until the X window disappears; it is a valid parent for CreateWindowExA
// (the child becomes an X child of that window), answers GetClientRect,
// GetWindowRect, IsWindow and GetClassNameA, and PostMessageA to it travels as
// an X client message. Returns NULL when there is no display or no such window.
HWND W32WindowFromXid(unsigned long xid);
// The X window id of a window (ours or foreign); 0 without a display.
unsigned long W32XidFromWindow(HWND hwnd);
// True when the layer is connected to an X display.
BOOL W32HasDisplay(void);
// The Xlib Display* of the layer (as void*, so that callers need not include
// Xlib); nullptr when headless.
void* W32XDisplay(void);
// Runs once when the connection to the display fails, on the thread that saw
// it, just before the process ends (as Xlib ends it); the layer makes no X
// calls from then on. For what must be put back outside the display.
void W32SetDisplayLostHandler(void (*handler)(void));

// Test switch, headless only: puts the pointer at (x, y) as the hand on a
// mouse would, so that DirectInput reports the move (SetCursorPos, the
// program's own move, it does not). FALSE with a display: use XTest there.
BOOL W32MovePointer(int x, int y);

// Test switch: from now on MessageBoxA answers `answer` at once without
// showing anything (0 turns the switch off). The text still goes to stderr.
void W32SetMessageBoxAutoAnswer(int answer);

// Dialog test switches (platform/win32/dialogs).
// Called once per modal dialog run, on its thread, after WM_INITDIALOG and
// after the dialog is shown: lets a test act as the user (BM_CLICK,
// W32DialogUserSelect, W32DialogUserScroll, EndDialog ...). NULL: none.
typedef void (*W32DialogHook)(HWND dialog, void* context);
void W32SetDialogHook(W32DialogHook hook, void* context);
// What a user's pick of item `index` in a drop-down list does: the
// selection changes and the parent hears CBN_SELCHANGE, then CBN_SELENDOK.
BOOL W32DialogUserSelect(HWND comboBox, int index);
// What a user's drag of a trackbar to `position` does: the position changes
// and the parent hears WM_HSCROLL TB_THUMBTRACK, then TB_ENDTRACK.
BOOL W32DialogUserScroll(HWND trackbar, int position);
// The code page that window texts of the dialogs are in (converted with it
// to and from the toolkit's UTF-8); 0 (the default) means GetACP().
void W32SetWindowTextCodePage(UINT codePage);
UINT W32GetWindowTextCodePage(void);
// From now on GetOpenFileNameA answers at once with these paths (as if the
// user picked them: they must share one folder) without showing anything;
// count 0 answers as a cancelled dialog. paths NULL turns the switch off.
// The paths are copied.
void W32SetOpenFileNameAnswer(const char* const* paths, int count);
// The GTK toplevel of a dialog (GtkWidget*, as void*); nullptr headless.
void* W32DialogToolkitWindow(HWND dialog);
