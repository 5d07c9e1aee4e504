// The registry stand-in reading a large hive: one key of 400,000 values
// (a file of about 50 MB), loaded afresh each iteration through the public
// functions. Reading it must stay linear in the file's size; a load slower
// than the bound below fails the benchmark.
#include <windows.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kValues = 400000;
// Processor time of one load: a linear parse of the 50 MB takes about a
// second here; one look-up per value by scanning the key took 145 s for a
// tenth of the values. Processor time, as a loaded machine stretches the
// wall clock many times over.
constexpr double kBoundSeconds = 10.0;

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

fs::path WriteLargeHive()
{
    const fs::path dir = fs::temp_directory_path() / ("bench-registry-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream out(dir / "HKEY_CURRENT_USER.reg", std::ios::binary);
    out << "; win32 registry hive\n[]\n[Software]\n[Software\\Large]\n";
    const std::string text(96, 'x');
    char name[32];
    for (int i = 0; i < kValues; ++i) {
        std::snprintf(name, sizeof name, "Value%07d", i);
        out << '"' << name << "\"=sz:\"" << text << "\"\n";
    }
    return dir;
}

void BM_Registry_LoadOneKeyOf400kValues(benchmark::State& state)
{
    const fs::path dir = WriteLargeHive();
    const fs::path hive = dir / "HKEY_CURRENT_USER.reg";
    setenv("W32_REGISTRY_DIR", dir.c_str(), 1);
    double slowest = 0;
    long stamp = 1;
    for (auto _ : state) {
        // A new time stamp makes the store read and parse the file again.
        state.PauseTiming();
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ++stamp;
        utimensat(AT_FDCWD, hive.c_str(), times, 0);
        state.ResumeTiming();
        const double start = ProcessSeconds();
        HKEY key = nullptr;
        DWORD type = 0, size = 0;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Large", 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueExA(key, "Value0399999", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            state.SkipWithError("the large hive did not load");
            break;
        }
        RegCloseKey(key);
        slowest = std::max(slowest, ProcessSeconds() - start);
    }
    state.counters["MB"] = double(fs::file_size(hive)) / 1e6;
    state.counters["slowest_cpu_s"] = slowest;
    unsetenv("W32_REGISTRY_DIR");
    fs::remove_all(dir);
    if (slowest > kBoundSeconds)
        state.SkipWithError("a load took longer than the bound");
}
BENCHMARK(BM_Registry_LoadOneKeyOf400kValues)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
