// The animation writer's frame differ and disposal chooser (frame_diff.cpp,
// through saver.h): the box of the pixels that changed, and how a frame is
// disposed of so that the next one has least to draw.  A wrong choice here
// still makes a file that shows the right pictures, only a larger one, so
// the choices are pinned case by case.
//
// Pictures are rows of letters (key_pictures.h): '.' is the mask colour,
// R G B Y W K C colours.
#include "key_pictures.h"
#include "say.h"

#include "saver.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

using namespace algif_saving;

namespace {

typedef letter_picture picture;

// Prints "empty" for any box of zero width, whatever its other fields, so an expected { 0, 0, 0, 0
// } matches every empty box the code under test returns.
std::string text(const rectangle &r)
{
   return r.w == 0 ? std::string("empty") : say("(%d, %d) %dx%d", r.x, r.y, r.w, r.h);
}

// Takes the length of the first row, so the picture must have at least one row and all rows must
// be the same length.
int width(const picture &p)
{
   return (int)p[0].size();
}

int height(const picture &p)
{
   return (int)p.size();
}

// ---- The changed box ----------------------------------------------------------

struct box_case {
   const char *name;
   picture a, b;
   rectangle want;
   // The number of differing pixels, not the box's area: two changed pixels at opposite corners
   // give a 4x3 box but a count of 2.
   long want_count;
};

// Box and count are joined into one string per side, so a single failure message shows both the
// box and the count of have and want.
TEST(FrameDiff, ChangedBox)
{
   const box_case cases[] = {
      { "nothing changed: empty", { "RGB", "YWK" }, { "RGB", "YWK" }, { 0, 0, 0, 0 }, 0 },
      { "the top left corner pixel", { "RGB", "YWK" }, { "KGB", "YWK" }, { 0, 0, 1, 1 }, 1 },
      { "the bottom right corner pixel", { "RGB", "YWK" }, { "RGB", "YW." }, { 2, 1, 1, 1 }, 1 },
      { "every pixel: the full frame", { "RGB", "YWK" }, { "GBR", "WKY" }, { 0, 0, 3, 2 }, 6 },
      { "two pixels far apart: the box holds both, the count only them",
        { "WWWWW", "WWWWW", "WWWWW" }, { "WRWWW", "WWWWW", "WWWWB" }, { 1, 0, 4, 3 }, 2 },
      { "a pixel turned into the mask colour is a change",
        { "WW", "WW" }, { "WW", ".W" }, { 0, 1, 1, 1 }, 1 },
      { "one pixel wide", { "R", "G", "B" }, { "R", "Y", "B" }, { 0, 1, 1, 1 }, 1 },
   };
   for (const box_case &c : cases) {
      key_picture a = keys_of(c.a), b = keys_of(c.b);
      // Starts at -1 so that a call which never writes the count shows up as -1 in the message
      // rather than passing by chance.
      long count = -1;
      // Both pictures share the first picture's size; diff_box compares them row by row with the
      // picture width as the stride.
      rectangle r = diff_box(a.data(), b.data(), width(c.a), height(c.a), &count);
      EXPECT_EQ(text(r) + say(", %ld pixels", count),
                text(c.want) + say(", %ld pixels", c.want_count))
         << c.name << ": have the first, want the second";
   }
}

// The box and the count as plainly found, pixel by pixel.
rectangle plain_box(const key_picture &a, const key_picture &b, int w, const rectangle &in,
                    long *count)
{
   // Starts as an empty box; rect_add grows it to hold each differing pixel, so no change leaves
   // it empty with a count of zero.
   rectangle r = { 0, 0, 0, 0 };
   *count = 0;
   // Only pixels inside in are visited, but indexing uses the full width w as the row stride, not
   // in.w.
   for (int y = in.y; y < in.y + in.h; y++)
      for (int x = in.x; x < in.x + in.w; x++)
         if (a[(size_t)y * w + x] != b[(size_t)y * w + x]) {
            rect_add(&r, x, y, x, y);
            ++*count;
         }
   return r;
}

TEST(FrameDiff, ChangedBoxMatchesAPlainScanAtEveryWidth)
{
   // Rows are passed over 16 keys at a time from either end: a change just
   // inside or just outside such a stretch, at any width and within any
   // part of the picture, must still be found.
   uint32_t seed = 99;
   // A linear congruential step with a fixed seed, so every run sees the same pictures; the shift
   // drops the low bits, which are the least random.
   auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
   for (int w = 1; w <= 50; w++)
      for (int round = 0; round < 40; round++) {
         int h = 1 + (int)(next() % 4);
         // Every key starts as the same grey, and up to three random pixels are then set to random
         // 24-bit colours; a draw that happens to equal the grey is no change, and plain_box
         // counts it the same way.
         key_picture a((size_t)w * h, 0x404040), b = a;
         int changes = (int)(next() % 4);
         for (int i = 0; i < changes; i++)
            b[next() % b.size()] = next() & 0xFFFFFF;
         // The sub-rectangle always stays inside the picture: for a width of 5 and in.x of 3, in.w
         // is 1 or 2.
         rectangle in = { (int)(next() % w), (int)(next() % h), 0, 0 };
         in.w = 1 + (int)(next() % (w - in.x));
         in.h = 1 + (int)(next() % (h - in.y));
         long want_count, count;
         rectangle want = plain_box(a, b, w, in, &want_count);
         rectangle r = diff_box_within(a.data(), b.data(), w, in, &count);
         // ASSERT stops at the first mismatch, so one bad width does not flood the output with the
         // rounds after it.
         ASSERT_EQ(text(r) + say(", %ld", count), text(want) + say(", %ld", want_count))
            << say("width %d, round %d, within %s: have the first, want the second", w, round,
                   text(in).c_str());
         // When in is the whole picture, the second check would only repeat the first.
         if (in.x == 0 && in.y == 0 && in.w == w && in.h == h)
            continue;
         want = plain_box(a, b, w, rectangle{ 0, 0, w, h }, &want_count);
         r = diff_box(a.data(), b.data(), w, h, &count);
         ASSERT_EQ(text(r) + say(", %ld", count), text(want) + say(", %ld", want_count))
            << say("width %d, round %d, whole picture: have the first, want the second", w,
                   round);
      }
}

// ---- The disposal -------------------------------------------------------------

// A frame drawing target over shown, followed by next (none: no next frame,
// or one without the mask colour, which the driver passes as null).  The
// frame's box is the changed box, as the driver finds it.
struct disposal_case {
   const char *name;
   picture shown, target, next;
   // Set when the frame is the animation's first, whose surroundings must come out as the mask
   // colour.
   bool first;
   // The disposal number the chooser must return: 1 leaves the frame, 2 clears its box, 3 restores
   // what lay under it.
   int want_disposal;
   rectangle want;
   // Whether the frame must be written with a transparent index, because it leaves pixels showing
   // the mask colour or draws pixels that let the picture below show through.
   bool want_transparent;
};

// An overload for disposal_choice, so EXPECT_EQ shows the disposal, box and transparency need in
// plain words, and a wrong field is easy to spot.
std::string text(const disposal_choice &c)
{
   return say("disposal %d, box %s, %s", c.disposal, text(c.r).c_str(),
              c.need_transparent ? "needs a transparent index" : "no transparent index");
}

TEST(FrameDiff, ChoosingTheDisposal)
{
   const disposal_case cases[] = {
      // ---- 1: the frame stays
      { "no next frame: the frame stays, stored as its changed box",
        { "WWWW", "WWWW" }, { "WWWW", "WRWW" }, {}, false,
        1, { 1, 1, 1, 1 }, false },
      { "the next frame's mask colour lies only where this frame shows it: stays",
        { "R...", "...." }, { "RG..", "...." }, { "RGB.", "...." }, false,
        1, { 1, 0, 1, 1 }, false },
      { "the next frame draws over this one without the mask colour: stays",
        { "WWW" }, { "WRW" }, { "WGW" }, false,
        1, { 1, 0, 1, 1 }, false },
      // ---- 2: cleared
      { "the next frame turns a pixel of this one into the mask colour: cleared, with a "
        "transparent index, the box grown to hold that pixel",
        { "WWWW" }, { "WRWW" }, { "WR.W" }, false,
        2, { 1, 0, 2, 1 }, true },
      { "pixels to clear on both sides of the changed box: the box holds them all",
        { "WWWWW", "WWWWW" }, { "WWRWW", "WWWWW" }, { ".WRWW", "WWWW." }, false,
        2, { 0, 0, 5, 2 }, true },
      { "a pixel to clear showed a colour before this frame: restoring would bring it "
        "back, so cleared, though restoring would leave the rest as it is",
        { "WWWW" }, { "KWRW" }, { "KW.W" }, false,
        2, { 0, 0, 3, 1 }, true },
      { "the first frame, part of which the next clears",
        { "....", "...." }, { "RG..", "...." }, { ".G..", "...." }, true,
        2, { 0, 0, 2, 1 }, true },
      { "nothing changed, but the next frame clears a pixel: cleared, stored as that "
        "pixel alone",
        { "WRW" }, { "WRW" }, { "W.W" }, false,
        2, { 1, 0, 1, 1 }, true },
      { "the bottom right corner pixel changes and is cleared",
        { "WWW", "WWW", "WWW" }, { "WWW", "WWW", "WWR" }, { "WWW", "WWW", "WW." }, false,
        2, { 2, 2, 1, 1 }, true },
      { "the full frame changes and is cleared whole",
        { "RR", "RR" }, { "GG", "GG" }, { "..", ".." }, false,
        2, { 0, 0, 2, 2 }, true },
      // ---- 3: restored
      { "the pixel to clear was the mask colour before, and the rest of the box shows "
        "what the next frame shows: restored, no transparent index needed",
        { "WWWW....", "WWWW...." }, { "KWWW..R.", "WWWW...." }, { "KWWW....", "WWWW...." },
        false, 3, { 0, 0, 7, 1 }, false },
      { "a sprite that covered a colour of a still picture leaves again: restored",
        { "WWWW", "W.WW", "WWWW" }, { "WWWW", "WRRW", "WWWW" }, { "WWWW", "W.WW", "WWWW" },
        false, 3, { 1, 1, 2, 1 }, false },
      { "a sprite moves on over a still picture: restored, so that the next frame draws "
        "the sprite alone rather than the sprite and the picture it left",
        { "WWWWWW" }, { "WRWWWW" }, { "WWWWRW" }, false,
        3, { 1, 0, 1, 1 }, false },
      { "a sprite grows where it is: stays, as restoring would make the next frame draw "
        "it all again",
        { "WWWWWW" }, { "WRRWWW" }, { "WRRRWW" }, false,
        1, { 1, 0, 2, 1 }, false },
      { "the same in the top left corner",
        { ".W", "WW" }, { "RK", "WW" }, { ".W", "WW" }, false,
        3, { 0, 0, 2, 1 }, false },
      { "a sprite over the mask colour alone leaves again: restoring gives back nothing "
        "that clearing does not, and the tie is cleared",
        { "WWWW", "W..W", "WWWW" }, { "WWWW", "WRRW", "WWWW" }, { "WWWW", "W..W", "WWWW" },
        false, 2, { 1, 1, 2, 1 }, true },
      // ---- The first frame and transparency
      { "the first frame smaller than the screen needs a transparent index around it",
        { "....", "....", "...." }, { "....", ".RG.", "...." }, {}, true,
        1, { 1, 1, 2, 1 }, true },
      { "the first frame as wide as the screen but not as tall needs one too",
        { "..", "..", ".." }, { "..", "RG", ".." }, {}, true,
        1, { 0, 1, 2, 1 }, true },
      { "the first frame covering the screen needs none",
        { "..", ".." }, { "RG", "BY" }, {}, true,
        1, { 0, 0, 2, 2 }, false },
      { "a later frame smaller than the screen needs none",
        { "WW", "WW" }, { "WW", "WR" }, {}, false,
        1, { 1, 1, 1, 1 }, false },
      // ---- Nothing changes
      { "nothing changed: one pixel as it is",
        { "WR", "GB" }, { "WR", "GB" }, {}, false,
        1, { 0, 0, 1, 1 }, false },
      { "nothing changed on a first frame of the mask colour alone: one pixel, and a "
        "transparent index for the rest",
        { "...", "..." }, { "...", "..." }, {}, true,
        1, { 0, 0, 1, 1 }, true },
      { "nothing changed on a first frame of one mask pixel: that pixel is the screen",
        { "." }, { "." }, {}, true,
        1, { 0, 0, 1, 1 }, false },
   };
   for (const disposal_case &c : cases) {
      int w = width(c.target), h = height(c.target);
      // keys_of on an empty next gives an empty key picture; its data is never passed, because the
      // call below substitutes NULL.
      key_picture shown = keys_of(c.shown), target = keys_of(c.target), next = keys_of(c.next);
      long count;
      // The frame's box is the change from shown to target, found the same way as the driver finds
      // it, so the chooser's input box can grow but not shrink; the count is not used.
      rectangle d = diff_box(target.data(), shown.data(), w, h, &count);
      // A case with no next rows stands for both "no next frame" and "a next frame without the
      // mask colour", which the driver passes as NULL alike.
      disposal_choice have = choose_disposal(target.data(), c.next.empty() ? NULL : next.data(),
                                             shown.data(), w, h, d, c.first);
      // Only the three fields that text prints are filled in, so only those take part in the
      // comparison.
      disposal_choice want;
      want.disposal = c.want_disposal;
      want.r = c.want;
      want.need_transparent = c.want_transparent;
      EXPECT_EQ(text(have), text(want)) << c.name << ": have the first, want the second";
   }
}

}  // namespace
