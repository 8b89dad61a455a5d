#include "push/field_names.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quorvex::push {
namespace {

TEST(FieldNameTest, spellsCaptionsInTheDocumentedForm) {
  struct Case {
    const char* caption;
    const char* field;
  };
  const Case cases[] = {
      {"Packet Counter", "packet_counter"}, {"-Y Temp", "minus_y_temp"},
      {"+Y Temp", "plus_y_temp"},           {"RF Power refl", "rf_power_refl"},
      {"Boost1 Volt", "boost1_volt"},       {"Input 1 Curr", "input_1_curr"},
      {"  Two  Blanks ", "two_blanks"},     {"a/b=c,d", "a_b_c_d"},
      {"+", "plus"},                        {"x-y", "x_y"},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldName(c.caption), c.field) << c.caption;
}

TEST(FieldNameTest, theFortyOneFieldsAreDistinctAndValid) {
  // Lower-case letters, digits and underscores, beginning with a letter: a
  // field key without escapes, and a valid metric name once VictoriaMetrics
  // puts "quorvex_" in front.
  const std::regex valid("[a-z][a-z0-9_]*[a-z0-9]");
  std::set<std::string> seen;
  for (const std::string& name : ParameterFieldNames()) {
    EXPECT_TRUE(std::regex_match(name, valid)) << name;
    EXPECT_EQ(name.find("__"), std::string::npos) << name;
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kParameterCount));
}

}  // namespace
}  // namespace quorvex::push
