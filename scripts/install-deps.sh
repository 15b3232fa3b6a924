#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# skipping those already present.  Uses sudo when not run as root.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config liballegro4-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
  # independent GIF decoders and encoders used as oracles (never linked by the product)
  libgif-dev gifsicle imagemagick python3-pil gdk-pixbuf-tests
  # a real window, its message boxes and keyboard for whole-program tests
  xvfb x11-utils xdotool
  # General MIDI patches for the game's music
  freepats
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
