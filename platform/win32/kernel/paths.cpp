// Path forms: "\" separators, case-blind look-up of names whose exact case is
// not on disk, full paths, and the directory that stands in for the Windows
// system directory.
#include "crt.h"
#include "winbase.h"

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string Slashes(const char* path)
{
    std::string s(path);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// The entry of `dir` whose name equals `name` without regard to case.
bool FindCaseBlind(const std::string& dir, const std::string& name, std::string& found)
{
    // An empty directory name stands for the current directory, which opendir would not accept as
    // "".
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        // The first match wins; if several entries differ only in case, the choice depends on the
        // order readdir gives them.
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

// Creates each missing level in turn, stopping at the first failure with -1. For "/a/b" the
// prefixes tried are "/a" and "/a/b"; the empty one before the leading slash is skipped.
int MakeDirectories(const std::string& path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && !Exists(partial) && mkdir(partial.c_str(), 0755) != 0)
                return -1;
        }
        if (i < path.size())
            partial += path[i];
    }
    return 0;
}

}  // namespace

// A path that exists as given is returned after the slash change alone, so the directory scans are
// paid only on a miss. With "data/maps" on disk, "Data\Maps\new.txt" gives "data/maps/new.txt".
std::string w32_map_path(const char* path)
{
    if (!path)
        return {};
    std::string s = Slashes(path);
    if (s.empty() || Exists(s))
        return s;
    // Resolve component by component; the first component that has no match
    // ends the search and the rest is kept as given (a file to be created).
    std::string result;
    size_t pos = 0;
    if (s[0] == '/') {
        result = "/";
        pos = 1;
    }
    while (pos <= s.size()) {
        size_t next = s.find('/', pos);
        if (next == std::string::npos)
            next = s.size();
        const std::string part = s.substr(pos, next - pos);
        if (!part.empty()) {
            std::string candidate = result + part;
            std::string found;
            // An exact match is preferred, and the directory is scanned only when there is none.
            if (!Exists(candidate) && part != "." && part != ".." &&
                FindCaseBlind(result.empty() ? "." : result, part, found)) {
                candidate = result + found;
            } else if (!Exists(candidate)) {
                // The result already ends in its separator here, so the unresolved tail can be
                // appended directly.
                return result + s.substr(pos);
            }
            result = candidate;
        }
        // A separator is added only where the input had one, which preserves a trailing slash.
        if (next < s.size())
            result += '/';
        pos = next + 1;
    }
    return result;
}

// On success returns the length without the terminator. When the buffer is null or too small it is
// left untouched and the size needed, terminator included, is returned. Names keep the case given,
// since no directory is searched.
DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string path = Slashes(fileName);
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        path = std::string(cwd) + "/" + path;
    }
    // Fold "." and ".." without touching the disk, as Windows does.
    std::vector<std::string> parts;
    // The path is absolute by now, so scanning starts after its leading slash. "/home/u/../a/./b"
    // leaves the parts home, a and b.
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string full;
    for (const std::string& p : parts)
        full += "/" + p;
    // Splitting loses a final slash, so it is noted here and put back; a path folded to nothing
    // becomes "/".
    const bool trailing = path.back() == '/';
    if (full.empty() || trailing)
        full += "/";
    const DWORD needed = static_cast<DWORD>(full.size()) + 1;
    if (!buffer || bufferLength < needed)
        return needed;
    std::memcpy(buffer, full.c_str(), needed);
    if (filePart) {
        // A path ending in a slash has no file part, so the pointer is set to null.
        char* slash = std::strrchr(buffer, '/');
        *filePart = (slash && slash[1]) ? slash + 1 : nullptr;
    }
    return needed - 1;
}

// Prefers XDG_STATE_HOME, then HOME, then /tmp, treating empty variables as unset. Even a call
// that only asks for the size tries to create the directory, and a failure to do so does not
// change the result.
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    std::string dir;
    if (const char* state = getenv("XDG_STATE_HOME"); state && *state)
        dir = state;
    else if (const char* home = getenv("HOME"); home && *home)
        dir = std::string(home) + "/.local/state";
    else
        dir = "/tmp";
    dir += "/win32/system32";
    MakeDirectories(dir);
    const UINT needed = static_cast<UINT>(dir.size()) + 1;
    if (!buffer || size < needed)
        return needed;
    std::memcpy(buffer, dir.c_str(), needed);
    return needed - 1;
}

void WINAPI OutputDebugStringA(LPCSTR text)
{
    // The variable is looked up on each call, and its mere presence turns output on, even with an
    // empty value.
    if (text && getenv("W32_DEBUG_OUTPUT"))
        fputs(text, stderr);
}
