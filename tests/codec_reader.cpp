// The GIF stream parser (load_object) on hand-built streams: which blocks it
// takes in, which fields it keeps, what it skips, what it refuses, and how a
// stream that stops early ends.
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct anim_deleter {
   void operator()(ALGIF_RAW_ANIMATION *a) const { algif_destroy_raw_animation(a); }
};
typedef std::unique_ptr<ALGIF_RAW_ANIMATION, anim_deleter> anim_ptr;

anim_ptr parse(const bytes &stream)
{
   PACKFILE *f = open_memory_packfile(stream);
   anim_ptr a((ALGIF_RAW_ANIMATION *)load_object(f, 0));
   pack_fclose(f);
   return a;
}

bytes cat(std::initializer_list<bytes> parts)
{
   bytes out;
   for (const bytes &p : parts)
      append(out, p);
   return out;
}

const bytes TRAILER = { 0x3B };
const bytes GREY4 = { 0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255 };

// A w x 1 screen with GREY4 as its global table, then the blocks.
bytes stream_of(int w, const std::vector<bytes> &blocks)
{
   bytes stream = gif_screen(w, 1, GREY4);
   for (const bytes &b : blocks)
      append(stream, b);
   return stream;
}

// A 2x1 image with pixels 1, 0 at (0, 0).
bytes small_image() { return gif_image(0, 0, 2, 1, { 1, 0 }); }

// A w x 1 image at (0, 0) whose data is codes of 3 bits each, as given.
bytes image_of_3_bit_codes(int w, std::initializer_list<int> codes)
{
   code_packer packer;
   for (int code : codes)
      packer.put(code, 3);
   bytes image = gif_descriptor(0, 0, w, 1, 0x00);
   image.push_back(2);
   append(image, sub_blocks(packer.finish()));
   return image;
}

// A 3x1 image whose data goes bad after one pixel: clear, 1, then code 7,
// which names no entry yet.
bytes invalid_after_one_pixel() { return image_of_3_bit_codes(3, { 4, 1, 7 }); }

// A colour table of count entries that differ from each other in r, g, b.
bytes distinct_table(int count)
{
   bytes t;
   for (int i = 0; i < count; i++) {
      t.push_back((uint8_t)(i + 1));
      t.push_back((uint8_t)(255 - i));
      t.push_back((uint8_t)(i * 7 + 3));
   }
   return t;
}

void expect_table(const ALGIF_COLOR_TABLE &t, const bytes &want)
{
   int count = (int)want.size() / 3;
   EXPECT_EQ(count, t.count);
   for (int i = 0; i < 256; i++) {
      int r = i < count ? want[i * 3] : 0;
      int g = i < count ? want[i * 3 + 1] : 0;
      int b = i < count ? want[i * 3 + 2] : 0;
      if (t.colors[i].r != r || t.colors[i].g != g || t.colors[i].b != b) {
         ADD_FAILURE() << "entry " << i << ": have (" << (int)t.colors[i].r << ","
                       << (int)t.colors[i].g << "," << (int)t.colors[i].b
                       << "), want (" << r << "," << g << "," << b << ")";
         return;
      }
   }
}

TEST(Reader, Signatures)
{
   struct { const char *signature; bool ok; } cases[] = {
      { "GIF87a", true }, { "GIF89a", true },
      { "gif89a", false }, { "GIF89A", false }, { "Gif87a", false },
      { "GIF88a", false }, { "GIF80a", false }, { "GIF89b", false },
      { "GIF99a", false }, { "HIF89a", false }, { "GIF8 a", false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.signature);
      anim_ptr a = parse(cat({ gif_screen(2, 1, GREY4, c.signature),
                               gif_control(0, 7, -1), small_image(), TRAILER }));
      EXPECT_EQ(c.ok, a != nullptr);
      if (a) {   // GIF87a streams are read alike, extensions included
         ASSERT_EQ(1, a->frame_count);
         EXPECT_EQ(7, a->frames[0].delay);
      }
   }
   EXPECT_EQ(nullptr, parse({ 'G', 'I', 'F', '8', '9' }));
   EXPECT_EQ(nullptr, parse({}));
}

TEST(Reader, LogicalScreen)
{
   anim_ptr a = parse(cat({ gif_screen(0x1234, 0x0102, GREY4, "GIF89a", 3),
                            small_image(), TRAILER }));
   ASSERT_TRUE(a);
   EXPECT_EQ(0x1234, a->width);
   EXPECT_EQ(0x0102, a->height);
   EXPECT_EQ(3, a->background_index);
   EXPECT_EQ(-1, a->loop_count) << "no looping extension: played once";
   EXPECT_EQ(nullptr, a->saved_area);
}

