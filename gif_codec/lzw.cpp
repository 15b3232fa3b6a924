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
 * most 12 as the 4096-entry string table fills: by one bit after any code
 * that leaves the next free code at or past 2^width.  For b = 0 the free
 * codes start at 3, past the first width's reach, so the second code is
 * read with 2 bits and the third with 3, as in any decoder that counts the
 * codes it has read (giflib does).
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

/* The eight bytes at p as a little-endian word, and back: the codes are
 * packed least significant bit first whatever the machine.  A
 * little-endian machine copies the bytes as they are; elsewhere they are
 * put together one by one (the cross tests on s390x run that path).  The
 * copy keeps the decoder and encoder one load or store a word in builds
 * that do not merge byte accesses: unoptimised and sanitized ones. */
static inline uint64_t load_le64(const unsigned char *p)
{
#ifdef ALLEGRO_LITTLE_ENDIAN
   uint64_t v;
   memcpy(&v, p, 8);
   return v;
#else
   return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 |
          (uint64_t)p[3] << 24 | (uint64_t)p[4] << 32 | (uint64_t)p[5] << 40 |
          (uint64_t)p[6] << 48 | (uint64_t)p[7] << 56;
#endif
}

static inline void store_le64(unsigned char *p, uint64_t v)
{
#ifdef ALLEGRO_LITTLE_ENDIAN
   memcpy(p, &v, 8);
#else
   for (int i = 0; i < 8; i++)
      p[i] = (unsigned char)(v >> (8 * i));
#endif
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
         bits |= load_le64(r->block + r->block_pos) << nbits;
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
 * LZW_decode's, without skipping what follows.
 * Longer than most functions here on purpose: it is the decoder's inner
 * loop, kept in one piece so that the bit buffer, the write pointer and
 * the table's state can stay in registers from one code to the next. */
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

      /* At least, not only exactly: with minimum code size 0 the first
       * free code (3) is already past what the first width (1 bit) holds,
       * and only a test that the free code has outgrown the width lets the
       * codes widen at all. */
      if (d.next >= 1 << d.width && d.width < MAX_WIDTH)
         d.width++;
      d.prev = code;
      d.prev_src = len <= end - p ? p : NULL;
      p += len;
   }
   *pixels = p < end ? p - out : total;
   return result;
}

/* Decodes into out, total pixels.  Pixels the stream does not reach
 * become 0, or with preserve keep their old values; with reached they are
 * not written at all, and *reached says how many pixels the stream gave. */
