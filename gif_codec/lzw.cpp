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
#include "internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int MAX_CODES = 4096;
const int MAX_WIDTH = 12;

/* ---- Decoder ------------------------------------------------------------ */

/* Bit reader over the data sub-blocks.  A sub-block is read whole, and only
 * when its first bit is needed, so after the last code it needs the reader
 * stands at the length byte of the next sub-block.  A sub-block that the
 * end of the file cuts short still gives the bytes that arrived. */
struct code_reader {
   PACKFILE *f;
   unsigned char block[256];
   int block_len;
   int block_pos;
   bool at_eof;   /* the file ended inside the last sub-block read */
};

/* What refill found when it ran out of sub-blocks. */
enum { REFILL_OK = 1, REFILL_TERMINATOR = 0, REFILL_EOF = -1 };

/* Gathers at least w bits into bits/nbits (least significant first).  Bits
 * above nbits are either 0 or the block's following bytes, which a later
 * refill ORs in again.  REFILL_TERMINATOR at the zero-length sub-block that
 * ends the data, REFILL_EOF at the end of the file. */
inline int refill(code_reader *r, uint64_t &bits, int &nbits, int w)
{
   while (nbits < w) {
      int left = r->block_len - r->block_pos;
      if (left >= 8) {
         /* Eight bytes at once; only the whole bytes that fit are counted. */
         uint64_t v;
         memcpy(&v, r->block + r->block_pos, 8);
         bits |= v << nbits;
         int take = (63 - nbits) >> 3;
         r->block_pos += take;
         nbits += take * 8;
      }
      else if (left > 0) {
         bits |= (uint64_t)r->block[r->block_pos++] << nbits;
         nbits += 8;
      }
      else {
         if (r->at_eof)
            return REFILL_EOF;
         int len = pack_getc(r->f);
         if (len == 0)
            return REFILL_TERMINATOR;
         if (len == EOF)
            return REFILL_EOF;
         int got = pack_fread(r->block, len, r->f);
         if (got < len) {
            r->at_eof = true;
            if (got <= 0)
               return REFILL_EOF;
         }
         r->block_len = got;
         r->block_pos = 0;
      }
   }
   return REFILL_OK;
}

/* One string of the table.  Every string the decoder writes is also kept in
 * the output, so an entry points at an earlier copy of itself and writing it
 * is one copy; the colour codes point into a table of their own pixels.
 * prefix/suffix serve the rare entry that has no whole copy (src null: a
 * string cut off by the end of the bitmap). */
struct string_entry {
   const unsigned char *src;
   uint16_t length;   /* pixels */
   uint16_t prefix;   /* code of the string without its last pixel */
   uint8_t first;     /* first pixel */
   uint8_t suffix;    /* last pixel */
};

/* Strings of up to COPY_SIZE pixels are copied as one COPY_SIZE-byte piece,
 * which may write past the string's end; the bytes beyond are the next
 * strings' place, and the decoder keeps their old values aside (the shadow)
 * in case the stream ends before it reaches them. */
const int COPY_SIZE = 16;
const int SHADOW_SIZE = 4096;

inline void copy_piece(unsigned char *dst, const unsigned char *src)
{
   uint64_t a, b;
   memcpy(&a, src, 8);
   memcpy(&b, src + 8, 8);
   memcpy(dst, &a, 8);
   memcpy(dst + 8, &b, 8);
}

/* Writes the string of code s at pixel index n of out (total pixels) by
 * following prefix links.  Pixels past the end are dropped. */
void write_string_slow(const string_entry *t, int s, unsigned char *out,
                       int64_t n, int64_t total)
{
   for (int i = t[s].length - 1; i >= 0; i--) {
      if (n + i < total)
         out[n + i] = t[s].suffix;
      s = t[s].prefix;
   }
}

/* The old values of out[n .. end) for pixels the stream has not reached yet
 * (start <= n). */
struct shadow {
   unsigned char bytes[SHADOW_SIZE];
   int64_t start;
   int64_t end;
};

/* Moves the shadow up to start at n.  Past its old end nothing has been
 * written yet, so those old values come from out itself. */
void advance_shadow(shadow *s, unsigned char *out, int64_t n, int64_t total)
{
   int64_t keep = s->end > n ? s->end - n : 0;
   if (keep > 0)
      memmove(s->bytes, s->bytes + (n - s->start), (size_t)keep);
   int64_t end = n + SHADOW_SIZE < total ? n + SHADOW_SIZE : total;
   if (end > n + keep)
      memcpy(s->bytes + keep, out + n + keep, (size_t)(end - n - keep));
   s->start = n;
   s->end = end > n + keep ? end : n + keep;
}

/* Puts back the old values of the pixels from n on that pieces may have
 * covered. */
void restore_shadow(const shadow *s, unsigned char *out, int64_t n)
{
   if (n < s->end && n >= s->start) {
      int64_t stop = n + COPY_SIZE < s->end ? n + COPY_SIZE : s->end;
      memcpy(out + n, s->bytes + (n - s->start), (size_t)(stop - n));
   }
}