TEST(Reader, ColourTableSizes)
{
   // Size bits s give 2^(s+1) entries, read as r, g, b; the image after the
   // table proves exactly that many bytes were taken.
   for (int bits = 0; bits < 8; bits++) {
      SCOPED_TRACE("size bits " + std::to_string(bits));
      bytes table = distinct_table(2 << bits);
      anim_ptr a = parse(cat({ gif_screen(3, 1, table), small_image(),
                               gif_image(0, 0, 3, 1, { 0, 1, 1 }, table), TRAILER }));
      ASSERT_TRUE(a);
      expect_table(a->color_table, table);
      ASSERT_EQ(2, a->frame_count);
      EXPECT_EQ(0, a->frames[0].color_table.count);
      expect_table(a->frames[1].color_table, table);
      EXPECT_EQ((bytes{ 0, 1, 1 }), bitmap_indices(a->frames[1].bitmap));
   }

   // Without the table flag the size bits mean nothing and no table is read.
   bytes screen = gif_screen(2, 1);
   screen[10] = 0x07;                  // size bits 7, flag clear
   bytes image = small_image();
   image[9] = 0x05;                    // local: size bits 5, flag clear
   bytes stream = cat({ screen, small_image(), image, TRAILER });
   anim_ptr a = parse(stream);
   ASSERT_TRUE(a);
   EXPECT_EQ(0, a->color_table.count);
   ASSERT_EQ(2, a->frame_count);
   EXPECT_EQ(0, a->frames[1].color_table.count);
   EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[1].bitmap));
}

