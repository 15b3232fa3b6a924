// Saves pictures (any format Allegro loads: the truecolour benchmark gives
// 24-bit BMPs) as one animation with algif_save_animation_ex, as a program
// drawing at 32 bits would: bench/truecolour.sh times it beside other
// encoders.
//
//   encode_frames OUT.gif QUALITY DITHER FRAME...
//
// QUALITY 1..100 (0: the default), DITHER 0 or 1.  Prints the seconds the
// save took (loading the pictures not counted).  Exit status 1 when a
// picture cannot be loaded or the save fails.
#include "algif.h"
#include "allegro_headless.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

int main(int argc, char **argv)
{
   if (argc < 5) {
      fprintf(stderr, "usage: encode_frames OUT.gif QUALITY DITHER FRAME...\n");
      return 1;
   }
   start_allegro_headless();
   set_color_depth(32);
   set_color_conversion(COLORCONV_TOTAL);
   std::vector<BITMAP *> frames;
   for (int i = 4; i < argc; i++) {
      BITMAP *b = load_bitmap(argv[i], NULL);
      if (!b) {
         fprintf(stderr, "cannot load %s\n", argv[i]);
         return 1;
      }
      frames.push_back(b);
   }
   int flags = ALGIF_SAVE_QUALITY(atoi(argv[2])) | (atoi(argv[3]) ? 0 : ALGIF_SAVE_NO_DITHER);
   timespec t0, t1;
   clock_gettime(CLOCK_MONOTONIC, &t0);
   int result = algif_save_animation_ex(argv[1], frames.data(), (int)frames.size(), NULL, 0,
                                        flags);
   clock_gettime(CLOCK_MONOTONIC, &t1);
   if (result != 0) {
      fprintf(stderr, "saving %s failed: %d\n", argv[1], result);
      return 1;
   }
   printf("%.3f\n", (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9);
   for (BITMAP *b : frames)
      destroy_bitmap(b);
   return 0;
}
