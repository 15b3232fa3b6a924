/*
 * recorder.cpp - the game records itself (recorder.h says what for the
 * player): the recorder's threads, around the parts in recorder_logic.cpp.
 *
 * Three threads meet here, and none of the work may cost play anything.
 *  - The timer thread, holding game_lock, hands over each finished frame
 *    (recorder_frame).  While a recording runs, or once after F12, the
 *    frame is copied into a free bitmap of a small pool and queued; that
 *    copy (about 0.1 ms for 640x480x24) is all the game's lock waits for.
 *    Presses of F9 and F12, noted by the keyboard thread in two flags, are
 *    acted on here, at a motion frame.
 *  - The change thread turns each queued copy into the spans of rows that
 *    differ from the frame before it and adds them to the recording's ring
 *    (the first kept frame whole, then the changes), dropping the oldest
 *    frames past a minute or past the memory bound.  At F9's second press
 *    it hands the ring to the save thread and is free for the next one.
 *  - The save thread writes recordings and pictures with algif_save_frames
 *    (drawing each frame from the ring into one bitmap as the saver asks
 *    for it) under a temporary name, then links the whole file to its
 *    name (write_picture_file), says what it did on stdout or stderr and in
 *    the window title, and puts the game's title back a few seconds later.
 * Neither of the recorder's threads ever takes game_lock, and the timer
 * thread takes recorder_lock only inside game_lock, so they cannot wait
 * on each other in a circle; the title is set with no lock held.
 *
 * Memory: the pool (4 frames), a recording's ring (two whole frames and at
 * most recording_max_bytes of changes), while a recording is saved the
 * saver's own (about 13 bytes a pixel, and the file); a new recording may
 * run while the last one is saved.
 */
#include "recorder.h"
#include "recorder_logic.h"

#include "algif.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

void (*show_title)(const char *text) = set_window_title;

/* ---- The threads ----------------------------------------------------------- */

