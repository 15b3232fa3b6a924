// conv_pictures.cpp - pictures in and out for algif-conv: what a file
// shows, loaded as colour indices where it has one palette (a GIF's played
// through a table that spells out each index) or as true colour, reduced
// to 256 colours for a GIF where it has more, and saved to each format with
// its exact 8-bit colours; and the plain conversion IN OUT, which does
// just that.  A GIF to a GIF goes to conv_optimize.cpp instead, to keep
// every frame.  It may use the codec (algif.h), the readers and writers of
// other formats (picture_files.h), the kit's files written whole
// (program_kit.h) and, from conv.h, the messages and that copy;
// documented in conv.h.

#include "conv.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const char *const writable[] = {"gif", "png", "bmp", "pcx", "tga", nullptr};
const char *const png_only[] = {"png", nullptr};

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


// Reduces a true-colour picture to 8 bits for a GIF, undithered.  Up to 256
// colours are kept exactly; a picture with more, but at most 256 at the 6
// bits a component of an Allegro palette, keeps those, each within 3 of its
// colour; a richer one gets Allegro's optimised palette and each pixel its
// nearest entry.
// Why not the codec's reducer, which pictures with transparent pixels and
// --animate go through (algif_save_animation): it dithers and keeps at
// most 255 colours, which moves pixels of a picture of 256 colours at 6
// bits by 5 (fine_steps.bmp, which the tool's tests hold within 3).  For
// richer pictures Allegro's palette was here before the codec could
// reduce; the codec's colours come nearer (a mean error a fifth to a half
// lower on the tests' pictures) in files 5 to 30 % larger.  Taking it
// would change every such file: a choice of picture against size, not a
// tidying.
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

}  // namespace

const char *const gif_only[] = {"gif", nullptr};

bool has_extension(const char *path, const char *const *list)
{
   const char *ext = get_extension(path);
   for (; *list; list++)
      if (ustricmp(ext, *list) == 0)
         return true;
   return false;
}

ALGIF_RAW_ANIMATION *load_gif_to_play(const char *path)
{
   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(path);
   if (a && a->frame_count > 0 && algif_shown_size_fits(a, 1, file_size_ex(path))) {
      say_damage(path, a);
      return a;
   }
   algif_destroy_raw_animation(a);
   return nullptr;
}

BITMAP *make_screen(const ALGIF_RAW_ANIMATION *a)
{
   int w, h;
   algif_shown_size(a, &w, &h);
   return create_bitmap_ex(32, w, h);
}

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
   ALGIF_RAW_ANIMATION *a = load_gif_to_play(in);
   if (!a)
      return fail_to_read(in);
   *frames = a->frame_count;
   const ALGIF_COLOR_TABLE *palette = one_palette(a);
   p.masked = !palette;
   bool made = palette ? index_picture(a, *palette, p) : (p.bitmap = play_frames(a)) != nullptr;
   algif_destroy_raw_animation(a);
   return made ? 0 : failed(std::string("out of memory reading ") + in);
}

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

int check_writer(const char *path)
{
   std::string why;
   if (has_extension(path, png_only) && !can_write_png(&why))
      return failed(std::string("cannot write ") + path + ": " + why);
   return 0;
}

int convert(const char *in, const char *out, int drop)
{
   if (!has_extension(out, writable))
      return bad_arguments("cannot write this kind of file: ", out);
   if (check_writer(out) != 0)
      return exit_file_failed;
   if (has_extension(out, gif_only) && sniff_picture(in) == kind_gif)
      return copy_gif(in, out, false, 0, drop);

   picture p;
   int frames;
   int status = load_picture(in, p, &frames);
   if (status != 0)
      return status;
   if (frames > 1)
      say(std::string(in) + " has " + std::to_string(frames) + " frames; " + out +
          " holds one picture, what the last frame shows (algif-conv --frames DIR " + in +
          " writes every frame)");
   errno = 0;
   if (write_replacing(out, [&](const char *temp) { return save_picture(temp, p); }) != 0)
      status = fail_to_write(out);
   destroy_bitmap(p.bitmap);
   return status;
}
