#!/usr/bin/env bash
# The full-screen saver's CPU use under Weston beside the same saver on X11,
# from one run: for each size, the saver on its own Xvfb (the X11 path),
# then the saver as a client of Weston (pixman renderer, X11 backend, its
# output a window of the same size on an Xvfb of its own, the client with
# SDL_VIDEODRIVER=wayland), then (when BEFORE names one) another build the
# same two ways. Reports each process's CPU and the display side's (the
# Xvfb on X11; Weston plus its Xvfb under Weston), and the ratios Weston
# over X11: saver, and display side. The saver reports its frames
# (KORVALE_TEST_REPORT) where it can, which gives its frame rate and the
# bytes it copies a frame. Each run warms up, is measured over wall time
# from /proc/PID/stat (utime + stime), ends with SIGTERM and must end by it.
#
#   bench/wayland_cpu_use.sh [KORVALE]        default build/korvale
#   BEFORE=other/korvale bench/wayland_cpu_use.sh   also that build, side by side
#   SIZES="1920x1080" MEASURE_SECONDS=20 WARMUP_SECONDS=3 bench/wayland_cpu_use.sh
#   RUN_ENV="KORVALE_TEST_WINDOW_PICTURE=1" bench/wayland_cpu_use.sh   variables for KORVALE's runs
#
# Exits 1 when a run fails or a goal is missed: under Weston the saver at
# most 2 times its CPU on X11, and Weston with its Xvfb at most 1.5 times
# the X server's CPU on X11, at every size.
set -euo pipefail

korvale=${1:-build/korvale}
before=${BEFORE:-}
sizes=${SIZES:-1920x1080 3840x2160}
measure=${MEASURE_SECONDS:-20}
warmup=${WARMUP_SECONDS:-3}
read -r -a run_env <<<"${RUN_ENV:-}"
saver_goal=2
display_goal=1.5

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
[ -x "$korvale" ] || fail "no program at $korvale"
[ -z "$before" ] || [ -x "$before" ] || fail "no program at $before"
for tool in Xvfb xdpyinfo weston; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done

work=$(mktemp -d)
chmod 700 "$work"
xvfb_pid=""
weston_pid=""
saver_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  for pid in "$saver_pid" "$weston_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Weston as the tests run it: no panel, no animations, never idle.
cat >"$work/weston.ini" <<'INI'
[shell]
background-color=0xffff00ff
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
INI
mkdir -m 700 "$work/runtime" "$work/no-plugins"

# shellcheck source=bench/measure.sh
. "$(dirname "$0")/measure.sh"


start_weston() {
  local display=$1 size=$2
  rm -f "$work/runtime/korvale-bench"*
  env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET DISPLAY=":$display" XDG_RUNTIME_DIR="$work/runtime" \
    weston --backend=x11-backend.so --use-pixman --width="${size%x*}" --height="${size#*x}" \
    --socket=korvale-bench --config="$work/weston.ini" --idle-time=0 >"$work/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do
    [ -e "$work/runtime/korvale-bench" ] && { sleep 1; return; }
    sleep 0.1
  done
  fail "weston did not start: $(cat "$work/weston.log")"
}

