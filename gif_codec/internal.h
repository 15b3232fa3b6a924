/*
 * internal.h - what the codec's own sources share with one another (and
 * with its tests), but not with callers: it is not installed.
 */
#ifndef ALGIF_INTERNAL_H
#define ALGIF_INTERNAL_H

#include "algif.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* ---- Plain files ------------------------------------------------------- */

/* The file descriptor of a packfile whose bytes are exactly those of a
 * plain file from where it stands, open for writing or for reading as
 * asked, or -1: not compressed, encrypted, nested in a datafile, or holding
 * bytes in its own buffer yet.  Input and output both read and write such a
 * file straight, past Allegro's 4 KiB buffer. */
static inline int algif_plain_file_descriptor(PACKFILE *f, bool writing)
{
#if defined(ALLEGRO_UNIX)
   const int nested = PACKFILE_FLAG_PACK | PACKFILE_FLAG_CHUNK | PACKFILE_FLAG_EXEDAT |
                      PACKFILE_FLAG_OLD_CRYPT;
   /* A packfile of another kind has no normal part at all. */
   if (f->is_normal_packfile && ((f->normal.flags & PACKFILE_FLAG_WRITE) != 0) == writing &&
       !(f->normal.flags & nested) && !f->normal.parent && !f->normal.pack_data &&
       !f->normal.unpack_data && !f->normal.passdata && f->normal.buf_size == 0)
      return f->normal.hndl;
#else
   (void)f;
   (void)writing;
#endif
   return -1;
}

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
   const unsigned char *start;       /* where the bytes in hand began */
   long long before;                 /* bytes read before start */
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

/* How many bytes of the stream have been read so far. */
static inline long long algif_input_position(const algif_input *in)
{
   return in->before + (in->pos - in->start);
}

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
 * does, except that the pixels the data does not reach are not written:
 * *reached receives how many pixels, in row order, the data gave (all of
 * them, the rest cleared to 0, when the rows of bmp are not one block).
 * The caller clears the rest once it knows the image is wanted: until then
 * a huge image declared over a few bytes of data takes no more memory than
 * those bytes fill. */
int algif_decode_image(algif_input *in, BITMAP *bmp, int64_t *reached);

/* Parses a GIF stream from an input: load_object() on an input. */
ALGIF_RAW_ANIMATION *algif_parse(algif_input *in);

/* algif_load_raw_animation(), and if bytes is not null, *bytes receives
 * how many bytes of the file the parse read (what the result may cost
 * depends on it). */
ALGIF_RAW_ANIMATION *algif_read_file(AL_CONST char *filename, long long *bytes);

/* ---- Output ------------------------------------------------------------ */

/* Where the writer and the LZW encoder put their bytes: a buffer of
 * ALGIF_OUTPUT_PIECE bytes (the caller's) that goes out whole each time it
 * fills, and at algif_output_flush(),
 *  - with pack_fwrite() to a caller's packfile,
 *  - straight to the file descriptor of a plain file that the codec opened
 *    itself: pack_fwrite() copies byte by byte into a 4 KiB buffer, which
 *    costs a tenth of what compressing those bytes did, or
 *  - to the end of bytes in memory (algif_memory).
 * Once a write has failed, what follows is dropped. */
enum { ALGIF_OUTPUT_PIECE = 32768 };

/* Bytes in memory that grow as they are written: the animation writer
 * makes its file here, trying frames out and keeping the smallest (it may
 * cut size back and move bytes itself).  Start with all zeros; the owner
 * frees data. */
struct algif_memory {
   unsigned char *data;
   size_t size, capacity;
   bool failed;   /* memory ran out: the contents are incomplete */
};

struct algif_output {
   unsigned char *pos, *end;   /* the free room of the buffer */
   unsigned char *piece;       /* the buffer */
   PACKFILE *f;
   int fd;                     /* the plain file written straight, or -1 */
   algif_memory *memory;       /* the bytes in memory written to, or null */
   bool failed;                /* a write failed */
};

/* Writes to the caller's f through pack_fwrite(). */
void algif_output_to_packfile(algif_output *out, PACKFILE *f, unsigned char *piece);
/* Writes to f, which the codec opened: straight to its file when it is a
 * plain one. */
