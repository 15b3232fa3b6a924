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
