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
 * only sets flags: ESC (esc_pressed), P and M (pause_pressed,
 * mute_pressed), F9 and F12 (the recorder's).  Allegro's display-switch
 * callbacks (the window losing and regaining the focus) only set a flag
 * too (window_away).  The timer callbacks act on P, M and the focus as
 * they start, under the lock: while paused they change nothing, so the
 * clock, the fall and the waves stand still.  The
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
 * The frame is always composed at 640x480 in the back buffer (which the
 * recorder records) and shown enlarged by a whole factor, game_scale, in
 * a window that fits the desktop (frame_scale.h); the settings file
 * (game_settings.h) remembers the scale, the mute and the recordings'
 * folder.  The first joystick or gamepad steers beside the arrow keys, and
 * any of its buttons closes a message box as Return would.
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
#include "frame_scale.h"
#include "game_settings.h"
#include "program_kit.h"
#include "puko_fast_fly.h"
#include "recorder.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

int game_scale = 1;
std::atomic<bool> game_muted;

/* The message boxes, through a pointer the tests can redirect. */
static void message_box(const char *text);
void (*show_message)(const char *text) = message_box;

/* ---- Private state ------------------------------------------------------- */

/* Set under the lock by stop_callbacks(); a callback that Allegro had
 * already dispatched when its timer was removed then does nothing. */
static bool callbacks_stopped;

/* An ESC press since play began, noted by the keyboard thread. */
static std::atomic<bool> esc_pressed;

/* Presses of P and M not yet acted on (keyboard thread); the window has
 * lost the focus (display-switch callbacks); a message box of the game's
 * flow is open, which takes the focus without pausing play (main thread). */
static std::atomic<bool> pause_pressed, mute_pressed, window_away, box_showing;

/* Under game_lock: P's pause, and whether play stands still now. */
static bool paused_by_key, paused;

/* The back buffer enlarged game_scale times, when that is more than 1. */
static BITMAP *scaled_frame;

static const char later_level_format[] =
   "Level %d\n\n\n Limit Time: %d\n\n Pass Score: %d \n\n"
   " Green Beans(+%d) / Red Beans(+%d) / Black Beans(-%d)";
static const char win_text[] = "            You Win! \n";
static const char lose_text[] = "\n            You lose! \n";
static const char level_up_text[] = "\n            Level UP!             \n";

/* ---- Keys, the gamepad and the window's focus --------------------------- */

/* Allegro's keyboard thread calls this for every key that goes down (the
 * scancode) or up (the scancode with bit 7 set). */
static void note_key(int scancode)
{
   if (scancode == KEY_ESC)
      esc_pressed = true;
   else if (scancode == KEY_P)
      pause_pressed = true;
   else if (scancode == KEY_M)
      mute_pressed = true;
   recorder_note_key(scancode);
}
END_OF_FUNCTION(note_key)

/* Allegro calls these from its X event thread, holding its X lock: they
 * only set a flag, which the next callback acts on. */
void window_switched_out(void)
{
   window_away = true;
}
END_OF_FUNCTION(window_switched_out)

void window_switched_in(void)
{
   window_away = false;
}
END_OF_FUNCTION(window_switched_in)

void watch_esc(void)
{
   LOCK_VARIABLE(esc_pressed);
   LOCK_FUNCTION(note_key);
   esc_pressed = pause_pressed = mute_pressed = window_away = false;
   {
      std::lock_guard<std::mutex> hold(game_lock);
      paused_by_key = paused = false;
   }
   keyboard_lowlevel_callback = note_key;
}

void watch_focus(void)
{
   LOCK_FUNCTION(window_switched_out);
   LOCK_FUNCTION(window_switched_in);
   /* In the background the game keeps its timers, so that the pause is
    * the game's own, not Allegro's stopping everything. */
   if (set_display_switch_mode(SWITCH_BACKGROUND) == 0) {
      set_display_switch_callback(SWITCH_OUT, window_switched_out);
      set_display_switch_callback(SWITCH_IN, window_switched_in);
   }
}

/* Steering by the first gamepad, for flyset. */
int gamepad_direction(void)
{
   if (num_joysticks < 1)
      return 0;
   for (int i = 0; i < joy[0].num_sticks; i++) {
      const JOYSTICK_STICK_INFO &stick = joy[0].stick[i];
      /* a throttle or a wheel of one unsigned axis does not steer */
      if (stick.num_axis < 1 || (stick.flags & JOYFLAG_UNSIGNED))
         continue;
      if (stick.axis[0].d1)
         return -1;
      if (stick.axis[0].d2)
         return 1;
   }
   return 0;
}

/* ---- Message boxes ------------------------------------------------------ */

static void message_box(const char *text)
{
   allegro_message("%s", text);
}

/* The xmessage that allegro_message runs and waits for, closed as its OK
 * button would close it: Allegro then carries on as after Return. */
static void close_message_box(void)
{
   DIR *proc = opendir("/proc");
   if (!proc)
      return;
   while (struct dirent *entry = readdir(proc)) {
      char path[300], stat[512];
      snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
      FILE *f = fopen(path, "r");
      if (!f)
         continue;
      size_t n = fread(stat, 1, sizeof stat - 1, f);
      fclose(f);
      stat[n] = 0;
      int pid = 0, ppid = 0;
      char state;
      const char *close = strrchr(stat, ')');
      if (sscanf(stat, "%d", &pid) == 1 && strstr(stat, "(xmessage)") && close &&
          sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == (int)getpid())
         kill(pid, SIGTERM);
   }
   closedir(proc);
}

/* While a box is open: a gamepad button pressed (after all were up) closes
 * it.  The joystick is read under the lock, as flyset reads it. */
static void watch_buttons(const std::atomic<bool> *done)
{
   bool all_up = false;
   while (!*done) {
      bool down = false;
      {
         std::lock_guard<std::mutex> hold(game_lock);
         poll_joystick();
         for (int b = 0; b < joy[0].num_buttons; b++)
            down = down || joy[0].button[b].b;
      }
      if (down && all_up) {
         close_message_box();
         return;
      }
      all_up = all_up || !down;
      rest(20);
   }
}

void show_box(const char *text)
{
   box_showing = true;
   std::atomic<bool> done(false);
   std::thread buttons;
   if (num_joysticks > 0) {
      try {
         buttons = std::thread(watch_buttons, &done);
      } catch (const std::system_error &) {
         /* the keyboard still closes the box */
      }
   }
   show_message(text);
   done = true;
   if (buttons.joinable())
      buttons.join();
   /* The box had the focus; closing it gives it back to the game. */
   window_away = false;
   box_showing = false;
}

/* The announcement of level L, in the first-level or the later form. */
static void format_level(char *text, size_t size, const char *format, int L)
{
   snprintf(text, size, format, L, level_time[L], level_score[L], 2 * L + 2,
            10 * L + 10, 5 * L + 5);
}

/* ---- Rules -------------------------------------------------------------- */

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

/* Every catch starts the tune again from its beginning.  Without a tune
 * (no file, or no sound) the game plays silently; so it does muted. */
static void play_catch_tune(void)
{
   if (beep && !game_muted)
      play_midi(beep, 0);
}

/* Catches the live beans of one pool that the character touches: each is
 * marked caught, starts the tune again, and changes the score and the
 * lives by its kind's amounts. */
static void catch_pool(int count, volatile int *xs, volatile int *ys, int points, int lives)
{
   for (int i = 0; i < count; i++) {
      if (caught(xs[i], ys[i]) || !touches(xs[i], ys[i]))
         continue;
      score += points;
      life += lives;
      play_catch_tune();
      xs[i] = ys[i] = -1;
   }
}

/* ---- Frame composition ------------------------------------------------- */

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

/* Draws the live beans of the wave into the back buffer.  The caller holds
 * game_lock. */
void disbean(void)
{
   draw_pool(bean, tb, disn_bean, bean_x, bean_y);
   draw_pool(&rbean, NULL, disrn_bean, bean_rx, bean_ry);
   draw_pool(&bbean, NULL, disbn_bean, bean_bx, bean_by);
}

/* Copies the back buffer to the screen in one piece, so that nothing
 * flickers: enlarged when the window is, else as it is. */
static void show_frame(void)
{
   if (scaled_frame) {
      scale_picture(bk, scaled_frame, game_scale);
      blit(scaled_frame, screen, 0, 0, 0, 0, scaled_frame->w, scaled_frame->h);
   } else {
      blit(bk, screen, 0, 0, 0, 0, screen_w, screen_h);
   }
}

/* The mark over the field while play stands still: a dark box across the
 * middle, in the status line's font. */
static void draw_pause_mark(BITMAP *b)
{
   int x0 = screen_w / 2 - 110, y0 = screen_h / 2 - 30;
   rectfill(b, x0, y0, x0 + 220, y0 + 60, makecol(0, 0, 0));
   rect(b, x0 + 2, y0 + 2, x0 + 218, y0 + 58, makecol(255, 255, 255));
   textout_centre_ex(b, font, "PAUSED", screen_w / 2, y0 + 16, makecol(255, 255, 0), -1);
   textout_centre_ex(b, font, "P: play on   ESC: quit", screen_w / 2, y0 + 36,
                     makecol(255, 255, 255), -1);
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
   show_frame();
}

bool play_stands_still(void)
{
   if (mute_pressed.exchange(false)) {
      game_muted = !game_muted;
      if (game_muted)
         stop_midi();
   }
   if (pause_pressed.exchange(false))
      paused_by_key = !paused_by_key;
   bool now = paused_by_key || (window_away && !box_showing);
   if (now != paused) {
      paused = now;
      display();
      if (paused) {
         draw_pause_mark(bk);
         show_frame();
      }
   }
   return paused;
}

/* ---- Timer callbacks --------------------------------------------------- */

/* The level clock, every second. */
void timecounting(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped || play_stands_still())
      return;
   c_time = c_time + 1;
   if (r_time > 0)
      r_time = r_time - 1;
   display();
   recorder_frame(bk, false);
}

