#!/usr/bin/env bash
# Runs capture runs under valgrind's memcheck: a whole capture and three
# that fail (a truncated painting, an output directory that cannot be made,
# no painting). Each must end with its own status and without an invalid
# read or write, a use of uninitialised memory or a definite leak.
#   scripts/memcheck.sh [PROGRAM]     build/korvale unless given
# Suppressions, for the system's libraries only, are in tests/valgrind.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/korvale}
[ -x "$program" ] || { echo "memcheck.sh: $program is not built (make build)" >&2; exit 2; }
readonly MEMCHECK_ERROR=99  # valgrind's status when it found something

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program alone in a directory, with the painting given (or none).
place() {  # DIR [PAINTING]
  mkdir -p "$1"
  cp "$program" "$1/korvale"
  [ $# -lt 2 ] || cp "$2" "$1/plate.png"
}

failed=0
check() {  # NAME EXPECTED-STATUS PROGRAM ARGS...
  local name=$1 expected=$2 status
  shift 2
  local start
  start=$(date +%s)
  set +e
  valgrind -q --error-exitcode=$MEMCHECK_ERROR --leak-check=full --errors-for-leak-kinds=definite \
    --track-origins=yes --suppressions=tests/valgrind.supp "$@" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  set -e
  if [ "$status" -eq "$expected" ]; then
    echo "memcheck: $name: status $status as expected, no errors ($(($(date +%s) - start)) s)"
  else
    echo "memcheck: $name: status $status, expected $expected" >&2
    cat "$work/$name.err" >&2
    failed=1
  fi
}

place "$work/whole" "$(dirname "$program")/plate.png"
check capture 0 "$work/whole/korvale" --capture "$work/shots" 640x360 4
for shot in frame_1.0s.png frame_1.4s.png frame_1.8s.png frame_3.0s.png; do
  [ -s "$work/shots/$shot" ] || { echo "memcheck: capture: $shot missing" >&2; failed=1; }
done

head -c 2000 "$(dirname "$program")/plate.png" >"$work/truncated.png"
place "$work/truncated" "$work/truncated.png"
check truncated-painting 2 "$work/truncated/korvale" --capture "$work/shots-2" 64x64 2

touch "$work/a-file"
check unmakeable-directory 2 "$work/whole/korvale" --capture "$work/a-file/shots" 64x64 2

place "$work/no-painting"
check no-painting 1 "$work/no-painting/korvale" --capture "$work/shots-3" 64x64 2

exit $failed
