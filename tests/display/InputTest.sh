#!/usr/bin/env bash
# Keys, a click and a wheel notch given on the X display reach the input filter's queue of a game
# window as its events: F1, A and Return, the left button, the wheel turned away from the user.
set -euo pipefail
probe="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work"
HALVET_PLATFORM=sdl "$probe" "$work/ready" "$work/events" "$work/done" &
pid=$!
trap 'touch "$work/done"; wait $pid || true' EXIT
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
read -r x y w h < "$work/ready"
window=""
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name 'halvet input' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the probe's window is not on the display" >&2; exit 1; }
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key --delay 50 F1 a Return
xdotool mousemove $((x + w / 2)) $((y + h / 2))
sleep 0.2
xdotool click 1
xdotool click 4
expected=$'{0,0,112}\n{0,0,65}\n{0,0,13}\n{1,0,1}\n{1,0,40}'
for _ in $(seq 100); do
  [ "$(cat "$work/events")" = "$expected" ] && exit 0
  sleep 0.1
done
echo "the queue got:" >&2
cat "$work/events" >&2
exit 1
