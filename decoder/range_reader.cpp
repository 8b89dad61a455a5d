/*
 * Turns a RangeRead into the text reported for a log: the errno message, the cut-short text, or an
 * empty string.
 */
#include "decoder/range_reader.h"

#include <cstring>

namespace quorvex::detail {

std::string RangeError(const RangeRead& read) {
  if (read.error != 0) return std::strerror(read.error);
  return read.cutShort || read.lost ? kLogCutShortError : "";
}

}  // namespace quorvex::detail
