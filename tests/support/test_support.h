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

// Regular files under dir (recursively), sorted, whose names end in suffix
// ("" for all); folders named build* and .git are passed over.
std::vector<std::string> files_under(const std::string &dir, const std::string &suffix);

// Opens a read-only packfile over a copy of data (Allegro's vtable packfile).
PACKFILE *open_memory_packfile(const bytes &data);

// A new 8-bit memory bitmap holding the given indices in row order.
BITMAP *make_indexed_bitmap(int w, int h, const bytes &pixels);
bytes bitmap_indices(BITMAP *bmp);

// Every pixel of a bitmap of any depth as the four bytes of its getpixel()
// value, in row order: pictures compare whole, whatever their depth.
bytes pixels_of(BITMAP *bmp);

// ---- Small GIF streams built from readable parts -------------------------
// Each function returns the bytes of one piece; a test appends the pieces in
// file order and ends with the trailer byte 0x3B.

// Image data that sends every pixel as its own colour code: the minimum code
// size byte, the codes in sub-blocks of block_length and the terminator.  A
// clear code comes first and again whenever the next code would otherwise be
// one bit wider, so every code has min_code_size + 1 bits.
bytes literal_image_data(const bytes &pixels, int min_code_size,
                         int block_length = 255);

// Signature, logical screen descriptor and, when table is not empty, a
// global colour table.  table holds r, g, b triples; its entry count must be
// a power of two from 2 to 256.
bytes gif_screen(int width, int height, const bytes &table = bytes(),
                 const char *signature = "GIF89a", int background = 0);

// Graphic control extension; transparent -1 leaves the flag clear.
bytes gif_control(int disposal, int delay, int transparent);

// NETSCAPE2.0 looping extension with the given loop count.
bytes gif_looping(int loops);

// Image descriptor, optional local table (r, g, b triples, power-of-two
// count) and literal image data of pixels, given in stored row order.  The
// minimum code size is the smallest from 2 up that holds every pixel.
bytes gif_image(int x, int y, int width, int height, const bytes &pixels,
                const bytes &local_table = bytes(), bool interlaced = false);

// ---- Writing side -------------------------------------------------------

// A path under the test's temporary folder where no file exists (any old
// one is removed), for tests that check whether a file gets created.
std::string fresh_temp_path(const std::string &name);
bool file_exists(const std::string &path);

// What LZW_encode writes for bmp: the minimum code size byte and the data
// sub-blocks (through a real file packfile).
bytes lzw_encode_bytes(BITMAP *bmp);

// The lengths of the data sub-blocks of image data as LZW_encode writes it
// (minimum code size byte first, no terminator).  A zero length, or a
// sub-block that runs past the end, ends the list with -1.
std::vector<int> image_data_block_lengths(const bytes &image_data);

// A deterministic 8-bit picture.  Indices are drawn from 0..max_index with
// a small xorshift generator seeded with seed; each drawn index is repeated
// run times (run 1 gives noise, larger runs give long LZW strings).  The
// last pixel is max_index, so the largest index is known.
BITMAP *make_test_picture(int w, int h, int max_index, uint32_t seed, int run = 1);

// Checks, with gtest expectations, that read is what the reader gives for a
// file written from written: the same fields and pixels, except that a
// table's count reads back as its written size (the next power of two, 0 for
// 0 or 1 entries) with the entries past the written size zero.  context
// names the case in failure messages.
void expect_animation_reads_back(const ALGIF_RAW_ANIMATION *written,
                                 const ALGIF_RAW_ANIMATION *read,
                                 const std::string &context);
