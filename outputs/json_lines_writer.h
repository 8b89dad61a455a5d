#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "analysis/limits.h"
#include "outputs/record_writer.h"

namespace quorvex {

// One JSON object per line and record:
// {"record":N,"rxTime":"…","address":"…","tag":"…","values":[41 numbers]}
// and, with limits, "limits":[41 times "ok", "yellow" or "red"] behind the
// values.
// Texts are frame bytes taken as Latin-1 characters, written as UTF-8;
// numbers are the shortest texts that read back as the same doubles.
class JsonLinesWriter : public RecordWriter {
 public:
  // The frame bytes the address and tag texts are made of: positions 2 to
  // 13 and the tag's.
  static constexpr std::size_t kAddressTagKeySize = 12 + kTagTextSize;

  explicit JsonLinesWriter(ByteOutput& out, const LimitTable* limits = nullptr)
      : out_(out), limits_(limits) {}

  void write(const TelemetryRecord& record) override;
  bool writeFrame(TelemetryBytes frame, const ReceptionTime& rxTime) override;
  void prepareFrame(TelemetryBytes frame) override;

 private:
  // The in-place line writes the record number as a signed 64-bit integer;
  // beyond this (never reached in practice) the general path takes over.
  static constexpr std::uint64_t kInPlaceRecordLimit = 1ULL << 62;
  bool writeInPlace(const TelemetryRecord& record);
  char* beginLine(std::string_view rxTime, std::string_view address, std::string_view tag,
                  char*& begin);
  // The line's text from behind the reception time to the values' "[" for
  // `frame`, kept from the frame before while its address and tag bytes
  // stay the same, as they mostly do: a log holds one satellite's frames
  // heard by one station.
  const std::string& addressAndTag(TelemetryBytes frame);

  ByteOutput& out_;
  const LimitTable* limits_;
  std::uint64_t recordNumber_ = 0;
  std::string line_;
  ReceptionTimeTexts timeTexts_;
  std::string addressAndTag_;  // empty until the first frame
  std::array<std::uint8_t, kAddressTagKeySize> addressTagKey_{};
};

enum class TextEncoding { Latin1, Utf8 };

// Appends `text` as a quoted JSON string in UTF-8: Latin-1 text is converted,
// UTF-8 text (such as a path) only escaped.
void AppendJsonString(std::string& out, std::string_view text,
                      TextEncoding encoding = TextEncoding::Latin1);

// The same, written at `out`, which has JsonStringRoom(text) bytes of room;
// returns the end.
char* WriteJsonString(char* out, std::string_view text,
                      TextEncoding encoding = TextEncoding::Latin1);
inline std::size_t JsonStringRoom(std::string_view text) { return 6 * text.size() + 2; }

}  // namespace quorvex