/* A new wave, every five seconds, over x 0..599 and y 250..449.  Every wave
 * reseeds the generator from the calendar clock, so that a wave's layout
 * follows from the second it is built in and nothing else: two waves built
 * within one second are the same. */
void producebean(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped || play_stands_still())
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
 * at the right edge.  The gamepad's stick or pad counts as the keys. */
void flyset(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped || play_stands_still())
      return;
   int pad = 0;
   if (num_joysticks > 0) {
      poll_joystick();
      pad = gamepad_direction();
   }
   if ((key[KEY_RIGHT] || pad > 0) && puko_x <= screen_w - puko_w - 1)
      puko_x = puko_x + 10;
   if ((key[KEY_LEFT] || pad < 0) && puko_x > 0)
      puko_x = puko_x - 10;
}

/* The game tick, every 50 ms: fall, catch, wrap, redraw. */
void puko_move(void)
{
   std::lock_guard<std::mutex> hold(game_lock);
   if (callbacks_stopped || play_stands_still())
      return;
   speed = c_time / 5 + level_speed[level];
   puko_y = puko_y + speed % screen_h;

   catch_pool(disn_bean, bean_x, bean_y, 2 * level + 2, 0);
   catch_pool(disrn_bean, bean_rx, bean_ry, 10 * level + 10, 1);
   catch_pool(disbn_bean, bean_bx, bean_by, -(5 * level + 5), -1);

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
         show_box(s > 1499 ? win_text : lose_text);
         return PASS_LEAVE;
      }
      if (s < level_score[L]) {
         show_box(lose_text);
         return PASS_LEAVE;
      }
      show_box(level_up_text);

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
      show_box(text);
      hold.lock();
   }
   /* Out of lives (behind the boxes, say): no sleep, the next pass ends
    * the game at once. */
   return life > 0 ? PASS_REST : PASS_AGAIN;
}

