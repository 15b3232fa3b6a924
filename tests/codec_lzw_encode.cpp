// The LZW encoder byte for byte: the worked examples, the choice of the
// minimum code size, code width changes, the clear code at a full table,
// sub-block framing, and the exact code choices against a literal
// linear-search reference encoder; and its lossy mode, which may write near
// colours and says where it did.
#include "internal.h"
#include "reference_codec.h"
#include "reference_decoder.h"
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "pictures.h"

#include <gtest/gtest.h>

namespace {

// Image data for a list of (code, width) pairs at minimum code size b, as
// LZW_encode writes it: without the terminator, which the frame writer adds.
bytes unterminated_image_data(int b, const std::vector<lzw_code> &codes)
{
   bytes data = { (uint8_t)b };
   append(data, sub_blocks(pack_codes(codes), 255, false));
   return data;
}

bytes encode_indices(int w, int h, const bytes &pixels)
{
   BITMAP *bmp = make_indexed_bitmap(w, h, pixels);
   bytes out = lzw_encode_bytes(bmp);
   destroy_bitmap(bmp);
   return out;
}

std::string hex(const bytes &b)
{
   std::string s;
   char buf[8];
   for (size_t i = 0; i < b.size() && i < 64; i++) {
      snprintf(buf, sizeof buf, "%02X ", b[i]);
      s += buf;
   }
   if (b.size() > 64)
      s += "...";
   return s;
}

}  // namespace

TEST(LzwEncode, OnePixelOfIndexZero)
{
   // clear (4), 0, end (5), three bits each: 100 000 101 from bit 0 on.
   // The bits after the end code are zero, so the last byte is exactly 0x01.
   bytes have = encode_indices(1, 1, { 0 });
   EXPECT_EQ((bytes{ 2, 2, 0x44, 0x01 }), have) << "have " << hex(have);
}

TEST(LzwEncode, RunsOfIndexZero)
{
   // n pixels of index 0 give clear, 0, then the strings 00, 000 ... as the
   // table grows; the end code gets 4 bits once the next free code is 8.
   struct run_case {
      int w, h;
      std::vector<lzw_code> codes;
   };
   const std::vector<run_case> cases = {
      // three pixels: 0 then 00 (code 6); next free code 7, end in 3 bits
      { 3, 1, { { 4, 3 }, { 0, 3 }, { 6, 3 }, { 5, 3 } } },
      // four pixels: 0, 00, 0; next free code 8 so the end code has 4 bits
      { 4, 1, { { 4, 3 }, { 0, 3 }, { 6, 3 }, { 0, 3 }, { 5, 4 } } },
      { 2, 2, { { 4, 3 }, { 0, 3 }, { 6, 3 }, { 0, 3 }, { 5, 4 } } },
      // five pixels: 0, 00, 00
      { 5, 1, { { 4, 3 }, { 0, 3 }, { 6, 3 }, { 6, 3 }, { 5, 4 } } },
      // six pixels: 0, 00, 000
      { 6, 1, { { 4, 3 }, { 0, 3 }, { 6, 3 }, { 7, 3 }, { 5, 4 } } },
      { 3, 2, { { 4, 3 }, { 0, 3 }, { 6, 3 }, { 7, 3 }, { 5, 4 } } },
   };
   for (const run_case &c : cases) {
      bytes have = encode_indices(c.w, c.h, bytes((size_t)c.w * c.h, 0));
      bytes want = unterminated_image_data(2, c.codes);
      EXPECT_EQ(want, have) << c.w << "x" << c.h << ": have " << hex(have) << ", want " << hex(want);
   }
   // The six-pixel stream spelled out as bytes.
   EXPECT_EQ((bytes{ 2, 2, 0x84, 0x5F }), encode_indices(6, 1, bytes(6, 0)));
   // Three pixels: 12 bits, so the second byte holds only the end code's
   // last bits and zeros.
   EXPECT_EQ((bytes{ 2, 2, 0x84, 0x0B }), encode_indices(3, 1, bytes(3, 0)));
}

