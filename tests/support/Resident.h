// The resident size of this process, for checks and benchmarks that watch
// memory given back or kept.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Kilobytes of this process's pages in memory; 0 when /proc cannot be read.
inline long ResidentKilobytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Where the resident pages are: the brk heap, anonymous mappings (other
// malloc arenas, large blocks, JIT code, driver memory) and mapped files.
struct ResidentParts {
    long heap = 0, anonymous = 0, files = 0;
};
inline ResidentParts ResidentByMapping()
{
    ResidentParts parts;
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return parts;
    char line[512];
    long* current = nullptr;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &from, &to, &pathAt) == 2 && pathAt > 0) {
            const char* path = line + pathAt;
            if (std::strncmp(path, "[heap]", 6) == 0)
                current = &parts.heap;
            else if (*path == '/')
                current = &parts.files;
            else
                current = &parts.anonymous;
            continue;
        }
        long kB = 0;
        if (current && std::sscanf(line, "Rss: %ld kB", &kB) == 1)
            *current += kB;
    }
    std::fclose(f);
    return parts;
}
