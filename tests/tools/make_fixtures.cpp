// Writes the GIF fixtures of the tool tests with the codec's own writer:
//
//    make_fixtures DIR
//
// Every picture is spelled out below as rows of characters, one character a
// colour index ('0'..'9' and 'a'..'f' are indices 0..15).  Colours are
// chosen from values that an Allegro palette (6 bits a component) holds
// exactly, so that a picture that passes through a palette compares equal.

#include "algif.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

struct rgb { int r, g, b; };

// Components on the 6-bit grid: 0, 32, 60 and 255 survive x >> 2 and back.
const std::vector<rgb> basic = {
   {0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
   {0, 0, 255}, {255, 255, 0}, {32, 60, 255}, {60, 32, 0},
};

void set_table(ALGIF_COLOR_TABLE &t, const std::vector<rgb> &colors)
{
   t.count = static_cast<int>(colors.size());
   for (int i = 0; i < t.count; i++) {
      t.colors[i].r = colors[i].r;
      t.colors[i].g = colors[i].g;
      t.colors[i].b = colors[i].b;
   }
}

int index_of(char c)
{
   return c >= 'a' ? c - 'a' + 10 : c - '0';
}

// One frame from rows of characters, placed at (x, y) on the screen.
void set_frame(ALGIF_RAW_FRAME &f, int x, int y, int delay,
               const std::vector<std::string> &rows)
{
   int h = static_cast<int>(rows.size()), w = static_cast<int>(rows[0].size());
   f.bitmap = create_bitmap_ex(8, w, h);
   for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++)
         putpixel(f.bitmap, i, j, index_of(rows[j][i]));
   f.x_offset = x;
   f.y_offset = y;
   f.delay = delay;
   f.disposal = 1;
   f.transparent_index = -1;
}

// A w x h frame of one colour.
std::vector<std::string> solid(int w, int h, char c)
{
   return std::vector<std::string>(h, std::string(w, c));
}

void save(const std::string &dir, const char *name, ALGIF_RAW_ANIMATION *a)
{
   std::string path = dir + "/" + name;
   if (algif_save_raw_animation(path.c_str(), a) != 0) {
      fprintf(stderr, "make_fixtures: cannot write %s\n", path.c_str());
      exit(1);
   }
   algif_destroy_raw_animation(a);
}

void save_picture(const std::string &dir, const char *name, BITMAP *b)
{
   std::string path = dir + "/" + name;
   if (save_bitmap(path.c_str(), b, nullptr) != 0) {
      fprintf(stderr, "make_fixtures: cannot write %s\n", path.c_str());
      exit(1);
   }
   destroy_bitmap(b);
}