namespace {

typedef std::chrono::steady_clock clock_type;

int64_t now_us(void)
{
   return std::chrono::duration_cast<std::chrono::microseconds>(
             clock_type::now().time_since_epoch())
      .count();
}

const int pool_size = 4;
const int64_t title_us = 4000000;   /* how long a message stays in the title */

/* What the timer thread hands the change thread. */
struct capture {
   enum kind_type { START, FRAME, STOP, PICTURE } kind;
   BITMAP *frame;    /* FRAME, PICTURE: a pool bitmap */
   int64_t time;
};

/* What the change thread hands the save thread: a recording, or a picture
 * (one frame in a ring of its own). */
struct save_job {
   frame_ring ring;
   int64_t end = 0;
   bool picture = false;
};

std::mutex recorder_lock;
std::condition_variable captures_waiting, saves_waiting;

/* The keyboard thread's notes, taken by the timer thread. */
std::atomic<bool> f9_pressed, f12_pressed;

/* recorder_frame looks at this first, without the lock: play with the
 * recorder started and not yet over. */
std::atomic<bool> keys_count;

/* Guarded by recorder_lock. */
bool recording;                      /* frames go to the change thread */
std::vector<BITMAP *> free_frames;   /* the pool */
std::deque<capture> captures;
std::deque<save_job *> saves;
bool no_more_captures, no_more_saves;
std::string title_wanted;            /* set by the save thread's next turn */
recorder_counts counts;

/* The threads' own. */
std::thread change_thread, save_thread;
std::string game_title, folder;
std::string chosen_folder;           /* recorder_use_folder's */
BITMAP *canvas;                      /* the save thread's */

void give_back(BITMAP *b)
{
   std::lock_guard<std::mutex> hold(recorder_lock);
   free_frames.push_back(b);
}

/* Takes a free pool bitmap and copies frame into it; null when the pool is
 * empty.  recorder_lock held. */
BITMAP *copy_frame(BITMAP *frame)
{
   if (free_frames.empty()) {
      counts.dropped++;
      return nullptr;
   }
   int64_t t0 = now_us();
   BITMAP *b = free_frames.back();
   free_frames.pop_back();
   copy_picture(frame, b);
   int64_t took = now_us() - t0;
   counts.copy_us_max = std::max(counts.copy_us_max, took);
   counts.copy_us_sum += took;
   counts.copies++;
   return b;
}

/* ---- The change thread ---- */

void hand_over(save_job *job)
{
   std::lock_guard<std::mutex> hold(recorder_lock);
   saves.push_back(job);
   saves_waiting.notify_one();
}

void set_title(const std::string &text)
{
   std::lock_guard<std::mutex> hold(recorder_lock);
   title_wanted = text;
   saves_waiting.notify_one();
}

void run_changes(void)
{
   save_job *job = nullptr;   /* the recording under way */
   bool failed_once = false;
   for (;;) {
      capture c;
      {
         std::unique_lock<std::mutex> hold(recorder_lock);
         captures_waiting.wait(hold, [] { return !captures.empty() || no_more_captures; });
         if (captures.empty())
            break;
         c = captures.front();
         captures.pop_front();
      }
      switch (c.kind) {
         case capture::START:
            job = new save_job;
            failed_once = false;
            set_title(game_title + " (recording: F9 to stop)");
            break;
         case capture::FRAME: {
            bool failed = true;   /* no recording: cannot happen, START comes first */
            BITMAP *spare = job ? ring_add(&job->ring, c.frame, c.time, &failed) : nullptr;
            if (failed) {
               give_back(c.frame);
               if (!failed_once)
                  fprintf(stderr, "Pipkoro Fast Fly: out of memory, the recording misses "
                                  "frames\n");
               failed_once = true;
               break;
            }
            /* The ring took the frame; the pool gets a bitmap back (a new
             * one after the first frame, which the ring keeps twice). */
            if (!spare)
               spare = bitmap_like(c.frame);
            if (spare)
               give_back(spare);
            break;
         }
         case capture::STOP:
            if (job) {
               job->end = c.time;
               std::lock_guard<std::mutex> hold(recorder_lock);
               counts.peak_bytes = std::max(counts.peak_bytes, job->ring.peak_bytes);
            }
            if (job && job->ring.base) {
               hand_over(job);
            } else if (job) {
               ring_free(&job->ring);
               delete job;
            }
            job = nullptr;
            break;
         case capture::PICTURE: {
            /* a ring of one frame, the copy itself; the pool's new bitmap
             * is made first, since the save thread may free the copy as
             * soon as it has the job */
            BITMAP *spare = bitmap_like(c.frame);
            save_job *shot = new save_job;
            shot->picture = true;
            shot->ring.base = c.frame;
            shot->ring.base_time = shot->end = c.time;
            hand_over(shot);
            if (spare)
               give_back(spare);
            break;
         }
      }
   }
   if (job) {   /* cannot happen: play's end stops a recording first */
      ring_free(&job->ring);
      delete job;
   }
}

/* ---- The save thread ---- */

struct ring_source {
   const frame_ring *ring;
   const std::vector<int> *frames;   /* ring frame of each GIF frame */
   int at;                           /* ring frame in canvas, or -1 */
};

BITMAP *draw_frame(void *user, int i)
{
   ring_source *s = static_cast<ring_source *>(user);
   s->at = ring_draw(s->ring, (*s->frames)[i], canvas, s->at);
   return canvas;
}

/* Writes a job's frames into a new file of the folder, named after the
 * time now (*path); returns what algif_save_frames returns, or -1 with
 * errno set when no file could be made. */
int write_job(save_job *job, std::string *path, int *frame_count, int *hundredths)
{
   const frame_ring *ring = &job->ring;
   std::vector<int64_t> times = { ring->base_time };
   for (const frame_change &c : ring->changes)
      times.push_back(c.time);
   std::vector<int> frames, durations;
   gif_timing(times, job->end, &frames, &durations);
   if (job->picture)
      durations = { 0 };
   *frame_count = (int)frames.size();
   *hundredths = 0;
   for (int d : durations)
      *hundredths += d;
   ring_source source = { ring, &frames, -1 };
   return write_picture_file(folder, time(nullptr), [&](const char *temp) {
      return algif_save_frames(temp, (int)frames.size(), draw_frame, &source, durations.data(),
                               job->picture ? -1 : 0, ALGIF_SAVE_OPAQUE);
   }, path);
}

void save(save_job *job)
{
   ring_trim(&job->ring, job->end);
   std::string path;
   int frames = 0, hundredths = 0;
   errno = 0;
   int result = write_job(job, &path, &frames, &hundredths);
   int error = errno;
   std::string name = path.substr(path.rfind('/') + 1);
   if (result == 0) {
      struct stat st;
      long bytes = stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
      if (job->picture)
         printf("Pipkoro Fast Fly: saved %s (%ld bytes)\n", path.c_str(), bytes);
      else
         printf("Pipkoro Fast Fly: saved %s: %d frames, %d.%02d s, %ld bytes (the recording "
                "held %.1f MiB)\n",
                path.c_str(), frames, hundredths / 100, hundredths % 100, bytes,
                job->ring.peak_bytes / 1048576.0);
      fflush(stdout);
      set_title(game_title + " (saved " + name + ")");
   } else {
      std::string why = result == -1 && error ? strerror(error)
                        : result == -1        ? "the file could not be written"
                                              : "out of memory";
      fprintf(stderr, "Pipkoro Fast Fly: cannot save %s: %s\n", path.c_str(), why.c_str());
      set_title(game_title + " (cannot save " + name + ": " + why + ")");
   }
   std::lock_guard<std::mutex> hold(recorder_lock);
   (result == 0 ? counts.saved : counts.failed)++;
}

void run_saves(void)
{
   int64_t title_until = 0;   /* when the game's title comes back; 0: it is there */
   for (;;) {
      save_job *job = nullptr;
      std::string title;
      {
         std::unique_lock<std::mutex> hold(recorder_lock);
         auto ready = [] { return !saves.empty() || !title_wanted.empty() || no_more_saves; };
         if (title_until)
            saves_waiting.wait_for(hold, std::chrono::microseconds(title_until - now_us()),
                                   ready);
         else
            saves_waiting.wait(hold, ready);
         title.swap(title_wanted);
         if (!saves.empty()) {
            job = saves.front();
            saves.pop_front();
         } else if (no_more_saves && title.empty()) {
            break;
         }
      }
      if (!title.empty()) {
         show_title(title.c_str());
         title_until = now_us() + title_us;
      } else if (title_until && now_us() >= title_until) {
         show_title(game_title.c_str());
         title_until = 0;
      }
      if (job) {
         save(job);
         ring_free(&job->ring);
         delete job;
      }
   }
   if (title_until)
      show_title(game_title.c_str());
}

void free_pool(void)
{
   for (BITMAP *b : free_frames)
      destroy_bitmap(b);
   free_frames.clear();
   if (canvas)
      destroy_bitmap(canvas);
   canvas = nullptr;
}

}  // namespace

