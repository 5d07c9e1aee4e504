// Files and folders: directory listings with Windows wildcards, attributes,
// directory creation and the standard directories. Paths take "\" or "/"
// and are resolved without regard to case where the exact case is missing.
// Listings come in name order without regard to case, "." and ".." first,
// as NTFS gives them.
#include "crt.h"
#include "win32/kernel/objects.h"
#include "win32/kernel/modules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A search is a snapshot: FindFirstFileA reads the directory once, filters it with WildcardMatch,
// sorts the hits and keeps their finished find data in a FindObject, so FindNextFileA only moves
// an index and later changes on disk do not show. FindClose ends the search by passing its handle
// to CloseHandle. The calls that take a path map it with w32_map_path before the POSIX call and
// turn a failure into a Windows error code. The calls that return a directory share CopyOut and
// its convention for short buffers.
struct Entry {
    std::string name;
    WIN32_FIND_DATAA data;
};

class FindObject : public w32::KernelObject {
public:
    bool TryAcquire() override { return false; }  // not waitable
    std::vector<Entry> entries;
    // Index of the entry FindNextFileA gives next. It starts at 1 after FindFirstFileA, which has
    // already delivered entry 0.
    size_t next = 0;
};

// The whole name must match, byte by byte without regard to case. With "*.txt" and "a.b.txt" the
// first "." fits, then "t" meets "b"; the matcher returns to just after the star, lets it take one
// more character and tries again until ".txt" fits the end.
bool WildcardMatch(const char* pattern, const char* name)
{
    // Iterative "*" / "?" matcher with one back-tracking point.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        // A "*" in the pattern is kept out of the literal comparison, so it stays a wildcard even
        // where the name itself contains a "*".
        if (*pattern == '?' || (*pattern && *pattern != '*' &&
                                tolower(static_cast<unsigned char>(*pattern)) ==
                                    tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            // The star first takes nothing. Remembering the latest star is enough, because
            // whatever an earlier one could take, the later one can take too.
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "a*" accepts "a".
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

// Second 0 of Unix time becomes 116444736000000000 ticks. Times before 1970 also come out right,
// because the unsigned sum wraps back into range.
FILETIME ToFileTime(const timespec& t)
{
    // 100-ns intervals since 1601-01-01.
    const uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + 11644473600ULL) * 10000000ULL +
                           static_cast<uint64_t>(t.tv_nsec) / 100;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// The name is needed because a leading dot is what makes a file hidden; "." and ".." are exempt.
// Read-only reflects the owner's write bit, whoever is running. FILE_ATTRIBUTE_NORMAL is given
// only when no other attribute applies.
DWORD Attributes(const struct stat& st, const std::string& name)
{
    DWORD a = 0;
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Clearing the structure first also terminates cFileName: strncpy writes at most MAX_PATH - 1
// bytes, so a longer name is cut and the last byte stays zero.
void Fill(WIN32_FIND_DATAA& d, const struct stat& st, const std::string& name)
{
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = Attributes(st, name);
    d.ftCreationTime = ToFileTime(st.st_ctim);
    d.ftLastAccessTime = ToFileTime(st.st_atim);
    d.ftLastWriteTime = ToFileTime(st.st_mtim);
    // Directories report size 0. A file of 5368709120 bytes is split into high 1 and low
    // 1073741824.
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size);
    std::strncpy(d.cFileName, name.c_str(), MAX_PATH - 1);
}

// Returns the length without the terminator on success, else the size needed with it, leaving the
// buffer untouched. "/tmp/" gives 5 for a buffer of 6 but 6 for a buffer of 5, so a result below
// the size means success.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    const DWORD needed = static_cast<DWORD>(text.size()) + 1;
    if (!buffer || size < needed)
        return needed;
    std::memcpy(buffer, text.c_str(), needed);
    return needed - 1;
}

}  // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path(pattern);
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    // The slash stays with the directory, so "/x*" searches "/" and not an empty path. "a/b*"
    // splits into "a/" and "b*".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (mask == "*.*")
        mask = "*";  // Windows: every name, with or without a dot
    // Only the directory is mapped; the mask needs no mapping, since WildcardMatch ignores case.
    dir = w32_map_path(dir.c_str());
    DIR* d = opendir(dir.c_str());
    if (!d) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    while (dirent* e = readdir(d)) {
        if (!WildcardMatch(mask.c_str(), e->d_name))
            continue;
        struct stat st;
        // stat follows links, so a link to a directory lists as a directory. lstat catches links
        // whose target is missing, and an entry that has vanished since readdir is skipped.
        if (stat((dir + e->d_name).c_str(), &st) != 0 && lstat((dir + e->d_name).c_str(), &st) != 0)
            continue;
        Entry entry;
        entry.name = e->d_name;
        Fill(entry.data, st, entry.name);
        find->entries.push_back(std::move(entry));
    }
    closedir(d);
    std::sort(find->entries.begin(), find->entries.end(), [](const Entry& a, const Entry& b) {
        const bool ad = a.name == "." || a.name == "..";
        const bool bd = b.name == "." || b.name == "..";
        if (ad != bd)
            return ad;
        // Names that differ only in case can exist side by side here, so byte order settles the
        // tie.
        const int c = strcasecmp(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.name < b.name;
    });
    // No handle is made for an empty result, so a registered search has at least one entry.
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0].data;
    find->next = 1;
    return w32::RegisterObject(find);
}

