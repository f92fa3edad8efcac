#!/usr/bin/env bash
# Builds the Debian package, installs it, runs the installed program as a
# user would, and removes the package again, also when a check fails.
#   scripts/check_package.sh            uses the build directory "build"
#   BUILD=dir scripts/check_package.sh  uses another one
# Needs root, for installing the package.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
APT=(apt-get -y -qq -o DPkg::Lock::Timeout=300)

fail() {
  echo "check_package: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root to install the package"

rm -f "$BUILD"/korvale_*.deb
make package BUILD="$BUILD"
debs=("$BUILD"/korvale_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $BUILD, found: ${debs[*]}"
deb=$(realpath "${debs[0]}")

work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive "${APT[@]}" purge korvale >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "installing $deb"
DEBIAN_FRONTEND=noninteractive "${APT[@]}" install "$deb" >/dev/null

for path in /usr/bin/korvale /usr/lib/korvale/korvale /usr/lib/korvale/plate.png \
            /usr/share/man/man6/korvale.6 /usr/share/xscreensaver/config/korvale.xml; do
  dpkg -L korvale | grep -qx "$path" || fail "the package does not list $path"
done
[ "$(readlink /usr/bin/korvale)" = ../lib/korvale/korvale ] ||
  fail "/usr/bin/korvale is not the link ../lib/korvale/korvale"
[ "$(man -w 6 korvale)" = /usr/share/man/man6/korvale.6 ] || fail "man does not find korvale(6)"
warnings=$(MANWIDTH=80 man --warnings=w -l /usr/share/man/man6/korvale.6 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

version=$(/usr/bin/korvale --version)
[ "$version" = "Korvale 1.0 — Brevisto" ] || fail "unexpected version line: $version"

# From another directory and through PATH, as the daemon starts it.
saved=$(cd "$work" && PATH=/usr/bin:/bin korvale --capture "$work/x" 320x200 1.1)
[ "$saved" = "saved frame_1.0s.png" ] || fail "unexpected capture output: $saved"
[ "$(head -c 8 "$work/x/frame_1.0s.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the capture wrote no PNG at $work/x/frame_1.0s.png"

echo "check_package: the installed package works"
