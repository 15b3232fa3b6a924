// The codec against giflib on the same files, in one run: decoding
// (algif_load_raw_animation vs DGifSlurp), decoding plus compositing
// (load_gif into 24-bit, algif_load_animation) and encoding
// (algif_save_raw_animation vs EGifSpew, with both output sizes).
//
// Every GIF in the input folder is measured; bench/make-inputs.sh makes
// them (scripts/bench.sh runs it).  Benchmarks are named
// "<operation>/<implementation>/<file>" so that bench/summarise.py can pair
// them up.  Throughput is in megapixels of image data per second (the sum of
// the frames' areas), counter "Mpx/s".
#include "algif.h"
#include "internal.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct input {
   std::string name;   // file name without ".gif"
   std::string path;
   double megapixels;  // sum of the frames' areas
   int frames;
};

std::string out_dir;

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

void set_rate(benchmark::State &state, const input &in)
{
   state.counters["Mpx/s"] = benchmark::Counter(
      in.megapixels, benchmark::Counter::kIsIterationInvariantRate);
   state.counters["frames"] = in.frames;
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
   for (auto _ : state) {
      ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(in.path.c_str());
      if (!anim) {
         state.SkipWithError("algif_load_raw_animation failed");
         break;
      }
      benchmark::DoNotOptimize(anim->frames);
      algif_destroy_raw_animation(anim);
   }
   set_rate(state, in);
}

// The same bytes parsed from memory: what reading the file may cost at most.
void decode_algif_memory(benchmark::State &state, const input &in)
{
   std::vector<unsigned char> data;
   FILE *fp = fopen(in.path.c_str(), "rb");
   int c;
   while (fp && (c = fgetc(fp)) != EOF)
      data.push_back((unsigned char)c);
   if (fp)
      fclose(fp);
   for (auto _ : state) {
      algif_input src;
      algif_input_from_memory(&src, data.data(), data.size());
      ALGIF_RAW_ANIMATION *anim = algif_parse(&src);
      if (!anim) {
         state.SkipWithError("algif_parse failed");
         break;
      }
      benchmark::DoNotOptimize(anim->frames);
      algif_destroy_raw_animation(anim);
   }
   set_rate(state, in);
}

void decode_giflib(benchmark::State &state, const input &in)
{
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
   set_rate(state, in);
}

void load_gif_24(benchmark::State &state, const input &in)
{
   set_color_depth(24);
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
   set_rate(state, in);
}

void load_animation_24(benchmark::State &state, const input &in)
{
   set_color_depth(24);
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
   set_rate(state, in);
}

void encode_algif(benchmark::State &state, const input &in)
{
   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(in.path.c_str());
   if (!anim) {
      state.SkipWithError("algif_load_raw_animation failed");
      return;
   }
   std::string path = out_dir + "/" + in.name + ".algif.gif";
   for (auto _ : state) {
      if (algif_save_raw_animation(path.c_str(), anim) != 0) {
         state.SkipWithError("algif_save_raw_animation failed");
         break;
      }
   }
   algif_destroy_raw_animation(anim);
   set_rate(state, in);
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
   int error = 0;
   DGifCloseFile(src, &error);
   set_rate(state, in);
   state.counters["bytes"] = (double)file_size(path);
}

std::vector<input> find_inputs(const std::string &dir)
{
   std::vector<input> found;
   DIR *d = opendir(dir.c_str());
   if (!d)
      return found;
   while (struct dirent *e = readdir(d)) {
      std::string file = e->d_name;
      if (file.size() < 5 || file.compare(file.size() - 4, 4, ".gif") != 0)
         continue;
      input in;
      in.name = file.substr(0, file.size() - 4);
      in.path = dir + "/" + file;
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
      found.push_back(in);
   }
   closedir(d);
   std::sort(found.begin(), found.end(),
             [](const input &a, const input &b) { return a.name < b.name; });
   return found;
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
      benchmark::RegisterBenchmark(("decode/algif/" + in.name).c_str(), decode_algif, in);
      benchmark::RegisterBenchmark(("decode/giflib/" + in.name).c_str(), decode_giflib, in);
      benchmark::RegisterBenchmark(("decode_memory/algif/" + in.name).c_str(),
                                   decode_algif_memory, in);
      benchmark::RegisterBenchmark(("load_gif/algif/" + in.name).c_str(), load_gif_24, in);
      benchmark::RegisterBenchmark(("load_animation/algif/" + in.name).c_str(),
                                   load_animation_24, in);
      benchmark::RegisterBenchmark(("encode/algif/" + in.name).c_str(), encode_algif, in);
      benchmark::RegisterBenchmark(("encode/giflib/" + in.name).c_str(), encode_giflib, in);
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
