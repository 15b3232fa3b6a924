/*
 * recorder_logic.h - what the recorder's threads (recorder.cpp) are made
 * of, apart from the threads: the ring of frame changes a recording keeps,
 * the GIF's timing, and the files' names.  None of it takes a lock or
 * knows a thread; the tests and the benchmarks drive it directly.  The end
 * of the header has the two hooks recorder.cpp gives the tests.
 */
#ifndef RECORDER_LOGIC_H
#define RECORDER_LOGIC_H

#include <allegro.h>

#include "program_kit.h"

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <deque>
#include <string>
#include <vector>

/* A recording keeps at most this much play, and at most this many bytes of
 * frame changes; past either, its oldest frames are dropped.  A minute of
 * the game's play takes 16 to 18 MiB (docs/recording.md), so the bytes
 * bound only a screen changing far more than the game's does. */
const int64_t recording_max_us = 60 * 1000000LL;
const size_t recording_max_bytes = 48u << 20;

/* ---- The ring ------------------------------------------------------------ */

/* A recording: its first kept frame whole, then, per later frame, the
 * spans of rows in which it differs from the frame before it.  A span is
 * y, x and n (three 16-bit numbers) and the n pixels' bytes. */
struct frame_change {
   int64_t time;                        /* µs, when the frame was finished */
   std::vector<unsigned char> spans;
};
struct frame_ring {
   BITMAP *base = nullptr;              /* the first kept frame */
   int64_t base_time = 0;
   BITMAP *newest = nullptr;            /* the last frame, whole, to compare with */
   std::deque<frame_change> changes;
   size_t bytes = 0;                    /* of all spans */
   size_t peak_bytes = 0;
   int64_t max_us = recording_max_us;
   size_t max_bytes = recording_max_bytes;
};

/* A new memory bitmap of b's size and depth, cleared, so that its pages
 * are touched: the first write to a fresh page costs about 10 µs, which
 * the copy under the game's lock must not pay (a 640x480x24 frame has 225
 * of them).  Null when memory runs out. */
BITMAP *bitmap_like(BITMAP *b);

/* Copies the pixels of from into to (memory bitmaps of one size and
 * depth): what the recorder does under the game's lock. */
void copy_picture(BITMAP *from, BITMAP *to);

/* Adds frame, finished at time (µs), to the ring and drops the oldest
 * frames past the ring's bounds.  The ring takes frame and gives back a
 * bitmap of the same kind for the caller to reuse (null for the first
 * frame: base and newest then need one more, which it makes).  Returns
 * null also when memory runs out; the frame is then not added. */
BITMAP *ring_add(frame_ring *ring, BITMAP *frame, int64_t time, bool *failed);

/* Drops the oldest frames until the ring holds no more than its bounds
 * with play ending at end (µs). */
void ring_trim(frame_ring *ring, int64_t end);

/* Frees the ring's bitmaps and changes. */
void ring_free(frame_ring *ring);

/* Frames in the ring (the base and one per change). */
int ring_frames(const frame_ring *ring);

/* Draws ring frame k into canvas (of the frames' size and depth), from the
 * frame in it, at, when that is not past k (else from the base); returns
 * the frame now in canvas (k). */
int ring_draw(const frame_ring *ring, int k, BITMAP *canvas, int at);

/* ---- The GIF's timing ---------------------------------------------------- */

/* The frames of a GIF made from frames finished at times[0..n-1] (µs) of
 * play that ended at end: which ones (indices into times) and how long
 * each lasts in hundredths.  Boundaries are the times rounded to
 * hundredths from times[0], so the durations add up to the play's length
 * rounded; a frame that would last less than two hundredths (a clock
 * frame drawn just before a motion frame) is left out, the frame before it
 * lasting the longer, since players stretch such short frames. */
void gif_timing(const std::vector<int64_t> &times, int64_t end, std::vector<int> *frames,
                std::vector<int> *hundredths);

/* ---- The files ------------------------------------------------------------ */

/* The n-th name (n = 1, 2, ...) for a file saved at the local time when:
 * folder/pipkoro-YYYYMMDD-HHMMSS.gif, then with -2, -3, ... before ".gif". */
std::string picture_path(const std::string &folder, time_t when, int n);

/* The folder that files go to: $XDG_PICTURES_DIR, else ".". */
std::string picture_folder(void);

/* Writes a file into folder under the first of picture_path's names for
 * when that is free, through write_new (program_kit.h): the file appears whole
 * or not at all, and two saves in one second, even at once, never share a
 * name or overwrite a file.  Sets *path to the name taken.  Returns 0, the
 * writer's failure, or -1 with errno set. */
int write_picture_file(const std::string &folder, time_t when, const file_writer &write,
                       std::string *path);

/* ---- recorder.cpp's hooks for the tests ------------------------------------ */

/* Sets the window title (set_window_title by default); the tests redirect
 * it.  Called by the recorder's save thread only. */
extern void (*show_title)(const char *text);

/* What the recorder counted since it started, for the tests and the
 * closing line on stdout. */
struct recorder_counts {
   int frames;           /* copied for recordings */
   int copies;           /* copied in all, pictures too */
   int dropped;          /* not copied: no free slot (the saving fell behind) */
   int saved, failed;    /* files */
   int64_t copy_us_max;  /* longest copy under the game's lock, µs */
   int64_t copy_us_sum;  /* all copies together */
   size_t peak_bytes;    /* largest ring of a recording */
};
recorder_counts recorder_counted(void);

#endif
