/*
 * internal.h - what the codec's own sources share with one another (and
 * with its tests), but not with callers: it is not installed.
 */
#ifndef ALGIF_INTERNAL_H
#define ALGIF_INTERNAL_H

#include "algif.h"

/* Does drawing frame write every target pixel under its image, whatever
 * lies there?  Only in the solid drawing mode (other modes combine with what
 * lies under a pixel), with no pixel skipped as transparent, and without a
 * saved area (disposal 3), which would hold what lies under the image. */
bool algif_frame_draws_opaquely(const ALGIF_RAW_FRAME *frame);

/* The rectangle a pixel write to bmp may touch, right and bottom exclusive:
 * its clipping rectangle, or the whole bitmap when clipping is off (nothing
 * is ever written outside the bitmap). */
static inline void algif_writable_area(const BITMAP *bmp, int *left, int *top,
                                       int *right, int *bottom)
{
   if (bmp->clip) {
      *left = bmp->cl;
      *top = bmp->ct;
      *right = bmp->cr;
      *bottom = bmp->cb;
   }
   else {
      *left = *top = 0;
      *right = bmp->w;
      *bottom = bmp->h;
   }
}

/* Lets the tests hold the plain row loops to the same results on a processor
 * that would take the vector ones: 0 turns the vector paths off, anything
 * else back on where the processor has them. */
void algif_allow_vector_paths(int allow);

#endif
