/*
 * lzw.cpp - the variable-length-code LZW of GIF images (GIF89a, Appendix F):
 * the decoder that fills an 8-bit bitmap from image data and the encoder
 * that writes image data from one.  It may use Allegro and internal.h, and
 * knows nothing of GIF beyond the image data.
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

static const int MAX_CODES = 4096;          /* the string table's size */
static const int MAX_WIDTH = 12;            /* bits of the widest code */
static const int MAX_MIN_CODE_SIZE = 11;    /* its root codes still fit */
static const int MAX_SUB_BLOCK = 255;       /* bytes of one data sub-block */

/* ---- Decoder ----------------------------------------------------------- */

/* Bit reader over the data sub-blocks.  A sub-block is read whole, and only
 * when its first bit is needed, so after the last code it needs the reader
 * stands at the length byte of the next sub-block.  A sub-block that the
 * end of the file cuts short still gives the bytes that arrived. */
struct lzw_reader {
   algif_input *in;
   const unsigned char *block;   /* the sub-block in hand: in the input's */
   int block_len;                /* bytes, or copied into own */
   int block_pos;
   bool at_eof;   /* the file ended inside the last sub-block read */
   unsigned char own[MAX_SUB_BLOCK];
};

/* What read_code gives instead of a code when the data runs out: the
 * zero-length sub-block that ends it, or the end of the file. */
enum { NO_CODE_TERMINATOR = -1, NO_CODE_EOF = -2 };

/* Takes the next sub-block, in place where the input holds it whole:
 * 1, or why there is none. */
static int load_sub_block(lzw_reader *r)
{
   if (r->at_eof)
      return NO_CODE_EOF;
   int len = algif_getc(r->in);
   if (len == 0)
      return NO_CODE_TERMINATOR;
   if (len == EOF)
      return NO_CODE_EOF;
   const unsigned char *block = algif_input_take(r->in, len);
   int got = len;
   if (!block) {
      got = (int)algif_input_read(r->in, r->own, len);
      block = r->own;
      if (got < len) {
         r->at_eof = true;
         if (got <= 0)
            return NO_CODE_EOF;
      }
   }
   r->block = block;
   r->block_len = got;
   r->block_pos = 0;
   return 1;
}

/* Takes the next code of width bits from the bits in hand (bits, nbits;
 * least significant first), topping them up from the sub-blocks, eight
 * bytes at a time where the sub-block has them.  Bits above nbits are 0 or
 * bytes that a later top-up ORs in again. */
static inline int read_code(lzw_reader *r, uint64_t &bits, int &nbits, int width)
{
   while (nbits < width) {
      int left = r->block_len - r->block_pos;
      if (left >= 8) {
         /* Only the whole bytes that fit are counted. */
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
         int loaded = load_sub_block(r);
         if (loaded != 1)
            return loaded;
      }
   }
   int code = (int)(bits & ((1u << width) - 1));
   bits >>= width;
   nbits -= width;
   return code;
}

/* Where the pixels go: straight into the bitmap's memory, total pixels in
 * row order from out (null when there are none).
 *
 * Strings of up to PIECE pixels are copied as one PIECE-byte piece, which
 * may write past the string's end onto pixels not decoded yet.  When the
 * stream ends early, the pixels it did not reach become index 0 (the
 * reader's bitmaps, which would otherwise be cleared before decoding) or,
 * for LZW_decode on a caller's bitmap, stay as they were: then the decoder
 * keeps their old values aside (the shadow) and puts back what the last
 * piece covered. */
static const int PIECE = 16;
static const int SHADOW_SIZE = 4096;

/* One string of the table.  Most strings are short: their pixels are kept
 * in the entry itself, so that writing one reads only the entry.  A longer
 * one is copied from an earlier place in the output where it was written
 * whole (each string the decoder adds is the previous string, which the
 * output holds, followed by the first pixel of the next).  A string cut
 * off by the end of the bitmap is never needed again: decoding stops
 * there. */
struct alignas(32) lzw_string {
   unsigned char head[PIECE];   /* the first pixels: all of them when the
                                   string is not longer than PIECE */
   const unsigned char *src;    /* the whole string, for a longer one */
   int length;                  /* pixels */
};

struct lzw_shadow {
   unsigned char bytes[SHADOW_SIZE];
   unsigned char *start;   /* the old values of start .. end */
   unsigned char *end;
};

