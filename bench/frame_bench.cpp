// One frame of the game against one plain 640x480 24-bit blit, in one run.
//
// The frame repeats the game's display() call for call: clear the back
// buffer, blit the background, masked_blit the 70x65 character, the three
// status texts, masked_blit a full wave (20 green, 3 red, 15 black beans of
// 20x16), and a plain blit of the back buffer to a memory "screen".  The
// game's own source does not build as a library, so its calls are repeated
// here rather than linked.  Sprites carry mask-colour areas like the real
// ones, so masked drawing has pixels to skip.
#include "algif.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

const int FRAME_W = 640;
const int FRAME_H = 480;

struct scene {
   BITMAP *bk;       // the back buffer
   BITMAP *bg;       // the background
   BITMAP *screen;   // stands in for the real screen
   BITMAP *puko;
   BITMAP *bean[3];
   BITMAP *rbean;
   BITMAP *bbean;
   int bean_x[20], bean_y[20], tb[20];
   int bean_rx[3], bean_ry[3];
   int bean_bx[15], bean_by[15];
};

scene s;

// An ellipse of colour c on the mask colour, like a sprite with a
// transparent surround.
BITMAP *make_sprite(int w, int h, int r, int g, int b)
{
   BITMAP *bmp = create_bitmap(w, h);
   clear_to_color(bmp, bitmap_mask_color(bmp));
   ellipsefill(bmp, w / 2, h / 2, w / 2 - 1, h / 2 - 1, makecol(r, g, b));
   return bmp;
}

void make_scene()
{
   set_color_depth(24);
   s.bk = create_bitmap(FRAME_W, FRAME_H);
   s.bg = create_bitmap(FRAME_W, FRAME_H);
   s.screen = create_bitmap(FRAME_W, FRAME_H);
   for (int y = 0; y < FRAME_H; y++)
      for (int x = 0; x < FRAME_W; x++)
         putpixel(s.bg, x, y, makecol(x * 255 / FRAME_W, y * 255 / FRAME_H, (x ^ y) & 255));
   s.puko = make_sprite(70, 65, 250, 200, 40);
   for (int i = 0; i < 3; i++)
      s.bean[i] = make_sprite(20, 16, 0, 160 + i * 30, 0);
   s.rbean = make_sprite(20, 16, 220, 0, 0);
   s.bbean = make_sprite(20, 16, 10, 10, 10);

   // A wave scattered over the lower part of the screen, as the game makes
   // it; a fixed seed keeps runs comparable.
   srand(12345);
   for (int i = 0; i < 20; i++) {
      s.bean_x[i] = rand() % (FRAME_W - 20);
      s.bean_y[i] = 150 + rand() % (FRAME_H - 150 - 16);
      s.tb[i] = rand() % 3;
   }
   for (int i = 0; i < 3; i++) {
      s.bean_rx[i] = rand() % (FRAME_W - 20);
      s.bean_ry[i] = 150 + rand() % (FRAME_H - 150 - 16);
   }
   for (int i = 0; i < 15; i++) {
      s.bean_bx[i] = rand() % (FRAME_W - 20);
      s.bean_by[i] = 150 + rand() % (FRAME_H - 150 - 16);
   }
}

void draw_beans()
{
   for (int i = 0; i < 20; i++)
      if (!(s.bean_x[i] == -1 && s.bean_y[i] == -1))
         masked_blit(s.bean[s.tb[i]], s.bk, 0, 0, s.bean_x[i], s.bean_y[i],
                     s.bean[s.tb[i]]->w, s.bean[s.tb[i]]->h);
   for (int i = 0; i < 3; i++)
      if (!(s.bean_rx[i] == -1 && s.bean_ry[i] == -1))
         masked_blit(s.rbean, s.bk, 0, 0, s.bean_rx[i], s.bean_ry[i], s.rbean->w, s.rbean->h);
   for (int i = 0; i < 15; i++)
      if (!(s.bean_bx[i] == -1 && s.bean_by[i] == -1))
         masked_blit(s.bbean, s.bk, 0, 0, s.bean_bx[i], s.bean_by[i], s.bbean->w, s.bbean->h);
}

void draw_frame(int score, int life, int rest_time)
{
   clear_bitmap(s.bk);
   blit(s.bg, s.bk, 0, 0, 0, 0, FRAME_W, FRAME_H);
   masked_blit(s.puko, s.bk, 0, 0, 280, 200, 70, 65);
   textprintf_ex(s.bk, font, 20, 2, makecol(0, 0, 0), -1, "score: %d", score);
   textprintf_ex(s.bk, font, 150, 2, makecol(255, 0, 0), -1, "life: %d", life);
   textprintf_ex(s.bk, font, 300, 2, makecol(255, 0, 255), -1, "rest time: %d", rest_time);
   draw_beans();
   blit(s.bk, s.screen, 0, 0, 0, 0, FRAME_W, FRAME_H);
}

void set_rate(benchmark::State &state)
{
   // Frames per second; a frame is 640x480 = 0.3072 Mpx.
   state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["Mpx/s"] = benchmark::Counter(FRAME_W * FRAME_H / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void frame_game(benchmark::State &state)
{
   int n = 0;
   for (auto _ : state) {
      draw_frame(120 + n, 3, 90 - n % 90);
      benchmark::DoNotOptimize(s.screen->line[0]);
      n++;
   }
   set_rate(state);
}

void frame_plain_blit(benchmark::State &state)
{
   for (auto _ : state) {
      blit(s.bk, s.screen, 0, 0, 0, 0, FRAME_W, FRAME_H);
      benchmark::DoNotOptimize(s.screen->line[0]);
   }
   set_rate(state);
}

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "cannot start Allegro\n");
      return 1;
   }
   make_scene();
   benchmark::RegisterBenchmark("frame/game/display_640x480x24", frame_game);
   benchmark::RegisterBenchmark("frame/plain/blit_640x480x24", frame_plain_blit);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
