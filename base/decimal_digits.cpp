#include "base/decimal_digits.h"

namespace quorvex {

int CountDigits(std::uint64_t value) {
  if (value < 10) return 1;
  if (value < 100) return 2;
  if (value < 1000) return 3;
  if (value < 10000) return 4;
  if (value < 100000) return 5;
  int digits = 6;
  for (value /= 1000000; value != 0; value /= 10) ++digits;
  return digits;
}

char* WriteUnsigned(char* out, std::uint64_t value) {
  // Written from the last digit back, two digits a step.
  char* const end = out + CountDigits(value);
  char* p = end;
  while (value >= 100) {
    const auto pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<std::size_t>(value) * 2;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return end;
}

char* WriteInteger(char* out, std::int64_t value) {
  if (value < 0) {
    *out++ = '-';
    // Negated as unsigned, so that the most negative value has its digits too.
    return WriteUnsigned(out, 0 - static_cast<std::uint64_t>(value));
  }
  return WriteUnsigned(out, static_cast<std::uint64_t>(value));
}

void AppendUnsigned(std::string& out, std::uint64_t value) {
  char digits[20];
  out.append(digits, WriteUnsigned(digits, value));
}

}  // namespace quorvex
