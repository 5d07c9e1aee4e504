#!/usr/bin/env bash
# Builds the asan or tsan preset (default: asan) and runs the whole suite
# under it; extra arguments go to ctest (e.g. -L platform, --repeat until-fail:5).
# asan: AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, any
# report fails the test. tsan: ThreadSanitizer, any report fails the test.
# The reports that come from system libraries are suppressed by the files in
# scripts/sanitizers/, each entry saying which library and why.
# asan runs with intercept_tls_get_addr=0: the runtime of this clang (14)
# takes a dynamic TLS block that happens to start 16 bytes into a page for an
# old glibc's block header and reads the words before it, so the leak
# checker's tracer crashed at exit now and then ("Tracer caught signal 11")
# after a test had passed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --help || ${1:-} == -h ]]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  echo "usage: scripts/sanitize.sh [asan|tsan] [ctest arguments...]"
  exit 0
fi

kind=${1:-asan}
[[ $# -gt 0 ]] && shift
case $kind in
  asan|tsan) ;;
  *) echo "sanitize.sh: unknown sanitizer '$kind' (asan or tsan)" >&2; exit 2 ;;
esac

scripts/build.sh "$kind"
# The test preset carries the sanitizer options and suppression files.
exec ctest --preset "$kind" -j"$(nproc)" "$@"
