// libFuzzer target: arbitrary bytes read by the codec and by giflib, which
// must agree or differ only in a documented class (see differential.h).
#include "differential.h"
#include "allegro_headless.h"
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   start_allegro_headless();
   return 0;
}

// Inputs whose images hold more pixels than this in all are passed over
// and kept out of the corpus: both decoders spend time in proportion to the
// pixels, and such inputs explore nothing that smaller ones do not.  (The
// limits and large images have their regression files and tests.)
const long MAX_FUZZ_PIXELS = 1L << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (differential_pixels(data, size) > MAX_FUZZ_PIXELS)
      return -1;
   std::string problem = differential_check(data, size, nullptr);
   if (!problem.empty()) {
      fprintf(stderr, "fuzz_giflib: %s\n", problem.c_str());
      abort();
   }
   return 0;
}
