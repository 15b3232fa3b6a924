// conv_optimize.cpp - GIF to GIF for algif-conv: the copy that keeps
// every frame as the codec read it, and --optimize, which keeps the
// smallest of the input, that copy and the frames played and stored anew
// by the animation writer, when they show the same.  It may use the codec
// (algif.h), the kit's files written whole (program_kit.h),
// read_whole_file() (picture_files.h) and, from conv.h, the messages and
// the GIFs loaded and screens made for playing; documented in conv.h.

#include "conv.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Plays a onto screen one frame at a time for algif_save_frames(), which
// asks for frames in order and starts again from frame 0.
struct player {
   ALGIF_RAW_ANIMATION *a;
   BITMAP *screen;
   int shown;
};

BITMAP *next_frame(void *user, int index)
{
   player *p = static_cast<player *>(user);
   if (index < p->shown)
      p->shown = -1;
   while (p->shown < index)
      algif_render_frame(p->a, p->screen, ++p->shown, 0, 0);
   return p->screen;
}

// What an animation shows, as runs of equal pictures: each run's picture
// (a hash of its pixels) and how long it shows.  Two animations that give
// the same runs look the same to a viewer.
struct shown_run {
   uint64_t hash;
   long delay;
   bool operator==(const shown_run &o) const { return hash == o.hash && delay == o.delay; }
};

bool timeline(ALGIF_RAW_ANIMATION *a, std::vector<shown_run> &runs)
{
   set_color_depth(32);
   BITMAP *screen = make_screen(a);
   if (!screen)
      return false;
   for (int i = 0; i < a->frame_count; i++) {
      algif_render_frame(a, screen, i, 0, 0);
      uint64_t hash = 14695981039346656037ull;
      for (int y = 0; y < screen->h; y++) {
         const uint32_t *row = reinterpret_cast<const uint32_t *>(screen->line[y]);
         for (int x = 0; x < screen->w; x++)
            hash = (hash ^ row[x]) * 1099511628211ull;
      }
      if (!runs.empty() && runs.back().hash == hash)
         runs.back().delay += a->frames[i].delay;
      else
         runs.push_back({hash, a->frames[i].delay});
   }
   destroy_bitmap(screen);
   return true;
}

// Does a use Allegro's mask colour as a colour?  Played at 32 bits it
// would then look like the places that show nothing.
bool draws_mask_colour(const ALGIF_RAW_ANIMATION *a)
{
   auto has = [](const ALGIF_COLOR_TABLE &t) {
      for (int i = 0; i < t.count; i++)
         if (t.colors[i].r == 255 && t.colors[i].g == 0 && t.colors[i].b == 255)
            return true;
      return false;
   };
   if (has(a->color_table))
      return true;
   for (int i = 0; i < a->frame_count; i++)
      if (has(a->frames[i].color_table))
         return true;
   return false;
}

// A packfile that appends what is written to a string: a candidate made
// in memory (write_gif).
int string_close(void *) { return 0; }
int string_getc(void *) { return EOF; }
int string_ungetc(int, void *) { return EOF; }
long string_fread(void *, long, void *) { return 0; }
int string_putc(int c, void *out)
{
   static_cast<std::string *>(out)->push_back((char)c);
   return c & 255;
}
long string_fwrite(const void *p, long n, void *out)
{
   static_cast<std::string *>(out)->append(static_cast<const char *>(p), (size_t)n);
   return n;
}
int string_fseek(void *, int) { return -1; }
int string_feof(void *) { return 1; }
int string_ferror(void *) { return 0; }
const PACKFILE_VTABLE string_writer = {string_close, string_getc,  string_ungetc,
                                       string_fread, string_putc,  string_fwrite,
                                       string_fseek, string_feof,  string_ferror};

// algif_write_raw_animation() into *bytes: its result.
int write_to_string(const ALGIF_RAW_ANIMATION *a, std::string *bytes)
{
   bytes->clear();
   PACKFILE *f = pack_fopen_vtable(&string_writer, bytes);
   if (!f)
      return -1;
   int status = algif_write_raw_animation(f, a);
   pack_fclose(f);
   return status;
}

