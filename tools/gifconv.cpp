// gifconv - converts pictures between GIF and the formats Allegro knows.
//
//    gifconv IN OUT            converts IN to OUT, formats by extension
//    gifconv --frames DIR IN   writes every frame of IN as DIR/frame_NNN.bmp
//                              and lists each file with its delay
//
// Reads .gif .bmp .pcx .tga .lbm, writes .gif .bmp .pcx .tga.  Everything
// goes through Allegro's load_bitmap()/save_bitmap(); GIF works because
// algif_init() registers it there.  Runs without a display.
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad
// arguments.

#include "algif.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char usage[] =
   "usage: gifconv IN OUT\n"
   "       gifconv --frames DIR IN.gif\n"
   "IN: .gif .bmp .pcx .tga .lbm   OUT: .gif .bmp .pcx .tga\n";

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
   fprintf(stderr, "gifconv: %s%s\n%s", why, what, usage);
   return 2;
}

// Names the file and says why it cannot be read: missing, unreadable, or
// not a picture of the kind its extension says.
int fail_to_read(const char *path)
{
   FILE *f = fopen(path, "rb");
   if (!f) {
      fprintf(stderr, "gifconv: cannot open %s: %s\n", path, strerror(errno));
   } else {
      fclose(f);
      fprintf(stderr, "gifconv: %s is not a .%s picture that can be read\n",
              path, get_extension(path));
   }
   return 1;
}

