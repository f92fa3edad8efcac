#!/usr/bin/env bash
# The saver's CPU use, full screen on its own Xvfb, against the floor: for
# each size, the saver, then (when BEFORE names one) another build of it,
# then korvale_present_floor (bench/present_floor.cpp: a whole-screen copy
# into SDL's shared-memory window image and a present a frame, nothing
# else), each with the X server's own use beside it, and the two ratios
# to the floor: process, and process plus X server. The saver reports the
# frames it presented (KORVALE_TEST_REPORT), which gives its frame rate
# and, without MIT-SHM, the bytes it sends a frame. Then the windowed
# saver covered whole by another client's window (xev), and once with
# SDL_FRAMEBUFFER_ACCELERATION=1 (SDL's software-OpenGL framebuffer), for
# the window-image path. Each run warms up, is measured over wall time
# from /proc/PID/stat (utime + stime), ends with a key press and must exit
# with status 0.
#
#   bench/cpu_use.sh [KORVALE]      default build/korvale
#   BEFORE=other/korvale bench/cpu_use.sh     also that build, side by side
#   SIZES="1920x1080 3840x2160" MEASURE_SECONDS=20 WARMUP_SECONDS=3 bench/cpu_use.sh
#   PRESENT_FLOOR=path              default KORVALE's dir/bench/korvale_present_floor
#   XVFB_ARGS="-extension MIT-SHM"  more arguments for every Xvfb
#
# Exits 1 when a run fails or a goal is missed: the saver's process at most
# 0.3 of the floor's at 1920x1080 and 0.15 at 3840x2160, process and X
# server at most 0.7 and 0.6 of the floor's; 29 frames a second or more at
# 7680x4320 (the limiter's whole milliseconds and sleeps hold 29.5 - 30);
# at most 0.5 % of a core while covered.
set -euo pipefail

korvale=${1:-build/korvale}
before=${BEFORE:-}
floor_program=${PRESENT_FLOOR:-$(dirname "$korvale")/bench/korvale_present_floor}
sizes=${SIZES:-1920x1080 3840x2160 7680x4320}
measure=${MEASURE_SECONDS:-20}
warmup=${WARMUP_SECONDS:-3}
read -r -a xvfb_args <<<"${XVFB_ARGS:-}"

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
[ -x "$korvale" ] || fail "no program at $korvale"
[ -z "$before" ] || [ -x "$before" ] || fail "no program at $before"
[ -x "$floor_program" ] || fail "no floor at $floor_program (build korvale_present_floor)"
for tool in Xvfb xdotool xdpyinfo xev; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done

xvfb_pid=""
saver_pid=""
cover_pid=""
report=$(mktemp)
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  for pid in "$cover_pid" "$saver_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -f "$report"
}
trap cleanup EXIT

# shellcheck source=bench/measure.sh
. "$(dirname "$0")/measure.sh"

# The last "presented N frames, uploaded B bytes" line: "N B".
presented() { grep '^presented ' "$report" | tail -n 1 | awk '{ print $2, $5 }'; }

