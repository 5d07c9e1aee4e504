// System information: the machine's processor architecture and count, the
// layer's fixed version, membership of the Administrators group (root), and
// the processor clocks from the kernel's cpufreq files. The cpufreq folder
// is /sys/devices/system/cpu unless W32_SYSFS_CPU names another (tests).
#include <powrprof.h>
#include <w32_sysinfo.h>
#include <winbase.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace {

// Answers Win32 questions about the machine, its version, the caller's rights and processor speeds
// from uname, sysconf, geteuid and small text files. GetSystemInfo and CallNtPowerInformation both
// size themselves by ProcessorCount, so the power records match the reported number of processors.
// Each clock value passes from a cpufreq file through ReadKhz to W32ParseSysfsKhz. The SID calls
// form a sequence: AllocateAndInitializeSid builds a KnownSid, CheckTokenMembership compares it,
// and FreeSid releases it.
WORD MachineArchitecture()
{
    utsname u{};
    if (uname(&u) != 0)
        return PROCESSOR_ARCHITECTURE_UNKNOWN;
    const std::string m = u.machine;
    if (m == "x86_64")
        return PROCESSOR_ARCHITECTURE_AMD64;
    // Matches i386 to i686: "i686" has four characters, starts with i and reads "86" from index 2.
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86")
        return PROCESSOR_ARCHITECTURE_INTEL;
    if (m == "aarch64")
        return PROCESSOR_ARCHITECTURE_ARM64;
    // A prefix test, so longer names such as "armv7l" match as well.
    if (m.rfind("arm", 0) == 0)
        return PROCESSOR_ARCHITECTURE_ARM;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

DWORD ProcessorCount()
{
    // Counts configured processors, including any that are offline. sysconf gives -1 on failure,
    // which becomes 1, so the count is never zero.
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? DWORD(n) : 1;
}

// One cpufreq value in kHz; false when the file is missing or not a number.
bool ReadKhz(const std::string& path, unsigned long* khz)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[64];
    // One read is enough, because the parser accepts at most 12 digits and a newline. The text is
    // not null-terminated, so its length travels with it.
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 && W32ParseSysfsKhz(text, size_t(n), khz);
}

// A fixed, recognisable SID block for the one group that is known.
struct KnownSid {
    BYTE authority[6];
    DWORD sub[2];
};

}  // namespace

// Scans line by line and keeps the value of the last PRETTY_NAME line, or an empty string when
// there is none. One pair of matching quotes is removed, so PRETTY_NAME="My OS" gives My OS.
std::string W32OsReleaseName(const char* text, size_t length)
{
    std::string name;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n')
            ++end;
        const std::string line(text + at, end - at);
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            name = line.substr(12);
            // The size test stops a lone quote from counting as both the opening and the closing
            // one.
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
                name = name.substr(1, name.size() - 2);
        }
        // Steps over the newline. After a last line without one, this is length + 1, which also
        // ends the loop.
        at = end + 1;
    }
    return name;
}

