#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those named: bench_utils ...).
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
cd build/default
if (($# == 0)); then set -- bench/bench_*; else set -- "${@/#/bench/}"; fi
for b in "$@"; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2
  # The rasteriser's thread count changes frame times: once more on two.
  frames=
  [[ $b == */bench_scene ]] && frames=FrameTestScene
  [[ $b == */bench_gl ]] && frames='Frame1024x768|DrawHeavyFrame'
  [[ $b == */bench_player ]] && frames=FrameTestScene1024x768
  [[ $b == */bench_frames ]] && frames=Tour
  [[ $b == */bench_water ]] && frames='Water|Pond'
  [[ $b == */bench_product ]] && frames='ProductFrame/4'
  if [[ -n $frames ]]; then
    echo "== $b (LP_NUM_THREADS=2)"
    LP_NUM_THREADS=2 "$b" --benchmark_min_time=0.2 --benchmark_filter="$frames"
  fi
done