static inline void copy_piece(unsigned char *dst, const unsigned char *src)
{
   uint64_t a, b;
   memcpy(&a, src, 8);
   memcpy(&b, src + 8, 8);
   memcpy(dst, &a, 8);
   memcpy(dst + 8, &b, 8);
}

/* Moves the shadow up to start at p and returns the new limit of pieces.
 * Past its old end nothing has been written yet, so those old values come
 * from the output itself. */
static unsigned char *advance_shadow(lzw_shadow *s, unsigned char *p, unsigned char *end)
{
   int64_t keep = s->end > p ? s->end - p : 0;
   if (keep > 0)
      memmove(s->bytes, s->bytes + (p - s->start), (size_t)keep);
   unsigned char *stop = end - p > SHADOW_SIZE ? p + SHADOW_SIZE : end;
   if (stop > p + keep)
      memcpy(s->bytes + keep, p + keep, (size_t)(stop - p - keep));
   s->start = p;
   s->end = stop > p + keep ? stop : p + keep;
   return s->end;
}

/* Stores one pixel at p, dropped at or past end. */
static inline void write_pixel(unsigned char *p, unsigned char *end, int px)
{
   if (p < end)
      *p = (unsigned char)px;
}

/* Writes string e at p; what falls at or past end is dropped.  Pieces may
 * write up to limit, which the shadow moves along with PRESERVE. */
template <bool PRESERVE>
static inline void write_string(unsigned char *p, unsigned char *end, unsigned char *&limit,
                                lzw_shadow *sh, const lzw_string *e)
{
   int len = e->length;
   if (PRESERVE && p + PIECE > limit && limit < end)
      limit = advance_shadow(sh, p, end);
   if (len <= PIECE && p + PIECE <= limit) {
      copy_piece(p, e->head);
   }
   else {
      int64_t keep = end - p < len ? end - p : len;
      /* An earlier copy, so no overlap; or the head, for a short string at
       * the very end. */
      memcpy(p, len <= PIECE ? e->head : e->src, (size_t)keep);
   }
}

/* The decoder's state between two codes. */
struct lzw_decoder {
   int clear, end;       /* the two control codes */
   int next;             /* the next free code */
   int width;            /* bits of the next code */
   int prev;             /* the code read last (clear right after one) */
   const unsigned char *prev_src;   /* where its string stands whole */
};

static inline void start_table(lzw_decoder *d, int min_size)
{
   d->width = min_size + 1;
   d->next = d->clear + 2;
   d->prev = d->clear;
   d->prev_src = NULL;
}

/* Adds the string the standard assigns on reading a code: the previous
 * string followed by the first pixel of the one just written, which stands
 * right after the previous one in the output.  Nothing is added right after
 * a clear code or once the table is full. */
static inline void add_entry(lzw_decoder *d, lzw_string *t, int first)
{
   if (d->prev == d->clear || d->next >= MAX_CODES)
      return;
   const lzw_string *p = &t[d->prev];
   lzw_string *e = &t[d->next++];
   copy_piece(e->head, p->head);
   if (p->length < PIECE)
      e->head[p->length] = (unsigned char)first;
   e->length = p->length + 1;
   e->src = d->prev_src;
}

/* Decodes codes into out (total pixels) until the end code, the last pixel
 * or the end of the data.  Pieces may write past the last string up to the
 * end of the output; with PRESERVE only as far as the shadow sh holds the
 * old values.  *pixels receives the pixels written.  Results as
 * LZW_decode's, without skipping what follows. */
