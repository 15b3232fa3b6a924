// algif-conv - converts pictures to and from GIF, and makes GIFs smaller.
//
//    algif-conv IN OUT            converts IN to OUT, OUT's format by its
//                                 extension, IN's by its first bytes
//    algif-conv --optimize IN.gif OUT.gif
//                                 writes IN again as small as it can
//    algif-conv --frames DIR [--format EXT] IN
//                                 writes every frame of IN as
//                                 DIR/frame_NNN.EXT and lists each file with
//                                 its delay
//    algif-conv --animate OUT.gif [--delay N] [--loop N] [--delays FILE] FRAME...
//                                 joins pictures into an animated GIF
//    algif-conv --help | --version
//
// Reads GIF, PNG, JPEG, BMP, TGA, PCX and LBM (picture_files.h), writes
// GIF, PNG, BMP, PCX and TGA.  GIFs are read and written through the codec's
// raw animations, so that a GIF copied keeps every frame as it is and a
// paletted picture keeps its indices and 8-bit colours.  Runs without a
// display.
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad
// arguments.  Every file is written under a temporary name beside it and
// renamed into place once whole (program_kit.h): a failed write, even onto the
// input, leaves what was there.

#include "algif.h"
#include "command_line.h"
#include "picture_files.h"
#include "program_kit.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const char program[] = "algif-conv";
const char usage[] =
   "usage: algif-conv IN OUT\n"
   "       algif-conv --optimize [--quality N] [--no-dither] IN.gif OUT.gif   (or -O)\n"
   "       algif-conv --frames DIR [--format EXT] IN.gif\n"
   "       algif-conv --animate OUT.gif [--delay N] [--loop N] [--delays FILE]\n"
   "                  [--quality N] [--no-dither] FRAME...\n"
   "       algif-conv --help | --version\n"
   "Converts IN to OUT, OUT's format by its extension; a GIF to a GIF keeps\n"
   "every frame, an animation to another format keeps the picture its last\n"
   "frame shows.  --optimize writes a GIF again as small as it can, every\n"
   "frame and delay kept, never larger than it was.  --frames writes every\n"
   "frame of an animation as DIR/frame_NNN.EXT (EXT bmp by default, or png,\n"
   "tga, pcx) and lists each file with its delay.  --animate joins pictures\n"
   "of one size into an animation.  --delay: every frame's delay in\n"
   "hundredths of a second (default 10); --delays: a listing as --frames\n"
   "prints it, one line per FRAME; --loop: 0 forever (default), N more\n"
   "times, -1 once.  Frames of more than 256 colours are reduced, dithered:\n"
   "--quality 1..100 (default 90) trades their picture for size and\n"
   "--no-dither leaves flat patches; with either, --optimize may keep such a\n"
   "reduced copy when it is smaller (without them it keeps every pixel).\n"
   "IN, FRAME: GIF PNG JPEG BMP TGA PCX LBM   OUT: .gif .png .bmp .pcx .tga\n";

bool has_extension(const char *path, const char *const *list)
{
   const char *ext = get_extension(path);
   for (; *list; list++)
      if (ustricmp(ext, *list) == 0)
         return true;
   return false;
}

const char *const writable[] = {"gif", "png", "bmp", "pcx", "tga", nullptr};
const char *const frame_formats[] = {"bmp", "png", "pcx", "tga", nullptr};
const char *const gif_only[] = {"gif", nullptr};
const char *const png_only[] = {"png", nullptr};

int bad_arguments(const char *why, const char *what)
{
   return bad_usage(program, std::string(why) + what, usage);
}

// Names the file and says why it cannot be read: missing, unreadable, or
// not a picture of the kind its first bytes say.
int fail_to_read(const char *path, const std::string &why = "")
{
   FILE *f = fopen(path, "rb");
   if (!f || why.empty()) {
      if (f)
         fclose(f);
      std::string what = std::string("a ") + kind_name(sniff_picture(path));
      return cannot_read(program, path, what.c_str());
   }
   fclose(f);
   complain(program, std::string("cannot read ") + path + ": " + why);
   return 1;
}

