// A fixture that gives every test the game in its start-of-game state, with
// plain coloured pictures whose pixels the frame tests can recognise, and no
// beans until the test places some.
#pragma once

#include "game_env.h"

#include <gtest/gtest.h>

struct game_test : ::testing::Test {
   static void SetUpTestSuite();
   void SetUp() override;

   // Puts the one bean of a kind at (x, y): kind 'g' green (picture pic),
   // 'r' red, 'b' black.  The other pools stay empty.
   static void place(char kind, int x, int y, int pic = 0);
   static void clear_pools();
   static int pixel(int x, int y) { return getpixel(screen, x, y); }
};

// The colours of the test pictures.
extern int bg_colour, puko_colour, bean_colours[3], rbean_colour,
   bbean_colour;
