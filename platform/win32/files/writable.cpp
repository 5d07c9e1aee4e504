// Files opened for writing by CreateFileA. A name without "\" is opened as
// it stands, with no allocation and no lock, so that a crash filter may
// create its dump; O_NOFOLLOW keeps a planted link from redirecting it.
#include "win32/kernel/objects.h"

#include <crt.h>
#include <winerror.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace w32 {

namespace {
// A file handle carries its descriptor in itself: the number shifted left by 8, with this tag in
// the low byte, so descriptor 5 becomes 0x503. CreateWritableFile builds the value and
// FileDescriptorOf takes it apart again for WriteFile, with no table or object between them.
constexpr uintptr_t kFileTag = 0x03;
}

HANDLE CreateWritableFile(const char* name, bool mustBeNew)
{
    // With mustBeNew an existing file makes the call fail; otherwise its contents are dropped.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mustBeNew ? O_EXCL : O_TRUNC);
    int fd;
    if (strchr(name, '\\')) {
        const std::string mapped = w32_map_path(name);
        fd = open(mapped.c_str(), flags, 0600);
    } else {
        fd = open(name, flags, 0600);
    }
    if (fd < 0) {
        // ELOOP is what O_NOFOLLOW yields when the last component is a link, hence access denied.
        SetLastError(errno == EEXIST                    ? ERROR_FILE_EXISTS
                     : errno == ELOOP || errno == EACCES ? ERROR_ACCESS_DENIED
                     : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                           : ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>((uintptr_t(fd) << 8) | kFileTag);
}

int FileDescriptorOf(HANDLE h)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // The upper bound keeps the cast to int from overflowing.
    if (h == INVALID_HANDLE_VALUE || (v & 0xFF) != kFileTag || (v >> 8) > 0x7FFFFFFF)
        return -1;
    return int(v >> 8);
}

}  // namespace w32

int W32FileDescriptorOf(HANDLE file)
{
    return w32::FileDescriptorOf(file);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPVOID overlapped)
{
    const int fd = w32::FileDescriptorOf(file);
    if (fd < 0 || overlapped || (!data && size)) {
        SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    // write may take fewer bytes than asked, so the loop continues from what is done and repeats
    // after a signal. On an error the count so far is still reported, though the call returns
    // FALSE.
    while (done < size) {
        const ssize_t n = write(fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(ERROR_WRITE_FAULT);
            break;
        }
        done += DWORD(n);
    }
    if (written)
        *written = done;
    return done == size ? TRUE : FALSE;
}
