/*
 * frame_scale.cpp - whole-factor enlargement (frame_scale.h).
 */
#include "frame_scale.h"

#include <string.h>

int fitting_scale(int w, int h, int desk_w, int desk_h, int max_n)
{
   int n = 1;
   // Grows n while the next factor still fits both sides, stopping at max_n; for a 320x200 picture
   // on 1024x768 with max_n 4, factor 3 gives 960x600 and fits, factor 4 gives 1280 > 1024, so 3
   // is returned.
   while (n < max_n && w * (n + 1) <= desk_w && h * (n + 1) <= desk_h)
      n++;
   return n;
}

void scale_picture(BITMAP *from, BITMAP *to, int n)
{
   // Bytes per pixel, rounded up: depths 15 and 16 give 2, 24 gives 3.
   int bytes = (bitmap_color_depth(from) + 7) / 8;
   int row_bytes = from->w * n * bytes;
   for (int y = 0; y < from->h; y++) {
      const unsigned char *src = from->line[y];
      unsigned char *dst = to->line[y * n];
      if (n == 2 && bytes == 3) {
         /* the game's case, spelt out so that the compiler unrolls it */
         for (int x = 0; x < from->w; x++, src += 3, dst += 6) {
            dst[0] = dst[3] = src[0];
            dst[1] = dst[4] = src[1];
            dst[2] = dst[5] = src[2];
         }
      } else {
         for (int x = 0; x < from->w; x++, src += bytes)
            for (int k = 0; k < n; k++, dst += bytes)
               memcpy(dst, src, bytes);
      }
      // Each source row is widened once into row y*n, then copied whole into the n-1 rows below
      // it.
      for (int k = 1; k < n; k++)
         memcpy(to->line[y * n + k], to->line[y * n], row_bytes);
   }
}
