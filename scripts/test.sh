#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Extra arguments go to
# ctest (e.g. -L Utils).
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
cd build/default
exec ctest --output-on-failure -j"$(nproc)" "$@"
