// The suite's last test (a ctest fixture's cleanup, after every other test
// of the run): no process that the run's tests started may still be running.
// The run's processes are told by the mark in their environment (RunMark.h),
// so the processes of other runs and other users on the machine are never
// looked at twice, let alone touched. A process still on its way out (a bus
// daemon whose X server just went) gets a few seconds. Those left are listed,
// the test fails, and they are ended: they belong to this run, and a run
// that leaves them would otherwise add more on every repetition.
#include "support/Guard.h"
#include "support/RunMark.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool HasEntry(const std::string& environment, const std::string& entry)
{
    for (size_t at = 0; at < environment.size();) {
        const size_t end = environment.find('\0', at);
        const size_t length = (end == std::string::npos ? environment.size() : end) - at;
        if (environment.compare(at, length, entry) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

struct Leftover {
    pid_t pid;
    pid_t parent;
    std::string command;
};

std::vector<Leftover> Find(const std::string& entry, const std::set<pid_t>& exclude)
{
    std::vector<Leftover> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* d = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end || exclude.count(pid_t(pid)))
            continue;
        const std::string dir = std::string("/proc/") + d->d_name;
        struct stat owner;
        // Only this user's processes: another user's are never ours.
        if (stat(dir.c_str(), &owner) != 0 || owner.st_uid != getuid())
            continue;
        // Unreadable or empty (a zombie, a kernel thread): not running code of ours.
        if (!HasEntry(ReadWhole(dir + "/environ"), entry))
            continue;
        std::string command = ReadWhole(dir + "/cmdline");
        for (char& c : command)
            if (c == '\0')
                c = ' ';
        found.push_back({pid_t(pid), runmark::ParentOf(pid_t(pid)), command});
    }
    closedir(proc);
    return found;
}

}  // namespace

int main()
{
    const std::string mark = runmark::Current();
    const std::string entry = std::string(runmark::kVariable) + "=" + mark;
    // This process and the ones above it (ctest, the shell ...) may carry the
    // mark too; they are never leftovers.
    const std::set<pid_t> exclude = runmark::SelfAndAncestors();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testguard::Seconds(10));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Leftover> first = Find(entry, exclude);
    std::vector<Leftover> found = first;
    while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        found = Find(entry, exclude);
    }
    if (found.empty()) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        for (const Leftover& l : first)
            std::printf("ended within %lld ms: pid %d: %s\n", (long long)waited.count(), int(l.pid),
                        l.command.c_str());
        std::printf("no process of this run (%s) is left\n", entry.c_str());
        return 0;
    }
    std::printf("%zu processes that this run's tests started are still running (%s):\n", found.size(),
                entry.c_str());
    for (const Leftover& l : found)
        std::printf("  pid %d, parent %d: %s\n", int(l.pid), int(l.parent), l.command.c_str());
    for (const Leftover& l : found)
        kill(l.pid, SIGKILL);
    std::printf("ended them\n");
    return 1;
}