TEST(Reader, LoopingExtension)
{
   const bytes loops_5 = { 3, 1, 5, 0 };
   struct { const char *name; std::vector<bytes> before; bytes after; int want; } cases[] = {
      { "none: played once", {}, {}, -1 },
      { "loop count 5", { gif_application(11, "NETSCAPE2.0", loops_5) }, {}, 5 },
      { "loop count 65535", { gif_application(11, "NETSCAPE2.0", { 3, 1, 0xFF, 0xFF }) }, {}, 65535 },
      { "sub-block id 2 is no loop count: unchanged",
        { gif_looping(9), gif_application(11, "NETSCAPE2.0", { 3, 2, 5, 0 }) }, {}, 9 },
      { "sub-block id 0 alone: played once",
        { gif_application(11, "NETSCAPE2.0", { 3, 0, 5, 0 }) }, {}, -1 },
      { "first sub-block 4 long: skipped, count unchanged",
        { gif_looping(9), gif_application(11, "NETSCAPE2.0", { 4, 1, 5, 0, 0 }) }, {}, 9 },
      { "first sub-block 2 long: skipped, count unchanged",
        { gif_looping(9), gif_application(11, "NETSCAPE2.0", { 2, 1, 5 }) }, {}, 9 },
      { "more sub-blocks after the looping one are skipped",
        { gif_application(11, "NETSCAPE2.0", { 3, 1, 5, 0, 2, 0x3B, 0x2C }) }, {}, 5 },
      { "other version", { gif_looping(9), gif_application(11, "NETSCAPE2.1", loops_5) }, {}, 9 },
      { "lower case", { gif_looping(9), gif_application(11, "netscape2.0", loops_5) }, {}, 9 },
      { "last byte differs", { gif_looping(9), gif_application(11, "NETSCAPE2.!", loops_5) }, {}, 9 },
      { "first byte differs", { gif_looping(9), gif_application(11, "METSCAPE2.0", loops_5) }, {}, 9 },
      { "ANIMEXTS1.0 is the same block", { gif_looping(9), gif_application(11, "ANIMEXTS1.0", loops_5) }, {}, 5 },
      { "other application", { gif_looping(9), gif_application(11, "XMP DataXMP", loops_5) }, {}, 9 },
      { "block size 10 is a plain sub-block",
        { gif_looping(9), gif_application(10, "NETSCAPE2.", loops_5) }, {}, 9 },
      { "the last one counts", { gif_looping(3), gif_looping(4) }, gif_looping(6), 6 },
      { "one after the image counts", {}, gif_looping(8), 8 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      bytes stream = gif_screen(2, 1, GREY4);
      for (const bytes &b : c.before)
         append(stream, b);
      append(stream, small_image());
      append(stream, c.after);
      append(stream, gif_image(0, 0, 1, 1, { 3 }));
      append(stream, TRAILER);
      anim_ptr a = parse(stream);
      ASSERT_TRUE(a);
      EXPECT_EQ(c.want, a->loop_count);
      ASSERT_EQ(2, a->frame_count) << "the stream after the extension was misread";
      EXPECT_EQ((bytes{ 3 }), bitmap_indices(a->frames[1].bitmap));
   }
}

TEST(Reader, CommentsAndApplicationExtensionsAreKeptInPlace)
{
   // Every whole comment and application extension but the looping one,
   // byte for byte from the block size on, numbered by the frames before
   // it; plain text and unknown labels are passed over.
   const std::string packet = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">credits</x:xmpmeta>"
                              "<?xpacket end=\"w\"?>";
   bytes long_text(300, 'x');
   const bytes comment = gif_comment("made by hand");
   const bytes empty_comment = { 0x21, 0xFE, 0 };
   const bytes xmp = gif_xmp(packet);
   const bytes icc = gif_application(11, "ICCRGBG1012", { 4, 1, 2, 3, 4, 2, 5, 6 });
   const bytes two_blocks = gif_comment(std::string(long_text.begin(), long_text.end()));
   const bytes buffering = gif_application(11, "NETSCAPE2.0", { 5, 2, 0, 0x10, 0, 0 });
   const bytes size_10 = gif_application(10, "ABCDEFGHIJ", { 1, 'k' });
   const bytes plain_text = { 0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 2, 'h', 'i', 0 };
   const bytes unknown_label = { 0x21, 0x77, 2, 'n', 'o', 0 };
   anim_ptr a = parse(cat({ gif_screen(2, 1, GREY4), comment, gif_looping(7), xmp,
                            empty_comment, gif_control(0, 4, -1), small_image(), icc,
                            plain_text, two_blocks, unknown_label, gif_control(1, 6, 2),
                            buffering, small_image(), size_10, TRAILER }));
   ASSERT_TRUE(a);
   ASSERT_EQ(2, a->frame_count);
   EXPECT_EQ(7, a->loop_count) << "the looping extension is loop_count";
   EXPECT_EQ(6, a->frames[1].delay) << "a block between control and image moved it";
   EXPECT_EQ(0, a->damage);
   struct kept { int label, frame; bytes block; };
   const kept want[] = {
      { 0xFE, 0, comment }, { 0xFF, 0, xmp }, { 0xFE, 0, empty_comment },
      { 0xFF, 1, icc }, { 0xFE, 1, two_blocks }, { 0xFF, 1, buffering },
      { 0xFF, 2, size_10 },
   };
   const int n = (int)(sizeof want / sizeof want[0]);
   ASSERT_EQ(n, a->extension_count);
   for (int i = 0; i < n; i++) {
      SCOPED_TRACE("extension " + std::to_string(i));
      const ALGIF_EXTENSION &e = a->extensions[i];
      EXPECT_EQ(want[i].label, e.label);
      EXPECT_EQ(want[i].frame, e.frame);
      EXPECT_EQ(extension_data(want[i].block), bytes(e.data, e.data + e.size));
   }
}

TEST(Reader, DamageSaysHowTheStreamStopped)
{
   const bytes invalid = invalid_after_one_pixel();
   const bytes bad_first_code = image_of_3_bit_codes(3, { 4, 7 });
   // clear, 1, end: the end code before the second pixel.
   const bytes short_image = image_of_3_bit_codes(2, { 4, 1, 5 });
   const bytes image = small_image();
   const bytes cut_image(image.begin(), image.end() - 3);      // before its first pixel
   const bytes cut_in_data(image.begin(), image.end() - 2);    // after its first pixel
   const bytes no_terminator(image.begin(), image.end() - 1);
   const bytes huge = { 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 2, 1, 0, 0 };
   const bytes comment = gif_comment("kept");
   const bytes cut_comment(comment.begin(), comment.end() - 2);
   const int CUT = ALGIF_DAMAGE_CUT, INVALID = ALGIF_DAMAGE_INVALID,
             DROPPED = ALGIF_DAMAGE_DROPPED, STRAY = ALGIF_DAMAGE_STRAY_BYTES,
             SHORT = ALGIF_DAMAGE_SHORT_DATA;
   struct { const char *name; std::vector<bytes> blocks; int frames, comments, want; } cases[] = {
      { "whole", { image, comment, image, TRAILER }, 2, 1, 0 },
      { "no trailer", { image, comment }, 1, 1, CUT },
      { "cut inside an extension", { image, cut_comment }, 1, 0, CUT },
      { "cut inside a later image", { image, comment, cut_image }, 1, 1, CUT | DROPPED },
      { "cut inside a later image's data", { image, cut_in_data }, 2, 0, CUT | SHORT },
      { "cut after a later image's pixels", { image, no_terminator }, 2, 0, CUT },
      { "cut inside the first image's data", { cut_in_data }, 1, 0, CUT | SHORT },
      { "invalid first image after its first pixel", { invalid, image }, 1, 0, INVALID | SHORT },
      { "invalid later image", { image, invalid, image, TRAILER }, 2, 0, INVALID | SHORT },
      { "invalid later image before its first pixel", { image, bad_first_code, image, TRAILER },
        1, 0, INVALID | DROPPED },
      { "early end code, then read on", { image, short_image, comment, TRAILER }, 2, 1, SHORT },
      { "stray bytes", { image, { 0x00, 0x42 }, image, TRAILER }, 2, 0, STRAY },
      { "an image over the limits in junk", { image, { 0x07 }, huge, image, TRAILER }, 1, 0,
        STRAY | DROPPED },
      { "a later image over the limits", { image, huge, image, TRAILER }, 1, 0, DROPPED },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      anim_ptr a = parse(stream_of(3, c.blocks));
      ASSERT_TRUE(a);
      EXPECT_EQ(c.frames, a->frame_count);
      EXPECT_EQ(c.comments, a->extension_count);
      EXPECT_EQ(c.want, a->damage) << "have damage " << a->damage << ", want " << c.want;
   }
}

struct control { int delay, disposal, transparent; };

TEST(Reader, GraphicControl)
{
   const bytes comment = { 0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0 };
   const bytes plain_text = { 0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0,
                              2, 'h', 'i', 0 };
   struct { const char *name; std::vector<bytes> blocks; std::vector<control> want; } cases[] = {
      { "none", { small_image() }, { { 0, 0, -1 } } },
      { "all fields", { gif_control(2, 300, 4), small_image() }, { { 300, 2, 4 } } },
      { "transparent index 0 and 255",
        { gif_control(0, 0, 0), small_image(), gif_control(0, 0, 255), small_image() },
        { { 0, 0, 0 }, { 0, 0, 255 } } },
      { "flag clear: no transparency whatever the index byte",
        { gif_control_packed(1 << 2, 5, 7), small_image() }, { { 5, 1, -1 } } },
      { "disposal 7 with user input and reserved bits set",
        { gif_control_packed(0xE0 | (7 << 2) | 2 | 1, 65535, 9), small_image() }, { { 65535, 7, 9 } } },
      { "disposal 4 (reserved) kept as stored",
        { gif_control(4, 1, -1), small_image() }, { { 1, 4, -1 } } },
      { "two before one image: the second wins",
        { gif_control(3, 10, 1), gif_control(1, 20, -1), small_image() }, { { 20, 1, -1 } } },
      { "applies to the next image only",
        { gif_control(2, 10, 1), small_image(), small_image() }, { { 10, 2, 1 }, { 0, 0, -1 } } },
      { "other extensions between it and its image",
        { gif_control(2, 10, 1), comment, plain_text, gif_looping(0), small_image() },
        { { 10, 2, 1 } } },
      { "extra sub-blocks after it are skipped",
        { bytes{ 0x21, 0xF9, 4, 9, 10, 0, 1, 2, 0x2C, 0x3B, 0 }, small_image() },
        { { 10, 2, 1 } } },
      { "after the last image: dropped",
        { gif_control(1, 10, 1), small_image(), gif_control(2, 20, 0) }, { { 10, 1, 1 } } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      bytes stream = gif_screen(2, 1, GREY4, "GIF89a");
      for (const bytes &b : c.blocks)
         append(stream, b);
      append(stream, TRAILER);
      anim_ptr a = parse(stream);
      ASSERT_TRUE(a);
      ASSERT_EQ((int)c.want.size(), a->frame_count);
      for (int i = 0; i < a->frame_count; i++) {
         SCOPED_TRACE("frame " + std::to_string(i));
         EXPECT_EQ(c.want[i].delay, a->frames[i].delay);
         EXPECT_EQ(c.want[i].disposal, a->frames[i].disposal);
         EXPECT_EQ(c.want[i].transparent, a->frames[i].transparent_index);
      }
   }
}

TEST(Reader, GraphicControlOfAnotherSize)
{
   // Longer than 4 bytes: the first four are the fields, the rest is passed
   // over.  Shorter: it cannot hold the fields and is passed over whole.
   struct { int size; bool read; } cases[] = { { 0, false }, { 3, false }, { 5, true },
                                               { 255, true } };
   for (const auto &c : cases) {
      SCOPED_TRACE("block size " + std::to_string(c.size));
      bytes control = { 0x21, 0xF9, (uint8_t)c.size };
      // disposal 2, transparent flag; delay 0x0107; index 3; then filler
      const bytes fields = { 0x09, 0x07, 0x01, 3 };
      for (int i = 0; i < c.size; i++)
         control.push_back(i < 4 ? fields[i] : 0x2C);
      control.push_back(0);
      anim_ptr a = parse(cat({ gif_screen(2, 1, GREY4), small_image(), control,
                               small_image(), TRAILER }));
      ASSERT_TRUE(a);
      ASSERT_EQ(2, a->frame_count);
      const ALGIF_RAW_FRAME &f = a->frames[1];
      EXPECT_EQ(c.read ? 0x0107 : 0, f.delay);
      EXPECT_EQ(c.read ? 2 : 0, f.disposal);
      EXPECT_EQ(c.read ? 3 : -1, f.transparent_index);
   }
}

TEST(Reader, ImageDescriptorAndPixels)
{
   // The rectangle is not compared with the logical screen.
   bytes pixels = { 1, 2, 3, 0, 1, 2, 3, 3, 3, 2, 1, 0 };
   anim_ptr a = parse(cat({ gif_screen(2, 2, GREY4), gif_image(65535, 7, 4, 3, pixels),
                            TRAILER }));
   ASSERT_TRUE(a);
   ASSERT_EQ(1, a->frame_count);
   const ALGIF_RAW_FRAME &f = a->frames[0];
   EXPECT_EQ(65535, f.x_offset);
   EXPECT_EQ(7, f.y_offset);
   ASSERT_TRUE(f.bitmap);
   EXPECT_EQ(8, bitmap_color_depth(f.bitmap));
   EXPECT_EQ(4, f.bitmap->w);
   EXPECT_EQ(3, f.bitmap->h);
   EXPECT_EQ(pixels, bitmap_indices(f.bitmap));
}

TEST(Reader, PixelsTheDataDoesNotReachAreIndexZero)
{
   // 3 pixels of data for a 4x3 image.
   anim_ptr a = parse(cat({ gif_screen(4, 3, GREY4), gif_image(0, 0, 4, 3, { 3, 2, 1 }),
                            TRAILER }));
   ASSERT_TRUE(a);
   ASSERT_EQ(1, a->frame_count);
   EXPECT_EQ((bytes{ 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 }), bitmap_indices(a->frames[0].bitmap));
   EXPECT_EQ(9, a->frames[0].missing_pixels);
   EXPECT_EQ(0, a->frames[0].interlaced);
}

TEST(Reader, ImagesWithoutPixels)
{
   for (int w : { 0, 3 }) {
      int h = w ? 0 : 3;
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      anim_ptr a = parse(cat({ gif_screen(2, 1, GREY4), gif_image(0, 0, w, h, {}),
                               small_image(), TRAILER }));
      ASSERT_TRUE(a);
      ASSERT_EQ(2, a->frame_count);
      if (a->frames[0].bitmap) {
         EXPECT_EQ(w, a->frames[0].bitmap->w);
         EXPECT_EQ(h, a->frames[0].bitmap->h);
      }
      EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[1].bitmap));
   }
}

