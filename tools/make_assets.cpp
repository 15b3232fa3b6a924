/*
 * make_assets - makes the game's pictures and tune from readable sources.
 *
 *    make_assets ASSETS_DIR OUT_DIR
 *
 * reads ASSETS_DIR/sprites/NAME.txt (a palette legend and a character grid
 * per sprite, see assets/README.md) and ASSETS_DIR/beep.notes (the catch
 * jingle as a note list), and writes
 *
 *    OUT_DIR/img/NAME.gif   each sprite, through the codec's own writer,
 *                           with '.' as the transparent index
 *    OUT_DIR/img/bk.bmp     the 640x480 sky-and-ground background, drawn
 *                           here and saved with Allegro
 *    OUT_DIR/beep.mid       the jingle as a standard MIDI file
 *
 * The output depends only on the sources: no clock, no system random
 * generator.  Exit status 0 on success, 1 with a message on stderr.
 */
#include <allegro.h>

#include "algif.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string &what)
{
   fprintf(stderr, "make_assets: %s\n", what.c_str());
   exit(1);
}

std::vector<std::string> read_lines(const std::string &path)
{
   std::ifstream in(path);
   if (!in)
      die("cannot read " + path);
   std::vector<std::string> lines;
   std::string line;
   while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r')
         line.pop_back();
      lines.push_back(line);
   }
   return lines;
}

/* ---- Sprites ------------------------------------------------------------- */

/* A sprite file:
 *    # comments
 *    size W H
 *    colors
 *    . transparent          (the one transparent character)
 *    C R G B  what it is    (one line per colour, components 0..255)
 *    pixels
 *    H lines of W characters
 */
void make_sprite(const std::string &source, const std::string &target)
{
   std::vector<std::string> lines = read_lines(source);
   int w = 0, h = 0;
   std::vector<char> chars;   /* chars[i] is palette index i */
   std::vector<RGB> colors;
   size_t i = 0;
   enum { HEAD, COLORS } part = HEAD;
   for (; i < lines.size(); i++) {
      const std::string &l = lines[i];
      if (l.empty() || l[0] == '#')
         continue;
      std::istringstream words(l);
      std::string first;
      words >> first;
      if (first == "pixels") {
         i++;
         break;
      }
      if (first == "size") {
         words >> w >> h;
      } else if (first == "colors") {
         part = COLORS;
      } else if (part == COLORS && first.size() == 1) {
         RGB c = {0, 0, 0, 0};
         std::string rest;
         words >> rest;
         if (rest != "transparent") {
            int r = atoi(rest.c_str()), g = -1, b = -1;
            words >> g >> b;
            if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
               die(source + ": bad colour line: " + l);
            c.r = (unsigned char)r;
            c.g = (unsigned char)g;
            c.b = (unsigned char)b;
         } else if (!chars.empty()) {
            die(source + ": the transparent colour must come first");
         }
         chars.push_back(first[0]);
         colors.push_back(c);
      } else {
         die(source + ": cannot read line: " + l);
      }
   }
   if (w <= 0 || h <= 0 || colors.size() < 2 || colors.size() > 256)
      die(source + ": needs a size and 2 to 256 colours");
   if (lines.size() - i < (size_t)h)
      die(source + ": fewer pixel rows than the size says");

   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   if (!anim)
      die("out of memory");
   anim->width = w;
   anim->height = h;
   anim->loop_count = -1;
   anim->color_table.count = (int)colors.size();
   for (size_t c = 0; c < colors.size(); c++)
      anim->color_table.colors[c] = colors[c];
   ALGIF_RAW_FRAME *frame = &anim->frames[0];
   frame->bitmap = create_bitmap_ex(8, w, h);
   frame->transparent_index = 0;   /* the '.' entry */
   for (int y = 0; y < h; y++) {
      const std::string &row = lines[i + y];
      if ((int)row.size() != w)
         die(source + ": pixel row " + std::to_string(y + 1) +
             " is not " + std::to_string(w) + " characters wide");
      for (int x = 0; x < w; x++) {
         size_t index = 0;
         while (index < chars.size() && chars[index] != row[x])
            index++;
         if (index == chars.size())
            die(source + ": colour '" + std::string(1, row[x]) +
                "' is not in the legend");
         putpixel(frame->bitmap, x, y, (int)index);
      }
   }
   if (algif_save_raw_animation(target.c_str(), anim) != 0)
      die("cannot write " + target);
   algif_destroy_raw_animation(anim);
}

