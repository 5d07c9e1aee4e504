// The resident size of this process, for checks and benchmarks that watch
// memory given back or kept.
#pragma once
#include <unistd.h>

#include <cstdio>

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
