// The entry of WinMain programs, the process's command line, a start by a
// screen-saver daemon, the signals that ask a program to close, the end of
// the process and the fault-handling settings.
#include "platform_process.h"
#include "win32/user/user.h"
#include "winbase.h"
#include "winuser.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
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
        const HWND target = w32u::MainWindowOfThread(g_entryThread.load());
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

bool IsOneOf(const std::string& arg, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (arg == name)
            return true;
    return false;
}

// A window id as xscreensaver writes it: "0x" and hexadecimal, else decimal.
bool ParseWindowId(const std::string& text, unsigned long& id)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    id = strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    return errno == 0 && id != 0;
}

}  // namespace

ScreensaverStart ReadScreensaverStart(const std::vector<std::string>& args, const char* windowVariable)
{
    ScreensaverStart start;
    bool root = false;
    std::string id;
    bool haveId = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && IsOneOf(args[i], {"--root", "-root"})) {
            root = true;
        } else if (i > 0 && IsOneOf(args[i], {"-window-id", "--window-id"})) {
            haveId = true;
            if (i + 1 < args.size())
                id = args[++i];
        } else {
            start.rest.push_back(args[i]);
        }
    }
    start.requested = root || haveId;
    if (!haveId && root && windowVariable && *windowVariable) {
        haveId = true;
        id = windowVariable;
    }
    if (haveId && !ParseWindowId(id, start.window)) {
        start.window = 0;
        start.error = "\"" + id + "\" is no window id";
    }
    return start;
}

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
    // Blocked before any other thread exists (the display's among them), so
    // that every thread inherits the mask and only the signal thread takes
    // these signals.
    const sigset_t routed = RoutedSignals();
    pthread_sigmask(SIG_BLOCK, &routed, nullptr);
    g_entryThread = GetCurrentThreadId();
    std::thread(SignalThread).detach();

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i] ? argv[i] : "");
    const ScreensaverStart saver = ReadScreensaverStart(args, getenv("XSCREENSAVER_WINDOW"));
    if (saver.requested) {
        const std::string program = args.empty() ? std::string() : args[0];
        if (!saver.error.empty()) {
            fprintf(stderr, "%s: %s\n", program.c_str(), saver.error.c_str());
            return 1;
        }
        // The daemon shows its window and takes the input; the program draws
        // into it and ends when the daemon asks (a signal, below).
        if (saver.window && !W32WindowFromXid(saver.window)) {
            fprintf(stderr, "%s: no window 0x%lx on the display to draw into\n", program.c_str(), saver.window);
            return 1;
        }
        w32u::SetScreensaverHost(saver.window);
        args = saver.rest;
        args.insert(args.begin() + (args.empty() ? 0 : 1), "/s");
    }
    {
        std::lock_guard<std::mutex> lock(g_argsMutex);
        g_args = args;
        g_argsKept = true;
        g_commandLineMade = false;
    }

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