static int decode_into(algif_input *in, int min_size, unsigned char *out, int64_t total,
                       bool preserve, int64_t *reached)
{
   int64_t n = 0;
   if (!preserve) {
      int result = decode_codes<false>(in, min_size, out, total, NULL, &n);
      if (reached)
         *reached = n;
      else if (n < total)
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
static int decode_bitmap(algif_input *in, int min_size, BITMAP *bmp, bool preserve,
                         int64_t *reached)
{
   int64_t total = (int64_t)bmp->w * bmp->h;
   if (total == 0)
      return decode_into(in, min_size, NULL, 0, preserve, reached);

   int left, top, right, bottom;
   algif_writable_area(bmp, &left, &top, &right, &bottom);
   bool flat = left == 0 && top == 0 && right == bmp->w && bottom == bmp->h;
   for (int y = 1; y < bmp->h && flat; y++)
      flat = bmp->line[y] == bmp->line[0] + (intptr_t)y * bmp->w;
   if (flat)
      return decode_into(in, min_size, bmp->line[0], total, preserve, reached);

   unsigned char *copy = (unsigned char *)malloc((size_t)total);
   if (!copy)
      return -2;
   for (int y = 0; y < bmp->h; y++)
      memcpy(copy + (size_t)y * bmp->w, bmp->line[y], bmp->w);
   int result = decode_into(in, min_size, copy, total, preserve, NULL);
   if (reached)
      *reached = total;   /* the copy's rest was cleared and written back */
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

int algif_decode_image(algif_input *in, BITMAP *bmp, int64_t *reached)
{
   *reached = 0;
   int min_size;
   int result = read_min_code_size(in, &min_size);
   if (result != 0)
      return result;
   return finish_image(in, decode_bitmap(in, min_size, bmp, false, reached));
}

int LZW_decode(PACKFILE *f, BITMAP *bmp)
{
   algif_input in;
   algif_input_from_packfile(&in, f);
   int min_size;
   int result = read_min_code_size(&in, &min_size);
   if (result != 0)
      return result;
   return finish_image(&in, decode_bitmap(&in, min_size, bmp, true, NULL));
}

/* ---- Encoder ----------------------------------------------------------- */

/* The encoder reads the pixels in row order and keeps the code of the
 * longest string of the table that they go on with, the current code.
 * When the next pixel p makes a string the table lacks, it writes the
 * current code, adds current + p as the next free code and starts over at
 * p.  Within a generation of the table (the codes between two clear codes)
 * every string is there once, as one is added only when the search for it
 * failed; so any table that maps a prefix code and a pixel to the code of
 * that string finds exactly the code a linear search of codes end + 1 ..
 * next - 1 would.  Two such tables follow, a direct one and a hashed one,
 * then a shortcut through runs of one colour. */

/* The eight pixels at p as one word, in the machine's byte order: words
 * are only compared and ORed together, which no byte order changes. */
static inline uint64_t load_word(const unsigned char *p)
{
   uint64_t v;
   memcpy(&v, p, 8);
   return v;
}

/* A word of eight pixels of colour v. */
static inline uint64_t word_of(int v)
{
   return (uint64_t)v * 0x0101010101010101u;
}

/* Codes gather least significant bit first in a 64-bit word whose whole
 * bytes go into the sub-block in hand, eight bytes stored at a time (the
 * bytes past the whole ones are stored again, completed, by the next code).
 * The sub-block goes on to the output when it is full. */
struct lzw_block {
   algif_output *out;
   unsigned char bytes[MAX_SUB_BLOCK + 8];
};

/* The encoder's state that changes from code to code.  The loops keep a
 * copy of it in a local variable, which the compiler can hold in registers:
 * in memory, any byte stored into the sub-block might change it. */
struct lzw_codes {
   uint64_t bits;   /* the bits not yet in whole bytes, */
   int nbits;       /* 0..7 of them between codes */
   int block_len;   /* whole bytes in the block, 0..254 between codes */
   int next;        /* the next free code */
   int width;       /* bits of the next code written */
   int grow_at;     /* the next free code at which width grows, or
                     * MAX_CODES: the table is full then */
};

/* Sends the first len bytes of the block on as a sub-block. */
static void write_sub_block(lzw_block *b, int len)
{
   algif_putc(b->out, len);
   algif_write(b->out, b->bytes, (size_t)len);
}

/* Sends the full sub-block on and keeps the bytes past it (a code of at
 * most 12 bits completes at most two bytes); returns how many. */
static int next_sub_block(lzw_block *b, int len)
{
   write_sub_block(b, MAX_SUB_BLOCK);
   memmove(b->bytes, b->bytes + MAX_SUB_BLOCK, (size_t)(len - MAX_SUB_BLOCK));
   return len - MAX_SUB_BLOCK;
}

static inline void write_code(lzw_block *b, lzw_codes *c, int code)
{
   c->bits |= (uint64_t)code << c->nbits;
   c->nbits += c->width;
   store_le64(b->bytes + c->block_len, c->bits);
   c->block_len += c->nbits >> 3;
   c->bits >>= c->nbits & ~7;
   c->nbits &= 7;
   if (c->block_len >= MAX_SUB_BLOCK)
      c->block_len = next_sub_block(b, c->block_len);
}

/* Writes the last, partial sub-block; the bits after the end code are 0. */
static void flush_codes(lzw_block *b, lzw_codes *c)
{
   if (c->nbits > 0) {
      b->bytes[c->block_len++] = (unsigned char)c->bits;
      c->bits = 0;
      c->nbits = 0;
   }
   if (c->block_len > 0) {
      write_sub_block(b, c->block_len);
      c->block_len = 0;
   }
}

/* The smallest minimum code size (at least 2) that holds the largest
 * index.  Only the highest bit set in any index matters, so the rows are
 * ORed together a word at a time; once bit 7 is set the size is 8, the
 * most an 8-bit bitmap needs, and the scan stops. */
static int minimum_code_size(BITMAP *bmp)
{
   unsigned bits = 0;
   for (int y = 0; y < bmp->h && bits < 0x80; y++) {
      const unsigned char *row = bmp->line[y];
      uint64_t word = 0;
      int x = 0;
      for (; x + 8 <= bmp->w; x += 8)
         word |= load_word(row + x);
      for (; x < bmp->w; x++)
         word |= row[x];
      word |= word >> 32;
      word |= word >> 16;
      word |= word >> 8;
      bits |= (unsigned)(word & 0xFF);
   }
   int b = 2;
   while ((1u << b) <= bits)
      b++;
   return b;
}

/* The direct table: a 16-bit slot for every pixel value and prefix code
 * (2 MiB), found with one load; 0 is no entry, as every string added has a
 * code above the end code.  The slots of one pixel value lie together, so
 * a picture of few colours keeps to few cache lines.  It lives on the heap,
 * and starts each generation empty by clearing only the slots the last one
 * filled, which are kept by code. */
struct lzw_tables {
   uint16_t child[256 << MAX_WIDTH];   /* at pixel << 12 | prefix */
   uint32_t slot_of[MAX_CODES];        /* where each code added is */
};

/* The tables are handed around by value, so that the loops hold them in
 * registers. */
struct direct_table {
   lzw_tables *tables;
};

static inline uint32_t direct_slot(int prefix, int pixel)
{
   return (uint32_t)pixel << MAX_WIDTH | (uint32_t)prefix;
}

/* The code of the string prefix + pixel, or 0 when the table lacks it. */
static inline int find(direct_table t, int prefix, int pixel)
{
   return t.tables->child[direct_slot(prefix, pixel)];
}

static inline void add(direct_table t, int prefix, int pixel, int code)
{
   uint32_t at = direct_slot(prefix, pixel);
   t.tables->child[at] = (uint16_t)code;
   t.tables->slot_of[code] = at;
}

/* Empties the table of the codes first .. next - 1. */
static void clear(direct_table t, int first, int next)
{
   for (int code = first; code < next; code++)
      t.tables->child[t.tables->slot_of[code]] = 0;
}

/* The hashed table, on the stack (64 KiB), for pictures too small to be
 * worth the direct one, or when the heap has no room for that.  The key
 * prefix << 8 | pixel and the code share one word, key << 12 | code, so a
 * probe is one load.  The empty word, all ones, is no entry: a prefix is
 * at most 4094 (code 4095 is followed by a clear at once, so it never
 * becomes the current code).  At most 4094 entries in HASH_SLOTS slots keep
 * the probe runs short. */
static const int HASH_BITS = 14;
static const int HASH_SLOTS = 1 << HASH_BITS;
static const uint32_t NO_SLOT = 0xFFFFFFFFu;

struct hashed_table {
   uint32_t *slots;   /* HASH_SLOTS of them */
};

/* Multiplying by 2^32 divided by the golden ratio spreads the keys over
 * the whole table (Fibonacci hashing); the top bits choose the slot. */
static inline unsigned first_slot(uint32_t key)
{
   return (key * 0x9E3779B1u) >> (32 - HASH_BITS);
}

static inline int find(hashed_table t, int prefix, int pixel)
{
   uint32_t key = (uint32_t)prefix << 8 | (uint32_t)pixel;
   for (unsigned i = first_slot(key);; i = (i + 1) & (HASH_SLOTS - 1)) {
      uint32_t s = t.slots[i];
      if (s >> 12 == key)
         return (int)(s & 0xFFF);
      if (s == NO_SLOT)
         return 0;
   }
}

static inline void add(hashed_table t, int prefix, int pixel, int code)
{
   uint32_t key = (uint32_t)prefix << 8 | (uint32_t)pixel;
   unsigned i = first_slot(key);
   while (t.slots[i] != NO_SLOT)
      i = (i + 1) & (HASH_SLOTS - 1);
   t.slots[i] = key << 12 | (uint32_t)code;
}

static void clear(hashed_table t, int, int)
{
   memset(t.slots, 0xFF, HASH_SLOTS * sizeof *t.slots);
}

/* Runs of one colour.  Within a generation the strings of colour v alone
 * in the table are v, vv ... v^K for some K, as v^(k+1) is only ever added
 * by a search that found v^k.  A run of n pixels of v met at the start of a
 * string therefore goes: while n > K, the encoder finds v^K, misses
 * v^(K+1), writes v^K, adds v^(K+1) and starts over at v with n - K pixels
 * left; then the last n <= K pixels are the string v^n.  Knowing K, and the
 * codes of the shorter runs, makes that a step per code written instead of
 * one per pixel: runs are most of the pixels of drawings, backgrounds and
 * transparent areas.  A run is looked for where a string starts, a word of
 * pixels at a time. */
static const int RUN_MIN = 8;      /* one word of pixels */
static const int RUN_CODES = 32;   /* runs up to this long are looked up */

struct lzw_runs {
   uint16_t longest[256];                /* the code of v^K */
   uint16_t length[256];                 /* K */
   uint16_t code[256][RUN_CODES + 1];    /* code[v][k]: v^k, for k <= K */
};

static void reset_runs(lzw_runs *r, int colours)
{
   for (int v = 0; v < colours; v++) {
      r->longest[v] = (uint16_t)v;
      r->length[v] = 1;
      r->code[v][1] = (uint16_t)v;
   }
}

/* Notes that code, just added as prefix + pixel, may be a longer run. */
static inline void note_run(lzw_runs *r, int prefix, int pixel, int code)
{
   if (prefix == r->longest[pixel]) {
      int k = ++r->length[pixel];
      r->longest[pixel] = (uint16_t)code;
      if (k <= RUN_CODES)
         r->code[pixel][k] = (uint16_t)code;
   }
}

/* The strings that go on from each code, for lossy encoding: the first
 * child of a code, each child's next sibling (0 ends a list, as no string
 * added has code 0) and the pixel that each code adds. */
struct lzw_children {
   uint16_t first[MAX_CODES];
   uint16_t next[MAX_CODES];
   unsigned char pixel[MAX_CODES];
};

/* The encoder of one picture. */
struct lzw_coder {
   lzw_block block;
   lzw_codes codes;
   int min_size;
   int clear, end;   /* the two control codes */
   lzw_runs runs;
   const algif_lossy *lossy;   /* null: exact */
   lzw_children children;      /* kept when lossy */
};

/* Empties the table (its codes up to next) and the runs. */
template <class Table, bool Lossy>
static void clear_tables(lzw_coder *s, Table t, int next)
{
   clear(t, s->end + 1, next);
   reset_runs(&s->runs, s->clear);
   if (Lossy)
      memset(s->children.first, 0, sizeof s->children.first);
}

/* The codes of an empty table: the first free code, the narrowest width.
 * Values in and out, not pointers: a pointer to the loops' copy would keep
 * it in memory. */
static inline lzw_codes first_codes(const lzw_coder *s, lzw_codes c)
{
   c.next = s->end + 1;
   c.width = s->min_size + 1;
   c.grow_at = (1 << c.width) + 1;
   return c;
}

/* Adds the string prefix + pixel as the next free code.  The decoder
 * widens its codes once it has assigned the last code of a width, one code
 * after the encoder; a full table starts over after a clear code. */
template <class Table, bool Lossy>
static inline void add_string(lzw_coder *s, lzw_codes *c, Table t, int prefix, int pixel)
{
   add(t, prefix, pixel, c->next);
   note_run(&s->runs, prefix, pixel, c->next);
   if (Lossy) {
      lzw_children *k = &s->children;
      k->pixel[c->next] = (unsigned char)pixel;
      k->next[c->next] = k->first[prefix];
      k->first[prefix] = (uint16_t)c->next;
   }
   if (++c->next != c->grow_at)
      return;
   if (c->next == MAX_CODES) {
      write_code(&s->block, c, s->clear);
      clear_tables<Table, Lossy>(s, t, c->next);
      *c = first_codes(s, *c);
   }
   else {
      c->width++;
      c->grow_at = c->width < MAX_WIDTH ? (1 << c->width) + 1 : MAX_CODES;
   }
}

/* How many pixels of v stand from px on, before stop; the first RUN_MIN
 * are known to. */
static size_t run_length(const unsigned char *px, const unsigned char *stop, int v)
{
   const uint64_t all = word_of(v);
   const unsigned char *at = px + RUN_MIN;
   while (stop - at >= 8 && load_word(at) == all)
      at += 8;
   while (at < stop && *at == v)
      at++;
   return (size_t)(at - px);
}

/* Encodes a run of n pixels of v met at the start of a string (the current
 * code is v); returns the code of the string the run ends in.  It works on
 * the state in memory. */
template <class Table, bool Lossy>
static int encode_run(lzw_coder *s, Table t, int v, size_t n)
{
   lzw_codes *c = &s->codes;
   const lzw_runs *r = &s->runs;
   while (n > r->length[v]) {
      size_t k = r->length[v];
      int code = r->longest[v];
      write_code(&s->block, c, code);
      add_string<Table, Lossy>(s, c, t, code, v);
      n -= k;
   }
   if (n <= (size_t)RUN_CODES)
      return r->code[v][n];
   int code = r->code[v][RUN_CODES];
   for (size_t k = RUN_CODES; k < n; k++)
      code = find(t, code, v);
   return code;
}

/* The code of the nearest string that goes on from cur with a colour
 * that may stand for the pixel at px, which becomes that colour; 0 when
 * there is none. */
static int find_near(const lzw_coder *s, int cur, unsigned char *px)
{
   const unsigned char *near = s->lossy->near[*px];
   int best = 0, best_rank = 256;
   for (int c = s->children.first[cur]; c; c = s->children.next[c]) {
      int rank = near[s->children.pixel[c]];
      if (rank && rank < best_rank) {
         best = c;
         best_rank = rank;
      }
   }
   if (best)
      *px = s->children.pixel[best];
   return best;
}

/* Encodes the pixels px .. stop - 1 that follow the string of code cur;
 * returns the current code after them.  With lossy, a pixel that would
 * end the string may be replaced by a near colour that does not, unless
 * its byte in locked (which runs beside px) says otherwise. */
template <class Table, bool Lossy>
static int encode_pixels(lzw_coder *s, Table t, int cur, unsigned char *px,
                         const unsigned char *stop, const unsigned char *locked,
                         const unsigned char *other)
{
   lzw_codes c = s->codes;
   unsigned char *begin = px;
   while (px < stop) {
      int p = *px;
      int found = find(t, cur, p);
      if (Lossy && !found && other && other[px - begin] != p) {
         found = find(t, cur, other[px - begin]);
         if (found)
            *px = other[px - begin];
      }
      if (Lossy && !found && !(locked && locked[px - begin]))
         found = find_near(s, cur, px);
      if (found) {
         cur = found;
         px++;
         continue;
      }
      write_code(&s->block, &c, cur);
      add_string<Table, Lossy>(s, &c, t, cur, p);
      cur = p;
      if (stop - px >= RUN_MIN && load_word(px) == word_of(p)) {
         size_t n = run_length(px, stop, p);
         s->codes = c;
         cur = encode_run<Table, Lossy>(s, t, p, n);
         c = s->codes;
         px += n;
      }
      else {
         px++;
      }
   }
   s->codes = c;
   return cur;
}

/* Exact encoding where pixels may be written as either of two indices
 * that show the same (algif_lossy's alternative): each code is the longest
 * string the table holds that the pixels can spell, each pixel as itself
 * or its other index, and each string starts with whichever of the two
 * goes on the longer (between two as long, the pixel's own, or with
 * starts_by_runs the one more pixels ahead can repeat).  A string the
 * table holds stands for one path of choices from where it starts, so a
 * search visits each of the table's strings once at most. */
struct spelling_search {
   struct step {
      int code;
      int parent;              /* the step it extends, -1 for the start */
      int depth;               /* pixels it adds to the start */
      unsigned char value;     /* the index it adds */
   } steps[MAX_CODES + 1];
   int stack[MAX_CODES + 1];
};

/* The pixels a spelling search reads: each pixel's own index, its other
 * one (its own when it has none), and with near colours (lossy encoding)
 * how near a colour it may take: near (algif_lossy's) rank at most its
 * tolerance, 0 for none. */
struct spelling_pixels {
   const unsigned char *px, *other, *tolerance;
   const unsigned char (*near)[256];
   const lzw_children *children;
   size_t n;
};

/* The longest string from code cur that the pixels from pos on can spell:
 * its code, its end (returned), and when out is not null the choices it
 * made written into out.  Among strings as long, the first found: the
 * pixel's own index is looked at first, then its other one, then near
 * colours. */
template <class Table>
static size_t longest_spelling(Table t, spelling_search *sr, const spelling_pixels &sp,
                               size_t pos, int cur, int *code, unsigned char *out)
{
   int count = 1, top = 0, best = 0;
   sr->steps[0] = { cur, -1, 0, 0 };
   sr->stack[top++] = 0;
   size_t best_end = pos;
   while (top > 0) {
      int i = sr->stack[--top];
      size_t at = pos + (size_t)sr->steps[i].depth;
      if (at > best_end) {
         best_end = at;
         best = i;
      }
      if (at == sp.n)
         continue;
      int own = sp.px[at], alt = sp.other[at];
      int tolerance = sp.tolerance ? sp.tolerance[at] : 0;
      auto push = [&](int c, int value) {
         if (c && count <= MAX_CODES) {
            sr->steps[count] = { c, i, sr->steps[i].depth + 1, (unsigned char)value };
            sr->stack[top++] = count++;
         }
      };
      if (tolerance) {
         /* Every string that goes on with a colour near enough, the
          * farthest pushed first so that the nearest is looked at first. */
         int found[256], ranks[256], m = 0;
         const unsigned char *near = sp.near[own];
         for (int c = sp.children->first[sr->steps[i].code]; c; c = sp.children->next[c]) {
            int v = sp.children->pixel[c];
            int rank = v == own ? 0 : v == alt ? 1 : near[v] && near[v] <= tolerance ? 1 + near[v] : -1;
            if (rank < 0)
               continue;
            int j = m++;
            for (; j > 0 && ranks[j - 1] < rank; j--) {
               ranks[j] = ranks[j - 1];
               found[j] = found[j - 1];
            }
            ranks[j] = rank;
            found[j] = c;
         }
         for (int j = 0; j < m; j++)
            push(found[j], sp.children->pixel[found[j]]);
         continue;
      }
      /* The pixel's own index is looked at first (pushed last). */
      if (alt != own)
         push(find(t, sr->steps[i].code, alt), alt);
      push(find(t, sr->steps[i].code, own), own);
   }
   size_t at = best_end;
   for (int j = best; out && sr->steps[j].parent >= 0; j = sr->steps[j].parent)
      out[--at] = sr->steps[j].value;
   *code = sr->steps[best].code;
   return best_end;
}

/* How many pixels from pos on can be written as v, one after another (at
 * most RUN_LOOK: enough to tell). */
static size_t run_ahead(const spelling_pixels &sp, size_t pos, int v)
{
   const size_t RUN_LOOK = 64;
   size_t end = sp.n - pos < RUN_LOOK ? sp.n : pos + RUN_LOOK, at = pos;
   while (at < end && (sp.px[at] == v || sp.other[at] == v))
      at++;
   return at - pos;
}

/* Encodes the pixels after the string of code px[0], as encode_pixels
 * does, choosing among what each pixel may be written as, and writes the
 * indices chosen into out; returns the current code after them. */
template <class Table>
static int encode_choosing(lzw_coder *s, Table t, spelling_search *sr, const spelling_pixels &sp,
                           unsigned char *out)
{
   bool by_runs = s->lossy->starts_by_runs;
   int cur = sp.px[0];
   out[0] = sp.px[0];
   size_t pos = 1;
   while (pos < sp.n) {
      pos = longest_spelling(t, sr, sp, pos, cur, &cur, out);
      if (pos == sp.n)
         break;
      write_code(&s->block, &s->codes, cur);
      /* The next string starts with whichever index goes on the longer,
       * and between two as long, with the pixel's own, or by_runs, the one
       * more pixels ahead can repeat: a run of it makes long strings
       * later. */
      int start = sp.px[pos];
      if (sp.other[pos] != start) {
         int ignored;
         size_t with_own = longest_spelling(t, sr, sp, pos + 1, start, &ignored, NULL);
         size_t with_other = longest_spelling(t, sr, sp, pos + 1, sp.other[pos], &ignored, NULL);
         if (with_other > with_own ||
             (with_other == with_own && by_runs &&
              run_ahead(sp, pos, sp.other[pos]) > run_ahead(sp, pos, start)))
            start = sp.other[pos];
      }
      add_string<Table, true>(s, &s->codes, t, cur, start);
      out[pos] = (unsigned char)start;
      cur = start;
      pos++;
   }
   return cur;
}

/* encode_choosing() on the pixels of bmp, their other indices (others,
 * or null: none) and their tolerances (the lossy record's), taken into one
 * piece each and the choices put back into bmp; *cur receives the current
 * code.  False, with nothing done, when memory runs out. */
template <class Table>
static bool encode_gathered(lzw_coder *s, Table t, BITMAP *bmp, BITMAP *others, int *cur)
{
   BITMAP *tolerances = s->lossy->tolerance;
   size_t w = (size_t)bmp->w, n = w * (size_t)bmp->h;
   unsigned char *px = (unsigned char *)malloc(4 * n);
   spelling_search *sr = (spelling_search *)malloc(sizeof *sr);
   if (!px || !sr) {
      free(px);
      free(sr);
      return false;
   }
   unsigned char *other = px + n, *out = px + 2 * n, *tolerance = px + 3 * n;
   for (int y = 0; y < bmp->h; y++) {
      memcpy(px + (size_t)y * w, bmp->line[y], w);
      memcpy(other + (size_t)y * w, (others ? others : bmp)->line[y], w);
      if (tolerances)
         memcpy(tolerance + (size_t)y * w, tolerances->line[y], w);
   }
   spelling_pixels sp = { px, other, tolerances ? tolerance : NULL, s->lossy->near,
                          &s->children, n };
   *cur = encode_choosing(s, t, sr, sp, out);
   for (int y = 0; y < bmp->h; y++)
      memcpy(bmp->line[y], out + (size_t)y * w, w);
   free(px);
   free(sr);
   return true;
}

/* Encodes every pixel of bmp with table t, empty at the start, and leaves
 * t empty; the rows of a bitmap that lie one after another in memory go as
 * one piece. */
template <class Table, bool Lossy>
static void encode_bitmap(lzw_coder *s, Table t, BITMAP *bmp)
{
   lzw_codes *c = &s->codes;
   reset_runs(&s->runs, s->clear);
   if (Lossy)
      memset(s->children.first, 0, sizeof s->children.first);
   *c = first_codes(s, *c);
   write_code(&s->block, c, s->clear);

   /* The pixels' locks and other indices, row by row beside them (lossy
    * only). */
   BITMAP *locks = Lossy ? s->lossy->locked : NULL;
   BITMAP *others = Lossy ? s->lossy->alternative : NULL;
   unsigned char *first = bmp->line[0];
   auto follows = [bmp](BITMAP *b, int y) {
      return !b || b->line[y] == b->line[0] + (intptr_t)y * bmp->w;
   };
   bool flat = true;
   for (int y = 1; y < bmp->h && flat; y++)
      flat = bmp->line[y] == first + (intptr_t)y * bmp->w && follows(locks, y) &&
             follows(others, y);
   auto beside = [](BITMAP *b, int y, int x) { return b ? b->line[y] + x : NULL; };
   int cur = first[0];
   if (Lossy && (s->lossy->tolerance || (others && !s->lossy->near_colours)) &&
       encode_gathered(s, t, bmp, others, &cur)) {
      /* done: choosing among other indices and, with tolerances, near
       * colours */
   }
   else if (flat) {
      cur = encode_pixels<Table, Lossy>(s, t, cur, first + 1, first + (size_t)bmp->w * bmp->h,
                                        beside(locks, 0, 1), beside(others, 0, 1));
   }
   else {
      cur = encode_pixels<Table, Lossy>(s, t, cur, first + 1, first + bmp->w,
                                        beside(locks, 0, 1), beside(others, 0, 1));
      for (int y = 1; y < bmp->h; y++)
         cur = encode_pixels<Table, Lossy>(s, t, cur, bmp->line[y], bmp->line[y] + bmp->w,
                                           beside(locks, y, 0), beside(others, y, 0));
   }

   write_code(&s->block, c, cur);
   if (c->next == 1 << c->width && c->width < MAX_WIDTH)
      c->width++;
   write_code(&s->block, c, s->end);
   flush_codes(&s->block, c);
   clear(t, s->end + 1, c->next);
}

/* The lossy encoder is a loop of its own, so that the exact one keeps its
 * speed. */
template <class Table>
static void encode_either(lzw_coder *s, Table t, BITMAP *bmp)
{
   if (s->lossy)
      encode_bitmap<Table, true>(s, t, bmp);
   else
      encode_bitmap<Table, false>(s, t, bmp);
}

static int table_choice = ALGIF_TABLE_BY_SIZE;

/* The direct table costs 2 MiB of memory to clear and to bring into the
 * caches; below this many pixels the hashed table is done sooner. */
static const long DIRECT_TABLE_MIN_PIXELS = 65536;

void algif_choose_encoder_table(int which)
{
   table_choice = which;
}

/* The encoder's direct table for bmp, made at the first picture worth it;
 * null for the hashed table. */
static lzw_tables *direct_tables(algif_encoder *enc, BITMAP *bmp)
{
   if (table_choice == ALGIF_TABLE_HASHED)
      return NULL;
   bool worth_it = table_choice == ALGIF_TABLE_DIRECT ||
                   (long long)bmp->w * bmp->h >= DIRECT_TABLE_MIN_PIXELS;
   if (!enc->tables && !enc->no_memory && worth_it) {
      enc->tables = (lzw_tables *)calloc(1, sizeof *enc->tables);
      enc->no_memory = !enc->tables;
   }
   return enc->tables;
}

static void encode_with_direct_table(lzw_coder *s, lzw_tables *tables, BITMAP *bmp)
{
   direct_table t;
   t.tables = tables;   /* every slot is empty between pictures */
   encode_either(s, t, bmp);
}

static void encode_with_hashed_table(lzw_coder *s, BITMAP *bmp)
{
   uint32_t slots[HASH_SLOTS];   /* 64 KiB, for this picture only */
   hashed_table t;
   t.slots = slots;
   clear(t, 0, 0);
   encode_either(s, t, bmp);
}

void algif_encode_image(algif_output *out, BITMAP *bmp, algif_encoder *enc)
{
   if (!bmp || bitmap_color_depth(bmp) != 8 || bmp->w <= 0 || bmp->h <= 0)
      return;

   lzw_coder s;
   s.block.out = out;
   s.codes.bits = 0;
   s.codes.nbits = 0;
   s.codes.block_len = 0;
   s.lossy = enc->lossy;
   s.min_size = minimum_code_size(bmp);
   /* The other indices are written too: the codes must hold them. */
   if (enc->lossy && enc->lossy->alternative) {
      int other = minimum_code_size(enc->lossy->alternative);
      s.min_size = other > s.min_size ? other : s.min_size;
   }
   s.clear = 1 << s.min_size;
   s.end = s.clear + 1;
   algif_putc(out, s.min_size);

   lzw_tables *tables = direct_tables(enc, bmp);
   if (tables)
      encode_with_direct_table(&s, tables, bmp);
   else
      encode_with_hashed_table(&s, bmp);
}

void algif_encoder_release(algif_encoder *enc)
{
   free(enc->tables);
   enc->tables = NULL;
}

void LZW_encode(PACKFILE *f, BITMAP *bmp)
{
   unsigned char piece[ALGIF_OUTPUT_PIECE];
   algif_output out;
   algif_output_to_packfile(&out, f, piece);
   algif_encoder enc = { NULL, false, NULL };
   algif_encode_image(&out, bmp, &enc);
   algif_encoder_release(&enc);
   algif_output_flush(&out);
}
