#!/bin/sh
# Truecolour animations: our saver beside gifski, Pillow and ffmpeg, with
# SSIMULACRA and butteraugli (bench/truecolour.py says how).  Installs what
# it measures with: Debian's metrics, Pillow, NumPy, scikit-image's sample
# pictures and ffmpeg (apt-get, as root), gifski from npm into WORK/npm.
# Builds encode_frames in build-bench; copies the side-by-side crop to
# docs/truecolour-crop.png.
#
#   bench/truecolour.sh [WORK_DIR]      (default: build/truecolour)
#
# METRIC_STEP=N measures every N-th frame only; QUALITY=N saves ours at N;
# RUNS=N times each encoder N times and gives the least (3 by default).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/truecolour}
mkdir -p "$work/npm"
if [ "$(id -u)" = 0 ]; then
   apt-get install -y --no-install-recommends libjxl-devtools python3-pil python3-numpy \
      python3-skimage ffmpeg >/dev/null
fi
if [ ! -x "$work/npm/node_modules/gifski/bin/debian/gifski" ]; then
   (cd "$work/npm" && npm install --silent gifski >/dev/null)
fi
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release \
   -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
   -DALGIF_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target encode_frames -j2 >/dev/null
/usr/bin/python3 "$root/bench/truecolour.py" "$root/build-bench" "$work" \
   "$work/npm/node_modules/gifski/bin/debian/gifski"
cp "$work/side-by-side.png" "$root/docs/truecolour-crop.png"
