#!/usr/bin/env bash
# Builds the Debian package (make package: the source package and the
# binary one, unless built since the last change), holds both to Debian's
# policy with lintian,
# installs it, checks the files the hosts and man look for, runs the
# installed program as a user and the hosts would, and removes the package
# again, also when a check fails.
#   scripts/check_package.sh            uses the build directory "build"
#   BUILD=dir scripts/check_package.sh  uses another one
# Needs root, for installing the package.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
APT=(apt-get -y -qq -o DPkg::Lock::Timeout=300)

# shellcheck source=scripts/lib.sh
. scripts/lib.sh

[ "$(id -u)" -eq 0 ] || fail "needs root to install the package"

make package BUILD="$BUILD"
debs=("$BUILD"/korvale_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one package in $BUILD, found: ${debs[*]}"; fi
deb=$(realpath "${debs[0]}")
changes=${deb%.deb}.changes
[ -f "$changes" ] || fail "no $changes beside $deb"

# The source package and the binary one. Errors and warnings fail;
# lintian prints them, one tag a line.
lintian --fail-on error,warning "$changes" || fail "lintian finds errors or warnings in $changes"

work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive "${APT[@]}" purge korvale >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "installing $deb"
DEBIAN_FRONTEND=noninteractive "${APT[@]}" install "$deb" >/dev/null

desktop_file=/usr/share/applications/screensavers/korvale.desktop
for path in /usr/bin/korvale /usr/lib/korvale/korvale /usr/lib/korvale/plate.png /usr/share/korvale/plate.png \
            /usr/libexec/xscreensaver/korvale /usr/share/doc/korvale/README.Debian \
            /usr/share/man/man6/korvale.6.gz /usr/share/xscreensaver/config/korvale.xml "$desktop_file" \
            /usr/share/doc/korvale/copyright /usr/share/doc/korvale/changelog.gz; do
  dpkg -L korvale | grep -qx "$path" || fail "the package does not list $path"
done
# The links are relative, and lead to the program and to its painting.
for case in /usr/bin/korvale:../lib/korvale/korvale:/usr/lib/korvale/korvale \
            /usr/libexec/xscreensaver/korvale:../../lib/korvale/korvale:/usr/lib/korvale/korvale \
            /usr/lib/korvale/plate.png:../../share/korvale/plate.png:/usr/share/korvale/plate.png; do
  IFS=: read -r link target leads_to <<<"$case"
  [ "$(readlink "$link")" = "$target" ] || fail "$link is not the link $target"
  [ "$(realpath "$link")" = "$leads_to" ] || fail "$link does not lead to $leads_to"
done
[ "$(man -w 6 korvale)" = /usr/share/man/man6/korvale.6.gz ] || fail "man does not find korvale(6) compressed"
warnings=$(MANWIDTH=80 man --warnings=w -l /usr/share/man/man6/korvale.6.gz 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
# Hints (a screensaver has no main menu category) are fine; nothing else is.
validation=$(desktop-file-validate "$desktop_file" 2>&1) || fail "desktop-file-validate rejects it: $validation"
complaints=$(grep -v ': hint: ' <<<"$validation" || true)
[ -z "$complaints" ] || fail "desktop-file-validate complains: $complaints"
grep -qx 'Exec=korvale --root' "$desktop_file" || fail "$desktop_file does not run korvale --root"
latest=$(gzip -dc /usr/share/doc/korvale/changelog.gz | dpkg-parsechangelog -l - -S Version)
[ "$latest" = "$(dpkg-query -W -f='${Version}' korvale)" ] ||
  fail "the changelog's latest entry, $latest, is not the package's version"

version=$(/usr/bin/korvale --version)
[ "$version" = "Korvale 1.0 — Brevisto" ] || fail "unexpected version line: $version"

# From another directory and through PATH: /usr/bin as the X screensaver
# daemon finds it, the fixed folder as MATE's and Xfce's screensavers do.
for folder in /usr/bin /usr/libexec/xscreensaver; do
  out=$work/capture${folder//\//-}
  saved=$(cd "$work" && PATH=$folder korvale --capture "$out" 320x200 1.1) ||
    fail "korvale from $folder failed its capture"
  [ "$saved" = "saved frame_1.0s.png" ] || fail "unexpected capture output from $folder: $saved"
  [ "$(head -c 8 "$out/frame_1.0s.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "korvale from $folder wrote no PNG at $out/frame_1.0s.png"
done

echo "check_package: the installed package works"
