/*
 * Pipkoro Fast Fly - a small bean-catching arcade game.
 *
 * Pipkoro drops from the top of the 640x480 screen again and again; the
 * arrow keys steer it left and right.  Every five seconds a new wave of
 * beans is scattered over the lower part of the screen: green beans score,
 * red beans give a life, black beans cost one.  Three levels (announced as
 * 0, 1 and 2), each with a time limit and a pass score; ESC quits.
 *
 * Two contexts run this code: the main thread (start-up, a polling loop,
 * the message boxes, the end) and Allegro's timer thread, which calls the
 * four callbacks timecounting, producebean, flyset and puko_move.  One lock
 * (game_lock) serialises the callbacks against the main loop's reads and its
 * level change, so that no update is lost and no frame shows half a level
 * change.  The main thread never holds it while a message box is open (play
 * goes on behind every box) nor while it calls into Allegro's timer or sound
 * code, which the timer thread may be holding while it waits for the lock.
 *
 * A third context, Allegro's keyboard thread, runs one tiny callback that
 * only sets flags: ESC (esc_pressed), F9 and F12 (the recorder's).  The
 * main loop polls ESC every 100 ms, and a tap shorter than that falls
 * between two polls; the flag keeps the press until the next poll sees it.
 * The flags are atomics, set without the lock: the keyboard thread may be
 * inside Allegro's X lock when it calls back, and the timer thread holds
 * the game lock while it waits for that X lock to draw.
 *
 * The recorder (recorder.cpp: F12 saves the picture on the screen, F9
 * records play) adds two threads of its own that never take game_lock.
 * The timer callbacks hand it each finished frame while they hold the lock;
 * it only copies the frame then, and all the rest (comparing, encoding,
 * writing, the title) happens in its threads.
 *
 * Files read at start-up, relative to the working directory: img/bk.bmp,
 * img/puko.gif, img/bean.gif, img/bean2.gif, img/bean3.gif, img/rbean.gif,
 * img/bbean.gif and beep.mid.  The MIDI patch set (patches.dat) is found by
 * Allegro beside the executable.
 *
 * Compiled with PUKO_FAST_FLY_NO_MAIN, the file leaves out main so that the
 * tests can link it; puko_fast_fly.h declares what they use.
 */
#include <allegro.h>

#include "algif.h"
#include "puko_fast_fly.h"
#include "recorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

/* ---- Fixed geometry and the level table -------------------------------- */

const int screen_w = 640;  /* the screen, the background and the back buffer */
const int screen_h = 480;
const int start_x = 280;   /* where the character starts and re-enters */
const int start_y = 10;
const int puko_w = 70;     /* the character's box, whatever its picture */
const int puko_h = 65;
const int bean_w = 20;     /* a bean's box, whatever its picture */
const int bean_h = 16;

const int level_score[3] = {300, 700, 1500};   /* pass score */
const int level_bbean[3] = {10, 20, 50};       /* cap on extra black beans */
const int level_rbean[3] = {3, 2, 1};          /* red beans per wave */
const int level_speed[3] = {5, 10, 15};        /* base fall step, px/tick */
const int level_time[3] = {90, 60, 30};        /* time limit, seconds */
const int level_bstart[3] = {5, 10, 20};       /* black beans per wave */

/* ---- Game state -------------------------------------------------------- */

int level;
int score;
int life;
volatile int c_time;   /* seconds elapsed in the level */
volatile int r_time;   /* seconds left, shown as rest time */
int speed;             /* fall step of the current tick */
volatile int puko_x, puko_y;

/* Bean pools: slots below the count hold the wave; (-1, -1) marks a
 * caught bean. */
volatile int disn_bean, disrn_bean, disbn_bean;
volatile int bean_x[50], bean_y[50];
int tb[50];                              /* which green picture, 0..2 */
volatile int bean_rx[50], bean_ry[50];
volatile int bean_bx[505], bean_by[505];

BITMAP *bk;        /* back buffer: a second copy of the background */
BITMAP *bg;
BITMAP *puko;
BITMAP *bean[3];
BITMAP *rbean;
BITMAP *bbean;
MIDI *beep;