# run PROGRAM SIZE LABEL REPORTS COVER [ARG...]: runs PROGRAM full screen
# (or with ARGs), with the variables in run_env, on a fresh Xvfb of SIZE; REPORTS=1 for a saver that
# reports its frames, COVER=1 to cover its window with another client's
# first. Prints a row and sets $proc, $xsrv and $fps.
run() {
  local program=$1 size=$2 label=$3 reports=$4 cover=$5
  shift 5
  start_xvfb "$size" "${xvfb_args[@]}"
  local display=${xvfb_display#:}

  : >"$report"
  env DISPLAY=":$display" KORVALE_TEST_REPORT=1 "${run_env[@]}" "$program" "$@" >"$report" &
  saver_pid=$!
  # Building the scene takes seconds at 7680x4320 (decoding and fitting
  # the painting); the warm-up grows with the screen so that a program
  # that does not report its frames is measured after it, too.
  local pixels=$((${size%x*} * ${size#*x}))
  sleep "$warmup"
  sleep $((pixels / 8000000))
  if [ "$cover" = 1 ]; then
    DISPLAY=":$display" xev -geometry "${size}+0+0" >/dev/null 2>&1 &
    cover_pid=$!
    sleep 1
  fi
  local s0 x0 t0 s1 x1 t1 counted0="" counted1=""
  if [ "$reports" = 1 ]; then
    # It answers with the next frame: frames are running from then on.
    kill -USR2 "$saver_pid"
    for _ in $(seq 300); do
      grep -q '^presented ' "$report" && break
      sleep 0.1
    done
  fi
  s0=$(cpu_ticks "$saver_pid"); x0=$(cpu_ticks "$xvfb_pid"); t0=$(now)
  sleep "$measure"
  if [ "$reports" = 1 ]; then kill -USR2 "$saver_pid"; fi
  s1=$(cpu_ticks "$saver_pid"); x1=$(cpu_ticks "$xvfb_pid"); t1=$(now)
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  if [ "$reports" = 1 ]; then
    sleep 0.5
    counted0=$(grep '^presented ' "$report" | head -n 1 | awk '{ print $2, $5 }')
    counted1=$(presented)
  fi

  if [ -n "$cover_pid" ]; then
    kill "$cover_pid" 2>/dev/null || true
    wait "$cover_pid" 2>/dev/null || true
    cover_pid=""
  fi
  DISPLAY=":$display" xdotool key space
  local status=0
  wait "$saver_pid" || status=$?
  saver_pid=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  if [ "$status" -ne 0 ]; then
    fail "$program exited with status $status ($label, $size)"
  fi
  proc=$(percent $((s1 - s0)) "$seconds")
  xsrv=$(percent $((x1 - x0)) "$seconds")
  fps="-"
  local bytes="-"
  if [ -n "$counted0" ] && [ -n "$counted1" ]; then
    read -r f0 b0 <<<"$counted0"
    read -r f1 b1 <<<"$counted1"
    fps=$(awk -v f=$((f1 - f0)) -v s="$seconds" 'BEGIN { printf "%.1f", f / s }')
    [ "$f1" -gt "$f0" ] && bytes=$(((b1 - b0) / (f1 - f0)))
  fi
  printf '%-30s %-10s %8s %% %10s %% %9s %14s\n' "$label" "$size" "$proc" "$xsrv" "$fps" "$bytes"
}


echo "CPU time over ${measure} s of wall time after ${warmup} s, in % of one core ($(nproc) cores here)"
printf '%-30s %-10s %10s %12s %9s %14s\n' "program" "screen" "process" "X server" "frames/s" "bytes/frame"
missed=0
run_env=()
for size in $sizes; do
  run "$korvale" "$size" "saver" 1 0
  saver_proc=$proc saver_x=$xsrv saver_fps=$fps
  if [ -n "$before" ]; then
    run "$before" "$size" "saver before" 0 0
    before_proc=$proc before_x=$xsrv
  fi
  run "$floor_program" "$size" "floor: copy and present only" 0 0
  floor_proc=$proc floor_x=$xsrv
  process_ratio=$(ratio "$saver_proc" "$floor_proc")
  total_ratio=$(ratio "$(sum "$saver_proc" "$saver_x")" "$(sum "$floor_proc" "$floor_x")")
  echo "  saver/floor: process $process_ratio, process + X server $total_ratio"
  if [ -n "$before" ]; then
    echo "  before/floor: process $(ratio "$before_proc" "$floor_proc")," \
         "process + X server $(ratio "$(sum "$before_proc" "$before_x")" "$(sum "$floor_proc" "$floor_x")")"
  fi
  case $size in
    1920x1080) process_goal=0.3 total_goal=0.7 ;;
    3840x2160) process_goal=0.15 total_goal=0.6 ;;
    *) process_goal="" total_goal="" ;;
  esac
  if [ -n "$process_goal" ]; then
    within "$process_ratio" "$process_goal" || { echo "  process ratio above the goal of $process_goal"; missed=1; }
    within "$total_ratio" "$total_goal" || { echo "  process + X server ratio above the goal of $total_goal"; missed=1; }
  fi
  if [ "$size" = 7680x4320 ]; then
    at_least "$saver_fps" 29 || { echo "  below the goal of 30 frames a second"; missed=1; }
  fi
done

run "$korvale" 1920x1080 "saver --windowed, covered" 1 1 --windowed
within "$proc" 0.5 || { echo "  above the goal of 0.5 % while covered"; missed=1; }
# The window-image path, on SDL's software OpenGL.
run_env=(SDL_FRAMEBUFFER_ACCELERATION=1 KORVALE_TEST_REFUSE_PIXMAP=1)
run "$korvale" 1920x1080 "SDL_FRAMEBUFFER_ACCELERATION=1" 1 0
exit "$missed"
