/*
 * optimize.cpp - a raw animation written again as small as the animation
 * writer makes it: its frames played as a viewer shows them onto a bitmap
 * of colour keys, which the writer (save_animation.cpp) takes as it takes a
 * program's bitmaps, but with every colour a colour and nothing reduced.
 * It may use Allegro, the codec's public interface and internal.h (the
 * compositor with a mask of its own, the writer on keys).
 * algif_save_optimized is documented in algif.h.
 */
#include "algif.h"
#include "internal.h"
#include "quantize.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

/* A rectangle of the screen; w == 0: none. */
struct area {
   int x, y, w, h;
};

/* Grows a to hold b. */
void join(area *a, const area &b)
{
   if (b.w <= 0 || b.h <= 0)
      return;
   if (a->w <= 0 || a->h <= 0) {
      *a = b;
      return;
   }
   int x1 = a->x + a->w > b.x + b.w ? a->x + a->w : b.x + b.w;
   int y1 = a->y + a->h > b.y + b.h ? a->y + a->h : b.y + b.h;
   a->x = a->x < b.x ? a->x : b.x;
   a->y = a->y < b.y ? a->y : b.y;
   a->w = x1 - a->x;
   a->h = y1 - a->y;
}

/* Plays an animation's frames as keys for the writer, which asks for them
 * in order and then once more from frame 0, and tells it what each frame
 * may have changed. */
struct key_player {
   ALGIF_RAW_ANIMATION *anim;
   BITMAP *screen;   /* 32-bit, what the compositor draws */
   BITMAP *keys;     /* the same as keys, when makecol32() does not give
                        0xRRGGBB (another component order); else screen */
   int shown;        /* the frame the screen shows, or -1 */
   area *touched;    /* per frame, what drawing it may have changed: its
                        image, and what the frame before cleared or
                        restored */
};

/* Whether makecol32() gives colours as keys, 0xRRGGBB. */
bool keys_are_colours(void)
{
   return makecol32(0x12, 0x34, 0x56) == 0x123456;
}

/* The keys of the pixels of a of the screen, for a component order other
 * than 0xRRGGBB: red and blue swapped (Allegro's order until a graphics
 * mode says otherwise) at once, any other through the shifts. */
void copy_as_keys(BITMAP *screen, BITMAP *keys, const area &a)
{
   int rs = _rgb_r_shift_32, gs = _rgb_g_shift_32, bs = _rgb_b_shift_32;
   bool swapped = rs == 0 && gs == 8 && bs == 16;
   for (int y = a.y; y < a.y + a.h; y++) {
      const uint32_t *from = (const uint32_t *)screen->line[y];
      uint32_t *to = (uint32_t *)keys->line[y];
      for (int x = a.x; x < a.x + a.w; x++) {
         uint32_t c = from[x];
         if (c == ALGIF_NOTHING_SHOWN)
            to[x] = c;
         else if (swapped)
            to[x] = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
         else
            to[x] = (c >> rs & 255) << 16 | (c >> gs & 255) << 8 | (c >> bs & 255);
      }
   }
}

/* Frame i's image on the screen, clipped to it. */
area image_area(const key_player *p, int i)
{
   const ALGIF_RAW_FRAME *f = &p->anim->frames[i];
   long long x0 = f->x_offset, y0 = f->y_offset;
   long long x1 = x0 + f->bitmap->w, y1 = y0 + f->bitmap->h;
   x0 = x0 < 0 ? 0 : x0;
   y0 = y0 < 0 ? 0 : y0;
   x1 = x1 > p->screen->w ? p->screen->w : x1;
   y1 = y1 > p->screen->h ? p->screen->h : y1;
   if (x0 >= x1 || y0 >= y1)
      return area{ 0, 0, 0, 0 };
   return area{ (int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0) };
}

/* What drawing frame i may change: all of frame 0's screen; else its
 * image, and the image of the frame before where that frame's disposal
 * clears or restores it (the compositor acts on 2 and 3 only). */
area touched_by(const key_player *p, int i)
{
   if (i == 0)
      return area{ 0, 0, p->screen->w, p->screen->h };
   area a = image_area(p, i);
   int before = p->anim->frames[i - 1].disposal;
   if (before == 2 || before == 3)
      join(&a, image_area(p, i - 1));
   return a;
}

BITMAP *next_keys(void *user, int index)
{
   key_player *p = (key_player *)user;
   if (index < p->shown)
      p->shown = -1;
   while (p->shown < index) {
      int i = ++p->shown;
      algif_render_frame_masked(p->anim, p->screen, i, 0, 0, ALGIF_NOTHING_SHOWN);
      p->touched[i] = touched_by(p, i);
      if (p->keys != p->screen)
         copy_as_keys(p->screen, p->keys, p->touched[i]);
   }
   return p->keys;
}