template <bool PRESERVE>
static int decode_codes(algif_input *in, int min_size, unsigned char *out, int64_t total,
                        lzw_shadow *sh, int64_t *pixels)
{
   lzw_string table[MAX_CODES];   /* 128 KiB, for this call only */
   lzw_string *const t = table;

   lzw_decoder d;
   d.clear = 1 << min_size;
   d.end = d.clear + 1;
   for (int c = 0; c <= d.end; c++) {
      /* Colour codes above 255 (minimum code sizes 9..11) land in an 8-bit
       * bitmap as their low byte. */
      memset(t[c].head, 0, PIECE);
      t[c].head[0] = (uint8_t)c;
      t[c].length = 1;
      t[c].src = NULL;
   }

   lzw_reader r;
   r.in = in;
   r.block = NULL;
   r.block_len = r.block_pos = 0;
   r.at_eof = false;
   uint64_t bits = 0;
   int nbits = 0;
   unsigned char *p = out;   /* the next pixel */
   unsigned char *const end = out + total;
   unsigned char *limit = PRESERVE ? out : end;
   int result;

   /* The stream starts as after a clear code: its leading clear code is
    * optional, and a first colour code is decoded like any other. */
   start_table(&d, min_size);
   for (;;) {
      /* Once every pixel is there, later codes could only add pixels that
       * are dropped: the image is complete. */
      if (p >= end) {
         result = 0;
         break;
      }
      int code = read_code(&r, bits, nbits, d.width);
      if (code < 0) {
         /* Data that stops at its terminator keeps what it gave. */
         result = code == NO_CODE_TERMINATOR ? 1 : -1;
         break;
      }

      /* The string to write: the table's, or for the one code a decoder
       * meets before assigning it, the previous string followed by its own
       * first pixel. */
      int first, len;
      if (code < d.next && (unsigned)(code - d.clear) > 1u) {
         const lzw_string *e = &t[code];
         first = e->head[0];
         len = e->length;
         write_string<PRESERVE>(p, end, limit, sh, e);
         add_entry(&d, t, first);
      }
      else if (code == d.clear) {
         start_table(&d, min_size);
         continue;
      }
      else if (code == d.end) {
         result = 0;
         break;
      }
      else if (code == d.next && d.prev != d.clear) {
         /* Writing the previous string leaves its copy right before the
          * new entry's first pixel, which completes the entry's string. */
         const lzw_string *prev = &t[d.prev];
         first = prev->head[0];
         len = prev->length + 1;
         write_string<PRESERVE>(p, end, limit, sh, prev);
         write_pixel(p + prev->length, end, first);
         d.prev_src = p;
         add_entry(&d, t, first);
      }
      else {
         result = -2;   /* refers to an entry that has not been filled */
         break;
      }

      if (d.next == 1 << d.width && d.width < MAX_WIDTH)
         d.width++;
      d.prev = code;
      d.prev_src = len <= end - p ? p : NULL;
      p += len;
   }
   *pixels = p < end ? p - out : total;
   return result;
}

/* Decodes into out, total pixels.  Pixels the stream does not reach
 * become 0, or with preserve keep their old values. */
static int decode_into(algif_input *in, int min_size, unsigned char *out, int64_t total,
                       bool preserve)
{
   int64_t n = 0;
   if (!preserve) {
      int result = decode_codes<false>(in, min_size, out, total, NULL, &n);
      if (n < total)
         memset(out + n, 0, (size_t)(total - n));
      return result;
   }
   lzw_shadow shadow;
   shadow.start = shadow.end = out;
   int result = decode_codes<true>(in, min_size, out, total, &shadow, &n);
   unsigned char *p = out + n;
   if (p < shadow.end && p >= shadow.start) {
      int64_t back = shadow.end - p < PIECE ? shadow.end - p : PIECE;
      memcpy(p, shadow.bytes + (p - shadow.start), (size_t)back);
   }
   return result;
}

/* Decodes into the pixels of the 8-bit bitmap bmp: straight into a memory
 * bitmap whose rows follow one another, else into a copy that is written
 * back row by row (a bitmap whose clipping rectangle leaves parts of it out
 * keeps only what falls inside, as a pixel write would). */
static int decode_bitmap(algif_input *in, int min_size, BITMAP *bmp, bool preserve)
{
   int64_t total = (int64_t)bmp->w * bmp->h;
   if (total == 0)
      return decode_into(in, min_size, NULL, 0, preserve);

   int left, top, right, bottom;
   algif_writable_area(bmp, &left, &top, &right, &bottom);
   bool flat = left == 0 && top == 0 && right == bmp->w && bottom == bmp->h;
   for (int y = 1; y < bmp->h && flat; y++)
      flat = bmp->line[y] == bmp->line[0] + (intptr_t)y * bmp->w;
   if (flat)
      return decode_into(in, min_size, bmp->line[0], total, preserve);

   unsigned char *copy = (unsigned char *)malloc((size_t)total);
   if (!copy)
      return -2;
   for (int y = 0; y < bmp->h; y++)
      memcpy(copy + (size_t)y * bmp->w, bmp->line[y], bmp->w);
   int result = decode_into(in, min_size, copy, total, preserve);
   for (int y = top; y < bottom && left < right; y++)
      memcpy(bmp->line[y] + left, copy + (size_t)y * bmp->w + left, right - left);
   free(copy);
   return result;
}

