#!/usr/bin/env bash
# Rebuilds the painter, paints the plate again and compares it byte for byte
# with the committed data/plate.png, so the picture can always be traced
# back to the source that drew it.
#   scripts/check_plate.sh            build in build-painter/
#   BUILD_DIR=/tmp/x scripts/check_plate.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" painter
build=${BUILD_DIR:-$root/build-painter}
committed=$root/data/plate.png

if [ ! -f "$committed" ]; then
  echo "check_plate: $committed is missing" >&2
  exit 1
fi

cmake -S "$root/tools/paint_plate" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 >/dev/null

fresh=$(mktemp --suffix=.png)
trap 'rm -f "$fresh"' EXIT
"$build/paint_plate" "$fresh"

if cmp -s "$fresh" "$committed"; then
  echo "plate.png reproduces byte for byte"
  exit 0
fi
echo "check_plate: the painter no longer reproduces data/plate.png" >&2
echo "  committed: $(stat -c %s "$committed") bytes, $(sha256sum "$committed" | cut -d' ' -f1)" >&2
echo "  painted:   $(stat -c %s "$fresh") bytes, $(sha256sum "$fresh" | cut -d' ' -f1)" >&2
echo "  if the change to the painting is intended, run" >&2
echo "  $build/paint_plate data/plate.png and commit it with the source" >&2
exit 1
