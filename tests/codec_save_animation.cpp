// algif_save_animation: bitmaps saved and loaded again (algif_load_animation
// at the same depth) show the same pictures frame by frame, durations and
// loop count included; the file is small where it can be (rectangles,
// transparency, merged frames); colours beyond 256 are reduced as algif.h
// says; bad arguments write nothing.
//
// Pictures are rows of letters: '.' is the mask colour, R G B Y W K C are
// colours (index 1.. of the test palette at 8 bits).
#include "files.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <math.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

typedef letter_picture picture;

struct colour { char key; int r, g, b; };

// Distinct at every depth (15-bit keeps 5 bits a component) and none near
// magic pink.
const colour COLOURS[] = { { 'R', 248, 0, 0 },     { 'G', 0, 248, 0 },   { 'B', 0, 0, 248 },
                           { 'Y', 248, 248, 0 },   { 'W', 248, 248, 248 }, { 'K', 0, 0, 0 },
                           { 'C', 0, 200, 200 } };
const int DEPTHS[] = { 8, 15, 16, 24, 32 };

// Index 0 holds a colour of its own: at 8 bits it is the mask all the same.
void select_test_palette()
{
   PALETTE pal;
   for (int i = 0; i < 256; i++)
      pal[i].r = pal[i].g = pal[i].b = (unsigned char)(i & 63);
   pal[0].r = 40, pal[0].g = 20, pal[0].b = 10;
   for (size_t i = 0; i < sizeof COLOURS / sizeof *COLOURS; i++) {
      pal[i + 1].r = (unsigned char)(COLOURS[i].r >> 2);
      pal[i + 1].g = (unsigned char)(COLOURS[i].g >> 2);
      pal[i + 1].b = (unsigned char)(COLOURS[i].b >> 2);
   }
   set_palette_range(pal, 0, 255, FALSE);   // selects it; no screen here
   select_palette(pal);
}

int value_of(char key, int depth, BITMAP *bmp)
{
   if (key == '.')
      return bitmap_mask_color(bmp);
   for (size_t i = 0; i < sizeof COLOURS / sizeof *COLOURS; i++)
      if (COLOURS[i].key == key)
         return depth == 8 ? (int)i + 1 : makecol_depth(depth, COLOURS[i].r, COLOURS[i].g,
                                                       COLOURS[i].b);
   ADD_FAILURE() << "no colour " << key;
   return 0;
}

BITMAP *draw(const picture &p, int depth)
{
   BITMAP *bmp = create_bitmap_ex(depth, (int)p[0].size(), (int)p.size());
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         putpixel(bmp, x, y, value_of(p[y][x], depth, bmp));
   return bmp;
}

// The picture on bmp: '.' for the mask colour, '?' for an unknown colour.
picture read(BITMAP *bmp)
{
   return read_letters(bmp, [](BITMAP *b, int p) {
      if (p == bitmap_mask_color(b))
         return '.';
      for (const colour &c : COLOURS)
         if (p == value_of(c.key, bitmap_color_depth(b), b))
            return c.key;
      return '?';
   });
}

std::string show(const picture &p)
{
   std::string s;
   for (const std::string &row : p)
      s += "\n   " + row;
   return s;
}

struct loaded {
   int result = 0;
   std::vector<BITMAP *> frames;
   std::vector<int> delays;
   ALGIF_RAW_ANIMATION *raw = nullptr;
   std::string path;

   ~loaded()
   {
      for (BITMAP *b : frames)
         destroy_bitmap(b);
      algif_destroy_raw_animation(raw);
   }
};

// Saves bitmaps and loads the file again at the depth of the first one.
void save_and_load(const std::vector<BITMAP *> &bitmaps, const int *durations, int loops,
                   const std::string &name, loaded *out, int flags = 0)
{
   out->path = fresh_temp_path(name + ".gif");
   BITMAP **array = const_cast<BITMAP **>(bitmaps.data());
   out->result = flags ? algif_save_animation_ex(out->path.c_str(), array, (int)bitmaps.size(),
                                                 durations, loops, flags)
                       : algif_save_animation(out->path.c_str(), array, (int)bitmaps.size(),
                                              durations, loops);
   if (out->result != 0)
      return;
   set_color_depth(bitmap_color_depth(bitmaps[0]));
   BITMAP **frames = nullptr;
   int *delays = nullptr;
   int n = algif_load_animation(out->path.c_str(), &frames, &delays);
   for (int i = 0; i < n; i++) {
      out->frames.push_back(frames[i]);
      out->delays.push_back(delays[i]);
   }
   free(frames);
   free(delays);
   out->raw = algif_load_raw_animation(out->path.c_str());
}

// Saves pictures drawn at depth and checks that the file shows them.
void expect_shows(const std::vector<picture> &pictures, int depth, const std::string &name)
{
   std::vector<BITMAP *> bitmaps;
   for (const picture &p : pictures)
      bitmaps.push_back(draw(p, depth));
   loaded back;
   save_and_load(bitmaps, nullptr, 0, name, &back);
   EXPECT_EQ(0, back.result) << name;
   ASSERT_EQ(pictures.size(), back.frames.size()) << name;
   for (size_t i = 0; i < pictures.size(); i++)
      EXPECT_EQ(show(pictures[i]), show(read(back.frames[i])))
         << name << " at " << depth << " bits, frame " << i << " (want, have)";
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

class SaveAnimation : public ::testing::Test {
protected:
   void SetUp() override
   {
      select_test_palette();
   }
};

}  // namespace

TEST_F(SaveAnimation, ShowsEveryBitmapAtEveryDepth)
{
   struct animation {
      const char *name;
      std::vector<picture> frames;
   };
   const animation animations[] = {
      // Pixels turn to the mask colour every frame: only a disposal clears.
      { "sprite_moving_on_mask",
        { { "RG....", "BY....", "......" },
          { ".RG...", ".BY...", "......" },
          { "......", "..RG..", "..BY.." },
          { "......", "......", "...RG." } } },
      // A little change in an opaque picture.
      { "opaque_small_change",
        { { "WWWWWW", "WWKWWW", "WWWWWW", "CCCCCC" },
          { "WWWWWW", "WWWKWW", "WWWWWW", "CCCCCC" },
          { "WWWWWW", "WWWWWW", "WWWWKW", "CCCCCC" } } },
      // A hole opens in an opaque picture, moves and closes.
      { "hole_in_opaque",
        { { "WWWWW", "WRRRW", "WWWWW" },
          { "WWWWW", "WR.RW", "WWWWW" },
          { "W.WWW", "WRRRW", "WWWWW" },
          { "WWWWW", "WRRRW", "WWWWW" } } },
      // Nothing at first, then something, then nothing again.
      { "from_and_to_nothing",
        { { "....", "....", "...." },
          { "....", ".GG.", "...." },
          { "....", "....", "...." },
          { "Y...", "....", "...B" } } },
      // Restoring the previous picture is cheaper than clearing here.
      { "restore_previous",
        { { "WWWW....", "WWWW...." },
          { "KWWW..R.", "WWWW...." },
          { "KWWW....", "WWWW...." } } },
      // One frame, all colours, odd size.
      { "one_frame",
        { { "RGBYW", "KC.RG", "BYWKC" } } },
   };
   for (const animation &a : animations)
      for (int depth : DEPTHS)
         expect_shows(a.frames, depth, a.name);
}

