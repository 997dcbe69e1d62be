#!/usr/bin/env bash
# The probe's window on the X display, screenshot by xwd, cropped to its client area, equals the
# picture the headless display captured of the same painting.
set -euo pipefail
probe="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work"
HALVET_PLATFORM=headless "$probe" capture "$work/headless.ppm"
HALVET_PLATFORM=sdl "$probe" show "$work/ready" "$work/done" &
pid=$!
trap 'touch "$work/done"; wait $pid || true' EXIT
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
read -r x y w h < "$work/ready"
for _ in $(seq 30); do
  xwd -root -silent | convert xwd:- png:"$work/shot.png"
  convert "$work/shot.png" -crop "${w}x${h}+${x}+${y}" +repage "$work/client.ppm"
  differing=$(compare -metric AE "$work/client.ppm" "$work/headless.ppm" null: 2>&1 || true)
  [ "$differing" = "0" ] && exit 0
  sleep 0.2
done
echo "screenshot differs from the headless capture in $differing pixels (see $work)" >&2
exit 1
