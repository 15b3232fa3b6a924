// The codec's reader against giflib on GIF files that ImageMagick and
// gifsicle made (the tool corpus, tests/support/make-tool-gifs.sh): the same
// logical screen, frames, rectangles, colour tables, graphic control values,
// loop count and pixel indices.  (The conformance suite goes through the
// differential check in conformance_test.cpp.)
#include "algif.h"
#include "differential.h"
#include "files.h"

#include <gif_lib.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The tool corpus folder, taken from the TOOL_GIFS macro.
const std::string fixture_dir = TOOL_GIFS;

// Compares one of our colour tables with giflib's map; a null map counts as no entries, so a frame
// without a local table must have count 0 in ours too.
void expect_same_table(const ALGIF_COLOR_TABLE &ours, const ColorMapObject *theirs,
                       const char *what)
{
   SCOPED_TRACE(what);
   int count = theirs ? theirs->ColorCount : 0;
   // An ASSERT here returns from this helper only, so compare carries on with the rest of the
   // frame.
   ASSERT_EQ(count, ours.count) << "have count " << ours.count << ", want " << count;
   for (int i = 0; i < count; i++) {
      const GifColorType &c = theirs->Colors[i];
      if (ours.colors[i].r != c.Red || ours.colors[i].g != c.Green || ours.colors[i].b != c.Blue) {
         // Only the first differing entry is reported, so a wholly wrong table gives one failure,
         // not up to 256.
         ADD_FAILURE() << "entry " << i << ": have (" << (int)ours.colors[i].r << ","
                       << (int)ours.colors[i].g << "," << (int)ours.colors[i].b << "), want ("
                       << (int)c.Red << "," << (int)c.Green << "," << (int)c.Blue << ")";
         return;
      }
   }
   // Entries from count up to 255 must stay zero, so that a colour left past the table's end
   // cannot pass unseen.
   for (int i = count; i < 256; i++)
      ASSERT_TRUE(ours.colors[i].r == 0 && ours.colors[i].g == 0 && ours.colors[i].b == 0)
         << "entry " << i << " past the count is not zero";
}

// What the whole corpus exercised, filled by compare and record_code_sizes and checked at the end
// of SameAsGiflib, so a corpus that loses a case fails instead of passing with less.
struct coverage {
   std::set<int> min_code_sizes;
   std::set<int> disposals;
   bool interlaced = false, local_tables = false, transparency = false, gif87a = false;
   bool table_refilled = false;   // an image with far more pixels than 4096 codes
   long pixels = 0;               // pixel indices compared
};

// Reads the file fully with giflib and with the codec, compares screen, tables, loop count and,
// frame by frame, rectangle, graphic control values and pixel indices, then adds what it saw to
// seen.
void compare(const std::string &path, coverage *seen)
{
   int error = 0;
   GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
   ASSERT_NE(nullptr, gif) << "giflib cannot open it: " << GifErrorString(error);
   ASSERT_EQ(GIF_OK, DGifSlurp(gif)) << "giflib cannot read it: " << GifErrorString(gif->Error);

   ALGIF_RAW_ANIMATION *ours = algif_load_raw_animation(path.c_str());
   ASSERT_NE(nullptr, ours) << "the codec cannot read it";

   EXPECT_EQ(gif->SWidth, ours->width);
   EXPECT_EQ(gif->SHeight, ours->height);
   EXPECT_EQ(gif->SBackGroundColor, ours->background_index);
   expect_same_table(ours->color_table, gif->SColorMap, "global table");

   EXPECT_EQ(giflib_loop_count(gif), ours->loop_count);

   if (strcmp(DGifGetGifVersion(gif), GIF87_STAMP) == 0)
      seen->gif87a = true;

   // Frame counts must match before the loop, which indexes our frames by giflib's count.
   ASSERT_EQ(gif->ImageCount, ours->frame_count);
   for (int i = 0; i < gif->ImageCount; i++) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const SavedImage &img = gif->SavedImages[i];
      const GifImageDesc &desc = img.ImageDesc;
      const ALGIF_RAW_FRAME &f = ours->frames[i];
      EXPECT_EQ(desc.Left, f.x_offset);
      EXPECT_EQ(desc.Top, f.y_offset);
      ASSERT_NE(nullptr, f.bitmap);
      ASSERT_EQ(desc.Width, f.bitmap->w);
      ASSERT_EQ(desc.Height, f.bitmap->h);
      expect_same_table(f.color_table, desc.ColorMap, "local table");

      GraphicsControlBlock gcb;
      // giflib fills its defaults before looking for the block, so a frame without graphic control
      // must carry the same delay, disposal and transparent index in ours.
      DGifSavedExtensionToGCB(gif, i, &gcb);
      EXPECT_EQ(gcb.DelayTime, f.delay);
      EXPECT_EQ(gcb.DisposalMode, f.disposal);
      EXPECT_EQ(gcb.TransparentColor, f.transparent_index);

      // Mismatches are counted over the whole frame with only the first position kept, giving one
      // failure per frame instead of one per pixel.
      long mismatches = 0;
      int first_x = -1, first_y = -1;
      for (int y = 0; y < desc.Height; y++)
         for (int x = 0; x < desc.Width; x++)
            if (f.bitmap->line[y][x] != img.RasterBits[(long)y * desc.Width + x]) {
               if (!mismatches++) {
                  first_x = x;
                  first_y = y;
               }
            }
      EXPECT_EQ(0, mismatches) << "pixel indices differ, first at (" << first_x << ","
                               << first_y << ")";

      seen->pixels += (long)desc.Width * desc.Height;
      seen->disposals.insert(gcb.DisposalMode);
      seen->interlaced |= desc.Interlace;
      seen->local_tables |= desc.ColorMap != nullptr;
      seen->transparency |= gcb.TransparentColor != NO_TRANSPARENT_COLOR;
      // A 400x300 frame, 120000 pixels, sets it; a 300x300 one, 90000 pixels, does not.
      seen->table_refilled |= (long)desc.Width * desc.Height > 100000;
   }

   algif_destroy_raw_animation(ours);
   DGifCloseFile(gif, &error);
}

