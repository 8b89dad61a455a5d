/*
 * Builds test frames with the log generator's own encoders and then alters them: a telemetry frame
 * padded or cut to a length, a timestamp frame with another closing byte, a KISS encoding stripped
 * of its framing FENDs, and bytes written in at a 1-based position.
 */
#include "tests/support/frames.h"

#include <algorithm>

namespace quorvex::testsupport {

loggen::TelemetryFields ZeroFields() {
  loggen::TelemetryFields fields;
  fields.source = "ABCDEF";
  fields.antennaRaw = 0;
  fields.tag = {'\0', '\0', '\0', '\0'};
  return fields;
}

Bytes TelemetryFrame(std::size_t length) {
  Bytes frame = loggen::TelemetryFrame(ZeroFields());
  frame.resize(length, 0x00);
  return frame;
}

Bytes TimestampFrame(std::string_view text, std::uint8_t last) {
  Bytes frame = loggen::TimestampFrame(text);
  frame.back() = last;
  return frame;
}

Bytes Escape(const Bytes& frame) {
  const Bytes framed = loggen::KissEncode(frame);
  // KissEncode puts one FEND at each end, so dropping the first and last byte leaves only the
  // escaped body.
  return Bytes(framed.begin() + 1, framed.end() - 1);
}

Bytes Kiss(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& frame : frames) loggen::AppendKissEncoded(out, frame);
  return out;
}

void Put(Bytes& frame, int position, const Bytes& bytes) {
  // Position 1 is index 0: writing 3 bytes at position 5 needs 7 bytes, so a shorter frame grows
  // to 7 first.
  const auto first = static_cast<std::size_t>(position - 1);
  if (frame.size() < first + bytes.size()) frame.resize(first + bytes.size());
  std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(first));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace quorvex::testsupport
