#!/usr/bin/env bash
# The full-screen saver's CPU use under sway (wlroots, headless backend,
# pixman renderer) beside the same saver on X11, from one run, at one size
# in pixels: the saver on its own Xvfb, then as a client of sway with its
# output at scale 1 (the layer moved as a subsurface, and, for comparison,
# the window's picture copied) and at scale 2 (the output's mode the same
# pixels, the picture copied at buffer scale 2: a subsurface moves by whole
# surface units, two pixels there). Reports each process's CPU, the
# display side's (the Xvfb on X11, sway under sway) and the ratios to X11.
# Each run warms up, is measured over wall time from /proc/PID/stat (utime
# + stime), ends with SIGTERM and must end by it. sway refuses to run as
# root: run as root, sway and the saver run as the e2e tests' user
# (korvale-test), which must exist (the Wayland tests make it).
#
#   bench/sway_cpu_use.sh [KORVALE]          default build/korvale
#   SIZE=1920x1080 MEASURE_SECONDS=20 WARMUP_SECONDS=3 bench/sway_cpu_use.sh
#
# Exits 1 when a run fails.
set -euo pipefail

korvale=$(realpath "${1:-build/korvale}")
size=${SIZE:-1920x1080}
measure=${MEASURE_SECONDS:-20}
warmup=${WARMUP_SECONDS:-3}
user="korvale-test"

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
[ -x "$korvale" ] || fail "no program at $korvale"
for tool in Xvfb sway swaymsg; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done
as_user=()
if [ "$(id -u)" = 0 ]; then
  id "$user" >/dev/null 2>&1 || fail "no user $user for sway (run the Wayland tests once to make it)"
  as_user=(setpriv "--reuid=$(id -u "$user")" "--regid=$(id -g "$user")" --clear-groups --)
fi

work=$(mktemp -d)
chmod 755 "$work"
mkdir -m 700 "$work/runtime"
[ "${#as_user[@]}" = 0 ] || chown "$user:" "$work/runtime"
xvfb_pid=""
sway_pid=""
saver_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  for pid in "$saver_pid" "$sway_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/measure.sh
. "$(dirname "$0")/measure.sh"

# start_sway SCALE: sway with one output of the size's mode at SCALE.
start_sway() {
  printf 'xwayland disable\ndefault_border none\noutput * mode %s scale %s\n' "$size" "$1" >"$work/sway.config"
  rm -f "$work/runtime/"*
  "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u SWAYSOCK XDG_RUNTIME_DIR="$work/runtime" \
    HOME="$work/runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway --config "$work/sway.config" >"$work/sway.log" 2>&1 &
  sway_pid=$!
  for _ in $(seq 100); do
    sway_socket=$(find "$work/runtime" -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' | head -n 1)
    [ -n "$sway_socket" ] && { sleep 1; return; }
    sleep 0.1
  done
  fail "sway did not start: $(cat "$work/sway.log")"
}

# run LABEL SCALE [VAR=VALUE...]: the full-screen saver with the
# variables, on X11 (SCALE 0) or under sway at SCALE. Prints a row and
# sets $proc and $display_side.
run() {
  local label=$1 scale=$2
  shift 2
  local server_pid client=()
  if [ "$scale" = 0 ]; then
    start_xvfb "$size"
    server_pid=$xvfb_pid
    client=(env DISPLAY="$xvfb_display")
  else
    start_sway "$scale"
    server_pid=$sway_pid
    client=("${as_user[@]}" env -u DISPLAY WAYLAND_DISPLAY="$sway_socket" XDG_RUNTIME_DIR="$work/runtime"
            SDL_VIDEODRIVER=wayland)
  fi
  "${client[@]}" "$@" "$korvale" >"$work/saver.out" 2>"$work/saver.err" &
  saver_pid=$!
  sleep "$warmup"
  local s0 x0 t0 s1 x1 t1
  s0=$(cpu_ticks "$saver_pid"); x0=$(cpu_ticks "$server_pid"); t0=$(now)
  sleep "$measure"
  s1=$(cpu_ticks "$saver_pid"); x1=$(cpu_ticks "$server_pid"); t1=$(now)
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  kill -TERM "$saver_pid"
  local status=0
  wait "$saver_pid" || status=$?
  saver_pid=""
  for pid in "$sway_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  sway_pid="" xvfb_pid=""
  # setpriv passes the signal's status on as the saver's.
  [ "$status" -eq $((128 + 15)) ] || fail "the saver ended with status $status ($label): $(cat "$work/saver.err")"
  proc=$(percent $((s1 - s0)) "$seconds")
  display_side=$(percent $((x1 - x0)) "$seconds")
  printf '%-40s %8s %% %9s %%\n' "$label" "$proc" "$display_side"
}

echo "CPU time over ${measure} s of wall time after ${warmup} s, in % of one core ($(nproc) cores here), at $size pixels"
printf '%-40s %10s %11s\n' "program" "saver" "display"
run "saver on X11 (Xvfb)" 0
x11_proc=$proc x11_display=$display_side
for case in "1 moved subsurface" "1 window picture KORVALE_TEST_WINDOW_PICTURE=1" "2 window picture"; do
  read -r scale name1 name2 variable <<<"$case"
  if [ -n "${variable:-}" ]; then
    run "sway, scale $scale, $name1 $name2" "$scale" "$variable"
  else
    run "sway, scale $scale, $name1 $name2" "$scale"
  fi
  echo "  over X11: saver $(ratio "$proc" "$x11_proc"), display side $(ratio "$display_side" "$x11_display")"
done
