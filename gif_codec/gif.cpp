/*
 * gif.cpp - the GIF layer: raw animations, the stream reader, the frame
 * compositor, the writer and the registration with Allegro, in that order.
 * It may use Allegro, internal.h and the LZW coder (LZW_decode, LZW_encode);
 * the bitmap-level loaders and saver (algif.cpp) sit on top of it.  The
 * public functions are documented in algif.h.
 */
#include "algif.h"
#include "internal.h"

/* For _drawing_mode: pixels are written straight into memory bitmaps only
 * while the solid drawing mode is on. */
#include <allegro/internal/aintern.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Rows of 15 to 32 bits are drawn eight pixels at a time with AVX2 where the
 * processor has it (checked at run time, so the library still runs
 * anywhere).  x86-64 only: some of the intrinsics need 64-bit registers,
 * and the vector code takes the machine to be little-endian.  Every other
 * machine gets the scalar rows. */
#if defined(__x86_64__) && defined(__GNUC__)
#define ALGIF_X86_VECTORS 1
#include <immintrin.h>
#endif

/* ---- Raw animations ---------------------------------------------------- */

ALGIF_RAW_ANIMATION *algif_create_raw_animation(int frame_count)
{
   if (frame_count < 0)
      return NULL;
   ALGIF_RAW_ANIMATION *anim = (ALGIF_RAW_ANIMATION *)calloc(1, sizeof *anim);
   if (!anim)
      return NULL;
   anim->frame_count = frame_count;
   if (frame_count > 0) {
      anim->frames = (ALGIF_RAW_FRAME *)calloc(frame_count, sizeof *anim->frames);
      if (!anim->frames) {
         free(anim);
         return NULL;
      }
   }
   return anim;
}

void algif_destroy_raw_animation(void *animation)
{
   ALGIF_RAW_ANIMATION *anim = (ALGIF_RAW_ANIMATION *)animation;
   if (!anim)
      return;
   for (int i = 0; i < anim->frame_count; i++)
      if (anim->frames[i].bitmap)
         destroy_bitmap(anim->frames[i].bitmap);
   if (anim->saved_area)
      destroy_bitmap(anim->saved_area);
   free(anim->frames);
   free(anim);
}

/* ---- Reader ------------------------------------------------------------ */

/* Outcome of reading one block: read; the stream ends here as at the
 * trailer (end of file between or inside extensions); an image is dropped
 * and the stream ends before it (the file ends inside it, or its data is
 * invalid); the whole stream fails. */
enum block_result { BLOCK_OK, BLOCK_END, BLOCK_DROP, BLOCK_FAIL };

/* The frame that collects the values of a graphic control extension until
 * the next image takes them: they apply to that image only. */
static void reset_pending_frame(ALGIF_RAW_FRAME *frame)
{
   memset(frame, 0, sizeof *frame);
   frame->transparent_index = -1;
}

/* Colour table on disk: count entries of 3 bytes, red, green, blue.
 * Returns false when the file ends inside the table. */
static bool read_palette(algif_input *in, ALGIF_COLOR_TABLE *table)
{
   for (int i = 0; i < table->count; i++) {
      int r = algif_getc(in);
      int g = algif_getc(in);
      int b = algif_getc(in);
      if (b == EOF)
         return false;
      table->colors[i].r = (unsigned char)r;
      table->colors[i].g = (unsigned char)g;
      table->colors[i].b = (unsigned char)b;
   }
   return true;
}

/* Header and logical screen descriptor:
 *
 *   offset  size  field
 *   0       6     signature, "GIF87a" or "GIF89a"
 *   6       2     logical screen width
 *   8       2     logical screen height
 *   10      1     packed: global table flag (bit 7), colour resolution (3),
 *                 sort (1), table size (3 bits: 2^(size+1) entries)
 *   11      1     background colour index
 *   12      1     pixel aspect ratio
 *   13      ...   global colour table, then blocks: 0x2C image, 0x21
 *                 extension, 0x3B trailer
 *
 * Returns false for another signature, or when the file ends before the
 * blocks. */
static bool read_screen(algif_input *in, ALGIF_RAW_ANIMATION *anim)
{
   static const char signature[] = "GIF8";
   for (int i = 0; i < 4; i++)
      if (algif_getc(in) != signature[i])
         return false;
   int version = algif_getc(in);
   if (version != '7' && version != '9')
      return false;
   if (algif_getc(in) != 'a')
      return false;

   anim->width = algif_getw(in);
   anim->height = algif_getw(in);
   int packed = algif_getc(in);
   anim->background_index = algif_getc(in);
   if (algif_getc(in) == EOF)
      return false;
   if (packed & 0x80) {
      anim->color_table.count = 1 << ((packed & 7) + 1);
      if (!read_palette(in, &anim->color_table))
         return false;
   }
   return true;
}

/* Graphic control extension, after the label 0xF9:
 *
 *   offset  size  field
 *   0       1     block size, 4
 *   1       1     packed: reserved (3 bits), disposal (3), user input (1),
 *                 transparent colour flag (1, bit 0)
 *   2       2     delay, hundredths of a second
 *   4       1     transparent colour index
 *   5       ...   sub-blocks, normally just the 0 terminator
 *
 * A block longer than 4 bytes is read from its first four, as browsers do;
 * one too short to hold the fields is passed over like an unknown
 * extension.
 *
 * Application extension, after the label 0xFF:
 *
 *   0       1     block size, 11 for the identifier below
 *   1       11    identifier and authentication code, "NETSCAPE2.0"
 *                 (or "ANIMEXTS1.0", the same block under another name,
 *                 which browsers honour too)
 *   12      1     sub-block length, 3 for the looping sub-block
 *   13      1     sub-block id, 1 for the loop count
 *   14      2     loop count, 0 = forever
 *   16      ...   sub-blocks, normally just the 0 terminator
 *
 * The end of the file anywhere in an extension ends the stream as the
 * trailer would. */
