// giflib shows what our loader shows in every file of the save oracle
// (make_saved_gifs.cpp wrote them and manifest.txt): each image drawn over
// the picture left by the one before, as GIF89a says, on a screen that
// starts transparent; "restore to background" clears to transparent,
// "restore to previous" puts back what lay under the image.
//
//   check_saved_giflib FOLDER
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "saved_frames.h"

namespace {

// Set by main from the command line before any test runs; the test reads the manifest and the
// files from it.
std::string folder;

// One manifest line: name, screen size, frame count n, and per frame its delay and the CRC-32 it
// must have.
struct expected {
   std::string name;
   int w, h, n;
   std::vector<int> delays;
   std::vector<uint32_t> crcs;
};

std::vector<expected> read_manifest()
{
   std::vector<expected> out;
   std::ifstream in(folder + "/manifest.txt");
   std::string line;
   // A missing manifest reads as no lines, which the test rejects; each DELAY:CRC field is split
   // at its colon, the CRC parsed as hex.
   while (std::getline(in, line)) {
      std::istringstream fields(line);
      expected e;
      fields >> e.name >> e.w >> e.h >> e.n;
      std::string frame;
      while (fields >> frame) {
         size_t colon = frame.find(':');
         e.delays.push_back(std::stoi(frame.substr(0, colon)));
         e.crcs.push_back((uint32_t)std::stoul(frame.substr(colon + 1), nullptr, 16));
      }
      out.push_back(e);
   }
   return out;
}

// Composites every image of gif; pictures[i] is the screen while image i
// shows, delays[i] its delay.
void composite(GifFileType *gif, std::vector<std::vector<uint8_t>> *pictures,
               std::vector<int> *delays)
{
   int w = gif->SWidth, h = gif->SHeight;
   // RGBA, 4 bytes a pixel, all zero at the start: the transparent screen.
   std::vector<uint8_t> screen((size_t)w * h * 4, 0), saved;
   // The previous image's disposal and rectangle, applied only once the next image comes; 0 at the
   // start leaves nothing to undo.
   int disposal = 0, dx = 0, dy = 0, dw = 0, dh = 0;
   for (int i = 0; i < gif->ImageCount; i++) {
      const SavedImage *img = &gif->SavedImages[i];
      const GifImageDesc &d = img->ImageDesc;
      // Clears the previous rectangle to transparent, clipped to the screen.
      if (disposal == 2)
         for (int y = dy; y < dy + dh && y < h; y++)
            for (int x = dx; x < dx + dw && x < w; x++)
               memset(&screen[((size_t)y * w + x) * 4], 0, 4);
      if (disposal == 3)
         screen = saved;
      // Defaults for an image without graphic control: disposal 0, delay 0, no transparent index.
      GraphicsControlBlock gcb = { 0, false, 0, NO_TRANSPARENT_COLOR };
      DGifSavedExtensionToGCB(gif, i, &gcb);
      // The copy is taken after the previous image was disposed and before this one draws, so
      // restoring it puts back what lay under this image.
      if (gcb.DisposalMode == 3)
         saved = screen;
      const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
      for (int y = 0; y < d.Height; y++)
         for (int x = 0; x < d.Width; x++) {
            int index = img->RasterBits[(size_t)y * d.Width + x];
            int sx = d.Left + x, sy = d.Top + y;
            // Transparent indices leave the screen as it was, and pixels past the right or bottom
            // edge are dropped.
            if (index == gcb.TransparentColor || sx >= w || sy >= h)
               continue;
            uint8_t *p = &screen[((size_t)sy * w + sx) * 4];
            const GifColorType &c = map->Colors[index];
            // Every drawn pixel is opaque, as in the manifest's pictures.
            p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
         }
      // Taken after drawing, so pictures[i] is what shows during image i's delay.
      pictures->push_back(screen);
      delays->push_back(gcb.DelayTime);
      // The last image's disposal is never applied, since no image follows it.
      disposal = gcb.DisposalMode, dx = d.Left, dy = d.Top, dw = d.Width, dh = d.Height;
   }
}

}  // namespace

TEST(SavedAnimations, GiflibShowsWhatOurLoaderShows)
{
   std::vector<expected> all = read_manifest();
   ASSERT_FALSE(all.empty()) << "nothing in " << folder << "/manifest.txt";
   for (const expected &e : all) {
      SCOPED_TRACE(e.name);
      int error = 0;
      GifFileType *gif = DGifOpenFileName((folder + "/" + e.name + ".gif").c_str(), &error);
      ASSERT_TRUE(gif);
      ASSERT_EQ(GIF_OK, DGifSlurp(gif));
      EXPECT_EQ(e.w, gif->SWidth);
      EXPECT_EQ(e.h, gif->SHeight);
      std::vector<std::vector<uint8_t>> pictures;
      std::vector<int> delays;
      composite(gif, &pictures, &delays);
      // The frame count must match before the loop indexes pictures up to e.n.
      ASSERT_EQ((size_t)e.n, pictures.size()) << "frames";
      EXPECT_EQ(e.delays, delays);
      for (int i = 0; i < e.n; i++)
         EXPECT_EQ(e.crcs[i], frame_crc(pictures[i].data(), pictures[i].size()))
            << "frame " << i << " (want, have: CRC-32 of the RGBA picture)";
      DGifCloseFile(gif, &error);
   }
}

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   // InitGoogleTest has already taken gtest's own flags out of argv, so only FOLDER may remain.
   if (argc != 2) {
      fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
      return 2;
   }
   folder = argv[1];
   return RUN_ALL_TESTS();
}
