/*
 * Gives every game test the same starting state. The one-time suite set-up starts Allegro, records
 * the test colours and makes solid pictures in those colours. The per-test set-up resets the game,
 * the clock, the bean pools, the keys and the recorded messages.
 */
#include "game_fixture.h"

int bg_colour, puko_colour, bean_colours[3], rbean_colour, bbean_colour;

void game_test::SetUpTestSuite()
{
   // A static flag, so a second call keeps the Allegro session and pictures made by the first
   // instead of starting Allegro again.
   static bool ready = false;
   if (ready)
      return;
   start_game_allegro(GAME_BEEP_PATH);
   // The colours are made after start_game_allegro has set 24-bit depth, so they equal the pixels
   // that solid_bitmap fills in.
   bg_colour = makecol(30, 110, 180);
   puko_colour = makecol(250, 200, 40);
   rbean_colour = makecol(220, 30, 40);
   bbean_colour = makecol(20, 20, 20);
   bean_colours[0] = makecol(100, 220, 60);
   bean_colours[1] = makecol(40, 140, 50);
   bean_colours[2] = makecol(170, 200, 40);
   bg = solid_bitmap(640, 480, 30, 110, 180);
   bk = solid_bitmap(640, 480, 0, 0, 0);
   /* larger than the 70x65 box, so that the frame shows the clipping */
   puko = solid_bitmap(100, 90, 250, 200, 40);
   bean[0] = solid_bitmap(20, 16, 100, 220, 60);
   bean[1] = solid_bitmap(20, 16, 40, 140, 50);
   bean[2] = solid_bitmap(20, 16, 170, 200, 40);
   rbean = solid_bitmap(20, 16, 220, 30, 40);
   bbean = solid_bitmap(20, 16, 20, 20, 20);
   ready = true;
}

void game_test::SetUp()
{
   setbean();
   c_time = 0;
   // The pools are emptied after setbean, so every test begins with no beans, whatever setbean
   // set.
   clear_pools();
   for (int k = 0; k < KEY_MAX; k++)
      key[k] = 0;
   watch_esc();
   shown_messages.clear();
}

void game_test::clear_pools()
{
   disn_bean = disrn_bean = disbn_bean = 0;
}

void game_test::place(char kind, int x, int y, int pic)
{
   // Only slot 0 of the chosen pool is written. Any kind other than 'g' or 'r' goes to the black
   // pool.
   clear_pools();
   switch (kind) {
   case 'g':
      disn_bean = 1;
      bean_x[0] = x;
      bean_y[0] = y;
      tb[0] = pic;
      break;
   case 'r':
      disrn_bean = 1;
      bean_rx[0] = x;
      bean_ry[0] = y;
      break;
   default:
      disbn_bean = 1;
      bean_bx[0] = x;
      bean_by[0] = y;
      break;
   }
}

int main(int argc, char **argv)
{
   ::testing::InitGoogleTest(&argc, argv);
   return RUN_ALL_TESTS();
}
