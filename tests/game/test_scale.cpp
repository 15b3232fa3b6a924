// The window's whole factor, and the enlarging copy at every depth the
// game and the viewer may have, on an asymmetric odd-sized picture so that
// a shift, a flip or a swapped byte shows.
#include "frame_scale.h"

#include "game_fixture.h"

namespace {

TEST(frame_scale, the_largest_whole_factor_that_fits)
{
   struct {
      int w, h, desk_w, desk_h, max_n, want;
   } cases[] = {
      {640, 480, 1920, 1080, 16, 2}, {640, 480, 2560, 1440, 16, 3},
      {640, 480, 3840, 2160, 16, 4}, {640, 480, 1280, 720, 16, 1},
      {640, 480, 1366, 768, 16, 1},  {640, 480, 1280, 960, 16, 2},
      {640, 480, 1279, 960, 16, 1},  {640, 480, 800, 600, 16, 1},
      {640, 480, 0, 0, 16, 1},       {640, 480, -1, -1, 16, 1},
      {8, 8, 1920, 1080, 32, 32},    {8, 8, 1920, 1080, 200, 135},
      {3000, 2000, 1920, 1080, 32, 1},
   };
   for (auto &c : cases)
      EXPECT_EQ(fitting_scale(c.w, c.h, c.desk_w, c.desk_h, c.max_n), c.want)
         << c.w << "x" << c.h << " on " << c.desk_w << "x" << c.desk_h;
}

// game_test starts Allegro, whose colour formats the depths need.
TEST_F(game_test, scale_picture_makes_each_pixel_an_n_by_n_square)
{
   for (int depth : {8, 15, 16, 24, 32}) {
      for (int n : {1, 2, 3, 5}) {
         BITMAP *from = create_bitmap_ex(depth, 7, 5);
         for (int y = 0; y < 5; y++)
            for (int x = 0; x < 7; x++)
               putpixel(from, x, y, depth == 8 ? 1 + x + 7 * y
                                               : makecol_depth(depth, 30 * x, 50 * y, 255 - 9 * x * y));
         // one larger than needed, the border marked: the copy stays inside
         BITMAP *to = create_bitmap_ex(depth, 7 * n + 1, 5 * n + 1);
         clear_to_color(to, 0xAB);
         scale_picture(from, to, n);
         int wrong = 0;
         for (int y = 0; y < 5 * n + 1; y++)
            for (int x = 0; x < 7 * n + 1; x++) {
               int want = x < 7 * n && y < 5 * n ? getpixel(from, x / n, y / n) : 0xAB;
               wrong += getpixel(to, x, y) != want;
            }
         EXPECT_EQ(wrong, 0) << depth << "-bit, x" << n;
         destroy_bitmap(from);
         destroy_bitmap(to);
      }
   }
}

}  // namespace
