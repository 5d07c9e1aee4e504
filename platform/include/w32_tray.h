// The notification-area icon, popup menus and sized icon images of the
// window layer. Windows declares them in shellapi.h and winuser.h; they are
// kept in a header of their own so that only their users rebuild.
// The icon docks into the freedesktop system tray (XEmbed, the owner of
// _NET_SYSTEM_TRAY_S<screen>); without a tray NIM_ADD fails. A balloon
// (NIM_MODIFY with NIF_INFO) goes to the desktop's notification service when
// one runs on the session bus, also for an icon in no tray, else to the tray.
// A popup menu is an X popup of the layer, tracked modally on the calling
// thread.
#pragma once
#include "windows.h"

#include <functional>
#include <string>
#include <vector>

// --- notification-area icon ----------------------------------------------------
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NOTIFYICON_VERSION 3

typedef struct _NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    CHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

// The structure's size on 32-bit Windows, which callers written for it pass;
// the layer takes it as well as its own size.
#define NOTIFYICONDATAA_V3_SIZE_32 508

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

// --- icon images -------------------------------------------------------------------
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
// An icon resource of the module at the given size (0: the system size).
HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);

// --- popup menus ---------------------------------------------------------------------
#define MF_STRING 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_CHECKED 0x00000008
#define MF_SEPARATOR 0x00000800
#define TPM_LEFTALIGN 0x0000
#define TPM_RIGHTALIGN 0x0008
#define TPM_NONOTIFY 0x0080
#define TPM_RETURNCMD 0x0100

HMENU WINAPI CreatePopupMenu(void);
BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
BOOL WINAPI DestroyMenu(HMENU menu);
// With TPM_RETURNCMD: the chosen item's id, 0 when the menu was dismissed
// (Escape, a click outside). Without it the choice goes to the owner as
// WM_COMMAND.
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// --- test switches -------------------------------------------------------------------
struct W32MenuItem {
    UINT flags;
    UINT_PTR id;
    std::string text;
};
// From now on TrackPopupMenu shows nothing and answers what the chooser
// returns for the menu's items (an empty function turns the switch off).
void W32SetMenuChooser(std::function<UINT_PTR(const std::vector<W32MenuItem>&)> chooser);

struct W32TrayCall {
    DWORD message;  // NIM_*
    UINT flags;
    UINT id;
    std::string tip;
    std::string infoTitle;
    std::string info;
    UINT timeout;
    DWORD infoFlags;
    BOOL result;
};
// Test switch: 1 -- a tray stands in without a display (every call succeeds
// and is recorded); 0 -- there is no tray; -1 -- the display's tray decides
// (the default).
void W32SetFakeTray(int present);
std::vector<W32TrayCall> W32TrayCalls();
void W32ClearTrayCalls();
