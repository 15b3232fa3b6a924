/*
 * quantize.cpp - colour reduction for the animation writer: the
 * nearest-colour search and its cache, median cut, refinement and the rule
 * near the mask colour.
 * It may use the C and C++ standard libraries and quantize.h, which
 * documents it; it knows nothing of bitmaps, GIF or Allegro.
 */
#include "quantize.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace algif_saving {

/* ---- Perceived colour ------------------------------------------------------ */

namespace {

/* sRGB's component to linear light. */
float linear(int c)
{
   float v = (float)c / 255.0f;
   return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

perceived perceive(uint32_t key)
{
   float r = linear(channel(key, 0)), g = linear(channel(key, 1)), b = linear(channel(key, 2));
   float l = cbrtf(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
   float m = cbrtf(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
   float s = cbrtf(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
   return perceived{ 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                     1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                     0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s };
}

float perceived_distance(const perceived &p, const perceived &q)
{
   float dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
   return sqrtf(dl * dl + da * da + db * db);
}

/* ---- Nearest colour ------------------------------------------------------ */

void prepare_search(search_palette *sp, const uint32_t *palette, int count)
{
   sp->count = count;
   for (int i = 0; i < count; i++)
      sp->index[i] = i;
   std::sort(sp->index, sp->index + count, [&](int a, int b) {
      return channel(palette[a], 1) < channel(palette[b], 1);
   });
   for (int i = 0; i < count; i++)
      sp->keys[i] = palette[sp->index[i]];
   for (int g = 0, i = 0; g < 256; g++) {
      while (i < count && channel(sp->keys[i], 1) < g)
         i++;
      sp->first[g] = (int16_t)i;
   }
}

int nearest(const search_palette *sp, uint32_t key)
{
   int g = channel(key, 1), lo = sp->first[g];
   /* Outwards from the first green not below key's, up and down in turn,
    * each way until green alone is as far as the best found. */
   int best = -1, best_d = 1 << 30;
   for (int up = lo, down = lo - 1; up < sp->count || down >= 0;) {
      if (up < sp->count) {
         int dg = channel(sp->keys[up], 1) - g;
         if (AXIS_WEIGHT[1] * dg * dg >= best_d) {
            up = sp->count;
         }
         else {
            int d = distance(sp->keys[up], key);
            if (d < best_d) {
               best_d = d;
               best = up;
            }
            up++;
         }
      }
      if (down >= 0) {
         int dg = g - channel(sp->keys[down], 1);
         if (AXIS_WEIGHT[1] * dg * dg >= best_d) {
            down = -1;
         }
         else {
            int d = distance(sp->keys[down], key);
            if (d < best_d) {
               best_d = d;
               best = down;
            }
            down--;
         }
      }
   }
   return sp->index[best];
}

/* ---- The nearest-colour cache -------------------------------------------- */

void prepare_finder(nearest_finder *f, const uint32_t *palette, int count, int16_t *cache)
{
   f->palette = palette;
   f->count = count;
   f->cache = cache;
   prepare_search(&f->sp, palette, count);
   if (f->filled_count < 0) {
      for (int i = 0; i < CACHE_CELLS; i++)
         cache[i] = -1;
   }
   else {
      for (int i = 0; i < f->filled_count; i++)
         cache[f->filled[i]] = -1;
   }
   f->filled_count = 0;
   memset(f->recent_key, 0xFF, sizeof f->recent_key);   /* 0xFFFFFFFF: no colour */
   memset(f->palette_cells, 0, sizeof f->palette_cells);
   for (int i = 0; i < count; i++) {
      int cell = cache_cell(palette[i]);
      f->palette_cells[cell >> 3] |= (uint8_t)(1 << (cell & 7));
   }
   /* Each entry's NEIGHBOURS nearest, nearest first (the lower entry first
    * among equals), each distance computed once for both entries: the
    * others go in by insertion, most of them farther than the farthest
    * kept and no further than one comparison. */
   int order[256][NEIGHBOURS], far[256][NEIGHBOURS], kept[256] = { 0 };
   auto offer = [&](int i, int j, int dj) {
      int *fi = far[i], *oi = order[i];
      if (kept[i] == NEIGHBOURS && dj >= fi[NEIGHBOURS - 1])
         return;
      int at = kept[i] < NEIGHBOURS ? kept[i]++ : NEIGHBOURS - 1;
      for (; at > 0 && fi[at - 1] > dj; at--) {
         fi[at] = fi[at - 1];
         oi[at] = oi[at - 1];
      }
      fi[at] = dj;
      oi[at] = j;
   };
   for (int i = 0; i < count; i++)
      for (int j = i + 1; j < count; j++) {
         int dj = distance(palette[j], palette[i]);
         offer(i, j, dj);
         offer(j, i, dj);
      }
   for (int i = 0; i < count; i++) {
      int keep = kept[i];
      for (int j = 0; j < CANDIDATES; j++) {
         int e = j == 0 ? i : j - 1 < keep ? order[i][j - 1] : i;
         f->candidate_entry[i][j] = (uint8_t)e;
         for (int a = 0; a < 3; a++)
            f->candidate[i][a][j] = channel(palette[e], a);
      }
   }
}

/* ---- Step 1: cutting boxes ------------------------------------------------- */

namespace {

/* A box of median cut: entries [begin, end) of the colour list. */
struct box {
   int begin, end;
   double error;   /* weighted squared distance from the mean, all axes */
   int axis;       /* the axis of largest spread */
};

void measure_box(const weighted_colour *c, box *b)
{
   double w = 0, s[3] = { 0, 0, 0 }, q[3] = { 0, 0, 0 };
   for (int i = b->begin; i < b->end; i++) {
      w += c[i].weight;
      for (int a = 0; a < 3; a++) {
         double v = channel(c[i].key, a);
         s[a] += v * c[i].weight;
         q[a] += v * v * c[i].weight;
      }
   }
   b->error = 0;
   b->axis = 0;
   double widest = -1;
   for (int a = 0; a < 3; a++) {
      double spread = (q[a] - s[a] * s[a] / w) * AXIS_WEIGHT[a];
      b->error += spread;
      if (spread > widest) {
         widest = spread;
         b->axis = a;
      }
   }
   if (b->end - b->begin < 2)
      b->error = 0;
}

uint32_t mean_key(const weighted_colour *c, int begin, int end)
{
   double w = 0, s[3] = { 0, 0, 0 };
   for (int i = begin; i < end; i++) {
      w += c[i].weight;
      for (int a = 0; a < 3; a++)
         s[a] += (double)channel(c[i].key, a) * c[i].weight;
   }
   uint32_t k = 0;
   for (int a = 0; a < 3; a++)
      k = k << 8 | (uint32_t)(s[a] / w + 0.5);
   return k;
}

/* The box of largest error (the first of equals), or -1 when every box
 * holds a single colour. */
int worst_box(const box *boxes, int count)
{
   int pick = -1;
   for (int i = 0; i < count; i++)
      if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error))
         pick = i;
   return pick;
}

/* Splits b along its widest axis where half of its weight lies on either
 * side (at least one colour each); the upper part goes to right.  The
 * colours are counted by their value on the axis (a sort of a large box
 * cost more than the rest of the cut), the value where the weight passes
 * half found, and the box's colours put in three runs: below it, at it,
 * above it; the split falls within the run at it, as in a sorted list. */
void split_box(weighted_colour *c, box *b, box *right)
{
   int axis = b->axis;
   double by_value[256] = { 0 }, total = 0;
   for (int i = b->begin; i < b->end; i++) {
      by_value[channel(c[i].key, axis)] += c[i].weight;
      total += c[i].weight;
   }
   double below = 0;
   int v = 0;
   while (v < 255 && below + by_value[v] <= total / 2)
      below += by_value[v++];
   weighted_colour *lower = std::partition(c + b->begin, c + b->end, [=](const weighted_colour &x) {
      return channel(x.key, axis) < v;
   });
   std::partition(lower, c + b->end, [=](const weighted_colour &x) {
      return channel(x.key, axis) == v;
   });
   int m = (int)(lower - c);
   double half = below;
   while (m < b->end - 1 && half + c[m].weight <= total / 2)
      half += c[m++].weight;
   if (m == b->begin)
      m++;
   right->begin = m;
   right->end = b->end;
   b->end = m;
   measure_box(c, b);
   measure_box(c, right);
}

}  // namespace

int cut_boxes(weighted_colour *c, int n, int limit, uint32_t *palette)
{
   box boxes[256];
   int count = 1;
   boxes[0].begin = 0;
   boxes[0].end = n;
   measure_box(c, &boxes[0]);
   while (count < limit) {
      int pick = worst_box(boxes, count);
      if (pick < 0)
         break;
      split_box(c, &boxes[pick], &boxes[count++]);
   }
   for (int i = 0; i < count; i++)
      palette[i] = mean_key(c, boxes[i].begin, boxes[i].end);
   return count;
}

/* ---- Step 2: refinement -------------------------------------------------- */

/* Lloyd passes: every colour to its nearest mean, then the means anew. */
void refine_palette(const weighted_colour *c, int n, uint32_t *palette, int count, int passes)
{
   /* Per palette colour: the weight, then the weighted sum of each axis. */
   double *sums = (double *)calloc((size_t)count * 4, sizeof *sums);
   if (!sums)
      return;
   for (int pass = 0; pass < passes; pass++) {
      search_palette sp;
      prepare_search(&sp, palette, count);
      memset(sums, 0, (size_t)count * 4 * sizeof *sums);
      for (int i = 0; i < n; i++) {
         double *s = sums + 4 * nearest(&sp, c[i].key);
         s[0] += c[i].weight;
         for (int a = 0; a < 3; a++)
            s[a + 1] += (double)channel(c[i].key, a) * c[i].weight;
      }
      for (int j = 0; j < count; j++) {
         double *s = sums + 4 * j;
         if (s[0] > 0)
            palette[j] = (uint32_t)(s[1] / s[0] + 0.5) << 16 |
                         (uint32_t)(s[2] / s[0] + 0.5) << 8 | (uint32_t)(s[3] / s[0] + 0.5);
      }
   }
   free(sums);
}

/* ---- Step 3: away from the mask colour ------------------------------------- */

bool near_pink(uint32_t key)
{
   return channel(key, 0) >= 248 && channel(key, 1) < 8 && channel(key, 2) >= 248;
}

void keep_off_pink(const weighted_colour *c, int n, uint32_t *palette, int count)
{
   for (int j = 0; j < count; j++) {
      if (!near_pink(palette[j]))
         continue;
      uint32_t best = c[0].key;
      int best_d = 1 << 30;
      for (int i = 0; i < n; i++) {
         int d = distance(c[i].key, palette[j]);
         if (d < best_d || (d == best_d && c[i].key == palette[j])) {
            best_d = d;
            best = c[i].key;
         }
      }
      palette[j] = best;
   }
}

/* ---- All three --------------------------------------------------------------- */

int median_cut(weighted_colour *c, int n, int limit, uint32_t *palette, int passes)
{
   int count = cut_boxes(c, n, limit, palette);
   refine_palette(c, n, palette, count, passes);
   keep_off_pink(c, n, palette, count);
   return count;
}

}  // namespace algif_saving
