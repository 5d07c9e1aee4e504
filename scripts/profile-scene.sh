#!/usr/bin/env bash
# Samples frames of the test scene (bench_scene, 1024x768, gl backend) with
# perf and prints where the CPU went, by thread and library: the engine
# (libengine.so), our platform layer (libplatform.so), the rasteriser (Mesa:
# swrast_dri.so, libLLVM and llvmpipe's generated code, shown as [JIT]) and
# the rest. Arguments go to the benchmark (e.g. --benchmark_filter=CamGround).
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
out=build/default/profile
mkdir -p "$out"
perf record -F 1000 -o "$out/perf.data" build/default/bench/bench_scene \
  --benchmark_filter=FrameTestScene/CamOverview --benchmark_min_time=8 "$@"
perf report -i "$out/perf.data" --no-children --sort comm,dso --stdio 2>/dev/null |
  awk '
    /^#/ || NF < 3 { next }
    {
      share = $1; sub(/%/, "", share); comm = $2
      dso = $3
      all[dso] += share
      if (comm == "bench_scene") { main[dso] += share; mainTotal += share }
      if (dso ~ /swrast_dri|libLLVM|\[JIT\]/) raster += share
      if (comm == "bench_scene" && dso !~ /swrast_dri|libLLVM|\[JIT\]/) mainOther += share
    }
    END {
      printf "share of all samples: rasteriser %.1f%%, engine %.2f%%, platform layer %.2f%%\n", raster, all["libengine.so"], all["libplatform.so"]
      printf "main thread: %.1f%% of all samples; by library:\n", mainTotal
      for (d in main) if (100 * main[d] / mainTotal >= 0.1) printf "  %-28s %6.2f%% of the main thread\n", d, 100 * main[d] / mainTotal
      printf "engine share of the CPU outside the rasteriser (main thread): %.1f%%\n", 100 * main["libengine.so"] / mainOther
    }'