int fail_to_write(const char *path)
{
   int saved = errno;
   fprintf(stderr, "gifconv: cannot write %s%s%s\n", path, saved ? ": " : "",
           saved ? strerror(saved) : "");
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

// A GIF whose frames all use the table that becomes the loaded palette can
// be loaded at 8 bits without losing a colour, and then converts with its
// colour indices kept.  Otherwise it is loaded in true colour.
bool gif_has_one_palette(const char *path)
{
   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(path);
   if (!a)
      return false;
   bool one = a->frame_count > 0;
   if (one) {
      const ALGIF_COLOR_TABLE &palette =
         a->color_table.count ? a->color_table : a->frames[0].color_table;
      for (int i = 0; i < a->frame_count && one; i++) {
         const ALGIF_COLOR_TABLE &t = a->frames[i].color_table.count
                                         ? a->frames[i].color_table
                                         : a->color_table;
         one = same_table(t, palette);
      }
   }
   algif_destroy_raw_animation(a);
   return one;
}

// Reduces a true-colour picture to 8 bits for a GIF.  A palette holds 6 bits
// per component, so colours are told apart at that precision: a picture
// with at most 256 such colours keeps every one; a richer one gets Allegro's
// optimised palette and each pixel its nearest entry.
BITMAP *to_paletted(BITMAP *src, PALETTE pal)
{
   std::vector<int> index_of(1 << 18, -1);   // 6-bit r, g, b -> index
   int depth = bitmap_color_depth(src);
   int used = 0;
   bool fits = true;
   for (int y = 0; y < src->h && fits; y++)
      for (int x = 0; x < src->w && fits; x++) {
         int c = getpixel(src, x, y);
         int r = getr_depth(depth, c) >> 2, g = getg_depth(depth, c) >> 2,
             b = getb_depth(depth, c) >> 2;
         int key = (r << 12) | (g << 6) | b;
         if (index_of[key] >= 0)
            continue;
         if (used == PAL_SIZE) {
            fits = false;
            break;
         }
         pal[used].r = r;
         pal[used].g = g;
         pal[used].b = b;
         index_of[key] = used++;
      }
   if (fits) {
      for (int i = used; i < PAL_SIZE; i++)
         pal[i].r = pal[i].g = pal[i].b = 0;
   } else {
      generate_optimized_palette(src, pal, nullptr);
      std::fill(index_of.begin(), index_of.end(), -1);
   }

   BITMAP *dst = create_bitmap_ex(8, src->w, src->h);
   if (!dst)
      return nullptr;
   for (int y = 0; y < src->h; y++)
      for (int x = 0; x < src->w; x++) {
         int c = getpixel(src, x, y);
         int r = getr_depth(depth, c) >> 2, g = getg_depth(depth, c) >> 2,
             b = getb_depth(depth, c) >> 2;
         int key = (r << 12) | (g << 6) | b;
         if (index_of[key] < 0)
            index_of[key] = bestfit_color(pal, r, g, b);
         putpixel(dst, x, y, index_of[key]);
      }
   return dst;
}

int convert(const char *in, const char *out)
{
   if (!has_extension(in, readable))
      return bad_arguments("cannot read this kind of file: ", in);
   if (!has_extension(out, writable))
      return bad_arguments("cannot write this kind of file: ", out);

   // Without conversion load_bitmap() keeps the file's own depth, so a
   // paletted picture stays paletted.  GIF pictures come in the current
   // depth: 8 bits when one palette serves every frame, else true colour.
   set_color_conversion(COLORCONV_NONE);
   bool gif_in = has_extension(in, gif_only);
   set_color_depth(gif_in && gif_has_one_palette(in) ? 8 : 32);

   PALETTE pal;
   BITMAP *bmp = load_bitmap(in, pal);
   if (!bmp)
      return fail_to_read(in);
   set_color_depth(bitmap_color_depth(bmp));

   BITMAP *to_save = bmp;
   if (has_extension(out, gif_only) && bitmap_color_depth(bmp) != 8) {
      to_save = to_paletted(bmp, pal);
      if (!to_save) {
         destroy_bitmap(bmp);
         fprintf(stderr, "gifconv: out of memory converting %s\n", in);
         return 1;
      }
   }
   errno = 0;
   int failed = save_bitmap(out, to_save, pal);
   int status = failed ? fail_to_write(out) : 0;
   if (to_save != bmp)
      destroy_bitmap(to_save);
   destroy_bitmap(bmp);
   return status;
}

int write_frames(const char *dir, const char *in)
{
   if (!has_extension(in, gif_only))
      return bad_arguments("--frames reads GIF files only: ", in);

   struct stat st;
   if (stat(dir, &st) != 0) {
      if (mkdir(dir, 0777) != 0) {
         fprintf(stderr, "gifconv: cannot make folder %s: %s\n", dir, strerror(errno));
         return 1;
      }
   } else if (!S_ISDIR(st.st_mode)) {
      fprintf(stderr, "gifconv: %s is not a folder\n", dir);
      return 1;
   }

   set_color_depth(32);
   BITMAP **frames = nullptr;
   int *delays = nullptr;
   int n = algif_load_animation(in, &frames, &delays);
   if (n == 0) {
      bool empty = frames != nullptr;   // parsed, but no image in it
      free(frames);
      free(delays);
      if (!empty)
         return fail_to_read(in);
      fprintf(stderr, "gifconv: %s holds no image\n", in);
      return 1;
   }

   int status = 0;
   for (int i = 0; i < n; i++) {
      char name[32];
      snprintf(name, sizeof name, "frame_%03d.bmp", i + 1);
      std::string path = std::string(dir) + "/" + name;
      if (status == 0) {
         errno = 0;
         if (save_bitmap(path.c_str(), frames[i], nullptr) != 0)
            status = fail_to_write(path.c_str());
         else
            printf("%s %d\n", name, delays[i]);
      }
      destroy_bitmap(frames[i]);
   }
   free(frames);
   free(delays);
   return status;
}

}  // namespace

int main(int argc, char **argv)
{
   bool frames = argc >= 2 && strcmp(argv[1], "--frames") == 0;
   if (!frames && argc >= 2 && argv[1][0] == '-')
      return bad_arguments("unknown option ", argv[1]);
   if (frames ? argc != 4 : argc != 3)
      return bad_arguments("wrong number of arguments", "");

   // Memory bitmaps and files only: no display needed.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "gifconv: cannot start Allegro: %s\n", allegro_error);
      return 1;
   }
   algif_init();

   int status = frames ? write_frames(argv[2], argv[3]) : convert(argv[1], argv[2]);
   fflush(stdout);
   return status;
}
END_OF_MAIN()
