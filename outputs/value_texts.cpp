#include "outputs/value_texts.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decoder/number_format.h"

namespace quorvex {
namespace {

// The shortest round-trip text of a whole number of at most 15 digits: its
// digits, or the scientific form where that is shorter (100000 is "1e+05"),
// as the standard library's shortest conversion chooses.
char* WriteShortestInteger(char* out, std::int64_t value) {
  if (value < 0) *out++ = '-';
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
  if (magnitude < 100000) return WriteUnsigned(out, magnitude);
  const int digits = CountDigits(magnitude);
  int zeros = 0;
  while (magnitude % 10 == 0) {
    magnitude /= 10;
    ++zeros;
  }
  const int mantissa = digits - zeros;
  const int exponent = digits - 1;
  const int scientific = mantissa + (mantissa > 1 ? 1 : 0) + 2 + (exponent < 100 ? 2 : 3);
  if (scientific >= digits) {
    out = WriteUnsigned(out, magnitude);
    std::memset(out, '0', static_cast<std::size_t>(zeros));
    return out + zeros;
  }
  char mantissaDigits[20];
  const int length = static_cast<int>(WriteUnsigned(mantissaDigits, magnitude) - mantissaDigits);
  *out++ = mantissaDigits[0];
  if (length > 1) {
    *out++ = '.';
    std::memcpy(out, mantissaDigits + 1, static_cast<std::size_t>(length - 1));
    out += length - 1;
  }
  *out++ = 'e';
  *out++ = '+';
  if (exponent < 10) *out++ = '0';  // at least two exponent digits
  return WriteUnsigned(out, static_cast<std::uint64_t>(exponent));
}

// A scale whose values are whole numbers: raw readings times a whole factor.
constexpr bool IsWholeScale(FieldScale scale) {
  return scale.offset == 0 && scale.divisor == 1.0 && scale.base == 0.0 &&
         scale.factor == static_cast<double>(static_cast<int>(scale.factor));
}

// The raw reading that decodes to exactly `value`, or false when there is
// none. The scale is undone step by step; the nearest reading is then
// checked by decoding it again, so a value that no frame can carry (or -0,
// NaN, a value off by one bit) is never mistaken for a field value.
template <FieldKind kKind, FieldScale kScale>
bool RawOfValue(double value, int& raw) {
  double t = value;
  if constexpr (kScale.base != 0.0) t -= kScale.base;
  // A product by the reciprocal may be a bit off; the check below decides.
  if constexpr (kScale.factor != 1.0) t *= 1.0 / kScale.factor;
  if constexpr (kScale.divisor != 1.0) t *= kScale.divisor;
  if constexpr (kScale.offset != 0) t += kScale.offset;
  if (!(t > LowestRaw(kKind) - 0.5 && t < HighestRaw(kKind) + 0.5)) return false;
  const int nearest = static_cast<int>(t + (t >= 0 ? 0.5 : -0.5));
  if (std::bit_cast<std::uint64_t>(ScaledValue<kScale>(nearest)) !=
      std::bit_cast<std::uint64_t>(value))
    return false;
  raw = nearest;
  return true;
}

// A value text in a fixed slot, copied whole: one copy of known size beats
// one of the text's own length.
struct TextSlot {
  std::uint8_t length;
  char text[kValueTextRoom - 1];
};
static_assert(sizeof(TextSlot) == kValueTextRoom);

template <typename Format>
std::vector<TextSlot> BuildTable(int lowest, int highest, Format format) {
  std::vector<TextSlot> table(static_cast<std::size_t>(highest - lowest + 1));
  for (int raw = lowest; raw <= highest; ++raw) {
    const std::string text = format(raw);
    assert(text.size() < sizeof TextSlot::text);
    TextSlot& slot = table[static_cast<std::size_t>(raw - lowest)];
    slot.length = static_cast<std::uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
  }
  return table;
}

// The exact texts of every reading of a field whose values are not whole
// numbers, built once on first use: 256 texts for a byte, 65,536 for the
// one 16-bit field of this kind.
template <FieldKind kKind, FieldScale kScale>
const TextSlot* CsvTable() {
  static const std::vector<TextSlot> table =
      BuildTable(LowestRaw(kKind), HighestRaw(kKind),
                 [](int raw) { return FormatFixed2(ScaledValue<kScale>(raw), "."); });
  return table.data();
}

template <FieldKind kKind, FieldScale kScale>
const TextSlot* JsonTable() {
  static const std::vector<TextSlot> table =
      BuildTable(LowestRaw(kKind), HighestRaw(kKind),
                 [](int raw) { return FormatShortest(ScaledValue<kScale>(raw)); });
  return table.data();
}

template <std::size_t I>
char* CsvField(char* out, double value, char decimalSeparator) {
  constexpr ParameterInfo row = kParameterRows[I];
  int raw = 0;
  if (!RawOfValue<row.kind, row.scale>(value, raw)) return nullptr;
  if constexpr (IsWholeScale(row.scale)) {
    out = WriteInteger(out, static_cast<std::int64_t>(raw) * static_cast<int>(row.scale.factor));
    out[0] = decimalSeparator;
    out[1] = '0';
    out[2] = '0';
    return out + 3;
  } else {
    const TextSlot& slot = CsvTable<row.kind, row.scale>()[raw - LowestRaw(row.kind)];
    std::memcpy(out, slot.text, sizeof slot.text);
    out += slot.length;
    out[-3] = decimalSeparator;  // "0.00": the separator is third from the end
    return out;
  }
}

template <std::size_t I>
char* JsonField(char* out, double value) {
  constexpr ParameterInfo row = kParameterRows[I];
  int raw = 0;
  if (!RawOfValue<row.kind, row.scale>(value, raw)) return nullptr;
  if constexpr (IsWholeScale(row.scale)) {
    return WriteShortestInteger(out,
                                static_cast<std::int64_t>(raw) * static_cast<int>(row.scale.factor));
  } else {
    const TextSlot& slot = JsonTable<row.kind, row.scale>()[raw - LowestRaw(row.kind)];
    std::memcpy(out, slot.text, sizeof slot.text);
    return out + slot.length;
  }
}

template <std::size_t... I>
char* CsvAll(char* out, const std::array<double, kParameterCount>& values, char separator,
             std::index_sequence<I...>) {
  const bool whole =
      (((out = CsvField<I>(out, values[I], separator)) != nullptr && (*out++ = ';', true)) && ...);
  return whole ? out : nullptr;
}

template <std::size_t... I>
char* JsonAll(char* out, const std::array<double, kParameterCount>& values,
              std::index_sequence<I...>) {
  const bool whole = (((I == 0 || (*out++ = ',', true)) &&
                       (out = JsonField<I>(out, values[I])) != nullptr) &&
                      ...);
  return whole ? out : nullptr;
}

using CsvFieldWriter = char* (*)(char*, double, char);
using JsonFieldWriter = char* (*)(char*, double);

template <std::size_t... I>
constexpr std::array<CsvFieldWriter, kParameterCount> CsvWriters(std::index_sequence<I...>) {
  return {&CsvField<I>...};
}
template <std::size_t... I>
constexpr std::array<JsonFieldWriter, kParameterCount> JsonWriters(std::index_sequence<I...>) {
  return {&JsonField<I>...};
}

}  // namespace

char* WriteInteger(char* out, std::int64_t value) {
  if (value < 0) {
    *out++ = '-';
    return WriteUnsigned(out, static_cast<std::uint64_t>(-value));
  }
  return WriteUnsigned(out, static_cast<std::uint64_t>(value));
}

char* WriteCsvValue(char* out, int index, double value, char decimalSeparator) {
  static constexpr auto kWriters = CsvWriters(std::make_index_sequence<kParameterCount>{});
  return kWriters[static_cast<std::size_t>(index)](out, value, decimalSeparator);
}

char* WriteJsonValue(char* out, int index, double value) {
  static constexpr auto kWriters = JsonWriters(std::make_index_sequence<kParameterCount>{});
  return kWriters[static_cast<std::size_t>(index)](out, value);
}

char* WriteCsvValues(char* out, const std::array<double, kParameterCount>& values,
                     char decimalSeparator) {
  return CsvAll(out, values, decimalSeparator, std::make_index_sequence<kParameterCount>{});
}

char* WriteJsonValues(char* out, const std::array<double, kParameterCount>& values) {
  return JsonAll(out, values, std::make_index_sequence<kParameterCount>{});
}

}  // namespace quorvex
