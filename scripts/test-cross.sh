#!/usr/bin/env bash
# The codec on other machines: built with Debian's cross compilers for
# s390x (big-endian, 64-bit) and i386 (little-endian, 32-bit) and run under
# qemu-user.  Each build (ALGIF_CROSS_TESTS_ONLY: the codec, its tools and
# the codec's tests, nothing else) runs the codec's unit tests, the reader
# against that machine's giflib on the tool corpus, and the corpus digest
# against the native one: every frame's indices and every composited
# picture as x86-64 has them.  scripts/test.sh runs it after the native
# release build, whose corpus and digest program it reuses.
#
#   scripts/test-cross.sh [ARCH...]     (default: s390x i386)
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(s390x i386)
scripts/install-cross.sh "${arches[@]}"
jobs=$(nproc)

# The native side: the tool corpus (the fixture tool_gifs of the native
# tests) and what the native codec makes of it.
native=build/release
[ -f "$native/CMakeCache.txt" ] ||
   cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
         -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build "$native" --target corpus_digest -j"$jobs"
corpus=$PWD/$native/tests/tool_gifs
compgen -G "$corpus/*.gif" > /dev/null ||
   ctest --test-dir "$native" -R '^tool_gifs\.make$' --output-on-failure
mkdir -p build/cross
digest=$PWD/build/cross/native-digest.txt
"$native/tests/reader_oracle/corpus_digest" "$corpus" > "$digest"

for arch in "${arches[@]}"; do
   dir=build/cross/$arch/build
   # The product's optimisation; no debug information, which would cost a
   # third of the build.
   cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
         -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DALGIF_CROSS_TESTS_ONLY=ON \
         -DALGIF_TOOL_GIFS="$corpus" -DALGIF_NATIVE_DIGEST="$digest"
   cmake --build "$dir" -j"$jobs"
   ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done
