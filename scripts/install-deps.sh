#!/usr/bin/env bash
# Installs the Debian packages Korvale needs, and only those that are missing.
#   scripts/install-deps.sh          what building and running need
#   scripts/install-deps.sh test     also what the tests, benchmarks and fuzzers need
#   scripts/install-deps.sh package  also what building and checking the Debian package need
#   scripts/install-deps.sh reproducible  also what checks that two package builds are the same
#   scripts/install-deps.sh pkgtest  also what runs the package's tests (autopkgtest)
#   scripts/install-deps.sh hosts    also the screensaver hosts the package is checked in
#   scripts/install-deps.sh fresh    also what proves the set-up on new Debian roots
#   scripts/install-deps.sh painter  also what the painter of data/plate.png needs
#   scripts/install-deps.sh pictures also what the README's pictures need
# As root it runs apt-get; otherwise it runs it through sudo where sudo is
# installed (asking for the password on the terminal), and where it is not,
# it prints the command to run and fails.
set -euo pipefail

# dpkg-dev gives the build Debian's hardening flags (dpkg-buildflags).
runtime=(cmake make g++ pkg-config dpkg-dev libsdl2-dev libpng-dev libdeflate-dev libx11-dev libxext-dev
         libxrandr-dev libxinerama-dev libxss-dev libwayland-dev wayland-protocols)
# clang and its runtime are the release's default version (14 on Debian 12,
# 19 on Debian 13), for the fuzzers and the leak checks. openbox and
# dbus-x11 (the session bus's launcher) are hosts the end-to-end tests run
# the saver beside. sway (wlroots; swaybg draws its background) and grim,
# its screenshots, are the second compositor the Wayland tests hold the
# saver's picture to; sway refuses root, and a root's tests make a user
# for it with passwd's useradd. libdecor's cairo plugin, which a desktop
# has (libdecor recommends it), draws the decorations the saver's windows
# must not get. clang-format and clang-tidy hold the code to the house
# style (.clang-format, .clang-tidy). swayidle is the idle daemon whose
# timeouts the wallpaper must let fire, swaylock the locker it must carry
# on under. wayland-info (wayland-utils) lists
# the globals sway offers a client through the tests' hiding proxy.
testing=(libsdl2-image-dev libgtest-dev libbenchmark-dev libpixman-1-dev libxfixes-dev libxres-dev xvfb xserver-xephyr
         xdotool x11-utils x11-xserver-utils weston clang libclang-rt-dev valgrind man-db desktop-file-utils openbox
         dbus-x11 shellcheck sway swaybg swayidle swaylock grim wayland-utils passwd libdecor-0-plugin-1-cairo clang-format
         clang-tidy)
# labwc, a second compositor the wallpaper is held to, is packaged from
# Debian 13 on; its tests skip where it is missing.
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
[ "$codename" = bookworm ] || testing+=(labwc)
# debhelper drives the source package's build (dpkg-buildpackage), which
# wants build-essential installed, not only a compiler and make; git
# lists the files it is built from and rsync copies them.
package=(build-essential dpkg-dev debhelper git rsync file lintian desktop-file-utils man-db)
# For the check that two builds give the same package: a locale to build
# in (the sources localedef compiles), and what shows how two differ.
reproducible=(locales diffoscope-minimal)
# What runs the package's own tests (debian/tests) on the installed package.
pkgtest=(autopkgtest)
# MATE's screensaver and the X screensaver daemon, on a private X server and
# session bus (dconf keeps the settings gsettings gives them), the
# screenshots and their comparison, and pgrep.
hosts=(mate-screensaver dconf-service dconf-gsettings-backend libglib2.0-bin xscreensaver dbus xvfb x11-apps
       imagemagick procps)
# What proves the set-up on new Debian roots: the root maker, a display for
# the saver in them, and what looks at its window.
fresh=(mmdebstrap xvfb xdotool x11-apps)
painter=(libcairo2-dev libpng-dev)
pictures=(libsdl2-image-dev libwebp-dev)

want=("${runtime[@]}")
case ${1:-} in
  '') ;;
  test) want+=("${testing[@]}") ;;
  package) want+=("${package[@]}") ;;
  reproducible) want+=("${reproducible[@]}") ;;
  pkgtest) want+=("${pkgtest[@]}") ;;
  hosts) want+=("${hosts[@]}") ;;
  fresh) want+=("${fresh[@]}") ;;
  painter) want+=("${painter[@]}") ;;
  pictures) want+=("${pictures[@]}") ;;
  *) echo "install-deps.sh: unknown group '$1' (test, package, reproducible, pkgtest, hosts, fresh, painter or pictures)" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "korvale needs these Debian packages: ${missing[*]}" >&2
    echo "install them as root with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "installing: ${missing[*]}"
# Waits for another apt or dpkg run to finish instead of failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=300)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
