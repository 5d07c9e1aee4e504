// Wallpaper output: the processor's part of the overlay step per frame at
// desktop sizes, for both paths (RGB frames converted with the integer
// matrix; YUV frames from the overlay shader only paired), the conversion
// alone and the renderer's whole step (lock, convert, flip; the stand-in
// display decodes what each flip shows, which a real overlay does not cost
// the processor).
#include "D3DApplication/RenderToDesktop.h"

#include <ddraw_test.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<uint32_t> Frame(int width, int height)
{
    std::vector<uint32_t> frame(size_t(width) * height);
    std::mt19937 random(3);
    for (uint32_t& p : frame)
        p = random() & 0xFFFFFF;
    return frame;
}

void BM_Wallpaper_Convert(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool yuv = state.range(2) != 0;
    const std::vector<uint32_t> frame = Frame(width, height);
    const long pitch = (width * 2 + 63) / 64 * 64 + 64;
    std::vector<uint8_t> out(size_t(pitch) * height);
    for (auto _ : state) {
        ConvertFrameToPackedYuv(frame.data(), width, height, out.data(), pitch, MAKEFOURCC('U', 'Y', 'V', 'Y'), yuv);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
    state.SetLabel(yuv ? "yuv input (shader path)" : "rgb input");
}
BENCHMARK(BM_Wallpaper_Convert)
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Wallpaper_OverlayStep(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const bool yuv = state.range(2) != 0;
    ddraw_test::Reset();
    OverlayRenderer renderer;
    if (FAILED(renderer.Init(width, height))) {
        state.SkipWithError("no overlay");
        return;
    }
    renderer.SetInputIsYuv(yuv);
    renderer.SetColorKey(kWallpaperColorKey);
    const std::vector<uint32_t> frame = Frame(width, height);
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer.Render(frame.data()));
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
    state.SetLabel(yuv ? "yuv input, with the stand-in's decode" : "rgb input, with the stand-in's decode");
}
BENCHMARK(BM_Wallpaper_OverlayStep)
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
