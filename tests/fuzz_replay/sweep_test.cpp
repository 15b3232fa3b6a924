// Truncation and corruption sweeps over every GIF in the repository, the
// small files of the tool corpus that ImageMagick and gifsicle make at test
// time (tests/support/make-tool-gifs.sh) and one the codec writes: cut at every length, flip
// every byte.  Each result is a well-formed animation (drawn and written
// back by the fuzz harness) or a clean failure, never a crash, hang or leak
// (the sanitizer build runs this too).  A cut file keeps every image that
// ends before the cut (a stream ending where a block would start is taken
// as complete); the image the cut goes through is dropped, unless all its
// pixels came before the cut, but for the first, which keeps the pixels
// that came (the rest counted as missing), if any came.
#include "harness.h"

#include "files.h"
#include "memory_packfile.h"
#include "pictures.h"

#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Where the blocks of a well-formed GIF lie, found by walking its block
// structure (independently of the codec).
struct layout {
   size_t header_end = 0;   // after the screen descriptor and global table
   struct image { size_t start, end; };   // the 0x2C .. after the terminator
   std::vector<image> images;
   struct range { size_t start, end; };
   std::vector<range> tables;   // the colour tables' bytes
};

// Offset after the data sub-blocks starting at p (terminator included).
size_t skip_blocks(const bytes &d, size_t p)
{
   while (p < d.size() && d[p] != 0)
      p += d[p] + 1;
   return p + 1;
}

bool walk(const bytes &d, layout *out)
{
   if (d.size() < 13)
      return false;
   size_t p = 13;
   if (d[10] & 0x80)
      p += (size_t)3 << ((d[10] & 7) + 1);
   out->header_end = p;
   out->tables.push_back({ 13, p });
   while (p < d.size()) {
      if (d[p] == 0x3B)
         return true;
      if (d[p] == 0x21) {
         p = skip_blocks(d, p + 2);
      }
      else if (d[p] == 0x2C && p + 10 <= d.size()) {
         size_t start = p;
         int packed = d[p + 9];
         p += 10;
         if (packed & 0x80) {
            out->tables.push_back({ p, p + ((size_t)3 << ((packed & 7) + 1)) });
            p += (size_t)3 << ((packed & 7) + 1);
         }
         p = skip_blocks(d, p + 1);   // after the minimum code size
         out->images.push_back({ start, p });
      }
      else {
         return false;
      }
   }
   return false;   // no trailer
}

std::string same_frame(const ALGIF_RAW_FRAME *have, const ALGIF_RAW_FRAME *want)
{
   char text[200];
   if (have->x_offset != want->x_offset || have->y_offset != want->y_offset ||
       have->delay != want->delay || have->disposal != want->disposal ||
       have->transparent_index != want->transparent_index ||
       have->color_table.count != want->color_table.count ||
       memcmp(have->color_table.colors, want->color_table.colors,
              sizeof want->color_table.colors) != 0)
      return "fields or table differ";
   BITMAP *h = have->bitmap, *w = want->bitmap;
   if (h->w != w->w || h->h != w->h) {
      snprintf(text, sizeof text, "have %d x %d, want %d x %d", h->w, h->h, w->w, w->h);
      return text;
   }
   if (have->interlaced != want->interlaced || have->missing_pixels < want->missing_pixels) {
      snprintf(text, sizeof text, "interlaced %d, %d missing pixels; want %d, %d",
               have->interlaced, have->missing_pixels, want->interlaced,
               want->missing_pixels);
      return text;
   }
   // Where the data never came, index 0; elsewhere the whole file's pixels.
   for (int y = 0; y < w->h; y++)
      for (int x = 0; x < w->w; x++) {
         int expect = harness_pixel_given(have, x, y) ? w->line[y][x] : 0;
         if (h->line[y][x] != expect) {
            snprintf(text, sizeof text, "pixel (%d, %d) is %d, want %d", x, y, h->line[y][x],
                     expect);
            return text;
         }
      }
   return "";
}

