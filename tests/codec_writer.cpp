// The GIF writer byte for byte: block order, the logical screen and image
// descriptors, graphic control and looping extensions, kept extensions in
// their places, colour table sizes,
// and the animations it refuses without leaving a file behind.
#include "reference_codec.h"
#include "files.h"
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "pictures.h"
#include "read_back.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// ---- Expected bytes, block by block, built with the kit's block builders
// (gif_bytes.h, beside their byte tables) ----

// A 1x1 picture of index 0 encodes to these bytes (clear, 0, end in three
// bits each), followed by the block terminator.
const bytes one_pixel_data = { 0x02, 0x02, 0x44, 0x01, 0x00 };

// A one-frame animation of a 1x1 picture of index 0, nothing optional set.
ALGIF_RAW_ANIMATION *one_pixel_animation()
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = 1;
   anim->height = 1;
   anim->loop_count = -1;
   anim->frames[0].bitmap = make_indexed_bitmap(1, 1, { 0 });
   anim->frames[0].transparent_index = -1;
   return anim;
}

bytes save(ALGIF_RAW_ANIMATION *anim)
{
   bytes written;
   int result = write_to_memory(anim, &written);
   EXPECT_EQ(0, result) << "have " << result << ", want 0";
   return written;
}

// Two frames that can be written as they are.
ALGIF_RAW_ANIMATION *writable_pair()
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(2);
   anim->width = 8;
   anim->height = 8;
   anim->loop_count = 0;
   fill_distinct_table(&anim->color_table, 16, 0);
   for (int i = 0; i < 2; i++) {
      anim->frames[i].bitmap = make_test_picture(4 + i, 3, 15, 40 + i);
      anim->frames[i].transparent_index = -1;
      anim->frames[i].x_offset = i;
      anim->frames[i].y_offset = 2 * i;
      anim->frames[i].delay = 5;
   }
   return anim;
}

std::string first_difference(const bytes &have, const bytes &want)
{
   size_t k = 0;
   while (k < have.size() && k < want.size() && have[k] == want[k])
      k++;
   return "sizes have " + std::to_string(have.size()) + ", want " + std::to_string(want.size()) +
          "; first difference at byte " + std::to_string(k);
}

}  // namespace

TEST(Writer, OneFrameFileOfTheSaveHook)
{
   // What save_gif builds for a 3x1 picture holding 1, 2, 3: no global
   // table, no looping extension, a control extension with nothing set, an
   // image at (0, 0) with a 256-entry local table, the data, the trailer.
   BITMAP *bmp = make_indexed_bitmap(3, 1, { 1, 2, 3 });
   PALETTE pal;
   for (int i = 0; i < 256; i++) {
      pal[i].r = (unsigned char)(i % 64);
      pal[i].g = (unsigned char)(63 - i % 64);
      pal[i].b = (unsigned char)((i / 4) % 64);
   }
   std::string path = fresh_temp_path("hook.gif");
   ASSERT_EQ(0, save_gif(path.c_str(), bmp, pal));

   bytes want = gif_header(3, 1, 0x70, 0);
   append(want, { 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00 });
   append(want, { 0x2C, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x87 });
   for (int i = 0; i < 256; i++) {
      // 0..63 palette components widened the way Allegro widens them.
      want.push_back((uint8_t)_rgb_scale_6[pal[i].r]);
      want.push_back((uint8_t)_rgb_scale_6[pal[i].g]);
      want.push_back((uint8_t)_rgb_scale_6[pal[i].b]);
   }
   // b = 2; clear (4), 1, 2, 3 in 3 bits; two entries assigned, so the end
   // code (5) takes 4 bits: 16 bits in all.
   code_packer codes;
   codes.put(4, 3);
   codes.put(1, 3);
   codes.put(2, 3);
   codes.put(3, 3);
   codes.put(5, 4);
   want.push_back(2);
   append(want, sub_blocks(codes.finish()));
   want.push_back(0x3B);

   bytes have = read_file(path);
   EXPECT_EQ(want, have) << first_difference(have, want);

   // The same record handed to the writer directly gives the same file.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = 3;
   anim->height = 1;
   anim->loop_count = -1;
   anim->frames[0].bitmap = bmp;
   anim->frames[0].transparent_index = -1;
   anim->frames[0].color_table.count = 256;
   for (int i = 0; i < 256; i++) {
      anim->frames[0].color_table.colors[i].r = (unsigned char)_rgb_scale_6[pal[i].r];
      anim->frames[0].color_table.colors[i].g = (unsigned char)_rgb_scale_6[pal[i].g];
      anim->frames[0].color_table.colors[i].b = (unsigned char)_rgb_scale_6[pal[i].b];
   }
   EXPECT_EQ(want, save(anim));
   algif_destroy_raw_animation(anim);   // destroys bmp too
}