ALGIF_RAW_ANIMATION *animation(int w, int h, int frames, int loop_count)
{
   ALGIF_RAW_ANIMATION *a = algif_create_raw_animation(frames);
   a->width = w;
   a->height = h;
   a->loop_count = loop_count;
   set_table(a->color_table, basic);
   return a;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_fixtures DIR\n");
      return 2;
   }
   install_allegro(SYSTEM_NONE, &errno, atexit);
   std::string dir = argv[1];

   // f_letter.gif: an asymmetric 7x5 "F" in three colours on one global
   // table, so flips, shifts and colour swaps all show after a round trip.
   {
      ALGIF_RAW_ANIMATION *a = animation(7, 5, 1, -1);
      set_frame(a->frames[0], 0, 0, 0, {
         "6222221",
         "6211111",
         "6222111",
         "6211117",
         "6211177",
      });
      save(dir, "f_letter.gif", a);
   }

   // two_tables.gif: the second frame brings a local table whose index 1 is
   // a colour the global table lacks, and covers only part of the screen:
   // converting it needs true colour and the first frame left in place.
   {
      ALGIF_RAW_ANIMATION *a = animation(6, 4, 2, -1);
      set_frame(a->frames[0], 0, 0, 10, {
         "222222",
         "233332",
         "244442",
         "222222",
      });
      set_frame(a->frames[1], 2, 1, 10, {
         "11",
         "10",
      });
      set_table(a->frames[1].color_table, {{0, 32, 32}, {32, 255, 60}});
      save(dir, "two_tables.gif", a);
   }

   // cycle.gif: four full-screen frames of different colours at 0.3 s,
   // looping forever: screenshots taken at different frames differ.
   {
      ALGIF_RAW_ANIMATION *a = animation(64, 48, 4, 0);
      const char colours[] = "2345";
      for (int i = 0; i < 4; i++)
         set_frame(a->frames[i], 0, 0, 30, solid(64, 48, colours[i]));
      save(dir, "cycle.gif", a);
   }

   // twice.gif: loop count 1, so its eight frames are played two times
   // and then the last one stays.  Frames 1-6 have delays of 0 and 1,
   // which are shown as 10 hundredths each: 0.6 s of the 1.4 s a play takes.
   {
      ALGIF_RAW_ANIMATION *a = animation(32, 32, 8, 1);
      const int delays[] = {0, 1, 0, 1, 0, 1, 40, 40};
      for (int i = 0; i < 8; i++)
         set_frame(a->frames[i], 0, 0, delays[i], solid(32, 32, "23456723"[i]));
      save(dir, "twice.gif", a);
   }

   // big.gif: larger than the viewer test's 320x240 screen, which the
   // viewer shows shrunk by a whole divisor.
   {
      ALGIF_RAW_ANIMATION *a = animation(1000, 700, 1, -1);
      set_frame(a->frames[0], 0, 0, 0, solid(1000, 700, '3'));
      save(dir, "big.gif", a);
   }

   // once.gif: the same eight frames without a looping extension, which a
   // viewer plays once, as browsers do.
   {
      ALGIF_RAW_ANIMATION *a = animation(32, 32, 8, -1);
      const int delays[] = {0, 1, 0, 1, 0, 1, 40, 40};
      for (int i = 0; i < 8; i++)
         set_frame(a->frames[i], 0, 0, delays[i], solid(32, 32, "23456723"[i]));
      save(dir, "once.gif", a);
   }

   // many.gif: 37 frames at delays 0..12 hundredths in turn: a white strip,
   // then a small square stepping across it, leaving a trail.  Every pixel
   // is drawn, so an independent reader shows the same end picture.
   {
      ALGIF_RAW_ANIMATION *a = animation(40, 8, 37, 0);
      set_frame(a->frames[0], 0, 0, 0, solid(40, 8, '1'));
      for (int i = 1; i < 37; i++)
         set_frame(a->frames[i], i, i % 5, (i * 5) % 13, solid(3, 3, "234567"[i % 6]));
      save(dir, "many.gif", a);
   }
   // The pictures below use colours off the 6-bit grid, which an Allegro
   // palette can hold only to within 3 of 255; a GIF holds them exactly.
   const std::vector<rgb> off_grid = {
      {201, 122, 43}, {3, 250, 129}, {130, 66, 250}, {254, 254, 254},
      {17, 9, 6}, {99, 181, 222},
   };

   // zero_opaque.gif: index 0 is an ordinary opaque colour, far from every
   // other entry, and most of the picture.  An 8-bit Allegro bitmap keeps
   // index 0 for its mask colour, so drawing this file through makecol()
   // at 8 bits moves those pixels to the nearest other entry.
   {
      ALGIF_RAW_ANIMATION *a = animation(9, 6, 1, -1);
      set_table(a->color_table, off_grid);
      set_frame(a->frames[0], 0, 0, 0, {
         "000000000",
         "011100300",
         "010000300",
         "011002220",
         "010005550",
         "000000004",
      });
      save(dir, "zero_opaque.gif", a);
   }

   // sprite.gif: a 7x5 image with transparent index 2 on a 10x7 screen.
   // Outside the image and under its transparent pixels nothing is drawn;
   // index 0 is opaque and used beside them.
   {
      ALGIF_RAW_ANIMATION *a = animation(10, 7, 1, -1);
      set_table(a->color_table, off_grid);
      set_frame(a->frames[0], 2, 1, 0, {
         "2200022",
         "2013102",
         "0113110",
         "2013102",
         "2250522",
      });
      a->frames[0].transparent_index = 2;
      save(dir, "sprite.gif", a);
   }

   // disposal.gif: one palette, background index 3, no transparency.  A
   // full first frame, then a square cleared to the background when the
   // next frame comes (disposal 2), a square put back to what lay under it
   // (disposal 3) and a last dot; the end picture shows index 3 where the
   // first square was and the first frame where the second was.
   {
      ALGIF_RAW_ANIMATION *a = animation(8, 5, 4, -1);
      set_table(a->color_table, off_grid);
      a->background_index = 3;
      set_frame(a->frames[0], 0, 0, 10, {
         "00000000",
         "01111110",
         "01555510",
         "01111110",
         "00000000",
      });
      set_frame(a->frames[1], 1, 1, 10, solid(2, 2, '4'));
      a->frames[1].disposal = 2;
      set_frame(a->frames[2], 4, 2, 10, solid(3, 2, '2'));
      a->frames[2].disposal = 3;
      set_frame(a->frames[3], 7, 0, 10, solid(1, 1, '4'));
      save(dir, "disposal.gif", a);
   }

   // off_grid.bmp: 24-bit, 11x7, the six off-grid colours in a pattern:
   // fewer than 256 colours, so a GIF made from it keeps them exactly.
   {
      set_color_depth(24);
      BITMAP *b = create_bitmap(11, 7);
      for (int y = 0; y < 7; y++)
         for (int x = 0; x < 11; x++) {
            const rgb &c = off_grid[(x * x + 2 * y) % off_grid.size()];
            putpixel(b, x, y, makecol(c.r, c.g, c.b));
         }
      save_picture(dir, "off_grid.bmp", b);
   }

   // fine_steps.bmp: 32x16 in true colour, 512 colours but only 256 at 6
   // bits a component (neighbours in a row differ by 2 in red, within one
   // 6-bit step): a GIF keeps each colour within 3.
   {
      set_color_depth(24);
      BITMAP *b = create_bitmap(32, 16);
      for (int y = 0; y < 16; y++)
         for (int x = 0; x < 32; x++)
            putpixel(b, x, y, makecol(8 * (x / 2) + 2 * (x % 2), 16 * y + 1, 101));
      save_picture(dir, "fine_steps.bmp", b);
   }

   // gradient.bmp: 64x48 in true colour with 3072 different colours, more
   // than a GIF palette holds, so converting it to GIF must reduce them.
   {
      set_color_depth(24);
      BITMAP *b = create_bitmap(64, 48);
      for (int y = 0; y < 48; y++)
         for (int x = 0; x < 64; x++)
            putpixel(b, x, y, makecol(x * 4, y * 5, 255 - x * 2 - y));
      save_picture(dir, "gradient.bmp", b);
   }
   return 0;
}
END_OF_MAIN()
