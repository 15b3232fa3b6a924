// libFuzzer target: arbitrary bytes as a GIF stream, then drawing and
// writing back whatever the reader accepts (see harness.h).
#include "allegro_headless.h"
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   start_allegro_headless();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string problem = harness_load_render_write(data, size);
   if (!problem.empty()) {
      fprintf(stderr, "fuzz_load: %s\n", problem.c_str());
      abort();
   }
   return 0;
}