// The files to sweep; the test fails if the tool-made ones are missing.
// Of the tool corpus only files up to 4 KiB: every cut and flip of a file
// costs a whole decode, drawing and writing, and the large pictures are
// there for the reader oracle.
std::vector<std::string> sweep_files()
{
   std::vector<std::string> files;
   for (const std::string &f : files_under(TOOL_GIFS, ".gif"))
      if (read_file(f).size() <= 4096)
         files.push_back(f);
   for (const std::string &f : files_under(SOURCE_ROOT, ".gif"))
      if (f.find("/fuzz/regressions/") == std::string::npos)
         files.push_back(f);
   return files;
}

// One file that the codec's own writer made: three frames with a global
// and a local table, transparency and every kind of disposal the
// compositor acts on.
std::string codec_written_file()
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(3);
   anim->width = 13;
   anim->height = 9;
   anim->loop_count = 2;
   anim->color_table.count = 8;
   for (int i = 0; i < 8; i++)
      anim->color_table.colors[i] = RGB{ (unsigned char)(i * 30), 0, (unsigned char)(255 - i), 0 };
   for (int f = 0; f < 3; f++) {
      ALGIF_RAW_FRAME *fr = &anim->frames[f];
      int w = 13 - 4 * f, h = 9 - 2 * f;
      bytes px;
      for (int i = 0; i < w * h; i++)
         px.push_back((uint8_t)((i * (f + 3) + i / w) % 8));
      fr->bitmap = make_indexed_bitmap(w, h, px);
      fr->x_offset = 2 * f;
      fr->y_offset = f;
      fr->delay = 10 * f;
      fr->disposal = f + 1;
      fr->transparent_index = f == 1 ? 3 : -1;
   }
   anim->frames[2].color_table.count = 4;
   anim->frames[2].color_table.colors[1] = RGB{ 9, 99, 199, 0 };
   std::string path = write_temp_file("codec_written.gif", {});
   EXPECT_EQ(0, algif_save_raw_animation(path.c_str(), anim));
   algif_destroy_raw_animation(anim);
   return path;
}

// Lengths (or positions) to try in a file of n bytes: all of them, except
// in big files, where the first 2 KiB, the bytes around the boundaries of
// the first four images and the last, and 1024 spread over the rest keep
// the sweep quadratic only in a small number.  A big file's colour tables
// are swept at every 7th byte: each of their bytes is a colour, read the
// same way, and a long animation's boundaries are alike, each costing a
// decode of every frame.
// The sanitizer build, many times slower, sweeps a sample of those: the
// screen descriptor, the bytes around those boundaries, and every
// SWEEP_STRIDE-th byte (the release build sweeps them all, and the bounded
// fuzz run covers the space between).
#ifndef SWEEP_STRIDE
#define SWEEP_STRIDE 1
#endif
std::vector<size_t> positions(size_t n, const layout &l)
{
   std::vector<size_t> at;
   if (n <= 16384) {
      for (size_t i = 0; i < n; i++)
         at.push_back(i);
   }
   else {
      for (size_t i = 0; i < 2048; i++)
         at.push_back(i);
      for (size_t i = 0; i < 1024; i++)
         at.push_back(2048 + (n - 2048) * i / 1024);
   }
   std::vector<bool> near_boundary(n, false);
   const bool big = n > 16384;
   for (size_t k = 0; k < l.images.size(); k++) {
      if ((big || SWEEP_STRIDE > 1) && k >= 4 && k + 1 < l.images.size())
         continue;
      const auto &im = l.images[k];
      for (size_t b : { im.start, im.end })
         for (size_t i = b > 8 ? b - 8 : 0; i < b + 8 && i < n; i++)
            near_boundary[i] = true;
   }
   if (big)
      for (size_t i = 0; i < n; i++)
         if (near_boundary[i])
            at.push_back(i);
   std::sort(at.begin(), at.end());
   at.erase(std::unique(at.begin(), at.end()), at.end());
   if (big)
      for (const auto &t : l.tables)
         at.erase(std::remove_if(at.begin(), at.end(),
                                 [&](size_t i) {
                                    return i >= t.start + 3 && i < t.end &&
                                           !near_boundary[i] && (i - t.start) % 7 != 0;
                                 }),
                  at.end());
   if (SWEEP_STRIDE > 1) {
      const size_t screen = 13;   // the signature and screen descriptor
      at.erase(std::remove_if(at.begin(), at.end(),
                              [&](size_t i) {
                                 return i >= screen && !near_boundary[i] &&
                                        i % SWEEP_STRIDE != 0;
                              }),
               at.end());
   }
   return at;
}

}  // namespace

