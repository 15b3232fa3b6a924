// The animation writer's colour keys (colour_keys.cpp, through saver.h):
// bitmaps of every depth read as keys, the mask colour and magic pink read
// as algif.h says with and without ALGIF_SAVE_OPAQUE, only the pixels that
// changed read again, and the colours of those pixels counted.
//
// Pictures are rows of letters (key_pictures.h): '.' is the mask colour,
// R G B Y W K C colours, P magic pink drawn as a colour (at 15 to 32 bits
// the mask colour itself).  Other pixels are checked against Allegro's own
// getr(), getg() and getb() of their depth.
#include "key_pictures.h"
#include "say.h"

#include "saver.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace algif_saving;

namespace {

typedef letter_picture picture;

const int DEPTHS[] = { 8, 15, 16, 24, 32 };

// Widths around the groups of eight pixels and the runs of 64 compared at
// once, and the last 24-bit pixel of a row, read on its own.
const int WIDTHS[] = { 1, 3, 7, 9, 17, 63, 65 };

// The 8-bit palette: entry 0 holds C (read only when opaque), 1 to 7 the
// letters' colours, 8 magic pink, the rest greys.
const char PALETTE_LETTERS[] = "CRGBYWKCP";

void select_test_palette()
{
   PALETTE pal;
   for (int i = 0; i < 256; i++)
      pal[i].r = pal[i].g = pal[i].b = (unsigned char)(i & 63);
   for (int i = 0; PALETTE_LETTERS[i]; i++) {
      uint32_t key = letter_key(PALETTE_LETTERS[i]);
      pal[i].r = (unsigned char)(key >> 18 & 63);
      pal[i].g = (unsigned char)(key >> 10 & 63);
      pal[i].b = (unsigned char)(key >> 2 & 63);
   }
   set_palette_range(pal, 0, 255, FALSE);   // selects it; no screen here
   select_palette(pal);
}

key_reading reading(bool opaque)
{
   key_reading rd = {};
   palette_keys(rd.index_keys, opaque);
   rd.pink = opaque ? MAGIC_PINK : MASK_KEY;
   return rd;
}

int value_of(char letter, BITMAP *bmp)
{
   int depth = bitmap_color_depth(bmp);
   if (letter == '.')
      return bitmap_mask_color(bmp);
   if (depth == 8)
      return (int)(strchr(PALETTE_LETTERS + 1, letter) - PALETTE_LETTERS);
   uint32_t key = letter_key(letter);
   return makecol_depth(depth, (int)(key >> 16), (int)(key >> 8 & 255), (int)(key & 255));
}

void paint(BITMAP *bmp, const picture &p)
{
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         putpixel(bmp, x, y, value_of(p[(size_t)y][(size_t)x], bmp));
}

BITMAP *draw(const picture &p, int depth)
{
   BITMAP *bmp = create_bitmap_ex(depth, (int)p[0].size(), (int)p.size());
   paint(bmp, p);
   return bmp;
}

// The key of a pixel as algif.h tells it, through Allegro's own getters.
uint32_t expected_key(BITMAP *bmp, int x, int y, bool opaque)
{
   int depth = bitmap_color_depth(bmp), c = getpixel(bmp, x, y);
   if (depth == 8 && c == 0 && !opaque)
      return MASK_KEY;
   uint32_t k = (uint32_t)getr_depth(depth, c) << 16 | (uint32_t)getg_depth(depth, c) << 8 |
                (uint32_t)getb_depth(depth, c);
   return depth != 8 && k == MAGIC_PINK && !opaque ? MASK_KEY : k;
}

// A key buffer and its memory.
struct keys_of_bitmaps {
   std::vector<uint32_t> keys;
   key_buffer buf;

   keys_of_bitmaps(int w, int h) : keys((size_t)w * h)
   {
      buf.keys = keys.data();
      buf.bitmap = NULL;
      buf.filled = false;
      buf.masks = 0;
      buf.frame = -1;
   }
};

// Where the keys read differ from those Allegro's getters give: "" when
// nowhere.
std::string compare_with_getters(BITMAP *bmp, const uint32_t *keys, bool opaque)
{
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++) {
         uint32_t want = expected_key(bmp, x, y, opaque), have = keys[(size_t)y * bmp->w + x];
         if (have != want)
            return say("pixel (%d, %d) of value %X: have key %06X, want %06X", x, y,
                       (unsigned)getpixel(bmp, x, y), have, want);
      }
   return "";
}

long count_masks(const std::vector<uint32_t> &keys)
{
   long n = 0;
   for (uint32_t k : keys)
      n += k == MASK_KEY;
   return n;
}

uint32_t next_random(uint32_t *seed)
{
   *seed ^= *seed << 13;
   *seed ^= *seed >> 17;
   *seed ^= *seed << 5;
   return *seed;
}

