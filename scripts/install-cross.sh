#!/usr/bin/env bash
# Installs what the cross tests (scripts/test-cross.sh) need to build the
# codec for s390x (big-endian, 64-bit) and i386 (little-endian, 32-bit) and
# run it under qemu-user, skipping what is already present.  Uses sudo when
# not run as root.
#
#   scripts/install-cross.sh [ARCH...]     (default: s390x i386)
#
# From Debian's archive: the foreign architecture, its C library (at exactly
# the native version, or apt refuses the pair), qemu-user, the cross
# compiler, and the target's C++ runtime, Allegro runtime, giflib and
# GoogleTest (all Multi-Arch: same, so they sit beside the native ones).
# Allegro's -dev package is not co-installable with the native one, so it
# is unpacked into a sysroot under build/cross/ARCH/sysroot instead, with
# the runtime it links against.
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(s390x i386)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

installed() {
   dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The GNU triplet of the cross compiler for a Debian architecture.
triplet() {
   case "$1" in
      s390x) echo s390x-linux-gnu ;;
      i386) echo i686-linux-gnu ;;
      *) echo "install-cross.sh: no cross compiler known for $1" >&2; exit 1 ;;
   esac
}

libc_version=$(dpkg-query -W -f='${Version}' libc6:amd64)
updated=0
apt_install() {
   if [ "$updated" -eq 0 ]; then
      $sudo apt-get update -qq
      updated=1
   fi
   echo "installing: $*"
   DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

for arch in "${arches[@]}"; do
   if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
      updated=0
   fi
   # The C library first and alone, pinned to the native version.
   installed "libc6:$arch" || apt_install "libc6:$arch=$libc_version"
   missing=()
   for p in qemu-user "g++-$(triplet "$arch")" "libstdc++6:$arch" "liballegro4.4:$arch" \
            "libgif-dev:$arch" "libgtest-dev:$arch"; do
      installed "$p" || missing+=("$p")
   done
   [ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

   # Allegro's headers, pkg-config file and link library, unpacked; so are
   # the picture libraries of algif-conv, whose packages are Multi-Arch:
   # same, which would tie the native ones to the versions this
   # architecture's archive has (the security archive may hold newer native
   # ones).
   sysroot="build/cross/$arch/sysroot"
   version=$(dpkg-query -W -f='${Version}' "liballegro4.4:$arch")
   stamp="$sysroot/.allegro-$version+pictures"
   if [ ! -e "$stamp" ]; then
      rm -rf "$sysroot"
      mkdir -p "$sysroot"
      debs=$(mktemp -d)
      chmod 755 "$debs"   # apt downloads as its own user
      (cd "$debs" && apt-get download -qq "liballegro4-dev:$arch=$version" \
                                          "liballegro4.4:$arch=$version" \
                                          "libpng-dev:$arch" "libpng16-16:$arch" \
                                          "zlib1g-dev:$arch" "zlib1g:$arch" \
                                          "libstb-dev:$arch" "libstb0:$arch")
      for deb in "$debs"/*.deb; do
         dpkg-deb -x "$deb" "$sysroot"
      done
      rm -rf "$debs"
      touch "$stamp"
   fi
done