TEST(Reader, Interlace)
{
   // Each stored row is filled with its own number; want[d] is the stored
   // row that lands on display row d.
   struct { int h; bytes want; } cases[] = {
      { 1, { 0 } },
      { 2, { 0, 1 } },
      { 3, { 0, 2, 1 } },
      { 4, { 0, 2, 1, 3 } },
      { 5, { 0, 3, 2, 4, 1 } },
      { 6, { 0, 3, 2, 4, 1, 5 } },
      { 7, { 0, 4, 2, 5, 1, 6, 3 } },
      // stored rows 0..9 on display rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9
      { 10, { 0, 5, 3, 6, 2, 7, 4, 8, 1, 9 } },
      { 17, { 0, 9, 5, 10, 3, 11, 6, 12, 1, 13, 7, 14, 4, 15, 8, 16, 2 } },
   };
   const int w = 3;
   for (const auto &c : cases) {
      SCOPED_TRACE("height " + std::to_string(c.h));
      bytes stored, want;
      for (int y = 0; y < c.h; y++)
         for (int x = 0; x < w; x++) {
            stored.push_back((uint8_t)y);
            want.push_back(c.want[y]);
         }
      bytes table = distinct_table(32);
      anim_ptr a = parse(cat({ gif_screen(w, c.h, table),
                               gif_image(0, 0, w, c.h, stored, bytes(), true), TRAILER }));
      ASSERT_TRUE(a);
      ASSERT_EQ(1, a->frame_count);
      EXPECT_EQ(want, bitmap_indices(a->frames[0].bitmap));
   }
}

