/*
 * recorder.h - the game records itself: F12 saves the picture on the
 * screen as a GIF, F9 starts a recording of play and F9 again saves it as
 * an animated GIF (the last minute at most).  recorder.cpp says how the
 * work is split between the game's timer thread and the recorder's own two
 * threads; this header is what the game calls (recorder_logic.h has the
 * parts the threads are made of, for the tests).
 *
 * Files are named pipkoro-YYYYMMDD-HHMMSS.gif after the local time of the
 * save (-2, -3, ... added when that name is taken) and go to the folder
 * the game chooses (recorder_use_folder), by default $XDG_PICTURES_DIR
 * when it is set and not empty, else the working folder.  The window title says for a few seconds what was saved (or that
 * a save failed, which stderr says too), then shows the game's title again.
 */
#ifndef RECORDER_H
#define RECORDER_H

#include <allegro.h>

#include <string>

/* Starts the recorder's threads for frames of frame's size and depth (the
 * back buffer) and makes their bitmaps: from now on F9 and F12 count.
 * game_title is the title to come back to after a message.  Returns false,
 * with nothing started, when memory or a thread cannot be had: the game
 * then plays without recording. */
bool recorder_start(BITMAP *frame, const char *game_title);

/* The folder files go to from the next recorder_start on, instead of
 * picture_folder()'s (recorder_logic.h); empty gives that one back.  The
 * game calls it with the folder its options, settings or desktop choose. */
void recorder_use_folder(const std::string &folder);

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

#endif