int write_bytes(const char *path, const std::string &bytes)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return -1;
   bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   return fclose(f) == 0 && ok ? 0 : -1;
}

// Writes the GIF animation a, whose file's bytes are input, at temp.  A
// whole animation (no frame short of data) written again frame for frame
// is exact, and is what a copy (not shrink) writes.  Otherwise the
// smallest is kept of: the input itself; a written again, when whole; and
// its frames played and saved by the animation writer, which stores only
// what changes, when that shows the same runs of pictures.  *note says
// which was kept.  The last, the one kept most often, is made in temp and
// the others in memory, so that temp is written again only when one of
// those is kept: writing a file again truncates it, which on a busy disk
// took milliseconds, more than the rest of a small GIF's conversion.
int write_gif(const char *temp, ALGIF_RAW_ANIMATION *a, const std::string &input, bool shrink,
              int flags, std::string *note)
{
   bool complete = true;
   for (int i = 0; i < a->frame_count; i++)
      complete = complete && a->frames[i].missing_pixels == 0;
   if (complete && !shrink)
      return algif_save_raw_animation(temp, a);
   std::string best = input, made;
   *note = "the input";
   int status;
   if (complete) {
      status = write_to_string(a, &made);
      if (status != 0)
         return status;
      if (made.size() < best.size()) {
         best.swap(made);
         *note = "the frames written again";
      }
   }

   // The frames played and stored anew, kept when smaller and (checked
   // only then, as it costs two more plays) when they show the same.
   if (a->frame_count > 0 && !draws_mask_colour(a)) {
      set_color_depth(32);
      player p = {a, make_screen(a), -1};
      std::vector<int> delays(a->frame_count);
      for (int i = 0; i < a->frame_count; i++)
         delays[i] = a->frames[i].delay;
      status = p.screen ? algif_save_frames(temp, a->frame_count, next_frame, &p, delays.data(),
                                            a->loop_count, flags)
                        : -2;
      if (p.screen)
         destroy_bitmap(p.screen);
      if (status == -1)
         return status;
      if (status == 0 && read_whole_file(temp, made) && made.size() < best.size()) {
         // A quality or no dithering asked for lets frames of more than
         // 256 colours be reduced: the copy is then taken as it is.
         std::vector<shown_run> want, have;
         ALGIF_RAW_ANIMATION *saved = algif_load_raw_animation(temp);
         bool lossy = flags != 0;
         if (saved && (lossy || (timeline(a, want) && timeline(saved, have) && have == want))) {
            algif_destroy_raw_animation(saved);
            *note = "the frames played and stored anew";
            return 0;   // temp holds them
         }
         algif_destroy_raw_animation(saved);
      }
   }
   return write_bytes(temp, best);
}

}  // namespace

int copy_gif(const char *in, const char *out, bool shrink, int flags)
{
   std::string input;
   if (!read_whole_file(in, input))
      return fail_to_read(in);
   ALGIF_RAW_ANIMATION *a = load_gif_to_play(in);
   if (!a)
      return fail_to_read(in);
   std::string note;
   errno = 0;
   int result = write_replacing(out, [&](const char *temp) {
      return write_gif(temp, a, input, shrink, flags, &note);
   });
   algif_destroy_raw_animation(a);
   if (result != 0)
      return fail_to_write(out);
   if (shrink) {
      struct stat st;
      long long size = stat(out, &st) == 0 ? (long long)st.st_size : -1;
      printf("%s: %lld bytes, %s %lld bytes: %s\n", in, (long long)input.size(), out, size,
             note.c_str());
   }
   return 0;
}

int optimize(const char *in, const char *out, int flags)
{
   if (sniff_picture(in) != kind_gif)
      return fail_to_read(in, std::string("it is not a GIF, and --optimize reads GIFs only"));
   return copy_gif(in, out, true, flags);
}
