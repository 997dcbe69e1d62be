#!/usr/bin/env bash
# A start that fails shows its message box on the X display; Return answers it and the program ends
# with status 1. When the display cannot show SDL's box (an X server without the core fonts it draws
# with), the program falls back to writing the message to standard error: the test is skipped (77).
set -euo pipefail
halvet="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work"
cd "$work"
unset HALVET_PLATFORM
"$halvet" missing.qvi 2> "$work/errors.txt" &
pid=$!
box=""
for _ in $(seq 100); do
  box=$(xdotool search --onlyvisible --name '.+' 2>/dev/null | head -n 1 || true)
  [ -n "$box" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$box" ]; then
  status=0
  wait $pid || status=$?
  if [ "$status" = 1 ] && grep -q . "$work/errors.txt"; then
    echo "the display could not show the message box; the message went to standard error" >&2
    exit 77
  fi
  echo "no message box, exit status $status" >&2
  exit 1
fi
xwd -root -silent | convert xwd:- png:"$work/box.png"
xdotool windowfocus --sync "$box" key Return
status=0
wait $pid || status=$?
if [ "$status" != 1 ]; then
  echo "exit status $status, not 1" >&2
  exit 1
fi
# Shown on the display, the message does not go to standard error.
if [ -s "$work/errors.txt" ]; then
  echo "the message went to standard error:" >&2
  cat "$work/errors.txt" >&2
  exit 1
fi
