// The bodies of the fuzz targets; see harness.h.
#include "harness.h"

#include "files.h"
#include "gif_bytes.h"
#include "memory_packfile.h"
#include "read_back.h"
#include "reference_decoder.h"
#include "say.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

/* ---- Little helpers ----------------------------------------------------- */

// At 8 bits the harness draws with Allegro's default palette.  Without an
// RGB map, makecol searches the palette for each colour, 256 searches for
// every frame drawn, which was most of a sweep's time; with the map it
// looks the colour up.  The codec's calls are the same either way.
RGB_MAP *saved_rgb_map;

void use_default_palette()
{
   static RGB_MAP map;
   static bool made = false;
   if (!made) {
      create_rgb_table(&map, default_palette, NULL);
      made = true;
   }
   select_palette(default_palette);
   saved_rgb_map = rgb_map;
   rgb_map = &map;
}

void stop_using_default_palette()
{
   rgb_map = saved_rgb_map;
   unselect_palette();
}

// The files the writer and the file-name loaders are given (in memory when
// /dev/shm is there: see files.h).
const std::string &written_path()
{
   static const std::string path = fresh_temp_path("harness_written.gif");
   return path;
}

const std::string &input_path()
{
   static const std::string path = fresh_temp_path("harness_input.gif");
   return path;
}

// Sum of ALGIF_IMAGE_COST over the frames of anim and of
// ALGIF_EXTENSION_COST over its extensions.
long long total_cost(const ALGIF_RAW_ANIMATION *anim)
{
   long long total = 0;
   for (int i = 0; i < anim->frame_count; i++)
      if (anim->frames[i].bitmap)
         total += ALGIF_IMAGE_COST(anim->frames[i].bitmap->w,
                                   anim->frames[i].bitmap->h);
   for (int i = 0; i < anim->extension_count; i++)
      total += ALGIF_EXTENSION_COST(anim->extensions[i].size);
   return total;
}

// The extensions of a reader result: comments and applications in frame
// order, each with data that ends in its terminator.  (That the data is
// the file's own bytes is the differential check's to say, that it is
// well-formed the writer's, which must take it back.)
std::string check_extensions(const ALGIF_RAW_ANIMATION *anim)
{
   if (anim->extension_count < 0 || (anim->extension_count > 0) != (anim->extensions != NULL))
      return say("%d extensions with extensions %s", anim->extension_count,
                 anim->extensions ? "set" : "null");
   int frame = 0;
   for (int i = 0; i < anim->extension_count; i++) {
      const ALGIF_EXTENSION &e = anim->extensions[i];
      if (e.label != 0xFE && e.label != 0xFF)
         return say("extension %d: label 0x%02X", i, e.label);
      if (e.frame < frame || e.frame > anim->frame_count)
         return say("extension %d: before frame %d, after one before frame %d, of %d frames",
                    i, e.frame, frame, anim->frame_count);
      if (e.size < 1 || !e.data || e.data[e.size - 1] != 0)
         return say("extension %d: %d bytes without a terminator at the end", i, e.size);
      frame = e.frame;
   }
   return "";
}

// The damage bits of a reader result: known ones, short data exactly when
// a frame misses pixels, a dropped image only after frames (one dropped
// with none before it fails the stream).  A dropped image needs no other
// bit: an image over ALGIF_MAX_PIXELS after frames ends a clean stream.
std::string check_damage(const ALGIF_RAW_ANIMATION *anim)
{
   const int known = ALGIF_DAMAGE_CUT | ALGIF_DAMAGE_INVALID | ALGIF_DAMAGE_DROPPED |
                     ALGIF_DAMAGE_STRAY_BYTES | ALGIF_DAMAGE_SHORT_DATA;
   int d = anim->damage;
   if (d & ~known)
      return say("damage %d has unknown bits", d);
   bool short_frame = false;
   for (int i = 0; i < anim->frame_count; i++)
      short_frame = short_frame || anim->frames[i].missing_pixels > 0;
   if (short_frame != ((d & ALGIF_DAMAGE_SHORT_DATA) != 0))
      return say("damage %d, and a frame %s pixels", d, short_frame ? "misses" : "misses no");
   if ((d & ALGIF_DAMAGE_DROPPED) && anim->frame_count == 0)
      return say("damage %d: an image dropped with no frame before it", d);
   return "";
}