TEST(Writer, GraphicControlExtension)
{
   struct control_case {
      int disposal, transparent, delay;
      int packed, index;   // bytes 3 and 6 of the extension
   };
   const control_case cases[] = {
      { 2, 5, 0x1234, 0x09, 0x05 },    // disposal 2 in bits 2..4, flag in bit 0
      { 0, -1, 0, 0x00, 0x00 },        // no transparency: flag 0 and index 0
      { 0, 0, 0, 0x01, 0x00 },         // index 0 transparent: flag 1, index 0
      { 1, -1, 65535, 0x04, 0x00 },
      { 3, 255, 7, 0x0D, 0xFF },
      { 7, 128, 100, 0x1D, 0x80 },     // largest disposal, all three bits
   };
   for (const control_case &c : cases) {
      ALGIF_RAW_ANIMATION *anim = one_pixel_animation();
      anim->frames[0].disposal = c.disposal;
      anim->frames[0].transparent_index = c.transparent;
      anim->frames[0].delay = c.delay;
      bytes want = gif_header(1, 1, 0x70, 0);
      append(want, gif_control_packed(c.packed, c.delay, c.index));
      append(want, gif_descriptor(0, 0, 1, 1, 0x00));
      append(want, one_pixel_data);
      want.push_back(0x3B);
      bytes have = save(anim);
      EXPECT_EQ(want, have) << "disposal " << c.disposal << ", transparent " << c.transparent
                            << ": " << first_difference(have, want);
      algif_destroy_raw_animation(anim);
   }
   // Transparent index 5, disposal 2, delay 10, spelled out byte by byte.
   ALGIF_RAW_ANIMATION *anim = one_pixel_animation();
   anim->frames[0].disposal = 2;
   anim->frames[0].transparent_index = 5;
   anim->frames[0].delay = 10;
   bytes have = save(anim);
   EXPECT_EQ((bytes{ 0x21, 0xF9, 0x04, 0x09, 0x0A, 0x00, 0x05, 0x00 }),
             bytes(have.begin() + 13, have.begin() + 21));
   algif_destroy_raw_animation(anim);
}

TEST(Writer, ImageDescriptorAt300By2)
{
   // A 40x30 frame at (300, 2) without a local table.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = 400;
   anim->height = 40;
   anim->loop_count = -1;
   anim->frames[0].bitmap = make_indexed_bitmap(40, 30, bytes(40 * 30, 0));
   anim->frames[0].transparent_index = -1;
   anim->frames[0].x_offset = 300;
   anim->frames[0].y_offset = 2;
   bytes have = save(anim);
   ASSERT_GE(have.size(), 31u);
   EXPECT_EQ((bytes{ 0x2C, 0x2C, 0x01, 0x02, 0x00, 0x28, 0x00, 0x1E, 0x00, 0x00 }),
             bytes(have.begin() + 21, have.begin() + 31));
   algif_destroy_raw_animation(anim);
}

