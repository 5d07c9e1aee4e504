// Programs a benchmark starts: a child with extra environment and its
// standard output on a pipe, an X server of its own, and their end.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// A program started with this environment plus `extra` (which wins); its
// pid, -1 when it did not start. `outputFd` becomes its standard output and
// `displayFd` its descriptor 3 when given; its standard error goes nowhere.
inline pid_t Start(std::vector<std::string> argv, const std::vector<std::string>& extra, int outputFd = -1,
                   int displayFd = -1)
{
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    std::vector<char*> a, e;
    for (auto& x : argv)
        a.push_back(x.data());
    a.push_back(nullptr);
    for (auto& x : env)
        e.push_back(x.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    if (displayFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks the program to end, then ends it.
inline void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kill(pid, SIGKILL) == 0)
        waitpid(pid, nullptr, 0);
}

// An Xvfb with one screen of this size on a free display number, which it
// picks itself; `display` is ":N", empty when it did not come up.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb(int width, int height)
    {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0)
            return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid = Start({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {}, -1, fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }
    ~Xvfb() { Stop(pid); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace bench
