/*
 * Checks the parameter table at compile time and looks parameters up by caption or by index. One
 * static_assert proves that each row's index equals its position, which lets at() index the array
 * directly. Another proves that every field lies within positions 18 to 108 and overlaps neither
 * another field nor the tag at 100 to 103.
 */
#include "decoder/parameter_catalogue.h"

#include <cassert>

namespace quorvex {
namespace {

constexpr bool IndicesMatchPositions() {
  for (int i = 0; i < kParameterCount; ++i)
    if (kParameterRows[static_cast<std::size_t>(i)].index != i) return false;
  return true;
}
static_assert(IndicesMatchPositions());

// Every field lies in the information field within a telemetry frame's first
// 108 bytes, and no two fields, nor a field and the tag, overlap.
constexpr int FieldWidth(FieldKind kind) {
  return kind == FieldKind::UInt16 || kind == FieldKind::Int16 ? 2 : 1;
}
constexpr bool FieldsAreApart() {
  bool taken[109] = {};
  for (int p = 100; p <= 103; ++p) taken[p] = true;  // tag
  for (const ParameterInfo& row : kParameterRows) {
    for (int p = row.position; p < row.position + FieldWidth(row.kind); ++p) {
      // Positions are 1-based up to 108, so taken has 109 slots. An Int16 starting at 108 would
      // reach 109 and fail the check.
      if (p < 18 || p > 108 || taken[p]) return false;
      taken[p] = true;
    }
  }
  return true;
}
static_assert(FieldsAreApart());

}  // namespace

int ParameterCatalogue::findCaption(std::string_view caption) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const ParameterInfo& row : kParameterRows) {
    // A length mismatch rules a row out before any character is compared.
    if (row.caption.size() != caption.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < caption.size() && same; ++i)
      same = fold(row.caption[i]) == fold(caption[i]);
    if (same) return row.index;
  }
  return -1;
}

const ParameterInfo& ParameterCatalogue::at(int index) {
  assert(index >= 0 && index < kParameterCount);
  return kParameterRows[static_cast<std::size_t>(index)];
}

}  // namespace quorvex