void changed_area(void *user, int from, int to, int *x, int *y, int *w, int *h)
{
   const key_player *p = (const key_player *)user;
   area a = { 0, 0, 0, 0 };
   for (int i = from + 1; i <= to; i++)
      join(&a, p->touched[i]);
   *x = a.x;
   *y = a.y;
   *w = a.w;
   *h = a.h;
}

/* What an animation shows, as runs of equal pictures: a hash of each
 * run's keys and how long viewers show it.  Two animations that give the
 * same runs look the same. */
struct shown_run {
   uint64_t hash;
   long time;
};

int shown_for(int delay)
{
   return delay < 2 ? 10 : delay;   /* as browsers and most players show it */
}

/* The runs of anim, played as keys onto p's bitmaps; false when memory
 * runs out.  A picture's hash is made from a hash of each row, of which
 * only those a frame touched are made again. */
bool timeline(ALGIF_RAW_ANIMATION *anim, key_player *p, shown_run **runs, int *count)
{
   *runs = (shown_run *)malloc((size_t)anim->frame_count * sizeof **runs);
   uint64_t *rows = (uint64_t *)malloc((size_t)p->screen->h * sizeof *rows);
   *count = 0;
   if (!*runs || !rows) {
      free(rows);
      return false;
   }
   p->anim = anim;
   p->shown = -1;
   for (int i = 0; i < anim->frame_count; i++) {
      BITMAP *keys = next_keys(p, i);
      const area &a = p->touched[i];
      for (int y = a.y; y < a.y + a.h; y++) {
         const uint32_t *row = (const uint32_t *)keys->line[y];
         uint64_t hash = 14695981039346656037ull;
         for (int x = 0; x < keys->w; x++)
            hash = (hash ^ row[x]) * 1099511628211ull;
         rows[y] = hash;
      }
      uint64_t hash = 14695981039346656037ull;
      for (int y = 0; y < keys->h; y++)
         hash = (hash ^ rows[y]) * 1099511628211ull;
      shown_run *last = *count ? &(*runs)[*count - 1] : NULL;
      if (last && last->hash == hash)
         last->time += shown_for(anim->frames[i].delay);
      else
         (*runs)[(*count)++] = shown_run{ hash, shown_for(anim->frames[i].delay) };
   }
   free(rows);
   if (anim->saved_area) {
      destroy_bitmap(anim->saved_area);
      anim->saved_area = NULL;
   }
   return true;
}

/* Whether the GIF in made shows each picture of original within the lossy
 * bound (its largest in any surroundings, as OKLab distance), nothing
 * where original shows nothing, for the same times.  The writer merges
 * only frames of equal pictures, so each of its frames stands for frames
 * of original whose delays add up to its own. */
bool shows_near(ALGIF_RAW_ANIMATION *original, key_player *p, const algif_memory *made,
                int lossy)
{
   algif_input in;
   algif_input_from_memory(&in, made->data, made->size);
   ALGIF_RAW_ANIMATION *copy = algif_parse(&in);
   int w, h;
   algif_shown_size(copy, &w, &h);
   key_player q = { copy, create_bitmap_ex(32, p->screen->w, p->screen->h), NULL, -1,
                    (area *)malloc(((copy ? copy->frame_count : 0) + 1) * sizeof(area)) };
   q.keys = q.screen && !keys_are_colours() ? create_bitmap_ex(32, w, h) : q.screen;
   bool same = copy && q.screen && q.keys && q.touched && w == p->screen->w &&
               h == p->screen->h && copy->loop_count == original->loop_count;
   const float bound = (float)lossy / 1250.0f * 1.5f + 0.001f;
   p->anim = original;
   p->shown = -1;
   int i = 0;
   for (int j = 0; same && j < copy->frame_count; j++) {
      BITMAP *mine = next_keys(&q, j);
      long want = copy->frames[j].delay, have = 0;
      BITMAP *shown = NULL;
      while (i < original->frame_count && (have < want || (want == 0 && !shown))) {
         shown = next_keys(p, i);
         have += original->frames[i++].delay;
      }
      same = shown && have == want;
      for (int y = 0; same && y < mine->h; y++) {
         const uint32_t *a = (const uint32_t *)shown->line[y], *b = (const uint32_t *)mine->line[y];
         for (int x = 0; same && x < mine->w; x++)
            same = a[x] == b[x] ||
                   (a[x] != ALGIF_NOTHING_SHOWN && b[x] != ALGIF_NOTHING_SHOWN &&
                    algif_saving::perceived_distance(algif_saving::perceive(a[x]),
                                                     algif_saving::perceive(b[x])) <= bound);
      }
   }
   same = same && i == original->frame_count;
   if (q.keys && q.keys != q.screen)
      destroy_bitmap(q.keys);
   if (q.screen)
      destroy_bitmap(q.screen);
   free(q.touched);
   algif_destroy_raw_animation(copy);
   if (original->saved_area) {
      destroy_bitmap(original->saved_area);
      original->saved_area = NULL;
   }
   return same;
}

