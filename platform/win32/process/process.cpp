// Processes, the shell's document start, libraries and the WOW64 and
// administrator tests. Every program is started with posix_spawn and an
// argument vector; no shell ever reads a command line.
#include "crt.h"
#include "platform_process.h"
#include "platform_test.h"
#include "shellapi.h"
#include "win32/kernel/modules.h"
#include "win32/kernel/objects.h"
#include "win32/process/handles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Turns Windows-style start requests into POSIX child processes, and library calls into dlopen and
// dlsym. CreateProcessA and ShellExecuteA build an argument vector and pass it to Spawn; the first
// keeps the child in a Child shared by two handles, the second leaves a detached thread to collect
// it. Both ask Recording before they start anything, and when it is on they only write the request
// down. The system gives out a child's exit status once, so Child stores it under its mutex for
// later callers. The library functions ask the layer's built-in modules before the dynamic loader.
extern char** environ;

namespace platform_process {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads one argument by the general rule from p; false when none is left.
bool NextArgument(const char*& p, std::string& arg)
{
    while (IsBlank(*p))
        ++p;
    if (!*p)
        return false;
    arg.clear();
    // True between double quotes, where blanks belong to the argument. A quote left open runs to
    // the end of the text.
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
        if (*p == '\\') {
            size_t n = 0;
            while (*p == '\\') {
                ++n;
                ++p;
            }
            if (*p == '"') {
                // Before a quote, each pair of backslashes gives one, and an odd one left over
                // makes the quote a plain character. Three backslashes and a quote give one
                // backslash and a quote; two and a quote give one backslash, and the quote then
                // opens or closes.
                arg.append(n / 2, '\\');
                if (n % 2) {
                    arg += '"';
                    ++p;
                }
                // An even count leaves the quote for the quote rule below.
            } else {
                // Backslashes not followed by a quote are plain, so C:\dir\file comes through
                // unchanged.
                arg.append(n, '\\');
            }
        } else if (*p == '"') {
            ++p;
            // A doubled quote inside quotes gives one quote and the quoting goes on: "a""b"
            // becomes a"b.
            if (quoted && *p == '"') {
                arg += '"';
                ++p;
            } else {
                quoted = !quoted;
            }
        } else {
            arg += *p++;
        }
    }
    // Also reached with arg empty, so a bare pair of quotes counts as an argument.
    return true;
}

}  // namespace

// For text without a program name in front: the first word follows the same rule as the rest. Null
// gives an empty list.
std::vector<std::string> SplitParameters(const char* parameters)
{
    std::vector<std::string> out;
    const char* p = parameters ? parameters : "";
    std::string arg;
    while (NextArgument(p, arg))
        out.push_back(arg);
    return out;
}

// The first word, the program, has a simpler rule: backslashes are plain even before a quote, so
// "C:\My Tools\" ends at its second quote. The others go through NextArgument. Null or blank text
// gives an empty list.
std::vector<std::string> SplitCommandLine(const char* commandLine)
{
    std::vector<std::string> out;
    const char* p = commandLine ? commandLine : "";
    while (IsBlank(*p))
        ++p;
    if (!*p)
        return out;
    std::string program;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            program += *p++;
        // Text right behind the closing quote starts the next argument: "a"b gives a and b.
        if (*p == '"')
            ++p;
    } else {
        while (*p && !IsBlank(*p))
            program += *p++;
    }
    out.push_back(program);
    std::string arg;
    while (NextArgument(p, arg))
        out.push_back(arg);
    return out;
}

}  // namespace platform_process

namespace w32 {

DWORD ExitCodeFromWaitStatus(int status)
{
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    // A child ended by SIGSEGV, signal 11, gives 0xC000000B.
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGKILL ? 9u : 0xC0000000u | static_cast<DWORD>(WTERMSIG(status));
    return 0;
}

}  // namespace w32

