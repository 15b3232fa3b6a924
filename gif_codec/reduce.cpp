/*
 * reduce.cpp - the animation writer's reduction of a frame of more than 256
 * colours, in that order: the spans of rows that hold the pixels to draw,
 * the frame's palette (median cut, quantize.h), the colours near those
 * shown kept, and each pixel mapped to the palette, plainly or with error
 * diffusion (many through the nearest-colour cache, quantize.h).  It may
 * use Allegro's types, the codec's public interface, the colour maps and
 * rectangles (saver.h) and the quantiser (quantize.h); the driver
 * (save_animation.cpp) calls it.
 */
#include "algif.h"
#include "quantize.h"
#include "saver.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace algif_saving {

namespace {

/* ---- Changed spans ------------------------------------------------------ */

/* Calls visit(o, key) for each pixel of d that the target must draw (a
 * colour not shown there yet), o being its place in the key buffers, until
 * visit returns false; returns false then. */
template <class F>
bool for_new_pixels(const reduction_pictures &p, const rectangle &d, F visit)
{
   for (int y = d.y; y < d.y + d.h; y++)
      for (int x = d.x; x < d.x + d.w; x++) {
         size_t o = (size_t)y * p.w + x;
         uint32_t k = p.target[o];
         if (k != MASK_KEY && k != p.shown[o] && !visit(o, k))
            return false;
      }
   return true;
}

/* The same for the pixels of the spans find_spans() found, which hold
 * them all, in the same order. */
template <class F>
bool for_new_pixels(const reducer *r, const reduction_pictures &p, F visit)
{
   for (int i = 0; i < r->span_count; i++) {
      const span &s = r->spans[i];
      for (int x = s.x0; x < s.x1; x++) {
         size_t o = (size_t)s.y * p.w + x;
         uint32_t k = p.target[o];
         if (k != MASK_KEY && k != p.shown[o] && !visit(o, k))
            return false;
      }
   }
   return true;
}

/* Pixels to draw this near each other on a row go into one span: a span
 * costs more than a few pixels looked at in vain. */
const int SPAN_GAP = 8;

/* Adds the span x0 to x1 - 1 of row y; false when memory runs out. */
bool add_span(reducer *r, int y, int x0, int x1)
{
   if (r->span_count == r->span_capacity) {
      int capacity = r->span_capacity ? 2 * r->span_capacity : 1024;
      span *grown = (span *)realloc(r->spans, (size_t)capacity * sizeof *grown);
      if (!grown)
         return false;
      r->spans = grown;
      r->span_capacity = capacity;
   }
   r->spans[r->span_count++] = span{ y, x0, x1 };
   r->span_pixels += x1 - x0;
   return true;
}

/* Finds the spans of d's rows that hold every pixel where the target
 * differs from the shown picture, so that a frame in which little changes
 * within a large rectangle (sprites far apart) is reduced at the cost of
 * the pixels that change.  Rows are compared 16 pixels at a time.
 * Returns false when memory runs out. */
bool find_spans(reducer *r, const reduction_pictures &p, const rectangle &d)
{
   r->span_count = 0;
   r->span_pixels = 0;
   const int CHUNK = 16;
   for (int y = d.y; y < d.y + d.h; y++) {
      const uint32_t *t = p.target + (size_t)y * p.w, *sh = p.shown + (size_t)y * p.w;
      int open = -1, last = -1;   /* the span being made: its start, its last pixel */
      for (int x = d.x, end = d.x + d.w; x < end; x += CHUNK) {
         int n = std::min(CHUNK, end - x);
         if (memcmp(t + x, sh + x, (size_t)n * sizeof *t) == 0)
            continue;
         for (int i = x; i < x + n; i++)
            if (t[i] != sh[i]) {
               if (open >= 0 && i - last > SPAN_GAP) {
                  if (!add_span(r, y, open, last + 1))
                     return false;
                  open = -1;
               }
               if (open < 0)
                  open = i;
               last = i;
            }
      }
      if (open >= 0 && !add_span(r, y, open, last + 1))
         return false;
   }
   return true;
}

/* ---- Palettes ----------------------------------------------------------- */

/* The palette of the n colours of list, which it frees: the colours
 * themselves when they are limit or fewer, else median cut (a pass more
 * with dithering, whose error finds any palette colour that is off).
 * Returns the count. */
int palette_of(const reducer *r, weighted_colour *list, int n, int limit, uint32_t *palette)
{
   int count = n <= limit ? n : median_cut(list, n, limit, palette, r->dither ? 3 : 2);
   if (n <= limit)
      for (int i = 0; i < n; i++)
         palette[i] = list[i].key;
   free(list);
   return count;
}

/* Past this many colours a frame's palette is cut from cells of colours. */
const int COARSE_FROM = 8192;

/* The palette of the colours the target must draw (where it differs from
 * the shown picture): the colours themselves when they are
 * limit or fewer, else median cut over those pixels.  Leaves the histogram
 * of those colours in r->histogram.  Returns the count, or -1 when memory
 * runs out. */
int reduced_palette(reducer *r, const reduction_pictures &p, int limit, uint32_t *palette)
{
   colour_map *h = &r->histogram;
   map_clear(h);
   bool counted = for_new_pixels(r, p, [h](size_t, uint32_t k) {
      bool added;
      int *v = map_add(h, k, 0, &added);
      if (v)
         ++*v;
      return v != NULL;
   });
   if (!counted)
      return -1;

   weighted_colour *list = (weighted_colour *)malloc((size_t)h->count * sizeof *list);
   if (!list)
      return -1;
   int n = 0;
   /* Many colours are cut as the middles of cells of 4 x 4 x 4, as many
    * times faster as there are fewer cells than colours, and no palette
    * colour is more than a step or two from where it would be. */
   colour_map cells;
   bool coarse = h->count > COARSE_FROM;
   if (coarse && !map_init(&cells, 4 * COARSE_FROM)) {
      map_free(&cells);
      free(list);
      return -1;
   }
   for (int i = 0; i < h->capacity; i++)
      if (h->keys[i] != NO_KEY) {
         uint32_t key = h->keys[i];
         if (coarse) {
            bool added;
            int *at = map_add(&cells, (key & 0xFCFCFCu) | 0x020202u, n, &added);
            if (!at) {
               n = -1;
               break;
            }
            if (!added) {
               list[*at].weight += (uint32_t)h->values[i];
               continue;
            }
            key = (key & 0xFCFCFCu) | 0x020202u;
         }
         list[n].key = key;
         list[n].weight = (uint32_t)h->values[i];
         n++;
      }
   if (coarse)
      map_free(&cells);
   if (n < 0) {
      free(list);
      return -1;
   }
   return palette_of(r, list, n, limit, palette);
}

/* From this many pixels on, a frame's palette is made from a quarter of
 * them, as many as a smaller frame has in all, which are enough: picked
 * by a hash of the place, so that no thin line, whatever its direction,
 * is left out whole as a regular pattern would leave out some. */
const long long SAMPLE_FROM = 1 << 17;

inline bool sampled(int x, int y)
{
   uint32_t h = ((uint32_t)x * 0x9E3779B1u) ^ ((uint32_t)y * 0x85EBCA77u);
   return (h * 0xC2B2AE3Du) >> 30 == 0;
}

/* The palette of the colours the target must draw: the colours
 * are counted in the cells of the nearest-colour cache (a flat array, much
 * faster than a map of every colour), each cell standing for the mean of
 * its colours, which is exact for a cell of one colour and within a step
 * or two of every colour of it otherwise; then median cut to limit
 * colours.  But with fewer than exact_below cells the palette is made
 * from the colours themselves (*from_colours tells, and r->histogram
 * holds them then).  Returns the count, or -1 when memory runs out. */
int cell_palette(reducer *r, const reduction_pictures &p, int limit, int exact_below,
                 uint32_t *palette, bool *from_colours)
{
   *from_colours = false;
   uint32_t *sums = r->cell_sums;   /* per cell: count, then r, g, b & 3 */
   int *touched = r->touched, n = 0;
   long counted = 0;
   auto count_cells = [&](bool sample) {
      for (int i = 0; i < r->span_count; i++) {
         const span &s = r->spans[i];
         for (int x = s.x0; x < s.x1; x++) {
            if (sample && !sampled(x, s.y))
               continue;
            size_t o = (size_t)s.y * p.w + x;
            uint32_t k = p.target[o];
            if (k == MASK_KEY || k == p.shown[o])
               continue;
            int cell = cache_cell(k);
            uint32_t *c = sums + 4 * cell;
            if (c[0] == 0)
               touched[n++] = cell;
            c[0]++;
            c[1] += k >> 16 & 3;
            c[2] += k >> 8 & 3;
            c[3] += k & 3;
            counted++;
         }
      }
   };
   bool sample = r->span_pixels >= SAMPLE_FROM;
   count_cells(sample);
   /* Spans of which few pixels are drawn (the rest kept as shown, near
    * colours): a quarter of them may be too few to stand for the rest, or
    * none at all.  Counted whole. */
   if (sample && counted < SAMPLE_FROM / 4) {
      for (int i = 0; i < n; i++)
         memset(sums + 4 * touched[i], 0, 4 * sizeof *sums);
      n = 0;
      count_cells(false);
   }
   weighted_colour *list = (weighted_colour *)malloc((size_t)std::max(n, 1) * sizeof *list);
   for (int i = 0; i < n; i++) {
      uint32_t *c = sums + 4 * touched[i];
      if (list) {
         uint32_t base = (uint32_t)(touched[i] >> 12) << 18 |
                         (uint32_t)(touched[i] >> 6 & 63) << 10 | (uint32_t)(touched[i] & 63) << 2;
         uint32_t half = c[0] / 2;
         list[i].key = base | ((c[1] + half) / c[0]) << 16 | ((c[2] + half) / c[0]) << 8 |
                       ((c[3] + half) / c[0]);
         list[i].weight = c[0];
      }
      c[0] = c[1] = c[2] = c[3] = 0;
   }
   if (!list)
      return -1;
   if (n < exact_below) {
      free(list);
      *from_colours = true;
      return reduced_palette(r, p, limit, palette);
   }
   return palette_of(r, list, n, limit, palette);
}

/* ---- Colours near those shown ------------------------------------------- */

/* Pixels whose new colour lies within r->lossy of the colour shown there
 * keep it, so that they need not be drawn. */
void keep_near_colours(const reducer *r, const reduction_pictures &p)
{
   for_new_pixels(r, p, [&](size_t o, uint32_t k) {
      uint32_t shown = p.shown[o];
      if (shown != MASK_KEY && distance(k, shown) <= r->lossy)
         p.target[o] = shown;
      return true;
   });
}

/* ---- Mapping to the nearest colour -------------------------------------- */

/* Records what the input colour of pixel o became, for later frames
 * (*last: the colour recorded last, not looked up again).  Returns false
 * when memory runs out. */
inline bool record_replaced(reducer *r, const reduction_pictures &p, size_t o, uint32_t *last)
{
   if (!r->later_frames || p.keys[o] == *last)
      return true;
   *last = p.keys[o];
   bool added;
   int *v = map_add(&r->replaced, *last, 0, &added);
   if (v)
      *v = (int)p.target[o];
   return v != NULL;
}

/* Maps each pixel the target must draw to the colour of palette
 * nearest to its own, through the histogram of those colours
 * (reduced_palette() leaves it), and records what each colour became.
 * Returns false when memory runs out. */
bool map_to_nearest(reducer *r, const reduction_pictures &p, const uint32_t *palette,
                    int count)
{
   colour_map *h = &r->histogram;
   search_palette sp;
   prepare_search(&sp, palette, count);
   for (int i = 0; i < h->capacity; i++)
      if (h->keys[i] != NO_KEY)
         h->values[i] = nearest(&sp, h->keys[i]);
   uint32_t last = NO_KEY;
   return for_new_pixels(r, p, [&](size_t o, uint32_t k) {
      p.target[o] = palette[*map_find(h, k)];
      return record_replaced(r, p, o, &last);
   });
}

/* Below this many cells a frame without dithering is reduced through the
 * histogram of its colours: a look-up per pixel in a map that stays in
 * the processor's caches, and a search of the palette per colour, cost
 * less than a search per pixel through the nearest-colour cache.  Past
 * it, colours are many (a 640 x 480 photograph: 9,300 cells, 93,000
 * colours; a plasma: 350 cells, 1,400 colours) and the cache wins. */
const int EXACT_BELOW = 4096;

/* Reduces the colours the target must draw to limit, each pixel
 * taking the nearest colour kept: through the histogram of its colours
 * when they are few, else through cells, as for dithering, and the
 * nearest-colour cache.  Returns false when memory runs out. */
bool reduce_colours(reducer *r, const reduction_pictures &p, int limit)
{
   uint32_t palette[256];
   bool from_colours;
   int count = cell_palette(r, p, limit, std::max(4 * limit, EXACT_BELOW), palette,
                            &from_colours);
   if (count < 0)
      return false;
   if (from_colours)
      return map_to_nearest(r, p, palette, count);
   nearest_finder *finder = r->finder;
   prepare_finder(finder, palette, count, r->nearest_cache);
   uint32_t last = NO_KEY;
   return for_new_pixels(r, p, [&](size_t o, uint32_t k) {
      p.target[o] = palette[find_nearest(finder, k)];
      return record_replaced(r, p, o, &last);
   });
}

/* ---- Error diffusion ---------------------------------------------------- */

/* Whether key is a colour of the palette. */
inline bool in_palette(const nearest_finder *f, const colour_map *palette_map, uint32_t key)
{
   return cell_holds_entry(f, key) && map_find(palette_map, key);
}

/* Error diffusion's largest carried error of a component: more makes
 * streaks behind edges between colours far apart. */
const int MAX_ERROR = 40;

/* Reduces the colours the target must draw within d to 255 with error
 * diffusion (Floyd and Steinberg's weights, rows in alternate directions,
 * at seven eighths of the error, which keeps the noise, and the file,
 * smaller).  A pixel whose colour is in the palette takes it and carries
 * no error on; pixels the frame does not draw neither take nor pass any,
 * so still areas stay still.  Returns false when memory runs out. */
bool reduce_dithered(reducer *r, const reduction_pictures &p, const rectangle &d, int limit,
                     bool fine)
{
   uint32_t palette[256];
   /* When fine and the cells are few against limit, the cells' means
    * would be all the palette, a step or two off a smooth gradient's
    * colours and short of their number. */
   bool from_colours;
   int count = cell_palette(r, p, limit, fine ? 4 * limit : 0, palette, &from_colours);
   if (count < 0)
      return false;
   map_clear(&r->palette_map);
   for (int i = 0; i < count; i++) {
      bool added;
      if (!map_add(&r->palette_map, palette[i], i, &added))
         return false;
   }
   nearest_finder *finder = r->finder;
   prepare_finder(finder, palette, count, r->nearest_cache);

   /* Row errors at 16 times a component, one pixel of room either side.
    * Only the rows' spans are visited, and each row of errors is cleared
    * once used where it was written: a frame in which sprites far apart
    * change costs its changed pixels, not its rectangle. */
   uint32_t last_recorded = NO_KEY;
   int stride = 3 * (d.w + 2);
   int *rows[2] = { r->errors, r->errors + stride };
   memset(r->errors, 0, 2 * (size_t)stride * sizeof(int));
   const span *spans = r->spans;
   int first = 0, before = 0;   /* the spans of this row and the one above start here */
   for (int y = d.y; y < d.y + d.h; y++) {
      int end = first;
      while (end < r->span_count && spans[end].y == y)
         end++;
      int *here = rows[(y - d.y) & 1], *below = rows[(y - d.y + 1) & 1];
      bool left = ((y - d.y) & 1) != 0;
      int step = left ? -1 : 1;
      for (int j = 0; j < end - first; j++) {
         const span &sp = spans[left ? end - 1 - j : first + j];
         for (int i = 0; i < sp.x1 - sp.x0; i++) {
            int x = left ? sp.x1 - 1 - i : sp.x0 + i;
            size_t o = (size_t)y * p.w + x;
            uint32_t k = p.target[o];
            if (k == MASK_KEY || k == p.shown[o] || in_palette(finder, &r->palette_map, k))
               continue;
            int *e = here + 3 * (x - d.x + 1);
            int c[3];
            for (int a = 0; a < 3; a++) {
               /* 7/8 of the error, of 16ths; divided by shifts of a value not
             * negative, which the compiler never turns into a division */
            int v = e[a] * 7;
            int carried = v >= 0 ? v >> 7 : -(-v >> 7);
               carried = std::max(-MAX_ERROR, std::min(MAX_ERROR, carried));
               c[a] = std::max(0, std::min(255, channel(k, a) + carried));
            }
            /* A colour near one kept takes it as without dithering (and so
             * again in later frames: uncovered background matches the
             * rest); it adds no error of its own, but passes on what it was
             * given. */
            int plain = cell_start(finder, k) & FAR_CELL ? -1 : find_nearest(finder, k);
            bool near = plain >= 0 && distance(k, palette[plain]) <= NEAR_ENOUGH;
            uint32_t kept = near ? palette[plain]
                                 : palette[find_nearest(finder, (uint32_t)c[0] << 16 |
                                                                    (uint32_t)c[1] << 8 |
                                                                    (uint32_t)c[2])];
            p.target[o] = kept;
            bool added;
            if (near && r->later_frames && k == p.keys[o] && k != last_recorded) {
               if (!map_add(&r->replaced, k, (int)kept, &added))
                  return false;
               last_recorded = k;
            }
            uint32_t from = near ? k : kept;
            int *ahead = e + 3 * step, *under = below + 3 * (x - d.x + 1);
            for (int a = 0; a < 3; a++) {
               int err = c[a] - channel(from, a);
               ahead[a] += err * 7;
               under[a - 3 * step] += err * 3;
               under[a] += err * 5;
               under[a + 3 * step] += err;
            }
         }
      }
      /* This row's errors were written by the row above (below it) and by
       * this one (ahead), each a pixel either side of its spans at most;
       * cleared, the row serves the row after next. */
      for (int j = before; j < end; j++)
         memset(here + 3 * (spans[j].x0 - d.x), 0,
                (size_t)3 * (spans[j].x1 - spans[j].x0 + 2) * sizeof(int));
      before = first;
      first = end;
   }
   return true;
}

}  // namespace

