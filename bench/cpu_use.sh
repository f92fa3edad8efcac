#!/usr/bin/env bash
# The saver's CPU use, full screen on its own Xvfb: at 1920x1080 and at
# 3840x2160 on the default present path, then at 1920x1080 with
# SDL_FRAMEBUFFER_ACCELERATION=1 (SDL's software-OpenGL framebuffer), to
# show what the default path saves. Each run warms up, is measured over
# wall time from /proc/PID/stat (utime + stime), ends with a key press
# and must exit with status 0. The X server's own use is shown beside it.
# Beside each default run, korvale_present_floor (bench/present_floor.cpp)
# shows the floor: a whole-screen copy and present a frame, nothing else.
#
#   bench/cpu_use.sh [KORVALE]      default build/korvale
#   MEASURE_SECONDS=20 WARMUP_SECONDS=2 bench/cpu_use.sh
#   PRESENT_FLOOR=path              default KORVALE's dir/bench/korvale_present_floor
#
# Exits 1 when a run fails or a goal is missed: at most 4 % of one core at
# 1920x1080 and 8 % at 3840x2160 on the default path.
set -euo pipefail

korvale=${1:-build/korvale}
floor_program=${PRESENT_FLOOR:-$(dirname "$korvale")/bench/korvale_present_floor}
measure=${MEASURE_SECONDS:-20}
warmup=${WARMUP_SECONDS:-2}
ticks_per_second=$(getconf CLK_TCK)

[ -x "$korvale" ] || { echo "cpu_use: no program at $korvale" >&2; exit 1; }
for tool in Xvfb xdotool xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "cpu_use: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done

xvfb_pid=""
saver_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [ -n "$saver_pid" ]; then kill "$saver_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# shellcheck source=bench/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# utime + stime of a process, in clock ticks (fields 14 and 15, counted
# after the command name, which may hold spaces).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13}))
}

now() { date +%s.%N; }

# Percent of one core: ticks over seconds.
percent() { awk -v t="$1" -v s="$2" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

# run PROGRAM SIZE LABEL [ENV...]: prints "LABEL SIZE program% xvfb%" and
# sets $last.
run() {
  local program=$1 size=$2 label=$3
  shift 3
  start_xvfb "$size"
  local display=${xvfb_display#:}

  env DISPLAY=":$display" "$@" "$program" &
  saver_pid=$!
  sleep "$warmup"
  local s0 x0 t0 s1 x1 t1
  s0=$(cpu_ticks "$saver_pid"); x0=$(cpu_ticks "$xvfb_pid"); t0=$(now)
  sleep "$measure"
  s1=$(cpu_ticks "$saver_pid"); x1=$(cpu_ticks "$xvfb_pid"); t1=$(now)
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

  DISPLAY=":$display" xdotool key space
  local status=0
  wait "$saver_pid" || status=$?
  saver_pid=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  if [ "$status" -ne 0 ]; then
    echo "cpu_use: $program exited with status $status ($label, $size)" >&2
    exit 1
  fi
  last=$(percent $((s1 - s0)) "$seconds")
  printf '%-32s %-10s %8s %% %12s %%\n' "$label" "$size" "$last" "$(percent $((x1 - x0)) "$seconds")"
}

# within VALUE LIMIT: whether VALUE <= LIMIT.
within() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; }

# The floor beside a default run, when it was built.
floor_run() {
  if [ -x "$floor_program" ]; then
    run "$floor_program" "$1" "  floor: copy and present only"
  else
    echo "  (no $floor_program for the floor)"
  fi
}

echo "CPU time over ${measure} s of wall time after ${warmup} s, in % of one core ($(nproc) cores here)"
printf '%-32s %-10s %10s %14s\n' "present path" "screen" "process" "X server"
missed=0
run "$korvale" 1920x1080 "default (X11 shared memory)"
within "$last" 4 || { echo "  above the goal of 4 %"; missed=1; }
floor_run 1920x1080
run "$korvale" 3840x2160 "default (X11 shared memory)"
within "$last" 8 || { echo "  above the goal of 8 %"; missed=1; }
floor_run 3840x2160
run "$korvale" 1920x1080 "SDL_FRAMEBUFFER_ACCELERATION=1" SDL_FRAMEBUFFER_ACCELERATION=1
exit "$missed"