TEST(LzwEncode, EndCodeWidensWhenTheLastCodeFillsAWidth)
{
   // 1, 2, 3: entries 6 (1,2) and 7 (2,3) are assigned, so the decoder
   // widens before the end code: clear, 1, 2, 3 in 3 bits, end in 4.
   EXPECT_EQ(unterminated_image_data(2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 5, 4 } }),
             encode_indices(3, 1, { 1, 2, 3 }));
   // The end code's extra bit is a zero, so the wider end code shows in the
   // bytes only when the narrower one would end exactly on a byte.  Eleven
   // pixels whose ten neighbouring pairs all differ: each pixel is a code,
   // entries 6..15 are assigned, codes 0, 0, 1 go out in 3 bits and the
   // other eight in 4 (44 bits); the end code then takes 5 bits, and the
   // 49th bit makes a seventh byte.
   const bytes pairs_differ = { 0, 0, 1, 1, 2, 2, 3, 3, 0, 2, 1 };
   std::vector<lzw_code> codes = { { 4, 3 }, { 0, 3 }, { 0, 3 }, { 1, 3 } };
   for (size_t i = 3; i < pairs_differ.size(); i++)
      codes.push_back({ pairs_differ[i], 4 });
   codes.push_back({ 5, 5 });
   bytes have = encode_indices(11, 1, pairs_differ);
   EXPECT_EQ(unterminated_image_data(2, codes), have) << "have " << hex(have);
   EXPECT_EQ(2u + 7u, have.size()) << "the end code needs the seventh byte";
   // 1, 2: only entry 6 is assigned, the end code keeps 3 bits.
   EXPECT_EQ(unterminated_image_data(2, { { 4, 3 }, { 1, 3 }, { 2, 3 }, { 5, 3 } }),
             encode_indices(2, 1, { 1, 2 }));
}

TEST(LzwEncode, MinimumCodeSizeFollowsTheLargestIndex)
{
   struct size_case {
      int largest, b;
   };
   const size_case cases[] = {
      { 0, 2 }, { 1, 2 }, { 3, 2 }, { 4, 3 }, { 7, 3 }, { 8, 4 }, { 15, 4 }, { 16, 5 },
      { 31, 5 }, { 32, 6 }, { 63, 6 }, { 64, 7 }, { 127, 7 }, { 128, 8 }, { 255, 8 },
   };
   for (const size_case &c : cases) {
      // The largest index sits in the last pixel, after a smaller one.
      bytes have = encode_indices(2, 1, { 0, (uint8_t)c.largest });
      ASSERT_GE(have.size(), 3u);
      EXPECT_EQ(c.b, have[0]) << "largest index " << c.largest << ": have b " << (int)have[0]
                              << ", want " << c.b;
      // The stream starts with the clear code 2^b in b + 1 bits.
      int first = (have[2] | have[3] << 8) & ((1 << (c.b + 1)) - 1);
      EXPECT_EQ(1 << c.b, first) << "largest index " << c.largest;
      // clear, 0, largest in b + 1 bits; one entry assigned, end in b + 1 bits.
      const int w = c.b + 1;
      EXPECT_EQ(unterminated_image_data(c.b, { { 1 << c.b, w }, { 0, w }, { c.largest, w }, { (1 << c.b) + 1, w } }),
                have) << "largest index " << c.largest;
   }
}

TEST(LzwEncode, MinimumCodeSizeSeesEveryPixel)
{
   // The pixels are scanned a word of eight at a time with the rest of a row
   // one by one, row after row: the largest index counts wherever it sits.
   struct place {
      int x, y;
   };
   const place places[] = { { 0, 0 }, { 7, 0 }, { 8, 0 }, { 15, 0 }, { 16, 0 }, { 20, 0 },
                            { 0, 1 }, { 19, 1 }, { 13, 2 }, { 20, 2 } };
   for (int largest : { 4, 8, 100, 128, 255 }) {
      int want = 2;
      while ((1 << want) <= largest)
         want++;
      for (const place &at : places) {
         bytes px(21 * 3, 1);
         px[at.y * 21 + at.x] = (uint8_t)largest;
         bytes have = encode_indices(21, 3, px);
         ASSERT_FALSE(have.empty());
         EXPECT_EQ(want, have[0]) << "largest index " << largest << " at " << at.x << "," << at.y;
      }
   }
}

