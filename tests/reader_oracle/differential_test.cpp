// The differential check against giflib (fuzz/differential.h) on the files
// that the fuzz targets keep: each documented class of difference has its
// file, fuzz/regressions/differs-CLASS.gif, which must fall in exactly that
// class; every other regression file must agree with giflib or fall in a
// documented class; and the table of classes in docs/fidelity.md must have
// a row for every class.
#include "differential.h"
#include "harness.h"
#include "files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string REGRESSIONS = SOURCE_ROOT "/fuzz/regressions";

std::string joined(const std::set<std::string> &names)
{
   std::string all;
   for (const std::string &n : names)
      all += (all.empty() ? "" : ", ") + n;
   return all.empty() ? "none" : all;
}

TEST(Differential, EachClassFileFallsInExactlyItsClass)
{
   ASSERT_GE(difference_classes().size(), 10u);
   for (const difference_class &c : difference_classes()) {
      std::string file = std::string("differs-") + c.name + ".gif";
      SCOPED_TRACE(file);
      bytes data = read_file(REGRESSIONS + "/" + file);
      ASSERT_FALSE(data.empty()) << "no regression file for the class";
      std::set<std::string> classes;
      EXPECT_EQ("", differential_check(data.data(), data.size(), &classes));
      EXPECT_EQ(std::set<std::string>{ c.name }, classes)
         << "have classes " << joined(classes) << ", want " << c.name;
   }
}

TEST(Differential, EveryRegressionFileAgreesOrFallsInAClass)
{
   std::set<std::string> known;
   for (const difference_class &c : difference_classes())
      known.insert(std::string("differs-") + c.name + ".gif");
   std::vector<std::string> paths = files_under(REGRESSIONS, ".gif");
   ASSERT_FALSE(paths.empty());
   for (const std::string &path : paths) {
      std::string name = path.substr(path.rfind('/') + 1);
      SCOPED_TRACE(name);
      if (name.rfind("differs-", 0) == 0) {
         EXPECT_TRUE(known.count(name)) << "names no documented class";
      }
      bytes data = read_file(path);
      EXPECT_EQ("", differential_check(data.data(), data.size(), nullptr));
   }
}

TEST(Differential, FidelityReportHasARowForEveryClass)
{
   bytes text = read_file(SOURCE_ROOT "/docs/fidelity.md");
   std::string report(text.begin(), text.end());
   ASSERT_FALSE(report.empty());
   // A row of the table of classes, whose files are differs-CLASS.gif.
   ASSERT_NE(std::string::npos, report.find("| class (file `differs-CLASS.gif`) |"));
   for (const difference_class &c : difference_classes()) {
      std::string row = std::string("\n| `") + c.name + "`";
      EXPECT_NE(std::string::npos, report.find(row))
         << "docs/fidelity.md has no row for " << c.name;
   }
}

}  // namespace