TEST(Writer, ColourTableSizes)
{
   // count -> entries written and the size bits of the packed bytes: the
   // screen's 0xF0 + (e - 1) (colour resolution 8 bits) or 0x70 without a
   // table, the image's 0x80 + (e - 1) or 0x00.
   struct table_case {
      int count, entries, screen_packed, image_packed;
   };
   const table_case cases[] = {
      { 0, 0, 0x70, 0x00 },   { 1, 0, 0x70, 0x00 },   { 2, 2, 0xF0, 0x80 },
      { 3, 4, 0xF1, 0x81 },   { 4, 4, 0xF1, 0x81 },   { 5, 8, 0xF2, 0x82 },
      { 16, 16, 0xF3, 0x83 }, { 17, 32, 0xF4, 0x84 }, { 64, 64, 0xF5, 0x85 },
      { 65, 128, 0xF6, 0x86 }, { 129, 256, 0xF7, 0x87 }, { 256, 256, 0xF7, 0x87 },
   };
   for (const table_case &c : cases) {
      // The same count as global table and as local table, with different
      // entries: entries past count come from the stored table unchanged.
      ALGIF_RAW_ANIMATION *anim = one_pixel_animation();
      fill_distinct_table(&anim->color_table, c.count, 11);
      fill_distinct_table(&anim->frames[0].color_table, c.count, 99);
      bytes want = gif_header(1, 1, c.screen_packed, 0);
      append(want, table_bytes(anim->color_table, c.entries));
      append(want, gif_control_packed(0, 0, 0));
      append(want, gif_descriptor(0, 0, 1, 1, c.image_packed));
      append(want, table_bytes(anim->frames[0].color_table, c.entries));
      append(want, one_pixel_data);
      want.push_back(0x3B);
      bytes have = save(anim);
      EXPECT_EQ(want, have) << "count " << c.count << ": " << first_difference(have, want);
      algif_destroy_raw_animation(anim);
   }
}

TEST(Writer, LoopingExtension)
{
   const int loops[] = { 0, 1, 1000, 65535 };
   for (int loop : loops) {
      ALGIF_RAW_ANIMATION *anim = one_pixel_animation();
      anim->loop_count = loop;
      fill_distinct_table(&anim->color_table, 2, 0);
      bytes want = gif_header(1, 1, 0xF0, 0);
      append(want, table_bytes(anim->color_table, 2));
      append(want, gif_looping(loop));   // after the global table, before any frame
      append(want, gif_control_packed(0, 0, 0));
      append(want, gif_descriptor(0, 0, 1, 1, 0x00));
      append(want, one_pixel_data);
      want.push_back(0x3B);
      bytes have = save(anim);
      EXPECT_EQ(want, have) << "loop " << loop << ": " << first_difference(have, want);
      algif_destroy_raw_animation(anim);
   }
}

TEST(Writer, FreshAnimationMakesIndexZeroTransparentAndLoops)
{
   // Zero is not "none": a created animation whose frame gets only a bitmap
   // is written with a looping extension of count 0 and index 0 transparent.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = anim->height = 1;
   anim->frames[0].bitmap = make_indexed_bitmap(1, 1, { 0 });
   bytes want = gif_header(1, 1, 0x70, 0);
   append(want, gif_looping(0));
   append(want, gif_control_packed(0x01, 0, 0));
   append(want, gif_descriptor(0, 0, 1, 1, 0x00));
   append(want, one_pixel_data);
   want.push_back(0x3B);
   EXPECT_EQ(want, save(anim));
   algif_destroy_raw_animation(anim);
}

