// The animation writer's colour reduction on its own (quantize.h): where
// median cut splits, what refinement moves, that the nearest-colour search
// finds a nearest colour, and the rule near the mask colour: reduction
// never makes a colour that a decoder at 15 or 16 bits would take for magic
// pink unless a pixel of that colour was already near it.
//
// Colours are written 0xRRGGBB; "grey(v)" is 0xVVVVVV.
#include "algif.h"
#include "quantize.h"
#include "say.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace algif_saving;

namespace {

uint32_t grey(int v) { return (uint32_t)v * 0x010101u; }
uint32_t red(int v) { return (uint32_t)v << 16; }

std::string text(std::vector<uint32_t> colours, bool sorted = true)
{
   if (sorted)
      std::sort(colours.begin(), colours.end());
   std::string s = "{";
   for (size_t i = 0; i < colours.size(); i++)
      s += say(i ? ", %06X" : " %06X", colours[i]);
   return s + " }";
}

// ---- Step 1: cutting boxes -------------------------------------------------

struct cut_case {
   const char *name;
   std::vector<weighted_colour> colours;
   int limit;
   std::vector<uint32_t> want;   // the box means, in any order
};

TEST(Quantize, CutBoxes)
{
   const cut_case cases[] = {
      { "one box gives the weighted mean",
        { { red(0), 3 }, { red(100), 1 } }, 1, { red(25) } },
      { "two clusters apart in green are split apart (green is the widest axis)",
        { { 0x101010, 1 }, { 0x10F410, 1 }, { 0x101410, 1 }, { 0x10F010, 1 } }, 2,
        { 0x101210, 0x10F210 } },
      { "the box of largest error is split first: 0..100 before 200..210",
        { { red(210), 1 }, { red(0), 1 }, { red(200), 1 }, { red(100), 1 } }, 3,
        { red(0), red(100), red(205) } },
      { "the split is at the weighted median, not the middle colour",
        { { red(0), 1 }, { red(10), 1 }, { red(20), 1 }, { red(30), 100 } }, 2,
        { red(10), red(30) } },
      { "a heavy first colour still leaves a colour on its side",
        { { red(0), 100 }, { red(10), 1 }, { red(20), 1 }, { red(30), 1 } }, 2,
        { red(0), red(20) } },
      { "no more boxes than colours",
        { { grey(1), 1 }, { grey(2), 5 }, { grey(3), 1 } }, 5,
        { grey(1), grey(2), grey(3) } },
   };
   for (const cut_case &c : cases) {
      std::vector<weighted_colour> colours = c.colours;
      uint32_t palette[256];
      int count = cut_boxes(colours.data(), (int)colours.size(), c.limit, palette);
      std::vector<uint32_t> have(palette, palette + count);
      EXPECT_EQ(text(have), text(c.want)) << c.name << ": have the first, want the second";
   }
}

TEST(Quantize, MedianCutFindsFourClusters)
{
   // 200 colours in four clusters (red and green 0 or 200, blue 0..49 in
   // each) cut to 4: each cluster becomes its mean, which refinement keeps.
   std::vector<weighted_colour> colours;
   for (uint32_t corner : { 0x000000u, 0x00C800u, 0xC80000u, 0xC8C800u })
      for (uint32_t b = 0; b < 50; b++)
         colours.push_back({ corner + b, 1 });
   uint32_t palette[256];
   int count = median_cut(colours.data(), (int)colours.size(), 4, palette);
   EXPECT_EQ(text(std::vector<uint32_t>(palette, palette + count)),
             text({ 0x000019, 0x00C819, 0xC80019, 0xC8C819 }));
}

// ---- Step 2: refinement ----------------------------------------------------

struct refine_case {
   const char *name;
   std::vector<weighted_colour> colours;
   std::vector<uint32_t> palette, want;   // in palette order
};

TEST(Quantize, RefinePalette)
{
   const refine_case cases[] = {
      { "each colour moves to the weighted mean of the colours nearest it",
        { { grey(10), 1 }, { grey(20), 3 }, { grey(90), 1 } },
        { grey(0), grey(100) }, { grey(18), grey(90) } },
      { "a colour nearest to none stays",
        { { grey(10), 1 }, { grey(20), 1 } },
        { grey(0), red(255) }, { grey(15), red(255) } },
      { "the second pass follows the first: 40 changes sides once 50 has moved",
        // Pass 1: 0 takes {10} and moves to 10, 50 takes {40, 110} and moves
        // to 75; pass 2: 40 is now nearer 10 than 75: 10 -> 25, 75 -> 110.
        { { grey(10), 1 }, { grey(40), 1 }, { grey(110), 1 } },
        { grey(0), grey(50) }, { grey(25), grey(110) } },
   };
   for (const refine_case &c : cases) {
      std::vector<uint32_t> palette = c.palette;
      refine_palette(c.colours.data(), (int)c.colours.size(), palette.data(), (int)palette.size());
      EXPECT_EQ(text(palette, false), text(c.want, false))
         << c.name << ": have the first, want the second";
   }
}

// ---- Nearest colour ------------------------------------------------------------

TEST(Quantize, NearestFindsAColourAtTheLeastDistance)
{
   // Palettes of one colour, of one green for all, of many of one green,
   // and random ones up to 256 colours; random keys.
   uint32_t seed = 12345;
   auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
   for (int round = 0; round < 200; round++) {
      int count = round == 0 ? 1 : round < 10 ? 256 : 1 + (int)(next() >> 8) % 256;
      std::vector<uint32_t> palette((size_t)count);
      for (uint32_t &p : palette) {
         p = next() >> 8 & 0xFFFFFF;
         if (round % 3 == 1)
            p = (p & 0xFF00FF) | 0x008000;   // every colour one green
      }
      search_palette sp;
      prepare_search(&sp, palette.data(), count);
      for (int i = 0; i < 200; i++) {
         uint32_t key = next() >> 8 & 0xFFFFFF;
         int best = 1 << 30;
         for (uint32_t p : palette)
            best = std::min(best, distance(p, key));
         int at = nearest(&sp, key);
         ASSERT_TRUE(at >= 0 && at < count) << "round " << round;
         ASSERT_EQ(distance(palette[(size_t)at], key), best)
            << say("round %d: for %06X nearest gave %06X, but a colour lies at distance %d",
                   round, key, palette[(size_t)at], best);
      }
   }
}

// ---- Step 3: the rule near the mask colour -----------------------------------

TEST(Quantize, NearPinkIsWhatFifteenOrSixteenBitsShowAsTheMaskColour)
{
   // Allegro's pixels at 15 and 16 bits keep 5 bits of red and blue and 5 or
   // 6 of green; a colour that becomes magic pink there is masked.
   for (int r = 232; r < 256; r++)
      for (int g = 0; g < 24; g++)
         for (int b = 232; b < 256; b++) {
            bool masked = makecol15(r, g, b) == MASK_COLOR_15 ||
                          makecol16(r, g, b) == MASK_COLOR_16;
            uint32_t key = (uint32_t)(r << 16 | g << 8 | b);
            ASSERT_EQ(near_pink(key), masked) << say("%06X", key);
         }
   EXPECT_FALSE(near_pink(0xFFFFFF));
   EXPECT_FALSE(near_pink(0x000000));
}

struct pink_case {
   const char *name;
   std::vector<weighted_colour> colours;
   std::vector<uint32_t> palette, want;   // in palette order
};

TEST(Quantize, KeepOffPink)
{
   const pink_case cases[] = {
      { "a mean near pink of colours that are not gives way to the nearest of them "
        "(a step of red counts more than one of blue)",
        { { 0x000000, 9 }, { 0xF400FF, 1 }, { 0xFF00F4, 1 } },
        { 0xFA00FA }, { 0xFF00F4 } },
      { "a colour near pink in the picture may stay near pink",
        { { 0x000000, 9 }, { 0xF800F8, 1 } },
        { 0xFA00FA }, { 0xF800F8 } },
      { "colours that are not near pink stay as they are, even nearest an input near it",
        { { 0xF800F8, 1 }, { 0x00FF00, 1 } },
        { 0xF708F8, 0x00FF00 }, { 0xF708F8, 0x00FF00 } },
   };
   for (const pink_case &c : cases) {
      std::vector<uint32_t> palette = c.palette;
      keep_off_pink(c.colours.data(), (int)c.colours.size(), palette.data(), (int)palette.size());
      EXPECT_EQ(text(palette, false), text(c.want, false))
         << c.name << ": have the first, want the second";
   }
}

TEST(Quantize, MedianCutMakesNoColourNearPinkFromColoursThatAreNot)
{
   // Black and two colours on either side of pink: the box of the two has
   // its mean at FA00FA, which 15 and 16 bits show as the mask colour.
   std::vector<weighted_colour> colours = { { 0x000000, 1 }, { 0xF400FF, 1 }, { 0xFF00F4, 1 } };
   uint32_t palette[256];
   int count = cut_boxes(colours.data(), 3, 2, palette);
   std::vector<uint32_t> means(palette, palette + count);
   ASSERT_EQ(text(means), text({ 0x000000, 0xFA00FA })) << "the fixture no longer cuts there";

   colours = { { 0x000000, 1 }, { 0xF400FF, 1 }, { 0xFF00F4, 1 } };
   count = median_cut(colours.data(), 3, 2, palette);
   std::vector<uint32_t> have(palette, palette + count);
   for (uint32_t p : have)
      EXPECT_FALSE(near_pink(p)) << text(have) << " holds a colour near pink";
   EXPECT_EQ(text(have), text({ 0x000000, 0xFF00F4 }));
}

}  // namespace
