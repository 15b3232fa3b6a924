// algif-view - plays an animated GIF in a window.
//
//    algif-view FILE.gif
//    algif-view --help | --version
//
// The window is the size of the GIF's logical screen.  Frames are drawn in
// file order onto one picture of the logical screen, at their delays, and
// the animation repeats as its loop count says.  Space pauses and resumes,
// Right steps one frame while paused, ESC (or the close button) quits.
// Transparent parts show a grey checkerboard.

#include "algif.h"
#include "command_line.h"
#include "tool_kit.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

const char program[] = "algif-view";
const char usage[] =
   "usage: algif-view FILE.gif\n"
   "       algif-view --help | --version\n"
   "Plays an animated GIF in a window.\n"
   "keys: Space pause/resume, Right next frame while paused, ESC quit\n";

// Browsers show delays of 0 and 1 hundredths as 10; so do we, else such
// files would spin as fast as the machine can draw.
const int shortest_delay = 10;
const int checker_size = 8;

volatile int hundredths = 0;   // advanced by the timer
volatile int close_requested = 0;

void tick() { hundredths = hundredths + 1; }
END_OF_FUNCTION(tick)

void on_close_button() { close_requested = 1; }
END_OF_FUNCTION(on_close_button)

struct viewer {
   ALGIF_RAW_ANIMATION *animation;
   const char *name;     // shown in the title
   BITMAP *canvas;       // the logical screen, frames drawn onto it in order
   BITMAP *backdrop;     // checkerboard behind transparent parts
   BITMAP *page;         // backdrop + canvas, copied to the screen at once
   int frame;            // the frame on show
   int repeats_left;     // further plays of the whole animation; -1: forever
   bool paused;
   bool finished;        // the last play ended; the last frame stays
   int shown_at;         // hundredths when the frame on show was due
};

int shown_delay(const viewer &v)
{
   int delay = v.animation->frames[v.frame].delay;
   return delay <= 1 ? shortest_delay : delay;
}

void update_title(const viewer &v)
{
   char title[512];
   snprintf(title, sizeof title, "%s - frame %d/%d%s", v.name, v.frame + 1,
            v.animation->frame_count, v.paused ? " (paused)" : "");
   set_window_title(title);
}

void present(const viewer &v)
{
   blit(v.backdrop, v.page, 0, 0, 0, 0, v.page->w, v.page->h);
   masked_blit(v.canvas, v.page, 0, 0, 0, 0, v.canvas->w, v.canvas->h);
   acquire_screen();
   blit(v.page, screen, 0, 0, 0, 0, v.page->w, v.page->h);
   release_screen();
   update_title(v);
}

// Frame 0 clears the canvas itself, so wrapping around needs no extra work;
// any other frame must follow the one drawn before it.
void show_frame(viewer &v, int frame)
{
   v.frame = frame;
   algif_render_frame(v.animation, v.canvas, frame, 0, 0);
   present(v);
}

// Moves on one frame.  Playing honours the loop count; a step by hand
// always wraps around and does not use up a repeat.
void advance(viewer &v, bool by_hand)
{
   int next = v.frame + 1;
   if (next == v.animation->frame_count) {
      next = 0;
      if (!by_hand) {
         if (v.repeats_left == 0) {
            v.finished = true;
            return;
         }
         if (v.repeats_left > 0)
            v.repeats_left--;
      }
   }
   if (by_hand)
      v.finished = false;   // resuming plays on to the end again
   show_frame(v, next);
}

BITMAP *make_backdrop(int w, int h)
{
   BITMAP *b = create_bitmap(w, h);
   if (!b)
      return nullptr;
   int light = makecol(204, 204, 204), dark = makecol(153, 153, 153);
   for (int y = 0; y < h; y += checker_size)
      for (int x = 0; x < w; x += checker_size) {
         bool odd = ((x + y) / checker_size) % 2;
         rectfill(b, x, y, x + checker_size - 1, y + checker_size - 1,
                  odd ? dark : light);
      }
   return b;
}

