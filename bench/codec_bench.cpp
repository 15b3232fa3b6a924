// The codec against giflib on the same files, in one run:
//  - decode: algif_load_raw_animation from the file, the same parse from the
//    bytes in memory (the floor a file read is held to), giflib's DGifSlurp
//    from the file;
//  - compositing: load_gif into 24 bits (warm, and the first call of a fresh
//    process), algif_load_animation into 32 bits;
//  - encode: algif_save_raw_animation and save_gif against EGifSpew, with
//    the output sizes.
//
// Every GIF in the input folder is measured; bench/make-inputs.sh makes
// them (scripts/bench.sh runs it).  Benchmarks are named
// "<operation>/<implementation>/<file>" so that bench/summarise.py can pair
// them up.  Throughput is in megapixels of image data per second (the sum of
// the frames' areas), counter "Mpx/s".
//
// Memory.  A page touched for the first time costs the kernel about 10 us
// on the machines this runs on, as much as decoding thousands of pixels, so
// a loop that gets fresh pages at every repetition measures the kernel.
// malloc is told to keep what is freed (no trimming, no mmap), so every
// repetition after the first reuses warm memory whatever the benchmarks
// around it allocated, and each benchmark reports its page faults per
// iteration ("faults") beside its time: they should be about 0.  The one
// benchmark meant to pay for fresh memory is load_gif_first.
#include "algif.h"
#include "allegro_headless.h"
#include "files.h"
#include "internal.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct input {
   std::string name;   // file name without ".gif"
   std::string path;
   std::vector<unsigned char> bytes;
   double megapixels;  // sum of the frames' areas
   int frames;
};

std::string out_dir;

long minor_faults()
{
   struct rusage u;
   getrusage(RUSAGE_SELF, &u);
   return u.ru_minflt + u.ru_majflt;
}

// Counts the page faults of the timed loop; report() sets the counters.
struct fault_count {
   long start = minor_faults();
   void report(benchmark::State &state, const input &in)
   {
      state.counters["faults"] = benchmark::Counter(
         (double)(minor_faults() - start), benchmark::Counter::kAvgIterations);
      state.counters["Mpx/s"] = benchmark::Counter(
         in.megapixels, benchmark::Counter::kIsIterationInvariantRate);
      state.counters["frames"] = in.frames;
   }
};

GifFileType *giflib_slurp(const char *path)
{
   int error = 0;
   GifFileType *gif = DGifOpenFileName(path, &error);
   if (!gif)
      return nullptr;
   if (DGifSlurp(gif) != GIF_OK) {
      DGifCloseFile(gif, &error);
      return nullptr;
   }
   return gif;
}

long file_size(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Both decoders must agree on every pixel, or the comparison means nothing.
bool same_pixels(const input &in)
{
   GifFileType *gif = giflib_slurp(in.path.c_str());
   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(in.path.c_str());
   bool same = gif && anim && gif->ImageCount == anim->frame_count;
   for (int i = 0; same && i < anim->frame_count; i++) {
      const SavedImage *s = &gif->SavedImages[i];
      BITMAP *b = anim->frames[i].bitmap;
      same = s->ImageDesc.Width == b->w && s->ImageDesc.Height == b->h;
      for (int y = 0; same && y < b->h; y++)
         same = memcmp(b->line[y], s->RasterBits + (size_t)y * b->w, b->w) == 0;
   }
   int error = 0;
   if (gif)
      DGifCloseFile(gif, &error);
   algif_destroy_raw_animation(anim);
   return same;
}

void decode_algif(benchmark::State &state, const input &in)
{
   fault_count faults;
   for (auto _ : state) {
      ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(in.path.c_str());
      if (!anim) {
         state.SkipWithError("algif_load_raw_animation failed");
         break;
      }
      benchmark::DoNotOptimize(anim->frames);
      algif_destroy_raw_animation(anim);
   }
   faults.report(state, in);
}

void decode_algif_memory(benchmark::State &state, const input &in)
{
   fault_count faults;
   for (auto _ : state) {
      algif_input source;
      algif_input_from_memory(&source, in.bytes.data(), in.bytes.size());
      ALGIF_RAW_ANIMATION *anim = algif_parse(&source);
      if (!anim) {
         state.SkipWithError("algif_parse failed");
         break;
      }
      benchmark::DoNotOptimize(anim->frames);
      algif_destroy_raw_animation(anim);
   }
   faults.report(state, in);
}

void decode_giflib(benchmark::State &state, const input &in)
{
   fault_count faults;
   for (auto _ : state) {
      GifFileType *gif = giflib_slurp(in.path.c_str());
      if (!gif) {
         state.SkipWithError("DGifSlurp failed");
         break;
      }
      benchmark::DoNotOptimize(gif->SavedImages);
      int error = 0;
      DGifCloseFile(gif, &error);
   }
   faults.report(state, in);
}

// The result bitmap is released with the clock stopped: what load_gif costs
// is the decode and the drawing, into memory malloc hands back warm.
void load_gif_24(benchmark::State &state, const input &in)
{
   set_color_depth(24);
   fault_count faults;
   for (auto _ : state) {
      BITMAP *bmp = load_gif(in.path.c_str(), nullptr);
      if (!bmp) {
         state.SkipWithError("load_gif failed");
         break;
      }
      benchmark::DoNotOptimize(bmp->line[0]);
      state.PauseTiming();
      destroy_bitmap(bmp);
      state.ResumeTiming();
   }
   faults.report(state, in);
}

double now_seconds()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec + t.tv_nsec / 1e9;
}

