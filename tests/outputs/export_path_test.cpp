/*
 * Checks that `ExportPath` replaces only the file name's last extension with the given one, adding
 * it when the name has none. Dots in directory names are left untouched, whatever the old
 * extension's case or text.
 */
#include "outputs/export_path.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ExportPathTest, replacesTheLastExtensionOfTheFileNameOnly) {
  struct Case {
    std::string log;
    std::string csv;
  };
  const Case cases[] = {
      {"/sat/pass.kss", "/sat/pass.csv"},
      {"/sat/2017.07.11/pass.kss", "/sat/2017.07.11/pass.csv"},
      {"/sat/2017.07.11/pass", "/sat/2017.07.11/pass.csv"},
      {"/sat/pass.2017.07.11.KSS", "/sat/pass.2017.07.11.csv"},
      {"/sat/pass.txt", "/sat/pass.csv"},
      {"pass.kss", "pass.csv"},
      {"pass", "pass.csv"},
      {"/sat/my passes/pass one.kss", "/sat/my passes/pass one.csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportPath(c.log, ".csv"), c.csv) << c.log;
  EXPECT_EQ(ExportPath("/sat/pass.kss", ".tlm"), "/sat/pass.tlm");
}

}  // namespace
}  // namespace quorvex