/* ---- Settings and the entry points -------------------------------------- */

/* The distance() within which a reduced frame's pixel keeps the colour
 * shown (keep_near_colours): none at quality 100, then growing with the
 * square of what is given up, one step of every component per 5 below
 * 100. */
static int lossy_distance(int quality)
{
   int steps = 100 - quality;
   return 9 * steps * steps / 25;
}

/* How many colours a reduced frame keeps at a quality: 255 at 100, half
 * as many for every 10 below (128 at 90, 64 at 80), at least 2.  Fewer
 * colours make a frame much smaller, and with dithering the eye misses
 * them less than the bytes show. */
static int reduced_colours(int quality)
{
   int c = 255;
   for (int q = 100; q - 10 >= quality; q -= 10)
      c = c / 2 + 1;
   /* between steps, a straight line to the next */
   int step = (100 - quality) % 10, next = c / 2 + 1;
   c -= (c - next) * step / 10;
   return std::max(2, c);
}

/* The distance() within which the encoder may write a near colour for a
 * pixel (string_error): none at quality 100, then growing with the square
 * of what is given up: 64 at 90, under three steps of every component,
 * which made the game-like clip of bench/truecolour.sh a fifth smaller
 * (its frames after the first fit 256 colours and are not dithered). */
static int string_error(int quality)
{
   int steps = 100 - quality;
   return 16 * steps * steps / 25;
}

