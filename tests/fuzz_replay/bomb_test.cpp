// Decompression bombs: files of a few bytes that declare huge images, very
// many frames or a huge logical screen.  Each is refused through the
// ordinary failure result (null, 0 frames) before it takes more memory than
// its bytes pay for; files just within the limits, and files as large as
// what they ask for, still load.
#include "harness.h"

#include "files.h"
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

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
// (3 bits each): a valid image whatever its size, all pixels 0.  padding
// bytes after the end code make the file that much larger (the reader
// skips them).
void put_empty_image(bytes &b, int x, int y, int w, int h, int padding = 0)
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
   bytes data = codes.finish();
   data.resize(data.size() + padding);
   append(b, sub_blocks(data));
}

// A file of count identical empty images of w x h on a screen of sw x sh.
bytes stack_of_images(int sw, int sh, int w, int h, int count, int padding = 0)
{
   bytes b = header(sw, sh);
   for (int i = 0; i < count; i++)
      put_empty_image(b, 0, 0, w, h, padding);
   b.push_back(0x3B);
   return b;
}

// Are the first n images of stack_of_images(.., w, h, .., padding) paid
// for by the bytes through the last of them?
bool paid_for(int w, int h, int n, int padding)
{
   const long long header_size = (long long)stack_of_images(1, 1, w, h, 0).size() - 1;
   const long long each =
      (long long)stack_of_images(1, 1, w, h, 1, padding).size() - 1 - header_size;
   return n * ALGIF_IMAGE_COST(w, h) <= ALGIF_TOTAL_PIXELS_FOR(header_size + n * each);
}

// The most empty w x h images a file can stack, each costing more than its
// own bytes pay for.
int most_paid_for(int w, int h)
{
   int n = 0;
   while (paid_for(w, h, n + 1, 0))
      n++;
   return n;
}

