// SatNOGS observation files: data_<obsid>_<YYYY-MM-DDThh-mm-ss>[_n], one
// frame each, as raw bytes or as a JSON object with "pdu" (base64) and
// "time" (ISO 8601).

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/frame_identity.h"
#include "archive/frame_readers.h"
#include "archive/input_file.h"
#include "archive/time_text.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

// A JSON observation is small; anything larger is no observation file.
constexpr std::size_t kLongestObservation = 64 * 1024;  // bytes

// Maps a character of the standard base64 alphabet to its six-bit value; anything else, '='
// included, gives -1, so DecodeBase64 strips the padding before calling it.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Shifts in six bits per character and emits a byte whenever eight are pending. For example, "TWE"
// gives T=19, W=22 and E=4: after W, 1238>>4 = 77 ('M'); after E, 79236>>2 truncated to eight bits
// = 97 ('a'); two bits are left over.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return false;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // Fewer than six leftover bits are the padding of the last byte. Six or more mean one dangling
  // character, which no encoding ends with: "T" alone leaves 6 and fails, while "TQ" yields one
  // byte and leaves 4.
  return count < 6;
}

// The members of a flat JSON object whose values are strings; the others
// are skipped. False when the text is no JSON object.
class JsonObject {
 public:
  explicit JsonObject(std::string_view text) : text_(text) {}

  // Succeeds only when nothing but whitespace follows the closing brace. String members are
  // appended in text order, so a repeated key appears twice.
  bool parse(std::vector<std::pair<std::string, std::string>>& strings) {
    skipSpace();
    if (!take('{')) return false;
    skipSpace();
    if (take('}')) return atEnd();
    for (;;) {
      std::string key, value;
      skipSpace();
      if (!string(key)) return false;
      skipSpace();
      if (!take(':')) return false;
      skipSpace();
      // Only values starting with a quote are kept; numbers, literals, arrays and nested objects
      // are stepped over by skipValue.
      if (peek() == '"') {
        if (!string(value)) return false;
        strings.emplace_back(std::move(key), std::move(value));
      } else if (!skipValue()) {
        return false;
      }
      skipSpace();
      if (take('}')) return atEnd();
      if (!take(',')) return false;
    }
  }

