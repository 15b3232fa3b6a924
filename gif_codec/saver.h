/*
 * saver.h - what the parts of the animation writer share: the colour keys
 * and maps (colour_keys.cpp), the frame differ and disposal chooser
 * (frame_diff.cpp), the frame images (frame_image.cpp) and the reduction of
 * a frame's colours (reduce.cpp), which the driver (save_animation.cpp)
 * uses and tests may; not installed.  The quantiser the reduction uses has
 * a header of its own (quantize.h).
 *
 * Bitmaps are read as "keys": 0xRRGGBB for a colour at 8 bits a component,
 * MASK_KEY for the mask colour.  Everything after reading works on keys, so
 * depths can be mixed and comparisons are plain integer ones.
 */
#ifndef ALGIF_SAVER_H
#define ALGIF_SAVER_H

#include "algif.h"
#include "internal.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace algif_saving {

const uint32_t MASK_KEY = ALGIF_NOTHING_SHOWN;   /* never a colour: colours are 24-bit */
const uint32_t MAGIC_PINK = 0xFF00FFu;
const uint32_t NO_KEY = 0xFFFFFFFFu;      /* an empty slot of a colour map */

/* ---- Colour maps (colour_keys.cpp) ------------------------------------------ */

/* Open addressing from a key to an int, growing as it fills.  The lookup
 * is inline: the writer makes one for nearly every pixel it maps. */
struct colour_map {
   uint32_t *keys;   /* NO_KEY: an empty slot */
   int *values;
   int capacity;     /* a power of two; slots */
   int count;
};

/* An empty map of capacity slots; false when memory runs out (map_free()
 * it all the same). */
bool map_init(colour_map *m, int capacity);
void map_free(colour_map *m);
void map_clear(colour_map *m);

inline unsigned map_slot(const colour_map *m, uint32_t key)
{
   return (key * 0x9E3779B1u) >> 7 & (unsigned)(m->capacity - 1);
}

/* The value of key, or null. */
inline int *map_find(const colour_map *m, uint32_t key)
{
   for (unsigned i = map_slot(m, key);; i = (i + 1) & (unsigned)(m->capacity - 1)) {
      if (m->keys[i] == key)
         return &m->values[i];
      if (m->keys[i] == NO_KEY)
         return NULL;
   }
}

/* The value of key, added with value fresh if missing (*added tells).  Null
 * when memory runs out.  (Not inline: inlined into the pixel loops that
 * call it now and then, it took the registers their common path needs.) */
int *map_add(colour_map *m, uint32_t key, int fresh, bool *added);

/* ---- Reading bitmaps as keys (colour_keys.cpp) ------------------------------ */

/* How pixels read as keys: 8-bit indices through the selected palette
 * (index 0 the mask colour, unless the save is opaque), and the key that
 * magic pink reads as: MASK_KEY, or MAGIC_PINK itself when opaque. */
struct key_reading {
   uint32_t index_keys[256];
   uint32_t pink;
   bool raw;   /* the bitmaps are 32-bit memory bitmaps whose pixels are
                  keys already (an animation played as keys: every colour
                  is one, and MASK_KEY is nothing shown) */
};

/* Keys of the 8-bit indices: the selected palette at 8 bits, index 0 the
 * mask colour (when opaque, its palette colour as the others). */
void palette_keys(uint32_t *keys, bool opaque);

/* The keys of every pixel of one bitmap, row after row. */
struct key_buffer {
   uint32_t *keys;
   int frame;        /* the source's frame it holds (the optimiser's
                        player), or -1 */
   BITMAP *bitmap;   /* whose keys they are, while its pixels stay as they
                        were read; null: none, or not known to stay */
   bool filled;      /* the keys hold a picture */
   long masks;       /* how many are MASK_KEY */
};

/* Brings buf to the keys of bitmap to.  Only pixels whose bytes differ from
 * those of the bitmap buf held are read again, compared eight at a time
 * (everything is read when the two are not memory bitmaps of one depth, or
 * buf holds no bitmap).  stays: to keeps its pixels until buf is brought to
 * another bitmap (false for bitmaps from a frame source, which may be drawn
 * anew).
 * When colours is not null, the colours of the pixels that changed are
 * added to it, until it holds more than 256.  Returns whether a key changed,
 * or -1 when memory runs out. */
