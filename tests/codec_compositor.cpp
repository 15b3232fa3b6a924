// Frame compositing (algif_render_frame), the two loaders built on it
// (load_gif, algif_load_animation) and the rule by which they refuse a
// picture its file does not pay for (algif_shown_size_fits).  Pictures are compared as rows of
// letters: M is the target's mask colour, 0-3 the global table's entries,
// a-d a local table's, z black (a zero table entry), . what the target held
// before.
#include "files.h"
#include "gif_bytes.h"
#include "pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef letter_picture picture;

struct colour { char key; int r, g, b; };

// Distinct at every depth (15-bit keeps 5 bits a component), and none near
// the mask colour (255, 0, 255).
const colour GLOBAL[4] = { { '0', 248, 0, 0 }, { '1', 0, 248, 0 }, { '2', 0, 0, 248 },
                           { '3', 248, 248, 0 } };
const colour LOCAL[4] = { { 'a', 128, 128, 128 }, { 'b', 64, 0, 128 }, { 'c', 0, 128, 64 },
                          { 'd', 200, 104, 0 } };
const colour BEFORE = { '.', 16, 32, 64 };
const colour BLACK = { 'z', 0, 0, 0 };

void fill_table(ALGIF_COLOR_TABLE *t, const colour *c)
{
   t->count = 4;
   for (int i = 0; i < 4; i++) {
      t->colors[i].r = (unsigned char)c[i].r;
      t->colors[i].g = (unsigned char)c[i].g;
      t->colors[i].b = (unsigned char)c[i].b;
   }
}

int colour_value(const colour &c, int depth)
{
   return makecol_depth(depth, c.r, c.g, c.b);
}

// The picture on bmp, one letter a pixel: 'M' for the mask colour, '?' for
// an unknown colour.
picture read_picture(BITMAP *bmp)
{
   std::vector<colour> keys = { BEFORE, BLACK };
   keys.insert(keys.end(), GLOBAL, GLOBAL + 4);
   keys.insert(keys.end(), LOCAL, LOCAL + 4);
   return read_letters(bmp, [&](BITMAP *b, int p) {
      if (p == bitmap_mask_color(b))
         return 'M';
      for (const colour &c : keys)
         if (p == colour_value(c, bitmap_color_depth(b)))
            return c.key;
      return '?';
   });
}

// One frame written readably: its rectangle, its indices as digits in row
// order, its disposal and transparent index, and whether it carries the
// local table (a-d) rather than using the global one (0-3).
struct readable_frame {
   int x, y, w, h;
   std::string pixels;
   int disposal = 0;
   int transparent = -1;
   bool local = false;
   int missing = 0;          // pixels at the end of the stored order
   bool interlaced = false;  // stored in the four interlace passes
};

ALGIF_RAW_ANIMATION *make_animation(int w, int h, const std::vector<readable_frame> &frames)
{
   ALGIF_RAW_ANIMATION *a = algif_create_raw_animation((int)frames.size());
   a->width = w;
   a->height = h;
   a->loop_count = -1;
   a->background_index = 1;   // never used by the compositor
   fill_table(&a->color_table, GLOBAL);
   for (size_t i = 0; i < frames.size(); i++) {
      const readable_frame &s = frames[i];
      ALGIF_RAW_FRAME &f = a->frames[i];
      bytes px;
      for (char ch : s.pixels)
         px.push_back((uint8_t)(ch - '0'));
      f.bitmap = make_indexed_bitmap(s.w, s.h, px);
      f.x_offset = s.x;
      f.y_offset = s.y;
      f.disposal = s.disposal;
      f.transparent_index = s.transparent;
      if (s.local)
         fill_table(&f.color_table, LOCAL);
      f.missing_pixels = s.missing;
      f.interlaced = s.interlaced;
   }
   return a;
}

