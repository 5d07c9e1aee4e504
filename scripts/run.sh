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
echo "run: the player is not built yet. What runs so far: a scene pack built and read back,"
echo "run: and frames drawn through the Direct3D 9 stand-in on the OpenGL backend (headless)."
out=build/default/run
mkdir -p "$out"
build/default/tools/scenepack/scenepack build tools/scenepack/example.txt "$out/example.sss"
build/default/tools/scenepack/scenepack dump "$out/example.sss"
exec build/default/bench/bench_gl --benchmark_filter=BM_Frame1024x768 --benchmark_min_time=0.5
