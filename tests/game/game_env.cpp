/*
 * Test set-up for the game. start_game_allegro brings up Allegro on the test display, makes the
 * screen bitmap, loads the tune and sends the game's message boxes to record_message, which
 * collects their texts in shown_messages. Any failing step ends the process through give_up.
 */
#include "game_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

std::vector<std::string> shown_messages;

void record_message(const char *text)
{
   shown_messages.push_back(text);
}

namespace {

[[noreturn]] void give_up(const char *what)
{
   fprintf(stderr, "game test set-up: %s\n", what);
   // _exit ends the process at once, running no atexit handlers or static destructors, and exit
   // status 2 marks a set-up failure.
   _exit(2);
}

}  // namespace

void check_test_display()
{
   const char *display = getenv("DISPLAY");
   // An empty DISPLAY counts as no display.
   if (!display || !*display)
      give_up("no DISPLAY: run under tests/support/xvfb-run.sh");
}

void start_game_allegro(const char *beep_path)
{
   check_test_display();
   if (allegro_init() != 0)
      give_up(allegro_error);
   if (install_timer() != 0)
      give_up("install_timer failed");
   if (install_sound(DIGI_NONE, MIDI_NONE, NULL) != 0)
      give_up(allegro_error);
   set_color_depth(24);
   screen = create_bitmap(640, 480);
   beep = load_midi(beep_path);
   // Both pointers are checked only after both attempts, so either one being null stops the run.
   if (!screen || !beep)
      give_up("cannot make the screen bitmap or load the tune");
   // From here on, the game's message texts pile up in shown_messages until a test clears it.
   show_message = record_message;
}

BITMAP *solid_bitmap(int w, int h, int r, int g, int b)
{
   BITMAP *bmp = create_bitmap(w, h);
   clear_to_color(bmp, makecol(r, g, b));
   return bmp;
}