/* Entry i of t as 0xRRGGBB, or -1 when t has none. */
long colour_of(const ALGIF_COLOR_TABLE *t, int i)
{
   if (i < 0 || i >= t->count)
      return -1;
   return (long)t->colors[i].r << 16 | (long)t->colors[i].g << 8 | t->colors[i].b;
}

/* Room in p for what each frame touches, of the most frames either of
 * the two animations compared has (the copy has no more than the
 * original). */
bool prepare_touched(key_player *p)
{
   p->touched = (area *)malloc((size_t)p->anim->frame_count * sizeof *p->touched);
   return p->touched != NULL;
}

/* Whether the GIF in made shows what original shows: the same shown size
 * and the same runs. */
bool shows_the_same(ALGIF_RAW_ANIMATION *original, key_player *p, const algif_memory *made)
{
   algif_input in;
   algif_input_from_memory(&in, made->data, made->size);
   ALGIF_RAW_ANIMATION *copy = algif_parse(&in);
   int w, h;
   algif_shown_size(copy, &w, &h);
   bool same = copy && w == p->screen->w && h == p->screen->h &&
               copy->loop_count == original->loop_count &&
               copy->frame_count <= original->frame_count;
   shown_run *want = NULL, *have = NULL;
   int wants = 0, haves = 0;
   same = same && timeline(original, p, &want, &wants) && timeline(copy, p, &have, &haves) &&
          wants == haves;
   for (int i = 0; same && i < wants; i++)
      same = want[i].hash == have[i].hash && want[i].time == have[i].time;
   free(want);
   free(have);
   algif_destroy_raw_animation(copy);
   p->anim = original;
   return same;
}

}  // namespace

int algif_save_optimized(AL_CONST char *filename, ALGIF_RAW_ANIMATION *animation, int flags)
{
   if (!animation || animation->frame_count < 1 || !animation->frames ||
       (flags & ~ALGIF_SAVE_LOSSY_MASK) != 0)
      return -2;
   int lossy = (flags & ALGIF_SAVE_LOSSY_MASK) >> 16;
   for (int i = 0; i < animation->frame_count; i++)
      if (!animation->frames[i].bitmap)
         return -2;
   int w, h;
   algif_shown_size(animation, &w, &h);
   if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF || (long long)w * h > ALGIF_MAX_PIXELS)
      return -2;

   /* The compositor makes its colours for the current depth. */
   int depth = get_color_depth();
   set_color_depth(32);
   key_player p = { animation, create_bitmap_ex(32, w, h), NULL, -1, NULL };
   p.keys = p.screen && !keys_are_colours() ? create_bitmap_ex(32, w, h) : p.screen;
   int *delays = (int *)malloc((size_t)animation->frame_count * sizeof *delays);
   int result = -2;
   if (p.screen && p.keys && delays && prepare_touched(&p)) {
      for (int i = 0; i < animation->frame_count; i++)
         delays[i] = animation->frames[i].delay;
      algif_memory made = { NULL, 0, 0, false };
      const ALGIF_COLOR_TABLE *global = &animation->color_table;
      const ALGIF_RAW_FRAME *first = &animation->frames[0];
      bool opaque = first->transparent_index < 0;
      bool leaves = first->x_offset > 0 || first->y_offset > 0 ||
                    first->x_offset + first->bitmap->w < w ||
                    first->y_offset + first->bitmap->h < h;
      algif_played played = { animation->frame_count, next_keys, changed_area, &p, delays,
                              animation->loop_count,
                              colour_of(global, animation->background_index),
                              opaque, opaque && leaves ? colour_of(global, 0) : -1, lossy,
                              animation };
      result = algif_save_played_keys(&made, &played);
      /* What the writer made is played again before it is written: a file
       * that showed anything else would be worse than none. */

      if (result == 0 && !(lossy ? shows_near(animation, &p, &made, lossy)
                                 : shows_the_same(animation, &p, &made)))
         result = -2;
      if (result == 0)
         result = filename ? algif_write_memory_file(filename, &made) : -1;
      free(made.data);
   }
   free(delays);
   free(p.touched);
   if (p.keys && p.keys != p.screen)
      destroy_bitmap(p.keys);
   if (p.screen)
      destroy_bitmap(p.screen);
   if (animation->saved_area) {
      destroy_bitmap(animation->saved_area);
      animation->saved_area = NULL;
   }
   set_color_depth(depth);
   return result;
}
