// Core services: log throughput to a file, FastSqrt against std::sqrt.
#include "Utils/Log.h"
#include "Utils/Numeric.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

void BM_LogPrintToFile(benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path() / "bench_utils.log";
    CLogFile log;
    log.Open(path.c_str());
    int i = 0;
    for (auto _ : state)
        LogPrint(&log, "Frame %d: %s took %.3f ms\n", i++, "Render_water", 1.25);
    state.SetItemsProcessed(state.iterations());
    log.Close();
    std::filesystem::remove(path);
}
BENCHMARK(BM_LogPrintToFile);

std::vector<float> Inputs()
{
    std::vector<float> v(4096);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.01f + static_cast<float>(i) * 3.7f;
    return v;
}

void BM_FastSqrt(benchmark::State& state)
{
    const std::vector<float> in = Inputs();
    for (auto _ : state)
        for (float x : in)
            benchmark::DoNotOptimize(FastSqrt(x));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_FastSqrt);

void BM_StdSqrt(benchmark::State& state)
{
    const std::vector<float> in = Inputs();
    for (auto _ : state)
        for (float x : in)
            benchmark::DoNotOptimize(std::sqrt(x));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_StdSqrt);

}  // namespace

BENCHMARK_MAIN();
