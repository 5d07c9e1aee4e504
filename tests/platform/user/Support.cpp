/*
 * Gives tests a private X server, child processes and a window procedure that logs its messages.
 * Starting the server puts its display number into this process's DISPLAY, so it has to come
 * before anything that connects to X or starts a program meant to draw there. Child processes
 * inherit that variable unless the caller asks for it to be left out, and their output comes back
 * through pipes. Recorded messages sit in one mutex-guarded list that the window procedure appends
 * to and tests query while they pump messages.
 */
#include "Support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace usertest {
namespace {

std::mutex g_recordMutex;
std::vector<Recorded> g_recorded;

// The pointers lead into environ itself, not to copies, so the result is for immediate use: a
// later setenv may invalidate it. Comparing eight characters includes the "=", so a variable that
// merely begins with DISPLAY stays.
std::vector<char*> Environment(bool withDisplay)
{
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (withDisplay || strncmp(*e, "DISPLAY=", 8) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

}  // namespace

std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> Recorder::s_override;

bool XvfbInstalled() { return access("/usr/bin/Xvfb", X_OK) == 0 || system("command -v Xvfb >/dev/null 2>&1") == 0; }

// Each monitor is given as pixels/millimetres per side plus an offset: 800/211 is 800 pixels over
// 211 mm, about 96 dpi. RIGHT starts at x = 800, where LEFT ends.
Xvfb::Xvfb()
{
    Start("1600x600x24");
    if (!Running())
        return;
    // The first monitor takes the screen's output, so that RandR lists just the two.
    if (Run({"xrandr", "--setmonitor", "LEFT", "800/211x600/158+0+0", "screen"}, true) != 0 ||
        Run({"xrandr", "--setmonitor", "RIGHT", "800/211x600/158+800+0", "none"}, true) != 0)
        m_failure = "xrandr --setmonitor failed";
}

Xvfb::Xvfb(int width, int height) { Start(std::to_string(width) + "x" + std::to_string(height) + "x24"); }

void Xvfb::Start(const std::string& screen)
{
    int fds[2];
    if (pipe(fds) != 0) {
        m_failure = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 must match the number passed after -displayfd below.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With -noreset the server keeps its state when its last client disconnects; otherwise the
    // monitors could vanish as soon as xrandr exits.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-noreset", "-nolisten", "tcp",
                          nullptr};
    pid_t pid;
    auto env = Environment(true);
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, an Xvfb that dies early gives end of file, and the loop
    // below stops at once instead of waiting out its 15 seconds.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        m_failure = std::string("cannot start Xvfb: ") + strerror(rc);
        return;
    }
    m_pid = pid;
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        m_failure = "Xvfb did not report a display";
        return;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
}

Xvfb::~Xvfb()
{
    // Without this check a server that never started would leave m_pid at -1, and kill(-1, ...)
    // signals every process this user may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
    }
}

// On success the caller owns the descriptor in *out and must close it; on failure *out is left
// untouched.
pid_t StartInGroup(std::vector<std::string> argv, int* out)
{
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (out)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes its group id, which is what lets EndGroups signal
    // the whole group with a negated pid.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> a;
    for (auto& x : argv)
        a.push_back(x.data());
    a.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, a[0], &actions, &attr, a.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (out) {
        close(fds[1]);
        if (rc == 0)
            *out = fds[0];
        else
            close(fds[0]);
    }
    return rc == 0 ? pid : -1;
}

// Pass only pids of groups that did start: a -1 from StartInGroup would be negated to 1 and signal
// process 1.
void EndGroups(const std::vector<pid_t>& leaders)
{
    for (auto it = leaders.rbegin(); it != leaders.rend(); ++it)
        kill(-*it, SIGTERM);
    for (pid_t pid : leaders) {
        int status;
        // 40 polls of 50 ms make the two seconds; the loop ends early once waitpid has reaped the
        // leader.
        for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Sent even when the leader has already ended, since other members of its group may still
        // run. The waitpid after it reaps a leader that needed the kill and otherwise returns at
        // once with an error.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// A result of -1 covers a failed pipe, a failed start and a program ended by a signal; in the
// first two cases *out is not written.
int Run(const std::vector<std::string>& args, bool withDisplay, std::string* out)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    auto env = Environment(withDisplay);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The read loop ends only when no write end is open, so the parent has to drop its own first.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string text;
    char buffer[256];
    ssize_t n;
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block and never exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tries it out by running the program with --help under the other ids. A missing setpriv also
// gives false, as Run then returns -1.
bool CanRunAsOtherUser(const std::string& program)
{
    if (geteuid() != 0)
        return false;
    std::string out;
    return Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, "--help"}, false, &out) == 0;
}

void Recorder::Clear()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_recorded.clear();
}

// Returns a copy and leaves the list as it is; only Clear empties it.
std::vector<Recorded> Recorder::Take()
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return g_recorded;
}

std::vector<Recorded> Recorder::Of(UINT message)
{
    std::vector<Recorded> r;
    for (const Recorded& m : Take())
        if (m.message == message)
            r.push_back(m);
    return r;
}

ATOM Recorder::Register(const char* className)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = className;
    const ATOM atom = RegisterClassA(&wc);
    return atom;
}

// The lock is released before the message is handled, because an override may query the Recorder
// and handling may send further messages into this procedure; either would deadlock on the held
// mutex. An override that returns true must have set the result.
LRESULT CALLBACK Recorder::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> lock(g_recordMutex);
        g_recorded.push_back(Recorded{hwnd, message, wParam, lParam, GetCurrentThreadId()});
    }
    LRESULT result;
    if (s_override && s_override(hwnd, message, wParam, lParam, result))
        return result;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The condition is tested before the deadline, so one that already holds succeeds even with ms =
// 0. A condition that is always false makes this a plain wait that keeps messages flowing.
bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(2);
    }
    return true;
}

}  // namespace usertest
