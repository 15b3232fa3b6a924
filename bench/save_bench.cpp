// algif_save_animation on recordings of game-like play: how long one
// 640x480 frame costs, the target being under 5 ms on one core.
//
// Three scenes of 24-bit frames, made once before timing:
//  - game: the game's own background (img/bk.bmp, 211 colours) with its
//    character gliding sideways and a wave of 20 beans falling, drawn with
//    masked_blit as the game draws them, and a frame counter in the corner;
//  - sky: the same sprites over a smooth sky of 12,990 colours, so that
//    the first frame is reduced and its colours become the global table;
//  - plasma: a plasma of sines panned 3 pixels a frame, every frame of
//    tens of thousands of colours, so that every frame is reduced and
//    dithered whole (what a program drawing at 32 bits records);
//  - shaded4 and shaded12: a truecolour game as programs drawing at 32
//    bits make it: 4 or 12 lit balls (diffuse and specular shading,
//    hundreds of colours each) bouncing over a still plasma background of
//    tens of thousands of colours, so that the first frame is reduced whole
//    and every later frame reduces and dithers the pixels the balls left
//    and reached, scattered over most of the screen with 12.
// Each benchmark saves N frames of a scene into the same file again and
// again; the counters give the time per frame and the minor page faults
// per save (memory the saver takes afresh from the kernel).
//
//   save_bench [benchmark flags]
//   save_bench --write-recording=SCENE:PATH   (writes the scene's frames and
//                                              exits; bench/save-sizes.py
//                                              uses it for game and sky)
#include "algif.h"
#include "allegro_headless.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

const int W = 640, H = 480;

BITMAP *load_picture(const char *name)
{
   std::string path = std::string(GAME_DATA_DIR) + "/img/" + name;
   BITMAP *bmp = load_bitmap(path.c_str(), NULL);
   if (!bmp) {
      fprintf(stderr, "cannot load %s (build the game_assets target)\n", path.c_str());
      exit(1);
   }
   return bmp;
}

BITMAP *sky_background()
{
   BITMAP *b = create_bitmap(W, H);
   for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
         putpixel(b, x, y, makecol(40 + y * 120 / H + x * 40 / W, 90 + y * 150 / H,
                                   255 - y * 100 / H - (x * 31 / W)));
   return b;
}

// n frames of the plasma.
std::vector<BITMAP *> plasma(int n)
{
   std::vector<BITMAP *> frames;
   for (int f = 0; f < n; f++) {
      BITMAP *b = create_bitmap(W, H);
      for (int y = 0; y < H; y++)
         for (int x = 0; x < W; x++) {
            double px = x + 3 * f;
            double v = sin(px / 37.0 + f * 0.15) + sin(y / 23.0 - f * 0.1) +
                       sin((px + y) / 51.0) + sin(hypot(px - 320, y - 240) / 29.0);
            putpixel(b, x, y, makecol(128 + (int)(120 * sin(v * 1.1)),
                                      128 + (int)(120 * sin(v * 1.1 + 2.1)),
                                      128 + (int)(120 * sin(v * 1.1 + 4.2))));
         }
      frames.push_back(b);
   }
   return frames;
}

// n frames of a scene over the given background: the character at the
// bottom moving 3 pixels a frame, 20 beans falling 4 pixels a frame.
std::vector<BITMAP *> record(BITMAP *background, int n)
{
   BITMAP *puko = load_picture("puko.gif");
   BITMAP *beans[3] = { load_picture("bean.gif"), load_picture("rbean.gif"),
                        load_picture("bbean.gif") };
   std::vector<BITMAP *> frames;
   srand(12345);
   int bx[20], by[20];
   for (int i = 0; i < 20; i++) {
      bx[i] = rand() % (W - 20);
      by[i] = rand() % 300;
   }
   for (int f = 0; f < n; f++) {
      BITMAP *b = create_bitmap(W, H);
      blit(background, b, 0, 0, 0, 0, W, H);
      for (int i = 0; i < 20; i++)
         masked_blit(beans[i % 3], b, 0, 0, bx[i], by[i] + 4 * f, 20, 16);
      masked_blit(puko, b, 0, 0, 200 + 3 * f, 380, puko->w, puko->h);
      textprintf_ex(b, font, 8, 8, makecol(0, 0, 0), -1, "frame %d", f);
      frames.push_back(b);
   }
   destroy_bitmap(puko);
   for (BITMAP *bean : beans)
      destroy_bitmap(bean);
   return frames;
}

