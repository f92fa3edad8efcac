# shellcheck shell=bash
# Sourced by the scripts here and in bench/: the line a script fails with,
# and an Xvfb of its own.

# fail MESSAGE...: the script's name and MESSAGE on standard error, then
# exit 1.
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

# step NAME COMMAND...: runs COMMAND between a line naming the step and one
# giving its outcome and elapsed time, so that a long run's log says where
# its time went and which step failed; returns COMMAND's status.
step() {
  local name=$1 started status=0
  shift
  started=$SECONDS
  echo "==> $name"
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "==> $name: passed in $((SECONDS - started)) s"
  else
    echo "==> $name: FAILED with status $status after $((SECONDS - started)) s" >&2
  fi
  return "$status"
}

# start_xvfb SIZE [XVFB_ARGS...]: starts Xvfb with one screen of SIZE (WxH,
# 24 bits) on a display it picks itself, and waits until it has said
# which; sets xvfb_pid and xvfb_display (":N"). -noreset: a server resets
# whenever its last client leaves, and a saver connecting just then (while
# a tool polls) would lose its connection. -s 0 -dpms: no one gives these
# displays input, so the server's own screen saver would come on after ten
# minutes (or the monitor power down), and the saver draws nothing then.
# Fails when the server does not start within 10 s.
start_xvfb() {
  local size=$1 said log
  shift
  said=$(mktemp) log=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -s 0 -dpms "$@" 3>"$said" >"$log" 2>&1 &
  # shellcheck disable=SC2034  # read by the scripts that source this
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$said" ] && break
    sleep 0.1
  done
  xvfb_display=":$(head -n 1 "$said")"
  local why
  why=$(tail -n 3 "$log")
  rm -f "$said" "$log"
  [ "$xvfb_display" != ":" ] || fail "Xvfb did not start: $why"
}
