#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those named: bench_utils ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
cd build/default
if (($# == 0)); then set -- bench/bench_*; else set -- "${@/#/bench/}"; fi
for b in "$@"; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2
done
