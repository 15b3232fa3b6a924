// algif-view - plays an animated GIF in a window.
//
//    algif-view FILE.gif
//    algif-view --help | --version
//
// The picture opens at the largest whole zoom whose window fits the desktop
// (up to 32 times: a sprite large enough to see), or, larger than the
// desktop, shrunk by the smallest whole divisor that fits, each shown
// pixel one of the picture's (no smoothing, so that pixel art stays
// sharp).  + and - zoom by a step, 1 shows the actual size, the title says
// the zoom.  Frames are drawn in file order onto one picture of the
// logical screen, at their delays, and the animation repeats as its loop
// count says.  Space pauses and resumes, Right and Left step a paused
// animation, Home starts it again, ESC (or the close button) quits.
// Transparent parts show a grey checkerboard.

#include "algif.h"
#include "command_line.h"
#include "frame_scale.h"
#include "program_kit.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

const char program[] = "algif-view";
const char usage[] =
   "usage: algif-view FILE.gif\n"
   "       algif-view --help | --version\n"
   "Plays an animated GIF in a window, at the largest whole zoom that fits\n"
   "the desktop (a larger picture shrunk by a whole divisor).\n"
   "keys: Space pause/resume, Right/Left next/previous frame while paused,\n"
   "      Home start again, + zoom in, - zoom out, 1 actual size, ESC quit\n";

// Browsers show delays of 0 and 1 hundredths as 10; so do we, else such
// files would spin as fast as the machine can draw.
const int shortest_delay = 10;
const int checker_size = 8;
const int max_zoom = 32;   // an 8x8 sprite at 256x256 is plenty to see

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
   int loop_count;       // repeats_left at the start, for Home
   int zoom;             // n > 0: n times; n < 0: shrunk by -n
   int w, h;             // the picture's size
   int desk_w, desk_h;   // the desktop; 0 when unknown
   BITMAP *zoomed;       // page enlarged, when zoom > 1
};

// The window's size at a zoom.
int zoomed_size(int size, int zoom)
{
   return zoom > 0 ? size * zoom : (size - zoom - 1) / -zoom;
}

bool window_fits(const viewer &v, int zoom)
{
   return v.desk_w <= 0 || (zoomed_size(v.w, zoom) <= v.desk_w &&
                            zoomed_size(v.h, zoom) <= v.desk_h);
}

// The zoom a picture opens at: the largest that fits.
int fitting_zoom(const viewer &v)
{
   if (v.desk_w <= 0)
      return 1;
   if (window_fits(v, 1))
      return fitting_scale(v.w, v.h, v.desk_w, v.desk_h, max_zoom);
   int d = 2;
   while (!window_fits(v, -d) && zoomed_size(v.w, -d) > 1 && zoomed_size(v.h, -d) > 1)
      d++;
   return -d;
}

int shown_delay(const viewer &v)
{
   int delay = v.animation->frames[v.frame].delay;
   return delay <= 1 ? shortest_delay : delay;
}

void update_title(const viewer &v)
{
   char title[512];
   snprintf(title, sizeof title, "%s - frame %d/%d%s - zoom %d%%", v.name, v.frame + 1,
            v.animation->frame_count, v.paused ? " (paused)" : "",
            v.zoom > 0 ? 100 * v.zoom : 100 / -v.zoom);
   set_window_title(title);
}

void present(const viewer &v)
{
   blit(v.backdrop, v.page, 0, 0, 0, 0, v.page->w, v.page->h);
   masked_blit(v.canvas, v.page, 0, 0, 0, 0, v.canvas->w, v.canvas->h);
   acquire_screen();
   if (v.zoom == 1) {
      blit(v.page, screen, 0, 0, 0, 0, v.page->w, v.page->h);
   } else if (v.zoom > 1 && v.zoomed) {
      scale_picture(v.page, v.zoomed, v.zoom);
      blit(v.zoomed, screen, 0, 0, 0, 0, v.zoomed->w, v.zoomed->h);
   } else if (v.zoom < 0) {
      stretch_blit(v.page, screen, 0, 0, v.page->w, v.page->h, 0, 0, SCREEN_W, SCREEN_H);
   }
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

// Shows the picture at zoom, in a window of that size; keeps the zoom it
// had when the window or its memory cannot be had.
void set_zoom(viewer &v, int zoom)
{
   BITMAP *zoomed = nullptr;
   if (zoom > 1) {
      zoomed = create_bitmap_ex(bitmap_color_depth(v.page), v.page->w * zoom,
                                v.page->h * zoom);
      if (!zoomed)
         return;
   }
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, zoomed_size(v.page->w, zoom),
                    zoomed_size(v.page->h, zoom), 0, 0) != 0) {
      if (zoomed)
         destroy_bitmap(zoomed);
      if (v.zoom == zoom || set_gfx_mode(GFX_AUTODETECT_WINDOWED,
                                         zoomed_size(v.page->w, v.zoom),
                                         zoomed_size(v.page->h, v.zoom), 0, 0) != 0) {
         v.zoom = 0;   // no window at all: play() ends
         return;
      }
      present(v);
      return;
   }
   if (v.zoomed)
      destroy_bitmap(v.zoomed);
   v.zoomed = zoomed;
   v.zoom = zoom;
   present(v);
}

