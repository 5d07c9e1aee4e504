#!/usr/bin/env bash
# Installs what is missing, builds, and runs the player on its built-in scene.
# Until the player program exists, it shows the generated test scene with
# scene-view: in a window when there is a display, else headless into PNG
# files (one per camera), whose paths it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
player=build/default/product/tarnhollow
if [[ -x $player ]]; then
  exec "$player" "$@"
fi
viewer=build/default/tools/scene-view/scene-view
scene=build/default/generated/scenes/TestScene.sss
echo "run: the player is not built yet; showing the generated test scene ($scene) with scene-view."
if [[ -n ${DISPLAY:-} ]]; then
  echo "run: a window on $DISPLAY; Space: next camera, Escape: close."
  exec "$viewer" "$scene" --size 1024x768 "$@"
fi
out=build/default/run
echo "run: no display: drawing headless on the OpenGL backend; pictures written (one per camera):"
exec "$viewer" "$scene" --out "$out" --size 1024x768 "$@"
