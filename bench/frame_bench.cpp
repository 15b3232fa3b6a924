// One frame of the game against one plain 640x480 24-bit blit, in one run.
//
// The frame is the game's own display(), linked from its source built
// without main: clear the back buffer, blit the background, masked_blit the
// 70x65 character, the three status texts, masked_blit a full wave (20
// green, 3 red, 15 black beans), and a plain blit of the back buffer to the
// screen, here a 640x480 24-bit memory bitmap.  The pictures are the game's
// own, loaded as the game loads them.
#include "algif.h"
#include "puko_fast_fly.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

BITMAP *load_picture(const char *name, bool gif)
{
   std::string path = std::string(GAME_DATA_DIR) + "/img/" + name;
   BITMAP *bmp = gif ? load_gif(path.c_str(), NULL) : load_bitmap(path.c_str(), NULL);
   if (!bmp) {
      fprintf(stderr, "cannot load %s (build the game_assets target)\n", path.c_str());
      exit(1);
   }
   return bmp;
}

void make_scene()
{
   set_color_depth(24);
   bk = load_picture("bk.bmp", false);
   bg = load_picture("bk.bmp", false);
   puko = load_picture("puko.gif", true);
   bean[0] = load_picture("bean.gif", true);
   bean[1] = load_picture("bean2.gif", true);
   bean[2] = load_picture("bean3.gif", true);
   rbean = load_picture("rbean.gif", true);
   bbean = load_picture("bbean.gif", true);
   screen = create_bitmap(640, 480);

   // A full wave over the lower part of the screen; a fixed seed keeps
   // runs comparable.
   srand(12345);
   disn_bean = 20;
   disrn_bean = 3;
   disbn_bean = 15;
   for (int i = 0; i < 20; i++) {
      bean_x[i] = rand() % 620;
      bean_y[i] = 150 + rand() % 314;
      tb[i] = rand() % 3;
   }
   for (int i = 0; i < 3; i++) {
      bean_rx[i] = rand() % 620;
      bean_ry[i] = 150 + rand() % 314;
   }
   for (int i = 0; i < 15; i++) {
      bean_bx[i] = rand() % 620;
      bean_by[i] = 150 + rand() % 314;
   }
   puko_x = 280;
   puko_y = 200;
   score = 120;
   life = 3;
   r_time = 90;
}

void set_rate(benchmark::State &state)
{
   state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["Mpx/s"] = benchmark::Counter(640 * 480 / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void frame_game(benchmark::State &state)
{
   for (auto _ : state) {
      display();
      benchmark::DoNotOptimize(screen->line[0]);
   }
   set_rate(state);
}

void frame_plain_blit(benchmark::State &state)
{
   for (auto _ : state) {
      blit(bk, screen, 0, 0, 0, 0, 640, 480);
      benchmark::DoNotOptimize(screen->line[0]);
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
   algif_init();
   make_scene();
   benchmark::RegisterBenchmark("frame/game/display_640x480x24", frame_game);
   benchmark::RegisterBenchmark("frame/plain/blit_640x480x24", frame_plain_blit);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   destroy_bitmap(screen);
   screen = NULL;   // not Allegro's to release
   return 0;
}