TEST(Reader, StrayBytesAndUnknownBlocksAreSkipped)
{
   const bytes stray = { 0x00, 0x01, 0x42, 0xFF, 0x80 };
   const bytes unknown_label = { 0x21, 0x77, 2, 0x2C, 0x3B, 1, 0x21, 0 };
   const bytes comment = { 0x21, 0xFE, 255 };
   bytes long_comment = comment;
   for (int i = 0; i < 255; i++)
      long_comment.push_back(0x3B);
   long_comment.push_back(0);
   anim_ptr a = parse(cat({ gif_screen(2, 1, GREY4), stray, gif_control(2, 5, -1), stray,
                            unknown_label, long_comment, small_image(), stray,
                            gif_image(0, 0, 1, 1, { 2 }), stray, TRAILER }));
   ASSERT_TRUE(a);
   ASSERT_EQ(2, a->frame_count);
   EXPECT_EQ(5, a->frames[0].delay);
   EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[0].bitmap));
   EXPECT_EQ((bytes{ 2 }), bitmap_indices(a->frames[1].bitmap));
}

TEST(Reader, SubBlocksAfterTheEndCodeAreImageData)
{
   // The end code sits in the first sub-block; the sub-blocks after it are
   // still the image's data, skipped by their lengths up to the terminator,
   // whatever bytes they hold.
   code_packer codes;
   codes.put(4, 3);
   codes.put(1, 3);
   codes.put(5, 3);
   bytes packed = codes.finish();
   auto image_with_tail = [&](const bytes &tail) {
      bytes b = { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, (uint8_t)packed.size() };
      append(b, packed);
      append(b, tail);
      return b;
   };
   const bytes tails[] = {
      { 3, 0x11, 0x22, 0x33, 0 },
      { 1, 0x3B, 0 },                                // a trailer byte
      { 7, 0x21, 0xF9, 4, 8, 9, 0, 0, 0 },           // a graphic control block
      { 2, 0x2C, 0x2C, 1, 0x21, 0 },                 // image separators
   };
   for (const bytes &tail : tails) {
      SCOPED_TRACE("tail of " + std::to_string(tail.size()) + " bytes");
      anim_ptr a = parse(cat({ gif_screen(1, 1, GREY4), image_with_tail(tail),
                               gif_image(0, 0, 1, 1, { 2 }), TRAILER }));
      ASSERT_TRUE(a);
      ASSERT_EQ(2, a->frame_count);
      EXPECT_EQ((bytes{ 1 }), bitmap_indices(a->frames[0].bitmap));
      EXPECT_EQ((bytes{ 2 }), bitmap_indices(a->frames[1].bitmap));
      EXPECT_EQ(0, a->frames[1].delay);
      EXPECT_EQ(0, a->frames[1].disposal);
   }
}

