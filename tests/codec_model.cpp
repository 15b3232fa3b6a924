// Raw animations' life cycle, and who closes the packfile a GIF is read
// from.  Leaks and double releases show up in the sanitizer run.
#include "files.h"
#include "gif_bytes.h"
#include "memory_packfile.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Model, CreateAndDestroy)
{
   for (int n : { 0, 3 }) {
      SCOPED_TRACE(std::to_string(n) + " frames");
      ALGIF_RAW_ANIMATION *a = algif_create_raw_animation(n);
      ASSERT_NE(nullptr, a);
      EXPECT_EQ(n, a->frame_count);
      EXPECT_EQ(0, a->width);
      EXPECT_EQ(0, a->height);
      EXPECT_EQ(0, a->loop_count);   // zero, not "none"
      EXPECT_EQ(0, a->background_index);
      EXPECT_EQ(0, a->color_table.count);
      EXPECT_EQ(nullptr, a->saved_area);
      if (n > 0) {
         ASSERT_NE(nullptr, a->frames);
      }
      for (int i = 0; i < n; i++) {
         const ALGIF_RAW_FRAME &f = a->frames[i];
         EXPECT_EQ(nullptr, f.bitmap);
         EXPECT_EQ(0, f.color_table.count);
         EXPECT_EQ(0, f.x_offset);
         EXPECT_EQ(0, f.y_offset);
         EXPECT_EQ(0, f.delay);
         EXPECT_EQ(0, f.disposal);
         EXPECT_EQ(0, f.transparent_index);   // zero, not "none"
      }
      algif_destroy_raw_animation(a);   // no bitmap to destroy
   }
   EXPECT_EQ(nullptr, algif_create_raw_animation(-1));
   algif_destroy_raw_animation(nullptr);
}

// Asserts nothing: it is there for the sanitizer build, whose leak checker
// fails it when a bitmap or the saved area is not freed, and whose address
// checker fails it when the empty frame's null bitmap is freed.
TEST(Model, DestroyReleasesBitmapsAndSavedAreaCheckedBySanitizers)
{
   ALGIF_RAW_ANIMATION *a = algif_create_raw_animation(3);
   a->frames[0].bitmap = create_bitmap_ex(8, 4, 4);
   a->frames[2].bitmap = create_bitmap_ex(8, 1, 1);   // frame 1 left empty
   a->saved_area = create_bitmap_ex(24, 4, 4);
   algif_destroy_raw_animation(a);
}

const bytes STREAM = [] {
   bytes b = gif_screen(2, 1, { 0, 0, 0, 255, 255, 255 });
   append(b, gif_image(0, 0, 2, 1, { 1, 0 }));
   b.push_back(0x3B);
   return b;
}();

TEST(Model, LoadObjectLeavesTheCallersPackfileOpen)
{
   // After the trailer the packfile goes on with bytes of the caller's.
   bytes data = STREAM;
   append(data, { 'X', 'Y' });
   PACKFILE *f = open_memory_packfile(data);
   ALGIF_RAW_ANIMATION *a = (ALGIF_RAW_ANIMATION *)load_object(f, 0);
   ASSERT_NE(nullptr, a);
   EXPECT_EQ(1, a->frame_count);
   algif_destroy_raw_animation(a);
   EXPECT_EQ('X', pack_getc(f));
   EXPECT_EQ('Y', pack_getc(f));
   pack_fclose(f);   // closed once, here

   // On failure too (image data with a minimum code size of 12).
   bytes bad = gif_screen(2, 1);
   append(bad, { 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 12, 1, 0xFF, 0, 'Z' });
   f = open_memory_packfile(bad);
   EXPECT_EQ(nullptr, load_object(f, 0));
   EXPECT_EQ(0, pack_ferror(f));
   pack_fclose(f);
}

int open_descriptors()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   if (!d)
      return -1;
   while (readdir(d))
      n++;
   closedir(d);
   return n;
}

TEST(Model, LoadRawAnimationClosesItsFile)
{
   bytes cut_in_data(STREAM.begin(), STREAM.end() - 3);
   bytes cut_in_descriptor(STREAM.begin(), STREAM.begin() + 13 + 6 + 5);
   bytes no_trailer(STREAM.begin(), STREAM.end() - 1);
   bytes bad_signature = STREAM;
   bad_signature[0] = 'g';
   struct { const char *name; bytes data; bool ok; } cases[] = {
      { "whole", STREAM, true },
      { "no trailer", no_trailer, true },
      { "cut inside the image's data: what came is kept", cut_in_data, true },
      { "cut inside the image's descriptor", cut_in_descriptor, false },
      { "bad signature", bad_signature, false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = write_temp_file("close.gif", c.data);
      int before = open_descriptors();
      for (int i = 0; i < 20; i++) {
         ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(path.c_str());
         EXPECT_EQ(c.ok, a != nullptr);
         algif_destroy_raw_animation(a);
      }
      EXPECT_EQ(before, open_descriptors()) << "file descriptors leaked";
   }
   EXPECT_EQ(nullptr, algif_load_raw_animation("/nonexistent/dir/none.gif"));
}

}  // namespace