/* ---- Background ------------------------------------------------------------- */

int rgb(int r, int g, int b)
{
   return makecol_depth(24, r, g, b);
}

int mix(int a, int b, double t)
{
   return (int)lround(a + (b - a) * t);
}

/* A tiny fixed generator, so that the ground's speckles are the same on
 * every machine. */
uint32_t next_random(uint32_t &state)
{
   state = state * 1664525u + 1013904223u;
   return state >> 8;
}

void cloud(BITMAP *bmp, int x, int y, int size)
{
   int shade = rgb(214, 230, 246), white = rgb(255, 255, 255);
   ellipsefill(bmp, x, y + size / 3, size * 2, size / 2, shade);
   circlefill(bmp, x - size, y, size * 2 / 3, white);
   circlefill(bmp, x, y - size / 3, size, white);
   circlefill(bmp, x + size, y + size / 8, size * 3 / 4, white);
   ellipsefill(bmp, x, y + size / 4, size * 2 - 2, size / 2 - 2, white);
}

/* Sky above y 240, pale at the top so that the status line reads well;
 * a light field below, where the beans land, so that green, red and black
 * beans all stand out. */
void make_background(const std::string &target)
{
   BITMAP *bmp = create_bitmap_ex(24, 640, 480);
   if (!bmp)
      die("out of memory");
   const int horizon = 240;
   for (int y = 0; y < horizon; y++) {
      double t = y / (double)(horizon - 1);
      hline(bmp, 0, y, 639, rgb(mix(238, 140, t), mix(248, 200, t),
                                mix(255, 246, t)));
   }
   /* the sun, well right of the status line */
   circlefill(bmp, 560, 78, 44, rgb(255, 246, 196));
   circlefill(bmp, 560, 78, 34, rgb(255, 228, 110));
   cloud(bmp, 120, 92, 24);
   cloud(bmp, 360, 150, 30);
   cloud(bmp, 470, 52, 18);
   /* distant hills */
   ellipsefill(bmp, 90, horizon + 20, 190, 58, rgb(134, 190, 160));
   ellipsefill(bmp, 430, horizon + 30, 260, 70, rgb(118, 178, 150));
   ellipsefill(bmp, 640, horizon + 16, 150, 44, rgb(146, 198, 168));
   /* the field */
   for (int y = horizon; y < 480; y++) {
      double t = (y - horizon) / (double)(479 - horizon);
      hline(bmp, 0, y, 639, rgb(mix(242, 226, t), mix(228, 200, t),
                                mix(178, 142, t)));
   }
   uint32_t state = 20240611u;
   for (int n = 0; n < 900; n++) {
      int x = (int)(next_random(state) % 640);
      int y = horizon + 14 + (int)(next_random(state) % (480 - horizon - 14));
      int kind = (int)(next_random(state) % 10);
      if (kind < 8)
         putpixel(bmp, x, y, rgb(206, 178, 122));   /* soil speckle */
      else
         rectfill(bmp, x, y, x + 1, y, rgb(190, 160, 108));
   }
   /* a grass edge along the horizon */
   rectfill(bmp, 0, horizon, 639, horizon + 7, rgb(104, 176, 72));
   for (int x = 0; x < 640; x += 3) {
      int tall = 3 + (int)(next_random(state) % 6);
      vline(bmp, x, horizon - tall, horizon, rgb(88, 160, 60));
      vline(bmp, x + 1, horizon + 8, horizon + 8 + (int)(next_random(state) % 4),
            rgb(124, 190, 86));
   }
   hline(bmp, 0, horizon + 8, 639, rgb(92, 150, 64));

   PALETTE pal;
   for (int i = 0; i < 256; i++)
      pal[i].r = pal[i].g = pal[i].b = pal[i].filler = 0;
   if (save_bmp(target.c_str(), bmp, pal) != 0)
      die("cannot write " + target);
   destroy_bitmap(bmp);
}

/* ---- The tune ------------------------------------------------------------------- */

struct midi_event {
   long tick;
   int order;   /* note-offs before note-ons at the same tick */
   std::vector<uint8_t> bytes;
};

int note_number(const std::string &name, const std::string &source)
{
   static const int base[7] = {9, 11, 0, 2, 4, 5, 7};   /* A..G */
   if (name.size() < 2 || name[0] < 'A' || name[0] > 'G')
      die(source + ": bad note name " + name);
   int n = base[name[0] - 'A'];
   size_t at = 1;
   if (name[at] == '#') {
      n++;
      at++;
   }
   int octave = atoi(name.c_str() + at);
   int number = (octave + 1) * 12 + n;
   if (number < 0 || number > 127)
      die(source + ": note out of range " + name);
   return number;
}