int fail_to_write(const char *path)
{
   int saved = errno;
   complain(program, std::string("cannot write ") + path +
                        (saved ? std::string(": ") + strerror(saved) : ""));
   return 1;
}
bool same_table(const ALGIF_COLOR_TABLE &a, const ALGIF_COLOR_TABLE &b)
{
   if (a.count != b.count)
      return false;
   for (int i = 0; i < a.count; i++)
      if (a.colors[i].r != b.colors[i].r || a.colors[i].g != b.colors[i].g ||
          a.colors[i].b != b.colors[i].b)
         return false;
   return true;
}

// The table that every frame of a uses (the global table, else the first
// frame's), or null when frames use different ones.
const ALGIF_COLOR_TABLE *one_palette(const ALGIF_RAW_ANIMATION *a)
{
   const ALGIF_COLOR_TABLE *palette =
      a->color_table.count ? &a->color_table : &a->frames[0].color_table;
   for (int i = 0; i < a->frame_count; i++) {
      const ALGIF_COLOR_TABLE &t = a->frames[i].color_table.count
                                      ? a->frames[i].color_table
                                      : a->color_table;
      if (!same_table(t, *palette))
         return nullptr;
   }
   return palette;
}

// Can the picture that a, read from path, shows be made?  As load_gif()
// has it: within ALGIF_MAX_PIXELS, and paid for by the file.
bool screen_fits(const ALGIF_RAW_ANIMATION *a, const char *path)
{
   int w, h;
   algif_shown_size(a, &w, &h);
   return w > 0 && h > 0 && (long long)w * h <= ALGIF_MAX_PIXELS &&
          ALGIF_IMAGE_COST(w, h) <= ALGIF_TOTAL_PIXELS_FOR(file_size_ex(path));
}

// A new 32-bit bitmap of the size that a shows.
BITMAP *make_screen(const ALGIF_RAW_ANIMATION *a)
{
   int w, h;
   algif_shown_size(a, &w, &h);
   return create_bitmap_ex(32, w, h);
}

// Plays every frame of a onto a new 32-bit bitmap of the size it shows.
// At 32 bits the compositor's makecol() keeps each colour as it is.
BITMAP *play_frames(ALGIF_RAW_ANIMATION *a)
{
   set_color_depth(32);
   BITMAP *b = make_screen(a);
   if (b)
      for (int i = 0; i < a->frame_count; i++)
         algif_render_frame(a, b, i, 0, 0);
   return b;
}

// The picture a one-palette GIF shows, as indices into that palette.  The
// compositor cannot give it at 8 bits: there it matches colours against the
// palette and keeps index 0 for the mask colour, so opaque pixels of index 0
// would move to another entry.  So the frames are played at 32 bits with
// every table replaced by one that spells each index i as the colour
// (i, 0, 0): a pixel then tells which index shows there, and the mask
// colour (255, 0, 255) where no frame drew.  Those pixels get the GIF's
// transparent index (of the first frame that has one), else its background
// index; a GIF written from the picture keeps that index transparent unless
// a frame drew it.
bool index_picture(ALGIF_RAW_ANIMATION *a, const ALGIF_COLOR_TABLE &palette,
                   picture &p)
{
   p.table = palette;
   p.background = a->background_index;
   int fill = -1;
   for (int i = 0; i < a->frame_count && fill < 0; i++)
      fill = a->frames[i].transparent_index;
   bool transparent = fill >= 0;
   if (!transparent)
      fill = a->background_index;

   ALGIF_COLOR_TABLE *tables[] = {&a->color_table, nullptr};
   for (int i = 0; i < a->frame_count; i++) {
      tables[1] = &a->frames[i].color_table;
      for (ALGIF_COLOR_TABLE *t : tables)
         for (int c = 0; c < 256; c++) {
            t->colors[c].r = c;
            t->colors[c].g = t->colors[c].b = 0;
         }
   }
   BITMAP *played = play_frames(a);
   p.bitmap = played ? create_bitmap_ex(8, played->w, played->h) : nullptr;
   if (!p.bitmap) {
      if (played)
         destroy_bitmap(played);
      return false;
   }
   uint32_t mask = bitmap_mask_color(played);
   for (int y = 0; y < played->h; y++) {
      const uint32_t *from = reinterpret_cast<const uint32_t *>(played->line[y]);
      for (int x = 0; x < played->w; x++) {
         bool drawn = from[x] != mask;
         int index = drawn ? getr32(from[x]) : fill;
         p.bitmap->line[y][x] = index;
         if (drawn && index == fill)
            transparent = false;
      }
   }
   destroy_bitmap(played);
   p.transparent = transparent ? fill : -1;
   return true;
}

