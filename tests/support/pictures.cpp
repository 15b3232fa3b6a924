/*
 * Makes and reads 8-bit memory bitmaps through their line pointers, turns a bitmap of any depth
 * into bytes through getpixel(), draws a repeatable pseudo-random picture, and fills colour tables
 * with entries that tell apart.
 */
#include "pictures.h"

BITMAP *make_indexed_bitmap(int w, int h, const bytes &pixels)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return NULL;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = pixels[(size_t)y * w + x];
   return bmp;
}

bytes bitmap_indices(BITMAP *bmp)
{
   bytes out;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         out.push_back(bmp->line[y][x]);
   return out;
}

bytes pixels_of(BITMAP *bmp)
{
   bytes out;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++) {
         int c = getpixel(bmp, x, y);
         for (int k = 0; k < 4; k++)
            out.push_back((uint8_t)(c >> (8 * k)));
      }
   return out;
}

BITMAP *make_test_picture(int w, int h, int max_index, uint32_t seed, int run)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return NULL;
   // The seed is mixed by a multiply and an add so neighbouring seeds start far apart; a zero
   // state would stay zero under xorshift, so it becomes 1.
   uint32_t state = seed * 2654435761u + 0x9E3779B9u;
   if (state == 0)
      state = 1;
   int value = 0, left = 0;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         if (left == 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The modulus is max_index + 1, so values span 0..max_index inclusive.
            value = (int)(state % (uint32_t)(max_index + 1));
            // left keeps counting across row ends, so a run can carry over onto the next row.
            left = run;
         }
         bmp->line[y][x] = (unsigned char)value;
         left--;
      }
   }
   // w and h must be at least 1 for this corner to exist.
   bmp->line[h - 1][w - 1] = (unsigned char)max_index;
   return bmp;
}

void fill_distinct_table(ALGIF_COLOR_TABLE *t, int count, int salt)
{
   t->count = count;
   // All 256 entries are filled whatever count is; g = 255 - i differs for each i, so entries
   // differ within one table, and salt shifts r and b between tables.
   for (int i = 0; i < 256; i++) {
      t->colors[i].r = (unsigned char)(i + salt);
      t->colors[i].g = (unsigned char)(255 - i);
      t->colors[i].b = (unsigned char)(i * 7 + salt);
   }
}

letter_picture read_letters(BITMAP *bmp, const std::function<char(BITMAP *, int)> &letter)
{
   letter_picture out;
   for (int y = 0; y < bmp->h; y++) {
      std::string row;
      for (int x = 0; x < bmp->w; x++)
         row += letter(bmp, getpixel(bmp, x, y));
      out.push_back(row);
   }
   return out;
}