int update_keys(BITMAP *to, const key_reading *rd, bool stays, key_buffer *buf,
                colour_map *colours);

/* ---- Rectangles and the frame differ (frame_diff.cpp) ----------------------- */

/* The pictures compared are key buffers of w x h, row after row. */

struct rectangle {
   int x, y, w, h;   /* w == 0: empty */
};

/* How many of the keys x0 to x1 - 1 differ between rows a and b: stretches
 * the same are passed over 16 keys at a time, so that a row in which a few
 * sprites moved costs little more than their pixels. */
inline long count_different(const uint32_t *a, const uint32_t *b, int x0, int x1)
{
   long n = 0;
   for (int x = x0; x < x1; x += 16) {
      int end = x + 16 < x1 ? x + 16 : x1;
      if (memcmp(a + x, b + x, (size_t)(end - x) * sizeof *a) != 0)
         for (int i = x; i < end; i++)
            n += a[i] != b[i];
   }
   return n;
}

/* Grows r to hold the rectangle of inclusive corners (x0, y0), (x1, y1). */
void rect_add(rectangle *r, int x0, int y0, int x1, int y1);
void rect_join(rectangle *r, const rectangle &o);

/* The smallest rectangle holding every pixel where a and b differ, and in
 * *count how many they are; rows that are the same are skipped whole. */
rectangle diff_box(const uint32_t *a, const uint32_t *b, int w, int h, long *count);
/* The same for the pixels of rectangle in alone. */
rectangle diff_box_within(const uint32_t *a, const uint32_t *b, int w, const rectangle &in,
                          long *count);

/* update_keys() for a bitmap that differs from the one buf holds only
 * within area (an animation played frame after frame, whose player knows
 * what each frame touched): only area is read.  A buf holding nothing is
 * read whole. */
int update_keys_within(BITMAP *to, const key_reading *rd, key_buffer *buf,
                       colour_map *colours, const rectangle &area);

/* How a frame that draws the target over rectangle d is disposed of, and
 * the rectangle it is stored with. */
struct disposal_choice {
   int disposal;            /* 1 stays, 2 cleared, 3 restored */
   rectangle r;                  /* never empty: one pixel when nothing changes */
   bool need_transparent;   /* the frame needs a transparent index even if
                               no pixel of it is transparent */
};

/* Chooses the disposal of frame first (the first frame or not), which
 * draws target over shown within d: only where next (the next frame's keys,
 * or null when there is none or it has no mask colour) has the mask colour
 * over a colour of this frame must a disposal clear anything. */
disposal_choice choose_disposal(const uint32_t *target, const uint32_t *next,
                                const uint32_t *shown, int w, int h, const rectangle &d,
                                bool first);

/* ---- Frame images (frame_image.cpp) ---------------------------------------- */

/* How a frame writes the pixels of its rectangle that already show what
 * they should: as their colours or as transparent. */
enum unchanged_pixels { AS_COLOURS, AS_TRANSPARENT };

/* What a frame's image is made from: target, what the frame is to show,
 * and shown, what a decoder shows before it, w keys a row each. */
struct frame_pictures {
   const uint32_t *target, *shown;
   int w;
};

/* Sets entry i of t to the colour key (black for MASK_KEY). */
void set_table_entry(ALGIF_COLOR_TABLE *t, int i, uint32_t key);
/* The colour key of entry i of t. */
uint32_t table_key(const ALGIF_COLOR_TABLE *t, int i);

/* The LZW minimum code size of an image whose largest index is i. */
int code_size(int i);

/* Builds the image of rectangle r into image (8-bit, r.w x r.h) with the
 * global table, whose colours global_map gives the indices of (it gets an
 * entry for MASK_KEY) and whose transparent slot is slot, or -1.  The
 * image's transparent index is the slot, or the lowest index the image does
 * not use when that needs fewer bits (or when there is no slot).  *bits
 * receives the image's minimum code size.  Returns false when a colour is
 * not in the table or a transparent index is needed and none is free. */
bool build_global_image(const frame_pictures &p, const rectangle &r,
                        unchanged_pixels unchanged, bool need_transparent,
                        colour_map *global_map, int slot, BITMAP *image, int *transparent,
                        int *bits);