// Draws the true-colour src into the 8-bit p.bitmap with one table entry per
// distinct colour, colours told apart at `bits` bits a component: 8 keeps
// them exactly, 6 as an Allegro palette holds them.  Returns false when
// there are more than 256.
bool index_colours(BITMAP *src, int bits, picture &p)
{
   std::unordered_map<int, int> index_of;
   int depth = bitmap_color_depth(src), drop = 8 - bits;
   int last_key = -1, last_index = 0;   // pictures come in runs of a colour
   p.table.count = 0;
   for (int y = 0; y < src->h; y++)
      for (int x = 0; x < src->w; x++) {
         int c = getpixel(src, x, y);
         int r = getr_depth(depth, c) >> drop, g = getg_depth(depth, c) >> drop,
             b = getb_depth(depth, c) >> drop;
         int key = (r << 16) | (g << 8) | b;
         if (key != last_key) {
            auto found = index_of.find(key);
            if (found != index_of.end()) {
               last_index = found->second;
            } else {
               if (p.table.count == PAL_SIZE)
                  return false;
               RGB &entry = p.table.colors[p.table.count];
               entry.r = bits == 8 ? r : _rgb_scale_6[r];
               entry.g = bits == 8 ? g : _rgb_scale_6[g];
               entry.b = bits == 8 ? b : _rgb_scale_6[b];
               last_index = p.table.count++;
               index_of.emplace(key, last_index);
            }
            last_key = key;
         }
         p.bitmap->line[y][x] = last_index;
      }
   return true;
}

void table_from_palette(const PALETTE pal, ALGIF_COLOR_TABLE &table)
{
   table.count = PAL_SIZE;
   for (int i = 0; i < PAL_SIZE; i++) {
      table.colors[i].r = _rgb_scale_6[pal[i].r & 63];
      table.colors[i].g = _rgb_scale_6[pal[i].g & 63];
      table.colors[i].b = _rgb_scale_6[pal[i].b & 63];
   }
}

// Reduces a true-colour picture to 8 bits for a GIF.  Up to 256 colours are
// kept exactly; a picture with more, but at most 256 at the 6 bits a
// component of an Allegro palette, keeps those; a richer one gets Allegro's
// optimised palette and each pixel its nearest entry.
bool reduce(BITMAP *src, picture &p)
{
   p.bitmap = create_bitmap_ex(8, src->w, src->h);
   if (!p.bitmap)
      return false;
   if (index_colours(src, 8, p) || index_colours(src, 6, p))
      return true;

   PALETTE pal;
   generate_optimized_palette(src, pal, nullptr);
   table_from_palette(pal, p.table);
   std::vector<int> index_of(1 << 18, -1);   // 6-bit r, g, b -> index
   int depth = bitmap_color_depth(src);
   for (int y = 0; y < src->h; y++)
      for (int x = 0; x < src->w; x++) {
         int c = getpixel(src, x, y);
         int r = getr_depth(depth, c) >> 2, g = getg_depth(depth, c) >> 2,
             b = getb_depth(depth, c) >> 2;
         int key = (r << 12) | (g << 6) | b;
         if (index_of[key] < 0)
            index_of[key] = bestfit_color(pal, r, g, b);
         p.bitmap->line[y][x] = index_of[key];
      }
   return true;
}

// Writes p as a one-frame GIF through the codec's raw writer, whose tables
// take 8-bit components: nothing passes through a 6-bit palette.
int save_paletted_gif(const char *path, const picture &p)
{
   ALGIF_RAW_FRAME frame;
   memset(&frame, 0, sizeof frame);
   frame.bitmap = p.bitmap;
   frame.transparent_index = p.transparent;

   ALGIF_RAW_ANIMATION anim;
   memset(&anim, 0, sizeof anim);
   anim.width = p.bitmap->w;
   anim.height = p.bitmap->h;
   anim.frame_count = 1;
   anim.loop_count = -1;
   anim.background_index = p.background;
   anim.color_table = p.table;
   // A table of one colour or none would not be written at all.
   anim.color_table.count = std::max(p.table.count, 2);
   anim.frames = &frame;
   return algif_save_raw_animation(path, &anim);
}

