#!/usr/bin/env bash
# Builds the Debian source and binary packages with dpkg-buildpackage from
# a copy of the tree's sources (what git tracks, and new files it does not
# ignore, as they are in the work tree): no build directory or other
# leftover gets into the source package, and the work tree stays as it
# is. The results, korvale_<version>.dsc and .tar.xz, and
# korvale_<version>_<arch>.deb, .buildinfo and .changes (and the debug
# symbols' korvale-dbgsym package), land in the output directory.
#   scripts/build_package.sh [OUTPUT_DIR]   build unless given
# JOBS (2 unless set) is the build's parallel jobs. Needs what
# `scripts/install-deps.sh package` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build}
JOBS=${JOBS:-2}

# shellcheck source=scripts/lib.sh
. scripts/lib.sh

command -v dpkg-buildpackage >/dev/null || fail "dpkg-buildpackage is missing (scripts/install-deps.sh package installs it)"
git rev-parse --show-toplevel >/dev/null 2>&1 || fail "not a git work tree: run dpkg-buildpackage in the unpacked source instead"
version=$(dpkg-parsechangelog -S Version)
mkdir -p "$out"
out=$(realpath "$out")
staging=$out/package
source=$staging/korvale-$version

rm -rf "$staging"
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
  rsync -a --from0 --files-from=- --no-implied-dirs ./ "$source/" ||
  fail "could not copy the sources to $source"
# A file git still tracks but the work tree has deleted is simply not there.

(cd "$source" && DEB_BUILD_OPTIONS="parallel=$JOBS ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc) >"$staging/build.log" 2>&1 || {
  tail -n 40 "$staging/build.log" >&2
  fail "dpkg-buildpackage failed; the whole log is $staging/build.log"
}

# The results only, once all of them are there.
changes=$staging/korvale_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
[ -f "$changes" ] || fail "dpkg-buildpackage left no $changes"
mapfile -t listed < <(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $5 }' "$changes")
results=("$changes" "${listed[@]/#/$staging/}")
for file in "${results[@]}"; do
  [ -f "$file" ] || fail "the build did not leave $file, which $changes lists"
done
# An older build's results go, so that one of each kind is left.
rm -f "$out"/korvale_* "$out"/korvale-dbgsym_*
mv -f "${results[@]}" "$out/"
rm -rf "$staging"
printf 'built %s\n' "${results[@]##*/}"
