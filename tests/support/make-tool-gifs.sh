#!/usr/bin/env bash
# The tool corpus: GIF files made by two encoders independent of the codec,
# ImageMagick and gifsicle, from their built-in pictures, gradients, seeded
# noise and drawing primitives, so the set is the same on every run.  The
# reader oracle decodes each with the codec and with giflib
# (tests/reader_oracle), the truncation and corruption sweeps cut and flip
# the small ones (tests/fuzz_replay), the save oracle saves them again
# (tests/save_oracle), and they seed the fuzzers (fuzz/make-seeds.sh).  The
# test suite makes it once, as the CTest fixture tool_gifs
# (tests/CMakeLists.txt).
#
#   make-tool-gifs.sh OUTDIR
#
# A missing tool fails the run with a message: scripts/install-deps.sh
# installs both.
set -euo pipefail

out=$1
# The Debian binary by its own name first; "convert" may be a wrapper.
convert=$(command -v convert-im6.q16 || command -v convert-im6 || command -v convert || true)
gifsicle=$(command -v gifsicle || true)
[ -n "$convert" ] || { echo "make-tool-gifs.sh: ImageMagick's convert is missing (scripts/install-deps.sh installs imagemagick)" >&2; exit 1; }
[ -n "$gifsicle" ] || { echo "make-tool-gifs.sh: gifsicle is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/*.gif
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

im() { "$convert" "$@"; }
gs() { "$gifsicle" --no-warnings "$@"; }

# ---- Small files with one feature each (im_*, gs_*) -----------------------

# ImageMagick: a still with a 256-entry table, odd-sized and asymmetric.
im -size 23x17 gradient:navy-orange -fill white -draw "rectangle 2,2 8,12" \
        -colors 200 im_gradient.gif
# The same picture interlaced, and as GIF87a.
im im_gradient.gif -interlace GIF im_interlaced.gif
im im_gradient.gif GIF87:im_87a.gif
# Tiny interlaced images: fewer rows than the first interlace pass needs.
im -size 3x2 xc:red -fill blue -draw "point 1,1" -interlace GIF im_tiny_interlaced.gif
im -size 1x1 xc:green im_1x1.gif
# Many colours in many pixels: the LZW string table fills and is cleared.
im -seed 3 -size 61x47 plasma:fractal -colors 256 im_plasma.gif
# An animation with transparency, disposal to background and a loop count.
im -delay 7 -dispose Background -loop 3 \
        \( -size 20x14 xc:none -fill red -draw "circle 6,6 6,2" \) \
        \( -size 20x14 xc:none -fill blue -draw "rectangle 10,3 18,12" \) \
        \( -size 20x14 xc:none -fill green -draw "line 0,13 19,0" \) \
        im_anim_background.gif
# A second frame with other colours gets a local colour table.
im im_gradient.gif \( -size 23x17 xc:cyan -fill black -draw "line 0,0 22,16" \) \
        -loop 0 im_local_table.gif
# Restore-to-previous frames over a background frame, optimised into
# sub-rectangles.
im -delay 5 -dispose None -size 24x18 xc:yellow \
        -dispose Previous \
        \( -size 24x18 xc:none -fill black -draw "rectangle 3,3 9,9" \) \
        \( -size 24x18 xc:none -fill purple -draw "rectangle 12,8 22,16" \) \
        -layers OptimizeFrame im_anim_previous.gif

# gifsicle: frames with their own (local) tables, offsets and comments.
gs -w --colors 4 im_gradient.gif > gs_4colors.gif
gs -w --colors 16 --interlace im_anim_background.gif > gs_interlaced_anim.gif
gs --no-loopcount --disposal previous --delay 3 im_anim_previous.gif > gs_previous.gif
gs -O3 --loopcount=forever im_anim_background.gif > gs_optimised.gif
gs -m gs_4colors.gif im_local_table.gif im_tiny_interlaced.gif im_1x1.gif > gs_local_tables.gif
gs --comment "sweeps cut this too" --name "frame name" im_1x1.gif > gs_comment.gif
gs --crop 2,3+11x7 --position 5,4 --logical-screen 30x20 im_gradient.gif > gs_offset.gif

# ---- Palettes, large pictures, odd sizes, animations -----------------------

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
