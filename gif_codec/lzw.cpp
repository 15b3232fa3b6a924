/*
 * lzw.cpp - the variable-length-code LZW of GIF images (GIF89a, Appendix F):
 * the decoder that fills an 8-bit bitmap from image data and the encoder
 * that writes image data from one.
 *
 * Image data on disk:
 *
 *   offset  size  field
 *   0       1     LZW minimum code size b (the codec writes 2..8)
 *   1       1     sub-block length L (1..255; 0 is the block terminator)
 *   2       L     L bytes of codes, packed least significant bit first
 *   ...           more sub-blocks; a code may straddle two of them
 *
 * Codes 0 .. 2^b - 1 stand for single pixels, 2^b is the clear code,
 * 2^b + 1 the end code; the code width starts at b + 1 bits and grows to at
 * most 12 as the 4096-entry string table fills.
 */
#include "algif.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int MAX_CODES = 4096;
const int MAX_WIDTH = 12;

/* ---- Decoder ------------------------------------------------------------ */

/* Bit reader over the data sub-blocks.  A sub-block is read whole, and only
 * when its first bit is needed: after the end code the packfile stands right
 * behind the sub-block that held it, which is where the GIF reader expects
 * to resume. */
struct code_reader {
   PACKFILE *f;
   unsigned char block[256];
   int block_len;
   int block_pos;
   uint32_t bits;   /* pending bits, least significant first */
   int nbits;
};

/* Returns the next code of width w, or -1 at a zero-length sub-block or at
 * the end of the file (the bits gathered so far are dropped). */
int read_code(code_reader *r, int w)
{
   while (r->nbits < w) {
      if (r->block_pos == r->block_len) {
         int len = pack_getc(r->f);
         if (len <= 0)
            return -1;
         if (pack_fread(r->block, len, r->f) != len)
            return -1;
         r->block_len = len;
         r->block_pos = 0;
      }
      r->bits |= (uint32_t)r->block[r->block_pos++] << r->nbits;
      r->nbits += 8;
   }
   int code = (int)(r->bits & ((1u << w) - 1));
   r->bits >>= w;
   r->nbits -= w;
   return code;
}

/* The string table.  Every string the decoder writes is also kept in the
 * output, so an entry can point at an earlier copy of its string (pos) and a
 * new string is one copy; prefix/suffix links are kept for the rare string
 * that has no copy in the output (see write_string). */
struct string_table {
   uint16_t prefix[MAX_CODES];
   uint8_t suffix[MAX_CODES];   /* last pixel */
   uint8_t first[MAX_CODES];    /* first pixel */
   uint16_t length[MAX_CODES];  /* pixels in the string */
   int32_t pos[MAX_CODES];      /* where a copy starts in the output, or -1 */
};

/* Writes the string of code s at pixel index n of out (total pixels).
 * Pixels past the end are dropped. */
inline void write_string(const string_table *t, int s, unsigned char *out,
                         int64_t n, int64_t total)
{
   int len = t->length[s];
   if (n + len <= total) {
      if (len == 1) {
         out[n] = t->suffix[s];
      }
      else if (t->pos[s] >= 0) {
         memcpy(out + n, out + t->pos[s], len);
      }
      else {
         for (int i = len - 1; i >= 0; i--) {
            out[n + i] = t->suffix[s];
            s = t->prefix[s];
         }
      }
   }
   else if (n < total) {
      for (int i = len - 1; i >= 0; i--) {
         if (n + i < total)
            out[n + i] = t->suffix[s];
         s = t->prefix[s];
      }
   }
}

