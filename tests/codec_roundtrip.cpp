// Whatever the writer produces, the reader gives back: the same fields and
// pixels (a loop count of -1 reads back as 0, a table count as its written
// power-of-two size), and the extension blocks of a file read and written
// again, byte for byte in their places.
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "pictures.h"
#include "read_back.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

void expect_round_trip(ALGIF_RAW_ANIMATION *anim, const std::string &name)
{
   bytes written;
   ASSERT_EQ(0, write_to_memory(anim, &written)) << name;
   ALGIF_RAW_ANIMATION *back = load_from_memory(written);
   EXPECT_EQ("", read_back_difference(anim, back)) << name;
   algif_destroy_raw_animation(back);
}

ALGIF_RAW_ANIMATION *one_frame(BITMAP *bmp, int table_count)
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = bmp->w;
   anim->height = bmp->h;
   anim->loop_count = -1;
   fill_distinct_table(&anim->color_table, table_count, 17);
   anim->frames[0].bitmap = bmp;
   anim->frames[0].transparent_index = -1;
   return anim;
}

}  // namespace

TEST(RoundTrip, EveryMinimumCodeSize)
{
   // Largest index 2^b - 1 for b = 2..8, noise and runs.
   for (int b = 2; b <= 8; b++) {
      for (int run : { 1, 6 }) {
         BITMAP *bmp = make_test_picture(53 + b, 29 + 3 * b, (1 << b) - 1, 100 + b, run);
         ALGIF_RAW_ANIMATION *anim = one_frame(bmp, 1 << b);
         expect_round_trip(anim, "b" + std::to_string(b) + "_run" + std::to_string(run));
         algif_destroy_raw_animation(anim);
      }
   }
}

TEST(RoundTrip, PicturesThatFillTheTableManyTimes)
{
   struct picture {
      const char *name;
      int w, h, max_index, run;
   };
   const picture pictures[] = {
      { "noise256", 400, 300, 255, 1 },    // a clear every few thousand pixels
      { "noise4", 500, 300, 3, 1 },        // b = 2, long strings, slower fill
      { "runs", 640, 400, 255, 7 },
      { "column", 1, 20000, 200, 1 },      // one pixel per row
      { "row", 60000, 1, 31, 2 },
   };
   for (const picture &p : pictures) {
      ALGIF_RAW_ANIMATION *anim =
         one_frame(make_test_picture(p.w, p.h, p.max_index, 7, p.run), 256);
      expect_round_trip(anim, p.name);
      algif_destroy_raw_animation(anim);
   }
}

TEST(RoundTrip, ConstantPictures)
{
   // One colour: the strings grow by one pixel per code, so few codes cover
   // many pixels; index 255 of a single colour gives b = 8 all the same.
   for (int index : { 0, 1, 255 }) {
      BITMAP *bmp = create_bitmap_ex(8, 300, 211);
      clear_to_color(bmp, index);
      ALGIF_RAW_ANIMATION *anim = one_frame(bmp, 256);
      expect_round_trip(anim, "constant" + std::to_string(index));
      algif_destroy_raw_animation(anim);
   }
}

TEST(RoundTrip, AnimationWithEveryFrameField)
{
   // Eight frames: local tables of several sizes (or none), offsets, delays,
   // every disposal value 0..7, transparency none, 0, 255 and between.
   const int n = 8;
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(n);
   anim->width = 320;
   anim->height = 200;
   anim->background_index = 9;
   anim->loop_count = 3;
   fill_distinct_table(&anim->color_table, 64, 1);
   const int local_counts[n] = { 0, 2, 3, 16, 129, 256, 0, 1 };
   const int transparent[n] = { -1, 0, 255, 7, -1, 128, 1, -1 };
   for (int i = 0; i < n; i++) {
      ALGIF_RAW_FRAME *f = &anim->frames[i];
      int max_index = local_counts[i] > 1 ? local_counts[i] - 1 : 63;
      f->bitmap = make_test_picture(20 + 13 * i, 10 + 7 * i, max_index, 500 + i, 1 + i % 3);
      fill_distinct_table(&f->color_table, local_counts[i], 30 * i);
      f->x_offset = 37 * i;
      f->y_offset = 5 * i;
      f->delay = i * 250;
      f->disposal = i;
      f->transparent_index = transparent[i];
   }
   expect_round_trip(anim, "animation");
   algif_destroy_raw_animation(anim);
}

