#!/usr/bin/env bash
# Configures (once) and builds with the given preset (default: "default")
# into build/<preset>: everything, or only the targets named after the preset
# (scripts/run.sh builds "programs").
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
if [[ ! -f build/$preset/build.ninja ]]; then
  cmake --preset "$preset"
fi
if (($#)); then
  cmake --build --preset "$preset" --target "$@"
else
  cmake --build --preset "$preset"
fi
