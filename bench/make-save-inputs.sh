#!/usr/bin/env bash
# Makes the animations that bench/save-sizes.py resaves, in the folder given
# as the only argument, with ImageMagick's convert from its built-in
# pictures.  Files already there are kept.
#
#   rose_morph   the rose morphing into its mirror image, paler: 12 frames
#                of 70x46, each quantised to a palette of its own
#   logo_turn    the logo at 40 % turning by 10 degrees a frame, 10 frames
#                of 256x192 on white, each with a palette of its own
#   ball         a red ball bouncing on a transparent 160x90 screen, 16
#                frames, each cleared to transparent ("dispose background")
#   wizard_wave  the wizard at 50 % with a strip of it sliding sideways,
#                the rest still: 12 frames of 240x320, one palette
# bench/save-sizes.py and the save oracle test (tests/save_oracle) use them.
set -euo pipefail
dir=${1:?usage: make-save-inputs.sh OUTPUT_DIR}
convert=/usr/bin/convert   # Debian's ImageMagick, not a wrapper on the PATH
mkdir -p "$dir"
cd "$dir"

made() { [ -s "$1.gif" ]; }

made rose_morph || "$convert" -delay 8 rose: \( rose: -flop -modulate 100,100,50 \) \
   -morph 10 -loop 0 rose_morph.gif

if ! made logo_turn; then
   frames=()
   for a in 0 10 20 30 40 50 60 70 80 90; do
      frames+=(\( mpr:logo -distort SRT "$a" \))
   done
   "$convert" logo: -resize 40% -write mpr:logo +delete -delay 6 "${frames[@]}" \
      -loop 0 logo_turn.gif
fi

if ! made ball; then
   frames=()
   for i in $(seq 0 15); do
      x=$((10 + i * 8))
      y=$((20 + (i % 8) * (8 - i % 8) * 2))
      frames+=(\( -size 160x90 xc:none -fill red -stroke black
                  -draw "circle $x,$y $((x + 9)),$y" \))
   done
   "$convert" -delay 5 -dispose background "${frames[@]}" -loop 0 ball.gif
fi

if ! made wizard_wave; then
   frames=()
   for i in $(seq 0 11); do
      frames+=(\( mpr:wizard \( mpr:wizard -crop 266x40+0+140 +repage -roll +$((i * 6))+0 \)
                  -geometry +0+140 -composite \))
   done
   "$convert" wizard: -resize 50% -write mpr:wizard +delete -delay 10 "${frames[@]}" \
      -loop 0 wizard_wave.gif
fi
ls -l ./*.gif
