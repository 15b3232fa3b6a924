/*
 * gif.cpp - the GIF layer: raw animations, the stream reader, the writer
 * and the registration with Allegro, in that order (the frame compositor,
 * which draws what the reader gives, is compose.cpp).  It may use Allegro,
 * internal.h and the LZW coder (LZW_decode, LZW_encode); the bitmap-level
 * loaders and saver (algif.cpp) sit on top of it.  The public functions are
 * documented in algif.h.
 */
#include "algif.h"
#include "internal.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
   for (int i = 0; i < anim->extension_count; i++)
      free(anim->extensions[i].data);
   free(anim->extensions);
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

/* Sub-blocks from the length byte at in on, through their terminator, as
 * they stand: into a new block of *size bytes at *data (from malloc()).
 * Returns BLOCK_OK; BLOCK_END when the file ends first; BLOCK_FAIL when
 * memory runs out (or the block would need more bytes than an int counts).
 * Nothing is kept unless the result is BLOCK_OK. */
static block_result read_sub_blocks(algif_input *in, unsigned char **data, int *size)
{
   unsigned char *block = NULL;
   size_t used = 0, capacity = 0;
   block_result result = BLOCK_OK;
   for (;;) {
      int length = algif_getc(in);
      if (length == EOF) {
         result = BLOCK_END;
         break;
      }
      /* Room for this sub-block and a terminator after it: most blocks
       * are one sub-block (or none), and take just their size. */
      size_t need = used + 1 + (size_t)length + (length ? 1 : 0);
      if (need > INT_MAX) {
         result = BLOCK_FAIL;
         break;
      }
      if (need > capacity) {
         size_t grown = capacity ? capacity * 2 : need;
         while (grown < need)
            grown *= 2;
         void *bigger = realloc(block, grown);
         if (!bigger) {
            result = BLOCK_FAIL;
            break;
         }
         block = (unsigned char *)bigger;
         capacity = grown;
      }
      block[used++] = (unsigned char)length;
      if (length == 0)
         break;
      if (algif_input_read(in, block + used, length) != length) {
         result = BLOCK_END;
         break;
      }
      used += (size_t)length;
   }
   if (result != BLOCK_OK) {
      free(block);
      return result;
   }
   /* Many blocks must not each hold a larger buffer. */
   void *exact = used < capacity ? realloc(block, used) : block;
   *data = exact ? (unsigned char *)exact : block;
   *size = (int)used;
   return BLOCK_OK;
}

/* Is the block after the label 0xFF the looping extension?  Then
 * *loops receives its count. */
static bool looping_block(const unsigned char *data, int size, int *loops)
{
   /* 11, "NETSCAPE2.0" or "ANIMEXTS1.0", 3, id 1, the count (2 bytes), ...
    * Only sub-block 1 is the loop count; a block with another (buffering,
    * say) is an application extension like any other. */
   if (size < 17 || data[0] != 11 ||
       (memcmp(data + 1, "NETSCAPE2.0", 11) != 0 && memcmp(data + 1, "ANIMEXTS1.0", 11) != 0) ||
       data[12] != 3 || data[13] != 1)
      return false;
   *loops = data[14] | data[15] << 8;
   return true;
}

/* Appends a block of the file to anim's extensions, counting its cost, or
 * takes the loop count from it.  The block's data becomes anim's.  Returns
 * false when memory runs out (then the data is released). */