bool in_range(long v, long lo, long hi) { return v >= lo && v <= hi; }

std::string check_table(const ALGIF_COLOR_TABLE *t, const char *what)
{
   int c = t->count;
   if (c != 0 && (c < 2 || c > 256 || (c & (c - 1)) != 0))
      return say("%s: have count %d, want 0 or a power of two 2..256", what, c);
   for (int i = c; i < 256; i++)
      if (t->colors[i].r || t->colors[i].g || t->colors[i].b)
         return say("%s: entry %d past count %d is not zero", what, i, c);
   return "";
}

/* ---- Drawing ------------------------------------------------------------ */

// Where row y of an h-row interlaced image stands in the file's order: the
// rows of the passes (every 8th from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1) one after another.
int64_t interlaced_position(int y, int h)
{
   static const int start[4] = { 0, 4, 2, 1 }, step[4] = { 8, 8, 4, 2 };
   int64_t before = 0;
   for (int pass = 0; pass < 4; pass++) {
      if (y >= start[pass] && (y - start[pass]) % step[pass] == 0)
         return before + (y - start[pass]) / step[pass];
      if (h > start[pass])
         before += (h - start[pass] + step[pass] - 1) / step[pass];
   }
   return before;   // not reached
}

// Sets every pixel of target inside the w x h rectangle at (x, y) (in
// 64 bits: the passes draw far off the target) to colour, or with from to
// from's pixel there.
void set_rect(BITMAP *target, int64_t x, int64_t y, int64_t w, int64_t h, int colour,
              BITMAP *from)
{
   int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(x + w, target->w);
   int64_t top = std::max<int64_t>(y, 0), bottom = std::min<int64_t>(y + h, target->h);
   for (int64_t ty = top; ty < bottom; ty++)
      for (int64_t tx = left; tx < right; tx++)
         putpixel(target, (int)tx, (int)ty, from ? getpixel(from, (int)tx, (int)ty) : colour);
}

// The picture under frame i before it is drawn at (x, y), worked out from
// the target after frame i - 1 (after) and the picture under frame i - 1
// (before): frame 0 starts from the shown area in the mask colour; a later
// frame from the previous picture less the previous frame, by its
// disposal (2: the mask colour, 3: what lay under it).
void picture_under(const ALGIF_RAW_ANIMATION *anim, int i, int x, int y, BITMAP *after,
                   BITMAP *before, BITMAP *under)
{
   blit(after, under, 0, 0, 0, 0, under->w, under->h);
   int mask = bitmap_mask_color(under);
   if (i == 0) {
      int w, h;
      reference_shown_size(anim, &w, &h);
      set_rect(under, x, y, w, h, mask, NULL);
      return;
   }
   const ALGIF_RAW_FRAME *prev = &anim->frames[i - 1];
   int64_t px = (int64_t)x + prev->x_offset, py = (int64_t)y + prev->y_offset;
   if (prev->disposal == 2)
      set_rect(under, px, py, prev->bitmap->w, prev->bitmap->h, mask, NULL);
   else if (prev->disposal == 3)
      set_rect(under, px, py, prev->bitmap->w, prev->bitmap->h, 0, before);
}