std::mutex game_lock;

/* The message boxes, through a pointer the tests can redirect. */
static void message_box(const char *text);
void (*show_message)(const char *text) = message_box;

/* ---- Private state and helpers ----------------------------------------- */

/* Set under the lock by stop_callbacks(); a callback that Allegro had
 * already dispatched when its timer was removed then does nothing. */
static bool callbacks_stopped;

/* An ESC press since play began, noted by the keyboard thread. */
static std::atomic<bool> esc_pressed;

static const char window_title[] = "Pipkoro Fast Fly!";
static const char welcome_text[] =
   "Welcome to Puko Fast Jump!  \n You can press ESC to exit at any moment.";
static const char rules_text[] =
   "Control Method: \nPlease press <- and -> to control pipkoro. \n"
   " Green Beans are great.\n Red Beans are life. \n Black Beans are bad. \n"
   "\n Have Fun!";
static const char first_level_format[] =
   "Level %d\n\n Limit Time: %d\n\n\n Pass Score: %d \n\n"
   " Green Beans(+%d) / Red Beans(+%d) / Black Beans(-%d)";
static const char later_level_format[] =
   "Level %d\n\n\n Limit Time: %d\n\n Pass Score: %d \n\n"
   " Green Beans(+%d) / Red Beans(+%d) / Black Beans(-%d)";
static const char win_text[] = "            You Win! \n";
static const char lose_text[] = "\n            You lose! \n";
static const char level_up_text[] = "\n            Level UP!             \n";
static const char final_score_format[] =
   "Your score is  %d !\n\nThank you :)\n                           Bye!";

static void message_box(const char *text)
{
   allegro_message("%s", text);
}

/* Every catch starts the tune again from its beginning.  Without a tune
 * (no file, or no sound) the game plays silently. */
static void play_catch_tune(void)
{
   if (beep)
      play_midi(beep, 0);
}

/* Allegro's keyboard thread calls this for every key that goes down (the
 * scancode) or up (the scancode with bit 7 set). */
static void note_key(int scancode)
{
   if (scancode == KEY_ESC)
      esc_pressed = true;
   recorder_note_key(scancode);
}
END_OF_FUNCTION(note_key)

/* Draws one pool's live beans into the back buffer, picture which[i] of
 * pictures (the first, without which). */
static void draw_pool(BITMAP *const *pictures, const int *which, int count,
                      const volatile int *xs, const volatile int *ys)
{
   for (int i = 0; i < count; i++) {
      if (xs[i] == -1 && ys[i] == -1)
         continue;
      BITMAP *pic = pictures[which ? which[i] : 0];
      masked_blit(pic, bk, 0, 0, xs[i], ys[i], pic->w, pic->h);
   }
}

/* Does the character's box touch the bean box at (bx, by)?  Boxes that
 * only share an edge or a corner count as touching. */
static bool touches(int bx, int by)
{
   return max(puko_x, bx) <= min(puko_x + puko_w, bx + bean_w) &&
          max(puko_y, by) <= min(puko_y + puko_h, by + bean_h);
}

static bool caught(int bx, int by)
{
   return bx == -1 && by == -1;
}

/* The announcement of level L, in the first-level or the later form. */
static void format_level(char *text, size_t size, const char *format, int L)
{
   snprintf(text, size, format, L, level_time[L], level_score[L], 2 * L + 2,
            10 * L + 10, 5 * L + 5);
}

/* ---- Game state helpers ------------------------------------------------ */

void watch_esc(void)
{
   LOCK_VARIABLE(esc_pressed);
   LOCK_FUNCTION(note_key);
   esc_pressed = false;
   keyboard_lowlevel_callback = note_key;
}

/* Puts the state into its start-of-game form. */
void setbean(void)
{
   puko_x = start_x;
   puko_y = start_y;
   score = 0;
   life = 3;
   level = 0;
   r_time = level_time[level];
}

int max(int a, int b)
{
   return a >= b ? a : b;
}

int min(int a, int b)
{
   return a <= b ? a : b;
}