 private:
  // Yields '\0' past the end, so take and the checks in parse fail on truncated text instead of
  // reading out of range.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    // strchr also matches the terminator when given '\0', hence the extra test, so a NUL byte in
    // the text is not treated as space.
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr && text_[at_])
      ++at_;
  }
  bool atEnd() {
    skipSpace();
    return at_ == text_.size();
  }
  // A string; escapes other than \" \\ \/ are kept as they stand, which is
  // enough for base64 and times.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // A backslash as the very last character is appended as it stands; the loop then ends
      // without a closing quote, so the string fails.
      if (c == '\\' && at_ < text_.size()) {
        const char next = text_[at_++];
        if (next == '"' || next == '\\' || next == '/') {
          out += next;
        } else {
          out += '\\';
          out += next;
        }
        continue;
      }
      out += c;
    }
    return false;
  }
  // A number, literal, array or object, by its brackets and strings.
  bool skipValue() {
    // Stops before a ',' or '}' at depth zero, leaving it for parse; strings are skipped whole, so
    // brackets inside them do not count. For `[1,{"a":2}]}`, the depth goes 1, 2, 1, 0, and the
    // value ends at the final '}'.
    int depth = 0;
    while (at_ < text_.size()) {
      const char c = peek();
      if (c == '"') {
        std::string ignored;
        if (!string(ignored)) return false;
        continue;
      }
      if (depth == 0 && (c == ',' || c == '}')) return true;
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      if (depth < 0) return false;
      ++at_;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<ObservationName> ParseObservationName(std::string_view name) {
  if (!name.starts_with("data_")) return std::nullopt;
  name.remove_prefix(5);
  const std::size_t bar = name.find('_');
  // The id between "data_" and the next '_' must be non-empty and, as checked next, all digits.
  if (bar == 0 || bar == std::string_view::npos) return std::nullopt;
  ObservationName parsed;
  parsed.id = std::string(name.substr(0, bar));
  for (const char c : parsed.id)
    if (c < '0' || c > '9') return std::nullopt;
  name.remove_prefix(bar + 1);
  // The time is exactly the next 19 characters; whatever follows must be empty or '_' with at
  // least one digit, so "_" alone or "x1" is refused.
  const std::optional<std::int64_t> time = ParseFileNameTime(name.substr(0, 19));
  if (!time) return std::nullopt;
  name.remove_prefix(19);
  if (!name.empty()) {
    if (name.size() < 2 || name[0] != '_') return std::nullopt;
    for (const char c : name.substr(1))
      if (c < '0' || c > '9') return std::nullopt;
  }
  parsed.timeMs = *time;
  return parsed;
}

// Reads one byte beyond the JSON limit, so a file over it can be told from one exactly at it. Only
// a read error returns text; every refused file is reported through handler.bad and still returns
// "".
std::string ReadObservationFile(int fd, const ReaderSettings& settings, FrameHandler& handler) {
  const std::optional<ObservationName> name = ParseObservationName(settings.fileName);
  std::string content;
  if (const int error = ReadHead(fd, kLongestObservation + 1, content); error != 0)
    return std::strerror(error);
  // A given station wins; otherwise the id from the name is used, or a generic name when the name
  // does not parse.
  const std::string station = !settings.station.empty() ? settings.station
                              : name ? "SatNOGS observation " + name->id
                                     : std::string("SatNOGS observation");
  std::optional<std::int64_t> time;
  if (name) time = name->timeMs;
  std::vector<std::uint8_t> bytes;

  // Leading whitespace is skipped only to decide whether the content is JSON; a raw frame keeps
  // all its bytes.
  std::size_t first = 0;
  while (first < content.size() && std::strchr(" \t\r\n", content[first]) != nullptr &&
         content[first] != '\0')
    ++first;
  if (first < content.size() && content[first] == '{') {
    // An AX.25 frame begins with an address byte, which is even: '{' is not.
    if (content.size() > kLongestObservation) {
      handler.bad("file", "longer than " + std::to_string(kLongestObservation) + " bytes");
      return "";
    }
    std::vector<std::pair<std::string, std::string>> members;
    if (!JsonObject(content).parse(members)) {
      handler.bad("file", "not a JSON object: " + QuotedExcerpt(content));
      return "";
    }
    const std::string* pdu = nullptr;
    // A later "pdu" or "time" member overrides an earlier one. A "time" that does not parse
    // refuses the file, even when the name carries a time.
    for (const auto& [key, value] : members) {
      if (key == "pdu") pdu = &value;
      if (key == "time") {
        time = ParseUtcTime(value);
        if (!time) {
          handler.bad("file", "no time " + QuotedExcerpt(value));
          return "";
        }
      }
    }
    if (pdu == nullptr || !DecodeBase64(*pdu, bytes)) {
      handler.bad("file", pdu == nullptr ? std::string("no \"pdu\"")
                                         : "\"pdu\" not base64: " + QuotedExcerpt(*pdu));
      return "";
    }
  } else {
    bytes.assign(content.begin(), content.end());
  }
  // A raw file whose name does not parse has no time and ends here.
  if (!time) {
    handler.bad("file", "no time: neither in the file nor in its name");
    return "";
  }
  if (bytes.empty()) {
    handler.bad("file", "no frame bytes");
    return "";
  }
  if (bytes.size() > kLongestArchivedFrame) {
    handler.bad("file", TooLongReason(bytes.size()));
    return "";
  }
  handler.frame({bytes, *time, station, 0});
  return "";
}

}  // namespace quorvex::archive
