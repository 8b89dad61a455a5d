#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/decimal_digits.h"

namespace quorvex {

// Number texts shown and written by the program. The decimal separator is
// given by the caller (the window passes the user's locale); no grouping.

// The shortest decimal text with at most 15 significant digits: 1.5, -12,
// 2550, 16100 for 16100.000000000002.
std::string FormatGeneral(double value, std::string_view decimalSeparator = ".");

// Fixed forms "0.0" and "0.00": at least one digit before the separator, the
// value rounded to the nearest tenth or hundredth (an exact tie goes to the
// even digit). A value that rounds to zero is written without a minus sign.
std::string FormatFixed1(double value, std::string_view decimalSeparator = ".");
std::string FormatFixed2(double value, std::string_view decimalSeparator = ".");

// Appends the "0.00" form to `out`; the fast path of table exports.
void AppendFixed2(std::string& out, double value, std::string_view decimalSeparator);

// Writes the "0.00" form at `out` (room for 24 characters) and returns its
// end, or returns nullptr for the rare value that needs AppendFixed2.
char* TryWriteFixed2(char* out, double value, char decimalSeparator);

// The shortest text that reads back as the same double, with a decimal point
// (JSON numbers).
std::string FormatShortest(double value);

}  // namespace quorvex
