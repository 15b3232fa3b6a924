// picture_files.h - the picture files algif-conv reads and writes besides
// GIF: what a file is (by its first bytes), loading it into a picture with
// exact 8-bit colours, and writing PNG and exact 8-bit BMP, PCX and TGA.
//
// Readers: RLE-compressed BMPs decoded here (Allegro's reader misplaces the
// padding pixel of odd-width rows); Allegro's own loaders for BMP,
// PCX and LBM, with the palette bytes read again from the file at 8 bits
// (but LBM's); stb_image for PNG, JPEG, TGA (Allegro's loader drops alpha;
// it stays for what stb_image refuses) and the BMPs Allegro refuses
// (version 4 and 5 headers, top-down rows).  The writer of PNG is libpng.
// stb_image and libpng are loaded when a picture first needs them
// (picture_libraries.h): a file their kind does not need them for is read
// and written without them.
#pragma once

#include "algif.h"

#include <string>

// A picture as algif-conv carries it.  At 8 bits a picture of indices into
// table, whose colours are exact; at any other depth true colour, where
// (when masked) Allegro's mask colour (255, 0, 255) marks the pixels that
// show nothing.
struct picture {
   BITMAP *bitmap = nullptr;   // owned; destroy_bitmap()
   ALGIF_COLOR_TABLE table = {};   // 8-bit bitmaps only
   int transparent = -1;       // index shown as nothing, or -1
   int background = 0;         // a GIF's background index, carried along
   bool masked = false;        // true colour: the mask colour is transparent
};

// Reads the whole file at path into bytes.  Returns false (errno saying
// why) when it cannot be opened or read.
bool read_whole_file(const char *path, std::string &bytes);

enum picture_kind {
   kind_unknown, kind_gif, kind_png, kind_jpeg, kind_bmp, kind_pcx, kind_lbm, kind_tga,
   // known, but not read
   kind_webp, kind_tiff, kind_ico, kind_avif, kind_svg, kind_pdf
};

// What the file's first bytes say it is; a file without a signature of
// its own is taken by its extension (TGA has none), else kind_unknown.  A
// file that cannot be opened is kind_unknown too.
picture_kind sniff_picture(const char *path);

// A name for messages: "PNG", "WebP", ...
const char *kind_name(picture_kind kind);

// Loads path, of a kind other than GIF, into p: paletted at 8 bits when the
// file is paletted or has at most 256 colours (alpha below half counts as
// one more, the transparent index), else at 32 bits with the mask colour
// where alpha is below half (then p.masked).  Returns true, or false with
// *why saying what went wrong ("not a PNG picture that can be read", "too
// large", "out of memory", stb_image that cannot be loaded).
bool load_still(const char *path, picture_kind kind, picture &p, std::string *why);

// Can save_png() write, libpng having been loaded (now, if it was not
// yet)?  When not, *why says why, to be said before any work is done.
bool can_write_png(std::string *why);

// Writes p as PNG: paletted with its table (and the transparent index as a
// transparent entry) at 8 bits, RGBA otherwise (alpha 0 on the mask colour
// when masked, else 255).  Returns 0, or non-zero with errno set when the
// file could not be written (errno 0 when libpng could not be loaded:
// can_write_png() says why).
int save_png(const char *path, const picture &p);

// Replaces the palette that Allegro's save_bitmap() wrote into the 8-bit
// BMP, PCX or TGA at path (6 bits a component) with table's 8-bit colours.
// Returns 0, or non-zero when the file is not laid out as expected or
// cannot be rewritten.
int exact_palette(const char *path, const ALGIF_COLOR_TABLE &table);
