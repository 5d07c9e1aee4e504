// System and file utilities over the platform layer.
#include "Utils/SysUtils.h"

#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <platform_diagnostics.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Wraps registry, file, process, locale and storage calls in small functions that share no state.
// The registry functions open a key, act on it and close it again, and View adds the 64-bit flag
// just for a 32-bit process on 64-bit Windows. ReadMakerSetting and LaunchProgram build on
// ReadRegistryString, and CpuClock combines Ticks with two passes of WaitOnCounter. For playlists,
// LoadPlaylist evens out the line ends and finds the folder, then ParsePlaylist tests each entry
// with FileExists and fills m_Lines.
REGSAM View(bool use64BitView)
{
    return use64BitView && IsWow64() ? KEY_WOW64_64KEY : 0;
}

// Only the difference between two readings means anything: time-stamp ticks on x86,
// performance-counter counts elsewhere.
uint64_t Ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<uint64_t>(c.QuadPart);
#endif
}

// Busy-waits `ms` milliseconds on the performance counter; with `overhead`
// it stops after its first readings, measuring only the set-up. A counter
// that does not move (a stopped test clock) ends the wait after ten times
// the time in real time instead of never.
void WaitOnCounter(int ms, bool overhead)
{
    LARGE_INTEGER frequency, start, now;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0)
        return;
    // The division comes first and drops any remainder: 10,000,000 counts per second and 50 ms
    // give 10,000 * 50 = 500,000 counts.
    const LONGLONG target = frequency.QuadPart / 1000 * ms;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * ms);
    QueryPerformanceCounter(&start);
    // With overhead the loop goes on only while the elapsed count equals the target exactly, which
    // is normally false at once. The body then runs a single time, yet makes the same calls as a
    // real wait.
    do {
        QueryPerformanceCounter(&now);
    } while ((overhead ? now.QuadPart - start.QuadPart == target : now.QuadPart - start.QuadPart < target) &&
             std::chrono::steady_clock::now() < giveUp);
}

}  // namespace

bool IsWow64()
{
    BOOL wow64 = FALSE;
    // A failed query counts as "not WOW64", so View then asks for the default registry view.
    if (!IsWow64Process(GetCurrentProcess(), &wow64))
        return false;
    return wow64 != FALSE;
}

HRESULT ReadRegistryDword(const std::string& key, const std::string& name, DWORD& out)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | View(true), &h) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG r = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // RegCloseKey stands first so that the key is closed whatever the query returned; behind
    // another test, short-circuiting could skip it. out is written only after type and size both
    // match, so a failed read leaves the caller's value alone.
    if (RegCloseKey(h) != ERROR_SUCCESS || r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return E_FAIL;
    out = value;
    return 0;
}

HRESULT ReadRegistryString(HKEY root, const std::string& key, const std::string& name, std::string& out,
                           bool use64BitView)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | View(use64BitView), &h) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0, size = 0;
    // With a null data pointer the call reports just type and size, which is enough to size the
    // buffer.
    if (RegQueryValueExA(h, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        RegCloseKey(h);
        return E_FAIL;
    }
    // One byte more than the data, zeroed: the stored text need not end in a zero.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    // The capacity passed is size, not the buffer's full length, so the extra zero at the end is
    // never overwritten. The type is tested again because the value can change between the two
    // queries.
    DWORD read = size;
    if (RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        RegCloseKey(h);
        return E_FAIL;
    }
    if (RegCloseKey(h) != ERROR_SUCCESS)
        return E_FAIL;
    // "abc" stored with its zero gives read = 4, without it read = 3; strnlen yields three
    // characters in both cases.
    if (read != 0)
        out.assign(buffer.data(), strnlen(buffer.data(), read));
    return 0;
}

// A missing key, a value of another type and an empty text all come back as the same empty string.
std::string ReadMakerSetting(const char* name)
{
    std::string value;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Fernwold", name, value, true)))
        return "";
    return value;
}

