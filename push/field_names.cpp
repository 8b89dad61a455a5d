/*
 * Turns parameter captions into line-protocol field names and keeps one table of them for all
 * parameters, built from the catalogue's captions on first use.
 */
#include "push/field_names.h"

namespace quorvex::push {

std::string FieldName(std::string_view caption) {
  std::string name;
  bool gap = false;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) {
      if (gap && !name.empty()) name.push_back('_');
      gap = false;
      // Only upper-case letters are at or below 'Z', so just those are lowered.
      name.push_back(letter && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (name.empty() && !gap && (c == '+' || c == '-')) {
      // A sign in front names a side (+X, -X); it is spelt out, not dropped.
      name.append(c == '+' ? "plus" : "minus");
      // So the next letter gets its '_': "+Y" gives "plus_y"; a sign after a space is only a gap.
      gap = true;
    } else {
      gap = true;
    }
  }
  return name;
}

const std::array<std::string, kParameterCount>& ParameterFieldNames() {
  static const std::array<std::string, kParameterCount> names = [] {
    std::array<std::string, kParameterCount> made;
    for (int i = 0; i < kParameterCount; ++i)
      made[static_cast<std::size_t>(i)] = FieldName(ParameterCatalogue::caption(i));
    return made;
  }();
  return names;
}

}  // namespace quorvex::push