# run PROGRAM SIZE LABEL ON_WESTON [VAR=VALUE...]: runs PROGRAM full screen
# with the variables, on X11 or under Weston, on a fresh Xvfb of SIZE.
# Prints a row and sets $proc and $display_side.
run() {
  local program=$1 size=$2 label=$3 on_weston=$4
  shift 4
  local display report
  report="$work/report"
  start_xvfb "$size"
  display=${xvfb_display#:}
  local client_env=(DISPLAY=":$display")
  if [ "$on_weston" = 1 ]; then
    start_weston "$display" "$size"
    client_env=(-u DISPLAY WAYLAND_DISPLAY=korvale-bench XDG_RUNTIME_DIR="$work/runtime" SDL_VIDEODRIVER=wayland
                LIBDECOR_PLUGIN_DIR="$work/no-plugins")
  fi
  env "${client_env[@]}" KORVALE_TEST_REPORT=1 "$@" "$program" >"$report" 2>"$work/saver.err" &
  saver_pid=$!
  local pixels=$((${size%x*} * ${size#*x}))
  sleep "$warmup"
  sleep $((pixels / 8000000))
  local s0 w0=0 x0 t0 s1 w1=0 x1 t1 f0 f1
  kill -USR2 "$saver_pid"
  sleep 0.3
  f0=$(grep '^presented ' "$report" | tail -n 1 | awk '{ print $2, $5 }' || true)
  s0=$(cpu_ticks "$saver_pid"); x0=$(cpu_ticks "$xvfb_pid"); t0=$(now)
  [ -z "$weston_pid" ] || w0=$(cpu_ticks "$weston_pid")
  sleep "$measure"
  s1=$(cpu_ticks "$saver_pid"); x1=$(cpu_ticks "$xvfb_pid"); t1=$(now)
  [ -z "$weston_pid" ] || w1=$(cpu_ticks "$weston_pid")
  kill -USR2 "$saver_pid"
  sleep 0.3
  f1=$(grep '^presented ' "$report" | tail -n 1 | awk '{ print $2, $5 }' || true)
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

  kill -TERM "$saver_pid"
  local status=0
  wait "$saver_pid" || status=$?
  saver_pid=""
  for pid in "$weston_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  weston_pid=""
  xvfb_pid=""
  if [ "$status" -ne $((128 + 15)) ]; then
    fail "$program ended with status $status ($label, $size): $(cat "$work/saver.err")"
  fi
  proc=$(percent $((s1 - s0)) "$seconds")
  local weston_cpu xvfb_cpu
  weston_cpu=$(percent $((w1 - w0)) "$seconds")
  xvfb_cpu=$(percent $((x1 - x0)) "$seconds")
  display_side=$(sum "$weston_cpu" "$xvfb_cpu")
  local fps="-" bytes="-"
  if [ -n "$f0" ] && [ -n "$f1" ]; then
    read -r n0 b0 <<<"$f0"
    read -r n1 b1 <<<"$f1"
    fps=$(awk -v f=$((n1 - n0)) -v s="$seconds" 'BEGIN { printf "%.1f", f / s }')
    [ "$n1" -gt "$n0" ] && bytes=$(((b1 - b0) / (n1 - n0)))
  fi
  [ "$on_weston" = 1 ] || weston_cpu="-"
  printf '%-24s %-10s %8s %% %9s %% %8s %% %9s %% %8s %12s\n' "$label" "$size" "$proc" "$weston_cpu" "$xvfb_cpu" \
    "$display_side" "$fps" "$bytes"
}

echo "CPU time over ${measure} s of wall time after ${warmup} s, in % of one core ($(nproc) cores here)"
printf '%-24s %-10s %10s %11s %10s %11s %8s %12s\n' "program" "screen" "saver" "Weston" "Xvfb" "display" \
  "frames/s" "bytes/frame"
missed=0
for size in $sizes; do
  run "$korvale" "$size" "saver on X11" 0 "${run_env[@]}"
  x11_proc=$proc x11_display=$display_side
  run "$korvale" "$size" "saver under Weston" 1 "${run_env[@]}"
  saver_ratio=$(ratio "$proc" "$x11_proc")
  display_ratio=$(ratio "$display_side" "$x11_display")
  if [ -n "$before" ]; then
    run "$before" "$size" "before on X11" 0
    before_x11_proc=$proc before_x11_display=$display_side
    run "$before" "$size" "before under Weston" 1
    echo "  before, Weston/X11: saver $(ratio "$proc" "$before_x11_proc")," \
         "display side $(ratio "$display_side" "$before_x11_display")"
  fi
  echo "  after, Weston/X11: saver $saver_ratio, display side $display_ratio"
  within "$saver_ratio" "$saver_goal" || { echo "  saver ratio above the goal of $saver_goal"; missed=1; }
  within "$display_ratio" "$display_goal" || { echo "  display side ratio above the goal of $display_goal"; missed=1; }
done
exit "$missed"
