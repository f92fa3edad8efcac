#!/usr/bin/env bash
# The wallpaper's CPU use beside the saver's, from one run, at each size:
# the full-screen saver on its own Xvfb (the X11 path), the full-screen
# saver as a client of headless sway (pixman renderer), the wallpaper on
# sway's background layer, and the wallpaper covered by the full-screen
# saver. Reports each process's CPU and sway's (or the Xvfb's), in % of
# one core, measured over wall time from /proc/PID/stat (utime + stime)
# after a warm-up; every run ends with SIGTERM and must end by it. sway
# refuses root: run as root, sway and its clients run as a user made for
# the tests (korvale-test).
#
#   bench/wallpaper_cpu_use.sh [KORVALE]      default build/korvale
#   SIZES="1920x1080" MEASURE_SECONDS=20 WARMUP_SECONDS=3 bench/wallpaper_cpu_use.sh
#
# Exits 1 when a run fails, or when the covered wallpaper uses more than a
# tenth of what it uses when seen.
set -euo pipefail

korvale=$(realpath "${1:-build/korvale}")
sizes=${SIZES:-1920x1080 3840x2160}
measure=${MEASURE_SECONDS:-20}
warmup=${WARMUP_SECONDS:-3}
user="korvale-test"

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
# shellcheck source=bench/measure.sh
. "$(dirname "$0")/measure.sh"
[ -x "$korvale" ] || fail "no program at $korvale"
for tool in Xvfb sway swaymsg setpriv; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done
[ "$(id -u)" = 0 ] || fail "run as root: sway runs as the user $user"
id "$user" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"

work=$(mktemp -d)
chmod 755 "$work"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
chown "$user:" "$runtime"
printf 'xwayland disable\ndefault_border none\n' >"$work/sway.config"
chmod 644 "$work/sway.config"
pids=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A command run as sway's user, with sway's runtime directory; the pid of
# a command started in the background with it is the command's own.
as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups --
         env -u DISPLAY -u WAYLAND_SOCKET XDG_RUNTIME_DIR="$runtime" HOME="$runtime")

# start_sway SIZE: a headless sway with one output of SIZE; sets $sway_pid.
start_sway() {
  local size=$1
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway --config "$work/sway.config" \
    >"$work/sway.log" 2>&1 &
  sway_pid=$!
  pids+=("$sway_pid")
  local ipc=""
  for _ in $(seq 100); do
    ipc=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*' -print -quit)
    [ -n "$ipc" ] && [ -e "$runtime/wayland-1" ] && break
    sleep 0.1
  done
  [ -n "$ipc" ] || fail "sway did not start: $(cat "$work/sway.log")"
  "${as_user[@]}" SWAYSOCK="$ipc" swaymsg output '*' mode "$size" >/dev/null
}

# client ARGS...: the program as a client of sway, in the background; sets
# $client_pid.
client() {
  "${as_user[@]}" WAYLAND_DISPLAY=wayland-1 SDL_VIDEODRIVER=wayland "$korvale" "$@" 2>>"$work/client.err" &
  client_pid=$!
  pids+=("$client_pid")
}

# stop PID: SIGTERM, which must end it.
stop() {
  local status=0
  kill -TERM "$1"
  wait "$1" || status=$?
  [ "$status" -eq $((128 + 15)) ] || fail "a run ended with status $status: $(cat "$work/client.err")"
}

# measure PID...: the CPU of each, in % of one core, over the measuring time.
measure() {
  local before=() after=() t0 t1 pid
  for pid in "$@"; do before+=("$(cpu_ticks "$pid")"); done
  t0=$(now)
  sleep "$measure"
  for pid in "$@"; do after+=("$(cpu_ticks "$pid")"); done
  t1=$(now)
  local seconds i
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  for i in "${!before[@]}"; do printf '%s ' "$(percent $((after[i] - before[i])) "$seconds")"; done
  echo
}

row() { printf '%-34s %-10s %10s %10s %12s\n' "$@"; }

echo "CPU time over ${measure} s of wall time after ${warmup} s, in % of one core ($(nproc) cores here)"
row "run" "screen" "program" "covering" "display"
missed=0
for size in $sizes; do
  start_xvfb "$size"
  pids+=("$xvfb_pid")
  DISPLAY=$xvfb_display "$korvale" 2>>"$work/client.err" &
  saver=$!
  pids+=("$saver")
  sleep "$warmup"
  read -r saver_cpu xvfb_cpu < <(measure "$saver" "$xvfb_pid")
  stop "$saver"
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  row "saver on X11 (Xvfb)" "$size" "$saver_cpu" "-" "$xvfb_cpu"

  start_sway "$size"
  client
  saver=$client_pid
  sleep "$warmup"
  read -r saver_cpu sway_cpu < <(measure "$saver" "$sway_pid")
  stop "$saver"
  row "saver under sway" "$size" "$saver_cpu" "-" "$sway_cpu"

  client --wallpaper
  wallpaper=$client_pid
  sleep "$warmup"
  read -r seen_cpu sway_cpu < <(measure "$wallpaper" "$sway_pid")
  row "wallpaper under sway, seen" "$size" "$seen_cpu" "-" "$sway_cpu"

  client
  saver=$client_pid
  sleep "$warmup"
  read -r covered_cpu saver_cpu sway_cpu < <(measure "$wallpaper" "$saver" "$sway_pid")
  row "wallpaper covered by the saver" "$size" "$covered_cpu" "$saver_cpu" "$sway_cpu"
  stop "$saver"
  stop "$wallpaper"
  kill "$sway_pid"
  wait "$sway_pid" 2>/dev/null || true
  echo "  covered/seen: $(ratio "$covered_cpu" "$seen_cpu"), wallpaper/saver under sway: $(ratio "$seen_cpu" "$saver_cpu")"
  awk -v c="$covered_cpu" -v s="$seen_cpu" 'BEGIN { exit !(c <= s / 10) }' ||
    { echo "  the covered wallpaper uses more than a tenth of the seen one"; missed=1; }
done
exit "$missed"
