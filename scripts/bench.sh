#!/usr/bin/env bash
# The benchmarks in one command: installs what is missing, builds in
# build-bench (Release, -O2), makes the pictures, runs the codec benchmark
# three times (each with interleaved repetitions) and the game's frame
# benchmark once, and prints the medians, their spread between runs and the
# ratios the speed targets are stated in; then the animation-saving
# benchmark and the size table of saved animations against gifsicle -O3 and
# Pillow (bench/save-sizes.py).  Extra arguments go to the benchmark
# programs (e.g. --benchmark_filter=decode).
# ALGIF_BENCH_RUNS and ALGIF_BENCH_REPETITIONS change the counts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
   -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
   -DALGIF_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target codec_bench frame_bench save_bench resave_animation
bench/make-inputs.sh "$build/bench/inputs" >/dev/null

runs=${ALGIF_BENCH_RUNS:-3}
reps=${ALGIF_BENCH_REPETITIONS:-5}
common=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
        --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true)
codec_runs=()
for run in $(seq 1 "$runs"); do
   out="$build/bench/codec-$run.json"
   "$build/bench/codec_bench" "${common[@]}" \
      --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
   codec_runs+=("$out")
done
"$build/bench/frame_bench" "${common[@]}" \
   --benchmark_out="$build/bench/frame.json" --benchmark_out_format=json "$@" >/dev/null
/usr/bin/python3 bench/summarise.py --codec "${codec_runs[@]}" --frame "$build/bench/frame.json"
"$build/bench/save_bench" "${common[@]}" \
   --benchmark_out="$build/bench/save.json" --benchmark_out_format=json "$@"
/usr/bin/python3 bench/save-sizes.py "$build" "$build/save-sizes"
