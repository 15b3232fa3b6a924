/*
 * compose.cpp - the frame compositor: a raw animation's frames drawn onto
 * Allegro bitmaps of any depth, one after another as a viewer shows them
 * (disposal, transparency, the logical screen's size).  It may use Allegro
 * and internal.h; the reader (gif.cpp) gives it its frames, and the bitmap
 * loaders (algif.cpp) and the tools call it.  The public functions are
 * documented in algif.h.
 */
#include "algif.h"
#include "internal.h"

/* For _drawing_mode: pixels are written straight into memory bitmaps only
 * while the solid drawing mode is on. */
#include <allegro/internal/aintern.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Rows of 15 to 32 bits are drawn eight pixels at a time with AVX2 where the
 * processor has it (checked at run time, so the library still runs
 * anywhere).  x86-64 only: some of the intrinsics need 64-bit registers,
 * and the vector code takes the machine to be little-endian.  Every other
 * machine gets the scalar rows. */
#if defined(__x86_64__) && defined(__GNUC__)
#define ALGIF_X86_VECTORS 1
#include <immintrin.h>
/* glibc's record of what the processor has (2.33 and later), made as the
 * program starts (see vector_level).  Not for clang: glibc 2.36's header
 * gives its answers the type _Bool, which clang knows in C only. */
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif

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
   int level = VECTORS_NONE;
#ifdef CPU_FEATURE_ACTIVE
   /* The C library asked the processor once already, as it starts every
    * program.  __builtin_cpu_supports would link the compiler's own probe,
    * run at the start of every program that links the codec, compositing
    * or not: some twenty cpuid instructions, each a trip to the host in a
    * virtual machine (6 microseconds apiece on the test machine). */
   if (CPU_FEATURE_ACTIVE(AVX2)) {
      level = VECTORS_AVX2;
      if (CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
          CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(BMI2))
         level = VECTORS_AVX512;
   }
#else
   __builtin_cpu_init();
   if (__builtin_cpu_supports("avx2")) {
      level = VECTORS_AVX2;
      if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2"))
         level = VECTORS_AVX512;
   }
#endif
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
   if (bitmap)
      algif_render_frame_masked(anim, bitmap, frame, x, y, bitmap_mask_color(bitmap));
}

/* Shared with the optimiser; documented in internal.h. */
void algif_render_frame_masked(ALGIF_RAW_ANIMATION *anim, BITMAP *bitmap, int frame, int x,
                               int y, int mask)
{
   if (!anim || !bitmap || !anim->frames || frame < 0 || frame >= anim->frame_count)
      return;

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
