// The recorder: its ring gives back every frame it keeps, keeps the last
// minute and its memory bound; the GIF's timing adds up to the time
// recorded; files are named and placed as documented; and, with the game's
// callbacks on the timer thread, F9 and F12 give files that play, and a
// save that fails leaves play alone.
#include "game_fixture.h"
#include "recorder.h"
#include "recorder_logic.h"

#include "algif.h"

#include <dirent.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A 24-bit 64x48 picture: a background with a square at (x, y) and, when
// edge, the first and last pixels of row 0 changed (the widest span).
BITMAP *scene(int x, int y, bool edge = false)
{
   BITMAP *b = create_bitmap_ex(24, 64, 48);
   clear_to_color(b, makecol24(30, 110, 180));
   rectfill(b, x, y, x + 9, y + 6, makecol24(250, 200, 40));
   if (edge) {
      putpixel(b, 0, 0, makecol24(1, 2, 3));
      putpixel(b, 63, 0, makecol24(4, 5, 6));
   }
   return b;
}

bool same_pixels(BITMAP *a, BITMAP *b)
{
   for (int y = 0; y < a->h; y++)
      if (memcmp(a->line[y], b->line[y], (size_t)a->w * 3) != 0)
         return false;
   return true;
}

// Frames added to a ring, with the copies the test keeps to compare.
struct filled_ring {
   frame_ring ring;
   std::vector<BITMAP *> originals;
   std::vector<BITMAP *> spares;

   void add(BITMAP *frame, int64_t time)
   {
      originals.push_back(frame);
      BITMAP *copy = create_bitmap_ex(24, frame->w, frame->h);
      blit(frame, copy, 0, 0, 0, 0, frame->w, frame->h);
      bool failed;
      BITMAP *spare = ring_add(&ring, copy, time, &failed);
      EXPECT_FALSE(failed);
      if (spare)
         spares.push_back(spare);
   }
   ~filled_ring()
   {
      ring_free(&ring);
      for (BITMAP *b : originals)
         destroy_bitmap(b);
      for (BITMAP *b : spares)
         destroy_bitmap(b);
   }
};

TEST(recorder_ring, gives_back_every_frame_in_any_order)
{
   filled_ring r;
   r.add(scene(0, 0), 0);
   r.add(scene(5, 0), 50000);
   r.add(scene(5, 0), 100000);         // unchanged: a change of no span
   r.add(scene(5, 0, true), 150000);   // a row changed at both ends
   r.add(scene(54, 41), 200000);       // at the far corner
   r.add(scene(20, 20), 250000);
   ASSERT_EQ(ring_frames(&r.ring), 6);
   EXPECT_EQ(r.ring.changes[1].spans.size(), 0u) << "an unchanged frame costs nothing";
   BITMAP *canvas = create_bitmap_ex(24, 64, 48);
   const int order[] = {0, 1, 2, 3, 4, 5, 3, 5, 0, 4, 4, 1};
   int at = -1;
   for (int k : order) {
      at = ring_draw(&r.ring, k, canvas, at);
      EXPECT_EQ(at, k);
      EXPECT_TRUE(same_pixels(canvas, r.originals[k])) << "frame " << k;
   }
   destroy_bitmap(canvas);
}

