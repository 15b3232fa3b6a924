/*
 * Starts Allegro headless and registers the codec once per process; if Allegro cannot start, it
 * aborts with a message.
 */
#include "allegro_headless.h"

#include "algif.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

void start_allegro_headless()
{
   static bool started = false;
   if (started)
      return;
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "install_allegro(SYSTEM_NONE) failed\n");
      abort();
   }
   algif_init();
   started = true;
}