// The next zoom in (+1) or out (-1): 1/3, 1/2, 1, 2, 3, ...; zooming in
// stops where the window would pass the desktop's edges (unless it
// already does, at actual size), zooming out at a one-pixel picture.
int next_zoom(const viewer &v, int way)
{
   int z = v.zoom;
   if (way > 0)
      z = z == -2 ? 1 : z < 0 ? z + 1 : z + 1;
   else
      z = z == 1 ? -2 : z < 0 ? z - 1 : z - 1;
   if (way > 0 && (z > max_zoom || !window_fits(v, z)))
      return v.zoom;
   if (way < 0 && (zoomed_size(v.w, z) < 1 || zoomed_size(v.h, z) < 1))
      return v.zoom;
   return z;
}

// Shows frame k of a paused animation, drawing it on from frame 0 where
// the one before it is not on the canvas (a step back).
void show_frame_at(viewer &v, int k)
{
   if (k < v.frame)
      for (int i = 0; i < k; i++)
         algif_render_frame(v.animation, v.canvas, i, 0, 0);
   show_frame(v, k);
}

// Runs until ESC or the close button.
void play(viewer &v)
{
   show_frame(v, 0);
   v.shown_at = hundredths;
   while (!close_requested && v.zoom != 0) {
      while (keypressed()) {
         int read = readkey();
         int scancode = read >> 8, ascii = read & 0xff;
         if (scancode == KEY_ESC)
            return;
         if (ascii == '+' || ascii == '=' || scancode == KEY_PLUS_PAD) {
            set_zoom(v, next_zoom(v, 1));
         } else if (ascii == '-' || scancode == KEY_MINUS_PAD) {
            set_zoom(v, next_zoom(v, -1));
         } else if (ascii == '1') {
            set_zoom(v, 1);
         } else if (scancode == KEY_HOME) {
            v.repeats_left = v.loop_count;
            v.finished = false;
            show_frame(v, 0);
            v.shown_at = hundredths;
         } else if (scancode == KEY_LEFT && v.paused) {
            int count = v.animation->frame_count;
            show_frame_at(v, (v.frame + count - 1) % count);
         }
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
   v.loop_count = v.repeats_left;

   install_keyboard();
   install_timer();
   if (get_desktop_resolution(&v.desk_w, &v.desk_h) != 0)
      v.desk_w = v.desk_h = 0;
   v.w = w;
   v.h = h;
   v.zoom = fitting_zoom(v);
   if (!open_window(zoomed_size(w, v.zoom), zoomed_size(h, v.zoom))) {
      fprintf(stderr, "algif-view: cannot open a %dx%d window: %s\n", zoomed_size(w, v.zoom),
              zoomed_size(h, v.zoom), allegro_error);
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
   if (v.zoom > 1)
      v.zoomed = create_bitmap(w * v.zoom, h * v.zoom);
   int status = 0;
   if (!v.canvas || !v.backdrop || !v.page || (v.zoom > 1 && !v.zoomed)) {
      set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
      fprintf(stderr, "algif-view: out of memory for a %dx%d picture\n", w, h);
      status = 1;
   } else {
      install_int_ex(tick, BPS_TO_TIMER(100));
      play(v);
      remove_int(tick);
      if (v.zoom == 0) {
         fprintf(stderr, "algif-view: cannot open the window again: %s\n", allegro_error);
         status = 1;
      }
   }
   if (v.zoomed) destroy_bitmap(v.zoomed);

   if (v.page) destroy_bitmap(v.page);
   if (v.backdrop) destroy_bitmap(v.backdrop);
   if (v.canvas) destroy_bitmap(v.canvas);
   algif_destroy_raw_animation(v.animation);
   return status;
}
END_OF_MAIN()
