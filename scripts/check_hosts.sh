#!/usr/bin/env bash
# Installs the Debian package and proves that the desktop's screensaver
# hosts list Korvale and show its ride, as a user meets them:
#  - MATE's screensaver, with nothing set up but the theme chosen: it must
#    find the theme through the package's .desktop file, start it from
#    /usr/libexec/xscreensaver when activated, and end it when deactivated;
#  - the X screensaver daemon, with the programs line the README gives
#    written into a fresh ~/.xscreensaver: `xscreensaver-command -select 1`
#    must show the ride, and deactivating must end it.
# Each runs as a user made for the run, with a fresh HOME, on its own Xvfb
# and its own session bus. "Shows the ride" means the whole screen, reduced
# to a few blocks, is close to a frame of the capture at the screen's size;
# the screen before activation must not pass the same test. Then the
# package is purged, and none of its files, processes or shared memory
# segments may be left.
#   scripts/check_hosts.sh            builds the package in "build"
#   BUILD=dir scripts/check_hosts.sh  in another directory
# Needs root: it installs the package and makes the user. Everything it
# started is stopped, the user removed and the package purged on any exit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
APT=(apt-get -y -qq -o DPkg::Lock::Timeout=300)
readonly SCREEN_W=1024 SCREEN_H=768
# Limits for anything awaited, generous for a loaded machine.
readonly START_LIMIT=60 SHOW_LIMIT=60 END_LIMIT=30
# The screen and the frame are compared as 32x24 blocks; the RMSE of
# the two, as a fraction of the full range, must stay below this. The
# ride's sway and streaks keep a true match near 0.01 to 0.02; the black
# screen before activation is about 0.2, and the script checks that it
# fails.
readonly BLOCKS=32x24 SAME_RIDE=0.06

# shellcheck source=scripts/lib.sh
. scripts/lib.sh
[ "$(id -u)" -eq 0 ] || fail "needs root, to install the package and make a user"

scripts/install-deps.sh hosts
make package BUILD="$BUILD"
debs=("$BUILD"/korvale_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one package in $BUILD, found: ${debs[*]}"; fi
deb=$(realpath "${debs[0]}")

work=$(mktemp -d)
chmod 755 "$work"
user=kvhosts$$
xvfb_pid='' bus_pid='' host_pid='' installed='' made_user=''

# Stops the processes of this run by their ids, the user's last, so that
# nothing of it outlives the script.
stop_everything() {
  local pid
  for pid in $host_pid $bus_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  host_pid='' bus_pid=''
  if [ -n "$made_user" ]; then
    for pid in $(pgrep -u "$user" || true); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  [ -z "$xvfb_pid" ] || kill -TERM "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}
cleanup() {
  local status=$?
  stop_everything
  [ -z "$installed" ] || DEBIAN_FRONTEND=noninteractive "${APT[@]}" purge korvale >/dev/null 2>&1 || true
  if [ -n "$made_user" ]; then
    # The user's processes take a moment to go after SIGKILL.
    for _ in $(seq 50); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
    userdel "$user" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# A user of its own, so that its processes and shared memory are told
# apart from everything else on the machine.
useradd --system --user-group --no-create-home --home-dir "$work/home" --shell /usr/sbin/nologin "$user"
made_user=1
mkdir "$work/home"
chown "$user:" "$work/home"

# -noreset keeps it up between the hosts' clients.
start_xvfb "${SCREEN_W}x${SCREEN_H}"
display=$xvfb_display

# Runs a command as the user, in a clean environment on this display.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$work/home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin \
    DISPLAY="$display" ${bus_address:+DBUS_SESSION_BUS_ADDRESS="$bus_address"} "$@"
}

bus_address=
as_user dbus-daemon --session --fork --print-address=4 --print-pid=5 4>"$work/bus.address" 5>"$work/bus.pid"
bus_address=$(head -n 1 "$work/bus.address")
bus_pid=$(head -n 1 "$work/bus.pid")
if [ -z "$bus_address" ] || [ -z "$bus_pid" ]; then fail "the session bus did not start"; fi

echo "installing $deb"
installed=1
DEBIAN_FRONTEND=noninteractive "${APT[@]}" install "$deb" >/dev/null
dpkg -L korvale >"$work/package-files"

# The ride as it looks on this screen: a frame of the capture at its size,
# reduced to blocks.
(cd "$work" && /usr/bin/korvale --capture "$work/frame" "${SCREEN_W}x${SCREEN_H}" 1.1 >/dev/null)
convert "$work/frame/frame_1.0s.png" -resize "$BLOCKS!" "$work/ride-blocks.png"

# Prints the RMSE of the screen's blocks against the ride's, as a fraction.
screen_difference() {
  xwd -root -silent -display "$display" | convert xwd:- -resize "$BLOCKS!" "$work/screen-blocks.png"
  local out status=0
  out=$(compare -metric RMSE "$work/screen-blocks.png" "$work/ride-blocks.png" null: 2>&1) || status=$?
  # compare ends with 1 when the pictures differ at all, 2 when it failed.
  [ "$status" -le 1 ] || fail "compare failed: $out"
  sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' <<<"$out"
}
shows_ride() {
  local difference
  difference=$(screen_difference)
  awk -v d="$difference" -v limit="$SAME_RIDE" 'BEGIN { exit !(d < limit) }'
}
# Whether `condition` holds within `limit` seconds, polling.
within() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 4))); do "$@" && return 0; sleep 0.25; done
  "$@"
}
korvale_runs() { pgrep -u "$user" -x korvale >/dev/null; }
no_korvale() { ! korvale_runs; }
# Whether the host started last has ended (a zombie has: it waits for us).
host_ended() { [ ! -e "/proc/$host_pid" ] || [ "$(awk '{ print $3 }' "/proc/$host_pid/stat" 2>/dev/null)" = Z ]; }

