// Frames composed from known state, checked pixel by pixel on the memory
// bitmap that stands in for the screen.
#include "game_fixture.h"

#include <string>

namespace {

// The status text as it should look: drawn on a strip of background alone.
// Returns the number of pixels in the frame's strip that differ from it.
int text_mismatches(int x, int colour, const std::string &text)
{
   BITMAP *want = solid_bitmap(640, 10, 30, 110, 180);
   textprintf_ex(want, font, x, 2, colour, -1, "%s", text.c_str());
   int wrong = 0;
   for (int px = x; px < x + text_length(font, text.c_str()); px++)
      for (int py = 0; py < 10; py++)
         wrong += getpixel(screen, px, py) != getpixel(want, px, py);
   destroy_bitmap(want);
   return wrong;
}

TEST_F(game_test, frame_shows_background_character_and_status)
{
   clear_to_color(screen, makecol(1, 2, 3));
   display();
   EXPECT_EQ(pixel(639, 479), bg_colour);
   EXPECT_EQ(pixel(5, 5), bg_colour);
   /* the character's box only, though its picture is 100 x 90 */
   EXPECT_EQ(pixel(280, 10), puko_colour);
   EXPECT_EQ(pixel(280 + 69, 10 + 64), puko_colour);
   EXPECT_EQ(pixel(280 + 70, 10 + 30), bg_colour);
   EXPECT_EQ(pixel(280 + 30, 10 + 65), bg_colour);
   EXPECT_EQ(pixel(279, 30), bg_colour);

   EXPECT_EQ(text_mismatches(20, makecol(0, 0, 0), "score: 0"), 0);
   EXPECT_EQ(text_mismatches(150, makecol(255, 0, 0), "life: 3"), 0);
   EXPECT_EQ(text_mismatches(300, makecol(255, 0, 255), "rest time: 90"), 0);
}

TEST_F(game_test, frame_shows_negative_numbers)
{
   score = -5;
   life = -1;
   r_time = 7;
   display();
   EXPECT_EQ(text_mismatches(20, makecol(0, 0, 0), "score: -5"), 0);
   EXPECT_EQ(text_mismatches(150, makecol(255, 0, 0), "life: -1"), 0);
   EXPECT_EQ(text_mismatches(300, makecol(255, 0, 255), "rest time: 7"), 0);
}

TEST_F(game_test, a_smaller_character_picture_is_drawn_whole)
{
   BITMAP *big = puko;
   puko = solid_bitmap(30, 20, 250, 200, 40);
   putpixel(puko, 5, 5, bitmap_mask_color(puko));
   display();
   EXPECT_EQ(pixel(280 + 29, 10 + 19), puko_colour);
   EXPECT_EQ(pixel(280 + 30, 10 + 19), bg_colour);
   EXPECT_EQ(pixel(280 + 29, 10 + 20), bg_colour);
   EXPECT_EQ(pixel(285, 15), bg_colour) << "mask-coloured pixels are skipped";
   destroy_bitmap(puko);
   puko = big;
}

TEST_F(game_test, frame_draws_live_beans_only)
{
   disn_bean = 3;
   bean_x[0] = 100, bean_y[0] = 300, tb[0] = 0;
   bean_x[1] = -1, bean_y[1] = -1, tb[1] = 1;      /* caught */
   bean_x[2] = -1, bean_y[2] = 400, tb[2] = 2;     /* live: only x is -1 */
   bean_x[3] = 200, bean_y[3] = 300, tb[3] = 1;    /* beyond the count */
   disrn_bean = 1;
   bean_rx[0] = 300, bean_ry[0] = 300;
   bean_rx[1] = 400, bean_ry[1] = 300;             /* beyond the count */
   disbn_bean = 2;
   bean_bx[0] = 500, bean_by[0] = 300;
   bean_bx[1] = -1, bean_by[1] = -1;               /* caught */
   display();
   EXPECT_EQ(pixel(100, 300), bean_colours[0]);
   EXPECT_EQ(pixel(119, 315), bean_colours[0]) << "drawn at its picture's size";
   EXPECT_EQ(pixel(120, 300), bg_colour);
   EXPECT_EQ(pixel(0, 0), bg_colour) << "a caught bean is not drawn at (-1, -1)";
   EXPECT_EQ(pixel(0, 400), bean_colours[2]);
   EXPECT_EQ(pixel(205, 305), bg_colour) << "green slot beyond the count";
   EXPECT_EQ(pixel(305, 305), rbean_colour);
   EXPECT_EQ(pixel(405, 305), bg_colour) << "red slot beyond the count";
   EXPECT_EQ(pixel(505, 305), bbean_colour);
}

TEST_F(game_test, beans_cover_the_character_and_each_other)
{
   disn_bean = disrn_bean = disbn_bean = 1;
   bean_x[0] = 290, bean_y[0] = 20, tb[0] = 1;   /* on the character */
   bean_rx[0] = 300, bean_ry[0] = 24;            /* on the green bean */
   bean_bx[0] = 310, bean_by[0] = 28;            /* on both */
   display();
   EXPECT_EQ(pixel(292, 22), bean_colours[1]);
   EXPECT_EQ(pixel(302, 26), rbean_colour);
   EXPECT_EQ(pixel(312, 30), bbean_colour);
   EXPECT_EQ(pixel(300, 60), puko_colour);

   place('g', 20, 0, 2);   /* over the status line */
   display();
   EXPECT_EQ(pixel(25, 5), bean_colours[2]);
}

TEST_F(game_test, every_tick_redraws_the_frame)
{
   clear_to_color(screen, makecol(1, 2, 3));
   puko_move();
   EXPECT_EQ(pixel(280, 15), puko_colour) << "moved 5 down and shown";
   EXPECT_EQ(pixel(280, 14), bg_colour);
   clear_to_color(screen, makecol(1, 2, 3));
   timecounting();
   EXPECT_EQ(text_mismatches(300, makecol(255, 0, 255), "rest time: 89"), 0);
}

}  // namespace
