/*
 * save_animation.cpp - the bitmap layer's animation writer: Allegro bitmaps
 * of any colour depth in, a small GIF89a file out.  This is its driver: the
 * saver's state, the global table, what each frame is to show, the choice
 * between a frame's candidate images, and the whole file.  It may use
 * Allegro, the codec's public interface, the GIF writer's pieces and the
 * memory output (internal.h), and the writer's own parts: the colour keys
 * and maps, the frame differ and disposal chooser, the frame images and
 * the reduction of a frame's colours (saver.h).  algif_save_animation is
 * documented in algif.h.
 *
 * The file is made in two passes.  The first reads every bitmap once,
 * merges identical neighbours and counts the colours; the second reads them
 * again and writes each frame as the difference from the picture a decoder
 * shows at that point (kept in "shown", the compositor's picture as keys),
 * looking one frame ahead to decide how the frame is to be disposed of.
 * The file grows in memory, where frames are tried out, and is written
 * once made.
 */
#include "algif.h"
#include "internal.h"
#include "quantize.h"
#include "saver.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

using namespace algif_saving;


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
   ALGIF_CHANGED_AREA changed;  /* null, or where frames of source differ */
   void *user;
   key_reading reading;
   bool exact;                  /* a frame is never reduced: one that would
                                   need it fails the save */
   int lossy;                   /* ALGIF_SAVE_LOSSY's n, 0: none */
   /* As the animation played (the optimiser) has them, for readers that
    * show the background colour where nothing is: that colour (NO_KEY:
    * none), and whether its first frame has no transparent index, which
    * the first frame then keeps unless its own pixels need one. */
   uint32_t background;
   bool first_opaque;
   /* Null, or the animation played, whose kept extensions go before the
    * frames they stood before (a block before a frame merged into the one
    * before it goes before that one): the next to write, and the input
    * frame whose blocks come next. */
   const ALGIF_RAW_ANIMATION *blocks;
   int block_next, block_frame;
   size_t header_size;   /* the output's bytes once the header is written */
   uint32_t index0;   /* NO_KEY, or the colour the global table's entry 0
                         must have: readers that fill what the first frame
                         leaves with entry 0 (the first frame opaque,
                         smaller than the screen) */

   planned_frame *plan;
   int frame_count;
   int input_frames;   /* bitmaps given */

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

   rectangle disposed;          /* what the last frame's disposal cleared or restored */
   int disposal_before;         /* the last frame's disposal (0: none yet) */

   colour_map local_map;   /* a frame's own colours (local tables) */
   reducer reduction;      /* frames of more than 256 colours */

   /* Once a frame has been reduced the animation is not exact anyway, and
    * frames not dithered may be encoded with near colours (string_error):
    * near_colours for this frame.  The smallest candidate's image is kept
    * as encoded, with its table, to learn what it shows. */
   bool reduced_before, near_colours;
   algif_lossy alternatives;
   unsigned char *best_indices;   /* w x h, local tables only */
   BITMAP *locks;                 /* w x h, 8-bit: 1 where the encoder must write
                                     the pixel as it is (put_smaller_frame) */
   BITMAP *others;                /* w x h, 8-bit: the other index each pixel
                                     may be written as (find_alternatives) */
   algif_lossy exact_others;            /* other indices alone: no near colours */
   ALGIF_COLOR_TABLE best_table;
   int best_transparent;

   algif_memory out;                         /* the file as it grows */
   unsigned char piece[ALGIF_OUTPUT_PIECE];   /* the writer's buffer */
   algif_encoder encoder;                    /* one string table for all */
};

/* A frame as written: everything but the image data comes from here. */
struct frame_record {
   rectangle r;
   int delay, disposal, transparent;
   bool need_transparent;   /* even if no pixel is: see disposal_choice */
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
   if (s->has_global) {
      writable_table(&screen.color_table, &s->table);
      const int *background = s->background != NO_KEY ? map_find(&s->global_map, s->background)
                                                       : NULL;
      if (background && *background < screen.color_table.count)
         screen.background_index = *background;
   }
   algif_output o;
   algif_output_to_memory(&o, &s->out, s->piece);
   algif_write_screen(&o, &screen);
   algif_output_flush(&o);
   s->header_size = s->out.size;
}

/* One frame.  Its graphic control extension is left out when it would say
 * only what a frame without one means: no delay, no transparency, and a
 * picture that stays (disposal 1 and "none given" are shown alike), after
 * a frame that stayed too: some readers (Pillow) carry a frame's disposal
 * over to the frames after it that do not give one. */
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
   bool control = f->delay != 0 || f->disposal != 1 || f->transparent >= 0 ||
                  s->disposal_before > 1;
   /* Flushed at once: out's size tells what a frame cost. */
   algif_output o;
   algif_output_to_memory(&o, &s->out, s->piece);
   algif_write_frame(&o, &frame, control, &s->encoder);
   algif_output_flush(&o);
}

