// algif-conv - converts pictures between GIF and the formats Allegro knows.
//
//    algif-conv IN OUT            converts IN to OUT, formats by extension
//    algif-conv --frames DIR IN   writes every frame of IN as DIR/frame_NNN.bmp
//                                 and lists each file with its delay
//    algif-conv --animate OUT.gif [--delay N] [--loop N] [--delays FILE] FRAME...
//                                 joins pictures into an animated GIF
//    algif-conv --help | --version
//
// Reads .gif .bmp .pcx .tga .lbm, writes .gif .bmp .pcx .tga.  The other
// formats go through Allegro's load_bitmap()/save_bitmap().  GIFs are read
// and written through the codec's raw animations, so that a paletted
// picture keeps its indices and a GIF written keeps 8-bit colours: Allegro's
// palettes hold 6 bits a component.  Runs without a display.
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad
// arguments.  Every file is written under a temporary name beside it and
// renamed into place once whole (tool_kit.h): a failed write, even onto the
// input, leaves what was there.

#include "algif.h"
#include "command_line.h"
#include "tool_kit.h"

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
   "       algif-conv --frames DIR IN.gif\n"
   "       algif-conv --animate OUT.gif [--delay N] [--loop N] [--delays FILE] FRAME...\n"
   "       algif-conv --help | --version\n"
   "Converts IN to OUT, formats by extension; writes every frame of an\n"
   "animation as DIR/frame_NNN.bmp and lists each file with its delay; or\n"
   "joins pictures of one size into an animation.  --delay: every frame's\n"
   "delay in hundredths of a second (default 10); --delays: a listing as\n"
   "--frames prints it, one line per FRAME; --loop: 0 forever (default),\n"
   "N more times, -1 once.\n"
   "IN, FRAME: .gif .bmp .pcx .tga .lbm   OUT: .gif .bmp .pcx .tga\n";

bool has_extension(const char *path, const char *const *list)
{
   const char *ext = get_extension(path);
   for (; *list; list++)
      if (ustricmp(ext, *list) == 0)
         return true;
   return false;
}

const char *const readable[] = {"gif", "bmp", "pcx", "tga", "lbm", nullptr};
const char *const writable[] = {"gif", "bmp", "pcx", "tga", nullptr};
const char *const gif_only[] = {"gif", nullptr};

int bad_arguments(const char *why, const char *what)
{
   return bad_usage(program, std::string(why) + what, usage);
}

// Names the file and says why it cannot be read: missing, unreadable, or
// not a picture of the kind its extension says.
int fail_to_read(const char *path)
{
   std::string what = std::string("a .") + get_extension(path) + " picture";
   return cannot_read(program, path, what.c_str());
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

// A picture of colour indices with its table at full 8-bit precision, and
// what a GIF written from it says besides.
struct paletted {
   BITMAP *bitmap = nullptr;   // 8-bit
   ALGIF_COLOR_TABLE table = {};
   int transparent = -1;       // index, or -1 for none
   int background = 0;
};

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
                   paletted &p)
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
bool index_colours(BITMAP *src, int bits, paletted &p)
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
bool reduce(BITMAP *src, paletted &p)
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
int save_paletted_gif(const char *path, const paletted &p)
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

// Writes p as an 8-bit BMP, PCX or TGA with its table as Allegro's palette.
int save_paletted(const char *path, const paletted &p)
{
   if (has_extension(path, gif_only))
      return save_paletted_gif(path, p);
   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++) {
      bool used = i < p.table.count;
      pal[i].r = used ? p.table.colors[i].r >> 2 : 0;
      pal[i].g = used ? p.table.colors[i].g >> 2 : 0;
      pal[i].b = used ? p.table.colors[i].b >> 2 : 0;
   }
   return save_bitmap(path, p.bitmap, pal);
}

// Loads what `in` shows: a one-palette GIF as indices (p.bitmap), any other
// picture into *picture at its own depth (a GIF at 32 bits), with its
// palette in pal when it has one.  Returns 0, or the exit status after a
// message.
int load_picture(const char *in, paletted &p, BITMAP **picture, PALETTE pal)
{
   if (!has_extension(in, gif_only)) {
      // Without conversion load_bitmap() keeps the file's own depth, so a
      // paletted picture stays paletted.
      set_color_conversion(COLORCONV_NONE);
      *picture = load_bitmap(in, pal);
      if (!*picture)
         return fail_to_read(in);
      set_color_depth(bitmap_color_depth(*picture));
      return 0;
   }
   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(in);
   if (!a || a->frame_count == 0 || !screen_fits(a, in)) {
      algif_destroy_raw_animation(a);
      return fail_to_read(in);
   }
   const ALGIF_COLOR_TABLE *palette = one_palette(a);
   bool made = palette ? index_picture(a, *palette, p)
                       : (*picture = play_frames(a)) != nullptr;
   algif_destroy_raw_animation(a);
   if (made)
      return 0;
   fprintf(stderr, "algif-conv: out of memory reading %s\n", in);
   return 1;
}