TEST_F(SaveAnimation, ReadsTruecolourPixelsInEveryComponentOrder)
{
   // 24- and 32-bit pixels are read by the bitmap's component order: the
   // two usual orders four bytes at a time, any other one component by
   // component; from the second frame on only groups of eight pixels whose
   // bytes changed, in runs.  Two frames of 37 x 5 (not a whole number of
   // groups) with 200 colours and magic pink, the second changed in three
   // runs: loaded back in the same order, every pixel shows its colour, and
   // the magic pink ones the mask colour (at the third order the two differ).
   struct order { int r, g, b; };
   const order orders[] = { { 16, 8, 0 }, { 0, 8, 16 }, { 8, 0, 16 } };
   // The orders are Allegro's globals: put back as they were however the
   // test ends, for the tests after it.
   struct kept_orders {
      int v[6] = { _rgb_r_shift_24, _rgb_g_shift_24, _rgb_b_shift_24,
                   _rgb_r_shift_32, _rgb_g_shift_32, _rgb_b_shift_32 };
      ~kept_orders()
      {
         _rgb_r_shift_24 = v[0], _rgb_g_shift_24 = v[1], _rgb_b_shift_24 = v[2];
         _rgb_r_shift_32 = v[3], _rgb_g_shift_32 = v[4], _rgb_b_shift_32 = v[5];
      }
   } kept;
   auto colour_at = [](int x, int y, int frame, int *r, int *g, int *b) {
      bool changed = frame == 1 && ((y == 2 && ((x >= 3 && x < 12) || (x >= 20 && x < 29))) ||
                                    (y == 4 && x == 36));
      if ((x + y) % 11 == 0) {   // magic pink, the mask colour
         *r = 255, *g = 0, *b = 255;
         return;
      }
      int i = (x + 5 * y + (changed ? 100 : 0)) % 200;
      *r = i * 37 & 255, *g = i * 91 & 127, *b = i * 53 & 255;
   };
   for (const order &o : orders)
      for (int depth : { 24, 32 }) {
         _rgb_r_shift_24 = _rgb_r_shift_32 = o.r;
         _rgb_g_shift_24 = _rgb_g_shift_32 = o.g;
         _rgb_b_shift_24 = _rgb_b_shift_32 = o.b;
         std::string name = "order_" + std::to_string(o.r) + "_" + std::to_string(o.g) + "_" +
                            std::to_string(o.b) + "_at_" + std::to_string(depth);
         std::vector<BITMAP *> bitmaps;
         for (int f = 0; f < 2; f++) {
            BITMAP *b = create_bitmap_ex(depth, 37, 5);
            for (int y = 0; y < 5; y++)
               for (int x = 0; x < 37; x++) {
                  int r, g, bl;
                  colour_at(x, y, f, &r, &g, &bl);
                  putpixel(b, x, y, makecol_depth(depth, r, g, bl));
               }
            bitmaps.push_back(b);
         }
         loaded back;
         save_and_load(bitmaps, nullptr, 0, name, &back);
         EXPECT_EQ(0, back.result) << name;
         ASSERT_EQ(2u, back.frames.size()) << name;
         int wrong = 0;
         for (int f = 0; f < 2; f++)
            for (int y = 0; y < 5; y++)
               for (int x = 0; x < 37; x++) {
                  int r, g, bl, c = getpixel(back.frames[f], x, y);
                  colour_at(x, y, f, &r, &g, &bl);
                  if (r == 255 && g == 0 && bl == 255)   // transparent: the mask colour
                     wrong += c != bitmap_mask_color(back.frames[f]);
                  else
                     wrong += getr_depth(depth, c) != r || getg_depth(depth, c) != g ||
                              getb_depth(depth, c) != bl;
               }
         EXPECT_EQ(0, wrong) << name << ": pixels shown in another colour";
         for (BITMAP *b : bitmaps)
            destroy_bitmap(b);
      }
}

TEST_F(SaveAnimation, StoresTheSmallestChangedRectangle)
{
   // Frame 0 covers the screen; frame 1 only the box of its two changes;
   // frame 2 of a masked sprite only the sprite's box, with its mask pixels
   // transparent and its rectangle cleared after it (disposal 2) since the
   // last frame is empty.
   const std::vector<picture> pictures = {
      { "WWWWWWWW", "WWWWWWWW", "WWWWWWWW", "WWWWWWWW" },
      { "WWWWWWWW", "WWKWWWWW", "WWWWWWWW", "WWWWWKWW" },
      { "WWWWWWWW", "WWKWWWWW", "WWWWWWWW", "WWWWWKWW" },
   };
   std::vector<BITMAP *> bitmaps;
   for (const picture &p : pictures)
      bitmaps.push_back(draw(p, 32));
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "rectangles", &back);
   ASSERT_EQ(0, back.result);
   ASSERT_TRUE(back.raw);
   ASSERT_EQ(2, back.raw->frame_count) << "frame 2 repeats frame 1";
   const ALGIF_RAW_FRAME *f0 = &back.raw->frames[0], *f1 = &back.raw->frames[1];
   EXPECT_EQ(0, f0->x_offset);
   EXPECT_EQ(0, f0->y_offset);
   EXPECT_EQ(8, f0->bitmap->w);
   EXPECT_EQ(4, f0->bitmap->h);
   EXPECT_EQ(2, f1->x_offset);
   EXPECT_EQ(1, f1->y_offset);
   EXPECT_EQ(4, f1->bitmap->w) << "columns 2..5";
   EXPECT_EQ(3, f1->bitmap->h) << "rows 1..3";
   EXPECT_EQ(20, back.delays[1]) << "merged durations";
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);

   const std::vector<picture> sprite = {
      { "......", "..RG..", "..G...", "......" },
      { "......", "......", "......", "......" },
   };
   std::vector<BITMAP *> sprites = { draw(sprite[0], 16), draw(sprite[1], 16) };
   loaded s;
   save_and_load(sprites, nullptr, -1, "sprite_box", &s);
   ASSERT_EQ(0, s.result);
   ASSERT_TRUE(s.raw);
   ASSERT_EQ(2, s.raw->frame_count);
   const ALGIF_RAW_FRAME *g = &s.raw->frames[0];
   EXPECT_EQ(2, g->x_offset);
   EXPECT_EQ(1, g->y_offset);
   EXPECT_EQ(2, g->bitmap->w);
   EXPECT_EQ(2, g->bitmap->h);
   EXPECT_NE(-1, g->transparent_index) << "the mask pixel at (3, 2), and around the frame";
   EXPECT_EQ(2, g->disposal) << "the sprite's pixels turn to the mask colour";
   EXPECT_EQ(show(sprite[1]), show(read(s.frames[1])));
   for (BITMAP *b : sprites)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, RestoresThePreviousPictureWhereThatIsCheaper)
{
   const std::vector<picture> pictures = {
      { "WWWW....", "WWWW...." },
      { "KWWW..R.", "WWWW...." },
      { "KWWW....", "WWWW...." },
   };
   std::vector<BITMAP *> bitmaps;
   for (const picture &p : pictures)
      bitmaps.push_back(draw(p, 24));
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "restore", &back);
   ASSERT_TRUE(back.raw);
   ASSERT_EQ(3, back.raw->frame_count);
   EXPECT_EQ(3, back.raw->frames[1].disposal)
      << "clearing columns 0..6 would make frame 2 redraw the whole block";
   for (size_t i = 0; i < pictures.size(); i++)
      EXPECT_EQ(show(pictures[i]), show(read(back.frames[i]))) << "frame " << i;
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