void algif_output_to_own_file(algif_output *out, PACKFILE *f, unsigned char *piece);
/* Writes to the end of memory (a failure there fails the output too). */
void algif_output_to_memory(algif_output *out, algif_memory *memory, unsigned char *piece);
/* Sends out the bytes in the buffer; false when any write so far failed. */
bool algif_output_flush(algif_output *out);
/* algif_write() of bytes that do not fit in the room left. */
void algif_write_more(algif_output *out, const void *data, size_t n);

static inline void algif_write(algif_output *out, const void *data, size_t n)
{
   if ((size_t)(out->end - out->pos) >= n) {
      memcpy(out->pos, data, n);
      out->pos += n;
   }
   else {
      algif_write_more(out, data, n);
   }
}

static inline void algif_putc(algif_output *out, int c)
{
   unsigned char byte = (unsigned char)c;
   algif_write(out, &byte, 1);
}

/* A 16-bit value, little-endian. */
static inline void algif_putw(algif_output *out, int v)
{
   unsigned char bytes[2] = { (unsigned char)v, (unsigned char)(v >> 8) };
   algif_write(out, bytes, 2);
}

/* What the LZW encoder keeps from one image of a stream to the next: its
 * large table, made at the first image that is worth it.  Start with all
 * zeros; algif_encoder_release() frees what it holds. */
struct lzw_tables;
struct algif_lossy;
struct algif_encoder {
   struct lzw_tables *tables;
   bool no_memory;   /* the table could not be had: not asked for again */
   const struct algif_lossy *lossy;   /* null: every pixel as it is */
};

/* Other indices that the encoder may write instead of a pixel's own: where
 * the pixel would end the string in hand, the nearest of the strings that
 * go on from it with a colour near the pixel's takes its place, and the
 * pixel is changed to that colour in the bitmap too, so that the caller
 * learns what a decoder will show.  near[p][q] is 0 when q may not stand
 * for p, else the larger the farther q is (1 the nearest); an index that
 * may stand for none (the transparent one) is always written as it is, and
 * so is a pixel whose byte in locked (null: none, else an 8-bit bitmap of
 * the image's size) is not 0: one already shown near its colour, which
 * would drift from frame to frame if it were moved again. */
struct algif_lossy {
   bool near_colours;   /* false: near is all 0, the encoding is exact */
   unsigned char near[256][256];
   BITMAP *locked;
   /* Null, or an 8-bit bitmap of the image's size: per pixel another index
    * that shows exactly what the pixel's does (the transparent index over
    * a pixel already showing the pixel's colour, or that colour for a
    * transparent one), or the pixel's own when there is none.  Where the
    * pixel would end the string in hand and the other index goes on with
    * it, the other is written (and put in the bitmap), before any near
    * colour is looked for: exact, and often the longer strings. */
   BITMAP *alternative;
   /* Where a string may start with either index and both go on as long:
    * false, the pixel's own; true, the one that more pixels ahead can
    * repeat.  Which is the smaller depends on the picture. */
   bool starts_by_runs;
   /* Null, or an 8-bit bitmap of the image's size: per pixel the largest
    * near rank it may take (0: none, written as it is or as its other
    * index).  With it each code is the longest string the pixels can
    * spell with near colours so ranked (the lossy optimiser ranks them by
    * how far they are and each pixel by how much its surroundings hide),
    * and locked is not read. */
   BITMAP *tolerance;
};

/* Writes the image data of bmp to out as LZW_encode() does to a packfile
 * (enc->lossy: with near colours where they make the data shorter). */
void algif_encode_image(algif_output *out, BITMAP *bmp, algif_encoder *enc);
void algif_encoder_release(algif_encoder *enc);

/* Lets the tests hold both of the encoder's string tables to the linear
 * search: by picture size (the default), always the hashed table on the
 * stack, or always the direct table on the heap. */
enum { ALGIF_TABLE_BY_SIZE, ALGIF_TABLE_HASHED, ALGIF_TABLE_DIRECT };
void algif_choose_encoder_table(int which);

/* ---- Writing ----------------------------------------------------------- */

