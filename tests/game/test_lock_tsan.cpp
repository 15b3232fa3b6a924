// Built with ThreadSanitizer: the four callbacks run from Allegro's timer
// thread at their real periods while the main thread ends level after level
// through main_loop_pass, as the game's main loop does, and the recorder
// records some of it and saves a picture, in its own two threads.  Every
// access to the game state on either side must be ordered by game_lock, and
// the recorder's by its own lock, or ThreadSanitizer reports a data race
// (or a lock order that could deadlock) and the program fails.
//
// With --without-lock the main thread also writes the level clock without
// the lock; that run must fail, which shows that the detector does see the
// callbacks' accesses.
#include "game_env.h"
#include "recorder.h"
#include "recorder_logic.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

int boxes, stalled_boxes;

// A message box that stays open for some motion ticks, as a player's would.
// The callbacks must go on meanwhile; if the main loop held the lock while
// a box is open, the first lock_guard here would never return.
void slow_box(const char *text)
{
   /* first a while without touching the lock, so that nothing but the
    * main loop's own locking orders what it wrote before the box against
    * the callbacks that run now */
   usleep(50000);
   int before;
   {
      std::lock_guard<std::mutex> hold(game_lock);
      before = puko_y;
   }
   /* at least one motion tick, however late the timer thread runs */
   bool moved = false;
   for (int wait = 0; wait < 50 && !moved; wait++) {
      usleep(20000);
      std::lock_guard<std::mutex> hold(game_lock);
      moved = puko_y != before;
   }
   stalled_boxes += !moved;
   boxes++;
   record_message(text);
}

void no_title(const char *)
{
}

// Removes the folder and what is in it; returns the number of GIFs.
int remove_pictures(const std::string &folder)
{
   int gifs = 0;
   DIR *d = opendir(folder.c_str());
   for (dirent *e; d && (e = readdir(d));) {
      if (e->d_name[0] == '.')
         continue;
      gifs += strstr(e->d_name, ".gif") != nullptr;
      unlink((folder + "/" + e->d_name).c_str());
   }
   if (d)
      closedir(d);
   rmdir(folder.c_str());
   return gifs;
}

}  // namespace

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

   show_message = slow_box;
   setbean();
   producebean();
   char folder[] = "/tmp/lock-tsan-XXXXXX";
   if (!mkdtemp(folder) || setenv("XDG_PICTURES_DIR", folder, 1) != 0) {
      fprintf(stderr, "cannot make a folder for the recordings\n");
      return 1;
   }
   show_title = no_title;
   if (!recorder_start(bk, "test")) {
      fprintf(stderr, "cannot start the recorder\n");
      return 1;
   }
   start_callbacks();

   int level_changes = 0, falls = 0;
   /* About six seconds: some 120 motion ticks, six clock ticks and the
    * callbacks' catches interleave with the level changes below. */
   const int rounds = 20;
   for (int round = 0; round < rounds; round++) {
      /* a recording over most of the rounds, a picture in its middle; the
       * keyboard thread would note the keys as this thread does here */
      if (round == 2 || round == 16)
         recorder_note_key(KEY_F9);
      if (round == 9)
         recorder_note_key(KEY_F12);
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
   recorder_shutdown();
   recorder_counts counts = recorder_counted();
   int gifs = remove_pictures(folder);
   if (counts.saved != 2 || gifs != 2 || counts.frames < 20) {
      fprintf(stderr, "have %d files saved, %d in the folder, %d frames recorded; want 2, "
                      "2 and some 70\n", counts.saved, gifs, counts.frames);
      return 1;
   }
   int after = puko_y;
   usleep(200000);
   if (puko_y != after) {
      fprintf(stderr, "a callback ran after stop_callbacks()\n");
      return 1;
   }
   if (level_changes != rounds || falls == 0) {
      fprintf(stderr, "have %d level changes and %d rounds with falls, "
                      "want %d and some\n", level_changes, falls, rounds);
      return 1;
   }
   if (boxes != 2 * rounds || stalled_boxes != 0) {
      fprintf(stderr, "have %d boxes, %d of them with the game stalled; "
                      "want %d, none stalled\n", boxes, stalled_boxes,
              2 * rounds);
      return 1;
   }
   printf("%d level changes against the running callbacks, play going on "
          "behind every box, no race\n", rounds);
   return 0;
}
