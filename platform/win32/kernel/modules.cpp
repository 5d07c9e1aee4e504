// Built-in modules and the system version. The version is fixed (see
// winnt.h); only the service-pack text is read from the running system.
#include "modules.h"
#include "dbghelp.h"
#include "ddraw.h"
#include "w32_sysinfo.h"
#include "wbemcli.h"
#include "winbase.h"
#include "winnt.h"
#include "dwmapi.h"
#include "platform_desktop.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <strings.h>

namespace w32u {
// Resolves ordinals for dwmapi in w32_builtin_proc, since the export tables hold names only.
FARPROC DwmOrdinal(WORD ordinal);  // the window layer's desktop services
}

namespace {

// One row of a module's export table. A row with a null name ends the table, and the search in
// w32_builtin_proc relies on it to stop.
struct Export {
    const char* name;
    FARPROC proc;
};

struct Module {
    const char* name;  // without ".dll"
    uintptr_t handle;
    const Export* exports;
};

// Erases a function's signature so that differently typed functions fit one table. The caller must
// cast the result back to the true type before calling it.
template <typename F>
FARPROC Proc(F* f)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

const Export kNtdll[] = {
    {"RtlGetVersion", Proc(&RtlGetVersion)},
    {nullptr, nullptr},
};
const Export kDwmapi[] = {
    {"DwmIsCompositionEnabled", Proc(&DwmIsCompositionEnabled)},
    {nullptr, nullptr},
};
const Export kKernel32[] = {
    {"GetNativeSystemInfo", Proc(&GetNativeSystemInfo)},
    {nullptr, nullptr},
};

const Export kOle32[] = {
    {"CoSetProxyBlanket", Proc(&CoSetProxyBlanket)},
    {nullptr, nullptr},
};

const Export kDdraw[] = {
    {"DirectDrawCreateEx", Proc(&DirectDrawCreateEx)},
    {"DirectDrawEnumerateExA", Proc(&DirectDrawEnumerateExA)},
    {nullptr, nullptr},
};

const Export kDbghelp[] = {
    {"MiniDumpWriteDump", Proc(&MiniDumpWriteDump)},
    {nullptr, nullptr},
};

// Handles well away from the program's own image handle and from heap values.
const Module kModules[] = {
    {"ntdll", 0x7ff00000, kNtdll},
    {"kernel32", 0x7ff10000, kKernel32},
    {"ole32", 0x7ff20000, kOle32},
    {"ddraw", 0x7ff30000, kDdraw},
    {"dbghelp", 0x7ff40000, kDbghelp},
    {"dwmapi", 0x7fe00000, kDwmapi},
};

// The os-release name and the kernel release: "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64".
std::string SystemText()
{
    // A file that cannot be opened leaves the text empty rather than raising an error.
    std::ifstream file("/etc/os-release", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string name = W32OsReleaseName(text.data(), text.size());
    if (name.empty())
        name = "Linux";
    utsname u{};
    // If uname fails, the name is returned without a release.
    if (uname(&u) == 0)
        name += std::string(" ") + u.release;
    return name;
}

}  // namespace

HMODULE w32_builtin_module(const char* name)
{
    if (!name)
        return nullptr;
    std::string base = name;
    // Longer than four, so a bare ".dll" is not cut down to an empty name. "NTDLL.DLL" becomes
    // "NTDLL" and matches "ntdll"; a directory prefix is not removed, so a name with a path
    // matches nothing.
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0)
        base.resize(base.size() - 4);
    for (const Module& m : kModules) {
        if (strcasecmp(base.c_str(), m.name) == 0)
            return reinterpret_cast<HMODULE>(m.handle);
    }
    return nullptr;
}

// The flag tells apart two null results: true means the module is built in but lacks the export,
// false means the handle belongs to no built-in module. It may be null when the caller does not
// need this.
FARPROC w32_builtin_proc(HMODULE module, const char* name, bool* isBuiltin)
{
    for (const Module& m : kModules) {
        if (reinterpret_cast<uintptr_t>(module) != m.handle)
            continue;
        if (isBuiltin)
            *isBuiltin = true;
        // This test must come before the name search: an ordinal is a small number carried in the
        // pointer, and strcmp would read it as an address.
        if (IS_INTRESOURCE(name))
            return std::strcmp(m.name, "dwmapi") == 0 ? w32u::DwmOrdinal(WORD(reinterpret_cast<uintptr_t>(name)))
                                                       : nullptr;
        for (const Export* e = m.exports; e->name; ++e) {
            // Export names are compared with case, unlike module names.
            if (std::strcmp(e->name, name) == 0)
                return e->proc;
        }
        return nullptr;
    }
    if (isBuiltin)
        *isBuiltin = false;
    return nullptr;
}

namespace {
// major << 48 | minor << 32 | build; 0 reports the layer's own version.
std::atomic<uint64_t> g_reportedVersion{0};
}  // namespace

void platform_desktop::SetReportedVersion(DWORD major, DWORD minor, DWORD build)
{
    // All three parts go into one atomic word, so a reader never sees a mix of two settings. 6, 1,
    // 7601 is stored as 0x0006000100001DB1; three zeros bring back the layer's own version.
    g_reportedVersion = uint64_t(major & 0xFFFF) << 48 | uint64_t(minor & 0xFFFF) << 32 | build;
}

extern "C" NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW info)
{
    if (!info)
        return static_cast<NTSTATUS>(0xC000000DL);  // STATUS_INVALID_PARAMETER
    // Loaded once, so that the three version fields below come from the same setting.
    const uint64_t reported = g_reportedVersion.load();
    info->dwMajorVersion = reported ? DWORD(reported >> 48) : W32_SYSTEM_MAJOR_VERSION;
    info->dwMinorVersion = reported ? DWORD(reported >> 32 & 0xFFFF) : W32_SYSTEM_MINOR_VERSION;
    info->dwBuildNumber = reported ? DWORD(reported & 0xFFFFFFFF) : W32_SYSTEM_BUILD_NUMBER;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    const std::string text = SystemText();
    size_t i = 0;
    // Stops one element early to leave room for the terminator, cutting longer text. Going through
    // unsigned char keeps bytes above 0x7F from being sign-extended; each byte becomes one wide
    // character, with no UTF-8 decoding.
    for (; i < text.size() && i + 1 < sizeof info->szCSDVersion / sizeof info->szCSDVersion[0]; ++i)
        info->szCSDVersion[i] = static_cast<unsigned char>(text[i]);
    info->szCSDVersion[i] = 0;
    return STATUS_SUCCESS;
}