// Decoders that take the first frame's graphic control as the whole
// animation's word on transparency show later cleared pixels in the
// background colour unless the first frame has a transparent index.
TEST_F(SaveAnimation, FirstFrameHasATransparentIndexWhenALaterFrameShowsTransparency)
{
   const std::vector<picture> pictures = {
      { "WWWWWWWW", "WWWWWWWW" },
      { "KKWWWWWW", "WWWWWWWW" },
      { "..WWWWWW", "WWWWWWWW" },
   };
   std::vector<BITMAP *> bitmaps;
   for (const picture &p : pictures)
      bitmaps.push_back(draw(p, 24));
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "first-transparent", &back);
   ASSERT_TRUE(back.raw);
   ASSERT_EQ(3, back.raw->frame_count);
   EXPECT_NE(-1, back.raw->frames[0].transparent_index);
   for (size_t i = 0; i < pictures.size(); i++)
      EXPECT_EQ(show(pictures[i]), show(read(back.frames[i]))) << "frame " << i;
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, UnchangedPixelsBecomeTransparentWhereThatIsSmaller)
{
   // A 200 x 100 picture of noise in 7 colours; frame 1 changes its four
   // corners.  Written opaque, the whole rectangle is noise again; written
   // transparent it is long runs.
   std::vector<BITMAP *> bitmaps;
   for (int f = 0; f < 2; f++) {
      BITMAP *b = create_bitmap_ex(24, 200, 100);
      srand(5);
      for (int y = 0; y < 100; y++)
         for (int x = 0; x < 200; x++) {
            const colour &c = COLOURS[rand() % 7];
            putpixel(b, x, y, makecol24(c.r, c.g, c.b));
         }
      if (f == 1)
         for (int y : { 0, 99 })
            for (int x : { 0, 199 })
               putpixel(b, x, y, makecol24(1, 2, 3));
      bitmaps.push_back(b);
   }
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "noise", &back);
   ASSERT_TRUE(back.raw);
   ASSERT_EQ(2, back.raw->frame_count);
   const ALGIF_RAW_FRAME *f1 = &back.raw->frames[1];
   EXPECT_EQ(200, f1->bitmap->w);
   EXPECT_EQ(100, f1->bitmap->h);
   ASSERT_NE(-1, f1->transparent_index);
   long transparent = 0;
   for (int y = 0; y < 100; y++)
      for (int x = 0; x < 200; x++)
         transparent += f1->bitmap->line[y][x] == f1->transparent_index;
   EXPECT_EQ(200 * 100 - 4, transparent) << "all but the four changed corners";
   EXPECT_EQ(pixels_of(bitmaps[1]), pixels_of(back.frames[1]));
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, IdenticalNeighboursBecomeOneFrame)
{
   const picture a = { "RG", "B." }, b = { "..", "YY" };
   struct run {
      const char *name;
      std::vector<picture> frames;
      std::vector<int> durations;   // empty: null, the default
      std::vector<picture> shown;
      std::vector<int> delays;
   };
   const run runs[] = {
      { "merged", { a, a, b, b, b, a }, { 3, 4, 5, 6, 7, 8 }, { a, b, a }, { 7, 18, 8 } },
      { "default_durations", { a, b, b }, {}, { a, b },
        { ALGIF_DEFAULT_DURATION, 2 * ALGIF_DEFAULT_DURATION } },
      // No frame lasts longer than 65535 hundredths: the run stays split.
      { "too_long_to_merge", { a, a, a }, { 30000, 30000, 30000 }, { a, a }, { 60000, 30000 } },
      { "zero_durations", { b, b, a }, { 0, 0, 0 }, { b, a }, { 0, 0 } },
   };
   for (const run &r : runs) {
      std::vector<BITMAP *> bitmaps;
      for (const picture &p : r.frames)
         bitmaps.push_back(draw(p, 32));
      loaded back;
      save_and_load(bitmaps, r.durations.empty() ? nullptr : r.durations.data(), 0, r.name,
                    &back);
      ASSERT_EQ(0, back.result) << r.name;
      ASSERT_EQ(r.shown.size(), back.frames.size()) << r.name;
      for (size_t i = 0; i < r.shown.size(); i++)
         EXPECT_EQ(show(r.shown[i]), show(read(back.frames[i]))) << r.name << " frame " << i;
      EXPECT_EQ(r.delays, back.delays) << r.name;
      for (BITMAP *bmp : bitmaps)
         destroy_bitmap(bmp);
   }
}

TEST_F(SaveAnimation, LoopCount)
{
   const picture p = { "RG" };
   BITMAP *bmp = draw(p, 24);
   for (int loops : { -1, 0, 1, 7, 65535 }) {
      loaded back;
      save_and_load({ bmp }, nullptr, loops, "loops" + std::to_string(loops), &back);
      ASSERT_EQ(0, back.result) << loops;
      bytes file = read_file(back.path);
      std::string text(file.begin(), file.end());
      bool extension = text.find("NETSCAPE2.0") != std::string::npos;
      EXPECT_EQ(loops != -1, extension) << "loop count " << loops;
      ASSERT_TRUE(back.raw);
      EXPECT_EQ(loops, back.raw->loop_count);
   }
   destroy_bitmap(bmp);
}

TEST_F(SaveAnimation, RefusesWhatCannotBeSavedAndWritesNothing)
{
   BITMAP *a = draw({ "RG", "B." }, 24);
   BITMAP *b = draw({ "RG", "B." }, 32);
   BITMAP *wide = draw({ "RGB", "B.." }, 24);
   BITMAP *empty = create_bitmap_ex(24, 0, 0);
   BITMAP *huge = create_bitmap_ex(8, 65536, 1);
   const int ok[2] = { 5, 5 }, negative[2] = { 5, -1 }, over[2] = { 65536, 5 };
   struct bad {
      const char *name;
      std::vector<BITMAP *> frames;
      int count;
      const int *durations;
      int loops;
   };
   const bad cases[] = {
      { "null_array", {}, 2, ok, 0 },
      { "no_frames", { a }, 0, ok, 0 },
      { "negative_count", { a }, -1, ok, 0 },
      { "null_bitmap", { a, nullptr }, 2, ok, 0 },
      { "other_size", { a, wide }, 2, ok, 0 },
      { "no_pixels", { empty }, 1, ok, 0 },
      { "wider_than_gif", { huge }, 1, ok, 0 },
      { "negative_duration", { a, b }, 2, negative, 0 },
      { "duration_over_65535", { a, b }, 2, over, 0 },
      { "loops_below_minus_one", { a, b }, 2, ok, -2 },
      { "loops_over_65535", { a, b }, 2, ok, 65536 },
   };
   for (const bad &c : cases) {
      std::string path = fresh_temp_path(std::string(c.name) + ".gif");
      BITMAP **frames = c.frames.empty() ? nullptr : const_cast<BITMAP **>(c.frames.data());
      EXPECT_EQ(-2, algif_save_animation(path.c_str(), frames, c.count, c.durations, c.loops))
         << c.name;
      EXPECT_FALSE(file_exists(path)) << c.name;
   }

   BITMAP *frames[2] = { a, b };
   EXPECT_EQ(-1, algif_save_animation("/nonexistent-folder/x.gif", frames, 2, ok, 0));
   EXPECT_EQ(-1, algif_save_animation(NULL, frames, 2, ok, 0));
   // A full disk (/dev/full fails every write) is found at the closing.
   if (file_exists("/dev/full")) {
      EXPECT_EQ(-1, algif_save_animation("/dev/full", frames, 2, ok, 0));
   }
   // Depths may differ: these two show the same picture, one frame.
   loaded back;
   save_and_load({ a, b }, ok, 0, "mixed_depths", &back);
   EXPECT_EQ(0, back.result);
   EXPECT_EQ(1u, back.frames.size());
   for (BITMAP *bmp : { a, b, wide, empty, huge }) {
      if (bmp)
         destroy_bitmap(bmp);
   }
}

TEST_F(SaveAnimation, EightBitBitmapsUseTheSelectedPalette)
{
   // Index 0 is the mask whatever its colour; index 9 is magic pink in the
   // palette, an opaque colour of the bitmap, stored as that colour.
   PALETTE pal;
   get_palette(pal);
   pal[9].r = 63, pal[9].g = 0, pal[9].b = 63;
   select_palette(pal);
   BITMAP *bmp = create_bitmap_ex(8, 3, 1);
   putpixel(bmp, 0, 0, 0);
   putpixel(bmp, 1, 0, 1);   // R
   putpixel(bmp, 2, 0, 9);
   std::string path = fresh_temp_path("eight_bit.gif");
   ASSERT_EQ(0, algif_save_animation(path.c_str(), &bmp, 1, nullptr, 0));
   ALGIF_RAW_ANIMATION *raw = algif_load_raw_animation(path.c_str());
   ASSERT_TRUE(raw);
   const ALGIF_RAW_FRAME *f = &raw->frames[0];
   const ALGIF_COLOR_TABLE *t = f->color_table.count ? &f->color_table : &raw->color_table;
   int x0 = -f->x_offset;   // the frame may leave the mask pixel out
   ASSERT_GE(f->bitmap->w + f->x_offset, 3);
   auto entry = [&](int x) { return t->colors[f->bitmap->line[0][x0 + x]]; };
   if (x0 >= 0) {
      EXPECT_EQ(f->transparent_index, f->bitmap->line[0][x0]) << "index 0 is the mask";
   }
   EXPECT_EQ(_rgb_scale_6[62], entry(1).r);
   EXPECT_EQ(0, entry(1).g);
   EXPECT_NE(f->transparent_index, f->bitmap->line[0][x0 + 2]) << "pink index 9 is opaque";
   EXPECT_EQ(255, entry(2).r);
   EXPECT_EQ(0, entry(2).g);
   EXPECT_EQ(255, entry(2).b);
   algif_destroy_raw_animation(raw);
   destroy_bitmap(bmp);
}