static bool keep_extension(ALGIF_RAW_ANIMATION *anim, int *capacity, long long *total_cost,
                           int label, unsigned char *data, int size)
{
   int loops;
   if (label == 0xFF && looping_block(data, size, &loops)) {
      anim->loop_count = loops;
      free(data);
      return true;
   }
   if (anim->extension_count == *capacity) {
      int grown = *capacity ? *capacity * 2 : 4;
      void *more = *capacity < INT_MAX / 2
                      ? realloc(anim->extensions, (size_t)grown * sizeof *anim->extensions)
                      : NULL;
      if (!more) {
         free(data);
         return false;
      }
      anim->extensions = (ALGIF_EXTENSION *)more;
      *capacity = grown;
   }
   ALGIF_EXTENSION *e = &anim->extensions[anim->extension_count++];
   e->label = label;
   e->frame = anim->frame_count;
   e->size = size;
   e->data = data;
   *total_cost += ALGIF_EXTENSION_COST(size);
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
 *   1       11    identifier and authentication code: for the looping
 *                 extension "NETSCAPE2.0" (or "ANIMEXTS1.0", the same
 *                 block under another name, which browsers honour too)
 *   12      1     sub-block length, 3 for the looping sub-block
 *   13      1     sub-block id, 1 for the loop count
 *   14      2     loop count, 0 = forever
 *   16      ...   sub-blocks, normally just the 0 terminator
 *
 * Comment extension, after the label 0xFE: sub-blocks of text.
 *
 * Comments and application extensions other than the looping one are
 * kept from the block size byte on, through the terminator, whatever they
 * hold (a block size other than 11 is their first sub-block's length).
 * The end of the file anywhere in an extension ends the stream as the
 * trailer would; that extension is not kept. */
static block_result read_extension(algif_input *in, ALGIF_RAW_ANIMATION *anim,
                                   ALGIF_RAW_FRAME *pending, int *capacity,
                                   long long *total_cost)
{
   int label = algif_getc(in);
   if (label == 0xFE || label == 0xFF) {
      unsigned char *data;
      int size;
      block_result result = read_sub_blocks(in, &data, &size);
      if (result != BLOCK_OK)
         return result;
      return keep_extension(anim, capacity, total_cost, label, data, size) ? BLOCK_OK
                                                                          : BLOCK_FAIL;
   }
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

   /* Plain text and unknown labels: the size byte is the first sub-block
    * length. */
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
 * be trusted.  The image keeps what its data gave before the damage, first
 * or not, as a browser shows the rows of a picture whose download stopped:
 * one bad code in the last frame of an animation costs the rows after it,
 * not the frame.  An image that gave no pixel at all is dropped (the first
 * one fails the file: there is no picture).
 *
 * The images read so far must be paid for by the bytes read so far, this
 * image's data included (ALGIF_TOTAL_PIXELS_FOR): so it is checked once the
 * data is in, and only then are the pixels the data did not reach cleared.
 * Until then an image takes the memory its data filled; the rest of its
 * bitmap (up to ALGIF_MAX_PIXELS) is reserved but not touched.  An image
 * declaring more than ALGIF_MAX_PIXELS after frames ends the stream before
 * it, keeping them: no decoder here could show it, and the frames before it
 * are whole.  The first such image, and images that cost more than the
 * file pays for, fail the whole stream, except one met in junk (after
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
   if (packed == EOF) {
      anim->damage |= ALGIF_DAMAGE_CUT;
      return BLOCK_DROP;
   }

   if ((long long)w * h > ALGIF_MAX_PIXELS)
      return anim->frame_count ? BLOCK_DROP : BLOCK_FAIL;

   if (packed & 0x80) {
      pending->color_table.count = 1 << ((packed & 7) + 1);
      if (!read_palette(in, &pending->color_table)) {
         anim->damage |= ALGIF_DAMAGE_CUT;
         return BLOCK_DROP;
      }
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
   if (paid && decoded < 0)
      anim->damage |= decoded == -1 ? ALGIF_DAMAGE_CUT : ALGIF_DAMAGE_INVALID;
   /* A damaged image is kept when any of its pixels arrived. */
   bool keep = decoded >= 0 || reached > 0;
   if (!paid || !keep) {
      destroy_bitmap(bmp);
      return !paid ? over_limits : BLOCK_DROP;
   }
   clear_after(bmp, reached);
   pending->interlaced = (packed & 0x40) != 0;
   pending->missing_pixels = (int)((int64_t)w * h - reached);
   if (pending->missing_pixels)
      anim->damage |= ALGIF_DAMAGE_SHORT_DATA;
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
   int capacity = 0, extension_capacity = 0;
   long long total_pixels = 0;   /* the cost of the images and kept blocks */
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
         result = read_extension(in, anim, &pending, &extension_capacity, &total_pixels);
         if (result == BLOCK_END)
            anim->damage |= ALGIF_DAMAGE_CUT;
      }
      else if (c == 0x3B || c == EOF) {
         if (c == EOF)
            anim->damage |= ALGIF_DAMAGE_CUT;
         break;
      }
      else {
         in_junk = true;
         anim->damage |= ALGIF_DAMAGE_STRAY_BYTES;
         continue;   /* stray bytes between blocks */
      }
      if (result == BLOCK_OK)
         continue;
      /* An image cut short or invalid keeps the frames before it, if any. */
      if (result == BLOCK_FAIL || (result == BLOCK_DROP && anim->frame_count == 0)) {
         algif_destroy_raw_animation(anim);
         return NULL;
      }
      if (result == BLOCK_DROP)
         anim->damage |= ALGIF_DAMAGE_DROPPED;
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
 * Per frame, the kept extensions that stand before it, each
 *
 *   0       1     0x21
 *   1       1     label, 0xFE or 0xFF
 *   2       size  data: sub-blocks through the 0 terminator, as kept
 *
 * then a graphic control extension, then the image:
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
 * and at the end the extensions after the last frame and the trailer,
 * 0x3B. */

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

/* Are the size bytes at data sub-blocks, each a length and that many
 * bytes, the first zero length being the last byte?  A decoder walks them
 * so: anything else would take the blocks after it for data, or the data
 * for blocks. */
static bool well_formed_sub_blocks(const unsigned char *data, int size)
{
   if (!data || size < 1)
      return false;
   long at = 0;
   while (at < size - 1 && data[at] != 0)
      at += 1 + data[at];
   return at == size - 1 && data[at] == 0;
}

/* Can the extensions be written where their frame fields put them, to be
 * read back as they are?  The looping extension would come back as the
 * loop count. */
static bool writable_extensions(const ALGIF_RAW_ANIMATION *anim)
{
   if (anim->extension_count < 0 || (anim->extension_count > 0 && !anim->extensions))
      return false;
   int frame = 0, loops;
   for (int i = 0; i < anim->extension_count; i++) {
      const ALGIF_EXTENSION *e = &anim->extensions[i];
      if ((e->label != 0xFE && e->label != 0xFF) || e->frame < frame ||
          e->frame > anim->frame_count || !well_formed_sub_blocks(e->data, e->size) ||
          (e->label == 0xFF && looping_block(e->data, e->size, &loops)))
         return false;
      frame = e->frame;
   }
   return true;
}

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
   return writable_extensions(anim);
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

void algif_write_extensions(algif_output *out, const ALGIF_RAW_ANIMATION *anim, int frame,
                            int *next)
{
   for (; *next < anim->extension_count && anim->extensions[*next].frame == frame; ++*next) {
      const ALGIF_EXTENSION *e = &anim->extensions[*next];
      algif_putc(out, 0x21);
      algif_putc(out, e->label);
      algif_write(out, e->data, (size_t)e->size);
   }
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
   int next = 0;
   for (int i = 0; i < anim->frame_count; i++) {
      algif_write_extensions(out, anim, i, &next);
      algif_write_frame(out, &anim->frames[i], true, &enc);
   }
   algif_write_extensions(out, anim, anim->frame_count, &next);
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
