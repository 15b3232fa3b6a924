/*
 * puko_fast_fly.h - the game's globals and functions, as seen from outside
 * puko_fast_fly.cpp.
 *
 * The game itself needs no header: it is one source file.  This one exists
 * so that the tests can compile that same file without its main (define
 * PUKO_FAST_FLY_NO_MAIN) and drive the rules, the frame and the main loop's
 * checks directly, with the compiler checking that both sides agree on every
 * type.
 */
#ifndef PUKO_FAST_FLY_H
#define PUKO_FAST_FLY_H

#include <allegro.h>

#include <atomic>
#include <mutex>

/* Fixed geometry: the screen, the start position, the character's and a
 * bean's collision boxes. */
extern const int screen_w, screen_h, start_x, start_y;
extern const int puko_w, puko_h, bean_w, bean_h;

/* The level table, indexed by level. */
extern const int level_score[3], level_bbean[3], level_rbean[3];
extern const int level_speed[3], level_time[3], level_bstart[3];

/* Game state. */
extern int level, score, life, speed;
extern volatile int c_time, r_time;
extern volatile int puko_x, puko_y;
extern volatile int disn_bean, disrn_bean, disbn_bean;
extern volatile int bean_x[50], bean_y[50];
extern int tb[50];
extern volatile int bean_rx[50], bean_ry[50];
extern volatile int bean_bx[505], bean_by[505];

/* Pictures and the catch tune. */
extern BITMAP *bk, *bg, *puko, *bean[3], *rbean, *bbean;
extern MIDI *beep;

void setbean(void);
void timecounting(void);
void producebean(void);
void flyset(void);
void puko_move(void);
void display(void);   /* both with game_lock held */
void disbean(void);
int max(int a, int b);
int min(int a, int b);

/* The one lock: held by every callback for its whole run and by the main
 * loop while it reads the state or changes level; never while a message
 * box is open. */
extern std::mutex game_lock;

/* The message boxes go through this pointer (allegro_message by default),
 * so that tests can read the texts without a box blocking them. */
extern void (*show_message)(const char *text);

/* From now on, any ESC press, however short, ends the game at the next
 * pass of the main loop: installs Allegro's keyboard_lowlevel_callback and
 * forgets presses made before.  main calls it as play begins. */
void watch_esc(void);

/* One pass of the main loop without its sleep: checks ESC and the lives,
 * ends the level when its clock says so.  Returns PASS_LEAVE to leave the
 * loop, PASS_REST to sleep 100 ms before the next pass, PASS_AGAIN to go on
 * at once. */
enum { PASS_LEAVE, PASS_REST, PASS_AGAIN };
int main_loop_pass(void);

/* Install the four timer callbacks in their order, and remove them again
 * so that none runs once stop_callbacks() has returned. */
void start_callbacks(void);
void stop_callbacks(void);

/* The window shows the frame game_scale times enlarged (1 until main
 * chooses).  game_muted: the catch tune is off (M, --mute). */
extern int game_scale;
extern std::atomic<bool> game_muted;

/* Called by each timer callback first, with game_lock held: acts on
 * presses of P and M and on the window's focus, and returns true while
 * play stands still (P, or the focus elsewhere while no box of the game's
 * own has it).  Pausing shows the frame with a mark over the field;
 * resuming shows it without. */
bool play_stands_still(void);

/* The first joystick's steering from Allegro's joy[] state: -1 left, 1
 * right, 0 neither (or no joystick).  Any stick or pad with a horizontal
 * axis counts. */
int gamepad_direction(void);

/* The display-switch callbacks: the window lost or regained the focus. */
void window_switched_out(void);
void window_switched_in(void);

/* Watches the window's focus through Allegro's display-switch callbacks
 * (after the window is open). */
void watch_focus(void);

/* show_message for the game's flow: while the box is open, losing the
 * focus to it does not pause play, and a gamepad button closes it as
 * Return would. */
void show_box(const char *text);

#endif