TEST(Sweeps, EveryCutKeepsTheImagesBeforeItOrFailsCleanly)
{
   std::vector<std::string> files = sweep_files();
   files.push_back(codec_written_file());
   ASSERT_GE(files.size(), 15u) << "the tool-made GIFs are missing";
   for (const std::string &path : files) {
      SCOPED_TRACE(path);
      bytes data = read_file(path);
      layout l;
      ASSERT_TRUE(walk(data, &l)) << "not a well-formed GIF";
      ALGIF_RAW_ANIMATION *full = load_from_memory(data);
      ASSERT_NE(nullptr, full);
      ASSERT_EQ((int)l.images.size(), full->frame_count);

      for (size_t cut : positions(data.size(), l)) {
         bytes part(data.begin(), data.begin() + cut);
         ALGIF_RAW_ANIMATION *anim = load_from_memory(part);
         // Images that end by the cut are kept; an image the cut goes
         // through, first or later, keeps the pixels that came and is
         // dropped when none came (the first then fails the file).
         int complete = 0, cut_through = -1;
         for (size_t i = 0; i < l.images.size(); i++) {
            if (l.images[i].end <= cut)
               complete++;
            else if (l.images[i].start < cut)
               cut_through = (int)i;
         }
         if (cut < l.header_end) {
            EXPECT_EQ(nullptr, anim) << "cut at " << cut << " inside the header";
         }
         else if (cut_through >= 0) {
            EXPECT_TRUE(anim ? anim->frame_count == cut_through ||
                                  anim->frame_count == cut_through + 1
                             : cut_through == 0)
               << "cut at " << cut << " inside image " << cut_through << ": have "
               << (anim ? anim->frame_count : -1) << " frames";
            if (anim && anim->frame_count == cut_through + 1) {
               const ALGIF_RAW_FRAME &f = anim->frames[cut_through];
               EXPECT_TRUE(f.missing_pixels == 0 || f.missing_pixels < f.bitmap->w * f.bitmap->h)
                  << "cut at " << cut << ": image " << cut_through << " kept without a pixel";
            }
         }
         else {
            EXPECT_TRUE(anim && anim->frame_count == complete)
               << "cut at " << cut << ": have "
               << (anim ? anim->frame_count : -1) << " frames, want " << complete;
         }
         if (anim) {
            EXPECT_EQ("", harness_check_read(anim, cut)) << "cut at " << cut;
            for (int i = 0; i < anim->frame_count && i < full->frame_count; i++) {
               EXPECT_EQ("", same_frame(&anim->frames[i], &full->frames[i]))
                  << "cut at " << cut << ", frame " << i;
            }
         }
         algif_destroy_raw_animation(anim);
         EXPECT_EQ("", harness_load_render_write(part.data(), part.size()))
            << "cut at " << cut;
         if (HasFailure())
            break;   // one report per file is enough
      }
      algif_destroy_raw_animation(full);
   }
}

TEST(Sweeps, EveryFlippedByteGivesAnAnimationOrACleanFailure)
{
   std::vector<std::string> files = sweep_files();
   files.push_back(codec_written_file());
   for (const std::string &path : files) {
      SCOPED_TRACE(path);
      bytes data = read_file(path);
      layout l;
      walk(data, &l);
      for (size_t at : positions(data.size(), l)) {
         // All bits (sizes become huge) and the lowest bit (off by one).
         for (uint8_t mask : { 0xFF, 0x01 }) {
            bytes bad = data;
            bad[at] ^= mask;
            EXPECT_EQ("", harness_load_render_write(bad.data(), bad.size()))
               << "byte " << at << " xor " << (int)mask;
         }
         if (HasFailure())
            break;
      }
   }
}
