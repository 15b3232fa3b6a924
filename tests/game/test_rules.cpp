// The game's rules, driven directly: the test sets the state and key[],
// calls the callbacks and the main loop's pass, and reads the globals.
#include "game_fixture.h"

#include <time.h>

#include <string>
#include <vector>

namespace {

// A tick with the character placed so that, after the fall of level 0 at
// c_time 0 (5 pixels), its box starts at (x, y).
void tick_at(int x, int y)
{
   puko_x = x;
   // Level 0's fall at c_time 0 is 5 pixels, so starting 5 pixels higher puts the box's top at
   // exactly y when the collision test runs; for example, tick_at(200, 200) sets puko_y to 195,
   // and it falls to 200.
   puko_y = y - 5;
   puko_move();
}

TEST_F(game_test, setbean_gives_the_start_of_game_state)
{
   c_time = 7;
   score = 99;
   life = 0;
   level = 2;
   puko_x = puko_y = 0;
   // setbean resets the position to (280, 10), the score to 0, the lives to 3, the level to 0 and
   // r_time to 90, but keeps c_time, which is why c_time starts at 7 here.
   setbean();
   EXPECT_EQ(puko_x, 280);
   EXPECT_EQ(puko_y, 10);
   EXPECT_EQ(score, 0);
   EXPECT_EQ(life, 3);
   EXPECT_EQ(level, 0);
   EXPECT_EQ(r_time, 90);
   EXPECT_EQ(c_time, 7) << "setbean leaves the level clock alone";
}

// Touching counts (shared edge or corner); one pixel further does not.
TEST_F(game_test, collision_edges)
{
   // The cases imply a 70 by 65 character box and a 20 by 16 bean. A bean at dx -20 has its right
   // edge on the character's left edge and counts; at -21 a one-pixel gap remains.
   struct {
      int dx, dy;
      bool caught;
   } cases[] = {
      {70, 0, true},   {71, 0, false},  {-20, 0, true}, {-21, 0, false},
      {0, 65, true},   {0, 66, false},  {0, -16, true}, {0, -17, false},
      {70, 65, true},  {71, 65, false}, {70, 66, false}, {-20, -16, true},
      {-21, -16, false}, {-20, -17, false}, {30, 30, true},
   };
   for (auto &c : cases) {
      SetUp();
      place('g', 200 + c.dx, 200 + c.dy);
      tick_at(200, 200);
      // A caught bean is marked by setting both of its coordinates to -1.
      bool caught = bean_x[0] == -1 && bean_y[0] == -1;
      EXPECT_EQ(caught, c.caught) << "bean at character + (" << c.dx << ", "
                                  << c.dy << ")";
      // A green bean at level 0 is worth 2, and a miss leaves the score at 0.
      EXPECT_EQ(score, c.caught ? 2 : 0);
   }
}

TEST_F(game_test, steering)
{
   // Each flyset moves 10 pixels, and x stays within 0..570. With both keys held at 570 the result
   // is 560: the right step is cut back at the edge before the left step applies.
   struct {
      int from;
      bool right, left;
      int ticks, want;
   } cases[] = {
      {560, true, false, 1, 570}, {560, true, false, 3, 570},
      {10, false, true, 1, 0},    {10, false, true, 3, 0},
      {570, true, true, 1, 560},  {570, true, true, 3, 560},
      {280, true, true, 5, 280},  {0, true, true, 1, 0},
      {280, false, false, 4, 280}, {280, true, false, 2, 300},
   };
   for (auto &c : cases) {
      SetUp();
      puko_x = c.from;
      key[KEY_RIGHT] = c.right;
      key[KEY_LEFT] = c.left;
      for (int t = 0; t < c.ticks; t++)
         flyset();
      EXPECT_EQ(puko_x, c.want) << "from " << c.from << " right " << c.right
                                << " left " << c.left << " ticks " << c.ticks;
      EXPECT_EQ(puko_y, 10) << "steering never moves vertically";
   }
}

// The fall step grows with the level clock; it is taken modulo 480.
TEST_F(game_test, fall_step_per_level_and_clock)
{
   // speed is the level's base (5, 10 or 15) plus c_time / 5. For example, level 0 at c_time 2375
   // gives 5 + 475 = 480, which taken modulo 480 is a step of 0; at 2380 it gives 481, a step of
   // 1.
   struct {
      int level, c_time, speed, step;
   } cases[] = {
      {0, 0, 5, 5},      {0, 4, 5, 5},       {0, 5, 6, 6},
      {0, 9, 6, 6},      {0, 90, 23, 23},    {1, 0, 10, 10},
      {1, 60, 22, 22},   {2, 0, 15, 15},     {2, 30, 21, 21},
      {0, 2375, 480, 0}, {0, 2380, 481, 1},
   };
   for (auto &c : cases) {
      SetUp();
      level = c.level;
      c_time = c.c_time;
      puko_y = 100;
      puko_move();
      EXPECT_EQ(speed, c.speed) << "level " << c.level << " c_time " << c.c_time;
      EXPECT_EQ(puko_y, 100 + c.step) << "level " << c.level << " c_time "
                                      << c.c_time;
   }
}

TEST_F(game_test, wrap_comes_after_the_collision_tests)
{
   // 480 itself is still in range, so a fall that lands there does not wrap.
   puko_y = 475;   /* falls to 480: no wrap */
   puko_move();
   EXPECT_EQ(puko_y, 480);

   SetUp();
   puko_y = 476;   /* falls to 481: wraps, but is tested at 481 first */
   // The bean's top lies at 481 + 65, on the bottom edge of the box at 481, so it can only be
   // caught if the collision test comes before the wrap back to 10.
   place('g', puko_x, 481 + 65);
   puko_move();
   EXPECT_EQ(puko_y, 10);
   EXPECT_EQ(score, 2) << "the bean under the lowest position is caught";
}

TEST_F(game_test, scoring_per_level)
{
   struct {
      int level;
      char kind;
      int score, life;
   } cases[] = {
      {0, 'g', 2, 0},  {1, 'g', 4, 0},   {2, 'g', 6, 0},
      {0, 'r', 10, 1}, {1, 'r', 20, 1},  {2, 'r', 30, 1},
      {0, 'b', -5, -1}, {1, 'b', -10, -1}, {2, 'b', -15, -1},
   };
   for (auto &c : cases) {
      SetUp();
      level = c.level;
      /* the fall step of the level, so that the bean lies under the box */
      place(c.kind, 300, 100 + level_speed[c.level] + 30);
      puko_x = 290;
      puko_y = 100;
      puko_move();
      EXPECT_EQ(score, c.score) << "level " << c.level << " bean " << c.kind;
      EXPECT_EQ(life, 3 + c.life) << "level " << c.level << " bean " << c.kind;
   }
}

TEST_F(game_test, several_catches_in_one_tick)
{
   level = 1;
   puko_x = 300;
   puko_y = 100;
   disn_bean = disrn_bean = disbn_bean = 1;
   bean_x[0] = 300, bean_y[0] = 120;
   bean_rx[0] = 320, bean_ry[0] = 130;
   bean_bx[0] = 340, bean_by[0] = 140;
   puko_move();
   // This is level 1: green 4 + red 20 - black 10 = 14, and the red's life and the black's loss
   // cancel, leaving 3.
   EXPECT_EQ(score, 14) << "4 + 20 - 10";
   EXPECT_EQ(life, 3);
   EXPECT_EQ(bean_x[0], -1);
   EXPECT_EQ(bean_rx[0], -1);
   EXPECT_EQ(bean_bx[0], -1);
}

TEST_F(game_test, a_caught_bean_stays_caught_until_the_next_wave)
{
   place('g', 300, 110);
   puko_x = 290;
   puko_y = 100;
   puko_move();
   ASSERT_EQ(score, 2);
   for (int t = 0; t < 3; t++) {
      puko_x = 290;
      puko_y = 100;
      puko_move();
   }
   EXPECT_EQ(score, 2) << "caught once only";

   /* a slot with one coordinate at -1 is a live bean */
   place('g', -1, 110);
   puko_x = 0;
   puko_y = 100;
   puko_move();
   EXPECT_EQ(score, 4);
}

TEST_F(game_test, score_goes_below_zero_and_lives_to_minus_one)
{
   level = 2;
   life = 1;
   disbn_bean = 2;
   bean_bx[0] = 300, bean_by[0] = 130;
   bean_bx[1] = 310, bean_by[1] = 140;
   puko_x = 300;
   puko_y = 100;
   // Two level 2 blacks take 15 each and a life each, so 1 life becomes -1.
   puko_move();
   EXPECT_EQ(life, -1);
   EXPECT_EQ(score, -30);
   // At or below zero lives the pass leaves directly, with no box.
   EXPECT_EQ(main_loop_pass(), PASS_LEAVE);
   EXPECT_TRUE(shown_messages.empty()) << "no win or lose box, only the end";
}

TEST_F(game_test, slots_beyond_the_count_are_not_tested)
{
   disn_bean = 1;
   bean_x[0] = 0, bean_y[0] = 400;
   // Only the first disn_bean slots are tested, so this live-looking slot is neither caught nor
   // cleared.
   bean_x[1] = 300, bean_y[1] = 110;   /* left over from a larger wave */
   puko_x = 290;
   puko_y = 100;
   puko_move();
   EXPECT_EQ(score, 0);
   EXPECT_EQ(bean_x[1], 300);
}

TEST_F(game_test, level_clock)
{
   timecounting();
   EXPECT_EQ(c_time, 1);
   EXPECT_EQ(r_time, 89);
   // r_time counts down and stops at 0, while c_time keeps counting.
   r_time = 1;
   timecounting();
   timecounting();
   EXPECT_EQ(r_time, 0) << "the rest time stops at 0";
   EXPECT_EQ(c_time, 3) << "the level clock goes on";
}

TEST_F(game_test, waves)
{
   // black grows by (level + 1) for every 10 seconds of c_time, from a base of 5, 10 or 20, up to
   // a cap of 15, 30 or 70. For example, level 2 at c_time 169 gives 20 + 3 * 16 = 68; at 170 it
   // would give 71 but is capped at 70.
   struct {
      int level, c_time, black;
   } cases[] = {
      {0, 0, 5},    {0, 9, 5},    {0, 10, 6},    {0, 99, 14},
      {0, 100, 15}, {0, 500, 15}, {1, 0, 10},    {1, 59, 20},
      {1, 60, 22},  {1, 100, 30}, {1, 1000, 30}, {2, 0, 20},
      {2, 30, 29},  {2, 169, 68}, {2, 170, 70},  {2, 5000, 70},
   };
   for (auto &c : cases) {
      SetUp();
      level = c.level;
      c_time = c.c_time;
      producebean();
      EXPECT_EQ(disn_bean, 20);
      EXPECT_EQ(disrn_bean, level_rbean[c.level]);
      EXPECT_EQ(disbn_bean, c.black) << "level " << c.level << " c_time "
                                     << c.c_time;
      bool in_range = true;
      for (int i = 0; i < disn_bean; i++)
         in_range = in_range && bean_x[i] >= 0 && bean_x[i] < 600 &&
                    bean_y[i] >= 250 && bean_y[i] < 450 && tb[i] >= 0 &&
                    tb[i] < 3;
      for (int i = 0; i < disrn_bean; i++)
         in_range = in_range && bean_rx[i] >= 0 && bean_rx[i] < 600 &&
                    bean_ry[i] >= 250 && bean_ry[i] < 450;
      for (int i = 0; i < disbn_bean; i++)
         in_range = in_range && bean_bx[i] >= 0 && bean_bx[i] < 600 &&
                    bean_by[i] >= 250 && bean_by[i] < 450;
      EXPECT_TRUE(in_range) << "every bean lies in x 0..599, y 250..449";
   }
}

TEST_F(game_test, a_wave_replaces_caught_beans_and_keeps_higher_slots)
{
   level = 2;
   producebean();
   // Level 2's wave fills many more black slots than level 0's 5 will, so slot 60 lies beyond the
   // next wave and is expected to stay as set.
   bean_bx[60] = 1234;   /* beyond the next, smaller wave */
   bean_x[3] = bean_y[3] = -1;
   level = 0;
   producebean();
   EXPECT_EQ(disbn_bean, 5);
   EXPECT_NE(bean_x[3], -1) << "the new wave fills caught slots";
   EXPECT_EQ(bean_bx[60], 1234);
}

TEST_F(game_test, two_waves_in_one_second_are_the_same)
{
   int xs[20], ys[20], pics[20];
   for (int attempt = 0; attempt < 5; attempt++) {
      // The test expects a wave to depend only on the current second. A pair of waves that
      // straddles a second boundary proves nothing, so it retries up to five times before failing.
      time_t before = time(NULL);
      producebean();
      for (int i = 0; i < 20; i++)
         xs[i] = bean_x[i], ys[i] = bean_y[i], pics[i] = tb[i];
      producebean();
      if (time(NULL) != before)
         continue;   /* crossed a second: try again */
      for (int i = 0; i < 20; i++) {
         EXPECT_EQ(bean_x[i], xs[i]);
         EXPECT_EQ(bean_y[i], ys[i]);
         EXPECT_EQ(tb[i], pics[i]);
      }
      return;
   }
   FAIL() << "never built two waves within one second";
}

// The main loop's level end.
const char level_up[] = "\n            Level UP!             \n";
const char you_win[] = "            You Win! \n";
const char you_lose[] = "\n            You lose! \n";
const char level_1[] =
   "Level 1\n\n\n Limit Time: 60\n\n Pass Score: 700 \n\n"
   " Green Beans(+4) / Red Beans(+20) / Black Beans(-10)";
const char level_2[] =
   "Level 2\n\n\n Limit Time: 30\n\n Pass Score: 1500 \n\n"
   " Green Beans(+6) / Red Beans(+30) / Black Beans(-15)";

TEST_F(game_test, level_end_outcomes)
{
   struct {
      int level, score;
      std::vector<std::string> boxes;
      int result;
   } cases[] = {
      {0, 300, {level_up, level_1}, PASS_REST},
      {0, 299, {you_lose}, PASS_LEAVE},
      {1, 700, {level_up, level_2}, PASS_REST},
      {1, 699, {you_lose}, PASS_LEAVE},
      {2, 1500, {you_win}, PASS_LEAVE},
      {2, 1499, {you_lose}, PASS_LEAVE},
   };
   for (auto &c : cases) {
      SetUp();
      level = c.level;
      score = c.score;
      // Setting c_time to the level's time makes this pass the level end. The pass scores are 300,
      // 700 and 1500, and only at or above them does the pass go on.
      c_time = level_time[c.level];
      EXPECT_EQ(main_loop_pass(), c.result) << "level " << c.level
                                            << " score " << c.score;
      EXPECT_EQ(shown_messages, c.boxes) << "level " << c.level << " score "
                                         << c.score;
   }
}

TEST_F(game_test, level_change_state)
{
   struct {
      int from, lives_before, lives_after;
   } cases[] = {{0, 3, 5}, {1, 1, 5}};
   for (auto &c : cases) {
      SetUp();
      level = c.from;
      life = c.lives_before;
      score = 2000;
      c_time = level_time[c.from];
      r_time = 0;
      puko_x = 100;
      puko_y = 300;
      disbn_bean = 7;
      bean_bx[6] = 42;
      ASSERT_EQ(main_loop_pass(), PASS_REST);
      EXPECT_EQ(level, c.from + 1);
      EXPECT_EQ(c_time, 0);
      EXPECT_EQ(r_time, level_time[c.from + 1]);
      EXPECT_EQ(life, c.lives_after);
      EXPECT_EQ(puko_x, 280);
      EXPECT_EQ(puko_y, 10);
      EXPECT_EQ(score, 2000) << "the score carries over";
      EXPECT_EQ(disbn_bean, 7) << "the wave carries over";
      EXPECT_EQ(bean_bx[6], 42);
   }
}

TEST_F(game_test, main_loop_pass_without_a_level_end)
{
   struct {
      int c_time, life;
      bool esc;
      int result;
   } cases[] = {
      {89, 3, false, PASS_REST},  {91, 3, false, PASS_REST},
      {10, 0, false, PASS_LEAVE}, {10, -2, false, PASS_LEAVE},
      {10, 3, true, PASS_LEAVE},  {90, 3, true, PASS_LEAVE},
   };
   for (auto &c : cases) {
      SetUp();
      c_time = c.c_time;
      life = c.life;
      key[KEY_ESC] = c.esc;
      score = 1000;
      EXPECT_EQ(main_loop_pass(), c.result) << "c_time " << c.c_time
                                            << " life " << c.life;
      EXPECT_TRUE(shown_messages.empty()) << "c_time " << c.c_time;
      EXPECT_EQ(level, 0);
   }
}

// A tap of ESC that begins and ends between two polls: key[KEY_ESC] is up
// again when the pass looks, but the press must still end the game.
// Allegro's keyboard thread reports each key going down (its scancode) and
// up (the scancode | 0x80) through keyboard_lowlevel_callback.
TEST_F(game_test, esc_pressed_between_polls)
{
   // Allegro reports a release as the key's scancode with this bit set.
   const int up = 0x80;
   struct {
      const char *what;
      std::vector<int> scancodes;
      int result;
   } cases[] = {
      {"ESC tapped", {KEY_ESC, KEY_ESC | up}, PASS_LEAVE},
      {"ESC still down", {KEY_ESC}, PASS_LEAVE},
      {"ESC tapped twice", {KEY_ESC, KEY_ESC | up, KEY_ESC, KEY_ESC | up}, PASS_LEAVE},
      {"ESC tapped among arrows", {KEY_LEFT, KEY_ESC, KEY_ESC | up, KEY_LEFT | up}, PASS_LEAVE},
      {"only a release of ESC", {KEY_ESC | up}, PASS_REST},
      {"other keys tapped", {KEY_LEFT, KEY_LEFT | up, KEY_SPACE, KEY_SPACE | up}, PASS_REST},
      {"nothing", {}, PASS_REST},
   };
   for (auto &c : cases) {
      SetUp();
      ASSERT_NE(keyboard_lowlevel_callback, nullptr)
         << "no keyboard callback: a tap between polls is lost";
      for (int scancode : c.scancodes)
         keyboard_lowlevel_callback(scancode);
      // Calling the callback directly never sets key[], so only a press the callback itself
      // recorded can make the pass leave. A lone release must not count as a press.
      EXPECT_EQ(key[KEY_ESC], 0);
      EXPECT_EQ(main_loop_pass(), c.result) << c.what;
      EXPECT_TRUE(shown_messages.empty()) << c.what;
   }
}

// A press before play began (behind the opening boxes) is not held against
// the player: watch_esc() starts afresh.
TEST_F(game_test, esc_pressed_before_play_is_forgotten)
{
   ASSERT_NE(keyboard_lowlevel_callback, nullptr);
   keyboard_lowlevel_callback(KEY_ESC);
   keyboard_lowlevel_callback(KEY_ESC | 0x80);
   // watch_esc drops the press recorded before it, so the pass that follows does not leave.
   watch_esc();
   EXPECT_EQ(main_loop_pass(), PASS_REST);
}

}  // namespace
