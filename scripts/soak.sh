#!/usr/bin/env bash
# Runs the windowed saver under its own Xvfb for a while and checks that
# its resident memory does not grow, then that a key press ends it with
# status 0.
#   scripts/soak.sh [SECONDS] [PROGRAM]    60 s and build/korvale unless given
# Reports VmRSS 3 s after the window appears and at the end; fails if it
# grew by more than 1024 kB, or if the saver did not end, or not with 0.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
program=${2:-build/korvale}
readonly WARM_UP=3 GROWTH_LIMIT_KB=1024 START_LIMIT=30 END_LIMIT=30

case $seconds in '' | *[!0-9]*) echo "soak.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;; esac
if [ "$seconds" -le "$WARM_UP" ]; then echo "soak.sh: run for more than $WARM_UP seconds" >&2; exit 2; fi
[ -x "$program" ] || { echo "soak.sh: $program is not built (make build)" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid='' saver_pid=''
cleanup() {
  if [ -n "$saver_pid" ]; then kill -KILL "$saver_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

start_xvfb 1280x800
export DISPLAY=$xvfb_display

"$program" --windowed >"$work/saver.out" 2>&1 &
saver_pid=$!

window=
for _ in $(seq $((START_LIMIT * 10))); do
  window=$(xdotool search --onlyvisible --pid "$saver_pid" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  kill -0 "$saver_pid" 2>/dev/null || fail "the saver ended before its window appeared: $(tail -n 3 "$work/saver.out")"
  sleep 0.1
done
[ -n "$window" ] || fail "no saver window on $DISPLAY after ${START_LIMIT} s"
started=$(date +%s)

rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$saver_pid/status"; }
sleep "$WARM_UP"
first=$(rss_kb)
[ -n "$first" ] || fail "the saver ended during its warm-up: $(tail -n 3 "$work/saver.out")"
echo "VmRSS after ${WARM_UP} s: $first kB"

peak=$first
while [ $(($(date +%s) - started)) -lt "$seconds" ]; do
  sleep 1
  now=$(rss_kb)
  [ -n "$now" ] || fail "the saver ended by itself during the soak: $(tail -n 3 "$work/saver.out")"
  [ "$now" -gt "$peak" ] && peak=$now
done
last=$(rss_kb)
echo "VmRSS after $(($(date +%s) - started)) s: $last kB (peak $peak kB, growth $((last - first)) kB)"

# A key press in the focused saver window ends it.
xdotool windowfocus --sync "$window" key space
status=
for _ in $(seq $((END_LIMIT * 10))); do
  if ! kill -0 "$saver_pid" 2>/dev/null; then
    set +e; wait "$saver_pid"; status=$?; set -e
    saver_pid=
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the saver did not end within ${END_LIMIT} s of a key press"
[ "$status" -eq 0 ] || fail "the saver ended with status $status: $(tail -n 3 "$work/saver.out")"
echo "the saver ended with status 0 on a key press"

[ $((last - first)) -le "$GROWTH_LIMIT_KB" ] || fail "resident memory grew by $((last - first)) kB (limit $GROWTH_LIMIT_KB kB)"
