// LZW_decode on hand-built code streams: how codes become pixels, how the
// table and the code width evolve, and which streams are refused.
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const uint8_t UNTOUCHED = 0xEE;   // what the bitmap holds before decoding

struct code { int value, width; };

// The minimum code size byte followed by codes packed into sub-blocks.
bytes image_data(int min_code_size, const std::vector<code> &codes,
                 int block_length = 255)
{
   code_packer p;
   for (const code &c : codes)
      p.put(c.value, c.width);
   bytes data = { (uint8_t)min_code_size };
   append(data, sub_blocks(p.finish(), block_length));
   return data;
}

struct decoded {
   int result;
   bytes pixels;
   int next_byte;   // what the packfile yields right after the decoder
};

const int AFTER = 0x3B;   // the byte decode() puts after the image data

decoded decode(const bytes &data, int w, int h, bool mark_end = true)
{
   bytes stream = data;
   if (mark_end)
      stream.push_back(AFTER);
   PACKFILE *f = open_memory_packfile(stream);
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   clear_to_color(bmp, UNTOUCHED);
   decoded d;
   d.result = LZW_decode(f, bmp);
   d.pixels = bitmap_indices(bmp);
   d.next_byte = pack_getc(f);
   destroy_bitmap(bmp);
   pack_fclose(f);
   return d;
}

struct decode_case {
   const char *name;
   int min_code_size;
   std::vector<code> codes;
   int w, h;
   bytes want;   // pixels in row order
   int result = 0;   // 0 complete, 1 data ended at its terminator
};

// With minimum code size 2: colours 0..3, clear 4, end 5, first free code 6.
const decode_case good_cases[] = {
   { "worked example: reading 3 assigns entry 7 and widens to 4 bits before end",
     2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 5, 4 } }, 3, 1, { 1, 2, 3 } },
   { "code equal to the next free code is the previous string plus its first pixel",
     // 2; 6 = [2,2] is assigned by reading it; 3 assigns 7 = [2,2,3] -> 4 bits
     2, { { 4, 3 }, { 2, 3 }, { 6, 3 }, { 3, 3 }, { 5, 4 } }, 4, 1, { 2, 2, 2, 3 } },
   { "leading clear code is optional: a first colour code is decoded",
     // 1; 2 assigns 6 = [1,2]; 6 writes 1,2 and assigns 7 -> 4 bits
     2, { { 1, 3 }, { 2, 3 }, { 6, 3 }, { 5, 4 } }, 4, 1, { 1, 2, 1, 2 } },
   { "first code is the end code: an image without pixels",
     2, { { 5, 3 }, { 3, 3 }, { 5, 3 } }, 2, 1, { UNTOUCHED, UNTOUCHED } },
   { "mid-stream clear resets width and next free code; pixels continue",
     // 1 2 3 widen to 4 bits; clear (4 bits) back to 3 bits; 3 2 assign
     // 6 = [3,2] afresh (before the clear 6 was [1,2]); 6 writes 3,2
     2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 4, 4 }, { 3, 3 }, { 2, 3 }, { 6, 3 }, { 5, 4 } },
     7, 1, { 1, 2, 3, 3, 2, 3, 2 } },
   { "two clears in a row",
     2, { { 4, 3 }, { 4, 3 }, { 1, 3 }, { 5, 3 } }, 1, 1, { 1 } },
   { "more pixels than the bitmap: decoded to the end code, surplus dropped",
     2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 5, 4 } }, 1, 2, { 1, 2 } },
   { "fewer pixels than the bitmap: the rest is left as it was",
     2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 5, 4 } }, 2, 2, { 1, 2, 3, UNTOUCHED } },
   { "rows wrap at the bitmap width",
     2, { { 4, 3 }, { 3, 3 }, { 0, 3 }, { 1, 3 }, { 2, 4 }, { 5, 4 } }, 2, 2, { 3, 0, 1, 2 } },
   { "minimum code size 11: 12-bit codes from the start",
     11, { { 2048, 12 }, { 7, 12 }, { 255, 12 }, { 2049, 12 } }, 2, 1, { 7, 255 } },
   { "minimum code size 8: clear 256, end 257, 9-bit codes",
     8, { { 256, 9 }, { 200, 9 }, { 258, 9 }, { 257, 9 } }, 3, 1, { 200, 200, 200 } },
   { "end code right after the clear: no pixel",
     2, { { 4, 3 }, { 5, 3 } }, 2, 1, { UNTOUCHED, UNTOUCHED } },
   { "no end code: the terminator ends the data, its pixels are kept",
     // 16 bits: no padding that could pass for more codes
     2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 1, 4 } }, 6, 1,
     { 1, 2, 3, 1, UNTOUCHED, UNTOUCHED }, 1 },
   { "no end code, but every pixel there: complete",
     2, { { 4, 3 }, { 1, 3 }, { 2, 3 } }, 2, 1, { 1, 2 } },
   { "codes past the last pixel are not read, invalid ones included",
     // 7 is above the next free code (6)
     2, { { 4, 3 }, { 1, 3 }, { 7, 3 }, { 5, 3 } }, 1, 1, { 1 } },
};