TEST(LzwEncode, MatchesTheReferenceEncoderOnEveryCodeSize)
{
   // Noise fills the string table quickly (every few thousand pixels at
   // b = 8); runs make long strings and a slower fill.  Both shapes, odd
   // sizes and every minimum code size.
   struct picture {
      int w, h, max_index, run;
   };
   const picture pictures[] = {
      { 1, 1, 0, 1 },      { 7, 3, 1, 1 },     { 64, 64, 3, 1 },   { 97, 61, 3, 5 },
      { 120, 90, 7, 1 },   { 33, 200, 15, 1 }, { 150, 101, 31, 1 }, { 80, 80, 63, 3 },
      { 131, 77, 127, 1 }, { 211, 97, 255, 1 }, { 190, 170, 255, 2 }, { 255, 40, 200, 9 },
      { 1, 600, 255, 1 },  { 600, 1, 17, 1 },
   };
   uint32_t seed = 1;
   for (const picture &p : pictures) {
      BITMAP *bmp = make_test_picture(p.w, p.h, p.max_index, seed++, p.run);
      bytes want = reference_lzw_encode(bmp);
      bytes have = lzw_encode_bytes(bmp);
      EXPECT_EQ(want.size(), have.size()) << p.w << "x" << p.h << " max " << p.max_index;
      if (want != have) {
         size_t k = 0;
         while (k < want.size() && k < have.size() && want[k] == have[k])
            k++;
         ADD_FAILURE() << p.w << "x" << p.h << " max " << p.max_index << ": first difference at byte "
                       << k << " of " << want.size();
      }
      destroy_bitmap(bmp);
   }
}

TEST(LzwEncode, FullTableSendsClearAndStartsOver)
{
   // Noise of 256 colours: the table fills after 3838 assigned codes, and
   // this picture fills it several times.  Every clear code after the first
   // is 12 bits wide and the code after it is 9 bits wide again.
   BITMAP *bmp = make_test_picture(160, 120, 255, 77);
   int b = 0;
   std::vector<lzw_code> codes = reference_lzw_codes(bmp, &b);
   ASSERT_EQ(8, b);
   int clears = 0;
   for (size_t i = 1; i + 1 < codes.size(); i++) {
      if (codes[i].code != 256)
         continue;
      clears++;
      EXPECT_EQ(12, codes[i].width) << "clear code at " << i;
      EXPECT_EQ(9, codes[i + 1].width) << "code after clear at " << i;
   }
   EXPECT_GE(clears, 4) << "the picture should fill the table several times";
   EXPECT_EQ(reference_lzw_encode(bmp), lzw_encode_bytes(bmp));
   destroy_bitmap(bmp);
}

// Pixels covered by codes[from, to) of a stream that starts after a clear
// code: each code's string length, as a decoder would learn it.
long pixels_covered(const std::vector<lzw_code> &codes, size_t from, size_t to, int b)
{
   std::vector<int> length(4096, 1);
   int next = (1 << b) + 2;
   int prev = -1;
   long total = 0;
   for (size_t j = from; j < to; j++) {
      int code = codes[j].code;
      if (prev >= 0 && next < 4096)
         length[next++] = length[prev] + 1;
      total += length[code];
      prev = code;
   }
   return total;
}