void reducer_settings(reducer *r, int quality, bool dither)
{
   r->dither = dither;
   r->lossy = lossy_distance(quality);
   r->string_error = string_error(quality);
   r->colours = reduced_colours(quality);
   r->still_colours = reduced_colours(std::min(100, quality + 10));
}

bool reducer_init(reducer *r, int w)
{
   if (!map_init(&r->histogram, 1024) || !map_init(&r->replaced, 1024) ||
       !map_init(&r->palette_map, 1024))
      return false;
   r->nearest_cache = (int16_t *)malloc(CACHE_CELLS * sizeof *r->nearest_cache);
   r->finder = (nearest_finder *)malloc(sizeof *r->finder);
   if (r->finder)
      r->finder->filled_count = -1;   /* the cache is not cleared yet */
   r->cell_sums = (uint32_t *)calloc((size_t)CACHE_CELLS * 4, sizeof *r->cell_sums);
   r->touched = (int *)malloc(CACHE_CELLS * sizeof *r->touched);
   r->errors = (int *)malloc((size_t)6 * (w + 2) * sizeof *r->errors);
   return r->nearest_cache && r->errors && r->finder && r->cell_sums && r->touched;
}

void reducer_free(reducer *r)
{
   map_free(&r->histogram);
   map_free(&r->replaced);
   map_free(&r->palette_map);
   free(r->nearest_cache);
   free(r->finder);
   free(r->cell_sums);
   free(r->touched);
   free(r->errors);
   free(r->spans);
}

int new_colours(const reduction_pictures &p, const rectangle &d, colour_map *m)
{
   map_clear(m);
   uint32_t last = NO_KEY;
   bool counted = for_new_pixels(p, d, [&](size_t, uint32_t k) {
      if (k == last)
         return true;
      last = k;
      bool added;
      return map_add(m, k, 0, &added) != NULL && m->count <= 256;
   });
   return counted || m->count > 256 ? m->count : -1;
}

bool reduce_frame(reducer *r, const reduction_pictures &p, const rectangle &d, bool stays)
{
   if (!find_spans(r, p, d))
      return false;
   if (r->lossy > 0)
      keep_near_colours(r, p);
   int limit = stays ? r->still_colours : r->colours;
   return r->dither ? reduce_dithered(r, p, d, limit, stays) : reduce_colours(r, p, limit);
}

}  // namespace algif_saving
