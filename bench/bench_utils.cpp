// Core services: log throughput to a file, FastSqrt against std::sqrt,
// values-text parsing and tuning value look-ups.
#include "Utils/Log.h"
#include "Utils/Numeric.h"
#include "Utils/TuningControl/TuningControl.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <filesystem>
#include <vector>

namespace {

// Small, separate measurements that prepare their data before the timed loop and report items per
// second. The two square root benchmarks share Inputs, so their results differ by the function
// alone. The two tuning benchmarks share ValuesText: one loads the text again and again, the other
// loads it once and then asks for names rebuilt with the same format strings, so a change to those
// formats has to be made in both places.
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
    // The log is closed first, so the file is no longer in use when it is removed.
    std::filesystem::remove(path);
}
BENCHMARK(BM_LogPrintToFile);

std::vector<float> Inputs()
{
    // Values run from 0.01 to about 15,151.5, so zero and negative input are not measured.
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

// A values text of 5,000 lines in 50 groups of 100, mixing the line forms.
std::string ValuesText()
{
    std::string text;
    char line[256];
    for (int i = 0; i < 5000; ++i) {
        // For i = 1234 the group is 12 and 1234 % 5 = 4 picks the default form, giving
        // Group12.Aspect1234. A group gets 20 lines of each form.
        const int group = i / 100;
        switch (i % 5) {
        case 0:
            // i % 97 keeps the value at 96.25 or less, inside the line's own range of 0 to 100.
            std::snprintf(line, sizeof line, "Group%02d.Sub.Value%04d %d.2500000000 0.0100000000 <0.0000000000, 100.0000000000> (-3)\n",
                          group, i, i % 97);
            break;
        case 1:
            std::snprintf(line, sizeof line, "#Group%02d.Value%04d 1.0000000000 (bool)\n", group, i);
            break;
        case 2:
            std::snprintf(line, sizeof line, "Group%02d.Value%04d %d.0000000000 10.0000000000 <0.0000000000, > (int)\n", group,
                          i, i);
            break;
        case 3:
            std::snprintf(line, sizeof line, "Group%02d.Array%04d[] 1.0000000000; 2.0000000000; 3.0000000000\n", group, i);
            break;
        default:
            std::snprintf(line, sizeof line,
                          "Group%02d.Aspect%04d 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\n", group, i);
        }
        text += line;
    }
    return text;
}

void BM_ParseValuesText5000Lines(benchmark::State& state)
{
    const std::string text = ValuesText();
    for (auto _ : state) {
        // A fresh object per iteration makes each load start empty; its construction and
        // destruction are timed too.
        TuningControl tc;
        if (!tc.LoadFromText(text.data(), text.size(), 2))
            state.SkipWithError("values text did not load");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ParseValuesText5000Lines)->Unit(benchmark::kMillisecond);

void BM_GetValuePtrLookups(benchmark::State& state)
{
    const std::string text = ValuesText();
    TuningControl tc;
    tc.LoadFromText(text.data(), text.size(), 2);
    std::vector<std::string> names;
    // Steps of 5 hit the case 0 lines, which gives 1,000 names that exist in the text.
    for (int i = 0; i < 5000; i += 5) {
        char name[64];
        std::snprintf(name, sizeof name, "Group%02d.Sub.Value%04d", i / 100, i);
        names.emplace_back(name);
    }
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tc.GetValuePtr(names[k]));
        // Wraps from 999 to 0 with a compare, which keeps a division out of the timed loop.
        k = k + 1 == names.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetValuePtrLookups);

}  // namespace

BENCHMARK_MAIN();