namespace {

// One child process, shared by its process and thread handles.
struct Child {
    explicit Child(pid_t p) : pid(p) {}
    ~Child()
    {
        if (!reaped) {
            // No handle is left to wait on it; collect it so no zombie stays.
            const pid_t p = pid;
            // The thread waits in place of the destructor, which must not block until the child
            // ends. It takes a copy of the pid because the Child is gone by the time it is used.
            std::thread([p] {
                int status;
                waitpid(p, &status, 0);
            }).detach();
        }
    }
    // Asks without waiting whether the child has ended, and once it has, answers from the stored
    // result. After that waitpid must not be called again for this pid, which the system may give
    // to a new process.
    bool Poll()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reaped) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            // waitpid gives 0 while the child still runs; nothing changes then, and the next call
            // asks again.
            if (r == pid) {
                reaped = true;
                exitCode = w32::ExitCodeFromWaitStatus(status);
            } else if (r < 0 && errno == ECHILD) {
                reaped = true;  // collected elsewhere; the code is unknown
                exitCode = 0;
            }
        }
        return reaped;
    }
    // Guards reaped and exitCode, since the process and thread handles may be polled from
    // different threads.
    std::mutex mutex;
    pid_t pid;
    bool reaped = false;
    // Keeps this value until Poll collects the child, so a running process reports STILL_ACTIVE.
    DWORD exitCode = STILL_ACTIVE;
};

class ProcessObject : public w32::ProcessHandle {
public:
    explicit ProcessObject(std::shared_ptr<Child> c) : child(std::move(c)) {}
    pid_t Pid() const override { return child->pid; }
    bool Ended() override { return child->Poll(); }
    DWORD ExitCode() override
    {
        // Poll takes the mutex itself and lets it go, so the lock below must come after the call:
        // taking a std::mutex twice in one thread is not allowed.
        child->Poll();
        std::lock_guard<std::mutex> lock(child->mutex);
        return child->exitCode;
    }
    DWORD Access() const override { return 0x001FFFFF; }  // PROCESS_ALL_ACCESS
    std::shared_ptr<Child> child;
};

// Adds nothing to ProcessObject: the thread handle is signalled when the whole process has ended,
// as no single thread of the child is watched.
class ChildThreadObject : public ProcessObject {
public:
    using ProcessObject::ProcessObject;
};

// A start that was only recorded: it has ended, successfully.
class RecordedStart : public w32::ProcessHandle {
public:
    pid_t Pid() const override { return 0; }
    bool Ended() override { return true; }
    DWORD ExitCode() override { return 0; }
    DWORD Access() const override { return 0x001FFFFF; }
};

// Drops the directories, with either kind of slash, and an .exe ending in any case, so that two
// spellings of one program compare equal: C:\tools\Run.EXE gives Run.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".exe") == 0)
        base.resize(base.size() - 4);
    return base;
}

DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Starts program with argv; usePath looks a bare name up on PATH.
int Spawn(const std::string& program, const std::vector<std::string>& args, const char* directory, bool usePath,
          pid_t& pid)
{
    // The pointers lead into the strings of args, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string dir;
    if (directory && *directory) {
        dir = w32_map_path(directory);
        // Takes place in the child, so this process keeps its own directory.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    // The child starts with no blocked signals and the default actions of
    // the signals that this process routes to its windows (see the entry).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, routed;
    sigemptyset(&none);
    sigemptyset(&routed);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&routed, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &routed);
    // Mask and defaults count only with these flags. Without them the child would inherit the mask
    // that RunWinMain blocks, and SIGTERM would stay pending in it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Both calls return the error number, 0 for success, instead of setting errno; callers pass it
    // to ErrorFromErrno or compare it themselves.
    const int r = usePath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// Recorded starts: in tests programs are never run, only written down.
std::mutex g_recordMutex;
// One of two switches: a file named in W32_RECORD_STARTS turns recording on as well.
bool g_recording = false;
std::vector<std::string> g_recorded;

const char* RecordFile()
{
    const char* file = getenv("W32_RECORD_STARTS");
    return file && *file ? file : nullptr;
}

bool Recording()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return g_recording || RecordFile();
}

