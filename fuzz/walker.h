// An independent look at a GIF stream, for the differential fuzz target
// (differential.h): the blocks the bytes hold, in file order, as far as the
// file goes, with no opinion on what a decoder should make of them.  Bytes
// between blocks that start no block are recorded and passed over.  Image
// data is followed through a model of the LZW code stream that counts
// pixels without producing them, so that the walk knows where and how each
// image's data ends.  It shares no code with the codec.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// How the code stream of an image ends, for a decoder that stops at the end
// code or once every pixel has been given, whichever comes first.
enum walk_data {
   DATA_FULL,         // every pixel given (an end code, if any, unread)
   DATA_END_CODE,     // the end code before the last pixel
   DATA_TERMINATOR,   // the zero-length sub-block before the last pixel
   DATA_INVALID,      // a code naming a string-table entry not yet filled
   DATA_CUT,          // the file ends before the last pixel
   DATA_NONE,         // no data read: the file ends before the minimum
                      // code size byte, or that byte is above 11
};

// A graphic control extension.  The fields come from the first four bytes
// of its first block and are set only when size >= 4.
struct walk_control {
   int size;          // the block size byte
   int disposal, delay, transparent;   // transparent -1 when the flag is clear
};

struct walk_image {
   size_t offset;              // of the separator 0x2C
   size_t end;                 // just past the image's data (or where the
                               // walk stopped in it)
   int x, y, w, h;
   bool interlaced;
   int local_count;            // entries of the local table, 0 for none
   bool descriptor_whole;      // the 9 bytes after the separator are there
   bool table_whole;           // and the local table, if any
   int min_code_size;          // -1 when the file ends before it
   walk_data data;
   int64_t pixels;             // pixels the codes gave before the data ended
   bool tail_cut;              // every pixel or the end code came, then
                               // the file ended before the terminator
   bool short_block;           // the sub-block that held the last code
                               // read is cut short by the end of the file
   int64_t block_start_pixels; // pixels the codes gave before the last
                               // sub-block read began: all that a decoder
                               // reading sub-blocks whole gives when that
                               // one is cut short
   std::vector<walk_control> controls;   // since the previous image
};

enum walk_kind {
   WALK_STRAY,          // a byte that starts no block
   WALK_EXTENSION,      // a whole extension
   WALK_EXTENSION_CUT,  // the file ends inside an extension
   WALK_IMAGE,          // an image (see images[image]), whole or not
   WALK_TRAILER,        // 0x3B
   WALK_END_OF_FILE,    // the file ends where a block would start
};

struct walk_event {
   walk_kind kind;
   size_t offset;
   int image;           // for WALK_IMAGE
   int first_block;     // for WALK_EXTENSION: its first sub-block length
   int label;           // for WALK_EXTENSION: the byte after the introducer
   size_t data_end;     // for WALK_EXTENSION: just past its terminator; its
                        // sub-blocks start at offset + 2
};

struct walk_result {
   bool gif_prefix;     // at least six bytes, the first three "GIF"
   bool signature;      // "GIF87a" or "GIF89a"
   bool screen_whole;   // the screen descriptor and its global table
   int width, height, global_count, background;
   // Blocks in file order.  The walk stops after the trailer, at the end
   // of the file, and after an image whose data is DATA_INVALID or whose
   // minimum code size is above 11 (nothing after it can be placed).
   std::vector<walk_event> events;
   std::vector<walk_image> images;
};

walk_result walk_gif(const uint8_t *data, size_t size);