// Any pixel value of the depth, the unused bits of 15- and 32-bit pixels
// included, one in eight the mask colour.
int random_pixel(BITMAP *bmp, uint32_t *seed)
{
   uint32_t v = next_random(seed);
   if (v % 8 == 0)
      return bitmap_mask_color(bmp);
   switch (bitmap_color_depth(bmp)) {
      case 8: return (int)(v >> 8 & 255);
      case 15:
      case 16: return (int)(v >> 8 & 0xFFFF);
      case 24: return (int)(v >> 8 & 0xFFFFFF);
      default: return (int)(v >> 8 | v << 24);
   }
}

void fill_randomly(BITMAP *bmp, uint32_t seed)
{
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         putpixel(bmp, x, y, random_pixel(bmp, &seed));
}

class ColourKeys : public ::testing::Test {
protected:
   void SetUp() override { select_test_palette(); }
};

// ---- The mask colour and magic pink ---------------------------------------------

struct mask_case {
   const char *name;
   bool eight_bits, opaque;
   picture want;
};

TEST_F(ColourKeys, MaskColourAndMagicPinkAsTheHeaderSays)
{
   const picture drawn = { "R.GPB", "YWKC.", "P.RGB" };
   const mask_case cases[] = {
      { "8 bits: index 0 is the mask colour whatever its palette colour, a pink entry "
        "is a colour", true, false, { "R.GPB", "YWKC.", "P.RGB" } },
      { "8 bits, opaque: index 0 is its palette colour", true, true,
        { "RCGPB", "YWKCC", "PCRGB" } },
      { "15 to 32 bits: magic pink is the mask colour", false, false,
        { "R.G.B", "YWKC.", "..RGB" } },
      { "15 to 32 bits, opaque: magic pink is a colour", false, true,
        { "RPGPB", "YWKCP", "PPRGB" } },
   };
   for (const mask_case &c : cases)
      for (int depth : DEPTHS) {
         if ((depth == 8) != c.eight_bits)
            continue;
         BITMAP *bmp = draw(drawn, depth);
         keys_of_bitmaps read(bmp->w, bmp->h);
         key_reading rd = reading(c.opaque);
         EXPECT_EQ(update_keys(bmp, &rd, true, &read.buf, NULL), 1);
         EXPECT_EQ(show(letters_of(read.keys.data(), bmp->w, bmp->h)), show(c.want))
            << c.name << say(", at %d bits: have the first, want the second", depth);
         EXPECT_EQ(read.buf.masks, count_masks(keys_of(c.want)))
            << c.name << say(", at %d bits: mask pixels counted, have the first, want the "
                             "second", depth);
         destroy_bitmap(bmp);
      }
}

// ---- Every pixel value at every depth and width -------------------------------

TEST_F(ColourKeys, KeysAreTheGettersColoursAtEveryDepthAndWidth)
{
   uint32_t seed = 7;
   for (int depth : DEPTHS)
      for (int w : WIDTHS)
         for (bool opaque : { false, true })
            for (bool sub : { false, true }) {
               // A sub-bitmap's rows lie apart inside its parent's.
               BITMAP *parent = create_bitmap_ex(depth, w + (sub ? 5 : 0), 3 + (sub ? 2 : 0));
               fill_randomly(parent, next_random(&seed));
               BITMAP *bmp = sub ? create_sub_bitmap(parent, 3, 1, w, 3) : parent;
               keys_of_bitmaps read(w, 3);
               key_reading rd = reading(opaque);
               ASSERT_GE(update_keys(bmp, &rd, true, &read.buf, NULL), 0);
               EXPECT_EQ(compare_with_getters(bmp, read.keys.data(), opaque), "")
                  << say("%d bits, %d wide%s%s", depth, w, opaque ? ", opaque" : "",
                         sub ? ", a sub-bitmap" : "");
               EXPECT_EQ(read.buf.masks, count_masks(read.keys));
               if (sub)
                  destroy_bitmap(bmp);
               destroy_bitmap(parent);
            }
}

TEST_F(ColourKeys, ThirtyTwoBitPixelsFourthByteIsIgnored)
{
   BITMAP *bmp = create_bitmap_ex(32, 3, 1);
   putpixel(bmp, 0, 0, (int)(0x80000000u | (uint32_t)value_of('R', bmp)));
   putpixel(bmp, 1, 0, (int)(0xFF000000u | (uint32_t)value_of('.', bmp)));
   putpixel(bmp, 2, 0, (int)(0x01000000u | (uint32_t)value_of('K', bmp)));
   keys_of_bitmaps read(3, 1);
   key_reading rd = reading(false);
   update_keys(bmp, &rd, true, &read.buf, NULL);
   EXPECT_EQ(show(letters_of(read.keys.data(), 3, 1)), show({ "R.K" }))
      << "have the first, want the second";
   destroy_bitmap(bmp);
}

