#!/usr/bin/env bash
# The benchmarks in one command: installs what is missing, builds in
# build-bench (Release, -O2), makes the pictures, runs the codec and frame
# benchmarks with repetitions and prints medians and ratios to giflib.
# Extra arguments go to both benchmark programs (e.g. --benchmark_filter=decode).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
   -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j2 --target codec_bench frame_bench
bench/make-inputs.sh "$build/bench/inputs" >/dev/null

reps=${ALGIF_BENCH_REPETITIONS:-7}
common=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
        --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true)
"$build/bench/codec_bench" "${common[@]}" \
   --benchmark_out="$build/bench/codec.json" --benchmark_out_format=json "$@"
"$build/bench/frame_bench" "${common[@]}" \
   --benchmark_out="$build/bench/frame.json" --benchmark_out_format=json "$@"
/usr/bin/python3 bench/summarise.py "$build/bench/codec.json" "$build/bench/frame.json"