static block_result read_extension(algif_input *in, ALGIF_RAW_ANIMATION *anim,
                                   ALGIF_RAW_FRAME *pending)
{
   int label = algif_getc(in);
   int size = algif_getc(in);
   if (label == EOF || size == EOF)
      return BLOCK_END;

   if (label == 0xF9 && size >= 4) {
      int packed = algif_getc(in);
      int delay = algif_getw(in);
      int index = algif_getc(in);
      if (index == EOF)
         return BLOCK_END;
      pending->disposal = (packed >> 2) & 7;
      pending->delay = delay;
      pending->transparent_index = (packed & 1) ? index : -1;
      unsigned char rest[256];
      if (size > 4 && algif_input_read(in, rest, size - 4) != size - 4)
         return BLOCK_END;
      return algif_input_skip_sub_blocks(in, algif_getc(in)) ? BLOCK_OK : BLOCK_END;
   }

   if (label == 0xFF && size == 11) {
      char id[12];
      if (algif_input_read(in, id, 11) != 11)
         return BLOCK_END;
      id[11] = '\0';
      int length = algif_getc(in);
      bool looping = memcmp(id, "NETSCAPE2.0", 11) == 0 || memcmp(id, "ANIMEXTS1.0", 11) == 0;
      if (looping && length == 3) {
         int sub_id = algif_getc(in);
         int loops = algif_getw(in);
         length = algif_getc(in);
         if (length == EOF)
            return BLOCK_END;
         /* Only sub-block 1 is the loop count; others (buffering, say)
          * leave it as it was. */
         if (sub_id == 1)
            anim->loop_count = loops;
      }
      return algif_input_skip_sub_blocks(in, length) ? BLOCK_OK : BLOCK_END;
   }

   /* Comments, plain text and other applications: the size byte is the
    * first sub-block length. */
   return algif_input_skip_sub_blocks(in, size) ? BLOCK_OK : BLOCK_END;
}

/* Interlaced images store their rows in four passes: every 8th row from 0,
 * every 8th from 4, every 4th from 2, every 2nd from 1.  Moves the rows of
 * an 8-bit memory bitmap into display order.  Returns false when the scratch
 * copy cannot be made. */
static bool deinterlace(BITMAP *bmp)
{
   if (bmp->w <= 0 || bmp->h <= 1)
      return true;
   unsigned char *stored = (unsigned char *)malloc((size_t)bmp->w * bmp->h);
   if (!stored)
      return false;
   for (int y = 0; y < bmp->h; y++)
      memcpy(stored + (size_t)y * bmp->w, bmp->line[y], bmp->w);

   static const int start[4] = { 0, 4, 2, 1 };
   static const int step[4] = { 8, 8, 4, 2 };
   int source = 0;
   for (int pass = 0; pass < 4; pass++)
      for (int y = start[pass]; y < bmp->h; y += step[pass])
         memcpy(bmp->line[y], stored + (size_t)source++ * bmp->w, bmp->w);
   free(stored);
   return true;
}

/* Appends *frame to anim, growing the array geometrically (capacity is the
 * number of records allocated).  Returns false when memory runs out. */
static bool append_frame(ALGIF_RAW_ANIMATION *anim, int *capacity,
                         const ALGIF_RAW_FRAME *frame)
{
   if (anim->frame_count == *capacity) {
      int grown = *capacity ? *capacity * 2 : 4;
      void *frames = realloc(anim->frames, (size_t)grown * sizeof *frame);
      if (!frames)
         return false;
      anim->frames = (ALGIF_RAW_FRAME *)frames;
      *capacity = grown;
   }
   anim->frames[anim->frame_count++] = *frame;
   return true;
}

/* Sets every pixel of the 8-bit bitmap bmp after the first n (in row order)
 * to 0. */
static void clear_after(BITMAP *bmp, int64_t n)
{
   if (bmp->w == 0)
      return;
   int y = (int)(n / bmp->w);
   int x = (int)(n % bmp->w);
   for (; y < bmp->h; y++, x = 0)
      memset(bmp->line[y] + x, 0, (size_t)(bmp->w - x));
}

/* Image descriptor, after the separator 0x2C:
 *
 *   offset  size  field
 *   0       2     left
 *   2       2     top
 *   4       2     width
 *   6       2     height
 *   8       1     packed: local table flag (bit 7), interlace (bit 6),
 *                 sort (bit 5), reserved (2), table size (3 bits)
 *   9       ...   local colour table, then the image data
 *
 * Image data is read to its block terminator; data that reaches the
 * terminator without an end code keeps the pixels it gave, and the frame
 * counts the rest as missing.  Damage inside an image (the file ends in it,
 * or its data is invalid: a minimum code size above 11, a code naming an
 * entry not yet filled) ends the stream there, since nothing after it can
 * be trusted.  The first image keeps what its data gave, as a browser shows
 * the rows of a picture whose download stopped; any later image is dropped,
 * the frames before it standing for the animation.
 *
 * The images read so far must be paid for by the bytes read so far, this
 * image's data included (ALGIF_TOTAL_PIXELS_FOR): so it is checked once the
 * data is in, and only then are the pixels the data did not reach cleared.
 * Until then an image takes the memory its data filled; the rest of its
 * bitmap (up to ALGIF_MAX_PIXELS) is reserved but not touched.  An image
 * over the limits fails the whole stream, except one met in junk (after
 * stray bytes, once blocks went bad) with frames before it: a 0x2C among
 * damaged bytes is no image of the file's, so the stream ends before it
 * and the frames that were paid for are kept. */
