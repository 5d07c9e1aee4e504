// What a test needs to act as another user ("nobody"): root reads any file,
// so only a process of another user finds a file of mode 000, or one of
// root's, unreadable. The harness's temporary folder is its user's alone;
// such a test works in a folder under /tmp that the other user can reach.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace otheruser {

constexpr uid_t kNobody = 65534;

// True when this process may become another user (it runs as root).
inline bool Possible() { return geteuid() == 0; }

// A new, empty folder under /tmp, open for others to pass through; the
// caller removes it.
inline std::filesystem::path ReachableFolder(const std::string& stem)
{
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::filesystem::path();
    chmod(pattern.c_str(), 0755);
    return pattern;
}

}  // namespace otheruser