// The first load_gif of a process: a child forked for each iteration makes
// the one call and reports its time.  Its fresh pages (and the copies of
// the parent's that it writes to) are part of the cost, as in a program
// that loads a picture once.
void load_gif_first(benchmark::State &state, const input &in)
{
   set_color_depth(24);
   for (auto _ : state) {
      int pipe_ends[2];
      if (pipe(pipe_ends) != 0) {
         state.SkipWithError("pipe failed");
         break;
      }
      pid_t child = fork();
      if (child == 0) {
         close(pipe_ends[0]);
         double t0 = now_seconds();
         BITMAP *bmp = load_gif(in.path.c_str(), nullptr);
         double took = now_seconds() - t0;
         if (!bmp)
            took = -1;
         ssize_t written = write(pipe_ends[1], &took, sizeof took);
         _exit(written == sizeof took ? 0 : 1);
      }
      close(pipe_ends[1]);
      double took = -1;
      ssize_t got = read(pipe_ends[0], &took, sizeof took);
      close(pipe_ends[0]);
      waitpid(child, nullptr, 0);
      if (got != sizeof took || took < 0) {
         state.SkipWithError("load_gif failed in the child");
         break;
      }
      state.SetIterationTime(took);
   }
   state.counters["Mpx/s"] = benchmark::Counter(
      in.megapixels, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["frames"] = in.frames;
}

void load_animation_32(benchmark::State &state, const input &in)
{
   set_color_depth(32);
   fault_count faults;
   for (auto _ : state) {
      BITMAP **frames = nullptr;
      int *delays = nullptr;
      int n = algif_load_animation(in.path.c_str(), &frames, &delays);
      if (n == 0) {
         state.SkipWithError("algif_load_animation failed");
         break;
      }
      benchmark::DoNotOptimize(frames[n - 1]->line[0]);
      state.PauseTiming();
      for (int i = 0; i < n; i++)
         destroy_bitmap(frames[i]);
      free(frames);
      free(delays);
      state.ResumeTiming();
   }
   faults.report(state, in);
}

void encode_algif(benchmark::State &state, const input &in)
{
   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(in.path.c_str());
   if (!anim) {
      state.SkipWithError("algif_load_raw_animation failed");
      return;
   }
   std::string path = out_dir + "/" + in.name + ".algif.gif";
   fault_count faults;
   for (auto _ : state) {
      if (algif_save_raw_animation(path.c_str(), anim) != 0) {
         state.SkipWithError("algif_save_raw_animation failed");
         break;
      }
   }
   faults.report(state, in);
   algif_destroy_raw_animation(anim);
   state.counters["bytes"] = (double)file_size(path);
}

// save_gif of a still picture's 8-bit bitmap with its palette: the 8-bit
// copy, the 6-bit palette and the encoding.
void save_gif_8(benchmark::State &state, const input &in)
{
   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(in.path.c_str());
   if (!anim || anim->frame_count != 1) {
      state.SkipWithError("not a still picture");
      algif_destroy_raw_animation(anim);
      return;
   }
   PALETTE pal;
   for (int i = 0; i < 256; i++) {
      pal[i].r = anim->color_table.colors[i].r >> 2;
      pal[i].g = anim->color_table.colors[i].g >> 2;
      pal[i].b = anim->color_table.colors[i].b >> 2;
   }
   std::string path = out_dir + "/" + in.name + ".save_gif.gif";
   fault_count faults;
   for (auto _ : state) {
      if (save_gif(path.c_str(), anim->frames[0].bitmap, pal) != 0) {
         state.SkipWithError("save_gif failed");
         break;
      }
   }
   faults.report(state, in);
   algif_destroy_raw_animation(anim);
   state.counters["bytes"] = (double)file_size(path);
}

// EGifSpew writes and then frees the whole GifFileType, so each iteration
// gets a fresh copy of the slurped file (made with the clock stopped).
void encode_giflib(benchmark::State &state, const input &in)
{
   GifFileType *src = giflib_slurp(in.path.c_str());
   if (!src) {
      state.SkipWithError("DGifSlurp failed");
      return;
   }
   std::string path = out_dir + "/" + in.name + ".giflib.gif";
   fault_count faults;
   for (auto _ : state) {
      state.PauseTiming();
      int error = 0;
      GifFileType *out = EGifOpenFileName(path.c_str(), false, &error);
      if (!out) {
         state.ResumeTiming();
         state.SkipWithError("EGifOpenFileName failed");
         break;
      }
      out->SWidth = src->SWidth;
      out->SHeight = src->SHeight;
      out->SColorResolution = src->SColorResolution;
      out->SBackGroundColor = src->SBackGroundColor;
      out->AspectByte = src->AspectByte;
      if (src->SColorMap)
         out->SColorMap = GifMakeMapObject(src->SColorMap->ColorCount,
                                           src->SColorMap->Colors);
      for (int i = 0; i < src->ImageCount; i++)
         GifMakeSavedImage(out, &src->SavedImages[i]);
      state.ResumeTiming();
      if (EGifSpew(out) != GIF_OK) {
         state.SkipWithError("EGifSpew failed");
         break;
      }
   }
   faults.report(state, in);
   int error = 0;
   DGifCloseFile(src, &error);
   state.counters["bytes"] = (double)file_size(path);
}

std::vector<input> find_inputs(const std::string &dir)
{
   std::vector<input> found;
   for (const std::string &path : files_in(dir, ".gif")) {
      std::string file = path.substr(dir.size() + 1);
      input in;
      in.name = file.substr(0, file.size() - 4);
      in.path = path;
      GifFileType *gif = giflib_slurp(in.path.c_str());
      if (!gif)
         continue;
      in.megapixels = 0;
      for (int i = 0; i < gif->ImageCount; i++)
         in.megapixels += (double)gif->SavedImages[i].ImageDesc.Width *
                          gif->SavedImages[i].ImageDesc.Height / 1e6;
      in.frames = gif->ImageCount;
      int error = 0;
      DGifCloseFile(gif, &error);
      in.bytes = read_file(in.path);
      if (in.bytes.empty())
         continue;
      found.push_back(in);
   }
   return found;
}

}  // namespace

