// Every file under fuzz/regressions/ goes through both fuzz harnesses, the
// code that found it: each one once crashed, leaked, hung or broke a check,
// as its name says.
#include "harness.h"

#include "files.h"

#include <gtest/gtest.h>

TEST(FuzzRegressions, EveryFileRunsCleanThroughBothHarnesses)
{
   int replayed = 0;
   for (const std::string &path : files_under(SOURCE_ROOT "/fuzz/regressions", "")) {
      if (path.size() > 3 && (path.substr(path.size() - 3) == ".md" ||
                              path.substr(path.size() - 3) == ".py"))
         continue;   // the folder's notes and the script that makes its files
      SCOPED_TRACE(path);
      bytes data = read_file(path);
      ASSERT_FALSE(data.empty());
      EXPECT_EQ("", harness_load_render_write(data.data(), data.size()));
      EXPECT_EQ("", harness_roundtrip(data.data(), data.size()));
      replayed++;
   }
   RecordProperty("replayed", replayed);
}
