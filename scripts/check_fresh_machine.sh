#!/usr/bin/env bash
# Proves the README's set-up on a new minimal Debian root, as a new user
# meets it: a root with nothing but `make`, a clean clone of the commit
# under test, `make run` first (its window must show the ride, and a key
# must end it with status 0), then `make test`, which must pass, then
# `make package`: lintian must find no error or warning in the source and
# binary packages, and the installed package must pass its autopkgtest;
# then the capture frames of every release must have the same pixels.
#   scripts/check_fresh_machine.sh [RELEASE...]   bookworm unless given
# Needs root (mmdebstrap, chroot, mounts). The root is made from this
# machine's own apt sources, with the release's name put in, and kept in
# $KORVALE_ROOT_CACHE (/var/cache/korvale-fresh) for the day.
set -Eeuo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm)
cache=${KORVALE_ROOT_CACHE:-/var/cache/korvale-fresh}
WINDOW_LIMIT=${WINDOW_LIMIT:-1200}  # s for make run to install, build and show its window

# shellcheck source=scripts/lib.sh
. scripts/lib.sh
[ "$(id -u)" -eq 0 ] || fail "needs root, for mmdebstrap, chroot and mounts"
commit=$(git rev-parse HEAD)

scripts/install-deps.sh fresh >/dev/null

