#!/usr/bin/env bash
# Installs the Debian packages Korvale needs, and only those that are missing.
#   scripts/install-deps.sh          what building and running need
#   scripts/install-deps.sh test     also what the test suite needs
#   scripts/install-deps.sh painter  what the painter of data/plate.png needs
set -euo pipefail

runtime=(cmake make g++ pkg-config libsdl2-dev libsdl2-image-dev libx11-dev dpkg-dev file)
testing=(libgtest-dev libbenchmark-dev libpixman-1-dev xvfb xdotool x11-utils
         clang-14 libclang-rt-14-dev valgrind man-db)

painter=(libcairo2-dev libpng-dev)

want=("${runtime[@]}")
[ "${1:-}" = test ] && want+=("${testing[@]}")
[ "${1:-}" = painter ] && want+=("${painter[@]}")

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "korvale needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