TEST(recorder_ring, keeps_the_last_of_its_time_and_bytes)
{
   struct row {
      const char *what;
      int64_t max_us;
      size_t max_bytes;
      int64_t end;
      int first_kept;   // index of the frame that becomes the base
   };
   // Frames at 0, 400, 800, 1200 and 1600 µs, each moving the square.
   const row rows[] = {
      {"all kept", 10000, 1 << 20, 1600, 0},
      {"time: 1000 µs before the end stays", 1000, 1 << 20, 2200, 3},
      {"time: 1001 µs before the end goes", 1000, 1 << 20, 2201, 4},
      // a change: 7 rows of one span of 20 pixels (the square's old and
      // new place)
      {"bytes: one change's worth", 10000, 7 * (6 + 20 * 3), 1600, 3},
      {"bytes: none, the newest frame stays", 10000, 0, 1600, 4},
   };
   for (const row &c : rows) {
      filled_ring r;
      r.ring.max_us = c.max_us;
      r.ring.max_bytes = c.max_bytes;
      for (int i = 0; i < 5; i++)
         r.add(scene(i * 10, 5), i * 400);
      ring_trim(&r.ring, c.end);
      EXPECT_EQ(ring_frames(&r.ring), 5 - c.first_kept) << c.what;
      EXPECT_EQ(r.ring.base_time, c.first_kept * 400) << c.what;
      EXPECT_LE(r.ring.bytes, c.max_bytes) << c.what;
      BITMAP *canvas = create_bitmap_ex(24, 64, 48);
      int at = -1;
      for (int k = 0; k < ring_frames(&r.ring); k++) {
         at = ring_draw(&r.ring, k, canvas, at);
         EXPECT_TRUE(same_pixels(canvas, r.originals[c.first_kept + k]))
            << c.what << ": frame " << k;
      }
      destroy_bitmap(canvas);
   }
}

TEST(recorder_timing, durations_add_up_to_the_time_recorded)
{
   struct row {
      const char *what;
      std::vector<int64_t> times;   // µs
      int64_t end;
      std::vector<int> frames, hundredths;
   };
   const row rows[] = {
      {"motion ticks", {0, 50000, 100000}, 150000, {0, 1, 2}, {5, 5, 5}},
      {"a clock frame just before a motion frame is left out",
       {0, 49000, 50000, 100000}, 150000, {0, 2, 3}, {5, 5, 5}},
      {"a short first frame: the next starts at 0", {0, 5000, 55000}, 105000, {1, 2}, {6, 5}},
      {"a short last frame", {0, 50000}, 51000, {0}, {5}},
      {"stopped at once", {0}, 0, {0}, {0}},
      {"rounding adds up", {0, 33333, 66666}, 100000, {0, 1, 2}, {3, 4, 3}},
      {"late ticks", {0, 70000, 120000, 230000}, 240000, {0, 1, 2}, {7, 5, 12}},
   };
   for (const row &c : rows) {
      std::vector<int> frames, hundredths;
      gif_timing(c.times, c.end, &frames, &hundredths);
      EXPECT_EQ(frames, c.frames) << c.what;
      EXPECT_EQ(hundredths, c.hundredths) << c.what;
      int sum = 0;
      for (int h : hundredths)
         sum += h;
      EXPECT_EQ(sum, (int)((c.end - c.times[0] + 5000) / 10000)) << c.what;
   }
}

std::string temp_folder()
{
   char name[] = "/tmp/recorder-test-XXXXXX";
   EXPECT_TRUE(mkdtemp(name));
   return name;
}

std::vector<std::string> gifs_in(const std::string &folder)
{
   std::vector<std::string> names;
   DIR *d = opendir(folder.c_str());
   for (dirent *e; d && (e = readdir(d));)
      if (strstr(e->d_name, ".gif"))
         names.push_back(e->d_name);
   if (d)
      closedir(d);
   std::sort(names.begin(), names.end());
   return names;
}

void remove_folder(const std::string &folder)
{
   for (const std::string &name : gifs_in(folder))
      unlink((folder + "/" + name).c_str());
   rmdir(folder.c_str());
}

// The text of a small file.
std::string text_of(const std::string &path)
{
   std::string text;
   FILE *f = fopen(path.c_str(), "rb");
   for (int c; f && (c = getc(f)) != EOF;)
      text += (char)c;
   if (f)
      fclose(f);
   return text;
}

// A writer that puts text in the file it is given.
file_writer writing(const std::string &text)
{
   return [text](const char *temp) {
      FILE *f = fopen(temp, "wb");
      if (!f)
         return -1;
      fputs(text.c_str(), f);
      return fclose(f) == 0 ? 0 : -1;
   };
}