TEST_F(SaveAnimation, ReadsSubBitmapsAndVideoLikeBitmapsAlike)
{
   // Sub-bitmaps have rows that are not next to one another.
   BITMAP *parent = create_bitmap_ex(32, 20, 10);
   clear_to_color(parent, makecol32(9, 9, 9));
   BITMAP *a = draw({ "RGB", "Y.W" }, 32), *b = draw({ "KGB", "Y.." }, 32);
   blit(a, parent, 0, 0, 1, 1, 3, 2);
   blit(b, parent, 0, 0, 11, 5, 3, 2);
   BITMAP *subs[2] = { create_sub_bitmap(parent, 1, 1, 3, 2),
                       create_sub_bitmap(parent, 11, 5, 3, 2) };
   loaded back;
   save_and_load({ subs[0], subs[1] }, nullptr, 0, "sub_bitmaps", &back);
   ASSERT_EQ(2u, back.frames.size());
   EXPECT_EQ(pixels_of(a), pixels_of(back.frames[0]));
   EXPECT_EQ(pixels_of(b), pixels_of(back.frames[1]));
   for (BITMAP *bmp : { subs[0], subs[1], a, b, parent })
      destroy_bitmap(bmp);
}

namespace {

// A 24-bit bitmap whose colours come from f(x, y) (a mask pixel for -1).
template <class F>
BITMAP *rich(int w, int h, F f)
{
   BITMAP *bmp = create_bitmap_ex(24, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         int c = f(x, y);
         putpixel(bmp, x, y, c < 0 ? bitmap_mask_color(bmp) : c);
      }
   return bmp;
}

std::set<int> colours_of(BITMAP *bmp)
{
   std::set<int> s;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         s.insert(getpixel(bmp, x, y));
   return s;
}

}  // namespace

TEST_F(SaveAnimation, ExactWhileEveryFrameHasAtMost256Colours)
{
   // Three frames of 256 colours each (the first 255 and the mask), 767 in
   // all: local tables.  Each frame changes every pixel.  (A frame of 256
   // colours followed by the mask colour over one of them would need a
   // transparent index to be cleared, and so be reduced, as algif.h says.)
   std::vector<BITMAP *> bitmaps = {
      rich(16, 16, [](int x, int y) { return x + y == 0 ? -1 : makecol24(x * 16, y * 16, 7); }),
      rich(16, 16, [](int x, int y) { return makecol24(y * 16 + 1, 9, x * 16); }),
      rich(16, 16, [](int x, int y) { return makecol24(3, x * 16, y * 16); }),
   };
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "local_tables", &back);
   ASSERT_EQ(3u, back.frames.size());
   for (int i = 0; i < 3; i++)
      EXPECT_EQ(pixels_of(bitmaps[i]), pixels_of(back.frames[i])) << "frame " << i;
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);

   // 256 colours and no mask in all: one full table with no entry left for
   // a transparent index, so the second frame's unchanged pixels take an
   // index its changed ones do not use.
   auto grid = [](int x, int y) { return makecol24(x * 8, y * 32, 100); };
   std::vector<BITMAP *> full = {
      rich(32, 8, grid),
      rich(32, 8, [&](int x, int y) {
         return (x == 3 && y == 0) || (x == 20 && y == 7) ? grid(5, 1) : grid(x, y);
      }),
   };
   loaded one;
   save_and_load(full, nullptr, 0, "exactly_256", &one);
   ASSERT_EQ(2u, one.frames.size());
   for (int i = 0; i < 2; i++)
      EXPECT_EQ(pixels_of(full[i]), pixels_of(one.frames[i])) << "frame " << i;
   ASSERT_TRUE(one.raw);
   EXPECT_EQ(256, one.raw->color_table.count);
   const ALGIF_RAW_FRAME *f1 = &one.raw->frames[1];
   EXPECT_EQ(3, f1->x_offset);
   EXPECT_EQ(18, f1->bitmap->w);
   EXPECT_EQ(8, f1->bitmap->h);
   EXPECT_NE(-1, f1->transparent_index) << "142 of 144 pixels unchanged";
   for (BITMAP *b : full)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, ReducesOnlyFramesBeyond256Colours)
{
   // Frame 0: 40 x 40 of smooth colour (1600 colours, one a row and column)
   // with a masked corner; frame 1 the same with a small square moved in;
   // frame 2 has the square gone again, uncovering what frame 0 showed.
   auto sky = [](int x, int y) { return x < 4 && y < 4 ? -1 : makecol24(x * 6, y * 6, 128); };
   auto with_square = [&](int x, int y) {
      return x >= 20 && x < 24 && y >= 20 && y < 24 ? makecol24(255, 255, 0) : sky(x, y);
   };
   std::vector<BITMAP *> bitmaps = { rich(40, 40, sky), rich(40, 40, with_square),
                                     rich(40, 40, sky) };
   struct mode {
      const char *name;
      int flags;
      int worst, mean_x100;   // the largest error of a component, and its mean
      bool uncovered_as_before;
   };
   // Without dithering every pixel takes the nearest colour, and a colour
   // once reduced is reduced alike; dithering trades a larger error at a
   // pixel (at most the carried error, 40) for the right mean over an area,
   // and at the default quality keeps 128 colours; uncovered pixels get
   // the colours they had when those were near one kept, else their own
   // (16 of them: exact).
   const mode modes[] = {
      { "plain", ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY(100), 12, 400, true },
      { "dithered", 0, 40, 400, false },
   };
   for (const mode &m : modes) {
      loaded back;
      save_and_load(bitmaps, nullptr, 0, std::string("reduced_") + m.name, &back, m.flags);
      ASSERT_EQ(3u, back.frames.size()) << m.name;
      BITMAP *f0 = back.frames[0], *f1 = back.frames[1], *f2 = back.frames[2];
      EXPECT_LE(colours_of(f0).size(), 256u) << m.name << ": 255 colours and the mask";
      int worst = 0;
      long total = 0;
      for (int y = 0; y < 40; y++)
         for (int x = 0; x < 40; x++) {
            int want = getpixel(bitmaps[0], x, y), have = getpixel(f0, x, y);
            if (want == bitmap_mask_color(f0) || have == bitmap_mask_color(f0)) {
               EXPECT_EQ(want, have) << m.name << ": the mask colour stays at (" << x << ", "
                                     << y << ")";
               continue;
            }
            int e[3] = { abs(getr24(want) - getr24(have)), abs(getg24(want) - getg24(have)),
                         abs(getb24(want) - getb24(have)) };
            worst = std::max({ worst, e[0], e[1], e[2] });
            total += e[0] + e[1] + e[2];
         }
      EXPECT_LE(worst, m.worst) << m.name << ": the largest error of a component";
      EXPECT_LE(total * 100 / (3 * 1600), m.mean_x100)
         << m.name << ": the mean error of a component, times 100";
      for (int y = 0; y < 40; y++)
         for (int x = 0; x < 40; x++) {
            bool square = x >= 20 && x < 24 && y >= 20 && y < 24;
            if (square) {
               EXPECT_EQ(makecol24(255, 255, 0), getpixel(f1, x, y))
                  << m.name << ": the new square is exact";
               int have = getpixel(f2, x, y);
               if (m.uncovered_as_before || have != getpixel(bitmaps[2], x, y)) {
                  EXPECT_EQ(getpixel(f0, x, y), have)
                     << m.name << ": uncovered pixels at (" << x << ", " << y << ")";
               }
            }
            else {
               EXPECT_EQ(getpixel(f0, x, y), getpixel(f1, x, y))
                  << m.name << ": still pixels at (" << x << ", " << y << ") keep their colour";
               EXPECT_EQ(getpixel(f0, x, y), getpixel(f2, x, y))
                  << m.name << ": still pixels at (" << x << ", " << y << ") keep their colour";
            }
         }
   }
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

// The error of a picture as the eye sees it from a little way off: each
// component averaged over 3 x 3 pixels in both pictures (so that dithering
// counts by the mean it gives an area, as the eye takes it in), weighed as
// the reduction weighs them (green 4, red 3, blue 2), mean squared over the
// picture.
double seen_error(BITMAP *want, BITMAP *have)
{
   double total = 0;
   const int weight[3] = { 3, 4, 2 };
   for (int y = 1; y + 1 < want->h; y++)
      for (int x = 1; x + 1 < want->w; x++) {
         int sum[2][3] = { { 0, 0, 0 }, { 0, 0, 0 } };
         for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
               for (int p = 0; p < 2; p++) {
                  int c = getpixel(p ? have : want, x + dx, y + dy);
                  sum[p][0] += getr24(c);
                  sum[p][1] += getg24(c);
                  sum[p][2] += getb24(c);
               }
         for (int a = 0; a < 3; a++) {
            double d = (sum[0][a] - sum[1][a]) / 9.0;
            total += weight[a] * d * d;
         }
      }
   return total / ((want->w - 2) * (want->h - 2));
}

TEST_F(SaveAnimation, ReducedFramesLookCloseToTheirPictures)
{
   // Six frames of a panned plasma of 96 x 72, every pixel of its own
   // colour: each frame is reduced whole.  The floors are twice what the
   // saver gave when they were set (dithered 1.6 at the default quality,
   // 0.5 at 100; at quality 60, 17 colours, 75 dithered and 157 not), so
   // that a change in the reduction that makes pictures visibly worse fails
   // here; and with few colours dithering must beat nearest colours, which
   // make bands.
   std::vector<BITMAP *> bitmaps;
   for (int i = 0; i < 6; i++)
      bitmaps.push_back(rich(96, 72, [i](int x, int y) {
         double px = x + 3 * i;
         double v = sin(px / 11.0) + sin(y / 7.0 + i * 0.3) + sin((px + y) / 15.0);
         return makecol24(128 + (int)(120 * sin(v)), 128 + (int)(120 * sin(v + 2.1)),
                          128 + (int)(120 * sin(v + 4.2)));
      }));
   struct floor_case {
      const char *name;
      int flags;
      double floor;
   } cases[] = {
      { "dithered", 0, 3.2 },
      { "dithered_best", ALGIF_SAVE_QUALITY(100), 1.0 },
      { "dithered_few", ALGIF_SAVE_QUALITY(60), 150 },
      { "nearest_few", ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY(60), 320 },
   };
   double dithered = 0, nearest = 0;
   for (const floor_case &c : cases) {
      loaded back;
      save_and_load(bitmaps, nullptr, 0, std::string("floor_") + c.name, &back, c.flags);
      ASSERT_EQ(6u, back.frames.size()) << c.name;
      double worst = 0;
      for (size_t i = 0; i < bitmaps.size(); i++)
         worst = std::max(worst, seen_error(bitmaps[i], back.frames[i]));
      EXPECT_LE(worst, c.floor) << c.name << ": the error of the worst frame";
      if (c.flags == ALGIF_SAVE_QUALITY(60))
         dithered = worst;
      if (c.flags == (ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY(60)))
         nearest = worst;
   }
   EXPECT_LT(dithered, nearest) << "dithering keeps the colours of areas";
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, LargeFramesAreReducedAsCloselyAsSmallOnes)
{
   // A frame of 131,072 pixels or more makes its palette from a quarter of
   // them.  Two frames of 512 x 288 of the plasma above, drawn a little
   // over five times as large (about as many pixels to a colour), the
   // second panned.  The saver gave 1.48 and 1.32 (1.48 and 1.29 counting
   // every pixel, 1.61 and 1.36 counting every other one of every other
   // row); the floor, twice that, is the small frames' at the default
   // quality.
   std::vector<BITMAP *> bitmaps;
   for (int i = 0; i < 2; i++)
      bitmaps.push_back(rich(512, 288, [i](int x, int y) {
         double px = (x + 16 * i) / 5.33, py = y / 4.0;
         double v = sin(px / 11.0) + sin(py / 7.0 + i * 0.3) + sin((px + py) / 15.0);
         return makecol24(128 + (int)(120 * sin(v)), 128 + (int)(120 * sin(v + 2.1)),
                          128 + (int)(120 * sin(v + 4.2)));
      }));
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "floor_large", &back);
   ASSERT_EQ(2u, back.frames.size());
   for (size_t i = 0; i < bitmaps.size(); i++)
      EXPECT_LE(seen_error(bitmaps[i], back.frames[i]), 3.2) << "frame " << i;
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, ThinLinesOfLargeFramesKeepTheirColours)
{
   // A large frame's palette comes from a quarter of its pixels; a line one
   // pixel thin, across or down or aslant, must still be among them, or its
   // colour gets no entry and it comes out in the background's.  Over a
   // gradient of blues of thousands of colours, three such lines in
   // colours of their own: each comes back in its colour, on average
   // within a few steps.
   struct line {
      const char *name;
      int r, g, b;
      bool (*on)(int x, int y);
   };
   const line lines[] = {
      { "down", 250, 30, 30, [](int x, int) { return x == 101; } },
      { "across", 30, 240, 30, [](int, int y) { return y == 77; } },
      { "aslant", 240, 240, 30, [](int x, int y) { return x + y == 301; } },
   };
   BITMAP *bmp = rich(512, 288, [&lines](int x, int y) {
      for (const line &l : lines)
         if (l.on(x, y))
            return makecol24(l.r, l.g, l.b);
      return makecol24(20 + x / 8, 40 + y / 2, 100 + (x + y) / 6);
   });
   loaded back;
   save_and_load({ bmp }, nullptr, 0, "thin_lines", &back);
   ASSERT_EQ(1u, back.frames.size());
   for (const line &l : lines) {
      double sum[3] = { 0, 0, 0 };
      int n = 0;
      for (int y = 0; y < 288; y++)
         for (int x = 0; x < 512; x++)
            if (l.on(x, y)) {
               int c = getpixel(back.frames[0], x, y);
               sum[0] += getr24(c), sum[1] += getg24(c), sum[2] += getb24(c);
               n++;
            }
      EXPECT_NEAR(l.r, sum[0] / n, 8) << l.name << ": red";
      EXPECT_NEAR(l.g, sum[1] / n, 8) << l.name << ": green";
      EXPECT_NEAR(l.b, sum[2] / n, 8) << l.name << ": blue";
   }
   destroy_bitmap(bmp);
}

