// Volumes: what GetVolumeInformationA reports of the file system that holds
// a path, read from the mount table and statfs.
#include "crt.h"
#include "winbase.h"

#include <sys/statfs.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A volume query resolves its path to a real one and then draws on two sources: statfs for the
// serial number and name length, the mount table for the type's name. A null path or a bare drive
// such as "C:" or "C:\" stands for the volume that holds the system directory; other paths go
// through w32_map_path. Each output is optional. The texts are copied before the numbers are
// stored, so a short text buffer fails the call with no number written.
bool IsDriveRoot(const char* path)
{
    const size_t n = std::strlen(path);
    return (n == 2 || n == 3) && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (n == 2 || path[2] == '\\' || path[2] == '/');
}

// Mount points in the table escape blanks and a few other bytes as \ooo.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // "\040" is read as octal 40, a blank. The index skips the three digits here and the loop
        // steps past the backslash.
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The type of the longest mount point that holds the real path.
std::string FileSystemType(const std::string& realPath)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string line, best, bestType;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device >> point >> type))
            continue;
        point = Unescape(point);
        // The slash after the prefix is required so that "/home" holds "/home/u" but not
        // "/homework". The root needs its own case, as its slash is already part of the prefix.
        const bool holds = point == "/" || realPath == point ||
                           (realPath.compare(0, point.size(), point) == 0 && realPath.size() > point.size() &&
                            realPath[point.size()] == '/');
        // With equal lengths the later line wins, because a file system mounted later on the same
        // point covers the earlier one.
        if (holds && point.size() >= best.size()) {
            best = point;
            bestType = type;
        }
    }
    return bestType;
}

// A null buffer counts as success, since the caller did not ask for that text. Otherwise the text
// must fit with its terminator, or nothing is copied.
bool CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (!buffer)
        return true;
    if (text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

BOOL WINAPI GetVolumeInformationA(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                                  LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                                  DWORD fileSystemNameSize)
{
    std::string path;
    if (!rootPath || IsDriveRoot(rootPath)) {
        char system[MAX_PATH];
        const UINT n = GetSystemDirectoryA(system, sizeof system);
        if (n == 0 || n >= sizeof system) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        path = system;
    } else {
        path = w32_map_path(rootPath);
    }
    char real[PATH_MAX];
    struct statfs info {};
    // Links must be resolved first, because FileSystemType compares the path with mount points as
    // plain text. A path that does not exist fails here.
    if (!realpath(path.c_str(), real) || statfs(real, &info) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string type = FileSystemType(real);
    if (!CopyOut("", volumeName, volumeNameSize) || !CopyOut(type, fileSystemName, fileSystemNameSize)) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (serialNumber) {
        int id[2];
        static_assert(sizeof id == sizeof info.f_fsid);
        // The parts of f_fsid have no portable names, so its bytes are copied out and both halves
        // are folded into one 32-bit number.
        std::memcpy(id, &info.f_fsid, sizeof id);
        *serialNumber = static_cast<DWORD>(id[0]) ^ static_cast<DWORD>(id[1]);
    }
    if (maxComponentLength)
        *maxComponentLength = static_cast<DWORD>(info.f_namelen);
    if (fileSystemFlags)
        *fileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    return TRUE;
}