TEST(recorder_files, named_after_the_time_and_never_overwritten)
{
   std::string folder = temp_folder();
   struct tm when = {};
   when.tm_year = 2026 - 1900, when.tm_mon = 11, when.tm_mday = 3;
   when.tm_hour = 9, when.tm_min = 5, when.tm_sec = 7, when.tm_isdst = -1;
   time_t t = mktime(&when);
   const char *want[] = {"pipkoro-20261203-090507.gif", "pipkoro-20261203-090507-2.gif",
                         "pipkoro-20261203-090507-3.gif"};
   for (int n = 1; n <= 3; n++)
      EXPECT_EQ(picture_path(folder, t, n), folder + "/" + want[n - 1]);

   // A file already there keeps its bytes; the saves take the next names.
   FILE *f = fopen((folder + "/" + want[0]).c_str(), "wb");
   fputs("someone else's", f);
   fclose(f);
   for (int n = 2; n <= 3; n++) {
      std::string path;
      EXPECT_EQ(write_picture_file(folder, t, writing("save " + std::to_string(n)), &path), 0);
      EXPECT_EQ(path, folder + "/" + want[n - 1]);
      EXPECT_EQ(text_of(path), "save " + std::to_string(n));
   }
   EXPECT_EQ(text_of(folder + "/" + want[0]), "someone else's");
   EXPECT_EQ(gifs_in(folder).size(), 3u) << "no temporary file stays";

   // A save that fails leaves nothing behind, under any name.
   std::string path;
   EXPECT_EQ(write_picture_file(folder, t, [](const char *) { return 2; }, &path), 2);
   EXPECT_EQ(gifs_in(folder).size(), 3u);
   remove_folder(folder);
}

TEST(recorder_files, saves_at_once_in_one_second_get_files_of_their_own)
{
   std::string folder = temp_folder();
   const int savers = 8;
   std::vector<std::thread> threads;
   std::vector<std::string> paths(savers);
   std::vector<int> results(savers, -9);
   for (int i = 0; i < savers; i++)
      threads.emplace_back([&, i] {
         results[i] = write_picture_file(folder, 1800000000, writing("saver " + std::to_string(i)),
                                         &paths[i]);
      });
   for (std::thread &t : threads)
      t.join();
   for (int i = 0; i < savers; i++) {
      EXPECT_EQ(results[i], 0) << "saver " << i;
      EXPECT_EQ(text_of(paths[i]), "saver " + std::to_string(i)) << paths[i];
   }
   EXPECT_EQ(gifs_in(folder).size(), (size_t)savers) << "one file each, no temporary one";
   remove_folder(folder);
}

TEST(recorder_files, go_to_the_pictures_folder)
{
   struct {
      const char *xdg;   // null: unset
      const char *want;
   } folders[] = {{nullptr, "."}, {"", "."}, {"/some/pictures", "/some/pictures"}};
   for (auto &c : folders) {
      if (c.xdg)
         setenv("XDG_PICTURES_DIR", c.xdg, 1);
      else
         unsetenv("XDG_PICTURES_DIR");
      EXPECT_EQ(picture_folder(), c.want) << (c.xdg ? c.xdg : "unset");
   }
   unsetenv("XDG_PICTURES_DIR");
}

// The titles the save thread shows.
std::mutex titles_lock;
std::vector<std::string> titles;
void note_title(const char *text)
{
   std::lock_guard<std::mutex> hold(titles_lock);
   titles.push_back(text);
}

std::vector<std::string> titles_seen()
{
   std::lock_guard<std::mutex> hold(titles_lock);
   return titles;
}

// The game's ticks, the recorder's threads beside them, and keys pressed as
// the keyboard thread would note them.  The ticks are called here, as the
// other tests call them: with the callbacks on Allegro's timer thread as
// well, ThreadSanitizer would see this thread take Allegro's timer lock
// (play_midi) inside game_lock, the order the timer thread never uses
// (test_lock_tsan.cpp has the recorder beside the real timer thread).
struct recorder_play : game_test {
   std::string folder;
   void SetUp() override
   {
      game_test::SetUp();
      folder = temp_folder();
      setenv("XDG_PICTURES_DIR", folder.c_str(), 1);
      titles.clear();
      show_title = note_title;
      producebean();
      ASSERT_TRUE(recorder_start(bk, "Game"));
   }
   void TearDown() override
   {
      recorder_shutdown();
      unsetenv("XDG_PICTURES_DIR");
      remove_folder(folder);
      show_title = set_window_title;
   }
   static void tap(int scancode)
   {
      keyboard_lowlevel_callback(scancode);
      keyboard_lowlevel_callback(scancode | 0x80);
   }
   // n motion ticks 50 ms apart, with a clock tick before every 20th;
   // returns when the first was called, in hundredths of a second.
   static double ticks(int n)
   {
      double first = 0;
      for (int i = 0; i < n; i++) {
         if (i % 20 == 0)
            timecounting();
         if (i == 0)
            first = std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() * 100;
         puko_move();
         usleep(50000);
      }
      return first;
   }
};

