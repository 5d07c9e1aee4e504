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
