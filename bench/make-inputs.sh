#!/usr/bin/env bash
# Makes the benchmark pictures in the folder given as the only argument:
# ImageMagick's built-in pictures (and a seeded plasma) scaled to 1600x1200 -
# 2000x1500 and quantised to 256 colours, and a 48-frame 800x600 animation
# with one global palette.  Files already there are kept.
set -euo pipefail
dir=${1:?usage: make-inputs.sh OUTPUT_DIR}
mkdir -p "$dir"
cd "$dir"

make() {   # make NAME convert-arguments...
   local name=$1
   shift
   [ -s "$name.gif" ] && return 0
   convert "$@" "$name.tmp.gif"
   mv "$name.tmp.gif" "$name.gif"
}

make rose_1600x1200 rose: -resize '1600x1200!' -colors 256
make wizard_2000x1500 wizard: -resize '2000x1500!' -colors 256
make logo_2000x1500 logo: -resize '2000x1500!' -colors 256
make plasma_1600x1200 -seed 7 -size 1600x1200 plasma:fractal -colors 256

# The animation: the rose turning and zooming, frame by frame, quantised
# to one shared palette (+map) so every frame is a full 800x600 image.
if [ ! -s anim_800x600x48.gif ]; then
   tmp=$(mktemp -d)
   trap 'rm -rf "$tmp"' EXIT
   for i in $(seq 0 47); do
      convert rose: -resize '800x600!' -background '#203040' \
         -distort SRT "$((100 + i % 12)),$((i * 7 - 160))" \
         "$tmp/$(printf %02d "$i").miff"
   done
   convert -delay 4 "$tmp"/*.miff -colors 256 +map -loop 0 anim_800x600x48.tmp.gif
   mv anim_800x600x48.tmp.gif anim_800x600x48.gif
fi
ls -l ./*.gif
