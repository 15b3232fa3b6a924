/*
 * quantize.h - the animation writer's colour reduction (quantize.cpp),
 * shared with the writer and with its tests; not installed.  Colours are
 * keys 0xRRGGBB, 8 bits a component.
 *
 * Reduction is median cut in three named steps: cut_boxes (the colours
 * into boxes, each giving its mean), refine_palette (the means moved to
 * where their colours are) and keep_off_pink (no new colour that a decoder
 * would take for the mask colour).  median_cut runs all three.
 */
#ifndef ALGIF_QUANTIZE_H
#define ALGIF_QUANTIZE_H

#include <stdint.h>

namespace algif_saving {

/* A colour of a picture and how many pixels have it. */
struct weighted_colour {
   uint32_t key;
   uint32_t weight;
};

/* Component axis of a key: 0 red, 1 green, 2 blue. */
inline int channel(uint32_t key, int axis)
{
   return (int)(key >> (16 - 8 * axis)) & 255;
}

/* How much a difference along each axis counts: the eye tells greens
 * apart best and blues worst, so a palette spends its colours where they
 * show.  A weighted squared distance of 9 is one step of every component. */
const int AXIS_WEIGHT[3] = { 3, 4, 2 };

/* The weighted squared distance between two colours (at most 9 * 255 * 255,
 * well within an int of 32 bits). */
inline int distance(uint32_t a, uint32_t b)
{
   int dr = channel(a, 0) - channel(b, 0);
   int dg = channel(a, 1) - channel(b, 1);
   int db = channel(a, 2) - channel(b, 2);
   return AXIS_WEIGHT[0] * dr * dr + AXIS_WEIGHT[1] * dg * dg + AXIS_WEIGHT[2] * db * db;
}

/* ---- Perceived colour ------------------------------------------------------ */

/* A colour in OKLab, a space in which equal distances look about equally
 * different: lightness 0..1, and two opponent axes of about -0.4..0.4. */
struct perceived {
   float l, a, b;
};

perceived perceive(uint32_t key);

/* How different two colours look: the OKLab distance (a just noticeable
 * difference is about 0.02). */
float perceived_distance(const perceived &p, const perceived &q);

/* ---- Nearest colour ------------------------------------------------------ */

/* A palette sorted by green, so that a nearest-colour search can stop once
 * green alone is farther than the best match found. */
struct search_palette {
   uint32_t keys[256];
   int index[256];   /* position in the palette it came from */
   int count;
   int16_t first[256];   /* per green, where the colours of that green or more begin */
};

/* Sorts the count (1 to 256) colours of palette for nearest(). */
void prepare_search(search_palette *sp, const uint32_t *palette, int count);
/* The position in the palette of a colour nearest to key. */
int nearest(const search_palette *sp, uint32_t key);

/* ---- The nearest-colour cache -------------------------------------------- */

/* For the pixels of a reduced frame, far more than its colours: cells of
 * 4 x 4 x 4 colours, each holding the entry nearest to its middle; that
 * entry and its NEIGHBOURS nearest entries are then searched for the colour
 * itself, so that where the palette is denser than the cells (a smooth
 * gradient) the colour found is still the nearest, and dithering makes no
 * grain of its own. */
const int CACHE_CELLS = 1 << 18;
const int NEIGHBOURS = 7;
const int CANDIDATES = NEIGHBOURS + 1;   /* an entry and its neighbours */

/* The cell of a colour; cells are numbered red, green, blue, 6 bits each. */
inline int cache_cell(uint32_t key)
{
   return (int)((key >> 18 & 63) << 12 | (key >> 10 & 63) << 6 | (key >> 2 & 63));
}

/* The middle of the cell of key. */
inline uint32_t cell_centre(uint32_t key)
{
   return (key & 0xFCFCFCu) | 0x020202u;
}

/* Colours found lately, by the low bits of a hash of the colour: dithered
 * colours repeat enough for this to spare most searches. */
const int RECENT = 1 << 14;

const int FILLED_MOST = 1 << 15;

/* A pixel this near (distance()) to a colour kept takes it without
 * dithering: two steps of every component, which the eye hardly tells
 * apart, and which dithering would turn into grain that costs bytes. */
const int NEAR_ENOUGH = 9 * 2 * 2;

/* The cache's mark of a cell no colour of which lies within NEAR_ENOUGH
 * of an entry: its middle is farther than FAR_FROM from every entry (a
 * colour of a cell lies within 9 * 2 * 2 of its middle, and distance()'s
 * square root obeys the triangle rule). */
const int FAR_CELL = 0x100;
const int FAR_FROM = 4 * NEAR_ENOUGH;

struct nearest_finder {
   const uint32_t *palette;
   int count;
   search_palette sp;
   int16_t *cache;   /* CACHE_CELLS: the cell's value (cell_start()), or -1 */
   /* Per entry, the entry itself and its NEIGHBOURS nearest: their
    * components (side by side, so that the distances to all of them are
    * computed at once) and their entries. */
   int32_t candidate[256][3][CANDIDATES];
   uint8_t candidate_entry[256][CANDIDATES];
   uint8_t palette_cells[CACHE_CELLS / 8];   /* a bit per cell: holds an entry */
   uint32_t recent_key[RECENT];
   uint8_t recent_entry[RECENT];
   /* The cells of cache filled since it was last cleared, so that a frame
    * in which little changes clears those alone; -1: not known (cleared
    * whole next time), as when there are more than FILLED_MOST. */
   int filled[FILLED_MOST];
   int filled_count;
};

/* Makes f ready for the count (1 to 256) colours of palette, which must
 * outlive its use, with cache (CACHE_CELLS entries, the caller's, kept from
 * one palette to the next).  Set f->filled_count to -1 before the first
 * call: the cache is cleared whole then, and afterwards only where it was
 * filled. */
void prepare_finder(nearest_finder *f, const uint32_t *palette, int count, int16_t *cache);

/* The candidate of entry e nearest to key.  Distance and candidate go
 * together as distance * CANDIDATES + candidate, so that the nearest is a
 * plain minimum: no branch the processor cannot foretell. */
inline int nearest_candidate(const nearest_finder *f, int e, uint32_t key)
{
   int r = channel(key, 0), g = channel(key, 1), b = channel(key, 2);
   const int32_t *cr = f->candidate[e][0], *cg = f->candidate[e][1], *cb = f->candidate[e][2];
   int d[CANDIDATES];
   for (int j = 0; j < CANDIDATES; j++) {
      int dr = cr[j] - r, dg = cg[j] - g, db = cb[j] - b;
      d[j] = (AXIS_WEIGHT[0] * dr * dr + AXIS_WEIGHT[1] * dg * dg + AXIS_WEIGHT[2] * db * db) *
                CANDIDATES + j;
   }
   int best = d[0];
   for (int j = 1; j < CANDIDATES; j++)
      best = best < d[j] ? best : d[j];
   return f->candidate_entry[e][best % CANDIDATES];
}

/* Whether the cell of key holds an entry of the palette: a bit per cell
 * spares most pixels a look-up of the colour itself. */
inline bool cell_holds_entry(const nearest_finder *f, uint32_t key)
{
   int cell = cache_cell(key);
   return f->palette_cells[cell >> 3] >> (cell & 7) & 1;
}

/* The cache's value for the cell of key: the entry nearest to its middle,
 * with FAR_CELL or not. */
inline int cell_start(nearest_finder *f, uint32_t key)
{
   int cell = cache_cell(key);
   int v = f->cache[cell];
   if (v < 0) {
      uint32_t centre = cell_centre(key);
      v = nearest(&f->sp, centre);
      if (distance(f->palette[v], centre) > FAR_FROM)
         v |= FAR_CELL;
      f->cache[cell] = (int16_t)v;
      if (f->filled_count == FILLED_MOST)
         f->filled_count = -1;
      else if (f->filled_count >= 0)
         f->filled[f->filled_count++] = cell;
   }
   return v;
}

/* The entry of a colour nearest to key, or as near as makes no difference. */
inline int find_nearest(nearest_finder *f, uint32_t key)
{
   unsigned slot = (key * 0x9E3779B1u) >> 18 & (RECENT - 1);
   if (f->recent_key[slot] == key)
      return f->recent_entry[slot];
   int best = nearest_candidate(f, cell_start(f, key) & 255, key);
   f->recent_key[slot] = key;
   f->recent_entry[slot] = (uint8_t)best;
   return best;
}

/* ---- Median cut ------------------------------------------------------------ */

/* Reduces the n colours of c (n > limit, limit at most 256) to at most
 * limit: cut_boxes, refine_palette (passes), keep_off_pink.  Fills palette
 * and returns its count; c is reordered. */
int median_cut(weighted_colour *c, int n, int limit, uint32_t *palette, int passes = 2);

/* Step 1: cuts the colours into at most limit boxes, each time splitting the
 * box of largest squared error at the weighted median of its widest axis
 * (error and width both weighted as distance() weighs the axes);
 * palette receives the weighted mean of each box.  Returns the count of
 * boxes (fewer than limit when fewer boxes hold more than one colour).  c is
 * reordered, box by box. */
int cut_boxes(weighted_colour *c, int n, int limit, uint32_t *palette);

/* Step 2: passes (k-means iterations) moving every palette colour to the
 * weighted mean of the colours of c nearest to it (a colour nearest to none
 * stays).  Leaves the palette as it is when memory runs out. */
void refine_palette(const weighted_colour *c, int n, uint32_t *palette, int count,
                    int passes = 2);

/* Could a decoder at some colour depth take this colour for magic pink
 * (255, 0, 255), Allegro's mask colour?  15- and 16-bit bitmaps and the
 * 8-bit mapping keep only the top bits. */
bool near_pink(uint32_t key);

/* Step 3: a palette colour near magic pink gives way to the colour of c
 * nearest to it, so that reduction never makes a pixel that was not near
 * it look masked to a decoder at 8, 15 or 16 bits. */
void keep_off_pink(const weighted_colour *c, int n, uint32_t *palette, int count);

}  // namespace algif_saving

#endif