TEST(LzwDecode, CodeStreams)
{
   for (const decode_case &c : good_cases) {
      SCOPED_TRACE(c.name);
      decoded d = decode(image_data(c.min_code_size, c.codes), c.w, c.h);
      EXPECT_EQ(c.result, d.result) << "have result " << d.result << ", want " << c.result;
      EXPECT_EQ(c.want, d.pixels);
      // The image data is read through its terminator, and no further.
      EXPECT_EQ(AFTER, d.next_byte) << "want the byte after the terminator next";
   }
}

struct bad_case {
   const char *name;
   bytes data;
};

bytes codes_then(int min_code_size, const std::vector<code> &codes, const bytes &tail)
{
   code_packer p;
   for (const code &c : codes)
      p.put(c.value, c.width);
   bytes packed = p.finish();
   bytes data = { (uint8_t)min_code_size, (uint8_t)packed.size() };
   append(data, packed);
   append(data, tail);
   return data;
}

TEST(LzwDecode, RefusedStreams)
{
   const bad_case cases[] = {
      { "code above the next free code before the bitmap is full",
        image_data(2, { { 4, 3 }, { 1, 3 }, { 7, 3 }, { 5, 3 } }) },
      { "code above the next free code",
        image_data(2, { { 4, 3 }, { 1, 3 }, { 7, 3 }, { 5, 3 } }) },
      { "code equal to the next free code right after a clear",
        image_data(2, { { 4, 3 }, { 6, 3 }, { 5, 3 } }) },
      { "code equal to the next free code right after a mid-stream clear",
        image_data(2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 4, 3 }, { 6, 3 }, { 5, 3 } }) },
      { "first code above the end code",
        image_data(2, { { 6, 3 }, { 1, 3 }, { 5, 3 } }) },
      { "minimum code size 12", image_data(12, { { 4096, 13 }, { 4097, 13 } }) },
      { "minimum code size 255", image_data(255, { { 0, 8 } }) },
   };
   for (const bad_case &c : cases) {
      SCOPED_TRACE(c.name);
      decoded d = decode(c.data, 4, 1);
      EXPECT_EQ(-2, d.result) << "have " << d.result << ", want -2";
   }
}

// The file ends before the image is complete: -1, whatever arrived.  (The
// bitmap is wide enough that the zero bits padding the last byte, which
// decode as pixels of index 0, cannot complete it.)
TEST(LzwDecode, CutStreams)
{
   const bad_case cases[] = {
      { "end of file at the minimum code size", {} },
      { "end of file where a sub-block length belongs",
        codes_then(2, { { 4, 3 }, { 1, 3 }, { 2, 3 } }, {}) },
      // clear, 1, then the file ends in the middle of the third code
      { "end of file inside a sub-block", { 2, 10, 0x4C } },
   };
   for (const bad_case &c : cases) {
      SCOPED_TRACE(c.name);
      decoded d = decode(c.data, 8, 1, false);
      EXPECT_EQ(-1, d.result) << "have " << d.result << ", want -1";
   }
   // What arrived of a cut sub-block still counts: here its first two bytes
   // hold clear, 1, 1 and the end code.
   decoded d = decode({ 2, 10, 0x4C, 0x1A }, 4, 1, false);
   EXPECT_EQ(0, d.result);
   EXPECT_EQ((bytes{ 1, 1, UNTOUCHED, UNTOUCHED }), d.pixels);
}

TEST(LzwDecode, TerminatorRightAfterTheCodeSize)
{
   decoded d = decode({ 2, 0 }, 2, 1);
   EXPECT_EQ(1, d.result);
   EXPECT_EQ((bytes{ UNTOUCHED, UNTOUCHED }), d.pixels);
   EXPECT_EQ(AFTER, d.next_byte);
}