int convert(const char *in, const char *out)
{
   if (!has_extension(in, readable))
      return bad_arguments("cannot read this kind of file: ", in);
   if (!has_extension(out, writable))
      return bad_arguments("cannot write this kind of file: ", out);

   paletted p;
   BITMAP *picture = nullptr;
   PALETTE pal;
   int status = load_picture(in, p, &picture, pal);
   if (status != 0)
      return status;

   bool gif_out = has_extension(out, gif_only);
   if (picture && bitmap_color_depth(picture) == 8) {
      // Allegro's loaders give a paletted file's colours at 6 bits only.
      table_from_palette(pal, p.table);
      p.bitmap = picture;
      picture = nullptr;
   } else if (picture && gif_out) {
      if (!reduce(picture, p)) {
         fprintf(stderr, "algif-conv: out of memory converting %s\n", in);
         status = 1;
      }
   }

   if (status == 0) {
      errno = 0;
      bool failed = write_replacing(out, [&](const char *temp) {
         return p.bitmap ? save_paletted(temp, p) : save_bitmap(temp, picture, nullptr);
      }) != 0;
      if (failed)
         status = fail_to_write(out);
   }
   if (p.bitmap)
      destroy_bitmap(p.bitmap);
   if (picture)
      destroy_bitmap(picture);
   return status;
}

int write_frames(const char *dir, const char *in)
{
   if (!has_extension(in, gif_only))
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
   BITMAP *screen_picture = make_screen(a);
   if (!screen_picture) {
      algif_destroy_raw_animation(a);
      fprintf(stderr, "algif-conv: out of memory reading %s\n", in);
      return 1;
   }

   int status = 0;
   for (int i = 0; i < a->frame_count && status == 0; i++) {
      algif_render_frame(a, screen_picture, i, 0, 0);
      char name[32];
      snprintf(name, sizeof name, "frame_%03d.bmp", i + 1);
      std::string path = std::string(dir) + "/" + name;
      errno = 0;
      if (write_replacing(path, [&](const char *temp) {
             return save_bitmap(temp, screen_picture, nullptr);
          }) != 0)
         status = fail_to_write(path.c_str());
      else
         printf("%s %d\n", name, a->frames[i].delay);
   }
   destroy_bitmap(screen_picture);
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
// picture loaded at 32 bits, so that a GIF keeps the mask colour where it
// shows nothing (and the saver makes it transparent again) and true colour
// stays exact.
int join_frames(const char *out, char **names, int count, const std::vector<int> &delays,
                int loop)
{
   set_color_depth(32);
   set_color_conversion(COLORCONV_TOTAL);
   std::vector<BITMAP *> frames;
   int status = 0;
   for (int i = 0; i < count && status == 0; i++) {
      BITMAP *b = load_bitmap(names[i], nullptr);
      if (!b) {
         status = fail_to_read(names[i]);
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
         return algif_save_animation(temp, frames.data(), count, delays.data(), loop);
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

// --animate OUT.gif [--delay N] [--loop N] [--delays FILE] FRAME...
int animate(int argc, char **argv)
{
   if (argc < 3 || argv[2][0] == '-')
      return bad_arguments("--animate wants OUT.gif first", "");
   const char *out = argv[2];
   if (!has_extension(out, gif_only))
      return bad_arguments("--animate writes GIF files only: ", out);
   int delay = ALGIF_DEFAULT_DURATION, loop = 0;
   const char *listing = nullptr;
   int i = 3;
   for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
      const char *option = argv[i], *value = i + 1 < argc ? argv[i + 1] : nullptr;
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
   for (int k = 0; k < count; k++)
      if (!has_extension(names[k], readable))
         return bad_arguments("cannot read this kind of file: ", names[k]);

   std::vector<int> delays(count, delay);
   if (listing) {
      delays.clear();
      int status = read_delays(listing, names, count, delays);
      if (status != 0)
         return status;
   }
   return join_frames(out, names, count, delays, loop);
}

}  // namespace

int main(int argc, char **argv)
{
   int answered = answer_help_or_version(argc, argv, program, usage);
   if (answered >= 0)
      return answered;
   bool frames = argc >= 2 && strcmp(argv[1], "--frames") == 0;
   bool join = argc >= 2 && strcmp(argv[1], "--animate") == 0;
   if (!frames && !join && argc >= 2 && argv[1][0] == '-')
      return bad_arguments("unknown option ", argv[1]);
   if (!join && (frames ? argc != 4 : argc != 3))
      return bad_arguments("wrong number of arguments", "");

   // Memory bitmaps and files only: no display needed.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "algif-conv: cannot start Allegro: %s\n", allegro_error);
      return 1;
   }
   algif_init();

   int status = join     ? animate(argc, argv)
                : frames ? write_frames(argv[2], argv[3])
                         : convert(argv[1], argv[2]);
   fflush(stdout);
   return status;
}
END_OF_MAIN()