// The pixels frame i's data never gave must show the picture under it.
std::string check_missing(const ALGIF_RAW_ANIMATION *anim, int i, int x, int y,
                          BITMAP *target, BITMAP *under)
{
   const ALGIF_RAW_FRAME *fr = &anim->frames[i];
   if (fr->missing_pixels <= 0)
      return "";
   int64_t fx = (int64_t)x + fr->x_offset, fy = (int64_t)y + fr->y_offset;
   for (int ty = 0; ty < target->h; ty++)
      for (int tx = 0; tx < target->w; tx++) {
         int64_t ix = tx - fx, iy = ty - fy;
         if (ix < 0 || iy < 0 || ix >= fr->bitmap->w || iy >= fr->bitmap->h ||
             harness_pixel_given(fr, (int)ix, (int)iy))
            continue;
         if (getpixel(target, tx, ty) != getpixel(under, tx, ty))
            return say("frame %d at (%d, %d) on %d bits: pixel (%lld, %lld), which its data "
                       "never gave, is %d, not %d from the picture under it", i, x, y,
                       bitmap_color_depth(target), (long long)ix, (long long)iy,
                       getpixel(target, tx, ty), getpixel(under, tx, ty));
      }
   return "";
}

// Plays every frame onto a sub-bitmap of a larger bitmap filled with a
// sentinel colour, and checks that nothing outside the sub-bitmap changed:
// the compositor must clip at the target, not at the memory it can reach.
// Played in order in the solid mode, the pixels each frame's data never
// gave must keep the picture under it.
std::string render_all(ALGIF_RAW_ANIMATION *anim, int depth, int x, int y,
                       bool reverse, bool xor_mode)
{
   set_color_depth(depth);
   if (depth == 8)
      use_default_palette();
   BITMAP *parent = create_bitmap_ex(depth, 75, 61);
   BITMAP *target = parent ? create_sub_bitmap(parent, 7, 6, 61, 47) : NULL;
   if (!target) {
      if (parent)
         destroy_bitmap(parent);
      if (depth == 8)
         stop_using_default_palette();
      return say("cannot make a %d-bit target", depth);
   }
   int sentinel = depth == 8 ? 77 : makecol(1, 2, 3);
   clear_to_color(parent, sentinel);

   // In another drawing mode the compositor goes pixel by pixel through
   // Allegro instead of writing rows itself.
   std::string problem;
   bool follow = !reverse && !xor_mode;
   BITMAP *under = follow ? create_bitmap_ex(depth, target->w, target->h) : NULL;
   BITMAP *before = follow ? create_bitmap_ex(depth, target->w, target->h) : NULL;
   if (follow && (!under || !before))
      problem = "cannot make the pictures under the frames";
   if (xor_mode)
      drawing_mode(DRAW_MODE_XOR, NULL, 0, 0);
   for (int i = 0; i < anim->frame_count; i++) {
      if (under && before && problem.empty()) {
         blit(under, before, 0, 0, 0, 0, under->w, under->h);
         picture_under(anim, i, x, y, target, before, under);
      }
      algif_render_frame(anim, target, reverse ? anim->frame_count - 1 - i : i, x, y);
      if (under && before && problem.empty())
         problem = check_missing(anim, i, x, y, target, under);
   }
   if (xor_mode)
      solid_mode();
   if (under)
      destroy_bitmap(under);
   if (before)
      destroy_bitmap(before);

   // Row by row against a row of the sentinel: the bytes left and right of
   // the target, and whole rows above and below it.
   int bpp = (depth + 7) / 8;
   BITMAP *clean = create_bitmap_ex(depth, parent->w, 1);
   if (clean)
      clear_to_color(clean, sentinel);
   for (int py = 0; clean && problem.empty() && py < parent->h; py++) {
      bool beside = py >= 6 && py < 6 + 47;
      size_t left = (size_t)(beside ? 7 : parent->w) * bpp;
      size_t right = (size_t)(7 + 61) * bpp, end = (size_t)parent->w * bpp;
      if (memcmp(parent->line[py], clean->line[0], left) != 0 ||
          (beside && memcmp(parent->line[py] + right, clean->line[0] + right,
                            end - right) != 0)) {
         problem = say("drawing at (%d, %d) on %d bits changed row %d "
                       "outside the target", x, y, depth, py);
         break;
      }
   }
   if (clean)
      destroy_bitmap(clean);
   else if (problem.empty())
      problem = "cannot make a sentinel row";
   destroy_bitmap(target);
   destroy_bitmap(parent);
   if (depth == 8)
      stop_using_default_palette();
   return problem;
}

