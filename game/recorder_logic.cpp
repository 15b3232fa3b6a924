/*
 * recorder_logic.cpp - the recorder's parts apart from its threads
 * (recorder_logic.h says what each does; recorder.cpp puts them to work).
 */
#include "recorder_logic.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>

/* ---- The ring ------------------------------------------------------------ */

namespace {

int bytes_per_pixel(BITMAP *b)
{
   return (bitmap_color_depth(b) + 7) / 8;
}

}  // namespace

BITMAP *bitmap_like(BITMAP *b)
{
   BITMAP *made = create_bitmap_ex(bitmap_color_depth(b), b->w, b->h);
   if (made)
      clear_bitmap(made);
   return made;
}

void copy_picture(BITMAP *from, BITMAP *to)
{
   size_t row = (size_t)from->w * bytes_per_pixel(from);
   for (int y = 0; y < from->h; y++)
      memcpy(to->line[y], from->line[y], row);
}

namespace {

void put_u16(std::vector<unsigned char> &out, int v)
{
   out.push_back((unsigned char)(v & 255));
   out.push_back((unsigned char)(v >> 8));
}

int get_u16(const unsigned char *p)
{
   return p[0] | p[1] << 8;
}

/* Appends to out, per row in which now differs from before, one span from
 * the first to the last pixel that differs:
 *
 *    offset  size  field
 *    0       2     y, little-endian
 *    2       2     x of the first pixel
 *    4       2     n, the pixels
 *    6       n*B   the pixels of now, B bytes each (the bitmap's depth)
 *
 * One span a row keeps it simple; the game's changes (a falling
 * character, a caught bean, a digit) lie close together on a row. */
void find_changes(BITMAP *before, BITMAP *now, std::vector<unsigned char> &out)
{
   int bpp = bytes_per_pixel(now);
   size_t row = (size_t)now->w * bpp;
   for (int y = 0; y < now->h; y++) {
      const unsigned char *a = before->line[y], *b = now->line[y];
      if (memcmp(a, b, row) == 0)
         continue;
      size_t first = 0, last = row - 1;
      while (a[first] == b[first])
         first++;
      while (a[last] == b[last])
         last--;
      int x0 = (int)(first / bpp), x1 = (int)(last / bpp);
      int n = x1 - x0 + 1;
      put_u16(out, y);
      put_u16(out, x0);
      put_u16(out, n);
      out.insert(out.end(), b + (size_t)x0 * bpp, b + (size_t)(x1 + 1) * bpp);
   }
}

void apply_changes(const std::vector<unsigned char> &spans, BITMAP *to)
{
   int bpp = bytes_per_pixel(to);
   for (size_t at = 0; at < spans.size();) {
      const unsigned char *p = spans.data() + at;
      int y = get_u16(p), x = get_u16(p + 2), n = get_u16(p + 4);
      memcpy(to->line[y] + (size_t)x * bpp, p + 6, (size_t)n * bpp);
      at += 6 + (size_t)n * bpp;
   }
}

/* Folds the oldest change into the base: the second kept frame becomes
 * the first. */
void drop_oldest(frame_ring *ring)
{
   frame_change &c = ring->changes.front();
   apply_changes(c.spans, ring->base);
   ring->base_time = c.time;
   ring->bytes -= c.spans.size();
   ring->changes.pop_front();
}

}  // namespace

BITMAP *ring_add(frame_ring *ring, BITMAP *frame, int64_t time, bool *failed)
{
   *failed = false;
   if (!ring->base) {
      ring->base = bitmap_like(frame);
      if (!ring->base) {
         *failed = true;
         return nullptr;
      }
      copy_picture(frame, ring->base);
      ring->base_time = time;
      ring->newest = frame;
      return nullptr;
   }
   frame_change c;
   c.time = time;
   try {
      find_changes(ring->newest, frame, c.spans);
      ring->changes.push_back(std::move(c));
   } catch (const std::bad_alloc &) {
      *failed = true;
      return nullptr;
   }
   ring->bytes += ring->changes.back().spans.size();
   ring->peak_bytes = std::max(ring->peak_bytes, ring->bytes);
   BITMAP *spare = ring->newest;
   ring->newest = frame;
   ring_trim(ring, time);
   return spare;
}

void ring_trim(frame_ring *ring, int64_t end)
{
   while (!ring->changes.empty() &&
          (end - ring->base_time > ring->max_us || ring->bytes > ring->max_bytes))
      drop_oldest(ring);
}

void ring_free(frame_ring *ring)
{
   if (ring->base)
      destroy_bitmap(ring->base);
   if (ring->newest)
      destroy_bitmap(ring->newest);
   ring->base = ring->newest = nullptr;
   ring->changes.clear();
   ring->bytes = 0;
}

int ring_frames(const frame_ring *ring)
{
   return ring->base ? 1 + (int)ring->changes.size() : 0;
}

int ring_draw(const frame_ring *ring, int k, BITMAP *canvas, int at)
{
   if (at < 0 || at > k) {
      copy_picture(ring->base, canvas);
      at = 0;
   }
   for (; at < k; at++)
      apply_changes(ring->changes[at].spans, canvas);
   return k;
}

/* ---- The GIF's timing ---------------------------------------------------- */

void gif_timing(const std::vector<int64_t> &times, int64_t end, std::vector<int> *frames,
                std::vector<int> *hundredths)
{
   frames->clear();
   hundredths->clear();
   int n = (int)times.size();
   if (n == 0)
      return;
   auto boundary = [&](int64_t t) { return (int)((t - times[0] + 5000) / 10000); };
   std::vector<int> starts;
   for (int j = 0; j < n; j++) {
      int from = boundary(times[j]);
      int to = j + 1 < n ? boundary(times[j + 1]) : boundary(end);
      bool last = j + 1 == n;
      if (to - from < 2 && !(last && frames->empty()))
         continue;
      frames->push_back(j);
      starts.push_back(frames->size() == 1 ? 0 : from);
   }
   int total = boundary(end);
   for (size_t i = 0; i < starts.size(); i++)
      hundredths->push_back((i + 1 < starts.size() ? starts[i + 1] : total) - starts[i]);
}

/* ---- The files ------------------------------------------------------------ */

std::string picture_path(const std::string &folder, time_t when, int n)
{
   struct tm local;
   localtime_r(&when, &local);
   char stamp[32];
   strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
   std::string base = folder + "/pipkoro-" + stamp;
   return n <= 1 ? base + ".gif" : base + "-" + std::to_string(n) + ".gif";
}

std::string picture_folder(void)
{
   const char *xdg = getenv("XDG_PICTURES_DIR");
   return xdg && *xdg ? xdg : ".";
}

int write_picture_file(const std::string &folder, time_t when, const file_writer &write,
                       std::string *path)
{
   *path = picture_path(folder, when, 1);
   return write_new([&](int n) { return picture_path(folder, when, n); }, write, path);
}
