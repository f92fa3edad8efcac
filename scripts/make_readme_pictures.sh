#!/usr/bin/env bash
# Makes the README's pictures of the ride, or checks that the committed ones
# are current.
#   scripts/make_readme_pictures.sh          writes doc/ride.png and doc/ride.webp
#   scripts/make_readme_pictures.sh --check  compares them with fresh ones
#   BUILD_DIR=/tmp/x scripts/make_readme_pictures.sh --check
# The still is frame_3.0s.png of a 1280 x 720 capture run reduced to
# 800 x 450; the capture is deterministic, so it must match pixel for pixel.
# The animation is the ride from 1 s to 3 s at 480 x 270, lossy WebP, whose
# decoded frames are compared loosely with fresh ones.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" pictures
build=${BUILD_DIR:-$root/build-pictures}
still=$root/doc/ride.png
ride=$root/doc/ride.webp

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVALE_README_PICTURES=ON \
      -DKORVALE_TESTS=OFF -DKORVALE_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target korvale readme_pictures >/dev/null
tool=$build/tools/readme_pictures/readme_pictures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Off screen whatever the environment says: the frames are the same.
SDL_VIDEODRIVER=dummy "$build/korvale" --capture "$work" 1280x720 >/dev/null
frame=$work/frame_3.0s.png

if [ "${1:-}" = --check ]; then
  status=0
  "$tool" check-still "$frame" "$still" || status=1
  "$tool" check-ride "$root/data/plate.png" "$ride" || status=1
  if [ "$status" -ne 0 ]; then
    echo "make_readme_pictures: the README's pictures are not current;" >&2
    echo "  run scripts/make_readme_pictures.sh and commit doc/ride.png and doc/ride.webp" >&2
    exit 1
  fi
  echo "doc/ride.png and doc/ride.webp are current"
  exit 0
fi

"$tool" still "$frame" "$still"
"$tool" ride "$root/data/plate.png" "$ride"
echo "wrote doc/ride.png ($(stat -c %s "$still") bytes) and doc/ride.webp ($(stat -c %s "$ride") bytes)"