/* ---- Frame composition ------------------------------------------------- */

/* Draws the live beans of the wave into the back buffer.  The caller holds
 * game_lock. */
void disbean(void)
{
   draw_pool(bean, tb, disn_bean, bean_x, bean_y);
   draw_pool(&rbean, NULL, disrn_bean, bean_rx, bean_ry);
   draw_pool(&bbean, NULL, disbn_bean, bean_bx, bean_by);
}

/* Builds a whole frame in the back buffer, then copies it to the screen in
 * one piece so that nothing flickers.  The caller holds game_lock. */
void display(void)
{
   clear_bitmap(bk);
   blit(bg, bk, 0, 0, 0, 0, screen_w, screen_h);
   masked_blit(puko, bk, 0, 0, puko_x, puko_y, puko_w, puko_h);
   textprintf_ex(bk, font, 20, 2, makecol(0, 0, 0), -1, "score: %d", score);
   textprintf_ex(bk, font, 150, 2, makecol(255, 0, 0), -1, "life: %d", life);
   textprintf_ex(bk, font, 300, 2, makecol(255, 0, 255), -1, "rest time: %d",
                 (int)r_time);
   disbean();
   blit(bk, screen, 0, 0, 0, 0, screen_w, screen_h);
}

/* ---- Timer callbacks --------------------------------------------------- */

/* The level clock, every second. */
void timecounting(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped)
      return;
   c_time = c_time + 1;
   if (r_time > 0)
      r_time = r_time - 1;
   display();
   recorder_frame(bk, false);
}

/* A new wave, every five seconds, over x 0..599 and y 250..449.  Reseeding
 * from the calendar clock on every wave is part of the game as designed. */
void producebean(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped)
      return;
   srand((unsigned)time(NULL));

   disn_bean = 20;
   for (int i = 0; i < 20; i++) {
      tb[i] = rand() % 3;
      bean_x[i] = rand() % 600;
      bean_y[i] = rand() % 200 + 250;
   }

   disrn_bean = level_rbean[level];
   for (int i = 0; i < disrn_bean; i++) {
      bean_rx[i] = rand() % 600;
      bean_ry[i] = rand() % 200 + 250;
   }

   int extra = (level + 1) * (c_time / 10);
   if (extra > level_bbean[level])
      extra = level_bbean[level];
   disbn_bean = level_bstart[level] + extra;
   for (int i = 0; i < disbn_bean; i++) {
      bean_bx[i] = rand() % 600;
      bean_by[i] = rand() % 200 + 250;
   }
}

/* Steering, every 50 ms, in steps of 10 while there is room for one.  Left
 * is tested after Right has moved, so both keys together cancel out except
 * at the right edge. */
void flyset(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped)
      return;
   if (key[KEY_RIGHT] && puko_x <= screen_w - puko_w - 1)
      puko_x = puko_x + 10;
   if (key[KEY_LEFT] && puko_x > 0)
      puko_x = puko_x - 10;
}

/* The game tick, every 50 ms: fall, catch, wrap, redraw. */
void puko_move(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped)
      return;
   speed = c_time / 5 + level_speed[level];
   puko_y = puko_y + speed % screen_h;

   for (int i = 0; i < disn_bean; i++) {
      if (caught(bean_x[i], bean_y[i]) || !touches(bean_x[i], bean_y[i]))
         continue;
      score += 2 * level + 2;
      play_catch_tune();
      bean_x[i] = bean_y[i] = -1;
   }
   for (int i = 0; i < disrn_bean; i++) {
      if (caught(bean_rx[i], bean_ry[i]) || !touches(bean_rx[i], bean_ry[i]))
         continue;
      life += 1;
      play_catch_tune();
      score += 10 * level + 10;
      bean_rx[i] = bean_ry[i] = -1;
   }
   for (int i = 0; i < disbn_bean; i++) {
      if (caught(bean_bx[i], bean_by[i]) || !touches(bean_bx[i], bean_by[i]))
         continue;
      life -= 1;
      score -= 5 * level + 5;
      play_catch_tune();
      bean_bx[i] = bean_by[i] = -1;
   }

   /* After the tests: on its lowest tick the character still catches. */
   if (puko_y > screen_h)
      puko_y = start_y;
   display();
   recorder_frame(bk, true);
}

