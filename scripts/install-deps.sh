#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# skipping those already present.  Uses sudo when not run as root.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config liballegro4-dev
  # PNG writing (the desktop icon's build tool, algif-conv) and reading
  # PNG, JPEG, TGA and BMP in algif-conv (stb_image)
  libpng-dev libstb-dev
  # Debian packages: dpkg-shlibdeps and dpkg-buildflags, and file, which
  # CPack uses to find the programs among the packaged files
  dpkg-dev file
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
  # independent GIF decoders and encoders used as oracles (never linked by the product)
  libgif-dev gifsicle imagemagick python3-pil gdk-pixbuf-tests
  # a real window, its message boxes and keyboard for whole-program tests
  xvfb x11-utils xdotool
  # General MIDI patches for the game's music
  freepats
  # checks of the packages, the desktop entry and the man pages
  lintian desktop-file-utils groff-base man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