/* The decoding proper, into a flat buffer of total pixels in row order. */
int decode_into(PACKFILE *f, int min_size, unsigned char *out, int64_t total,
                shadow *sh, int64_t *pixels)
{
   string_entry table[MAX_CODES];   /* 64 KiB, for this call only */
   string_entry *const t = table;
   /* The pixel of every colour code, with room for a whole piece. */
   unsigned char roots[(1 << 11) + 2 + COPY_SIZE];

   const int clear = 1 << min_size;
   const int end = clear + 1;
   for (int c = 0; c <= end; c++) {
      /* Colour codes above 255 (minimum code sizes 9..11) land in an 8-bit
       * bitmap as their low byte. */
      roots[c] = (uint8_t)c;
      t[c].src = roots + c;
      t[c].suffix = t[c].first = (uint8_t)c;
      t[c].length = 1;
   }
   memset(roots + end + 1, 0, COPY_SIZE);

   code_reader r;
   r.f = f;
   r.block_len = r.block_pos = 0;
   r.at_eof = false;
   uint64_t bits = 0;
   int nbits = 0;
   int width = min_size + 1;
   int next = clear + 2;
   int64_t n = 0;
   int64_t shadow_end = 0;   /* sh->end */
   int result;

   /* The stream starts as if a clear code had just been read: its leading
    * clear code is optional, and a first colour code is decoded like any
    * code after a clear.  The previous string is also the last one
    * written: prev_len pixels ending at n (none yet). */
   int prev = clear;
   bool prev_written = false;   /* is the previous string wholly in out? */
   int prev_len = 1;
   int prev_first = (uint8_t)clear;

   for (;;) {
      /* Once every pixel of the bitmap is there, later codes could only
       * add pixels that are dropped: the image is complete. */
      if (n >= total) {
         result = 0;
         break;
      }
      if (nbits < width) {
         if (r.block_len - r.block_pos >= 8) {
            uint64_t v;
            memcpy(&v, r.block + r.block_pos, 8);
            bits |= v << nbits;
            int take = (63 - nbits) >> 3;
            r.block_pos += take;
            nbits += take * 8;
         }
         else {
            int got = refill(&r, bits, nbits, width);
            if (got != REFILL_OK) {
               /* Data that stops at its terminator without an end code
                * keeps what it gave (1); a cut file gives -1. */
               result = got == REFILL_TERMINATOR ? 1 : -1;
               break;
            }
         }
      }
      int code = (int)(bits & ((1u << width) - 1));
      bits >>= width;
      nbits -= width;

      /* out + n is formed only where n + len <= total: pixels past the
       * bitmap are dropped, and out is null for a bitmap without pixels. */
      int len, first;
      if (code < next && (unsigned)(code - clear) > 1u) {
         const string_entry *e = &t[code];
         len = e->length;
         first = e->first;
         if (n + COPY_SIZE > shadow_end && shadow_end < total) {
            advance_shadow(sh, out, n, total);
            shadow_end = sh->end;
         }
         if (len <= COPY_SIZE && n + COPY_SIZE <= shadow_end && e->src)
            copy_piece(out + n, e->src);
         else if (e->src && n + len <= total)
            memcpy(out + n, e->src, len);   /* an earlier copy: no overlap */
         else
            write_string_slow(t, code, out, n, total);
      }
      else if (code == clear) {
         width = min_size + 1;
         next = clear + 2;
         prev = clear;
         prev_written = false;
         prev_len = 1;
         prev_first = (uint8_t)clear;
         continue;
      }
      else if (code == end) {
         result = 0;
         break;
      }
      else if (code == next && prev != clear) {
         /* The string of prev followed by its own first pixel; prev's copy
          * ends right where this one starts. */
         len = prev_len + 1;
         first = prev_first;
         if (n + COPY_SIZE > shadow_end && shadow_end < total) {
            advance_shadow(sh, out, n, total);
            shadow_end = sh->end;
         }
         if (len <= COPY_SIZE && n + COPY_SIZE <= shadow_end && prev_written) {
            copy_piece(out + n, out + (n - prev_len));
            out[n + prev_len] = (uint8_t)first;
         }
         else if (prev_written && n + len <= total) {
            memcpy(out + n, out + (n - prev_len), prev_len);
            out[n + prev_len] = (uint8_t)first;
         }
         else {
            write_string_slow(t, prev, out, n, total);
            if (n + prev_len < total)
               out[n + prev_len] = (uint8_t)first;
         }
      }
      else {
         result = -2;   /* refers to an entry that has not been filled */
         break;
      }

      if (prev != clear && next < MAX_CODES) {
         string_entry *e = &t[next];
         e->prefix = (uint16_t)prev;
         e->suffix = (uint8_t)first;
         e->first = (uint8_t)prev_first;
         e->length = (uint16_t)(prev_len + 1);
         /* prev's copy followed by the first pixel just written is a copy
          * of the new string, if that pixel lies inside the output. */
         e->src = (prev_written && n < total) ? out + (n - prev_len) : NULL;
         next++;
      }
      if ((1 << width) == next && width < MAX_WIDTH)
         width++;

      prev = code;
      prev_len = len;
      prev_first = first;
      n += len;
      prev_written = n <= total;
   }
   *pixels = n;
   return result;
}