BITMAP *make_target(int depth, int w, int h)
{
   BITMAP *t = create_bitmap_ex(depth, w, h);
   clear_to_color(t, colour_value(BEFORE, depth));
   return t;
}

void use_depth(int depth)
{
   set_color_depth(depth);
}

struct play_case {
   const char *name;
   int w, h;                        // logical screen
   std::vector<readable_frame> frames;
   std::vector<picture> want;       // the target after each frame
};

const play_case play_cases[] = {
   { "frame 0 fills the screen with mask colour; transparent pixels stay mask",
     4, 3, { { 1, 1, 2, 2, "0312", 0, 3 } },
     { { "MMMM",
         "M0MM",
         "M12M" } } },
   { "transparent index 0 and a frame without transparency",
     3, 1, { { 0, 0, 3, 1, "012", 0, 0 }, { 1, 0, 1, 1, "0" } },
     { { "M12" }, { "M02" } } },
   { "disposal 0, 1 and 4..7 leave the frame in place",
     6, 1, { { 0, 0, 1, 1, "1", 0 }, { 1, 0, 1, 1, "1", 1 }, { 2, 0, 1, 1, "1", 4 },
             { 3, 0, 1, 1, "1", 5 }, { 4, 0, 1, 1, "1", 6 }, { 5, 0, 1, 1, "1", 7 },
             { 5, 0, 1, 1, "2" } },
     { { "1MMMMM" }, { "11MMMM" }, { "111MMM" }, { "1111MM" }, { "11111M" }, { "111111" },
       { "111112" } } },
   { "disposal 2: the previous rectangle becomes mask colour, not the background entry",
     4, 2, { { 0, 0, 4, 2, "00000000" }, { 1, 0, 2, 2, "2222", 2 }, { 3, 1, 1, 1, "3" } },
     { { "0000", "0000" }, { "0220", "0220" }, { "0MM0", "0MM3" } } },
   { "disposal 2 clears transparent pixels' places too",
     3, 1, { { 0, 0, 3, 1, "111" }, { 0, 0, 3, 1, "202", 2, 0 }, { 2, 0, 1, 1, "0", 0, 0 } },
     { { "111" }, { "212" }, { "MMM" } } },
   { "disposal 3: the next frame is drawn over the picture before the previous frame",
     4, 2, { { 0, 0, 4, 2, "11111111" }, { 1, 0, 2, 1, "22", 1 }, { 0, 1, 2, 1, "33", 3 },
             { 3, 1, 1, 1, "0" } },
     { { "1111", "1111" }, { "1221", "1111" }, { "1221", "3311" }, { "1221", "1110" } } },
   { "disposal 3 twice in a row restores each frame's own area",
     3, 1, { { 0, 0, 3, 1, "000" }, { 0, 0, 2, 1, "11", 3 }, { 1, 0, 2, 1, "22", 3 },
             { 2, 0, 1, 1, "3", 1 } },
     // frame 2 saves (0 restored, 0): "00" under it; frame 3 restores that
     { { "000" }, { "110" }, { "022" }, { "003" } } },
   { "disposal 3 on frame 0 restores the mask colour",
     3, 1, { { 0, 0, 2, 1, "12", 3 }, { 2, 0, 1, 1, "3" } },
     { { "12M" }, { "MM3" } } },
   { "local table for a frame that has one, global for one that has not",
     4, 1, { { 0, 0, 4, 1, "0123", 0, -1, true }, { 2, 0, 2, 1, "10" } },
     { { "abcd" }, { "ab10" } } },
   { "indices at or past the table's count take the stored (zero) entry",
     3, 1, { { 0, 0, 3, 1, "568", 0, -1, true }, { 0, 0, 2, 1, "74" } },
     { { "zzz" }, { "zzz" } } },
   { "transparent index in a local table",
     3, 1, { { 0, 0, 3, 1, "012", 0, 1, true } }, { { "aMc" } } },
   { "pixels the data never gave stay as they were: mask in frame 0, the picture later",
     4, 2, { { 0, 0, 4, 2, "01230123", 0, -1, false, 3 },
             { 1, 0, 3, 2, "222222", 0, -1, false, 4 } },
     { { "0123", "0MMM" }, { "0223", "0MMM" } } },
   { "an interlaced image misses whole passes: rows 1 and 3 of four came last",
     1, 4, { { 0, 0, 1, 4, "0123", 0, -1, false, 2, true } },
     { { "0", "M", "2", "M" } } },
   { "more missing pixels than the image has: nothing is drawn",
     2, 1, { { 0, 0, 2, 1, "01", 0, -1, false, 99 } }, { { "MM" } } },
};