/* The decoding proper, into a flat buffer of total pixels in row order. */
int decode(PACKFILE *f, int min_size, unsigned char *out, int64_t total)
{
   string_table table;   /* about 40 KiB, for this call only */
   string_table *t = &table;

   const int clear = 1 << min_size;
   const int end = clear + 1;
   for (int c = 0; c <= end; c++) {
      /* Colour codes above 255 (minimum code sizes 9..11) land in an 8-bit
       * bitmap as their low byte. */
      t->suffix[c] = t->first[c] = (uint8_t)c;
      t->length[c] = 1;
      t->pos[c] = -1;
   }

   code_reader r;
   r.f = f;
   r.block_len = r.block_pos = 0;
   r.bits = 0;
   r.nbits = 0;

   int width = min_size + 1;
   int next = clear + 2;
   int64_t n = 0;

   /* The first code stands where every stream has its clear code; it is not
    * decoded, only remembered as the previous code. */
   int prev = read_code(&r, width);
   if (prev < 0)
      return -1;
   if (prev > end)
      return -2;
   int64_t prev_pos = -1;   /* where prev's string was written, or -1 */

   for (;;) {
      int code = read_code(&r, width);
      if (code < 0)
         return -1;
      if (code == clear) {
         width = min_size + 1;
         next = clear + 2;
         prev = clear;
         prev_pos = -1;
         continue;
      }
      if (code == end)
         return 0;

      int first;
      int64_t start = n;
      if (code < next) {
         write_string(t, code, out, n, total);
         n += t->length[code];
         first = t->first[code];
      }
      else if (code == next && prev != clear) {
         /* The string of prev followed by its own first pixel. */
         write_string(t, prev, out, n, total);
         n += t->length[prev];
         first = t->first[prev];
         if (n < total)
            out[n] = (uint8_t)first;
         n++;
      }
      else {
         return -2;   /* refers to an entry that has not been filled */
      }

      if (prev != clear && next < MAX_CODES) {
         t->prefix[next] = (uint16_t)prev;
         t->suffix[next] = (uint8_t)first;
         t->first[next] = t->first[prev];
         t->length[next] = (uint16_t)(t->length[prev] + 1);
         /* prev's copy followed by the first pixel just written is a copy
          * of the new string, if both lie inside the output. */
         t->pos[next] = (prev_pos >= 0 && prev_pos + t->length[prev] < total)
                           ? (int32_t)prev_pos : -1;
         next++;
      }
      if ((1 << width) == next && width < MAX_WIDTH)
         width++;

      prev = code;
      prev_pos = (start + t->length[code] <= total) ? start : -1;
   }
}

/* ---- Encoder ------------------------------------------------------------ */

/* Bit writer into 255-byte data sub-blocks. */
struct code_writer {
   PACKFILE *f;
   unsigned char block[255];
   int block_len;
   uint32_t bits;
   int nbits;
};

void write_code(code_writer *w, int width, int code)
{
   w->bits |= (uint32_t)code << w->nbits;
   w->nbits += width;
   while (w->nbits >= 8) {
      w->block[w->block_len++] = (unsigned char)w->bits;
      w->bits >>= 8;
      w->nbits -= 8;
      if (w->block_len == 255) {
         pack_putc(255, w->f);
         pack_fwrite(w->block, 255, w->f);
         w->block_len = 0;
      }
   }
}

/* Writes the last, partial sub-block; the bits after the end code are 0. */
void flush_codes(code_writer *w)
{
   if (w->nbits > 0) {
      w->block[w->block_len++] = (unsigned char)w->bits;
      w->bits = 0;
      w->nbits = 0;
   }
   if (w->block_len > 0) {
      pack_putc(w->block_len, w->f);
      pack_fwrite(w->block, w->block_len, w->f);
      w->block_len = 0;
   }
}

/* The smallest minimum code size (at least 2) that holds the largest index. */
int get_minimum_bitsize(BITMAP *bmp)
{
   int largest = 0;
   for (int y = 0; y < bmp->h; y++) {
      const unsigned char *row = bmp->line[y];
      for (int x = 0; x < bmp->w; x++)
         if (row[x] > largest)
            largest = row[x];
   }
   int b = 2;
   while ((1 << b) <= largest)
      b++;
   return b;
}

