#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "decoder/text_file.h"

namespace quorvex {

// The name of the configuration file.
inline constexpr char kConfigurationFileName[] = "conf.ini";

// What conf.ini decides at start-up.
struct StartupSettings {
  std::string imagePath;           // prefix of capture files
  bool captureButtonShown = true;  // the button "S"
  std::string converter;           // the capture's converter program; "" for none named
};

// Reads the optional configuration file conf.ini. A UTF-8 byte-order mark at
// the start of the text is skipped. Lines end at CR LF, CR or LF. An empty
// line and a line whose very first character is "#" are skipped; a line with
// "=" sets the key before its first "=" to the value after it, both without
// leading and trailing spaces. Keys, and the value of SCREENSHOT, are matched
// without regard to letter case; the IMAGE_PATH value keeps its case, since a
// path's case names its folder, and so does the CONVERTER value, a program's
// name or path. Lines apply in file order, so the last line of a key decides
// (an empty CONVERTER names none). Other lines and keys change nothing.
class ConfigurationReader {
 public:
  explicit ConfigurationReader(StartupSettings defaults) : settings_(std::move(defaults)) {}

  void readLine(std::string_view line);
  void readText(std::string_view text);
  // The most of conf.ini that is read; a longer file gives its complete
  // lines within this size.
  static constexpr std::size_t kMaxFileSize = kSmallTextFileLimit;

  // Reads the file at `path` when it is a regular file. Anything else (no
  // file, a folder, a FIFO, a device) and any read error change nothing and
  // give false; nothing is thrown.
  bool readFile(const std::string& path) noexcept;

  const StartupSettings& settings() const { return settings_; }

 private:
  // The lines of `text`, whose byte-order mark, if any, is gone.
  void readLines(std::string_view text);

  StartupSettings settings_;
};

}  // namespace quorvex