TEST_F(recorder_play, f9_records_and_f12_saves_the_picture)
{
   tap(KEY_F9);
   double start = ticks(24);
   tap(KEY_F12);
   ticks(6);
   tap(KEY_F9);
   double stop = ticks(1);
   recorder_shutdown();

   std::vector<std::string> names = gifs_in(folder);
   ASSERT_EQ(names.size(), 2u) << "a recording and a picture";
   int frames_seen[2], total[2];
   for (int i = 0; i < 2; i++) {
      BITMAP **frames = nullptr;
      int *delays = nullptr;
      int n = algif_load_animation((folder + "/" + names[i]).c_str(), &frames, &delays);
      frames_seen[i] = n;
      total[i] = 0;
      for (int k = 0; k < n; k++) {
         total[i] += delays[k];
         destroy_bitmap(frames[k]);
      }
      free(frames);
      free(delays);
   }
   // Names within one second sort by the suffix; otherwise by the time,
   // and the picture (saved at once) comes before the recording.
   int rec = frames_seen[0] > frames_seen[1] ? 0 : 1;
   EXPECT_EQ(frames_seen[1 - rec], 1) << "the picture";
   EXPECT_GE(frames_seen[rec], 29) << "a frame every motion tick, 30 of them";
   EXPECT_NEAR(total[rec], stop - start, 1.5) << "hundredths recorded: from the tick "
                                                 "after one F9 to the tick after the other";
   recorder_counts counts = recorder_counted();
   EXPECT_EQ(counts.saved, 2);
   EXPECT_EQ(counts.failed, 0);
   EXPECT_EQ(counts.dropped, 0);

   std::vector<std::string> seen = titles_seen();
   ASSERT_GE(seen.size(), 3u);
   EXPECT_EQ(seen.front(), "Game (recording: F9 to stop)");
   int saved = 0;
   for (const std::string &t : seen)
      saved += t.rfind("Game (saved pipkoro-", 0) == 0;
   EXPECT_EQ(saved, 2);
   EXPECT_EQ(seen.back(), "Game") << "the game's title comes back";
}

TEST_F(recorder_play, a_failed_save_leaves_play_alone)
{
   rmdir(folder.c_str());   // the folder is gone
   int y;
   {
      std::lock_guard<std::mutex> hold(game_lock);
      y = puko_y;
   }
   tap(KEY_F12);
   tap(KEY_F9);
   ticks(4);
   tap(KEY_F9);
   ticks(6);
   {
      std::lock_guard<std::mutex> hold(game_lock);
      EXPECT_NE(puko_y, y) << "the character goes on falling";
      EXPECT_EQ(level, 0);
   }
   recorder_shutdown();
   recorder_counts counts = recorder_counted();
   EXPECT_EQ(counts.saved, 0);
   EXPECT_EQ(counts.failed, 2);
   int failed = 0;
   for (const std::string &t : titles_seen())
      failed += t.rfind("Game (cannot save pipkoro-", 0) == 0 &&
                t.find(": No such file or directory)") != std::string::npos;
   EXPECT_EQ(failed, 2);
   mkdir(folder.c_str(), 0700);   // for TearDown
}

TEST_F(recorder_play, play_ending_during_a_recording_saves_it)
{
   tap(KEY_F9);
   ticks(10);
   recorder_end_play();
   tap(KEY_F9);    // no longer counts
   tap(KEY_F12);
   ticks(4);
   recorder_shutdown();
   EXPECT_EQ(gifs_in(folder).size(), 1u);
   EXPECT_EQ(recorder_counted().saved, 1);
}

}  // namespace