static block_result read_image(algif_input *in, ALGIF_RAW_ANIMATION *anim,
                               ALGIF_RAW_FRAME *pending, int *capacity,
                               long long *total_pixels, bool in_junk)
{
   const block_result over_limits =
      in_junk && anim->frame_count ? BLOCK_DROP : BLOCK_FAIL;
   pending->x_offset = algif_getw(in);
   pending->y_offset = algif_getw(in);
   int w = algif_getw(in);
   int h = algif_getw(in);
   int packed = algif_getc(in);
   if (packed == EOF)
      return BLOCK_DROP;

   if ((long long)w * h > ALGIF_MAX_PIXELS)
      return over_limits;

   if (packed & 0x80) {
      pending->color_table.count = 1 << ((packed & 7) + 1);
      if (!read_palette(in, &pending->color_table))
         return BLOCK_DROP;
   }
   else {
      pending->color_table.count = 0;
   }

   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return over_limits;

   int64_t reached;
   int decoded = algif_decode_image(in, bmp, &reached);
   long long cost = ALGIF_IMAGE_COST(w, h);
   bool paid = *total_pixels + cost <= ALGIF_TOTAL_PIXELS_FOR(algif_input_position(in));
   /* A damaged first image is kept when any of its pixels arrived. */
   bool keep = decoded >= 0 || (anim->frame_count == 0 && reached > 0);
   if (!paid || !keep) {
      destroy_bitmap(bmp);
      return !paid ? over_limits : BLOCK_DROP;
   }
   clear_after(bmp, reached);
   pending->interlaced = (packed & 0x40) != 0;
   pending->missing_pixels = (int)((int64_t)w * h - reached);
   if (pending->interlaced && !deinterlace(bmp)) {
      destroy_bitmap(bmp);
      return BLOCK_FAIL;
   }

   pending->bitmap = bmp;
   if (!append_frame(anim, capacity, pending)) {
      destroy_bitmap(bmp);
      return BLOCK_FAIL;
   }
   *total_pixels += cost;
   reset_pending_frame(pending);
   return decoded >= 0 ? BLOCK_OK : BLOCK_END;
}

ALGIF_RAW_ANIMATION *algif_parse(algif_input *in)
{
   ALGIF_RAW_ANIMATION *anim = (ALGIF_RAW_ANIMATION *)calloc(1, sizeof *anim);
   if (anim)
      anim->loop_count = -1;   /* played once, until a looping extension says more */
   if (!anim || !read_screen(in, anim)) {
      algif_destroy_raw_animation(anim);
      return NULL;
   }

   ALGIF_RAW_FRAME pending;
   reset_pending_frame(&pending);
   int capacity = 0;
   long long total_pixels = 0;
   bool in_junk = false;   /* stray bytes passed over since the last image */
   for (;;) {
      block_result result;
      int c = algif_getc(in);
      if (c == 0x2C) {
         int frames = anim->frame_count;
         result = read_image(in, anim, &pending, &capacity, &total_pixels, in_junk);
         in_junk = in_junk && anim->frame_count == frames;
      }
      else if (c == 0x21) {
         result = read_extension(in, anim, &pending);
      }
      else if (c == 0x3B || c == EOF) {
         break;
      }
      else {
         in_junk = true;
         continue;   /* stray bytes between blocks */
      }
      if (result == BLOCK_OK)
         continue;
      /* An image cut short or invalid keeps the frames before it, if any. */
      if (result == BLOCK_FAIL || (result == BLOCK_DROP && anim->frame_count == 0)) {
         algif_destroy_raw_animation(anim);
         return NULL;
      }
      break;
   }
   return anim;
}

void *load_object(PACKFILE *f, long size)
{
   (void)size;
   algif_input in;
   algif_input_from_packfile(&in, f);
   return algif_parse(&in);
}

ALGIF_RAW_ANIMATION *algif_read_file(AL_CONST char *filename, long long *bytes)
{
   PACKFILE *f = pack_fopen(filename, "r");
   if (!f)
      return NULL;
   /* The file is the codec's: read ahead freely, it is closed right after. */
   unsigned char piece[ALGIF_INPUT_PIECE];
   algif_input in;
   algif_input_read_ahead(&in, f, piece);
   ALGIF_RAW_ANIMATION *anim = algif_parse(&in);
   pack_fclose(f);
   if (bytes)
      *bytes = algif_input_position(&in);
   return anim;
}

ALGIF_RAW_ANIMATION *algif_load_raw_animation(AL_CONST char *filename)
{
   return algif_read_file(filename, NULL);
}

/* ---- Compositor -------------------------------------------------------- */

static int get_rgbcolor(const RGB *rgb)
{
   return makecol(rgb->r, rgb->g, rgb->b);
}

/* get_rgbcolor of every entry of a table.  At 15 to 32 bits Allegro's own
 * inline forms give makecol's values without a call per colour, which
 * counts for animations of many small frames. */
static void make_colors(const ALGIF_COLOR_TABLE *table, int *color)
{
   const RGB *c = table->colors;
   switch (get_color_depth()) {
      case 15:
         for (int i = 0; i < 256; i++)
            color[i] = makecol15(c[i].r, c[i].g, c[i].b);
         break;
      case 16:
         for (int i = 0; i < 256; i++)
            color[i] = makecol16(c[i].r, c[i].g, c[i].b);
         break;
      case 24:
         for (int i = 0; i < 256; i++)
            color[i] = makecol24(c[i].r, c[i].g, c[i].b);
         break;
      case 32:
         for (int i = 0; i < 256; i++)
            color[i] = makecol32(c[i].r, c[i].g, c[i].b);
         break;
      default:
         for (int i = 0; i < 256; i++)
            color[i] = get_rgbcolor(&c[i]);
         break;
   }
}

/* Clamps a coordinate computed in 64 bits to a range where Allegro's own
 * clipping arithmetic cannot overflow. */
static int clamp_coord(int64_t v)
{
   const int64_t limit = INT_MAX / 4;
   return (int)(v < -limit ? -limit : v > limit ? limit : v);
}

