// The line reader against a plain split of the whole file, over files that
// fill its buffer many times, with each kind of line end and a mixture.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/readers/input_file.h"
#include "base/posix_io.h"
#include "tests/support/temp_folder.h"

namespace quorvex::archivetest {
namespace {

using archive::LineReader;

// The lines of `text` ended by LF, CR LF or CR; a last line without an end
// counts, an empty rest does not.
std::vector<std::string> PlainSplit(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(LineReaderTest, givesTheLinesOfAPlainSplitWhateverTheirEnds) {
  const struct {
    const char* name;
    std::vector<std::string> ends;
  } cases[] = {
      {"LF", {"\n"}},
      {"CR LF", {"\r\n"}},
      {"CR", {"\r"}},
      {"mixed", {"\n", "\r\n", "\r", "\r\r", "\n\n"}},
  };
  testsupport::TempFolder folder;
  std::mt19937 random(29);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // About 5 MB: the buffer (twice the longest line) fills several times,
    // and lines of every length up to a few KiB cross its refills.
    std::string text;
    while (text.size() < (5u << 20)) {
      const std::size_t length = random() % 4000;
      for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + random() % 26));
      text += c.ends[random() % c.ends.size()];
    }
    text += "last line without an end";
    const std::string path = folder.write(std::string("lines-") + c.name, {text.begin(), text.end()});
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    LineReader reader(fd.get());
    std::vector<std::string> read;
    std::string_view line;
    while (reader.next(line)) {
      ASSERT_FALSE(reader.tooLong());
      read.emplace_back(line);
    }
    EXPECT_EQ(reader.error(), 0);
    const std::vector<std::string> expected = PlainSplit(text);
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], expected[i]) << "line " << i + 1;
  }
}

}  // namespace
}  // namespace quorvex::archivetest
