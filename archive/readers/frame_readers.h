#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/reception_time.h"

namespace quorvex::archive {

// A frame a reader found: its AX.25 bytes (no KISS command byte), its
// reception time and station, and where it stands in its file (the byte
// offset in a KISS log, the line number in a text file, 0 for a file that
// holds one frame).
struct FoundFrame {
  std::span<const std::uint8_t> frame;
  std::int64_t timeMs = 0;
  std::string_view station;
  std::uint64_t offset = 0;
};

// Hears what a reader finds. A bad line or frame is told with where it is
// ("line 3", "frame at byte 120", "file") and why; it never reaches frame().
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  virtual void frame(const FoundFrame& found) = 0;
  virtual void bad(std::string place, std::string reason) = 0;
  // Asked between frames; true stops the reading.
  virtual bool stopRequested() { return false; }
};

struct ReaderSettings {
  std::string station;         // --station; "" when not given
  std::string fileName;        // the file's name without its folder
  std::int64_t modifiedMs = 0;  // the file's modification time
  // KISS logs: the bytes read, from fromByte up to (not including) toByte;
  // fromByte is where a frame begins.
  std::uint64_t fromByte = 0;
  std::uint64_t toByte = UINT64_MAX;
};

// Each reader reads the open regular file `fd` from its start in bounded
// memory and returns "" or why reading failed (a read error). A leading
// UTF-8 byte-order mark of a text is skipped; lines end in LF, CR LF or CR.
// A whole file in which a reader finds nothing of its format is one bad
// "file", saying so.

// KISS logs with text or binary timestamp frames, as the decoder reads them.
// Station: --station, else the file's name.
std::string ReadKissLog(int fd, const ReaderSettings& settings, FrameHandler& handler);

// SatNOGS DB exports: "YYYY-MM-DD hh:mm:ss|HEX" or
// "YYYY-MM-DD hh:mm:ss|HEX|OBSERVATION_ID|OBSERVER" a line.
std::string ReadSatnogsExport(int fd, const ReaderSettings& settings, FrameHandler& handler);

// SatNOGS observation files data_<obsid>_<YYYY-MM-DDThh-mm-ss>[_n]: one
// frame, raw or as JSON {"pdu": base64, "time": ISO 8601}.
std::string ReadObservationFile(int fd, const ReaderSettings& settings, FrameHandler& handler);

// Text with one frame a line: bare hex, or "TIME | len: N | HEX".
std::string ReadHexText(int fd, const ReaderSettings& settings, FrameHandler& handler);

// The observation id and time in a SatNOGS observation file's name, or
// nothing when the name is not data_<obsid>_<YYYY-MM-DDThh-mm-ss>[_n].
struct ObservationName {
  std::string id;
  std::int64_t timeMs = 0;
};
std::optional<ObservationName> ParseObservationName(std::string_view fileName);

// The bytes that hex digits (either case) write, pairs optionally apart by
// spaces; nothing when the text holds anything else or an odd digit.
bool DecodeHex(std::string_view text, std::vector<std::uint8_t>& bytes);

// What the archive keeps of a KISS frame (`head` its first bytes, command
// byte first, `length` its whole length): the AX.25 bytes of a data frame of
// port 0 (command byte 0x00). Nothing for any other frame, and for one the
// archive refuses by its length (FrameLengthFault; also one longer than
// `head` holds), which sets `refused` (else false).
std::optional<std::span<const std::uint8_t>> ArchivedAx25(std::span<const std::uint8_t> head,
                                                          std::size_t length, bool& refused);

// The archive's time of a frame heard at `time`, as the decoder's timestamp
// rule gave it (ReadTimestampFrame): its milliseconds, or a text of another
// form read as the decoder reads it (ReadReceptionTimeText); held to the
// reception years.
// Nothing when it is none, and then `fault` (when given) says why: "no
// reception time before it", "reception time "…" not understood" or
// "reception time "…" outside the years 1970 to 2199".
std::optional<std::int64_t> ArchivedReceptionTime(const ReceptionTime& time,
                                                  std::string* fault = nullptr);

// Why a frame of `length` AX.25 bytes is not archived, naming its length:
// shorter than kShortestArchivedFrame or longer than kLongestArchivedFrame.
// "" for a frame the archive keeps.
std::string FrameLengthFault(std::size_t length);

}  // namespace quorvex::archive