/* Fills a w x h rectangle at (x, y); an empty rectangle fills nothing
 * (rectfill would swap the corners of an inverted one). */
static void fill_rect(BITMAP *bmp, int64_t x, int64_t y, int w, int h, int color)
{
   if (w <= 0 || h <= 0)
      return;
   rectfill(bmp, clamp_coord(x), clamp_coord(y),
            clamp_coord(x + w - 1), clamp_coord(y + h - 1), color);
}

/* Fills the W x H rectangle at (x, y) except the w x h one at (cx, cy):
 * the bands above and below it and the parts left and right of it. */
static void fill_around(BITMAP *bmp, int64_t x, int64_t y, int W, int H,
                        int64_t cx, int64_t cy, int w, int h, int color)
{
   int64_t top = cy > y ? cy : y;                      /* first row beside */
   int64_t bottom = cy + h < y + H ? cy + h : y + H;   /* row after them */
   if (top >= bottom) {
      fill_rect(bmp, x, y, W, H, color);
      return;
   }
   fill_rect(bmp, x, y, W, (int)(top - y), color);
   fill_rect(bmp, x, bottom, W, (int)(y + H - bottom), color);
   int64_t left_end = cx < x + W ? cx : x + W;
   int64_t right_start = cx + w > x ? cx + w : x;
   fill_rect(bmp, x, top, (int)(left_end - x), (int)(bottom - top), color);
   fill_rect(bmp, right_start, top, (int)(x + W - right_start), (int)(bottom - top), color);
}

/* Rows of 15 to 32 bits go in groups of eight pixels with vector
 * instructions, as far as the processor has them and the tests allow. */
enum { VECTORS_NONE, VECTORS_AVX2, VECTORS_AVX512 };
static int vector_level_allowed = VECTORS_AVX512;

/* Asked once per frame: cheap, and without a guarded static, which would
 * need the C++ runtime in C programs linking the library. */
static int vector_level()
{
#ifdef ALGIF_X86_VECTORS
   __builtin_cpu_init();
   int level = VECTORS_NONE;
   if (__builtin_cpu_supports("avx2")) {
      level = VECTORS_AVX2;
      if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2"))
         level = VECTORS_AVX512;
   }
   return level < vector_level_allowed ? level : vector_level_allowed;
#else
   return VECTORS_NONE;
#endif
}

#ifdef ALGIF_X86_VECTORS

/* The 24 bytes at p as the low bytes of a vector, and back: exactly 24,
 * since the bytes after them may be pixels that are not to be touched, or
 * past the end of the bitmap. */
__attribute__((target("avx2")))
static inline __m256i load_24(const unsigned char *p)
{
   return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)p)),
                                  _mm_loadl_epi64((const __m128i *)(p + 16)), 1);
}

__attribute__((target("avx2")))
static inline void store_24(unsigned char *p, __m256i v)
{
   _mm_storeu_si128((__m128i *)p, _mm256_castsi256_si128(v));
   _mm_storel_epi64((__m128i *)(p + 16), _mm256_extracti128_si256(v, 1));
}

/* The colours of eight indices (the bytes of v) as eight 32-bit values: one
 * colour repeated when the eight are one index (run), else gathered. */
__attribute__((target("avx2")))
static inline __m256i colors_of(uint64_t v, uint64_t run, const int *color)
{
   return v == run ? _mm256_set1_epi32(color[v & 0xFF])
                   : _mm256_i32gather_epi32(color, _mm256_cvtepu8_epi32(
                                               _mm_cvtsi64_si128((long long)v)), 4);
}

/* 0xFF in each byte of the eight pixels of v whose index is transparent,
 * spread over size bytes per pixel (2, 3 or 4) as the pixels lie in
 * memory. */
__attribute__((target("avx2")))
static inline __m256i transparent_bytes(uint64_t v, int transparent, __m256i spread)
{
   __m128i keys = _mm_cmpeq_epi8(_mm_cvtsi64_si128((long long)v),
                                 _mm_set1_epi8((char)transparent));
   return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(keys), spread);
}

/* Does one of the eight bytes of x equal zero? */
static inline bool has_zero_byte(uint64_t x)
{
   const uint64_t ones = 0x0101010101010101ull;
   return ((x - ones) & ~x & (ones << 7)) != 0;
}

/* Draws the leading groups of eight pixels of one row and returns how many
 * pixels it drew or skipped; the caller draws the rest.  SIZE is the bytes
 * of a pixel: 2 (15 and 16 bits), 3 or 4.  Eight colours are looked up as
 * 32-bit values and narrowed to the row's pixels.  A group of one index
 * repeated takes its colour once, and so do the groups after it that
 * repeat it.  KEYED is for a row with a transparent index: a group wholly
 * transparent is skipped, one partly so is blended with what lies under it,
 * and every store writes exactly the group's bytes, as the pixels after it
 * may be skipped ones.  Otherwise a 24-bit group may be stored with one
 * 32-byte store, as long as its 8 extra bytes land on pixels drawn next. */
