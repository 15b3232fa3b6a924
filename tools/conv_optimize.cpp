// conv_optimize.cpp - GIF to GIF for algif-conv: the copy that keeps
// every frame as the codec read it, and --optimize, which keeps the
// smallest of the input, that copy and the frames played and stored anew
// by the animation writer, when they show the same, each with the
// extension blocks the input keeps.  It may use the codec (algif.h), the
// kit's files written whole (program_kit.h), read_whole_file()
// (picture_files.h) and, from conv.h, the messages, the GIFs loaded and
// screens made for playing, and the blocks dropped and carried; documented
// in conv.h.

#include "conv.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Plays a onto screen one frame at a time for algif_save_frames(), which
// asks for frames in order and starts again from frame 0.  asked lists
// every frame it asked for, in order.
struct player {
   ALGIF_RAW_ANIMATION *a;
   BITMAP *screen;
   int shown;
   std::vector<int> asked;
};

BITMAP *next_frame(void *user, int index)
{
   player *p = static_cast<player *>(user);
   p->asked.push_back(index);
   if (index < p->shown)
      p->shown = -1;
   while (p->shown < index)
      algif_render_frame(p->a, p->screen, ++p->shown, 0, 0);
   return p->screen;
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

// Puts a's extensions into made, what algif_save_frames() wrote from a's
// frames as p played them.  Its second pass asks for the first of a's
// frames that each frame it writes shows (after frame 0 for the size and
// a first pass over every frame: algif.h), which places each block.
// False when they cannot be placed.
bool carry_blocks_played(std::string &made, const ALGIF_RAW_ANIMATION *a, const player &p)
{
   size_t first_pass = 1 + (size_t)a->frame_count;
   if (a->extension_count == 0)
      return true;
   if (p.asked.size() <= first_pass)
      return false;
   return carry_blocks(made, a, std::vector<int>(p.asked.begin() + (long)first_pass,
                                                 p.asked.end()));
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
// smallest is kept of: the input itself, unless it holds blocks that were
// dropped from a (input_as_is false); a written again, when whole; its
// frames played and stored anew by the codec's optimiser (exact, or
// within the lossy bound flags asks for), which checks them; and, with a
// quality or no dithering asked for, the frames played and saved as a
// program's bitmaps, reduced where they have more than 256 colours; each
// with a's extensions.  *note says which was kept.  The optimiser's copy,
// the one kept most often, is made in temp and the others in memory, so
// that temp is written again only when one of those is kept: writing a
// file again truncates it, which on a busy disk took milliseconds, more
// than the rest of a small GIF's conversion.
int write_gif(const char *temp, ALGIF_RAW_ANIMATION *a, const std::string &input, bool shrink,
              int flags, bool input_as_is, std::string *note)
{
   bool complete = true;
   for (int i = 0; i < a->frame_count; i++)
      complete = complete && a->frames[i].missing_pixels == 0;
   if (complete && !shrink)
      return algif_save_raw_animation(temp, a);
   std::string best = input, made;
   bool replace_input = !input_as_is;   // best is the input, which must give way
   bool in_temp = false;                // temp holds best
   *note = "the input";
   int status;
   if (complete) {
      status = write_to_string(a, &made);
      if (status != 0)
         return status;
      if (replace_input || made.size() < best.size()) {
         best.swap(made);
         replace_input = false;
         *note = "the frames written again";
      }
   }

   if (a->frame_count > 0) {
      status = algif_save_optimized(temp, a, flags & ALGIF_SAVE_LOSSY_MASK);
      if (status == -1)
         return status;
      if (status == 0 && read_whole_file(temp, made) &&
          (replace_input || made.size() < best.size())) {
         best.swap(made);
         replace_input = false;
         in_temp = true;
         *note = "the frames played and stored anew";
      }
   }

   if ((flags & ~ALGIF_SAVE_LOSSY_MASK) != 0 && a->frame_count > 0 && !draws_mask_colour(a)) {
      set_color_depth(32);
      player p = {a, make_screen(a), -1, {}};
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
      in_temp = false;
      if (status == 0 && read_whole_file(temp, made) && carry_blocks_played(made, a, p) &&
          (replace_input || made.size() < best.size())) {
         best.swap(made);
         replace_input = false;
         *note = "the frames played, reduced and stored anew";
      }
   }
   if (replace_input)
      *note = "the input, its extensions kept: no copy without them shows the same";
   return in_temp ? 0 : write_bytes(temp, best);
}

}  // namespace

namespace {

// What write_within() returns when no copy fits.
const int NONE_FITS = 3;

// Writes at temp the GIF of a as write_gif() does, and when that is
// larger than most bytes, the copy of the least lossy level (found by
// halving) that fits; *smallest receives the smallest size reached.
int write_within(const char *temp, ALGIF_RAW_ANIMATION *a, const std::string &input, int flags,
                 bool input_as_is, long long most, std::string *note, long long *smallest)
{
   int status = write_gif(temp, a, input, true, flags, input_as_is, note);
   std::string made;
   if (status != 0 || !read_whole_file(temp, made))
      return status ? status : -1;
   *smallest = (long long)made.size();
   if (*smallest <= most)
      return 0;
   // Sizes fall as the level rises: the most lossy first, then halving
   // between a level that does not fit (low) and one that does (high).
   std::string best;
   auto fits = [&](int level) {
      int made_status = algif_save_optimized(temp, a, ALGIF_SAVE_LOSSY(level));
      if (made_status != 0 || !read_whole_file(temp, made))
         return false;
      *smallest = std::min(*smallest, (long long)made.size());
      if ((long long)made.size() > most)
         return false;
      best.swap(made);
      return true;
   };
   int low = (flags & ALGIF_SAVE_LOSSY_MASK) >> 16, high = 255;
   if (!fits(high))
      return NONE_FITS;
   while (high - low > 1) {
      int level = (low + high) / 2;
      if (fits(level))
         high = level;
      else
         low = level;
   }
   int found = high;
   *note = "the frames played and stored anew, lossy " + std::to_string(found);
   return write_bytes(temp, best);
}

}  // namespace

int copy_gif(const char *in, const char *out, bool shrink, int flags, int drop,
             long long most)
{
   std::string input;
   if (!read_whole_file(in, input))
      return fail_to_read(in);
   ALGIF_RAW_ANIMATION *a = load_gif_to_play(in);
   if (!a)
      return fail_to_read(in);
   bool input_as_is = !drop_blocks(a, drop);
   std::string note;
   errno = 0;
   long long smallest = -1;
   int result = write_replacing(out, [&](const char *temp) {
      return most > 0 ? write_within(temp, a, input, flags, input_as_is, most, &note, &smallest)
                      : write_gif(temp, a, input, shrink, flags, input_as_is, &note);
   });
   algif_destroy_raw_animation(a);
   if (result == NONE_FITS)
      return failed(std::string("cannot make ") + in + " fit in " + std::to_string(most) +
                    " bytes: the smallest reached is " + std::to_string(smallest) +
                    " bytes; nothing written");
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

int optimize(const char *in, const char *out, int flags, int drop, long long most)
{
   if (sniff_picture(in) != kind_gif)
      return fail_to_read(in, std::string("it is not a GIF, and --optimize reads GIFs only"));
   return copy_gif(in, out, true, flags, drop, most);
}
