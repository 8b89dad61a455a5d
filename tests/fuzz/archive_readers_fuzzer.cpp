// Feeds arbitrary bytes to the archive's readers as a file, and stops the
// process at the first broken promise:
//
// - every frame handed on is of 3 to 65,536 bytes and timed within the
//   years 1970 to 2199, its station named in UTF-8;
// - a text file (SatNOGS export, hex text) gives exactly one frame or one
//   bad line for each line that is not blank, its lines ended by LF, CR LF
//   or CR and a leading byte-order mark skipped, counted here by a plain
//   reading; a file without such a line is one bad file; line numbers rise;
// - an observation file gives one frame or one bad file, and a raw one (not
//   JSON) is its frame byte for byte;
// - a KISS log's frames stand at rising offsets within the file;
// - no reason holds a control byte, so no message prints one raw.
//
// The first byte of an input picks the reader (modulo 4: export, hex text,
// observation file, KISS log); the rest is the file. Format detection reads
// every input too.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/store/frame_identity.h"
#include "archive/readers/frame_readers.h"
#include "archive/readers/time_text.h"
#include "decoder/visible_text.h"

namespace {

using namespace quorvex;
using namespace quorvex::archive;

#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "archive_readers_fuzzer: check failed at line %d: %s\n",           \
                   __LINE__, #condition);                                                     \
      __builtin_trap();                                                                       \
    }                                                                                         \
  } while (false)

enum class Reader { Export, Hex, Observation, Kiss };

bool HasControlByte(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

class CheckingHandler : public FrameHandler {
 public:
  void frame(const FoundFrame& found) override {
    FUZZ_CHECK(found.frame.size() >= kShortestArchivedFrame);
    FUZZ_CHECK(found.frame.size() <= kLongestArchivedFrame);
    FUZZ_CHECK(IsReceptionTime(found.timeMs));
    FUZZ_CHECK(!found.station.empty() && IsUtf8(found.station));
    frames.emplace_back(found.frame.begin(), found.frame.end());
    places.push_back(found.offset);
  }
  void bad(std::string place, std::string reason) override {
    FUZZ_CHECK(!reason.empty());
    FUZZ_CHECK(!HasControlByte(place) && !HasControlByte(reason));
    if (place.starts_with("line ")) places.push_back(std::stoull(place.substr(5)));
    ++badCount;
  }

  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint64_t> places;  // line numbers or byte offsets, in the order told
  std::size_t badCount = 0;
};

// The lines that are not blank, and the number of lines, by a plain reading.
struct LineCount {
  std::size_t lines = 0;
  std::size_t notBlank = 0;
};
LineCount CountLines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  LineCount count;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    ++count.lines;
    for (std::size_t i = start; i < end; ++i)
      if (text[i] != ' ' && text[i] != '\t') {
        ++count.notBlank;
        break;
      }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    take(i);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) take(text.size());
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto reader = static_cast<Reader>(data[0] % 4);
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)DetectInputFormat("data_12_2023-05-01T12-00-00", file.substr(0, 4096));
  (void)DetectInputFormat("x", file.substr(0, 4096));

  const int fd = ::memfd_create("archive_readers_fuzzer", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  ReaderSettings settings;
  settings.fileName = data[0] & 4 ? "data_12_2023-05-01T12-00-00" : "frames";
  settings.modifiedMs = 1682942400000;  // 2023-05-01 12:00:00 UTC
  CheckingHandler handler;
  std::string error;
  switch (reader) {
    case Reader::Export:
      error = ReadSatnogsExport(fd, settings, handler);
      break;
    case Reader::Hex:
      error = ReadHexText(fd, settings, handler);
      break;
    case Reader::Observation:
      error = ReadObservationFile(fd, settings, handler);
      break;
    case Reader::Kiss:
      error = ReadKissLog(fd, settings, handler);
      break;
  }
  ::close(fd);
  FUZZ_CHECK(error.empty());

  for (std::size_t i = 1; i < handler.places.size(); ++i)
    FUZZ_CHECK(reader == Reader::Kiss ? handler.places[i] >= handler.places[i - 1]
                                      : handler.places[i] > handler.places[i - 1]);
  switch (reader) {
    case Reader::Export:
    case Reader::Hex: {
      const LineCount count = CountLines(file);
      FUZZ_CHECK(handler.frames.size() + handler.badCount ==
                 (count.notBlank == 0 ? 1 : count.notBlank));
      for (const std::uint64_t line : handler.places) FUZZ_CHECK(line >= 1 && line <= count.lines);
      break;
    }
    case Reader::Observation: {
      FUZZ_CHECK(handler.frames.size() + handler.badCount == 1);
      std::string_view text = file;
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      const std::size_t first = text.find_first_not_of(" \t\r\n");
      const bool json = first != std::string_view::npos && text[first] == '{';
      if (!json && handler.frames.size() == 1)
        FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(handler.frames[0].data()),
                                    handler.frames[0].size()) == file);
      break;
    }
    case Reader::Kiss:
      for (const std::uint64_t offset : handler.places) FUZZ_CHECK(offset < file.size());
      break;
  }
  return 0;
}