TEST(Writer, FramesInOrderAndAFileWithoutImages)
{
   // Two frames: each with its control extension, descriptor, table, data
   // and terminator, in frame order.  The background index is carried.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(2);
   anim->width = 9;
   anim->height = 7;
   anim->background_index = 200;
   anim->loop_count = -1;
   anim->frames[0].bitmap = make_indexed_bitmap(1, 1, { 0 });
   anim->frames[0].transparent_index = -1;
   anim->frames[0].delay = 3;
   anim->frames[1].bitmap = make_indexed_bitmap(1, 1, { 0 });
   anim->frames[1].transparent_index = 1;
   anim->frames[1].disposal = 1;
   anim->frames[1].x_offset = 8;
   anim->frames[1].y_offset = 6;
   fill_distinct_table(&anim->frames[1].color_table, 2, 5);
   bytes want = gif_header(9, 7, 0x70, 200);
   append(want, gif_control_packed(0x00, 3, 0));
   append(want, gif_descriptor(0, 0, 1, 1, 0x00));
   append(want, one_pixel_data);
   append(want, gif_control_packed(0x05, 0, 1));
   append(want, gif_descriptor(8, 6, 1, 1, 0x80));
   append(want, table_bytes(anim->frames[1].color_table, 2));
   append(want, one_pixel_data);
   want.push_back(0x3B);
   bytes have = save(anim);
   EXPECT_EQ(want, have) << first_difference(have, want);
   algif_destroy_raw_animation(anim);

   // No frames: header, screen, global table, looping extension, trailer.
   ALGIF_RAW_ANIMATION *empty = algif_create_raw_animation(0);
   empty->width = 5;
   empty->height = 4;
   fill_distinct_table(&empty->color_table, 4, 1);
   want = gif_header(5, 4, 0xF1, 0);
   append(want, table_bytes(empty->color_table, 4));
   append(want, gif_looping(0));
   want.push_back(0x3B);
   EXPECT_EQ(want, save(empty));
   algif_destroy_raw_animation(empty);
}

TEST(Writer, ExtensionsAsTheyAreWhereTheyStand)
{
   // Each extension is written as 0x21, its label and its data, before
   // its frame's graphic control extension, or after the last frame; the
   // looping extension comes first.  Data that is well-formed sub-blocks
   // but no text (an XMP packet's raw bytes) is written untouched.
   ALGIF_RAW_ANIMATION *anim = one_pixel_animation();
   anim->loop_count = 3;
   const bytes comment = gif_comment("first");
   const bytes xmp = gif_xmp("<x:xmpmeta>z</x:xmpmeta>");
   const bytes app = gif_application(11, "ABCDEFGH1.0", { 2, 9, 9, 1, 7 });
   const bytes empty = { 0x21, 0xFE, 0 };
   add_extension(anim, 0, comment);
   add_extension(anim, 0, xmp);
   add_extension(anim, 1, app);
   add_extension(anim, 1, empty);
   bytes want = gif_header(1, 1, 0x70, 0);
   append(want, gif_looping(3));
   append(want, comment);
   append(want, xmp);
   append(want, gif_control_packed(0, 0, 0));
   append(want, gif_descriptor(0, 0, 1, 1, 0x00));
   append(want, one_pixel_data);
   append(want, app);
   append(want, empty);
   want.push_back(0x3B);
   bytes have = save(anim);
   EXPECT_EQ(want, have) << first_difference(have, want);
   algif_destroy_raw_animation(anim);

   // Without frames every extension stands after the last.
   ALGIF_RAW_ANIMATION *none = algif_create_raw_animation(0);
   none->loop_count = -1;
   add_extension(none, 0, comment);
   want = gif_header(0, 0, 0x70, 0);
   append(want, comment);
   want.push_back(0x3B);
   EXPECT_EQ(want, save(none));
   algif_destroy_raw_animation(none);
}