// Allegro's pixel formats follow the display's component order (blue
// highest, as headless Allegro starts, or red highest, or another): the
// reading must follow the shifts, whichever they are.
class ColourKeysInOtherOrders : public ColourKeys {
protected:
   int saved[4][3];

   static int *shifts(int depth, int component)
   {
      static int *const all[4][3] = {
         { &_rgb_r_shift_15, &_rgb_g_shift_15, &_rgb_b_shift_15 },
         { &_rgb_r_shift_16, &_rgb_g_shift_16, &_rgb_b_shift_16 },
         { &_rgb_r_shift_24, &_rgb_g_shift_24, &_rgb_b_shift_24 },
         { &_rgb_r_shift_32, &_rgb_g_shift_32, &_rgb_b_shift_32 },
      };
      return all[depth == 15 ? 0 : depth == 16 ? 1 : depth == 24 ? 2 : 3][component];
   }
   void SetUp() override
   {
      ColourKeys::SetUp();
      for (int d = 0; d < 4; d++)
         for (int c = 0; c < 3; c++)
            saved[d][c] = *shifts(DEPTHS[d + 1], c);
   }
   void restore_shifts()
   {
      for (int d = 0; d < 4; d++)
         for (int c = 0; c < 3; c++)
            *shifts(DEPTHS[d + 1], c) = saved[d][c];
   }
   void TearDown() override { restore_shifts(); }
};

TEST_F(ColourKeysInOtherOrders, KeysFollowTheShifts)
{
   const struct {
      const char *name;
      int depth, r, g, b;
   } orders[] = {
      { "15 bits, red highest", 15, 10, 5, 0 },
      { "16 bits, red highest", 16, 11, 5, 0 },
      { "24 bits, red highest", 24, 16, 8, 0 },
      { "32 bits, red highest", 32, 16, 8, 0 },
      { "24 bits, green highest", 24, 8, 16, 0 },
      { "32 bits, red in the second byte, blue in the third", 32, 8, 0, 16 },
      { "32 bits, the fourth byte first (blue highest)", 32, 8, 16, 24 },
      { "32 bits, red and green in the first two bytes, blue in the fourth", 32, 0, 8, 24 },
   };
   uint32_t seed = 11;
   for (const auto &o : orders) {
      *shifts(o.depth, 0) = o.r;
      *shifts(o.depth, 1) = o.g;
      *shifts(o.depth, 2) = o.b;
      for (int w : WIDTHS) {
         BITMAP *bmp = create_bitmap_ex(o.depth, w, 2);
         fill_randomly(bmp, next_random(&seed));
         // Magic pink in this order, which need not be the mask colour's value.
         putpixel(bmp, w - 1, 1, makecol_depth(o.depth, 255, 0, 255));
         keys_of_bitmaps read(w, 2);
         key_reading rd = reading(false);
         update_keys(bmp, &rd, true, &read.buf, NULL);
         EXPECT_EQ(compare_with_getters(bmp, read.keys.data(), false), "")
            << o.name << say(", %d wide", w);
         EXPECT_EQ(read.keys[(size_t)2 * w - 1], MASK_KEY) << o.name << say(", %d wide", w);
         destroy_bitmap(bmp);
      }
      restore_shifts();
   }
}

// ---- Reading only what changed --------------------------------------------------

TEST_F(ColourKeys, ReadingAnotherBitmapGivesWhatAFreshReadGives)
{
   // From the keys of one bitmap to another's of the same depth only the
   // groups of pixels whose bytes differ are read: changes of single
   // pixels, of runs across the groups of eight, and of whole rows.
   uint32_t seed = 5;
   for (int depth : DEPTHS)
      for (int w : WIDTHS)
         for (int round = 0; round < 6; round++) {
            const int h = 4;
            BITMAP *a = create_bitmap_ex(depth, w, h), *b = create_bitmap_ex(depth, w, h);
            fill_randomly(a, next_random(&seed));
            blit(a, b, 0, 0, 0, 0, w, h);
            int changes = round == 0 ? 0 : (int)(next_random(&seed) % 6);
            for (int i = 0; i < changes; i++) {
               int y = (int)(next_random(&seed) % h), x0 = (int)(next_random(&seed) % w);
               int run = round == 5 ? w - x0 : 1 + (int)(next_random(&seed) % 12);
               for (int x = x0; x < x0 + run && x < w; x++)
                  putpixel(b, x, y, random_pixel(b, &seed));
            }
            keys_of_bitmaps step(w, h), fresh_a(w, h), fresh_b(w, h);
            key_reading rd = reading(false);
            update_keys(a, &rd, true, &fresh_a.buf, NULL);
            update_keys(b, &rd, true, &fresh_b.buf, NULL);
            update_keys(a, &rd, true, &step.buf, NULL);
            int changed = update_keys(b, &rd, true, &step.buf, NULL);
            std::string where = say("%d bits, %d wide, round %d", depth, w, round);
            EXPECT_EQ(changed, fresh_a.keys != fresh_b.keys ? 1 : 0) << where;
            EXPECT_TRUE(step.keys == fresh_b.keys) << where;
            EXPECT_EQ(step.buf.masks, count_masks(fresh_b.keys)) << where;
            destroy_bitmap(a);
            destroy_bitmap(b);
         }
}