#ifndef PUKO_FAST_FLY_NO_MAIN

/* ---- Start-up and end -------------------------------------------------- */

/* The texts of the start and the end; those of the level ends are above. */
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
static const char final_score_format[] =
   "Your score is  %d !\n\nThank you :)\n                           Bye!";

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
   if (scaled_frame)
      destroy_bitmap(scaled_frame);
   scaled_frame = NULL;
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
   "Usage: pipkoro-fast-fly [--help] [--scale N] [--mute] [--record-dir DIR]\n"
   "Pipkoro Fast Fly, a bean-catching arcade game.  Three message boxes open\n"
   "it (close each with Return or a gamepad button); then Left and Right (or\n"
   "the first gamepad's stick or pad) steer Pipkoro as it falls ever faster:\n"
   "green beans score, red beans give a life, black beans cost one.\n"
   "Keys: Left/Right steer, P pause and resume (so does leaving the window),\n"
   "M mute and unmute the catch tune, F12 save the picture on the screen,\n"
   "F9 start and stop a recording of play (the last minute at most), ESC quit.\n"
   "Options: --scale N shows the 640x480 game N times enlarged (1 to 16; by\n"
   "default the largest that fits the desktop); --mute starts muted;\n"
   "--record-dir DIR saves pictures and recordings (pipkoro-YYYYMMDD-HHMMSS.gif)\n"
   "in DIR instead of $XDG_PICTURES_DIR, the desktop's pictures folder\n"
   "(xdg-user-dir PICTURES), ~/Pictures or the home folder, the first there is.\n"
   "The scale, the mute and the folder are remembered in\n"
   "$XDG_CONFIG_HOME/pipkoro-fast-fly/settings (~/.config when unset).\n"
   "The game reads img/*.gif, img/bk.bmp and beep.mid from its working folder,\n"
   "and allegro.cfg and patches.dat (the tune's piano) beside its program; the\n"
   "installed launcher starts it in its data folder,\n"
   "share/games/pipkoro-fast-fly under the prefix.\n";

