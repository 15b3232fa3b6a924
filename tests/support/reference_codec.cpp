/*
 * Produces the exact GIF LZW code stream that a plain encoder emits for an 8-bit bitmap, then
 * packs it into sub-blocks. run_encoder is the one loop behind both reference_lzw_codes and
 * reference_pixels_to_full_table. reference_lzw_encode takes those codes with their widths and
 * packs them least significant bit first into 255-byte blocks.
 */
#include "reference_codec.h"

namespace {

const int TABLE_SIZE = 4096;

int read_pixel(BITMAP *bmp, long n)
{
   return getpixel(bmp, (int)(n % bmp->w), (int)(n / bmp->w));
}

// The result is never below 2, and otherwise is the fewest bits whose power exceeds the largest
// index: a largest index of 4 gives 3, and 255 gives 8.
int minimum_code_size(BITMAP *bmp)
{
   int largest = 0;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         if (getpixel(bmp, x, y) > largest)
            largest = getpixel(bmp, x, y);
   int b = 2;
   while ((1 << b) <= largest)
      b++;
   return b;
}

// The encoding loop.  With stop_when_full, returns as soon as the table is
// full, giving in *full_after the number of pixels read by then.
std::vector<lzw_code> run_encoder(BITMAP *bmp, int *min_code_size, bool stop_when_full,
                                  long *full_after)
{
   std::vector<lzw_code> out;
   const int b = minimum_code_size(bmp);
   if (min_code_size)
      *min_code_size = b;
   const int clear = 1 << b;
   const int end = clear + 1;

   std::vector<int> prefix(TABLE_SIZE), suffix(TABLE_SIZE);
   int next = clear + 2;
   int width = b + 1;
   out.push_back({ clear, width });

   // A 1x1 bitmap skips the loop and yields clear, its pixel, then end.
   int current = read_pixel(bmp, 0);
   const long total = (long)bmp->w * bmp->h;
   for (long n = 1; n < total; n++) {
      const int p = read_pixel(bmp, n);
      int match = -1;
      // Only entries added since the last clear are searched, from end + 1 up to next - 1; single
      // pixels are their own codes.
      for (int k = end + 1; k < next; k++) {
         if (prefix[k] == current && suffix[k] == p) {
            match = k;
            break;
         }
      }
      if (match >= 0) {
         current = match;
      }
      else {
         prefix[next] = current;
         suffix[next] = p;
         next++;
         out.push_back({ current, width });
         current = p;
      }
      // Width grows once code 1 << width has been assigned, and it stops growing at 12 bits.
      if (next == (1 << width) + 1 && width <= 11)
         width++;
      // At 4096 entries the clear code goes out at the current width of 12, and the table restarts
      // just above the end code.
      if (next == TABLE_SIZE) {
         if (stop_when_full) {
            *full_after = n + 1;
            return out;
         }
         out.push_back({ clear, width });
         width = b + 1;
         next = end + 1;
      }
   }

   out.push_back({ current, width });
   // The reader adds one more entry on the final string's code; if that fills the current width,
   // the end code goes out one bit wider.
   if (next == (1 << width) && width <= 11)
      width++;
   out.push_back({ end, width });
   return out;
}

}  // namespace

std::vector<lzw_code> reference_lzw_codes(BITMAP *bmp, int *min_code_size)
{
   return run_encoder(bmp, min_code_size, false, nullptr);
}

long reference_pixels_to_full_table(BITMAP *bmp)
{
   long full_after = 0;
   run_encoder(bmp, nullptr, true, &full_after);
   return full_after;
}

bytes reference_lzw_encode(BITMAP *bmp)
{
   int b = 0;
   std::vector<lzw_code> codes = reference_lzw_codes(bmp, &b);

   bytes out;
   out.push_back((uint8_t)b);
   unsigned char buffer[256] = { 0 };
   int bit_position = 0;
   for (const lzw_code &c : codes) {
      int mask = 1;
      for (int i = 0; i < c.width; i++) {
         unsigned char &byte = buffer[bit_position / 8];
         const int bit = 1 << (bit_position % 8);
         if (c.code & mask)
            byte |= bit;
         else
            byte &= ~bit;
         bit_position++;
         // A full block is 255 bytes, or 2040 bits. It is flushed and the buffer is reused from
         // bit 0.
         if (bit_position == 255 * 8) {
            out.push_back(255);
            out.insert(out.end(), buffer, buffer + 255);
            bit_position = 0;
         }
         mask <<= 1;
      }
   }
   if (bit_position != 0) {
      // For example, with 13 bits pending k is 2 and buffer[1] keeps its low 5 bits, which drops
      // any bits left there from an earlier block.
      const int k = (bit_position + 7) / 8;
      // The bits after the end code are zero.
      buffer[k - 1] &= (unsigned char)((1 << (bit_position - (k - 1) * 8)) - 1);
      out.push_back((uint8_t)k);
      out.insert(out.end(), buffer, buffer + k);
   }
   return out;
}