// Accepts 1 to 12 decimal digits with at most one trailing newline; signs, spaces and other
// characters are refused. The result is written only on success, so "3600000\n" stores 3600000 and
// "36x" leaves khz untouched.
bool W32ParseSysfsKhz(const char* text, size_t length, unsigned long* khz)
{
    if (length > 0 && text[length - 1] == '\n')
        --length;
    if (length == 0 || length > 12)
        return false;
    unsigned long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + unsigned(text[i] - '0');
    }
    *khz = value;
    return true;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info)
        return;
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = MachineArchitecture();
    info->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x7FFFFFFEFFFF));
    info->dwNumberOfProcessors = ProcessorCount();
    // One bit per processor: 4 processors give (1 << 4) - 1 = 0xF. From the width of the mask
    // upwards all bits are set instead, because shifting by the full width is undefined.
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= 8 * sizeof(DWORD_PTR) ? ~DWORD_PTR(0)
                                                           : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
    info->dwAllocationGranularity = 65536;
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info)
{
    GetSystemInfo(info);  // no 32-bit layer: the native view is the only one
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info)
{
    // The caller's size field tells which of the two structures it passed, so it must be set
    // before the call; other sizes are refused before anything is written.
    if (!info ||
        (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RTL_OSVERSIONINFOW wide{};
    wide.dwOSVersionInfoSize = sizeof wide;
    RtlGetVersion(&wide);
    info->dwMajorVersion = wide.dwMajorVersion;
    info->dwMinorVersion = wide.dwMinorVersion;
    info->dwBuildNumber = wide.dwBuildNumber;
    info->dwPlatformId = wide.dwPlatformId;
    size_t i = 0;
    // Narrows the service pack text, replacing non-ASCII units with '?'. The i + 1 bound keeps one
    // byte free for the terminator.
    for (; wide.szCSDVersion[i] && i + 1 < sizeof info->szCSDVersion; ++i)
        info->szCSDVersion[i] = wide.szCSDVersion[i] < 0x80 ? char(wide.szCSDVersion[i]) : '?';
    info->szCSDVersion[i] = 0;
    // The extended fields exist only in the larger structure, so writing them for the smaller one
    // would run past the caller's memory.
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
        ex->wServicePackMajor = ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

BOOL WINAPI GetProductInfo(DWORD, DWORD, DWORD, DWORD, LPDWORD type)
{
    if (type)
        *type = 0;
    return FALSE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD,
                                     DWORD, DWORD, DWORD, DWORD, DWORD, PSID* sid)
{
    if (!authority || !sid || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* s = static_cast<KnownSid*>(calloc(1, sizeof(KnownSid)));
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(s->authority, authority->Value, 6);
    s->sub[0] = sub0;
    // With a count of 1, sub1 is ignored and the second slot stays zero.
    s->sub[1] = count > 1 ? sub1 : 0;
    *sid = s;
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember)
{
    if (token || !sid || !isMember) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* s = static_cast<const KnownSid*>(sid);
    const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
    // The authority and both sub-authorities must match the Administrators group; any other SID is
    // answered with "not a member". The return value says only that the question was answered, so
    // callers must read isMember.
    const bool admins = std::memcmp(s->authority, nt, 6) == 0 && s->sub[0] == SECURITY_BUILTIN_DOMAIN_RID &&
                        s->sub[1] == DOMAIN_ALIAS_RID_ADMINS;
    *isMember = admins && geteuid() == 0;
    return TRUE;
}

// Pairs with the calloc in AllocateAndInitializeSid and returns null, which Win32 documents as
// success.
PVOID WINAPI FreeSid(PSID sid)
{
    free(sid);
    return nullptr;
}

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID, ULONG, PVOID output, ULONG outputSize)
{
    if (level != ProcessorInformation)
        return STATUS_NOT_IMPLEMENTED;
    const DWORD count = ProcessorCount();
    // The buffer must hold a record for every processor before the first is written; a partial
    // list is never reported as success.
    if (!output || outputSize < count * sizeof(PROCESSOR_POWER_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    const char* env = getenv("W32_SYSFS_CPU");
    const std::string root = env && *env ? env : "/sys/devices/system/cpu";
    auto* records = static_cast<PPROCESSOR_POWER_INFORMATION>(output);
    for (DWORD i = 0; i < count; ++i) {
        const std::string dir = root + "/cpu" + std::to_string(i) + "/cpufreq/";
        unsigned long current = 0, maximum = 0;
        if (!ReadKhz(dir + "cpuinfo_max_freq", &maximum))
            return STATUS_NOT_IMPLEMENTED;
        // The second file is read only when the first gives no value. A processor without either
        // ends the call with an error, though records before it have already been filled in.
        if (!ReadKhz(dir + "scaling_cur_freq", &current) && !ReadKhz(dir + "cpuinfo_cur_freq", &current))
            return STATUS_NOT_IMPLEMENTED;
        PROCESSOR_POWER_INFORMATION& r = records[i];
        r = PROCESSOR_POWER_INFORMATION{};
        r.Number = i;
        // Converts kHz to whole MHz by dropping the remainder: 2399999 becomes 2399.
        r.MaxMhz = ULONG(maximum / 1000);
        r.CurrentMhz = ULONG(current / 1000);
        r.MhzLimit = r.MaxMhz;
    }
    return STATUS_SUCCESS;
}
