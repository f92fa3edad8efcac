#!/usr/bin/env bash
# Proves that the Debian package builds reproducibly: the package built by
# `make package` (again only when a source changed) and a second build,
# from another folder, with another umask, time zone, locale and so time
# of day, must give byte-identical .deb files. dpkg-buildpackage takes the
# time of every file from the latest debian/changelog entry
# (SOURCE_DATE_EPOCH) and debhelper fixes the modes; the compiler maps the
# build folder away. Where the packages differ, diffoscope says how, and
# the check fails.
#   scripts/check_reproducible.sh [BUILD_DIR]   build unless given
# Needs what `scripts/install-deps.sh reproducible` installs (it runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
reference=${1:-build}

# shellcheck source=scripts/lib.sh
. scripts/lib.sh

scripts/install-deps.sh reproducible >/dev/null
make package BUILD="$reference"
reference=$(realpath "$reference")
mapfile -t debs < <(cd "$reference" && ls korvale_*.deb korvale-dbgsym_*.deb 2>/dev/null)
[ ${#debs[@]} -eq 2 ] || fail "expected korvale and korvale-dbgsym packages in $reference, found: ${debs[*]}"

work=$(mktemp -d /var/tmp/korvale-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A locale other than the usual C.UTF-8 or English, compiled for this run
# alone (LOCPATH) rather than installed on the machine.
mkdir "$work/locales"
localedef --quiet -i fr_CH -f UTF-8 "$work/locales/fr_CH.UTF-8" || fail "could not compile the locale fr_CH.UTF-8"

# Deeper, and named otherwise; UTC+14 puts the local time of day half a
# day away from a build in Europe's or America's time zones.
second=$work/elsewhere/at/another/depth
started=$(date +%s)
# The locale through env, since this shell cannot load it from LOCPATH.
(
  umask 0027
  env TZ=Pacific/Kiritimati LOCPATH="$work/locales" LANG=fr_CH.UTF-8 LC_ALL=fr_CH.UTF-8 LANGUAGE=fr_CH:fr \
    scripts/build_package.sh "$second" >/dev/null
) || fail "the second build failed"
echo "check_reproducible: second build (umask 0027, TZ=$(TZ=Pacific/Kiritimati date +%Z), fr_CH.UTF-8, in $second) took $(($(date +%s) - started)) s"

differ=()
for deb in "${debs[@]}"; do
  [ -f "$second/$deb" ] || fail "the second build made no $deb"
  if cmp -s "$reference/$deb" "$second/$deb"; then
    echo "check_reproducible: $deb is the same in both builds ($(sha256sum <"$second/$deb" | cut -c1-16))"
  else
    differ+=("$deb")
    diffoscope --text - --max-report-size 200000 "$reference/$deb" "$second/$deb" >&2 || true
  fi
done
[ ${#differ[@]} -eq 0 ] || fail "the two builds differ in ${differ[*]} (diffoscope's report above)"
