#include "outputs/value_texts.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "decoder/frame_interpreter.h"
#include "decoder/number_format.h"

namespace quorvex {
namespace {

// The shortest round-trip text of a whole number of at most 15 digits: its
// digits, or the scientific form where that is shorter (100000 is "1e+05"),
// as the standard library's shortest conversion chooses.
[[gnu::noinline]] char* WriteShortestInteger(char* out, std::int64_t value) {
  if (value < 0) *out++ = '-';
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
  if (magnitude < 100000) return WriteSmallUnsigned(out, static_cast<std::uint32_t>(magnitude));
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

// A value text with the delimiter that follows it in a row (";" in CSV, ","
// in JSON), in a fixed slot that is copied whole: one copy of known size
// beats one of the text's own length, and the length byte behind the text
// lands in room the next value overwrites. Byte fields have short texts and
// few readings, so their tables take half the room and stay in the cache.
template <std::size_t kRoom>
struct TextSlot {
  char text[kRoom - 1];
  std::uint8_t length;
};
using LongSlot = TextSlot<kValueTextRoom>;
using ShortSlot = TextSlot<16>;
static_assert(sizeof(LongSlot) == kValueTextRoom && sizeof(ShortSlot) == 16);

constexpr bool IsByteKind(FieldKind kind) {
  return kind == FieldKind::Byte || kind == FieldKind::SignedByte;
}

template <typename Slot, typename Format>
std::vector<Slot> BuildTable(int lowest, int highest, char delimiter, Format format) {
  std::vector<Slot> table(static_cast<std::size_t>(highest - lowest + 1));
  for (int raw = lowest; raw <= highest; ++raw) {
    const std::string text = format(raw) + delimiter;
    if (text.size() >= sizeof Slot::text) std::abort();  // a table chosen too narrow
    Slot& slot = table[static_cast<std::size_t>(raw - lowest)];
    slot.length = static_cast<std::uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
  }
  return table;
}

// CSV takes the exact texts of every reading of every field from tables
// built once: 256 readings for a byte field, 65,536 for a 16-bit one. The
// texts of bytes are short: they take 16-byte slots. The one real-valued
// 16-bit field keeps its texts as hundredths, 4 bytes a reading, and writes
// their digits as the whole numbers' below.
// The 16-bit fields of whole numbers, signed or not, times 1 or 10, have
// their digits from WriteReadingDigits and no table of their own; a factor
// of 10 puts a "0" behind them, and CSV ".00;". Readings spread over a
// field's whole range, as real logs carry, touch all of a table; with a
// 16-byte table of its own for each kind and factor (5 MB in all, beyond a
// core's second-level cache), nearly every such value missed that cache,
// and one shared table of their digits (768 KiB) still missed the first
// level at nearly every value.
template <std::size_t I>
constexpr bool IsWholeWordRow() {
  constexpr ParameterInfo row = kParameterRows[I];
  return !IsByteKind(row.kind) && IsWholeScale(row.scale);
}

template <std::size_t I>
constexpr bool IsRealWordRow() {
  constexpr ParameterInfo row = kParameterRows[I];
  return !IsByteKind(row.kind) && !IsWholeScale(row.scale);
}

// JSON takes them from tables for the byte fields, and from codes for the
// real-valued field (ShortestTableOf); its other 16-bit fields write their
// digits as CSV does. A shortest form may run to 17 digits
// ("300.00000000000006"), so only the whole numbers of byte fields take
// short slots.
template <std::size_t I>
constexpr bool HasJsonTable() {
  return !IsWholeWordRow<I>();
}

template <std::size_t I>
using JsonSlot = std::conditional_t<IsByteKind(kParameterRows[I].kind) &&
                                        IsWholeScale(kParameterRows[I].scale),
                                    ShortSlot, LongSlot>;

// The "0.00" form of a whole number is its digits and ".00", written in
// place.
template <typename Slot>
std::vector<Slot> BuildWholeCsvTable(int lowest, int highest, int factor) {
  std::vector<Slot> table(static_cast<std::size_t>(highest - lowest + 1));
  for (int raw = lowest; raw <= highest; ++raw) {
    Slot& slot = table[static_cast<std::size_t>(raw - lowest)];
    const int value = raw * factor;
    char* end = slot.text;
    if (value < 0) *end++ = '-';
    end = WriteSmallUnsigned(end, static_cast<std::uint32_t>(value < 0 ? -value : value));
    std::memcpy(end, ".00;", 4);
    slot.length = static_cast<std::uint8_t>(end + 4 - slot.text);
  }
  return table;
}

// The digits of the hundreds of a 16-bit reading's magnitude, 0 to 655, in
// 4-byte slots: up to three digits and their count, none for 0 (2.6 KiB,
// which stays in the first-level cache).
struct HundredsSlot {
  char text[3];
  std::uint8_t length;
};

constexpr std::array<HundredsSlot, 656> kHundreds = [] {
  std::array<HundredsSlot, 656> slots{};
  for (int n = 1; n < static_cast<int>(slots.size()); ++n) {
    HundredsSlot& slot = slots[static_cast<std::size_t>(n)];
    for (int power = 100; power != 0; power /= 10)
      if (n >= power || slot.length != 0)
        slot.text[slot.length++] = static_cast<char>('0' + n / power % 10);
  }
  return slots;
}();

// The signed digits of a 16-bit reading, signed or not (-32,768 to 65,535):
// the hundreds from a small table and the last two digits from
// kDigitPairs, put together in one word that is stored whole. A table of
// every reading's digits (768 KiB) missed the first-level cache at nearly
// every value where readings spread over a field's whole range. Room for 9
// bytes.
inline char* WriteReadingDigits(char* out, int raw) {
  static_assert(std::endian::native == std::endian::little);
  *out = '-';
  out += raw < 0 ? 1 : 0;
  const std::uint32_t magnitude = static_cast<std::uint32_t>(raw < 0 ? -raw : raw);
  const std::uint32_t high = magnitude / 100;
  std::uint32_t highDigits = 0;
  std::memcpy(&highDigits, &kHundreds[high], sizeof highDigits);
  std::uint16_t lowPair = 0;
  std::memcpy(&lowPair, kDigitPairs + 2 * (magnitude - high * 100), 2);
  const std::uint32_t highLength = highDigits >> 24;
  std::uint64_t text = (highDigits & 0xffffff) | std::uint64_t{lowPair} << (8 * highLength);
  // Below 10 the pair's leading "0" goes.
  const std::uint32_t leadingZero = magnitude < 10 ? 1 : 0;
  text >>= 8 * leadingZero;
  std::memcpy(out, &text, sizeof text);
  return out + highLength + 2 - leadingZero;
}

// The digits of reading `raw` of row I, a 16-bit field of whole numbers;
// room for 10 bytes.
template <std::size_t I>
char* WriteWordDigits(char* out, int raw) {
  constexpr FieldScale scale = kParameterRows[I].scale;
  static_assert(scale.factor == 1 || scale.factor == 10);
  out = WriteReadingDigits(out, raw);
  if constexpr (scale.factor == 10) {
    *out = '0';
    out += raw != 0 ? 1 : 0;
  }
  return out;
}

// The "0.00" texts of a real-valued 16-bit field as hundredths: each
// reading's magnitude in hundredths times two, plus one where the text has a
// minus sign. 4 bytes a reading instead of a 16-byte text.
template <FieldKind kKind, FieldScale kScale>
const std::uint32_t* HundredthsTableOf() {
  static const std::vector<std::uint32_t> table = [] {
    std::vector<std::uint32_t> codes(
        static_cast<std::size_t>(HighestRaw(kKind) - LowestRaw(kKind) + 1));
    for (int raw = LowestRaw(kKind); raw <= HighestRaw(kKind); ++raw) {
      const std::string text = FormatFixed2(ScaledValue<kScale>(raw), ".");
      const bool negative = text.front() == '-';
      std::uint64_t hundredths = 0;
      for (const char c : text)
        if (c >= '0' && c <= '9') hundredths = hundredths * 10 + static_cast<std::uint64_t>(c - '0');
      // The whole part is written by WriteReadingDigits, which ends at 65,535.
      if (text.size() < 4 || text[text.size() - 3] != '.' || hundredths / 100 > 65535)
        std::abort();
      codes[static_cast<std::size_t>(raw - LowestRaw(kKind))] =
          static_cast<std::uint32_t>(hundredths << 1 | (negative ? 1 : 0));
    }
    return codes;
  }();
  return table.data();
}

// A "0.00" text followed by ";" from its code in a HundredthsTableOf table;
// room for 13 bytes.
inline char* WriteHundredths(char* out, std::uint32_t code) {
  *out = '-';
  out += code & 1;
  const std::uint32_t hundredths = code >> 1;
  out = WriteReadingDigits(out, static_cast<int>(hundredths / 100));
  *out = '.';
  std::memcpy(out + 1, kDigitPairs + 2 * (hundredths % 100), 2);
  out[3] = ';';
  return out + 4;
}

// Fields of the same kind and scale share one table.
template <FieldKind kKind, FieldScale kScale, typename Slot>
const Slot* CsvTableOf() {
  static const std::vector<Slot> table = [] {
    if constexpr (IsWholeScale(kScale)) {
      // A sign, nine digits and ".00;" fit the slot; more would not.
      static_assert(kScale.factor * std::max(-LowestRaw(kKind), HighestRaw(kKind)) < 1e9);
      return BuildWholeCsvTable<Slot>(LowestRaw(kKind), HighestRaw(kKind),
                                      static_cast<int>(kScale.factor));
    } else {
      return BuildTable<Slot>(LowestRaw(kKind), HighestRaw(kKind), ';', [](int raw) {
        return FormatFixed2(ScaledValue<kScale>(raw), ".");
      });
    }
  }();
  return table.data();
}

template <FieldKind kKind, FieldScale kScale, typename Slot>
const Slot* JsonTableOf() {
  static const std::vector<Slot> table =
      BuildTable<Slot>(LowestRaw(kKind), HighestRaw(kKind), ',',
                       [](int raw) { return FormatShortest(ScaledValue<kScale>(raw)); });
  return table.data();
}

// The shortest texts of a real-valued 16-bit field as codes of 16 bytes a
// reading (1 MiB where the texts took 2 MiB, so that readings spread over
// the whole range mostly find their code in the second-level cache): the
// whole part, the fraction's digits as a number of 16 digits, left-aligned,
// and their count. The few readings whose texts do not fit (fractions of
// more than 16 digits, as near zero) keep their texts in a short list.
struct ShortestCode {
  std::uint64_t fraction;  // digit i of the fraction at 10^(15 - i)
  std::uint16_t whole;
  std::uint8_t fractionLength;  // kListedText for a text of the list
  std::uint8_t negative;
  std::uint32_t listed;  // the text's place in the list
};
static_assert(sizeof(ShortestCode) == 16);
constexpr std::uint8_t kListedText = 0xff;

struct ShortestTable {
  std::vector<ShortestCode> codes;
  std::vector<LongSlot> listed;
};

// The code of `text`, a shortest form with "," behind it, or false where
// the text does not fit one.
bool ShortestCodeOf(std::string_view text, ShortestCode& code) {
  code = {};
  if (!text.empty() && text.front() == '-') {
    code.negative = 1;
    text.remove_prefix(1);
  }
  const std::size_t point = std::min(text.find('.'), text.size() - 1);
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point + 1 < text.size() ? text.substr(point + 1, text.size() - point - 2) : "";
  if (whole.empty() || whole.size() > 5 || fraction.size() > 16 ||
      (whole.size() > 1 && whole.front() == '0'))
    return false;
  std::uint32_t wholeValue = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return false;
    wholeValue = wholeValue * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (wholeValue > 65535) return false;
  std::uint64_t fractionValue = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return false;
    fractionValue = fractionValue * 10 + static_cast<std::uint64_t>(c - '0');
  }
  code.whole = static_cast<std::uint16_t>(wholeValue);
  code.fraction = fractionValue;
  code.fractionLength = static_cast<std::uint8_t>(fraction.size());
  return true;
}

// Eight digits of `value`, below 10^8, with leading zeros, in one store.
inline void WriteEightDigits(char* out, std::uint32_t value) {
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value - high * 10000;
  auto pair = [](std::uint32_t n) {
    std::uint16_t digits = 0;
    std::memcpy(&digits, kDigitPairs + 2 * n, 2);
    return std::uint64_t{digits};
  };
  const std::uint32_t a = high / 100;
  const std::uint32_t b = low / 100;
  const std::uint64_t text =
      pair(a) | pair(high - a * 100) << 16 | pair(b) << 32 | pair(low - b * 100) << 48;
  std::memcpy(out, &text, sizeof text);
}

// The text of `code` followed by ","; room for 32 bytes.
inline char* WriteShortestCode(char* out, const ShortestCode& code,
                               const ShortestTable& (*table)()) {
  if (code.fractionLength == kListedText) [[unlikely]] {
    const LongSlot& slot = table().listed[code.listed];
    std::memcpy(out, &slot, sizeof slot);
    return out + slot.length;
  }
  *out = '-';
  out += code.negative;
  out = WriteReadingDigits(out, code.whole);
  *out = '.';
  const auto high = static_cast<std::uint32_t>(code.fraction / 100000000);
  WriteEightDigits(out + 1, high);
  WriteEightDigits(out + 9, static_cast<std::uint32_t>(code.fraction - high * std::uint64_t{100000000}));
  // A whole number has no point; the "," takes its place.
  out += code.fractionLength + (code.fractionLength != 0 ? 1 : 0);
  *out = ',';
  return out + 1;
}

template <FieldKind kKind, FieldScale kScale>
const ShortestTable& ShortestTableOf() {
  static const ShortestTable table = [] {
    ShortestTable built;
    built.codes.resize(static_cast<std::size_t>(HighestRaw(kKind) - LowestRaw(kKind) + 1));
    for (int raw = LowestRaw(kKind); raw <= HighestRaw(kKind); ++raw) {
      const std::string text = FormatShortest(ScaledValue<kScale>(raw)) + ',';
      ShortestCode& code = built.codes[static_cast<std::size_t>(raw - LowestRaw(kKind))];
      if (!ShortestCodeOf(text, code)) {
        if (text.size() >= sizeof LongSlot::text) std::abort();  // a slot chosen too narrow
        code = {};
        code.fractionLength = kListedText;
        code.listed = static_cast<std::uint32_t>(built.listed.size());
        LongSlot& slot = built.listed.emplace_back();
        slot.length = static_cast<std::uint8_t>(text.size());
        std::memcpy(slot.text, text.data(), text.size());
      }
    }
    return built;
  }();
  return table;
}

// Every row's table, looked up once per row written rather than once per
// value.
using RowTables = std::array<const void*, kParameterCount>;

// The table of row I for the writers: none for a 16-bit field of whole
// numbers, else the format's own.
template <std::size_t I, typename Own>
const void* TableOf(Own own) {
  if constexpr (IsWholeWordRow<I>())
    return nullptr;
  else
    return own();
}

template <std::size_t... I>
RowTables MakeCsvTables(std::index_sequence<I...>) {
  RowTables tables{};
  ((tables[I] = TableOf<I>([]() -> const void* {
      constexpr ParameterInfo row = kParameterRows[I];
      if constexpr (IsRealWordRow<I>())
        return HundredthsTableOf<row.kind, row.scale>();
      else
        return CsvTableOf<row.kind, row.scale, ShortSlot>();
    })),
   ...);
  return tables;
}

template <std::size_t... I>
RowTables MakeJsonTables(std::index_sequence<I...>) {
  RowTables tables{};
  ((tables[I] = TableOf<I>([]() -> const void* {
      constexpr ParameterInfo row = kParameterRows[I];
      if constexpr (IsRealWordRow<I>())
        return ShortestTableOf<row.kind, row.scale>().codes.data();
      else
        return JsonTableOf<row.kind, row.scale, JsonSlot<I>>();
    })),
   ...);
  return tables;
}

const RowTables& CsvTables() {
  static const RowTables tables = MakeCsvTables(std::make_index_sequence<kParameterCount>{});
  return tables;
}

const RowTables& JsonTables() {
  static const RowTables tables = MakeJsonTables(std::make_index_sequence<kParameterCount>{});
  return tables;
}


// The text of raw reading `raw` of catalogue row I followed by ";". The
// tables hold the texts with "."; kOtherSeparator puts `decimalSeparator` in
// its place.
template <std::size_t I, bool kOtherSeparator = true>
char* CsvText(char* out, int raw, char decimalSeparator, const RowTables& tables) {
  constexpr ParameterInfo row = kParameterRows[I];
  if constexpr (IsWholeWordRow<I>()) {
    out = WriteWordDigits<I>(out, raw);
    std::memcpy(out, ".00;", 4);
    out += 4;
  } else if constexpr (IsRealWordRow<I>()) {
    out = WriteHundredths(out, static_cast<const std::uint32_t*>(tables[I])[raw - LowestRaw(row.kind)]);
  } else {
    const auto& slot = static_cast<const ShortSlot*>(tables[I])[raw - LowestRaw(row.kind)];
    std::memcpy(out, &slot, sizeof slot);
    out += slot.length;
  }
  if constexpr (kOtherSeparator)
    out[-4] = decimalSeparator;  // "0.00;": the separator is fourth from the end
  return out;
}

// The text of raw reading `raw` of catalogue row I followed by ",".
template <std::size_t I>
[[gnu::always_inline]] inline char* JsonText(char* out, int raw, const RowTables& tables) {
  constexpr ParameterInfo row = kParameterRows[I];
  if constexpr (!HasJsonTable<I>()) {
    // Digits are the shortest form up to 99,999; of larger whole numbers
    // only one digit followed by zeros is shorter in scientific form
    // ("1e+05"), and those are written the general way.
    static_assert(row.scale.factor * std::max(-LowestRaw(row.kind), HighestRaw(row.kind)) < 1e6);
    if (row.scale.factor != 1 && raw != 0 && raw * static_cast<int>(row.scale.factor) % 100000 == 0) {
      out = WriteShortestInteger(out, raw * static_cast<int>(row.scale.factor));
    } else {
      out = WriteWordDigits<I>(out, raw);
    }
    *out++ = ',';
    return out;
  } else if constexpr (IsRealWordRow<I>()) {
    return WriteShortestCode(
        out, static_cast<const ShortestCode*>(tables[I])[raw - LowestRaw(row.kind)],
        &ShortestTableOf<row.kind, row.scale>);
  } else {
    const auto& slot =
        static_cast<const JsonSlot<I>*>(tables[I])[raw - LowestRaw(row.kind)];
    std::memcpy(out, &slot, sizeof slot);
    return out + slot.length;
  }
}

template <std::size_t I>
char* CsvField(char* out, double value, char decimalSeparator) {
  constexpr ParameterInfo row = kParameterRows[I];
  int raw = 0;
  if (!RawOfValue<row.kind, row.scale>(value, raw)) return nullptr;
  return CsvText<I>(out, raw, decimalSeparator, CsvTables());
}

template <std::size_t I>
char* JsonField(char* out, double value) {
  constexpr ParameterInfo row = kParameterRows[I];
  int raw = 0;
  if (!RawOfValue<row.kind, row.scale>(value, raw)) return nullptr;
  return JsonText<I>(out, raw, JsonTables());
}

// The slot of row I's text of the reading in `frame`, asked for ahead; only
// the real-valued 16-bit field's table is large enough to miss the cache.
template <std::size_t I, typename Slot>
void PrefetchSlot(TelemetryBytes frame, const RowTables& tables) {
  constexpr ParameterInfo row = kParameterRows[I];
  if constexpr (IsRealWordRow<I>()) {
    const int raw = RawReading<I>(frame);
    __builtin_prefetch(static_cast<const Slot*>(tables[I]) + (raw - LowestRaw(row.kind)));
  }
}

template <std::size_t I>
using CsvTableSlot = std::conditional_t<IsRealWordRow<I>(), std::uint32_t, ShortSlot>;
template <std::size_t I>
using JsonTableSlot = std::conditional_t<IsRealWordRow<I>(), ShortestCode, JsonSlot<I>>;

template <bool kOtherSeparator, std::size_t... I>
char* CsvAllOfFrame(char* out, TelemetryBytes frame, char separator,
                    std::index_sequence<I...>) {
  const RowTables& tables = CsvTables();
  // The real-valued field's slot is asked for before the row starts, so
  // that the texts before it are written while it comes.
  (PrefetchSlot<I, CsvTableSlot<I>>(frame, tables), ...);
  ((out = CsvText<I, kOtherSeparator>(out, RawReading<I>(frame), separator, tables)), ...);
  return out;
}

template <std::size_t... I>
char* JsonAllOfFrame(char* out, TelemetryBytes frame, std::index_sequence<I...>) {
  const RowTables& tables = JsonTables();
  // As in CsvAllOfFrame.
  (PrefetchSlot<I, JsonTableSlot<I>>(frame, tables), ...);
  ((out = JsonText<I>(out, RawReading<I>(frame), tables)), ...);
  return out - 1;
}

template <std::size_t... I>
void PrefetchCsv(TelemetryBytes frame, std::index_sequence<I...>) {
  const RowTables& tables = CsvTables();
  (PrefetchSlot<I, CsvTableSlot<I>>(frame, tables), ...);
}

template <std::size_t... I>
void PrefetchJson(TelemetryBytes frame, std::index_sequence<I...>) {
  const RowTables& tables = JsonTables();
  (PrefetchSlot<I, JsonTableSlot<I>>(frame, tables), ...);
}

template <std::size_t... I>
char* CsvAll(char* out, const std::array<double, kParameterCount>& values, char separator,
             std::index_sequence<I...>) {
  const bool whole = (((out = CsvField<I>(out, values[I], separator)) != nullptr) && ...);
  return whole ? out : nullptr;
}

template <std::size_t... I>
char* JsonAll(char* out, const std::array<double, kParameterCount>& values,
              std::index_sequence<I...>) {
  const bool whole = (((out = JsonField<I>(out, values[I])) != nullptr) && ...);
  return whole ? out - 1 : nullptr;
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

// The field writers end each text with its delimiter, which a single value
// goes without.
char* WriteCsvValue(char* out, int index, double value, char decimalSeparator) {
  static constexpr auto kWriters = CsvWriters(std::make_index_sequence<kParameterCount>{});
  char* const end = kWriters[static_cast<std::size_t>(index)](out, value, decimalSeparator);
  return end != nullptr ? end - 1 : nullptr;
}

char* WriteJsonValue(char* out, int index, double value) {
  static constexpr auto kWriters = JsonWriters(std::make_index_sequence<kParameterCount>{});
  char* const end = kWriters[static_cast<std::size_t>(index)](out, value);
  return end != nullptr ? end - 1 : nullptr;
}

char* WriteCsvValues(char* out, const std::array<double, kParameterCount>& values,
                     char decimalSeparator) {
  return CsvAll(out, values, decimalSeparator, std::make_index_sequence<kParameterCount>{});
}

char* WriteJsonValues(char* out, const std::array<double, kParameterCount>& values) {
  return JsonAll(out, values, std::make_index_sequence<kParameterCount>{});
}

char* WriteCsvValues(char* out, TelemetryBytes frame, char decimalSeparator) {
  constexpr auto kRows = std::make_index_sequence<kParameterCount>{};
  return decimalSeparator == '.' ? CsvAllOfFrame<false>(out, frame, decimalSeparator, kRows)
                                 : CsvAllOfFrame<true>(out, frame, decimalSeparator, kRows);
}

char* WriteJsonValues(char* out, TelemetryBytes frame) {
  return JsonAllOfFrame(out, frame, std::make_index_sequence<kParameterCount>{});
}

void PrefetchCsvValueTexts(TelemetryBytes frame) {
  PrefetchCsv(frame, std::make_index_sequence<kParameterCount>{});
}

void PrefetchJsonValueTexts(TelemetryBytes frame) {
  PrefetchJson(frame, std::make_index_sequence<kParameterCount>{});
}

}  // namespace quorvex
