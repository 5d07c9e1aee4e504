#!/usr/bin/env bash
# Installs what is missing, builds, and runs the player on its built-in scene.
# Until the player program exists, it runs what the project can show so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
player=build/default/product/tarnhollow
if [[ -x $player ]]; then
  exec "$player" "$@"
fi
echo "run: the player is not built yet; showing the core services instead (log, timers, numeric helpers):"
exec build/default/bench/bench_utils --benchmark_min_time=0.1
