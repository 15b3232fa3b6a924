#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, builds the Debian
# packages, runs every test, runs the codec's tests on two other machines
# under emulation, then builds and runs the codec, tools and game tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer (with the fuzz
# targets' bounded runs) and the game's under ThreadSanitizer.  Each build
# is made once, in a stage of its own.  Any failure or sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each stage's time, summed up at the end (and on failure, so far as it got).
stages=()
stage() {
   local name=$1 start=$SECONDS; shift
   "$@"
   stages+=("$(printf '%4d s  %s' $((SECONDS - start)) "$name")")
}
report() { printf 'test.sh stage times:\n'; printf '  %s\n' "${stages[@]}"; }
trap report EXIT

stage "packages" scripts/install-deps.sh

# The product's optimisation without debug information, which would cost a
# third of the build (the sanitizer build below has it, for its reports).
stage "release configure" cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DALGIF_BUILD_BENCH=OFF
stage "release build" cmake --build build/release -j"$jobs"

# The Debian packages, in a tree of their own with Debian's flags; the
# release tests install them (tests/packages/test-packages.sh).
stage "package build" scripts/build-packages.sh build/packages build/deb
stage "release tests" ctest --test-dir build/release --output-on-failure -j"$jobs"

# The codec's tests again, cross-built for s390x (big-endian) and i386
# (32-bit) and run under qemu-user, against the release build's results.
stage "other machines" scripts/test-cross.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# The codec, tools and game tests again under the sanitizers, built with
# clang, whose tree also has the fuzz targets and runs each for a bounded
# number of inputs; the comparisons with other programs and the installed
# forms ran above and do not depend on the instrumentation, and the sweeps
# take a sample.
stage "sanitizer configure" env CC=clang CXX=clang++ \
      cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DALGIF_SANITIZE=ON \
      -DALGIF_BUILD_BENCH=OFF -DALGIF_ONCE_ONLY_TESTS=OFF
stage "sanitizer build" cmake --build build/asan -j"$jobs"
stage "sanitizer tests" ctest --test-dir build/asan --output-on-failure -j"$jobs"

# The game, its lock and its recorder's threads under ThreadSanitizer, which
# cannot share a program with the other sanitizers.
stage "thread configure" cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DALGIF_TSAN=ON
stage "thread build" cmake --build build/tsan -j"$jobs"
stage "thread tests" ctest --test-dir build/tsan --output-on-failure -j"$jobs"
