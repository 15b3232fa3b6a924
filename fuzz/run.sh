#!/usr/bin/env bash
# Runs the libFuzzer targets, which the sanitizer tree built with clang has
# (fuzz/CMakeLists.txt).
#
#   fuzz/run.sh bounded BUILD_DIR TARGET...
#                                   the short run of the test suite (a test
#                                   of the sanitizer tree): each target,
#                                   built already with its seeds beside it,
#                                   from the seed corpus with a fixed seed
#                                   and a fixed number of runs
#   fuzz/run.sh long SECONDS [DIR]  builds such a tree in DIR (default
#                                   build-fuzz/) and runs the targets side
#                                   by side (one process each;
#                                   FUZZ_TARGETS="..." picks some);
#                                   corpora, crashes and logs in DIR
#   fuzz/run.sh build DIR           only builds, in DIR
#
# A crash, leak, timeout or failed check stops the target with a report and
# leaves the input as crash-*/leak-*/timeout-* in the working folder; turn
# it into a file under fuzz/regressions/ named after what it broke.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mode=$1

# A sanitizer tree of the whole project with clang, the fuzz targets alone
# built (the targets lie in DIR/fuzz).
build() {
   CC=clang CXX=clang++ cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Debug \
      -DALGIF_SANITIZE=ON -DALGIF_ONCE_ONLY_TESTS=OFF >/dev/null
   cmake --build "$1" -j"$(nproc)" --target fuzz_targets >/dev/null
}

# The differential target also starts from the conformance suite.
extra_seeds() {
   if [ "$1" = fuzz_giflib ]; then
      echo seeds-suite
   fi
}

# Runs of a bounded run.  With its fixed seed a bounded run tries the same
# inputs every time, so it is a check that the targets still run clean,
# not a search: the differential target, cheap per input, takes many; the
# targets that draw every frame at 32 bits (up to the limits' tens of
# millions of pixels, under the sanitizers) take fewer.  Long runs search.
bounded_runs() {
   case "$1" in
      fuzz_giflib) echo 40000 ;;
      *) echo 10000 ;;
   esac
}

# Leaks are looked for after every input; UBSan stops at the first report.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

case "$mode" in
   build)
      build "$2"
      ;;
   bounded)
      dir=$2
      shift 2
      for target in "$@"; do
         rm -rf "$dir/corpus-$target"
         mkdir -p "$dir/corpus-$target"
         (cd "$dir" && "./$target" -seed=1 -runs="$(bounded_runs "$target")" -max_len=4096 \
             -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
             "corpus-$target" seeds $(extra_seeds "$target"))
      done
      ;;
   long)
      seconds=$2
      tree=${3:-"$root/build-fuzz"}
      targets=${FUZZ_TARGETS:-fuzz_load fuzz_roundtrip fuzz_giflib}
      build "$tree"
      dir=$tree/fuzz
      "$here/make-seeds.sh" "$dir/seeds" "$dir/seeds-suite"
      for target in $targets; do
         mkdir -p "$dir/corpus-$target" "$dir/artifacts-$target"
         (cd "$dir" && "./$target" -max_total_time="$seconds" -max_len=8192 \
             -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
             -artifact_prefix="artifacts-$target/" \
             "corpus-$target" seeds $(extra_seeds "$target") > "log-$target.txt" 2>&1) &
      done
      wait
      ;;
   *)
      echo "usage: $0 bounded BUILD_DIR TARGET... | long SECONDS [DIR] | build DIR" >&2
      exit 2
      ;;
esac
