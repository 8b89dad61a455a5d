#include "app/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
  }
}

void ConfigurationReader::readText(std::string_view text) {
  // Editors on some systems put a byte-order mark before the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    readLine(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // CR LF ends one line, not two.
    const std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
}

namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to `limit` + 1 bytes of a regular file, so that the caller sees whether
// there was more; false for anything that is not a regular file and on any
// read error.
bool ReadRegularFile(const std::string& path, std::size_t limit, std::string& text) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return false;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  text.clear();
  char buffer[4096];
  while (text.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - text.size());
    const ssize_t got = ::read(file.get(), buffer, wanted);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

bool ConfigurationReader::readFile(const std::string& path) noexcept {
  try {
    std::string text;
    if (!ReadRegularFile(path, kMaxFileSize, text)) return false;
    std::string_view lines(text);
    if (lines.size() > kMaxFileSize) {
      // A line cut at the limit is not applied: half a path is no setting.
      lines = lines.substr(0, kMaxFileSize);
      const std::size_t lastEnd = lines.find_last_of("\r\n");
      lines = lines.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd);
    }
    // The settings change only once the whole text is read.
    ConfigurationReader reader(settings_);
    reader.readText(lines);
    settings_ = reader.settings();
    return true;
  } catch (...) {
    // Only memory can run out here; the settings stay as they were.
    return false;
  }
}

}  // namespace quorvex
