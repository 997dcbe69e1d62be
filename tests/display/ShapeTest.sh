#!/usr/bin/env bash
# A window shaped as the ellipse inscribed in its client area, painted white, on the X display: xwd
# sees white at the ellipse's centre and at the middles of its sides, the root window's own pixels
# at the client area's corners.
set -euo pipefail
probe="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work"
HALVET_PLATFORM=sdl "$probe" "$work/ready" "$work/done" &
pid=$!
trap 'touch "$work/done"; wait $pid || true' EXIT
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
read -r x y w h < "$work/ready"
pixel() {  # x y: the pixel of the shot as "r,g,b"
  convert "$work/shot.png" -format "%[fx:int(255*u.p{$1,$2}.r)],%[fx:int(255*u.p{$1,$2}.g)],%[fx:int(255*u.p{$1,$2}.b)]" info:
}
for _ in $(seq 30); do
  xwd -root -silent | convert xwd:- png:"$work/shot.png"
  ok=1
  for p in "$((x + w / 2)) $((y + h / 2))" "$((x + 2)) $((y + h / 2))" "$((x + w / 2)) $((y + 2))"; do
    # shellcheck disable=SC2086
    [ "$(pixel $p)" = "255,255,255" ] || ok=0
  done
  for p in "$x $y" "$((x + w - 1)) $y" "$x $((y + h - 1))" "$((x + w - 1)) $((y + h - 1))"; do
    # shellcheck disable=SC2086
    [ "$(pixel $p)" = "255,255,255" ] && ok=0
  done
  [ "$ok" = 1 ] && exit 0
  sleep 0.2
done
echo "the shaped window does not show as an ellipse (see $work/shot.png)" >&2
exit 1
