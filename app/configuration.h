#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quorvex {

// What conf.ini decides at start-up.
struct StartupSettings {
  std::string imagePath;           // prefix of capture files
  bool captureButtonShown = true;  // the button "S"
};

// Reads the optional configuration file conf.ini. Lines end at CR LF, CR or
// LF. An empty line and a line whose very first character is "#" are
// skipped; a line with "=" sets the key before its first "=" to the value
// after it, both without leading and trailing spaces. Keys, and the value of
// SCREENSHOT, are matched without regard to letter case; the IMAGE_PATH
// value keeps its case, since a path's case names its folder. Lines apply
// in file order, so the last line of a key decides. Other lines and keys
// change nothing.
class ConfigurationReader {
 public:
  explicit ConfigurationReader(StartupSettings defaults) : settings_(std::move(defaults)) {}

  void readLine(std::string_view line);
  void readText(std::string_view text);
  // Reads the file at `path`; a missing or unreadable file changes nothing
  // and gives false.
  bool readFile(const std::string& path);

  const StartupSettings& settings() const { return settings_; }

 private:
  StartupSettings settings_;
};

}  // namespace quorvex
