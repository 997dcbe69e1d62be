#!/usr/bin/env bash
# The catch demo played by its input script on the fake clock, in a folder of its own with the art
# drawn afresh. Its standard output must equal catch.expected and its last picture catch.png, both on
# the headless display and in a window on the X display under SDL; there the picture must also equal
# the window's pixels as the X server holds them (xwd), read while the script holds the game still.
#   CatchDemoTest.sh headless|display HALVET MAKE_ART EXAMPLE_DIR WORK
# With HALVET_UPDATE_GOLDENS set, the headless run writes catch.expected and catch.png instead.
set -euo pipefail
mode="$1"; halvet="$2"; make_art="$3"; example="$4"; work="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work"; mkdir -p "$work/fontcache"
cp "$example/catch.qvs" "$example/keys.xml" "$example/demo.input" "$work/"
"$make_art" "$work/data"
# Text is drawn with the IPA faces only, whatever else the machine has.
cat > "$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/opentype/ipafont-gothic</dir>
  <dir>/usr/share/fonts/opentype/ipafont-mincho</dir>
  <cachedir>$work/fontcache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$work/fonts.conf" HALVET_INPUT_SCRIPT="$work/demo.input"
cd "$work"

same_picture() {  # picture file, reference file: no pixel differs
  [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]
}

if [ "$mode" = headless ]; then
  status=0
  HALVET_PLATFORM=headless timeout 120 "$halvet" catch.qvs > output.txt 2> errors.txt || status=$?
  if [ -n "${HALVET_UPDATE_GOLDENS:-}" ]; then
    sed "s|$work/||" output.txt > "$here/catch.expected"
    convert screenshot.bmp "$here/catch.png"
  fi
else
  SDL_AUDIODRIVER=dummy HALVET_PLATFORM=sdl timeout 120 "$halvet" catch.qvs > output.txt 2> errors.txt &
  pid=$!
  for _ in $(seq 600); do [ -s screenshot.bmp ] && break; sleep 0.1; done
  [ -s screenshot.bmp ] || { echo "no picture came (see $work)" >&2; kill $pid || true; exit 1; }
  matched=""
  for _ in $(seq 20); do
    window=$(xdotool search --onlyvisible --name '^halvet catch$' 2>/dev/null | tail -n 1 || true)
    if [ -n "$window" ] && xwd -id "$window" -silent > shown.xwd 2>/dev/null; then
      convert xwd:shown.xwd shown.png
      if same_picture shown.png screenshot.bmp; then matched=yes; break; fi
    fi
    sleep 0.1
  done
  status=0
  wait $pid || status=$?
  [ -n "$matched" ] || { echo "the window on the X display differs from the captured picture (see $work)" >&2; exit 1; }
fi
[ "$status" = 0 ] || { echo "the demo ended with status $status:" >&2; cat errors.txt >&2; exit 1; }
# Headless, nothing else speaks: a warning of the player means the run was not the same every time.
if [ "$mode" = headless ] && [ -s errors.txt ]; then
  echo "the demo wrote to standard error:" >&2; cat errors.txt >&2; exit 1
fi
# The capture line names the picture by its full path; the golden log names it as the script does.
sed "s|$work/||" output.txt > log.txt
if ! cmp -s log.txt "$here/catch.expected"; then
  echo "the demo's output differs from catch.expected:" >&2
  diff "$here/catch.expected" log.txt >&2 || true
  cat errors.txt >&2
  exit 1
fi
same_picture screenshot.bmp "$here/catch.png" || { echo "the last picture differs from catch.png (see $work)" >&2; exit 1; }