HRESULT WriteRegistryString(HKEY root, const std::string& key, const std::string& name, const std::string& value,
                            bool use64BitView)
{
    HKEY h = nullptr;
    // RegCreateKeyExA takes the class as a non-const char pointer, to which a string literal does
    // not convert.
    char emptyClass[] = "";
    if (RegCreateKeyExA(root, key.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | View(use64BitView),
                        nullptr, &h, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    // The size counts the terminating zero, so "abc" stores 4 bytes. The outcome is kept in ok,
    // not returned at once, because the key must still be closed.
    const bool ok = RegSetValueExA(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS &&
                    RegFlushKey(h) == ERROR_SUCCESS;
    if (RegCloseKey(h) != ERROR_SUCCESS)
        return E_FAIL;
    return ok ? 0 : E_FAIL;
}

// Times a full 50 ms wait and then a pass with set-up alone, so that the cost of the set-up
// cancels out.
int CpuClock()
{
    uint64_t start = Ticks();
    WaitOnCounter(50, false);
    const uint64_t waited = Ticks() - start;
    start = Ticks();
    WaitOnCounter(50, true);
    const uint64_t overhead = Ticks() - start;
    // 50 ms are 50,000 microseconds, and ticks per microsecond are MHz: 150,000,000 net ticks give
    // 3000. The subtraction is signed because the overhead can exceed the wait when the wait
    // returns early.
    return static_cast<int>((static_cast<int64_t>(waited) - static_cast<int64_t>(overhead)) / 50000);
}

bool FileExists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A file that cannot be opened and an empty file both give 0; only exists tells them apart, and it
// may be null.
int GetFileSizeByName(const char* path, bool* exists)
{
    FILE* file = w32_fopen(path, "rb");
    if (!file) {
        if (exists)
            *exists = false;
        return 0;
    }
    const long position = ftell(file);
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, position, SEEK_SET);
    fclose(file);
    if (exists)
        *exists = true;
    return static_cast<int>(size);
}

bool LaunchProgram(const char* program, const char* arguments, bool useShell)
{
    // Building a std::string from a null pointer is undefined, so null becomes empty text.
    const std::string prog = program ? program : "";
    const std::string args = arguments ? arguments : "";

    // A password-protected screensaver may only start processes through the
    // helper library, when one is installed in the system directory.
    std::string secure;
    if (ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", secure, true) == 0 &&
        secure == "1") {
        char system[MAX_PATH * 4];
        const UINT n = GetSystemDirectoryA(system, sizeof system);
        // GetSystemDirectoryA returns 0 on failure and the needed size when the buffer is too
        // small, so both bounds are tested before the path is used.
        if (n > 0 && n < sizeof system) {
            if (HMODULE library = LoadLibraryA((std::string(system) + "\\ExecDLL.dll").c_str())) {
                using CreateProcessEntry = int (*)(const char*, const char*, int);
                auto entry = reinterpret_cast<CreateProcessEntry>(
                    reinterpret_cast<void*>(GetProcAddress(library, "eCreateProcess")));
                // A library without the entry, or an entry that returns 0, falls through to the
                // ordinary start below.
                const int started = entry ? entry(prog.c_str(), args.c_str(), useShell ? 1 : 0) : 0;
                FreeLibrary(library);
                if (started)
                    return true;
            }
        }
    }

    if (useShell) {
        const HINSTANCE r = ShellExecuteA(nullptr, nullptr, prog.c_str(), args.empty() ? nullptr : args.c_str(),
                                          nullptr, SW_SHOWNORMAL);
        // ShellExecuteA returns a number dressed as a handle: values above 32 mean success, the
        // rest are error codes.
        return reinterpret_cast<intptr_t>(r) > 32;
    }
    // CreateProcessA takes a writable command line, so the text is copied into a zero-terminated
    // buffer of its own.
    std::vector<char> commandLine(args.begin(), args.end());
    commandLine.push_back(0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // With an empty program the module name is null, and the first token of the command line names
    // the executable.
    if (!CreateProcessA(prog.empty() ? nullptr : prog.c_str(), args.empty() ? nullptr : commandLine.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Closing these handles does not end the new process; keeping them would leak two handles per
    // start.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

bool Is24HourClock()
{
    char buffer[2] = {};
    return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, buffer, sizeof buffer) && buffer[0] == '1' &&
           buffer[1] == 0;
}

bool IsUserAdmin()
{
    return IsUserAnAdmin() != FALSE;
}

void LoadStringsFile(const char* name, std::vector<std::string>& out)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(name);
    // An empty file is still open here and has to be closed before the return.
    if (!file || file->GetSize() == 0) {
        if (file)
            storage->CloseFile(file);
        LogPrint(&g_MainLog, "Error: Failed to open strings file name \"%s\".\n", name ? name : "");
        return;
    }
    std::string text(file->GetSize(), '\0');
    file->Read(text.data(), static_cast<uint32_t>(text.size()));
    storage->CloseFile(file);
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of("\n\r", start);
        // The rest after the last separator is stored even when empty: "a\r\nb\n" gives "a", "",
        // "b" and "".
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void TextLines::Join(std::string& out) const
{
    for (const std::string& line : m_Lines)
        out += line + "\n";
}

void TextLines::SaveFile(const std::string& path) const
{
    FILE* file = w32_fopen(path.c_str(), "w");
    if (!file)
        return;
    for (const std::string& line : m_Lines) {
        fprintf(file, "%s\n", line.c_str());
        fflush(file);
    }
    fclose(file);
}

bool TextLines::ParsePlaylist(const std::string& text, const std::string& directory)
{
    size_t start = 0;
    // The bound includes text.size(), so text ending in a line feed gets one last pass with an
    // empty piece, which is skipped. Setting start to end + 1 then ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece[0] == '#')
            continue;
        // Nothing is put between the two parts, so directory must end in its own separator or be
        // empty.
        if (FileExists((directory + piece).c_str()))
            m_Lines.push_back(directory + piece);
        else if (FileExists(piece.c_str()))
            m_Lines.push_back(piece);
        else
            LogPrint(&g_MainLog, "Warning: playlist entry %s not found; skipped\n",
                     platform_diagnostics::Escaped(piece).c_str());
    }
    return !m_Lines.empty();
}

bool TextLines::LoadPlaylist(const std::string& path)
{
    std::ifstream in(w32_map_path(path.c_str()));
    // The folder of the list: up to its last separator ("\" or, for Linux
    // paths, "/"), so that relative entries resolve beside the list.
    const size_t slash = path.find_last_of("\\/");
    // The separator is kept: "lists/a.txt" gives "lists/", and a bare file name gives an empty
    // folder.
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string joined;
    char line[2023];
    // A line longer than 2022 characters puts the stream in its fail state and ends the loop; what
    // was read before it is still parsed.
    while (in.getline(line, sizeof line)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();  // a text-mode read turns CR LF into LF
        joined += text + "\n";
    }
    return ParsePlaylist(joined, directory);
}
