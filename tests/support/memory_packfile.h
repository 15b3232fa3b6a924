// Allegro packfiles over memory (Allegro's vtable packfiles): the codec
// reads a GIF stream from bytes and writes one into bytes without a file,
// so a test about bytes needs no temporary file.  The file-name entry points
// and what happens to files (a folder that is not there, a full disk, a
// partial file removed) are tested on real files (files.h).
#pragma once

#include "bytes.h"

#include "algif.h"

#include <stddef.h>

// A read-only packfile over the size bytes at data, which are not copied:
// they must outlive the packfile.  pack_ungetc() puts back only the byte
// just read.  Null when Allegro cannot make the packfile.
PACKFILE *open_memory_packfile(const uint8_t *data, size_t size);

// The same over a copy of data, so that a temporary will do.
PACKFILE *open_memory_packfile(const bytes &data);

// A write-only packfile that appends everything written to *out, which must
// outlive it.  Its writes never fail.
PACKFILE *open_memory_writer(bytes *out);

// What load_object() makes of the bytes (a new raw animation owned by the
// caller, or null).
ALGIF_RAW_ANIMATION *load_from_memory(const uint8_t *data, size_t size);
ALGIF_RAW_ANIMATION *load_from_memory(const bytes &data);

// algif_write_raw_animation() into a memory packfile: its result, with
// *out replaced by the bytes written.
int write_to_memory(const ALGIF_RAW_ANIMATION *anim, bytes *out);

// What LZW_encode() writes for bmp: the minimum code size byte and the data
// sub-blocks (no terminator); nothing for a bitmap it refuses.
bytes lzw_encode_bytes(BITMAP *bmp);
