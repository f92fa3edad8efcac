#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over the project's own
# sources in app/, scene/, reference/ and tests/, two files at a time, as
# compiled in BUILD_DIR; fails on any warning. BUILD_DIR must have been
# configured with CMAKE_EXPORT_COMPILE_COMMANDS on, and built far enough
# for the generated protocol header to exist.
#   scripts/check_tidy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

[ $# -eq 1 ] || fail "usage: scripts/check_tidy.sh BUILD_DIR"
build=$1
database=$build/compile_commands.json
[ -r "$database" ] || fail "no $database: configure $build with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"
tidy=$(command -v clang-tidy-14 || command -v clang-tidy) || fail "clang-tidy is not installed"

# The files the database compiles, of those folders: a file that is not
# built (the tests, in a build without them) has no flags to be read with.
root=$(pwd)
mapfile -t files < <(grep -o '"file": "[^"]*"' "$database" | cut -d'"' -f4 |
  grep -E "^$root/(app|scene|reference|tests)/.*\.cpp$" | sort -u)
[ "${#files[@]}" -gt 0 ] || fail "$database compiles none of the project's sources"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tidy_one INDEX FILE: clang-tidy's report of FILE in $work/INDEX.out, and
# a $work/INDEX.failed when clang-tidy itself failed (a file that does not
# compile, say).
tidy_one() {
  "$tidy" --quiet -p "$build" "$2" >"$work/$1.out" 2>&1 || touch "$work/$1.failed"
}

# Every file, two at a time; a header's warning comes once for every file
# that includes it, and is counted once.
tidy_all() {
  local i
  for i in "${!files[@]}"; do
    [ "$(jobs -rp | wc -l)" -lt 2 ] || wait -n
    tidy_one "$i" "${files[$i]}" &
  done
  wait
  cat "$work"/*.out >"$work/all"
  grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$work/all" | sed "s|^$root/||" | sort -u >"$work/findings" || true
  if [ -s "$work/findings" ] || compgen -G "$work/*.failed" >/dev/null; then
    cat "$work/all" >&2
    echo "$(wc -l <"$work/findings") findings:" >&2
    cat "$work/findings" >&2
    return 1
  fi
}

step "clang-tidy over ${#files[@]} files" tidy_all || fail "clang-tidy found something"
