#include "game_env.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

std::vector<std::string> shown_messages;

void record_message(const char *text)
{
   shown_messages.push_back(text);
}

namespace {

pid_t xvfb_pid;

void stop_test_display()
{
   if (xvfb_pid > 0) {
      kill(xvfb_pid, SIGTERM);
      waitpid(xvfb_pid, NULL, 0);
      xvfb_pid = 0;
   }
}

[[noreturn]] void give_up(const char *what)
{
   fprintf(stderr, "game test set-up: %s\n", what);
   stop_test_display();
   _exit(2);
}

}  // namespace

void start_test_display()
{
   if (xvfb_pid)
      return;
   int fds[2];
   if (pipe(fds) != 0)
      give_up("pipe failed");
   xvfb_pid = fork();
   if (xvfb_pid < 0)
      give_up("fork failed");
   if (xvfb_pid == 0) {
      close(fds[0]);
      char fd[16];
      snprintf(fd, sizeof fd, "%d", fds[1]);
      /* Xvfb's chatter is not the test's output, and holding the test's
       * output pipes open would keep whoever reads them waiting; it ends
       * with the test, even one that a sanitizer stops at once. */
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "800x600x24",
             "-nolisten", "tcp", (char *)NULL);
      _exit(127);
   }
   close(fds[1]);
   /* Xvfb writes the display number it chose once it accepts clients. */
   char number[32] = {0};
   size_t got = 0;
   while (got < sizeof number - 1) {
      ssize_t n = read(fds[0], number + got, 1);
      if (n <= 0 || number[got] == '\n')
         break;
      got++;
   }
   close(fds[0]);
   number[got] = 0;
   if (got == 0)
      give_up("Xvfb did not start (is the xvfb package installed?)");
   std::string display = ":" + std::string(number);
   setenv("DISPLAY", display.c_str(), 1);
   atexit(stop_test_display);
}

void start_game_allegro(const char *beep_path)
{
   start_test_display();
   if (allegro_init() != 0)
      give_up(allegro_error);
   if (install_timer() != 0)
      give_up("install_timer failed");
   if (install_sound(DIGI_NONE, MIDI_NONE, NULL) != 0)
      give_up(allegro_error);
   set_color_depth(24);
   screen = create_bitmap(640, 480);
   beep = load_midi(beep_path);
   if (!screen || !beep)
      give_up("cannot make the screen bitmap or load the tune");
   show_message = record_message;
}

BITMAP *solid_bitmap(int w, int h, int r, int g, int b)
{
   BITMAP *bmp = create_bitmap(w, h);
   clear_to_color(bmp, makecol(r, g, b));
   return bmp;
}
