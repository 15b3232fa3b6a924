// libFuzzer target: bytes as the description of a raw animation, written
// and read back (see harness.h).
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
   std::string problem = harness_roundtrip(data, size);
   if (!problem.empty()) {
      fprintf(stderr, "fuzz_roundtrip: %s\n", problem.c_str());
      abort();
   }
   return 0;
}
