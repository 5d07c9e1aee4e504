// The shell's special folders. The pictures folder is the user's XDG
// pictures directory, read as GLib reads it; a folder that does not exist
// is an error (folders are never created here). The profile folder is the
// home directory; the program files folder is "/opt", where add-on programs
// are installed. Paths use "/" as the rest of the layer gives them.
#pragma once
#include "windef.h"

#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1
#define KF_FLAG_CREATE 0x00008000

typedef GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;
typedef WCHAR* PWSTR;
extern const KNOWNFOLDERID FOLDERID_Pictures;

// S_OK with the path (MAX_PATH characters) or E_FAIL.
HRESULT WINAPI SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
// S_OK with a path the caller frees with CoTaskMemFree, or E_FAIL with null.
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID folder, DWORD flags, HANDLE token, PWSTR* path);
void WINAPI CoTaskMemFree(void* memory);