TEST(Writer, RefusesWhatItCannotWriteFaithfully)
{
   // Each case breaks one field of an otherwise writable two-frame
   // animation; the second frame is the one broken where frames are
   // concerned, so a writer that checks only frame 0 is caught too.
   // All give -2, and no file appears.
   struct refusal {
      const char *what;
      void (*spoil)(ALGIF_RAW_ANIMATION *);
   };
   const refusal cases[] = {
      { "null frame bitmap", [](ALGIF_RAW_ANIMATION *a) {
           destroy_bitmap(a->frames[1].bitmap);
           a->frames[1].bitmap = nullptr;
        } },
      { "16-bit frame bitmap", [](ALGIF_RAW_ANIMATION *a) {
           destroy_bitmap(a->frames[1].bitmap);
           a->frames[1].bitmap = create_bitmap_ex(16, 2, 2);
           clear_to_color(a->frames[1].bitmap, 0);
        } },
      { "32-bit frame bitmap", [](ALGIF_RAW_ANIMATION *a) {
           destroy_bitmap(a->frames[1].bitmap);
           a->frames[1].bitmap = create_bitmap_ex(32, 2, 2);
           clear_to_color(a->frames[1].bitmap, 0);
        } },
      { "frame bitmap 0 wide", [](ALGIF_RAW_ANIMATION *a) {
           destroy_bitmap(a->frames[1].bitmap);
           a->frames[1].bitmap = create_bitmap_ex(8, 0, 2);
        } },
      { "frame bitmap 0 high", [](ALGIF_RAW_ANIMATION *a) {
           destroy_bitmap(a->frames[1].bitmap);
           a->frames[1].bitmap = create_bitmap_ex(8, 2, 0);
        } },
      { "frame bitmap 65536 wide", [](ALGIF_RAW_ANIMATION *a) {
           destroy_bitmap(a->frames[1].bitmap);
           a->frames[1].bitmap = create_bitmap_ex(8, 65536, 1);
           clear_to_color(a->frames[1].bitmap, 0);
        } },
      { "global count 257", [](ALGIF_RAW_ANIMATION *a) { a->color_table.count = 257; } },
      { "global count -1", [](ALGIF_RAW_ANIMATION *a) { a->color_table.count = -1; } },
      { "local count 257", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].color_table.count = 257; } },
      { "width -1", [](ALGIF_RAW_ANIMATION *a) { a->width = -1; } },
      { "width 65536", [](ALGIF_RAW_ANIMATION *a) { a->width = 65536; } },
      { "height 65536", [](ALGIF_RAW_ANIMATION *a) { a->height = 65536; } },
      { "x offset -1", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].x_offset = -1; } },
      { "x offset 65536", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].x_offset = 65536; } },
      { "y offset -1", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].y_offset = -1; } },
      { "y offset 65536", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].y_offset = 65536; } },
      { "delay -1", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].delay = -1; } },
      { "delay 65536", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].delay = 65536; } },
      { "loop count -2", [](ALGIF_RAW_ANIMATION *a) { a->loop_count = -2; } },
      { "loop count 65536", [](ALGIF_RAW_ANIMATION *a) { a->loop_count = 65536; } },
      { "background -1", [](ALGIF_RAW_ANIMATION *a) { a->background_index = -1; } },
      { "background 256", [](ALGIF_RAW_ANIMATION *a) { a->background_index = 256; } },
      { "transparent -2", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].transparent_index = -2; } },
      { "transparent 256", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].transparent_index = 256; } },
      { "disposal -1", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].disposal = -1; } },
      { "disposal 8", [](ALGIF_RAW_ANIMATION *a) { a->frames[1].disposal = 8; } },
      // Extensions: a label the reader would not keep, a place that is no
      // frame's, and data that a decoder would not walk to its end as
      // written.
      { "extension label 0xF9", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 0, { 0x21, 0xF9, 4, 0, 0, 0, 0, 0 });
        } },
      { "extension label 0x01", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 0, { 0x21, 0x01, 1, 'x', 0 });
        } },
      { "extension before frame 3 of 2", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 3, gif_comment("late"));
        } },
      { "extension before frame -1", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, -1, gif_comment("early"));
        } },
      { "extensions out of frame order", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 1, gif_comment("second"));
           add_extension(a, 0, gif_comment("first"));
        } },
      { "extension data null", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 0, gif_comment("gone"));
           free(a->extensions[0].data);
           a->extensions[0].data = nullptr;
        } },
      { "extension size 0", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 0, gif_comment(""));
           a->extensions[0].size = 0;
        } },
      { "extension without its terminator", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 0, { 0x21, 0xFE, 3, 'a', 'b', 'c' });
        } },
      { "extension with bytes after its terminator", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 0, { 0x21, 0xFE, 1, 'a', 0, 0 });
        } },
      { "extension sub-block longer than its data", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 2, { 0x21, 0xFF, 5, 'a', 0 });
        } },
      { "extension count -1", [](ALGIF_RAW_ANIMATION *a) { a->extension_count = -1; } },
      { "looping extension as a block", [](ALGIF_RAW_ANIMATION *a) {
           add_extension(a, 1, gif_looping(5));
        } },
   };
   for (const refusal &c : cases) {
      ALGIF_RAW_ANIMATION *anim = writable_pair();
      c.spoil(anim);
      std::string path = fresh_temp_path("refused.gif");
      int result = algif_save_raw_animation(path.c_str(), anim);
      EXPECT_EQ(-2, result) << c.what << ": have " << result << ", want -2";
      EXPECT_FALSE(file_exists(path)) << c.what << ": a file was left behind";
      algif_destroy_raw_animation(anim);
   }

   // No animation, or frames promised but no array.
   std::string path = fresh_temp_path("refused.gif");
   EXPECT_EQ(-2, algif_save_raw_animation(path.c_str(), nullptr));
   ALGIF_RAW_ANIMATION *anim = writable_pair();
   ALGIF_RAW_FRAME *frames = anim->frames;
   anim->frames = nullptr;
   EXPECT_EQ(-2, algif_save_raw_animation(path.c_str(), anim));
   anim->frames = frames;
   anim->extension_count = 1;   // extensions promised but no array
   EXPECT_EQ(-2, algif_save_raw_animation(path.c_str(), anim));
   anim->extension_count = 0;
   EXPECT_FALSE(file_exists(path));
   algif_destroy_raw_animation(anim);

   // A refusal leaves an existing file as it was.
   std::string kept = write_temp_file("kept.gif", { 'k', 'e', 'p', 't' });
   anim = writable_pair();
   anim->frames[1].disposal = 8;
   EXPECT_EQ(-2, algif_save_raw_animation(kept.c_str(), anim));
   EXPECT_EQ((bytes{ 'k', 'e', 'p', 't' }), read_file(kept));
   algif_destroy_raw_animation(anim);
}

