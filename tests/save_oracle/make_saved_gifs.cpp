// Saves real animations again with algif_save_animation, as a user would:
// each GIF of the input folders is loaded into 32-bit bitmaps
// (algif_load_animation) and saved; so are a few animations drawn here at
// other depths.  Then the saved file is loaded again with our loader:
//  - where every bitmap has at most 255 colours besides the mask colour,
//    it must show exactly the bitmaps (identical neighbours merged, their
//    durations added), or this program fails;
//  - either way what it shows is what giflib and Pillow must show too
//    (check_saved_giflib.cpp, check-saved-pillow.py).
//
//   make_saved_gifs OUTDIR INPUT_DIR...
//
// OUTDIR receives NAME.gif and manifest.txt, one line per animation:
//   NAME WIDTH HEIGHT FRAMES DELAY:CRC ...
// with the delay in hundredths and the CRC-32 of the frame's RGBA picture
// (the mask colour as 0, 0, 0, 0; every other pixel opaque).  Prints
// "N passed, N failed".
#include "algif.h"
#include "allegro_headless.h"
#include "files.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "saved_frames.h"

namespace {

struct animation {
   std::string name;
   std::vector<BITMAP *> frames;
   std::vector<int> durations;
   int loops = 0;
};

std::vector<uint8_t> rgba_of(BITMAP *b)
{
   std::vector<uint8_t> out;
   out.reserve((size_t)b->w * b->h * 4);
   int depth = bitmap_color_depth(b);
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++) {
         int c = getpixel(b, x, y);
         if (c == bitmap_mask_color(b)) {
            out.insert(out.end(), { 0, 0, 0, 0 });
            continue;
         }
         out.push_back((uint8_t)getr_depth(depth, c));
         out.push_back((uint8_t)getg_depth(depth, c));
         out.push_back((uint8_t)getb_depth(depth, c));
         out.push_back(255);
      }
   return out;
}

bool fits_exactly(BITMAP *b)
{
   std::set<int> colours;
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++) {
         int c = getpixel(b, x, y);
         if (c != bitmap_mask_color(b))
            colours.insert(c);
      }
   return colours.size() <= 255;
}

// The pictures a player shows and for how long: identical neighbours as
// one, as long as the sum fits 16 bits.
void merged(const animation &a, std::vector<std::vector<uint8_t>> *pictures,
            std::vector<int> *delays)
{
   for (size_t i = 0; i < a.frames.size(); i++) {
      std::vector<uint8_t> p = rgba_of(a.frames[i]);
      if (!pictures->empty() && pictures->back() == p && delays->back() + a.durations[i] <= 0xFFFF) {
         delays->back() += a.durations[i];
         continue;
      }
      pictures->push_back(p);
      delays->push_back(a.durations[i]);
   }
}

// Saves a, loads it again and appends its line to the manifest.  Returns
// false, saying why, when the save fails or an exact animation comes back
// otherwise.
bool save_one(const animation &a, const std::string &dir, FILE *manifest)
{
   std::string path = dir + "/" + a.name + ".gif";
   int result = algif_save_animation(path.c_str(), const_cast<BITMAP **>(a.frames.data()),
                                     (int)a.frames.size(), a.durations.data(), a.loops);
   if (result != 0) {
      printf("FAIL %s: algif_save_animation gave %d\n", a.name.c_str(), result);
      return false;
   }
   set_color_depth(32);
   BITMAP **frames = NULL;
   int *delays = NULL;
   int n = algif_load_animation(path.c_str(), &frames, &delays);
   std::vector<std::vector<uint8_t>> shown;
   for (int i = 0; i < n; i++)
      shown.push_back(rgba_of(frames[i]));

   bool exact = std::all_of(a.frames.begin(), a.frames.end(), fits_exactly);
   std::vector<std::vector<uint8_t>> want;
   std::vector<int> want_delays;
   merged(a, &want, &want_delays);
   bool ok = n > 0;
   if (ok && exact && (want != shown || want_delays != std::vector<int>(delays, delays + n))) {
      printf("FAIL %s: loaded again it shows %d frames, not the %zu saved\n", a.name.c_str(),
             n, want.size());
      for (size_t i = 0; i < want.size() && i < shown.size(); i++)
         if (want[i] != shown[i] || want_delays[i] != delays[i])
            printf("   frame %zu differs (delay have %d, want %d)\n", i, delays[i],
                   want_delays[i]);
      ok = false;
   }
   if (ok) {
      fprintf(manifest, "%s %d %d %d", a.name.c_str(), frames[0]->w, frames[0]->h, n);
      for (int i = 0; i < n; i++)
         fprintf(manifest, " %d:%08x", delays[i], (unsigned)frame_crc(shown[i].data(), shown[i].size()));
      fprintf(manifest, "\n");
   }
   for (int i = 0; i < n; i++)
      destroy_bitmap(frames[i]);
   free(frames);
   free(delays);
   return ok;
}

