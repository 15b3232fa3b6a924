// Loads a GIF as a user would (algif_load_animation into 32-bit bitmaps)
// and saves the bitmaps again with algif_save_animation; bench/save-sizes.py
// compares what it writes with what other tools make of the same frames.
//
//   resave_animation IN.gif OUT.gif [PREFIX]
//
// With PREFIX it also writes the frames as the other tools get them:
//  - PREFIX.rgba: a text line "W H N LOOPS", a line of the N durations,
//    then N pictures of W x H RGBA bytes, the mask colour as (0, 0, 0, 0)
//    and every other pixel opaque;
//  - PREFIX.full.gif: the frames unoptimised, each a whole screen with a
//    local table of its own colours (and a transparent entry for the mask
//    colour, every frame then cleared after it is shown), written by
//    algif_save_raw_animation; left out when a frame has more than 256
//    colours counting the mask colour.
// Prints the number of frames and the size written.  Exit status 1 when
// the file cannot be loaded or saved.
#include "algif.h"
#include "allegro_headless.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

void write_frames(const char *path, BITMAP **frames, const int *durations, int n, int loops)
{
   FILE *f = fopen(path, "wb");
   if (!f) {
      fprintf(stderr, "cannot write %s\n", path);
      exit(1);
   }
   fprintf(f, "%d %d %d %d\n", frames[0]->w, frames[0]->h, n, loops);
   for (int i = 0; i < n; i++)
      fprintf(f, "%d%c", durations[i], i + 1 < n ? ' ' : '\n');
   for (int i = 0; i < n; i++) {
      BITMAP *b = frames[i];
      int mask = bitmap_mask_color(b);
      for (int y = 0; y < b->h; y++)
         for (int x = 0; x < b->w; x++) {
            int c = getpixel(b, x, y);
            unsigned char rgba[4] = { (unsigned char)getr32(c), (unsigned char)getg32(c),
                                      (unsigned char)getb32(c), 255 };
            if (c == mask)
               rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
            fwrite(rgba, 1, 4, f);
         }
   }
   fclose(f);
}

// One frame as a whole screen of indices into a table of its own colours.
// Returns false when they do not fit 256 entries.
bool full_frame(BITMAP *b, ALGIF_RAW_FRAME *f, bool clear)
{
   std::map<int, int> index;   // pixel value -> entry
   int mask = bitmap_mask_color(b);
   f->bitmap = create_bitmap_ex(8, b->w, b->h);
   f->transparent_index = -1;
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++) {
         int c = getpixel(b, x, y);
         auto it = index.find(c);
         if (it == index.end()) {
            int i = (int)index.size();
            if (i == 256)
               return false;
            it = index.emplace(c, i).first;
            RGB *e = &f->color_table.colors[i];
            e->r = (unsigned char)getr32(c);
            e->g = (unsigned char)getg32(c);
            e->b = (unsigned char)getb32(c);
            if (c == mask)
               f->transparent_index = i;
         }
         f->bitmap->line[y][x] = (unsigned char)it->second;
      }
   f->color_table.count = std::max((int)index.size(), 2);
   f->disposal = clear ? 2 : 1;
   return true;
}

void write_full_gif(const std::string &path, BITMAP **frames, const int *durations, int n,
                    int loops)
{
   bool any_mask = false;
   for (int i = 0; i < n; i++)
      for (int y = 0; y < frames[i]->h && !any_mask; y++)
         for (int x = 0; x < frames[i]->w && !any_mask; x++)
            any_mask = getpixel(frames[i], x, y) == bitmap_mask_color(frames[i]);
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(n);
   anim->width = frames[0]->w;
   anim->height = frames[0]->h;
   anim->loop_count = loops;
   bool fits = true;
   for (int i = 0; i < n && fits; i++) {
      fits = full_frame(frames[i], &anim->frames[i], any_mask);
      anim->frames[i].delay = durations[i];
   }
   remove(path.c_str());
   if (fits && algif_save_raw_animation(path.c_str(), anim) != 0) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      exit(1);
   }
   algif_destroy_raw_animation(anim);
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc != 3 && argc != 4) {
      fprintf(stderr, "usage: %s IN.gif OUT.gif [PREFIX]\n", argv[0]);
      return 2;
   }
   start_allegro_headless();
   set_color_depth(32);

   ALGIF_RAW_ANIMATION *raw = algif_load_raw_animation(argv[1]);
   BITMAP **frames = NULL;
   int *durations = NULL;
   int n = raw ? algif_load_animation(argv[1], &frames, &durations) : 0;
   if (n == 0) {
      fprintf(stderr, "cannot load %s\n", argv[1]);
      return 1;
   }
   int loops = raw->loop_count;
   algif_destroy_raw_animation(raw);

   int result = algif_save_animation(argv[2], frames, n, durations, loops);
   if (result != 0) {
      fprintf(stderr, "algif_save_animation: %d\n", result);
      return 1;
   }
   if (argc == 4) {
      write_frames((std::string(argv[3]) + ".rgba").c_str(), frames, durations, n, loops);
      write_full_gif(std::string(argv[3]) + ".full.gif", frames, durations, n, loops);
   }
   PACKFILE *f = pack_fopen(argv[2], "r");
   long size = 0;
   while (f && pack_getc(f) != EOF)
      size++;
   if (f)
      pack_fclose(f);
   printf("%d frames, %ld bytes\n", n, size);
   for (int i = 0; i < n; i++)
      destroy_bitmap(frames[i]);
   free(frames);
   free(durations);
   return 0;
}
