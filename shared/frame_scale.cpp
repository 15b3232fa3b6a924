/*
 * frame_scale.cpp - whole-factor enlargement (frame_scale.h).
 */
#include "frame_scale.h"

#include <string.h>

int fitting_scale(int w, int h, int desk_w, int desk_h, int max_n)
{
   int n = 1;
   while (n < max_n && w * (n + 1) <= desk_w && h * (n + 1) <= desk_h)
      n++;
   return n;
}

namespace {

/* One row of pixels of BYTES bytes, each written n times: the size is a
 * constant here, so each memcpy is a plain load and store. */
template <int BYTES>
void widen_row(const unsigned char *src, unsigned char *dst, int w, int n)
{
   for (int x = 0; x < w; x++, src += BYTES)
      for (int k = 0; k < n; k++, dst += BYTES)
         memcpy(dst, src, BYTES);
}

}  // namespace

void scale_picture(BITMAP *from, BITMAP *to, int n)
{
   int bytes = (bitmap_color_depth(from) + 7) / 8;
   int row_bytes = from->w * n * bytes;
   for (int y = 0; y < from->h; y++) {
      const unsigned char *src = from->line[y];
      unsigned char *dst = to->line[y * n];
      switch (bytes) {
         case 1: widen_row<1>(src, dst, from->w, n); break;
         case 2: widen_row<2>(src, dst, from->w, n); break;
         case 3: widen_row<3>(src, dst, from->w, n); break;
         default: widen_row<4>(src, dst, from->w, n); break;
      }
      for (int k = 1; k < n; k++)
         memcpy(to->line[y * n + k], to->line[y * n], row_bytes);
   }
}
