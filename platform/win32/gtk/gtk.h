// GTK start-up for the layer's dialogs and menus. GTK runs on one thread of
// the process: the first thread that shows a dialog takes it, else the
// layer's own GTK thread, made when the first menu needs GTK. Work for GTK
// from any other thread is carried to that one (RunOnGtkThread). Windows
// that GTK draws are not X windows of the layer, so the layer's X event
// thread never sees their events.
#pragma once
#include "w32_tray.h"

#include <functional>
#include <vector>

namespace w32gtk {

// True when GTK runs on this thread's display: the layer has an X display,
// GTK opened it, and this is the thread GTK runs on. The first call in the
// process binds GTK to its thread.
bool Start();
// Runs GTK's pending events without waiting.
void Pump();
// A modal loop: GTK events and this thread's Win32 messages until done()
// is true. A WM_QUIT seen meanwhile ends nothing; it is posted again after
// the loop, as the system's modal loops do. Headless, or on a thread that
// GTK does not run on, it pumps Win32 only.
void RunModal(const std::function<bool()>& done);
// Runs `work` on the thread GTK runs on and returns when it has run; the
// calling thread meanwhile dispatches its own messages. When no thread has
// taken GTK yet, the layer's GTK thread takes it (the calling thread does
// not). False when GTK cannot run (no display, or the toolkit could not
// open it): `work` did not run. A dialog thread that holds GTK runs carried
// work when it next runs GTK's events.
bool RunOnGtkThread(const std::function<void()>& work);
// For the dialogs: when GTK runs on another thread, runs `work` there (as
// RunOnGtkThread) and returns true; false when this thread goes on itself
// (GTK runs here, or not at all). Binds GTK to this thread when nobody has
// taken it yet.
bool CarryToGtkThread(const std::function<void()>& work);

// On the thread GTK runs on: shows a popup menu of `items` at (x, y) (its
// right edge there with rightAlign), kept on the screen, and returns the id
// of the item clicked, 0 on Escape, a click outside or when the menu could
// not take the pointer. A click on a grayed item or a line keeps it open.
UINT_PTR PopupMenu(const std::vector<W32MenuItem>& items, int x, int y, bool rightAlign);

}  // namespace w32gtk
