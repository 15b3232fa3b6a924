/*
 * frame_scale.h - showing a picture enlarged by a whole factor, with square
 * pixels: the game's 640x480 frame in a window that fits today's screens,
 * and the viewer's pictures.
 */
#ifndef FRAME_SCALE_H
#define FRAME_SCALE_H

#include <allegro.h>

/* The largest whole factor n (at least 1, at most max_n) for which a w x h
 * picture enlarged n times fits a desk_w x desk_h desktop: 2 for 640x480 on
 * 1920x1080, 3 on 2560x1440.  A desktop of unknown size (0 or less) gives 1. */
int fitting_scale(int w, int h, int desk_w, int desk_h, int max_n);

/* Copies from into to enlarged n times, each pixel an n x n square: to
 * must be a memory bitmap of from's depth and at least n times its size.
 * Rows are made once and copied n - 1 times, which for 24-bit pixels is
 * several times faster than stretch_blit (bench/frame_bench.cpp). */
void scale_picture(BITMAP *from, BITMAP *to, int n);

#endif
