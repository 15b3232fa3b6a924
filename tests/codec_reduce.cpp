// The animation writer's reduction of a frame's colours (reduce.cpp),
// through its entry points in saver.h alone: the settings of a quality,
// the count of a frame's new colours, and reduce_frame(): at most the
// colours allowed, pixels the frame does not draw left alone, few colours
// kept exactly, near colours kept as shown, the colours replaced recorded
// for later frames, and the same result for the same frame whatever the
// reducer did before.
//
// Small pictures are rows of letters (key_pictures.h): '.' is the mask
// colour, R G B Y W K C colours.
#include "key_pictures.h"
#include "say.h"

#include "quantize.h"
#include "saver.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace algif_saving;

namespace {

typedef letter_picture picture;

// A reducer made for pictures w keys wide, as the driver makes it.
struct made_reducer {
   reducer r{};   // zeroed: reducer_free() of one never made must work too

   made_reducer(int quality, bool dither, int w, bool later_frames = true)
   {
      reducer_settings(&r, quality, dither);
      EXPECT_TRUE(reducer_init(&r, w));
      r.later_frames = later_frames;
   }
   ~made_reducer() { reducer_free(&r); }
};

// A frame to reduce: what is shown before it, what it is to show, and the
// keys of its bitmap (the target before reduction, as for a frame whose
// colours no earlier reduction replaced).
struct frame {
   int w, h;
   key_picture shown, target, keys;

   frame(int w_, int h_, const std::function<uint32_t(int, int)> &shown_at,
         const std::function<uint32_t(int, int)> &target_at)
      : w(w_), h(h_)
   {
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++) {
            shown.push_back(shown_at(x, y));
            target.push_back(target_at(x, y));
         }
      keys = target;
   }
   frame(const picture &shown_, const picture &target_)
      : w((int)target_[0].size()), h((int)target_.size()), shown(keys_of(shown_)),
        target(keys_of(target_)), keys(target)
   {
   }

   rectangle changed() const
   {
      long count;
      return diff_box(target.data(), shown.data(), w, h, &count);
   }
   reduction_pictures pictures() { return reduction_pictures{ target.data(), shown.data(),
                                                              keys.data(), w }; }
   // Whether the frame draws pixel i (before reduction).
   bool draws(size_t i) const { return keys[i] != MASK_KEY && keys[i] != shown[i]; }
};

bool reduce(made_reducer *m, frame *f, bool stays)
{
   return reduce_frame(&m->r, f->pictures(), f->changed(), stays);
}

