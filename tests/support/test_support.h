// Helpers shared by the codec's tests: Allegro start-up without a display,
// GIF streams built from readable descriptions, and memory packfiles.
#pragma once

#include "algif.h"

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes;

// Starts Allegro once per process with the SYSTEM_NONE driver (memory
// bitmaps, packfiles and makecol work; no display, no timers).
void start_allegro_headless();

// Packs LZW codes least significant bit first, as GIF image data does.
// Each code comes with its own width, so tests spell out width changes.
struct code_packer {
   bytes out;
   uint32_t bits = 0;
   int nbits = 0;
   void put(int code, int width);
   bytes finish();   // the packed bytes, last byte padded with zeros
};

// Splits data into sub-blocks of the given length (the last may be
// shorter) and appends the zero terminator.
bytes sub_blocks(const bytes &data, int block_length = 255);

// Little builders for GIF streams.
void put16(bytes &b, int v);
void append(bytes &b, const bytes &more);

// Writes bytes to a fresh file under the test's temporary folder and
// returns its path.
std::string write_temp_file(const std::string &name, const bytes &data);
bytes read_file(const std::string &path);

// Opens a read-only packfile over a copy of data (Allegro's vtable packfile).
PACKFILE *open_memory_packfile(const bytes &data);

// A new 8-bit memory bitmap holding the given indices in row order.
BITMAP *make_indexed_bitmap(int w, int h, const bytes &pixels);
bytes bitmap_indices(BITMAP *bmp);
