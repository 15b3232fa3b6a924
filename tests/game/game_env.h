// Start-up for the game's tests: Allegro's normal system driver on the
// private Xvfb display that tests/support/xvfb-run.sh gives the test.  The
// game's callbacks need the timer driver and play_midi needs the sound
// system, neither of which exists under SYSTEM_NONE; no graphics mode is
// set: the tests point screen at a memory bitmap.
#pragma once

#include "puko_fast_fly.h"

#include <string>
#include <vector>

// Aborts with a message when there is no DISPLAY to use.
void check_test_display();

// check_test_display(), then Allegro with timer and (silent) sound drivers,
// 24-bit colour, screen pointed at a new 640x480 memory bitmap, and the
// game's tune loaded from beep_path so that catches really call play_midi.
// Message boxes go to record_message instead of a window.
void start_game_allegro(const char *beep_path);

// Every text shown through the game's show_message since the last clear.
extern std::vector<std::string> shown_messages;
void record_message(const char *text);

// A w x h bitmap in the current (24-bit) depth, filled with one colour.
BITMAP *solid_bitmap(int w, int h, int r, int g, int b);