TEST(Writer, AcceptsTheLimitsOfEveryField)
{
   // The largest and smallest values that fit are written as they are.
   ALGIF_RAW_ANIMATION *anim = writable_pair();
   anim->width = 65535;
   anim->height = 0;
   anim->loop_count = 65535;
   anim->background_index = 255;
   anim->color_table.count = 256;
   ALGIF_RAW_FRAME *f = &anim->frames[1];
   f->x_offset = 65535;
   f->y_offset = 65535;
   f->delay = 65535;
   f->disposal = 7;
   f->transparent_index = 255;
   f->color_table.count = 256;
   destroy_bitmap(f->bitmap);
   f->bitmap = make_test_picture(65535, 1, 255, 3);
   bytes written;
   ASSERT_EQ(0, write_to_memory(anim, &written));
   ALGIF_RAW_ANIMATION *back = load_from_memory(written);
   EXPECT_EQ("", read_back_difference(anim, back)) << "limits";
   algif_destroy_raw_animation(back);
   algif_destroy_raw_animation(anim);
}

TEST(Writer, UnopenableFileGivesMinusOne)
{
   ALGIF_RAW_ANIMATION *anim = writable_pair();
   std::string dir = fresh_temp_path("no_such_dir");
   std::string path = dir + "/x.gif";
   EXPECT_EQ(-1, algif_save_raw_animation(path.c_str(), anim));
   EXPECT_FALSE(file_exists(path));
   algif_destroy_raw_animation(anim);
}

// /dev/full takes the file open and fails every write with "no space":
// a full disk, found at the first flush (a big picture) or at the closing
// (a small one).  The device itself must survive the clean-up.
TEST(Writer, FullDiskGivesMinusOne)
{
   struct stat st;
   if (stat("/dev/full", &st) != 0)
      GTEST_SKIP() << "no /dev/full";
   ALGIF_RAW_ANIMATION *small = writable_pair();
   EXPECT_EQ(-1, algif_save_raw_animation("/dev/full", small));
   ALGIF_RAW_ANIMATION *big = writable_pair();
   destroy_bitmap(big->frames[0].bitmap);
   big->frames[0].bitmap = make_test_picture(200, 200, 15, 7);
   EXPECT_EQ(-1, algif_save_raw_animation("/dev/full", big));
   EXPECT_EQ(0, stat("/dev/full", &st));
   EXPECT_TRUE(S_ISCHR(st.st_mode));

   PACKFILE *f = pack_fopen("/dev/full", "w");
   ASSERT_NE(nullptr, f);
   EXPECT_EQ(-1, algif_write_raw_animation(f, big));
   pack_fclose(f);
   EXPECT_EQ(-2, algif_write_raw_animation(nullptr, big));
   algif_destroy_raw_animation(small);
   algif_destroy_raw_animation(big);
}

