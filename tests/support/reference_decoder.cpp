#include "reference_decoder.h"

#include <algorithm>

#include <limits.h>
#include <stdint.h>

namespace {

struct bit_source {
   PACKFILE *f;
   unsigned char buffer[256];
   int position;    // bit position; a sub-block of L bytes sits at 256 - L
   int available;   // bytes of the buffer that arrived (256 unless cut)
};

const int TERMINATOR = -1, END_OF_FILE = -3;

// One code of width w, least significant bit first; TERMINATOR at the
// zero-length sub-block, END_OF_FILE where the file has no more bytes.  A
// sub-block cut short by the end of the file gives the bytes that arrived.
int read_code(bit_source *s, int w)
{
   int code = 0;
   int weight = 1;
   for (int i = 0; i < w; i++) {
      int byte = (s->position / 8) % 256;
      if (byte >= s->available)
         return END_OF_FILE;
      if (byte == 0) {
         int length = pack_getc(s->f);
         if (length == 0)
            return TERMINATOR;
         if (length == EOF)
            return END_OF_FILE;
         s->available = 256;
         for (int k = 256 - length; k < 256; k++) {
            int c = pack_getc(s->f);
            if (c == EOF) {
               s->available = k;
               break;
            }
            s->buffer[k] = (unsigned char)c;
         }
         byte = 256 - length;
         s->position = byte * 8;
         if (byte >= s->available)
            return END_OF_FILE;
      }
      if (s->buffer[byte] & (1 << (s->position % 8)))
         code += weight;
      weight *= 2;
      s->position++;
   }
   return code;
}

void write_pixel(BITMAP *bmp, int64_t n, int color)
{
   if (bmp->w == 0)
      return;
   int64_t row = n / bmp->w;
   if (row > INT_MAX)
      return;
   putpixel(bmp, (int)(n % bmp->w), (int)row, color);
}

// The codes proper: 0 at the end code or once the bitmap is full, 1 at the
// terminator, -1 at the end of the file, -2 for a code naming an entry that
// has not been filled.
int decode_codes(bit_source *s, int min_size, BITMAP *bmp)
{
   static int prefix[4096], suffix[4096], depth[4096];
   const int clear = 1 << min_size;
   const int end = clear + 1;
   int next = clear + 2;
   int width = min_size + 1;
   for (int c = 0; c <= end; c++) {
      suffix[c] = c;
      depth[c] = 0;
   }
   const int64_t total = (int64_t)bmp->w * bmp->h;
   int64_t n = 0;
   int prev = clear;   // as if the stream began with a clear code

   for (;;) {
      if (n >= total)
         return 0;
      int code = read_code(s, width);
      if (code == TERMINATOR)
         return 1;
      if (code == END_OF_FILE)
         return -1;
      if (code == clear) {
         width = min_size + 1;
         next = clear + 2;
         prev = clear;
         continue;
      }
      if (code == end)
         return 0;
      // Codes a well-formed stream cannot hold name entries never filled.
      if (code > next || (code == next && prev == clear))
         return -2;

      int entry = code < next ? code : prev;
      n += depth[entry];
      // Back to front along the prefix links; the walk ends on the root,
      // whose suffix is the string's first pixel.
      int e = entry;
      for (int step = 0;; step++) {
         write_pixel(bmp, n - step, suffix[e]);
         if (depth[e] == 0)
            break;
         e = prefix[e];
      }
      int first = suffix[e];
      n++;
      if (code >= next) {
         write_pixel(bmp, n, first);
         n++;
      }
      if (prev != clear && next < 4096) {
         prefix[next] = prev;
         depth[next] = depth[prev] + 1;
         suffix[next] = first;
         next++;
      }
      // At or past: minimum code size 0 starts next (3) past 1 << 1.
      if (next >= (1 << width) && width <= 11)
         width++;
      prev = code;
   }
}

}  // namespace

int reference_lzw_decode(PACKFILE *f, BITMAP *bmp)
{
   int min_size = pack_getc(f);
   if (min_size < 0)
      return -1;
   if (min_size > 11)
      return -2;
   bit_source s;
   s.f = f;
   s.position = 0;
   s.available = 256;
   int result = decode_codes(&s, min_size, bmp);
   if (result == 0) {
      // The rest of the image data, sub-block by sub-block, byte by byte.
      for (int length = pack_getc(f); length > 0; length = pack_getc(f))
         for (int k = 0; k < length; k++)
            if (pack_getc(f) == EOF)
               return 0;
   }
   return result;
}

void reference_shown_size(const ALGIF_RAW_ANIMATION *anim, int *w, int *h)
{
   *w = anim->width;
   *h = anim->height;
   const ALGIF_RAW_FRAME *first = &anim->frames[0];
   int fw = first->bitmap->w, fh = first->bitmap->h;
   if (fw > 0 && fh > 0 && (fw > *w || fh > *h)) {
      *w = std::max(*w, first->x_offset + fw);
      *h = std::max(*h, first->y_offset + fh);
   }
}

void reference_render_frame(ALGIF_RAW_ANIMATION *anim, BITMAP *target, int frame,
                            int x, int y)
{
   int mask = bitmap_mask_color(target);
   if (frame == 0) {
      int w, h;
      reference_shown_size(anim, &w, &h);
      if (w > 0 && h > 0)
         rectfill(target, x, y, x + w - 1, y + h - 1, mask);
   }
   else {
      const ALGIF_RAW_FRAME *prev = &anim->frames[frame - 1];
      int px = x + prev->x_offset;
      int py = y + prev->y_offset;
      if (prev->disposal == 2) {
         rectfill(target, px, py, px + prev->bitmap->w - 1, py + prev->bitmap->h - 1, mask);
      }
      else if (prev->disposal == 3 && anim->saved_area) {
         blit(anim->saved_area, target, 0, 0, px, py, anim->saved_area->w,
              anim->saved_area->h);
         destroy_bitmap(anim->saved_area);
         anim->saved_area = NULL;
      }
   }

   const ALGIF_RAW_FRAME *cur = &anim->frames[frame];
   BITMAP *image = cur->bitmap;
   int cx = x + cur->x_offset;
   int cy = y + cur->y_offset;
   if (cur->disposal == 3) {
      if (anim->saved_area)
         destroy_bitmap(anim->saved_area);
      anim->saved_area = create_bitmap_ex(bitmap_color_depth(target), image->w, image->h);
      // Parts of the area outside the target are not copied; start them
      // from 0 so that nothing depends on uninitialised memory.
      clear_bitmap(anim->saved_area);
      blit(target, anim->saved_area, cx, cy, 0, 0, image->w, image->h);
   }

   const ALGIF_COLOR_TABLE *table =
      cur->color_table.count ? &cur->color_table : &anim->color_table;
   for (int row = 0; row < image->h; row++)
      for (int col = 0; col < image->w; col++) {
         // putpixel would drop a pixel outside the target; asking first
         // saves its colour, a search of the palette at 8 bits.
         if (!is_inside_bitmap(target, cx + col, cy + row, 1))
            continue;
         int index = getpixel(image, col, row);
         if (index == cur->transparent_index)
            continue;
         const RGB *c = &table->colors[index];
         putpixel(target, cx + col, cy + row, makecol(c->r, c->g, c->b));
      }
}