BOOL WINAPI FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data)
{
    auto find = w32::LookUpAs<FindObject>(handle);
    if (!find || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The index stays at the end, so further calls keep failing the same way.
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find->entries[find->next++].data;
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle)
{
    if (!w32::LookUpAs<FindObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

DWORD WINAPI GetFileAttributesA(LPCSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string mapped = w32_map_path(path);
    struct stat st;
    if (stat(mapped.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Trailing slashes go first so that the last component can be found: "/home/u/.cfg/" yields
    // ".cfg", which is hidden. "/" itself is kept.
    std::string base = mapped;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.rfind('/');
    return Attributes(st, slash == std::string::npos ? base : base.substr(slash + 1));
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string mapped = w32_map_path(path);
    // mkdir makes only the last component; a missing parent ends as ERROR_PATH_NOT_FOUND.
    if (mkdir(mapped.c_str(), 0755) == 0)
        return TRUE;
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                 : errno == EACCES ? ERROR_ACCESS_DENIED
                                   : ERROR_PATH_NOT_FOUND);
    return FALSE;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    char system[4096];
    const UINT n = GetSystemDirectoryA(system, sizeof system);
    if (n == 0 || n >= sizeof system)
        return 0;
    std::string dir(system, n);
    // The Windows directory is the parent of the system directory: "/a/b" gives "/a". "/b" stays
    // whole, since cutting it would leave nothing.
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0)
        dir.resize(slash);
    return CopyOut(dir, buffer, size);
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer)
{
    // A folder of this user alone: what the program leaves there (a crash
    // dump) is no business of other users, and nobody else can plant names.
    std::string base;
    // The first variable that holds an absolute path wins; relative values are passed over.
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        base = runtime;
    else if (const char* cache = getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        base = cache;
    else if (const char* home = getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.cache";
    if (base.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (base.back() != '/')
        base += '/';
    // The results of both mkdir calls are ignored because the folders usually exist already; the
    // check below decides.
    mkdir(base.c_str(), 0700);
    const std::string dir = base + "win32/";
    mkdir(dir.c_str(), 0700);
    struct stat st{};
    // lstat does not follow a link, so a link in the folder's place is refused. So is a folder of
    // another owner or one with any group or other permission: 0700 passes, 0750 does not.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CopyOut(dir, buffer, size);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(cwd, buffer, size);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name)
{
    if (name) {
        if (HMODULE builtin = w32_builtin_module(name))
            return builtin;
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The program's own image; any stable non-null value serves as its handle.
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    if (module && module != GetModuleHandleA(nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[4096];
    // readlink writes no terminator, so the length comes from n and the zero is added by hand
    // below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || !buffer || size == 0) {
        SetLastError(n <= 0 ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(n);
    // Equal lengths count as too long, because the terminator needs a byte: 10 characters into a
    // buffer of 10 copies 9 and returns 10.
    if (length >= size) {
        // Windows: truncated and terminated, the size returned, an error set.
        std::memcpy(buffer, path, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path, length);
    buffer[length] = 0;
    return length;
}