// A long stream that sends pixel i as the literal code p(i) with minimum
// code size 8 and never a clear after the first.  Reading literal i (i >= 1)
// assigns entry 258 + i - 1 = [p(i-1), p(i)], so the width is 9 bits up to
// literal 254 (assigns 511), 10 bits up to 766 (assigns 1023), 11 bits up to
// 1790 (assigns 2047) and 12 bits after that; literal 3838 assigns 4095 and
// fills the table.  Then literals go on at 12 bits (a deferred clear), then
// codes 4095 and 258 show the table kept its entries, then the end code.
const int LITERALS = 4200;

uint8_t p(int i) { return (uint8_t)((i * 37 + i / 256) % 256); }

int width_of_literal(int i)
{
   return i <= 254 ? 9 : i <= 766 ? 10 : i <= 1790 ? 11 : 12;
}

std::vector<code> growing_stream(bytes *want)
{
   std::vector<code> codes = { { 256, 9 } };
   for (int i = 0; i < LITERALS; i++) {
      codes.push_back({ p(i), width_of_literal(i) });
      want->push_back(p(i));
   }
   codes.push_back({ 4095, 12 });   // [p(3837), p(3838)]
   want->push_back(p(3837));
   want->push_back(p(3838));
   codes.push_back({ 258, 12 });    // [p(0), p(1)]
   want->push_back(p(0));
   want->push_back(p(1));
   codes.push_back({ 257, 12 });
   return codes;
}

TEST(LzwDecode, WidthGrowsToTwelveBitsAndFullTableStaysUnchanged)
{
   bytes want;
   std::vector<code> codes = growing_stream(&want);
   decoded d = decode(image_data(8, codes), (int)want.size(), 1);
   EXPECT_EQ(0, d.result);
   EXPECT_EQ(want, d.pixels);
}

TEST(LzwDecode, SubBlockLengthsDoNotMatter)
{
   bytes want;
   std::vector<code> codes = growing_stream(&want);
   // Lengths that make codes of every width straddle sub-block boundaries
   // at every bit offset.
   for (int length : { 1, 2, 3, 5, 7, 64, 128, 200, 254, 255 }) {
      SCOPED_TRACE("sub-block length " + std::to_string(length));
      decoded d = decode(image_data(8, codes, length), (int)want.size(), 1);
      EXPECT_EQ(0, d.result);
      EXPECT_EQ(want, d.pixels);
      EXPECT_EQ(AFTER, d.next_byte);
   }
}

TEST(LzwDecode, SkipsTheSubBlocksAfterTheEndCode)
{
   // The end code lies in the first sub-block; more data sub-blocks follow
   // (bytes that look like block introducers among them), then the
   // terminator.  They are image data, skipped by their lengths.
   code_packer p;
   p.put(4, 3);
   p.put(1, 3);
   p.put(5, 3);
   bytes data = { 2 };
   bytes packed = p.finish();
   data.push_back((uint8_t)packed.size());
   append(data, packed);
   append(data, { 3, 0x21, 0xF9, 0x2C, 1, 0x3B, 0 });
   decoded d = decode(data, 1, 1);
   EXPECT_EQ(0, d.result);
   EXPECT_EQ((bytes{ 1 }), d.pixels);
   EXPECT_EQ(AFTER, d.next_byte) << "want the byte after the terminator";
}

TEST(LzwDecode, BitmapOfWidthZero)
{
   bytes data = image_data(2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 5, 4 } });
   for (int h : { 0, 3 }) {
      decoded d = decode(data, 0, h);
      EXPECT_EQ(0, d.result);
      EXPECT_TRUE(d.pixels.empty());
      EXPECT_EQ(AFTER, d.next_byte);
   }
}

TEST(LzwDecode, SubBitmapWhoseRowsAreNotContiguous)
{
   BITMAP *parent = create_bitmap_ex(8, 5, 4);
   clear_to_color(parent, UNTOUCHED);
   BITMAP *sub = create_sub_bitmap(parent, 1, 1, 2, 2);
   PACKFILE *f = open_memory_packfile(
      image_data(2, { { 4, 3 }, { 3, 3 }, { 0, 3 }, { 1, 3 }, { 2, 4 }, { 1, 4 }, { 5, 4 } }));
   EXPECT_EQ(0, LZW_decode(f, sub));
   const uint8_t E = UNTOUCHED;
   EXPECT_EQ((bytes{ E, E, E, E, E,
                     E, 3, 0, E, E,
                     E, 1, 2, E, E,   // the fifth pixel (1) is past the sub-bitmap
                     E, E, E, E, E }),
             bitmap_indices(parent));
   pack_fclose(f);
   destroy_bitmap(sub);
   destroy_bitmap(parent);
}

}  // namespace