TEST_F(SaveAnimation, FewChangedPixelsOfALargeFrameAreAllCounted)
{
   // A large frame whose rectangle holds few changed pixels (here 320
   // scattered over 640 x 480, each of its own colour) counts them all for
   // its palette: a quarter of them would leave most colours without an
   // entry, or, when none of them happens to be picked, no palette at all.
   // A third frame, of another colour, keeps the second from staying in
   // view (a frame that stays takes its palette from its colours).
   BITMAP *still = rich(640, 480, [](int, int) { return makecol24(100, 100, 100); });
   BITMAP *after = rich(640, 480, [](int, int) { return makecol24(30, 60, 200); });
   BITMAP *dots = create_bitmap_ex(24, 640, 480);
   blit(still, dots, 0, 0, 0, 0, 640, 480);
   auto dot = [](int i, int *x, int *y, int *c) {
      *x = 2 + i * 37 % 636, *y = 2 + i * 53 % 476;
      *c = makecol24(i * 13 & 255, (255 - i * 7) & 255, i * 29 & 255);
   };
   for (int i = 0; i < 320; i++) {
      int x, y, c;
      dot(i, &x, &y, &c);
      putpixel(dots, x, y, c);
   }
   loaded back;
   save_and_load({ still, dots, after }, nullptr, 0, "few_changed", &back);
   ASSERT_EQ(3u, back.frames.size());
   double total = 0;
   for (int i = 0; i < 320; i++) {
      int x, y, c;
      dot(i, &x, &y, &c);
      int have = getpixel(back.frames[1], x, y);
      int d[3] = { getr24(c) - getr24(have), getg24(c) - getg24(have), getb24(c) - getb24(have) };
      total += 3 * d[0] * d[0] + 4 * d[1] * d[1] + 2 * d[2] * d[2];
   }
   // 1,052 counted whole, 3,555 from a quarter; the floor is twice the first.
   EXPECT_LE(total / 320, 2100.0) << "the mean distance of a dot from its colour";
   destroy_bitmap(still);
   destroy_bitmap(dots);
   destroy_bitmap(after);
}

