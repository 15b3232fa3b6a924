// Pause (P and the window's focus), mute (M) and the gamepad, driven as
// Allegro drives them: keys through keyboard_lowlevel_callback, the focus
// through the display-switch callbacks, the gamepad through joy[].
#include "game_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

void press(int scancode)
{
   keyboard_lowlevel_callback(scancode);
   keyboard_lowlevel_callback(scancode | 0x80);
}

// A second of play: twenty motion and steering ticks, a clock tick, and a
// wave every fifth second as Allegro would call them.
void play_ticks(int seconds)
{
   for (int s = 0; s < seconds; s++) {
      for (int t = 0; t < 20; t++) {
         flyset();
         puko_move();
      }
      timecounting();
      if (c_time % 5 == 0)
         producebean();
   }
}

struct state {
   int c, r, x, y, score, life, greens, first_bean_x;
   bool operator==(const state &o) const
   {
      return c == o.c && r == o.r && x == o.x && y == o.y && score == o.score &&
             life == o.life && greens == o.greens && first_bean_x == o.first_bean_x;
   }
};

state now()
{
   return {c_time, r_time, puko_x, puko_y, score, life, disn_bean, bean_x[0]};
}

struct play_keys : game_test {
   void TearDown() override
   {
      window_switched_in();
      num_joysticks = 0;
      joy[0] = JOYSTICK_INFO();
      game_muted = false;
      watch_esc();   // forgets presses and pauses left over
   }
};

// While paused by P, by the focus or by both, nothing moves: not the clock,
// the fall, the steering or the waves; the screen shows the mark.  Only
// the pause's own cause ends it, and play goes on from where it stood.
TEST_F(play_keys, pause_stops_everything_until_its_cause_ends)
{
   struct {
      const char *what;
      bool key, focus;     // how the pause begins
      bool unkey, refocus; // what is done to end it
      bool resumes;
   } cases[] = {
      {"P, P", true, false, true, false, true},
      {"focus out, in", false, true, false, true, true},
      {"P and focus out, focus in", true, true, false, true, false},
      {"P and focus out, P", true, true, true, false, false},
      {"P and focus out, both back", true, true, true, true, true},
   };
   for (auto &c : cases) {
      SetUp();
      TearDown();
      producebean();
      c_time = 3;
      key[KEY_RIGHT] = 1;
      play_ticks(1);
      clear_to_color(screen, makecol(1, 2, 3));
      if (c.key)
         press(KEY_P);
      if (c.focus)
         window_switched_out();
      puko_move();
      state before = now();
      EXPECT_EQ(pixel(320, 240), makecol(0, 0, 0)) << c.what << ": no pause mark";
      play_ticks(7);
      EXPECT_TRUE(now() == before) << c.what << ": play moved while paused";

      if (c.unkey)
         press(KEY_P);
      if (c.refocus)
         window_switched_in();
      play_ticks(1);
      if (c.resumes) {
         EXPECT_EQ(c_time, before.c + 1) << c.what << ": the clock did not go on";
         EXPECT_EQ(r_time, before.r - 1) << c.what;
         EXPECT_NE(puko_x, before.x) << c.what << ": no steering after the pause";
         EXPECT_NE(pixel(320, 240), makecol(0, 0, 0)) << c.what << ": the mark stayed";
      } else {
         EXPECT_TRUE(now() == before) << c.what << ": play went on, still paused";
      }
   }
}

// A box of the game's own flow takes the focus: play goes on behind it as
// ever, and closing it does not leave the game paused.
TEST_F(play_keys, a_message_box_taking_the_focus_does_not_pause)
{
   static int moved_behind_box;
   auto box = [](const char *) {
      window_switched_out();
      int y = puko_y;
      puko_move();
      moved_behind_box = puko_y - y;
   };
   void (*saved)(const char *) = show_message;
   show_message = box;
   moved_behind_box = 0;
   show_box("level up");
   show_message = saved;
   EXPECT_GT(moved_behind_box, 0) << "play stopped behind the box";
   int y = puko_y;
   puko_move();
   EXPECT_GT(puko_y, y) << "paused after the box closed";
}