/* The blocks of s->blocks that stand before input frames up to last, at
 * the end of the output (after the header, which frame 0 writes: the
 * global table may be its). */
void put_blocks(saver *s, int last)
{
   if (!s->blocks || s->block_frame > last)
      return;
   algif_output o;
   algif_output_to_memory(&o, &s->out, s->piece);
   for (; s->block_frame <= last; s->block_frame++)
      algif_write_extensions(&o, s->blocks, s->block_frame, &s->block_next);
   algif_output_flush(&o);
}

/* ---- First pass: merging and counting ------------------------------------ */

bool valid_depth(BITMAP *b, const key_reading &reading)
{
   int depth = bitmap_color_depth(b);
   if (reading.raw)
      return depth == 32 && is_memory_bitmap(b);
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
   if (!b || b->w != s->w || b->h != s->h || !valid_depth(b, s->reading))
      return -1;
   int from = buf->frame;
   buf->frame = i;
   if (s->changed && buf->filled && from >= 0 && from < i) {
      rectangle area;
      s->changed(s->user, from, i, &area.x, &area.y, &area.w, &area.h);
      return update_keys_within(b, &s->reading, buf, colours, area);
   }
   return update_keys(b, &s->reading, false, buf, colours);
}

/* How long viewers show a frame of delay d: browsers and most players
 * take 0 and 1 hundredth for a tenth of a second. */
int shown_for(int d)
{
   return d < 2 ? 10 : d;
}

/* Whether frames of delays a and b, showing the same picture, may become
 * one of delay a + b and still show it as long. */
bool merge_keeps_time(int a, int b)
{
   return shown_for(a) + shown_for(b) == shown_for(a + b);
}

/* step(s), or false when it runs out of memory: its lists are the C++
 * library's, whose failure must not leave the codec, which callers in C
 * call. */
bool without_exceptions(bool (*step)(saver *), saver *s)
{
   try {
      return step(s);
   } catch (const std::bad_alloc &) {
      return false;
   }
}

/* The colours each frame of a raw animation draws (its image's pixels but
 * transparent ones, through its table), as keys, one list a frame. */
std::vector<std::vector<uint32_t>> colours_drawn(const ALGIF_RAW_ANIMATION *a)
{
   std::vector<std::vector<uint32_t>> drawn((size_t)a->frame_count);
   for (int i = 0; i < a->frame_count; i++) {
      const ALGIF_RAW_FRAME *f = &a->frames[i];
      const ALGIF_COLOR_TABLE *t = f->color_table.count ? &f->color_table : &a->color_table;
      bool used[256] = { false };
      for (int y = 0; y < f->bitmap->h; y++)
         for (int x = 0; x < f->bitmap->w; x++)
            used[f->bitmap->line[y][x]] = true;
      for (int c = 0; c < 256; c++)
         if (used[c] && c != f->transparent_index && c < t->count)
            drawn[(size_t)i].push_back(table_key(t, c));
   }
   return drawn;
}

/* How many of the frames of an animation played as keys draw each colour
 * (counts, a map the caller made), with the colours each draws. */
bool count_frames_drawing(const std::vector<std::vector<uint32_t>> &drawn, colour_map *counts)
{
   bool added;
   for (const std::vector<uint32_t> &colours : drawn)
      for (uint32_t k : colours) {
         int *n = map_add(counts, k, 0, &added);
         if (!n)
            return false;
         ++*n;
      }
   return true;
}

/* What the frames' codes cost, roughly, with the global table's entries
 * in order (entry of each colour): each frame's pixels times the code
 * size the largest entry it draws needs. */
double codes_cost(const std::vector<std::vector<uint32_t>> &drawn, const std::vector<long> &pixels,
                  const colour_map *entries)
{
   double cost = 0;
   for (size_t i = 0; i < drawn.size(); i++) {
      int highest = 0;
      for (uint32_t k : drawn[i]) {
         const int *e = map_find(entries, k);
         highest = std::max(highest, e ? *e : 255);
      }
      cost += (double)pixels[i] * code_size(highest + 1);
   }
   return cost;
}

/* The entries of the colours of s->global_map for an animation played as
 * keys: an image may use a code size smaller than the table's (the largest
 * entry it draws, and its transparent index, decide), so the colours the
 * small frames draw go first: the frames' colours taken from the frame
 * with the fewest colours to the one with the most, or the order the
 * colours first came in, whichever makes the codes shorter. */