TEST(Reader, StreamsWithoutImages)
{
   anim_ptr a = parse(cat({ gif_screen(5, 4, GREY4), gif_looping(2), TRAILER }));
   ASSERT_TRUE(a);
   EXPECT_EQ(0, a->frame_count);
   EXPECT_EQ(nullptr, a->frames);
   EXPECT_EQ(2, a->loop_count);
   a = parse(gif_screen(5, 4));   // not even a trailer
   ASSERT_TRUE(a);
   EXPECT_EQ(0, a->frame_count);
}

TEST(Reader, ManyFrames)
{
   bytes stream = gif_screen(2, 1, GREY4);
   const int n = 300;
   for (int i = 0; i < n; i++) {
      append(stream, gif_control(i % 8, i, i % 4));
      append(stream, gif_image(i, 0, 1, 1, { (uint8_t)(i % 4) }));
   }
   append(stream, TRAILER);
   anim_ptr a = parse(stream);
   ASSERT_TRUE(a);
   ASSERT_EQ(n, a->frame_count);
   for (int i = 0; i < n; i++) {
      ASSERT_EQ(i, a->frames[i].x_offset);
      ASSERT_EQ(i, a->frames[i].delay);
      ASSERT_EQ(i % 8, a->frames[i].disposal);
      ASSERT_EQ((bytes{ (uint8_t)(i % 4) }), bitmap_indices(a->frames[i].bitmap));
   }
}

TEST(Reader, ImageDataWithoutEndCodeKeepsItsPixels)
{
   // clear, 1, 2, 3, 1 in 16 bits and no end code before the terminator:
   // four of six pixels, the other two stay 0; the next image is read.
   code_packer codes;
   codes.put(4, 3);
   codes.put(1, 3);
   codes.put(2, 3);
   codes.put(3, 3);
   codes.put(1, 4);
   bytes short_data = { 0x2C, 0, 0, 0, 0, 6, 0, 1, 0, 0x00, 2 };
   append(short_data, sub_blocks(codes.finish()));
   anim_ptr a = parse(cat({ gif_screen(6, 1, GREY4), small_image(), short_data,
                            small_image(), TRAILER }));
   ASSERT_TRUE(a);
   ASSERT_EQ(3, a->frame_count);
   EXPECT_EQ((bytes{ 1, 2, 3, 1, 0, 0 }), bitmap_indices(a->frames[1].bitmap));
   EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[2].bitmap));
}

TEST(Reader, InvalidImageDataEndsTheStreamKeepingThePixelsBeforeIt)
{
   // A code above the next free code before the image is full.
   code_packer bad;
   bad.put(4, 3);
   bad.put(1, 3);
   bad.put(7, 3);
   bad.put(5, 3);
   bytes invalid = { 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0x00, 2 };
   append(invalid, sub_blocks(bad.finish()));
   // A minimum code size above 11.
   bytes big = { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 12, 1, 0, 0 };

   // The frames before it are kept and nothing after it is read; the
   // broken image keeps the pixels before the damage, if any came (the
   // rest missing, so the picture beneath shows there), as browsers draw
   // the rows that arrived.
   struct { const char *name; bytes broken; bytes pixels; int missing; } cases[] = {
      { "a code naming no entry after one pixel", invalid, { 1, 0, 0 }, 2 },
      { "a minimum code size above 11", big, {}, 0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      anim_ptr a = parse(cat({ gif_screen(3, 1, GREY4), small_image(), c.broken,
                               small_image(), TRAILER }));
      ASSERT_TRUE(a);
      int want_frames = c.pixels.empty() ? 1 : 2;
      ASSERT_EQ(want_frames, a->frame_count)
         << "have " << a->frame_count << " frames, want " << want_frames;
      EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[0].bitmap));
      EXPECT_EQ(0, a->frames[0].missing_pixels);
      if (want_frames == 2) {
         EXPECT_EQ(c.pixels, bitmap_indices(a->frames[1].bitmap));
         EXPECT_EQ(c.missing, a->frames[1].missing_pixels)
            << "have " << a->frames[1].missing_pixels << " missing pixels, want " << c.missing;
      }
   }
}

TEST(Reader, DamagedFirstImageKeepsThePixelsThatCame)
{
   // A 3x1 first image whose data goes bad after one pixel: that pixel is
   // kept, the other two count as missing, and nothing after it is read.
   anim_ptr a = parse(cat({ gif_screen(3, 1, GREY4), invalid_after_one_pixel(), small_image(),
                            TRAILER }));
   ASSERT_TRUE(a) << "want the pixel that came";
   ASSERT_EQ(1, a->frame_count);
   EXPECT_EQ((bytes{ 1, 0, 0 }), bitmap_indices(a->frames[0].bitmap));
   EXPECT_EQ(2, a->frames[0].missing_pixels);

   // A first image that gave no pixel at all is no picture.
   bytes big = { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 12, 1, 0, 0 };
   bytes no_pixel = { 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0x00, 2, 1 };   // cut in its data
   EXPECT_EQ(nullptr, parse(cat({ gif_screen(3, 1, GREY4), big, TRAILER })));
   EXPECT_EQ(nullptr, parse(cat({ gif_screen(3, 1, GREY4), no_pixel })));

   // An interlaced 2x8 image whose data ends after three stored rows:
   // those are picture rows 0, 4 and 2 (the first rows of the first three
   // passes); the rest count as missing.
   code_packer rows;
   rows.put(4, 3);
   const int literals[] = { 1, 1, 2, 2, 3, 3 };
   int width = 3, next = 6;
   for (int i = 0; i < 6; i++) {
      rows.put(literals[i], width);
      if (i > 0 && ++next == 1 << width)
         width++;
   }
   bytes interlaced = { 0x2C, 0, 0, 0, 0, 2, 0, 8, 0, 0x40, 2 };
   append(interlaced, sub_blocks(rows.finish()));
   anim_ptr il = parse(cat({ gif_screen(2, 8, GREY4), interlaced, TRAILER }));
   ASSERT_TRUE(il);
   ASSERT_EQ(1, il->frame_count);
   EXPECT_EQ(1, il->frames[0].interlaced);
   EXPECT_EQ(10, il->frames[0].missing_pixels);
   EXPECT_EQ((bytes{ 1, 1, 0, 0, 3, 3, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0 }),
             bitmap_indices(il->frames[0].bitmap));
}

