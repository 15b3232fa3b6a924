// GIF streams built from readable descriptions: the tests spell out the
// bytes they feed the reader or want from the writer with these.  The fuzz
// regression files are written by fuzz/regressions/make-regressions.py
// with the same recipe in Python, builder for builder (header: gif_header,
// image: gif_descriptor, control: gif_control_packed, sub_blocks, pack:
// pack_codes, lzw: image_data_of_codes, application: gif_application,
// comment: gif_comment, xmp: gif_xmp); a change to one is made to both.
// Each function returns the bytes of one block (or one part of it); a
// caller appends the pieces in file order and ends with GIF_TRAILER.
#pragma once

#include "bytes.h"

#include "algif.h"

#include <string>
#include <vector>

// The trailer that ends a GIF stream.
inline const bytes GIF_TRAILER = { 0x3B };

// ---- Image data ----------------------------------------------------------

// One LZW code of image data with the width it is stored in.
struct lzw_code {
   int code;
   int width;   // bits
};

// Packs codes least significant bit first, as GIF image data does.  Each
// code comes with its own width, so tests spell out width changes.
struct code_packer {
   bytes out;
   uint32_t bits = 0;
   int nbits = 0;
   void put(int code, int width);
   bytes finish();   // the packed bytes, last byte padded with zeros
};

// The codes packed by a code_packer.
bytes pack_codes(const std::vector<lzw_code> &codes);

// data in sub-blocks of block_length bytes (the last may be shorter), then
// the zero terminator unless terminator is false.
bytes sub_blocks(const bytes &data, int block_length = 255, bool terminator = true);

// Image data: the minimum code size byte, the codes packed into sub-blocks
// of block_length bytes, and the terminator.
bytes image_data(int min_code_size, const std::vector<lzw_code> &codes,
                 int block_length = 255);

// The same for codes given without widths: each gets the width a decoder
// reads it with (min_code_size + 1 bits after a clear code, one bit more
// after each code that leaves the next string-table entry at or past
// 2^width (at minimum code size 0 already the first), up to 12 bits; a
// full table of 4096 entries stays full).  One sub-block of up to 255 bytes
// after another, and the terminator unless terminator is false.
bytes image_data_of_codes(int min_code_size, const std::vector<int> &codes,
                          bool terminator = true);

// Image data that sends every pixel as its own colour code: a clear code
// first and again whenever the next code would otherwise be one bit wider,
// so every code has min_code_size + 1 bits; then the end code.
bytes literal_image_data(const bytes &pixels, int min_code_size, int block_length = 255);

// The lengths of the data sub-blocks of image data (minimum code size byte
// first, no terminator), as LZW_encode() writes it.  A zero length, or a
// sub-block that runs past the end, ends the list with -1.
std::vector<int> image_data_block_lengths(const bytes &image_data);

// ---- Blocks --------------------------------------------------------------

// Signature and logical screen descriptor with the packed byte as given:
//   0  signature and version, 6 bytes      6  width        8  height
//  10  packed: global table flag (0x80), colour resolution (0x70), sort
//      flag (0x08), size bits (0x07: 2^(s+1) entries)
//  11  background index                   12  pixel aspect ratio (0)
bytes gif_header(int width, int height, int packed, int background = 0,
                 const char *signature = "GIF89a");

// gif_header() with, when table is not empty, the global colour table flag
// and size bits set and the table after it.  table holds r, g, b triples;
// its entry count must be a power of two from 2 to 256.
bytes gif_screen(int width, int height, const bytes &table = bytes(),
                 const char *signature = "GIF89a", int background = 0);

// Graphic control extension with the packed byte as given:
//   0  0x21 0xF9, block size (4)   3  packed: disposal (bits 2-4), user
//   input (bit 1), transparency flag (bit 0)   4  delay   6  transparent
//   index   7  terminator
// block_size other than 4 writes that size byte, then the four fields and
// extra (as a malformed file would).
bytes gif_control_packed(int packed, int delay, int index, int block_size = 4,
                         const bytes &extra = bytes());

// Graphic control extension; transparent -1 leaves the flag clear (index 0).
bytes gif_control(int disposal, int delay, int transparent);

// Application extension: 0x21 0xFF, the block size byte, the identifier
// (block size bytes as given by id), sub_blocks_in (each a length and its
// bytes) and the terminator.
bytes gif_application(int block_size, const std::string &id, const bytes &sub_blocks_in);

// NETSCAPE2.0 looping extension with the given loop count.
bytes gif_looping(int loops);

// Comment extension: 0x21 0xFE, text in sub-blocks of up to 255 bytes, the
// terminator.
bytes gif_comment(const std::string &text);

// XMP as it is stored in a GIF: 0x21 0xFF 11 "XMP DataXMP", the packet's
// bytes as they are (not cut into sub-blocks), the 257-byte "magic
// trailer" 0x01, 0xFF, 0xFE, ..., 0x01, 0x00, and the terminator.  A
// decoder that walks the packet as sub-blocks lands somewhere in the
// trailer, which leads every walk to that terminator.
bytes gif_xmp(const std::string &packet);

// What the reader keeps of an extension block: the bytes after the
// introducer and the label.
bytes extension_data(const bytes &block);

// Appends an extension record to anim: block's label (its second byte),
// before frame, its data extension_data(block) in a copy from malloc()
// that anim owns.
void add_extension(ALGIF_RAW_ANIMATION *anim, int frame, const bytes &block);

// Image descriptor with the packed byte as given:
//   0  0x2C   1  left   3  top   5  width   7  height
//   9  packed: local table flag (0x80), interlace (0x40), sort flag
//      (0x20), size bits (0x07)
bytes gif_descriptor(int x, int y, int width, int height, int packed);

// Image descriptor, optional local table (r, g, b triples, power-of-two
// count) and literal image data of pixels, given in stored row order.  The
// minimum code size is the smallest from 2 up that holds every pixel.
bytes gif_image(int x, int y, int width, int height, const bytes &pixels,
                const bytes &local_table = bytes(), bool interlaced = false);

// The first n entries of a table as r, g, b bytes.
bytes table_bytes(const ALGIF_COLOR_TABLE &t, int n);
