// KISS logs: the decoder's splitter finds the frames; timestamp frames set
// the reception time as the decoder's frame interpreter reads them, and every
// data frame (KISS command byte 0x00) is one AX.25 frame heard at that time.

#include "archive/store/frame_identity.h"
#include "archive/readers/frame_readers.h"
#include "archive/readers/time_text.h"
#include "decoder/frame_rules.h"
#include "decoder/kiss_splitter.h"
#include "decoder/log_reader.h"
#include "decoder/reception_time.h"
#include "decoder/visible_text.h"

namespace quorvex::archive {
namespace {

constexpr const char* kDefaultStation = "Own station";

class KissLogReader {
 public:
  KissLogReader(const ReaderSettings& settings, FrameHandler& handler)
      : station_(settings.station.empty() ? kDefaultStation : settings.station),
        handler_(handler) {}

  void onFrame(const KissFrame& frame, std::uint64_t offset) {
    const std::size_t length = frame.length();
    if (length == 0) return;
    const std::span<const std::uint8_t> head = frame.head();
    if (IsTimestampCommand(head[0])) {
      ReadTimestampFrame(head, length, rxTime_);
      return;
    }
    bool refused = false;
    const std::optional<std::span<const std::uint8_t>> ax25 = ArchivedAx25(head, length, refused);
    if (refused) handler_.bad(Place(offset), FrameLengthFault(length - 1));
    if (!ax25) return;
    // Frames mostly share their time: it is read again only when it changed.
    if (!timeRead_ || rxTime_ != readTime_) {
      timeRead_ = true;
      readTime_ = rxTime_;
      timeFault_.clear();
      time_ = ArchivedReceptionTime(readTime_, &timeFault_);
    }
    if (!time_) {
      handler_.bad(Place(offset), timeFault_);
      return;
    }
    handler_.frame({*ax25, *time_, station_, offset});
  }

 private:
  static std::string Place(std::uint64_t offset) {
    return "frame at byte " + std::to_string(offset);
  }

  std::string station_;
  FrameHandler& handler_;
  ReceptionTime rxTime_;    // as the last timestamp frame gave it
  ReceptionTime readTime_;  // the time that time_ and timeFault_ were read from
  bool timeRead_ = false;
  std::optional<std::int64_t> time_;
  std::string timeFault_;  // why readTime_ is no reception time
};

}  // namespace

std::string ReadKissLog(int fd, const ReaderSettings& settings, FrameHandler& handler) {
  KissLogReader reader(settings, handler);
  // Asked between frames and after each piece read: once a stop is asked
  // for, the frames left in the piece are passed over and the reading ends.
  bool stopped = handler.stopRequested();
  if (stopped) return "";
  std::uint64_t frames = 0;
  LogReader log;
  log.setStopRequest([&] { return stopped || (stopped = handler.stopRequested()); });
  // The splitter keeps the whole of every frame the archive may keep, and
  // only counts the bytes of a longer one, so memory stays bounded.
  const LogReadResult read =
      log.splitRange(fd, settings.fromByte, settings.toByte, 1 + kLongestArchivedFrame,
                     [&](const KissFrame& frame, std::uint64_t offset) {
                       if (stopped || (stopped = handler.stopRequested())) return;
                       ++frames;
                       reader.onFrame(frame, offset);
                     });
  if (!read.error.empty() || read.stopped || stopped) return read.error;
  // A whole file without a single frame is no KISS log: told, not passed
  // over as a log without data.
  if (frames == 0 && settings.fromByte == 0 && settings.toByte == UINT64_MAX)
    handler.bad("file", read.statistics.bytes == 0 ? "empty" : "no KISS frame in it");
  return "";
}

std::optional<std::int64_t> ArchivedReceptionTime(const ReceptionTime& time, std::string* fault) {
  if (time.text.empty()) {
    if (time.ms && IsReceptionTime(*time.ms)) return time.ms;
    if (fault != nullptr)
      *fault = time.ms ? "reception time " + QuotedExcerpt(FormatReceptionTime(*time.ms)) +
                             " outside " + kReceptionYears
                       : "no reception time before it";
    return std::nullopt;
  }
  // A text of another form than the program's own: its time as the decoder
  // read it where the text was born.
  const std::optional<std::int64_t> parsed = time.ms;
  if (parsed && IsReceptionTime(*parsed)) return parsed;
  if (fault != nullptr)
    *fault = "reception time " + QuotedExcerpt(time.text) +
             (parsed ? std::string(" outside ") + kReceptionYears : std::string(" not understood"));
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> ArchivedAx25(std::span<const std::uint8_t> head,
                                                          std::size_t length, bool& refused) {
  refused = false;
  // Not a data frame of port 0: no AX.25 frame.
  if (length == 0 || head.empty() || head[0] != 0x00) return std::nullopt;
  const std::size_t size = length - 1;
  if (size < kShortestArchivedFrame || size > kLongestArchivedFrame || head.size() < length) {
    refused = true;
    return std::nullopt;
  }
  return head.subspan(1, size);
}

std::string FrameLengthFault(std::size_t length) {
  if (length == 0) return "no frame bytes";
  if (length < kShortestArchivedFrame)
    return std::to_string(length) + (length == 1 ? " byte" : " bytes") +
           ", fewer than the " + std::to_string(kShortestArchivedFrame) +
           " bytes a frame has at least";
  if (length > kLongestArchivedFrame)
    return std::to_string(length) + " bytes, longer than the " +
           std::to_string(kLongestArchivedFrame) + " bytes a frame may have";
  return "";
}

}  // namespace quorvex::archive