TEST(LzwEncode, LastPixelAssignsCode4095)
{
   // Encoding is online: the data for the first n pixels of a picture is the
   // data for the whole picture up to pixel n.  So find, in a long noise row,
   // the pixel whose step assigns code 4095 and cut the row right after it.
   struct fill_case {
      int max_index, b, row_length;
   };
   const fill_case cases[] = { { 3, 2, 40000 }, { 40, 6, 20000 }, { 255, 8, 12000 } };
   for (const fill_case &c : cases) {
      BITMAP *row = make_test_picture(c.row_length, 1, c.max_index, 4095 + c.b);
      std::vector<lzw_code> all = reference_lzw_codes(row);
      const int clear = 1 << c.b;
      size_t second_clear = 0;
      for (size_t i = 1; i < all.size() && !second_clear; i++)
         if (all[i].code == clear)
            second_clear = i;
      ASSERT_GT(second_clear, 0u) << "b " << c.b << ": the row does not fill the table";
      // The codes before the clear cover all pixels but the one that
      // assigned 4095, which starts the string of the next code.
      const long length = pixels_covered(all, 1, second_clear, c.b) + 1;

      BITMAP *cut = create_sub_bitmap(row, 0, 0, (int)length, 1);
      std::vector<lzw_code> codes = reference_lzw_codes(cut);
      const size_t n = codes.size();
      ASSERT_GE(n, 4u);
      // ... the last code of the full table in 12 bits, the clear code in 12
      // bits, then the last pixel and the end code in b + 1 bits.
      EXPECT_EQ(12, codes[n - 4].width) << "b " << c.b;
      EXPECT_EQ(clear, codes[n - 3].code) << "b " << c.b;
      EXPECT_EQ(12, codes[n - 3].width) << "b " << c.b;
      EXPECT_EQ(cut->line[0][length - 1], codes[n - 2].code) << "b " << c.b;
      EXPECT_EQ(c.b + 1, codes[n - 2].width) << "b " << c.b;
      EXPECT_EQ(clear + 1, codes[n - 1].code) << "b " << c.b;
      EXPECT_EQ(c.b + 1, codes[n - 1].width) << "b " << c.b;
      // Codes clear + 2 .. 4095 assigned, one per data code before the
      // clear (3838 of them for b = 8).
      EXPECT_EQ((size_t)(4094 - clear), second_clear - 1) << "b " << c.b;
      EXPECT_EQ(reference_lzw_encode(cut), lzw_encode_bytes(cut)) << "b " << c.b;
      destroy_bitmap(cut);
      destroy_bitmap(row);
   }
}

TEST(LzwEncode, SubBlocksAreFullButTheLast)
{
   // Sub-blocks of 255 bytes, the last one 1..255 bytes, never one of zero
   // length (the writer adds the terminator).
   BITMAP *bmp = make_test_picture(200, 150, 255, 9);
   std::vector<int> lengths = image_data_block_lengths(lzw_encode_bytes(bmp));
   ASSERT_GE(lengths.size(), 3u);
   for (size_t i = 0; i + 1 < lengths.size(); i++)
      EXPECT_EQ(255, lengths[i]) << "sub-block " << i;
   EXPECT_GE(lengths.back(), 1);
   EXPECT_LT(lengths.back(), 255);
   destroy_bitmap(bmp);
}

TEST(LzwEncode, DataFillingWholeSubBlocksEndsWithAFullOne)
{
   // Grow a noise row one pixel at a time until its codes fill exactly two
   // or more whole sub-blocks: the data then ends with a 255-byte sub-block
   // and nothing after it.
   BITMAP *row = make_test_picture(3000, 1, 255, 510);
   int found = 0;
   for (int n = 300; n <= row->w && !found; n++) {
      BITMAP *cut = create_sub_bitmap(row, 0, 0, n, 1);
      bytes data = lzw_encode_bytes(cut);
      std::vector<int> lengths = image_data_block_lengths(data);
      if (lengths.size() >= 2 && lengths.back() == 255) {
         found = n;
         for (int len : lengths)
            EXPECT_EQ(255, len) << n << " pixels";
         EXPECT_EQ(1 + lengths.size() * 256, data.size()) << n << " pixels";
         EXPECT_EQ(reference_lzw_encode(cut), data) << n << " pixels";
      }
      destroy_bitmap(cut);
   }
   EXPECT_GT(found, 0) << "no row length filled whole sub-blocks";
   destroy_bitmap(row);
}

TEST(LzwEncode, RefusedBitmapsWriteNothing)
{
   // Bitmaps that cannot be stored as GIF image data: nothing at all is
   // written, not even the minimum code size.
   struct refused {
      const char *what;
      BITMAP *bmp;
   };
   const refused cases[] = {
      { "null", nullptr },
      { "15-bit", create_bitmap_ex(15, 4, 4) },
      { "16-bit", create_bitmap_ex(16, 4, 4) },
      { "24-bit", create_bitmap_ex(24, 4, 4) },
      { "32-bit", create_bitmap_ex(32, 4, 4) },
      { "0 wide", create_bitmap_ex(8, 0, 4) },
      { "0 high", create_bitmap_ex(8, 4, 0) },
   };
   for (const refused &c : cases) {
      if (c.bmp)
         clear_to_color(c.bmp, 0);
      EXPECT_EQ(bytes{}, lzw_encode_bytes(c.bmp)) << c.what;
      if (c.bmp)
         destroy_bitmap(c.bmp);
   }
}

