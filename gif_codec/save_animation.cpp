/*
 * save_animation.cpp - the bitmap layer's animation writer: Allegro bitmaps
 * of any colour depth in, a small GIF89a file out.  It may use Allegro, the
 * codec's public interface and the GIF writer's pieces (internal.h), which
 * write every block; what it adds is the choice of colours, rectangles,
 * transparency and disposal.  algif_save_animation is documented in
 * algif.h.
 *
 * The bitmaps are read as "keys": 0xRRGGBB for a colour at 8 bits a
 * component, MASK_KEY for the mask colour.  Everything after reading works
 * on keys, so depths can be mixed and comparisons are plain integer ones.
 *
 * The file is made in two passes.  The first reads every bitmap once,
 * merges identical neighbours and counts the colours; the second reads them
 * again and writes each frame as the difference from the picture a decoder
 * shows at that point (kept in "shown", the compositor's picture as keys),
 * looking one frame ahead to decide how the frame is to be disposed of.
 */
#include "algif.h"
#include "internal.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

const uint32_t MASK_KEY = 0x01000000u;    /* never a colour: colours are 24-bit */
const uint32_t MAGIC_PINK = 0xFF00FFu;
const uint32_t NO_KEY = 0xFFFFFFFFu;      /* an empty slot of a colour map */

/* ---- Memory output ------------------------------------------------------- */

/* The GIF grows here; LZW_encode writes into it through a packfile whose
 * vtable appends. */
struct byte_sink {
   unsigned char *data;
   size_t size, capacity;
   bool failed;   /* memory ran out: the contents are incomplete */
};

bool sink_reserve(byte_sink *s, size_t more)
{
   if (s->failed)
      return false;
   if (s->size + more <= s->capacity)
      return true;
   size_t grown = s->capacity ? s->capacity : 4096;
   while (grown < s->size + more)
      grown *= 2;
   unsigned char *data = (unsigned char *)realloc(s->data, grown);
   if (!data) {
      s->failed = true;
      return false;
   }
   s->data = data;
   s->capacity = grown;
   return true;
}

void sink_put(byte_sink *s, const void *p, size_t n)
{
   if (sink_reserve(s, n)) {
      memcpy(s->data + s->size, p, n);
      s->size += n;
   }
}

void sink_byte(byte_sink *s, int c)
{
   unsigned char b = (unsigned char)c;
   sink_put(s, &b, 1);
}

int sink_pf_fclose(void *) { return 0; }
int sink_pf_getc(void *) { return EOF; }
int sink_pf_ungetc(int, void *) { return EOF; }
long sink_pf_fread(void *, long, void *) { return 0; }
int sink_pf_putc(int c, void *user)
{
   sink_byte((byte_sink *)user, c);
   return c;
}
long sink_pf_fwrite(const void *p, long n, void *user)
{
   sink_put((byte_sink *)user, p, (size_t)n);
   return n;
}
int sink_pf_fseek(void *, int) { return -1; }
int sink_pf_feof(void *) { return 0; }
int sink_pf_ferror(void *user) { return ((byte_sink *)user)->failed; }

PACKFILE_VTABLE sink_vtable = {
   sink_pf_fclose, sink_pf_getc, sink_pf_ungetc, sink_pf_fread, sink_pf_putc,
   sink_pf_fwrite, sink_pf_fseek, sink_pf_feof, sink_pf_ferror
};

/* ---- Colour maps ----------------------------------------------------------- */

/* Open addressing from a key to an int, growing as it fills. */
struct colour_map {
   uint32_t *keys;
   int *values;
   int capacity;   /* a power of two; slots */
   int count;
};

unsigned map_slot(const colour_map *m, uint32_t key)
{
   return (key * 0x9E3779B1u) >> 7 & (unsigned)(m->capacity - 1);
}

bool map_init(colour_map *m, int capacity)
{
   m->keys = (uint32_t *)malloc((size_t)capacity * sizeof *m->keys);
   m->values = (int *)malloc((size_t)capacity * sizeof *m->values);
   m->capacity = capacity;
   m->count = 0;
   if (!m->keys || !m->values)
      return false;
   memset(m->keys, 0xFF, (size_t)capacity * sizeof *m->keys);
   return true;
}

void map_free(colour_map *m)
{
   free(m->keys);
   free(m->values);
   m->keys = NULL;
   m->values = NULL;
}

void map_clear(colour_map *m)
{
   memset(m->keys, 0xFF, (size_t)m->capacity * sizeof *m->keys);
   m->count = 0;
}

/* The value of key, or null. */
int *map_find(const colour_map *m, uint32_t key)
{
   for (unsigned i = map_slot(m, key);; i = (i + 1) & (unsigned)(m->capacity - 1)) {
      if (m->keys[i] == key)
         return &m->values[i];
      if (m->keys[i] == NO_KEY)
         return NULL;
   }
}

bool map_grow(colour_map *m)
{
   colour_map bigger;
   if (!map_init(&bigger, m->capacity * 2)) {
      map_free(&bigger);
      return false;
   }
   for (int i = 0; i < m->capacity; i++) {
      if (m->keys[i] == NO_KEY)
         continue;
      unsigned j = map_slot(&bigger, m->keys[i]);
      while (bigger.keys[j] != NO_KEY)
         j = (j + 1) & (unsigned)(bigger.capacity - 1);
      bigger.keys[j] = m->keys[i];
      bigger.values[j] = m->values[i];
   }
   bigger.count = m->count;
   map_free(m);
   *m = bigger;
   return true;
}

/* The value of key, added with value fresh if missing (*added tells).  Null
 * when memory runs out. */
int *map_add(colour_map *m, uint32_t key, int fresh, bool *added)
{
   if (2 * (m->count + 1) > m->capacity && !map_grow(m))
      return NULL;
   unsigned i = map_slot(m, key);
   for (; m->keys[i] != NO_KEY; i = (i + 1) & (unsigned)(m->capacity - 1)) {
      if (m->keys[i] == key) {
         *added = false;
         return &m->values[i];
      }
   }
   m->keys[i] = key;
   m->values[i] = fresh;
   m->count++;
   *added = true;
   return &m->values[i];
}

/* ---- Reading bitmaps as keys ---------------------------------------------- */

/* How pixels read as keys: 8-bit indices through the selected palette
 * (index 0 the mask colour, unless the save is opaque), and the key that
 * magic pink reads as: MASK_KEY, or MAGIC_PINK itself when opaque. */