TEST(Compositor, PlayingFramesInOrder)
{
   use_depth(24);
   for (const play_case &c : play_cases) {
      SCOPED_TRACE(c.name);
      ALGIF_RAW_ANIMATION *a = make_animation(c.w, c.h, c.frames);
      BITMAP *target = make_target(24, c.w, c.h);
      for (size_t i = 0; i < c.frames.size(); i++) {
         algif_render_frame(a, target, (int)i, 0, 0);
         EXPECT_EQ(c.want[i], read_picture(target)) << "after frame " << i;
      }
      destroy_bitmap(target);
      algif_destroy_raw_animation(a);   // releases a saved area left over
   }
}

TEST(Compositor, MaskColourIs24BitMagenta)
{
   use_depth(24);
   ALGIF_RAW_ANIMATION *a = make_animation(2, 1, { { 0, 0, 1, 1, "0", 0, 0 } });
   BITMAP *target = make_target(24, 2, 1);
   algif_render_frame(a, target, 0, 0, 0);
   for (int x = 0; x < 2; x++) {
      int p = getpixel(target, x, 0);
      EXPECT_EQ(255, getr24(p));
      EXPECT_EQ(0, getg24(p));
      EXPECT_EQ(255, getb24(p));
   }
   destroy_bitmap(target);
   algif_destroy_raw_animation(a);
}

TEST(Compositor, DisposalThreeWithoutSavedAreaRestoresNothing)
{
   use_depth(24);
   ALGIF_RAW_ANIMATION *a = make_animation(3, 1, { { 0, 0, 3, 1, "000" },
                                                   { 0, 0, 2, 1, "11", 3 },
                                                   { 2, 0, 1, 1, "2" } });
   BITMAP *target = make_target(24, 3, 1);
   algif_render_frame(a, target, 0, 0, 0);
   // Frame 1 is never drawn, so nothing was saved for it.
   rectfill(target, 0, 0, 0, 0, colour_value(GLOBAL[3], 24));
   algif_render_frame(a, target, 2, 0, 0);
   EXPECT_EQ((picture{ "302" }), read_picture(target));
   EXPECT_EQ(nullptr, a->saved_area);
   destroy_bitmap(target);
   algif_destroy_raw_animation(a);
}

TEST(Compositor, FrameZeroIgnoresAnAreaSavedInAnEarlierPass)
{
   use_depth(24);
   ALGIF_RAW_ANIMATION *a = make_animation(3, 1, { { 0, 0, 1, 1, "1" },
                                                   { 1, 0, 2, 1, "22", 3 } });
   BITMAP *target = make_target(24, 3, 1);
   algif_render_frame(a, target, 0, 0, 0);
   algif_render_frame(a, target, 1, 0, 0);
   ASSERT_NE(nullptr, a->saved_area);   // what lay under frame 1
   algif_render_frame(a, target, 0, 0, 0);
   EXPECT_EQ((picture{ "1MM" }), read_picture(target));
   algif_render_frame(a, target, 1, 0, 0);
   EXPECT_EQ((picture{ "122" }), read_picture(target));
   destroy_bitmap(target);
   algif_destroy_raw_animation(a);
}

