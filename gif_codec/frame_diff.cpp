/*
 * frame_diff.cpp - the animation writer's frame differ and disposal
 * chooser: which rectangle of a frame changed, and how the frame is to be
 * disposed of so that the next one has least to draw.  It may use saver.h,
 * which documents it, and works on key buffers alone (no bitmaps, no
 * GIF).
 */
#include "saver.h"

#include <string.h>

#include <algorithm>

namespace algif_saving {

/* ---- Rectangles ------------------------------------------------------------ */

void rect_add(rectangle *r, int x0, int y0, int x1, int y1)
{
   if (r->w == 0) {
      r->x = x0;
      r->y = y0;
      r->w = x1 - x0 + 1;
      r->h = y1 - y0 + 1;
      return;
   }
   int rx1 = std::max(r->x + r->w - 1, x1);
   int ry1 = std::max(r->y + r->h - 1, y1);
   r->x = std::min(r->x, x0);
   r->y = std::min(r->y, y0);
   r->w = rx1 - r->x + 1;
   r->h = ry1 - r->y + 1;
}

void rect_join(rectangle *r, const rectangle &o)
{
   if (o.w)
      rect_add(r, o.x, o.y, o.x + o.w - 1, o.y + o.h - 1);
}

/* ---- Differences ----------------------------------------------------------- */

rectangle diff_box(const uint32_t *a, const uint32_t *b, int w, int h, long *count)
{
   return diff_box_within(a, b, w, rectangle{ 0, 0, w, h }, count);
}

rectangle diff_box_within(const uint32_t *a, const uint32_t *b, int w, const rectangle &in,
                          long *count)
{
   rectangle r = { 0, 0, 0, 0 };
   *count = 0;
   for (int y = in.y; y < in.y + in.h; y++) {
      const uint32_t *ra = a + (size_t)y * w, *rb = b + (size_t)y * w;
      if (memcmp(ra + in.x, rb + in.x, (size_t)in.w * sizeof *ra) == 0)
         continue;
      /* The row differs somewhere: stretches of 16 the same are passed
       * over at once from either end. */
      int x0 = in.x, x1 = in.x + in.w - 1;
      while (x1 - x0 >= 16 && memcmp(ra + x0, rb + x0, 16 * sizeof *ra) == 0)
         x0 += 16;
      while (ra[x0] == rb[x0])
         x0++;
      while (x1 - x0 >= 16 && memcmp(ra + x1 - 15, rb + x1 - 15, 16 * sizeof *ra) == 0)
         x1 -= 16;
      while (ra[x1] == rb[x1])
         x1--;
      rect_add(&r, x0, y, x1, y);
      *count += count_different(ra, rb, x0, x1 + 1);
   }
   return r;
}

namespace {

/* The pixels that turn from a colour in now into the mask colour in next:
 * only a disposal can clear them.  Their bounding box, and in *all_masked
 * whether each of them is in the mask colour in before as well. */
rectangle clear_box(const uint32_t *now, const uint32_t *next, const uint32_t *before,
               int w, int h, bool *all_masked)
{
   rectangle r = { 0, 0, 0, 0 };
   *all_masked = true;
   for (int y = 0; y < h; y++) {
      size_t o = (size_t)y * w;
      if (memcmp(now + o, next + o, (size_t)w * sizeof *now) == 0)
         continue;
      for (int x = 0; x < w; x++) {
         if (next[o + x] == MASK_KEY && now[o + x] != MASK_KEY) {
            rect_add(&r, x, y, x, y);
            if (before[o + x] != MASK_KEY)
               *all_masked = false;
         }
      }
   }
   return r;
}

/* The differences of a and b outside rectangle u, joined to *box and
 * counted into *count. */
void add_differences_outside(const uint32_t *a, const uint32_t *b, int w, int h,
                             const rectangle &u, rectangle *box, long *count)
{
   long n;
   rectangle parts[4] = {
      { 0, 0, w, u.y },                              /* above */
      { 0, u.y + u.h, w, h - u.y - u.h },            /* below */
      { 0, u.y, u.x, u.h },                          /* left */
      { u.x + u.w, u.y, w - u.x - u.w, u.h },        /* right */
   };
   for (const rectangle &p : parts) {
      if (p.w <= 0 || p.h <= 0)
         continue;
      rect_join(box, diff_box_within(a, b, w, p, &n));
      *count += n;
   }
}

/* What the next frame costs, as a number to compare: the pixels it must
 * draw weigh most, the others of its box (written transparent, mostly
 * long strings) a sixteenth each. */
long next_cost(const rectangle &box, long changed)
{
   return changed * 16 + (long)box.w * box.h;
}

}  // namespace

/* ---- Disposal -------------------------------------------------------------- */

disposal_choice choose_disposal(const uint32_t *target, const uint32_t *next,
                                const uint32_t *shown, int w, int h, const rectangle &d,
                                bool first)
{
   disposal_choice f;
   f.disposal = 1;
   f.r = d;
   bool before_masked = false;
   rectangle c = { 0, 0, 0, 0 };
   if (next)
      c = clear_box(target, next, shown, w, h, &before_masked);
   if (next && (d.w || c.w)) {
      /* What the next frame must draw after each disposal that leaves it
       * what it shows: staying (when it turns no pixel into the mask
       * colour), cleared (over the box grown to those pixels), restored
       * (when they were the mask colour before).  Outside the boxes all
       * leave the frame's target; inside them each its own picture. */
      rectangle u = d;
      rect_join(&u, c);
      rectangle common = { 0, 0, 0, 0 };
      long common_count = 0;
      add_differences_outside(next, target, w, h, u, &common, &common_count);
      long best = -1;
      const int order[3] = { 1, 2, 3 };   /* among equals, the first */
      for (int disposal : order) {
         if ((disposal == 1 && c.w) || (disposal == 3 && (!d.w || (c.w && !before_masked))))
            continue;
         rectangle box = common;
         long count = common_count;
         for (int y = u.y; y < u.y + u.h; y++)
            for (int x = u.x; x < u.x + u.w; x++) {
               size_t o = (size_t)y * w + x;
               bool in_d = d.w && x >= d.x && x < d.x + d.w && y >= d.y && y < d.y + d.h;
               uint32_t after = disposal == 2 ? MASK_KEY
                                : disposal == 3 && in_d ? shown[o]
                                                        : target[o];
               if (after != next[o]) {
                  rect_add(&box, x, y, x, y);
                  count++;
               }
            }
         long cost = next_cost(box, count);
         if (best < 0 || cost < best) {
            best = cost;
            f.disposal = disposal;
            f.r = disposal == 2 ? u : d;
         }
      }
   }
   if (f.r.w == 0)
      f.r = rectangle{ 0, 0, 1, 1 };   /* nothing changes: one pixel as it is */

   /* Decoders clear a rectangle to transparent, and show transparent around
    * the first frame, only when that frame has a transparent index; without
    * one some take the background colour. */
   f.need_transparent = f.disposal == 2 || (first && (f.r.w < w || f.r.h < h));
   return f;
}

}  // namespace algif_saving
