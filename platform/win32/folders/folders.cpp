// Special folders of the shell: the pictures folder from the XDG user
// directories (GLib's reading of user-dirs.dirs, read again on every call so
// that a changed configuration counts), the profile folder from HOME, the
// program files folder "/opt".
#include <shlobj.h>
#include <windows.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <sys/stat.h>

const KNOWNFOLDERID FOLDERID_Pictures = {
    0x33e28130, 0x4e1e, 0x4676, {0x83, 0x5a, 0x98, 0x39, 0x5c, 0x3b, 0xc3, 0xbb}};

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder's path, or "" when it cannot be had.
std::string FolderPath(int folder)
{
    switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_MYPICTURES: {
        g_reload_user_special_dirs_cache();
        const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
        // GLib falls back to the home directory itself when the entry is
        // missing: that is no pictures folder.
        if (!dir || strcmp(dir, g_get_home_dir()) == 0 || !IsDirectory(dir))
            return "";
        return dir;
    }
    case CSIDL_PROGRAM_FILES:
        return IsDirectory("/opt") ? "/opt" : "";
    case CSIDL_PROFILE: {
        const char* home = getenv("HOME");
        return home && IsDirectory(home) ? home : "";
    }
    default:
        return "";
    }
}

}  // namespace

HRESULT WINAPI SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path)
{
    if (!path)
        return E_INVALIDARG;
    path[0] = '\0';
    const std::string found = FolderPath(folder);
    if (found.empty() || found.size() >= MAX_PATH)
        return E_FAIL;
    memcpy(path, found.c_str(), found.size() + 1);
    return S_OK;
}

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID folder, DWORD, HANDLE, PWSTR* path)
{
    if (!path)
        return E_INVALIDARG;
    *path = nullptr;
    if (memcmp(&folder, &FOLDERID_Pictures, sizeof folder) != 0)
        return E_FAIL;
    const std::string found = FolderPath(CSIDL_MYPICTURES);
    if (found.empty())
        return E_FAIL;
    const size_t count = mbstowcs(nullptr, found.c_str(), 0);
    if (count == size_t(-1))
        return E_FAIL;
    auto* wide = static_cast<WCHAR*>(malloc((count + 1) * sizeof(WCHAR)));
    if (!wide)
        return E_OUTOFMEMORY;
    mbstowcs(wide, found.c_str(), count + 1);
    *path = wide;
    return S_OK;
}

void WINAPI CoTaskMemFree(void* memory)
{
    free(memory);
}