// M mutes and unmutes; muted, a catch scores as ever and starts no tune.
TEST_F(play_keys, m_mutes_the_catch_tune)
{
   for (bool mute : {false, true, false}) {
      SetUp();
      if (mute != game_muted)
         press(KEY_M);
      stop_midi();
      place('g', puko_x, puko_y + 5 + level_speed[0]);
      puko_move();
      EXPECT_EQ(score, 2) << "muted " << mute;
      EXPECT_EQ(game_muted, mute);
      if (mute)
         EXPECT_EQ(midi_pos, -1) << "the tune started while muted";
      else
         EXPECT_GE(midi_pos, 0) << "no tune unmuted (control)";
   }
   stop_midi();
}

// The first joystick's stick or pad steers as the arrow keys do, under the
// same rules (both directions at once cancel out); a throttle does not
// steer; without a joystick its state is not looked at.
TEST_F(play_keys, gamepad_steers)
{
   enum { stick, pad, throttle };
   struct {
      const char *what;
      int joysticks, which, direction;   // -1 left, 1 right
      bool key_left;
      int want;
   } cases[] = {
      {"stick right", 1, stick, 1, false, 290}, {"stick left", 1, stick, -1, false, 270},
      {"pad right", 1, pad, 1, false, 290},     {"pad left", 1, pad, -1, false, 270},
      {"centred", 1, stick, 0, false, 280},     {"throttle up", 1, throttle, 1, false, 280},
      {"stick right, key Left", 1, stick, 1, true, 280},
      {"no joystick", 0, stick, 1, false, 280},
   };
   for (auto &c : cases) {
      SetUp();
      TearDown();
      num_joysticks = c.joysticks;
      joy[0].num_sticks = 3;
      joy[0].stick[stick].num_axis = 2;
      joy[0].stick[pad].num_axis = 2;
      joy[0].stick[pad].flags = JOYFLAG_DIGITAL;
      joy[0].stick[throttle].num_axis = 1;
      joy[0].stick[throttle].flags = JOYFLAG_UNSIGNED;
      JOYSTICK_AXIS_INFO &axis = joy[0].stick[c.which].axis[0];
      axis.d1 = c.direction < 0;
      axis.d2 = c.direction > 0;
      axis.pos = 127 * c.direction;
      key[KEY_LEFT] = c.key_left;
      flyset();
      EXPECT_EQ(puko_x, c.want) << c.what;
      EXPECT_EQ(gamepad_direction(), c.joysticks ? (c.which == throttle ? 0 : c.direction) : 0)
         << c.what;
   }
}

// A gamepad button closes the game's box as Return would: the xmessage
// that allegro_message waits for ends.  A button held as the box opens
// does not count until it has been let go.
TEST_F(play_keys, gamepad_button_closes_a_box)
{
   static int status;
   static bool closed_by_us;
   auto box = [](const char *text) {
      pid_t child = fork();
      if (child == 0) {
         execlp("xmessage", "xmessage", text, (char *)nullptr);
         _exit(127);
      }
      // Up, then down after the box is there; a guard ends the box after
      // ten seconds should nothing else.
      std::thread button([] {
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         std::lock_guard<std::mutex> hold(game_lock);
         joy[0].button[0].b = 1;
      });
      int waited = 0;
      while (waitpid(child, &status, WNOHANG) == 0 && waited++ < 1000)
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      closed_by_us = waited >= 1000;
      if (closed_by_us) {
         kill(child, SIGKILL);
         waitpid(child, &status, 0);
      }
      button.join();
   };
   num_joysticks = 1;
   joy[0].num_buttons = 4;
   joy[0].button[0].b = 0;
   void (*saved)(const char *) = show_message;
   show_message = box;
   show_box("a box for the gamepad");
   show_message = saved;
   EXPECT_FALSE(closed_by_us) << "the button did not close the box in ten seconds";
   EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << "the box ended otherwise (status " << status << ")";
}

}  // namespace