// Writes p as an 8-bit BMP, PCX or TGA with its table as the file's
// palette: Allegro writes the file from a 6-bit palette, and the palette
// bytes are then made the table's 8-bit ones.
int save_paletted(const char *path, const picture &p)
{
   if (has_extension(path, gif_only))
      return save_paletted_gif(path, p);
   if (has_extension(path, png_only))
      return save_png(path, p);
   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++) {
      bool used = i < p.table.count;
      pal[i].r = used ? p.table.colors[i].r >> 2 : 0;
      pal[i].g = used ? p.table.colors[i].g >> 2 : 0;
      pal[i].b = used ? p.table.colors[i].b >> 2 : 0;
   }
   int status = save_bitmap(path, p.bitmap, pal);
   return status != 0 ? status : exact_palette(path, p.table);
}

// Loads what `in` shows into p: a one-palette GIF as indices, any other
// GIF at 32 bits (masked), another picture as load_still() has it.  Sets
// *frames to the number of frames (1 but for a GIF).  Returns 0, or the
// exit status after a message.
int load_picture(const char *in, picture &p, int *frames)
{
   *frames = 1;
   picture_kind kind = sniff_picture(in);
   if (kind != kind_gif) {
      std::string why;
      if (!load_still(in, kind, p, &why))
         return fail_to_read(in, kind == kind_unknown ? "" : why);
      set_color_depth(bitmap_color_depth(p.bitmap));
      return 0;
   }
   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(in);
   if (!a || a->frame_count == 0 || !screen_fits(a, in)) {
      algif_destroy_raw_animation(a);
      return fail_to_read(in);
   }
   *frames = a->frame_count;
   const ALGIF_COLOR_TABLE *palette = one_palette(a);
   p.masked = !palette;
   bool made = palette ? index_picture(a, *palette, p) : (p.bitmap = play_frames(a)) != nullptr;
   algif_destroy_raw_animation(a);
   if (made)
      return 0;
   fprintf(stderr, "algif-conv: out of memory reading %s\n", in);
   return 1;
}

// A copy of p at 32 bits, the mask colour where it shows nothing.
BITMAP *true_colour(const picture &p)
{
   BITMAP *b = create_bitmap_ex(32, p.bitmap->w, p.bitmap->h);
   if (!b)
      return nullptr;
   int depth = bitmap_color_depth(p.bitmap);
   for (int y = 0; y < b->h; y++) {
      uint32_t *row = reinterpret_cast<uint32_t *>(b->line[y]);
      for (int x = 0; x < b->w; x++) {
         int c = getpixel(p.bitmap, x, y);
         if (depth == 8) {
            const RGB &e = p.table.colors[c];
            row[x] = c == p.transparent ? MASK_COLOR_32 : makecol32(e.r, e.g, e.b);
         } else {
            row[x] = makecol32(getr_depth(depth, c), getg_depth(depth, c),
                               getb_depth(depth, c));
         }
      }
   }
   return b;
}

// Writes a true-colour picture as a GIF.  One that shows nothing in places
// goes through the animation writer, which keeps those transparent; any
// other is reduced here to at most 256 colours and written as is.
int save_true_colour_gif(const char *path, const picture &p)
{
   if (!p.masked) {
      picture reduced;
      int status = reduce(p.bitmap, reduced) ? save_paletted_gif(path, reduced) : -2;
      if (reduced.bitmap)
         destroy_bitmap(reduced.bitmap);
      return status;
   }
   BITMAP *b = true_colour(p);
   const int still = 0;   // no delay: one picture, not an animation
   int status = b ? algif_save_animation(path, &b, 1, &still, -1) : -2;
   if (b)
      destroy_bitmap(b);
   return status;
}

int save_picture(const char *path, const picture &p)
{
   if (bitmap_color_depth(p.bitmap) == 8)
      return save_paletted(path, p);
   if (has_extension(path, gif_only))
      return save_true_colour_gif(path, p);
   if (has_extension(path, png_only))
      return save_png(path, p);
   return save_bitmap(path, p.bitmap, nullptr);
}