/* The command line's choices; scale 0 and an empty folder: not given. */
struct options {
   int scale = 0;
   bool mute = false;
   std::string record_dir;
};

/* Reads the options into *o; false after saying on stderr what is wrong. */
static bool read_options(int argc, char **argv, options *o)
{
   for (int i = 1; i < argc; i++) {
      std::string arg = argv[i];
      bool has_value = i + 1 < argc;
      if (arg == "--mute") {
         o->mute = true;
      } else if (arg == "--scale" && has_value) {
         std::string why;
         if (!parse_int(argv[++i], 1, max_scale, &o->scale, &why)) {
            fprintf(stderr, "pipkoro-fast-fly: bad scale '%s': %s (try --help)\n", argv[i],
                    why.c_str());
            return false;
         }
      } else if (arg == "--record-dir" && has_value && argv[i + 1][0]) {
         o->record_dir = argv[++i];
         /* The launcher starts the game in its data folder and says where
          * the player was: a relative folder is the player's. */
         const char *start = getenv("PIPKORO_FAST_FLY_STARTED_IN");
         if (o->record_dir[0] != '/' && start && start[0] == '/')
            o->record_dir = std::string(start) + "/" + o->record_dir;
      } else {
         fprintf(stderr, "pipkoro-fast-fly: %s %s (try --help)\n",
                 arg == "--scale" || arg == "--record-dir" ? "a value is missing after"
                                                             : "unknown argument",
                 arg.c_str());
         return false;
      }
   }
   return true;
}

/* Opens the window game_scale times 640x480 (1 when the larger one cannot
 * be had) and makes the enlarged frame for it. */
static bool open_window(void)
{
   if (game_scale > 1) {
      if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, screen_w * game_scale,
                       screen_h * game_scale, 0, 0) == 0) {
         scaled_frame = create_bitmap(screen_w * game_scale, screen_h * game_scale);
         if (scaled_frame)
            return true;
      }
      fprintf(stderr, "Pipkoro Fast Fly: cannot open a %dx%d window (%s); showing "
                      "the game at 640x480\n",
              screen_w * game_scale, screen_h * game_scale,
              scaled_frame ? allegro_error : "out of memory");
      game_scale = 1;
   }
   return set_gfx_mode(GFX_AUTODETECT_WINDOWED, screen_w, screen_h, 0, 0) == 0;
}

/* The settings file as read and the settings this game uses: the file's,
 * with the command line's choices over them. */
struct settings_in_use {
   std::string file;
   game_settings kept, now;
   std::string why;   /* why the file could not be read, or empty */
};

static void choose_settings(const options &given, settings_in_use *s)
{
   s->file = settings_path();
   if (!read_settings(s->file, &s->kept, &s->why))
      fprintf(stderr, "Pipkoro Fast Fly: settings %s: %s; using the defaults\n",
              s->file.c_str(), s->why.c_str());
   s->now = s->kept;
   if (given.scale)
      s->now.scale = given.scale;
   game_muted = given.mute || s->now.mute;
}

/* Loads the catch tune and, when it can be played, its instruments.
 * Without sound, tune or player the game plays silently. */
static void load_tune(bool sound)
{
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
}

/* Allegro with the codec, the keyboard, the timer and sound, the window's
 * title, the game's state in its start form and the tune.  Returns 0, or
 * the exit status after saying what failed. */
