/*
 * algif.cpp - the bitmap layer over raw animations: load_gif and
 * algif_load_animation play a raw animation onto bitmaps of the current
 * colour depth, if its shown size fits what the file pays for
 * (algif_shown_size_fits), save_gif wraps a bitmap as a one-frame raw
 * animation.  The
 * files themselves are opened, parsed and written by the GIF layer
 * (algif_load_raw_animation and algif_save_raw_animation in gif.cpp).  It
 * may use Allegro, internal.h and the GIF layer.  The functions are
 * documented in algif.h.
 */
#include "algif.h"
#include "internal.h"

#include <stdlib.h>
#include <string.h>

/* The palette a GIF shows with: the global table, else the first frame's. */
static void fill_palette(const ALGIF_RAW_ANIMATION *anim, RGB *pal)
{
   const ALGIF_COLOR_TABLE *table = &anim->color_table;
   if (table->count == 0)
      table = &anim->frames[0].color_table;
   for (int i = 0; i < 256; i++) {
      if (i < table->count) {
         pal[i].r = table->colors[i].r >> 2;
         pal[i].g = table->colors[i].g >> 2;
         pal[i].b = table->colors[i].b >> 2;
      }
      else {
         pal[i].r = pal[i].g = pal[i].b = 0;
      }
   }
}

int algif_shown_size_fits(const ALGIF_RAW_ANIMATION *anim, int count, long long bytes)
{
   int w, h;
   algif_shown_size(anim, &w, &h);
   return w > 0 && h > 0 && (long long)w * h <= ALGIF_MAX_PIXELS &&
          ALGIF_IMAGE_COST(w, h) * count <= ALGIF_TOTAL_PIXELS_FOR(bytes);
}

/* Does drawing this frame overwrite the whole w x h picture, whatever lies
 * under it?  Then the previous picture need not be copied under it first. */
static bool covers_screen(int w, int h, const ALGIF_RAW_FRAME *frame)
{
   const BITMAP *image = frame->bitmap;
   return algif_frame_draws_opaquely(frame) && frame->x_offset <= 0 &&
          frame->y_offset <= 0 && frame->x_offset + image->w >= w &&
          frame->y_offset + image->h >= h;
}

BITMAP *load_gif(AL_CONST char *filename, RGB *pal)
{
   long long bytes = 0;
   ALGIF_RAW_ANIMATION *anim = algif_read_file(filename, &bytes);
   if (!anim)
      return NULL;
   int w, h;
   algif_shown_size(anim, &w, &h);
   if (anim->frame_count == 0 || !algif_shown_size_fits(anim, 1, bytes)) {
      algif_destroy_raw_animation(anim);
      return NULL;
   }

   PALETTE local;
   if (!pal)
      pal = local;
   fill_palette(anim, pal);

   BITMAP *bmp = create_bitmap(w, h);
   if (bmp) {
      select_palette(pal);
      for (int i = 0; i < anim->frame_count; i++)
         algif_render_frame(anim, bmp, i, 0, 0);
      unselect_palette();
   }
   algif_destroy_raw_animation(anim);
   return bmp;
}

int algif_load_animation(AL_CONST char *filename, BITMAP ***frames, int **durations)
{
   long long bytes = 0;
   ALGIF_RAW_ANIMATION *anim = algif_read_file(filename, &bytes);
   if (!anim)
      return 0;

   int n = anim->frame_count;
   int w, h;
   algif_shown_size(anim, &w, &h);
   if (n > 0 && !algif_shown_size_fits(anim, n, bytes)) {
      algif_destroy_raw_animation(anim);
      return 0;
   }

   /* calloc(0) may give null; an animation without images still hands out
    * two (empty) arrays. */
   BITMAP **bitmaps = (BITMAP **)calloc(n ? n : 1, sizeof *bitmaps);
   int *delays = durations ? (int *)calloc(n ? n : 1, sizeof *delays) : NULL;
   if (!bitmaps || (durations && !delays)) {
      free(bitmaps);
      free(delays);
      algif_destroy_raw_animation(anim);
      return 0;
   }

   for (int i = 0; i < n; i++) {
      bitmaps[i] = create_bitmap(w, h);
      if (!bitmaps[i]) {
         while (i-- > 0)
            destroy_bitmap(bitmaps[i]);
         free(bitmaps);
         free(delays);
         algif_destroy_raw_animation(anim);
         return 0;
      }
      if (i > 0 && !covers_screen(w, h, &anim->frames[i]))
         blit(bitmaps[i - 1], bitmaps[i], 0, 0, 0, 0, w, h);
      algif_render_frame(anim, bitmaps[i], i, 0, 0);
      if (delays)
         delays[i] = anim->frames[i].delay;
   }

   *frames = bitmaps;
   if (durations)
      *durations = delays;
   algif_destroy_raw_animation(anim);
   return n;
}

int save_gif(AL_CONST char *filename, BITMAP *bmp, AL_CONST RGB *pal)
{
   if (!bmp || bmp->w <= 0 || bmp->h <= 0 || bmp->w > 0xFFFF || bmp->h > 0xFFFF)
      return -2;

   ALGIF_RAW_FRAME frame;
   memset(&frame, 0, sizeof frame);
   frame.transparent_index = -1;
   /* The encoder reads the rows of an 8-bit memory bitmap where they are;
    * any other bitmap is copied into one, which converts its colours as
    * blit() does. */
   BITMAP *copy = NULL;
   if (bitmap_color_depth(bmp) == 8 && is_memory_bitmap(bmp)) {
      frame.bitmap = bmp;
   }
   else {
      copy = create_bitmap_ex(8, bmp->w, bmp->h);
      if (!copy)
         return -2;
      blit(bmp, copy, 0, 0, 0, 0, bmp->w, bmp->h);
      frame.bitmap = copy;
   }

   PALETTE current;
   if (!pal) {
      get_palette(current);
      pal = current;
   }
   frame.color_table.count = 256;
   for (int i = 0; i < 256; i++) {
      frame.color_table.colors[i].r = (unsigned char)_rgb_scale_6[pal[i].r & 63];
      frame.color_table.colors[i].g = (unsigned char)_rgb_scale_6[pal[i].g & 63];
      frame.color_table.colors[i].b = (unsigned char)_rgb_scale_6[pal[i].b & 63];
   }

   ALGIF_RAW_ANIMATION anim;
   memset(&anim, 0, sizeof anim);
   anim.width = bmp->w;
   anim.height = bmp->h;
   anim.frame_count = 1;
   anim.loop_count = -1;
   anim.frames = &frame;

   int result = algif_save_raw_animation(filename, &anim);
   if (copy)
      destroy_bitmap(copy);
   return result;
}