/* Decodes into out and puts back whatever the last pieces wrote past the
 * last pixel of the stream. */
int decode(PACKFILE *f, int min_size, unsigned char *out, int64_t total)
{
   shadow sh;
   sh.start = sh.end = 0;
   int64_t n = 0;
   int result = decode_into(f, min_size, out, total, &sh, &n);
   restore_shadow(&sh, out, n);
   return result;
}

/* Decodes into the pixels of bmp: straight into a memory bitmap whose rows
 * follow one another, else into a copy that is written back row by row
 * (a bitmap whose clipping rectangle leaves parts of it out keeps only what
 * falls inside, as a pixel write would). */
int decode_bitmap(PACKFILE *f, int min_size, BITMAP *bmp)
{
   int64_t total = (int64_t)bmp->w * bmp->h;
   if (total == 0)
      return decode(f, min_size, NULL, 0);

   int left, top, right, bottom;
   algif_writable_area(bmp, &left, &top, &right, &bottom);
   bool flat = left == 0 && top == 0 && right == bmp->w && bottom == bmp->h;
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
   for (int y = top; y < bottom && left < right; y++)
      memcpy(bmp->line[y] + left, copy + (size_t)y * bmp->w + left, right - left);
   free(copy);
   return result;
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

inline void write_code(code_writer *w, int width, int code)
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

/* The smallest minimum code size (at least 2) that holds the largest index.
 * Any index from 128 up gives the largest size, 8, so the scan stops at the
 * first one. */
int get_minimum_bitsize(BITMAP *bmp)
{
   unsigned char largest = 0;
   for (int y = 0; y < bmp->h && largest < 128; y++) {
      const unsigned char *row = bmp->line[y];
      unsigned char m = 0;
      for (int x = 0; x < bmp->w; x++)
         m = row[x] > m ? row[x] : m;
      largest = m > largest ? m : largest;
   }
   int b = 2;
   while ((1 << b) <= largest)
      b++;
   return b;
}

/* Hash of the current table generation: (prefix, pixel) -> code.  Strings
 * are unique within a generation (an entry is only added when the search
 * fails), so this finds exactly the entry a linear scan of the codes from
 * end + 1 to next - 1 would find.  A slot holds the key and the code in one
 * word, key << 12 | code, so a search is one load per probe.  The empty
 * word, all ones, is no entry: a prefix is at most 4094 (code 4095 is
 * followed by a clear at once, so it never becomes the current code). */
struct string_hash {
   enum { SIZE = 16384, MASK = SIZE - 1 };
   uint32_t slots[SIZE];

   void clear() { memset(slots, 0xFF, sizeof slots); }

   /* Multiplicative hashing spreads the keys over the whole table, and at
    * most 4094 entries in 16384 slots keep the probe runs short. */
   static unsigned slot(uint32_t k) { return (k * 0x9E3779B1u) >> 18; }

   /* The code of key k (prefix << 8 | pixel), or -1 after adding k with
    * code c. */
   int find_or_add(uint32_t k, int c)
   {
      for (unsigned i = slot(k);; i = (i + 1) & MASK) {
         uint32_t s = slots[i];
         if (s >> 12 == k)
            return (int)(s & 0xFFF);
         if (s == 0xFFFFFFFFu) {
            slots[i] = k << 12 | (uint32_t)c;
            return -1;
         }
      }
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

   int result = decode_bitmap(f, min_size, bmp);
   if (result == 0) {
      /* Whatever follows the last code used (padding, codes past the last
       * pixel, the end code's sub-block neighbours) is still image data:
       * skip it by its lengths, so that none of its bytes is taken for a
       * block.  A file that ends here has lost nothing of the image. */
      unsigned char scratch[256];
      int length;
      while ((length = pack_getc(f)) > 0)
         if (pack_fread(scratch, length, f) != length)
            break;
   }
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

   string_hash hash;   /* 64 KiB, for this call only */
   string_hash *table = &hash;
   table->clear();
   /* The child of each code met last, p << 12 | code (all ones for none):
    * a string usually goes on as it did the time before, and this finds
    * it without hashing.  Every pair here is in the hash too. */
   uint32_t last_child[MAX_CODES];
   memset(last_child, 0xFF, sizeof last_child);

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
         uint32_t child = last_child[current];
         if (child >> 12 == (uint32_t)p) {
            current = (int)(child & 0xFFF);
            continue;
         }
         int k = table->find_or_add((uint32_t)(current << 8 | p), next);
         if (k >= 0) {
            last_child[current] = (uint32_t)p << 12 | (uint32_t)k;
            current = k;
            continue;
         }
         last_child[current] = (uint32_t)p << 12 | (uint32_t)next;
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
            memset(last_child, 0xFF, sizeof last_child);
         }
      }
   }

   write_code(&w, width, current);
   if (next == (1 << width) && width < MAX_WIDTH)
      width++;
   write_code(&w, width, end);
   flush_codes(&w);
}
