/*
 * internal.h - what the codec's own sources share with one another (and
 * with its tests), but not with callers: it is not installed.
 */
#ifndef ALGIF_INTERNAL_H
#define ALGIF_INTERNAL_H

#include "algif.h"

#include <stddef.h>

/* ---- Input ------------------------------------------------------------- */

/* Where the reader and the LZW decoder take their bytes from: the bytes in
 * hand, pos to end, topped up from a packfile when they run out.
 *  - A caller's packfile is read exactly as far as the GIF goes (byte by
 *    byte, sub-block by sub-block), so that what follows the GIF stays
 *    there: a datafile's next object, say.
 *  - A packfile the codec opened itself is read ahead, a piece of
 *    ALGIF_INPUT_PIECE bytes at a time into the caller's buffer: straight
 *    from its file descriptor when it is a plain file, else with
 *    pack_fread().
 *  - Bytes already in memory need no packfile at all. */
enum { ALGIF_INPUT_PIECE = 32768 };

struct algif_input {
   const unsigned char *pos, *end;   /* the bytes in hand */
   PACKFILE *f;                      /* where more come from; null: none */
   unsigned char *piece;             /* read-ahead buffer; null: exact */
   int fd;                           /* the plain file read ahead, or -1 */
};

/* Reads from f exactly as far as asked. */
void algif_input_from_packfile(algif_input *in, PACKFILE *f);
/* Reads f ahead into piece (ALGIF_INPUT_PIECE bytes, the caller's). */
void algif_input_read_ahead(algif_input *in, PACKFILE *f, unsigned char *piece);
/* Reads the size bytes at data, which must outlive the input. */
void algif_input_from_memory(algif_input *in, const void *data, size_t size);

/* The next byte once those in hand are used up, or EOF. */
int algif_input_getc_more(algif_input *in);
/* Reads n bytes into dst; returns how many there were (fewer at the end of
 * the file). */
long algif_input_read(algif_input *in, void *dst, long n);

static inline int algif_getc(algif_input *in)
{
   return in->pos < in->end ? *in->pos++ : algif_input_getc_more(in);
}

/* A 16-bit little-endian value; EOF when the file ends before it. */
static inline int algif_getw(algif_input *in)
{
   int lo = algif_getc(in);
   int hi = algif_getc(in);
   return hi == EOF ? EOF : lo | hi << 8;
}

/* n bytes of the input in place, if they are all in hand (then they count
 * as read); else null and nothing is read. */
static inline const unsigned char *algif_input_take(algif_input *in, int n)
{
   if (in->end - in->pos < n)
      return NULL;
   const unsigned char *p = in->pos;
   in->pos += n;
   return p;
}

/* Skips data sub-blocks through their terminator, starting with the length
 * already read; false when the file ends first. */
bool algif_input_skip_sub_blocks(algif_input *in, int length);

/* Decodes the image data at in into the 8-bit bitmap bmp as LZW_decode()
 * does, except that the pixels the data does not reach become index 0: bmp
 * need not be cleared first. */
int algif_decode_image(algif_input *in, BITMAP *bmp);

/* Parses a GIF stream from an input: load_object() on an input. */
ALGIF_RAW_ANIMATION *algif_parse(algif_input *in);

/* ---- Writing ----------------------------------------------------------- */

/* The writer's pieces, for the animation writer, which leaves out graphic
 * control extensions that say nothing.  The animation or frame must be one
 * that algif_write_raw_animation() would accept.
 * The header, the logical screen descriptor, the global table (count 2 or
 * more) and the looping extension (loop_count not -1). */
void algif_write_screen(PACKFILE *f, const ALGIF_RAW_ANIMATION *anim);
/* One frame: its graphic control extension (when control), descriptor,
 * local table (count 2 or more) and image data with its terminator. */
void algif_write_frame(PACKFILE *f, const ALGIF_RAW_FRAME *frame, bool control);
/* Closes f, the file filename opened for writing, and returns 0, or -1
 * when a write (written false) or the closing failed; then a partly
 * written plain file is removed. */
int algif_close_written(PACKFILE *f, const char *filename, bool written);

/* ---- Compositing ------------------------------------------------------- */

/* Does drawing frame write every target pixel under its image, whatever
 * lies there?  Only in the solid drawing mode (other modes combine with what
 * lies under a pixel), with no pixel skipped as transparent, and without a
 * saved area (disposal 3), which would hold what lies under the image. */
bool algif_frame_draws_opaquely(const ALGIF_RAW_FRAME *frame);

/* The rectangle a pixel write to bmp may touch, right and bottom exclusive:
 * its clipping rectangle, or the whole bitmap when clipping is off (nothing
 * is ever written outside the bitmap). */
static inline void algif_writable_area(const BITMAP *bmp, int *left, int *top,
                                       int *right, int *bottom)
{
   if (bmp->clip) {
      *left = bmp->cl;
      *top = bmp->ct;
      *right = bmp->cr;
      *bottom = bmp->cb;
   }
   else {
      *left = *top = 0;
      *right = bmp->w;
      *bottom = bmp->h;
   }
}

/* Lets the tests hold every row loop to the same results on a processor
 * that would take a faster one: 0 allows no vector code, 1 AVX2 at most, 2
 * (the default) AVX-512 too, each where the processor has it. */
void algif_allow_vector_paths(int level);

#endif
