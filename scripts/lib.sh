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

# xwd_shows_picture < XWD: whether the window dump (xwd's format, 32 bits
# a pixel) on standard input is a picture, not a blank or black screen:
# most of its pixels lit, in more than a few colours.
xwd_shows_picture() {
  perl -e '
    local $/; my $d = <STDIN>;
    my ($header, $version, $format, $depth, $w, $h) = unpack("N6", $d);
    my ($bpp, $stride, $ncolors) = (unpack("N25", $d))[11, 12, 19];
    exit 1 unless $version == 7 && $bpp == 32;
    my $pixels = substr($d, $header + 12 * $ncolors);
    my ($lit, %colours) = (0);
    for (my $y = 0; $y < $h; $y += 4) {
      for (my $x = 0; $x < $w; $x += 4) {
        my $p = unpack("V", substr($pixels, $y * $stride + 4 * $x, 4)) & 0xffffff;
        $lit++ if $p > 0x101010;
        $colours{$p} = 1;
      }
    }
    my $seen = int(($h + 3) / 4) * int(($w + 3) / 4);
    exit(($lit > $seen / 2 && keys(%colours) > 100) ? 0 : 1);
  '
}
