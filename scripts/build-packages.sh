#!/usr/bin/env bash
# Builds the three Debian packages, pipkoro-fast-fly (the game),
# libalgif-dev (the codec for other programs) and algif-tools (the viewer
# and the converter), and puts the .deb files in OUT_DIR:
#
#    bash scripts/build-packages.sh [OUT_DIR [BUILD_DIR]]
#
# OUT_DIR defaults to build/packages, BUILD_DIR to build/deb.  The build tree
# is configured for the prefix /usr (so that the library goes to Debian's
# multiarch folder) with the compiler and linker flags Debian builds its
# own packages with (dpkg-buildflags, all hardening on); CPack then makes
# one package per install component (cmake/package.cmake).  Installs what
# is missing first, like the other commands.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
out=$(realpath -m "${1:-build/packages}")
build=$(realpath -m "${2:-build/deb}")

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS: the preprocessor's (_FORTIFY_SOURCE) join the
# compilers' flags.
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
# The Maintainer field, from the variables Debian's own tools read.
maintainer=()
if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  maintainer=(-DPACKAGE_MAINTAINER="$DEBFULLNAME <$DEBEMAIL>")
fi
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DALGIF_BUILD_TESTS=OFF -DALGIF_BUILD_BENCH=OFF "${maintainer[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
mkdir -p "$out"
cp "$build"/*.deb "$out"/
ls "$out"/*.deb
