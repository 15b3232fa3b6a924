#!/usr/bin/env bash
# Makes the benchmark pictures in the folder given as the only argument:
# ImageMagick's built-in pictures (and a seeded plasma) scaled to 1600x1200 -
# 2000x1500 and quantised to 256 colours; a 48-frame 800x600 animation of
# full frames with one global palette; and a 45-frame 640x480 animation of
# the kind games and web pages have: a full first frame, then small frames
# at offsets where sprites moved, unchanged pixels transparent (gifsicle's
# -O2 makes those).  Files already there are kept.
set -euo pipefail
dir=${1:?usage: make-inputs.sh OUTPUT_DIR}
mkdir -p "$dir"
cd "$dir"
# ImageMagick's own binary: "convert" may be a wrapper.
convert=$(command -v convert-im6.q16 || command -v convert)

make() {   # make NAME convert-arguments...
   local name=$1
   shift
   [ -s "$name.gif" ] && return 0
   "$convert" "$@" "$name.tmp.gif"
   mv "$name.tmp.gif" "$name.gif"
}

make rose_1600x1200 rose: -resize '1600x1200!' -colors 256
make wizard_2000x1500 wizard: -resize '2000x1500!' -colors 256
make logo_2000x1500 logo: -resize '2000x1500!' -colors 256
make plasma_1600x1200 -seed 7 -size 1600x1200 plasma:fractal -colors 256

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The rose turning and zooming, frame by frame, quantised to one shared
# palette (+map) so every frame is a full 800x600 image.
if [ ! -s anim_800x600x48.gif ]; then
   for i in $(seq 0 47); do
      "$convert" rose: -resize '800x600!' -background '#203040' \
         -distort SRT "$((100 + i % 12)),$((i * 7 - 160))" \
         "$tmp/$(printf %02d "$i").miff"
   done
   "$convert" -delay 4 "$tmp"/*.miff -colors 256 +map -loop 0 anim_800x600x48.tmp.gif
   mv anim_800x600x48.tmp.gif anim_800x600x48.gif
fi

# Three sprites (the rose, the wizard, the logo, each 60 to 90 pixels wide)
# flying together across a plasma background: each frame changes one area
# of about 200 x 130 pixels.
if [ ! -s sprites_640x480x45.gif ]; then
   "$convert" -seed 3 -size 640x480 plasma:fractal -blur 0x2 "$tmp/bg.miff"
   "$convert" rose: -resize 70x "$tmp/s1.miff"
   "$convert" wizard: -resize 60x "$tmp/s2.miff"
   "$convert" logo: -resize 90x -fuzz 10% -transparent white "$tmp/s3.miff"
   for i in $(seq 0 44); do
      x=$((10 + i * 10)) y=$((40 + (i * 17) % 250))
      "$convert" "$tmp/bg.miff" \
         "$tmp/s1.miff" -geometry "+$x+$y" -composite \
         "$tmp/s2.miff" -geometry "+$((x + 70 + i % 5))+$((y + 10))" -composite \
         "$tmp/s3.miff" -geometry "+$((x + 20))+$((y + 50 - i % 7))" -composite \
         "$tmp/f$(printf %02d "$i").miff"
   done
   # One palette for all, without dithering, so that unchanged areas stay
   # unchanged from frame to frame.
   "$convert" "$tmp"/f00.miff "$tmp"/f44.miff +append +dither -colors 256 -unique-colors "$tmp/palette.gif"
   "$convert" -delay 5 "$tmp"/f*.miff +dither -remap "$tmp/palette.gif" -loop 0 "$tmp/full.gif"
   gifsicle -O2 "$tmp/full.gif" > sprites_640x480x45.tmp.gif
   mv sprites_640x480x45.tmp.gif sprites_640x480x45.gif
fi
ls -l ./*.gif