TEST_F(SaveAnimation, PixelsChangedHereAndThereAreEachReduced)
{
   // A reduced frame is worked on row by row in the runs that hold its
   // changed pixels, found 16 pixels at a time, not over its rectangle.
   // Here dots of 512 colours stand at the edges of those groups, at the
   // ends of rows not a multiple of 16 wide, and 8 and 9 pixels apart (a
   // gap that joins runs and one that does not), over a still grey: each
   // must be drawn near its own colour, and the grey between them must not
   // move, dithered or not.
   const int W = 100, H = 64;
   const int xs[] = { 0, 15, 16, 31, 32, 41, 50, W - 1 };
   auto dot = [&](int x, int y) {
      for (int i = 0; i < 8; i++)
         if (x == xs[i])
            return makecol24(y * 4, i * 32 + (y & 7) * 4, 255 - y * 4);
      return -1;
   };
   BITMAP *grey = rich(W, H, [](int, int) { return makecol24(128, 128, 128); });
   BITMAP *dots = rich(W, H, [&](int x, int y) {
      int c = dot(x, y);
      return c >= 0 ? c : makecol24(128, 128, 128);
   });
   BITMAP *after = rich(W, H, [](int, int) { return makecol24(20, 40, 60); });
   for (int flags : { ALGIF_SAVE_QUALITY(100), ALGIF_SAVE_QUALITY(100) | ALGIF_SAVE_NO_DITHER }) {
      loaded back;
      save_and_load({ grey, dots, after }, nullptr, 0, "here_and_there", &back, flags);
      ASSERT_EQ(0, back.result) << flags;
      ASSERT_EQ(3u, back.frames.size()) << flags;
      double total = 0, worst = 0;
      for (int y = 0; y < H; y++)
         for (int x = 0; x < W; x++) {
            int have = getpixel(back.frames[1], x, y), c = dot(x, y);
            if (c < 0) {
               ASSERT_EQ(makecol24(128, 128, 128), have) << flags << " at " << x << "," << y;
               continue;
            }
            int d[3] = { getr24(c) - getr24(have), getg24(c) - getg24(have),
                         getb24(c) - getb24(have) };
            double dist = 3 * d[0] * d[0] + 4 * d[1] * d[1] + 2 * d[2] * d[2];
            total += dist;
            worst = std::max(worst, dist);
         }
      // Measured: a mean of 37 and a worst of 324, dithered or not (255
      // colours for 512); the floors are twice that.  A dot left out of
      // the runs keeps a colour no table holds, and one given an error
      // that belongs elsewhere a colour far from its own.
      EXPECT_LE(total / (8 * H), 75.0) << flags << ": the mean distance of a dot";
      EXPECT_LE(worst, 650.0) << flags << ": the farthest dot";
   }
   destroy_bitmap(grey);
   destroy_bitmap(dots);
   destroy_bitmap(after);
}

TEST_F(SaveAnimation, ManyColoursWithoutDitheringTakeTheNearestKept)
{
   // Without dithering a pixel takes the colour kept nearest to its own,
   // and a colour once reduced is reduced alike later: so also when the
   // colours are many (here 16,384 colours in over 4,000 cells of 4 x 4 x 4,
   // mapped through the cells rather than through a map of every colour).
   // The colours a pixel could have taken are those the frame shows; the
   // second frame covers a square, which the third uncovers.
   auto many = [](int x, int y) {
      return makecol24(x * 2, y * 2, (x * 7 + y * 13) * 5 & 255);
   };
   auto square = [&](int x, int y) {
      return x >= 40 && x < 56 && y >= 40 && y < 56 ? makecol24(255, 255, 0) : many(x, y);
   };
   std::vector<BITMAP *> bitmaps = { rich(128, 128, many), rich(128, 128, square),
                                     rich(128, 128, many) };
   loaded back;
   save_and_load(bitmaps, nullptr, 0, "many_plain", &back,
                 ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY(100));
   ASSERT_EQ(3u, back.frames.size());
   auto dist = [](int a, int b) {
      int d[3] = { getr24(a) - getr24(b), getg24(a) - getg24(b), getb24(a) - getb24(b) };
      return 3 * d[0] * d[0] + 4 * d[1] * d[1] + 2 * d[2] * d[2];
   };
   std::set<int> kept = colours_of(back.frames[0]);
   EXPECT_GT(kept.size(), 200u);
   long farther = 0, excess = 0;
   for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
         int want = many(x, y), have = getpixel(back.frames[0], x, y);
         int best = 1 << 30;
         for (int k : kept)
            best = std::min(best, dist(want, k));
         farther += dist(want, have) > best;
         excess += dist(want, have) - best;
         EXPECT_EQ(have, getpixel(back.frames[2], x, y))
            << "(" << x << ", " << y << ") as before the square covered it";
      }
   // The cache searches a cell's entry and its 7 nearest entries: 75
   // pixels (0.5 %) get a colour a little farther than the nearest, a
   // distance of 0.8 more on average over all pixels; the cell's entry
   // alone gave 659 and 9.0.
   EXPECT_LE(farther, 128 * 128 / 100) << "pixels given a colour farther than the nearest";
   EXPECT_LE(excess, 128 * 128 * 2) << "their distance beyond the nearest, over all pixels";
   for (BITMAP *b : bitmaps)
      destroy_bitmap(b);
}

TEST_F(SaveAnimation, FramesAfterAReducedOneMayTakeNearColours)
{
   // Frame 0 is noise of thousands of colours (reduced: the animation is
   // not exact from then on); the frames after it are gradients of 180
   // colours or fewer each that differ from frame 0 everywhere (odd blues
   // against even).  At the default quality the encoder may write, for a
   // pixel of those frames, a colour of its table within a distance of 64
   // (under three steps of every component) where that makes its strings
   // longer: every pixel is seen within that of its colour, and the file
   // is smaller than at quality 100, where those frames are exact.  In the
   // second animation one column in eight stands still over eight frames
   // while the others move, too few for the still ones to be left
   // transparent, so they are drawn again in every frame: a colour already
   // near its own must not be moved to another near one, frame after
   // frame, until it is far.
   auto noise = [] {
      uint32_t seed = 3;
      return rich(120, 90, [&seed](int, int) {
         seed = seed * 1103515245u + 12345u;
         return makecol24((int)(seed >> 24), (int)(seed >> 16) & 255,
                          1 + 2 * ((seed >> 8) & 127));
      });
   };
   auto gradient = [](int t) {
      return makecol24(40 + t, 60 + t / 2, 2 * (t / 3));
   };
   struct animation {
      const char *name;
      int frames;
      std::function<int(int, int, int)> colour;   // frame, x, y
   } animations[] = {
      { "moving", 4,
        [&](int i, int x, int y) { return gradient((x + y / 3 + 2 * i) * 180 / 160); } },
      { "some_still", 9,
        [&](int i, int x, int y) {
           return gradient((x + y / 3 + (x % 8 ? 3 * i : 0)) * 180 / 170);
        } },
   };
   auto weighted = [](int a, int b) {
      int dr = getr24(a) - getr24(b), dg = getg24(a) - getg24(b), db = getb24(a) - getb24(b);
      return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
   };
   for (const animation &a : animations) {
      std::vector<BITMAP *> bitmaps = { noise() };
      for (int i = 1; i < a.frames; i++)
         bitmaps.push_back(rich(120, 90, [&, i](int x, int y) { return a.colour(i, x, y); }));
      long size[2] = { 0, 0 };
      for (int exact = 0; exact < 2; exact++) {
         loaded back;
         save_and_load(bitmaps, nullptr, 0, std::string("near_") + a.name, &back,
                       exact ? ALGIF_SAVE_QUALITY(100) : 0);
         ASSERT_EQ(bitmaps.size(), back.frames.size()) << a.name;
         long changed = 0;
         int worst = 0;
         for (size_t i = 1; i < bitmaps.size(); i++)
            for (int y = 0; y < 90; y++)
               for (int x = 0; x < 120; x++) {
                  int want = getpixel(bitmaps[i], x, y), have = getpixel(back.frames[i], x, y);
                  changed += want != have;
                  worst = std::max(worst, weighted(want, have));
               }
         EXPECT_LE(worst, exact ? 0 : 64) << a.name << " at quality " << (exact ? 100 : 90)
                                          << ": the farthest colour seen from its own";
         if (!exact) {
            EXPECT_GT(changed, 0) << a.name << ": near colours taken";
         }
         size[exact] = (long)read_file(back.path).size();
      }
      EXPECT_LT(size[0], size[1]) << a.name << ": near colours make the file smaller";
      for (BITMAP *b : bitmaps)
         destroy_bitmap(b);
   }
}