struct read_again_case {
   const char *name;
   bool stays;       // how the first bitmap was read
   int depth;        // of the second bitmap; 0: the first again, drawn anew
   picture second;   // what the second bitmap shows
   int want_changed;
   picture want;
};

TEST_F(ColourKeys, WhichBitmapsAreReadAgain)
{
   const picture before = { "RGB.", "YWKC" }, after = { "RGBY", "YW.C" };
   const read_again_case cases[] = {
      { "the same bitmap, staying: taken as read, nothing read again",
        true, 0, after, 0, before },
      { "the same bitmap from a frame source, drawn anew: read again",
        false, 0, after, 1, after },
      { "a bitmap of another depth: read whole", true, 16, after, 1, after },
      { "a bitmap of another depth showing the same picture: no key changed",
        true, 24, before, 0, before },
      { "another bitmap of the same depth showing the same picture: no key changed",
        true, 32, before, 0, before },
   };
   for (const read_again_case &c : cases) {
      BITMAP *first = draw(before, 32);
      BITMAP *second = c.depth ? draw(c.second, c.depth) : first;
      keys_of_bitmaps read(4, 2);
      key_reading rd = reading(false);
      update_keys(first, &rd, c.stays, &read.buf, NULL);
      if (!c.depth)
         paint(first, c.second);
      int changed = update_keys(second, &rd, true, &read.buf, NULL);
      EXPECT_EQ(changed, c.want_changed) << c.name << ": have the first, want the second";
      EXPECT_EQ(show(letters_of(read.keys.data(), 4, 2)), show(c.want))
         << c.name << ": have the first, want the second";
      EXPECT_EQ(read.buf.masks, count_masks(keys_of(c.want))) << c.name;
      if (second != first)
         destroy_bitmap(second);
      destroy_bitmap(first);
   }
}

// ---- Counting colours -------------------------------------------------------------

std::string sorted_letters(const colour_map &m)
{
   std::vector<uint32_t> keys;
   for (int i = 0; i < m.capacity; i++)
      if (m.keys[i] != NO_KEY)
         keys.push_back(m.keys[i]);
   std::string s = letters_of(keys.data(), (int)keys.size(), 1)[0];
   std::sort(s.begin(), s.end());
   return s;
}

TEST_F(ColourKeys, ColoursOfThePixelsThatChanged)
{
   BITMAP *a = draw({ "R.GR", "BB.Y" }, 24), *b = draw({ "R.WR", "BK.Y" }, 24);
   keys_of_bitmaps read(4, 2);
   key_reading rd = reading(false);
   colour_map first, second;
   ASSERT_TRUE(map_init(&first, 16));
   ASSERT_TRUE(map_init(&second, 16));
   update_keys(a, &rd, true, &read.buf, &first);
   EXPECT_EQ(sorted_letters(first), "BGRY")
      << "every colour of the first bitmap, not the mask colour: have the first, want the "
         "second";
   update_keys(b, &rd, true, &read.buf, &second);
   EXPECT_EQ(sorted_letters(second), "KW")
      << "the colours of the pixels that changed alone: have the first, want the second";
   map_free(&first);
   map_free(&second);
   destroy_bitmap(a);
   destroy_bitmap(b);
}

TEST_F(ColourKeys, CountingColoursStopsPast256)
{
   // 1,024 colours, each once: the count need only tell that they do not
   // fit one table.
   BITMAP *bmp = create_bitmap_ex(32, 64, 16);
   for (int i = 0; i < 64 * 16; i++)
      putpixel(bmp, i % 64, i / 64, makecol32(i & 255, i >> 8, 7));
   keys_of_bitmaps read(64, 16);
   key_reading rd = reading(false);
   colour_map m;
   ASSERT_TRUE(map_init(&m, 16));
   EXPECT_EQ(update_keys(bmp, &rd, true, &read.buf, &m), 1);
   EXPECT_GT(m.count, 256);
   EXPECT_LT(m.count, 1024) << "counting went on to the end";
   EXPECT_EQ(compare_with_getters(bmp, read.keys.data(), false), "")
      << "the keys are read whole all the same";
   map_free(&m);
   destroy_bitmap(bmp);
}

}  // namespace
