#include "app/configuration.h"

#include "decoder/text_file.h"

namespace quorvex {

namespace {

// Only the space character counts as a blank; tabs stay part of the text.
std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upperCase) {
  if (text.size() != upperCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperCase[i]) return false;
  }
  return true;
}

}  // namespace

void ConfigurationReader::readLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = TrimBlanks(line.substr(0, equals));
  const std::string_view value = TrimBlanks(line.substr(equals + 1));
  if (EqualsIgnoringCase(key, "IMAGE_PATH")) {
    settings_.imagePath = std::string(value);
  } else if (EqualsIgnoringCase(key, "SCREENSHOT")) {
    settings_.captureButtonShown = EqualsIgnoringCase(value, "YES");
  } else if (EqualsIgnoringCase(key, "CONVERTER")) {
    settings_.converter = std::string(value);
  }
}

void ConfigurationReader::readText(std::string_view text) {
  readLines(WithoutByteOrderMark(text));
}

void ConfigurationReader::readLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    readLine(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // CR LF ends one line, not two.
    const std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
}

bool ConfigurationReader::readFile(const std::string& path) noexcept {
  try {
    const SmallTextFile file = ReadSmallTextFile(path, kMaxFileSize);
    if (!file.error.empty() || !file.found) return false;
    // The settings change only once the whole text is read.
    ConfigurationReader reader(settings_);
    // The file's byte-order mark is gone already; a second one is text.
    reader.readLines(file.text);
    settings_ = reader.settings();
    return true;
  } catch (...) {
    // Only memory can run out here; the settings stay as they were.
    return false;
  }
}

}  // namespace quorvex