TEST(Reader, ImageOverTheLimitsAfterFramesEndsTheStream)
{
   // An image declaring more than ALGIF_MAX_PIXELS (65535 x 65535, or one
   // column over 16384 x 16384) after a good frame, with or without stray
   // bytes before it: the stream ends there with the frame before it, and
   // the image after it is not read.  As the first image (junk or not
   // before it) it fails the file: there is no frame to keep.
   const bytes huge = { 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 2, 1, 0, 0 };
   const bytes just_over = { 0x2C, 0, 0, 0, 0, 0x01, 0x40, 0x00, 0x40, 0x00, 2, 1, 0, 0 };
   const bytes junk = { 0x07, 0x99, 0x00 };
   struct { const char *name; std::vector<bytes> blocks; int frames, damage; } cases[] = {
      { "in junk after a frame", { small_image(), junk, huge, small_image(), TRAILER }, 1,
        ALGIF_DAMAGE_STRAY_BYTES | ALGIF_DAMAGE_DROPPED },
      { "after a frame", { small_image(), huge, small_image(), TRAILER }, 1,
        ALGIF_DAMAGE_DROPPED },
      { "one column over, after two frames", { small_image(), small_image(), just_over,
                                               small_image(), TRAILER }, 2,
        ALGIF_DAMAGE_DROPPED },
      { "first", { huge, small_image(), TRAILER }, -1, 0 },
      { "first, in junk", { junk, huge, small_image(), TRAILER }, -1, 0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      anim_ptr a = parse(stream_of(2, c.blocks));
      if (c.frames < 0) {
         EXPECT_EQ(nullptr, a) << "have " << a->frame_count << " frames, want a failure";
         continue;
      }
      ASSERT_TRUE(a) << "have a failure, want the frames before the image";
      ASSERT_EQ(c.frames, a->frame_count)
         << "have " << a->frame_count << " frames, want " << c.frames;
      for (int i = 0; i < c.frames; i++)
         EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[i].bitmap));
      EXPECT_EQ(c.damage, a->damage) << "have damage " << a->damage << ", want " << c.damage;
   }
}

