#!/usr/bin/env bash
# Text copied through the platform clipboard on the X display is what another program pastes, and
# text another program copied is what the platform clipboard pastes.
set -euo pipefail
probe="$1"; work="$2"
rm -rf "$work"; mkdir -p "$work"
pid=""
trap 'touch "$work/done-put" "$work/done-set"; [ -z "$pid" ] || wait $pid || true' EXIT

# Serves its selection until done; waits for the owner to have it ready before the other side reads.
serve() {
  local ready="$1"; shift
  "$@" &
  pid=$!
  for _ in $(seq 100); do [ -s "$ready" ] && return 0; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  echo "the copying side did not get ready: $*" >&2
  wait $pid || true
  exit 1
}

serve "$work/ready-put" env HALVET_PLATFORM=sdl "$probe" put "$work/ready-put" "$work/done-put"
"$probe" sdl-get
touch "$work/done-put"; wait $pid; pid=""

serve "$work/ready-set" "$probe" sdl-set "$work/ready-set" "$work/done-set"
HALVET_PLATFORM=sdl "$probe" take
touch "$work/done-set"; wait $pid; pid=""