std::string render_everywhere(ALGIF_RAW_ANIMATION *anim)
{
   static const struct { int depth, x, y; bool reverse, xor_mode; } passes[] = {
      { 8, 0, 0, false, false },
      { 24, 0, 0, false, false },
      { 24, -3, -2, false, false },
      { 8, 40, -30, false, false },
      { 24, -70000, 30, false, false },
      { 8, INT_MAX, INT_MIN, false, false },
      { 16, 5, -7, false, false },
      { 32, -9, 4, false, false },
      { 24, -2, -1, false, true },
      // Out of order is a caller's mistake, but must stay within memory.
      { 8, -1, 5, true, false },
   };
   for (const auto &p : passes) {
      std::string problem = render_all(anim, p.depth, p.x, p.y, p.reverse, p.xor_mode);
      if (!problem.empty())
         return problem;
   }
   return "";
}

/* ---- Writing back ------------------------------------------------------- */

// Writes anim, requiring the result the writer documents, and when it wrote
// a file reads it back and compares.
std::string write_and_compare(ALGIF_RAW_ANIMATION *anim, int want_result)
{
   const char *path = written_path().c_str();
   remove(path);
   int result = algif_save_raw_animation(path, anim);
   if (result != want_result) {
      remove(path);
      return say("writer: have %d, want %d", result, want_result);
   }
   if (result != 0) {
      if (file_exists(path)) {
         remove(path);
         return say("writer refused with %d but left a file", result);
      }
      return "";
   }
   ALGIF_RAW_ANIMATION *back = algif_load_raw_animation(path);
   remove(path);
   std::string problem = read_back_difference(anim, back);
   algif_destroy_raw_animation(back);
   return problem;
}

// Can the writer store this reader result?  Only images without pixels
// cannot be written.
bool writable_read(const ALGIF_RAW_ANIMATION *anim)
{
   for (int i = 0; i < anim->frame_count; i++)
      if (anim->frames[i].bitmap->w == 0 || anim->frames[i].bitmap->h == 0)
         return false;
   return true;
}

/* ---- The loaders ------------------------------------------------------- */

// The file-name loaders on the same bytes must agree with the raw
// animation: load_gif gives a picture of the shown size (the screen, or
// more for a larger first frame) whenever there is an image to show,
// algif_load_animation one such bitmap and the delay per frame.
std::string check_loaders(const uint8_t *data, size_t size,
                          const ALGIF_RAW_ANIMATION *anim)
{
   const char *path = input_path().c_str();
   FILE *f = fopen(path, "wb");
   if (!f)
      return "cannot write the input to a file";
   fwrite(data, 1, size, f);
   fclose(f);

   std::string problem;
   int w = 0, h = 0;
   if (anim->frame_count > 0)
      reference_shown_size(anim, &w, &h);
   bool shows = w > 0 && h > 0;
   set_color_depth(24);
   PALETTE pal;
   BITMAP *bmp = load_gif(path, pal);
   if ((bmp != NULL) != shows)
      problem = say("load_gif: have %s, want %s", bmp ? "a bitmap" : "null",
                    shows ? "a bitmap" : "null");
   else if (bmp && (bmp->w != w || bmp->h != h))
      problem = say("load_gif: have %d x %d, want %d x %d", bmp->w, bmp->h, w, h);
   if (bmp)
      destroy_bitmap(bmp);

   set_color_depth(8);
   use_default_palette();
   BITMAP **frames = NULL;
   int *delays = NULL;
   int n = algif_load_animation(path, &frames, &delays);
   stop_using_default_palette();
   int want = shows ? anim->frame_count : 0;
   if (problem.empty() && n != want)
      problem = say("algif_load_animation: have %d frames, want %d", n, want);
   for (int i = 0; i < n; i++) {
      if (problem.empty() && (frames[i]->w != w || frames[i]->h != h ||
                              bitmap_color_depth(frames[i]) != 8))
         problem = say("algif_load_animation: frame %d is %d x %d", i,
                       frames[i]->w, frames[i]->h);
      if (problem.empty() && delays[i] != anim->frames[i].delay)
         problem = say("algif_load_animation: delay %d is %d, want %d", i,
                       delays[i], anim->frames[i].delay);
      destroy_bitmap(frames[i]);
   }
   free(frames);
   free(delays);
   remove(path);
   return problem;
}