/* ---- The game's side ------------------------------------------------------- */

bool recorder_start(BITMAP *frame, const char *title)
{
   {
      std::lock_guard<std::mutex> hold(recorder_lock);
      game_title = title;
      folder = chosen_folder.empty() ? picture_folder() : chosen_folder;
      counts = recorder_counts();
      recording = no_more_captures = no_more_saves = false;
      title_wanted.clear();
      f9_pressed = f12_pressed = false;
      canvas = bitmap_like(frame);
      for (int i = 0; i < pool_size && canvas; i++) {
         BITMAP *b = bitmap_like(frame);
         if (!b)
            break;
         free_frames.push_back(b);
      }
      if ((int)free_frames.size() < pool_size) {
         free_pool();
         return false;
      }
   }
   try {
      change_thread = std::thread(run_changes);
      save_thread = std::thread(run_saves);
   } catch (const std::system_error &) {
      recorder_shutdown();
      return false;
   }
   keys_count = true;
   return true;
}

void recorder_use_folder(const std::string &folder)
{
   std::lock_guard<std::mutex> hold(recorder_lock);
   chosen_folder = folder;
}

void recorder_note_key(int scancode)
{
   if (scancode == KEY_F9)
      f9_pressed = true;
   else if (scancode == KEY_F12)
      f12_pressed = true;
}

void recorder_frame(BITMAP *frame, bool motion)
{
   if (!keys_count)
      return;
   bool toggle = motion && f9_pressed.exchange(false);
   bool picture = motion && f12_pressed.exchange(false);
   int64_t now = now_us();
   std::lock_guard<std::mutex> hold(recorder_lock);
   if (!recording && !toggle && !picture)
      return;
   if (toggle) {
      recording = !recording;
      captures.push_back({recording ? capture::START : capture::STOP, nullptr, now});
   }
   if (recording) {
      BITMAP *copy = copy_frame(frame);
      if (copy) {
         captures.push_back({capture::FRAME, copy, now});
         counts.frames++;
      }
   }
   if (picture) {
      BITMAP *copy = copy_frame(frame);
      if (copy)
         captures.push_back({capture::PICTURE, copy, now});
   }
   captures_waiting.notify_one();
}

void recorder_end_play(void)
{
   keys_count = false;
   std::lock_guard<std::mutex> hold(recorder_lock);
   if (recording) {
      recording = false;
      captures.push_back({capture::STOP, nullptr, now_us()});
      captures_waiting.notify_one();
   }
}

void recorder_shutdown(void)
{
   recorder_end_play();
   {
      std::lock_guard<std::mutex> hold(recorder_lock);
      no_more_captures = true;
      captures_waiting.notify_one();
   }
   if (change_thread.joinable())
      change_thread.join();
   {
      std::lock_guard<std::mutex> hold(recorder_lock);
      no_more_saves = true;
      saves_waiting.notify_one();
   }
   if (save_thread.joinable())
      save_thread.join();
   std::lock_guard<std::mutex> hold(recorder_lock);
   if (counts.copies > 0)
      printf("Pipkoro Fast Fly: the recorder copied %d frames under the game's lock, "
             "%lld us each on average, %lld us at most; %d could not be copied\n",
             counts.copies, (long long)(counts.copy_us_sum / counts.copies),
             (long long)counts.copy_us_max, counts.dropped);
   for (capture &c : captures)   /* none: the change thread took them all */
      if (c.frame)
         destroy_bitmap(c.frame);
   captures.clear();
   free_pool();
}

recorder_counts recorder_counted(void)
{
   std::lock_guard<std::mutex> hold(recorder_lock);
   return counts;
}