/* The writer's pieces, for the animation writer, which leaves out graphic
 * control extensions that say nothing.  The animation or frame must be one
 * that algif_write_raw_animation() would accept.
 * The header, the logical screen descriptor, the global table (count 2 or
 * more) and the looping extension (loop_count not -1). */
void algif_write_screen(algif_output *out, const ALGIF_RAW_ANIMATION *anim);
/* One frame: its graphic control extension (when control), descriptor,
 * local table (count 2 or more) and image data with its terminator, the
 * image compressed with enc. */
void algif_write_frame(algif_output *out, const ALGIF_RAW_FRAME *frame, bool control,
                       algif_encoder *enc);
/* The kept extensions of anim that stand before frame number frame
 * (frame_count: after the last), from number *next on, moving *next past
 * them.  A stream writes them with *next starting at 0 before each frame
 * and once after the last, frame by frame: algif_write_screen(), then for
 * each frame i algif_write_extensions(.., i, ..) and algif_write_frame(),
 * then algif_write_extensions(.., frame_count, ..) and the trailer. */
void algif_write_extensions(algif_output *out, const ALGIF_RAW_ANIMATION *anim, int frame,
                            int *next);
/* Closes f, the file filename opened for writing, and returns 0, or -1
 * when a write (written false) or the closing failed; then a partly
 * written plain file is removed. */
int algif_close_written(PACKFILE *f, const char *filename, bool written);
/* Writes the bytes of a GIF made in memory to filename: 0, or -1 as
 * algif_close_written() gives it (a plain file cut short is removed). */
int algif_write_memory_file(const char *filename, const algif_memory *out);

/* Where the pixels of the frames after frame from, up to frame to, may
 * differ from those of frame from (from < to): a rectangle of the shown
 * picture, as the player knows it, which the writer then reads alone. */
typedef void (*ALGIF_CHANGED_AREA)(void *user, int from, int to, int *x, int *y, int *w,
                                   int *h);

/* An animation played as colour keys, for the animation writer (the
 * optimiser): source gives 32-bit memory bitmaps whose pixels are keys
 * 0xRRGGBB, or ALGIF_NOTHING_SHOWN where nothing is shown; changed says
 * where frames differ.  The rest is as the animation played has it, for
 * readers that show other things where nothing is: its background colour
 * (0xRRGGBB, or -1 for none), whether its first frame has no transparent
 * index, and the colour of its global table's entry 0 (-1: none) where
 * that first frame leaves part of the screen (some readers fill it with
 * entry 0). */
struct algif_played {
   int frame_count;
   ALGIF_FRAME_SOURCE source;
   ALGIF_CHANGED_AREA changed;
   void *user;
   const int *durations;
   int loop_count;
   long background;
   bool first_opaque;
   long index0;
   int lossy;   /* ALGIF_SAVE_LOSSY's n, 0: every pixel exact */
   /* Null, or the animation whose kept extensions the file carries, each
    * before the frame it stood before (or the one that frame merged
    * into): its frames are source's. */
   const ALGIF_RAW_ANIMATION *blocks;
};

/* The animation writer on an animation played as keys: no colour is ever
 * reduced (only moved within the lossy bound), a frame that would need it
 * fails the save.  The file is made
 * in memory and handed to *into (whose data the caller frees): 0, or -2 as
 * algif_save_frames() gives it. */
int algif_save_played_keys(algif_memory *into, const algif_played *played);

/* The key of a pixel nothing is shown on: no colour has bit 24. */
#define ALGIF_NOTHING_SHOWN 0x01000000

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

/* algif_render_frame() with mask as the value of what nothing is drawn on,
 * instead of the bitmap's mask colour: the optimiser plays frames onto a
 * 32-bit bitmap of colour keys, where every colour, (255, 0, 255) too, is a
 * colour and a value no colour has means nothing shown. */
void algif_render_frame_masked(ALGIF_RAW_ANIMATION *anim, BITMAP *bitmap, int frame, int x,
                               int y, int mask);

/* Lets the tests hold every row loop to the same results on a processor
 * that would take a faster one: 0 allows no vector code, 1 AVX2 at most, 2
 * (the default) AVX-512 too, each where the processor has it. */
void algif_allow_vector_paths(int level);

#endif