namespace {

// Image data of bmp from the codec's encoder with the table given and the
// near colours lossy (null: exact), without the terminator.
bytes encode_with(BITMAP *bmp, int table, const algif_lossy *lossy)
{
   algif_choose_encoder_table(table);
   algif_memory memory = {};
   unsigned char piece[ALGIF_OUTPUT_PIECE];
   algif_output out;
   algif_output_to_memory(&out, &memory, piece);
   algif_encoder enc = { NULL, false, lossy };
   algif_encode_image(&out, bmp, &enc);
   algif_encoder_release(&enc);
   algif_output_flush(&out);
   algif_choose_encoder_table(ALGIF_TABLE_BY_SIZE);
   bytes data(memory.data, memory.data + memory.size);
   free(memory.data);
   return data;
}

// The indices the literal decoder makes of image data (without its
// terminator) for a w x h image; 255 where it gives none, and an empty
// list when it reports a fault.
bytes decoded_indices(bytes data, int w, int h)
{
   BITMAP *decoded = create_bitmap_ex(8, w, h);
   clear_to_color(decoded, 255);
   data.push_back(0);   // the block terminator
   PACKFILE *f = open_memory_packfile(data);
   bool decodes = reference_lzw_decode(f, decoded) == 0;
   pack_fclose(f);
   bytes indices = decodes ? bitmap_indices(decoded) : bytes{};
   destroy_bitmap(decoded);
   return indices;
}

}  // namespace

TEST(LzwEncode, LossyWritesOnlyNearColoursAndLeavesWhatItWroteInTheBitmap)
{
   // A gradient of 60 indices with noise of a step or two, and a sprinkle
   // of index 63, which may stand for nothing and nothing for it (as the
   // transparent index).  Index q may stand for p when they are at most 2
   // apart.  What the encoder leaves in the bitmap must be what a decoder
   // makes of its data, differ from the picture only by allowed colours
   // and never where the pixel is locked (every seventh), and cost clearly
   // fewer bytes; with no colour allowed to stand for another, the data is
   // the exact encoder's, byte for byte.  Both shapes of bitmap: rows one
   // after another in memory, and a sub-bitmap whose rows are apart.
   const int w = 150, h = 90;
   bytes picture((size_t)w * h);
   uint32_t seed = 7;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         seed = seed * 1103515245u + 12345u;
         int noise = (int)(seed >> 16) % 3;
         picture[(size_t)y * w + x] = (seed >> 8) % 41 == 0 ? 63 : (uint8_t)((x + y / 3 + noise) % 60);
      }
   static algif_lossy near, none;
   memset(&near, 0, sizeof near);
   memset(&none, 0, sizeof none);
   for (int p = 0; p < 60; p++)
      for (int q = 0; q < 60; q++)
         if (p != q && abs(p - q) <= 2)
            near.near[p][q] = (unsigned char)abs(p - q);
   BITMAP *locks_parent = create_bitmap_ex(8, w + 9, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w + 9; x++)
         locks_parent->line[y][x] = (y * w + x) % 7 == 0;
   for (int shape = 0; shape < 4; shape++) {
      int table = shape % 2 ? ALGIF_TABLE_DIRECT : ALGIF_TABLE_HASHED;
      bool apart = shape >= 2;
      BITMAP *parent = make_indexed_bitmap(w + 9, h, bytes((size_t)(w + 9) * h, 0));
      BITMAP *flat = make_indexed_bitmap(w, h, picture);
      BITMAP *bmp = apart ? create_sub_bitmap(parent, 0, 0, w, h) : flat;
      if (apart)
         blit(flat, bmp, 0, 0, 0, 0, w, h);
      BITMAP *locks = apart ? create_sub_bitmap(locks_parent, 0, 0, w, h)
                            : create_bitmap_ex(8, w, h);
      if (!apart)
         blit(locks_parent, locks, 0, 0, 0, 0, w, h);
      near.locked = locks;
      bytes exact = encode_with(bmp, table, nullptr);
      EXPECT_EQ(exact, encode_with(bmp, table, &none)) << table << ": nothing near";
      EXPECT_EQ(picture, bitmap_indices(bmp)) << table << ": exact leaves the bitmap";

      bytes lossy = encode_with(bmp, table, &near);
      bytes written = bitmap_indices(bmp);
      EXPECT_LT(lossy.size() * 10, exact.size() * 9) << shape << ": lossy must be smaller";
      long changed = 0;
      for (size_t i = 0; i < picture.size(); i++) {
         if (written[i] == picture[i])
            continue;
         changed++;
         EXPECT_NE(0, near.near[picture[i]][written[i]])
            << table << ": pixel " << i << " was " << (int)picture[i] << ", written "
            << (int)written[i];
         EXPECT_EQ(0, locks->line[i / w][i % w]) << table << ": pixel " << i << " is locked";
      }
      EXPECT_GT(changed, 0) << shape;

      EXPECT_EQ(written, decoded_indices(lossy, w, h)) << table << ": what a decoder shows";
      if (apart)
         destroy_bitmap(bmp);
      destroy_bitmap(locks);
      destroy_bitmap(flat);
      destroy_bitmap(parent);
   }
   destroy_bitmap(locks_parent);
}