uint32_t rgb(int r, int g, int b)
{
   return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

uint32_t grey(int v)
{
   return (uint32_t)v * 0x010101u;
}

uint32_t hash(int x, int y, uint32_t seed)
{
   uint32_t h = ((uint32_t)x * 0x9E3779B1u) ^ ((uint32_t)y * 0x85EBCA77u) ^ seed;
   h ^= h >> 15;
   h *= 0x2C1B3C6Du;
   h ^= h >> 12;
   return h;
}

// Colours of every kind, one a pixel, none magic pink.
uint32_t noise(int x, int y, uint32_t seed)
{
   uint32_t k = hash(x, y, seed) & 0xFFFFFF;
   return k == MAGIC_PINK ? 0 : k;
}

// A smooth shading of some thousands of colours over w x h.
uint32_t shading(int x, int y, int w, int h)
{
   return rgb(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 127 / (w + h));
}

// The colours the frame draws: where its target differs from what is shown
// (a pixel kept as shown is not drawn).
std::set<uint32_t> colours_drawn(const frame &f)
{
   std::set<uint32_t> colours;
   for (size_t i = 0; i < f.target.size(); i++)
      if (f.target[i] != MASK_KEY && f.target[i] != f.shown[i])
         colours.insert(f.target[i]);
   return colours;
}

// Where the reduction touched a pixel the frame does not draw, or made a
// drawn one the mask colour: "" when nowhere.
std::string untouched_but_drawn(const frame &f)
{
   for (size_t i = 0; i < f.target.size(); i++) {
      if (!f.draws(i) && f.target[i] != f.keys[i])
         return say("pixel %zu, not drawn, went from %06X to %06X", i, f.keys[i], f.target[i]);
      if (f.draws(i) && f.target[i] == MASK_KEY)
         return say("pixel %zu, drawn, became the mask colour", i);
   }
   return "";
}

// ---- Settings -------------------------------------------------------------------

TEST(Reduce, SettingsOfAQuality)
{
   // As algif.h tells them: colours halving every 10 below 100, on a
   // straight line between, at least 2, and ten more quality's for a frame
   // that stays; near colours within one step of every component per 5
   // below 100 (a distance of 9 a step squared); the encoder's near colours
   // at 64 at 90, growing with the square of what is given up.
   const struct {
      int quality, colours, still_colours, lossy, string_error;
   } cases[] = {
      { 100, 255, 255, 0, 0 },   { 95, 192, 255, 9, 16 },     { 90, 128, 255, 36, 64 },
      { 80, 65, 128, 144, 256 }, { 70, 33, 65, 324, 576 },    { 50, 9, 17, 900, 1600 },
      { 1, 2, 2, 3528, 6272 },
   };
   for (const auto &c : cases)
      for (bool dither : { false, true }) {
         reducer r{};
         reducer_settings(&r, c.quality, dither);
         EXPECT_EQ(say("%d colours, %d still, lossy %d, string error %d, %s", r.colours,
                       r.still_colours, r.lossy, r.string_error,
                       r.dither ? "dithered" : "not dithered"),
                   say("%d colours, %d still, lossy %d, string error %d, %s", c.colours,
                       c.still_colours, c.lossy, c.string_error,
                       dither ? "dithered" : "not dithered"))
            << "quality " << c.quality << ": have the first, want the second";
      }
}

// ---- The colours a frame draws ---------------------------------------------------

TEST(Reduce, NewColours)
{
   const struct {
      const char *name;
      picture shown, target;
      rectangle d;   // w 0: the changed box
      int want;
   } cases[] = {
      { "each colour drawn once", { "....", "...." }, { "RGRG", "BBRG" }, {}, 3 },
      { "pixels already shown are not drawn", { "RGB.", "...." }, { "RGYW", "...." }, {}, 2 },
      { "nor is the mask colour", { "RRRR" }, { ".G.." }, {}, 1 },
      { "only within the rectangle given", { "...." }, { "RGBY" }, { 1, 0, 2, 1 }, 2 },
      { "nothing drawn", { "RG" }, { "RG" }, { 0, 0, 2, 1 }, 0 },
   };
   for (const auto &c : cases) {
      frame f(c.shown, c.target);
      colour_map scratch;
      ASSERT_TRUE(map_init(&scratch, 16));
      bool added;
      map_add(&scratch, letter_key('C'), 0, &added);   // another frame's, cleared first
      int have = new_colours(f.pictures(), c.d.w ? c.d : f.changed(), &scratch);
      EXPECT_EQ(have, c.want) << c.name << ": have the first, want the second";
      map_free(&scratch);
   }
}

TEST(Reduce, NewColoursStopCountingPast256)
{
   frame f(64, 64, [](int, int) { return MASK_KEY; },
           [](int x, int y) { return rgb(x, y, 9); });
   colour_map scratch;
   ASSERT_TRUE(map_init(&scratch, 16));
   int have = new_colours(f.pictures(), f.changed(), &scratch);
   EXPECT_GT(have, 256) << "4,096 colours";
   EXPECT_LT(have, 4096) << "counting went on to the end";
   map_free(&scratch);
}

// ---- At most the colours allowed -----------------------------------------------------

struct count_case {
   const char *name;
   int quality;
   bool dither, stays;
   int w, h;
   std::function<uint32_t(int, int)> shown, target;
};

TEST(Reduce, AtMostTheColoursAllowedAndNothingElseTouched)
{
   // A still grey picture with a hole of the mask colour; a few of the
   // target's pixels show what is shown already, some are the mask colour.
   auto still = [](int x, int y) { return x < 8 && y < 8 ? MASK_KEY : grey(64); };
   auto shaded = [](int w, int h) {
      return [w, h](int x, int y) {
         if ((x + 3 * y) % 11 == 0)
            return grey(64);
         if ((x * y) % 13 == 5)
            return MASK_KEY;
         return shading(x, y, w, h);
      };
   };
   // Dots of colours far apart, each with colours of its own, on the still
   // picture: the pixels to reduce lie far apart on their rows.
   auto dots = [still](int x, int y) {
      return x % 37 == 5 && y % 3 == 1 ? noise(x, y, 3) : still(x, y);
   };
   const count_case cases[] = {
      { "smooth shading, dithered", 90, true, false, 96, 64, still, shaded(96, 64) },
      { "smooth shading, dithered, staying", 90, true, true, 96, 64, still, shaded(96, 64) },
      { "smooth shading, not dithered", 90, false, false, 96, 64, still, shaded(96, 64) },
      { "smooth shading, not dithered, staying", 90, false, true, 96, 64, still,
        shaded(96, 64) },
      { "noise, dithered, at quality 70", 70, true, false, 96, 64, still,
        [](int x, int y) { return noise(x, y, 1); } },
      { "noise, not dithered, at quality 100", 100, false, false, 96, 64, still,
        [](int x, int y) { return noise(x, y, 1); } },
      { "dots far apart, dithered", 80, true, false, 700, 60, still, dots },
      { "dots far apart, not dithered", 80, false, false, 700, 60, still, dots },
      { "a large frame of noise (a sample of its pixels makes the palette), dithered", 90,
        true, false, 420, 400, still, [](int x, int y) { return noise(x, y, 2); } },
      { "the same, not dithered", 90, false, false, 420, 400, still,
        [](int x, int y) { return noise(x, y, 2); } },
   };
   for (const count_case &c : cases) {
      frame f(c.w, c.h, c.shown, c.target);
      size_t before = colours_drawn(f).size();
      ASSERT_GT(before, 256u) << c.name;
      made_reducer m(c.quality, c.dither, c.w);
      ASSERT_TRUE(reduce(&m, &f, c.stays)) << c.name;
      int limit = c.stays ? m.r.still_colours : m.r.colours;
      size_t after = colours_drawn(f).size();
      EXPECT_LE(after, (size_t)limit)
         << c.name << say(": %zu colours before, have %zu after, want at most %d", before,
                          after, limit);
      EXPECT_EQ(untouched_but_drawn(f), "") << c.name;
      if (c.stays && limit > m.r.colours) {
         EXPECT_GT(after, (size_t)m.r.colours)
            << c.name << ": a frame that stays keeps more colours than one that does not";
      }
   }
}

// ---- Few colours are kept --------------------------------------------------------

TEST(Reduce, FewColoursAreKeptExactly)
{
   // 200 colours each alone in its cell of 4 x 4 x 4 (steps of 8), and 200
   // close together (steps of 1): a palette that can hold them all keeps
   // them all, each pixel its own.  Shown before is the mask colour, near
   // which no colour is kept as shown.
   auto apart = [](int x, int y) { return rgb(8 * x, 8 * y, 40); };
   auto close = [](int x, int y) { return rgb(100 + x, 100 + y, 40); };
   const struct {
      const char *name;
      int quality;
      bool dither, stays;
      std::function<uint32_t(int, int)> target;
   } cases[] = {
      { "apart, dithered", 100, true, false, apart },
      { "apart, dithered, staying", 100, true, true, apart },
      { "apart, not dithered", 100, false, false, apart },
      { "apart, dithered, staying, at quality 90 (255 colours)", 90, true, true, apart },
      { "close, not dithered", 100, false, false, close },
      { "close, dithered, staying", 100, true, true, close },
   };
   for (const auto &c : cases) {
      frame f(20, 10, [](int, int) { return MASK_KEY; }, c.target);
      made_reducer m(c.quality, c.dither, f.w);
      ASSERT_TRUE(reduce(&m, &f, c.stays)) << c.name;
      for (size_t i = 0; i < f.target.size(); i++)
         ASSERT_EQ(f.target[i], f.keys[i])
            << c.name << say(": pixel %zu, have %06X, want %06X", i, f.target[i], f.keys[i]);
   }
}

TEST(Reduce, ColoursNearThoseShownKeepThem)
{
   // Grey 100 shown; the frame draws grey 98 (two steps of every
   // component: 36, the largest distance kept at quality 90), grey 104
   // (four steps: 144) and 200 colours far from it.  At quality 90 grey 98
   // keeps the grey shown and grey 104 does not; at 100 neither does, and
   // with few colours every pixel keeps its own.
   auto target = [](int x, int y) {
      return x == 0 ? grey(98) : x == 1 ? grey(104) : rgb(200, 10 * x, 10 * y);
   };
   for (bool dither : { false, true })
      for (int quality : { 90, 100 }) {
         frame f(22, 10, [](int, int) { return grey(100); }, target);
         made_reducer m(quality, dither, f.w);
         ASSERT_TRUE(reduce(&m, &f, false));
         std::string where = say("quality %d, %s", quality, dither ? "dithered" : "not dithered");
         for (int y = 0; y < f.h; y++) {
            uint32_t near = f.target[(size_t)y * f.w], farther = f.target[(size_t)y * f.w + 1];
            EXPECT_EQ(near, quality == 90 ? grey(100) : grey(98))
               << where << say(": grey 98 of row %d, have %06X", y, near);
            if (quality == 90) {
               EXPECT_NE(farther, grey(100)) << where << say(": grey 104 of row %d", y);
            }
            else {
               EXPECT_EQ(farther, grey(104))
                  << where << say(": grey 104 of row %d, have %06X", y, farther);
            }
         }
      }
}

// ---- What later frames learn -----------------------------------------------------

int *replaced_by(made_reducer &m, uint32_t key)
{
   return map_find(&m.r.replaced, key);
}

TEST(Reduce, NotDitheredEveryColourReplacedIsRecorded)
{
   for (bool later_frames : { true, false }) {
      frame f(96, 64, [](int, int) { return MASK_KEY; },
              [](int x, int y) { return shading(x, y, 96, 64); });
      made_reducer m(100, false, f.w, later_frames);
      ASSERT_TRUE(reduce(&m, &f, false));
      if (!later_frames) {
         EXPECT_EQ(m.r.replaced.count, 0) << "no later frames: nothing recorded";
         continue;
      }
      for (size_t i = 0; i < f.keys.size(); i++) {
         int *to = replaced_by(m, f.keys[i]);
         ASSERT_TRUE(to != NULL) << say("pixel %zu, %06X, not recorded", i, f.keys[i]);
         ASSERT_EQ((uint32_t)*to, f.target[i])
            << say("pixel %zu, %06X: recorded as %06X, took %06X", i, f.keys[i], (uint32_t)*to,
                   f.target[i]);
      }
   }
}

TEST(Reduce, DitheredColoursNearOneKeptAreRecorded)
{
   // With dithering only a colour within two steps of every component of a
   // colour kept takes it undithered, and only those are recorded: later
   // frames give it the same colour, so that uncovered background matches.
   frame f(96, 64, [](int, int) { return MASK_KEY; },
           [](int x, int y) { return shading(x, y, 96, 64); });
   made_reducer m(90, true, f.w);
   ASSERT_TRUE(reduce(&m, &f, false));
   EXPECT_GT(m.r.replaced.count, 0) << "a smooth shading has colours near those kept";
   for (size_t i = 0; i < f.keys.size(); i++) {
      int *to = replaced_by(m, f.keys[i]);
      if (!to)
         continue;
      ASSERT_LE(distance(f.keys[i], (uint32_t)*to), 9 * 2 * 2)
         << say("%06X recorded as %06X", f.keys[i], (uint32_t)*to);
      ASSERT_EQ((uint32_t)*to, f.target[i])
         << say("pixel %zu, %06X: recorded as %06X, took %06X", i, f.keys[i], (uint32_t)*to,
                f.target[i]);
   }
}

// ---- The same frame, the same result ---------------------------------------------

// The target of a copy of f once reduced.
key_picture reduced(made_reducer *m, frame f, bool stays)
{
   EXPECT_TRUE(reduce(m, &f, stays));
   return f.target;
}

TEST(Reduce, SameFrameSameResultWhateverCameBefore)
{
   // The reducer keeps memory from frame to frame (caches of the nearest
   // colour, among others): a frame reduced after another, whose palette
   // differed, must come out as from a fresh reducer, and as it did the
   // time before.  Of two frames, one has the other's colours on its left
   // half (the same cells of colours, looked up again) and others on its
   // right; each is reduced after the other.  Frames of some thousands of
   // colours, and of tens of thousands.
   const struct {
      const char *name;
      int w, h;
      bool dither, stays;
   } cases[] = {
      { "80 x 80, dithered", 80, 80, true, false },
      { "80 x 80, not dithered", 80, 80, false, false },
      { "80 x 80, dithered, staying", 80, 80, true, true },
      { "256 x 256, dithered", 256, 256, true, false },
      { "256 x 256, not dithered", 256, 256, false, false },
   };
   for (const auto &c : cases) {
      auto shaded = [w = c.w, h = c.h](int x, int y) {
         return shading(x, y, w, h) ^ (noise(x, y, 5) & 0x0F0F0F);
      };
      auto half = [shaded, w = c.w](int x, int y) {
         return x < w / 2 ? shaded(x, y) : noise(x, y, 6);
      };
      auto none = [](int, int) { return MASK_KEY; };
      const frame frames[2] = { frame(c.w, c.h, none, shaded), frame(c.w, c.h, none, half) };
      for (int second = 0; second < 2; second++) {
         made_reducer used(90, c.dither, c.w), fresh(90, c.dither, c.w);
         reduced(&used, frames[1 - second], c.stays);
         key_picture after_other = reduced(&used, frames[second], c.stays);
         key_picture again = reduced(&used, frames[second], c.stays);
         key_picture want = reduced(&fresh, frames[second], c.stays);
         size_t differ = 0, differ_again = 0;
         for (size_t i = 0; i < want.size(); i++) {
            differ += after_other[i] != want[i];
            differ_again += again[i] != want[i];
         }
         std::string which = say("%s, frame %d", c.name, second);
         EXPECT_EQ(differ, 0u) << which << ": pixels that came out otherwise after the other";
         EXPECT_EQ(differ_again, 0u) << which << ": pixels that came out otherwise again";
      }
   }
}

}  // namespace
