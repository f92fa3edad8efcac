#!/usr/bin/env bash
# Time to first frame: from just before the saver's exec until the screen
# shows its first frame, at 1920x1080 and 3840x2160, in its own full-screen
# window and in a window of another client handed over in
# XSCREENSAVER_WINDOW (as the screensaver daemon runs it). With a second
# program (the build before a change), both run in turns on the same
# servers, and the medians are shown side by side with their ratio.
#
#   bench/startup.sh [KORVALE [BEFORE]]   default build/korvale, no BEFORE
#   RUNS=9 bench/startup.sh ...           runs per program and case (5)
#   PROBE=path                            default KORVALE's dir/bench/korvale_first_frame
#
# The probe (bench/first_frame.cpp) polls a row across the middle of the
# screen until it is no longer one flat colour. Exits 1 when a run fails.
set -euo pipefail

korvale=${1:-build/korvale}
before=${2:-}
runs=${RUNS:-5}
probe=${PROBE:-$(dirname "$korvale")/bench/korvale_first_frame}

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
for program in "$korvale" ${before:+"$before"} "$probe"; do
  [ -x "$program" ] || fail "no program at $program"
done
for tool in Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done

xvfb_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A black root (-br), so that the screen is one flat colour until a frame
# shows.
start_server() {
  start_xvfb "$1" -br
  export DISPLAY="$xvfb_display"
}

stop_server() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

samples=$(mktemp -d)
trap 'cleanup; rm -rf "$samples"' EXIT

echo "time to first frame in ms, median of $runs runs each ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
if [ -n "$before" ]; then
  printf '%-10s %-12s %10s %10s %8s\n' screen window before after ratio
else
  printf '%-10s %-12s %10s\n' screen window ms
fi
for size in 1920x1080 3840x2160; do
  start_server "$size"
  for window in own given; do
    flag=()
    [ "$window" = given ] && flag=(--given)
    : >"$samples/after"
    : >"$samples/before"
    # In turns, so that other work on the machine weighs on both alike.
    for _ in $(seq "$runs"); do
      if [ -n "$before" ]; then "$probe" "${flag[@]}" "$before" >>"$samples/before"; fi
      "$probe" "${flag[@]}" "$korvale" >>"$samples/after"
    done
    after_ms=$(median <"$samples/after")
    if [ -n "$before" ]; then
      before_ms=$(median <"$samples/before")
      printf '%-10s %-12s %10s %10s %8s\n' "$size" "$window" "$before_ms" "$after_ms" \
        "$(awk -v a="$after_ms" -v b="$before_ms" 'BEGIN { printf "%.2f", a / b }')"
    else
      printf '%-10s %-12s %10s\n' "$size" "$window" "$after_ms"
    fi
  done
  stop_server
done