TEST_F(SaveAnimation, MixedAnimationsKeepTheirFramesAndMasksAtEveryQuality)
{
   // Small random animations that mix frames of few colours, noise and
   // gradients (reduced, then later frames with near colours), frames
   // that change a little, and the mask colour here and there, saved at
   // several qualities with and without dithering: every save succeeds,
   // every frame comes back, and the mask colour stays exactly where it
   // was and nowhere else, whatever was reduced around it.  Under the
   // sanitizers this walks the saver's rectangles, candidates and tables
   // at odd sizes.  The last rounds are larger, so that noise without
   // dithering fills thousands of cells of colours and is mapped through
   // them.
   uint32_t seed = 11;
   auto next = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      return (int)((seed >> 8) % (uint32_t)n);
   };
   const int qualities[] = { 0, 1, 30, 60, 90, 100 };
   for (int round = 0; round < 42; round++) {
      bool large = round >= 36;
      int w = large ? 90 + next(40) : 1 + next(70), h = large ? 60 + next(30) : 1 + next(50);
      int count = 1 + next(5);
      std::vector<BITMAP *> bitmaps;
      for (int i = 0; i < count; i++) {
         int kind = i > 0 ? next(4) : next(3);
         uint32_t base = seed;
         bitmaps.push_back(rich(w, h, [&, kind, i, base](int x, int y) {
            uint32_t r = (base ^ (uint32_t)(x * 7919 + y * 104729)) * 2654435761u;
            if ((r >> 7) % 23 == 0)
               return -1;   // the mask colour
            switch (kind) {
            case 0:   // few colours
               return makecol24(40 * ((x / 5 + y / 3) % 6), 80, 30 * (int)(r >> 29));
            case 1:   // noise
               return makecol24((int)(r >> 24), (int)(r >> 16) & 255, (int)(r >> 8) & 255);
            case 2:   // a gradient
               return makecol24((x * 255) / w, (y * 255) / h, (x + y + 17 * i) & 255);
            default: {   // the frame before, a little changed
               int c = getpixel(bitmaps[i - 1], x, y);
               return (r >> 5) % 9 == 0 ? makecol24(getr24(c) ^ 3, getg24(c), getb24(c)) : c;
            }
            }
         }));
      }
      int quality = qualities[next(6)];
      bool plain = next(2) != 0;
      if (large)
         plain = round % 2 == 0;
      int flags = ALGIF_SAVE_QUALITY(quality) | (plain ? ALGIF_SAVE_NO_DITHER : 0);
      std::string what = "round " + std::to_string(round) + " (" + std::to_string(w) + "x" +
                         std::to_string(h) + ", " + std::to_string(count) + " frames, quality " +
                         std::to_string(quality) + (flags & ALGIF_SAVE_NO_DITHER ? ", plain)" : ")");
      loaded back;
      save_and_load(bitmaps, nullptr, 0, "mixed", &back, flags);
      ASSERT_EQ(0, back.result) << what;
      ASSERT_EQ(bitmaps.size(), back.frames.size()) << what;
      for (int i = 0; i < count; i++) {
         long wrong = 0;
         for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
               bool want = getpixel(bitmaps[i], x, y) == bitmap_mask_color(bitmaps[i]);
               bool have = getpixel(back.frames[i], x, y) == bitmap_mask_color(back.frames[i]);
               wrong += want != have;
            }
         EXPECT_EQ(0, wrong) << what << ", frame " << i << ": pixels masked or not as drawn";
      }
      for (BITMAP *b : bitmaps)
         destroy_bitmap(b);
   }
}

TEST_F(SaveAnimation, AFrameThatStaysGetsTheFinerPalette)
{
   // A smooth sky of 160 x 120 with 600-odd colours, each a step from the
   // next.  Shown as a still (one frame) it gets the finer palette: its own
   // colours, up to 255.  Redrawn by the next frame (shifted a row at a
   // time) the same picture gets the quality's 128 colours made from cells,
   // which band such a sky; the still must be seen closer to the picture.
   // The floor is twice what the saver gave when it was set (0.70, against
   // 3.97 for the first of the moving frames).
   auto sky = [](int shift) {
      return rich(160, 120, [shift](int x, int y) {
         int t = y + shift;
         return makecol24(30 + t * 220 / 140, 70 + t * 130 / 140, 160 + x / 40);
      });
   };
   std::vector<BITMAP *> still = { sky(0) };
   std::vector<BITMAP *> moving = { sky(0), sky(1), sky(2) };
   loaded alone, redrawn;
   save_and_load(still, nullptr, 0, "stays_still", &alone);
   save_and_load(moving, nullptr, 0, "stays_moving", &redrawn);
   ASSERT_EQ(1u, alone.frames.size());
   ASSERT_EQ(3u, redrawn.frames.size());
   double still_error = seen_error(still[0], alone.frames[0]);
   double moving_error = seen_error(moving[0], redrawn.frames[0]);
   EXPECT_LE(still_error, 1.4);
   EXPECT_LT(still_error, moving_error) << "the still has the finer palette";
   for (BITMAP *b : moving)
      destroy_bitmap(b);
   destroy_bitmap(still[0]);
}

namespace {

// A frame source over an array: every frame is drawn into one bitmap, as a
// recording kept in another form would be, and every request is noted.
struct array_source {
   std::vector<BITMAP *> frames;
   BITMAP *canvas = nullptr;
   std::vector<int> asked;
   int fail_at = -1;          // the request (by number) that gets null
   BITMAP *wrong = nullptr;   // given instead of frame 1, when set
};

BITMAP *draw_from_array(void *user, int i)
{
   array_source *s = static_cast<array_source *>(user);
   s->asked.push_back(i);
   if ((int)s->asked.size() - 1 == s->fail_at)
      return nullptr;
   if (i == 1 && s->wrong)
      return s->wrong;
   BITMAP *f = s->frames[i];
   if (!s->canvas)
      s->canvas = create_bitmap_ex(bitmap_color_depth(f), f->w, f->h);
   // scribbled over first: the saver must not rely on what it held before
   clear_to_color(s->canvas, makecol_depth(bitmap_color_depth(f), 1, 2, 3));
   blit(f, s->canvas, 0, 0, 0, 0, f->w, f->h);
   return s->canvas;
}

}  // namespace

TEST_F(SaveAnimation, FrameSourceGivesTheFileOfTheArray)
{
   // A gradient of 600 colours makes local tables (three key buffers).
   auto gradient = [](int shift) {
      return rich(30, 20, [shift](int x, int y) {
         return (x + y) % 7 == 0 ? -1 : makecol24((x * 8 + shift) & 255, y * 12, 100);
      });
   };
   struct animation {
      const char *name;
      std::vector<BITMAP *> frames;
   };
   std::vector<animation> animations = {
      { "sprite_moving", { draw({ "RG..", "BY.." }, 24), draw({ ".RG.", ".BY." }, 24),
                           draw({ ".RG.", ".BY." }, 24), draw({ "..RG", "..BY" }, 24) } },
      { "opaque_with_repeats", { draw({ "WWK", "CCC" }, 32), draw({ "WWK", "CCC" }, 32),
                                 draw({ "WKW", "CCC" }, 32), draw({ "KWW", "CCC" }, 32),
                                 draw({ "KWW", "CCC" }, 32) } },
      { "local_tables", { gradient(0), gradient(3), gradient(3), gradient(9), gradient(1) } },
   };
   const int durations[5] = { 4, 5, 6, 7, 8 };
   for (animation &a : animations) {
      int n = (int)a.frames.size();
      std::string from_array = fresh_temp_path(std::string(a.name) + "_array.gif");
      std::string from_source = fresh_temp_path(std::string(a.name) + "_source.gif");
      ASSERT_EQ(0, algif_save_animation(from_array.c_str(), a.frames.data(), n, durations, 0));
      array_source s;
      s.frames = a.frames;
      ASSERT_EQ(0, algif_save_frames(from_source.c_str(), n, draw_from_array, &s, durations, 0,
                                     0))
         << a.name;
      EXPECT_EQ(read_file(from_array), read_file(from_source)) << a.name;

      // Frame 0, every frame in order, then an increasing run from 0.
      std::vector<int> want = { 0 };
      for (int i = 0; i < n; i++)
         want.push_back(i);
      ASSERT_GT(s.asked.size(), want.size()) << a.name;
      std::vector<int> first(s.asked.begin(), s.asked.begin() + (long)want.size());
      EXPECT_EQ(want, first) << a.name;
      std::vector<int> second(s.asked.begin() + (long)want.size(), s.asked.end());
      EXPECT_EQ(0, second.front()) << a.name;
      EXPECT_TRUE(std::is_sorted(second.begin(), second.end()) &&
                  std::adjacent_find(second.begin(), second.end()) == second.end())
         << a.name << ": the second pass asks in increasing order";
      if (s.canvas)
         destroy_bitmap(s.canvas);
      for (BITMAP *b : a.frames)
         destroy_bitmap(b);
   }
}

