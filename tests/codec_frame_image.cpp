// The animation writer's frame images (frame_image.cpp, through saver.h):
// a frame's rectangle as 8-bit indices through the global colour table or
// a table of its own, with the transparent index where the mask colour is
// and, when asked, where pixels already show what they should.
//
// Pictures are rows of letters (key_pictures.h): '.' is the mask colour,
// R G B Y W K C colours.  An image is written as its indices, a digit a
// pixel; a table as the letters of its entries.
#include "key_pictures.h"
#include "pictures.h"
#include "say.h"

#include "saver.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace algif_saving;

namespace {

typedef letter_picture picture;

// A colour map from each of keys to its place among them: the global
// table's map, or a scratch map holding another frame's colours.
struct key_map {
   colour_map m;

   explicit key_map(const key_picture &keys = {})
   {
      EXPECT_TRUE(map_init(&m, 1024));
      for (size_t i = 0; i < keys.size(); i++) {
         bool added;
         map_add(&m, keys[i], (int)i, &added);
      }
   }
   ~key_map() { map_free(&m); }
};

key_picture table_keys(const char *letters)
{
   key_picture keys;
   for (const char *c = letters; *c; c++)
      keys.push_back(letter_key(*c));
   return keys;
}

// The indices of an image, a digit each (indices past 9 as '?').
picture digits_of(BITMAP *image)
{
   picture p;
   bytes indices = bitmap_indices(image);
   for (int y = 0; y < image->h; y++) {
      std::string row;
      for (int x = 0; x < image->w; x++) {
         int i = indices[(size_t)y * image->w + x];
         row += i <= 9 ? (char)('0' + i) : '?';
      }
      p.push_back(row);
   }
   return p;
}

std::string table_letters(const ALGIF_COLOR_TABLE &t)
{
   key_picture keys;
   for (int i = 0; i < t.count; i++)
      keys.push_back(table_key(&t, i));
   return letters_of(keys.data(), (int)keys.size(), 1)[0];
}

struct image_case {
   const char *name;
   picture shown, target;
   rectangle r;   // w 0: the whole picture
   unchanged_pixels unchanged;
   bool need_transparent;
};

frame_pictures pictures_of(const key_picture &target, const key_picture &shown,
                           const image_case &c)
{
   return frame_pictures{ target.data(), shown.data(), (int)c.target[0].size() };
}

rectangle rectangle_of(const image_case &c)
{
   return c.r.w ? c.r : rectangle{ 0, 0, (int)c.target[0].size(), (int)c.target.size() };
}

// ---- The global table -------------------------------------------------------

struct global_case {
   image_case frame;
   const char *table;   // the global table's colours, entry after entry
   int slot;
   bool built;
   picture want;        // the image's indices
   int want_transparent, want_bits;
};

std::string build_global(const global_case &c)
{
   key_picture target = keys_of(c.frame.target), shown = keys_of(c.frame.shown);
   key_map global(table_keys(c.table));
   rectangle r = rectangle_of(c.frame);
   BITMAP *image = create_bitmap_ex(8, r.w, r.h);
   clear_to_color(image, 9);
   int transparent = -2, bits = -2;
   bool built = build_global_image(pictures_of(target, shown, c.frame), r, c.frame.unchanged,
                                   c.frame.need_transparent, &global.m, c.slot, image,
                                   &transparent, &bits);
   std::string have = built ? say("image%s, transparent %d, %d bits",
                                  show(digits_of(image)).c_str(), transparent, bits)
                            : "not built";
   destroy_bitmap(image);
   return have;
}

std::string want_global(const global_case &c)
{
   return c.built ? say("image%s, transparent %d, %d bits", show(c.want).c_str(),
                        c.want_transparent, c.want_bits)
                  : "not built";
}

TEST(FrameImage, ThroughTheGlobalTable)
{
   // Rows of 56 pixels (three stretches of 16 and a shorter one), still but
   // for a pixel or two: the stretches of 16 unchanged pixels are written
   // at once, those around a change and the short one at the end are not.
   const picture still(3, std::string(56, 'W'));
   picture moved = still, moved_image(3, std::string(56, '2'));
   for (int at : { 5, 40, 56 + 55, 2 * 56 + 20 }) {
      moved[(size_t)at / 56][(size_t)at % 56] = 'R';
      moved_image[(size_t)at / 56][(size_t)at % 56] = '1';
   }

   const global_case cases[] = {
      { { "each colour by its entry; no mask colour and no transparency asked: no "
          "transparent index",
          { "..", ".." }, { "RG", "BY" }, {}, AS_COLOURS, false },
        "RGBY", 4, true, { "01", "23" }, -1, 2 },
      { { "the mask colour takes the slot when the image uses every entry",
          { "....." }, { "RGBY." }, {}, AS_COLOURS, false },
        "RGBY", 4, true, { "01234" }, 4, 3 },
      { { "the lowest index the image does not use when that needs fewer bits than the "
          "slot",
          { "..." }, { "R.B" }, {}, AS_COLOURS, false },
        "RGBY", 4, true, { "012" }, 1, 2 },
      { { "the slot when the lowest unused index needs as many bits",
          { ".." }, { "R." }, {}, AS_COLOURS, false },
        "RG", 2, true, { "02" }, 2, 2 },
      { { "a transparent index asked for though no pixel is transparent",
          { ".." }, { "RG" }, {}, AS_COLOURS, true },
        "RGBY", 4, true, { "01" }, 2, 2 },
      { { "pixels that already show their colour written as transparent",
          { "RGBY" }, { "RRBG" }, {}, AS_TRANSPARENT, false },
        "RGBY", 4, true, { "2021" }, 2, 2 },
      { { "the same pixels written as their colours",
          { "RGBY" }, { "RRBG" }, {}, AS_COLOURS, false },
        "RGBY", 4, true, { "0021" }, -1, 2 },
      { { "only the rectangle is read (W, outside it, is no colour of the table)",
          { "...", "...", "..." }, { "WWW", "WGB", "WY." }, { 1, 1, 2, 2 }, AS_COLOURS,
          false },
        "RGBY", 4, true, { "12", "30" }, 0, 2 },
      { { "no slot (a full table): the lowest index the image does not use",
          { "RGYB" }, { "RGBY" }, {}, AS_TRANSPARENT, false },
        "RGBY", -1, true, { "0023" }, 0, 2 },
      { { "long still stretches around changes, written as transparent",
          still, moved, {}, AS_TRANSPARENT, false },
        "WR", 2, true, moved_image, 2, 2 },
      { { "a colour not in the table: not built",
          { ".." }, { "RW" }, {}, AS_COLOURS, false },
        "RGBY", 4, false, {}, 0, 0 },
   };
   for (const global_case &c : cases)
      EXPECT_EQ(build_global(c), want_global(c))
         << c.frame.name << ": have the first, want the second";
}

// A full table has no slot: the transparent index is an entry that the
// image does not use (here "RGBY" with no slot stands for a full table),
// also when no image has entered the mask colour in the map before (which
// once refused the image, costing a later frame a table of its own).
TEST(FrameImage, FullTableGivesTheMaskColourAnUnusedIndex)
{
   const global_case c = { { "the mask colour in a frame with a full table",
                             { "..." }, { "R.B" }, {}, AS_COLOURS, false },
                           "RGBY", -1, true, { "012" }, 1, 2 };
   EXPECT_EQ(build_global(c), want_global(c)) << c.frame.name
                                              << ": have the first, want the second";
}

// 256 different colours, one a pixel of a 16 x 16 picture.
key_picture every_index_colour()
{
   key_picture keys;
   for (uint32_t i = 0; i < 256; i++)
      keys.push_back(i * 0x010203u & 0xFFFFFF);
   return keys;
}

TEST(FrameImage, ThroughAFullGlobalTable)
{
   key_picture table = every_index_colour(), shown(256, MASK_KEY);
   struct {
      const char *name;
      int replaced;   // the pixel drawn in the colour of entry 0, or -1
      bool need_transparent, built;
      int want_transparent;
   } cases[] = {
      { "every entry used, no transparency asked: built without", -1, false, true, -1 },
      { "every entry used, a transparent index asked: none is free", -1, true, false, 0 },
      { "entry 77 unused: it is the transparent index", 77, true, true, 77 },
   };
   for (const auto &c : cases) {
      key_picture target = table;
      if (c.replaced >= 0)
         target[(size_t)c.replaced] = table[0];
      key_map global(table);
      BITMAP *image = create_bitmap_ex(8, 16, 16);
      int transparent = -2, bits = -2;
      bool built = build_global_image(frame_pictures{ target.data(), shown.data(), 16 },
                                      rectangle{ 0, 0, 16, 16 }, AS_COLOURS,
                                      c.need_transparent, &global.m, -1, image,
                                      &transparent, &bits);
      EXPECT_EQ(built, c.built) << c.name << ": have the first, want the second";
      if (built && c.built) {
         EXPECT_EQ(transparent, c.want_transparent)
            << c.name << ": have the first, want the second";
         EXPECT_EQ(bits, 8) << c.name << ": have the first, want the second";
         for (int i = 0; i < 256; i++)
            ASSERT_EQ(image->line[i / 16][i % 16], i == c.replaced ? 0 : i)
               << c.name << say(": pixel %d, have the first, want the second", i);
      }
      destroy_bitmap(image);
   }
}

// ---- A table of the frame's own ------------------------------------------------

// What an image shows through its table: '.' where it is transparent.
picture shown_through(BITMAP *image, const ALGIF_COLOR_TABLE &t, int transparent)
{
   key_picture keys;
   bytes indices = bitmap_indices(image);
   for (uint8_t i : indices)
      keys.push_back(i == transparent ? MASK_KEY : i < t.count ? table_key(&t, i) : NO_KEY);
   return letters_of(keys.data(), image->w, image->h);
}

struct local_case {
   image_case frame;
   bool built;
   picture want;             // what the image shows through its table
   const char *want_table;   // the table's entries, in any order
   int want_transparent;
};

TEST(FrameImage, ThroughATableOfItsOwn)
{
   const local_case cases[] = {
      { { "colours alone: no transparent index", { ".." }, { "RG" }, {}, AS_COLOURS, false },
        true, { "RG" }, "RG", -1 },
      { { "the mask colour: the transparent index is the entry after the colours",
          { "..." }, { "R.G" }, {}, AS_COLOURS, false },
        true, { "R.G" }, "RG", 2 },
      { { "the mask colour first: still the entry after the colours",
          { "....", "...." }, { ".RGR", "B..G" }, {}, AS_COLOURS, false },
        true, { ".RGR", "B..G" }, "RGB", 3 },
      { { "the mask colour alone: a table of two black entries, the first transparent",
          { ".." }, { ".." }, {}, AS_COLOURS, false },
        true, { ".." }, "KK", 0 },
      { { "one colour: still a table of two, the second black",
          { ".." }, { "RR" }, {}, AS_COLOURS, false },
        true, { "RR" }, "RK", -1 },
      { { "one colour and a transparent index asked for: the black second entry",
          { ".." }, { "RR" }, {}, AS_COLOURS, true },
        true, { "RR" }, "RK", 1 },
      { { "pixels that already show their colour written as transparent",
          { "RGB" }, { "RYB" }, {}, AS_TRANSPARENT, false },
        true, { ".Y." }, "YK", 1 },
      { { "the same pixels written as their colours",
          { "RGB" }, { "RYB" }, {}, AS_COLOURS, false },
        true, { "RYB" }, "RYB", -1 },
      { { "only the rectangle is read",
          { "...", "...", "..." }, { "WWW", "WGB", "WY." }, { 1, 1, 2, 2 }, AS_COLOURS, false },
        true, { "GB", "Y." }, "GBY", 3 },
   };
   for (const local_case &c : cases) {
      key_picture target = keys_of(c.frame.target), shown = keys_of(c.frame.shown);
      // The scratch map comes with another frame's colours in it.
      key_map scratch(table_keys("WKCY"));
      rectangle r = rectangle_of(c.frame);
      BITMAP *image = create_bitmap_ex(8, r.w, r.h);
      ALGIF_COLOR_TABLE table;
      fill_distinct_table(&table, 256, 1);
      int transparent = -2;
      bool built = build_local_image(pictures_of(target, shown, c.frame), r, c.frame.unchanged,
                                     c.frame.need_transparent, &scratch.m, image, &table,
                                     &transparent);
      std::string have = "not built", want = "not built";
      if (built) {
         std::string entries = table_letters(table);
         std::sort(entries.begin(), entries.end());
         have = say("showing%s, table %s, transparent %d",
                    show(shown_through(image, table, transparent)).c_str(), entries.c_str(),
                    transparent);
      }
      if (c.built) {
         std::string entries = c.want_table;
         std::sort(entries.begin(), entries.end());
         want = say("showing%s, table %s, transparent %d", show(c.want).c_str(),
                    entries.c_str(), c.want_transparent);
      }
      EXPECT_EQ(have, want) << c.frame.name << ": have the first, want the second";
      destroy_bitmap(image);
   }
}

TEST(FrameImage, OwnTableColoursInTheOrderTheyFirstAppear)
{
   key_picture target = keys_of({ "GRG", "BRY" }), shown(6, MASK_KEY);
   key_map scratch;
   BITMAP *image = create_bitmap_ex(8, 3, 2);
   ALGIF_COLOR_TABLE table;
   int transparent = -2;
   ASSERT_TRUE(build_local_image(frame_pictures{ target.data(), shown.data(), 3 },
                                 rectangle{ 0, 0, 3, 2 }, AS_COLOURS, false, &scratch.m, image,
                                 &table, &transparent));
   EXPECT_EQ(show(digits_of(image)), show({ "010", "213" })) << "have the first, want the second";
   EXPECT_EQ(table_letters(table), "GRBY") << "have the first, want the second";
   EXPECT_EQ(transparent, -1);
   destroy_bitmap(image);
}

TEST(FrameImage, OwnTableOfUpTo256Entries)
{
   // 256 colours fill a table; with the mask colour 255 of them do, and the
   // transparent index lies just past the table.
   key_picture colours = every_index_colour();
   key_picture with_mask = colours;
   with_mask[100] = MASK_KEY;
   key_picture too_many = colours;
   too_many.push_back(0xFFFFFF);   // a 257th colour: the picture is 257 x 1
   const struct {
      const char *name;
      const key_picture *target;
      bool need_transparent, built;
      int want_transparent, want_count;
   } cases[] = {
      { "256 colours: a full table without a transparent index", &colours, false, true, -1,
        256 },
      { "256 colours and a transparent index asked for: too many", &colours, true, false, 0,
        0 },
      { "255 colours and the mask colour: index 255 transparent", &with_mask, false, true,
        255, 255 },
      { "257 colours: too many", &too_many, false, false, 0, 0 },
   };
   for (const auto &c : cases) {
      int w = (int)c.target->size();
      key_picture around(w, MASK_KEY);
      key_map scratch;
      BITMAP *image = create_bitmap_ex(8, w, 1);
      ALGIF_COLOR_TABLE table;
      int transparent = -2;
      bool built = build_local_image(frame_pictures{ c.target->data(), around.data(), w },
                                     rectangle{ 0, 0, w, 1 }, AS_COLOURS, c.need_transparent,
                                     &scratch.m, image, &table, &transparent);
      EXPECT_EQ(built, c.built) << c.name << ": have the first, want the second";
      if (built && c.built) {
         EXPECT_EQ(transparent, c.want_transparent)
            << c.name << ": have the first, want the second";
         EXPECT_EQ(table.count, c.want_count) << c.name << ": have the first, want the second";
         for (int x = 0; x < w; x++) {
            uint32_t want = (*c.target)[(size_t)x];
            int i = image->line[0][x];
            uint32_t have = i == transparent ? MASK_KEY : table_key(&table, i);
            ASSERT_EQ(have, want) << c.name << say(": pixel %d shows %06X, want %06X", x, have,
                                                    want);
         }
      }
      destroy_bitmap(image);
   }
}

}  // namespace
