#!/usr/bin/env bash
# Configures (once) and builds everything with the given preset (default:
# "default") into build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
if [[ ! -f build/$preset/build.ninja ]]; then
  cmake --preset "$preset"
fi
cmake --build --preset "$preset"