TEST(Compositor, ClippingAtTheTargetEdges)
{
   use_depth(24);
   struct { const char *name; int tw, th, x, y; std::vector<picture> want; } cases[] = {
      // screen 4x3: frame 0 covers it (disposal 3), frame 1 sits at (3, 2)
      { "screen at a negative position", 3, 2, -1, -1,
        { { "012", "301" }, { "MMM", "MM1" } } },
      { "screen past the right and bottom edges", 3, 2, 2, 1,
        { { "...", "..0" }, { "...", "..M" } } },
      { "screen inside a larger target", 6, 4, 1, 1,
        { { "......", ".0123.", ".3012.", ".2301." },
          { "......", ".MMMM.", ".MMMM.", ".MMM1." } } },
      { "screen wholly outside", 2, 2, 10, -10, { { "..", ".." }, { "..", ".." } } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ALGIF_RAW_ANIMATION *a = make_animation(4, 3, { { 0, 0, 4, 3, "012330122301", 3 },
                                                      { 3, 2, 1, 1, "1" } });
      BITMAP *target = make_target(24, c.tw, c.th);
      for (int i = 0; i < 2; i++) {
         algif_render_frame(a, target, i, c.x, c.y);
         EXPECT_EQ(c.want[i], read_picture(target)) << "after frame " << i;
      }
      destroy_bitmap(target);
      algif_destroy_raw_animation(a);
   }
}

TEST(Compositor, ClippingRectangle)
{
   use_depth(24);
   ALGIF_RAW_ANIMATION *a = make_animation(4, 2, { { 0, 0, 4, 2, "01230123", 2 },
                                                   { 0, 0, 1, 1, "3" } });
   BITMAP *target = make_target(24, 4, 2);
   set_clip_rect(target, 1, 0, 2, 0);
   algif_render_frame(a, target, 0, 0, 0);
   EXPECT_EQ((picture{ ".12.", "...." }), read_picture(target));
   algif_render_frame(a, target, 1, 0, 0);
   EXPECT_EQ((picture{ ".MM.", "...." }), read_picture(target));
   destroy_bitmap(target);
   algif_destroy_raw_animation(a);
}

TEST(Compositor, EveryColourDepth)
{
   for (int depth : { 8, 15, 16, 24, 32 }) {
      SCOPED_TRACE("depth " + std::to_string(depth));
      use_depth(depth);
      // At 8 bits makecol matches colours against the selected palette;
      // give it one that holds every test colour (index 0 is the mask).
      PALETTE pal;
      for (int i = 0; i < 256; i++)
         pal[i].r = pal[i].g = pal[i].b = 63;
      const colour *all[] = { &GLOBAL[0], &GLOBAL[1], &GLOBAL[2], &GLOBAL[3], &LOCAL[0],
                              &LOCAL[1], &LOCAL[2], &LOCAL[3], &BEFORE, &BLACK };
      for (int i = 0; i < 10; i++) {
         pal[i + 1].r = (unsigned char)(all[i]->r >> 2);
         pal[i + 1].g = (unsigned char)(all[i]->g >> 2);
         pal[i + 1].b = (unsigned char)(all[i]->b >> 2);
      }
      // The test colours are multiples of 4, so the 0..63 palette holds
      // them exactly.
      select_palette(pal);
      ALGIF_RAW_ANIMATION *a = make_animation(4, 3, { { 1, 0, 3, 2, "012301", 2, 2 },
                                                      { 0, 1, 2, 2, "3210", 0, 1, true } });
      BITMAP *target = make_target(depth, 5, 3);
      algif_render_frame(a, target, 0, 0, 0);
      EXPECT_EQ((picture{ "M01M.", "M301.", "MMMM." }), read_picture(target));
      algif_render_frame(a, target, 1, 0, 0);
      EXPECT_EQ((picture{ "MMMM.", "dcMM.", "MaMM." }), read_picture(target));
      unselect_palette();
      destroy_bitmap(target);
      algif_destroy_raw_animation(a);
   }
   use_depth(24);
}

TEST(Compositor, NothingIsDrawnForBadArguments)
{
   use_depth(24);
   ALGIF_RAW_ANIMATION *a = make_animation(2, 1, { { 0, 0, 2, 1, "12" } });
   BITMAP *target = make_target(24, 2, 1);
   algif_render_frame(a, target, 1, 0, 0);
   algif_render_frame(a, target, -1, 0, 0);
   algif_render_frame(nullptr, target, 0, 0, 0);
   algif_render_frame(a, nullptr, 0, 0, 0);
   EXPECT_EQ((picture{ ".." }), read_picture(target));
   destroy_bitmap(target);
   algif_destroy_raw_animation(a);
}

// ---- load_gif and algif_load_animation ------------------------------------

const bytes TRAILER = { 0x3B };

bytes table_of(const colour *c, int n)
{
   bytes t;
   for (int i = 0; i < n; i++) {
      t.push_back((uint8_t)c[i].r);
      t.push_back((uint8_t)c[i].g);
      t.push_back((uint8_t)c[i].b);
   }
   return t;
}

std::string gif_file(const std::string &name, std::initializer_list<bytes> parts)
{
   bytes b;
   for (const bytes &p : parts)
      append(b, p);
   return write_temp_file(name, b);
}

TEST(LoadGif, PictureOfTheLastFrame)
{
   use_depth(24);
   // 4x2 screen: frame 0 (disposal 2) is cleared before frame 1; frame 1
   // has a transparent pixel and leaves column 0 and row 1 untouched.
   std::string path = gif_file("last_frame.gif", {
      gif_screen(4, 2, table_of(GLOBAL, 4)),
      gif_control(2, 10, -1), gif_image(0, 0, 4, 1, { 0, 0, 0, 0 }),
      gif_control(0, 10, 2), gif_image(1, 0, 3, 1, { 1, 2, 3 }),
      TRAILER });
   BITMAP *bmp = load_gif(path.c_str(), nullptr);   // null palette is fine
   ASSERT_NE(nullptr, bmp);
   EXPECT_EQ(24, bitmap_color_depth(bmp));
   EXPECT_EQ(4, bmp->w);
   EXPECT_EQ(2, bmp->h);
   EXPECT_EQ((picture{ "M1M3", "MMMM" }), read_picture(bmp));
   destroy_bitmap(bmp);
}

// A damaged file keeps what arrived: a first image whose data goes bad
// partway shows the pixels before that point, the rest in the mask colour,
// and a later frame whose data ends early over the whole screen leaves the
// picture before it where its pixels did not come.
TEST(LoadGif, DamagedImagesShowWhatArrived)
{
   use_depth(24);
   // 3x1: clear, then 1, then code 7, which names no entry yet.
   code_packer bad;
   bad.put(4, 3);
   bad.put(1, 3);
   bad.put(7, 3);
   bytes damaged = { 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0x00, 2 };
   append(damaged, sub_blocks(bad.finish()));
   std::string first = gif_file("damaged_first.gif", {
      gif_screen(3, 1, table_of(GLOBAL, 4)), damaged, TRAILER });
   BITMAP *bmp = load_gif(first.c_str(), nullptr);
   ASSERT_NE(nullptr, bmp) << "want the pixels that came";
   EXPECT_EQ((picture{ "1MM" }), read_picture(bmp));
   destroy_bitmap(bmp);
   BITMAP **frames = nullptr;
   ASSERT_EQ(1, algif_load_animation(first.c_str(), &frames, nullptr));
   EXPECT_EQ((picture{ "1MM" }), read_picture(frames[0]));
   destroy_bitmap(frames[0]);
   free(frames);

   // Frame 1 covers the screen but its data stops after one pixel.
   code_packer short_codes;
   short_codes.put(4, 3);
   short_codes.put(3, 3);
   bytes short_frame = { 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0x00, 2 };
   append(short_frame, sub_blocks(short_codes.finish()));
   std::string later = gif_file("short_later.gif", {
      gif_screen(3, 1, table_of(GLOBAL, 4)), gif_image(0, 0, 3, 1, { 0, 1, 2 }),
      short_frame, TRAILER });
   frames = nullptr;
   int n = algif_load_animation(later.c_str(), &frames, nullptr);
   ASSERT_EQ(2, n);
   EXPECT_EQ((picture{ "012" }), read_picture(frames[0]));
   EXPECT_EQ((picture{ "312" }), read_picture(frames[1]));
   for (int i = 0; i < n; i++)
      destroy_bitmap(frames[i]);
   free(frames);
   bmp = load_gif(later.c_str(), nullptr);
   ASSERT_NE(nullptr, bmp);
   EXPECT_EQ((picture{ "312" }), read_picture(bmp));
   destroy_bitmap(bmp);
}

// A first frame wider or taller than the logical screen enlarges the
// picture to hold it where it stands, as browsers and other decoders show
// such files (a screen of 0 x 0 is the common case); a frame that only lies
// off the screen is still cut off, and later frames never enlarge it.
TEST(LoadGif, FirstFrameLargerThanTheScreenIsShownWhole)
{
   use_depth(24);
   const struct {
      const char *name;
      int w, h;   // logical screen
      std::vector<bytes> blocks;
      picture want;
   } cases[] = {
      { "0 x 0 screen", 0, 0, { gif_image(0, 0, 3, 2, { 0, 1, 2, 3, 2, 1 }) },
        { "012", "321" } },
      { "first frame wider than a 2 x 2 screen, one column in", 2, 2,
        { gif_image(1, 0, 3, 1, { 3, 2, 1 }) },
        { "M321", "MMMM" } },
      { "first frame taller than a 3 x 1 screen", 3, 1,
        { gif_image(0, 0, 1, 2, { 2, 3 }) },
        { "2MM", "3MM" } },
      { "first frame as large as the screen, but off it: cut off", 2, 2,
        { gif_image(1, 1, 2, 2, { 0, 1, 2, 3 }) },
        { "MM", "M0" } },
      { "a later frame larger than the screen: cut off", 2, 1,
        { gif_image(0, 0, 1, 1, { 0 }), gif_image(0, 0, 3, 2, { 1, 1, 1, 1, 1, 1 }) },
        { "11" } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      bytes file = gif_screen(c.w, c.h, table_of(GLOBAL, 4));
      for (const bytes &b : c.blocks)
         append(file, b);
      append(file, TRAILER);
      std::string path = write_temp_file("shown_size.gif", file);

      BITMAP *bmp = load_gif(path.c_str(), nullptr);
      ASSERT_NE(nullptr, bmp);
      EXPECT_EQ(c.want, read_picture(bmp));
      destroy_bitmap(bmp);

      BITMAP **frames = nullptr;
      int n = algif_load_animation(path.c_str(), &frames, nullptr);
      ASSERT_EQ((int)c.blocks.size(), n);
      EXPECT_EQ(c.want, read_picture(frames[n - 1]));
      for (int i = 0; i < n; i++)
         destroy_bitmap(frames[i]);
      free(frames);
   }
}

TEST(LoadGif, Palette)
{
   use_depth(24);
   const colour bright[2] = { { 'x', 255, 254, 253 }, { 'y', 3, 4, 7 } };
   struct { const char *name; std::string path; std::vector<int> want; } cases[] = {
      { "global table of 4: 0..63 scale, black from 4 on",
        gif_file("pal_global.gif", { gif_screen(2, 1, table_of(GLOBAL, 4)),
                                     gif_image(0, 0, 1, 1, { 1 }, table_of(bright, 2)), TRAILER }),
        { 62, 0, 0, 0, 62, 0, 0, 0, 62, 62, 62, 0 } },
      { "only local tables: the first frame's, black past its count",
        gif_file("pal_local.gif", { gif_screen(2, 1),
                                    gif_image(0, 0, 1, 1, { 1 }, table_of(bright, 2)),
                                    gif_image(1, 0, 1, 1, { 1 }, table_of(GLOBAL, 4)), TRAILER }),
        { 63, 63, 63, 0, 1, 1 } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      PALETTE pal;
      for (int i = 0; i < 256; i++) {
         pal[i].r = pal[i].g = pal[i].b = 33;
         pal[i].filler = 9;
      }
      BITMAP *bmp = load_gif(c.path.c_str(), pal);
      ASSERT_NE(nullptr, bmp);
      destroy_bitmap(bmp);
      int count = (int)c.want.size() / 3;
      for (int i = 0; i < 256; i++) {
         int r = i < count ? c.want[i * 3] : 0;
         int g = i < count ? c.want[i * 3 + 1] : 0;
         int b = i < count ? c.want[i * 3 + 2] : 0;
         EXPECT_TRUE(pal[i].r == r && pal[i].g == g && pal[i].b == b)
            << "entry " << i << ": have (" << (int)pal[i].r << "," << (int)pal[i].g << ","
            << (int)pal[i].b << "), want (" << r << "," << g << "," << b << ")";
         EXPECT_EQ(9, pal[i].filler) << "entry " << i << ": the filler byte is not touched";
      }
   }
}

TEST(LoadGif, EightBitColourUsesTheFilesPalette)
{
   use_depth(8);
   // With the file's palette selected while drawing, each colour matches
   // its own index (index 0 is the mask colour at 8 bits, so 1..3 only).
   std::string path = gif_file("eight.gif", { gif_screen(3, 1, table_of(GLOBAL, 4)),
                                              gif_image(0, 0, 3, 1, { 3, 1, 2 }), TRAILER });
   BITMAP *bmp = load_gif(path.c_str(), nullptr);
   ASSERT_NE(nullptr, bmp);
   EXPECT_EQ(8, bitmap_color_depth(bmp));
   EXPECT_EQ((bytes{ 3, 1, 2 }), bitmap_indices(bmp));
   destroy_bitmap(bmp);
   use_depth(24);
}

TEST(LoadGif, NoPicture)
{
   use_depth(24);
   struct { const char *name; std::string path; } cases[] = {
      { "no image", gif_file("no_image.gif", { gif_screen(2, 2, table_of(GLOBAL, 4)),
                                               gif_looping(0), TRAILER }) },
      { "not a GIF", gif_file("not_gif.gif", { { 'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0 } }) },
      { "empty file", gif_file("empty.gif", {}) },
      { "no such file", "/nonexistent/dir/none.gif" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      PALETTE pal;
      EXPECT_EQ(nullptr, load_gif(c.path.c_str(), pal));
      BITMAP **frames = (BITMAP **)&pal;   // sentinels: must stay untouched
      int *durations = (int *)&pal;
      int n = algif_load_animation(c.path.c_str(), &frames, &durations);
      EXPECT_EQ(0, n);
      if (std::string(c.name) == "no image") {
         // Two arrays with no elements.
         EXPECT_NE((BITMAP **)&pal, frames);
         EXPECT_NE((int *)&pal, durations);
         free(frames);
         free(durations);
      }
      else {
         EXPECT_EQ((BITMAP **)&pal, frames);
         EXPECT_EQ((int *)&pal, durations);
      }
   }
}

// Bitmaps of the shown size fit when it is not empty, within the largest
// picture, and the file pays for all of them; each costs its pixels, a
// row pointer a row and 1024 more (ALGIF_IMAGE_COST), the file 64 Mi plus
// 4096 a byte (ALGIF_TOTAL_PIXELS_FOR).
TEST(ShownSizeFits, WithinTheLargestPictureAndWhatTheFilePaysFor)
{
   const struct {
      const char *name;
      int screen_w, screen_h;
      int first_w, first_h;   // the first frame's bitmap at (0, 0); 0 x 0 for no frame
      int count;
      long long bytes;
      bool want;
   } cases[] = {
      { "a 0 x 0 screen without frames shows nothing", 0, 0, 0, 0, 1, 1000, false },
      { "a 0 x 0 screen shows its first frame", 0, 0, 3, 2, 1, 0, true },
      { "65527 x 1024 costs 64 Mi, which any file pays", 65527, 1024, 0, 0, 1, 0, true },
      { "a column more costs 1024 more", 65528, 1024, 0, 0, 1, 0, false },
      { "which one byte pays", 65528, 1024, 0, 0, 1, 1, true },
      { "a first frame taller than the screen makes the picture taller",
        65527, 1024, 2, 1025, 1, 0, false },
      { "16384 x 16384, the largest picture, in a file that pays", 16384, 16384, 0, 0, 1,
        1 << 20, true },
      { "a row more is too large, whatever the file pays", 16384, 16385, 0, 0, 1, 1LL << 40,
        false },
      { "300 pictures of 640 x 480 cost 6472.25 bytes more than 64 Mi", 640, 480, 0, 0, 300,
        6472, false },
      { "paid for by 6473", 640, 480, 0, 0, 300, 6473, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ALGIF_RAW_ANIMATION *a = algif_create_raw_animation(c.first_w ? 1 : 0);
      ASSERT_NE(nullptr, a);
      a->width = c.screen_w;
      a->height = c.screen_h;
      if (c.first_w)
         a->frames[0].bitmap = create_bitmap_ex(8, c.first_w, c.first_h);
      EXPECT_EQ(c.want, algif_shown_size_fits(a, c.count, c.bytes) != 0);
      algif_destroy_raw_animation(a);
   }
   EXPECT_EQ(0, algif_shown_size_fits(nullptr, 1, 1 << 20));
}

TEST(LoadAnimation, EachBitmapShowsItsFrame)
{
   use_depth(24);
   std::string path = gif_file("anim.gif", {
      gif_screen(3, 1, table_of(GLOBAL, 4)), gif_looping(0),
      gif_image(0, 0, 3, 1, { 0, 0, 0 }),                              // no control: delay 0
      gif_control(3, 5, -1), gif_image(0, 0, 2, 1, { 1, 1 }),          // restored after
      gif_control(2, 65535, 0), gif_image(1, 0, 2, 1, { 2, 0 }),       // cleared after
      gif_control(0, 1, -1), gif_image(0, 0, 1, 1, { 3 }),
      TRAILER });
   const std::vector<picture> want = { { "000" }, { "110" }, { "020" }, { "3MM" } };
   const std::vector<int> want_delays = { 0, 5, 65535, 1 };

   BITMAP **frames = nullptr;
   int *durations = nullptr;
   int n = algif_load_animation(path.c_str(), &frames, &durations);
   ASSERT_EQ(4, n);
   for (int i = 0; i < n; i++) {
      EXPECT_EQ(24, bitmap_color_depth(frames[i]));
      EXPECT_EQ(want[i], read_picture(frames[i])) << "bitmap " << i;
      EXPECT_EQ(want_delays[i], durations[i]) << "delay " << i;
      destroy_bitmap(frames[i]);
   }
   free(frames);
   free(durations);

   // Without the durations argument.
   frames = nullptr;
   n = algif_load_animation(path.c_str(), &frames, nullptr);
   ASSERT_EQ(4, n);
   for (int i = 0; i < n; i++) {
      EXPECT_EQ(want[i], read_picture(frames[i])) << "bitmap " << i;
      destroy_bitmap(frames[i]);
   }
   free(frames);
}

}  // namespace
