// picture_libraries.h - the calls algif-conv makes into libpng and
// stb_image, taken from Debian's shared libraries (sonames set by the build,
// cmake/tools.cmake) the first time a picture needs them.  The program is
// not linked against them: most of its work is GIF to GIF, and every
// library a program names is mapped and relocated at each start, needed or
// not.  Only picture_files.cpp uses them.
#pragma once

#include <png.h>
#include <stb_image.h>

#include <string>

struct png_calls {
   decltype(&png_create_write_struct) create_write_struct;
   decltype(&png_create_info_struct) create_info_struct;
   decltype(&png_destroy_write_struct) destroy_write_struct;
   // png_jmpbuf() names png_set_longjmp_fn itself, which would link the
   // library: picture_files.cpp calls this one as that macro does.
   decltype(&png_set_longjmp_fn) set_longjmp_fn;
   decltype(&png_init_io) init_io;
   decltype(&png_set_IHDR) set_IHDR;
   decltype(&png_set_PLTE) set_PLTE;
   decltype(&png_set_tRNS) set_tRNS;
   decltype(&png_write_info) write_info;
   decltype(&png_write_row) write_row;
   decltype(&png_write_end) write_end;
};

struct stb_calls {
   decltype(&stbi_info) info;
   decltype(&stbi_load) load;
   decltype(&stbi_failure_reason) failure_reason;
   decltype(&stbi_image_free) image_free;
};

// libpng's calls, the library loaded on the first call; null when it
// cannot be loaded or lacks one of them, and then (on every call) *why
// says so, naming the library and what it is needed for.
const png_calls *png_library(std::string *why);

// stb_image's calls, as png_library().
const stb_calls *stb_library(std::string *why);
