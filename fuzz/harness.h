// What the fuzz targets do with their input, shared with the replay tests
// (tests/fuzz_replay), so that a regression file runs through exactly the
// code that found it.  Each check returns "" when the codec behaved, or a
// sentence saying what went wrong; the fuzz targets abort on it, the tests
// report it.  Allegro must have been started headless
// (tests/support/allegro_headless.h).  The harness writes through the test
// kit's temporary files and memory packfiles, and compares what it wrote
// with the kit's read-back check (tests/support/read_back.h).
#pragma once

#include "algif.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

// Arbitrary bytes as a GIF stream: load_object through a memory packfile;
// when an animation comes out, checks that it is well formed, draws every
// frame onto 8-, 16-, 24- and 32-bit targets at several positions (negative
// ones included; the pixels a frame's data never gave must keep the picture
// under the frame), compares with what the file-name loaders make of the same
// bytes (small screens), and writes it back and reads it again, which must
// give the same animation.
std::string harness_load_render_write(const uint8_t *data, size_t size);

// Bytes as the description of a raw animation (sizes, offsets, tables,
// disposal, transparency, pixels); writes it, reads it back and requires
// the same fields and pixels.  Some inputs describe an animation that the
// writer must refuse, and that refusal is checked instead.
std::string harness_roundtrip(const uint8_t *data, size_t size);

// "" when anim is a well-formed reader result of a file of size bytes:
// sizes, offsets and indices in their file ranges, power-of-two tables zero
// past their count, 8-bit frame bitmaps, missing pixels no more than the
// image has, and within the documented limits.
std::string harness_check_read(const ALGIF_RAW_ANIMATION *anim, size_t size);

// Did the frame's data give pixel (x, y) (picture order) of its image?  The
// missing_pixels are the last in the order the file stored them (the
// interlace passes, for an interlaced image).
bool harness_pixel_given(const ALGIF_RAW_FRAME *fr, int x, int y);
