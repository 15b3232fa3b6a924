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
 * on stderr.
 */
#include <allegro.h>

#include "algif.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string &what)
{
   fprintf(stderr, "make_icon: %s\n", what.c_str());
   exit(1);
}

int number(const char *text, int low, int high, const char *what)
{
   char *end;
   long n = strtol(text, &end, 10);
   if (*text == '\0' || *end != '\0' || n < low || n > high)
      die(std::string("bad ") + what + " " + text);
   return (int)n;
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

void write_png(const char *path, const std::vector<png_byte> &rgba, int size)
{
   FILE *out = fopen(path, "wb");
   if (!out)
      die(std::string("cannot write ") + path);
   png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png ? png_create_info_struct(png) : NULL;
   if (!info)
      die("libpng cannot start");
   if (setjmp(png_jmpbuf(png)))
      die(std::string("libpng failed writing ") + path);
   png_init_io(png, out);
   png_set_IHDR(png, info, (png_uint_32)size, (png_uint_32)size, 8,
                PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png, info);
   for (int y = 0; y < size; y++)
      png_write_row(png, &rgba[(size_t)y * size * 4]);
   png_write_end(png, NULL);
   png_destroy_write_struct(&png, &info);
   if (fclose(out) != 0)
      die(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 5)
      die("usage: make_icon SPRITE.gif SIZE SCALE OUT.png");
   int size = number(argv[2], 1, 1024, "size");
   int scale = number(argv[3], 1, 64, "scale");
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      die("cannot start Allegro");
   ALGIF_RAW_ANIMATION *gif = algif_load_raw_animation(argv[1]);
   if (!gif || gif->frame_count < 1)
      die(std::string("cannot read a picture from ") + argv[1]);
   write_png(argv[4], draw_icon(gif, size, scale), size);
   algif_destroy_raw_animation(gif);
   return 0;
}
