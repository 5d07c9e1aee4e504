// The mark of one test run. Every test executable puts it into its
// environment (tests/support/TestMain.cpp), so that every process a test
// starts, and whatever that one starts in turn, carries it; the run's last
// test (tests/support/leftovers.cpp) finds by it the processes that outlived
// their tests without touching those of other runs on the same machine. The
// run is the process that started the test executables (ctest): its pid and
// start time, which together do not repeat while the machine is up. An
// inherited mark is kept only when it names one of this process's ancestors
// (a test executable that a test starts again belongs to the same run); any
// other value is stale and gives way to a fresh mark.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace runmark {

inline constexpr char kVariable[] = "TARN_TEST_RUN";

inline std::string Stat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fields after the name: the name in parentheses may hold spaces, they do not.
inline std::istringstream FieldsAfterName(pid_t pid)
{
    const std::string stat = Stat(pid);
    const size_t close = stat.rfind(')');
    return std::istringstream(close == std::string::npos ? std::string() : stat.substr(close + 1));
}

inline pid_t ParentOf(pid_t pid)
{
    std::istringstream fields = FieldsAfterName(pid);
    std::string state;
    long parent = 0;
    return fields >> state >> parent ? pid_t(parent) : 0;
}

// Field 22 of /proc/<pid>/stat (clock ticks after boot), or "" when the
// process is gone.
inline std::string StartTime(pid_t pid)
{
    std::istringstream fields = FieldsAfterName(pid);
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return field;
    }
    return "";
}

inline std::string MarkOf(pid_t pid) { return std::to_string(pid) + "." + StartTime(pid); }

// This process and every process above it, up to (not with) init.
inline std::set<pid_t> SelfAndAncestors()
{
    std::set<pid_t> chain;
    for (pid_t pid = getpid(); pid > 1 && chain.insert(pid).second;)
        pid = ParentOf(pid);
    return chain;
}

inline std::string Current()
{
    if (const char* inherited = std::getenv(kVariable); inherited && *inherited) {
        const std::string mark = inherited;
        for (pid_t pid : SelfAndAncestors())
            if (pid != getpid() && MarkOf(pid) == mark)
                return mark;
    }
    return MarkOf(getppid());
}

}  // namespace runmark