bool order_by_frames(saver *s)
{
   std::vector<std::vector<uint32_t>> drawn = colours_drawn(s->blocks);
   std::vector<long> pixels(drawn.size());
   std::vector<size_t> frames(drawn.size());
   for (size_t i = 0; i < drawn.size(); i++) {
      const BITMAP *b = s->blocks->frames[i].bitmap;
      pixels[i] = (long)b->w * b->h;
      frames[i] = i;
   }
   std::stable_sort(frames.begin(), frames.end(),
                    [&](size_t a, size_t b) { return drawn[a].size() < drawn[b].size(); });
   colour_map order;
   bool made = map_init(&order, 1024);
   bool added;
   for (size_t i : frames)
      for (uint32_t k : drawn[i])
         if (made && map_find(&s->global_map, k))
            made = map_add(&order, k, order.count, &added) != NULL;
   /* Colours of the map no frame's image draws come last. */
   colour_map *m = &s->global_map;
   for (int i = 0; made && i < m->capacity; i++)
      if (m->keys[i] != NO_KEY)
         made = map_add(&order, m->keys[i], order.count, &added) != NULL;
   if (made && codes_cost(drawn, pixels, &order) < codes_cost(drawn, pixels, m))
      for (int i = 0; i < m->capacity; i++)
         if (m->keys[i] != NO_KEY)
            m->values[i] = *map_find(&order, m->keys[i]);
   map_free(&order);
   return made;
}

/* Gives key entry 0 of the colours in m, added when it is not one of them
 * and room is left (the colour that had entry 0 takes its entry). */
