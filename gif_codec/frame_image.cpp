/*
 * frame_image.cpp - the animation writer's frame images: the rectangle of
 * a frame as 8-bit indices through the global colour table or a table of
 * the frame's own, with its transparent index.  It may use Allegro (8-bit
 * memory bitmaps) and saver.h, which documents it.
 */
#include "saver.h"

#include <string.h>

#include <algorithm>

namespace algif_saving {

void set_table_entry(ALGIF_COLOR_TABLE *t, int i, uint32_t key)
{
   if (key == MASK_KEY)
      key = 0;
   t->colors[i].r = (unsigned char)(key >> 16);
   t->colors[i].g = (unsigned char)(key >> 8);
   t->colors[i].b = (unsigned char)key;
}

uint32_t table_key(const ALGIF_COLOR_TABLE *t, int i)
{
   return (uint32_t)t->colors[i].r << 16 | (uint32_t)t->colors[i].g << 8 | t->colors[i].b;
}

/* The LZW minimum code size of an image whose largest index is i. */
int code_size(int i)
{
   int b = 2;
   while ((1 << b) <= i)
      b++;
   return b;
}

namespace {

/* Writes rectangle r of the target into image as indices through map:
 * colours by their entries (added when grow, up to 256 entries), the mask
 * colour and, when unchanged says so, pixels that already show what they
 * should by the entry of MASK_KEY (*any_mask tells whether there was one).
 * used marks the indices of colours.  Returns false when a pixel has no
 * entry and gets none. */
bool map_image(const frame_pictures &p, const rectangle &r, unchanged_pixels unchanged,
               colour_map *map, bool grow, ALGIF_COLOR_TABLE *table, BITMAP *image,
               bool *used, bool *any_mask)
{
   uint32_t last_key = NO_KEY;
   int last_index = 0;
   bool masked = false;   /* kept here: the row stores could reach *any_mask */
   const int CHUNK = 16;
   for (int y = 0; y < r.h; y++) {
      const uint32_t *t = p.target + (size_t)(r.y + y) * p.w + r.x;
      const uint32_t *sh = p.shown + (size_t)(r.y + y) * p.w + r.x;
      unsigned char *row = image->line[y];
      for (int x = 0; x < r.w; x++) {
         /* A stretch that shows what it should, written as transparent,
          * at once (the mask's entry is known: the last pixel was one) */
         if (unchanged == AS_TRANSPARENT && last_key == MASK_KEY && x % CHUNK == 0 &&
             x + CHUNK <= r.w && memcmp(t + x, sh + x, CHUNK * sizeof *t) == 0) {
            memset(row + x, last_index, CHUNK);
            x += CHUNK - 1;
            continue;
         }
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
            masked = true;
         else
            used[last_index] = true;
      }
   }
   *any_mask = masked;
   return true;
}

/* Swaps indices a and b throughout the image of rectangle r, through a
 * table of every index: a load where comparisons cost a branch or two. */
void swap_indices(BITMAP *image, const rectangle &r, int a, int b)
{
   unsigned char to[256];
   for (int i = 0; i < 256; i++)
      to[i] = (unsigned char)i;
   to[a] = (unsigned char)b;
   to[b] = (unsigned char)a;
   for (int y = 0; y < r.h; y++) {
      unsigned char *row = image->line[y];
      for (int x = 0; x < r.w; x++)
         row[x] = to[row[x]];
   }
}

}  // namespace

bool build_global_image(const frame_pictures &p, const rectangle &r,
                        unchanged_pixels unchanged, bool need_transparent,
                        colour_map *global_map, int slot, BITMAP *image, int *transparent,
                        int *bits)
{
   bool used[256] = { false }, any_mask, added;
   /* The mask colour's entry first: the rectangle may hold it, and it
    * marks no index as used. */
   int *mask = map_add(global_map, MASK_KEY, 0, &added);
   if (!mask)
      return false;
   int placeholder = slot;
   if (placeholder < 0) {
      /* A full table: an index no colour of the rectangle uses, if any. */
      if (!map_image(p, r, AS_COLOURS, global_map, false, NULL, image, used,
                     &any_mask))
         return false;
      placeholder = (int)(std::find(used, used + 256, false) - used);
      memset(used, 0, sizeof used);
   }
   *mask = placeholder;
   if (!map_image(p, r, unchanged, global_map, false, NULL, image, used, &any_mask))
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
   if (slot >= 0 && (t == 256 || code_size(std::max(highest, t)) >= code_size(slot)))
      t = slot;
   if (t == 256 || placeholder == 256)
      return false;
   if (t != placeholder)   /* placeholder is no colour of the image */
      swap_indices(image, r, placeholder, t);
   *transparent = t;
   *bits = code_size(std::max(highest, t));
   return true;
}

bool build_local_image(const frame_pictures &p, const rectangle &r,
                       unchanged_pixels unchanged, bool need_transparent, colour_map *m,
                       BITMAP *image, ALGIF_COLOR_TABLE *table, int *transparent)
{
   map_clear(m);
   bool used[256], any_mask;
   if (!map_image(p, r, unchanged, m, true, table, image, used, &any_mask))
      return false;
   /* The transparent entry goes last, so that it can lie just past the
    * table as it does in the global one. */
   int *mask = map_find(m, MASK_KEY);
   int colours = m->count - (mask ? 1 : 0);
   if (mask && *mask != colours) {
      swap_indices(image, r, *mask, colours);
      /* The last colour takes the mask's entry, in the map too. */
      *map_find(m, table_key(table, colours)) = *mask;
      table->colors[*mask] = table->colors[colours];
      *mask = colours;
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

void find_alternatives(const frame_pictures &p, const rectangle &r, const BITMAP *image,
                       int transparent, const colour_map *entries, BITMAP *alternative)
{
   for (int y = 0; y < r.h; y++) {
      const uint32_t *t = p.target + (size_t)(r.y + y) * p.w + r.x;
      const uint32_t *sh = p.shown + (size_t)(r.y + y) * p.w + r.x;
      const unsigned char *row = image->line[y];
      unsigned char *alt = alternative->line[y];
      for (int x = 0; x < r.w; x++) {
         alt[x] = row[x];
         if (transparent < 0 || t[x] != sh[x] || t[x] == MASK_KEY)
            continue;   /* no other index shows what this pixel must */
         if (row[x] != transparent) {
            alt[x] = (unsigned char)transparent;
         }
         else {
            const int *own = map_find(entries, t[x]);
            if (own)
               alt[x] = (unsigned char)*own;
         }
      }
   }
}

}  // namespace algif_saving
