#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 (bookworm) packages the project needs, skipping what is there.
#   scripts/setup.sh           what building and running the program need (./run.sh)
#   scripts/setup.sh --tests   that, and what the tests and benchmarks add (./test.sh, bench/run)
# Not run as root, it calls apt-get through sudo. apt-get waits for another package
# manager's lock instead of failing.
set -euo pipefail

# Building and running: the compiler, CMake, Qt 6 with its tools (moc), the X (with XKB),
# Wayland and fontconfig client libraries the driver links, Qt's Wayland platform, and tclsh to
# start; file for cpack, which asks it about every file it packs (build-essential brings
# dpkg-shlibdeps).
run_packages=(
  build-essential cmake pkg-config file
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libxcb-xkb-dev libwayland-dev libfontconfig-dev qt6-wayland libicu-dev
  tcl
)

# Tests and benchmarks: the test frameworks, libtcl for the fuzzer, clang with libFuzzer and
# clang-format (the tree's style), a private X server, a window manager to run in it and the
# tools that type into it and look at it, a Wayland compositor (headless, and nested in the X
# server), the desktop entry, man page, AppStream and Debian package checks, git for the check
# that every tracked source names its licence, the process tools
# the tests look at children with, a session bus with the accessibility bus and its Python
# client for the screen-reader tests, Orca with speech-dispatcher's client (run with no speech
# server: the test reads what Orca would say from its log), the session bus's launcher that
# libdbus starts where there is no bus (the console must not let it), xterm to compare with in
# bench/run (and the X DAMAGE client library its resize timer links), and the faces the
# tests of laid-out text read glyphs from (Hebrew and Arabic in DejaVu, Devanagari, colour
# emoji).
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  tcl-dev
  clang libclang-rt-14-dev clang-format
  xvfb openbox xdotool x11-utils x11-xkb-utils imagemagick xclip weston
  desktop-file-utils man-db groff-base appstream
  dpkg-dev lintian
  git
  procps python3
  dbus-bin dbus-x11 at-spi2-core python3-pyatspi orca speech-dispatcher
  xterm libxcb-damage0-dev
  fonts-dejavu-core fonts-lohit-deva fonts-noto-color-emoji
)

packages=("${run_packages[@]}")
case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -qq)
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update
$sudo env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install --no-install-recommends "${missing[@]}"