bool open_window(int w, int h)
{
   static const int depths[] = {32, 24};
   for (int depth : depths) {
      set_color_depth(depth);
      if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, 0, 0) == 0)
         return true;
   }
   return false;
}

// Runs until ESC or the close button.
void play(viewer &v)
{
   show_frame(v, 0);
   v.shown_at = hundredths;
   while (!close_requested) {
      while (keypressed()) {
         int scancode = readkey() >> 8;
         if (scancode == KEY_ESC)
            return;
         if (scancode == KEY_SPACE) {
            v.paused = !v.paused;
            v.shown_at = hundredths;   // the frame gets its full delay again
            update_title(v);
         } else if (scancode == KEY_RIGHT && v.paused) {
            advance(v, true);
         }
      }
      if (!v.paused && !v.finished && hundredths - v.shown_at >= shown_delay(v)) {
         v.shown_at += shown_delay(v);
         advance(v, false);
         // After a long stall, carry on from now instead of racing ahead.
         if (hundredths - v.shown_at > shown_delay(v))
            v.shown_at = hundredths;
      }
      rest(2);
   }
}

}  // namespace

int main(int argc, char **argv)
{
   int answered = answer_help_or_version(argc, argv, program, usage);
   if (answered >= 0)
      return answered;
   if (argc >= 2 && argv[1][0] == '-')
      return bad_usage(program, std::string("unknown option ") + argv[1], usage);
   if (argc != 2)
      return bad_usage(program, "want one FILE.gif", usage);
   const char *path = argv[1];

   if (allegro_init() != 0) {
      // Under X the usual cause is no display to talk to.
      const char *display = getenv("DISPLAY");
      fprintf(stderr, "algif-view: cannot start Allegro (DISPLAY=%s)%s%s\n",
              display ? display : "", allegro_error[0] ? ": " : "", allegro_error);
      return 1;
   }
   viewer v = {};
   v.animation = algif_load_raw_animation(path);
   // The reason goes to stderr: the window does not exist yet, and a
   // message box would need a display.
   if (!v.animation)
      return cannot_read(program, path, "a GIF file");
   int w, h;
   algif_shown_size(v.animation, &w, &h);
   if (v.animation->frame_count == 0 || w < 1 || h < 1) {
      fprintf(stderr, "algif-view: %s holds no picture to show\n", path);
      algif_destroy_raw_animation(v.animation);
      return 1;
   }
   v.name = get_filename(path);
   /* 0 is forever (repeats_left -1); -1, no looping extension, plays once. */
   v.repeats_left = v.animation->loop_count == 0    ? -1
                    : v.animation->loop_count == -1 ? 0
                                                    : v.animation->loop_count;

   install_keyboard();
   install_timer();
   if (!open_window(w, h)) {
      fprintf(stderr, "algif-view: cannot open a %dx%d window: %s\n", w, h, allegro_error);
      algif_destroy_raw_animation(v.animation);
      return 1;
   }
   LOCK_VARIABLE(hundredths);
   LOCK_FUNCTION(tick);
   LOCK_VARIABLE(close_requested);
   LOCK_FUNCTION(on_close_button);
   set_close_button_callback(on_close_button);

   // The canvas takes the screen's depth, the one makecol() works in.
   v.canvas = create_bitmap(w, h);
   v.backdrop = make_backdrop(w, h);
   v.page = create_bitmap(w, h);
   int status = 0;
   if (!v.canvas || !v.backdrop || !v.page) {
      set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
      fprintf(stderr, "algif-view: out of memory for a %dx%d picture\n", w, h);
      status = 1;
   } else {
      install_int_ex(tick, BPS_TO_TIMER(100));
      play(v);
      remove_int(tick);
   }

   if (v.page) destroy_bitmap(v.page);
   if (v.backdrop) destroy_bitmap(v.backdrop);
   if (v.canvas) destroy_bitmap(v.canvas);
   algif_destroy_raw_animation(v.animation);
   return status;
}
END_OF_MAIN()