void start_callbacks(void)
{
   {
      std::lock_guard<std::mutex> hold(game_lock);
      callbacks_stopped = false;
   }
   install_int(timecounting, 1000);
   install_int(producebean, 5000);
   install_int(flyset, 50);
   install_int(puko_move, 50);
}

void stop_callbacks(void)
{
   /* Taking the lock waits for a callback that is running; the flag stops
    * one that Allegro dispatches before its timer is gone. */
   {
      std::lock_guard<std::mutex> hold(game_lock);
      callbacks_stopped = true;
   }
   remove_int(timecounting);
   remove_int(producebean);
   remove_int(flyset);
   remove_int(puko_move);
}

/* ---- Main loop --------------------------------------------------------- */

int main_loop_pass(void)
{
   /* ESC down now, or pressed since play began (a tap between two polls) */
   bool esc = key[KEY_ESC] != 0 || esc_pressed;
   std::unique_lock<std::mutex> hold(game_lock);
   if (esc || life <= 0)
      return PASS_LEAVE;

   if (c_time == level_time[level]) {
      /* The result is decided on the state of this poll; play goes on
       * behind the boxes, so the lock is let go before each one. */
      int L = level;
      int s = score;
      hold.unlock();
      stop_midi();
      if (L == 2) {
         show_message(s > 1499 ? win_text : lose_text);
         return PASS_LEAVE;
      }
      if (s < level_score[L]) {
         show_message(lose_text);
         return PASS_LEAVE;
      }
      show_message(level_up_text);

      char text[256];
      hold.lock();
      level += 1;
      c_time = 0;
      r_time = level_time[level];
      life += 2 * level;
      puko_x = start_x;
      puko_y = start_y;
      format_level(text, sizeof text, later_level_format, level);
      hold.unlock();
      show_message(text);
      hold.lock();
   }
   /* Out of lives (behind the boxes, say): no sleep, the next pass ends
    * the game at once. */
   return life > 0 ? PASS_REST : PASS_AGAIN;
}

#ifndef PUKO_FAST_FLY_NO_MAIN

/* ---- Start-up and end -------------------------------------------------- */

/* Releases the pictures in the order they were loaded, then the tune. */
static void release_resources(void)
{
   BITMAP **pictures[] = {&bk, &bg, &puko, &bean[0], &bean[1], &bean[2],
                          &rbean, &bbean};
   for (BITMAP **p : pictures) {
      if (*p)
         destroy_bitmap(*p);
      *p = NULL;
   }
   if (beep)
      destroy_midi(beep);
   beep = NULL;
}

/* A start-up step the game cannot do without has failed: say what, on
 * stderr and in a message box, release what was made, and give the exit
 * status. */
static int startup_failure(const char *format, ...)
{
   char text[512];
   va_list args;
   va_start(args, format);
   vsnprintf(text, sizeof text, format, args);
   va_end(args);
   fprintf(stderr, "Pipkoro Fast Fly: %s\n", text);
   set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
   allegro_message("Pipkoro Fast Fly cannot start:\n%s", text);
   release_resources();
   return 1;
}

static BITMAP *load_picture(const char *path, bool gif)
{
   return gif ? load_gif(path, NULL) : load_bitmap(path, NULL);
}

/* What --help prints: one paragraph, for a player at a terminal. */
static const char help_text[] =
   "Usage: pipkoro-fast-fly [--help]\n"
   "Pipkoro Fast Fly, a bean-catching arcade game in a 640x480 window.\n"
   "Three message boxes open it (close each with Return); then Left and\n"
   "Right steer Pipkoro as it falls ever faster: green beans score, red\n"
   "beans give a life, black beans cost one; ESC quits.  F12 saves the\n"
   "picture on the screen, F9 starts and stops a recording of play (the\n"
   "last minute at most), as pipkoro-YYYYMMDD-HHMMSS.gif in\n"
   "$XDG_PICTURES_DIR, or else in the working folder.  The game reads\n"
   "img/*.gif, img/bk.bmp and beep.mid from its working folder, and\n"
   "allegro.cfg and patches.dat (the tune's piano) beside its program; the\n"
   "installed launcher starts it in its data folder,\n"
   "share/games/pipkoro-fast-fly under the prefix.\n";

