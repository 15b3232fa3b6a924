// One frame of the game against one plain 640x480 24-bit blit, in one run,
// and what the recorder (F9) does with the frames:
//  - recorder/copy: the copy of a finished frame made under the game's lock,
//    into the pool's four bitmaps in turn;
//  - recorder/minute/changes: a minute of play (1200 motion ticks of the
//    game's own callbacks, a clock tick every 20, a wave every 100, the
//    character steered left and right), each frame compared with the one
//    before and its changes kept, as the recorder's change thread does; the
//    game's ticks are not timed.  Counters: the time a frame and the memory
//    the changes of the minute take;
//  - scale/...: the finished frame enlarged for a window 2 or 3 times
//    640x480, by the game's own whole-factor copy (scale_picture) and by
//    Allegro's stretch_blit, into a memory bitmap; with "then_blit" the
//    enlarged frame is also blitted to a memory bitmap of its size, the
//    game's two steps at each tick short of the X server's part;
//  - recorder/minute/save: that minute saved as the save thread saves it
//    (algif_save_frames, each frame drawn from the changes).  Counters: the
//    time a frame and the file's size.
//
// The frame is the game's own display(), linked from its source built
// without main: clear the back buffer, blit the background, masked_blit the
// 70x65 character, the three status texts, masked_blit a full wave (20
// green, 3 red, 15 black beans), and a plain blit of the back buffer to the
// screen, here a 640x480 24-bit memory bitmap.  The pictures are the game's
// own, loaded as the game loads them.
#include "algif.h"
#include "allegro_headless.h"
#include "frame_scale.h"
#include "puko_fast_fly.h"
#include "recorder_logic.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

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

// The frame enlarged n times, by the game's copy or by stretch_blit; with
// then_blit, on to a bitmap standing in for the enlarged screen.
void scale_frame(benchmark::State &state, int n, bool stretch, bool then_blit)
{
   BITMAP *big = create_bitmap(640 * n, 480 * n);
   BITMAP *big_screen = create_bitmap(640 * n, 480 * n);
   clear_bitmap(big);
   clear_bitmap(big_screen);
   display();
   for (auto _ : state) {
      if (stretch)
         stretch_blit(bk, big, 0, 0, 640, 480, 0, 0, big->w, big->h);
      else
         scale_picture(bk, big, n);
      if (then_blit)
         blit(big, big_screen, 0, 0, 0, 0, big->w, big->h);
      benchmark::DoNotOptimize(big->line[0]);
   }
   set_rate(state);
   bool doubled = true;
   for (int y = 0; y < 480 && doubled; y += 7)
      for (int x = 0; x < 640 && doubled; x += 5)
         doubled = getpixel(big, x * n + n - 1, y * n + n - 1) == getpixel(bk, x, y);
   if (!doubled)
      state.SkipWithError("the enlarged frame is not the frame");
   destroy_bitmap(big);
   destroy_bitmap(big_screen);
}

// Into the four bitmaps of the recorder's pool in turn (3.5 MiB, more than
// the caches keep), their pages touched beforehand as the recorder does.
void recorder_copy(benchmark::State &state)
{
   BITMAP *pool[4];
   for (BITMAP *&b : pool) {
      b = create_bitmap(640, 480);
      clear_bitmap(b);
   }
   display();
   int next = 0;
   for (auto _ : state) {
      copy_picture(bk, pool[next]);
      benchmark::DoNotOptimize(pool[next]->line[0]);
      next = (next + 1) % 4;
   }
   set_rate(state);
   for (BITMAP *b : pool)
      destroy_bitmap(b);
}

// A minute of play in a ring, the game's ticks driven by hand; each
// frame's changes are found and kept (timed only when timed is set).
void record_minute(frame_ring *ring, benchmark::State *timed)
{
   const int ticks = 1200;
   BITMAP *frame = create_bitmap(640, 480);
   for (int t = 0; t < ticks; t++) {
      if (t % 100 == 0)
         producebean();
      if (t % 20 == 0)
         timecounting();
      key[KEY_LEFT] = (t / 40) % 2;
      key[KEY_RIGHT] = !key[KEY_LEFT];
      flyset();
      puko_move();
      if (life < 1)
         life = 3;   // a minute of play, however it goes
      copy_picture(bk, frame);
      if (timed)
         timed->ResumeTiming();
      bool failed;
      frame = ring_add(ring, frame, (int64_t)t * 50000, &failed);
      if (timed)
         timed->PauseTiming();
      if (!frame)
         frame = create_bitmap(640, 480);
   }
   destroy_bitmap(frame);
}

void recorder_minute_changes(benchmark::State &state)
{
   size_t held = 0;
   for (auto _ : state) {
      state.PauseTiming();
      setbean();
      frame_ring ring;
      record_minute(&ring, &state);
      held = ring.peak_bytes;
      ring_free(&ring);
      state.ResumeTiming();
   }
   state.counters["frames/s"] = benchmark::Counter(1200, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["MiB held"] = held / 1048576.0;
}

struct ring_reader {
   frame_ring *ring;
   BITMAP *canvas;
   int at;
};

BITMAP *draw_minute_frame(void *user, int i)
{
   ring_reader *r = static_cast<ring_reader *>(user);
   r->at = ring_draw(r->ring, i, r->canvas, r->at);
   return r->canvas;
}

void recorder_minute_save(benchmark::State &state)
{
   setbean();
   frame_ring ring;
   record_minute(&ring, nullptr);
   int n = ring_frames(&ring);
   std::vector<int> durations(n, 5);
   std::string path = std::string(P_tmpdir) + "/recorder_bench_minute.gif";
   ring_reader reader = {&ring, create_bitmap(640, 480), -1};
   for (auto _ : state) {
      reader.at = -1;
      if (algif_save_frames(path.c_str(), n, draw_minute_frame, &reader, durations.data(), 0,
                            ALGIF_SAVE_OPAQUE) != 0)
         state.SkipWithError("algif_save_frames failed");
   }
   FILE *f = fopen(path.c_str(), "rb");
   long size = 0;
   if (f) {
      fseek(f, 0, SEEK_END);
      size = ftell(f);
      fclose(f);
   }
   state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["file bytes"] = (double)size;
   state.counters["frames"] = n;
   remove(path.c_str());
   destroy_bitmap(reader.canvas);
   ring_free(&ring);
}

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   start_allegro_headless();
   make_scene();
   benchmark::RegisterBenchmark("frame/game/display_640x480x24", frame_game);
   benchmark::RegisterBenchmark("frame/plain/blit_640x480x24", frame_plain_blit);
   benchmark::RegisterBenchmark("recorder/copy_640x480x24", recorder_copy);
   benchmark::RegisterBenchmark("scale/x2/game_copy", scale_frame, 2, false, false);
   benchmark::RegisterBenchmark("scale/x2/stretch_blit", scale_frame, 2, true, false);
   benchmark::RegisterBenchmark("scale/x2/game_copy_then_blit", scale_frame, 2, false, true);
   benchmark::RegisterBenchmark("scale/x3/game_copy", scale_frame, 3, false, false);
   benchmark::RegisterBenchmark("scale/x3/stretch_blit", scale_frame, 3, true, false);
   benchmark::RegisterBenchmark("recorder/minute/changes", recorder_minute_changes)
      ->Unit(benchmark::kMillisecond)->Iterations(3);
   benchmark::RegisterBenchmark("recorder/minute/save", recorder_minute_save)
      ->Unit(benchmark::kMillisecond)->Iterations(2);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   destroy_bitmap(screen);
   screen = NULL;   // not Allegro's to release
   return 0;
}
