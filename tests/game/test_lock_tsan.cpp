// Built with ThreadSanitizer: the four callbacks run from Allegro's timer
// thread at their real periods while the main thread ends level after level
// through main_loop_pass, as the game's main loop does.  Every access to the
// game state on either side must be ordered by game_lock, or ThreadSanitizer
// reports a data race and the program fails.
//
// With --without-lock the main thread also writes the level clock without
// the lock; that run must fail, which shows that the detector does see the
// callbacks' accesses.
#include "game_env.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
   bool without_lock = argc > 1 && strcmp(argv[1], "--without-lock") == 0;
   start_game_allegro(GAME_BEEP_PATH);
   bg = solid_bitmap(640, 480, 30, 110, 180);
   bk = solid_bitmap(640, 480, 0, 0, 0);
   puko = solid_bitmap(70, 65, 250, 200, 40);
   for (int i = 0; i < 3; i++)
      bean[i] = solid_bitmap(20, 16, 100, 220, 60);
   rbean = solid_bitmap(20, 16, 220, 30, 40);
   bbean = solid_bitmap(20, 16, 20, 20, 20);

   setbean();
   producebean();
   start_callbacks();

   int level_changes = 0, falls = 0;
   /* About two and a half seconds: some 40 motion ticks, two clock ticks and the
    * callbacks' catches interleave with the level changes below. */
   for (int round = 0; round < 40; round++) {
      {
         std::lock_guard<std::mutex> hold(game_lock);
         /* the level change below put the character at the top */
         falls += round > 0 && puko_y > start_y;
         level = round % 2;
         c_time = level_time[level];
         score = 100000;
         life = 100;
      }
      if (main_loop_pass() != PASS_REST) {
         fprintf(stderr, "have a pass that leaves the loop, want a level up\n");
         return 1;
      }
      {
         std::lock_guard<std::mutex> hold(game_lock);
         level_changes += level == round % 2 + 1;
      }
      /* nothing orders this write before the callbacks that run during
       * the sleep */
      if (without_lock)
         c_time = c_time + 1;
      usleep(60000);
   }
   stop_callbacks();
   int after = puko_y;
   usleep(200000);
   if (puko_y != after) {
      fprintf(stderr, "a callback ran after stop_callbacks()\n");
      return 1;
   }
   if (level_changes != 40 || falls == 0) {
      fprintf(stderr, "have %d level changes and %d rounds with falls, "
                      "want 40 and some\n", level_changes, falls);
      return 1;
   }
   printf("40 level changes against the running callbacks, no race\n");
   return 0;
}