template <int SIZE, bool KEYED>
__attribute__((target("avx2")))
static int draw_groups(unsigned char *dst, const unsigned char *src, int n, const int *color,
                       int transparent)
{
   const uint64_t ones = 0x0101010101010101ull;
   /* 24 bits: the low three bytes of each colour, joined into 24 bytes. */
   const __m256i pack24 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
   const __m256i join24 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
   /* Which of the eight key bytes each byte of the group's pixels takes. */
   const __m256i spread =
      SIZE == 2 ? _mm256_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7,
                                   0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7)
      : SIZE == 3 ? _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,
                                     5, 5, 6, 6, 6, 7, 7, 7, -1, -1, -1, -1, -1, -1, -1, -1)
                  : _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                     4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
   const uint64_t key = KEYED ? ones * (uint64_t)transparent : 0;
   int i = 0;
   while (i + 8 <= n) {
      uint64_t v;
      memcpy(&v, src + i, 8);
      if (KEYED && v == key) {
         i += 8;
         dst += 8 * SIZE;
         continue;
      }
      uint64_t run = ones * (v & 0xFF);
      __m256i c = colors_of(v, run, color);
      if (SIZE == 3)
         c = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(c, pack24), join24);
      else if (SIZE == 2)
         c = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08);
      bool mixed = KEYED && has_zero_byte(v ^ key);
      if (mixed) {
         __m256i keep = transparent_bytes(v, transparent, spread);
         __m256i old = SIZE == 4 ? _mm256_loadu_si256((const __m256i *)dst)
                     : SIZE == 3 ? load_24(dst)
                                 : _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)dst));
         c = _mm256_blendv_epi8(c, old, keep);
      }
      do {
         if (SIZE == 4)
            _mm256_storeu_si256((__m256i *)dst, c);
         else if (SIZE == 2)
            _mm_storeu_si128((__m128i *)dst, _mm256_castsi256_si128(c));
         else if (!KEYED && i + 11 <= n)
            _mm256_storeu_si256((__m256i *)dst, c);
         else
            store_24(dst, c);
         i += 8;
         dst += 8 * SIZE;
         if (mixed || v != run || i + 8 > n)
            break;
         memcpy(&v, src + i, 8);
      } while (v == run);
   }
   return i;
}

/* The groups of a row with a transparent index where the processor has
 * AVX-512: the colours of the drawn pixels only are looked up, and a masked
 * store writes exactly their bytes, so that nothing under the group need
 * be read and blended.  Returns the pixels drawn or skipped. */
template <int SIZE>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,bmi2")))
static int draw_keyed_groups(unsigned char *dst, const unsigned char *src, int n,
                             const int *color, int transparent)
{
   const __m256i pack24 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
   const __m256i join24 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
   const __m128i key = _mm_set1_epi8((char)transparent);
   int i = 0;
   for (; i + 8 <= n; i += 8, dst += 8 * SIZE) {
      __m128i idx = _mm_loadl_epi64((const __m128i *)(src + i));
      __mmask8 drawn = (__mmask8)(_mm_cmpneq_epi8_mask(idx, key) & 0xFF);
      if (!drawn)
         continue;
      __m256i c = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), drawn,
                                               _mm256_cvtepu8_epi32(idx), color, 4);
      if (SIZE == 4) {
         _mm256_mask_storeu_epi32(dst, drawn, c);
      }
      else if (SIZE == 2) {
         c = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08);
         _mm_mask_storeu_epi16(dst, drawn, _mm256_castsi256_si128(c));
      }
      else {
         c = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(c, pack24), join24);
         /* Each pixel's bit, three times over: bit k to bits 3k .. 3k+2. */
         __mmask32 bytes = (__mmask32)(_pdep_u32(drawn, 0x249249) * 7);
         _mm256_mask_storeu_epi8(dst, bytes, c);
      }
   }
   return i;
}
#endif

/* The leading groups of eight pixels of a row of SIZE bytes a pixel, with
 * the best vector code allowed (level); returns how many pixels were drawn
 * or skipped, the caller draws the rest. */
template <int SIZE>
static int draw_groups_of_row(unsigned char *dst, const unsigned char *src, int n,
                              const int *color, int transparent, int level)
{
#ifdef ALGIF_X86_VECTORS
   bool keyed = transparent >= 0 && transparent <= 255;
   if (keyed && level >= VECTORS_AVX512)
      return draw_keyed_groups<SIZE>(dst, src, n, color, transparent);
   if (level >= VECTORS_AVX2)
      return keyed ? draw_groups<SIZE, true>(dst, src, n, color, transparent)
                   : draw_groups<SIZE, false>(dst, src, n, color, transparent);
#else
   (void)dst, (void)src, (void)n, (void)color, (void)transparent, (void)level;
#endif
   return 0;
}

/* Draws a row of n pixels of 2 or 4 bytes, whatever draw_groups leaves, or
 * all of it without the vector paths. */
template <typename PIXEL>
static void draw_row(PIXEL *dst, const unsigned char *src, int n, const int *color,
                     int transparent, int level)
{
   int i = draw_groups_of_row<(int)sizeof(PIXEL)>((unsigned char *)dst, src, n, color,
                                                  transparent, level);
   for (; i < n; i++)
      if (src[i] != transparent)
         dst[i] = (PIXEL)color[src[i]];
}

/* One 24-bit pixel as Allegro lays it out: the low three bytes of the
 * colour in the machine's byte order. */
static inline void put_pixel_24(unsigned char *p, uint32_t c)
{
#ifdef ALLEGRO_BIG_ENDIAN
   p[0] = (unsigned char)(c >> 16);
   p[1] = (unsigned char)(c >> 8);
   p[2] = (unsigned char)c;
#else
   p[0] = (unsigned char)c;
   p[1] = (unsigned char)(c >> 8);
   p[2] = (unsigned char)(c >> 16);
#endif
}

/* Draws a 24-bit row of n pixels: whatever draw_groups leaves, or all of
 * it without the vector paths (level VECTORS_NONE).  On a little-endian
 * machine a pixel's bytes are the low bytes of a stored word, so words are
 * stored whole; elsewhere the pixels go byte by byte (the cross tests on
 * s390x run that path). */