/* ---- Animations described by bytes -------------------------------------- */

// Hands out the input a piece at a time; zeros once it runs dry.
struct byte_source {
   const uint8_t *p;
   size_t n;
   int u8() { return n ? (n--, *p++) : 0; }
   int u16() { int lo = u8(); return lo | u8() << 8; }
};

void fill_table(byte_source *src, ALGIF_COLOR_TABLE *t)
{
   t->count = src->u16() % 257;
   // Entries past count are written too when count is not a power of two,
   // so they get values of their own.
   for (int i = 0; i < 256; i++) {
      t->colors[i].r = (unsigned char)(i * 37);
      t->colors[i].g = (unsigned char)(i * 11 + 5);
      t->colors[i].b = (unsigned char)(255 - i);
   }
   int given = src->u8() % (t->count + 1);
   for (int i = 0; i < given; i++) {
      t->colors[i].r = (unsigned char)src->u8();
      t->colors[i].g = (unsigned char)src->u8();
      t->colors[i].b = (unsigned char)src->u8();
   }
}

// Pixels: a few from the input (as values or as runs), the rest from a
// generator seeded by it, so that big frames still fill the LZW table.
void fill_pixels(byte_source *src, BITMAP *bmp)
{
   int top = src->u8();          // largest index used
   int mode = src->u8() % 3;     // 0 values, 1 runs, 2 generator only
   uint32_t state = (uint32_t)src->u16() * 2654435761u + 1;
   int value = 0, run = 0;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++) {
         int v;
         if (mode == 0 && src->n) {
            v = src->u8();
         }
         else if (mode == 1 && (run > 0 || src->n)) {
            if (run == 0) {
               value = src->u8();
               run = 1 + src->u8();
            }
            v = value;
            run--;
         }
         else {
            state = state * 1103515245u + 12345u;
            v = (int)(state >> 16);
         }
         bmp->line[y][x] = (unsigned char)(v % (top + 1));
      }
}

// A few comments and applications in frame order, each of a few
// sub-blocks of any bytes from the input.  An application's first
// sub-block is never 11 bytes long, so none is the looping extension
// (which reads back as the loop count, not as a block: the writer refuses
// it).
void fill_extensions(byte_source *src, ALGIF_RAW_ANIMATION *anim)
{
   int count = src->u8() % 5, frame = 0;
   for (int i = 0; i < count; i++) {
      int label = (src->u8() & 1) ? 0xFF : 0xFE;
      frame += src->u8() % (anim->frame_count + 1 - frame);
      bytes block = { 0x21, (uint8_t)label };
      int sub_blocks = src->u8() % 4;
      for (int j = 0; j < sub_blocks; j++) {
         int length = 1 + src->u8() % 40;
         if (j == 0 && label == 0xFF && length == 11)
            length = 12;
         block.push_back((uint8_t)length);
         for (int k = 0; k < length; k++)
            block.push_back((uint8_t)src->u8());
      }
      block.push_back(0);
      add_extension(anim, frame, block);
   }
}

