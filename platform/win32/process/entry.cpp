// The entry of WinMain programs, the process's command line, the signals
// that ask a program to close, the end of the process and the fault-handling
// settings.
#include "platform_process.h"
#include "winbase.h"
#include "winuser.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform_process {

namespace {

std::string QuoteArgument(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t i = 0;
    for (;;) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');  // before the closing quote
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += arg[i];
        }
        ++i;
    }
    return out + "\"";
}

std::mutex g_argsMutex;
bool g_argsKept = false;
std::vector<std::string> g_args;
std::string g_commandLine;
bool g_commandLineMade = false;

std::vector<std::string> ArgumentsOfThisProcess()
{
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return args;
}

std::atomic<DWORD> g_entryThread{0};

BOOL CALLBACK FirstWindowOfEntryThread(HWND window, LPARAM param)
{
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(window, &pid);
    if (pid != GetCurrentProcessId() || thread != g_entryThread.load())
        return TRUE;
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
}

sigset_t RoutedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

// Waits for the routed signals; every other thread keeps them blocked.
void SignalThread()
{
    const sigset_t set = RoutedSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        HWND target = nullptr;
        EnumWindows(FirstWindowOfEntryThread, reinterpret_cast<LPARAM>(&target));
        if (!target) {
            // A window embedded in another (the desktop's) is the program's too.
            EnumWindows(
                [](HWND top, LPARAM param) -> BOOL {
                    EnumChildWindows(top, FirstWindowOfEntryThread, param);
                    return *reinterpret_cast<HWND*>(param) == nullptr;
                },
                reinterpret_cast<LPARAM>(&target));
        }
        if (target && PostMessageA(target, WM_CLOSE, 0, 0))
            continue;
        // No window to ask: the signal ends the process as it would have.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
    }
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i == 0) {
            const std::string& program = args[0];
            line = program.empty() || program.find_first_of(" \t") != std::string::npos ? "\"" + program + "\""
                                                                                          : program;
        } else {
            line += ' ';
            line += QuoteArgument(args[i]);
        }
    }
    return line;
}

int RunWinMain(int argc, char** argv, WinMainFunction winMain)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i] ? argv[i] : "");
    {
        std::lock_guard<std::mutex> lock(g_argsMutex);
        g_args = args;
        g_argsKept = true;
        g_commandLineMade = false;
    }
    // Blocked before any other thread exists, so that every thread inherits
    // the mask and only the signal thread takes these signals.
    const sigset_t routed = RoutedSignals();
    pthread_sigmask(SIG_BLOCK, &routed, nullptr);
    g_entryThread = GetCurrentThreadId();
    std::thread(SignalThread).detach();

    // WinMain's line is the command line after the program and its blank.
    std::string rest;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1)
            rest += ' ';
        rest += QuoteArgument(args[i]);
    }
    std::vector<char> buffer(rest.begin(), rest.end());
    buffer.push_back('\0');
    return winMain(GetModuleHandleA(nullptr), nullptr, buffer.data(), SW_SHOWDEFAULT);
}

}  // namespace platform_process

using namespace platform_process;

LPSTR WINAPI GetCommandLineA(void)
{
    std::lock_guard<std::mutex> lock(g_argsMutex);
    if (!g_commandLineMade) {
        g_commandLine = JoinCommandLine(g_argsKept ? g_args : ArgumentsOfThisProcess());
        g_commandLineMade = true;
    }
    return g_commandLine.data();
}

void WINAPI ExitProcess(UINT exitCode)
{
    std::exit(static_cast<int>(exitCode));
}

