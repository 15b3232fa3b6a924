/*
 * recorder.h - the game records itself: F12 saves the picture on the
 * screen as a GIF, F9 starts a recording of play and F9 again saves it as
 * an animated GIF (the last minute at most).  recorder.cpp says how the
 * work is split between the game's timer thread and the recorder's own two
 * threads; this header is what the game and the tests call.
 *
 * Files are named pipkoro-YYYYMMDD-HHMMSS.gif after the local time of the
 * save (-2, -3, ... added when that name is taken) and go to
 * $XDG_PICTURES_DIR when it is set and not empty, else to the working
 * folder.  The window title says for a few seconds what was saved (or that
 * a save failed, which stderr says too), then shows the game's title again.
 */
#ifndef RECORDER_H
#define RECORDER_H

#include <allegro.h>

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

/* Starts the recorder's threads for frames of frame's size and depth (the
 * back buffer) and makes their bitmaps: from now on F9 and F12 count.
 * game_title is the title to come back to after a message.  Returns false,
 * with nothing started, when memory or a thread cannot be had: the game
 * then plays without recording. */
bool recorder_start(BITMAP *frame, const char *game_title);

/* Notes a press of F9 or F12 (a scancode from Allegro's keyboard thread,
 * bit 7 set for a release, which is ignored).  Only sets a flag: the press
 * is acted on at the next motion frame, however short the tap. */
void recorder_note_key(int scancode);

/* A finished frame, handed over by the timer thread with game_lock held,
 * right after display(): copied while a recording runs.  motion: the frame
 * of a motion tick (puko_move), the one that stays on the screen for a
 * tick; F9 and F12 are acted on there, so that F12's picture is one a
 * player saw. */
void recorder_frame(BITMAP *frame, bool motion);

/* Play is over (ESC, no lives, the last result): a recording running is
 * ended now and saved; F9 and F12 no longer count. */
void recorder_end_play(void);

/* Waits until every save asked for is written, then ends the threads and
 * frees everything.  Call after the timer callbacks are stopped. */
void recorder_shutdown(void);

/* Sets the window title (set_window_title by default); the tests redirect
 * it.  Called by the recorder's save thread only. */
extern void (*show_title)(const char *text);

/* ---- The parts, for the tests ------------------------------------------ */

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

/* The frames of a GIF made from frames finished at times[0..n-1] (µs) of
 * play that ended at end: which ones (indices into times) and how long
 * each lasts in hundredths.  Boundaries are the times rounded to
 * hundredths from times[0], so the durations add up to the play's length
 * rounded; a frame that would last less than two hundredths (a clock
 * frame drawn just before a motion frame) is left out, the frame before it
 * lasting the longer, since players stretch such short frames. */
void gif_timing(const std::vector<int64_t> &times, int64_t end, std::vector<int> *frames,
                std::vector<int> *hundredths);

/* folder/pipkoro-YYYYMMDD-HHMMSS.gif for the local time when, with -2, -3,
 * ... before ".gif" while the name is taken. */
std::string picture_path(const std::string &folder, time_t when);

/* The folder that files go to: $XDG_PICTURES_DIR, else ".". */
std::string picture_folder(void);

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
