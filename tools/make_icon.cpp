/*
 * make_icon - makes the game's desktop icon from the character's picture.
 *
 *    make_icon SPRITE.gif SIZE SCALE OUT.png
 *
 * reads the first image of SPRITE.gif with the codec, enlarges it SCALE
 * times (each pixel a SCALE x SCALE block, so the pixel art stays sharp),
 * centres it on a transparent SIZE x SIZE square and writes that as an RGBA
 * PNG through libpng.  Desktop icon themes file icons by their exact size,
 * so the square is the size the install folder names (hicolor/SIZExSIZE);
 * the sprite's transparent index becomes transparent pixels.
 *
 * The build runs it on img/puko.gif (70 x 65) for hicolor's 72x72 and, three
 * times enlarged, its 256x256.  Exit status 0 on success, 1 with a message
 * on stderr when a file cannot be read or written, 2 on bad usage.
 */
#include <allegro.h>

#include "algif.h"
#include "program_kit.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char program[] = "make_icon";
const char usage[] = "usage: make_icon SPRITE.gif SIZE SCALE OUT.png\n";

[[noreturn]] void die(const std::string &what)
{
   ::die(program, what);
}

/* The icon as RGBA rows: the first frame's pixels through its colour table,
 * enlarged and centred; everything else transparent. */
std::vector<png_byte> draw_icon(const ALGIF_RAW_ANIMATION *gif, int size,
                                int scale)
{
   const ALGIF_RAW_FRAME &frame = gif->frames[0];
   const ALGIF_COLOR_TABLE &table =
      frame.color_table.count ? frame.color_table : gif->color_table;
   int w = frame.bitmap->w, h = frame.bitmap->h;
   if (w * scale > size || h * scale > size)
      die("the picture, " + std::to_string(w) + "x" + std::to_string(h) +
          " enlarged " + std::to_string(scale) + " times, does not fit in " +
          std::to_string(size) + "x" + std::to_string(size));
   int left = (size - w * scale) / 2, top = (size - h * scale) / 2;

   std::vector<png_byte> rgba((size_t)size * size * 4, 0);
   for (int y = 0; y < h * scale; y++) {
      for (int x = 0; x < w * scale; x++) {
         int index = frame.bitmap->line[y / scale][x / scale];
         if (index == frame.transparent_index || index >= table.count)
            continue;
         png_byte *p = &rgba[((size_t)(top + y) * size + left + x) * 4];
         p[0] = (png_byte)table.colors[index].r;
         p[1] = (png_byte)table.colors[index].g;
         p[2] = (png_byte)table.colors[index].b;
         p[3] = 255;
      }
   }
   return rgba;
}

/* Writes the PNG at path; returns 0, or -1 with errno set when the file
 * cannot be written. */
int write_png(const char *path, const std::vector<png_byte> &rgba, int size)
{
   FILE *out = fopen(path, "wb");
   if (!out)
      return -1;
   png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png ? png_create_info_struct(png) : NULL;
   if (!info) {
      png_destroy_write_struct(&png, NULL);
      fclose(out);
      return -1;
   }
   if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      fclose(out);
      return -1;
   }
   png_init_io(png, out);
   png_set_IHDR(png, info, (png_uint_32)size, (png_uint_32)size, 8,
                PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png, info);
   for (int y = 0; y < size; y++)
      png_write_row(png, &rgba[(size_t)y * size * 4]);
   png_write_end(png, NULL);
   png_destroy_write_struct(&png, &info);
   return fclose(out) == 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 5)
      return bad_usage(program, "wrong number of arguments", usage);
   int size, scale;
   std::string why;
   if (!parse_int(argv[2], 1, 1024, &size, &why))
      return bad_usage(program, std::string("bad size '") + argv[2] + "': " + why, usage);
   if (!parse_int(argv[3], 1, 64, &scale, &why))
      return bad_usage(program, std::string("bad scale '") + argv[3] + "': " + why, usage);
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      die("cannot start Allegro");
   ALGIF_RAW_ANIMATION *gif = algif_load_raw_animation(argv[1]);
   if (!gif || gif->frame_count < 1)
      return cannot_read(program, argv[1], "a GIF file");
   std::vector<png_byte> rgba = draw_icon(gif, size, scale);
   errno = 0;
   if (write_replacing(argv[4], [&](const char *temp) { return write_png(temp, rgba, size); }))
      die(std::string("cannot write ") + argv[4] +
          (errno ? std::string(": ") + strerror(errno) : ""));
   algif_destroy_raw_animation(gif);
   return 0;
}