/* The minimum code size, or the result that ends the image there. */
static int read_min_code_size(algif_input *in, int *min_size)
{
   *min_size = algif_getc(in);
   if (*min_size < 0)
      return -1;
   if (*min_size > MAX_MIN_CODE_SIZE)
      return -2;
   return 0;
}

/* Whatever follows the last code used (padding, codes past the last pixel,
 * sub-blocks after the end code's) is still image data: skipped by its
 * lengths, none of its bytes is taken for a block.  A file that ends here
 * has lost nothing of the image. */
static int finish_image(algif_input *in, int result)
{
   if (result == 0)
      algif_input_skip_sub_blocks(in, algif_getc(in));
   return result;
}

int algif_decode_image(algif_input *in, BITMAP *bmp)
{
   int min_size;
   int result = read_min_code_size(in, &min_size);
   if (result != 0)
      return result;
   return finish_image(in, decode_bitmap(in, min_size, bmp, false));
}

int LZW_decode(PACKFILE *f, BITMAP *bmp)
{
   algif_input in;
   algif_input_from_packfile(&in, f);
   int min_size;
   int result = read_min_code_size(&in, &min_size);
   if (result != 0)
      return result;
   return finish_image(&in, decode_bitmap(&in, min_size, bmp, true));
}

/* ---- Encoder ----------------------------------------------------------- */

/* Bit writer into full data sub-blocks. */
struct lzw_writer {
   PACKFILE *f;
   unsigned char block[MAX_SUB_BLOCK];
   int block_len;
   uint32_t bits;
   int nbits;
};

static inline void write_code(lzw_writer *w, int width, int code)
{
   w->bits |= (uint32_t)code << w->nbits;
   w->nbits += width;
   while (w->nbits >= 8) {
      w->block[w->block_len++] = (unsigned char)w->bits;
      w->bits >>= 8;
      w->nbits -= 8;
      if (w->block_len == MAX_SUB_BLOCK) {
         pack_putc(MAX_SUB_BLOCK, w->f);
         pack_fwrite(w->block, MAX_SUB_BLOCK, w->f);
         w->block_len = 0;
      }
   }
}

/* Writes the last, partial sub-block; the bits after the end code are 0. */
static void flush_codes(lzw_writer *w)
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
static int get_minimum_bitsize(BITMAP *bmp)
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
 * followed by a clear at once, so it never becomes the current code).
 * At most 4094 entries in HASH_SLOTS slots keep the probe runs short. */
static const int HASH_SLOTS = 16384;
static const uint32_t NO_SLOT = 0xFFFFFFFFu;

struct lzw_hash {
   uint32_t slots[HASH_SLOTS];
};

static void clear_hash(lzw_hash *h)
{
   memset(h->slots, 0xFF, sizeof h->slots);
}

/* The code of key k (prefix << 8 | pixel), or -1 after adding k with code
 * c.  Multiplying by 2^32 divided by the golden ratio spreads the keys over
 * the whole table (Fibonacci hashing); the top 14 bits choose the slot. */
static inline int find_or_add(lzw_hash *h, uint32_t k, int c)
{
   for (unsigned i = (k * 0x9E3779B1u) >> 18;; i = (i + 1) & (HASH_SLOTS - 1)) {
      uint32_t s = h->slots[i];
      if (s >> 12 == k)
         return (int)(s & 0xFFF);
      if (s == NO_SLOT) {
         h->slots[i] = k << 12 | (uint32_t)c;
         return -1;
      }
   }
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

   lzw_hash hash;   /* 64 KiB, for this call only */
   clear_hash(&hash);
   /* The child of each code met last, p << 12 | code (all ones for none):
    * a string usually goes on as it did the time before, and this finds
    * it without hashing.  Every pair here is in the hash too. */
   uint32_t last_child[MAX_CODES];
   memset(last_child, 0xFF, sizeof last_child);

   lzw_writer w;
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
         int k = find_or_add(&hash, (uint32_t)(current << 8 | p), next);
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
            clear_hash(&hash);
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