// Animations drawn here: a sprite with the mask colour at 8, 15 and 16
// bits (8 bits through a palette of our own), and a smooth picture of 4000
// colours at 24 bits that must be reduced.
std::vector<animation> drawn()
{
   std::vector<animation> out;
   PALETTE pal;
   for (int i = 0; i < 256; i++) {
      pal[i].r = (unsigned char)(i * 7 & 63);
      pal[i].g = (unsigned char)(i * 3 & 63);
      pal[i].b = (unsigned char)(63 - (i & 63));
   }
   select_palette(pal);
   for (int depth : { 8, 15, 16 }) {
      animation a;
      a.name = "drawn_sprite_" + std::to_string(depth);
      for (int f = 0; f < 10; f++) {
         BITMAP *b = create_bitmap_ex(depth, 48, 32);
         clear_to_color(b, bitmap_mask_color(b));
         int c1 = depth == 8 ? 17 : makecol_depth(depth, 200, 40, 40);
         int c2 = depth == 8 ? 90 : makecol_depth(depth, 40, 200, 90);
         circlefill(b, 6 + f * 4, 16 + (f % 3) * 3, 5, c1);
         rectfill(b, 30 - f, 4, 34 - f, 8 + f, c2);
         if (f >= 4 && f <= 5)
            rectfill(b, 0, 28, 47, 31, c2);   // a bar that comes and goes
         a.frames.push_back(b);
         a.durations.push_back(f == 3 ? 0 : 5 + f);
      }
      a.frames.push_back(a.frames.back());   // a frame shown twice
      a.durations.push_back(40);
      out.push_back(a);
   }
   animation sky;
   sky.name = "drawn_reduced_24";
   sky.loops = -1;
   for (int f = 0; f < 6; f++) {
      BITMAP *b = create_bitmap_ex(24, 80, 50);
      for (int y = 0; y < 50; y++)
         for (int x = 0; x < 80; x++)
            putpixel(b, x, y, makecol24(x * 3, y * 5, (x * y) & 255));
      rectfill(b, 10 + f * 9, 20, 18 + f * 9, 28, bitmap_mask_color(b));
      rectfill(b, 60 - f * 5, 5, 66 - f * 5, 9, makecol24(255, 255, 0));
      sky.frames.push_back(b);
      sky.durations.push_back(7);
   }
   out.push_back(sky);
   return out;
}

}  // namespace

int main(int argc, char **argv)
{
   if (argc < 2) {
      fprintf(stderr, "usage: %s OUTDIR INPUT_DIR...\n", argv[0]);
      return 2;
   }
   start_allegro_headless();
   std::string out = argv[1];
   FILE *manifest = fopen((out + "/manifest.txt").c_str(), "w");
   if (!manifest) {
      fprintf(stderr, "cannot write %s/manifest.txt\n", out.c_str());
      return 1;
   }

   std::vector<animation> animations = drawn();
   set_color_depth(32);
   for (int i = 2; i < argc; i++)
      for (const std::string &path : files_in(argv[i], ".gif")) {
         animation a;
         BITMAP **frames = NULL;
         int *delays = NULL;
         int n = algif_load_animation(path.c_str(), &frames, &delays);
         if (n == 0) {
            // Not a file our loader reads (the reader's tests say why), or
            // one without images, which still gives two empty arrays.
            free(frames);
            free(delays);
            continue;
         }
         ALGIF_RAW_ANIMATION *raw = algif_load_raw_animation(path.c_str());
         a.loops = raw ? raw->loop_count : 0;
         algif_destroy_raw_animation(raw);
         std::string base = path.substr(path.rfind('/') + 1);
         a.name = std::string(argv[i]).substr(std::string(argv[i]).rfind('/') + 1) + "_" +
                  base.substr(0, base.size() - 4);
         a.frames.assign(frames, frames + n);
         a.durations.assign(delays, delays + n);
         free(frames);
         free(delays);
         animations.push_back(a);
      }

   int passed = 0, failed = 0;
   for (animation &a : animations) {
      if (save_one(a, out, manifest))
         passed++;
      else
         failed++;
      std::set<BITMAP *> distinct(a.frames.begin(), a.frames.end());
      for (BITMAP *b : distinct)
         destroy_bitmap(b);
   }
   fclose(manifest);
   printf("%d passed, %d failed\n", passed, failed);
   return failed || !passed ? 1 : 0;
}