struct key_reading {
   uint32_t index_keys[256];
   uint32_t pink;
};

uint32_t key_of(int r, int g, int b, uint32_t pink)
{
   uint32_t k = (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
   return k == MAGIC_PINK ? pink : k;
}

/* Keys of the 8-bit indices: the selected palette at 8 bits, index 0 the
 * mask colour (when opaque, its palette colour as the others). */
void palette_keys(uint32_t *keys, bool opaque)
{
   PALETTE pal;
   get_palette(pal);
   keys[0] = MASK_KEY;
   for (int i = opaque ? 0 : 1; i < 256; i++) {
      uint32_t k = (uint32_t)_rgb_scale_6[pal[i].r & 63] << 16 |
                   (uint32_t)_rgb_scale_6[pal[i].g & 63] << 8 |
                   (uint32_t)_rgb_scale_6[pal[i].b & 63];
      keys[i] = k;   /* an opaque magic pink stays a colour here */
   }
}

void read_row_15_16(const uint16_t *src, int n, int depth, uint32_t pink, uint32_t *out)
{
   const int *scale_g = depth == 15 ? _rgb_scale_5 : _rgb_scale_6;
   int rs = depth == 15 ? _rgb_r_shift_15 : _rgb_r_shift_16;
   int gs = depth == 15 ? _rgb_g_shift_15 : _rgb_g_shift_16;
   int bs = depth == 15 ? _rgb_b_shift_15 : _rgb_b_shift_16;
   int gmask = depth == 15 ? 31 : 63;
   for (int x = 0; x < n; x++) {
      unsigned c = src[x];
      out[x] = key_of(_rgb_scale_5[(c >> rs) & 31], scale_g[(c >> gs) & gmask],
                      _rgb_scale_5[(c >> bs) & 31], pink);
   }
}

/* 24- and 32-bit pixels.  With the usual component order a key is the
 * pixel's low 24 bits, read four bytes at a time (but the last 24-bit
 * pixel, which may end the bitmap's memory). */
void read_row_24_32(const unsigned char *src, int n, int depth, uint32_t pink, uint32_t *out)
{
   int step = depth == 24 ? 3 : 4;
   int rs = depth == 24 ? _rgb_r_shift_24 : _rgb_r_shift_32;
   int gs = depth == 24 ? _rgb_g_shift_24 : _rgb_g_shift_32;
   int bs = depth == 24 ? _rgb_b_shift_24 : _rgb_b_shift_32;
   if (rs == 16 && gs == 8 && bs == 0) {
      int whole = step == 4 ? n : n - 1;
      for (int x = 0; x < whole; x++) {
         uint32_t c;
         memcpy(&c, src + (size_t)x * step, 4);
         c &= 0xFFFFFF;
         out[x] = c == MAGIC_PINK ? pink : c;
      }
      if (whole < n) {
         const unsigned char *p = src + (size_t)whole * 3;
         uint32_t c = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
         out[whole] = c == MAGIC_PINK ? pink : c;
      }
      return;
   }
   for (int x = 0; x < n; x++, src += step) {
      uint32_t c = (uint32_t)src[0] | (uint32_t)src[1] << 8 | (uint32_t)src[2] << 16;
      if (step == 4)
         c |= (uint32_t)src[3] << 24;
      out[x] = key_of((c >> rs) & 255, (c >> gs) & 255, (c >> bs) & 255, pink);
   }
}

/* Keys of n pixels of row y of bmp, from column x on. */
void read_span(BITMAP *bmp, int x, int y, int n, const key_reading *rd, uint32_t *out)
{
   const uint32_t *index_keys = rd->index_keys;
   int depth = bitmap_color_depth(bmp);
   if (!is_memory_bitmap(bmp)) {
      for (int i = 0; i < n; i++) {
         int c = getpixel(bmp, x + i, y);
         out[i] = depth == 8 ? index_keys[c & 255]
                             : key_of(getr_depth(depth, c), getg_depth(depth, c),
                                      getb_depth(depth, c), rd->pink);
      }
      return;
   }
   const unsigned char *row = bmp->line[y];
   switch (depth) {
      case 8:
         for (int i = 0; i < n; i++)
            out[i] = index_keys[row[x + i]];
         break;
      case 15:
      case 16:
         read_row_15_16((const uint16_t *)row + x, n, depth, rd->pink, out);
         break;
      default:
         read_row_24_32(row + (size_t)x * (depth / 8), n, depth, rd->pink, out);
         break;
   }
}

/* memcmp(a, b, n) == 0 for the few bytes of a group of pixels, without a
 * call for each. */
inline bool same_bytes(const unsigned char *a, const unsigned char *b, int n)
{
   int i = 0;
   for (; i + 8 <= n; i += 8) {
      uint64_t u, v;
      memcpy(&u, a + i, 8);
      memcpy(&v, b + i, 8);
      if (u != v)
         return false;
   }
   for (; i < n; i++)
      if (a[i] != b[i])
         return false;
   return true;
}

/* The keys of every pixel of one bitmap, row after row. */
struct key_buffer {
   uint32_t *keys;
   BITMAP *bitmap;   /* whose keys they are, while its pixels stay as they
                        were read; null: none, or not known to stay */
   bool filled;      /* the keys hold a picture */
   long masks;       /* how many are MASK_KEY */
};

/* Brings buf to the keys of bitmap to.  Only pixels whose bytes differ from
 * those of the bitmap buf held are read again, compared eight at a time
 * (everything is read when the two are not memory bitmaps of one depth, or
 * buf holds no bitmap).  stays: to keeps its pixels until buf is brought to
 * another bitmap (false for bitmaps from a frame source, which may be drawn
 * anew).
 * When colours is not null, the colours of the pixels that changed are
 * added to it, until it holds more than 256.  Returns whether a key changed,
 * or -1 when memory runs out. */
int update_keys(BITMAP *to, const key_reading *rd, bool stays, key_buffer *buf,
                colour_map *colours)
{
   BITMAP *from = buf->bitmap;
   int depth = bitmap_color_depth(to);
   int w = to->w, bytes = (depth + 7) / 8;
   bool compare = from && from != to && is_memory_bitmap(from) && is_memory_bitmap(to) &&
                  bitmap_color_depth(from) == depth;
   if (from == to)
      return 0;
   if (!buf->filled) {
      memset(buf->keys, 0xFF, (size_t)w * to->h * sizeof *buf->keys);   /* NO_KEY */
      buf->masks = 0;
   }
   buf->bitmap = stays ? to : NULL;
   buf->filled = true;
   int group = compare ? 8 : w;
   bool changed = false;
   uint32_t fresh_row[64];
   uint32_t *fresh = group <= 64 ? fresh_row : (uint32_t *)malloc((size_t)group * sizeof *fresh);
   if (!fresh)
      return -1;
   uint32_t last = NO_KEY;
   for (int y = 0; y < to->h; y++) {
      uint32_t *keys = buf->keys + (size_t)y * w;
      if (compare && memcmp(from->line[y], to->line[y], (size_t)w * bytes) == 0)
         continue;
      for (int x = 0; x < w; x += group) {
         int n = std::min(group, w - x);
         if (compare && same_bytes(from->line[y] + x * bytes, to->line[y] + x * bytes,
                                   n * bytes))
            continue;
         read_span(to, x, y, n, rd, fresh);
         for (int i = 0; i < n; i++) {
            uint32_t k = fresh[i], old = keys[x + i];
            if (k == old)
               continue;
            changed = true;
            buf->masks += (k == MASK_KEY) - (old == MASK_KEY);
            keys[x + i] = k;
            if (colours && k != MASK_KEY && k != last && colours->count <= 256) {
               bool added;
               if (!map_add(colours, k, colours->count, &added)) {
                  if (fresh != fresh_row)
                     free(fresh);
                  return -1;
               }
               last = k;
            }
         }
      }
   }
   if (fresh != fresh_row)
      free(fresh);
   return changed;
}

/* ---- Rectangles ------------------------------------------------------------ */

struct rect {
   int x, y, w, h;   /* w == 0: empty */
};

void rect_add(rect *r, int x0, int y0, int x1, int y1)   /* inclusive corners */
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

void rect_join(rect *r, const rect &o)
{
   if (o.w)
      rect_add(r, o.x, o.y, o.x + o.w - 1, o.y + o.h - 1);
}

/* The smallest rectangle holding every pixel where a and b differ, and in
 * *count how many they are; rows that are the same are skipped whole. */
rect diff_box(const uint32_t *a, const uint32_t *b, int w, int h, long *count)
{
   rect r = { 0, 0, 0, 0 };
   *count = 0;
   for (int y = 0; y < h; y++) {
      const uint32_t *ra = a + (size_t)y * w, *rb = b + (size_t)y * w;
      if (memcmp(ra, rb, (size_t)w * sizeof *ra) == 0)
         continue;
      int x0 = 0, x1 = w - 1;
      while (ra[x0] == rb[x0])
         x0++;
      while (ra[x1] == rb[x1])
         x1--;
      rect_add(&r, x0, y, x1, y);
      long n = 0;
      for (int x = x0; x <= x1; x++)
         n += ra[x] != rb[x];
      *count += n;
   }
   return r;
}

/* The pixels that turn from a colour in now into the mask colour in next:
 * only a disposal can clear them.  Their bounding box, and in *all_masked
 * whether each of them is in the mask colour in before as well. */
rect clear_box(const uint32_t *now, const uint32_t *next, const uint32_t *before,
               int w, int h, bool *all_masked)
{
   rect r = { 0, 0, 0, 0 };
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

/* How many pixels of r differ between a and b. */
long count_differences(const uint32_t *a, const uint32_t *b, int w, const rect &r)
{
   long n = 0;
   for (int y = r.y; y < r.y + r.h; y++)
      for (int x = r.x; x < r.x + r.w; x++)
         n += a[(size_t)y * w + x] != b[(size_t)y * w + x];
   return n;
}

/* How many pixels of r are not in the mask colour in a. */
long count_colours(const uint32_t *a, int w, const rect &r)
{
   long n = 0;
   for (int y = r.y; y < r.y + r.h; y++)
      for (int x = r.x; x < r.x + r.w; x++)
         n += a[(size_t)y * w + x] != MASK_KEY;
   return n;
}

/* ---- Colour reduction -------------------------------------------------- */

struct weighted_colour {
   uint32_t key;
   uint32_t weight;
};

int channel(uint32_t key, int axis) { return (int)(key >> (16 - 8 * axis)) & 255; }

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
      double spread = q[a] - s[a] * s[a] / w;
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

int distance(uint32_t a, uint32_t b)
{
   int dr = channel(a, 0) - channel(b, 0);
   int dg = channel(a, 1) - channel(b, 1);
   int db = channel(a, 2) - channel(b, 2);
   return dr * dr + dg * dg + db * db;
}

/* A palette sorted by green, so that a nearest-colour search can stop once
 * green alone is farther than the best match found. */
struct search_palette {
   uint32_t keys[256];
   int index[256];   /* position in the palette it came from */
   int count;
};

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
}

int nearest(const search_palette *sp, uint32_t key)
{
   int g = channel(key, 1);
   int lo = 0, hi = sp->count;
   while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (channel(sp->keys[mid], 1) < g)
         lo = mid + 1;
      else
         hi = mid;
   }
   int best = -1, best_d = 1 << 30;
   for (int up = lo, down = lo - 1; up < sp->count || down >= 0;) {
      if (up < sp->count) {
         int dg = channel(sp->keys[up], 1) - g;
         if (dg * dg >= best_d) {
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
         if (dg * dg >= best_d) {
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

/* Could a decoder at some colour depth take this colour for magic pink?
 * 15- and 16-bit bitmaps and the 8-bit mapping keep only the top bits. */
bool near_pink(uint32_t key)
{
   return channel(key, 0) >= 248 && channel(key, 1) < 8 && channel(key, 2) >= 248;
}

/* Reduces the n colours of c (n > limit) to at most limit: median cut,
 * splitting the box of largest squared error at the weighted median of its
 * widest axis, then two passes moving each colour to the nearest mean.
 * Fills palette and returns its count.  A mean near magic pink gives way to
 * the input colour nearest to it, so that reduction never makes a pixel
 * that was not near it look masked to a decoder at 8, 15 or 16 bits.  c is
 * reordered. */
int median_cut(weighted_colour *c, int n, int limit, uint32_t *palette)
{
   box boxes[256];
   int count = 1;
   boxes[0].begin = 0;
   boxes[0].end = n;
   measure_box(c, &boxes[0]);
   while (count < limit) {
      int pick = -1;
      for (int i = 0; i < count; i++)
         if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error))
            pick = i;
      if (pick < 0)
         break;
      box *b = &boxes[pick];
      int axis = b->axis;
      std::sort(c + b->begin, c + b->end, [axis](const weighted_colour &x, const weighted_colour &y) {
         return channel(x.key, axis) < channel(y.key, axis);
      });
      double total = 0, half = 0;
      for (int i = b->begin; i < b->end; i++)
         total += c[i].weight;
      int m = b->begin;
      while (m < b->end - 1 && half + c[m].weight <= total / 2)
         half += c[m++].weight;
      if (m == b->begin)
         m++;
      box *right = &boxes[count++];
      right->begin = m;
      right->end = b->end;
      b->end = m;
      measure_box(c, b);
      measure_box(c, right);
   }
   for (int i = 0; i < count; i++)
      palette[i] = mean_key(c, boxes[i].begin, boxes[i].end);

   /* Lloyd passes: every colour to its nearest mean, then the means anew. */
   double *sums = (double *)calloc((size_t)count * 4, sizeof *sums);
   if (sums) {
      for (int pass = 0; pass < 2; pass++) {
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

   for (int j = 0; j < count; j++) {
      if (!near_pink(palette[j]))
         continue;
      /* the input colour nearest to it */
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
   return count;
}

/* ---- The saver ----------------------------------------------------------- */

/* One frame of the file: which bitmap it shows and for how long. */
struct planned_frame {
   int bitmap;
   int delay;
   bool has_mask;   /* the bitmap has pixels in the mask colour */
};

struct saver {
   int w, h;
   size_t pixels;
   BITMAP **bitmaps;            /* the bitmaps, or null: */
   ALGIF_FRAME_SOURCE source;   /* ask for each when it is read */
   void *user;
   key_reading reading;

   planned_frame *plan;
   int frame_count;

   /* Keys: the bitmap of this frame, the next, the previous (local tables
    * only), and the picture a decoder shows before this frame is drawn;
    * target is what this frame is to show (local tables only: with one
    * table for every colour it is the bitmap itself). */
   key_buffer cur, next, prev;
   uint32_t *shown, *target;
   BITMAP *indices;   /* 8-bit, w x h; each frame's image is a sub-bitmap */

   /* The global table: every colour of the animation when they fit one
    * (all_global), else frame 0's colours, which later frames use when they
    * have no others and that is smaller than a table of their own.  slot is
    * the transparent index that goes with it, or -1. */
   bool all_global, has_global;
   bool mask_seen;   /* some frame has pixels in the mask colour */
   ALGIF_COLOR_TABLE table;
   colour_map global_map;
   int slot;
   int loop_count;
   bool header_written;

   rect disposed;          /* what the last frame's disposal cleared or restored */

   colour_map local_map;   /* a frame's own colours (local tables) */
   colour_map histogram;   /* colours to reduce, with their counts */
   colour_map replaced;    /* colour -> the colour a reduction gave it */

   byte_sink out;
   PACKFILE *pf;                             /* writes into out */
   unsigned char piece[ALGIF_OUTPUT_PIECE];   /* the writer's buffer */
   algif_encoder encoder;                    /* one string table for all */
};

/* A frame as written: everything but the image data comes from here. */
struct frame_record {
   rect r;
   int delay, disposal, transparent;
   bool need_transparent;   /* even if no pixel is: see choose_disposal */
   const ALGIF_COLOR_TABLE *local;   /* null: the global table */
   BITMAP *image;
};

/* A table as the writer takes it: entries past the count zero, and at
 * least two of them (a single colour still needs a table of two). */
void writable_table(ALGIF_COLOR_TABLE *out, const ALGIF_COLOR_TABLE *t)
{
   memset(out, 0, sizeof *out);
   out->count = t->count < 2 ? 2 : t->count;
   memcpy(out->colors, t->colors, (size_t)t->count * sizeof t->colors[0]);
}

/* The header, the logical screen with the global table and the looping
 * extension, through the raw writer's own pieces. */
void put_header(saver *s)
{
   ALGIF_RAW_ANIMATION screen;
   memset(&screen, 0, sizeof screen);
   screen.width = s->w;
   screen.height = s->h;
   screen.loop_count = s->loop_count;
   if (s->has_global)
      writable_table(&screen.color_table, &s->table);
   algif_output o;
   algif_output_to_packfile(&o, s->pf, s->piece);
   algif_write_screen(&o, &screen);
   algif_output_flush(&o);
}

/* One frame.  Its graphic control extension is left out when it would say
 * only what a frame without one means: no delay, no transparency, and a
 * picture that stays (disposal 1 and "none given" are shown alike). */
void put_frame(saver *s, const frame_record *f)
{
   if (!s->header_written) {
      put_header(s);
      s->header_written = true;
   }
   ALGIF_RAW_FRAME frame;
   memset(&frame, 0, sizeof frame);
   frame.bitmap = f->image;
   frame.x_offset = f->r.x;
   frame.y_offset = f->r.y;
   frame.delay = f->delay;
   frame.disposal = f->disposal;
   frame.transparent_index = f->transparent >= 0 ? f->transparent : -1;
   if (f->local)
      writable_table(&frame.color_table, f->local);
   bool control = f->delay != 0 || f->disposal != 1 || f->transparent >= 0;
   /* Flushed at once: out's size tells what a frame cost. */
   algif_output o;
   algif_output_to_packfile(&o, s->pf, s->piece);
   algif_write_frame(&o, &frame, control, &s->encoder);
   algif_output_flush(&o);
}

void set_table_entry(ALGIF_COLOR_TABLE *t, int i, uint32_t key)
{
   if (key == MASK_KEY)
      key = 0;
   t->colors[i].r = (unsigned char)(key >> 16);
   t->colors[i].g = (unsigned char)(key >> 8);
   t->colors[i].b = (unsigned char)key;
}

/* ---- First pass: merging and counting ------------------------------------ */

bool valid_depth(BITMAP *b)
{
   int depth = bitmap_color_depth(b);
   return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

/* Brings buf to the keys of bitmap i, from the array or the source (whose
 * bitmap is checked as the array's are before the save starts).  Returns
 * as update_keys(), or -1 for a bitmap that cannot be saved. */
int read_bitmap(saver *s, int i, key_buffer *buf, colour_map *colours)
{
   if (s->bitmaps)
      return update_keys(s->bitmaps[i], &s->reading, true, buf, colours);
   BITMAP *b = s->source(s->user, i);
   if (!b || b->w != s->w || b->h != s->h || !valid_depth(b))
      return -1;
   return update_keys(b, &s->reading, false, buf, colours);
}

/* Reads every bitmap, merges identical neighbours into planned frames and
 * decides between one global table and local ones. */
bool plan_frames(saver *s, int count, const int *durations)
{
   s->frame_count = 0;
   bool mask_seen = false;
   for (int i = 0; i < count; i++) {
      int changed = read_bitmap(s, i, &s->cur, &s->global_map);
      if (changed < 0)
         return false;
      int d = durations ? durations[i] : ALGIF_DEFAULT_DURATION;
      planned_frame *last = s->frame_count ? &s->plan[s->frame_count - 1] : NULL;
      bool same = i > 0 && !changed;
      if (same && last->delay + d <= 0xFFFF) {
         last->delay += d;
         continue;
      }
      planned_frame *f = &s->plan[s->frame_count++];
      f->bitmap = i;
      f->delay = d;
      f->has_mask = s->cur.masks > 0;
      mask_seen = mask_seen || f->has_mask;
   }

   s->mask_seen = mask_seen;
   int colours = s->global_map.count;
   s->all_global = s->has_global = colours + (mask_seen ? 1 : 0) <= 256;
   s->slot = -1;
   if (s->all_global) {
      colour_map *m = &s->global_map;
      for (int i = 0; i < m->capacity; i++)
         if (m->keys[i] != NO_KEY)
            set_table_entry(&s->table, m->values[i], m->keys[i]);
      /* A GIF table has at least 2 entries; those past the colours are
       * black. */
      s->table.count = std::max(colours, 2);
      /* The index after the colours is the transparent one (for the mask
       * colour, and for unchanged pixels when there are later frames).  It
       * may lie just past the table: no decoder draws a transparent pixel,
       * and a table twice the size would not make the codes narrower. */
      if ((mask_seen || s->frame_count > 1) && colours < 256)
         s->slot = colours;
   }
   return true;
}

/* ---- Second pass: one frame ---------------------------------------------- */

/* How a frame writes the pixels of its rectangle that already show what
 * they should: as their colours or as transparent. */
enum unchanged_pixels { AS_COLOURS, AS_TRANSPARENT };

/* The LZW minimum code size of an image whose largest index is i. */
int code_size(int i)
{
   int b = 2;
   while ((1 << b) <= i)
      b++;
   return b;
}

/* Writes rectangle r of the target into image as indices through map:
 * colours by their entries (added when grow, up to 256 entries), the mask
 * colour and, when unchanged says so, pixels that already show what they
 * should by the entry of MASK_KEY (*any_mask tells whether there was one).
 * used marks the indices of colours.  Returns false when a pixel has no
 * entry and gets none. */
bool map_image(saver *s, const uint32_t *target, const rect &r, unchanged_pixels unchanged,
               colour_map *map, bool grow, ALGIF_COLOR_TABLE *table, BITMAP *image,
               bool *used, bool *any_mask)
{
   uint32_t last_key = NO_KEY;
   int last_index = 0;
   *any_mask = false;
   for (int y = 0; y < r.h; y++) {
      const uint32_t *t = target + (size_t)(r.y + y) * s->w + r.x;
      const uint32_t *sh = s->shown + (size_t)(r.y + y) * s->w + r.x;
      unsigned char *row = image->line[y];
      for (int x = 0; x < r.w; x++) {
         uint32_t k = t[x];
         if (unchanged == AS_TRANSPARENT && k == sh[x])
            k = MASK_KEY;
         if (k != last_key) {
            int *v = map_find(map, k);
            if (!v && grow && map->count < 256) {
               bool added;
               v = map_add(map, k, map->count, &added);
               if (v)
                  set_table_entry(table, *v, k);
            }
            if (!v)
               return false;
            last_key = k;
            last_index = *v;
         }
         row[x] = (unsigned char)last_index;
         if (k == MASK_KEY)
            *any_mask = true;
         else
            used[last_index] = true;
      }
   }
   return true;
}

/* Builds the image of rectangle r with the global table.  Its transparent
 * index is the slot, or the lowest index the image does not use when that
 * needs fewer bits (or when there is no slot).  *bits receives the image's
 * minimum code size.  Returns false when a colour is not in the table or a
 * transparent index is needed and none is free. */
bool build_global_image(saver *s, const uint32_t *target, const rect &r,
                        unchanged_pixels unchanged, bool need_transparent, BITMAP *image,
                        int *transparent, int *bits)
{
   bool used[256] = { false }, any_mask;
   int placeholder = s->slot;
   if (placeholder < 0) {
      /* A full table: an index no colour of the rectangle uses, if any. */
      if (!map_image(s, target, r, AS_COLOURS, &s->global_map, false, NULL, image, used,
                     &any_mask))
         return false;
      placeholder = (int)(std::find(used, used + 256, false) - used);
      memset(used, 0, sizeof used);
   }
   bool added;
   int *mask = map_add(&s->global_map, MASK_KEY, placeholder, &added);
   if (!mask)
      return false;
   *mask = placeholder;
   if (!map_image(s, target, r, unchanged, &s->global_map, false, NULL, image, used, &any_mask))
      return false;

   int highest = 0;
   for (int i = 0; i < 256; i++)
      if (used[i])
         highest = i;
   *transparent = -1;
   *bits = code_size(highest);
   if (!any_mask && !need_transparent)
      return true;
   int t = (int)(std::find(used, used + 256, false) - used);   /* lowest free */
   if (s->slot >= 0 && (t == 256 || code_size(std::max(highest, t)) >= code_size(s->slot)))
      t = s->slot;
   if (t == 256 || placeholder == 256)
      return false;
   if (t != placeholder)   /* placeholder is no colour of the image */
      for (int y = 0; y < r.h; y++) {
         unsigned char *row = image->line[y];
         for (int x = 0; x < r.w; x++)
            row[x] = row[x] == placeholder ? (unsigned char)t : row[x];
      }
   *transparent = t;
   *bits = code_size(std::max(highest, t));
   return true;
}

/* The same with a table of the frame's own: its colours in the order they
 * first appear, the transparent entry last.  Returns false when they do not
 * fit 256 entries. */
bool build_local_image(saver *s, const uint32_t *target, const rect &r,
                       unchanged_pixels unchanged, bool need_transparent, BITMAP *image,
                       ALGIF_COLOR_TABLE *table, int *transparent)
{
   colour_map *m = &s->local_map;
   map_clear(m);
   bool used[256], any_mask;
   if (!map_image(s, target, r, unchanged, m, true, table, image, used, &any_mask))
      return false;
   /* The transparent entry goes last, so that it can lie just past the
    * table as it does in the global one. */
   int *mask = map_find(m, MASK_KEY);
   int colours = m->count - (mask ? 1 : 0);
   if (mask && *mask != colours) {
      unsigned char from = (unsigned char)*mask, to = (unsigned char)colours;
      for (int y = 0; y < r.h; y++) {
         unsigned char *row = image->line[y];
         for (int x = 0; x < r.w; x++)
            row[x] = row[x] == from ? to : row[x] == to ? from : row[x];
      }
      table->colors[*mask] = table->colors[colours];
   }
   if (mask || need_transparent) {
      if (colours == 256)
         return false;
      *transparent = colours;
   }
   else {
      *transparent = -1;
   }
   table->count = std::max(colours, 2);
   for (int i = colours; i < table->count; i++)
      set_table_entry(table, i, 0);
   return true;
}

/* What the frame is to show, in s->target: the bitmap, except that a pixel
 * the same as in the bitmap before keeps the colour shown for it (which
 * differs only where colours were reduced), and a colour a reduction
 * replaced is replaced the same way again, so that what is uncovered of a
 * still background matches the rest of it.  s->target holds the previous
 * frame's target: a row the same in both bitmaps keeps it, unless the
 * previous frame's disposal cleared or restored part of it. */
void make_target(saver *s, bool has_prev)
{
   for (int y = 0; y < s->h; y++) {
      size_t o = (size_t)y * s->w;
      const uint32_t *cur = s->cur.keys + o, *prev = s->prev.keys + o, *shown = s->shown + o;
      uint32_t *target = s->target + o;
      bool disturbed = y >= s->disposed.y && y < s->disposed.y + s->disposed.h;
      if (has_prev && !disturbed && memcmp(cur, prev, (size_t)s->w * sizeof *cur) == 0)
         continue;
      for (int x = 0; x < s->w; x++) {
         uint32_t k = cur[x];
         if (has_prev && k == prev[x] && k != MASK_KEY && shown[x] != MASK_KEY) {
            target[x] = shown[x];
         }
         else if (s->replaced.count && k != MASK_KEY) {
            int *v = map_find(&s->replaced, k);
            target[x] = v ? (uint32_t)*v : k;
         }
         else {
            target[x] = k;
         }
      }
   }
}

/* Calls visit(o, key) for each pixel of d that the target must draw (a
 * colour not shown there yet), o being its place in the key buffers, until
 * visit returns false; returns false then. */
template <class F>
bool for_new_pixels(const saver *s, const rect &d, F visit)
{
   for (int y = d.y; y < d.y + d.h; y++)
      for (int x = d.x; x < d.x + d.w; x++) {
         size_t o = (size_t)y * s->w + x;
         uint32_t k = s->target[o];
         if (k != MASK_KEY && k != s->shown[o] && !visit(o, k))
            return false;
      }
   return true;
}

/* Reduces the colours the target must draw within d (where it differs from
 * the shown picture) to 255: median cut over those pixels, each taking the
 * nearest colour kept.  Returns false when memory runs out. */
bool reduce_colours(saver *s, const rect &d)
{
   colour_map *h = &s->histogram;
   map_clear(h);
   bool counted = for_new_pixels(s, d, [h](size_t, uint32_t k) {
      bool added;
      int *v = map_add(h, k, 0, &added);
      if (v)
         ++*v;
      return v != NULL;
   });
   if (!counted)
      return false;

   weighted_colour *list = (weighted_colour *)malloc((size_t)h->count * sizeof *list);
   if (!list)
      return false;
   int n = 0;
   for (int i = 0; i < h->capacity; i++)
      if (h->keys[i] != NO_KEY) {
         list[n].key = h->keys[i];
         list[n].weight = (uint32_t)h->values[i];
         n++;
      }
   uint32_t palette[256];
   int count = n <= 255 ? n : median_cut(list, n, 255, palette);
   if (n <= 255)
      for (int i = 0; i < n; i++)
         palette[i] = list[i].key;
   free(list);

   search_palette sp;
   prepare_search(&sp, palette, count);
   for (int i = 0; i < h->capacity; i++)
      if (h->keys[i] != NO_KEY)
         h->values[i] = nearest(&sp, h->keys[i]);
   /* What each input colour became, for later frames. */
   uint32_t last = NO_KEY;
   return for_new_pixels(s, d, [&](size_t o, uint32_t k) {
      s->target[o] = palette[*map_find(h, k)];
      if (s->cur.keys[o] == last)
         return true;
      last = s->cur.keys[o];
      bool added;
      int *v = map_add(&s->replaced, last, 0, &added);
      if (v)
         *v = (int)s->target[o];
      return v != NULL;
   });
}

/* How many colours the pixels where the target differs from the shown
 * picture use, counting stops past 256.  -1 when memory runs out. */
int changed_colours(saver *s, const rect &d)
{
   colour_map *m = &s->local_map;
   map_clear(m);
   uint32_t last = NO_KEY;
   bool counted = for_new_pixels(s, d, [&](size_t, uint32_t k) {
      if (k == last)
         return true;
      last = k;
      bool added;
      return map_add(m, k, 0, &added) != NULL && m->count <= 256;
   });
   return counted || m->count > 256 ? m->count : -1;
}

/* Frame 0's table becomes the global one when the animation's colours do
 * not all fit one: recordings keep most of their first picture. */
void promote_to_global(saver *s, const ALGIF_COLOR_TABLE *local, int transparent)
{
   s->table = *local;
   int colours = transparent >= 0 ? transparent : local->count;
   map_clear(&s->global_map);
   for (int i = 0; i < colours; i++) {
      const RGB *c = &local->colors[i];
      bool added;
      if (!map_add(&s->global_map, (uint32_t)c->r << 16 | (uint32_t)c->g << 8 | c->b, i, &added))
         s->out.failed = true;
   }
   s->slot = colours < 256 ? colours : -1;
   s->has_global = true;
}

/* Writes one candidate of the frame at the end of the output and returns
 * its size in bytes; -1 when it cannot be built, or when a local table
 * would not make the codes narrower than the global one did
 * (global_bits, 0 when that was not built). */
long put_candidate(saver *s, const uint32_t *target, frame_record *f,
                   unchanged_pixels unchanged, bool local, ALGIF_COLOR_TABLE *table,
                   int *global_bits)
{
   int bits;
   if (!local) {
      if (!build_global_image(s, target, f->r, unchanged, f->need_transparent, f->image,
                              &f->transparent, &bits))
         return -1;
      *global_bits = bits;
      f->local = NULL;
   }
   else {
      if (!build_local_image(s, target, f->r, unchanged, f->need_transparent, f->image,
                             table, &f->transparent))
         return -1;
      bits = code_size(std::max(table->count - 1, f->transparent));
      if (*global_bits && bits >= *global_bits)
         return -1;
      f->local = table;
      if (!s->has_global) {
         promote_to_global(s, table, f->transparent);
         f->local = NULL;
      }
   }
   size_t start = s->out.size;
   put_frame(s, f);
   return (long)(s->out.size - start);
}

/* Chooses how the frame drawing target over rectangle d is disposed of:
 * only where the next bitmap has the mask colour over a colour of this
 * frame must a disposal clear anything.  Sets f->disposal and f->r. */
void choose_disposal(saver *s, int k, const uint32_t *target, const rect &d,
                     frame_record *f)
{
   f->disposal = 1;
   f->r = d;
   bool before_masked = false;
   rect c = { 0, 0, 0, 0 };
   if (k + 1 < s->frame_count && s->plan[k + 1].has_mask)
      c = clear_box(target, s->next.keys, s->shown, s->w, s->h, &before_masked);
   if (c.w) {
      rect r2 = d;
      rect_join(&r2, c);
      f->disposal = 2;
      f->r = r2;
      if (before_masked && d.w) {
         /* Restoring the picture from before this frame clears those pixels
          * too and leaves the rest of the rectangle as it was: better when
          * the next frame then has less to draw. */
         long cost2 = (long)r2.w * r2.h + count_colours(s->next.keys, s->w, r2);
         long cost3 = (long)d.w * d.h + count_differences(s->next.keys, s->shown, s->w, r2);
         if (cost3 < cost2) {
            f->disposal = 3;
            f->r = d;
         }
      }
   }
   if (f->r.w == 0)
      f->r = rect{ 0, 0, 1, 1 };   /* nothing changes: one pixel as it is */

   /* Decoders clear a rectangle to transparent, and show transparent around
    * the first frame, only when that frame has a transparent index; without
    * one some take the background colour. */
   f->need_transparent = f->disposal == 2 ||
                         (k == 0 && (f->r.w < s->w || f->r.h < s->h));
}

/* Writes the frame with its unchanged pixels (changed of the rectangle's
 * pixels differ from the shown picture) as their colours or as transparent,
 * with the global table or a table of its own, whichever is smallest.  On
 * real animations transparent ones made the frame 2.5 times smaller or more
 * when under 15 % of the rectangle changed, and opaque ones won or tied
 * when over 85 % did; only in between are both encoded.  Returns false when
 * nothing can be built (a local table would need more than 256 entries). */
bool put_smaller_frame(saver *s, int k, const uint32_t *target, long changed,
                       frame_record *f)
{
   f->image = create_sub_bitmap(s->indices, 0, 0, f->r.w, f->r.h);
   if (!f->image)
      return false;
   long area = (long)f->r.w * f->r.h;
   bool can_keep = k > 0 && changed < area;
   bool wanted[2] = { !can_keep || changed * 100 >= area * 15,    /* opaque */
                      can_keep && changed * 100 <= area * 85 };   /* transparent */
   ALGIF_COLOR_TABLE table;
   size_t start = s->out.size;
   long best = -1;
   /* The others too when none of those wanted can be built. */
   for (int round = 0; round < 2 && best < 0; round++) {
      for (int keep = 0; keep < 2; keep++) {
         if (wanted[keep] != (round == 0) || (keep && !can_keep))
            continue;
         int global_bits = 0;
         for (int local = s->has_global ? 0 : 1; local < (s->all_global ? 1 : 2); local++) {
            size_t at = s->out.size;
            long size = put_candidate(s, target, f, keep ? AS_TRANSPARENT : AS_COLOURS,
                                      local != 0, &table, &global_bits);
            if (size < 0)
               continue;
            if (best < 0 || size < best) {
               memmove(s->out.data + start, s->out.data + at, (size_t)size);
               best = size;
            }
            s->out.size = start + (size_t)best;
         }
      }
   }
   destroy_bitmap(f->image);
   return best > 0;
}

/* Writes the frame showing plan[k]: s->cur holds its bitmap, s->next the
 * next frame's (when there is one), s->shown what is shown before it. */
bool put_next_frame(saver *s, int k)
{
   frame_record f;
   f.delay = s->plan[k].delay;
   /* With one table for every colour each is exact, so the shown picture
    * is the bitmap before (where not cleared) and the bitmap is the target. */
   const uint32_t *target = s->cur.keys;
   bool reduce = false;
   if (!s->all_global) {
      make_target(s, k > 0);
      target = s->target;
   }
   long changed;
   rect d = diff_box(target, s->shown, s->w, s->h, &changed);
   int n_colours = 0;
   if (!s->all_global) {
      n_colours = changed_colours(s, d);
      if (n_colours < 0)
         return false;
      reduce = n_colours > 256;   /* 256 may still fit, without a transparent index */
   }
   for (;;) {
      if (reduce) {
         if (!reduce_colours(s, d))
            return false;
         d = diff_box(target, s->shown, s->w, s->h, &changed);
      }
      choose_disposal(s, k, target, d, &f);
      /* Some decoders decide from the first frame alone whether the
       * animation has transparency at all, and show every pixel cleared
       * later in the background colour when it has none.  So when a later
       * frame shows transparent pixels, the first frame has a transparent
       * index too, where one fits without reducing its colours. */
      if (k == 0 && s->mask_seen && !reduce &&
          (s->all_global ? s->slot >= 0 : n_colours < 256))
         f.need_transparent = true;
      if (put_smaller_frame(s, k, target, changed, &f))
         break;
      if (reduce || s->out.failed || s->all_global)
         return false;   /* with one table for all, every frame fits */
      reduce = true;
   }

   /* What a decoder shows before the next frame. */
   s->disposed = f.disposal == 1 ? rect{ 0, 0, 0, 0 } : f.r;
   for (int y = f.r.y; y < f.r.y + f.r.h; y++) {
      uint32_t *row = s->shown + (size_t)y * s->w + f.r.x;
      if (f.disposal == 1)
         memcpy(row, target + (size_t)y * s->w + f.r.x, (size_t)f.r.w * sizeof *row);
      else if (f.disposal == 2)
         std::fill(row, row + f.r.w, MASK_KEY);
   }
   return !s->out.failed;
}

/* ---- The whole file ------------------------------------------------------ */

/* What can be checked before the save starts: the arguments, the size of
 * the first bitmap, and every bitmap of an array. */
bool valid_arguments(BITMAP *first, BITMAP **frames, int count, const int *durations,
                     int loop_count)
{
   if (count < 1 || loop_count < -1 || loop_count > 0xFFFF || !first)
      return false;
   int w = first->w, h = first->h;
   if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF || (long long)w * h > ALGIF_MAX_PIXELS)
      return false;
   for (int i = 0; i < count; i++) {
      BITMAP *b = frames ? frames[i] : first;
      if (!b || b->w != w || b->h != h || !valid_depth(b))
         return false;
      if (durations && (durations[i] < 0 || durations[i] > 0xFFFF))
         return false;
   }
   return true;
}

void free_saver(saver *s)
{
   free(s->plan);
   free(s->cur.keys);
   free(s->next.keys);
   free(s->prev.keys);
   free(s->shown);
   free(s->target);
   if (s->indices)
      destroy_bitmap(s->indices);
   map_free(&s->global_map);
   map_free(&s->local_map);
   map_free(&s->histogram);
   map_free(&s->replaced);
   if (s->pf)
      pack_fclose(s->pf);
   free(s->out.data);
   algif_encoder_release(&s->encoder);
}

bool make_gif(saver *s, int count, const int *durations)
{
   size_t bytes = s->pixels * sizeof(uint32_t);
   s->plan = (planned_frame *)malloc((size_t)count * sizeof *s->plan);
   s->cur.keys = (uint32_t *)malloc(bytes);
   s->next.keys = (uint32_t *)malloc(bytes);
   s->shown = (uint32_t *)malloc(bytes);
   s->indices = create_bitmap_ex(8, s->w, s->h);
   s->pf = pack_fopen_vtable(&sink_vtable, &s->out);
   if (!s->plan || !s->cur.keys || !s->next.keys || !s->shown || !s->indices || !s->pf ||
       !map_init(&s->global_map, 1024) || !map_init(&s->local_map, 1024))
      return false;
   memset(&s->table, 0, sizeof s->table);

   if (!plan_frames(s, count, durations))
      return false;
   if (!s->all_global) {
      s->prev.keys = (uint32_t *)malloc(bytes);
      s->target = (uint32_t *)malloc(bytes);
      if (!s->prev.keys || !s->target || !map_init(&s->histogram, 1024) ||
          !map_init(&s->replaced, 1024))
         return false;
   }

   /* The buffers are passed on from frame to frame; each is brought to the
    * bitmap it is to hold from the one it held. */
   std::fill(s->shown, s->shown + s->pixels, MASK_KEY);
   if (read_bitmap(s, s->plan[0].bitmap, &s->cur, NULL) < 0)
      return false;
   for (int k = 0; k < s->frame_count; k++) {
      if (k + 1 < s->frame_count &&
          read_bitmap(s, s->plan[k + 1].bitmap, &s->next, NULL) < 0)
         return false;
      if (!put_next_frame(s, k))
         return false;
      if (s->prev.keys) {   /* local tables: the bitmap before is kept */
         key_buffer old = s->prev;
         s->prev = s->cur;
         s->cur = s->next;
         s->next = old;
      }
      else {
         std::swap(s->cur, s->next);
      }
   }
   pack_putc(0x3B, s->pf);
   return !s->out.failed;
}

/* Writes the finished GIF to the file: 0, or -1 when it cannot be opened,
 * a write fails or the closing does (the closing writes the last buffer
 * and tells only through allegro_errno).  A file cut short would read as a
 * shorter animation, so a plain file is then removed again (a device, such
 * as /dev/full, is left alone). */
int write_file(const char *filename, const byte_sink *out)
{
   PACKFILE *f = pack_fopen(filename, "w");
   if (!f)
      return -1;
   bool written = pack_fwrite(out->data, (long)out->size, f) == (long)out->size &&
                  pack_ferror(f) == 0;
   return algif_close_written(f, filename, written);
}

/* Saves the bitmaps of the array frames, or those the source gives. */
int save(AL_CONST char *filename, BITMAP **frames, ALGIF_FRAME_SOURCE source, void *user,
         int frame_count, AL_CONST int *durations, int loop_count, int flags)
{
   BITMAP *first = frame_count < 1 ? NULL : frames ? frames[0] : source(user, 0);
   if (!valid_arguments(first, frames, frame_count, durations, loop_count) ||
       (flags & ~ALGIF_SAVE_OPAQUE) != 0)
      return -2;
   if (!filename)
      return -1;

   saver s;
   memset(&s, 0, sizeof s);
   s.w = first->w;
   s.h = first->h;
   s.pixels = (size_t)s.w * s.h;
   s.bitmaps = frames;
   s.source = source;
   s.user = user;
   bool opaque = (flags & ALGIF_SAVE_OPAQUE) != 0;
   palette_keys(s.reading.index_keys, opaque);
   s.reading.pink = opaque ? MAGIC_PINK : MASK_KEY;

   s.loop_count = loop_count;
   bool made = make_gif(&s, frame_count, durations);
   int result = made ? write_file(filename, &s.out) : -2;
   free_saver(&s);
   return result;
}

}  // namespace

int algif_save_animation(AL_CONST char *filename, BITMAP **frames, int frame_count,
                         AL_CONST int *durations, int loop_count)
{
   if (!frames)
      return -2;
   return save(filename, frames, NULL, NULL, frame_count, durations, loop_count, 0);
}

int algif_save_frames(AL_CONST char *filename, int frame_count, ALGIF_FRAME_SOURCE source,
                      void *user, AL_CONST int *durations, int loop_count, int flags)
{
   if (!source)
      return -2;
   return save(filename, NULL, source, user, frame_count, durations, loop_count, flags);
}
