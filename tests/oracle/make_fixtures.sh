#!/usr/bin/env bash
# Makes the GIF files that the oracle test decodes with both the codec and
# giflib.  Every file comes from ImageMagick's built-in pictures, gradients
# or seeded noise, encoded by ImageMagick or assembled by gifsicle, so the
# encoders are independent of the codec.  Run at test time:
#   make_fixtures.sh OUTDIR [convert-program] [gifsicle-program]
set -euo pipefail

out=$1
convert=${2:-convert}
gifsicle=${3:-gifsicle}
mkdir -p "$out"
rm -f "$out"/*.gif
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

im() { "$convert" "$@"; }
gs() { "$gifsicle" --no-warnings "$@"; }

# Palettes of 2 to 256 colours: every minimum code size from 2 to 8.
for n in 2 3 4 5 8 9 16 17 32 33 64 65 128 129 256; do
  im rose: -colors "$n" "palette_$n.gif"
done

# Large pictures: the 4096-entry string table fills many times over.
im logo: -resize 1000x -colors 256 big_logo.gif
im -seed 7 -size 400x300 xc: +noise Random -colors 256 big_noise.gif
im wizard: -colors 64 wizard_64.gif

# Interlaced, at many heights (the four passes hit small heights unevenly).
im rose: -colors 200 -interlace GIF interlace_rose.gif
for h in 1 2 3 4 5 6 7 8 9 10 11 17; do
  im -size "5x$h" gradient:red-blue -colors 8 -interlace GIF "interlace_h$h.gif"
done
gs --interlace big_noise.gif -o interlace_noise_gifsicle.gif

# GIF87a streams.
im rose: -colors 32 GIF87:gif87a_rose.gif
im -size 1x1 xc:red GIF87:gif87a_1x1.gif

# Odd sizes.
im -size 1x1 xc:blue size_1x1.gif
im -size 1x37 gradient:white-black -colors 16 size_1x37.gif
im -size 37x1 gradient:white-black -colors 16 size_37x1.gif
im -size 1x300 gradient:yellow-blue -colors 256 size_1x300.gif
im -size 300x1 gradient:yellow-blue -colors 256 size_300x1.gif

# Transparency.
im rose: -fuzz 15% -transparent '#FFFFFF' -colors 64 transparent_rose.gif
im logo: -resize 200x -fuzz 10% -transparent white transparent_logo.gif

# Frames for animations, each with its own palette.
im rose: -colors 16 "$work/f1.gif"
im logo: -resize 40x30 -colors 4 "$work/f2.gif"
im wizard: -resize 20x25 -colors 64 "$work/f3.gif"
im -size 10x10 xc:green "$work/f4.gif"
im granite: -resize 30x30 -colors 2 "$work/f5.gif"

# Every disposal method, offsets, delays, a loop count, local tables.
gs --loopcount=3 --logical-screen 80x60 \
  -d 10 -D none "$work/f1.gif" \
  -d 20 -D asis -p 5,3 "$work/f2.gif" \
  -d 30 -D background -p 30,20 "$work/f3.gif" \
  -d 0 -D previous -p 50,40 "$work/f4.gif" \
  -d 65535 -D 4 -p 0,0 "$work/f5.gif" \
  -D 7 -p 60,50 "$work/f4.gif" \
  -o anim_disposals_local.gif
# gifsicle's optimiser: cropped frames and transparent pixels.
gs -O3 anim_disposals_local.gif -o anim_optimised.gif
# Transparency set per frame by index.
gs -t 0 "$work/f1.gif" -t 3 -p 1,1 "$work/f2.gif" --no-transparent "$work/f4.gif" \
  -o anim_transparent.gif

# An ImageMagick animation with its own choice of disposals and tables.
im -delay 7 -dispose None rose: -dispose Background -page +10+5 \( logo: -resize 30x20 \) \
  -dispose Previous -page +30+10 \( wizard: -resize 16x16 \) -loop 0 -colors 32 anim_im.gif
im -delay 4 -size 16x16 -dispose Previous xc:red xc:green xc:blue -loop 2 anim_im_small.gif
