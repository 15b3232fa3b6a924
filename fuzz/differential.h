// The codec's reader against giflib on the same bytes: the body of the
// differential fuzz target (fuzz_giflib) and of its replay tests, which
// are the only programs that link giflib.
//
// Every input goes through load_object (memory packfile) and through
// giflib (DGifOpen on memory, DGifSlurp), and through walk_gif
// (walker.h), which tells, from the blocks alone, what the codec's contract
// (algif.h) and giflib's rules each make of the stream: for the codec also
// how the stream stopped short (damage) and which comments and
// applications it keeps, byte for byte.  Both decoders are held to those
// expectations, and where both hold images they must agree on the logical
// screen, the global and local tables, the image rectangles, the pixel
// indices after interlacing, the graphic control values (delay, disposal,
// transparent index), the loop count and the comments and applications
// before each image.  Where the two
// legitimately differ, the difference must fall in one of the documented
// classes below (docs/fidelity.md, "Differences from giflib"); anything else is a
// finding.  Allegro must have been started (start_allegro_headless(), tests/support/allegro_headless.h).
#pragma once

#include <gif_lib.h>
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

// A documented class of difference: its name (a regression file
// fuzz/regressions/differs-NAME.gif shows it) and what each side does.
struct difference_class {
   const char *name;
   const char *what;
};

// Every documented class, in the order of the table in docs/fidelity.md.
const std::vector<difference_class> &difference_classes();

// The pixels of all images the bytes describe (whole descriptors), as the
// walk finds them: what the two decoders will allocate.
long differential_pixels(const uint8_t *data, size_t size);

// The loop count of a stream giflib has read, under the codec's rule: the
// last looping extension (NETSCAPE2.0, or ANIMEXTS1.0) whose first
// sub-block is 3 bytes long with id 1 gives its count (another id, such as
// buffering, leaves the count as it was); none gives -1.
int giflib_loop_count(const GifFileType *gif);

// Reads data both ways and compares.  Returns "" when the decoders agree
// or differ only in documented classes, whose names are added to *classes
// (when not null); otherwise a sentence saying what went wrong.
std::string differential_check(const uint8_t *data, size_t size,
                               std::set<std::string> *classes);