/* ---- GIF to GIF ---------------------------------------------------------- */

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
// which was kept.
int write_gif(const char *temp, ALGIF_RAW_ANIMATION *a, const std::string &input, bool shrink,
              int flags, std::string *note)
{
   bool complete = true;
   for (int i = 0; i < a->frame_count; i++)
      complete = complete && a->frames[i].missing_pixels == 0;
   std::string best = input, made;
   *note = "the input";
   int status;
   if (complete) {
      status = algif_save_raw_animation(temp, a);
      if (status != 0)
         return status;
      if (!shrink)
         return 0;
      if (read_whole_file(temp, made) && made.size() < best.size()) {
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
            best.swap(made);
            *note = "the frames played and stored anew";
         }
         algif_destroy_raw_animation(saved);
      }
   }
   return write_bytes(temp, best);
}

// GIF to GIF: every frame as it is; with shrink (--optimize) as small as
// the candidates of write_gif() make it.
int copy_gif(const char *in, const char *out, bool shrink, int flags)
{
   std::string input;
   if (!read_whole_file(in, input))
      return fail_to_read(in);
   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(in);
   if (!a || a->frame_count == 0 || !screen_fits(a, in)) {
      algif_destroy_raw_animation(a);
      return fail_to_read(in);
   }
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

int convert(const char *in, const char *out)
{
   if (!has_extension(out, writable))
      return bad_arguments("cannot write this kind of file: ", out);
   if (has_extension(out, gif_only) && sniff_picture(in) == kind_gif)
      return copy_gif(in, out, false, 0);

   picture p;
   int frames;
   int status = load_picture(in, p, &frames);
   if (status != 0)
      return status;
   if (frames > 1)
      fprintf(stderr,
              "algif-conv: %s has %d frames; %s holds one picture, what the last frame "
              "shows (algif-conv --frames DIR %s writes every frame)\n",
              in, frames, out, in);
   errno = 0;
   if (write_replacing(out, [&](const char *temp) { return save_picture(temp, p); }) != 0)
      status = fail_to_write(out);
   destroy_bitmap(p.bitmap);
   return status;
}

int write_frames(const char *dir, const char *format, const char *in)
{
   if (sniff_picture(in) != kind_gif && !has_extension(in, gif_only))
      return bad_arguments("--frames reads GIF files only: ", in);

   struct stat st;
   if (stat(dir, &st) != 0) {
      if (mkdir(dir, 0777) != 0) {
         fprintf(stderr, "algif-conv: cannot make folder %s: %s\n", dir, strerror(errno));
         return 1;
      }
   } else if (!S_ISDIR(st.st_mode)) {
      fprintf(stderr, "algif-conv: %s is not a folder\n", dir);
      return 1;
   }

   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(in);
   if (!a)
      return fail_to_read(in);
   if (a->frame_count == 0) {
      algif_destroy_raw_animation(a);
      fprintf(stderr, "algif-conv: %s holds no image\n", in);
      return 1;
   }
   // The frames are drawn in turn on one screen, each saved as it shows:
   // the pictures algif_load_animation() gives, without a screen for every
   // frame at once, which a long animation on a large screen cannot have.
   if (!screen_fits(a, in)) {
      algif_destroy_raw_animation(a);
      return fail_to_read(in);
   }
   set_color_depth(32);
   picture shown;
   shown.bitmap = make_screen(a);
   shown.masked = true;
   if (!shown.bitmap) {
      algif_destroy_raw_animation(a);
      fprintf(stderr, "algif-conv: out of memory reading %s\n", in);
      return 1;
   }

   int status = 0;
   for (int i = 0; i < a->frame_count && status == 0; i++) {
      algif_render_frame(a, shown.bitmap, i, 0, 0);
      char name[32];
      snprintf(name, sizeof name, "frame_%03d.%s", i + 1, format);
      std::string path = std::string(dir) + "/" + name;
      errno = 0;
      if (write_replacing(path, [&](const char *temp) { return save_picture(temp, shown); }) != 0)
         status = fail_to_write(path.c_str());
      else
         printf("%s %d\n", name, a->frames[i].delay);
   }
   destroy_bitmap(shown.bitmap);
   algif_destroy_raw_animation(a);
   return status;
}

// The number in text, when it is a whole one within low..high; the
// callers' messages say what is wanted.
bool parse_number(const char *text, int low, int high, int *out)
{
   std::string why;
   return parse_int(text, low, high, out, &why);
}

// The delays of a listing as --frames prints it: per frame a line "NAME
// DELAY" (or "DELAY" alone); blank lines and lines starting with # are
// passed over.  A NAME must be the base name of the frame it stands for,
// which catches a listing fed with frames in another order.  Returns 0, or
// the exit status after a message.
int read_delays(const char *listing, char **frames, int count, std::vector<int> &delays)
{
   FILE *f = fopen(listing, "r");
   if (!f) {
      fprintf(stderr, "algif-conv: cannot open %s: %s\n", listing, strerror(errno));
      return 1;
   }
   char line[1024];
   int number = 0;
   const char *problem = nullptr;
   while (!problem && fgets(line, sizeof line, f)) {
      number++;
      char name[1024], delay[1024], extra[2];
      int fields = sscanf(line, "%1023s %1023s %1s", name, delay, extra);
      if (fields <= 0 || name[0] == '#')
         continue;
      const char *number_text = fields == 1 ? name : delay;
      int d;
      if (fields > 2 || !parse_number(number_text, 0, 0xFFFF, &d))
         problem = "want \"NAME DELAY\" with a delay of 0..65535";
      else if ((int)delays.size() == count)
         problem = "more lines than frames";
      else if (fields == 2 && strcmp(name, get_filename(frames[delays.size()])) != 0)
         problem = "names another file than the frame in its place";
      else
         delays.push_back(d);
   }
   fclose(f);
   if (!problem && (int)delays.size() != count) {
      fprintf(stderr, "algif-conv: %s lists %d frames, want %d, one per FRAME\n", listing,
              (int)delays.size(), count);
      return 1;
   }
   if (problem) {
      fprintf(stderr, "algif-conv: %s line %d: %s\n", listing, number, problem);
      return 1;
   }
   return 0;
}

// Joins the pictures into an animation through algif_save_animation: each
// picture at 32 bits, where the mask colour marks what it shows nothing of
// (transparent pixels, a GIF's empty places) and the saver makes those
// transparent again, and true colour stays exact.
int join_frames(const char *out, char **names, int count, const std::vector<int> &delays,
                int loop, int flags)
{
   std::vector<BITMAP *> frames;
   int status = 0;
   for (int i = 0; i < count && status == 0; i++) {
      picture p;
      int shown;
      status = load_picture(names[i], p, &shown);
      if (status != 0)
         break;
      BITMAP *b = true_colour(p);
      destroy_bitmap(p.bitmap);
      if (!b) {
         fprintf(stderr, "algif-conv: out of memory reading %s\n", names[i]);
         status = 1;
         break;
      }
      frames.push_back(b);
      if (b->w != frames[0]->w || b->h != frames[0]->h) {
         fprintf(stderr, "algif-conv: %s is %dx%d, want %dx%d as %s\n", names[i], b->w, b->h,
                 frames[0]->w, frames[0]->h, names[0]);
         status = 1;
      }
   }
   if (status == 0) {
      errno = 0;
      int result = write_replacing(out, [&](const char *temp) {
         return algif_save_animation_ex(temp, frames.data(), count, delays.data(), loop, flags);
      });
      if (result == -1) {
         status = fail_to_write(out);
      } else if (result != 0) {
         fprintf(stderr, "algif-conv: cannot save %s: the pictures are too large for a GIF "
                         "or memory ran out\n", out);
         status = 1;
      }
   }
   for (BITMAP *b : frames)
      destroy_bitmap(b);
   return status;
}

// Takes --quality N or --no-dither at argv[*i] into *flags, moving *i past
// it: 1 when taken, 0 when argv[*i] is neither, 2 (the exit status) when
// it is wrong.
int take_reduction_option(int argc, char **argv, int *i, int *flags)
{
   if (strcmp(argv[*i], "--no-dither") == 0) {
      *flags |= ALGIF_SAVE_NO_DITHER;
      *i += 1;
      return 1;
   }
   if (strcmp(argv[*i], "--quality") != 0)
      return 0;
   int quality;
   if (*i + 1 >= argc || !parse_number(argv[*i + 1], 1, 100, &quality))
      return bad_arguments("--quality wants 1..100, not ", *i + 1 < argc ? argv[*i + 1] : "");
   *flags = (*flags & ~ALGIF_SAVE_QUALITY_MASK) | ALGIF_SAVE_QUALITY(quality);
   *i += 2;
   return 1;
}

// --animate OUT.gif [--delay N] [--loop N] [--delays FILE] [--quality N]
// [--no-dither] FRAME...
int animate(int argc, char **argv)
{
   if (argc < 3 || argv[2][0] == '-')
      return bad_arguments("--animate wants OUT.gif first", "");
   const char *out = argv[2];
   if (!has_extension(out, gif_only))
      return bad_arguments("--animate writes GIF files only: ", out);
   int delay = ALGIF_DEFAULT_DURATION, loop = 0;
   const char *listing = nullptr;
   int flags = 0;
   int i = 3;
   while (i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
      int taken = take_reduction_option(argc, argv, &i, &flags);
      if (taken == 1)
         continue;
      if (taken != 0)
         return taken;
      const char *option = argv[i], *value = i + 1 < argc ? argv[i + 1] : nullptr;
      i += 2;
      if (!value)
         return bad_arguments("a value is missing after ", option);
      if (strcmp(option, "--delay") == 0) {
         if (!parse_number(value, 0, 0xFFFF, &delay))
            return bad_arguments("--delay wants 0..65535 hundredths, not ", value);
      } else if (strcmp(option, "--loop") == 0) {
         if (!parse_number(value, -1, 0xFFFF, &loop))
            return bad_arguments("--loop wants -1..65535, not ", value);
      } else if (strcmp(option, "--delays") == 0) {
         listing = value;
      } else {
         return bad_arguments("unknown option ", option);
      }
   }
   char **names = argv + i;
   int count = argc - i;
   if (count < 1)
      return bad_arguments("--animate wants at least one FRAME", "");

   std::vector<int> delays(count, delay);
   if (listing) {
      delays.clear();
      int status = read_delays(listing, names, count, delays);
      if (status != 0)
         return status;
   }
   return join_frames(out, names, count, delays, loop, flags);
}

}  // namespace

