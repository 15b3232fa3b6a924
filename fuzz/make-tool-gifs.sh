#!/usr/bin/env bash
# Makes a set of small GIFs with two independent encoders, ImageMagick and
# gifsicle, into the folder given as the argument.  They are the inputs of
# the truncation and corruption sweeps (tests/fuzz_replay) and part of the
# fuzzers' seed corpora (fuzz/make-seeds.sh).  Every file is drawn from
# ImageMagick primitives, so the set is the same on every run.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"

# ImageMagick: a still with a 256-entry table, odd-sized and asymmetric.
convert -size 23x17 gradient:navy-orange -fill white -draw "rectangle 2,2 8,12" \
        -colors 200 im_gradient.gif
# The same picture interlaced, and as GIF87a.
convert im_gradient.gif -interlace GIF im_interlaced.gif
convert im_gradient.gif GIF87:im_87a.gif
# Tiny interlaced images: fewer rows than the first interlace pass needs.
convert -size 3x2 xc:red -fill blue -draw "point 1,1" -interlace GIF im_tiny_interlaced.gif
convert -size 1x1 xc:green im_1x1.gif
# Many colours in many pixels: the LZW string table fills and is cleared.
convert -seed 3 -size 61x47 plasma:fractal -colors 256 im_plasma.gif
# An animation with transparency, disposal to background and a loop count.
convert -delay 7 -dispose Background -loop 3 \
        \( -size 20x14 xc:none -fill red -draw "circle 6,6 6,2" \) \
        \( -size 20x14 xc:none -fill blue -draw "rectangle 10,3 18,12" \) \
        \( -size 20x14 xc:none -fill green -draw "line 0,13 19,0" \) \
        im_anim_background.gif
# A second frame with other colours gets a local colour table.
convert im_gradient.gif \( -size 23x17 xc:cyan -fill black -draw "line 0,0 22,16" \) \
        -loop 0 im_local_table.gif
# Restore-to-previous frames over a background frame, optimised into
# sub-rectangles.
convert -delay 5 -dispose None -size 24x18 xc:yellow \
        -dispose Previous \
        \( -size 24x18 xc:none -fill black -draw "rectangle 3,3 9,9" \) \
        \( -size 24x18 xc:none -fill purple -draw "rectangle 12,8 22,16" \) \
        -layers OptimizeFrame im_anim_previous.gif

# gifsicle: frames with their own (local) tables, offsets and comments.
gifsicle -w --colors 4 im_gradient.gif > gs_4colors.gif
gifsicle -w --colors 16 --interlace im_anim_background.gif > gs_interlaced_anim.gif
gifsicle --no-loopcount --disposal previous --delay 3 im_anim_previous.gif > gs_previous.gif
gifsicle -O3 --loopcount=forever im_anim_background.gif > gs_optimised.gif
gifsicle -m gs_4colors.gif im_local_table.gif im_tiny_interlaced.gif im_1x1.gif > gs_local_tables.gif
gifsicle --comment "sweeps cut this too" --name "frame name" im_1x1.gif > gs_comment.gif
gifsicle --crop 2,3+11x7 --position 5,4 --logical-screen 30x20 im_gradient.gif > gs_offset.gif
