#!/usr/bin/env bash
# A start that fails shows its message box on the X display; Return answers it and the program ends
# with status 1, its message shown and not written to standard error.
set -euo pipefail
halvet="$1"; work="$2"; fontpath="$3"
rm -rf "$work"; mkdir -p "$work/fonts"
cd "$work"
unset HALVET_PLATFORM
# The box draws with core fonts; in the C locale it asks for one of ISO 8859-1, which any scalable
# font the server is given can serve.
font=$(fc-list -f '%{file}\n' ':fontformat=TrueType' | head -n 1)
coproc holder { "$fontpath" "$work/fonts" "$font"; }
read -r ready <&"${holder[0]}"
[ "$ready" = ready ]
LC_ALL=C "$halvet" missing.qvi 2> "$work/errors.txt" &
pid=$!
box=""
for _ in $(seq 100); do
  box=$(xdotool search --onlyvisible --name '.+' 2>/dev/null | head -n 1 || true)
  [ -n "$box" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$box" ]; then
  echo "no message box came:" >&2
  cat "$work/errors.txt" >&2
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
if [ -s "$work/errors.txt" ]; then
  echo "the message went to standard error:" >&2
  cat "$work/errors.txt" >&2
  exit 1
fi
