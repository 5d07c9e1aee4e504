// What the dialog layer's parts share: texts between the window-text code
// page and the toolkit's UTF-8, and the dialog font's text widths.
#pragma once
#include "windows.h"

#include <string>

namespace w32dlg {

// A window text (in W32GetWindowTextCodePage) as UTF-8.
std::string ToUtf8(const std::string& text);
// Width in pixels of a window text in the dialogs' font.
int TextWidth(const std::string& text);
// The GTK toplevel of a running dialog (GtkWidget*); nullptr when none.
void* ToolkitWindow(HWND dialog);

}  // namespace w32dlg