void put_first_in_table(colour_map *m, uint32_t key)
{
   bool added;
   int *at = m->count < 255 || map_find(m, key) ? map_add(m, key, m->count, &added) : NULL;
   if (!at || *at == 0)
      return;
   for (int i = 0; i < m->capacity; i++)
      if (m->keys[i] != NO_KEY && m->values[i] == 0) {
         m->values[i] = *at;
         *at = 0;
         return;
      }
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
      if (same && last->delay + d <= 0xFFFF && (!s->exact || merge_keeps_time(last->delay, d))) {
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
   if (s->blocks && !without_exceptions(order_by_frames, s))
      return false;
   if (s->index0 != NO_KEY)
      put_first_in_table(&s->global_map, s->index0);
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

/* What the frames' tables of their own cost with global as the global
 * table: a table for each frame that draws a colour global lacks. */
long local_tables_cost(const std::vector<std::vector<uint32_t>> &drawn, const colour_map *global)
{
   long cost = 0;
   for (const std::vector<uint32_t> &colours : drawn) {
      bool fits = true;
      for (uint32_t k : colours)
         fits = fits && map_find(global, k);
      if (!fits)
         cost += 3L << code_size((int)colours.size());
   }
   return cost;
}

/* When an animation played as keys has more colours than one table holds,
 * the global table is frame 0's unless the colours drawn by the most
 * frames leave fewer of them a table of their own: then those, chosen
 * before the second pass.  False when memory runs out. */
bool choose_shared_table(saver *s)
{
   std::vector<std::vector<uint32_t>> drawn = colours_drawn(s->blocks);
   colour_map frames, first, common;
   bool made = map_init(&frames, 1024) && map_init(&first, 1024) && map_init(&common, 1024) &&
               count_frames_drawing(drawn, &frames);
   bool added;
   for (size_t i = 0; made && !drawn.empty() && i < drawn[0].size(); i++)
      made = map_add(&first, drawn[0][i], (int)first.count, &added) != NULL;
   if (made) {
      std::vector<std::pair<int, uint32_t>> ranked;
      for (int i = 0; i < frames.capacity; i++)
         if (frames.keys[i] != NO_KEY)
            ranked.push_back({ -frames.values[i], frames.keys[i] });
      std::sort(ranked.begin(), ranked.end());
      /* One entry left for the transparent index. */
      for (size_t i = 0; made && i < ranked.size() && i < 255; i++)
         made = map_add(&common, ranked[i].second, (int)i, &added) != NULL;
   }
   if (made && first.count <= 256 &&
       local_tables_cost(drawn, &common) < local_tables_cost(drawn, &first)) {
      map_clear(&s->global_map);
      memset(&s->table, 0, sizeof s->table);
      for (int i = 0; made && i < common.capacity; i++)
         if (common.keys[i] != NO_KEY) {
            made = map_add(&s->global_map, common.keys[i], common.values[i], &added) != NULL;
            set_table_entry(&s->table, common.values[i], common.keys[i]);
         }
      s->table.count = std::max(common.count, 2);
      s->slot = common.count < 256 ? common.count : -1;
      s->has_global = true;
   }
   map_free(&frames);
   map_free(&first);
   map_free(&common);
   return made;
}

/* ---- Second pass: one frame ---------------------------------------------- */

/* What the frame is to show, in s->target: the bitmap, except that a pixel
 * the same as in the bitmap before keeps the colour shown for it (which
 * differs only where colours were reduced), and a colour a reduction
 * replaced is replaced the same way again, so that what is uncovered of a
 * still background matches the rest of it.  s->target holds the previous
 * frame's target: a row the same in both bitmaps keeps it, unless the
 * previous frame's disposal cleared or restored part of it. */
void make_target(saver *s, bool has_prev)
{
   /* A row, or a stretch of CHUNK pixels of it, the same in both bitmaps
    * keeps its target: outside what a disposal disturbed, the target
    * drawn before is what is shown. */
   const int CHUNK = 16;
   for (int y = 0; y < s->h; y++) {
      size_t o = (size_t)y * s->w;
      const uint32_t *cur = s->cur.keys + o, *prev = s->prev.keys + o, *shown = s->shown + o;
      uint32_t *target = s->target + o;
      bool disturbed = y >= s->disposed.y && y < s->disposed.y + s->disposed.h;
      bool skip = has_prev && !disturbed;
      if (skip && memcmp(cur, prev, (size_t)s->w * sizeof *cur) == 0)
         continue;
      for (int x0 = 0; x0 < s->w; x0 += CHUNK) {
         int x1 = std::min(s->w, x0 + CHUNK);
         if (skip && memcmp(cur + x0, prev + x0, (size_t)(x1 - x0) * sizeof *cur) == 0)
            continue;
         for (int x = x0; x < x1; x++) {
            uint32_t k = cur[x];
            /* What the last frame's disposal cleared or restored no longer
             * shows what that frame drew. */
            bool disposed = disturbed && x >= s->disposed.x && x < s->disposed.x + s->disposed.w;
            if (has_prev && k == prev[x] && k != MASK_KEY && shown[x] != MASK_KEY && !disposed) {
               target[x] = shown[x];
            }
            else if (s->reduction.replaced.count && k != MASK_KEY) {
               int *v = map_find(&s->reduction.replaced, k);
               target[x] = v ? (uint32_t)*v : k;
            }
            else {
               target[x] = k;
            }
         }
      }
   }
}


/* Frame 0's table becomes the global one when the animation's colours do
 * not all fit one: recordings keep most of their first picture. */
void promote_to_global(saver *s, const ALGIF_COLOR_TABLE *local, int transparent)
{
   s->table = *local;
   int colours = transparent >= 0 ? transparent : local->count;
   map_clear(&s->global_map);
   for (int i = 0; i < colours; i++) {
      bool added;
      if (!map_add(&s->global_map, table_key(local, i), i, &added))
         s->out.failed = true;
   }
   s->slot = colours < 256 ? colours : -1;
   s->has_global = true;
}

/* The encoder's near colours for the entries of table t: those within
 * limit (distance()), ranked by distance; none for the transparent index
 * or to it, and none near magic pink for a colour that is not, which a
 * decoder at 15 or 16 bits would show masked. */
void near_alternatives(algif_lossy *l, const ALGIF_COLOR_TABLE *t, int transparent, int limit)
{
   l->near_colours = true;
   memset(l->near, 0, sizeof l->near);
   for (int i = 0; i < t->count; i++) {
      uint32_t key = table_key(t, i);
      for (int j = 0; j < t->count; j++) {
         uint32_t other = table_key(t, j);
         int d = distance(key, other);
         if (j != i && i != transparent && j != transparent && d <= limit &&
             (near_pink(key) || !near_pink(other)))
            l->near[i][j] = (unsigned char)(1 + (long long)d * 254 / limit);
      }
   }
}

/* Writes frame f, whose pixels have other indices (s->exact_others), with
 * strings started at the pixel's own index and by runs, and keeps the
 * smaller.  The encoder writes its choices into the image, which the
 * second encoding takes as it was. */
void put_frame_both_ways(saver *s, const frame_record *f)
{
   size_t start = s->out.size;
   size_t row = (size_t)f->r.w;
   unsigned char *image = (unsigned char *)malloc(row * f->r.h);
   s->exact_others.starts_by_runs = false;
   if (image)
      for (int y = 0; y < f->r.h; y++)
         memcpy(image + y * row, f->image->line[y], row);
   put_frame(s, f);
   if (!image)
      return;
   for (int y = 0; y < f->r.h; y++)
      memcpy(f->image->line[y], image + y * row, row);
   size_t first = s->out.size - start;
   s->exact_others.starts_by_runs = true;
   put_frame(s, f);
   size_t second = s->out.size - start - first;
   if (second < first)
      memmove(s->out.data + start, s->out.data + start + first, second);
   s->out.size = start + std::min(first, second);
   s->exact_others.starts_by_runs = false;
   free(image);
}

/* How much more than n / 1250 a pixel's colour may move in each class of
 * surroundings (ALGIF_SAVE_LOSSY): flat, smooth, edged, busy. */
const float CLASS_SCALE[4] = { 0.4f, 0.7f, 1.0f, 1.5f };

/* The encoder's near colours for the entries of table t in the lossy
 * optimiser: near[i][j] the first class of surroundings in which j may
 * stand for i; none for the transparent index or to it, nor near magic
 * pink for a colour that is not. */
void perceptual_alternatives(algif_lossy *l, const ALGIF_COLOR_TABLE *t, int transparent,
                             int lossy)
{
   l->near_colours = true;
   memset(l->near, 0, sizeof l->near);
   perceived seen[256];
   for (int i = 0; i < t->count; i++)
      seen[i] = perceive(table_key(t, i));
   float bound = (float)lossy / 1250.0f;
   for (int i = 0; i < t->count; i++) {
      if (i == transparent)
         continue;
      bool pink = near_pink(table_key(t, i));
      for (int j = 0; j < t->count; j++) {
         if (j == i || j == transparent || (!pink && near_pink(table_key(t, j))))
            continue;
         float d = perceived_distance(seen[i], seen[j]);
         for (int c = 0; c < 4; c++)
            if (d <= bound * CLASS_SCALE[c]) {
               l->near[i][j] = (unsigned char)(c + 1);
               break;
            }
      }
   }
}

/* The luma of a colour on 0..255, enough to tell how busy a place is. */
inline int luma(uint32_t key)
{
   return (2 * channel(key, 0) + 5 * channel(key, 1) + channel(key, 2)) / 8;
}

/* Each pixel of f's rectangle: how far it may move (a class of
 * CLASS_SCALE, 0 for not at all), by how much its own picture changes
 * across its neighbours, which hides a change of its own.  Transparent
 * pixels do not move, nor do pixels already shown near their colour,
 * which would drift from frame to frame. */
void find_tolerances(const saver *s, const frame_record *f, const uint32_t *target,
                     BITMAP *tolerance)
{
   const uint32_t *own = s->cur.keys;
   for (int y = f->r.y; y < f->r.y + f->r.h; y++) {
      unsigned char *row = tolerance->line[y - f->r.y];
      for (int x = f->r.x; x < f->r.x + f->r.w; x++) {
         size_t o = (size_t)y * s->w + x;
         uint32_t k = own[o];
         if (target[o] == MASK_KEY || k == MASK_KEY || (target[o] == s->shown[o] && k != target[o])) {
            row[x - f->r.x] = 0;
            continue;
         }
         int l = luma(k), most = 0;
         const size_t around[4] = { x > 0 ? o - 1 : o, x + 1 < s->w ? o + 1 : o,
                                    y > 0 ? o - s->w : o, y + 1 < s->h ? o + s->w : o };
         for (size_t n : around)
            if (own[n] != MASK_KEY)
               most = std::max(most, std::abs(luma(own[n]) - l));
         row[x - f->r.x] = (unsigned char)(most < 6 ? 1 : most < 16 ? 2 : most < 40 ? 3 : 4);
      }
   }
}

/* Writes one candidate of the frame at the end of the output and returns
 * its size in bytes; -1 when it cannot be built, or when a local table
 * would not make the codes narrower than the global one did
 * (global_bits, 0 when that was not built). */
long put_candidate(saver *s, int k, const uint32_t *target, frame_record *f,
                   unchanged_pixels unchanged, bool local, ALGIF_COLOR_TABLE *table,
                   int *global_bits)
{
   frame_pictures pictures = { target, s->shown, s->w };
   int bits;
   if (!local) {
      if (!build_global_image(pictures, f->r, unchanged, f->need_transparent, &s->global_map,
                              s->slot, f->image, &f->transparent, &bits))
         return -1;
      *global_bits = bits;
      f->local = NULL;
   }
   else {
      if (!build_local_image(pictures, f->r, unchanged, f->need_transparent, &s->local_map,
                             f->image, table, &f->transparent))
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
   /* The other index of each pixel, where it has one. */
   BITMAP *others = NULL;
   if (f->transparent >= 0 && k > 0) {
      others = create_sub_bitmap(s->others, 0, 0, f->r.w, f->r.h);
      if (others)
         find_alternatives(pictures, f->r, f->image, f->transparent,
                           local ? &s->local_map : &s->global_map, others);
   }
   if (s->near_colours && s->lossy) {
      perceptual_alternatives(&s->alternatives, f->local ? f->local : &s->table, f->transparent,
                              s->lossy);
      s->alternatives.alternative = others;
      s->encoder.lossy = &s->alternatives;
   }
   else if (s->near_colours) {
      near_alternatives(&s->alternatives, f->local ? f->local : &s->table, f->transparent,
                        s->reduction.string_error);
      s->alternatives.alternative = others;
      s->encoder.lossy = &s->alternatives;
   }
   else if (others) {
      s->exact_others.alternative = others;
      s->encoder.lossy = &s->exact_others;
   }
   size_t start = s->out.size;
   if (others && !s->near_colours)
      put_frame_both_ways(s, f);
   else
      put_frame(s, f);
   s->encoder.lossy = NULL;
   if (others)
      destroy_bitmap(others);
   return (long)(s->out.size - start);
}

/* Keeps the image of the candidate just written, as the encoder left it,
 * with its table. */
void keep_best_image(saver *s, const frame_record *f)
{
   for (int y = 0; y < f->r.h; y++)
      memcpy(s->best_indices + (size_t)y * f->r.w, f->image->line[y], (size_t)f->r.w);
   s->best_table = f->local ? *f->local : s->table;
   s->best_transparent = f->transparent;
}

/* Brings the target to what the kept image shows, near colours and all. */
void show_best_image(saver *s, const frame_record *f)
{
   uint32_t keys[256];
   for (int i = 0; i < 256; i++)
      keys[i] = i < s->best_table.count ? table_key(&s->best_table, i) : 0;
   for (int y = 0; y < f->r.h; y++) {
      const unsigned char *row = s->best_indices + (size_t)y * f->r.w;
      uint32_t *target = s->target + (size_t)(f->r.y + y) * s->w + f->r.x;
      for (int x = 0; x < f->r.w; x++)
         if (row[x] != s->best_transparent)
            target[x] = keys[row[x]];
   }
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
   if (s->near_colours) {
      /* A pixel that already shows a colour near its own (one chosen
       * before) keeps it: moved to a near colour again and again, it
       * would drift away from its own.  One that shows its own may move
       * once. */
      s->alternatives.locked = create_sub_bitmap(s->locks, 0, 0, f->r.w, f->r.h);
      if (!s->alternatives.locked) {
         destroy_bitmap(f->image);
         return false;
      }
      if (s->lossy) {
         find_tolerances(s, f, target, s->alternatives.locked);
         s->alternatives.tolerance = s->alternatives.locked;
      }
      for (int y = 0; y < f->r.h && !s->lossy; y++) {
         size_t o = (size_t)(f->r.y + y) * s->w + f->r.x;
         const uint32_t *t = target + o, *shown = s->shown + o, *own = s->cur.keys + o;
         unsigned char *row = s->alternatives.locked->line[y];
         for (int x = 0; x < f->r.w; x++)   /* & rather than &&: no branch */
            row[x] = (unsigned char)((t[x] == shown[x]) & (shown[x] != own[x]));
      }
   }
   long long area = (long long)f->r.w * f->r.h;   /* times 100 passes a 32-bit long */
   bool can_keep = k > 0 && changed < area;
   /* Opaque; with a transparent index that pixels showing their colour
    * may take where it makes the strings longer; transparent where they
    * do, taking their colour where that does. */
   bool wanted[3] = { !can_keep || changed * 100LL >= area * 15, can_keep,
                      can_keep && changed * 100LL <= area * 85 };
   ALGIF_COLOR_TABLE table;
   size_t start = s->out.size;
   long best = -1;
   bool need_transparent = f->need_transparent;
   /* The others too when none of those wanted can be built. */
   for (int round = 0; round < 2 && best < 0; round++) {
      for (int keep = 0; keep < 3; keep++) {
         if (wanted[keep] != (round == 0) || (keep && !can_keep))
            continue;
         f->need_transparent = need_transparent || keep == 1;
         int global_bits = 0;
         for (int local = s->has_global ? 0 : 1; local < (s->all_global ? 1 : 2); local++) {
            size_t at = s->out.size;
            long size = put_candidate(s, k, target, f, keep == 2 ? AS_TRANSPARENT : AS_COLOURS,
                                      local != 0, &table, &global_bits);
            if (size < 0)
               continue;
            if (best < 0 || size < best) {
               memmove(s->out.data + start, s->out.data + at, (size_t)size);
               best = size;
               if (s->near_colours)
                  keep_best_image(s, f);
            }
            s->out.size = start + (size_t)best;
         }
      }
   }
   f->need_transparent = need_transparent;
   destroy_bitmap(f->image);
   if (s->near_colours) {
      destroy_bitmap(s->alternatives.locked);
      s->alternatives.locked = NULL;
      s->alternatives.tolerance = NULL;
   }
   if (best > 0 && s->near_colours)
      show_best_image(s, f);
   return best > 0;
}

/* Brings s->shown to what a decoder shows once frame f, which drew
 * target, has been disposed of. */
void show_frame(saver *s, const frame_record *f, const uint32_t *target)
{
   s->disposal_before = f->disposal;
   s->disposed = f->disposal == 1 ? rectangle{ 0, 0, 0, 0 } : f->r;
   for (int y = f->r.y; y < f->r.y + f->r.h; y++) {
      uint32_t *row = s->shown + (size_t)y * s->w + f->r.x;
      if (f->disposal == 1)
         memcpy(row, target + (size_t)y * s->w + f->r.x, (size_t)f->r.w * sizeof *row);
      else if (f->disposal == 2)
         std::fill(row, row + f->r.w, MASK_KEY);
   }
}

/* Whether frame k, drawing d, stays in view: the last frame, one shown
 * half a second or more, or one whose next frame leaves nine in ten of the
 * pixels of d as they are. */
bool frame_stays(const saver *s, int k, const rectangle &d)
{
   if (k + 1 == s->frame_count || s->plan[k].delay >= 50)
      return true;
   long differ = 0;
   for (int y = d.y; y < d.y + d.h; y++) {
      size_t o = (size_t)y * s->w;
      differ += count_different(s->cur.keys + o, s->next.keys + o, d.x, d.x + d.w);
   }
   return ((long)d.w * d.h - differ) * 10 >= (long)d.w * d.h * 9;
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
   if (!s->all_global || s->lossy) {
      make_target(s, k > 0);
      target = s->target;
   }
   reduction_pictures pictures = { s->target, s->shown, s->cur.keys, s->w };
   long changed;
   rectangle d = diff_box(target, s->shown, s->w, s->h, &changed);
   int n_colours = 0;
   if (!s->all_global) {
      n_colours = new_colours(pictures, d, &s->local_map);
      if (n_colours < 0)
         return false;
      reduce = n_colours > 256;   /* 256 may still fit, without a transparent index */
   }
   for (;;) {
      s->near_colours = ((s->reduced_before || reduce) && s->reduction.string_error > 0 &&
                         !(reduce && s->reduction.dither)) ||
                        s->lossy;
      if (reduce) {
         if (s->exact)
            return false;
         s->reduction.later_frames = k + 1 < s->frame_count;
         if (!reduce_frame(&s->reduction, pictures, d, frame_stays(s, k, d)))
            return false;
         /* The reduction changes pixels of d alone */
         d = diff_box_within(target, s->shown, s->w, d, &changed);
      }
      const uint32_t *next = k + 1 < s->frame_count ? s->next.keys : NULL;
      disposal_choice choice = choose_disposal(target, next, s->shown, s->w, s->h, d, k == 0);
      f.disposal = choice.disposal;
      f.r = choice.r;
      f.need_transparent = choice.need_transparent;
      /* Some decoders decide from the first frame alone whether the
       * animation has transparency at all, and show every pixel cleared
       * later in the background colour when it has none.  So when a later
       * frame shows transparent pixels, the first frame has a transparent
       * index too, where one fits without reducing its colours. */
      if (k == 0 && s->mask_seen && !reduce &&
          (s->all_global ? s->slot >= 0 : n_colours < 256))
         f.need_transparent = true;
      if (k == 0 && s->first_opaque)
         f.need_transparent = f.disposal == 2;

      int last_input = k + 1 < s->frame_count ? s->plan[k + 1].bitmap - 1 : s->input_frames - 1;
      if (k > 0)
         put_blocks(s, last_input);
      size_t frame_start = s->out.size;
      if (put_smaller_frame(s, k, target, changed, &f)) {
         if (k == 0) {
            /* Frame 0's blocks go between the header it wrote and it. */
            size_t frame_end = s->out.size;
            put_blocks(s, last_input);
            if (frame_start == 0)
               frame_start = s->header_size;
            std::rotate(s->out.data + frame_start, s->out.data + frame_end,
                        s->out.data + s->out.size);
         }
         break;
      }
      if (reduce || s->out.failed || s->all_global)
         return false;   /* with one table for all, every frame fits */
      reduce = true;
   }
   s->reduced_before = s->reduced_before || reduce;
   show_frame(s, &f, target);
   return !s->out.failed;
}

/* ---- The whole file ------------------------------------------------------ */

/* What can be checked before the save starts: the arguments, the size of
 * the first bitmap, and every bitmap of an array. */
bool valid_arguments(BITMAP *first, BITMAP **frames, int count, const int *durations,
                     int loop_count, const key_reading &reading)
{
   if (count < 1 || loop_count < -1 || loop_count > 0xFFFF || !first)
      return false;
   int w = first->w, h = first->h;
   if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF || (long long)w * h > ALGIF_MAX_PIXELS)
      return false;
   for (int i = 0; i < count; i++) {
      BITMAP *b = frames ? frames[i] : first;
      if (!b || b->w != w || b->h != h || !valid_depth(b, reading))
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
   free(s->best_indices);
   free(s->shown);
   free(s->target);
   if (s->indices)
      destroy_bitmap(s->indices);
   if (s->locks)
      destroy_bitmap(s->locks);
   if (s->others)
      destroy_bitmap(s->others);
   map_free(&s->global_map);
   map_free(&s->local_map);
   reducer_free(&s->reduction);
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
   s->others = create_bitmap_ex(8, s->w, s->h);
   if (!s->plan || !s->cur.keys || !s->next.keys || !s->shown || !s->indices || !s->others ||
       !map_init(&s->global_map, 1024) || !map_init(&s->local_map, 1024))
      return false;
   memset(&s->table, 0, sizeof s->table);

   s->input_frames = count;
   if (!plan_frames(s, count, durations))
      return false;
   if (!s->all_global && s->blocks && !without_exceptions(choose_shared_table, s))
      return false;
   if (!s->all_global || s->lossy) {
      s->prev.keys = (uint32_t *)malloc(bytes);
      s->target = (uint32_t *)malloc(bytes);
      s->best_indices = (unsigned char *)malloc(s->pixels);
      s->locks = create_bitmap_ex(8, s->w, s->h);
      if (!s->prev.keys || !s->target || !s->best_indices || !s->locks ||
          !reducer_init(&s->reduction, s->w))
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
   put_blocks(s, s->input_frames);   /* those after the last frame */
   algif_output o;   /* the trailer */
   algif_output_to_memory(&o, &s->out, s->piece);
   algif_putc(&o, 0x3B);
   algif_output_flush(&o);
   return !s->out.failed;
}


/* How the frames are read: as bitmaps a program drew (the flags say how),
 * or as keys (an animation played by the optimiser), and whether colours
 * may be reduced. */
struct frame_reading {
   bool keys, exact;
};

/* Saves the bitmaps of the array frames, or those the source gives, to
 * filename, or when into is not null, hands the file's bytes over to it
 * (filename is then not used). */
/* What an animation played as keys brings beside its frames. */
struct played_extras {
   ALGIF_CHANGED_AREA changed;
   uint32_t background;
   bool first_opaque;
   uint32_t index0;
   const ALGIF_RAW_ANIMATION *blocks;
};

int save(AL_CONST char *filename, BITMAP **frames, ALGIF_FRAME_SOURCE source, void *user,
         int frame_count, AL_CONST int *durations, int loop_count, int flags,
         frame_reading how, algif_memory *into = NULL, const played_extras *extras = NULL)
{
   saver s;
   memset(&s, 0, sizeof s);
   s.background = s.index0 = NO_KEY;
   if (extras) {
      s.changed = extras->changed;
      s.background = extras->background;
      s.first_opaque = extras->first_opaque;
      s.index0 = extras->index0;
      s.blocks = extras->blocks;
   }
   s.cur.frame = s.next.frame = s.prev.frame = -1;
   bool opaque = (flags & ALGIF_SAVE_OPAQUE) != 0;
   palette_keys(s.reading.index_keys, opaque);
   s.reading.pink = opaque ? MAGIC_PINK : MASK_KEY;
   s.reading.raw = how.keys;
   s.exact = how.exact;

   BITMAP *first = frame_count < 1 ? NULL : frames ? frames[0] : source(user, 0);
   int quality = (flags & ALGIF_SAVE_QUALITY_MASK) >> 8;
   if (!valid_arguments(first, frames, frame_count, durations, loop_count, s.reading) ||
       (flags & ~(ALGIF_SAVE_OPAQUE | ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY_MASK |
                  ALGIF_SAVE_LOSSY_MASK)) != 0 ||
       quality > 100)
      return -2;
   if (!filename && !into)
      return -1;

   s.w = first->w;
   s.h = first->h;
   s.pixels = (size_t)s.w * s.h;
   s.bitmaps = frames;
   s.source = source;
   s.user = user;

   s.loop_count = loop_count;
   s.lossy = (flags & ALGIF_SAVE_LOSSY_MASK) >> 16;
   reducer_settings(&s.reduction, quality ? quality : ALGIF_DEFAULT_QUALITY,
                    (flags & ALGIF_SAVE_NO_DITHER) == 0);
   bool made = make_gif(&s, frame_count, durations);
   int result = !made ? -2 : into ? 0 : algif_write_memory_file(filename, &s.out);
   if (made && into) {
      *into = s.out;
      memset(&s.out, 0, sizeof s.out);
   }
   free_saver(&s);
   return result;
}

const frame_reading drawn_bitmaps = { false, false };

}  // namespace

int algif_save_animation(AL_CONST char *filename, BITMAP **frames, int frame_count,
                         AL_CONST int *durations, int loop_count)
{
   if (!frames)
      return -2;
   return save(filename, frames, NULL, NULL, frame_count, durations, loop_count, 0,
               drawn_bitmaps);
}

int algif_save_animation_ex(AL_CONST char *filename, BITMAP **frames, int frame_count,
                            AL_CONST int *durations, int loop_count, int flags)
{
   if (!frames)
      return -2;
   return save(filename, frames, NULL, NULL, frame_count, durations, loop_count, flags,
               drawn_bitmaps);
}

int algif_save_frames(AL_CONST char *filename, int frame_count, ALGIF_FRAME_SOURCE source,
                      void *user, AL_CONST int *durations, int loop_count, int flags)
{
   if (!source)
      return -2;
   return save(filename, NULL, source, user, frame_count, durations, loop_count, flags,
               drawn_bitmaps);
}

int algif_save_played_keys(algif_memory *into, const algif_played *played)
{
   if (!played || !played->source || !into)
      return -2;
   const frame_reading keys = { true, true };
   auto key = [](long colour) { return colour >= 0 ? (uint32_t)colour : NO_KEY; };
   played_extras extras = { played->changed, key(played->background), played->first_opaque,
                            key(played->index0), played->blocks };
   return save(NULL, NULL, played->source, played->user, played->frame_count,
               played->durations, played->loop_count, ALGIF_SAVE_LOSSY(played->lossy), keys,
               into, &extras);
}

/* Documented in internal.h.  The closing writes the last buffer and tells
 * only through allegro_errno; a file cut short would read as a shorter
 * animation, so a plain file is then removed again (a device, such as
 * /dev/full, is left alone). */
int algif_write_memory_file(const char *filename, const algif_memory *out)
{
   PACKFILE *f = pack_fopen(filename, "w");
   if (!f)
      return -1;
   bool written = pack_fwrite(out->data, (long)out->size, f) == (long)out->size &&
                  pack_ferror(f) == 0;
   return algif_close_written(f, filename, written);
}
