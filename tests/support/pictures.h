// Bitmaps and colour tables for the tests: pictures from index lists, a
// repeatable pseudo-random picture, and the pixels of a bitmap as bytes to
// compare whole.
#pragma once

#include "bytes.h"

#include "algif.h"

#include <functional>
#include <string>
#include <vector>

// A picture written readably: one string a row, one letter a pixel.
typedef std::vector<std::string> letter_picture;

// The picture on bmp (any depth) as letters: letter(bmp, pixel) names each
// getpixel() value, the test's own colours deciding how.
letter_picture read_letters(BITMAP *bmp, const std::function<char(BITMAP *, int)> &letter);

// A new 8-bit memory bitmap holding the given indices in row order.
BITMAP *make_indexed_bitmap(int w, int h, const bytes &pixels);

// The indices of an 8-bit bitmap in row order.
bytes bitmap_indices(BITMAP *bmp);

// Every pixel of a bitmap of any depth as the four bytes of its getpixel()
// value, in row order: pictures compare whole, whatever their depth.
bytes pixels_of(BITMAP *bmp);

// A deterministic 8-bit picture.  Indices are drawn from 0..max_index with
// a small xorshift generator seeded with seed; each drawn index is repeated
// run times (run 1 gives noise, larger runs give long LZW strings).  The
// last pixel is max_index, so the largest index is known.
BITMAP *make_test_picture(int w, int h, int max_index, uint32_t seed, int run = 1);

// Sets t to count entries, all 256 of them different from each other (so a
// shifted or cut table shows) and, for another salt, from those of another
// table.
void fill_distinct_table(ALGIF_COLOR_TABLE *t, int count, int salt);