TEST(LzwEncode, OtherIndicesAreTakenOnlyWhereAllowedAndDecodeAsWritten)
{
   // Stripes of 12 colours (indices 0-11) in which every other stretch of
   // 9 pixels "already shows" its colour and may be written as index 16,
   // the transparent one.  Written from the colours (16 no pixel of the
   // image itself, whose codes would be 4 bits wide: 16 would be the clear
   // code, so the codes must be wide enough for it) and from the
   // transparent index (the colours the others); both ways of starting
   // strings, both tables, and both shapes of bitmap.  What the encoder
   // leaves in the bitmap must be what a decoder makes of its data, and
   // differ from the picture only where allowed.  From the transparent
   // index the choices never cost bytes; from the colours, whose codes
   // they widen, starting strings by runs more than pays for that.
   const int w = 120, h = 60;
   bytes colours((size_t)w * h), clear((size_t)w * h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         size_t i = (size_t)y * w + x;
         colours[i] = (uint8_t)((x * 7 + y * 3 + (x * y) % 5) % 12);
         clear[i] = (x / 9 + y) % 2 == 0 ? 16 : colours[i];
      }
   static algif_lossy choices;
   memset(&choices, 0, sizeof choices);
   for (int shape = 0; shape < 16; shape++) {
      int table = shape % 2 ? ALGIF_TABLE_DIRECT : ALGIF_TABLE_HASHED;
      bool apart = shape & 2;
      choices.starts_by_runs = shape & 4;
      bool from_clear = shape & 8;
      const bytes &picture = from_clear ? clear : colours;
      const bytes &others = from_clear ? colours : clear;
      BITMAP *parent = make_indexed_bitmap(w + 5, h, bytes((size_t)(w + 5) * h, 0));
      BITMAP *flat = make_indexed_bitmap(w, h, picture);
      BITMAP *bmp = apart ? create_sub_bitmap(parent, 0, 0, w, h) : flat;
      if (apart)
         blit(flat, bmp, 0, 0, 0, 0, w, h);
      BITMAP *other = make_indexed_bitmap(w, h, others);
      choices.alternative = other;
      bytes plain = encode_with(bmp, table, nullptr);
      bytes chosen = encode_with(bmp, table, &choices);
      bytes written = bitmap_indices(bmp);
      if (from_clear || choices.starts_by_runs) {
         EXPECT_LE(chosen.size(), plain.size()) << shape;
      }
      if (choices.starts_by_runs && !from_clear) {
         EXPECT_LT(chosen.size(), plain.size()) << shape;
      }
      for (size_t i = 0; i < picture.size(); i++) {
         if (written[i] != picture[i]) {
            ASSERT_EQ(others[i], written[i]) << shape << ": pixel " << i;
         }
      }
      EXPECT_EQ(written, decoded_indices(chosen, w, h)) << shape << ": what a decoder shows";
      destroy_bitmap(other);
      if (apart)
         destroy_bitmap(bmp);
      destroy_bitmap(flat);
      destroy_bitmap(parent);
   }
}