/* The same with a table of the frame's own: its colours in the order they
 * first appear, the transparent entry last.  Returns false when they do not
 * fit 256 entries.  m is the scratch map of the table's colours. */
bool build_local_image(const frame_pictures &p, const rectangle &r,
                       unchanged_pixels unchanged, bool need_transparent, colour_map *m,
                       BITMAP *image, ALGIF_COLOR_TABLE *table, int *transparent);

/* The other index each pixel of the image of r (built as above, with
 * entries, the map of its table's colours, and its transparent index, or
 * -1) may be written as and still show what it must (algif_lossy's
 * alternative): a pixel that already shows its colour may be the
 * transparent index, and the transparent index there may be that colour's
 * entry, when the table has it; other pixels have none (their own). */
void find_alternatives(const frame_pictures &p, const rectangle &r, const BITMAP *image,
                       int transparent, const colour_map *entries, BITMAP *alternative);

/* ---- Reducing a frame's colours (reduce.cpp) ----------------------------- */

/* What a reduction works on: target, what the frame is to show, which it
 * changes; shown, what a decoder shows before the frame; keys, the frame's
 * bitmap; w keys a row each.  The frame draws the pixels where the target
 * differs from shown and is not MASK_KEY. */
struct reduction_pictures {
   uint32_t *target;
   const uint32_t *shown, *keys;
   int w;
};

struct nearest_finder;

/* Pixels x0 to x1 - 1 of row y. */
struct span {
   int y, x0, x1;
};

/* How frames are reduced (see algif.h), and what the reduction keeps from
 * frame to frame. */
struct reducer {
   bool dither;
   int lossy;     /* the largest distance() from the colour shown at which a
                     changed pixel keeps it (0: none) */
   int string_error;    /* the largest distance() at which the encoder may
                           write a near colour that makes its strings
                           longer, in frames not dithered (0: none) */
   int colours;         /* the most a reduced frame keeps: 2..255 */
   int still_colours;   /* the same for a frame that stays (reduce_frame) */
   colour_map replaced;   /* colour -> the colour a reduction gave it: every
                             colour without dithering, those near a colour
                             kept with it; the driver maps later frames'
                             pixels of those colours the same way */
   bool later_frames;     /* whether frames follow the one reduced: when
                             none do, replaced is left as it is */

   /* Working memory */
   colour_map histogram;     /* colours to reduce, with their counts */
   colour_map palette_map;   /* a reduced frame's palette: colour -> entry */
   int16_t *nearest_cache;   /* entry nearest to each cell of colours, or -1 */
   nearest_finder *finder;
   uint32_t *cell_sums;      /* per cell of the cache: zero but while counting */
   int *touched;             /* the cells counted */
   int *errors;              /* error diffusion: two rows of three components */
   span *spans;              /* the frame's pixels to draw lie in these, */
   int span_count, span_capacity;   /* row after row, left to right */
   long span_pixels;         /* how many pixels the spans hold */
};

/* The settings of a quality 1 to 100 (algif.h's ALGIF_SAVE_QUALITY), with or
 * without dithering. */
void reducer_settings(reducer *r, int quality, bool dither);

/* The reducer's memory (after reducer_settings), for pictures w keys wide.
 * False when memory runs out; reducer_free() it all the same, and a
 * reducer zeroed and never made. */
bool reducer_init(reducer *r, int w);
void reducer_free(reducer *r);

/* How many colours the frame draws within d, counting stops past 256, in
 * the scratch map m; -1 when memory runs out. */
int new_colours(const reduction_pictures &p, const rectangle &d, colour_map *m);

/* Reduces the colours the frame draws within d: a pixel within r->lossy of
 * the colour shown keeps it, and the others take a colour of a palette
 * made for them, the nearest, or with dithering by error diffusion.  The
 * palette has r->colours, or when the frame stays (the next frame leaves
 * it mostly as it is, or it is shown long) r->still_colours, made with
 * more care: the eye dwells on what stays, where a smooth gradient's
 * banding or grain shows, and its bytes are paid once.  Returns false when
 * memory runs out. */
bool reduce_frame(reducer *r, const reduction_pictures &p, const rectangle &d, bool stays);

}  // namespace algif_saving

#endif