// One field broken on purpose, so that the writer has to refuse.
void break_one_field(ALGIF_RAW_ANIMATION *anim, int which, BITMAP **spare)
{
   ALGIF_RAW_FRAME *fr = anim->frame_count ? &anim->frames[0] : NULL;
   // The extension cases spoil the last extension, or one added for them.
   if (which % 16 >= 12 && anim->extension_count == 0)
      add_extension(anim, anim->frame_count, { 0x21, 0xFE, 2, 'h', 'i', 0 });
   ALGIF_EXTENSION *ext = anim->extension_count ? &anim->extensions[anim->extension_count - 1]
                                                : NULL;
   switch (which % 16) {
      case 12: ext->label = 0xF9; break;
      case 13: ext->frame = anim->frame_count + 1; break;
      case 14: ext->size--; break;   // without its terminator
      case 15:
         // The looping extension as a block: it would read back as the count.
         free(ext->data);
         ext->label = 0xFF;
         ext->size = 17;
         ext->data = (unsigned char *)malloc(17);
         memcpy(ext->data, "\x0bNETSCAPE2.0\x03\x01\x05\x00\x00", 17);
         break;
      case 0: anim->width = 65536; break;
      case 1: anim->height = -1; break;
      case 2: anim->background_index = 256; break;
      case 3: anim->loop_count = -2; break;
      case 4: anim->color_table.count = 257; break;
      case 5: if (fr) fr->disposal = 8; else anim->loop_count = 65536; break;
      case 6: if (fr) fr->transparent_index = -2; else anim->color_table.count = -1; break;
      case 7: if (fr) fr->x_offset = -1; else anim->width = -1; break;
      case 8: if (fr) fr->delay = 65536; else anim->height = 65536; break;
      case 9: if (fr) fr->color_table.count = 300; else anim->background_index = -1; break;
      case 10:
         // A 16-bit frame bitmap; the animation still owns the 8-bit one.
         if (fr) {
            *spare = fr->bitmap;
            fr->bitmap = create_bitmap_ex(16, 2, 2);
         }
         else {
            anim->color_table.count = 1000;
         }
         break;
      default:
         if (fr) {
            *spare = fr->bitmap;
            fr->bitmap = NULL;
         }
         else {
            anim->loop_count = INT_MIN;
         }
         break;
   }
}

}  // namespace

/* ---- Entry points (documented in harness.h) ----------------------------- */

bool harness_pixel_given(const ALGIF_RAW_FRAME *fr, int x, int y)
{
   int64_t w = fr->bitmap->w, h = fr->bitmap->h;
   int64_t row = fr->interlaced ? interlaced_position(y, (int)h) : y;
   return row * w + x < w * h - fr->missing_pixels;
}

std::string harness_check_read(const ALGIF_RAW_ANIMATION *anim, size_t size)
{
   if (!in_range(anim->width, 0, 65535) || !in_range(anim->height, 0, 65535))
      return say("screen %d x %d outside 0..65535", anim->width, anim->height);
   if (!in_range(anim->background_index, 0, 255))
      return say("background index %d outside 0..255", anim->background_index);
   if (!in_range(anim->loop_count, -1, 65535))
      return say("loop count %d outside -1..65535", anim->loop_count);
   if (anim->frame_count < 0 || (anim->frame_count > 0) != (anim->frames != NULL))
      return say("%d frames with frames %s", anim->frame_count,
                 anim->frames ? "set" : "null");
   if (anim->saved_area)
      return "the reader left a saved area";
   std::string problem = check_table(&anim->color_table, "global table");
   if (!problem.empty())
      return problem;
   for (int i = 0; i < anim->frame_count; i++) {
      const ALGIF_RAW_FRAME *fr = &anim->frames[i];
      if (!fr->bitmap || bitmap_color_depth(fr->bitmap) != 8)
         return say("frame %d: bitmap null or not 8-bit", i);
      long long pixels = (long long)fr->bitmap->w * fr->bitmap->h;
      if (!in_range(fr->bitmap->w, 0, 65535) || !in_range(fr->bitmap->h, 0, 65535) ||
          pixels > ALGIF_MAX_PIXELS)
         return say("frame %d: image %d x %d", i, fr->bitmap->w, fr->bitmap->h);
      if (!in_range(fr->x_offset, 0, 65535) || !in_range(fr->y_offset, 0, 65535) ||
          !in_range(fr->delay, 0, 65535) || !in_range(fr->disposal, 0, 7) ||
          !in_range(fr->transparent_index, -1, 255))
         return say("frame %d: offset (%d, %d), delay %d, disposal %d, "
                    "transparent %d out of range", i, fr->x_offset, fr->y_offset,
                    fr->delay, fr->disposal, fr->transparent_index);
      if (!in_range(fr->interlaced, 0, 1) || fr->missing_pixels < 0 ||
          fr->missing_pixels > pixels)
         return say("frame %d: interlaced %d, %d missing pixels of %lld", i, fr->interlaced,
                    fr->missing_pixels, pixels);
      problem = check_table(&fr->color_table, "local table");
      if (!problem.empty())
         return say("frame %d: %s", i, problem.c_str());
   }
   problem = check_extensions(anim);
   if (problem.empty())
      problem = check_damage(anim);
   if (!problem.empty())
      return problem;
   if (total_cost(anim) > ALGIF_TOTAL_PIXELS_FOR(size))
      return say("frames cost %lld, more than a file of %zu bytes pays for",
                 total_cost(anim), size);
   return "";
}