# expect_ride_shown HOST [LOG]: LOG, the host's own, may say why not.
expect_ride_shown() {
  local host=$1 log=${2:-/dev/null}
  within "$SHOW_LIMIT" shows_ride ||
    fail "$host: the screen does not show the ride (block difference $(screen_difference), limit $SAME_RIDE)" \
         "$(tail -n 2 "$log" | tr '\n' ' ')"
  korvale_runs || fail "$host: the screen shows the ride, but no korvale of the user runs"
  echo "$host: shows the ride (block difference $(screen_difference))"
}
expect_no_ride_yet() {
  local host=$1 difference
  difference=$(screen_difference)
  ! shows_ride || fail "$host: the screen passes for the ride before activation; the check proves nothing"
  no_korvale || fail "$host: korvale runs before activation"
  echo "$host: before activation, no ride (block difference $difference)"
}
expect_ended() {
  local host=$1
  within "$END_LIMIT" no_korvale || fail "$host: korvale still runs ${END_LIMIT} s after deactivation"
  echo "$host: deactivated, no korvale left"
}

# MATE's screensaver, with Korvale as its one theme and no lock.
check_mate() {
  as_user gsettings set org.mate.screensaver mode single
  as_user gsettings set org.mate.screensaver themes "['screensavers-korvale']"
  as_user gsettings set org.mate.screensaver lock-enabled false
  as_user gsettings set org.mate.screensaver idle-activation-enabled false
  as_user mate-screensaver --no-daemon --debug >"$work/mate.log" 2>&1 &
  host_pid=$!
  within "$START_LIMIT" as_user mate-screensaver-command --query >/dev/null 2>&1 ||
    fail "mate-screensaver did not answer on the session bus: $(tail -n 3 "$work/mate.log")"
  expect_no_ride_yet mate-screensaver
  as_user mate-screensaver-command --activate >/dev/null
  # Without the theme, or its program out of the host's folders, its log
  # ends "No command set for job" and the screen stays black.
  expect_ride_shown mate-screensaver "$work/mate.log"
  as_user mate-screensaver-command --deactivate >/dev/null
  expect_ended mate-screensaver
  as_user mate-screensaver-command --exit >/dev/null 2>&1 || true
  within "$END_LIMIT" host_ended || fail "mate-screensaver did not exit"
  wait "$host_pid" || true
  host_pid=
}

# The X screensaver daemon, from an account without ~/.xscreensaver: the
# file the README has users write, Korvale first in the list.
check_xscreensaver() {
  cat >"$work/home/.xscreensaver" <<'EOF'
programs:                                                                     \
  "Korvale"              korvale --root                                      \n\
EOF
  chown "$user:" "$work/home/.xscreensaver"
  as_user xscreensaver -no-splash >"$work/xscreensaver.log" 2>&1 &
  host_pid=$!
  within "$START_LIMIT" as_user xscreensaver-command -time >/dev/null 2>&1 ||
    fail "xscreensaver did not start: $(tail -n 3 "$work/xscreensaver.log")"
  expect_no_ride_yet xscreensaver
  as_user xscreensaver-command -select 1 >/dev/null
  expect_ride_shown xscreensaver "$work/xscreensaver.log"
  as_user xscreensaver-command -deactivate >/dev/null
  expect_ended xscreensaver
  as_user xscreensaver-command -exit >/dev/null 2>&1 || true
  within "$END_LIMIT" host_ended || fail "xscreensaver did not exit"
  wait "$host_pid" || true
  host_pid=
}

check_mate
check_xscreensaver
stop_everything

# Purged, nothing of the package may be left: of the paths it listed,
# only directories that other packages own too.
DEBIAN_FRONTEND=noninteractive "${APT[@]}" purge korvale >/dev/null
installed=
if dpkg-query -W -f='${Status}' korvale 2>/dev/null | grep -q installed; then fail "korvale is still installed"; fi
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # debhelper's packages list their root too, as "/.".
  [ "$path" != /. ] || continue
  [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
  fail "left after the purge: $path"
done <"$work/package-files"
left=$(pgrep -a -u "$user" || true)
[ -z "$left" ] || fail "processes of the run left: $left"
segments=$(ipcs -m | awk -v owner="$user" '$3 == owner')
[ -z "$segments" ] || fail "shared memory segments left: $segments"

echo "check_hosts: MATE's screensaver and the X screensaver daemon show Korvale; purged without a trace"