// The minimum code size byte of each image, read straight from the file's
// bytes with giflib's help for the positions: DGifGetImageDesc leaves the
// file at the code size byte.
void record_code_sizes(const std::string &path, coverage *seen)
{
   // Walks the records by hand instead of slurping, so the code size byte is seen before giflib
   // decodes anything; a read error just ends the walk, since compare already fails on files
   // giflib cannot read.
   int error = 0;
   GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
   if (!gif)
      return;
   GifRecordType type;
   while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
      if (type == IMAGE_DESC_RECORD_TYPE) {
         if (DGifGetImageDesc(gif) != GIF_OK)
            break;
         int size = 0;
         GifByteType *block = nullptr;
         if (DGifGetCode(gif, &size, &block) != GIF_OK)
            break;
         seen->min_code_sizes.insert(size);
         // Drains the image's remaining sub-blocks; giflib sets block to null at the terminator,
         // and only then does the next DGifGetRecordType start at the next record.
         while (block && DGifGetCodeNext(gif, &block) == GIF_OK && block) {
         }
      }
      else if (type == EXTENSION_RECORD_TYPE) {
         int code = 0;
         GifByteType *ext = nullptr;
         if (DGifGetExtension(gif, &code, &ext) != GIF_OK)
            break;
         while (ext && DGifGetExtensionNext(gif, &ext) == GIF_OK && ext) {
         }
      }
   }
   DGifCloseFile(gif, &error);
}

TEST(Oracle, SameAsGiflib)
{
   std::vector<std::string> paths = files_under(fixture_dir, ".gif");
   // At least 40 files, so an empty or half-built fixture folder fails here instead of passing
   // with little compared.
   ASSERT_GE(paths.size(), 40u) << "fixtures missing in " << fixture_dir;
   coverage seen;
   for (const std::string &path : paths) {
      SCOPED_TRACE(path);
      compare(path, &seen);
      record_code_sizes(path, &seen);
   }
   // The fixtures cover what they are meant to.
   for (int d : { 0, 1, 2, 3, 4, 7 })
      EXPECT_TRUE(seen.disposals.count(d)) << "no frame with disposal " << d;
   // Each minimum code size a GIF image may have, 2 through 8, must appear at least once.
   for (int size = 2; size <= 8; size++)
      EXPECT_TRUE(seen.min_code_sizes.count(size)) << "no image with minimum code size " << size;
   EXPECT_TRUE(seen.interlaced);
   EXPECT_TRUE(seen.local_tables);
   EXPECT_TRUE(seen.transparency);
   EXPECT_TRUE(seen.gif87a);
   EXPECT_TRUE(seen.table_refilled);
   EXPECT_GT(seen.pixels, 1000000) << "have " << seen.pixels << " pixels compared";
}

}  // namespace
