/*
 * Checks how ParseDialogSelection turns a file dialog's result into full paths. Text with no NUL
 * is one path and is kept whole. Otherwise the part before the first NUL is the folder, and each
 * later NUL-separated name is joined to it with the given separator.
 */
#include "window/commands/dialog_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using Paths = std::vector<std::string>;

TEST(ParseDialogSelection, splitsTheFolderAndTheChosenNames) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    char separator;
    Paths expected;
  };
  // The "s literals build std::string values that keep their embedded NULs, which a plain C string
  // would end at. The root case shows the folder is not trimmed: "E:\" plus the separator gives a
  // doubled backslash.
  const std::vector<Case> cases = {
      {"one file", "/logs/b.kss", '/', {"/logs/b.kss"}},
      {"one file, name kept whole", "D:\\logs\\b.kss", '\\', {"D:\\logs\\b.kss"}},
      {"several files",
       "/logs\0b.kss\0A.kss\0c.kss"s,
       '/',
       {"/logs/b.kss", "/logs/A.kss", "/logs/c.kss"}},
      {"backslash", "D:\\logs\0b.kss\0A.kss"s, '\\', {"D:\\logs\\b.kss", "D:\\logs\\A.kss"}},
      {"root folder", "E:\\\0a.kss\0b.kss"s, '\\', {"E:\\\\a.kss", "E:\\\\b.kss"}},
      {"trailing NUL gives an empty name", "/logs\0a.kss\0"s, '/', {"/logs/a.kss", "/logs/"}},
      {"folder only", "/logs\0"s, '/', {"/logs/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDialogSelection(c.text, c.separator), c.expected);
  }
}

}  // namespace
}  // namespace quorvex
