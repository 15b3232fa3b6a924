// Deliberately literal versions of the codec's decoder and compositor: the
// decoder gathers codes bit by bit, keeps prefix/suffix/depth per code and
// writes every pixel with putpixel while walking prefix links; the
// compositor converts every pixel with getpixel, makecol and putpixel.  They
// are slow on purpose; tests require the codec's fast paths to give exactly
// what these give.
#pragma once

#include "algif.h"

// Decodes image data (minimum code size byte and sub-blocks) from f into the
// 8-bit bitmap bmp, pixel n at (n % w, n / w) through putpixel, so the
// bitmap's clipping rectangle decides what is kept.  Results as LZW_decode:
// 0 at the end code or once the bitmap is full (the rest of the data then
// skipped through its terminator), 1 at a terminator before that, -1 at the
// end of the file, -2 for a minimum code size above 11 or a code naming an
// entry that has not been filled.
int reference_lzw_decode(PACKFILE *f, BITMAP *bmp);

// The size of the picture anim shows, as algif_shown_size gives it: the
// screen, enlarged to hold a first frame (with pixels) wider or taller than
// it.
void reference_shown_size(const ALGIF_RAW_ANIMATION *anim, int *w, int *h);

// Draws frame number frame of anim onto target at (x, y) as
// algif_render_frame does: disposal of the previous frame, the saved area
// for disposal 3, then one getpixel/makecol/putpixel per image pixel.
void reference_render_frame(ALGIF_RAW_ANIMATION *anim, BITMAP *target, int frame,
                            int x, int y);