TEST(RoundTrip, LoopCountsAndTableRounding)
{
   struct case_ {
      int loop_count, global_count, local_count;
   };
   const case_ cases[] = {
      { 0, 2, 0 }, { 1, 3, 5 }, { 65535, 0, 129 }, { -1, 1, 2 }, { -1, 200, 33 }, { 7, 256, 256 },
   };
   int k = 0;
   for (const case_ &c : cases) {
      ALGIF_RAW_ANIMATION *anim = one_frame(make_test_picture(9, 5, 1, k), c.global_count);
      anim->loop_count = c.loop_count;
      fill_distinct_table(&anim->frames[0].color_table, c.local_count, 77);
      expect_round_trip(anim, "loop" + std::to_string(k++));
      algif_destroy_raw_animation(anim);
   }
}

TEST(RoundTrip, ExtremeSizesAndOffsets)
{
   // 1x1, a frame far off the logical screen, and a background index 255.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(2);
   anim->width = 1;
   anim->height = 1;
   anim->background_index = 255;
   anim->loop_count = 65535;
   anim->frames[0].bitmap = make_indexed_bitmap(1, 1, { 255 });
   anim->frames[0].transparent_index = -1;
   anim->frames[1].bitmap = make_indexed_bitmap(2, 1, { 0, 1 });
   anim->frames[1].x_offset = 65535;
   anim->frames[1].y_offset = 65534;
   anim->frames[1].delay = 65535;
   anim->frames[1].transparent_index = 0;
   expect_round_trip(anim, "extremes");
   algif_destroy_raw_animation(anim);

   // A file without images reads back without images.
   ALGIF_RAW_ANIMATION *empty = algif_create_raw_animation(0);
   empty->width = 10;
   empty->height = 20;
   fill_distinct_table(&empty->color_table, 8, 3);
   expect_round_trip(empty, "no_images");
   algif_destroy_raw_animation(empty);
}

TEST(RoundTrip, ExtensionsComeBackByteForByteInTheirPlaces)
{
   // A comment, an XMP packet with its magic trailer, an unknown
   // application and the looping extension, before, between and after
   // the frames: read, written and read again, every block is there with
   // the same bytes before the same frame, and the written file holds each
   // whole, as other decoders will find it.
   const bytes grey = { 0, 0, 0, 255, 255, 255 };
   const bytes comment = gif_comment("Pipkoro, drawn by hand");
   const bytes xmp = gif_xmp("<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                             "<rdf:RDF/></x:xmpmeta><?xpacket end=\"w\"?>");
   const bytes unknown = gif_application(11, "PIPKORO1.00", { 3, 'a', 'b', 'c', 1, 0xFF });
   const bytes after = gif_comment(std::string(600, 'z'));   // three sub-blocks
   struct block { int frame; bytes bytes_of; };
   const block blocks[] = { { 0, comment }, { 0, xmp }, { 1, unknown }, { 1, comment },
                            { 2, after } };
   bytes file = gif_screen(2, 2, grey);
   append(file, gif_looping(0));
   append(file, comment);
   append(file, xmp);
   append(file, gif_control(0, 5, -1));
   append(file, gif_image(0, 0, 2, 2, { 0, 1, 1, 0 }));
   append(file, unknown);
   append(file, gif_control(2, 7, 1));
   append(file, comment);
   append(file, gif_image(1, 1, 1, 1, { 1 }));
   append(file, after);
   append(file, { 0x3B });

   ALGIF_RAW_ANIMATION *read = load_from_memory(file);
   ASSERT_TRUE(read);
   EXPECT_EQ(0, read->loop_count);
   ASSERT_EQ(5, read->extension_count);
   for (int i = 0; i < 5; i++) {
      const ALGIF_EXTENSION &e = read->extensions[i];
      EXPECT_EQ(blocks[i].frame, e.frame) << "extension " << i;
      EXPECT_EQ(blocks[i].bytes_of[1], e.label) << "extension " << i;
      EXPECT_EQ(extension_data(blocks[i].bytes_of), bytes(e.data, e.data + e.size))
         << "extension " << i;
   }
   bytes written;
   ASSERT_EQ(0, write_to_memory(read, &written));
   ALGIF_RAW_ANIMATION *back = load_from_memory(written);
   EXPECT_EQ("", read_back_difference(read, back));
   algif_destroy_raw_animation(back);
   algif_destroy_raw_animation(read);

   // In the written file: each block whole, in file order.
   auto at = written.begin();
   for (const block &b : blocks) {
      at = std::search(at, written.end(), b.bytes_of.begin(), b.bytes_of.end());
      ASSERT_NE(written.end(), at) << "a block of " << b.bytes_of.size()
                                   << " bytes is not in the written file in its order";
      at += (long)b.bytes_of.size();
   }
}