static void draw_row_24(unsigned char *dst, const unsigned char *src, int n,
                        const int *color, int transparent, int level)
{
   int i = draw_groups_of_row<3>(dst, src, n, color, transparent, level);
   dst += 3 * i;
#ifdef ALLEGRO_LITTLE_ENDIAN
   if (i == 0 && (transparent < 0 || transparent > 255 || !memchr(src, transparent, n))) {
      /* An opaque row: four pixels are twelve bytes, stored as eight and
       * four. */
      for (; i + 4 <= n; i += 4, dst += 12) {
         uint64_t c0 = (uint32_t)color[src[i]] & 0xFFFFFF;
         uint64_t c1 = (uint32_t)color[src[i + 1]] & 0xFFFFFF;
         uint64_t c2 = (uint32_t)color[src[i + 2]] & 0xFFFFFF;
         uint32_t c3 = (uint32_t)color[src[i + 3]] & 0xFFFFFF;
         uint64_t lo = c0 | c1 << 24 | c2 << 48;
         uint32_t hi = (uint32_t)(c2 >> 16) | c3 << 8;
         memcpy(dst, &lo, 8);
         memcpy(dst + 8, &hi, 4);
      }
   }
   /* One 4-byte store per pixel where the next pixel is drawn too (its
    * first byte is written right after); 3 bytes before a skipped pixel and
    * at the end of the row. */
   for (; i < n; i++, dst += 3) {
      if (src[i] == transparent)
         continue;
      uint32_t c = (uint32_t)color[src[i]];
      if (i + 1 < n && src[i + 1] != transparent)
         memcpy(dst, &c, 4);
      else
         put_pixel_24(dst, c);
   }
#else
   for (; i < n; i++, dst += 3)
      if (src[i] != transparent)
         put_pixel_24(dst, (uint32_t)color[src[i]]);
#endif
}

/* Which row of an interlaced image of h rows the file stored y as: the
 * rows of the four passes (every 8th from 0, every 8th from 4, every 4th
 * from 2, every 2nd from 1) one after another. */
static int stored_row(int y, int h)
{
   int pass1 = (h + 7) / 8, pass2 = (h + 3) / 8, pass3 = (h + 1) / 4;
   if (y % 8 == 0)
      return y / 8;
   if (y % 8 == 4)
      return pass1 + y / 8;
   if (y % 4 == 2)
      return pass1 + pass2 + y / 4;
   return pass1 + pass2 + pass3 + y / 2;
}

/* How many pixels of row y (picture order) of the frame's image its data
 * gave, from the left: all in the rows stored before the first missing
 * pixel, some in the row where it falls, none after. */
static int pixels_arrived(const ALGIF_RAW_FRAME *frame, int y)
{
   const BITMAP *image = frame->bitmap;
   int64_t total = (int64_t)image->w * image->h;
   int64_t missing = frame->missing_pixels < total ? frame->missing_pixels : total;
   if (missing <= 0)
      return image->w;
   int64_t start = (int64_t)(frame->interlaced ? stored_row(y, image->h) : y) * image->w;
   int64_t arrived = total - missing - start;
   return arrived >= image->w ? image->w : arrived > 0 ? (int)arrived : 0;
}

/* Draws the pixels of a frame's 8-bit image at (cx, cy), skipping
 * transparent ones and those its data never gave, each through its table
 * entry.  The colour of every index is worked out once per call: the
 * selected palette and colour depth cannot change while one frame is
 * drawn. */
static void draw_image(BITMAP *target, const ALGIF_RAW_FRAME *frame,
                       const ALGIF_COLOR_TABLE *table, int64_t cx, int64_t cy)
{
   BITMAP *image = frame->bitmap;
   int transparent = frame->transparent_index;
   int color[256];
   make_colors(table, color);

   int left, top, right, bottom;
   algif_writable_area(target, &left, &top, &right, &bottom);
   int64_t x0 = cx > left ? cx : left;
   int64_t y0 = cy > top ? cy : top;
   int64_t x1 = cx + image->w < right ? cx + image->w : right;
   int64_t y1 = cy + image->h < bottom ? cy + image->h : bottom;
   if (x0 >= x1 || y0 >= y1)
      return;

   int depth = bitmap_color_depth(target);
   bool direct = is_memory_bitmap(target) && _drawing_mode == DRAW_MODE_SOLID;
   int level = direct && depth != 8 ? vector_level() : VECTORS_NONE;

   for (int64_t y = y0; y < y1; y++) {
      const unsigned char *src = image->line[y - cy] + (x0 - cx);
      int n = (int)(x1 - x0);
      if (frame->missing_pixels > 0) {
         int64_t given = cx + pixels_arrived(frame, (int)(y - cy)) - x0;
         if (given <= 0)
            continue;
         n = given < n ? (int)given : n;
      }
      if (!direct) {
         for (int i = 0; i < n; i++)
            if (src[i] != transparent)
               putpixel(target, (int)(x0 + i), (int)y, color[src[i]]);
         continue;
      }
      unsigned char *row = target->line[y];
      switch (depth) {
         case 8: {
            unsigned char *dst = row + x0;
            for (int i = 0; i < n; i++)
               if (src[i] != transparent)
                  dst[i] = (unsigned char)color[src[i]];
            break;
         }
         case 15:
         case 16:
            draw_row((uint16_t *)row + x0, src, n, color, transparent, level);
            break;
         case 24:
            draw_row_24(row + x0 * 3, src, n, color, transparent, level);
            break;
         default:
            draw_row((uint32_t *)row + x0, src, n, color, transparent, level);
            break;
      }
   }
}

void algif_shown_size(const ALGIF_RAW_ANIMATION *anim, int *w, int *h)
{
   *w = anim ? anim->width : 0;
   *h = anim ? anim->height : 0;
   if (!anim || anim->frame_count == 0 || !anim->frames || !anim->frames[0].bitmap)
      return;
   const ALGIF_RAW_FRAME *first = &anim->frames[0];
   int right = first->x_offset + first->bitmap->w;
   int bottom = first->y_offset + first->bitmap->h;
   bool pixels = first->bitmap->w > 0 && first->bitmap->h > 0;
   if (pixels && (first->bitmap->w > *w || first->bitmap->h > *h)) {
      *w = right > *w ? right : *w;
      *h = bottom > *h ? bottom : *h;
   }
}

