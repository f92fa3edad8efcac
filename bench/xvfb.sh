# shellcheck shell=bash
# Sourced by the benchmark scripts: an Xvfb of their own.

# A display number no X server holds.
free_display() {
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  echo "$n"
}

# start_xvfb SIZE [XVFB_ARGS...]: starts Xvfb at SIZE (WxH) on a free
# display and waits until it answers; sets xvfb_pid and xvfb_display
# (":N"). -noreset: probes coming and going would otherwise reset the
# server, and a saver connecting just then would lose its connection.
# Exits 1 when the server does not start.
start_xvfb() {
  local size=$1
  shift
  xvfb_display=":$(free_display)"
  Xvfb "$xvfb_display" -screen 0 "${size}x24" -nolisten tcp -noreset "$@" >/dev/null 2>&1 &
  # shellcheck disable=SC2034  # read by the scripts that source this
  xvfb_pid=$!
  for _ in $(seq 100); do
    xdpyinfo -display "$xvfb_display" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "$(basename "$0" .sh): Xvfb $xvfb_display did not start" >&2
  exit 1
}