std::string harness_load_render_write(const uint8_t *data, size_t size)
{
   ALGIF_RAW_ANIMATION *anim = load_from_memory(data, size);
   if (!anim)
      return "";   // a clean failure

   std::string problem = harness_check_read(anim, size);
   if (problem.empty())
      problem = render_everywhere(anim);
   // The loaders make a bitmap of the shown size for every frame: small
   // ones only.
   int shown_w = 0, shown_h = 0;
   if (anim->frame_count > 0)
      reference_shown_size(anim, &shown_w, &shown_h);
   if (problem.empty() && (long long)shown_w * shown_h <= 4096 && anim->frame_count <= 16)
      problem = check_loaders(data, size, anim);
   // Writing back costs time in proportion to the pixels; past a mebipixel
   // the fuzzer would spend its time compressing instead of exploring.
   if (problem.empty() && total_cost(anim) <= (1L << 20))
      problem = write_and_compare(anim, writable_read(anim) ? 0 : -2);
   algif_destroy_raw_animation(anim);
   return problem;
}

std::string harness_roundtrip(const uint8_t *data, size_t size)
{
   byte_source src = { data, size };
   int flags = src.u8();
   int frames = src.u8() % 6;
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(frames);
   if (!anim)
      return "cannot create an animation";
   anim->width = src.u16();
   anim->height = src.u16();
   anim->background_index = src.u8();
   anim->loop_count = (flags & 1) ? -1 : src.u16();
   fill_table(&src, &anim->color_table);
   if (flags & 2)
      fill_extensions(&src, anim);
   for (int i = 0; i < frames; i++) {
      ALGIF_RAW_FRAME *fr = &anim->frames[i];
      // Mostly small images, to keep the fuzzer fast; some big enough to
      // fill the LZW string table; the widest a file can hold.
      int w, h, size = src.u8();
      if (size < 224) {
         w = 1 + src.u8() % 24;
         h = 1 + src.u8() % 24;
      }
      else if (size < 254) {
         w = 1 + src.u8() % 128;
         h = 1 + src.u8() % 128;
      }
      else {
         w = 65535 - src.u8() % 4;
         h = 1;
      }
      fr->x_offset = src.u16();
      fr->y_offset = src.u16();
      fr->delay = src.u16();
      fr->disposal = src.u8() & 7;
      int t = src.u8();
      fr->transparent_index = (t & 1) ? -1 : src.u8();
      fill_table(&src, &fr->color_table);
      fr->bitmap = create_bitmap_ex(8, w, h);
      if (!fr->bitmap) {
         algif_destroy_raw_animation(anim);
         return "cannot create a frame bitmap";
      }
      fill_pixels(&src, fr->bitmap);
   }

   std::string problem;
   if (flags & 4) {
      BITMAP *spare = NULL;
      break_one_field(anim, flags >> 3, &spare);
      problem = write_and_compare(anim, -2);
      if (spare) {
         if (anim->frames[0].bitmap)
            destroy_bitmap(anim->frames[0].bitmap);
         anim->frames[0].bitmap = spare;
      }
   }
   else {
      problem = write_and_compare(anim, 0);
   }
   algif_destroy_raw_animation(anim);
   return problem;
}
