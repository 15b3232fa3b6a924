#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds programs against
# that copy only: a C and a C++ program with nothing but
# `pkg-config --cflags --libs algif`, then both again from a CMake project
# with find_package(algif).  All run headless and must print "ok".
#
#    test-install.sh BUILD_DIR SOURCE_DIR CC CXX "EXTRA_FLAGS"
#
# EXTRA_FLAGS are the sanitizer flags the library itself was built with
# (a sanitized archive links only into sanitized programs).
set -euo pipefail
build=$1 consumer=$2/tests/packages/consumer cc=$3 cxx=$4
read -r -a extra <<<"${5:-}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
for f in include/algif.h lib/libalgif.a lib/pkgconfig/algif.pc lib/cmake/algif/algifConfig.cmake; do
  [ -f "$prefix/$f" ] || fail "have no $f under the prefix, want it installed"
done

# Only the prefix's pkg-config file, so nothing can come from the source tree.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs algif) || fail "pkg-config does not know algif"
case $flags in *"$prefix"*) ;; *) fail "have pkg-config flags '$flags', want them to point into $prefix" ;; esac

cd "$work"
warn=(-Wall -Wextra -Werror)
# shellcheck disable=SC2086  # the flags are words by design
"$cc" -std=c99 "${warn[@]}" "${extra[@]}" "$consumer/consumer.c" -o consumer_c $flags ||
  fail "the C program does not build with the pkg-config flags"
# shellcheck disable=SC2086
"$cxx" -std=c++17 "${warn[@]}" "${extra[@]}" "$consumer/consumer.cpp" -o consumer_cpp $flags ||
  fail "the C++ program does not build with the pkg-config flags"
for prog in consumer_c consumer_cpp; do
  out=$(./$prog "$work/$prog.gif") || fail "$prog (pkg-config build) exited non-zero: $out"
  [ "$out" = ok ] || fail "$prog (pkg-config build): have '$out', want 'ok'"
done

unset PKG_CONFIG_PATH
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="${extra[*]}" -DCMAKE_CXX_FLAGS="${extra[*]}" \
  -DCMAKE_EXE_LINKER_FLAGS="${extra[*]}" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(algif) project does not configure"; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "find_package(algif) project does not build"; }
for prog in consumer_c consumer_cpp; do
  out=$("$work/cmake-build/$prog" "$work/cmake_$prog.gif") || fail "$prog (find_package build) exited non-zero: $out"
  [ "$out" = ok ] || fail "$prog (find_package build): have '$out', want 'ok'"
done
echo "install test passed"
