// A deliberately literal LZW encoder for GIF image data: the table is
// searched linearly, pixels are read one by one with getpixel and codes are
// packed bit by bit.  It is slow on purpose; tests hold the codec's encoder
// to its exact output (same code choices, same widths, same sub-blocks).
#pragma once

#include "gif_bytes.h"

#include <vector>

// The codes, in stream order, that the encoder writes for the pixels of the
// 8-bit bitmap bmp (at least 1x1), starting with the clear code and ending
// with the end code.  *min_code_size receives the minimum code size when not
// null.
std::vector<lzw_code> reference_lzw_codes(BITMAP *bmp, int *min_code_size = nullptr);

// The complete image data for bmp: the minimum code size byte followed by
// the data sub-blocks (255 bytes each, the last one shorter), without the
// zero-length terminator.  Bits after the end code are zero.
bytes reference_lzw_encode(BITMAP *bmp);

// How many pixels of bmp, in row order, the encoder reads until the string
// table is full: the last of them assigns code 4095.  0 when the table never
// fills.
long reference_pixels_to_full_table(BITMAP *bmp);