int main(int argc, char **argv)
{
   int answered = answer_help_or_version(argc, argv, program, usage);
   if (answered >= 0)
      return answered;
   const char *command = argc >= 2 ? argv[1] : "";
   bool frames = strcmp(command, "--frames") == 0;
   bool join = strcmp(command, "--animate") == 0;
   bool shrink = strcmp(command, "--optimize") == 0 || strcmp(command, "-O") == 0;
   const char *format = "bmp";
   if (!frames && !join && !shrink && command[0] == '-')
      return bad_arguments("unknown option ", command);
   if (frames && argc == 6 && strcmp(argv[3], "--format") == 0) {
      format = argv[4];
      if (!has_extension((std::string("x.") + format).c_str(), frame_formats) || !*format)
         return bad_arguments("--format wants bmp, png, tga or pcx, not ", format);
      argv[3] = argv[5];
      argc = 4;
   }
   int flags = 0;
   if (shrink) {
      // --optimize [--quality N] [--no-dither] IN OUT: the options move
      // out of the way of the two names.
      int i = 2;
      for (int taken; i < argc && (taken = take_reduction_option(argc, argv, &i, &flags)) != 0;)
         if (taken != 1)
            return taken;
      argv[2] = i < argc ? argv[i] : argv[2];
      argv[3] = i + 1 < argc ? argv[i + 1] : argv[3];
      argc = argc - (i - 2);
   }
   if (!join && (frames || shrink ? argc != 4 : argc != 3))
      return bad_arguments("wrong number of arguments", "");
   if (shrink && !has_extension(argv[3], gif_only))
      return bad_arguments("--optimize writes GIF files only: ", argv[3]);

   // Memory bitmaps and files only: no display needed.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "algif-conv: cannot start Allegro: %s\n", allegro_error);
      return 1;
   }
   algif_init();

   int status = join     ? animate(argc, argv)
                : frames ? write_frames(argv[2], format, argv[3])
                : shrink ? optimize(argv[2], argv[3], flags)
                         : convert(argv[1], argv[2]);
   fflush(stdout);
   return status;
}
END_OF_MAIN()