int main(int argc, char **argv)
{
   // Freed memory stays with malloc, to be handed out again warm.
   mallopt(M_MMAP_THRESHOLD, 1 << 30);
   mallopt(M_TRIM_THRESHOLD, -1);

   benchmark::Initialize(&argc, argv);
   start_allegro_headless();

   const char *env = getenv("ALGIF_BENCH_INPUTS");
   std::string dir = env && *env ? env : ALGIF_BENCH_INPUTS;
   std::vector<input> inputs = find_inputs(dir);
   if (inputs.empty()) {
      fprintf(stderr, "no GIFs in %s: run scripts/bench.sh (or bench/make-inputs.sh %s)\n",
              dir.c_str(), dir.c_str());
      return 1;
   }
   out_dir = dir + "/out";
   mkdir(out_dir.c_str(), 0777);

   for (const input &in : inputs) {
      if (!same_pixels(in)) {
         fprintf(stderr, "%s: algif and giflib decode different pixels\n", in.path.c_str());
         return 1;
      }
      auto add = [&](const char *what, void (*fn)(benchmark::State &, const input &)) {
         return benchmark::RegisterBenchmark((std::string(what) + "/" + in.name).c_str(), fn, in);
      };
      add("decode/algif", decode_algif);
      add("decode_memory/algif", decode_algif_memory);
      add("decode/giflib", decode_giflib);
      add("load_gif/algif", load_gif_24);
      add("load_gif_first/algif", load_gif_first)->UseManualTime()->Iterations(8);
      add("load_animation/algif", load_animation_32);
      add("encode/algif", encode_algif);
      add("encode/giflib", encode_giflib);
      if (in.frames == 1)
         add("save_gif/algif", save_gif_8);
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