TEST(Reader, MinimumCodeSize0WidensTheCodesAsTheTableFills)
{
   // At minimum code size 0 the clear code is 1, the end code 2, and the
   // first entry to fill is 3: already past what 1 bit holds, so the codes
   // widen after the first one, as at any other size once the next entry
   // reaches 2^width.  Each case: the codes (with the widths a decoder
   // reads them with), the image's width, the pixels that come.
   struct { const char *name; std::vector<lzw_code> codes; int w, pixels; } cases[] = {
      // clear, 0, then 3, 4, 5 (each the entry being filled: 00, 000,
      // 0000) at 2, 3 and 3 bits, then the end code.  As 1-bit codes the
      // same bits gave seven pixels.
      { "strings of the entries being filled",
        { { 1, 1 }, { 0, 1 }, { 3, 2 }, { 4, 3 }, { 5, 3 }, { 2, 3 } }, 10, 10 },
      // 0, then the end code at 2 bits: one pixel of four.  As 1-bit
      // codes the byte 0x04 gave four pixels and no end.
      { "an end code at 2 bits", { { 0, 1 }, { 2, 2 } }, 4, 1 },
      // A clear code goes back to 1-bit codes: 0 (1 bit), clear (2 bits),
      // 0 (1 bit), 3 (2 bits), end (3 bits).
      { "a clear code starts 1-bit codes again",
        { { 0, 1 }, { 1, 2 }, { 0, 1 }, { 3, 2 }, { 2, 3 } }, 5, 4 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      bytes image = gif_descriptor(0, 0, c.w, 1, 0x00);
      image.push_back(0);
      append(image, sub_blocks(pack_codes(c.codes)));
      anim_ptr a = parse(cat({ gif_screen(c.w, 1, GREY4), image, small_image(), TRAILER }));
      ASSERT_TRUE(a);
      ASSERT_EQ(2, a->frame_count) << "the image after it must be read";
      int missing = c.w - c.pixels;
      EXPECT_EQ(missing, a->frames[0].missing_pixels)
         << "have " << a->frames[0].missing_pixels << " missing pixels, want " << missing;
      EXPECT_EQ(bytes((size_t)c.w, 0), bitmap_indices(a->frames[0].bitmap));
      EXPECT_EQ((bytes{ 1, 0 }), bitmap_indices(a->frames[1].bitmap));
   }
}

// Cutting a stream short.  The stream is made of pieces of three kinds: the
// header (signature, screen, global table), where the end of file fails the
// file; extensions and the gaps between blocks, where it ends the stream
// with the frames read so far; and images (descriptor, table, data up to the
// sub-block of the end code), where the image keeps the pixels that came,
// first or later, after the frames before it, and is dropped when none came
// (the first then fails the file).
enum piece_kind { HEADER, EXTENSION, IMAGE, GAP };
struct piece { piece_kind kind; bytes data; };

TEST(Reader, EndOfFileAtEveryPosition)
{
   // image data is split so the terminator stands as its own gap piece
   auto image = [](int x, const bytes &pixels, const bytes &table) {
      bytes b = gif_image(x, 0, (int)pixels.size(), 1, pixels, table);
      b.pop_back();   // the terminator
      return b;
   };
   const bytes terminator = { 0 };
   const std::vector<piece> pieces = {
      { HEADER, gif_screen(4, 1, GREY4) },
      { EXTENSION, gif_looping(3) },
      { EXTENSION, gif_control(2, 10, 1) },
      { IMAGE, image(0, { 1, 2, 3, 0 }, bytes()) },
      { GAP, terminator },
      { EXTENSION, { 0x21, 0xFE, 2, 'h', 'i', 1, '!', 0 } },
      { GAP, { 0x00, 0x42 } },
      { IMAGE, image(1, { 3, 3, 1 }, distinct_table(4)) },
      { GAP, terminator },
      { EXTENSION, gif_control(0, 20, -1) },
      { GAP, TRAILER },
   };
   bytes whole;
   size_t comment_end = 0;
   for (const piece &p : pieces) {
      append(whole, p.data);
      if (p.data.size() > 1 && p.data[0] == 0x21 && p.data[1] == 0xFE)
         comment_end = whole.size();
   }

   anim_ptr full = parse(whole);
   ASSERT_TRUE(full);
   ASSERT_EQ(2, full->frame_count);

   size_t last_kept_image_cut = 0;
   for (size_t cut = 0; cut < whole.size(); cut++) {
      // Find the piece holding the first missing byte.
      size_t start = 0;
      int images_before = 0;
      const piece *at = nullptr;
      for (const piece &p : pieces) {
         if (cut < start + p.data.size()) {
            at = &p;
            break;
         }
         start += p.data.size();
         images_before += p.kind == IMAGE;
      }
      bool in_image = at->kind == IMAGE && cut > start;

      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(whole.size()) +
                   " bytes");
      anim_ptr a = parse(bytes(whole.begin(), whole.begin() + cut));
      if (at->kind == HEADER) {
         EXPECT_EQ(nullptr, a) << "want a failure";
         continue;
      }
      // Every cut says so, and the comment is kept only whole.
      if (a) {
         EXPECT_TRUE(a->damage & ALGIF_DAMAGE_CUT) << "have damage " << a->damage;
         EXPECT_EQ(cut >= comment_end ? 1 : 0, a->extension_count);
      }
      // An image the cut goes through keeps the pixels its data gave
      // before the cut: a prefix of the whole image, the rest missing.
      // None come before its first data byte (after the descriptor, the
      // table, the minimum code size and the first sub-block length), and
      // the first code byte holds the first pixel; once kept, a longer cut
      // keeps it too.
      int kept = images_before;
      if (in_image) {
         int packed = at->data[9];
         size_t table = (packed & 0x80) ? 3u * (2u << (packed & 7)) : 0;
         size_t first_data_byte = start + 10 + table + 2;
         bool has_frame = a && a->frame_count == images_before + 1;
         if (!has_frame) {
            EXPECT_LE(cut, first_data_byte) << "a cut inside image " << images_before
                                            << "'s data lost the pixels that came";
            if (last_kept_image_cut + 1 == cut && last_kept_image_cut > start)
               ADD_FAILURE() << "a longer cut drops the image a shorter one kept";
            if (images_before == 0) {
               EXPECT_EQ(nullptr, a) << "want a failure: the first image gave no pixel";
               continue;
            }
         }
         else {
            const ALGIF_RAW_FRAME &f = a->frames[images_before];
            bytes want = bitmap_indices(full->frames[images_before].bitmap);
            size_t arrived = want.size() - (size_t)f.missing_pixels;
            ASSERT_LE(arrived, want.size());
            EXPECT_GT(arrived, 0u);
            std::fill(want.begin() + (long)arrived, want.end(), 0);
            EXPECT_EQ(want, bitmap_indices(f.bitmap)) << "image " << images_before;
            kept++;
            last_kept_image_cut = cut;
         }
      }
      ASSERT_TRUE(a) << "want the frames read so far";
      ASSERT_EQ(kept, a->frame_count);
      for (int i = 0; i < images_before; i++)
         EXPECT_EQ(bitmap_indices(full->frames[i].bitmap), bitmap_indices(a->frames[i].bitmap));
      if (kept > 0) {
         EXPECT_EQ(10, a->frames[0].delay);
      }
   }
}

}  // namespace