static int start_allegro(void)
{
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
   load_tune(sound);
   return 0;
}

/* The window at the scale the settings ask for or the largest that fits
 * the desktop, its focus watched, and the gamepad.  Returns 0, or the exit
 * status after saying what failed. */
static int open_screen(const game_settings &settings)
{
   int desk_w = 0, desk_h = 0;
   if (get_desktop_resolution(&desk_w, &desk_h) != 0)
      desk_w = desk_h = 0;
   game_scale = settings.scale ? settings.scale
                               : fitting_scale(screen_w, screen_h, desk_w, desk_h, max_scale);
   set_color_depth(24);
   if (!open_window())
      return startup_failure("cannot open a 640x480 24-bit screen: %s",
                             allegro_error);
   watch_focus();
   /* Without a joystick, or without its driver, the keys alone steer. */
   if (install_joystick(JOY_TYPE_AUTODETECT) != 0)
      num_joysticks = 0;
   return 0;
}

/* Where F12 and F9 save: the command line's folder, the settings', or the
 * desktop's pictures folder. */
static void choose_record_folder(const options &given, const game_settings &settings)
{
   std::string folder = !given.record_dir.empty() ? given.record_dir
                        : !settings.record_dir.empty() ? settings.record_dir
                                                       : desktop_pictures_folder();
   if (!make_folders(folder))
      fprintf(stderr, "Pipkoro Fast Fly: cannot make the folder %s for pictures: %s\n",
              folder.c_str(), strerror(errno));
   recorder_use_folder(folder);
}

/* The background twice (back buffer and background) and the six sprites.
 * Returns 0, or the exit status after saying which is missing. */
static int load_pictures(void)
{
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
   return 0;
}

/* The first wave and frame, the three opening boxes, then the clock runs:
 * ESC watched, the recorder ready, the callbacks installed. */
static void open_play(void)
{
   producebean();
   {
      std::lock_guard<std::mutex> hold(game_lock);
      display();
   }
   show_box(welcome_text);
   show_box(rules_text);
   char text[256];
   format_level(text, sizeof text, first_level_format, 0);
   show_box(text);
   watch_esc();
   if (!recorder_start(bk, window_title))
      fprintf(stderr, "Pipkoro Fast Fly: out of memory for F9 and F12; playing "
                      "without them\n");
   start_callbacks();
}

/* Play: the callbacks run the game, the loop watches it. */
static void play(void)
{
   for (;;) {
      int next = main_loop_pass();
      if (next == PASS_LEAVE)
         break;
      if (next == PASS_REST)
         rest(100);
   }
}

/* The end: a recording under way saved, the final score's box, the
 * callbacks stopped, the saves waited for, everything released. */
static void end_play(void)
{
   recorder_end_play();
   stop_midi();
   char text[256];
   {
      std::lock_guard<std::mutex> hold(game_lock);
      snprintf(text, sizeof text, final_score_format, score);
   }
   show_box(text);
   stop_callbacks();
   recorder_shutdown();   /* waits for the saves */
   stop_midi();   /* a catch behind the last box may have restarted it */
   release_resources();
}

/* The scale asked for and the mute as play left it are kept for the next
 * game; the file is written only when that changes it. */
static void keep_settings(settings_in_use *s)
{
   s->now.mute = game_muted;
   if (s->now.scale != s->kept.scale || s->now.mute != s->kept.mute || !s->why.empty()) {
      std::string failure;
      if (!write_settings(s->file, s->now, &failure))
         fprintf(stderr, "Pipkoro Fast Fly: cannot keep the settings in %s: %s\n",
                 s->file.c_str(), failure.c_str());
   }
}

int main(int argc, char **argv)
{
   /* Arguments are looked at before Allegro starts, so that --help needs
    * no display. */
   if (argc == 2 && strcmp(argv[1], "--help") == 0) {
      fputs(help_text, stdout);
      return 0;
   }
   options given;
   if (!read_options(argc, argv, &given))
      return 2;
   settings_in_use settings;
   choose_settings(given, &settings);

   int failed = start_allegro();
   if (!failed)
      failed = open_screen(settings.now);
   if (failed)
      return failed;
   choose_record_folder(given, settings.now);
   if ((failed = load_pictures()) != 0)
      return failed;

   open_play();
   play();
   end_play();
   keep_settings(&settings);
   return 0;
}
END_OF_MAIN()

#endif