void algif_render_frame(ALGIF_RAW_ANIMATION *anim, BITMAP *bitmap, int frame,
                        int x, int y)
{
   if (!anim || !bitmap || !anim->frames || frame < 0 || frame >= anim->frame_count)
      return;
   int mask = bitmap_mask_color(bitmap);

   if (frame == 0) {
      const ALGIF_RAW_FRAME *first = &anim->frames[0];
      int w, h;
      algif_shown_size(anim, &w, &h);
      if (algif_frame_draws_opaquely(first)) {
         /* Frame 0 overwrites every pixel under it, so only the shown area
          * around it needs the mask colour. */
         fill_around(bitmap, x, y, w, h,
                     (int64_t)x + first->x_offset, (int64_t)y + first->y_offset,
                     first->bitmap->w, first->bitmap->h, mask);
      }
      else {
         fill_rect(bitmap, x, y, w, h, mask);
      }
   }
   else {
      const ALGIF_RAW_FRAME *prev = &anim->frames[frame - 1];
      int64_t px = (int64_t)x + prev->x_offset;
      int64_t py = (int64_t)y + prev->y_offset;
      if (prev->disposal == 2 && prev->bitmap) {
         fill_rect(bitmap, px, py, prev->bitmap->w, prev->bitmap->h, mask);
      }
      else if (prev->disposal == 3 && anim->saved_area) {
         blit(anim->saved_area, bitmap, 0, 0, clamp_coord(px), clamp_coord(py),
              anim->saved_area->w, anim->saved_area->h);
         destroy_bitmap(anim->saved_area);
         anim->saved_area = NULL;
      }
   }

   const ALGIF_RAW_FRAME *cur = &anim->frames[frame];
   if (!cur->bitmap || bitmap_color_depth(cur->bitmap) != 8)
      return;
   int64_t cx = (int64_t)x + cur->x_offset;
   int64_t cy = (int64_t)y + cur->y_offset;

   if (cur->disposal == 3) {
      if (anim->saved_area) {
         destroy_bitmap(anim->saved_area);
         anim->saved_area = NULL;
      }
      if (cur->bitmap->w > 0 && cur->bitmap->h > 0) {
         /* An area that cannot be held is simply not restored later. */
         BITMAP *saved = create_bitmap_ex(bitmap_color_depth(bitmap),
                                          cur->bitmap->w, cur->bitmap->h);
         if (saved) {
            clear_bitmap(saved);
            blit(bitmap, saved, clamp_coord(cx), clamp_coord(cy), 0, 0,
                 saved->w, saved->h);
            anim->saved_area = saved;
         }
      }
   }

   const ALGIF_COLOR_TABLE *table =
      cur->color_table.count ? &cur->color_table : &anim->color_table;
   draw_image(bitmap, cur, table, cx, cy);
}

/* Shared with algif.cpp; documented in internal.h, as is the next one. */
bool algif_frame_draws_opaquely(const ALGIF_RAW_FRAME *frame)
{
   BITMAP *image = frame->bitmap;
   if (!image || bitmap_color_depth(image) != 8 || frame->disposal == 3 ||
       frame->missing_pixels > 0 || _drawing_mode != DRAW_MODE_SOLID)
      return false;
   int t = frame->transparent_index;
   if (t >= 0 && t <= 255)
      for (int y = 0; y < image->h; y++)
         if (memchr(image->line[y], t, image->w))
            return false;
   return true;
}

void algif_allow_vector_paths(int level)
{
   vector_level_allowed = level < VECTORS_NONE ? VECTORS_NONE
                        : level > VECTORS_AVX512 ? VECTORS_AVX512 : level;
}

/* ---- Writer ------------------------------------------------------------ */

/* Header and logical screen descriptor as the writer makes them (the
 * reader's table, beside read_screen, has every field):
 *
 *   offset  size  value
 *   0       6     "GIF89a"
 *   6       2     width
 *   8       2     height
 *   10      1     0xF0 + (g - 1) with a global table of 2^g entries (flag,
 *                 8 bits of colour resolution, size), else 0x70
 *   11      1     background_index
 *   12      1     0, no aspect ratio
 *   13      3*2^g global table, red, green, blue
 *
 * Looping extension, unless loop_count is -1:
 *
 *   0       3     0x21 0xFF 11
 *   3       11    "NETSCAPE2.0"
 *   14      4     3, 1, loop count (2 bytes)
 *   18      1     0, terminator
 *
 * Per frame, a graphic control extension, then the image:
 *
 *   0       3     0x21 0xF9 4
 *   3       1     disposal * 4, + 1 with a transparent index
 *   4       2     delay
 *   6       1     transparent index, or 0
 *   7       1     0, terminator
 *
 *   0       1     0x2C
 *   1       8     x_offset, y_offset, width, height (2 bytes each)
 *   9       1     0x80 + (l - 1) with a local table of 2^l entries, else 0
 *   10      3*2^l local table
 *   ...           image data (LZW_encode), then 0, the terminator
 *
 * and at the end the trailer, 0x3B. */

/* Smallest e with 2^e >= count; 0 means no table is written. */
static int table_exponent(int count)
{
   int e = 0;
   for (int size = 1; size < count; size *= 2)
      e++;
   return e;
}

/* Writes entries 0 .. 2^e - 1 as red, green, blue bytes. */
static void write_palette(algif_output *out, const ALGIF_COLOR_TABLE *table, int e)
{
   for (int i = 0; i < (1 << e); i++) {
      const unsigned char rgb[3] = { table->colors[i].r, table->colors[i].g, table->colors[i].b };
      algif_write(out, rgb, 3);
   }
}

static bool fits_u16(int v) { return v >= 0 && v <= 0xFFFF; }
static bool fits_u8(int v) { return v >= 0 && v <= 0xFF; }