/* Hash of the current table generation: (prefix, pixel) -> code.  Strings
 * are unique within a generation (an entry is only added when the search
 * fails), so this finds exactly the entry a linear scan of the codes from
 * end + 1 to next - 1 would find. */
struct string_hash {
   enum { SIZE = 8192, MASK = SIZE - 1 };
   int32_t key[SIZE];    /* prefix << 8 | pixel, or -1 */
   int16_t code[SIZE];

   void clear() { memset(key, 0xFF, sizeof key); }

   static unsigned slot(int32_t k) { return ((uint32_t)k * 2654435761u) >> 19; }

   int find(int32_t k) const
   {
      for (unsigned i = slot(k);; i = (i + 1) & MASK) {
         if (key[i] == k)
            return code[i];
         if (key[i] < 0)
            return -1;
      }
   }

   void add(int32_t k, int c)
   {
      unsigned i = slot(k);
      while (key[i] >= 0)
         i = (i + 1) & MASK;
      key[i] = k;
      code[i] = (int16_t)c;
   }
};

}  // namespace

/* ---- Public entry points ------------------------------------------------ */

int LZW_decode(PACKFILE *f, BITMAP *bmp)
{
   int min_size = pack_getc(f);
   if (min_size < 0)
      return -1;
   if (min_size > 11)
      return -2;

   int64_t total = (int64_t)bmp->w * bmp->h;
   if (total == 0)
      return decode(f, min_size, NULL, 0);

   /* A memory bitmap's rows follow one another; anything else is decoded
    * into a copy and written back row by row. */
   bool flat = true;
   for (int y = 1; y < bmp->h && flat; y++)
      flat = bmp->line[y] == bmp->line[0] + (intptr_t)y * bmp->w;
   if (flat)
      return decode(f, min_size, bmp->line[0], total);

   unsigned char *copy = (unsigned char *)malloc((size_t)total);
   if (!copy)
      return -2;
   for (int y = 0; y < bmp->h; y++)
      memcpy(copy + (size_t)y * bmp->w, bmp->line[y], bmp->w);
   int result = decode(f, min_size, copy, total);
   for (int y = 0; y < bmp->h; y++)
      memcpy(bmp->line[y], copy + (size_t)y * bmp->w, bmp->w);
   free(copy);
   return result;
}

void LZW_encode(PACKFILE *f, BITMAP *bmp)
{
   if (!bmp || bitmap_color_depth(bmp) != 8 || bmp->w <= 0 || bmp->h <= 0)
      return;

   const int b = get_minimum_bitsize(bmp);
   const int clear = 1 << b;
   const int end = clear + 1;
   int next = end + 1;
   int width = b + 1;

   string_hash hash;   /* about 48 KiB, for this call only */
   string_hash *table = &hash;
   table->clear();

   code_writer w;
   w.f = f;
   w.block_len = 0;
   w.bits = 0;
   w.nbits = 0;

   pack_putc(b, f);
   write_code(&w, width, clear);

   int current = bmp->line[0][0];
   bool first_pixel = true;
   for (int y = 0; y < bmp->h; y++) {
      const unsigned char *row = bmp->line[y];
      for (int x = 0; x < bmp->w; x++) {
         if (first_pixel) {
            first_pixel = false;
            continue;
         }
         int p = row[x];
         int32_t key = (current << 8) | p;
         int k = table->find(key);
         if (k >= 0) {
            current = k;
            continue;
         }
         table->add(key, next);
         next++;
         write_code(&w, width, current);
         current = p;
         if (next == (1 << width) + 1 && width < MAX_WIDTH)
            width++;
         if (next == MAX_CODES) {
            write_code(&w, width, clear);
            width = b + 1;
            next = end + 1;
            table->clear();
         }
      }
   }

   write_code(&w, width, current);
   if (next == (1 << width) && width < MAX_WIDTH)
      width++;
   write_code(&w, width, end);
   flush_codes(&w);
}
