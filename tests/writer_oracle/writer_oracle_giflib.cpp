// giflib reads every oracle case as we wrote it: the same screen, tables,
// image rectangles, control extensions, loop count and colour indices.
#include "files.h"
#include "oracle_cases.h"
#include "pictures.h"

#include <string.h>

#include <gif_lib.h>
#include <gtest/gtest.h>

namespace {

// Rounds a colour count up to the power of two a GIF table is stored at, or 0 when no table is
// expected: count 3 gives 1, 2, 4, so 4; count 0 or 1 stops at 1, which is below 2, so 0.
int written_size(int count)
{
   int size = 1;
   while (size < count)
      size *= 2;
   return size < 2 ? 0 : size;
}

void expect_same_map(const ALGIF_COLOR_TABLE &t, const ColorMapObject *map, const std::string &what)
{
   int size = written_size(t.count);
   if (size == 0) {
      EXPECT_EQ(nullptr, map) << what << ": no table was written";
      return;
   }
   ASSERT_NE(nullptr, map) << what;
   ASSERT_EQ(size, map->ColorCount) << what;
   // All `size` entries are compared, including padding past t.count: with count 3, entry 3 must
   // also equal the table's own fourth colour.
   for (int i = 0; i < size; i++) {
      const GifColorType &c = map->Colors[i];
      if (c.Red != t.colors[i].r || c.Green != t.colors[i].g || c.Blue != t.colors[i].b) {
         ADD_FAILURE() << what << ": entry " << i;
         // Stops at the first differing entry, so a bad table reports one failure, not up to 256.
         return;
      }
   }
}

// The NETSCAPE2.0 loop count among the extensions before the first image,
// or -1 when there is none.
int loop_count_of(const SavedImage &first)
{
   // The count sits in the block after the application block, hence i + 1: sub-block id 1, then a
   // little-endian 16-bit value, so bytes 1, 0xFF, 0xFF give 65535.
   for (int i = 0; i + 1 < first.ExtensionBlockCount; i++) {
      const ExtensionBlock &e = first.ExtensionBlocks[i];
      const ExtensionBlock &next = first.ExtensionBlocks[i + 1];
      if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
          memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0 && next.Function == CONTINUE_EXT_FUNC_CODE &&
          next.ByteCount == 3 && next.Bytes[0] == 1)
         return next.Bytes[1] | next.Bytes[2] << 8;
   }
   // -1 is the loop_count that the cases without a looping extension carry, so EXPECT_EQ compares
   // them directly.
   return -1;
}

}  // namespace

TEST(WriterOracleGiflib, ReadsEveryCaseAsWritten)
{
   std::vector<oracle_case> cases = make_oracle_cases();
   for (oracle_case &c : cases) {
      SCOPED_TRACE(c.name);
      const ALGIF_RAW_ANIMATION *a = c.anim;
      std::string path = fresh_temp_path(c.name + ".gif");
      ASSERT_EQ(0, algif_save_raw_animation(path.c_str(), c.anim));

      int error = 0;
      GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
      ASSERT_NE(nullptr, gif) << GifErrorString(error);
      ASSERT_EQ(GIF_OK, DGifSlurp(gif)) << GifErrorString(gif->Error);
      EXPECT_EQ(a->width, gif->SWidth);
      EXPECT_EQ(a->height, gif->SHeight);
      EXPECT_EQ(a->background_index, gif->SBackGroundColor);
      expect_same_map(a->color_table, gif->SColorMap, "global table");
      ASSERT_EQ(a->frame_count, gif->ImageCount);
      // giflib keeps the extensions read before an image with that image, so the loop extension is
      // looked for on the first one.
      EXPECT_EQ(a->loop_count, loop_count_of(gif->SavedImages[0]));

      for (int i = 0; i < a->frame_count; i++) {
         const ALGIF_RAW_FRAME &f = a->frames[i];
         const SavedImage &img = gif->SavedImages[i];
         std::string what = "frame " + std::to_string(i);
         EXPECT_EQ(f.x_offset, img.ImageDesc.Left) << what;
         EXPECT_EQ(f.y_offset, img.ImageDesc.Top) << what;
         ASSERT_EQ(f.bitmap->w, img.ImageDesc.Width) << what;
         ASSERT_EQ(f.bitmap->h, img.ImageDesc.Height) << what;
         EXPECT_FALSE(img.ImageDesc.Interlace) << what;
         expect_same_map(f.color_table, img.ImageDesc.ColorMap, what + " local table");

         GraphicsControlBlock gcb;
         ASSERT_EQ(GIF_OK, DGifSavedExtensionToGCB(gif, i, &gcb)) << what;
         EXPECT_EQ(f.disposal, gcb.DisposalMode) << what;
         EXPECT_EQ(f.delay, gcb.DelayTime) << what;
         // A frame without transparency holds -1, the same value giflib gives when no transparent
         // colour is set.
         EXPECT_EQ(f.transparent_index, gcb.TransparentColor) << what;

         bytes want = bitmap_indices(f.bitmap);
         // Width and height were asserted equal and the frame is not interlaced, so RasterBits
         // holds exactly want.size() indices, row by row.
         bytes have(img.RasterBits, img.RasterBits + want.size());
         EXPECT_EQ(want, have) << what << ": colour indices differ";
      }
      DGifCloseFile(gif, &error);
   }
   destroy_oracle_cases(cases);
}
