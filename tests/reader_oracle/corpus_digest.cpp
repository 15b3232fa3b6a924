// What the codec makes of every GIF of the tool corpus, as lines of text to
// set beside another machine's: per file the screen, loop count and frame
// count; per frame its rectangle, graphic control values and hashes of its
// colour table and pixel indices; each kept extension's place and a hash
// of its bytes; the damage bits; per colour depth (15, 16, 24, 32) a hash
// of every composited frame's pixel values.  scripts/test-cross.sh runs it
// natively, then cross-built under qemu-user with --expect, so that a
// big-endian or 32-bit machine must read and composite every file exactly
// as x86-64 does.
//
//   corpus_digest DIR                 prints the lines
//   corpus_digest --expect FILE DIR   checks them against FILE: exit 0 when
//                                     every line is the same, 1 naming the
//                                     first that is not, 2 on bad arguments
#include "algif.h"
#include "allegro_headless.h"
#include "files.h"
#include "say.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// FNV-1a, fed with values byte by byte from the least significant, so that
// the hash of the same values is the same on every machine.
struct digest {
   uint64_t h = 0xcbf29ce484222325ull;
   void add(uint32_t v, int bytes)
   {
      for (int i = 0; i < bytes; i++) {
         h ^= (v >> (8 * i)) & 0xFF;
         h *= 0x100000001b3ull;
      }
   }
   std::string hex() const
   {
      char text[17];
      snprintf(text, sizeof text, "%016llx", (unsigned long long)h);
      return text;
   }
};

std::string table_hash(const ALGIF_COLOR_TABLE &t)
{
   digest d;
   d.add((uint32_t)t.count, 2);
   for (int i = 0; i < t.count; i++) {
      d.add(t.colors[i].r, 1);
      d.add(t.colors[i].g, 1);
      d.add(t.colors[i].b, 1);
   }
   return d.hex();
}

// Every frame drawn in order onto one bitmap of the given depth, each
// picture's pixel values hashed in turn.
std::string composited_hash(ALGIF_RAW_ANIMATION *anim, int depth)
{
   int w = 0, h = 0;
   algif_shown_size(anim, &w, &h);
   set_color_depth(depth);
   BITMAP *bmp = w > 0 && h > 0 ? create_bitmap_ex(depth, w, h) : nullptr;
   if (!bmp)
      return "no picture";
   digest d;
   for (int i = 0; i < anim->frame_count; i++) {
      algif_render_frame(anim, bmp, i, 0, 0);
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++)
            d.add((uint32_t)getpixel(bmp, x, y), 4);
   }
   destroy_bitmap(bmp);
   return d.hex();
}

void describe(const std::string &path, std::vector<std::string> *lines)
{
   std::string name = path.substr(path.find_last_of('/') + 1);
   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(path.c_str());
   if (!anim) {
      lines->push_back(name + ": not read");
      return;
   }
   lines->push_back(name + say(": screen %dx%d, loop %d, background %d, frames %d, table %s",
                                  anim->width, anim->height, anim->loop_count,
                                  anim->background_index, anim->frame_count,
                                  table_hash(anim->color_table).c_str()));
   for (int i = 0; i < anim->frame_count; i++) {
      const ALGIF_RAW_FRAME &f = anim->frames[i];
      digest indices;
      int w = f.bitmap ? f.bitmap->w : 0, h = f.bitmap ? f.bitmap->h : 0;
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++)
            indices.add(f.bitmap->line[y][x], 1);
      lines->push_back(name + say(" frame %d: %dx%d at (%d,%d), delay %d, disposal %d, "
                                     "transparent %d, table %s, indices %s",
                                     i, w, h, f.x_offset, f.y_offset, f.delay, f.disposal,
                                     f.transparent_index, table_hash(f.color_table).c_str(),
                                     indices.hex().c_str()));
   }
   for (int i = 0; i < anim->extension_count; i++) {
      const ALGIF_EXTENSION &e = anim->extensions[i];
      digest data;
      for (int k = 0; k < e.size; k++)
         data.add(e.data[k], 1);
      lines->push_back(name + say(" extension %d: label 0x%02X before frame %d, %d bytes %s",
                                     i, e.label, e.frame, e.size, data.hex().c_str()));
   }
   lines->push_back(name + say(" damage %d", anim->damage));
   for (int depth : { 15, 16, 24, 32 })
      lines->push_back(name + say(" at %d bits: %s", depth,
                                     composited_hash(anim, depth).c_str()));
   algif_destroy_raw_animation(anim);
}

}  // namespace

int main(int argc, char **argv)
{
   const char *expect = nullptr;
   if (argc == 4 && strcmp(argv[1], "--expect") == 0)
      expect = argv[2];
   else if (argc != 2) {
      fprintf(stderr, "usage: corpus_digest [--expect FILE] DIR\n");
      return 2;
   }
   const char *dir = argv[argc - 1];
   start_allegro_headless();

   std::vector<std::string> paths = files_in(dir, ".gif");
   if (paths.empty()) {
      fprintf(stderr, "corpus_digest: no GIF in %s\n", dir);
      return 1;
   }
   std::vector<std::string> lines;
   for (const std::string &path : paths)
      describe(path, &lines);

   if (!expect) {
      for (const std::string &line : lines)
         printf("%s\n", line.c_str());
      return 0;
   }
   std::ifstream in(expect);
   std::vector<std::string> want;
   for (std::string line; std::getline(in, line);)
      want.push_back(line);
   if (want.empty()) {
      fprintf(stderr, "corpus_digest: nothing to compare with in %s\n", expect);
      return 1;
   }
   for (size_t i = 0; i < lines.size() || i < want.size(); i++) {
      const char *have = i < lines.size() ? lines[i].c_str() : "(no more lines)";
      const char *wanted = i < want.size() ? want[i].c_str() : "(no more lines)";
      if (strcmp(have, wanted) != 0) {
         fprintf(stderr, "line %zu differs\n  have %s\n  want %s\n", i + 1, have, wanted);
         return 1;
      }
   }
   printf("%zu files, %zu lines, all as %s says\n", paths.size(), lines.size(), expect);
   return 0;
}