// n frames of shaded balls of radius 22 (the first of 12) bouncing over
// the background.
std::vector<BITMAP *> shaded(BITMAP *background, int balls, int n)
{
   const int R = 22, BALLS = 12;
   double x[BALLS], y[BALLS], vx[BALLS], vy[BALLS];
   srand(4321);
   for (int i = 0; i < BALLS; i++) {
      x[i] = R + rand() % (W - 2 * R);
      y[i] = R + rand() % (H - 2 * R);
      vx[i] = 2 + rand() % 4;
      vy[i] = 1 + rand() % 4;
   }
   std::vector<BITMAP *> frames;
   for (int f = 0; f < n; f++) {
      BITMAP *b = create_bitmap(W, H);
      blit(background, b, 0, 0, 0, 0, W, H);
      for (int i = 0; i < balls; i++) {
         // Hue of the ball, lit from the upper left.
         double hr = 0.5 + 0.5 * sin(i * 1.7), hg = 0.5 + 0.5 * sin(i * 1.7 + 2.1),
                hb = 0.5 + 0.5 * sin(i * 1.7 + 4.2);
         for (int dy = -R; dy <= R; dy++)
            for (int dx = -R; dx <= R; dx++) {
               double d2 = (double)(dx * dx + dy * dy) / (R * R);
               if (d2 > 1)
                  continue;
               double nx = dx / (double)R, ny = dy / (double)R, nz = sqrt(1 - d2);
               double lambert = fmax(0, (-nx - ny + nz) / sqrt(3.0));
               double highlight = pow(fmax(0, (-nx - ny + 2 * nz) / sqrt(6.0)), 24);
               double l = 0.15 + 0.85 * lambert;
               putpixel(b, (int)x[i] + dx, (int)y[i] + dy,
                        makecol((int)fmin(255, 255 * (hr * l + highlight)),
                                (int)fmin(255, 255 * (hg * l + highlight)),
                                (int)fmin(255, 255 * (hb * l + highlight))));
            }
         x[i] += vx[i];
         y[i] += vy[i];
         if (x[i] < R || x[i] > W - 1 - R)
            vx[i] = -vx[i];
         if (y[i] < R || y[i] > H - 1 - R)
            vy[i] = -vy[i];
      }
      frames.push_back(b);
   }
   return frames;
}

long minor_faults()
{
   struct rusage u;
   getrusage(RUSAGE_SELF, &u);
   return u.ru_minflt;
}

std::string out_path;

void save(benchmark::State &state, std::vector<BITMAP *> *frames)
{
   int n = (int)state.range(0);
   long faults = 0;
   for (auto _ : state) {
      long before = minor_faults();
      if (algif_save_animation(out_path.c_str(), frames->data(), n, NULL, 0) != 0) {
         state.SkipWithError("algif_save_animation failed");
         break;
      }
      faults += minor_faults() - before;
   }
   state.counters["s/frame"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
   state.counters["faults"] = benchmark::Counter((double)faults, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char **argv)
{
   start_allegro_headless();
   set_color_depth(24);
   BITMAP *bk = load_picture("bk.bmp");
   BITMAP *sky = sky_background();

   const char *flag = "--write-recording=";
   if (argc == 2 && strncmp(argv[1], flag, strlen(flag)) == 0) {
      std::string arg = argv[1] + strlen(flag);
      size_t colon = arg.find(':');
      std::string scene = arg.substr(0, colon);
      std::vector<BITMAP *> frames = scene == "plasma"   ? plasma(20)
                                     : scene == "shaded4" ? shaded(plasma(1)[0], 4, 60)
                                     : scene == "shaded12" ? shaded(plasma(1)[0], 12, 60)
                                                         : record(scene == "sky" ? sky : bk, 60);
      return algif_save_animation(arg.substr(colon + 1).c_str(), frames.data(),
                                  (int)frames.size(), NULL, 0) ? 1 : 0;
   }

   benchmark::Initialize(&argc, argv);
   out_path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/save_bench.gif";
   static std::vector<BITMAP *> game = record(bk, 60), sky_frames = record(sky, 60),
                                plasma_frames = plasma(20),
                                shaded4 = shaded(plasma_frames[0], 4, 60),
                                shaded12 = shaded(plasma_frames[0], 12, 60);
   for (int n : { 1, 60 }) {
      benchmark::RegisterBenchmark("save/game", save, &game)->Arg(n)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("save/sky", save, &sky_frames)->Arg(n)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("save/shaded4", save, &shaded4)->Arg(n)
         ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("save/shaded12", save, &shaded12)->Arg(n)
         ->Unit(benchmark::kMillisecond);
   }
   for (int n : { 1, 20 })
      benchmark::RegisterBenchmark("save/plasma", save, &plasma_frames)->Arg(n)
         ->Unit(benchmark::kMillisecond);
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
