// Every file under fuzz/regressions/ goes through both fuzz harnesses, the
// code that found it: each one once crashed, leaked, hung or broke a check,
// as its name says.
#include "harness.h"
#include "hostile.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

std::vector<std::string> files_under(const std::string &dir, const std::string &suffix)
{
   std::vector<std::string> found;
   DIR *d = opendir(dir.c_str());
   if (!d)
      return found;
   while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == ".git" || name.rfind("build", 0) == 0)
         continue;
      std::string path = dir + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0)
         continue;
      if (S_ISDIR(st.st_mode)) {
         std::vector<std::string> more = files_under(path, suffix);
         found.insert(found.end(), more.begin(), more.end());
      }
      else if (S_ISREG(st.st_mode) && name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
         found.push_back(path);
      }
   }
   closedir(d);
   std::sort(found.begin(), found.end());
   return found;
}

ALGIF_RAW_ANIMATION *load_bytes(const bytes &data)
{
   PACKFILE *f = harness_open_memory(data.data(), data.size());
   ALGIF_RAW_ANIMATION *anim = (ALGIF_RAW_ANIMATION *)load_object(f, (long)data.size());
   pack_fclose(f);
   return anim;
}

TEST(FuzzRegressions, EveryFileRunsCleanThroughBothHarnesses)
{
   start_allegro_headless();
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
