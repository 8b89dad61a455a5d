#include "decoder/log_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using Paths = std::vector<std::string>;

TEST(SortLogSet, ordersByNameWithoutRegardToLetterCase) {
  struct Case {
    Paths given;
    Paths expected;
  };
  const std::vector<Case> cases = {
      {{"/logs/b.kss", "/logs/A.kss", "/logs/c.kss"},
       {"/logs/A.kss", "/logs/b.kss", "/logs/c.kss"}},
      {{"/logs/C.KSS", "/logs/a.kss", "/logs/B.kss"},
       {"/logs/a.kss", "/logs/B.kss", "/logs/C.KSS"}},
      {{"/logs/log2.kss", "/logs/LOG10.kss", "/logs/log1.kss"},
       {"/logs/log1.kss", "/logs/LOG10.kss", "/logs/log2.kss"}},
      {{"/logs/ab.kss", "/logs/a.kss", "/logs/AB"}, {"/logs/a.kss", "/logs/AB", "/logs/ab.kss"}},
      // Names that differ only in case keep the order they were given in.
      {{"/logs/x.KSS", "/logs/X.kss", "/logs/a.kss"},
       {"/logs/a.kss", "/logs/x.KSS", "/logs/X.kss"}},
      {{"/logs/X.kss", "/logs/x.KSS"}, {"/logs/X.kss", "/logs/x.KSS"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    Paths paths = c.given;
    SortLogSet(paths);
    EXPECT_EQ(paths, c.expected);
  }
}

// Enough names that a sort which is not stable would reorder equal ones.
TEST(SortLogSet, keepsTheGivenOrderOfNamesEqualButForCase) {
  auto spelling = [](std::string name, int variant) {
    for (std::size_t i = 0; i < 5; ++i)
      if ((variant >> i & 1) != 0) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    return name;
  };
  Paths given;
  Paths firstGroup;
  Paths secondGroup;
  for (int variant = 0; variant < 32; ++variant) {
    // Each group's spellings in an order of their own, the groups interleaved.
    secondGroup.push_back("/logs/" + spelling("zzzzz.kss", (variant * 7) % 32));
    firstGroup.push_back("/logs/" + spelling("aaaaa.kss", (variant * 13 + 5) % 32));
    given.push_back(secondGroup.back());
    given.push_back(firstGroup.back());
  }
  Paths expected = firstGroup;
  expected.insert(expected.end(), secondGroup.begin(), secondGroup.end());
  SortLogSet(given);
  EXPECT_EQ(given, expected);
}

TEST(LogPathLess, comparesLettersCaseInsensitively) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const std::vector<Case> cases = {
      {"a", "B", true},    {"B", "a", false},    {"A", "a", false},  {"a", "A", false},
      {"ab", "ABC", true}, {"ABC", "ab", false}, {"", "a", true},    {"a", "", false},
      {"Z", "z", false},   {"y", "Z", true},     {"a1", "A2", true}, {"A2", "a1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(LogPathLess(c.a, c.b), c.less);
  }
}

}  // namespace
}  // namespace quorvex
