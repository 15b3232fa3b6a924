// The main of the codec's GoogleTest programs: Allegro starts headless
// (allegro_headless.h) once, as a global test environment, before the first
// test, so that no test has to start it itself.
#include "allegro_headless.h"

#include <gtest/gtest.h>

namespace {

struct allegro_headless : testing::Environment {
   void SetUp() override { start_allegro_headless(); }
};

}  // namespace

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   testing::AddGlobalTestEnvironment(new allegro_headless);
   return RUN_ALL_TESTS();
}
