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
 * generator.  Exit status 0 on success; 1 with a message on stderr when a
 * source cannot be read or is wrong, or a file cannot be written; 2 on bad
 * usage.
 */
#include <allegro.h>

#include "algif.h"
#include "program_kit.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char program[] = "make_assets";

[[noreturn]] void die(const std::string &what)
{
   ::die(program, what);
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

std::vector<std::string> words_of(const std::string &line)
{
   std::istringstream in(line);
   std::vector<std::string> words;
   for (std::string w; in >> w;)
      words.push_back(w);
   return words;
}

/* The number in word, within low..high; a word that is not one whole
 * number ("20x") ends the run with a message naming the line. */
int number(const std::string &word, int low, int high, const std::string &source,
           const std::string &line)
{
   int n;
   std::string why;
   if (!parse_int(word.c_str(), low, high, &n, &why))
      die(source + ": bad number '" + word + "' (" + why + ") in line: " + line);
   return n;
}

/* Ends the run unless the line has count words, or more after a '#'. */
void want_words(const std::vector<std::string> &words, size_t count, const std::string &source,
                const std::string &line)
{
   if (words.size() < count || (words.size() > count && words[count][0] != '#'))
      die(source + ": want " + std::to_string(count) + " words in line: " + line);
}

/* Writes target whole (program_kit.h): a build stopped half-way leaves no
 * truncated picture that looks newer than its source. */
void write_whole(const std::string &target, const file_writer &write)
{
   errno = 0;
   if (write_replacing(target, write) != 0)
      die("cannot write " + target + (errno ? std::string(": ") + strerror(errno) : ""));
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
      std::vector<std::string> words = words_of(l);
      const std::string &first = words[0];
      if (first == "pixels") {
         i++;
         break;
      }
      if (first == "size") {
         want_words(words, 3, source, l);
         w = number(words[1], 1, 4096, source, l);
         h = number(words[2], 1, 4096, source, l);
      } else if (first == "colors") {
         part = COLORS;
      } else if (part == COLORS && first.size() == 1) {
         RGB c = {0, 0, 0, 0};
         if (words.size() < 2 || words[1] != "transparent") {
            /* the words after the components name the colour */
            if (words.size() < 4)
               die(source + ": want C R G B in colour line: " + l);
            c.r = (unsigned char)number(words[1], 0, 255, source, l);
            c.g = (unsigned char)number(words[2], 0, 255, source, l);
            c.b = (unsigned char)number(words[3], 0, 255, source, l);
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
   write_whole(target, [&](const char *temp) { return algif_save_raw_animation(temp, anim); });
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
   write_whole(target, [&](const char *temp) { return save_bmp(temp, bmp, pal); });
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
   int octave;
   std::string why;
   if (!parse_int(name.c_str() + at, -1, 9, &octave, &why))
      die(source + ": bad octave in note " + name + " (" + why + ")");
   int key = (octave + 1) * 12 + n;
   if (key < 0 || key > 127)
      die(source + ": note out of range " + name);
   return key;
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
      std::vector<std::string> words = words_of(l);
      if (words.empty() || words[0][0] == '#')
         continue;
      const std::string &what = words[0];
      /* a delta time is at most 4 bytes of 7 bits */
      const int longest = 0x0fffffff / 2;
      if (what == "ticks_per_quarter") {
         want_words(words, 2, source, l);
         division = number(words[1], 1, 0x7fff, source, l);
      } else if (what == "tempo_bpm") {
         /* the tempo is 3 bytes of microseconds per quarter */
         want_words(words, 2, source, l);
         bpm = number(words[1], 4, 1000, source, l);
      } else if (what == "program") {
         want_words(words, 3, source, l);
         int ch = number(words[1], 0, 15, source, l);
         int p = number(words[2], 0, 127, source, l);
         events.push_back({0, 1, {(uint8_t)(0xc0 | ch), (uint8_t)p}});
      } else if (what == "note") {
         want_words(words, 6, source, l);
         int ch = number(words[1], 0, 15, source, l);
         const std::string &name = words[2];
         long start = number(words[3], 0, longest, source, l);
         long length = number(words[4], 1, longest, source, l);
         int velocity = number(words[5], 1, 127, source, l);
         uint8_t key = (uint8_t)note_number(name, source);
         events.push_back({start, 2, {(uint8_t)(0x90 | ch), key,
                                      (uint8_t)velocity}});
         events.push_back({start + length, 0, {(uint8_t)(0x80 | ch), key, 64}});
      } else {
         die(source + ": cannot read line: " + l);
      }
   }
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

   write_whole(target, [&](const char *temp) {
      FILE *f = fopen(temp, "wb");
      if (!f)
         return -1;
      bool written = fwrite(file.data(), 1, file.size(), f) == file.size();
      return fclose(f) == 0 && written ? 0 : -1;
   });
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 3)
      return bad_usage(program, "wrong number of arguments",
                       "usage: make_assets ASSETS_DIR OUT_DIR\n");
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
