#!/usr/bin/env bash
# The full-screen saver's CPU use under sway (wlroots, headless backend,
# pixman renderer) beside the same saver on X11, from one run, at each
# size in pixels: the saver on its own Xvfb, then as a client of sway with
# its output at scale 1 (the layer moved as a subsurface, and, for
# comparison, the window's picture copied) and at scale 2 (the output's
# mode the same pixels, the picture copied at buffer scale 2: a subsurface
# moves by whole surface units, two pixels there). Reports each process's
# CPU, the display side's (the Xvfb on X11, sway under sway) and the
# ratios to X11. Each run warms up, is measured over wall time from
# /proc/PID/stat (utime + stime), ends with SIGTERM and must end by it.
# sway refuses to run as root: run as root, sway and the saver run as the
# e2e tests' user (korvale-test), which must exist (the Wayland tests make
# it). (Weston's headless backend has no seat, without which SDL's Wayland
# driver does not run the saver: bench/wayland_cpu_use.sh measures Weston
# on its X11 backend.)
#
#   bench/sway_cpu_use.sh [KORVALE]          default build/korvale
#   SIZES="1920x1080 3840x2160" MEASURE_SECONDS=20 WARMUP_SECONDS=3 bench/sway_cpu_use.sh
#   PROFILE=DIR bench/sway_cpu_use.sh   also records the display side with perf
#
# With PROFILE, each run's display side is sampled by `perf record` (on
# the software clock, which virtual machines have too) over the measured
# time (perf's own cost is in the figures then), and DIR gets one report a
# run, its functions by their own share of the samples; the first lines
# are printed under the run's row.
#
# Exits 1 when a run fails.
set -euo pipefail

korvale=$(realpath "${1:-build/korvale}")
sizes=${SIZES:-1920x1080 3840x2160}
measure=${MEASURE_SECONDS:-20}
warmup=${WARMUP_SECONDS:-3}
profile=${PROFILE:-}
user="korvale-test"

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
[ -x "$korvale" ] || fail "no program at $korvale"
for tool in Xvfb sway swaymsg; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done
if [ -n "$profile" ]; then
  command -v perf >/dev/null || fail "perf is missing (linux-perf)"
  mkdir -p "$profile"
  profile=$(realpath "$profile")
fi
as_user=()
if [ "$(id -u)" = 0 ]; then
  id "$user" >/dev/null 2>&1 || fail "no user $user for sway (run the Wayland tests once to make it)"
  as_user=(setpriv "--reuid=$(id -u "$user")" "--regid=$(id -g "$user")" --clear-groups --)
fi

work=$(mktemp -d)
chmod 755 "$work"
mkdir -m 700 "$work/runtime"
[ "${#as_user[@]}" = 0 ] || chown "$user:" "$work/runtime"
server_pid=""
saver_pid=""
perf_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  for pid in "$perf_pid" "$saver_pid" "$server_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT


# shellcheck source=bench/measure.sh
. "$(dirname "$0")/measure.sh"

# wait_for_socket NAME LOG: until the runtime directory has a socket of
# NAME (a pattern); sets $socket.
wait_for_socket() {
  for _ in $(seq 100); do
    socket=$(find "$work/runtime" -maxdepth 1 -type s -name "$1" -printf '%f\n' | head -n 1)
    [ -n "$socket" ] && { sleep 1; return; }
    sleep 0.1
  done
  fail "the compositor did not start: $(cat "$2")"
}

# start_server KIND SIZE SCALE: the display the saver is run on, KIND
# xvfb or sway; sets $server_pid and $client (the saver's
# environment, and its user).
start_server() {
  local kind=$1 size=$2 scale=$3
  rm -rf "${work:?}/runtime/"*
  case $kind in
    xvfb)
      start_xvfb "$size"
      server_pid=$xvfb_pid
      client=(env DISPLAY="$xvfb_display")
      ;;
    sway)
      printf 'xwayland disable\ndefault_border none\noutput * mode %s scale %s\n' "$size" "$scale" >"$work/sway.config"
      "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u SWAYSOCK XDG_RUNTIME_DIR="$work/runtime" \
        HOME="$work/runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway --config "$work/sway.config" >"$work/server.log" 2>&1 &
      server_pid=$!
      wait_for_socket 'wayland-*' "$work/server.log"
      client=("${as_user[@]}" env -u DISPLAY WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$work/runtime"
              SDL_VIDEODRIVER=wayland)
      ;;
  esac
}

# run LABEL KIND SIZE SCALE [VAR=VALUE...]: the full-screen saver with the
# variables on a display of KIND at SIZE and SCALE. Prints a row and sets
# $proc and $display_side.
run() {
  local label=$1 kind=$2 size=$3 scale=$4
  shift 4
  start_server "$kind" "$size" "$scale"
  "${client[@]}" "$@" "$korvale" >"$work/saver.out" 2>"$work/saver.err" &
  saver_pid=$!
  sleep "$warmup"
  local name
  name=$(printf '%s-%s' "$size" "$label" | tr -c 'A-Za-z0-9.-' '-')
  if [ -n "$profile" ]; then
    perf record --quiet -e cpu-clock -g -p "$server_pid" -o "$work/perf.data" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  local s0 x0 t0 s1 x1 t1
  s0=$(cpu_ticks "$saver_pid"); x0=$(cpu_ticks "$server_pid"); t0=$(now)
  sleep "$measure"
  s1=$(cpu_ticks "$saver_pid"); x1=$(cpu_ticks "$server_pid"); t1=$(now)
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
    perf_pid=""
  fi
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  kill -TERM "$saver_pid"
  local status=0
  wait "$saver_pid" || status=$?
  saver_pid=""
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  # setpriv passes the signal's status on as the saver's.
  [ "$status" -eq $((128 + 15)) ] || fail "the saver ended with status $status ($label): $(cat "$work/saver.err")"
  proc=$(percent $((s1 - s0)) "$seconds")
  display_side=$(percent $((x1 - x0)) "$seconds")
  printf '%-34s %-10s %8s %% %9s %%\n' "$label" "$size" "$proc" "$display_side"
  if [ -n "$profile" ]; then
    perf report -i "$work/perf.data" --stdio --no-children --sort dso,symbol -g none --percent-limit 1 \
      >"$profile/$name.txt" 2>/dev/null || true
    grep -E '^ +[0-9.]+%' "$profile/$name.txt" | head -n 6 | sed 's/^ */    /' || echo "    (perf recorded nothing)"
  fi
}

echo "CPU time over ${measure} s of wall time after ${warmup} s, in % of one core ($(nproc) cores here)"
printf '%-34s %-10s %10s %11s\n' "program" "pixels" "saver" "display"
for size in $sizes; do
  run "saver on X11 (Xvfb)" xvfb "$size" 1
  x11_proc=$proc x11_display=$display_side
  for case in "sway 1 moved-subsurface" "sway 1 window-picture KORVALE_TEST_WINDOW_PICTURE=1" \
              "sway 2 window-picture"; do
    read -r kind scale path variable <<<"$case"
    run "$kind, scale $scale, ${path//-/ }" "$kind" "$size" "$scale" ${variable:+"$variable"}
    echo "  over X11: saver $(ratio "$proc" "$x11_proc"), display side $(ratio "$display_side" "$x11_display")"
  done
done