int main(int argc, char **argv)
{
   /* Arguments are looked at before Allegro starts, so that --help needs
    * no display. */
   if (argc > 1) {
      if (strcmp(argv[1], "--help") == 0 && argc == 2) {
         fputs(help_text, stdout);
         return 0;
      }
      fprintf(stderr, "pipkoro-fast-fly: unknown argument %s (try --help)\n",
              argv[1]);
      return 2;
   }

   /* Start-up. */
   if (allegro_init() != 0) {
      fprintf(stderr, "Pipkoro Fast Fly: cannot start Allegro: %s\n",
              allegro_error);
      return 1;
   }
   algif_init();
   if (install_keyboard() != 0)
      return startup_failure("cannot use the keyboard: %s", allegro_error);
   if (install_timer() != 0)
      return startup_failure("cannot install the timer: %s", allegro_error);
   bool sound = install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, NULL) == 0;
   if (!sound)
      fprintf(stderr, "Pipkoro Fast Fly: no sound device (Allegro: %s); "
                      "playing silently\n",
              allegro_error);
   set_window_title(window_title);
   setbean();
   beep = load_midi("beep.mid");
   if (sound && !beep)
      fprintf(stderr, "Pipkoro Fast Fly: cannot load beep.mid; "
                      "playing silently\n");
   else if (sound && (!midi_driver || midi_driver->id == MIDI_NONE))
      fprintf(stderr, "Pipkoro Fast Fly: no MIDI player (is patches.dat "
                      "beside the program?); playing silently\n");
   else if (sound)
      /* The instruments are read now, once, rather than from patches.dat
       * at every catch inside the timer callback. */
      load_midi_patches();

   set_color_depth(24);
   if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0)
      return startup_failure("cannot open a 640x480 24-bit screen: %s",
                             allegro_error);

   struct {
      BITMAP **slot;
      const char *path;
      bool gif;
   } pictures[] = {
      {&bk, "img/bk.bmp", false},        {&bg, "img/bk.bmp", false},
      {&puko, "img/puko.gif", true},     {&bean[0], "img/bean.gif", true},
      {&bean[1], "img/bean2.gif", true}, {&bean[2], "img/bean3.gif", true},
      {&rbean, "img/rbean.gif", true},   {&bbean, "img/bbean.gif", true},
   };
   for (auto &p : pictures) {
      *p.slot = load_picture(p.path, p.gif);
      if (!*p.slot)
         return startup_failure("cannot load the picture %s", p.path);
   }

   producebean();
   {
      std::lock_guard<std::mutex> hold(game_lock);
      display();
   }
   show_message(welcome_text);
   show_message(rules_text);
   char text[256];
   format_level(text, sizeof text, first_level_format, 0);
   show_message(text);
   watch_esc();
   if (!recorder_start(bk, window_title))
      fprintf(stderr, "Pipkoro Fast Fly: out of memory for F9 and F12; playing "
                      "without them\n");
   start_callbacks();

   /* Play: the callbacks run the game, the loop watches it. */
   for (;;) {
      int next = main_loop_pass();
      if (next == PASS_LEAVE)
         break;
      if (next == PASS_REST)
         rest(100);
   }

   /* End: a recording under way is saved. */
   recorder_end_play();
   stop_midi();
   {
      std::lock_guard<std::mutex> hold(game_lock);
      snprintf(text, sizeof text, final_score_format, score);
   }
   show_message(text);
   stop_callbacks();
   recorder_shutdown();   /* waits for the saves */
   stop_midi();   /* a catch behind the last box may have restarted it */
   release_resources();
   return 0;
}
END_OF_MAIN()

#endif
