// Dialog templates as text. A template is a text resource of type DIALOG:
//
//   ; a comment
//   DIALOG <x> <y> <width> <height>          dialog units
//   STYLE <word> ...                         POPUP CAPTION SYSMENU MODALFRAME CENTER VISIBLE TOOLWINDOW
//   CAPTION "<text>"
//   FONT <points> "<face>"
//   <KIND> <id> <x> <y> <width> <height> ["<text>"] [<flag> ...]
//
// KIND: PUSHBUTTON DEFPUSHBUTTON AUTOCHECKBOX GROUPBOX LTEXT CTEXT COMBOBOX
// TRACKBAR LISTVIEW. Flags: STATICEDGE VSCROLL NOTICKS AUTOTICKS TOP
// NOCOLUMNHEADER SHOWSELALWAYS SINGLESEL TABSTOP NOTABSTOP GROUP DISABLED
// HIDDEN. Buttons, check boxes, lists and trackbars are tab stops; static
// texts start a group. In texts \n, \t, \" and \\ stand for themselves.
// Controls keep the template's order, which is also the tab order.
#pragma once
#include "windows.h"

#include <string>
#include <vector>

namespace w32dlg {

struct ControlTemplate {
    std::string className;  // "Button", "Static", "ComboBox", "msctls_trackbar32", "SysListView32"
    DWORD style = 0;        // WS_CHILD and WS_VISIBLE included unless HIDDEN
    DWORD exStyle = 0;
    int id = -1;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string text;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    int pointSize = 8;
    std::string face = "MS Shell Dlg";
    std::vector<ControlTemplate> controls;
};

// False with "line N: what" in error for a template that does not parse.
bool ParseDialogTemplate(const std::string& text, DialogTemplate& out, std::string& error);

}  // namespace w32dlg
