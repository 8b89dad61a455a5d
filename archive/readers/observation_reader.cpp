// SatNOGS observation files: data_<obsid>_<YYYY-MM-DDThh-mm-ss>[_n], one
// frame each, as raw bytes or as a JSON object with "pdu" (base64) and
// "time" (ISO 8601).

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/store/frame_identity.h"
#include "archive/readers/frame_readers.h"
#include "archive/readers/input_file.h"
#include "archive/readers/time_text.h"
#include "decoder/text_file.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

// A JSON observation is small: the longest frame in base64 (4 bytes of
// text for 3) and a few members. Anything larger is no observation file.
constexpr std::size_t kLongestObservation = 256 * 1024;  // bytes
static_assert(kLongestObservation >= kLongestArchivedFrame / 3 * 4 + 4096);

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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
  return count < 6;
}

// The members of a JSON object whose values are strings, in the order they
// stand (a name given twice is there twice); the members of other values,
// and everything nested, are passed over.
class StringMembers final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StringMembers(std::vector<std::pair<std::string, std::string>>& strings)
      : strings_(strings) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    // Only a member's value at the top: not the object itself being text.
    if (depth_ == 0) return false;
    if (depth_ == 1) strings_.emplace_back(std::move(name_), std::move(value));
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) name_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) override { return ++depth_ > 0; }
  bool start_array(std::size_t) override { return depth_++ > 0; }
  bool end_object() override { return --depth_ >= 0; }
  bool end_array() override { return --depth_ >= 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::pair<std::string, std::string>>& strings_;
  std::string name_;
  int depth_ = 0;
};

// False when the text is no JSON object.
bool ReadStringMembers(std::string_view text,
                       std::vector<std::pair<std::string, std::string>>& strings) {
  StringMembers members(strings);
  return nlohmann::json::sax_parse(text.begin(), text.end(), &members);
}

}  // namespace

std::optional<ObservationName> ParseObservationName(std::string_view name) {
  if (!name.starts_with("data_")) return std::nullopt;
  name.remove_prefix(5);
  const std::size_t bar = name.find('_');
  if (bar == 0 || bar == std::string_view::npos) return std::nullopt;
  ObservationName parsed;
  parsed.id = std::string(name.substr(0, bar));
  for (const char c : parsed.id)
    if (c < '0' || c > '9') return std::nullopt;
  name.remove_prefix(bar + 1);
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

std::string ReadObservationFile(int fd, const ReaderSettings& settings, FrameHandler& handler) {
  const std::optional<ObservationName> name = ParseObservationName(settings.fileName);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::strerror(errno);
  std::string content;
  if (const int error = ReadHead(fd, kLongestObservation + 1, content); error != 0)
    return std::strerror(error);
  // The file's whole size, for a message about one longer than what was read.
  const std::uint64_t size =
      std::max<std::uint64_t>(content.size(), static_cast<std::uint64_t>(status.st_size));
  const std::string station = !settings.station.empty() ? settings.station
                              : name ? "SatNOGS observation " + name->id
                                     : std::string("SatNOGS observation");
  std::optional<std::int64_t> time;
  std::string timeFault;
  if (name) {
    time = name->timeMs;
    if (!IsReceptionTime(*time)) {
      time.reset();
      timeFault = "time in its name outside " + std::string(kReceptionYears);
    }
  }
  std::vector<std::uint8_t> bytes;

  // A JSON text may begin with a byte-order mark and white space; a raw
  // frame is kept as it is, whatever its first bytes.
  const std::string_view text = WithoutByteOrderMark(content);
  std::size_t first = 0;
  while (first < text.size() && std::strchr(" \t\r\n", text[first]) != nullptr &&
         text[first] != '\0')
    ++first;
  if (first < text.size() && text[first] == '{') {
    // An AX.25 frame begins with an address byte, which is even: '{' is not.
    if (content.size() > kLongestObservation) {
      handler.bad("file", std::to_string(size) + " bytes of JSON, longer than the " +
                              std::to_string(kLongestObservation) + " an observation may have");
      return "";
    }
    std::vector<std::pair<std::string, std::string>> members;
    if (!ReadStringMembers(text, members)) {
      handler.bad("file", "not a JSON object: " + QuotedExcerpt(text));
      return "";
    }
    const std::string* pdu = nullptr;
    for (const auto& [key, value] : members) {
      if (key == "pdu") pdu = &value;
      if (key == "time") {
        time = ParseReceptionTime(value, &timeFault);
        if (!time) {
          handler.bad("file", timeFault);
          return "";
        }
      }
    }
    if (pdu == nullptr || !DecodeBase64(*pdu, bytes)) {
      handler.bad("file", pdu == nullptr ? std::string("no \"pdu\"")
                                         : "\"pdu\" not base64: " + QuotedExcerpt(*pdu));
      return "";
    }
  } else if (content.size() > kLongestArchivedFrame) {
    handler.bad("file", FrameLengthFault(size));
    return "";
  } else {
    bytes.assign(content.begin(), content.end());
  }
  if (!time) {
    handler.bad("file", timeFault.empty() ? "no time: neither in the file nor in its name"
                                          : timeFault);
    return "";
  }
  if (std::string fault = FrameLengthFault(bytes.size()); !fault.empty()) {
    handler.bad("file", std::move(fault));
    return "";
  }
  handler.frame({bytes, *time, station, 0});
  return "";
}

}  // namespace quorvex::archive
