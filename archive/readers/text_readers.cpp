// The text inputs, one frame a line: SatNOGS DB exports and hex text.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "archive/store/frame_identity.h"
#include "archive/readers/frame_readers.h"
#include "archive/readers/input_file.h"
#include "archive/readers/time_text.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

// A line holds the longest frame as hex digits apart by spaces, and its time.
static_assert(LineReader::kLongestLine >= 3 * kLongestArchivedFrame + 1024);

constexpr const char* kSatnogsStation = "SatNOGS";
constexpr const char* kOwnStation = "Own station";

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HexDigit of every byte, looked up: frames' digits come in no order a
// branch could guess.
constexpr auto kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c)
    digits[c] = static_cast<std::int8_t>(HexDigit(static_cast<char>(c)));
  return digits;
}();

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string LinePlace(std::size_t line) { return "line " + std::to_string(line); }

// Reads the lines of `fd`; `onLine(line, number)` gives "" or why the line
// is bad. Empty lines are skipped.
template <typename OnLine>
std::string ReadLines(int fd, FrameHandler& handler, OnLine&& onLine) {
  LineReader lines(fd);
  std::string_view line;
  bool any = false;  // a line that is not blank
  while (!handler.stopRequested() && lines.next(line)) {
    if (lines.tooLong()) {
      any = true;
      handler.bad(LinePlace(lines.lineNumber()),
                  "longer than " + std::to_string(LineReader::kLongestLine) + " bytes");
      continue;
    }
    if (Trimmed(line).empty()) continue;
    any = true;
    std::string reason = onLine(line, lines.lineNumber());
    if (!reason.empty()) handler.bad(LinePlace(lines.lineNumber()), std::move(reason));
  }
  if (lines.error() != 0) return std::strerror(lines.error());
  if (!any && !handler.stopRequested())
    handler.bad("file", lines.lineNumber() == 0 ? "empty" : "only blank lines");
  return "";
}

// "" when `hex` is a frame that may be archived, else why not.
std::string CheckedFrame(std::string_view hex, std::vector<std::uint8_t>& bytes) {
  if (!DecodeHex(hex, bytes)) return "not hex bytes: " + QuotedExcerpt(hex);
  return FrameLengthFault(bytes.size());
}

}  // namespace

bool DecodeHex(std::string_view text, std::vector<std::uint8_t>& bytes) {
  // Room for the whole frame at once, written in place: frames run to a
  // kilobyte, and pushing byte by byte cost more than reading the JSON.
  bytes.resize(text.size() / 2);
  std::uint8_t* out = bytes.data();
  std::size_t i = 0;
  bool valid = true;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {
      valid = false;
      break;
    }
    const int high = kHexDigits[static_cast<unsigned char>(text[i])],
              low = kHexDigits[static_cast<unsigned char>(text[i + 1])];
    if ((high | low) < 0) {
      valid = false;
      break;
    }
    *out++ = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return valid;
}

// A line of an export, newest first in the file:
//   2023-05-01 12:34:56|8C9E6E...|7654321|KB9JHU-EM69uf
//   time (UTC, s)       frame hex  observation  observer (the station)
std::string ReadSatnogsExport(int fd, const ReaderSettings& settings, FrameHandler& handler) {
  const std::string fallback = settings.station.empty() ? kSatnogsStation : settings.station;
  std::vector<std::uint8_t> bytes;
  return ReadLines(fd, handler, [&](std::string_view line, std::size_t number) -> std::string {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t bar = line.find('|', start);
      fields.push_back(line.substr(start, bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    if (fields.size() != 2 && fields.size() != 4)
      return "not \"time|hex\" or \"time|hex|observation|observer\": " + QuotedExcerpt(line);
    if (fields[0].size() != 19) return "no time " + QuotedExcerpt(fields[0]);
    std::string fault;
    const std::optional<std::int64_t> time = ParseReceptionTime(fields[0], &fault);
    if (!time) return fault;
    if (std::string reason = CheckedFrame(fields[1], bytes); !reason.empty()) return reason;
    const std::string_view observer = fields.size() == 4 ? Trimmed(fields[3]) : "";
    if (!IsUtf8(observer)) return "observer not in UTF-8: " + QuotedExcerpt(observer);
    handler.frame({bytes, *time, observer.empty() ? std::string_view(fallback) : observer,
                   number});
    return "";
  });
}

//   2023-05-01 12:34:56.789 | len: 64 | 8C 9E 6E ...     or   8C9E6E...
// A bare line has no time of its own and takes the file's modification time.
std::string ReadHexText(int fd, const ReaderSettings& settings, FrameHandler& handler) {
  const std::string station = settings.station.empty() ? kOwnStation : settings.station;
  std::vector<std::uint8_t> bytes;
  return ReadLines(fd, handler, [&](std::string_view line, std::size_t number) -> std::string {
    std::int64_t time = settings.modifiedMs;
    std::string_view hex = Trimmed(line);
    if (const std::size_t bar = line.find('|'); bar != std::string_view::npos) {
      const std::size_t second = line.find('|', bar + 1);
      if (second == std::string_view::npos)
        return "not \"time | len: N | hex\": " + QuotedExcerpt(line);
      std::string fault;
      const std::optional<std::int64_t> parsed =
          ParseReceptionTime(Trimmed(line.substr(0, bar)), &fault);
      if (!parsed) return fault;
      time = *parsed;
      const std::string_view length = Trimmed(line.substr(bar + 1, second - bar - 1));
      hex = Trimmed(line.substr(second + 1));
      if (std::string reason = CheckedFrame(hex, bytes); !reason.empty()) return reason;
      if (length != "len: " + std::to_string(bytes.size()))
        return "length " + QuotedExcerpt(length) + " but " + std::to_string(bytes.size()) +
               " bytes";
    } else if (std::string reason = CheckedFrame(hex, bytes); !reason.empty()) {
      return reason;
    } else if (!IsReceptionTime(time)) {
      return std::string("no time of its own, and the file's modification time lies outside ") +
             kReceptionYears;
    }
    handler.frame({bytes, time, station, number});
    return "";
  });
}

}  // namespace quorvex::archive
