// GTK start-up for the layer's dialogs and menus: one gtk_init for the
// process, on the first thread that asks (the thread that shows dialogs);
// GTK is never used from another. Windows that GTK draws are not X windows
// of the layer, so the layer's X event thread never sees their events.
#pragma once
#include <functional>

namespace w32gtk {

// True when GTK runs on this thread's display: the layer has an X display,
// GTK opened it, and this is the thread that started GTK.
bool Start();
// Runs GTK's pending events without waiting.
void Pump();
// A modal loop: GTK events and this thread's Win32 messages until done()
// is true. A WM_QUIT seen meanwhile ends nothing; it is posted again after
// the loop, as the system's modal loops do. Headless it pumps Win32 only.
void RunModal(const std::function<bool()>& done);

}  // namespace w32gtk