// The least padding that pays for count empty w x h images (more padding
// never pays less: a binary search).
int least_padding(int w, int h, int count)
{
   int low = 0, high = 1 << 24;
   while (low < high) {
      int mid = low + (high - low) / 2;
      if (paid_for(w, h, count, mid))
         high = mid;
      else
         low = mid + 1;
   }
   return low;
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
      EXPECT_EQ("", harness_check_read(anim, data.size()));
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
   const int columns_that_fit = most_paid_for(0, 65535);
   // A 1 x 1 image always pays for itself, so any number of them loads:
   // more than the allowance of any file would hold if they did not.
   const int tiny_past_the_allowance =
      (int)(ALGIF_MAX_TOTAL_PIXELS / ALGIF_IMAGE_COST(1, 1)) + 1;
   // Five 4096 x 4096 images cost 16 Mi more than the allowance: about
   // 4 KiB of file pays for that.
   const int big = 4096;
   const int padding = least_padding(big, big, 5);
   // The largest image: 16384 x 16384 (ALGIF_MAX_PIXELS).
   const int largest = 16384;
   ASSERT_EQ(ALGIF_MAX_PIXELS, (long)largest * largest);
   const int largest_padding = least_padding(largest, largest, 1);

   const struct {
      const char *what;
      bytes file;
      outcome want;
   } cases[] = {
      { "65535 x 65535 image on a screen as large, in 30 bytes",
        stack_of_images(65535, 65535, 65535, 65535, 1), { -1, false, 0 } },
      { "65535 x 65535 image on a 1 x 1 screen",
        stack_of_images(1, 1, 65535, 65535, 1), { -1, false, 0 } },
      { "one row more than the largest image (16384 x 16385)",
        stack_of_images(1, 1, largest, largest + 1, 1), { -1, false, 0 } },
      { "the largest image (16384 x 16384) in 30 bytes",
        stack_of_images(1, 1, largest, largest, 1), { -1, false, 0 } },
      { "the largest image with the data to pay for it, on a 1 x 1 screen",
        stack_of_images(1, 1, largest, largest, 1, largest_padding), { 1, true, 1 } },
      { "five 4096 x 4096 images in 80 bytes: more than the file pays for",
        stack_of_images(1, 1, big, big, 5), { -1, false, 0 } },
      { "five 4096 x 4096 images with just enough data to pay for them",
        stack_of_images(1, 1, big, big, 5, padding), { 5, true, 5 } },
      { "the same with a byte less in each: not quite",
        stack_of_images(1, 1, big, big, 5, padding - 1), { -1, false, 0 } },
      { "empty 0 x 65535 images, one more than the file pays for (2 KB)",
        stack_of_images(1, 1, 0, 65535, columns_that_fit + 1), { -1, false, 0 } },
      { "empty 0 x 65535 images, as many as the file pays for",
        stack_of_images(1, 1, 0, 65535, columns_that_fit),
        { columns_that_fit, true, columns_that_fit } },
      { "1 x 1 images, more than the allowance alone would hold",
        stack_of_images(1, 1, 1, 1, tiny_past_the_allowance),
        { tiny_past_the_allowance, true, tiny_past_the_allowance } },
      { "65535 x 65535 screen with one 1 x 1 image: no loader makes the screen",
        stack_of_images(65535, 65535, 1, 1, 1), { 1, false, 0 } },
      { "one row more than the largest screen (16384 x 16385) with a 1 x 1 image",
        stack_of_images(largest, largest + 1, 1, 1, 1), { 1, false, 0 } },
      { "the largest screen with a 1 x 1 image of a few bytes: not paid for",
        stack_of_images(largest, largest, 1, 1, 1), { 1, false, 0 } },
      { "an 8192 x 8192 screen with a 1 x 1 image: within the allowance",
        stack_of_images(8192, 8192, 1, 1, 1), { 1, true, 1 } },
      { "4096 x 4096 screen, 5 frames: one picture, but not one per frame",
        stack_of_images(big, big, 1, 1, 5), { 5, true, 0 } },
      { "the same frames with that data: one per frame",
        stack_of_images(big, big, 1, 1, 5, padding), { 5, true, 5 } },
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

// Real animations cost much more than the allowance, and their data pays
// for it: a long 1080p clip, a minute-long sprite recording (which every
// loader but algif_load_animation() takes as small rectangles).  Written by
// the codec, as their makers' encoders would.
TEST(Bombs, LongAnimationsWhoseDataIsThereLoadWhole)
{
   const struct {
      const char *what;
      int screen_w, screen_h, w, h, frames;
   } cases[] = {
      { "40 full frames of 1920 x 1080", 1920, 1080, 1920, 1080, 40 },
      { "250 frames of a 32 x 32 sprite on a 640 x 480 screen", 640, 480, 32, 32, 250 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(c.frames);
      ASSERT_NE(nullptr, anim);
      anim->width = c.screen_w;
      anim->height = c.screen_h;
      anim->loop_count = 0;
      fill_distinct_table(&anim->color_table, 16, 0);
      for (int i = 0; i < c.frames; i++) {
         ALGIF_RAW_FRAME *f = &anim->frames[i];
         f->bitmap = make_test_picture(c.w, c.h, 15, 1 + i, 32);
         f->x_offset = i * 7 % (c.screen_w - c.w + 1);
         f->y_offset = i * 3 % (c.screen_h - c.h + 1);
         f->delay = 5;
         f->transparent_index = -1;
      }
      long long cost = c.frames * ALGIF_IMAGE_COST(c.screen_w, c.screen_h);
      ASSERT_GT(cost, ALGIF_MAX_TOTAL_PIXELS) << "not past the allowance";
      bytes file;
      ASSERT_EQ(0, write_to_memory(anim, &file));
      algif_destroy_raw_animation(anim);

      outcome have = load_everywhere(file);
      EXPECT_EQ(c.frames, have.raw_frames);
      EXPECT_TRUE(have.one_bitmap);
      EXPECT_EQ(c.frames, have.frames);
   }
}

// The reader reserves a declared image before its data comes, but touches
// only what the data fills until the image is paid for: refusing the
// largest image declared over 30 bytes must not have used its 256 MiB.
TEST(Bombs, RefusingTheLargestImageUsesLittleMemory)
{
   struct rusage before, after;
   getrusage(RUSAGE_SELF, &before);
   bytes file = stack_of_images(1, 1, 16384, 16384, 1);
   ALGIF_RAW_ANIMATION *anim = load_from_memory(file);
   EXPECT_EQ(nullptr, anim);
   algif_destroy_raw_animation(anim);
   getrusage(RUSAGE_SELF, &after);
   long grown_kib = after.ru_maxrss - before.ru_maxrss;
   EXPECT_LT(grown_kib, 64L * 1024) << "the peak memory grew by " << grown_kib << " KiB";
}

// Kept extension blocks are paid for by their own bytes: a file of a
// million empty comments (3 bytes each, the smallest block there is)
// keeps them all, counts them against what it pays for, and takes memory
// in proportion to its size (the records and the heap's smallest
// allocations, about 30 bytes of memory a byte of file; the sanitizers'
// allocator adds red zones and keeps freed blocks a while).
TEST(Bombs, ManyEmptyCommentsCostInProportionToTheirSize)
{
   const int n = 1000000;
   bytes file = header(1, 1);
   put_empty_image(file, 0, 0, 1, 1);
   file.reserve(file.size() + 3 * (size_t)n + 1);
   for (int i = 0; i < n; i++)
      append(file, { 0x21, 0xFE, 0x00 });
   file.push_back(0x3B);

   struct rusage before, after;
   getrusage(RUSAGE_SELF, &before);
   ALGIF_RAW_ANIMATION *anim = load_from_memory(file);
   getrusage(RUSAGE_SELF, &after);
   ASSERT_TRUE(anim);
   EXPECT_EQ(n, anim->extension_count);
   EXPECT_EQ(1, anim->extensions[n - 1].frame);
   EXPECT_EQ("", harness_check_read(anim, file.size()));
   algif_destroy_raw_animation(anim);
   long grown_kib = after.ru_maxrss - before.ru_maxrss;
   long limit_kib = (long)(64 * file.size() / 1024);
   EXPECT_LT(grown_kib, limit_kib) << "have " << grown_kib << " KiB more at the peak for "
                                   << file.size() / 1024 << " KiB of file, want under "
                                   << limit_kib;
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