/* Can every field of the animation be stored as it is? */
static bool writable(const ALGIF_RAW_ANIMATION *anim)
{
   if (!anim || anim->frame_count < 0 || (anim->frame_count > 0 && !anim->frames))
      return false;
   if (!fits_u16(anim->width) || !fits_u16(anim->height) ||
       !fits_u8(anim->background_index) ||
       (anim->loop_count != -1 && !fits_u16(anim->loop_count)) ||
       anim->color_table.count < 0 || anim->color_table.count > 256)
      return false;
   for (int i = 0; i < anim->frame_count; i++) {
      const ALGIF_RAW_FRAME *fr = &anim->frames[i];
      if (!fr->bitmap || bitmap_color_depth(fr->bitmap) != 8 ||
          fr->bitmap->w <= 0 || fr->bitmap->h <= 0 ||
          !fits_u16(fr->bitmap->w) || !fits_u16(fr->bitmap->h) ||
          !fits_u16(fr->x_offset) || !fits_u16(fr->y_offset) ||
          !fits_u16(fr->delay) || fr->disposal < 0 || fr->disposal > 7 ||
          (fr->transparent_index != -1 && !fits_u8(fr->transparent_index)) ||
          fr->color_table.count < 0 || fr->color_table.count > 256)
         return false;
   }
   return true;
}

static void write_looping(algif_output *out, int loop_count)
{
   algif_putc(out, 0x21);
   algif_putc(out, 0xFF);
   algif_putc(out, 11);
   algif_write(out, "NETSCAPE2.0", 11);
   algif_putc(out, 3);
   algif_putc(out, 1);
   algif_putw(out, loop_count);
   algif_putc(out, 0);
}

/* Shared with the animation writer; documented in internal.h, as are the
 * next two. */
void algif_write_screen(algif_output *out, const ALGIF_RAW_ANIMATION *anim)
{
   int g = table_exponent(anim->color_table.count);
   algif_write(out, "GIF89a", 6);
   algif_putw(out, anim->width);
   algif_putw(out, anim->height);
   algif_putc(out, g ? 0xF0 + (g - 1) : 0x70);
   algif_putc(out, anim->background_index);
   algif_putc(out, 0);
   if (g)
      write_palette(out, &anim->color_table, g);
   if (anim->loop_count != -1)
      write_looping(out, anim->loop_count);
}

void algif_write_frame(algif_output *out, const ALGIF_RAW_FRAME *fr, bool control,
                       algif_encoder *enc)
{
   if (control) {
      algif_putc(out, 0x21);
      algif_putc(out, 0xF9);
      algif_putc(out, 4);
      algif_putc(out, fr->disposal * 4 + (fr->transparent_index != -1 ? 1 : 0));
      algif_putw(out, fr->delay);
      algif_putc(out, fr->transparent_index != -1 ? fr->transparent_index : 0);
      algif_putc(out, 0);
   }

   int l = table_exponent(fr->color_table.count);
   algif_putc(out, 0x2C);
   algif_putw(out, fr->x_offset);
   algif_putw(out, fr->y_offset);
   algif_putw(out, fr->bitmap->w);
   algif_putw(out, fr->bitmap->h);
   algif_putc(out, l ? 0x80 + (l - 1) : 0x00);
   if (l)
      write_palette(out, &fr->color_table, l);
   algif_encode_image(out, fr->bitmap, enc);
   algif_putc(out, 0);
}

int algif_close_written(PACKFILE *f, const char *filename, bool written)
{
   /* What Allegro still buffers is written out by the closing, which
    * reports a failure only through allegro_errno. */
   *allegro_errno = 0;
   if (pack_fclose(f) != 0 || *allegro_errno != 0 || !written) {
      /* A cut file would read as a shorter animation.  Only a plain file is
       * removed: the name may be a device (/dev/full fails every write). */
      struct stat st;
      if (stat(filename, &st) == 0 && S_ISREG(st.st_mode))
         remove(filename);
      return -1;
   }
   return 0;
}

/* Writes an animation that writable() accepted to out, and flushes it; the
 * result of the writes: false when one of them failed.  The frames share
 * one encoder, whose table is made once. */
static bool write_stream(algif_output *out, const ALGIF_RAW_ANIMATION *anim)
{
   algif_write_screen(out, anim);
   algif_encoder enc = { NULL, false, NULL };
   for (int i = 0; i < anim->frame_count; i++)
      algif_write_frame(out, &anim->frames[i], true, &enc);
   algif_encoder_release(&enc);
   algif_putc(out, 0x3B);
   return algif_output_flush(out);
}

int algif_write_raw_animation(PACKFILE *f, const ALGIF_RAW_ANIMATION *animation)
{
   if (!f || !writable(animation))
      return -2;
   unsigned char piece[ALGIF_OUTPUT_PIECE];
   algif_output out;
   algif_output_to_packfile(&out, f, piece);
   bool written = write_stream(&out, animation);
   return written && pack_ferror(f) == 0 ? 0 : -1;
}

int algif_save_raw_animation(AL_CONST char *filename, ALGIF_RAW_ANIMATION *animation)
{
   if (!writable(animation))
      return -2;
   PACKFILE *f = pack_fopen(filename, "w");
   if (!f)
      return -1;
   unsigned char piece[ALGIF_OUTPUT_PIECE];
   algif_output out;
   algif_output_to_own_file(&out, f, piece);
   bool written = write_stream(&out, animation) && pack_ferror(f) == 0;
   return algif_close_written(f, filename, written);
}

/* ---- Registration ------------------------------------------------------ */

void algif_init(void)
{
   register_bitmap_file_type("gif", load_gif, save_gif);
   register_datafile_object(ALGIF_DAT_GIF, load_object, algif_destroy_raw_animation);
}