TEST_F(SaveAnimation, FrameSourceFailuresWriteNothing)
{
   BITMAP *a = draw({ "RG", "B." }, 24), *b = draw({ "GR", ".B" }, 24);
   BITMAP *wide = draw({ "RGB", "B.." }, 24), *deep = create_bitmap_ex(24, 2, 2);
   const int ok[3] = { 5, 5, 5 };
   struct failure {
      const char *name;
      int fail_at;          // request number that gets null, or -1
      BITMAP *wrong;        // given for frame 1, or null
      ALGIF_FRAME_SOURCE source;
      int count, flags;
   };
   const failure cases[] = {
      { "null_at_the_size", 0, nullptr, draw_from_array, 3, 0 },
      { "null_in_the_first_pass", 2, nullptr, draw_from_array, 3, 0 },
      { "null_in_the_second_pass", 5, nullptr, draw_from_array, 3, 0 },
      { "other_size", -1, wide, draw_from_array, 3, 0 },
      { "no_source", -1, nullptr, nullptr, 3, 0 },
      { "no_frames", -1, nullptr, draw_from_array, 0, 0 },
      { "unknown_flag", -1, nullptr, draw_from_array, 3, 4 },
      { "quality_above_100", -1, nullptr, draw_from_array, 3, ALGIF_SAVE_QUALITY(101) },
   };
   for (const failure &c : cases) {
      array_source s;
      s.frames = { a, b, a };
      s.fail_at = c.fail_at;
      s.wrong = c.wrong;
      std::string path = fresh_temp_path(std::string(c.name) + ".gif");
      EXPECT_EQ(-2, algif_save_frames(path.c_str(), c.count, c.source, &s, ok, 0, c.flags))
         << c.name;
      EXPECT_FALSE(file_exists(path)) << c.name;
      if (s.canvas)
         destroy_bitmap(s.canvas);
   }
   for (BITMAP *bmp : { a, b, wide, deep })
      destroy_bitmap(bmp);
}

TEST_F(SaveAnimation, OpaqueSavesKeepMagicPinkAndIndexZeroAsColours)
{
   // Magic pink text on a picture drawn in full (the game's rest time), and
   // index 0 of an 8-bit bitmap: colours like any other, nothing transparent.
   BITMAP *truecolour = draw({ "WWWW", "WWWW" }, 24);
   putpixel(truecolour, 1, 0, makecol24(255, 0, 255));
   BITMAP *paletted = create_bitmap_ex(8, 4, 2);
   clear_to_color(paletted, 5);   // W
   putpixel(paletted, 2, 1, 0);
   struct row {
      BITMAP *bmp;
      int x, y, r, g, b;   // the pixel and the colour it must keep
   };
   const row rows[] = {
      { truecolour, 1, 0, 255, 0, 255 },
      { paletted, 2, 1, _rgb_scale_6[40], _rgb_scale_6[20], _rgb_scale_6[10] },
   };
   for (const row &r : rows) {
      array_source s;
      s.frames = { r.bmp };
      std::string path = fresh_temp_path("opaque.gif");
      ASSERT_EQ(0, algif_save_frames(path.c_str(), 1, draw_from_array, &s, nullptr, -1,
                                     ALGIF_SAVE_OPAQUE));
      ALGIF_RAW_ANIMATION *raw = algif_load_raw_animation(path.c_str());
      ASSERT_TRUE(raw);
      const ALGIF_RAW_FRAME *f = &raw->frames[0];
      ASSERT_EQ(0, f->x_offset);
      ASSERT_EQ(4, f->bitmap->w) << "the whole picture is drawn";
      ASSERT_EQ(2, f->bitmap->h);
      const ALGIF_COLOR_TABLE *t = f->color_table.count ? &f->color_table : &raw->color_table;
      int index = f->bitmap->line[r.y][r.x];
      EXPECT_NE(f->transparent_index, index) << "depth " << bitmap_color_depth(r.bmp);
      EXPECT_EQ(r.r, t->colors[index].r) << "depth " << bitmap_color_depth(r.bmp);
      EXPECT_EQ(r.g, t->colors[index].g);
      EXPECT_EQ(r.b, t->colors[index].b);
      algif_destroy_raw_animation(raw);
      if (s.canvas)
         destroy_bitmap(s.canvas);
   }
   destroy_bitmap(truecolour);
   destroy_bitmap(paletted);
}

// algif_save_optimized on a raw animation: magic pink is a colour there
// (no frame turns transparent), equal pictures in a row become one frame
// that lasts their delays, a comment stays before the frame it stood
// before, and what the file shows is what the animation showed.
TEST_F(SaveAnimation, OptimisedCopyShowsTheSameWithItsBlocks)
{
   ALGIF_RAW_ANIMATION *a = algif_create_raw_animation(3);
   ASSERT_TRUE(a);
   a->width = 8;
   a->height = 4;
   a->loop_count = 0;
   a->color_table.count = 4;
   const int rgb[4][3] = { { 0, 0, 0 }, { 255, 0, 255 }, { 255, 0, 0 }, { 0, 0, 255 } };
   for (int i = 0; i < 4; i++) {
      a->color_table.colors[i].r = (unsigned char)rgb[i][0];
      a->color_table.colors[i].g = (unsigned char)rgb[i][1];
      a->color_table.colors[i].b = (unsigned char)rgb[i][2];
   }
   const int boxes[3][4] = { { 0, 0, 8, 4 }, { 3, 1, 2, 2 }, { 3, 1, 1, 1 } };
   for (int i = 0; i < 3; i++) {
      ALGIF_RAW_FRAME *f = &a->frames[i];
      f->bitmap = create_bitmap_ex(8, boxes[i][2], boxes[i][3]);
      clear_to_color(f->bitmap, i == 0 ? 0 : 2);
      f->x_offset = boxes[i][0];
      f->y_offset = boxes[i][1];
      f->delay = 10;
      f->disposal = 1;
      f->transparent_index = -1;
   }
   putpixel(a->frames[0].bitmap, 6, 2, 1);   // pink, a colour
   putpixel(a->frames[0].bitmap, 0, 3, 3);
   const unsigned char comment[] = { 5, 'h', 'e', 'l', 'l', 'o', 0 };
   a->extensions = (ALGIF_EXTENSION *)calloc(1, sizeof *a->extensions);
   a->extensions[0].label = 0xFE;
   a->extensions[0].frame = 1;
   a->extensions[0].size = (int)sizeof comment;
   a->extensions[0].data = (unsigned char *)malloc(sizeof comment);
   memcpy(a->extensions[0].data, comment, sizeof comment);
   a->extension_count = 1;

   set_color_depth(32);
   auto pictures = [](ALGIF_RAW_ANIMATION *anim) {
      BITMAP *screen = create_bitmap_ex(32, anim->width, anim->height);
      std::vector<std::vector<int>> shown;
      for (int i = 0; i < anim->frame_count; i++) {
         algif_render_frame(anim, screen, i, 0, 0);
         std::vector<int> picture;
         for (int y = 0; y < screen->h; y++)
            for (int x = 0; x < screen->w; x++)
               picture.push_back(getpixel(screen, x, y));
         shown.push_back(picture);
      }
      destroy_bitmap(screen);
      return shown;
   };
   std::vector<std::vector<int>> want = pictures(a);
   for (int lossy : { 0, 255 }) {
      std::string path = fresh_temp_path("optimised-" + std::to_string(lossy) + ".gif");
      ASSERT_EQ(0, algif_save_optimized(path.c_str(), a, ALGIF_SAVE_LOSSY(lossy))) << lossy;
      ALGIF_RAW_ANIMATION *back = algif_load_raw_animation(path.c_str());
      ASSERT_TRUE(back) << lossy;
      ASSERT_EQ(2, back->frame_count) << lossy << ": the two equal pictures as one frame";
      EXPECT_EQ(10, back->frames[0].delay) << lossy;
      EXPECT_EQ(20, back->frames[1].delay) << lossy;
      EXPECT_EQ(0, back->loop_count) << lossy;
      std::vector<std::vector<int>> have = pictures(back);
      EXPECT_EQ(want[0], have[0]) << lossy << ": the first picture, pink as a colour";
      EXPECT_EQ(want[2], have[1]) << lossy << ": the second picture";
      ASSERT_EQ(1, back->extension_count) << lossy;
      EXPECT_EQ(1, back->extensions[0].frame) << lossy << ": the comment before frame 1";
      EXPECT_EQ(std::vector<unsigned char>(comment, comment + sizeof comment),
                std::vector<unsigned char>(back->extensions[0].data,
                                           back->extensions[0].data + back->extensions[0].size))
         << lossy;
      algif_destroy_raw_animation(back);
   }
   algif_destroy_raw_animation(a);
}