// The frames of a stream share one encoder, whose heap table is made at the
// first frame big enough and must come back empty for every later one: a big
// frame, small ones of every code size (one of them rows apart in a wider
// bitmap), another big one.  Every frame's data must be the reference
// encoder's, whether the stream goes to a file the writer opens or to the
// caller's packfile.
TEST(Writer, FramesSharingTheEncoderEachMatchTheReference)
{
   struct frame_case {
      int w, h, max_index, run;
   };
   const frame_case cases[] = {
      { 300, 230, 255, 1 }, { 7, 5, 1, 1 },    { 40, 30, 3, 2 }, { 33, 21, 7, 1 },
      { 64, 64, 15, 9 },    { 50, 45, 31, 1 }, { 90, 20, 63, 3 }, { 120, 70, 127, 1 },
      { 200, 100, 255, 1 }, { 260, 260, 200, 5 },
   };
   const int n = (int)(sizeof cases / sizeof cases[0]);
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(n);
   anim->width = 300;
   anim->height = 260;
   anim->loop_count = -1;
   BITMAP *wide = create_bitmap_ex(8, 100, 40);
   clear_to_color(wide, 0);
   bytes want = gif_header(300, 260, 0x70, 0);
   for (int i = 0; i < n; i++) {
      const frame_case &c = cases[i];
      BITMAP *bmp = make_test_picture(c.w, c.h, c.max_index, 90 + i, c.run);
      if (i == 3) {
         // Rows apart: the same pixels in a sub-bitmap of a wider one.
         BITMAP *sub = create_sub_bitmap(wide, 11, 4, c.w, c.h);
         blit(bmp, sub, 0, 0, 0, 0, c.w, c.h);
         destroy_bitmap(bmp);
         bmp = sub;
      }
      anim->frames[i].bitmap = bmp;
      anim->frames[i].transparent_index = -1;
      append(want, gif_control_packed(0x00, 0, 0));
      append(want, gif_descriptor(0, 0, c.w, c.h, 0x00));
      append(want, reference_lzw_encode(bmp));
      want.push_back(0x00);
   }
   want.push_back(0x3B);

   bytes have = save(anim);
   EXPECT_EQ(want, have) << "saved: " << first_difference(have, want);

   // The same bytes through the file-name entry point.
   std::string path = fresh_temp_path("writer_by_name.gif");
   EXPECT_EQ(0, algif_save_raw_animation(path.c_str(), anim));
   have = read_file(path);
   EXPECT_EQ(want, have) << "by file name: " << first_difference(have, want);

   algif_destroy_raw_animation(anim);
   destroy_bitmap(wide);
}

TEST(Writer, AnimationIsOnlyRead)
{
   ALGIF_RAW_ANIMATION *anim = writable_pair();
   fill_distinct_table(&anim->color_table, 3, 4);
   anim->loop_count = -1;
   ALGIF_RAW_ANIMATION record = *anim;
   std::vector<ALGIF_RAW_FRAME> frames(anim->frames, anim->frames + anim->frame_count);
   bytes pixels0 = bitmap_indices(anim->frames[0].bitmap);
   bytes pixels1 = bitmap_indices(anim->frames[1].bitmap);
   save(anim);
   EXPECT_EQ(0, memcmp(&record, anim, sizeof record));
   EXPECT_EQ(0, memcmp(frames.data(), anim->frames, frames.size() * sizeof frames[0]));
   EXPECT_EQ(pixels0, bitmap_indices(anim->frames[0].bitmap));
   EXPECT_EQ(pixels1, bitmap_indices(anim->frames[1].bitmap));
   algif_destroy_raw_animation(anim);
}