// Keeps the line in memory and, if a file is named, appends it there. The file is closed after
// each line, so nothing waits in a buffer if the program ends abruptly.
void Record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_recorded.push_back(line);
    if (const char* file = RecordFile()) {
        if (FILE* f = fopen(file, "a")) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
}

const char* OrEmpty(const char* s)
{
    return s ? s : "";
}

// For a child that nobody holds a handle to: the thread blocks until it ends and collects it, so
// no zombie stays.
void ReapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status;
        waitpid(pid, &status, 0);
    }).detach();
}

}  // namespace

namespace w32 {

std::shared_ptr<ProcessHandle> MakeRecordedStartHandle()
{
    return std::make_shared<RecordedStart>();
}

}  // namespace w32

namespace platform_test {

// Clears the list when switching off too, so fetch RecordedProcessStarts before that.
void RecordProcessStarts(bool on)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_recording = on;
    g_recorded.clear();
}

std::vector<std::string> RecordedProcessStarts()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return g_recorded;
}

}  // namespace platform_test

// Starts a program and fills info with two handles over one Child. The unnamed parameters
// (security, inheritance, creation flags, environment, startup info) have no effect; the child
// gets this process's environment.
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR currentDirectory, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION info)
{
    if (!info || ((!applicationName || !*applicationName) && (!commandLine || !*commandLine))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Recording()) {
        Record(std::string("CreateProcessA\t") + OrEmpty(applicationName) + "\t" + OrEmpty(commandLine));
        info->hProcess = w32::RegisterObject(w32::MakeRecordedStartHandle());
        info->hThread = w32::RegisterObject(w32::MakeRecordedStartHandle());
        info->dwProcessId = 0;
        info->dwThreadId = 0;
        return TRUE;
    }
    std::string program;
    std::vector<std::string> args;
    bool usePath = false;
    if (applicationName && *applicationName) {
        program = w32_map_path(applicationName);
        args.push_back(program);
        const std::vector<std::string> tokens = platform_process::SplitCommandLine(commandLine);
        // A command line often repeats the program as its first word, which must not arrive twice.
        // For the application C:\bin\tool.exe, "tool -a" gives the one argument -a, while "-a -b"
        // gives both.
        if (!tokens.empty() && strcasecmp(BaseName(tokens[0]).c_str(), BaseName(applicationName).c_str()) == 0) {
            args.insert(args.end(), tokens.begin() + 1, tokens.end());
        } else {
            // Split afresh and not taken from tokens, because there the first word was read by the
            // program rule.
            const std::vector<std::string> all = platform_process::SplitParameters(commandLine);
            args.insert(args.end(), all.begin(), all.end());
        }
    } else {
        args = platform_process::SplitCommandLine(commandLine);
        // Reached by a command line made of blanks only, which the first test lets through.
        if (args.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A name with a slash is a path and is mapped; a bare name is left as it is and looked up
        // on PATH.
        if (args[0].find_first_of("/\\") != std::string::npos) {
            program = w32_map_path(args[0].c_str());
        } else {
            program = args[0];
            usePath = true;
        }
    }
    pid_t pid = 0;
    const int r = Spawn(program, args, currentDirectory, usePath, pid);
    if (r != 0) {
        SetLastError(ErrorFromErrno(r));
        return FALSE;
    }
    // The last of the two handles to go destroys the Child, whose destructor sees to the
    // collecting.
    auto child = std::make_shared<Child>(pid);
    info->hProcess = w32::RegisterObject(std::make_shared<ProcessObject>(child));
    info->hThread = w32::RegisterObject(std::make_shared<ChildThreadObject>(child));
    info->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the first thread of a process has the process id as its own id.
    info->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// Succeeds for a running process too, with STILL_ACTIVE as the code. A child's normal exit cannot
// be mistaken for it, since exit codes end at 255 and STILL_ACTIVE is 259.
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    auto object = w32::LookUpAs<w32::ProcessHandle>(process);
    if (!object || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

// The answer is FALSE for any handle; the handle is not looked at.
BOOL WINAPI IsWow64Process(HANDLE, PBOOL wow64)
{
    if (!wow64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = FALSE;
    return TRUE;
}

// Runs an executable file itself and gives anything else, document, folder or address, to
// xdg-open. As on Windows, a result above 32 means success: 33 for a real start, 42 for a recorded
// one. The parameters matter only to an executable.
HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT)
{
    auto result = [](intptr_t code) { return reinterpret_cast<HINSTANCE>(code); };
    if (!file || !*file)
        return result(SE_ERR_FNF);
    if (Recording()) {
        Record(std::string("ShellExecuteA\t") + OrEmpty(verb) + "\t" + file + "\t" + OrEmpty(parameters));
        return result(42);
    }
    if (verb && *verb && strcasecmp(verb, "open") != 0)
        return result(SE_ERR_NOASSOC);
    // An address ("scheme:...") goes to the desktop as it stands.
    const char* colon = std::strchr(file, ':');
    // At least two characters must stand before the colon, so the drive in C:\file is not taken
    // for a scheme, while mailto:name is. The loop then allows only the characters a scheme may
    // have.
    bool address = colon && colon - file > 1;
    for (const char* c = file; address && c < colon; ++c)
        address = isalnum(static_cast<unsigned char>(*c)) || *c == '+' || *c == '-' || *c == '.';
    std::string program;
    std::vector<std::string> args;
    if (address) {
        program = "xdg-open";
        args = {program, file};
    } else {
        const std::string path = w32_map_path(file);
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return result(SE_ERR_FNF);
        // The file type is tested as well because directories usually carry the execute permission
        // too.
        if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
            program = path;
            args.push_back(path);
            const std::vector<std::string> more = platform_process::SplitParameters(parameters);
            args.insert(args.end(), more.begin(), more.end());
        } else {
            program = "xdg-open";
            args = {program, path};
        }
    }
    pid_t pid = 0;
    const int r = Spawn(program, args, directory, program == "xdg-open", pid);
    // ENOENT for xdg-open means that the opener itself is absent, which is reported as no
    // association and not as a missing file.
    if (r != 0)
        return result(r == ENOENT && program == "xdg-open" ? SE_ERR_NOASSOC
                      : r == EACCES                       ? SE_ERR_ACCESSDENIED
                                                          : SE_ERR_FNF);
    ReapInBackground(pid);
    return result(33);
}

// The effective user decides, so a program that runs as root through set-user-id counts too.
BOOL WINAPI IsUserAnAdmin(void)
{
    return geteuid() == 0 ? TRUE : FALSE;
}

// Built-in modules come first, by the name as given, so they need neither a file nor a full path.
HMODULE WINAPI LoadLibraryA(LPCSTR path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (HMODULE builtin = w32_builtin_module(path))
        return builtin;
    // A fixed full path only: a bare or relative name would let the search
    // path decide which code runs.
    const std::string mapped = w32_map_path(path);
    if (mapped.empty() || mapped[0] != '/') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call.
    // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
    void* handle = dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(handle);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    bool builtin = false;
    if (FARPROC proc = w32_builtin_proc(module, name, &builtin))
        return proc;
    // The module is one of the layer's own but lacks the name. Its handle did not come from
    // dlopen, so it must not reach dlsym.
    if (builtin) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // An IS_INTRESOURCE name is an ordinal number and not a string, so dlsym could not read it.
    // The program's own module handle is refused as well.
    if (!module || !name || IS_INTRESOURCE(name) || module == GetModuleHandleA(nullptr)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(reinterpret_cast<void*>(module), name);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    bool builtin = false;
    // Called only for the flag; a function it may return is not used.
    w32_builtin_proc(module, "", &builtin);
    if (builtin)
        return TRUE;  // lives as long as the layer
    // dlclose undoes one load: a library opened twice stays until it is freed twice.
    if (!module || dlclose(reinterpret_cast<void*>(module)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
