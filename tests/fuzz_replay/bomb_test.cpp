// Decompression bombs: files of a few bytes that declare huge images, very
// many frames or a huge logical screen.  Each is refused through the
// ordinary failure result (null, 0 frames) before the memory is asked for;
// files just within the limits still load.
#include "harness.h"

#include "files.h"
#include "gif_bytes.h"
#include "memory_packfile.h"

#include <gtest/gtest.h>

namespace {

// "GIF89a", a logical screen of w x h without a global table.
bytes header(int w, int h)
{
   bytes b = { 'G', 'I', 'F', '8', '9', 'a' };
   put16(b, w);
   put16(b, h);
   append(b, { 0x00, 0, 0 });   // no global table, background 0, aspect 0
   return b;
}

// An image descriptor at (x, y) of w x h without a local table, and image
// data of minimum code size 2 that holds just the clear and the end code
// (3 bits each): a valid image whatever its size, all pixels left as made.
void put_empty_image(bytes &b, int x, int y, int w, int h)
{
   b.push_back(0x2C);
   put16(b, x);
   put16(b, y);
   put16(b, w);
   put16(b, h);
   b.push_back(0x00);
   code_packer codes;
   codes.put(4, 3);   // clear
   codes.put(5, 3);   // end
   b.push_back(2);
   append(b, sub_blocks(codes.finish()));
}

// A file of count identical empty images of w x h on a screen of sw x sh.
bytes stack_of_images(int sw, int sh, int w, int h, int count)
{
   bytes b = header(sw, sh);
   for (int i = 0; i < count; i++)
      put_empty_image(b, 0, 0, w, h);
   b.push_back(0x3B);
   return b;
}

// How a file fares with every loader.
struct outcome {
   int raw_frames;   // -1 when load_object gives null
   bool one_bitmap;  // load_gif gave a bitmap
   int frames;       // algif_load_animation's result
};

outcome load_everywhere(const bytes &data)
{
   outcome o;
   ALGIF_RAW_ANIMATION *anim = load_from_memory(data);
   o.raw_frames = anim ? anim->frame_count : -1;
   if (anim) {
      EXPECT_EQ("", harness_check_read(anim));
   }
   algif_destroy_raw_animation(anim);

   std::string path = write_temp_file("bomb.gif", data);
   set_color_depth(8);
   BITMAP *bmp = load_gif(path.c_str(), NULL);
   o.one_bitmap = bmp != NULL;
   if (bmp)
      destroy_bitmap(bmp);

   BITMAP **frames = (BITMAP **)&o;   // sentinels: must stay untouched on 0
   int *durations = (int *)&o;
   o.frames = algif_load_animation(path.c_str(), &frames, &durations);
   if (o.frames > 0) {
      for (int i = 0; i < o.frames; i++)
         destroy_bitmap(frames[i]);
      free(frames);
      free(durations);
   }
   else {
      EXPECT_EQ((BITMAP **)&o, frames) << "frames touched on failure";
      EXPECT_EQ((int *)&o, durations) << "durations touched on failure";
      if (frames != (BITMAP **)&o)
         free(frames);
      if (durations != (int *)&o)
         free(durations);
   }
   return o;
}

}  // namespace

TEST(Bombs, RefusedThroughTheOrdinaryFailureAndJustWithinTheLimitsLoaded)
{
   // Images that cost nothing in pixels still cost their row pointers and
   // frame record: ALGIF_IMAGE_COST.
   const long empty_column = ALGIF_IMAGE_COST(0, 65535);
   const int columns_that_fit = (int)(ALGIF_MAX_TOTAL_PIXELS / empty_column);
   const long tiny = ALGIF_IMAGE_COST(1, 1);
   const int tiny_that_fit = (int)(ALGIF_MAX_TOTAL_PIXELS / tiny);

   const struct {
      const char *what;
      bytes file;
      outcome want;
   } cases[] = {
      { "65535 x 65535 image on a screen as large, in 30 bytes",
        stack_of_images(65535, 65535, 65535, 65535, 1), { -1, false, 0 } },
      { "65535 x 65535 image on a 1 x 1 screen",
        stack_of_images(1, 1, 65535, 65535, 1), { -1, false, 0 } },
      { "one row more than the largest image (8192 x 4097)",
        stack_of_images(1, 1, 8192, 4097, 1), { -1, false, 0 } },
      { "the largest image (8192 x 4096) on a 1 x 1 screen loads",
        stack_of_images(1, 1, 8192, 4096, 1), { 1, true, 1 } },
      { "four 4096 x 4096 images: more than the total",
        stack_of_images(1, 1, 4096, 4096, 4), { -1, false, 0 } },
      { "empty 0 x 65535 images, one more than the total holds (2 KB)",
        stack_of_images(1, 1, 0, 65535, columns_that_fit + 1), { -1, false, 0 } },
      { "empty 0 x 65535 images, as many as the total holds",
        stack_of_images(1, 1, 0, 65535, columns_that_fit),
        { columns_that_fit, true, columns_that_fit } },
      { "1 x 1 images, one more than the total holds",
        stack_of_images(1, 1, 1, 1, tiny_that_fit + 1), { -1, false, 0 } },
      { "65535 x 65535 screen with one 1 x 1 image: no loader makes the screen",
        stack_of_images(65535, 65535, 1, 1, 1), { 1, false, 0 } },
      { "one row more than the largest screen (8192 x 4097) with a 1 x 1 image",
        stack_of_images(8192, 4097, 1, 1, 1), { 1, false, 0 } },
      { "4096 x 4096 screen, 4 frames: one picture, but not one per frame",
        stack_of_images(4096, 4096, 1, 1, 4), { 4, true, 0 } },
      { "a 1 x 1 image far outside a 2 x 2 screen loads",
        [] { bytes b = header(2, 2); put_empty_image(b, 65535, 65535, 1, 1);
             b.push_back(0x3B); return b; }(),
        { 1, true, 1 } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      outcome have = load_everywhere(c.file);
      EXPECT_EQ(c.want.raw_frames, have.raw_frames) << "load_object's frames (-1: null)";
      EXPECT_EQ(c.want.one_bitmap, have.one_bitmap) << "load_gif gave a bitmap";
      EXPECT_EQ(c.want.frames, have.frames) << "algif_load_animation's frames";
   }
}

// A huge logical screen with a tiny image is a valid raw animation; drawing
// it onto a small bitmap touches only that bitmap's pixels.
TEST(Bombs, HugeScreenDrawsOntoASmallTarget)
{
   bytes file = header(65535, 65535);
   put_empty_image(file, 65000, 3, 2, 2);
   file.push_back(0x3B);
   EXPECT_EQ("", harness_load_render_write(file.data(), file.size()));
}
