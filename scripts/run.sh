#!/usr/bin/env bash
# Installs what is missing, builds the two programs (not the tests and
# benchmarks), puts the settings program where the player looks for it, and
# runs the player on its built-in scene. With a display: full screen as a
# screensaver (any key but a hot key, or a mouse button, ends it). Without
# one: headless in testing mode, writing three frames as JPEG files whose
# paths it prints. Arguments go to the player (build/default/bin/tarnhollow
# --help lists its switches).
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default programs
bin=$PWD/build/default/bin
# As an installation does: the settings program in the system directory (the
# layer's stand-in for it), where the player's "S" and the wallpaper menu's
# "Settings..." start it.
if [[ -n ${XDG_STATE_HOME:-} ]]; then
  system=$XDG_STATE_HOME/win32/system32
elif [[ -n ${HOME:-} ]]; then
  system=$HOME/.local/state/win32/system32
else
  system=/tmp/win32/system32
fi
mkdir -p "$system"
ln -sfn "$bin/Tarnhollow 3D Screensaver.scr" "$system/Tarnhollow 3D Screensaver.scr"
player=$bin/tarnhollow
if [[ -n ${DISPLAY:-} ]]; then
  if (($#)); then
    echo "run: the player on $DISPLAY with: $*"
  else
    echo "run: the screensaver on $DISPLAY; F1 shows the hot keys, any other key ends it."
  fi
  exec "$player" "$@"
fi
out=$PWD/build/default/run
mkdir -p "$out"
cd "$out"
rm -f Tarnhollow[0-9][0-9].jpg
echo "run: no display: the player runs headless in testing mode (shots after 1, 3 and 5 s of scene time)."
"$player" /TESTINGMODE=3,1,2 "$@"
status=0
for shot in Tarnhollow[0-9][0-9].jpg; do
  if [[ -f $shot ]]; then
    echo "$out/$shot"
  else
    status=1
  fi
done
if ((status)); then
  echo "run: the player wrote no frames; its log is Tarnhollow.log in $system" >&2
fi
exit $status
