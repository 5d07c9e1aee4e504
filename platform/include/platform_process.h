// How a Windows command line becomes an argument vector here.
//
// The rules of the Windows C runtime:
// - arguments are separated by spaces and tabs outside double quotes;
// - a double quote starts or ends a quoted part; inside quotes, two double
//   quotes in a row give one literal double quote;
// - 2n backslashes before a double quote give n backslashes and the quote
//   acts as above; 2n+1 backslashes before it give n backslashes and a
//   literal double quote; backslashes before anything else are literal;
// - the first argument (the program) ends at the next space or tab, or, when
//   it begins with a double quote, at the next double quote; backslashes in
//   it are literal.
// CreateProcessA with a program name starts that program with the command
// line's arguments; when the command line's first argument names the same
// program (same file name without regard to case and to ".exe") it is the
// program's own name and is not passed again. Without a program name, the
// first argument is the program: a path when it holds a separator, else it
// is looked up on PATH.
#pragma once
#include "winbase.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform_process {

// All arguments, the first one read by the program-name rule.
std::vector<std::string> SplitCommandLine(const char* commandLine);
// All arguments read by the general rule (a list of parameters only).
std::vector<std::string> SplitParameters(const char* parameters);

// The command line that splits back into args: the program in double quotes
// when it holds a blank (it cannot hold a quote), each further argument as
// it is unless it is empty or holds a blank, tab or double quote; then it is
// quoted, quotes escaped with a backslash and backslashes doubled where they
// come before a quote or the closing quote.
std::string JoinCommandLine(const std::vector<std::string>& args);

// One process as /proc/<pid>/stat describes it.
struct ProcessRecord {
    DWORD pid = 0;
    DWORD parentPid = 0;
    char state = 0;  // 'R', 'S', ... 'Z' for a zombie
    DWORD threads = 0;
    unsigned long long startTime = 0;  // clock ticks after boot
    int waitStatus = -1;  // a zombie's exit status in waitpid form, else -1
    std::string shortName;  // the kernel's name of the process
};
// Reads the text of one stat file. The name stands between the first "("
// and the last ")" and may hold any byte, ")" and blanks included. False
// (out unchanged) when the text is not such a record.
bool ParseProcessStat(std::string_view text, ProcessRecord& out);
// The executable's file name: the last component of the exe link (without
// the " (deleted)" that the kernel adds for a removed file) when there is
// one, else of the first NUL-separated argument, else the short name.
std::string ExecutableName(std::string_view exeLink, std::string_view cmdline, std::string_view shortName);

// How a screen-saver daemon starts a saver: xscreensaver passes "--root"
// (older versions "-root") and names the window to draw into in
// XSCREENSAVER_WINDOW, or passes "-window-id ID" ("--window-id" too). Such a
// start is what "/s" is on Windows. `window` is the id (hexadecimal after
// "0x", else decimal; 0 when "--root" came without the variable: then the
// saver draws full screen in windows of its own); `error` says what was
// wrong with an id that is no number; `rest` holds the other arguments.
struct ScreensaverStart {
    bool requested = false;
    unsigned long window = 0;
    std::string error;
    std::vector<std::string> rest;
};
ScreensaverStart ReadScreensaverStart(const std::vector<std::string>& args, const char* windowVariable);

// The entry of a program written against WinMain. Keeps the arguments for
// GetCommandLineA; a screen-saver daemon's start (above) becomes "/s" in
// place of its arguments, and the windows the program makes without a
// parent are made inside the daemon's window (which must exist, else the
// program ends at once with exit code 1). Routes SIGTERM, SIGINT and SIGHUP
// (the way service managers and screen-saver daemons end a program) to the
// main window of the calling thread (its first window that is the
// program's own: never a notification-area icon's, whether the main window
// stands alone or inside another's) as WM_CLOSE -- or, while it has none,
// lets the signal end the process as it normally would -- and calls winMain
// with the module, no previous instance, the command line after the
// program's name and SW_SHOWDEFAULT. Returns what winMain returns.
typedef int(WINAPI* WinMainFunction)(HINSTANCE, HINSTANCE, LPSTR, int);
int RunWinMain(int argc, char** argv, WinMainFunction winMain);

}  // namespace platform_process
