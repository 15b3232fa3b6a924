/*
 * colour_keys.cpp - the animation writer's colour keys: the colour maps
 * from a key to an int, and the bitmaps of every depth read as keys, only
 * where their pixels changed.  It may use Allegro and saver.h, which
 * documents it and says what a key is.
 *
 * Pixels are read as Allegro stores them: 8-bit indices, 15- and 16-bit
 * values in the machine's byte order, 24-bit values as bmp_read24() puts
 * their three bytes together, 32-bit values in the machine's order.
 */
#include "saver.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace algif_saving {

/* ---- Colour maps ----------------------------------------------------------- */

bool map_init(colour_map *m, int capacity)
{
   m->keys = (uint32_t *)malloc((size_t)capacity * sizeof *m->keys);
   m->values = (int *)malloc((size_t)capacity * sizeof *m->values);
   m->capacity = capacity;
   m->count = 0;
   if (!m->keys || !m->values)
      return false;
   memset(m->keys, 0xFF, (size_t)capacity * sizeof *m->keys);   /* NO_KEY */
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

namespace {

/* Doubles the slots; false when memory runs out (the map stays as it was). */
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

}  // namespace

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

namespace {

uint32_t key_of(int r, int g, int b, uint32_t pink)
{
   uint32_t k = (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
   return k == MAGIC_PINK ? pink : k;
}

/* The value of the 24-bit pixel at p, as bmp_read24() reads it: its first
 * byte the lowest on a little-endian machine, the highest on a big-endian
 * one. */
inline uint32_t pixel_24(const unsigned char *p)
{
#if defined(ALLEGRO_BIG_ENDIAN)
   return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | (uint32_t)p[2];
#else
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
#endif
}

/* The same in one load of the four bytes at p, of which the fourth must
 * still be the bitmap's. */
inline uint32_t pixel_24_of_four(const unsigned char *p)
{
   uint32_t c;
   memcpy(&c, p, 4);
#if defined(ALLEGRO_BIG_ENDIAN)
   return c >> 8;
#else
   return c & 0xFFFFFF;
#endif
}

/* The value of the 32-bit pixel at p, in the machine's byte order. */
inline uint32_t pixel_32(const unsigned char *p)
{
   uint32_t c;
   memcpy(&c, p, 4);
   return c;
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

/* 24- and 32-bit pixels.  With either usual component order a key is the
 * pixel's value but its top byte, or that with red and blue swapped, read
 * four bytes at a time (but the last 24-bit pixel, which may end the
 * bitmap's memory). */
void read_row_24_32(const unsigned char *src, int n, int depth, uint32_t pink, uint32_t *out)
{
   int step = depth == 24 ? 3 : 4;
   int rs = depth == 24 ? _rgb_r_shift_24 : _rgb_r_shift_32;
   int gs = depth == 24 ? _rgb_g_shift_24 : _rgb_g_shift_32;
   int bs = depth == 24 ? _rgb_b_shift_24 : _rgb_b_shift_32;
   bool swapped = rs == 0 && gs == 8 && bs == 16;
   if ((rs == 16 && gs == 8 && bs == 0) || swapped) {
      auto key = [swapped, pink](uint32_t c) {
         c &= 0xFFFFFF;
         if (swapped)
            c = (c & 0xFF) << 16 | (c & 0xFF00) | c >> 16;
         return c == MAGIC_PINK ? pink : c;
      };
      if (step == 4) {
         for (int x = 0; x < n; x++)
            out[x] = key(pixel_32(src + (size_t)x * 4));
         return;
      }
      int x = 0;
      for (; x < n - 1; x++)
         out[x] = key(pixel_24_of_four(src + (size_t)x * 3));
      if (x < n)
         out[x] = key(pixel_24(src + (size_t)x * 3));
      return;
   }
   for (int x = 0; x < n; x++, src += step) {
      uint32_t c = step == 4 ? pixel_32(src) : pixel_24(src);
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
   if (rd->raw) {
      for (int i = 0; i < n; i++)
         out[i] = pixel_32(row + (size_t)(x + i) * 4);
      return;
   }
   switch (depth) {
      case 8:
         for (int i = 0; i < n; i++)
            out[i] = index_keys[row[x + i]];
         break;
      case 15:
      case 16:
         /* Allegro's own rows of 16-bit values: read as it writes them. */
         read_row_15_16((const uint16_t *)row + x, n, depth, rd->pink, out);
         break;
      default:
         read_row_24_32(row + (size_t)x * (depth / 8), n, depth, rd->pink, out);
         break;
   }
}

/* memcmp(a, b, n) == 0 for the few bytes of a group of pixels, without a
 * call for each (only equality is asked, so the byte order does not
 * matter). */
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

/* Brings keys[x, x + n) of row y to the keys of to, adding the colours of
 * the pixels that changed to colours while it holds 256 or fewer (the
 * others are in already).  Returns whether a key changed, or -1 when
 * memory runs out. */
int update_span(BITMAP *to, int x, int y, int n, const key_reading *rd, uint32_t *keys,
                uint32_t *fresh, key_buffer *buf, colour_map *colours, uint32_t *last)
{
   read_span(to, x, y, n, rd, fresh);
   for (int i = 0; i < n && colours && colours->count <= 256; i++) {
      uint32_t k = fresh[i];
      if (k == keys[i] || k == MASK_KEY || k == *last)
         continue;
      bool added;
      if (!map_add(colours, k, colours->count, &added))
         return -1;
      *last = k;
   }
   /* Without branches, so that the compiler may take several keys at
    * once. */
   uint32_t differ = 0;
   int masks = 0;
   for (int i = 0; i < n; i++) {
      uint32_t k = fresh[i], old = keys[i];
      differ |= k ^ old;
      masks += (k == MASK_KEY) - (old == MASK_KEY);
      keys[i] = k;
   }
   buf->masks += masks;
   return differ != 0;
}

}  // namespace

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
   bool changed = false;
   uint32_t *fresh = (uint32_t *)malloc((size_t)w * sizeof *fresh);
   if (!fresh)
      return -1;
   uint32_t last = NO_KEY;
   for (int y = 0; y < to->h; y++) {
      uint32_t *keys = buf->keys + (size_t)y * w;
      if (compare && memcmp(from->line[y], to->line[y], (size_t)w * bytes) == 0)
         continue;
      /* Runs of groups of eight pixels whose bytes differ, read at once. */
      for (int x = 0; x < w;) {
         int end = w;
         if (compare) {
            auto same = [&](int at) {
               return same_bytes(from->line[y] + at * bytes, to->line[y] + at * bytes,
                                 std::min(8, w - at) * bytes);
            };
            /* 64 pixels the same at a call, then groups of eight */
            while (x + 64 <= w && memcmp(from->line[y] + x * bytes, to->line[y] + x * bytes,
                                         (size_t)64 * bytes) == 0)
               x += 64;
            while (x < w && same(x))
               x += 8;
            if (x >= w)
               break;
            end = x + 8;
            while (end < w && !same(end))
               end += 8;
            end = std::min(end, w);
         }
         int result = update_span(to, x, y, end - x, rd, keys + x, fresh, buf, colours, &last);
         if (result < 0) {
            free(fresh);
            return -1;
         }
         changed = changed || result;
         x = end;
      }
   }
   free(fresh);
   return changed;
}

int update_keys_within(BITMAP *to, const key_reading *rd, key_buffer *buf,
                       colour_map *colours, const rectangle &area)
{
   if (!buf->filled)
      return update_keys(to, rd, false, buf, colours);
   buf->bitmap = NULL;
   if (area.w <= 0 || area.h <= 0)
      return 0;
   uint32_t *fresh = (uint32_t *)malloc((size_t)area.w * sizeof *fresh);
   if (!fresh)
      return -1;
   bool changed = false;
   uint32_t last = NO_KEY;
   for (int y = area.y; y < area.y + area.h; y++) {
      uint32_t *keys = buf->keys + (size_t)y * to->w + area.x;
      int result = update_span(to, area.x, y, area.w, rd, keys, fresh, buf, colours, &last);
      if (result < 0) {
         free(fresh);
         return -1;
      }
      changed = changed || result;
   }
   free(fresh);
   return changed;
}

}  // namespace algif_saving
