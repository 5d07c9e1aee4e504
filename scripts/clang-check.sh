#!/usr/bin/env bash
# Builds the given preset (default: "default", with g++) and runs every
# translation unit of it -- engine, platform layer, programs, tools, tests,
# benchmarks and fuzz replays -- through clang's front end with warnings as
# errors: what only clang rejects fails here without a second full build.
# Incremental: a second run checks only the files whose sources or headers
# changed (build/<preset>/clang-check). --built skips the build, for a
# caller that has just made it and builds nothing beside the check.
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
built=false
if [[ ${1:-} == --built ]]; then
  built=true
  shift
fi
preset=${1:-default}
$built || scripts/build.sh "$preset"
cmake -DBUILD_DIR="build/$preset" -DOUT_DIR="build/$preset/clang-check" -P cmake/ClangCheck.cmake
exec ninja -C "build/$preset/clang-check" -j"$(nproc)"