work=$(mktemp -d /var/tmp/korvale-fresh.XXXXXX)
mounts=()
xvfb_pid=
run_pid=
cleanup() {
  local status=$?
  [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
  # Whatever still runs inside the root keeps its mounts busy.
  for dir in "$work"/root-*; do
    [ -d "$dir" ] || continue
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/root" 2>/dev/null)" = "$dir" ] && kill -KILL "${proc#/proc/}" 2>/dev/null
    done
  done
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  # Only once nothing is mounted below it.
  if ! grep -q " $work/" /proc/mounts; then rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo "check_fresh_machine: line $LINENO failed: $BASH_COMMAND" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# One display for every release; the roots reach it through the socket
# directory, bind-mounted.
start_xvfb 1280x800
display=$xvfb_display

# make_root RELEASE TARBALL: a minimal root with make, from this
# machine's apt sources and its Acquire settings, the suites renamed.
make_root() {
  local release=$1 tarball=$2 host_release sources=$work/$1.sources
  host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed "/^Suites:/s/$host_release/$release/g" /etc/apt/sources.list.d/debian.sources >"$sources"
  else
    sources=$work/$release.list
    grep -h '^deb ' /etc/apt/sources.list | sed "s/ $host_release/ $release/g" >"$sources"
  fi
  local options=()
  for conf in /etc/apt/apt.conf.d/*; do
    grep -q '^Acquire::' "$conf" && options+=(--aptopt="$conf")
  done
  mkdir -p "$cache"
  # mmdebstrap tells the output's format by its name's ending.
  mmdebstrap --quiet --variant=apt --include=make "${options[@]}" "$release" "$tarball.part.tar" "$sources"
  mv "$tarball.part.tar" "$tarball"
}

# in_root ROOT COMMAND...: runs a shell command in the root as a login
# of root would, with the test display.
in_root() {
  local root=$1
  shift
  chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb DISPLAY="$display" sh -c "cd /src/korvale && $*"
}

# shows_ride WINDOW: the window's picture is the painting, not black.
shows_ride() {
  DISPLAY=$display xwd -id "$1" -silent >"$work/shot.xwd" 2>/dev/null || return 1
  xwd_shows_picture <"$work/shot.xwd"
}

check_release() {
  local release=$1 tarball root=$work/root-$1 started
  tarball=$cache/$release-$(date +%F).tar
  started=$(date +%s)
  [ -f "$tarball" ] || make_root "$release" "$tarball"
  mkdir -p "$root"
  tar -xf "$tarball" -C "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc" && mounts+=("$root/proc")
  mount --bind /dev "$root/dev" && mounts+=("$root/dev")
  mount --bind /dev/pts "$root/dev/pts" && mounts+=("$root/dev/pts")
  # A machine's /dev/shm is a tmpfs anyone may write, which the bind of
  # /dev leaves out: wlroots (sway, in the Wayland tests) keeps its
  # output's buffers there.
  mount --bind /dev/shm "$root/dev/shm" && mounts+=("$root/dev/shm")
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounts+=("$root/tmp/.X11-unix")
  mkdir -p "$root/src"
  git clone --quiet --no-local "$repo" "$root/src/korvale"
  git -C "$root/src/korvale" checkout --quiet "$commit"
  echo "== $release: a root with make, $(($(date +%s) - started)) s"

  # make run first: it installs, builds and opens the window.
  started=$(date +%s)
  in_root "$root" make run >"$work/$release-run.log" 2>&1 &
  run_pid=$!
  local window=
  for _ in $(seq $((WINDOW_LIMIT * 2))); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --classname '^korvale$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.5
  done
  [ -n "$window" ] || { tail -n 30 "$work/$release-run.log" >&2; fail "$release: make run showed no window"; }
  echo "== $release: make run showed its window after $(($(date +%s) - started)) s"
  local shown=no
  for _ in $(seq 60); do
    shows_ride "$window" && { shown=yes; break; }
    sleep 0.5
  done
  [ $shown = yes ] || fail "$release: the window does not show the ride"
  DISPLAY=$display xdotool windowfocus --sync "$window" key space
  local status=0
  wait "$run_pid" || status=$?
  run_pid=
  [ $status -eq 0 ] || { tail -n 30 "$work/$release-run.log" >&2; fail "$release: make run ended with status $status after a key"; }
  echo "== $release: a key ended make run with status 0"

  started=$(date +%s)
  in_root "$root" make test >"$work/$release-test.log" 2>&1 || {
    tail -n 60 "$work/$release-test.log" >&2
    fail "$release: make test failed"
  }
  echo "== $release: make test passed in $(($(date +%s) - started)) s ($(grep -Eo 'tests failed out of [0-9]+' "$work/$release-test.log" | tail -n 1 | sed 's/.*out of //') tests)"

  # The Debian package as a maintainer meets it: the clone's source and
  # binary packages built by dpkg-buildpackage (make package), held to
  # this release's lintian, installed, and its own tests (debian/tests)
  # run on the installed package by autopkgtest, in this root itself.
  started=$(date +%s)
  in_root "$root" make package >"$work/$release-package.log" 2>&1 || {
    tail -n 40 "$work/$release-package.log" >&2
    fail "$release: make package failed"
  }
  echo "== $release: make package built the source and binary packages in $(($(date +%s) - started)) s"
  started=$(date +%s)
  in_root "$root" 'lintian --fail-on error,warning --pedantic --display-info build/korvale_*.changes' \
    >"$work/$release-lintian.log" 2>&1 || { cat "$work/$release-lintian.log" >&2; fail "$release: lintian fails the package"; }
  echo "== $release: lintian --pedantic finds no error or warning in the source and binary packages ($(($(date +%s) - started)) s)"
  sed 's/^/   /' "$work/$release-lintian.log"
  started=$(date +%s)
  # shellcheck disable=SC2016  # expanded in the root's shell
  in_root "$root" 'set -e; scripts/install-deps.sh pkgtest >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./build/korvale_*.deb >/dev/null
    autopkgtest build/korvale_*.changes -- null' >"$work/$release-autopkgtest.log" 2>&1 || {
    tail -n 40 "$work/$release-autopkgtest.log" >&2
    fail "$release: the installed package fails its autopkgtest"
  }
  echo "== $release: installed the package; autopkgtest passed in $(($(date +%s) - started)) s:"
  # The summary: one line a test, up to autopkgtest's next message.
  awk '/@@@@ summary/ { on = 1; next } on && /^autopkgtest \[/ { exit } on { print "   " $0 }' \
    "$work/$release-autopkgtest.log"

  # The capture frames as pixels, to compare between releases: the PNG
  # bytes may differ with the encoder's version, the pixels must not.
  # shellcheck disable=SC2016  # expanded in the root's shell
  in_root "$root" 'set -e; for size in 1280x720 777x477; do build/korvale --capture /tmp/frames-$size $size >/dev/null; done
    g++ -std=c++20 -O2 tools/pixel_digest.cpp $(pkg-config --cflags --libs SDL2_image) -o /tmp/pixel_digest
    cd /tmp && ./pixel_digest frames-*/*.png' >"$work/$release.digests"
  [ "$(wc -l <"$work/$release.digests")" -eq 8 ] || fail "$release: expected 8 capture frames, got: $(cat "$work/$release.digests")"
}

for release in "${releases[@]}"; do
  check_release "$release"
done

first=${releases[0]}
for release in "${releases[@]:1}"; do
  if ! cmp -s "$work/$first.digests" "$work/$release.digests"; then
    diff "$work/$first.digests" "$work/$release.digests" >&2 || true
    fail "the capture frames of $release differ from those of $first"
  fi
  echo "== $release: the capture frames have the same pixels as on $first"
done
