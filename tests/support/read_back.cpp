/*
 * Compares an animation read back from a file with the one it was written from, and returns a
 * sentence about the first difference, or "" when there is none. read_back_difference checks the
 * screen fields, the global table, each frame (through frame_difference, which uses
 * table_difference for the local table), then the extensions and the damage count. Tables are held
 * to their written form: the count rounded up to a power of two, or 0 below two entries, with
 * every entry past that size expected to be zero.
 */
#include "read_back.h"

#include "say.h"

#include <string.h>

// Returns the smallest power of two, from 2 up, that holds count entries: 3 gives 4 and 129 gives
// 256, while 0 or 1 give 0.
int written_table_count(int count)
{
   if (count <= 1)
      return 0;
   int size = 2;
   while (size < count)
      size *= 2;
   return size;
}

namespace {

std::string table_difference(const ALGIF_COLOR_TABLE &written, const ALGIF_COLOR_TABLE &read,
                             const char *what)
{
   int size = written_table_count(written.count);
   if (read.count != size)
      return say("%s: count have %d, want %d (written %d)", what, read.count, size,
                 written.count);
   // All 256 entries are checked. Those below size must match the written ones and the rest must
   // be zero, so a written count of 3 expects entry 3 to be (0,0,0).
   for (int i = 0; i < 256; i++) {
      const RGB &r = read.colors[i];
      RGB w = i < size ? written.colors[i] : RGB{ 0, 0, 0, 0 };
      if (r.r != w.r || r.g != w.g || r.b != w.b)
         return say("%s: entry %d have (%d,%d,%d), want (%d,%d,%d)", what, i, r.r, r.g, r.b,
                    w.r, w.g, w.b);
   }
   return "";
}

std::string frame_difference(const ALGIF_RAW_FRAME &w, const ALGIF_RAW_FRAME &r)
{
   if (r.x_offset != w.x_offset || r.y_offset != w.y_offset)
      return say("offset have (%d, %d), want (%d, %d)", r.x_offset, r.y_offset, w.x_offset,
                 w.y_offset);
   if (r.delay != w.delay)
      return say("delay have %d, want %d", r.delay, w.delay);
   if (r.disposal != w.disposal)
      return say("disposal have %d, want %d", r.disposal, w.disposal);
   if (r.transparent_index != w.transparent_index)
      return say("transparent index have %d, want %d", r.transparent_index,
                 w.transparent_index);
   std::string problem = table_difference(w.color_table, r.color_table, "local table");
   if (!problem.empty())
      return problem;
   // Only the read bitmap is checked for presence and depth; the written bitmap's rows are used
   // without a check.
   if (!r.bitmap || bitmap_color_depth(r.bitmap) != 8)
      return "the bitmap is null or not 8-bit";
   if (r.bitmap->w != w.bitmap->w || r.bitmap->h != w.bitmap->h)
      return say("bitmap have %d x %d, want %d x %d", r.bitmap->w, r.bitmap->h, w.bitmap->w,
                 w.bitmap->h);
   // memcmp settles each matching row at once. Only a differing row is scanned again to name its
   // first differing pixel, and that scan stops inside the row because memcmp found the difference
   // within w bytes.
   for (int y = 0; y < w.bitmap->h; y++) {
      if (memcmp(r.bitmap->line[y], w.bitmap->line[y], w.bitmap->w) == 0)
         continue;
      int x = 0;
      while (r.bitmap->line[y][x] == w.bitmap->line[y][x])
         x++;
      return say("pixel (%d, %d) have %d, want %d", x, y, r.bitmap->line[y][x],
                 w.bitmap->line[y][x]);
   }
   return "";
}

// The reader keeps each extension as it was written, numbered by the frames
// before it.
std::string extensions_difference(const ALGIF_RAW_ANIMATION &w, const ALGIF_RAW_ANIMATION &r)
{
   if (r.extension_count != w.extension_count)
      return say("extensions have %d, want %d", r.extension_count, w.extension_count);
   for (int i = 0; i < w.extension_count; i++) {
      const ALGIF_EXTENSION &a = r.extensions[i], &b = w.extensions[i];
      // Extensions are matched by position: the i-th one read must carry the i-th written label
      // and the same number of frames before it.
      if (a.label != b.label || a.frame != b.frame)
         return say("extension %d: label 0x%02X before frame %d, want 0x%02X before frame %d",
                    i, a.label, a.frame, b.label, b.frame);
      // The sizes are compared first, so memcmp runs only when both hold b.size bytes.
      if (a.size != b.size || memcmp(a.data, b.data, (size_t)b.size) != 0)
         return say("extension %d: %d bytes that differ from the %d written", i, a.size,
                    b.size);
   }
   return "";
}

}  // namespace

std::string read_back_difference(const ALGIF_RAW_ANIMATION *w, const ALGIF_RAW_ANIMATION *r)
{
   if (!r)
      return "nothing read back";
   if (r->width != w->width || r->height != w->height)
      return say("screen have %d x %d, want %d x %d", r->width, r->height, w->width,
                 w->height);
   if (r->background_index != w->background_index)
      return say("background index have %d, want %d", r->background_index,
                 w->background_index);
   if (r->loop_count != w->loop_count)
      return say("loop count have %d, want %d", r->loop_count, w->loop_count);
   std::string problem = table_difference(w->color_table, r->color_table, "global table");
   if (!problem.empty())
      return problem;
   if (r->frame_count != w->frame_count)
      return say("frames have %d, want %d", r->frame_count, w->frame_count);
   // The frame counts are equal here, so indexing r->frames with the written count stays in range;
   // each frame's problem is prefixed with its number.
   for (int i = 0; i < w->frame_count; i++) {
      problem = frame_difference(w->frames[i], r->frames[i]);
      if (!problem.empty())
         return say("frame %d: %s", i, problem.c_str());
   }
   problem = extensions_difference(*w, *r);
   if (!problem.empty())
      return problem;
   // Damage is checked only on the read side; the written animation may carry any value.
   if (r->damage != 0)
      return say("damage have %d, want 0: the writer makes whole files", r->damage);
   return "";
}