void put_varlen(std::vector<uint8_t> &out, unsigned long v)
{
   uint8_t groups[4];
   int n = 0;
   do {
      groups[n++] = (uint8_t)(v & 0x7f);
      v >>= 7;
   } while (v && n < 4);
   while (n-- > 0)
      out.push_back((uint8_t)(groups[n] | (n ? 0x80 : 0)));
}

void put_be(std::vector<uint8_t> &out, unsigned long v, int bytes)
{
   for (int b = bytes - 1; b >= 0; b--)
      out.push_back((uint8_t)(v >> (8 * b)));
}

void make_tune(const std::string &source, const std::string &target)
{
   int division = 96, bpm = 120;
   std::vector<midi_event> events;
   for (const std::string &l : read_lines(source)) {
      std::istringstream words(l);
      std::string what;
      if (!(words >> what) || what[0] == '#')
         continue;
      if (what == "ticks_per_quarter") {
         words >> division;
      } else if (what == "tempo_bpm") {
         words >> bpm;
      } else if (what == "program") {
         int ch = -1, p = -1;
         words >> ch >> p;
         if (ch < 0 || ch > 15 || p < 0 || p > 127)
            die(source + ": bad line: " + l);
         events.push_back({0, 1, {(uint8_t)(0xc0 | ch), (uint8_t)p}});
      } else if (what == "note") {
         int ch = -1;
         std::string name;
         long start = -1, length = -1;
         int velocity = -1;
         words >> ch >> name >> start >> length >> velocity;
         if (ch < 0 || ch > 15 || start < 0 || length <= 0 || velocity < 1 ||
             velocity > 127)
            die(source + ": bad line: " + l);
         uint8_t key = (uint8_t)note_number(name, source);
         events.push_back({start, 2, {(uint8_t)(0x90 | ch), key,
                                      (uint8_t)velocity}});
         events.push_back({start + length, 0, {(uint8_t)(0x80 | ch), key, 64}});
      } else {
         die(source + ": cannot read line: " + l);
      }
   }
   if (division <= 0 || division > 0x7fff || bpm <= 0)
      die(source + ": bad timing");
   /* a stable sort keeps the file's order among equal events */
   for (size_t a = 1; a < events.size(); a++)
      for (size_t b = a; b > 0; b--) {
         midi_event &p = events[b - 1], &q = events[b];
         if (p.tick > q.tick || (p.tick == q.tick && p.order > q.order))
            std::swap(p, q);
         else
            break;
      }

   std::vector<uint8_t> track;
   put_varlen(track, 0);
   unsigned long tempo = 60000000ul / (unsigned long)bpm;
   track.insert(track.end(), {0xff, 0x51, 0x03});
   put_be(track, tempo, 3);
   long now = 0;
   for (const midi_event &e : events) {
      put_varlen(track, (unsigned long)(e.tick - now));
      now = e.tick;
      track.insert(track.end(), e.bytes.begin(), e.bytes.end());
   }
   put_varlen(track, 0);
   track.insert(track.end(), {0xff, 0x2f, 0x00});

   std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
   put_be(file, 6, 4);
   put_be(file, 0, 2);   /* format 0 */
   put_be(file, 1, 2);   /* one track */
   put_be(file, (unsigned long)division, 2);
   file.insert(file.end(), {'M', 'T', 'r', 'k'});
   put_be(file, track.size(), 4);
   file.insert(file.end(), track.begin(), track.end());

   FILE *f = fopen(target.c_str(), "wb");
   if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() ||
       fclose(f) != 0)
      die("cannot write " + target);
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 3)
      die("usage: make_assets ASSETS_DIR OUT_DIR");
   std::string in = argv[1], out = argv[2];
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      die("cannot start Allegro");
   mkdir(out.c_str(), 0777);
   mkdir((out + "/img").c_str(), 0777);

   static const char *const sprites[] = {"puko", "bean", "bean2", "bean3",
                                         "rbean", "bbean"};
   for (const char *name : sprites)
      make_sprite(in + "/sprites/" + name + ".txt",
                  out + "/img/" + name + ".gif");
   make_background(out + "/img/bk.bmp");
   make_tune(in + "/beep.notes", out + "/beep.mid");
   return 0;
}
